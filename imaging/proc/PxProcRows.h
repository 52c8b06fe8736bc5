// Row helpers of the raster routines. A ScanLine pointer of a file-backed
// image is valid only until that image serves another row, so the routines
// below either hold one row of each image at a time or copy the image into a
// plain top-down buffer (TPxPlainImage) and write it back row by row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/model/PxBitmap.h"

// Switches an image's row-access flags for a scope and restores them.
class TPxRowAccessScope {
public:
  TPxRowAccessScope(TPxBitmap* bitmap, TPxRowAccess access) : FBitmap(bitmap), FOld(bitmap->RowAccess()) {
    bitmap->SetRowAccess(access);
  }
  ~TPxRowAccessScope() { FBitmap->SetRowAccess(FOld); }
  TPxRowAccessScope(const TPxRowAccessScope&) = delete;
  TPxRowAccessScope& operator=(const TPxRowAccessScope&) = delete;

private:
  TPxBitmap* FBitmap;
  TPxRowAccess FOld;
};

// An image's pixels as one top-down block of rows (row length as the image's).
struct TPxPlainImage {
  int Width = 0;
  int Height = 0;
  int RowLength = 0;
  TPxBitmapPixelFormat Format = pxNone;
  std::vector<uint8_t> Data;

  void Allocate(int width, int height, TPxBitmapPixelFormat format) {
    Width = width;
    Height = height;
    Format = format;
    RowLength = static_cast<int>(PxRowLength(width, BitsOfFormat(format)));
    Data.assign(static_cast<size_t>(RowLength) * static_cast<size_t>(height), 0);
  }
  uint8_t* Row(int y) { return Data.data() + static_cast<size_t>(y) * static_cast<size_t>(RowLength); }
  const uint8_t* Row(int y) const { return Data.data() + static_cast<size_t>(y) * static_cast<size_t>(RowLength); }
};

// Stores the last row a file-backed image handed out for writing: the next
// row access writes it back. Call after the write scope has ended.
inline void PxFlushRows(TPxBitmap* bitmap) {
  if (bitmap->Location() != pxFile || bitmap->IsEmpty()) return;
  TPxRowAccessScope readScope(bitmap, pxraRead);
  (void)bitmap->ScanLine(0);
}

// Copies every row of the image (read-only access).
inline void PxReadPlain(TPxBitmap* bitmap, TPxPlainImage& out) {
  out.Allocate(bitmap->Width(), bitmap->Height(), bitmap->PixelFormat());
  const int n = std::min(out.RowLength, bitmap->RowLength());
  TPxRowAccessScope scope(bitmap, pxraRead);
  for (int y = 0; y < out.Height; ++y) std::memcpy(out.Row(y), bitmap->ScanLine(y), static_cast<size_t>(n));
}

// Re-allocates the image at the plain image's size and format and writes
// every row (write-only access). The palette and alpha channel are kept when
// the format stays.
inline void PxWritePlain(const TPxPlainImage& in, TPxBitmap* bitmap) {
  if (bitmap->Width() != in.Width || bitmap->Height() != in.Height || bitmap->PixelFormat() != in.Format)
    bitmap->Allocate(in.Width, in.Height, in.Format);
  if (bitmap->IsEmpty()) return;
  const int n = std::min(in.RowLength, bitmap->RowLength());
  {
    TPxRowAccessScope scope(bitmap, pxraWrite);
    for (int y = 0; y < in.Height; ++y) {
      uint8_t* dst = bitmap->ScanLine(y);
      std::memcpy(dst, in.Row(y), static_cast<size_t>(n));
      if (bitmap->RowLength() > n) std::memset(dst + n, 0, static_cast<size_t>(bitmap->RowLength() - n));
    }
  }
  PxFlushRows(bitmap);
}


inline bool PxGetBit(const uint8_t* row, int x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }
inline void PxSetBit(uint8_t* row, int x, bool v) {
  if (v) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  else row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
}

// Quarter and half turns of plain images (any pixel format, 1-bit included).
// Clockwise: out(x, y) = in(y, H - 1 - x); counter-clockwise:
// out(x, y) = in(W - 1 - y, x).
void PxQuarterTurn(const TPxPlainImage& in, TPxPlainImage& out, bool clockwise);
void PxHalfTurn(const TPxPlainImage& in, TPxPlainImage& out);
// Left-right mirror of a plain image.
void PxMirror(TPxPlainImage& image);
// The bytes of one pixel of the format standing for a background colour
// (gray formats take its gray level, px8p the nearest palette entry).
void PxBackgroundPixel(TPxBitmap* bitmap, TRGBColor color, uint8_t out[8]);

// Serves the rows of an image for reading while another image is written:
// memory images are read in place, other storage through a plain copy.
class TPxRowReader {
public:
  explicit TPxRowReader(TPxBitmap* bitmap) : FBitmap(bitmap), FDirect(bitmap->Location() == pxMemory) {
    if (!FDirect) PxReadPlain(bitmap, FCopy);
  }
  const uint8_t* Row(int y) { return FDirect ? FBitmap->ScanLine(y) : FCopy.Row(y); }

private:
  TPxBitmap* FBitmap;
  bool FDirect;
  TPxPlainImage FCopy;
};

// Makes `result` place its pixels (memory or temporary file) by the same
// threshold as `like`.
inline void PxPrepareLike(TPxBitmap& result, TPxBitmap* like) { result.SetMemoryThreshold(like->MemoryThreshold()); }

// Replaces the pixels of `bitmap` by those of `result` (which is left
// empty), keeping the bitmap's palette and alpha channel. Storage is handed
// over without copying unless the bitmap lives in a system bitmap.
void PxReplacePixels(TPxBitmap* bitmap, TPxBitmap& result);
