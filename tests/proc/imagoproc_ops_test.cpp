// Colour operations of the processing component: the operation frame
// (format check, undo caption, events), the selection frame with a mask, and
// each conversion on memory and file-backed images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "ProcTestUtil.h"
#include "RasterTestUtil.h"
#include "imaging/model/PxMask.h"
#include "imaging/proc/ImagoProc.h"
#include "imaging/proc/PxColorReduce.h"

namespace {

const TRGBColor kBlack{0, 0, 0};
const TRGBColor kWhite{255, 255, 255};

// Records the frame's traces: progress values, finish events.
struct TEventLog {
  std::vector<int> progress;
  int finished = 0;
  void Attach(TImagoProc& proc) {
    proc.OnProgress = [this](TImagoProc*, int p) { progress.push_back(p); };
    proc.OnFinishWork = [this](TImagoProc*) { ++finished; };
  }
  bool FinishedCleanly() const { return finished == 1 && !progress.empty() && progress.back() == 100; }
};

// A page of `count` distinct colours in vertical stripes.
void StripePage(TPxBitmap& b, int count) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const int i = x % count;
      SetPixel24(b, x, y, MakeRGBColor(uint8_t(i * 37 % 256), uint8_t(255 - i * 11), uint8_t(i * 5 + y % 2)));
    }
}

std::set<uint32_t> Colors24(TPxBitmap& b) {
  std::set<uint32_t> s;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) s.insert(PackRGBColor(Pixel24(b, x, y)));
  return s;
}

int CountSet(TPxBitmap& b) {
  int n = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) n += Bit(b, x, y) ? 1 : 0;
  return n;
}

// A component whose selection is a caller's mask, as an attached page view
// with a selection gives it.
class TMaskedProc : public TImagoProc {
public:
  TPxMask Mask;
  TPxSelectionRect GetSelectionRect() override {
    TPxSelectionRect r = TImagoProc::GetSelectionRect();
    if (!Mask.IsEmpty()) {
      r.X1 = Mask.X1();
      r.Y1 = Mask.Y1();
      r.X2 = Mask.X2() + 1;
      r.Y2 = Mask.Y2() + 1;
      r.Selected = true;
    }
    r.Mask = &Mask;
    return r;
  }
};

}  // namespace

// Memory (false) and file-backed (true) images.
class ImagoProcOps : public ::testing::TestWithParam<bool> {
protected:
  TStorageScope FStorage{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Storage, ImagoProcOps, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

TEST_P(ImagoProcOps, ConvertToGrayChangesOnly24BitPixels) {
  TImagoProc proc;
  TEventLog log;
  log.Attach(proc);
  TPxBitmap page(37, 21, px24RGB);
  ASSERT_EQ(page.Location(), GetParam() ? pxFile : pxMemory);
  FillRandom(page, 3);
  std::vector<TRGBColor> before;
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 37; ++x) before.push_back(Pixel24(page, x, y));
  proc.SetAttachedBitmap(&page);
  proc.ConvertToGray();
  ASSERT_EQ(page.PixelFormat(), px24RGB);
  for (int y = 0, i = 0; y < 21; ++y)
    for (int x = 0; x < 37; ++x, ++i) {
      const uint8_t g = uint8_t(GrayLevel(before[size_t(i)]));
      ASSERT_EQ(Pixel24(page, x, y), MakeRGBColor(g, g, g)) << x << "," << y;
    }
  EXPECT_EQ(proc.LastUndoCaption(), "ConvertToGray");
  EXPECT_TRUE(log.FinishedCleanly());

  // 1-bit and 8-bit gray pages keep their pixels but still run the frame.
  for (TPxBitmapPixelFormat f : {px1g, px8g}) {
    TImagoProc other;
    TEventLog otherLog;
    otherLog.Attach(other);
    TPxBitmap b(19, 9, f);
    FillRandom(b, 5);
    const auto bytes = PixelBytes(b);
    other.SetAttachedBitmap(&b);
    other.ConvertToGray();
    EXPECT_EQ(b.PixelFormat(), f);
    EXPECT_EQ(PixelBytes(b), bytes);
    EXPECT_EQ(other.LastUndoCaption(), "ConvertToGray");
    EXPECT_TRUE(otherLog.FinishedCleanly());
  }
}

TEST_P(ImagoProcOps, ConvertToGrayInsideAMaskOnly) {
  TMaskedProc proc;
  TPxBitmap page(30, 20, px24RGB);
  const TRGBColor red = MakeRGBColor(200, 30, 10);
  Fill24(page, red);
  // A diagonal band inside the box (5,4)-(14,11): box pixels off the band
  // must stay red, as must everything outside the box.
  proc.Mask.AllocateBits(30, 20, 1);
  for (int y = 4; y <= 11; ++y)
    for (int x = 5; x <= 14; ++x)
      if (x - 5 >= y - 4) proc.Mask.SetPixel(x, y, 1);
  ASSERT_EQ(proc.Mask.X1(), 5);
  ASSERT_EQ(proc.Mask.Y2(), 11);
  proc.SetAttachedBitmap(&page);
  proc.ConvertToGray();
  const uint8_t g = uint8_t(GrayLevel(red));
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      const bool selected = proc.Mask.IsPointInside(x, y);
      ASSERT_EQ(Pixel24(page, x, y), selected ? MakeRGBColor(g, g, g) : red) << x << "," << y;
    }
  EXPECT_FALSE(page.HasAlphaChannel());

