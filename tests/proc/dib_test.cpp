/*
 * Checks the conversions between TPxBitmap images, DIB blocks and system bitmaps by converting
 * small known contents and comparing pixels. Source blocks come from _CopyBitmaptoDIBEx, or from a
 * TDibBuilder whose fields are set before Build, which allows layouts and damage the writer does
 * not produce. The readers return the bit count of the source DIB, or 0 for a refused block, so
 * the format of the target needs a check of its own. Where storage matters, a TStorageScope is
 * created before the bitmaps it should affect.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <memory>

#include "DibTestUtil.h"
#include "ProcTestUtil.h"
#include "imaging/proc/PxBits.h"
#include "imaging/model/PxDibbitmap.h"
#include "imaging/proc/PxDib.h"
#include "platform/core/Graphics.h"

namespace {
// The top byte is widened before the shift because a value of 128 or more moved up by 24 would
// overflow a signed int.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Copies as many bytes as GlobalSize reports, so size checks include whatever follows the pixel
// rows. The copy is finished before the unlock and stays usable when the block is changed later,
// as the gamma test needs.
std::vector<uint8_t> BlockBytes(HGLOBAL h) {
  const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
  std::vector<uint8_t> v(p, p + GlobalSize(h));
  GlobalUnlock(h);
  return v;
}

// Passes on the reader's result: the source bit count on success, 0 on refusal. A 4-bit DIB
// therefore gives 4 although its pixels are then read from a 24-bit image.
int Decode(const std::vector<uint8_t>& dib, TPxBitmap& out) { return DIBToPxBitmap(dib.data(), dib.size(), &out); }
}  // namespace

TEST(DibWriter, OneBitBlockLayout) {
  // The width of 100 is no multiple of 8 or 32, so a row ends inside a byte and also needs padding
  // bytes: 100 bits take 13 bytes, rounded up to 16.
  TPxBitmap b(100, 50, px1g);
  FillRandom(b, 4);
  // Four zero coordinates select the whole image.
  TGlobalBlockHolder h(_CopyBitmaptoDIBEx(&b, 0, 0, 0, 0));
  ASSERT_TRUE(h.Get());
  const auto d = BlockBytes(h.Get());
  ASSERT_EQ(d.size(), 852u);  // header 40 + table 8 + rows 16 x 50 + 4
  EXPECT_EQ(Le32(&d[0]), 40u);
  EXPECT_EQ(Le32(&d[4]), 100u);
  EXPECT_EQ(Le32(&d[8]), 50u);
  EXPECT_EQ(d[14], 1);
  EXPECT_EQ(Le32(&d[16]), 0u);
  // Offsets 24 and 28 hold the horizontal and vertical resolution in pixels per metre.
  EXPECT_EQ(Le32(&d[24]), 7874u);
  EXPECT_EQ(Le32(&d[28]), 7874u);
  EXPECT_EQ(Le32(&d[40]), 0u);               // black
  // The mask drops the fourth byte of the table entry, which is reserved and carries no colour.
  EXPECT_EQ(Le32(&d[44]) & 0xFFFFFF, 0xFFFFFFu);  // white
  // Bottom row first; padding of each row zero.
  const uint8_t* bottom = &d[48];
  // The first 12 bytes hold 96 pixels. The last four sit in the high half of byte 12, so its low
  // half and the three bytes after it are padding.
  EXPECT_EQ(std::memcmp(bottom, b.ScanLine(49), 12), 0);
  EXPECT_EQ(bottom[12] & 0x0F, 0);
  EXPECT_EQ(bottom[13] | bottom[14] | bottom[15], 0);
}

TEST(DibWriter, RoundTripsEveryFormatAndRectangles) {
  for (TPxBitmapPixelFormat f : {px1g, px8g, px8p, px24RGB, px16g, pxRGB48, pxCMYK, px32f}) {
    // With 29 columns each written depth needs row padding: 1-bit rows grow from 4 bits in the
    // fourth byte to 4 full bytes, 8-bit rows from 29 to 32 bytes and 24-bit rows from 87 to 88.
    TPxBitmap b(29, 7, f);
    FillRandom(b, 100 + f);
    TGlobalBlockHolder h(_CopyBitmaptoDIBEx(&b, 0, 0, 0, 0));
    ASSERT_TRUE(h.Get()) << int(f);
    TPxBitmap back;
    const int bits = DIBToPxBitmap(h.Get(), &back);
    // The writer keeps 1-bit and 8-bit images at their depth and brings the deeper formats to 24
    // bits.
    EXPECT_EQ(bits, f == px1g ? 1 : (f == px8g || f == px8p) ? 8 : 24) << int(f);
    ASSERT_EQ(back.Width(), 29);
    ASSERT_EQ(back.Height(), 7);
    if (f == px1g) {
      EXPECT_TRUE(BitmapsEqual(&b, &back));
      continue;
    }
    // An 8-bit DIB is also read into a 24-bit image, so the expected values below are full colours
    // for gray and palette sources alike.
    ASSERT_EQ(back.PixelFormat(), px24RGB) << int(f);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 29; ++x) {
        TRGBColor want;
        switch (f) {
          case px8g: want = TRGBColor{b.ScanLine(y)[x], b.ScanLine(y)[x], b.ScanLine(y)[x]}; break;
          case px8p: want = b.GetPaletteColor(b.ScanLine(y)[x]); break;
          case px24RGB: want = Pixel24(b, x, y); break;
          case px16g: {
            // Samples are stored low byte first, so the byte at 2 * x + 1 is the high one; the DIB
            // keeps that and drops the low byte.
            const uint8_t hi = b.ScanLine(y)[2 * x + 1];
            want = TRGBColor{hi, hi, hi};
            break;
          }
          case pxRGB48: {
            const uint8_t* p = b.ScanLine(y) + 6 * x;
            // The same reduction per channel: offsets 1, 3 and 5 are the high bytes of three
            // 16-bit samples.
            want = MakeRGBColor(p[1], p[3], p[5]);
            break;
          }
          case pxCMYK: {
            const uint8_t* p = b.ScanLine(y) + 4 * x;
            // The first three bytes are scaled by the fourth with the fraction dropped: 200 with
            // 128 gives 25600 / 255 = 100.
            want = MakeRGBColor(static_cast<uint8_t>(p[0] * p[3] / 255), static_cast<uint8_t>(p[1] * p[3] / 255),
                                static_cast<uint8_t>(p[2] * p[3] / 255));
            break;
          }
          default: {
            float v;
            std::memcpy(&v, b.ScanLine(y) + 4 * x, 4);
            // Truncated, not rounded: 0.5 gives 127.5 and so 127. Rounding here would fail on
            // about half of the random samples.
            const auto g = static_cast<uint8_t>(std::trunc(v * 255.0));
            want = TRGBColor{g, g, g};
          }
        }
        ASSERT_EQ(Pixel24(back, x, y), want) << int(f) << " at " << x << "," << y;
      }
  }
  // A rectangle: columns 3..12, rows 2..5 (y2 before x2), also at odd bit offsets.
  for (TPxBitmapPixelFormat f : {px1g, px24RGB}) {
    TPxBitmap b(29, 7, f);
    FillRandom(b, 7);
    // The end coordinates are exclusive: 13 - 3 = 10 columns and 6 - 2 = 4 rows. Starting at
    // column 3 forces the 1-bit writer to shift bits across byte borders.
    TGlobalBlockHolder h(_CopyBitmaptoDIBEx(&b, 3, 2, 6, 13));
    TPxBitmap back;
    ASSERT_GT(DIBToPxBitmap(h.Get(), &back), 0);
    ASSERT_EQ(back.Width(), 10);
    ASSERT_EQ(back.Height(), 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 10; ++x) {
        if (f == px1g)
          ASSERT_EQ(Bit(back, x, y), Bit(b, x + 3, y + 2));
        else
          ASSERT_EQ(Pixel24(back, x, y), Pixel24(b, x + 3, y + 2));
      }
  }
  TPxBitmap empty;
  EXPECT_EQ(_CopyBitmaptoDIBEx(&empty, 0, 0, 0, 0), nullptr);
}

TEST(DibReader, UncompressedDepths) {
  // 4-bit, odd width: every pixel of each row through the table.
  TDibBuilder d;
  d.Width = 3;
  d.Height = 2;
  d.Bits = 4;
  d.ClrUsed = 3;
  d.Table = {0x000000, 0xFF0000, 0x00FF00};
  // The high nibble is the left pixel, so 0x12 0x00 gives indices 1, 2, 0 and 0x21 0x10 gives 2,
  // 1, 1. Three pixels need two bytes, padded to four, and the first stored row is the bottom one.
  d.Pixels = {0x12, 0x00, 0, 0, /* top row: */ 0x21, 0x10, 0, 0};
  TPxBitmap b;
  ASSERT_EQ(Decode(d.Build(), b), 4);
  EXPECT_EQ(Pixel24(b, 0, 1), MakeRGBColor(255, 0, 0));
  EXPECT_EQ(Pixel24(b, 1, 1), MakeRGBColor(0, 255, 0));
  EXPECT_EQ(Pixel24(b, 2, 1), MakeRGBColor(0, 0, 0));
  EXPECT_EQ(Pixel24(b, 0, 0), MakeRGBColor(0, 255, 0));
  EXPECT_EQ(Pixel24(b, 2, 0), MakeRGBColor(255, 0, 0));

  // 8-bit with an index past the table: black, no read past the table.
  TDibBuilder e;
  e.Width = 2;
  e.Height = 1;
  e.Bits = 8;
  e.ClrUsed = 2;
  e.Table = {0x102030, 0x405060};
  // Index 1 is the last valid entry; 200 lies far outside the two that ClrUsed declares.
  e.Pixels = {1, 200, 0, 0};
  ASSERT_EQ(Decode(e.Build(), b), 8);
  EXPECT_EQ(Pixel24(b, 0, 0), MakeRGBColor(0x40, 0x50, 0x60));
  EXPECT_EQ(Pixel24(b, 1, 0), MakeRGBColor(0, 0, 0));

  // 16-bit 5-5-5: 0x7FFF reads as 248, 248, 248; 5-6-5 through bit fields.
  TDibBuilder s;
  s.Width = 2;
  s.Height = 1;
  s.Bits = 16;
  // Stored low byte first, these are 0x7FFF and 0x7C00. A 5-bit sample is shifted up by 3 without
  // filling the low bits, so 31 becomes 248 and not 255.
  s.Pixels = {0xFF, 0x7F, 0x00, 0x7C};
  ASSERT_EQ(Decode(s.Build(), b), 16);
  EXPECT_EQ(Pixel24(b, 0, 0), MakeRGBColor(248, 248, 248));
  EXPECT_EQ(Pixel24(b, 1, 0), MakeRGBColor(248, 0, 0));
  s.Compression = PxBI_BITFIELDS;
  // The masks are in red, green, blue order. Green has 6 bits here, so its full value 63 becomes
  // 63 x 4 = 252, while 5-bit blue still ends at 248.
  s.Masks = {0xF800, 0x07E0, 0x001F};
  s.Pixels = {0xE0, 0x07, 0x1F, 0x00};
  ASSERT_EQ(Decode(s.Build(), b), 16);
  EXPECT_EQ(Pixel24(b, 0, 0), MakeRGBColor(0, 252, 0));
  EXPECT_EQ(Pixel24(b, 1, 0), MakeRGBColor(0, 0, 248));

  // 32-bit plain and with bit fields.
  TDibBuilder t;
  t.Width = 1;
  t.Height = 1;
  t.Bits = 32;
  // Without masks the bytes are blue, green, red and an ignored fourth.
  t.Pixels = {10, 20, 30, 40};
  ASSERT_EQ(Decode(t.Build(), b), 32);
  EXPECT_EQ(Pixel24(b, 0, 0), MakeRGBColor(30, 20, 10));
  t.Compression = PxBI_BITFIELDS;
  // These masks move each channel up one byte: red now comes from 20, green from 30, blue from 40,
  // and the first byte is ignored.
  t.Masks = {0x0000FF00, 0x00FF0000, 0xFF000000};
  ASSERT_EQ(Decode(t.Build(), b), 32);
  EXPECT_EQ(Pixel24(b, 0, 0), MakeRGBColor(20, 30, 40));
}

