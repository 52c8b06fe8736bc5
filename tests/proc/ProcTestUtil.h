// Helpers of the raster-routine tests: storage switching, filled images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/model/PxBitmap.h"

// Every new bitmap in memory or in a temporary file while it lives.
class TStorageScope {
public:
  explicit TStorageScope(bool file) : FSaved(MemoryThresholdOverride) {
    MemoryThresholdOverride = file ? 0 : (int64_t(1) << 40);
  }
  ~TStorageScope() { MemoryThresholdOverride = FSaved; }

private:
  int64_t FSaved;
};

// Deterministic pseudo-random pixels (padding left zero); px8p gets a
// pseudo-random palette.
inline void FillRandom(TPxBitmap& b, unsigned seed) {
  std::mt19937 rng(seed);
  const int64_t bits = int64_t(b.Width()) * b.BitCount();
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.ScanLine(y);
    std::memset(row, 0, static_cast<size_t>(b.RowLength()));
    for (int64_t i = 0; i < (bits + 7) / 8; ++i) row[i] = static_cast<uint8_t>(rng());
    if (bits % 8) row[bits / 8] &= static_cast<uint8_t>(0xFF << (8 - bits % 8));
    if (b.PixelFormat() == px32f)
      for (int x = 0; x < b.Width(); ++x) {
        const float v = static_cast<float>(rng() % 1000) / 999.0f;
        std::memcpy(row + 4 * x, &v, 4);
      }
  }
  if (b.PixelFormat() == px8p)
    for (int i = 0; i < 256; ++i) b.SetPaletteColor(i, rng() & 0xFFFFFF);
}

// The 24-bit pixel at (x, y).
inline TRGBColor Pixel24(TPxBitmap& b, int x, int y) {
  TRGBColor c;
  std::memcpy(&c, b.ScanLine(y) + 3 * x, 3);
  return c;
}
inline void SetPixel24(TPxBitmap& b, int x, int y, TRGBColor c) { std::memcpy(b.ScanLine(y) + 3 * x, &c, 3); }

inline bool Bit(TPxBitmap& b, int x, int y) { return b.ScanLine(y)[x >> 3] & (0x80 >> (x & 7)); }

inline void Fill24(TPxBitmap& b, TRGBColor c) {
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) SetPixel24(b, x, y, c);
}
