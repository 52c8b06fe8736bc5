// What the tests of the built Quillet on a private X server share: waiting on
// a condition, the running program, and xdotool and ImageMagick's `import`
// as the user's hands and eyes.
#pragma once

#include <gtest/gtest.h>

#include <QPoint>
#include <QRect>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/gui/Registry.h"
#include "tests/common/TestUtil.h"
#include "tests/common/TestXServer.h"

extern char** environ;

namespace xwindow {

inline bool Exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

// A file's whole text ("" when it cannot be read).
inline std::string FileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Polls done() every 100 ms for up to ms milliseconds.
template <class F>
bool WaitFor(F&& done, int ms) {
  for (int t = 0; t < ms; t += 100) {
    if (done()) return true;
    usleep(100000);
  }
  return done();
}

// Waits until the process pid has used next to no processor time (at most
// one clock tick, 10 ms) for quietMs milliseconds on end: the work its
// threads were doing has ended, however slowly a busy machine let it run.
// False after ms milliseconds.
inline bool WaitUntilIdle(pid_t pid, int quietMs, int ms) {
  auto cpu = [pid]() -> long long {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    long long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> f; ++i) {
      if (i == 14) utime = std::atoll(f.c_str());
      if (i == 15) stime = std::atoll(f.c_str());
    }
    return utime + stime;
  };
  const int step = 250, window = std::max(1, quietMs / step);
  std::vector<long long> samples = {cpu()};
  for (int t = 0; t < ms; t += step) {
    usleep(step * 1000);
    const long long now = cpu();
    if (now < 0) return false;
    samples.push_back(now);
    if (static_cast<int>(samples.size()) > window && now - samples[samples.size() - 1 - window] <= 1) return true;
  }
  return false;
}

// The program started with this process's environment; stopped (TERM, then
// KILL after 10 s) when the object goes.
class TRunningQuillet {
public:
  ~TRunningQuillet() { Stop(); }
  bool Start(const std::string& exe) {
    std::string a = exe;
    char* argv[] = {a.data(), nullptr};
    return posix_spawn(&Pid, argv[0], nullptr, nullptr, argv, environ) == 0;
  }
  void Stop() {
    if (Pid <= 0) return;
    kill(Pid, SIGTERM);
    int status = 0;
    if (!WaitFor([&] { return waitpid(Pid, &status, WNOHANG) == Pid; }, 10000)) {
      kill(Pid, SIGKILL);
      waitpid(Pid, &status, 0);
    }
    Pid = 0;
  }
  pid_t Pid = 0;
};

struct TRgb {
  int r = -1, g = -1, b = -1;
};

inline bool Near(const TRgb& c, int r, int g, int b, int tol) {
  return std::abs(c.r - r) <= tol && std::abs(c.g - g) <= tol && std::abs(c.b - b) <= tol;
}

// The left edges of the three column headers on one screen row: each
// header's gradient starts silver after a pixel that is not.
inline std::vector<int> HeaderLefts(const std::string& display, int y, int width) {
  std::string row;
  RunCommand("DISPLAY=" + display + " import -silent -window root -crop " + std::to_string(width) + "x1+0+" +
                 std::to_string(y) + " -depth 8 rgb:- 2>/dev/null",
             &row);
  std::vector<int> lefts;
  auto silver = [&](int x) {
    const TRgb c{static_cast<unsigned char>(row[3 * x]), static_cast<unsigned char>(row[3 * x + 1]),
                 static_cast<unsigned char>(row[3 * x + 2])};
    return Near(c, 192, 192, 192, 3);
  };
  for (int x = 0; x + 3 < static_cast<int>(row.size() / 3); ++x)
    if (silver(x) && silver(x + 1) && silver(x + 2) && (x == 0 || !silver(x - 1)) &&
        (lefts.empty() || x > lefts.back() + 40))
      lefts.push_back(x);
  return lefts;
}

