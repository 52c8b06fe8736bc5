/*
 * Lets the user edit the settings for writing an image in one of several formats, and shows the
 * source beside the result they give. ReadControls moves values from the active page into the work
 * copy FWork, and ShowParameters moves them back; FReady blocks reading while controls are being
 * filled. RunPreview writes the source with the work values to learn the size and then builds the
 * result picture. The caller's parameters change in StoreParameters, reached from OK or Apply. The
 * setters must run before the first show, which activates the form.
 */
#include "imaging/views/PxPreviews.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cmath>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMessages.h"
#include "imaging/model/PxStreams.h"
#include "imaging/proc/ImagoProc.h"
#include "imaging/views/ImagoView.h"
#include "imaging/views/PxPaletteDialog.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Streams.h"

namespace {

const char* const ResultFailedCaption = "Result can not be shown but parameters may be entered";

// A comma goes in front of a digit when the number of digits still to come, itself included,
// divides by three. For 1234567 that happens at positions 1 and 4, giving 1,234,567. The sign is
// put back last so that it never counts as a digit.
std::string WithThousands(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

QComboBox* Combo(QWidget* parent, const char* name, const QStringList& items) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  c->addItems(items);
  return c;
}
QSpinBox* Spin(QWidget* parent, const char* name, int lo, int hi) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(name);
  s->setRange(lo, hi);
  return s;
}
QCheckBox* Check(QWidget* parent, const char* name, const char* text) {
  auto* c = new QCheckBox(QString::fromUtf8(text), parent);
  c->setObjectName(name);
  return c;
}
QLineEdit* Line(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  return e;
}
QSlider* Track(QWidget* parent, const char* name, int lo, int hi) {
  auto* t = new QSlider(Qt::Horizontal, parent);
  t->setObjectName(name);
  t->setRange(lo, hi);
  return t;
}
// The button serves as a colour swatch. SetPanelColor stores and paints its colour, and
// auto-default is off so that Enter does not open a colour choice by way of a focused swatch.
QPushButton* ColorPanel(QWidget* parent, const char* name) {
  auto* b = new QPushButton(parent);
  b->setObjectName(name);
  b->setMinimumSize(40, 20);
  b->setAutoDefault(false);
  return b;
}

// Indexed by the FileType value, so the order of entries must follow the io constants; -1 marks a
// type that has no page. Types 13 and 14 share the JPEG 2000 page. Entries name the full page, and
// Activate moves on to the simplified one where needed.
const int PageOfType[] = {-1, TfPxPreviews::pgTIFF, TfPxPreviews::pgGIF, TfPxPreviews::pgJPEG, TfPxPreviews::pgPCX,
                          TfPxPreviews::pgBMP, -1, -1, TfPxPreviews::pgPNG, -1, -1, TfPxPreviews::pgTGA, -1,
                          TfPxPreviews::pgJ2000, TfPxPreviews::pgJ2000};

// The full and simplified pages of a format share one mask bit; Activate decides which of the two
// is shown. A new page without its own case would fall into the default and take the JPEG 2000
// bit.
uint16_t PageBit(int page) {
  switch (page) {
    case TfPxPreviews::pgJPEG: case TfPxPreviews::pgJPEG2: return ppJPEG;
    case TfPxPreviews::pgTIFF: case TfPxPreviews::pgTIFF2: return ppTIFF;
    case TfPxPreviews::pgGIF: case TfPxPreviews::pgGIF2: return ppGIF;
    case TfPxPreviews::pgBMP: return ppBMP;
    case TfPxPreviews::pgPCX: return ppPCX;
    case TfPxPreviews::pgPNG: return ppPNG;
    case TfPxPreviews::pgTGA: return ppTGA;
    default: return ppJ2000;
  }
}

bool IsSimplifiedVariant(int page) {
  return page == TfPxPreviews::pgJPEG2 || page == TfPxPreviews::pgTIFF2 || page == TfPxPreviews::pgGIF2;
}
// The full pages that have a simplified twin. The twin must directly follow its full page in the
// page order, because Activate reaches it by adding one.
bool HasSimplifiedVariant(int page) {
  return page == TfPxPreviews::pgJPEG || page == TfPxPreviews::pgTIFF || page == TfPxPreviews::pgGIF;
}

// Bits and samples of the colour lists.
void TiffColors(int index, int& bits, int& samples) {
  static const int b[] = {1, 4, 8, 16, 8};
  // A combo box without a selection reports -1, which the clamp turns into the first entry. Index
  // 3 gives one sample of 16 bits, index 4 three samples of 8 bits.
  index = std::clamp(index, 0, 4);
  bits = b[index];
  samples = index == 4 ? 3 : 1;
}
void Colors4(int index, int& bits, int& samples) {  // B/W, 16, 256, 16M (BMP adds 16M 32-bit)
  static const int b[] = {1, 4, 8, 8, 8};
  index = std::clamp(index, 0, 4);
  bits = b[index];
  samples = index >= 3 ? 3 : 1;
}
// Index 1 gives one sample of 8 bits and index 2 three samples of 8 bits, so the two differ in the
// sample count alone.
void Colors3(int index, int& bits, int& samples) {  // B/W, 256, 16M
  index = std::clamp(index, 0, 2);
  bits = index == 0 ? 1 : 8;
  samples = index == 2 ? 3 : 1;
}

