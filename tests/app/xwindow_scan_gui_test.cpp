// Scanning with the built Quillet on a private Xvfb, driven by input events
// as a user would: Scanner > Aquire Page(s) from a slow feeder (SANE's
// frontend-tester giving a page in a few seconds) leaves the window
// answering (Help > About opens while a page arrives, a file dropped into
// the Target meanwhile stays) and the scan window's Cancel ends the batch,
// keeping the complete pages, as libtiff reads them from the saved Target;
// and a scanner that stops answering (a backend of the tests' own) neither
// freezes the window nor keeps the program from ending and from starting
// again.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/RegForm.h"
#include "imaging/io/PxTwain.h"
#include "platform/scan/ScanDevice.h"
#include "tests/app/AppTestEnv.h"
#include "tests/app/ScanTestUtil.h"
#include "tests/app/XWindowTestUtil.h"
#include "tests/common/TestXServer.h"

namespace {

using namespace xwindow;

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point t) { return std::chrono::duration<double>(TClock::now() - t).count(); }

// Every setting written (a store missing one value reads none of the scanner
// settings), then the window's own: a feeder scan from the scanner named.
bool WriteScanSettings(const std::string& folder, const std::string& scanner, int dpi, int colours) {
  {
    QMainWindow w;
    std::function<void(bool&)> hook;
    TRegForm s(&w, &hook);
    SetFeederScan(s, scanner, dpi, colours);
    bool close = true;
    if (!hook) return false;
    hook(close);
  }
  return WriteWindowSettings(folder);
}

// A menu command by the keyboard: the menu bar's File opened with a click,
// then the keys one by one (Right moves to the next menu with its first
// item current: Tools, Scanner, Help).
void MenuCommand(const TXdo& xdo, const std::string& main, int wx, int wy, const std::vector<std::string>& keys) {
  xdo.Run("windowfocus --sync " + main);
  xdo.Run("mousemove " + std::to_string(wx + 18) + " " + std::to_string(wy + 10) + " click 1");
  usleep(500000);
  for (const std::string& k : keys) {
    xdo.Run("key " + k);
    usleep(300000);
  }
}

// Scanner > Aquire Page(s); true when the scan's window came up.
bool StartScan(const TXdo& xdo, const std::string& main, int wx, int wy) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    MenuCommand(xdo, main, wx, wy, {"Right", "Right", "Return"});
    if (!xdo.WaitWindow("^Scanning$", kHangMs).empty()) return true;
    xdo.Run("key Escape key Escape");
  }
  return false;
}

// Help > About, which must open (a modal window of its own) and is closed
// again; false when it did not open.
bool OpenAndCloseAbout(const TXdo& xdo, const std::string& main, int wx, int wy) {
  MenuCommand(xdo, main, wx, wy, {"Right", "Right", "Right", "Down", "Return"});
  const std::string about = xdo.WaitWindow("^About Quillet$", kHangMs);
  if (about.empty()) return false;
  xdo.Run("windowfocus --sync " + about + " key Escape");
  WaitFor([&] { return xdo.Find("^About Quillet$").empty(); }, kHangMs);
  return true;
}

// The scan window's Cancel (the button sits at 66..146 x 64..90 in it).
void ClickCancel(const TXdo& xdo) {
  const std::string scan = xdo.Find("^Scanning$");
  if (scan.empty()) return;
  const std::vector<int> g = xdo.Geometry(scan);
  xdo.Click(QPoint(g[0] + 106, g[1] + 77));
}

// The built Quillet on a private X server of the display range, started
// with this process's environment, until its main window (captioned with
// the folder) is up.
struct TQuilletScreen : TQuilletOnX {
  ::testing::AssertionResult Start(int first, int last, const std::string& folder) {
    const ::testing::AssertionResult up = TQuilletOnX::Start(first, last, folder);
    if (!up) return up;
    Wx = Geometry[0];
    Wy = Geometry[1];
    WaitUntilIdle(Q.Pid, 1000, 3 * kHangMs);  // the folder is listed meanwhile
    return up;
  }
  int Wx = 0, Wy = 0;
};

}  // namespace

