// Headerless raw bitmaps: bare pixel rows read into an image the caller has
// already allocated with the wanted size and pixel format. The layout comes
// from the parameters: RawBitmapDataOffset (bytes skipped from the stream's
// position), RawBitmapRowAlign (row alignment in bits, a positive multiple
// of 8), RawBitmapPlanar (1: one plane per channel) and RawBitmapBGR (24- and
// 48-bit data already blue first).
#pragma once

#include <string>

class TStream;
class TPxBitmap;
class TPxIOParams;
class TImagoIO;
struct TPxProgressRec;

// A row alignment that is not a positive multiple of 8, a layout the pixel
// format cannot take, or a stream that ends before the image is full sets
// the aborting flag; rows not reached keep their content.
void LoadRawBitmap(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);

// The raw-bitmap loads of the image I/O component: into its working image
// as the caller prepared it, then file type 21. The file road does nothing
// for an empty name.
void LoadRawBitmapFromStream(TImagoIO& io, TStream& stream);
void LoadRawBitmapFromFile(TImagoIO& io, const std::string& fileName);
