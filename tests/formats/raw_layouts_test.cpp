// Packed, unpacked, interlaced, diagonal, Kodak and Foveon layouts: each
// decoder reads bytes a test-side writer made from known samples.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>

#include "imaging/formats/PxJpeg.h"
#include "tests/formats/RawTestUtil.h"

using namespace rawtest;

namespace {

std::vector<int> Known(size_t n, int bits, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<int> s(n);
  for (auto& v : s) v = int(rng() & ((1u << bits) - 1));
  return s;
}

// Writes a width x height grid of `bits`-bit samples MSB first, with
// `tail` extra bits after every row.
Bytes PackRows(const std::vector<int>& s, int height, int width, int bits, int tail) {
  TBitWriter w;
  for (int r = 0; r < height; ++r) {
    for (int k = 0; k < width; ++k) w.Put(uint32_t(s[size_t(r) * width + size_t(k)]), bits);
    for (int t = 0; t < tail; t += 8) w.Put(0xA5, 8);
  }
  return w.Finish();
}

struct TLayoutCase {
  const char* name;
  int height, width, rawHeight, rawWidth, bits;
  std::function<Bytes(const std::vector<int>&)> write;
  std::function<void(CameraRawContext&)> decode;
  // Expected stored value at (row, col) from the samples, or -1 to skip.
  std::function<long(const std::vector<int>&, int, int)> expect;
  int tiffCompression = 0;
  const char* model = "";
};

}  // namespace

TEST(RawLayouts, WriterToDecoderTable) {
  std::vector<TLayoutCase> cases = {
      {"Packed12", 3, 5, 3, 10, 12, [](const std::vector<int>& s) { return PackRows(s, 3, 5, 12, 24); },
       Packed12LoadRaw, [](const std::vector<int>& s, int r, int k) { return long(s[size_t(r) * 5 + size_t(k)]) << 2; }},
      {"NikonPacked with pad bytes", 2, 10, 2, 12, 12,
       [](const std::vector<int>& s) {
         TBitWriter w;
         for (int r = 0; r < 2; ++r)
           for (int k = 0; k < 12; ++k) {
             w.Put(uint32_t(s[size_t(r) * 12 + size_t(k)]), 12);
             if (k % 10 == 9) w.Put(0xFF, 8);
           }
         return w.Finish();
       },
       NikonPackedLoadRaw, [](const std::vector<int>& s, int r, int k) { return long(s[size_t(r) * 12 + size_t(k) + 1]) << 2; },
       34713},
      {"Coolpix950 rows", 4, 3, 4, 3, 10, [](const std::vector<int>& s) { return PackRows(s, 4, 3, 10, 28 * 8); },
       Coolpix950LoadRaw,
       [](const std::vector<int>& s, int r, int k) -> long {
         // File rows 2 and 3 land last on image rows 0 and 2.
         if (r & 1) return 0;
         return long(s[size_t(r / 2 + 2) * 3 + size_t(k)]) << 4;
       }},
      {"EightBit", 2, 4, 2, 5, 8,
       [](const std::vector<int>& s) {
         Bytes b;
         for (int v : s) b.push_back(uint8_t(v));
         return b;
       },
       EightBitLoadRaw, [](const std::vector<int>& s, int r, int k) { return long(s[size_t(r) * 5 + size_t(k)]) << 6; }},
      {"Nucore", 2, 3, 2, 3, 14,
       [](const std::vector<int>& s) {
         Bytes b;
         for (int v : s) PutLe16(b, unsigned(v));
         return b;
       },
       NucoreLoadRaw, [](const std::vector<int>& s, int r, int k) { return long(s[size_t(r) * 3 + size_t(k)] << 2) & 0xFFFF; }},
      {"UnpackedBe16 narrower file", 2, 4, 2, 3, 16,
       [](const std::vector<int>& s) {
         Bytes b;
         for (int v : s) Put16(b, unsigned(v));
         return b;
       },
       UnpackedBe16LoadRaw,
       [](const std::vector<int>& s, int r, int k) -> long { return k < 3 ? s[size_t(r) * 3 + size_t(k)] : 0; }},
      {"UnpackedLeShr2", 2, 3, 2, 3, 16,
       [](const std::vector<int>& s) {
         Bytes b;
         for (int v : s) PutLe16(b, unsigned(v));
         return b;
       },
       UnpackedLeShr2LoadRaw, [](const std::vector<int>& s, int r, int k) { return long(s[size_t(r) * 3 + size_t(k)] >> 2); }},
      {"PowershotA5", 2, 6, 2, 8, 10,
       [](const std::vector<int>& s) {
         Bytes b;
         for (int r = 0; r < 2; ++r) {
           const int* v = s.data() + r * 8;
           b.push_back(uint8_t((v[0] & 3) << 6 | v[1] >> 4));
           b.push_back(uint8_t(v[0] >> 2));
           b.push_back(uint8_t((v[2] & 63) << 2 | v[3] >> 8));
           b.push_back(uint8_t((v[1] & 15) << 4 | v[2] >> 6));
           b.push_back(uint8_t(v[4] >> 2));
           b.push_back(uint8_t(v[3] & 255));
           b.push_back(uint8_t((v[5] & 15) << 4 | v[6] >> 6));
           b.push_back(uint8_t((v[4] & 3) << 6 | v[5] >> 4));
           b.push_back(uint8_t(v[7] & 255));
           b.push_back(uint8_t((v[6] & 63) << 2 | v[7] >> 8));
         }
         return b;
       },
       PowershotA5LoadRaw, [](const std::vector<int>& s, int r, int k) { return long(s[size_t(r) * 8 + size_t(k)]) << 4; }},
      {"Casio5700", 2, 4, 2, 4, 10,
       [](const std::vector<int>& s) {
         Bytes b;
         for (int r = 0; r < 2; ++r) {
           Bytes row(3232, 0);
           TBitWriter w;
           for (int k = 0; k < 4; ++k) w.Put(uint32_t(s[size_t(r) * 4 + size_t(k)]), 10);
           Bytes packed = w.Finish();
           std::copy(packed.begin(), packed.end(), row.begin());
           b.insert(b.end(), row.begin(), row.end());
         }
         return b;
       },
       Casio5700LoadRaw, [](const std::vector<int>& s, int r, int k) { return long(s[size_t(r) * 4 + size_t(k)]) << 4; }},
  };
  for (auto& t : cases) {
    std::vector<int> s = Known(size_t(t.rawHeight) * size_t(std::max(t.rawWidth, t.width)), t.bits, 5);
    TRawFixture f(t.write(s));
    std::strcpy(f.c.model, t.model);
    f.c.tiffCompression = t.tiffCompression;
    f.c.leftMargin = std::string(t.name).rfind("NikonPacked", 0) == 0 ? 1 : 0;
    f.Size(t.height, t.width, t.rawHeight, t.rawWidth);
    t.decode(f.c);
    for (int r = 0; r < t.height; ++r)
      for (int k = 0; k < t.width; ++k) {
        long want = t.expect(s, r, k);
        ASSERT_EQ(long(f.At(r, k)), want & 0xFFFF) << t.name << " at " << r << "," << k;
      }
  }
}

