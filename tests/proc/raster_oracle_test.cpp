// Rotation, mirroring and resampling judged by ImageMagick: right-angle
// turns and flips must match bit for bit; arbitrary angles and the kernel
// filters must match by PSNR.
#include <gtest/gtest.h>

#include "../common/TestUtil.h"
#include "ProcTestUtil.h"
#include "RasterTestUtil.h"
#include "imaging/proc/ImagoProc.h"
#include "imaging/proc/PxResample.h"
#include "imaging/proc/PxRotate.h"
#include "platform/core/NumText.h"

namespace {

const char* Ext(TPxBitmapPixelFormat f) { return f == px1g ? ".pbm" : f == px8g ? ".pgm" : ".ppm"; }

// Runs `convert in OPS out` and reads the result.
void Magick(TPxBitmap& in, const std::string& ops, TPxBitmap& out, const TTempDir& dir) {
  // The file extension tells convert which format to read or write. Each call reuses the same two
  // names in dir and overwrites them.
  const std::string src = dir.File(std::string("in") + Ext(in.PixelFormat()));
  // ImageMagick writes PBM slowly; bilevel results come back as PGM.
  const std::string dst = dir.File(std::string("out") + (in.PixelFormat() == px1g ? ".pgm" : Ext(in.PixelFormat())));
  WritePnm(in, src);
  // ops goes in unquoted so that the shell splits it into separate arguments; only the paths are
  // quoted. A failed ASSERT leaves this helper but not the calling test, which then goes on with
  // out unfilled.
  ASSERT_EQ(RunCommand("convert " + ShellQuote(src) + " " + ops + " " + ShellQuote(dst)), 0) << ops;
  ReadPnm(dst, out);
}

// The centre w x h pixels of a 24-bit or 8-bit image, as bytes.
std::vector<uint8_t> Centre(TPxBitmap& b, int w, int h) {
  // Whole bytes per pixel, so this works from 8 bits up; a 1-bit image would give 0.
  const int bpp = b.BitCount() / 8;
  const int x0 = (b.Width() - w) / 2, y0 = (b.Height() - h) / 2;
  std::vector<uint8_t> out;
  for (int y = y0; y < y0 + h; ++y) {
    const uint8_t* r = b.ScanLine(y) + x0 * bpp;
    out.insert(out.end(), r, r + w * bpp);
  }
  return out;
}

TEST(RasterOracle, RightAngleTurnsAndFlipsMatchBitForBit) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  struct Op {
    const char* magick;
    double angle;  // ours; counter-clockwise
    int flip;      // -1 none
  };
  // ImageMagick turns clockwise, so its 90 is -90 here and its 270 is 90. Flip 1 swaps top and
  // bottom like -flip, and flip 0 swaps left and right like -flop.
  const Op ops[] = {{"-rotate 90", -90, -1}, {"-rotate 180", 180, -1}, {"-rotate 270", 90, -1},
                    {"-flip", 0, 1},         {"-flop", 0, 0}};
  for (auto fmt : {px1g, px8g, px24RGB})
    for (const Op& op : ops) {
      // Unequal sides expose swapped dimensions after a quarter turn, and neither 61 nor 37 is a
      // multiple of 8, so 1-bit rows end within a byte both before and after it.
      TPxBitmap page(61, 37, fmt), theirs;
      FillRandom(page, 17);
      // Has to run before the component, which changes page in place.
      Magick(page, op.magick, theirs, dir);
      TImagoProc proc;
      proc.SetAttachedBitmap(&page);
      if (op.flip >= 0) proc.Flip(op.flip);
      else proc.Rotate(op.angle, true, 2);
      if (fmt == px1g) {
        // Back to bits.
        TPxBitmap bits(theirs.Width(), theirs.Height(), px1g);
        for (int y = 0; y < theirs.Height(); ++y)
          for (int x = 0; x < theirs.Width(); ++x) {
            const uint8_t v = theirs.ScanLine(y)[x];
            ASSERT_TRUE(v == 0 || v == 1 || v == 255);  // maximum value 1 or 255
            // The leftmost pixel is the highest bit: x = 10 goes to byte 1 with mask 0x80 >> 2 =
            // 0x20.
            if (v) bits.ScanLine(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
          }
        theirs.Assign(&bits);
      }
      ASSERT_EQ(theirs.PixelFormat(), fmt) << op.magick;
      ASSERT_EQ(page.Width(), theirs.Width()) << op.magick;
      ASSERT_EQ(page.Height(), theirs.Height()) << op.magick;
      EXPECT_EQ(PixelBytes(page), PixelBytes(theirs)) << op.magick << " format " << int(fmt);
    }
}

TEST(RasterOracle, ArbitraryAnglesMatchInsideThePage) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  struct Case {
    double angle;
    int quality;
    bool antialias;
  };
  for (Case c : {Case{3.7, 2, true}, Case{-12, 1, true}, Case{30, 0, true}, Case{-3.7, 0, true}}) {
    TPxBitmap page(160, 120, px24RGB), theirs;
    FillSmooth(page);
    // The sign is reversed because ImageMagick counts clockwise. Its background is black to match
    // the clBlack passed to Rotate.
    Magick(page, "-background black -rotate " + FormatTrimmedDot(-c.angle, 4), theirs, dir);
    TImagoProc proc;
    proc.SetAttachedBitmap(&page);
    proc.Rotate(c.angle, c.antialias, c.quality, clBlack);
    // The two programs may round the enlarged canvas differently, so the sizes get three pixels of
    // slack and only the centres are compared.
    EXPECT_NEAR(page.Width(), theirs.Width(), 3) << c.angle;
    EXPECT_NEAR(page.Height(), theirs.Height(), 3) << c.angle;
    // The half-diagonal of an 80 x 60 window is 50, less than the page's half height of 60, so at
    // no angle does the background reach into the window.
    const double psnr = Psnr(Centre(page, 80, 60), Centre(theirs, 80, 60));
    std::printf("angle %g quality %d: PSNR %.1f\n", c.angle, c.quality, psnr);
    // Quality 0 is held to a lower limit than the other two settings.
    EXPECT_GT(psnr, c.quality == 0 ? 28 : 33) << "angle " << c.angle << " quality " << c.quality;
  }
}

