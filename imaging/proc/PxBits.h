// Bit and row routines shared by the whole system: single bits of 1-bit rows,
// bit runs at any offsets, inversion, red/blue swaps, exact image comparison.
//
// Bit order everywhere: bit n of a row is mask 0x80 >> (n % 8) of byte n / 8
// (most significant bit first). In 1-bit images a set bit is white.
#pragma once

#include <cstdint>

#include "imaging/model/PxCore.h"

class TPxBitmap;

// Non-zero when bit n of the row is set. No bounds check.
inline int GetBit(const uint8_t* row, int n) { return row[n >> 3] & (0x80 >> (n & 7)); }
// Sets bit n for a non-zero value, clears it for 0; other bits are kept.
inline void SetBit(uint8_t* row, int n, int value) {
  const uint8_t mask = static_cast<uint8_t>(0x80 >> (n & 7));
  if (value)
    row[n >> 3] |= mask;
  else
    row[n >> 3] &= static_cast<uint8_t>(~mask);
}

// Destination bits d .. d + count - 1 become source bits s .. s + count - 1;
// every other destination bit (also in the first and last touched byte) keeps
// its value. srcBytesAvailable bounds how far the source is read (counted from
// the source row's start); missing bytes read as 0. Nothing happens for
// count < 1 or a negative offset.
void CopyBits(uint8_t* dest, const uint8_t* src, int destBitOffset, int srcBytesAvailable, int count,
              int srcBitOffset);

// Complements each of count bytes.
void InvertBytes(void* buffer, int64_t count);
// Complements the whole row memory of every row (padding included), whatever
// the format: the negative of a 1-bit page. Works on file-backed images.
void InvertBitmap(TPxBitmap* bitmap);

// Red/blue exchanges for data stored red-green-blue. count is in pixels.
// CopySwapRedBlue: dest and src may be the same buffer.
void CopySwapRedBlue(void* dest, const void* src, int count);
void SwapRedBlueInPlace(void* buffer, int count);
void SwapRedBlueRow(TRGBColor* row, int count);
// 6-byte pixels: exchanges the first and third 16-bit sample.
void SwapRedBlue48(void* buffer, int count);

// True when both images have the same size, pixel format, palette (px8p:
// every entry and the count) and alpha-channel presence, and every row is
// equal over its pixel bytes (row padding and unused bits of the last byte
// are not compared); with alpha channels, those must be equal too.
bool BitmapsEqual(TPxBitmap* a, TPxBitmap* b);
