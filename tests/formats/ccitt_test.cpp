#include <gtest/gtest.h>

#include "tests/formats/CcittCodecUtil.h"
#include "tests/formats/CodecTestUtil.h"

using namespace codectest;

namespace {

const TFaxScheme AllSchemes[] = {fxHuffman, fxG3, fxG3_2D, fxG4};

std::vector<uint8_t> Reverse(std::vector<uint8_t> v) {
  for (uint8_t& b : v) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
      if (b & (1 << i)) r |= uint8_t(0x80 >> i);
    b = r;
  }
  return v;
}

}  // namespace

TEST(Ccitt, RoundTripEverySchemeWidthAndFillOrder) {
  const int widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 17, 2700};
  for (TFaxScheme scheme : AllSchemes)
    for (int width : widths)
      for (int fillOrder : {1, 2}) {
        const int height = width > 100 ? 60 : 40;
        const auto page = MakeBilevelPage(width, height, uint32_t(width * 7 + scheme));
        const auto coded = FaxEncode(scheme, page, width, height, fillOrder);
        const auto decoded = FaxDecode(scheme, coded, width, height, fillOrder);
        ASSERT_EQ(InvertRows(page, width, height), MaskPad(decoded, width, height))
            << "scheme " << scheme << " width " << width << " fill order " << fillOrder;
      }
}

TEST(Ccitt, FillOrderTwoReversesTheBitsOfEachByte) {
  const int width = 300, height = 30;
  const auto page = MakeBilevelPage(width, height, 5);
  for (TFaxScheme scheme : AllSchemes)
    EXPECT_EQ(Reverse(FaxEncode(scheme, page, width, height, 1)), FaxEncode(scheme, page, width, height, 2));
}

TEST(Ccitt, KnownCodeSequences) {
  // A white row of 2600 pixels: make-up 2560 (000000011111), terminating 40
  // (00101001), padded: 00000001 11110010 1001|0000.
  std::vector<uint8_t> white2600(325, 0);
  EXPECT_EQ(FaxEncode(fxHuffman, white2600, 2600, 1, 1), (std::vector<uint8_t>{0x01, 0xF2, 0x90}));
  // A white G4 row of 8 pixels: V0, then EOFB (two EOLs) and zero padding.
  EXPECT_EQ(FaxEncode(fxG4, {0}, 8, 1, 1), (std::vector<uint8_t>{0x80, 0x08, 0x00, 0x80}));
  // G3 2-D: EOL, tag 1, white run 8 (10011), then the closing EOL:
  // 000000000001 1 10011 000000000001 + padding.
  EXPECT_EQ(FaxEncode(fxG3_2D, {0}, 8, 1, 1), (std::vector<uint8_t>{0x00, 0x1C, 0xC0, 0x04}));
  // G3 1-D: EOL, white 8; the strip ends with the padding only.
  EXPECT_EQ(FaxEncode(fxG3, {0}, 8, 1, 1), (std::vector<uint8_t>{0x00, 0x19, 0x80}));
}

TEST(Ccitt, OneDimensionalEolHandling) {
  // EOL at the row start is skipped: EOL, white 8 (10011) -> all white.
  const int width = 8;
  uint8_t row[1];
  // 000000000001 10011 -> bytes 00000000 00011001 1(0000000)
  const std::vector<uint8_t> data = {0x00, 0x19, 0x80};
  EXPECT_EQ(CcittDecodeG3Row(row, data.data(), 3, 1, 0, width), 17);
  EXPECT_EQ(row[0], 0xFF);
  // An EOL in the middle: white 2 (0111), black 1 (010), EOL: the row ends
  // and, the colour being white again, the rest stays white.
  const std::vector<uint8_t> mid = {0x74, 0x00, 0x20};  // 0111 0100 0000 0000 0010 0000
  const int64_t end = CcittDecodeG3Row(row, mid.data(), 3, 1, 0, width);
  EXPECT_EQ(end, 7);                       // stops before the EOL
  EXPECT_EQ(row[0], 0xDF);                 // pixel 2 black, rest white
  // white 2 then EOL while black is due: 0111 000000000001 -> rest black.
  const std::vector<uint8_t> black = {0x70, 0x01};  // 0111 0000 0000 0001
  EXPECT_EQ(CcittDecodeG3Row(row, black.data(), 2, 1, 0, width), 4);
  EXPECT_EQ(row[0], 0xC0);
}

