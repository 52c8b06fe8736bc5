// Bit reader, Huffman trees and the Huffman-coded RAW decoders, each checked
// against samples that a test-side encoder wrote.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>

#include "tests/formats/RawTestUtil.h"

using namespace rawtest;

// A call with -1 returns no data: it resets the reader and loads its buffer, so it comes before
// the first real read. Both halves use the same bytes and differ only in how the zero after 0xFF
// is treated.
TEST(RawBitReader, ResetZeroCountAndStuffing) {
  TRawFixture f({0x12, 0x34, 0xFF, 0x00, 0x56, 0x78, 0x9A});
  EXPECT_EQ(ReadBits(f.c, -1), 0u);
  EXPECT_EQ(ReadBits(f.c, 0), 0u);  // consumes nothing
  EXPECT_EQ(ReadBits(f.c, 8), 0x12u);
  EXPECT_EQ(ReadBits(f.c, 4), 0x3u);
  // A read may start inside a byte: the low nibble of 0x34 is followed by the whole of 0xFF,
  // giving 0x4FF.
  EXPECT_EQ(ReadBits(f.c, 12), 0x4FFu);
  EXPECT_EQ(ReadBits(f.c, 8), 0x00u);  // no stuffing: the zero is data

  TRawFixture g({0x12, 0x34, 0xFF, 0x00, 0x56, 0x78, 0x9A});
  // The flag has to be set before the reset, because the reset already loads bytes: the position
  // is 5 straight after it, four data bytes plus the dropped zero.
  g.c.zeroAfterFF = 1;
  ReadBits(g.c, -1);
  // The zero after 0xFF is dropped, so one more byte is consumed.
  EXPECT_EQ(g.c.pos, 5);
  EXPECT_EQ(ReadBits(g.c, 24), 0x1234FFu);
  EXPECT_EQ(ReadBits(g.c, 8), 0x56u);
}

// Reading beyond the last byte is no error. It yields zero bits, and RawExhausted is how a caller
// tells them from real data.
TEST(RawBitReader, PastTheEndReadsZero) {
  TRawFixture f({0xAB});
  ReadBits(f.c, -1);
  EXPECT_EQ(ReadBits(f.c, 8), 0xABu);
  EXPECT_EQ(ReadBits(f.c, 16), 0u);
  EXPECT_TRUE(RawExhausted(f.c));
}

TEST(RawHuffman, JpegTableGivesCanonicalCodes) {
  // Counts 0, 1, ...: the first symbol gets the two-bit code 00.
  const uint8_t table[] = {0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 8, 9};
  TRawFixture f({0x1B, 0x00, 0x00, 0x00});  // 00 011 011 ...
  PoolReset(f.c);
  int root = 0;
  // The return value is the number of table bytes used: 16 counts plus 3 symbols. The codes are 00
  // for 7, 010 for 8 and 011 for 9, so 0x1B, which is 00 011 011, decodes to 7, 9, 9.
  EXPECT_EQ(MakeJpegTree(f.c, table, int(sizeof table), root), 19);
  ReadBits(f.c, -1);
  EXPECT_EQ(DecodeSymbol(f.c, root), 7);
  EXPECT_EQ(DecodeSymbol(f.c, root), 9);
  EXPECT_EQ(DecodeSymbol(f.c, root), 9);
}

TEST(RawHuffman, PoolOverflowRaises) {
  std::vector<uint32_t> codes(1024, 0);
  TRawFixture f({});
  PoolReset(f.c);
  // No code matches: the tree grows to depth 26 and exceeds the pool.
  EXPECT_THROW(MakeCodeTree(f.c, codes.data()), EPxRawException);
  try {
    // EXPECT_THROW checks only the type, so the build runs again to read the message. The reset
    // empties the pool that the first attempt filled.
    PoolReset(f.c);
    MakeCodeTree(f.c, codes.data());
  } catch (const EPxRawException& e) {
    EXPECT_EQ(e.Message(), ": decoder table overflow");
  }
}

// A leading 0 bit marks a negative difference, whose value is bits - (2^len - 1): 2 in three bits
// is 010, so 2 - 7 = -5. A leading 1 keeps the bits as they are, and length 0 means no difference.
TEST(RawHuffman, SignedDifferences) {
  struct {
    unsigned bits;
    int len, want;
  } cases[] = {{0, 0, 0}, {1, 1, 1}, {0, 1, -1}, {5, 3, 5}, {2, 3, -5}, {0xFFF, 12, 4095}, {0, 12, -4095}};
  for (auto& t : cases) EXPECT_EQ(SignedBits(t.bits, t.len), t.want) << t.bits << "/" << t.len;
}

