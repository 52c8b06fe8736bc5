// The Preferences window (see Preferences.h).
#include "app/Preferences.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/ImageQual.h"
#include "app/RegForm.h"
#include "imaging/io/PxTwain.h"
#include "imaging/io/PxWia.h"
#include "imaging/views/ImagoMView.h"

namespace {

// Moves the stored settings into the window's controls and back. Each showing runs FormActivate,
// which fills the controls from the TRegForm store, and Save runs Button1Click, which writes them
// back, updates the grids and then calls OnSaved. The scanner list is costly and is loaded apart
// from this: PageControl1Change fills it on the first visit of the Scanner tab, TwainWIAClick when
// the kind is switched, and FillColor then lists the colours of the selected source. FFilling
// mutes the tab and scanner list handlers while code changes those controls. FListLoaded tells
// whether the scanner controls hold real data that Save may store.
const int kThumbMin = 25, kThumbMax = 10000, kThumbDefault = 150;

// A thumbnail size as stored: 150 when the text is no number, else kept
// within the up-down range.
int ThumbSizeToStore(const QString& text) {
  // "12" gives 25 and "20000" gives 10000, while an empty text or "150.5" is no whole number and
  // gives 150.
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  if (!ok) return kThumbDefault;
  return std::clamp(v, kThumbMin, kThumbMax);
}

// A number in the locale's decimal form (the C form is taken as well);
// `fallback` when the text is none.
double NumberOr(const QString& text, double fallback) {
  // The locale's reading wins when both forms accept the text; the C form is tried only after it
  // fails. The finite check keeps "inf" and "nan" out of the settings.
  bool ok = false;
  double v = QLocale().toDouble(text.trimmed(), &ok);
  if (!ok) v = QLocale::c().toDouble(text.trimmed(), &ok);
  return ok && std::isfinite(v) ? v : fallback;
}

// At most ten significant digits without trailing zeros: 8.5 shows as "8.5" and 11 as "11".
QString NumberText(double v) { return QString::number(v, 'g', 10); }

// Gives the grid square thumbnails of the new width. The former width has to be read before the
// setters change it, because it decides which images are refreshed: going from 150 to 300, an
// image stored 150 wide is refreshed and one stored 400 wide is left as it is.
void ApplyThumbs(TImagoMView* grid, int width) {
  if (!grid || grid->ThumbWidth() == width) return;
  const int former = grid->ThumbWidth();
  grid->SetThumbWidth(width);
  grid->SetThumbHeight(width);
  for (int i = 0; i < grid->ImageCount(); ++i)
    if (grid->HasStoredImage(i) && grid->StoredImageWidth(i) <= former) grid->RefreshImage(i);
}

}  // namespace

std::string PixelTypeName(int value) {
  static const char* const names[10] = {"Black&White", "GrayScale", "RGB", "Palette", "CMY",
                                        "CMYK",        "YUV",       "YUVK", "CIEXYZ", "LAB"};
  return value >= 0 && value <= 9 ? names[value] : "";
}

// The folder part is cut before the first dot is looked for, as a dot in a folder name would
// otherwise end the name too early: "C:\v1.2\Scan.final.pdf" becomes "Scan.final.pdf", then
// "Scan", and is stored as "Scan.PDF".
std::string AttachmentNameToStore(const std::string& text) {
  std::string name = text;
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const size_t dot = name.find('.');
  if (dot != std::string::npos) name = name.substr(0, dot);
  // The cast keeps bytes above 127, such as those of UTF-8 letters: where char is signed they are
  // negative and would be erased as control characters.
  name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 32; }),
             name.end());
  return name + ".PDF";
}