  // An empty mask means the whole image.
  proc.Mask.Clear();
  proc.ConvertToGray();
  EXPECT_EQ(Pixel24(page, 29, 19), MakeRGBColor(g, g, g));
}

TEST_P(ImagoProcOps, CountImageColorsByFormat) {
  TImagoProc proc;
  TEventLog log;
  log.Attach(proc);
  TPxBitmap page(40, 6, px24RGB);
  StripePage(page, 10);  // 10 columns x 2 row parities
  proc.SetAttachedBitmap(&page);
  EXPECT_EQ(proc.CountImageColors(), 20);
  struct Case {
    TPxBitmapPixelFormat format;
    int expected;
  } cases[] = {{px1g, 2}, {px8p, 0}, {px8g, 0}, {pxRGB48, 0}};
  for (const Case& c : cases) {
    TPxBitmap b(9, 9, c.format);
    FillRandom(b, 1);
    proc.SetAttachedBitmap(&b);
    EXPECT_EQ(proc.CountImageColors(), c.expected) << int(c.format);
    EXPECT_EQ(b.PixelFormat(), c.format);  // never converted
  }
  // Counting leaves no trace.
  EXPECT_EQ(log.finished, 0);
  EXPECT_TRUE(log.progress.empty());
  EXPECT_EQ(proc.LastUndoCaption(), "");
}

TEST_P(ImagoProcOps, ConvertToTwoColours) {
  struct Case {
    const char* name;
    TRGBColor color;
    bool useThreshold;
    int expectedSet;  // of 16 x 8 pixels
  } cases[] = {
      {"white dither", kWhite, false, 128},  // level 64 exceeds every matrix value
      {"black dither", kBlack, false, 0},
      {"mid gray dither", MakeRGBColor(128, 128, 128), false, 64},  // level 32: half the matrix
      {"white threshold", kWhite, true, 128},                       // one level stays as it is
      {"black threshold", kBlack, true, 0},
  };
  for (const Case& c : cases) {
    TImagoProc proc;
    TEventLog log;
    log.Attach(proc);
    TPxBitmap page(16, 8, px24RGB);
    Fill24(page, c.color);
    proc.SetAttachedBitmap(&page);
    proc.ConvertTo(2, c.useThreshold);
    ASSERT_EQ(page.PixelFormat(), px1g) << c.name;
    EXPECT_EQ(page.Location(), GetParam() ? pxFile : pxMemory) << c.name;
    EXPECT_EQ(CountSet(page), c.expectedSet) << c.name;
    EXPECT_EQ(proc.LastUndoCaption(), "ConvertTo 2") << c.name;
    EXPECT_TRUE(log.FinishedCleanly()) << c.name;
  }

  // A black-on-white page by the mean threshold comes out exactly.
  TImagoProc proc;
  TPxBitmap page(33, 17, px24RGB);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 33; ++x) SetPixel24(page, x, y, (x % 7 == 2 || y % 5 == 1) ? kBlack : kWhite);
  proc.SetAttachedBitmap(&page);
  proc.ConvertTo(1, true);
  ASSERT_EQ(page.PixelFormat(), px1g);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 33; ++x) ASSERT_EQ(Bit(page, x, y), !(x % 7 == 2 || y % 5 == 1)) << x << "," << y;
}

