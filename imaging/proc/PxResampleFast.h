// The quick, area-averaging and projecting resamplers behind the filters
// rfFastLinear, rfBilinear, rfBicubic, rfProjectBW and rfProjectWB, and the
// box average of 1-bit pages into gray used for thumbnails.
#pragma once

#include "imaging/proc/PxResample.h"

// rfFastLinear for px24RGB and px8g images (target of preset size, same
// format as the source). Images in memory (or system bitmaps) are worked in
// row bands on several threads; the progress callback then hears 100 at the
// end only. File-backed images go one row at a time with running progress.
void ResampleFastLinear24(TPxBitmap* source, TPxBitmap* target, const TPxProgressProc& progress = {});
void ResampleFastLinear8(TPxBitmap* source, TPxBitmap* target, const TPxProgressProc& progress = {});
// The same over row pointers: the source rectangle's rows (each pointing at
// its first pixel) into the target's rows, of which exactly targetWidth x 3
// bytes are written. Gives the bytes ResampleFastLinear24 gives for that
// rectangle cut out; the rows are worked on several threads, so they must
// stay where they are during the call.
void ResampleFastLinear24Rows(const uint8_t* const* sourceRows, int sourceWidth, int sourceHeight,
                              uint8_t* const* targetRows, int targetWidth, int targetHeight);
// 1-bit source into a px24RGB gray target; equal sizes copy the source
// (the target then becomes 1-bit). Images in memory are worked in bands on
// several threads and hear 100 at the end only.
void ResampleFastLinear1Bit(TPxBitmap* source, TPxBitmap* target, const TPxProgressProc& progress = {});
// Its linear road (what it does unless both axes shrink or nothing changes)
// over row pointers: the source rows' columns firstColumn .. firstColumn +
// sourceWidth - 1 into the target rows, of which exactly targetWidth x 3
// bytes are written. The rows must stay where they are during the call.
void ResampleFastLinear1BitRows(const uint8_t* const* sourceRows, int firstColumn, int sourceWidth, int sourceHeight,
                                uint8_t* const* targetRows, int targetWidth, int targetHeight);

// Reductions to 1 bit: the target becomes px1g of its preset size. Black
// wins (whiteWins false) keeps thin black lines, white wins thin white ones.
void ResampleProject1Bit(TPxBitmap* source, TPxBitmap* target, bool whiteWins,
                         const TPxProgressProc& progress = {});
void ResampleProject24(TPxBitmap* source, TPxBitmap* target, bool whiteWins,
                       const TPxProgressProc& progress = {});

// Area-weighted resampling of px24RGB images, interpolating bilinearly or
// bicubically along the enlarged axes.
void ResampleArea24(TPxBitmap* source, TPxBitmap* target, bool bicubic, const TPxProgressProc& progress = {});

// Cubic convolution (a = -1) of four samples at fraction t, limited to 0..255.
int CubicConvolution4(int pm1, int p0, int p1, int p2, double t);
