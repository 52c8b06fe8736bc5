// Helpers of the tests of the simpler raster formats: small test pages,
// save and load through a reader or writer on memory streams, pixel
// comparison, and a binary PNM reader for the outside tools' output.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxBitmap.h"
#include "platform/core/Streams.h"

namespace fmttest {

using TReader = void (*)(TStream&, TPxBitmap*, TPxIOParams&, bool, TPxProgressRec&);
using TWriter = void (*)(TStream&, TPxBitmap&, TPxIOParams&, TPxProgressRec&);

// A colour page with smooth ramps and a few hard edges.
inline std::unique_ptr<TPxBitmap> MakeRgb(int w, int h) {
  auto b = std::make_unique<TPxBitmap>(w, h, px24RGB);
  for (int y = 0; y < h; ++y) {
    // The first field of TRGBColor is blue, as the reordering in ParsePnm shows, so the ramp in x
    // * 7 + y is the blue one.
    auto* px = reinterpret_cast<TRGBColor*>(b->ScanLine(y));
    for (int x = 0; x < w; ++x)
      px[x] = TRGBColor{uint8_t(x * 7 + y), uint8_t((x / 4 + y / 3) % 2 ? 250 : 12), uint8_t(y * 5 + x * 3)};
  }
  return b;
}

// A colour page of only a few colours (palette writers keep them exactly).
inline std::unique_ptr<TPxBitmap> MakeFewColours(int w, int h, int colours) {
  auto b = std::make_unique<TPxBitmap>(w, h, px24RGB);
  for (int y = 0; y < h; ++y) {
    auto* px = reinterpret_cast<TRGBColor*>(b->ScanLine(y));
    for (int x = 0; x < w; ++x) {
      // Blocks 3 pixels wide and 2 high step through the colours along diagonals, with c from 0 to
      // colours - 1; colours must be above zero.
      const int c = (x / 3 + y / 2) % colours;
      px[x] = TRGBColor{uint8_t(c * 37), uint8_t(255 - c * 23), uint8_t(c * 61 % 256)};
    }
  }
  return b;
}

// A gray page held as px24RGB.
inline std::unique_ptr<TPxBitmap> MakeGray(int w, int h) {
  auto b = std::make_unique<TPxBitmap>(w, h, px24RGB);
  for (int y = 0; y < h; ++y) {
    auto* px = reinterpret_cast<TRGBColor*>(b->ScanLine(y));
    for (int x = 0; x < w; ++x) {
      // The ramp wraps at 256: x = 20, y = 3 gives 220 + 51 = 271, stored as 15.
      const uint8_t g = uint8_t((x * 11 + y * 17) % 256);
      px[x] = TRGBColor{g, g, g};
    }
  }
  return b;
}

// A bilevel page: text-like strokes, pad bits clear.
inline std::unique_ptr<TPxBitmap> MakeMono(int w, int h) {
  auto b = std::make_unique<TPxBitmap>(w, h, px1g);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int x = 0; x < w; ++x) {
      // Strokes 5 pixels wide repeat every 15, in bands of 4 rows out of 8, crossed by a diagonal
      // that gives most rows a run of a single pixel.
      const bool black = ((x / 5) % 3 == 0 && (y / 4) % 2 == 0) || x == y;
      // Only white pixels are written; black ones and the pad bits rely on the new bitmap starting
      // out as zeros.
      if (!black) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  }
  return b;
}

// The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5. In px1g a set
// bit is white.
inline bool Bit(TPxBitmap& b, int x, int y) { return (b.ScanLine(y)[x >> 3] >> (7 - (x & 7))) & 1; }

