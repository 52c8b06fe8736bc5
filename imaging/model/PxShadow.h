// Soft-shadow painters for the views' background around the image: a band
// right of the image and one below it (crop-shadow style), and a blurred
// shadow all round (soft-shadow style).
#pragma once

#include <cstdint>

class TBitmap;
class TCanvas;

// The band right of an image (x1 = image right, y1 = image top, x2 = x1 + 5,
// y2 = image bottom + 3). Mode 1 fills with colour, mode 2 darkens, mode 3
// draws a gray ramp. Pixels go to bitmap (24-bit) where they lie inside it,
// else through canvas; pixels outside both are skipped.
void PaintVerticalShadow(TCanvas* canvas, TBitmap* bitmap, int x1, int y1, int x2, int y2, int mode,
                         int32_t color);
// The band below an image (x1 = image left, y1 = image bottom, x2 = image
// right + 4, y2 = y1 + 5); modes as above with rows and columns exchanged.
void PaintHorizontalShadow(TCanvas* canvas, TBitmap* bitmap, int x1, int y1, int x2, int y2, int mode,
                           int32_t color);
// Darkens a 5-pixel blurred border around the image rectangle of a 24-bit
// bitmap.
void PaintBlurredShadow(TBitmap* bitmap, int left, int top, int right, int bottom, int32_t color);
