// TfPxPreviews: the parameters dialog ("Parameters preview"). It edits the
// save options of one image for one of eight formats (JPEG, TIFF, GIF, BMP,
// PCX, PNG, TGA, JPEG 2000) while showing what they do: the left view shows
// the image, the right view the result (JPEG and JPEG 2000 compressed and
// decoded again, the other formats reduced to the chosen colours), and each
// page shows the uncompressed size and the size our writer produces with
// those options.
//
// The caller sets the parameters to edit (SetParams), the options, the
// image (SetSourceImage: a 24-bit or 1-bit copy is previewed, the caller's
// image is never changed), then SetVisiblePages and, when that is true,
// ShowModal. OK (mrOk) and Apply write the active page's working values
// into the parameters; Cancel leaves them as they were.
//
// Controls carry the object names the pages are described by (Edit22,
// TrackBar13, ComboBox2, ...), so scripts and tests find them with
// findChild. Numbers are typed into spin boxes, which keep them inside the
// control's range.
//
// Ownership: Qt's parent owns the form (one made without a parent belongs to
// its creator); the form owns its views and their images. The parameters
// record is borrowed. Threads: user-interface thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "platform/gui/Forms.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QWidget;
class TImagoView;

// Page bits of SetVisiblePages (beyond the ppJPEG.. bits of the registry).
enum : uint16_t { ppAll = 1, ppFileType = 2 };

class TfPxPreviews : public TForm {
  Q_OBJECT
public:
  enum TPage { pgJPEG, pgJPEG2, pgTIFF, pgTIFF2, pgGIF, pgGIF2, pgBMP, pgPCX, pgPNG, pgTGA, pgJ2000, pgCount };

  explicit TfPxPreviews(QWidget* parent = nullptr);
  ~TfPxPreviews() override;

  // ----- State set by the caller before the run
  void SetParams(TPxIOParams* params) { FParams = params; }
  TPxIOParams* Params() const { return FParams; }
  void SetSimplified(bool on);
  bool Simplified() const { return FSimplified; }
  void SetPreviewsParams(TPxPreviewsParams options);
  // 0 threshold, 1 ordered dither (the default).
  void SetConversionMethod(uint8_t method) { FConversionMethod = method; }
  // A copy of image becomes the source (24-bit unless 1-bit or 24-bit).
  // False when the image is empty or cannot be copied.
  bool SetSourceImage(TPxBitmap* image);
  // Bits ppAll, ppFileType and ppJPEG .. ppJ2000. False when the mask names
  // no page (ppFileType alone with a type that has none).
  bool SetVisiblePages(uint16_t mask);
  void SetLanguage(TMsgLanguage language);

  // ----- Running
  // The activation steps (also run by the first show): lock state, visible
  // pages, the active page, controls from the parameters, a locked preview.
  void Activate();
  // Writes the image with the working options and shows the result.
  void RunPreview();
  TPage ActivePage() const;
  bool IsPageVisible(TPage page) const;
  void SetActivePage(TPage page);

  // ----- What the dialog shows
  // The size our writer produced in the last preview, -1 when it failed or
  // none ran.
  int64_t CompressedSize() const { return FCompressedSize; }
  std::string CompressedSizeText() const;
  std::string UncompressedSizeText() const;
  TImagoView* SourceView() const { return Imago1; }
  TImagoView* ResultView() const { return Imago2; }
  int PreviewCount() const { return FPreviewCount; }
  // The entries a colour panel offers: the result's palette as it exists
  // (black and white for a 1-bit result), empty when the result has none.
  std::vector<TRGBColor> ResultPalette() const { return FResultPalette; }
  // The working values (tests and the caller's preview event read them).
  const TPxIOParams& Working() const { return *FWork; }

protected:
  void showEvent(QShowEvent* e) override;

private:
  void BuildPages();
  void LoadParameters();
  void ShowParameters();
  void ReadControls(bool previewRelevant);
  void StoreParameters();
  void PageChanged();
  void FillTiffCompressionLists();
  int TiffCompressionToIndex(int value) const;
  int TiffIndexToCompression(int index) const;
  void ShowSizes();
  void PickColor(QPushButton* panel, bool gif);
  void SetPanelColor(QPushButton* panel, const TRGBColor& c);
  TRGBColor PanelColor(QPushButton* panel) const;
  void Progress(int percent);
  void ButtonOK();
  void ButtonApply();

