// Selection stream reader: damaged streams must give false, never a crash.
#include <cstddef>
#include <cstdint>

#include "imaging/model/PxMask.h"
#include "imaging/proc/PxSelectionStream.h"
#include "platform/core/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
  TPxSelectionState state;
  TPxMask mask;
  if (PxReadSelection(s, state, mask)) {
    TMemoryStream out;
    PxWriteSelection(out, state, mask);
  }
  return 0;
}
