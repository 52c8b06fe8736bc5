// Gaussian blur, soft shadows, rounded corners and the 3 x 3 filters; the
// processing component's format check.
#include <gtest/gtest.h>

#include <cstring>

#include "ProcTestUtil.h"
#include "RasterTestUtil.h"
#include "imaging/proc/ImagoProc.h"
#include "imaging/proc/PxFilters.h"

namespace {

TEST(GaussianBlur, UniformStaysAndOnlyTheRectangleChanges) {
  TPxBitmap g(40, 30, px8g);
  for (int y = 0; y < 30; ++y) std::memset(g.ScanLine(y), 77, 40);
  // An average of equal values must return that value, also at the borders, where part of the
  // kernel falls off the image.
  GaussianBlur(&g, 3.5);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(g.ScanLine(y)[x], 77);
  // A checkerboard blurred inside (10..19, 5..14) only.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) g.ScanLine(y)[x] = ((x + y) & 1) ? 200 : 0;
  TPxBitmap before;
  before.Assign(&g);
  GaussianBlurRect8(&g, 19, 14, 10, 5, 2.0);  // corners in any order
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool inside = x >= 10 && x <= 19 && y >= 5 && y <= 14;
      // Half the checkerboard is 0 and half 200, so a full blur tends to 100. Only pixels at least
      // three in from the rectangle's sides are held to that; those nearer the sides are left
      // unjudged.
      const bool middle = x >= 13 && x <= 16 && y >= 8 && y <= 11;
      if (middle) {
        ASSERT_NEAR(g.ScanLine(y)[x], 100, 12) << x << "," << y;
      }
      if (!inside) {
        ASSERT_EQ(g.ScanLine(y)[x], before.ScanLine(y)[x]);
      }
    }
  // No radius, other formats: nothing.
  TPxBitmap c(8, 8, px24RGB);
  FillRandom(c, 1);
  TPxBitmap c0;
  c0.Assign(&c);
  GaussianBlurRect8(&c, 0, 0, 7, 7, 2);
  GaussianBlur(&c, 0);
  EXPECT_EQ(PixelBytes(c), PixelBytes(c0));
  // Rectangles past the image are clamped.
  GaussianBlurRect8(&g, -50, -50, 500, 500, 1.0);
  // Pixel (30, 20) lies outside the earlier rectangle and was still 0, as 30 + 20 is even. A value
  // near 100 therefore shows that the oversized rectangle was clamped and blurred, not rejected.
  EXPECT_NEAR(g.ScanLine(20)[30], 100, 12);
}

TEST(GaussianBlur, FileBackedSameAsMemory) {
  std::vector<uint8_t> result[2];
  for (int file = 0; file < 2; ++file) {
    // The scope must be opened before the bitmaps are constructed, because it decides whether they
    // live in a file or in memory.
    TStorageScope scope(file == 1);
    TPxBitmap c(33, 27, px24RGB), g(33, 27, px8g);
    FillRandom(c, 3);
    FillRandom(g, 4);
    GaussianBlur(&c, 1.7);
    GaussianBlurRect8(&g, 3, 4, 20, 25, 2.2);
    result[file] = PixelBytes(c);
    auto more = PixelBytes(g);
    result[file].insert(result[file].end(), more.begin(), more.end());
  }
  EXPECT_EQ(result[0], result[1]);
}

TEST(SoftShadow, GrowsTheCanvasAndShadesOutside) {
  TPxBitmap b(100, 80, px24RGB);
  Fill24(b, MakeRGBColor(255, 255, 255));
  // Width and height grow by the same margin, whatever the direction of the offset: 100 + 23 and
  // 80 + 23.
  AddSoftShadow(&b, 4, 4, MakeRGBColor(0, 0, 0), true, 3);
  ASSERT_EQ(b.Width(), 123);  // grow = 2 x 4 + 15
  ASSERT_EQ(b.Height(), 103);
  TPxBitmap* a = b.GetAlphaChannel();
  EXPECT_FALSE(a->Full());
  EXPECT_EQ(a->ScanLine(50)[60], 255);               // the image itself
  EXPECT_EQ(Pixel24(b, 60, 50), MakeRGBColor(255, 255, 255));
  EXPECT_EQ(a->ScanLine(0)[0], 0);                   // far corner: nothing
  const uint8_t shade = a->ScanLine(93)[70];         // just below the image, offset down
  EXPECT_GT(shade, 0);
  EXPECT_LT(shade, 255);
  // The shadow's colour goes into the pixels at full strength; its softness is carried by the
  // alpha value alone.
  EXPECT_EQ(Pixel24(b, 70, 93), MakeRGBColor(0, 0, 0));
}

