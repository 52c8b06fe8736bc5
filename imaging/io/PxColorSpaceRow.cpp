/*
 * Converts rows of pixels between colour layouts and appends time-stamped trace lines to a file.
 * The converter picks a loop by source code and, for BGR sources, by destination code; each
 * supported pair has BGR on at least one side, so going between two other spaces takes two calls.
 * Tracing hangs on one file name, which LogTrace tests on each call and which also decides whether
 * the renderer gets LogTrace as its hook.
 */
#include "imaging/io/PxColorSpaceRow.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "imaging/model/PxColorSpace.h"
#include "imaging/model/PxCore.h"
#include "imaging/model/PxHelpers.h"
#include "imaging/model/PxRender.h"

// Null until it is assigned, so that must happen before a reader or writer calls through it.
TConvertColorSpaceRowProc ConvertColorSpaceRowProc = nullptr;

namespace {
std::string gTraceFileName;

// Builds the value low byte first on any host, so C ends up in bits 0 to 7 and K in bits 24 to 31.
inline uint32_t Rd32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void PutRGB(uint8_t* d, const TRGBColor& c) {
  d[0] = c.b;
  d[1] = c.g;
  d[2] = c.r;
}
}  // namespace

void ConvertColorSpaceRow(void* source, int sourceCode, void* dest, int destCode, int count, TPxIOParams*) {
  if (count <= 0 || !source || !dest) return;
  uint8_t* s = static_cast<uint8_t*>(source);
  uint8_t* d = static_cast<uint8_t*>(dest);
  switch (sourceCode) {
    case csRGB:
      if (destCode != csBGR) return;
      for (int i = 0; i < count; ++i, s += 3, d += 3) {
        // All three samples are read before any is written, so source and dest may be the same
        // buffer.
        const uint8_t r = s[0], g = s[1], b = s[2];
        d[0] = b;
        d[1] = g;
        d[2] = r;
      }
      return;
    case csBGR:
      switch (destCode) {
        case csBGR:
          std::memmove(d, s, static_cast<size_t>(count) * 3);
          return;
        case csCMYK:
          for (int i = 0; i < count; ++i, s += 3, d += 4) {
            // Blue goes into the low byte: the bytes 10 20 30 (hex) become 0x302010.
            const uint32_t v = RgbToCmyk(static_cast<uint32_t>(s[0]) | s[1] << 8 | s[2] << 16);
            d[0] = static_cast<uint8_t>(v);
            d[1] = static_cast<uint8_t>(v >> 8);
            d[2] = static_cast<uint8_t>(v >> 16);
            d[3] = static_cast<uint8_t>(v >> 24);
          }
          return;
        case csCIELab:
          for (int i = 0; i < count; ++i, s += 3, d += 3) {
            const TCIELabColor lab = RGBToCIELab(static_cast<uint32_t>(s[0]) | s[1] << 8 | s[2] << 16);
            d[0] = lab.l;
            // Negative values keep their bit pattern, so -1 is stored as 255.
            d[1] = static_cast<uint8_t>(lab.a);
            d[2] = static_cast<uint8_t>(lab.b);
          }
          return;
        case csGray:
          // The weighted sum is divided once, after the addition, so the fraction is lost only
          // once per pixel.
          for (int i = 0; i < count; ++i, s += 3, ++d)
            *d = static_cast<uint8_t>((s[2] * GrayWeightRed + s[1] * GrayWeightGreen + s[0] * GrayWeightBlue) / 100);
          return;
        default:
          return;
      }
    case csCMYK:
      if (destCode != csBGR) return;
      for (int i = 0; i < count; ++i, s += 4, d += 3) PutRGB(d, CmykToRgb(Rd32(s)));
      return;
    case csCMYK6:
      if (destCode != csBGR) return;
      for (int i = 0; i < count; ++i, s += 6, d += 3) {
        // CmykToRgb takes inverted ink, so full ink, 255, becomes 0 first. This changes the source
        // row itself: converting the same row a second time would start from flipped values. Bytes
        // 4 and 5 of each pixel are skipped.
        for (int k = 0; k < 4; ++k) s[k] = static_cast<uint8_t>(255 - s[k]);
        PutRGB(d, CmykToRgb(Rd32(s)));
      }
      return;
    case csCIELab:
      if (destCode != csBGR) return;
      for (int i = 0; i < count; ++i, s += 3, d += 3)
        PutRGB(d, CIELabToRGB(static_cast<uint32_t>(s[0]) | s[1] << 8 | s[2] << 16));
      return;
    case csRGB48LE:
      if (destCode != csBGR) return;
      for (int i = 0; i < count; ++i, s += 6, d += 3) {
        // High byte of each little-endian sample.
        d[2] = s[1];
        d[1] = s[3];
        d[0] = s[5];
      }
      return;
    case csRGB48BE:
      if (destCode != csBGR) return;
      for (int i = 0; i < count; ++i, s += 6, d += 3) {
        // A red sample of 0x1234 is stored as 12 34 and yields 0x12; the low byte is dropped
        // without rounding.
        d[2] = s[0];
        d[1] = s[2];
        d[0] = s[4];
      }
      return;
    case csYCbCr:
      if (destCode != csBGR) return;
      for (int i = 0; i < count; ++i, s += 3, d += 3) {
        TRGBColor c;
        YCbCrToRGB(c, s[0], s[1], s[2]);
        PutRGB(d, c);
      }
      return;
    default:
      return;
  }
}

void SetTraceFileName(const std::string& name) {
  gTraceFileName = name;
  // The renderer's steps go to the same file.
  SetRenderTraceProc(name.empty() ? nullptr : &LogTrace);
}
const std::string& TraceFileName() { return gTraceFileName; }

void LogTrace(const std::string& message) {
  if (gTraceFileName.empty()) return;
  // Opening and closing the file for each message keeps the earlier lines if the process dies.
  // When the file cannot be opened, the message is dropped.
  FILE* f = std::fopen(gTraceFileName.c_str(), "a");
  if (!f) return;
  const std::time_t now = std::time(nullptr);
  std::tm tmv{};
  // localtime_r fills the local struct, so threads that trace at once do not share a result
  // buffer.
  localtime_r(&now, &tmv);
  char stamp[64];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmv);
  std::fprintf(f, "%s : %s\n", stamp, message.c_str());
  std::fflush(f);
  std::fclose(f);
}
