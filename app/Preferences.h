// TPreferencesForm: the "Preferences" window (File > Preferences). It edits
// the e-mail attachment name, the look and size of the thumbnails, the
// scanner and its acquisition parameters, and, on its third tab, the output
// settings through the output settings window's own group boxes. "Save" puts
// the values into the settings store and applies the thumbnail settings to
// the main window's three grids at once; "Cancel" discards the edits.
//
// The scanner list is loaded once per program run, on the first visit of the
// Scanner tab, and kept between showings; a kind switch reloads it.
//
// Ownership: owned by its Qt parent (the main window); borrows the settings
// store and the grids; owns the two scanner engines it enumerates with.
// Threads: user-interface thread only.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class TImageQual;
class TImagoMView;
class TPxTWainParams;
class TPxWia;
class TRegForm;

class TPreferencesForm : public QDialog {
public:
  TPreferencesForm(TRegForm& settings, QWidget* parent = nullptr);
  ~TPreferencesForm() override;

  QTabWidget* PageControl1 = nullptr;
  QWidget* TabSheet1 = nullptr;
  QWidget* TabSheet2 = nullptr;
  QWidget* TabSheet3 = nullptr;
  QPushButton* Button1 = nullptr;  // Save
  QPushButton* Button2 = nullptr;  // Cancel
  // Program Settings
  QLineEdit* Edit1 = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QCheckBox* CheckBox2 = nullptr;  // Soft Shadow
  QCheckBox* CheckBox4 = nullptr;  // Show Text
  QCheckBox* CheckBox8 = nullptr;  // Internal Border
  QLineEdit* SourceThumbEdit = nullptr;
  QSpinBox* UpDown1 = nullptr;  // steps SourceThumbEdit within 25..10000
  QLineEdit* TargetThumbEdit = nullptr;
  QSpinBox* TargetUpDown = nullptr;
  // Scanner
  QRadioButton* Twain = nullptr;
  QRadioButton* WIA = nullptr;
  QComboBox* ComboBox1 = nullptr;  // scanners
  QCheckBox* CheckBox1 = nullptr;  // Scanner dialog visible
  QCheckBox* AutoFeed = nullptr;
  QCheckBox* CheckBox3 = nullptr;  // progress bar
  QCheckBox* CheckBox5 = nullptr;  // buffered transfer
  QLineEdit* Edit2 = nullptr;      // resolution
  QComboBox* ComboBox2 = nullptr;  // colours
  QLineEdit* Edit5 = nullptr;      // width
  QLineEdit* Edit6 = nullptr;      // height
  std::vector<QLabel*> TwainLabels;

  // The grids Save applies the thumbnail settings to (any may be null) and
  // the panels of the Source and Target grids.
  TImagoMView* SourceGrid = nullptr;
  TImagoMView* ExpandedGrid = nullptr;
  TImagoMView* TargetGrid = nullptr;
  QWidget* View1Panel = nullptr;
  QWidget* View2Panel = nullptr;

  // The output settings window's seam: lends its group boxes to the third
  // tab and loads its values (activation), and stores them (Save).
  // UseImageQual fills both with the Image Quality window's own logic.
  std::function<void(QWidget* tab)> OnLendImageQuality;
  std::function<void()> OnStoreImageQuality;
  // The Image Quality window whose " TIFF " and " PDF and EMAIL  " groups
  // the third tab shows at their full-layout places (borrowed at every
  // activation; the window takes them back when it is shown by itself).
  void UseImageQual(TImageQual* window);

  // Called after Save has stored the values (the main window applies them
  // to what the grids above do not cover).
  std::function<void()> OnSaved;

  // The pixel types of the selected TWAIN source in the engine's order
  // (default: the engine's list; tests give a scripted list).
  std::function<std::vector<int>()> SourcePixelTypes;

  void FormCreate();
  void FormActivate();
  void PageControl1Change();
  // The kind switch; fromClick: a click of the radio buttons.
  void TwainWIAClick(bool fromClick = true);
  void ComboBox1Change();
  void FillColor();
  void Button1Click();
  bool ScannerListLoaded() const { return FListLoaded; }
  // How many times the scanner list was filled (tests).
  int ScannerListLoads() const { return FLoads; }

  TPxTWainParams& TwainParams();
  TPxWia& Wia();

protected:
  void showEvent(QShowEvent* e) override;

private:
  TRegForm& FSettings;
  std::unique_ptr<TPxTWainParams> FTwain;
  std::unique_ptr<TPxWia> FWia;
  bool FListLoaded = false;
  bool FFilling = false;
  int FLoads = 0;
};

// The stored attachment name for the edit's text: the text before its first
// "." without any folder part or "..", + ".PDF".
std::string AttachmentNameToStore(const std::string& text);
// The names of the TWAIN pixel types 0..9 ("" for other values).
std::string PixelTypeName(int value);
