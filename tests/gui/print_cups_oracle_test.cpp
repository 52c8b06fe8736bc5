// Printing through a CUPS queue of a private CUPS server started by the test
// (tests/common/PrivateCups.h): the job's document, as Qt sent it to the
// queue, is judged by poppler-utils like the file mode's output. Skips,
// saying why, where the server cannot run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "PrintJudge.h"
#include "tests/common/PrivateCups.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxBitmap.h"
#include "platform/gui/Application.h"
#include "platform/gui/Printers.h"

namespace {

TEST(PrintCupsOracle, PageThroughAPrivateCupsQueue) {
  REQUIRE_TOOL("pdfinfo");
  REQUIRE_TOOL("pdftoppm");
  TPrivateCups cups;
  if (const std::string why = cups.Start(); !why.empty()) GTEST_SKIP() << why;
  Application();
  TPrinter printer;
  const std::vector<std::string> names = printer.Printers();
  int index = -1;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == cups.Queue) index = static_cast<int>(i);
  ASSERT_GE(index, 0) << "the printer object does not list the private queue";
  printer.SetPrinterIndex(index);
  EXPECT_EQ(printer.PrinterName(), cups.Queue);
  printer.SetResolution(300);
  TCanvas* canvas = printer.Canvas();
  const int res = canvas->GetDeviceCaps(LOGPIXELSX);
  ASSERT_GT(res, 0);
  const double sheetW = double(canvas->GetDeviceCaps(PHYSICALWIDTH)) / res * 72;
  const double sheetH = double(canvas->GetDeviceCaps(PHYSICALHEIGHT)) / res * 72;
  const double offX = double(canvas->GetDeviceCaps(PHYSICALOFFSETX)) / res * 72;
  const double offY = double(canvas->GetDeviceCaps(PHYSICALOFFSETY)) / res * 72;

  TImagoIO io;
  io.PxBitmap()->Allocate(300, 150, px24RGB);
  for (int r = 0; r < 150; ++r) std::memset(io.PxBitmap()->ScanLine(r), 0, size_t(io.PxBitmap()->RowLength()));
  io.Params().SetDpiX(100);
  io.Params().SetDpiY(100);
  const std::string title = "QuilletCupsTest" + std::to_string(getpid()) + "x" +
                            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
  printer.SetTitle(title);
  printer.BeginDoc();
  io.PrintImage(canvas, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1);  // 3 x 1.5 inches at (1, 1)
  printer.EndDoc();

  ASSERT_TRUE(cups.WaitForJobs(1)) << "no job arrived in " << cups.JobFolder();
  const std::string pdf = cups.Jobs()[0];
  std::vector<TPdfPageSize> pages;
  ASSERT_TRUE(PdfPages(pdf, pages));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NEAR(pages[0].Width, sheetW, 2);
  EXPECT_NEAR(pages[0].Height, sheetH, 2);
  TInkBox box;
  ASSERT_TRUE(PdfInkBox(pdf, 1, 72, box));
  EXPECT_NEAR(box.Left, offX + 72, 2);
  EXPECT_NEAR(box.Top, offY + 72, 2);
  EXPECT_NEAR(box.Right, offX + 4 * 72, 2);
  EXPECT_NEAR(box.Bottom, offY + 2.5 * 72, 2);
}