TEST(RawLayouts, UnpackedShiftsOfSingleWords) {
  struct {
    void (*decode)(CameraRawContext&);
    Bytes word;
    unsigned want;
  } cases[] = {{UnpackedBeShr2LoadRaw, {0x3F, 0xFC}, 0xFFF},
               {UnpackedBeShl4LoadRaw, {0x03, 0xFF}, 0x3FF0},
               {UnpackedBeShl2LoadRaw, {0x0F, 0xFF}, 0x3FFC},
               {UnpackedLeShr2LoadRaw, {0xFC, 0x3F}, 0xFFF}};
  for (auto& t : cases) {
    TRawFixture f(t.word);
    f.Size(1, 1, 1, 1, 0);
    t.decode(f.c);
    EXPECT_EQ(f.At(0, 0), t.want);
  }
}

TEST(RawLayouts, OlympusFieldsAndTheirRoundedStart) {
  // 3 x 4 x 4 / 4 = 12 bytes, rounded up to 2048: the odd field starts there.
  const int h = 4, w = 4;
  std::vector<int> s = Known(16, 12, 9);
  std::vector<int> even = {s[0], s[1], s[2], s[3], s[8], s[9], s[10], s[11]};
  std::vector<int> odd = {s[4], s[5], s[6], s[7], s[12], s[13], s[14], s[15]};
  Bytes file = PackRows(even, 2, w, 12, 0);
  file.resize(2048, 0);
  Bytes second = PackRows(odd, 2, w, 12, 0);
  file.insert(file.end(), second.begin(), second.end());
  TRawFixture f(file);
  f.Size(h, w, h, w);
  OlympusInterlacedLoadRaw(f.c);
  for (int r = 0; r < h; ++r)
    for (int k = 0; k < w; ++k) ASSERT_EQ(f.At(r, k), unsigned(s[size_t(r) * w + size_t(k)]) << 2) << r << "," << k;
  // The field size of a 2560 x 1960 sensor.
  EXPECT_EQ((int64_t(3) * 2560 * 1960 / 4 + 2047) & ~int64_t(2047), 3764224);
}

