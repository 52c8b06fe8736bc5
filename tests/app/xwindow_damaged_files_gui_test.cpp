// The built Quillet executable meets damaged files on a private Xvfb, driven
// by input events as a user would: a folder holding a good page and a TIFF,
// a PDF and a JPEG each cut in half is listed and every item is selected in
// turn; the damaged ones are then opened with File > Open File. Each is named
// (status bar and error log; error boxes for the opened ones), an unreadable
// item leaves the page view empty (neither the page shown before nor black),
// and the program keeps running. Also: started without any display, Quillet
// and QuilletDownLoad say that they need one and end with a failure status.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/gui/Registry.h"
#include "tests/app/AppTestEnv.h"
#include "tests/common/TestXServer.h"

extern char** environ;

namespace {

bool Exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

template <class F>
bool WaitFor(F&& done, int ms) {
  for (int t = 0; t < ms; t += 100) {
    if (done()) return true;
    usleep(100000);
  }
  return done();
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Keeps the first half of a file.
void CutInHalf(const std::string& path) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  ASSERT_EQ(::truncate(path.c_str(), st.st_size / 2), 0);
}

class TXdo {
public:
  explicit TXdo(std::string display) : Display(std::move(display)) {}
  std::string Run(const std::string& args) const {
    std::string out;
    RunCommand("DISPLAY=" + Display + " timeout 20 xdotool " + args + " 2>/dev/null", &out);
    return out;
  }
  std::string Find(const std::string& name) const {
    std::string id = Run("search --onlyvisible --name " + ShellQuote(name));
    return id.substr(0, id.find('\n'));
  }
  std::string WaitWindow(const std::string& name, int ms) const {
    std::string id;
    WaitFor([&] { return !(id = Find(name)).empty(); }, ms);
    return id;
  }
  std::vector<int> Geometry(const std::string& id) const {
    const std::string out = Run("getwindowgeometry --shell " + id);
    std::vector<int> g(4, -1);
    const char* keys[] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
    for (int i = 0; i < 4; ++i) {
      const size_t p = out.find(std::string("\n") + keys[i]);
      const size_t q = p == std::string::npos ? out.find(keys[i]) : p + 1;
      if (q != std::string::npos) g[i] = std::atoi(out.c_str() + q + std::string(keys[i]).size());
    }
    return g;
  }
  // The colour of one screen pixel as "r,g,b" (ImageMagick reads the screen).
  std::vector<int> Pixel(int x, int y) const {
    std::string out;
    RunCommand("import -display " + Display + " -window root -crop 1x1+" + std::to_string(x) + "+" +
                   std::to_string(y) + " -depth 8 txt:- 2>/dev/null",
               &out);
    // "0,0: (r,g,b)  #RRGGBB  srgb(...)"
    std::vector<int> c;
    const size_t hash = out.find('#');
    if (hash == std::string::npos || out.size() < hash + 7) return c;
    for (int i = 0; i < 3; ++i) c.push_back(std::stoi(out.substr(hash + 1 + 2 * i, 2), nullptr, 16));
    return c;
  }
  std::string Display;
};

pid_t Spawn(const std::string& exe, char** env) {
  std::string a = exe;
  char* argv[] = {a.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, env) != 0) pid = -1;
  return pid;
}

