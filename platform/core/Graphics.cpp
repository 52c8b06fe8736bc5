/*
 * Stores a bitmap as one contiguous top-down buffer whose geometry changes all pass through
 * Reallocate, which builds a new zeroed buffer and raises the generation count. Row pointers from
 * ScanLine therefore hold only until the next size or format change. The canvas is made lazily by
 * whichever factory is installed at the first request and is then kept; the factory is the one
 * thing shared between bitmaps, so a mutex guards it.
 */
#include "platform/core/Graphics.h"

#include <algorithm>
#include <cstring>

#include "platform/core/Canvas.h"
#include "platform/core/Exceptions.h"

#include <mutex>

namespace {
std::mutex GFactoryLock;
TBitmapCanvasFactory GFactory;
}  // namespace

void SetBitmapCanvasFactory(TBitmapCanvasFactory factory) {
  std::lock_guard<std::mutex> lock(GFactoryLock);
  GFactory = std::move(factory);
}

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;

TCanvas* TBitmap::Canvas() {
  if (!FCanvas) {
    TBitmapCanvasFactory f;
    {
      // The factory is copied under the lock and called after it is released, so a factory that
      // itself reaches this lock cannot deadlock.
      std::lock_guard<std::mutex> lock(GFactoryLock);
      f = GFactory;
    }
    if (f) FCanvas = f(this);
    if (!FCanvas) FCanvas = std::make_unique<TBitmapCanvas>(this);
  }
  return FCanvas.get();
}

int TBitmap::BitsPerPixel() const {
  switch (FPixelFormat) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit:
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit:
    case pfDevice:
    case pfCustom: return 32;
  }
  return 32;
}

int TBitmap::ColorTableCount() const {
  switch (FPixelFormat) {
    case pf1bit: return 2;
    case pf4bit: return 16;
    case pf8bit: return 256;
    default: return 0;
  }
}

void TBitmap::Reallocate(int w, int h, TPixelFormat pf, bool keep) {
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  const int oldBpp = BitsPerPixel();
  const int64_t oldRow = FRowBytes;
  const int oldH = FHeight;
  std::vector<uint8_t> old;
  if (keep) old.swap(FPixels);
  FWidth = w;
  FHeight = h;
  FPixelFormat = pf;
  // Rounds the row's bits up to whole 32-bit words: 3 pixels at 24 bits are 72 bits, (72 + 31) /
  // 32 = 3 words, so 12 bytes.
  const int64_t row = ((static_cast<int64_t>(w) * BitsPerPixel() + 31) / 32) * 4;
  const int64_t total = row * h;
  if (total > (int64_t(1) << 36)) throw EOutOfMemory("Bitmap too large");
  FRowBytes = row;
  std::vector<uint8_t> fresh;
  try {
    fresh.assign(static_cast<size_t>(total), 0);
  } catch (const std::bad_alloc&) {
    FWidth = FHeight = 0;
    FRowBytes = 0;
    throw EOutOfMemory("Out of memory");
  }
  FPixels.swap(fresh);
  // Rows are copied as raw bytes, which only makes sense at an equal pixel depth; whatever lies
  // beyond the old rows stays zero.
  if (keep && oldBpp == BitsPerPixel()) {
    const int64_t n = std::min(oldRow, row);
    const int rows = std::min(oldH, h);
    // A zero-width bitmap has no pixel buffer to copy from.
    for (int y = 0; n > 0 && y < rows; ++y)
      std::memcpy(FPixels.data() + y * row, old.data() + y * oldRow, static_cast<size_t>(n));
  }
  ++FGeneration;
}

void TBitmap::SetSize(int w, int h) {
  if (w == FWidth && h == FHeight) return;
  Reallocate(w, h, FPixelFormat, true);
}

void TBitmap::SetPixelFormat(TPixelFormat pf) {
  if (pf == FPixelFormat) return;
  Reallocate(FWidth, FHeight, pf, false);
}

uint8_t* TBitmap::ScanLine(int y) {
  if (y < 0 || y >= FHeight) return nullptr;
  return FPixels.data() + static_cast<int64_t>(y) * FRowBytes;
}

const uint8_t* TBitmap::ScanLine(int y) const {
  if (y < 0 || y >= FHeight) return nullptr;
  return FPixels.data() + static_cast<int64_t>(y) * FRowBytes;
}

void TBitmap::SetColorTable(int first, int count, const TRGBQuad* entries) {
  for (int i = 0; i < count; ++i) {
    // Slots outside 0..255 are skipped while the source index still advances: first = -2 with
    // count = 4 puts entries[2] and entries[3] into slots 0 and 1.
    const int k = first + i;
    if (k < 0 || k > 255) continue;
    FColors[static_cast<size_t>(k)] = entries[i];
  }
}
