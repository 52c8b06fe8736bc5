// The built Quillet executable meets damaged files on a private Xvfb, driven
// by input events as a user would: a folder holding a good page and a TIFF,
// a PDF and a JPEG each cut in half is listed and every item is selected in
// turn; the damaged ones are then opened with File > Open File. Also listed: a
// PDF whose page tree claims a billion pages, which Ghostscript may only see
// in a bounded process of its own (the program's memory stays small). Each
// is named (status bar and error log; error boxes for the opened ones), an unreadable
// item leaves the page view empty (neither the page shown before nor black),
// and the program keeps running. Also: started without any display, Quillet
// and QuilletDownLoad say that they need one and end with a failure status.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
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
#include "tests/app/XWindowTestUtil.h"

extern char** environ;

namespace {

using namespace xwindow;


std::string ReadAll(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Keeps the first 1/parts of a file.
void CutTo(const std::string& path, int parts) {
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  ASSERT_EQ(::truncate(path.c_str(), st.st_size / parts), 0);
}

// An uncompressed 8-bit grey TIFF with its directory before the pixels (so a
// cut keeps the directory and loses rows), one strip.
std::vector<unsigned char> GrayTiff(int w, int h) {
  std::vector<unsigned char> pixels;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) pixels.push_back(static_cast<unsigned char>(x + y));
  return StripTiff(w, h, 8, pixels);
}

// The most memory the process has held (VmHWM), in KiB; 0 when unknown.
long PeakMemoryKiB(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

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
  REQUIRE_TOOL("gs");
  REQUIRE_TOOL("timeout");
  const std::string exe = std::string(QUILLET_BINARY_DIR) + "/app/Quillet";
  ASSERT_TRUE(Exists(exe)) << exe;
  TAppTestEnv env;
  const std::string inbox = env.Root + "home/Inbox";
  ASSERT_EQ(::mkdir(inbox.c_str(), 0700), 0);
  // Names of this run only.
  // Listed by name: the first short PDF comes first, the second right after
  // the good page.
  const std::string tag = std::to_string(::getpid());
  const std::string good = "good" + tag + ".png", tif = "cut" + tag + ".tif", jpg = "cut" + tag + ".jpg",
                    halfPdf = "cuthalf" + tag + ".pdf", firstPdf = "0short" + tag + ".pdf",
                    shortPdf = "short" + tag + ".pdf", billionPdf = "zbillion" + tag + ".pdf";
  // The good page is dark blue, so the view shows plainly whether it is there.
  ASSERT_EQ(RunCommand("convert -size 300x400 xc:'#102080' " + ShellQuote(inbox + "/" + good)), 0);
  WriteFileBytes(inbox + "/" + tif, GrayTiff(300, 400));
  ASSERT_EQ(RunCommand("convert -size 300x400 plasma:fractal -seed 4 -quality 90 " + ShellQuote(inbox + "/" + jpg)), 0);
  const std::string pdf = env.Root + "page.pdf";
  ASSERT_EQ(RunCommand("gs -q -sDEVICE=pdfwrite -o " + ShellQuote(pdf) +
                       " -c '<< /PageSize [300 400] >> setpagedevice 0.8 0.2 0.1 setrgbcolor 20 20 260 360 rectfill "
                       "showpage' >/dev/null 2>&1"),
            0);
  for (const std::string& n : {halfPdf, firstPdf, shortPdf})
    ASSERT_EQ(RunCommand("cp " + ShellQuote(pdf) + " " + ShellQuote(inbox + "/" + n)), 0);
  // Cut in half: the TIFF's strip, the JPEG's scan, the PDF's objects and
  // its cross-reference table (Ghostscript still draws it). Cut to a tenth:
  // a PDF nothing can draw.
  for (const std::string& n : {tif, jpg, halfPdf}) CutTo(inbox + "/" + n, 2);
  for (const std::string& n : {firstPdf, shortPdf}) CutTo(inbox + "/" + n, 10);
  // A page tree that says it holds a billion pages (two are there): drawn
  // inside the program, Ghostscript took 4 GB and half a minute over it.
  ASSERT_EQ(RunCommand("cp " + ShellQuote(std::string(QUILLET_SOURCE_DIR) +
                                          "/fuzz/corpus/fuzz_pdfdirect/pagetree-count-1e9-inner-node.pdf") +
                       " " + ShellQuote(inbox + "/" + billionPdf)),
            0);
  ASSERT_TRUE(WriteWindowSettings(inbox));
  const std::string log = env.Root + "state/Quillet/Quillet.error.log";  // the user's, not beside the program
  const size_t logStart = ReadAll(log).size();
  auto logged = [&](const std::string& what) { return ReadAll(log).find(what, logStart) != std::string::npos; };

  TXServer x;
  ASSERT_TRUE(x.Start(190, 200, "1280x800x24")) << "no X server could be started";
  setenv("DISPLAY", x.Display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  TXdo xdo(x.Display);
  xdo.SearchSeconds = 2;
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
  const std::string main = WaitForMainWindow(xdo, caption, kHangMs);
  ASSERT_FALSE(main.empty()) << "the main window did not appear";
  const std::vector<int> g = xdo.Geometry(main);
  ASSERT_GE(g[3], 400) << "main window geometry unknown";
  const int wx = g[0], wy = g[1];
  // A point inside the page view (right of the three columns).
  const int vx = wx + g[2] - 250, vy = wy + g[3] / 2;
  auto isPage = [](const std::vector<int>& c) {
    return c.size() == 3 && c[0] < 60 && c[1] < 80 && c[2] > 100 && c[2] < 160;
  };
  auto isEmpty = [](const std::vector<int>& c) {
    // The button-face colour of an empty page: light and grey.
    return c.size() == 3 && c[0] > 150 && c[1] > 150 && c[2] > 150 && std::abs(c[0] - c[2]) < 30;
  };
  auto text = [](const std::vector<int>& c) {
    return c.size() == 3 ? std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2])
                         : std::string("?");
  };

