// Pictures read from other programs' files and written again, judged by
// outside readers of what we write (ImageMagick, giftopnm, tiffinfo,
// pngcheck): the colours of 1-bit palettes, GIF transparency and palettes,
// alpha kept or its loss said, PNG texts PNG allows, TGA depths the usual
// readers take. The files go through pxtool convert, the road of a user's
// conversion, or through the image I/O component with chosen parameters.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "tests/formats/ForeignFileUtil.h"

namespace {

using namespace fmttest;

class ForeignWritesOracleTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { PxFormatsInitialize(); }
};

// pxtool convert IN OUT [extra]: its exit code; what it said goes to said.
int Convert(const std::string& in, const std::string& out, const std::string& extra, std::string* said) {
  return RunCommand(ShellQuote(PxtoolPath()) + " convert " + ShellQuote(in) + " " + ShellQuote(out) + " " + extra +
                        " 2>&1",
                    said);
}

// Top-down RGBA bytes of a file's first image as ImageMagick reads it.
std::vector<uint8_t> MagickRgba(const std::string& file, std::string* log) {
  TTempDir dir;
  const std::string raw = dir.File("m.rgba");
  if (RunCommand("convert " + ShellQuote(file) + "[0] -alpha set -depth 8 rgba:" + ShellQuote(raw) + " 2>&1", log) != 0)
    return {};
  const std::vector<unsigned char> v = ReadAllBytes(raw);
  return std::vector<uint8_t>(v.begin(), v.end());
}

// Colours and alpha compared where the pixel is visible (the colour of a
// hidden pixel is of no account).
::testing::AssertionResult SameVisible(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  if (got.size() != want.size() || want.empty())
    return ::testing::AssertionFailure() << got.size() << " bytes against " << want.size();
  for (size_t i = 0; i < want.size(); i += 4)
    for (size_t k = want[i + 3] == 0 ? 3 : 0; k < 4; ++k)
      if (got[i + k] != want[i + k])
        return ::testing::AssertionFailure() << "pixel " << i / 4 << " channel " << k << ": " << int(got[i + k])
                                             << " against " << int(want[i + k]);
  return ::testing::AssertionSuccess();
}

}  // namespace

// A 1-bit picture with a palette of colours (red and blue), and one of a
// single colour (every pixel index 0, red), keep their colours in every
// format: as a palette where the format has one the usual readers honour,
// as colour pixels otherwise.
TEST_F(ForeignWritesOracleTest, OneBitPalettesKeepTheirColours) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  for (const char* source : {"png-pal1-red-blue.png", "png-pal1-one-colour.png"}) {
    std::string log;
    const std::vector<uint8_t> want = MagickRgba(ForeignFixture(source), &log);
    ASSERT_FALSE(want.empty()) << log;
    for (const char* ext : {"gif", "pcx", "tga", "png", "tif", "bmp"}) {
      SCOPED_TRACE(std::string(source) + " to " + ext);
      const std::string out = dir.File(std::string("p.") + ext);
      ASSERT_EQ(Convert(ForeignFixture(source), out, "", &log), 0) << log;
      const std::vector<uint8_t> got = MagickRgba(out, &log);
      EXPECT_TRUE(SameVisible(got, want)) << log;
    }
  }
}

// GIF transparency: alpha below half is transparent, the rest opaque (alpha
// 255, 254 and 128 stay visible, 1 goes), the visible colours exact; a
// palette picture with a transparent entry keeps its other colours exactly.
TEST_F(ForeignWritesOracleTest, GifTransparencyAndPalettesAsGiftopnmReadsThem) {
  REQUIRE_TOOL("giftopnm");
  REQUIRE_TOOL("convert");
  struct TCase {
    const char* Source;
    std::vector<uint8_t> Rgb;    // of the visible pixels; hidden ones 0
    std::vector<uint8_t> Alpha;  // giftopnm's mask: 255 visible, 0 transparent
  };
  const TCase cases[] = {
      {"png-rgba-4px.png", {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0}, {255, 255, 255, 0}},
      {"png-pal2-trns.png", {255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255}, {255, 255, 0, 255}},
  };
  TTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Source);
    const std::string gif = dir.File("t.gif"), ppm = dir.File("t.ppm"), pbm = dir.File("t.pbm");
    const std::string rgb = dir.File("t.rgb"), mask = dir.File("t.gray");
    std::string log;
    ASSERT_EQ(Convert(ForeignFixture(c.Source), gif, "", &log), 0) << log;
    // giftopnm decodes; ImageMagick only turns its PNM files into raw bytes.
    ASSERT_EQ(RunCommand("giftopnm -alphaout=" + ShellQuote(pbm) + " " + ShellQuote(gif) + " > " + ShellQuote(ppm) +
                             " && convert " + ShellQuote(ppm) + " -depth 8 rgb:" + ShellQuote(rgb) + " && convert " +
                             ShellQuote(pbm) + " -depth 8 gray:" + ShellQuote(mask) + " 2>&1",
                         &log),
              0)
        << log;
    const std::vector<unsigned char> colours = ReadAllBytes(rgb), alpha = ReadAllBytes(mask);
    ASSERT_EQ(colours.size(), c.Rgb.size());
    ASSERT_EQ(std::vector<uint8_t>(alpha.begin(), alpha.end()), c.Alpha);
    for (size_t i = 0; i < c.Alpha.size(); ++i)
      if (c.Alpha[i] != 0)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(colours[3 * i + k], c.Rgb[3 * i + k]) << "pixel " << i;
  }
}

