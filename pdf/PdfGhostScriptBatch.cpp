// Drawing many pages of one PDF side by side: Ghostscript program runs, one
// per range of consecutive pages, each with the arguments of a one-page
// preview. The library itself serves one render at a time in this process,
// so the parallel work is done by separate processes.
//
// A run hands its pages over a pipe as raw RGB (the ppmraw device draws the
// same pixels as png16m) and the run's thread writes each page's PNG file
// itself, quickly compressed: Ghostscript's own PNG compression of a text
// page at 216 dpi costs more than drawing it, and the files are only
// previews that are read back.
//
// Every run is bounded per page (kPreviewBounds): a watch kills a run whose
// current page takes too long, the system one that takes too much memory or
// writes too large a scratch file, and the run's scratch files go into its
// own folder, which is removed however the run ends.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <thread>

#include "pdf/PdfGhostScript.h"
#include "pdf/PdfFacade.h"
#include "pdf/PdfGhostScriptChild.h"
#include "platform/core/Files.h"

namespace {

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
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
                                             std::vector<std::string> outputs, int first, int dpi, int processes,
                                             bool damaged)
    : FLibrary(libraryPath), FPdf(pdfFile), FOutputs(std::move(outputs)), FFirst(first), FDpi(dpi), FDamaged(damaged) {
  const int n = Count();
  FStates.reset(new std::atomic<int>[std::max(1, n)]);
  for (int i = 0; i < n; ++i) FStates[i] = 0;
  if (n == 0) return;
  if (!FLibrary.empty()) FProgram = GhostScriptProgramFor(FLibrary);
  FWorker = FProgram.empty() && !FLibrary.empty() && !PreviewWorkerProgram().empty();
  const int runs = FProgram.empty() ? 1 : std::clamp(processes, 1, n);
  if (!FProgram.empty()) FProcessCount = runs;
  // The page sizes are read on the first thread, off the caller's.
  FThreads.emplace_back([this, n, runs] {
    const TPdfPreviewFacts facts = PdfPreviewFacts(FPdf, std::nullopt, FFirst, n);
    FSizes = facts.Sizes;
    if (FWorker) {
      for (int i = 0; i < n; ++i) DrawAlone(i);
      return;
    }
    if (FProgram.empty()) return DrawThroughLibrary(0, n);
    // Ranges of nearly equal length, in page order.
    std::vector<std::thread> others;
    for (int k = 1; k < runs; ++k) {
      const int from = static_cast<int>(static_cast<long long>(n) * k / runs);
      const int to = static_cast<int>(static_cast<long long>(n) * (k + 1) / runs);
      others.emplace_back([this, from, to] { RunRange(from, to); });
    }
    RunRange(0, static_cast<int>(static_cast<long long>(n) / runs));
    for (std::thread& t : others) t.join();
  });
}

TGhostScriptPageBatch::~TGhostScriptPageBatch() {
  // The watches kill the runs still going.
  FStop = true;
  for (std::thread& t : FThreads) t.join();
}

int TGhostScriptPageBatch::PageState(int i) const { return i >= 0 && i < Count() ? FStates[i].load() : -1; }

int TGhostScriptPageBatch::DrawDpi(int i) const {
  const auto [w, h] = i < static_cast<int>(FSizes.size()) ? FSizes[i] : std::pair<double, double>(0, 0);
  return PreviewResolution(w, h, FDpi);
}

void TGhostScriptPageBatch::DrawThroughLibrary(int from, int to) {
  for (int i = from; i < to; ++i) {
    // A damaged file is never drawn in this process.
    if (FStop || FDamaged || GhostScriptStopRequest()) {
      Fail(i);
      continue;
    }
    int ok = 0;
    try {
      const auto [w, h] = i < static_cast<int>(FSizes.size()) ? FSizes[i] : std::pair<double, double>(0, 0);
      ok = GhostScriptRenderPage(FLibrary, FPdf, FOutputs[i], gsdPng, FDpi, FFirst + i, std::nullopt, w, h);
    } catch (...) {
      ok = 0;
    }
    if (ok == 1) FStates[i] = 1;
    else Fail(i);
  }
}

void TGhostScriptPageBatch::Fail(int i) {
  // A page that cannot be drawn has no file.
  if (FileExists(FOutputs[i])) DeleteFile(FOutputs[i]);
  FStates[i] = -1;
}

void TGhostScriptPageBatch::DrawAlone(int i) {
  if (FProgram.empty() && !FWorker) return DrawThroughLibrary(i, i + 1);
  int ok = 0;
  try {
    const auto [w, h] = i < static_cast<int>(FSizes.size()) ? FSizes[i] : std::pair<double, double>(0, 0);
    ok = RenderPageBoundedStoppable(FLibrary, FPdf, FOutputs[i], gsdPng, FDpi, FFirst + i, std::nullopt, w, h, &FStop,
                                    nullptr);
  } catch (...) {
    ok = 0;
  }
  if (ok == 1) FStates[i] = 1;
  else Fail(i);
}

