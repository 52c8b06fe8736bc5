// Reading rows of any pixel format as 24-bit colours, for the routines that
// accept every format (thresholds, two-colour test, DIB writer).
#pragma once

#include <cstdint>

#include "imaging/model/PxCore.h"

class TPxBitmap;

// Converts `width` pixels of one row of the bitmap's format into colours:
// px1g white or black by the bit; px8p the palette entry; px8g (v, v, v);
// px16g the high byte; px24RGB the pixel; px32f Trunc(v x 255) limited to
// 0..255; pxCMYK and pxCIELab through their RGB conversions; pxRGB48 the high
// bytes of the samples. Format none gives black.
void PxRowToColors(TPxBitmap* bitmap, const uint8_t* row, int width, TRGBColor* out);
