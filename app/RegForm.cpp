/*
 * Keeps the program's settings as plain fields and moves them between memory and a registry key.
 * Construction fills the fields and places the main window; the chained close query writes them
 * back once closing is agreed. Loading runs an ordered list of named steps and stops at the first
 * registry error, then falls back to defaults, and a range check follows in either case. Saving
 * writes the values one by one under the names that loading reads, so the two lists must be kept
 * in step. Toolbar positions live under a fixed key of their own and do not follow a changed
 * settings key.
 */
#include "app/RegForm.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <utility>
#include <vector>

#include "app/QuilletUtils.h"
#include "platform/gui/Registry.h"

namespace {

// A screen 1024 pixels wide gives 150, one of 1023 gives 100, and so does having no screen at all.
int DefaultThumbWidth() {
  QScreen* s = QGuiApplication::primaryScreen();
  return (s && s->geometry().width() > 1023) ? 150 : 100;
}

// 1 means minimized, 2 maximized, and other values normal. Both flags are cleared first, so an
// earlier state does not stay mixed with the new one.
void ApplyWindowState(QMainWindow* w, uint8_t state) {
  if (!w) return;
  Qt::WindowStates s = w->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
  if (state == 1) s |= Qt::WindowMinimized;
  if (state == 2) s |= Qt::WindowMaximized;
  w->setWindowState(s);
}

// Any overlap with a work area is enough, so a window partly off the screen keeps its place. One
// saved on a monitor that is no longer connected fails the test, as does an empty size.
bool OnSomeScreen(const QRect& r) {
  if (r.width() <= 0 || r.height() <= 0) return false;
  for (QScreen* s : QGuiApplication::screens())
    if (s->availableGeometry().intersects(r)) return true;
  return false;
}

// Moves a value to the nearest bound: with 25 and 10000, a 3 becomes 25. InList differs in that it
// replaces the value by a default.
template <typename T>
void Clamp(T& v, T lo, T hi) {
  if (v < lo) v = lo;
  if (v > hi) v = hi;
}

// For values that stand for a choice, where the nearest bound would pick an unrelated entry: a
// page size of 9 with the range 0 to 2 becomes the default 1, not 2.
void InList(int32_t& v, int32_t lo, int32_t hi, int32_t def) {
  if (v < lo || v > hi) v = def;
}

// Fills up on the right, so the flags present keep their positions: "01" becomes "0100". Longer
// texts are not cut.
void PadStyle(std::string& s) {
  while (s.size() < 4) s.push_back('0');
}

}  // namespace

// Puts itself in front of the window's close query and keeps the former handler to call it later.
// The new handler holds `this`, so the object must stay at its address and alive for as long as
// the window can ask.
TRegForm::TRegForm(QMainWindow* owner, std::function<void(bool& canClose)>* closeQuery) : FOwner(owner) {
  if (closeQuery) {
    FPrevious = *closeQuery;
    *closeQuery = [this](bool& canClose) { CloseQueryHook(canClose); };
  }
  FRegEnabled = true;
  FRegKey = "\\Software\\Corvane\\Quillet";
  // Must come after the key and the enabled flag are set, since loading uses both. It can already
  // move the owner window.
  Loaded();
}

// Only changes the name; the fields keep their values until Loaded is called again, and the next
// save goes to the new key. An empty key is ignored, and one trailing backslash is dropped.
void TRegForm::SetRegKey(const std::string& key) {
  if (key.empty() || key == FRegKey) return;
  std::string k = key;
  if (!k.empty() && k.back() == '\\') k.pop_back();
  FRegKey = k;
}

