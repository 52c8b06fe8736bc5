// A private CUPS server for the printing tests: cupsd started by the test as
// the test's own user, with its configuration, spool, logs and socket in a
// scratch folder, and one raw queue whose backend writes every job's
// document, unchanged, into a folder as "job-<id>.pdf". CUPS_SERVER points
// at its socket for the rest of the process, so Qt's printer support and the
// CUPS command-line tools see only this server.
//
// A raw queue has no filter, and the scheduler gives a raw job nothing to
// write into a file: device; the queue's backend (a small shell script in
// the server's own ServerBin, beside links to the system's CUPS helpers)
// does the writing instead.
//
// Start() says why when the server cannot run here (no cupsd, or it did not
// come up); the caller skips then. The server is stopped (by its process
// id) when the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/TestUtil.h"

extern char** environ;

class TPrivateCups {
public:
  TPrivateCups() = default;
  TPrivateCups(const TPrivateCups&) = delete;
  TPrivateCups& operator=(const TPrivateCups&) = delete;
  ~TPrivateCups() { Stop(); }

  // The queue's name and the folder its jobs land in.
  std::string Queue = "QuilletTest";
  std::string JobFolder() const { return FDir.File("jobs"); }
  std::string Socket() const { return FDir.File("cups.sock"); }

  // Starts the server and adds the queue; "" when ready, else the reason.
  std::string Start() {
    for (const char* tool : {"cupsd", "lpadmin", "lpstat"})
      if (!HaveTool(tool) && !std::filesystem::exists(std::string("/usr/sbin/") + tool))
        return std::string("no ") + tool + " (packages cups-daemon and cups-client)";
    const std::string cupsd = HaveTool("cupsd") ? "cupsd" : "/usr/sbin/cupsd";
    const std::string root = FDir.File("etc"), bin = FDir.File("bin");
    for (const std::string& d : {root, bin, bin + "/backend", FDir.File("spool"), FDir.File("cache"),
                                 FDir.File("state"), FDir.File("log"), JobFolder()})
      ::mkdir(d.c_str(), 0700);
    // The helpers the scheduler runs jobs through are the system's own.
    for (const char* d : {"cgi-bin", "daemon", "filter", "monitor", "notifier"}) {
      std::error_code ec;
      std::filesystem::create_directory_symlink(std::string("/usr/lib/cups/") + d, bin + "/" + d, ec);
    }
    {
      std::ofstream backend(bin + "/backend/capture");
      backend << "#!/bin/sh\n"
                 "# Writes the job's document into the folder of the device URI.\n"
                 "if [ $# -eq 0 ]; then echo 'direct capture \"Unknown\" \"Job capture\"'; exit 0; fi\n"
                 "out=\"${DEVICE_URI#capture:}/job-$1.pdf\"\n"
                 "if [ -n \"$6\" ]; then cat \"$6\" > \"$out.part\" || exit 1; else cat > \"$out.part\" || exit 1; fi\n"
                 "mv \"$out.part\" \"$out\"\n";
    }
    // Mode 0700: run as the server's own user, never as another account.
    ::chmod((bin + "/backend/capture").c_str(), 0700);
    {
      std::ofstream conf(root + "/cupsd.conf");
      conf << "Listen " << Socket() << "\n"
           << "LogLevel warn\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
           << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
           << "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
           << "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
    }
    {
      std::ofstream files(root + "/cups-files.conf");
      files << "FileDevice Yes\n"
            << "ServerRoot " << root << "\nServerBin " << bin << "\n"
            << "RequestRoot " << FDir.File("spool") << "\nTempDir " << FDir.File("spool") << "\n"
            << "CacheDir " << FDir.File("cache") << "\nStateDir " << FDir.File("state") << "\n"
            << "ErrorLog " << FDir.File("log/error_log") << "\nAccessLog " << FDir.File("log/access_log") << "\n"
            << "PageLog " << FDir.File("log/page_log") << "\n";
      if (::getuid() == 0) files << "SystemGroup root\n";
    }
    const std::string conf = root + "/cupsd.conf", filesConf = root + "/cups-files.conf";
    std::vector<char*> argv = {const_cast<char*>(cupsd.c_str()), const_cast<char*>("-f"), const_cast<char*>("-c"),
                               const_cast<char*>(conf.c_str()), const_cast<char*>("-s"),
                               const_cast<char*>(filesConf.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string logFile = FDir.File("log/cupsd.out");
    posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawnp(&FPid, cupsd.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      FPid = -1;
      return "cupsd could not be started";
    }
    setenv("CUPS_SERVER", Socket().c_str(), 1);
    const std::string env = "CUPS_SERVER=" + ShellQuote(Socket()) + " ";
    bool running = false;
    for (int i = 0; i < 100 && !running; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      running = std::filesystem::exists(Socket()) && RunCommand(env + "lpstat -r > /dev/null 2>&1") == 0;
      int status = 0;
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        return "the private cupsd ended at start: " + Log();
      }
    }
    if (!running) return "the private cupsd did not answer: " + Log();
    if (RunCommand(env + "lpadmin -p " + Queue + " -E -v capture:" + ShellQuote(JobFolder()) + " -m raw > /dev/null 2>&1") !=
            0 ||
        RunCommand(env + "lpstat -p " + Queue + " > /dev/null 2>&1") != 0)
      return "the private cupsd refused the queue: " + Log();
    return "";
  }

  // The documents written so far, oldest job first.
  std::vector<std::string> Jobs() const {
    std::vector<std::pair<int, std::string>> found;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(JobFolder(), ec)) {
      const std::string name = e.path().filename().string();
      if (name.rfind("job-", 0) == 0 && e.path().extension() == ".pdf")
        found.emplace_back(std::atoi(name.c_str() + 4), e.path().string());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
  }

  // Waits up to `ms` for `count` documents.
  bool WaitForJobs(size_t count, int ms = 2 * kHangMs) const {
    for (int waited = 0; waited < ms; waited += 100) {
      if (Jobs().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return Jobs().size() >= count;
  }

  void Stop() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, &status, 0);
    FPid = -1;
  }

private:
  std::string Log() const {
    std::string text;
    for (const char* f : {"log/cupsd.out", "log/error_log"}) {
      std::ifstream in(FDir.File(f));
      std::string line;
      while (std::getline(in, line))
        if (!line.empty() && line[0] != 'W' && line[0] != 'D') text += line + " | ";
    }
    return text.substr(0, 600);
  }

  TTempDir FDir;
  pid_t FPid = -1;
};