TEST(QuilletWindowScan, SlowFeederLeavesTheWindowAnsweringAndCancelKeepsTheCompletePages) {
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  REQUIRE_TOOL("tiffinfo");
  REQUIRE_TOOL("timeout");
  TAppTestEnv env;
  ScanShutdown();
  setenv("SANE_CONFIG_DIR", QUILLET_SOURCE_DIR "/tests/sane/slow", 1);
  const int gray = ColourEntry(TWPT_GRAY);
  ASSERT_GE(gray, 0);
  const std::string inbox = env.Root + "home/Inbox";
  ASSERT_EQ(::mkdir(inbox.c_str(), 0700), 0);
  // A page the user drops into the Target while the scan runs.
  const int row = 400 / 8;
  WriteFileBytes(inbox + "/note.tif", StripTiff(400, 520, 1, std::vector<unsigned char>(size_t(row) * 520, 0)));
  // 50 dpi: a 157 x 196 page takes the slow feeder about three seconds.
  ASSERT_TRUE(WriteScanSettings(inbox, "test:0", 50, gray));
  TQuilletScreen s;
  ASSERT_TRUE(s.Start(230, 240, inbox));
  const TXdo& xdo = *s.Xdo;
  const std::string& main = s.Main;
  const int wx = s.Wx, wy = s.Wy;

  const bool scanning = StartScan(xdo, main, wx, wy);
  const TClock::time_point started = TClock::now();
  // While pages arrive the window answers: Help > About opens and goes.
  EXPECT_TRUE(OpenAndCloseAbout(xdo, main, wx, wy)) << "Help > About did not open during the scan";
  ASSERT_TRUE(scanning) << "Scanner > Aquire Page(s) opened no scan window";
  EXPECT_FALSE(xdo.Find("^Scanning$").empty()) << "the scan was over before the window was tried";
  // The user's file goes into the Target meanwhile: the Source's item (the
  // column right of the folder tree) dragged to the Target's (the next).
  const QPoint source(wx + 232, wy + 90), target(wx + 369, wy + 300);
  xdo.Click(source);
  usleep(500000);
  xdo.Drag(source, target);
  // Cancel once a page or two are complete.
  while (SecondsSince(started) < 7) usleep(100000);
  EXPECT_FALSE(xdo.Find("^Scanning$").empty()) << "the ten-page batch ended before the Cancel";
  ClickCancel(xdo);
  EXPECT_TRUE(WaitFor([&] { return xdo.Find("^Scanning$").empty(); }, kHangMs)) << "the Cancel did not end the scan";

  // Tools > Save Target to File (Right from File moves to Tools).
  const std::string out = env.Root + "home/Scanned.tif";
  std::string dialog;
  for (int attempt = 0; attempt < 3 && dialog.empty(); ++attempt) {
    MenuCommand(xdo, main, wx, wy, {"Right", "Return"});
    dialog = xdo.WaitWindow("^Save Target$", kHangMs);
    if (dialog.empty()) xdo.Run("key Escape key Escape");
  }
  ASSERT_FALSE(dialog.empty()) << "Tools > Save Target to File opened no save dialog";
  xdo.Run("windowfocus --sync " + dialog + " key ctrl+a");
  xdo.Run("type --delay 5 " + ShellQuote(out));
  xdo.Run("key Return");
  ASSERT_TRUE(WaitFor([&] { return Exists(out); }, kHangMs)) << "nothing written at " << out;
  usleep(1000000);
  std::string info;
  ASSERT_EQ(RunCommand("tiffinfo " + ShellQuote(out) + " 2>&1", &info), 0) << info;
  // The complete scanned pages together, then the user's page.
  std::vector<std::string> sizes;
  for (size_t p = info.find("Image Width: "); p != std::string::npos; p = info.find("Image Width: ", p + 1))
    sizes.push_back(info.substr(p, info.find('\n', p) - p));
  ASSERT_GE(sizes.size(), 2u) << info;
  EXPECT_LT(sizes.size(), 11u) << "the Cancel did not end the ten-page batch\n" << info;
  for (size_t i = 0; i + 1 < sizes.size(); ++i)
    EXPECT_EQ(sizes[i], "Image Width: 157 Image Length: 196") << "page " << i + 1 << "\n" << info;
  EXPECT_EQ(sizes.back(), "Image Width: 400 Image Length: 520") << "the page dropped during the scan\n" << info;
  s.Q.Stop();
}

