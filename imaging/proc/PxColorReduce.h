// Colour conversion and reduction routines on TPxBitmap: gray conversion,
// colour counting, 1-bit conversion by ordered dither or threshold, 1-bit to
// 24-bit expansion, two-colour detection, nearest palette entries and the row
// conversion of paletted writers.
//
// Gray levels are gray(R, G, B) = (R x GrayWeightRed + G x GrayWeightGreen +
// B x GrayWeightBlue) / 100 in integers. In px1g images a set bit is white.
// Every routine works row by row through ScanLine, so file-backed images are
// handled too; formats a routine does not handle are left unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "imaging/model/PxCore.h"
#include "imaging/proc/PxProcProgress.h"

class TPxBitmap;
class TPxQuantizer;

// Threshold arguments besides a level 0..255.
constexpr int PxThresholdMean = -1;        // gray level of the image's mean colour
constexpr int PxThresholdMaxEntropy = -2;  // maximum-entropy level of the gray histogram

// The 8 x 8 ordered-dither matrix, indexed [x % 8][y % 8].
extern const uint8_t PxBayerMatrix[8][8];

// 256 entries of 8 pixels of 3 bytes: pixel j of entry i is white when bit j
// (most significant first) of i is set, else black.
const uint8_t* OneBitExpansionTable();

// px24RGB only: every pixel of columns x1 .. x2 - 1, rows y1 .. y2 - 1
// (clipped) becomes gray.
void ConvertRectToGray(TPxBitmap* bitmap, int x1, int y1, int x2, int y2, const TPxProgressProc& progress = {});

// px24RGB only (else 0): the number of distinct colours in the clipped
// rectangle (right and bottom exclusive).
int CountColorsInRect(TPxBitmap* bitmap, int x1, int y1, int x2, int y2);

// px24RGB only: replaces the image by its 1-bit ordered dither of the same
// size. A pixel whose channels are all 251 or more is white; otherwise it is
// white when PxBayerMatrix[x % 8][y % 8] < gray / 4.
void OrderedDitherTo1Bit(TPxBitmap* bitmap, const TPxProgressProc& progress = {});

// Resolves a threshold argument (a level, PxThresholdMean or
// PxThresholdMaxEntropy) for the image to a level 0..256: pixels whose gray
// level is below it become black. Automatic levels never turn a page that
// holds only black and white (or one level) into a single colour unless it is
// one: they fall back to the midpoint of the occupied levels.
int ResolveThresholdLevel(TPxBitmap* source, int level);

// target: a px1g image (re-allocated to the source's size when it differs).
// A 1-bit source is copied; otherwise a pixel whose gray level is below the
// resolved level becomes black (bit clear), every other pixel white. Every
// pixel format is accepted.
void ThresholdBitmapTo1Bit(TPxBitmap* source, TPxBitmap* target, int level,
                           const TPxProgressProc& progress = {});
// px24RGB only: replaces the image by ThresholdBitmapTo1Bit of it.
void ThresholdTo1Bit(TPxBitmap* bitmap, int level, const TPxProgressProc& progress = {});

// target becomes px24RGB of the 1-bit source's size: set bits white, clear
// bits black. Nothing happens unless the source is px1g.
void Expand1BitTo24Bit(TPxBitmap* source, TPxBitmap* target, const TPxProgressProc& progress = {});

// px24RGB only: every pixel becomes palette[colorIndex(pixel)] (the palette
// holds count entries, built beforehand for the image, for example by
// TPxQuantizer; use the template form below with a quantizer).
void QuantizeBitmapColors(TPxBitmap* bitmap, const TRGBColor* palette, int count,
                          const std::function<int(const TRGBColor&)>& colorIndex,
                          const TPxProgressProc& progress = {});

// Two-colour test. Scans rows from the top and stops after the row in which
// a third distinct colour is met. With exactly two colours returns a new px1g
// image: bit 0 for `first`, bit 1 for `second`, where first is the darker of
// the two (by rounded gray level; equal levels keep the order of
// appearance). With one colour or more than two returns nullptr (first and
// second then hold the colours met so far).
std::unique_ptr<TPxBitmap> ConvertTwoColorBitmap(TPxBitmap* bitmap, TRGBColor& first, TRGBColor& second);

// ConvertTwoColorBitmap for the writers of 1-bit files, which must keep a
// picture of one colour as well: its px1g image has every bit 0 for that
// colour (first), and second is white (black for a white picture, which then
// has every bit 1 over black and white, darker first as ever). nullptr for
// more than two colours.
std::unique_ptr<TPxBitmap> ConvertFewColorBitmap(TPxBitmap* bitmap, TRGBColor& first, TRGBColor& second);

// Index 0 .. count - 1 of the entry with the smallest |dR| + |dG| + |dB|; the
// first such entry wins ties; 0 for an empty palette.
int NearestPaletteIndex(const TRGBColor* palette, int count, const TRGBColor& color);

// Converts one row of `width` pixels (taken as a 16-bit number) from srcBits
// to dstBits for a paletted writer; returns the destination row's byte length
// for dstBits 1, 4, 8, 24 ((width + 7) / 8, (width + 1) / 2, width,
// 3 x width), 0 for others. Pairs (src -> dst): 1->1,4,8,24; 4->4,8,24;
// 8->1,8,24; 24->4,8,24; 32->24. Other pairs leave the destination untouched.
// 4-bit destinations are OR-ed into the row (the caller zeroes it). Palette
// lookups use entries 0 .. highestIndex of `palette` (higher indices give
// entry highestIndex). 24 -> 4 and 24 -> 8 ask colorIndex for each pixel.
int QuantizeRowToPalette(const uint8_t* src, uint8_t* dst, int srcBits,
                         const std::function<int(const TRGBColor&)>& colorIndex, int highestIndex,
                         const TRGBColor* palette, int width, int dstBits);

// The same with a quantizer (TPxQuantizer or anything with ColorIndex).
template <class TQuantizer>
int QuantizeRowToPalette(const uint8_t* src, uint8_t* dst, int srcBits, TQuantizer* quantizer, int highestIndex,
                         const TRGBColor* palette, int width, int dstBits) {
  std::function<int(const TRGBColor&)> index;
  if (quantizer) index = [quantizer](const TRGBColor& c) { return static_cast<int>(quantizer->ColorIndex(c)); };
  return QuantizeRowToPalette(src, dst, srcBits, index, highestIndex, palette, width, dstBits);
}
