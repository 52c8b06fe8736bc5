// The print window: controls, captions, margin steps and the preview.
#include "app/PrnForm2.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

#include "app/QuilletUtils.h"
#include "imaging/model/PxColorSpace.h"
#include "imaging/model/PxMessages.h"
#include "imaging/views/ImagoVect.h"
#include "imaging/views/ImagoVectAnnot.h"
#include "platform/core/Canvas.h"
#include "platform/core/Graphics.h"
#include "platform/gui/Printers.h"


// Builds the print window and keeps its page preview in step with the controls. Changes of
// margins, size, annotations, orientation and printer properties end in printpreview, which checks
// the margins, lays the page out on the current printer's paper and shows the result, or blanks
// the view. The caller sets PrintedIO and the other public state before showing the window;
// showEvent then runs FormActivate, which fills the printer list, clears Busy and draws the first
// preview. While Busy is set, printpreview returns at once, so a caller can fill controls without
// redraws. Closing by either button goes through done, which drops the preview.
TPrnForm2::TPrnForm2(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Print");
  setModal(true);
  resize(664, 359);
  auto* root = new QHBoxLayout(this);
  auto* left = new QVBoxLayout;
  root->addLayout(left);

  GroupBox1 = new QGroupBox(" Margins (inches) ", this);
  auto* grid = new QGridLayout(GroupBox1);
  // Pointers to the members let one loop create all four rows. The order of the edits must match
  // Edit(), as the row number is also the side passed to UpDownClick.
  QLabel** labels[4] = {&TopLabel, &LeftLabel, &RightLabel, &BottomLabel};
  const char* names[4] = {"Top", "Left", "Right", "Bottom"};
  QLineEdit** edits[4] = {&Edit1, &Edit2, &Edit3, &Edit4};
  for (int i = 0; i < 4; ++i) {
    *labels[i] = new QLabel(names[i], GroupBox1);
    *edits[i] = new QLineEdit(GroupBox1);
    UpDownUp[i] = new QToolButton(GroupBox1);
    UpDownUp[i]->setArrowType(Qt::UpArrow);
    UpDownDown[i] = new QToolButton(GroupBox1);
    UpDownDown[i]->setArrowType(Qt::DownArrow);
    grid->addWidget(*labels[i], i, 0);
    grid->addWidget(*edits[i], i, 1);
    grid->addWidget(UpDownUp[i], i, 2);
    grid->addWidget(UpDownDown[i], i, 3);
    // textChanged is sent for setText as well, so filling the margins from code redraws each time
    // unless Busy is set.
    connect(*edits[i], &QLineEdit::textChanged, this, [this] { printpreview(); });
    // Edit1 top, Edit2 left, Edit3 right, Edit4 bottom: side i is edit i.
    connect(UpDownUp[i], &QToolButton::clicked, this, [this, i] { UpDownClick(i, true); });
    connect(UpDownDown[i], &QToolButton::clicked, this, [this, i] { UpDownClick(i, false); });
  }
  left->addWidget(GroupBox1);

  SizeGroup = new QGroupBox(" Size ", this);
  auto* sl = new QVBoxLayout(SizeGroup);
  ComboBox1 = new QComboBox(SizeGroup);
  ComboBox1->addItems({"Normal", "Fit to page", "Stretch to page"});
  sl->addWidget(ComboBox1);
  // Connected after the items were added: the first item changes the index, and printpreview would
  // then use ImagoView1 before it exists.
  connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this] { printpreview(); });
  left->addWidget(SizeGroup);

  AnnotGroup = new QGroupBox(" Annotations ", this);
  auto* al = new QVBoxLayout(AnnotGroup);
  CheckBox1 = new QCheckBox("Print Annotations", AnnotGroup);
  al->addWidget(CheckBox1);
  connect(CheckBox1, &QCheckBox::clicked, this, [this] { printpreview(); });
  left->addWidget(AnnotGroup);

  auto* orient = new QGroupBox(" Orientation ", this);
  auto* ol = new QVBoxLayout(orient);
  PortraitButton = new QRadioButton("Portrait", orient);
  LandScapeButton = new QRadioButton("Landscape", orient);
  AutoButton = new QRadioButton("Automatic", orient);
  for (QRadioButton* b : {PortraitButton, LandScapeButton, AutoButton}) {
    ol->addWidget(b);
    // clicked is not sent for setChecked, so checking a button from code neither turns the
    // printer's page nor redraws.
    connect(b, &QRadioButton::clicked, this, [this] { PortraitButtonClick(); });
  }
  left->addWidget(orient);

  auto* printer = new QGroupBox(" Printer ", this);
  auto* pl = new QHBoxLayout(printer);
  PrinterNames = new QComboBox(printer);
  Button4 = new QPushButton("Properties", printer);
  pl->addWidget(PrinterNames, 1);
  pl->addWidget(Button4);
  connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
  left->addWidget(printer);

  auto* buttons = new QHBoxLayout;
  Button1 = new QPushButton("Print", this);
  Button1->setDefault(true);
  Button2 = new QPushButton("Cancel", this);
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  left->addLayout(buttons);

  GroupBox5 = new QGroupBox(" Preview ", this);
  auto* vl = new QVBoxLayout(GroupBox5);
  vl->setContentsMargins(0, 0, 0, 0);
  ImagoView1 = new TImagoView(GroupBox5);
  ImagoView1->SetBackgroundStyle(pxbsCropShadow);
  vl->addWidget(ImagoView1);
  root->addWidget(GroupBox5, 1);
  ImagoView1->setMinimumSize(300, 320);
  // The design size grows to what the controls need at the system's font
  // before the window exists: a window made smaller and grown only when it
  // is shown can come up at its first size (the X server reports it after
  // the growth), squashing the groups.
  resize(QSize(664, 359).expandedTo(minimumSizeHint()));
}