TEST_P(ImagoProcOps, ConvertToReducedColours) {
  // Fewer colours than asked: every pixel is kept.
  {
    TImagoProc proc;
    TPxBitmap page(50, 12, px24RGB);
    StripePage(page, 25);  // 50 colours
    const auto bytes = PixelBytes(page);
    proc.SetAttachedBitmap(&page);
    proc.ConvertTo(256, false);
    EXPECT_EQ(page.PixelFormat(), px24RGB);
    EXPECT_EQ(PixelBytes(page), bytes);
    EXPECT_EQ(proc.LastUndoCaption(), "ConvertTo 256");
  }
  // More colours than asked: 12 clusters of near shades come down to at
  // most 16 colours, each pixel close to its source.
  {
    TImagoProc proc;
    TPxBitmap page(48, 24, px24RGB), original(48, 24, px24RGB);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 48; ++x) {
        const int k = (x / 4) % 12, jitter = (x + 3 * y) % 5;
        SetPixel24(page, x, y,
                   MakeRGBColor(uint8_t(20 + (k % 3) * 100 + jitter), uint8_t(20 + (k / 3) * 70 + jitter),
                                uint8_t(40 + (k % 2) * 150 - jitter)));
      }
    original.Assign(&page);
    ASSERT_GT(Colors24(page).size(), 16u);
    proc.SetAttachedBitmap(&page);
    proc.ConvertTo(16, false);
    ASSERT_EQ(page.PixelFormat(), px24RGB);
    EXPECT_LE(Colors24(page).size(), 16u);
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 48; ++x) {
        const TRGBColor a = Pixel24(page, x, y), b = Pixel24(original, x, y);
        ASSERT_LE(std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b), 24) << x << "," << y;
      }
  }
  // A gray page with few levels keeps them (white stays white) and they
  // make the palette.
  {
    TImagoProc proc;
    TPxBitmap page(20, 10, px24RGB);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 20; ++x) {
        const uint8_t v = x < 10 ? 255 : x < 15 ? 0 : 99;
        SetPixel24(page, x, y, MakeRGBColor(v, v, v));
      }
    const auto bytes = PixelBytes(page);
    proc.SetAttachedBitmap(&page);
    std::vector<TRGBColor> palette;
    proc.ConvertToPalette(16, palette, false);
    EXPECT_EQ(PixelBytes(page), bytes);
    ASSERT_EQ(palette.size(), 16u);
    EXPECT_EQ(palette[0], MakeRGBColor(0, 0, 0));
    EXPECT_EQ(palette[1], MakeRGBColor(99, 99, 99));
    EXPECT_EQ(palette[2], MakeRGBColor(255, 255, 255));
  }
  // Above 1024 colours the pixels stay, but the frame still runs.
  {
    TImagoProc proc;
    TEventLog log;
    log.Attach(proc);
    TPxBitmap page(40, 40, px24RGB);
    FillRandom(page, 9);
    const auto bytes = PixelBytes(page);
    proc.SetAttachedBitmap(&page);
    proc.ConvertTo(5000, false);
    EXPECT_EQ(PixelBytes(page), bytes);
    EXPECT_EQ(proc.LastUndoCaption(), "ConvertTo 5000");
    EXPECT_TRUE(log.FinishedCleanly());
  }
}

TEST_P(ImagoProcOps, FormatCheckConvertsOrRefusesSilently) {
  // An 8-bit gray page is brought to 24 bits first and then reduced.
  {
    TImagoProc proc;
    TPxBitmap page(24, 8, px8g);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 24; ++x) page.ScanLine(y)[x] = x < 12 ? 0 : 255;
    proc.SetAttachedBitmap(&page);
    proc.ConvertTo(2, true);
    ASSERT_EQ(page.PixelFormat(), px1g);
    EXPECT_FALSE(Bit(page, 3, 3));
    EXPECT_TRUE(Bit(page, 20, 3));
  }
  // Without automatic conversion nothing happens at all.
  TImagoProc proc;
  TEventLog log;
  log.Attach(proc);
  proc.SetAutoConvertFormat(false);
  TPxBitmap page(24, 8, px8g);
  FillRandom(page, 4);
  const auto bytes = PixelBytes(page);
  proc.SetAttachedBitmap(&page);
  std::vector<TRGBColor> palette{MakeRGBColor(1, 2, 3)};
  proc.ConvertTo(2, false);
  proc.ConvertToPalette(16, palette, false);
  proc.ConvertToBWOrdered();
  EXPECT_EQ(page.PixelFormat(), px8g);
  EXPECT_EQ(PixelBytes(page), bytes);
  EXPECT_EQ(palette.size(), 1u);
  EXPECT_EQ(log.finished, 0);
  EXPECT_TRUE(log.progress.empty());
  EXPECT_EQ(proc.LastUndoCaption(), "");
}

