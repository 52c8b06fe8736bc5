/*
 * Reads and writes one-bit bitmaps whose header numbers are stored seven bits to a byte. LoadWbmp
 * takes four such numbers through ReadMultiByte, checks them, fills params and then reads the rows
 * straight into the bitmap. SaveWbmp emits the same layout with PutMultiByte, from a px1g copy
 * where one is needed. Both report failure by setting the aborting flag, as neither returns a
 * value.
 */
#include "imaging/formats/PxWbmp.h"

#include <memory>
#include <vector>

#include "imaging/formats/PxFormatIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/io/PxView.h"
#include "imaging/io/PxWriteNotes.h"
#include "imaging/model/PxBitmap.h"

namespace {
// A multi-byte integer of at most four bytes; -1 when longer or cut short.
int64_t ReadMultiByte(pxfmt::TByteReader& r) {
  int64_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = r.Byte();
    if (c < 0) return -1;
    // Each byte adds seven bits, and a set top bit means another follows: 0x81 0x00 gives 1, then
    // 1 * 128 + 0 = 128. Four bytes hold 28 bits, so a result always fits an int.
    v = (v << 7) | (c & 0x7F);
    if (!(c & 0x80)) return v;
  }
  return -1;
}

void PutMultiByte(pxfmt::TWriter& out, uint32_t v) {
  uint8_t b[5];
  int n = 0;
  b[n++] = static_cast<uint8_t>(v & 0x7F);
  v >>= 7;
  while (v) {
    b[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
    v >>= 7;
  }
  // The groups were collected lowest first, so they go out backwards: 300 is stored as 0x2C, 0x82
  // and written as 0x82 0x2C.
  for (int i = n - 1; i >= 0; --i) out.Byte(b[i]);
}
}  // namespace

void LoadWbmp(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, TPxProgressRec& progress, bool paramsOnly) {
  pxfmt::TByteReader r(stream);
  const int64_t type = ReadMultiByte(r);
  const int64_t fixed = ReadMultiByte(r);
  const int64_t width = ReadMultiByte(r);
  const int64_t height = ReadMultiByte(r);
  r.Sync();
  // The -1 of a failed read is caught here too, since it is neither 0 nor positive.
  if (type != 0 || fixed != 0 || width <= 0 || height <= 0 ||
      !pxfmt::SizeFits(width, height, 1, pxfmt::Remaining(stream) + 1)) {
    progress.SetAborting();
    return;
  }
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  params.Width = static_cast<int>(width);
  params.Height = static_cast<int>(height);
  params.SetDpiX(DefaultDpiX);
  params.SetDpiY(DefaultDpiY);
  params.FreePalette();
  if (paramsOnly || !bitmap) return;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  bitmap->Allocate(w, h, px1g);
  progress.Count = 0;
  progress.SetUnits(h);
  const int64_t n = (w + 7) / 8;
  for (int y = 0; y < h && !progress.Aborted(); ++y) {
    if (r.Read(bitmap->ScanLine(y), n) < n) {
      progress.SetAborting();
      break;
    }
    progress.Step();
  }
  r.Sync();
}

void SaveWbmp(TStream& stream, TPxBitmap& bitmap, TPxProgressRec& progress) {
  TPxBitmap* src = &bitmap;
  std::unique_ptr<TPxBitmap> copy;
  if (bitmap.PixelFormat() != px1g) {
    copy = std::make_unique<TPxBitmap>();
    copy->Assign(&bitmap);
    copy->FreeAlphaChannel();
    copy->SetPixelFormat(px1g);
    // The outcome of the conversion is checked because the rows below are written as (w + 7) / 8
    // bytes, which another format would not match.
    if (copy->PixelFormat() != px1g) {
      progress.SetAborting();
      return;
    }
    src = copy.get();
  }
  const int w = src->Width(), h = src->Height();
  if (w <= 0 || h <= 0) {
    progress.SetAborting();
    return;
  }
  pxfmt::TWriter out(stream);
  // Type and fixed header, the two zeros LoadWbmp insists on.
  PutMultiByte(out, 0);
  PutMultiByte(out, 0);
  PutMultiByte(out, static_cast<uint32_t>(w));
  PutMultiByte(out, static_cast<uint32_t>(h));
  progress.Count = 0;
  progress.SetUnits(h);
  const int64_t n = (w + 7) / 8;
  for (int y = 0; y < h && !out.Failed() && !progress.Aborted(); ++y) {
    out.Put(src->ScanLine(y), n);
    progress.Step();
  }
  if (out.Failed()) progress.SetAborting();
}

void ReadWbmpFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress) {
  LoadWbmp(stream, bitmap, params, progress, paramsOnly);
}

void WriteWbmpFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  // The file holds white and black pixels only: what else the picture holds
  // is said.
  if (!PxIsBlackAndWhiteOnly(bitmap))
    AddWriteNote(params, NoteMadeBlackAndWhite(SavedFileKind(params, ".wbmp") + " holds black and white only"));
  NoteTransparencyDroppedIfAny(bitmap, params, ".wbmp");
  SaveWbmp(stream, bitmap, progress);
}
