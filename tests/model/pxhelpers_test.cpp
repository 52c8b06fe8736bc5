// Colour hash, number helpers, memory streams and byte arrays.
#include <gtest/gtest.h>

#include <clocale>
#include <climits>
#include <cstring>

#include "imaging/model/PxHelpers.h"
#include "imaging/model/PxStreams.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "tests/common/TestUtil.h"

namespace {

TEST(Helpers, HashCountsDistinctKeysAcrossChains) {
  THash1 hash(4);
  // The three keys share their low four bits, and repeats are tried both directly and after other
  // keys have been added.
  EXPECT_TRUE(hash.Insert(0x10));
  EXPECT_TRUE(hash.Insert(0x20));
  EXPECT_FALSE(hash.Insert(0x10));
  EXPECT_TRUE(hash.Insert(0x30));
  EXPECT_FALSE(hash.Insert(0x20));
  EXPECT_EQ(hash.Count(), 3);
  THash1 wide(12);
  // The largest product, 19999 * 7919, stays below 2^32, so no key wraps around onto an earlier
  // one and each first insert must succeed.
  for (uint32_t k = 0; k < 20000; ++k) EXPECT_TRUE(wide.Insert(k * 7919));
  for (uint32_t k = 0; k < 20000; ++k) EXPECT_FALSE(wide.Insert(k * 7919));
  EXPECT_EQ(wide.Count(), 20000);
  EXPECT_THROW(THash1(-1), EInvalidArgument);
  EXPECT_THROW(THash1(40), EInvalidArgument);
}

TEST(Helpers, RowLengthsBitsAndByteOrder) {
  EXPECT_EQ(AlignedRowLength(3, 1, 32), 4);
  EXPECT_EQ(AlignedRowLength(33, 1, 32), 8);
  // Rows are rounded up to the alignment in bits and then given in bytes: 3 * 24 = 72 bits become
  // 96, or 12 bytes, while alignment 8 leaves 9 bytes.
  EXPECT_EQ(AlignedRowLength(3, 24, 32), 12);
  EXPECT_EQ(AlignedRowLength(3, 24, 8), 9);
  // The row has 96000000000 bits, far past 32 bits, so the product has to be formed in 64 bits.
  EXPECT_EQ(AlignedRowLength(2000000000, 48, 32), 12000000000LL);
  EXPECT_EQ(TBitmapRowLength(5, pf24bit), 16);
  EXPECT_EQ(TBitmapFormatBitCount(pfDevice), 0);
  EXPECT_EQ(BitFieldWidth(0xF800), 5);
  EXPECT_EQ(BitFieldWidth(0), 0);
  EXPECT_EQ(BitFieldWidth(0x80000000u), 0);  // the lowest set bit is searched among bits 0..30
  EXPECT_EQ(BitsForColorCount(256), 8);
  // Counts between powers of two round up, since 7 bits hold only 128 colours; a count of 0 has no
  // answer and gives -1.
  EXPECT_EQ(BitsForColorCount(255), 8);
  EXPECT_EQ(BitsForColorCount(2), 1);
  EXPECT_EQ(BitsForColorCount(0), -1);
  uint32_t v = 1;
  ReverseBits32(v);
  EXPECT_EQ(v, 0x80000000u);
  uint8_t b = 0x01;
  ReverseByteBits(b);
  EXPECT_EQ(b, 0x80);
  b = 0xB0;
  ReverseByteBits(b);
  EXPECT_EQ(b, 0x0D);
  EXPECT_EQ(SwapBytes16(0xAABB1234u), 0xAABB3412u);
  EXPECT_EQ(SwapBytes32(0x12345678u), 0x78563412u);
  // Unlike SwapBytes16, which keeps the upper half, this form returns only the low 16 bits, even
  // when no swap is asked for.
  EXPECT_EQ(SwapBytes16If(0xAABB1234u, true), 0x3412);
  EXPECT_EQ(SwapBytes16If(0xAABB1234u, false), 0x1234);
  EXPECT_EQ(SwapBytes32If(0x12345678u, false), 0x12345678u);
}

TEST(Helpers, Powers) {
  // The exponent comes first: this is 2 to the power 10, and the next line is 5 to the power 0.
  EXPECT_DOUBLE_EQ(IntPower(10, 2.0), 1024.0);
  EXPECT_DOUBLE_EQ(IntPower(0, 5.0), 1.0);
  EXPECT_DOUBLE_EQ(IntPower(-2, 4.0), 1.0 / 16);
  // INT_MIN has no positive counterpart in int, so an implementation that simply negates the
  // exponent would overflow here.
  EXPECT_DOUBLE_EQ(IntPower(INT_MIN, 1.0), 1.0);
  EXPECT_DOUBLE_EQ(FloatPower(0.0, 2.5), 0.0);
  EXPECT_DOUBLE_EQ(FloatPower(3.0, 0.0), 1.0);
  EXPECT_DOUBLE_EQ(FloatPower(2.0, 3.0), 8.0);
  EXPECT_NEAR(FloatPower(2.0, 0.5), 1.41421356, 1e-8);
  // A zero base gives 0 even for a negative exponent, where std::pow would give infinity.
  EXPECT_DOUBLE_EQ(FastPower(0.0, -2.0), 0.0);
  EXPECT_NEAR(FastPower(8.0, 1.0 / 3), 2.0, 1e-12);
}

TEST(Helpers, DotTextAndYCbCr) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // The text is copied because a later setlocale call may overwrite the buffer behind the returned
  // pointer.
  const std::string saved = old ? old : "C";
  // Both locales write a decimal comma, which the function must turn into a dot; a machine with
  // neither installed skips this check.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
    EXPECT_EQ(FloatToTextDot(1.5), "1.5");
  }
  // The locale belongs to the whole process, so leaving it changed would affect the tests that
  // follow.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(FloatToTextDot(-0.25), "-0.25");
  // The sum is slightly more than 0.3 in binary, so the text must be rounded to fewer digits than
  // a double can carry.
  EXPECT_EQ(FloatToTextDot(0.1 + 0.2), "0.3");
  EXPECT_EQ(FloatToTextDot(100.0), "100");
  TRGBColor c;
  YCbCrToRGB(c, 128, 128, 128);
  EXPECT_EQ(c, MakeRGBColor(128, 128, 128));
  YCbCrToRGB(c, 255, 0, 255);  // red past 255, blue below 0: clamped
  EXPECT_EQ(c.r, 255);
  // Blue is 255 - 1.772 * 128, about 28, and so within range, whereas red would be about 433.
  EXPECT_EQ(c.b, 28);
  YCbCrToRGB(c, 0, 255, 0);
  EXPECT_EQ(c.r, 0);
}

