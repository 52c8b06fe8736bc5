/*
 * Checks the routines that cut an image's colours down or widen them again: dithering and
 * thresholding to 1 bit, two-colour extraction, palette matching, row conversion between depths,
 * gray conversion and 1-bit expansion. A typical test fills a bitmap with known pixels, runs one
 * routine and reads the result back through Bit and Pixel24. In the 1-bit results a set bit stands
 * for the lighter side and a clear bit for the darker one. The last test works differently: it
 * runs a series of routines once on bitmaps in memory and once on bitmaps in files, and compares
 * the two lists of results.
 */
#include <gtest/gtest.h>

#include "ProcTestUtil.h"
#include "imaging/proc/PxBits.h"
#include "imaging/proc/PxColorReduce.h"

namespace {
const TRGBColor kBlack{0, 0, 0};
const TRGBColor kWhite{255, 255, 255};

// Set bits are the white pixels of a px1g bitmap, so 0 means an all-black page and Width x Height
// an all-white one.
int CountSet(TPxBitmap& b) {
  int n = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) n += Bit(b, x, y) ? 1 : 0;
  return n;
}

// Black text-like strokes on white: a clean two-level page.
void TwoLevelPage(TPxBitmap& b, TRGBColor ink, TRGBColor paper) {
  // Ink covers every seventh column from x = 2 and every fifth row from y = 1, so pixel (0, 0) is
  // paper. On a 40 x 30 page that is 6 columns and 6 rows: 180 + 240 - 36 = 384 ink pixels.
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) SetPixel24(b, x, y, (x % 7 == 2 || y % 5 == 1) ? ink : paper);
}
}  // namespace

TEST(OrderedDither, UniformPagesAndMatrixPattern) {
  struct Case {
    TRGBColor color;
    int expectedSet;  // of 16 x 8 pixels
  } cases[] = {
      {kWhite, 128},                 // level 64 exceeds every matrix value
      {TRGBColor{251, 252, 253}, 128},  // near-white counts as white
      {kBlack, 0},
      // gray 128 -> level 32: the 32 matrix values below 32 per 8x8 cell.
      {TRGBColor{128, 128, 128}, 64},
  };
  for (const auto& c : cases) {
    TPxBitmap b(16, 8, px24RGB);
    Fill24(b, c.color);
    OrderedDitherTo1Bit(&b);
    // The bitmap is changed in place, so its new format must be certain before Bit reads the rows
    // as packed bits.
    ASSERT_EQ(b.PixelFormat(), px1g);
    ASSERT_EQ(b.Width(), 16);
    EXPECT_EQ(CountSet(b), c.expectedSet) << int(c.color.r);
  }
  // Matrix orientation: M[x % 8][y % 8]; at gray level 8 (level 2) only
  // values 0 and 1 are below: (x, y) = (0, 0) and (4, 4).
  TPxBitmap b(8, 8, px24RGB);
  Fill24(b, TRGBColor{8, 8, 8});
  OrderedDitherTo1Bit(&b);
  EXPECT_EQ(CountSet(b), 2);
  EXPECT_TRUE(Bit(b, 0, 0));
  EXPECT_TRUE(Bit(b, 4, 4));
  // x = 1, y = 0 is matrix value 48: stays black even at level 40.
  TPxBitmap c(8, 8, px24RGB);
  // Level 40 lies between the matrix values 48 at (1, 0) and 32 at (0, 1). Swapping x and y in the
  // matrix lookup would fail here, while the two diagonal points checked above would still pass.
  Fill24(c, TRGBColor{160, 160, 160});
  OrderedDitherTo1Bit(&c);
  EXPECT_FALSE(Bit(c, 1, 0));
  EXPECT_TRUE(Bit(c, 0, 1));  // value 32 < 40
  // Other formats are left alone.
  TPxBitmap g(4, 4, px8g);
  OrderedDitherTo1Bit(&g);
  EXPECT_EQ(g.PixelFormat(), px8g);
}

TEST(Threshold, FixedLevelSplitsAt128AndKeepsAlpha) {
  TPxBitmap b(2, 1, px24RGB);
  // gray(127,127,127) = 127, gray(128,128,128) = 128.
  SetPixel24(b, 0, 0, TRGBColor{127, 127, 127});
  SetPixel24(b, 1, 0, TRGBColor{128, 128, 128});
  b.GetAlphaChannel()->ScanLine(0)[1] = 9;
  ThresholdTo1Bit(&b, 128);
  ASSERT_EQ(b.PixelFormat(), px1g);
  // A gray equal to the level turns white: 127 is below 128 and gives a clear bit, 128 gives a set
  // one.
  EXPECT_FALSE(Bit(b, 0, 0));
  EXPECT_TRUE(Bit(b, 1, 0));
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.GetAlphaChannel()->ScanLine(0)[1], 9);
}

