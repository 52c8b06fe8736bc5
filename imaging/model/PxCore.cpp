/*
 * Holds the gray weights, the imaging lock and the system colour lookup that imaging code shares,
 * plus packing, rounding and clamping helpers. The lock is null until PxCoreInitialize runs and
 * again after PxCoreFinalize, so code that locks must run between the two. Packed colours keep
 * blue lowest while a TColor keeps red lowest; ColorToRGBColor therefore unpacks a TColor itself
 * instead of calling UnpackRGBColor.
 */
#include "imaging/model/PxCore.h"

#include <cmath>

#include "platform/core/Sync.h"

int GrayWeightRed = 21;
int GrayWeightGreen = 71;
int GrayWeightBlue = 8;
TCriticalSection* ImagingLock = nullptr;

namespace {
// Windows' default system colours, by COLOR_xxx index, as TColor values.
TColor DefaultSysColor(int index) {
  static const TColor table[] = {
      0xC8D0D4, 0x6E3A0A, 0x6A240A, 0x808080, 0xC8D0D4, 0xFFFFFF, 0x000000, 0x000000,
      0x000000, 0xFFFFFF, 0xC8D0D4, 0xC8D0D4, 0x808080, 0x6A240A, 0xFFFFFF, 0xC8D0D4,
      0x808080, 0x808080, 0x000000, 0xC8D0D4, 0xFFFFFF, 0x404040, 0xC8D0D4, 0x000000,
      0xE1FFFF, 0xB5B5B5, 0x800000, 0xF0CAA6, 0xC0C0C0,
  };
  if (index >= 0 && index < static_cast<int>(sizeof table / sizeof table[0])) return table[index];
  return 0;
}
}  // namespace

TSysColorLookup SysColorLookup = DefaultSysColor;

TRGBColor MakeRGBColor(uint8_t red, uint8_t green, uint8_t blue) {
  // Fields are set by name because the record's memory order is blue, green, red.
  TRGBColor c;
  c.r = red;
  c.g = green;
  c.b = blue;
  return c;
}

uint32_t PackRGBColor(const TRGBColor& c) {
  return static_cast<uint32_t>(c.b) | (static_cast<uint32_t>(c.g) << 8) | (static_cast<uint32_t>(c.r) << 16);
}

TRGBColor UnpackRGBColor(uint32_t packed) {
  return MakeRGBColor(static_cast<uint8_t>(packed >> 16), static_cast<uint8_t>(packed >> 8),
                      static_cast<uint8_t>(packed));
}

int GrayLevelOfColor(uint32_t packed) { return GrayLevel(UnpackRGBColor(packed)); }

uint32_t SwapRedBlue(uint32_t color) {
  return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}

TRGBColor ColorToRGBColor(TColor color) {
  // 0x80000005 is negative and looks up index 5; a null lookup gives black.
  if (color < 0) color = SysColorLookup ? SysColorLookup(color & 0xFF) : 0;
  const auto u = static_cast<uint32_t>(color);
  return MakeRGBColor(static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16));
}

bool SameRGBColor(uint32_t a, uint32_t b) { return (a & 0xFFFFFF) == (b & 0xFFFFFF); }

int RoundUpToInt(double v) {
  // Truncation goes toward zero, so only a positive remainder adds one: 2.1 gives 3, -2.1 gives
  // -2.
  const double t = std::trunc(v);
  return static_cast<int>(t) + (v - t > 0 ? 1 : 0);
}

int RoundDownToInt(double v) {
  // -2.1 truncates to -2, and the negative remainder lowers it to -3.
  const double t = std::trunc(v);
  return static_cast<int>(t) - (v - t < 0 ? 1 : 0);
}

double FloatMin(double a, double b) { return b < a ? b : a; }
double FloatMax(double a, double b) { return b > a ? b : a; }

int ClampInt(int value, int low, int high) {
  if (value <= low) return low;
  if (value < high) return value;
  return high;
}

void SwapInts(int& a, int& b) {
  const int t = a;
  a = b;
  b = t;
}

void SwapBytes(uint8_t& a, uint8_t& b) {
  const uint8_t t = a;
  a = b;
  b = t;
}

void OrderCorners(int& x1, int& y1, int& x2, int& y2) {
  if (x2 < x1) SwapInts(x1, x2);
  if (y2 < y1) SwapInts(y1, y2);
}

void PxCoreInitialize() {
  // A repeated call keeps the existing lock but resets the weights.
  if (!ImagingLock) ImagingLock = new TCriticalSection();
  GrayWeightRed = 21;
  GrayWeightGreen = 71;
  GrayWeightBlue = 8;
}

void PxCoreFinalize() {
  delete ImagingLock;
  ImagingLock = nullptr;
}