// A queue that does not accept jobs fails the job instead of ending it as a
// success with nothing printed: when it stops taking jobs during the job
// (EndDoc raises), when it refuses them before the job starts (BeginDoc
// raises), and through pxtool print (non-zero exit). No document arrives;
// once the queue accepts jobs again, the next job arrives (judged by
// pdfinfo).
TEST(PrintCupsOracle, QueueRefusingJobsFailsTheJob) {
  REQUIRE_TOOL("pdfinfo");
  TPrivateCups cups;
  if (const std::string why = cups.Start(); !why.empty()) GTEST_SKIP() << why;
  Application();
  TPrinter printer;
  const std::vector<std::string> names = printer.Printers();
  int index = -1;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == cups.Queue) index = static_cast<int>(i);
  ASSERT_GE(index, 0);
  printer.SetPrinterIndex(index);
  printer.SetResolution(100);

  printer.BeginDoc();
  printer.Canvas()->FillRect({0, 0, 50, 50});
  ASSERT_TRUE(cups.Admin("cupsreject", cups.Queue));
  EXPECT_THROW(printer.EndDoc(), EPrinter) << "refused during the job";
  EXPECT_FALSE(printer.Printing());
  try {
    printer.BeginDoc();
    ADD_FAILURE() << "a job started on a queue that refuses jobs";
    printer.Abort();
  } catch (const EPrinter& e) {
    EXPECT_NE(std::string(e.what()).find(cups.Queue), std::string::npos) << e.what();
  }
  EXPECT_FALSE(printer.Printing());

  TTempDir dir;
  const std::string pbm = dir.File("page.pbm");
  WriteFileBytes(pbm, {'P', '4', '\n', '8', ' ', '2', '\n', 0xFF, 0x00});
  std::string out;
  EXPECT_NE(RunCommand(ShellQuote(PxtoolPath()) + " print " + ShellQuote(pbm) + " --printer " + cups.Queue + " 2>&1",
                       &out),
            0)
      << out;
  EXPECT_NE(out.find("does not accept"), std::string::npos) << out;
  EXPECT_TRUE(cups.Jobs().empty());

  ASSERT_TRUE(cups.Admin("cupsaccept", cups.Queue));
  printer.BeginDoc();
  printer.Canvas()->FillRect({0, 0, 50, 50});
  printer.EndDoc();
  ASSERT_TRUE(cups.WaitForJobs(1));
  std::string info;
  EXPECT_EQ(RunCommand("pdfinfo " + ShellQuote(cups.Jobs()[0]) + " 2>&1", &info), 0) << info;
  EXPECT_EQ(cups.Jobs().size(), 1u);
}

// A colour page printed to a colour queue stays colour while the server's
// default queue is black and white: the job takes the chosen queue's own
// defaults (its paper too, unless --paper picks one), and each page keeps
// the colour of its own pixels where the queue prints colour (a gray page is
// stored gray); a black-and-white queue gets gray, a raw queue (nothing known
// of its printer) colour. Through pxtool print; the printed documents judged
// by pdfimages (how the image is stored), pdftoppm (coloured pixels) and
// pdfinfo (paper).
TEST(PrintCupsOracle, ColourFollowsThePageAndTheChosenQueue) {
  REQUIRE_TOOL("pdfinfo");
  REQUIRE_TOOL("pdfimages");
  REQUIRE_TOOL("pdftoppm");
  REQUIRE_TOOL("convert");
  TPrivateCups cups;
  if (const std::string why = cups.Start(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(cups.AddColourBesideMonoDefault("Letter"));
  TTempDir dir;
  // 3 x 2 inches at 100 dpi, both stored with 24 bits per pixel.
  const std::string colour = dir.File("colour.png"), gray = dir.File("gray.png");
  ASSERT_EQ(RunCommand("convert -size 300x200 xc:'#d02020' -units PixelsPerInch -density 100 PNG24:" +
                       ShellQuote(colour)),
            0);
  ASSERT_EQ(RunCommand("convert -size 300x200 xc:'#707070' -units PixelsPerInch -density 100 PNG24:" +
                       ShellQuote(gray)),
            0);
  const struct {
    std::string page, queue, options;
    bool coloured;
    double width, height;  // the sheet in points; 0: not judged
  } cases[] = {
      {colour, "Colour", "", true, 612, 792},
      {colour, "Colour", " --paper A5", true, 420, 595},
      {gray, "Colour", "", false, 612, 792},
      {colour, "Mono", "", false, 595, 842},
      {colour, "Mono", " --paper letter", false, 612, 792},
      {colour, cups.Queue, "", true, 0, 0},
      {colour, cups.Queue, " --paper a5", true, 420, 595},
  };
  size_t jobs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page + " to " + c.queue + c.options);
    std::string out;
    ASSERT_EQ(RunCommand(ShellQuote(PxtoolPath()) + " print " + ShellQuote(c.page) + " --printer " + c.queue +
                             c.options + " 2>&1",
                         &out),
              0)
        << out;
    ASSERT_TRUE(cups.WaitForJobs(++jobs)) << "no job arrived in " << cups.JobFolder();
    const std::string pdf = cups.Jobs().back();
    const std::vector<TPdfImage> images = PdfImages(pdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].Color, c.coloured ? "rgb" : "gray");
    const double share = PdfColourShare(pdf, 1, 20);
    if (c.coloured)
      EXPECT_GT(share, 0.03) << "the page came out gray";
    else
      EXPECT_EQ(share, 0);
    if (c.width > 0) {
      std::vector<TPdfPageSize> pages;
      ASSERT_TRUE(PdfPages(pdf, pages));
      EXPECT_NEAR(pages[0].Width, c.width, 1);
      EXPECT_NEAR(pages[0].Height, c.height, 1);
    }
  }
}

