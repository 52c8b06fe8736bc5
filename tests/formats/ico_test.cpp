// Icon and cursor files: directory layout of what we write, depths, AND
// masks and backgrounds, entries of width 0, BMP streams and damaged files.
#include <gtest/gtest.h>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxIco.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxMask.h"
#include "tests/formats/ImageFormatTestUtil.h"

using namespace fmttest;

namespace {

// The suite setup runs once, before the first test, so the format module is initialised by the
// time any test here loads or saves.
class IcoTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { PxFormatsInitialize(); }
};

// Sizes and bits run in parallel, one pair for each directory entry. An aborted save is recorded
// as a failure without ending the test, so the bytes written so far still come back to the caller.
std::vector<uint8_t> SaveIcon(TPxBitmap& b, TPxIOParams& p, const std::vector<TPxIcoSize>& sizes,
                              const std::vector<int>& bits) {
  TMemoryStream out;
  TPxProgressRec rec;
  SaveIco(out, b, p, rec, sizes, bits);
  EXPECT_FALSE(rec.Aborted());
  return Bytes(out);
}

// The loaders fill an existing bitmap through a plain pointer, so one is made up front. The mask
// starts empty and is set by the loader, so a null mask after a load means none was returned.
struct TRead {
  std::unique_ptr<TPxBitmap> Bitmap = std::make_unique<TPxBitmap>();
  std::unique_ptr<TPxMask> Mask;
  bool Aborted = false;
};

// The parameters work both ways: the image index and background go in, and the directory's depths
// and a cursor's hot spot come out. Tests use a new object for a load whose inputs must not carry
// over.
TRead Load(const std::vector<uint8_t>& data, TPxIOParams& p, bool cursor = false) {
  TRead r;
  TReadOnlyMemoryStream in(data.data(), int64_t(data.size()));
  TPxProgressRec rec;
  if (cursor)
    LoadCur(in, r.Bitmap.get(), p, false, rec, r.Mask, false);
  else
    LoadIco(in, r.Bitmap.get(), p, false, rec, r.Mask, false);
  r.Aborted = rec.Aborted();
  return r;
}

// The top byte is widened before its shift, because a byte of 128 or more shifted by 24 does not
// fit a signed int. The caller must make sure that four bytes exist at the offset.
uint32_t Le32(const std::vector<uint8_t>& f, size_t at) {
  return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24;
}

// One 1-bit or 8-bit image of w x h in an icon (type 1) or cursor (type 2)
// file, entry sizes as given; xor and and rows bottom-up.
std::vector<uint8_t> MakeIcon(int type, int entryW, int entryH, int w, int h, int bits, const std::vector<uint8_t>& table,
                              const std::vector<uint8_t>& xorRows, const std::vector<uint8_t>& andRows,
                              int entryColors = 0) {
  // The two words after the colour count are 3 and 4. In an icon they are planes and bit count, in
  // a cursor the hot spot. An icon made here therefore claims 4 bits in its entry whatever its
  // header says, and the 1-bit icon below must still load as px1g.
  std::vector<uint8_t> f = {0, 0, uint8_t(type), 0, 1, 0, uint8_t(entryW), uint8_t(entryH), uint8_t(entryColors),
                            0, 3, 0, 4, 0};
  // The entry's size covers the 40-byte header, table and both sets of rows. The image starts at
  // 22, after 6 bytes of file header and 16 of entry.
  const uint32_t size = uint32_t(40 + table.size() + xorRows.size() + andRows.size());
  for (uint32_t v : {size, 22u})
    for (int i = 0; i < 4; ++i) f.push_back(uint8_t(v >> (8 * i)));
  std::vector<uint8_t> hdr(40, 0);
  hdr[0] = 40;
  for (int i = 0; i < 4; ++i) {
    hdr[4 + size_t(i)] = uint8_t(uint32_t(w) >> (8 * i));
    // The header's height counts the xor and the and rows together, so an image 2 rows high stores
    // 4.
    hdr[8 + size_t(i)] = uint8_t(uint32_t(2 * h) >> (8 * i));
  }
  hdr[12] = 1;
  hdr[14] = uint8_t(bits);
  f.insert(f.end(), hdr.begin(), hdr.end());
  f.insert(f.end(), table.begin(), table.end());
  f.insert(f.end(), xorRows.begin(), xorRows.end());
  f.insert(f.end(), andRows.begin(), andRows.end());
  return f;
}

}  // namespace

