// The print roads into the printer's PDF file mode, judged by poppler-utils:
// sheet orientation, margins and the three size modes, annotations burnt in
// or not, selected Target pages in index order, pages without an image left
// out, margins that leave no paper refused, and the page view untouched by a
// print, also when the printer fails mid-job. Through a private CUPS
// server: the queue is found by name and Print Target sends one job with the
// Target's pages.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <pwd.h>
#include <map>
#include <unistd.h>
#include <fstream>
#include <thread>

#include "app/MainForm.h"
#include "app/MainPrinting.h"
#include "app/PrnForm2.h"
#include "app/QuilletUtils.h"
#include "app/RegForm.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/ImagoMView.h"
#include "imaging/views/ImagoVect.h"
#include "platform/core/Printing.h"
#include "platform/gui/Controls.h"
#include "platform/gui/Printers.h"
#include "tests/app/AppTestEnv.h"
#include "tests/common/PrivateCups.h"
#include "tests/gui/PrintJudge.h"

namespace {

void Fill(TPxBitmap* b, int w, int h, uint32_t rgb) {
  b->Allocate(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->SetRGB(x, y, rgb);
}

struct TPrintFixture {
  TAppTestEnv Env;
  TRegForm Settings{nullptr, nullptr};
  TPrintRoad Road{Settings, nullptr};
  std::string Pdf;
  std::vector<std::string> Messages, Errors;
  TPrintFixture() {
    Pdf = Env.Dir.File("out.pdf");
    TPaperSize letter;
    PaperSizeByName("letter", letter);
    Printer()->SetOrientation(poPortrait);
    Printer()->SetPdfFile(Pdf, letter, 100, 0);
    Road.SelectPrinter = false;
    Road.ShowModal = [](TPrnForm2&) { return true; };
    Road.ShowMessage = [this](const std::string& m) { Messages.push_back(m); };
    Road.ShowError = [this](const std::string& m) { Errors.push_back(m); };
    Settings.PrintTop = Settings.PrintLeft = Settings.PrintRight = Settings.PrintBottom = 0.5;
    Settings.PrintGamma = 1;
  }
  ~TPrintFixture() { Printer()->SetPdfFile("", TPaperSize{}, 0, 0); }
  std::vector<TPdfPageSize> Pages() {
    std::vector<TPdfPageSize> p;
    PdfPages(Pdf, p);
    return p;
  }
};

// A page view holding a w x h white page at 100 dpi with one black box
// object (x 100..200, y 100..150).
void MakePage(TImagoVect& view, int w, int h, bool withBox) {
  Fill(view.GetImageIO()->PxBitmap(), w, h, 0xFFFFFF);
  view.GetImageIO()->Params().SetDpiX(100);
  view.GetImageIO()->Params().SetDpiY(100);
  view.SetDpiX(100);
  view.SetDpiY(100);
  view.Update();
  if (withBox) {
    const int box = view.AddNewObject();
    view.SetObjKind(box, vokBox);
    view.SetObjRect(box, {100, 100, 200, 150});
    view.SetObjPenColor(box, 0);
    view.SetObjBrushColor(box, 0);
  }
}

}  // namespace

TEST(PrintRoadOracle, OrientationMarginsAndSizeModes) {
  REQUIRE_TOOL("pdfinfo");
  REQUIRE_TOOL("pdftoppm");
  TPrintFixture f;
  // Orientation "automatic": a landscape page turns the sheet, a square one
  // keeps it portrait; 0 and 1 force their orientation.
  struct OCase {
    int w, h, orientation;
    bool landscape;
  } ocases[] = {{3300, 2550, 2, true}, {300, 300, 2, false}, {3300, 2550, 0, false}, {200, 400, 1, true}};
  for (const OCase& c : ocases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " o" + std::to_string(c.orientation));
    f.Settings.PrintOrientation = c.orientation;
    TImagoVect view;
    MakePage(view, c.w, c.h, false);
    ASSERT_TRUE(f.Road.PrintSingleImage1Click(&view));
    const auto pages = f.Pages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NEAR(pages[0].Width, c.landscape ? 792 : 612, 1);
    EXPECT_NEAR(pages[0].Height, c.landscape ? 612 : 792, 1);
  }

