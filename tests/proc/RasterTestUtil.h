// Helpers of the resampling and rotation tests: pixel dumps, PSNR and the
// PNM exchange with outside tools (P4, P5 and P6).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/model/PxBitmap.h"

// The pixel bytes of every row (no padding), top row first.
inline std::vector<uint8_t> PixelBytes(TPxBitmap& b) {
  const int n = static_cast<int>((int64_t(b.Width()) * b.BitCount() + 7) / 8);
  std::vector<uint8_t> out;
  out.reserve(size_t(n) * size_t(b.Height()));
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* r = b.ScanLine(y);
    out.insert(out.end(), r, r + n);
    if (b.PixelFormat() == px1g && b.Width() % 8) out.back() &= uint8_t(0xFF00 >> (b.Width() % 8));
  }
  return out;
}

inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// Writes px1g as P4 (PBM: 1 is black, so bits are inverted), px8g as P5,
// px24RGB as P6 (red first).
inline void WritePnm(TPxBitmap& b, const std::string& path) {
  std::ofstream f(path, std::ios::binary);
  const int W = b.Width(), H = b.Height();
  const TPxBitmapPixelFormat fmt = b.PixelFormat();
  f << (fmt == px1g ? "P4" : fmt == px8g ? "P5" : "P6") << "\n" << W << " " << H << "\n";
  if (fmt != px1g) f << "255\n";
  for (int y = 0; y < H; ++y) {
    const uint8_t* r = b.ScanLine(y);
    if (fmt == px1g) {
      std::vector<uint8_t> row(r, r + (W + 7) / 8);
      for (auto& v : row) v = uint8_t(~v);
      f.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
    } else if (fmt == px8g) {
      f.write(reinterpret_cast<const char*>(r), W);
    } else {
      for (int x = 0; x < W; ++x) {
        const char px[3] = {char(r[3 * x + 2]), char(r[3 * x + 1]), char(r[3 * x])};
        f.write(px, 3);
      }
    }
  }
}

// Reads P4, P5 or P6 (maxval 255) into the bitmap.
inline void ReadPnm(const std::string& path, TPxBitmap& b) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot open " + path);
  std::string magic;
  f >> magic;
  auto number = [&]() {
    int v = 0;
    f >> std::ws;
    while (f.peek() == '#') {
      std::string line;
      std::getline(f, line);
      f >> std::ws;
    }
    f >> v;
    return v;
  };
  const int W = number(), H = number();
  const int maxval = magic == "P4" ? 1 : number();
  if (maxval != 1 && maxval != 255) throw std::runtime_error("unexpected maxval");
  f.get();
  const TPxBitmapPixelFormat fmt = magic == "P4" ? px1g : magic == "P5" ? px8g : px24RGB;
  b.Allocate(W, H, fmt);
  const int n = fmt == px1g ? (W + 7) / 8 : fmt == px8g ? W : 3 * W;
  std::vector<uint8_t> row(static_cast<size_t>(n));
  for (int y = 0; y < H; ++y) {
    f.read(reinterpret_cast<char*>(row.data()), n);
    uint8_t* r = b.ScanLine(y);
    if (fmt == px1g) {
      for (int i = 0; i < n; ++i) r[i] = uint8_t(~row[size_t(i)]);
      if (W % 8) r[n - 1] &= uint8_t(0xFF00 >> (W % 8));
    } else if (fmt == px8g) {
      std::memcpy(r, row.data(), size_t(n));
    } else {
      for (int x = 0; x < W; ++x) {
        r[3 * x] = row[size_t(3 * x + 2)];
        r[3 * x + 1] = row[size_t(3 * x + 1)];
        r[3 * x + 2] = row[size_t(3 * x)];
      }
    }
  }
  if (!f) throw std::runtime_error("short PNM file " + path);
}

// A smooth colour test page: gradients plus soft discs, so that resampling
// kernels can be compared by PSNR without aliasing dominating.
inline void FillSmooth(TPxBitmap& b) {
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* r = b.ScanLine(y);
    for (int x = 0; x < b.Width(); ++x) {
      const double u = double(x) / b.Width(), v = double(y) / b.Height();
      const double d = std::hypot(u - 0.5, v - 0.45);
      const int red = int(255 * u), green = int(255 * v), blue = int(127 + 120 * std::cos(d * 18));
      if (b.PixelFormat() == px24RGB) {
        r[3 * x] = uint8_t(blue);
        r[3 * x + 1] = uint8_t(green);
        r[3 * x + 2] = uint8_t(red);
      } else if (b.PixelFormat() == px8g) {
        r[x] = uint8_t((red + green + blue) / 3);
      }
    }
  }
}
