// Pixel-format conversion: every pair of the nine formats on a small image
// with known pixels, checked against values computed here from the rules,
// on memory and on temporary-file storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxColorSpace.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Graphics.h"

namespace {

// The ordered-dither thresholds, indexed [x % 8][y % 8].
const int kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};

// Each source table holds W * H = 16 pixels, and pixel (x, y) is entry y * W + x. A width of 8
// fills exactly one byte of a one-bit row and reaches each x column of the dither matrix.
constexpr int W = 8, H = 2;
const TPxBitmapPixelFormat kFormats[] = {px1g, px8p, px8g, px16g, px24RGB, px32f, pxCMYK, pxRGB48, pxCIELab};

// One pixel of any format, as its bytes.
struct Px {
  std::vector<uint8_t> b;
};

// Source pixels per format (16 each, row-major).
struct Source {
  // 1 is white and 0 is black.
  std::vector<int> bits;                 // px1g
  std::vector<TRGBColor> palette;        // px8p entries
  // Values must stay below the palette size of 5, because ToRGB indexes the palette with them
  // unchecked.
  std::vector<int> index;                // px8p
  std::vector<int> gray8;                // px8g
  std::vector<int> gray16;               // px16g
  std::vector<TRGBColor> rgb;            // px24RGB
  std::vector<float> f;                  // px32f
  std::vector<TCMYKColor> cmyk;          // pxCMYK
  std::vector<TRGB48Color> rgb48;        // pxRGB48
  std::vector<TCIELabColor> lab;         // pxCIELab
};

// Built once on first use and shared by FillSource and the expectation helpers, so what is written
// and what is expected come from the same numbers.
const Source& Src() {
  static const Source s = [] {
    Source s;
    s.bits = {1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 1, 0, 1, 0, 0, 1};
    s.palette = {MakeRGBColor(200, 200, 200), MakeRGBColor(255, 0, 0), MakeRGBColor(0, 0, 0),
                 MakeRGBColor(255, 255, 255), MakeRGBColor(10, 100, 250)};
    s.index = {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 4, 3, 2, 1, 0, 0};
    s.gray8 = {200, 0, 255, 128, 17, 1, 254, 64, 63, 3, 4, 100, 250, 251, 252, 253};
    // Several values sit on rounding edges: 255 and 256 differ in the high byte, 1023 and 1024
    // fall on either side of a dither step, and 65534 is one short of full white. 51400 is 200 *
    // 257, the wide form of gray 200.
    s.gray16 = {51400, 0, 65535, 32768, 1000, 1023, 1024, 65534, 256, 255, 40000, 12345, 60000, 2, 3000, 49151};
    s.rgb = {MakeRGBColor(200, 200, 200), MakeRGBColor(255, 255, 255), MakeRGBColor(0, 0, 0),
             MakeRGBColor(255, 0, 0),     MakeRGBColor(0, 255, 0),     MakeRGBColor(0, 0, 255),
             MakeRGBColor(10, 100, 250),  MakeRGBColor(128, 64, 32),   MakeRGBColor(1, 2, 3),
             MakeRGBColor(250, 251, 252), MakeRGBColor(77, 77, 77),    MakeRGBColor(200, 200, 200),
             MakeRGBColor(0, 128, 255),   MakeRGBColor(33, 66, 99),    MakeRGBColor(254, 254, 254),
             MakeRGBColor(12, 200, 34)};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Includes values below 0 and above 1 and a NaN, so clamping is tested in each conversion that
    // starts from float.
    s.f = {0.0f, 1.5f, 1.0f, 0.5f, -0.25f, nan, 200.0f / 255.0f, 0.25f,
           0.999f, 0.001f, 2.0f, 0.75f, 0.1f, 0.9f, 1e-6f, 0.3333f};
    // The channels are light, not ink: all 255 is white, and a last component of 0 gives black
    // whatever the others hold.
    s.cmyk = {{255, 255, 255, 255}, {0, 0, 0, 0}, {255, 0, 0, 255}, {10, 20, 30, 200},
              {128, 128, 128, 128}, {255, 255, 255, 1}, {1, 2, 3, 4}, {200, 100, 50, 250},
              {0, 255, 0, 255}, {0, 0, 255, 255}, {90, 90, 90, 90}, {255, 255, 0, 255},
              {17, 34, 51, 68}, {250, 250, 250, 250}, {128, 0, 64, 255}, {255, 255, 255, 128}};
    s.rgb48 = {{65535, 65535, 65535}, {0, 0, 0}, {51400, 51400, 51400}, {65535, 0, 0},
               {0, 65535, 0}, {0, 0, 65535}, {256, 512, 768}, {255, 255, 255},
               {40000, 20000, 10000}, {65280, 65280, 65280}, {1, 2, 3}, {12345, 23456, 34567},
               {32768, 32768, 32768}, {65534, 65534, 65534}, {100, 60000, 100}, {30000, 30000, 30001}};
    s.lab = {{255, 0, 0}, {0, 0, 0}, {128, 20, -30}, {200, -10, 10},
             {54, 80, 67}, {100, 0, 0}, {230, 5, 90}, {30, -40, -40},
             {255, 0, 0}, {128, 0, 0}, {160, 60, -60}, {90, 10, 10},
             {240, -5, -5}, {10, 0, 0}, {180, -60, 40}, {70, 40, 20}};
    return s;
  }();
  return s;
}

