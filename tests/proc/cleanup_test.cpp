// Page clean-up: kFill despeckle, border removal, crop, clear and skew
// detection, on memory and file-backed pages.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ProcTestUtil.h"
#include "RasterTestUtil.h"
#include "imaging/proc/ImagoProc.h"
#include "imaging/proc/PxColorReduce.h"
#include "imaging/proc/PxDespeckle.h"
#include "imaging/proc/PxSkew.h"

namespace {

// Draws small pages with known specks, borders, text or bands, runs TImagoProc or the routines
// beneath it on them, and compares single pixels, sizes, undo captions and events with values
// worked out by hand. In 1-bit pages a set bit is white. The parameterised tests repeat with
// bitmaps in memory and in files, so their storage scope has to exist before the first bitmap is
// allocated. Angles follow one convention: the measured skew is the turn that straightens the
// page, the negative of the turn applied.
bool BitOf(TPxBitmap& b, int x, int y) { return Bit(b, x, y); }
void SetBitOf(TPxBitmap& b, int x, int y, bool white) {
  // The leftmost pixel is the highest bit of its byte: x = 10 lies in byte 1 under mask 0x80 >> 2
  // = 0x20.
  uint8_t& byte = b.ScanLine(y)[x >> 3];
  const uint8_t mask = uint8_t(0x80 >> (x & 7));
  byte = white ? uint8_t(byte | mask) : uint8_t(byte & ~mask);
}

// A white 1-bit page.
void WhitePage(TPxBitmap& b, int w, int h) {
  b.Allocate(w, h, px1g);
  // Goes pixel by pixel, so the padding bits after the last column keep whatever Allocate gave
  // them.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) SetBitOf(b, x, y, true);
}

}  // namespace

// Ring bits clockwise from the top-left: 0 TL, 1 T, 2 TR, 3 R, 4 BR, 5 B, 6 BL, 7 L.
TEST(KFill, RuleTable) {
  // A set bit in the pattern is a white neighbour. The kind is the colour of the centre pixel, 0
  // for white and 1 for black, and fill says whether that pixel changes colour.
  struct Case {
    uint8_t pattern;
    int kind;
    bool fill;
    const char* what;
  } cases[] = {
      {0x00, 0, true, "white pixel among eight black neighbours"},
      {0xFF, 0, false, "white pixel among white neighbours"},
      {0xFF, 1, true, "black pixel among eight white neighbours"},
      {0x00, 1, false, "black pixel among black neighbours"},
      // Five white neighbours in one group with two corners (T, TR, R, BR, B)
      // fill a black pixel; with three corners (TL, T, TR, R, BR) they don't.
      {0x3E, 1, true, "five white, one group, two corners"},
      {0x1F, 1, false, "five white, one group, three corners"},
      // Six white neighbours in two groups: a pixel of a horizontal line.
      {uint8_t((1 << 0) | (1 << 1) | (1 << 2) | (1 << 4) | (1 << 5) | (1 << 6)), 1, false,
       "pixel of a horizontal line"},
      // Black pixel in a vertical line: white left and right, black above and
      // below: two groups, kept.
      {uint8_t((1 << 0) | (1 << 2) | (1 << 3) | (1 << 4) | (1 << 6) | (1 << 7)), 1, false,
       "pixel of a vertical line"},
      // Seven white neighbours, one group.
      {0xFE, 1, true, "seven white neighbours"},
  };
  for (const auto& c : cases) EXPECT_EQ(KFillRule(c.pattern, 3, c.kind), c.fill) << c.what;
  EXPECT_FALSE(KFillRule(0x00, 5, 0)) << "only the 3 x 3 window is defined";
}

// The parameter goes to TStorageScope: true puts the bitmaps in temporary files, false keeps them
// in memory.
class DespeckleTest : public ::testing::TestWithParam<bool> {};