// The cache gives an image exactly what AddSoftShadow gives it (pixels,
// alpha, size), the first time for a size and when it reuses the blur;
// images it does not serve are left alone.
TEST(SoftShadow, CacheGivesTheShadowAddSoftShadowGives) {
  // The seed changes the pixels but not the size. Each round passes its own number, so a warm
  // cache that handed back pixels of the earlier image would fail the comparison.
  auto texture = [](TPxBitmap& b, int w, int h, int seed) {
    b.Allocate(w, h, px24RGB);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * 3; ++x) b.ScanLine(y)[x] = uint8_t(x * 7 + y * 13 + seed * 31 + (x * y) % 17);
  };
  auto plainWay = [](TPxBitmap& b, int ox, int oy, double r) {
    AddSoftShadow(&b, ox, oy, MakeRGBColor(0, 0, 0), true, r);
  };
  auto same = [](TPxBitmap& a, TPxBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
    TPxBitmap *aa = a.GetAlphaChannel(), *ba = b.GetAlphaChannel();
    // The Full flag is compared besides the alpha bytes, since callers can act on the flag without
    // reading the rows.
    if (aa->Full() != ba->Full()) return false;
    for (int y = 0; y < a.Height(); ++y)
      if (std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(a.Width()) * 3) != 0 ||
          std::memcmp(aa->ScanLine(y), ba->ScanLine(y), size_t(a.Width())) != 0)
        return false;
    return true;
  };
  struct Case { int w, h, ox, oy; double radius; };
  // Covers the same area lying and standing, the smallest possible image, a negative offset with
  // another radius, and no offset at all.
  const Case cases[] = {{100, 75, 3, 3, 3.0}, {75, 100, 3, 3, 3.0}, {1, 1, 3, 3, 3.0}, {40, 30, -2, 5, 1.5},
                        {100, 75, 0, 0, 3.0}};
  TPxSoftShadowCache cache;
  for (int round = 0; round < 2; ++round)  // a cold cache, then a warm one
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " round " << round);
      TPxBitmap expected, got;
      texture(expected, c.w, c.h, round);
      texture(got, c.w, c.h, round);
      plainWay(expected, c.ox, c.oy, c.radius);
      ASSERT_TRUE(cache.Apply(&got, c.ox, c.oy, c.radius));
      EXPECT_TRUE(same(expected, got));
    }
  // Ten calls leave five entries, so the second round added none. The first and last cases share
  // size and radius but differ in offset, and still count as two.
  EXPECT_EQ(cache.Size(), 5);
  // A full alpha channel is served; a partial one, or another format, not.
  TPxBitmap full, expected;
  texture(full, 100, 75, 2);
  texture(expected, 100, 75, 2);
  full.GetAlphaChannel()->SyncFullAlpha();
  ASSERT_TRUE(full.GetAlphaChannel()->Full());
  ASSERT_TRUE(cache.Apply(&full, 3, 3, 3.0));
  // expected never had an alpha channel before this call, while full came with an opaque one; both
  // must end up the same.
  plainWay(expected, 3, 3, 3.0);
  EXPECT_TRUE(same(expected, full));
  TPxBitmap holed;
  texture(holed, 100, 75, 3);
  // One transparent pixel is enough to make the channel partial. Apply must then return false and
  // leave the bitmap at its old width.
  holed.GetAlphaChannel()->ScanLine(10)[10] = 0;
  holed.GetAlphaChannel()->SyncFullAlpha();
  EXPECT_FALSE(cache.Apply(&holed, 3, 3, 3.0));
  EXPECT_EQ(holed.Width(), 100);
  TPxBitmap gray(50, 50, px8g);
  EXPECT_FALSE(cache.Apply(&gray, 3, 3, 3.0));
}

TEST(SoftShadow, RectangleMarginAndBoxBlur) {
  TPxBitmap b(60, 60, px24RGB);
  Fill24(b, MakeRGBColor(255, 255, 255));
  TPxBitmap* a = b.GetAlphaChannel();
  for (int y = 0; y < 60; ++y) std::memset(a->ScanLine(y), 0, 60);
  // The opaque square covers columns and rows 20..39, matching the inclusive corners 20, 20, 39,
  // 39 passed below.
  for (int y = 20; y < 40; ++y) std::memset(a->ScanLine(y) + 20, 255, 20);
  // The return value is the margin. The 3 is the larger of the two offsets by absolute value, and
  // radius 0 adds the same 10 that radius 2 adds in the last check.
  EXPECT_EQ(AddSoftShadowRect(&b, 3, -2, 20, 20, 39, 39, 0), 2 * 3 + 10);
  EXPECT_EQ(a->ScanLine(30)[30], 255);
  // Column 41 is two past the square's right side and was cleared above, so its alpha can only
  // come from the shadow.
  EXPECT_GT(a->ScanLine(30)[41], 0);  // shadow to the right of the rectangle
  EXPECT_EQ(a->ScanLine(5)[5], 0);
  TPxBitmap c(60, 60, px24RGB);
  EXPECT_EQ(AddSoftShadowRect(&c, 1, 1, 10, 10, 20, 20, 2), 2 + 10);
}

