/*
 * Turns one row of packed pixels into an array of 24-bit colours, choosing the conversion by the
 * bitmap's pixel format. The bitmap supplies just the format and, for px8p, the palette; pixel
 * data comes from the row pointer. The two helpers cover the ink and float formats. The caller
 * provides a row holding width pixels and room for width colours.
 */
#include "imaging/proc/PxRowColors.h"

#include <cmath>
#include <cstring>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxColorSpace.h"

namespace {

// CMYK pixels are stored inverted (255 = no ink).
inline TRGBColor InvertedCmykToRgb(const uint8_t* p) {
  // The fourth byte scales the other three, so 0 there gives black and 255 leaves them unchanged:
  // 200 with 128 gives 25600 / 255 = 100.
  TRGBColor c;
  c.r = static_cast<uint8_t>(p[0] * p[3] / 255);
  c.g = static_cast<uint8_t>(p[1] * p[3] / 255);
  c.b = static_cast<uint8_t>(p[2] * p[3] / 255);
  return c;
}

inline uint8_t FloatToByte(float v) {
  // The negated test is true for NaN, which v <= 0 would let through to the cast.
  if (!(v > 0)) return 0;  // also NaN
  const double s = std::trunc(static_cast<double>(v) * 255.0);
  return s >= 255 ? 255 : static_cast<uint8_t>(s);
}

}  // namespace

void PxRowToColors(TPxBitmap* bitmap, const uint8_t* row, int width, TRGBColor* out) {
  switch (bitmap->PixelFormat()) {
    case px1g:
      for (int x = 0; x < width; ++x) {
        // The leftmost pixel is the top bit: x = 10 reads byte 1 with mask 0x20.
        const uint8_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        out[x] = TRGBColor{v, v, v};
      }
      break;
    case px8p: {
      const TRGBColor* pal = bitmap->Palette();
      for (int x = 0; x < width; ++x) out[x] = pal ? pal[row[x]] : TRGBColor{};
      break;
    }
    case px8g:
      for (int x = 0; x < width; ++x) out[x] = TRGBColor{row[x], row[x], row[x]};
      break;
    case px16g:
      for (int x = 0; x < width; ++x) {
        uint16_t v;
        // Copying avoids a misaligned 16-bit read from a byte pointer.
        std::memcpy(&v, row + 2 * x, 2);
        const uint8_t h = static_cast<uint8_t>(v >> 8);
        out[x] = TRGBColor{h, h, h};
      }
      break;
    case px24RGB:
      std::memcpy(out, row, static_cast<size_t>(width) * 3);
      break;
    case px32f:
      for (int x = 0; x < width; ++x) {
        float v;
        std::memcpy(&v, row + 4 * x, 4);
        const uint8_t b = FloatToByte(v);
        out[x] = TRGBColor{b, b, b};
      }
      break;
    case pxCMYK:
      for (int x = 0; x < width; ++x) out[x] = InvertedCmykToRgb(row + 4 * x);
      break;
    case pxRGB48:
      for (int x = 0; x < width; ++x) {
        uint16_t s[3];
        std::memcpy(s, row + 6 * x, 6);
        out[x] = MakeRGBColor(static_cast<uint8_t>(s[0] >> 8), static_cast<uint8_t>(s[1] >> 8),
                              static_cast<uint8_t>(s[2] >> 8));
      }
      break;
    case pxCIELab:
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = row + 3 * x;
        // The first byte goes into the lowest bits of the packed value.
        out[x] = CIELabToRGB(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                             static_cast<uint32_t>(p[2]) << 16);
      }
      break;
    default:
      for (int x = 0; x < width; ++x) out[x] = TRGBColor{};
      break;
  }
}