  // A black 200 x 100 page at 100 dpi (2 x 1 inches) on portrait letter with
  // margins left 1, top 0.5, right 0.5, bottom 0.5, centred.
  f.Settings.PrintOrientation = 0;
  f.Settings.PrintLeft = 1;
  struct SCase {
    int mode;
    double left, top, right, bottom;  // inches on the sheet
  } scases[] = {
      {0, 1 + (7 - 2) / 2.0, 0.5 + (10 - 1) / 2.0, 1 + (7 + 2) / 2.0, 0.5 + (10 + 1) / 2.0},  // natural size
      {1, 1, 0.5 + (10 - 3.5) / 2.0, 8, 0.5 + (10 + 3.5) / 2.0},                          // fit: 7 x 3.5
      {2, 1, 0.5, 8, 10.5},                                                                 // stretched
  };
  for (const SCase& c : scases) {
    SCOPED_TRACE("size mode " + std::to_string(c.mode));
    f.Settings.PrintPageSize = c.mode;
    TImagoVect view;
    MakePage(view, 200, 100, false);
    Fill(view.GetImageIO()->PxBitmap(), 200, 100, 0);
    ASSERT_TRUE(f.Road.PrintSingleImage1Click(&view));
    TInkBox box;
    ASSERT_TRUE(PdfInkBox(f.Pdf, 1, 50, box));
    EXPECT_NEAR(box.Left, c.left * 50, 1.5);
    EXPECT_NEAR(box.Top, c.top * 50, 1.5);
    EXPECT_NEAR(box.Right, c.right * 50, 1.5);
    EXPECT_NEAR(box.Bottom, c.bottom * 50, 1.5);
  }
}

TEST(PrintRoadOracle, AnnotationsBurntOnlyOnPaper) {
  REQUIRE_TOOL("pdftoppm");
  TPrintFixture f;
  f.Settings.PrintOrientation = 0;
  f.Settings.PrintPageSize = 0;  // natural size: 1 inch per 100 pixels
  f.Settings.PrintLeft = f.Settings.PrintTop = 0;
  for (bool burn : {true, false}) {
    SCOPED_TRACE(burn ? "burnt" : "not burnt");
    f.Settings.PrintAnnotations = burn;
    TImagoVect view;
    MakePage(view, 400, 300, true);
    ASSERT_TRUE(f.Road.PrintSingleImage1Click(&view));
    TInkBox box;
    const bool ink = PdfInkBox(f.Pdf, 1, 50, box);
    EXPECT_EQ(ink, burn);
    // The page view keeps its object and its unburnt pixels.
    EXPECT_EQ(view.ObjectsCount(), 1);
    EXPECT_EQ(view.GetImageIO()->PxBitmap()->GetRGB(150, 120).g, 255);
  }
}

TEST(PrintRoadOracle, PrinterFailureMidJobLeavesPageViewAndNextJobClean) {
  REQUIRE_TOOL("pdfinfo");
  TPrintFixture f;
  f.Settings.PrintAnnotations = true;
  TImagoVect view;
  MakePage(view, 400, 300, true);
  ASSERT_TRUE(f.Road.PrintSingleImage1Click(&view));
  const auto before = ReadAllBytes(f.Pdf);
  f.Road.AfterSheet = [](int) { throw EPrinter("The printer went away"); };
  EXPECT_FALSE(f.Road.PrintSingleImage1Click(&view));
  ASSERT_EQ(f.Errors.size(), 1u);
  EXPECT_EQ(f.Errors[0], "The printer went away");
  EXPECT_FALSE(Printer()->Printing()) << "the failed job is aborted";
  EXPECT_EQ(view.ObjectsCount(), 1);
  EXPECT_EQ(view.GetImageIO()->PxBitmap()->GetRGB(150, 120).g, 255);
  EXPECT_EQ(ReadAllBytes(f.Pdf), before) << "the earlier output stays as it was";
  // The next job starts clean.
  f.Road.AfterSheet = nullptr;
  EXPECT_TRUE(f.Road.PrintSingleImage1Click(&view));
  EXPECT_EQ(f.Pages().size(), 1u);
}