TEST(DibReader, TopDownRowsAndOneBitTables) {
  TDibBuilder d;
  d.Width = 2;
  d.Height = -2;  // top-down
  d.Bits = 24;
  // Two pixels take 6 bytes plus 2 of padding. The row of ones and twos comes first and has to
  // land at y = 0 because of the negative height.
  d.Pixels = {1, 1, 1, 2, 2, 2, 0, 0, 9, 9, 9, 8, 8, 8, 0, 0};
  TPxBitmap b;
  ASSERT_EQ(Decode(d.Build(), b), 24);
  EXPECT_EQ(Pixel24(b, 0, 0).r, 1);
  EXPECT_EQ(Pixel24(b, 1, 1).r, 8);

  // 1-bit: a set bit comes out white whichever entry holds white.
  for (bool whiteFirst : {false, true}) {
    TDibBuilder o;
    o.Width = 10;
    o.Height = 1;
    o.Bits = 1;
    o.Table = whiteFirst ? std::vector<uint32_t>{0xFFFFFF, 0x000000} : std::vector<uint32_t>{0x000000, 0xFFFFFF};
    // The nonzero padding bytes show whether the reader copies bits beyond the tenth pixel into
    // the image.
    o.Pixels = {0xF0, 0x40, 0xAB, 0xCD};  // 1111 0000 01 + padding
    ASSERT_EQ(Decode(o.Build(), b), 1);
    ASSERT_EQ(b.PixelFormat(), px1g);
    // Pixels that are white in the DIB are set.
    const bool firstWhite = !whiteFirst;  // pixel 0 has index 1
    EXPECT_EQ(Bit(b, 0, 0), firstWhite);
    EXPECT_EQ(Bit(b, 4, 0), !firstWhite);
    EXPECT_EQ(Bit(b, 9, 0), firstWhite);
    // With white first the reader has to invert the indices, which would turn the six clear bits
    // after pixel 9 into ones unless they are masked off.
    EXPECT_EQ(b.ScanLine(0)[1] & 0x3F, 0);  // unused bits zero
    EXPECT_EQ(b.ScanLine(0)[2], 0);
  }
}