TEST(RawLayouts, OddHeightsStayInsideTheImage) {
  Bytes file(4096, 0x7E);
  for (auto decode : {OlympusInterlacedLoadRaw, Coolpix2100LoadRaw, NikonPackedLoadRaw, Coolpix950LoadRaw}) {
    TRawFixture f(file);
    std::strcpy(f.c.model, "E2100");
    f.Size(3, 8, 3, 8);
    decode(f.c);
    TRawFixture g(file);
    g.Size(1, 8, 1, 8);
    decode(g.c);
  }
}

TEST(RawLayouts, RolleiGroupWorkedExample) {
  Bytes file = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0};
  TRawFixture f(file);
  f.Size(1, 8, 1, 8, 0);
  RolleiD530LoadRaw(f.c);
  const unsigned want[8] = {0x020, 0x040, 0x060, 0x080, 0x0A0, 67, 81, 804};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(f.At(0, k), want[k] << 4) << k;
}

TEST(RawLayouts, PhaseOneExchangesAlternateBits) {
  Bytes file(412, 0);
  file[310] = 0;  // akey = bkey = 0 at 308..311
  Put16(file, 0xFFFF);
  Put16(file, 0x0000);
  Put16(file, 0x1234);
  Put16(file, 0xABCD);
  TRawFixture f(file);
  f.c.dataOffset = 400;
  f.Size(1, 3, 1, 4, 0);
  RawSeek(f.c, 0);
  PhaseoneLoadRaw(f.c);
  EXPECT_EQ(f.At(0, 0), 0x5555u);
  EXPECT_EQ(f.At(0, 1), 0xAAAAu);
  EXPECT_EQ(f.At(0, 2), unsigned((0xABCD & 0xAAAA) | (0x1234 & 0x5555)));
}

TEST(RawLayouts, Dc120RowRotation) {
  Bytes file(848 * 2);
  for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i % 251);
  TRawFixture f(file);
  f.Size(2, 4, 2, 4, 0);
  KodakDc120UncompressedLoadRaw(f.c);
  EXPECT_EQ(f.At(0, 3), unsigned(file[3]) << 6);
  // Row 1, column 0 takes byte (192 + 636) mod 848 = 828 of its row.
  EXPECT_EQ(f.At(1, 0), unsigned(file[848 + 828]) << 6);
}

TEST(RawKodak, EasyCurveAndMarginBlack) {
  Bytes file = {10, 20, 30, 40, 50, 60, 1, 2, 3, 4, 5, 6};
  TRawFixture f(file);
  f.c.leftMargin = 1;
  f.Size(2, 4, 2, 6);
  KodakEasyLoadRaw(f.c);
  EXPECT_EQ(f.At(0, 0), 20u << 2);
  EXPECT_EQ(f.At(1, 3), 5u << 2);
  EXPECT_EQ(f.c.black, (10 + 60 + 1 + 6) * 4 / (2 * 2));
}

namespace {

// The DCR bit order: LSB-first, 32-bit groups stored as bytes 1, 0, 3, 2,
// after a 16-bit start (stored high byte first) when the block length
// leaves 4 mod 8.
Bytes KodakBits(const std::vector<std::pair<uint32_t, int>>& fields, bool start16) {
  std::vector<int> bits;
  for (auto& [v, n] : fields)
    for (int i = 0; i < n; ++i) bits.push_back(int((v >> i) & 1));
  auto take = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
      if (at + size_t(i) < bits.size() && bits[at + size_t(i)]) v |= 1u << i;
    return v;
  };
  Bytes out;
  size_t at = 0;
  if (start16) {
    uint32_t v = take(0, 16);
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
    at = 16;
  }
  for (; at < bits.size() + 32; at += 32) {
    uint32_t v = take(at, 32);
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
  }
  return out;
}

}  // namespace