TEST_P(DespeckleTest, SpecksGoShapesAndLinesStayBorderUntouched) {
  TStorageScope storage(GetParam());
  TPxBitmap page;
  WhitePage(page, 40, 30);
  // All eight neighbours are white, the clearest case for removal in the rule table.
  SetBitOf(page, 10, 10, false);  // isolated black speck
  for (int y = 20; y < 22; ++y)
    for (int x = 20; x < 22; ++x) SetBitOf(page, x, y, false);  // 2 x 2 square
  for (int x = 5; x < 35; ++x) SetBitOf(page, x, 5, false);     // horizontal line
  for (int y = 8; y < 28; ++y) SetBitOf(page, 30, y, false);    // vertical line
  // A pixel on the outer row or column has no complete 3 x 3 neighbourhood, so the filter must
  // leave it alone even though it is isolated.
  SetBitOf(page, 0, 15, false);                                  // speck on the border column
  SetBitOf(page, 15, 29, false);                                 // speck on the border row
  // A white hole inside a black block.
  for (int y = 12; y < 17; ++y)
    for (int x = 2; x < 7; ++x) SetBitOf(page, x, y, false);
  // The hole is the centre of the 5 x 5 block, so all eight of its neighbours are black.
  SetBitOf(page, 4, 14, true);

  TImagoProc proc;
  proc.SetAttachedBitmap(&page);
  // Counts the events to show that one call with four iterations reports its end once, not once an
  // iteration.
  int finished = 0;
  proc.OnFinishWork = [&](TImagoProc*) { ++finished; };
  proc.RemoveNoise(4, false);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(proc.LastUndoCaption(), "RemoveNoise");

  EXPECT_TRUE(BitOf(page, 10, 10)) << "isolated speck removed";
  // Each pixel of the square has five white neighbours in one group with three corners, for
  // example TL, T, TR, BL and L for the top-left one. The rule table keeps that case.
  for (int y = 20; y < 22; ++y)
    for (int x = 20; x < 22; ++x) EXPECT_FALSE(BitOf(page, x, y)) << "2 x 2 square kept";
  // kFill eats into the free ends of a one-pixel line; its body stays.
  for (int x = 10; x < 30; ++x) EXPECT_FALSE(BitOf(page, x, 5)) << "line kept at " << x;
  // The line runs from 8 to 27. Four pixels are left out at each end, one for each iteration that
  // can shorten it, which leaves 12 to 23.
  for (int y = 12; y < 24; ++y) EXPECT_FALSE(BitOf(page, 30, y)) << "line kept at " << y;
  EXPECT_FALSE(BitOf(page, 0, 15)) << "border column untouched";
  EXPECT_FALSE(BitOf(page, 15, 29)) << "border row untouched";
  EXPECT_FALSE(BitOf(page, 4, 14)) << "white hole in black filled";
}

TEST_P(DespeckleTest, InvertedPageTreatsWhiteSpecksAsSpecks) {
  TStorageScope storage(GetParam());
  TPxBitmap page;
  page.Allocate(20, 20, px1g);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) SetBitOf(page, x, y, false);
  SetBitOf(page, 8, 8, true);  // white speck on black
  TImagoProc proc;
  proc.SetAttachedBitmap(&page);
  // The second argument says that the page is white on black.
  proc.RemoveNoise(4, true);
  EXPECT_FALSE(BitOf(page, 8, 8));
}

INSTANTIATE_TEST_SUITE_P(Storage, DespeckleTest, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "File" : "Memory"; });

