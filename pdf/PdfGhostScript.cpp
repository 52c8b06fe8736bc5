/*
 * Loads the Ghostscript library at run time, has it draw one PDF page into an image file and frees
 * it again. LoadGhostScript fills a single process-wide binding, GhostScriptRenderPage calls
 * through it, and UnloadGhostScript resets it; all three nest under the same re-entrant lock. A
 * render settles the resolution, builds the argument list, adapts it and runs one instance. JPEG
 * and TIFF are written by Ghostscript itself, while a PNG is compressed from a raw page after the
 * instance has ended.
 */
#include "pdf/PdfGhostScript.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>

#include "pdf/PdfGhostScriptChild.h"
#include "pdf/PdfGsApi.h"
#include "platform/core/DynLib.h"
#include "platform/core/Files.h"

namespace {

// The entry points are valid only while Library is loaded, so all fields are set and reset
// together.
struct TBinding {
  HMODULE Library = nullptr;
  int Status = gssNotLoaded;
  TGsRevision Revision = nullptr;
  TGsNewInstance NewInstance = nullptr;
  TGsInitWithArgs InitWithArgs = nullptr;
  TGsDeleteInstance DeleteInstance = nullptr;
  TGsExit Exit = nullptr;
  TGsSetStdio SetStdio = nullptr;
  TGsSetArgEncoding SetArgEncoding = nullptr;  // optional
};

// The reference stays good across an unload, which assigns over the object. Callers hold
// PdfServiceLock while they use it.
TBinding& Binding() {
  static TBinding b;
  return b;
}

// Gives an empty string when the working folder cannot be read, which GhostScriptRenderPage tests
// for. With the working folder /tmp, "a.pdf" becomes "/tmp/a.pdf".
std::string AbsolutePath(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return std::string();
  return IncludeTrailingPathDelimiter(buf) + name;
}

// "a%d.png" becomes "a%%d.png", which Ghostscript reads as a literal percent sign.
std::string DoublePercent(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 4);
  for (char c : s) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace

// Re-entrant because a render holds it while calling LoadGhostScript, which takes it again and
// calls UnloadGhostScript, which takes it a third time.
std::recursive_mutex& PdfServiceLock() {
  static std::recursive_mutex m;
  return m;
}

void UnloadGhostScript() {
  std::lock_guard<std::recursive_mutex> lock(PdfServiceLock());
  TBinding& b = Binding();
  if (b.Library) FreeLibrary(b.Library);
  // Drops the pointers into the freed library and sets the status back to gssNotLoaded.
  b = TBinding();
}

int LoadGhostScript(const std::string& libraryPath) {
  std::lock_guard<std::recursive_mutex> lock(PdfServiceLock());
  // Without this an earlier library's handle would be overwritten and never freed.
  UnloadGhostScript();
  TBinding& b = Binding();
  b.Library = LoadLibrary(libraryPath.empty() ? DefaultGhostScriptLibrary() : libraryPath);
  if (!b.Library) {
    b.Status = gssLoadFailed;
    return b.Status;
  }
  // Starts as loaded, and any failed lookup lowers it. The library then stays loaded with
  // gssEntryMissing, so callers unload whatever the status.
  b.Status = gssLoaded;
  auto resolve = [&](const char* name) {
    void* p = GetProcAddress(b.Library, name);
    if (!p) b.Status = gssEntryMissing;
    return p;
  };
  b.Revision = reinterpret_cast<TGsRevision>(resolve("gsapi_revision"));
  b.NewInstance = reinterpret_cast<TGsNewInstance>(resolve("gsapi_new_instance"));
  b.InitWithArgs = reinterpret_cast<TGsInitWithArgs>(resolve("gsapi_init_with_args"));
  b.DeleteInstance = reinterpret_cast<TGsDeleteInstance>(resolve("gsapi_delete_instance"));
  b.Exit = reinterpret_cast<TGsExit>(resolve("gsapi_exit"));
  b.SetStdio = reinterpret_cast<TGsSetStdio>(resolve("gsapi_set_stdio"));
  // Looked up without resolve, so its absence does not change the status.
  b.SetArgEncoding = reinterpret_cast<TGsSetArgEncoding>(GetProcAddress(b.Library, "gsapi_set_arg_encoding"));
  return b.Status;
}

int GhostScriptStatus() {
  std::lock_guard<std::recursive_mutex> lock(PdfServiceLock());
  return Binding().Status;
}

std::string DefaultGhostScriptLibrary() {
  static const char* const kPlaces[] = {
      "/usr/lib/x86_64-linux-gnu/libgs.so.10", "/usr/lib/aarch64-linux-gnu/libgs.so.10",
      "/usr/lib/i386-linux-gnu/libgs.so.10",   "/usr/lib64/libgs.so.10",
      "/usr/lib/libgs.so.10",                  "/usr/local/lib/libgs.so.10",
  };
  for (const char* p : kPlaces)
    if (FileExists(p)) return p;
  return "libgs.so.10";
}

int GhostScriptStdoutSink(void* /*caller*/, const char* /*text*/, int length) { return length; }

std::vector<std::string> GhostScriptPreviewArguments(const std::string& pdfFile, const std::string& outputFile,
                                                     int device, int dpi, int page,
                                                     const std::optional<std::string>& password) {
  dpi = std::clamp(dpi, 36, 2400);
  // The first element stands where a program name would; RunSegment replaces it with the program's
  // path.
  std::vector<std::string> args = {"rEVEDododOVE",          "-dNOPAUSE",
                                   "-dBATCH",               "-dSAFER",
                                   "-dTextAlphaBits=4",     "-dGraphicsAlphaBits=4"};
  switch (device) {
    case gsdPng: args.push_back("-sDEVICE=png16m"); break;
    case gsdTiffLzw: args.push_back("-sDEVICE=tifflzw"); break;
    default: args.push_back("-sDEVICE=jpeg"); break;
  }
  // GhostScriptRenderPage and RunSegment find arguments by their prefixes and rewrite them, so a
  // changed spelling here must be changed there too.
  args.push_back("-r" + std::to_string(dpi));
  args.push_back("-sOutputFile=" + DoublePercent(AbsolutePath(outputFile)));
  args.push_back("-dFirstPage=" + std::to_string(page));
  args.push_back("-dLastPage=" + std::to_string(page));
  if (password) args.push_back("-sPDFPassword=" + *password);
  args.push_back("-f");
  args.push_back(AbsolutePath(pdfFile));
  return args;
}

int PreviewResolution(double widthPt, double heightPt, int dpi) {
  dpi = std::clamp(dpi, 36, 2400);
  // The negated comparisons also catch NaN, which would pass a plain "<= 0" test.
  if (!(widthPt > 0) || !(heightPt > 0) || !std::isfinite(widthPt) || !std::isfinite(heightPt)) return dpi;
  const double w = widthPt / 72.0, h = heightPt / 72.0;  // inches
  // For a page 200 inches square this is sqrt(24000000 / 40000), about 24.5, and the side limit
  // gives 81.9, so the result is 24.
  const double byArea = std::sqrt(static_cast<double>(kPreviewPixelBudget) / (w * h));
  // This limit decides for long, narrow pages: 1 by 400 inches gives 244.9 by area but 40.96 by
  // side, so 40.
  const double bySide = kPreviewMaxSide / std::max(w, h);
  const double fit = std::min(byArea, bySide);
  if (fit >= dpi) return dpi;
  // Rounded down because rounding up could exceed the limits.
  return std::max(1, static_cast<int>(std::floor(fit)));
}

std::atomic<bool>& GhostScriptStopRequest() {
  static std::atomic<bool> stop{false};
  return stop;
}

int GhostScriptRenderPage(const std::string& libraryPath, const std::string& pdfFile, const std::string& outputFile,
                          int device, int dpi, int page, const std::optional<std::string>& password, double widthPt,
                          double heightPt) {
  std::lock_guard<std::recursive_mutex> lock(PdfServiceLock());
  if (FileExists(outputFile)) DeleteFile(outputFile);
  if (libraryPath.empty()) return 0;
  // A name that cannot be made absolute (no working folder) is not handed on.
  if (AbsolutePath(pdfFile).empty() || AbsolutePath(outputFile).empty()) return 0;
  const int drawDpi = PreviewResolution(widthPt, heightPt, dpi);
  int result = 0;
  if (LoadGhostScript(libraryPath) == gssLoaded) {
    TBinding& b = Binding();
    void* instance = nullptr;
    // A PNG is drawn as raw pixels and compressed here, for speed: zlib's
    // fastest level in place of Ghostscript's own, the same pixels. The raw
    // page goes into a file without a name in the output's folder, which
    // the system removes with its last descriptor, however this process
    // ends; Ghostscript writes it through its /proc name.
    int rawFd = -1;
    if (device == gsdPng) {
      std::string folder = ExtractFilePath(AbsolutePath(outputFile));
      // Not every file system supports O_TMPFILE. The fallback creates a named file and unlinks it
      // at once, which also leaves only the descriptor.
      rawFd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      if (rawFd < 0) {
        std::string name = folder + "QuilletRaw-XXXXXX";
        rawFd = ::mkostemp(name.data(), O_CLOEXEC);
        if (rawFd >= 0) ::unlink(name.c_str());
      }
    }
    // A PNG without a raw file to draw into is not attempted and counts as failed.
    if ((device != gsdPng || rawFd >= 0) && b.NewInstance(&instance, nullptr) >= 0 && instance) {
      std::vector<std::string> args = GhostScriptPreviewArguments(pdfFile, outputFile, device, dpi, page, password);
      for (auto& a : args) {
        // Set again because the argument builder raises anything below 36, while a huge page may
        // need less, such as 24.
        if (a.rfind("-r", 0) == 0) a = "-r" + std::to_string(drawDpi);
        else if (rawFd >= 0 && a == "-sDEVICE=png16m") a = "-sDEVICE=ppmraw";
        else if (rawFd >= 0 && a.rfind("-sOutputFile=", 0) == 0)
          a = "-sOutputFile=/proc/self/fd/" + std::to_string(rawFd);
      }
      std::vector<char*> argv;
      argv.reserve(args.size() + 1);
      // These point into the strings of args, which must stay unchanged until InitWithArgs
      // returns.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      b.SetStdio(instance, nullptr, &GhostScriptStdoutSink, nullptr);
      bool argsOk = true;
      // The encoding has to be set before the arguments are passed. A library without this entry
      // point goes on with its default.
      if (b.SetArgEncoding) argsOk = b.SetArgEncoding(instance, kGsArgEncodingUtf8) == 0;
      if (argsOk) {
        const int rc = b.InitWithArgs(instance, static_cast<int>(args.size()), argv.data());
        // The quit code is a normal end of the run, not a failure.
        if (rc == 0 || rc == kGsErrorQuit) result = 1;
      }
      // Both calls also run when the arguments were refused, so no instance outlives the library.
      b.Exit(instance);
      b.DeleteInstance(instance);
      // The raw page is complete once the instance has ended.
      if (rawFd >= 0 && result) {
        int width = 0, height = 0;
        // Reading starts at the first byte. A head result of 0 means an empty file, so no page was
        // drawn.
        result = ::lseek(rawFd, 0, SEEK_SET) == 0 && ReadRawPpmHead(rawFd, width, height) > 0 &&
                         RawRowsToPng(rawFd, outputFile, width, height, drawDpi)
                     ? 1
                     : 0;
      }
      // A run can end without error and still write no page, so the file itself is checked.
      if (result && FileSize(outputFile) <= 0) result = 0;
    }
    if (rawFd >= 0) ::close(rawFd);
  }
  UnloadGhostScript();
  // A partly written picture is removed, so a result of 0 leaves no output behind.
  if (!result && FileExists(outputFile)) DeleteFile(outputFile);
  return result;
}
