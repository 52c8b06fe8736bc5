// Pixel formats, pixel records, gray weights and the small numeric helpers
// shared by all imaging code.
#pragma once

#include <cstdint>

class TCriticalSection;

enum TPxBitmapPixelFormat : uint8_t {
  pxNone = 0,
  px1g = 1,
  px8p = 2,
  px8g = 3,
  px16g = 4,
  px24RGB = 5,
  px32f = 6,
  pxCMYK = 7,
  pxRGB48 = 8,
  pxCIELab = 9,
};
constexpr int PxPixelFormatCount = 10;

// Bits per pixel and channels, indexed by the format value.
constexpr int PxBitsPerPixel[PxPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24};
constexpr int PxChannels[PxPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3};

inline int BitsOfFormat(TPxBitmapPixelFormat f) {
  return static_cast<unsigned>(f) < PxPixelFormatCount ? PxBitsPerPixel[f] : 0;
}
inline int ChannelsOfFormat(TPxBitmapPixelFormat f) {
  return static_cast<unsigned>(f) < PxPixelFormatCount ? PxChannels[f] : 0;
}

#pragma pack(push, 1)
// Memory order blue, green, red.
struct TRGBColor {
  uint8_t b = 0, g = 0, r = 0;
  bool operator==(const TRGBColor&) const = default;
};
// Memory order red, green, blue (16-bit words).
struct TRGB48Color {
  uint16_t r = 0, g = 0, b = 0;
  bool operator==(const TRGB48Color&) const = default;
};
struct TCMYKColor {
  uint8_t c = 0, m = 0, y = 0, k = 0;
  bool operator==(const TCMYKColor&) const = default;
};
// L 0..255 spans L* 0..100; a* and b* are signed bytes.
struct TCIELabColor {
  uint8_t l = 0;
  int8_t a = 0, b = 0;
  bool operator==(const TCIELabColor&) const = default;
};
#pragma pack(pop)
static_assert(sizeof(TRGBColor) == 3 && sizeof(TRGB48Color) == 6 && sizeof(TCMYKColor) == 4 &&
              sizeof(TCIELabColor) == 3);

// A class-library colour: red in bits 0-7, green 8-15, blue 16-23. Values with
// the top byte 0xFF... (negative) name system colours.
using TColor = int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;

// Process-wide gray weights (percent); set at start-up to 21, 71, 8.
extern int GrayWeightRed;
extern int GrayWeightGreen;
extern int GrayWeightBlue;

// The one process-wide critical section of the imaging subsystems.
extern TCriticalSection* ImagingLock;

TRGBColor MakeRGBColor(uint8_t red, uint8_t green, uint8_t blue);
// Packed colour: a TRGBColor as it lies in memory, read little-endian
// (red bits 16-23, green 8-15, blue 0-7).
uint32_t PackRGBColor(const TRGBColor& c);
TRGBColor UnpackRGBColor(uint32_t packed);
int GrayLevelOfColor(uint32_t packed);
inline int GrayLevel(const TRGBColor& c) {
  return (c.r * GrayWeightRed + c.g * GrayWeightGreen + c.b * GrayWeightBlue) / 100;
}
uint32_t SwapRedBlue(uint32_t color);
// Resolves system colours through the platform's lookup, then stores red,
// green and blue into the record.
TRGBColor ColorToRGBColor(TColor color);
bool SameRGBColor(uint32_t a, uint32_t b);

// System colour lookup used by ColorToRGBColor; the UI layer may replace it.
// Takes a system colour index (low byte of a negative TColor) and returns an
// RGB TColor.
using TSysColorLookup = TColor (*)(int index);
extern TSysColorLookup SysColorLookup;

int RoundUpToInt(double v);
int RoundDownToInt(double v);
double FloatMin(double a, double b);
double FloatMax(double a, double b);
inline int IntMax(int a, int b) { return a > b ? a : b; }
inline int IntMin(int a, int b) { return a < b ? a : b; }
int ClampInt(int value, int low, int high);
inline uint8_t ClampByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v); }
void SwapInts(int& a, int& b);
void SwapBytes(uint8_t& a, uint8_t& b);
void OrderCorners(int& x1, int& y1, int& x2, int& y2);

// Start-up and shut-down of the image model's process-wide state
// (ImagingLock, gray weights). Called from PxImagingInitialize.
void PxCoreInitialize();
void PxCoreFinalize();
