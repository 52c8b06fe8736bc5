// TForm1: Quillet's main window.
//
// The class is defined in several source files, one a room:
//   MainFrame.cpp    creation, first activation, idle clean-up of the
//                    temporary files, error log, close query, destruction
//   MainLayout.cpp   regions, menus, toolbars, command states, status bar,
//                    folder tree and the small commands
//   MainPdf.cpp      the PDF facade and the Ghostscript probe
//   SingleInstance.cpp and QuilletMain.cpp: the program entry
// The document workflow (listing, page items, Target assembly, page and
// annotation tools, saving, printing, scanning, Preferences) joins through
// the command slots below; a command whose slot is empty stays disabled.
//
// Ownership: the window owns every widget through Qt's parents, and the
// settings store, the PDF facade and the text lists as members.
// Threads: user-interface thread only; TempFileCounter is the one value
// workers touch (QuilletUtils.h).
#pragma once

#include <QFileSystemModel>
#include <QMainWindow>
#include <QTreeView>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/MessageDialog.h"
#include "app/ImageQual.h"
#include "app/PageReadAhead.h"
#include "app/TargetSaving.h"
#include "app/ViewSeams.h"
#include "imaging/views/ImagoMView.h"
#include "imaging/views/ImagoVect.h"
#include "imaging/views/ImagoView.h"

class QAction;
class QMenu;
class QLabel;
class QMenu;
class QSplitter;
class QStatusBar;
class QTimer;
class QToolBar;
class QToolButton;
class TAboutForm;
class TImagoMView;
class TPxIOParams;
class TPxBitmap;
class TImagoVect;
class TOutputSaveDialog;
class TWaitForm;
class TKPanelMvGrad;
class TMacProgressBar;
class TPreferencesForm;
class TPrintRoad;
class TPxPdfPreviewServices;
class TScanRoad;
class TRegForm;
class TRotateCustom;
class TrEVEDododOVE;
class TfrmSplash;
struct TGridInsertPoint;

// The folder tree: folders of the file system, a path to select, and renaming
// in place only as the next edit after "Rename" of its context menu.
class TShellTreeView : public QTreeView {
  Q_OBJECT
public:
  explicit TShellTreeView(QWidget* parent = nullptr);
  // The selected folder ("" when none).
  std::string Path() const;
  // Selects and shows a folder; false when it does not exist.
  bool SetPath(const std::string& path);
  QFileSystemModel* Model() const { return FModel; }
  bool RenameAllowed = false;
  // Called when the selected folder changes.
  std::function<void(const std::string&)> OnChange;
  // A folder renamed in place: asked before (false refuses the rename; the
  // name stays) and told after, with the folder's old and new paths.
  std::function<bool(const std::string& from, const std::string& to)> OnRenaming;
  std::function<void(const std::string& from, const std::string& to)> OnRenamed;
  // The context menu's "Rename" on the node at a point (as a user's choice).
  void RenameAt(const QModelIndex& index);
  // A name is being edited in place.
  bool Editing() const { return state() == QAbstractItemView::EditingState; }

protected:
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  void keyPressEvent(QKeyEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

private:
  QFileSystemModel* FModel;
};

class TForm1 : public QMainWindow {
  Q_OBJECT
public:
  // `splash` (borrowed, may be null) receives the creation progress.
  explicit TForm1(TfrmSplash* splash = nullptr, QWidget* parent = nullptr);
  ~TForm1() override;

  // ---- Components
  QWidget* GroupBox1 = nullptr;
  TKPanelMvGrad* Panel15 = nullptr;
  TShellTreeView* ShellTreeView1 = nullptr;
  QWidget* BackForwardPanel = nullptr;
  QToolButton* BackButton = nullptr;
  QToolButton* ForwardButton = nullptr;
  QSplitter* Splitter = nullptr;  // Splitter1..3 are its handles 1..3
  QWidget* View1Panel = nullptr;
  TKPanelMvGrad* SourcePanel = nullptr;
  TImagoMView* ImagoMView1 = nullptr;  // Source
  TImagoMView* ImagoMView3 = nullptr;  // expanded file, hidden at start
  QWidget* View2Panel = nullptr;
  TKPanelMvGrad* TargetPanel = nullptr;
  TImagoMView* ImagoMView2 = nullptr;  // Target
  QWidget* VectPanel = nullptr;
  // The page view and the hidden work view, each with its annotation layer.
  TImagoVect* ImagoVect1 = nullptr;
  TImagoVect* ImagoVect2 = nullptr;
  // The undo depth of the page view's processing component (30); handed to
  // the undo history of the page tools.
  int PageUndoLimit = 0;
  // Width and height of the page view's image (0 when it has none).
  int PageImageWidth() const;
  int PageImageHeight() const;
  QToolBar* MainToolbar = nullptr;
  QToolBar* Toolbar971 = nullptr;
  QStatusBar* StatusBar = nullptr;
  std::vector<QLabel*> StatusPanels;  // 7 panels
  TMacProgressBar* ProgressBar1 = nullptr;
  QTimer* GarbageCollectionTimer = nullptr;
  TMessageDialog MessageDialog1;
  TMessageDialog MessageDialog4;
  std::unique_ptr<TRegForm> RegForm;
  std::unique_ptr<TrEVEDododOVE> Pdf;
  TAboutForm* AboutForm = nullptr;

