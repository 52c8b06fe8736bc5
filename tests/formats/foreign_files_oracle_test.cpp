// Image files written by other programs (tests/formats/fixtures), judged by
// ImageMagick's decode of the same files (or libtiff's RGBA decode): pixels
// and alpha the same, within what lossy coding and scaling of narrow
// channels allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/formats/PxFormatsModule.h"
#include "tests/formats/ForeignFileUtil.h"

using namespace fmttest;

namespace {

class ForeignFilesOracleTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { PxFormatsInitialize(); }
};

struct TOracleCase {
  const char* File;
  int Frame;  // of a multi-image file (-1: a single image)
  int Slack;  // allowed difference of each channel
  bool Libtiff = false;  // judged by libtiff's RGBA decode (ImageMagick reads no tiled CMYK JPEG)
  // Colours compared where opaque only: ImageMagick takes the partly
  // transparent colours of a PSD composite as blended with white (as
  // Photoshop stores them), although its own writer stores them unblended.
  bool OpaqueColours = false;
};

}  // namespace

TEST_F(ForeignFilesOracleTest, PixelsAndAlphaAsImageMagickReadsThem) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("tiff2rgba");
  const TOracleCase cases[] = {
      // 1-bit palettes.
      {"tiff-pal1.tif", -1, 0, true},
      {"png-pal1.png", -1, 0},
      // CMYK JPEG in TIFF, in strips and in tiles.
      {"tiff-cmyk-jpeg-strip.tif", -1, 6, true},
      {"tiff-cmyk-jpeg-tile.tif", -1, 6, true},
      // Associated alpha.
      {"tiff-assoc-alpha.tif", -1, 2},
      // Old-style LZW.
      {"tiff-old-lzw.tif", -1, 0, true},
      // RGBA pictures.
      {"psd-rgba.psd", -1, 0, false, true},
      {"jp2-rgba.jp2", -1, 0},
      {"png-rgb-key.png", -1, 0},
      {"png-gray-key.png", -1, 0},
      {"png-pal1-alpha.png", -1, 0},
      // Bit fields.
      {"bmp-32-xbgr.bmp", -1, 0},
      {"bmp-32-rgba.bmp", -1, 0},
      {"bmp-32-111110.bmp", -1, 2},
      {"bmp-16-565-table.bmp", -1, 7},
      // Deferred Clear.
      {"gif-deferred-clear.gif", -1, 0},
      // The third (last) frame of an animation whose second restores what it
      // covered.
      {"gif-dispose-previous.gif", 2, 0},
      // 16-bit floating-point samples, plain and under the floating-point
      // predictor.
      {"tiff-half-rgb.tif", -1, 1},
      {"tiff-half-gray-fpred.tif", -1, 1},
      // Alpha beside CMYK.
      {"tiff-cmyk-alpha.tif", -1, 1},
      // BitsPerSample with a value more than the samples.
      {"tiff-bps-extra-value.tif", -1, 0},
      // A one-entry palette.
      {"bmp-1bit-one-colour.bmp", -1, 0},
      // One-bit icons and cursors with their masks.
      {"ico-1bit-mask.ico", -1, 0},
      {"cur-1bit-mask.cur", -1, 0},
  };
  // One run of the tool decodes every file.
  TTempDir dir;
  std::string script;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TOracleCase& c = cases[i];
    const std::string in = ShellQuote(ForeignFixture(c.File));
    const std::string out = ShellQuote(dir.File(std::to_string(i) + ".rgba"));
    if (c.Libtiff)
      script += "tiff2rgba " + in + " " + ShellQuote(dir.File(std::to_string(i) + ".tif")) + " && convert " +
                ShellQuote(dir.File(std::to_string(i) + ".tif")) + " ";
    else if (c.Frame >= 0)
      script += "convert " + in + " -coalesce -delete 0-" + std::to_string(c.Frame - 1) + " ";
    else
      script += "convert " + in + "[0] ";
    script += "-alpha set -depth 8 rgba:" + out + " && ";
  }
  std::string log;
  ASSERT_EQ(RunCommand(script + "true 2>&1", &log), 0) << log;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TOracleCase& c = cases[i];
    SCOPED_TRACE(c.File);
    const std::vector<uint8_t> want = ReadAllBytes(dir.File(std::to_string(i) + ".rgba"));
    const TForeignRead r = ReadForeign(c.File, std::max(c.Frame, 0));
    EXPECT_TRUE(r.Ok) << r.Error;
    EXPECT_EQ(r.Rgba.size(), want.size()) << r.Width << "x" << r.Height;
    if (r.Rgba.size() != want.size()) continue;
    int worst = 0, worstAt = -1;
    for (size_t p = 0; p < want.size(); p += 4) {
      // The colour of a hidden pixel is of no account.
      const int from = want[p + 3] == 0 || (c.OpaqueColours && want[p + 3] != 255) ? 3 : 0;
      for (int k = from; k < 4; ++k) {
        const int d = std::abs(int(r.Rgba[p + k]) - int(want[p + k]));
        if (d > worst) {
          worst = d;
          worstAt = int(p / 4);
        }
      }
    }
    EXPECT_LE(worst, c.Slack) << "pixel " << worstAt % std::max(r.Width, 1) << "," << worstAt / std::max(r.Width, 1);
  }
}