// Ties the wait cursor to a scope. Qt keeps override cursors on a stack, so each one set must be
// restored once, also when an exception leaves the scope.
struct WaitCursor {
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// The work copy exists from the start, so the pages and their handlers always have a target, even
// before a caller's parameters are set.
TfPxPreviews::TfPxPreviews(QWidget* parent) : TForm(parent), FWork(std::make_unique<TPxIOParams>()) {
  setObjectName("fPxPreviews");
  SetCaption(FNormalCaption);
  setMinimumSize(527, 425);

  auto* top = new QGridLayout(this);
  auto* panel2 = new QWidget(this);
  panel2->setObjectName("Panel2");
  auto* pl = new QGridLayout(panel2);
  SourceLabel = new QLabel("Source:", panel2);
  ResultLabel = new QLabel("Result:", panel2);
  Imago1 = new TImagoView(panel2);
  Imago1->setObjectName("Imago1");
  Imago2 = new TImagoView(panel2);
  Imago2->setObjectName("Imago2");
  for (TImagoView* v : {Imago1, Imago2}) {
    v->setMinimumSize(191, 135);
    v->SetBackground(clWhite);
    v->SetEnableAlphaChannel(true);
    v->SetLegacyBitmap(false);
  }
  // The source view alone takes the mouse. The result view follows it through OnViewChange below,
  // so both show the same part of the image.
  Imago1->SetMouseInteract(miZoom | miScroll);
  Imago2->SetMouseInteract(0);
  ProgressBar1 = new QProgressBar(panel2);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setMaximumHeight(12);
  pl->addWidget(SourceLabel, 0, 0);
  pl->addWidget(ResultLabel, 0, 1);
  pl->addWidget(Imago1, 1, 0);
  pl->addWidget(Imago2, 1, 1);
  pl->addWidget(ProgressBar1, 2, 0, 1, 2);
  top->addWidget(panel2, 0, 0);

  auto* buttons = new QVBoxLayout;
  Button1 = new QPushButton("OK", this);
  Button1->setObjectName("Button1");
  Button1->setDefault(true);
  Button2 = new QPushButton("Cancel", this);
  Button2->setObjectName("Button2");
  Button3 = new QPushButton("&Preview", this);
  Button3->setObjectName("Button3");
  Button4 = new QPushButton("&Apply", this);
  Button4->setObjectName("Button4");
  // Apply starts hidden and disabled: SetPreviewsParams shows it on request, and ReadControls
  // enables it after the first edit.
  Button4->setEnabled(false);
  Button4->setVisible(false);
  for (QPushButton* b : {Button1, Button2, Button3, Button4}) {
    b->setMinimumSize(87, 23);
    buttons->addWidget(b);
  }
  buttons->addStretch();
  top->addLayout(buttons, 0, 1, 2, 1);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName("PageControl1");
  PageControl1->setMinimumSize(417, 217);
  top->addWidget(PageControl1, 1, 0);
  chkLockPreview = Check(this, "chkLockPreview", "Lock Preview");
  chkLockPreview->setToolTip("Automatically updates your preview with the changes you have selected");
  top->addWidget(chkLockPreview, 2, 0);

  BuildPages();

  connect(Button1, &QPushButton::clicked, this, [this] { ButtonOK(); });
  connect(Button2, &QPushButton::clicked, this, [this] { SetModalResult(mrCancel); });
  connect(Button3, &QPushButton::clicked, this, [this] { RunPreview(); });
  connect(Button4, &QPushButton::clicked, this, [this] { ButtonApply(); });
  // The clicked signal comes from the user and not from setChecked, so Activate can set the box
  // without starting a preview. While the preview is locked the Preview button has no use and is
  // disabled.
  connect(chkLockPreview, &QCheckBox::clicked, this, [this](bool on) {
    Button3->setEnabled(!on);
    if (on) RunPreview();
  });
  // Connected after BuildPages, because adding the first tab already changes the current page.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this](int) { PageChanged(); });
  auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(esc, &QShortcut::activated, this, [this] { SetModalResult(mrCancel); });

  // Zoom and position are set between LockUpdate and UnlockUpdate so that they count as one
  // change. The link runs one way, from source to result.
  Imago1->OnViewChange = [this](TImagoView*, int) {
    Imago2->LockUpdate();
    Imago2->SetZoomX(Imago1->ZoomX());
    Imago2->SetZoomY(Imago1->ZoomY());
    Imago2->SetViewXY(Imago1->ViewX(), Imago1->ViewY());
    Imago2->UnlockUpdate();
  };
  Imago1->SetOnProgress([this](TPxView*, int per) { Progress(per); });
  Imago2->SetOnProgress([this](TPxView*, int per) { Progress(per); });
}

// The view callbacks capture this form. The views are child widgets that the base class destroys
// after this class's own members are gone, so the callbacks are cut first.
TfPxPreviews::~TfPxPreviews() {
  Imago1->OnViewChange = nullptr;
  Imago1->SetOnProgress(nullptr);
  Imago2->SetOnProgress(nullptr);
}

// Builds one form page for each TPage value, then connects the change handlers. The names and
// titles are indexed by page, so their order must match the enumeration. Connecting last keeps the
// filling of the lists from reaching the handlers.
void TfPxPreviews::BuildPages() {
  static const char* const names[pgCount] = {"TabSheetJPEG1", "TabSheetJPEG2", "TabSheetTIFF1", "TabSheetTIFF2",
                                             "TabSheetGIF1",  "TabSheetGIF2",  "TabSheetBMP1",  "TabSheetPCX1",
                                             "TabSheetPNG1",  "TabSheetTGA1",  "TabSheetJ20001"};
  static const char* const titles[pgCount] = {"JPEG", "JPEG", "TIFF", "TIFF", "GIF", "GIF",
                                              "BMP",  "PCX",  "PNG",  "TGA",  "JPEG 2000"};
  const QStringList tiffPhotometric = {"WHITEISZERO/Gray", "BLACKISZERO/Gray", "RGB",   "RGBPALETTE",
                                       "TRANSPMASK",       "CMYK",             "YCBCR", "CIELAB"};
  const QStringList gifColors = {"B/W", "4", "8", "16", "32", "64", "128", "256"};
  for (int p = 0; p < pgCount; ++p) {
    QWidget* page = new QWidget(PageControl1);
    page->setObjectName(names[p]);
    Pages[p] = page;
    auto* form = new QFormLayout(page);
    // The size labels are created before the page's own controls but get their rows after the
    // switch, which puts them at the bottom of the form.
    UncompressedLabel[p] = new QLabel(page);
    UncompressedLabel[p]->setObjectName(QString("Uncompressed") + names[p]);
    CompressedLabel[p] = new QLabel(page);
    CompressedLabel[p]->setObjectName(QString("Compressed") + names[p]);
    switch (p) {
      case pgJPEG: {
        Edit22 = Spin(page, "Edit22", 0, 100);
        TrackBar13 = Track(page, "TrackBar13", 0, 100);
        auto* row = new QHBoxLayout;
        row->addWidget(Edit22);
        row->addWidget(TrackBar13);
        form->addRow("&Quality:", row);
        // In this list and the DCT list the item index is itself the stored parameter value, so
        // items may not be reordered or inserted freely.
        ComboBox13 = Combo(page, "ComboBox13", {"RGB", "GrayScale", "YCbCr", "CMYK", "YCbCrK"});
        form->addRow("Color &space:", ComboBox13);
        ComboBox1 = Combo(page, "ComboBox1", {"ISLOW", "IFAST", "FLOAT"});
        form->addRow("&DCT method:", ComboBox1);
        Edit23 = Spin(page, "Edit23", 0, 100);
        form->addRow("S&moothing factor:", Edit23);
        CheckBox2 = Check(page, "CheckBox2", "&Optimal Huffman");
        CheckBox3 = Check(page, "CheckBox3", "P&rogressive");
        form->addRow(CheckBox2);
        form->addRow(CheckBox3);
        break;
      }
      case pgJPEG2: {
        Edit16 = Spin(page, "Edit16", 0, 100);
        TrackBar2 = Track(page, "TrackBar2", 0, 100);
        auto* row = new QHBoxLayout;
        row->addWidget(Edit16);
        row->addWidget(TrackBar2);
        form->addRow("&Quality:", row);
        break;
      }
      case pgTIFF:
        // Left empty here: FillTiffCompressionLists supplies the items on activation, since they
        // depend on whether an LZW encoder is present.
        ComboBox2 = Combo(page, "ComboBox2", {});
        form->addRow("&Compression:", ComboBox2);
        Edit1 = Spin(page, "Edit1", 0, 1000);
        form->addRow("&Image index:", Edit1);
        // The index is the photometric value that the TIFF rules in ShowParameters and
        // ReadControls test by number: 2 is RGB, 3 the palette, 5 CMYK.
        ComboBox3 = Combo(page, "ComboBox3", tiffPhotometric);
        form->addRow("&Photometric:", ComboBox3);
        ComboBox4 = Combo(page, "ComboBox4", {"B/W", "16", "256", "65536", "16M"});
        form->addRow("C&olors:", ComboBox4);
        {
          auto* group = new QGroupBox(" Scanned document info ", page);
          auto* g = new QFormLayout(group);
          Edit2 = Spin(group, "Edit2", -1000000, 1000000);
          Edit3 = Spin(group, "Edit3", -1000000, 1000000);
          g->addRow("Horizontal position:", Edit2);
          g->addRow("Vertical position:", Edit3);
          Edit4 = Line(group, "Edit4");
          Edit5 = Line(group, "Edit5");
          Edit6 = Line(group, "Edit6");
          g->addRow("&Name:", Edit4);
          g->addRow("&Description:", Edit5);
          g->addRow("Pa&ge name:", Edit6);
          Edit7 = Spin(group, "Edit7", -1, 65535);
          Edit8 = Spin(group, "Edit8", -1, 65535);
          auto* row = new QHBoxLayout;
          row->addWidget(Edit7);
          row->addWidget(new QLabel("of", group));
          row->addWidget(Edit8);
          g->addRow("Page n&umber:", row);
          form->addRow(group);
        }
        break;
      case pgTIFF2:
        ComboBox16 = Combo(page, "ComboBox16", {});
        form->addRow("&Compression:", ComboBox16);
        ComboBox17 = Combo(page, "ComboBox17", {"2", "16", "256", "16777216"});
        form->addRow("C&olors:", ComboBox17);
        break;
      case pgGIF:
        Edit9 = Spin(page, "Edit9", 0, 1000);
        form->addRow("&Image index:", Edit9);
        // Each item doubles the number of colours, so the index plus one is the bit depth: "32"
        // has index 4 and means 5 bits.
        ComboBox5 = Combo(page, "ComboBox5", gifColors);
        form->addRow("C&olors:", ComboBox5);
        CheckBox4 = Check(page, "CheckBox4", "&Transparent:");
        Panel3 = ColorPanel(page, "Panel3");
        form->addRow(CheckBox4, Panel3);
        CheckBox5 = Check(page, "CheckBox5", "I&nterlaced:");
        form->addRow(CheckBox5);
        Panel4 = ColorPanel(page, "Panel4");
        form->addRow("&Background:", Panel4);
        Edit10 = Spin(page, "Edit10", 0, 65535);
        Edit11 = Spin(page, "Edit11", 0, 65535);
        form->addRow("&Horizontal position:", Edit10);
        form->addRow("&Vertical position:", Edit11);
        Edit12 = Spin(page, "Edit12", 0, 65535);
        form->addRow("&Delay time:", Edit12);
        break;
      case pgGIF2:
        ComboBox18 = Combo(page, "ComboBox18", gifColors);
        form->addRow("C&olors:", ComboBox18);
        break;
      case pgBMP:
        ComboBox6 = Combo(page, "ComboBox6", {"UNCOMPRESSED", "RLE"});
        form->addRow("&Compression:", ComboBox6);
        ComboBox7 = Combo(page, "ComboBox7", {"B/W", "16", "256", "16M", "16M (32bit)"});
        form->addRow("C&olors:", ComboBox7);
        break;
      case pgPCX:
        ComboBox8 = Combo(page, "ComboBox8", {"UNCOMPRESSED", "RLE"});
        form->addRow("&Compression:", ComboBox8);
        ComboBox9 = Combo(page, "ComboBox9", {"B/W", "16", "256", "16M"});
        form->addRow("C&olors:", ComboBox9);
        break;
      case pgPNG:
        ComboBox10 = Combo(page, "ComboBox10", {"B/W", "256", "16M"});
        form->addRow("C&olors:", ComboBox10);
        CheckBox6 = Check(page, "CheckBox6", "I&nterlaced");
        form->addRow(CheckBox6);
        Panel1 = ColorPanel(page, "Panel1");
        form->addRow("&Background:", Panel1);
        ComboBox11 = Combo(page, "ComboBox11", {"None", "Sub", "Paeth"});
        form->addRow("&Filter:", ComboBox11);
        // The index is the compression level itself, from 0 for "None" to 9 for "Max".
        ComboBox12 = Combo(page, "ComboBox12", {"None", "1", "2", "3", "4", "5", "6", "7", "8", "Max"});
        form->addRow("&Compression:", ComboBox12);
        break;
      case pgTGA:
        ComboBox14 = Combo(page, "ComboBox14", {"B/W", "256", "16M"});
        form->addRow("C&olors:", ComboBox14);
        Panel5 = ColorPanel(page, "Panel5");
        form->addRow("&Background:", Panel5);
        CheckBox1 = Check(page, "CheckBox1", "&Compression:");
        form->addRow(CheckBox1);
        Edit13 = Line(page, "Edit13");
        Edit14 = Line(page, "Edit14");
        form->addRow("&Name:", Edit13);
        form->addRow("&Description:", Edit14);
        break;
      case pgJ2000: {
        // Whole thousandths of the rate, because neither a spin box nor a slider holds fractions:
        // 125 stands for a rate of 0.125.
        Edit15 = Spin(page, "Edit15", 0, 1000);
        TrackBar1 = Track(page, "TrackBar1", 0, 1000);
        auto* row = new QHBoxLayout;
        row->addWidget(Edit15);
        row->addWidget(TrackBar1);
        form->addRow("&Rate:", row);
        ComboBox15 = Combo(page, "ComboBox15", {"GrayScale", "RGB", "YCbCr"});
        form->addRow("Color &space:", ComboBox15);
        break;
      }
    }
    form->addRow("Uncompressed size:", UncompressedLabel[p]);
    form->addRow("Compressed size:", CompressedLabel[p]);
    PageControl1->addTab(page, titles[p]);
  }

  // Change handlers: preview-relevant controls re-run a locked preview.
  auto relevant = [this] { ReadControls(true); };
  // For values such as positions, names and delays, which RunPreview does not use when it builds
  // the result picture. They are stored and enable Apply but do not rerun a locked preview.
  auto plain = [this] { ReadControls(false); };
  for (QComboBox* c : {ComboBox13, ComboBox1, ComboBox2, ComboBox3, ComboBox4, ComboBox16, ComboBox17, ComboBox5,
                       ComboBox18, ComboBox6, ComboBox7, ComboBox8, ComboBox9, ComboBox10, ComboBox11, ComboBox12,
                       ComboBox14, ComboBox15})
    connect(c, qOverload<int>(&QComboBox::currentIndexChanged), this, relevant);
  for (QCheckBox* c : {CheckBox2, CheckBox3, CheckBox5, CheckBox6, CheckBox1})
    connect(c, &QCheckBox::toggled, this, relevant);
  // Enabling the swatch happens also when ShowParameters sets the box, while the read that follows
  // is then stopped by FReady.
  connect(CheckBox4, &QCheckBox::toggled, this, [this, plain](bool on) {
    Panel3->setEnabled(on);
    plain();
  });
  for (QSpinBox* s : {Edit23})
    connect(s, qOverload<int>(&QSpinBox::valueChanged), this, relevant);
  for (QSpinBox* s : {Edit1, Edit2, Edit3, Edit7, Edit8, Edit9, Edit10, Edit11, Edit12})
    connect(s, qOverload<int>(&QSpinBox::valueChanged), this, plain);
  // The textEdited signal comes with typing but not with setText, so filling the page raises
  // nothing here.
  for (QLineEdit* e : {Edit4, Edit5, Edit6, Edit13, Edit14}) connect(e, &QLineEdit::textEdited, this, plain);
  // Edit and track bar pairs move together.
  auto pair = [this, relevant](QSpinBox* edit, QSlider* track) {
    // Setting a value a control already has emits no signal, which ends the loop between the two.
    // Typing 80 moves the slider to 80; the slider sets the spin box to 80 without effect and then
    // reads the controls once. Both need the same range, or one would clamp the other.
    connect(edit, qOverload<int>(&QSpinBox::valueChanged), this, [track](int v) { track->setValue(v); });
    connect(track, &QSlider::valueChanged, this, [edit, relevant](int v) {
      edit->setValue(v);
      relevant();
    });
  };
  pair(Edit22, TrackBar13);
  pair(Edit16, TrackBar2);
  pair(Edit15, TrackBar1);
  // The two GIF swatches pass true, which restricts them to colours from the reduced palette.
  for (QPushButton* panel : {Panel3, Panel4, Panel1, Panel5})
    connect(panel, &QPushButton::clicked, this,
            [this, panel] { PickColor(panel, panel == Panel3 || panel == Panel4); });
}

void TfPxPreviews::SetSimplified(bool on) {
  FSimplified = on;
  // The full pages shown in simplified mode lose their advanced parts.
  const std::pair<TPage, QWidget*> advanced[] = {{pgPNG, Panel1},  {pgPNG, ComboBox11}, {pgPNG, ComboBox12},
                                                 {pgTGA, Panel5},  {pgTGA, CheckBox1},  {pgTGA, Edit13},
                                                 {pgTGA, Edit14},  {pgJ2000, ComboBox15}};
  // Hiding the row removes the label along with the field. The hidden controls are still filled
  // and read, so their values pass through unchanged.
  for (const auto& [page, control] : advanced)
    if (auto* form = qobject_cast<QFormLayout*>(Pages[page]->layout())) form->setRowVisible(control, !on);
  // The page control and the form shrink to the simplified sizes, scaled by
  // the screen's resolution; the pages shown keep the room they need.
  const int ppi = logicalDpiY();
  if (on) {
    int need = 0;
    // Full pages with a simplified twin are hidden in this mode, so their larger height does not
    // count.
    for (int p = 0; p < pgCount; ++p)
      if (!HasSimplifiedVariant(p)) need = std::max(need, Pages[p]->minimumSizeHint().height());
    need += PageControl1->tabBar()->sizeHint().height() + 8;
    // The fixed factor is a height in inches: at 96 dots per inch it gives 121 pixels, or more if
    // the shown pages need it.
    PageControl1->setMinimumHeight(std::max(int(ppi * 1.2708333), need));
    setMinimumHeight(0);
    // The old minimum has to be lifted first, or the form could not shrink. At 96 dots per inch
    // the target is 360 pixels.
    resize(width(), std::max(minimumSizeHint().height(), int(ppi * 3.75)));
  } else {
    // These are the minimum heights the constructor set, so switching the mode back restores them.
    PageControl1->setMinimumHeight(217);
    setMinimumHeight(425);
  }
}

void TfPxPreviews::SetPreviewsParams(TPxPreviewsParams options) {
  FOptions = options;
  Button4->setVisible((options & pxppApplyButton) != 0);
}

// Fills the source view with a copy of the image, so the caller's bitmap is not touched. A null or
// empty image, or a failed copy or conversion, returns false, and RunPreviewsDialog then does not
// show the form.
bool TfPxPreviews::SetSourceImage(TPxBitmap* image) {
  if (!image || image->IsEmpty()) return false;
  TPxBitmap* own = Imago1->GetImageBitmap();
  try {
    own->Assign(image);
    // The preview works from px24RGB or px1g pixels; other formats are converted once here.
    if (own->PixelFormat() != px24RGB && own->PixelFormat() != px1g) own->SetPixelFormat(px24RGB);
  } catch (const std::exception&) {
    return false;
  }
  if (own->IsEmpty()) return false;
  Imago1->Update();
  // An earlier result belongs to the previous image, so it is cleared until the next preview.
  Imago2->Blank();
  return true;
}

// Needs the parameters set beforehand, because ppFileType adds the page of the current FileType.
// With ppFileType alone, type 3 adds the JPEG bit and returns true, while type 6 has no page, adds
// nothing and returns false.
bool TfPxPreviews::SetVisiblePages(uint16_t mask) {
  FMask = mask;
  if (mask & ppFileType) {
    const int type = FParams ? FParams->FileType : 0;
    const int page = type >= 0 && type < int(std::size(PageOfType)) ? PageOfType[type] : -1;
    if (page >= 0) FMask |= PageBit(page);
  }
  return FMask != ppFileType;
}

// Replaces captions by numbered messages in the chosen language. Most empty messages leave the
// present caption, while the form caption and the Preview button fall back to English.
void TfPxPreviews::SetLanguage(TMsgLanguage language) {
  FLanguage = language;
  auto text = [language](int n) { return QString::fromStdString(GetMessageText(n, language)); };
  FNormalCaption = GetMessageText(37, language);
  if (FNormalCaption.empty()) FNormalCaption = "Parameters preview";
  SetCaption(FNormalCaption);
  Button3->setText(text(0).isEmpty() ? "&Preview" : text(0));
  SourceLabel->setText(text(1) + ":");
  ResultLabel->setText(text(2) + ":");
  if (!text(3).isEmpty()) Button1->setText(text(3));
  if (!text(4).isEmpty()) Button2->setText(text(4));
  if (!text(5).isEmpty()) chkLockPreview->setText(text(5));
  if (!text(120).isEmpty()) Button4->setText(text(120));
  for (int p = 0; p < pgCount; ++p) {
    auto* form = qobject_cast<QFormLayout*>(Pages[p]->layout());
    if (!form) continue;
    // The row labels were created by the form layout and are not kept in fields, so they are
    // looked up through the field they belong to.
    if (auto* l = qobject_cast<QLabel*>(form->labelForField(UncompressedLabel[p])); l && !text(43).isEmpty())
      l->setText(text(43) + ":");
    if (auto* l = qobject_cast<QLabel*>(form->labelForField(CompressedLabel[p])); l && !text(44).isEmpty())
      l->setText(text(44) + ":");
  }
}

// Compares page widgets, so the result does not depend on tab positions. Without a match it falls
// back to the JPEG page.
TfPxPreviews::TPage TfPxPreviews::ActivePage() const {
  QWidget* w = PageControl1->currentWidget();
  for (int p = 0; p < pgCount; ++p)
    if (Pages[p] == w) return TPage(p);
  return pgJPEG;
}

bool TfPxPreviews::IsPageVisible(TPage page) const { return PageControl1->isTabVisible(PageControl1->indexOf(Pages[page])); }

// A hidden page is ignored, which leaves the current page as it is.
void TfPxPreviews::SetActivePage(TPage page) {
  if (IsPageVisible(page)) PageControl1->setCurrentWidget(Pages[page]);
}

void TfPxPreviews::showEvent(QShowEvent* e) {
  TForm::showEvent(e);
  // Activation belongs to the first show; showing the form again keeps the user's edits and page.
  if (!FActivated) Activate();
}

// Turns the options collected by the setters into the form's first state. FReady stays false
// meanwhile, so the signals of controls being filled do not write into FWork, and PageChanged
// ignores page switches until FActivated is set.
void TfPxPreviews::Activate() {
  FReady = false;
  const bool locked = (FOptions & pxppDefaultLockPreview) != 0;
  chkLockPreview->setChecked(locked);
  Button3->setEnabled(!locked);
  const bool all = FMask & ppAll;
  int formatPage = -1;
  if (FParams && FParams->FileType >= 0 && FParams->FileType < int(std::size(PageOfType)))
    formatPage = PageOfType[FParams->FileType];
  // Moves from the full page to its simplified twin, for example from pgJPEG to pgJPEG2.
  if (formatPage >= 0 && FSimplified && HasSimplifiedVariant(formatPage)) ++formatPage;
  int first = -1;
  for (int p = 0; p < pgCount; ++p) {
    bool show = all || (FMask & PageBit(p));
    // Both pages of a format pass the mask test, so this line and the next keep the one that suits
    // the mode.
    if (show && HasSimplifiedVariant(p) && FSimplified) show = false;
    if (show && IsSimplifiedVariant(p) && !FSimplified) show = false;
    PageControl1->setTabVisible(PageControl1->indexOf(Pages[p]), show);
    if (show && first < 0) first = p;
  }
  // The lists must be filled before ShowParameters selects an entry in them.
  FillTiffCompressionLists();
  Imago1->SetChessboardSize(12);
  Imago2->SetChessboardSize(12);
  if (formatPage >= 0 && IsPageVisible(TPage(formatPage)))
    PageControl1->setCurrentWidget(Pages[formatPage]);
  else if (first >= 0)
    PageControl1->setCurrentWidget(Pages[first]);
  // Done after the page is chosen, because ShowParameters fills the active page alone. PageChanged
  // did not do it, as the form is not yet activated.
  LoadParameters();
  ShowParameters();
  Imago1->Fit();
  // Must be set before RunPreview, which returns at once on a form that is not activated.
  FActivated = true;
  FReady = true;
  Button4->setEnabled(false);
  RunPreview();
}

// The item order is the contract for TiffCompressionToIndex and TiffIndexToCompression: a change
// here needs the same change in both. LZW is offered when an encoder is installed.
void TfPxPreviews::FillTiffCompressionLists() {
  QStringList items = {"UNCOMPRESSED", "CCITT1D", "G3FAX1D", "G3FAX2D", "G4FAX"};
  if (TiffLzwEncodeProc) items << "LZW";
  items << "JPEG" << "PACKBITS" << "ZIP";
  for (QComboBox* c : {ComboBox2, ComboBox16}) {
    // Keeps clear and addItems from reporting index changes to the handlers.
    const QSignalBlocker block(c);
    c->clear();
    c->addItems(items);
  }
}

int TfPxPreviews::TiffCompressionToIndex(int v) const {
  const bool lzw = TiffLzwEncodeProc != nullptr;
  if (v >= 0 && v <= 4) return v;
  // Without the LZW entry the items behind it move up by one: JPEG is at 5 instead of 6, PACKBITS
  // at 6 and ZIP at 7.
  const int shift = lzw ? 0 : 1;
  switch (v) {
    case ioTIFF_LZW: return lzw ? 5 : 6;  // PACKBITS without the encoder
    case ioTIFF_JPEG: return 6 - shift;
    case ioTIFF_PACKBITS: return 7 - shift;
    case ioTIFF_ZIP: return 8 - shift;
    default: return 0;
  }
}

// The reverse mapping, with one table for each form of the list. An index outside it, such as -1
// for no selection, gives 0. An LZW value shown without the encoder comes back as PACKBITS.
int TfPxPreviews::TiffIndexToCompression(int index) const {
  static const int withLzw[] = {0, 1, 2, 3, 4, ioTIFF_LZW, ioTIFF_JPEG, ioTIFF_PACKBITS, ioTIFF_ZIP};
  static const int without[] = {0, 1, 2, 3, 4, ioTIFF_JPEG, ioTIFF_PACKBITS, ioTIFF_ZIP};
  if (TiffLzwEncodeProc) return index >= 0 && index < 9 ? withLzw[index] : 0;
  return index >= 0 && index < 8 ? without[index] : 0;
}

// Starts the work copy afresh from the caller's parameters, which drops edits not yet stored.
// Without caller's parameters the work copy keeps its values.
void TfPxPreviews::LoadParameters() {
  if (FParams) FWork->Assign(*FParams);
  FWork->FreePalette();
}

// The colour lives in the "rgb" property and the style sheet merely shows it. Red is in the high
// byte here: (255, 128, 0) is stored as 0xFF8000, the reverse of the byte order in TColor.
void TfPxPreviews::SetPanelColor(QPushButton* panel, const TRGBColor& c) {
  panel->setProperty("rgb", (int(c.r) << 16) | (int(c.g) << 8) | int(c.b));
  panel->setStyleSheet(QString("background-color: rgb(%1,%2,%3)").arg(c.r).arg(c.g).arg(c.b));
}

TRGBColor TfPxPreviews::PanelColor(QPushButton* panel) const {
  // A swatch whose colour was never set has no such property and reads as 0, which is black.
  const int v = panel->property("rgb").toInt();
  return MakeRGBColor(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
}

// Fills the active page from FWork. The change signals this raises would read a half-filled page
// back into FWork, so FReady is off meanwhile and then returns to its earlier state, which lets
// callers that already turned it off keep it off.
void TfPxPreviews::ShowParameters() {
  const bool was = FReady;
  FReady = false;
  TPxIOParams& w = *FWork;
  const int bits = w.BitsPerSample, samples = w.SamplesPerPixel;
  switch (ActivePage()) {
    case pgJPEG:
      Edit22->setValue(w.JpegQuality);
      TrackBar13->setValue(w.JpegQuality);
      // A stored value beyond the list shows as the last entry.
      ComboBox13->setCurrentIndex(std::min<int>(w.JpegColorSpace, 4));
      ComboBox1->setCurrentIndex(std::min<int>(w.JpegDctMethod, 2));
      CheckBox2->setChecked(w.JpegOptimalHuffman);
      Edit23->setValue(w.JpegSmoothing);
      CheckBox3->setChecked(w.JpegProgressive);
      break;
    case pgJPEG2:
      Edit16->setValue(w.JpegQuality);
      TrackBar2->setValue(w.JpegQuality);
      break;
    case pgTIFF: {
      ComboBox2->setCurrentIndex(TiffCompressionToIndex(w.TiffCompression));
      Edit1->setValue(w.TiffImageIndex());
      ComboBox3->setCurrentIndex(std::min<int>(w.TiffPhotometric, 7));
      int c = 4;
      // The depth gives a first guess, which the photometric value then overrides. With
      // photometric 0 and three 8-bit samples the guess is 4 (16M), but gray allows B/W or 256
      // here, so 2 is shown.
      if (samples == 1) c = bits == 1 ? 0 : bits <= 4 ? 1 : bits <= 8 ? 2 : 3;
      const int ph = w.TiffPhotometric;
      if (ph == 5 || ph == 6 || ph == 7) c = 4;
      else if (ph >= 2 && c == 0) c = 4;
      else if (ph <= 1) c = bits == 1 && samples == 1 ? 0 : 2;
      ComboBox4->setCurrentIndex(c);
      Edit2->setValue(w.TiffXPos);
      Edit3->setValue(w.TiffYPos);
      Edit4->setText(QString::fromStdString(w.TiffDocumentName));
      Edit5->setText(QString::fromStdString(w.TiffImageDescription));
      Edit6->setText(QString::fromStdString(w.TiffPageName));
      Edit7->setValue(w.TiffPageNumber);
      Edit8->setValue(w.TiffPageCount);
      break;
    }
    case pgTIFF2: {
      const int cmp = w.TiffCompression;
      // This changes the work copy and not just the controls: the CCITT methods take one-bit
      // images and JPEG is used with three 8-bit samples, so the depth is brought into line before
      // it is shown.
      if (cmp >= ioTIFF_CCITT1D && cmp <= ioTIFF_G4FAX) w.BitsPerSample = 1, w.SamplesPerPixel = 1;
      if (cmp == ioTIFF_JPEG) w.BitsPerSample = 8, w.SamplesPerPixel = 3;
      ComboBox16->setCurrentIndex(TiffCompressionToIndex(cmp));
      const int b = w.BitsPerSample;
      ComboBox17->setCurrentIndex(w.SamplesPerPixel >= 3 ? 3 : b == 1 ? 0 : b <= 4 ? 1 : 2);
      break;
    }
    case pgGIF:
      Edit9->setValue(w.GifImageIndex());
      // The index is the depth less one: 8 bits select "256", and a depth above 8 is clamped to
      // the same entry.
      ComboBox5->setCurrentIndex(std::clamp(bits - 1, 0, 7));
      CheckBox4->setChecked(w.GifTransparent);
      Panel3->setEnabled(w.GifTransparent);
      SetPanelColor(Panel3, w.GifTranspColor);
      CheckBox5->setChecked(w.GifInterlaced);
      SetPanelColor(Panel4, w.GifBackground);
      Edit10->setValue(w.GifXPos);
      Edit11->setValue(w.GifYPos);
      Edit12->setValue(w.GifDelayTime);
      break;
    case pgGIF2:
      ComboBox18->setCurrentIndex(std::clamp(bits - 1, 0, 7));
      break;
    case pgBMP:
      ComboBox6->setCurrentIndex(w.BmpCompression ? 1 : 0);
      // One sample with a depth other than 1 or 4 shows as 256 colours, and more than one sample
      // as 16M.
      ComboBox7->setCurrentIndex(samples == 1 ? (bits == 1 ? 0 : bits == 4 ? 1 : 2) : 3);
      break;
    case pgPCX:
      ComboBox8->setCurrentIndex(w.PcxCompression ? 1 : 0);
      ComboBox9->setCurrentIndex(samples == 1 ? (bits == 1 ? 0 : bits == 4 ? 1 : 2) : 3);
      break;
    case pgPNG:
      ComboBox10->setCurrentIndex(samples == 1 ? (bits == 1 ? 0 : 1) : 2);
      CheckBox6->setChecked(w.PngInterlaced);
      SetPanelColor(Panel1, w.PngBackground);
      ComboBox11->setCurrentIndex(std::min<int>(w.PngFilter, 2));
      ComboBox12->setCurrentIndex(std::clamp(w.PngCompressionLevel, 0, 9));
      break;
    case pgTGA:
      ComboBox14->setCurrentIndex(samples == 1 ? (bits == 1 ? 0 : 1) : 2);
      SetPanelColor(Panel5, w.TgaBackground);
      CheckBox1->setChecked(w.TgaCompressed);
      Edit13->setText(QString::fromStdString(w.TgaImageId));
      Edit14->setText(QString::fromStdString(w.TgaAuthor));
      break;
    case pgJ2000: {
      // Rounded rather than cut off, since a decimal rate times 1000 may land just below the whole
      // number.
      const int rate = static_cast<int>(std::lround(w.J2kRate * 1000));
      Edit15->setValue(rate);
      TrackBar1->setValue(rate);
      ComboBox15->setCurrentIndex(std::min<int>(w.J2kColorSpace, 2));
      break;
    }
    default:
      break;
  }
  ShowSizes();
  FReady = was;
}

void TfPxPreviews::ShowSizes() {
  const std::string u = UncompressedSizeText(), c = CompressedSizeText();
  // The sizes belong to the one source and the last preview, not to a format, so every page gets
  // the same text.
  for (int p = 0; p < pgCount; ++p) {
    UncompressedLabel[p]->setText(QString::fromStdString(u));
    CompressedLabel[p]->setText(QString::fromStdString(c));
  }
}

std::string TfPxPreviews::UncompressedSizeText() const {
  TPxBitmap* b = Imago1->GetImageBitmap();
  if (!b || b->IsEmpty()) return "";
  // Multiplied in 64 bits, so the size of a large image does not overflow an int.
  return WithThousands(int64_t(b->RowLength()) * b->Height()) + " bytes";
}

std::string TfPxPreviews::CompressedSizeText() const {
  // A negative size means that no finished write stands behind it, and the label stays blank.
  return FCompressedSize < 0 ? std::string() : WithThousands(FCompressedSize) + " bytes";
}

// Copies the active page into FWork, enables Apply and reruns a locked preview if asked. The TIFF
// pages adjust their own combo boxes on the way, so FReady is off to keep those changes from
// calling this method again.
void TfPxPreviews::ReadControls(bool previewRelevant) {
  if (!FReady) return;
  FReady = false;
  TPxIOParams& w = *FWork;
  int bits = w.BitsPerSample, samples = w.SamplesPerPixel;
  switch (ActivePage()) {
    case pgJPEG:
      w.JpegQuality = Edit22->value();
      w.JpegColorSpace = uint8_t(ComboBox13->currentIndex());
      w.JpegDctMethod = uint8_t(ComboBox1->currentIndex());
      w.JpegOptimalHuffman = CheckBox2->isChecked();
      w.JpegSmoothing = Edit23->value();
      w.JpegProgressive = CheckBox3->isChecked();
      break;
    case pgJPEG2:
      w.JpegQuality = Edit16->value();
      break;
    case pgTIFF: {
      // Colours and photometric follow each other.
      const int ph = ComboBox3->currentIndex(), oldPh = w.TiffPhotometric;
      int colors = ComboBox4->currentIndex();
      // Classifies the stored depth the way the colour list does, so that a comparison with the
      // list shows whether the user changed the colours.
      const int oldColors = [&] {
        if (samples == 1) return bits == 1 ? 0 : bits <= 4 ? 1 : bits <= 8 ? 2 : 3;
        return 4;
      }();
      // The list that changed decides, and the other follows. Going from RGB to BLACKISZERO with
      // 16M selected brings the colours to index 2, which is 256.
      if (ph != oldPh) {
        if (ph <= 1 && colors != 0) colors = 2;
        else if (ph == 2 || ph >= 5) colors = 4;
        else if (ph == 3) colors = 2;
        ComboBox4->setCurrentIndex(colors);
      } else if (colors != oldColors) {
        int newPh = ph;
        // The new colours choose a photometric value that can hold them: B/W falls back to 1, 16
        // colours need the palette (3), and 256 colours keep gray or the palette but leave RGB and
        // the values above 3.
        if (colors == 0 && ph > 1) newPh = 1;
        else if (colors == 1) newPh = 3;
        else if (colors == 2 && (ph == 2 || ph > 3)) newPh = 3;
        ComboBox3->setCurrentIndex(newPh);
      }
      w.TiffCompression = uint8_t(TiffIndexToCompression(ComboBox2->currentIndex()));
      w.TiffPhotometric = uint8_t(ComboBox3->currentIndex());
      TiffColors(ComboBox4->currentIndex(), bits, samples);
      // CMYK has four samples, which the colour list cannot express, so the depth from TiffColors
      // is overruled.
      if (w.TiffPhotometric == 5) bits = 8, samples = 4;
      w.BitsPerSample = bits;
      w.SamplesPerPixel = samples;
      w.SetImageIndex(Edit1->value());
      w.TiffXPos = Edit2->value();
      w.TiffYPos = Edit3->value();
      w.TiffDocumentName = Edit4->text().toStdString();
      w.TiffImageDescription = Edit5->text().toStdString();
      w.TiffPageName = Edit6->text().toStdString();
      w.TiffPageNumber = Edit7->value();
      w.TiffPageCount = Edit8->value();
      break;
    }
    case pgTIFF2: {
      int cmp = TiffIndexToCompression(ComboBox16->currentIndex());
      int colors = ComboBox17->currentIndex();
      const bool ccitt = cmp >= ioTIFF_CCITT1D && cmp <= ioTIFF_G4FAX;
      // A changed compression sets the colours: CCITT goes to two colours, JPEG to 16M. Otherwise
      // the colours were free to change, and a compression that cannot hold them is given up:
      // choosing 256 colours under G4FAX falls back to uncompressed.
      if (cmp != w.TiffCompression) {
        if (ccitt) colors = 0, w.TiffPhotometric = 1;
        if (cmp == ioTIFF_JPEG) colors = 3, w.TiffPhotometric = 6;
      } else {
        if (ccitt && colors > 0) cmp = ioTIFF_UNCOMPRESSED;
        if (cmp == ioTIFF_JPEG && colors < 3) cmp = ioTIFF_UNCOMPRESSED;
      }
      // Shows the settled pair, which may differ from what the user selected.
      ComboBox16->setCurrentIndex(TiffCompressionToIndex(cmp));
      ComboBox17->setCurrentIndex(colors);
      w.TiffCompression = uint8_t(cmp);
      static const int b[] = {1, 4, 8, 8};
      w.BitsPerSample = b[std::clamp(colors, 0, 3)];
      w.SamplesPerPixel = colors == 3 ? 3 : 1;
      // The photometric value has no control on this page, so it is derived from the colours: at
      // least 2 for 16M, 3 for the palette depths and at most 1 for two colours.
      if (colors == 3 && w.TiffPhotometric < 2) w.TiffPhotometric = 2;
      if (colors == 1 || colors == 2) w.TiffPhotometric = 3;
      if (colors == 0 && w.TiffPhotometric > 1) w.TiffPhotometric = 1;
      break;
    }
    case pgGIF:
      w.BitsPerSample = ComboBox5->currentIndex() + 1;
      w.SamplesPerPixel = 1;
      w.GifInterlaced = CheckBox5->isChecked();
      w.SetImageIndex(Edit9->value());
      w.GifXPos = Edit10->value();
      w.GifYPos = Edit11->value();
      w.GifDelayTime = Edit12->value();
      w.GifTransparent = CheckBox4->isChecked();
      w.GifTranspColor = PanelColor(Panel3);
      w.GifBackground = PanelColor(Panel4);
      break;
    case pgGIF2:
      w.BitsPerSample = ComboBox18->currentIndex() + 1;
      w.SamplesPerPixel = 1;
      break;
    case pgBMP:
      w.BmpCompression = ComboBox6->currentIndex() ? 1 : 0;
      Colors4(ComboBox7->currentIndex(), w.BitsPerSample, w.SamplesPerPixel);
      break;
    case pgPCX:
      w.PcxCompression = ComboBox8->currentIndex() ? 1 : 0;
      Colors4(ComboBox9->currentIndex(), w.BitsPerSample, w.SamplesPerPixel);
      break;
    case pgPNG:
      Colors3(ComboBox10->currentIndex(), w.BitsPerSample, w.SamplesPerPixel);
      w.PngInterlaced = CheckBox6->isChecked();
      w.PngFilter = uint8_t(ComboBox11->currentIndex());
      w.PngCompressionLevel = ComboBox12->currentIndex();
      w.PngBackground = PanelColor(Panel1);
      break;
    case pgTGA:
      Colors3(ComboBox14->currentIndex(), w.BitsPerSample, w.SamplesPerPixel);
      w.TgaCompressed = CheckBox1->isChecked();
      w.TgaImageId = Edit13->text().toStdString();
      w.TgaAuthor = Edit14->text().toStdString();
      w.TgaBackground = PanelColor(Panel5);
      break;
    case pgJ2000:
      // The slider has its new value before the handler runs, and its partner spin box is already
      // set to match. The depth follows from the colour space in RunPreview and StoreParameters,
      // so it is not read here.
      w.J2kRate = TrackBar1->value() / 1000.0;
      w.J2kColorSpace = uint8_t(ComboBox15->currentIndex());
      break;
    default:
      break;
  }
  FReady = true;
  Button4->setEnabled(true);
  if (previewRelevant && chkLockPreview->isChecked()) RunPreview();
}

// Reloads the caller's parameters for the new page, so edits on the page just left are lost unless
// Apply stored them. Apply is disabled again because the new page matches the stored values.
void TfPxPreviews::PageChanged() {
  if (!FActivated) return;
  FReady = false;
  LoadParameters();
  ShowParameters();
  FReady = true;
  Button4->setEnabled(false);
  if (chkLockPreview->isChecked()) RunPreview();
}

void TfPxPreviews::Progress(int percent) {
  // With divisor 2, a write at 80 percent shows as 40, and with offset 50 the reading back at 80
  // percent shows as 90. The lower bound of one prevents a division by zero.
  ProgressBar1->setValue(std::clamp(percent / std::max(1, FProgressDivisor) + FProgressOffset, 0, 100));
}

// Makes one preview in two steps: write the source to learn the compressed size, then build the
// picture for the result view. FInPreview turns away a call that arrives while a run is under way.
void TfPxPreviews::RunPreview() {
  if (!FActivated || FInPreview) return;
  TPxBitmap* source = Imago1->GetImageBitmap();
  if (!source || source->IsEmpty()) return;
  FInPreview = true;
  WaitCursor wait;
  ++FPreviewCount;
  SetCaption(FNormalCaption);
  FProgressOffset = 0;
  const TPage page = ActivePage();
  // The JPEG formats are written and then read back, and each half gets half of the progress bar.
  FProgressDivisor = page == pgJPEG || page == pgJPEG2 || page == pgJ2000 ? 2 : 1;
  int type = ioJPEG;
  switch (page) {
    case pgTIFF: case pgTIFF2: type = ioTIFF; break;
    case pgGIF: case pgGIF2: type = ioGIF; break;
    case pgBMP: type = ioBMP; break;
    case pgPCX: type = ioPCX; break;
    case pgPNG: type = ioPNG; break;
    case pgTGA: type = ioTGA; break;
    case pgJ2000: type = ioJ2K; break;
    default: break;
  }
  TPxIOParams& w = *FWork;
  if (type == ioJ2K) {
    w.BitsPerSample = 8;
    w.SamplesPerPixel = w.J2kColorSpace == 0 ? 1 : 3;
  }
  // The writer works on its own copy: a writer may convert the pixels it is
  // given, and the source must stay as shown.
  TPxBitmap work;
  bool copied = true;
  try {
    work.Assign(source);
  } catch (const std::exception&) {
    copied = false;
  }
  // Stays at -1 unless the write finishes, so a failed copy, an exception and an aborted write all
  // look the same to the steps below.
  FCompressedSize = -1;
  std::unique_ptr<TStream> stream;
  // The JPEG formats lose detail, so their result must be decoded from the written bytes, which
  // are kept in memory. For the others the stream is asked for its size alone.
  if (type == ioJPEG || type == ioJ2K)
    stream = std::make_unique<TMemoryStream>();
  else
    stream = std::make_unique<TNulStream>();
  if (copied) {
    TImagoIO writer;
    writer.SetAttachedBitmap(&work);
    writer.Params().Assign(w);
    writer.OnProgress = [this](TImagoIO*, int per) { Progress(per); };
    try {
      writer.SaveToStreamFormat(*stream, type);
      if (!writer.Aborting()) FCompressedSize = stream->Size();
    } catch (const std::exception&) {
      FCompressedSize = -1;
    }
  }
  ShowSizes();
  // The palette must match this result, because PickColor offers its entries as the colours to
  // choose from.
  FResultPalette.clear();
  bool resultOk = FCompressedSize >= 0;
  TPxBitmap* result = Imago2->GetImageBitmap();
  if (type == ioJPEG || type == ioJ2K) {
    FProgressOffset = 50;
    if (resultOk) {
      // The write left the position at the end, so reading has to start again from the front.
      stream->SetPosition(0);
      TImagoIO* io = Imago2->GetImageIO();
      io->LoadFromStreamFormat(*stream, type);
      resultOk = !io->Aborting();
    }
  } else {
    try {
      // These formats are not read back: the source is reduced to the chosen depth instead, which
      // shows the loss of colours the file would have.
      result->Assign(source);
      if (result->PixelFormat() != px24RGB) result->SetPixelFormat(px24RGB);
      TImagoProc proc;
      proc.SetAttachedBitmap(result);
      proc.SetAutoUndo(false);
      const bool threshold = FConversionMethod == 0;
      const int64_t colors = ColorCountOfDepth(w.BitsPerSample, w.SamplesPerPixel);
      auto reduce = [&](int n) {
        std::vector<TRGBColor> pal;
        // The palette found by the conversion is kept for PickColor. The last argument is true
        // when the conversion method is 0.
        proc.ConvertToPalette(n, pal, threshold);
        FResultPalette = pal;
      };
      if (type == ioTIFF) {
        const int ph = w.TiffPhotometric;
        if (w.BitsPerSample == 1 && w.SamplesPerPixel == 1) {
          proc.ConvertToBWOrdered();
          // ConvertToBWOrdered hands back no palette, so its two colours are entered by hand.
          FResultPalette = {MakeRGBColor(0, 0, 0), MakeRGBColor(255, 255, 255)};
        } else if (ph <= 1 && w.BitsPerSample == 8) {
          // Gray leaves the result palette empty.
          proc.ConvertToGray();
        } else if (ph < 5 && colors <= 256) {
          // Photometric values from 5 up (CMYK, YCbCr, CIELAB) are not palette images, so they are
          // shown without reduction, as are depths above 256 colours.
          reduce(int(colors));
        }
      } else if (type == ioGIF) {
        if (w.BitsPerSample == 1) {
          proc.ConvertToBWOrdered();
          FResultPalette = {MakeRGBColor(0, 0, 0), MakeRGBColor(255, 255, 255)};
        } else {
          // The palette size follows the depth: 5 bits reduce the picture to 32 colours.
          reduce(1 << std::clamp(w.BitsPerSample, 1, 8));
        }
      } else if (colors <= 256) {
        reduce(int(colors));
      }
      if (result->PixelFormat() == px1g && FResultPalette.empty())
        FResultPalette = {MakeRGBColor(0, 0, 0), MakeRGBColor(255, 255, 255)};
    } catch (const std::exception&) {
      resultOk = false;
    }
  }
  if (!resultOk) {
    SetCaption(ResultFailedCaption);
    // If the write succeeded and just the picture failed, the size stays on show and the view is
    // not blanked.
    if (FCompressedSize < 0) Imago2->Blank();
  }
  ProgressBar1->setValue(0);
  FProgressOffset = 0;
  // The result view now holds another bitmap, so it takes over the source view's zoom and position
  // again.
  Imago2->LockUpdate();
  Imago2->SetZoomX(Imago1->ZoomX());
  Imago2->SetZoomY(Imago1->ZoomY());
  Imago2->SetViewXY(Imago1->ViewX(), Imago1->ViewY());
  Imago2->UnlockUpdate();
  Imago2->Update();
  FInPreview = false;
}

// Offers the palette of the last result, if there is one, and otherwise the system of free
// colours. A GIF colour must come from the palette, so a preview is run first to get one; if there
// is still none, the choice ends without a change.
void TfPxPreviews::PickColor(QPushButton* panel, bool gif) {
  if (gif && FResultPalette.empty()) RunPreview();
  if (!FResultPalette.empty()) {
    TImagoPaletteDialog dialog(this);
    dialog.SetCancelCaption("&" + QString::fromStdString(GetMessageText(4, FLanguage)));
    // The dialog borrows this data, so FResultPalette must stay unchanged until Execute returns.
    dialog.SetPalette(FResultPalette.data(), int(FResultPalette.size()));
    if (!dialog.Execute()) return;
    const TColor c = dialog.ChosenColor();
    // TColor has red in its low byte: 0x0080FF splits into red 255, green 128 and blue 0.
    SetPanelColor(panel, MakeRGBColor(uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)));
  } else if (!gif) {
    const TRGBColor old = PanelColor(panel);
    const QColor c = QColorDialog::getColor(QColor(old.r, old.g, old.b), this);
    if (!c.isValid()) return;
    SetPanelColor(panel, MakeRGBColor(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue())));
  } else {
    return;
  }
  // Painting a swatch raises no change signal, so the new colour has to be read in explicitly.
  ReadControls(false);
}