TEST(PrintRoadOracle, SelectedPagesInIndexOrderAndPagesWithoutImageLeftOut) {
  REQUIRE_TOOL("pdfinfo");
  REQUIRE_TOOL("pdfimages");
  TPrintFixture f;
  f.Settings.PrintAnnotations = false;
  f.Settings.PrintOrientation = 2;
  TImagoMView grid;
  grid.resize(600, 400);
  grid.SetEnableMultiSelect(true);
  // Items 0..5 hold pages 100, 110, ... pixels wide; item 6 has no image.
  for (int i = 0; i < 6; ++i) {
    const int at = grid.AppendImage();
    TPxBitmap b;
    Fill(&b, 100 + 10 * i, 150, 0x808080);
    grid.StoreImage(at, &b);
  }
  grid.AppendImage();
  grid.SetSelectedIndex(4);
  for (int i : {1, 3, 0, 5}) grid.SelectAt(grid.ImageX(i) + 5, grid.ImageY(i) + 5, ssCtrl);
  ASSERT_EQ(grid.MultiSelectedCount(), 5);
  ASSERT_TRUE(f.Road.PrintSelectedClick(&grid, nullptr));
  ASSERT_EQ(f.Pages().size(), 5u);
  const auto images = PdfImages(f.Pdf);
  ASSERT_EQ(images.size(), 5u);
  const int widths[5] = {100, 110, 130, 140, 150};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(images[size_t(k)].Page, k + 1);
    EXPECT_EQ(images[size_t(k)].Width, widths[k]) << "sheet " << k + 1;
  }
  EXPECT_TRUE(f.Messages.empty());

  // Print Target: item 7 (no image) is left out and named.
  ASSERT_TRUE(f.Road.PrintTargetImages(&grid));
  EXPECT_EQ(f.Pages().size(), 6u);
  EXPECT_EQ(f.Road.LeftOut(), std::vector<int>{7});
  ASSERT_EQ(f.Messages.size(), 1u);
  EXPECT_EQ(f.Messages[0], "These pages were not printed:\npage 7: a page held in memory, which has no image that could be read");
  EXPECT_EQ(LeftOutText({2, 5}), "Pages 2, 5 have no image and were not printed.");
}

TEST(PrintRoadOracle, MarginsWithoutRoomAndCancelPrintNothing) {
  TPrintFixture f;
  f.Settings.PrintOrientation = 0;  // portrait letter: 8.5 x 11 inches
  TImagoVect view;
  MakePage(view, 300, 200, false);
  struct Case {
    double left, right, top, bottom;
  } cases[] = {{-0.5, 0.2, 0.2, 0.2}, {4.5, 4.5, 0.2, 0.2}, {0.2, 0.2, 6, 5.5}};
  for (const Case& c : cases) {
    f.Settings.PrintLeft = c.left, f.Settings.PrintRight = c.right;
    f.Settings.PrintTop = c.top, f.Settings.PrintBottom = c.bottom;
    f.Messages.clear();
    EXPECT_FALSE(f.Road.PrintSingleImage1Click(&view));
    ASSERT_EQ(f.Messages.size(), 1u);
    EXPECT_NE(f.Messages[0].find("margins"), std::string::npos);
    EXPECT_FALSE(f.Road.PrnForm2()->PreviewDrawn()) << "an empty preview";
  }
  EXPECT_FALSE(std::filesystem::exists(f.Pdf));

  // A margin that is no number: an error; the margins before it are stored.
  f.Settings.PrintTop = 0.2;
  f.Road.ShowModal = [](TPrnForm2& w) {
    w.Edit1->setText("0.3");
    w.Edit2->setText("abc");
    return true;
  };
  EXPECT_FALSE(f.Road.PrintSingleImage1Click(&view));
  ASSERT_EQ(f.Errors.size(), 1u);
  EXPECT_DOUBLE_EQ(f.Settings.PrintTop, 0.3);
  EXPECT_DOUBLE_EQ(f.Settings.PrintLeft, 0.2) << "unchanged";

  // Cancel: nothing printed, no setting changed.
  f.Road.ShowModal = [](TPrnForm2& w) {
    w.Edit1->setText("0.7");
    return false;
  };
  EXPECT_FALSE(f.Road.PrintSingleImage1Click(&view));
  EXPECT_DOUBLE_EQ(f.Settings.PrintTop, 0.3);
  EXPECT_FALSE(std::filesystem::exists(f.Pdf));
}

