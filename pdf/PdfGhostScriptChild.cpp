// The Ghostscript program as a child process: every preview is drawn this
// way when the program is installed beside the library, so that no PDF can
// hold this process's memory, time or disk. See PdfGhostScriptChild.h.
#include "pdf/PdfGhostScriptChild.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/core/Files.h"

extern char** environ;

pid_t StartBoundedProgram(const std::string& program, std::vector<std::string>& args, int outFd,
                          const TGhostScriptBounds& bounds, int cpuSeconds, const std::string& tempFolder,
                          bool endsWithThread) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The environment is made before the fork: only system calls run in the
  // child before the program starts.
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "TMPDIR=", 7) != 0) env.emplace_back(*e);
  if (!tempFolder.empty()) env.push_back("TMPDIR=" + tempFolder);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return -1;
  const rlimit memory{bounds.MemoryBytes, bounds.MemoryBytes};
  // The watch ends a page that takes too long; the system's limit, a little
  // above, is the backstop (SIGXCPU, then SIGKILL).
  const rlim_t cpuLimit = static_cast<rlim_t>(std::max(1, cpuSeconds)) + 2;
  const rlimit cpu{cpuLimit, cpuLimit + 3};
  const rlimit fileSize{bounds.FileBytes, bounds.FileBytes};
  const rlimit noCore{0, 0};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The limits hold from the program's first instruction; the run ends
    // with this process, so that no run outlives its caller.
    if (::dup2(devNull, 0) < 0 || ::dup2(outFd >= 0 ? outFd : devNull, 1) < 0 || ::dup2(devNull, 2) < 0 ||
        ::setrlimit(RLIMIT_AS, &memory) != 0 || ::setrlimit(RLIMIT_CPU, &cpu) != 0 ||
        ::setrlimit(RLIMIT_FSIZE, &fileSize) != 0 || ::setrlimit(RLIMIT_CORE, &noCore) != 0 ||
        (endsWithThread && ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) || ::getppid() != parent)
      ::_exit(127);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(devNull);
  return pid;
}

std::string MakeWorkFolder(const std::string& besideFile) {
  std::string dir = ExtractFilePath(besideFile);
  if (dir.empty() || dir[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return std::string();
    dir = IncludeTrailingPathDelimiter(cwd) + dir;
  }
  std::string tmpl = dir + "QuilletPages-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return std::string();
  return tmpl;
}

void RemoveWorkFolder(const std::string& folder) {
  if (folder.empty()) return;
  for (const TSearchRec& r : ListDirectory(folder)) {
    const std::string path = IncludeTrailingPathDelimiter(folder) + r.Name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) RemoveWorkFolder(path);
    else ::unlink(path.c_str());
  }
  ::rmdir(folder.c_str());
}

TChildWatch::TChildWatch(pid_t pid, const TGhostScriptBounds& bounds, const std::atomic<bool>* stop1,
                         const std::atomic<bool>* stop2)
    : FPid(pid), FBounds(bounds), FStop1(stop1), FStop2(stop2) {
  FThread = std::thread([this] { Run(); });
}

void TChildWatch::PageDone() {
  std::lock_guard<std::mutex> lock(FLock);
  FPageDone = true;
}

void TChildWatch::Finish() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FDone = true;
  }
  FWake.notify_all();
  if (FThread.joinable()) FThread.join();
}