TPrnForm2::~TPrnForm2() = default;

QLineEdit* TPrnForm2::Edit(int side) const {
  switch (side) {
    case 0: return Edit1;
    case 1: return Edit2;
    case 2: return Edit3;
    default: return Edit4;
  }
}

// Language is set first because UpdateMarginsCaption reads it.
void TPrnForm2::LocalizeCaptions(TMsgLanguage language) {
  Language = language;
  setWindowTitle(QString::fromStdString(GetMessageText(91, language)));
  UpdateMarginsCaption();
  TopLabel->setText(QString::fromStdString(GetMessageText(30, language)));
  LeftLabel->setText(QString::fromStdString(GetMessageText(29, language)));
  RightLabel->setText(QString::fromStdString(GetMessageText(94, language)));
  BottomLabel->setText(QString::fromStdString(GetMessageText(95, language)));
  GroupBox5->setTitle(QString::fromStdString(" " + GetMessageText(0, language) + " "));
  SizeGroup->setTitle(QString::fromStdString(" " + GetMessageText(97, language) + " "));
  // The former value is put back instead of false, so a hold set by the caller survives this
  // method.
  const bool held = Busy;
  Busy = true;  // renaming the items is no change of the size
  for (int i = 0; i < 3; ++i) ComboBox1->setItemText(i, QString::fromStdString(GetMessageText(98 + i, language)));
  Busy = held;
  Button2->setText(QString::fromStdString(GetMessageText(4, language)));
}

// Has to be called again after MeasureUnit changes, as nothing else updates the unit in the title.
void TPrnForm2::UpdateMarginsCaption() {
  const bool cm = MeasureUnit == pxduCm || MeasureUnit == pxduSelectableDefCm;
  GroupBox1->setTitle(QString::fromStdString(" " + GetMessageText(92, Language) + " (" +
                                             (cm ? std::string("cm") : GetMessageText(93, Language)) + ") "));
}