TEST(RawKodak, DcrCodedAndRawBlocks) {
  // Coded: one row of 12 columns (12 mod 8 = 4: the 16-bit start applies).
  const int w = 12;
  std::vector<int> v = {100, 2000, 150, 1900, 4095, 0, 7, 8, 2048, 1, 300, 3000};
  Bytes file;
  std::vector<std::pair<uint32_t, int>> fields;
  int pred[2] = {0, 0};
  std::vector<int> lens;
  for (int k = 0; k < w; ++k) {
    int d = v[size_t(k)] - pred[k & 1];
    pred[k & 1] = v[size_t(k)];
    int n = Category(d);
    lens.push_back(n);
    fields.push_back({uint32_t(d >= 0 ? d : d + (1 << n) - 1), n});
  }
  // Lengths two a byte, low nibble first.
  for (int i = 0; i < w; i += 2) file.push_back(uint8_t(lens[size_t(i)] | lens[size_t(i) + 1] << 4));
  Bytes bits = KodakBits(fields, true);
  file.insert(file.end(), bits.begin(), bits.end());
  TRawFixture f(file);
  f.Size(1, w, 1, w, 0);
  KodakDcrLoadRaw(f.c);
  for (int k = 0; k < w; ++k) EXPECT_EQ(f.At(0, k), unsigned(v[size_t(k)]) << 2) << k;

  // Raw: a length of 13 among the first bytes; eight columns from six words.
  const unsigned r[8] = {0xD12, 0x345, 0x111, 0x222, 0x333, 0x444, 0x555, 0x666};
  Bytes raw;
  Put16(raw, (r[0] >> 8) << 12 | r[2]);
  Put16(raw, (r[1] >> 8) << 12 | r[3]);
  Put16(raw, ((r[0] >> 4) & 15) << 12 | r[4]);
  Put16(raw, ((r[1] >> 4) & 15) << 12 | r[5]);
  Put16(raw, (r[0] & 15) << 12 | r[6]);
  Put16(raw, (r[1] & 15) << 12 | r[7]);
  TRawFixture g(raw);
  g.Size(1, 8, 1, 8, 0);
  KodakDcrLoadRaw(g.c);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(g.At(0, k), r[k] << 2) << k;
}

TEST(RawKodak, YccAllZeroStoresNothing) {
  Bytes file(64, 0);
  TRawFixture f(file);
  f.Size(2, 2, 2, 2, 0);
  KodakYccLoadRaw(f.c);
  for (auto& px : f.c.image) EXPECT_EQ(px[0] | px[1] | px[2], 0);
}

TEST(RawKodak, Dc4050ZeroMultiplierStops) {
  Bytes file(256, 0);  // the first band multiplier reads 0
  TRawFixture f(file);
  std::strcpy(f.c.model, "DC40");
  f.Size(8, 16, 8, 16);
  KodakDc4050LoadRaw(f.c);
  for (auto& px : f.c.image) EXPECT_EQ(px[0] | px[1] | px[2] | px[3], 0);
  // Random data ends fast and stays inside the image.
  Bytes noise(4096);
  std::mt19937 rng(3);
  for (auto& b : noise) b = uint8_t(rng());
  TRawFixture g(noise);
  std::strcpy(g.c.model, "DC50");
  g.Size(16, 64, 16, 64);
  KodakDc4050LoadRaw(g.c);
}

TEST(RawFoveon, TreeDecoderRoundTrip) {
  const int rows = 2, cols = 3;
  const int diffs[8] = {0, 1, -1, 2, -2, 5, -5, 100};
  Bytes file(260, 0);
  for (int i = 0; i < 1024; ++i) PutLe16(file, i < 8 ? unsigned(uint16_t(diffs[i])) : 0);
  for (int i = 0; i < 1024; ++i) PutLe32(file, i < 8 ? (3u << 27) | unsigned(i) : 0);
  // Codes: per pixel and colour the index of a difference, 3 bits each.
  const int pick[rows][cols][3] = {{{7, 1, 5}, {1, 2, 0}, {3, 6, 4}}, {{5, 5, 5}, {2, 2, 2}, {7, 0, 1}}};
  for (int r = 0; r < rows; ++r) {
    TBitWriter w;
    for (int k = 0; k < cols; ++k)
      for (int ch = 0; ch < 3; ++ch) w.Put(uint32_t(pick[r][k][ch]), 3);
    Bytes b = w.Finish();
    b.resize(4, 0);  // 27 bits: one 32-bit word a row
    file.insert(file.end(), b.begin(), b.end());
  }
  TRawFixture f(file);
  f.c.byteOrder = 0x4949;
  f.Size(rows, cols, rows, cols, 0);
  FoveonTreeLoadRaw(f.c);
  for (int r = 0; r < rows; ++r) {
    int pred[3] = {0, 0, 0};
    for (int k = 0; k < cols; ++k)
      for (int ch = 0; ch < 3; ++ch) {
        pred[ch] += diffs[pick[r][k][ch]];
        unsigned want = pred[ch] > 0 ? unsigned(pred[ch]) : 0;
        EXPECT_EQ(f.c.image[size_t(r) * cols + size_t(k)][ch], want) << r << "," << k << "," << ch;
      }
  }
}

