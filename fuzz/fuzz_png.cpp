// Feeds arbitrary data to the PNG reader: a header pass first, then a full
// decode into 24-bit and into the file's own format.
#include <cstdint>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxPng.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxModule.h"
#include "platform/core/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    PxImagingInitialize();
    PxFormatsInitialize();
    return true;
  }();
  (void)init;
  if (size < 8 || size > 300000) return 0;
  for (int native = 0; native < 2; ++native) {
    TReadOnlyMemoryStream in(data, int64_t(size));
    TPxIOParams params;
    params.NativePixelFormat = native != 0;
    TPxProgressRec probe;
    try {
      LoadPng(in, nullptr, params, probe, true);
    } catch (...) {
      return 0;
    }
    // Large frames only cost time here.
    if (probe.Aborted() || int64_t(params.Width) * params.Height > 4000000) return 0;
    in.SetPosition(0);
    TPxBitmap bitmap;
    TPxProgressRec progress;
    try {
      LoadPng(in, &bitmap, params, progress, false);
    } catch (...) {
    }
  }
  return 0;
}
