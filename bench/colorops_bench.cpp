// Colour operations on a Letter/A4 page at 300 dpi (2480 x 3508, 24-bit):
// gray, 1 bit by threshold and by ordered dither, reduction to 256 colours.
// The peer is ImageMagick's `convert` doing the same job on the same PPM file
// as a whole process, against `pxtool depth` (interleaved pairs).
// Prints pxtool/convert.
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
  const std::string dir = "/tmp/quillet_colorops_bench_" + std::to_string(::getpid()) + "/";
  ForceDirectories(dir);
  {
    TPxBitmap page;
    MakeScannedPage(page, px24RGB);
    TFileStream f(dir + "page.ppm", fmCreate);
    PxtoolWritePnm(page, f);
  }
  const std::string px = PxtoolBinary();
  struct Case {
    const char* name;
    const char* output;
    std::string ours;
    std::string peer;
  };
  const Case cases[] = {
      {"gray_24bit", "out.pgm", "gray", "-grayscale Rec709Luma"},
      {"threshold_24bit", "out.pbm", "threshold", "-threshold 50%"},
      {"dither_24bit", "out.pbm", "dither", "-ordered-dither o8x8"},
      {"colors256_24bit", "out.ppm", "256", "+dither -colors 256"},
  };
  std::vector<std::pair<std::string, TBenchPairs>> results;
  for (const Case& c : cases) {
    const std::string in = dir + "page.ppm", out = dir + c.output;
    const std::string ours = px + " depth " + in + " " + out + " " + c.ours;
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
