/*
 * Checks colour conversion to and from HSL, inversion of a rectangle and histogram matching
 * against values that can be worked out by hand. The image tests change a bitmap in place and
 * compare it with a copy made by Assign beforehand or with the reference. They repeat with memory
 * and file-backed storage, so the TStorageScope must exist before the bitmaps of that pass.
 */
#include <gtest/gtest.h>

#include "ProcTestUtil.h"
#include "imaging/proc/PxBits.h"
#include "imaging/proc/PxHsl.h"

TEST(Hsl, KnownColoursAndWrapping) {
  // Colours are packed with red in the high byte. Hue is a fraction of the full circle, so green
  // is 1/3 and blue 2/3; grays have no hue and expect 0.
  struct Case {
    uint32_t color;
    double h, s, l;
  } cases[] = {
      {0xFF0000, 0, 1, 0.5},         {0x0000FF, 2.0 / 3, 1, 0.5}, {0x00FF00, 1.0 / 3, 1, 0.5},
      {0x808080, 0, 0, 128 / 255.0}, {0xFF00FF, 5.0 / 6, 1, 0.5}, {0x000000, 0, 0, 0},
  };
  for (const auto& c : cases) {
    double h, s, l;
    RgbToHsl(c.color, h, s, l);
    EXPECT_NEAR(h, c.h, 1e-9) << std::hex << c.color;
    EXPECT_NEAR(s, c.s, 1e-9) << std::hex << c.color;
    EXPECT_NEAR(l, c.l, 1e-9) << std::hex << c.color;
    TRGBColor back;
    HslToRgb(h, s, l, back);
    EXPECT_EQ(PackRGBColor(back), c.color);
  }
  TRGBColor a, b;
  // A hue outside the circle wraps, so 1.25 equals 0.25, whereas saturation and lightness are
  // limited instead.
  HslToRgb(1.25, 1, 0.5, a);
  HslToRgb(0.25, 1, 0.5, b);
  EXPECT_EQ(a, b);
  HslToRgb(0.5, 7, -3, a);  // limited to 0..1
  EXPECT_EQ(a, MakeRGBColor(0, 0, 0));
  // Round trip of arbitrary colours.
  for (uint32_t c = 0; c < 0x1000000; c += 0x0F3A71) {
    double h, s, l;
    RgbToHsl(c, h, s, l);
    HslToRgb(h, s, l, a);
    EXPECT_EQ(PackRGBColor(a), c);
  }
}

TEST(Negative, TwiceRestoresAndOnceInvertsTheRectangleOnly) {
  for (bool file : {false, true}) {
    TStorageScope scope(file);
    for (TPxBitmapPixelFormat f : {px1g, px8p, px8g, px16g, px24RGB, pxRGB48, px32f}) {
      TPxBitmap b(21, 6, f), orig;
      FillRandom(b, 30 + f);
      orig.Assign(&b);
      int calls = 0;
      // The arguments after the callback are the exclusive bottom and right ends: rows 1 to 4 and
      // columns 3 to 16. The callback runs once per row, hence 4 calls, and not at all when just
      // the palette is inverted.
      NegativeRect(
          &b, 3, 1, [&](int) { ++calls; }, 5, 17);
      EXPECT_EQ(calls, f == px8p ? 0 : 4);
      EXPECT_FALSE(BitmapsEqual(&b, &orig)) << int(f);
      // Outside the rectangle nothing changed (px8p changes the palette only).
      if (f == px24RGB) {
        EXPECT_EQ(Pixel24(b, 2, 1), Pixel24(orig, 2, 1));
        EXPECT_EQ(Pixel24(b, 3, 0), Pixel24(orig, 3, 0));
        const TRGBColor o = Pixel24(orig, 3, 1);
        EXPECT_EQ(Pixel24(b, 3, 1), MakeRGBColor(255 - o.r, 255 - o.g, 255 - o.b));
        EXPECT_EQ(Pixel24(b, 17, 4), Pixel24(orig, 17, 4));
      }
      if (f == px1g) {
        // Column 16 is the last one inside, column 17 the first outside; both share a byte, so the
        // edge needs a bit mask.
        EXPECT_NE(Bit(b, 16, 4), Bit(orig, 16, 4));
        EXPECT_EQ(Bit(b, 17, 4), Bit(orig, 17, 4));
      }
      // An empty callback is accepted. This call undoes the first one, and the next two cancel
      // each other after clipping, so even the palette is inverted an even number of times.
      NegativeRect(&b, 3, 1, {}, 5, 17);
      // The whole image twice, with the right and bottom past the edges.
      NegativeRect(&b, -4, 0, {}, 99, 99);
      NegativeRect(&b, 0, -1, {}, 6, 21);
      if (f == px32f) continue;  // 1 - (1 - v) is not exact in floats
      EXPECT_TRUE(BitmapsEqual(&b, &orig)) << int(f) << " file " << file;
    }
  }
}