TEST(Despeckle, ZeroIterationsOnlyChecksTheFormat) {
  TPxBitmap page;
  WhitePage(page, 10, 10);
  SetBitOf(page, 5, 5, false);
  TImagoProc proc;
  proc.SetAttachedBitmap(&page);
  int events = 0;
  proc.OnFinishWork = [&](TImagoProc*) { ++events; };
  // With no iterations the call must leave no trace on a 1-bit page: no event, no undo entry, no
  // changed pixel.
  proc.RemoveNoise(0, false);
  EXPECT_EQ(events, 0);
  EXPECT_EQ(proc.LastUndoCaption(), "");
  EXPECT_FALSE(BitOf(page, 5, 5));

  TPxBitmap colour(10, 10, px24RGB);
  Fill24(colour, TRGBColor{255, 255, 255});
  proc.SetAttachedBitmap(&colour);
  proc.RemoveNoise(0, false);
  EXPECT_EQ(colour.PixelFormat(), px1g) << "automatic conversion still runs";
  EXPECT_EQ(events, 0);

  // Needs a new colour page, because the call above has already turned the first one into 1 bit.
  TPxBitmap colour2(10, 10, px24RGB);
  Fill24(colour2, TRGBColor{255, 255, 255});
  SetPixel24(colour2, 5, 5, TRGBColor{0, 0, 0});
  proc.SetAttachedBitmap(&colour2);
  proc.RemoveNoise(4, false);
  ASSERT_EQ(colour2.PixelFormat(), px1g);
  EXPECT_TRUE(BitOf(colour2, 5, 5)) << "converted, then despeckled";
}

class BordersTest : public ::testing::TestWithParam<bool> {};

TEST_P(BordersTest, FrameCroppedToleranceAndUniformPages) {
  TStorageScope storage(GetParam());
  const TRGBColor black{0, 0, 0}, white{255, 255, 255};
  // A black 100 x 80 page with a white area from (20, 20) to (79, 59), plus one pixel at (5, 5)
  // that each case colours to be border or content.
  auto framed = [&](TPxBitmap& b, TRGBColor inner) {
    b.Allocate(100, 80, px24RGB);
    Fill24(b, black);
    for (int y = 20; y < 60; ++y)
      for (int x = 20; x < 80; ++x) SetPixel24(b, x, y, white);
    SetPixel24(b, 5, 5, inner);
  };
  TImagoProc proc;

  TPxBitmap page;
  framed(page, black);
  proc.SetAttachedBitmap(&page);
  proc.RemoveBorders(10, clBlack);
  // Only the white area is left: 80 - 20 = 60 columns and 60 - 20 = 40 rows.
  EXPECT_EQ(page.Width(), 60);
  EXPECT_EQ(page.Height(), 40);
  EXPECT_EQ(proc.LastUndoCaption(), "Crop");

  // (12,12,12) differs from black by more than the tolerance: it is content.
  TPxBitmap grey;
  framed(grey, TRGBColor{12, 12, 12});
  proc.SetAttachedBitmap(&grey);
  proc.RemoveBorders(10, clBlack);
  // The pixel at (5, 5) now bounds the content on the left and top: columns 5 to 79 make 75, rows
  // 5 to 59 make 55.
  EXPECT_EQ(grey.Width(), 75);
  EXPECT_EQ(grey.Height(), 55);

  TPxBitmap nearBlack;
  framed(nearBlack, TRGBColor{10, 10, 10});
  proc.SetAttachedBitmap(&nearBlack);
  proc.RemoveBorders(10, clBlack);
  // A difference of exactly 10 is still within the tolerance, so the pixel counts as border and
  // the crop is the same as for pure black.
  EXPECT_EQ(nearBlack.Width(), 60);

  // No border: the crop keeps everything.
  TPxBitmap plain(30, 20, px24RGB);
  Fill24(plain, white);
  proc.SetAttachedBitmap(&plain);
  proc.RemoveBorders(10, clBlack);
  EXPECT_EQ(plain.Width(), 30);
  EXPECT_EQ(plain.Height(), 20);

  // Border colour all over: unchanged, no undo entry, no events.
  TImagoProc fresh;
  TPxBitmap dark(30, 20, px24RGB);
  Fill24(dark, black);
  // A separate processor starts with no undo caption, so the empty caption below speaks for this
  // call alone.
  fresh.SetAttachedBitmap(&dark);
  int events = 0;
  fresh.OnFinishWork = [&](TImagoProc*) { ++events; };
  fresh.RemoveBorders(10, clBlack);
  EXPECT_EQ(dark.Width(), 30);
  EXPECT_EQ(dark.Height(), 20);
  EXPECT_EQ(fresh.LastUndoCaption(), "");
  EXPECT_EQ(events, 0);
}