TEST(Helpers, DirectoriesAndFileSizes) {
  TTempDir dir;
  const std::string deep = dir.File("a/b/c/");
  CreateDirectoryPath(deep);
  EXPECT_TRUE(IsDirectory(dir.File("a/b/c")));
  CreateDirectoryPath("/");  // nothing to do
  EXPECT_THROW(CreateDirectoryPath(""), EInOutError);
  WriteFileBytes(dir.File("f.bin"), std::vector<unsigned char>(1234, 7));
  EXPECT_EQ(FileSizeByName(dir.File("f.bin")), 1234);
  EXPECT_EQ(FileSizeByName(dir.File("missing")), -1);
  // A directory counts as no file, although this one exists from the call above.
  EXPECT_EQ(FileSizeByName(dir.File("a")), -1);
  EXPECT_FALSE(IsDirectory(dir.File("f.bin")));
}

TEST(Streams, NulStreamTracksPositionAndExtent) {
  TNulStream s;
  char buf[10] = {};
  EXPECT_EQ(s.Write(buf, 10), 10);
  s.Seek(4, soBeginning);
  s.Write(buf, 2);
  // Going back and overwriting moves the position to 4 + 2 = 6 but leaves the extent at 10.
  EXPECT_EQ(s.Position(), 6);
  EXPECT_EQ(s.Size(), 10);
  EXPECT_EQ(s.Seek(-3, soEnd), 7);
  EXPECT_EQ(s.Extent(), 10);
  s.Seek(20, soCurrent);
  // Seeking past the end extends the stream by itself, 7 + 20 = 27, and the read below moves on by
  // its full count to 30.
  EXPECT_EQ(s.Extent(), 27);
  EXPECT_EQ(s.Read(buf, 3), 3);
  EXPECT_EQ(s.Extent(), 30);
}