// Allocates the W x H image in format f and writes the source pixels straight into its rows. The
// storage settings of bmp must be chosen before the call, since the allocation happens here.
void FillSource(TPxBitmap& bmp, TPxBitmapPixelFormat f) {
  const Source& s = Src();
  bmp.Allocate(W, H, f);
  if (f == px8p)
    for (size_t i = 0; i < s.palette.size(); ++i) bmp.SetPaletteColor(static_cast<int>(i), PackRGBColor(s.palette[i]));
  for (int y = 0; y < H; ++y) {
    uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < W; ++x) {
      const size_t i = static_cast<size_t>(y * W + x);
      switch (f) {
        case px1g:
          // The leftmost pixel is the highest bit. Row 0 holds 1,0,1,1,0,0,1,0 and becomes 0xB2.
          // Zeros are cleared explicitly, so the result does not depend on what the row held
          // before.
          if (s.bits[i]) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
          else row[x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8)));
          break;
        case px8p: row[x] = static_cast<uint8_t>(s.index[i]); break;
        case px8g: row[x] = static_cast<uint8_t>(s.gray8[i]); break;
        case px16g: {
          const auto v = static_cast<uint16_t>(s.gray16[i]);
          std::memcpy(row + 2 * x, &v, 2);
          break;
        }
        // Copies the struct as it lies in memory, blue first, which is the byte order Expected and
        // Actual use for this format.
        case px24RGB: std::memcpy(row + 3 * x, &s.rgb[i], 3); break;
        case px32f: std::memcpy(row + 4 * x, &s.f[i], 4); break;
        case pxCMYK: std::memcpy(row + 4 * x, &s.cmyk[i], 4); break;
        case pxRGB48: std::memcpy(row + 6 * x, &s.rgb48[i], 6); break;
        case pxCIELab: std::memcpy(row + 3 * x, &s.lab[i], 3); break;
        default: break;
      }
    }
  }
}

// --- the rules, written out independently of the conversion code

int Gray(const TRGBColor& c) { return (c.r * 21 + c.g * 71 + c.b * 8) / 100; }
// Clamps to 0..1 and counts NaN as 0: 1.5 becomes 1 and -0.25 becomes 0.
double F01(float f) { return std::isnan(f) ? 0.0 : std::min(1.0, std::max(0.0, static_cast<double>(f))); }

// The 24-bit colour of source pixel i.
TRGBColor ToRGB(TPxBitmapPixelFormat f, size_t i) {
  const Source& s = Src();
  switch (f) {
    case px1g: return s.bits[i] ? MakeRGBColor(255, 255, 255) : MakeRGBColor(0, 0, 0);
    case px8p: return s.palette[static_cast<size_t>(s.index[i])];
    case px8g: { auto v = static_cast<uint8_t>(s.gray8[i]); return MakeRGBColor(v, v, v); }
    // Keeps the high byte: 51400 / 256 gives 200, and 1023 / 256 gives 3.
    case px16g: { auto v = static_cast<uint8_t>(s.gray16[i] / 256); return MakeRGBColor(v, v, v); }
    case px24RGB: return s.rgb[i];
    // Truncates rather than rounds, so 0.5 gives 127. The 1e-4 keeps a value such as 200/255,
    // which float may store slightly low, from dropping to 199.
    case px32f: { auto v = static_cast<uint8_t>(std::lround(std::floor(F01(s.f[i]) * 255 + 1e-4))); return MakeRGBColor(v, v, v); }
    case pxCMYK: {
      const TCMYKColor c = s.cmyk[i];
      // Scales each channel by k and truncates: {10, 20, 30, 200} gives 7, 15, 23.
      return MakeRGBColor(static_cast<uint8_t>(c.c * c.k / 255), static_cast<uint8_t>(c.m * c.k / 255),
                          static_cast<uint8_t>(c.y * c.k / 255));
    }
    case pxRGB48: {
      const TRGB48Color c = s.rgb48[i];
      return MakeRGBColor(static_cast<uint8_t>(c.r / 256), static_cast<uint8_t>(c.g / 256), static_cast<uint8_t>(c.b / 256));
    }
    // Relies on the library's own Lab function, so the table test checks that the conversion
    // agrees with it, not that the Lab formula is right.
    case pxCIELab: return CIELabToRGB(s.lab[i]);
    default: return {};
  }
}