// Leaves the window's state and place, the last directory, Vect, Thumbnails, Composer and
// GhostScriptDLL alone, so after a failed load these keep what was read or set before.
void TRegForm::ApplyDefaults() {
  SoftShadow = true;
  ShowText = true;
  InternalBorder = false;
  // The width depends on the primary screen, so the default can differ from one start to the next.
  SourceThumbsWidth = TargetThumbsWidth = DefaultThumbWidth();
  EmailFileName = "Quillet.pdf";
  AnnotateMemoFontName = "Times New Roman";
  AnnotateMemoFontColor = 0;
  AnnotateMemoFontSize = 36;
  AnnotateMemoFontStyle = "0000";
  AnnotateTextFontName = "Times New Roman";
  AnnotateTextFontColor = 0;
  AnnotateTextFontSize = 72;
  AnnotateTextFontStyle = "0000";
  AnnotateTextFontAngle = 45;
  AnnotateWhiteOutColor = 0xFFFFFF;
  AnnotateHighLightColor = 0x00FFFF;
  ScanWIA = false;
  ScanName.clear();
  ScanAutoFeed = true;
  ScanDuplex = false;
  VisibleDialog = false;
  ProgressIndicators = false;
  AcquireFrameRight = 8.5;
  AcquireFrameBottom = 11.0;
  PixelType = 0;
  ScanDPI = 300;
  BufferedTransfer = true;
  PrintTop = PrintLeft = PrintRight = PrintBottom = 0.2;
  PrintGamma = 1.0;
  PrintAnnotations = true;
  PrintPageSize = 1;
  PrintPageSizeWidth = 8.5;
  PrintPageSizeHeight = 11.0;
  PrintOrientation = 2;
  PrinterName.clear();
  PDF_BurnAnnotations = true;
  PDF_gray_color = 2;
  PDF_color_color = 5;
  TIFF_Annotations = 1;
  TIFF_gray_color = 2;
  TIFF_color_color = 5;
  TIFF_bw_comp = 0;
  TIFF_gray_comp = 1;
  TIFF_color_comp = 1;
  TIFF_jpeg_quality = 18;
  SaveDialogFilterIndex = 1;
}

// Runs after each load, whether the values were read or are defaults. The fallbacks here match
// ApplyDefaults; a default changed in one place must be changed in the other too, or an invalid
// value and a failed load would give different results.
void TRegForm::CheckValues() {
  Clamp<int32_t>(SourceThumbsWidth, 25, 10000);
  Clamp<int32_t>(TargetThumbsWidth, 25, 10000);
  // The two font colours are limited to 0 to 14, while the white-out and highlight colours are
  // taken as they come.
  InList(AnnotateMemoFontColor, 0, 14, 0);
  InList(AnnotateTextFontColor, 0, 14, 0);
  PadStyle(AnnotateMemoFontStyle);
  PadStyle(AnnotateTextFontStyle);
  InList(PrintPageSize, 0, 2, 1);
  InList(PrintOrientation, 0, 2, 2);
  InList(PDF_gray_color, 0, 2, 2);
  InList(PDF_color_color, 0, 5, 5);
  InList(TIFF_Annotations, 0, 2, 1);
  InList(TIFF_gray_color, 0, 2, 2);
  InList(TIFF_color_color, 0, 5, 5);
  InList(TIFF_bw_comp, 0, 3, 0);
  InList(TIFF_gray_comp, 0, 3, 1);
  InList(TIFF_color_comp, 0, 3, 1);
  // The range ends at 23, so a stored 75 becomes 18.
  InList(TIFF_jpeg_quality, 0, 23, 18);
  InList(SaveDialogFilterIndex, 1, 2, 1);
}

