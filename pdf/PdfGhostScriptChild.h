// Previews drawn in a child process: the preview worker or the Ghostscript
// program, started under bounds, its time watched, and the folder that holds
// what it writes beside the pages. Internal to the binding
// (PdfGhostScript.cpp, PdfGhostScriptBatch.cpp, PdfGhostScriptChild.cpp,
// PdfGhostScriptWorker.cpp).
#pragma once

#include <sys/types.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pdf/PdfGhostScript.h"
#include "pdf/PdfRawPage.h"

// Starts the program with the arguments: standard input none, standard
// output outFd (-1: dropped), standard error dropped, and the environment's
// TMPDIR set to tempFolder, so that the program's own scratch files land
// where the caller removes them. The system ends the run when it takes more
// memory or file size than the bounds allow, more than cpuSeconds of
// processor time (and a little: TChildWatch ends it first), and when the
// calling thread ends (endsWithThread; a program that outlives the thread,
// as the preview worker does, must end by itself when this process ends).
// The pid, or -1.
pid_t StartBoundedProgram(const std::string& program, std::vector<std::string>& args, int outFd,
                          const TGhostScriptBounds& bounds, int cpuSeconds, const std::string& tempFolder,
                          bool endsWithThread = true);

// A folder of our own beside the file (made with mkdtemp, mode 0700); ""
// when none can be made.
std::string MakeWorkFolder(const std::string& besideFile);
// Removes the folder and everything in it (files and folders the program
// made); a missing folder is fine.
void RemoveWorkFolder(const std::string& folder);

// Watches one program run on a thread of its own and kills it (SIGKILL) when
// the current page takes longer than the bounds allow (wall-clock time, or
// processor time read from /proc), or when one of the stop flags is set.
// PageDone starts the count for the next page. The run must be reaped only
// after Finish (or the destructor), so that the pid is never reused under
// the watch.
class TChildWatch {
public:
  TChildWatch(pid_t pid, const TGhostScriptBounds& bounds, const std::atomic<bool>* stop1,
              const std::atomic<bool>* stop2 = nullptr);
  ~TChildWatch() { Finish(); }
  TChildWatch(const TChildWatch&) = delete;
  TChildWatch& operator=(const TChildWatch&) = delete;

  void PageDone();
  // Ends the watch; the run is no longer killed after it returns.
  void Finish();
  // Why the watch killed the run: 0 not, 1 wall-clock time, 2 processor
  // time, 3 stopped.
  int Reason() const { return FReason.load(); }

private:
  void Run();
  double CpuSeconds() const;  // of the run so far; -1 when unknown

  pid_t FPid;
  TGhostScriptBounds FBounds;
  const std::atomic<bool>* FStop1;
  const std::atomic<bool>* FStop2;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FDone = false;
  bool FPageDone = false;
  std::atomic<int> FReason{0};
  std::thread FThread;
};

// Waits for the run to end without reaping it, ends the watch, then reaps
// it; the wait status.
int WaitForWatchedRun(pid_t pid, TChildWatch& watch);

// Why a run ended badly, as a phrase for "... was not drawn: <phrase>", or
// "" when it ended well: the watch's reason, the system's bounds (processor
// time, file size), an exit with an error.
std::string RunFailure(int status, int watchReason, const TGhostScriptBounds& bounds);

// The preview worker (QuilletPreview): the file the environment's
// QUILLET_PREVIEW names, else the one beside this process's executable;
// "" when there is none.
std::string PreviewWorkerProgram();

// One page drawn by a preview worker at drawDpi, as RunOnePage draws it by
// the program: 1 drawn, 0 failed (failure says why), -1 drawn larger than
// the budget allows (width and height say how large), -2 no worker could be
// started or reached (nothing was tried).
int RunOnePageByWorker(const std::string& worker, const std::string& libraryPath, const std::string& pdfFile,
                       const std::string& outputFile, int device, int dpi, int drawDpi, int page,
                       const std::optional<std::string>& password, const std::atomic<bool>* stop,
                       std::string& failure, int& width, int& height);

// The start every bounded page run shares: refused when a stop was asked
// for (failure "stopped"), else the run's scratch folder beside the output
// file ("" with failure set when none can be made).
std::string BeginPageRun(const std::string& outputFile, const std::atomic<bool>* stop, std::string& failure);
// GhostScriptPreviewArguments drawn at drawDpi; with rawPage, the page is
// written as raw pixels to standard output (for TPngPageFile).
std::vector<std::string> PageRunArguments(const std::string& pdfFile, const std::string& outputFile, int device,
                                          int dpi, int drawDpi, int page, const std::optional<std::string>& password,
                                          bool rawPage);

// GhostScriptRenderPageBounded, also ended when the stop flag is set.
int RenderPageBoundedStoppable(const std::string& libraryPath, const std::string& pdfFile,
                               const std::string& outputFile, int device, int dpi, int page,
                               const std::optional<std::string>& password, double widthPt, double heightPt,
                               const std::atomic<bool>* stop, std::string* failure);
