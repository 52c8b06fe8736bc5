// Page clean-up on a 300-dpi A4 page of text-like blocks turned by 3
// degrees, 1-bit and 8-bit gray, whole processes:
// - skew detection: `pxtool skew` against ImageMagick `convert -deskew 40%`;
// - despeckle + border removal + deskew in one run: `pxtool clean` against
//   unpaper with its noise filter, border scan and deskew (other filters off).
// Prints the timings, the angle errors and one RATIO line per case.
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
#include "platform/core/NumText.h"
#include "platform/core/Streams.h"
#include "tools/pxtool/PxtoolPnm.h"

namespace {

// Runs a command and returns its standard output ("" on failure).
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  if (::pclose(p) != 0) return "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

double Number(const std::string& s) {
  double v = NAN;
  if (!TryStrToFloatDot(s, v)) return NAN;
  return v;
}

}  // namespace

int main() {
  PxImagingInitialize();
  const bool magick = ToolAvailable("convert"), unpaper = ToolAvailable("unpaper");
  if (!magick) {
    std::printf("ImageMagick convert missing: no peer, nothing measured\n");
    return 0;
  }
  const std::string dir = "/tmp/quillet_cleanup_bench_" + std::to_string(::getpid()) + "/";
  ForceDirectories(dir);
  const std::string px = PxtoolBinary();
  {
    TPxBitmap page;
    MakeScannedPage(page, px1g);
    TFileStream f(dir + "page.pbm", fmCreate);
    PxtoolWritePnm(page, f);
  }
  // Turned by 3 degrees counter-clockwise: the straightening turn is -3.
  if (std::system((px + " raster " + dir + "page.pbm " + dir + "turned.pbm --rotate 3 --quality 0").c_str()) != 0 ||
      std::system(("convert " + dir + "turned.pbm " + dir + "turned.pgm").c_str()) != 0) {
    std::printf("cannot prepare the pages\n");
    return 1;
  }

  std::vector<std::pair<std::string, TBenchPairs>> results;
  for (const char* kind : {"1bit", "8bit"}) {
    const std::string in = dir + (std::string(kind) == "1bit" ? "turned.pbm" : "turned.pgm");
    const std::string ext = std::string(kind) == "1bit" ? ".pbm" : ".pgm";

    const std::string oursSkew = px + " skew " + in + " >/dev/null";
    const std::string peerSkew = "convert " + in + " -deskew 40% -format '%[deskew:angle]' info: >/dev/null";
    const TBenchPairs skew = TimeCommandPairs(oursSkew, peerSkew, 7);
    const double t1 = skew.OursMedian, t2 = skew.PeerMedian;
    const double ourAngle = Number(Output(px + " skew " + in));
    const double theirAngle = Number(Output("convert " + in + " -deskew 40% -format '%[deskew:angle]' info:"));
    std::printf("skew_%s: pxtool %.3f s (angle %.2f, error %.2f), convert %.3f s (skew %.2f, error %.2f)\n", kind, t1,
                ourAngle, std::fabs(ourAngle + 3), t2, theirAngle, std::fabs(std::fabs(theirAngle) - 3));
    results.push_back({std::string("skew_") + kind, skew});

    if (!unpaper) continue;
    const std::string oursOut = dir + "ours" + ext, theirsOut = dir + "theirs" + ext;
    const std::string oursClean = px + " clean " + in + " " + oursOut + (std::string(kind) == "1bit" ? " --despeckle" : "") +
                                  " --borders --deskew";
    const std::string peerClean = "unpaper --overwrite --no-blackfilter --no-grayfilter --no-blurfilter --no-mask-scan "
                                  "--no-mask-center --no-border-align " +
                                  in + " " + theirsOut + " >/dev/null 2>&1";
    const TBenchPairs clean = TimeCommandPairs(oursClean, peerClean, 7);
    const double c1 = clean.OursMedian, c2 = clean.PeerMedian;
    // What skew is left, judged by ImageMagick on both results.
    const double oursLeft = Number(Output("convert " + oursOut + " -deskew 40% -format '%[deskew:angle]' info:"));
    const double theirsLeft = Number(Output("convert " + theirsOut + " -deskew 40% -format '%[deskew:angle]' info:"));
    std::printf("clean_%s: pxtool %.3f s (skew left %.2f), unpaper %.3f s (skew left %.2f)\n", kind, c1, oursLeft, c2,
                theirsLeft);
    results.push_back({std::string("clean_") + kind, clean});
  }
  for (const auto& [name, r] : results) PrintRatio(name, r);
  std::system(("rm -rf " + dir).c_str());
  PxImagingFinalize();
  return 0;
}
