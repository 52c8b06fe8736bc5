// The image file dialogs: TPxCommonDialog (the common base),
// TOpenImagoDialog (an open dialog with a live preview of the selected file:
// its picture, every frame of a multi-frame file in a thumbnail grid, or the
// first page of a PDF, with size, colours and resolution) and
// TSaveImagoDialog (a save dialog whose filter lists the writable formats
// and whose "Advanced" button opens the chosen format's options).
//
// The dialogs are Qt's widget file dialog (a native one cannot hold the
// pane) with the preview pane at the right and the information strip below;
// Qt's sidebar stands for the places bar. While a dialog is shown,
// FileName() and FilterIndex() read it live.
//
// Filters keep the "description (masks)|masks|..." text; masks are matched
// without regard to case and "*.*" also lists names without a dot.
//
// PDF previews reach the PDF engine through TPxPdfPreviewServices, which the
// application installs (SetPdfPreviewServices); MakeFacadePdfPreviewServices
// builds one over a PDF facade. Without services a PDF shows no picture.
//
// Ownership: a dialog is a QObject; Qt's parent owns it, else its creator.
// The dialog owns its window and child controls. Attached components are
// borrowed and forgotten when they are destroyed. Threads: user-interface
// thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxImageDialogsInfo.h"
#include "imaging/io/PxIOParams.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;
class QWidget;
class TImagoMIO;
class TImagoMView;
class TImagoView;
class TrEVEDododOVE;
class TPxFileDialogWindow;

// What the open dialog needs of the PDF engine. Implementations serialise
// their calls with the process's PDF lock.
class TPxPdfPreviewServices {
public:
  virtual ~TPxPdfPreviewServices() = default;
  // Page 1's size in points and the page count; false when the file cannot
  // be read as a PDF.
  virtual bool PageInfo(const std::string& fileName, double& width, double& height, int& pages) = 0;
  // Renders page 1 into a new PNG in the private temporary folder at dpi;
  // the file's name, "" on failure.
  virtual std::string RenderFirstPage(const std::string& fileName, int dpi) = 0;
};
// Borrowed; nil removes them.
void SetPdfPreviewServices(TPxPdfPreviewServices* services);
TPxPdfPreviewServices* PdfPreviewServices();
// Services over a facade (borrowed; it must outlive the services).
std::unique_ptr<TPxPdfPreviewServices> MakeFacadePdfPreviewServices(TrEVEDododOVE& facade);
// The preview resolution of a page: 216 dpi, less when the longer side
// would pass 6000 pixels (at least 36).
int PdfPreviewDpi(double widthPoints, double heightPoints);
// True for a name whose name part ends in ".pdf" (any case).
bool IsPdfFileName(const std::string& fileName);

// The decoded size above which the preview shows the labels only.
constexpr int64_t PreviewMaxDecodedBytes = int64_t(512) << 20;

enum TPxDBorderStyle : uint8_t { pxpsDefault, pxpsCropped, pxpsCropShadow, pxpsSoftShadow };
enum TPxSaveDlgOpt : uint8_t { sdShowPreview = 1, sdShowAdvanced = 2 };
using TPxSaveDlgOpts = uint8_t;
// The open-dialog options the dialogs honour (a set).
enum : uint32_t {
  ofOverwritePrompt = 1u << 1,
  ofHideReadOnly = 1u << 2,
  ofAllowMultiSelect = 1u << 9,
  ofPathMustExist = 1u << 11,
  ofFileMustExist = 1u << 12,
  ofEnableSizing = 1u << 21,
};

class TPxCommonDialog : public QObject {
  Q_OBJECT
public:
  explicit TPxCommonDialog(QObject* parent = nullptr);
  ~TPxCommonDialog() override;

  TMsgLanguage MsgLanguage = msSystem;
  bool ShowPlacesBar = true;
  bool ExtendedDialog = true;
  int HelpContext = 0;
  std::function<void(TPxCommonDialog*)> OnShow;
  std::function<void(TPxCommonDialog*)> OnClose;

  // The running dialog window (nil while not shown).
  QFileDialog* Window() const;
  virtual bool Execute() = 0;

protected:
  virtual void DoShow();
  virtual void DoClose();
  virtual bool DoCanClose() { return true; }
  virtual void DoSelectionChange() {}
  virtual void DoFolderChange() {}
  virtual void DoTypeChange() {}
  friend class TPxFileDialogWindow;
  QPointer<TPxFileDialogWindow> FWindow;
};

