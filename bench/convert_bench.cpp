// Pixel-format conversion of a Letter/A4 page at 300 dpi (2480 x 3508):
// 24-bit colour to 8-bit gray and to 1 bit (threshold and ordered dither),
// against QImage::convertToFormat on the same pixels in the same run; and
// the reduction of a 12-megapixel photo to 256 colours, `pxtool colors`
// against ImageMagick's `convert -colors 256` as whole processes on the same
// file. Ours and the peer run in interleaved pairs; prints the median of the
// ours/peer pair ratios (lower is better).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchUtil.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxModule.h"
#include "platform/core/Files.h"

#ifdef QUILLET_BENCH_QT
#include <QImage>
#endif

namespace {

// Converts one synthetic page to three target formats in process, then has two programs reduce a
// larger synthetic photo through files in the temp directory. The cases, the Qt formats, the Qt
// flags and the results are parallel arrays joined by index, so a case added to one needs its
// entry in the others and a new loop bound. A case whose peer is absent keeps a default result,
// and its ratio line is still printed under the same name.
constexpr int PageW = 2480, PageH = 3508;

// A scanned-page look: paper tone, dark text-like strokes, a colour band.
std::vector<uint8_t> MakePage() {
  std::vector<uint8_t> rgb(static_cast<size_t>(PageW) * PageH * 3);
  std::mt19937 rng(11);
  for (int y = 0; y < PageH; ++y)
    for (int x = 0; x < PageW; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * PageW + x) * 3];
      // Strokes fill 18 of every 63 columns, in every other band of 40 rows, and the diagonal term
      // keeps 8 of 13 pixels. At x = 0, y = 0 all three tests hold; at y = 40 the band test fails.
      const bool stroke = ((x / 9) % 7 < 2 && (y / 40) % 2 == 0 && (x + y) % 13 < 8);
      // Paper lies between 235 and 250 and ink between 30 and 69, well to either side of mid-gray.
      const int paper = 235 + static_cast<int>(rng() % 16);
      const int v = stroke ? 30 + static_cast<int>(rng() % 40) : paper;
      p[0] = static_cast<uint8_t>(v);
      // Below row 3000 the channels part to give the colour band: v = 240 becomes 240, 120, 175.
      p[1] = static_cast<uint8_t>(y > 3000 ? v / 2 : v);
      p[2] = static_cast<uint8_t>(y > 3000 ? 255 - v / 3 : v);
    }
  return rgb;
}

// Expects w * h * 3 bytes in red, green, blue order with no row padding, as the P6 raster has
// them. If the file can't be opened, nothing is written.
void WritePpm(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  std::fwrite(rgb.data(), 1, rgb.size(), f);
  std::fclose(f);
}

}  // namespace

