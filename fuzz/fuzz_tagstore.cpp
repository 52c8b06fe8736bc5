// Feeds arbitrary bytes to the TIFF tag store as its stream and reads every
// entry's data back; every entry kept must refer to bytes of the stream.
#include <cstdint>
#include <cstdlib>

#include "imaging/model/PxModule.h"
#include "imaging/model/PxTagsHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    PxImagingInitialize();
    return true;
  }();
  (void)init;
  TPxTagsHandler h;
  if (size) h.Data()->WriteBuffer(data, static_cast<int64_t>(size));
  h.ReadDirectory();
  const TPxTagDirectory& dir = h.TagDirectory();
  if (dir.EntryCount != dir.Entries.size()) std::abort();
  if (size >= 2 && dir.EntryCount > (size - 2) / 12) std::abort();
  for (int i = 0; i < dir.EntryCount; ++i) {
    const auto bytes = h.EntryData(i);
    if (static_cast<int64_t>(bytes.size()) != TagDataSize(dir.Entries[static_cast<size_t>(i)])) std::abort();
  }
  TPxTagsHandler copy;
  copy.Assign(&h);
  if (copy.TagDirectory().EntryCount != dir.EntryCount) std::abort();
  return 0;
}
