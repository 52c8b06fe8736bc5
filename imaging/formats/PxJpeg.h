// JPEG reader and writer on the libjpeg (6b interface) codec library.
//
// LoadJpeg decodes a JPEG datastream into a TPxBitmap and fills the image's
// TPxIOParams (size, resolution, colour space, scale, markers, IPTC, XMP,
// ICC profile); SaveJpeg encodes a px1g or px24RGB image with the options of
// its parameters and writes the stored markers back. Failures set the
// progress record's aborting flag; SaveJpeg also raises EPxJpegException for
// a library error. No C++ exception ever crosses a library frame.
#pragma once

#include <cstdint>

#include "platform/core/Exceptions.h"

class TStream;
class TPxBitmap;
class TPxIOParams;
struct TPxProgressRec;

QUILLET_DECLARE_EXCEPTION(EPxJpegException, Exception);

// tablesStream: an abbreviated table-only stream (TIFF JPEGTables) read
// before the image, or nullptr. paramsOnly: header only. keepYCbCr: the
// components without colour conversion. readMetadata: IPTC, EXIF and XMP
// from the markers. invertCmyk: CMYK bytes b become 255 - b before
// conversion. readIccProfile: an embedded ICC profile into the parameters.
// maxRows: rows to decode, -1 for all.
void LoadJpeg(TStream& stream, TStream* tablesStream, TPxBitmap* bitmap, TPxIOParams& params,
              TPxProgressRec& progress, bool paramsOnly, bool keepYCbCr, bool readMetadata, bool invertCmyk,
              bool readIccProfile, int maxRows);

// Writes a complete JPEG interchange stream at the stream's position.
void SaveJpeg(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);

// Position of the first FF D8 FF within the 100 bytes from the current
// position, -1 when none; the position is restored.
int64_t FindJpegSoi(TStream& stream);
// Bytes from the current position to just past the first EOI marker (or to
// the end of the stream); the position is restored.
int64_t JpegDataLength(TStream& stream);
// Loads an ICC profile carried in APP2 chunks into params.InputProfile();
// chunks are checked (sequence numbers, count, lengths) and the profile is
// taken only when every chunk is there. The position is restored.
void ReadJpegIccProfile(TStream& stream, TPxIOParams& params);

// The registry's reader and writer for JPEG files. The writer first writes
// the parameters' IPTC datasets and XMP packet into the markers
// (PrepareJpegMarkers), then encodes with SaveJpeg.
void ReadJpegFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress);
void WriteJpegFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress);
