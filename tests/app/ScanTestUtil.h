// What the scanning tests share: the colours-list entry of a pixel type and
// the settings a feeder scan starts with.
#pragma once

#include <string>

#include "app/RegForm.h"
#include "imaging/io/PxTwain.h"

// The entry of the colours list (the source's named pixel types, as the
// Preferences window lists them) holding pixelType for the frontend-tester's
// test:0; -1 when it has none.
inline int ColourEntry(int pixelType) {
  TPxTWainParams p;
  for (int i = 0; i < p.SourceCount(); ++i)
    if (p.SourceName(i) == "test:0") p.SelectSource(i);
  int entry = 0;
  for (int k = 0; k < p.PixelType().Count(); ++k) {
    const int v = p.PixelType().GetItem(k);
    if (v > 9) continue;
    if (v == pixelType) return entry;
    ++entry;
  }
  return -1;
}

// A feeder scan from scanner at dpi in the colours-list entry colours, of
// the frontend-tester's 80 x 100 mm page.
inline void SetFeederScan(TRegForm& s, const std::string& scanner, int dpi, int colours) {
  s.ScanWIA = false;
  s.ScanName = scanner;
  s.ScanAutoFeed = true;
  s.ScanDPI = dpi;
  s.PixelType = colours;
  s.AcquireFrameRight = 80 / 25.4;
  s.AcquireFrameBottom = 100 / 25.4;
}
