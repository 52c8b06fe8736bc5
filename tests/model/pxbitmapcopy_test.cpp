/*
 * Checks the operations that move pixels between bitmaps, masks, DIBs and system bitmaps:
 * rectangle copies, fills, canvas changes, alpha blending and format conversion. The table tests
 * compare each pixel with a value worked out by a simple model in the test itself, using helpers
 * that copy pixel bytes out so that expectations survive later row requests. The parameterised
 * tests run once with new images in memory and once in temporary files, steered by a global
 * threshold that the fixture puts back; the system-bitmap tests run once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxCmyk.h"
#include "imaging/model/PxColorSpace.h"
#include "imaging/model/PxDibbitmap.h"
#include "imaging/model/PxMask.h"
#include "platform/core/Graphics.h"

namespace {
// Every new bitmap in memory (huge threshold) or in a temporary file (0).
class CopyStorage : public ::testing::TestWithParam<TPxBitmapLocation> {
protected:
  void SetUp() override {
    saved_ = MemoryThresholdOverride;
    MemoryThresholdOverride = GetParam() == pxFile ? 0 : (int64_t(1) << 40);
  }
  void TearDown() override { MemoryThresholdOverride = saved_; }
  int64_t saved_ = -1;
};

// Bytes of pixel (x, y); for px1g the single bit as 0 or 1.
std::vector<uint8_t> PixelBytes(TPxBitmap& b, int x, int y) {
  const uint8_t* r = b.ScanLine(y);
  // One-bit pixels run from the highest bit down: x = 10 is in byte 1, shifted by 5.
  if (b.PixelFormat() == px1g) return {static_cast<uint8_t>((r[x >> 3] >> (7 - (x & 7))) & 1)};
  const int n = b.BitCount() / 8;
  // The bytes are copied, so they stay good after the next row is fetched.
  return std::vector<uint8_t>(r + x * n, r + x * n + n);
}

// A distinct byte pattern over every row.
void Pattern(TPxBitmap& b, int seed) {
  // The writes cover the padding too. With seed 1, row 1, byte 9 becomes 1 + 37 + 99 + 1 = 138;
  // the last term, i >> 3, keeps the step between bytes from being constant.
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* r = b.ScanLine(y);
    for (int i = 0; i < b.RowLength(); ++i) r[i] = static_cast<uint8_t>(seed + y * 37 + i * 11 + (i >> 3));
  }
}

std::vector<std::vector<std::vector<uint8_t>>> Snapshot(TPxBitmap& b) {
  // Indexed as s[y][x]. Only pixels are taken, so images can be compared without regard to what
  // their padding holds.
  std::vector<std::vector<std::vector<uint8_t>>> s(static_cast<size_t>(b.Height()));
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) s[static_cast<size_t>(y)].push_back(PixelBytes(b, x, y));
  return s;
}

std::string Name(const ::testing::TestParamInfo<TPxBitmapLocation>& info) {
  return info.param == pxFile ? "File" : "Memory";
}
}  // namespace

TEST_P(CopyStorage, CopyRectTable) {
  struct Case {
    TPxBitmapPixelFormat sf, df;
    int sx, sy, dx, dy, w, h;
    // False marks a pair of formats that CopyRectTo does not convert: the target must then keep
    // all its pixels.
    bool copies;
  };
  const Case cases[] = {
      {px8g, px8g, 2, 1, 3, 2, 4, 3, true},
      {px8g, px8g, 0, 0, -5, 0, 12, 4, true},   // source from column 5, 5 narrower
      {px8g, px8g, -2, -1, 0, 0, 6, 6, true},   // negative source origin shifts the target
      {px24RGB, px24RGB, 5, 3, 10, 6, 50, 50, true},  // clipped by both images
      {px1g, px1g, 3, 0, 6, 1, 13, 4, true},    // bit runs at different offsets
      {px1g, px1g, 0, 0, 9, 0, 7, 2, true},
      {px1g, px24RGB, 1, 1, 0, 0, 9, 3, true},  // white or black
      {pxRGB48, pxRGB48, 1, 2, 0, 0, 4, 4, true},
      {px32f, px32f, 0, 0, 2, 2, 3, 3, true},
      {pxCMYK, pxCMYK, 0, 0, 0, 0, 40, 40, true},
      {px16g, px16g, 4, 4, 0, 0, 2, 2, true},
      {pxCIELab, pxCIELab, 0, 0, 1, 0, 3, 1, true},
      {px8g, px24RGB, 0, 0, 0, 0, 5, 5, false},
      {px24RGB, px8g, 0, 0, 0, 0, 5, 5, false},
      {px8g, px8g, 0, 0, 13, 0, 5, 5, true},    // entirely outside: nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.sf) << "->" << int(c.df) << " src " << c.sx << "," << c.sy << " dst "
                                    << c.dx << "," << c.dy << " " << c.w << "x" << c.h);
    // The images differ in size, so a rectangle can be clipped by either one; the seeds differ so
    // that copied and untouched pixels can be told apart.
    TPxBitmap src(11, 7, c.sf), dst(13, 9, c.df);
    Pattern(src, 1);
    Pattern(dst, 100);
    const auto before = Snapshot(dst);
    src.CopyRectTo(&dst, c.sx, c.sy, c.dx, c.dy, c.w, c.h);
    for (int y = 0; y < dst.Height(); ++y)
      for (int x = 0; x < dst.Width(); ++x) {
        // Works back from each target pixel to its source. For the second case, dx = -5 and w =
        // 12: target column 0 has ox = 5 and reads source column 5, column 5 reads 10, and column
        // 6 would need 11, which is outside the 11-pixel source, so it stays.
        const int ox = x - c.dx, oy = y - c.dy;  // offset inside the asked rectangle
        const int sx = c.sx + ox, sy = c.sy + oy;
        const bool inside = c.copies && ox >= 0 && ox < c.w && oy >= 0 && oy < c.h && sx >= 0 && sx < src.Width() &&
                            sy >= 0 && sy < src.Height();
        std::vector<uint8_t> want = before[size_t(y)][size_t(x)];
        if (inside) {
          want = PixelBytes(src, sx, sy);
          if (c.sf == px1g && c.df == px24RGB) want = std::vector<uint8_t>(3, want[0] ? 255 : 0);
        }
        ASSERT_EQ(PixelBytes(dst, x, y), want) << "at " << x << "," << y;
      }
  }
}

TEST_P(CopyStorage, FillAndFillRect) {
  struct Case {
    TPxBitmapPixelFormat f;
    // A double, so that one table column can carry colours, 16-bit levels and fractions; the
    // format decides how it is read.
    double value;
    std::vector<uint8_t> pixel;
    bool full;
  };
  auto bytes = [](const void* p, int n) {
    const auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
  };
  const float half = 0.5f, one = 1.0f;
  // Only the low 16 bits of the fill value count: 0x123412 gives 0x3412.
  const uint16_t w0 = 0x3412, wFull = 65535;
  // 8-bit parts widen by repetition: 0x80 becomes 0x8080 and 255 becomes 65535.
  const TRGB48Color orange{65535, 0x8080, 0};
  const uint32_t cmykWhite = RgbToCmyk(0xFFFFFF);
  const TCIELabColor labOrange = RGBToCIELab(MakeRGBColor(255, 0x80, 0));
  const std::vector<Case> cases = {
      {px1g, 3, {1}, true},
      {px1g, 0.9, {0}, false},
      {px8g, 255, {255}, true},
      {px8p, 0x1234, {0x34}, false},
      {px16g, 0x123412, bytes(&w0, 2), false},
      {px16g, 65535, bytes(&wFull, 2), true},
      {px24RGB, 0x0080FF, {0, 0x80, 255}, false},  // TColor: red in the low byte
      {px24RGB, 0xFFFFFF, {255, 255, 255}, true},
      {px32f, 0.5, bytes(&half, 4), false},
      {px32f, 1.0, bytes(&one, 4), true},
      {pxCMYK, 0xFFFFFF, bytes(&cmykWhite, 4), true},
      {pxRGB48, 0x0080FF, bytes(&orange, 6), false},
      {pxCIELab, 0x0080FF, bytes(&labOrange, 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.f) << " value " << c.value);
    TPxBitmap b(13, 5, c.f);
    Pattern(b, 3);
    b.Fill(c.value);
    // Full tells that the pixels are at their maximum; a px1g fill of 0.9 has the integer part 0,
    // so the flag is off.
    EXPECT_EQ(b.Full(), c.full);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 13; ++x) ASSERT_EQ(PixelBytes(b, x, y), c.pixel) << x << "," << y;
  }

  // FillRect: clipped to the image; other pixels and bits stay.
  TPxBitmap g(10, 6, px8g);
  g.Fill(1);
  // Both corners are inclusive, and the part outside is cut off: columns 7 to 9 and rows 0 to 2
  // remain.
  g.FillRect(7, -3, 99, 2, 9);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(g.GetByte(x, y), (x >= 7 && y <= 2) ? 9 : 1) << x << "," << y;
  // The right edge 4 is before the left edge 5, so nothing is filled; equal edges would still
  // cover one column.
  g.FillRect(5, 5, 4, 5, 0);  // empty
  EXPECT_EQ(g.GetByte(4, 5), 1);
  EXPECT_FALSE(g.Full());

  TPxBitmap bits(20, 2, px1g);
  bits.Fill(0);
  // Columns 3 to 12 are the last five bits of byte 0 (0x1F) and the first five of byte 1 (0xF8).
  // The other bits in these bytes must stay clear.
  bits.FillRect(3, 1, 12, 1, 1);
  EXPECT_EQ(bits.ScanLine(1)[0], 0x1F);
  EXPECT_EQ(bits.ScanLine(1)[1], 0xF8);
  EXPECT_EQ(bits.ScanLine(1)[2], 0x00);
  EXPECT_EQ(bits.ScanLine(0)[0], 0x00);

  TPxBitmap f(3, 3, px32f);
  f.Fill(2);
  // FillRect takes 0.5 as 0 even for px32f, whereas Fill stores the fraction.
  f.FillRect(0, 0, 2, 2, 0.5);  // the integer part
  EXPECT_EQ(f.GetFloat(1, 1), 0.0f);
}

TEST_P(CopyStorage, ResizeCanvasTable) {
  struct Case {
    // The shift follows from the alignment: 0 keeps the left or top edge, 1 centres, 2 keeps the
    // right or bottom edge. Half differences drop the fraction toward zero: going from 10 to 7
    // rows centred gives -3 / 2 = -1.
    int w, h, nw, nh, ha, va;
    // Old pixel (ox, oy) lands at (ox + shiftX, oy + shiftY).
    int shiftX, shiftY;
  };
  const Case cases[] = {
      {10, 10, 20, 10, 0, 0, 0, 0},  {10, 10, 20, 10, 1, 0, 5, 0},  {10, 10, 20, 10, 2, 0, 10, 0},
      {20, 10, 10, 10, 2, 0, -10, 0}, {20, 10, 10, 10, 1, 0, -5, 0}, {10, 10, 10, 16, 0, 1, 0, 3},
      {10, 10, 10, 4, 0, 2, 0, -6},   {10, 10, 13, 7, 2, 1, 3, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh << " align " << c.ha
                                    << "," << c.va);
    TPxBitmap b(c.w, c.h, px8g);
    // The largest value is 1 + 19 + 180 = 200, so no old pixel can be mistaken for the fill value
    // 250.
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) b.SetByte(x, y, static_cast<uint8_t>(1 + x + 20 * y));
    // One marked alpha value shows that the alpha channel moves together with the picture; the
    // other old pixels are opaque and the new ones get 5.
    b.SetAlphaValue(0, 0, 77);
    b.ResizeCanvas(c.nw, c.nh, 250, 5, c.ha, c.va);
    ASSERT_EQ(b.Width(), c.nw);
    ASSERT_EQ(b.Height(), c.nh);
    TPxBitmap* a = b.GetAlphaChannel();
    ASSERT_EQ(a->Width(), c.nw);
    ASSERT_EQ(a->Height(), c.nh);
    for (int y = 0; y < c.nh; ++y)
      for (int x = 0; x < c.nw; ++x) {
        const int ox = x - c.shiftX, oy = y - c.shiftY;
        const bool old = ox >= 0 && ox < c.w && oy >= 0 && oy < c.h;
        ASSERT_EQ(b.GetByte(x, y), old ? 1 + ox + 20 * oy : 250) << x << "," << y;
        ASSERT_EQ(a->GetByte(x, y), old ? (ox == 0 && oy == 0 ? 77 : 255) : 5) << x << "," << y;
      }
  }
  // 1-bit images move bit runs.
  TPxBitmap bits(10, 2, px1g);
  bits.Fill(0);
  bits.FillRect(0, 0, 0, 1, 1);
  bits.FillRect(9, 0, 9, 1, 1);
  bits.ResizeCanvas(16, 2, 0, 255, 2, 0);  // columns 0 and 9 move to 6 and 15
  EXPECT_EQ(bits.ScanLine(0)[0], 0x02);
  EXPECT_EQ(bits.ScanLine(0)[1], 0x01);
}

TEST_P(CopyStorage, MoveRectFillsWhatItLeaves) {
  TPxBitmap b(8, 4, px24RGB);
  b.Fill(0);
  b.FillRect(0, 0, 1, 1, 0xFFFFFF);
  // The vacated square gets the fill colour, here red, since the low byte is red in this form.
  // Corners are inclusive, so 2 x 2 pixels move.
  b.MoveRect(0, 0, 1, 1, 5, 2, 0x0000FF);
  EXPECT_EQ(b.GetRGB(0, 0), MakeRGBColor(255, 0, 0));
  EXPECT_EQ(b.GetRGB(5, 2), MakeRGBColor(255, 255, 255));
  EXPECT_EQ(b.GetRGB(6, 3), MakeRGBColor(255, 255, 255));
  EXPECT_EQ(b.GetRGB(4, 2), TRGBColor{});
  // Overlapping source and target inside one image.
  TPxBitmap g(6, 1, px8g);
  for (int x = 0; x < 6; ++x) g.SetByte(x, 0, static_cast<uint8_t>(x + 1));
  // Columns 0 to 3 move to 2 to 5. A plain left-to-right copy in place would read pixels it had
  // already overwritten and end in 1, 2, 1, 2; the fill may touch only columns 0 and 1, not the
  // overlap.
  g.MoveRect(0, 0, 3, 0, 2, 0, 0);
  const uint8_t want[6] = {0, 0, 1, 2, 3, 4};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(g.GetByte(x, 0), want[x]);
}

TEST_P(CopyStorage, RemoveAlphaBlendsOverBackground) {
  TPxBitmap b(3, 1, px24RGB);
  b.Fill(0);
  const uint8_t alphas[3] = {0, 128, 255};
  for (int x = 0; x < 3; ++x) b.SetAlphaValue(x, 0, alphas[x]);
  EXPECT_FALSE(b.GetAlphaChannel()->Full());
  // Merging black over white leaves 255 - alpha: 255, 127 and 0 for alphas 0, 128 and 255.
  b.RemoveAlphaChannel(true, clWhite);
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(b.GetRGB(0, 0), MakeRGBColor(255, 255, 255));
  EXPECT_EQ(b.GetRGB(1, 0), MakeRGBColor(127, 127, 127));
  EXPECT_EQ(b.GetRGB(2, 0), MakeRGBColor(0, 0, 0));

  // Without merge the pixels stay; an alpha channel itself has none to remove.
  TPxBitmap c(2, 1, px24RGB);
  c.Fill(0x123456);
  c.SetAlphaValue(0, 0, 0);
  c.RemoveAlphaChannel(false, clWhite);
  EXPECT_EQ(c.GetRGB(0, 0), MakeRGBColor(0x56, 0x34, 0x12));
  EXPECT_EQ(c.GetAlphaValue(1, 0), 255);  // created again, opaque
}

TEST_P(CopyStorage, AssignAndCopyFrom) {
  TPxBitmap src(7, 5, px8p);
  Pattern(src, 9);
  src.SetPaletteColor(3, 0x112233);
  // Set by hand, whatever the pixels hold, so the check on dst shows that Assign carries the flag
  // over rather than working it out.
  src.SetFull(true);
  src.SetBWConversion(0);
  TPxBitmap dst(2, 2, px24RGB);
  dst.SetAlphaValue(0, 0, 1);
  dst.Assign(&src);  // source has no alpha: the target's goes
  EXPECT_FALSE(dst.HasAlphaChannel());
  EXPECT_EQ(dst.PixelFormat(), px8p);
  EXPECT_EQ(Snapshot(dst), Snapshot(src));
  EXPECT_EQ(dst.GetPaletteColor(3), UnpackRGBColor(0x112233));
  EXPECT_TRUE(dst.Full());
  EXPECT_EQ(dst.BWConversion(), 0);

  src.SetAlphaValue(6, 4, 9);
  dst.Assign(&src);
  ASSERT_TRUE(dst.HasAlphaChannel());
  EXPECT_EQ(dst.GetAlphaValue(6, 4), 9);

  // CopyFrom keeps the target's own alpha (resized, new pixels opaque) and
  // BWConversion, and clears Full.
  TPxBitmap other(3, 2, px8g);
  other.SetAlphaValue(1, 1, 50);
  other.SetBWConversion(1);
  other.CopyFrom(&src);
  EXPECT_EQ(Snapshot(other), Snapshot(src));
  EXPECT_EQ(other.GetAlphaValue(1, 1), 50);
  EXPECT_EQ(other.GetAlphaValue(6, 4), 255);
  EXPECT_EQ(other.GetAlphaChannel()->Width(), 7);
  EXPECT_FALSE(other.Full());
  EXPECT_EQ(other.BWConversion(), 1);
  TPxBitmap empty;
  other.CopyFrom(&empty);
  EXPECT_EQ(other.Width(), 7);

  // An image may take its own alpha channel as its picture.
  other.Assign(other.GetAlphaChannel());
  EXPECT_EQ(other.PixelFormat(), px8g);
  EXPECT_EQ(other.GetByte(1, 1), 50);
  EXPECT_FALSE(other.HasAlphaChannel());
}

TEST_P(CopyStorage, PixelsAndFlags) {
  TPxBitmap g(4, 2, px8g);
  g.Fill(255);
  EXPECT_TRUE(g.Full());
  g.SetByte(1, 1, 255);
  EXPECT_TRUE(g.Full());
  g.SetByte(1, 1, 7);
  EXPECT_FALSE(g.Full());
  EXPECT_EQ(g.GetByte(1, 1), 7);
  EXPECT_EQ(g.GetPixelColor(1, 1), MakeRGBColor(7, 7, 7));

  TPxBitmap w(2, 1, px16g);
  w.Fill(65535);
  // As a colour, a 16-bit level shows its high byte: 0x1234 gives 0x12.
  w.SetWord(1, 0, 0x1234);
  EXPECT_FALSE(w.Full());
  EXPECT_EQ(w.GetWord(1, 0), 0x1234);
  EXPECT_EQ(w.GetPixelColor(1, 0), MakeRGBColor(0x12, 0x12, 0x12));

  TPxBitmap f(3, 1, px32f);
  f.Fill(1.0);
  f.SetFloat(0, 0, 1.5f);
  EXPECT_TRUE(f.Full());
  f.SetFloat(1, 0, 0.5f);
  EXPECT_FALSE(f.Full());
  f.SetFloat(2, 0, std::nanf(""));
  EXPECT_EQ(f.GetPixelColor(0, 0), MakeRGBColor(255, 255, 255));  // clamped, not wrapped
  // 0.5 * 255 = 127.5 loses its fraction.
  EXPECT_EQ(f.GetPixelColor(1, 0), MakeRGBColor(127, 127, 127));
  EXPECT_EQ(f.GetPixelColor(2, 0), TRGBColor{});

  TPxBitmap r(2, 1, pxRGB48);
  r.Fill(clWhite);
  EXPECT_TRUE(r.Full());
  r.SetRGB48(0, 0, TRGB48Color{65535, 0x8000, 0x0100});
  EXPECT_FALSE(r.Full());
  EXPECT_EQ(r.GetPixelColor(0, 0), MakeRGBColor(255, 0x80, 1));

  TPxBitmap c(1, 1, pxCMYK);
  c.SetCMYK(0, 0, TCMYKColor{10, 20, 30, 40});
  EXPECT_EQ(c.GetCMYK(0, 0), (TCMYKColor{10, 20, 30, 40}));
  EXPECT_EQ(c.GetPixelColor(0, 0), CmykToRgb(PackCMYKColor(TCMYKColor{10, 20, 30, 40})));

  TPxBitmap lab(1, 1, pxCIELab);
  lab.Fill(0x00FF00);
  EXPECT_EQ(lab.GetPixelColor(0, 0), CIELabToRGB(RGBToCIELab(MakeRGBColor(0, 255, 0))));

  TPxBitmap rgb(2, 2, px24RGB);
  rgb.Fill(0);
  // SetRGB reads red from the high byte, unlike Fill, where red is the low byte.
  rgb.SetRGB(1, 1, 0x102030);
  EXPECT_EQ(rgb.GetRGB(1, 1), MakeRGBColor(0x10, 0x20, 0x30));
  EXPECT_EQ(*rgb.RGBPixelPtr(1, 1), MakeRGBColor(0x10, 0x20, 0x30));
  EXPECT_FALSE(rgb.IsGrayScale());
  EXPECT_FALSE(rgb.IsAllZero());
  rgb.Fill(0x404040);
  EXPECT_TRUE(rgb.IsGrayScale());
  rgb.Fill(0);
  EXPECT_TRUE(rgb.IsAllZero());

  TPxBitmap pal(2, 2, px8p);
  for (int i = 0; i < 256; ++i) pal.SetPaletteColor(i, static_cast<uint32_t>(i * 0x010101));
  EXPECT_TRUE(pal.IsGrayScale());
  // New pixels are 0, so none uses entry 200; one coloured entry is still enough to make the image
  // count as not gray.
  pal.SetPaletteColor(200, 0x010203);
  EXPECT_FALSE(pal.IsGrayScale());
  // For px8p the fill value is a palette index, not a colour.
  pal.Fill(200);
  EXPECT_EQ(pal.GetPixelColor(0, 1), UnpackRGBColor(0x010203));

  TPxBitmap one(9, 1, px1g);
  one.Fill(0);
  one.FillRect(8, 0, 8, 0, 1);
  EXPECT_EQ(one.GetPixelColor(8, 0), MakeRGBColor(255, 255, 255));
  EXPECT_EQ(one.GetPixelColor(7, 0), TRGBColor{});
  EXPECT_EQ(TPxBitmap().GetPixelColor(0, 0), TRGBColor{});

  // Alpha values; SyncFullAlpha looks at every byte.
  TPxBitmap a(3, 2, px24RGB);
  EXPECT_EQ(a.GetAlphaValue(2, 1), 255);
  TPxBitmap* ac = a.GetAlphaChannel();
  EXPECT_TRUE(ac->Full());
  a.SetFull(true);
  // A transparent pixel clears the flag on both the image and its alpha channel.
  a.SetAlphaValue(2, 1, 0);
  EXPECT_FALSE(ac->Full());
  EXPECT_FALSE(a.Full());
  EXPECT_EQ(ac->GetAlphaValue(2, 1), 0);  // an alpha channel answers its own byte
  a.SetAlphaValue(2, 1, 255);
  ac->SyncFullAlpha();
  EXPECT_TRUE(ac->Full());

  // MergeAlphaRectTo keeps the larger byte.
  TPxBitmap d(3, 2, px24RGB);
  d.SetAlphaValue(0, 0, 100);
  d.SetAlphaValue(1, 0, 10);
  TPxBitmap s(3, 2, px24RGB);
  s.GetAlphaChannel()->Fill(50);
  // Row 0 shows the rule: max(100, 50) = 100 and max(10, 50) = 50, while (2, 0) keeps its 255.
  s.MergeAlphaRectTo(&d, 0, 0, 0, 0, 2, 1);
  EXPECT_EQ(d.GetAlphaValue(0, 0), 100);
  EXPECT_EQ(d.GetAlphaValue(1, 0), 50);
  EXPECT_EQ(d.GetAlphaValue(2, 0), 255);
}

TEST_P(CopyStorage, MaskAndDibExchange) {
  TPxMask m;
  m.AllocateBits(11, 3, 1);
  m.SetPixel(10, 2, 1);
  m.SetPixel(0, 0, 1);
  TPxBitmap b;
  b.CopyFromMask(&m);
  ASSERT_EQ(b.PixelFormat(), px1g);
  EXPECT_EQ(b.GetPixelColor(10, 2), MakeRGBColor(255, 255, 255));
  EXPECT_EQ(b.GetPixelColor(9, 2), TRGBColor{});
  b.FillRect(4, 1, 4, 1, 1);
  TPxMask back;
  b.CopyToMask(&back);
  EXPECT_EQ(back.BitsPerPixel(), 1);
  EXPECT_EQ(back.GetPixel(4, 1), 1);
  EXPECT_EQ(back.GetPixel(10, 2), 1);
  EXPECT_EQ(back.X1(), 0);
  EXPECT_EQ(back.X2(), 10);
  EXPECT_FALSE(back.Full());

  TPxMask m8;
  m8.AllocateBits(4, 2, 8);
  m8.Fill(255);
  // The mask's depth picks the format, 1 bit to px1g and 8 bits to px8g, and its Full state comes
  // along.
  b.CopyFromMask(&m8);
  EXPECT_EQ(b.PixelFormat(), px8g);
  EXPECT_TRUE(b.Full());
  b.SetByte(3, 1, 40);
  b.CopyToMask(&m8);
  EXPECT_EQ(m8.GetPixel(3, 1), 40);
  EXPECT_FALSE(m8.Full());
  // A null mask counts as everything selected: the pixel set to 40 reads 255 again and Full is on.
  b.CopyFromMask(nullptr);
  EXPECT_EQ(b.GetByte(3, 1), 255);
  EXPECT_TRUE(b.Full());

  TPxBitmap rgb(2, 2, px24RGB);
  TPxMask untouched;
  // A 24-bit image is not turned into a mask, so the target is left alone.
  rgb.CopyToMask(&untouched);
  EXPECT_EQ(untouched.Width(), 0);

  TPxDibbitmap dib;
  dib.AllocateDIB(5, 2, 24);
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 15; ++i) dib.ScanLine(y)[i] = static_cast<uint8_t>(y * 15 + i);
  TPxBitmap fromDib;
  fromDib.CopyFromDibbitmap(&dib);
  ASSERT_EQ(fromDib.PixelFormat(), px24RGB);
  // Pixel 4 of row 1 starts at value 15 + 4 * 3 = 27.
  EXPECT_EQ(fromDib.GetRGB(4, 1), (TRGBColor{27, 28, 29}));
  // Unlike a null mask, a null DIB leaves the image as it is.
  fromDib.CopyFromDibbitmap(nullptr);
  EXPECT_EQ(fromDib.Width(), 5);
}

INSTANTIATE_TEST_SUITE_P(Storage, CopyStorage, ::testing::Values(pxMemory, pxFile), Name);

TEST(PxBitmapTBitmap, CopyFromTBitmapFormats) {
  auto make = [](TPixelFormat pf, int w, int h) {
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf);
    b->SetSize(w, h);
    return b;
  };
  TPxBitmap px;
  px.SetLocation(pxMemory);

  auto b16 = make(pf16bit, 2, 1);
  // All bits set: the 5-bit parts become 31 * 8 = 248 and the 6-bit green 63 * 4 = 252. The low
  // bits are not filled up to reach 255.
  b16->ScanLine(0)[0] = b16->ScanLine(0)[1] = 0xFF;
  b16->ScanLine(0)[2] = 0x1F;  // blue only
  px.Assign(b16.get());
  ASSERT_EQ(px.PixelFormat(), px24RGB);
  EXPECT_EQ(px.GetRGB(0, 0), MakeRGBColor(248, 252, 248));
  EXPECT_EQ(px.GetRGB(1, 0), MakeRGBColor(0, 0, 248));

  auto b15 = make(pf15bit, 1, 1);
  b15->ScanLine(0)[0] = 0x1F;
  b15->ScanLine(0)[1] = 0x7C;  // red 31, blue 31
  px.CopyFromTBitmap(b15.get());
  EXPECT_EQ(px.GetRGB(0, 0), MakeRGBColor(248, 0, 248));

  auto b32 = make(pf32bit, 2, 1);
  // Each pixel is blue, green, red and a fourth byte that is dropped, so pixel 1 is 5, 6, 7.
  const uint8_t quad[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(b32->ScanLine(0), quad, 8);
  px.CopyFromTBitmap(b32.get());
  EXPECT_EQ(px.GetRGB(1, 0), (TRGBColor{5, 6, 7}));

  auto b4 = make(pf4bit, 3, 1);
  TRGBQuad colours[16];
  // Table entries start with blue. Entry 10 is blue 10, green 20, red 9, hence the expected
  // MakeRGBColor(9, 20, 10).
  for (int i = 0; i < 16; ++i) colours[i] = TRGBQuad{static_cast<uint8_t>(i), static_cast<uint8_t>(i * 2), 9, 0};
  b4->SetColorTable(0, 16, colours);
  // Two pixels per byte, high half first: 0x5A gives 5 and 10, 0xC0 gives 12 for the third.
  b4->ScanLine(0)[0] = 0x5A;
  b4->ScanLine(0)[1] = 0xC0;
  px.CopyFromTBitmap(b4.get());
  ASSERT_EQ(px.PixelFormat(), px8p);
  EXPECT_EQ(px.GetByte(0, 0), 5);
  EXPECT_EQ(px.GetByte(1, 0), 10);
  EXPECT_EQ(px.GetByte(2, 0), 12);
  EXPECT_EQ(px.GetPaletteColor(10), MakeRGBColor(9, 20, 10));

  auto b1 = make(pf1bit, 10, 1);
  b1->ScanLine(0)[1] = 0x40;
  px.CopyFromTBitmap(b1.get());  // default black and white table: monochrome
  ASSERT_EQ(px.PixelFormat(), px1g);
  EXPECT_EQ(px.GetPixelColor(9, 0), MakeRGBColor(255, 255, 255));
  // Colours other than black and white do not fit px1g, so the same bits now arrive as palette
  // indexes: 0 is red, 1 is blue.
  const TRGBQuad two[2] = {{0, 0, 255, 0}, {255, 0, 0, 0}};
  b1->SetColorTable(0, 2, two);
  px.CopyFromTBitmap(b1.get());
  ASSERT_EQ(px.PixelFormat(), px8p);
  EXPECT_EQ(px.GetByte(9, 0), 1);
  EXPECT_EQ(px.GetPixelColor(8, 0), MakeRGBColor(255, 0, 0));
  EXPECT_EQ(px.GetPixelColor(9, 0), MakeRGBColor(0, 0, 255));

  auto device = make(pfDevice, 4, 4);
  px.CopyFromTBitmap(device.get());  // nothing
  EXPECT_EQ(px.Width(), 10);
}

TEST(PxBitmapTBitmap, SystemBitmapStorageConvertsWhatItCannotHold) {
  // px32f, px16g, CMYK, RGB48 and Lab sources land in a system bitmap as
  // px8g or px24RGB pixels, never as rows of the wrong layout.
  struct Case {
    TPxBitmapPixelFormat f;
    double fill;
    TPxBitmapPixelFormat want;
    std::vector<uint8_t> pixel;
  };
  const Case cases[] = {
      {px32f, 0.5, px8g, {127}},
      {px32f, 7.0, px8g, {255}},
      {px16g, 0xABCD, px8g, {0xAB}},
      {pxRGB48, 0x0080FF, px24RGB, {0, 0x80, 0xFF}},
      {pxCMYK, 0xFFFFFF, px24RGB, {255, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.f));
    TPxBitmap src(5, 3, c.f);
    // Fractions scale to 255 and are clamped, so 7.0 gives 255; 16-bit levels keep the high byte,
    // 0xABCD giving 0xAB.
    src.Fill(c.fill);
    // A value in the last pixel shows that the alpha channel comes through the conversion at the
    // right size.
    src.SetAlphaValue(4, 2, 33);
    TPxBitmap sys;
    sys.SetLocation(pxTBitmap);
    // The target already holds a system bitmap of another size, which Assign must replace without
    // leaving that kind of storage.
    sys.Allocate(2, 2, px24RGB);
    sys.Assign(&src);
    ASSERT_EQ(sys.Location(), pxTBitmap);
    ASSERT_EQ(sys.PixelFormat(), c.want);
    ASSERT_EQ(sys.Width(), 5);
    TBitmap* vcl = sys.GetTBitmap();
    EXPECT_EQ(vcl->PixelFormat(), c.want == px8g ? pf8bit : pf24bit);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) ASSERT_EQ(PixelBytes(sys, x, y), c.pixel) << x << "," << y;
    EXPECT_EQ(sys.GetAlphaValue(4, 2), 33);
  }

  // A pf16bit bitmap copied into system-bitmap storage goes through memory.
  auto b16 = std::make_unique<TBitmap>();
  b16->SetPixelFormat(pf16bit);
  b16->SetSize(3, 2);
  for (int y = 0; y < 2; ++y) std::memset(b16->ScanLine(y), 0xFF, 6);
  TPxBitmap sys;
  sys.SetLocation(pxTBitmap);
  sys.CopyFromTBitmap(b16.get());
  ASSERT_EQ(sys.PixelFormat(), px24RGB);
  EXPECT_EQ(sys.GetTBitmap()->PixelFormat(), pf24bit);
  EXPECT_EQ(sys.GetRGB(2, 1), MakeRGBColor(248, 252, 248));

  // pf24bit and pf8bit bitmaps are taken as they are.
  auto b24 = std::make_unique<TBitmap>();
  b24->SetPixelFormat(pf24bit);
  b24->SetSize(2, 2);
  b24->ScanLine(1)[3] = 77;
  sys.CopyFromTBitmap(b24.get());
  EXPECT_EQ(sys.PixelFormat(), px24RGB);
  EXPECT_EQ(sys.GetRGB(1, 1).b, 77);

  // An empty source leaves system-bitmap storage as it is.
  TPxBitmap empty;
  sys.Assign(&empty);
  EXPECT_EQ(sys.Width(), 2);
}
