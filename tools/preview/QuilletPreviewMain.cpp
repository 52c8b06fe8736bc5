// QuilletPreview: the preview worker. It loads the Ghostscript library at
// the path it is given once, then draws one page per request, for as long
// as its caller keeps it. The caller starts it under bounds (memory, file
// size, processor time), watches each request and kills it when a page
// takes too long; the library's start-up is paid once, not per preview.
//
// Requests and replies travel over standard output, which the caller makes
// a socket; whatever else would be printed is dropped.
//   request: a count, then as many strings: the scratch folder, the output
//            file, the resolution for the PNG file's pHYs, "1" when the page
//            comes as raw pixels and is compressed here, the processor
//            seconds the page may take, then Ghostscript's arguments (an
//            argument "-sOutputFile=-" names the raw page's pipe).
//   reply:   result (1 drawn, 0 failed, -1 drawn larger than a preview may
//            be: the worker then ends), width, height, failure text.
// Integers are 32-bit in this machine's order; a string is its length, then
// its bytes.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "pdf/PdfGhostScript.h"
#include "pdf/PdfGsApi.h"
#include "pdf/PdfRawPage.h"

namespace {

int Sink(void*, const char*, int length) { return length; }

int Channel = -1;

bool WriteAll(const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t put = ::send(Channel, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

bool ReadInt(int32_t& v) { return GsReadFull(Channel, reinterpret_cast<uint8_t*>(&v), sizeof v); }

bool ReadString(std::string& s) {
  int32_t n = 0;
  if (!ReadInt(n) || n < 0 || n > (1 << 20)) return false;
  s.assign(static_cast<size_t>(n), '\0');
  return n == 0 || GsReadFull(Channel, reinterpret_cast<uint8_t*>(s.data()), static_cast<size_t>(n));
}

bool Reply(int32_t result, int32_t width, int32_t height, const std::string& failure) {
  const int32_t head[4] = {result, width, height, static_cast<int32_t>(failure.size())};
  return WriteAll(head, sizeof head) && WriteAll(failure.data(), failure.size());
}

// The processor time a page may take from now: the system ends the worker
// beyond it (the caller's watch normally ends it first).
void BoundProcessorTime(int seconds) {
  rusage use{};
  rlimit cpu{};
  if (::getrusage(RUSAGE_SELF, &use) != 0 || ::getrlimit(RLIMIT_CPU, &cpu) != 0) return;
  const rlim_t want = static_cast<rlim_t>(use.ru_utime.tv_sec + use.ru_stime.tv_sec + seconds + 2);
  cpu.rlim_cur = cpu.rlim_max == RLIM_INFINITY ? want : std::min(want, cpu.rlim_max);
  ::setrlimit(RLIMIT_CPU, &cpu);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // The channel leaves standard output, which goes to nothing.
  Channel = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (Channel < 0 || devNull < 0 || ::dup2(devNull, 1) < 0) return 2;
  // The worker ends with its caller's process, also in the middle of a
  // page: once the caller is gone, this process gets another parent.
  const pid_t caller = ::getppid();
  std::thread([caller] {
    while (::getppid() == caller) ::usleep(50000);
    ::_exit(0);
  }).detach();
  void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) return 3;
  const auto newInstance = reinterpret_cast<TGsNewInstance>(::dlsym(library, "gsapi_new_instance"));
  const auto initWithArgs = reinterpret_cast<TGsInitWithArgs>(::dlsym(library, "gsapi_init_with_args"));
  const auto deleteInstance = reinterpret_cast<TGsDeleteInstance>(::dlsym(library, "gsapi_delete_instance"));
  const auto exitInstance = reinterpret_cast<TGsExit>(::dlsym(library, "gsapi_exit"));
  const auto setStdio = reinterpret_cast<TGsSetStdio>(::dlsym(library, "gsapi_set_stdio"));
  const auto setArgEncoding = reinterpret_cast<TGsSetArgEncoding>(::dlsym(library, "gsapi_set_arg_encoding"));
  if (!newInstance || !initWithArgs || !deleteInstance || !exitInstance || !setStdio) return 3;

  for (;;) {
    int32_t count = 0;
    if (!ReadInt(count)) return 0;  // the caller is done with this worker
    if (count < 6 || count > 64) return 4;
    std::vector<std::string> fields(static_cast<size_t>(count));
    for (std::string& f : fields)
      if (!ReadString(f)) return 4;
    const std::string& scratch = fields[0];
    const std::string& output = fields[1];
    const int pngDpi = std::atoi(fields[2].c_str());
    const bool raw = fields[3] == "1";
    BoundProcessorTime(std::atoi(fields[4].c_str()));
    // Ghostscript's own scratch files go into the request's folder.
    ::setenv("TMPDIR", scratch.c_str(), 1);
    std::vector<std::string> args(fields.begin() + 5, fields.end());

    // A raw page comes through a pipe and is compressed on a thread while
    // Ghostscript draws on.
    int pipeFds[2] = {-1, -1};
    if (raw && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
      if (!Reply(0, 0, 0, "no pipe for the page")) return 5;
      continue;
    }
    if (raw) {
      ::fcntl(pipeFds[0], F_SETPIPE_SZ, 1 << 20);
      for (std::string& a : args)
        if (a == "-sOutputFile=-") a = "-sOutputFile=/proc/self/fd/" + std::to_string(pipeFds[1]);
    }
    bool pageOk = !raw;
    std::thread reader;
    if (raw) {
      reader = std::thread([&] {
        int width = 0, height = 0;
        // Whatever is not taken is read away, so that Ghostscript never
        // waits on a full pipe.
        auto drain = [&] {
          char skip[1 << 16];
          while (::read(pipeFds[0], skip, sizeof skip) > 0) {
          }
        };
        if (ReadRawPpmHead(pipeFds[0], width, height) <= 0) return drain();
        if (!PreviewSizeAllowed(width, height)) {
          // Drawn larger than a preview may be: the caller draws it again
          // smaller; this worker, busy with a page it should not finish,
          // ends.
          Reply(-1, width, height, std::string());
          ::_exit(0);
        }
        pageOk = RawRowsToPng(pipeFds[0], output, width, height, pngDpi);
        drain();
      });
    }
    std::vector<char*> argv2;
    for (std::string& a : args) argv2.push_back(a.data());
    argv2.push_back(nullptr);
    bool drawn = false;
    void* instance = nullptr;
    if (newInstance(&instance, nullptr) >= 0 && instance) {
      setStdio(instance, nullptr, &Sink, nullptr);
      if (!setArgEncoding || setArgEncoding(instance, kGsArgEncodingUtf8) == 0) {
        const int rc = initWithArgs(instance, static_cast<int>(args.size()), argv2.data());
        drawn = rc == 0 || rc == kGsErrorQuit;
      }
      exitInstance(instance);
      deleteInstance(instance);
    }
    // The page is complete once the instance has ended; the reader sees
    // the end of the pipe.
    if (raw) {
      ::close(pipeFds[1]);
      reader.join();
      ::close(pipeFds[0]);
    }
    struct stat st {};
    const bool ok = drawn && pageOk && ::stat(output.c_str(), &st) == 0 && st.st_size > 0;
    if (!ok) ::unlink(output.c_str());
    if (!Reply(ok ? 1 : 0, 0, 0, ok ? std::string() : "Ghostscript could not draw it")) return 5;
  }
}
