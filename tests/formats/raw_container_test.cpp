// Camera RAW containers: synthesized files -> the fields the parsers fill,
// and damaged structures that must end fast.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "tests/formats/RawTestUtil.h"

using namespace rawtest;

namespace {

// The caller owns stream and context, because the fields are read after the call and the context
// stays attached to the stream. Use a new pair for each file: fields from an earlier one could
// remain.
int Identify(const Bytes& data, CameraRawContext& c, TMemoryStream& s) {
  s.WriteBuffer(data.data(), int64_t(data.size()));
  RawAttach(c, s);
  return IdentifyCameraContainer(c);
}

// The first directory holds only the names; size, compression and data offset are in the
// sub-directory at 300, reached through tag 330. Without withRaw that directory is still written,
// but nothing points to it. The file grows to 5000 bytes so that the data offset 4096 lies inside
// it.
TTiff NikonFile(bool withRaw) {
  TTiff t;
  t.Le32At(4, 16);
  t.Text(200, "NIKON CORPORATION");
  t.Text(240, "NIKON D70");
  std::vector<std::array<uint32_t, 4>> e = {{271, 2, 18, 200}, {272, 2, 10, 240}};
  if (withRaw) e.push_back({330, 4, 1, 300});
  t.Ifd(16, e);
  t.Ifd(300, {{256, 4, 1, 3008}, {257, 4, 1, 2000}, {259, 3, 1, 34713}, {273, 4, 1, 4096}});
  t.b.resize(5000, 0);
  return t;
}

}  // namespace

TEST(RawContainer, NikonTiffNeedsItsRawData) {
  {
    TMemoryStream s;
    CameraRawContext c;
    ASSERT_EQ(Identify(NikonFile(true).b, c, s), 0);
    EXPECT_STREQ(c.make, "NIKON");
    EXPECT_STREQ(c.model, "D70");
    EXPECT_EQ(c.rawWidth, 3008);
    EXPECT_EQ(c.rawHeight, 2000);
    EXPECT_EQ(c.tiffCompression, 34713);
    EXPECT_EQ(c.dataOffset, 4096u);
  }
  TMemoryStream s;
  CameraRawContext c;
  EXPECT_EQ(Identify(NikonFile(false).b, c, s), 1);
}

