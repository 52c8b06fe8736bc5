// Limits every format reader applies to what a file asks for, so that a
// damaged or hostile file cannot make a reader allocate without bound.
#pragma once

#include <cstdint>

// The largest page a reader decodes, in pixels (width x height). Larger
// pages are refused with a clear message before any pixel memory is taken:
// 2^28 pixels is a 16384 x 16384 page, far beyond an A0 scan at 600 dpi.
constexpr int64_t PxMaxReadPixels = int64_t(1) << 28;

// True when width x height is a page a reader may allocate.
inline bool PxPageSizeAllowed(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= PxMaxReadPixels && height <= PxMaxReadPixels &&
         width * height <= PxMaxReadPixels;
}
