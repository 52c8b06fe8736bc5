// Colour operations of the processing component judged by ImageMagick:
// gray levels must match its weighted sum of the same weights, and a
// reduced palette must be about as faithful as its own colour reduction.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "../common/TestUtil.h"
#include "ProcTestUtil.h"
#include "RasterTestUtil.h"
#include "imaging/proc/ImagoProc.h"

namespace {

// Runs `convert in.ppm OPS out.ppm` on a 24-bit page and reads the result.
void Magick(TPxBitmap& in, const std::string& ops, TPxBitmap& out, const TTempDir& dir) {
  const std::string src = dir.File("in.ppm"), dst = dir.File("out.ppm");
  WritePnm(in, src);
  ASSERT_EQ(RunCommand("convert " + ShellQuote(src) + " " + ops + " " + ShellQuote(dst)), 0) << ops;
  ReadPnm(dst, out);
  ASSERT_EQ(out.PixelFormat(), px24RGB);
}

// A smooth colour page with some structure: gradients crossed by bands.
void PhotoLikePage(TPxBitmap& b) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const int band = (x / 9 + y / 7) % 3;
      SetPixel24(b, x, y,
                 MakeRGBColor(uint8_t(x * 255 / b.Width()), uint8_t(y * 255 / b.Height()),
                              uint8_t(band * 90 + (x + y) % 40)));
    }
}

}  // namespace

TEST(ImagoProcOpsOracle, GrayLevelsMatchTheWeightedSum) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  TPxBitmap page(64, 48, px24RGB), theirs;
  FillRandom(page, 12);
  // ImageMagick rounds where the integer sum truncates: at most one level apart.
  Magick(page, "-fx 0.21*r+0.71*g+0.08*b", theirs, dir);
  TImagoProc proc;
  proc.SetAttachedBitmap(&page);
  proc.ConvertToGray();
  ASSERT_EQ(theirs.Width(), 64);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const TRGBColor ours = Pixel24(page, x, y), ref = Pixel24(theirs, x, y);
      ASSERT_EQ(ours.r, ours.g);
      ASSERT_EQ(ours.g, ours.b);
      ASSERT_LE(std::abs(int(ours.g) - int(ref.g)), 1) << x << "," << y;
    }
}

TEST(ImagoProcOpsOracle, ReducedColoursAsFaithfulAsImageMagick) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  for (int colors : {8, 64, 256}) {
    TPxBitmap page(256, 192, px24RGB), original, theirs;
    PhotoLikePage(page);
    original.Assign(&page);
    Magick(page, "+dither -colors " + std::to_string(colors), theirs, dir);
    TImagoProc proc;
    proc.SetAttachedBitmap(&page);
    proc.ConvertTo(colors, false);
    ASSERT_EQ(page.PixelFormat(), px24RGB);
    std::set<uint32_t> used;
    for (int y = 0; y < page.Height(); ++y)
      for (int x = 0; x < page.Width(); ++x) used.insert(PackRGBColor(Pixel24(page, x, y)));
    EXPECT_LE(used.size(), size_t(colors));
    const double ours = Psnr(PixelBytes(page), PixelBytes(original));
    const double ref = Psnr(PixelBytes(theirs), PixelBytes(original));
    EXPECT_GT(ours, ref - 3.0) << colors << " colours: ours " << ours << " dB, ImageMagick " << ref << " dB";
  }
}

TEST(ImagoProcOpsOracle, PxtoolDepthWritesWhatImageMagickReadsBack) {
  REQUIRE_TOOL("identify");
  TTempDir dir;
  TPxBitmap page(80, 60, px24RGB);
  PhotoLikePage(page);
  const std::string in = dir.File("page.ppm");
  WritePnm(page, in);
  struct Case {
    const char* mode;
    const char* expected;  // identify: format, size, distinct colours
  } cases[] = {
      {"threshold", "PBM 80 60 2"},
      {"dither", "PBM 80 60 2"},
      {"12", "PPM 80 60 12"},
  };
  for (const Case& c : cases) {
    const std::string out = dir.File(std::string("out-") + c.mode + ".pnm");
    ASSERT_EQ(RunCommand(ShellQuote(PxtoolPath()) + " depth " + ShellQuote(in) + " " + ShellQuote(out) + " " + c.mode), 0)
        << c.mode;
    std::string info;
    ASSERT_EQ(RunCommand("identify -format '%m %w %h %k' " + ShellQuote(out), &info), 0) << c.mode;
    EXPECT_EQ(info, c.expected) << c.mode;
  }

  // Gray output against ImageMagick's weighted sum of the same page.
  const std::string gray = dir.File("gray.pgm"), theirs = dir.File("theirs.pgm");
  ASSERT_EQ(RunCommand(ShellQuote(PxtoolPath()) + " depth " + ShellQuote(in) + " " + ShellQuote(gray) + " gray"), 0);
  ASSERT_EQ(RunCommand("convert " + ShellQuote(in) + " -fx 0.21*r+0.71*g+0.08*b -colorspace Gray " + ShellQuote(theirs)), 0);
  TPxBitmap ours, ref;
  ReadPnm(gray, ours);
  ReadPnm(theirs, ref);
  ASSERT_EQ(ours.PixelFormat(), px8g);
  ASSERT_EQ(ref.PixelFormat(), px8g);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) ASSERT_LE(std::abs(ours.ScanLine(y)[x] - ref.ScanLine(y)[x]), 1) << x << "," << y;

  // A damaged page is refused and leaves no output behind.
  const std::vector<unsigned char> whole = ReadAllBytes(in);
  const std::string cut = dir.File("cut.ppm"), cutOut = dir.File("cut-out.pnm");
  WriteFileBytes(cut, std::vector<unsigned char>(whole.begin(), whole.begin() + 100));
  EXPECT_NE(RunCommand(ShellQuote(PxtoolPath()) + " depth " + ShellQuote(cut) + " " + ShellQuote(cutOut) + " gray 2>/dev/null"), 0);
  EXPECT_TRUE(ReadAllBytes(cutOut).empty());
}
