// Quality of the 256-colour palette conversion, judged against ImageMagick's
// own quantizer on the same picture by PSNR.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "imaging/formats/quantize/PxQuantizer.h"
#include "imaging/model/PxBitmap.h"
#include "tests/common/TestUtil.h"

namespace {

// The picture has 30720 pixels, or 92160 bytes of RGB. The cut file in the last test repeats this
// size as literal text in its header.
constexpr int W = 192, H = 160;

// A photo-like picture: smooth colour gradients, a few soft discs and noise.
std::vector<uint8_t> MakePicture() {
  std::vector<uint8_t> rgb(static_cast<size_t>(W * H * 3));
  // The fixed seed repeats the same noise, so PSNR values stay comparable between runs.
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 6.0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double r = 255.0 * x / W, g = 255.0 * y / H, b = 128 + 100 * std::sin(x * 0.05 + y * 0.03);
      const double d1 = std::hypot(x - 60, y - 50), d2 = std::hypot(x - 140, y - 110);
      // The disc centres are 100 apart and the radii add up to 63, so the two discs never overlap
      // and their order does not matter.
      if (d1 < 35) { r = 0.3 * r + 180; g *= 0.4; b = 40; }
      if (d2 < 28) { r = 30; g = 0.5 * g + 120; b = 220 - d2; }
      const double v[3] = {r + noise(rng), g + noise(rng), b + noise(rng)};
      // Noise can push a channel outside 0 to 255. Without the clamp the cast would wrap, turning
      // 258 into 2 and leaving bright specks dark.
      for (int c = 0; c < 3; ++c)
        rgb[static_cast<size_t>((y * W + x) * 3 + c)] = static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v[c]))));
    }
  return rgb;
}

void WritePpm(const std::string& path, const std::vector<uint8_t>& rgb) {
  // For this size the header is 15 bytes, with the RGB triples right behind it.
  const std::string header = "P6\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
  std::vector<unsigned char> out(header.begin(), header.end());
  out.insert(out.end(), rgb.begin(), rgb.end());
  WriteFileBytes(path, out);
}

// Reads a binary PPM of W x H with maxval 255 (header fields separated by
// single white-space characters, as ImageMagick writes them).
bool ReadPpm(const std::string& path, std::vector<uint8_t>& rgb) {
  const std::vector<unsigned char> data = ReadAllBytes(path);
  int w = 0, h = 0, maxval = 0, consumed = 0;
  // The pixel data is binary, so just the first bytes are copied into a terminated string for
  // sscanf. The minimum keeps the range inside a shorter file.
  const std::string head(data.begin(), data.begin() + static_cast<long>(std::min<size_t>(data.size(), 64)));
  // %n does not count towards the result, so three fields mean success. It leaves consumed at the
  // end of the maxval, 14 for the header WritePpm writes.
  if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &w, &h, &maxval, &consumed) != 3) return false;
  if (w != W || h != H || maxval != 255) return false;
  // One white-space byte follows the maxval. Skipping more could swallow a first pixel whose value
  // happens to be white space.
  const size_t start = static_cast<size_t>(consumed) + 1;
  // A short file must be rejected here, or the copy below would read past its end.
  if (data.size() < start + static_cast<size_t>(W * H * 3)) return false;
  rgb.assign(data.begin() + static_cast<long>(start), data.begin() + static_cast<long>(start + W * H * 3));
  return true;
}

// Higher means closer: a mean squared error of 65.025 gives 30 dB. Both vectors must have the same
// size, since b is indexed by the length of a. Equal pictures would divide by zero, so they get a
// fixed 99.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
  const double mse = se / static_cast<double>(a.size());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// ImageMagick's result of `convert in.ppm ARGS out.ppm` on the picture.
std::vector<uint8_t> ImageMagickColours(const TTempDir& dir, const std::vector<uint8_t>& picture, const std::string& args) {
  WritePpm(dir.File("in.ppm"), picture);
  // A failed EXPECT does not stop the function. The result then stays empty if nothing readable
  // was written, and the size check in the calling test ends it.
  EXPECT_EQ(RunCommand("convert " + ShellQuote(dir.File("in.ppm")) + " " + args + " " + ShellQuote(dir.File("im.ppm"))), 0);
  std::vector<uint8_t> theirs;
  EXPECT_TRUE(ReadPpm(dir.File("im.ppm"), theirs));
  return theirs;
}

void LoadPicture(TPxBitmap& bmp, const std::vector<uint8_t>& picture) {
  bmp.Allocate(W, H, px24RGB);
  for (int y = 0; y < H; ++y) {
    uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < W; ++x) {
      const uint8_t* p = &picture[static_cast<size_t>((y * W + x) * 3)];
      // The picture is in RGB order while the bitmap rows hold blue first, so the outer channels
      // change places.
      row[3 * x] = p[2];
      row[3 * x + 1] = p[1];
      row[3 * x + 2] = p[0];
    }
  }
}

