// GIF files judged by ImageMagick: the frames of an animation it writes,
// composed by our GIF front, equal its -coalesce frames; the files we write
// decode in ImageMagick to our pixels.
#include <gtest/gtest.h>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxGif.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/proc/PxResample.h"
#include "tests/formats/ImageFormatTestUtil.h"

using namespace fmttest;

namespace {
class GifOracleTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { PxFormatsInitialize(); }
};
}  // namespace

TEST_F(GifOracleTest, ComposedFramesEqualImageMagickCoalesce) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  const std::string anim = dir.File("anim.gif");
  // A red screen, then a smaller blue frame with transparency and
  // disposal to background, then a plasma frame offset into the screen.
  std::string log;
  ASSERT_EQ(RunCommand("convert -size 40x30 xc:red "
                       "\\( -size 20x10 xc:blue -fill none -draw 'rectangle 2,2 6,6' -repage +5+5 \\) "
                       "\\( -size 15x12 plasma:fractal -seed 4 -repage +20+14 \\) "
                       "-set dispose background -interlace none " +
                           ShellQuote(anim) + " 2>&1",
                       &log),
            0)
      << log;
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    TToolImage tool;
    // Transparent pixels shown on lime on both sides: the colour a cleared
    // pixel keeps underneath is nobody's business.
    ASSERT_TRUE(ToolDecode(anim, tool, "-coalesce -delete " + std::to_string(frame == 0 ? 1 : 0) +
                                           (frame == 0 ? ",2" : frame == 1 ? ",2" : ",1") +
                                           " -background lime -alpha remove"));
    TImagoIO io;
    io.Params().SetImageIndex(frame);
    io.LoadFromFile(anim);
    ASSERT_EQ(io.Aborting(), 0) << io.LastError();
    EXPECT_EQ(io.Params().ImageCount(), 3);
    ASSERT_EQ(io.PxBitmap()->Width(), tool.Width);
    ASSERT_EQ(io.PxBitmap()->Height(), tool.Height);
    TPxBitmap& b = *io.PxBitmap();
    if (b.HasAlphaChannel()) FillTransparentPixels(&b, TRGBColor{0, 255, 0});
    EXPECT_EQ(RgbOf(b), tool.Rgb);
  }
}

TEST_F(GifOracleTest, ImageMagickReadsOurFiles) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  struct TCase {
    const char* Name;
    int Kind, Bits;
    bool Interlaced;
  };
  const TCase cases[] = {
      {"bilevel", 1, 1, false}, {"bilevel-interlaced", 1, 1, true}, {"16 colours", 2, 4, false},
      {"few colours interlaced height 9", 3, 8, true}, {"height 1", 4, 8, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TPxBitmap> src = c.Kind == 1 ? MakeBilevel(61, 33) : c.Kind == 2 ? MakeFewColors(61, 33, 16)
                                     : c.Kind == 3                                    ? MakeFewColors(300, 9, 200)
                                                                                      : MakeFewColors(500, 1, 50);
    TPxIOParams p;
    p.BitsPerSample = c.Bits;
    p.GifInterlaced = c.Interlaced;
    const std::string name = dir.File("t.gif");
    TPxProgressRec rec;
    SaveGifFile(name, *src, p, rec);
    ASSERT_FALSE(rec.Aborted());
    TToolImage tool;
    ASSERT_TRUE(ToolDecode(name, tool));
    EXPECT_EQ(tool.Rgb, RgbOf(*src));
  }
}
