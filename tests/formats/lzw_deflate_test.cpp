#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>

#include "imaging/formats/PxDeflate.h"
#include "imaging/formats/PxTiffLzw.h"

namespace {

// Packs codes most significant bit first with the TIFF width rule: the
// caller gives each code's width.
std::vector<uint8_t> PackCodes(const std::vector<std::pair<int, int>>& codes) {
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  int bits = 0;
  for (auto [code, width] : codes) {
    acc = (acc << width) | uint64_t(code);
    bits += width;
    while (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(acc >> bits));
    }
  }
  if (bits) out.push_back(uint8_t(acc << (8 - bits)));
  return out;
}

// Decodes a strip into rows of rowLength; stops at the first nullptr.
std::vector<uint8_t> DecodeStrip(const std::vector<uint8_t>& data, int rowLength, int rows, bool* error = nullptr,
                                 bool* truncated = nullptr) {
  std::vector<uint8_t> out;
  TPxTiffLzwDecodeState* state = nullptr;
  for (int r = 0; r < rows; ++r) {
    uint8_t* row = TiffLzwDecode(data.data(), int64_t(data.size()), rowLength, state);
    if (!row) break;
    out.insert(out.end(), row, row + rowLength);
  }
  if (error) *error = state && state->Error;
  if (truncated) *truncated = state && state->Truncated;
  TiffLzwDecode(nullptr, 0, 0, state);
  EXPECT_EQ(state, nullptr);
  return out;
}

std::vector<uint8_t> EncodeRows(const std::vector<uint8_t>& data, int rowLength) {
  TMemoryStream out;
  TPxTiffLzwEncodeState* state = nullptr;
  for (size_t at = 0; at < data.size(); at += size_t(rowLength))
    TiffLzwEncode(data.data() + at, int(std::min<size_t>(size_t(rowLength), data.size() - at)), &out, state);
  TiffLzwEncode(nullptr, 0, &out, state);
  const auto* m = static_cast<const uint8_t*>(out.Memory());
  return std::vector<uint8_t>(m, m + out.Size());
}

}  // namespace

