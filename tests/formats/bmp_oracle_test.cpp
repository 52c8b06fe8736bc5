// BMP files judged by ImageMagick: files it writes at every depth and
// compression decode to its pixels, and the files we write open in
// `identify` with the right size and depth and decode to our pixels.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/formats/PxBmp.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxMask.h"
#include "tests/formats/ImageFormatTestUtil.h"

using namespace fmttest;

namespace {
// The fixture exists for its one-time setup, which registers the formats before the first test
// runs. Each test makes its own temporary directory, so no files pass between them.
class BmpOracleTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { PxFormatsInitialize(); }
};
}  // namespace

TEST_F(BmpOracleTest, ImageMagickFilesDecodeToItsPixels) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  const std::string base = dir.File("base.ppm");
  // A width of 43 makes uncompressed rows need padding at each depth below 32 bits: 129 bytes grow
  // to 132 at 24 bits, 86 to 88 at 16, 43 to 44 at 8, 22 to 24 at 4 and 6 to 8 at 1.
  ASSERT_EQ(RunCommand("convert -size 43x29 plasma:fractal -seed 3 -depth 8 " + ShellQuote(base) + " 2>&1"), 0);
  struct TCase {
    const char* Name;
    const char* Options;
  };
  const TCase cases[] = {
      {"24", "-type truecolor BMP3:"},
      {"24-v5", "-type truecolor BMP:"},
      {"32", "-alpha set -channel A -fx 0.5 +channel -type truecoloralpha BMP:"},
      {"8", "-colors 200 -type palette BMP3:"},
      {"8-rle", "-colors 200 -type palette -compress rle BMP3:"},
      {"4", "-colors 16 -type palette BMP3:"},
      {"4-rle", "-colors 12 -type palette -compress rle BMP3:"},
      {"1", "-monochrome BMP3:"},
      {"16-555", "-define bmp:subtype=RGB555 BMP:"},
      {"16-565", "-define bmp:subtype=RGB565 BMP:"},
      {"os2", "-type truecolor BMP2:"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = dir.File(std::string(c.Name) + ".bmp");
    const std::string opts = c.Options;
    const size_t sp = opts.rfind(' ');
    std::string log;
    // The options end in a format prefix and the name follows without a space, so both form one
    // argument. The prefix, not the .bmp extension, then picks the header version.
    ASSERT_EQ(RunCommand("convert " + ShellQuote(base) + " " + opts.substr(0, sp + 1) + opts.substr(sp + 1) +
                             ShellQuote(name) + " 2>&1",
                         &log),
              0)
        << log;
    TToolImage tool;
    ASSERT_TRUE(ToolDecode(name, tool));
    TPxBitmap b;
    TPxIOParams p;
    std::unique_ptr<TPxMask> mask;
    TPxProgressRec rec;
    {
      TFileStream in(name, fmOpenRead);
      LoadBmp(in, &b, 0, p, rec, false, false, mask, false);
    }
    ASSERT_FALSE(rec.Aborted());
    ASSERT_EQ(b.Width(), 43);
    ASSERT_EQ(b.Height(), 29);
    // Sixteen-bit channels keep the file's bits at the top (ImageMagick also
    // repeats them below): the same to within the dropped low bits.
    const std::vector<uint8_t> ours = RgbOf(b);
    ASSERT_EQ(ours.size(), tool.Rgb.size());
    const int slack = std::strncmp(c.Name, "16", 2) == 0 ? 7 : 0;
    int worst = 0;
    // The largest difference is gathered first and judged once, so a bad decode gives one failure
    // with its worst error, not one for each byte.
    for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(ours[i]) - int(tool.Rgb[i])));
    EXPECT_LE(worst, slack);
    if (std::string(c.Name) == "32") {
      ASSERT_TRUE(mask);
      // Half of 255 is 127.5, which can round either way, hence the tolerance of 1.
      EXPECT_NEAR(mask->GetPixel(5, 5), 128, 1);
    }
  }
}

TEST_F(BmpOracleTest, IdentifyReadsOurFiles) {
  REQUIRE_TOOL("identify");
  TTempDir dir;
  struct TCase {
    const char* Name;
    // Bits counts one sample, not one pixel: the 24-bit file is 8 bits with 3 samples, and the
    // 32-bit one adds Alpha to that.
    int Bits, Samples, Version, Compression;
    bool Alpha;
    const char* Depth;  // ImageMagick's %z (bits per channel) and type
  };
  const TCase cases[] = {
      {"1", 1, 1, 1, 0, false, "1"},   {"4", 4, 1, 1, 0, false, "4"},   {"4rle", 4, 1, 1, 1, false, "4"},
      {"8", 8, 1, 1, 0, false, "8"},   {"8rle", 8, 1, 1, 1, false, "8"}, {"24", 8, 3, 1, 0, false, "8"},
      {"32", 8, 3, 1, 0, true, "8"},   {"os2", 8, 1, 2, 0, false, "8"},  {"os2v2", 8, 3, 3, 0, false, "8"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The source must fit the depth for the final comparison to be exact: two levels for 1 bit,
    // and 11 colours for the palette files, which fit even the 16 entries of a 4-bit table.
    std::unique_ptr<TPxBitmap> src = c.Bits == 1 ? MakeBilevel(37, 21) : c.Samples == 1 ? MakeFewColors(37, 21, 11)
                                                                                        : MakeRgb(37, 21);
    if (c.Alpha) {
      src->GetAlphaChannel()->Fill(255);
      // One pixel differs from the fill, so the alpha is not uniform. The comparison below covers
      // colours only.
      src->GetAlphaChannel()->SetByte(3, 3, 40);
    }
    TPxIOParams p;
    p.BitsPerSample = c.Bits;
    p.SamplesPerPixel = c.Samples;
    p.BmpVersion = uint8_t(c.Version);
    p.BmpCompression = uint8_t(c.Compression);
    const std::string name = dir.File(std::string(c.Name) + ".bmp");
    {
      // The stream is closed at the end of this scope, before the tools open the file by name.
      TFileStream out(name, fmCreate);
      TPxProgressRec rec;
      SaveBmp(out, *src, p, rec, c.Alpha);
      ASSERT_FALSE(rec.Aborted());
    }
    std::string info;
    ASSERT_EQ(RunCommand("identify -format '%w %h %z' " + ShellQuote(name) + " 2>&1", &info), 0) << info;
    EXPECT_EQ(info, std::string("37 21 ") + c.Depth);
    TToolImage tool;
    ASSERT_TRUE(ToolDecode(name, tool));
    // Comparing whole vectors also catches a wrong pixel count.
    EXPECT_EQ(tool.Rgb, RgbOf(*src));
  }
}
