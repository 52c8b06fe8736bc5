// Image files that are damaged, or written by unusual writers, read as File
// > Open reads them: the right picture, or what the data holds with the
// page said to be damaged, never a wrong page read with success. One table
// of inputs, each made here (byte by byte, or with tiffcp) from a picture
// that is also stored plainly; ImageMagick's decode of the plain file gives
// the pixels expected (as a hash of the rows the damaged file still holds).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMask.h"
#include "tests/common/TestUtil.h"
#include "tests/formats/ImageFormatTestUtil.h"

namespace {

using TBytes = std::vector<uint8_t>;

void Put16(TBytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(TBytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Set32(TBytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The colour picture of the BMP cases (127 x 64, red, green, blue): flat
// bands (long runs), a gradient (literal runs), stripes of three pixels
// (short runs) and noise.
constexpr int kW = 127, kH = 64;
std::vector<uint8_t> Picture() {
  std::vector<uint8_t> rgb;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      uint8_t r, g, b;
      if (y < 16) r = x < 60 ? 255 : 0, g = 0, b = x < 60 ? 0 : 255;
      else if (y < 32) r = uint8_t(x * 2), g = uint8_t(y * 8), b = 128;
      else if (y < 48) r = (x / 3) % 2 ? 0 : 250, g = (x / 3) % 2 ? 200 : 250, b = 0;
      else r = uint8_t(x * 7), g = uint8_t(x * 3), b = uint8_t(y * 5);
      rgb.insert(rgb.end(), {r, g, b});
    }
  return rgb;
}

// OS/2 2.x bitmap (64-byte header) of 24-bit pixels. sizeField: what bytes
// 2-5 hold (OS/2 writers put the size of the header structure there).
TBytes Os2Bmp(uint32_t compression, const TBytes& data, uint32_t sizeField) {
  TBytes f = {'B', 'M'};
  Put32(f, sizeField);
  Put32(f, 0);
  Put32(f, 14 + 64);
  Put32(f, 64);
  Put32(f, kW);
  Put32(f, kH);
  Put16(f, 1);
  Put16(f, 24);
  Put32(f, compression);
  Put32(f, uint32_t(data.size()));
  for (int i = 0; i < 4; ++i) Put32(f, 0);
  f.resize(14 + 64, 0);
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// The picture's rows bottom-up as a Windows bitmap stores them (blue, green,
// red; rows padded to 4 bytes).
TBytes PlainRows(const std::vector<uint8_t>& rgb) {
  TBytes out;
  for (int y = kH - 1; y >= 0; --y) {
    for (int x = 0; x < kW; ++x) {
      const uint8_t* p = &rgb[size_t(y * kW + x) * 3];
      out.insert(out.end(), {p[2], p[1], p[0]});
    }
    while (out.size() % 4) out.push_back(0);
  }
  return out;
}

// The plain Windows bitmap (40-byte header) of the picture.
TBytes PlainBmp() {
  const TBytes rows = PlainRows(Picture());
  TBytes f = {'B', 'M'};
  Put32(f, uint32_t(54 + rows.size()));
  Put32(f, 0);
  Put32(f, 54);
  Put32(f, 40);
  Put32(f, kW);
  Put32(f, kH);
  Put16(f, 1);
  Put16(f, 24);
  Put32(f, 0);
  Put32(f, uint32_t(rows.size()));
  for (int i = 0; i < 4; ++i) Put32(f, 0);
  f.insert(f.end(), rows.begin(), rows.end());
  return f;
}

// The picture as OS/2 24-bit runs: a run is a count and one colour (blue,
// green, red); 0, n and n colours give n pixels literally, padded to an even
// byte count; 0, 0 ends a row and 0, 1 the bitmap.
TBytes Rle24(const std::vector<uint8_t>& rgb) {
  TBytes out;
  for (int y = kH - 1; y >= 0; --y) {
    const uint8_t* row = &rgb[size_t(y * kW) * 3];
    auto same = [&](int a, int b) { return row[3 * a] == row[3 * b] && row[3 * a + 1] == row[3 * b + 1] && row[3 * a + 2] == row[3 * b + 2]; };
    auto colour = [&](int x) { out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]}); };
    int i = 0;
    while (i < kW) {
      int j = i;
      while (j + 1 < kW && same(j + 1, i) && j - i < 254) ++j;
      if (j > i) {
        out.push_back(uint8_t(j - i + 1));
        colour(i);
        i = j + 1;
        continue;
      }
      int k = i;
      while (k < kW && (k + 1 >= kW || !same(k + 1, k)) && k - i < 255) ++k;
      const int n = k - i;
      if (n < 3) {
        for (int x = i; x < k; ++x) out.push_back(1), colour(x);
      } else {
        out.insert(out.end(), {0, uint8_t(n)});
        for (int x = i; x < k; ++x) colour(x);
        if (3 * n % 2) out.push_back(0);
      }
      i = k;
    }
    out.insert(out.end(), {0, 0});
  }
  out.insert(out.end(), {0, 1});
  return out;
}

// A planar RGBA TIFF (one strip a plane, uncompressed) of a 16 x 8 picture,
// left half black, right half white; the alpha plane's strip is listed with
// alphaCount bytes. withAlpha off: the same picture as planar RGB.
TBytes PlanarTiff(bool withAlpha, uint32_t alphaCount) {
  constexpr int w = 16, h = 8;
  const int planes = withAlpha ? 4 : 3;
  TBytes f = {'I', 'I', 42, 0, 0, 0, 0, 0};
  std::vector<uint32_t> offsets, counts;
  for (int p = 0; p < planes; ++p) {
    offsets.push_back(uint32_t(f.size()));
    counts.push_back(p == 3 ? alphaCount : uint32_t(w * h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f.push_back(p == 3 ? 255 : x < w / 2 ? 0 : 255);
  }
  const uint32_t bps = uint32_t(f.size());
  for (int p = 0; p < planes; ++p) Put16(f, 8);
  const uint32_t offs = uint32_t(f.size());
  for (uint32_t o : offsets) Put32(f, o);
  const uint32_t cnts = uint32_t(f.size());
  for (uint32_t c : counts) Put32(f, c);
  Set32(f, 4, uint32_t(f.size()));
  struct TEntry {
    uint16_t Tag, Type;
    uint32_t Count, Value;
  };
  std::vector<TEntry> e = {{256, 3, 1, w},   {257, 3, 1, h},        {258, 3, uint32_t(planes), bps},
                           {259, 3, 1, 1},   {262, 3, 1, 2},        {273, 4, uint32_t(planes), offs},
                           {277, 3, 1, uint32_t(planes)}, {278, 3, 1, h}, {279, 4, uint32_t(planes), cnts},
                           {284, 3, 1, 2}};
  if (withAlpha) e.push_back({338, 3, 1, 2});
  Put16(f, uint32_t(e.size()));
  for (const TEntry& x : e) {
    Put16(f, x.Tag);
    Put16(f, x.Type);
    Put32(f, x.Count);
    Put32(f, x.Value);
  }
  Put32(f, 0);
  return f;
}

// The strips of a little-endian TIFF's first page: (offset, count) each.
std::vector<std::pair<uint32_t, uint32_t>> Strips(const TBytes& f) {
  auto u16 = [&](size_t at) { return uint32_t(f[at] | f[at + 1] << 8); };
  auto u32 = [&](size_t at) { return uint32_t(f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24); };
  const size_t ifd = u32(4);
  std::vector<uint32_t> offsets, counts;
  for (uint32_t i = 0; i < u16(ifd); ++i) {
    const size_t e = ifd + 2 + 12 * i;
    const uint32_t tag = u16(e), type = u16(e + 2), n = u32(e + 4);
    if (tag != 273 && tag != 279) continue;
    std::vector<uint32_t>& v = tag == 273 ? offsets : counts;
    for (uint32_t k = 0; k < n; ++k)
      v.push_back(n == 1 ? (type == 3 ? u16(e + 8) : u32(e + 8)) : type == 3 ? u16(u32(e + 8) + 2 * k) : u32(u32(e + 8) + 4 * k));
  }
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (size_t i = 0; i < offsets.size() && i < counts.size(); ++i) out.emplace_back(offsets[i], counts[i]);
  return out;
}

// A G4 page made by tiffcp in strips of 16 rows (200 x 64: a box, a disc
// and a diagonal drawn by ImageMagick); empty when a tool fails.
TBytes G4Page(const TTempDir& dir) {
  const std::string src = dir.File("src.tif"), g4 = dir.File("g4.tif");
  if (RunCommand("convert -size 200x64 xc:white -fill black -draw 'rectangle 10,5 80,40' -draw 'circle 150,32 150,10' "
                 "-draw 'line 0,0 199,63' -monochrome -depth 1 -type bilevel -compress none " +
                 ShellQuote(src) + " 2>/dev/null") != 0 ||
      RunCommand("tiffcp -c g4 -r 16 " + ShellQuote(src) + " " + ShellQuote(g4)) != 0)
    return {};
  const std::vector<unsigned char> b = ReadAllBytes(g4);
  return TBytes(b.begin(), b.end());
}

// The first `strips` strips overwritten with bytes of a fixed seed.
TBytes Garbled(TBytes f, int strips, unsigned seed) {
  std::mt19937 rnd(seed);
  const auto list = Strips(f);
  for (int s = 0; s < strips && size_t(s) < list.size(); ++s)
    for (uint32_t k = 0; k < list[size_t(s)].second; ++k) f[list[size_t(s)].first + k] = uint8_t(rnd());
  return f;
}

struct TRead {
  bool Ok = false;
  bool Damaged = false;
  std::string Message;
  int Width = 0, Height = 0;
  std::vector<uint8_t> Rgba;  // top-down
};

// Reads a file the way File > Open does.
TRead ReadAsOpenFile(const std::string& path) {
  TRead r;
  TImagoIO io;
  io.LoadFromFileAuto(path);
  r.Message = io.Params().ReadMessage;
  r.Damaged = io.Params().PageDamaged;
  if (io.Aborting() != 0) {
    r.Message += " / " + io.LastError();
    return r;
  }
  TPxBitmap& b = *io.PxBitmap();
  r.Ok = true;
  r.Width = b.Width();
  r.Height = b.Height();
  const bool alpha = b.HasAlphaChannel() && !b.GetAlphaChannel()->Full();
  const std::vector<uint8_t> rgb = fmttest::RgbOf(b);
  for (int y = 0; y < r.Height; ++y)
    for (int x = 0; x < r.Width; ++x) {
      const size_t i = size_t(y) * r.Width + x;
      r.Rgba.insert(r.Rgba.end(), {rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2],
                                   alpha ? b.GetAlphaChannel()->ScanLine(y)[x] : uint8_t(255)});
    }
  return r;
}

// FNV-1a of the RGBA bytes of rows [from, to).
uint64_t RowsHash(const std::vector<uint8_t>& rgba, int width, int from, int to) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = size_t(from) * width * 4; i < size_t(to) * width * 4 && i < rgba.size(); ++i) {
    h ^= rgba[i];
    h *= 1099511628211ull;
  }
  return h;
}

