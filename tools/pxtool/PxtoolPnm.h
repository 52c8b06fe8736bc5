// PNM exchange of pxtool's raster command: P4 (bilevel), P5 (gray) and P6
// (colour) with a maximum value of at most 255. The parser checks every
// header field and the data length, and raises EInvalidGraphic with the
// reason on a damaged or unsupported file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Streams.h"

// Sides above this are refused before any allocation.
constexpr int PxtoolPnmMaxSide = 1 << 16;

inline void PxtoolParsePnm(const uint8_t* data, size_t size, TPxBitmap& out) {
  size_t pos = 0;
  auto fail = [](const char* why) { throw EInvalidGraphic(std::string("PNM file: ") + why); };
  auto skipSpace = [&]() {
    while (pos < size) {
      if (data[pos] == '#') {
        while (pos < size && data[pos] != '\n' && data[pos] != '\r') ++pos;
      } else if (data[pos] == ' ' || data[pos] == '\t' || data[pos] == '\n' || data[pos] == '\r' ||
                 data[pos] == '\v' || data[pos] == '\f') {
        ++pos;
      } else {
        break;
      }
    }
  };
  auto number = [&]() -> int {
    skipSpace();
    if (pos >= size || data[pos] < '0' || data[pos] > '9') fail("header number missing");
    int64_t v = 0;
    while (pos < size && data[pos] >= '0' && data[pos] <= '9') {
      v = v * 10 + (data[pos++] - '0');
      if (v > PxtoolPnmMaxSide) fail("header number too large");
    }
    return static_cast<int>(v);
  };
  if (size < 2 || data[0] != 'P' || (data[1] != '4' && data[1] != '5' && data[1] != '6'))
    fail("not a binary PBM, PGM or PPM file");
  const char kind = static_cast<char>(data[1]);
  pos = 2;
  const int width = number();
  const int height = number();
  if (width < 1 || height < 1) fail("empty image");
  int maxval = 1;
  if (kind != '4') {
    maxval = number();
    if (maxval < 1 || maxval > 65535) fail("maximum value out of range");
  }
  if (pos >= size) fail("no pixel data");
  ++pos;  // the single whitespace byte after the header
  const TPxBitmapPixelFormat fmt = kind == '4' ? px1g : kind == '5' ? px8g : px24RGB;
  const size_t sampleBytes = maxval > 255 ? 2 : 1;
  const size_t rowBytes =
      kind == '4' ? (size_t(width) + 7) / 8 : (kind == '5' ? size_t(width) : size_t(width) * 3) * sampleBytes;
  if ((size - pos) / rowBytes < size_t(height)) fail("pixel data cut short");
  out.Allocate(width, height, fmt);
  // Samples scaled to 0..255 (two-byte samples are big-endian).
  std::vector<uint8_t> row(size_t(width) * 3);
  auto sample = [&](const uint8_t* p, size_t i) -> uint8_t {
    const int v = sampleBytes == 2 ? (p[2 * i] << 8 | p[2 * i + 1]) : p[i];
    return static_cast<uint8_t>(std::min(v, maxval) * 255 / maxval);
  };
  const TPxRowAccess old = out.RowAccess();
  out.SetRowAccess(pxraWrite);
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = data + pos + size_t(y) * rowBytes;
    if (kind != '4')
      for (size_t i = 0; i < row.size() && i < rowBytes / sampleBytes; ++i) row[i] = sample(src, i);
    uint8_t* dst = out.ScanLine(y);
    std::memset(dst, 0, size_t(out.RowLength()));
    if (kind == '4') {
      // PBM: 1 is black; a set pixel of ours is white.
      for (size_t i = 0; i < rowBytes; ++i) dst[i] = static_cast<uint8_t>(~src[i]);
      if (width % 8) dst[rowBytes - 1] &= static_cast<uint8_t>(0xFF00 >> (width % 8));
    } else if (kind == '5') {
      std::memcpy(dst, row.data(), size_t(width));
    } else {
      for (int x = 0; x < width; ++x) {
        dst[3 * x] = row[size_t(3 * x + 2)];
        dst[3 * x + 1] = row[size_t(3 * x + 1)];
        dst[3 * x + 2] = row[size_t(3 * x)];
      }
    }
  }
  out.SetRowAccess(old);
  (void)out.ScanLine(0);
}

// Writes px1g as P4, px8g as P5 and px24RGB as P6 into the stream.
inline void PxtoolWritePnm(TPxBitmap& image, TStream& stream) {
  const TPxBitmapPixelFormat fmt = image.PixelFormat();
  if (fmt != px1g && fmt != px8g && fmt != px24RGB) throw EInvalidGraphic("PNM output needs a 1, 8 or 24-bit image");
  const int W = image.Width(), H = image.Height();
  std::string header = std::string(fmt == px1g ? "P4" : fmt == px8g ? "P5" : "P6") + "\n" + std::to_string(W) + " " +
                       std::to_string(H) + "\n" + (fmt == px1g ? "" : "255\n");
  stream.WriteBuffer(header.data(), int64_t(header.size()));
  const size_t rowBytes = fmt == px1g ? (size_t(W) + 7) / 8 : fmt == px8g ? size_t(W) : size_t(W) * 3;
  std::vector<uint8_t> row(rowBytes);
  const TPxRowAccess old = image.RowAccess();
  image.SetRowAccess(pxraRead);
  for (int y = 0; y < H; ++y) {
    const uint8_t* src = image.ScanLine(y);
    if (fmt == px1g) {
      for (size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(~src[i]);
      if (W % 8) row[rowBytes - 1] &= static_cast<uint8_t>(0xFF00 >> (W % 8));
    } else if (fmt == px8g) {
      std::memcpy(row.data(), src, rowBytes);
    } else {
      for (int x = 0; x < W; ++x) {
        row[size_t(3 * x)] = src[3 * x + 2];
        row[size_t(3 * x + 1)] = src[3 * x + 1];
        row[size_t(3 * x + 2)] = src[3 * x];
      }
    }
    stream.WriteBuffer(row.data(), int64_t(rowBytes));
  }
  image.SetRowAccess(old);
}