// A binary PPM: read from a file, or grabbed from a rectangle of the screen
// (ImageMagick's import); width, height and RGB bytes.
struct TPpm {
  int W = 0, H = 0;
  std::vector<unsigned char> Rgb;
  bool Parse(const std::string& data) {
    std::istringstream f(data);
    std::string magic;
    int max = 0;
    f >> magic >> W >> H >> max;
    f.get();
    if (magic != "P6" || W <= 0 || H <= 0 || max != 255) return false;
    Rgb.resize(static_cast<size_t>(W) * H * 3);
    f.read(reinterpret_cast<char*>(Rgb.data()), static_cast<std::streamsize>(Rgb.size()));
    return static_cast<bool>(f);
  }
  bool Read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Parse(std::string(std::istreambuf_iterator<char>(f), {}));
  }
  bool Grab(const std::string& display, const QRect& r) {
    std::string out;
    RunCommand("import -silent -display " + display + " -window root -crop " + std::to_string(r.width()) + "x" +
                   std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" + std::to_string(r.y()) +
                   " -depth 8 ppm:- 2>/dev/null",
               &out);
    return Parse(out);
  }
  TRgb At(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * W + x) * 3;
    return {Rgb[i], Rgb[i + 1], Rgb[i + 2]};
  }
  // Pixels of the rectangle (inclusive) for which `test` holds, out of all.
  template <class F>
  double Share(const QRect& r, F&& test) const {
    int yes = 0, all = 0;
    for (int y = std::max(0, r.top()); y <= std::min(H - 1, r.bottom()); ++y)
      for (int x = std::max(0, r.left()); x <= std::min(W - 1, r.right()); ++x, ++all)
        if (test(At(x, y))) ++yes;
    return all ? double(yes) / all : 0;
  }
};

// xdotool on one display. Pointer moves are not synchronous: a synchronous
// move to where the pointer already is waits for a motion that never comes,
// and the server handles the move before the click that follows anyway.
class TXdo {
public:
  explicit TXdo(std::string display) : Display(std::move(display)) {}
  std::string Run(const std::string& args, int seconds = 20) const {
    std::string out;
    RunCommand("DISPLAY=" + Display + " timeout " + std::to_string(seconds) + " xdotool " + args + " 2>/dev/null",
               &out);
    return out;
  }
  // The first visible window whose name matches; a search that stalls (on a
  // window going away meanwhile) is cut short after SearchSeconds.
  std::string Find(const std::string& name) const {
    std::string id = Run("search --onlyvisible --name " + ShellQuote(name), SearchSeconds);
    return id.substr(0, id.find('\n'));
  }
  std::string WaitWindow(const std::string& name, int ms) const {
    std::string id;
    WaitFor([&] { return !(id = Find(name)).empty(); }, ms);
    return id;
  }
  // Geometry of a window: x, y, width, height (all -1 when unknown).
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
  void Click(QPoint p, int button = 1) const {
    Run("mousemove " + std::to_string(p.x()) + " " + std::to_string(p.y()) + " click " + std::to_string(button));
  }
  // A press at a, eight moves to b, a release. The moves are paced: a drag
  // and drop starts its own loop after the first moves, and moves that all
  // arrive before it runs are lost to it.
  void Drag(QPoint a, QPoint b) const {
    Run("mousemove " + std::to_string(a.x()) + " " + std::to_string(a.y()) + " mousedown 1");
    for (int step = 1; step <= 8; ++step) {
      usleep(60000);
      Run("mousemove " + std::to_string(a.x() + (b.x() - a.x()) * step / 8) + " " +
          std::to_string(a.y() + (b.y() - a.y()) * step / 8));
    }
    usleep(60000);
    Run("mouseup 1");
  }
  // The colour of one screen pixel as {r, g, b}, empty when the screen
  // cannot be read (ImageMagick's import reads it).
  std::vector<int> Pixel(int x, int y) const {
    std::string out;
    RunCommand("import -silent -display " + Display + " -window root -crop 1x1+" + std::to_string(x) + "+" +
                   std::to_string(y) + " -depth 8 rgb:- 2>/dev/null",
               &out);
    if (out.size() < 3) return {};
    return {static_cast<unsigned char>(out[0]), static_cast<unsigned char>(out[1]),
            static_cast<unsigned char>(out[2])};
  }
  TRgb Pixel(QPoint p) const {
    const std::vector<int> c = Pixel(p.x(), p.y());
    return c.empty() ? TRgb{} : TRgb{c[0], c[1], c[2]};
  }
  std::string Display;
  int SearchSeconds = 20;
};

