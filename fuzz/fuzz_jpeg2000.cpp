// Feeds arbitrary data to the JPEG2000 reader: parameters first, then the image.
#include "fuzz/FuzzReader.h"
#include "imaging/formats/PxJpeg2000.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Large blank pages cost time, not coverage.
  PxJpeg2000MaxSampleBytes = 64 << 20;
  FuzzImageReader(ReadJpeg2000File, data, size);
  return 0;
}
