// A private CUPS server for the printing tests: cupsd started by the test as
// the test's own user, with its configuration, spool, logs and socket in a
// scratch folder, and one raw queue whose backend writes every job's
// document, unchanged, into a folder as "job-<id>.pdf". CUPS_SERVER points
// at its socket for the rest of the process, so Qt's printer support and the
// CUPS command-line tools see only this server.
//
// AddQueue adds more queues: colour or black-and-white printers described by
// a small printer description of our own (the document still reaches the
// folder unchanged), and a printer whose backend fails every job after a
// delay (the job is aborted). SetDefault makes one the server's default.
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
    {
      std::ofstream backend(bin + "/backend/broken");
      backend << "#!/bin/sh\n"
                 "# Takes the job, waits (up to two minutes) for the file named by the\n"
                 "# device URI, then fails.\n"
                 "if [ $# -eq 0 ]; then echo 'direct broken \"Unknown\" \"Broken printer\"'; exit 0; fi\n"
                 "if [ -n \"$6\" ]; then cat \"$6\" > /dev/null; else cat > /dev/null; fi\n"
                 "n=0\n"
                 "while [ ! -e \"${DEVICE_URI#broken:}\" ] && [ $n -lt 1200 ]; do sleep 0.1; n=$((n+1)); done\n"
                 "echo 'ERROR: The paper is jammed' >&2\n"
                 "exit 1\n";
    }
    // Mode 0700: run as the server's own user, never as another account.
    ::chmod((bin + "/backend/capture").c_str(), 0700);
    ::chmod((bin + "/backend/broken").c_str(), 0700);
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
    const std::string env = Env();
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

  enum TQueueKind { qkColour, qkBlackAndWhite, qkBroken };
  // Adds a queue: a colour or a black-and-white printer whose documents land
  // in JobFolder() unchanged, with `paper` ("A4", "Letter" or "A5") as its
  // default paper; or a broken printer, which takes each job, waits until
  // Release(name) (two minutes at most) and fails it (the job is aborted).
  // False when the server refuses it.
  bool AddQueue(const std::string& name, TQueueKind kind, const std::string& paper = "A4") {
    std::string device = "capture:" + ShellQuote(JobFolder()), model;
    if (kind == qkBroken) {
      device = "broken:" + ShellQuote(ReleaseFile(name)) + " -m raw -o printer-error-policy=abort-job";
    } else {
      const std::string ppd = FDir.File(name + ".ppd");
      std::ofstream(ppd) << Description(name, kind == qkColour, paper);
      model = " -P " + ShellQuote(ppd);
    }
    return RunCommand(Env() + "lpadmin -p " + name + " -E -v " + device + model + " > /dev/null 2>&1") == 0 &&
           RunCommand(Env() + "lpstat -p " + name + " > /dev/null 2>&1") == 0;
  }
  // Adds a queue on the cups-pdf printer description (a colour PostScript
  // printer) whose default colour mode is black and white
  // (print-color-mode-default=monochrome), as a user may set a colour
  // printer up to save toner. Unlike the other queues its jobs go through
  // CUPS's own filters, which make PostScript of them, gray where the job
  // does not ask for colour; the backend turns that into a PDF with
  // Ghostscript, as cups-pdf does, in JobFolder(). "" when added, else why
  // not (the caller skips).
  std::string AddCupsPdfQueueBlackAndWhiteByDefault(const std::string& name) {
    const std::string ppd = "/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd";
    if (!std::filesystem::exists(ppd)) return "no " + ppd + " (package printer-driver-cups-pdf)";
    if (!std::filesystem::exists("/usr/lib/cups/filter/pdftops")) return "no CUPS filters (package cups-filters)";
    // A server started by root runs the filters as the user lp, which must
    // reach them through the server's folders (the scratch folder is
    // private to the test's user otherwise).
    if (::getuid() == 0) {
      ::chmod(FDir.Path().c_str(), 0711);
      ::chmod(FDir.File("bin").c_str(), 0711);
    }
    std::string gs;
    if (RunCommand("command -v gs", &gs) != 0 || gs.empty()) return "no gs (package ghostscript)";
    gs.erase(gs.find_last_not_of(" \n") + 1);
    const std::string backend = FDir.File("bin/backend/topdf");
    {
      std::ofstream b(backend);
      b << "#!/bin/sh\n"
           "# Makes a PDF of the job's PostScript in the folder of the device URI.\n"
           "if [ $# -eq 0 ]; then echo 'direct topdf \"Unknown\" \"PostScript to PDF\"'; exit 0; fi\n"
           "out=\"${DEVICE_URI#topdf:}/job-$1.pdf\"\n"
           "in=\"${6:--}\"\n"
        << ShellQuote(gs)
        << " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sOutputFile=\"$out.part\" \"$in\" >&2 || exit 1\n"
           "mv \"$out.part\" \"$out\"\n";
    }
    ::chmod(backend.c_str(), 0700);
    if (RunCommand(Env() + "lpadmin -p " + name + " -E -v topdf:" + ShellQuote(JobFolder()) + " -P " + ShellQuote(ppd) +
                   " -o print-color-mode-default=monochrome > /dev/null 2>&1") != 0 ||
        RunCommand(Env() + "lpstat -p " + name + " > /dev/null 2>&1") != 0)
      return "the private cupsd refused the queue: " + Log();
    return "";
  }
  // Lets the broken printer `name` fail its jobs from now on.
  void Release(const std::string& name) const { std::ofstream(ReleaseFile(name)) << "go\n"; }
  // A colour queue "Colour" (`paper` its default) beside a black-and-white
  // queue "Mono" (A4) that is the server's default.
  bool AddColourBesideMonoDefault(const std::string& paper) {
    return AddQueue("Colour", qkColour, paper) && AddQueue("Mono", qkBlackAndWhite, "A4") && SetDefault("Mono");
  }
  bool SetDefault(const std::string& name) const {
    return RunCommand(Env() + "lpadmin -d " + name + " > /dev/null 2>&1") == 0;
  }
  // Runs an administration tool of the server (cupsdisable, cupsenable,
  // cupsreject, cupsaccept) on a queue; true when it succeeded.
  bool Admin(const std::string& tool, const std::string& queue) const {
    return RunCommand(Env() + (HaveTool(tool) ? tool : "/usr/sbin/" + tool) + " " + queue + " > /dev/null 2>&1") == 0;
  }
  // "CUPS_SERVER=<socket> " for the command-line tools.
  std::string Env() const { return "CUPS_SERVER=" + ShellQuote(Socket()) + " "; }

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
  std::string ReleaseFile(const std::string& name) const { return FDir.File(name + ".release"); }
  // A printer description: colour or black and white, three papers with
  // `paper` the default, documents passed to the backend as they come.
  static std::string Description(const std::string& name, bool colour, const std::string& paper) {
    std::string d = "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
                    "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"QTEST.PPD\"\n"
                    "*Manufacturer: \"Quillet\"\n*Product: \"(Test)\"\n*PSVersion: \"(3010.000) 0\"\n";
    d += "*ModelName: \"" + name + "\"\n*ShortNickName: \"" + name + "\"\n*NickName: \"" + name + "\"\n";
    d += std::string("*ColorDevice: ") + (colour ? "True" : "False") + "\n*DefaultColorSpace: " +
         (colour ? "RGB" : "Gray") + "\n*LanguageLevel: \"3\"\n*FileSystem: False\n*Throughput: \"1\"\n"
         "*cupsFilter: \"application/pdf 0 -\"\n";
    const struct {
      const char* name;
      int w, h;
    } papers[] = {{"A4", 595, 842}, {"Letter", 612, 792}, {"A5", 420, 595}};
    const char* groups[][2] = {{"PageSize", "*OpenUI *PageSize/Page Size: PickOne"},
                               {"PageRegion", "*OpenUI *PageRegion: PickOne"}};
    for (const auto& g : groups) {
      d += std::string(g[1]) + "\n*Default" + g[0] + ": " + paper + "\n";
      for (const auto& p : papers)
        d += std::string("*") + g[0] + " " + p.name + "/" + p.name + ": \"<</PageSize[" + std::to_string(p.w) + " " +
             std::to_string(p.h) + "]>>setpagedevice\"\n";
      d += std::string("*CloseUI: *") + g[0] + "\n";
    }
    d += "*DefaultImageableArea: " + paper + "\n*DefaultPaperDimension: " + paper + "\n";
    for (const auto& p : papers) {
      const std::string w = std::to_string(p.w), h = std::to_string(p.h);
      d += std::string("*ImageableArea ") + p.name + "/" + p.name + ": \"0 0 " + w + " " + h + "\"\n";
      d += std::string("*PaperDimension ") + p.name + "/" + p.name + ": \"" + w + " " + h + "\"\n";
    }
    if (colour)
      d += "*OpenUI *ColorModel/Color Mode: PickOne\n*DefaultColorModel: RGB\n*ColorModel RGB/Color: \"\"\n"
           "*ColorModel Gray/Grayscale: \"\"\n*CloseUI: *ColorModel\n";
    return d;
  }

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