TEST_P(ImagoProcOps, ConvertToPaletteFillsThePalette) {
  // 0 colours: nothing at all, not even the events.
  {
    TImagoProc proc;
    TEventLog log;
    log.Attach(proc);
    TPxBitmap page(10, 10, px24RGB);
    Fill24(page, MakeRGBColor(9, 9, 9));
    proc.SetAttachedBitmap(&page);
    std::vector<TRGBColor> palette;
    proc.ConvertToPalette(0, palette, false);
    EXPECT_EQ(page.PixelFormat(), px24RGB);
    EXPECT_TRUE(palette.empty());
    EXPECT_EQ(log.finished, 0);
    EXPECT_EQ(proc.LastUndoCaption(), "");
  }
  // Two colours: 1 bit and a black, white palette.
  {
    TImagoProc proc;
    TEventLog log;
    log.Attach(proc);
    TPxBitmap page(10, 10, px24RGB);
    Fill24(page, kWhite);
    proc.SetAttachedBitmap(&page);
    std::vector<TRGBColor> palette;
    proc.ConvertToPalette(2, palette, true);
    EXPECT_EQ(page.PixelFormat(), px1g);
    ASSERT_EQ(palette.size(), 2u);
    EXPECT_EQ(palette[0], kBlack);
    EXPECT_EQ(palette[1], kWhite);
    EXPECT_EQ(proc.LastUndoCaption(), "ConvertToPalette");
    EXPECT_TRUE(log.FinishedCleanly());
  }
  // A few colours: the palette holds every colour of the page, whose pixels stay.
  {
    TImagoProc proc;
    TPxBitmap page(30, 7, px24RGB);
    StripePage(page, 3);  // 6 colours
    const auto bytes = PixelBytes(page);
    const auto colors = Colors24(page);
    proc.SetAttachedBitmap(&page);
    std::vector<TRGBColor> palette;
    proc.ConvertToPalette(8, palette, false);
    EXPECT_EQ(PixelBytes(page), bytes);
    ASSERT_EQ(palette.size(), 8u);
    std::set<uint32_t> inPalette;
    for (const TRGBColor& c : palette) inPalette.insert(PackRGBColor(c));
    for (uint32_t c : colors) EXPECT_TRUE(inPalette.count(c)) << std::hex << c;
  }
  // Too many colours: the caller's palette is left alone.
  {
    TImagoProc proc;
    TPxBitmap page(8, 8, px24RGB);
    FillRandom(page, 2);
    proc.SetAttachedBitmap(&page);
    std::vector<TRGBColor> palette{MakeRGBColor(1, 2, 3)};
    proc.ConvertToPalette(1025, palette, false);
    ASSERT_EQ(palette.size(), 1u);
    EXPECT_EQ(palette[0], MakeRGBColor(1, 2, 3));
  }
  // The chosen colours go into the caller's palette: its entries past them
  // keep their values (a 256-entry table handed in for 2 or 8 colours).
  for (int colors : {2, 8}) {
    TImagoProc proc;
    TPxBitmap page(30, 7, px24RGB);
    StripePage(page, 3);
    proc.SetAttachedBitmap(&page);
    std::vector<TRGBColor> palette(256, MakeRGBColor(1, 2, 3));
    proc.ConvertToPalette(colors, palette, true);
    ASSERT_EQ(palette.size(), 256u) << colors;
    for (size_t i = size_t(colors); i < 256; ++i) ASSERT_EQ(palette[i], MakeRGBColor(1, 2, 3)) << colors << " " << i;
    if (colors == 2) {
      EXPECT_EQ(palette[1], kWhite);
    }
  }
}

TEST_P(ImagoProcOps, ConvertToBWOrderedDithers) {
  TImagoProc proc;
  TEventLog log;
  log.Attach(proc);
  TPxBitmap page(19, 13, px24RGB);
  FillRandom(page, 8);
  TPxBitmap expected;
  {
    TStorageScope memory(false);
    expected.Assign(&page);
    OrderedDitherTo1Bit(&expected);
  }
  proc.SetAttachedBitmap(&page);
  proc.ConvertToBWOrdered();
  ASSERT_EQ(page.PixelFormat(), px1g);
  EXPECT_EQ(PixelBytes(page), PixelBytes(expected));
  EXPECT_EQ(proc.LastUndoCaption(), "ConvertToBWOrdered");
  EXPECT_TRUE(log.FinishedCleanly());
}

