/*
 * Paints drop shadows beside a rectangle, either as a plain, darkened or grey-ramp band along one
 * edge or as a blurred halo around it. The two band painters share a per-call pixel target that
 * prefers a 24-bit bitmap and falls back to the canvas, so they can loop without clipping. The
 * halo works on a 24-bit bitmap only, through a temporary 8-bit mask. Darkening multiplies the
 * pixels already there, so painting the same shadow twice without restoring the background makes
 * it darker.
 */
#include "imaging/model/PxShadow.h"

#include <algorithm>
#include <cmath>

#include "imaging/model/PxBitmap.h"
#include "imaging/proc/PxFilters.h"
#include "platform/core/Canvas.h"
#include "platform/core/Graphics.h"

namespace {

// One pixel, through the 24-bit bitmap when it holds it, else the canvas.
class TShadowTarget {
public:
  TShadowTarget(TCanvas* canvas, TBitmap* bitmap)
      : FCanvas(canvas), FBitmap(bitmap && bitmap->PixelFormat() == pf24bit ? bitmap : nullptr) {}

  // Null also sends the caller to the canvas, so a point beyond the bitmap's edge is still drawn
  // if the canvas covers it.
  uint8_t* InBitmap(int x, int y) {
    if (!FBitmap || x < 0 || y < 0 || x >= FBitmap->Width() || y >= FBitmap->Height()) return nullptr;
    return FBitmap->ScanLine(y) + 3 * x;
  }
  bool InCanvas(int x, int y) const {
    return FCanvas && x >= 0 && y >= 0 && x < FCanvas->Width() && y < FCanvas->Height();
  }
  // The factor must stay within 0..1: on the canvas path a larger channel result would spill into
  // the next channel's bits.
  void Darken(int x, int y, double factor) {
    if (uint8_t* p = InBitmap(x, y)) {
      for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::trunc(p[c] * factor));
    } else if (InCanvas(x, y)) {
      const int32_t v = FCanvas->GetPixel(x, y);
      int32_t out = 0;
      for (int c = 0; c < 3; ++c) out |= int32_t(std::trunc(((v >> (8 * c)) & 0xFF) * factor)) << (8 * c);
      FCanvas->SetPixel(x, y, out);
    }
  }
  void Set(int x, int y, int32_t color) {  // red in the low byte
    if (uint8_t* p = InBitmap(x, y)) {
      // Bitmap rows hold blue first, hence the reversed byte order.
      p[0] = uint8_t(color >> 16);
      p[1] = uint8_t(color >> 8);
      p[2] = uint8_t(color);
    } else if (InCanvas(x, y)) {
      FCanvas->SetPixel(x, y, color & 0xFFFFFF);
    }
  }
  // Right and bottom exclusive.
  void Fill(int left, int top, int right, int bottom, int32_t color) {
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) Set(x, y, color);
  }

private:
  TCanvas* FCanvas;
  TBitmap* FBitmap;
};

int32_t Gray(int v) {
  v = std::clamp(v, 0, 255);
  return v | v << 8 | v << 16;
}

// The mode-3 ramp; transposed draws it with rows and columns exchanged.
void GrayRamp(TShadowTarget& t, int x1, int y1, int x2, int y2, bool transposed) {
  const int w = transposed ? y2 - y1 + 1 : x2 - x1 + 1;  // band thickness
  const int h = transposed ? x2 - x1 + 1 : y2 - y1 + 1;  // band length
  if (w <= 0 || h <= 0) return;
  const double e = std::exp(1.0);
  // Start offset that cuts the far end diagonally: with w = 5 and h = 20 it grows from i = 17 and
  // reaches 4 at i = 20, leaving two pixels.
  int s = 0;
  for (int i = 0; i <= h; ++i) {
    if (i > h - w + 1) ++s;
    // Falls along the length as exp(-3i/h), from 255 at i = 0 to 12 at i = h.
    const int r = std::clamp(int(std::trunc(std::exp(double(h - 3 * i) / h) / e * 255)), 0, 255);
    for (int j = s; j <= w; ++j) {
      // Across the band the level rises from 93 to 255; r exceeds that minimum only in about the
      // first third of the length.
      const int level = std::max(int(std::trunc(std::exp(double(j) / w) / e * 255)), r);
      if (transposed)
        t.Set(x1 + i, y1 + j, Gray(level));
      else
        t.Set(x1 + j, y1 + i, Gray(level));
    }
  }
}

}  // namespace

