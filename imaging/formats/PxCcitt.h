// CCITT fax coding of bilevel rows: modified Huffman (TIFF compression 2),
// Group 3 one- and two-dimensional (compression 3) and Group 4 (compression 4).
//
// Row conventions: decoders deliver rows of ceil(width / 8) bytes with 1 for
// white and 0 for black (the px1g convention); encoders take rows with 1 for
// black and 0 for white. Pixel x lives in bit 7 - (x mod 8) of byte x div 8.
//
// FillOrder 1 packs code bits from the most significant bit of each byte,
// FillOrder 2 from the least significant. Bits past the end of the data read
// as 0. Decoders never fail and never read outside the data; damaged data
// gives wrong pixels, and sets *damaged (when given) where the decoder meets
// a bit sequence that is no code (fill zeros excepted) or, in Group 4, an
// EOL: the caller decides whether the rest of the strip can be trusted.
#pragma once

#include <cstdint>
#include <vector>

class TStream;

// Builds the shared decode tables (also done on first use).
void PxCcittInitialize();

// Decodes one modified-Huffman row starting at bit 0 of data. Returns the
// number of bytes used (the bit position reached, rounded up to whole bytes,
// never more than dataSize): each row starts on a byte boundary.
int64_t CcittDecodeHuffmanRow(uint8_t* row, const uint8_t* data, int64_t dataSize, int fillOrder,
                              int width, bool* damaged = nullptr);

// Decodes one one-dimensional row from bitPosition; returns the new position.
int64_t CcittDecodeG3Row(uint8_t* row, const uint8_t* data, int64_t dataSize, int fillOrder,
                         int64_t bitPosition, int width, bool* damaged = nullptr);

// Decodes one two-dimensional row against referenceRow (ceil(width / 8)
// bytes, 1 = white), then copies the decoded row into referenceRow. eolMode
// (G3 two-dimensional pages) treats fill bits and EOLs with their tag bit as
// part of the stream. Returns the new bit position. A strip starts at bit 0
// with an all-white reference row. Without eolMode (Group 4) a damaged code
// ends the row where it stands (the rest of the row white). A code that
// makes the row longer than its width, or puts a change before the last
// one, is kept within the row and sets *misplaced (when given, else
// *damaged): the row has the wrong length, but decoding can go on.
int64_t CcittDecode2DRow(uint8_t* row, const uint8_t* data, int64_t dataSize, bool eolMode,
                         int fillOrder, int64_t bitPosition, uint8_t* referenceRow, int width,
                         bool* damaged = nullptr, bool* misplaced = nullptr);

// Encoders. row: width pixels, 1 = black, or nullptr to end the strip. Whole
// bytes go to stream; a short write sets errorFlag to 1. pendingBits (0..7)
// and pendingByte carry the unfinished last byte from call to call (start a
// strip with both 0). referenceRow belongs to the two-dimensional encoders:
// start a strip with it empty; ending the strip empties it again.

// One modified-Huffman row, padded with 0 bits to a whole byte.
void CcittEncodeHuffmanRow(const uint8_t* row, int width, TStream& stream, int fillOrder,
                           uint8_t& errorFlag);
// One one-dimensional row (EOL, then the row's runs), packed onto the
// previous one.
void CcittEncodeG3Row(const uint8_t* row, int width, TStream& stream, int fillOrder,
                      uint8_t& errorFlag, int& pendingBits, uint8_t& pendingByte);
// One row of G3 two-dimensional coding (EOL, tag bit, then the row).
void CcittEncodeG3Row2D(const uint8_t* row, int width, TStream& stream, int fillOrder,
                        uint8_t& errorFlag, std::vector<uint8_t>& referenceRow, int& pendingBits,
                        uint8_t& pendingByte);
// One G4 row; the end of the strip writes EOFB.
void CcittEncodeG4Row(const uint8_t* row, int width, TStream& stream, int fillOrder,
                      uint8_t& errorFlag, std::vector<uint8_t>& referenceRow, int& pendingBits,
                      uint8_t& pendingByte);
