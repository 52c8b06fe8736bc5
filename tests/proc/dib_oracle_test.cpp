// ImageMagick judges the DIB reader and writer: BMP files it writes must
// decode (without their 14-byte file header) to the pixels it reads back
// itself, and the DIBs we write, given a file header, must read back in
// ImageMagick as the pixels we wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ProcTestUtil.h"
#include "imaging/proc/PxDib.h"
#include "tests/common/TestUtil.h"

namespace {

struct TPpm {
  int Width = 0, Height = 0;
  // Three bytes per pixel, rows from the top down with no padding, so pixel (x, y) starts at 3 *
  // (y * Width + x).
  std::vector<uint8_t> Rgb;  // red, green, blue
};

// Reads a binary PPM with 8-bit samples: four text tokens, one whitespace byte, then the pixels.
// On failure Width and Height may already be set while Rgb is not filled.
bool ParsePpm(const std::vector<unsigned char>& d, TPpm& out) {
  size_t pos = 0;
  auto token = [&]() {
    std::string t;
    while (pos < d.size()) {
      if (d[pos] == '#') {
        while (pos < d.size() && d[pos] != '\n') ++pos;
      } else if (std::isspace(d[pos])) {
        // Whitespace before a token is skipped, but the one after it is left unread, so pos stops
        // right behind the token.
        if (!t.empty()) break;
        ++pos;
      } else {
        t += static_cast<char>(d[pos++]);
      }
    }
    return t;
  };
  if (token() != "P6") return false;
  out.Width = std::atoi(token().c_str());
  out.Height = std::atoi(token().c_str());
  if (std::atoi(token().c_str()) != 255) return false;
  // Exactly one whitespace byte separates the header from the pixels. Skipping more would swallow
  // samples whose value happens to be that of a space or newline.
  ++pos;
  const size_t n = static_cast<size_t>(out.Width) * out.Height * 3;
  if (d.size() < pos + n) return false;
  out.Rgb.assign(d.begin() + static_cast<std::ptrdiff_t>(pos), d.begin() + static_cast<std::ptrdiff_t>(pos + n));
  return true;
}

// A test picture with many colours, a few of them repeated.
void WriteTestPpm(const std::string& path, int w, int h) {
  // At 37 x 23 each column has its own red and each row its own green, so all 851 pixels differ.
  // That is more than a 256-entry palette can hold, which is why the palette cases are compared
  // with the BMP read back and not with this picture.
  std::string s = "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      s += static_cast<char>((x * 7) % 256);
      s += static_cast<char>((y * 11) % 256);
      s += static_cast<char>(((x * y) % 5) * 60);
    }
  WriteFileBytes(path, std::vector<unsigned char>(s.begin(), s.end()));
}

TPpm MagickPixels(const std::string& file) {
  TPpm p;
  const std::string out = file + ".ppm";
  // A depth of 8 gives the maximum value 255 that ParsePpm insists on. Failures are recorded
  // without stopping, as a function returning a value cannot use ASSERT; the caller's size checks
  // then end the test.
  EXPECT_EQ(RunCommand("convert " + ShellQuote(file) + " -alpha off -depth 8 " + ShellQuote("ppm:" + out)), 0);
  if (!ParsePpm(ReadAllBytes(out), p)) ADD_FAILURE() << "unreadable " << out;
  return p;
}

// The top byte is widened before the shift because a value of 128 or more shifted by 24 would
// overflow a signed int.
uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

}  // namespace