// Can be called again to read everything anew. FFailed ends up empty after a full load, or with
// the name of the step that failed.
void TRegForm::Loaded() {
  if (!FRegEnabled) return;
  FFailed.clear();
  TRegistry reg;
  const bool open = reg.OpenKeyReadOnly(FRegKey);
  using Step = std::pair<const char*, std::function<void()>>;
  // These helpers pair a value's name with a read into its field. The steps hold references to
  // `reg` and to the fields, so they must run before this function returns.
  auto S = [&](const char* name, std::string& f) { return Step{name, [&reg, name, &f] { f = reg.ReadString(name); }}; };
  auto I = [&](const char* name, int32_t& f) { return Step{name, [&reg, name, &f] { f = reg.ReadInteger(name); }}; };
  auto B = [&](const char* name, bool& f) { return Step{name, [&reg, name, &f] { f = reg.ReadBool(name); }}; };
  auto D = [&](const char* name, double& f) { return Step{name, [&reg, name, &f] { f = reg.ReadFloat(name); }}; };

  // Order matters: the steps run from top to bottom and the first error ends the list. A number
  // absent from an existing key is such an error, so a newly added number makes the load of an
  // older key fail and resets the settings to defaults.
  std::vector<Step> steps;
  steps.push_back(S("GhostScriptDLL", GhostScriptDLL));
  steps.push_back({"WindowState", [&] {
                     WindowState = 0;
                     // A missing window state is no error and means normal; a value that does not
                     // deliver its one byte ends the load.
                     if (reg.ValueExists("WindowState")) {
                       uint8_t b = 0;
                       if (reg.ReadBinaryData("WindowState", &b, 1) != 1) throw ERegistryException("WindowState");
                       WindowState = b;
                     }
                     ApplyWindowState(FOwner, WindowState);
                   }});
  steps.push_back({"Left", [&] {
                     // Needs the window state from the step before. A maximized window has its
                     // size from the screen, so the stored place is neither read nor required.
                     if (WindowState == 2) return;
                     // The four numbers form one step, so a missing Height is also reported as
                     // "Left", and the window is not moved before all four were read.
                     Left = reg.ReadInteger("Left");
                     Top = reg.ReadInteger("Top");
                     Width = reg.ReadInteger("Width");
                     Height = reg.ReadInteger("Height");
                     if (FOwner) {
                       const QRect r(Left, Top, Width, Height);
                       if (OnSomeScreen(r))
                         FOwner->setGeometry(r);
                       else
                         FitFormToWorkArea(FOwner);
                     }
                   }});
  // Handles its own errors, so damaged toolbar data does not end the load of the other settings.
  steps.push_back({"Toolbars", [&] { LoadToolbarPositions(FOwner); }});
  steps.push_back(S("LastDirectory", LastDirectory));
  steps.push_back(I("Vect", Vect));
  steps.push_back(I("Thumbnails", Thumbnails));
  steps.push_back(I("Composer", Composer));
  steps.push_back(B("SoftShadow", SoftShadow));
  steps.push_back(B("ShowText", ShowText));
  steps.push_back(B("InternalBorder", InternalBorder));
  steps.push_back(I("SourceThumbsWidth", SourceThumbsWidth));
  steps.push_back(I("TargetThumbsWidth", TargetThumbsWidth));
  steps.push_back(S("EmailFileName", EmailFileName));
  steps.push_back(S("AnnotateMemoFontName", AnnotateMemoFontName));
  steps.push_back(I("AnnotateMemoFontColor", AnnotateMemoFontColor));
  steps.push_back(I("AnnotateMemoFontSize", AnnotateMemoFontSize));
  steps.push_back(S("AnnotateMemoFontStyle", AnnotateMemoFontStyle));
  steps.push_back(S("AnnotateTextFontName", AnnotateTextFontName));
  steps.push_back(I("AnnotateTextFontColor", AnnotateTextFontColor));
  steps.push_back(I("AnnotateTextFontSize", AnnotateTextFontSize));
  steps.push_back(S("AnnotateTextFontStyle", AnnotateTextFontStyle));
  steps.push_back(I("AnnotateTextFontAngle", AnnotateTextFontAngle));
  steps.push_back(I("AnnotateWhiteOutColor", AnnotateWhiteOutColor));
  steps.push_back(I("AnnotateHighLightColor", AnnotateHighLightColor));
  steps.push_back(B("ScanWIA", ScanWIA));
  steps.push_back(S("ScanName", ScanName));
  steps.push_back(B("ScanAutoFeed", ScanAutoFeed));
  steps.push_back(B("ScanDuplex", ScanDuplex));
  steps.push_back(B("VisibleDialog", VisibleDialog));
  steps.push_back(B("ProgressIndicators", ProgressIndicators));
  steps.push_back(D("AcquireFrameRight", AcquireFrameRight));
  steps.push_back(D("AcquireFrameBottom", AcquireFrameBottom));
  steps.push_back(I("PixelType", PixelType));
  steps.push_back(I("ScanDPI", ScanDPI));
  steps.push_back(B("BufferedTransfer", BufferedTransfer));
  steps.push_back(D("PrintTop", PrintTop));
  steps.push_back(D("PrintLeft", PrintLeft));
  steps.push_back(D("PrintRight", PrintRight));
  steps.push_back(D("PrintBottom", PrintBottom));
  steps.push_back(D("PrintGamma", PrintGamma));
  steps.push_back(B("PrintAnnotations", PrintAnnotations));
  steps.push_back(I("PrintPageSize", PrintPageSize));
  steps.push_back(D("PrintPageSizeWidth", PrintPageSizeWidth));
  steps.push_back(D("PrintPageSizeHeight", PrintPageSizeHeight));
  steps.push_back(I("PrintOrientation", PrintOrientation));
  steps.push_back(S("PrinterName", PrinterName));
  steps.push_back(B("PDF_BurnAnnotations", PDF_BurnAnnotations));
  steps.push_back(I("PDF_gray_color", PDF_gray_color));
  steps.push_back(I("PDF_color_color", PDF_color_color));
  steps.push_back(I("TIFF_Annotations", TIFF_Annotations));
  steps.push_back(I("TIFF_gray_color", TIFF_gray_color));
  steps.push_back(I("TIFF_color_color", TIFF_color_color));
  steps.push_back(I("TIFF_bw_comp", TIFF_bw_comp));
  steps.push_back(I("TIFF_gray_comp", TIFF_gray_comp));
  steps.push_back(I("TIFF_color_comp", TIFF_color_comp));
  steps.push_back(I("TIFF_jpeg_quality", TIFF_jpeg_quality));
  steps.push_back(I("SaveDialogFilterIndex", SaveDialogFilterIndex));

  bool failed = false;
  if (!open) {
    // A missing key reads as missing values: the texts and the window state
    // read fine, the first number fails.
    GhostScriptDLL.clear();
    WindowState = 0;
    ApplyWindowState(FOwner, 0);
    FFailed = "Left";
    failed = true;
  } else {
    // Only registry errors are turned into defaults; other exceptions leave the function.
    for (Step& s : steps) {
      try {
        s.second();
      } catch (const ERegistryException&) {
        FFailed = s.first;
        failed = true;
        break;
      }
    }
  }
  reg.CloseKey();
  if (failed) {
    // Also replaces values that were read well before the failing step, so the settings with a
    // default are never a mix of stored and default ones.
    ApplyDefaults();
    // Undoes a window state or place that an earlier step may have applied.
    FitFormToWorkArea(FOwner);
  }
  CheckValues();
  if (FOwner) FOwner->update();
}