TPreferencesForm::TPreferencesForm(TRegForm& settings, QWidget* parent) : QDialog(parent), FSettings(settings) {
  setWindowTitle("Preferences");
  setModal(true);
  resize(688, 499);
  auto* root = new QVBoxLayout(this);
  PageControl1 = new QTabWidget(this);
  root->addWidget(PageControl1, 1);

  // ---- Program Settings
  TabSheet1 = new QWidget;
  auto* t1 = new QVBoxLayout(TabSheet1);
  auto* email = new QGroupBox(" Email ", TabSheet1);
  auto* el = new QHBoxLayout(email);
  el->addWidget(new QLabel("Email PDF Attachment Name:", email));
  Edit1 = new QLineEdit(email);
  el->addWidget(Edit1);
  t1->addWidget(email);
  GroupBox2 = new QGroupBox(" Thumbnails Appearance ", TabSheet1);
  auto* gl = new QGridLayout(GroupBox2);
  CheckBox2 = new QCheckBox("Soft Shadow", GroupBox2);
  CheckBox4 = new QCheckBox("Show Text", GroupBox2);
  CheckBox8 = new QCheckBox("Internal Border", GroupBox2);
  gl->addWidget(CheckBox2, 0, 0);
  gl->addWidget(CheckBox4, 1, 0);
  gl->addWidget(CheckBox8, 2, 0);
  // Builds one size row and hands its two controls back through the reference parameters. Save
  // reads the edit and not the spin box, so each step has to be written into the edit.
  auto thumbRow = [&](int row, const char* caption, QLineEdit*& edit, QSpinBox*& updown) {
    gl->addWidget(new QLabel(caption, GroupBox2), row, 1);
    edit = new QLineEdit("150", GroupBox2);
    updown = new QSpinBox(GroupBox2);
    updown->setRange(kThumbMin, kThumbMax);
    updown->setValue(kThumbDefault);
    updown->setMaximumWidth(22);
    gl->addWidget(edit, row, 2);
    gl->addWidget(updown, row, 3);
    QLineEdit* e = edit;
    connect(updown, &QSpinBox::valueChanged, e, [e](int v) { e->setText(QString::number(v)); });
  };
  thumbRow(0, "Source Thumbnail Size", SourceThumbEdit, UpDown1);
  thumbRow(1, "Target Thumbnail Size", TargetThumbEdit, TargetUpDown);
  t1->addWidget(GroupBox2);
  t1->addStretch(1);
  PageControl1->addTab(TabSheet1, "Program Settings");

  // ---- Scanner
  TabSheet2 = new QWidget;
  auto* t2 = new QVBoxLayout(TabSheet2);
  auto* scanner = new QGroupBox(" Scanner ", TabSheet2);
  auto* sl = new QGridLayout(scanner);
  Twain = new QRadioButton("Twain", scanner);
  WIA = new QRadioButton("WIA", scanner);
  sl->addWidget(Twain, 0, 0);
  sl->addWidget(WIA, 0, 1);
  ComboBox1 = new QComboBox(scanner);
  sl->addWidget(ComboBox1, 1, 0, 1, 4);
  CheckBox1 = new QCheckBox("Scanner dialog visible", scanner);
  AutoFeed = new QCheckBox("AutoFeed", scanner);
  CheckBox3 = new QCheckBox("Scanner progress bar visible", scanner);
  CheckBox5 = new QCheckBox("Buffered transfer", scanner);
  sl->addWidget(CheckBox1, 2, 0, 1, 2);
  sl->addWidget(AutoFeed, 2, 2, 1, 2);
  sl->addWidget(CheckBox3, 3, 0, 1, 2);
  sl->addWidget(CheckBox5, 3, 2, 1, 2);
  // Collects the captions in TwainLabels so that TwainWIAClick can dim them together with their
  // fields.
  auto label = [&](const char* text, int row, int col) {
    auto* l = new QLabel(text, scanner);
    sl->addWidget(l, row, col);
    TwainLabels.push_back(l);
  };
  label("Resolution:", 4, 0);
  Edit2 = new QLineEdit(scanner);
  sl->addWidget(Edit2, 4, 1);
  label("Dots Per Inch", 4, 2);
  label("Colors:", 5, 0);
  ComboBox2 = new QComboBox(scanner);
  sl->addWidget(ComboBox2, 5, 1);
  label("Width:", 6, 0);
  Edit5 = new QLineEdit(scanner);
  sl->addWidget(Edit5, 6, 1);
  label("Inches", 6, 2);
  label("Height:", 7, 0);
  Edit6 = new QLineEdit(scanner);
  sl->addWidget(Edit6, 7, 1);
  label("Inches", 7, 2);
  t2->addWidget(scanner);
  t2->addStretch(1);
  PageControl1->addTab(TabSheet2, "Scanner");

  // This tab stays empty until FormActivate passes it to OnLendImageQuality. It has no layout,
  // since the lent groups are placed by fixed coordinates.
  TabSheet3 = new QWidget;
  // Room for the two borrowed groups at their full-layout places.
  TabSheet3->setMinimumSize(530, 452);
  PageControl1->addTab(TabSheet3, "Image Quality");

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  Button1 = new QPushButton("Save", this);
  Button1->setDefault(true);
  Button2 = new QPushButton("Cancel", this);
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  root->addLayout(buttons);
  // The values are stored before accept() closes the window, so OnSaved runs while it is still
  // open.
  connect(Button1, &QPushButton::clicked, this, [this] {
    Button1Click();
    accept();
  });
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  // clicked is sent for the user's clicks and not for setChecked, so FormActivate can set the kind
  // without loading a scanner list.
  connect(Twain, &QRadioButton::clicked, this, [this] { TwainWIAClick(true); });
  connect(WIA, &QRadioButton::clicked, this, [this] { TwainWIAClick(true); });
  // currentIndexChanged is also sent when code changes the list, which is why ComboBox1Change
  // tests FFilling.
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this] { ComboBox1Change(); });
  // Connected after the tabs were added, because adding the first tab already sends
  // currentChanged.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this] { PageControl1Change(); });
  FormCreate();
}

