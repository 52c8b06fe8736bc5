// TRegForm: every user setting of Quillet, read at once when the main window
// is created and written back when a close of the window is accepted. The
// values live under "\Software\Corvane\Quillet" of TRegistry (QSettings
// "Corvane", "Quillet"); toolbar positions under its sub-key "Toolbars".
//
// Reading follows one rule: the first value that is missing or of another
// type ends the reading; then every value with a default takes it and the
// window is fitted to the work area. What was read is then checked: thumbnail
// sizes outside 25..10000 take the nearest bound, list indexes outside their
// lists their defaults, a font style shorter than four characters reads the
// missing positions as '0', and window bounds that lie on no screen are
// replaced by the work area.
//
// Ownership: owned by the main window (a plain member); it keeps a borrowed
// pointer to the window. Threads: user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QMainWindow;

class TRegForm {
public:
  // Remembers the owner's close-query handler (*closeQuery) and installs its
  // own hook there; then reads all settings.
  TRegForm(QMainWindow* owner, std::function<void(bool& canClose)>* closeQuery);

  bool RegEnabled() const { return FRegEnabled; }
  void SetRegEnabled(bool v) { FRegEnabled = v; }
  const std::string& RegKey() const { return FRegKey; }
  // Empty or equal values are ignored; one trailing backslash is removed.
  void SetRegKey(const std::string& key);

  // The reader (also run by the constructor).
  void Loaded();
  // Opens RegKey (creating it) and writes every value but "GhostScriptDLL";
  // errors are swallowed.
  void SaveSettings();
  // The owner's close query: the remembered handler first, then, when the
  // close goes on, SaveSettings.
  void CloseQueryHook(bool& canClose);

  // The settings, one field per registry value.
  std::string GhostScriptDLL;
  uint8_t WindowState = 0;  // 0 normal, 1 minimised, 2 maximised
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  std::string LastDirectory;
  int32_t Vect = 0, Thumbnails = 0, Composer = 0;
  bool SoftShadow = true;
  bool ShowText = true;
  bool InternalBorder = false;
  int32_t SourceThumbsWidth = 150;
  int32_t TargetThumbsWidth = 150;
  std::string EmailFileName;
  std::string AnnotateMemoFontName;
  int32_t AnnotateMemoFontColor = 0;
  int32_t AnnotateMemoFontSize = 36;
  std::string AnnotateMemoFontStyle;
  std::string AnnotateTextFontName;
  int32_t AnnotateTextFontColor = 0;
  int32_t AnnotateTextFontSize = 72;
  std::string AnnotateTextFontStyle;
  int32_t AnnotateTextFontAngle = 45;
  int32_t AnnotateWhiteOutColor = 0xFFFFFF;
  int32_t AnnotateHighLightColor = 0x00FFFF;
  bool ScanWIA = false;
  std::string ScanName;
  bool ScanAutoFeed = true;
  bool ScanDuplex = false;
  bool VisibleDialog = false;
  bool ProgressIndicators = false;
  double AcquireFrameRight = 8.5;
  double AcquireFrameBottom = 11.0;
  int32_t PixelType = 0;
  int32_t ScanDPI = 300;
  bool BufferedTransfer = true;
  double PrintTop = 0.2, PrintLeft = 0.2, PrintRight = 0.2, PrintBottom = 0.2;
  double PrintGamma = 1.0;
  bool PrintAnnotations = true;
  int32_t PrintPageSize = 1;
  double PrintPageSizeWidth = 8.5, PrintPageSizeHeight = 11.0;
  int32_t PrintOrientation = 2;
  std::string PrinterName;
  bool PDF_BurnAnnotations = true;
  int32_t PDF_gray_color = 2;
  int32_t PDF_color_color = 5;
  int32_t TIFF_Annotations = 1;
  int32_t TIFF_gray_color = 2;
  int32_t TIFF_color_color = 5;
  int32_t TIFF_bw_comp = 0;
  int32_t TIFF_gray_comp = 1;
  int32_t TIFF_color_comp = 1;
  int32_t TIFF_jpeg_quality = 18;
  int32_t SaveDialogFilterIndex = 1;

  // The name of the first value whose read failed ("" when all were read).
  const std::string& FailedValue() const { return FFailed; }

private:
  void ApplyDefaults();
  void CheckValues();
  QMainWindow* FOwner;
  std::function<void(bool&)> FPrevious;
  bool FRegEnabled = true;
  std::string FRegKey = "\\Software\\Corvane\\Quillet";
  std::string FFailed;
};

// The toolbar positions and docking of the window, as one binary value
// "State" under "\Software\Corvane\Quillet\Toolbars". Errors are swallowed.
void SaveToolbarPositions(QMainWindow* window);
void LoadToolbarPositions(QMainWindow* window);
