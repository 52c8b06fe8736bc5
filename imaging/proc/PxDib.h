// Packed DIBs (a 40-byte BITMAPINFOHEADER, the colour table, the rows) to and
// from TPxBitmap, gamma correction of a DIB, and copies of system bitmaps.
//
// Readers check every header field, colour index, run and row against the
// size of the block they are given; a DIB that does not fit is refused
// (result 0) and the target is left as it was. Colour indices past the
// colour table read as black. A run-length DIB may promise at most 1024
// pixels per data byte (at least 2^20 pixels); larger promises are refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/GlobalMemory.h"
#include "imaging/proc/PxProcProgress.h"

class TPxBitmap;
class TPxBaseBitmap;
class TBitmap;

// DIB header values.
constexpr uint32_t PxBI_RGB = 0;
constexpr uint32_t PxBI_RLE8 = 1;
constexpr uint32_t PxBI_RLE4 = 2;
constexpr uint32_t PxBI_BITFIELDS = 3;
constexpr int PxDibHeaderSize = 40;
constexpr int32_t PxDibPixelsPerMetre = 7874;  // 200 dpi

// A packed DIB of columns x1 .. x2 - 1 and rows y1 .. y2 - 1 of the image in a
// new global block (x2 = 0 means the width, y2 = 0 the height; the rectangle
// is clipped to the image). Note the argument order: y2 comes before x2.
// px1g gives a 1-bit DIB (table black, white), px8g an 8-bit DIB with a gray
// ramp, px8p an 8-bit DIB with the palette, px24RGB a 24-bit DIB; other
// formats are converted to 24 bits first. Rows bottom-up, one plane, no
// compression, 7874 pixels per metre; unused colour-table entries and row
// padding are zero. Returns nullptr for an empty image or rectangle. The
// caller frees the block (GlobalFree).
HGLOBAL _CopyBitmaptoDIBEx(TPxBitmap* bitmap, int x1, int y1, int y2, int x2);

// Reads a packed DIB into the bitmap and returns the DIB's bit count (1, 4,
// 8, 16, 24, 32), or 0 when the DIB is damaged or of a layout not handled
// (then the bitmap is unchanged). A 1-bit DIB gives px1g (white where the
// colour table says the brighter colour), every other depth px24RGB.
// Handled: uncompressed 1/4/8/16/24/32 bits, RLE8, RLE4, bit fields for 16
// and 32 bits, bottom-up and top-down rows, and the YUV video layouts I420,
// IYUV, YV12, YVU9, YUY2, YUNV, YVYU, UYVY, UYNV, cyuv, IYU1, IYU2, Y211,
// Y41P and CLJR (BT.601 studio range; positive heights top-down except cyuv
// and Y41P). A YUV DIB returns its header's bit count (24 when that is 0).
// `pixels` (with pixelsSize bytes), when given, holds the rows in place of
// the bytes after the header and colour table.
int DIBToPxBitmap(const void* dib, size_t dibSize, TPxBitmap* bitmap, const void* pixels = nullptr,
                  size_t pixelsSize = 0);
// The same from a global block (locked and unlocked around the work).
int DIBToPxBitmap(HGLOBAL dib, TPxBitmap* bitmap, const void* pixels = nullptr, size_t pixelsSize = 0);

// The same into any row store with the TPxBaseBitmap interface (a DIB
// section): it is allocated px1g for a 1-bit DIB and px24RGB otherwise.
// Returns the bit count (16 for 5-5-5 and 5-6-5 DIBs), 0 on failure.
int DIBToDibbitmap(const void* dib, size_t dibSize, TPxBaseBitmap* target, const void* pixels = nullptr,
                   size_t pixelsSize = 0);
int DIBToDibbitmap(HGLOBAL dib, TPxBaseBitmap* target, const void* pixels = nullptr, size_t pixelsSize = 0);

// Applies v -> clamp(Round(255 x (v / 255)^(1 / gamma))) to every channel of
// an uncompressed 24-bit DIB in the block; other DIBs and gamma <= 0 are left
// alone.
void GammaCorrectDIB(HGLOBAL dib, double gamma);

// System bitmaps: AssignTBitmap gives the target the source's size, pixel
// format, colour table and rows; CopyTBitmap returns a new copy (caller owns).
void AssignTBitmap(const TBitmap* source, TBitmap* target);
TBitmap* CopyTBitmap(const TBitmap* source);

// The target becomes a 24-bit system bitmap of the 1-bit source's size: each
// set bit a white pixel, each clear bit a black one. Nothing happens unless
// the source is 1-bit.
void Expand1BitTBitmapTo24Bit(const TBitmap* source, TBitmap* target, const TPxProgressProc& progress = {});
