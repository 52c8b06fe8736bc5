// PNG files judged by outside tools: pngcheck validates every kind of file we
// write and ImageMagick decodes them to our pixels; files ImageMagick writes
// (interlaced, 16-bit, palette with transparency) decode to its pixels.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxPng.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxMask.h"
#include "platform/core/Streams.h"
#include "tests/formats/ImageFormatTestUtil.h"

using namespace fmttest;

namespace {

class PngOracleTest : public ::testing::Test {
protected:
  // Runs once before the first test of the fixture, so the tests need not register the formats
  // themselves.
  static void SetUpTestSuite() { PxFormatsInitialize(); }
};

// Returns the bitmap even when loading was aborted, so the caller has to look at the flag before
// trusting the pixels.
std::unique_ptr<TPxBitmap> LoadFile(const std::string& name, TPxIOParams& p, bool* aborted) {
  auto b = std::make_unique<TPxBitmap>();
  TFileStream in(name, fmOpenRead);
  TPxProgressRec rec;
  LoadPng(in, b.get(), p, rec, false);
  *aborted = rec.Aborted();
  return b;
}

}  // namespace

TEST_F(PngOracleTest, PngcheckAndImageMagickAcceptWhatWeWrite) {
  REQUIRE_TOOL("pngcheck");
  REQUIRE_TOOL("convert");
  struct TCase {
    const char* Name;
    int Kind;  // 0 colour, 1 bilevel, 2 gray, 3 16-bit gray, 4 palette
    int Bits, Samples;
    bool Interlaced, Alpha;
    int Filter;
  };
  const TCase cases[] = {
      {"rgb", 0, 8, 3, false, false, 0},        {"rgb adam7 paeth", 0, 8, 3, true, false, 2},
      {"rgba", 0, 8, 3, false, true, 1},        {"bilevel", 1, 1, 1, false, false, 0},
      {"bilevel adam7", 1, 1, 1, true, false, 3}, {"gray", 2, 8, 1, false, false, 0},
      {"gray16", 3, 16, 1, true, false, 0},     {"palette", 4, 8, 1, false, false, 0},
      {"palette trns", 4, 8, 1, true, true, 0},
  };
  TTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Gray and 16-bit gray start from the colour picture and are converted below.
    std::unique_ptr<TPxBitmap> src = c.Kind == 1 ? MakeBilevel(45, 23) : c.Kind == 4 ? MakeFewColors(45, 23, 30)
                                                                                     : MakeRgb(45, 23);
    if (c.Kind == 2) src->SetPixelFormat(px8g);
    if (c.Kind == 3) src->SetPixelFormat(px16g);
    TPxMask mask;
    if (c.Alpha) {
      mask.AllocateBits(45, 23, 8);
      mask.Fill(255);
      // One transparent pixel per column runs down a diagonal: after column 22 it starts again at
      // row 0, because the image has only 23 rows. The rest stays opaque.
      for (int x = 0; x < 45; ++x) mask.SetPixel(x, x % 23, 0);
      mask.SyncFull();
    }
    TPxIOParams p;
    p.BitsPerSample = c.Bits;
    p.SamplesPerPixel = c.Samples;
    p.PngInterlaced = c.Interlaced;
    p.PngFilter = uint8_t(c.Filter);
    p.PngTextKeys = {"Software"};
    p.PngTextValues = {"Quillet"};
    const std::string name = dir.File(std::string(c.Name) + ".png");
    {
      // The inner block closes the file before the outside tools open it.
      TFileStream out(name, fmCreate);
      TPxProgressRec rec;
      SavePng(out, *src, p, rec, c.Alpha ? &mask : nullptr);
      ASSERT_FALSE(rec.Aborted());
    }
    std::string log;
    // The exit code decides; the collected output, error messages included, only explains a
    // failure.
    EXPECT_EQ(RunCommand("pngcheck -v " + ShellQuote(name) + " 2>&1", &log), 0) << log;
    TToolImage tool;
    ASSERT_TRUE(ToolDecode(name, tool));
    EXPECT_EQ(tool.Width, 45);
    EXPECT_EQ(tool.Height, 23);
    // With alpha or 16-bit samples the tool's 8-bit RGB is no exact copy of the source, so those
    // cases check only validity and size.
    if (!c.Alpha && c.Kind != 3) {
      EXPECT_EQ(tool.Rgb, RgbOf(*src));
    }
  }
}

