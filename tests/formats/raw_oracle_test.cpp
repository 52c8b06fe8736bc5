// Outside tools judge the RAW test writers and the DC120 JPEG path: djpeg's
// decode of a DC120 JPEG, mapped by the DC120 rule, equals our working
// image; ffmpeg decodes the test's lossless-JPEG encoder to its samples;
// tiffdump reads the TIFF builder's directories as the container tests mean them.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "tests/common/TestUtil.h"
#include "tests/formats/RawTestUtil.h"

using namespace rawtest;

namespace {

// Reads a binary PPM/PGM with maxval 255: width, height, channels, pixels.
bool ReadNetpbm(const std::vector<unsigned char>& f, int& w, int& h, int& channels, std::vector<uint8_t>& px) {
  std::string head(f.begin(), f.begin() + long(std::min<size_t>(f.size(), 64)));
  std::istringstream in(head);
  std::string magic;
  int maxval = 0;
  in >> magic >> w >> h >> maxval;
  if (!in || maxval != 255 || (magic != "P6" && magic != "P5")) return false;
  channels = magic == "P6" ? 3 : 1;
  size_t at = size_t(in.tellg()) + 1;
  size_t n = size_t(w) * size_t(h) * size_t(channels);
  if (f.size() < at + n) return false;
  px.assign(f.begin() + long(at), f.begin() + long(at + n));
  return true;
}

}  // namespace

TEST(RawOracle, Dc120JpegMatchesDjpeg) {
  REQUIRE_TOOL("cjpeg");
  REQUIRE_TOOL("djpeg");
  TTempDir dir;
  const int width = 16, rows = 8;  // the camera image is width x 2 rows
  std::vector<unsigned char> ppm;
  std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(rows) + "\n255\n";
  ppm.assign(header.begin(), header.end());
  std::mt19937 rng(4);
  for (int i = 0; i < width * rows * 3; ++i) ppm.push_back(uint8_t(64 + rng() % 128));
  WriteFileBytes(dir.File("in.ppm"), ppm);
  ASSERT_EQ(RunCommand("cjpeg -quality 90 -outfile " + ShellQuote(dir.File("t.jpg")) + " " + ShellQuote(dir.File("in.ppm"))), 0);
  ASSERT_EQ(RunCommand("djpeg -pnm -outfile " + ShellQuote(dir.File("t.ppm")) + " " + ShellQuote(dir.File("t.jpg"))), 0);
  int w = 0, h = 0, ch = 0;
  std::vector<uint8_t> ref;
  ASSERT_TRUE(ReadNetpbm(ReadAllBytes(dir.File("t.ppm")), w, h, ch, ref));
  ASSERT_EQ(ch, 3);
  // The camera stores the JPEG with the bytes of every pair exchanged.
  std::vector<unsigned char> jpg = ReadAllBytes(dir.File("t.jpg"));
  Bytes file(jpg.begin(), jpg.end());
  for (size_t chunk = 0; chunk < file.size(); chunk += 4096)
    for (size_t i = chunk; i + 1 < std::min(file.size(), chunk + 4096); i += 2) std::swap(file[i], file[i + 1]);
  TRawFixture f(file);
  f.Size(2 * rows, width, 2 * rows, width);
  KodakDc120JpegLoadRaw(f.c);
  for (int d = 0; d < rows; ++d)
    for (int k = 0; k < width; k += 2) {
      const uint8_t* p = &ref[(size_t(d) * width + size_t(k)) * 3];  // red, green, blue
      const uint8_t* q = p + 3;
      ASSERT_EQ(f.At(2 * d, k), unsigned(p[1]) << 6);
      ASSERT_EQ(f.At(2 * d + 1, k + 1), unsigned(q[1]) << 6);
      ASSERT_EQ(f.At(2 * d, k + 1), unsigned(p[2] + q[2]) << 5);  // blue
      ASSERT_EQ(f.At(2 * d + 1, k), unsigned(p[0] + q[0]) << 5);  // red
    }
  // A JPEG of another size is refused with the reader's text.
  TRawFixture g(file);
  g.Size(2 * rows, width + 2, 2 * rows, width + 2);
  try {
    KodakDc120JpegLoadRaw(g.c);
    ADD_FAILURE() << "no exception";
  } catch (const EPxRawException& e) {
    EXPECT_EQ(e.Message(), ": incorrect JPEG dimensions");
  }
}

