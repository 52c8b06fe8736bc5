// Image rendering: the stretch into 24-bit back buffers against a plain
// floating-point reference, the display adjustments, blending, the filtered
// paths, the copy with alpha, and sending a page to a canvas in bands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxRender.h"
#include "imaging/proc/PxDib.h"
#include "imaging/proc/PxResample.h"
#include "platform/core/Canvas.h"
#include "platform/core/Graphics.h"

namespace {

// A seeded generator makes the bytes the same on each run, so a failing round can be repeated. It
// fills the row by its byte length, not by its width in pixels, so the unused bits after the last
// pixel of a 1-bit row are random too.
TPxBitmap* Patterned(TPxBitmap& b, int w, int h, TPxBitmapPixelFormat f, uint32_t seed) {
  b.Allocate(w, h, f);
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int i = 0; i < b.RowLength(); ++i) row[i] = static_cast<uint8_t>(rng());
  }
  return &b;
}

// Gives the target a known value, so that a pixel the renderer left alone can be told from one it
// drew.
void FillDest(TPxBitmap& d, uint8_t v) {
  for (int y = 0; y < d.Height(); ++y) std::memset(d.ScanLine(y), v, static_cast<size_t>(d.RowLength()));
}

TRGBColor Px(TPxBitmap& b, int x, int y) { return *b.RGBPixelPtr(x, y); }

// What a straightforward renderer draws at destination (X, Y): the source
// pixel at floor of the real-valued map, or nothing when outside.
bool ReferenceSource(int X, int Y, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh, int W, int H,
                     int& col, int& row) {
  // The right and bottom edges are exclusive. On this early return col and row stay unset, so
  // callers may read them only after a true result.
  if (X < dx || Y < dy || X >= dx + dw || Y >= dy + dh) return false;
  // Floor, not a cast alone, because the map can be negative: with sx = -1, sw = 1 and dw = 2 the
  // second column maps to -0.5. Floor gives -1, which is outside, while truncation would give 0
  // and draw source column 0 where nothing belongs.
  col = static_cast<int>(std::floor(sx + (X - dx) * static_cast<double>(sw) / dw));
  row = static_cast<int>(std::floor(sy + (Y - dy) * static_cast<double>(sh) / dh));
  return col >= 0 && row >= 0 && col < W && row < H;
}

}  // namespace

TEST(PxRender, NearestMatchesReferenceAtRandomGeometry) {
  std::mt19937 rng(7);
  // The same geometry code must serve 3-byte, 1-byte and 1-bit sources. The size 37 x 29 is no
  // multiple of 8, so a 1-bit row ends inside a byte.
  for (TPxBitmapPixelFormat f : {px24RGB, px8g, px1g}) {
    TPxBitmap src;
    Patterned(src, 37, 29, f, 11);
    for (int round = 0; round < 60; ++round) {
      // The ranges are wider than the 50 x 40 target and the 37 x 29 source. Rounds therefore mix
      // enlarging with reducing, and rectangles that hang over an edge, begin before 0 or miss the
      // bitmap altogether.
      const int dw = 1 + static_cast<int>(rng() % 120), dh = 1 + static_cast<int>(rng() % 90);
      const int sw = 1 + static_cast<int>(rng() % 45), sh = 1 + static_cast<int>(rng() % 35);
      const int sx = static_cast<int>(rng() % 50) - 6, sy = static_cast<int>(rng() % 40) - 6;
      const int dx = static_cast<int>(rng() % 80) - 40, dy = static_cast<int>(rng() % 60) - 30;
      SCOPED_TRACE(testing::Message() << "format " << f << " round " << round << " dest " << dx << "," << dy << " "
                                      << dw << "x" << dh << " src " << sx << "," << sy << " " << sw << "x" << sh);
      // One reference judges both settings, so the repeat flag may change how the rows are
      // produced but not a single pixel.
      for (bool repeat : {false, true}) {
        TPxBitmap dst(50, 40, px24RGB);
        FillDest(dst, 0x5A);
        src.StretchRectTo(&dst, nullptr, dx, dy, dw, dh, sx, sy, sw, sh, false, repeat, 255, 0, 0);
        for (int Y = 0; Y < 40; ++Y)
          for (int X = 0; X < 50; ++X) {
            int c, r;
            const TRGBColor got = Px(dst, X, Y);
            if (ReferenceSource(X, Y, dx, dy, dw, dh, sx, sy, sw, sh, 37, 29, c, r)) {
              // The wanted colour comes from GetPixelColor, so gray and 1-bit values are compared
              // after their conversion to colour.
              const TRGBColor want = src.GetPixelColor(c, r);
              ASSERT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b)
                  << "pixel " << X << "," << Y << " repeat " << repeat;
            } else {
              ASSERT_TRUE(got.r == 0x5A && got.g == 0x5A && got.b == 0x5A)
                  << "untouched pixel " << X << "," << Y << " repeat " << repeat;
            }
          }
      }
    }
  }
}