  // The listing selects its first item; Down (after a click on the first
  // item) selects the next. Each step shows the good page or names a file
  // in a new line of the log.
  const std::vector<std::string> damaged = {tif, jpg, halfPdf, firstPdf, shortPdf, billionPdf};
  const std::string notes[] = {" cannot be read: ", " is damaged: ", " cannot be shown: "};
  // The first of our files a note after `from` names ("" when none).
  auto notedAfter = [&](size_t from) {
    const std::string added = ReadAll(log).substr(std::min(ReadAll(log).size(), from));
    size_t best = std::string::npos;
    std::string which;
    for (const std::string& n : damaged)
      for (const std::string& w : notes) {
        const size_t p = added.find(n + w);
        if (p != std::string::npos && p < best) {
          best = p;
          which = n;
        }
      }
    return which;
  };
  // The listing is over when the first item is named and the log rests.
  size_t rest = 0;
  int quiet = 0;
  ASSERT_TRUE(WaitFor([&] {
    const size_t now = ReadAll(log).size();
    quiet = now == rest && !notedAfter(logStart).empty() ? quiet + 1 : 0;
    rest = now;
    return quiet >= 15;
  }, kHangMs)) << "the listing did not settle";
  // The listing never let Ghostscript loose on the billion pages in the program.
  EXPECT_LT(PeakMemoryKiB(pid), 2 * 1024 * 1024) << "KiB at most while listing";
  std::vector<int> c;
  EXPECT_TRUE(WaitFor([&] { return isEmpty(c = xdo.Pixel(vx, vy)); }, kHangMs))
      << "first selection of " << firstPdf << ": view pixel " << text(c);
  std::vector<std::string> seen = {firstPdf};
  auto isSeen = [&](const std::string& n) { return std::find(seen.begin(), seen.end(), n) != seen.end(); };
  xdo.Run("mousemove --sync " + std::to_string(wx + 172 + 70) + " " + std::to_string(wy + 110) + " click 1");
  usleep(300000);
  for (size_t step = 1; step < damaged.size() + 1; ++step) {
    const size_t from = ReadAll(log).size();
    xdo.Run("windowfocus --sync " + main + " key Down");
    std::string now;
    const bool changed = WaitFor([&] {
      now = notedAfter(from);
      if (!now.empty()) return true;
      if (!isSeen(good) && isPage(xdo.Pixel(vx, vy))) now = good;
      return !now.empty();
    }, kHangMs);
    ASSERT_TRUE(changed) << "step " << step << ": nothing named and the good page not shown";
    ASSERT_TRUE(running()) << "Quillet ended while " << now << " was selected";
    if (now == shortPdf) {
      // Nothing of it can be shown: an empty view, not the page before.
      EXPECT_TRUE(WaitFor([&] { return isEmpty(c = xdo.Pixel(vx, vy)); }, kHangMs))
          << now << " selected after " << seen.back() << ": view pixel " << text(c);
    }
    seen.push_back(now);
  }
  for (const std::string& n : damaged) EXPECT_TRUE(isSeen(n)) << n << " was never named";
  // Listed by name: the first item and the item after the good page are the
  // two PDFs nothing can draw, the cases where the view went black or kept
  // the good page.
  const auto at = std::find(seen.begin(), seen.end(), good);
  EXPECT_TRUE(at != seen.end() && at + 1 != seen.end() && at[1] == shortPdf);
  EXPECT_FALSE(logged(good)) << "the good page was taken for damaged";
  EXPECT_TRUE(logged(jpg + " is damaged: the data ends early"));
  EXPECT_TRUE(logged(billionPdf + " cannot be shown: the PDF is damaged: its page tree's Count is 1000000001, but "
                                  "the tree leads to 2 pages"));
  EXPECT_TRUE(logged(halfPdf + " is damaged: its cross-reference data cannot be read"));
  EXPECT_TRUE(logged(tif + " is damaged: damaged page 1"));

