/*
 * Turns images into gray, 1-bit, 24-bit or palette colours, one row at a time. Routines that
 * change a bitmap's pixel format build the result in a second image from NewResult, and TakeResult
 * then puts it into the caller's bitmap; conversions that keep the format write straight into the
 * rows. Thresholding first resolves an automatic level by a full pass over the source, then makes
 * a second pass to set bits. The two-colour conversions share ScanTwoColors and differ in how they
 * treat an image of one colour. Where a source's row access is changed, it is saved before and
 * restored after the walk.
 */
#include "imaging/proc/PxColorReduce.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/proc/PxBits.h"
#include "imaging/proc/PxGrayRows.h"
#include "imaging/proc/PxProcRows.h"
#include "imaging/proc/PxRowColors.h"

// Each value 0..63 occurs once, so the share of white pixels follows the gray level: gray 128
// gives 128 / 4 = 32, which exceeds the 32 values 0..31 and turns half of each 8 x 8 cell white.
const uint8_t PxBayerMatrix[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

namespace {

// Entry i starts at byte i * 24, so a source byte expands to 8 pixels with one copy. Entry 0x80 is
// three bytes of 255 followed by 21 zeros.
struct TExpansionTable {
  uint8_t Data[256 * 24];
  TExpansionTable() {
    for (int i = 0; i < 256; ++i)
      for (int j = 0; j < 8; ++j) {
        const uint8_t v = (i & (0x80 >> j)) ? 255 : 0;
        std::memset(Data + i * 24 + j * 3, v, 3);
      }
  }
};

// Clips a right/bottom-exclusive rectangle to the image; false when empty.
bool ClipRect(TPxBitmap* b, int& x1, int& y1, int& x2, int& y2) {
  if (x1 < 0) x1 = 0;
  if (y1 < 0) y1 = 0;
  if (x2 > b->Width()) x2 = b->Width();
  if (y2 > b->Height()) y2 = b->Height();
  return x1 < x2 && y1 < y2;
}

// The bitmap takes the pixels of `result` (size, format, rows, palette),
// keeping its own alpha channel and storage kind.
void TakeResult(TPxBitmap* bitmap, TPxBitmap* result) {
  // The alpha channel is parked here while the pixels are replaced and handed back at the end, so
  // it is the bitmap's own channel that remains.
  TPxBitmap alphaHolder;
  bitmap->MoveAlphaChannelTo(&alphaHolder);
  if (bitmap->Location() == pxTBitmap) {
    bitmap->Assign(result);
  } else {
    // The threshold is saved around the move, because the bitmap is to keep its own and not the
    // result's. The result gives up its storage here, so callers must not use it afterwards.
    const int64_t threshold = bitmap->MemoryThreshold();
    result->MoveStorageTo(bitmap);
    bitmap->SetMemoryThreshold(threshold);
  }
  alphaHolder.MoveAlphaChannelTo(bitmap);
}

// A new image for a result of the bitmap's size, placed like the bitmap
// (file storage when the bitmap's threshold says so).
std::unique_ptr<TPxBitmap> NewResult(TPxBitmap* like, int w, int h, TPxBitmapPixelFormat f) {
  auto r = std::make_unique<TPxBitmap>();
  // Set before Allocate so that the threshold is in place when the pixel storage is created.
  r->SetMemoryThreshold(like->Location() == pxTBitmap ? PxComputeMemoryThreshold() : like->MemoryThreshold());
  r->Allocate(w, h, f);
  return r;
}

inline int Gray(const TRGBColor& c) { return GrayLevel(c); }

}  // namespace

const uint8_t* OneBitExpansionTable() {
  // Built on the first call and kept until the program ends, so callers may hold the pointer.
  static const TExpansionTable table;
  return table.Data;
}

void ConvertRectToGray(TPxBitmap* bitmap, int x1, int y1, int x2, int y2, const TPxProgressProc& progress) {
  if (!bitmap || bitmap->PixelFormat() != px24RGB) return;
  if (!ClipRect(bitmap, x1, y1, x2, y2)) return;
  TPxRowAccessScope access(bitmap, pxraReadWrite);
  // Sized to the clipped width, so the loop over it below visits exactly the columns x1 .. x2 - 1.
  // The whole row is converted before any pixel is overwritten.
  std::vector<uint8_t> gray(static_cast<size_t>(x2 - x1));
  for (int y = y1; y < y2; ++y) {
    uint8_t* p = bitmap->ScanLine(y) + 3 * x1;
    PxBgrRowToGray(p, gray.data(), x2 - x1);
    for (const uint8_t g : gray) {
      p[0] = p[1] = p[2] = g;
      p += 3;
    }
    PxReportRow(progress, y - y1 + 1, y2 - y1);
  }
}

int CountColorsInRect(TPxBitmap* bitmap, int x1, int y1, int x2, int y2) {
  if (!bitmap || bitmap->PixelFormat() != px24RGB) return 0;
  if (!ClipRect(bitmap, x1, y1, x2, y2)) return 0;
  std::unordered_set<uint32_t> colors;
  // Room for 8192 colours up front avoids repeated rehashing while the set fills. The three
  // channels packed into 24 bits make a key that differs for every colour.
  colors.reserve(1 << 13);
  for (int y = y1; y < y2; ++y) {
    const uint8_t* p = bitmap->ScanLine(y) + 3 * x1;
    for (int x = x1; x < x2; ++x, p += 3)
      colors.insert(static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0]);
  }
  return static_cast<int>(colors.size());
}

