// Whole-page CCITT coding for the tests: one strip per page.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/formats/PxCcitt.h"
#include "platform/core/Streams.h"

namespace codectest {

// Turns a whole bilevel page into one strip and back by calling the row coder of the chosen scheme
// from top to bottom. The order matters, because the reference row and the unfinished bits pass
// from one call to the next. The encoder takes 1 as black while the decoder gives 1 as white, so a
// round trip must be compared with inverted rows.
enum TFaxScheme { fxHuffman, fxG3, fxG3_2D, fxG4 };

// Encodes a page (rows of 1 = black) into one strip.
inline std::vector<uint8_t> FaxEncode(TFaxScheme scheme, const std::vector<uint8_t>& page, int width,
                                      int height, int fillOrder) {
  TMemoryStream out;
  uint8_t error = 0;
  int bits = 0;
  uint8_t byte = 0;
  std::vector<uint8_t> ref;
  const size_t rowBytes = size_t((width + 7) / 8);
  // Runs once past the last row: the null row lets the G3 and G4 coders finish what bits and byte
  // still hold. Huffman rows carry nothing over, so they skip it.
  for (int y = 0; y <= height; ++y) {
    const uint8_t* row = y < height ? &page[rowBytes * y] : nullptr;
    switch (scheme) {
      case fxHuffman:
        if (row) CcittEncodeHuffmanRow(row, width, out, fillOrder, error);
        break;
      case fxG3: CcittEncodeG3Row(row, width, out, fillOrder, error, bits, byte); break;
      case fxG3_2D: CcittEncodeG3Row2D(row, width, out, fillOrder, error, ref, bits, byte); break;
      case fxG4: CcittEncodeG4Row(row, width, out, fillOrder, error, ref, bits, byte); break;
    }
  }
  const auto* m = static_cast<const uint8_t*>(out.Memory());
  return std::vector<uint8_t>(m, m + out.Size());
}

// Decodes a strip into rows of 1 = white.
inline std::vector<uint8_t> FaxDecode(TFaxScheme scheme, const std::vector<uint8_t>& data, int width,
                                      int height, int fillOrder) {
  const size_t rowBytes = size_t((width + 7) / 8);
  std::vector<uint8_t> page(rowBytes * height);
  // The first row is coded against an imaginary white line, hence all ones.
  std::vector<uint8_t> ref(rowBytes, 0xFF);
  int64_t pos = 0;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = &page[rowBytes * y];
    switch (scheme) {
      case fxHuffman: {
        const int64_t left = int64_t(data.size()) - pos;
        // This decoder returns the bytes it used, so they are added; the others return the new
        // position itself.
        pos += CcittDecodeHuffmanRow(row, data.data() + pos, left, fillOrder, width);
        break;
      }
      case fxG3: pos = CcittDecodeG3Row(row, data.data(), int64_t(data.size()), fillOrder, pos, width); break;
      case fxG3_2D:
      case fxG4:
        pos = CcittDecode2DRow(row, data.data(), int64_t(data.size()), scheme == fxG3_2D, fillOrder, pos,
                               ref.data(), width);
        break;
    }
  }
  return page;
}

}  // namespace codectest