// A colour queue whose default colour mode is black and white (the cups-pdf
// printer description with print-color-mode-default=monochrome: CUPS's own
// filters make the job gray unless it asks for colour): a colour page comes
// out in colour, a gray one gray. Through pxtool print; the printed page
// judged by pdftoppm.
TEST(PrintCupsOracle, ColourPageOnAColourQueueWhoseDefaultIsBlackAndWhite) {
  REQUIRE_TOOL("pdftoppm");
  REQUIRE_TOOL("convert");
  TPrivateCups cups;
  if (const std::string why = cups.Start(); !why.empty()) GTEST_SKIP() << why;
  if (const std::string why = cups.AddCupsPdfQueueBlackAndWhiteByDefault("qbw"); !why.empty()) GTEST_SKIP() << why;
  TTempDir dir;
  const std::string colour = dir.File("colour.tif"), gray = dir.File("gray.tif");
  ASSERT_EQ(RunCommand("convert -size 300x200 xc:'#2020d0' -units PixelsPerInch -density 100 -type TrueColor " +
                       ShellQuote(colour)),
            0);
  ASSERT_EQ(RunCommand("convert -size 300x200 xc:'#707070' -units PixelsPerInch -density 100 -type TrueColor " +
                       ShellQuote(gray)),
            0);
  size_t jobs = 0;
  for (const auto& [page, coloured] : {std::pair{colour, true}, std::pair{gray, false}}) {
    SCOPED_TRACE(page);
    std::string out;
    ASSERT_EQ(RunCommand(ShellQuote(PxtoolPath()) + " print " + ShellQuote(page) + " --printer qbw 2>&1", &out), 0)
        << out;
    ASSERT_TRUE(cups.WaitForJobs(++jobs)) << "no job arrived in " << cups.JobFolder();
    const double share = PdfColourShare(cups.Jobs().back(), 1, 20);
    if (coloured)
      EXPECT_GT(share, 0.03) << "the colour page came out gray";
    else
      EXPECT_EQ(share, 0);
  }
}

// A job is followed until the print server says how it ended: a job the
// queue takes but whose printer then fails it is a failure naming the
// queue, with the printer's own word (pxtool exits 1); a job waiting in a
// stopped queue is reported as sent to the printer (exit 0), and prints
// once the queue goes again; a job that prints says nothing more.
TEST(PrintCupsOracle, JobsAreFollowedUntilTheyEnd) {
  REQUIRE_TOOL("pdfinfo");
  TPrivateCups cups;
  if (const std::string why = cups.Start(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(cups.AddQueue("Broken", TPrivateCups::qkBroken));
  cups.Release("Broken");
  TTempDir dir;
  const std::string pbm = dir.File("page.pbm");
  WriteFileBytes(pbm, {'P', '4', '\n', '8', ' ', '2', '\n', 0xFF, 0x00});
  auto print = [&](const std::string& queue, std::string& out) {
    return RunCommand(ShellQuote(PxtoolPath()) + " print " + ShellQuote(pbm) + " --printer " + queue + " 2>&1", &out);
  };
  std::string out;
  EXPECT_EQ(print("Broken", out), 1) << out;
  EXPECT_NE(out.find("printer \"Broken\" could not print"), std::string::npos) << out;
  EXPECT_NE(out.find("The paper is jammed"), std::string::npos) << out;

  ASSERT_TRUE(cups.Admin("cupsdisable", cups.Queue));
  EXPECT_EQ(print(cups.Queue, out), 0) << out;
  EXPECT_NE(out.find("sent to the printer \"" + cups.Queue + "\""), std::string::npos) << out;
  EXPECT_TRUE(cups.Jobs().empty());
  ASSERT_TRUE(cups.Admin("cupsenable", cups.Queue));
  ASSERT_TRUE(cups.WaitForJobs(1)) << "the waiting job did not print";

  EXPECT_EQ(print(cups.Queue, out), 0) << out;
  EXPECT_EQ(out.find("sent to the printer"), std::string::npos) << out;
  EXPECT_EQ(cups.Jobs().size(), 2u) << "printed when pxtool ends";
  std::string info;
  EXPECT_EQ(RunCommand("pdfinfo " + ShellQuote(cups.Jobs().back()) + " 2>&1", &info), 0) << info;
}

}  // namespace
