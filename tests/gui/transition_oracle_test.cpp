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

// The wipes with a red line: the line runs along the front (one red column
// or row half-way), and where the front has reached the far edge it lies
// past the picture: the first frames of the wipes from the right and from
// below are the first picture, the last frames of those from the left and
// from the top the second.
TEST(TransitionOracle, WipeLinesRunAlongTheFrontAndLeaveThePictureAtTheFarEdge) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("compare");
  TTempDir dir;
  const std::string a = dir.File("a.png"), b = dir.File("b.png");
  ASSERT_EQ(RunCommand("convert -size 96x60 gradient:yellow-blue -depth 8 PNG24:" + ShellQuote(a)), 0);
  ASSERT_EQ(RunCommand("convert -size 96x60 pattern:checkerboard -depth 8 PNG24:" + ShellQuote(b)), 0);
  const struct {
    int Effect;
    const char* Middle;  // the crop holding the line half-way
    const char* Clean;   // the frame that shows one picture whole
    const std::string* Picture;
  } cases[] = {
      {6, "1x60+48+0", "frame0002.png", &b},   // left to right
      {8, "1x60+48+0", "frame0000.png", &a},   // right to left
      {10, "96x1+0+30", "frame0002.png", &b},  // top to bottom
      {12, "96x1+0+30", "frame0000.png", &a},  // bottom to top
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Effect);
    ASSERT_EQ(RunCommand(ShellQuote(PxtoolPath()) + " transition --effect " + std::to_string(c.Effect) + " --from " +
                         ShellQuote(a) + " --to " + ShellQuote(b) + " --frames 3 --out " + ShellQuote(dir.Path())),
              0);
    std::string line;
    RunCommand("convert " + ShellQuote(dir.File("frame0001.png")) + " -crop " + c.Middle +
                   " +repage -format '%k %[pixel:p{0,0}]' info:",
               &line);
    EXPECT_EQ(line, "1 srgb(255,0,0)");
    EXPECT_EQ(DifferentPixels(dir.File(c.Clean), *c.Picture), 0) << c.Clean;
  }
}

// Pan-and-zoom, listed as effect 164, moves over the first picture from one
// of its rectangles to another: the whole picture, then its middle half
// (pixel for pixel as ImageMagick doubles it).
TEST(TransitionOracle, PanAndZoomRunsFromTheWholePictureToItsMiddle) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("compare");
  TTempDir dir;
  const std::string a = dir.File("a.png");
  ASSERT_EQ(RunCommand("convert -size 96x60 pattern:checkerboard -fill red -draw 'circle 48,30 48,12' -depth 8 PNG24:" +
                       ShellQuote(a)),
            0);
  std::string list;
  ASSERT_EQ(RunCommand(ShellQuote(PxtoolPath()) + " transition --list", &list), 0);
  EXPECT_NE(list.find("\n164 pxttPanZoom "), std::string::npos) << list.substr(list.size() > 200 ? list.size() - 200 : 0);
  ASSERT_EQ(RunCommand(ShellQuote(PxtoolPath()) + " transition --effect 164 --from " + ShellQuote(a) +
                       " --pan-from 0,0,96,60 --pan-to 24,15,72,45 --frames 3 --out " + ShellQuote(dir.Path())),
            0);
  EXPECT_EQ(DifferentPixels(dir.File("frame0000.png"), a), 0);
  ASSERT_EQ(RunCommand("convert " + ShellQuote(a) + " -crop 48x30+24+15 +repage -scale 200% PNG24:" +
                       ShellQuote(dir.File("middle.png"))),
            0);
  EXPECT_EQ(DifferentPixels(dir.File("frame0002.png"), dir.File("middle.png")), 0);
  // Without rectangles: the whole picture, then the middle half.
  ASSERT_EQ(RunCommand(ShellQuote(PxtoolPath()) + " transition --effect 164 --from " + ShellQuote(a) +
                       " --frames 2 --out " + ShellQuote(dir.Path())),
            0);
  EXPECT_EQ(DifferentPixels(dir.File("frame0001.png"), dir.File("middle.png")), 0);
  // The rectangles belong to pan-and-zoom only.
  EXPECT_NE(RunCommand(ShellQuote(PxtoolPath()) + " transition --effect 6 --from " + ShellQuote(a) + " --to " +
                       ShellQuote(a) + " --pan-to 0,0,4,4 --frames 2 --out " + ShellQuote(dir.Path()) + " 2>/dev/null"),
            0);
}

}  // namespace