TEST(Threshold, AutomaticLevelsKeepBlackAndWhitePagesBlackAndWhite) {
  // Each page must come out with the same ink pixels black and paper white.
  for (int level : {PxThresholdMean, PxThresholdMaxEntropy}) {
    TPxBitmap page(40, 30, px24RGB);
    TwoLevelPage(page, kBlack, kWhite);
    TPxBitmap out;
    // The automatic modes travel in the same argument as a fixed level. The source must stay a
    // 24-bit page, because the loop below reads it again to know which pixels were paper.
    ThresholdBitmapTo1Bit(&page, &out, level);
    ASSERT_EQ(out.PixelFormat(), px1g);
    int wrong = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) wrong += (Bit(out, x, y) != (Pixel24(page, x, y).r == 255));
    EXPECT_EQ(wrong, 0) << "level " << level;

    // A uniform black page stays black, a white one white.
    TPxBitmap black(9, 4, px24RGB), white(9, 4, px24RGB);
    Fill24(black, kBlack);
    Fill24(white, kWhite);
    TPxBitmap ob, ow;
    // Uniform pages are the edge case: the mean of a black page is 0, and a plain test for gray at
    // or above the level would turn all of it white.
    ThresholdBitmapTo1Bit(&black, &ob, level);
    ThresholdBitmapTo1Bit(&white, &ow, level);
    EXPECT_EQ(CountSet(ob), 0) << level;
    EXPECT_EQ(CountSet(ow), 36) << level;

    // A black page with a few white specks keeps both.
    SetPixel24(black, 3, 2, kWhite);
    ThresholdBitmapTo1Bit(&black, &ob, level);
    EXPECT_EQ(CountSet(ob), 1) << level;
    EXPECT_TRUE(Bit(ob, 3, 2));
  }
}

TEST(Threshold, MaxEntropySeparatesAGrayPageWithThreeLevels) {
  // A page of three gray clusters: the level must fall between clusters.
  TPxBitmap page(30, 10, px8g);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 30; ++x) page.ScanLine(y)[x] = x < 10 ? 20 : x < 20 ? 120 : 230;
  const int t = ResolveThresholdLevel(&page, PxThresholdMaxEntropy);
  // The lower bounds are exclusive because a pixel equal to the level turns white: t = 20 would
  // put all three grays on the white side, while t = 120 leaves 20 alone on the black side.
  EXPECT_TRUE((t > 20 && t <= 120) || (t > 120 && t <= 230)) << t;
  // Mean: (20 + 120 + 230) / 3 = 123.
  EXPECT_EQ(ResolveThresholdLevel(&page, PxThresholdMean), 123);
  // An ordinary level comes back as given, whatever the page holds.
  EXPECT_EQ(ResolveThresholdLevel(&page, 77), 77);
}

TEST(Threshold, MeanOfFortyEightBitPageScalesEachSample) {
  // Rows 0xFF00, 0xFF00, 0: each sample counts as Trunc(v x 255 / 65535) =
  // 254, not its high byte 255, so the mean is 508 / 3 = 169.
  TPxBitmap page(1, 3, pxRGB48);
  for (int y = 0; y < 3; ++y) {
    const uint16_t v = y < 2 ? 0xFF00 : 0;
    const TRGB48Color c{v, v, v};
    std::memcpy(page.ScanLine(y), &c, sizeof c);
  }
  // Using the high bytes would sum to 510 and give 170, so this value tells the two ways of
  // scaling apart.
  EXPECT_EQ(ResolveThresholdLevel(&page, PxThresholdMean), 169);
}