TEST_F(PngOracleTest, ImageMagickFilesDecodeToItsPixels) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  const std::string base = dir.File("base.ppm");
  // All variants are made from this one stored picture, so their decoded pixels can be compared
  // with each other too.
  ASSERT_EQ(RunCommand("convert -size 61x35 plasma:fractal -seed 7 -depth 8 " + ShellQuote(base) + " 2>&1"), 0);
  struct TCase {
    const char* Name;
    const char* Options;
    bool Native;
  };
  const TCase cases[] = {
      {"plain.png", "-interlace none PNG24:", false},
      {"adam7.png", "-interlace PNG PNG24:", false},
      {"rgb16.png", "-depth 16 PNG48:", false},
      {"gray16.png", "-colorspace gray -depth 16 PNG:", false},
      {"gray4.png", "-colorspace gray -depth 4 PNG:", false},
      {"pal.png", "-colors 20 PNG8:", false},
      {"pal-adam7.png", "-colors 20 -interlace PNG PNG8:", true},
  };
  std::vector<uint8_t> plain, adam7;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string name = dir.File(c.Name);
    const std::string opts = c.Options;
    // Despite its name this is the position of the last space. What follows, such as PNG24:, has
    // to touch the quoted file name, because ImageMagick reads it as a format prefix.
    const size_t colon = opts.rfind(' ');
    ASSERT_EQ(RunCommand("convert " + ShellQuote(base) + " " + opts.substr(0, colon + 1) + opts.substr(colon + 1) +
                         ShellQuote(name) + " 2>&1"),
              0);
    TToolImage tool;
    ASSERT_TRUE(ToolDecode(name, tool));
    TPxIOParams p;
    p.NativePixelFormat = c.Native;
    // Starts as true, so a load that never sets the flag counts as failed.
    bool aborted = true;
    auto ours = LoadFile(name, p, &aborted);
    ASSERT_FALSE(aborted);
    // Sixteen-bit samples: we keep the high byte, ImageMagick rounds.
    const std::vector<uint8_t> mine = RgbOf(*ours);
    // Must stop the test on a mismatch, because the loop below indexes both arrays by one size.
    ASSERT_EQ(mine.size(), tool.Rgb.size());
    int worst = 0;
    for (size_t i = 0; i < mine.size(); ++i) worst = std::max(worst, std::abs(int(mine[i]) - int(tool.Rgb[i])));
    // A sample of 0x12FF has the high byte 18 but rounds to 4863 / 257 = 18.9, so 19. Only the
    // files with 16 in their name may differ by that 1; the others must match exactly.
    EXPECT_LE(worst, std::strstr(c.Name, "16") ? 1 : 0);
    if (std::string(c.Name) == "plain.png") plain = RgbOf(*ours);
    if (std::string(c.Name) == "adam7.png") adam7 = RgbOf(*ours);
  }
  // Interlacing changes the order of the pixels in the file, not the picture.
  EXPECT_EQ(plain, adam7);
}

TEST_F(PngOracleTest, GhostscriptPreviewReadsWithItsResolution) {
  REQUIRE_TOOL("gs");
  TTempDir dir;
  const std::string ps = dir.File("page.ps");
  WriteFileBytes(ps, std::vector<uint8_t>{});
  {
    const std::string text =
        "%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (Quillet preview) show\n"
        "0.2 0.5 0.8 setrgbcolor 100 100 200 150 rectfill showpage\n";
    WriteFileBytes(ps, std::vector<uint8_t>(text.begin(), text.end()));
  }
  const std::string png = dir.File("page.png");
  // 216 dots per inch are three pixels per point.
  ASSERT_EQ(RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r216 -sPAPERSIZE=letter -o " +
                       ShellQuote(png) + " " + ShellQuote(ps) + " 2>&1"),
            0);
  TPxIOParams p;
  bool aborted = true;
  auto ours = LoadFile(png, p, &aborted);
  ASSERT_FALSE(aborted);
  // Letter paper is 612 x 792 points; times three gives 1836 x 2376.
  EXPECT_EQ(ours->Width(), 1836);
  EXPECT_EQ(ours->Height(), 2376);
  // PNG stores whole pixels per metre. 216 / 0.0254 is 8503.9, and neither 8503 nor 8504 converts
  // back to exactly 216, so the reader has to come to a whole number.
  EXPECT_EQ(p.DpiX(), 216);
  TToolImage tool;
  ASSERT_TRUE(ToolDecode(png, tool));
  EXPECT_EQ(RgbOf(*ours), tool.Rgb);
}
