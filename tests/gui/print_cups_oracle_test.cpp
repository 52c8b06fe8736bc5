// Printing through a CUPS queue: the queue "QuilletPDF" (cups-pdf, set up by
// scripts/deps.sh where the CUPS daemon may run) writes each job as a PDF
// file, judged by poppler-utils like the file mode's output. Skips, saying
// why, where the queue does not exist.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "PrintJudge.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxBitmap.h"
#include "platform/gui/Application.h"
#include "platform/gui/Printers.h"

namespace {

// Where cups-pdf writes the jobs of this user: the "Out" setting of its
// configuration with ${HOME} and ${USER} filled in.
std::string CupsPdfFolder() {
  std::string out = "${HOME}/PDF";
  std::ifstream conf("/etc/cups/cups-pdf.conf");
  std::string line;
  while (std::getline(conf, line))
    if (line.rfind("Out ", 0) == 0) out = line.substr(4);
  const char* home = std::getenv("HOME");
  const char* user = std::getenv("USER");
  auto fill = [&](const std::string& key, const char* value) {
    for (size_t p; (p = out.find(key)) != std::string::npos;) out.replace(p, key.size(), value ? value : "");
  };
  fill("${HOME}", home);
  fill("${USER}", user);
  return out;
}

TEST(PrintCupsOracle, PageThroughTheQuilletPdfQueue) {
  REQUIRE_TOOL("lpstat");
  REQUIRE_TOOL("pdfinfo");
  REQUIRE_TOOL("pdftoppm");
  if (RunCommand("lpstat -p QuilletPDF > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "no CUPS queue QuilletPDF: scripts/deps.sh adds it where the CUPS daemon can run";
  Application();
  TPrinter printer;
  const std::vector<std::string> names = printer.Printers();
  int index = -1;
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == "QuilletPDF") index = static_cast<int>(i);
  ASSERT_GE(index, 0) << "lpstat lists QuilletPDF but the printer object does not";
  printer.SetPrinterIndex(index);
  EXPECT_EQ(printer.PrinterName(), "QuilletPDF");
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

  // Wait for cups-pdf to write the job.
  const std::string folder = CupsPdfFolder();
  std::string pdf;
  for (int i = 0; i < 600 && pdf.empty(); ++i) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
      if (e.path().filename().string().find(title) != std::string::npos && e.file_size(ec) > 0) pdf = e.path();
    if (pdf.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(pdf.empty()) << "no PDF from the queue in " << folder;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the writer finishes the file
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
  std::filesystem::remove(pdf);
  std::filesystem::remove(pdf + ".p1.pgm");
}

}  // namespace