TEST(Threshold, EveryFormatIsReadAsGray) {
  // Left pixel dark, right pixel light in each format; level 128.
  struct Case {
    TPxBitmapPixelFormat f;
    // Raw bytes of one pixel; their count also serves as the offset of the second pixel. In the
    // 16-bit gray case the low bytes run against the high ones, 0x10FF for dark and 0xF000 for
    // light, so reading the wrong byte would swap the result.
    std::vector<uint8_t> dark, light;
  } cases[] = {
      {px8g, {10}, {200}},
      {px16g, {0xFF, 0x10}, {0x00, 0xF0}},  // high byte counts
      {pxRGB48, {0, 0x20, 0, 0x20, 0, 0x20}, {0, 0xE0, 0, 0xE0, 0, 0xE0}},
      {pxCMYK, {255, 255, 255, 40}, {255, 255, 255, 250}},  // inverted CMYK: K 40 -> dark
      {pxCIELab, {20, 0, 0}, {240, 0, 0}},
  };
  for (const auto& c : cases) {
    TPxBitmap b(2, 1, c.f);
    const size_t n = c.dark.size();
    std::memcpy(b.ScanLine(0), c.dark.data(), n);
    std::memcpy(b.ScanLine(0) + n, c.light.data(), n);
    TPxBitmap out;
    ThresholdBitmapTo1Bit(&b, &out, 128);
    EXPECT_FALSE(Bit(out, 0, 0)) << int(c.f);
    EXPECT_TRUE(Bit(out, 1, 0)) << int(c.f);
  }
  // Float pixels and palettes.
  TPxBitmap f(2, 1, px32f);
  // On a scale of 0 to 1 these are about 51 and 229 out of 255, one on each side of level 128.
  const float v[2] = {0.2f, 0.9f};
  std::memcpy(f.ScanLine(0), v, 8);
  TPxBitmap p(2, 1, px8p);
  // The indices 3 and 4 are both far below 128, so thresholding them instead of their palette
  // colours would make both pixels black.
  p.SetPaletteColor(3, 0x101010);
  p.SetPaletteColor(4, 0xF0F0F0);
  p.ScanLine(0)[0] = 3;
  p.ScanLine(0)[1] = 4;
  for (TPxBitmap* b : {&f, &p}) {
    TPxBitmap out;
    ThresholdBitmapTo1Bit(b, &out, 128);
    EXPECT_FALSE(Bit(out, 0, 0));
    EXPECT_TRUE(Bit(out, 1, 0));
  }
  // A 1-bit source is copied.
  TPxBitmap one(10, 2, px1g), out;
  FillRandom(one, 5);
  // Level 0 would turn every pixel white if it were applied, so equality shows that the level
  // plays no part for a 1-bit source.
  ThresholdBitmapTo1Bit(&one, &out, 0);
  EXPECT_TRUE(BitmapsEqual(&one, &out));
}

TEST(TwoColor, PlainRowsAndColoursFoundLate) {
  // A tall page whose rows are mostly the first colour: the second colour in
  // a late row still counts, and a third one in a later row still refuses.
  const TRGBColor paper = kWhite, ink = MakeRGBColor(0, 0, 0), other = MakeRGBColor(9, 9, 9);
  struct TCase {
    int InkRow, OtherRow;  // -1: none
    bool TwoColours;
  };
  // Rows 997 and 998 are the last two of 999, so a scan that stopped early would miss the colour
  // placed there. The final case is bare paper, a single colour, which is refused as well.
  for (const TCase& c : {TCase{997, -1, true}, TCase{3, 998, false}, TCase{998, 3, false}, TCase{-1, -1, false}}) {
    SCOPED_TRACE(std::to_string(c.InkRow) + " " + std::to_string(c.OtherRow));
    TPxBitmap b(37, 999, px24RGB);
    Fill24(b, paper);
    if (c.InkRow >= 0) SetPixel24(b, 36, c.InkRow, ink);
    if (c.OtherRow >= 0) SetPixel24(b, 0, c.OtherRow, other);
    TRGBColor c1, c2;
    auto r = ConvertTwoColorBitmap(&b, c1, c2);
    ASSERT_EQ(r != nullptr, c.TwoColours);
    if (!r) continue;
    // Paper is met first, at (0, 0), yet ink comes back as c1: the pair is ordered by darkness and
    // not by position.
    EXPECT_EQ(c1, ink);
    EXPECT_EQ(c2, paper);
    // Counting clear bits over the whole page shows that no pixel but the ink one came out dark.
    int ink0 = 0;
    for (int y = 0; y < 999; ++y)
      for (int x = 0; x < 37; ++x) ink0 += !Bit(*r, x, y);
    EXPECT_EQ(ink0, 1);
    EXPECT_FALSE(Bit(*r, 36, c.InkRow));
  }
}

