// Resampling: invariants of the kernel filters, the dedicated fast, area and
// projecting routines, the processing component's Resample, and equality of
// results on file-backed and memory images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "ProcTestUtil.h"
#include "RasterTestUtil.h"
#include "imaging/proc/ImagoProc.h"
#include "imaging/proc/PxProcRows.h"
#include "imaging/proc/PxResample.h"
#include "imaging/proc/PxResampleFast.h"

namespace {

bool AllPixels24(TPxBitmap& b, TRGBColor c) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if (!(Pixel24(b, x, y) == c)) return false;
  return true;
}

TEST(Resample, UniformStaysUniformForEveryFilter) {
  const TRGBColor c = MakeRGBColor(10, 200, 77);
  for (int f = rfTriangle; f <= rfBicubic; ++f)
    for (auto [w, h] : {std::pair{20, 50}, std::pair{60, 11}, std::pair{37, 23}}) {
      TPxBitmap src(37, 23, px24RGB), dst(w, h, px24RGB);
      Fill24(src, c);
      ResampleFiltered24(&src, &dst, TResampleFilter(f));
      EXPECT_TRUE(AllPixels24(dst, c)) << "filter " << f << " to " << w << "x" << h;
    }
}

TEST(Resample, RampSurvivesTriangle) {
  TPxBitmap src(256, 4, px8g), dst(128, 4, px8g);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 256; ++x) src.ScanLine(y)[x] = uint8_t(x);
  ResampleFiltered8(&src, &dst, rfTriangle);
  const uint8_t* r = dst.ScanLine(2);
  EXPECT_LE(r[0], 2);
  EXPECT_GE(r[127], 253);
  for (int x = 1; x < 128; ++x) {
    EXPECT_GE(r[x], r[x - 1]);
    EXPECT_NEAR(r[x], x * 255.0 / 127, 3) << x;
  }
}

TEST(Resample, NegativeLobesClampToBlackNotWhite) {
  // A thin white line on black enlarged with Lanczos3 and Mitchell: the
  // negative lobes beside the line must clamp to 0, never wrap to white.
  for (auto f : {rfLanczos3, rfMitchell}) {
    TPxBitmap src(16, 8, px24RGB), dst(64, 8, px24RGB);
    Fill24(src, MakeRGBColor(0, 0, 0));
    for (int y = 0; y < 8; ++y) SetPixel24(src, 8, y, MakeRGBColor(255, 255, 255));
    ResampleFiltered24(&src, &dst, f);
    for (int x = 0; x < 64; ++x) {
      const double srcX = x * 15.0 / 63;
      if (std::fabs(srcX - 8) > 1.2) {
        EXPECT_LT(Pixel24(dst, x, 4).r, 40) << "filter " << f << " x " << x;
      }
    }
  }
}

void SetBit1(TPxBitmap& b, int x, int y, bool v) {
  uint8_t* r = b.ScanLine(y);
  if (v) r[x >> 3] |= uint8_t(0x80 >> (x & 7));
  else r[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
}

// A white 1-bit page with one black row and one black column.
void LinedPage(TPxBitmap& b, int W, int H, int lineX, int lineY) {
  b.Allocate(W, H, px1g);
  for (int y = 0; y < H; ++y) std::memset(b.ScanLine(y), 0xFF, size_t(b.RowLength()));
  for (int x = 0; x < W; ++x) SetBit1(b, x, lineY, false);
  for (int y = 0; y < H; ++y) SetBit1(b, lineX, y, false);
}

TEST(Resample, OneBitFilteredGivesGray24) {
  TPxBitmap src, dst(30, 30, px1g);
  LinedPage(src, 64, 64, 31, 17);
  ResampleBitmap(&src, &dst, rfTriangle);
  ASSERT_EQ(dst.PixelFormat(), px24RGB);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x) {
      const TRGBColor c = Pixel24(dst, x, y);
      ASSERT_TRUE(c.r == c.g && c.g == c.b);
    }
  EXPECT_EQ(Pixel24(dst, 2, 2).r, 255);
  EXPECT_LT(Pixel24(dst, 14, 25).r, 200);  // the black column shows as gray
}

