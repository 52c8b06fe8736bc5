// The built Quillet executable on a real window system (a private Xvfb):
// started with seeded settings it maps its window with the last folder
// selected; a second start shows "Another instance of Quillet is already
// running" and leaves the first untouched.
#include <gtest/gtest.h>

#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/gui/Registry.h"
#include "tests/app/AppTestEnv.h"
#include "tests/app/XWindowTestUtil.h"
#include "tests/common/TestXServer.h"

extern char** environ;

namespace {

using namespace xwindow;

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> a = args;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Window ids whose name matches, as xdotool finds them.
std::string FindWindows(const std::string& display, const std::string& name) {
  std::string out;
  RunCommand("DISPLAY=" + display + " xdotool search --onlyvisible --name " + ShellQuote(name) + " 2>/dev/null", &out);
  return out;
}

TEST(QuilletWindow, StartsOnceWithTheLastFolder) {
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  const std::string exe = std::string(QUILLET_BINARY_DIR) + "/app/Quillet";
  ASSERT_TRUE(Exists(exe)) << exe;
  TAppTestEnv env;
  const std::string inbox = env.Root + "home/Inbox";
  ::mkdir(inbox.c_str(), 0700);
  {
    TRegistry r;
    ASSERT_TRUE(r.OpenKey("\\Software\\Corvane\\Quillet", true));
    // Window bounds first: the reading stops at the first missing value.
    const uint8_t normal = 0;
    r.WriteBinaryData("WindowState", &normal, 1);
    r.WriteInteger("Left", 20);
    r.WriteInteger("Top", 20);
    r.WriteInteger("Width", 1000);
    r.WriteInteger("Height", 700);
    r.WriteString("LastDirectory", inbox + "/");
    // An absolute path to a regular file that is no library: the probe fails
    // with its message unless the installed library is there.
    const char* gs = "/usr/lib/x86_64-linux-gnu/libgs.so.10";
    r.WriteString("GhostScriptDLL", ::access(gs, R_OK) == 0 ? gs : "");
  }
  TXServer x;
  ASSERT_TRUE(x.Start(170, 180, "1280x800x24")) << "no X server could be started";
  setenv("DISPLAY", x.Display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);

  const pid_t first = Spawn({exe});
  ASSERT_GT(first, 0);
  const std::string caption = "Quillet - " + inbox;
  // Without the library a message box comes first: it is answered.
  auto pressReturn = [&](const std::string& name) {
    std::string id = FindWindows(x.Display, name);
    id = id.substr(0, id.find('\n'));
    if (!id.empty())
      RunCommand("DISPLAY=" + x.Display + " xdotool windowfocus --sync " + id + " key Return >/dev/null 2>&1");
  };
  const bool mapped = WaitFor([&] {
    if (FindWindows(x.Display, "^" + caption + "$").empty()) {
      pressReturn("^Quillet$");
      return false;
    }
    return true;
  }, 30000);
  ASSERT_TRUE(mapped);
  const std::string mainWindow = FindWindows(x.Display, "^" + caption + "$");

  // A second start: the message, then it ends; the first keeps running.
  const pid_t second = Spawn({exe});
  ASSERT_GT(second, 0);
  ASSERT_TRUE(WaitFor([&] { return !FindWindows(x.Display, "^Quillet$").empty(); }, kHangMs));
  pressReturn("^Quillet$");
  int status = 0;
  const bool ended = WaitFor([&] { return waitpid(second, &status, WNOHANG) == second; }, kHangMs);
  if (!ended) {
    kill(second, SIGKILL);
    waitpid(second, &status, 0);
  }
  EXPECT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(waitpid(first, &status, WNOHANG), 0) << "the first copy ended";
  EXPECT_EQ(FindWindows(x.Display, "^" + caption + "$"), mainWindow);

  kill(first, SIGTERM);
  waitpid(first, &status, 0);
}

}  // namespace