TEST(PxRender, ClipAndKeptTablesDrawTheSamePixelsAsOnePaint) {
  TPxBitmap src;
  Patterned(src, 40, 30, px24RGB, 3);
  TPxBitmap whole(64, 48, px24RGB), parts(64, 48, px24RGB);
  FillDest(whole, 0);
  FillDest(parts, 0);
  // The target rectangle spans columns -7 to 89 and rows -5 to 65 and so covers the whole 64 x 48
  // bitmap. The scale 97/40 is not a whole number, so a clipped paint that restarted its map at
  // the clip edge would pick other source pixels.
  src.StretchRectTo(&whole, nullptr, -7, -5, 97, 71, 0, 0, 40, 30, false, true, 255, 0, 0);
  // The tables start empty and outlive the paints, so each later paint can take over what an
  // earlier one left in them.
  TPxStretchTables tables;
  // Four clipped paints sharing one set of tables.
  for (TRect clip : {TRect{0, 0, 30, 20}, TRect{30, 0, 64, 20}, TRect{0, 20, 30, 48}, TRect{30, 20, 64, 48}})
    src.StretchRectTo(&parts, &clip, -7, -5, 97, 71, 0, 0, 40, 30, false, true, 255, 0, 0, &tables);
  // The first clip is only 30 columns wide, yet the map holds 64 entries, one for each target
  // column. A map cut to that first clip could not serve the paints on the right half.
  EXPECT_EQ(tables.ColumnMap.size(), 64u);
  for (int y = 0; y < 48; ++y) EXPECT_EQ(0, std::memcmp(whole.ScanLine(y), parts.ScanLine(y), 64 * 3)) << y;

  // A clip rectangle leaves everything outside it alone.
  TPxBitmap clipped(64, 48, px24RGB);
  FillDest(clipped, 9);
  // Right and bottom are exclusive here as well: this clip is columns 10 to 19 of row 12 alone.
  const TRect clip{10, 12, 20, 13};
  src.StretchRectTo(&clipped, &clip, 0, 0, 64, 48, 0, 0, 40, 30, false, false, 255, 0, 0);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool inside = x >= 10 && x < 20 && y == 12;
      if (!inside) {
        ASSERT_EQ(Px(clipped, x, y).g, 9) << x << "," << y;
      }
    }
}

TEST(PxRender, EmptyAndOutsideRectanglesDrawNothing) {
  TPxBitmap src;
  Patterned(src, 10, 10, px24RGB, 1);
  // The cases are zero target sizes, a zero and a negative source size, and rectangles that just
  // touch a bitmap from outside. For example, a target at -10 with width 10 ends at column 0,
  // which is exclusive, so nothing of it is visible.
  struct Case {
    int dx, dy, dw, dh, sx, sy, sw, sh;
  } cases[] = {
      {0, 0, 0, 10, 0, 0, 10, 10},   {0, 0, 10, 0, 0, 0, 10, 10},  {0, 0, 10, 10, 0, 0, 0, 10},
      {0, 0, 10, 10, 0, 0, 10, -3},  {20, 0, 10, 10, 0, 0, 10, 10}, {0, 20, 10, 10, 0, 0, 10, 10},
      {-10, 0, 10, 10, 0, 0, 10, 10}, {0, 0, 10, 10, 10, 0, 10, 10}, {0, 0, 10, 10, -10, -10, 10, 10},
  };
  for (const Case& c : cases) {
    TPxBitmap dst(20, 20, px24RGB);
    FillDest(dst, 77);
    src.StretchRectTo(&dst, nullptr, c.dx, c.dy, c.dw, c.dh, c.sx, c.sy, c.sw, c.sh, false, false, 255, 0, 0);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) ASSERT_EQ(Px(dst, x, y).r, 77) << c.dx << " " << c.sx << " " << c.sw;
  }
}