// TIFF keeps alpha where it can (a palette picture with a transparent entry
// is written as RGB with an alpha sample) and says what it drops where it
// cannot (JPEG compression).
TEST_F(ForeignWritesOracleTest, TiffKeepsAlphaOrSaysItDropsIt) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("tiffinfo");
  TTempDir dir;
  std::string log, info;
  const std::string kept = dir.File("kept.tif");
  ASSERT_EQ(Convert(ForeignFixture("png-pal2-trns.png"), kept, "", &log), 0) << log;
  EXPECT_TRUE(SameVisible(MagickRgba(kept, &log), MagickRgba(ForeignFixture("png-pal2-trns.png"), &log))) << log;
  RunCommand("tiffinfo " + ShellQuote(kept) + " 2>&1", &info);
  EXPECT_NE(info.find("Extra Samples: 1<unassoc-alpha>"), std::string::npos) << info;

  const std::string jpeg = dir.File("jpeg.tif");
  ASSERT_EQ(Convert(ForeignFixture("png-rgba-4px.png"), jpeg, "--compression JPEG", &log), 0) << log;
  EXPECT_NE(log.find("JPEG compression holds no transparency; the alpha channel was dropped"), std::string::npos)
      << log;
  RunCommand("tiffinfo " + ShellQuote(jpeg) + " 2>&1", &info);
  EXPECT_NE(info.find("Compression Scheme: JPEG"), std::string::npos) << info;
  EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << info;
  // Without a message where nothing is dropped.
  ASSERT_EQ(Convert(ForeignFixture("png-rgba-4px.png"), dir.File("lzw.tif"), "--compression LZW", &log), 0) << log;
  EXPECT_EQ(log.find("dropped"), std::string::npos) << log;
}

// PNG files whose texts PNG does not allow are written again: a text
// without a keyword is left out, bad keywords are repaired, and both are
// said; pngcheck finds the written files clean.
TEST_F(ForeignWritesOracleTest, PngTextsAreRepairedOrLeftOutAndSaid) {
  REQUIRE_TOOL("pngcheck");
  REQUIRE_TOOL("convert");
  struct TCase {
    const char* Source;
    const char* Said;
    std::vector<std::string> Keywords;  // as pngcheck lists them
  };
  const TCase cases[] = {
      {"png-text-no-keyword.png", "1 text without a keyword was left out", {}},
      {"png-text-bad-keywords.png",
       "4 texts were repaired",
       {"Ti tle:", "Author:", "Scan date:", std::string(79, 'K') + ":"}},
  };
  TTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Source);
    const std::string out = dir.File("t.png");
    std::string log, check;
    ASSERT_EQ(Convert(ForeignFixture(c.Source), out, "", &log), 0) << log;
    EXPECT_NE(log.find(c.Said), std::string::npos) << log;
    EXPECT_EQ(RunCommand("pngcheck -t " + ShellQuote(out) + " 2>&1", &check), 0) << check;
    for (const std::string& k : c.Keywords) EXPECT_NE(check.find("\n" + k), std::string::npos) << k << "\n" << check;
    EXPECT_TRUE(SameVisible(MagickRgba(out, &log), MagickRgba(ForeignFixture(c.Source), &log))) << log;
  }
}

// TGA of 1 and 4 bits, which ImageMagick and others refuse, is written with
// 8-bit indices or gray levels, the pixels kept: black and white as gray,
// two colours and sixteen through a colour map.
TEST_F(ForeignWritesOracleTest, TgaBelowEightBitsIsWrittenAsEightBits) {
  REQUIRE_TOOL("convert");
  struct TCase {
    const char* Name;
    std::unique_ptr<TPxBitmap> Image;
    int Bits;
    int Type, MapLength;  // what the header must say
  };
  TCase cases[] = {
      {"black and white", MakeBilevel(19, 5), 1, 3, 0},
      {"two colours", MakeFewColors(19, 5, 2), 1, 1, 2},
      {"sixteen colours", MakeFewColors(19, 5, 16), 4, 1, 16},
  };
  TTempDir dir;
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string tga = dir.File("t.tga"), rgb = dir.File("t.rgb");
    TImagoIO io;
    io.PxBitmap()->Assign(static_cast<TPxBaseBitmap*>(c.Image.get()));
    io.Params().BitsPerSample = c.Bits;
    io.Params().SamplesPerPixel = 1;
    io.Params().TgaCompressed = false;
    io.SaveToFile(tga);
    ASSERT_EQ(io.Aborting(), 0) << io.LastError();
    const std::vector<unsigned char> head = ReadAllBytes(tga);
    ASSERT_GT(head.size(), size_t(18));
    EXPECT_EQ(head[2], c.Type);
    EXPECT_EQ(head[5] | head[6] << 8, c.MapLength);
    EXPECT_EQ(head[16], 8);
    std::string log;
    ASSERT_EQ(RunCommand("convert " + ShellQuote(tga) + " -depth 8 rgb:" + ShellQuote(rgb) + " 2>&1", &log), 0) << log;
    const std::vector<unsigned char> got = ReadAllBytes(rgb);
    const std::vector<uint8_t> want = RgbOf(*c.Image);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), want);
  }
}