TEST(RawLayouts, TenAndTwelveBitGroupsAndFields) {
  // PowerShot 600: 896 samples a row in 10-byte groups; rows in two fields.
  {
    const int h = 3, w = 890;
    std::vector<int> s = Known(size_t(h) * 896, 10, 21);
    Bytes file;
    for (int fileRow = 0; fileRow < h; ++fileRow)
      for (int g = 0; g < 896; g += 8) {
        const int* v = s.data() + fileRow * 896 + g;
        file.push_back(uint8_t(v[0] >> 2));
        file.push_back(uint8_t((v[0] & 3) << 6 | (v[1] & 3) << 4 | (v[2] & 3) << 2 | (v[3] & 3)));
        for (int i = 1; i < 8; ++i) file.push_back(uint8_t(v[i] >> 2));
        file.push_back(uint8_t((v[7] & 3) << 6 | (v[6] & 3) << 4 | (v[5] & 3) << 2 | (v[4] & 3)));
      }
    TRawFixture f(file);
    f.Size(h, w, h, 896);
    Powershot600LoadRaw(f.c);
    const int imageRow[3] = {0, 2, 1};
    int64_t sum = 0;
    for (int fr = 0; fr < h; ++fr)
      for (int k = 0; k < 896; ++k) {
        int v = s[size_t(fr) * 896 + size_t(k)];
        if (k < w)
          ASSERT_EQ(f.At(imageRow[fr], k), unsigned(v) << 4) << fr << "," << k;
        else
          sum += v;
      }
    EXPECT_EQ(f.c.black, int(sum * 16 / ((896 - w) * h)));
  }
  // E2100: 12-byte groups of eight 12-bit samples; even rows, a gap, odd rows.
  {
    const int h = 4, w = 8;
    std::vector<int> s = Known(size_t(h) * w, 12, 22);
    auto group = [](const int* v) {
      return Bytes{uint8_t(v[2] >> 4), uint8_t(v[1] & 255), uint8_t((v[0] & 15) << 4 | v[1] >> 8), uint8_t(v[0] >> 4),
                   uint8_t((v[4] & 15) << 4 | v[5] >> 8), uint8_t(v[4] >> 4), uint8_t(v[3] & 255),
                   uint8_t((v[2] & 15) << 4 | v[3] >> 8), uint8_t(v[7] & 255), uint8_t((v[6] & 15) << 4 | v[7] >> 8),
                   uint8_t(v[6] >> 4), uint8_t(v[5] & 255)};
    };
    Bytes file;
    for (int r : {0, 2}) {
      Bytes g = group(s.data() + r * w);
      file.insert(file.end(), g.begin(), g.end());
    }
    file.resize(file.size() + 424, 0xEE);
    for (int r : {1, 3}) {
      Bytes g = group(s.data() + r * w);
      file.insert(file.end(), g.begin(), g.end());
    }
    TRawFixture f(file);
    f.Size(h, w, h, w);
    Coolpix2100LoadRaw(f.c);
    for (int r = 0; r < h; ++r)
      for (int k = 0; k < w; ++k) ASSERT_EQ(f.At(r, k), unsigned(s[size_t(r) * w + size_t(k)]) << 2) << r << "," << k;
  }
}

