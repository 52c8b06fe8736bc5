// Wireless bitmaps (type 0): a header of four multi-byte integers (type,
// fixed header, width, height) and rows of (width + 7) / 8 bytes, top row
// first, most significant bit first, 1 = white.
#pragma once

class TStream;
class TPxBitmap;
class TPxIOParams;
struct TPxProgressRec;

// Loads as px1g. A bad header, or a raster that ends early (the rest stays
// black), sets the aborting flag.
void LoadWbmp(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, TPxProgressRec& progress, bool paramsOnly);
// Writes the image at its full size; an image that is not px1g is written
// from a bilevel copy, so the caller's image never changes.
void SaveWbmp(TStream& stream, TPxBitmap& bitmap, TPxProgressRec& progress);

void ReadWbmpFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress);
void WriteWbmpFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);
