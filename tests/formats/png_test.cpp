// PNG reader and writer: round trips by pixel format, resolution, palettes
// and transparency, texts, and damaged or unusual files built byte by byte.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxPng.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/io/PxView.h"
#include "imaging/model/PxMask.h"
#include "tests/formats/ImageFormatTestUtil.h"

using namespace fmttest;

namespace {

std::vector<uint8_t> Save(TPxBitmap& b, TPxIOParams& p, TPxMask* mask = nullptr) {
  TMemoryStream out;
  TPxProgressRec rec;
  SavePng(out, b, p, rec, mask);
  EXPECT_FALSE(rec.Aborted());
  return Bytes(out);
}

struct TRead {
  std::unique_ptr<TPxBitmap> Bitmap = std::make_unique<TPxBitmap>();
  bool Aborted = false;
};

// Parameters work both ways: callers set NativePixelFormat beforehand and afterwards find
// resolution, palette, depth and texts in the same object. The abort flag is handed back unchecked
// because the damaged files are expected to set it.
TRead Load(const std::vector<uint8_t>& data, TPxIOParams& p) {
  TRead r;
  TReadOnlyMemoryStream in(data.data(), int64_t(data.size()));
  TPxProgressRec rec;
  LoadPng(in, r.Bitmap.get(), p, rec, false);
  r.Aborted = rec.Aborted();
  return r;
}

// A PNG built chunk by chunk; rows are given with their filter bytes.
struct TPngBuilder {
  std::vector<uint8_t> Data{137, 'P', 'N', 'G', 13, 10, 26, 10};
  // Length and CRC are stored high byte first, so a 13-byte body gives 0, 0, 0, 13. The length
  // counts the body alone, while the CRC covers type and body, which is why both are joined in one
  // buffer first. The type must have at least four characters.
  void Chunk(const char* type, const std::vector<uint8_t>& body) {
    const uint32_t n = uint32_t(body.size());
    for (int i = 3; i >= 0; --i) Data.push_back(uint8_t(n >> (8 * i)));
    std::vector<uint8_t> tb(type, type + 4);
    tb.insert(tb.end(), body.begin(), body.end());
    Data.insert(Data.end(), tb.begin(), tb.end());
    const uint32_t crc = uint32_t(crc32(0, tb.data(), uInt(tb.size())));
    for (int i = 3; i >= 0; --i) Data.push_back(uint8_t(crc >> (8 * i)));
  }
  // Makes the 13-byte IHDR body: two four-byte sizes, depth, colour type, then zeros for deflate,
  // the standard filter method and no interlacing. It has to be the first chunk added.
  void Header(uint32_t w, uint32_t h, int depth, int colorType) {
    std::vector<uint8_t> b;
    for (uint32_t v : {w, h})
      for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
    b.insert(b.end(), {uint8_t(depth), uint8_t(colorType), 0, 0, 0});
    Chunk("IHDR", b);
  }
  // compressBound gives room for the worst case, and compress then sets len to the size really
  // used. Without the resize the chunk would carry unused bytes after the zlib stream.
  void Pixels(const std::vector<uint8_t>& raw) {
    uLongf len = compressBound(uLong(raw.size()));
    std::vector<uint8_t> z(len);
    compress(z.data(), &len, raw.data(), uLong(raw.size()));
    z.resize(len);
    Chunk("IDAT", z);
  }
  void End() { Chunk("IEND", {}); }
};

class PngTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { PxFormatsInitialize(); }
};

}  // namespace

