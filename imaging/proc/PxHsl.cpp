/*
 * Converts single colours between packed RGB and hue, saturation and lightness, and rewrites
 * bitmap pixels in place for negatives and histogram matching. The two conversions keep no state.
 * NegativeRect branches on the pixel format for each row and takes CMYK and Lab pixels through RGB
 * and back. MatchHistogram first counts the reference's channels, then for each target channel
 * counts, builds a 256-entry table with BuildChannelMap and applies it. While either routine
 * rewrites rows, a scope object holds the bitmap's row access and restores it afterwards.
 */
#include "imaging/proc/PxHsl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxColorSpace.h"
#include "imaging/proc/PxBits.h"
#include "imaging/proc/PxProcRows.h"
#include "imaging/proc/PxRowColors.h"

void RgbToHsl(uint32_t color, double& hue, double& saturation, double& lightness) {
  const double r = ((color >> 16) & 255) / 255.0;
  const double g = ((color >> 8) & 255) / 255.0;
  const double b = (color & 255) / 255.0;
  const double mx = std::max(r, std::max(g, b));
  const double mn = std::min(r, std::min(g, b));
  lightness = (mx + mn) / 2;
  // Gray has to leave here: d would be 0 in the hue division below, and black or white would also
  // make a saturation divisor 0.
  if (mx == mn) {
    hue = 0;
    saturation = 0;
    return;
  }
  const double d = mx - mn;
  saturation = lightness >= 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
  double h;
  // The strongest channel picks the base (red 0, green 2, blue 4, in sixths of a turn) and the
  // difference of the other two shifts it by at most 1. Pure blue gives 0 / 1 + 4 = 4, hence hue
  // 0.667. On a tie red goes before green and green before blue.
  if (mx == r)
    h = (g - b) / d;
  else if (mx != g)
    h = (r - g) / d + 4;
  else
    h = (b - r) / d + 2;
  h /= 6;
  // Only the red case can be negative, when blue exceeds green: -1 / 6 becomes 0.833.
  if (h < 0) h += 1;
  hue = h;
}

namespace {

// Adds or removes one turn only, so t has to lie in -1..2 to end in 0..1. The shifts by a third in
// HslToRgb stay within that once its hue is in 0..1.
inline double Wrap(double t) {
  if (t < 0) t += 1;
  if (t > 1) t -= 1;
  return t;
}

// One channel as a function of its shifted hue: it climbs from p to q over the first sixth of the
// turn, stays at q up to a half, falls back to p at two thirds and rests there.
inline double HueChannel(double p, double q, double t) {
  t = Wrap(t);
  if (6 * t < 1) return p + (q - p) * 6 * t;
  if (2 * t < 1) return q;
  if (3 * t < 2) return p + (q - p) * (2.0 / 3 - t) * 6;
  return p;
}

inline uint8_t ToByte(double v) {
  // Rounds by the current floating-point mode, by default halves to even: 0.5 * 255 = 127.5 gives
  // 128.
  const double r = std::nearbyint(v * 255);
  return r < 0 ? 0 : r > 255 ? 255 : static_cast<uint8_t>(r);
}

}  // namespace

void HslToRgb(double hue, double saturation, double lightness, TRGBColor& color) {
  const double h = Wrap(hue);
  const double s = std::clamp(saturation, 0.0, 1.0);
  const double l = std::clamp(lightness, 0.0, 1.0);
  if (s == 0) {
    const uint8_t v = ToByte(l);
    color = TRGBColor{v, v, v};
    return;
  }
  // q is the highest and p the lowest channel level, with l midway between them. Hue 2/3,
  // saturation 1 and lightness 0.5 give q = 1 and p = 0; only blue, shifted to 1/3, lands on the q
  // plateau, so the result is pure blue.
  const double q = l > 0.5 ? l + s - l * s : l * (1 + s);
  const double p = 2 * l - q;
  color = MakeRGBColor(ToByte(HueChannel(p, q, h + 1.0 / 3)), ToByte(HueChannel(p, q, h)),
                       ToByte(HueChannel(p, q, h - 1.0 / 3)));
}

