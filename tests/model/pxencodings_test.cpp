/*
 * Checks the buffered read stream, the XMP block helpers and the three text and run-length
 * encoders against exact expected bytes. The stream tests wrap small memory streams that count
 * reads or overstate their size. The encoder tests go through helpers that allocate the output
 * from the encoder's own maximum and check that the result stays within it. Run-length output is
 * also decoded again by a small decoder here and compared with the input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/model/PxEncodings.h"

namespace {

// Counts the reads that reach the wrapped stream.
class TCountingStream : public TMemoryStream {
public:
  int Reads = 0;
  int64_t Read(void* buffer, int64_t count) override {
    ++Reads;
    return TMemoryStream::Read(buffer, count);
  }
};

// A stream that claims more bytes than it delivers.
class TShortStream : public TMemoryStream {
public:
  // With 6 bytes stored this reports 106, so a reader that trusts Size() would hand out bytes it
  // never received.
  int64_t Size() override { return TMemoryStream::Size() + 100; }
};

TEST(BufferedReadStreamTest, ReadsThroughTheBuffer) {
  TCountingStream src;
  for (int i = 0; i < 10; ++i) {
    const uint8_t b = uint8_t(i);
    src.WriteBuffer(&b, 1);
  }
  src.SetPosition(0);
  TPxBufferedReadStream s(src, 4);
  for (int i = 0; i < 10; ++i) {
    uint8_t b = 0xEE;
    ASSERT_EQ(s.Read(&b, 1), 1);
    EXPECT_EQ(b, i);
  }
  uint8_t b;
  EXPECT_EQ(s.Read(&b, 1), 0);
  // The eleventh read, which returned 0, must not have reached the source, or the count would be
  // 4.
  EXPECT_EQ(src.Reads, 3);  // buffers of 4, 4 and 2 bytes

  EXPECT_EQ(s.Seek(0, soEnd), 10);
  EXPECT_EQ(s.Seek(-2, soEnd), 8);
  ASSERT_EQ(s.Read(&b, 1), 1);
  EXPECT_EQ(b, 8);
  s.SetPosition(0);
  std::vector<uint8_t> all(100, 0xEE);
  EXPECT_EQ(s.Read(all.data(), 100), 10);  // grows the buffer, returns the bytes left
  EXPECT_EQ(s.BufferSize(), 100);
  EXPECT_EQ(all[9], 9);
  EXPECT_THROW(s.Write(&b, 1), EStreamError);
}

TEST(BufferedReadStreamTest, ServesOnlyBytesActuallyRead) {
  TShortStream src;
  src.WriteBuffer("abcdef", 6);
  src.SetPosition(0);
  TPxBufferedReadStream s(src, 4);
  std::vector<char> out(50, '#');
  // 50 bytes lie within the claimed 106, yet the result must be the 6 delivered, and the caller's
  // buffer beyond them stays untouched.
  EXPECT_EQ(s.Read(out.data(), 50), 6);
  EXPECT_EQ(std::string(out.data(), 6), "abcdef");
  EXPECT_EQ(out[6], '#');
}

TEST(XmpTest, FindLoadBuild) {
  const std::string packet = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  const std::vector<uint8_t> block = BuildXMPBlock(packet);
  // The header takes 29 bytes, the last of them the NUL at index 28, so the packet starts at
  // offset 29.
  ASSERT_EQ(block.size(), 29 + packet.size());
  EXPECT_EQ(FindXMPPacket(block.data(), int64_t(block.size())), 29);
  std::string got = "unchanged";
  ASSERT_TRUE(LoadXMPBlock(block.data(), int64_t(block.size()), got));
  EXPECT_EQ(got, packet);

  // The header alone, with no packet byte after it, does not count as a packet.
  EXPECT_EQ(FindXMPPacket(block.data(), 29), -1);  // shorter than 30
  std::vector<uint8_t> noNul(block.begin(), block.begin() + 40);
  noNul[28] = 'x';  // the identifier is not terminated inside the block
  EXPECT_EQ(FindXMPPacket(noNul.data(), int64_t(noNul.size())), -1);
  std::vector<uint8_t> other = block;
  other[3] = 'X';
  // A failed load must leave the caller's string as it was.
  got = "unchanged";
  EXPECT_FALSE(LoadXMPBlock(other.data(), int64_t(other.size()), got));
  EXPECT_EQ(got, "unchanged");
}

std::string Base64Of(const std::string& bytes, int lineLength = 76) {
  TMemoryStream s;
  if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  s.SetPosition(0);
  return StreamToBase64Lines(s, lineLength);
}

TEST(Base64Test, GroupsPaddingAndLines) {
  EXPECT_EQ(Base64Of(""), "");
  EXPECT_EQ(Base64Of("abc"), "YWJj\n");
  EXPECT_EQ(Base64Of("abcd"), "YWJjZA==\n");
  EXPECT_EQ(Base64Of("abcde"), "YWJjZGU=\n");
  // 57 bytes fill one 76-character line exactly; no empty line follows.
  const std::string line57(57, 'x');
  const std::string enc = Base64Of(line57);
  // 57 bytes are 19 groups of three, so 19 * 4 = 76 characters plus the newline.
  EXPECT_EQ(enc.size(), 77u);
  EXPECT_EQ(enc.back(), '\n');
  // The extra byte adds a padded group of four and its own newline.
  EXPECT_EQ(Base64Of(line57 + "y").size(), 77u + 5u);
}

std::string Ascii85(const std::vector<uint8_t>& in, int* counter = nullptr) {
  // The 16 spare bytes give a slightly too long result room to land, so the length check below can
  // report it.
  std::vector<uint8_t> out(size_t(ASCII85MaxOutput(int(in.size()))) + 16, 0xEE);
  const uint8_t* src = in.data();
  uint8_t* dst = out.data();
  int local = 0;
  const int n = ASCII85Encode(src, int(in.size()), dst, counter ? *counter : local);
  // Both pointers are passed by reference and must end just past the bytes read and written.
  EXPECT_EQ(src, in.data() + in.size());
  EXPECT_EQ(dst, out.data() + n);
  EXPECT_LE(n, ASCII85MaxOutput(int(in.size())));
  return std::string(reinterpret_cast<char*>(out.data()), size_t(n));
}

TEST(Ascii85Test, GroupsZerosAndLines) {
  EXPECT_EQ(Ascii85({0, 0, 0, 0}), "z~>\r\n");
  // A partial group of k bytes gives k + 1 characters; a lone zero is therefore "!!", as "z"
  // stands only for four zeros.
  EXPECT_EQ(Ascii85({0}), "!!~>\r\n");
  EXPECT_EQ(Ascii85({'M', 'a', 'n', ' '}), "9jqo^~>\r\n");
  EXPECT_EQ(Ascii85({0xFF, 0xFF, 0xFF, 0xFF}), "s8W-!~>\r\n");
  // 15 full groups make 75 characters: the line ends after the 15th.
  const std::string lines = Ascii85(std::vector<uint8_t>(64, 1));
  // 64 bytes are 16 groups; the last one starts the second line, after the two line-end
  // characters.
  EXPECT_EQ(lines.find("\r\n"), 75u);
  EXPECT_EQ(lines.substr(75 + 2), "!<E3%~>\r\n");
}

std::vector<uint8_t> Rle(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out(size_t(RunLengthMaxOutput(int(in.size()))));
  const int n = RunLengthEncode(in.data(), int(in.size()), out.data());
  EXPECT_LE(n, RunLengthMaxOutput(int(in.size())));
  out.resize(size_t(n));
  return out;
}

// A length byte c below 128 copies the next c + 1 bytes, one above 128 repeats the next byte 257 -
// c times, and 128 ends the data. For example 252, 7 gives five sevens.
std::vector<uint8_t> RleDecode(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < in.size() && in[i] != 128) {
    const int c = in[i++];
    if (c < 128) {
      out.insert(out.end(), in.begin() + long(i), in.begin() + long(i) + c + 1);
      i += size_t(c) + 1;
    } else {
      out.insert(out.end(), size_t(257 - c), in[i++]);
    }
  }
  EXPECT_EQ(i + 1, in.size());  // ends with its end-of-data byte
  return out;
}

TEST(RunLengthTest, RunsLiteralsAndWorstCase) {
  EXPECT_EQ(Rle({7, 7, 7, 7, 7}), (std::vector<uint8_t>{252, 7, 128}));
  EXPECT_EQ(Rle({1, 2, 3}), (std::vector<uint8_t>{2, 1, 2, 3, 128}));
  EXPECT_EQ(Rle({}), (std::vector<uint8_t>{128}));
  // 129 repeats 128 times and 213 repeats 44 times: 128 + 128 + 44 = 300.
  EXPECT_EQ(Rle(std::vector<uint8_t>(300, 9)), (std::vector<uint8_t>{129, 9, 129, 9, 213, 9, 128}));
  // Pairs between literals used to push the output past its worst case.
  std::vector<uint8_t> pairs;
  // Coding each pair as its own run would cost four bytes for every three: two for the lone
  // literal and two for the pair, so 1800 bytes would become 2400.
  for (int i = 0; i < 600; ++i) pairs.insert(pairs.end(), {uint8_t(i), uint8_t(i + 100), uint8_t(i + 100)});
  EXPECT_EQ(RleDecode(Rle(pairs)), pairs);
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> v(rng() % 700);
    // One to four distinct values make runs and literals of many lengths mix; with one value the
    // whole input is a single run. The fixed seed makes a failing round repeatable.
    const unsigned alphabet = 1 + rng() % 4;
    for (auto& b : v) b = uint8_t(rng() % alphabet);
    ASSERT_EQ(RleDecode(Rle(v)), v) << round;
  }
}

}  // namespace