class TOpenImagoDialog : public TPxCommonDialog {
  Q_OBJECT
public:
  explicit TOpenImagoDialog(QObject* parent = nullptr);
  ~TOpenImagoDialog() override;

  // ----- Properties
  std::string DefaultExt;
  std::string Filter;
  uint32_t Options = ofHideReadOnly;
  std::string Title;
  bool AutoSetFilter = true;
  bool AlwaysAnimate() const { return FAlwaysAnimate; }
  void SetAlwaysAnimate(bool on) { FAlwaysAnimate = on; if (on) ShowAllFrames = true; }
  TPxDBorderStyle PreviewBorderStyle() const { return FBorderStyle; }
  void SetPreviewBorderStyle(TPxDBorderStyle style);
  bool AutoAdjustDPI = false;
  bool FilteredAdjustDPI = false;
  bool ShowAllFrames = true;
  bool IncludeMediaTypes = true;
  bool PreviewEnabled = true;
  std::string ExtraFilterText;
  std::function<void(TOpenImagoDialog*, bool& canClose)> OnCanClose;
  std::function<void(TOpenImagoDialog*)> OnFolderChange;
  std::function<void(TOpenImagoDialog*)> OnSelectionChange;
  std::function<void(TOpenImagoDialog*)> OnTypeChange;

  // Live while shown, else the stored values.
  std::string FileName() const;
  void SetFileName(const std::string& name) { FFileName = name; }
  int FilterIndex() const;
  void SetFilterIndex(int index) { FFilterIndex = index; }
  std::string InitialDir() const { return FInitialDir; }
  // Drops one trailing "/" (not from "/").
  void SetInitialDir(const std::string& dir);
  const std::vector<std::string>& Files() const { return FFiles; }
  int SelectedFrame() const { return FSelectedFrame; }
  // The masks of the chosen filter entry ("*.tif;*.tiff").
  std::string CurrentFilterMask() const;

  // Builds Filter from the registry (readers; the save dialog: writers).
  virtual std::string BuildFilter() const;
  bool Execute() override;
  // Makes the window and shows it without waiting (Execute's first half;
  // scripts and tests drive it, then call Finish).
  void Open();
  // Closes a window made by Open (accept: as OK).
  bool Finish(bool accept);

  // ----- The preview
  // Previews the file (as a selection in the dialog does) and fills the
  // labels; false when it shows nothing.
  bool PreviewFile(const std::string& fileName);
  void ClearPreview();
  TPxDialogInfo ShownInfo() const;
  int FrameCount() const { return FFrameCount; }
  int64_t PreviewedFileSize() const { return FFileSize; }
  std::string PreviewedName() const { return FPreviewedName; }
  int PreviewRuns() const { return FPreviewRuns; }
  bool GridShown() const;

  // ----- Child controls (owned through Qt's parents)
  QWidget* InfoPanel = nullptr;
  QLabel *InfoLabel1 = nullptr, *InfoLabel2 = nullptr;
  QPushButton* AdvancedButton = nullptr;
  QCheckBox* PreviewCheck = nullptr;
  QWidget* PicturePanel = nullptr;
  QLabel *PicLabel1 = nullptr, *PicLabel2 = nullptr, *PicLabel3 = nullptr;
  QComboBox* ZoomCombo = nullptr;
  QToolButton* PreviewButton = nullptr;
  TImagoView* ImagoView = nullptr;
  TImagoMView* ImagoMView = nullptr;
  QProgressBar* ProgressBar = nullptr;

protected:
  void DoShow() override;
  void DoClose() override;
  bool DoCanClose() override;
  void DoSelectionChange() override;
  void DoFolderChange() override;
  void DoTypeChange() override;
  virtual bool IsSaveDialog() const { return false; }
  virtual void PrepareWindow();
  void ShowInfo(const TPxDialogInfo& info);
  // The labels of the grid's selected frame, when it has been loaded.
  void ShowFrameInfo();
  void ZoomComboChange();
  void PreviewCheckClick();
  void ShowLargePreview();
  // The filter's entries (description, masks).
  std::vector<std::pair<std::string, std::string>> FilterEntries() const;
  // What the last run of Execute / Finish chose.
  bool FinishRun(bool accepted);