namespace {

// Random walk from mid-range with steps of -150 to 150, clamped to 0..maxv. Neighbours stay close,
// as in a real picture, and the fixed seed gives the same samples on each run.
std::vector<int> Samples(size_t n, int maxv, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<int> s(n);
  int v = maxv / 2;
  for (auto& x : s) {
    v = std::clamp(v + int(rng() % 301) - 150, 0, maxv);
    x = v;
  }
  return s;
}

}  // namespace

TEST(RawLjpeg, RoundTripWithMarginBlack) {
  const int rows = 6, cols = 10;  // two components of width 5
  std::vector<int> s = Samples(size_t(rows) * cols, 4095, 7);
  Bytes file = LosslessJpeg(s, rows, cols / 2, 2, 12);
  TRawFixture f(file);
  std::strcpy(f.c.make, "Canon");
  // The image is two columns narrower than the raw rows, so columns 8 and 9 become the margin that
  // black is measured from.
  f.Size(rows, cols - 2, rows, cols);
  LjpegLoadRaw(f.c);
  int64_t sum = 0;
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < cols; ++k) {
      int v = s[size_t(r) * cols + size_t(k)];
      if (k < cols - 2)
        ASSERT_EQ(f.At(r, k), unsigned(v) << 2) << r << "," << k;
      else
        sum += v;
    }
  // Black is the mean of the 12 margin samples on the stored scale, four times the coded value.
  // The sum is scaled before the division, so the fraction is cut off only once.
  EXPECT_EQ(f.c.black, int((sum << 2) / (2 * rows)));
}

// Raw and image sizes are equal here, so there is no margin to average: black comes from the
// smallest sample, 200, stored as 800. The last pixel shows that decoding reached the end of the
// frame.
TEST(RawLjpeg, KodakBlackIsSmallestStoredValue) {
  std::vector<int> s = {300, 200, 500, 400, 250, 900, 800, 700};
  Bytes file = LosslessJpeg(s, 2, 2, 2, 12);
  TRawFixture f(file);
  std::strcpy(f.c.make, "Kodak");
  f.Size(2, 4, 2, 4);
  LjpegLoadRaw(f.c);
  EXPECT_EQ(f.c.black, 200 << 2);
  EXPECT_EQ(f.At(1, 3), 700u << 2);
}

TEST(RawLjpeg, DamagedStreamsEndFastAndQuietly) {
  struct {
    const char* name;
    Bytes data;
  } cases[] = {
      {"no SOI", {0x00, 0x01, 0x02}},
      {"marker below range", {0xFF, 0xD8, 0xFE, 0x00, 0x00, 0x04}},
      // A 65535 x 65535 frame in a few bytes: no sample can land in a
      // 4 x 4 image after the first rows.
      {"huge frame", {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x0B, 12, 0xFF, 0xFF, 0xFF, 0xFF, 2, 1, 0x11, 0, 2, 0x11, 0,
                      0xFF, 0xC4, 0x00, 0x15, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      0xFF, 0xDA, 0x00, 0x02, 0x12, 0x34}},
      // Symbol 200 as a difference length.
      {"long difference", {0xFF, 0xD8, 0xFF, 0xC3, 0x00, 0x07, 12, 0, 4, 0, 2, 0xFF, 0xC4, 0x00, 0x15, 0x00, 1, 0, 0, 0,
                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0x00}},
      // DHT whose symbols run past the segment.
      {"short DHT", {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x06, 0x00, 0, 16, 0, 0xFF, 0xDA, 0x00, 0x02}},
  };
  // No pixel values are checked. Each stream must return without an exception, which would fail
  // the test, and within two seconds, which a loop over the full claimed frame would not manage.
  for (auto& t : cases) {
    TRawFixture f(t.data);
    f.Size(4, 4, 4, 4);
    auto start = std::chrono::steady_clock::now();
    LjpegLoadRaw(f.c);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << t.name;
  }
}

namespace {

const uint8_t NikonTable[29] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12};

}  // namespace

