// Feeds arbitrary data to the WBMP reader: parameters first, then the image.
#include "fuzz/FuzzReader.h"
#include "imaging/formats/PxWbmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzImageReader(ReadWbmpFile, data, size);
  return 0;
}
