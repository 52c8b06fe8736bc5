// The Image Quality window and the Save-Target dialog (see ImageQual.h).
#include "app/ImageQual.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <filesystem>

#include "app/RegForm.h"
#include "app/TargetSaving.h"
#include "imaging/views/PxImageDialogs.h"

namespace {

// The settings store an entry's position in its list, not its name, so changing the order of the
// entries in these four lists changes what already stored settings mean.
const QStringList kCcitt = {"G4FAX", "G3FAX2D", "G3FAX1D", "CCITT1D"};
// This list is as long as the CCITT one, so a stored index of 0 to 3 fits both, and only the
// colour choice tells which name it stands for: 3 is "JPEG" here and "CCITT1D" there.
const QStringList kReduced = {"ZIP", "LZW", "PACKEDBITS", "JPEG"};
const QStringList kGrayDepths = {"Black and White", "16 Shades of Gray", "256 Shades of Gray"};
const QStringList kColorDepths = {"Black and White",  "16 Shades of Gray", "256 Shades of Gray",
                                  "16 Colors",        "256 Colors",        "True Color (24 bit)"};

QComboBox* MakeList(QWidget* parent, const QStringList& items, const QString& hint, QRect r) {
  auto* c = new QComboBox(parent);
  c->setEditable(false);
  c->addItems(items);
  c->setToolTip(hint);
  c->setGeometry(r);
  return c;
}

// Selects an index without change events; one outside the list selects `def`.
void SetIndex(QComboBox* c, int index, int def) {
  // The block lasts until the function returns and keeps the constructor's change handlers from
  // running while settings are loaded. An index of 7 in a list of four entries selects `def`.
  const QSignalBlocker block(c);
  c->setCurrentIndex(index >= 0 && index < c->count() ? index : def);
}

// The stored value of a list: its index, the default without a selection.
int StoredIndex(QComboBox* c, int def) { return c->currentIndex() >= 0 ? c->currentIndex() : def; }

QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y) {
  auto* l = new QLabel(text, parent);
  l->move(x, y);
  return l;
}

}  // namespace