TEST(RasterOracle, KernelFiltersMatchByPsnr) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  struct Case {
    TResampleFilter filter;
    const char* name;
  };
  const Case filters[] = {{rfTriangle, "Triangle"}, {rfHermite, "Hermite"}, {rfLanczos3, "Lanczos"},
                          {rfMitchell, "Mitchell"}};
  for (const Case& f : filters)
    for (auto [w, h] : {std::pair{97, 71}, std::pair{310, 260}}) {
      for (auto fmt : {px24RGB, px8g}) {
        if (fmt == px8g && f.filter != rfLanczos3) continue;
        TPxBitmap page(200, 150, fmt), ours(w, h, fmt), theirs;
        FillSmooth(page);
        // The exclamation mark makes ImageMagick use exactly w x h. Without it the aspect ratio
        // would be kept, and 97x71 would come out about 95 wide.
        Magick(page, "-filter " + std::string(f.name) + " -resize " + std::to_string(w) + "x" + std::to_string(h) + "!",
               theirs, dir);
        // The target size is taken from ours, which was allocated as w x h above.
        ResampleBitmap(&page, &ours, f.filter);
        ASSERT_EQ(ours.PixelFormat(), fmt);
        const double psnr = Psnr(PixelBytes(ours), PixelBytes(theirs));
        std::printf("%s %dx%d format %d: PSNR %.1f\n", f.name, w, h, int(fmt), psnr);
        EXPECT_GT(psnr, 36) << f.name << " " << w << "x" << h << " format " << int(fmt);
      }
    }
}

TEST(RasterOracle, PxtoolRasterCommand) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  TPxBitmap page(90, 70, px24RGB);
  FillSmooth(page);
  const std::string in = dir.File("in.ppm"), ours = dir.File("ours.ppm"), theirs = dir.File("theirs.ppm");
  WritePnm(page, in);
  const std::string px = ShellQuote(PxtoolPath()) + " raster " + ShellQuote(in) + " " + ShellQuote(ours);
  // Clockwise quarter turn: the same bytes as ImageMagick's file.
  ASSERT_EQ(RunCommand(px + " --rotate -90"), 0);
  ASSERT_EQ(RunCommand("convert " + ShellQuote(in) + " -rotate 90 " + ShellQuote(theirs)), 0);
  EXPECT_EQ(ReadAllBytes(ours), ReadAllBytes(theirs));
  // The number is a percentage: 90 x 70 becomes 45 x 35, the size given to ImageMagick in the next
  // command. The turned image in ours is overwritten.
  ASSERT_EQ(RunCommand(px + " --resize 50 --filter triangle"), 0);
  ASSERT_EQ(RunCommand("convert " + ShellQuote(in) + " -filter Triangle -resize 45x35! " + ShellQuote(theirs)), 0);
  TPxBitmap a, b;
  ReadPnm(ours, a);
  ReadPnm(theirs, b);
  EXPECT_GT(Psnr(PixelBytes(a), PixelBytes(b)), 32);
  // A cut-short file is refused with a message; the earlier output stays.
  const auto before = ReadAllBytes(ours);
  auto bytes = ReadAllBytes(in);
  // Half the file still holds the whole short header, so the size can be read but pixel data is
  // missing.
  bytes.resize(bytes.size() / 2);
  WriteFileBytes(in, bytes);
  std::string output;
  // The redirection puts error text into the captured output, where the message is looked for.
  EXPECT_NE(RunCommand(px + " --flip h 2>&1", &output), 0);
  EXPECT_NE(output.find("cut short"), std::string::npos) << output;
  EXPECT_EQ(ReadAllBytes(ours), before);
  EXPECT_NE(RunCommand(px + " --resize 50 --filter nosuch 2>/dev/null"), 0);
}

}  // namespace
