// Builds packed DIBs byte by byte for the DIB reader tests.
#pragma once

#include <cstdint>
#include <vector>

// Writes a 40-byte header, the masks, the colour table and the pixels, in that order and low byte
// first, from fields the caller sets. Nothing is checked or padded, so the rows in Pixels need the
// length RowLength gives.
struct TDibBuilder {
  int32_t Width = 0, Height = 0;
  uint16_t Bits = 24;
  uint32_t Compression = 0;
  uint32_t ClrUsed = 0;
  std::vector<uint32_t> Table;  // 0x00RRGGBB
  std::vector<uint32_t> Masks;  // written after the header (bit fields)
  std::vector<uint8_t> Pixels;  // rows as stored

  static void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  }
  static void Put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
  }
  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> d;
    Put32(d, 40);
    Put32(d, static_cast<uint32_t>(Width));
    Put32(d, static_cast<uint32_t>(Height));
    Put16(d, 1);
    Put16(d, Bits);
    Put32(d, Compression);
    Put32(d, static_cast<uint32_t>(Pixels.size()));
    Put32(d, 2835);
    Put32(d, 2835);
    Put32(d, ClrUsed);
    Put32(d, 0);
    for (uint32_t m : Masks) Put32(d, m);
    for (uint32_t c : Table) Put32(d, c);
    d.insert(d.end(), Pixels.begin(), Pixels.end());
    return d;
  }
  // Rounds up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words,
  // 16 bytes.
  static int RowLength(int width, int bits) { return ((width * bits + 31) / 32) * 4; }
};