// The transparency read from foreign files reaches the files written from
// them: pxtool converts each to PNG, and ImageMagick finds in it the alpha it
// finds in the original (or the alpha the file holds, where ImageMagick
// misreads the original).
TEST_F(ForeignFilesOracleTest, TransparencyReachesConvertedFiles) {
  REQUIRE_TOOL("convert");
  struct TCase {
    const char* File;
    std::vector<uint8_t> Alpha;  // top-down; empty: as ImageMagick reads the original
  };
  const TCase cases[] = {
      {"tga-rgba-bottomup.tga", {255, 0, 128, 128}},
      {"tga-gray16-alpha.tga", {255, 128, 0}},
      {"psd-rgba.psd", {}},
      {"bmp-32-rgba.bmp", {}},
      {"cur-32.cur", {}},
      {"ico-24-mask.ico", {}},
      {"png-rgb-key.png", {}},
      // Alpha beside CMYK.
      {"tiff-cmyk-alpha.tif", {}},
      // One-bit pictures: the masks of icons and cursors, the tRNS of a 1-bit
      // palette PNG.
      {"ico-1bit-mask.ico", {}},
      {"cur-1bit-mask.cur", {}},
      {"png-pal1-alpha.png", {}},
  };
  TTempDir dir;
  const std::string px = ShellQuote(PxtoolPath());
  std::string script;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string in = ShellQuote(ForeignFixture(cases[i].File));
    const std::string png = ShellQuote(dir.File(std::to_string(i) + ".png"));
    script += px + " convert " + in + " " + png + " && convert " + png + " -alpha extract -depth 8 gray:" +
              ShellQuote(dir.File(std::to_string(i) + ".got")) + " && convert " + in +
              "[0] -alpha set -alpha extract -depth 8 gray:" + ShellQuote(dir.File(std::to_string(i) + ".want")) +
              " && ";
  }
  std::string log;
  ASSERT_EQ(RunCommand(script + "true 2>&1", &log), 0) << log;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].File);
    const std::vector<uint8_t> got = ReadAllBytes(dir.File(std::to_string(i) + ".got"));
    const std::vector<uint8_t> want =
        cases[i].Alpha.empty() ? ReadAllBytes(dir.File(std::to_string(i) + ".want")) : cases[i].Alpha;
    EXPECT_EQ(got, want);
  }
}