void OrderedDitherTo1Bit(TPxBitmap* bitmap, const TPxProgressProc& progress) {
  if (!bitmap || bitmap->PixelFormat() != px24RGB) return;
  const int w = bitmap->Width(), h = bitmap->Height();
  auto result = NewResult(bitmap, w, h, px1g);
  const int outLen = result->RowLength();
  // White where the matrix value is under the level: all-but-white pixels
  // (every channel at least 251) always, others when gray / 4 > m, that is
  // gray >= 4 m + 4. The levels cap plain gray at 254 and give the light
  // pixels 255, so 255 stands for "never" (m = 63) among the thresholds.
  std::vector<uint8_t> levels(static_cast<size_t>(w));
  uint8_t thresholds[8];
  for (int y = 0; y < h; ++y) {
    // One threshold for each column modulo 8, taken from this row's matrix entries. For m = 24 it
    // is 100, so gray 100 is white there, while m = 25 gives 104 and black. For m = 63 the sum 256
    // does not fit a byte and is cut to 255.
    for (int i = 0; i < 8; ++i) thresholds[i] = static_cast<uint8_t>(IntMin(4 * PxBayerMatrix[i][y & 7] + 4, 255));
    PxBgrRowToDitherLevels(bitmap->ScanLine(y), levels.data(), w);
    PxGrayRowToBits(levels.data(), result->ScanLine(y), w, outLen, thresholds);
    PxReportRow(progress, y + 1, h);
  }
  TakeResult(bitmap, result.get());
}

