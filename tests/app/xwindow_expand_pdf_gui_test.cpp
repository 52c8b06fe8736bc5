// The built Quillet executable on a private Xvfb, driven by input events as a
// user would, in one run: a folder holding a 6-page PDF (each page one plain
// colour; the last page is made of two million small squares, so Ghostscript
// takes a while over it) is listed; its item is double-clicked and its pages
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
#include "tests/common/TestXServer.h"
#include "tests/app/XWindowTestUtil.h"

namespace {

using namespace xwindow;

struct TColour {
  int R, G, B;
};
// The pages' colours, in page order.
const TColour Colours[] = {{230, 25, 25}, {25, 180, 25}, {25, 50, 230}, {230, 205, 25}, {180, 25, 205}, {128, 76, 25}};
const int PageCount = 6;

bool Near(int r, int g, int b, const TColour& c, int tol) {
  return std::abs(r - c.R) <= tol && std::abs(g - c.G) <= tol && std::abs(b - c.B) <= tol;
}

// A PDF of 144 x 180 point pages, each filled with its colour. The last one
// is filled by forms nested three deep, each drawing the one below ten by
// ten times (the top one 20 by 10): two million squares, a few seconds of
// Ghostscript's time.
std::string SlowLastPagePdf() {
  std::map<int, std::string> objects;
  int next = 3;
  std::vector<int> forms;
  for (int level = 0; level < 3; ++level) {
    const int id = next++;
    forms.push_back(id);
    std::string s;
    // The top form draws the one below 20 by 10 times.
    const int across = level == 2 ? 20 : 10;
    for (int i = 0; i < across; ++i)
      for (int j = 0; j < 10; ++j) {
        char xs[16];
        std::snprintf(xs, sizeof xs, "%.2f", double(i) / across);
        const std::string x = xs, y = "0." + std::to_string(j);
        const std::string w = across == 20 ? "0.05" : "0.1";
        s += level == 0 ? x + " " + y + " 0.1 0.1 re\n"
                        : "q " + w + " 0 0 0.1 " + x + " " + y + " cm /F" + std::to_string(level - 1) + " Do Q\n";
      }
    if (level == 0) s += "f\n";
    const std::string res = level == 0 ? std::string()
                                       : "/Resources << /XObject << /F" + std::to_string(level - 1) + " " +
                                             std::to_string(forms[level - 1]) + " 0 R >> >> ";
    objects[id] = "<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] " + res + "/Length " + std::to_string(s.size()) +
                  " >>\nstream\n" + s + "endstream";
  }
  std::string kids;
  for (int p = 0; p < PageCount; ++p) {
    const int page = next++, content = next++;
    char rgb[64];
    std::snprintf(rgb, sizeof rgb, "%.4f %.4f %.4f rg ", Colours[p].R / 255.0, Colours[p].G / 255.0,
                  Colours[p].B / 255.0);
    std::string s = rgb, res;
    if (p == PageCount - 1) {
      s += "q 144 0 0 180 0 0 cm /F2 Do Q\n";
      res = "/Resources << /XObject << /F2 " + std::to_string(forms[2]) + " 0 R >> >> ";
    } else {
      s += "0 0 144 180 re f\n";
    }
    objects[page] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 180] " + res + "/Contents " +
                    std::to_string(content) + " 0 R >>";
    objects[content] = "<< /Length " + std::to_string(s.size()) + " >>\nstream\n" + s + "endstream";
    kids += std::to_string(page) + " 0 R ";
  }
  objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(PageCount) + " >>";
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets(next, 0);
  for (const auto& [id, body] : objects) {
    offsets[id] = out.size();
    out += std::to_string(id) + " 0 obj\n" + body + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(next) + "\n0000000000 65535 f \n";
  for (int id = 1; id < next; ++id) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offsets[id]);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(next) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return out;
}

// A screen rectangle read once: RGB bytes.
struct TShot {
  int X = 0, Y = 0, W = 0, H = 0;
  std::string Rgb;
  bool Take(const std::string& display, int x, int y, int w, int h) {
    X = x, Y = y, W = w, H = h;
    Rgb.clear();
    RunCommand("import -silent -display " + display + " -window root -crop " + std::to_string(w) + "x" +
                   std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y) + " -depth 8 rgb:- 2>/dev/null",
               &Rgb);
    return Rgb.size() == static_cast<size_t>(w) * h * 3;
  }
  // The middle of the pixels near a colour (screen coordinates), when at
  // least `least` of them are.
  bool Find(const TColour& c, QPoint* at, int least = 200) const {
    long long sx = 0, sy = 0, n = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const size_t i = (static_cast<size_t>(y) * W + x) * 3;
        if (Near(static_cast<unsigned char>(Rgb[i]), static_cast<unsigned char>(Rgb[i + 1]),
                 static_cast<unsigned char>(Rgb[i + 2]), c, 20)) {
          sx += x;
          sy += y;
          ++n;
        }
      }
    if (n < least) return false;
    if (at) *at = QPoint(X + static_cast<int>(sx / n), Y + static_cast<int>(sy / n));
    return true;
  }
};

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
      f << SlowLastPagePdf();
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

  TXServer x;
  ASSERT_TRUE(x.Start(firstDisplay, firstDisplay + 10, "1280x1024x24")) << "no X server could be started";
  setenv("DISPLAY", x.Display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  TXdo xdo(x.Display);
  xdo.SearchSeconds = 3;
  TRunningQuillet q;
  ASSERT_TRUE(q.Start(exe));
  const std::string caption = "^Quillet - " + inbox + "$";
  const std::string main = WaitForMainWindow(xdo, caption, 60000);
  ASSERT_FALSE(main.empty()) << "the main window did not appear";
  const std::vector<int> g = xdo.Geometry(main);
  ASSERT_GE(g[3], 900) << "main window geometry unknown";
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
  }, kHangMs)) << (fail("all"), "not all pages arrived");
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
  xdo.Run("windowfocus --sync " + dialog + " key ctrl+a");
  xdo.Run("type --delay 5 " + ShellQuote(out));
  xdo.Run("key Return");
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