TEST(Ccitt, DamagedDataStaysInsideTheRowAndEnds) {
  // VL3 then VR3 on an 8-pixel row against a white reference: the second
  // code points past the row end and is clamped (pixels 5..7 black); the
  // row of the wrong length is reported (as misplaced when the caller asks,
  // else as damaged), in Group 4 and Group 3 two-dimensional rows alike.
  const int width = 8;
  const std::vector<uint8_t> data = {0x04, 0x0C};
  for (const bool eolMode : {false, true})
    for (const bool askMisplaced : {false, true}) {
      SCOPED_TRACE(std::string(eolMode ? "Group 3" : "Group 4") + (askMisplaced ? ", misplaced asked" : ""));
      std::vector<uint8_t> row(1), ref(1, 0xFF);
      bool damaged = false, misplaced = false;
      const int64_t pos = CcittDecode2DRow(row.data(), data.data(), 2, eolMode, 1, 0, ref.data(), width, &damaged,
                                           askMisplaced ? &misplaced : nullptr);
      EXPECT_EQ(damaged, !askMisplaced);
      EXPECT_EQ(misplaced, askMisplaced);
      EXPECT_EQ(row[0], 0xF8);
      EXPECT_EQ(ref[0], 0xF8);
      EXPECT_EQ(pos, 14);
    }
  // Horizontal runs of white 12 and black 2 from pixel 6 of a 16-pixel
  // row: past its end, the black run cut off, reported.
  {
    const std::vector<uint8_t> runs = {0x37, 0x92, 0x30};
    std::vector<uint8_t> row(2), ref(2, 0xFF);
    bool damaged = false, misplaced = false;
    CcittDecode2DRow(row.data(), runs.data(), 3, false, 1, 0, ref.data(), 16, &damaged, &misplaced);
    EXPECT_FALSE(damaged);
    EXPECT_TRUE(misplaced);
    EXPECT_EQ(row, (std::vector<uint8_t>{0xF3, 0xFF}));
  }
  std::vector<uint8_t> row(1);

  // A G3 2-D strip of zero bits: the search for the end of an EOL stops at
  // the end of the data; rows past the end leave white rows.
  std::vector<uint8_t> zeros(64, 0);
  std::vector<uint8_t> ref2(2, 0xFF), row2(2);
  int64_t pos = 0;
  for (int y = 0; y < 4; ++y) {
    pos = CcittDecode2DRow(row2.data(), zeros.data(), int64_t(zeros.size()), true, 1, pos, ref2.data(), 16);
    EXPECT_EQ(row2, (std::vector<uint8_t>{0xFF, 0xFF}));
  }
  EXPECT_LE(pos, int64_t(zeros.size()) * 8);

  // Empty and null data decode as white rows in every scheme.
  for (TFaxScheme scheme : AllSchemes) {
    const auto page = FaxDecode(scheme, {}, 10, 3, 1);
    EXPECT_EQ(MaskPad(page, 10, 3), InvertRows(std::vector<uint8_t>(6, 0), 10, 3));
  }
  EXPECT_EQ(CcittDecodeHuffmanRow(row.data(), nullptr, 0, 1, 8), 0);
}