TEST(RawContainer, DirectoryLoopsEnd) {
  // IFD A links to B, B back to A; a sub-IFD count larger than the file.
  TTiff t;
  t.Le32At(4, 16);
  t.Text(200, "Canon");
  // At four bytes each, 0x40000000 offsets are 2^32 bytes, which wraps to 0 in 32-bit arithmetic,
  // so a size check made in 32 bits would let the count through.
  t.Ifd(16, {{271, 2, 6, 200}, {330, 4, 0x40000000, 100}}, 60);
  t.Ifd(60, {{272, 2, 6, 200}}, 16);
  t.b.resize(400, 0);
  TMemoryStream s;
  CameraRawContext c;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Identify(t.b, c, s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_STREQ(c.make, "Canon");
  // A model equal to the make becomes empty.
  EXPECT_STREQ(c.model, "");
}

namespace {

// A CIFF heap: records of (type, length, offset) with data inside the heap.
Bytes CiffFile(const std::vector<std::array<uint32_t, 3>>& records, const Bytes& data) {
  Bytes b = {'I', 'I'};
  PutLe32(b, 26);  // header length
  const char* sig = "HEAPCCDR";
  b.insert(b.end(), sig, sig + 8);
  b.resize(26, 0);
  Bytes heap = data;
  // Taken before the record count is appended, so it points at the count. It goes into the last
  // four bytes of the heap, where a reader starts.
  const uint32_t table = uint32_t(heap.size());
  PutLe16(heap, unsigned(records.size()));
  for (auto& r : records) {
    PutLe16(heap, r[0]);
    PutLe32(heap, r[1]);
    PutLe32(heap, r[2]);
  }
  PutLe32(heap, table);
  b.insert(b.end(), heap.begin(), heap.end());
  return b;
}

}  // namespace

TEST(RawContainer, CiffNamesSizeAndWhiteBalance) {
  Bytes data;
  const std::string names = std::string("Canon") + '\0' + "Canon EOS 10D" + '\0';
  data.insert(data.end(), names.begin(), names.end());  // 0..19
  data.resize(32, 0);
  PutLe16(data, 0);
  PutLe16(data, 3072);
  PutLe16(data, 2048);  // 0x1031 at 32: width, height
  data.resize(48, 0);
  // 0x102A at 48: wbi at +14 = 1 -> the 10D remap keeps 1.
  data.resize(62, 0);
  PutLe16(data, 1);
  data.resize(64, 0);
  // 0x10A9 at 64: pairs at 64 + 2 + 8 x wbi.
  data.resize(74, 0);
  // Index 1 gives 64 + 2 + 8 = 74, this position. Red is the first value over the second, 300 /
  // 200 = 1.5, and blue the fourth over the third, 250 / 100 = 2.5.
  PutLe16(data, 300);
  PutLe16(data, 200);
  PutLe16(data, 100);
  PutLe16(data, 250);
  data.resize(90, 0);
  Bytes file = CiffFile({{0x080A, 20, 0}, {0x1031, 6, 32}, {0x102A, 16, 48}, {0x10A9, 26, 64}}, data);
  TMemoryStream s;
  CameraRawContext c;
  ASSERT_EQ(Identify(file, c, s), 0);
  EXPECT_STREQ(c.make, "Canon");
  EXPECT_STREQ(c.model, "EOS 10D");
  EXPECT_EQ(c.rawWidth, 3072);
  EXPECT_EQ(c.rawHeight, 2048);
  EXPECT_FLOAT_EQ(c.cameraRed, 1.5f);
  EXPECT_FLOAT_EQ(c.cameraBlue, 2.5f);
  EXPECT_EQ(c.dataOffset, 26u);
}

TEST(RawContainer, CiffHostileRecords) {
  Bytes data;
  const std::string names = std::string("Canon") + '\0' + "X" + '\0';
  data.insert(data.end(), names.begin(), names.end());
  data.resize(16, 0);
  // 0x10A9 without a white-balance index, a zero divisor pair, and many
  // records naming the same sub-heap and the heap itself.
  std::vector<std::array<uint32_t, 3>> recs = {{0x080A, 8, 0}, {0x10A9, 10, 8}};
  // Sixty records with the same type, length and offset: a reader that went into each one afresh
  // could multiply its work by 60 at each level.
  for (int i = 0; i < 60; ++i) recs.push_back({0x300A, 200, 0});
  Bytes file = CiffFile(recs, data);
  TMemoryStream s;
  CameraRawContext c;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Identify(file, c, s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(c.cameraRed, 0.0f);
}

TEST(RawContainer, MinoltaMultipliers) {
  Bytes b = {0, 'M', 'R', 'M'};
  Put32(b, 100);  // data offset - 8
  b.resize(12, 0);
  Put32(b, 0);  // x at 12: the reader moves on 4 bytes
  b.resize(20, 0);
  Put32(b, 0);  // y at 20: the white-balance block starts at 24 + 12 = 36
  Put16(b, 1544);
  Put16(b, 2056);
  b.resize(400, 0);
  Bytes wb;
  // Red is 400 / 200 = 2. Blue is the fourth value over the third, 300 / 0, and has to stay 0. The
  // eight bytes end at 44, before the embedded TIFF.
  Put16(wb, 400);
  Put16(wb, 200);
  Put16(wb, 0);
  Put16(wb, 300);
  std::copy(wb.begin(), wb.end(), b.begin() + 36);
  // The embedded TIFF at 48 names the camera.
  Bytes t = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 1, 15, 0, 2, 0, 0, 0, 8, 0, 0, 0, 30, 0, 0, 0, 0};
  std::copy(t.begin(), t.end(), b.begin() + 48);
  const char* make = "MINOLTA";
  // The tag's value offset of 30 counts from the TIFF header at 48, not from the start of the
  // file; the 8 bytes include the final zero.
  std::memcpy(b.data() + 48 + 30, make, 8);
  TMemoryStream s;
  CameraRawContext c;
  ASSERT_EQ(Identify(b, c, s), 0);
  EXPECT_STREQ(c.make, "MINOLTA");
  EXPECT_EQ(c.rawHeight, 1544);
  EXPECT_EQ(c.rawWidth, 2056);
  EXPECT_EQ(c.dataOffset, 108u);
  EXPECT_FLOAT_EQ(c.cameraRed, 2.0f);
  // b1 = 0: a zero divisor leaves 0.
  EXPECT_EQ(c.cameraBlue, 0.0f);
}

TEST(RawContainer, HeadTestsAndFileSizes) {
  struct {
    const char* name;
    Bytes data;
    int result;
    const char* make;
    const char* model;
  } cases[] = {
      {"DC20 by size", Bytes(62464, 0x20), 0, "Kodak", "DC20"},
      {"unknown size", Bytes(62465, 0x20), 1, "", ""},
      {"short stream", Bytes{'F', 'O'}, 1, "", ""},
      {"Contax", [] {
         Bytes b(64, 1);
         std::memcpy(b.data() + 25, "ARECOYK", 7);
         return b;
       }(), 0, "CONTAX", "N DIGITAL"},
      {"Foveon without CAMF", [] {
         Bytes b(600, 0);
         std::memcpy(b.data(), "FOVb", 4);
         // The last four bytes are the directory offset, lowest byte first. An offset of 8 leads
         // into zeros, so no CAMF entry is found and the file is refused.
         b[596] = 8;  // directory at 8: zeros to the end
         return b;
       }(), 1, "", ""},
      {"Rollei without EOHD", [] {
         Bytes b(128 * 3 + 5, ' ');
         // Three blocks of 128 bytes and 5 bytes more, with no EOHD: the header scan has to stop
         // at the end of the data, and the file still counts as a Rollei.
         std::memcpy(b.data(), "DSC-Image", 9);
         std::memcpy(b.data() + 128, "X  =1000", 8);
         return b;
       }(), 0, "Rollei", "d530flex"},
  };
  for (auto& t : cases) {
    TMemoryStream s;
    CameraRawContext c;
    EXPECT_EQ(Identify(t.data, c, s), t.result) << t.name;
    if (t.result == 0) {
      EXPECT_STREQ(c.make, t.make) << t.name;
      EXPECT_STREQ(c.model, t.model) << t.name;
    }
  }
}

TEST(RawContainer, FoveonProperties) {
  Bytes b(1000, 0);
  std::memcpy(b.data(), "FOVb", 4);
  auto le32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  le32(248, 2268);
  le32(252, 1512);
  // Directory at 900: "CAMF" then p = 300; n at 308 = 2 -> texts at 340.
  le32(996, 900);
  std::memcpy(b.data() + 900, "CAMF", 4);
  le32(904, 300);
  le32(308, 2);
  const std::string text = std::string("CAMMANUF") + '\0' + "SIGMA" + '\0' + "CAMMODEL" + '\0' + "SD9" + '\0';
  // Each character takes two bytes, low byte first; the high bytes stay 0 from the zero fill.
  for (size_t i = 0; i < text.size(); ++i) b[340 + 2 * i] = uint8_t(text[i]);
  TMemoryStream s;
  CameraRawContext c;
  ASSERT_EQ(Identify(b, c, s), 0);
  EXPECT_STREQ(c.make, "SIGMA");
  EXPECT_STREQ(c.model, "SD9");
  EXPECT_EQ(c.rawWidth, 2268);
  EXPECT_EQ(c.rawHeight, 1512);
}

TEST(RawContainer, OversizedSensorIsRefused) {
  TTiff t = NikonFile(true);
  // 70000 is above 65535. Cut to 16 bits it would be 4464 and pass as an ordinary width, so the
  // size has to be refused, not narrowed.
  t.Ifd(300, {{256, 4, 1, 70000}, {257, 4, 1, 2000}, {273, 4, 1, 4096}});
  TMemoryStream s;
  CameraRawContext c;
  EXPECT_EQ(Identify(t.b, c, s), 1);
}

TEST(RawContainer, SubDirectoriesSharingOneLargeDirectoryEndFast) {
  // 60000 sub-directory offsets all naming one directory of 40000 entries.
  TTiff t;
  t.Le32At(4, 16);
  t.Text(100, "Leaf");
  t.Ifd(16, {{271, 2, 5, 100}, {330, 4, 60000, 200}});
  Bytes offsets;
  // 60000 x 40000 is 2.4 billion entries if the directory is read afresh for each offset. The
  // offset list ends at 200 + 240000 = 240200, so it does not run into the directory at 250000.
  for (int i = 0; i < 60000; ++i) PutLe32(offsets, 250000);
  t.At(200, offsets);
  Bytes dir;
  PutLe16(dir, 40000);
  for (int i = 0; i < 40000; ++i) {
    PutLe16(dir, 256);
    PutLe16(dir, 4);
    PutLe32(dir, 1);
    PutLe32(dir, 640);
  }
  t.At(250000, dir);
  TMemoryStream s;
  CameraRawContext c;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Identify(t.b, c, s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Ending fast must not mean skipping the directory altogether: its width has to be read at least
  // once.
  EXPECT_EQ(c.rawWidth, 640);
}
