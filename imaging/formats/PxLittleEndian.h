// Little-endian fields of the Windows-born formats (BMP, icons), and a read
// that takes what a stream has.
#pragma once

#include <cstdint>

#include "platform/core/Streams.h"

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Reads up to n bytes; returns how many the stream had.
inline int64_t ReadUpTo(TStream& s, void* buf, int64_t n) {
  int64_t got = 0;
  while (got < n) {
    const int64_t r = s.Read(static_cast<uint8_t*>(buf) + got, n - got);
    if (r <= 0) break;
    got += r;
  }
  return got;
}