TEST(Resample, ProjectingKeepsThinLines) {
  TPxBitmap src;
  LinedPage(src, 200, 160, 101, 77);
  TPxBitmap bw(50, 40, px24RGB);
  ResampleFiltered1Bit(&src, &bw, rfProjectBW);
  ASSERT_EQ(bw.PixelFormat(), px1g);
  int blackCols = 0;
  for (int x = 0; x < 50; ++x) blackCols += !Bit(bw, x, 5);
  EXPECT_EQ(blackCols, 1);  // the column survives as one black pixel per row
  int blackRow = 0;
  for (int x = 0; x < 50; ++x) blackRow += !Bit(bw, x, 19) || !Bit(bw, x, 20);
  EXPECT_EQ(blackRow, 50);
  // White wins: invert the page (white lines on black).
  TPxBitmap inv(200, 160, px1g);
  for (int y = 0; y < 160; ++y)
    for (int i = 0; i < inv.RowLength(); ++i) inv.ScanLine(y)[i] = uint8_t(~src.ScanLine(y)[i]);
  TPxBitmap wb(50, 40, px1g);
  ResampleFiltered1Bit(&inv, &wb, rfProjectWB);
  int whiteCols = 0;
  for (int x = 0; x < 50; ++x) whiteCols += Bit(wb, x, 5);
  EXPECT_EQ(whiteCols, 1);
  // A plain nearest reduction loses the column (it falls between samples).
  TPxBitmap nearest(50, 40, px1g);
  ResampleNearest(&src, &nearest);
  int lost = 0;
  for (int x = 0; x < 50; ++x) lost += !Bit(nearest, x, 5);
  EXPECT_EQ(lost, 0);
}

TEST(Resample, FastLinearSameSizeCopies) {
  TPxBitmap src(33, 21, px1g), dst(33, 21, px24RGB);
  FillRandom(src, 5);
  ResampleFiltered1Bit(&src, &dst, rfFastLinear);
  EXPECT_EQ(dst.PixelFormat(), px1g);
  EXPECT_EQ(PixelBytes(dst), PixelBytes(src));
  TPxBitmap c(33, 21, px24RGB), d(33, 21, px24RGB);
  FillRandom(c, 6);
  ResampleFiltered24(&c, &d, rfFastLinear);
  EXPECT_EQ(PixelBytes(d), PixelBytes(c));
}

TEST(Resample, OneBitToGrayIsTheShareOfSetBits) {
  TPxBitmap src(64, 32, px1g), dst(16, 8, px24RGB);
  for (int y = 0; y < 32; ++y) std::memset(src.ScanLine(y), 0xAA, 8);  // every other pixel set
  Resample1BitToGray(&src, 0, 0, &dst, 31, 63);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_NEAR(Pixel24(dst, x, y).g, 140, 45) << x << "," << y;
  // The left half only: all white.
  for (int y = 0; y < 32; ++y) std::memset(src.ScanLine(y), 0xFF, 4);
  TPxBitmap left(8, 8, px24RGB);
  Resample1BitToGray(&src, 0, 0, &left, 31, 29);
  EXPECT_TRUE(AllPixels24(left, MakeRGBColor(255, 255, 255)));
}

TEST(Resample, AreaResamplersKeepUniformWhenEnlarging) {
  const TRGBColor c = MakeRGBColor(90, 33, 250);
  for (bool bicubic : {false, true})
    for (auto [w, h] : {std::pair{50, 40}, std::pair{9, 40}, std::pair{50, 4}}) {
      TPxBitmap src(10, 8, px24RGB), dst(w, h, px24RGB);
      Fill24(src, c);
      ResampleArea24(&src, &dst, bicubic);
      EXPECT_TRUE(AllPixels24(dst, c)) << bicubic << " " << w << "x" << h;
    }
}

TEST(Resample, ProcessingComponentSizesAndFormats) {
  TImagoProc proc;
  TPxBitmap page(120, 160, px24RGB);
  proc.SetAttachedBitmap(&page);
  int finished = 0;
  proc.OnFinishWork = [&](TImagoProc*) { ++finished; };
  proc.Resample(-1, 30, rfNone);
  EXPECT_EQ(page.Width(), 22);  // 30 * 120 / 160
  EXPECT_EQ(page.Height(), 30);
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(proc.LastUndoCaption(), "Resample -1,30");
  proc.Resample(0, -1, rfTriangle);  // both kept by aspect
  EXPECT_EQ(page.Width(), 22);
  EXPECT_EQ(page.Height(), 30);
  proc.Resample(-1, -1, rfTriangle);  // refused
  EXPECT_EQ(finished, 4);
}