  // Tool buttons by name ("SaveButton", "ZoomButton", ...) and menu items by
  // caption ("Save Target to File", ...).
  std::map<std::string, QAction*> Buttons;
  std::map<std::string, QAction*> MenuItems;
  QAction* Button(const std::string& name) const;
  QAction* MenuItem(const std::string& caption) const;

  // ---- Working state
  // The page being edited is bound to its item, not to an index: the index
  // follows the item whatever work running meanwhile inserts, moves or
  // deletes in its grid, and is -1 once the item is gone.
  TImagoMView* CurrentGrid = nullptr;
  int CurrentPageIndex = -1;
  uint64_t CurrentPageKey = 0;
  // Makes item `index` of `grid` the page being edited (-1: none).
  void BindCurrentPage(TImagoMView* grid, int index);
  int EditCount = 0;
  bool TargetChanged = false;
  bool FolderListing = false;
  // A multi-page file's pages are being added to the expanded-file grid.
  bool Expanding = false;
  bool CleanupDue = false;
  bool CleanupRunning = false;
  bool FirstActivationDone = false;
  std::string ShownFolder;
  bool SaveTargetCompleted = true;
  int ScrollBarWidth = 0;
  bool AppendAtEnd = false;
  std::string FirstPageFileName;
  std::vector<std::string> SelectionLists[3];
  std::vector<std::string> FolderHistory;
  std::vector<std::string> SpareList;

  // ---- Workflow commands: set by the workflow's rooms; empty = disabled.
  std::function<void()> SaveTargetToFile;  // sets SaveTargetCompleted
  std::function<void()> EmailTarget;
  std::function<void()> PrintTarget;
  std::function<void()> OpenFile;
  std::function<void()> Preferences;
  std::function<void()> AcquirePages;
  std::function<void(const std::string& folder)> ListFolder;

  // Roads that process messages while they run (listing and its worker,
  // save, e-mail, print, page tool, scan) bracket themselves with these; a
  // close asked meanwhile is held and carried out when the last one ends.
  void BeginRoad();
  void EndRoad();
  int RoadsRunning() const { return FRoads; }
  bool CloseHeld() const { return FCloseHeld; }
  // A worker that writes into the temporary folder (the PDF-adding worker)
  // holds the clean-up while it is alive.
  void BeginTempWorker() { ++FTempWorkers; }
  void EndTempWorker() { --FTempWorkers; }

  // ---- Life (MainFrame.cpp)
  void FormActivate();
  void FormCloseQuery(bool& canClose);
  std::function<void(bool& canClose)> OnCloseQuery;
  void ApplicationEvents1Exception(const std::string& message);
  void ApplicationEvents1Idle(bool& done);
  void GarbageCollectionTimerTimer() { CleanupDue = true; }
  void SetCleanupInterval(int ms);
  void Exit1Click() { close(); }
  // The error log: $XDG_STATE_HOME/Quillet/Quillet.error.log (under
  // ~/.local/state when unset), never beside the program.
  std::string ErrorLogFile;
  // The file the last log line went to ("" when none could be written).
  std::string LastErrorLog;
  // Appends "<short date> <long time> : <message>" (line breaks made spaces)
  // to ErrorLogFile, its folder made (mode 0700) when missing; a line that
  // cannot be written goes to the standard error. Every error box calls it.
  void WriteErrorLog(const std::string& message);