void NegativeRect(TPxBitmap* bitmap, int x1, int y1, const TPxProgressProc& progress, int y2, int x2) {
  if (!bitmap || bitmap->IsEmpty()) return;
  const TPxBitmapPixelFormat f = bitmap->PixelFormat();
  if (x1 < 0) x1 = 0;
  if (y1 < 0) y1 = 0;
  if (x2 > bitmap->Width()) x2 = bitmap->Width();
  if (y2 > bitmap->Height()) y2 = bitmap->Height();
  // The rectangle plays no part for px8p: even an empty one inverts the whole palette, and
  // progress is not called.
  if (f == px8p) {
    // The palette holds the colours of the whole image.
    TRGBColor* pal = bitmap->Palette();
    for (int i = 0; pal && i < bitmap->PaletteCount(); ++i)
      pal[i] = TRGBColor{static_cast<uint8_t>(255 - pal[i].b), static_cast<uint8_t>(255 - pal[i].g),
                         static_cast<uint8_t>(255 - pal[i].r)};
    if (bitmap->Location() == pxTBitmap)
      for (int i = 0; pal && i < bitmap->PaletteCount(); ++i) bitmap->SetPaletteColor(i, PackRGBColor(pal[i]));
    return;
  }
  if (x1 >= x2 || y1 >= y2) return;
  const int n = x2 - x1;
  TPxRowAccessScope access(bitmap, pxraReadWrite);
  for (int y = y1; y < y2; ++y) {
    uint8_t* row = bitmap->ScanLine(y);
    switch (f) {
      case px1g:
        for (int x = x1; x < x2; ++x) row[x >> 3] ^= static_cast<uint8_t>(0x80 >> (x & 7));
        break;
      case px8g: InvertBytes(row + x1, n); break;
      // Inverting both bytes of a word equals 65535 - v: 0x1234 becomes 0xEDCB. The 64-bit length
      // keeps the product from overflowing int.
      case px16g: InvertBytes(row + 2 * x1, 2 * int64_t(n)); break;
      case px24RGB: InvertBytes(row + 3 * x1, 3 * int64_t(n)); break;
      case pxRGB48: InvertBytes(row + 6 * x1, 6 * int64_t(n)); break;
      case px32f:
        for (int x = x1; x < x2; ++x) {
          float v;
          std::memcpy(&v, row + 4 * x, 4);
          v = 1 - v;
          std::memcpy(row + 4 * x, &v, 4);
        }
        break;
      case pxCMYK:
        // Inverted CMYK: red = C x K / 255 and so on.
        for (int x = x1; x < x2; ++x) {
          uint8_t* p = row + 4 * x;
          const uint32_t rgb = static_cast<uint32_t>(255 - p[2] * p[3] / 255) |
                               static_cast<uint32_t>(255 - p[1] * p[3] / 255) << 8 |
                               static_cast<uint32_t>(255 - p[0] * p[3] / 255) << 16;
          // The brightest inverted channel becomes K and the others are scaled to it, so no
          // quotient exceeds 255. White (255, 255, 255, 255) inverts to RGB 0; K is then raised to
          // 1 to avoid dividing by 0, and 0, 0, 0, 1 still reads as black.
          int k = std::max<int>(rgb & 255, std::max<int>((rgb >> 8) & 255, (rgb >> 16) & 255));
          if (k == 0) k = 1;
          p[0] = static_cast<uint8_t>(((rgb >> 16) & 255) * 255 / k);
          p[1] = static_cast<uint8_t>(((rgb >> 8) & 255) * 255 / k);
          p[2] = static_cast<uint8_t>((rgb & 255) * 255 / k);
          p[3] = static_cast<uint8_t>(k);
        }
        break;
      case pxCIELab:
        for (int x = x1; x < x2; ++x) {
          uint8_t* p = row + 3 * x;
          TRGBColor c = CIELabToRGB(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                    static_cast<uint32_t>(p[2]) << 16);
          c = TRGBColor{static_cast<uint8_t>(255 - c.b), static_cast<uint8_t>(255 - c.g),
                        static_cast<uint8_t>(255 - c.r)};
          const TCIELabColor lab = RGBToCIELab(c);
          std::memcpy(p, &lab, 3);
        }
        break;
      default: break;
    }
    if (progress) progress(static_cast<int>((y - y1 + 1) * 100.0 / (y2 - 1 - y1 + 0.5)));
  }
}

