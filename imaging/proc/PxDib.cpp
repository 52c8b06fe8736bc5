/*
 * Converts between device-independent bitmaps (DIBs) held in memory and bitmap objects, and adds
 * gamma correction and copying helpers. Each read goes through ParseDib, which checks the header
 * against the block size and fills a TDibLayout; DecodeDib then allocates the target and hands
 * that layout to the YUV, run-length or uncompressed decoder. The decoders fetch their output rows
 * from TRowSink, so the bottom-up or top-down order is settled in one place. Output pixels are
 * 1-bit, or 24-bit in blue, green, red order. Writing goes the other way in _CopyBitmaptoDIBEx,
 * which builds a bottom-up DIB in a global memory block.
 */
#include "imaging/proc/PxDib.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/proc/PxBits.h"
#include "imaging/proc/PxColorReduce.h"
#include "imaging/proc/PxRowColors.h"
#include "platform/core/Graphics.h"

namespace {

inline uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Assembles the value byte by byte, so p needs no alignment and the result is little-endian on any
// host. Each byte is widened before its shift, because shifting a promoted int by 24 could reach
// the sign bit.
inline uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Rows are padded to whole 32-bit words. Ten pixels of 24 bits are 240 bits, (240 + 31) / 32 = 8
// words, so 32 bytes, of which 30 hold pixels. The 64-bit arithmetic keeps wide rows from
// overflowing.
inline int64_t DibRowLength(int64_t width, int bits) { return ((width * bits + 31) / 32) * 4; }

// One colour mask of a bit-field DIB: value = (pixel & mask) >> shift, then
// scaled to 8 bits by dropping or appending low bits.
struct TMaskChannel {
  uint32_t Mask = 0;
  int Shift = 0;
  int Width = 0;
  void Set(uint32_t mask) {
    Mask = mask;
    // countr_zero(0) would give 32, and shifting a 32-bit value by that much is undefined, so an
    // empty mask gets shift 0 and Get answers 0 for it.
    Shift = mask ? std::countr_zero(mask) : 0;
    Width = std::popcount(mask);
  }
  uint8_t Get(uint32_t pixel) const {
    if (!Mask) return 0;
    const uint32_t v = (pixel & Mask) >> Shift;
    if (Width >= 8) return static_cast<uint8_t>(v >> (Width - 8));
    // The missing low bits become zero and are not filled by repetition. With mask 0x7C00 (shift
    // 10, width 5) a full channel of 31 becomes 31 << 3 = 248, not 255.
    return static_cast<uint8_t>(v << (8 - Width));
  }
};

// A DIB checked against the bytes it came in.
struct TDibLayout {
  int Width = 0;
  int Height = 0;  // rows, always positive
  bool TopDown = false;
  int BitCount = 0;
  uint32_t Compression = 0;
  std::vector<TRGBColor> Table;  // colour table (<= 8 bits)
  TMaskChannel Red, Green, Blue;
  bool UseMasks = false;
  // Points into the caller's memory and is not owned. That memory must stay valid, and locked if
  // it is a global block, for as long as the layout is in use.
  const uint8_t* Pixels = nullptr;
  size_t PixelsSize = 0;
  // Distance between stored rows, padding included; for planar YUV it is the luma row only. The
  // run-length decoder does not use it, since its rows have no fixed length.
  int64_t RowLength = 0;
  int Yuv = 0;  // a TYuvLayout for FourCC DIBs, else 0
};

// YUV layouts of FourCC DIBs (video frames).
enum TYuvLayout {
  // Has the value 0, so ParseDib can test the result of YuvLayoutOf directly as a condition.
  yuvNone,
  yuvI420,  // planar Y, U, V; chroma halved both ways
  yuvYV12,  // planar Y, V, U
  yuvYVU9,  // planar Y, V, U; chroma quartered both ways
  yuvYUY2,  // Y0 U Y1 V
  yuvYVYU,  // Y0 V Y1 U
  yuvUYVY,  // U Y0 V Y1
  yuvCYUV,  // U Y0 V Y1, top-down when the height is negative
  yuvIYU1,  // U Y0 Y1 V Y2 Y3
  yuvIYU2,  // U Y V
  yuvY211,  // Y0 U Y1 V for four pixels Y0 Y0 Y1 Y1
  yuvY41P,  // U0 Y0 V0 Y1 U4 Y2 V4 Y3 Y4 Y5 Y6 Y7, top-down when negative
  yuvCLJR,  // one word per four pixels: V 0-5, U 6-11, Y 12-16, 17-21, 22-26, 27-31
};

// Packs four characters with the first in the lowest byte, matching how Get32 reads the
// compression field: "YUY2" gives 0x32595559. The parameter type admits only literals of four
// characters plus the terminator, and constexpr lets the results serve as case labels.
constexpr uint32_t FourCC(const char (&t)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(t[0])) | static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(t[3])) << 24;
}

