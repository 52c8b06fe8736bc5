// The image model's 4-byte CMYK pixels: bytes C, M, Y, K in inverted form
// (255 means no ink), converted to and from 24-bit colour.
#pragma once

#include <cstdint>

#include "imaging/model/PxCore.h"

// cmyk: byte 0 = C. Red = C * K / 255, green = M * K / 255, blue = Y * K / 255.
TRGBColor CmykToRgb(uint32_t cmyk);
// rgb: a packed colour (byte 0 = blue). K = the largest channel (1 for black),
// C = red * 255 / K, M = green * 255 / K, Y = blue * 255 / K. Byte 0 of the
// result is C.
uint32_t RgbToCmyk(uint32_t rgb);

inline uint32_t PackCMYKColor(const TCMYKColor& c) {
  return static_cast<uint32_t>(c.c) | (static_cast<uint32_t>(c.m) << 8) | (static_cast<uint32_t>(c.y) << 16) |
         (static_cast<uint32_t>(c.k) << 24);
}
inline TCMYKColor UnpackCMYKColor(uint32_t v) {
  return TCMYKColor{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                    static_cast<uint8_t>(v >> 24)};
}
