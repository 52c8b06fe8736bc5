// TImageQual: the "Image Quality" window that edits the ten output settings,
// and TOutputSaveDialog, the save dialog of "Save Target to File" with its
// "Advanced" button.
//
// TImageQual is made on first use (ImageQualWindow) and kept until exit. Its
// two group boxes may be borrowed by the Preferences window; FormActivate
// with a sender takes them back. Every list is a fixed drop-down list; an
// index read from the settings outside its list selects the list's default,
// so storing always stores an index within the list.
//
// Ownership: Qt parents own the widgets; the window borrows the settings
// store. Threads: user-interface thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class TRegForm;
class TSaveImagoDialog;

class TImageQual : public QDialog {
  Q_OBJECT
public:
  TImageQual(TRegForm& settings, QWidget* parent = nullptr);

  enum TLayout { FullLayout, PdfLayout, TiffLayout };
  // Places the groups and buttons for a layout (height 254 PDF, 294 TIFF).
  void SetLayout(TLayout layout);

  // Loads every control from the settings; with `sender` set it first takes
  // both group boxes back as its own children.
  void FormActivate(QObject* sender);
  // Stores every control into the settings (hidden groups too).
  void Button1Click();
  // Fills a compression list for its colour list (CCITT names for "Black and
  // White", else ZIP, LZW, PACKEDBITS, JPEG) and selects its first entry.
  void CheckForBlackAndWhite(QComboBox* colors, QComboBox* compression);
  // Shows the JPEG quality when a compression list stands at "JPEG".
  void CheckIfJpegTiff();

  QGroupBox* GroupBox1 = nullptr;  // " PDF and EMAIL  "
  QGroupBox* GroupBox2 = nullptr;  // " TIFF "
  QCheckBox* PDF_burn = nullptr;
  QComboBox* PDFGrayColors = nullptr;
  QComboBox* PDFColorColor = nullptr;
  QRadioButton* TIFFBurnAnnot = nullptr;
  QRadioButton* TIFFINCLUDEAnnot = nullptr;
  QRadioButton* TIFFNoAnnot = nullptr;
  QComboBox* TIFFBWComp = nullptr;
  QComboBox* TIFFGrayColor = nullptr;
  QComboBox* TIFFGrayComp = nullptr;
  QComboBox* TIFFColorColor = nullptr;
  QComboBox* TIFFColorComp = nullptr;
  QComboBox* TiffJPEG_Quality = nullptr;
  QLabel* Label17 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;

protected:
  void showEvent(QShowEvent* e) override;
  void done(int r) override;

private:
  TRegForm& FReg;
};

// The one Image Quality window (made on first use, parented to `parent`).
TImageQual* ImageQualWindow(TRegForm& settings, QWidget* parent);

// What a save of the given type (extension with the dot, lower case) does
// with the marks (highlights, white-outs, memos), said plainly for the save
// dialogs: burnt into the page, kept as marks beside it (which other viewers
// may not draw: a white-out then hides nothing) or left out, and where that
// is set. `targetSave`: Save Target to File, whose TIFFs follow the TIFF
// setting; else Save Image, whose TIFF always keeps the marks.
std::string MarksNote(const TRegForm& settings, const std::string& extension, bool targetSave);

// The save dialog of "Save Target to File": filter "PDF file (PDF)|*.pdf|TIF
// file (TIF)|*.tif", overwrite prompt, and "Advanced" that shows the Image
// Quality window in the PDF layout for a PDF name or filter, in the TIFF
// layout otherwise (a typed extension decides before the filter). A name
// without extension gets the chosen filter's.
class TOutputSaveDialog {
public:
  TOutputSaveDialog(TRegForm& settings, QWidget* parent);
  virtual ~TOutputSaveDialog();

  std::string FileName;
  int FilterIndex = 1;  // 1 PDF, 2 TIF
  // True when the user accepted a name; FileName and FilterIndex hold it.
  virtual bool Execute();
  // Tests answer the dialog through this hook instead of a window.
  std::function<bool(TOutputSaveDialog&)> ExecuteHook;

  // The "Advanced" button's action for the current name and filter.
  void AdvancedClick();
  // The chosen name with the filter's extension added when it has none.
  static std::string WithExtension(const std::string& name, int filterIndex);
  // True when the name's extension, else the filter, says PDF.
  static bool ChosenIsPdf(const std::string& name, int filterIndex);

  // The dialog window of the last run (nil before the first).
  TSaveImagoDialog* Dialog() const;
  const TRegForm& Settings() const { return FReg; }

private:
  TRegForm& FReg;
  QWidget* FParent;
  QPointer<TSaveImagoDialog> FDialog;  // made on the first run, freed with this
};
