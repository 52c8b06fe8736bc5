/*
 * Checks the basic pixel helpers against fixed expected values: bit and channel counts per format,
 * conversions between colour layouts, and integer clamping, rounding and ordering. The tests share
 * no fixture or variables, so each can run alone.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "imaging/model/PxCore.h"

TEST(PxCore, FormatTables) {
  struct Row {
    TPxBitmapPixelFormat f;
    int bits, channels;
  } rows[] = {{pxNone, 0, 0}, {px1g, 1, 1},     {px8p, 8, 1},    {px8g, 8, 1},    {px16g, 16, 1},
              {px24RGB, 24, 3}, {px32f, 32, 1}, {pxCMYK, 32, 4}, {pxRGB48, 48, 3}, {pxCIELab, 24, 3}};
  for (const auto& r : rows) {
    EXPECT_EQ(BitsOfFormat(r.f), r.bits) << int(r.f);
    EXPECT_EQ(ChannelsOfFormat(r.f), r.channels) << int(r.f);
  }
  // A value outside the enumeration must give 0 bits, the same as pxNone.
  EXPECT_EQ(BitsOfFormat(static_cast<TPxBitmapPixelFormat>(42)), 0);
}

TEST(PxCore, ColourHelpers) {
  const TRGBColor c = MakeRGBColor(1, 2, 3);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&c);
  EXPECT_EQ(bytes[0], 3);  // blue first in memory
  EXPECT_EQ(bytes[2], 1);
  EXPECT_EQ(PackRGBColor(c), 0x010203u);
  // The three pure levels add up to 254 but white gives 255, so rounding must come after the
  // weighted sum, not per channel.
  EXPECT_EQ(GrayLevelOfColor(0xFF0000), 53);   // red
  EXPECT_EQ(GrayLevelOfColor(0x00FF00), 181);  // green
  EXPECT_EQ(GrayLevelOfColor(0x0000FF), 20);   // blue
  EXPECT_EQ(GrayLevelOfColor(0xFFFFFF), 255);
  // The top byte is dropped, 0x34 and 0x78 trade places and 0x56 stays.
  EXPECT_EQ(SwapRedBlue(0x12345678), 0x00785634u);
  EXPECT_TRUE(SameRGBColor(0xAA123456, 0x00123456));
  EXPECT_FALSE(SameRGBColor(0x123457, 0x123456));
  // TColor holds red in the low byte.
  const TRGBColor fromColor = ColorToRGBColor(0x0000FF);
  EXPECT_EQ(fromColor.r, 255);
  EXPECT_EQ(fromColor.b, 0);
  // A system colour resolves through the lookup (window background = white).
  const TRGBColor window = ColorToRGBColor(static_cast<TColor>(0xFF000005));
  EXPECT_EQ(window, MakeRGBColor(255, 255, 255));
}

TEST(PxCore, NumericHelpers) {
  // With the bounds crossed (low 10, high 3) the low bound wins.
  EXPECT_EQ(ClampInt(5, 10, 3), 10);
  EXPECT_EQ(ClampInt(5, 0, 3), 3);
  EXPECT_EQ(ClampInt(2, 0, 3), 2);
  EXPECT_EQ(ClampByte(-1), 0);
  EXPECT_EQ(ClampByte(256), 255);
  EXPECT_EQ(RoundUpToInt(2.0), 2);
  EXPECT_EQ(RoundUpToInt(2.1), 3);
  EXPECT_EQ(RoundUpToInt(-1.5), -1);
  EXPECT_EQ(RoundDownToInt(-1.5), -2);
  EXPECT_EQ(RoundDownToInt(2.9), 2);
  // Equal values: the first wins (visible with signed zeros).
  EXPECT_TRUE(std::signbit(FloatMin(-0.0, 0.0)));
  EXPECT_TRUE(std::signbit(FloatMax(-0.0, 0.0)));
  int x1 = 5, y1 = 1, x2 = 2, y2 = 0;
  // Each axis is sorted on its own; here both x and y swap.
  OrderCorners(x1, y1, x2, y2);
  EXPECT_EQ(x1, 2);
  EXPECT_EQ(x2, 5);
  EXPECT_EQ(y1, 0);
  EXPECT_EQ(y2, 1);
}