// Tells whether a pair is converted from the source's own values or by way of 24-bit colour. The
// table test asks this for px1g targets, where the answer is false just for pxCMYK and pxCIELab.
bool Direct(TPxBitmapPixelFormat s, TPxBitmapPixelFormat t) {
  if (s == px24RGB || t == px24RGB) return true;
  if (s == pxCMYK || s == pxCIELab) return false;
  if (t == pxCMYK || t == pxCIELab) return false;
  if (s == pxRGB48) return t == px1g || t == px8g || t == px16g || t == px32f;
  return true;
}

// Dither level (0..255) or, for 16-bit gray, -1 - word.
int Level(TPxBitmapPixelFormat f, size_t i, bool direct) {
  const Source& s = Src();
  if (!direct) return Gray(ToRGB(f, i));
  switch (f) {
    case px8g: return s.gray8[i];
    // Packs the full word into a negative number so that DitherBit can tell it from an 8-bit
    // level: 0 becomes -1 and 65535 becomes -65536, so no word collides with 0..255.
    case px16g: return -1 - s.gray16[i];
    case px32f: return static_cast<int>(std::floor(F01(s.f[i]) * 255 + 1e-4));
    case pxRGB48: {
      const TRGB48Color c = s.rgb48[i];
      // Takes the high bytes before weighting. {40000, 20000, 10000} gives 156, 78, 39, then 9126
      // / 100 = 91.
      return ((c.r / 256) * 21 + (c.g / 256) * 71 + (c.b / 256) * 8) / 100;
    }
    default: return Gray(ToRGB(f, i));
  }
}

// Returns true for white. The level is compared with the matrix threshold (0..63) at this
// position, after being reduced to the same 0..63 range.
bool DitherBit(int level, int x, int y) {
  if (level < 0) {
    const int w = -1 - level;
    // Full scale needs its own test: 65535 >> 10 is 63, which is not above the threshold 63. The
    // source has 65534 at pixel (7, 0), where the threshold is 63, so that pixel must come out
    // black.
    return w == 65535 || kBayer[x % 8][y % 8] < (w >> 10);
  }
  // The same exception for 8 bits: 255 / 4 is 63 and would leave one position in 64 black. Level
  // 128 gives 32, so thresholds 0 to 31 turn white.
  return level == 255 || kBayer[x % 8][y % 8] < level / 4;
}

