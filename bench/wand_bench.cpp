// The magic wand on the scanned-looking 2480 x 3508 page (1-bit and 24-bit,
// written once as PNM), whole processes on both sides, each writing the
// selection as a PBM mask:
// - fill one paper cell: `pxtool wand --mode fill` against ImageMagick
//   `-draw "color X,Y floodfill"`;
// - trace the photo area: `pxtool wand --mode trace` against the same flood
//   fill;
// - colour mask: `pxtool wand --mode color` against `-opaque COLOR`.
// The timed ImageMagick run does the fill or colour replacement and throws
// the result away (null:), less work than our mask file, so the ratio errs
// on the peer's side. Its -fuzz (a colour distance, where the wand compares
// each channel) is searched beforehand with a run that turns the marked
// pixels into a mask, so that both selections have the same size within
// 1 % (the trace is compared by its region, before holes are filled); the
// sizes are printed with the timings.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/BenchUtil.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxModule.h"
#include "platform/core/Files.h"
#include "platform/core/Streams.h"
#include "tools/pxtool/PxtoolPnm.h"

namespace {

// Selected (black) pixels of a P4 file, -1 when it cannot be read.
long long CountBlack(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  f >> magic;
  auto number = [&]() {
    f >> std::ws;
    while (f.peek() == '#') {
      std::string line;
      std::getline(f, line);
      f >> std::ws;
    }
    long long v = -1;
    f >> v;
    return v;
  };
  const long long w = number(), h = number();
  if (!f || magic != "P4" || w <= 0 || h <= 0) return -1;
  f.get();
  const size_t stride = static_cast<size_t>((w + 7) / 8);
  std::vector<unsigned char> row(stride);
  long long n = 0;
  for (long long y = 0; y < h; ++y) {
    if (!f.read(reinterpret_cast<char*>(row.data()), static_cast<std::streamsize>(stride))) return -1;
    for (long long x = 0; x < w; ++x) n += (row[size_t(x >> 3)] >> (7 - (x & 7))) & 1;
  }
  return n;
}

struct TCase {
  std::string Name, In, Mode;
  int X, Y;
  bool Colour;  // 24-bit input: the fuzz is searched
  std::string Paper;  // the clicked colour, for -opaque
};

std::string PeerCommand(const TCase& c, const std::string& fuzz, const std::string& colour, const std::string& out) {
  // out empty: the timed run, without the mask.
  std::string mark;
  if (c.Mode == "color")
    mark = "-fill '#FF00FF' -opaque '" + colour + "'";
  else
    mark = "-fill '#FF00FF' -draw 'color " + std::to_string(c.X) + "," + std::to_string(c.Y) + " floodfill'";
  if (out.empty()) return "convert " + c.In + " -fuzz " + fuzz + " " + mark + " null:";
  return "convert " + c.In + " -fuzz " + fuzz + " " + mark +
         " -fuzz 0 -fill white +opaque '#FF00FF' -fill black -opaque '#FF00FF' " + out;
}

}  // namespace

int main() {
  PxImagingInitialize();
  if (!ToolAvailable("convert")) {
    std::printf("ImageMagick convert missing: no peer, nothing measured\n");
    return 0;
  }
  const std::string dir = "/tmp/quillet_wand_bench_" + std::to_string(::getpid()) + "/";
  ForceDirectories(dir);
  const std::string px = PxtoolBinary();
  // The clicked pixels: paper in the cell right of the first rule, and a
  // light pixel inside the photo area (its 1-bit form has a dot every
  // fourth pixel).
  TRGBColor paper{};
  {
    TPxBitmap page;
    MakeScannedPage(page, px1g);
    TFileStream f(dir + "page.pbm", fmCreate);
    PxtoolWritePnm(page, f);
  }
  {
    TPxBitmap page;
    MakeScannedPage(page, px24RGB);
    paper = page.GetPixelColor(900, 100);
    TFileStream f(dir + "page.ppm", fmCreate);
    PxtoolWritePnm(page, f);
  }
  char paperText[64];
  std::snprintf(paperText, sizeof paperText, "rgb(%d,%d,%d)", paper.r, paper.g, paper.b);
  const std::string white = "rgb(255,255,255)";
  const std::vector<TCase> cases = {
      {"wand_fill_paper_1bit", dir + "page.pbm", "fill", 900, 100, false, white},
      {"wand_fill_paper_24bit", dir + "page.ppm", "fill", 900, 100, true, paperText},
      {"wand_trace_photo_1bit", dir + "page.pbm", "trace", 1201, 1600, false, white},
      {"wand_trace_photo_24bit", dir + "page.ppm", "trace", 1201, 1600, true, paperText},
      {"wand_color_paper_1bit", dir + "page.pbm", "color", 900, 100, false, white},
      {"wand_color_paper_24bit", dir + "page.ppm", "color", 900, 100, true, paperText},
  };
  std::vector<std::pair<std::string, TBenchPairs>> results;
  for (const TCase& c : cases) {
    const std::string oursOut = dir + "ours.pbm", peerOut = dir + "peer.pbm";
    const std::string ours = px + " wand " + c.In + " " + std::to_string(c.X) + " " + std::to_string(c.Y) + " " +
                             oursOut + " --mode " + c.Mode + " --tolerance 15";
    if (std::system(ours.c_str()) != 0) {
      std::printf("%s: pxtool failed\n", c.Name.c_str());
      results.push_back({c.Name, TBenchPairs{}});
      continue;
    }
    // A trace fills the region's holes; the flood fill does not: sizes are
    // compared on the region itself.
    if (c.Mode == "trace") {
      const std::string fill = px + " wand " + c.In + " " + std::to_string(c.X) + " " + std::to_string(c.Y) + " " +
                               oursOut + " --mode fill --tolerance 15";
      if (std::system(fill.c_str()) != 0) continue;
    }
    const long long want = CountBlack(oursOut);
    // The fuzz (percent of the colour range) whose selection size comes
    // closest to ours; the bilevel page needs none.
    double lo = 0, hi = c.Colour ? 60 : 0, fuzz = 0;
    long long got = -1;
    for (int i = 0; i < (c.Colour ? 14 : 1); ++i) {
      fuzz = c.Colour ? (lo + hi) / 2 : 0;
      char text[32];
      std::snprintf(text, sizeof text, "%.4f%%", fuzz);
      if (std::system((PeerCommand(c, text, c.Paper, peerOut) + " 2>/dev/null").c_str()) != 0) break;
      got = CountBlack(peerOut);
      if (got < 0 || std::llabs(got - want) * 100 <= want) break;
      if (got < want) lo = fuzz;
      else hi = fuzz;
    }
    char fuzzText[32];
    std::snprintf(fuzzText, sizeof fuzzText, "%.4f%%", fuzz);
    const bool matched = got >= 0 && std::llabs(got - want) * 100 <= want;
    std::printf("%s: ours selects %lld pixels, ImageMagick %lld at -fuzz %s%s\n", c.Name.c_str(), want, got, fuzzText,
                matched ? "" : " (sizes differ by more than 1 %)");
    const TBenchPairs r = TimeCommandPairs(ours, PeerCommand(c, fuzzText, c.Paper, ""));
    std::printf("%s: pxtool %.3f s, convert %.3f s\n", c.Name.c_str(), r.OursMedian, r.PeerMedian);
    results.push_back({c.Name, r});
  }
  for (const auto& [name, r] : results) PrintRatio(name, r);
  std::system(("rm -rf " + dir).c_str());
  PxImagingFinalize();
  return 0;
}
