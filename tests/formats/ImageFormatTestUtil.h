// Helpers of the PNG, BMP, GIF and icon tests: synthetic images, pixel
// comparison and pixels as ImageMagick decodes a file.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "platform/core/Streams.h"
#include "tests/common/TestUtil.h"

namespace fmttest {

// A px24RGB image of ramps, stripes and a checkerboard corner.
inline std::unique_ptr<TPxBitmap> MakeRgb(int w, int h) {
  auto b = std::make_unique<TPxBitmap>(w, h, px24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int x = 0; x < w; ++x) {
      row[3 * x] = uint8_t(x * 7 + y);
      row[3 * x + 1] = uint8_t(y * 5);
      row[3 * x + 2] = uint8_t(((x / 3 + y / 2) & 1) ? 230 : 20);
    }
  }
  return b;
}

// A px24RGB image of at most `colors` distinct colours in blocks.
inline std::unique_ptr<TPxBitmap> MakeFewColors(int w, int h, int colors) {
  auto b = std::make_unique<TPxBitmap>(w, h, px24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int x = 0; x < w; ++x) {
      const int c = ((x / 3) + (y / 2) * 5) % colors;
      row[3 * x] = uint8_t(c * 37);
      row[3 * x + 1] = uint8_t(255 - c * 11);
      row[3 * x + 2] = uint8_t(c * 71);
    }
  }
  return b;
}

// A px1g image of a diagonal pattern (width need not be a multiple of 8).
inline std::unique_ptr<TPxBitmap> MakeBilevel(int w, int h) {
  auto b = std::make_unique<TPxBitmap>(w, h, px1g);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int x = 0; x < w; ++x)
      if ((x + 2 * y) % 5 < 2 || x == w - 1) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
  return b;
}

inline std::vector<uint8_t> Bytes(TMemoryStream& s) {
  const auto* m = static_cast<const uint8_t*>(s.Memory());
  return std::vector<uint8_t>(m, m + s.Size());
}

// Top-down red, green, blue bytes of any image (through a px24RGB copy).
inline std::vector<uint8_t> RgbOf(TPxBitmap& image) {
  TPxBitmap copy;
  copy.Assign(static_cast<TPxBaseBitmap*>(&image));
  if (copy.PixelFormat() != px24RGB) copy.SetPixelFormat(px24RGB);
  std::vector<uint8_t> out;
  out.reserve(size_t(copy.Width()) * copy.Height() * 3);
  for (int y = 0; y < copy.Height(); ++y) {
    const uint8_t* row = copy.ScanLine(y);
    for (int x = 0; x < copy.Width(); ++x) {
      out.push_back(row[3 * x + 2]);
      out.push_back(row[3 * x + 1]);
      out.push_back(row[3 * x]);
    }
  }
  return out;
}

struct TToolImage {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgb;  // top-down
};

// Pixels of a file (or of one frame, "file[2]") as ImageMagick decodes them.
inline bool ToolDecode(const std::string& file, TToolImage& out, const std::string& options = "") {
  TTempDir dir;
  const std::string ppm = dir.File("t.ppm");
  std::string log;
  if (RunCommand("convert " + ShellQuote(file) + " " + options + " -alpha off -depth 8 ppm:" + ShellQuote(ppm) +
                     " 2>&1",
                 &log) != 0)
    return false;
  const std::vector<uint8_t> f = ReadAllBytes(ppm);
  size_t at = 0;
  auto token = [&]() {
    std::string t;
    while (at < f.size()) {
      const char ch = char(f[at]);
      if (ch == '#') {
        while (at < f.size() && f[at] != '\n') ++at;
      } else if (std::isspace(static_cast<unsigned char>(ch))) {
        if (!t.empty()) break;
        ++at;
      } else {
        t += ch;
        ++at;
      }
    }
    return t;
  };
  if (token() != "P6") return false;
  out.Width = std::atoi(token().c_str());
  out.Height = std::atoi(token().c_str());
  token();
  ++at;
  const size_t n = size_t(out.Width) * out.Height * 3;
  if (at + n > f.size()) return false;
  out.Rgb.assign(f.begin() + long(at), f.begin() + long(at + n));
  return true;
}

}  // namespace fmttest
