// Our CCITT and LZW strips judged by libtiff's tiffcp, and libtiff's strips
// decoded by ours.
#include <gtest/gtest.h>

#include <random>

#include "imaging/formats/PxTiffLzw.h"
#include "tests/common/TestUtil.h"
#include "tests/formats/CcittCodecUtil.h"
#include "tests/formats/CodecTestUtil.h"

using namespace codectest;

namespace {

// Runs tiffcp with the options on a page and reads the result back.
TTiffPage Tiffcp(const TTempDir& dir, const TTiffPage& in, const std::string& options) {
  // Each call overwrites the same two files. The result is read into memory before returning, so a
  // caller may feed one result into the next call.
  WriteFileBytes(dir.File("in.tif"), WriteTiff(in));
  const std::string cmd = "tiffcp " + options + " " + ShellQuote(dir.File("in.tif")) + " " +
                          ShellQuote(dir.File("out.tif")) + " 2>&1";
  std::string output;
  // Failures here do not stop the test, and the returned page may then be empty. Callers that
  // index its strips check their count first.
  EXPECT_EQ(RunCommand(cmd, &output), 0) << output;
  TTiffPage out;
  EXPECT_TRUE(ReadTiff(ReadAllBytes(dir.File("out.tif")), out));
  return out;
}

std::vector<uint8_t> Joined(const TTiffPage& p) {
  std::vector<uint8_t> all;
  // Uncompressed strips end on whole rows, so joining them in order gives the page as one buffer.
  for (const auto& s : p.Strips) all.insert(all.end(), s.begin(), s.end());
  return all;
}

struct TFaxCase {
  const char* Name;
  TFaxScheme Scheme;
  // These are TIFF tag values: compression 3 is Group 3 and 4 is Group 4. In T4Options, 1 marks
  // two-dimensional coding and 4 marks fill bits before the EOLs, so 5 means both.
  int Compression;
  int T4Options;
  const char* TiffcpCodec;
};
const TFaxCase FaxCases[] = {
    {"G4", fxG4, 4, -1, "g4"},
    {"G3 2-D", fxG3_2D, 3, 1, "g3:2d"},
    {"G3 1-D", fxG3, 3, 0, "g3:1d"},
};

}  // namespace

TEST(CodecOracle, OurFaxStripsDecodeInLibtiff) {
  REQUIRE_TOOL("tiffcp");
  TTempDir dir;
  const int width = 2700, height = 80;
  const auto page = MakeBilevelPage(width, height, 21);
  for (const TFaxCase& c : FaxCases)
    for (int fillOrder : {1, 2}) {
      TTiffPage p;
      p.Width = width;
      p.Height = height;
      p.Compression = c.Compression;
      p.T4Options = c.T4Options;
      p.FillOrder = fillOrder;
      p.Strips = {FaxEncode(c.Scheme, page, width, height, fillOrder)};
      // The output is forced to one bit order and one strip, so the same comparison serves both
      // input fill orders.
      const TTiffPage out = Tiffcp(dir, p, "-c none -f msb2lsb -r " + std::to_string(height));
      // A row of 2700 pixels takes 338 bytes with 4 spare bits, which are masked on both sides
      // because their value carries no picture.
      EXPECT_EQ(MaskPad(Joined(out), width, height), MaskPad(page, width, height))
          << c.Name << " fill order " << fillOrder;
    }
}

