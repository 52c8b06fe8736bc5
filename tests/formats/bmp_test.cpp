// BMP and DIB reader and writer: header forms, depths and run-length coding
// round trips, palettes, alpha, headerless DIBs and damaged files.
#include <gtest/gtest.h>

#include "imaging/formats/PxBmp.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxMask.h"
#include "tests/formats/ImageFormatTestUtil.h"

using namespace fmttest;

namespace {

// The fixture registers the formats once for the suite. The tests then work wholly in memory: Save
// or MakeFile gives the bytes of a file, some tests patch or cut them, and Load reads them back
// with the facts of the header left in the caller's TPxIOParams.
class BmpTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { PxFormatsInitialize(); }
};

// An aborted save is recorded as a failure but does not stop the caller, which still gets whatever
// bytes were written.
std::vector<uint8_t> Save(TPxBitmap& b, TPxIOParams& p, bool alpha = false) {
  TMemoryStream out;
  TPxProgressRec rec;
  SaveBmp(out, b, p, rec, alpha);
  EXPECT_FALSE(rec.Aborted());
  return Bytes(out);
}

// Bitmap exists from the start because the reader fills a bitmap it is given. Mask stays null
// unless the reader makes one, which is how the tests tell that a file had no usable alpha.
struct TRead {
  std::unique_ptr<TPxBitmap> Bitmap = std::make_unique<TPxBitmap>();
  std::unique_ptr<TPxMask> Mask;
  bool Aborted = false;
};

// Nothing is asserted here, since some tests expect the load to abort. The progress record is
// local, so its outcome is copied into the result.
TRead Load(const std::vector<uint8_t>& data, TPxIOParams& p, bool noHeader = false, bool ignoreAlpha = false) {
  TRead r;
  TReadOnlyMemoryStream in(data.data(), int64_t(data.size()));
  TPxProgressRec rec;
  LoadBmp(in, r.Bitmap.get(), 0, p, rec, false, noHeader, r.Mask, ignoreAlpha);
  r.Aborted = rec.Aborted();
  return r;
}

uint32_t Le32(const std::vector<uint8_t>& f, size_t at) {
  // The top byte is widened to unsigned before its shift, because a promoted int could overflow
  // into the sign bit from 0x80 up. The caller must make sure that four bytes exist at the offset.
  return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24;
}
void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  // Bytes are overwritten in place and the vector never grows, so the field must already exist.
  for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// A BMP file: 40-byte header, table entries (BGR0) and pixel bytes.
std::vector<uint8_t> MakeFile(int32_t w, int32_t h, int bits, uint32_t compression, const std::vector<uint8_t>& table,
                              const std::vector<uint8_t>& pixels, uint32_t colorsUsed = 0) {
  std::vector<uint8_t> f(54, 0);
  f[0] = 'B';
  f[1] = 'M';
  // The 54 is the 14-byte file header plus the 40-byte information header; the pixels start after
  // the table.
  Put32(f, 10, uint32_t(54 + table.size()));
  Put32(f, 14, 40);
  Put32(f, 18, uint32_t(w));
  // A negative height keeps its two's complement bits through the cast, and this marks a top-down
  // file.
  Put32(f, 22, uint32_t(h));
  f[26] = 1;
  f[28] = uint8_t(bits);
  Put32(f, 30, compression);
  // The size is that of the bytes given, with no check against width, height or depth, so that the
  // damaged cases can disagree with their headers.
  Put32(f, 34, uint32_t(pixels.size()));
  Put32(f, 46, colorsUsed);
  f.insert(f.end(), table.begin(), table.end());
  f.insert(f.end(), pixels.begin(), pixels.end());
  // The file size is set last because both inserts change it.
  Put32(f, 2, uint32_t(f.size()));
  return f;
}

}  // namespace

