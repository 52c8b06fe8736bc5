// Icon (ICO) files, read and written, and cursor (CUR) files, read: the
// directory of images, each a 40-byte bitmap header with colour table, XOR
// (colour) rows and AND (transparency) rows, or a PNG stream.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "imaging/io/PxIOParams.h"

class TStream;
class TPxBitmap;
class TPxMask;
struct TPxProgressRec;

// Content tests; the position is kept.
bool IsIcoFile(TStream& stream);
bool IsCurFile(TStream& stream);
// The number of images in the directory header (0 when unreadable); the
// position is kept.
int IcoImageCount(TStream& stream);

// The number of images of an icon file (opened for reading, others may
// read); an unreadable file raises.
int IcoFileImageCount(const std::string& fileName);

// Reads icon IcoImageIndex (cursor CurImageIndex) with its transparency in
// alphaMask (unless ignoreAlpha). An icon stream that starts with "BM" is read
// as a BMP file. An index the directory does not hold, a depth that cannot be
// found, a size the entry cannot have and data that ends early set the
// aborting flag.
void LoadIco(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress,
             std::unique_ptr<TPxMask>& alphaMask, bool ignoreAlpha);
void LoadCur(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress,
             std::unique_ptr<TPxMask>& alphaMask, bool ignoreAlpha);

// Writes one icon image per element of sizes, resampled from bitmap, with the
// depth of the same element of bitCounts (1, 4, 8, 24, 32; 0 from the
// parameters). Runs on any thread: no view is involved.
void SaveIco(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress,
             const std::vector<TPxIcoSize>& sizes, const std::vector<int>& bitCounts);

// The registry's readers and writer (the icon and cursor fronts). The writer
// takes the leading IcoSizes whose width is above 0 (one image at the
// bitmap's own size, at most 256, when there are none).
void ReadIcoFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress);
void ReadCurFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress);
void WriteIcoFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);
