// Test-side builders of whole camera files: CIFF heaps, Nucore and Foveon
// headers, TIFF files with a raw sub-directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/formats/RawTestUtil.h"

namespace rawtest {

// A CIFF record: type, and its data (placed in the heap in order).
struct TCiffRecord {
  uint16_t type;
  Bytes data;
};

// A heap's bytes: the record data, then the table, then its position.
inline Bytes CiffHeap(const std::vector<TCiffRecord>& records, int claimedCount = -1) {
  Bytes heap;
  std::vector<std::pair<uint32_t, uint32_t>> at;
  for (auto& r : records) {
    at.emplace_back(uint32_t(heap.size()), uint32_t(r.data.size()));
    heap.insert(heap.end(), r.data.begin(), r.data.end());
    if (heap.size() & 1) heap.push_back(0);
  }
  const uint32_t table = uint32_t(heap.size());
  PutLe16(heap, unsigned(claimedCount >= 0 ? claimedCount : int(records.size())));
  for (size_t i = 0; i < records.size(); ++i) {
    PutLe16(heap, records[i].type);
    PutLe32(heap, at[i].second);
    PutLe32(heap, at[i].first);
  }
  PutLe32(heap, table);
  return heap;
}

// A CRW file: the 26-byte header and the root heap.
inline Bytes CrwFile(const Bytes& heap) {
  Bytes b = {'I', 'I'};
  PutLe32(b, 26);
  const char* sig = "HEAPCCDR";
  b.insert(b.end(), sig, sig + 8);
  b.resize(26, 0);
  b.insert(b.end(), heap.begin(), heap.end());
  return b;
}

inline Bytes Texts(const std::string& a, const std::string& b) {
  Bytes d(a.begin(), a.end());
  d.push_back(0);
  d.insert(d.end(), b.begin(), b.end());
  d.push_back(0);
  return d;
}

// A Nucore ("BR") file of width x height little-endian 16-bit samples.
inline Bytes NucoreFile(int width, int height, const std::vector<unsigned>& samples) {
  Bytes b(64, 0);
  b[0] = 'B';
  b[1] = 'R';
  auto le32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  le32(10, 64);  // data offset
  le32(18, uint32_t(width));
  le32(22, uint32_t(height));
  for (unsigned v : samples) PutLe16(b, v);
  return b;
}

// A Foveon (X3F) header with make and model and the raw size.
inline Bytes FoveonFile(const std::string& make, const std::string& model, uint32_t rawWidth, uint32_t rawHeight,
                        size_t size = 1200) {
  Bytes b(size, 0);
  std::memcpy(b.data(), "FOVb", 4);
  auto le32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  le32(248, rawWidth);
  le32(252, rawHeight);
  le32(size - 4, uint32_t(size - 300));
  std::memcpy(b.data() + size - 300, "CAMF", 4);
  le32(size - 296, 300);
  le32(308, 2);
  const std::string text = std::string("CAMMANUF") + '\0' + make + '\0' + "CAMMODEL" + '\0' + model + '\0';
  for (size_t i = 0; i < text.size(); ++i) b[340 + 2 * i] = uint8_t(text[i]);
  return b;
}

// A little-endian TIFF with make, model and a raw sub-directory.
inline Bytes TiffCamera(const std::string& make, const std::string& model, uint32_t width, uint32_t height,
                        uint32_t compression, uint32_t photometric = 0, size_t size = 5000) {
  TTiff t;
  t.Le32At(4, 16);
  t.Text(200, make);
  t.Text(264, model);
  t.Ifd(16, {{271, 2, uint32_t(make.size() + 1), 200}, {272, 2, uint32_t(model.size() + 1), 264}, {330, 4, 1, 400}});
  t.Ifd(400, {{256, 4, 1, width}, {257, 4, 1, height}, {259, 3, 1, compression}, {262, 3, 1, photometric},
              {273, 4, 1, 4096}});
  t.b.resize(std::max(size, t.b.size()), 0);
  return t.b;
}

// A baseline JPEG of w x h from cjpeg (flat grey plus a gradient).
inline Bytes CjpegFile(int w, int h) {
  // Names of their own: tests run side by side.
  const std::string stem = testing::TempDir() + "raw_cjpeg_" + std::to_string(::getpid()) + "_" + std::to_string(w) + "x" +
                           std::to_string(h);
  const std::string ppm = stem + ".ppm";
  const std::string jpg = stem + ".jpg";
  FILE* f = std::fopen(ppm.c_str(), "wb");
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned char px[3] = {uint8_t(x), uint8_t(y), 128};
      std::fwrite(px, 1, 3, f);
    }
  std::fclose(f);
  EXPECT_EQ(std::system(("cjpeg -quality 90 " + ppm + " > " + jpg).c_str()), 0);
  Bytes out;
  f = std::fopen(jpg.c_str(), "rb");
  for (int ch; f && (ch = std::fgetc(f)) != EOF;) out.push_back(uint8_t(ch));
  if (f) std::fclose(f);
  std::remove(ppm.c_str());
  std::remove(jpg.c_str());
  return out;
}


// A CRW file with a small preview (0x2008, in a sub-heap), a larger one
// (0x2007), the camera names, two setting tables and the picture size. The
// heap's first record, where the sensor data of a PowerShot 600 lies, holds
// sensorBytes bytes of a pattern.
inline Bytes CrwWithPreviews(const Bytes& small, const Bytes& large, int claimed = -1, size_t sensorBytes = 128) {
  Bytes note(40, 0);
  for (size_t i = 0; i < note.size(); ++i) note[i] = uint8_t(i);
  Bytes sensor(sensorBytes, 0);
  if (sensorBytes > 128)
    for (size_t i = 0; i < sensorBytes; ++i) sensor[i] = uint8_t(i * 7 + i / 1120);
  Bytes sub = CiffHeap({{0x2008, small}});
  Bytes heap = CiffHeap({{0x0000, sensor},
                         {0x080A, Texts("Canon", "Canon PowerShot 600")},
                         {0x2007, large},
                         {0x102A, note},
                         {0x102D, Bytes(note.begin(), note.begin() + 10)},
                         {0x1810, {0x40, 0x06, 0, 0, 0xB0, 0x04, 0, 0}},
                         {0x300A, sub}},
                        claimed);
  return CrwFile(heap);
}

}  // namespace rawtest
