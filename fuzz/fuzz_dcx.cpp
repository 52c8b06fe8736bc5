// Feeds arbitrary data to the DCX reader: parameters first, then the image.
#include "fuzz/FuzzReader.h"
#include "imaging/formats/PxDcx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzImageReader(ReadDcxFile, data, size);
  return 0;
}
