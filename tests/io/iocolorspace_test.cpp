// Row conversions between file colour spaces and the image model's layouts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "FakeFormat.h"
#include "imaging/io/PxColorSpaceRow.h"
#include "platform/core/Files.h"
#include "tests/common/TestUtil.h"

using Bytes = std::vector<uint8_t>;

// Checks the conversion of pixel rows from one colour space to another by feeding short byte rows
// to ConvertColorSpaceRow and comparing the output byte by byte, with a tolerance for Lab. The
// packed-pixel helpers RgbToCmyk and CmykToRgb are tested apart, on single 32-bit values. Output
// buffers are mostly prefilled with 0xEE, so a byte the converter did not write shows up in the
// comparison. The last test covers the trace log instead.
class ColorRowTest : public IOTest {};

TEST_F(ColorRowTest, CmykPixelsBlackAndWhite) {
  const uint32_t black = RgbToCmyk(0x000000);
  EXPECT_EQ(black, 0x01000000u) << "C = M = Y = 0, K = 1";
  EXPECT_EQ(CmykToRgb(black), (TRGBColor{0, 0, 0}));
  EXPECT_EQ(RgbToCmyk(0xFFFFFF), 0xFFFFFFFFu);
  EXPECT_EQ(CmykToRgb(0xFFFFFFFF), (TRGBColor{255, 255, 255}));
  // Round trip up to truncation.
  for (uint32_t c : {0x102030u, 0xFF0080u, 0x7F7F7Fu, 0x010203u}) {
    const TRGBColor back = CmykToRgb(RgbToCmyk(c));
    EXPECT_NEAR(back.b, c & 0xFF, 1);
    EXPECT_NEAR(back.g, (c >> 8) & 0xFF, 1);
    EXPECT_NEAR(back.r, (c >> 16) & 0xFF, 1);
  }
  EXPECT_EQ(ConvertColorSpaceRowProc, ConvertColorSpaceRow);
}

TEST_F(ColorRowTest, ConversionTable) {
  struct TCase {
    const char* Name;
    int From, To;
    Bytes Src;
    Bytes Want;
  };
  // Gray is cut, not rounded: B 200, G 50, R 100 gives 21 + 35.5 + 16 = 72.5, stored as 72. In the
  // clamping row, Cr 255 pushes red to about 433, stored as 255, while green lands at 164.
  const TCase cases[] = {
      {"RGB to BGR", csRGB, csBGR, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
      {"BGR copy", csBGR, csBGR, {1, 2, 3}, {1, 2, 3}},
      {"BGR to gray (21/71/8)", csBGR, csGray, {200, 50, 100, 0, 0, 255}, {72, 53}},
      {"BGR black to CMYK", csBGR, csCMYK, {0, 0, 0}, {0, 0, 0, 1}},
      {"CMYK to BGR", csCMYK, csBGR, {255, 128, 0, 255}, {0, 128, 255}},
      {"16-bit little-endian", csRGB48LE, csBGR, {0xFF, 0x12, 0x00, 0x34, 0xFF, 0xFF}, {0xFF, 0x34, 0x12}},
      {"16-bit big-endian", csRGB48BE, csBGR, {0x12, 0xFF, 0x34, 0x00, 0xFF, 0xFF}, {0xFF, 0x34, 0x12}},
      {"YCbCr gray", csYCbCr, csBGR, {128, 128, 128, 0, 128, 128}, {128, 128, 128, 0, 0, 0}},
      {"YCbCr clamps", csYCbCr, csBGR, {255, 128, 255}, {255, 164, 255}},
  };
  for (const TCase& c : cases) {
    Bytes src = c.Src;
    Bytes dst(c.Want.size(), 0xEE);
    // Bytes per source pixel, needed because the converter takes a pixel count: six bytes of
    // 16-bit RGB are one pixel, six bytes of BGR are two.
    const int unit = c.From == csRGB48LE || c.From == csRGB48BE ? 6 : c.From == csCMYK ? 4 : 3;
    ConvertColorSpaceRow(src.data(), c.From, dst.data(), c.To, static_cast<int>(src.size()) / unit, nullptr);
    EXPECT_EQ(dst, c.Want) << c.Name;
  }
}

TEST_F(ColorRowTest, InvertedSixByteCmykRewritesItsSource) {
  // Two pixels: full ink black, then no ink; a sentinel after 12 bytes.
  Bytes src = {0, 0, 0, 255, 9, 9, 0, 0, 0, 0, 9, 9, 0x5A};
  Bytes dst(6, 0xEE);
  ConvertColorSpaceRow(src.data(), csCMYK6, dst.data(), csBGR, 2, nullptr);
  EXPECT_EQ(dst, (Bytes{0, 0, 0, 255, 255, 255}));
  // The four ink bytes of each pixel are inverted in the caller's own buffer and the two extra
  // bytes stay, so a caller that needs the source row again must copy it first.
  EXPECT_EQ(src, (Bytes{255, 255, 255, 0, 9, 9, 255, 255, 255, 255, 9, 9, 0x5A}));
}

TEST_F(ColorRowTest, LabRoundTripAndUnsupportedPairs) {
  Bytes rgb = {10, 200, 30, 255, 255, 255, 0, 0, 0};
  Bytes lab(9), back(9);
  ConvertColorSpaceRow(rgb.data(), csBGR, lab.data(), csCIELab, 3, nullptr);
  ConvertColorSpaceRow(lab.data(), csCIELab, back.data(), csBGR, 3, nullptr);
  for (size_t i = 0; i < rgb.size(); ++i) EXPECT_NEAR(back[i], rgb[i], 8) << i;  // 8-bit Lab is coarse
  // A pair without a conversion leaves the output untouched and reports nothing, even for equal
  // spaces such as CMYK to CMYK.
  for (auto pair : {std::pair{csCMYK, csCMYK}, std::pair{csRGB, csGray}, std::pair{csBGR, csRGB48LE},
                    std::pair{csYCbCr, csCMYK}, std::pair{csGray, csBGR}}) {
    Bytes src(12, 0x40), dst(12, 0xEE);
    ConvertColorSpaceRow(src.data(), pair.first, dst.data(), pair.second, 2, nullptr);
    EXPECT_EQ(dst, Bytes(12, 0xEE)) << pair.first << " -> " << pair.second;
  }
}

TEST_F(ColorRowTest, TraceLinesOnlyWithATraceFile) {
  TTempDir dir;
  const std::string name = dir.File("trace.log");
  LogTrace("nothing");
  EXPECT_FALSE(FileExists(name));
  SetTraceFileName(name);
  LogTrace("first");
  LogTrace("second");
  SetTraceFileName("");
  const auto bytes = ReadAllBytes(name);
  const std::string text(bytes.begin(), bytes.end());
  // The search begins at the separator, which leaves the text before it on the line unchecked.
  EXPECT_NE(text.find(" : first\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" : second\n"), std::string::npos) << text;
}
