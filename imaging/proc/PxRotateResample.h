// Rotations by inverse mapping: nearest-neighbour for 1-bit pages, one-byte
// images and every other format, and bilinear/bicubic for 24-bit pages and
// one-byte alpha channels.
#pragma once

#include "imaging/proc/PxResample.h"

// Nearest-neighbour rotation of a px1g page; background bit 1 is white.
// Exact +-90, 270 and +-180 are pixel moves.
void RotateBitmap1Bit(TPxBitmap* bitmap, int backgroundBit, const TPxProgressProc& progress, double angle);
// The same for px8g/px8p images; other formats are left alone.
void RotateBitmap8Nearest(TPxBitmap* bitmap, uint8_t background, double angle);
// Resampling rotation: quality 1 bilinear, 2 bicubic (others as bilinear).
void RotateQuality24(TPxBitmap* bitmap, TRGBColor background, int quality, const TPxProgressProc& progress,
                     double angle);
void RotateQuality8(TPxBitmap* bitmap, uint8_t background, int quality, double angle);
// Nearest-neighbour rotation of whole pixels for any format; the background
// is a colour for colour formats and the gray level for gray ones.
void RotateBitmapOther(TPxBitmap* bitmap, TRGBColor background, const TPxProgressProc& progress, double angle);
