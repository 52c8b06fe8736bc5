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
  const std::string env = "CUPS_SERVER=" + ShellQuote(cups.Socket()) + " ";
  auto tool = [&](const std::string& name) {
    return (HaveTool(name) ? name : "/usr/sbin/" + name) + " " + cups.Queue + " > /dev/null 2>&1";
  };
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
  ASSERT_EQ(RunCommand(env + tool("cupsreject")), 0);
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

  ASSERT_EQ(RunCommand(env + tool("cupsaccept")), 0);
  printer.BeginDoc();
  printer.Canvas()->FillRect({0, 0, 50, 50});
  printer.EndDoc();
  ASSERT_TRUE(cups.WaitForJobs(1));
  std::string info;
  EXPECT_EQ(RunCommand("pdfinfo " + ShellQuote(cups.Jobs()[0]) + " 2>&1", &info), 0) << info;
  EXPECT_EQ(cups.Jobs().size(), 1u);
}

}  // namespace
