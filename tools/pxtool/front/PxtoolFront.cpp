// pxtool's front: the program started as `pxtool`. The commands that need only
// the PDF engine, the pixel routines and the file formats (pdf, pdfinfo,
// preview, raster, depth, colors, info, convert) run here, in a process that loads a
// handful of libraries; every other command, and the usage text, is handed to
// the full driver (pxtool-all, beside this program), which links the
// windowing layer and the views. Loading those takes far longer than writing
// a 50-page PDF, so commands that never touch them do not pay for it.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/model/PxModule.h"
#include "tools/pxtool/PxtoolCommands.h"

namespace {
struct TFrontCommand {
  const char* Name;
  int (*Run)(const std::vector<std::string>& args);
  int Needs;  // 0 nothing, 1 the image model, 2 the image model and the file formats
};

const TFrontCommand FrontCommands[] = {
    {"pdf", PxtoolPdf, 0},     {"pdfinfo", PxtoolPdfInfo, 0}, {"raster", PxtoolRaster, 1}, {"depth", PxtoolDepth, 1},
    {"colors", PxtoolColors, 1}, {"info", PxtoolInfo, 2},       {"convert", PxtoolConvert, 2},
    {"preview", PxtoolPreview, 0},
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
      if (c.Needs >= 1) PxImagingInitialize();
      if (c.Needs >= 2) {
        PxIOInitialize();
        PxFormatsInitialize();
      }
      const int rc = PxtoolRunGuarded(c.Name, c.Run, args);
      if (c.Needs >= 1) PxImagingFinalize();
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
