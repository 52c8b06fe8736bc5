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
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <thread>

#include "pdf/PdfGhostScript.h"
#include "platform/core/Files.h"

extern char** environ;

namespace {

std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Reads exactly n bytes; false at the end of the stream or on an error.
bool ReadFull(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// Starts the program with the arguments: standard input none, standard
// output outFd (-1: dropped), standard error dropped. With bounds, the
// system ends the run when it takes more memory or processor time. The pid,
// or -1.
pid_t StartProgram(const std::string& program, std::vector<std::string>& args, int outFd,
                   const TGhostScriptBounds* bounds) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (!bounds) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }
  // The limits are set in the child before the program starts, so that
  // they hold from its first instruction; only system calls run there.
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return -1;
  const rlimit memory{bounds->MemoryBytes, bounds->MemoryBytes};
  const rlimit cpu{static_cast<rlim_t>(bounds->CpuSeconds), static_cast<rlim_t>(bounds->CpuSeconds)};
  const rlimit noCore{0, 0};
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(devNull, 0) < 0 || ::dup2(outFd >= 0 ? outFd : devNull, 1) < 0 || ::dup2(devNull, 2) < 0 ||
        ::setrlimit(RLIMIT_AS, &memory) != 0 || ::setrlimit(RLIMIT_CPU, &cpu) != 0 ||
        ::setrlimit(RLIMIT_CORE, &noCore) != 0)
      ::_exit(127);
    ::execve(program.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  ::close(devNull);
  return pid;
}

}  // namespace

int ReadRawPpmHead(int fd, int& width, int& height) {
  uint8_t c = 0;
  if (!ReadFull(fd, &c, 1)) return 0;
  uint8_t c2 = 0;
  if (c != 'P' || !ReadFull(fd, &c2, 1) || c2 != '6') return -1;
  long long values[3] = {0, 0, 0};
  for (long long& v : values) {
    // White space and comments before the number.
    for (;;) {
      if (!ReadFull(fd, &c, 1)) return -1;
      if (c == '#') {
        while (c != '\n')
          if (!ReadFull(fd, &c, 1)) return -1;
      } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
        break;
      }
    }
    if (c < '0' || c > '9') return -1;
    while (c >= '0' && c <= '9') {
      v = v * 10 + (c - '0');
      if (v > 1000000) return -1;
      if (!ReadFull(fd, &c, 1)) return -1;
    }
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return -1;
  }
  if (values[0] <= 0 || values[1] <= 0 || values[2] != 255) return -1;
  width = static_cast<int>(values[0]);
  height = static_cast<int>(values[1]);
  return 1;
}

namespace {

// A PNG file of 8-bit RGB rows, compressed for speed, with the resolution in
// its pHYs chunk as Ghostscript writes it.
class TPngPageFile {
public:
  TPngPageFile(const std::string& path, int width, int height, int dpi) : FWidth(width) {
    FFile = std::fopen(path.c_str(), "wb");
    if (!FFile) return;
    FOk = std::fwrite("\x89PNG\r\n\x1a\n", 1, 8, FFile) == 8;
    uint8_t ihdr[13] = {};
    Put32(ihdr, static_cast<uint32_t>(width));
    Put32(ihdr + 4, static_cast<uint32_t>(height));
    ihdr[8] = 8;  // bits per sample
    ihdr[9] = 2;  // RGB
    Chunk("IHDR", ihdr, sizeof ihdr);
    const uint32_t ppm = static_cast<uint32_t>(dpi / 0.0254 + 0.5);
    uint8_t phys[9] = {};
    Put32(phys, ppm);
    Put32(phys + 4, ppm);
    phys[8] = 1;  // per metre
    Chunk("pHYs", phys, sizeof phys);
    FOk = FOk && deflateInit2(&FZ, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    FZOpen = FOk;
    FOut.resize(1 << 18);
  }
  ~TPngPageFile() {
    if (FZOpen) deflateEnd(&FZ);
    if (FFile) std::fclose(FFile);
  }
  // The next rows, each with filter 0 (none).
  void Rows(const uint8_t* rgb, int count) {
    const uint8_t none = 0;
    for (int r = 0; r < count && FOk; ++r) {
      Deflate(&none, 1, Z_NO_FLUSH);
      Deflate(rgb + static_cast<size_t>(r) * FWidth * 3, static_cast<size_t>(FWidth) * 3, Z_NO_FLUSH);
    }
  }
  // Ends the file; true when all of it was written.
  bool Finish() {
    Deflate(nullptr, 0, Z_FINISH);
    Chunk("IEND", nullptr, 0);
    if (FFile && std::fclose(FFile) != 0) FOk = false;
    FFile = nullptr;
    return FOk;
  }

private:
  static void Put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
  }
  void Chunk(const char* type, const uint8_t* data, size_t n) {
    if (!FOk) return;
    uint8_t head[8];
    Put32(head, static_cast<uint32_t>(n));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, head + 4, 4);
    if (n > 0) crc = crc32(crc, data, static_cast<uInt>(n));
    uint8_t tail[4];
    Put32(tail, static_cast<uint32_t>(crc));
    FOk = std::fwrite(head, 1, 8, FFile) == 8 && (n == 0 || std::fwrite(data, 1, n, FFile) == n) &&
          std::fwrite(tail, 1, 4, FFile) == 4;
  }
  void Deflate(const uint8_t* p, size_t n, int flush) {
    if (!FOk) return;
    FZ.next_in = const_cast<Bytef*>(p);
    FZ.avail_in = static_cast<uInt>(n);
    for (;;) {
      FZ.next_out = FOut.data() + FUsed;
      FZ.avail_out = static_cast<uInt>(FOut.size() - FUsed);
      const int rc = deflate(&FZ, flush);
      if (rc == Z_STREAM_ERROR) {
        FOk = false;
        return;
      }
      FUsed = FOut.size() - FZ.avail_out;
      // A full buffer becomes one IDAT chunk.
      if (FUsed == FOut.size() || (flush == Z_FINISH && FUsed > 0)) {
        Chunk("IDAT", FOut.data(), FUsed);
        FUsed = 0;
      }
      if (flush == Z_FINISH ? rc == Z_STREAM_END : FZ.avail_in == 0 && FZ.avail_out > 0) return;
    }
  }