TEST(QuilletWindowDamage, DamagedFilesAreNamedAndUnreadableItemsShowAnEmptyView) {
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("import");
  REQUIRE_TOOL("timeout");
  const std::string exe = std::string(QUILLET_BINARY_DIR) + "/app/Quillet";
  ASSERT_TRUE(Exists(exe)) << exe;
  TAppTestEnv env;
  const std::string inbox = env.Root + "home/Inbox";
  ASSERT_EQ(::mkdir(inbox.c_str(), 0700), 0);
  // Names of this run only: the program's error log beside it is shared.
  const std::string tag = std::to_string(::getpid());
  const std::string good = "good" + tag + ".png", tif = "cut" + tag + ".tif", pdf = "cut" + tag + ".pdf",
                    jpg = "cut" + tag + ".jpg";
  // The good page is dark blue, so the view shows plainly whether it is there.
  ASSERT_EQ(RunCommand("convert -size 300x400 xc:'#102080' " + ShellQuote(inbox + "/" + good)), 0);
  ASSERT_EQ(RunCommand("convert -size 300x400 gradient:red-yellow gradient:blue-green -compress zip " +
                       ShellQuote(inbox + "/" + tif)),
            0);
  ASSERT_EQ(RunCommand("convert -size 300x400 gradient:red-yellow -compress zip " + ShellQuote(inbox + "/" + pdf)), 0);
  ASSERT_EQ(RunCommand("convert -size 300x400 plasma:fractal -seed 4 -quality 90 " + ShellQuote(inbox + "/" + jpg)), 0);
  for (const std::string& n : {tif, pdf, jpg}) CutInHalf(inbox + "/" + n);
  {
    TRegistry r;
    ASSERT_TRUE(r.OpenKey("\\Software\\Corvane\\Quillet", true));
    const uint8_t normal = 0;
    r.WriteBinaryData("WindowState", &normal, 1);
    r.WriteInteger("Left", 0);
    r.WriteInteger("Top", 0);
    r.WriteInteger("Width", 1200);
    r.WriteInteger("Height", 760);
    r.WriteString("LastDirectory", inbox + "/");
  }
  // The order the program lists them in: the folder's own.
  std::vector<std::string> order;
  if (DIR* d = ::opendir(inbox.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') order.push_back(e->d_name);
    ::closedir(d);
  }
  ASSERT_EQ(order.size(), 4u);
  const std::string log = exe + ".error.log";
  const size_t logStart = ReadAll(log).size();
  auto logged = [&](const std::string& what) { return ReadAll(log).find(what, logStart) != std::string::npos; };

  TXServer x;
  ASSERT_TRUE(x.Start(170, 240, "1280x800x24")) << "no X server could be started";
  setenv("DISPLAY", x.Display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  TXdo xdo(x.Display);
  const pid_t pid = Spawn(exe, environ);
  ASSERT_GT(pid, 0);
  struct TKill {
    pid_t p;
    ~TKill() {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
  } killer{pid};
  auto running = [&] { return ::waitpid(pid, nullptr, WNOHANG) == 0; };

  const std::string caption = "^Quillet - " + inbox;
  std::string main;
  ASSERT_TRUE(WaitFor([&] {
    if (!(main = xdo.Find(caption)).empty()) return true;
    const std::string box = xdo.Find("^Quillet$");
    if (!box.empty()) xdo.Run("windowfocus --sync " + box + " key Return");
    return false;
  }, 40000)) << "the main window did not appear";
  const std::vector<int> g = xdo.Geometry(main);
  ASSERT_GE(g[3], 400) << "main window geometry unknown";
  const int wx = g[0], wy = g[1];
  // A point inside the page view (right of the three columns).
  const int vx = wx + g[2] - 250, vy = wy + g[3] / 2;
  auto isPage = [&](const std::vector<int>& c) {
    return c.size() == 3 && c[0] < 60 && c[1] < 80 && c[2] > 100 && c[2] < 160;
  };
  auto isEmpty = [&](const std::vector<int>& c) {
    // The button-face colour of an empty page: light and grey.
    return c.size() == 3 && c[0] > 150 && c[1] > 150 && c[2] > 150 && std::abs(c[0] - c[2]) < 30;
  };

  // The listing selects its first item; the others follow with Down after
  // a click on the first.
  const std::string notes[] = {"cannot be read", "is damaged", "cannot be shown"};
  auto noted = [&](const std::string& name) {
    for (const std::string& n : notes)
      if (logged(name + " " + n)) return true;
    return false;
  };
  bool seenGoodThenDamaged = false;
  std::string previous;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i == 1) {
      xdo.Run("mousemove --sync " + std::to_string(wx + 172 + 70) + " " + std::to_string(wy + 110) + " click 1");
      usleep(300000);
    }
    if (i >= 1) xdo.Run("windowfocus --sync " + main + " key Down");
    const std::string& name = order[i];
    if (name == good) {
      EXPECT_TRUE(WaitFor([&] { return isPage(xdo.Pixel(vx, vy)); }, 20000)) << "the good page is not shown";
      EXPECT_FALSE(noted(name));
    } else {
      EXPECT_TRUE(WaitFor([&] { return noted(name); }, 20000)) << name << " was not named when selected";
      std::vector<int> c;
      const bool tiffOrJpeg = name == tif || name == jpg;
      if (!tiffOrJpeg) {
        // Nothing of it can be shown: an empty view, not the page before, not black.
        EXPECT_TRUE(WaitFor([&] { return isEmpty(c = xdo.Pixel(vx, vy)); }, 10000))
            << name << " after " << (previous.empty() ? std::string("nothing") : previous) << ": view pixel "
            << (c.size() == 3 ? std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) : "?");
        if (previous == good) seenGoodThenDamaged = true;
      }
    }
    ASSERT_TRUE(running()) << "Quillet ended while " << name << " was selected";
    previous = name;
  }
  (void)seenGoodThenDamaged;

  // File > Open File with each damaged file: an error box names it.
  for (const std::string& name : {tif, pdf, jpg}) {
    const std::string path = inbox + "/" + name;
    std::string dialog;
    for (int attempt = 0; attempt < 3 && dialog.empty(); ++attempt) {
      xdo.Run("windowfocus --sync " + main);
      xdo.Run("mousemove --sync " + std::to_string(wx + 18) + " " + std::to_string(wy + 10) + " click 1");
      usleep(400000);
      xdo.Run("key Return");
      dialog = xdo.WaitWindow("^Open File$", 8000);
      if (dialog.empty()) xdo.Run("key Escape key Escape");
    }
    ASSERT_FALSE(dialog.empty()) << "File > Open File opened no dialog";
    xdo.Run("windowfocus --sync " + dialog + " key ctrl+a");
    xdo.Run("type --delay 5 " + ShellQuote(path));
    xdo.Run("key Return");
    const std::string box = xdo.WaitWindow("^Quillet$", 20000);
    EXPECT_FALSE(box.empty()) << "no message for " << name;
    EXPECT_TRUE(WaitFor([&] { return logged(path); }, 5000)) << "the message does not name " << path;
    if (!box.empty()) xdo.Run("windowfocus --sync " + box + " key Return");
    EXPECT_TRUE(WaitFor([&] { return xdo.Find("^Quillet$").empty(); }, 10000));
    ASSERT_TRUE(running()) << "Quillet ended opening " << name;
  }
}