// Builds the controls and their connections once but reads no output setting into them; that
// happens in FormActivate, each time the window is shown.
TImageQual::TImageQual(TRegForm& settings, QWidget* parent) : QDialog(parent), FReg(settings) {
  setObjectName("ImageQual");
  setWindowTitle("Image Quality");
  setFixedSize(634, 506);
  const QString hint = "Destination file color";

  // The TIFF controls are children of this box and placed relative to it, so they follow when
  // SetLayout moves or hides it, or when another window borrows it.
  GroupBox2 = new QGroupBox(" TIFF ", this);
  GroupBox2->setGeometry(20, 14, 497, 226);
  TIFFBurnAnnot = new QRadioButton("Burn in Annotations", GroupBox2);
  TIFFBurnAnnot->setGeometry(16, 22, 150, 20);
  TIFFINCLUDEAnnot = new QRadioButton("Include Annotations", GroupBox2);
  TIFFINCLUDEAnnot->setGeometry(176, 22, 150, 20);
  TIFFNoAnnot = new QRadioButton("No Annotations", GroupBox2);
  TIFFNoAnnot->setGeometry(336, 22, 150, 20);
  // The caption's "&&" is one ampersand on screen; a plain label shows it as written.
  MakeLabel(GroupBox2, "Black & White:", 16, 54)->setTextFormat(Qt::PlainText);
  MakeLabel(GroupBox2, "Gray:", 176, 54);
  MakeLabel(GroupBox2, "Color:", 336, 54);
  for (int x : {16, 176, 336}) {
    MakeLabel(GroupBox2, "Colors", x, 74);
    MakeLabel(GroupBox2, "Compression", x, 120);
  }
  TIFFBWComp = MakeList(GroupBox2, kCcitt, hint, QRect(16, 140, 145, 24));
  TIFFGrayColor = MakeList(GroupBox2, kGrayDepths, hint, QRect(176, 94, 145, 24));
  TIFFGrayComp = MakeList(GroupBox2, kReduced, "PDFGrayComp", QRect(176, 140, 145, 24));
  TIFFColorColor = MakeList(GroupBox2, kColorDepths, hint, QRect(336, 94, 145, 24));
  TIFFColorComp = MakeList(GroupBox2, kReduced, hint, QRect(336, 140, 145, 24));
  Label17 = MakeLabel(GroupBox2, "JPEG Quality", 336, 172);
  QStringList qualities;
  // The list shows the quality values, but what is loaded and stored is the position in
  // JpegQualityList().
  for (int q : JpegQualityList()) qualities << QString::number(q);
  TiffJPEG_Quality = MakeList(GroupBox2, qualities, hint, QRect(420, 168, 61, 24));
  MakeLabel(GroupBox2, "Note: ZIP compression can not be read by all Tiff viewers.", 16, 200);

  GroupBox1 = new QGroupBox(" PDF and EMAIL  ", this);
  GroupBox1->setGeometry(20, 258, 497, 186);
  PDF_burn = new QCheckBox("Burn in Annotations", GroupBox1);
  PDF_burn->setGeometry(16, 24, 200, 20);
  PDF_burn->setToolTip(hint);
  MakeLabel(GroupBox1, "Gray:", 16, 60);
  PDFGrayColors = MakeList(GroupBox1, kGrayDepths, hint, QRect(16, 80, 180, 24));
  MakeLabel(GroupBox1, "Color:", 240, 60);
  PDFColorColor = MakeList(GroupBox1, kColorDepths, hint, QRect(240, 80, 180, 24));

  Button1 = new QPushButton("Save", this);
  Button1->setGeometry(535, 183, 75, 25);
  Button1->setDefault(true);
  Button2 = new QPushButton("Cancel", this);
  Button2->setGeometry(535, 214, 75, 25);
  // Storing comes before accept(), so the settings are up to date when exec() returns to the
  // caller. Cancel only closes: edits stay in the controls until the next show loads the settings
  // over them.
  connect(Button1, &QPushButton::clicked, this, [this] {
    Button1Click();
    accept();
  });
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

  // User changes only: loading sets indexes with the signals blocked.
  connect(TIFFGrayColor, &QComboBox::currentIndexChanged, this, [this] {
    // The refill blocks the compression list's signals, so that list's own handler does not run,
    // and the JPEG check has to be called here after it.
    CheckForBlackAndWhite(TIFFGrayColor, TIFFGrayComp);
    CheckIfJpegTiff();
  });
  connect(TIFFColorColor, &QComboBox::currentIndexChanged, this, [this] {
    CheckForBlackAndWhite(TIFFColorColor, TIFFColorComp);
    CheckIfJpegTiff();
  });
  connect(TIFFGrayComp, &QComboBox::currentIndexChanged, this, [this] { CheckIfJpegTiff(); });
  connect(TIFFColorComp, &QComboBox::currentIndexChanged, this, [this] { CheckIfJpegTiff(); });
}

void TImageQual::SetLayout(TLayout layout) {
  switch (layout) {
    case PdfLayout:
      setFixedSize(634, 254);
      GroupBox2->hide();
      GroupBox1->move(20, 14);
      GroupBox1->show();
      Button1->move(535, 143);
      Button2->move(535, 174);
      break;
    case TiffLayout:
      setFixedSize(634, 294);
      GroupBox2->move(20, 14);
      GroupBox2->show();
      GroupBox1->hide();
      Button1->move(535, 183);
      Button2->move(535, 214);
      break;
    case FullLayout:
      GroupBox2->move(20, 14);
      GroupBox2->show();
      GroupBox1->move(20, 258);
      GroupBox1->show();
      break;
  }
}

void TImageQual::CheckForBlackAndWhite(QComboBox* colors, QComboBox* compression) {
  // Clearing, filling and selecting would each signal an index change, and CheckIfJpegTiff would
  // then run on a half-built list.
  const QSignalBlocker block(compression);
  compression->clear();
  // Entry 0 of both colour lists is "Black and White", the one choice that takes the CCITT names.
  compression->addItems(colors->currentIndex() == 0 ? kCcitt : kReduced);
  // The earlier compression choice is dropped even when the names stay the same: going from 16 to
  // 256 shades with "JPEG" selected ends at "ZIP". A caller that wants a stored choice must set it
  // after this call.
  compression->setCurrentIndex(0);
}

