// The built Quillet executable on a private Xvfb, driven by input events as a
// user would: a folder holding a 3-page TIFF is shown, its item is dragged
// to the Target ("Copy All"), Tools > Save Target to File is chosen and the
// save dialog is answered with a file name. libtiff then judges the file.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/gui/Registry.h"
#include "tests/app/AppTestEnv.h"
#include "tests/common/TestXServer.h"
#include "tests/app/XWindowTestUtil.h"

namespace {

using namespace xwindow;


// An uncompressed 1-bit page (white is zero) with a black square at (x, y).
std::vector<unsigned char> BilevelTiff(int w, int h, int x, int y) {
  const int row = (w + 7) / 8;
  std::vector<unsigned char> pixels(static_cast<size_t>(row) * h, 0);
  for (int r = y; r < y + 40 && r < h; ++r)
    for (int c = x; c < x + 40 && c < w; ++c) pixels[static_cast<size_t>(r) * row + c / 8] |= 0x80 >> (c % 8);
  return StripTiff(w, h, 1, pixels);
}

// Drags the first Source item into the Target: the source grid sits right
// of the folder tree, its first item at its top left. The folder is listed
// before the press (Quillet goes quiet).
void DragFirstSourceItemToTarget(TXdo& xdo, TRunningQuillet& q, int wx, int wy) {
  WaitUntilIdle(q.Pid, 1000, 3 * kHangMs);
  const int sx = wx + 172 + 70, sy = wy + 110;
  const int tx = wx + 172 + 176 + 90, ty = wy + 300;
  xdo.Run("mousemove " + std::to_string(sx) + " " + std::to_string(sy) + " click 1");
  usleep(800000);
  xdo.Run("mousemove " + std::to_string(sx) + " " + std::to_string(sy) + " mousedown 1");
  for (int step = 1; step <= 10; ++step) {
    xdo.Run("mousemove " + std::to_string(sx + (tx - sx) * step / 10) + " " +
            std::to_string(sy + (ty - sy) * step / 10));
    usleep(60000);
  }
  xdo.Run("mouseup 1");
}

// Tools > Save Target to File by the keyboard: File opened with a click on
// the menu bar, Right moves to Tools with its first item current. The
// dialog gets the whole path typed; the typed extension picks the format.
::testing::AssertionResult SaveTargetAs(TXdo& xdo, const std::string& main, int wx, int wy, const std::string& file) {
  const std::string dialog = ChooseMenuCommand(xdo, main, QPoint(wx + 18, wy + 10), "Right Return", "^Save Target$");
  if (dialog.empty()) return ::testing::AssertionFailure() << "Tools > Save Target to File opened no save dialog";
  xdo.Run("windowfocus --sync " + dialog + " key ctrl+a");
  xdo.Run("type --delay 5 " + ShellQuote(file));
  xdo.Run("key Return");
  if (!WaitFor([&] { return Exists(file); }, kHangMs)) return ::testing::AssertionFailure() << "nothing written at " << file;
  if (!WaitFor([&] { return xdo.Find("^Save Target$").empty(); }, kHangMs))
    return ::testing::AssertionFailure() << "the save dialog stayed open";
  // The wait window goes when the save is over (the file was written
  // beside its name and renamed over it at the end).
  if (!WaitFor([&] { return xdo.Find("^Please Wait$").empty(); }, kHangMs))
    return ::testing::AssertionFailure() << "the wait window stayed";
  return ::testing::AssertionSuccess();
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(QuilletWindowSave, DraggedTiffPagesSavedThroughTheMenuAndDialog) {
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  REQUIRE_TOOL("tiffinfo");
  REQUIRE_TOOL("tiffcp");
  REQUIRE_TOOL("timeout");
  const std::string exe = std::string(QUILLET_BINARY_DIR) + "/app/Quillet";
  ASSERT_TRUE(Exists(exe)) << exe;
  TAppTestEnv env;
  const std::string inbox = env.Root + "home/Inbox";
  const std::string out = env.Root + "home/Saved.tif";
  ASSERT_EQ(::mkdir(inbox.c_str(), 0700), 0);
  std::string pages;
  for (int i = 0; i < 3; ++i) {
    const std::string p = env.Root + "page" + std::to_string(i) + ".tif";
    WriteFileBytes(p, BilevelTiff(400, 520, 20 + 100 * i, 30 + 120 * i));
    pages += " " + ShellQuote(p);
  }
  ASSERT_EQ(RunCommand("tiffcp -c none" + pages + " " + ShellQuote(inbox + "/three.tif")), 0);
  ASSERT_TRUE(WriteWindowSettings(inbox));
  TQuilletOnX on;
  ASSERT_TRUE(on.Start(210, 220, inbox, "1280x800x24", 20));
  TXdo& xdo = *on.Xdo;
  TRunningQuillet& q = on.Q;
  const std::string& main = on.Main;
  const std::vector<int>& g = on.Geometry;
  const int wx = g[0], wy = g[1];

  DragFirstSourceItemToTarget(xdo, q, wx, wy);
  // The multi-page question: "Copy All".
  const std::string confirm = xdo.WaitWindow("^Confirm$", kHangMs);
  ASSERT_FALSE(confirm.empty()) << "dropping the TIFF item did not ask which pages to copy";
  xdo.Run("windowfocus --sync " + confirm + " key alt+a");
  ASSERT_TRUE(WaitFor([&] { return xdo.Find("^Confirm$").empty(); }, kHangMs));
  // The pages are copied into the Target.
  WaitUntilIdle(q.Pid, 1000, 3 * kHangMs);

  auto saveAs = [&](const std::string& file) { return SaveTargetAs(xdo, main, wx, wy, file); };
  ASSERT_TRUE(saveAs(out));
  std::string info;
  ASSERT_EQ(RunCommand("tiffinfo " + ShellQuote(out) + " 2>&1", &info), 0) << info;
  EXPECT_EQ(Occurrences(info, "Image Width: 400 Image Length: 520"), 3u) << info;
  // Bilevel pages stay one bit and are stored as G4; the pixels are the
  // source pages' own.
  EXPECT_EQ(Occurrences(info, "Bits/Sample: 1"), 3u) << info;
  EXPECT_EQ(Occurrences(info, "Compression Scheme: CCITT Group 4"), 3u) << info;
  EXPECT_EQ(RunCommand("tiffinfo -D " + ShellQuote(out) + " >/dev/null 2>&1"), 0);
  const std::string plain = env.Root + "plain.tif";
  ASSERT_EQ(RunCommand("tiffcp -c none " + ShellQuote(out) + " " + ShellQuote(plain)), 0);
  std::string diff;
  EXPECT_EQ(RunCommand("tiffcmp " + ShellQuote(inbox + "/three.tif") + " " + ShellQuote(plain) + " 2>&1", &diff), 0)
      << diff;

  if (HaveTool("qpdf") && HaveTool("pdfinfo")) {
    const std::string pdf = env.Root + "home/Saved.pdf";
    ASSERT_TRUE(saveAs(pdf));
    std::string check;
    EXPECT_EQ(RunCommand("qpdf --check " + ShellQuote(pdf) + " 2>&1", &check), 0) << check;
    ASSERT_EQ(RunCommand("pdfinfo " + ShellQuote(pdf) + " 2>&1", &info), 0) << info;
    const size_t pages = info.find("Pages:");
    ASSERT_NE(pages, std::string::npos) << info;
    EXPECT_EQ(std::atoi(info.c_str() + pages + 6), 3) << info;
    // A page without a stored resolution is taken at 300 dpi: 400 x 520 px.
    EXPECT_NE(info.find("96 x 124.8 pts"), std::string::npos) << info;
  }
  q.Stop();
}

// A solid green picture is a page of one colour: Save Target writes it black
// and white (the page-class rule for scanned black-and-white pages), and the
// save says so in a note naming the file and the page.
TEST(QuilletWindowSave, AFewColourPageSavedBlackAndWhiteIsNamedInANote) {
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  REQUIRE_TOOL("tiffinfo");
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("timeout");
  const std::string exe = std::string(QUILLET_BINARY_DIR) + "/app/Quillet";
  ASSERT_TRUE(Exists(exe)) << exe;
  TAppTestEnv env;
  const std::string inbox = env.Root + "home/Inbox";
  const std::string out = env.Root + "home/Green.tif";
  ASSERT_EQ(::mkdir(inbox.c_str(), 0700), 0);
  ASSERT_EQ(RunCommand("convert -size 300x200 xc:'#00ff00' " + ShellQuote(inbox + "/green.png")), 0);
  ASSERT_TRUE(WriteWindowSettings(inbox));
  TQuilletOnX on;
  ASSERT_TRUE(on.Start(210, 220, inbox, "1280x800x24", 20));
  TXdo& xdo = *on.Xdo;
  const int wx = on.Geometry[0], wy = on.Geometry[1];

  DragFirstSourceItemToTarget(xdo, on.Q, wx, wy);
  WaitUntilIdle(on.Q.Pid, 1000, 3 * kHangMs);
  ASSERT_TRUE(SaveTargetAs(xdo, on.Main, wx, wy, out));
  // The note comes when the save is over; it is answered with Return.
  const std::string note = xdo.WaitWindow("^Quillet$", kHangMs);
  ASSERT_FALSE(note.empty()) << "the save said nothing of the page it made black and white";
  xdo.Run("windowfocus --sync " + note + " key Return");
  EXPECT_TRUE(WaitFor([&] { return xdo.Find("^Quillet$").empty(); }, kHangMs)) << "the note stayed";
  // A note, not an error: errors go to the error log as well.
  EXPECT_FALSE(Exists(env.Root + "state/Quillet/Quillet.error.log")) << "the box was an error";

  std::string info;
  ASSERT_EQ(RunCommand("tiffinfo " + ShellQuote(out) + " 2>&1", &info), 0) << info;
  EXPECT_EQ(Occurrences(info, "Image Width: 300 Image Length: 200"), 1u) << info;
  EXPECT_EQ(Occurrences(info, "Bits/Sample: 1"), 1u) << info;
  EXPECT_EQ(Occurrences(info, "Compression Scheme: CCITT Group 4"), 1u) << info;
  on.Q.Stop();
}

}  // namespace