// The main window's popup print item: "Print Image" for one selected page,
// "Print Images" for several, disabled on an empty grid; it prints the
// selected pages of the grid in index order.
TEST(PrintRoadOracle, PopupPrintItemPrintsTheSelectedPages) {
  REQUIRE_TOOL("pdfinfo");
  TPrintFixture f;
  std::vector<std::string> boxes;
  SetErrorBoxSink([&boxes](const std::string& t) { boxes.push_back(t); });
  struct TSinkReset {
    ~TSinkReset() { SetErrorBoxSink(nullptr); }
  } reset;
  TForm1 form;
  TPrintRoad& road = *form.PrintRoad;
  road.SelectPrinter = false;
  road.ShowModal = [](TPrnForm2&) { return true; };
  road.ShowMessage = [&f](const std::string& m) { f.Messages.push_back(m); };
  road.ShowError = [&f](const std::string& m) { f.Errors.push_back(m); };
  TImagoMView* target = form.ImagoMView2;
  {
    QMenu m;
    EXPECT_FALSE(form.AddPrintItem(m, target)->isEnabled()) << "no pages";
  }
  target->resize(400, 600);
  target->SetEnableMultiSelect(true);
  for (int i = 0; i < 4; ++i) {
    TPxBitmap b;
    Fill(&b, 100 + 10 * i, 150, 0x404040);
    target->StoreImage(target->AppendImage(), &b);
  }
  target->SetSelectedIndex(1);
  {
    QMenu m;
    QAction* one = form.AddPrintItem(m, target);
    EXPECT_EQ(one->text().toStdString(), "Print Image");
    EXPECT_TRUE(one->isEnabled());
  }
  target->SelectAt(target->ImageX(3) + 5, target->ImageY(3) + 5, ssCtrl);
  ASSERT_EQ(target->MultiSelectedCount(), 2);
  QMenu m;
  QAction* several = form.AddPrintItem(m, target);
  EXPECT_EQ(several->text().toStdString(), "Print Images");
  several->trigger();
  EXPECT_TRUE(f.Errors.empty());
  const auto pages = f.Pages();
  ASSERT_EQ(pages.size(), 2u) << "one sheet per selected page";
  EXPECT_EQ(road.SheetsPrinted(), 2);
}