  // ---- Layout and states (MainLayout.cpp)
  void UpdateControls();
  void MouseMove(TImagoMView* grid, const QPoint& p);
  // Describes item i of a grid in the status bar (-1: clears it).
  void DescribeItem(TImagoMView* grid, int i);
  // After a road changed pages (a page tool, an expansion): the item the
  // status bar describes is described anew, or, when its grid is put away,
  // the selected page of `shown`.
  void RedescribeStatus(TImagoMView* shown);
  void StatusBarDrawPanel();
  void Splitter1Moved();
  void Splitter2Moved();
  void Splitter3Moved();
  void GroupBox1Resize();
  void NewFolder1Click();
  void Preferences1Click();
  void About1Click();
  void Help2Click();
  void SelectFolder(const std::string& path);
  std::string StatusText(int panel) const;
  TImagoMView* StatusGrid = nullptr;
  int StatusItem = -1;
  std::string LastDateText;
  bool ExpandedShown() const;

  // ---- PDF services (MainPdf.cpp)
  // Without a recorded "GhostScriptDLL" the installed library is looked for
  // (GhostscriptLocator, by default FindGhostscriptDll of the standard
  // folders) and recorded; the error box only when none is found or the
  // library fails the probe.
  void StartPdfServices();
  static inline std::function<std::string()> GhostscriptLocator;

  // ---- Saving and mail (MainSaving.cpp)
  // The Target's grid (borrowed; set by InstallSaving once the real grid is
  // in place) and the road's own hidden work view (owned through Qt).
  TImagoMView* TargetGrid = nullptr;
  TImagoVect* SaveWorkView = nullptr;
  TWaitForm* SaveWaitForm = nullptr;
  std::unique_ptr<TOutputSaveDialog> OutputSaveDialog;
  // The ten output settings as they were when a save with a dialog began.
  TOutputSettings OutputSettingsSnapshot;
  // Makes the saving commands work on a Target grid.
  void InstallSaving(TImagoMView* target);
  void SavetofileClick();
  // Every Target page into one PDF; false (with an error shown naming the
  // file) when it was not written.
  bool MakePDF(const std::string& path);
  bool PDF_Body(TImagoVect* view, int pageIndex);
  void SaveSingleImage1Click();
  void EmailClick();
  // true takes the snapshot, false puts it back.
  void SaveRestorePDFTifParams(bool snapshot);
  // The end of a road that wrote the Target as it was when the Target's
  // content edition was `editionAtStart` (a save, an e-mail): "changed" is
  // cleared only when nothing changed meanwhile and no page was left out.
  void TargetWritten(uint64_t editionAtStart, bool leftOut);
  // The page view's image to save alone and the name chosen for it
  // (tests answer the dialog through the hook).
  std::function<std::string()> SaveImageNameHook;
  // The attachment path of the last e-mail ("" when none was written).
  std::string LastEmailAttachment;
  // ---- Document workflow: page items (MainPages.cpp), folder listing
  // (MainFolder.cpp), Target assembly (MainTarget.cpp), page tools
  // (MainPageTools.cpp).
  bool TextEditPending = false;
  // Makes item `index` of `grid` the current page (the grids' page-select
  // hook calls it after painting their focused selected item).
  void ImageSelect(TImagoMView* grid, int index);
  // Writes the edited current page back to its item as a new temporary
  // TIFF. Raises on a write error (the item and EditCount unchanged).
  void SaveWorkingImage();
  // Loads item `index` with its annotations into `view`; false when the item
  // has no image (a PDF without preview, a zero-page entry).
  bool TransferImageFromThumbToVect(TImagoMView* grid, TImagoVect* view, bool blankOnFailure, int index);
  // The file whose first page item `index` shows in the page view ("" for
  // an item held in memory, a PDF or a zero-page entry).
  std::string PageFileOf(TImagoMView* grid, int index);
  // Page 1 of the listed folder, read on a worker while the folder lists:
  // the read starts with the first item, and at the end of the listing the
  // page is shown once it is read (FirstPageWanted names it meanwhile);
  // FirstPageRead runs on this thread when a read ends.
  std::unique_ptr<TPageReadAhead> ReadAhead = std::make_unique<TPageReadAhead>();
  std::string FirstPageWanted;
  // The page view's zoomed picture of a page read ahead, made on the worker
  // for the zoom the page opens at; kept by the view once the page shows.
  std::unique_ptr<TPxBitmap> ZoomedAhead;
  void ReadFirstPageAhead();
  void ShowFirstPageWhenRead();
  void FirstPageRead();
  // A first page is being read for the end of a listing (tests wait for it).
  bool FirstPagePending() const { return !FirstPageWanted.empty(); }
  void MyFitToWidth();
  void ImagoVect1ZoomInOut(double zoom);
  void ImagoVect1VectorialChanged() { ++EditCount; }
  void ImagoVect1SelectObject();
  void DoWorkAround();
  // 0 undo, 1 save an undo state, 2 clear the history.
  void UndoOptions(int mode);
  // Caption look and identity of an item the application makes.
  void SetItemTexts(TImagoMView* grid, int index, const std::string& caption, const std::string& identity);
  // ---- Unreadable and damaged files (MainReadNotes.cpp)
  // The status bar's word on the current page ("" when there is none): why
  // it cannot be shown, or what of its damaged file is missing.
  std::string PageNote;
  // Damage found while listing (a PDF Ghostscript draws but whose pages
  // cannot be counted), by document path; said when its item is selected.
  std::map<std::string, std::string> DamagedFileNotes;
  // Why item `index` of `grid` shows no page: `error` when its file could not
  // be read, else what is known (a PDF without preview, no page found).
  std::string UnreadableNote(TImagoMView* grid, int index, const std::string& error);
  // "<file> is damaged: <readMessage>" ("" for an empty message).
  std::string DamagedPageNote(TImagoMView* grid, int index, const std::string& readMessage);
  // Puts a note into the last status panel (with its tooltip) and the error
  // log; an empty note only clears PageNote.
  void ShowPageNote(const std::string& note);
  // The error box (logged) naming a damaged file, each reason and how many
  // pages of it were kept; nothing when there is no reason.
  void ReportDamagedFile(const std::string& path, const std::vector<std::string>& reasons, int pagesKept);
  // The error box (logged) saying that a file whose pages were being read
  // changed meanwhile ("The file <path> <change>."); nothing for "".
  void ReportChangedFile(const std::string& path, const std::string& change);
  // A command refused while a folder lists: a beep, and the status bar says
  // "The folder is still being listed: <what> once it is listed." for a
  // few seconds.
  void RefuseWhileListing(const std::string& what);
  // The page view empty: no image, no objects, zoom 100 %, no zoom text.
  void ShowEmptyPage();