int ResolveThresholdLevel(TPxBitmap* source, int level) {
  // An explicit level passes through unchanged, even above 255. A negative one also comes back as
  // it is when there is no image to measure.
  if (level >= 0 || !source || source->IsEmpty()) return level;
  const int w = source->Width(), h = source->Height();
  std::vector<int64_t> hist(256, 0);
  int64_t sumR = 0, sumG = 0, sumB = 0;
  // Starting points for the histogram search of the second branch, which moves them inwards to the
  // occupied levels; the 24-bit branch overwrites them.
  int lowest = 0, highest = 255;
  const TPxRowAccess saved = source->RowAccess();
  source->SetRowAccess(pxraRead);
  if (source->PixelFormat() == px24RGB) {
    // 24-bit rows go straight through the gray row kernel; the histogram is
    // only needed by the entropy rule.
    std::vector<uint8_t> gray(static_cast<size_t>(w));
    TPxGrayRowStats stats;
    for (int y = 0; y < h; ++y) {
      // Only the sums restart with each row. Lowest and Highest are left alone, because they are
      // read once after the last row.
      stats.SumB = stats.SumG = stats.SumR = 0;
      PxBgrRowToGray(source->ScanLine(y), gray.data(), w, &stats);
      // Each row contributes its truncated mean, and the sum is divided by the height later. Red
      // values 10 and 11 in a row of two pixels add 21 / 2 = 10, so the result can lie slightly
      // below the exact mean. The other branch rounds in the same way.
      sumR += static_cast<int64_t>(stats.SumR) / w;
      sumG += static_cast<int64_t>(stats.SumG) / w;
      sumB += static_cast<int64_t>(stats.SumB) / w;
      if (level == PxThresholdMaxEntropy)
        for (const uint8_t v : gray) ++hist[v];
    }
    lowest = stats.Lowest;
    highest = stats.Highest;
  } else {
    std::vector<TRGBColor> colors(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = source->ScanLine(y);
      PxRowToColors(source, row, w, colors.data());
      int64_t r = 0, g = 0, b = 0;
      for (const TRGBColor& c : colors) {
        r += c.r;
        g += c.g;
        b += c.b;
        // Filled for every automatic level here, unlike in the 24-bit branch, because lowest and
        // highest are found from it.
        ++hist[static_cast<size_t>(Gray(c))];
      }
      if (source->PixelFormat() == pxRGB48) {  // the mean scales 16-bit samples as v x 255 / 65535
        // Drops the sums of the converted colours and adds up the original samples, scaled one by
        // one: 32768 becomes 127. The histogram keeps the converted values. The copy through
        // memcpy puts no alignment demand on the row.
        r = g = b = 0;
        for (int x = 0; x < w; ++x) {
          TRGB48Color c;
          std::memcpy(&c, row + size_t(x) * sizeof c, sizeof c);
          r += c.r * 255 / 65535;
          g += c.g * 255 / 65535;
          b += c.b * 255 / 65535;
        }
      }
      sumR += r / w;
      sumG += g / w;
      sumB += b / w;
    }
    while (hist[static_cast<size_t>(lowest)] == 0) ++lowest;
    while (hist[static_cast<size_t>(highest)] == 0) --highest;
  }
  source->SetRowAccess(saved);

  // If neither rule below finds a level, t stays negative and the midpoint fallback at the end
  // replaces it. Other negative arguments take the same way.
  int t = level;
  if (level == PxThresholdMean) {
    t = Gray(MakeRGBColor(static_cast<uint8_t>(sumR / h), static_cast<uint8_t>(sumG / h),
                          static_cast<uint8_t>(sumB / h)));
  } else if (level == PxThresholdMaxEntropy) {
    // H is the entropy of the whole histogram. The loop further down splits it at each level tt
    // into a black class 0 .. tt - 1 and a white class tt .. 255, and keeps the split with the
    // largest sum of the two class entropies. Empty levels are skipped because their logarithm
    // does not exist.
    const double total = static_cast<double>(w) * h;
    double H = 0;
    for (int i = 0; i < 256; ++i)
      if (hist[static_cast<size_t>(i)]) {
        const double p = hist[static_cast<size_t>(i)] / total;
        H -= p * std::log(p);
      }
    double best = 0;
    double P = 0, Ht = 0;
    for (int tt = 1; tt <= 255; ++tt) {
      const int64_t cnt = hist[static_cast<size_t>(tt - 1)];
      if (cnt) {
        const double p = cnt / total;
        P += p;
        Ht -= p * std::log(p);
      }
      // Both classes must hold pixels, otherwise the divisions by P or 1 - P fail.
      if (P > 0 && P < 1) {
        // Ht / P and (H - Ht) / (1 - P) are the class entropies before rescaling, and the
        // logarithm corrects for the class sizes. With only two occupied levels the terms cancel
        // to 0: for equal halves it is -1.386 + 0.693 + 0.693. No level is chosen then, and black
        // and white end at the midpoint 128.
        const double psi = std::log(P * (1 - P)) + Ht / P + (H - Ht) / (1 - P);
        // Values within rounding noise of 0 do not count.
        if (psi > 1e-9 && psi > best) {
          best = psi;
          t = tt;
        }
      }
    }
  }
  // An automatic level must split the occupied levels: a page with one
  // level keeps its colour class (dark pages black, light pages white); a
  // page with several levels is split at their midpoint when the level found
  // would make it all white or all black.
  if (lowest == highest) return lowest < 128 ? 128 : 0;
  // A valid level lies above lowest and at most at highest, so that lowest turns black and highest
  // white. Rounding up guarantees this for neighbours too: 100 and 101 give 202 / 2 = 101, where
  // 100 would leave no black pixel.
  if (t <= lowest || t > highest) t = (lowest + highest + 1) / 2;
  return t;
}