// Through a private CUPS server started by the test (a raw queue whose
// backend keeps each job's document): the queue is found by name, a missing
// name selects the first queue, and Print Target sends one job holding every
// Target page.
TEST(PrintRoadOracle, PrintTargetThroughTheCupsQueue) {
  REQUIRE_TOOL("pdfinfo");
  TPrivateCups cups;
  if (const std::string why = cups.Start(); !why.empty()) GTEST_SKIP() << why;
  TPrintFixture f;
  const std::vector<std::string> names = Printer()->Printers();
  ASSERT_EQ(names.size(), 1u) << "only the private server's queue is seen";
  EXPECT_EQ(names[0], cups.Queue);
  EXPECT_EQ(PrinterIndexByName(cups.Queue), 0);
  EXPECT_EQ(PrinterIndexByName("No Such Queue 42"), 0);

  f.Road.SelectPrinter = true;
  f.Settings.PrinterName = cups.Queue;
  const std::string queue = cups.Queue;
  f.Road.ShowModal = [queue](TPrnForm2& w) {
    const int i = w.PrinterNames->findText(QString::fromStdString(queue));
    w.PrinterNames->setCurrentIndex(i);
    return i >= 0;
  };
  TImagoMView grid;
  for (int i = 0; i < 3; ++i) {
    TPxBitmap b;
    Fill(&b, 200, 300, 0);
    grid.StoreImage(grid.AppendImage(), &b);
  }
  ASSERT_TRUE(f.Road.PrintTargetImages(&grid));
  EXPECT_EQ(Printer()->PrinterName(), cups.Queue);
  ASSERT_TRUE(cups.WaitForJobs(1)) << "no job arrived in " << cups.JobFolder();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<std::string> jobs = cups.Jobs();
  ASSERT_EQ(jobs.size(), 1u) << "one job for the whole Target";
  std::vector<TPdfPageSize> pages;
  ASSERT_TRUE(PdfPages(jobs[0], pages));
  EXPECT_EQ(pages.size(), 3u);
  EXPECT_FALSE(std::filesystem::exists(f.Pdf)) << "the job went to the queue, not the file mode";
}

// The window's print road through a private CUPS server whose default queue
// is black and white: a colour Target page goes in colour to the chosen
// colour queue on that queue's own paper, a gray page beside it stays gray
// (judged by pdfimages and pdftoppm). A job the printer takes and then
// fails is an error naming the queue; the road keeps messages turning while
// it waits for the job's end: meanwhile the Target loses its pages and
// another print runs to its end. A job waiting in a stopped queue is
// reported as sent to the printer.
TEST(PrintRoadOracle, ColourAndFailedJobsThroughTheCupsQueues) {
  REQUIRE_TOOL("pdfinfo");
  REQUIRE_TOOL("pdfimages");
  REQUIRE_TOOL("pdftoppm");
  TPrivateCups cups;
  if (const std::string why = cups.Start(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(cups.AddColourBesideMonoDefault("A5"));
  ASSERT_TRUE(cups.AddQueue("Broken", TPrivateCups::qkBroken));
  TPrintFixture f;
  f.Road.SelectPrinter = true;
  f.Settings.PrintOrientation = 0;
  std::string queue = "Colour";
  f.Road.ShowModal = [&queue](TPrnForm2& w) {
    const int i = w.PrinterNames->findText(QString::fromStdString(queue));
    w.PrinterNames->setCurrentIndex(i);
    return i >= 0;
  };
  TImagoMView target;
  for (uint32_t rgb : {0x2020D0u, 0x707070u}) {
    TPxBitmap b;
    Fill(&b, 200, 150, rgb);
    target.StoreImage(target.AppendImage(), &b);
  }
  ASSERT_TRUE(f.Road.PrintTargetImages(&target));
  ASSERT_TRUE(cups.WaitForJobs(1));
  const std::string colourJob = cups.Jobs()[0];
  const std::vector<TPdfImage> images = PdfImages(colourJob);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].Color, "rgb");
  EXPECT_EQ(images[1].Color, "gray");
  EXPECT_GT(PdfColourShare(colourJob, 1, 20), 0.01) << "the colour page came out gray";
  EXPECT_EQ(PdfColourShare(colourJob, 2, 20), 0);
  std::vector<TPdfPageSize> pages;
  ASSERT_TRUE(PdfPages(colourJob, pages));
  EXPECT_NEAR(pages[0].Width, 420, 1) << "the queue's own paper (A5)";
  EXPECT_NEAR(pages[0].Height, 595, 1);
  EXPECT_TRUE(f.Errors.empty());
  EXPECT_TRUE(f.Messages.empty());

  // The broken printer holds the job until the test has worked the window.
  TImagoMView other;
  {
    TPxBitmap b;
    Fill(&b, 100, 100, 0xD02020);
    other.StoreImage(other.AppendImage(), &b);
  }
  bool acted = false, nestedPrinted = false;
  QTimer timer;
  timer.setInterval(50);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (acted) return;
    std::string jobs;
    RunCommand(cups.Env() + "lpstat -o Broken 2>/dev/null", &jobs);
    if (jobs.find("Broken-") == std::string::npos) return;
    acted = true;
    target.Clear();
    queue = "Colour";
    nestedPrinted = f.Road.PrintTargetImages(&other);
    cups.Release("Broken");
  });
  timer.start();
  queue = "Broken";
  EXPECT_FALSE(f.Road.PrintTargetImages(&target));
  timer.stop();
  EXPECT_TRUE(acted) << "no messages turned while the job was followed";
  EXPECT_TRUE(nestedPrinted);
  EXPECT_EQ(target.ImageCount(), 0);
  ASSERT_EQ(f.Errors.size(), 1u);
  EXPECT_NE(f.Errors[0].find("printer \"Broken\" could not print"), std::string::npos) << f.Errors[0];
  ASSERT_TRUE(cups.WaitForJobs(2));
  EXPECT_GT(PdfColourShare(cups.Jobs()[1], 1, 20), 0.01);

  // A stopped queue keeps the job: sent to the printer, printed once the
  // queue goes again.
  ASSERT_TRUE(cups.Admin("cupsdisable", "Colour"));
  queue = "Colour";
  f.Errors.clear();
  EXPECT_TRUE(f.Road.PrintTargetImages(&other));
  EXPECT_TRUE(f.Errors.empty());
  ASSERT_EQ(f.Messages.size(), 1u);
  EXPECT_NE(f.Messages[0].find("sent to the printer \"Colour\""), std::string::npos) << f.Messages[0];
  EXPECT_EQ(cups.Jobs().size(), 2u);
  ASSERT_TRUE(cups.Admin("cupsenable", "Colour"));
  EXPECT_TRUE(cups.WaitForJobs(3));
}

