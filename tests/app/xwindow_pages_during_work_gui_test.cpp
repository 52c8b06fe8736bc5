// The built Quillet on a private Xvfb, driven by input events as a user
// would, in one run:
//  1. it starts listing a folder of twelve one-page PDFs, each a plain
//     colour Ghostscript takes a few tenths of a second to draw; while the
//     listing runs (its progress bar shows) the third thumbnail is clicked:
//     its page shows in the page view, and once the listing is over the page
//     is still shown and its thumbnail still selected;
//  2. page B of the folder is dragged to the Target; page A is opened and
//     dragged to the Target before B (the page view now edits A's Target
//     page) and highlighted;
//     File > Open File puts a 3-page TIFF in before A (at the selection); A,
//     still in the page view, is highlighted again;
//     Tools > Save Target to File (which writes the edits back first) makes
//     a PDF. pdfimages finds the five pages in order, and pdftoppm finds both
//     highlights on A and none on the other pages.
// The window is judged by its pixels: thumbnails and pages are found on the
// screen by their colours. (Without a window manager a window may not count
// itself active again once a dialog of its own has gone, and a grid opens a
// clicked page only while it has the focus: the road clicks pages only
// before the first dialog.)
#include <gtest/gtest.h>

#include <QAction>
#include <QMenuBar>
#include <QToolBar>
#include <algorithm>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/MainForm.h"
#include "platform/gui/Application.h"
#include "platform/gui/Registry.h"
#include "tests/app/AppTestEnv.h"
#include "tests/app/TestPdf.h"
#include "tests/app/XWindowTestUtil.h"
#include "tests/common/TestXServer.h"
#include "tests/gui/PrintJudge.h"

namespace {

using namespace xwindow;

// The PDFs' colours: none near red (the selection frame), the progress
// bar's blue or the Target pages' colours.
const TColour Listed[] = {{25, 180, 25},  {230, 205, 25}, {180, 25, 205}, {128, 76, 25},
                          {25, 200, 200}, {240, 140, 40}, {90, 90, 250},  {200, 80, 140},
                          {255, 120, 255}, {250, 230, 180}, {100, 40, 160}, {160, 220, 90}};
const int ListedCount = 12;
const TColour ProgressBlue{47, 108, 204};
const TColour Red{255, 0, 0};

// Target pages: two halves of their own colours and a black line on top (so
// they count as colour pages and keep every pixel when saved). None near the
// captions' light blue.
struct TTwoTone {
  int Width;
  TColour Left, Right;
};
const TTwoTone PageA{300, {100, 230, 160}, {250, 150, 200}};
const TTwoTone PageB{310, {150, 150, 250}, {250, 200, 240}};
const TTwoTone Tiff[] = {{320, {170, 170, 200}, {200, 170, 170}},
                         {330, {140, 190, 190}, {190, 140, 190}},
                         {340, {210, 180, 210}, {180, 210, 210}}};

std::string Rgb(const TColour& c) {
  return "'rgb(" + std::to_string(c.R) + "," + std::to_string(c.G) + "," + std::to_string(c.B) + ")'";
}

bool WritePage(const TTwoTone& p, const std::string& path) {
  const std::string half = std::to_string(p.Width / 2) + "x400";
  return RunCommand("convert -size " + half + " xc:" + Rgb(p.Left) + " -size " + half + " xc:" + Rgb(p.Right) +
                    " +append -fill black -draw 'rectangle 0,0 " + std::to_string(p.Width - 1) +
                    ",1' -density 72 -units PixelsPerInch -type TrueColor " + ShellQuote(path) + " >/dev/null 2>&1") ==
         0;
}

// Highlighted pixels (yellow over the page: blue taken out) in the left and
// right halves of page k of a PDF drawn at 72 dpi.
std::pair<int, int> Highlighted(const std::string& pdf, int page) {
  const std::string base = pdf + ".p" + std::to_string(page);
  if (RunCommand("pdftoppm -r 72 -f " + std::to_string(page) + " -l " + std::to_string(page) + " -singlefile " +
                 ShellQuote(pdf) + " " + ShellQuote(base)) != 0)
    return {-1, -1};
  std::ifstream f(base + ".ppm", std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  f >> magic >> w >> h >> max;
  f.get();
  std::vector<unsigned char> px(static_cast<size_t>(w) * h * 3);
  f.read(reinterpret_cast<char*>(px.data()), static_cast<std::streamsize>(px.size()));
  if (magic != "P6" || !f) return {-1, -1};
  int left = 0, right = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char* c = &px[(static_cast<size_t>(y) * w + x) * 3];
      if (c[2] + 40 < c[0] && c[2] + 40 < c[1]) ++(x < w / 2 ? left : right);
    }
  return {left, right};
}

}  // namespace