TEST_F(IcoTest, WrittenLayoutAndDepthsReadBack) {
  auto src = MakeFewColors(64, 64, 10);
  TPxIOParams p;
  const std::vector<uint8_t> one = SaveIcon(*src, p, {{64, 64}}, {8});
  // Header, one entry at offset 6, the image at offset 22.
  EXPECT_EQ(one[4], 1);
  EXPECT_EQ(one[6], 64);
  EXPECT_EQ(one[8], 255);  // colour count of an 8-bit entry
  EXPECT_EQ(Le32(one, 18), 22u);
  EXPECT_EQ(Le32(one, 14), one.size() - 22);

  struct TCase {
    int Size, Bits;
  };
  const TCase cases[] = {{16, 1}, {32, 4}, {48, 8}, {24, 24}, {40, 32}, {256, 32}};
  std::vector<TPxIcoSize> sizes;
  std::vector<int> bits;
  for (const TCase& c : cases) {
    sizes.push_back({c.Size, c.Size});
    bits.push_back(c.Bits);
  }
  // Two colours fit even the 1-bit entry. The loop checks size and depth only, not pixels, since
  // the image is scaled from 50 x 50 to every entry.
  auto few = MakeFewColors(50, 50, 2);
  TPxIOParams w;
  const std::vector<uint8_t> file = SaveIcon(*few, w, sizes, bits);
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(i);
    TPxIOParams q;
    q.SetImageIndex(int(i));
    TRead r = Load(file, q);
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(r.Bitmap->Width(), cases[i].Size);  // 256 is stored as 0 in the entry
    EXPECT_EQ(q.IcoBitCounts[i], cases[i].Bits);
    // Whichever entry is loaded, the sixth one's width is reported as the directory's raw 0, not
    // as 256.
    EXPECT_EQ(q.IcoSizes[5].Width, 0);
  }
}

TEST_F(IcoTest, AndMaskGivesTransparencyAndBackground) {
  // 8 x 2, 1 bit: xor row 0xF0, and row 0x3C (pixels 2..5 transparent).
  const std::vector<uint8_t> t1 = {0, 0, 0, 0, 255, 255, 255, 0};
  const std::vector<uint8_t> xor1 = {0xF0, 0, 0, 0, 0xF0, 0, 0, 0};
  const std::vector<uint8_t> and1 = {0x3C, 0, 0, 0, 0x3C, 0, 0, 0};
  struct TCase {
    TRGBColor Background;
    uint8_t Expect;
  };
  // A transparent pixel is the background xored with the image, not replaced by it. On white,
  // pixels 2 and 3 (xor bit 1) turn to 0 and pixels 4 and 5 (xor bit 0) to 1, so 11110000 becomes
  // 11001100, or 0xCC. On black the xor row stays 0xF0.
  for (const TCase& c : {TCase{{255, 255, 255}, 0xCC}, TCase{{0, 0, 0}, 0xF0}}) {
    TPxIOParams p;
    p.IcoBackground = c.Background;
    TRead r = Load(MakeIcon(1, 8, 2, 8, 2, 1, t1, xor1, and1), p);
    ASSERT_FALSE(r.Aborted);
    ASSERT_EQ(r.Bitmap->PixelFormat(), px1g);
    EXPECT_EQ(r.Bitmap->ScanLine(0)[0], c.Expect);
    ASSERT_TRUE(r.Mask);
    // The mask has the opposite sense of the AND row: a set AND bit gives 0, a clear one 255.
    EXPECT_EQ(r.Mask->GetPixel(2, 0), 0);
    EXPECT_EQ(r.Mask->GetPixel(1, 0), 255);
  }
  // 8 bits: transparent pixels take the background colour.
  std::vector<uint8_t> t8(1024, 0);
  // Table entries are four bytes with blue first, so byte 13 is the green of entry 3.
  t8[4 * 3 + 1] = 200;  // entry 3 green
  const std::vector<uint8_t> xor8 = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
  TPxIOParams p;
  p.IcoBackground = TRGBColor{10, 20, 30};
  TRead r = Load(MakeIcon(1, 8, 2, 8, 2, 8, t8, xor8, and1), p);
  ASSERT_FALSE(r.Aborted);
  EXPECT_EQ(r.Bitmap->GetRGB(0, 0).g, 200);
  // Red is the third value of the background colour, hence 30. Pixel 3 lies within the transparent
  // run 2..5, pixel 0 outside it.
  EXPECT_EQ(r.Bitmap->GetRGB(3, 0).r, 30);
  // Width 0 in the entry: the header's width.
  TPxIOParams z;
  // The header stores a height of 4 here, which must come back halved as 2.
  TRead zr = Load(MakeIcon(1, 0, 0, 8, 2, 8, t8, xor8, and1), z);
  ASSERT_FALSE(zr.Aborted);
  EXPECT_EQ(zr.Bitmap->Width(), 8);
  EXPECT_EQ(zr.Bitmap->Height(), 2);
}

