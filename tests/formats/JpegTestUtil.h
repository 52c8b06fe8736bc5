// JPEG test helpers: synthetic images and in-memory save and load.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/formats/PxJpeg.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxBitmap.h"
#include "platform/core/Streams.h"

namespace jpegtest {

// A px24RGB image with smooth colour ramps and a few hard edges.
inline std::unique_ptr<TPxBitmap> MakeColourImage(int w, int h) {
  auto b = std::make_unique<TPxBitmap>(w, h, px24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int x = 0; x < w; ++x) {
      // The divisor makes the ramp end at exactly 255: w = 5 gives 0, 63, 127, 191, 255. A
      // one-pixel side divides by 1, not 0, and gives 0.
      row[3 * x] = uint8_t(x * 255 / std::max(w - 1, 1));                     // blue
      row[3 * x + 1] = uint8_t(y * 255 / std::max(h - 1, 1));                 // green
      // Squares of 16 pixels: (16, 0) is 220, (16, 16) is 30 again.
      row[3 * x + 2] = uint8_t(((x / 16 + y / 16) & 1) ? 220 : 30);           // red
    }
  }
  return b;
}

inline std::vector<uint8_t> Bytes(TMemoryStream& s) {
  const auto* m = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(m, m + s.Size());
}

inline std::vector<uint8_t> Save(TPxBitmap& b, TPxIOParams& params, bool* aborted = nullptr) {
  TMemoryStream out;
  TPxProgressRec progress;
  SaveJpeg(out, b, params, progress);
  // Read after SaveJpeg has run; an aborted save still returns the bytes written so far.
  if (aborted) *aborted = progress.Aborted();
  return Bytes(out);
}

struct TLoaded {
  // Allocated up front because Load hands LoadJpeg the bare pointer to fill.
  std::unique_ptr<TPxBitmap> Bitmap = std::make_unique<TPxBitmap>();
  bool Aborted = false;
};

inline TLoaded Load(const std::vector<uint8_t>& data, TPxIOParams& params, bool invertCmyk = false,
                    int maxRows = -1, bool paramsOnly = false) {
  TLoaded r;
  TReadOnlyMemoryStream in(data.data(), int64_t(data.size()));
  TPxProgressRec progress;
  LoadJpeg(in, nullptr, r.Bitmap.get(), params, progress, paramsOnly, false, true, invertCmyk, true, maxRows);
  r.Aborted = progress.Aborted();
  return r;
}

// Offsets of the markers of one type in a JPEG's header segments.
inline int CountMarkers(const std::vector<uint8_t>& f, uint8_t type) {
  int n = 0;
  // Skips the two-byte start-of-image marker, which has no length field.
  size_t p = 2;
  // Marker and length must both fit, so a truncated tail ends the count.
  while (p + 4 <= f.size() && f[p] == 0xFF) {
    const uint8_t m = f[p + 1];
    // Entropy-coded data follows start of scan, so segment lengths no longer lead to the next
    // marker.
    if (m == 0xDA) break;
    if (m == type) ++n;
    // The big-endian length counts its own two bytes but not the marker: 00 10 advances 18.
    p += 2 + size_t(f[p + 2] << 8 | f[p + 3]);
  }
  return n;
}

}  // namespace jpegtest