TEST(TwoColor, DarkerColourBecomesBitZero) {
  const TRGBColor red = MakeRGBColor(200, 0, 0), yellow = MakeRGBColor(250, 250, 0);
  // Swapping ink and paper also swaps the colour met first, since pixel (0, 0) is paper: yellow
  // when darkFirst is true, red when it is false. The result must be the same both times.
  for (bool darkFirst : {true, false}) {
    TPxBitmap b(11, 3, px24RGB);
    TwoLevelPage(b, darkFirst ? red : yellow, darkFirst ? yellow : red);
    TRGBColor c1, c2;
    auto r = ConvertTwoColorBitmap(&b, c1, c2);
    ASSERT_TRUE(r);
    EXPECT_EQ(c1, red);
    EXPECT_EQ(c2, yellow);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 11; ++x) EXPECT_EQ(Bit(*r, x, y), Pixel24(b, x, y) == yellow);
  }
  // One colour and three colours give nothing.
  TPxBitmap one(5, 5, px24RGB), three(5, 5, px24RGB);
  Fill24(one, red);
  Fill24(three, red);
  SetPixel24(three, 1, 1, yellow);
  SetPixel24(three, 4, 4, kWhite);
  TRGBColor c1, c2;
  EXPECT_FALSE(ConvertTwoColorBitmap(&one, c1, c2));
  EXPECT_FALSE(ConvertTwoColorBitmap(&three, c1, c2));
  // Works on a paletted image through its colours.
  TPxBitmap p(4, 1, px8p);
  // Palette entry 0 and the other three pixels are not set here; the checks below count on a new
  // bitmap holding index 0 and on entry 0 being black.
  p.SetPaletteColor(1, 0xFFFFFF);
  p.ScanLine(0)[2] = 1;
  auto r = ConvertTwoColorBitmap(&p, c1, c2);
  ASSERT_TRUE(r);
  EXPECT_EQ(c1, kBlack);
  EXPECT_TRUE(Bit(*r, 2, 0));
  EXPECT_FALSE(Bit(*r, 0, 0));
}

TEST(Palette, NearestIndexFirstWinsTies) {
  // The distances quoted below are sums of absolute channel differences: from (5, 5, 0) to (10, 0,
  // 0) it is 5 + 5 = 10.
  const TRGBColor pal[4] = {MakeRGBColor(0, 0, 0), MakeRGBColor(10, 0, 0), MakeRGBColor(0, 10, 0),
                            MakeRGBColor(5, 5, 5)};
  EXPECT_EQ(NearestPaletteIndex(pal, 4, MakeRGBColor(5, 5, 0)), 3);  // 5 against 10, 10, 10
  EXPECT_EQ(NearestPaletteIndex(pal, 3, MakeRGBColor(5, 5, 0)), 0);  // 0, 1 and 2 all at 10
  // The index counts from the pointer passed in, so the tie between pal[1] and pal[2] gives 0, not
  // 1.
  EXPECT_EQ(NearestPaletteIndex(pal + 1, 2, MakeRGBColor(5, 5, 0)), 0);
  EXPECT_EQ(NearestPaletteIndex(pal, 4, MakeRGBColor(9, 1, 0)), 1);
  // An empty palette also gives 0, so the caller cannot tell it from a match on the first entry.
  EXPECT_EQ(NearestPaletteIndex(pal, 0, MakeRGBColor(9, 1, 0)), 0);
}