TEST_F(IcoTest, CursorsKeepTheirMaskAndHotSpot) {
  std::vector<uint8_t> t8(1024, 0);
  const std::vector<uint8_t> xor8(16, 1);
  const std::vector<uint8_t> and0(8, 0);
  TPxIOParams p;
  TRead r = Load(MakeIcon(2, 8, 2, 8, 2, 8, t8, xor8, and0, 16), p, true);
  ASSERT_FALSE(r.Aborted);
  // The hot spot is the pair of words 3 and 4 that MakeIcon writes into the entry.
  EXPECT_EQ(p.CurHotSpotX, 3);
  EXPECT_EQ(p.CurHotSpotY, 4);
  EXPECT_TRUE(r.Mask);  // all opaque, still returned
  // A cursor whose colour table is cut short: indices past it are an error.
  std::vector<uint8_t> cut = MakeIcon(2, 8, 2, 8, 2, 8, std::vector<uint8_t>(8, 0), {}, {}, 16);
  TPxIOParams q;
  TRead c = Load(cut, q, true);
  EXPECT_TRUE(c.Aborted);
}

TEST_F(IcoTest, BmpStreamsIndexAndDamage) {
  // An icon stream that is a BMP file.
  auto src = MakeRgb(5, 4);
  TImagoIO io;
  io.ReplaceBitmap(src.get());
  TMemoryStream bmp;
  io.SaveToStreamFormat(bmp, ioBMP);
  const std::vector<uint8_t> bytes = Bytes(bmp);
  TPxIOParams p;
  TRead r = Load(bytes, p);
  ASSERT_FALSE(r.Aborted);
  EXPECT_EQ(RgbOf(*r.Bitmap), RgbOf(*src));

  std::vector<uint8_t> t1 = {0, 0, 0, 0, 255, 255, 255, 0};
  const std::vector<uint8_t> good = MakeIcon(1, 8, 2, 8, 2, 1, t1, std::vector<uint8_t>(8, 0), std::vector<uint8_t>(8, 0));
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Data;
    int Index;
  };
  std::vector<uint8_t> noDepth = good;
  // Byte 36 is the low byte of the header's bit count and byte 12 that of the entry's. Their high
  // bytes are already 0, so neither place names a depth.
  noDepth[6 + 16 + 14] = 0;  // header bits
  noDepth[6 + 6] = 0;        // entry bits
  // A width of 0 in the entry sends the reader to the header, the only place where 100000 fits.
  std::vector<uint8_t> huge = MakeIcon(1, 0, 0, 100000, 2, 1, t1, {}, {});
  // The good file has one entry, so index 1 is the first invalid one. Dropping 4 bytes removes
  // just the last AND row: the colour rows are complete and the file must still be refused.
  const TCase cases[] = {
      {"index past the directory", good, 1},
      {"no depth anywhere", noDepth, 0},
      {"rows cut short", std::vector<uint8_t>(good.begin(), good.end() - 4), 0},
      {"absurd width", huge, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPxIOParams q;
    q.SetImageIndex(c.Index);
    EXPECT_TRUE(Load(c.Data, q).Aborted);
  }
}
