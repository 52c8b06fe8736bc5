// Our text encoders judged by outside decoders: coreutils base64 and
// Ghostscript's ASCII85Decode and RunLengthDecode filters.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "imaging/model/PxEncodings.h"
#include "tests/common/TestUtil.h"

namespace {

// The same n and seed give the same bytes, so a failing size can be run again. Pieces of random
// kind are appended until n is reached.
std::vector<unsigned char> Sample(size_t n, unsigned seed) {
  // Runs, pairs, zero groups and noise, so every encoder path is taken.
  std::mt19937 rng(seed);
  std::vector<unsigned char> v;
  while (v.size() < n) {
    switch (rng() % 4) {
      case 0: v.insert(v.end(), 1 + rng() % 200, static_cast<unsigned char>(rng())); break;
      // 4 to 12 zeros: from 7 on, a run holds a whole aligned group of four wherever it starts,
      // which ASCII85 shortens to one character.
      case 1: v.insert(v.end(), 4 + rng() % 9, 0); break;
      case 2: {
        const auto b = static_cast<unsigned char>(rng());
        v.insert(v.end(), {static_cast<unsigned char>(rng()), b, b});
        break;
      }
      default:
        for (unsigned k = rng() % 300; k > 0; --k) v.push_back(static_cast<unsigned char>(rng()));
    }
  }
  // The last piece may overshoot n, so the tail is cut; n = 0 gives an empty vector.
  v.resize(n);
  return v;
}

// Decodes a file through a Ghostscript filter into another file.
std::vector<unsigned char> GsDecode(const TTempDir& dir, const std::string& encoded, const std::string& filter) {
  const std::string in = dir.File("enc.txt"), out = dir.File("dec.bin"), prog = dir.File("dec.ps");
  WriteFileBytes(in, std::vector<unsigned char>(encoded.begin(), encoded.end()));
  // The PostScript loop copies 4096-byte blocks. readstring leaves the bytes read and a flag that
  // is false at end of data; the block is written before the flag is tested, so a short last block
  // is kept.
  const std::string ps = "/in (" + in + ") (r) file /" + filter + " filter def\n/out (" + out +
                         ") (w) file def\n/buf 4096 string def\n"
                         "{ in buf readstring exch out exch writestring not { exit } if } loop\nout closefile\n";
  WriteFileBytes(prog, std::vector<unsigned char>(ps.begin(), ps.end()));
  // Ghostscript restricts file access by default, so the program's reads and writes in the
  // temporary folder must be permitted explicitly.
  const int rc = RunCommand("gs -q -dBATCH -dNOPAUSE -dNODISPLAY --permit-file-all=" + ShellQuote(dir.Path()) + " " +
                            ShellQuote(prog) + " 2>&1");
  EXPECT_EQ(rc, 0);
  return ReadAllBytes(out);
}

TEST(EncodingsOracleTest, Base64MatchesCoreutils) {
  REQUIRE_TOOL("base64");
  TTempDir dir;
  // 56, 57 and 58 lie around one full line (57 bytes make 76 characters); 5701 is 100 full lines
  // plus one byte.
  for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(56), size_t(57), size_t(58), size_t(1000),
                   size_t(5701)}) {
    const auto data = Sample(n, unsigned(n));
    WriteFileBytes(dir.File("in.bin"), data);
    std::string expected;
    ASSERT_EQ(RunCommand("base64 -w 76 " + ShellQuote(dir.File("in.bin")), &expected), 0);
    TMemoryStream s;
    if (n) s.WriteBuffer(data.data(), int64_t(n));
    // Writing leaves the position at the end; without the rewind the encoder would find nothing to
    // read.
    s.SetPosition(0);
    EXPECT_EQ(StreamToBase64Lines(s, 76), expected) << n << " bytes";
  }
}

TEST(EncodingsOracleTest, Ascii85DecodedByGhostscript) {
  REQUIRE_TOOL("gs");
  TTempDir dir;
  // One byte is a partial group, 4 a full one, 7 a full group and three bytes over.
  for (size_t n : {size_t(1), size_t(4), size_t(7), size_t(3001)}) {
    const auto data = Sample(n, unsigned(n) + 7);
    std::vector<unsigned char> out(static_cast<size_t>(ASCII85MaxOutput(int(n))));
    const unsigned char* src = data.data();
    unsigned char* dst = out.data();
    int line = 0;
    // The encoder moves src and dst forward, so the result is taken from the start of out and the
    // returned length.
    const int len = ASCII85Encode(src, int(n), dst, line);
    EXPECT_EQ(GsDecode(dir, std::string(out.begin(), out.begin() + len), "ASCII85Decode"), data) << n;
  }
}

TEST(EncodingsOracleTest, RunLengthDecodedByGhostscript) {
  REQUIRE_TOOL("gs");
  TTempDir dir;
  // 129 is one more than the 128 bytes a single length byte can cover.
  for (size_t n : {size_t(1), size_t(2), size_t(129), size_t(4000)}) {
    const auto data = Sample(n, unsigned(n) + 3);
    std::vector<unsigned char> out(static_cast<size_t>(RunLengthMaxOutput(int(n))));
    const int len = RunLengthEncode(data.data(), int(n), out.data());
    EXPECT_EQ(GsDecode(dir, std::string(out.begin(), out.begin() + len), "RunLengthDecode"), data) << n;
  }
}

}  // namespace