// Print Target on a colour queue whose default colour mode is black and
// white (the cups-pdf printer description with
// print-color-mode-default=monochrome, CUPS's own filters on the job): the
// colour page comes out in colour, the gray one gray (judged by pdftoppm).
TEST(PrintRoadOracle, ColourPageOnAColourQueueWhoseDefaultIsBlackAndWhite) {
  REQUIRE_TOOL("pdftoppm");
  TPrivateCups cups;
  if (const std::string why = cups.Start(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = cups.AddCupsPdfQueueBlackAndWhiteByDefault("qbw"); !why.empty()) GTEST_SKIP() << why;
  TPrintFixture f;
  f.Road.SelectPrinter = true;
  f.Road.ShowModal = [](TPrnForm2& w) {
    const int i = w.PrinterNames->findText(QStringLiteral("qbw"));
    w.PrinterNames->setCurrentIndex(i);
    return i >= 0;
  };
  TImagoMView target;
  for (uint32_t rgb : {0x2020D0u, 0x707070u}) {
    TPxBitmap b;
    Fill(&b, 300, 200, rgb);
    target.StoreImage(target.AppendImage(), &b);
  }
  ASSERT_TRUE(f.Road.PrintTargetImages(&target));
  EXPECT_TRUE(f.Errors.empty());
  ASSERT_TRUE(cups.WaitForJobs(1));
  EXPECT_GT(PdfColourShare(cups.Jobs()[0], 1, 20), 0.01) << "the colour page came out gray";
  EXPECT_EQ(PdfColourShare(cups.Jobs()[0], 2, 20), 0);
}
