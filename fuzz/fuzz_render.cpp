// Drawing with arbitrary geometry and blocks: StretchRectTo and
// StretchDrawTo with any rectangles, clip, transparency, blend mode and
// filter must stay inside both images; _DIBDrawTo must reject damaged
// packed DIBs without reading past the block.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxModule.h"
#include "imaging/model/PxRender.h"
#include "platform/core/Canvas.h"
#include "platform/core/Exceptions.h"
#include "platform/core/GlobalMemory.h"
#include "platform/core/Graphics.h"

namespace {

int32_t Take(const uint8_t*& p, size_t& n) {
  int32_t v = 0;
  if (n >= 4) {
    std::memcpy(&v, p, 4);
    p += 4;
    n -= 4;
  }
  return v;
}

// Small values mostly, extremes sometimes.
int Geometry(const uint8_t*& p, size_t& n) {
  const int32_t v = Take(p, n);
  return (v & 0x40000000) ? v : v % 97;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    PxImagingInitialize();
    return true;
  }();
  (void)ready;
  const uint8_t* p = data;
  size_t n = size;
  const int g[8] = {Geometry(p, n), Geometry(p, n), Geometry(p, n), Geometry(p, n),
                    Geometry(p, n), Geometry(p, n), Geometry(p, n), Geometry(p, n)};
  const int32_t flags = Take(p, n);
  const TRect clip{Geometry(p, n), Geometry(p, n), Geometry(p, n), Geometry(p, n)};
  static const TPxBitmapPixelFormat formats[] = {px1g, px8p, px8g, px16g, px24RGB, px32f, pxCMYK, pxRGB48, pxCIELab};
  TPxBitmap src(13, 11, formats[(flags & 0xFF) % 9]);
  src.SetLocation(pxMemory);
  for (int y = 0; y < 11 && n > 0; ++y) {
    uint8_t* row = src.ScanLine(y);
    const size_t k = std::min<size_t>(n, static_cast<size_t>(src.RowLength()));
    std::memcpy(row, p, k);
    p += k;
    n -= k;
  }
  src.SetDisplayContrast(((flags >> 8) & 0xFF) - 128);
  src.SetDisplayAdjust(flags & 0x10000);
  if (flags & 0x20000) src.SetAlphaValue(1, 1, 7);
  TPxBitmap dest(17, 9, px24RGB);
  const uint8_t filter = static_cast<uint8_t>((flags >> 18) & 15) % 14;
  const uint8_t blend = static_cast<uint8_t>((flags >> 22) & 63);
  // A filtered resample that cannot get its memory reports EOutOfMemory;
  // nothing else may escape.
  try {
    src.StretchRectTo(&dest, (flags & 0x10000000) ? &clip : nullptr, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7],
                      flags & 0x20000000, flags & 0x40000000, (flags >> 4) & 0x1FF, filter, blend);
  } catch (const EOutOfMemory&) {
  }
  try {
    src.StretchDrawTo(&dest, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], filter, (flags >> 4) & 0xFF);
  } catch (const EOutOfMemory&) {
  }

  // The rest is a packed DIB.
  if (n > 0) {
    HGLOBAL block = GlobalAlloc(n);
    if (block) {
      std::memcpy(GlobalLock(block), p, n);
      GlobalUnlock(block);
      TBitmap out;
      out.SetPixelFormat(pf24bit);
      out.SetSize(24, 24);
      TBitmapCanvas canvas(&out);
      _DIBDrawTo(&canvas, block, g[4] % 50, g[5] % 50, g[6] % 50, g[7] % 50, g[0] % 30, g[1] % 30, g[2] % 30,
                 g[3] % 30);
      GlobalFree(block);
    }
  }
  return 0;
}