TEST(Resample, FilteredResampleOfGrayPaletteAndWordFormats) {
  // Formats without a 24-bit filter path still give a complete image.
  TImagoProc proc;
  {
    TPxBitmap g(40, 30, px8g);
    for (int y = 0; y < 30; ++y) std::memset(g.ScanLine(y), 100, 40);
    proc.SetAttachedBitmap(&g);
    proc.Resample(17, 61, rfLanczos3);
    ASSERT_EQ(g.PixelFormat(), px8g);
    ASSERT_EQ(g.Width(), 17);
    for (int y = 0; y < 61; ++y)
      for (int x = 0; x < 17; ++x) ASSERT_EQ(g.ScanLine(y)[x], 100);
  }
  {
    TPxBitmap p(40, 30, px8p);
    p.SetPaletteColor(0, PackRGBColor(MakeRGBColor(200, 10, 20)));
    p.SetPaletteColor(1, PackRGBColor(MakeRGBColor(0, 0, 255)));
    for (int y = 0; y < 30; ++y) std::memset(p.ScanLine(y), y < 15 ? 0 : 1, 40);
    proc.SetAttachedBitmap(&p);
    proc.Resample(20, 60, rfTriangle);
    ASSERT_EQ(p.PixelFormat(), px24RGB);
    EXPECT_EQ(Pixel24(p, 5, 2), MakeRGBColor(200, 10, 20));
    EXPECT_EQ(Pixel24(p, 5, 57), MakeRGBColor(0, 0, 255));
  }
  {
    TPxBitmap w(40, 30, px16g);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        const uint16_t v = 40000;
        std::memcpy(w.ScanLine(y) + 2 * x, &v, 2);
      }
    proc.SetAttachedBitmap(&w);
    proc.Resample(13, 7, rfMitchell);
    ASSERT_EQ(w.PixelFormat(), px16g);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) {
        uint16_t v;
        std::memcpy(&v, w.ScanLine(y) + 2 * x, 2);
        ASSERT_EQ(v, 40000);
      }
  }
  {
    // Nearest keeps a palette image's palette.
    TPxBitmap p(8, 8, px8p);
    p.SetPaletteColor(3, PackRGBColor(MakeRGBColor(1, 2, 3)));
    for (int y = 0; y < 8; ++y) std::memset(p.ScanLine(y), 3, 8);
    proc.SetAttachedBitmap(&p);
    proc.Resample(4, 4, rfNone);
    ASSERT_EQ(p.PixelFormat(), px8p);
    EXPECT_EQ(p.ScanLine(1)[1], 3);
    EXPECT_EQ(p.GetPaletteColor(3), MakeRGBColor(1, 2, 3));
  }
}

TEST(Resample, AlphaChannelFollowsAndKeepsOpaqueFlag) {
  TPxBitmap src(20, 20, px24RGB), dst(10, 10, px24RGB);
  Fill24(src, MakeRGBColor(5, 6, 7));
  TPxBitmap* a = src.GetAlphaChannel();
  ASSERT_TRUE(a->Full());
  ResampleBitmap(&src, &dst, rfLanczos3);
  ASSERT_TRUE(dst.HasAlphaChannel());
  EXPECT_TRUE(dst.GetAlphaChannel()->Full());
  EXPECT_EQ(dst.GetAlphaChannel()->Width(), 10);
  EXPECT_EQ(dst.GetAlphaChannel()->ScanLine(4)[4], 255);
}

TEST(Resample, SamePixelsOnFileBackedImages) {
  struct Case {
    const char* name;
    TPxBitmapPixelFormat fmt;
    TResampleFilter filter;
    int w, h;
  };
  const Case cases[] = {
      {"nearest 24", px24RGB, rfNone, 31, 70},     {"lanczos 24", px24RGB, rfLanczos3, 23, 19},
      {"bspline 8", px8g, rfBSpline, 50, 12},      {"fast 24", px24RGB, rfFastLinear, 61, 13},
      {"bicubic area", px24RGB, rfBicubic, 70, 9}, {"triangle 1-bit", px1g, rfTriangle, 20, 30},
      {"project 1-bit", px1g, rfProjectBW, 9, 9},  {"fast 1-bit", px1g, rfFastLinear, 80, 9},
      {"nearest 48", pxRGB48, rfNone, 7, 66},      {"hermite 16", px16g, rfHermite, 22, 22},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> result[2];
    for (int file = 0; file < 2; ++file) {
      TStorageScope scope(file == 1);
      TPxBitmap src(41, 37, c.fmt), dst(c.w, c.h, c.fmt);
      ASSERT_EQ(src.Location(), file ? pxFile : pxMemory);
      FillRandom(src, 11);
      ResampleBitmap(&src, &dst, c.filter);
      result[file] = PixelBytes(dst);
    }
    EXPECT_EQ(result[0], result[1]) << c.name;
  }
}

}  // namespace