// Refreshes the window fields from the owner and then writes the whole set. The key is created
// when missing. GhostScriptDLL is read by Loaded but not written here.
void TRegForm::SaveSettings() {
  TRegistry reg;
  try {
    if (!reg.OpenKey(FRegKey, true)) return;
    if (FOwner) {
      const Qt::WindowStates s = FOwner->windowState();
      // Maximized is tested first, so a window with both flags is stored as 2.
      WindowState = (s & Qt::WindowMaximized) ? 2 : (s & Qt::WindowMinimized) ? 1 : 0;
      // A maximized or minimized window reports a geometry that is not the one to return to, so
      // its normal geometry is stored. When that is not valid, the numbers from the last load are
      // written again.
      const QRect g = FOwner->isMaximized() || FOwner->isMinimized() ? FOwner->normalGeometry() : FOwner->geometry();
      if (g.isValid()) {
        Left = g.left();
        Top = g.top();
        Width = g.width();
        Height = g.height();
      }
    }
    // Written as one byte of binary data because Loaded demands exactly that; an integer here
    // would not match its read.
    reg.WriteBinaryData("WindowState", &WindowState, 1);
    reg.WriteInteger("Left", Left);
    reg.WriteInteger("Top", Top);
    reg.WriteInteger("Width", Width);
    reg.WriteInteger("Height", Height);
    reg.WriteString("LastDirectory", LastDirectory);
    reg.WriteInteger("Vect", Vect);
    reg.WriteInteger("Thumbnails", Thumbnails);
    reg.WriteInteger("Composer", Composer);
    reg.WriteBool("SoftShadow", SoftShadow);
    reg.WriteBool("ShowText", ShowText);
    reg.WriteBool("InternalBorder", InternalBorder);
    reg.WriteInteger("SourceThumbsWidth", SourceThumbsWidth);
    reg.WriteInteger("TargetThumbsWidth", TargetThumbsWidth);
    reg.WriteString("EmailFileName", EmailFileName);
    reg.WriteString("AnnotateMemoFontName", AnnotateMemoFontName);
    reg.WriteInteger("AnnotateMemoFontColor", AnnotateMemoFontColor);
    reg.WriteInteger("AnnotateMemoFontSize", AnnotateMemoFontSize);
    reg.WriteString("AnnotateMemoFontStyle", AnnotateMemoFontStyle);
    reg.WriteString("AnnotateTextFontName", AnnotateTextFontName);
    reg.WriteInteger("AnnotateTextFontColor", AnnotateTextFontColor);
    reg.WriteInteger("AnnotateTextFontSize", AnnotateTextFontSize);
    reg.WriteString("AnnotateTextFontStyle", AnnotateTextFontStyle);
    reg.WriteInteger("AnnotateTextFontAngle", AnnotateTextFontAngle);
    reg.WriteInteger("AnnotateWhiteOutColor", AnnotateWhiteOutColor);
    reg.WriteInteger("AnnotateHighLightColor", AnnotateHighLightColor);
    reg.WriteBool("ScanWIA", ScanWIA);
    reg.WriteString("ScanName", ScanName);
    reg.WriteBool("ScanAutoFeed", ScanAutoFeed);
    reg.WriteBool("ScanDuplex", ScanDuplex);
    reg.WriteBool("VisibleDialog", VisibleDialog);
    reg.WriteBool("ProgressIndicators", ProgressIndicators);
    reg.WriteFloat("AcquireFrameRight", AcquireFrameRight);
    reg.WriteFloat("AcquireFrameBottom", AcquireFrameBottom);
    reg.WriteInteger("PixelType", PixelType);
    reg.WriteInteger("ScanDPI", ScanDPI);
    reg.WriteBool("BufferedTransfer", BufferedTransfer);
    reg.WriteFloat("PrintTop", PrintTop);
    reg.WriteFloat("PrintLeft", PrintLeft);
    reg.WriteFloat("PrintRight", PrintRight);
    reg.WriteFloat("PrintBottom", PrintBottom);
    reg.WriteFloat("PrintGamma", PrintGamma);
    reg.WriteBool("PrintAnnotations", PrintAnnotations);
    reg.WriteInteger("PrintPageSize", PrintPageSize);
    reg.WriteFloat("PrintPageSizeWidth", PrintPageSizeWidth);
    reg.WriteFloat("PrintPageSizeHeight", PrintPageSizeHeight);
    reg.WriteInteger("PrintOrientation", PrintOrientation);
    reg.WriteString("PrinterName", PrinterName);
    reg.WriteBool("PDF_BurnAnnotations", PDF_BurnAnnotations);
    reg.WriteInteger("PDF_gray_color", PDF_gray_color);
    reg.WriteInteger("PDF_color_color", PDF_color_color);
    reg.WriteInteger("TIFF_Annotations", TIFF_Annotations);
    reg.WriteInteger("TIFF_gray_color", TIFF_gray_color);
    reg.WriteInteger("TIFF_color_color", TIFF_color_color);
    reg.WriteInteger("TIFF_bw_comp", TIFF_bw_comp);
    reg.WriteInteger("TIFF_gray_comp", TIFF_gray_comp);
    reg.WriteInteger("TIFF_color_comp", TIFF_color_comp);
    reg.WriteInteger("TIFF_jpeg_quality", TIFF_jpeg_quality);
    reg.WriteInteger("SaveDialogFilterIndex", SaveDialogFilterIndex);
  } catch (...) {
    // Values written before the error stay written; nothing is reported.
  }
  reg.CloseKey();
}

