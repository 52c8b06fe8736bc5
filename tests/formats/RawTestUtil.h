// Test-side writers for camera RAW layouts: they turn known samples into the
// bytes a camera would store, so that the decoders can be checked against
// them.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "imaging/formats/PxRawContext.h"
#include "platform/core/Streams.h"

namespace rawtest {

using Bytes = std::vector<uint8_t>;

// A memory stream holding bytes, bound to a fresh context.
struct TRawFixture {
  TMemoryStream stream;
  CameraRawContext c;
  explicit TRawFixture(const Bytes& data) {
    if (!data.empty()) stream.WriteBuffer(data.data(), int64_t(data.size()));
    stream.SetPosition(0);
    RawAttach(c, stream);
  }
  void Size(int height, int width, int rawHeight, int rawWidth, uint32_t filters = 0x94949494u) {
    c.height = height;
    c.width = width;
    c.rawHeight = rawHeight;
    c.rawWidth = rawWidth;
    c.filters = filters;
    RawAllocImage(c);
    RawSeek(c, c.dataOffset);
  }
  unsigned At(int row, int col) const {
    return c.image[size_t(row) * size_t(c.iwidth) + size_t(col)][RawColor(c, row, col)];
  }
};

// MSB-first bit writer with optional 0xFF byte stuffing.
struct TBitWriter {
  Bytes out;
  uint64_t acc = 0;
  int bits = 0;
  bool stuff = false;
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc = (acc << 1) | ((value >> i) & 1);
      if (++bits == 8) {
        out.push_back(uint8_t(acc));
        if (stuff && uint8_t(acc) == 0xFF) out.push_back(0);
        acc = 0;
        bits = 0;
      }
    }
  }
  Bytes Finish() {
    if (bits) Put(0, 8 - bits);
    return out;
  }
};

// Canonical codes of a JPEG-style table (16 counts then the symbols):
// symbol -> (code, length).
// Symbols past tableSize (a table with more codes than symbols) are skipped.
inline std::map<int, std::pair<uint32_t, int>> CanonicalCodes(const uint8_t* table, int tableSize) {
  std::map<int, std::pair<uint32_t, int>> codes;
  uint32_t code = 0;
  int k = 16;
  for (int len = 1; len <= 16; ++len) {
    for (int i = 0; i < table[len - 1]; ++i, ++k, ++code)
      if (k < tableSize) codes.emplace(table[k], std::make_pair(code, len));
    code <<= 1;
  }
  return codes;
}

inline int Category(int d) {
  int a = std::abs(d), n = 0;
  while (a) {
    ++n;
    a >>= 1;
  }
  return n;
}

// Writes a signed difference after its category symbol.
inline void PutDiff(TBitWriter& w, const std::map<int, std::pair<uint32_t, int>>& codes, int d) {
  int len = Category(d);
  auto it = codes.at(len);
  w.Put(it.first, it.second);
  if (len) w.Put(uint32_t(d >= 0 ? d : d + (1 << len) - 1), len);
}

inline void Put16(Bytes& b, unsigned v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void PutLe16(Bytes& b, unsigned v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}
inline void PutLe32(Bytes& b, uint32_t v) {
  PutLe16(b, v & 0xFFFF);
  PutLe16(b, v >> 16);
}

// Lossless JPEG (process 14, predictor 1) with `components` interleaved
// components of one sample each, `precision` bits. samples holds rows x
// (frameWidth x components) values in stream order.
inline Bytes LosslessJpeg(const std::vector<int>& samples, int rows, int frameWidth, int components, int precision) {
  // One table: categories 0..16 with 5-bit codes.
  uint8_t table[16 + 17] = {};
  table[4] = 17;
  for (int i = 0; i < 17; ++i) table[16 + i] = uint8_t(i);
  auto codes = CanonicalCodes(table, int(sizeof table));
  Bytes b = {0xFF, 0xD8};
  Put16(b, 0xFFC3);
  Put16(b, unsigned(8 + 3 * components));
  b.push_back(uint8_t(precision));
  Put16(b, unsigned(rows));
  Put16(b, unsigned(frameWidth));
  b.push_back(uint8_t(components));
  for (int i = 0; i < components; ++i) {
    b.push_back(uint8_t(i + 1));
    b.push_back(0x11);
    b.push_back(0);
  }
  Put16(b, 0xFFC4);
  Put16(b, unsigned(2 + 2 * (1 + 16 + 17)));
  for (int t = 0; t < 2; ++t) {
    b.push_back(uint8_t(t));
    b.insert(b.end(), table, table + sizeof table);
  }
  Put16(b, 0xFFDA);
  Put16(b, unsigned(6 + 2 * components));
  b.push_back(uint8_t(components));
  for (int i = 0; i < components; ++i) {
    b.push_back(uint8_t(i + 1));
    b.push_back(uint8_t((i & 1) << 4));
  }
  b.push_back(1);  // predictor 1
  b.push_back(0);
  b.push_back(0);
  TBitWriter w;
  w.stuff = true;
  const int cols = frameWidth * components;
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < cols; ++k) {
      int s = samples[size_t(r) * size_t(cols) + size_t(k)];
      int pred;
      if (k < components)
        pred = r == 0 ? 1 << (precision - 1) : samples[size_t(r - 1) * size_t(cols) + size_t(k)];
      else
        pred = samples[size_t(r) * size_t(cols) + size_t(k - components)];
      PutDiff(w, codes, s - pred);
    }
  Bytes data = w.Finish();
  b.insert(b.end(), data.begin(), data.end());
  b.push_back(0xFF);
  b.push_back(0xD9);
  return b;
}

// A little-endian TIFF builder: directories of (tag, type, count, value)
// with out-of-line data placed at the positions given.
struct TTiff {
  Bytes b;
  TTiff() {
    b = {'I', 'I', 42, 0};
    PutLe32(b, 0);
  }
  void At(size_t pos, const Bytes& data) {
    if (b.size() < pos + data.size()) b.resize(pos + data.size(), 0);
    std::copy(data.begin(), data.end(), b.begin() + long(pos));
  }
  void Text(size_t pos, const std::string& s) { At(pos, Bytes(s.begin(), s.end() + 0)), At(pos + s.size(), {0}); }
  void Le32At(size_t pos, uint32_t v) {
    Bytes x;
    PutLe32(x, v);
    At(pos, x);
  }
  // Writes a directory at pos with the entries and the next-directory link.
  void Ifd(size_t pos, const std::vector<std::array<uint32_t, 4>>& entries, uint32_t next = 0) {
    Bytes d;
    PutLe16(d, unsigned(entries.size()));
    for (auto& e : entries) {
      PutLe16(d, e[0]);
      PutLe16(d, e[1]);
      PutLe32(d, e[2]);
      if (e[1] == 3 && e[2] < 3) {
        PutLe16(d, e[3]);
        PutLe16(d, 0);
      } else {
        PutLe32(d, e[3]);
      }
    }
    PutLe32(d, next);
    At(pos, d);
  }
};

}  // namespace rawtest