double TChildWatch::CpuSeconds() const {
  const std::string path = "/proc/" + std::to_string(FPid) + "/stat";
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  char buf[1024];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  // The fields after the command name, which ends at the last ')'.
  const char* p = std::strrchr(buf, ')');
  if (!p) return -1;
  unsigned long long utime = 0, stime = 0;
  // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
  if (std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return -1;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  return ticks > 0 ? static_cast<double>(utime + stime) / ticks : -1;
}

void TChildWatch::Run() {
  using clock = std::chrono::steady_clock;
  auto pageStart = clock::now();
  // A worker kept between previews has used processor time before: the
  // count starts from what it has used so far.
  double pageCpu = std::max(0.0, CpuSeconds());
  std::unique_lock<std::mutex> lock(FLock);
  while (!FDone) {
    FWake.wait_for(lock, std::chrono::milliseconds(20));
    if (FDone) break;
    const bool pageDone = FPageDone;
    FPageDone = false;
    lock.unlock();
    const double cpu = CpuSeconds();
    if (pageDone) {
      pageStart = clock::now();
      if (cpu >= 0) pageCpu = cpu;
    }
    int reason = 0;
    if ((FStop1 && FStop1->load()) || (FStop2 && FStop2->load())) reason = 3;
    else if (cpu >= 0 && cpu - pageCpu > FBounds.CpuSeconds) reason = 2;
    else if (clock::now() - pageStart > std::chrono::seconds(FBounds.WallSeconds)) reason = 1;
    lock.lock();
    if (reason != 0 && !FDone) {
      FReason = reason;
      ::kill(FPid, SIGKILL);
      break;
    }
  }
}

int WaitForWatchedRun(pid_t pid, TChildWatch& watch) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  watch.Finish();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

namespace {

std::string Megabytes(uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

}  // namespace

std::string RunFailure(int status, int watchReason, const TGhostScriptBounds& bounds) {
  switch (watchReason) {
    case 1: return "Ghostscript took longer than " + std::to_string(bounds.WallSeconds) + " seconds";
    case 2: return "Ghostscript took more than " + std::to_string(bounds.CpuSeconds) + " seconds of processor time";
    case 3: return "stopped";
    default: break;
  }
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    if (sig == SIGXCPU)
      return "Ghostscript took more than " + std::to_string(bounds.CpuSeconds) + " seconds of processor time";
    if (sig == SIGXFSZ) return "Ghostscript's temporary files grew beyond " + Megabytes(bounds.FileBytes);
    return "Ghostscript ended with signal " + std::to_string(sig);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return "Ghostscript could not draw it (or needed more than " + Megabytes(bounds.MemoryBytes) + " of memory)";
  return std::string();
}

static bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::string BeginPageRun(const std::string& outputFile, const std::atomic<bool>* stop, std::string& failure) {
  if (GhostScriptStopRequest() || (stop && *stop)) {
    failure = "stopped";
    return {};
  }
  std::string work = MakeWorkFolder(outputFile);
  if (work.empty()) failure = "no folder for Ghostscript's scratch files can be made beside " + outputFile;
  return work;
}

std::vector<std::string> PageRunArguments(const std::string& pdfFile, const std::string& outputFile, int device,
                                          int dpi, int drawDpi, int page, const std::optional<std::string>& password,
                                          bool rawPage) {
  std::vector<std::string> args = GhostScriptPreviewArguments(pdfFile, outputFile, device, dpi, page, password);
  for (std::string& a : args) {
    if (StartsWith(a, "-r")) a = "-r" + std::to_string(drawDpi);
    else if (rawPage && a == "-sDEVICE=png16m") a = "-sDEVICE=ppmraw";
    else if (rawPage && StartsWith(a, "-sOutputFile=")) a = "-sOutputFile=-";
  }
  return args;
}

namespace {

// One bounded run drawing one page at drawDpi: 1 drawn, 0 failed (failure
// says why), -1 the page came out larger than the budget allows (width and
// height say how large; nothing is kept).
int RunOnePage(const std::string& program, const std::string& pdfFile, const std::string& outputFile, int device,
               int dpi, int drawDpi, int page, const std::optional<std::string>& password,
               const std::atomic<bool>* stop, std::string& failure, int& width, int& height) {
  const std::string work = BeginPageRun(outputFile, stop, failure);
  if (work.empty()) return 0;
  // A PNG page comes over a pipe; the other devices write into the run's
  // folder, and the file is moved to its name once the run ended well.
  const bool viaPipe = device == gsdPng;
  const std::string workOut = work + (device == gsdTiffLzw ? "/page.tif" : "/page.jpg");
  std::vector<std::string> args = PageRunArguments(pdfFile, workOut, device, dpi, drawDpi, page, password, viaPipe);
  args[0] = program;
  // Standard output carries the page only: what the interpreter prints goes
  // to standard error, which is dropped.
  if (viaPipe) args.insert(args.begin() + 1, {"-q", "-sstdout=%stderr"});
  else args.insert(args.begin() + 1, "-q");
  int fds[2] = {-1, -1};
  if (viaPipe && ::pipe2(fds, O_CLOEXEC) != 0) {
    RemoveWorkFolder(work);
    failure = "no pipe to Ghostscript";
    return 0;
  }
  if (viaPipe) ::fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
  const pid_t pid =
      StartBoundedProgram(program, args, viaPipe ? fds[1] : -1, kPreviewBounds, kPreviewBounds.CpuSeconds, work);
  if (fds[1] >= 0) ::close(fds[1]);
  if (pid < 0) {
    if (fds[0] >= 0) ::close(fds[0]);
    RemoveWorkFolder(work);
    failure = "the Ghostscript program could not be started";
    return 0;
  }
  bool tooLarge = false, streamOk = true;
  int status = 0, reason = 0;
  {
    TChildWatch watch(pid, kPreviewBounds, &GhostScriptStopRequest(), stop);
    if (viaPipe) {
      streamOk = ReadRawPpmHead(fds[0], width, height) > 0;
      if (streamOk && !PreviewSizeAllowed(width, height)) tooLarge = true;
      else if (streamOk) streamOk = RawRowsToPng(fds[0], outputFile, width, height, drawDpi);
      // A run that is not read to its end is not waited for.
      if (tooLarge || !streamOk) ::kill(pid, SIGKILL);
      ::close(fds[0]);
    }
    status = WaitForWatchedRun(pid, watch);
    reason = watch.Reason();
  }
  bool ok = !tooLarge && streamOk && reason == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (ok && !viaPipe) ok = FileSize(workOut) > 0 && ::rename(workOut.c_str(), outputFile.c_str()) == 0;
  if (ok && FileSize(outputFile) <= 0) ok = false;
  if (!ok) {
    if (FileExists(outputFile)) DeleteFile(outputFile);
    failure = tooLarge ? std::string() : RunFailure(status, reason, kPreviewBounds);
  }
  RemoveWorkFolder(work);
  return tooLarge ? -1 : ok ? 1 : 0;
}

}  // namespace

int RenderPageBoundedStoppable(const std::string& libraryPath, const std::string& pdfFile,
                               const std::string& outputFile, int device, int dpi, int page,
                               const std::optional<std::string>& password, double widthPt, double heightPt,
                               const std::atomic<bool>* stop, std::string* failure) {
  if (failure) failure->clear();
  if (FileExists(outputFile)) DeleteFile(outputFile);
  // The preview worker first; without it, or when it cannot be started, the
  // Ghostscript program, one run per page.
  std::string worker = libraryPath.empty() ? std::string() : PreviewWorkerProgram();
  const std::string program = libraryPath.empty() ? std::string() : GhostScriptProgramFor(libraryPath);
  if (worker.empty() && program.empty()) {
    if (failure) *failure = "no Ghostscript program is installed beside the library";
    return 0;
  }
  std::string why;
  int width = 0, height = 0;
  auto draw = [&](int drawDpi) {
    if (!worker.empty()) {
      const int r = RunOnePageByWorker(worker, libraryPath, pdfFile, outputFile, device, dpi, drawDpi, page, password,
                                       stop, why, width, height);
      if (r != -2) return r;
      worker.clear();
    }
    if (program.empty()) {
      why = "the preview worker could not be started";
      return 0;
    }
    return RunOnePage(program, pdfFile, outputFile, device, dpi, drawDpi, page, password, stop, why, width, height);
  };
  const int drawDpi = PreviewResolution(widthPt, heightPt, dpi);
  int result = draw(drawDpi);
  if (result < 0) {
    // The page is larger than its box said (or its size was unknown): once
    // more at the resolution its drawn size asks for.
    const double w = width, h = height;
    const double fit = std::min(std::sqrt(static_cast<double>(kPreviewPixelBudget) / (w * h)),
                                static_cast<double>(kPreviewMaxSide) / std::max(w, h));
    const int smaller = std::max(1, static_cast<int>(std::floor(drawDpi * fit)));
    result = smaller < drawDpi ? draw(smaller) : -1;
    if (result < 0) {
      why = "the page is too large to draw (" + std::to_string(width) + " x " + std::to_string(height) + " pixels)";
      result = 0;
    }
  }
  if (failure) *failure = result == 1 ? std::string() : why;
  return result;
}

int GhostScriptRenderPageBounded(const std::string& libraryPath, const std::string& pdfFile,
                                 const std::string& outputFile, int device, int dpi, int page,
                                 const std::optional<std::string>& password, double widthPt, double heightPt,
                                 std::string* failure) {
  return RenderPageBoundedStoppable(libraryPath, pdfFile, outputFile, device, dpi, page, password, widthPt, heightPt,
                                    nullptr, failure);
}
