// The drawing surface stand-in: the few pixel operations that image-model code
// draws with (selection outlines, inverted selections). A canvas knows its
// size in pixels; writes outside it are ignored. TBitmapCanvas draws on the
// rows of a 24- or 32-bit TBitmap; the Qt layer provides a canvas on a QImage.
#pragma once

#include <cstdint>

class TBitmap;

// Red in bits 0-7, green 8-15, blue 16-23 (the class library's TColor).
using TCanvasColor = int32_t;

class TCanvas {
public:
  virtual ~TCanvas() = default;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Sets one pixel to an RGB colour (system colours are resolved by the caller).
  virtual void SetPixel(int x, int y, TCanvasColor color) = 0;
  // The pixel's RGB colour; 0 outside the canvas.
  virtual TCanvasColor GetPixel(int x, int y) const = 0;
  // Complements every colour bit of one pixel (an XOR with white).
  virtual void InvertPixel(int x, int y) = 0;
};

// A canvas over a TBitmap of pf24bit or pf32bit (row y top-down, blue, green,
// red in memory). Bitmaps of other formats draw nothing and read as black.
class TBitmapCanvas : public TCanvas {
public:
  explicit TBitmapCanvas(TBitmap* bitmap) : FBitmap(bitmap) {}
  int Width() const override;
  int Height() const override;
  void SetPixel(int x, int y, TCanvasColor color) override;
  TCanvasColor GetPixel(int x, int y) const override;
  void InvertPixel(int x, int y) override;

private:
  uint8_t* PixelAt(int x, int y) const;
  TBitmap* FBitmap;
};
