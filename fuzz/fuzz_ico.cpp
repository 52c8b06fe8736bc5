// Feeds arbitrary data to the icon and cursor readers: every directory
// entry of the first few, as icon and as cursor.
#include <cstdint>
#include <memory>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxIco.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMask.h"
#include "imaging/model/PxModule.h"
#include "platform/core/Streams.h"

// Tries image indexes 0, 1 and 2 with both loaders, each time on a new stream. A header-only pass
// fills in the size first, and pixels are decoded only if that pass neither threw nor aborted and
// the size is within the limit.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    PxImagingInitialize();
    PxFormatsInitialize();
    return true;
  }();
  (void)init;
  if (size < 6 || size > 200000) return 0;
  for (int index = 0; index < 3; ++index) {
    for (int cursor = 0; cursor < 2; ++cursor) {
      TReadOnlyMemoryStream in(data, int64_t(size));
      TPxIOParams params;
      params.SetImageIndex(index);
      TPxBitmap bitmap;
      std::unique_ptr<TPxMask> mask;
      TPxProgressRec probe;
      try {
        if (cursor)
          LoadCur(in, nullptr, params, true, probe, mask, true);
        else
          LoadIco(in, nullptr, params, true, probe, mask, true);
      } catch (...) {
        continue;
      }
      // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass. A 2000
      // x 2000 image is exactly at the limit and is still decoded.
      if (probe.Aborted() || int64_t(params.Width) * params.Height > 4000000) continue;
      in.SetPosition(0);
      TPxProgressRec progress;
      try {
        if (cursor)
          LoadCur(in, &bitmap, params, false, progress, mask, false);
        else
          LoadIco(in, &bitmap, params, false, progress, mask, false);
      } catch (...) {
      }
    }
  }
  return 0;
}
