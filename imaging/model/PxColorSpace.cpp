/*
 * Converts packed sRGB pixels to 8-bit CIELab and back, finds Exif and TIFF headers, and reads
 * decimals typed with either separator. RGB to Lab undoes the gamma, weights the linear channels
 * into XYZ and applies the cube-root curve; the way back inverts these steps in turn. Nothing here
 * keeps state between calls, and the TIFF search puts the stream position back before it scans its
 * buffer.
 */
#include "imaging/model/PxColorSpace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/core/NumText.h"
#include "platform/core/Streams.h"

namespace {
double Linearize(double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }
double LabF(double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; }
double LabFInverse(double f) {
  const double f3 = f * f * f;
  return f3 > 0.008856 ? f3 : (f - 16.0 / 116.0) / 7.787;
}
uint8_t GammaToByte(double v) {
  v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  const double scaled = std::nearbyint(v * 255.0);  // halves to even
  // The negated test sends NaN to 0 together with zero and negatives, so the cast below sees only
  // 1 to 254.
  if (!(scaled > 0)) return 0;
  if (scaled >= 255) return 255;
  return static_cast<uint8_t>(scaled);
}
// Truncation toward zero, kept to its low 8 bits.
uint8_t LowByte(double v) {
  if (!std::isfinite(v)) return 0;
  // Going through int64_t keeps negatives defined and wraps instead of clamping: -5.7 becomes -5,
  // then 0xFB, which RGBToCIELab casts to int8_t as -5.
  return static_cast<uint8_t>(static_cast<int64_t>(std::trunc(v)) & 0xFF);
}
}  // namespace

TCIELabColor RGBToCIELab(uint32_t packed) {
  const double b = Linearize((packed & 0xFF) / 255.0);
  const double g = Linearize(((packed >> 8) & 0xFF) / 255.0);
  const double r = Linearize(((packed >> 16) & 0xFF) / 255.0);
  const double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
  const double y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
  const double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
  const double fx = LabF(x), fy = LabF(y), fz = LabF(z);
  const double lstar = y > 0.008856 ? 116.0 * fy - 16.0 : 903.3 * y;
  TCIELabColor out;
  out.l = LowByte(lstar * 255.0 / 100.0);
  out.a = static_cast<int8_t>(LowByte((fx - fy) * 500.0));
  out.b = static_cast<int8_t>(LowByte((fy - fz) * 200.0));
  return out;
}

TRGBColor CIELabToRGB(uint32_t packedLab) {
  const double l = packedLab & 0xFF;
  const double a = static_cast<int8_t>((packedLab >> 8) & 0xFF);
  const double bb = static_cast<int8_t>((packedLab >> 16) & 0xFF);
  // L byte 255 gives (100 + 16) / 116 = 1, the white point; byte 0 gives 16 / 116, which
  // LabFInverse maps to 0.
  const double fy = (l * 100.0 / 255.0 + 16.0) / 116.0;
  const double fx = fy + a / 500.0;
  const double fz = fy - bb / 200.0;
  const double x = LabFInverse(fx) * 0.95047;
  const double y = LabFInverse(fy);
  const double z = LabFInverse(fz) * 1.08883;
  TRGBColor out;
  out.r = GammaToByte(3.2406 * x - 1.5372 * y - 0.4986 * z);
  out.g = GammaToByte(-0.9689 * x + 1.8758 * y + 0.0415 * z);
  out.b = GammaToByte(0.0557 * x - 0.204 * y + 1.057 * z);
  return out;
}

bool IsExifBlock(const void* buffer, int64_t size) {
  if (!buffer || size < 6) return false;
  static const uint8_t kHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
  return std::memcmp(buffer, kHeader, 6) == 0;
}

int64_t SeekTIFFHeader(TStream& stream) {
  const int64_t start = stream.Position();
  const int64_t size = stream.Size();
  std::vector<uint8_t> data(131072);
  const int64_t got = stream.Read(data.data(), static_cast<int64_t>(data.size()));
  stream.SetPosition(start);
  // Eight bytes must remain for a whole header, so a read of fewer than 8 returns -1.
  for (int64_t i = 0; i + 8 <= got; ++i) {
    const uint8_t* p = data.data() + i;
    uint32_t magic, ifd;
    if (p[0] == 'I' && p[1] == 'I') {
      magic = p[2] | p[3] << 8;
      ifd = p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24;
    } else if (p[0] == 'M' && p[1] == 'M') {
      magic = p[3] | p[2] << 8;
      ifd = p[7] | p[6] << 8 | p[5] << 16 | static_cast<uint32_t>(p[4]) << 24;
    } else {
      continue;
    }
    // The directory offset is a signed 32-bit number.
    if (static_cast<int32_t>(ifd) < 0 || static_cast<int64_t>(ifd) >= size) continue;
    // 20306 is 0x4F52: after "II" that is the bytes R, O, but after "MM" the same value needs O,
    // R.
    if (magic == 42 || magic == 20306 || magic == 21330) return i;
  }
  return -1;
}

bool WindowsIs2000OrME() { return false; }

double TextToFloatAnySeparator(const std::string& text, double defaultValue) {
  double v;
  if (TryStrToFloatDot(text, v)) return v;
  std::string t = text;
  // Only the first comma is replaced, in a copy: "1,5" is retried as "1.5".
  size_t pos = t.find(',');
  if (pos != std::string::npos) {
    t[pos] = '.';
    if (TryStrToFloatDot(t, v)) return v;
  }
  return defaultValue;
}
