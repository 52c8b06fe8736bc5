// The built Quillet on a private Xvfb lists a folder whose first file is a
// large colour scan: page 1 is read and drawn off the window's thread, so a
// page the user opens meanwhile with a click opens and stays shown, and page
// 1 shows when asked for with the keyboard.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/app/AppTestEnv.h"
#include "tests/app/XWindowTestUtil.h"
#include "tests/common/TestXServer.h"

namespace {

using namespace xwindow;

std::string Text(const std::vector<int>& c) {
  return c.size() == 3 ? std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) : "?";
}

TEST(QuilletWindowFirstPage, TheWindowAnswersWhilePageOneIsReadAndKeepsTheUsersPage) {
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("import");
  const std::string exe = std::string(QUILLET_BINARY_DIR) + "/app/Quillet";
  ASSERT_TRUE(Exists(exe)) << exe;
  TAppTestEnv env;
  const std::string inbox = env.Root + "home/Inbox";
  ASSERT_EQ(::mkdir(inbox.c_str(), 0700), 0);
  // Listed by name: a red scan of 5000 x 7000 pixels (progressive: slow to
  // read; large: slow to draw reduced), then a small blue page.
  ASSERT_EQ(RunCommand("convert -size 5000x7000 xc:'#c03020' -attenuate 0.2 +noise Uniform -interlace Plane " +
                       ShellQuote(inbox + "/a.jpg")),
            0);
  ASSERT_EQ(RunCommand("convert -size 300x400 xc:'#2040c0' " + ShellQuote(inbox + "/b.png")), 0);
  ASSERT_TRUE(WriteWindowSettings(inbox));

  TQuilletOnX on;
  ASSERT_TRUE(on.Start(220, 230, inbox));
  TXServer& x = on.X;
  TXdo& xdo = *on.Xdo;
  TRunningQuillet& quillet = on.Q;
  const std::string& main = on.Main;
  const std::vector<int>& g = on.Geometry;
  // A point inside the page view (right of the three columns).
  const int vx = g[0] + g[2] - 250, vy = g[1] + g[3] / 2;

  // The blue page's thumbnail in the Source column; a click on it opens it.
  // (Keys would not do: until the listing ends the folder tree has the
  // keyboard, and Down there moves on to another folder.) How soon the
  // window answers is listing_bench's figure; here the waits are ones only
  // a hang exceeds.
  TShot column;
  QPoint cell;
  ASSERT_TRUE(WaitFor([&] {
    return column.Take(x.Display, g[0], g[1] + 60, 420, g[3] - 100) && column.Find({0x20, 0x40, 0xc0}, &cell);
  }, kHangMs)) << "the blue page was not listed";
  xdo.Click(cell);
  std::vector<int> c;
  const bool blue = WaitFor([&] { return IsBlue(c = xdo.Pixel(vx, vy)); }, 180000);
  if (!blue) RunCommand("import -display " + x.Display + " -window root /tmp/xwindow_first_page_blue.png");
  ASSERT_TRUE(blue) << "the second page never showed: view pixel " << Text(c)
                    << " (the screen: /tmp/xwindow_first_page_blue.png)";
  // Page 1's read and reduction end meanwhile (Quillet goes quiet; a busy
  // machine may keep it at work longer than the wait, which then proves
  // less but never fails): the user's page stays.
  WaitUntilIdle(quillet.Pid, 2000, 3 * kHangMs);
  EXPECT_TRUE(IsBlue(c = xdo.Pixel(vx, vy))) << "the page the user opened was replaced: view pixel " << Text(c);
  // Up: page 1.
  xdo.Run("windowfocus --sync " + main + " key Up");
  EXPECT_TRUE(WaitFor([&] { return IsRed(c = xdo.Pixel(vx, vy)); }, 180000)) << "page 1 not shown: " << Text(c);
}

}  // namespace
