// The built Quillet executable on a private Xvfb, driven by input events as a
// user would, in one run: a folder holding a 6-page PDF (each page one plain
// colour; the last page is made of two million small squares drawn five
// times over, so Ghostscript takes a while over it) is listed; its item is double-clicked and its pages
// arrive in the expanded grid. While the last page is still being drawn, a
// click on page 2 shows page 2 in the page view (the window answers), and
// that choice stays once the expansion is over. All pages are then selected
// and dragged to the Target, and Tools > Save Target to File writes it as
// PDF: pdfinfo counts 6 pages and pdftoppm finds each page's colour in
// order. The same road is taken with a 6-page TIFF of the same pages.
//
// The window is judged by its pixels only: the source column is read from
// the screen and each page is found by its colour.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "pdf/PdfGhostScript.h"
#include "platform/gui/Registry.h"
#include "tests/app/AppTestEnv.h"
#include "tests/app/TestPdf.h"
#include "tests/common/TestXServer.h"
#include "tests/app/XWindowTestUtil.h"

namespace {

using namespace xwindow;

// The pages' colours, in page order.
const TColour Colours[] = {{230, 25, 25}, {25, 180, 25}, {25, 50, 230}, {230, 205, 25}, {180, 25, 205}, {128, 76, 25}};
const int PageCount = 6;

// The road of the test below for a PDF or a TIFF of the six pages; X
// displays first..first+9.
void ExpandDragAndSave(bool pdf, int firstDisplay) {
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  REQUIRE_TOOL("import");
  REQUIRE_TOOL("gs");
  REQUIRE_TOOL("pdfinfo");
  REQUIRE_TOOL("pdftoppm");
  REQUIRE_TOOL("timeout");
  if (!pdf) {
    REQUIRE_TOOL("convert");
    REQUIRE_TOOL("tiffcp");
  }
  const std::string exe = std::string(QUILLET_BINARY_DIR) + "/app/Quillet";
  ASSERT_TRUE(Exists(exe)) << exe;
  TAppTestEnv env;
  const std::string inbox = env.Root + "home/Inbox";
  ASSERT_EQ(::mkdir(inbox.c_str(), 0700), 0);
  std::string info;
  if (pdf) {
    const std::string file = inbox + "/pages.pdf";
    {
      std::ofstream f(file, std::ios::binary);
      // The last page is slow for Ghostscript to draw: about ten seconds,
      // ten times what the window takes to answer a click on a busy
      // machine, so that it is still being drawn when the window answers.
      std::vector<TPdfColourPage> pages;
      for (int p = 0; p < PageCount - 1; ++p) pages.push_back({Colours[p].R, Colours[p].G, Colours[p].B});
      const TColour& last = Colours[PageCount - 1];
      pages.push_back({last.R, last.G, last.B, 20, 5});
      f << ColourPdf(pages);
    }
    ASSERT_EQ(RunCommand("pdfinfo " + ShellQuote(file) + " 2>&1", &info), 0) << info;
    ASSERT_NE(info.find("Pages:           6"), std::string::npos) << info;
  } else {
    // The same pages as a TIFF: 144 x 180 pixels at 72 dpi.
    std::string pages;
    for (int p = 0; p < PageCount; ++p) {
      const std::string one = env.Root + "p" + std::to_string(p) + ".tif";
      const TColour& c = Colours[p];
      ASSERT_EQ(RunCommand("convert -size 144x180 xc:'rgb(" + std::to_string(c.R) + "," + std::to_string(c.G) + "," +
                           std::to_string(c.B) + ")' -units PixelsPerInch -density 72 -type TrueColor " + one),
                0);
      pages += one + " ";
    }
    ASSERT_EQ(RunCommand("tiffcp " + pages + ShellQuote(inbox + "/pages.tif")), 0);
  }
  ASSERT_TRUE(WriteWindowSettings(inbox));
  {
    // A tall window: every page's cell fits in the source column.
    TRegistry r;
    ASSERT_TRUE(r.OpenKey("\\Software\\Corvane\\Quillet", true));
    r.WriteInteger("Height", 1000);
  }

  TQuilletOnX on;
  ASSERT_TRUE(on.Start(firstDisplay, firstDisplay + 10, inbox, "1280x1024x24", 3, 900));
  TXServer& x = on.X;
  TXdo& xdo = *on.Xdo;
  TRunningQuillet& q = on.Q;
  const std::string& main = on.Main;
  const std::vector<int>& g = on.Geometry;
  const int wx = g[0], wy = g[1];
  auto fail = [&](const std::string& name) {
    RunCommand("import -display " + x.Display + " -window root /tmp/xwindow_expand_" + (pdf ? "pdf_" : "tif_") + name +
               ".png");
  };
  // The folder tree and the source column: the left part of the window
  // below the tool bars. The page view: right of the columns.
  TShot column;
  auto shootColumn = [&] { return column.Take(x.Display, wx, wy + 60, 420, g[3] - 100); };
  const QPoint view(wx + g[2] - 250, wy + g[3] / 2);
  auto viewShows = [&](int page) {
    const TRgb c = xdo.Pixel(view);
    return Near(c.r, c.g, c.b, Colours[page], 20);
  };

  // The folder's one item: the file's first page as its thumbnail.
  QPoint item;
  ASSERT_TRUE(WaitFor([&] { return shootColumn() && column.Find(Colours[0], &item); }, kHangMs))
      << (fail("listed"), "the file was not listed");
  // Its item shows the file's first page in the view; the double-click opens
  // it.
  xdo.Click(item);
  ASSERT_TRUE(WaitFor([&] { return viewShows(0); }, kHangMs)) << (fail("first"), "the file's item was not shown");
  xdo.Run("mousemove " + std::to_string(item.x()) + " " + std::to_string(item.y()) + " click --repeat 2 --delay 80 1");

  // The pages arrive; with two processors or more a PDF's pages are drawn
  // side by side, and the last one is still being drawn when page 2 is
  // there. A click on page 2 shows it meanwhile.
  const bool sideBySide = pdf && UsableProcessorCount() > 1;
  QPoint second;
  ASSERT_TRUE(WaitFor([&] { return shootColumn() && column.Find(Colours[1], &second); }, kHangMs))
      << (fail("second"), "page 2 did not arrive");
  if (sideBySide) {
    EXPECT_FALSE(column.Find(Colours[PageCount - 1], nullptr)) << "the last page came too soon to judge";
    EXPECT_FALSE(xdo.Find("^Please Wait$").empty()) << "no wait window while the pages arrive";
  }
  xdo.Click(second);
  ASSERT_TRUE(WaitFor([&] { return viewShows(1); }, kHangMs)) << (fail("click"), "a click on page 2 did not show it");
  if (sideBySide) {
    shootColumn();
    EXPECT_FALSE(column.Find(Colours[PageCount - 1], nullptr))
        << (fail("answer"), "the window answered only once the expansion was over");
  }

  // All pages arrive, each in its own cell, in page order down the column.
  std::vector<QPoint> cells(PageCount);
  ASSERT_TRUE(WaitFor([&] {
    if (!shootColumn()) return false;
    for (int p = 0; p < PageCount; ++p)
      if (!column.Find(Colours[p], &cells[p])) return false;
    return xdo.Find("^Please Wait$").empty();
  }, 3 * kHangMs)) << (fail("all"), "not all pages arrived");
  for (int p = 1; p < PageCount; ++p) EXPECT_GT(cells[p].y(), cells[p - 1].y()) << "page " << p + 1;
  // The page the user chose stays in the view.
  EXPECT_FALSE(WaitFor([&] { return !viewShows(1); }, 1000)) << (fail("kept"), "the view left page 2");

  // All pages selected (page 1 clicked, the last one shift-clicked) and
  // dragged to the Target column, right of the source column.
  xdo.Click(cells[0]);
  xdo.Run("keydown shift");
  xdo.Click(cells[PageCount - 1]);
  xdo.Run("keyup shift");
  const QPoint drop(cells[0].x() + 140, wy + g[3] / 2);
  // A press soon after the click would be a double-click.
  WaitFor([&] { return false; }, 800);
  xdo.Drag(cells[PageCount - 1], drop);
  TShot target;
  ASSERT_TRUE(WaitFor([&] {
    if (!target.Take(x.Display, drop.x() - 80, wy + 60, 200, g[3] - 100)) return false;
    for (int p = 0; p < PageCount; ++p)
      if (!target.Find(Colours[p], nullptr, 50)) return false;
    return true;
  }, kHangMs)) << (fail("target"), "the drop did not bring every page into the Target");

  // Tools > Save Target to File, as PDF.
  const std::string out = env.Root + "home/Target.pdf";
  const std::string dialog = ChooseMenuCommand(xdo, main, QPoint(wx + 18, wy + 10), "Right Return", "^Save Target$");
  ASSERT_FALSE(dialog.empty()) << (fail("menu"), "Tools > Save Target to File opened no save dialog");
  EnterFileName(xdo, dialog, out);
  ASSERT_TRUE(WaitFor([&] { return Exists(out) && xdo.Find("^Save Target$").empty() && xdo.Find("^Please Wait$").empty(); },
                      kHangMs))
      << "nothing written at " << out;

  // pdfinfo: six pages of the source's size (216 dpi pages keep it);
  // pdftoppm: each page's middle has its colour, in order.
  ASSERT_TRUE(WaitFor([&] { return RunCommand("pdfinfo " + ShellQuote(out) + " >/dev/null 2>&1") == 0; }, kHangMs));
  ASSERT_EQ(RunCommand("pdfinfo " + ShellQuote(out) + " 2>&1", &info), 0) << info;
  const size_t pages = info.find("Pages:");
  ASSERT_NE(pages, std::string::npos) << info;
  EXPECT_EQ(std::atoi(info.c_str() + pages + 6), PageCount) << info;
  EXPECT_NE(info.find("144 x 180 pts"), std::string::npos) << info;
  for (int p = 0; p < PageCount; ++p) {
    std::string rgb;
    // The middle pixel of the page drawn at 10 dpi (20 x 25 pixels).
    ASSERT_EQ(RunCommand("pdftoppm -r 10 -f " + std::to_string(p + 1) + " -l " + std::to_string(p + 1) +
                             " -x 10 -y 12 -W 1 -H 1 -singlefile " + ShellQuote(out) + " | tail -c 3",
                         &rgb),
              0);
    ASSERT_EQ(rgb.size(), 3u);
    EXPECT_TRUE(Near(static_cast<unsigned char>(rgb[0]), static_cast<unsigned char>(rgb[1]),
                     static_cast<unsigned char>(rgb[2]), Colours[p], 12))
        << "page " << p + 1 << ": " << int(static_cast<unsigned char>(rgb[0])) << ","
        << int(static_cast<unsigned char>(rgb[1])) << "," << int(static_cast<unsigned char>(rgb[2]));
  }
  q.Stop();
}

TEST(QuilletWindowExpand, PdfPagesArriveWhileTheWindowAnswersAndAreSavedFromTheTarget) { ExpandDragAndSave(true, 180); }

// A TIFF's pages are read side by side off the window's thread: the same road.
TEST(QuilletWindowExpand, TiffPagesArriveInOrderAndAreSavedFromTheTarget) { ExpandDragAndSave(false, 230); }

}  // namespace