// Expected bytes of target pixel i; for px8p the palette colour is checked
// instead of the index (the index order is checked separately).
std::vector<uint8_t> Expected(TPxBitmapPixelFormat sf, TPxBitmapPixelFormat tf, size_t i) {
  const Source& s = Src();
  const TRGBColor c = ToRGB(sf, i);
  // These helpers return the value's bytes in the machine's own order, the form in which Actual
  // reads them from a row.
  auto word = [](int v) {
    const auto w = static_cast<uint16_t>(v);
    std::vector<uint8_t> out(2);
    std::memcpy(out.data(), &w, 2);
    return out;
  };
  auto flt = [](double v) {
    const auto f = static_cast<float>(v);
    std::vector<uint8_t> out(4);
    std::memcpy(out.data(), &f, 4);
    return out;
  };
  auto rgb48 = [](int r, int g, int b) {
    const TRGB48Color v{static_cast<uint16_t>(r), static_cast<uint16_t>(g), static_cast<uint16_t>(b)};
    std::vector<uint8_t> out(6);
    std::memcpy(out.data(), &v, 6);
    return out;
  };
  switch (tf) {
    case px8g:
      if (sf == pxRGB48) return {static_cast<uint8_t>(Level(sf, i, true))};
      if (sf == px16g) return {static_cast<uint8_t>(s.gray16[i] >> 8)};
      // Also covers the float source: its three channels are equal and the weights add up to 100,
      // so Gray returns the channel value unchanged.
      return {static_cast<uint8_t>(Gray(c))};
    case px16g:
      if (sf == px1g) return word(s.bits[i] ? 65535 : 0);
      // Multiplying by 257 repeats the byte in both halves of the word, so 255 reaches 65535
      // exactly and 200 becomes 51400.
      if (sf == px8g) return word(s.gray8[i] * 257);
      if (sf == px16g) return word(s.gray16[i]);
      // The margin plays the same part as in the 8-bit case, scaled for 65535 steps; 0.25 gives
      // 16383.75 and truncates to 16383.
      if (sf == px32f) return word(static_cast<int>(std::floor(F01(s.f[i]) * 65535 + 1e-2)));
      if (sf == pxRGB48) {
        const TRGB48Color v = s.rgb48[i];
        // The weights add up to 1000 and the largest sum is 65535000, so int is wide enough.
        // {40000, 20000, 10000} gives 23490.
        return word((v.r * 212 + v.g * 713 + v.b * 75) / 1000);
      }
      // Widens each channel to 16 bits before weighting, which keeps precision the 8-bit gray
      // would lose: pure red gives 13893.
      return word((c.r * 257 * 212 + c.g * 257 * 713 + c.b * 257 * 75) / 1000);
    case px24RGB: return {c.b, c.g, c.r};
    case px32f:
      if (sf == px1g) return flt(s.bits[i] ? 1.0 : 0.0);
      if (sf == px8g) return flt(s.gray8[i] / 255.0);
      if (sf == px16g) return flt(s.gray16[i] / 65535.0);
      if (sf == pxRGB48) {
        const TRGB48Color v = s.rgb48[i];
        // The weights add up to 1, but floating-point rounding could push white just above it,
        // hence the cap.
        return flt(std::min(1.0, (v.r * 0.2126 + v.g * 0.7152 + v.b * 0.0722) / 65535.0));
      }
      return flt((c.r * 0.2126 + c.g * 0.7152 + c.b * 0.0722) / 255.0);
    case pxRGB48:
      if (sf == px16g) return rgb48(s.gray16[i], s.gray16[i], s.gray16[i]);
      if (sf == px32f) {
        const int v = static_cast<int>(std::floor(F01(s.f[i]) * 65535 + 1e-2));
        return rgb48(v, v, v);
      }
      // Remaining sources pass through 24-bit colour, so the low byte repeats the high one; the
      // two gray formats above keep their finer values instead.
      return rgb48(c.r * 257, c.g * 257, c.b * 257);
    case pxCMYK: {
      // k is the brightest channel and the others are scaled against it: (10, 100, 250) gives {10,
      // 102, 255, 250}. Black would divide by zero, so k is raised to 1 and the result is {0, 0,
      // 0, 1}.
      int k = std::max({c.r, c.g, c.b});
      if (k == 0) k = 1;
      return {static_cast<uint8_t>(c.r * 255 / k), static_cast<uint8_t>(c.g * 255 / k),
              static_cast<uint8_t>(c.b * 255 / k), static_cast<uint8_t>(k)};
    }
    case pxCIELab: {
      const TCIELabColor l = RGBToCIELab(c);
      return {l.l, static_cast<uint8_t>(l.a), static_cast<uint8_t>(l.b)};
    }
    case px8p: {
      // Gray sources get the ramp: the colour is the gray value itself.
      int v = -1;
      // v stays -1 for sources that are not gray levels, which then fall through to the plain
      // colour below.
      if (sf == px8g) v = s.gray8[i];
      if (sf == px16g) v = s.gray16[i] >> 8;
      if (sf == px32f) v = Level(sf, i, true);
      if (v >= 0) return {static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)};
      return {c.b, c.g, c.r};
    }
    default: return {};
  }
}

// Reads a pixel in the form Expected and DitherBit are compared in: one 0 or 1 for px1g, the
// looked-up colour for px8p, and raw bytes for the rest.
std::vector<uint8_t> Actual(TPxBitmap& bmp, int x, int y) {
  const uint8_t* row = bmp.ScanLine(y);
  switch (bmp.PixelFormat()) {
    case px1g: return {static_cast<uint8_t>((row[x / 8] >> (7 - x % 8)) & 1)};
    case px8g: return {row[x]};
    case px8p: {
      const TRGBColor c = bmp.GetPaletteColor(row[x]);
      return {c.b, c.g, c.r};
    }
    default: {
      // Bytes per pixel, valid here because the formats that reach this branch use whole bytes,
      // for example 6 for pxRGB48.
      const int n = bmp.BitCount() / 8;
      return std::vector<uint8_t>(row + n * x, row + n * (x + 1));
    }
  }
}

