// Burning annotations into a page: an A4 300-dpi 24-bit page (2480 x 3508,
// uncompressed TIFF in and out) with 20 white-outs and 20 yellow highlights,
// `pxtool annot --burn` against ImageMagick `convert` drawing the same boxes
// (white rectangles; the highlights as regions ANDed with the colour), whole
// processes in interleaved pairs. Prints pxtool/convert, and the same pairs
// with the time our save waits for the disk (fsync, which the peer does not
// do) taken out of our side.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>

#include "bench/BenchUtil.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxModule.h"
#include "platform/core/Files.h"

int main() {
  PxImagingInitialize();
  PxFormatsInitialize();
  if (!ToolAvailable("convert")) {
    std::printf("ImageMagick convert missing: no peer, nothing measured\n");
    return 0;
  }
  const std::string dir = "/tmp/quillet_annot_bench_" + std::to_string(::getpid()) + "/";
  ForceDirectories(dir);
  const std::string in = dir + "page.tif";
  {
    TPxBitmap page;
    MakeScannedPage(page, px24RGB);
    TImagoIO io;
    io.SetAttachedBitmap(&page);
    io.Params().TiffCompression = ioTIFF_UNCOMPRESSED;
    io.SaveToFile(in);
    if (!io.LastError().empty()) {
      std::printf("page not written: %s\n", io.LastError().c_str());
      return 1;
    }
  }
  std::string ours = PxtoolBinary() + " annot " + in, peer = "convert " + in + " +antialias -fill white";
  std::string peerRegions;
  for (int i = 0; i < 20; ++i) {
    const int x = 100 + (i % 4) * 560, y = 150 + (i / 4) * 650;
    const int w = 420, h = 90;
    // White-out at (x, y), highlight below it.
    ours += " --add whiteout:" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(x + w - 1) + "," +
            std::to_string(y + h - 1);
    peer += " -draw 'rectangle " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(x + w - 1) + "," +
            std::to_string(y + h - 1) + "'";
    const int hy = y + 200;
    ours += " --add highlight:" + std::to_string(x) + "," + std::to_string(hy) + "," + std::to_string(x + w - 1) + "," +
            std::to_string(hy + h - 1) + ":FFFF00";
    peerRegions += " -region " + std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                   std::to_string(hy) + " -channel B -evaluate And 0 +channel +region";
  }
  ours += " --burn " + dir + "ours.tif --compression NONE";
  peer += peerRegions + " -compress none " + dir + "peer.tif";
  std::vector<double> sync;
  TBenchPairs t = TimePairs(
      std::function<bool()>([&] {
        FILE* p = popen((ours + " --report-sync 2>/dev/null").c_str(), "r");
        if (!p) return false;
        char line[128];
        double s = 0;
        while (std::fgets(line, sizeof line, p)) std::sscanf(line, "fsync %lf", &s);
        sync.push_back(s);
        return pclose(p) == 0;
      }),
      std::function<bool()>([&] { return TimeCommand(peer) >= 0; }), BenchPairCount(7));
  TBenchPairs noSync = t;
  if (t.Ok && sync.size() == t.OursTimes.size() + 1) {
    for (size_t i = 0; i < noSync.OursTimes.size(); ++i) noSync.OursTimes[i] -= sync[i + 1];
    SetPairRatios(noSync);
  } else {
    noSync.Ok = false;
  }
  std::printf("burn_a4_24bit: pxtool %.3f s (fsync %.3f s), convert %.3f s (medians)\n", t.OursMedian, Median(sync),
              t.PeerMedian);
  PrintRatio("annot_burn_a4_24bit", t);
  PrintRatio("annot_burn_a4_24bit_without_fsync", noSync);
  std::system(("rm -rf " + dir).c_str());
  PxImagingFinalize();
  if (!t.Ok) {
    std::fprintf(stderr, "annot_bench: a run of pxtool annot or of convert failed: nothing measured\n");
    return 1;
  }
  return 0;
}