  TPxIOParams* FParams = nullptr;
  std::unique_ptr<TPxIOParams> FWork;
  bool FSimplified = false;
  TPxPreviewsParams FOptions = 0;
  uint8_t FConversionMethod = 1;
  uint16_t FMask = ppAll;
  bool FReady = false;
  bool FActivated = false;
  bool FInPreview = false;
  int FProgressOffset = 0, FProgressDivisor = 1;
  int64_t FCompressedSize = -1;
  int FPreviewCount = 0;
  std::vector<TRGBColor> FResultPalette;
  TMsgLanguage FLanguage = msEnglish;
  std::string FNormalCaption = "Parameters preview";

public:
  // ----- Controls (owned by the form through Qt's parents)
  TImagoView* Imago1 = nullptr;
  TImagoView* Imago2 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QWidget* Pages[pgCount] = {};
  QPushButton *Button1 = nullptr, *Button2 = nullptr, *Button3 = nullptr, *Button4 = nullptr;
  QCheckBox* chkLockPreview = nullptr;
  QLabel* SourceLabel = nullptr;
  QLabel* ResultLabel = nullptr;
  // Per page: the uncompressed and compressed size labels.
  QLabel* UncompressedLabel[pgCount] = {};
  QLabel* CompressedLabel[pgCount] = {};
  // JPEG
  QSpinBox* Edit22 = nullptr;
  QSlider* TrackBar13 = nullptr;
  QComboBox *ComboBox13 = nullptr, *ComboBox1 = nullptr;
  QCheckBox *CheckBox2 = nullptr, *CheckBox3 = nullptr;
  QSpinBox* Edit23 = nullptr;
  QSpinBox* Edit16 = nullptr;
  QSlider* TrackBar2 = nullptr;
  // TIFF
  QComboBox *ComboBox2 = nullptr, *ComboBox3 = nullptr, *ComboBox4 = nullptr;
  QSpinBox *Edit1 = nullptr, *Edit2 = nullptr, *Edit3 = nullptr, *Edit7 = nullptr, *Edit8 = nullptr;
  QLineEdit *Edit4 = nullptr, *Edit5 = nullptr, *Edit6 = nullptr;
  QComboBox *ComboBox16 = nullptr, *ComboBox17 = nullptr;
  // GIF
  QSpinBox *Edit9 = nullptr, *Edit10 = nullptr, *Edit11 = nullptr, *Edit12 = nullptr;
  QComboBox *ComboBox5 = nullptr, *ComboBox18 = nullptr;
  QCheckBox *CheckBox4 = nullptr, *CheckBox5 = nullptr;
  QPushButton *Panel3 = nullptr, *Panel4 = nullptr;
  // BMP, PCX
  QComboBox *ComboBox6 = nullptr, *ComboBox7 = nullptr, *ComboBox8 = nullptr, *ComboBox9 = nullptr;
  // PNG
  QComboBox *ComboBox10 = nullptr, *ComboBox11 = nullptr, *ComboBox12 = nullptr;
  QCheckBox* CheckBox6 = nullptr;
  QPushButton* Panel1 = nullptr;
  // TGA
  QComboBox* ComboBox14 = nullptr;
  QPushButton* Panel5 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QLineEdit *Edit13 = nullptr, *Edit14 = nullptr;
  // JPEG 2000
  QSpinBox* Edit15 = nullptr;
  QSlider* TrackBar1 = nullptr;
  QComboBox* ComboBox15 = nullptr;
};

// Runs the parameters dialog for io's image and parameters (what
// TImagoIO::DoPreviews does through the installed hook). True when accepted.
bool RunPreviewsDialog(TImagoIO& io, uint16_t pages);
