// Rotation by any angle (three-shear core and right-angle turns) and
// mirroring. Angles are in degrees, positive turns counter-clockwise on
// screen; the image grows to hold the whole turned page and uncovered areas
// take the background.
#pragma once

#include "imaging/proc/PxResample.h"

// True for an angle without fraction whose value is a multiple of 90.
bool IsRightAngle(double angle);

// Rotates in place; angle 0 does nothing. Dispatches by pixel format:
// px24RGB through the three-shear rotation (linear blending with
// antialias), px1g through the nearest-neighbour 1-bit rotation (white
// background when all three channels are non-zero), px8g/px8p through the
// one-byte three-shear rotation (background = gray level of the colour),
// every other format through whole-pixel nearest rotation.
void RotateBitmap(TPxBitmap* bitmap, double angle, bool antialias, TRGBColor background,
                  const TPxProgressProc& progress = {});
// The three-shear rotation of one byte per pixel (px8g, px8p); other formats
// are left alone. Used for alpha channels.
void RotateBitmap8(TPxBitmap* bitmap, double angle, bool antialias, uint8_t background,
                   const TPxProgressProc& progress = {});

// Exact quarter turns; the target is allocated with swapped sides in the
// source's format. Clockwise: target(x, y) = source(y, H - 1 - x);
// counter-clockwise: target(x, y) = source(W - 1 - y, x).
void Rotate90Clockwise24(TPxBitmap* source, TPxBitmap* target);
void Rotate90CounterClockwise24(TPxBitmap* source, TPxBitmap* target);
void Rotate90Clockwise8(TPxBitmap* source, TPxBitmap* target);
void Rotate90CounterClockwise8(TPxBitmap* source, TPxBitmap* target);

// Mirrors in place, alpha channel included: direction 0 left-right,
// 1 top-bottom. Every pixel format.
void FlipBitmap(TPxBitmap* bitmap, int direction);
