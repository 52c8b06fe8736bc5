// The built Quillet on a private Xvfb, driven by input events as a user
// would: the 12 pages of a TIFF are dragged into the Target (Copy All),
// Tools > Save Target to File writes them as a TIFF, and while "Please Wait"
// shows a PNG of the Source is dragged into the Target too. The file holds
// the 12 pages the Target had when the save began (tiffinfo judges it), and
// File > Exit then asks "Do you want to save the Target images?": the
// dropped page is in no file.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/app/AppTestEnv.h"
#include "tests/app/XWindowTestUtil.h"
#include "tests/common/TestXServer.h"

namespace {

using namespace xwindow;

const TColour Green{25, 180, 25};

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(QuilletWindowExit, APageDroppedWhileTheTargetIsSavedKeepsExitAsking) {
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  REQUIRE_TOOL("import");
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("tiffinfo");
  REQUIRE_TOOL("timeout");
  TAppTestEnv env;
  const std::string inbox = env.Root + "home/Inbox";
  const std::string out = env.Root + "home/Saved.tif";
  ASSERT_EQ(::mkdir(inbox.c_str(), 0700), 0);
  // 12 noisy colour pages (each reduced to 256 colours when saved: the save
  // takes a while) and one green PNG.
  ASSERT_EQ(RunCommand("convert -size 600x800 xc: +noise Random -duplicate 11 -density 150 -units PixelsPerInch "
                       "-compress lzw " +
                       ShellQuote(inbox + "/a-pages.tif") + " >/dev/null 2>&1"),
            0);
  ASSERT_EQ(RunCommand("convert -size 300x400 'xc:rgb(25,180,25)' -density 72 -units PixelsPerInch " +
                       ShellQuote(inbox + "/b-green.png") + " >/dev/null 2>&1"),
            0);
  ASSERT_TRUE(WriteWindowSettings(inbox));
  TQuilletOnX on;
  ASSERT_TRUE(on.Start(260, 270, inbox, "1280x800x24", 3));
  TXdo& xdo = *on.Xdo;
  TRunningQuillet& q = on.Q;
  const std::string& main = on.Main;
  const std::vector<int>& g = on.Geometry;
  const int wx = g[0], wy = g[1];
  auto fail = [&](const std::string& name) {
    RunCommand("import -display " + on.X.Display + " -window root /tmp/xwindow_exit_after_save_" + name + ".png");
  };

  // The Source column right of the folder tree; the Target column right of
  // it. A drop near the Target column's top.
  WaitUntilIdle(q.Pid, 1000, 3 * kHangMs);
  const QPoint first(wx + 172 + 70, wy + 110), target(wx + 172 + 176 + 90, wy + 150);
  auto drag = [&](QPoint from) {
    xdo.Click(from);
    usleep(800000);  // a press soon after the click would be a double-click
    xdo.Drag(from, target);
  };
  drag(first);
  const std::string confirm = xdo.WaitWindow("^Confirm$", kHangMs);
  ASSERT_FALSE(confirm.empty()) << (fail("confirm"), "dropping the TIFF item did not ask which pages to copy");
  xdo.Run("windowfocus --sync " + confirm + " key alt+a");
  ASSERT_TRUE(WaitFor([&] { return xdo.Find("^Confirm$").empty(); }, kHangMs));
  WaitUntilIdle(q.Pid, 1000, 3 * kHangMs);

  // The green page's thumbnail in the Source column.
  TShot column;
  QPoint green;
  ASSERT_TRUE(WaitFor([&] {
    return column.Take(on.X.Display, wx + 172, wy + 60, 176, g[3] - 100) && column.Find(Green, &green, 100);
  }, kHangMs)) << (fail("green"), "the green page is not in the Source column");

  // Tools > Save Target to File (File, then Right to Tools' first item).
  const QPoint fileMenu(wx + 18, wy + 10);
  const std::string dialog = ChooseMenuCommand(xdo, main, fileMenu, "Right Return", "^Save Target$");
  ASSERT_FALSE(dialog.empty()) << (fail("menu"), "Tools > Save Target to File opened no save dialog");
  EnterFileName(xdo, dialog, out);
  ASSERT_FALSE(xdo.WaitWindow("^Please Wait$", kHangMs).empty()) << (fail("wait"), "no wait window while saving");
  // While the save runs: the green page dragged into the Target.
  drag(green);
  const bool stillSaving = !xdo.Find("^Please Wait$").empty();
  ASSERT_TRUE(WaitFor([&] { return Exists(out) && xdo.Find("^Please Wait$").empty(); }, 4 * kHangMs))
      << (fail("saved"), "the save did not end");
  ASSERT_TRUE(stillSaving) << "the save ended before the drop: nothing judged";
  std::string info;
  ASSERT_EQ(RunCommand("tiffinfo " + ShellQuote(out) + " 2>&1", &info), 0) << info;
  EXPECT_EQ(Occurrences(info, "Image Width: 600 Image Length: 800"), 12u) << "the Target as the save began";
  EXPECT_EQ(Occurrences(info, "Image Width: 300"), 0u) << "the page dropped meanwhile is not in the file";

  // File > Exit (the menu's last item) asks; No closes the program.
  WaitUntilIdle(q.Pid, 1000, 3 * kHangMs);
  const std::string question = ChooseMenuCommand(xdo, main, fileMenu, "Up Return", "^Confirm$");
  int status = 0;
  const bool ended = waitpid(q.Pid, &status, WNOHANG) == q.Pid;
  if (ended) q.Pid = 0;
  ASSERT_FALSE(ended) << "File > Exit closed Quillet at once: the dropped page is lost";
  ASSERT_FALSE(question.empty()) << (fail("exit"), "File > Exit did not ask to save the Target");
  xdo.Run("windowfocus --sync " + question + " key alt+n");
  EXPECT_TRUE(WaitFor([&] { return waitpid(q.Pid, &status, WNOHANG) == q.Pid; }, kHangMs))
      << "No did not close Quillet";
  q.Pid = 0;
}