// Screen colours as Pixel reads them: clearly red, clearly blue.
inline bool IsRed(const std::vector<int>& c) { return c.size() == 3 && c[0] > 130 && c[1] < 110 && c[2] < 110; }
inline bool IsBlue(const std::vector<int>& c) { return c.size() == 3 && c[0] < 90 && c[1] < 110 && c[2] > 150; }


// A path typed into a file dialog's name field (replacing what it holds),
// then Return.
inline void EnterFileName(const TXdo& xdo, const std::string& dialog, const std::string& path) {
  xdo.Run("windowfocus --sync " + dialog + " key ctrl+a");
  xdo.Run("type --delay 5 " + ShellQuote(path));
  xdo.Run("key Return");
}

struct TColour {
  int R, G, B;
};

inline bool Near(int r, int g, int b, const TColour& c, int tol) {
  return std::abs(r - c.R) <= tol && std::abs(g - c.G) <= tol && std::abs(b - c.B) <= tol;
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

// An uncompressed little-endian TIFF of one strip: bits 1 (photometric 0,
// white is zero) or 8 (photometric 1), the directory before the pixels (so a
// cut keeps the directory and loses rows).
inline std::vector<unsigned char> StripTiff(int w, int h, int bits, const std::vector<unsigned char>& pixels) {
  std::vector<unsigned char> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](uint32_t v) {
    f.push_back(v & 0xff);
    f.push_back((v >> 8) & 0xff);
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xffff);
    u16(v >> 16);
  };
  const uint32_t entries = 9, data = 8 + 2 + 12 * entries + 4;
  u16(entries);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    u16(tag);
    u16(type);
    u32(1);
    if (type == 3) {
      u16(value);
      u16(0);
    } else {
      u32(value);
    }
  };
  entry(256, 3, w);
  entry(257, 3, h);
  entry(258, 3, bits);
  entry(259, 3, 1);
  entry(262, 3, bits == 1 ? 0 : 1);
  entry(273, 4, data);
  entry(277, 3, 1);
  entry(278, 3, h);
  entry(279, 4, static_cast<uint32_t>(pixels.size()));
  u32(0);
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}

// The settings a window test starts Quillet with: a normal 1200 x 760 window
// at the screen's corner, the given folder listed, Ghostscript where Debian
// puts it. False when the settings cannot be opened.
inline bool WriteWindowSettings(const std::string& folder) {
  TRegistry r;
  if (!r.OpenKey("\\Software\\Corvane\\Quillet", true)) return false;
  const uint8_t normal = 0;
  r.WriteBinaryData("WindowState", &normal, 1);
  r.WriteInteger("Left", 0);
  r.WriteInteger("Top", 0);
  r.WriteInteger("Width", 1200);
  r.WriteInteger("Height", 760);
  r.WriteString("LastDirectory", folder + "/");
  const char* gs = "/usr/lib/x86_64-linux-gnu/libgs.so.10";
  r.WriteString("GhostScriptDLL", ::access(gs, R_OK) == 0 ? gs : "");
  return true;
}