// The match is exact and case-sensitive, so "cyuv" is recognised only in lower case. Several codes
// can share one layout.
int YuvLayoutOf(uint32_t compression) {
  switch (compression) {
    case FourCC("I420"):
    case FourCC("IYUV"): return yuvI420;
    case FourCC("YV12"): return yuvYV12;
    case FourCC("YVU9"): return yuvYVU9;
    case FourCC("YUY2"):
    case FourCC("YUNV"): return yuvYUY2;
    case FourCC("YVYU"): return yuvYVYU;
    case FourCC("UYVY"):
    case FourCC("UYNV"): return yuvUYVY;
    case FourCC("cyuv"): return yuvCYUV;
    case FourCC("IYU1"): return yuvIYU1;
    case FourCC("IYU2"): return yuvIYU2;
    case FourCC("Y211"): return yuvY211;
    case FourCC("Y41P"): return yuvY41P;
    case FourCC("CLJR"): return yuvCLJR;
    default: return yuvNone;
  }
}

// Bytes of one packed row, or of the luma plane's row for planar layouts.
int64_t YuvRowBytes(int layout, int64_t w) {
  // Packed layouts store whole pixel groups, so the width is rounded up to a full group. A yuvYUY2
  // row of 5 pixels takes 3 pairs of 4 bytes, 12 in all; a yuvY41P row of 9 pixels takes 2 groups
  // of 12 bytes. There is no further rounding to 32-bit words as in DibRowLength.
  switch (layout) {
    case yuvYUY2:
    case yuvYVYU:
    case yuvUYVY:
    case yuvCYUV: return (w + 1) / 2 * 4;
    case yuvIYU1: return (w + 3) / 4 * 6;
    case yuvIYU2: return w * 3;
    case yuvY211:
    case yuvCLJR: return (w + 3) / 4 * 4;
    case yuvY41P: return (w + 7) / 8 * 12;
    default: return w;
  }
}

// Bounds both sides at 1,048,576 pixels, so that dimensions fit an int, 3 * width does too, and
// the products of row length and height stay far inside 64 bits.
constexpr int64_t MaxDibDimension = 1 << 20;

