// The quick linear filter of images kept in memory works row by row in bands
// on several threads; file-backed images take the two-pass route. Both must
// give the same bytes, for reductions, enlargements, kept axes, long runs
// and when drawing a part of a page into a view buffer; so must the box
// average of 1-bit pages into gray.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ProcTestUtil.h"
#include "RasterTestUtil.h"
#include "imaging/model/PxRender.h"
#include "imaging/proc/PxResample.h"
#include "imaging/proc/PxResampleFast.h"

namespace {

TEST(ResampleFastBands, SameBytesAsTheTwoPassRoute) {
  struct Case {
    int W, H, w, h;
  };
  const Case cases[] = {
      {41, 37, 61, 13},     {41, 37, 5, 90},    {41, 37, 41, 12},   {41, 37, 100, 37},  {300, 40, 37, 9},
      {1300, 1100, 163, 138}, {1300, 1100, 4, 3}, {1300, 1100, 1299, 1101}, {700, 900, 1400, 1800},
      {2, 2, 9, 1},         {1, 1, 3, 4},       {9, 600, 9, 2},
      // Reductions by exactly 4 and 8 across (whole boxes several at a time).
      {2480, 40, 310, 5},   {2480, 40, 620, 10}, {64, 9, 16, 3},    {64, 9, 8, 2},      {20, 2, 5, 1},
      {16, 2, 4, 1},        {36, 3, 9, 3},       {72, 5, 9, 5},
      // Halving (runs of three pixels), sixteen target pixels at a time.
      {2480, 20, 1240, 10}, {66, 4, 33, 2},      {64, 3, 32, 3},    {34, 2, 17, 1},     {200, 7, 100, 4},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> result[2];
    for (int file = 0; file < 2; ++file) {
      TStorageScope scope(file == 1);
      TPxBitmap src(c.W, c.H, px24RGB), dst(c.w, c.h, px24RGB);
      FillRandom(src, 5);
      ResampleFiltered24(&src, &dst, rfFastLinear);
      result[file] = PixelBytes(dst);
    }
    EXPECT_EQ(result[0], result[1]) << c.W << "x" << c.H << " to " << c.w << "x" << c.h;
    // One byte per pixel (gray images, alpha channels) takes the same road.
    std::vector<uint8_t> gray[2];
    for (int file = 0; file < 2; ++file) {
      TStorageScope scope(file == 1);
      TPxBitmap src(c.W, c.H, px8g), dst(c.w, c.h, px8g);
      FillRandom(src, 6);
      ResampleFiltered8(&src, &dst, rfFastLinear);
      gray[file] = PixelBytes(dst);
    }
    EXPECT_EQ(gray[0], gray[1]) << "gray " << c.W << "x" << c.H << " to " << c.w << "x" << c.h;
    // 1-bit pages into gray.
    std::vector<uint8_t> bits[2];
    for (int file = 0; file < 2; ++file) {
      TStorageScope scope(file == 1);
      TPxBitmap src(c.W, c.H, px1g), dst(c.w, c.h, px24RGB);
      FillRandom(src, 8);
      ResampleFiltered1Bit(&src, &dst, rfFastLinear);
      bits[file] = PixelBytes(dst);
    }
    EXPECT_EQ(bits[0], bits[1]) << "1-bit " << c.W << "x" << c.H << " to " << c.w << "x" << c.h;
  }
}

TEST(ResampleFastBands, OneBitBoxesSameBytesAsRowByRow) {
  struct Case {
    int W, H, x1, y1, x2, y2, w, h;
  };
  const Case cases[] = {
      {2480, 1700, 0, 0, 2479, 1699, 310, 212}, {2480, 1700, 3, 9, 2000, 1500, 620, 400},
      {333, 91, 5, 0, 300, 90, 40, 11},         {64, 64, 0, 0, 63, 63, 64, 64},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> result[2];
    for (int file = 0; file < 2; ++file) {
      TStorageScope scope(file == 1);
      TPxBitmap src(c.W, c.H, px1g), dst(c.w, c.h, px24RGB);
      FillRandom(src, 17);
      Resample1BitToGray(&src, c.x1, c.y1, &dst, c.y2, c.x2);
      result[file] = PixelBytes(dst);
    }
    EXPECT_EQ(result[0], result[1]) << c.W << "x" << c.H << " to " << c.w << "x" << c.h;
  }
}

// The box average of 1-bit pages into gray, worked out pixel by pixel: the
// boxes overlap their neighbours by half a box, bits outside the bytes that
// hold x1..x2 do not count, and the mean is taken over the whole box.
TEST(ResampleFastBands, OneBitBoxesMatchAPlainCount) {
  struct Case {
    int W, H, x1, y1, x2, y2, w, h;
  };
  const Case cases[] = {
      {300, 200, 0, 0, 299, 199, 37, 25}, {300, 200, 13, 7, 250, 190, 29, 61}, {77, 60, 0, 0, 76, 59, 9, 8},
      {77, 60, 5, 3, 70, 50, 64, 20},     {500, 40, 0, 0, 499, 39, 3, 2},     {500, 40, 9, 1, 497, 38, 250, 19},
      {64, 64, 0, 0, 63, 63, 1, 1},       {1000, 30, 0, 0, 999, 29, 7, 3},   {96, 96, 8, 8, 95, 95, 12, 12},
  };
  for (const Case& c : cases) {
    for (bool file : {false, true}) {
      TStorageScope scope(file);
      TPxBitmap src(c.W, c.H, px1g), dst(c.w, c.h, px24RGB);
      FillRandom(src, 23);
      Resample1BitToGray(&src, c.x1, c.y1, &dst, c.y2, c.x2);
      const double fx = double(c.x2 - c.x1 + 1) / c.w, fy = double(c.y2 - c.y1 + 1) / c.h;
      const int xs = c.x1 / 8 * 8, xe = std::min(c.W - 1, c.x2 | 7);
      for (int j = 0; j < c.h; ++j)
        for (int i = 0; i < c.w; ++i) {
          const int a = std::clamp(c.x1 + static_cast<int>(fx * i - fx / 2), 0, c.W - 1);
          const int b = std::clamp(c.x1 + static_cast<int>(fx / 2 + fx * i), a, c.W - 1);
          const int r0 = std::clamp(c.y1 + static_cast<int>(fy * j - fy / 2), 0, c.H - 1);
          const int r1 = std::clamp(c.y1 + static_cast<int>(static_cast<int>(fy) / 2.0 + fy * j), r0, c.H - 1);
          int64_t set = 0;
          for (int y = r0; y <= r1; ++y)
            for (int x = std::max(a, xs); x <= std::min(b, xe); ++x) set += (src.ScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1;
          const int want = static_cast<int>(set * 255 / (int64_t(b - a + 1) * (r1 - r0 + 1)));
          const uint8_t* got = dst.ScanLine(j) + 3 * i;
          ASSERT_TRUE(got[0] == want && got[1] == want && got[2] == want)
              << c.W << "x" << c.H << " to " << c.w << "x" << c.h << " file " << file << " pixel " << i << "," << j
              << ": " << int(got[0]) << " not " << want;
        }
    }
  }
}

TEST(ResampleFastBands, DrawingIntoABufferMatches) {
  struct Case {
    int dx, dy, dw, dh, sx, sy, sw, sh;
    bool clip;
    int transparency;
  };
  const Case cases[] = {
      {0, 0, 100, 140, 0, 0, 800, 1100, false, 255},   {-30, -50, 400, 550, 0, 0, 800, 1100, false, 255},
      {10, 5, 1600, 2200, 100, 200, 800, 1100, false, 255}, {0, 0, 300, 300, 0, 0, 800, 1100, true, 255},
      {7, 3, 250, 320, 50, 60, 700, 900, false, 128},  {-1, -1, 2000, 150, 0, 0, 800, 1100, false, 255},
      {-5, -9, 1613, 2201, 3, 1, 800, 1100, true, 255}, {-13, -2, 1700, 2300, 11, 5, 790, 1090, false, 255},
  };
  const TRect clipRect{20, 30, 150, 170};
  for (const TPxBitmapPixelFormat format : {px24RGB, px1g})
  for (const Case& c : cases) {
    std::vector<uint8_t> result[2];
    for (int file = 0; file < 2; ++file) {
      TPxBitmap src(800, 1100, format);
      FillRandom(src, 9);
      if (file) src.SetLocation(pxFile);
      TPxBitmap dest(320, 240, px24RGB);
      dest.SetLocation(pxMemory);
      FillRandom(dest, 3);
      src.StretchRectTo(&dest, c.clip ? &clipRect : nullptr, c.dx, c.dy, c.dw, c.dh, c.sx, c.sy, c.sw, c.sh, false,
                        true, c.transparency, rfFastLinear, 0);
      result[file] = PixelBytes(dest);
    }
    EXPECT_EQ(result[0], result[1]) << "format " << format << " " << c.dx << "," << c.dy << " " << c.dw << "x" << c.dh;
  }
}

}  // namespace
