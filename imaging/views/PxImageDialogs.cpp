/*
 * Shows image open and save dialogs by extending Qt's own file dialog with a preview pane, an
 * information strip and, for saving, access to format parameters. Open builds a fresh window
 * through PrepareWindow, the window's signals then drive previews and callbacks, and FinishRun
 * reads the answer before giving the window up; Execute puts a modal loop between the two.
 * Selection changes are queued to the event loop and end in PreviewFile, which fills either the
 * single view or the frame grid. PDF pages come through a service pointer that has to be set
 * beforehand. The save dialog derives from the open one, completes typed names from the chosen
 * filter, and puts the attached parameters back when the user cancels.
 */
#include "imaging/views/PxImageDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "imaging/io/PxFormatRegistry.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxFileBuffer.h"
#include "imaging/model/PxMessages.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoMView.h"
#include "imaging/views/ImagoView.h"
#include "imaging/views/PxPreviews.h"
#include "pdf/PdfFacade.h"
#include "pdf/PdfGhostScript.h"
#include "platform/core/Streams.h"

namespace fs = std::filesystem;

// ---------------------------------------------------------------- helpers

namespace {

// Not owned: SetPdfPreviewServices stores the bare pointer, so the object must stay alive while it
// is set. With null here, previewing a PDF name takes the error path of PreviewFile and clears the
// pane.
TPxPdfPreviewServices* GPdfServices = nullptr;

// The preview button's glyph, drawn here: a magnifying glass over a page
// corner, 16 x 16 logical pixels, sharp at any device pixel ratio.
QIcon PreviewGlyph(qreal ratio) {
  QPixmap pm(QSize(16, 16) * ratio);
  // Set before the painter starts, so the coordinates below count logical pixels: at ratio 2 the
  // pixmap holds 32 x 32 pixels while the drawing still spans 16 x 16.
  pm.setDevicePixelRatio(ratio);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The page.
  p.setPen(QPen(QColor(96, 96, 96), 1));
  p.setBrush(Qt::white);
  // The half coordinates centre a 1-wide pen on whole pixels: a line at 1.5 covers 1 to 2 and
  // stays crisp under antialiasing.
  p.drawRect(QRectF(1.5, 0.5, 10, 13));
  p.setPen(QPen(QColor(160, 160, 160), 1));
  for (int y = 3; y <= 9; y += 2) p.drawLine(QPointF(3.5, y + 0.5), QPointF(9.5, y + 0.5));
  // The glass and its handle.
  p.setPen(QPen(QColor(0, 0, 128), 1.5));
  p.setBrush(QColor(170, 210, 255, 200));
  p.drawEllipse(QPointF(9, 8.5), 3.6, 3.6);
  p.setPen(QPen(QColor(0, 0, 128), 2.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(11.8, 11.3), QPointF(14.6, 14.1));
  // Ended before the pixmap is copied into the icon, so no painter is still active on it.
  p.end();
  return QIcon(pm);
}

std::string Lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // above 127 would be where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips spaces but not tabs. An empty or all-space string finds no first character and gives an
// empty result; " a b " has a = 1 and b = 3 and gives "a b".
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Keeps empty pieces, so n separators give n + 1 parts: "a||b" yields "a", "" and "b", and an
// empty string yields one empty part. FilterEntries relies on this to pair descriptions with masks
// by position.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

std::string NamePart(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A mask as a case-blind Qt wildcard: "*.tif" -> "*.[tT][iI][fF]"; "*.*" is
// every name.
QString CaseBlindPattern(const std::string& mask) {
  if (mask == "*.*" || mask == "*") return "*";
  QString out;
  for (char ch : mask) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (std::isalpha(c))
      out += QString("[%1%2]").arg(QChar(std::tolower(c))).arg(QChar(std::toupper(c)));
    else
      out += QChar(ch);
  }
  return out;
}

// Name filters for Qt from "description|masks|...": the description with
// its masks shown space-separated, the case-blind patterns hidden.
QStringList QtNameFilters(const std::vector<std::pair<std::string, std::string>>& entries) {
  QStringList out;
  for (const auto& [desc, masks] : entries) {
    std::string shown = desc;
    const size_t open = shown.rfind(" (");
    // A description that already ends in parentheses loses them, so the masks are not shown twice:
    // "TIFF Bitmap (TIF)" with "*.tif" becomes "TIFF Bitmap (*.tif) (*.[tT][iI][fF])".
    if (open != std::string::npos && !shown.empty() && shown.back() == ')') shown.erase(open);
    QStringList readable, patterns;
    for (const std::string& m : Split(masks, ';')) {
      const std::string t = Trim(m);
      if (t.empty()) continue;
      readable << QString::fromStdString(t);
      patterns << CaseBlindPattern(t);
    }
    // An entry without usable masks matches all names instead of none.
    if (patterns.isEmpty()) patterns << "*";
    out << QString::fromStdString(shown) + " (" + readable.join(' ') + ") (" + patterns.join(' ') + ")";
  }
  return out;
}

// Override cursors form a stack in Qt, so each set needs its restore. Doing that in the destructor
// keeps the pair intact when PreviewFile leaves by an exception or an early return.
struct WaitCursor {
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Percentages, except that 0 means fit to the pane. It has to stay first, because DoShow selects
// index 0 to start with a fitted picture.
const int ZoomValues[] = {0, 25, 50, 75, 100, 125, 150, 175, 200, 300, 400};

// Keeps a reference to the facade, which must therefore outlive this object. Both calls hold
// PdfServiceLock for their whole length; the mutex is recursive, so a thread that already holds it
// can come in.
class TFacadePdfPreview : public TPxPdfPreviewServices {
public:
  explicit TFacadePdfPreview(TrEVEDododOVE& facade) : FFacade(facade) {}
  bool PageInfo(const std::string& fileName, double& width, double& height, int& pages) override {
    std::lock_guard<std::recursive_mutex> lock(PdfServiceLock());
    const TDAHandle h = FFacade.DAOpenFile(fileName);
    if (!h) return false;
    pages = FFacade.DAGetPageCount(h);
    // A page that is not found comes back as zero, which turns both sizes into 0 and the result
    // into false. There is no early return here, so the file is closed on that path too.
    const TDAPageRef page = FFacade.DAFindPage(h, 1);
    width = page ? FFacade.DAGetPageWidth(h, page) : 0;
    height = page ? FFacade.DAGetPageHeight(h, page) : 0;
    FFacade.DACloseFile(h);
    return page != 0 && width > 0 && height > 0;
  }
  std::string RenderFirstPage(const std::string& fileName, int dpi) override {
    std::lock_guard<std::recursive_mutex> lock(PdfServiceLock());
    const std::string png = MakeCountedTempFile("QuilletTmp", ".png");
    if (png.empty()) return "";
    if (FFacade.GhostScriptGetPagePreview(fileName, png, 1, dpi, 1) == 1) return png;
    // A failed rendering leaves no file behind. The error-code form of remove is used so that a
    // failed removal does not throw.
    std::error_code ec;
    fs::remove(png, ec);
    return "";
  }

private:
  TrEVEDododOVE& FFacade;
};

}  // namespace

void SetPdfPreviewServices(TPxPdfPreviewServices* services) { GPdfServices = services; }
TPxPdfPreviewServices* PdfPreviewServices() { return GPdfServices; }
std::unique_ptr<TPxPdfPreviewServices> MakeFacadePdfPreviewServices(TrEVEDododOVE& facade) {
  return std::make_unique<TFacadePdfPreview>(facade);
}

// Picks a resolution that keeps the longer side near 6000 pixels at most, between 36 and 216 dpi.
// An 842-point side would allow 513 and gets 216; 4000 points give 6000 * 72 / 4000 = 108. Beyond
// 12000 points the lower bound wins and the side grows past 6000: 14400 points at 36 dpi make 7200
// pixels.
int PdfPreviewDpi(double widthPoints, double heightPoints) {
  const double longer = std::max(widthPoints, heightPoints);
  // The negated comparison also catches a NaN, for which longer <= 0 would be false.
  if (!(longer > 0) || !std::isfinite(longer)) return 216;
  const double limit = 6000.0 * 72.0 / longer;
  return std::clamp(static_cast<int>(std::min(216.0, std::floor(limit))), 36, 216);
}

// The length test refuses a name that is just ".pdf", in line with NamePartExtension, which sees
// no extension in such a name.
bool IsPdfFileName(const std::string& fileName) {
  const std::string n = Lower(NamePart(fileName));
  return n.size() > 4 && n.compare(n.size() - 4, 4, ".pdf") == 0;
}

// Returns the extension with its dot, looking at the name part alone so that dots in folder names
// do not count. "a.b/scan" and ".profile" both give an empty string, "x.tar.gz" gives ".gz".
std::string NamePartExtension(const std::string& path) {
  const std::string n = NamePart(path);
  const size_t dot = n.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return n.substr(dot);
}

// The extension is the tail of the path, so cutting its length from the end suffices. Without one
// nothing is cut and the new extension is appended: "a.b/scan" with ".png" becomes "a.b/scan.png".
std::string ReplaceNamePartExtension(const std::string& path, const std::string& newExtWithDot) {
  const std::string ext = NamePartExtension(path);
  return path.substr(0, path.size() - ext.size()) + newExtWithDot;
}

// ---------------------------------------------------------------- the window

class TPxFileDialogWindow : public QFileDialog {
public:
  TPxFileDialogWindow(TPxCommonDialog* owner, QWidget* parent) : QFileDialog(parent), FOwner(owner) {}
  // What the OK button does (scripts and tests press it through this).
  void AcceptNow() { accept(); }
  // A refusal by DoCanClose returns before the base class is reached, so the window stays open and
  // its result does not become Accepted; Finish tests for exactly that. Cancelling is not put to
  // the owner.
  void done(int result) override {
    if (result == QDialog::Accepted && FOwner && !FOwner->DoCanClose()) return;
    QFileDialog::done(result);
  }

protected:
  // FShown pairs the notifications: DoShow runs once per showing, after Qt has handled the event,
  // and hideEvent calls DoClose just when a DoShow came before it.
  void showEvent(QShowEvent* e) override {
    QFileDialog::showEvent(e);
    if (!FShown && FOwner) {
      FShown = true;
      FOwner->DoShow();
    }
  }
  void hideEvent(QHideEvent* e) override {
    QFileDialog::hideEvent(e);
    if (FShown && FOwner) {
      FShown = false;
      FOwner->DoClose();
    }
  }

private:
  // Goes null when the owner is destroyed. FinishRun merely schedules the window's deletion, so
  // the window can outlast a dialog object that lives on the stack.
  QPointer<TPxCommonDialog> FOwner;
  bool FShown = false;
};

TPxCommonDialog::TPxCommonDialog(QObject* parent) : QObject(parent) {}
TPxCommonDialog::~TPxCommonDialog() { delete FWindow.data(); }
QFileDialog* TPxCommonDialog::Window() const { return FWindow.data(); }
void TPxCommonDialog::DoShow() {
  if (OnShow) OnShow(this);
}
void TPxCommonDialog::DoClose() {
  if (OnClose) OnClose(this);
}

// ---------------------------------------------------------------- open dialog

TOpenImagoDialog::TOpenImagoDialog(QObject* parent) : TPxCommonDialog(parent) {
  // The pane and the strip are made with the window (PrepareWindow).
}

// Loading is stopped while the grid still exists, since it is a child of the window. The window is
// deleted here and not left to the base destructor because its callbacks use members of this
// class.
TOpenImagoDialog::~TOpenImagoDialog() {
  if (ImagoMView) ImagoMView->StopLoading();
  delete FWindow.data();
}

// The style is kept even when no window exists, and PrepareWindow calls this again once the view
// is made. The table is indexed by the enum value, so its order must follow TPxDBorderStyle.
void TOpenImagoDialog::SetPreviewBorderStyle(TPxDBorderStyle style) {
  FBorderStyle = style;
  if (!ImagoView) return;
  static const TPxBackgroundStyle styles[] = {pxbsSolid, pxbsCropped, pxbsCropShadow, pxbsSoftShadow};
  ImagoView->SetBackgroundStyle(styles[style]);
  ImagoView->SetBorderStyle(style == pxpsDefault ? bsSingle : bsNone);
}

// Drops one trailing slash, but leaves the root "/" as it is.
void TOpenImagoDialog::SetInitialDir(const std::string& dir) {
  FInitialDir = dir;
  if (FInitialDir.size() > 1 && FInitialDir.back() == '/') FInitialDir.pop_back();
}

// While a window exists its selection counts; the stored name serves before Open and after
// FinishRun, or when nothing is selected.
std::string TOpenImagoDialog::FileName() const {
  if (FWindow) {
    const QStringList files = FWindow->selectedFiles();
    if (!files.isEmpty()) return files.first().toStdString();
  }
  return FFileName;
}

// Counts from 1, with the stored index as the last resort. The combo box is looked up by the
// object name Qt gives it in its own dialog and is asked first; the text comparison is the
// fallback.
int TOpenImagoDialog::FilterIndex() const {
  if (FWindow) {
    if (auto* combo = FWindow->findChild<QComboBox*>("fileTypeCombo"); combo && combo->currentIndex() >= 0)
      return combo->currentIndex() + 1;
    const int i = FWindow->nameFilters().indexOf(FWindow->selectedNameFilter());
    if (i >= 0) return i + 1;
  }
  return FFilterIndex;
}

// Takes the filter text in pairs, so a description without a mask at the end is dropped: "A|*.a|B"
// gives the entry A alone.
std::vector<std::pair<std::string, std::string>> TOpenImagoDialog::FilterEntries() const {
  std::vector<std::pair<std::string, std::string>> out;
  const std::vector<std::string> parts = Split(Filter, '|');
  for (size_t i = 0; i + 1 < parts.size(); i += 2) out.emplace_back(parts[i], parts[i + 1]);
  return out;
}

std::string TOpenImagoDialog::CurrentFilterMask() const {
  const auto entries = FilterEntries();
  const int i = FilterIndex() - 1;
  return i >= 0 && i < int(entries.size()) ? entries[i].second : std::string();
}

// Makes filter text from the registered formats that have a writer (saving) or a reader (opening).
// For opening, entry 1 is the combined list and entry 2 takes all files, so the formats start at
// index 3; for saving they start at 1.
std::string TOpenImagoDialog::BuildFilter() const {
  const bool save = IsSaveDialog();
  std::string entries, combined;
  const int n = FileFormatCount();
  for (int i = 0; i < n; ++i) {
    const TPxFileFormatInfo* f = FileFormatAt(i);
    if (!f || !(save ? f->Writer != nullptr : f->Reader != nullptr)) continue;
    const std::vector<std::string> exts = Split(Lower(f->Extensions), ';');
    std::string masks;
    for (const std::string& e : exts) {
      if (e.empty()) continue;
      masks += (masks.empty() ? "*." : ";*.") + e;
    }
    if (masks.empty()) continue;
    entries += "|" + f->DisplayName + " (" + masks + ")|" + masks;
    // Every extension a reader takes opens from the combined entry.
    if (f->BuiltIn) combined += (combined.empty() ? "" : ";") + masks;
  }
  if (IncludeMediaTypes) {
    combined += ";*.avi";
    entries += "|" + GetMessageText(125, MsgLanguage) + " (*.avi)|*.avi";
    if (!save) {
      combined += ";*.mpeg;*.mpg;*.wmv";
      entries += "|Mpeg (*.mpeg;*.mpg)|*.mpeg;*.mpg|Windows Media Video (*.wmv)|*.wmv";
    }
  }
  if (!ExtraFilterText.empty()) {
    entries += "|" + Trim(ExtraFilterText);
    // The extra text has the same description|mask form, so its masks sit at the odd positions:
    // "Raw|*.raw" adds "*.raw" to the combined entry.
    const std::vector<std::string> parts = Split(Trim(ExtraFilterText), '|');
    for (size_t i = 1; i < parts.size(); i += 2)
      if (!Trim(parts[i]).empty()) combined += ";" + Trim(parts[i]);
  }
  // Each entry was added with a bar in front, so the first one is cut off here.
  if (save) return entries.empty() ? entries : entries.substr(1);
  return GetMessageText(131, MsgLanguage) + " (" + combined + ")|" + combined + "|" + GetMessageText(132, MsgLanguage) +
         " (*.*)|*.*" + entries;
}

// Replaces any earlier window, whose child widgets go with it, and builds the pane and strip anew.
// The filter is settled first, because the name filters, the starting index and FLastTypeIndex are
// all derived from it.
void TOpenImagoDialog::PrepareWindow() {
  delete FWindow.data();
  auto* w = new TPxFileDialogWindow(this, QApplication::activeWindow());
  FWindow = w;
  // The rest of this method needs Qt's own widget dialog: it adds panels to the window's layout
  // and finds child widgets by name, which a native dialog would not offer.
  w->setOption(QFileDialog::DontUseNativeDialog, true);
  w->setAcceptMode(IsSaveDialog() ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  w->setFileMode(IsSaveDialog()                    ? QFileDialog::AnyFile
                 : (Options & ofAllowMultiSelect) ? QFileDialog::ExistingFiles
                                                  : QFileDialog::ExistingFile);
  // Qt would ask about the name as typed. The save dialog asks in its DoCanClose instead, after
  // the extension has been completed.
  w->setOption(QFileDialog::DontConfirmOverwrite, true);
  // Hides the last parenthesised group of a filter, which is the case-blind pattern list; the
  // readable masks placed before it stay visible.
  w->setOption(QFileDialog::HideNameFilterDetails, true);
  if (!Title.empty()) w->setWindowTitle(QString::fromStdString(Title));
  if (!ShowPlacesBar) w->setSidebarUrls({});
  if (AutoSetFilter) Filter = BuildFilter();
  const auto entries = FilterEntries();
  const QStringList filters = QtNameFilters(entries);
  w->setNameFilters(filters);
  if (FFilterIndex == 0 && !FFileName.empty()) {
    // The entry that holds the name's extension.
    const std::string ext = Lower(NamePartExtension(FFileName));
    // The semicolon added to both sides makes the search match whole masks: ".tif" looks for
    // "*.tif;" and so does not stop at "*.tiff;". The first entry that holds the extension wins,
    // and without a match index 1 is used.
    for (size_t i = 0; i < entries.size() && !ext.empty(); ++i)
      if (Lower(entries[i].second + ";").find("*" + ext + ";") != std::string::npos) {
        FFilterIndex = int(i) + 1;
        break;
      }
    if (FFilterIndex == 0) FFilterIndex = 1;
  }
  if (FFilterIndex >= 1 && FFilterIndex <= filters.size()) w->selectNameFilter(filters[FFilterIndex - 1]);
  FLastTypeIndex = FilterIndex();
  if (!FInitialDir.empty()) w->setDirectory(QString::fromStdString(FInitialDir));
  if (!FFileName.empty()) w->selectFile(QString::fromStdString(FFileName));

  // The preview pane (right) and the information strip (below).
  PicturePanel = new QWidget(w);
  PicturePanel->setObjectName("PicturePanel");
  auto* pv = new QVBoxLayout(PicturePanel);
  pv->setContentsMargins(6, 6, 6, 6);
  auto* bar = new QHBoxLayout;
  ZoomCombo = new QComboBox(PicturePanel);
  ZoomCombo->setObjectName("ZoomCombo");
  ZoomCombo->setToolTip("Zoom");
  for (int v : ZoomValues) ZoomCombo->addItem(v == 0 ? QString("Fit") : QString("%1%").arg(v), v);
  PreviewButton = new QToolButton(PicturePanel);
  PreviewButton->setObjectName("PreviewButton");
  PreviewButton->setToolTip("Preview");
  PreviewButton->setIcon(PreviewGlyph(w->devicePixelRatioF()));
  PreviewButton->setIconSize(QSize(16, 16));
  PreviewButton->setAutoRaise(true);
  PreviewButton->setEnabled(false);
  bar->addWidget(ZoomCombo);
  bar->addWidget(PreviewButton);
  bar->addStretch();
  pv->addLayout(bar);
  ImagoView = new TImagoView(PicturePanel);
  ImagoView->setObjectName("ImagoView");
  ImagoView->setMinimumSize(233, 217);
  ImagoView->SetLegacyBitmap(false);
  ImagoView->SetCenter(true);
  ImagoView->SetZoomFilter(rfFastLinear);
  ImagoView->SetDelayZoomFilter(false);
  ImagoView->SetEnableAlphaChannel(true);
  ImagoView->SetMouseInteract(miScroll);
  ImagoView->SetChessboardSize(12);
  ImagoView->SetAutoFit(true);
  SetPreviewBorderStyle(FBorderStyle);
  // The grid shares the pane with the single view. It starts hidden, and PreviewFile shows one of
  // the two according to the file.
  ImagoMView = new TImagoMView(PicturePanel);
  ImagoMView->setObjectName("ImagoMView");
  ImagoMView->setMinimumSize(233, 217);
  ImagoMView->setVisible(false);
  ImagoMView->SetThumbWidth(175);
  ImagoMView->SetThumbHeight(189);
  ImagoMView->SetHorizBorder(4);
  ImagoMView->SetVertBorder(4);
  ImagoMView->SetScrollBars(ssHorizontal);
  // A negative index, meaning no selection, is treated as the first frame so that later lookups
  // stay in range.
  ImagoMView->OnImageSelect = [this](TImagoMView*, int index) {
    FSelectedFrame = std::max(0, index);
    ShowFrameInfo();
  };
  // Frames load on demand: once the visible ones are painted the selected
  // frame's parameters are known.
  ImagoMView->OnAllDisplayed = [this](TImagoMView*) { ShowFrameInfo(); };
  pv->addWidget(ImagoView, 1);
  pv->addWidget(ImagoMView, 1);
  ProgressBar = new QProgressBar(PicturePanel);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setRange(0, 100);
  ProgressBar->setTextVisible(false);
  ProgressBar->setVisible(false);
  pv->addWidget(ProgressBar);
  PicLabel1 = new QLabel(PicturePanel);
  PicLabel2 = new QLabel(PicturePanel);
  PicLabel3 = new QLabel(PicturePanel);
  PicLabel1->setObjectName("PicLabel1");
  PicLabel2->setObjectName("PicLabel2");
  PicLabel3->setObjectName("PicLabel3");
  for (QLabel* l : {PicLabel1, PicLabel2, PicLabel3}) {
    l->setMinimumWidth(157);
    pv->addWidget(l);
  }

  InfoPanel = new QWidget(w);
  InfoPanel->setObjectName("InfoPanel");
  auto* ig = new QGridLayout(InfoPanel);
  ig->setContentsMargins(6, 6, 6, 6);
  InfoLabel1 = new QLabel(InfoPanel);
  InfoLabel2 = new QLabel(InfoPanel);
  InfoLabel1->setObjectName("InfoLabel1");
  InfoLabel2->setObjectName("InfoLabel2");
  PreviewCheck = new QCheckBox("Preview", InfoPanel);
  PreviewCheck->setObjectName("PreviewCheck");
  PreviewCheck->setChecked(true);
  AdvancedButton = new QPushButton(QString::fromStdString(GetMessageText(45, MsgLanguage)) + "...", InfoPanel);
  if (GetMessageText(45, MsgLanguage).empty()) AdvancedButton->setText("Advanced...");
  AdvancedButton->setObjectName("AdvancedButton");
  // Push buttons in a dialog are auto-default in Qt, so Enter could press this one instead of the
  // dialog's own button.
  AdvancedButton->setAutoDefault(false);
  AdvancedButton->setVisible(false);
  ig->addWidget(InfoLabel1, 0, 0);
  ig->addWidget(InfoLabel2, 1, 0);
  ig->addWidget(PreviewCheck, 0, 1);
  ig->addWidget(AdvancedButton, 1, 1);
  ig->setColumnStretch(0, 1);

  if (auto* grid = qobject_cast<QGridLayout*>(w->layout())) {
    // Both counts are read before anything is added. With 4 rows and 3 columns the pane takes
    // column 3 over rows 0 to 3, and the strip takes row 4 across all 4 columns.
    const int rows = grid->rowCount(), cols = grid->columnCount();
    grid->addWidget(PicturePanel, 0, cols, rows, 1);
    grid->addWidget(InfoPanel, rows, 0, 1, cols + 1);
  }
  PicturePanel->setVisible(PreviewEnabled);
  // The widgets are hidden but still made, so the preview code can write to them without asking
  // whether the dialog is extended. PreviewCheck stays checked, so pictures still load.
  if (!ExtendedDialog) {
    InfoPanel->setVisible(false);
    for (QWidget* c : {static_cast<QWidget*>(PicLabel1), static_cast<QWidget*>(PicLabel2),
                       static_cast<QWidget*>(PicLabel3), static_cast<QWidget*>(ZoomCombo)})
      c->setVisible(false);
  }
  // Tab order as the strip reads.
  QWidget::setTabOrder(ZoomCombo, PreviewButton);
  QWidget::setTabOrder(PreviewCheck, AdvancedButton);

  // Connected after the filter, folder and name have been set, so these handlers do not run during
  // setup. Passing this as the context object ends the connections when the dialog object is
  // destroyed.
  QObject::connect(w, &QFileDialog::currentChanged, this, [this](const QString&) { DoSelectionChange(); });
  // The name box follows the selection in the list (and what is typed).
  if (auto* edit = w->findChild<QLineEdit*>("fileNameEdit"))
    QObject::connect(edit, &QLineEdit::textChanged, this, [this](const QString&) { DoSelectionChange(); });
  QObject::connect(w, &QFileDialog::directoryEntered, this, [this](const QString&) { DoFolderChange(); });
  QObject::connect(w, &QFileDialog::filterSelected, this, [this](const QString&) { DoTypeChange(); });
  QObject::connect(ZoomCombo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { ZoomComboChange(); });
  QObject::connect(PreviewCheck, &QCheckBox::clicked, this, [this] { PreviewCheckClick(); });
  QObject::connect(PreviewButton, &QToolButton::clicked, this, [this] { ShowLargePreview(); });
}

// Shows the window without waiting. Whoever calls this directly ends the run with Finish; Execute
// calls it and then enters the modal loop on the same window.
void TOpenImagoDialog::Open() {
  FSelectedFrame = 0;
  FFiles.clear();
  PrepareWindow();
  FWindow->show();
}

// Reads names and filter index first, since both come from the window that is given up below. A
// save dialog keeps its FFileName, because DoCanClose has already put the completed name there and
// the window knows just the typed one.
bool TOpenImagoDialog::FinishRun(bool accepted) {
  if (!FWindow) return false;
  if (accepted) {
    FFiles.clear();
    for (const QString& f : FWindow->selectedFiles()) FFiles.push_back(f.toStdString());
    if (!IsSaveDialog() && !FFiles.empty()) FFileName = FFiles.front();
    FFilterIndex = FilterIndex();
  }
  if (ImagoMView) ImagoMView->StopLoading();
  // Hiding can run DoClose, which still uses the two views, so their pointers are cleared
  // afterwards. The deletion waits for the event loop, which lets a handler of the window's own
  // signals end the run.
  FWindow->hide();
  FWindow->deleteLater();
  FWindow = nullptr;
  ImagoView = nullptr;
  ImagoMView = nullptr;
  return accepted;
}

// Ends a run begun with Open. Accepting goes through the window's done and so through DoCanClose;
// after a refusal it returns false and the window stays open for another try.
bool TOpenImagoDialog::Finish(bool accept) {
  if (!FWindow) return false;
  if (accept) {
    FWindow->AcceptNow();
    if (FWindow->result() != QDialog::Accepted) return false;
  }
  return FinishRun(accept);
}

bool TOpenImagoDialog::Execute() {
  Open();
  const int r = FWindow->exec();
  return FinishRun(r == QDialog::Accepted);
}

void TOpenImagoDialog::DoShow() {
  if (ZoomCombo) ZoomCombo->setCurrentIndex(0);
  TPxCommonDialog::DoShow();
}

// The callback comes first, while the preview is still in place; then loading stops and both views
// are emptied.
void TOpenImagoDialog::DoClose() {
  TPxCommonDialog::DoClose();
  if (ImagoMView) {
    ImagoMView->StopLoading();
    ImagoMView->Clear();
  }
  if (ImagoView) ImagoView->Blank();
}

bool TOpenImagoDialog::DoCanClose() {
  bool can = true;
  if (OnCanClose) OnCanClose(this, can);
  return can;
}

void TOpenImagoDialog::DoFolderChange() {
  if (OnFolderChange) OnFolderChange(this);
}

// Reports just real changes: picking the current type again leaves the index equal to
// FLastTypeIndex and nothing is called.
void TOpenImagoDialog::DoTypeChange() {
  const int i = FilterIndex();
  if (i != FLastTypeIndex) {
    FLastTypeIndex = i;
    if (OnTypeChange) OnTypeChange(this);
  }
}

// Combines the selected frame's parameters with the file size and frame count that PreviewFile
// stored. It is called on selection and again after painting, so a frame that was not ready the
// first time gets its labels later.
void TOpenImagoDialog::ShowFrameInfo() {
  if (!ImagoMView || !ImagoMView->isVisible() || FSelectedFrame >= ImagoMView->ImageCount()) return;
  TImagoMIO* mio = ImagoMView->GetMIO();
  const TPxIOParams* p = mio ? mio->GetParams(FSelectedFrame) : nullptr;
  // A frame not loaded yet has no size: its labels wait for the load.
  if (!p || p->Width <= 0 || p->Height <= 0) return;
  ShowInfo(ImageDialogInfo(*p, uint64_t(FFileSize), FFrameCount, MsgLanguage));
}

// Writes all five labels, so passing a default TPxDialogInfo blanks them. They are created
// together, hence the test of the first one alone.
void TOpenImagoDialog::ShowInfo(const TPxDialogInfo& info) {
  if (!PicLabel1) return;
  PicLabel1->setText(QString::fromStdString(info.PicLabel1));
  PicLabel2->setText(QString::fromStdString(info.PicLabel2));
  PicLabel3->setText(QString::fromStdString(info.PicLabel3));
  InfoLabel1->setText(QString::fromStdString(info.InfoLabel1));
  InfoLabel2->setText(QString::fromStdString(info.InfoLabel2));
}

TPxDialogInfo TOpenImagoDialog::ShownInfo() const {
  TPxDialogInfo info;
  if (!PicLabel1) return info;
  info.PicLabel1 = PicLabel1->text().toStdString();
  info.PicLabel2 = PicLabel2->text().toStdString();
  info.PicLabel3 = PicLabel3->text().toStdString();
  info.InfoLabel1 = InfoLabel1->text().toStdString();
  info.InfoLabel2 = InfoLabel2->text().toStdString();
  return info;
}

// isHidden reflects the grid's own setting, while isVisible is also false whenever the dialog or
// the pane is not on screen.
bool TOpenImagoDialog::GridShown() const { return ImagoMView && !ImagoMView->isHidden(); }

void TOpenImagoDialog::ClearPreview() {
  if (!PicLabel1) return;
  ShowInfo(TPxDialogInfo());
  PreviewButton->setEnabled(false);
  ZoomCombo->setEnabled(false);
  ImagoView->Blank();
  ImagoMView->StopLoading();
  ImagoMView->Clear();
  ProgressBar->setVisible(false);
}

void TOpenImagoDialog::DoSelectionChange() {
  // Selections that come faster than previews are coalesced: the preview
  // runs once, for the name current when the event loop comes round.
  if (FSelectionQueued) return;
  FSelectionQueued = true;
  // The flag is cleared before any work, so a selection change made during the preview or the
  // callback queues a new run. The window may have gone by the time this fires, hence the test of
  // FWindow.
  QTimer::singleShot(0, this, [this] {
    FSelectionQueued = false;
    if (PreviewEnabled && FWindow) PreviewFile(FileName());
    if (OnSelectionChange) OnSelectionChange(this);
  });
}

// Shows the file's labels and picture and returns whether the last file handled was shown. A call
// that arrives during a run just sets FPending. If the selection moves from A to B and C while A
// loads, the loop ends with A, asks FileName(), gets C and goes round once more, so B is skipped.
bool TOpenImagoDialog::PreviewFile(const std::string& requested) {
  if (!ImagoView) return false;
  if (FBusy) {
    // The running preview looks at the current name again when it ends.
    FPending = true;
    return false;
  }
  FBusy = true;
  // Goes null once the window is really deleted. The checks after the slow steps and in the
  // handler use it to stop before touching widgets that were destroyed with the window.
  QPointer<QFileDialog> window = FWindow.data();
  std::string name = requested;
  bool shown = false;
  for (;;) {
    FPending = false;
    ++FPreviewRuns;
    // Remembered because ShowLargePreview reads the selected grid frame again from this name.
    FPreviewedName = name;
    shown = false;
    try {
      std::error_code ec;
      const fs::file_status st = fs::status(name, ec);
      // Folders and an empty name are usual while browsing. They share the exception path with
      // real failures, which clears the pane and lets the loop check for a newer name.
      if (name.empty() || ec || !fs::is_regular_file(st)) throw std::runtime_error("not a regular file");
      FFileSize = static_cast<int64_t>(fs::file_size(name, ec));
      if (ec) throw std::runtime_error("no size");
      FFrameCount = 1;
      TImagoIO* io = ImagoView->GetImageIO();
      // With the box off the file's parameters are read but no picture is loaded. Frames are not
      // counted, so 1 is passed for the count. Unreadable parameters blank the labels, yet the
      // call still counts as shown.
      if (!PreviewCheck->isChecked()) {
        double w = 0, h = 0;
        int pages = 0;
        if (IsPdfFileName(name)) {
          if (!GPdfServices || !GPdfServices->PageInfo(name, w, h, pages)) throw std::runtime_error("pdf");
          ShowInfo(PdfDialogInfo(w, h, pages, uint64_t(FFileSize), MsgLanguage));
        } else if (io->ParamsFromFile(name)) {
          ShowInfo(ImageDialogInfo(io->Params(), uint64_t(FFileSize), 1, MsgLanguage));
        } else {
          ShowInfo(TPxDialogInfo());
        }
        shown = true;
      } else {
        WaitCursor wait;
        ImagoView->Blank();
        ImagoMView->StopLoading();
        ImagoMView->Clear();
        if (IsPdfFileName(name)) {
          ZoomCombo->setEnabled(true);
          ImagoMView->setVisible(false);
          ImagoView->setVisible(true);
          ProgressBar->setValue(10);
          ProgressBar->setVisible(true);
          double w = 0, h = 0;
          int pages = 0;
          if (!GPdfServices || !GPdfServices->PageInfo(name, w, h, pages)) throw std::runtime_error("pdf");
          ShowInfo(PdfDialogInfo(w, h, pages, uint64_t(FFileSize), MsgLanguage));
          ProgressBar->setValue(30);
          const std::string png = GPdfServices->RenderFirstPage(name, PdfPreviewDpi(w, h));
          // Rendering can take long, so the window is checked again before the progress bar is
          // touched.
          if (!window) return false;
          ProgressBar->setValue(50);
          bool loaded = false;
          if (!png.empty()) {
            io->LoadFromFileFormat(png, ioPNG);
            loaded = !io->Aborting();
          }
          // When the page cannot be drawn the three PicLabels are emptied, but the InfoLabels keep
          // the PDF facts already read from PageInfo.
          if (!loaded) {
            PicLabel1->clear();
            PicLabel2->clear();
            PicLabel3->clear();
            ImagoView->Blank();
          }
          ProgressBar->setValue(100);
          shown = loaded;
        } else {
          const int type = FindFileFormat(name, false);
          if (type == ioUnknown || type == ioAVI) throw std::runtime_error("unknown type");
          const TPxFileFormatInfo* info = FileFormatByType(type);
          if (!info || !info->Reader) throw std::runtime_error("no reader");
          if (info->Counter) {
            TFileStream fsIn(name, fmOpenRead);
            // A format without a counter keeps the count of 1 set above, and a counter that
            // returns zero or less is raised to 1.
            FFrameCount = std::max(1, info->Counter(fsIn));
          }
          TPxIOParams params;
          {
            // A separate reader gets the size, so the view's own parameters stay as they are until
            // the way of showing the file is decided. The values are copied out because the probe
            // ends with this block.
            TImagoIO probe;
            if (!probe.ParamsFromFileFormat(name, type)) throw std::runtime_error("params");
            params.Assign(probe.Params());
          }
          const bool multi = FFrameCount > 1 && (type == ioGIF || type == ioTIFF || type == ioDCX);
          // A picture too large to decode for a preview shows its labels only.
          int64_t decoded = int64_t(params.Width) * params.Height * 4;
          // The estimate takes 4 bytes a pixel in 64-bit arithmetic, and a JPEG counts for a 64th
          // of it, an eighth on each side: 8000 x 6000 gives 192,000,000 bytes, or 3,000,000 for a
          // JPEG.
          if (type == ioJPEG) decoded /= 64;
          // The size limit does not apply to the grid, which loads its frames on demand. With
          // ShowAllFrames off, a file of several frames goes to the single view, which loads frame
          // 0.
          if (multi && ShowAllFrames) {
            ZoomCombo->setEnabled(false);
            ImagoView->setVisible(false);
            ImagoMView->setVisible(true);
            ImagoMView->LoadFromFileOnDemand(name);
            FFrameCount = std::max(FFrameCount, ImagoMView->ImageCount());
            if (ImagoMView->ImageCount() > 0) ImagoMView->SetSelectedIndex(0);
            PreviewButton->setEnabled(true);
            ShowInfo(ImageDialogInfo(params, uint64_t(FFileSize), FFrameCount, MsgLanguage));
            shown = true;
          } else {
            ZoomCombo->setEnabled(true);
            ImagoMView->setVisible(false);
            ImagoView->setVisible(true);
            if (decoded <= PreviewMaxDecodedBytes) {
              // These are the parameters of the view's own reader, so they must be set before
              // LoadFromFileAuto runs. The width and height passed in are those of the pane.
              TPxIOParams& p = io->Params();
              p.Width = ImagoView->width();
              p.Height = ImagoView->height();
              p.JpegScale = 0;
              p.RawHalfSize = true;
              p.SetLoadThumbnail(true);
              p.SetRawLoadThumbnail(true);
              p.SetImageIndex(0);
              io->AutoAdjustDPI = AutoAdjustDPI;
              io->FilteredAdjustDPI = FilteredAdjustDPI;
              io->LoadFromFileAuto(name);
              if (io->Aborting()) throw std::runtime_error("load");
              ShowInfo(ImageDialogInfo(io->Params(), uint64_t(FFileSize), FFrameCount, MsgLanguage));
              shown = true;
            } else {
              // Too large to load: the labels come from the probe, and shown stays false, which
              // leaves the preview button disabled below.
              ShowInfo(ImageDialogInfo(params, uint64_t(FFileSize), FFrameCount, MsgLanguage));
            }
          }
        }
        PreviewButton->setEnabled(shown);
        ZoomCombo->setEnabled(!GridShown());
        ProgressBar->setVisible(false);
        // Applies the zoom chosen in the combo box to the picture just loaded.
        ZoomComboChange();
      }
    } catch (const std::exception&) {
      if (!window) return false;
      ClearPreview();
      shown = false;
    }
    if (!window) return false;
    // Asks for the selection as it is now, so names passed over during the run are not previewed.
    // A pending request for the same name ends the loop too.
    const std::string current = FileName();
    if (!FPending || current == name) break;
    name = current;
  }
  FBusy = false;
  return shown;
}

// The percentage is kept as item data, apart from the shown text. With no current item the data
// converts to 0, which is the fit case.
void TOpenImagoDialog::ZoomComboChange() {
  if (!ImagoView || !ZoomCombo) return;
  const int v = ZoomCombo->currentData().toInt();
  if (v == 0) {
    ImagoView->SetAutoFit(true);
    ImagoView->Fit();
  } else {
    ImagoView->SetAutoFit(false);
    ImagoView->SetZoom(v);
  }
  ImagoView->Update();
}

// Checking the box previews the current file at once. Unchecking empties the pane and returns to
// the single view at 100 percent; the labels stay blank until the next preview run.
void TOpenImagoDialog::PreviewCheckClick() {
  if (!PreviewCheck) return;
  if (PreviewCheck->isChecked()) {
    if (FWindow) PreviewFile(FileName());
    if (OnSelectionChange) OnSelectionChange(this);
    return;
  }
  ShowInfo(TPxDialogInfo());
  ImagoView->Blank();
  ImagoView->SetAutoFit(false);
  ImagoView->SetZoom(100);
  ImagoMView->StopLoading();
  ImagoMView->Clear();
  ImagoMView->setVisible(false);
  ImagoView->setVisible(true);
  PreviewButton->setEnabled(false);
  ZoomCombo->setEnabled(false);
}

// Shows the picture in a modal window of its own. From the grid, the selected frame is loaded
// again from the file straight into the new view's bitmap; otherwise the pane's bitmap is copied,
// at whatever size it was loaded.
void TOpenImagoDialog::ShowLargePreview() {
  if (!ImagoView) return;
  QDialog form(FWindow.data());
  form.setObjectName("PreviewForm");
  form.setWindowTitle(QString::fromStdString(FileName()));
  auto* layout = new QVBoxLayout(&form);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* view = new TImagoView(&form);
  view->SetMouseInteract(miZoom | miScroll);
  view->SetEnableAlphaChannel(true);
  view->SetCenter(true);
  layout->addWidget(view);
  TPxBitmap* src = ImagoView->GetImageBitmap();
  if (GridShown()) {
    TImagoIO frame;
    frame.SetAttachedBitmap(view->GetImageBitmap());
    frame.Params().SetImageIndex(FSelectedFrame);
    frame.LoadFromFileAuto(FPreviewedName);
  } else if (src) {
    view->GetImageBitmap()->Assign(src);
  }
  view->Update();
  const QSize screen = QApplication::primaryScreen() ? QApplication::primaryScreen()->availableSize() : QSize(800, 600);
  TPxBitmap* b = view->GetImageBitmap();
  // The window takes the picture's size, but at least 100 a side and at most the free screen: a 40
  // x 3000 picture on a 1920 x 1080 area gets 100 x 1080.
  form.resize(std::clamp(b->Width(), 100, screen.width()), std::clamp(b->Height(), 100, screen.height()));
  form.exec();
}

// ---------------------------------------------------------------- save dialog

TSaveImagoDialog::TSaveImagoDialog(QObject* parent) : TOpenImagoDialog(parent) {
  PreviewEnabled = false;
  std::string f = "JPEG Bitmap (JPG)|*.jpg";
  if (const TPxFileFormatInfo* gif = FileFormatByType(ioGIF); gif && gif->Writer) f += "|CompuServe Bitmap (GIF)|*.gif";
  f += "|TIFF Bitmap (TIF)|*.tif|PaintBrush (PCX)|*.pcx|Portable Network Graphics (PNG)|*.png"
       "|Windows Bitmap (BMP)|*.bmp|OS/2 Bitmap (BMP)|*.bmp|Targa Bitmap (TGA)|*.tga|Portable PixMap (PXM)|*.pxm"
       "|Portable PixMap (PPM)|*.ppm|Portable GreyMap (PGM)|*.pgm|Portable Bitmap (PBM)|*.pbm"
       "|JPEG2000 (JP2)|*.jp2|JPEG2000 Code Stream (J2K)|*.j2k|Multipage PCX (DCX)|*.dcx";
  // A default list, used as long as AutoSetFilter does not make PrepareWindow replace it with the
  // registered formats.
  Filter = f;
  FBackup = std::make_unique<TPxIOParams>();
  // A replaceable question, with No as its default button. DoCanClose asks it about the completed
  // name, and an empty function means no question.
  ConfirmOverwrite = [this](const std::string& name) {
    return QMessageBox::question(FWindow.data(), "Confirm",
                                 QString::fromStdString(NamePart(name)) + " already exists.\nDo you want to replace it?",
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  };
}

TSaveImagoDialog::~TSaveImagoDialog() = default;

// The dialog serves one attachment at a time, so this clears the grid and multi-image ones. Their
// setters call it with null first for the same reason, and language follows the object attached.
void TSaveImagoDialog::SetAttachedImagoIO(TImagoIO* io) {
  FAttached = io;
  FAttachedMIO = nullptr;
  FAttachedGrid = nullptr;
  FAttachedGridAlive = nullptr;
  FMIOViaGrid = FMIOHadGrid = false;
  if (io) MsgLanguage = io->MsgLanguage;
}

// An attached grid is asked for its object at each call. An object attached directly that belonged
// to a grid counts as gone when that grid is; one without a grid is returned as stored, so the
// caller must keep it alive.
TImagoMIO* TSaveImagoDialog::AttachedImagoMIO() const {
  if (FMIOViaGrid) return FAttachedGridAlive ? FAttachedGrid->GetMIO() : nullptr;
  if (FMIOHadGrid && !FAttachedGridAlive) return nullptr;
  return FAttachedMIO;
}

void TSaveImagoDialog::SetAttachedImagoMIO(TImagoMIO* mio) {
  SetAttachedImagoIO(nullptr);
  if (!mio) return;
  FAttachedMIO = mio;
  FAttachedGrid = mio->AttachedMView();
  FAttachedGridAlive = FAttachedGrid;
  FMIOHadGrid = FAttachedGrid != nullptr;
  MsgLanguage = mio->MsgLanguage;
}

void TSaveImagoDialog::SetAttachedImagoMView(TImagoMView* grid) {
  SetAttachedImagoIO(nullptr);
  if (!grid) return;
  FAttachedGrid = grid;
  FAttachedGridAlive = grid;
  FMIOViaGrid = true;
  MsgLanguage = grid->GetMIO()->MsgLanguage;
}

// Records are matched by position, and the smaller count is used because records may have come or
// gone meanwhile: with 5 saved and 3 left, the first 3 are restored.
void TSaveImagoDialog::RestoreBackup() {
  if (FAttached) FAttached->Params().Assign(*FBackup);
  if (TImagoMIO* mio = AttachedImagoMIO()) {
    const int n = std::min(mio->ParamsCount(), static_cast<int>(FRecordBackups.size()));
    for (int i = 0; i < n; ++i)
      if (TPxIOParams* p = mio->GetParams(i)) p->Assign(*FRecordBackups[static_cast<size_t>(i)]);
  }
}

void TSaveImagoDialog::SetAttachedImagoView(TImagoView* view) { SetAttachedImagoIO(view ? view->GetImageIO() : nullptr); }

std::string TSaveImagoDialog::BuildFilter() const { return TOpenImagoDialog::BuildFilter(); }

// Gives the first mask's extension with its dot: in "*.tif;*.tiff" the dot is at 1 and the
// semicolon at 5, so ".tif". A mask of "*.*" or none gives an empty string, which tells callers to
// leave the name alone.
std::string TSaveImagoDialog::FilterFirstExtension() const {
  const std::string mask = CurrentFilterMask();
  const size_t dot = mask.find('.');
  if (dot == std::string::npos) return "";
  const size_t end = mask.find(';', dot);
  std::string ext = mask.substr(dot, end == std::string::npos ? std::string::npos : end - dot);
  if (ext == ".*") return "";
  return ext;
}

// An extension that has a writer is kept even if another type is chosen; anything else gets the
// filter's extension added. Under "*.png", "scan" becomes "scan.png" and "v1.2" becomes
// "v1.2.png", provided no format claims ".2".
std::string TSaveImagoDialog::FinalName(const std::string& typed) const {
  if (typed.empty()) return typed;
  const std::string ext = NamePartExtension(typed);
  const std::string entry = FilterFirstExtension();
  if (entry.empty()) return typed;
  const TPxFileFormatInfo* f = ext.empty() ? nullptr : FileFormatByExtension(ext);
  if (f && f->Writer) return typed;
  return typed + entry;
}

// Tries the typed name, then DefaultExt, then the filter, and stops at the first extension whose
// format has dialog pages or a file type. If none does, pages stays 0 and the type ioUnknown.
void TSaveImagoDialog::ChosenFormat(uint16_t& pages, int& fileType) const {
  pages = 0;
  fileType = ioUnknown;
  auto take = [&](const std::string& ext) {
    if (ext.empty()) return false;
    const TPxFileFormatInfo* f = FileFormatByExtension(ext);
    if (!f) return false;
    pages = f->DialogPages;
    fileType = f->FileType;
    return pages != 0 || fileType != ioUnknown;
  };
  if (take(NamePartExtension(FileName()))) return;
  if (take(DefaultExt)) return;
  take(FilterFirstExtension());
}

// Lower case, with the dot. Unlike ChosenFormat it does not look at DefaultExt, and it lets ".pdf"
// through even without a registered writer.
std::string TSaveImagoDialog::ChosenExtension() const {
  const std::string ext = Lower(NamePartExtension(FileName()));
  const TPxFileFormatInfo* f = ext.empty() ? nullptr : FileFormatByExtension(ext);
  if ((f && f->Writer) || ext == ".pdf") return ext;
  return Lower(FilterFirstExtension());
}

// Called by a timer while the window is up, so it follows typing as well as selection. It also
// writes the file type into the attached parameters, one of the changes RestoreBackup takes back.
void TSaveImagoDialog::UpdateAdvancedButton() {
  uint16_t pages = 0;
  int type = 0;
  ChosenFormat(pages, type);
  if (FAttached && type != ioUnknown) FAttached->Params().FileType = type;
  if (AdvancedButton) AdvancedButton->setEnabled(pages != 0 || type == ioPDF);
  if (NoteLabel && TypeNote) {
    const QString note = QString::fromStdString(TypeNote(ChosenExtension()));
    // The text is compared first so that the timer does not set an unchanged label ten times a
    // second.
    if (NoteLabel->text() != note) NoteLabel->setText(note);
    NoteLabel->setVisible(!note.isEmpty());
  }
}

// Makes the typed name fit the new type. A writable extension is replaced, so "photo.jpg" becomes
// "photo.png"; one that no writer knows is taken as part of the name, so "v1.2" becomes
// "v1.2.png".
void TSaveImagoDialog::FilterChanged() {
  if (!FWindow) return;
  auto* edit = FWindow->findChild<QLineEdit*>("fileNameEdit");
  std::string text = edit ? edit->text().toStdString() : NamePart(FileName());
  const std::string entry = FilterFirstExtension();
  if (text.empty() || entry.empty()) return;
  const std::string ext = NamePartExtension(text);
  const TPxFileFormatInfo* f = ext.empty() ? nullptr : FileFormatByExtension(ext);
  if (f && f->Writer)
    text = ReplaceNamePartExtension(text, entry);
  else
    text += entry;
  if (edit)
    edit->setText(QString::fromStdString(text));
  else
    FWindow->selectFile(QString::fromStdString(text));
}

// Does not call the inherited version, which would notify at once: here the name and the Advanced
// button are brought up to date before OnTypeChange runs.
void TSaveImagoDialog::DoTypeChange() {
  const int i = FilterIndex();
  if (i == FLastTypeIndex) return;
  FLastTypeIndex = i;
  FilterChanged();
  UpdateAdvancedButton();
  if (OnTypeChange) OnTypeChange(this);
}

// PDF has its own callback in place of the parameter pages. A multi-image object is served first;
// for a single one the file type is set before the pages open.
void TSaveImagoDialog::AdvancedClick() {
  uint16_t pages = 0;
  int type = 0;
  ChosenFormat(pages, type);
  if (type == ioPDF) {
    if (OnAdvancedPdf) OnAdvancedPdf(this);
    return;
  }
  if (!pages) return;
  if (TImagoMIO* mio = AttachedImagoMIO()) {
    mio->DoPreviews(-1, pages);
    return;
  }
  if (!FAttached) return;
  FAttached->Params().FileType = type;
  FAttached->DoPreviews(pages);
}

// Completes the name before asking about overwriting, so "scan" under PNG asks about "scan.png".
// An empty name or a No keeps the window open. The completed name goes into FFileName, where
// Execute picks it up.
bool TSaveImagoDialog::DoCanClose() {
  if (!FWindow) return true;
  const QStringList files = FWindow->selectedFiles();
  const std::string final = FinalName(files.isEmpty() ? std::string() : files.first().toStdString());
  if (final.empty()) return false;
  std::error_code ec;
  if (fs::exists(final, ec) && (Options & ofOverwritePrompt) && ConfirmOverwrite && !ConfirmOverwrite(final))
    return false;
  FFileName = final;
  return TOpenImagoDialog::DoCanClose();
}

void TSaveImagoDialog::PrepareWindow() {
  // Set before the inherited call, which uses PreviewEnabled to show or hide the pane.
  PreviewEnabled = (ExOptions & sdShowPreview) != 0;
  TOpenImagoDialog::PrepareWindow();
  AdvancedButton->setVisible((ExOptions & sdShowAdvanced) != 0);
  PreviewCheck->setVisible((ExOptions & sdShowPreview) != 0);
  NoteLabel = nullptr;
  if (TypeNote) {
    NoteLabel = new QLabel(InfoPanel);
    NoteLabel->setObjectName("NoteLabel");
    NoteLabel->setWordWrap(true);
    NoteLabel->setTextFormat(Qt::PlainText);
    if (auto* grid = qobject_cast<QGridLayout*>(InfoPanel->layout())) grid->addWidget(NoteLabel, 2, 0, 1, 2);
  }
  QObject::connect(AdvancedButton, &QPushButton::clicked, this, [this] { AdvancedClick(); });
  // A child of the window, so it is deleted with it; Finish and Execute just clear the pointer.
  FTimer = new QTimer(FWindow.data());
  FTimer->setInterval(100);
  QObject::connect(FTimer, &QTimer::timeout, this, [this] { UpdateAdvancedButton(); });
  FTimer->start();
}

void TSaveImagoDialog::Open() {
  FTimer = nullptr;
  // Copies are taken before the window opens, because UpdateAdvancedButton already changes the
  // file type in the attached parameters.
  if (FAttached) FBackup->Assign(FAttached->Params());
  FRecordBackups.clear();
  if (TImagoMIO* mio = AttachedImagoMIO())
    for (int i = 0; i < mio->ParamsCount(); ++i) {
      // A record without parameters still gets an empty backup, which keeps the positions in step
      // with the records.
      FRecordBackups.push_back(std::make_unique<TPxIOParams>());
      if (const TPxIOParams* p = mio->GetParams(i)) FRecordBackups.back()->Assign(*p);
    }
  TOpenImagoDialog::Open();
  UpdateAdvancedButton();
}

bool TSaveImagoDialog::Finish(bool accept) {
  const bool ok = TOpenImagoDialog::Finish(accept);
  FTimer = nullptr;
  if (!ok) RestoreBackup();
  return ok;
}

// Refuses to run without an attachment, or when a multi-image object has no grid or an empty one.
// Cancelling puts the parameters back.
bool TSaveImagoDialog::Execute() {
  TImagoMIO* mio = AttachedImagoMIO();
  if (!FAttached && !mio) return false;
  if (!FAttached && (!mio->AttachedMView() || mio->AttachedMView()->ImageCount() == 0)) return false;
  Open();
  const int r = FWindow->exec();
  // Taken after the loop, when DoCanClose has stored the completed name, and put back once
  // FinishRun is through. With the window gone, FileName() then returns it.
  const std::string chosen = FFileName;
  const bool ok = FinishRun(r == QDialog::Accepted);
  FTimer = nullptr;
  if (!ok) {
    RestoreBackup();
    return false;
  }
  FFileName = chosen;
  return true;
}

// ---------------------------------------------------------------- hooks

namespace {
// Runs a modal save dialog on behalf of a reader and writer object. An empty string means
// cancelled or not run; otherwise the name already carries its completed extension.
std::string RunSaveDialogHook(TImagoIO& io, const std::string& initialDir, const std::string& fileName,
                              int filterIndex, const std::string& extraFilterText) {
  TSaveImagoDialog dialog;
  dialog.SetInitialDir(initialDir);
  dialog.SetFileName(fileName);
  dialog.SetFilterIndex(filterIndex);
  dialog.Options |= ofOverwritePrompt | ofHideReadOnly | ofEnableSizing;
  dialog.IncludeMediaTypes = false;
  dialog.ExtraFilterText = extraFilterText;
  dialog.SetAttachedImagoIO(&io);
  dialog.AutoAdjustDPI = io.AutoAdjustDPI;
  dialog.FilteredAdjustDPI = io.FilteredAdjustDPI;
  dialog.MsgLanguage = io.MsgLanguage;
  return dialog.Execute() ? dialog.FileName() : std::string();
}
}  // namespace

// Hands the dialogs over as function pointers, so it has to run before image IO code asks for a
// dialog.
void InstallImageDialogHooks() {
  TPxIODialogHooks hooks;
  hooks.DoPreviews = &RunPreviewsDialog;
  hooks.RunSaveDialog = &RunSaveDialogHook;
  SetImagoIODialogHooks(hooks);
}
