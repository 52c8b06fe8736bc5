// The camera RAW reader on arbitrary bytes: identification, decoding and
// developing with options taken from the first byte, then IsCameraRaw, which
// must keep the position and never raise.
#include <cstdint>
#include <cstdlib>

#include "imaging/formats/PxCameraRaw.h"
#include "imaging/formats/PxJpeg.h"
#include "imaging/formats/PxRawContext.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxBitmap.h"
#include "platform/core/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const uint8_t opt = data[0];
  TReadOnlyMemoryStream ms(data + 1, static_cast<int64_t>(size - 1));
  ms.SetPosition(ms.Size() / 2);
  const int64_t at = ms.Position();
  const bool known = IsCameraRaw(ms);
  if (ms.Position() != at) std::abort();
  if (!known && (opt & 0x80) == 0) return 0;
  TPxIOParams params;
  params.RawHalfSize = opt & 1;
  params.NativePixelFormat = opt & 2;
  params.RawAutoWhiteBalance = opt & 4;
  params.RawCameraWhiteBalance = opt & 8;
  params.RawFourColorRGB = opt & 16;
  params.RawAutoAdjustColors = opt & 32;
  params.SetRawLoadThumbnail(opt & 64);
  TPxBitmap bitmap;
  TPxProgressRec rec;
  try {
    // A few bytes may name a camera of many megapixels. Such a picture is
    // developed when the input is far too short for it (under a byte for
    // 1024 pixels: no layout packs its data that tightly), which the reader
    // must refuse at once. A large picture that the input might hold would
    // be developed in full, bounded work but slow under the fuzzer: only
    // its parameters are read.
    LoadCameraRaw(ms, &bitmap, params, true, rec);
    const int64_t pixels = int64_t(params.Width) * params.Height;
    if (pixels > (int64_t(1) << 18) && int64_t(size) * 1024 >= pixels) return 0;
    LoadCameraRaw(ms, &bitmap, params, false, rec);
  } catch (const EPxRawException&) {
  } catch (const EPxJpegException&) {
  }
  return 0;
}
