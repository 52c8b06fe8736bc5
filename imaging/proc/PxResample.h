// Resampling of whole images to a new size: nearest pixel, the separable
// kernel filters (triangle .. linear) and the dispatch to the fast, area and
// projecting routines of PxResampleFast.h.
//
// Every routine here works on file-backed images too: sources are read one
// row at a time into memory and targets are written one row at a time.
#pragma once

#include <cstdint>
#include <functional>

#include "imaging/model/PxBitmap.h"
#include "imaging/proc/PxProcProgress.h"

// The resampling filter; the order is part of stored settings.
enum TResampleFilter : uint8_t {
  rfNone = 0,  // nearest pixel
  rfTriangle,
  rfHermite,
  rfBell,
  rfBSpline,
  rfLanczos3,
  rfMitchell,
  rfNearest,
  rfLinear,
  rfFastLinear,  // 9
  rfBilinear,
  rfBicubic,
  rfProjectBW,
  rfProjectWB,  // 13
};


// Kernel and support (half width in source pixels) of the filters 1..8;
// support 0 for the others.
double ResampleFilterKernel(TResampleFilter filter, double x);
double ResampleFilterSupport(TResampleFilter filter);

// Nearest-neighbour sampling of the whole source into the target, which the
// caller has allocated at the wanted size in the source's pixel format. The
// palette is not copied.
void ResampleNearest(TPxBitmap* source, TPxBitmap* target, const TPxProgressProc& progress = {});

// Fills a px24RGB target (allocated at the wanted size) from a px24RGB
// source with the filter. Other source formats leave the target untouched.
void ResampleFiltered24(TPxBitmap* source, TPxBitmap* target, TResampleFilter filter,
                        const TPxProgressProc& progress = {});
// The same for one byte per pixel (px8g, e.g. alpha channels).
void ResampleFiltered8(TPxBitmap* source, TPxBitmap* target, TResampleFilter filter);
// From a 1-bit source into a px24RGB target (gray), or a px1g target for
// rfProjectBW/rfProjectWB.
void ResampleFiltered1Bit(TPxBitmap* source, TPxBitmap* target, TResampleFilter filter);

// Sets every pixel of a px24RGB bitmap whose alpha value is 0 to the colour.
void FillTransparentPixels(TPxBitmap* bitmap, TRGBColor color);

// Resamples the whole source into the target, whose size is preset (its
// format may change: a 1-bit source filtered gives px24RGB, or px1g for the
// projecting filters; a px8p source filtered gives px24RGB). Every pixel
// format gives a complete image: formats without a filtered path fall back
// to nearest sampling. The alpha channel is resampled alongside.
void ResampleBitmap(TPxBitmap* source, TPxBitmap* target, TResampleFilter filter,
                    const TPxProgressProc& progress = {});

// Box average of the 1-bit source rectangle x1..x2, y1..y2 (inclusive) into
// a px24RGB target of preset size: share of set bits times 255, gray.
// (Declared here and in PxResampleFast.h.)
void Resample1BitToGray(TPxBitmap* source, int x1, int y1, TPxBitmap* target, int y2, int x2);