// Parses and checks the header; false when the DIB is damaged or of a layout
// this reader does not handle.
bool ParseDib(const uint8_t* dib, size_t size, const void* pixels, size_t pixelsSize, TDibLayout& L) {
  // Twelve bytes are the core header, the smallest accepted, so the reads in that branch stay
  // inside the block; longer headers are checked again before their fields are read. When the
  // result is false, L may be partly filled and must not be used.
  if (!dib || size < 12) return false;
  const uint32_t headerSize = Get32(dib);
  int64_t width, height;
  int planes, bits;
  uint32_t compression = PxBI_RGB, clrUsed = 0;
  size_t tableEntrySize = 4;
  if (headerSize == 12) {  // core header: 16-bit sizes, 3-byte table entries
    width = Get16(dib + 4);
    height = Get16(dib + 6);
    planes = Get16(dib + 8);
    bits = Get16(dib + 10);
    tableEntrySize = 3;
  } else {
    if (headerSize < 40 || headerSize > size) return false;
    // Width and height are signed here, unlike in the core header. A negative height marks a
    // top-down DIB and is made positive below, after the range check.
    width = static_cast<int32_t>(Get32(dib + 4));
    height = static_cast<int32_t>(Get32(dib + 8));
    planes = Get16(dib + 12);
    bits = Get16(dib + 14);
    compression = Get32(dib + 16);
    clrUsed = Get32(dib + 32);
  }
  if (planes != 1) return false;
  if (width <= 0 || height == 0 || width > MaxDibDimension || height > MaxDibDimension ||
      height < -MaxDibDimension)
    return false;
  L.Width = static_cast<int>(width);
  L.TopDown = height < 0;
  L.Height = static_cast<int>(height < 0 ? -height : height);
  L.BitCount = bits;
  L.Compression = compression;
  if (const int yuv = YuvLayoutOf(compression)) {
    // Video frames: rows from the pixel pointer (or after the header), no
    // colour table. Positive heights are stored top-down except for cyuv and
    // Y41P, which are top-down when negative.
    L.Yuv = yuv;
    L.TopDown = (yuv == yuvCYUV || yuv == yuvY41P) ? height < 0 : height > 0;
    L.Pixels = pixels ? static_cast<const uint8_t*>(pixels) : dib + headerSize;
    L.PixelsSize = pixels ? pixelsSize : size - headerSize;
    const int64_t w = L.Width, h = L.Height;
    // Counts the luma or packed rows first and adds two chroma planes for planar layouts. A 5 x 5
    // yuvI420 frame needs 25 + 2 * 2 * 2 = 33 bytes, as halved sizes round down. The minimum sizes
    // below guarantee at least one chroma sample each way, which DecodeYuv relies on when it
    // clamps to the last one.
    int64_t need = YuvRowBytes(yuv, w) * h;
    if (yuv == yuvI420 || yuv == yuvYV12) {
      if (w < 2 || h < 2) return false;
      need += 2 * (w / 2) * (h / 2);
    } else if (yuv == yuvYVU9) {
      if (w < 4 || h < 4) return false;
      need += 2 * (w / 4) * (h / 4);
    }
    L.RowLength = YuvRowBytes(yuv, w);
    // YUV frames finish here, so their bit count is never checked against the list below;
    // DecodeDib allows for a count of 0.
    return need <= static_cast<int64_t>(L.PixelsSize);
  }
  switch (bits) {
    case 1:
    case 4:
    case 8:
      if (compression == PxBI_RLE8 && bits != 8) return false;
      if (compression == PxBI_RLE4 && bits != 4) return false;
      if (compression != PxBI_RGB && compression != PxBI_RLE8 && compression != PxBI_RLE4) return false;
      break;
    case 16:
    case 32:
      if (compression != PxBI_RGB && compression != PxBI_BITFIELDS) return false;
      break;
    case 24:
      if (compression != PxBI_RGB) return false;
      break;
    default:
      return false;
  }
  // Run-length DIBs are stored bottom-up only.
  if (L.TopDown && (compression == PxBI_RLE8 || compression == PxBI_RLE4)) return false;

  // From here pos moves past the header, then any separate masks, then the colour table, and so
  // ends at the pixels when they follow in the same block.
  size_t pos = headerSize;
  if (compression == PxBI_BITFIELDS) {
    size_t maskPos = 40;
    // After a 40-byte header the masks are separate data and push the colour table back by 12
    // bytes. Longer headers hold the masks at the same offset 40 within themselves, so pos must
    // not move.
    if (headerSize == 40) {
      maskPos = pos;
      pos += 12;
    }
    if (maskPos + 12 > size) return false;
    L.Red.Set(Get32(dib + maskPos));
    L.Green.Set(Get32(dib + maskPos + 4));
    L.Blue.Set(Get32(dib + maskPos + 8));
    L.UseMasks = true;
  } else if (bits == 16) {
    // Without explicit masks, 16-bit pixels are 5-5-5: red in bits 10-14, green in 5-9, blue in
    // 0-4, with the top bit ignored.
    L.Red.Set(0x7C00);
    L.Green.Set(0x03E0);
    L.Blue.Set(0x001F);
    L.UseMasks = true;
  }
  size_t entries = 0;
  if (bits <= 8) {
    const size_t full = size_t(1) << bits;
    // A count of 0 means a full table, 16 entries for 4-bit pixels. A shorter table is accepted,
    // so pixels may hold indices beyond its end; TableColor deals with those.
    entries = clrUsed ? clrUsed : full;
    if (entries > 256) return false;
  } else {
    if (clrUsed > 256) return false;
    entries = clrUsed;  // optional table of the optimal colours, skipped
  }
  // Must precede the loop that reads the entries. It also applies to the skipped table of deeper
  // formats, so that size - pos below cannot wrap around.
  if (pos + entries * tableEntrySize > size) return false;
  if (bits <= 8) {
    L.Table.resize(entries);
    for (size_t i = 0; i < entries; ++i) {
      const uint8_t* e = dib + pos + i * tableEntrySize;
      // Both entry sizes begin with blue, green, red; the fourth byte of a 4-byte entry is
      // ignored.
      L.Table[i] = TRGBColor{e[0], e[1], e[2]};
    }
  }
  pos += entries * tableEntrySize;

  if (pixels) {
    // With a separate pixel pointer the header, masks and colour table still come from dib; only
    // the pixel data lies elsewhere.
    L.Pixels = static_cast<const uint8_t*>(pixels);
    L.PixelsSize = pixelsSize;
  } else {
    L.Pixels = dib + pos;
    L.PixelsSize = size - pos;
  }
  L.RowLength = DibRowLength(L.Width, bits);
  if (compression == PxBI_RLE8 || compression == PxBI_RLE4) {
    // A run-length DIB cannot describe more than a bounded number of pixels
    // per byte in practice; refuse headers that promise vastly more.
    const int64_t pixelsCount = static_cast<int64_t>(L.Width) * L.Height;
    // The floor of 1,048,576 pixels lets small blocks describe ordinary pages, such as blank ones.
    // The ratio takes over above 1024 bytes: 2000 bytes of data allow 2,048,000 pixels.
    const int64_t allowed = std::max<int64_t>(int64_t(1) << 20, static_cast<int64_t>(L.PixelsSize) * 1024);
    if (pixelsCount > allowed) return false;
  } else {
    // Every row, the last included, must be present with its full padding. DecodeUncompressed
    // depends on this and makes no bounds checks of its own.
    if (L.RowLength * L.Height > static_cast<int64_t>(L.PixelsSize)) return false;
  }
  return true;
}

