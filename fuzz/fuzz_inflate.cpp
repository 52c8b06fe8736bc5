// Feeds arbitrary data to InflateToBuffer with a small expected size, then
// deflates the input and checks that it inflates back.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/formats/PxDeflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> in(data, data + size);
  try {
    const auto out = InflateToBuffer(in.data(), int64_t(in.size()), 0, 1 << 16);
    if (out.size() > (1u << 16)) abort();
  } catch (const EZDecompressionError&) {
  }
  TMemoryStream z;
  {
    TZCompressionStream c(z, uint8_t(size % 4));
    c.Write(in.data(), int64_t(in.size()));
    c.Finish();
  }
  if (InflateToBuffer(z.Memory(), z.Size(), 0, int64_t(size) + 1) != in) abort();
  return 0;
}
