// Helpers of the TIFF tests: patterned pages of every pixel format, writing
// and reading TIFF pages in memory, comparing pixels, and a small builder of
// hand-made (and hand-damaged) TIFF files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxTiff.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMask.h"
#include "platform/core/Streams.h"

namespace tifftest {

// A page whose pixels vary in both directions (and, for colour, by channel),
// with flat areas so that every codec sees runs as well as noise.
inline std::unique_ptr<TPxBitmap> MakePage(TPxBitmapPixelFormat f, int w, int h, uint32_t seed = 1) {
  auto b = std::make_unique<TPxBitmap>(w, h, f);
  uint32_t s = seed * 2654435761u + 12345u;
  auto rnd = [&]() {
    s = s * 1103515245u + 12345u;
    return (s >> 16) & 0xFF;
  };
  if (f == px8p)
    for (int i = 0; i < 256; ++i) b->SetPaletteColor(i, uint32_t(i * 0x010203 + 0x402010) & 0xFFFFFF);
  for (int y = 0; y < h; ++y) {
    uint8_t* r = b->ScanLine(y);
    const bool flat = (y / 7) % 3 == 0;
    switch (f) {
      case px1g:
        for (int x = 0; x < (w + 7) / 8; ++x) r[x] = flat ? 0xFF : uint8_t((x * 37 + y * 11) ^ (rnd() & 0x81));
        break;
      case px8p:
      case px8g:
        for (int x = 0; x < w; ++x) r[x] = flat ? 200 : uint8_t(x * 3 + y * 5 + (rnd() & 7));
        break;
      case px16g:
        for (int x = 0; x < w; ++x) {
          const uint16_t v = flat ? 40000 : uint16_t(x * 331 + y * 97 + rnd());
          std::memcpy(r + 2 * x, &v, 2);
        }
        break;
      case px24RGB:
        for (int x = 0; x < w; ++x) {
          r[3 * x] = flat ? 10 : uint8_t(x * 2 + rnd() % 5);
          r[3 * x + 1] = flat ? 120 : uint8_t(y * 3);
          r[3 * x + 2] = flat ? 250 : uint8_t(x + y);
        }
        break;
      case pxCMYK:
        for (int x = 0; x < w * 4; ++x) r[x] = flat ? 30 : uint8_t(x * 7 + y);
        break;
      case pxRGB48:
        for (int x = 0; x < w * 3; ++x) {
          const uint16_t v = flat ? 1234 : uint16_t(x * 1000 + y * 77 + rnd());
          std::memcpy(r + 2 * x, &v, 2);
        }
        break;
      default:
        break;
    }
  }
  return b;
}

// Bytes of a row that carry pixels (the padding of 1-bit rows masked off).
inline bool SameRow(TPxBitmap& a, TPxBitmap& b, int y, std::string* why) {
  const int w = a.Width();
  const int bits = BitsOfFormat(a.PixelFormat());
  const int64_t full = int64_t(w) * bits / 8;
  const uint8_t* ra = a.ScanLine(y);
  const uint8_t* rb = b.ScanLine(y);
  for (int64_t i = 0; i < full; ++i)
    if (ra[i] != rb[i]) {
      if (why) *why = "row " + std::to_string(y) + " byte " + std::to_string(i);
      return false;
    }
  const int rest = int(int64_t(w) * bits % 8);
  if (rest) {
    const uint8_t m = uint8_t(0xFF << (8 - rest));
    if ((ra[full] & m) != (rb[full] & m)) {
      if (why) *why = "row " + std::to_string(y) + " last byte";
      return false;
    }
  }
  return true;
}

inline ::testing::AssertionResult SamePixels(TPxBitmap& a, TPxBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height())
    return ::testing::AssertionFailure() << "size " << a.Width() << "x" << a.Height() << " vs " << b.Width() << "x"
                                         << b.Height();
  if (a.PixelFormat() != b.PixelFormat())
    return ::testing::AssertionFailure() << "format " << int(a.PixelFormat()) << " vs " << int(b.PixelFormat());
  std::string why;
  for (int y = 0; y < a.Height(); ++y)
    if (!SameRow(a, b, y, &why)) return ::testing::AssertionFailure() << why;
  return ::testing::AssertionSuccess();
}

inline std::vector<uint8_t> StreamBytes(TMemoryStream& ms) {
  const uint8_t* p = static_cast<const uint8_t*>(ms.Memory());
  return std::vector<uint8_t>(p, p + ms.Size());
}

