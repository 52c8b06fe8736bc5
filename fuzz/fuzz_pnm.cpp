// Feeds arbitrary data to the PNM reader: parameters first, then the image.
#include "fuzz/FuzzReader.h"
#include "imaging/formats/PxPnm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzImageReader(ReadPnmFile, data, size);
  return 0;
}
