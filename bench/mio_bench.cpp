// Multi-page roads of a grid, through pxtool (an offscreen grid, as the
// application assembles and saves the Target):
//
//   mio_join_200_g4_vs_tiffcp    200 single-page A4 300-dpi G4 files loaded into
//                                a grid and saved as one G4 TIFF, against
//                                `tiffcp -c g4` joining the same files
//   mio_load_200_g4_vs_tiffcp    a 200-page G4 TIFF loaded into a grid with full
//                                images, against `tiffcp -c none` of the file
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/BenchUtil.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxTiff.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxModule.h"
#include "platform/core/Streams.h"

namespace {
bool Sh(const std::string& command) { return std::system(command.c_str()) == 0; }
}  // namespace

int main() {
  PxImagingInitialize();
  PxFormatsInitialize();
  if (!ToolAvailable("tiffcp")) {
    std::printf("RATIO mio_join_200_g4_vs_tiffcp n/a\nRATIO mio_load_200_g4_vs_tiffcp n/a\n");
    return 0;
  }
  char tmpl[] = "/tmp/miobenchXXXXXX";
  const std::string dir = std::string(mkdtemp(tmpl)) + "/";
  TPxBitmap page;
  MakeScannedPage(page, px1g);
  const std::string first = dir + "p000.tif";
  {
    TFileStream f(first, fmCreate);
    TPxIOParams p;
    p.BitsPerSample = 1;
    p.SamplesPerPixel = 1;
    p.TiffCompression = ioTIFF_G4FAX;
    p.SetDpiX(300);
    p.SetDpiY(300);
    TPxProgressRec rec;
    SaveTiff(f, false, &page, p, rec);
  }
  std::string inputs;
  for (int i = 0; i < 200; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%03d.tif", i);
    if (i > 0 && !Sh("cp " + first + " " + dir + name)) return 1;
    inputs += " " + dir + name;
  }
  const std::string pxtool = PxtoolBinary();
  PrintRatio("mio_join_200_g4_vs_tiffcp",
             TimeCommandPairs(pxtool + " join --compression g4fax " + dir + "ours.tif" + inputs + " >/dev/null",
                              "tiffcp -c g4" + inputs + " " + dir + "peer.tif", 5));
  const std::string multi = dir + "multi.tif";
  if (!Sh("tiffcp -c g4" + inputs + " " + multi)) return 1;
  PrintRatio("mio_load_200_g4_vs_tiffcp", TimeCommandPairs(pxtool + " pages " + multi + " >/dev/null",
                                                          "tiffcp -c none " + multi + " " + dir + "plain.tif", 5));
  Sh("rm -rf " + dir);
  return 0;
}