TEST(DibReader, RunLengthDibs) {
  // RLE8, 4 x 3: bottom row a run, middle row absolute, delta to the top row.
  TDibBuilder d;
  d.Width = 4;
  d.Height = 3;
  d.Bits = 8;
  d.Compression = PxBI_RLE8;
  d.ClrUsed = 4;
  d.Table = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000};
  // The second end of line already moves to the top row, so the delta merely skips pixel 0 there.
  // Index 3 then fills pixel 1, and the run of 9 starts at pixel 2 with room for two.
  d.Pixels = {4, 1, 0, 0,             // row 0: four of index 1, end of line
              0, 3, 2, 3, 2, 0, 0, 0,  // row 1: absolute 2 3 2 (padded), end of line
              0, 2, 1, 0,              // delta: right 1
              1, 3, 9, 2,              // one of index 3, then a run clipped at the edge
              0, 1};
  TPxBitmap b;
  ASSERT_EQ(Decode(d.Build(), b), 8);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(Pixel24(b, x, 2), MakeRGBColor(0, 0, 255));
  EXPECT_EQ(Pixel24(b, 0, 1), MakeRGBColor(0, 255, 0));
  EXPECT_EQ(Pixel24(b, 1, 1), MakeRGBColor(255, 0, 0));
  EXPECT_EQ(Pixel24(b, 3, 1), MakeRGBColor(0, 0, 0));  // not reached: index 0
  EXPECT_EQ(Pixel24(b, 0, 0), MakeRGBColor(0, 0, 0));
  EXPECT_EQ(Pixel24(b, 1, 0), MakeRGBColor(255, 0, 0));
  EXPECT_EQ(Pixel24(b, 2, 0), MakeRGBColor(0, 255, 0));

  // RLE4: run of alternating nibbles and an absolute run.
  TDibBuilder e;
  e.Width = 6;
  e.Height = 1;
  e.Bits = 4;
  e.Compression = PxBI_RLE4;
  e.ClrUsed = 3;
  e.Table = {0x000000, 0x0000FF, 0x00FF00};
  // A run repeats the two nibbles in turn, so 3 pixels of 0x12 are 1 2 1. The three absolute
  // nibbles occupy two bytes, an even count that needs no further padding.
  e.Pixels = {3, 0x12, 0, 3, 0x21, 0x20, 0, 1};  // run 1 2 1, absolute 2 1 2
  ASSERT_EQ(Decode(e.Build(), b), 4);
  const uint8_t want[6] = {1, 2, 1, 2, 1, 2};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(Pixel24(b, x, 0).b, want[x] == 1 ? 255 : 0) << x;

  // Truncated data keeps what was decoded; nothing is read past the block.
  d.Pixels = {4, 1, 0, 0, 0, 9, 1};
  ASSERT_EQ(Decode(d.Build(), b), 8);
  EXPECT_EQ(Pixel24(b, 0, 2), MakeRGBColor(0, 0, 255));
}