void ThresholdBitmapTo1Bit(TPxBitmap* source, TPxBitmap* target, int level, const TPxProgressProc& progress) {
  if (!source || !target || source->PixelFormat() == pxNone) return;
  const int w = source->Width(), h = source->Height();
  if (source == target) {
    if (source->PixelFormat() == px1g) return;
    // The source is copied first because allocating the target would replace the pixels still to
    // be read. The call then runs with two distinct images.
    TPxBitmap copy;
    copy.Assign(source);
    ThresholdBitmapTo1Bit(&copy, target, level, progress);
    return;
  }
  if (target->Width() != w || target->Height() != h || target->PixelFormat() != px1g) target->Allocate(w, h, px1g);
  TPxRowAccessScope access(target, pxraReadWrite);
  const int outLen = target->RowLength();
  const TPxRowAccess saved = source->RowAccess();
  if (source->PixelFormat() == px1g) {
    // The row lengths may differ, so only the common part is copied; the rest of the buffer stays
    // 0 and fills the target's padding. The level plays no part for a 1-bit source.
    const int copyLen = IntMin(outLen, source->RowLength());
    std::vector<uint8_t> row(static_cast<size_t>(outLen), 0);
    source->SetRowAccess(pxraRead);
    for (int y = 0; y < h; ++y) {
      std::memcpy(row.data(), source->ScanLine(y), static_cast<size_t>(copyLen));
      std::memcpy(target->ScanLine(y), row.data(), static_cast<size_t>(outLen));
      PxReportRow(progress, y + 1, h);
    }
    source->SetRowAccess(saved);
    return;
  }
  const int t = ResolveThresholdLevel(source, level);
  source->SetRowAccess(pxraRead);
  if (source->PixelFormat() == px24RGB) {
    // White where the gray level is at or above t: all of a row at t <= 0,
    // none of it above 255.
    std::vector<uint8_t> gray(static_cast<size_t>(w));
    uint8_t thresholds[8];
    // The kernel takes byte thresholds, and the same one serves all eight column positions. The
    // clamp makes 256 look like 255, which would still let gray 255 through as white; the test on
    // t > 255 below handles that case.
    std::memset(thresholds, static_cast<uint8_t>(IntMin(IntMax(t, 0), 255)), sizeof thresholds);
    for (int y = 0; y < h; ++y) {
      PxBgrRowToGray(source->ScanLine(y), gray.data(), w);
      uint8_t* out = target->ScanLine(y);
      if (t > 255) std::memset(out, 0, static_cast<size_t>(outLen));
      else PxGrayRowToBits(gray.data(), out, w, outLen, thresholds);
      PxReportRow(progress, y + 1, h);
    }
    source->SetRowAccess(saved);
    return;
  }
  std::vector<TRGBColor> colors(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    PxRowToColors(source, source->ScanLine(y), w, colors.data());
    uint8_t* out = target->ScanLine(y);
    // Rows start all black because the loop only sets bits.
    std::memset(out, 0, static_cast<size_t>(outLen));
    for (int x = 0; x < w; ++x)
      if (Gray(colors[static_cast<size_t>(x)]) >= t) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    PxReportRow(progress, y + 1, h);
  }
  source->SetRowAccess(saved);
}

void ThresholdTo1Bit(TPxBitmap* bitmap, int level, const TPxProgressProc& progress) {
  if (!bitmap || bitmap->PixelFormat() != px24RGB) return;
  // Already has the size and format the conversion wants, so it is filled without another
  // allocation, and the bitmap stays intact until its rows have all been read.
  auto result = NewResult(bitmap, bitmap->Width(), bitmap->Height(), px1g);
  ThresholdBitmapTo1Bit(bitmap, result.get(), level, progress);
  TakeResult(bitmap, result.get());
}