INSTANTIATE_TEST_SUITE_P(Storage, BordersTest, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "File" : "Memory"; });

TEST(CropClear, CropKeepsTheInclusiveRectangleAndItsAlpha) {
  TPxBitmap page(40, 30, px24RGB);
  FillRandom(page, 7);
  TPxBitmap before;
  // Keeps a copy of the pixels, since the crop changes the page in place.
  before.Assign(&page);
  TPxBitmap* alpha = page.GetAlphaChannel();
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) alpha->ScanLine(y)[x] = static_cast<uint8_t>(x + y);

  TImagoProc proc;
  proc.SetAttachedBitmap(&page);
  // Both corners belong to the result: 19 - 10 + 1 = 10 columns and 24 - 5 + 1 = 20 rows.
  proc.Crop(10, 5, 19, 24);
  ASSERT_EQ(page.Width(), 10);
  ASSERT_EQ(page.Height(), 20);
  EXPECT_EQ(proc.LastUndoCaption(), "Crop");
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 10; ++x) {
      EXPECT_EQ(PackRGBColor(Pixel24(page, x, y)), PackRGBColor(Pixel24(before, x + 10, y + 5)));
      // The alpha was x + y, so the cropped pixel (0, 0) must hold 10 + 5 = 15. The channel is
      // fetched again rather than read through the pointer taken before the crop.
      EXPECT_EQ(page.GetAlphaChannel()->ScanLine(y)[x], x + 10 + y + 5);
    }

  // Equal corners are the smallest legal rectangle and leave one pixel, not none.
  proc.Crop(3, 3, 3, 3);
  EXPECT_EQ(page.Width(), 1);
  EXPECT_EQ(page.Height(), 1);
}

TEST(CropClear, ClearFillsWithTheBackground) {
  TPxBitmap page(8, 6, px24RGB);
  FillRandom(page, 3);
  TImagoProc proc;
  proc.SetAttachedBitmap(&page);
  // Red is the low byte of this colour value, unlike the 0x00RRGGBB order of some image tables.
  proc.SetBackground(0x0000FF);  // red
  proc.Clear();
  EXPECT_EQ(proc.LastUndoCaption(), "Clear");
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      const TRGBColor c = Pixel24(page, x, y);
      EXPECT_EQ(c.r, 255);
      EXPECT_EQ(c.g, 0);
      EXPECT_EQ(c.b, 0);
    }
}

namespace {

// A page of "text" as scanned: lines of words made of letter-sized blocks
// with small gaps, some letters reaching above the line.
void TextPage(TPxBitmap& page, int w, int h) {
  WhitePage(page, w, h);
  // A fixed seed makes the page the same on every run, so the measured angles are repeatable.
  unsigned seed = 12345;
  auto rnd = [&](int n) {
    // Unsigned arithmetic wraps without undefined behaviour. The result is taken from the upper
    // bits because the low bits of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 16) % unsigned(n));
  };
  const int right = w - w / 10;
  // Lines start 40 rows apart inside margins of a tenth. A line body is 16 rows high, or 24 with a
  // raised letter, so at least 16 white rows separate the lines and give the skew measure its
  // rhythm.
  for (int line = h / 10; line < h - h / 10; line += 40) {
    int x = w / 10;
    while (x < right) {
      const int letters = 2 + rnd(7);
      for (int l = 0; l < letters && x < right; ++l) {
        // Letters are 8 to 14 pixels wide, and about one in four starts 8 rows higher.
        const int lw = 8 + rnd(7);
        const int top = rnd(4) == 0 ? line - 8 : line;
        for (int y = top; y < line + 16; ++y)
          for (int i = x; i < std::min(x + lw, right); ++i) SetBitOf(page, i, y, false);
        x += lw + 3;
      }
      // Comes on top of the 3-pixel letter gap, so words stand 17 pixels apart.
      x += 14;
    }
  }
}

}  // namespace

class SkewTest : public ::testing::TestWithParam<bool> {};