  int HistoryIndex = -1;
  bool HistoryWalk = false;
  bool ForceRelist = false;
  // Lists `folder` into the Source grid (the frame's ListFolder); a call
  // while a listing runs makes the running one start over for it.
  void ShellTreeView1Change(const std::string& folder, bool fromUser = true);
  void AddFile(const std::string& path, int index);
  void ImagoMView1DblClick();
  void BackButtonClick(bool forward);
  void RefreshDirectory(bool existed, const std::string& path);
  // Fills Source item `index` for a PDF: a worker renders page 1 and counts
  // the pages while this thread keeps processing messages.
  void AddPdfFile(const std::string& path, int index);
  // One item per page of a PDF into `grid` at `position` (-1: the end), each
  // page rendered to a temporary PNG (page 1 only when `renderFirst`; else it
  // takes `firstPageFile`). A page that cannot be rendered names the PDF.
  // Returns the number of pages added.
  int LoadPdf(const std::string& path, TImagoMView* grid, bool renderFirst, int position,
              const std::string& firstPageFile = std::string(), TGridInsertPoint* at = nullptr);
  // PDF workers that ran (for the tests: each fills the item it was made for).
  int PdfWorkersRun = 0;
  // A refresh asked while a listing runs: the listing starts over at its end.
  bool RefreshAfterListing = false;

  // The selected indexes of a grid in ascending order (1 Source, 2 Target,
  // other: the expanded-file grid).
  std::vector<int> FigureMultiSelected(int which);
  TImagoMView* GridOf(int which) const;
  // The Target's drop side: whether a drag from `source` is accepted (a
  // refusal beeps), and the drop at insertion index `d`.
  bool ImagoMView2DragOver(TImagoMView* source);
  void ImagoMView2DragDrop(TImagoMView* source, int d);
  // A refused drop: a beep, and the status bar says why for a few seconds.
  void RefuseDrop(const std::string& why);
  void DeleteKey2();
  // Why a folder of the tree may not be renamed now ("" when it may): Target
  // or expanded pages read files inside it (they are named), or the folder
  // is being listed or a file of it expanded.
  std::string FolderRenameRefusal(const std::string& folder);
  // After a rename: the shown folder, when it was inside, is listed again
  // under its new path, and the folder history follows.
  void FolderRenamed(const std::string& from, const std::string& to);
  // Delete in the Source grid: the selected document files, after a
  // question, unless the Target uses them.
  void DeleteSourceFiles();
  // The paths listed in the in-use message or the question: 25 at most,
  // then "...".
  static std::string ListedPaths(const std::vector<std::string>& paths);
  QPoint DragStartPoint;
  // The Copy All / First Page / Cancel question for a multi-page entry:
  // 0 all pages, 1 the first page, 2 cancel. Tests replace it.
  std::function<int(const std::string& text)> AskCopyPages;
  void SelectAllKey();