TEST(DibReader, DamagedDibsAreRefusedAndTheTargetKept) {
  TDibBuilder good;
  good.Width = 4;
  good.Height = 2;
  good.Bits = 24;
  // Four 24-bit pixels fill 12 bytes, so the two rows have no padding and the 24 bytes are exactly
  // what the header demands.
  good.Pixels.assign(24, 7);
  const auto base = good.Build();
  struct Case {
    const char* what;
    std::vector<uint8_t> dib;
  };
  std::vector<Case> cases;
  // Overwrites one little-endian header field in a fresh copy of the valid block, so a refusal can
  // be traced to that field. The field width matters: planes and bit count are two bytes each, and
  // writing four at offset 12 would damage both.
  auto with = [&](const char* what, size_t at, uint32_t v, int bytes = 4) {
    auto d = base;
    for (int i = 0; i < bytes; ++i) d[at + i] = static_cast<uint8_t>(v >> (8 * i));
    cases.push_back({what, d});
  };
  with("header size", 0, 39);
  with("header size past block", 0, 4000);
  with("zero width", 4, 0);
  // As a signed number this is -16. The sign means top-down rows for a height but has no meaning
  // for a width.
  with("negative width", 4, 0xFFFFFFF0u);
  with("zero height", 8, 0);
  // Rows of 12 bytes times this height exceed 32 bits, so a size calculated in 32 bits would wrap.
  with("huge height", 8, 0x7FFFFFFF);
  with("planes", 12, 2, 2);
  with("bit count", 14, 7, 2);
  with("compression", 16, 9);
  with("RLE on 24 bits", 16, PxBI_RLE8);
  with("colours used", 32, 100000);
  cases.push_back({"short rows", std::vector<uint8_t>(base.begin(), base.end() - 1)});
  cases.push_back({"short header", std::vector<uint8_t>(base.begin(), base.begin() + 20)});
  cases.push_back({"empty", {}});
  for (const auto& c : cases) {
    // The target differs from the DIB in size and format and carries a marker value. A reader that
    // prepared its target before finishing its checks would lose one of them.
    TPxBitmap b(3, 3, px8g);
    b.ScanLine(0)[0] = 42;
    EXPECT_EQ(DIBToPxBitmap(c.dib.data(), c.dib.size(), &b), 0) << c.what;
    EXPECT_EQ(b.PixelFormat(), px8g) << c.what;
    EXPECT_EQ(b.ScanLine(0)[0], 42) << c.what;
  }
  TPxBitmap b;
  // The unmodified block decodes, which shows that the refusals above come from the changes.
  EXPECT_EQ(Decode(base, b), 24);
  EXPECT_EQ(DIBToPxBitmap(HGLOBAL(nullptr), &b), 0);
}