// Chooses a menu command that opens a window titled `title` (a regular
// expression) and returns that window's id, empty when it never came: a
// click on the menu bar at `menu` (after focusing window `main`, unless it
// is empty), then
// `keys` one by one (such as "Right Return"). A busy machine may open the
// menu late: each try waits longer between the steps (0.4 s, 1.2 s, 3.6 s,
// 10.8 s), and the window is waited for as long as only a hang exceeds.
inline std::string ChooseMenuCommand(const TXdo& xdo, const std::string& main, QPoint menu, const std::string& keys,
                                     const std::string& title) {
  std::string dialog;
  int pause = 400000;
  for (int attempt = 0; attempt < 4 && dialog.empty(); ++attempt, pause *= 3) {
    // (Without --sync: with no window manager the wait for the focus can
    // last until the command is cut off. No --sync on the move either: the
    // pointer is already there after the first round, and a synchronous
    // move then waits for a motion that never comes.)
    if (!main.empty()) xdo.Run("windowfocus " + main);
    xdo.Run("mousemove " + std::to_string(menu.x()) + " " + std::to_string(menu.y()) + " click 1");
    usleep(pause);
    std::istringstream each(keys);
    for (std::string key; each >> key;) {
      xdo.Run("key " + key);
      usleep(pause * 3 / 4);
    }
    dialog = xdo.WaitWindow(title, attempt == 3 ? kHangMs : 8000 * (attempt + 1));
    if (dialog.empty()) xdo.Run("key Escape key Escape");
  }
  return dialog;
}


// A dialog opened through the menu bar of the main window: a click on a menu
// title at `menu`, then `keys` ("Down": that menu's first item, "Right": the
// next menu's first item) and Return, as ChooseMenuCommand does it.
inline std::string DialogFromMenu(const TXdo& xdo, const std::string& main, QPoint menu, const std::string& keys,
                                  const std::string& title) {
  return ChooseMenuCommand(xdo, main, menu, keys + " Return", title);
}

// The main window's id once its caption matches, answering a start-up
// message ("Quillet") meanwhile; empty after ms milliseconds.
inline std::string WaitForMainWindow(const TXdo& xdo, const std::string& caption, int ms) {
  std::string main;
  WaitFor([&] {
    if (!(main = xdo.Find(caption)).empty()) return true;
    const std::string box = xdo.Find("^Quillet$");
    if (!box.empty()) xdo.Run("windowfocus --sync " + box + " key Return");
    return false;
  }, ms);
  return main;
}

// Quillet started on a private X server (the first free display of
// first..last-1, a screen of `screen`) until its main window, captioned with
// `folder`, is up; DISPLAY and QT_QPA_PLATFORM point at that server for the
// rest of the test. The program and the server end with the object.
struct TQuilletOnX {
  ::testing::AssertionResult Start(int first, int last, const std::string& folder,
                                   const std::string& screen = "1280x800x24", int searchSeconds = 2,
                                   int leastHeight = 400) {
    if (!Exists(Exe)) return ::testing::AssertionFailure() << Exe << " missing";
    if (!X.Start(first, last, screen)) return ::testing::AssertionFailure() << "no X server could be started";
    setenv("DISPLAY", X.Display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    Xdo = std::make_unique<TXdo>(X.Display);
    Xdo->SearchSeconds = searchSeconds;
    if (!Q.Start(Exe)) return ::testing::AssertionFailure() << "Quillet did not start";
    Main = WaitForMainWindow(*Xdo, "^Quillet - " + folder + "$", kHangMs);
    if (Main.empty()) return ::testing::AssertionFailure() << "the main window did not appear";
    Geometry = Xdo->Geometry(Main);
    if (Geometry.size() < 4 || Geometry[3] < leastHeight)
      return ::testing::AssertionFailure() << "main window geometry unknown";
    return ::testing::AssertionSuccess();
  }
  std::string Exe = std::string(QUILLET_BINARY_DIR) + "/app/Quillet";
  TXServer X;
  std::unique_ptr<TXdo> Xdo;
  TRunningQuillet Q;
  std::string Main;
  std::vector<int> Geometry;
};

}  // namespace xwindow