void Expand1BitTo24Bit(TPxBitmap* source, TPxBitmap* target, const TPxProgressProc& progress) {
  if (!source || !target || source->PixelFormat() != px1g) return;
  const int w = source->Width(), h = source->Height();
  if (source == target) {
    TPxBitmap copy;
    // The pixels are copied away first, since Allocate below gives this same object a new format.
    copy.Assign(source);
    Expand1BitTo24Bit(&copy, target, progress);
    return;
  }
  target->Allocate(w, h, px24RGB);
  TPxRowAccessScope access(target, pxraReadWrite);
  const uint8_t* table = OneBitExpansionTable();
  // A width of 10 makes one full 24-byte copy and a rest of 2 pixels, for which 6 bytes of the
  // next entry are taken; the unused bits of that source byte have no effect.
  const int full = w / 8, rest = w % 8;
  const int outLen = target->RowLength();
  std::vector<uint8_t> src(static_cast<size_t>(source->RowLength()));
  const TPxRowAccess saved = source->RowAccess();
  source->SetRowAccess(pxraRead);
  for (int y = 0; y < h; ++y) {
    std::memcpy(src.data(), source->ScanLine(y), src.size());
    uint8_t* out = target->ScanLine(y);
    for (int i = 0; i < full; ++i) std::memcpy(out + 24 * i, table + 24 * src[static_cast<size_t>(i)], 24);
    if (rest) std::memcpy(out + 24 * full, table + 24 * src[static_cast<size_t>(full)], static_cast<size_t>(rest) * 3);
    // Clears the padding behind the last pixel so that the row holds no leftover bytes.
    std::memset(out + 3 * w, 0, static_cast<size_t>(outLen - 3 * w));
    PxReportRow(progress, y + 1, h);
  }
  source->SetRowAccess(saved);
}

void QuantizeBitmapColors(TPxBitmap* bitmap, const TRGBColor* palette, int count,
                          const std::function<int(const TRGBColor&)>& colorIndex, const TPxProgressProc& progress) {
  if (!bitmap || bitmap->PixelFormat() != px24RGB || !palette || count < 1 || !colorIndex) return;
  const int w = bitmap->Width(), h = bitmap->Height();
  TPxRowAccessScope access(bitmap, pxraReadWrite);
  for (int y = 0; y < h; ++y) {
    auto* p = reinterpret_cast<TRGBColor*>(bitmap->ScanLine(y));
    for (int x = 0; x < w; ++x) {
      // The clamp keeps the lookup inside the palette whatever the callback returns. The pixel is
      // overwritten only after the callback has seen it.
      const int i = ClampInt(colorIndex(p[x]), 0, count - 1);
      p[x] = palette[i];
    }
    PxReportRow(progress, y + 1, h);
  }
}