TEST_P(SkewTest, RotatedTextPagesMeasureTheirAngle) {
  TStorageScope storage(GetParam());
  for (double angle : {0.0, 2.0, -2.0, 0.5, -0.5, 7.0, -12.0}) {
    TPxBitmap page;
    // Drawn anew for every angle, so the turns do not add up.
    TextPage(page, 1600, 2000);
    TImagoProc proc;
    proc.SetAttachedBitmap(&page);
    // Turning by zero is skipped, so that case measures the page exactly as drawn.
    if (angle != 0) proc.Rotate(angle, true, 0, clWhite);
    const double got = proc.DetectSkewAngle(page.Width() / 4, 30, true, 0.1);
    EXPECT_NEAR(got, -angle, 0.2) << "turned by " << angle;
    // With a precision of 0.1, ten times the angle has to be a whole number; 1e-9 allows for
    // tenths having no exact binary form.
    EXPECT_NEAR(got * 10, std::round(got * 10), 1e-9) << "a multiple of the precision";

  }
}

INSTANTIATE_TEST_SUITE_P(Storage, SkewTest, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "File" : "Memory"; });

TEST(Skew, ColourPagesAndTheDeskewRoad) {
  TPxBitmap page;
  TextPage(page, 1200, 1600);
  TImagoProc proc;
  proc.SetAttachedBitmap(&page);
  proc.ConvertTo24Bit();
  ASSERT_EQ(page.PixelFormat(), px24RGB);
  proc.Rotate(3, true, 1, clWhite);
  const double angle = proc.DetectSkewAngle(page.Width() / 4, 30, true, 0.1);
  EXPECT_NEAR(angle, -3, 0.2);
  // The third argument turns edge finding on. Without it a 24-bit page gives exactly 0, although
  // the same page has just measured about -3.
  EXPECT_EQ(proc.DetectSkewAngle(page.Width() / 4, 30, false, 0.1), 0) << "24-bit working image without edges";
  // The angle is passed on without a change of sign, because it is already the turn that undoes
  // the skew.
  proc.RotateAndCrop(angle);
  EXPECT_NEAR(proc.DetectSkewAngle(page.Width() / 4, 30, true, 0.1), 0, 0.2) << "straightened";
}

TEST(Skew, RefusedParametersAndEmptyPages) {
  TPxBitmap page;
  TextPage(page, 300, 300);
  TImagoProc proc;
  proc.SetAttachedBitmap(&page);
  proc.Rotate(4, true, 0, clWhite);
  // Shows first that this page has a skew to find with valid parameters, so the zeros that follow
  // come from the refused values.
  ASSERT_NE(proc.DetectSkewAngle(0, 30, false, 0.1), 0);
  // The precision is out of range here, too fine at 0.05 and then too coarse at 1.5; after that
  // the search range of 200 degrees is refused.
  EXPECT_EQ(proc.DetectSkewAngle(0, 30, false, 0.05), 0);
  EXPECT_EQ(proc.DetectSkewAngle(0, 30, false, 1.5), 0);
  EXPECT_EQ(proc.DetectSkewAngle(0, 200, false, 0.1), 0);

  TPxBitmap white;
  WhitePage(white, 200, 150);
  // Calls the measure directly, below the processor, to show that a page without black pixels
  // gives 0.
  EXPECT_EQ(HoughSkewAngle(&white, {}, 30, 0.1), 0);
  TPxBitmap gray(50, 50, px8g);
  EXPECT_EQ(HoughSkewAngle(&gray, {}, 30, 0.1), 0);
  proc.SetAttachedBitmap(&white);
  EXPECT_EQ(proc.DetectSkewAngle(50, 30, true, 0.1), 0);

  // An empty scan with a few specks of dust: they line up by chance, but no
  // skew is found.
  TPxBitmap dust;
  WhitePage(dust, 1240, 1754);
  for (auto [x, y] : {std::pair{300, 500}, {800, 1200}, {900, 300}, {200, 1500}})
    for (int dy = 0; dy < 4; ++dy)
      for (int dx = 0; dx < 4; ++dx) SetBitOf(dust, x + dx, y + dy, false);
  proc.SetAttachedBitmap(&dust);
  EXPECT_EQ(proc.DetectSkewAngle(dust.Width() / 4, 30, true, 0.1), 0) << "specks on an empty page";
}

