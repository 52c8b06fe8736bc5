// Feeds arbitrary data to the TGA reader: parameters first, then the image.
#include "fuzz/FuzzReader.h"
#include "imaging/formats/PxTga.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzImageReader(ReadTgaFile, data, size);
  return 0;
}
