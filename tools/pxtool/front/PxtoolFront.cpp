// pxtool's front: the program started as `pxtool`. The commands that need only
// the PDF engine and the pixel routines (pdf, pdfinfo, raster, depth, colors)
// run here, in a process that loads a handful of libraries; every other
// command, and the usage text, is handed to the full driver (pxtool-all,
// beside this program), which links the file formats, the windowing layer,
// video, network and scanner libraries. Loading those takes far longer than
// writing a 50-page PDF, so commands that never touch them do not pay for it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/model/PxModule.h"
#include "tools/pxtool/PxtoolCommands.h"

namespace {
struct TFrontCommand {
  const char* Name;
  int (*Run)(const std::vector<std::string>& args);
  bool Pixels;  // needs the image model brought up
};

const TFrontCommand FrontCommands[] = {
    {"pdf", PxtoolPdf, false},       {"pdfinfo", PxtoolPdfInfo, false}, {"raster", PxtoolRaster, true},
    {"depth", PxtoolDepth, true},    {"colors", PxtoolColors, true},
};

// The full driver: pxtool-all in the folder of this program.
std::string FullDriverPath() {
  std::vector<char> buf(4096);
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return std::string();
  std::string self(buf.data(), static_cast<size_t>(n));
  const size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + "pxtool-all";
}
}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2) {
    for (const TFrontCommand& c : FrontCommands) {
      if (std::strcmp(argv[1], c.Name) != 0) continue;
      const std::vector<std::string> args(argv + 2, argv + argc);
      if (c.Pixels) PxImagingInitialize();
      const int rc = PxtoolRunGuarded(c.Name, c.Run, args);
      if (c.Pixels) PxImagingFinalize();
      return rc;
    }
  }
  const std::string full = FullDriverPath();
  if (full.empty()) {
    std::fprintf(stderr, "pxtool: cannot find the folder of this program\n");
    return 2;
  }
  std::fflush(nullptr);
  argv[0] = const_cast<char*>("pxtool");
  execv(full.c_str(), argv);
  std::fprintf(stderr, "pxtool: cannot start %s: %s\n", full.c_str(), std::strerror(errno));
  return 2;
}
