// Helpers of the annotation layer tests: pages, pixels and layers.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include <QElapsedTimer>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/ImagoVect.h"
#include "platform/core/Graphics.h"
#include "platform/gui/Application.h"

namespace vecttest {

// Runs the event loop for at least ms milliseconds.
inline void Pump(int ms = 5) {
  QElapsedTimer t;
  t.start();
  do Application()->ProcessMessages();
  while (t.elapsed() < ms);
}

inline void Init() {
  Application();
  PxFormatsInitialize();
  InstallVectGlyphMetrics();
}

// A 24-bit system bitmap filled with one colour (red in the low byte).
inline std::unique_ptr<TBitmap> Page24(int w, int h, TCanvasColor fill) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(w, h);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int x = 0; x < w; ++x) {
      row[3 * x] = uint8_t(fill >> 16);
      row[3 * x + 1] = uint8_t(fill >> 8);
      row[3 * x + 2] = uint8_t(fill);
    }
  }
  return b;
}

inline TCanvasColor At(TBitmap* b, int x, int y) {
  const uint8_t* p = b->ScanLine(y) + 3 * x;
  return TCanvasColor(p[2] | p[1] << 8 | p[0] << 16);
}

inline TCanvasColor At(TPxBitmap* b, int x, int y) {
  const TRGBColor c = b->GetPixelColor(x, y);
  return TCanvasColor(c.r | c.g << 8 | c.b << 16);
}

inline int CountNot(TBitmap* b, TCanvasColor c, int x1 = 0, int y1 = 0, int x2 = -1, int y2 = -1) {
  if (x2 < 0) x2 = b->Width() - 1;
  if (y2 < 0) y2 = b->Height() - 1;
  int n = 0;
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x) n += At(b, x, y) != c;
  return n;
}

// A box object with a solid brush.
inline int AddBox(TPxVectCore& v, TRect r, TCanvasColor brush, bool highlight = false) {
  const int h = v.AddNewObject();
  v.SetObjKind(h, vokBox);
  v.SetObjRect(h, r);
  v.SetObjBrushColor(h, brush);
  v.SetObjBrushStyle(h, bsSolid);
  v.SetObjPenColor(h, brush);
  v.SetObjHighlight(h, highlight);
  return h;
}

}  // namespace vecttest