inline TRGBColor TableColor(const TDibLayout& L, unsigned index) {
  // An index past the table yields a default-constructed colour instead of a read outside the
  // vector.
  return index < L.Table.size() ? L.Table[index] : TRGBColor{};
}

// Writes one decoded row (DIB order: row 0 is the bottom unless top-down).
class TRowSink {
public:
  // Keeps a reference to the layout, so the layout must outlive the sink.
  TRowSink(TPxBaseBitmap* target, const TDibLayout& L) : FTarget(target), FL(L) {}
  uint8_t* Row(int dibRow) {
    const int y = FL.TopDown ? dibRow : FL.Height - 1 - dibRow;
    return FTarget->ScanLine(y);
  }

private:
  TPxBaseBitmap* FTarget;
  const TDibLayout& FL;
};

// Copying three bytes of the colour relies on TRGBColor storing its channels in the order of a
// 24-bit pixel.
void ConvertIndexRow(const TDibLayout& L, const uint8_t* indices, uint8_t* out) {
  for (int x = 0; x < L.Width; ++x) {
    const TRGBColor c = TableColor(L, indices[x]);
    std::memcpy(out + 3 * x, &c, 3);
  }
}

void DecodeUncompressed(const TDibLayout& L, TPxBaseBitmap* target, int outLen) {
  TRowSink sink(target, L);
  std::vector<uint8_t> indices(static_cast<size_t>(L.Width));
  // A 1-bit DIB keeps its bits; they are inverted when entry 0 is the
  // lighter colour, so that a set bit is white.
  bool invert = false;
  if (L.BitCount == 1) {
    // A table with just one entry is treated as if its second were white. Equal gray levels leave
    // the bits as they are.
    const TRGBColor c0 = TableColor(L, 0), c1 = L.Table.size() > 1 ? L.Table[1] : MakeRGBColor(255, 255, 255);
    invert = GrayLevel(c0) > GrayLevel(c1);
  }
  const int usedBits = L.Width % 8;
  for (int r = 0; r < L.Height; ++r) {
    const uint8_t* src = L.Pixels + static_cast<int64_t>(r) * L.RowLength;
    uint8_t* out = sink.Row(r);
    // Clears the whole target row first, so bytes beyond the last pixel have a defined value.
    std::memset(out, 0, static_cast<size_t>(outLen));
    switch (L.BitCount) {
      case 1: {
        const int n = (L.Width + 7) / 8;
        std::memcpy(out, src, static_cast<size_t>(n));
        if (invert) InvertBytes(out, n);
        // Clears the bits behind the last pixel, which the copy may have filled and the inversion
        // may have set. At width 10, two bits of the last byte are used and the mask is 0xC0.
        if (usedBits) out[n - 1] &= static_cast<uint8_t>(0xFF << (8 - usedBits));
        break;
      }
      case 4:
        for (int x = 0; x < L.Width; ++x)
          indices[static_cast<size_t>(x)] = (x & 1) ? (src[x >> 1] & 15) : (src[x >> 1] >> 4);
        ConvertIndexRow(L, indices.data(), out);
        break;
      case 8:
        // At 8 bits the stored bytes already are the colour indices, so they need no unpacking.
        ConvertIndexRow(L, src, out);
        break;
      case 16:
        for (int x = 0; x < L.Width; ++x) {
          const uint32_t p = Get16(src + 2 * x);
          out[3 * x] = L.Blue.Get(p);
          out[3 * x + 1] = L.Green.Get(p);
          out[3 * x + 2] = L.Red.Get(p);
        }
        break;
      case 24:
        std::memcpy(out, src, static_cast<size_t>(L.Width) * 3);
        break;
      case 32:
        for (int x = 0; x < L.Width; ++x) {
          const uint8_t* p = src + 4 * x;
          if (L.UseMasks) {
            const uint32_t v = Get32(p);
            out[3 * x] = L.Blue.Get(v);
            out[3 * x + 1] = L.Green.Get(v);
            out[3 * x + 2] = L.Red.Get(v);
          } else {
            // Without masks a 32-bit pixel is blue, green, red and a fourth byte, which is
            // dropped.
            std::memcpy(out + 3 * x, p, 3);
          }
        }
        break;
    }
  }
}