// Codes that are none, and EOLs inside a Group 4 row, are reported: Group 4
// ends the row there (the rest white, the position left at the code);
// Group 3 two-dimensional rows go on to their next EOL. Valid data is never
// reported.
TEST(Ccitt, DamagedTwoDimensionalCodesAreReported) {
  struct TCase {
    const char* Name;
    bool EolMode;
    std::vector<uint8_t> Data;
    uint8_t FirstByte;  // of the 16-pixel row decoded against a white row
    bool Damaged;
  };
  // Horizontal mode (001), white 4 (1011), black 2 (11), then:
  const TCase cases[] = {
      // seven zeros and a 1: no mode code.
      {"no code", false, {0x37, 0x80, 0x80}, 0xF3, true},
      // an EOL (eleven zeros and a 1) in the middle of the row.
      {"EOL in the row", false, {0x37, 0x80, 0x08}, 0xF3, true},
      // the same row ended by V0 against the white row: valid.
      {"valid", false, {0x37, 0xC0}, 0xF3, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> row(2), ref(2, 0xFF);
    bool damaged = false;
    const int64_t pos =
        CcittDecode2DRow(row.data(), c.Data.data(), int64_t(c.Data.size()), c.EolMode, 1, 0, ref.data(), 16, &damaged);
    EXPECT_EQ(damaged, c.Damaged);
    EXPECT_EQ(row[0], c.FirstByte);
    EXPECT_EQ(row[1], 0xFF);
    if (c.Damaged) EXPECT_EQ(pos, 9);  // left at the broken code
  }
  // Group 3 two-dimensional: an EOL where a horizontal run belongs is
  // damage; decoding goes on after it.
  const std::vector<uint8_t> g3 = {0x20, 0x02, 0x00};  // 001 000000000001 0...
  std::vector<uint8_t> row(2), ref(2, 0xFF);
  bool damaged = false;
  CcittDecode2DRow(row.data(), g3.data(), int64_t(g3.size()), true, 1, 0, ref.data(), 16, &damaged);
  EXPECT_TRUE(damaged);
  // Whole pages of every scheme decode without a report.
  const auto page = MakeBilevelPage(300, 20, 5);
  for (TFaxScheme scheme : AllSchemes) {
    const auto coded = FaxEncode(scheme, page, 300, 20, 1);
    std::vector<uint8_t> r(38), reference(38, 0xFF);
    int64_t at = 0;
    bool any = false;
    for (int y = 0; y < 20; ++y) {
      bool broken = false;
      if (scheme == fxHuffman) {
        at += CcittDecodeHuffmanRow(r.data(), coded.data() + at, int64_t(coded.size()) - at, 1, 300, &broken);
      } else if (scheme == fxG3) {
        at = CcittDecodeG3Row(r.data(), coded.data(), int64_t(coded.size()), 1, at, 300, &broken);
      } else {
        at = CcittDecode2DRow(r.data(), coded.data(), int64_t(coded.size()), scheme == fxG3_2D, 1, at,
                              reference.data(), 300, &broken);
      }
      any = any || broken;
    }
    EXPECT_FALSE(any) << int(scheme);
  }
}

TEST(Ccitt, TruncatedStripKeepsTheDecodedRows) {
  const int width = 500, height = 40;
  const auto page = MakeBilevelPage(width, height, 11);
  for (TFaxScheme scheme : {fxG3_2D, fxG4}) {
    auto coded = FaxEncode(scheme, page, width, height, 1);
    // Decode the full strip to learn where row 20 ends, then cut there.
    const auto full = FaxDecode(scheme, coded, width, height, 1);
    coded.resize(coded.size() / 2);
    const auto part = FaxDecode(scheme, coded, width, height, 1);
    const size_t rowBytes = (width + 7) / 8;
    EXPECT_EQ(std::vector<uint8_t>(part.begin(), part.begin() + rowBytes * 5),
              std::vector<uint8_t>(full.begin(), full.begin() + rowBytes * 5));
  }
}

TEST(Ccitt, EncoderReportsShortWrites) {
  // A read-only memory stream takes no bytes.
  uint8_t dummy[1];
  TReadOnlyMemoryStream ro(dummy, 0);
  uint8_t error = 0;
  std::vector<uint8_t> row(2, 0xAA), ref;
  int bits = 0;
  uint8_t byte = 0;
  CcittEncodeG4Row(row.data(), 16, ro, 1, error, ref, bits, byte);
  CcittEncodeG4Row(nullptr, 16, ro, 1, error, ref, bits, byte);
  EXPECT_EQ(error, 1);
  EXPECT_TRUE(ref.empty());
}