int main() {
  PxImagingInitialize();
  // The cast has to come before the shift, since shifting a plain int by 40 is undefined.
  MemoryThresholdOverride = int64_t(1) << 40;  // memory storage for the in-process cases
  const std::vector<uint8_t> page = MakePage();

  TPxBitmap source(PageW, PageH, px24RGB);
  for (int y = 0; y < PageH; ++y) {
    uint8_t* row = source.ScanLine(y);
    const uint8_t* p = &page[static_cast<size_t>(y) * PageW * 3];
    for (int x = 0; x < PageW; ++x) {
      // The bitmap keeps blue first while the page has red first, so the outer bytes swap places.
      // Going through ScanLine for each row leaves the bitmap free to lay out its rows as it
      // likes.
      row[3 * x] = p[3 * x + 2];
      row[3 * x + 1] = p[3 * x + 1];
      row[3 * x + 2] = p[3 * x];
    }
  }

  struct Case {
    const char* name;
    TPxBitmapPixelFormat format;
    // For the 1-bit cases, bw 1 selects the threshold and 0 the ordered dither; the Qt flags below
    // follow the same order.
    int bw;
  } cases[] = {{"convert_24_to_8gray", px8g, 1}, {"convert_24_to_1bit_threshold", px1g, 1},
               {"convert_24_to_1bit_dither", px1g, 0}};
  TBenchPairs results[3];
#ifdef QUILLET_BENCH_QT
  // QImage uses these pixels in place without copying them, so page must stay alive and unchanged
  // while qsource is in use. The explicit stride of 7440 bytes states that rows are packed.
  QImage qsource(page.data(), PageW, PageH, PageW * 3, QImage::Format_RGB888);
  const QImage::Format qformats[3] = {QImage::Format_Grayscale8, QImage::Format_Mono, QImage::Format_Mono};
  const Qt::ImageConversionFlags qflags[3] = {Qt::AutoColor, Qt::ThresholdDither, Qt::OrderedDither};
  // Writing the width to a volatile gives each converted image a visible use.
  volatile int sink = 0;
  for (int c = 0; c < 3; ++c) {
    results[c] = TimePairs(
        [&] {
          // A fresh target each run puts the allocation inside the timing, as convertToFormat also
          // allocates its result. The 1-bit method has to be set before ConvertFrom.
          TPxBitmap target;
          target.SetBWConversion(static_cast<uint8_t>(cases[c].bw));
          target.Allocate(PageW, PageH, cases[c].format);
          target.ConvertFrom(&source);
        },
        [&] {
          const QImage out = qsource.convertToFormat(qformats[c], qflags[c]);
          sink = sink + out.width();
        },
        BenchPairCount(15));
    std::printf("%s: ours %.2f ms, QImage %.2f ms (medians)\n", cases[c].name, results[c].OursMedian * 1e3,
                results[c].PeerMedian * 1e3);
  }
#else
  std::printf("note: built without Qt; the QImage peer is not measured\n");
#endif

  // 12-megapixel photo to 256 colours, whole processes on the same file.
  TBenchPairs quant;
  const std::string pxtool = PxtoolBinary();
  if (!FileExists(pxtool)) {
    std::printf("note: %s not built; the 256-colour case is skipped\n", pxtool.c_str());
  } else if (!ToolAvailable("convert")) {
    std::printf("note: ImageMagick convert missing; the 256-colour case is skipped\n");
  } else {
    constexpr int PhotoW = 4000, PhotoH = 3000;
    std::vector<uint8_t> photo(static_cast<size_t>(PhotoW) * PhotoH * 3);
    std::mt19937 rng(5);
    for (int y = 0; y < PhotoH; ++y)
      for (int x = 0; x < PhotoW; ++x) {
        uint8_t* p = &photo[(static_cast<size_t>(y) * PhotoW + x) * 3];
        const double r = 128 + 110 * std::sin(x * 0.0021) * std::cos(y * 0.0017);
        const double g = 255.0 * y / PhotoH;
        const double b = 128 + 100 * std::sin((x + y) * 0.003);
        // Noise runs from -4 to 4, so a channel can leave the byte range: green is 0 in the top
        // row and may drop to -4. Clamping first matters because converting a negative double to
        // uint8_t is undefined.
        p[0] = static_cast<uint8_t>(std::clamp(r + static_cast<int>(rng() % 9) - 4.0, 0.0, 255.0));
        p[1] = static_cast<uint8_t>(std::clamp(g + static_cast<int>(rng() % 9) - 4.0, 0.0, 255.0));
        p[2] = static_cast<uint8_t>(std::clamp(b + static_cast<int>(rng() % 9) - 4.0, 0.0, 255.0));
      }
    const std::string dir = GetTempPath();
    const std::string in = dir + "quillet_convert_bench_photo.ppm";
    const std::string outOurs = dir + "quillet_convert_bench_ours.ppm";
    const std::string outPeer = dir + "quillet_convert_bench_peer.ppm";
    WritePpm(in, PhotoW, PhotoH, photo);
    // Single quotes keep a path with spaces in one piece when the shell splits the command.
    quant = TimeCommandPairs("'" + pxtool + "' colors '" + in + "' '" + outOurs + "' 256",
                             "convert '" + in + "' -colors 256 '" + outPeer + "'", BenchPairCount(7));
    std::printf("quantize_12mp_256: pxtool %.2f s, convert %.2f s (medians)\n", quant.OursMedian,
                quant.PeerMedian);
    DeleteFile(in);
    DeleteFile(outOurs);
    DeleteFile(outPeer);
  }

  for (int c = 0; c < 3; ++c) PrintRatio(cases[c].name, results[c]);
  PrintRatio("quantize_12mp_256", quant);
  PxImagingFinalize();
  return 0;
}