void PaintVerticalShadow(TCanvas* canvas, TBitmap* bitmap, int x1, int y1, int x2, int y2, int mode,
                         int32_t color) {
  TShadowTarget t(canvas, bitmap);
  const int w = x2 - x1 + 1;
  if (w <= 0) return;
  switch (mode) {
    case 1: t.Fill(x1, y1 + w, x2, y2 + 1, color); break;
    case 2: {
      const double third = w / 3;  // integer division, as the band width is small
      // Bands thinner than 3 pixels draw nothing, which also avoids dividing by zero below.
      if (third <= 0) return;
      for (int f = 0; f < w; ++f) {
        const double h = (w - f) / third;
        // Darkest at x1: for w = 6 the factor goes from about 0.20 at f = 0 to 0.87 at f = 5.
        const double factor = std::exp(-0.1 - h * h / 6);
        for (int y = y1 + w; y <= y2 + f - w + 3; ++y) t.Darken(x1 + f, y, factor);
      }
      break;
    }
    case 3: GrayRamp(t, x1, y1, x2, y2, false); break;
    default: break;
  }
}

void PaintHorizontalShadow(TCanvas* canvas, TBitmap* bitmap, int x1, int y1, int x2, int y2, int mode,
                           int32_t color) {
  TShadowTarget t(canvas, bitmap);
  const int h = y2 - y1 + 1;
  if (h <= 0) return;
  switch (mode) {
    case 1: t.Fill(x1 + h, y1, x2 + 1, y2, color); break;
    case 2: {
      const double third = h / 3;
      if (third <= 0) return;
      for (int k = 0; k < h; ++k) {
        const double q = (k - h) / third;
        const double factor = std::exp(-0.1 - q * q / 6);
        // Each row reaches one pixel further than the one before, the last ending at x2, which
        // gives a slanted end.
        for (int x = x1 + h; x <= x2 + k - h + 1; ++x) t.Darken(x, y1 + k, factor);
      }
      break;
    }
    case 3: GrayRamp(t, x1, y1, x2, y2, true); break;
    default: break;
  }
}

// The colour argument is ignored; the halo always darkens towards black.
void PaintBlurredShadow(TBitmap* bitmap, int left, int top, int right, int bottom, int32_t) {
  if (!bitmap || bitmap->PixelFormat() != pf24bit) return;
  const int w = right - left + 1, h = bottom - top + 1;
  if (w <= 0 || h <= 0) return;
  // Five pixels of margin on each side give the blur room to fade; mask (0, 0) lies at (left - 5,
  // top - 5).
  TPxBitmap mask(w + 10, h + 10, px8g);
  for (int y = 0; y < mask.Height(); ++y) {
    uint8_t* row = mask.ScanLine(y);
    std::fill(row, row + mask.Width(), uint8_t(0));
    // The solid part is w + 2 by h + 2, reaching two pixels past right and bottom, so the halo is
    // heavier there.
    if (y >= 5 && y <= h + 6)
      for (int x = 5; x <= std::min(w + 6, mask.Width() - 1); ++x) row[x] = 255;
  }
  GaussianBlur(&mask, 2.5);
  for (int y = std::max(top - 5, 0); y <= std::min(bottom + 5, bitmap->Height() - 1); ++y) {
    const uint8_t* m = mask.ScanLine(y - (top - 5));
    uint8_t* row = bitmap->ScanLine(y);
    for (int x = std::max(left - 5, 0); x <= std::min(right + 5, bitmap->Width() - 1); ++x) {
      // The interior is left untouched, but column right and row bottom count as outside and are
      // darkened.
      if (!(x < left || x >= right || y < top || y >= bottom)) continue;
      const double f = 1.0 - m[x - (left - 5)] / 255.0;
      for (int c = 0; c < 3; ++c) row[3 * x + c] = uint8_t(std::trunc(row[3 * x + c] * f));
    }
  }
}
