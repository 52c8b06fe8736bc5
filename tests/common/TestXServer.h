// A private X server for the tests that need a real window system: Xvfb on
// the first free display of a range, with one screen of the given size,
// stopped when the object goes.
#pragma once

#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

class TXServer {
public:
  // Displays first..last-1 are tried; screen is "WIDTHxHEIGHTxDEPTH".
  bool Start(int first = 91, int last = 160, const std::string& screen = "800x600x24") {
    for (int n = first; n < last; ++n) {
      if (Exists("/tmp/.X11-unix/X" + std::to_string(n)) || Exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      Display = ":" + std::to_string(n);
      std::vector<std::string> args = {"Xvfb", Display, "-screen", "0", screen, "-nolisten", "tcp"};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      if (posix_spawnp(&Pid, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0) return false;
      for (int i = 0; i < 250; ++i) {
        if (Exists("/tmp/.X11-unix/X" + std::to_string(n))) return true;
        int status;
        if (waitpid(Pid, &status, WNOHANG) == Pid) {
          Pid = 0;
          break;  // the display was taken meanwhile: try the next one
        }
        usleep(20000);
      }
      if (Pid) Stop();
    }
    return false;
  }
  void Stop() {
    if (Pid > 0) {
      kill(Pid, SIGTERM);
      waitpid(Pid, nullptr, 0);
      Pid = 0;
    }
  }
  ~TXServer() { Stop(); }
  std::string Display;
  pid_t Pid = 0;

private:
  static bool Exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }
};
