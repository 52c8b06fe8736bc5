/*
 * Serialises an image field by field into one little-endian block, through a sink that hides
 * whether the bytes go to memory or to a stream. PxRawDataSize must be kept in step with the order
 * and widths written by PxWriteRawData, because the memory sink advances its pointer without
 * knowing where the buffer ends. A new field therefore needs a change in both functions.
 */
#include "imaging/model/PxRawDump.h"

#include <cstring>

#include "imaging/model/PxBitmap.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Streams.h"

namespace {
// Sends each field either to the caller's buffer or to a stream.
class TRawSink {
public:
  TRawSink(uint8_t* buffer, TStream* stream) : FBuffer(buffer), FStream(stream) {}
  void Bytes(const void* p, int64_t n) {
    if (n <= 0) return;
    if (FBuffer) {
      std::memcpy(FBuffer, p, size_t(n));
      FBuffer += n;
    } else {
      FStream->WriteBuffer(p, n);
    }
  }
  void Byte(uint8_t v) { Bytes(&v, 1); }
  void Int(int32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(uint32_t(v) >> 24)};
    Bytes(b, 4);
  }
  void Double(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(bits >> (8 * i));
    Bytes(b, 8);
  }

private:
  uint8_t* FBuffer;
  TStream* FStream;
};
}  // namespace

int64_t PxRawDataSize(TPxBitmap& image) {
  const int64_t h = image.Height();
  // The 76 fixed bytes are 20 for the tag, a zero and the palette count, 55 for geometry and
  // display settings, and 1 for the alpha flag.
  int64_t size = 76 + 3 * int64_t(image.PaletteCount()) + int64_t(image.RowLength()) * h;
  if (image.HasAlphaChannel()) size += int64_t(image.GetAlphaChannel()->RowLength()) * h + 1;
  return size;
}

void PxWriteRawData(TPxBitmap& image, void* buffer, TStream* stream) {
  if (!buffer && !stream) return;
  // Tested before the first byte goes out, so a refused dump leaves the target untouched.
  if (PxRawDataSize(image) > PxRawDataLimit) throw EInvalidArgument("Image too large for a raw dump");
  TRawSink out(static_cast<uint8_t*>(buffer), stream);
  out.Bytes("TPXBITMAPRAW", 12);
  out.Int(0);
  const int palette = image.PaletteCount();
  out.Int(palette);
  for (int i = 0; i < palette; ++i) {
    const TRGBColor c = image.GetPaletteColor(i);
    out.Bytes(&c, 3);
  }
  out.Int(image.Width());
  out.Int(image.Height());
  out.Byte(uint8_t(image.PixelFormat()));
  out.Byte(image.Full() ? 1 : 0);
  out.Int(image.PaletteColorCount());
  out.Double(image.DisplayRangeMin());
  out.Double(image.DisplayRangeMax());
  for (int i = 0; i < 4; ++i) out.Int(image.DisplayOffset(i));
  out.Byte(image.DisplayAdjust() ? 1 : 0);
  out.Int(image.DisplayContrast());
  out.Int(image.RowAlignment());
  const int rowLength = image.RowLength();
  for (int y = 0; y < image.Height(); ++y) out.Bytes(image.ScanLine(y), rowLength);
  const bool alpha = image.HasAlphaChannel();
  out.Byte(alpha ? 1 : 0);
  if (alpha) {
    // The size above counts these rows with the image's height, so the channel must be as tall as
    // the image.
    TPxBitmap* a = image.GetAlphaChannel();
    for (int y = 0; y < a->Height(); ++y) out.Bytes(a->ScanLine(y), a->RowLength());
    out.Byte(a->Full() ? 1 : 0);
  }
}
