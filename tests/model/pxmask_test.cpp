/*
 * Exercises the selection mask: a 1-bit or 8-bit pixel plane with a cached bounding box and a
 * cached Full flag. The tests fill it by pixel, span or polygon, then compare the pixels with a
 * predicate and check the box separately, because the box may be larger than the set pixels until
 * SyncBoundingBox rescans them. Merging blends or copies a source bitmap into a destination where
 * the mask is set, and is run with bitmaps in memory and in files. The last test draws the mask
 * onto small bitmaps and compares single pixels.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMask.h"
#include "platform/core/Canvas.h"
#include "platform/core/Graphics.h"

namespace {
// Both corners are inclusive, so a single pixel has x1 = x2 and y1 = y2.
struct Box {
  int x1, y1, x2, y2;
};
void ExpectBox(const TPxMask& m, Box b) {
  EXPECT_EQ(m.X1(), b.x1);
  EXPECT_EQ(m.Y1(), b.y1);
  EXPECT_EQ(m.X2(), b.x2);
  EXPECT_EQ(m.Y2(), b.y2);
}
// The empty box has its minimum at INT_MAX and its maximum at 0, so taking the minimum and maximum
// with a first pixel gives exactly that pixel.
void ExpectEmptyBox(const TPxMask& m) { ExpectBox(m, {INT_MAX, INT_MAX, 0, 0}); }

// Every mask pixel against a predicate; reports the first few mismatches.
void ExpectPixels(const TPxMask& m, const std::function<bool(int, int)>& want, const std::string& what) {
  // The counter advances only on a mismatch, because && stops before it otherwise; at most five
  // failures are printed.
  int bad = 0;
  for (int y = 0; y < m.Height(); ++y)
    for (int x = 0; x < m.Width(); ++x)
      if ((m.GetPixel(x, y) != 0) != want(x, y) && bad++ < 5) ADD_FAILURE() << what << ": pixel " << x << "," << y;
}

// Every pixel byte of an 8-bit image, or every pixel of a 24-bit one (b, g, r),
// or every byte of a 1-bit one.
void FillBytes(TPxBitmap& b, std::vector<uint8_t> pixel) {
  // Repeats the pattern along the whole row length and stops before a repeat that would run past
  // its end.
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* r = b.ScanLine(y);
    for (int i = 0; i + static_cast<int>(pixel.size()) <= b.RowLength(); i += static_cast<int>(pixel.size()))
      std::memcpy(r + i, pixel.data(), pixel.size());
  }
}

class MaskStorage : public ::testing::TestWithParam<TPxBitmapLocation> {
protected:
  void SetUp() override {
    // The threshold is global, so the old value is saved here and restored in TearDown; otherwise
    // later tests would inherit the storage choice.
    saved_ = MemoryThresholdOverride;
    // A threshold of 0 sends the bitmaps of the test to files, one of 2^40 bytes keeps them in
    // memory.
    MemoryThresholdOverride = GetParam() == pxFile ? 0 : (int64_t(1) << 40);
  }
  void TearDown() override { MemoryThresholdOverride = saved_; }
  int64_t saved_ = -1;
};
}  // namespace

TEST(PxMask, PixelsBoxAndFull) {
  TPxMask m;
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(m.Width(), 0);
  m.AllocateBits(10, 8, 1);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(m.RowLength(), 4);
  // Writing 0 must not extend the box, otherwise an empty mask would look used.
  m.SetPixel(5, 5, 0);
  ExpectEmptyBox(m);
  m.SetPixel(3, 4, 1);
  ExpectBox(m, {3, 4, 3, 4});
  EXPECT_EQ(m.GetPixel(3, 4), 1);
  EXPECT_TRUE(m.IsPointInside(3, 4));
  // Row 4 is the fourth row from the bottom in memory; pixel 3 is bit 4 of byte 0.
  EXPECT_EQ(m.Bits()[(8 - 4 - 1) * 4], 0x10);
  m.SetPixel(9, 0, 1);
  ExpectBox(m, {3, 0, 9, 4});
  m.SetPixel(3, 4, 0);  // clearing never shrinks the box
  ExpectBox(m, {3, 0, 9, 4});
  // Writes outside the mask are ignored and reads there give 0, so callers need not clip single
  // pixels.
  m.SetPixel(-1, 0, 1);
  m.SetPixel(10, 0, 1);
  EXPECT_EQ(m.GetPixel(-1, 0), 0);
  EXPECT_EQ(m.GetPixel(m.Width(), 0), 0);
  EXPECT_EQ(m.GetPixel(0, 8), 0);
  // The rescan drops (3, 4), which was cleared above, and leaves only (9, 0).
  m.SyncBoundingBox();
  ExpectBox(m, {9, 0, 9, 0});

  m.Clear();
  EXPECT_FALSE(m.Full());
  EXPECT_TRUE(m.IsEmpty());

  TPxMask a;
  a.AllocateBits(5, 3, 8);
  a.Fill(255);
  EXPECT_TRUE(a.Full());
  a.SetPixel(2, 2, 254);
  // A single value below 255 ends fullness at once; after the pixel is put back, SyncFull rescans
  // the mask to find it full again.
  EXPECT_FALSE(a.Full());
  a.SetPixel(2, 2, 255);
  a.SyncFull();
  EXPECT_TRUE(a.Full());

  // A 1-bit row is judged by its pixels, not by its padding bits.
  TPxMask b;
  b.AllocateBits(11, 2, 1);
  // The arguments are value, first x, last x and row, with both ends included: 0 to 10 covers all
  // 11 pixels.
  b.FillSpan(1, 0, 10, 0);
  b.FillSpan(1, 0, 10, 1);
  b.SyncFull();
  EXPECT_TRUE(b.Full());
  b.SetPixel(10, 1, 0);
  b.SyncFull();
  EXPECT_FALSE(b.Full());
}

TEST(PxMask, ResizeKeepsTopLeftAndClipsBox) {
  TPxMask m;
  m.AllocateBits(10, 10, 8);
  // The values run from 1 to 100, so each pixel is distinct, non-zero and fits in 8 bits; a
  // misplaced row or column would show.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) m.SetPixel(x, y, 1 + x + 10 * y);
  m.SetBoundingBox(7, 7, 7, 7);
  m.Resize(5, 5);
  // The box lay wholly outside the new 5 x 5 size and is clamped to its last pixel.
  ExpectBox(m, {4, 4, 4, 4});
  EXPECT_EQ(m.Width(), 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(m.GetPixel(x, y), 1 + x + 10 * y);
  m.Resize(7, 6);
  // 1 + 4 + 10 * 4 = 45 survives the shrink and the growth, while the added area reads 0.
  EXPECT_EQ(m.GetPixel(4, 4), 45);
  EXPECT_EQ(m.GetPixel(6, 5), 0);

  // Fill writes the row padding too; growing must not turn it into pixels.
  for (int bits : {1, 8}) {
    TPxMask p;
    p.AllocateBits(10, 2, bits);
    p.Fill(255);
    // Ten 1-bit pixels use 10 of the 32 bits in a row, so the other 22 were set by Fill and would
    // become pixels 10 to 31 if rows were copied whole.
    p.Resize(40, 2);
    EXPECT_EQ(p.GetPixel(9, 1), bits == 1 ? 1 : 255);
    for (int x = 10; x < 40; ++x) EXPECT_EQ(p.GetPixel(x, 1), 0) << bits << " " << x;
  }
}

TEST(PxMask, PolygonFillTable) {
  // A row of the table: a polygon, the pixels it should set and the box it should leave. Right and
  // bottom edges are exclusive, so a square from 0 to 4 sets pixels 0 to 3.
  struct Case {
    const char* name;
    std::vector<TPoint> pts;
    std::function<bool(int, int)> inside;
    Box box;  // x1 = -1: empty box
  };
  const std::vector<Case> cases = {
      {"square", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, [](int x, int y) { return x < 4 && y < 4; }, {0, 0, 3, 3}},
      {"concave U",
       {{0, 0}, {6, 0}, {6, 6}, {4, 6}, {4, 2}, {2, 2}, {2, 6}, {0, 6}},
       [](int x, int y) { return x < 6 && y < 6 && (y < 2 || x < 2 || x >= 4); },
       {0, 0, 5, 5}},
      // Edges cross at (4, 4): both triangles are filled.
      {"bowtie",
       {{0, 0}, {8, 8}, {8, 0}, {0, 8}},
       [](int x, int y) { return y < 8 && (x < std::min(y, 8 - y) || (x >= std::max(y, 8 - y) && x < 8)); },
       {0, 0, 7, 7}},
      {"across the top-left corner",
       {{-2, -2}, {3, -2}, {3, 3}, {-2, 3}},
       [](int x, int y) { return x < 3 && y < 3; },
       {0, 0, 2, 2}},
      // Wider below the mask: rows 10.. must not be folded onto row 9.
      {"across the bottom",
       {{5, 8}, {-7, 14}, {17, 14}},
       [](int x, int y) { return y == 9 && x >= 3 && x <= 6; },
       {0, 8, 9, 9}},
      // Wider above the mask: rows above must not be folded onto row 0.
      {"across the top",
       {{5, 1}, {-7, -5}, {17, -5}},
       [](int x, int y) { return y == 0 && x >= 3 && x <= 6; },
       {0, 0, 9, 0}},
      {"outside", {{20, 20}, {30, 20}, {30, 30}}, [](int, int) { return false; }, {-1, 0, 0, 0}},
      {"flat", {{1, 1}, {5, 1}, {3, 1}}, [](int, int) { return false; }, {-1, 0, 0, 0}},
  };
  for (int bits : {1, 8}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " bits " + std::to_string(bits));
      TPxMask m;
      m.AllocateBits(10, 10, bits);
      m.AddPolygons(bits == 1 ? 1 : 255, c.pts.data(), static_cast<int>(c.pts.size()));
      ExpectPixels(m, c.inside, c.name);
      // The box follows the polygon's extent clipped to the mask, not the pixels set. The triangle
      // across the bottom widens by 2 on each side per row, so it sets only x 3 to 6 on row 9, yet
      // its box is (0, 8) to (9, 9).
      if (c.box.x1 < 0)
        ExpectEmptyBox(m);
      else
        ExpectBox(m, c.box);
      EXPECT_FALSE(m.Full());
    }
  }
}

TEST(PxMask, PolygonListsAndClearing) {
  TPxMask m;
  m.AllocateBits(12, 12, 1);
  // A point whose x is PxPolygonSeparator ends one polygon and starts the next, so one call fills
  // both squares.
  const std::vector<TPoint> two = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {PxPolygonSeparator, 0},
                                   {5, 5}, {8, 5}, {8, 8}, {5, 8}};
  m.AddPolygons(1, two.data(), static_cast<int>(two.size()));
  ExpectPixels(m, [](int x, int y) { return (x < 2 && y < 2) || (x >= 5 && x < 8 && y >= 5 && y < 8); }, "two");
  ExpectBox(m, {0, 0, 7, 7});
  // A polygon entirely outside keeps the box of what was filled before.
  const std::vector<TPoint> away = {{40, 40}, {50, 40}, {50, 50}};
  m.FillPolygon(1, away.data(), 3);
  ExpectBox(m, {0, 0, 7, 7});
  // Value 0 clears inside the polygon and leaves the box alone.
  const std::vector<TPoint> cut = {{0, 0}, {12, 0}, {12, 1}, {0, 1}};
  m.FillPolygon(0, cut.data(), 4);
  EXPECT_EQ(m.GetPixel(0, 0), 0);
  EXPECT_EQ(m.GetPixel(0, 1), 1);
  ExpectBox(m, {0, 0, 7, 7});

  TPxMask full;
  full.AllocateBits(4, 4, 8);
  const std::vector<TPoint> all = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  full.AddPolygons(255, all.data(), 4);
  // A fill that covers the whole mask with 255 is recognised as full without a call to SyncFull.
  EXPECT_TRUE(full.Full());
}

TEST(PxMask, Translate) {
  for (int bits : {1, 8}) {
    SCOPED_TRACE(bits);
    TPxMask m;
    m.AllocateBits(10, 6, bits);
    const int on = bits == 1 ? 1 : 200;
    m.SetPixel(7, 2, on);
    m.SetPixel(9, 3, on);
    int dx = 3, dy = 1;
    // The shifts are passed by reference and come back as applied. With false the box must stay
    // inside: it already reaches x = 9 of 10, so dx becomes 0, while dy = 1 fits.
    m.Translate(dx, dy, false);
    EXPECT_EQ(dx, 0);  // already at the right edge
    EXPECT_EQ(dy, 1);
    EXPECT_EQ(m.GetPixel(7, 3), on);
    EXPECT_EQ(m.GetPixel(9, 4), on);
    EXPECT_EQ(m.GetPixel(7, 2), 0);
    ExpectBox(m, {7, 3, 9, 4});

    dx = -8;
    dy = -1;
    // With true, pixels may leave the mask, so the shifts are not reduced.
    m.Translate(dx, dy, true);
    EXPECT_EQ(dx, -8);
    EXPECT_EQ(m.GetPixel(1, 3), on);   // from (9, 4)
    EXPECT_EQ(m.GetPixel(0, 2), 0);    // (7, 3) left the mask
    int count = 0;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 10; ++x) count += m.GetPixel(x, y) != 0;
    EXPECT_EQ(count, 1);
    // The old box, (7, 3) to (9, 4), is shifted to (-1, 2) to (1, 3) and clipped, so it is larger
    // than the single pixel left.
    ExpectBox(m, {0, 2, 1, 3});

    dx = 50;
    dy = 0;
    m.Translate(dx, dy, true);
    EXPECT_TRUE(m.IsEmpty());
    // The rescan shows that the pixels are gone too, not just the box.
    m.SyncBoundingBox();
    EXPECT_TRUE(m.IsEmpty());
  }
}

TEST_P(MaskStorage, MergeBlendsThroughEightBitMask) {
  // Source and destination swap the values 0 and 200, so the blend is checked for both signs of
  // the difference.
  for (int s : {0, 200}) {
    const int d = 200 - s;
    TPxBitmap src(4, 3, px8g), dst(4, 3, px8g);
    FillBytes(src, {uint8_t(s)});
    FillBytes(dst, {uint8_t(d)});
    TPxMask m;
    m.AllocateBits(4, 3, 8);
    m.SetPixel(1, 1, 128);
    m.SetPixel(2, 1, 255);
    m.SetPixel(3, 1, 0);
    m.MergeThroughMask(&dst, &src, false, false, false);
    const uint8_t* row = dst.ScanLine(1);
    // 128 of 256 is half of each side, which gives 100 in both directions.
    EXPECT_EQ(row[1], 100) << s;
    // 200 * 255 / 256 is 199.2 and 200 - 199.2 is 0.8; both are cut to whole numbers.
    EXPECT_EQ(row[2], s == 200 ? 199 : 0) << "255 leaves 1/256 of the difference";
    EXPECT_EQ(row[3], d);
    EXPECT_EQ(dst.ScanLine(0)[1], d);
  }
}

TEST_P(MaskStorage, MergeCopiesSelectedPixelsOfEqualFormats) {
  TPxBitmap src(6, 4, px24RGB), dst(6, 4, px24RGB);
  FillBytes(src, {0, 0, 255});  // red
  FillBytes(dst, {255, 0, 0});  // blue
  TPxMask m;
  m.AllocateBits(6, 4, 1);
  const std::vector<TPoint> sq = {{1, 1}, {4, 1}, {4, 3}, {1, 3}};
  m.AddPolygons(1, sq.data(), 4);
  // The last argument asks for the destination's alpha to be written as well.
  m.MergeThroughMask(&dst, &src, false, false, true);
  for (int y = 0; y < 4; ++y) {
    const uint8_t* row = dst.ScanLine(y);
    for (int x = 0; x < 6; ++x) {
      const bool sel = x >= 1 && x < 4 && y >= 1 && y < 3;
      EXPECT_EQ(row[x * 3 + 2], sel ? 255 : 0) << x << "," << y;
      EXPECT_EQ(row[x * 3 + 0], sel ? 0 : 255) << x << "," << y;
    }
  }
  // Alpha: selected box pixels take the source's (opaque), the rest of the box 0.
  ASSERT_TRUE(dst.HasAlphaChannel());
  TPxBitmap* a = dst.GetAlphaChannel();
  // Writing into the alpha ends its Full state, although the two values checked below are both
  // 255.
  EXPECT_FALSE(a->Full());
  EXPECT_EQ(a->ScanLine(1)[1], 255);
  EXPECT_EQ(a->ScanLine(0)[0], 255);  // outside the box: untouched

  // Different formats: nothing.
  TPxBitmap gray(6, 4, px8g);
  FillBytes(gray, {7});
  // No conversion is tried between 24-bit and 8-bit gray, so the destination keeps its 7.
  m.MergeThroughMask(&gray, &src, false, false, false);
  EXPECT_EQ(gray.ScanLine(1)[1], 7);

  // 1-bit images through a 1-bit mask copy bits; other bits stay.
  TPxBitmap b1(12, 2, px1g), b2(12, 2, px1g);
  FillBytes(b1, {0xFF});
  FillBytes(b2, {0});
  TPxMask m1;
  m1.AllocateBits(12, 2, 1);
  m1.SetPixel(9, 0, 1);
  m1.MergeThroughMask(&b2, &b1, false, false, false);
  // Pixel 9 is the second bit from the left in byte 1, hence 0x40; the neighbouring bits stay 0.
  EXPECT_EQ(b2.ScanLine(0)[1], 0x40);
  EXPECT_EQ(b2.ScanLine(0)[0], 0);
}

TEST_P(MaskStorage, MergeClipsToBothImagesAndBoxCrops) {
  TPxMask m;
  m.AllocateBits(20, 20, 1);
  m.FillSpan(1, 2, 17, 5);
  m.FillSpan(1, 2, 17, 15);
  // The box spans rows 5 to 15, but only its first and last rows are selected, so box and
  // selection can be told apart.
  m.SetBoundingBox(2, 5, 17, 15);
  // The source holds only the box area, the destination is smaller than the mask.
  TPxBitmap crop(16, 11, px8g), dst(10, 10, px8g);
  for (int y = 0; y < 11; ++y) {
    uint8_t* r = crop.ScanLine(y);
    // The largest value is 15 + 16 * 10 = 175, so position is encoded in one byte without
    // wrapping.
    for (int x = 0; x < 16; ++x) r[x] = static_cast<uint8_t>(x + 16 * y);
  }
  FillBytes(dst, {0});
  // The fourth argument says that the source holds just the box area, so mask pixel (2, 5) reads
  // crop pixel (0, 0). Columns and rows from 10 on lie outside the destination and are skipped.
  m.MergeThroughMask(&dst, &crop, false, true, true);
  const uint8_t* row = dst.ScanLine(5);
  EXPECT_EQ(row[1], 0);
  EXPECT_EQ(row[2], 0);  // crop pixel (0, 0)
  // Mask column 9 is crop column 9 - 2 = 7, in crop row 0.
  EXPECT_EQ(row[9], 7);
  EXPECT_EQ(dst.GetAlphaChannel()->ScanLine(5)[9], 255);
  // Row 6 is inside the box but not selected, so its alpha becomes 0.
  EXPECT_EQ(dst.GetAlphaChannel()->ScanLine(6)[9], 0);

  // The destination crop smaller than the box: nothing is written past it.
  TPxBitmap small(3, 2, px8g), full(20, 20, px8g);
  FillBytes(small, {9});
  FillBytes(full, {50});
  // The third argument makes the destination the box crop: its row 0 is mask row 5, which is
  // selected, and its row 1 is mask row 6, which is not and keeps 9.
  m.MergeThroughMask(&small, &full, true, false, false);
  EXPECT_EQ(small.ScanLine(0)[0], 50);
  EXPECT_EQ(small.ScanLine(1)[0], 9);
}

// Runs each MaskStorage test twice and names the runs by storage, so a failure shows which kind
// broke.
INSTANTIATE_TEST_SUITE_P(Storage, MaskStorage, ::testing::Values(pxMemory, pxFile),
                         [](const auto& info) { return info.param == pxFile ? "File" : "Memory"; });

TEST(PxMask, Drawing) {
  TPxMask m;
  m.AllocateBits(8, 8, 1);
  const std::vector<TPoint> sq = {{2, 2}, {6, 2}, {6, 6}, {2, 6}};
  m.AddPolygons(1, sq.data(), 4);  // pixels 2..5 x 2..5

  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(16, 16);
  TBitmapCanvas canvas(&bmp);
  // Twice the size: each mask pixel covers 2 x 2 canvas pixels.
  m.DrawInverted(&canvas, 0, 0, 16, 16, 0, 0, 8, 8);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // Mask pixels 2 to 5 cover canvas pixels 4 to 11, and inverting black gives white.
      const bool sel = x >= 4 && x < 12 && y >= 4 && y < 12;
      EXPECT_EQ(canvas.GetPixel(x, y), sel ? 0xFFFFFF : 0) << x << "," << y;
    }

  TBitmap out;
  out.SetPixelFormat(pf24bit);
  out.SetSize(8, 8);
  TBitmapCanvas oc(&out);
  m.DrawOutline(&oc, 0, 0, 8, 8, 0, 0, 8, 8, 0, 0x0000FF, 0x00FF00);
  int painted = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // The outline is the outer ring of the selected square itself, not the pixels around it: 16
      // pixels less the inner 4 leave 12.
      const bool ring = x >= 2 && x <= 5 && y >= 2 && y <= 5 && (x == 2 || x == 5 || y == 2 || y == 5);
      const int32_t c = oc.GetPixel(x, y);
      if (ring) {
        ++painted;
        // The two colours alternate along the diagonals in runs of four: x + y = 4 at (2, 2) gives
        // 0x0000FF, while 10 at (5, 5) leaves 2 and gives 0x00FF00.
        EXPECT_EQ(c, (x + y) % 8 < 4 ? 0x00FF00 : 0x0000FF) << x << "," << y;
      } else {
        EXPECT_EQ(c, 0) << x << "," << y;
      }
    }
  EXPECT_EQ(painted, 12);

  TBitmap shade;
  shade.SetPixelFormat(pf24bit);
  shade.SetSize(8, 8);
  // One call fills all eight rows, which relies on row 0 coming first in memory and the others
  // following it without gaps.
  std::memset(shade.ScanLine(0), 200, static_cast<size_t>(shade.RowBytes() * 8));
  m.DrawMarkOuter(&shade, 0, 0, 8, 8, 0, 0, 8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool sel = x >= 2 && x < 6 && y >= 2 && y < 6;
      // Only unselected pixels with an even x + y are darkened, in a checkerboard: (0, 0) drops to
      // 97, (1, 0) stays at 200.
      const int want = (!sel && (x + y) % 2 == 0) ? 97 : 200;
      EXPECT_EQ(shade.ScanLine(y)[x * 3], want) << x << "," << y;
    }

  // Nothing for an empty mask or a zero size.
  TPxMask empty;
  empty.AllocateBits(8, 8, 1);
  TBitmap none;
  none.SetPixelFormat(pf24bit);
  none.SetSize(4, 4);
  TBitmapCanvas nc(&none);
  empty.DrawOutline(&nc, 0, 0, 4, 4, 0, 0, 8, 8, 0, 0xFF, 0xFF);
  // The mask has pixels here, but the target width is 0, so a scale computed from it must not lead
  // to drawing or a division by zero.
  m.DrawOutline(&nc, 0, 0, 0, 4, 0, 0, 8, 8, 0, 0xFF, 0xFF);
  EXPECT_EQ(nc.GetPixel(2, 2), 0);
}
