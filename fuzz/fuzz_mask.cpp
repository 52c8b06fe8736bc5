// Drives a selection mask with operations decoded from the input (polygons
// with arbitrary coordinates, moves, merges into images of other sizes and
// drawing at odd zooms) and checks the bounding-box invariants after each.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMask.h"
#include "imaging/model/PxModule.h"
#include "platform/core/Canvas.h"
#include "platform/core/Graphics.h"

namespace {
// Input bytes steer one mask through up to 64 steps: the reader hands them out, the entry point
// turns them into an operation with its arguments, and the box is checked after each step. The
// mask is kept between steps, so an operation meets the size, pixels and box that earlier ones
// left. Reads past the end give zeros, so a step begun on the last byte still gets all its
// arguments.
struct TReader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  int32_t Int() {
    uint32_t v = 0;
    // Lowest byte first: 1, 2, 0, 0 gives 513. Widening to unsigned before the shift keeps a high
    // top byte from overflowing a signed int.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Byte()) << (8 * i);
    return static_cast<int32_t>(v);
  }
  // Mostly small values, now and then a full 32-bit one.
  int32_t Coord() {
    const uint8_t k = Byte();
    // A first byte of 0 to 199 takes one more byte as a signed value, so 255 becomes -1; 200 to
    // 255 takes four more.
    if (k < 200) return static_cast<int8_t>(Byte());
    return Int();
  }
};

void CheckBox(TPxMask& m, bool superset) {
  if (m.IsEmpty()) {
    if (!superset) return;
    // An empty box claims that no pixel is set, so a single nonzero pixel disproves it.
    for (int y = 0; y < m.Height(); ++y)
      for (int x = 0; x < m.Width(); ++x)
        if (m.GetPixel(x, y)) std::abort();
    return;
  }
  // The corners are inclusive: in a mask 70 wide, X2 may be 69 at most.
  if (m.X1() < 0 || m.Y1() < 0 || m.X2() >= m.Width() || m.Y2() >= m.Height()) std::abort();
  if (!superset) return;
  for (int y = 0; y < m.Height(); ++y)
    for (int x = 0; x < m.Width(); ++x)
      if (m.GetPixel(x, y) && (x < m.X1() || x > m.X2() || y < m.Y1() || y > m.Y2())) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    PxImagingInitialize();
    MemoryThresholdOverride = int64_t(1) << 40;
    return true;
  }();
  (void)init;
  TReader in{data, size};
  TPxMask m;
  m.AllocateBits(1 + in.Byte() % 70, 1 + in.Byte() % 40, (in.Byte() & 1) ? 8 : 1);
  bool superset = true;
  for (int step = 0; step < 64 && in.n; ++step) {
    switch (in.Byte() % 8) {
      case 0: {
        // At least one point, so the pointer passed on refers to a real element.
        std::vector<TPoint> pts(1 + in.Byte() % 12);
        for (auto& pt : pts) {
          pt.X = in.Coord();
          pt.Y = in.Coord();
        }
        // Draws with 0 for one byte value in three, otherwise with the full value for the depth: 1
        // or 255.
        m.AddPolygons(in.Byte() % 3 == 0 ? 0 : (m.BitsPerPixel() == 1 ? 1 : 255), pts.data(),
                      static_cast<int>(pts.size()));
        break;
      }
      case 1: {
        int dx = in.Coord(), dy = in.Coord();
        m.Translate(dx, dy, in.Byte() & 1);
        break;
      }
      case 2: m.SetPixel(in.Coord(), in.Coord(), in.Byte()); break;
      // Unlike the first allocation, a new width or height may be 0.
      case 3: m.Resize(in.Byte() % 80, in.Byte() % 50); break;
      case 4: {
        static const TPxBitmapPixelFormat formats[] = {px1g, px8p, px8g, px16g, px24RGB, px32f, pxCMYK, pxRGB48, pxCIELab};
        const TPxBitmapPixelFormat f = formats[in.Byte() % 9];
        TPxBitmap src(1 + in.Byte() % 80, 1 + in.Byte() % 50, f);
        // The two images get sizes independent of each other and of the mask; an odd byte gives
        // them the same format.
        TPxBitmap dst(1 + in.Byte() % 80, 1 + in.Byte() % 50, (in.Byte() & 1) ? f : formats[in.Byte() % 9]);
        if (in.Byte() & 1) src.SetAlphaValue(0, 0, 7);
        const uint8_t flags = in.Byte();
        m.MergeThroughMask(&dst, &src, flags & 1, flags & 2, flags & 4);
        break;
      }
      case 5: {
        TBitmap bmp;
        bmp.SetPixelFormat(pf24bit);
        bmp.SetSize(1 + in.Byte() % 64, 1 + in.Byte() % 64);
        TBitmapCanvas canvas(&bmp);
        // The target size is 0 to 64, while the source rectangle may be negative or huge.
        const int dx = in.Coord(), dy = in.Coord(), dw = in.Byte() % 65, dh = in.Byte() % 65;
        const int sx = in.Coord(), sy = in.Coord(), sw = in.Coord(), sh = in.Coord();
        switch (in.Byte() % 3) {
          case 0: m.DrawOutline(&canvas, dx, dy, dw, dh, sx, sy, sw, sh, in.Coord(), 0xFF, 0xFF00); break;
          case 1: m.DrawInverted(&canvas, dx, dy, dw, dh, sx, sy, sw, sh); break;
          default: m.DrawMarkOuter(&bmp, dx, dy, dw, dh, sx, sy, sw, sh); break;
        }
        break;
      }
      case 6:
        // Spans leave the box alone by design; resynchronise it afterwards.
        m.FillSpan(in.Byte(), in.Coord(), in.Coord(), in.Coord());
        m.SyncBoundingBox();
        break;
      default: {
        TPxBitmap img;
        // An odd byte sends the mask through a bitmap and back, an even one clears it.
        if (in.Byte() & 1) {
          m.SyncFull();
          img.CopyFromMask(&m);
          img.CopyToMask(&m);
        } else {
          m.Clear();
        }
        break;
      }
    }
    CheckBox(m, superset);
  }
  return 0;
}
