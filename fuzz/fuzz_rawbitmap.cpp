// Feeds arbitrary data to the raw-bitmap reader: the first bytes choose the
// target's size, pixel format and layout, the rest is the pixel data.
#include "fuzz/FuzzReader.h"
#include "imaging/formats/PxRawBitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    PxImagingInitialize();
    return true;
  }();
  (void)init;
  if (size < 6 || size > 100000) return 0;
  const TPxBitmapPixelFormat formats[] = {px1g, px8p, px8g, px16g, px24RGB, px32f, pxCMYK, pxRGB48, pxCIELab};
  const int w = 1 + data[0] % 64, h = 1 + data[1] % 64;
  TPxBitmap bitmap(w, h, formats[data[2] % 9]);
  TPxIOParams params;
  params.RawBitmapRowAlign = (data[3] % 6) * 8 - 8;
  params.RawBitmapPlanar = data[4] % 3;
  params.RawBitmapBGR = data[4] & 4;
  params.RawBitmapDataOffset = data[5] % 16 - 2;
  TReadOnlyMemoryStream in(data + 6, int64_t(size - 6));
  TPxProgressRec progress;
  LoadRawBitmap(in, bitmap, params, progress);
  return 0;
}