// Defined here, where the two engine classes are complete types; the header only declares them,
// and unique_ptr needs the full type to delete them.
TPreferencesForm::~TPreferencesForm() = default;

// Creates the engine on first use and keeps it until the window is destroyed, so a window whose
// Scanner tab is never visited does not create it.
TPxTWainParams& TPreferencesForm::TwainParams() {
  if (!FTwain) FTwain = std::make_unique<TPxTWainParams>(this, false);
  return *FTwain;
}

TPxWia& TPreferencesForm::Wia() {
  if (!FWia) FWia = std::make_unique<TPxWia>(this, nullptr);
  return *FWia;
}

// Passing null clears both callbacks; the third tab is then neither filled nor stored.
void TPreferencesForm::UseImageQual(TImageQual* window) {
  if (!window) {
    OnLendImageQuality = nullptr;
    OnStoreImageQuality = nullptr;
    return;
  }
  // QPointer becomes null when the window is destroyed, so callbacks that outlive it do nothing.
  QPointer<TImageQual> q(window);
  OnLendImageQuality = [q](QWidget* tab) {
    if (!q) return;
    // Full-layout places, both visible, whatever layout the window last had.
    q->GroupBox2->setParent(tab);
    // setParent hides a widget and resets its position, so move and show have to come after it.
    q->GroupBox2->move(20, 14);
    q->GroupBox2->show();
    q->GroupBox1->setParent(tab);
    q->GroupBox1->move(20, 258);
    q->GroupBox1->show();
    q->FormActivate(nullptr);
  };
  OnStoreImageQuality = [q] {
    if (q) q->Button1Click();
  };
}

void TPreferencesForm::FormCreate() {
  FListLoaded = false;
  FFilling = true;
  PageControl1->setCurrentIndex(0);
  FFilling = false;
}

void TPreferencesForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormActivate();
}

