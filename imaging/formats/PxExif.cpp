/*
 * Turns EXIF blocks into parameter fields and back by running the TIFF reader and writer over
 * memory streams. Loading makes one pass for the tags and another for the thumbnail, collecting
 * into a temporary TPxIOParams from which only the EXIF fields are copied. The thumbnail's JPEG
 * bytes are also kept unchanged, so that BuildExifBlock can append them again without
 * recompressing. The Jpeg routines apply this to the 0xE1 markers held in the parameters:
 * JpegApplyExif after reading, JpegRebuildExifMarker before saving.
 */
#include "imaging/formats/PxExif.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "imaging/formats/PxJpeg.h"
#include "imaging/formats/PxTiff.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxColorSpace.h"
#include "imaging/model/PxMarkers.h"
#include "imaging/model/PxMask.h"
#include "imaging/model/PxPlatform.h"
#include "platform/core/Streams.h"

namespace {

// A TIFF of either byte order in memory, every read checked.
struct TExifBytes {
  // Reads outside the data give 0. The callers' offset checks reject values below 8, so a damaged
  // link ends the walk instead of reading past the buffer.
  const uint8_t* Data;
  int64_t Size;
  bool LE;
  uint32_t U16(int64_t at) const {
    if (at < 0 || at + 2 > Size) return 0;
    return LE ? uint32_t(Data[at] | Data[at + 1] << 8) : uint32_t(Data[at] << 8 | Data[at + 1]);
  }
  uint32_t U32(int64_t at) const {
    if (at < 0 || at + 4 > Size) return 0;
    const uint8_t* p = Data + at;
    return LE ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
              : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
  }
};

// The JPEG bytes the second directory (the thumbnail's) points at, or none.
std::vector<uint8_t> ExifThumbnailBytes(const uint8_t* tiff, int64_t size) {
  if (size < 8 || !((tiff[0] == 'I' && tiff[1] == 'I') || (tiff[0] == 'M' && tiff[1] == 'M'))) return {};
  const TExifBytes b{tiff, size, tiff[0] == 'I'};
  const int64_t first = b.U32(4);
  if (first < 8 || first + 2 > size) return {};
  const int64_t n0 = b.U16(first);
  // A directory is a 2-byte count, 12-byte entries and a 4-byte link to the next one. With the
  // first at 8 and 5 entries, the link is at 8 + 2 + 60 = 70.
  const int64_t second = b.U32(first + 2 + 12 * n0);
  if (second < 8 || second == first || second + 2 > size) return {};
  const int64_t n1 = b.U16(second);
  int64_t offset = -1, length = -1;
  // Stops at the last entry that lies wholly inside the data, whatever the count claims.
  for (int64_t i = 0; i < n1 && second + 2 + 12 * (i + 1) <= size; ++i) {
    const int64_t e = second + 2 + 12 * i;
    const uint32_t tag = b.U16(e), type = b.U16(e + 2);
    // A 16-bit value occupies the first two bytes of the 4-byte field. In big-endian data, reading
    // all four would turn 00 05 00 00 into 0x50000 instead of 5.
    const uint32_t v = type == 3 ? b.U16(e + 8) : b.U32(e + 8);
    if (tag == 513) offset = v;
    if (tag == 514) length = v;
  }
  // Comparing with size - length keeps the whole range inside the data, and the minimum length
  // makes the two bytes tested next readable.
  if (offset < 8 || length < 4 || length > 65535 || offset > size - length) return {};
  if (tiff[offset] != 0xFF || tiff[offset + 1] != 0xD8) return {};
  return std::vector<uint8_t>(tiff + offset, tiff + offset + length);
}

void Put16LE(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32LE(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// Appends the thumbnail's directory (the JPEG bytes as they are) to the
// little-endian TIFF in ms and links the first directory to it.
void AppendThumbnailDirectory(TMemoryStream& ms, const std::vector<uint8_t>& jpeg) {
  // This pointer is used only before the first write to ms, since writing may move the stream's
  // memory.
  const auto* data = static_cast<const uint8_t*>(ms.Memory());
  const int64_t size = ms.Size();
  if (size < 8 || data[0] != 'I') return;
  const TExifBytes b{data, size, true};
  const int64_t first = b.U32(4);
  const int64_t link = first + 2 + 12 * int64_t(b.U16(first));
  if (first < 8 || link + 4 > size) return;
  std::vector<uint8_t> tail;
  // Pads so that the JPEG data begins at an even offset.
  if (size & 1) tail.push_back(0);
  const uint32_t jpegAt = uint32_t(size + int64_t(tail.size()));
  tail.insert(tail.end(), jpeg.begin(), jpeg.end());
  if (tail.size() & 1) tail.push_back(0);
  const uint32_t resAt = uint32_t(size + int64_t(tail.size()));
  // Two 72/1 fractions of 8 bytes each, for the horizontal and vertical resolution. With a
  // 1000-byte TIFF and a 3000-byte JPEG, the image sits at 1000, the fractions at 4000 and 4008,
  // and the directory at 4016.
  for (int i = 0; i < 2; ++i) {
    Put32LE(tail, 72);
    Put32LE(tail, 1);
  }
  const uint32_t ifdAt = uint32_t(size + int64_t(tail.size()));
  // TIFF wants the entries in ascending tag order. Little-endian output puts a type 3 value into
  // the first two bytes of its field, so each value can be written as 32 bits.
  const struct {
    uint16_t Tag, Type;
    uint32_t Value;
  } entries[] = {{259, 3, 6}, {282, 5, resAt}, {283, 5, resAt + 8}, {296, 3, 2},
                 {513, 4, jpegAt}, {514, 4, uint32_t(jpeg.size())}};
  Put16LE(tail, 6);
  for (const auto& e : entries) {
    Put16LE(tail, e.Tag);
    Put16LE(tail, e.Type);
    Put32LE(tail, 1);
    Put32LE(tail, e.Value);
  }
  Put32LE(tail, 0);
  ms.SetPosition(size);
  ms.WriteBuffer(tail.data(), int64_t(tail.size()));
  // The link is written after the data it points at, and replaces whatever the first directory
  // linked to before.
  uint8_t l[4];
  for (int i = 0; i < 4; ++i) l[i] = uint8_t(ifdAt >> (8 * i));
  ms.SetPosition(link);
  ms.WriteBuffer(l, 4);
  ms.SetPosition(ms.Size());
}

}  // namespace

std::vector<uint8_t> BuildExifBlock(TPxIOParams& params) {
  TMemoryStream ms;
  TPxProgressRec rec;
  SaveTiff(ms, false, nullptr, params, rec);
  TPxBitmap* thumb = params.ExifThumbnail();
  // Stored bytes are used only when no thumbnail image is set. The limit leaves room for the added
  // directory, fractions, padding and prefix (102 bytes at most) under the 65533 bytes a marker
  // can hold; a larger thumbnail is left out.
  if ((!thumb || thumb->IsEmpty()) && !params.ExifThumbnailJpeg.empty() && !rec.Aborted() &&
      ms.Size() + int64_t(params.ExifThumbnailJpeg.size()) < 65000) {
    AppendThumbnailDirectory(ms, params.ExifThumbnailJpeg);
  } else if (thumb && !thumb->IsEmpty() && !rec.Aborted()) {
    // The thumbnail is written into the same stream as page 1, behind the EXIF page saved above.
    ms.SetPosition(0);
    TPxIOParams tp;
    tp.SetImageIndex(1);
    tp.TiffCompression = ioTIFF_JPEG;
    tp.TiffJpegQuality = 80;
    TPxProgressRec trec;
    SaveTiff(ms, true, thumb, tp, trec);
  }
  // The zero fill supplies the two zero bytes after "Exif"; the TIFF data follows at 6.
  std::vector<uint8_t> block(size_t(ms.Size()) + 6, 0);
  std::memcpy(block.data(), "Exif", 4);
  if (ms.Size() > 0) std::memcpy(block.data() + 6, ms.Memory(), size_t(ms.Size()));
  return block;
}

void CopyExifFields(const TPxIOParams& source, TPxIOParams& target) { target.CopyExifFields(source); }

bool LoadExifBlock(const void* buffer, int64_t size, TPxIOParams& params) {
  if (!buffer || size < 6 || !IsExifBlock(buffer, size)) return false;
  TReadOnlyMemoryStream ms(static_cast<const uint8_t*>(buffer) + 6, size - 6);
  TPxIOParams tmp(params.Owner());
  params.GetExifThumbnail().FreeImage();
  int pages = 0;
  TPxMask* mask = nullptr;
  {
    TPxProgressRec rec;
    // With no bitmap, this pass gathers only the tags and the page count. Its progress record is
    // separate, so an abort here does not carry over to the thumbnail pass.
    LoadTiff(nullptr, ms, pages, &tmp, rec, true, mask, true, true, false);
  }
  CopyExifFields(tmp, params);
  params.ExifPresent = true;
  params.ExifThumbnailJpeg = ExifThumbnailBytes(static_cast<const uint8_t*>(buffer) + 6, size - 6);
  if (pages > 1) {
    ms.SetPosition(0);
    tmp.SetImageIndex(1);
    TPxProgressRec rec;
    TPxBitmap& thumb = params.GetExifThumbnail();
    LoadTiff(&thumb, ms, pages, &tmp, rec, false, mask, true, true, true);
    // A thumbnail that broke off while decoding is kept if it is small, but dropped when either
    // side exceeds 400 pixels.
    if (rec.Aborted() && (thumb.Width() > 400 || thumb.Height() > 400)) thumb.FreeImage();
    if (!thumb.IsEmpty()) ApplyExifOrientation(&thumb, params.TiffOrientation());
  }
  delete mask;
  return true;
}

bool LoadTIFFPreview(TStream& stream, TPxIOParams& params) {
  const int64_t pos = stream.Position();
  TPxIOParams tmp(params.Owner());
  params.GetExifThumbnail().FreeImage();
  int pages = 0;
  TPxMask* mask = nullptr;
  {
    TPxProgressRec rec;
    LoadTiff(nullptr, stream, pages, &tmp, rec, true, mask, true, true, false);
  }
  CopyExifFields(tmp, params);
  params.ExifPresent = true;
  TPxBitmap& thumb = params.GetExifThumbnail();
  for (int page = 0; page < 2; ++page) {
    // Both tries start from the same place, as the tag pass and the first try have moved the
    // stream. If both pages are blank, ExifThumbnail ends up empty.
    stream.SetPosition(pos);
    tmp.SetImageIndex(page);
    TPxProgressRec rec;
    LoadTiff(&thumb, stream, pages, &tmp, rec, false, mask, true, true, true);
    if (!thumb.IsEmpty() && !thumb.IsAllZero()) break;
    thumb.FreeImage();
  }
  delete mask;
  stream.SetPosition(pos);
  return true;
}

void JpegApplyExif(TPxIOParams& params, TPxBitmap* bitmap) {
  TPxMarkerList& markers = params.JpegMarkers();
  const int i = markers.IndexOfType(0xE1);
  if (i < 0) return;
  // Taken before LoadExifBlock, which may overwrite the density, so that the file's own values can
  // be put back below.
  const int dx = params.DpiX(), dy = params.DpiY();
  if (!LoadExifBlock(markers.MarkerData(i), markers.MarkerLength(i), params)) return;
  if (dx == 1 && dy == 1) {
    // No real density in the file: the EXIF resolution stands (already in
    // dots per inch, whatever unit the block gives it in).
    const double x = params.ExifXResolution(), y = params.ExifYResolution();
    // The range test comes before the conversion to int, which is undefined for NaN or huge
    // values. 300.7 gives 300; an unusable value leaves the old density.
    params.SetDpiX(std::isfinite(x) && x > 0 && x < 1e6 ? int(std::trunc(x)) : dx);
    params.SetDpiY(std::isfinite(y) && y > 0 && y < 1e6 ? int(std::trunc(y)) : dy);
  } else {
    params.SetDpiX(dx);
    params.SetDpiY(dy);
  }
  if (params.JpegAutoOrient && bitmap && !bitmap->IsEmpty()) ApplyExifOrientation(bitmap, params.ExifOrientation());
}

void JpegRebuildExifMarker(TPxIOParams& params) {
  if (!params.ExifPresent) return;
  TPxMarkerList& markers = params.JpegMarkers();
  for (int i = 0; i < markers.Count(); ++i)
    if (markers.MarkerType(i) == 0xE1 && IsExifBlock(markers.MarkerData(i), markers.MarkerLength(i))) {
      markers.DeleteMarker(i);
      break;
    }
  const std::vector<uint8_t> block = BuildExifBlock(params);
  // A JPEG segment's 16-bit length counts its own two bytes, leaving 65533 for the data.
  if (block.size() <= 65533) markers.AddMarker(0xE1, block.data(), int(block.size()));
}

bool JpegLoadExifThumbnail(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params) {
  const int64_t start = stream.Position();
  // Drops a thumbnail from an earlier load, so it cannot be mistaken for this file's.
  if (TPxBitmap* t = params.ExifThumbnail()) t->FreeImage();
  // Cleared during the nested LoadJpeg call, so that the reader does not answer it with another
  // thumbnail request.
  params.SetLoadThumbnail(false);
  const int w = params.Width, h = params.Height;
  TPxProgressRec rec;
  LoadJpeg(stream, nullptr, nullptr, params, rec, true, false, true, false, false, -1);
  stream.SetPosition(start);
  params.SetLoadThumbnail(true);
  TPxBitmap* thumb = params.ExifThumbnail();
  if (!rec.Aborted() && thumb && !thumb->IsEmpty()) {
    bitmap->Assign(thumb);
    params.Width = thumb->Width();
    params.Height = thumb->Height();
    return true;
  }
  // Puts back the size in case the metadata pass changed it, before the caller decodes the image
  // itself.
  params.Width = w;
  params.Height = h;
  return false;
}