class ConvertTable : public ::testing::TestWithParam<bool> {};

// Runs all 72 ordered pairs of different formats. The parameter selects temporary-file storage
// when true and memory when false.
TEST_P(ConvertTable, EveryPairMatchesTheRules) {
  const bool onFile = GetParam();
  for (TPxBitmapPixelFormat sf : kFormats) {
    for (TPxBitmapPixelFormat tf : kFormats) {
      if (sf == tf) continue;
      SCOPED_TRACE(testing::Message() << "from " << int(sf) << " to " << int(tf));
      TPxBitmap bmp;
      // Must come before FillSource: a threshold of 0 sends the allocation to a file, which the
      // Location check below confirms.
      if (onFile) bmp.SetMemoryThreshold(0);
      bmp.SetBWConversion(0);
      // The conversion happens in place, so each pair starts from a freshly filled bitmap.
      FillSource(bmp, sf);
      // An alpha channel with a pattern travels with the image.
      TPxBitmap* alpha = bmp.GetAlphaChannel();
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) alpha->ScanLine(y)[x] = static_cast<uint8_t>(x * 30 + y);
      bmp.SetPixelFormat(tf);
      // Stops here on a mismatch, because Actual picks the pixel layout from the bitmap's format.
      ASSERT_EQ(bmp.PixelFormat(), tf);
      ASSERT_EQ(bmp.Width(), W);
      ASSERT_EQ(bmp.Height(), H);
      EXPECT_EQ(bmp.Location(), onFile ? pxFile : pxMemory);
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          const size_t i = static_cast<size_t>(y * W + x);
          std::vector<uint8_t> want;
          if (tf == px1g) want = {static_cast<uint8_t>(DitherBit(Level(sf, i, Direct(sf, tf)), x, y))};
          else want = Expected(sf, tf, i);
          EXPECT_EQ(Actual(bmp, x, y), want) << "pixel " << x << "," << y;
        }
      }
      // Checked before the pixels are read, since GetAlphaChannel creates a channel when there is
      // none and would hide a lost one.
      ASSERT_TRUE(bmp.HasAlphaChannel());
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) EXPECT_EQ(bmp.GetAlphaChannel()->ScanLine(y)[x], x * 30 + y);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Storage, ConvertTable, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

TEST(Convert, ColourToPaletteKeepsFirstSeenOrderAndOneBitUsesTwoEntries) {
  TPxBitmap bmp;
  FillSource(bmp, px24RGB);
  bmp.SetPixelFormat(px8p);
  // 14 distinct colours in first-seen order.
  std::vector<TRGBColor> seen;
  // Pixel 11 repeats the colour of pixel 0, so it must reuse index 0, and pixel 12 takes the next
  // new index, 11.
  for (const TRGBColor& c : Src().rgb)
    if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const TRGBColor c = Src().rgb[static_cast<size_t>(y * W + x)];
      EXPECT_EQ(bmp.ScanLine(y)[x], std::find(seen.begin(), seen.end(), c) - seen.begin());
    }

  TPxBitmap bits;
  FillSource(bits, px1g);
  bits.SetPixelFormat(px8p);
  EXPECT_EQ(bits.GetPaletteColor(0), MakeRGBColor(0, 0, 0));
  EXPECT_EQ(bits.GetPaletteColor(1), MakeRGBColor(255, 255, 255));
  // The unused entries must be black.
  for (int i = 2; i < 256; ++i) EXPECT_EQ(bits.GetPaletteColor(i), TRGBColor{});
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) EXPECT_LE(bits.ScanLine(y)[x], 1);
}

// Fills an 8 x 8 image of the format with one gray level (0..255 scale).
void FillUniform(TPxBitmap& bmp, TPxBitmapPixelFormat f, int level8) {
  // An 8 x 8 image meets each of the 64 dither thresholds once, so the number of white pixels
  // follows directly from the level.
  bmp.Allocate(8, 8, f);
  for (int y = 0; y < 8; ++y) {
    uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < 8; ++x) {
      switch (f) {
        case px8g: row[x] = static_cast<uint8_t>(level8); break;
        case px16g: { const auto v = static_cast<uint16_t>(level8 * 257); std::memcpy(row + 2 * x, &v, 2); break; }
        case px24RGB: std::memset(row + 3 * x, level8, 3); break;
        case px32f: { const float v = level8 / 255.0f; std::memcpy(row + 4 * x, &v, 4); break; }
        case pxRGB48: { const auto v = static_cast<uint16_t>(level8 * 257); for (int c = 0; c < 3; ++c) std::memcpy(row + 6 * x + 2 * c, &v, 2); break; }
        default: break;
      }
    }
  }
}