  // Page tools on the selected pages of the current grid.
  void RotatePages(double angle);
  void PreEffect(int operation, double angle);
  // 1: the page was changed (beforeChange was called first); 0: it is left
  // as it was (Deskew found no skew); -1: it has no image.
  int Effect(int index, int operation, double angle, const std::function<void()>& beforeChange = {});
  // What a page tool tells the user (tests answer through it; empty: a
  // message box).
  std::function<void(const std::string& text)> PageToolMessage;
  // The Custom Rotate text as an angle brought into 0..360; false (nothing
  // done) for a text that is not a number.
  bool CustomRotateText(const std::string& text);
  void UndoButtonClick();

  // File > Open File: every page of the chosen file into the Target.
  void OpenFile1Click();
  void OpenFileInto(const std::string& path);
  // All pages of a TIFF or PDF into the Target at `position`; page 1 takes
  // `firstPageFile` when it differs from the path. Returns the pages added.
  // `at`, when given, places the pages (and learns where the last went).
  int OpenMultiFile(const std::string& path, int position, const std::string& firstPageFile,
                    TGridInsertPoint* at = nullptr);
  // The name File > Open File takes (tests answer the dialog through it);
  // empty: the open dialog runs.
  std::function<std::string()> OpenFileNameHook;
  // The three grids' popup menus and their commands.
  QMenu* PopupMenu1 = nullptr;
  QMenu* PopupMenu2 = nullptr;
  QMenu* PopupMenu3 = nullptr;
  QAction* Copy1 = nullptr;      // "Copy File(s)"
  QAction* Delete1 = nullptr;    // "Delete File(s)"
  QAction* Open1 = nullptr;      // "Open File"
  QAction* PrintImage1 = nullptr;
  QAction* NewFolder1 = nullptr;
  QAction* Copy2 = nullptr;      // "Copy Image"
  QAction* Delete2 = nullptr;    // "Delete Image"
  QAction* PrintImage2 = nullptr;
  QAction* Copy3 = nullptr;      // "Copy Image"
  QAction* PrintImage3 = nullptr;
  void PopupMenu1Popup();
  void PopupMenu2Popup();
  void PopupMenu3Popup();
  // Copy File(s): the selected Source documents as a file list.
  void Copy1Click();
  // Copy Image: the page view's image (no annotations) as a DIB.
  void Copy2Click();