// What the skew is measured on: dark bands along the sides of a scan (a
// scanner's border, a line along an edge) are left out with their ragged
// inner edge; what lies inside them, and dark marks that are not bands,
// stay. 400 x 500 pages with "text" in the middle, 1-bit and 24-bit.
TEST(Skew, ContentBoxLeavesOutBandsAlongTheSides) {
  constexpr int W = 400, H = 500;
  auto dark = [](TPxBitmap& b, int x1, int y1, int x2, int y2) {
    for (int y = y1; y < y2; ++y)
      for (int x = x1; x < x2; ++x) SetBitOf(b, x, y, false);
  };
  // Boxes are half open: X2 and Y2 are the first column and row outside. A line at rows H - 5 and
  // H - 4 therefore ends the box at H - 5, and the white rows beyond it are left out too.
  const struct {
    const char* what;
    std::function<void(TPxBitmap&)> draw;
    TSkewContent box;
  } cases[] = {
      {"no band", [](TPxBitmap&) {}, {0, 0, W, H}},
      {"12-pixel frame", [&](TPxBitmap& b) {
         dark(b, 0, 0, W, 12);
         dark(b, 0, H - 12, W, H);
         dark(b, 0, 0, 12, H);
         dark(b, W - 12, 0, W, H);
       }, {12, 12, W - 12, H - 12}},
      {"30-pixel band at the top", [&](TPxBitmap& b) { dark(b, 0, 0, W, 30); }, {0, 30, W, H}},
      {"1-pixel line along the top", [&](TPxBitmap& b) { dark(b, 0, 0, W, 1); }, {0, 1, W, H}},
      {"2-pixel line near the bottom", [&](TPxBitmap& b) { dark(b, 0, H - 5, W, H - 3); }, {0, 0, W, H - 5}},
      {"3-pixel line along the right", [&](TPxBitmap& b) { dark(b, W - 3, 0, W, H); }, {0, 0, W - 3, H}},
      // Together half of every row: the rows are judged between them.
      {"wide bands left and right", [&](TPxBitmap& b) {
         // The bands fill 200 of 400 columns, so a row judged over its full width would look half
         // dark and be taken for a band itself.
         dark(b, 0, 0, 100, H);
         dark(b, W - 100, 0, W, H);
       },
       {100, 0, W - 100, H}},
      {"border with a ragged inner edge", [&](TPxBitmap& b) {
         dark(b, 0, 0, W, 20);
         // Each row from 20 to 25 has only every fifth pixel dark, starting at a shifting column:
         // 0 for y = 20, 2 for 21, 4 for 22. These sparse rows still belong to the border, so the
         // box starts at 26.
         for (int y = 20; y < 26; ++y)
           for (int x = (y * 7) % 5; x < W; x += 5) SetBitOf(b, x, y, false);
       }, {0, 26, W, H}},
      {"line across less than half the page", [&](TPxBitmap& b) { dark(b, 0, 0, W * 2 / 5, 2); }, {0, 0, W, H}},
      // Whatever the page holds, half of it is measured.
      {"dark page", [&](TPxBitmap& b) { dark(b, 0, 0, W, H); }, {W / 4, H / 4, W - W / 4, H - H / 4}},
  };
  for (const auto& c : cases) {
    TPxBitmap page;
    WhitePage(page, W, H);
    // Six bars of 120 x 12 pixels stand in for text. They cover 30% of a row's width, too little
    // to pass for a band, and lie inside the middle half that remains even for the dark page.
    for (int line = 160; line < 340; line += 30) dark(page, 140, line, 260, line + 12);
    c.draw(page);
    TPxBitmap colour;
    // The colour copy holds the same picture, so both formats must give the same box.
    Expand1BitTo24Bit(&page, &colour);
    for (TPxBitmap* b : {&page, &colour}) {
      const TSkewContent got = SkewContentBox(b);
      EXPECT_EQ(std::vector<int>({got.X1, got.Y1, got.X2, got.Y2}),
                std::vector<int>({c.box.X1, c.box.Y1, c.box.X2, c.box.Y2}))
          << c.what << (b == &page ? ", 1-bit" : ", 24-bit");
    }
  }
  TPxBitmap gray(W, H, px8g);
  const TSkewContent whole = SkewContentBox(&gray);
  EXPECT_EQ(std::vector<int>({whole.X1, whole.Y1, whole.X2, whole.Y2}), std::vector<int>({0, 0, W, H}))
      << "other formats: the whole page";
}