// Bit fields narrower than 8 bits as netpbm's bmptopnm reads them (scaled to
// the whole 0 .. 255; ImageMagick only shifts them).
TEST_F(ForeignFilesOracleTest, NarrowBitFieldsAsNetpbmReadsThem) {
  REQUIRE_TOOL("bmptopnm");
  REQUIRE_TOOL("convert");
  TTempDir dir;
  for (const char* name : {"bmp-16-a1r2g5b8.bmp", "bmp-16-4444.bmp"}) {
    SCOPED_TRACE(name);
    const std::string ppm = dir.File("n.ppm"), rgb = dir.File("n.rgb");
    std::string log;
    ASSERT_EQ(RunCommand("bmptopnm " + ShellQuote(ForeignFixture(name)) + " > " + ShellQuote(ppm) +
                             " 2>/dev/null && convert " + ShellQuote(ppm) + " -depth 8 rgb:" + ShellQuote(rgb) +
                             " 2>&1",
                         &log),
              0)
        << log;
    const std::vector<uint8_t> want = ReadAllBytes(rgb);
    const TForeignRead r = ReadForeign(name);
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(want.size(), size_t(r.Width) * r.Height * 3);
    for (size_t i = 0; i < want.size() / 3; ++i)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(r.Rgba[4 * i + k], want[3 * i + k]) << "pixel " << i << " channel " << k;
  }
}

// Damaged pages as the outside readers leave them: libtiff (through
// ImageMagick) stops a G4 strip at the code it cannot read and leaves the
// rows after it white, as we do; the BMP whose pixel offset points into its
// colour table reads as ImageMagick reads the same file with the offset put
// right.
TEST_F(ForeignFilesOracleTest, DamagedPagesAsOutsideReadersLeaveThem) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  {
    const std::string gray = dir.File("g4.gray");
    std::string log;
    RunCommand("convert " + ShellQuote(ForeignFixture("tiff-g4-broken.tif")) + " -depth 8 gray:" + ShellQuote(gray) +
                   " 2>&1",
               &log);
    EXPECT_NE(log.find("line 27"), std::string::npos) << log;
    const std::vector<uint8_t> want = ReadAllBytes(gray);
    const TForeignRead r = ReadForeign("tiff-g4-broken.tif");
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(want.size(), size_t(64 * 64));
    ASSERT_EQ(r.Rgba.size(), size_t(64 * 64 * 4));
    // Row 27 itself holds what libtiff made of the broken code.
    for (int y = 0; y < 64; ++y) {
      if (y == 27) continue;
      for (int x = 0; x < 64; ++x) {
        ASSERT_EQ(r.At(x, y)[0], want[size_t(y * 64 + x)]) << x << "," << y;
        if (y > 27) ASSERT_EQ(want[size_t(y * 64 + x)], 255) << x << "," << y;
      }
    }
  }
  {
    std::vector<uint8_t> fixed = ReadAllBytes(ForeignFixture("bmp-offset-in-table.bmp"));
    const uint32_t offset = 14 + 40 + 1024;
    for (int i = 0; i < 4; ++i) fixed[size_t(10 + i)] = uint8_t(offset >> (8 * i));
    const std::string bmp = dir.File("fixed.bmp"), rgb = dir.File("fixed.rgb");
    WriteFileBytes(bmp, std::vector<unsigned char>(fixed.begin(), fixed.end()));
    std::string log;
    ASSERT_EQ(RunCommand("convert " + ShellQuote(bmp) + " -depth 8 rgb:" + ShellQuote(rgb) + " 2>&1", &log), 0) << log;
    const std::vector<uint8_t> want = ReadAllBytes(rgb);
    const TForeignRead r = ReadForeign("bmp-offset-in-table.bmp");
    ASSERT_TRUE(r.Ok) << r.Error;
    ASSERT_EQ(want.size(), size_t(r.Width) * r.Height * 3);
    for (size_t i = 0; i < want.size() / 3; ++i)
      for (int k = 0; k < 3; ++k) EXPECT_EQ(r.Rgba[4 * i + k], want[3 * i + k]) << "pixel " << i;
  }
}