  // ---- Annotation tools (MainAnnotTools.cpp)
  void BigImageInteract();
  void Highlight();
  void WhiteOut();
  void MemoClick();
  void TextButtonClick();
  void HightlightButtonDropdown();
  void WhiteOutButtonDropdown();
  void PickAnnotationBrushColor(TColor& stored);
  void MemoButtonDropdown();
  void TextFont1Click();
  void RotateTextAngle1Click();
  void SetMemoAnnotationFonts();
  void SetTextAnnotationFonts();
  void ImagoVect1KeyDown(int& key);
  // FontDialog1's font and the dialogs' answers (tests answer through the
  // hooks; empty: the dialog runs). A hook returns false for Cancel.
  TFont FontDialog1;
  std::function<bool(TColor& colour)> ColorDialogHook;
  std::function<bool(TFont& font)> FontDialogHook;
  std::function<bool(std::string& text)> TextAngleHook;

protected:
  bool eventFilter(QObject* o, QEvent* e) override;

private:
  void InstallWorkflow();
  void InstallTargetCommands();
  void InstallAnnotTools();
  // The open dialog's PDF previews over the facade (unset when destroyed).
  struct TPreviewServicesHolder {
    TPxPdfPreviewServices* Services = nullptr;  // owned
    ~TPreviewServicesHolder();
  } FPdfPreviewServices;
  void ResetPageView();
  std::string FRelistFolder;  // a folder picked while a listing runs
  bool FRelistFromUser = true;
  TRotateCustom* FRotateCustom = nullptr;
  // Inserts every page of a TIFF into a grid at `position` (-1: the end),
  // read page by page as full images; page 1 takes `firstPageFile` when it
  // is set. Returns the number of pages added.
  int InsertTiffPages(TImagoMView* g, const std::string& path, int position, const std::string& firstPageFile,
                      TGridInsertPoint* at = nullptr);
  bool FSaveErrorShown = false;

public:
  // ---- Printing, scanning and Preferences (MainDevices.cpp, MainPrinting.cpp,
  // MainScanning.cpp, PrnForm2.cpp, Preferences.cpp)
  std::unique_ptr<TPrintRoad> PrintRoad;
  std::unique_ptr<TScanRoad> ScanRoad;
  TPreferencesForm* PreferencesForm = nullptr;  // made on first use, kept
  // Makes the two roads and fills the Preferences slot; the print and scan
  // slots follow once the Target is a thumbnail grid.
  void InstallDeviceRoads();
  void ShowPreferences();
  // The Print Image tool button: the page view's page.
  void PrintSingleImage1Click();
  // The popups' "Print Image"/"Print Images": the selected pages of the
  // popup's grid in ascending index order.
  void PrintSelectedClick(TImagoMView* grid);
  // Adds a grid popup's print item: "Print Image" with exactly one selected
  // item, else "Print Images"; enabled when the grid has items and no
  // folder listing runs.
  QAction* AddPrintItem(QMenu& menu, TImagoMView* grid);

protected:
  void closeEvent(QCloseEvent* e) override;
  void showEvent(QShowEvent* e) override;
  bool event(QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  void FormCreate(TfrmSplash* splash);
  void BuildLayout();
  void BuildMenus();
  void BuildToolbars();
  void BuildStatusBar();
  void RunCleanup();
  void ApplyColumnWidths();
  int FColumnWidths[2] = {176, 176};
  bool FShownOnce = false;
  bool FActivating = false;
  int FRoads = 0;
  int FTempWorkers = 0;
  bool FCloseHeld = false;
};

// Where a road that inserts pages one by one while messages run puts the
// next one: right after the last page it inserted, the first before the item
// that stood at the insertion index when it began (at the end when there was
// none), found by their keys whatever the user inserts, moves or deletes
// meanwhile. A page whose neighbour went goes before that item, else last.
struct TGridInsertPoint {
  TGridInsertPoint(TImagoMView* grid, int position);  // -1 or the count: the end
  int Next() const;
  void Inserted(int index);
  TImagoMView* Grid;
  uint64_t Before = 0, Last = 0;
};

// What is missing of the page a view's record describes ("" for a whole
// page): what the program kept of a damaged page, else the reader's word.
std::string KnownDamageOf(const TPxIOParams& shown);
// An edited page written back to item `index` of a grid stays known as
// damaged (nothing for "").
void KeepKnownDamage(TImagoMView* grid, int index, const std::string& damage);

// The number of items as the headers say it: "1 image", else "N images".
std::string ImageCountText(int n);

// Caption and identity texts of page items.
bool IsMultiPageCaption(const std::string& caption);
bool IsZeroPageCaption(const std::string& caption);
std::string CaptionBeforeParen(const std::string& caption);
std::string PathFromIdentity(const std::string& identity);
std::string FirstPageCaption(const std::string& caption);
// Pages of a TIFF file (raises when it cannot be read).
int PageCountOfTiff(const std::string& path);
// The same; damage says which pages are lost when the file ends early or its
// chain of pages is broken (empty for a sound file).
int PageCountOfTiff(const std::string& path, std::string& damage);
// The listing's caption of a TIFF of that many pages: the name, "(N)" for
// two pages or more, "(N, damaged)" when pages are lost.
std::string TiffListingCaption(const std::string& name, int pages, bool damaged);

// The colour of the annotation fonts' colour table (index 0..14), and the
// index of a colour (-1 when it is not in the table).
TColor AnnotFontColor(int index);
int AnnotFontColorIndex(TColor colour);
// Font styles from and to the four-character style text (bold, italic,
// underline, strike-out; '1' on).
uint8_t FontStylesFromText(const std::string& text);
std::string FontStyleText(uint8_t styles);