  std::FILE* FFile = nullptr;
  bool FOk = false, FZOpen = false;
  int FWidth;
  z_stream FZ{};
  std::vector<uint8_t> FOut;
  size_t FUsed = 0;
};

}  // namespace

bool RawPageToPng(const std::string& ppmFile, const std::string& pngFile, int dpi) {
  const int fd = ::open(ppmFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  int width = 0, height = 0;
  bool ok = ReadRawPpmHead(fd, width, height) > 0;
  if (ok) {
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    const int chunkRows = static_cast<int>(std::max<size_t>(1, std::min<size_t>(height, (size_t(8) << 20) / rowBytes)));
    std::vector<uint8_t> buffer(rowBytes * chunkRows);
    TPngPageFile png(pngFile, width, height, std::clamp(dpi, 36, 2400));
    for (int row = 0; ok && row < height; row += chunkRows) {
      const int n = std::min(chunkRows, height - row);
      ok = ReadFull(fd, buffer.data(), rowBytes * n);
      if (ok) png.Rows(buffer.data(), n);
    }
    ok = png.Finish() && ok;
  }
  ::close(fd);
  if (!ok) DeleteFile(pngFile);
  return ok;
}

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

int GhostScriptRenderPageBounded(const std::string& libraryPath, const std::string& pdfFile,
                                 const std::string& outputFile, int device, int dpi, int page,
                                 const std::optional<std::string>& password) {
  if (FileExists(outputFile)) DeleteFile(outputFile);
  const std::string program = libraryPath.empty() ? std::string() : GhostScriptProgramFor(libraryPath);
  if (program.empty()) return 0;
  std::vector<std::string> args = GhostScriptPreviewArguments(pdfFile, outputFile, device, dpi, page, password);
  args[0] = program;
  args.insert(args.begin() + 1, "-q");
  const pid_t pid = StartProgram(program, args, -1, &kDamagedPdfBounds);
  if (pid < 0) return 0;
  // The processor bound ends a busy run; a run that waits on nothing
  // beyond the wall-clock bound is ended too.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kDamagedPdfBounds.WallSeconds);
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && FileSize(outputFile) > 0;
  if (!ok && FileExists(outputFile)) DeleteFile(outputFile);
  return ok ? 1 : 0;
}

TGhostScriptPageBatch::TGhostScriptPageBatch(const std::string& libraryPath, const std::string& pdfFile,
                                             std::vector<std::string> outputs, int first, int dpi, int processes,
                                             bool bounded)
    : FLibrary(libraryPath), FPdf(pdfFile), FOutputs(std::move(outputs)), FFirst(first), FDpi(dpi), FBounded(bounded) {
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
    // A damaged file is never drawn in this process.
    if (FStop || FBounded) {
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
    ::rmdir(tmpl.c_str());
    return DrawThroughLibrary(from, to);
  }
  // A page of a text document is 13 MB at 216 dpi: fewer, larger reads.
  ::fcntl(pipeFds[0], F_SETPIPE_SZ, 1 << 20);
  bool ranWell = false;
  pid_t pid = -1;
  bool started = false;
  {
    std::lock_guard<std::mutex> lock(FPidLock);
    if (!FStop) pid = StartProgram(FProgram, args, pipeFds[1], FBounded ? &kDamagedPdfBounds : nullptr);
    if (pid > 0) {
      FPids.push_back(pid);
      started = true;
    }
  }
  ::close(pipeFds[1]);
  int written = 0;
  bool streamOk = true;
  if (started) {
    // Each page is read whole (up to a limit) before it is compressed, so
    // that the run draws the next page meanwhile.
    const size_t chunkLimit = size_t(32) << 20;
    std::vector<uint8_t> buffer;
    for (;;) {
      int width = 0, height = 0;
      const int head = ReadRawPpmHead(pipeFds[0], width, height);
      if (head == 0) break;
      if (head < 0 || written >= to - from) {
        streamOk = false;
        break;
      }
      const size_t rowBytes = static_cast<size_t>(width) * 3;
      const int chunkRows = static_cast<int>(std::max<size_t>(1, std::min<size_t>(height, chunkLimit / rowBytes)));
      buffer.resize(rowBytes * chunkRows);
      TPngPageFile png(pageFile(from + written), width, height, std::clamp(FDpi, 36, 2400));
      for (int row = 0; streamOk && row < height; row += chunkRows) {
        const int n = std::min(chunkRows, height - row);
        streamOk = ReadFull(pipeFds[0], buffer.data(), rowBytes * n);
        if (streamOk) png.Rows(buffer.data(), n);
      }
      if (!png.Finish()) streamOk = false;
      if (!streamOk) break;
      ++written;
    }
  }
  ::close(pipeFds[0]);
  if (started) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard<std::mutex> lock(FPidLock);
      FPids.erase(std::remove(FPids.begin(), FPids.end(), pid), FPids.end());
    }
    ranWell = streamOk && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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
    // Not drawn by the run: one page at a time through the library decides
    // (for a damaged file, one bounded run per page).
    if (FBounded && to - from > 1 && !FStop) RunRange(i, i + 1);
    else DrawThroughLibrary(i, i + 1);
  }
  ::rmdir(tmpl.c_str());
}
