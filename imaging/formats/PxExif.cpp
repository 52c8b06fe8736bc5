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

std::vector<uint8_t> BuildExifBlock(TPxIOParams& params) {
  TMemoryStream ms;
  TPxProgressRec rec;
  SaveTiff(ms, false, nullptr, params, rec);
  TPxBitmap* thumb = params.ExifThumbnail();
  if (thumb && !thumb->IsEmpty() && !rec.Aborted()) {
    ms.SetPosition(0);
    TPxIOParams tp;
    tp.SetImageIndex(1);
    tp.TiffCompression = ioTIFF_JPEG;
    tp.TiffJpegQuality = 80;
    TPxProgressRec trec;
    SaveTiff(ms, true, thumb, tp, trec);
  }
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
    LoadTiff(nullptr, ms, pages, &tmp, rec, true, mask, true, true, false);
  }
  CopyExifFields(tmp, params);
  params.ExifPresent = true;
  if (pages > 1) {
    ms.SetPosition(0);
    tmp.SetImageIndex(1);
    TPxProgressRec rec;
    TPxBitmap& thumb = params.GetExifThumbnail();
    LoadTiff(&thumb, ms, pages, &tmp, rec, false, mask, true, true, true);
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
  const int dx = params.DpiX(), dy = params.DpiY();
  if (!LoadExifBlock(markers.MarkerData(i), markers.MarkerLength(i), params)) return;
  if (dx == 1 && dy == 1) {
    // No real density in the file: the EXIF resolution stands.
    const double f = params.ExifResolutionUnit == 3 ? 2.54 : 1.0;
    const double x = params.ExifXResolution() * f, y = params.ExifYResolution() * f;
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
  if (block.size() <= 65533) markers.AddMarker(0xE1, block.data(), int(block.size()));
}

bool JpegLoadExifThumbnail(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params) {
  const int64_t start = stream.Position();
  if (TPxBitmap* t = params.ExifThumbnail()) t->FreeImage();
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
  params.Width = w;
  params.Height = h;
  return false;
}
