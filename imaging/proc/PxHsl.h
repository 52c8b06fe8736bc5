// Hue/saturation/lightness conversion, the negative of a rectangle in every
// pixel format, and histogram matching.
#pragma once

#include <cstdint>

#include "imaging/model/PxCore.h"
#include "imaging/proc/PxProcProgress.h"

class TPxBitmap;

// color packed blue bits 0-7, green 8-15, red 16-23; results in 0..1. Gray
// gives hue and saturation 0.
void RgbToHsl(uint32_t color, double& hue, double& saturation, double& lightness);
// Hue wrapped once into 0..1, saturation and lightness limited to 0..1; each
// channel rounded (halves to even) and limited to 0..255.
void HslToRgb(double hue, double saturation, double lightness, TRGBColor& color);

// Inverts columns x1 .. x2 - 1 and rows y1 .. y2 - 1 (limited to the image;
// note the argument order: y2 before x2):
// px1g bits, px8p the whole palette, px8g/px16g/px24RGB every sample, px32f
// v -> 1 - v, pxRGB48 v -> 65535 - v, pxCMYK and pxCIELab through RGB.
void NegativeRect(TPxBitmap* bitmap, int x1, int y1, const TPxProgressProc& progress, int y2, int x2);

// Nothing unless the reference is px24RGB and neither image is empty;
// otherwise remaps each channel of a px24RGB or pxRGB48 target so that its
// histogram follows the reference's. Size and format are kept.
void MatchHistogram(TPxBitmap* reference, TPxBitmap* target);