namespace {

int RoundedGray(const TRGBColor& c) {
  // Rounds to nearest, with ties going to even in the default rounding mode: a weighted sum of
  // 12750 gives 128 and 12650 gives 126. It serves only to order two colours by darkness.
  return static_cast<int>(std::nearbyint((c.r * GrayWeightRed + c.g * GrayWeightGreen + c.b * GrayWeightBlue) / 100.0));
}

// The scan of the two conversions below: found counts the distinct colours
// met (3 for more than two); the result has bit 1 where a pixel is not first.
std::unique_ptr<TPxBitmap> ScanTwoColors(TPxBitmap* bitmap, TRGBColor& first, TRGBColor& second, int& found) {
  // Stays 0 for a null or empty bitmap. Callers must check found before using the image, because
  // an incomplete one is returned after a third colour.
  found = 0;
  if (!bitmap || bitmap->IsEmpty()) return nullptr;
  const int w = bitmap->Width(), h = bitmap->Height();
  auto result = NewResult(bitmap, w, h, px1g);
  const int outLen = result->RowLength();
  static_assert(sizeof(TRGBColor) == 3, "rows of px24RGB are read as colours");
  const bool direct = bitmap->PixelFormat() == px24RGB;
  std::vector<TRGBColor> colors(direct ? 0 : static_cast<size_t>(w));
  // A row of the first colour, to pass whole rows of it with one compare
  // (most rows of a scanned page or an animation canvas are one colour).
  std::vector<TRGBColor> plain;
  const TPxRowAccess saved = bitmap->RowAccess();
  bitmap->SetRowAccess(pxraRead);
  for (int y = 0; y < h && found <= 2; ++y) {
    const TRGBColor* row = colors.data();
    if (direct)
      row = reinterpret_cast<const TRGBColor*>(bitmap->ScanLine(y));
    else
      PxRowToColors(bitmap, bitmap->ScanLine(y), w, colors.data());
    uint8_t* out = result->ScanLine(y);
    // Must come before the one-colour shortcut below, which leaves the row as it is and relies on
    // its bits being 0.
    std::memset(out, 0, static_cast<size_t>(outLen));
    if (found == 0) {
      // Happens on the first row only; the bitmap is not empty, so the row has at least one pixel.
      first = row[0];
      found = 1;
      plain.assign(static_cast<size_t>(w), first);
    }
    if (std::memcmp(row, plain.data(), static_cast<size_t>(w) * sizeof(TRGBColor)) == 0) continue;
    for (int x = 0; x < w; ++x) {
      const TRGBColor& c = row[x];
      if (c == first) continue;
      if (found == 1) {
        second = c;
        found = 2;
      } else if (!(c == second)) {
        // A third colour: the image is not two-coloured.
        found = 3;
        // Leaves the pixel loop; the row loop then ends on its own condition.
        break;
      }
      // Reached only for the second colour. In a row A A B A the third pixel sets 0x80 >> 2,
      // giving 0x20.
      out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
  }
  bitmap->SetRowAccess(saved);
  return result;
}

}  // namespace

std::unique_ptr<TPxBitmap> ConvertTwoColorBitmap(TPxBitmap* bitmap, TRGBColor& first, TRGBColor& second) {
  int found = 0;
  auto result = ScanTwoColors(bitmap, first, second, found);
  if (found != 2) return nullptr;
  // Bits and colours are exchanged together, so bit 1 still stands for second. If white was met
  // before black, the inversion gives black bit 0 and the swap makes it first. The inversion also
  // sets the padding bits.
  if (RoundedGray(second) < RoundedGray(first)) {
    InvertBitmap(result.get());
    std::swap(first, second);
  }
  return result;
}

std::unique_ptr<TPxBitmap> ConvertFewColorBitmap(TPxBitmap* bitmap, TRGBColor& first, TRGBColor& second) {
  int found = 0;
  auto result = ScanTwoColors(bitmap, first, second, found);
  if (found != 1 && found != 2) return nullptr;
  // The missing colour is made up so that both references are filled. For an all-white picture
  // first is white and second black, so the step below inverts the image to all ones and swaps the
  // two.
  if (found == 1) second = first == TRGBColor{255, 255, 255} ? TRGBColor{0, 0, 0} : TRGBColor{255, 255, 255};
  if (RoundedGray(second) < RoundedGray(first)) {
    InvertBitmap(result.get());
    std::swap(first, second);
  }
  return result;
}

int NearestPaletteIndex(const TRGBColor* palette, int count, const TRGBColor& color) {
  if (!palette || count <= 0) return 0;
  // The start value lies above the largest possible distance, 3 * 255 = 765, so the first entry is
  // always taken.
  int best = 0, bestDist = 1 << 30;
  for (int i = 0; i < count; ++i) {
    const int d = std::abs(palette[i].r - color.r) + std::abs(palette[i].g - color.g) + std::abs(palette[i].b - color.b);
    if (d < bestDist) {
      bestDist = d;
      best = i;
      if (d == 0) break;
    }
  }
  return best;
}

int QuantizeRowToPalette(const uint8_t* src, uint8_t* dst, int srcBits,
                         const std::function<int(const TRGBColor&)>& colorIndex, int highestIndex,
                         const TRGBColor* palette, int width, int dstBits) {
  // Only the low 16 bits count: 65536 becomes 0 and -1 becomes 65535. The buffers must fit this
  // number, not the raw argument.
  const int n = width & 0xFFFF;
  int result = 0;
  switch (dstBits) {
    case 1: result = (n + 7) / 8; break;
    case 4: result = (n + 1) / 2; break;
    case 8: result = n; break;
    case 24: result = 3 * n; break;
    default: return 0;
  }
  // With a null row the call only reports the destination length, so it can be used to size a
  // buffer. A pair without a conversion returns that length too.
  if (!src || !dst) return result;
  const int top = ClampInt(highestIndex, 0, 255);
  // Only the upper end needs a limit, since the indices come from unsigned pixel bits. Without a
  // palette, every lookup gives a default-constructed colour.
  auto entry = [&](int i) -> TRGBColor {
    if (!palette) return TRGBColor{};
    return palette[i > top ? top : i];
  };
  auto index = [&](const TRGBColor& c) -> int { return colorIndex ? colorIndex(c) : 0; };
  // Even pixels go to the high half of the byte and odd ones to the low half. An index above 15
  // loses its upper bits: 17 is stored as 1.
  auto nibble = [](uint8_t* row, int x, int v) {
    row[x >> 1] |= static_cast<uint8_t>((x & 1) ? (v & 15) : (v & 15) << 4);
  };
  auto putColor = [](uint8_t* row, int x, const TRGBColor& c) { std::memcpy(row + 3 * x, &c, 3); };
  // Joins both depths into one number, 24 to 8 giving 2408. No two pairs collide, as dstBits is
  // below 100 by now.
  const int key = srcBits * 100 + dstBits;
  switch (key) {
    case 101: std::memcpy(dst, src, static_cast<size_t>((n + 7) / 8)); break;
    case 104:
      for (int x = 0; x < n; ++x) nibble(dst, x, GetBit(src, x) ? 1 : 0);
      break;
    case 108:
      for (int x = 0; x < n; ++x) dst[x] = GetBit(src, x) ? 1 : 0;
      break;
    case 124:
      for (int x = 0; x < n; ++x) putColor(dst, x, entry(GetBit(src, x) ? 1 : 0));
      break;
    case 404: std::memcpy(dst, src, static_cast<size_t>((n + 1) / 2)); break;
    case 408:
      for (int x = 0; x < n; ++x) dst[x] = (x & 1) ? (src[x >> 1] & 15) : (src[x >> 1] >> 4);
      break;
    case 424:
      for (int x = 0; x < n; ++x) putColor(dst, x, entry((x & 1) ? (src[x >> 1] & 15) : (src[x >> 1] >> 4)));
      break;
    case 801:
      // Each value's low bit becomes the pixel's bit.
      std::memset(dst, 0, static_cast<size_t>((n + 7) / 8));
      for (int x = 0; x < n; ++x)
        if (src[x] & 1) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      break;
    case 808: std::memcpy(dst, src, static_cast<size_t>(n)); break;
    case 824:
      for (int x = 0; x < n; ++x) putColor(dst, x, entry(src[x]));
      break;
    case 2404:
      for (int x = 0; x < n; ++x) {
        TRGBColor c;
        std::memcpy(&c, src + 3 * x, 3);
        nibble(dst, x, index(c));
      }
      break;
    case 2408:
      for (int x = 0; x < n; ++x) {
        TRGBColor c;
        std::memcpy(&c, src + 3 * x, 3);
        // The index is cut to its low 8 bits and is not limited by highestIndex, so colorIndex has
        // to return 0..255.
        dst[x] = static_cast<uint8_t>(index(c));
      }
      break;
    case 2424: std::memcpy(dst, src, static_cast<size_t>(n) * 3); break;
    case 3224:
      // The fourth byte of each source pixel is dropped and the other three keep their order.
      for (int x = 0; x < n; ++x) std::memcpy(dst + 3 * x, src + 4 * x, 3);
      break;
    default: break;
  }
  return result;
}
