// Gaussian blur in integer arithmetic, soft shadows, rounded alpha corners
// and 3 x 3 convolution of 8-bit images.
#pragma once

#include <string>
#include <vector>

#include "imaging/proc/PxResample.h"

// A 3 x 3 kernel, coefficients row by row from the top; divisor 0 counts as 1.
struct TPxFilter3x3 {
  int Values[9];
  int Divisor;
  const char* Name;
};
constexpr int PxPresetFilterCount = 9;
// "None", "Blur", "Edges", "Emboss", "High Pass 1..3", "Low Pass 1..2".
extern const TPxFilter3x3 PresetFilters[PxPresetFilterCount];

// Blurs every row then every column of a px8g or px24RGB bitmap; nothing for
// radius <= 0 or other formats.
void GaussianBlur(TPxBitmap* bitmap, double radius, const TPxProgressProc& progress = {});
// Blurs the inclusive rectangle (clamped to the image) of a px8g bitmap in
// place; nothing for radius <= 0 or other formats.
void GaussianBlurRect8(TPxBitmap* bitmap, int x1, int y1, int x2, int y2, double radius);

// Soft drop shadow through the alpha channel (created when missing); with
// enlarge the canvas grows to hold the shadow.
void AddSoftShadow(TPxBitmap* bitmap, int offsetX, int offsetY, TRGBColor shadowColor, bool enlarge,
                   double radius, const TPxProgressProc& progress = {});
// Black soft shadows of opaque 24-bit images, as AddSoftShadow (bitmap,
// offsetX, offsetY, black, enlarge true, radius) makes them. Such a shadow
// depends on the image's size only, so each size is blurred once and every
// later image of that size takes the kept alpha. Not for several threads at
// once.
class TPxSoftShadowCache {
public:
  // False, with the bitmap untouched, for an image the cache does not serve
  // (not 24-bit, or with an alpha channel that is not full).
  bool Apply(TPxBitmap* bitmap, int offsetX, int offsetY, double radius);
  void Clear() { FEntries.clear(); }
  int Size() const { return static_cast<int>(FEntries.size()); }

private:
  struct TEntry {
    int Width, Height, OffsetX, OffsetY;
    double Radius;
    int Margin;  // the image's place in the enlarged canvas
    std::vector<uint8_t> Alpha;  // the enlarged canvas's alpha, top-down
    int AlphaWidth, AlphaHeight;
  };
  std::vector<TEntry> FEntries;
};
// Soft shadow of one rectangle of the image through the alpha channel;
// returns the margin the shadow needs around the rectangle.
int AddSoftShadowRect(TPxBitmap* bitmap, int offsetX, int offsetY, int x1, int y1, int x2, int y2, double radius);
// Cuts rounded corners into the alpha channel (created when missing).
void RoundAlphaCorners(TPxBitmap* bitmap, int radiusX, int radiusY);
// 3 x 3 convolution of columns x1..x2-1, rows y1..y2-1 of a px8g bitmap.
void ApplyFilter3x3Rect8(TPxBitmap* bitmap, const TPxFilter3x3& filter, int x1, int y1, int x2, int y2);