// Pixels equal (px1g by bits within the width, others by bytes).
inline ::testing::AssertionResult SamePixels(TPxBitmap& a, TPxBitmap& b) {
  // Size and format are compared first, so the loops below may use a's dimensions for both
  // bitmaps.
  if (a.Width() != b.Width() || a.Height() != b.Height())
    return ::testing::AssertionFailure() << "size " << a.Width() << "x" << a.Height() << " vs " << b.Width() << "x"
                                         << b.Height();
  if (a.PixelFormat() != b.PixelFormat())
    return ::testing::AssertionFailure() << "format " << int(a.PixelFormat()) << " vs " << int(b.PixelFormat());
  for (int y = 0; y < a.Height(); ++y) {
    // Compared bit by bit, because a coder may leave different values in the pad bits, which are
    // not part of the image.
    if (a.PixelFormat() == px1g) {
      for (int x = 0; x < a.Width(); ++x)
        if (Bit(a, x, y) != Bit(b, x, y)) return ::testing::AssertionFailure() << "pixel " << x << "," << y;
    } else {
      // Counts the bytes that hold pixels, for px24RGB three times the width, so padding at the
      // row's end is not compared.
      const int n = a.Width() * BitsOfFormat(a.PixelFormat()) / 8;
      for (int i = 0; i < n; ++i)
        if (a.ScanLine(y)[i] != b.ScanLine(y)[i])
          return ::testing::AssertionFailure() << "byte " << i << " of row " << y << ": " << int(a.ScanLine(y)[i])
                                               << " vs " << int(b.ScanLine(y)[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

// Copies the contents, so the result outlives the stream.
inline std::vector<uint8_t> Bytes(TMemoryStream& ms) {
  const auto* p = static_cast<const uint8_t*>(ms.Memory());
  return std::vector<uint8_t>(p, p + ms.Size());
}

struct TSaved {
  std::vector<uint8_t> File;
  bool Aborted = false;
};

// The bytes are returned even when the writer gave up, so callers have to look at Aborted before
// relying on File. params is passed by reference, and changes made by the writer reach the caller.
inline TSaved Save(TWriter writer, TPxBitmap& image, TPxIOParams& params) {
  TMemoryStream ms;
  TPxProgressRec rec;
  writer(ms, image, params, rec);
  return TSaved{Bytes(ms), rec.Aborted()};
}

struct TLoaded {
  std::unique_ptr<TPxBitmap> Bitmap;
  bool Aborted = false;
};

// Runs the reader with its own progress record. With paramsOnly the reader gets no bitmap, and
// what it learned is in params; Bitmap is then still a default-constructed object, not null.
inline TLoaded Load(TReader reader, const std::vector<uint8_t>& file, TPxIOParams& params, bool paramsOnly = false) {
  TReadOnlyMemoryStream ms(file.data(), static_cast<int64_t>(file.size()));
  TLoaded r;
  r.Bitmap = std::make_unique<TPxBitmap>();
  TPxProgressRec rec;
  reader(ms, paramsOnly ? nullptr : r.Bitmap.get(), params, paramsOnly, rec);
  r.Aborted = rec.Aborted();
  return r;
}

inline std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A binary PNM (P4, P5, P6) as an image: px1g, or px24RGB for gray and colour.
inline std::unique_ptr<TPxBitmap> ParsePnm(const std::vector<unsigned char>& f) {
  size_t at = 0;
  // Returns the next header word and moves at past it. A '#' starts a comment to the end of the
  // line only between words; at the end of the data the word is empty.
  auto token = [&]() {
    std::string t;
    while (at < f.size()) {
      const char ch = char(f[at]);
      if (ch == '#' && t.empty()) {
        while (at < f.size() && f[at] != '\n') ++at;
      } else if (std::isspace(static_cast<unsigned char>(ch))) {
        // Leaves the white space after the word unread, which the step before the pixel data
        // depends on.
        if (!t.empty()) break;
        ++at;
      } else {
        t += ch;
        ++at;
      }
    }
    return t;
  };
  const std::string magic = token();
  if (magic != "P4" && magic != "P5" && magic != "P6") return nullptr;
  const int w = std::stoi(token()), h = std::stoi(token());
  // P4 has no maximum in its header, so reading one would consume pixel data.
  const int maxv = magic == "P4" ? 1 : std::stoi(token());
  // Exactly one white-space byte separates header and pixels. Skipping more could swallow a first
  // pixel whose value happens to be that of a space or newline.
  ++at;
  // Larger maxima use two bytes per sample, which the loops below do not read.
  if (maxv > 255) return nullptr;
  auto b = std::make_unique<TPxBitmap>(w, h, magic == "P4" ? px1g : px24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->ScanLine(y);
    if (magic == "P4") {
      // PBM stores black as 1 and px1g stores white as 1, hence the inversion. It also flips the
      // pad bits, which SamePixels ignores. If the data ends early, the remaining bytes stay as
      // constructed.
      for (int i = 0; i < (w + 7) / 8 && at < f.size(); ++i) row[i] = uint8_t(~f[at++]);
    } else {
      auto* px = reinterpret_cast<TRGBColor*>(row);
      for (int x = 0; x < w && at < f.size(); ++x) {
        if (magic == "P5") {
          const uint8_t g = f[at++];
          px[x] = TRGBColor{g, g, g};
        } else if (at + 2 < f.size() + 0) {
          // PNM stores red, green, blue, while TRGBColor takes blue first.
          px[x] = TRGBColor{f[at + 2], f[at + 1], f[at]};
          at += 3;
        }
      }
    }
  }
  return b;
}

}  // namespace fmttest
