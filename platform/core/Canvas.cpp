#include "platform/core/Canvas.h"

#include "platform/core/Graphics.h"

int TBitmapCanvas::Width() const { return FBitmap ? FBitmap->Width() : 0; }
int TBitmapCanvas::Height() const { return FBitmap ? FBitmap->Height() : 0; }

uint8_t* TBitmapCanvas::PixelAt(int x, int y) const {
  if (!FBitmap || x < 0 || y < 0 || x >= FBitmap->Width() || y >= FBitmap->Height()) return nullptr;
  int bytes;
  switch (FBitmap->PixelFormat()) {
    case pf24bit: bytes = 3; break;
    case pf32bit: bytes = 4; break;
    default: return nullptr;
  }
  return FBitmap->ScanLine(y) + static_cast<int64_t>(x) * bytes;
}

void TBitmapCanvas::SetPixel(int x, int y, TCanvasColor color) {
  if (uint8_t* p = PixelAt(x, y)) {
    p[0] = static_cast<uint8_t>(color >> 16);
    p[1] = static_cast<uint8_t>(color >> 8);
    p[2] = static_cast<uint8_t>(color);
  }
}

TCanvasColor TBitmapCanvas::GetPixel(int x, int y) const {
  if (const uint8_t* p = PixelAt(x, y)) return p[2] | (p[1] << 8) | (p[0] << 16);
  return 0;
}

void TBitmapCanvas::InvertPixel(int x, int y) {
  if (uint8_t* p = PixelAt(x, y)) {
    p[0] = static_cast<uint8_t>(~p[0]);
    p[1] = static_cast<uint8_t>(~p[1]);
    p[2] = static_cast<uint8_t>(~p[2]);
  }
}