struct TCase {
  const char* Name;
  std::function<TBytes(const TTempDir&)> Make;       // the input
  std::function<TBytes(const TTempDir&)> Reference;  // the same picture stored plainly
  const char* Extension;
  int FromRow, ToRow;   // the rows that must equal the reference's
  const char* Message;  // a part of the damage said ("" = none)
};

}  // namespace

TEST(DamagedReadsOracle, WhatTheDataHoldsWithTheDamageSaid) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("tiffcp");
  PxFormatsInitialize();
  const auto plainBmp = [](const TTempDir&) { return PlainBmp(); };
  const auto plainG4 = [](const TTempDir& d) { return G4Page(d); };
  const TCase cases[] = {
      // OS/2 runs of 24-bit pixels whose file header gives the size of the
      // header structure (or 0), not of the file: every pixel is read.
      {"OS/2 24-bit runs, size field 78", [](const TTempDir&) { return Os2Bmp(4, Rle24(Picture()), 78); }, plainBmp,
       ".bmp", 0, kH, ""},
      {"OS/2 24-bit runs, size field 0", [](const TTempDir&) { return Os2Bmp(4, Rle24(Picture()), 0); }, plainBmp, ".bmp",
       0, kH, ""},
      {"OS/2 24-bit runs, size field right", [](const TTempDir&) {
         const TBytes rle = Rle24(Picture());
         return Os2Bmp(4, rle, uint32_t(78 + rle.size()));
       }, plainBmp, ".bmp", 0, kH, ""},
      // The runs cut short: the rows they completed (the lowest 32).
      {"OS/2 24-bit runs cut at 60 %", [](const TTempDir&) {
         TBytes f = Os2Bmp(4, Rle24(Picture()), 0);
         f.resize(f.size() * 6 / 10);
         return f;
       }, plainBmp, ".bmp", 32, kH, "its pixel data ends after 32 of its 64 rows"},
      // A pixel offset 4 bytes past the pixels, which fill the file after
      // the headers exactly.
      {"BMP pixel offset 4 bytes too large", [](const TTempDir&) {
         TBytes f = PlainBmp();
         Set32(f, 10, 54 + 4);
         return f;
       }, plainBmp, ".bmp", 0, kH, "its pixel offset points past the start of its pixels"},
      // Cut to 90 %: the 57 lowest rows are there (bottom-up).
      {"BMP cut to 90 %", [](const TTempDir&) {
         TBytes f = PlainBmp();
         f.resize(f.size() * 9 / 10);
         return f;
       }, plainBmp, ".bmp", kH - 57, kH, "its pixel data ends after 57 of its 64 rows"},
      // G4 strips of garbage: the strip is said to be damaged (where a code
      // is none, or makes a row of the wrong length); the strips after it
      // are the page's.
      {"G4 first strip garbage", [](const TTempDir& d) { return Garbled(G4Page(d), 1, 7); }, plainG4, ".tif", 16, 64,
       "damaged page 1: strip 1 "},
      {"G4 first strip garbage, another seed", [](const TTempDir& d) { return Garbled(G4Page(d), 1, 5); }, plainG4,
       ".tif", 16, 64, "damaged page 1: strip 1 "},
      {"G4 two strips garbage", [](const TTempDir& d) { return Garbled(G4Page(d), 2, 6); }, plainG4, ".tif", 32, 64,
       "damaged page 1: strip 1 "},
      // A planar RGBA page whose alpha plane has no bytes: opaque, the
      // colour planes as they are.
      {"planar alpha plane of 0 bytes", [](const TTempDir&) { return PlanarTiff(true, 0); },
       [](const TTempDir&) { return PlanarTiff(false, 0); }, ".tif", 0, 8,
       "damaged page 1: strip 1 of the alpha plane has no data; the page is shown opaque"},
  };
  TTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBytes input = c.Make(dir), reference = c.Reference(dir);
    ASSERT_FALSE(input.empty());
    ASSERT_FALSE(reference.empty());
    const std::string in = dir.File(std::string("input") + c.Extension);
    const std::string ref = dir.File(std::string("reference") + c.Extension), refRgba = dir.File("reference.rgba");
    WriteFileBytes(in, std::vector<unsigned char>(input.begin(), input.end()));
    WriteFileBytes(ref, std::vector<unsigned char>(reference.begin(), reference.end()));
    // The judge: ImageMagick's decode of the plain file.
    std::string size;
    ASSERT_EQ(RunCommand("identify -format '%w %h' " + ShellQuote(ref), &size), 0);
    ASSERT_EQ(RunCommand("convert " + ShellQuote(ref) + " -depth 8 rgba:" + ShellQuote(refRgba)), 0);
    const std::vector<unsigned char> want = ReadAllBytes(refRgba);
    const int w = std::atoi(size.c_str());
    const TRead r = ReadAsOpenFile(in);
    EXPECT_TRUE(r.Ok) << r.Message;
    EXPECT_EQ(r.Width, w);
    EXPECT_EQ(r.Rgba.size(), want.size());
    if (!r.Ok || r.Rgba.size() != want.size()) continue;
    EXPECT_EQ(RowsHash(r.Rgba, w, c.FromRow, c.ToRow),
              RowsHash(std::vector<uint8_t>(want.begin(), want.end()), w, c.FromRow, c.ToRow));
    EXPECT_EQ(r.Damaged, *c.Message != 0) << r.Message;
    if (*c.Message) EXPECT_NE(r.Message.find(c.Message), std::string::npos) << r.Message;
    else EXPECT_EQ(r.Message, "");
  }
}