TEST(Palette, QuantizeRowConversions) {
  TRGBColor pal[256] = {};
  // Red equals the index, so the red byte of a 24-bit output pixel names the palette entry it came
  // from.
  for (int i = 0; i < 256; ++i) pal[i] = MakeRGBColor(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7);
  struct FakeQuantizer {
    // Easy to predict: the reds 17, 34 and 51 used further down give 1, 2 and 3.
    int ColorIndex(const TRGBColor& c) const { return c.r % 16; }
  } q;
  const uint8_t bits1[2] = {0xA5, 0x80};  // 1010 0101 1
  uint8_t out[64];

  std::memset(out, 0, sizeof out);
  // The result is the number of bytes in the output row, with a part-filled byte counted whole: 9
  // pixels take 9 bytes at 8 bits and 5 at 4 bits.
  EXPECT_EQ(QuantizeRowToPalette(bits1, out, 1, &q, 255, pal, 9, 8), 9);
  EXPECT_EQ((std::vector<uint8_t>(out, out + 9)), (std::vector<uint8_t>{1, 0, 1, 0, 0, 1, 0, 1, 1}));

  std::memset(out, 0, sizeof out);
  EXPECT_EQ(QuantizeRowToPalette(bits1, out, 1, &q, 255, pal, 9, 4), 5);
  // The first pixel of each pair goes into the high nibble; the ninth has no partner and leaves
  // the low nibble zero.
  EXPECT_EQ((std::vector<uint8_t>(out, out + 5)), (std::vector<uint8_t>{0x10, 0x10, 0x01, 0x01, 0x10}));

  EXPECT_EQ(QuantizeRowToPalette(bits1, out, 1, &q, 255, pal, 2, 24), 6);
  // Red is the third byte of a 24-bit pixel, hence offset 2 here and 5 for the next pixel.
  EXPECT_EQ(out[2], 1);  // entry 1 red
  EXPECT_EQ(out[5], 0);  // entry 0 red

  // 8 -> 1 uses the value's low bit only.
  const uint8_t idx[10] = {1, 0, 3, 2, 255, 254, 1, 1, 1, 4};
  // The non-zero fill shows that the six unused bits of the second byte are cleared: left alone,
  // they would make it 0xAE instead of 0x80.
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(QuantizeRowToPalette(idx, out, 8, &q, 255, pal, 10, 1), 2);
  EXPECT_EQ(out[0], 0xAB);  // 1010 1011
  EXPECT_EQ(out[1], 0x80);  // 1 0

  // 4 -> 8 and 4 -> 24.
  const uint8_t nib[2] = {0x3C, 0x70};
  EXPECT_EQ(QuantizeRowToPalette(nib, out, 4, &q, 255, pal, 3, 8), 3);
  EXPECT_EQ((std::vector<uint8_t>(out, out + 3)), (std::vector<uint8_t>{3, 12, 7}));
  EXPECT_EQ(QuantizeRowToPalette(nib, out, 4, &q, 255, pal, 3, 24), 9);
  EXPECT_EQ(out[3 + 2], 12);
  // Palette lookups stop at the highest index.
  EXPECT_EQ(QuantizeRowToPalette(nib, out, 4, &q, 5, pal, 3, 24), 9);
  // Index 12 is above the limit of 5, so entry 5 is used and its red is 5.
  EXPECT_EQ(out[3 + 2], 5);

  // 24 -> 8 and 24 -> 4 through the quantizer.
  uint8_t rgb[9];
  for (int i = 0; i < 3; ++i) {
    const TRGBColor c = MakeRGBColor(static_cast<uint8_t>(17 * (i + 1)), 0, 0);
    std::memcpy(rgb + 3 * i, &c, 3);
  }
  EXPECT_EQ(QuantizeRowToPalette(rgb, out, 24, &q, 255, pal, 3, 8), 3);
  EXPECT_EQ((std::vector<uint8_t>(out, out + 3)), (std::vector<uint8_t>{1, 2, 3}));
  std::memset(out, 0, sizeof out);
  EXPECT_EQ(QuantizeRowToPalette(rgb, out, 24, &q, 255, pal, 3, 4), 2);
  EXPECT_EQ(out[0], 0x12);
  EXPECT_EQ(out[1], 0x30);

  // 32 -> 24 drops the fourth byte; unknown pairs and depths.
  const uint8_t px32[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(QuantizeRowToPalette(px32, out, 32, &q, 255, pal, 2, 24), 6);
  EXPECT_EQ((std::vector<uint8_t>(out, out + 6)), (std::vector<uint8_t>{1, 2, 3, 5, 6, 7}));
  out[0] = 99;
  // For an unknown pair the output stays untouched, yet the row size is still returned; an unknown
  // target depth gives 0 instead.
  EXPECT_EQ(QuantizeRowToPalette(px32, out, 16, &q, 255, pal, 2, 8), 2);
  EXPECT_EQ(out[0], 99);
  EXPECT_EQ(QuantizeRowToPalette(px32, out, 8, &q, 255, pal, 2, 2), 0);
  // Width is taken as a 16-bit number.
  EXPECT_EQ(QuantizeRowToPalette(px32, out, 99, &q, 255, pal, 65536 + 3, 8), 3);
}

TEST(GrayAndColors, RectGrayAndColourCount) {
  TPxBitmap b(6, 4, px24RGB);
  FillRandom(b, 11);
  EXPECT_EQ(CountColorsInRect(&b, 0, 0, 1, 1), 1);
  Fill24(b, MakeRGBColor(100, 0, 0));
  SetPixel24(b, 5, 3, MakeRGBColor(0, 100, 0));
  SetPixel24(b, 0, 0, MakeRGBColor(0, 0, 100));
  EXPECT_EQ(CountColorsInRect(&b, 0, 0, 6, 4), 3);
  EXPECT_EQ(CountColorsInRect(&b, 1, 1, 99, 99), 2);  // clipped
  EXPECT_EQ(CountColorsInRect(&b, 1, 1, 5, 3), 1);    // right and bottom exclusive
  ConvertRectToGray(&b, 5, 3, 6, 4);
  // Green 100 alone gives 71, where an equal-weight mean would give 33.
  EXPECT_EQ(Pixel24(b, 5, 3), MakeRGBColor(71, 71, 71));
  EXPECT_EQ(Pixel24(b, 0, 0), MakeRGBColor(0, 0, 100));
  TPxBitmap p(2, 2, px8p);
  // A paletted bitmap is not counted and gives 0, even though it has pixels.
  EXPECT_EQ(CountColorsInRect(&p, 0, 0, 2, 2), 0);
}

TEST(Expansion, OneBitTo24Bit) {
  // Thirteen pixels end five bits into a row's second byte, so the expansion has to stop inside a
  // byte.
  TPxBitmap one(13, 3, px1g), out;
  FillRandom(one, 9);
  Expand1BitTo24Bit(&one, &out);
  ASSERT_EQ(out.PixelFormat(), px24RGB);
  ASSERT_EQ(out.Width(), 13);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 13; ++x) EXPECT_EQ(Pixel24(out, x, y), Bit(one, x, y) ? kWhite : kBlack);
}