// Each case writes an image and reads it back, once plain and once Adam7
// interlaced: the pixels must survive and both files decode alike.
TEST_F(PngTest, RoundTripsByPixelFormatPlainAndInterlaced) {
  struct TCase {
    const char* Name;
    TPxBitmapPixelFormat Format;
    // Writer settings. Bits and samples alone do not choose the source: the 8-bit gray and the
    // palette case both use 8 and 1, and Format tells them apart.
    int Bits, Samples;
    bool Native;
    TPxBitmapPixelFormat Expect;
  };
  const TCase cases[] = {
      {"24-bit colour", px24RGB, 8, 3, false, px24RGB},
      {"bilevel, odd width", px1g, 1, 1, false, px1g},
      {"8-bit gray", px8g, 8, 1, true, px8g},
      {"16-bit gray", px16g, 16, 1, true, px16g},
      {"few colours as palette", px24RGB, 8, 1, true, px8p},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TPxBitmap> src;
    if (c.Format == px1g) {
      // Width 37 fills four bytes of a bilevel row and five bits of a fifth, and neither 37 nor 11
      // is a multiple of Adam7's 8-pixel grid, so partial passes are covered too.
      src = MakeBilevel(37, 11);
    } else if (c.Bits == 8 && c.Samples == 1 && c.Format == px24RGB) {
      src = MakeFewColors(37, 11, 40);
    } else {
      src = MakeRgb(37, 11);
      if (c.Format != px24RGB) src->SetPixelFormat(c.Format);
    }
    // These values use the low byte as well: the largest is 36 * 1771 + 10 * 13 + 1 = 63887, so
    // nothing wraps, and keeping only the high byte would fail the comparison.
    if (c.Format == px16g)
      for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 37; ++x) src->SetWord(x, y, uint16_t(x * 1771 + y * 13 + 1));
    std::vector<uint8_t> files[2];
    for (int interlaced = 0; interlaced < 2; ++interlaced) {
      TPxIOParams p;
      p.BitsPerSample = c.Bits;
      p.SamplesPerPixel = c.Samples;
      p.PngInterlaced = interlaced != 0;
      files[interlaced] = Save(*src, p);
      // A fresh object, so the interlace flag checked below is not simply the one set for writing.
      TPxIOParams q;
      q.NativePixelFormat = c.Native;
      TRead r = Load(files[interlaced], q);
      ASSERT_FALSE(r.Aborted);
      EXPECT_EQ(q.PngInterlaced, interlaced != 0);
      ASSERT_EQ(r.Bitmap->PixelFormat(), c.Expect);
      if (c.Format == px16g) {
        // All 16 bits of every sample come back.
        for (int y = 0; y < 11; ++y)
          for (int x = 0; x < 37; ++x) ASSERT_EQ(r.Bitmap->GetWord(x, y), src->GetWord(x, y)) << x << "," << y;
      } else {
        EXPECT_EQ(RgbOf(*r.Bitmap), RgbOf(*src));
      }
    }
    // Equal files would mean that the interlace setting had no effect on the writer.
    EXPECT_NE(files[0], files[1]);
  }
}

TEST_F(PngTest, ResolutionGoesThroughPhysAndDefaultsWithout) {
  auto src = MakeRgb(8, 8);
  TPxIOParams p;
  p.SetDpiX(300);
  p.SetDpiY(216);
  const std::vector<uint8_t> file = Save(*src, p);
  // pHYs: 11811 and 8504 pixels per metre, unit metre.
  const uint8_t phys[] = {'p', 'H', 'Y', 's', 0, 0, 0x2E, 0x23, 0, 0, 0x21, 0x38, 1};
  EXPECT_NE(std::search(file.begin(), file.end(), phys, phys + sizeof phys), file.end());
  TPxIOParams q;
  Load(file, q);
  // Going back, 11811 * 0.0254 is 299.9994, which has to be rounded to give 300; 8504 gives
  // 216.0016.
  EXPECT_EQ(q.DpiX(), 300);
  EXPECT_EQ(q.DpiY(), 216);

  TPngBuilder b;
  b.Header(2, 1, 8, 0);
  b.Pixels({0, 10, 20});
  b.End();
  TPxIOParams d;
  ASSERT_FALSE(Load(b.Data, d).Aborted);
  EXPECT_EQ(d.DpiX(), DefaultDpiX);
  EXPECT_EQ(d.DpiY(), DefaultDpiY);
}

