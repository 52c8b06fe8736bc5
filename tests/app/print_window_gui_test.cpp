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
#include <QApplication>
#include <QMainWindow>
#include <QTimer>
#include <functional>

#include "app/MainPrinting.h"
#include "app/PrnForm2.h"
#include "app/RegForm.h"
#include "app/QuilletUtils.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/ImagoVect.h"
#include "imaging/views/ImagoView.h"
#include "platform/gui/Printers.h"
#include "tests/app/AppTestEnv.h"

namespace {

// Runs `act` once, on the first tick that finds a visible window of type T
// for which `ready` holds (the modal loops run the ticks).
template <class T>
void WhenShown(std::function<void(T*)> act, std::function<bool(T*)> ready = nullptr) {
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, act, ready] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* t = dynamic_cast<T*>(w); t && t->isVisible() && (!ready || ready(t))) {
        timer->stop();
        timer->deleteLater();
        act(t);
        return;
      }
  });
  timer->start();
}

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

// The first open of the window from the Print Image road, on a page with an
// annotation and "Print Annotations" set: every group is laid out (the
// margin edits inside their box, the orientation buttons apart) and the
// window is at least as large as its layout asks.
TEST(PrintWindow, FirstOpenOnAnnotatedPageIsLaidOut) {
  TAppTestEnv env;
  TPaperSize letter;
  PaperSizeByName("letter", letter);
  Printer()->SetOrientation(poPortrait);
  Printer()->SetPdfFile(env.Dir.File("l.pdf"), letter, 100, 0);
  struct TReset {
    ~TReset() { Printer()->SetPdfFile("", TPaperSize{}, 0, 0); }
  } reset;
  QMainWindow owner;
  owner.resize(800, 600);
  owner.show();
  TRegForm settings(nullptr, nullptr);
  settings.PrintAnnotations = true;
  settings.PrintTop = settings.PrintLeft = settings.PrintRight = settings.PrintBottom = 0.5;
  TPrintRoad road(settings, &owner);
  road.SelectPrinter = false;
  TImagoVect page;
  page.GetImageIO()->PxBitmap()->Allocate(850, 1100, px24RGB);
  page.GetImageIO()->PxBitmap()->Fill(0xFFFFFF);
  page.Update();
  const int memo = page.AddNewObject();
  page.SetObjKind(memo, vokMemo);
  page.SetObjRect(memo, {100, 100, 500, 300});
  page.SetObjText(memo, "Memo text");
  const int box = page.AddNewObject();
  page.SetObjKind(box, vokBox);
  page.SetObjRect(box, {100, 400, 300, 500});

  std::vector<std::string> faults;
  bool looked = false;
  WhenShown<TPrnForm2>([&](TPrnForm2* w) {
    // What the user sees once the window is up and idle.
    QApplication::processEvents();
    looked = true;
    auto say = [&](const std::string& s) { faults.push_back(s); };
    if (w->width() < w->minimumSizeHint().width() || w->height() < w->minimumSizeHint().height())
      say("window " + std::to_string(w->width()) + "x" + std::to_string(w->height()) + " below its layout's " +
          std::to_string(w->minimumSizeHint().width()) + "x" + std::to_string(w->minimumSizeHint().height()));
    const QRect margins = w->GroupBox1->contentsRect();
    for (QLineEdit* e : {w->Edit1, w->Edit2, w->Edit3, w->Edit4}) {
      if (!margins.contains(e->geometry()) || e->height() < e->minimumSizeHint().height() || e->width() < 20)
        say("margin edit at " + std::to_string(e->x()) + "," + std::to_string(e->y()) + " size " +
            std::to_string(e->width()) + "x" + std::to_string(e->height()));
      if (!e->isVisible()) say("margin edit hidden");
    }
    QRadioButton* radios[3] = {w->PortraitButton, w->LandScapeButton, w->AutoButton};
    for (int i = 0; i < 3; ++i) {
      if (radios[i]->height() < radios[i]->minimumSizeHint().height())
        say("orientation button " + std::to_string(i) + " squashed");
      for (int j = i + 1; j < 3; ++j)
        if (radios[i]->geometry().intersects(radios[j]->geometry()))
          say("orientation buttons " + std::to_string(i) + " and " + std::to_string(j) + " overlap");
    }
    if (w->ImagoView1->width() < 100 || w->ImagoView1->height() < 100) say("preview squashed");
    w->reject();
  }, [](TPrnForm2* w) { return !w->Busy && w->PreviewCount() > 0; });
  EXPECT_FALSE(road.PrintSingleImage1Click(&page));  // cancelled
  EXPECT_TRUE(looked) << "the print window did not open";
  for (const std::string& f : faults) ADD_FAILURE() << f;
}