namespace {

// The projecting reductions read every source column and row: a one-pixel
// line in the last columns (or the last row) of the page survives.
TEST(Resample, ProjectingReadsTheLastColumnsAndRows) {
  struct Case {
    bool vertical;
    int at;
  };
  for (const Case c : {Case{true, 62}, Case{true, 63}, Case{false, 62}, Case{false, 63}})
    for (bool whiteWins : {false, true}) {
      // Black wins: a black line on white; white wins: a white line on black.
      TPxBitmap page(64, 64, px1g);
      for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
          const bool line = c.vertical ? x == c.at : y == c.at;
          if (line == whiteWins) PxSetBit(page.ScanLine(y), x, true);
        }
      TPxBitmap small(16, 16, px1g);
      ResampleFiltered1Bit(&page, &small, whiteWins ? rfProjectWB : rfProjectBW);
      int hits = 0;
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) hits += Bit(small, x, y) == whiteWins;
      EXPECT_EQ(hits, 16) << c.vertical << " " << c.at << " " << whiteWins;
    }
}

// The 1-bit box average of thumbnails ends row j's box at
// Trunc(Trunc(fy) / 2 + fy x j) with a real division: 100 rows into 60 put
// rows 0 .. 2 under target row 1.
TEST(Resample, OneBitToGrayRowBoxes) {
  TPxBitmap src(10, 100, px1g), dst(10, 60, px24RGB);
  std::memset(src.ScanLine(2), 0xFF, 2);  // row 2 white, the rest black
  Resample1BitToGray(&src, 0, 0, &dst, 99, 9);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(Pixel24(dst, x, 1).g, 85) << x;  // one row of three
  EXPECT_EQ(Pixel24(dst, 0, 0).g, 0);
}

// rfBicubic area resampling takes the cubic along x of each row, truncated
// and limited to 0..255, before it goes along y. Doubling the size puts a
// target pixel at every half source pixel, where the weights are
// (-1, 5, 5, -1) / 8.
TEST(Resample, BicubicAreaLimitsEachRowBeforeTheColumn) {
  const int W = 9, H = 7;
  TPxBitmap src(W, H, px24RGB), dst(2 * W, 2 * H, px24RGB);
  std::mt19937 rng(4);
  for (int y = 0; y < H; ++y)
    for (int i = 0; i < 3 * W; ++i) src.ScanLine(y)[i] = rng() % 3 ? 255 : 0;
  ResampleArea24(&src, &dst, true);
  auto p = [&](int x, int y, int k) {
    return int(src.ScanLine(std::clamp(y, 0, H - 1))[std::clamp(x, 0, W - 1) * 3 + k]);
  };
  auto c4 = [](int a, int b, int c, int d) { return std::clamp((-a + 5 * b + 5 * c - d) / 8, 0, 255); };
  for (int b = 0; b < H; ++b)
    for (int a = 0; a < W; ++a)
      for (int k = 0; k < 3; ++k) {
        auto row = [&](int y) { return c4(p(a - 1, y, k), p(a, y, k), p(a + 1, y, k), p(a + 2, y, k)); };
        const int want = c4(row(b - 1), row(b), row(b + 1), row(b + 2));
        ASSERT_EQ(dst.ScanLine(2 * b)[2 * a * 3 + k], want) << a << "," << b << " " << k;
        // The odd targets end on a source boundary and take the next pixel.
        ASSERT_EQ(dst.ScanLine(2 * b + 1)[(2 * a + 1) * 3 + k], p(a + 1, b + 1, k)) << a << "," << b;
      }
}

}  // namespace

// A page large enough to be reduced in bands on the workers gives the same
// bytes as one pass (which runs when progress is reported), band edges
// included.
TEST(Resample, AreaBilinearInBandsEqualsOnePass) {
  TPxBitmap page(1201, 1003, px24RGB);
  page.SetLocation(pxMemory);
  std::mt19937 rng(11);
  for (int y = 0; y < page.Height(); ++y) {
    uint8_t* r = page.ScanLine(y);
    for (int i = 0; i < page.Width() * 3; ++i) r[i] = static_cast<uint8_t>(rng());
  }
  for (const auto& [w, h] : {std::pair{333, 277}, std::pair{600, 501}, std::pair{150, 1003}}) {
    TPxBitmap banded(w, h, px24RGB), onePass(w, h, px24RGB);
    banded.SetLocation(pxMemory);
    ResampleArea24(&page, &banded, false, nullptr);
    int calls = 0;
    ResampleArea24(&page, &onePass, false, [&](int) { ++calls; });
    EXPECT_EQ(calls, h);
    for (int y = 0; y < h; ++y)
      ASSERT_EQ(0, std::memcmp(banded.ScanLine(y), onePass.ScanLine(y), size_t(w) * 3)) << w << "x" << h << " row " << y;
  }
}
