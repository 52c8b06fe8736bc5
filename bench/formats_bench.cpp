// Writing and reading the simpler formats on a Letter/A4 page at 300 dpi
// (2480 x 3508): `pxtool convert` against the outside tools doing the same
// job on the same file as whole processes (best of three runs each): PCX,
// TGA, PNM and PSD against ImageMagick `convert`, JPEG 2000 against
// OpenJPEG's opj_compress / opj_decompress. Prints pxtool/peer.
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
  const std::string dir = "/tmp/quillet_formats_bench_" + std::to_string(::getpid()) + "/";
  ForceDirectories(dir);
  {
    TPxBitmap page;
    MakeScannedPage(page, px24RGB);
    TFileStream f(dir + "page.ppm", fmCreate);
    PxtoolWritePnm(page, f);
  }
  const std::string px = PxtoolBinary();
  const std::string in = dir + "page.ppm";
  struct Case {
    std::string Name, Ours, Peer;
  };
  std::vector<Case> cases;
  for (const char* ext : {"pcx", "tga", "psd"}) {
    const std::string e = ext;
    // The peer's file is also the input of the read case.
    cases.push_back({"write_" + e, px + " convert " + in + " " + dir + "ours." + e,
                     "convert " + in + " " + dir + "peer." + e});
    cases.push_back({"read_" + e, px + " convert " + dir + "peer." + e + " " + dir + "back1.ppm",
                     "convert " + dir + "peer." + e + " " + dir + "back2.ppm"});
  }
  if (ToolAvailable("opj_compress") && ToolAvailable("opj_decompress")) {
    cases.push_back({"write_jp2", px + " convert " + in + " " + dir + "ours.jp2",
                     "opj_compress -i " + in + " -o " + dir + "peer.jp2 > /dev/null"});
    cases.push_back({"read_jp2", px + " convert " + dir + "peer.jp2 " + dir + "back1.ppm",
                     "opj_decompress -i " + dir + "peer.jp2 -o " + dir + "back2.ppm > /dev/null"});
  }
  std::vector<std::pair<std::string, TBenchPairs>> results;
  for (const Case& c : cases) {
    TBenchPairs r = TimeCommandPairs(c.Ours, c.Peer);
    std::printf("%s: pxtool %.3f s, peer %.3f s (medians)\n", c.Name.c_str(), r.OursMedian, r.PeerMedian);
    results.push_back({c.Name, r});
  }
  for (const auto& [name, r] : results) PrintRatio(name, r);
  std::system(("rm -rf " + dir).c_str());
  PxImagingFinalize();
  return 0;
}
