// EXIF blocks as JPEG files carry them in an APP1 marker ("Exif", two zero
// bytes, then a little-endian TIFF structure whose page 0 holds the EXIF and
// GPS tags and whose page 1, when present, is the thumbnail), and previews of
// camera files with an embedded TIFF structure. These routines drive the
// TIFF reader and writer on memory streams; only the thumbnail's directory is
// walked here, to keep its JPEG bytes as they are.
#pragma once

#include <cstdint>
#include <vector>

class TPxIOParams;
class TStream;

// The EXIF block of params (the thumbnail as page 1 when ExifThumbnail holds
// an image, else the thumbnail's JPEG bytes as read, ExifThumbnailJpeg).
std::vector<uint8_t> BuildExifBlock(TPxIOParams& params);
// Reads an EXIF block into params: every EXIF field, ExifPresent, and the
// thumbnail (turned upright by the orientation) into ExifThumbnail. False,
// with nothing changed, when the buffer is not an EXIF block. A damaged
// block keeps whatever could be read.
bool LoadExifBlock(const void* buffer, int64_t size, TPxIOParams& params);
// See TPxIOParams::CopyExifFields.
void CopyExifFields(const TPxIOParams& source, TPxIOParams& target);
// Reads the tags of the TIFF structure at the stream's position into the
// EXIF fields of params and its first non-blank small page (page 0, else
// page 1) into ExifThumbnail. The position is restored. Always true.
bool LoadTIFFPreview(TStream& stream, TPxIOParams& params);

// The JPEG reader's EXIF step: reads the first APP1 marker of
// params.JpegMarkers() when it is an EXIF block; a file without a density
// of its own (noDensity: none, or only an aspect ratio) or whose density is
// 1 x 1 takes the EXIF resolution; with JpegAutoOrient the bitmap (when
// given) is turned upright.
void JpegApplyExif(TPxIOParams& params, class TPxBitmap* bitmap, bool noDensity = false);
// The EXIF thumbnail request of the JPEG reader (JpegLoadThumbnail set):
// reads the file's metadata only and, when it carries a thumbnail, puts the
// thumbnail into bitmap and returns true; otherwise the stream is put back
// and false tells the reader to decode the image itself.
bool JpegLoadExifThumbnail(TStream& stream, class TPxBitmap* bitmap, TPxIOParams& params);
// The JPEG save step: with ExifPresent, the first EXIF APP1 marker of
// params.JpegMarkers() is replaced by a freshly built block (added when there
// was none).
void JpegRebuildExifMarker(TPxIOParams& params);
