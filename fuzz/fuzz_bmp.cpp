// Feeds arbitrary data to the BMP reader, as a file and as a headerless DIB,
// with and without the alpha mask and in the file's own format.
#include <cstdint>
#include <memory>

#include "imaging/formats/PxBmp.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMask.h"
#include "imaging/model/PxModule.h"
#include "platform/core/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    PxImagingInitialize();
    PxFormatsInitialize();
    return true;
  }();
  (void)init;
  if (size < 16 || size > 300000) return 0;
  for (int mode = 0; mode < 3; ++mode) {
    TReadOnlyMemoryStream in(data, int64_t(size));
    TPxIOParams params;
    params.NativePixelFormat = mode == 1;
    std::unique_ptr<TPxMask> mask;
    TPxProgressRec probe;
    try {
      LoadBmp(in, nullptr, 0, params, probe, true, mode == 2, mask, true);
    } catch (...) {
      return 0;
    }
    if (probe.Aborted() || int64_t(params.Width) * params.Height > 4000000) continue;
    in.SetPosition(0);
    TPxBitmap bitmap;
    TPxProgressRec progress;
    try {
      LoadBmp(in, &bitmap, mode == 0 ? 0 : int64_t(size), params, progress, false, mode == 2, mask, mode == 1);
    } catch (...) {
    }
  }
  return 0;
}
