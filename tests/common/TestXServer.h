// A private X server for the tests that need a real window system: Xvfb on
// the first free display of a range, with one screen of the given size,
// stopped when the object goes.
#pragma once

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/common/TestUtil.h"

extern char** environ;

class TXServer {
public:
  // Displays first..last-1 are tried; screen is "WIDTHxHEIGHTxDEPTH". Tests
  // that may run side by side take ranges of their own, so that they do not
  // wait on each other for a display.
  bool Start(int first = 91, int last = 160, const std::string& screen = "800x600x24") {
    for (int n = first; n < last; ++n) {
      if (Exists("/tmp/.X11-unix/X" + std::to_string(n)) || Exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      Display = ":" + std::to_string(n);
      // -noreset: by default the server resets when its last client goes,
      // and a program connecting just then (while a test's xdotool call
      // ends) is turned away.
      std::vector<std::string> args = {"Xvfb", Display, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      if (posix_spawnp(&Pid, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0) return false;
      // Tests starting at the same time may race for one display: the
      // server owning it is the one whose process id its lock file holds.
      for (int i = 0; i < kHangMs / 20; ++i) {
        int status;
        if (waitpid(Pid, &status, WNOHANG) == Pid) {
          Pid = 0;
          break;  // the display was taken meanwhile: try the next one
        }
        if (Exists("/tmp/.X11-unix/X" + std::to_string(n)) && LockOwner(n) == Pid) return true;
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
  // The process id written in a display's lock file, or -1.
  static pid_t LockOwner(int n) {
    FILE* f = std::fopen(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), "r");
    if (!f) return -1;
    long pid = -1;
    if (std::fscanf(f, "%ld", &pid) != 1) pid = -1;
    std::fclose(f);
    return static_cast<pid_t>(pid);
  }
  static bool Exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }
};