// Runs at every showing, so edits dropped by Cancel are overwritten with the stored values the
// next time.
void TPreferencesForm::FormActivate() {
  if (OnLendImageQuality) OnLendImageQuality(TabSheet3);
  const TRegForm& s = FSettings;
  const std::string& mail = s.EmailFileName;
  // Without a dot, find returns npos and substr takes the whole name; "Scan.PDF" shows as "Scan",
  // and Save adds the extension again.
  Edit1->setText(QString::fromStdString(mail.substr(0, mail.find('.'))));
  CheckBox2->setChecked(s.SoftShadow);
  CheckBox4->setChecked(s.ShowText);
  CheckBox8->setChecked(s.InternalBorder);
  SourceThumbEdit->setText(QString::number(s.SourceThumbsWidth));
  TargetThumbEdit->setText(QString::number(s.TargetThumbsWidth));
  CheckBox1->setChecked(s.VisibleDialog);
  AutoFeed->setChecked(s.ScanAutoFeed);
  CheckBox3->setChecked(s.ProgressIndicators);
  CheckBox5->setChecked(s.BufferedTransfer);
  Edit2->setText(QString::number(s.ScanDPI));
  Edit5->setText(NumberText(s.AcquireFrameRight));
  Edit6->setText(NumberText(s.AcquireFrameBottom));
  // Muted so that choosing the stored scanner does not select a source in the engine. Before the
  // first load the list is empty and findText gives -1; PageControl1Change repeats the search
  // after loading.
  FFilling = true;
  const int at = ComboBox1->findText(QString::fromStdString(s.ScanName), Qt::MatchExactly);
  if (at >= 0) ComboBox1->setCurrentIndex(at);
  if (s.PixelType >= 0 && s.PixelType < ComboBox2->count()) ComboBox2->setCurrentIndex(s.PixelType);
  // The kind's button without the click handler.
  (s.ScanWIA ? WIA : Twain)->setChecked(true);
  FFilling = false;
}

// Does its work once, on the first visit of the Scanner tab; later visits keep the loaded list.
void TPreferencesForm::PageControl1Change() {
  if (FFilling || PageControl1->currentWidget() != TabSheet2 || FListLoaded) return;
  TwainWIAClick(false);
  if (!WIA->isChecked()) {
    FillColor();
    FFilling = true;
    // TwainWIAClick has selected the first source, so the stored one is looked up here. The signal
    // is muted, and would not be sent at all if the index stayed the same, so the handler is
    // called directly.
    const int at = ComboBox1->findText(QString::fromStdString(FSettings.ScanName), Qt::MatchExactly);
    if (at >= 0) ComboBox1->setCurrentIndex(at);
    FFilling = false;
    if (at >= 0) ComboBox1Change();
  }
  // Takes back the wait cursor that TwainWIAClick(false) left set. Override cursors are stacked,
  // so each set needs one restore.
  QApplication::restoreOverrideCursor();
  FListLoaded = true;
}

// Reloads the list for the checked kind. With fromClick false the caller must restore the cursor
// and set FListLoaded.
void TPreferencesForm::TwainWIAClick(bool fromClick) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Adding the first item to an empty combo box already changes its index, which would select a
  // source in the middle of filling.
  FFilling = true;
  ComboBox1->clear();
  ComboBox1->setEditText("");
  const bool twain = !WIA->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{AutoFeed, CheckBox1, CheckBox3, CheckBox5, Edit2, ComboBox2, Edit5,
                                                    Edit6})
    w->setEnabled(twain);
  for (QLabel* l : TwainLabels) l->setEnabled(twain);
  ++FLoads;
  if (twain) {
    TPxTWainParams& t = TwainParams();
    for (int i = 0; i < t.SourceCount(); ++i) ComboBox1->addItem(QString::fromStdString(t.SourceName(i)));
  } else {
    // Devices without info are skipped, so a position in the list can differ from the device
    // index.
    TPxWia& w = Wia();
    for (int i = 0; i < w.DeviceCount(); ++i)
      if (TPxWiaDeviceInfo* info = w.DeviceInfo(i)) ComboBox1->addItem(QString::fromStdString(info->DeviceName));
  }
  if (ComboBox1->count() > 0) ComboBox1->setCurrentIndex(0);
  FFilling = false;
  // The index change above was muted, so source 0 is selected here, before FillColor asks for the
  // pixel types of the selected source.
  if (twain) {
    if (ComboBox1->count() > 0) TwainParams().SelectSource(0);
    FillColor();
  }
  if (fromClick) {
    QApplication::restoreOverrideCursor();
    FListLoaded = true;
  }
}

// WIA has no colour list to refresh, so its selection needs no work here.
void TPreferencesForm::ComboBox1Change() {
  if (FFilling || WIA->isChecked()) return;
  const int i = ComboBox1->currentIndex();
  if (i >= 0) TwainParams().SelectSource(i);
  FillColor();
}

