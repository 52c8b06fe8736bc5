// Shared body of the image-reader fuzz targets: a parameters-only pass, then
// a full read when the image is small enough to decode quickly.
#pragma once

#include <cstdint>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxModule.h"
#include "platform/core/Streams.h"

using TFuzzReader = void (*)(TStream&, TPxBitmap*, TPxIOParams&, bool, TPxProgressRec&);

inline void FuzzImageReader(TFuzzReader reader, const uint8_t* data, size_t size) {
  static bool init = [] {
    PxImagingInitialize();
    PxFormatsInitialize();
    return true;
  }();
  (void)init;
  if (size == 0 || size > 300000) return;
  for (int native = 0; native < 2; ++native) {
    TReadOnlyMemoryStream in(data, int64_t(size));
    TPxIOParams params;
    params.NativePixelFormat = native != 0;
    params.SetImageIndex(data[size - 1] % 4);
    TPxProgressRec probe;
    reader(in, nullptr, params, true, probe);
    if (probe.Aborted() || int64_t(params.Width) * params.Height > 4000000) return;
    in.SetPosition(0);
    TPxBitmap bitmap;
    TPxProgressRec progress;
    reader(in, &bitmap, params, false, progress);
  }
}
