// The system bitmap stand-in: a row store with the layout of a Windows DIB
// section (rows aligned to 32 bits, a 256-entry colour table for 1- and 8-bit
// bitmaps). It holds no drawing code: Canvas() hands out a canvas over the
// rows, made by the factory the windowing layer installs (a painter on a
// QImage over the same rows), or a TBitmapCanvas when none is installed.
//
// Ownership: the bitmap owns its canvas, which lives as long as the bitmap.
// Threads: one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

enum TPixelFormat : uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// One colour-table entry, in memory order blue, green, red, reserved.
struct TRGBQuad {
  uint8_t rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
};

class TBitmap;
class TCanvas;

// Makes the canvas of a bitmap; installed once at start-up by the windowing
// layer (empty: back to TBitmapCanvas). Bitmaps that already made their
// canvas keep it.
using TBitmapCanvasFactory = std::function<std::unique_ptr<TCanvas>(TBitmap*)>;
void SetBitmapCanvasFactory(TBitmapCanvasFactory factory);

class TBitmap {
public:
  TBitmap();
  virtual ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  TPixelFormat PixelFormat() const { return FPixelFormat; }
  // Keeps the overlap of old and new rows (top-left anchored).
  void SetWidth(int w) { SetSize(w, FHeight); }
  void SetHeight(int h) { SetSize(FWidth, h); }
  void SetSize(int w, int h);
  // Changing the format discards the pixels (they become zero).
  void SetPixelFormat(TPixelFormat pf);

  int BitsPerPixel() const;
  int64_t RowBytes() const { return FRowBytes; }
  // Row y, top-down; nullptr when y is outside.
  uint8_t* ScanLine(int y);
  const uint8_t* ScanLine(int y) const;
  bool Empty() const { return FWidth <= 0 || FHeight <= 0; }

  // Colour table of 1-, 4- and 8-bit bitmaps (256 entries, all zero at first).
  int ColorTableCount() const;
  const std::array<TRGBQuad, 256>& ColorTable() const { return FColors; }
  void SetColorTable(int first, int count, const TRGBQuad* entries);
  TRGBQuad GetColor(int index) const { return FColors[static_cast<size_t>(index & 255)]; }

  // The drawing surface over these rows (created on first use, owned by the
  // bitmap). Geometry changes are followed by the canvas.
  TCanvas* Canvas();

  // Incremented on every geometry or format change (row addresses move).
  uint64_t Generation() const { return FGeneration; }

  // Set by whoever changed the pixels; setting it true tells OnChange.
  bool Modified() const { return FModified; }
  void SetModified(bool v) {
    FModified = v;
    if (v && OnChange) OnChange(this);
  }
  std::function<void(TBitmap* sender)> OnChange;

private:
  void Reallocate(int w, int h, TPixelFormat pf, bool keep);

  int FWidth = 0;
  int FHeight = 0;
  TPixelFormat FPixelFormat = pfDevice;
  int64_t FRowBytes = 0;
  std::vector<uint8_t> FPixels;
  std::array<TRGBQuad, 256> FColors{};
  uint64_t FGeneration = 0;
  bool FModified = false;
  std::unique_ptr<TCanvas> FCanvas;
};