TEST_F(BmpTest, RoundTripsByDepthHeaderAndCompression) {
  struct TCase {
    const char* Name;
    int Kind;  // 0 colour, 1 few colours, 2 bilevel
    int Bits, Samples, Version, Compression;
    bool Native;
  };
  const TCase cases[] = {
      {"24-bit", 0, 8, 3, 1, 0, false},        {"24-bit OS/2 v1", 0, 8, 3, 2, 0, false},
      {"24-bit OS/2 v2", 0, 8, 3, 3, 0, false}, {"8-bit", 1, 8, 1, 1, 0, true},
      {"8-bit RLE", 1, 8, 1, 1, 1, true},       {"4-bit", 1, 4, 1, 1, 0, true},
      {"4-bit RLE", 1, 4, 1, 1, 1, false},      {"4-bit OS/2 v1", 1, 4, 1, 2, 1, false},
      {"1-bit", 2, 1, 1, 1, 0, false},          {"1-bit OS/2 v1", 2, 1, 1, 2, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The widths cover padded and unpadded rows. At 24 bits, 1 pixel is 3 bytes padded to 4, 13
    // pixels are 39 padded to 40, and 64 pixels are 192 with no padding.
    for (int w : {1, 13, 64}) {
      std::unique_ptr<TPxBitmap> src = c.Kind == 0 ? MakeRgb(w, 7) : c.Kind == 1 ? MakeFewColors(w, 7, 12)
                                                                                 : MakeBilevel(w, 7);
      TPxIOParams p;
      p.BitsPerSample = c.Bits;
      p.SamplesPerPixel = c.Samples;
      p.BmpVersion = uint8_t(c.Version);
      p.BmpCompression = uint8_t(c.Compression);
      // Different values for the two axes expose a swap. The header stores pixels per metre, about
      // 5906 for 150 dpi, so the reader has to come back to the whole number.
      p.SetDpiX(150);
      p.SetDpiY(600);
      const std::vector<uint8_t> file = Save(*src, p);
      EXPECT_EQ(Le32(file, 2), file.size());
      TPxIOParams q;
      q.NativePixelFormat = c.Native;
      TRead r = Load(file, q);
      ASSERT_FALSE(r.Aborted) << w;
      EXPECT_EQ(q.BmpVersion, c.Version);
      EXPECT_EQ(q.BitsPerSample, c.Bits);
      // The short OS/2 v1 header has no compression or resolution fields. The 4-bit OS/2 v1 case
      // asks for compression 1 and must still read back as 0.
      EXPECT_EQ(q.BmpCompression, c.Version == 2 ? 0 : c.Compression);
      if (c.Version != 2) {
        EXPECT_EQ(q.DpiX(), 150);
        EXPECT_EQ(q.DpiY(), 600);
      }
      // Comparing as RGB makes the result independent of whether the native format kept a palette.
      EXPECT_EQ(RgbOf(*r.Bitmap), RgbOf(*src)) << w;
    }
  }
}

TEST_F(BmpTest, RunLengthFileLayoutAndHeaderCounts) {
  auto src = MakeFewColors(20, 3, 2);
  TPxIOParams p;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 1;
  p.BmpCompression = 1;
  const std::vector<uint8_t> file = Save(*src, p);
  // Bytes 10 to 13 hold the pixel offset, so everything from there to the end of the file is
  // run-length data.
  const uint32_t offset = Le32(file, 10);
  EXPECT_EQ(Le32(file, 34), file.size() - offset);  // image size counts the end pair
  EXPECT_EQ(file[file.size() - 2], 0);
  EXPECT_EQ(file[file.size() - 1], 1);
  EXPECT_EQ(file[file.size() - 4], 0);  // the last row ends with 0, 0
  EXPECT_EQ(file[file.size() - 3], 0);
  // Colours important: 16777216 for 24 bits, 1 for 32.
  auto rgb = MakeRgb(4, 4);
  TPxIOParams c;
  // Byte 50 is the colours important field, 36 bytes into the information header; 16777216 is 2 to
  // the power 24.
  EXPECT_EQ(Le32(Save(*rgb, c), 50), 16777216u);
  rgb->GetAlphaChannel()->Fill(255);
  // The alpha argument of Save is still false here. The channel on the bitmap alone changes the
  // count.
  EXPECT_EQ(Le32(Save(*rgb, c), 50), 1u);
}

TEST_F(BmpTest, BilevelPalettesAndTwoColourImages) {
  // Table white, black: bits inverted; black, white: bits as stored.
  const std::vector<uint8_t> pixels = {0xA0, 0, 0, 0};
  struct TCase {
    std::vector<uint8_t> Table;
    uint8_t Expect;
  };
  // 0xA0 is 10100000 in bits, and its inverse 01011111 is 0x5F.
  const TCase cases[] = {{{255, 255, 255, 0, 0, 0, 0, 0}, 0x5F}, {{0, 0, 0, 0, 255, 255, 255, 0}, 0xA0}};
  for (const TCase& c : cases) {
    TPxIOParams p;
    TRead r = Load(MakeFile(8, 1, 1, 0, c.Table, pixels), p);
    ASSERT_EQ(r.Bitmap->PixelFormat(), px1g);
    EXPECT_EQ(r.Bitmap->ScanLine(0)[0], c.Expect);
  }
  // Any other two colours (red, blue) make a colour image of those colours.
  {
    TPxIOParams p;
    // Entries are stored blue first, so entry 0 is red and entry 1 blue. The first bit of 0xA0 is
    // 1 and the second 0, which gives a blue pixel and then a red one.
    TRead r = Load(MakeFile(8, 1, 1, 0, {0, 0, 255, 0, 255, 0, 0, 0}, pixels), p);
    ASSERT_EQ(r.Bitmap->PixelFormat(), px24RGB);
    const std::vector<uint8_t> rgb = RgbOf(*r.Bitmap);
    EXPECT_EQ(std::vector<uint8_t>(rgb.begin(), rgb.begin() + 6), (std::vector<uint8_t>{0, 0, 255, 255, 0, 0}));
  }
  // A two-colour colour image saved at one bit keeps its colours, darker first.
  auto two = std::make_unique<TPxBitmap>(5, 2, px24RGB);
  two->Fill(0x00C0FF);
  // A single pixel of ten is dark and it is not the first, so neither frequency nor position could
  // put its colour in entry 0.
  two->SetRGB(1, 1, 0x400000);
  TPxIOParams p;
  p.BitsPerSample = 1;
  const std::vector<uint8_t> file = Save(*two, p);
  EXPECT_EQ(file[56], 0x40);  // entry 0 red byte: the darker colour
  // Entry 1 starts at 58, after the four bytes of entry 0, and its second byte is green.
  EXPECT_EQ(file[58 + 1], 0xC0);
}

TEST_F(BmpTest, TopDownAlphaAndColourTables) {
  // 32-bit, two rows, stored bottom-up and top-down.
  const std::vector<uint8_t> rowA = {1, 2, 3, 10, 4, 5, 6, 200};
  const std::vector<uint8_t> rowB = {7, 8, 9, 0, 10, 11, 12, 255};
  // Bottom-up storage begins with the lowest row, so rowB leads there and rowA leads in the
  // top-down file. Both describe the same picture.
  std::vector<uint8_t> up = rowB, down = rowA;
  up.insert(up.end(), rowA.begin(), rowA.end());
  down.insert(down.end(), rowB.begin(), rowB.end());
  TPxIOParams p1, p2;
  TRead a = Load(MakeFile(2, 2, 32, 0, {}, up), p1);
  TRead b = Load(MakeFile(2, -2, 32, 0, {}, down), p2);
  EXPECT_EQ(RgbOf(*a.Bitmap), RgbOf(*b.Bitmap));
  ASSERT_TRUE(a.Mask && b.Mask);
  // The fourth byte of each pixel is its alpha: 200 belongs to the second pixel of rowA, the top
  // row.
  EXPECT_EQ(a.Mask->GetPixel(1, 0), 200);
  EXPECT_EQ(b.Mask->GetPixel(1, 0), 200);
  EXPECT_EQ(b.Mask->GetPixel(0, 1), 0);
  EXPECT_EQ(a.Bitmap->GetRGB(0, 0).b, 1);
  // Fourth bytes all 0 or all 255: no mask.
  for (uint8_t v : {0, 255}) {
    std::vector<uint8_t> px = {1, 2, 3, v, 4, 5, 6, v};
    TPxIOParams p;
    TRead r = Load(MakeFile(2, 1, 32, 0, {}, px), p);
    EXPECT_FALSE(r.Mask) << int(v);
  }
  // Colours used 1000 in an 8-bit file: a 256-entry table.
  std::vector<uint8_t> table(1024, 0);
  // This is the red byte of the last entry, at 1022, so only a reader that takes in all 256
  // entries finds the 99.
  table[4 * 255 + 2] = 99;
  TPxIOParams p;
  TRead r = Load(MakeFile(4, 1, 8, 0, table, {255, 0, 0, 0}, 1000), p);
  EXPECT_EQ(p.PaletteCount(), 256);
  EXPECT_EQ(r.Bitmap->GetRGB(0, 0).r, 99);
  // Indices past a short table read black.
  TPxIOParams s;
  // The table has one entry and the pixels follow at once. Index 7 has no entry, and must not pick
  // up bytes from the pixel data.
  TRead t = Load(MakeFile(4, 1, 8, 0, {0, 0, 200, 0}, {0, 7, 0, 0}, 1), s);
  EXPECT_EQ(t.Bitmap->GetRGB(0, 0).r, 200);
  EXPECT_EQ(t.Bitmap->GetRGB(1, 0).r, 0);
}

TEST_F(BmpTest, SixteenBitMasks) {
  // 5-6-5: each field spans 0 .. 255 (value x 255 / largest value).
  std::vector<uint8_t> masks = {0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
  // The fields are 31, 32 and 1. They scale to 31 x 255 / 31 = 255, 32 x 255 / 63 = 129 and 1 x
  // 255 / 31 = 8, with fractions dropped.
  const uint16_t v = uint16_t(31 << 11 | 32 << 5 | 1);
  std::vector<uint8_t> f = MakeFile(1, 1, 16, 3, {}, {uint8_t(v), uint8_t(v >> 8), 0, 0});
  // The three masks take 12 bytes between header and pixels, so the pixel offset moves from 54 to
  // 66 and the file size is written again.
  f.insert(f.begin() + 54, masks.begin(), masks.end());
  Put32(f, 10, 66);
  Put32(f, 2, uint32_t(f.size()));
  TPxIOParams p;
  TRead r = Load(f, p);
  ASSERT_FALSE(r.Aborted);
  const TRGBColor c = r.Bitmap->GetRGB(0, 0);
  EXPECT_EQ(c.r, 255);
  EXPECT_EQ(c.g, 129);
  EXPECT_EQ(c.b, 8);
  // Green has six bits here, yet the depth reported for the file is 5.
  EXPECT_EQ(p.BitsPerSample, 5);
  // 5-5-5 by default.
  const uint16_t w = uint16_t(1 << 10 | 2 << 5 | 3);
  // The fields 1, 2 and 3 give 8, 16 and 24 by the same scaling; 3 x 255 / 31 is 24.7, cut to 24.
  TPxIOParams q;
  TRead d = Load(MakeFile(1, 1, 16, 0, {}, {uint8_t(w), uint8_t(w >> 8), 0, 0}), q);
  EXPECT_EQ(d.Bitmap->GetRGB(0, 0).r, 8);
  EXPECT_EQ(d.Bitmap->GetRGB(0, 0).g, 16);
  EXPECT_EQ(d.Bitmap->GetRGB(0, 0).b, 24);
}

TEST_F(BmpTest, HeaderlessDibReadsPixelsAfterItsTable) {
  auto src = MakeFewColors(11, 5, 6);
  TPxIOParams p;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 1;
  const std::vector<uint8_t> file = Save(*src, p);
  // Dropping the 14-byte file header also drops the pixel offset, so the reader must work out the
  // start of the pixels from the information header and the table.
  const std::vector<uint8_t> dib(file.begin() + 14, file.end());
  TPxIOParams q;
  TRead r = Load(dib, q, true);
  ASSERT_FALSE(r.Aborted);
  EXPECT_EQ(RgbOf(*r.Bitmap), RgbOf(*src));
}

TEST_F(BmpTest, FourBitOutputRemapsPaletteImages) {
  // A px8p image using indices above 15 still writes valid nibbles.
  auto src = std::make_unique<TPxBitmap>(16, 2, px8p);
  for (int i = 0; i < 256; ++i) src->SetPaletteColor(i, uint32_t(i % 4 == 0 ? 0x0000FF : i % 4 == 1 ? 0x00FF00 : 0xFF0000));
  for (int x = 0; x < 16; ++x) {
    // The indices run from 4 to 244 in this row and from 5 to 245 in the next. All but the first
    // of each row are too large for four bits, while each row has a single colour.
    src->ScanLine(0)[x] = uint8_t(x * 16 + 4);  // i % 4 == 0: red
    src->ScanLine(1)[x] = uint8_t(x * 16 + 5);  // green
  }
  TPxIOParams p;
  p.BitsPerSample = 4;
  p.SamplesPerPixel = 1;
  TPxIOParams q;
  TRead r = Load(Save(*src, p), q);
  ASSERT_FALSE(r.Aborted);
  // The writer may renumber the palette, so colours are compared, not indices.
  EXPECT_EQ(RgbOf(*r.Bitmap), RgbOf(*src));
}

// Damaged files: what the data holds is read and the page said to be
// damaged; nothing is read past the data.
TEST_F(BmpTest, DamagedFilesNeverReadPastTheirData) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Data;
    // Aborted means that no page was read. Damaged means that a page was read but its data fell
    // short, so no case sets both.
    bool Aborted;
    bool Damaged = false;
  };
  const std::vector<uint8_t> table16(64, 0);
  const std::vector<uint8_t> empty = MakeFile(4, 4, 24, 0, {}, {});
  // Four pixels at 24 bits take 12 bytes a row, so the 20 bytes of "rows missing" hold one full
  // row and part of another: damaged but readable. Runs or jumps that leave the picture are not
  // counted as damage, nor is a missing end code once both rows are full.
  const TCase cases[] = {
      {"not BM", {'X', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0}, true},
      {"header only", std::vector<uint8_t>(empty.begin(), empty.begin() + 20), true},
      {"rows missing", MakeFile(4, 4, 24, 0, {}, std::vector<uint8_t>(20, 9)), false, true},
      {"no pixel data", MakeFile(4, 4, 24, 0, {}, {}), true},
      {"huge size, no data", MakeFile(60000, 60000, 24, 0, {}, {1, 2, 3}), true},
      {"negative width", MakeFile(-4, 4, 24, 0, {}, std::vector<uint8_t>(64, 1)), true},
      {"RLE8 literal past the data", MakeFile(8, 2, 8, 1, std::vector<uint8_t>(1024, 0), {0, 200, 1, 2}), false, true},
      {"RLE8 ending in its first row", MakeFile(8, 3, 8, 1, std::vector<uint8_t>(1024, 0), {3, 1, 2, 7}), false, true},
      {"RLE8 without its last end of line", MakeFile(8, 2, 8, 1, std::vector<uint8_t>(1024, 0), {8, 1, 0, 0, 8, 2}), false},
      {"RLE8 delta past the last row", MakeFile(8, 2, 8, 1, std::vector<uint8_t>(1024, 0), {0, 2, 250, 250, 3, 1}), false},
      {"RLE4 run past the row", MakeFile(3, 1, 4, 2, table16, {255, 0x12, 0, 0, 0, 1}), false},
      {"RLE8 run past the row", MakeFile(3, 1, 8, 1, std::vector<uint8_t>(1024, 0), {255, 7, 0, 1}), false},
      {"unknown bit count", MakeFile(4, 4, 7, 0, {}, std::vector<uint8_t>(64, 1)), true},
      {"zero height", MakeFile(4, 0, 24, 0, {}, {}), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPxIOParams p;
    TRead r = Load(c.Data, p);
    EXPECT_EQ(r.Aborted, c.Aborted);
    // The flag is checked for aborted loads too, where it must stay false.
    EXPECT_EQ(p.PageDamaged, c.Damaged) << p.ReadMessage;
  }
}
