// JPEG 2000 images, as JP2 files and as bare code streams, on the OpenJPEG
// codec. The codec reads and writes our streams directly through its stream
// callbacks; no temporary files are made.
//
// Reading gives px1g for 1-bit gray images and px24RGB for the rest (gray,
// RGB, YCbCr; a colour space the file does not name follows the number of
// components), each sample reduced to its top 8 bits. Writing takes px1g
// (1-bit gray) and px24RGB (gray or RGB by J2kColorSpace) with the rate and
// progression order of the parameters.
#pragma once

#include <cstdint>
#include <string>

class TStream;
class TPxBitmap;
class TPxIOParams;
struct TPxProgressRec;

// The most bytes of decoded samples a file may ask the codec for.
extern int64_t PxJpeg2000MaxSampleBytes;

void LoadJpeg2000(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, TPxProgressRec& progress,
                  bool paramsOnly);
// format: 0 JP2 file, 1 code stream. J2kRate is the share of the
// uncompressed size to keep: 1 or more, or 0 and less, is lossless.
// J2kProgression: 0 LRCP, 1 RLCP. A failed encoding sets the aborting flag.
void SaveJpeg2000(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress, int format);
// The coding options as a text ("rate=0.5 prg=rlcp"), for display and logs.
std::string Jpeg2000Options(const TPxIOParams& params);

void ReadJpeg2000File(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly,
                      TPxProgressRec& progress);
void WriteJp2File(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);
void WriteJ2kFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);