// Every routine gives the same pixels on file-backed images as in memory.
TEST(StorageEquivalence, RoutinesAgreeOnMemoryAndFileImages) {
  auto run = [](bool file) {
    // Decides where the bitmaps created below are stored, so it must come before src.
    TStorageScope scope(file);
    std::vector<std::unique_ptr<TPxBitmap>> results;
    auto keep = [&](TPxBitmap& b) {
      auto copy = std::make_unique<TPxBitmap>();
      {
        // Copies go to memory in both runs, so the final comparison does not depend on file
        // storage. The inner block ends this scope before the next working bitmap is made.
        TStorageScope mem(false);
        copy->Assign(&b);
      }
      results.push_back(std::move(copy));
    };
    TPxBitmap src(45, 17, px24RGB);
    FillRandom(src, 21);
    // Without this check a run meant for files could stay in memory, and the comparison would
    // prove nothing.
    EXPECT_EQ(src.Location(), file ? pxFile : pxMemory);
    {
      TPxBitmap b;
      b.Assign(&src);
      OrderedDitherTo1Bit(&b);
      keep(b);
      InvertBitmap(&b);
      keep(b);
    }
    for (int level : {100, PxThresholdMean, PxThresholdMaxEntropy}) {
      TPxBitmap b;
      b.Assign(&src);
      ThresholdTo1Bit(&b, level);
      keep(b);
      TPxBitmap e;
      Expand1BitTo24Bit(&b, &e);
      keep(e);
    }
    {
      TPxBitmap b;
      b.Assign(&src);
      ConvertRectToGray(&b, 3, 2, 30, 15);
      keep(b);
      const TRGBColor pal[4] = {MakeRGBColor(0, 0, 0), MakeRGBColor(90, 90, 90), MakeRGBColor(180, 180, 180),
                                MakeRGBColor(255, 255, 255)};
      // Part of b has been turned gray, so quantizing starts afresh from the source.
      b.Assign(&src);
      QuantizeBitmapColors(&b, pal, 4, [&](const TRGBColor& c) { return NearestPaletteIndex(pal, 4, c); });
      keep(b);
    }
    {
      TPxBitmap two(45, 17, px24RGB);
      TwoLevelPage(two, MakeRGBColor(1, 2, 3), MakeRGBColor(200, 201, 202));
      TRGBColor a, c;
      auto r = ConvertTwoColorBitmap(&two, a, c);
      EXPECT_TRUE(r);
      if (r) keep(*r);
    }
    return results;
  };
  auto mem = run(false);
  auto file = run(true);
  // Both runs append in the same order, so equal indices belong to the same step. The loop indexes
  // both lists by the length of one, so the lengths must match first.
  ASSERT_EQ(mem.size(), file.size());
  for (size_t i = 0; i < mem.size(); ++i) EXPECT_TRUE(BitmapsEqual(mem[i].get(), file[i].get())) << i;
}