void TImageQual::CheckIfJpegTiff() {
  // Gray and colour share one quality setting, so either list is enough to show it. The text is
  // compared because index 3 means "JPEG" in only one of the two possible lists.
  const bool jpeg = TIFFGrayComp->currentText() == "JPEG" || TIFFColorComp->currentText() == "JPEG";
  Label17->setVisible(jpeg);
  TiffJPEG_Quality->setVisible(jpeg);
}

// A null `sender` loads the values but leaves the group boxes with whichever window holds them
// now.
void TImageQual::FormActivate(QObject* sender) {
  if (sender) {
    // Take the groups back from a window that borrowed them.
    if (GroupBox2->parentWidget() != this) GroupBox2->setParent(this);
    if (GroupBox1->parentWidget() != this) GroupBox1->setParent(this);
  }
  // A default-constructed settings object supplies the fallback for an index that lies outside its
  // list.
  const TOutputSettings d;
  PDF_burn->setChecked(FReg.PDF_BurnAnnotations);
  SetIndex(PDFGrayColors, FReg.PDF_gray_color, d.PDF_gray_color);
  SetIndex(PDFColorColor, FReg.PDF_color_color, d.PDF_color_color);
  TIFFBurnAnnot->setChecked(FReg.TIFF_Annotations == 0);
  TIFFINCLUDEAnnot->setChecked(FReg.TIFF_Annotations == 1);
  // Any value other than 0 or 1 counts as no annotations, so a stored 7 shows this button and is
  // saved back as 2. The three conditions exclude each other, so exactly one button gets checked.
  TIFFNoAnnot->setChecked(FReg.TIFF_Annotations != 0 && FReg.TIFF_Annotations != 1);
  SetIndex(TIFFBWComp, FReg.TIFF_bw_comp, d.TIFF_bw_comp);
  SetIndex(TIFFGrayColor, FReg.TIFF_gray_color, d.TIFF_gray_color);
  // The order is colour, refill, compression. The refill selects entry 0 and decides which names
  // an index means: a stored compression of 2 is "G3FAX1D" after colour 0, but "PACKEDBITS" after
  // colour 1.
  CheckForBlackAndWhite(TIFFGrayColor, TIFFGrayComp);
  SetIndex(TIFFGrayComp, FReg.TIFF_gray_comp, d.TIFF_gray_comp);
  SetIndex(TIFFColorColor, FReg.TIFF_color_color, d.TIFF_color_color);
  CheckForBlackAndWhite(TIFFColorColor, TIFFColorComp);
  SetIndex(TIFFColorComp, FReg.TIFF_color_comp, d.TIFF_color_comp);
  SetIndex(TiffJPEG_Quality, FReg.TIFF_jpeg_quality, d.TIFF_jpeg_quality);
  // No change handler ran during the load, so the quality list's visibility is brought up to date
  // here.
  CheckIfJpegTiff();
}

void TImageQual::Button1Click() {
  const TOutputSettings d;
  FReg.PDF_BurnAnnotations = PDF_burn->isChecked();
  FReg.PDF_gray_color = StoredIndex(PDFGrayColors, d.PDF_gray_color);
  FReg.PDF_color_color = StoredIndex(PDFColorColor, d.PDF_color_color);
  // Value 2 is the remainder: it is stored when neither of the first two buttons is checked.
  FReg.TIFF_Annotations = TIFFBurnAnnot->isChecked() ? 0 : TIFFINCLUDEAnnot->isChecked() ? 1 : 2;
  FReg.TIFF_bw_comp = StoredIndex(TIFFBWComp, d.TIFF_bw_comp);
  FReg.TIFF_gray_color = StoredIndex(TIFFGrayColor, d.TIFF_gray_color);
  FReg.TIFF_gray_comp = StoredIndex(TIFFGrayComp, d.TIFF_gray_comp);
  FReg.TIFF_color_color = StoredIndex(TIFFColorColor, d.TIFF_color_color);
  FReg.TIFF_color_comp = StoredIndex(TIFFColorComp, d.TIFF_color_comp);
  FReg.TIFF_jpeg_quality = StoredIndex(TiffJPEG_Quality, d.TIFF_jpeg_quality);
}