namespace {

// Per channel: the equalising map of the target's histogram followed by the
// inverse of the reference's cumulative histogram.
void BuildChannelMap(const int64_t* refHist, int64_t refCount, const int64_t* tgtHist, int64_t tgtCount,
                     uint8_t* map) {
  double r[256];
  int64_t cum = 0;
  for (int i = 0; i < 256; ++i) {
    cum += refHist[i];
    // Share of reference pixels at or below level i, scaled to 0..255. Both counts must be above
    // 0, which the IsEmpty tests in MatchHistogram ensure.
    r[i] = 255.0 / refCount * cum;
  }
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) {
    int best = 0;
    double bestD = std::fabs(i - r[0]);
    for (int j = 1; j < 256; ++j) {
      const double d = std::fabs(i - r[j]);
      // Strictly less, so the lowest of equally near levels wins. With every reference pixel at
      // 100, r jumps from 0 to 255 there: s is 0 up to 127 and 100 from 128 on.
      if (d < bestD) {
        bestD = d;
        best = j;
      }
    }
    s[i] = static_cast<uint8_t>(best);
  }
  cum = 0;
  for (int i = 0; i < 256; ++i) {
    cum += tgtHist[i];
    const double e = static_cast<double>(cum) * 255 / tgtCount;
    // The target's own cumulative share selects the entry of s. In that example a level with a
    // quarter of the target's pixels at or below it gives 64 and maps to 0, one with half gives
    // 128 and maps to 100.
    const int eq = static_cast<int>(std::nearbyint(e));
    map[i] = s[eq < 0 ? 0 : eq > 255 ? 255 : eq];
  }
}

}  // namespace

void MatchHistogram(TPxBitmap* reference, TPxBitmap* target) {
  if (!reference || !target || reference->PixelFormat() != px24RGB || reference->IsEmpty() || target->IsEmpty())
    return;
  const TPxBitmapPixelFormat tf = target->PixelFormat();
  if (tf != px24RGB && tf != pxRGB48) return;
  int64_t refHist[3][256] = {};
  const int rw = reference->Width(), rh = reference->Height();
  const TPxRowAccess saved = reference->RowAccess();
  reference->SetRowAccess(pxraRead);
  for (int y = 0; y < rh; ++y) {
    const uint8_t* p = reference->ScanLine(y);
    for (int x = 0; x < rw; ++x, p += 3) {
      ++refHist[0][p[0]];
      ++refHist[1][p[1]];
      ++refHist[2][p[2]];
    }
  }
  // Restored before the target's scope opens, so that scope saves the right mode even if both
  // arguments are the same image.
  reference->SetRowAccess(saved);
  const int64_t refCount = static_cast<int64_t>(rw) * rh;
  const int tw = target->Width(), th = target->Height();
  const int64_t tgtCount = static_cast<int64_t>(tw) * th;
  // Channel c of a 24-bit pixel is byte c (blue, green, red); of a 48-bit
  // pixel the sample 2 - c (samples are red, green, blue).
  auto high = [&](const uint8_t* px, int c) -> int {
    if (tf == px24RGB) return px[c];
    uint16_t v;
    std::memcpy(&v, px + 2 * (2 - c), 2);
    return v >> 8;
  };
  const int step = tf == px24RGB ? 3 : 6;
  TPxRowAccessScope access(target, pxraReadWrite);
  for (int c = 0; c < 3; ++c) {
    // The count of a channel must be complete before its first pixel is remapped. Writing channel
    // c leaves the other two untouched, so they can still be counted in later rounds.
    int64_t hist[256] = {};
    for (int y = 0; y < th; ++y) {
      const uint8_t* p = target->ScanLine(y);
      for (int x = 0; x < tw; ++x, p += step) ++hist[high(p, c)];
    }
    uint8_t map[256];
    BuildChannelMap(refHist[c], refCount, hist, tgtCount, map);
    for (int y = 0; y < th; ++y) {
      uint8_t* p = target->ScanLine(y);
      for (int x = 0; x < tw; ++x, p += step) {
        if (tf == px24RGB) {
          p[c] = map[p[c]];
        } else {
          uint16_t v;
          std::memcpy(&v, p + 2 * (2 - c), 2);
          // Times 257 repeats the byte in both halves, so 255 becomes 65535 and 128 becomes 32896.
          // The low byte of the old sample is dropped, leaving at most 256 levels per channel.
          v = static_cast<uint16_t>(map[v >> 8] * 257);
          std::memcpy(p + 2 * (2 - c), &v, 2);
        }
      }
    }
  }
}
