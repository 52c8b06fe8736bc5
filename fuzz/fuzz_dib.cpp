// Feeds arbitrary bytes to the DIB reader as a packed DIB; the first byte
// picks the target kind and storage. Every decoded image is written back as
// a DIB and read again, which must give the same pixels.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxModule.h"
#include "imaging/proc/PxBits.h"
#include "imaging/proc/PxDib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    PxImagingInitialize();
    return true;
  }();
  (void)init;
  if (size < 1) return 0;
  MemoryThresholdOverride = (data[0] & 1) ? 0 : (int64_t(1) << 40);
  const uint8_t* dib = data + 1;
  const size_t dibSize = size - 1;
  TPxBitmap b;
  int bits;
  if (data[0] & 2) {
    // Rows given apart from the header: the second half of the input.
    const size_t half = dibSize / 2;
    bits = DIBToPxBitmap(dib, half, &b, dib + half, dibSize - half);
  } else {
    bits = DIBToPxBitmap(dib, dibSize, &b);
  }
  if (bits == 0) return 0;
  if (b.IsEmpty()) std::abort();
  HGLOBAL h = _CopyBitmaptoDIBEx(&b, 0, 0, 0, 0);
  if (!h) std::abort();
  TPxBitmap again;
  if (DIBToPxBitmap(h, &again) == 0 || !BitmapsEqual(&b, &again)) std::abort();
  GlobalFree(h);
  return 0;
}
