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
#include "app/ViewSeams.h"
#include "imaging/views/ImagoView.h"

class QAction;
class QLabel;
class QSplitter;
class QStatusBar;
class QTimer;
class QToolBar;
class QToolButton;
class TAboutForm;
class TKPanelMvGrad;
class TMacProgressBar;
class TPreferencesForm;
class TPrintRoad;
class TScanRoad;
class TRegForm;
class TrEVEDododOVE;
class TfrmSplash;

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
  TGridSeam* ImagoMView1 = nullptr;  // Source
  TGridSeam* ImagoMView3 = nullptr;  // expanded file, hidden at start
  QWidget* View2Panel = nullptr;
  TKPanelMvGrad* TargetPanel = nullptr;
  TGridSeam* ImagoMView2 = nullptr;  // Target
  QWidget* VectPanel = nullptr;
  // The page view and the hidden work view (the annotation layer's class
  // takes their place when it is built).
  TImagoView* ImagoVect1 = nullptr;
  TImagoView* ImagoVect2 = nullptr;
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
  TGridSeam* CurrentGrid = nullptr;
  int CurrentPageIndex = -1;
  int EditCount = 0;
  bool TargetChanged = false;
  bool FolderListing = false;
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
  // The error log: the executable's path + ".error.log", else
  // $XDG_STATE_HOME/Quillet/Quillet.error.log.
  std::string ErrorLogFile;
  std::string ErrorLogFallback;
  // The file the last log line went to ("" when none could be written).
  std::string LastErrorLog;

  // ---- Layout and states (MainLayout.cpp)
  void UpdateControls();
  void MouseMove(TGridSeam* grid, const QPoint& p);
  // Describes item i of a grid in the status bar (-1: clears it).
  void DescribeItem(TGridSeam* grid, int i);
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
  TGridSeam* StatusGrid = nullptr;
  int StatusItem = -1;
  std::string LastDateText;
  bool ExpandedShown() const;

  // ---- PDF services (MainPdf.cpp)
  void StartPdfServices();

  // ---- Printing, scanning and Preferences (MainDevices.cpp, MainPrinting.cpp,
  // MainScanning.cpp, PrnForm2.cpp, Preferences.cpp)
  std::unique_ptr<TPrintRoad> PrintRoad;
  std::unique_ptr<TScanRoad> ScanRoad;
  TPreferencesForm* PreferencesForm = nullptr;  // made on first use, kept
  // Makes the two roads and fills the Preferences slot; the print and scan
  // slots follow once the Target is a thumbnail grid.
  void InstallDeviceRoads();
  void ShowPreferences();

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

// The number of items as the headers say it: "1 image", else "N images".
std::string ImageCountText(int n);