// Small and oddly shaped pages: the histogram walk and the distance index
// stay inside their tables (ASan watches).
TEST(Skew, TinyTallAndWidePagesStayInBounds) {
  for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {5, 40}, {100, 270}, {270, 100}, {26, 26}, {30, 1}}) {
    TPxBitmap page;
    page.Allocate(w, h, px24RGB);
    // The seed depends on the size, so a failing size can be repeated with the same pixels.
    FillRandom(page, unsigned(w * 1000 + h));
    TImagoProc proc;
    proc.SetAttachedBitmap(&page);
    const double a = proc.DetectSkewAngle(0, 30, true, 0.1);
    EXPECT_LE(std::fabs(a), 15.0) << w << "x" << h;
    TPxBitmap bw;
    bw.Allocate(w, h, px1g);
    FillRandom(bw, unsigned(w + h));
    // The range is the full span of angles, centred on zero: 30 allows 15 degrees either way and
    // 180 allows 90, hence the common limit of 90.
    for (int range : {0, 30, 180})
      EXPECT_LE(std::fabs(HoughSkewAngle(&bw, {}, range, 0.1)), 90.0) << w << "x" << h << " range " << range;
  }
}

TEST(Skew, EdgeMapShape) {
  TPxBitmap page(64, 48, px24RGB);
  Fill24(page, TRGBColor{255, 255, 255});
  // The black rectangle covers columns 10 to 39 and rows 10 to 29; the checks below measure
  // distance from these four sides.
  for (int y = 10; y < 30; ++y)
    for (int x = 10; x < 40; ++x) SetPixel24(page, x, y, TRGBColor{0, 0, 0});
  TPxBitmap edges;
  std::vector<int> progress;
  ShenCastanEdges(&page, &edges, 7, [&](int p) { progress.push_back(p); }, true, 0, 0.9, 0.99);
  ASSERT_EQ(edges.PixelFormat(), px1g);
  ASSERT_EQ(edges.Width(), 64);
  ASSERT_EQ(edges.Height(), 48);
  // Progress is reported after each of six steps as a truncated percentage: 100 / 6 gives 16, 400
  // / 6 gives 66, and the last step gives exactly 100.
  EXPECT_EQ(progress, (std::vector<int>{16, 33, 50, 66, 83, 100}));
  int black = 0, nearEdge = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      if (!BitOf(edges, x, y)) {
        ++black;
        // An edge pixel may lie up to two pixels to either side of the true border, since
        // smoothing can shift it.
        const bool near = (std::abs(y - 10) <= 2 || std::abs(y - 29) <= 2) || (std::abs(x - 10) <= 2 || std::abs(x - 39) <= 2);
        nearEdge += near;
      }
  // The outline has 2 * (30 + 20) - 4 = 96 pixels, so 40 asks for a good part of it without
  // demanding an unbroken line.
  EXPECT_GT(black, 40) << "the rectangle's outline is found";
  EXPECT_EQ(nearEdge, black) << "edges only along the outline";
  for (int y = 0; y < 48; ++y) EXPECT_TRUE(BitOf(edges, 0, y)) << "column 0 stays white";
  for (int x = 0; x < 64; ++x) EXPECT_TRUE(BitOf(edges, x, 47)) << "last row stays white";
}