TEST(RawLayouts, DiagonalAndMirroredWords) {
  // A turned sensor: file row, column -> (icol - col + row / 2, col + (row + 1) / 2).
  {
    const int ncol = 5, icol = 3, nrow = 4;
    std::vector<int> s = Known(size_t(nrow) * ncol, 14, 31);
    Bytes file;
    for (int v : s) PutLe16(file, unsigned(v));
    TRawFixture f(file);
    f.Size(6, 6, 6, 6, 0);
    FinepixDiagonalLoadRaw(f.c, ncol, icol, nrow);
    EXPECT_EQ(f.c.fujiRotate, 1);
    for (int row = 0; row < nrow; ++row)
      for (int col = 0; col <= icol; ++col)
        ASSERT_EQ(f.At(icol - col + row / 2, col + (row + 1) / 2), unsigned(s[size_t(row) * ncol + size_t(col)] << 2) & 0xFFFF);
  }
  // Ixpress: rows from the bottom, columns mirrored, rows of 4090 words at 49384.
  {
    const int h = 2, w = 3;
    Bytes file(49384, 0);
    for (int r = 0; r < h; ++r)
      for (int i = 0; i < 4090; ++i) PutLe16(file, unsigned(r * 1000 + i));
    TRawFixture f(file);
    f.Size(h, w, h, w);
    ImaconIxpressLoadRaw(f.c);
    EXPECT_EQ(f.At(1, 0), 2u);     // file row 0, word w - 1
    EXPECT_EQ(f.At(0, 2), 1000u);  // file row 1, word 0
  }
}

TEST(RawKodak, YccBlockFromLumaAndChroma) {
  // One 2 x 2 block: y = 100, 120, 90, 80, cb = 10, cr = -5.
  const int d[6] = {100, 20, 90, -10, 10, -5};
  std::vector<int> lens;
  std::vector<std::pair<uint32_t, int>> fields;
  for (int v : d) {
    int n = Category(v);
    lens.push_back(n);
    fields.push_back({uint32_t(v >= 0 ? v : v + (1 << n) - 1), n});
  }
  lens.resize(8, 0);
  Bytes file;
  for (int i = 0; i < 8; i += 2) file.push_back(uint8_t(lens[size_t(i)] | lens[size_t(i) + 1] << 4));
  Bytes bits = KodakBits(fields, false);
  file.insert(file.end(), bits.begin(), bits.end());
  TRawFixture f(file);
  f.Size(2, 2, 2, 2, 0);
  KodakYccLoadRaw(f.c);
  const int y[4] = {100, 120, 90, 80};
  for (int i = 0; i < 4; ++i) {
    const auto& px = f.c.image[size_t(i)];
    EXPECT_EQ(px[0], unsigned(y[i] - 5) << 2) << i;
    EXPECT_EQ(px[1], unsigned(y[i]) << 2) << i;
    EXPECT_EQ(px[2], unsigned(y[i] + 10) << 2) << i;
  }
}

