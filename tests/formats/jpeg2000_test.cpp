/*
 * Writes small bitmaps as JPEG 2000, both in the JP2 container and as a bare code stream, and
 * reads them back through one reader that accepts either. Options travel in TPxIOParams, which the
 * writer may also change, and failures show up as an aborted progress record. Other tests look at
 * the written bytes themselves, or damage or extend them before reading. The palette test also
 * changes a global memory limit, which has to be restored before another test reads a file.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/formats/PxJpeg2000.h"
#include "imaging/io/PxFormatRegistry.h"
#include "tests/formats/FormatTestUtil.h"

using namespace fmttest;

TEST(Jpeg2000, LosslessRoundTripsOfBothContainers) {
  auto rgb = MakeRgb(45, 31);
  auto gray = MakeGray(33, 17);
  auto mono = MakeMono(50, 21);
  struct Case {
    const char* Name;
    TPxBitmap* Image;
    uint8_t Space;
    TWriter Writer;
    bool Jp2;
  };
  const Case cases[] = {
      {"rgb jp2", rgb.get(), 1, WriteJp2File, true},   {"rgb j2k", rgb.get(), 1, WriteJ2kFile, false},
      {"gray jp2", gray.get(), 0, WriteJp2File, true}, {"mono j2k", mono.get(), 1, WriteJ2kFile, false},
      {"mono jp2", mono.get(), 1, WriteJp2File, true},
  };
  for (const Case& c : cases) {
    TPxIOParams p;
    p.J2kColorSpace = c.Space;
    p.J2kRate = 1.0;
    auto s = Save(c.Writer, *c.Image, p);
    ASSERT_FALSE(s.Aborted) << c.Name;
    TReadOnlyMemoryStream ms(s.File.data(), int64_t(s.File.size()));
    EXPECT_EQ(PxIsJp2Signature(ms), c.Jp2) << c.Name;
    EXPECT_EQ(PxIsJ2kCodestream(ms), !c.Jp2) << c.Name;
    TPxIOParams in;
    auto r = Load(ReadJpeg2000File, s.File, in);
    ASSERT_FALSE(r.Aborted) << c.Name;
    EXPECT_TRUE(SamePixels(*c.Image, *r.Bitmap)) << c.Name;
    if (c.Image == mono.get()) {
      // The mono cases ask for colour space 1, and the writer itself sets the caller's parameter
      // to 0 for a bilevel image.
      EXPECT_EQ(p.J2kColorSpace, 0) << c.Name;
      EXPECT_EQ(in.BitsPerSample, 1) << c.Name;
    }
  }
}

TEST(Jpeg2000, RateShrinksTheFileAndLosslessRatesKeepIt) {
  auto rgb = MakeRgb(128, 96);
  // The check in here must be the non-fatal kind, since a fatal one returns without a value and
  // this lambda returns a size.
  auto size = [&](double rate) {
    TPxIOParams p;
    p.J2kRate = rate;
    auto s = Save(WriteJ2kFile, *rgb, p);
    EXPECT_FALSE(s.Aborted) << rate;
    return s.File.size();
  };
  // Only rates between 0 and 1 lose data. Zero, negative rates and rates above 1 must give a file
  // as long as that of rate 1.
  const size_t lossless = size(1.0);
  EXPECT_EQ(size(0.0), lossless);
  EXPECT_EQ(size(-3.0), lossless);
  EXPECT_EQ(size(2.5), lossless);
  EXPECT_LT(size(0.05), lossless / 3);
}

TEST(Jpeg2000, OptionsTextAndProgressionOrderInTheCodeStream) {
  TPxIOParams p;
  p.J2kRate = 0.5;
  p.J2kProgression = 1;
  EXPECT_EQ(Jpeg2000Options(p), "rate=0.5 prg=rlcp");
  p.J2kProgression = 0;
  p.J2kRate = 1;
  EXPECT_EQ(Jpeg2000Options(p), "rate=1 prg=lrcp");
  auto rgb = MakeRgb(16, 16);
  for (uint8_t order : {uint8_t(0), uint8_t(1)}) {
    TPxIOParams q;
    q.J2kProgression = order;
    auto s = Save(WriteJ2kFile, *rgb, q);
    // The COD marker's progression byte: 0 LRCP, 1 RLCP.
    size_t at = 0;
    // From the marker, two bytes of marker, two of length and one of coding style come first, so
    // the progression order is at offset 5.
    for (size_t i = 0; i + 1 < s.File.size(); ++i)
      if (s.File[i] == 0xFF && s.File[i + 1] == 0x52) {
        at = i;
        break;
      }
    // Zero can stand for "not found" because a code stream begins with FF 4F, so the marker is
    // never at the start.
    ASSERT_GT(at, 0u);
    EXPECT_EQ(s.File[at + 5], order);
  }
}

TEST(Jpeg2000, DamagedDataIsRefused) {
  auto rgb = MakeRgb(40, 30);
  TPxIOParams p;
  auto s = Save(WriteJp2File, *rgb, p);
  const std::vector<std::vector<uint8_t>> bad = {
      {},
      {0xFF, 0x4F, 0xFF, 0x51},
      std::vector<uint8_t>(s.File.begin() + 12, s.File.end()),  // no signature box
      std::vector<uint8_t>(s.File.begin(), s.File.begin() + s.File.size() / 3),
  };
  // A header naming a page 196616 pixels wide in 24577 tiles is refused
  // before the codec builds its tile records.
  std::vector<uint8_t> tiles = {0xFF, 0x4F, 0xFF, 0x51, 0, 41, 0, 0, 0, 3, 0, 8, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0,
                                0,    0,    0,    8,    0, 0,  0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 7, 1, 1};
  // Tiles are 8 wide and 6 high on a page 6 high, so 196616 / 8 gives 24577 tiles in a single row.
  // The header takes 45 bytes and zeros fill the rest up to 200.
  tiles.resize(200, 0);
  auto all = bad;
  all.push_back(tiles);
  for (const auto& f : all) {
    TPxIOParams in;
    auto r = Load(ReadJpeg2000File, f, in);
    EXPECT_TRUE(r.Aborted) << f.size();
  }
}

TEST(Jpeg2000, AFailedWriteIsAFailure) {
  auto rgb = MakeRgb(40, 30);
  TPxIOParams p;
  class TFull : public TMemoryStream {
  public:
    // A write that would take the stream past 100 bytes stores nothing and returns 0, as on a full
    // disk. The writer has to notice the short count and abort.
    int64_t Write(const void* b, int64_t n) override {
      if (Size() + n > 100) return 0;
      return TMemoryStream::Write(b, n);
    }
  } full;
  TPxProgressRec rec;
  WriteJ2kFile(full, *rgb, p, rec);
  EXPECT_TRUE(rec.Aborted());
}

// Inserts boxes at the end of a JP2 file's header box.
static std::vector<uint8_t> WithHeaderBoxes(std::vector<uint8_t> file, const std::vector<uint8_t>& boxes) {
  // Each box starts with a big-endian length, which includes its own 8 header bytes, and a
  // four-letter type. Adding the length to the position therefore leads to the next box.
  for (size_t pos = 0; pos + 8 <= file.size();) {
    const uint32_t len = uint32_t(file[pos]) << 24 | uint32_t(file[pos + 1]) << 16 | uint32_t(file[pos + 2]) << 8 |
                         file[pos + 3];
    if (std::memcmp(&file[pos + 4], "jp2h", 4) == 0) {
      file.insert(file.begin() + std::ptrdiff_t(pos + len), boxes.begin(), boxes.end());
      // The header box encloses the boxes put into it, so its length must grow by their size.
      // Otherwise a reader would take them for boxes of the outer file.
      const uint32_t n = len + uint32_t(boxes.size());
      for (int i = 0; i < 4; ++i) file[pos + size_t(i)] = uint8_t(n >> (24 - 8 * i));
      return file;
    }
    // Lengths below 8 have special meanings or are invalid. A length of 0 would also keep this
    // loop at the same place for ever.
    if (len < 8) break;
    pos += len;
  }
  ADD_FAILURE() << "no header box";
  return file;
}

// A palette box of `channels` columns of 2 entries, with its component map.
static std::vector<uint8_t> PaletteBoxes(int channels) {
  // The length stays 0 until the box is complete. The column count is a single byte, so 255 is the
  // most it can hold.
  std::vector<uint8_t> pclr = {0, 0, 0, 0, 'p', 'c', 'l', 'r', 0, 2, uint8_t(channels)};
  // Depth is stored less one, so 7 means 8 bits unsigned.
  for (int c = 0; c < channels; ++c) pclr.push_back(7);
  for (int e = 0; e < 2; ++e)
    for (int c = 0; c < channels; ++c) pclr.push_back(uint8_t(e * 255));
  std::vector<uint8_t> cmap = {0, 0, 0, 0, 'c', 'm', 'a', 'p'};
  // Each output channel takes component 0 of the image and sends it through palette column c,
  // which is how one stored component becomes many.
  for (int c = 0; c < channels; ++c) cmap.insert(cmap.end(), {0, 0, 1, uint8_t(c)});
  for (auto* b : {&pclr, &cmap}) {
    // With 3 channels both boxes come to 20 bytes: 11 + 3 + 6 for the palette and 8 + 3 * 4 for
    // the map.
    const auto n = uint32_t(b->size());
    for (int i = 0; i < 4; ++i) (*b)[size_t(i)] = uint8_t(n >> (24 - 8 * i));
  }
  pclr.insert(pclr.end(), cmap.begin(), cmap.end());
  return pclr;
}

TEST(Jpeg2000, APaletteThatWouldExpandThePageBeyondTheBudgetIsRefused) {
  // A blank gray page compresses to a few bytes; a palette of many columns
  // turns it into as many full-size components when decoded.
  TPxBitmap blank(600, 600, px24RGB);
  for (int y = 0; y < 600; ++y) std::memset(blank.ScanLine(y), 0, 600 * 3);
  TPxIOParams p;
  p.J2kColorSpace = 0;
  auto s = Save(WriteJp2File, blank, p);
  ASSERT_FALSE(s.Aborted);
  const int64_t saved = PxJpeg2000MaxSampleBytes;
  // The limit is 16777216 bytes. A component has 360000 samples, so 3 columns need 1080000 and 255
  // columns 91800000, too many even at one byte each.
  PxJpeg2000MaxSampleBytes = 16 << 20;
  {
    TPxIOParams in;
    auto r = Load(ReadJpeg2000File, WithHeaderBoxes(s.File, PaletteBoxes(3)), in);
    EXPECT_FALSE(r.Aborted) << "a small palette stays readable";
    EXPECT_EQ(in.Width, 600);
  }
  {
    TPxIOParams in;
    auto r = Load(ReadJpeg2000File, WithHeaderBoxes(s.File, PaletteBoxes(255)), in);
    EXPECT_TRUE(r.Aborted);
  }
  // The checks since the change do not end the test on failure, so this line is reached and later
  // reads get the old limit back.
  PxJpeg2000MaxSampleBytes = saved;
}