TEST(Streams, MemStreamReadsWithoutWriting) {
  uint8_t block[5] = {1, 2, 3, 4, 5};
  TPxMemStream s(block, 5);
  uint8_t out[8] = {};
  s.Seek(2, soBeginning);
  EXPECT_EQ(s.Read(out, 8), 3);
  EXPECT_EQ(out[0], 3);
  s.Seek(0, soBeginning);
  const uint8_t junk[3] = {9, 9, 9};
  EXPECT_EQ(s.Write(junk, 3), 0);
  // Neither a write nor a resize touches the caller's block: the write reports 0 bytes and the
  // size stays at 5.
  s.SetSize(1);
  EXPECT_EQ(s.Size(), 5);
  EXPECT_EQ(block[0], 1);
}

TEST(Streams, ByteArrayGrowsShrinksAndAppends) {
  TPxByteArray a;
  EXPECT_EQ(a.Size(), 0);
  EXPECT_EQ(a.Capacity(), 8192);
  a.SetSize(9000);
  // A reallocation leaves 8192 spare bytes beyond the size, 9000 + 8192 here and 100 + 8192 after
  // the shrink, and the bytes that still fit must survive both.
  EXPECT_EQ(a.Capacity(), 17192);
  for (int i = 0; i < 9000; ++i) a.Data()[i] = static_cast<uint8_t>(i);
  a.SetSize(100);
  EXPECT_EQ(a.Capacity(), 8292);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(a.Data()[i], static_cast<uint8_t>(i));
  a.AppendByte(0xAB);
  EXPECT_EQ(a.Size(), 101);
  EXPECT_EQ(a.Data()[100], 0xAB);
  uint8_t thirty[30];
  std::memset(thirty, 5, sizeof(thirty));
  TPxMemStream src(thirty, 30);
  // The source runs out after 30 of the 100 bytes asked for, and the size grows only by what was
  // read.
  EXPECT_EQ(a.AppendFromStream(src, 100), 30);
  EXPECT_EQ(a.Size(), 131);
  EXPECT_EQ(a.Data()[130], 5);
  // The bad size is refused before anything changes, so the old size still holds afterwards.
  EXPECT_THROW(a.SetSize(-1), EInvalidArgument);
  EXPECT_EQ(a.Size(), 131);
}

// A stream that takes only part of each write, or raises.
class TShortStream : public TStream {
public:
  explicit TShortStream(bool raise) : FRaise(raise) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t count) override {
    // Raising needs both flags; with only FFail set, a write of 8 bytes reports 4.
    if (FFail && FRaise) throw EWriteError("disk full");
    return FFail ? count / 2 : count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  // Public so that a test can let later writes succeed on the same stream.
  bool FFail = true;

private:
  bool FRaise;
};

TEST(Streams, WriteCheckedSetsTheFlagAndNeverClearsIt) {
  for (bool raise : {false, true}) {
    TShortStream s(raise);
    bool aborting = false;
    const char data[8] = {};
    // The exception must be swallowed inside the call and reported only through the flag, just
    // like a short write.
    StreamWriteChecked(s, aborting, data, 8);
    EXPECT_TRUE(aborting);
    s.FFail = false;
    StreamWriteChecked(s, aborting, data, 8);
    EXPECT_TRUE(aborting);
  }
  uint8_t block[4] = {};
  TPxMemStream ro(block, 4);
  bool aborting = false;
  StreamWriteChecked(ro, aborting, "abc", 3);
  EXPECT_TRUE(aborting);
  TNulStream ok;
  aborting = false;
  StreamWriteChecked(ok, aborting, "abc", 3);
  WriteLineToStream(ok, "line");
  EXPECT_FALSE(aborting);
  // 3 bytes of "abc", 4 of "line" and a two-byte line ending.
  EXPECT_EQ(ok.Size(), 9);
}

TEST(Streams, ColorCountOfDepthNeverOverflows) {
  EXPECT_EQ(ColorCountOfDepth(8, 3), 16777216);
  EXPECT_EQ(ColorCountOfDepth(1, 1), 2);
  EXPECT_EQ(ColorCountOfDepth(16, 0), 1);
  EXPECT_EQ(ColorCountOfDepth(16, 3), int64_t(1) << 48);
  // 16 * 4 = 64 bits do not fit a signed 64-bit count, so the result stops at the maximum instead
  // of shifting out of range.
  EXPECT_EQ(ColorCountOfDepth(16, 4), INT64_MAX);
  EXPECT_EQ(ColorCountOfDepth(32, 3), INT64_MAX);
  EXPECT_EQ(ColorCountOfDepth(-1, 3), 0);
}

}  // namespace
