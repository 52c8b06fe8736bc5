// LZW coding of GIF image data: variable-length codes (minimum code size + 1
// up to 12 bits) packed least significant bit first into data sub-blocks,
// with the GIF row interlace handled here.
#pragma once

#include <cstdint>

class TStream;

// Reads the minimum code size and the data sub-blocks at the stream's
// position into pixels (width x height palette indices, allocated by the
// caller; pixels the data does not reach keep their values). On return the
// stream stands after the image data, or, when the data is damaged (code size
// outside 2..11, a literal past 255, a code beyond the table, data left after
// a Clear + end pair), where the call found it. A full table stays as it is
// until the next Clear.
void GifLzwDecode(TStream& stream, int height, int width, bool interlaced, uint8_t* pixels);

// Writes the minimum code size (bitsPerPixel, 2 when it is 1 or less), the
// coded pixels in sub-blocks of 254 bytes and the closing empty sub-block.
// Pixel values are taken modulo 2^code size.
void GifLzwEncode(TStream& stream, int height, int width, bool interlaced, const uint8_t* pixels, int bitsPerPixel);
