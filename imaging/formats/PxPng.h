// PNG reader and writer on libpng.
//
// LoadPng reads one PNG image into a TPxBitmap and its TPxIOParams (size,
// depth, resolution from pHYs, palette, text chunks, interlace); SavePng
// writes a px1g, px8p, px8g, px16g or px24RGB image (other formats go through
// a 24-bit copy) with an optional alpha mask. All library access runs over
// TStream callbacks. libpng reports errors by longjmp: every library call sits
// in a small wrapper that holds the jump target, so no C++ exception or
// destructor ever lives in a library frame.
#pragma once

class TStream;
class TPxBitmap;
class TPxIOParams;
class TPxMask;
struct TPxProgressRec;

// Reads the PNG image at the stream's position. paramsOnly: header, palette,
// resolution and texts only. Damaged data, a library error and a file that
// ends early set the progress record's aborting flag; the rows decoded so far
// stay in the bitmap. Exceptions of the stream pass through.
void LoadPng(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, TPxProgressRec& progress, bool paramsOnly);

// Writes bitmap as one PNG image. mask: the alpha channel (8-bit) or nil.
// Library errors raise EInvalidGraphic ("Error on creating PNG"); a short
// write sets the aborting flag and the writer stops after the current row.
void SavePng(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress, TPxMask* mask);

// True when the four bytes at the position are 137 'P' 'N' 'G'; the position
// is kept.
bool IsPngSignature(TStream& stream);

// The registry's reader and writer (the PNG load and save fronts): the
// reader puts the alpha channel into the bitmap's alpha channel, the writer
// hands the bitmap's alpha channel to SavePng as a mask.
void ReadPngFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress);
void WritePngFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);