TEST(DibReader, DibbitmapTargetsAndSeparatePixels) {
  TDibBuilder d;
  d.Width = 2;
  d.Height = 1;
  d.Bits = 8;
  d.ClrUsed = 2;
  d.Table = {0x000000, 0xFFFFFF};
  // No pixels are set, so this block ends after the colour table.
  const auto header = d.Build();
  const uint8_t pixels[4] = {1, 0, 0, 0};
  TPxBitmap b;
  // The rows come from the separate pointer.
  EXPECT_EQ(DIBToDibbitmap(header.data(), header.size(), &b, pixels, sizeof pixels), 8);
  EXPECT_EQ(Pixel24(b, 0, 0), MakeRGBColor(255, 255, 255));
  EXPECT_EQ(Pixel24(b, 1, 0), MakeRGBColor(0, 0, 0));
  // The two pixels fit in 3 bytes, but a row counts with its padding, so 4 are required.
  EXPECT_EQ(DIBToDibbitmap(header.data(), header.size(), &b, pixels, 3), 0);

  // A DIB section: 1 bit stays 1 bit, 8 bits become 24.
  TPxDibbitmap section;
  std::vector<uint8_t> full = header;
  full.insert(full.end(), pixels, pixels + 4);
  TGlobalBlockHolder h(GlobalAlloc(full.size()));
  std::memcpy(GlobalLock(h.Get()), full.data(), full.size());
  GlobalUnlock(h.Get());
  // The result still names the 8-bit source, while the section itself is 24-bit.
  ASSERT_EQ(DIBToDibbitmap(h.Get(), &section), 8);
  ASSERT_EQ(section.BitCount(), 24);
  EXPECT_EQ(section.ScanLine(0)[0], 255);
  EXPECT_EQ(section.ScanLine(0)[3], 0);
  TPxBitmap one(19, 3, px1g);
  FillRandom(one, 8);
  TGlobalBlockHolder h1(_CopyBitmaptoDIBEx(&one, 0, 0, 0, 0));
  // The section is reused, so it must also give up its earlier 24-bit format and size.
  ASSERT_EQ(DIBToDibbitmap(h1.Get(), &section), 1);
  ASSERT_EQ(section.BitCount(), 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 19; ++x) ASSERT_EQ(GetBit(section.ScanLine(y), x) != 0, Bit(one, x, y));
}

