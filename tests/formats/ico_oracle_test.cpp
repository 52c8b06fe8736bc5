// Icon files we write, read by ImageMagick and by netpbm's winicontoppm:
// every entry with its size, and the pixels of the depths that keep them.
#include <gtest/gtest.h>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxIco.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "tests/formats/ImageFormatTestUtil.h"

using namespace fmttest;

namespace {
class IcoOracleTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { PxFormatsInitialize(); }
};
}  // namespace

TEST_F(IcoOracleTest, OutsideReadersAcceptOurIcons) {
  REQUIRE_TOOL("identify");
  TTempDir dir;
  auto src = MakeFewColors(32, 32, 6);
  src->GetAlphaChannel()->Fill(255);
  src->GetAlphaChannel()->SetByte(0, 0, 0);
  TPxIOParams p;
  const std::string name = dir.File("t.ico");
  {
    TFileStream out(name, fmCreate);
    TPxProgressRec rec;
    SaveIco(out, *src, p, rec, {{16, 16}, {32, 32}, {32, 32}, {32, 32}, {48, 48}}, {1, 4, 8, 24, 32});
    ASSERT_FALSE(rec.Aborted());
  }
  std::string info;
  ASSERT_EQ(RunCommand("identify -format '%w %h\\n' " + ShellQuote(name) + " 2>&1", &info), 0) << info;
  EXPECT_EQ(info, "16 16\n32 32\n32 32\n32 32\n48 48\n");
  // The 8-bit and 24-bit entries keep the six colours (the transparent
  // corner aside).
  for (int entry : {2, 3}) {
    SCOPED_TRACE(entry);
    TToolImage tool;
    ASSERT_TRUE(ToolDecode(name + "[" + std::to_string(entry) + "]", tool));
    std::vector<uint8_t> ours = RgbOf(*src);
    ASSERT_EQ(tool.Rgb.size(), ours.size());
    EXPECT_TRUE(std::equal(ours.begin() + 3, ours.end(), tool.Rgb.begin() + 3));
  }
  // netpbm reads the 8-bit entries.
  if (HaveTool("winicontoppm")) {
    const std::string pal = dir.File("p.ico");
    {
      TFileStream out(pal, fmCreate);
      TPxProgressRec rec;
      SaveIco(out, *src, p, rec, {{16, 16}, {32, 32}, {48, 48}}, {8, 8, 8});
      ASSERT_FALSE(rec.Aborted());
    }
    std::string log;
    ASSERT_EQ(RunCommand("winicontoppm -allicons " + ShellQuote(pal) + " " + ShellQuote(dir.File("w")) + " 2>&1",
                         &log),
              0)
        << log;
    const int sides[] = {16, 32, 48};
    for (int i = 0; i < 3; ++i) {
      TToolImage w;
      ASSERT_TRUE(ToolDecode(dir.File("w_" + std::to_string(i) + ".ppm"), w)) << i;
      EXPECT_EQ(w.Width, sides[i]);
    }
  }
}

namespace {
uint32_t FileLe32(const std::vector<uint8_t>& f, size_t at) {
  return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}
}  // namespace

// One entry per file at every depth we write: the fields readers size the
// image by agree with each other, ImageMagick reads our pixels back, and so
// does winicontoppm wherever it reads the entry.
//
// winicontoppm reads a colour table of 256 entries before the pixels of
// every palette entry, whatever the bit count, the directory's colour count
// and the header's colours-used say. A 1- or 4-bit entry holds 2 or 16
// table entries, so for such an entry at the end of the file it runs out of
// data ("read error"). Padding our table to 256 entries would shift the
// pixels for every reader that follows the format, so at those depths it may
// refuse the file; when it does read one, its pixels must still be ours.
// It knows no 24- or 32-bit entries at all ("abnormal bit per pixel value").
TEST_F(IcoOracleTest, WinicontoppmReadsEveryDepthItCan) {
  REQUIRE_TOOL("winicontoppm");
  struct Case {
    int Bits;
    bool MayRefuse;
  };
  const Case cases[] = {{1, true}, {4, true}, {8, false}, {24, true}, {32, true}};
  TTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Bits);
    constexpr int kSide = 40;  // rows of every depth need padding to 32 bits
    auto src = c.Bits == 1 ? MakeBilevel(kSide, kSide) : MakeFewColors(kSide, kSide, 6);
    TPxIOParams p;
    const std::string name = dir.File("d" + std::to_string(c.Bits) + ".ico");
    {
      TFileStream out(name, fmCreate);
      TPxProgressRec rec;
      SaveIco(out, *src, p, rec, {{kSide, kSide}}, {c.Bits});
      ASSERT_FALSE(rec.Aborted());
    }
    const std::vector<uint8_t> f = ReadAllBytes(name);
    ASSERT_GE(f.size(), 62u);
    const uint32_t bytes = FileLe32(f, 6 + 8), offset = FileLe32(f, 6 + 12);
    const size_t xorLen = size_t((kSide * c.Bits + 31) / 32 * 4), andLen = size_t((kSide + 31) / 32 * 4);
    const size_t table = c.Bits <= 8 ? size_t(4) << c.Bits : 0;
    EXPECT_EQ(offset, 22u);
    EXPECT_EQ(bytes, f.size() - offset);
    EXPECT_EQ(bytes, 40 + table + kSide * (xorLen + andLen));
    EXPECT_EQ(f[6 + 2], c.Bits <= 8 ? std::min(1 << c.Bits, 255) : 0);
    EXPECT_EQ(f[6 + 6] | f[6 + 7] << 8, c.Bits);
    EXPECT_EQ(FileLe32(f, offset + 8), uint32_t(2 * kSide));
    EXPECT_EQ(f[offset + 14] | f[offset + 15] << 8, c.Bits);
    // Colours used 0: the table holds 2^bits entries.
    EXPECT_EQ(FileLe32(f, offset + 32), 0u);
    if (c.Bits <= 8) {
      EXPECT_EQ(FileLe32(f, offset + 20), uint32_t(kSide * (xorLen + andLen)));
    }
    TToolImage magick;
    ASSERT_TRUE(ToolDecode(name, magick));
    EXPECT_EQ(magick.Rgb, RgbOf(*src));

    const std::string ppm = dir.File("d" + std::to_string(c.Bits) + ".ppm");
    std::string log;
    const int rc = RunCommand("winicontoppm " + ShellQuote(name) + " " + ShellQuote(ppm) + " 2>&1", &log);
    if (rc != 0) {
      EXPECT_TRUE(c.MayRefuse) << log;
      continue;
    }
    TToolImage w;
    ASSERT_TRUE(ToolDecode(ppm, w));
    ASSERT_EQ(w.Width, kSide);
    ASSERT_EQ(w.Height, kSide);
    EXPECT_EQ(w.Rgb, RgbOf(*src));
  }
}