double TPrnForm2::MarginDivisor() const {
  return (MeasureUnit == pxduCm || MeasureUnit == pxduSelectableDefCm) ? 2.54 : 1.0;
}

// The text is in the shown unit: "5.08" is 2 inches when the unit is cm and 5.08 inches otherwise.
double TPrnForm2::MarginInches(int side) const {
  return TextToFloatAnySeparator(Edit(side)->text().toStdString(), 0) / MarginDivisor();
}

bool TPrnForm2::MarginsUsable() const {
  const double top = MarginInches(0), left = MarginInches(1), right = MarginInches(2), bottom = MarginInches(3);
  for (double m : {top, left, right, bottom})
    if (!std::isfinite(m) || m < 0) return false;
  TPrinter* p = Printer();
  TCanvas* c = p->Canvas();
  // The resolutions are divisors below, so a printer that reports none makes the margins unusable.
  const int dx = c->GetDeviceCaps(LOGPIXELSX), dy = c->GetDeviceCaps(LOGPIXELSY);
  if (dx <= 0 || dy <= 0) return false;
  // Printable size in inches: 2400 dots at 300 per inch are 8 inches. Left and right margins of 4
  // each are then refused, since their sum must stay below the width.
  const double w = double(p->PageWidth()) / dx, h = double(p->PageHeight()) / dy;
  return left + right < w && top + bottom < h;
}

void TPrnForm2::FormActivate(const std::string& storedPrinter) {
  StoredPrinter = storedPrinter;
  // The page may differ from that of the last showing, so its kept rendering must not be used
  // again.
  FKeptPreview.Clear();
  QApplication::processEvents();
  const bool held = Busy;
  Busy = true;  // filling the list draws nothing
  PrinterNames->clear();
  for (const std::string& n : Printer()->Printers()) PrinterNames->addItem(QString::fromStdString(n));
  if (PrinterNames->count() > 0) PrinterNames->setCurrentIndex(PrinterIndexByName(storedPrinter));
  (void)held;
  // Cleared whatever its value was before: this ends the hold the caller set while filling the
  // controls, and lets the first preview through.
  Busy = false;
  printpreview();
}

void TPrnForm2::printpreview() {
  if (Busy) return;
  ++FPreviewCount;
  // Reset first, so that PreviewDrawn is true only after a layout has completed.
  FPreviewDrawn = false;
  int sizeMode = ComboBox1->currentIndex();
  // With no entry selected the index is -1, and "Fit to page" is used.
  if (sizeMode < 0) sizeMode = 1;
  const double top = MarginInches(0), left = MarginInches(1), right = MarginInches(2), bottom = MarginInches(3);
  TBitmap bitmap;
  TImagoIO* io = PrintedIO;
  const bool haveImage = io && io->PxBitmap() && io->PxBitmap()->Width() >= 1 && io->PxBitmap()->Height() >= 1;
  if (haveImage && MarginsUsable()) {
    // Declared outside the annotation block because it owns the image that `from` may point to,
    // which must live until the preview is laid out.
    std::unique_ptr<TImagoVect> layer;
    TImagoIO* from = io;
    if (CheckBox1->isChecked()) {
      // Annotations are burnt into a copy, so the caller's page keeps its pixels.
      layer = std::make_unique<TImagoVect>();
      TImagoIO* lio = layer->GetImageIO();
      if (PrintedLayer)
        layer->Assign(PrintedLayer);  // the image and its objects
      else
        lio->PxBitmap()->Assign(io->PxBitmap());
      // The layout below reads this copy instead of the page, so it needs the page's resolution
      // and printing filter.
      lio->Params().SetDpiX(io->Params().DpiX());
      lio->Params().SetDpiY(io->Params().DpiY());
      lio->PrintingFilter = io->PrintingFilter;
      layer->Update();
      if (io->Params().ImagingAnnot()) CopyObjectsToVect(*io->Params().ImagingAnnot(), layer.get());
      if (layer->ObjectsCount() > 0) {
        // A black and white or palette image could not hold the objects' colours. A page without
        // objects keeps its format.
        lio->PxBitmap()->SetPixelFormat(px24RGB);
        layer->BurnObjectsIntoImage(false);
        layer->RemoveAllObjects();
      }
      from = lio;
    }
    // Takes the pointer to this window's member out of the image on leaving the block, also by an
    // exception, as the caller's image may outlive the window. Declared after `layer`, it is
    // destroyed first, while the copy still exists.
    struct TKeep {
      TImagoIO* io;
      ~TKeep() { io->KeptPreview = nullptr; }
    } keep{from};
    from->KeptPreview = &FKeptPreview;
    // The tag keeps the two renderings apart, so that ticking the box does not bring back the page
    // without annotations.
    from->KeptPreviewTag = CheckBox1->isChecked() ? 1 : 0;  // with or without the annotations
    from->PreviewPrintImage(&bitmap, ImagoView1->width(), ImagoView1->height(), Printer(), left, top, right, bottom,
                            1, 1, uint8_t(sizeMode), 0, 0, 1.0);
    FPreviewDrawn = true;
    ImagoView1->AssignBitmap(&bitmap);
  } else {
    ImagoView1->Blank();
  }
  ImagoView1->Update();
}