TEST(TiffLzw, HandBuiltStreams) {
  bool error = true, truncated = true;
  // KwKwK: 258 is used while being defined: "a" + "aa" + "a".
  auto rows = DecodeStrip(PackCodes({{256, 9}, {97, 9}, {258, 9}, {97, 9}, {257, 9}}), 4, 1, &error, &truncated);
  EXPECT_EQ(rows, (std::vector<uint8_t>{97, 97, 97, 97}));
  EXPECT_FALSE(error);
  EXPECT_FALSE(truncated);
  // Clear then EOI where a row was expected: a zero row, flagged, no error.
  rows = DecodeStrip(PackCodes({{256, 9}, {257, 9}}), 4, 1, &error, &truncated);
  EXPECT_EQ(rows, (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_FALSE(error);
  EXPECT_TRUE(truncated);
  // A code past the next free one is damage.
  rows = DecodeStrip(PackCodes({{256, 9}, {97, 9}, {300, 9}, {257, 9}}), 4, 1, &error);
  EXPECT_TRUE(rows.empty());
  EXPECT_TRUE(error);
  // No EOI: the strip ends with its data.
  rows = DecodeStrip(PackCodes({{256, 9}, {1, 9}, {2, 9}, {3, 9}, {4, 9}}), 2, 2, &error, &truncated);
  EXPECT_EQ(rows, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_FALSE(error);
  EXPECT_FALSE(truncated);
}

TEST(TiffLzw, TruncatedStripGivesZerosAndSaysSo) {
  std::vector<uint8_t> data(3000);
  std::mt19937 rng(3);
  for (auto& b : data) b = uint8_t(rng() % 16);
  auto coded = EncodeRows(data, 100);
  coded.resize(coded.size() / 2);
  bool error = true, truncated = false;
  const auto rows = DecodeStrip(coded, 100, 30, &error, &truncated);
  EXPECT_FALSE(error);
  EXPECT_TRUE(truncated);
  // Every row asked for comes back: the rows before the cut are right, the
  // rest of the strip is zeros, so a damaged page still shows what it holds.
  ASSERT_EQ(rows.size(), data.size());
  size_t good = 0;
  while (good < rows.size() && rows[good] == data[good]) ++good;
  EXPECT_GT(good, 100u);
  EXPECT_LT(good, data.size());
  EXPECT_TRUE(std::all_of(rows.begin() + std::ptrdiff_t(good), rows.end(), [](uint8_t b) { return b == 0; }));
}

TEST(TiffLzw, StripEndingBeforeARowGivesZeroRows) {
  std::vector<uint8_t> data(400);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(1 + i % 97);
  const auto coded = EncodeRows(data, 100);
  // The whole strip decodes, then the data runs out exactly at a row boundary
  // (EOI), with no data at all, and with nothing but a Clear.
  struct Case { const char* name; std::vector<uint8_t> strip; size_t goodBytes; };
  const Case cases[] = {{"ends after 4 of 6 rows", coded, 400},
                        {"empty strip", {}, 0},
                        {"clear only", PackCodes({{256, 9}}), 0}};
  static const uint8_t none = 0;
  for (const Case& c : cases) {
    TPxTiffLzwDecodeState* state = nullptr;
    std::vector<uint8_t> rows;
    const uint8_t* strip = c.strip.empty() ? &none : c.strip.data();  // nullptr would free the state
    for (int r = 0; r < 6; ++r) {
      const uint8_t* row = TiffLzwDecode(strip, int64_t(c.strip.size()), 100, state);
      ASSERT_NE(row, nullptr) << c.name << " row " << r;
      rows.insert(rows.end(), row, row + 100);
    }
    EXPECT_TRUE(state->Truncated) << c.name;
    EXPECT_FALSE(state->Error) << c.name;
    TiffLzwDecode(nullptr, 0, 0, state);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + std::ptrdiff_t(c.goodBytes), rows.begin())) << c.name;
    EXPECT_TRUE(std::all_of(rows.begin() + std::ptrdiff_t(c.goodBytes), rows.end(), [](uint8_t b) { return b == 0; }))
        << c.name;
  }
}

TEST(TiffLzw, RoundTrips) {
  std::mt19937 rng(7);
  struct Case { const char* name; std::vector<uint8_t> data; int rowLength; };
  std::vector<uint8_t> noise(70000), smooth(60000), zeros(100, 0);
  for (auto& b : noise) b = uint8_t(rng());  // fills the table: several Clears
  for (size_t i = 0; i < smooth.size(); ++i) smooth[i] = uint8_t((i / 7) % 50 + rng() % 3);
  const Case cases[] = {{"noise", noise, 700}, {"smooth", smooth, 600}, {"zeros", zeros, 100},
                        {"one byte rows", std::vector<uint8_t>(smooth.begin(), smooth.begin() + 50), 1}};
  for (const Case& c : cases) {
    const auto coded = EncodeRows(c.data, c.rowLength);
    bool error = true, truncated = true;
    EXPECT_EQ(DecodeStrip(coded, c.rowLength, int(c.data.size()) / c.rowLength, &error, &truncated), c.data) << c.name;
    EXPECT_FALSE(error) << c.name;
    EXPECT_FALSE(truncated) << c.name;
    EXPECT_EQ(TiffLzwEncodeBuffer(c.data.data(), int64_t(c.data.size())), coded) << c.name;
  }
  // 100 zero bytes: Clear, then strings growing by one zero each (1, 2, ...,
  // 13 bytes = 91, and 9 left), then EOI: 16 codes of 9 bits.
  EXPECT_EQ(EncodeRows(zeros, 100).size(), size_t((16 * 9 + 7) / 8));
}

namespace {

// The TIFF LZW rules written out plainly: the longest known string is
// coded, the table grows by that string plus the next byte, the code width
// grows when the next free code reaches 511, 1023 and 2047, and Clear comes
// when code 4094 would be given out. The encoder must write exactly these
// bits, whatever way it searches its table.
std::vector<uint8_t> PlainLzw(const std::vector<uint8_t>& data) {
  std::vector<std::pair<int, int>> codes;
  std::map<std::pair<int, int>, int> table;
  int nextFree = 258, width = 9;
  auto put = [&](int code) {
    codes.push_back({code, width});
    if (code == 256)
      width = 9;
    else if (nextFree >= (1 << width) - 1 && width < 12)
      ++width;
  };
  put(256);
  int prefix = -1;
  for (uint8_t c : data) {
    if (prefix < 0) {
      prefix = c;
      continue;
    }
    const auto it = table.find({prefix, c});
    if (it != table.end()) {
      prefix = it->second;
      continue;
    }
    put(prefix);
    if (nextFree > 4093) {
      table.clear();
      nextFree = 258;
      put(256);
    } else {
      table[{prefix, c}] = nextFree++;
    }
    prefix = c;
  }
  if (prefix >= 0) put(prefix);
  put(257);
  return PackCodes(codes);
}

}  // namespace

// The bits the encoder writes, on inputs that reach every rule: many Clears
// (noise), long strings (runs), the code width steps, rows of odd lengths
// and single bytes, and output past the encoder's 4 KiB buffer.
TEST(TiffLzw, EncoderWritesThePlainRulesBits) {
  std::mt19937 rng(11);
  struct Case { const char* name; std::vector<uint8_t> data; int rowLength; };
  std::vector<uint8_t> noise(20000), runs(20000), ramp(12000), mixed(20000);
  for (auto& b : noise) b = uint8_t(rng());
  for (size_t i = 0; i < runs.size(); ++i) runs[i] = uint8_t(i / 4000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = uint8_t(i * 7 + i / 256);
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = uint8_t((i / 2000) % 2 ? rng() % 4 : (i / 11) % 200);
  const Case cases[] = {{"empty", {}, 1},
                        {"one byte", {42}, 1},
                        {"noise", noise, 1000},
                        {"noise in odd rows", noise, 997},
                        {"runs", runs, 4000},
                        {"ramp", ramp, 3},
                        {"mixed", mixed, 4500},
                        {"byte by byte", std::vector<uint8_t>(mixed.begin(), mixed.begin() + 5000), 1}};
  for (const Case& c : cases) {
    const auto plain = PlainLzw(c.data);
    if (!c.data.empty()) {
      EXPECT_EQ(EncodeRows(c.data, c.rowLength), plain) << c.name;
      EXPECT_EQ(DecodeStrip(plain, int(c.data.size()), 1), c.data) << c.name;
    }
    EXPECT_EQ(TiffLzwEncodeBuffer(c.data.data(), int64_t(c.data.size())), plain) << c.name;
  }
}

TEST(TiffLzw, ShortWriteRaises) {
  std::vector<uint8_t> data(20000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + (i >> 5));
  uint8_t none[1];
  TReadOnlyMemoryStream full(none, 0);
  TPxTiffLzwEncodeState* state = nullptr;
  EXPECT_THROW(
      {
        TiffLzwEncode(data.data(), int(data.size()), &full, state);
        TiffLzwEncode(nullptr, 0, &full, state);
      },
      EWriteError);
  // The state is freed by the closing call even when it raises.
  if (state) {
    EXPECT_THROW(TiffLzwEncode(nullptr, 0, &full, state), EWriteError);
  }
  EXPECT_EQ(state, nullptr);
}

TEST(Deflate, CompressionStreamAndInflate) {
  std::vector<uint8_t> data(200000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t((i * 7) % 251 ^ (i >> 9));
  for (uint8_t level : {0, 1, 2, 3}) {
    TMemoryStream out;
    int progressCalls = 0;
    {
      TZCompressionStream z(out, level);
      z.OnProgress = [&](TCustomZStream* sender) {
        EXPECT_EQ(sender, &z);
        ++progressCalls;
      };
      z.Write(data.data(), 1000);
      EXPECT_EQ(z.Seek(0, soCurrent), 1000);
      EXPECT_THROW(z.Seek(0, soBeginning), EZCompressionError);
      uint8_t b;
      EXPECT_THROW(z.Read(&b, 1), EZCompressionError);
      z.Write(data.data() + 1000, int64_t(data.size()) - 1000);
    }
    const auto* m = static_cast<const uint8_t*>(out.Memory());
    if (level == 0) {
      EXPECT_GT(out.Size(), int64_t(data.size()));  // stored blocks
      EXPECT_EQ(progressCalls, 3);                  // one per full 64 KB buffer
    }
    EXPECT_EQ(InflateToBuffer(m, out.Size(), 0, int64_t(data.size())), data);
    // The cap holds even when the caller expects less than the data holds.
    EXPECT_EQ(InflateToBuffer(m, out.Size(), 0, 5000), std::vector<uint8_t>(data.begin(), data.begin() + 5000));
  }
  // Nothing written still gives a complete stream.
  TMemoryStream empty;
  { TZCompressionStream z(empty, 2); }
  EXPECT_GT(empty.Size(), 0);
  EXPECT_TRUE(InflateToBuffer(empty.Memory(), empty.Size(), 0, 100).empty());
}

// After Finish() the stream answers from what it kept or raises a clear
// error; it never reaches into the freed zlib record.
TEST(Deflate, CompressionStreamAfterFinish) {
  TMemoryStream out;
  TZCompressionStream z(out, 2);
  const uint8_t data[300] = {1, 2, 3};
  z.Write(data, sizeof data);
  z.Finish();
  EXPECT_EQ(z.Seek(0, soCurrent), 300);
  EXPECT_EQ(z.Position(), 300);
  EXPECT_THROW(z.Write(data, 1), EZCompressionError);
  EXPECT_THROW(z.Seek(0, soBeginning), EZCompressionError);
  uint8_t b;
  EXPECT_THROW(z.Read(&b, 1), EZCompressionError);
  z.Finish();  // a second call has nothing left to do
  EXPECT_EQ(InflateToBuffer(out.Memory(), out.Size(), 0, 300), std::vector<uint8_t>(data, data + 300));
}

TEST(Deflate, BadInputRaises) {
  const uint8_t one[1] = {0x55};
  EXPECT_THROW(InflateToBuffer(one, 1, 0, 100), EZDecompressionError);
  // A stream that asks for a preset dictionary is refused, not looped on.
  const uint8_t dict[] = {0x78, 0xBB, 0, 0, 0, 1, 0x03, 0x00};
  EXPECT_THROW(InflateToBuffer(dict, sizeof dict, 0, 100), EZDecompressionError);
  // Truncated data: "buffer error".
  std::vector<uint8_t> data(10000, 7);
  TMemoryStream out;
  { TZCompressionStream z(out, 3); z.Write(data.data(), int64_t(data.size())); }
  try {
    InflateToBuffer(out.Memory(), out.Size() - 4 - 3, 0, 100000);
    ADD_FAILURE() << "no exception";
  } catch (const EZDecompressionError& e) {
    EXPECT_STREQ(e.what(), "buffer error");
  }
  // A small bomb stays within the cap.
  std::vector<uint8_t> big(20 << 20, 0);
  TMemoryStream bomb;
  { TZCompressionStream z(bomb, 3); z.Write(big.data(), int64_t(big.size())); }
  EXPECT_LT(bomb.Size(), 100000);
  EXPECT_EQ(InflateToBuffer(bomb.Memory(), bomb.Size(), 0, 4096).size(), 4096u);
}

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxJpeg.h"
#include "imaging/io/PxFormatRegistry.h"

TEST(FormatsModule, InstallsCodecsAndReaders) {
  PxFormatsInitialize();
  EXPECT_EQ(TiffLzwDecodeProc, &TiffLzwDecode);
  EXPECT_EQ(TiffLzwEncodeProc, &TiffLzwEncode);
  // Every new parameter record carries them.
  TPxIOParams params;
  EXPECT_EQ(params.TiffLzwDecompress, &TiffLzwDecode);
  EXPECT_EQ(params.TiffLzwCompress, &TiffLzwEncode);
  const TPxFileFormatInfo* jpeg = FileFormatByType(ioJPEG);
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(jpeg->Reader, &ReadJpegFile);
  EXPECT_EQ(jpeg->Writer, &WriteJpegFile);
}
