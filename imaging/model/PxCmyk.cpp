/*
 * Converts between packed RGB and inverted CMYK by integer scaling against K, rounding down: red
 * 100, green 50, blue 200 gives C 127, M 63, Y 255, K 200, and returns as 99, 49, 200.
 */
#include "imaging/model/PxCmyk.h"

TRGBColor CmykToRgb(uint32_t cmyk) {
  const unsigned c = cmyk & 0xFF, m = (cmyk >> 8) & 0xFF, y = (cmyk >> 16) & 0xFF, k = cmyk >> 24;
  return MakeRGBColor(static_cast<uint8_t>(c * k / 255), static_cast<uint8_t>(m * k / 255),
                      static_cast<uint8_t>(y * k / 255));
}

uint32_t RgbToCmyk(uint32_t rgb) {
  const unsigned b = rgb & 0xFF, g = (rgb >> 8) & 0xFF, r = (rgb >> 16) & 0xFF;
  unsigned k = r > g ? r : g;
  if (b > k) k = b;
  if (k == 0) k = 1;
  const unsigned c = r * 255 / k, m = g * 255 / k, y = b * 255 / k;
  return c | (m << 8) | (y << 16) | (k << 24);
}
