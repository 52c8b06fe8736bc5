// Drawing many pages of one PDF side by side: Ghostscript program runs, one
// per range of consecutive pages, each with the arguments of a one-page
// preview. The library itself serves one render at a time in this process,
// so the parallel work is done by separate processes.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>

#include "pdf/PdfGhostScript.h"
#include "platform/core/Files.h"

extern char** environ;

namespace {

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

std::string DoublePercent(const std::string& s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

std::string GhostScriptProgramFor(const std::string& libraryPath) {
  const std::string lib = RealPath(libraryPath.empty() ? DefaultGhostScriptLibrary() : libraryPath);
  if (lib.empty() || lib != RealPath(DefaultGhostScriptLibrary())) return std::string();
  const char* program = StartsWith(lib, "/usr/local/") ? "/usr/local/bin/gs" : StartsWith(lib, "/usr/") ? "/usr/bin/gs" : nullptr;
  if (!program || ::access(program, X_OK) != 0) return std::string();
  return program;
}

int UsableProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

TGhostScriptPageBatch::TGhostScriptPageBatch(const std::string& libraryPath, const std::string& pdfFile,
                                             std::vector<std::string> outputs, int first, int dpi, int processes)
    : FLibrary(libraryPath), FPdf(pdfFile), FOutputs(std::move(outputs)), FFirst(first), FDpi(dpi) {
  const int n = Count();
  FStates.reset(new std::atomic<int>[std::max(1, n)]);
  for (int i = 0; i < n; ++i) FStates[i] = 0;
  if (n == 0) return;
  if (!FLibrary.empty()) FProgram = GhostScriptProgramFor(FLibrary);
  if (FProgram.empty()) {
    FThreads.emplace_back([this, n] { DrawThroughLibrary(0, n); });
    return;
  }
  const int runs = std::clamp(processes, 1, n);
  FProcessCount = runs;
  // Ranges of nearly equal length, in page order.
  for (int k = 0; k < runs; ++k) {
    const int from = static_cast<int>(static_cast<long long>(n) * k / runs);
    const int to = static_cast<int>(static_cast<long long>(n) * (k + 1) / runs);
    FThreads.emplace_back([this, from, to] { RunRange(from, to); });
  }
}

TGhostScriptPageBatch::~TGhostScriptPageBatch() {
  FStop = true;
  {
    std::lock_guard<std::mutex> lock(FPidLock);
    for (int pid : FPids) ::kill(pid, SIGTERM);
  }
  for (std::thread& t : FThreads) t.join();
}

int TGhostScriptPageBatch::PageState(int i) const { return i >= 0 && i < Count() ? FStates[i].load() : -1; }

void TGhostScriptPageBatch::DrawThroughLibrary(int from, int to) {
  for (int i = from; i < to; ++i) {
    if (FStop) {
      FStates[i] = -1;
      continue;
    }
    int ok = 0;
    try {
      ok = GhostScriptRenderPage(FLibrary, FPdf, FOutputs[i], gsdPng, FDpi, FFirst + i, std::nullopt);
    } catch (...) {
      ok = 0;
    }
    FStates[i] = ok == 1 ? 1 : -1;
  }
}

void TGhostScriptPageBatch::RunRange(int from, int to) {
  // The run writes into a folder of its own next to the outputs; each page
  // is moved to its output name once the run has ended well.
  std::string dir = ExtractFilePath(FOutputs[from]);
  if (dir.empty() || dir[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return DrawThroughLibrary(from, to);
    dir = IncludeTrailingPathDelimiter(cwd) + dir;
  }
  std::string tmpl = dir + "QuilletPages-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return DrawThroughLibrary(from, to);
  const std::string work = tmpl + "/";
  auto pageFile = [&](int i) { return work + "p" + std::to_string(i - from + 1) + ".png"; };

  std::vector<std::string> args =
      GhostScriptPreviewArguments(FPdf, FOutputs[from], gsdPng, FDpi, FFirst + from, std::nullopt);
  for (std::string& a : args) {
    if (StartsWith(a, "-sOutputFile=")) a = "-sOutputFile=" + DoublePercent(work) + "p%d.png";
    else if (StartsWith(a, "-dLastPage=")) a = "-dLastPage=" + std::to_string(FFirst + to - 1);
  }
  args[0] = FProgram;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  bool ranWell = false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output is dropped, as the library's is; standard input is none.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  bool started = false;
  {
    std::lock_guard<std::mutex> lock(FPidLock);
    if (!FStop && ::posix_spawn(&pid, FProgram.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
      FPids.push_back(pid);
      started = true;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  if (started) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard<std::mutex> lock(FPidLock);
      FPids.erase(std::remove(FPids.begin(), FPids.end(), pid), FPids.end());
    }
    ranWell = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // A run that wrote fewer pages than asked for met a page it could not
  // draw; it may have gone on with the next page under that page's number,
  // so none of its pages is taken and each is drawn again on its own.
  for (int i = from; ranWell && i < to; ++i)
    if (FileSize(pageFile(i)) <= 0) ranWell = false;
  for (int i = from; i < to; ++i) {
    const std::string f = pageFile(i);
    if (ranWell && !FStop) {
      if (FileExists(FOutputs[i])) DeleteFile(FOutputs[i]);
      if (::rename(f.c_str(), FOutputs[i].c_str()) == 0) {
        FStates[i] = 1;
        continue;
      }
    }
    DeleteFile(f);
    // Not drawn by the run: one page at a time through the library decides.
    DrawThroughLibrary(i, i + 1);
  }
  ::rmdir(tmpl.c_str());
}