TEST(RawKodak, Dc4050HandWorkedBand) {
  // Multipliers 16, 16, 16 (six bits each), then one bit 0 per pass: tree 1
  // gives 0, a single repeat of the predicted values. Every value stays 2048
  // and every pixel of the 4 x 4 band is written by one colour pass; the
  // final pass averages neighbours in row order, across row ends too.
  Bytes file = {0x41, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  TRawFixture f(file);
  std::strcpy(f.c.model, "DC50");
  f.Size(4, 4, 4, 4);
  KodakDc4050LoadRaw(f.c);
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(f.At(r, k), 2048u) << r << "," << k;
}

TEST(RawKodak, Dc120JpegErrorsBecomeExceptions) {
  // Library errors leave as the JPEG reader's exception, never a process exit.
  for (Bytes data : {Bytes{0x01, 0x00, 0x00, 0x00}, Bytes{0xD8, 0xFF, 0xC0, 0xFF, 0x00, 0x00}}) {
    TRawFixture f(data);
    f.Size(4, 4, 4, 4);
    EXPECT_THROW(KodakDc120JpegLoadRaw(f.c), EPxJpegException);
  }
}

TEST(RawSony, F828DescramblesWithTheFilesKey) {
  // Key 0x12345678 sits behind a one-word skip; the 40-byte block at 164600
  // is zero, so the second key is made from the pad bytes themselves. Two
  // rows of eight words hold the bytes 0..31. Expected values worked out
  // apart from the decoder:
  //   def seed(key):
  //       e = [0] * 128; x = key
  //       for i in range(4): x = (x * 48828125 + 1) & M; e[i] = x
  //       e[3] = ((e[3] << 1) | ((e[0] ^ e[2]) >> 31)) & M
  //       for p in range(4, 127):
  //           e[p] = (((e[p-4] ^ e[p-2]) << 1) | ((e[p-3] ^ e[p-1]) >> 31)) & M
  //       return [e, 127]
  //   def desc(st, data):  # entries lie byte-reversed, i.e. big-endian
  //       e = st[0]; out = bytearray(data)
  //       for i in range(len(data) // 4):
  //           p = st[1]; e[p & 127] = e[(p + 1) & 127] ^ e[(p + 65) & 127]; st[1] += 1
  //           for j, b in enumerate(struct.pack('>I', e[p & 127])): out[4 * i + j] ^= b
  //       return bytes(out)
  // gives the second key 0x8235A529 and, with left margin 1 and width 4,
  // the rows below; the eight columns outside sum to 258126, over
  // (3343 - 4) x 2 columns a black of 38.
  Bytes file(862144 + 32, 0);
  file[200896] = 1;
  const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
  std::memcpy(&file[200900], key, 4);
  for (int i = 0; i < 32; ++i) file[size_t(862144 + i)] = uint8_t(i);
  TRawFixture f(file);
  f.Size(2, 4, 2, 8);
  f.c.leftMargin = 1;
  SonyF828LoadRaw(f.c);
  const unsigned want[2][4] = {{45319, 56698, 62597, 53809}, {6454, 53009, 52611, 42119}};
  for (int r = 0; r < 2; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(f.At(r, k), want[r][k]) << r << "," << k;
  EXPECT_EQ(f.c.black, 38);
}

TEST(RawKodak, Dc4050BandWithDifferences) {
  // One 4 x 8 band, multipliers 16, 20, 24 (the old multiplier 16 rescales
  // the 2048 start to 2048, 2560 and 3072). Token order:
  //   colour 0, pass 0: tree 1 -> 3, four tree-13 differences -7, 2, 9, 18
  //                     (times 16, on top of the prediction); tree 3 -> 0,
  //                     one repeat of the prediction;
  //   colour 0, pass 1: tree 1 -> 8, four fallback values times the
  //                     multiplier; tree 8 -> 0, one repeat;
  //   colour 1:         tree 1 -> 0, tree 9 gives 1: two repeats, the
  //                     second adds the tree-10 value 2 << 4;
  //   colour 2:         tree 1 -> 2, tree-12 values -17, -5, 5, 17; tree 2
  //                     -> 5, tree-15 values 79, -79, 49, 9.
  // The fallback values are 12, 36, 100, 252 (DC40: five bits x 8 + 4) and
  // 6, 38, 102, 254 (DC50: six bits x 4 + 2), which only changes colour 0's
  // second pass, rows 2 and 3. The expected pixels come from a separate
  // small script that follows the band rules step by step (prediction,
  // output scaling by 16 / multiplier, the final neighbour pass in row
  // order) and also wrote the bit streams.
  struct TCase {
    const char* model;
    Bytes stream;
    unsigned want[4][8];
  };
  const TCase cases[] = {
      {"DC40",
       {0x41, 0x46, 0x30, 0xD9, 0xFE, 0x12, 0x33, 0xFC, 0x6F, 0x0D, 0xFB, 0xFE, 0xEC},
       {{2048, 2098, 2049, 2100, 2052, 1994, 1936, 1763},
        {998, 2066, 3633, 2120, 1938, 2332, 1870, 2136},
        {1967, 1887, 1707, 1191, 576, 384, 192, 1292},
        {2289, 1911, 3864, 2005, 3198, 4032, 2740, 1600}}},
      {"DC50",
       {0x41, 0x46, 0x30, 0xD9, 0xFE, 0x09, 0x2C, 0xFF, 0xC6, 0xF0, 0xDF, 0xBF, 0xEE, 0xC0},
       {{2048, 2098, 2049, 2100, 2052, 1994, 1936, 1763},
        {998, 2066, 3633, 2120, 1938, 2332, 1870, 2136},
        {1969, 1892, 1715, 1211, 608, 352, 96, 1244},
        {2269, 1919, 3878, 2025, 3224, 4064, 2772, 1632}}},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.model);
    Bytes file = t.stream;
    file.resize(file.size() + 16, 0);
    TRawFixture f(file);
    std::strcpy(f.c.model, t.model);
    f.Size(4, 8, 4, 8);
    KodakDc4050LoadRaw(f.c);
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 8; ++k) EXPECT_EQ(f.At(r, k), t.want[r][k]) << r << "," << k;
  }
}
