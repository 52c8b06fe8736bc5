// Feeds arbitrary data to the PCX reader: parameters first, then the image.
#include "fuzz/FuzzReader.h"
#include "imaging/formats/PxPcx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzImageReader(ReadPcxFile, data, size);
  return 0;
}