TEST_F(PngTest, MaskMakesTransparentPaletteEntryZeroOrAlphaChannel) {
  auto src = MakeFewColors(20, 6, 9);
  TPxMask mask;
  mask.AllocateBits(20, 6, 8);
  mask.Fill(255);
  for (int x = 0; x < 20; x += 3) mask.SetPixel(x, 2, 0);
  mask.SyncFull();
  // Palette output: entry 0 is the background and transparent.
  TPxIOParams p;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 1;
  // The fields run blue, green, red, so this background has red 3, as the palette check below
  // expects.
  p.PngBackground = TRGBColor{1, 2, 3};
  const std::vector<uint8_t> pal = Save(*src, p, &mask);
  TPxIOParams q;
  TRead r = Load(pal, q);
  ASSERT_FALSE(r.Aborted);
  ASSERT_EQ(r.Bitmap->PixelFormat(), px24RGB);
  ASSERT_TRUE(r.Bitmap->HasAlphaChannel());
  EXPECT_EQ(r.Bitmap->GetAlphaValue(3, 2), 0);
  EXPECT_EQ(r.Bitmap->GetAlphaValue(4, 2), 255);
  EXPECT_EQ(RgbOf(*r.Bitmap)[3 * 4 + 0], RgbOf(*src)[3 * 4]);
  ASSERT_EQ(q.PaletteCount(), 256);
  EXPECT_EQ(q.Palette()[0].r, 3);
  // Native: the same file as px8p, indices as stored, no alpha.
  TPxIOParams n;
  n.NativePixelFormat = true;
  TRead rn = Load(pal, n);
  EXPECT_EQ(rn.Bitmap->PixelFormat(), px8p);
  EXPECT_FALSE(rn.Bitmap->HasAlphaChannel());
  EXPECT_EQ(rn.Bitmap->ScanLine(2)[3], 0);

  // Colour output with the mask: RGBA.
  TPxIOParams c;
  // Unlike the palette file, where masked pixels turn into entry 0, RGBA keeps their own colours
  // under alpha 0, so the whole picture can be compared.
  const std::vector<uint8_t> rgba = Save(*src, c, &mask);
  TPxIOParams cq;
  TRead rc = Load(rgba, cq);
  EXPECT_EQ(cq.SamplesPerPixel, 4);
  EXPECT_EQ(rc.Bitmap->GetAlphaValue(6, 2), 0);
  EXPECT_EQ(RgbOf(*rc.Bitmap), RgbOf(*src));
}

TEST_F(PngTest, DepthChoicesOfTheWriter) {
  // Four bits per sample become an 8-bit palette.
  auto few = MakeFewColors(9, 4, 7);
  TPxIOParams p;
  p.BitsPerSample = 4;
  p.SamplesPerPixel = 1;
  TPxIOParams q;
  Load(Save(*few, p), q);
  EXPECT_EQ(q.BitsPerSample, 8);
  EXPECT_EQ(q.PaletteCount(), 256);
  // Two colours at one bit: a 1-bit palette of the two colours, the darker
  // one first.
  auto two = std::make_unique<TPxBitmap>(10, 3, px24RGB);
  // The TColor has red in its low byte, giving red F0, green 70, blue 30; SetRGB takes red in the
  // high byte instead.
  two->Fill(0x3070F0);
  two->SetRGB(4, 1, 0x102030);
  TPxIOParams t;
  t.BitsPerSample = 1;
  t.SamplesPerPixel = 1;
  TPxIOParams tq;
  TRead r = Load(Save(*two, t), tq);
  EXPECT_EQ(tq.BitsPerSample, 1);
  ASSERT_EQ(tq.PaletteCount(), 2);
  EXPECT_EQ(PackRGBColor(tq.Palette()[0]), 0x102030u);
  EXPECT_EQ(PackRGBColor(tq.Palette()[1]), 0xF07030u);  // Fill takes a TColor
  EXPECT_EQ(PackRGBColor(r.Bitmap->GetPixelColor(4, 1)), 0x102030u);
  EXPECT_EQ(PackRGBColor(r.Bitmap->GetPixelColor(3, 1)), 0xF07030u);
  // Black and white stay a gray 1-bit image.
  auto bw = std::make_unique<TPxBitmap>(10, 3, px24RGB);
  bw->Fill(0xFFFFFF);
  bw->SetRGB(4, 1, 0x000000);
  TPxIOParams bq;
  TRead rb = Load(Save(*bw, t), bq);
  EXPECT_EQ(bq.PaletteCount(), 0);
  ASSERT_EQ(rb.Bitmap->PixelFormat(), px1g);
  EXPECT_EQ(rb.Bitmap->ScanLine(1)[0], 0xF7);  // pixel 4 dark, the rest light
}