TEST(PxRender, NegativeDestinationStartsInsideTheSource) {
  TPxBitmap src(30, 1, px8g);
  // Each source pixel holds its own column number, so the drawn value tells directly which column
  // was read.
  for (int x = 0; x < 30; ++x) src.ScanLine(0)[x] = static_cast<uint8_t>(x);
  TPxBitmap dst(20, 1, px24RGB);
  src.StretchRectTo(&dst, nullptr, -10, 0, 30, 1, 0, 0, 30, 1, false, false, 255, 0, 0);
  // The ten columns left of the target are skipped in the source too: target column 0 shows source
  // column 10 and column 19 shows 29. Starting at source column 0 would shift the picture.
  for (int x = 0; x < 20; ++x) EXPECT_EQ(Px(dst, x, 0).g, x + 10);
}

TEST(PxRender, DisplayAdjustmentsAndTransparency) {
  struct Case {
    const char* what;
    TPxBitmapPixelFormat format;
    // The wanted values are truncated, not rounded. Contrast 10 doubles the distance from 128: 128
    // + 22 * 2 = 172. The range 100 to 200 maps 150 to 50 * 255 / 100 = 127.5, drawn as 127.
    // Multiply gives 255 * 255 / 256 = 254, so white times white ends one below white.
    int sample;  // source value (gray formats) or every channel (24-bit)
    int contrast, redOffset;
    bool adjust;
    double rangeMin, rangeMax;
    int transparency, blend, dest;
    int wantRed;
  } cases[] = {
      {"contrast -100 is flat gray", px24RGB, 200, -100, 0, false, 0, 0, 255, 0, 0, 128},
      {"contrast 0, no adjust, unchanged", px24RGB, 200, 0, 0, false, 0, 0, 255, 0, 0, 200},
      {"contrast 10 doubles around 128", px24RGB, 150, 10, 0, false, 0, 0, 255, 0, 0, 172},
      {"red offset clamps", px24RGB, 250, 0, 20, true, 0, 0, 255, 0, 0, 255},
      {"range maps 150 to 127", px8g, 150, 0, 0, false, 100, 200, 255, 0, 0, 127},
      {"range clamps low", px8g, 50, 0, 0, false, 100, 200, 255, 0, 0, 0},
      {"range clamps high", px8g, 250, 0, 0, false, 100, 200, 255, 0, 0, 255},
      {"16-bit without range takes the high byte", px16g, 0xABCD, 0, 0, false, 0, 0, 255, 0, 0, 0xAB},
      {"transparency over black", px24RGB, 255, 0, 0, false, 0, 0, 128, 0, 0, 127},
      {"multiply blend", px24RGB, 255, 0, 0, false, 0, 0, 255, 4, 255, 254},
      {"difference blend", px24RGB, 100, 0, 0, false, 0, 0, 255, 2, 30, 70},
      {"screen blend", px24RGB, 128, 0, 0, false, 0, 0, 255, 11, 128, 192},
      {"unknown blend keeps the destination", px24RGB, 10, 0, 0, false, 0, 0, 255, 99, 33, 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TPxBitmap src(1, 1, c.format);
    if (c.format == px16g)
      src.SetWord(0, 0, static_cast<uint16_t>(c.sample));
    else if (c.format == px8g)
      src.SetByte(0, 0, static_cast<uint8_t>(c.sample));
    else
      std::memset(src.ScanLine(0), c.sample, 3);
    src.SetDisplayContrast(c.contrast);
    src.SetDisplayOffset(0, c.redOffset);
    src.SetDisplayAdjust(c.adjust);
    // Rows with 0, 0 behave as if no range were set: the 16-bit sample 0xABCD then draws as its
    // high byte, 0xAB.
    src.SetDisplayRange(c.rangeMin, c.rangeMax);
    TPxBitmap dst(1, 1, px24RGB);
    FillDest(dst, static_cast<uint8_t>(c.dest));
    // The target is filled before this call because the blend modes and the transparency read it:
    // difference of 100 over 30 needs the 30 to give 70.
    src.StretchRectTo(&dst, nullptr, 0, 0, 1, 1, 0, 0, 1, 1, false, false, c.transparency, 0,
                      static_cast<uint8_t>(c.blend));
    // Red is enough, since the samples have equal channels and the one offset in the table is
    // applied to red.
    EXPECT_EQ(Px(dst, 0, 0).r, c.wantRed);
  }
}

TEST(PxRender, BlendModesFollowTheirFormulas) {
  struct Case {
    // Modes 14 and 15 get the same operands, so a swap of source and destination would show: 255 -
    // 2 * 155 * 55 / 256 gives 189, and 2 * 100 * 200 / 256 gives 156. Mode 3 with source 0 must
    // return the destination instead of dividing by it, while source 4 gives 90 / 4 = 22. Modes 18
    // to 21 are tried with an operand at 0 or 255, the ends of the range.
    int mode, s, d, want;
  } cases[] = {
      {0, 10, 200, 10},   {1, 200, 100, 255}, {3, 0, 90, 90},     {3, 4, 90, 22},     {7, 0xF0, 0x0F, 0xFF},
      {8, 3, 9, 9},       {9, 3, 9, 3},       {10, 10, 21, 15},   {13, 200, 200, 88}, {14, 100, 200, 189},
      {15, 100, 200, 156}, {18, 255, 0, 255}, {19, 0, 200, 0},    {20, 9, 255, 255},  {21, 9, 0, 0},
      {24, 255, 5, 255},  {28, 100, 100, 0},  {30, 200, 100, 244}, {30, 250, 250, 255}, {38, 1, 2, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(PxBlendChannel(c.mode, c.s, c.d), c.want) << "mode " << c.mode;
  // The channel-swap modes take one channel from the source.
  const uint8_t s[3] = {1, 2, 3};
  // Bytes run blue, green, red, so index 2 is red. The destination is both input and output: the
  // blend overwrites it in place.
  uint8_t d[3] = {10, 20, 30};
  PxBlendPixel(31, s, d);
  EXPECT_EQ(d[2], 3);
  EXPECT_EQ(d[0], 10);
  // Hue of a pure red over a gray keeps the gray (no saturation to carry it).
  uint8_t red[3] = {0, 0, 255}, gray[3] = {90, 90, 90};
  PxBlendPixel(34, red, gray);
  EXPECT_EQ(gray[0], 90);
  EXPECT_EQ(gray[2], 90);
  // The factor is fixed point with 65536 standing for 1. Contrast 0 is thus neutral, 10 doubles,
  // and -100 gives 0, which collapses each value onto the centre 128.
  EXPECT_EQ(PxContrastFactor(0), 65536);
  EXPECT_EQ(PxContrastFactor(10), 131072);
  EXPECT_EQ(PxContrastFactor(-100), 0);
}

TEST(PxRender, FloatPixelsNeverDrawGarbage) {
  // NaN and the infinities have no defined conversion to an integer in C++, so the renderer has to
  // settle them before it casts.
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), -3.0f, 0.5f, 7.0f};
  // NaN draws black, values beyond either end clamp, and 0.5 gives 127.5, truncated to 127.
  const int want[] = {0, 255, 0, 0, 127, 255};
  // Both passes share one table of wanted values, which fixes 0 to 1 as the range a float image
  // has when none is set.
  for (bool ranged : {false, true}) {
    TPxBitmap src(6, 1, px32f);
    for (int i = 0; i < 6; ++i) src.SetFloat(i, 0, values[i]);
    if (ranged) src.SetDisplayRange(0.0, 1.0);
    TPxBitmap dst(6, 1, px24RGB);
    src.StretchRectTo(&dst, nullptr, 0, 0, 6, 1, 0, 0, 6, 1, false, false, 255, 0, 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Px(dst, i, 0).g, want[i]) << "value " << i << " ranged " << ranged;
  }
  // A NaN range draws as if no range were set.
  TPxBitmap src(1, 1, px32f);
  src.SetFloat(0, 0, 0.5f);
  // A comparison with NaN is false, so a NaN limit can slip through a simple test for an empty
  // range.
  src.SetDisplayRange(0.0, std::numeric_limits<double>::quiet_NaN());
  TPxBitmap dst(1, 1, px24RGB);
  src.StretchRectTo(&dst, nullptr, 0, 0, 1, 1, 0, 0, 1, 1, false, false, 255, 0, 0);
  EXPECT_EQ(Px(dst, 0, 0).g, 127);
}

TEST(PxRender, AlphaChannelBlendsWithTheTransparency) {
  TPxBitmap src(2, 1, px24RGB);
  std::memset(src.ScanLine(0), 255, 6);
  src.SetAlphaValue(0, 0, 0);
  // The two alphas lie on either side of the transparency 128 used below: 0 is under it and 200
  // above, so the smaller of the two is a different operand for each pixel.
  src.SetAlphaValue(1, 0, 200);
  src.GetAlphaChannel()->SetFull(false);
  for (bool use : {false, true}) {
    TPxBitmap dst(2, 1, px24RGB);
    FillDest(dst, 0);
    src.StretchRectTo(&dst, nullptr, 0, 0, 2, 1, 0, 0, 2, 1, use, false, 128, 0, 0);
    // With the alpha switched off, both pixels follow the transparency alone: 255 * 128 / 256 =
    // 127 over black.
    EXPECT_EQ(Px(dst, 0, 0).r, use ? 0 : 127);
    EXPECT_EQ(Px(dst, 1, 0).r, 127);  // min(128, 200)
  }
}

TEST(PxRender, OneBitReductionAveragesAndFiltersAgreeWithNearestAtOneToOne) {
  // A fine checkerboard reduced to half gives mid gray, not black or white.
  TPxBitmap src(64, 64, px1g);
  // The leftmost pixel is the top bit of its byte: x = 9 lies in byte 1 under mask 0x40. Bits are
  // only ever set here, so the loop relies on rows that start as zero.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      if ((x + y) & 1) src.ScanLine(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  TPxBitmap dst(32, 32, px24RGB);
  // Each target pixel covers a 2 x 2 block with two white pixels, hence a mean near 127. Nearest
  // sampling would read only even columns and rows, where x + y is even, and draw plain black. The
  // bounds 100 and 155 leave room for the weights of the filter.
  src.StretchRectTo(&dst, nullptr, 0, 0, 32, 32, 0, 0, 64, 64, false, false, 255, rfTriangle, 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      ASSERT_GT(Px(dst, x, y).g, 100) << x << "," << y;
      ASSERT_LT(Px(dst, x, y).g, 155) << x << "," << y;
    }

  // Enlarging a 24-bit image with a filter: smooth between two plain halves.
  TPxBitmap two(2, 1, px24RGB);
  std::memset(two.ScanLine(0), 0, 3);
  std::memset(two.ScanLine(0) + 3, 255, 3);
  TPxBitmap wide(8, 1, px24RGB);
  two.StretchRectTo(&wide, nullptr, 0, 0, 8, 1, 0, 0, 2, 1, false, false, 255, rfTriangle, 0);
  EXPECT_LT(Px(wide, 0, 0).r, 64);
  EXPECT_GT(Px(wide, 7, 0).r, 192);
  int rising = 0;
  // Counts the steps that do not fall. Equal neighbours count as well, because the ends of the
  // ramp may be flat, and all 7 steps between 8 pixels must pass.
  for (int x = 1; x < 8; ++x) rising += Px(wide, x, 0).r >= Px(wide, x - 1, 0).r;
  EXPECT_EQ(rising, 7);
}

TEST(PxRender, StretchDrawToCopiesPixelsAndAlpha) {
  TPxBitmap src(4, 4, px1g);
  src.ScanLine(0)[0] = 0x80;  // pixel (0, 0) white
  TPxBitmap dst(8, 8, px24RGB);
  FillDest(dst, 40);
  src.StretchDrawTo(&dst, 0, 0, 8, 8, 0, 0, 4, 4, 0, 100);
  // At double size, target columns and rows 0 and 1 show source pixel (0, 0), and column 2 is the
  // first to show the black pixel next to it.
  EXPECT_EQ(Px(dst, 1, 1).r, 255);
  EXPECT_EQ(Px(dst, 2, 0).r, 0);
  // The source has had no alpha set, so the alpha argument itself is stored.
  EXPECT_EQ(dst.GetAlphaValue(5, 5), 100);

  TPxBitmap rgb(2, 1, px24RGB);
  std::memset(rgb.ScanLine(0), 200, 6);
  rgb.SetAlphaValue(0, 0, 30);
  rgb.SetAlphaValue(1, 0, 250);
  rgb.GetAlphaChannel()->SetFull(false);
  TPxBitmap d2(2, 1, px24RGB);
  rgb.StretchDrawTo(&d2, 0, 0, 2, 1, 0, 0, 2, 1, 0, 180);
  // Alpha 30 does not dim the colour: the pixels are copied and the alpha is stored beside them,
  // not blended in.
  EXPECT_EQ(Px(d2, 0, 0).g, 200);
  // The argument is an upper limit, not a factor. The smaller of 30 and 180 is 30, where
  // multiplying would give about 21; the smaller of 250 and 180 is 180.
  EXPECT_EQ(d2.GetAlphaValue(0, 0), 30);
  EXPECT_EQ(d2.GetAlphaValue(1, 0), 180);
}

TEST(PxRender, StripHeightFollowsTheBandLimits) {
  // 2000 columns of 24 bits: 6000 bytes a row; 40 MiB allow 6990 rows.
  EXPECT_EQ(PxRenderStripHeight(2000, 30000, int64_t(1) << 40), 6990);
  EXPECT_EQ(PxRenderStripHeight(2000, 3000, int64_t(1) << 40), 3000);
  // A strip may use a quarter of the threshold: 240,000 / 4 = 60,000 bytes, which is 10 rows of
  // 6000.
  EXPECT_EQ(PxRenderStripHeight(2000, 3000, 6000 * 4 * 10), 10);
  // Zero or less still yields one row, so a loop that advances by the strip height moves on.
  EXPECT_EQ(PxRenderStripHeight(2000, 3000, 0), 1);
  EXPECT_EQ(PxRenderStripHeight(2000, 3000, -5), 1);
}

TEST(PxRender, RenderToCanvasInBandsMatchesOnePiece) {
  TPxBitmap src;
  Patterned(src, 23, 17, px24RGB, 5);
  struct Case {
    uint8_t filter;
    double gamma;
    int64_t threshold;
  } cases[] = {{0, 1, 1 << 30}, {0, 0, 1 << 30}, {0, -2, 1 << 30}, {rfTriangle, 1, 1 << 30},
               {rfTriangle, 1, 60 * 4 * 3}, {rfTriangle, -1, 60 * 4 * 3}};
  // Kept across the cases: the first filtered one, drawn with the large threshold, becomes the
  // reference and later filtered ones are compared with it. The order of the table therefore
  // matters.
  TBitmap reference;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "filter " << int(c.filter) << " gamma " << c.gamma << " threshold "
                                    << c.threshold);
    // 720 bytes is far below the 46 * 34 * 3 = 4692 bytes of the target. By the quarter rule, 180
    // bytes hold a single 138-byte row, so seams between bands would appear at many places.
    src.SetMemoryThreshold(c.threshold);
    TBitmap out;
    out.SetPixelFormat(pf24bit);
    out.SetSize(50, 40);
    TBitmapCanvas canvas(&out);
    src.RenderToCanvas(&canvas, 3, 2, 46, 34, c.filter, c.gamma);
    EXPECT_EQ(canvas.GetPixel(0, 0), 0);  // outside the target
    if (c.filter == 0) {
      // Unfiltered: each target pixel is the nearest source pixel; a gamma of
      // 0 or below changes nothing.
      for (int y = 0; y < 34; ++y)
        for (int x = 0; x < 46; ++x) {
          // The target is exactly twice the source in both directions, so the last column 45 reads
          // source column 22 and the last row 33 reads row 16.
          const TRGBColor s = src.GetPixelColor(x * 23 / 46, y * 17 / 34);
          // The canvas colour has red in its low byte, the reverse of the byte order in a bitmap
          // row.
          ASSERT_EQ(canvas.GetPixel(3 + x, 2 + y), s.r | (s.g << 8) | (s.b << 16)) << x << "," << y;
        }
    } else if (reference.Empty()) {
      AssignTBitmap(&out, &reference);
    } else {
      // 150 bytes are the 50 pixels of a row; padding after them is not compared.
      for (int y = 0; y < 40; ++y) ASSERT_EQ(0, std::memcmp(reference.ScanLine(y), out.ScanLine(y), 150)) << y;
    }
  }
  // A gamma brightens the filtered page.
  TBitmap bright;
  bright.SetPixelFormat(pf24bit);
  bright.SetSize(50, 40);
  TBitmapCanvas bc(&bright);
  src.RenderToCanvas(&bc, 3, 2, 46, 34, rfTriangle, 2.2);
  int64_t sumRef = 0, sumBright = 0;
  for (int y = 2; y < 36; ++y)
    for (int x = 3; x < 49; ++x) {
      // Byte x * 3 is the blue channel. The sums run over the target rectangle only, columns 3 to
      // 48 and rows 2 to 35.
      sumRef += reference.ScanLine(y)[x * 3];
      sumBright += bright.ScanLine(y)[x * 3];
    }
  // Only the sums are compared, because a gamma leaves 0 and 255 where they are and single pixels
  // need not get brighter.
  EXPECT_GT(sumBright, sumRef);
}

