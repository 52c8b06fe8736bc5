// Feeds arbitrary data to the JPEG reader (full decode, with metadata and the
// ICC profile scan), once into 24-bit and once into the file's own format.
#include <cstdint>
#include <vector>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxJpeg.h"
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
  // Keep the decoded size small: large frames only cost time here.
  if (size > 4 && size < 200000) {
    for (int native = 0; native < 2; ++native) {
      TReadOnlyMemoryStream in(data, int64_t(size));
      TPxIOParams params;
      params.NativePixelFormat = native != 0;
      params.JpegScale = uint8_t(data[size - 1] % 5);
      params.Width = 64;
      params.Height = 64;
      // A header-only pass first: refuse huge frames before decoding them.
      TPxProgressRec probe;
      LoadJpeg(in, nullptr, nullptr, params, probe, true, false, true, false, true, -1);
      if (probe.Aborted() || int64_t(params.Width) * params.Height > 4000000) return 0;
      in.SetPosition(0);
      TPxBitmap bitmap;
      TPxProgressRec progress;
      LoadJpeg(in, nullptr, &bitmap, params, progress, false, data[0] & 1, true, data[1] & 1, true,
               (data[2] & 3) == 0 ? 7 : -1);
    }
  }
  return 0;
}
