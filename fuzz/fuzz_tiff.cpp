// Feeds arbitrary data to the TIFF reader (page count, content tests, the
// tags of a page and its full decode into 24-bit and its own format) and to
// the writer's append walk over the same chain.
#include <cstdint>
#include <vector>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxTiff.h"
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
  if (size < 8 || size > 300000) return 0;
  {
    TReadOnlyMemoryStream in(data, int64_t(size));
    (void)TiffPageCount(in);
    in.SetPosition(0);
    (void)IsTiffHeader(in);
    (void)IsCameraRawTiff(in);
  }
  const int page = data[size - 1] % 3;
  for (int native = 0; native < 2; ++native) {
    TReadOnlyMemoryStream in(data, int64_t(size));
    TPxIOParams params;
    params.NativePixelFormat = native != 0;
    params.SetImageIndex(page);
    TPxMask* mask = nullptr;
    int pages = 0;
    // Tags first: huge pages only cost time here.
    TPxProgressRec probe;
    LoadTiff(nullptr, in, pages, &params, probe, true, mask, true, true, false);
    if (probe.Aborted() || int64_t(params.Width) * params.Height > 4000000) break;
    in.SetPosition(0);
    TPxBitmap bitmap;
    TPxProgressRec progress;
    LoadTiff(&bitmap, in, pages, &params, progress, false, mask, true, (data[0] & 1) != 0, false);
    delete mask;
  }
  // The append walk over the same (possibly looping) chain.
  if (size > 4 && data[0] == 'I' && data[1] == 'I') {
    TMemoryStream ms;
    ms.WriteBuffer(data, int64_t(size));
    ms.SetPosition(0);
    TPxBitmap small(3, 2, px8g);
    TPxIOParams params;
    params.SetImageIndex(data[size - 1] % 5);
    TPxProgressRec rec;
    SaveTiff(ms, true, &small, params, rec);
  }
  return 0;
}