TEST(DibGamma, CorrectsOnly24BitDibs) {
  TPxBitmap b(3, 2, px24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) SetPixel24(b, x, y, MakeRGBColor(64, 128, 255));
  TGlobalBlockHolder h(_CopyBitmaptoDIBEx(&b, 0, 0, 0, 0));
  // Works in place on the block; the handle stays the same and is read again below.
  GammaCorrectDIB(h.Get(), 2.0);
  TPxBitmap back;
  ASSERT_EQ(DIBToPxBitmap(h.Get(), &back), 24);
  // 255 * (64 / 255)^(1/2) = 127.75 -> 128; 128 -> 180.67 -> 181.
  EXPECT_EQ(Pixel24(back, 2, 1), MakeRGBColor(128, 181, 255));
  const auto before = BlockBytes(h.Get());
  // A gamma of 0 has no usable exponent 1 / gamma, so the block must stay byte for byte the same.
  GammaCorrectDIB(h.Get(), 0);
  EXPECT_EQ(BlockBytes(h.Get()), before);
  TPxBitmap g(3, 2, px8g);
  TGlobalBlockHolder h8(_CopyBitmaptoDIBEx(&g, 0, 0, 0, 0));
  const auto before8 = BlockBytes(h8.Get());
  GammaCorrectDIB(h8.Get(), 2.0);
  EXPECT_EQ(BlockBytes(h8.Get()), before8);
}

TEST(SystemBitmaps, CopyAssignAndExpand) {
  TBitmap src;
  src.SetPixelFormat(pf8bit);
  src.SetSize(5, 3);
  TRGBQuad q;
  q.rgbRed = 200;
  // Writes one entry starting at index 7, the index stored in the last pixel, so the copy must
  // carry both table and pixels.
  src.SetColorTable(7, 1, &q);
  src.ScanLine(2)[4] = 7;
  std::unique_ptr<TBitmap> copy(CopyTBitmap(&src));
  ASSERT_EQ(copy->Width(), 5);
  ASSERT_EQ(copy->Height(), 3);
  EXPECT_EQ(copy->PixelFormat(), pf8bit);
  EXPECT_EQ(copy->ScanLine(2)[4], 7);
  EXPECT_EQ(copy->GetColor(7).rgbRed, 200);
  TBitmap empty, target;
  target.SetSize(4, 4);
  empty.SetPixelFormat(pf1bit);
  // The source comes first. Assigning an empty bitmap clears the target's size but still hands
  // over the pixel format.
  AssignTBitmap(&empty, &target);
  EXPECT_EQ(target.Width(), 0);
  EXPECT_EQ(target.PixelFormat(), pf1bit);

  TBitmap one;
  one.SetPixelFormat(pf1bit);
  one.SetSize(11, 2);
  // 0x81 sets pixels 0 and 7, and 0x20 in the next byte sets pixel 8 + 2 = 10, the last of the
  // row. Both ends of a byte and the partial byte are thereby covered.
  one.ScanLine(1)[0] = 0x81;
  one.ScanLine(1)[1] = 0x20;
  TBitmap out;
  Expand1BitTBitmapTo24Bit(&one, &out);
  ASSERT_EQ(out.PixelFormat(), pf24bit);
  ASSERT_EQ(out.Width(), 11);
  const uint8_t* r = out.ScanLine(1);
  EXPECT_EQ(r[0], 255);
  EXPECT_EQ(r[3], 0);
  EXPECT_EQ(r[7 * 3], 255);
  EXPECT_EQ(r[10 * 3 + 2], 255);
  EXPECT_EQ(out.ScanLine(0)[0], 0);
}

