#include <gtest/gtest.h>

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
      EXPECT_EQ(p.J2kColorSpace, 0) << c.Name;
      EXPECT_EQ(in.BitsPerSample, 1) << c.Name;
    }
  }
}

TEST(Jpeg2000, RateShrinksTheFileAndLosslessRatesKeepIt) {
  auto rgb = MakeRgb(128, 96);
  auto size = [&](double rate) {
    TPxIOParams p;
    p.J2kRate = rate;
    auto s = Save(WriteJ2kFile, *rgb, p);
    EXPECT_FALSE(s.Aborted) << rate;
    return s.File.size();
  };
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
    for (size_t i = 0; i + 1 < s.File.size(); ++i)
      if (s.File[i] == 0xFF && s.File[i + 1] == 0x52) {
        at = i;
        break;
      }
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
    int64_t Write(const void* b, int64_t n) override {
      if (Size() + n > 100) return 0;
      return TMemoryStream::Write(b, n);
    }
  } full;
  TPxProgressRec rec;
  WriteJ2kFile(full, *rgb, p, rec);
  EXPECT_TRUE(rec.Aborted());
}
