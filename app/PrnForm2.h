// TPrnForm2: the modal print window of the print commands. The user sets the
// four margins, the size mode, whether annotations are printed, the
// orientation and the printer, and sees the page as it will lie on the
// printer's paper. The window does not print: the print command fills the
// controls, shows the window, and on "Print" reads them back and prints.
//
// The preview uses the current printer (Printer()); the printer chosen in the
// list takes effect only when the print command selects it.
//
// Margins that leave no printable area (a negative margin, or margins that
// together are as wide or as high as the printable page) give an empty
// preview; MarginsUsable tells the print command to refuse them.
//
// Ownership: owned by its Qt parent (the main window); the printed I/O is
// borrowed. Threads: user-interface thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxRender.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class TImagoView;
class TImagoVect;

class TPrnForm2 : public QDialog {
public:
  explicit TPrnForm2(QWidget* parent = nullptr);
  ~TPrnForm2() override;

  // ---- Controls
  QGroupBox* GroupBox1 = nullptr;  // margins
  QLabel* TopLabel = nullptr;
  QLabel* LeftLabel = nullptr;
  QLabel* RightLabel = nullptr;
  QLabel* BottomLabel = nullptr;
  QLineEdit* Edit1 = nullptr;  // top
  QLineEdit* Edit2 = nullptr;  // left
  QLineEdit* Edit3 = nullptr;  // right
  QLineEdit* Edit4 = nullptr;  // bottom
  QToolButton* UpDownUp[4] = {};
  QToolButton* UpDownDown[4] = {};
  QGroupBox* SizeGroup = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QGroupBox* AnnotGroup = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QRadioButton* PortraitButton = nullptr;
  QRadioButton* LandScapeButton = nullptr;
  QRadioButton* AutoButton = nullptr;
  QComboBox* PrinterNames = nullptr;
  QPushButton* Button4 = nullptr;  // Properties
  QPushButton* Button1 = nullptr;  // Print
  QPushButton* Button2 = nullptr;  // Cancel
  QGroupBox* GroupBox5 = nullptr;  // preview
  TImagoView* ImagoView1 = nullptr;

  // ---- State set by the caller before showing
  TImagoIO* PrintedIO = nullptr;
  // The page view (or work view) the page comes from, when there is one:
  // its objects are burnt into the preview with "Print Annotations".
  TImagoVect* PrintedLayer = nullptr;
  bool Busy = false;
  TPxDialogsMeasureUnit MeasureUnit = pxduInches;
  TMsgLanguage Language = msSystem;

  void LocalizeCaptions(TMsgLanguage language);
  void UpdateMarginsCaption();
  double MarginDivisor() const;
  // The four margins in inches as the preview reads them (a text that is no
  // number counts as 0).
  double MarginInches(int side) const;  // 0 top, 1 left, 2 right, 3 bottom
  // Whether the margins leave a printable area on the current printer's
  // page (none negative, the two of each direction short of the page).
  bool MarginsUsable() const;
  // Activation: printer list, stored printer, busy flag cleared, preview.
  void FormActivate(const std::string& storedPrinter);
  void printpreview();
  // The up (+0.01) and down (-0.01) steps of margin `side` (0 top .. 3 bottom).
  void UpDownClick(int side, bool up);
  // The click of the three orientation buttons.
  void PortraitButtonClick();
  void Button4Click();
  void FormClose();
  // Whether the last preview laid the page out (false: empty preview).
  bool PreviewDrawn() const { return FPreviewDrawn; }
  // How many previews were drawn (the busy flag holds them).
  int PreviewCount() const { return FPreviewCount; }
  // The stored printer name whose entry FormActivate selects.
  std::string StoredPrinter;

protected:
  void showEvent(QShowEvent* e) override;
  void done(int result) override;

private:
  QLineEdit* Edit(int side) const;
  bool FPreviewDrawn = false;
  int FPreviewCount = 0;
  // The filtered page of the last preview, kept while the window is open
  // (the page cannot change meanwhile): a redraw of the same size only
  // places it again.
  TPxKeptRendering FKeptPreview;
};
