#include "platform/core/SysInfo.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <cctype>
#include <fstream>
#include <sys/stat.h>

uint64_t AvailablePhysicalMemory() {
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return 0;
  char line[256];
  uint64_t result = 0;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long kb = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
      result = static_cast<uint64_t>(kb) * 1024u;
      break;
    }
  }
  std::fclose(f);
  return result;
}

uint64_t GetTickCount64() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// True when path is a socket a server made (a local X server's, a Wayland
// compositor's). Nothing connects to it: an X server without other clients
// resets itself when the last connection closes, and a program that
// connects during the reset is turned away.
bool IsSocket(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// True when a socket of that name listens in the abstract namespace (where
// a sandbox may show an X server's socket without its file).
bool HasAbstractSocket(const std::string& name) {
  std::ifstream in("/proc/net/unix");
  std::string line;
  const std::string wanted = "@" + name;
  while (std::getline(in, line)) {
    const size_t at = line.rfind(' ');
    if (at != std::string::npos && line.compare(at + 1, std::string::npos, wanted) == 0) return true;
  }
  return false;
}

// DISPLAY is "[host]:number[.screen]": a local server listens on the socket
// /tmp/.X11-unix/X<number>; a remote one (ssh's forwarding among them) on
// TCP port 6000 + number, which is taken on trust (Qt says so if it cannot
// be reached).
std::string XProblem() {
  const std::string d = Env("DISPLAY");
  if (d.empty()) return "DISPLAY is not set";
  const size_t colon = d.rfind(':');
  if (colon == std::string::npos || colon + 1 >= d.size() ||
      !std::isdigit(static_cast<unsigned char>(d[colon + 1])))
    return "DISPLAY=" + d + " names no display";
  const std::string host = d.substr(0, colon);
  const int number = std::atoi(d.c_str() + colon + 1);
  if (host.empty() || host == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    if (IsSocket(path) || HasAbstractSocket(path)) return "";
    return "no X server runs at DISPLAY=" + d;
  }
  if (host[0] == '/' && !IsSocket(host)) return "no X server runs at DISPLAY=" + d;
  return "";
}

std::string WaylandProblem() {
  const std::string w = Env("WAYLAND_DISPLAY");
  if (w.empty()) return "WAYLAND_DISPLAY is not set";
  const std::string path = w[0] == '/' ? w : Env("XDG_RUNTIME_DIR") + "/" + w;
  if (IsSocket(path)) return "";
  return "no Wayland compositor runs at WAYLAND_DISPLAY=" + w;
}

}  // namespace

std::string DisplayProblem() {
  std::string platforms = Env("QT_QPA_PLATFORM");
  if (platforms.empty()) {
    // Qt's own choice: Wayland where a compositor runs, X otherwise.
    const std::string x = XProblem();
    if (x.empty()) return "";
    const std::string w = WaylandProblem();
    if (w.empty()) return "";
    return Env("DISPLAY").empty() && Env("WAYLAND_DISPLAY").empty()
               ? "DISPLAY and WAYLAND_DISPLAY are not set"
               : x + "; " + w;
  }
  std::string problems;
  size_t start = 0;
  while (start <= platforms.size()) {
    size_t end = platforms.find(';', start);
    if (end == std::string::npos) end = platforms.size();
    std::string entry = platforms.substr(start, end - start);
    start = end + 1;
    const std::string name = entry.substr(0, entry.find(':'));
    if (name.empty()) continue;
    std::string p;
    if (name == "xcb")
      p = XProblem();
    else if (name.rfind("wayland", 0) == 0)
      p = WaylandProblem();
    else
      return "";  // offscreen, minimal, vnc, a frame buffer: no display server needed
    if (p.empty()) return "";
    problems += (problems.empty() ? "" : "; ") + p;
  }
  return problems.empty() ? "QT_QPA_PLATFORM=" + platforms + " names no window system" : problems;
}

bool GraphicalDisplayAvailable() { return DisplayProblem().empty(); }

std::string NoDisplayMessage(const std::string& program) {
  std::string why = DisplayProblem();
  if (why.empty()) why = "the window system could not be opened";
  return program + " needs a graphical display, and none was found (" + why + ").\n" +
         "Start it from a desktop session; for a look without one, run it under a virtual X server: xvfb-run " +
         program + "\n";
}
