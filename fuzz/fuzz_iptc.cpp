// Feeds arbitrary bytes to the IPTC reader (bare datasets or Photoshop image
// resources) and the XMP packet search. Datasets read back from our own
// writer must come out the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/model/PxEncodings.h"
#include "imaging/model/PxMarkers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> input(data, data + size);
  std::string xmp;
  LoadXMPBlock(input.data(), static_cast<int64_t>(input.size()), xmp);

  TPxIPTCInfoList list;
  list.LoadFromBuffer(input.data(), static_cast<int64_t>(input.size()));
  for (bool wrapper : {true, false}) {
    const std::vector<uint8_t> saved = list.SaveToBuffer(wrapper);
    TPxIPTCInfoList back;
    if (!back.LoadFromBuffer(saved.data(), static_cast<int64_t>(saved.size()))) std::abort();
    // The writer drops the record version and empty datasets; the bare form
    // adds its own record version first.
    int j = wrapper ? 0 : 1;
    for (int i = 0; i < list.Count(); ++i) {
      if ((list.RecordNumber(i) == 2 && list.DataSetNumber(i) == 0) || list.DataLength(i) == 0) continue;
      if (j >= back.Count() || back.RecordNumber(j) != list.RecordNumber(i) ||
          back.DataSetNumber(j) != list.DataSetNumber(i) || back.DataLength(j) != list.DataLength(i))
        std::abort();
      ++j;
    }
  }
  return 0;
}
