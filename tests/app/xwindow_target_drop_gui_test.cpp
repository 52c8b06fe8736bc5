// The built Quillet on a private Xvfb, driven by input events as a user
// would: pages selected in the Source (a click, then a Ctrl-click) are
// dragged into the Target while a Target page far below the Source's count
// is the page shown. Both pages land after the Target's own, in order, as
// the screen shows them and as ImageMagick reads the saved Target.
//
// The pages are told apart on the screen by their colours (none near the
// selection frame's red or the captions' light blue).
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "platform/gui/Registry.h"
#include "tests/app/AppTestEnv.h"
#include "tests/app/XWindowTestUtil.h"
#include "tests/common/TestXServer.h"

namespace {

using namespace xwindow;

const TColour SourceA{25, 180, 25}, SourceB{230, 205, 25};
const TColour Targets[] = {{140, 190, 190}, {190, 140, 190}, {100, 40, 160}};

std::string Rgb(const TColour& c) {
  return "'rgb(" + std::to_string(c.R) + "," + std::to_string(c.G) + "," + std::to_string(c.B) + ")'";
}

bool WritePage(const TColour& c, const std::string& path) {
  return RunCommand("convert -size 300x400 xc:" + Rgb(c) + " -density 72 -units PixelsPerInch -type TrueColor " +
                    ShellQuote(path) + " >/dev/null 2>&1") == 0;
}

// The mean colour of page k of a TIFF, as ImageMagick reads it.
TColour PageColour(const std::string& tif, int k) {
  std::string out;
  RunCommand("convert " + ShellQuote(tif + "[" + std::to_string(k) + "]") +
                 " -scale 1x1! -depth 8 -format '%[fx:int(255*r+.5)] %[fx:int(255*g+.5)] %[fx:int(255*b+.5)]' info: "
                 "2>/dev/null",
             &out);
  TColour c{-1, -1, -1};
  std::sscanf(out.c_str(), "%d %d %d", &c.R, &c.G, &c.B);
  return c;
}

}  // namespace

