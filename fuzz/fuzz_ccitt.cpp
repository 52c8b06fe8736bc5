// Feeds arbitrary strips to the CCITT decoders. Input: width (2 bytes),
// scheme, fill order, then the strip. Each decoded page is coded again and
// must decode to itself.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/formats/PxCcitt.h"
#include "platform/core/Streams.h"

namespace {

// Decodes exactly height rows, even when the strip runs out early, so the row decoders must cope
// with having no data left. In scheme 0 pos counts bytes and grows by what each row used; the
// other decoders take pos and return its next value.
std::vector<uint8_t> Decode(int scheme, const uint8_t* data, size_t size, int width, int height, int fillOrder) {
  const size_t rowBytes = size_t((width + 7) / 8);
  std::vector<uint8_t> page(rowBytes * height);
  // All ones is a white row here, the imaginary line above the page that two-dimensional coding
  // starts from.
  std::vector<uint8_t> ref(rowBytes, 0xFF);
  int64_t pos = 0;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = &page[rowBytes * y];
    if (scheme == 0) {
      const int64_t used = CcittDecodeHuffmanRow(row, data + pos, int64_t(size) - pos, fillOrder, width);
      if (used < 0 || pos + used > int64_t(size)) abort();
      pos += used;
    } else if (scheme == 1) {
      pos = CcittDecodeG3Row(row, data, int64_t(size), fillOrder, pos, width);
    } else {
      pos = CcittDecode2DRow(row, data, int64_t(size), scheme == 2, fillOrder, pos, ref.data(), width);
    }
  }
  return page;
}

// Codes a page with the scheme numbers Decode uses. The encoders take the opposite bit sense, so
// each row is inverted first. bits, byte and ref carry state from row to row and must last for the
// whole page.
std::vector<uint8_t> Encode(int scheme, const std::vector<uint8_t>& page, int width, int height, int fillOrder) {
  TMemoryStream out;
  uint8_t error = 0;
  int bits = 0;
  uint8_t byte = 0;
  std::vector<uint8_t> ref;
  const size_t rowBytes = size_t((width + 7) / 8);
  std::vector<uint8_t> row(rowBytes);
  // The extra pass at y == height hands the encoder a null row to finish the page; scheme 0 skips
  // it, as it keeps no state between rows.
  for (int y = 0; y <= height; ++y) {
    const uint8_t* r = nullptr;
    if (y < height) {
      for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(~page[rowBytes * y + i]);
      r = row.data();
    }
    switch (scheme) {
      case 0: if (r) CcittEncodeHuffmanRow(r, width, out, fillOrder, error); break;
      case 1: CcittEncodeG3Row(r, width, out, fillOrder, error, bits, byte); break;
      case 2: CcittEncodeG3Row2D(r, width, out, fillOrder, error, ref, bits, byte); break;
      default: CcittEncodeG4Row(r, width, out, fillOrder, error, ref, bits, byte); break;
    }
  }
  if (error) abort();
  const auto* m = static_cast<const uint8_t*>(out.Memory());
  return std::vector<uint8_t>(m, m + out.Size());
}

std::vector<uint8_t> MaskPad(std::vector<uint8_t> page, int width) {
  const size_t rowBytes = size_t((width + 7) / 8);
  // For width 13 the shift is 3, the mask 0xF8, and the low 3 bits of each row's last byte are
  // set. For width 16 the shift is 0 and nothing changes. Padding holds no pixels, so it must not
  // affect the comparison.
  const uint8_t mask = uint8_t(0xFF << ((8 - width % 8) % 8));
  for (size_t i = rowBytes - 1; i < page.size(); i += rowBytes) page[i] |= uint8_t(~mask);
  return page;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  // Width is 1 to 2700 and height 1 to 24, so a page takes at most 338 * 24 = 8112 bytes. A third
  // byte of 6 selects scheme 2 and fill order 2.
  const int width = 1 + ((data[0] << 8) | data[1]) % 2700;
  const int scheme = data[2] & 3;
  const int fillOrder = (data[2] & 4) ? 2 : 1;
  const int height = 1 + data[3] % 24;
  // The strip lives in its own exact-size block so any read past it shows.
  std::vector<uint8_t> strip(data + 4, data + size);
  const auto page = MaskPad(Decode(scheme, strip.data(), strip.size(), width, height, fillOrder), width);
  const auto coded = Encode(scheme, page, width, height, fillOrder);
  const auto again = MaskPad(Decode(scheme, coded.data(), coded.size(), width, height, fillOrder), width);
  // Only the two pages are compared, never the strips, because a damaged strip need not be coded
  // back to the same bytes.
  if (again != page) abort();
  return 0;
}
