// Small helpers shared by the readers and writers of the simpler raster
// formats (PNM, WBMP, PCX, TGA, PSD, raw bitmaps): a buffered byte reader that
// never reads past the end of its stream, size checks done in 64 bits before
// any image is allocated, and checked writing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/model/PxStreams.h"
#include "platform/core/Streams.h"

namespace pxfmt {

// The longest side any of these readers accepts. Pages scanned at 1200 dpi on
// A0 paper stay well below it.
constexpr int64_t kMaxSide = int64_t(1) << 17;

// True when a width x height image of bitsPerPixel may be allocated for data
// of which `available` bytes remain in the stream. Sides must lie within
// 1..kMaxSide; beyond a comfortable 64 MiB the image may not need more than
// `expansion` bytes of memory per byte of data (the most the format's coding
// can expand), so a small damaged header cannot make the reader reserve
// gigabytes while a large blank page still loads.
inline bool SizeFits(int64_t width, int64_t height, int bitsPerPixel, int64_t available, int64_t expansion = 64) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || bitsPerPixel < 1) return false;
  const int64_t rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
  const int64_t bytes = rowBytes * height;
  if (bytes <= (int64_t(64) << 20)) return true;
  return available > 0 && bytes / expansion <= available;
}

// Reads bytes from a stream through a buffer. Reads past the end give what
// there is; Eof tells whether the stream ran dry.
class TByteReader {
public:
  explicit TByteReader(TStream& s) : FS(s) { FBuf.resize(64 * 1024); }

  // The next byte, or -1 at the end of the stream.
  int Byte() {
    if (FIdx >= FLen && !Fill()) return -1;
    return FBuf[FIdx++];
  }
  // Up to n bytes; returns how many were read. The rest of dst is zeroed.
  int64_t Read(void* dst, int64_t n) {
    uint8_t* p = static_cast<uint8_t*>(dst);
    int64_t got = 0;
    while (got < n) {
      if (FIdx >= FLen && !Fill()) break;
      const int64_t take = std::min<int64_t>(n - got, FLen - FIdx);
      std::memcpy(p + got, FBuf.data() + FIdx, static_cast<size_t>(take));
      FIdx += take;
      got += take;
    }
    if (got < n) std::memset(p + got, 0, static_cast<size_t>(n - got));
    return got;
  }
  bool Eof() const { return FEof && FIdx >= FLen; }
  // Puts the source stream back just after the last byte handed out.
  void Sync() {
    const int64_t unread = FLen - FIdx;
    if (unread > 0) FS.Seek(-unread, soCurrent);
    FIdx = FLen = 0;
  }

private:
  bool Fill() {
    if (FEof) return false;
    const int64_t r = FS.Read(FBuf.data(), static_cast<int64_t>(FBuf.size()));
    FIdx = 0;
    FLen = r > 0 ? r : 0;
    if (FLen == 0) FEof = true;
    return FLen > 0;
  }

  TStream& FS;
  std::vector<uint8_t> FBuf;
  int64_t FIdx = 0, FLen = 0;
  bool FEof = false;
};

// Bytes from the stream's position to its end (0 when unknown or past it).
inline int64_t Remaining(TStream& s) {
  const int64_t r = s.Size() - s.Position();
  return r > 0 ? r : 0;
}

// Collects written bytes and remembers whether every write went through.
class TWriter {
public:
  explicit TWriter(TStream& s) : FS(s) {}
  void Put(const void* data, int64_t n) {
    if (n > 0 && !FFailed) StreamWriteChecked(FS, FFailed, data, n);
  }
  void Put(const std::string& s) { Put(s.data(), static_cast<int64_t>(s.size())); }
  void Byte(uint8_t b) { Put(&b, 1); }
  void Le16(uint32_t v) {
    const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
    Put(b, 2);
  }
  void Le32(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    Put(b, 4);
  }
  void Be16(uint32_t v) {
    const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    Put(b, 2);
  }
  void Be32(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    Put(b, 4);
  }
  bool Failed() const { return FFailed; }

private:
  TStream& FS;
  bool FFailed = false;
};

inline uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint16_t GetBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t GetLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t GetBe32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

}  // namespace pxfmt