// Pages drawn unfiltered one after another (same size and layout, another
// layout, another size, a file-backed page) each show their own pixels: no
// row or colour of an earlier draw carries over.
TEST(PxRender, UnfilteredDrawsInTurnShowEachPagesOwnPixels) {
  // The cases run in this order in one process. Neighbours share size and layout but not seed, or
  // differ in just one of these, so data kept under too coarse a key would show up as wrong
  // pixels.
  struct Case {
    int w, h;
    TPxBitmapPixelFormat format;
    uint32_t seed;
    int64_t threshold;
  } cases[] = {{23, 17, px24RGB, 1, 1 << 30}, {23, 17, px24RGB, 2, 1 << 30}, {23, 17, px1g, 3, 1 << 30},
               {23, 17, px8p, 4, 1 << 30},    {23, 17, px8g, 5, 1 << 30},    {23, 17, px24RGB, 6, 1 << 30},
               {31, 9, px24RGB, 7, 1 << 30},  {31, 9, px24RGB, 8, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case seed " << c.seed);
    TPxBitmap src;
    // The threshold has to be in place before Patterned allocates the pixels. The 64 bytes of the
    // last case are less than one row of its page, 31 * 3 = 93 bytes.
    src.SetMemoryThreshold(c.threshold);
    Patterned(src, c.w, c.h, c.format, c.seed);
    if (c.format == px8p)
      for (int i = 0; i < 256; ++i)
        src.Palette()[i] = MakeRGBColor(uint8_t(i * 7 + c.seed), uint8_t(255 - i), uint8_t(i * 3));
    TBitmap out;
    out.SetPixelFormat(pf24bit);
    out.SetSize(50, 40);
    TBitmapCanvas canvas(&out);
    src.RenderToCanvas(&canvas, 3, 2, 46, 34, 0, 1);
    for (int y = 0; y < 34; ++y)
      for (int x = 0; x < 46; ++x) {
        // For pages that are no whole fraction of the target, the integer division truncates like
        // the floor of the map: with width 31, column 45 gives 1395 / 46 = 30, the last source
        // column.
        const TRGBColor s = src.GetPixelColor(x * c.w / 46, y * c.h / 34);
        ASSERT_EQ(canvas.GetPixel(3 + x, 2 + y), s.r | (s.g << 8) | (s.b << 16)) << x << "," << y;
      }
  }
}

TEST(PxRender, BevelAndTextBoxPlaceTheirPixels) {
  TBitmap out;
  out.SetPixelFormat(pf24bit);
  out.SetSize(10, 10);
  TBitmapCanvas canvas(&out);
  // Colours carry red in the low byte, so the left and top edges are red and the other two green.
  DrawBevel(&canvas, 1, 1, 8, 8, 0x0000FF, 0x00FF00);
  EXPECT_EQ(canvas.GetPixel(1, 5), 0x0000FF);   // left edge
  EXPECT_EQ(canvas.GetPixel(5, 1), 0x0000FF);   // top edge
  EXPECT_EQ(canvas.GetPixel(5, 8), 0x00FF00);   // bottom edge
  EXPECT_EQ(canvas.GetPixel(8, 5), 0x00FF00);   // right edge
  EXPECT_EQ(canvas.GetPixel(8, 1), 0);          // end pixels are left out
  EXPECT_EQ(canvas.GetPixel(5, 5), 0);

  TBitmap big;
  big.SetPixelFormat(pf24bit);
  big.SetSize(100, 60);
  TBitmapCanvas bc(&big);
  // A marker under the place where the second box will land. The first box is pushed to the bottom
  // edge and does not cover it.
  bc.SetPixel(0, 0, 0x123456);
  TBitmap save;
  TBrush brush;
  brush.Color = 0xFFFFFF;
  // Variables rather than constants, because the call corrects the position and hands it back
  // through them.
  int x = -5, y = 500;
  DrawTextBox(&bc, x, y, "", TFont(), brush, &save, 100, 60, 0x0000FF, 0x00FF00);
  EXPECT_EQ(x, 0);
  // With an empty text the box is 12 pixels high. Starting from 500 it is moved up to 60 - 12 - 1
  // = 47, which leaves one row free below it.
  EXPECT_EQ(y, 60 - 12 - 1);
  EXPECT_EQ(save.Width(), 12);
  EXPECT_EQ(bc.GetPixel(6, y + 6), 0x0000FF);
  TBitmap save2;
  int x2 = -5, y2 = -5;
  // The position -5, -5 is pulled to 0, 0, so the first saved pixel is the marker.
  DrawTextBox(&bc, x2, y2, "", TFont(), brush, &save2, 100, 60, 0x0000FF, 0x00FF00);
  // The saved area is what lay under the box before it was drawn.
  EXPECT_EQ(TBitmapCanvas(&save2).GetPixel(0, 0), 0x123456);
}

TEST(PxRender, HugeZoomsResampleOnlyWhatIsSeen) {
  TPxBitmap src(4, 4, px24RGB);
  // The source is one flat colour, so the result must be 200 wherever the window lies, provided
  // the filter weights add up to one.
  for (int y = 0; y < 4; ++y) std::memset(src.ScanLine(y), 200, 12);
  TPxBitmap dst(16, 16, px24RGB);
  // A page zoomed to 2^28 pixels: only the 16 x 16 seen is resampled.
  EXPECT_NO_THROW(src.StretchDrawTo(&dst, 0, 0, 1 << 28, 1 << 28, 0, 0, 4, 4, rfTriangle, 255));
  EXPECT_EQ(Px(dst, 5, 5).r, 200);
  EXPECT_EQ(dst.GetAlphaValue(15, 15), 255);
  // Cleared so that the check below cannot pass on pixels left by the first draw.
  FillDest(dst, 0);
  EXPECT_NO_THROW(
      src.StretchRectTo(&dst, nullptr, -(1 << 27), -(1 << 27), 1 << 28, 1 << 28, 0, 0, 4, 4, false, false, 255,
                        rfTriangle, 0));
  EXPECT_EQ(Px(dst, 15, 15).g, 200);
}

// Drawing a 1-bit page at its own size expands whole source bytes at once;
// every start bit, width and offset must give the pixels the reference gives.
TEST(PxRender, OneBitAtItsOwnSizeMatchesReference) {
  TPxBitmap src;
  // 83 columns end three bits into the eleventh byte. Patterned also fills the spare bits with
  // noise, so an expansion that runs past column 82 would draw visible garbage.
  Patterned(src, 83, 7, px1g, 5);
  std::mt19937 rng(3);
  for (int round = 0; round < 300; ++round) {
    // Widths reach 90 and heights 8, beyond the 83 x 7 source, and the start below can be
    // negative, so runs begin and end both inside and outside the page.
    const int sw = 1 + static_cast<int>(rng() % 90), sh = 1 + static_cast<int>(rng() % 8);
    const int sx = static_cast<int>(rng() % 95) - 6, sy = static_cast<int>(rng() % 7) - 2;
    const int dx = static_cast<int>(rng() % 60) - 30, dy = static_cast<int>(rng() % 6) - 3;
    SCOPED_TRACE(testing::Message() << "round " << round << " dest " << dx << "," << dy << " src " << sx << "," << sy
                                    << " " << sw << "x" << sh);
    // At one to one a linear filter has nothing to interpolate, so it must give the same pixels as
    // no filter.
    for (uint8_t filter : {uint8_t(0), uint8_t(rfFastLinear)}) {
      TPxBitmap dst(70, 8, px24RGB);
      FillDest(dst, 0x5A);
      src.StretchRectTo(&dst, nullptr, dx, dy, sw, sh, sx, sy, sw, sh, false, true, 255, filter, 0);
      for (int Y = 0; Y < 8; ++Y)
        for (int X = 0; X < 70; ++X) {
          int c, r;
          const TRGBColor got = Px(dst, X, Y);
          // A set bit is white and a clear one black. For column 10 this tests mask 0x20 in byte
          // 1.
          const uint8_t want = ReferenceSource(X, Y, dx, dy, sw, sh, sx, sy, sw, sh, 83, 7, c, r)
                                   ? (src.ScanLine(r)[c >> 3] & (0x80 >> (c & 7)) ? 255 : 0)
                                   : 0x5A;
          ASSERT_TRUE(got.r == want && got.g == want && got.b == want) << "pixel " << X << "," << Y;
        }
    }
  }
}