int SetBits(TPxBitmap& bmp) {
  int n = 0;
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) n += (bmp.ScanLine(y)[x / 8] >> (7 - x % 8)) & 1;
  return n;
}

TEST(Convert, OrderedDitherKeepsWhiteWhiteAndBlackBlackAndHalvesMidGray) {
  // The wider formats store the same level: 128 becomes 32896 in 16 bits, and 32896 >> 10 is 32,
  // the same step as 128 / 4. Hence one expected count serves all five.
  for (TPxBitmapPixelFormat f : {px8g, px16g, px24RGB, px32f, pxRGB48}) {
    SCOPED_TRACE(int(f));
    for (const auto& [level, white] : {std::pair{255, 64}, std::pair{0, 0}, std::pair{128, 32}}) {
      TPxBitmap bmp;
      bmp.SetBWConversion(0);
      FillUniform(bmp, f, level);
      bmp.SetPixelFormat(px1g);
      EXPECT_EQ(SetBits(bmp), white) << "level " << level;
    }
  }
}

TEST(Convert, FloatValuesAreClampedAndSixteenBitFullScaleIsWhite) {
  TPxBitmap bmp(3, 1, px32f);
  const float v[3] = {1.5f, -3.0f, std::numeric_limits<float>::quiet_NaN()};
  std::memcpy(bmp.ScanLine(0), v, sizeof(v));
  bmp.SetPixelFormat(px8g);
  EXPECT_EQ(bmp.ScanLine(0)[0], 255);
  EXPECT_EQ(bmp.ScanLine(0)[1], 0);
  EXPECT_EQ(bmp.ScanLine(0)[2], 0);

  // White 48-bit colour through float stays white.
  TPxBitmap white(1, 1, pxRGB48);
  std::memset(white.ScanLine(0), 0xFF, 6);
  white.SetPixelFormat(px32f);
  float f;
  std::memcpy(&f, white.ScanLine(0), 4);
  EXPECT_FLOAT_EQ(f, 1.0f);
  // The second step truncates, so a float even slightly below 1 must still come back as 255.
  white.SetPixelFormat(px8g);
  EXPECT_EQ(white.ScanLine(0)[0], 255);
}

TEST(Convert, EightAndSixteenBitGrayRoundTripThroughFloat) {
  TPxBitmap bmp(256, 1, px8g);
  for (int x = 0; x < 256; ++x) bmp.ScanLine(0)[x] = static_cast<uint8_t>(x);
  // Dividing by 255 and multiplying back can land just under the original integer, so plain
  // truncation would lose a level for some inputs.
  bmp.SetPixelFormat(px32f);
  bmp.SetPixelFormat(px8g);
  for (int x = 0; x < 256; ++x) ASSERT_EQ(bmp.ScanLine(0)[x], x);

  TPxBitmap words(1024, 1, px16g);
  for (int x = 0; x < 1024; ++x) {
    // Spreads 1024 samples over the whole range with varying low bits: x = 1 gives 65 and x = 1023
    // gives 65535.
    const auto v = static_cast<uint16_t>(x * 64 + x % 64);
    std::memcpy(words.ScanLine(0) + 2 * x, &v, 2);
  }
  words.SetPixelFormat(px32f);
  words.SetPixelFormat(px16g);
  for (int x = 0; x < 1024; ++x) {
    uint16_t v;
    std::memcpy(&v, words.ScanLine(0) + 2 * x, 2);
    ASSERT_EQ(v, x * 64 + x % 64);
  }
}

TEST(Convert, OneBitThroughLabAndBackByThresholdIsUnchanged) {
  for (bool onFile : {false, true}) {
    TPxBitmap bmp;
    if (onFile) bmp.SetMemoryThreshold(0);
    FillSource(bmp, px1g);
    // Choice 1 is the mean threshold. Half of the 16 pixels are white, so the mean lies midway and
    // small Lab rounding errors cannot flip a pixel.
    bmp.SetBWConversion(1);
    bmp.SetPixelFormat(pxCIELab);
    bmp.SetPixelFormat(px1g);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        EXPECT_EQ((bmp.ScanLine(y)[x / 8] >> (7 - x % 8)) & 1, Src().bits[static_cast<size_t>(y * W + x)]);
  }
}