// Writes one page as a new TIFF (or appends it to file).
inline std::vector<uint8_t> Save(TPxBitmap* b, TPxIOParams& p, const std::vector<uint8_t>* file = nullptr,
                                 int* pages = nullptr, bool* aborted = nullptr) {
  PxFormatsInitialize();
  TMemoryStream ms;
  if (file) {
    ms.WriteBuffer(file->data(), int64_t(file->size()));
    ms.SetPosition(0);
  }
  TPxProgressRec rec;
  const int n = SaveTiff(ms, file != nullptr, b, p, rec);
  if (pages) *pages = n;
  if (aborted) *aborted = rec.Aborted();
  return StreamBytes(ms);
}

struct TLoaded {
  std::unique_ptr<TPxBitmap> Bitmap = std::make_unique<TPxBitmap>();
  std::unique_ptr<TPxMask> Alpha;
  std::unique_ptr<TPxIOParams> Params = std::make_unique<TPxIOParams>();
  bool Aborted = false;
  int Pages = 0;
};

inline TLoaded Load(const std::vector<uint8_t>& file, int page = 0, bool native = true, bool paramsOnly = false) {
  PxFormatsInitialize();
  TLoaded r;
  r.Params->SetImageIndex(page);
  r.Params->NativePixelFormat = native;
  TReadOnlyMemoryStream ms(file.data(), int64_t(file.size()));
  TPxProgressRec rec;
  TPxMask* mask = nullptr;
  LoadTiff(r.Bitmap.get(), ms, r.Pages, r.Params.get(), rec, paramsOnly, mask, true, false, false);
  r.Alpha.reset(mask);
  r.Aborted = rec.Aborted();
  return r;
}

// A hand-made TIFF: entries are added per directory; values longer than 4
// bytes go to a data area. Offsets can be patched afterwards to damage it.
class TTiffBuilder {
public:
  explicit TTiffBuilder(bool bigEndian = false) : BE(bigEndian) {
    Bytes = {uint8_t(BE ? 'M' : 'I'), uint8_t(BE ? 'M' : 'I'), 0, 0, 0, 0, 0, 0};
    Put16At(2, 42);
  }
  bool BE;
  std::vector<uint8_t> Bytes;

  void Put16At(size_t pos, uint32_t v) {
    if (BE) {
      Bytes[pos] = uint8_t(v >> 8);
      Bytes[pos + 1] = uint8_t(v);
    } else {
      Bytes[pos] = uint8_t(v);
      Bytes[pos + 1] = uint8_t(v >> 8);
    }
  }
  void Put32At(size_t pos, uint32_t v) {
    for (int i = 0; i < 4; ++i) Bytes[pos + size_t(i)] = uint8_t(v >> (BE ? 24 - 8 * i : 8 * i));
  }
  size_t Append(const std::vector<uint8_t>& data) {
    if (Bytes.size() & 1) Bytes.push_back(0);
    const size_t at = Bytes.size();
    Bytes.insert(Bytes.end(), data.begin(), data.end());
    return at;
  }
  struct TEntry {
    uint16_t Tag, Type;
    uint32_t Count;
    uint32_t Value;  // for SHORT: the number; LONG: the number or offset
  };
  // Writes a directory at the end and returns its offset; next = 0.
  size_t Directory(std::vector<TEntry> entries) {
    if (Bytes.size() & 1) Bytes.push_back(0);
    const size_t at = Bytes.size();
    Bytes.resize(at + 2 + entries.size() * 12 + 4, 0);
    Put16At(at, uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
      const size_t e = at + 2 + i * 12;
      Put16At(e, entries[i].Tag);
      Put16At(e + 2, entries[i].Type);
      Put32At(e + 4, entries[i].Count);
      if (entries[i].Type == 3 && entries[i].Count == 1)
        Put16At(e + 8, entries[i].Value);
      else
        Put32At(e + 8, entries[i].Value);
    }
    return at;
  }
  size_t NextField(size_t dir) const {
    const size_t n = BE ? size_t(Bytes[dir] << 8 | Bytes[dir + 1]) : size_t(Bytes[dir] | Bytes[dir + 1] << 8);
    return dir + 2 + n * 12;
  }
  void SetFirst(uint32_t off) { Put32At(4, off); }
  void Link(size_t dir, uint32_t next) { Put32At(NextField(dir), next); }

  // A minimal uncompressed 8-bit gray page of w x h pixels (value x + y).
  size_t GrayPage(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = uint8_t(x + y);
    const size_t data = Append(px);
    return Directory({{256, 3, 1, uint32_t(w)},
                      {257, 3, 1, uint32_t(h)},
                      {258, 3, 1, 8},
                      {259, 3, 1, 1},
                      {262, 3, 1, 1},
                      {273, 4, 1, uint32_t(data)},
                      {277, 3, 1, 1},
                      {278, 4, 1, uint32_t(h)},
                      {279, 4, 1, uint32_t(px.size())}});
  }
};

}  // namespace tifftest