void TImageQual::showEvent(QShowEvent* e) {
  // Passing the window itself as sender makes each show reclaim the group boxes and reload the
  // settings, which discards edits left from a cancelled run.
  FormActivate(this);
  QDialog::showEvent(e);
}

void TImageQual::done(int r) {
  // Closing brings the full layout back; the height is set by each caller.
  SetLayout(FullLayout);
  QDialog::done(r);
}

TImageQual* ImageQualWindow(TRegForm& settings, QWidget* parent) {
  // The pointer clears itself if the parent deletes the window, and the next call then makes a new
  // one. While the window exists, the arguments of later calls are ignored.
  static QPointer<TImageQual> window;
  if (!window) window = new TImageQual(settings, parent);
  return window;
}

std::string MarksNote(const TRegForm& settings, const std::string& extension, bool targetSave) {
  const std::string where = " (Advanced, or File > Preferences > Image Quality).";
  const std::string burnt = "Marks (highlights, white-outs, memos) are burnt into the page: what a white-out covers is gone";
  // The comparison is exact: ".PDF" in capitals would fall through to the last text, for formats
  // that hold no marks.
  if (extension == ".pdf")
    return settings.PDF_BurnAnnotations ? burnt + where : "Marks are left out of the PDF" + where;
  if (extension == ".tif" || extension == ".tiff") {
    const std::string kept =
        "Marks (highlights, white-outs, memos) are kept as marks beside the page: Quillet draws them, other "
        "viewers may not, and the text under a white-out stays in the file";
    if (!targetSave) return kept + ". To burn them in, save as PDF.";
    // These cases must match the numbers Button1Click stores: 0 burnt in, 1 included, anything
    // else left out.
    switch (settings.TIFF_Annotations) {
      case 0: return burnt + where;
      case 1: return kept + where;
      default: return "Marks are left out of the TIFF" + where;
    }
  }
  return "This format cannot hold marks (highlights, white-outs, memos): they are left out, and the text under a "
         "white-out stays. To burn them in, save as PDF.";
}

TOutputSaveDialog::TOutputSaveDialog(TRegForm& settings, QWidget* parent) : FReg(settings), FParent(parent) {}

// The dialog is also a child of FParent. If the parent deleted it first, the QPointer is null and
// this delete does nothing.
TOutputSaveDialog::~TOutputSaveDialog() { delete FDialog.data(); }

TSaveImagoDialog* TOutputSaveDialog::Dialog() const { return FDialog.data(); }

std::string TOutputSaveDialog::WithExtension(const std::string& name, int filterIndex) {
  // An empty name stays empty, which callers take as no name chosen. With filter 2, "scan" becomes
  // "scan.tif", while "scan.pdf" is kept although the filter differs.
  if (name.empty() || std::filesystem::path(name).has_extension()) return name;
  return name + (filterIndex == 2 ? ".tif" : ".pdf");
}

bool TOutputSaveDialog::ChosenIsPdf(const std::string& name, int filterIndex) {
  std::string ext = std::filesystem::path(name).extension().string();
  // std::tolower is undefined for negative values, which bytes beyond ASCII have where char is
  // signed; hence the cast.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The extension outranks the filter: "A.PDF" with filter 2 is a PDF, and "a.jpg" with filter 1
  // is not.
  if (!ext.empty()) return ext == ".pdf";
  return filterIndex != 2;
}

void TOutputSaveDialog::AdvancedClick() {
  TImageQual* q = ImageQualWindow(FReg, FParent);
  // The layout has to be chosen before every exec(), because closing the window puts the full
  // layout back.
  q->SetLayout(ChosenIsPdf(FileName, FilterIndex) ? TImageQual::PdfLayout : TImageQual::TiffLayout);
  q->exec();
}

