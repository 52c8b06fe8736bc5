// A tiny image format for exercising the I/O roads before the real formats
// exist: "FAKE", width and height (32-bit little-endian), the pixel format
// byte, then the rows as the image stores them. Data starting with "BOOM"
// makes the reader raise; any other bad data sets the aborting flag.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/io/PxFormatRegistry.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxBitmap.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Streams.h"

namespace fakefmt {

constexpr int kType = 100;
constexpr int kAltType = 101;  // the same format under a second record

inline void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

inline void Write(TStream& s, TPxBitmap& bmp, TPxIOParams& params, TPxProgressRec& rec) {
  std::vector<uint8_t> h = {'F', 'A', 'K', 'E'};
  Put32(h, static_cast<uint32_t>(bmp.Width()));
  Put32(h, static_cast<uint32_t>(bmp.Height()));
  h.push_back(static_cast<uint8_t>(bmp.PixelFormat()));
  s.WriteBuffer(h.data(), static_cast<int64_t>(h.size()));
  rec.SetUnits(bmp.Height());
  for (int y = 0; y < bmp.Height() && !rec.Aborted(); ++y) {
    s.WriteBuffer(bmp.ScanLine(y), bmp.RowLength());
    rec.Step();
  }
  params.BitsPerSample = BitsOfFormat(bmp.PixelFormat()) / (ChannelsOfFormat(bmp.PixelFormat()) ? ChannelsOfFormat(bmp.PixelFormat()) : 1);
}

inline void Read(TStream& s, TPxBitmap* bmp, TPxIOParams& params, bool paramsOnly, TPxProgressRec& rec) {
  uint8_t h[13];
  if (s.Read(h, 13) != 13) {
    rec.SetAborting();
    return;
  }
  if (std::memcmp(h, "BOOM", 4) == 0) throw EReadError("fake reader exploded");
  auto rd = [&](int o) { return static_cast<uint32_t>(h[o] | h[o + 1] << 8 | h[o + 2] << 16 | h[o + 3] << 24); };
  const uint32_t w = rd(4), ht = rd(8);
  const int fmt = h[12];
  if (std::memcmp(h, "FAKE", 4) != 0 || w == 0 || ht == 0 || w > 4096 || ht > 4096 || fmt < px1g ||
      fmt >= PxPixelFormatCount) {
    rec.SetAborting();
    return;
  }
  params.Width = static_cast<int>(w);
  params.Height = static_cast<int>(ht);
  params.SamplesPerPixel = ChannelsOfFormat(static_cast<TPxBitmapPixelFormat>(fmt));
  params.SetDpiX(0);  // the file carries no resolution
  params.SetDpiY(0);
  if (paramsOnly) return;
  bmp->Allocate(static_cast<int>(w), static_cast<int>(ht), static_cast<TPxBitmapPixelFormat>(fmt));
  rec.SetUnits(static_cast<int>(ht));
  for (uint32_t y = 0; y < ht && !rec.Aborted(); ++y) {
    if (s.Read(bmp->ScanLine(static_cast<int>(y)), bmp->RowLength()) != bmp->RowLength()) {
      rec.SetAborting();
      return;
    }
    rec.Step();
  }
}

inline bool Test(TStream& s, int) {
  uint8_t h[4] = {};
  const int64_t p = s.Position();
  const bool ok = s.Read(h, 4) == 4 && std::memcmp(h, "FAKE", 4) == 0;
  s.Seek(p, soBeginning);
  return ok;
}

// Registers the run-time record (extension "FAK"); unregisters on scope exit.
struct TRegistration {
  explicit TRegistration(bool withWriter = true, int type = kType, const char* ext = "FAK") : Type(type) {
    TPxFileFormatInfo info;
    info.FileType = type;
    info.DisplayName = "Fake Bitmap";
    info.Extensions = ext;
    info.Reader = Read;
    info.Writer = withWriter ? Write : nullptr;
    info.Test = Test;
    RegisterFileFormat(info);
  }
  ~TRegistration() { UnregisterFileFormat(Type); }
  int Type;
};

// Serialised fake image bytes of a w x h px24RGB gradient.
inline std::vector<uint8_t> MakeBytes(int w, int h) {
  TPxBitmap b(w, h, px24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < w * 3; ++x) row[x] = static_cast<uint8_t>(x * 7 + y * 13);
  }
  TMemoryStream ms;
  TPxIOParams p;
  TPxProgressRec rec;
  Write(ms, b, p, rec);
  const uint8_t* m = static_cast<const uint8_t*>(ms.Memory());
  return std::vector<uint8_t>(m, m + ms.Size());
}

}  // namespace fakefmt

#include <gtest/gtest.h>

// Every I/O test brings the I/O's process-wide state up first (idempotent).
class IOTest : public ::testing::Test {
protected:
  void SetUp() override { PxIOInitialize(); }
};

// Puts a reader and writer into a record's slots for a scope and restores
// what was there before (the format library may have filled them).
struct TSlotOverride {
  TSlotOverride(int type, TPxReadProc reader, TPxWriteProc writer) : Type(type) {
    if (const TPxFileFormatInfo* info = FileFormatByType(type)) {
      OldReader = info->Reader;
      OldWriter = info->Writer;
    }
    SetFormatReader(type, reader);
    SetFormatWriter(type, writer);
  }
  ~TSlotOverride() {
    SetFormatReader(Type, OldReader);
    SetFormatWriter(Type, OldWriter);
  }
  TSlotOverride(const TSlotOverride&) = delete;
  TSlotOverride& operator=(const TSlotOverride&) = delete;
  int Type;
  TPxReadProc OldReader = nullptr;
  TPxWriteProc OldWriter = nullptr;
};
