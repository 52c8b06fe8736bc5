// Colour conversions between RGB and CIELab, the Exif block helpers that do
// not need the TIFF codec, and two small platform helpers.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/model/PxCore.h"

class TStream;

// packed: a TRGBColor as it lies in memory read little-endian (blue in bits
// 0-7, green 8-15, red 16-23), as PackRGBColor gives it.
TCIELabColor RGBToCIELab(uint32_t packed);
inline TCIELabColor RGBToCIELab(const TRGBColor& c) { return RGBToCIELab(PackRGBColor(c)); }
// packedLab: L in bits 0-7, a* in bits 8-15, b* in bits 16-23.
TRGBColor CIELabToRGB(uint32_t packedLab);
inline TRGBColor CIELabToRGB(const TCIELabColor& c) {
  return CIELabToRGB(static_cast<uint32_t>(c.l) | static_cast<uint32_t>(static_cast<uint8_t>(c.a)) << 8 |
                     static_cast<uint32_t>(static_cast<uint8_t>(c.b)) << 16);
}

// True when the block starts with "Exif" and two zero bytes. Needs size >= 6.
bool IsExifBlock(const void* buffer, int64_t size);

// Offset, relative to the stream's position, of the first TIFF header
// ("II"/"MM" with 42, "RO" or "RS" and a first-directory offset inside the
// stream) within the next 128 KiB; -1 when none. The position is restored.
int64_t SeekTIFFHeader(TStream& stream);

// True on Windows 2000/ME or later; this system is never Windows.
bool WindowsIs2000OrME();

// Converts text to a number, accepting "," or "." as the decimal separator;
// the default when neither reading works.
double TextToFloatAnySeparator(const std::string& text, double defaultValue);