TEST(DibOracle, MagickBmpsDecodeToTheSamePixels) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  const std::string src = dir.File("src.ppm");
  WriteTestPpm(src, 37, 23);
  struct Case {
    // Must end with the format prefix, since the quoted file name is appended straight after it.
    const char* options;
    int bits;
    // A full 5-bit channel, 31, becomes 248 by shifting but 255 by scaling, a difference of 7.
    int tolerance;  // 5- and 6-bit channels are widened differently
  } cases[] = {
      {"-type truecolor BMP3:", 24, 0},
      {"-type truecolor BMP:", 24, 0},  // 124-byte header
      {"-type palette -compress none BMP3:", 8, 0},
      {"-type palette -compress RLE BMP3:", 8, 0},
      {"-colors 16 -type palette BMP3:", 4, 0},
      {"-monochrome BMP3:", 1, 0},
      {"-define bmp:subtype=RGB565 BMP:", 16, 7},
      {"-define bmp:subtype=RGB555 BMP:", 16, 7},
      {"-alpha set -type truecoloralpha BMP:", 32, 0},
  };
  // ImageMagick writes every case at once, then reads them all back in one run.
  const size_t n = sizeof cases / sizeof cases[0];
  std::string write, names;
  for (size_t i = 0; i < n; ++i) {
    const std::string bmp = dir.File("out" + std::to_string(i) + ".bmp");
    write += "convert " + ShellQuote(src) + " " + cases[i].options + ShellQuote(bmp) + " & ";
    names += " " + ShellQuote(bmp);
  }
  // A plain wait returns zero whatever the background jobs did, so a case that wrote no file shows
  // up only in the steps below.
  ASSERT_EQ(RunCommand("{ " + write + "wait; }"), 0);
  // The %d numbers the pictures from 0 in the order of the names, so back3.ppm belongs to
  // out3.bmp.
  ASSERT_EQ(RunCommand("convert" + names + " -alpha off -depth 8 " + ShellQuote("ppm:" + dir.File("back%d.ppm"))), 0);
  for (size_t i = 0; i < n; ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.options);
    const auto file = ReadAllBytes(dir.File("out" + std::to_string(i) + ".bmp"));
    ASSERT_GT(file.size(), 54u);
    // The offset of the pixels sits at byte 10 of the file header. Taking it from there works for
    // longer headers and colour tables of differing size.
    const uint32_t offBits = Le32(&file[10]);
    ASSERT_LE(offBits, file.size());
    TPxBitmap ours;
    const int bits = DIBToPxBitmap(file.data() + 14, file.size() - 14, &ours, file.data() + offBits,
                                   file.size() - offBits);
    ASSERT_EQ(bits, c.bits);
    TPpm ref;
    ASSERT_TRUE(ParsePpm(ReadAllBytes(dir.File("back" + std::to_string(i) + ".ppm")), ref));
    ASSERT_EQ(ours.Width(), ref.Width);
    ASSERT_EQ(ours.Height(), ref.Height);
    int worst = 0;
    for (int y = 0; y < ref.Height; ++y)
      for (int x = 0; x < ref.Width; ++x) {
        const uint8_t* r = &ref.Rgb[3 * (static_cast<size_t>(y) * ref.Width + x)];
        TRGBColor o;
        if (ours.PixelFormat() == px1g) {
          const uint8_t v = Bit(ours, x, y) ? 255 : 0;
          o = TRGBColor{v, v, v};
        } else {
          o = Pixel24(ours, x, y);
        }
        // One largest difference over all pixels and channels is kept, so a bad case gives a
        // single failure.
        worst = std::max({worst, std::abs(o.r - r[0]), std::abs(o.g - r[1]), std::abs(o.b - r[2])});
      }
    EXPECT_LE(worst, c.tolerance);
  }
}

TEST(DibOracle, MagickReadsOurDibs) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  for (TPxBitmapPixelFormat f : {px1g, px8g, px8p, px24RGB, pxRGB48}) {
    SCOPED_TRACE(int(f));
    TPxBitmap b(29, 11, f);
    FillRandom(b, 70 + f);
    TGlobalBlockHolder h(_CopyBitmaptoDIBEx(&b, 0, 0, 0, 0));
    ASSERT_TRUE(h.Get());
    const auto* dib = static_cast<const unsigned char*>(GlobalLock(h.Get()));
    const size_t size = GlobalSize(h.Get());
    // Colour tables take four bytes per entry: 2 x 4 = 8 or 256 x 4 = 1024. The 48-bit source has
    // none, like the 24-bit one.
    const uint32_t tableBytes = f == px1g ? 8 : (f == px8g || f == px8p) ? 1024 : 0;
    std::vector<unsigned char> file = {'B', 'M'};
    auto put32 = [&](uint32_t v) {
      for (int i = 0; i < 4; ++i) file.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    put32(static_cast<uint32_t>(14 + size));
    put32(0);
    // File header, 40-byte info header and table come before the pixels: 62 for px1g, 1078 for the
    // 8-bit formats and 54 for the rest.
    put32(14 + 40 + tableBytes);
    // The bytes must be copied before GlobalUnlock, as the pointer is good only while the block is
    // locked.
    file.insert(file.end(), dib, dib + size);
    GlobalUnlock(h.Get());
    const std::string path = dir.File("ours.bmp");
    WriteFileBytes(path, file);
    const TPpm ref = MagickPixels(path);
    ASSERT_EQ(ref.Width, 29);
    ASSERT_EQ(ref.Height, 11);
    TPxBitmap back;  // what our own reader makes of it, in 24 bits
    ASSERT_GT(DIBToPxBitmap(h.Get(), &back), 0);
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 29; ++x) {
        const uint8_t* r = &ref.Rgb[3 * (static_cast<size_t>(y) * 29 + x)];
        TRGBColor want;
        if (f == px1g) {
          const uint8_t v = Bit(b, x, y) ? 255 : 0;
          want = TRGBColor{v, v, v};
        } else if (f == px8g) {
          const uint8_t v = b.ScanLine(y)[x];
          want = TRGBColor{v, v, v};
        } else if (f == px8p) {
          want = b.GetPaletteColor(b.ScanLine(y)[x]);
        } else if (f == px24RGB) {
          want = Pixel24(b, x, y);
        } else {
          // Samples are two bytes each with the high byte second, so offsets 1, 3 and 5 give the
          // 8-bit values expected in the DIB.
          const uint8_t* p = b.ScanLine(y) + 6 * x;
          want = MakeRGBColor(p[1], p[3], p[5]);
        }
        ASSERT_EQ(MakeRGBColor(r[0], r[1], r[2]), want) << x << "," << y;
      }
  }
}