// Copies the settings of the active page's format and sets the file type to match, so those of
// other formats keep the caller's values. A simplified page shares the case of its full page:
// fields it does not show were loaded from the caller and go back as loaded.
void TfPxPreviews::StoreParameters() {
  if (!FParams) return;
  TPxIOParams& p = *FParams;
  const TPxIOParams& w = *FWork;
  // The format, and the colour depth the page's colours chose.
  auto typeAndDepth = [&](int type) {
    p.FileType = type;
    p.BitsPerSample = w.BitsPerSample;
    p.SamplesPerPixel = w.SamplesPerPixel;
  };
  switch (ActivePage()) {
    case pgJPEG: case pgJPEG2:
      // The depth is left alone here, as the JPEG pages offer no choice of it.
      p.FileType = ioJPEG;
      p.JpegQuality = w.JpegQuality;
      p.JpegColorSpace = w.JpegColorSpace;
      p.JpegDctMethod = w.JpegDctMethod;
      p.JpegOptimalHuffman = w.JpegOptimalHuffman;
      p.JpegSmoothing = w.JpegSmoothing;
      p.JpegProgressive = w.JpegProgressive;
      break;
    case pgTIFF: case pgTIFF2:
      typeAndDepth(ioTIFF);
      p.TiffCompression = w.TiffCompression;
      p.SetImageIndex(w.TiffImageIndex());
      p.TiffPhotometric = w.TiffPhotometric;
      p.TiffXPos = w.TiffXPos;
      p.TiffYPos = w.TiffYPos;
      p.TiffDocumentName = w.TiffDocumentName;
      p.TiffImageDescription = w.TiffImageDescription;
      p.TiffPageName = w.TiffPageName;
      p.TiffPageNumber = w.TiffPageNumber;
      p.TiffPageCount = w.TiffPageCount;
      break;
    case pgGIF: case pgGIF2:
      p.FileType = ioGIF;
      p.SetImageIndex(w.GifImageIndex());
      p.GifXPos = w.GifXPos;
      p.GifYPos = w.GifYPos;
      p.GifDelayTime = w.GifDelayTime;
      p.GifTransparent = w.GifTransparent;
      p.GifTranspColor = w.GifTranspColor;
      p.GifInterlaced = w.GifInterlaced;
      p.GifBackground = w.GifBackground;
      p.BitsPerSample = w.BitsPerSample;
      // A GIF image is always a palette image, with one sample for each pixel.
      p.SamplesPerPixel = 1;
      break;
    case pgBMP:
      typeAndDepth(ioBMP);
      p.BmpCompression = w.BmpCompression;
      break;
    case pgPCX:
      typeAndDepth(ioPCX);
      p.PcxCompression = w.PcxCompression;
      break;
    case pgPNG:
      typeAndDepth(ioPNG);
      p.PngBackground = w.PngBackground;
      p.PngInterlaced = w.PngInterlaced;
      p.PngFilter = w.PngFilter;
      p.PngCompressionLevel = w.PngCompressionLevel;
      break;
    case pgTGA:
      typeAndDepth(ioTGA);
      p.TgaBackground = w.TgaBackground;
      p.TgaCompressed = w.TgaCompressed;
      p.TgaImageId = w.TgaImageId;
      p.TgaAuthor = w.TgaAuthor;
      break;
    case pgJ2000:
      p.FileType = ioJ2K;
      // Derived again from the colour space, as in RunPreview: index 0 is gray with one sample,
      // the others have three.
      p.BitsPerSample = 8;
      p.SamplesPerPixel = w.J2kColorSpace == 0 ? 1 : 3;
      p.J2kColorSpace = w.J2kColorSpace;
      p.J2kRate = w.J2kRate;
      break;
    default:
      break;
  }
}

