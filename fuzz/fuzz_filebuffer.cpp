// Drives TPxBitmap file storage with a sequence of row operations decoded from
// the input and checks every row against a plain in-memory model.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxModule.h"

// Three header bytes choose the width (1 to 67), height (1 to 23) and pixel format; each later
// pair of bytes is one step, an operation and a row. Writes go to both the bitmap and the model,
// so a compare or a whole copy aborts when a change of storage has lost or altered a row.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    PxImagingInitialize();
    return true;
  }();
  (void)init;
  if (size < 3) return 0;
  MemoryThresholdOverride = 0;
  const int w = 1 + data[0] % 67;
  const int h = 1 + data[1] % 23;
  const auto fmt = static_cast<TPxBitmapPixelFormat>(1 + data[2] % 9);
  TPxBitmap b(w, h, fmt);
  const int len = b.RowLength();
  // Starts as zeros because a compare may come before the first write, so a new bitmap has to read
  // as zeros too.
  std::vector<std::vector<uint8_t>> model(static_cast<size_t>(h), std::vector<uint8_t>(static_cast<size_t>(len), 0));
  std::vector<int> held;
  for (size_t i = 3; i + 1 < size; i += 2) {
    const int row = data[i + 1] % h;
    switch (data[i] % 6) {
      case 0: {  // write a row through ScanLine
        uint8_t* r = b.ScanLine(row);
        std::memset(r, data[i], static_cast<size_t>(len));
        std::memset(model[static_cast<size_t>(row)].data(), data[i], static_cast<size_t>(len));
        break;
      }
      case 1: {  // read and compare
        const uint8_t* r = b.ScanLine(row);
        if (std::memcmp(r, model[static_cast<size_t>(row)].data(), static_cast<size_t>(len)) != 0) std::abort();
        break;
      }
      case 2:
        if (held.size() < 8) {
          uint8_t* r = b.AcquireRow(row);
          // The add wraps from 255 to 0 in both copies, and the row is released within the same
          // step.
          r[0] = static_cast<uint8_t>(r[0] + 1);
          model[static_cast<size_t>(row)][0] = static_cast<uint8_t>(model[static_cast<size_t>(row)][0] + 1);
          b.ReleaseRow(row);
        }
        break;
      case 3:
        // The model is left as it is, since switching storage must not change pixels.
        b.SetLocation(b.Location() == pxFile ? pxMemory : pxFile);
        break;
      case 4: {
        TPxBitmap c;
        c.Assign(&b);
        for (int y = 0; y < h; ++y)
          if (std::memcmp(c.ScanLine(y), model[static_cast<size_t>(y)].data(), static_cast<size_t>(len)) != 0)
            std::abort();
        break;
      }
      case 5: {  // hand the storage over and back
        TPxBitmap t;
        b.MoveStorageTo(&t);
        t.MoveStorageTo(&b);
        break;
      }
    }
  }
  return 0;
}
