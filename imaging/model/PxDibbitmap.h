// Two lightweight rasters beside TPxBitmap.
//
// TPxDibbitmap: a device-independent bitmap (1 or 24 bits per pixel, rows
// bottom-up and 32-bit aligned) with its information header, read through the
// same TPxBaseBitmap interface as a TPxBitmap. The platform layer draws into
// its bits (a QImage wraps the same memory); there is no device context here.
//
// TPxWorkBitmap: a bare block of rows (8-bit byte or 32-bit float pixels) for
// filters that need none of TPxBitmap's storage machinery.
#pragma once

#include <cstdint>

#include "imaging/model/PxBitmap.h"

#pragma pack(push, 1)
// The 40-byte DIB information header followed by a two-entry colour table.
struct TPxDibInfo {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // positive: rows bottom-up
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;  // uncompressed
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
  // Colour entries in memory order blue, green, red, reserved: black, white.
  uint8_t Colors[2][4] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
};
#pragma pack(pop)
static_assert(sizeof(TPxDibInfo) == 48);

class TPxDibbitmap : public TPxBaseBitmap {
public:
  TPxDibbitmap() = default;
  ~TPxDibbitmap() override;
  TPxDibbitmap(const TPxDibbitmap&) = delete;
  TPxDibbitmap& operator=(const TPxDibbitmap&) = delete;

  // Row y: Bits() + (Height - y - 1) * RowLength (no bounds check; only while
  // Bits() is set).
  uint8_t* ScanLine(int row) override;
  int BitCount() override { return FBitCount; }
  int Height() override { return FHeight; }
  int Width() override { return FWidth; }
  TPxBitmapPixelFormat PixelFormat() override;
  int RowLength() override { return FRowLength; }
  TRGBColor GetPaletteColor(int) override { return TRGBColor{}; }
  void SetPaletteColor(int, uint32_t) override {}
  int PaletteCount() override { return 0; }
  // px1g: a 1-bit section, px24RGB: 24-bit; other formats change nothing.
  void Allocate(int width, int height, TPxBitmapPixelFormat format) override;
  // From another TPxDibbitmap: same size and depth, then every byte of the
  // rows; other sources are ignored.
  void Assign(TPxBaseBitmap* source) override;

  // Nothing when width or height is 0 (or below). Otherwise frees the old
  // section and makes a new one of the size and bit count (1 or 24; other
  // counts are refused like a section the platform cannot create). New pixels
  // are zero. When the section cannot be made, the bitmap is left empty with
  // null bits.
  void AllocateDIB(int width, int height, int bitCount);
  void FreeDIB();

  uint8_t* Bits() { return FBits; }
  const TPxDibInfo& Info() const { return FInfo; }

private:
  int FWidth = 0;
  int FHeight = 0;
  int FBitCount = 0;
  int FRowLength = 0;
  TPxDibInfo FInfo;
  uint8_t* FBits = nullptr;
};

class TPxWorkBitmap {
public:
  TPxWorkBitmap() = default;
  // Allocates when width > 0 and height > 0.
  TPxWorkBitmap(int width, int height, int bitsPerPixel);
  ~TPxWorkBitmap();
  TPxWorkBitmap(const TPxWorkBitmap&) = delete;
  TPxWorkBitmap& operator=(const TPxWorkBitmap&) = delete;

  // Nothing when all three are unchanged (the block and its contents stay);
  // otherwise a new block of RowLength * height bytes (contents undefined).
  // Raises EOutOfMemory past the image limits or when memory runs out (the
  // bitmap is then empty). A zero dimension leaves no block.
  void Allocate(int width, int height, int bitsPerPixel);
  // Returns the block and zeroes every field.
  void Free();

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int BitsPerPixel() const { return FBitsPerPixel; }
  int RowLength() const { return FRowLength; }
  uint8_t* Pixels() { return FPixels; }

  // Rows bottom-up; no bounds checks.
  uint8_t* ScanLine(int y) { return FPixels + static_cast<int64_t>(FHeight - y - 1) * FRowLength; }
  uint8_t* BytePixelPtr(int row, int column) { return ScanLine(row) + column; }
  float* FloatPixelPtr(int row, int column) {
    return reinterpret_cast<float*>(ScanLine(row) + static_cast<int64_t>(column) * 4);
  }

private:
  int FWidth = 0;
  int FHeight = 0;
  int FBitsPerPixel = 0;
  int FRowLength = 0;
  uint8_t* FPixels = nullptr;
};