// The former handler is asked first and can refuse. Saving waits for its answer, so a close the
// user cancels writes nothing. Toolbar positions are not included; SaveToolbarPositions is a
// separate call.
void TRegForm::CloseQueryHook(bool& canClose) {
  if (FPrevious) FPrevious(canClose);
  if (FRegEnabled && canClose && FOwner) SaveSettings();
}

void SaveToolbarPositions(QMainWindow* window) {
  if (!window) return;
  try {
    TRegistry reg;
    if (!reg.OpenKey("\\Software\\Corvane\\Quillet\\Toolbars", true)) return;
    // Qt identifies toolbars and docks in this state by their object names, so renaming one loses
    // its stored position.
    const QByteArray state = window->saveState();
    reg.WriteBinaryData("State", state.constData(), static_cast<int>(state.size()));
  } catch (...) {
  }
}

// Without the key or the value the window keeps the layout it was built with. Errors are swallowed
// because a lost toolbar layout should not stop the start.
void LoadToolbarPositions(QMainWindow* window) {
  if (!window) return;
  try {
    TRegistry reg;
    if (!reg.OpenKeyReadOnly("\\Software\\Corvane\\Quillet\\Toolbars")) return;
    if (!reg.ValueExists("State")) return;
    const std::vector<uint8_t> b = reg.ReadBinary("State");
    // restoreState checks the data itself and leaves the layout alone when it does not recognise
    // it; its result is not used.
    window->restoreState(QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size())));
  } catch (...) {
  }
}