TEST(Convert, ThresholdUsesTheMeanGrayLevel) {
  // Gray levels 10, 20, ..., 80: mean 45; below it black.
  TPxBitmap bmp(8, 1, px24RGB);
  for (int x = 0; x < 8; ++x) std::memset(bmp.ScanLine(0) + 3 * x, 10 * (x + 1), 3);
  bmp.SetBWConversion(1);
  bmp.SetPixelFormat(px1g);
  // Pixels 0 to 3 (10 to 40) lie below 45 and stay black; pixels 4 to 7 (50 to 80) turn white and
  // occupy the low four bits.
  EXPECT_EQ(bmp.ScanLine(0)[0], 0x0F);
}

TEST(Convert, SameFormatEmptyAndOtherChoices) {
  TPxBitmap bmp;
  FillSource(bmp, px8p);
  // Entry 200 is used by no pixel, so it would be lost if converting to the same format rebuilt
  // the palette.
  bmp.SetPaletteColor(200, 0x123456);
  bmp.SetPixelFormat(px8p);
  EXPECT_EQ(PackRGBColor(bmp.GetPaletteColor(200)), 0x123456u);
  EXPECT_EQ(bmp.ScanLine(0)[1], 1);

  TPxBitmap none;
  // A bitmap may have a size but no format yet; choosing one then gives it rows, here 4 pixels * 3
  // bytes = 12.
  none.Allocate(4, 3, pxNone);
  none.SetPixelFormat(px24RGB);
  EXPECT_EQ(none.PixelFormat(), px24RGB);
  EXPECT_EQ(none.Width(), 4);
  EXPECT_EQ(none.RowLength(), 12);

  TPxBitmap zero;
  // With a zero width there is nothing to allocate, and the call must leave the bitmap empty
  // without throwing.
  zero.Allocate(0, 3, pxNone);
  zero.SetPixelFormat(px24RGB);
  EXPECT_TRUE(zero.IsEmpty());

  // A choice other than dither or threshold leaves the bits black.
  TPxBitmap other;
  FillUniform(other, px8g, 255);
  other.SetBWConversion(7);
  other.SetPixelFormat(px1g);
  EXPECT_EQ(SetBits(other), 0);
}

TEST(Convert, ConvertFromRefusesOtherSizes) {
  TPxBitmap src(4, 4, px8g), dst(4, 3, px24RGB);
  std::memset(dst.ScanLine(0), 7, 12);
  src.GetAlphaChannel();
  // Three rows against four: the call returns without an exception, the target pixels stay as they
  // were, and the source keeps its alpha channel.
  dst.ConvertFrom(&src);
  EXPECT_EQ(dst.ScanLine(0)[0], 7);
  EXPECT_TRUE(src.HasAlphaChannel());
  EXPECT_FALSE(dst.HasAlphaChannel());
}

