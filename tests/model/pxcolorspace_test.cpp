#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "imaging/model/PxColorSpace.h"
#include "platform/core/Streams.h"

namespace {

TEST(ColorSpaceTest, LabOfWhiteBlackAndBack) {
  const TCIELabColor white = RGBToCIELab(MakeRGBColor(255, 255, 255));
  EXPECT_NEAR(white.l, 255, 1);
  EXPECT_NEAR(white.a, 0, 1);
  EXPECT_NEAR(white.b, 0, 1);
  EXPECT_EQ(CIELabToRGB(white), MakeRGBColor(255, 255, 255));
  EXPECT_EQ(RGBToCIELab(MakeRGBColor(0, 0, 0)), TCIELabColor{});
  EXPECT_EQ(CIELabToRGB(TCIELabColor{}), MakeRGBColor(0, 0, 0));
  // Packed form: blue in the low byte.
  const TCIELabColor red = RGBToCIELab(0xFF0000);
  EXPECT_EQ(red.l, 135);  // L* 53.2
  EXPECT_GT(red.a, 70);
  EXPECT_GT(red.b, 60);
  // A round trip stays near the colour: the 8-bit record truncates, which
  // costs most in dark saturated colours; grays come back almost exactly.
  std::mt19937 rng(3);
  for (int i = 0; i < 500; ++i) {
    const auto b = uint8_t(rng()), g = uint8_t(rng()), r = uint8_t(rng());
    const TRGBColor c = MakeRGBColor(r, g, b);
    const TCIELabColor lab = RGBToCIELab(c);
    if (lab.a == -128 || lab.a == 127 || lab.b == -128 || lab.b == 127) continue;  // clipped
    const TRGBColor back = CIELabToRGB(lab);
    EXPECT_NEAR(back.r, c.r, 24);
    EXPECT_NEAR(back.g, c.g, 24);
    EXPECT_NEAR(back.b, c.b, 24);
  }
  for (int v = 0; v < 256; v += 5) {
    const TRGBColor back = CIELabToRGB(RGBToCIELab(MakeRGBColor(uint8_t(v), uint8_t(v), uint8_t(v))));
    EXPECT_NEAR(back.g, v, 3) << v;
  }
}

TEST(ColorSpaceTest, ExifBlockTest) {
  EXPECT_TRUE(IsExifBlock("Exif\0\0MM", 8));
  EXPECT_TRUE(IsExifBlock("Exif\0\0", 6));
  EXPECT_FALSE(IsExifBlock("Exif\0\0", 5));  // too short to hold the header
  EXPECT_FALSE(IsExifBlock("ExifX\0", 6));
  EXPECT_FALSE(IsExifBlock(nullptr, 6));
}

TEST(ColorSpaceTest, SeekTiffHeader) {
  TMemoryStream s;
  std::vector<uint8_t> data(2048, 0);
  const uint8_t header[8] = {'I', 'I', 42, 0, 16, 0, 0, 0};
  std::memcpy(&data[512], header, 8);
  // An earlier header whose directory lies beyond the stream is skipped.
  const uint8_t far[8] = {'M', 'M', 0, 42, 0, 0, 0x10, 0};
  std::memcpy(&data[100], far, 8);
  s.WriteBuffer(data.data(), int64_t(data.size()));
  s.SetPosition(0);
  EXPECT_EQ(SeekTIFFHeader(s), 512);
  EXPECT_EQ(s.Position(), 0);
  s.SetPosition(600);
  EXPECT_EQ(SeekTIFFHeader(s), -1);
  EXPECT_EQ(s.Position(), 600);
}

TEST(ColorSpaceTest, TextToFloatAnySeparator) {
  EXPECT_DOUBLE_EQ(TextToFloatAnySeparator("1,5", 9), 1.5);
  EXPECT_DOUBLE_EQ(TextToFloatAnySeparator("2.25", 9), 2.25);
  EXPECT_DOUBLE_EQ(TextToFloatAnySeparator("abc", 9), 9);
  EXPECT_DOUBLE_EQ(TextToFloatAnySeparator("", -1), -1);
}

}  // namespace