TEST(DibStorage, FileBackedImagesGiveTheSameDibs) {
  std::vector<std::vector<uint8_t>> blocks[2];
  for (int file = 0; file < 2; ++file) {
    TStorageScope scope(file == 1);
    for (TPxBitmapPixelFormat f : {px1g, px8p, px24RGB, pxRGB48}) {
      TPxBitmap b(33, 9, f);
      FillRandom(b, 50 + f);
      // Takes columns 1 to 29 and rows 1 to 7. The seed depends on the format alone, so both
      // storage passes start from equal pixels.
      TGlobalBlockHolder h(_CopyBitmaptoDIBEx(&b, 1, 1, 8, 30));
      blocks[file].push_back(BlockBytes(h.Get()));
      TPxBitmap back;
      ASSERT_GT(DIBToPxBitmap(h.Get(), &back), 0);
      EXPECT_EQ(back.Location(), file ? pxFile : pxMemory);
      TGlobalBlockHolder again(_CopyBitmaptoDIBEx(&back, 0, 0, 0, 0));
      const auto a = BlockBytes(h.Get());
      const auto c = BlockBytes(again.Get());
      // A palette image is read back as 24-bit, so writing it again gives a deeper DIB that cannot
      // equal the first.
      if (f != px8p) {
        EXPECT_EQ(a, c) << int(f);
      }
    }
  }
  EXPECT_EQ(blocks[0], blocks[1]);
}

namespace {
// Expected gray for a luma sample with neutral chroma, rounded and limited to a byte: 20 gives
// 4.66 and so 5, while 16 or less gives 0.
uint8_t StudioGray(int y) {
  const double v = std::nearbyint(1.164 * (y - 16));
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}
// Puts the first character in the lowest byte, so the code reads in order in the little-endian
// header. Needs at least four characters.
uint32_t Fourcc(const char* t) {
  return static_cast<uint32_t>(t[0]) | static_cast<uint32_t>(t[1]) << 8 | static_cast<uint32_t>(t[2]) << 16 |
         static_cast<uint32_t>(t[3]) << 24;
}
}  // namespace

