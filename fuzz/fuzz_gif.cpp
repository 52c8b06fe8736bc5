// Feeds arbitrary data to the GIF reader through its front (frame
// composition of the first frames), to the plain reader of a chosen image and
// to the bare LZW decoder.
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxGif.h"
#include "imaging/formats/PxGifLzw.h"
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
  if (size < 4 || size > 200000) return 0;
  // A header pass first: large frames and screens only cost time here.
  {
    TReadOnlyMemoryStream in(data, int64_t(size));
    TPxIOParams params;
    int count = 0;
    std::unique_ptr<TPxMask> mask;
    TPxProgressRec probe;
    LoadGif(in, nullptr, count, params, probe, true, mask, true);
    if (int64_t(params.GifWinWidth) * params.GifWinHeight > 4000000 ||
        int64_t(params.Width) * params.Height > 4000000)
      return 0;
  }
  {
    TReadOnlyMemoryStream in(data, int64_t(size));
    TPxIOParams params;
    params.SetImageIndex(data[size - 1] % 4);
    params.NativePixelFormat = data[size - 2] & 1;
    TPxBitmap bitmap;
    TPxProgressRec progress;
    try {
      ReadGifFile(in, &bitmap, params, false, progress);
    } catch (...) {
    }
  }
  {
    TReadOnlyMemoryStream in(data, int64_t(size));
    TPxIOParams params;
    params.SetImageIndex(data[size - 3] % 3);
    TPxBitmap bitmap;
    int count = 0;
    std::unique_ptr<TPxMask> mask;
    TPxProgressRec progress;
    try {
      LoadGif(in, &bitmap, count, params, progress, false, mask, false);
    } catch (...) {
    }
  }
  {
    const int w = 1 + data[0] % 64, h = 1 + data[1] % 64;
    std::vector<uint8_t> pixels(size_t(w) * h);
    TReadOnlyMemoryStream in(data + 2, int64_t(size - 2));
    GifLzwDecode(in, h, w, data[0] & 0x80, pixels.data());
  }
  return 0;
}