TEST(Convert, SystemBitmapRowsAlwaysAgreeWithTheFormat) {
  TPxBitmap bmp;
  FillSource(bmp, px24RGB);
  bmp.SetLocation(pxTBitmap);
  ASSERT_EQ(bmp.Location(), pxTBitmap);

  // Formats the system bitmap cannot hold are refused; nothing changes.
  for (TPxBitmapPixelFormat f : {px32f, pxCMYK, pxRGB48, pxCIELab}) {
    // The refusal has to come before anything is altered: the format, the system bitmap and the
    // pixel data are each checked afterwards.
    EXPECT_THROW(bmp.SetPixelFormat(f), EInvalidGraphic);
    EXPECT_EQ(bmp.PixelFormat(), px24RGB);
    EXPECT_EQ(bmp.GetTBitmap()->PixelFormat(), pf24bit);
    EXPECT_EQ(Actual(bmp, 6, 0), Expected(px24RGB, px24RGB, 6));
  }

  TPxBitmap gray;
  FillSource(gray, px24RGB);
  gray.SetLocation(pxTBitmap);
  gray.SetPixelFormat(px16g);  // kept as 8-bit gray
  EXPECT_EQ(gray.PixelFormat(), px8g);
  EXPECT_EQ(gray.GetTBitmap()->PixelFormat(), pf8bit);
  for (int x = 0; x < W; ++x) EXPECT_EQ(gray.ScanLine(1)[x], Gray(Src().rgb[static_cast<size_t>(W + x)]));

  TPxBitmap pal;
  FillSource(pal, px24RGB);
  pal.SetLocation(pxTBitmap);
  pal.SetPixelFormat(px8p);
  EXPECT_EQ(pal.PixelFormat(), px8p);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Looks the index up in the system bitmap's own colour table, which must hold the converted
      // palette too.
      const TRGBQuad q = pal.GetTBitmap()->GetColor(pal.ScanLine(y)[x]);
      EXPECT_EQ(MakeRGBColor(q.rgbRed, q.rgbGreen, q.rgbBlue), Src().rgb[static_cast<size_t>(y * W + x)]);
    }

  // A caller's system bitmap is converted in place and stays the caller's.
  {
    // Declared outside the inner block so that it outlives the attached TPxBitmap; the checks
    // after the block show that it keeps its converted pixels once that object is destroyed.
    TBitmap callers;
    {
      TPxBitmap src;
      FillSource(src, px24RGB);
      TPxBitmap attached;
      attached.AttachTBitmap(&callers, true);
      callers.SetPixelFormat(pf24bit);
      callers.SetSize(W, H);
      // The format and size were changed directly on the system bitmap, so the attached object
      // must take them over before its rows are used.
      attached.SyncWithTBitmap();
      for (int y = 0; y < H; ++y) std::memcpy(attached.ScanLine(y), src.ScanLine(y), 3 * W);
      attached.SetPixelFormat(px8g);
      EXPECT_EQ(attached.PixelFormat(), px8g);
    }
    ASSERT_EQ(callers.PixelFormat(), pf8bit);
    ASSERT_EQ(callers.Width(), W);
    for (int x = 0; x < W; ++x) EXPECT_EQ(callers.ScanLine(0)[x], Gray(Src().rgb[static_cast<size_t>(x)]));
  }

  TPxBitmap bits;
  FillSource(bits, px1g);
  bits.SetLocation(pxTBitmap);
  bits.SetPixelFormat(px24RGB);
  EXPECT_EQ(bits.GetTBitmap()->PixelFormat(), pf24bit);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      EXPECT_EQ(Actual(bits, x, y), Expected(px1g, px24RGB, static_cast<size_t>(y * W + x)));
  // The default-free choice of threshold makes the way back exact: pure black and white lie on
  // opposite sides of the mean, whereas dithering is not needed here.
  bits.SetBWConversion(1);
  bits.SetPixelFormat(px1g);
  EXPECT_EQ(bits.GetTBitmap()->PixelFormat(), pf1bit);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      EXPECT_EQ((bits.ScanLine(y)[x / 8] >> (7 - x % 8)) & 1, Src().bits[static_cast<size_t>(y * W + x)]);
}

}  // namespace

// A page large enough to be converted in bands on the workers gives the same
// gray as the row-by-row path of a file-backed page, band edges included.
TEST(Convert, BandedGrayEqualsRowByRow) {
  // 1003 rows do not divide evenly by 2, 4 or 8, so splitting into that many bands leaves bands of
  // unequal height.
  const int w = 1201, h = 1003;
  TPxBitmap page(w, h, px24RGB);
  page.SetLocation(pxMemory);
  // A fixed seed makes the noise the same on every run. The unsigned arithmetic wraps by
  // definition, and the top byte is used because the low bits of such a generator repeat quickly.
  uint32_t seed = 7;
  for (int y = 0; y < h; ++y) {
    uint8_t* r = page.ScanLine(y);
    for (int i = 0; i < w * 3; ++i) r[i] = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  }
  TPxBitmap banded(w, h, px8g);
  banded.SetLocation(pxMemory);
  // ConvertFrom writes into the target's existing format and size, so both targets are created as
  // px8g with the page's dimensions.
  banded.ConvertFrom(&page);
  TPxBitmap serial(w, h, px8g);
  serial.SetLocation(pxFile);
  serial.ConvertFrom(&page);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = page.ScanLine(y);
    std::vector<uint8_t> a(banded.ScanLine(y), banded.ScanLine(y) + w);
    std::vector<uint8_t> b(serial.ScanLine(y), serial.ScanLine(y) + w);
    ASSERT_EQ(a, b) << "row " << y;
    // Compares the first pixel with the independent rule as well, so an error shared by both paths
    // would show. The bytes are stored blue first, hence s[2] is red.
    ASSERT_EQ(a[0], Gray(MakeRGBColor(s[2], s[1], s[0]))) << "row " << y;
  }
}