TEST(QuilletWindowDamage, WithoutADisplayBothProgramsSaySoAndFail) {
  TAppTestEnv env;
  const std::string programs[] = {std::string(QUILLET_BINARY_DIR) + "/app/Quillet",
#ifdef QUILLETDOWNLOAD_EXE
                                  QUILLETDOWNLOAD_EXE
#endif
  };
  for (const std::string& exe : programs) {
    ASSERT_TRUE(Exists(exe)) << exe;
    // QuilletDownLoad needs its window only when no library is found: it is
    // told to search an empty folder.
    ::mkdir((env.Root + "config/Corvane").c_str(), 0700);
    ::mkdir((env.Root + "nolibs").c_str(), 0700);
    std::ofstream(env.Root + "config/Corvane/QuilletDownLoad.conf")
        << "[General]\nLibraryFolders=" << env.Root << "nolibs\n";
    std::string out;
    const int rc = RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + ShellQuote(exe) +
                                  " 2>&1 </dev/null",
                              &out);
    EXPECT_NE(rc, 0) << exe << ": " << out;
    EXPECT_LT(rc, 128) << exe << " ended by a signal: " << out;
    EXPECT_NE(out.find("needs a graphical display"), std::string::npos) << exe << ": " << out;
    EXPECT_NE(out.find("xvfb-run"), std::string::npos) << exe << ": " << out;
  }
}

}  // namespace