void TGhostScriptPageBatch::RunRange(int from, int to) {
  // Pages the budget makes smaller than the asked resolution are drawn
  // alone at their own; the others in runs of consecutive pages.
  const int normal = PreviewResolution(0, 0, FDpi);
  for (int i = from; i < to;) {
    if (DrawDpi(i) != normal) {
      DrawAlone(i++);
      continue;
    }
    int j = i + 1;
    while (j < to && DrawDpi(j) == normal) ++j;
    RunSegment(i, j);
    i = j;
  }
}

void TGhostScriptPageBatch::RunSegment(int from, int to) {
  // The run writes into a folder of its own next to the outputs, which also
  // takes its scratch files; each page is moved to its output name once the
  // run has ended well.
  const std::string folder = MakeWorkFolder(FOutputs[from]);
  if (folder.empty()) {
    for (int i = from; i < to; ++i) DrawAlone(i);
    return;
  }
  const std::string work = folder + "/";
  auto pageFile = [&](int i) { return work + "p" + std::to_string(i - from + 1) + ".png"; };

  std::vector<std::string> args =
      GhostScriptPreviewArguments(FPdf, FOutputs[from], gsdPng, FDpi, FFirst + from, std::nullopt);
  for (std::string& a : args) {
    if (StartsWith(a, "-sDEVICE=")) a = "-sDEVICE=ppmraw";
    else if (StartsWith(a, "-sOutputFile=")) a = "-sOutputFile=-";
    else if (StartsWith(a, "-dLastPage=")) a = "-dLastPage=" + std::to_string(FFirst + to - 1);
  }
  // Standard output carries the pages only: what the interpreter prints
  // goes to standard error, which is dropped.
  args.insert(args.begin() + 1, {"-q", "-sstdout=%stderr"});
  args[0] = FProgram;

  int pipeFds[2] = {-1, -1};
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    RemoveWorkFolder(folder);
    for (int i = from; i < to; ++i) DrawAlone(i);
    return;
  }
  // A page of a text document is 13 MB at 216 dpi: fewer, larger reads.
  ::fcntl(pipeFds[0], F_SETPIPE_SZ, 1 << 20);
  bool ranWell = false, larger = false;
  const pid_t pid = FStop || GhostScriptStopRequest()
                        ? -1
                        : StartBoundedProgram(FProgram, args, pipeFds[1], kPreviewBounds,
                                              kPreviewBounds.CpuSeconds * (to - from), folder);
  ::close(pipeFds[1]);
  if (pid > 0) {
    TChildWatch watch(pid, kPreviewBounds, &FStop, &GhostScriptStopRequest());
    int written = 0;
    bool streamOk = true;
    // Each page is read in large pieces before it is compressed, so that
    // the run draws on meanwhile.
    for (;;) {
      int width = 0, height = 0;
      const int head = ReadRawPpmHead(pipeFds[0], width, height);
      if (head == 0) break;
      // A page larger than its box said is drawn again alone.
      larger = head > 0 && !PreviewSizeAllowed(width, height);
      if (head < 0 || written >= to - from || larger) {
        streamOk = false;
        break;
      }
      if (!RawRowsToPng(pipeFds[0], pageFile(from + written), width, height, std::clamp(FDpi, 36, 2400))) {
        streamOk = false;
        break;
      }
      ++written;
      watch.PageDone();
    }
    if (!streamOk) ::kill(pid, SIGKILL);
    ::close(pipeFds[0]);
    const int status = WaitForWatchedRun(pid, watch);
    ranWell = streamOk && watch.Reason() == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  } else {
    ::close(pipeFds[0]);
  }
  // A run that wrote fewer pages than asked for met a page it could not
  // draw; it may have gone on with the next page under that page's number,
  // so none of its pages is taken and each is drawn again on its own.
  for (int i = from; ranWell && i < to; ++i)
    if (FileSize(pageFile(i)) <= 0) ranWell = false;
  std::vector<int> again;
  for (int i = from; i < to; ++i) {
    const std::string f = pageFile(i);
    if (ranWell && !FStop) {
      if (FileExists(FOutputs[i])) DeleteFile(FOutputs[i]);
      if (::rename(f.c_str(), FOutputs[i].c_str()) == 0) {
        FStates[i] = 1;
        continue;
      }
    }
    again.push_back(i);
  }
  // Whatever the run left (its scratch files, pages not taken) goes.
  RemoveWorkFolder(folder);
  // Not drawn by the run: one bounded run per page decides.
  for (int i : again) {
    if (!FStop && (to - from > 1 || larger)) DrawAlone(i);
    else Fail(i);
  }
}