TEST(QuantizerOracle, PaletteConversionIsAsGoodAsImageMagick) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  const std::vector<uint8_t> picture = MakePicture();
  const std::vector<uint8_t> theirs = ImageMagickColours(dir, picture, "-colors 256");
  ASSERT_EQ(theirs.size(), picture.size());

  // File-backed storage: the conversion reads the rows through the file.
  {
    const bool onFile = true;
    TPxBitmap bmp;
    // Must come before LoadPicture, which allocates the pixels.
    bmp.SetMemoryThreshold(0);
    LoadPicture(bmp, picture);
    // Converts in place: from here on a row holds one palette index per pixel, and the original
    // colours survive just in picture.
    bmp.SetPixelFormat(px8p);
    ASSERT_EQ(bmp.PixelFormat(), px8p);
    std::vector<uint8_t> ours(picture.size());
    std::set<int> used;
    for (int y = 0; y < H; ++y) {
      const uint8_t* row = bmp.ScanLine(y);
      for (int x = 0; x < W; ++x) {
        used.insert(row[x]);
        const TRGBColor c = bmp.GetPaletteColor(row[x]);
        uint8_t* o = &ours[static_cast<size_t>((y * W + x) * 3)];
        o[0] = c.r;
        o[1] = c.g;
        o[2] = c.b;
      }
    }
    // The outside tool counts the colours of our result.
    WritePpm(dir.File("ours.ppm"), ours);
    std::string colours;
    ASSERT_EQ(RunCommand("convert " + ShellQuote(dir.File("ours.ppm")) + " -format %k info:", &colours), 0);
    EXPECT_LE(std::stoi(colours), 256);
    // The upper limit alone would also pass with a handful of colours, so most of the palette has
    // to be in use.
    EXPECT_GT(used.size(), 200u);

    const double psnrOurs = Psnr(picture, ours), psnrTheirs = Psnr(picture, theirs);
    std::printf("PSNR ours %.2f dB, ImageMagick -colors 256 %.2f dB (%s)\n", psnrOurs, psnrTheirs, onFile ? "file" : "memory");
    // Up to 1 dB worse than the reference is tolerated.
    EXPECT_GE(psnrOurs, psnrTheirs - 1.0);
  }
}

TEST(QuantizerOracle, FullSamplingMatchesImageMagickWithoutDither) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  const std::vector<uint8_t> picture = MakePicture();
  const std::vector<uint8_t> theirs = ImageMagickColours(dir, picture, "+dither -colors 256");
  ASSERT_EQ(theirs.size(), picture.size());
  TPxBitmap bmp;
  LoadPicture(bmp, picture);
  TRGBColor palette[256];
  // The constructor fills palette, which is read again below. Quality 100 leads to a sampling
  // factor of 1, so no pixel is skipped while learning.
  TPxQuantizer q(&bmp, palette, 256, 100);
  ASSERT_EQ(q.SamplingFactor(), 1);
  std::vector<uint8_t> ours(picture.size());
  for (int y = 0; y < H; ++y) {
    // The cast relies on TRGBColor being three bytes in the same blue, green, red order that
    // LoadPicture writes.
    const auto* row = reinterpret_cast<const TRGBColor*>(bmp.ScanLine(y));
    for (int x = 0; x < W; ++x) {
      const int i = q.ColorIndex(row[x]);
      // ColorIndex can return -1 for a colour it does not find, so the range is asserted before
      // palette is indexed.
      ASSERT_GE(i, 0);
      ASSERT_LT(i, 256);
      uint8_t* o = &ours[static_cast<size_t>((y * W + x) * 3)];
      o[0] = palette[i].r;
      o[1] = palette[i].g;
      o[2] = palette[i].b;
    }
  }
  const double psnrOurs = Psnr(picture, ours), psnrTheirs = Psnr(picture, theirs);
  std::printf("PSNR ours (every pixel learned) %.2f dB, ImageMagick +dither %.2f dB\n", psnrOurs, psnrTheirs);
  EXPECT_GE(psnrOurs, psnrTheirs - 1.0);
}

}  // namespace

namespace {

TEST(QuantizerOracle, PxtoolColorsWritesAPaletteImageAndRefusesDamagedInput) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  const std::vector<uint8_t> picture = MakePicture();
  WritePpm(dir.File("in.ppm"), picture);
  const std::string tool = ShellQuote(PxtoolPath());
  ASSERT_EQ(RunCommand(tool + " colors " + ShellQuote(dir.File("in.ppm")) + " " + ShellQuote(dir.File("out.ppm")) + " 16"), 0);
  std::string info;
  ASSERT_EQ(RunCommand("convert " + ShellQuote(dir.File("out.ppm")) + " -format '%k %w %h' info:", &info), 0);
  int colours = 0, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(info.c_str(), "%d %d %d", &colours, &w, &h), 3);
  EXPECT_LE(colours, 16);
  // A lower bound too, so an output collapsed to a few colours does not pass.
  EXPECT_GE(colours, 8);
  EXPECT_EQ(w, W);
  EXPECT_EQ(h, H);

  // A cut file is refused and the earlier output stays as it was.
  const std::vector<unsigned char> before = ReadAllBytes(dir.File("out.ppm"));
  // The header promises 92160 bytes of pixels but 100 follow, so the damage shows only once the
  // pixel data is read.
  std::vector<unsigned char> cut(picture.begin(), picture.begin() + 100);
  const std::string header = "P6\n192 160\n255\n";
  cut.insert(cut.begin(), header.begin(), header.end());
  WriteFileBytes(dir.File("cut.ppm"), cut);
  EXPECT_NE(RunCommand(tool + " colors " + ShellQuote(dir.File("cut.ppm")) + " " + ShellQuote(dir.File("out.ppm")) + " 2>/dev/null"), 0);
  EXPECT_EQ(ReadAllBytes(dir.File("out.ppm")), before);
}

}  // namespace
