// The print window: margins in centimetres, the margin steps kept at 0 or
// above, the automatic orientation set before the preview, the busy flag
// holding the preview until activation, empty previews for empty images and
// for margins that leave no paper, and a stored printer that no longer
// exists selecting the first entry.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>

#include "app/PrnForm2.h"
#include "app/QuilletUtils.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/ImagoView.h"
#include "platform/gui/Printers.h"
#include "tests/app/AppTestEnv.h"

namespace {

struct TWindowFixture {
  TAppTestEnv Env;
  TImagoIO IO;
  TPrnForm2 Form;
  TWindowFixture() {
    TPaperSize letter;
    PaperSizeByName("letter", letter);
    Printer()->SetOrientation(poPortrait);
    Printer()->SetPdfFile(Env.Dir.File("w.pdf"), letter, 100, 0);
    Form.resize(664, 359);
    Form.ImagoView1->resize(300, 320);
    Form.PrintedIO = &IO;
    Page(300, 200);
    for (QLineEdit* e : {Form.Edit1, Form.Edit2, Form.Edit3, Form.Edit4}) e->setText("0.2");
    Form.ComboBox1->setCurrentIndex(1);
  }
  ~TWindowFixture() { Printer()->SetPdfFile("", TPaperSize{}, 0, 0); }
  void Page(int w, int h) {
    if (w == 0)
      IO.PxBitmap()->Allocate(0, 0, px24RGB);
    else
      IO.PxBitmap()->Allocate(w, h, px24RGB);
  }
};

}  // namespace

TEST(PrintWindow, CasesTable) {
  TWindowFixture f;
  TPrnForm2& w = f.Form;

  // Centimetre units: 2,54 previews as one inch, the caption says cm.
  w.MeasureUnit = pxduCm;
  w.UpdateMarginsCaption();
  w.Edit2->setText("2,54");
  EXPECT_NEAR(w.MarginInches(1), 1.0, 1e-9);
  EXPECT_NE(w.GroupBox1->title().indexOf("(cm)"), -1);
  w.MeasureUnit = pxduSelectableDefInches;
  EXPECT_DOUBLE_EQ(w.MarginDivisor(), 1.0);
  w.Edit2->setText("2.54");
  EXPECT_NEAR(w.MarginInches(1), 2.54, 1e-9);
  w.Edit2->setText("none");
  EXPECT_EQ(w.MarginInches(1), 0) << "no number counts as 0";

  // Margin steps: down from 0.005 gives 0; up adds 0.01 in 4 digits.
  struct Step {
    const char* from;
    bool up;
    const char* to;
  } steps[] = {{"0.005", false, "0"}, {"0", false, "0"}, {"0.2", true, "0.21"}, {"1,5", false, "1.49"}};
  for (const Step& s : steps) {
    w.Edit3->setText(s.from);
    w.UpDownClick(2, s.up);
    EXPECT_EQ(w.Edit3->text().toStdString(), s.to) << s.from;
  }

  // Automatic orientation follows the image before the preview is drawn.
  struct Orient {
    int w, h;
    QRadioButton* button;
    TPrinterOrientation expected;
  } orients[] = {{3300, 2550, w.AutoButton, poLandscape},
                 {500, 500, w.AutoButton, poPortrait},
                 {200, 400, w.LandScapeButton, poLandscape},
                 {400, 200, w.PortraitButton, poPortrait}};
  for (const Orient& o : orients) {
    f.Page(o.w, o.h);
    o.button->setChecked(true);
    const int before = w.PreviewCount();
    w.PortraitButtonClick();
    EXPECT_EQ(Printer()->Orientation(), o.expected) << o.w << "x" << o.h;
    EXPECT_EQ(w.PreviewCount(), before + 1);
    EXPECT_TRUE(w.PreviewDrawn());
  }

  // The busy flag holds the preview while the controls are loaded; the
  // activation clears it and draws once.
  w.Busy = true;
  const int held = w.PreviewCount();
  w.Edit1->setText("0.3");
  w.ComboBox1->setCurrentIndex(2);
  w.CheckBox1->click();
  EXPECT_EQ(w.PreviewCount(), held);
  w.FormActivate("No Such Printer Anywhere");
  EXPECT_FALSE(w.Busy);
  EXPECT_EQ(w.PreviewCount(), held + 1);
  if (w.PrinterNames->count() > 0) {
    EXPECT_EQ(w.PrinterNames->currentIndex(), 0) << "a missing name selects the first";
  }
  EXPECT_EQ(PrinterIndexByName("No Such Printer Anywhere"), 0);

  // Empty previews: an empty image, negative margins, margins wider than
  // the paper.
  f.Page(0, 0);
  w.printpreview();
  EXPECT_FALSE(w.PreviewDrawn());
  f.Page(300, 200);
  w.printpreview();
  EXPECT_TRUE(w.PreviewDrawn());
  w.Edit2->setText("-0.5");
  EXPECT_FALSE(w.PreviewDrawn());
  EXPECT_FALSE(w.MarginsUsable());
  w.Edit2->setText("5");
  w.Edit3->setText("5");
  EXPECT_FALSE(w.PreviewDrawn());
  w.Edit3->setText("1");
  EXPECT_TRUE(w.PreviewDrawn());
  EXPECT_TRUE(w.MarginsUsable());

  // Captions from the message table.
  w.LocalizeCaptions(msEnglish);
  EXPECT_EQ(w.windowTitle().toStdString(), "Print");
  EXPECT_EQ(w.GroupBox5->title().toStdString(), " Preview ");
}