// RLE8 and RLE4: decoded row by row into colour indices; pixels a run does
// not reach keep index 0. Runs past the right edge are clipped, data past
// the last row or the end of the block ends the decoding.
void DecodeRle(const TDibLayout& L, TPxBaseBitmap* target, int outLen) {
  TRowSink sink(target, L);
  const bool four = L.Compression == PxBI_RLE4;
  std::vector<uint8_t> indices(static_cast<size_t>(L.Width), 0);
  const uint8_t* p = L.Pixels;
  const uint8_t* end = L.Pixels + L.PixelsSize;
  int x = 0, row = 0;
  // Emits the current row and resets the index buffer to 0 for the next one. It leaves x alone,
  // which the delta case needs, and must be called only while row < L.Height.
  auto flush = [&]() {
    uint8_t* out = sink.Row(row);
    std::memset(out, 0, static_cast<size_t>(outLen));
    ConvertIndexRow(L, indices.data(), out);
    std::fill(indices.begin(), indices.end(), 0);
    ++row;
  };
  auto put = [&](int v) {
    // Clipped pixels still advance x, so the rest of an overlong run is swallowed and does not
    // wrap onto the next row.
    if (x < L.Width) indices[static_cast<size_t>(x)] = static_cast<uint8_t>(v);
    ++x;
  };
  bool done = false;
  // Each code takes two bytes, so a lone last byte ends the decoding. However the loop ends, the
  // flush loop at the bottom writes the row in progress and fills the remaining rows with index 0.
  while (!done && row < L.Height && end - p >= 2) {
    const int count = p[0], value = p[1];
    p += 2;
    if (count > 0) {
      // A 4-bit run alternates the two halves of its value, high half first: count 5 with value
      // 0x12 gives 1, 2, 1, 2, 1.
      for (int i = 0; i < count; ++i) put(four ? ((i & 1) ? (value & 15) : (value >> 4)) : value);
      continue;
    }
    switch (value) {
      case 0:  // end of line
        flush();
        x = 0;
        break;
      case 1:  // end of bitmap
        done = true;
        break;
      case 2: {  // delta
        if (end - p < 2) {
          done = true;
          break;
        }
        const int dx = p[0], dy = p[1];
        p += 2;
        // Moving down writes the current row with what it holds so far, then rows of index 0 for
        // those skipped. The column carries over: from x = 4, a delta of dx 3 and dy 2 continues
        // at x = 7 two rows on.
        for (int i = 0; i < dy && row < L.Height; ++i) flush();
        x += dx;
        break;
      }
      default: {  // absolute run of `value` pixels, padded to a word
        const int n = value;
        // Two 4-bit pixels share a byte, so 5 pixels take 3 bytes and are padded to 4.
        const int64_t bytes = four ? (n + 1) / 2 : n;
        const int64_t padded = (bytes + 1) & ~int64_t(1);
        // Tests the pixel bytes without the padding, so a final run that lacks only its pad byte
        // is still decoded. A run with missing pixels is dropped whole.
        if (end - p < bytes) {
          done = true;
          break;
        }
        for (int i = 0; i < n; ++i) put(four ? ((i & 1) ? (p[i >> 1] & 15) : (p[i >> 1] >> 4)) : p[i]);
        // The limit keeps p from passing end when the pad byte is absent.
        p += std::min<int64_t>(padded, end - p);
        break;
      }
    }
  }
  while (row < L.Height) flush();
}

// Clamps while the value is still a double, because converting an out-of-range double to uint8_t
// is undefined.
inline uint8_t YuvClamp(double v) {
  const double r = std::nearbyint(v);
  return r < 0 ? 0 : r > 255 ? 255 : static_cast<uint8_t>(r);
}

// BT.601 studio range.
inline void YuvToRgb(int y, int u, int v, uint8_t* out) {
  // Luma 16 maps to black and 235 to white: with both chroma values at 128, 1.164 * 219 = 254.9
  // rounds to 255 in all channels. Output order is blue, green, red.
  const double yy = 1.164 * (y - 16), uu = u - 128, vv = v - 128;
  out[0] = YuvClamp(yy + 2.018 * uu);
  out[1] = YuvClamp(yy - 0.813 * vv - 0.391 * uu);
  out[2] = YuvClamp(yy + 1.596 * vv);
}

