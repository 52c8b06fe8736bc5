// The system bitmap stand-in: a row store with the layout of a Windows DIB
// section (rows aligned to 32 bits, a 256-entry colour table for 1- and 8-bit
// bitmaps). It holds no drawing code; the Qt layer wraps the same rows in a
// QImage to draw on them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

enum TPixelFormat : uint8_t { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// One colour-table entry, in memory order blue, green, red, reserved.
struct TRGBQuad {
  uint8_t rgbBlue = 0, rgbGreen = 0, rgbRed = 0, rgbReserved = 0;
};

class TBitmap {
public:
  TBitmap() = default;
  virtual ~TBitmap() = default;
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
};