namespace {

// The Save-Target dialog window: the image save dialog with the Target's two
// types, shown with nothing attached, whose "Advanced" opens the Image
// Quality window and whose name gets the filter's extension only when it has
// none.
class TTargetImagoDialog : public TSaveImagoDialog {
public:
  TTargetImagoDialog(TOutputSaveDialog& owner, QObject* parent) : TSaveImagoDialog(parent), FOwner(owner) {
    // The order of the two types fixes the filter numbers used throughout: 1 is PDF, 2 is TIF.
    Filter = "PDF file (PDF)|*.pdf|TIF file (TIF)|*.tif";
    AutoSetFilter = false;
    Options = ofOverwritePrompt | ofHideReadOnly;
    ExOptions = sdShowAdvanced;
    Title = "Save Target";
    // The marks, and the page-class rule a user must know before saving:
    // pages of one or two colours are saved black and white.
    TypeNote = [this](const std::string& ext) {
      // A copy is taken so its first letter can be raised to start a sentence. The settings are
      // read at each call, so a change made through "Advanced" shows in the next note.
      std::string rule = kFewColourPagesRule;
      rule[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(rule[0])));
      return MarksNote(FOwner.Settings(), ext, true) + " " + rule + ".";
    };
  }

  bool Execute() override {
    Open();
    // Removes whatever was connected to the click, including the lambda of an earlier run, so one
    // press does not open the window twice.
    QObject::disconnect(AdvancedButton, &QPushButton::clicked, nullptr, nullptr);
    QObject::connect(AdvancedButton, &QPushButton::clicked, this, [this] {
      // The owner gets the name and filter as they stand in the open dialog, since AdvancedClick
      // picks its layout from those two fields.
      FOwner.FileName = FileName();
      FOwner.FilterIndex = FilterIndex();
      FOwner.AdvancedClick();
    });
    AdvancedButton->setEnabled(true);
    const int r = Window()->exec();
    // DoCanClose left the accepted name in FFileName. It is copied before FinishRun and written
    // back afterwards, so the result does not depend on what FinishRun does to the field.
    const std::string chosen = FFileName;
    const bool ok = FinishRun(r == QDialog::Accepted);
    if (ok) FFileName = chosen;
    return ok;
  }

protected:
  bool DoCanClose() override {
    QFileDialog* window = Window();
    if (!window) return true;
    const QStringList files = window->selectedFiles();
    // The extension is added before the overwrite test, so the file tested is the one that will be
    // named: "scan" with the TIF filter asks about "scan.tif".
    const std::string final =
        TOutputSaveDialog::WithExtension(files.isEmpty() ? std::string() : files.first().toStdString(), FilterIndex());
    if (final.empty()) return false;
    std::error_code ec;
    // With an error code, exists() reports a failed lookup as false instead of throwing. The
    // question also needs the option set and a ConfirmOverwrite to ask with.
    if (std::filesystem::exists(final, ec) && (Options & ofOverwritePrompt) && ConfirmOverwrite &&
        !ConfirmOverwrite(final))
      return false;
    FFileName = final;
    // Naming TOpenImagoDialog runs its version directly and passes over any override in
    // TSaveImagoDialog.
    return TOpenImagoDialog::DoCanClose();
  }

private:
  // Borrowed: the owner's destructor deletes this dialog, so the reference stays valid for the
  // dialog's life.
  TOutputSaveDialog& FOwner;
};

}  // namespace

bool TOutputSaveDialog::Execute() {
  // The hook changes FileName and FilterIndex on this object itself; an accepted but empty name
  // still counts as not chosen.
  if (ExecuteHook) {
    const bool ok = ExecuteHook(*this);
    if (ok) FileName = WithExtension(FileName, FilterIndex);
    return ok && !FileName.empty();
  }
  // The dialog is reused by later runs, and made anew if its parent has deleted it meanwhile.
  if (!FDialog) FDialog = new TTargetImagoDialog(*this, FParent);
  FDialog->SetFilterIndex(FilterIndex == 2 ? 2 : 1);
  const std::filesystem::path p(FileName);
  // The name is split for the dialog: "/docs/scan.pdf" gives the folder "/docs" and the name
  // "scan.pdf", and a bare name gives an empty folder.
  FDialog->SetInitialDir(p.has_parent_path() ? p.parent_path().string() : std::string());
  FDialog->SetFileName(p.filename().string());
  if (!FDialog->Execute()) return false;
  // The filter is taken over first because the next line uses it to complete the name.
  FilterIndex = FDialog->FilterIndex() == 2 ? 2 : 1;
  FileName = WithExtension(FDialog->FileName(), FilterIndex);
  return !FileName.empty();
}