// The step is 0.01 in the shown unit, so a hundredth of a centimetre when that is cm.
void TPrnForm2::UpDownClick(int side, bool up) {
  QLineEdit* e = Edit(side);
  double v = TextToFloatAnySeparator(e->text().toStdString(), 0) + (up ? 0.01 : -0.01);
  // Written as a negated test so that a NaN also becomes 0. At "0" a down step leaves the text as
  // it was, and no redraw follows.
  if (!(v > 0)) v = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  e->setText(buf);  // the change redraws the preview
}

void TPrnForm2::PortraitButtonClick() {
  TPrinter* p = Printer();
  TPrinterOrientation o = poPortrait;
  if (LandScapeButton->isChecked()) {
    o = poLandscape;
  } else if (AutoButton->isChecked()) {
    // Automatic takes landscape only for a page wider than high: 2200 x 1700 turns, while a square
    // page or no image stays portrait.
    TPxBitmap* b = PrintedIO ? PrintedIO->PxBitmap() : nullptr;
    if (b && b->Width() > b->Height()) o = poLandscape;
  }
  // A running job keeps its orientation. Otherwise it is set on the shared printer, whose page
  // size MarginsUsable and the preview read.
  if (!p->Printing()) p->SetOrientation(o);
  printpreview();
}

void TPrnForm2::Button4Click() {
  QPrinter* qp = Printer()->QtPrinter();
  if (qp) {
    QPrintDialog dialog(qp, this);
    dialog.exec();
  }
  // Redrawn whatever the dialog's result, as paper or orientation may have changed.
  printpreview();
}

void TPrnForm2::FormClose() {
  ImagoView1->Blank();
  FKeptPreview.Clear();
}

void TPrnForm2::showEvent(QShowEvent* e) {
  // The window is never smaller than its groups need (the design size is
  // smaller than the controls at the system's font): on the first show the
  // window system may keep the size it was created with.
  if (QLayout* l = layout()) l->activate();
  // Read after the layout was activated, so that it reflects the current captions and font.
  const QSize least = minimumSizeHint();
  if (width() < least.width() || height() < least.height()) resize(size().expandedTo(least));
  QDialog::showEvent(e);
  // Uses the name in StoredPrinter, so the caller has to set it before showing the window.
  FormActivate(StoredPrinter);
}

// accept and reject both end here, so the preview is released on "Print" as well as on "Cancel".
// The controls keep their values for the caller to read.
void TPrnForm2::done(int result) {
  FormClose();
  QDialog::done(result);
}
