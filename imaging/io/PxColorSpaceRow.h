// Row conversion between the colour spaces format readers and writers meet
// and the image model's own byte layouts, and the trace-line facility.
#pragma once

#include <string>

#include "imaging/model/PxCmyk.h"  // CmykToRgb, RgbToCmyk (single pixels)

class TPxIOParams;

// Colour-space codes of ConvertColorSpaceRow.
enum : int {
  csRGB = 0,        // 3 bytes red, green, blue (source only)
  csBGR = 1,        // 3 bytes blue, green, red (the image model's order)
  csCMYK = 2,       // 4 bytes C, M, Y, K, inverted (255 = no ink)
  csCMYK6 = 3,      // 6-byte pixels, the first 4 CMYK with 255 = full ink (source only)
  csCIELab = 4,     // 3 bytes L, a, b
  csGray = 5,       // 1 byte gray (destination only)
  csRGB48LE = 6,    // three 16-bit little-endian samples red, green, blue (source only)
  csRGB48BE = 7,    // three 16-bit samples, high byte first (source only)
  csYCbCr = 8,      // 3 bytes Y, Cb, Cr (source only)
};

// Converts count pixels from source into dest. Pairs without a conversion
// write nothing. Source code csCMYK6 rewrites the first four bytes of every
// source pixel (255 minus themselves). params may be nil and is not read.
void ConvertColorSpaceRow(void* source, int sourceCode, void* dest, int destCode, int count,
                          TPxIOParams* params);

using TConvertColorSpaceRowProc = void (*)(void* source, int sourceCode, void* dest, int destCode, int count,
                                           TPxIOParams* params);
// The converter the JPEG and TIFF readers and writers call; set to
// ConvertColorSpaceRow at start-up.
extern TConvertColorSpaceRowProc ConvertColorSpaceRowProc;

// Appends "date time : message" to the trace file when a trace file name is
// set; with no name (the default) nothing is opened or written.
void LogTrace(const std::string& message);
void SetTraceFileName(const std::string& name);
const std::string& TraceFileName();