  std::string FFileName;
  int FFilterIndex = 1;
  std::string FInitialDir;
  std::vector<std::string> FFiles;
  int FSelectedFrame = 0;
  int FFrameCount = 0;
  int64_t FFileSize = 0;
  bool FBusy = false;
  bool FPending = false;
  bool FSelectionQueued = false;
  int FPreviewRuns = 0;
  std::string FPreviewedName;
  bool FAlwaysAnimate = false;
  TPxDBorderStyle FBorderStyle = pxpsDefault;
  int FLastTypeIndex = 1;
};

class TSaveImagoDialog : public TOpenImagoDialog {
  Q_OBJECT
public:
  explicit TSaveImagoDialog(QObject* parent = nullptr);
  ~TSaveImagoDialog() override;

  TPxSaveDlgOpts ExOptions = sdShowAdvanced;
  // The component whose image is saved (borrowed): a TImagoIO, or a page
  // view's I/O. Nil detaches.
  TImagoIO* AttachedImagoIO() const { return FAttached; }
  void SetAttachedImagoIO(TImagoIO* io);
  void SetAttachedImagoView(TImagoView* view);
  // A multi-image component or grid instead: "Advanced" edits item 0's
  // record and copies it to every item, Cancel restores every record, and
  // Execute shows nothing while it holds no image. Attaching one kind
  // detaches the other; a grid that is destroyed detaches itself (so does a
  // component whose grid is destroyed). Nil detaches.
  TImagoMIO* AttachedImagoMIO() const;
  void SetAttachedImagoMIO(TImagoMIO* mio);
  void SetAttachedImagoMView(TImagoMView* grid);
  // Asked before an existing file is replaced (default: a question box);
  // false keeps the dialog open.
  std::function<bool(const std::string& fileName)> ConfirmOverwrite;
  // "Advanced" for PDF (the application's output settings); nil: nothing.
  std::function<void(TSaveImagoDialog*)> OnAdvancedPdf;
  // A line under the information strip for the chosen type (the extension
  // of the typed name when a writer knows it, else the filter entry's first
  // one; lower case, with the dot), kept up to date while the dialog runs;
  // nil: no line. The application says there what the save does with the
  // page's marks.
  std::function<std::string(const std::string& extension)> TypeNote;
  QPointer<QLabel> NoteLabel;
  // The extension TypeNote is asked about.
  std::string ChosenExtension() const;

  std::string BuildFilter() const override;
  bool Execute() override;
  void Open();
  bool Finish(bool accept);

  // The option pages and the type for the current name (its extension,
  // DefaultExt, else the current filter entry).
  void ChosenFormat(uint16_t& pages, int& fileType) const;
  // The Advanced button's state and the type's note.
  void UpdateAdvancedButton();
  // The name box after a filter change: the last extension of the name part
  // replaced by the entry's first one (a name whose extension no writer
  // knows keeps it and gains the entry's).
  virtual void FilterChanged();
  void AdvancedClick();
  // The name a typed name is saved as: the entry's first extension added
  // when it has none or one no writer knows.
  std::string FinalName(const std::string& typed) const;
  // The extension (with the dot) of the current filter entry's first mask.
  std::string FilterFirstExtension() const;

protected:
  bool IsSaveDialog() const override { return true; }
  void PrepareWindow() override;
  void DoTypeChange() override;
  bool DoCanClose() override;

private:
  void RestoreBackup();

  TImagoIO* FAttached = nullptr;
  TImagoMIO* FAttachedMIO = nullptr;
  TImagoMView* FAttachedGrid = nullptr;
  QPointer<QObject> FAttachedGridAlive;  // tracks FAttachedGrid's lifetime
  bool FMIOViaGrid = false;
  bool FMIOHadGrid = false;
  std::unique_ptr<TPxIOParams> FBackup;
  std::vector<std::unique_ptr<TPxIOParams>> FRecordBackups;
  QTimer* FTimer = nullptr;
};

// Installs the dialogs as TImagoIO's DoPreviews / RunSaveDialog entry points.
void InstallImageDialogHooks();
// Helpers of the save name (exposed for tests): the extension of the name
// part ("" for none; a leading dot is none) and the name with it replaced.
std::string NamePartExtension(const std::string& path);
std::string ReplaceNamePartExtension(const std::string& path, const std::string& newExtWithDot);