void DecodeYuv(const TDibLayout& L, TPxBaseBitmap* target, int outLen) {
  TRowSink sink(target, L);
  const int w = L.Width, h = L.Height;
  const uint8_t* base = L.Pixels;
  const int64_t rowBytes = L.RowLength;
  for (int r = 0; r < h; ++r) {
    uint8_t* out = sink.Row(r);
    std::memset(out, 0, static_cast<size_t>(outLen));
    const uint8_t* row = base + rowBytes * r;
    switch (L.Yuv) {
      case yuvI420:
      case yuvYV12:
      case yuvYVU9: {
        const int div = L.Yuv == yuvYVU9 ? 4 : 2;
        const int64_t cw = w / div, ch = h / div;
        // The chroma planes follow the luma plane directly. For a 4 x 4 yuvI420 frame, U starts at
        // byte 16 and V at byte 20; the other two planar layouts store V first.
        const uint8_t* first = base + int64_t(w) * h;
        const uint8_t* second = first + cw * ch;
        const uint8_t* uPlane = L.Yuv == yuvI420 ? first : second;
        const uint8_t* vPlane = L.Yuv == yuvI420 ? second : first;
        // Chroma sizes round down, so odd edges reuse the last sample. At width 5 there are 2
        // samples per row, and pixel 4 would ask for sample 2 but gets sample 1. The column below
        // is clamped likewise.
        const int64_t cr = std::min<int64_t>(r / div, ch - 1);
        for (int x = 0; x < w; ++x) {
          const int64_t cx = std::min<int64_t>(x / div, cw - 1);
          YuvToRgb(row[x], uPlane[cr * cw + cx], vPlane[cr * cw + cx], out + 3 * x);
        }
        break;
      }
      case yuvYUY2:
      case yuvYVYU:
      case yuvUYVY:
      case yuvCYUV:
        for (int x = 0; x < w; ++x) {
          // Each 4-byte group serves two pixels, which share U and V and differ only in Y.
          const uint8_t* q = row + (x / 2) * 4;
          int y, u, v;
          if (L.Yuv == yuvYUY2) {
            y = q[(x & 1) * 2], u = q[1], v = q[3];
          } else if (L.Yuv == yuvYVYU) {
            y = q[(x & 1) * 2], v = q[1], u = q[3];
          } else {
            y = q[1 + (x & 1) * 2], u = q[0], v = q[2];
          }
          YuvToRgb(y, u, v, out + 3 * x);
        }
        break;
      case yuvIYU1:
        for (int x = 0; x < w; ++x) {
          // Positions of the four luma bytes within a 6-byte group; U at 0 and V at 3 are shared
          // by all four pixels.
          static const int yAt[4] = {1, 2, 4, 5};
          const uint8_t* q = row + (x / 4) * 6;
          YuvToRgb(q[yAt[x & 3]], q[0], q[3], out + 3 * x);
        }
        break;
      case yuvIYU2:
        for (int x = 0; x < w; ++x) YuvToRgb(row[3 * x + 1], row[3 * x], row[3 * x + 2], out + 3 * x);
        break;
      case yuvY211:
        for (int x = 0; x < w; ++x) {
          const uint8_t* q = row + (x / 4) * 4;
          YuvToRgb((x & 3) < 2 ? q[0] : q[2], q[1], q[3], out + 3 * x);
        }
        break;
      case yuvY41P:
        for (int x = 0; x < w; ++x) {
          static const int yAt[8] = {1, 3, 5, 7, 8, 9, 10, 11};
          const uint8_t* q = row + (x / 8) * 12;
          // A 12-byte group holds two chroma pairs, one for pixels 0-3 and one for pixels 4-7.
          const bool second = (x & 7) >= 4;
          YuvToRgb(q[yAt[x & 7]], second ? q[4] : q[0], second ? q[6] : q[2], out + 3 * x);
        }
        break;
      case yuvCLJR:
        for (int x = 0; x < w; ++x) {
          const uint32_t word = Get32(row + (x / 4) * 4);
          const int y = static_cast<int>((word >> (12 + 5 * (x & 3))) & 31);
          YuvToRgb(y, static_cast<int>((word >> 6) & 63), static_cast<int>(word & 63), out + 3 * x);
        }
        break;
    }
  }
}

// Returns the bit count of the source, not of the target, and 0 for failure. A DIB that fails the
// checks leaves the target untouched, as nothing is allocated before ParseDib succeeds.
int DecodeDib(const void* dib, size_t dibSize, TPxBaseBitmap* target, const void* pixels, size_t pixelsSize) {
  if (!target) return 0;
  TDibLayout L;
  if (!ParseDib(static_cast<const uint8_t*>(dib), dibSize, pixels, pixelsSize, L)) return 0;
  // Only plain 1-bit DIBs stay 1-bit. 4-bit and 8-bit ones are expanded through their colour table
  // to 24 bits, so the target gets no palette.
  const TPxBitmapPixelFormat format = L.BitCount == 1 && !L.Yuv ? px1g : px24RGB;
  target->Allocate(L.Width, L.Height, format);
  // Success of the allocation is judged by the resulting size and format; the decoders would
  // otherwise write rows of the wrong shape.
  if (target->Width() != L.Width || target->Height() != L.Height || target->PixelFormat() != format) return 0;
  const int outLen = target->RowLength();
  // Row access is switched for the decoding only, and the caller's setting is put back afterwards.
  const TPxRowAccess savedAccess = target->RowAccess();
  target->SetRowAccess(pxraReadWrite);
  if (L.Yuv)
    DecodeYuv(L, target, outLen);
  else if (L.Compression == PxBI_RLE8 || L.Compression == PxBI_RLE4)
    DecodeRle(L, target, outLen);
  else
    DecodeUncompressed(L, target, outLen);
  target->SetRowAccess(savedAccess);
  // A bit count of 0 would read as failure to the caller, so such a video frame reports the depth
  // it was decoded to.
  if (L.Yuv && L.BitCount <= 0) return 24;
  return L.BitCount;
}

}  // namespace