  // File > Open File with each damaged file: an error box names it.
  for (const std::string& name : {tif, shortPdf, jpg}) {
    const std::string path = inbox + "/" + name;
    // File opened with a click; Right and Left again make its first item
    // (Open File) current, then Return chooses it.
    const std::string dialog =
        ChooseMenuCommand(xdo, main, QPoint(wx + 18, wy + 10), "Right Left Return", "^Open File$");
    if (dialog.empty()) RunCommand("import -display " + x.Display + " -window root /tmp/k44b_fail.png");
    ASSERT_FALSE(dialog.empty()) << "File > Open File opened no dialog";
    // Alt+N: the "File name" field.
    xdo.Run("windowfocus --sync " + dialog + " key alt+n ctrl+a");
    xdo.Run("type --delay 5 " + ShellQuote(path));
    xdo.Run("key Return");
    const std::string box = xdo.WaitWindow("^Quillet$", kHangMs);
    EXPECT_FALSE(box.empty()) << "no message for " << name;
    EXPECT_TRUE(WaitFor([&] { return logged(path); }, kHangMs)) << "the message does not name " << path;
    if (!box.empty()) xdo.Run("windowfocus --sync " + box + " key Return");
    EXPECT_TRUE(WaitFor([&] { return xdo.Find("^Quillet$").empty(); }, kHangMs));
    ASSERT_TRUE(running()) << "Quillet ended opening " << name;
  }
  EXPECT_TRUE(logged("The file " + inbox + "/" + tif + " is damaged: damaged page 1"));
  EXPECT_TRUE(logged("1 page was kept."));
  EXPECT_TRUE(logged("Cannot read the file " + inbox + "/" + shortPdf + ": the PDF is damaged"));
  EXPECT_TRUE(logged("The file " + inbox + "/" + jpg + " is damaged: the data ends early"));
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
    // No display variable at all; X named with no DISPLAY; a local display
    // no server runs at; a remote one nothing answers at (Qt's own failure,
    // turned into our message).
    const std::string runs[] = {
        "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ",
        "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb ",
        "env -u WAYLAND_DISPLAY DISPLAY=:7391 QT_QPA_PLATFORM=xcb ",
        "env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=127.0.0.1:7391 ",
    };
    for (const std::string& run : runs) {
      std::string out;
      const int rc = RunCommand(run + ShellQuote(exe) + " 2>&1 </dev/null", &out);
      EXPECT_EQ(rc, 1) << run << exe << ": " << out;
      EXPECT_NE(out.find("needs a graphical display"), std::string::npos) << run << exe << ": " << out;
      EXPECT_NE(out.find("xvfb-run"), std::string::npos) << run << exe << ": " << out;
    }
  }
}

}  // namespace