TEST(MatchHistogram, SelfMatchKeepsAndRemapsToReference) {
  for (bool file : {false, true}) {
    TStorageScope scope(file);
    TPxBitmap ref(16, 16, px24RGB), tgt;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        // Takes each value from 0 to 255 exactly once, which makes the reference histogram uniform
        // in all three channels.
        const auto v = static_cast<uint8_t>(x * 16 + y);
        SetPixel24(ref, x, y, MakeRGBColor(v, static_cast<uint8_t>(255 - v), v));
      }
    tgt.Assign(&ref);
    MatchHistogram(&ref, &tgt);
    int maxDiff = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const TRGBColor a = Pixel24(ref, x, y), b = Pixel24(tgt, x, y);
        maxDiff = std::max({maxDiff, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
      }
    EXPECT_LE(maxDiff, 1);
    TPxBitmap twisted(16, 16, px24RGB);  // reference colours in another order
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) SetPixel24(twisted, x, y, Pixel24(ref, 15 - y, x));
    TPxBitmap dim;
    dim.Assign(&twisted);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const TRGBColor c = Pixel24(dim, x, y);
        // Halving merges neighbours, such as 200 and 201 into 100. Matching cannot separate them
        // again, so the check below allows a difference of 2.
        SetPixel24(dim, x, y, MakeRGBColor(c.r / 2, c.g / 2, c.b / 2));
      }
    MatchHistogram(&ref, &dim);  // a halved image is stretched back
    int far = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) far = std::max(far, std::abs(Pixel24(dim, x, y).r - Pixel24(twisted, x, y).r));
    EXPECT_LE(far, 2) << file;

    // A dark 48-bit target takes the reference's (uniform) spread.
    TPxBitmap dark(16, 16, pxRGB48);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        // Gives 64 levels from 0 to 63, and the factor 257 repeats the byte in both halves of the
        // sample: 63 becomes 0x3F3F.
        const uint16_t v = static_cast<uint16_t>((x * 16 + y) / 4 * 257);
        const uint16_t s[3] = {v, v, v};
        std::memcpy(dark.ScanLine(y) + 6 * x, s, 6);
      }
    MatchHistogram(&ref, &dark);
    uint16_t s[3];
    std::memcpy(s, dark.ScanLine(15) + 6 * 15, 6);
    EXPECT_GE(s[0] >> 8, 250);
    // Divisible by 257 means both bytes are equal, so the result is an 8-bit level spread over 16
    // bits.
    EXPECT_EQ(s[0] % 257, 0);
    std::memcpy(s, dark.ScanLine(0) + 6 * 0, 6);
    EXPECT_LE(s[0] >> 8, 5);

    // Nothing for a non-24-bit reference or an empty image.
    TPxBitmap g(4, 4, px8g), t2(4, 4, px24RGB), empty;
    FillRandom(t2, 3);
    TPxBitmap keep;
    keep.Assign(&t2);
    MatchHistogram(&g, &t2);
    MatchHistogram(&empty, &t2);
    EXPECT_TRUE(BitmapsEqual(&t2, &keep));
  }
}