// Note the parameter order: y2 comes before x2. The rectangle excludes x2 and y2, is clipped to
// the bitmap, and yields nullptr when nothing remains. The returned block belongs to the caller,
// who must free it.
HGLOBAL _CopyBitmaptoDIBEx(TPxBitmap* bitmap, int x1, int y1, int y2, int x2) {
  if (!bitmap || bitmap->IsEmpty()) return nullptr;
  // Zero stands for the full extent, so passing 0 for all four coordinates copies the whole
  // bitmap.
  if (x2 == 0) x2 = bitmap->Width();
  if (y2 == 0) y2 = bitmap->Height();
  if (x1 < 0) x1 = 0;
  if (y1 < 0) y1 = 0;
  if (x2 > bitmap->Width()) x2 = bitmap->Width();
  if (y2 > bitmap->Height()) y2 = bitmap->Height();
  if (x1 >= x2 || y1 >= y2) return nullptr;
  const TPxBitmapPixelFormat f = bitmap->PixelFormat();
  const int bits = f == px1g ? 1 : (f == px8g || f == px8p) ? 8 : 24;
  const int w = x2 - x1, h = y2 - y1;
  const int tableEntries = bits == 1 ? 2 : bits == 8 ? 256 : 0;
  const int64_t rowLen = DibRowLength(w, bits);
  // The size covers the 40-byte header, the colour table and the padded rows, plus 4 bytes left
  // over behind the last row. A 10 x 2 area at 24 bits takes 44 + 2 * 32 = 108 bytes.
  const int64_t total = 44 + int64_t(tableEntries) * 4 + rowLen * h;
  HGLOBAL block = GlobalAlloc(static_cast<size_t>(total));
  if (!block) return nullptr;
  auto* dib = static_cast<uint8_t*>(GlobalLock(block));
  Put32(dib, 40);
  Put32(dib + 4, static_cast<uint32_t>(w));
  // The positive height declares the rows bottom-up, which the reversed row order in the copy loop
  // must match.
  Put32(dib + 8, static_cast<uint32_t>(h));
  Put16(dib + 12, 1);
  Put16(dib + 14, static_cast<uint16_t>(bits));
  Put32(dib + 16, PxBI_RGB);
  Put32(dib + 20, 0);
  Put32(dib + 24, PxDibPixelsPerMetre);
  Put32(dib + 28, PxDibPixelsPerMetre);
  uint8_t* table = dib + 40;
  if (bits == 1) {
    std::memset(table + 4, 255, 4);  // entry 0 black, entry 1 white
  } else if (f == px8g) {
    for (int i = 0; i < 256; ++i) std::memset(table + 4 * i, i, 3);
  } else if (f == px8p) {
    const int n = IntMin(bitmap->PaletteCount(), 256);
    for (int i = 0; i < n; ++i) {
      const TRGBColor c = bitmap->GetPaletteColor(i);
      table[4 * i] = c.b;
      table[4 * i + 1] = c.g;
      table[4 * i + 2] = c.r;
    }
  }
  uint8_t* rows = table + tableEntries * 4;
  const TPxRowAccess saved = bitmap->RowAccess();
  bitmap->SetRowAccess(pxraRead);
  // Needed only for formats converted to 24 bits on the way. It spans the full bitmap width
  // because a whole row is converted before the part from x1 on is copied.
  std::vector<TRGBColor> colors(bits == 24 && f != px24RGB ? static_cast<size_t>(bitmap->Width()) : 0);
  const int srcLen = bitmap->RowLength();
  for (int y = y1; y < y2; ++y) {
    const uint8_t* src = bitmap->ScanLine(y);
    uint8_t* out = rows + rowLen * (y2 - 1 - y);
    if (bits == 1) {
      // The left edge may fall inside a byte, so 1-bit rows are copied from a bit position and not
      // with memcpy.
      CopyBits(out, src, 0, srcLen, w, x1);
    } else if (bits == 8) {
      std::memcpy(out, src + x1, static_cast<size_t>(w));
    } else if (f == px24RGB) {
      std::memcpy(out, src + 3 * x1, static_cast<size_t>(w) * 3);
    } else {
      PxRowToColors(bitmap, src, bitmap->Width(), colors.data());
      std::memcpy(out, colors.data() + x1, static_cast<size_t>(w) * 3);
    }
  }
  bitmap->SetRowAccess(saved);
  GlobalUnlock(block);
  return block;
}

int DIBToPxBitmap(const void* dib, size_t dibSize, TPxBitmap* bitmap, const void* pixels, size_t pixelsSize) {
  return DecodeDib(dib, dibSize, bitmap, pixels, pixelsSize);
}

int DIBToPxBitmap(HGLOBAL dib, TPxBitmap* bitmap, const void* pixels, size_t pixelsSize) {
  if (!dib) return 0;
  const void* p = GlobalLock(dib);
  // The block size limits the parsing. GlobalSize may exceed the size originally requested, so it
  // is an upper bound on the DIB's length. Decoding finishes before the unlock, since the layout
  // points into the locked memory.
  const int r = DecodeDib(p, GlobalSize(dib), bitmap, pixels, pixelsSize);
  GlobalUnlock(dib);
  return r;
}