TEST(RawOracle, FfmpegDecodesTheLosslessJpegWriter) {
  REQUIRE_TOOL("ffmpeg");
  TTempDir dir;
  for (int precision : {8, 12}) {
    const int rows = 5, cols = 7;
    std::mt19937 rng{unsigned(precision)};
    std::vector<int> s(size_t(rows) * cols);
    for (auto& v : s) v = int(rng() & ((1u << precision) - 1));
    Bytes jpg = LosslessJpeg(s, rows, cols, 1, precision);
    WriteFileBytes(dir.File("l.jpg"), std::vector<unsigned char>(jpg.begin(), jpg.end()));
    const char* fmt = precision == 8 ? "gray" : "gray16le";
    std::string out;
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -i " + ShellQuote(dir.File("l.jpg")) + " -f rawvideo -pix_fmt " + fmt + " " +
                             ShellQuote(dir.File("l.raw")) + " 2>&1",
                         &out),
              0)
        << out;
    std::vector<unsigned char> raw = ReadAllBytes(dir.File("l.raw"));
    const size_t bytes = precision == 8 ? 1 : 2;
    ASSERT_EQ(raw.size(), s.size() * bytes) << precision;
    for (size_t i = 0; i < s.size(); ++i) {
      int v = bytes == 1 ? raw[i] : raw[2 * i] | raw[2 * i + 1] << 8;
      // ffmpeg puts 12-bit samples at the top of its 16-bit gray.
      if (precision == 12) v >>= 4;
      ASSERT_EQ(v, s[i]) << precision << " at " << i;
    }
  }
}

TEST(RawOracle, TiffBuilderMatchesTiffdump) {
  // The container tests trust this builder to lay out directories as a
  // TIFF reader sees them: inline SHORT and LONG values, a SHORT pair, an
  // out-of-line ASCII value and a link to a second directory.
  REQUIRE_TOOL("tiffdump");
  TTempDir dir;
  TTiff t;
  t.Le32At(4, 8);
  t.Text(200, "Maker");
  t.Ifd(8, {{256, 3, 1, 5}, {257, 4, 1, 70000}, {258, 3, 2, 12}, {259, 3, 1, 7}, {271, 2, 6, 200}}, 100);
  t.Ifd(100, {{254, 4, 1, 1}, {273, 4, 1, 4096}});
  WriteFileBytes(dir.File("t.tif"), std::vector<unsigned char>(t.b.begin(), t.b.end()));
  std::string out;
  ASSERT_EQ(RunCommand("tiffdump " + ShellQuote(dir.File("t.tif")) + " 2>&1", &out), 0) << out;
  const char* want[] = {
      "Magic: 0x4949 <little-endian> Version: 0x2a",
      "Directory 0: offset 8 (0x8) next 100 (0x64)\n"
      "ImageWidth (256) SHORT (3) 1<5>\n"
      "ImageLength (257) LONG (4) 1<70000>\n"
      "BitsPerSample (258) SHORT (3) 2<12 0>\n"
      "Compression (259) SHORT (3) 1<7>\n"
      "Make (271) ASCII (2) 6<Maker\\0>\n",
      "Directory 1: offset 100 (0x64) next 0 (0)\n"
      "SubFileType (254) LONG (4) 1<1>\n"
      "StripOffsets (273) LONG (4) 1<4096>\n",
  };
  for (const char* w : want) EXPECT_NE(out.find(w), std::string::npos) << w << "\n---\n" << out;
}