TEST(QuilletWindowTargetDrop, SelectedSourcePagesDropWhileALowTargetPageIsShown) {
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  REQUIRE_TOOL("import");
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("timeout");
  TAppTestEnv env;
  const std::string inbox = env.Root + "home/Inbox";
  ASSERT_EQ(::mkdir(inbox.c_str(), 0700), 0);
  // Two Source pages; three Target pages from File > Open File, so that the
  // third Target page's index is beyond the Source's count.
  ASSERT_TRUE(WritePage(SourceA, inbox + "/a.png"));
  ASSERT_TRUE(WritePage(SourceB, inbox + "/b.png"));
  std::string pages;
  for (int k = 0; k < 3; ++k) {
    const std::string one = env.Root + "t" + std::to_string(k) + ".png";
    ASSERT_TRUE(WritePage(Targets[k], one));
    pages += ShellQuote(one) + " ";
  }
  const std::string three = env.Root + "home/three.tif";
  ASSERT_EQ(RunCommand("convert " + pages + "-type TrueColor " + ShellQuote(three)), 0);
  ASSERT_TRUE(WriteWindowSettings(inbox));
  {
    TRegistry r;
    ASSERT_TRUE(r.OpenKey("\\Software\\Corvane\\Quillet", true));
    r.WriteInteger("Height", 1000);
  }
  TQuilletOnX on;
  ASSERT_TRUE(on.Start(280, 290, inbox, "1280x1024x24", 3, 900));
  TXdo& xdo = *on.Xdo;
  const std::vector<int>& g = on.Geometry;
  const int wx = g[0], wy = g[1];
  WaitUntilIdle(on.Q.Pid, 1000, 3 * kHangMs);
  auto fail = [&](const std::string& name) {
    RunCommand("import -display " + on.X.Display + " -window root /tmp/xwindow_target_drop_" + name + ".png");
  };
  TShot column;
  auto findIn = [&](int left, const TColour& c, QPoint* at) {
    return column.Take(on.X.Display, left, wy + 60, 160, g[3] - 100) && column.Find(c, at, 100);
  };
  auto inSource = [&](const TColour& c, QPoint* at) { return findIn(wx + 176, c, at); };
  auto inTarget = [&](const TColour& c, QPoint* at) { return findIn(wx + 362, c, at); };
  const QPoint viewPoint(wx + g[2] - 250, wy + g[3] / 2);
  auto viewShows = [&](const TColour& c) {
    const TRgb p = xdo.Pixel(viewPoint);
    return Near(p.r, p.g, p.b, c, 20);
  };

  // File > Open File: the three pages into the Target.
  const std::string open = DialogFromMenu(xdo, on.Main, QPoint(wx + 18, wy + 10), "Down", "^Open File$");
  ASSERT_FALSE(open.empty()) << (fail("open"), "File > Open File opened no dialog");
  EnterFileName(xdo, open, three);
  if (!WaitFor([&] { return xdo.Find("^Open File$").empty(); }, kHangMs)) EnterFileName(xdo, open, three);
  QPoint t3;
  ASSERT_TRUE(WaitFor([&] { return inTarget(Targets[2], &t3); }, kHangMs))
      << (fail("opened"), "the third Target page never showed");
  WaitUntilIdle(on.Q.Pid, 1000, 3 * kHangMs);

  // A click on Source page A, a Ctrl-click on B: both selected.
  QPoint a, b;
  ASSERT_TRUE(inSource(SourceA, &a) && inSource(SourceB, &b)) << (fail("source"), "the Source pages are not shown");
  xdo.Click(a);
  ASSERT_TRUE(WaitFor([&] { return viewShows(SourceA); }, kHangMs)) << (fail("a"), "A was not shown");
  usleep(800000);  // not a double click
  xdo.Run("mousemove " + std::to_string(b.x()) + " " + std::to_string(b.y()) + " keydown ctrl click 1 keyup ctrl");
  usleep(800000);
  // Target page 3 clicked: it is the page shown.
  xdo.Click(t3);
  ASSERT_TRUE(WaitFor([&] { return viewShows(Targets[2]); }, kHangMs)) << (fail("t3"), "Target page 3 was not shown");
  usleep(800000);
  // The two Source pages dragged (from B, still selected with A) to the
  // Target's foot, after its last page.
  xdo.Drag(b, QPoint(wx + 442, wy + g[3] - 150));
  QPoint ta, tb;
  ASSERT_TRUE(WaitFor([&] { return inTarget(SourceA, &ta) && inTarget(SourceB, &tb); }, kHangMs))
      << (fail("drop"), "the two selected Source pages were not added to the Target");
  EXPECT_LT(ta.y(), tb.y()) << "A and B landed out of order";
  ASSERT_TRUE(inTarget(Targets[2], &t3));
  EXPECT_LT(t3.y(), ta.y()) << "the pages did not land after the Target's last page";

  // Tools > Save Target to File: five pages, the Target's three and then A
  // and B, as ImageMagick reads them.
  const std::string out = env.Root + "home/Target.tif";
  const std::string save = DialogFromMenu(xdo, on.Main, QPoint(wx + 18, wy + 10), "Right", "^Save Target$");
  ASSERT_FALSE(save.empty()) << (fail("save"), "Tools > Save Target to File opened no save dialog");
  EnterFileName(xdo, save, out);
  ASSERT_TRUE(WaitFor([&] {
    return Exists(out) && xdo.Find("^Save Target$").empty() && xdo.Find("^Please Wait$").empty();
  }, 60000)) << "nothing written at " << out;
  const TColour want[] = {Targets[0], Targets[1], Targets[2], SourceA, SourceB};
  std::string count;
  RunCommand("identify " + ShellQuote(out) + " 2>/dev/null | wc -l", &count);
  EXPECT_EQ(std::atoi(count.c_str()), 5) << "pages in the saved Target";
  for (int k = 0; k < 5; ++k) {
    const TColour c = PageColour(out, k);
    EXPECT_TRUE(Near(c.R, c.G, c.B, want[k], 6)) << "page " << k + 1 << ": " << c.R << "," << c.G << "," << c.B;
  }
  on.Q.Stop();
}
