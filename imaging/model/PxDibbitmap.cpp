/*
 * Owns the pixel memory of two kinds of bitmap, both stored with the last image row first. An
 * allocation computes the row length, checks it against the image limits and requests a zeroed
 * block. The size fields are set only once the block exists, so a null pixel pointer goes with
 * zero dimensions. When no block can be made, TPxDibbitmap is left empty without an error, so
 * callers must test its bits, while TPxWorkBitmap throws.
 */
#include "imaging/model/PxDibbitmap.h"

#include <cstdlib>
#include <cstring>

#include "platform/core/Exceptions.h"

namespace {
// Block of size bytes, 32-byte aligned, zero-filled; nullptr on failure.
uint8_t* AlignedZeroBlock(int64_t size) {
  // aligned_alloc wants a size that is a multiple of the alignment, so 100 bytes become 131 / 32 *
  // 32 = 128.
  const auto rounded = static_cast<size_t>((size + 31) / 32 * 32);
  void* p = std::aligned_alloc(32, rounded);
  if (p) std::memset(p, 0, rounded);
  return static_cast<uint8_t*>(p);
}
}  // namespace

TPxDibbitmap::~TPxDibbitmap() { FreeDIB(); }

uint8_t* TPxDibbitmap::ScanLine(int row) { return FBits + static_cast<int64_t>(FHeight - row - 1) * FRowLength; }

TPxBitmapPixelFormat TPxDibbitmap::PixelFormat() {
  switch (FBitCount) {
    case 1: return px1g;
    case 24: return px24RGB;
    default: return pxNone;
  }
}

void TPxDibbitmap::Allocate(int width, int height, TPxBitmapPixelFormat format) {
  if (format == px1g)
    AllocateDIB(width, height, 1);
  else if (format == px24RGB)
    AllocateDIB(width, height, 24);
}

void TPxDibbitmap::Assign(TPxBaseBitmap* source) {
  auto* dib = dynamic_cast<TPxDibbitmap*>(source);
  // Copying onto itself must stop here, because AllocateDIB would free the very bits about to be
  // copied. An empty source leaves the target unchanged.
  if (!dib || dib == this || !dib->FBits) return;
  AllocateDIB(dib->FWidth, dib->FHeight, dib->FBitCount);
  if (FBits && FRowLength == dib->FRowLength && FHeight == dib->FHeight)
    std::memcpy(FBits, dib->FBits, static_cast<size_t>(static_cast<int64_t>(FRowLength) * FHeight));
}

void TPxDibbitmap::AllocateDIB(int width, int height, int bitCount) {
  // Returns before FreeDIB, so a non-positive size keeps the old pixels, whereas a bit count or
  // size refused further down has already dropped them.
  if (width <= 0 || height <= 0) return;
  FreeDIB();
  if (bitCount != 1 && bitCount != 24) return;
  const int64_t row = PxRowLength(width, bitCount, 32);
  if (row <= 0 || row > INT32_MAX || height > PxMaxDimension || row * height > PxMaxImageBytes) return;
  uint8_t* bits = AlignedZeroBlock(row * height);
  if (!bits) return;
  FBits = bits;
  FWidth = width;
  FHeight = height;
  FBitCount = bitCount;
  FRowLength = static_cast<int>(row);
  FInfo.biBitCount = static_cast<uint16_t>(bitCount);
  FInfo.biWidth = width;
  FInfo.biHeight = height;
  FInfo.biSizeImage = static_cast<uint32_t>(row * height);
}

void TPxDibbitmap::FreeDIB() {
  std::free(FBits);
  FBits = nullptr;
  FWidth = FHeight = FBitCount = FRowLength = 0;
}

TPxWorkBitmap::TPxWorkBitmap(int width, int height, int bitsPerPixel) {
  // If Allocate throws here no destructor runs, but it stores the block only after its last throw,
  // so nothing leaks.
  if (width > 0 && height > 0) Allocate(width, height, bitsPerPixel);
}

TPxWorkBitmap::~TPxWorkBitmap() { Free(); }

void TPxWorkBitmap::Allocate(int width, int height, int bitsPerPixel) {
  if (FPixels && width == FWidth && height == FHeight && bitsPerPixel == FBitsPerPixel) return;
  Free();
  if (width <= 0 || height <= 0 || bitsPerPixel <= 0) return;
  const int64_t row = PxRowLength(width, bitsPerPixel, 32);
  if (row <= 0 || row > INT32_MAX || height > PxMaxDimension || row * height > PxMaxImageBytes)
    throw EOutOfMemory("Image dimensions too large");
  uint8_t* p = AlignedZeroBlock(row * height);
  if (!p) throw EOutOfMemory("Out of memory");
  FPixels = p;
  FWidth = width;
  FHeight = height;
  FBitsPerPixel = bitsPerPixel;
  FRowLength = static_cast<int>(row);
}

void TPxWorkBitmap::Free() {
  std::free(FPixels);
  FPixels = nullptr;
  FWidth = FHeight = FBitsPerPixel = FRowLength = 0;
}