void TfPxPreviews::ButtonOK() {
  // Reads with false, so a locked preview is not run again just before the form closes.
  ReadControls(false);
  StoreParameters();
  SetModalResult(mrOk);
}

void TfPxPreviews::ButtonApply() {
  ReadControls(false);
  StoreParameters();
  // Has to come after ReadControls, which enables the button.
  Button4->setEnabled(false);
}

// Runs the form on the parameters of the given reader and writer, and returns true when it was
// closed with OK. They are edited in place: values stored by Apply remain even if Cancel follows
// and the result is false.
bool RunPreviewsDialog(TImagoIO& io, uint16_t pages) {
  TfPxPreviews dialog(QApplication::activeWindow());
  // Must come before SetVisiblePages, which looks up the current file type through this pointer.
  dialog.SetParams(&io.Params());
  dialog.SetPreviewsParams(io.PreviewsParams);
  dialog.SetSimplified(io.SimplifiedParamsDialogs);
  dialog.SetConversionMethod(io.DefaultDitherMethod());
  dialog.SetLanguage(io.MsgLanguage);
  if (!dialog.SetSourceImage(io.PxBitmap())) return false;
  if (!dialog.SetVisiblePages(pages)) return false;
  // The handler gets the form fully set up but not yet shown, so its changes to the options still
  // count when the first show activates the form.
  if (io.OnIOPreview) io.OnIOPreview(&io, &dialog);
  return dialog.ShowModal() == mrOk;
}