TEST(RawNikon, RoundTripThroughTheCurve) {
  const int rows = 4, cols = 8;
  std::vector<int> s = Samples(size_t(rows) * cols, 1023, 11);
  auto codes = CanonicalCodes(NikonTable, int(sizeof NikonTable));
  // Curve at 0: four vertical predictors, csize, then the curve (v -> 3v).
  Bytes file;
  const unsigned vp0[4] = {100, 200, 300, 400};
  for (unsigned v : vp0) Put16(file, v);
  Put16(file, 1024);
  for (int i = 0; i < 1024; ++i) Put16(file, unsigned(3 * i));
  // The coded data starts behind 8 bytes of predictors, 2 of curve size and 2048 of curve, at byte
  // 2058.
  const uint32_t data = uint32_t(file.size());
  TBitWriter w;
  int vp[4] = {100, 200, 300, 400};
  for (int r = 0; r < rows; ++r)
    for (int k = 0; k < cols; ++k) {
      int v = s[size_t(r) * cols + size_t(k)];
      // The first two columns are predicted from the same column two rows up, hence one predictor
      // per row parity and column. Later columns use the sample two to the left, so prediction
      // stays within one colour of the mosaic.
      int pred = k < 2 ? vp[2 * (r & 1) + k] : s[size_t(r) * cols + size_t(k - 2)];
      if (k < 2) vp[2 * (r & 1) + k] = v;
      PutDiff(w, codes, v - pred);
    }
  Bytes bits = w.Finish();
  file.insert(file.end(), bits.begin(), bits.end());
  TRawFixture f(file);
  // 0x4D4D is the TIFF mark for big-endian, the order in which Put16 wrote the header words.
  f.c.byteOrder = 0x4D4D;
  f.c.curveOffset = 0;
  f.c.dataOffset = data;
  f.c.leftMargin = 1;
  f.Size(rows, cols - 2, rows, cols);
  NikonCompressedLoadRaw(f.c);
  // With a left margin of 1, image column x shows raw column x + 1. A sample of 1000 becomes 3000
  // through the curve and is stored as 12000.
  for (int r = 0; r < rows; ++r)
    for (int x = 0; x < cols - 2; ++x) ASSERT_EQ(f.At(r, x), unsigned(3 * s[size_t(r) * cols + size_t(x + 1)]) << 2);
}

TEST(RawNikon, EmptyCurveDecodesNothing) {
  Bytes file(64, 0x55);
  // Ten zero bytes clear the four predictors and the curve size. The 0x55 bytes behind them must
  // leave no trace in the image.
  std::memset(file.data(), 0, 10);
  TRawFixture f(file);
  f.Size(2, 2, 2, 2);
  NikonCompressedLoadRaw(f.c);
  for (auto& px : f.c.image) EXPECT_EQ(px[0] | px[1] | px[2] | px[3], 0);
}

namespace {

const uint8_t CrwFirst0[29] = {0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 5, 6, 2, 7, 1, 8, 9, 0, 10, 11, 255};
const uint8_t CrwSecond0[180] = {
    0,   2,   2,   2,   1,   4,   2,   1,   2,   5,   1,   1,   0,   0,   0,   139, 3,   4,   2,   5,   1,   6,   7,
    8,   18,  19,  17,  20,  9,   21,  34,  0,   33,  22,  10,  240, 35,  23,  36,  49,  50,  24,  25,  51,  37,  65,
    52,  66,  53,  81,  54,  55,  56,  41,  121, 38,  26,  57,  86,  87,  40,  39,  82,  85,  88,  67,  118, 89,  119,
    84,  97,  249, 113, 120, 117, 150, 151, 73,  183, 83,  215, 116, 182, 152, 71,  72,  149, 105, 153, 145, 250, 184,
    104, 181, 185, 214, 247, 216, 103, 70,  69,  148, 137, 248, 129, 213, 246, 180, 136, 177, 42,  68,  114, 217, 135,
    102, 212, 245, 58,  167, 115, 169, 168, 134, 98,  199, 101, 200, 201, 161, 244, 209, 233, 90,  146, 133, 166, 231,
    147, 232, 193, 198, 122, 100, 225, 74,  106, 230, 179, 241, 211, 165, 138, 178, 154, 186, 132, 164, 99,  229, 197,
    243, 210, 196, 130, 170, 218, 228, 242, 202, 131, 163, 162, 195, 234, 194, 226, 227, 255, 255};

// Canon CRW block coder on table 0: samples are 10-bit, rows of rawWidth.
Bytes CrwEncode(const std::vector<int>& s, int rawHeight, int rawWidth) {
  auto first = CanonicalCodes(CrwFirst0, int(sizeof CrwFirst0));
  auto second = CanonicalCodes(CrwSecond0, int(sizeof CrwSecond0));
  TBitWriter w;
  // Stuffing keeps an 0xFF among the codes from being followed by a non-zero byte, which would
  // look like the mark for low bits.
  w.stuff = true;
  int base[2] = {0, 0};
  int64_t counter = 0, carry = 0;
  for (int row = 0; row < rawHeight; row += 8) {
    size_t at = size_t(row) * size_t(rawWidth);
    for (int block = 0; block < rawWidth / 8; ++block) {
      int diff[64];
      for (int i = 0; i < 64; ++i) {
        // The counter runs on across blocks, so both predictors return to mid-scale, 512, at the
        // start of each raw row, wherever that falls in a block.
        if (counter++ % rawWidth == 0) base[0] = base[1] = 512;
        int v = s[at++];
        diff[i] = v - base[i & 1];
        base[i & 1] = v;
      }
      // The first difference of a block is coded relative to that of the previous block: first
      // differences 5 and then 8 write 5 and 3. The carry therefore keeps diff[0] itself, not the
      // coded d0.
      int d0 = int(diff[0] - carry);
      carry = diff[0];
      int len = Category(d0);
      auto c0 = first.at(len);
      w.Put(c0.first, c0.second);
      // A negative value is shifted by 2^len - 1, the inverse of SignedBits: -5 in three bits is
      // written as 2. Zero has length 0 and writes no bits.
      if (len) w.Put(uint32_t(d0 >= 0 ? d0 : d0 + (1 << len) - 1), len);
      int i = 1;
      while (i < 64) {
        int j = i;
        while (j < 64 && diff[j] == 0) ++j;
        // Only zeros remain, so symbol 0 closes the block. A block whose last difference is
        // non-zero ends without it.
        if (j == 64) {
          auto eob = second.at(0);
          w.Put(eob.first, eob.second);
          break;
        }
        // The run has only four bits in a symbol. Each 0xF0 stands for sixteen zeros, so a run of
        // 20 becomes one 0xF0 and a remaining run of 4.
        while (j - i > 15) {
          auto zrl = second.at(0xF0);
          w.Put(zrl.first, zrl.second);
          i += 16;
        }
        int l = Category(diff[j]);
        // High nibble is the zero run, low nibble the bit length: three zeros before -5 give 0x33.
        auto code = second.at(((j - i) << 4) | l);
        w.Put(code.first, code.second);
        w.Put(uint32_t(diff[j] >= 0 ? diff[j] : diff[j] + (1 << l) - 1), l);
        i = j + 1;
      }
    }
  }
  return w.Finish();
}

}  // namespace

