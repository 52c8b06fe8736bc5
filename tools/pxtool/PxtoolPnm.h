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

// Reads a PNM image from the stream's current position. The header is read
// byte by byte; the rows go straight into the image.
inline void PxtoolReadPnm(TStream& stream, TPxBitmap& out) {
  auto fail = [](const char* why) { throw EInvalidGraphic(std::string("PNM file: ") + why); };
  int next = -1;  // one byte of look-ahead
  auto peek = [&]() -> int {
    if (next < 0) {
      uint8_t b;
      next = stream.Read(&b, 1) == 1 ? b : 256;
    }
    return next;
  };
  auto take = [&]() {
    const int c = peek();
    next = -1;
    return c;
  };
  auto skipSpace = [&]() {
    for (;;) {
      const int c = peek();
      if (c == '#') {
        while (peek() != '\n' && peek() != '\r' && peek() != 256) take();
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        take();
      } else {
        return;
      }
    }
  };
  auto number = [&]() -> int {
    skipSpace();
    if (peek() < '0' || peek() > '9') fail("header number missing");
    int64_t v = 0;
    while (peek() >= '0' && peek() <= '9') {
      v = v * 10 + (take() - '0');
      if (v > PxtoolPnmMaxSide) fail("header number too large");
    }
    return static_cast<int>(v);
  };
  if (take() != 'P') fail("not a binary PBM, PGM or PPM file");
  const int kind = take();
  if (kind != '4' && kind != '5' && kind != '6') fail("not a binary PBM, PGM or PPM file");
  const int width = number();
  const int height = number();
  if (width < 1 || height < 1) fail("empty image");
  int maxval = 1;
  if (kind != '4') {
    maxval = number();
    if (maxval < 1 || maxval > 65535) fail("maximum value out of range");
  }
  if (take() == 256) fail("no pixel data");  // the single whitespace byte after the header
  const TPxBitmapPixelFormat fmt = kind == '4' ? px1g : kind == '5' ? px8g : px24RGB;
  const size_t sampleBytes = maxval > 255 ? 2 : 1;
  const size_t rowBytes =
      kind == '4' ? (size_t(width) + 7) / 8 : (kind == '5' ? size_t(width) : size_t(width) * 3) * sampleBytes;
  const int64_t left = stream.Size() - stream.Position();
  if (left < 0 || uint64_t(left) / rowBytes < uint64_t(height)) fail("pixel data cut short");
  out.Allocate(width, height, fmt);
  std::vector<uint8_t> raw(rowBytes);
  std::vector<uint8_t> row(size_t(width) * 3);
  const TPxRowAccess old = out.RowAccess();
  out.SetRowAccess(pxraWrite);
  for (int y = 0; y < height; ++y) {
    uint8_t* dst = out.ScanLine(y);
    std::memset(dst, 0, size_t(out.RowLength()));
    if (kind == '4') {
      stream.ReadBuffer(dst, int64_t(rowBytes));
      // PBM: 1 is black; a set pixel of ours is white.
      for (size_t i = 0; i < rowBytes; ++i) dst[i] = static_cast<uint8_t>(~dst[i]);
      if (width % 8) dst[rowBytes - 1] &= static_cast<uint8_t>(0xFF00 >> (width % 8));
      continue;
    }
    const uint8_t* src = raw.data();
    if (sampleBytes == 1 && maxval == 255) {
      if (kind == '5') {
        stream.ReadBuffer(dst, int64_t(rowBytes));
        continue;
      }
      stream.ReadBuffer(raw.data(), int64_t(rowBytes));
    } else {
      // Samples scaled to 0..255 (two-byte samples are big-endian).
      stream.ReadBuffer(raw.data(), int64_t(rowBytes));
      for (size_t i = 0; i < rowBytes / sampleBytes; ++i) {
        const int v = sampleBytes == 2 ? (raw[2 * i] << 8 | raw[2 * i + 1]) : raw[i];
        row[i] = static_cast<uint8_t>(std::min(v, maxval) * 255 / maxval);
      }
      src = row.data();
    }
    if (kind == '5') {
      std::memcpy(dst, src, size_t(width));
    } else {
      for (int x = 0; x < width; ++x) {
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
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