TEST(CodecOracle, LibtiffFaxStripsDecodeInOurs) {
  REQUIRE_TOOL("tiffcp");
  TTempDir dir;
  // The widths cover a row shorter than a byte, one of exactly 216 bytes, and one beyond 2560, the
  // longest make-up code.
  for (int width : {5, 1728, 2650}) {
    const int height = 70;
    const auto page = MakeBilevelPage(width, height, uint32_t(width));
    TTiffPage p;
    p.Width = width;
    p.Height = height;
    p.Strips = {page};
    std::vector<TFaxCase> cases(std::begin(FaxCases), std::end(FaxCases));
    // Byte-aligned EOLs: zero fill before each row's EOL.
    cases.push_back({"G3 2-D byte-aligned EOL", fxG3_2D, 3, 5, "g3:2d:fill"});
    cases.push_back({"G3 1-D byte-aligned EOL", fxG3, 3, 4, "g3:1d:fill"});
    for (const TFaxCase& c : cases)
      for (const char* fill : {"", " -f lsb2msb"}) {
        const TTiffPage out =
            Tiffcp(dir, p, std::string("-c ") + c.TiffcpCodec + fill + " -r " + std::to_string(height));
        ASSERT_EQ(out.Strips.size(), 1u);
        ASSERT_EQ(out.Compression, c.Compression);
        if (c.Compression == 3) {
          // This confirms that tiffcp wrote the variant asked for, without which the decode would
          // test the wrong coding.
          EXPECT_EQ(out.T4Options, c.T4Options) << c.Name;
        }
        // The fill order comes from the file tiffcp wrote, not from the option. Our decoder gives
        // the opposite polarity to the page, hence the inverted rows in the comparison.
        const auto decoded = FaxDecode(c.Scheme, out.Strips[0], width, height, out.FillOrder);
        EXPECT_EQ(MaskPad(decoded, width, height), InvertRows(page, width, height))
            << c.Name << " width " << width << fill;
      }
  }
}

TEST(CodecOracle, LzwBothWays) {
  REQUIRE_TOOL("tiffcp");
  TTempDir dir;
  const int width = 333, height = 120;
  std::mt19937 rng(5);
  for (int samples : {1, 3}) {
    const int rowLength = width * samples;
    std::vector<uint8_t> pixels(size_t(rowLength) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < rowLength; ++x)
        pixels[size_t(y) * rowLength + x] = uint8_t(y < 40 ? rng() : (x / 9 + y / 5) * 3 + rng() % 4);
    TTiffPage p;
    p.Width = width;
    p.Height = height;
    p.Bits = 8;
    p.Samples = samples;
    p.Photometric = samples == 1 ? 1 : 2;
    p.RowsPerStrip = 50;
    // Ours, strip by strip, judged by tiffcp.
    p.Compression = 5;
    for (int y = 0; y < height; y += 50) {
      // The 120 rows make strips of 50, 50 and 20. Each is encoded by itself, as TIFF strips must
      // decode independently.
      const int rows = std::min(50, height - y);
      p.Strips.push_back(TiffLzwEncodeBuffer(&pixels[size_t(y) * rowLength], int64_t(rows) * rowLength));
    }
    const TTiffPage plain = Tiffcp(dir, p, "-c none -r " + std::to_string(height));
    EXPECT_EQ(Joined(plain), pixels) << samples << " samples";

    // Theirs, decoded by ours.
    const TTiffPage lzw = Tiffcp(dir, plain, "-c lzw -r 50");
    ASSERT_EQ(lzw.Compression, 5);
    std::vector<uint8_t> decoded;
    for (const auto& strip : lzw.Strips) {
      // The state starts as null for each strip and is then carried from row to row, so no codes
      // leak from one strip into the next.
      TPxTiffLzwDecodeState* state = nullptr;
      // The rows still due follow from the bytes decoded so far: after 100 rows, 20 are left for
      // the last strip.
      const int rows = std::min(50, height - int(decoded.size() / size_t(rowLength)));
      for (int r = 0; r < rows; ++r) {
        // Each call gets the whole strip again and returns one row; the state remembers where
        // decoding stopped.
        const uint8_t* row = TiffLzwDecode(strip.data(), int64_t(strip.size()), rowLength, state);
        ASSERT_NE(row, nullptr);
        decoded.insert(decoded.end(), row, row + rowLength);
      }
      EXPECT_FALSE(state->Truncated);
      // The Truncated flag has to be read before this closing call without data.
      TiffLzwDecode(nullptr, 0, 0, state);
    }
    EXPECT_EQ(decoded, pixels) << samples << " samples";
  }
}