TEST(RawCanonCrw, RoundTripWithAndWithoutLowBits) {
  const int rawHeight = 16, rawWidth = 64;
  std::vector<int> s = Samples(size_t(rawHeight) * rawWidth, 1023, 3);
  // Samples 102 to 139 have zero differences, even across the predictor reset at 128. One block
  // thus ends with the closing symbol, and the next has eleven zeros after its first difference.
  for (int i = 100; i < 140; ++i) s[size_t(i)] = 512;  // zero runs
  for (bool lowbits : {false, true}) {
    Bytes file(540, 0);
    std::vector<uint8_t> low(size_t(rawHeight) * rawWidth / 4, 0);
    if (lowbits) {
      // Two low bits for every sample, four samples a byte, before the codes.
      for (size_t i = 0; i < low.size(); ++i) low[i] = uint8_t(0x1B ^ (i & 0x3F));
      // This block only moves the codes from byte 540 to 540 + 256 = 796. The low bits that count
      // are written at byte 26 further down.
      file.insert(file.end(), low.begin(), low.end());
    }
    Bytes codes = CrwEncode(s, rawHeight, rawWidth);
    file.insert(file.end(), codes.begin(), codes.end());
    // An FF followed by a non-zero byte marks files with low bits.
    file.push_back(0xFF);
    file.push_back(lowbits ? 0x01 : 0x00);
    if (lowbits) {
      // Low bits live at 26 + row x rawWidth / 4: rewrite them in place.
      for (size_t i = 0; i < low.size(); ++i) file[26 + i] = low[i];
    }
    TRawFixture f(file);
    f.c.leftMargin = 0;
    f.Size(rawHeight, rawWidth - 8, rawHeight, rawWidth);
    // Checked before decoding, since the answer decides both where the codes start and how far
    // samples are shifted.
    ASSERT_EQ(CanonLowbitsTest(f.c), lowbits);
    CanonCompressedLoadRaw(f.c);
    int64_t sum = 0;
    for (int r = 0; r < rawHeight; ++r)
      for (int k = 0; k < rawWidth; ++k) {
        size_t n = size_t(r) * rawWidth + size_t(k);
        unsigned v = unsigned(s[n]);
        // Four samples share a byte, lowest pair first: sample 5 takes bits 2 and 3 of byte 27,
        // which is 0x1A, so its low bits are 2.
        if (lowbits) v = (v << 2) | ((file[26 + n / 4] >> (2 * (n % 4))) & 3);
        if (k < rawWidth - 8)
          ASSERT_EQ(f.At(r, k), v << (lowbits ? 2 : 4)) << lowbits << " " << r << "," << k;
        else
          sum += v;
      }
    // Both variants end on a 14-bit scale, 10 bits shifted by 4 or 12 bits by 2. Black is the mean
    // of the 8 x 16 margin samples on that scale.
    EXPECT_EQ(f.c.black, int((sum << (lowbits ? 2 : 4)) / (8 * rawHeight)));
  }
}