TEST(DibReader, YuvVideoLayouts) {
  // 8 x 2 frames with neutral chroma: each pixel's gray follows its luma
  // sample; Luma(x, row) gives the sample of stored row `row`.
  const int w = 8, h = 2;
  // Values run from 20 to 202, fit a byte and differ for each pixel of the frame, so a swapped
  // sample or row shows up.
  auto luma = [](int x, int row) { return 20 + 25 * x + 7 * row; };
  struct Case {
    const char* fourcc;
    int32_t height;
    bool firstRowOnTop;
    int pixelsPerLuma;  // Y211 repeats each luma sample twice
    std::function<std::vector<uint8_t>()> build;
  };
  // Returns a builder for layouts that store luma and chroma in one group. The lists give byte
  // positions within a group; step is the pixel distance between luma samples, 2 for Y211, whose
  // two samples stand for pixels 0 and 2 of four. The builder copies its arguments because it runs
  // after this call has returned.
  auto packed = [&](int bytesPerGroup, int pixelsPerGroup, std::vector<int> yAt, std::vector<int> chromaAt,
                    int step = 1) {
    return [=]() {
      std::vector<uint8_t> d;
      for (int r = 0; r < h; ++r)
        for (int g = 0; g < w / pixelsPerGroup; ++g) {
          std::vector<uint8_t> grp(static_cast<size_t>(bytesPerGroup), 0);
          for (int c : chromaAt) grp[static_cast<size_t>(c)] = 128;
          for (size_t i = 0; i < yAt.size(); ++i)
            grp[static_cast<size_t>(yAt[i])] = static_cast<uint8_t>(luma(g * pixelsPerGroup + static_cast<int>(i) * step, r));
          d.insert(d.end(), grp.begin(), grp.end());
        }
      return d;
    };
  };
  auto planar = [&]() {
    std::vector<uint8_t> d;
    for (int r = 0; r < h; ++r)
      for (int x = 0; x < w; ++x) d.push_back(static_cast<uint8_t>(luma(x, r)));
    // Two quarter-size chroma planes of 4 bytes each. As both are neutral, their order has no
    // effect here and is tested separately below.
    d.insert(d.end(), 2 * (w / 2) * (h / 2), 128);
    return d;
  };
  // The meaning of the height's sign depends on the format: a positive height puts the first row
  // on top for YUY2 but at the bottom for cyuv, and Y41P is on top with a negative one.
  std::vector<Case> cases = {
      {"I420", h, true, 1, planar},
      {"YV12", -h, false, 1, planar},
      {"YUY2", h, true, 1, packed(4, 2, {0, 2}, {1, 3})},
      {"UYVY", h, true, 1, packed(4, 2, {1, 3}, {0, 2})},
      {"cyuv", h, false, 1, packed(4, 2, {1, 3}, {0, 2})},
      {"cyuv", -h, true, 1, packed(4, 2, {1, 3}, {0, 2})},
      {"IYU1", h, true, 1, packed(6, 4, {1, 2, 4, 5}, {0, 3})},
      {"IYU2", h, true, 1, packed(3, 1, {1}, {0, 2})},
      {"Y211", h, true, 2, packed(4, 4, {0, 2}, {1, 3}, 2)},
      {"Y41P", -h, true, 1, packed(12, 8, {1, 3, 5, 7, 8, 9, 10, 11}, {0, 2, 4, 6})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fourcc) + " " + std::to_string(c.height));
    TDibBuilder d;
    d.Width = w;
    d.Height = c.height;
    // The same for each layout, even IYU2 with three bytes per pixel: the fourcc decides how data
    // is read, and the bit count is just returned.
    d.Bits = 16;
    d.Compression = Fourcc(c.fourcc);
    d.Pixels = c.build();
    TPxBitmap b;
    ASSERT_EQ(Decode(d.Build(), b), 16);
    ASSERT_EQ(b.PixelFormat(), px24RGB);
    for (int row = 0; row < h; ++row)
      for (int x = 0; x < w; ++x) {
        const int y = c.firstRowOnTop ? row : h - 1 - row;
        // Rounds down to the pixel that owns the luma sample: with 2 pixels per sample, x = 5 uses
        // the sample of x = 4.
        const int lx = x / c.pixelsPerLuma * c.pixelsPerLuma;
        const uint8_t g = StudioGray(luma(lx, row));
        ASSERT_EQ(Pixel24(b, x, y), (TRGBColor{g, g, g})) << x << "," << row;
      }
    // One byte short is refused.
    d.Pixels.pop_back();
    EXPECT_EQ(Decode(d.Build(), b), 0);
  }
  // Chroma planes: I420 holds U first, YV12 V first. V = 255 gives red.
  for (const char* fourcc : {"I420", "YV12"}) {
    TDibBuilder d;
    d.Width = 2;
    d.Height = 2;
    d.Compression = Fourcc(fourcc);
    // Four luma samples, then one sample per chroma plane. The channel that is not pushed up by
    // the 255 stays near 1.164 x 112 = 130, well under the limit of 200.
    d.Pixels = {128, 128, 128, 128, 128, 255};
    TPxBitmap b;
    ASSERT_GT(Decode(d.Build(), b), 0);
    const TRGBColor p = Pixel24(b, 1, 1);
    if (std::string(fourcc) == "I420") {
      EXPECT_EQ(p.r, 255);  // V = 255
      EXPECT_LT(p.b, 200);
    } else {
      EXPECT_EQ(p.b, 255);  // U = 255
      EXPECT_LT(p.r, 200);
    }
  }
  // CLJR: 5-bit luma samples used as they are.
  TDibBuilder d;
  d.Width = 4;
  d.Height = 1;
  d.Compression = Fourcc("CLJR");
  // Two 6-bit chroma fields of 32 fill the low 12 bits, followed by the 5-bit luma of pixels 0 to
  // 3: 31, 20, 0 and 5.
  const uint32_t word = 32u | (32u << 6) | (31u << 12) | (20u << 17) | (0u << 22) | (5u << 27);
  d.Pixels = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
              static_cast<uint8_t>(word >> 24)};
  TPxBitmap b;
  ASSERT_EQ(Decode(d.Build(), b), 24);
  // Y 31, U = V = 32: green 1.164 x 15 + 0.813 x 96 + 0.391 x 96 = 133.04.
  EXPECT_EQ(Pixel24(b, 0, 0), MakeRGBColor(0, 133, 0));
  EXPECT_EQ(Pixel24(b, 1, 0).g, 120);  // Y 20
  EXPECT_EQ(Pixel24(b, 3, 0).g, 103);  // Y 5, below black: -12.8 + 115.6

}