TEST_F(PngTest, TextChunksPairKeysWithValues) {
  auto src = MakeRgb(4, 4);
  TPxIOParams p;
  // Keys and values pair up by index. The third key has no value and is expected to be dropped,
  // leaving two pairs.
  p.PngTextKeys = {"Title", "Author", "Orphan"};
  p.PngTextValues = {"Invoice 7", "Quillet"};
  TPxIOParams q;
  Load(Save(*src, p), q);
  ASSERT_EQ(q.PngTextKeys.size(), 2u);
  EXPECT_EQ(q.PngTextKeys[1], "Author");
  EXPECT_EQ(q.PngTextValues[0], "Invoice 7");
}

TEST_F(PngTest, OneBitPalettesReadTheirColoursAndPadMissingEntries) {
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Plte;
    uint8_t Expect1[3];  // RGB of a pixel with index 1
  };
  const TCase cases[] = {
      {"red and blue", {255, 0, 0, 0, 0, 255}, {0, 0, 255}},
      {"one entry: index 1 reads black", {200, 100, 50}, {0, 0, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPngBuilder b;
    // Nine pixels of one bit take two bytes a row. Row 0 is 0x55, 0x80, so its indices are 0 1 0 1
    // 0 1 0 1 1; row 1 has index 1 throughout. The palette has to come before the image data.
    b.Header(9, 2, 1, 3);
    b.Chunk("PLTE", c.Plte);
    b.Pixels({0, 0x55, 0x80, 0, 0xFF, 0x80});
    b.End();
    TPxIOParams p;
    TRead r = Load(b.Data, p);
    ASSERT_FALSE(r.Aborted);
    ASSERT_EQ(r.Bitmap->PixelFormat(), px24RGB);
    const std::vector<uint8_t> rgb = RgbOf(*r.Bitmap);
    EXPECT_EQ(rgb[3], c.Expect1[0]);  // pixel 1 of row 0 has index 1
    EXPECT_EQ(rgb[4], c.Expect1[1]);
    EXPECT_EQ(rgb[5], c.Expect1[2]);
    EXPECT_EQ(rgb[0], c.Plte[0]);  // pixel 0, index 0
  }
}

TEST_F(PngTest, DamagedFilesAreReportedAndKeepTheRowsRead) {
  // Large enough for several image data chunks: half the file holds rows.
  auto src = MakeRgb(64, 400);
  TPxIOParams p;
  // Level 0 stores the rows uncompressed, 1 + 64 * 3 = 193 bytes each, so file position follows
  // row position and half the file holds close to 200 rows.
  p.PngCompressionLevel = 0;
  const std::vector<uint8_t> file = Save(*src, p);
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Data;
  };
  std::vector<uint8_t> badCrc = file;
  // The signature takes 8 bytes and IHDR's length, type and body end at byte 28, so offset 30 hits
  // the CRC and leaves the header values alone.
  badCrc[30] ^= 0x40;  // inside IHDR
  std::vector<uint8_t> garbage = file;
  for (size_t i = 200; i < 400; ++i) garbage[i] = uint8_t(i * 7);
  // The last 12 bytes are the whole IEND chunk: length, type and CRC with no body. Without it all
  // rows are present, but the file still has to count as damaged.
  const TCase cases[] = {
      {"cut in the image data", std::vector<uint8_t>(file.begin(), file.begin() + long(file.size() / 2))},
      {"cut before IEND", std::vector<uint8_t>(file.begin(), file.end() - 12)},
      {"header CRC wrong", badCrc},
      {"signature only", std::vector<uint8_t>(file.begin(), file.begin() + 8)},
      {"garbage in the data", garbage},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPxIOParams q;
    TRead r = Load(c.Data, q);
    EXPECT_TRUE(r.Aborted);
  }
  // The half file keeps its first rows.
  TPxIOParams q;
  TRead half = Load(cases[0].Data, q);
  // The height comes from the header, so it is full even though the later rows never arrived. Row
  // 3 lies far before the cut.
  ASSERT_EQ(half.Bitmap->Height(), 400);
  EXPECT_EQ(std::memcmp(half.Bitmap->ScanLine(3), src->ScanLine(3), 64 * 3), 0);
}
