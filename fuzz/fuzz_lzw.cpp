// Feeds arbitrary strips to the TIFF LZW decoder (row length from the first
// byte), then codes the input itself and checks that it decodes back.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/formats/PxTiffLzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int rowLength = 1 + data[0] % 200;
  const std::vector<uint8_t> strip(data + 1, data + size);
  TPxTiffLzwDecodeState* state = nullptr;
  for (int r = 0; r < 5000; ++r)
    if (!TiffLzwDecode(strip.data(), int64_t(strip.size()), rowLength, state)) break;
  TiffLzwDecode(nullptr, 0, 0, state);

  if (strip.empty()) return 0;
  const auto coded = TiffLzwEncodeBuffer(strip.data(), int64_t(strip.size()));
  std::vector<uint8_t> back;
  state = nullptr;
  const int rows = int(strip.size());  // rows of one byte
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = TiffLzwDecode(coded.data(), int64_t(coded.size()), 1, state);
    if (!row) abort();
    back.push_back(row[0]);
  }
  if (state->Error || state->Truncated) abort();
  TiffLzwDecode(nullptr, 0, 0, state);
  if (back != strip) abort();
  return 0;
}