TEST_P(ImagoProcOps, ConvertTo24BitExpandsOneBitPagesOnly) {
  TImagoProc proc;
  TEventLog log;
  log.Attach(proc);
  TPxBitmap page(21, 11, px1g);
  FillRandom(page, 6);
  std::vector<bool> bits;
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 21; ++x) bits.push_back(Bit(page, x, y));
  page.SetAlphaValue(4, 5, 77);
  proc.SetAttachedBitmap(&page);
  proc.ConvertTo24Bit();
  ASSERT_EQ(page.PixelFormat(), px24RGB);
  EXPECT_EQ(page.Location(), GetParam() ? pxFile : pxMemory);
  for (int y = 0, i = 0; y < 11; ++y)
    for (int x = 0; x < 21; ++x, ++i) ASSERT_EQ(Pixel24(page, x, y), bits[size_t(i)] ? kWhite : kBlack);
  ASSERT_TRUE(page.HasAlphaChannel());
  EXPECT_EQ(page.GetAlphaValue(4, 5), 77);
  EXPECT_EQ(proc.LastUndoCaption(), "ConvertTo24Bit");
  EXPECT_TRUE(log.FinishedCleanly());

  // A page of another format is left without undo entry or events.
  TImagoProc other;
  TEventLog otherLog;
  otherLog.Attach(other);
  TPxBitmap gray(12, 12, px8g);
  other.SetAttachedBitmap(&gray);
  other.ConvertTo24Bit();
  EXPECT_EQ(gray.PixelFormat(), px8g);
  EXPECT_EQ(otherLog.finished, 0);
  EXPECT_EQ(other.LastUndoCaption(), "");
}

TEST(ImagoProcOpsStorage, FileBackedGivesTheSamePixels) {
  using TOp = void (*)(TImagoProc&);
  struct Case {
    const char* name;
    TPxBitmapPixelFormat format;
    TOp op;
  } cases[] = {
      {"gray", px24RGB, [](TImagoProc& p) { p.ConvertToGray(); }},
      {"threshold", px24RGB, [](TImagoProc& p) { p.ConvertTo(2, true); }},
      {"dither", px24RGB, [](TImagoProc& p) { p.ConvertToBWOrdered(); }},
      {"reduce 40", px24RGB, [](TImagoProc& p) { p.ConvertTo(40, false); }},
      {"reduce 300", px24RGB, [](TImagoProc& p) { p.ConvertTo(300, false); }},
      {"expand", px1g, [](TImagoProc& p) { p.ConvertTo24Bit(); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> result[2];
    for (int file = 0; file < 2; ++file) {
      TStorageScope scope(file == 1);
      TPxBitmap page(53, 41, c.format);
      FillRandom(page, 21);
      TImagoProc proc;
      proc.SetAttachedBitmap(&page);
      c.op(proc);
      result[file] = PixelBytes(page);
    }
    EXPECT_EQ(result[0], result[1]) << c.name;
  }
}

TEST(ImagoProcOpsEdges, EmptyAndTinyImagesInEveryFormat) {
  // The component's own work bitmap starts empty: no operation may fail on it.
  {
    TImagoProc proc;
    std::vector<TRGBColor> palette;
    proc.ConvertToGray();
    EXPECT_EQ(proc.CountImageColors(), 0);
    proc.ConvertTo(2, true);
    proc.ConvertTo(16, false);
    proc.ConvertToPalette(8, palette, false);
    proc.ConvertToBWOrdered();
    proc.ConvertTo24Bit();
    EXPECT_TRUE(proc.WorkBitmap()->IsEmpty());
  }
  // 1 x 1 and 9 x 1 pages of every format go through every operation.
  for (int f = px1g; f <= pxCIELab; ++f)
    for (int w : {1, 9}) {
      TPxBitmap page(w, 1, TPxBitmapPixelFormat(f));
      FillRandom(page, unsigned(f));
      TImagoProc proc;
      proc.SetAttachedBitmap(&page);
      std::vector<TRGBColor> palette;
      proc.ConvertToGray();
      proc.CountImageColors();
      proc.ConvertTo(5, false);
      proc.ConvertTo24Bit();
      proc.ConvertToPalette(2, palette, true);
      ASSERT_EQ(page.PixelFormat(), px1g) << f;
      proc.ConvertTo24Bit();
      ASSERT_EQ(page.PixelFormat(), px24RGB) << f;
      proc.ConvertToBWOrdered();
      EXPECT_EQ(page.PixelFormat(), px1g) << f;
      EXPECT_EQ(page.Width(), w) << f;
    }
}
