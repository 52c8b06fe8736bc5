// Previews drawn by the preview worker (QuilletPreview): a process of ours
// that loads the Ghostscript library once and draws page after page, kept
// between previews so that a preview does not pay a program's start and the
// library's loading. The worker runs under the same bounds as a Ghostscript
// program run, and every request is watched as one page of a run: a page
// that takes too long ends the worker (the next request starts a new one).
// Each request has a scratch folder of its own, removed after the request
// however it ended. See PdfGhostScriptChild.h.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "pdf/PdfGhostScriptChild.h"
#include "platform/core/Files.h"

namespace {

// A worker serves at most this many pages, then a new one starts: whatever
// the library keeps between pages goes with it, and the system's limit of
// processor time (over the worker's life) stays this many pages' worth.
constexpr int kWorkerPages = 64;

struct TWorker {
  pid_t Pid = -1;
  int Channel = -1;
  std::string Library;
  int Pages = 0;
};

std::mutex& IdleLock() {
  static std::mutex m;
  return m;
}

std::vector<TWorker>& IdleWorkers() {
  static std::vector<TWorker> idle;
  return idle;
}

void EndWorker(TWorker& w, bool kill) {
  if (w.Pid > 0) {
    if (kill) ::kill(w.Pid, SIGKILL);
    if (w.Channel >= 0) ::close(w.Channel);
    w.Channel = -1;
    // Closing the channel ends a worker that waits for a request.
    int status = 0;
    while (::waitpid(w.Pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (w.Channel >= 0) ::close(w.Channel);
  w = TWorker();
}

bool StartWorker(const std::string& program, const std::string& library, TWorker& w) {
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  std::vector<std::string> args = {program, library};
  // The worker serves every thread of this process, so it does not end with
  // the thread that started it; it ends by itself when this process ends.
  const pid_t pid = StartBoundedProgram(program, args, fds[1], kPreviewBounds,
                                        kPreviewBounds.CpuSeconds * kWorkerPages, std::string(), false);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return false;
  }
  w.Pid = pid;
  w.Channel = fds[0];
  w.Library = library;
  w.Pages = 0;
  return true;
}

// A worker for the library: an idle one still running, else a new one.
bool TakeWorker(const std::string& program, const std::string& library, TWorker& w) {
  {
    std::lock_guard<std::mutex> lock(IdleLock());
    std::vector<TWorker>& idle = IdleWorkers();
    while (!idle.empty()) {
      TWorker candidate = idle.back();
      idle.pop_back();
      int status = 0;
      if (candidate.Library == library && ::waitpid(candidate.Pid, &status, WNOHANG) == 0) {
        w = candidate;
        return true;
      }
      // Ended meanwhile (reaped above) or for another library.
      if (::waitpid(candidate.Pid, &status, WNOHANG) == 0) EndWorker(candidate, false);
      else {
        ::close(candidate.Channel);
      }
    }
  }
  return StartWorker(program, library, w);
}

void GiveBack(TWorker& w) {
  if (++w.Pages >= kWorkerPages) return EndWorker(w, false);
  std::lock_guard<std::mutex> lock(IdleLock());
  IdleWorkers().push_back(w);
  w = TWorker();
}

bool Send(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

bool SendRequest(int fd, const std::vector<std::string>& fields) {
  const int32_t count = static_cast<int32_t>(fields.size());
  if (!Send(fd, &count, sizeof count)) return false;
  for (const std::string& f : fields) {
    const int32_t n = static_cast<int32_t>(f.size());
    if (!Send(fd, &n, sizeof n) || !Send(fd, f.data(), f.size())) return false;
  }
  return true;
}

bool ExecutableFile(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

}  // namespace

std::string PreviewWorkerProgram() {
  const char* set = std::getenv("QUILLET_PREVIEW");
  if (set && *set) return ExecutableFile(set) ? std::string(set) : std::string();
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string();
  self[n] = 0;
  const std::string beside = ExtractFilePath(self) + "QuilletPreview";
  return ExecutableFile(beside) ? beside : std::string();
}

bool GhostScriptPreviewsBounded(const std::string& libraryPath) {
  return !libraryPath.empty() && (!PreviewWorkerProgram().empty() || !GhostScriptProgramFor(libraryPath).empty());
}

int RunOnePageByWorker(const std::string& worker, const std::string& libraryPath, const std::string& pdfFile,
                       const std::string& outputFile, int device, int dpi, int drawDpi, int page,
                       const std::optional<std::string>& password, const std::atomic<bool>* stop,
                       std::string& failure, int& width, int& height) {
  const std::string work = BeginPageRun(outputFile, stop, failure);
  if (work.empty()) return 0;
  // A PNG page comes as raw pixels through a pipe in the worker and is
  // compressed there; the other devices write into the request's folder,
  // and the file is moved to its name once the request ended well.
  const bool raw = device == gsdPng;
  const std::string workOut = work + (raw ? "/page.png" : device == gsdTiffLzw ? "/page.tif" : "/page.jpg");
  std::vector<std::string> args = PageRunArguments(pdfFile, workOut, device, dpi, drawDpi, page, password, raw);
  std::vector<std::string> fields = {work, workOut, std::to_string(drawDpi), raw ? "1" : "0",
                                     std::to_string(kPreviewBounds.CpuSeconds)};
  fields.insert(fields.end(), args.begin(), args.end());

  const std::string library = libraryPath.empty() ? DefaultGhostScriptLibrary() : libraryPath;
  TWorker w;
  // A worker that ended while idle (its starting thread ended, say) is
  // found out when the request cannot be sent: once more with a new one.
  bool sent = false;
  for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
    if (!TakeWorker(worker, library, w)) break;
    sent = SendRequest(w.Channel, fields);
    if (!sent) EndWorker(w, true);
  }
  if (!sent) {
    RemoveWorkFolder(work);
    return -2;
  }
  int32_t reply[4] = {0, 0, 0, 0};
  bool answered = false, killed = false;
  int status = 0, reason = 0;
  std::string text;
  {
    TChildWatch watch(w.Pid, kPreviewBounds, &GhostScriptStopRequest(), stop);
    answered = GsReadFull(w.Channel, reinterpret_cast<uint8_t*>(reply), sizeof reply) && reply[3] >= 0 &&
               reply[3] <= 4096;
    if (answered && reply[3] > 0) {
      text.resize(static_cast<size_t>(reply[3]));
      answered = GsReadFull(w.Channel, reinterpret_cast<uint8_t*>(text.data()), text.size());
    }
    if (answered && reply[0] >= 0) {
      watch.Finish();
      reason = watch.Reason();
      killed = reason != 0;
    } else {
      // No answer: the worker ended (a bound, a stop); or it drew the page
      // too large and ends by itself.
      if (!answered) ::kill(w.Pid, SIGKILL);
      ::close(w.Channel);
      w.Channel = -1;
      status = WaitForWatchedRun(w.Pid, watch);
      reason = watch.Reason();
      w.Pid = -1;
    }
  }
  int result = 0;
  if (answered && reply[0] < 0) {
    width = reply[1];
    height = reply[2];
    result = -1;
  } else if (answered && !killed) {
    result = reply[0] == 1 && FileSize(workOut) > 0 && ::rename(workOut.c_str(), outputFile.c_str()) == 0 ? 1 : 0;
    if (!result) failure = text.empty() ? "Ghostscript could not draw it" : text;
  } else {
    failure = RunFailure(status, reason, kPreviewBounds);
    if (failure.empty()) failure = "the preview worker ended";
  }
  if (w.Pid > 0) {
    if (killed) EndWorker(w, true);
    else GiveBack(w);
  }
  if (result != 1 && FileExists(outputFile)) DeleteFile(outputFile);
  // Whatever the request left (Ghostscript's scratch files, a page not
  // taken) goes, also when the worker was killed.
  RemoveWorkFolder(work);
  return result;
}
