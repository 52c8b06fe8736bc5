// Raster routines on a Letter/A4 page at 300 dpi (2480 x 3508), 1-bit and
// 24-bit: right-angle and 3.7-degree rotation, Lanczos3 reduction to 25 %
// and the 1-bit to gray thumbnail. The peer is ImageMagick's `convert` doing
// the same job on the same PNM file as a whole process, against
// `pxtool raster` (interleaved pairs). Prints pxtool/convert.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/BenchUtil.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxModule.h"
#include "platform/core/Files.h"
#include "platform/core/Streams.h"
#include "tools/pxtool/PxtoolPnm.h"

int main() {
  PxImagingInitialize();
  if (!ToolAvailable("convert")) {
    std::printf("ImageMagick convert missing: no peer, nothing measured\n");
    return 0;
  }
  const std::string dir = "/tmp/quillet_raster_bench_" + std::to_string(::getpid()) + "/";
  ForceDirectories(dir);
  for (auto fmt : {px24RGB, px1g}) {
    TPxBitmap page;
    MakeScannedPage(page, fmt);
    TFileStream f(dir + (fmt == px1g ? "page.pbm" : "page.ppm"), fmCreate);
    PxtoolWritePnm(page, f);
  }
  const std::string px = PxtoolBinary();
  struct Case {
    const char* name;
    const char* input;
    const char* output;
    std::string ours;
    std::string peer;
  };
  const Case cases[] = {
      {"rotate90_24bit", "page.ppm", "out.ppm", "--rotate 90", "-rotate -90"},
      {"rotate90_1bit", "page.pbm", "out.pbm", "--rotate 90", "-rotate -90"},
      {"rotate3.7_24bit", "page.ppm", "out.ppm", "--rotate 3.7 --quality 2", "-background white -rotate -3.7"},
      {"rotate3.7_1bit", "page.pbm", "out.pbm", "--rotate 3.7", "-background white -rotate -3.7"},
      {"lanczos25_24bit", "page.ppm", "out.ppm", "--resize 25 --filter lanczos", "-filter Lanczos -resize 25%"},
      {"thumb25_1bit_to_gray", "page.pbm", "out.ppm", "--thumb 25", "-scale 25% -type TrueColor"},
  };
  std::vector<std::pair<std::string, TBenchPairs>> results;
  for (const Case& c : cases) {
    const std::string in = dir + c.input, out = dir + c.output;
    const std::string ours = px + " raster " + in + " " + out + " " + c.ours;
    const std::string peer = "convert " + in + " " + c.peer + " " + out;
    const TBenchPairs t = TimeCommandPairs(ours, peer, BenchPairCount(7));
    std::printf("%s: pxtool %.3f s, convert %.3f s (medians)\n", c.name, t.OursMedian, t.PeerMedian);
    results.push_back({c.name, t});
  }
  for (const auto& [name, t] : results) PrintRatio(name, t);
  std::system(("rm -rf " + dir).c_str());
  PxImagingFinalize();
  return 0;
}