TEST(QuilletWindowPagesDuringWork, AClickDuringAListingStaysAndEditsFollowTheirPageAcrossOpenFile) {
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  REQUIRE_TOOL("import");
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("pdfimages");
  REQUIRE_TOOL("pdftoppm");
  REQUIRE_TOOL("timeout");
  const std::string exe = std::string(QUILLET_BINARY_DIR) + "/app/Quillet";
  ASSERT_TRUE(Exists(exe)) << exe;
  TAppTestEnv env;
  const std::string slow = env.Root + "home/Slow", docs = env.Root + "home/Docs";
  ASSERT_EQ(::mkdir(slow.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(docs.c_str(), 0700), 0);
  for (int k = 0; k < ListedCount; ++k) {
    const TColour& c = Listed[k];
    std::ofstream(slow + "/s" + std::to_string(k) + ".pdf", std::ios::binary) << ColourPdf({{c.R, c.G, c.B, 2}});
  }
  ASSERT_TRUE(WritePage(PageA, slow + "/a.png"));
  ASSERT_TRUE(WritePage(PageB, slow + "/b.png"));
  std::string pages;
  for (int k = 0; k < 3; ++k) {
    const std::string one = env.Root + "t" + std::to_string(k) + ".png";
    ASSERT_TRUE(WritePage(Tiff[k], one));
    pages += one + " ";
  }
  const std::string three = docs + "/three.tif";
  ASSERT_EQ(RunCommand("convert " + pages + "-density 72 -units PixelsPerInch -type TrueColor " + ShellQuote(three)), 0);
  // A tall window: several cells fit in the source column. Made here first
  // on an empty folder, then run on the PDFs.
  auto settings = [&](const std::string& folder) {
    ASSERT_TRUE(WriteWindowSettings(folder));
    TRegistry r;
    ASSERT_TRUE(r.OpenKey("\\Software\\Corvane\\Quillet", true));
    r.WriteInteger("Height", 1000);
  };
  settings(env.Root + "home");

  TXServer x;
  ASSERT_TRUE(x.Start(240, 250, "1280x1024x24")) << "no X server could be started";
  setenv("DISPLAY", x.Display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  TXdo xdo(x.Display);
  xdo.SearchSeconds = 3;
  // Where the Highlight button is: a window of the same settings made here
  // (no window manager: the client area starts at the window's position).
  QPoint highlight;
  {
    TBoxes boxes;
    TForm1 form;
    form.setGeometry(0, 0, 1200, 1000);
    form.show();
    form.FormActivate();
    ASSERT_TRUE(PumpUntil([&] { return !form.FolderListing; }, kHangMs));
    QAction* a = form.Button("HightlightButton");
    QWidget* b = form.MainToolbar->widgetForAction(a) ? form.MainToolbar->widgetForAction(a)
                                                        : form.Toolbar971->widgetForAction(a);
    ASSERT_NE(b, nullptr);
    // The tool bars sit over the page view: the button's place from the
    // view's left edge (the columns' widths may differ), from the top.
    highlight = b->mapTo(&form, QPoint(b->height() / 2, b->height() / 2)) -
                QPoint(form.ImagoVect1->mapTo(&form, QPoint(0, 0)).x(), 0);
    form.hide();
    Application()->ProcessMessages();
  }
  settings(slow);

  TRunningQuillet q;
  ASSERT_TRUE(q.Start(exe));
  const std::string main = WaitForMainWindow(xdo, "^Quillet - " + slow + "$", 60000);
  ASSERT_FALSE(main.empty()) << "the main window did not appear";
  const std::vector<int> g = xdo.Geometry(main);
  ASSERT_GE(g[3], 900) << "main window geometry unknown";
  const int wx = g[0], wy = g[1];
  auto fail = [&](const std::string& name) {
    RunCommand("import -display " + x.Display + " -window root /tmp/xwindow_pages_during_work_" + name + ".png");
  };
  // The source column (right of the folder tree); the status bar; the page
  // view.
  TShot column, status;
  auto shootColumn = [&] { return column.Take(x.Display, wx + 170, wy + 60, 250, g[3] - 100); };
  auto listing = [&] {
    return status.Take(x.Display, wx, wy + g[3] - 40, g[2], 40) && status.Find(ProgressBlue, nullptr, 10);
  };
  const QPoint viewPoint(wx + g[2] - 250, wy + g[3] / 2);
  auto viewShows = [&](const TColour& c) {
    const TRgb p = xdo.Pixel(viewPoint);
    return Near(p.r, p.g, p.b, c, 20);
  };

  // 1. The third thumbnail, clicked while the folder lists.
  struct TCell {
    int Colour;
    QPoint At;
  };
  std::vector<TCell> cells;
  ASSERT_TRUE(WaitFor([&] {
    if (!shootColumn()) return false;
    cells.clear();
    for (int k = 0; k < ListedCount; ++k) {
      QPoint at;
      if (column.Find(Listed[k], &at)) cells.push_back({k, at});
    }
    return cells.size() >= 3 && listing();
  }, 60000)) << (fail("listing"), "three thumbnails never showed while the folder listed");
  std::sort(cells.begin(), cells.end(), [](const TCell& a, const TCell& b) { return a.At.y() < b.At.y(); });
  const TColour chosen = Listed[cells[2].Colour];
  xdo.Click(cells[2].At);
  const bool listedOn = listing();
  ASSERT_TRUE(WaitFor([&] { return viewShows(chosen); }, kHangMs)) << (fail("click"), "the clicked page was not shown");
  ASSERT_TRUE(listedOn) << "the listing ended as the thumbnail was clicked: nothing judged";
  ASSERT_TRUE(WaitFor([&] { return !listing(); }, 90000)) << (fail("end"), "the listing did not end");
  EXPECT_FALSE(WaitFor([&] { return !viewShows(chosen); }, 2000))
      << (fail("kept"), "the end of the listing replaced the page the user opened");
  // The clicked thumbnail keeps its selection frame; the first has none.
  ASSERT_TRUE(shootColumn());
  auto framed = [&](QPoint at) {
    TShot near;
    return near.Take(x.Display, at.x() - 100, at.y() - 90, 200, 180) && near.Find(Red, nullptr, 30);
  };
  EXPECT_TRUE(framed(cells[2].At)) << (fail("frame"), "the clicked thumbnail lost its selection");
  EXPECT_FALSE(framed(cells[0].At)) << "the first thumbnail was selected";

  // 2. A (listed with the PDFs) opened and highlighted, then dragged to the
  // Target, B after it: the page view edits A's Target page. The source
  // column is scrolled with the wheel until a page shows in it.
  auto findInSource = [&](const TColour& c, QPoint* at) {
    for (int turn = 0; turn < 30; ++turn) {
      if (shootColumn() && column.Find(c, at, 100)) return true;
      xdo.Run("mousemove " + std::to_string(wx + 250) + " " + std::to_string(wy + g[3] / 2) + " click 5");
      WaitFor([] { return false; }, 200);
    }
    return false;
  };
  const QPoint leftProbe(wx + g[2] - 520, wy + g[3] / 2), rightProbe(wx + g[2] - 150, wy + g[3] / 2);
  auto shows = [&](const TTwoTone& page) {
    const TRgb l = xdo.Pixel(leftProbe), r = xdo.Pixel(rightProbe);
    return Near(l.r, l.g, l.b, page.Left, 20) && Near(r.r, r.g, r.b, page.Right, 20);
  };
  // The Target column: right of the source column, left of the page view
  // (which may show the same page).
  TShot target;
  auto findInTarget = [&](const TColour& c, QPoint* at) {
    return target.Take(x.Display, wx + 362, wy + 60, 160, g[3] - 100) && target.Find(c, at, 100);
  };
  // A drop at the Target column's top goes before its first page, one at
  // its foot after its last.
  auto dragToTarget = [&](QPoint from, bool top) {
    // A press soon after a click would be a double-click.
    WaitFor([] { return false; }, 800);
    xdo.Drag(from, QPoint(wx + 442, top ? wy + 75 : wy + g[3] - 150));
  };
  // B first (the page dragged becomes the page shown), then A.
  QPoint a, b;
  ASSERT_TRUE(findInSource(PageB.Left, &b)) << (fail("listedb"), "B is not in the source column");
  xdo.Click(b);
  dragToTarget(b, false);
  ASSERT_TRUE(WaitFor([&] { return findInTarget(PageB.Left, nullptr); }, kHangMs)) << (fail("dropb"), "B not dropped");
  ASSERT_TRUE(findInSource(PageA.Left, &a)) << (fail("listed"), "A is not in the source column");
  xdo.Click(a);
  ASSERT_TRUE(WaitFor([&] { return shows(PageA); }, kHangMs)) << (fail("a"), "A was not shown");
  // Highlights on A's left half, then (after the TIFF) on its right half.
  // The page view's left edge on the screen: where the shown page starts on
  // the middle row (the page fills the view's width; a run of its colour
  // 150 pixels long is no thumbnail).
  auto viewLeft = [&](const TColour& c) {
    TShot row;
    if (!row.Take(x.Display, wx, wy + g[3] / 2, g[2], 1)) return -1;
    for (int xx = 0, run = 0; xx < row.W; ++xx) {
      const size_t i = static_cast<size_t>(xx) * 3;
      run = Near(static_cast<unsigned char>(row.Rgb[i]), static_cast<unsigned char>(row.Rgb[i + 1]),
                 static_cast<unsigned char>(row.Rgb[i + 2]), c, 20)
                ? run + 1
                : 0;
      if (run == 150) return row.X + xx - 149;
    }
    return -1;
  };
  const int left = viewLeft(PageA.Left);
  ASSERT_GT(left, 0) << (fail("left"), "the page's left edge was not found");
  auto highlightOn = [&](const QPoint& at) {
    const TRgb before = xdo.Pixel(at);
    // The tool chosen and the rectangle dragged (again, should a busy
    // window have missed the press).
    bool drawn = false;
    for (int attempt = 0; attempt < 3 && !drawn; ++attempt) {
      xdo.Click(QPoint(left + highlight.x(), wy + highlight.y()));
      xdo.Drag(at - QPoint(40, 30), at + QPoint(40, 30));
      drawn = WaitFor([&] {
        const TRgb now = xdo.Pixel(at);
        return now.r >= 0 && (now.r != before.r || now.g != before.g || now.b != before.b);
      }, kHangMs);
    }
    ASSERT_TRUE(drawn) << (fail("highlight"), "the drag drew no highlight");
  };
  dragToTarget(a, true);
  ASSERT_TRUE(WaitFor([&] {
    QPoint ta, tb;
    return findInTarget(PageA.Left, &ta) && findInTarget(PageB.Left, &tb) && ta.y() < tb.y();
  }, kHangMs)) << (fail("dropa"), "A was not dropped before B");
  highlightOn(leftProbe);
  // File > Open File: the TIFF goes in at the Target's selection, before A;
  // the page view keeps A.
  const QPoint fileMenu(wx + 18, wy + 10);
  const std::string openDialog = DialogFromMenu(xdo, main, fileMenu, "Down", "^Open File$");
  ASSERT_FALSE(openDialog.empty()) << (fail("open"), "File > Open File opened no dialog");
  EnterFileName(xdo, openDialog, three);
  // The name typed again should a busy dialog have lost it.
  if (!WaitFor([&] { return xdo.Find("^Open File$").empty(); }, kHangMs)) EnterFileName(xdo, openDialog, three);
  ASSERT_TRUE(WaitFor([&] { return xdo.Find("^Open File$").empty() && xdo.Find("^Please Wait$").empty(); }, 60000))
      << (fail("dialog"), "the dialog stayed");
  ASSERT_TRUE(WaitFor([&] { return findInTarget(Tiff[0].Left, nullptr); }, kHangMs)) << (fail("tiff"), "no TIFF pages");
  highlightOn(rightProbe);

  // Tools > Save Target to File, as PDF (File, then Right to Tools' first
  // item).
  const std::string out = env.Root + "home/Target.pdf";
  const std::string dialog = DialogFromMenu(xdo, main, fileMenu, "Right", "^Save Target$");
  ASSERT_FALSE(dialog.empty()) << (fail("menu"), "Tools > Save Target to File opened no save dialog");
  EnterFileName(xdo, dialog, out);
  ASSERT_TRUE(WaitFor([&] {
    return Exists(out) && xdo.Find("^Save Target$").empty() && xdo.Find("^Please Wait$").empty();
  }, 60000)) << "nothing written at " << out;
  q.Stop();

  std::vector<int> widths;
  for (const TPdfImage& i : PdfImages(out)) widths.push_back(i.Width);
  EXPECT_EQ(widths, (std::vector<int>{Tiff[0].Width, Tiff[1].Width, Tiff[2].Width, PageA.Width, PageB.Width}));
  for (int p = 1; p <= 5; ++p) {
    const auto [left, right] = Highlighted(out, p);
    SCOPED_TRACE("page " + std::to_string(p) + ": " + std::to_string(left) + " and " + std::to_string(right) +
                 " highlighted pixels");
    if (p == 4) {
      EXPECT_GT(left, 200);
      EXPECT_GT(right, 200);
    } else {
      EXPECT_EQ(left + right, 0);
    }
  }
}
