// PCX images (run-length coded, 1, 4 or 8 bits in one plane, 16 colours in
// four 1-bit planes, or 24-bit colour in three planes).
#pragma once

#include <cstdint>

class TStream;
class TPxBitmap;
class TPxIOParams;
struct TPxProgressRec;

// Reads the PCX image that starts at the stream's position and takes length
// bytes. 1-bit images load as px1g, all others as px24RGB. A bad header, or
// data that ends early, sets the aborting flag; the image keeps what was
// decoded. The stream is left after the image.
void LoadPcx(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, int64_t length, TPxProgressRec& progress,
             bool paramsOnly);
// Writes one PCX image; the depth follows BitsPerSample x SamplesPerPixel (1,
// 4, 8 or 24). The caller's image is never changed.
void SavePcx(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);

void ReadPcxFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress);
void WritePcxFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);