// SourcePixelTypes, when set, replaces the engine's list; otherwise the engine is asked only if
// there is a scanner.
void TPreferencesForm::FillColor() {
  ComboBox2->clear();
  std::vector<int> types;
  if (SourcePixelTypes) {
    types = SourcePixelTypes();
  } else if (ComboBox1->count() > 0) {
    TPxIntegerList& list = TwainParams().PixelType();
    for (int k = 0; k < list.Count(); ++k) types.push_back(list.GetItem(k));
  }
  for (int v : types)
    if (v >= 0 && v <= 9) ComboBox2->addItem(QString::fromStdString(PixelTypeName(v)));
  // The stored PixelType is a position in this list, not a pixel type value: with types 0 and 2
  // listed, a stored 1 selects "RGB". A position outside the list leaves the first entry selected.
  if (FSettings.PixelType >= 0 && FSettings.PixelType < ComboBox2->count())
    ComboBox2->setCurrentIndex(FSettings.PixelType);
}

void TPreferencesForm::Button1Click() {
  if (OnStoreImageQuality) OnStoreImageQuality();
  TRegForm& s = FSettings;
  s.ScanWIA = WIA->isChecked();
  s.ScanAutoFeed = AutoFeed->isChecked();
  s.VisibleDialog = CheckBox1->isChecked();
  s.ProgressIndicators = CheckBox3->isChecked();
  s.AcquireFrameRight = NumberOr(Edit5->text(), 8.5);
  s.AcquireFrameBottom = NumberOr(Edit6->text(), 11);
  const double dpi = NumberOr(Edit2->text(), 300);
  // The range is tested before rounding so that the value fits an int: 299.6 becomes 300, 200.4
  // becomes 200, and 0 falls back to 300.
  s.ScanDPI = dpi >= 1 && dpi <= 100000 ? int(std::lround(dpi)) : 300;
  s.BufferedTransfer = CheckBox5->isChecked();
  // If the Scanner tab was never visited, both lists are empty, and storing them would wipe the
  // saved scanner and colour choice.
  if (FListLoaded) {
    s.ScanName = ComboBox1->currentText().toStdString();
    s.PixelType = std::max(0, ComboBox2->currentIndex());
  }
  s.SoftShadow = CheckBox2->isChecked();
  s.ShowText = CheckBox4->isChecked();
  s.InternalBorder = CheckBox8->isChecked();
  s.EmailFileName = AttachmentNameToStore(Edit1->text().toStdString());
  s.SourceThumbsWidth = ThumbSizeToStore(SourceThumbEdit->text());
  s.TargetThumbsWidth = ThumbSizeToStore(TargetThumbEdit->text());

  for (TImagoMView* g : {SourceGrid, ExpandedGrid, TargetGrid}) {
    if (!g) continue;
    g->SetThumbnailsInternalBorder(s.InternalBorder);
    g->SetTextsVisible(s.ShowText);
    g->SoftShadow.Enabled = s.SoftShadow;
  }
  // The source grid's width decides for the expanded grid too. The panel gets 26 pixels more than
  // the thumbnail, so 150 gives 176.
  if (SourceGrid && SourceGrid->ThumbWidth() != s.SourceThumbsWidth) {
    ApplyThumbs(SourceGrid, s.SourceThumbsWidth);
    ApplyThumbs(ExpandedGrid, s.SourceThumbsWidth);
    if (View1Panel) View1Panel->setFixedWidth(s.SourceThumbsWidth + 26);
  }
  if (TargetGrid && TargetGrid->ThumbWidth() != s.TargetThumbsWidth) {
    ApplyThumbs(TargetGrid, s.TargetThumbsWidth);
    if (View2Panel) View2Panel->setFixedWidth(s.TargetThumbsWidth + 26);
  }
  for (TImagoMView* g : {SourceGrid, ExpandedGrid, TargetGrid})
    if (g) g->Update();
  // Called last, so the receiver finds the settings stored and the grids updated.
  if (OnSaved) OnSaved();
}
