// Portable anymap files: bitmaps ("P1" plain, "P4" raw), graymaps ("P2",
// "P5") and pixmaps ("P3", "P6").
//
// Bilevel files load as px1g, everything else as px24RGB; a 16-bit "P6"
// loads as pxRGB48 when the parameters ask for the native pixel format.
// Samples are scaled from the file's maximum to 0..255; samples above the
// maximum count as the maximum. A raster that ends early leaves the rest of
// the image as zero bytes of the file would give and sets the aborting flag.
#pragma once

#include <string>

class TStream;
class TPxBitmap;
class TPxIOParams;
struct TPxProgressRec;

// Reads the next header token: letters and digits, or "#" and the rest of
// the line (trimmed). Empty at the end of the stream.
std::string ReadPnmToken(TStream& stream);

void LoadPnm(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, TPxProgressRec& progress, bool paramsOnly);
// Writes "P4", "P5" or "P6" as the parameters and the image's pixel format
// ask; a combination no kind fits writes nothing and sets the aborting flag.
void SavePnm(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);

// The registry's reader and writer.
void ReadPnmFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress);
void WritePnmFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);
