// Helpers of the image-dialog tests: the event pump that also runs tasks
// posted to the user-interface thread, and a colour picture with gradients
// and edges, so that compressors have work.
#pragma once

#include <QElapsedTimer>
#include <cstdint>

#include "imaging/model/PxBitmap.h"
#include "platform/core/UiQueue.h"
#include "platform/gui/Application.h"

inline void Pump(int ms = 0) {
  QElapsedTimer t;
  t.start();
  do {
    Application()->ProcessMessages();
    ProcessPostedTasks();
  } while (t.elapsed() < ms);
}

inline void FillPhoto(TPxBitmap& b, int w, int h) {
  b.Allocate(w, h, px24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* r = b.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      r[x * 3] = static_cast<uint8_t>(x * 255 / w);
      r[x * 3 + 1] = static_cast<uint8_t>(y * 255 / h);
      r[x * 3 + 2] = static_cast<uint8_t>(((x / 8 + y / 8) & 1) ? 220 : 30);
    }
  }
}
