// Feeds arbitrary data to the PSD reader: parameters, the composite, and the
// layers with their masks.
#include "fuzz/FuzzReader.h"
#include "imaging/formats/PxPsd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzImageReader(ReadPsdFile, data, size);
  if (size > 0 && size <= 300000) {
    TReadOnlyMemoryStream in(data, int64_t(size));
    TPxIOParams params;
    params.NativePixelFormat = data[size - 1] & 1;
    TPxBitmap bitmap;
    TPxLayerList layers;
    TPxProgressRec progress;
    LoadPsd(in, &bitmap, params, progress, false, true, &layers);
  }
  return 0;
}