TEST(RoundCorners, ClearsCornersOnly) {
  TPxBitmap b(40, 30, px24RGB);
  RoundAlphaCorners(&b, 0, 5);
  // A zero radius may leave the bitmap without a channel or with a full one. HasAlphaChannel has
  // to be asked first, because GetAlphaChannel would create the channel.
  EXPECT_FALSE(b.HasAlphaChannel() && !b.GetAlphaChannel()->Full());
  RoundAlphaCorners(&b, 6, 6);
  TPxBitmap* a = b.GetAlphaChannel();
  EXPECT_FALSE(a->Full());
  for (auto [x, y] : {std::pair{0, 0}, std::pair{39, 0}, std::pair{0, 29}, std::pair{39, 29}})
    EXPECT_EQ(a->ScanLine(y)[x], 0) << x << "," << y;
  EXPECT_EQ(a->ScanLine(15)[20], 255);
  // The middle of the top row and the left column stay opaque: only the corners are cut, not a
  // border all round.
  EXPECT_EQ(a->ScanLine(0)[20], 255);
  EXPECT_EQ(a->ScanLine(15)[0], 255);
}

TEST(Filter3x3, PresetsAndClamping) {
  EXPECT_STREQ(PresetFilters[1].Name, "Blur");
  EXPECT_STREQ(PresetFilters[8].Name, "Low Pass 2");
  TPxBitmap g(10, 10, px8g);
  for (int y = 0; y < 10; ++y) std::memset(g.ScanLine(y), 90, 10);
  g.ScanLine(5)[5] = 0;
  TPxBitmap edges;
  edges.Assign(&g);
  // The zero pixel has eight neighbours of 90, so the average over nine is 720 / 9 = 80.
  ApplyFilter3x3Rect8(&g, PresetFilters[1], 0, 0, 10, 10);
  EXPECT_EQ(g.ScanLine(5)[5], 80);   // (8 x 90) / 9
  EXPECT_EQ(g.ScanLine(0)[0], 90);   // edges repeat
  ApplyFilter3x3Rect8(&edges, PresetFilters[2], 0, 0, 6, 6);
  EXPECT_EQ(edges.ScanLine(5)[5], 255);  // |8 x 90| clamped
  // The values agree with a centre weight of 8 and neighbours of -1. Pixel (4, 4) touches the zero
  // pixel once, so 8 x 90 - 7 x 90 = 90, while a uniform area would give 0.
  EXPECT_EQ(edges.ScanLine(4)[4], 90);
  EXPECT_EQ(edges.ScanLine(6)[6], 90);   // outside the rectangle: unchanged
}

TEST(ImagoProcFormats, PreferenceTableAndDownwardSearch) {
  TImagoProc proc;
  TPxBitmap b(4, 4, px1g);
  proc.SetAttachedBitmap(&b);
  // The list names the formats the caller accepts. When the current one is not among them, the
  // attached bitmap itself is converted, so b changes here.
  EXPECT_TRUE(proc.CheckPixelFormat({px24RGB}));
  EXPECT_EQ(b.PixelFormat(), px24RGB);
  b.Allocate(4, 4, px8g);
  EXPECT_TRUE(proc.CheckPixelFormat({px1g}));
  EXPECT_EQ(b.PixelFormat(), px1g);
  // An empty list sets no demand, so the check succeeds for any format.
  EXPECT_TRUE(proc.CheckPixelFormat({}));
  proc.SetAutoConvertFormat(false);
  // With automatic conversion off, a mismatch is only reported; the bitmap keeps its format.
  EXPECT_FALSE(proc.CheckPixelFormat({px24RGB}));
  EXPECT_EQ(b.PixelFormat(), px1g);
  EXPECT_EQ(PxConversionPreferences(px24RGB).front(), pxCMYK);
  // Detaching gives an own empty bitmap; operations on it do nothing.
  proc.SetAttachedBitmap(nullptr);
  // After detaching, the component works on a bitmap it owns, so WorkBitmap() can still be used
  // without a null check.
  EXPECT_TRUE(proc.WorkBitmapOwned());
  proc.Resample(10, 10, rfTriangle);
  EXPECT_TRUE(proc.WorkBitmap()->IsEmpty());
}

}  // namespace
