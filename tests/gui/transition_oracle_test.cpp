// pxtool transition judged by outside tools: ImageMagick makes the two
// pictures and compares the frames, pngcheck checks every PNG written.
#include <gtest/gtest.h>

#include <string>

#include "tests/common/TestUtil.h"

namespace {

// Pixels that differ between two images, as ImageMagick counts them.
long DifferentPixels(const std::string& a, const std::string& b) {
  std::string out;
  RunCommand("compare -metric AE " + ShellQuote(a) + " " + ShellQuote(b) + " null: 2>&1", &out);
  return std::stol(out);
}

TEST(TransitionOracle, FramesStartAtTheFirstPictureAndEndAtTheSecond) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("compare");
  REQUIRE_TOOL("pngcheck");
  TTempDir dir;
  const std::string a = dir.File("a.png"), b = dir.File("b.png");
  ASSERT_EQ(RunCommand("convert -size 97x61 gradient:red-blue -depth 8 PNG24:" + ShellQuote(a)), 0);
  ASSERT_EQ(RunCommand("convert -size 97x61 pattern:checkerboard -fill yellow -draw 'circle 40,30 40,5' -depth 8 PNG24:" +
                       ShellQuote(b)),
            0);
  for (int effect : {1, 26, 75, 109, 142, 150}) {
    SCOPED_TRACE(effect);
    ASSERT_EQ(RunCommand(ShellQuote(PxtoolPath()) + " transition --effect " + std::to_string(effect) + " --from " +
                         ShellQuote(a) + " --to " + ShellQuote(b) + " --frames 4 --seed 3 --out " +
                         ShellQuote(dir.Path())),
              0);
    for (int k = 0; k < 4; ++k) {
      const std::string f = dir.File("frame000" + std::to_string(k) + ".png");
      EXPECT_EQ(RunCommand("pngcheck -q " + ShellQuote(f)), 0) << f;
    }
    EXPECT_EQ(DifferentPixels(dir.File("frame0000.png"), a), 0);
    EXPECT_GT(DifferentPixels(dir.File("frame0001.png"), a), 0);
    if (effect == 26)  // random boxes may leave a few start pixels
      EXPECT_LT(DifferentPixels(dir.File("frame0003.png"), b), 97 * 61 / 20);
    else
      EXPECT_EQ(DifferentPixels(dir.File("frame0003.png"), b), 0);
  }
  std::string list;
  ASSERT_EQ(RunCommand(ShellQuote(PxtoolPath()) + " transition --list", &list), 0);
  EXPECT_NE(list.find("142 pxttSpeckledWipeFromLeft Speckled Wipe from Left\n"), std::string::npos);
  EXPECT_NE(RunCommand(ShellQuote(PxtoolPath()) + " transition --effect 0 --from a --to b --frames 2 --out . 2>/dev/null"), 0);
}

}  // namespace