TEST(QuilletWindowScan, StuckScannerNeitherFreezesTheWindowNorKeepsTheProgramFromEnding) {
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  REQUIRE_TOOL("timeout");
  TAppTestEnv env;
  const std::string inbox = env.Root + "home/Inbox";
  ASSERT_EQ(::mkdir(inbox.c_str(), 0700), 0);
  ASSERT_TRUE(WriteScanSettings(inbox, "qstuck:0", 100, 0));
  setenv("SANE_CONFIG_DIR", QUILLET_SOURCE_DIR "/tests/sane/stuck", 1);
  const char* libraryPath = std::getenv("LD_LIBRARY_PATH");
  setenv("LD_LIBRARY_PATH",
         (std::string(SANE_QSTUCK_DIR) + (libraryPath && *libraryPath ? ":" + std::string(libraryPath) : "")).c_str(), 1);
  TQuilletScreen s;
  ASSERT_TRUE(s.Start(240, 250, inbox));
  const TXdo& xdo = *s.Xdo;
  const std::string& main = s.Main;
  const int wx = s.Wx, wy = s.Wy;
  TRunningQuillet& q = s.Q;

  // The device hands out ten rows, then never answers again.
  const bool scanning = StartScan(xdo, main, wx, wy);
  usleep(1000000);
  EXPECT_TRUE(OpenAndCloseAbout(xdo, main, wx, wy)) << "the window froze with the scanner";
  ASSERT_TRUE(scanning) << "Scanner > Aquire Page(s) opened no scan window";
  ClickCancel(xdo);
  EXPECT_TRUE(WaitFor([&] { return xdo.Find("^Scanning$").empty(); }, kHangMs))
      << "the Cancel did not end the scan of a scanner that does not answer";

  // File > Exit (the menu's last item): the program ends within a bound,
  // with the scanner still holding its thread.
  MenuCommand(xdo, main, wx, wy, {"Up", "Return"});
  int status = 0;
  const bool ended = WaitFor([&] { return waitpid(q.Pid, &status, WNOHANG) == q.Pid; }, kHangMs);
  EXPECT_TRUE(ended) << "Quillet did not end";
  if (ended) {
    q.Pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  q.Stop();
  // The one-copy lock went with it: a new start gets its window.
  const std::string lock = env.Root + "run/Quillet.lock";
  const int fd = ::open(lock.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the one-copy lock outlived the program";
  ::close(fd);
  TRunningQuillet again;
  ASSERT_TRUE(again.Start(s.Exe));
  EXPECT_FALSE(WaitForMainWindow(xdo, "^Quillet - " + inbox + "$", kHangMs).empty()) << "a new start was turned away";
  again.Stop();
}

// A scanner whose page ends before any of its data came (SANE's
// frontend-tester set to answer every read with end of data): Scanner >
// Aquire Page(s) adds nothing, and says so and why in an error box, in the
// status bar and in the user's error log; the Target is as it was.
TEST(QuilletWindowScan, AScanThatAddsNoPageSaysWhy) {
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  REQUIRE_TOOL("timeout");
  TAppTestEnv env;
  ScanShutdown();
  setenv("SANE_CONFIG_DIR", QUILLET_SOURCE_DIR "/tests/sane/short", 1);
  const int gray = ColourEntry(TWPT_GRAY);
  ASSERT_GE(gray, 0);
  const std::string inbox = env.Root + "home/Inbox";
  ASSERT_EQ(::mkdir(inbox.c_str(), 0700), 0);
  ASSERT_TRUE(WriteScanSettings(inbox, "test:0", 50, gray));
  TQuilletScreen s;
  ASSERT_TRUE(s.Start(250, 260, inbox));
  const TXdo& xdo = *s.Xdo;
  // The scan ends at once: no "Scanning" window to wait for, the box comes.
  MenuCommand(xdo, s.Main, s.Wx, s.Wy, {"Right", "Right", "Return"});
  const std::string box = xdo.WaitWindow("^Quillet$", kHangMs);
  ASSERT_FALSE(box.empty()) << "a scan that added no page said nothing";
  const std::string log = env.Root + "state/Quillet/Quillet.error.log";
  const std::string said =
      "The scanner test:0 added no page to the Target: it ended the page before sending any of it.";
  EXPECT_TRUE(WaitFor([&] { return FileText(log).find(said) != std::string::npos; }, kHangMs))
      << "the error log holds: " << FileText(log);
  xdo.Run("windowfocus --sync " + box + " key Return");
  EXPECT_TRUE(WaitFor([&] { return xdo.Find("^Quillet$").empty(); }, kHangMs)) << "the box stayed";
  // The header still counts no Target page; the program ends as usual.
  MenuCommand(xdo, s.Main, s.Wx, s.Wy, {"Up", "Return"});
  int status = 0;
  EXPECT_TRUE(WaitFor([&] { return waitpid(s.Q.Pid, &status, WNOHANG) == s.Q.Pid; }, kHangMs))
      << "Quillet asked to save a Target it holds no page in, or did not end";
  s.Q.Pid = 0;
}