// Decodes exactly as DIBToPxBitmap does, but accepts any TPxBaseBitmap as the target.
int DIBToDibbitmap(const void* dib, size_t dibSize, TPxBaseBitmap* target, const void* pixels, size_t pixelsSize) {
  return DecodeDib(dib, dibSize, target, pixels, pixelsSize);
}

int DIBToDibbitmap(HGLOBAL dib, TPxBaseBitmap* target, const void* pixels, size_t pixelsSize) {
  if (!dib) return 0;
  const void* p = GlobalLock(dib);
  const int r = DecodeDib(p, GlobalSize(dib), target, pixels, pixelsSize);
  GlobalUnlock(dib);
  return r;
}

void GammaCorrectDIB(HGLOBAL dib, double gamma) {
  // Written as a negated comparison so that NaN is turned away together with zero and negative
  // values.
  if (!dib || !(gamma > 0)) return;
  auto* p = static_cast<uint8_t*>(GlobalLock(dib));
  TDibLayout L;
  // Only uncompressed 24-bit DIBs are changed; any other block is left as it was. Colour tables
  // are not corrected.
  if (ParseDib(p, GlobalSize(dib), nullptr, 0, L) && L.BitCount == 24 && L.Compression == PxBI_RGB) {
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) {
      // Gamma above 1 lightens the middle tones while 0 and 255 stay fixed: with gamma 2, a value
      // of 64 becomes 255 * sqrt(64 / 255) = 127.7, rounded to 128.
      const double v = std::nearbyint(255.0 * std::pow(i / 255.0, 1.0 / gamma));
      table[i] = v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v);
    }
    // The pixels are part of the block locked above, because ParseDib got no separate pixel
    // pointer, so writing through the cast changes the DIB in place.
    auto* pixels = const_cast<uint8_t*>(L.Pixels);
    for (int r = 0; r < L.Height; ++r) {
      uint8_t* row = pixels + r * L.RowLength;
      // One table serves all three channels, so their order does not matter. The loop stops before
      // the row padding.
      for (int i = 0; i < 3 * L.Width; ++i) row[i] = table[row[i]];
    }
  }
  GlobalUnlock(dib);
}

void AssignTBitmap(const TBitmap* source, TBitmap* target) {
  if (!source || !target || source == target) return;
  if (source->Width() <= 0 || source->Height() <= 0) {
    target->SetSize(0, 0);
    target->SetPixelFormat(source->PixelFormat());
    return;
  }
  if (target->Width() != source->Width() || target->Height() != source->Height() ||
      target->PixelFormat() != source->PixelFormat()) {
    // The target is emptied before its format changes and gets its size last. When size and format
    // already match, the existing storage is reused.
    target->SetSize(0, 0);
    target->SetPixelFormat(source->PixelFormat());
    target->SetSize(source->Width(), source->Height());
  }
  const int n = source->ColorTableCount();
  if (n > 0) target->SetColorTable(0, n, source->ColorTable().data());
  // Copies all rows in one block, which relies on both bitmaps storing them contiguously with row
  // 0 at the lowest address. Equal width and format make the row lengths agree.
  std::memcpy(target->ScanLine(0), source->ScanLine(0), static_cast<size_t>(source->RowBytes() * source->Height()));
}

// The caller owns the result and must delete it. A null source gives a new bitmap with nothing
// assigned, not nullptr.
TBitmap* CopyTBitmap(const TBitmap* source) {
  auto* copy = new TBitmap();
  AssignTBitmap(source, copy);
  return copy;
}

void Expand1BitTBitmapTo24Bit(const TBitmap* source, TBitmap* target, const TPxProgressProc& progress) {
  if (!source || !target || source == target || source->PixelFormat() != pf1bit) return;
  const int w = source->Width(), h = source->Height();
  target->SetSize(1, 1);
  target->SetPixelFormat(pf24bit);
  target->SetSize(w, h);
  // Holds 24 bytes for each byte value, that is eight ready 3-byte pixels. The source's own colour
  // table is not consulted.
  const uint8_t* table = OneBitExpansionTable();
  const int full = w / 8, rest = w % 8;
  for (int y = 0; y < h; ++y) {
    const uint8_t* src = source->ScanLine(y);
    uint8_t* out = target->ScanLine(y);
    for (int i = 0; i < full; ++i) std::memcpy(out + 24 * i, table + 24 * src[i], 24);
    // Copies only the pixels that exist in the last partial byte: width 13 gives one full byte and
    // 5 remaining pixels, 15 bytes. Without a remainder, src[full] would lie beyond the row's
    // pixels.
    if (rest) std::memcpy(out + 24 * full, table + 24 * src[full], static_cast<size_t>(rest) * 3);
    // Reports finished rows, so the last call says h of h.
    PxReportRow(progress, y + 1, h);
  }
}
