// TPxBitmap copies, rectangles, fills, single pixels and the alpha channel,
// and the exchange with TBitmap, TPxMask and TPxDibbitmap. Every pixel is
// reached through ScanLine, so memory, temporary-file and system-bitmap
// storage behave alike.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxCmyk.h"
#include "imaging/model/PxColorSpace.h"
#include "imaging/model/PxDibbitmap.h"
#include "imaging/model/PxMask.h"
#include "imaging/proc/PxBits.h"
#include "platform/core/Graphics.h"

namespace {
// Sets an image's row access for a scope and restores it afterwards.
class TRowAccessScope {
public:
  // FOld is read in the initialiser list, before the body changes the access, so the destructor
  // can put the old mode back even when an exception leaves the scope. The image must outlive this
  // object.
  TRowAccessScope(TPxBitmap& b, TPxRowAccess access) : FBitmap(b), FOld(b.RowAccess()) { b.SetRowAccess(access); }
  ~TRowAccessScope() { FBitmap.SetRowAccess(FOld); }
  TRowAccessScope(const TRowAccessScope&) = delete;
  TRowAccessScope& operator=(const TRowAccessScope&) = delete;

private:
  TPxBitmap& FBitmap;
  TPxRowAccess FOld;
};

// The integer part of a fill value (NaN is 0; huge values saturate).
int64_t IntPart(double v) {
  if (!(v == v)) return 0;
  // The range tests must come before the cast, because converting a double that does not fit into
  // int64_t is undefined behaviour. Infinities are caught here too.
  if (v >= 9.0e18) return INT64_MAX;
  if (v <= -9.0e18) return INT64_MIN;
  return static_cast<int64_t>(std::trunc(v));
}

// Takes the low 32 bits of the whole part as a TColor. The unsigned casts make a negative value
// wrap, so -1 becomes 0xFFFFFFFF.
TRGBColor FillColor(double v) {
  return ColorToRGBColor(static_cast<TColor>(static_cast<uint32_t>(static_cast<uint64_t>(IntPart(v)))));
}

inline bool IsWhite(const TRGBColor& c) { return c.r == 255 && c.g == 255 && c.b == 255; }

// Pixel data in a row has no guaranteed alignment, so words and floats are copied out with memcpy
// and not read through a cast pointer.
inline uint16_t LoadWord(const uint8_t* p) {
  uint16_t w;
  std::memcpy(&w, p, 2);
  return w;
}
inline float LoadFloat(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}
// Puts byte 0 in the low bits whatever the byte order of the machine, which is the layout
// CmykToRgb takes.
inline uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
// Float gray to a byte: clamped to 0..1 first, NaN is black.
inline uint8_t FloatToByte(float f) {
  // Written as a negated comparison so that NaN, which fails every comparison, ends up here along
  // with zero and negative values.
  if (!(f > 0.0f)) return 0;
  if (f >= 1.0f) return 255;
  // The fraction is cut off: 0.5 gives 127.5 and is stored as 127.
  return static_cast<uint8_t>(static_cast<double>(f) * 255.0);
}

// Reduces a pixel of any handled format to 24-bit colour, for GetPixelColor and
// PxConvertForSystemBitmap. Nothing checks x, so the caller must keep it inside the row. A px8p
// pixel without a palette comes back as the default colour.
TRGBColor PixelColorOf(const uint8_t* row, int x, TPxBitmapPixelFormat f, const TRGBColor* palette) {
  switch (f) {
    // The leftmost pixel is the highest bit: x = 10 reads byte 1 with mask 0x20.
    case px1g: return (row[x >> 3] & (0x80 >> (x & 7))) ? MakeRGBColor(255, 255, 255) : TRGBColor{};
    case px8p: return palette ? palette[row[x]] : TRGBColor{};
    case px8g: return MakeRGBColor(row[x], row[x], row[x]);
    case px16g: {
      // Only the high byte survives, so 0x12FF becomes 0x12 without rounding.
      const auto v = static_cast<uint8_t>(LoadWord(row + 2 * x) >> 8);
      return MakeRGBColor(v, v, v);
    }
    case px24RGB: {
      TRGBColor c;
      std::memcpy(&c, row + 3 * x, 3);
      return c;
    }
    case px32f: {
      const uint8_t v = FloatToByte(LoadFloat(row + 4 * x));
      return MakeRGBColor(v, v, v);
    }
    case pxCMYK: return CmykToRgb(Load32(row + 4 * x));
    case pxRGB48: {
      TRGB48Color c;
      std::memcpy(&c, row + 6 * x, 6);
      return MakeRGBColor(static_cast<uint8_t>(c.r >> 8), static_cast<uint8_t>(c.g >> 8), static_cast<uint8_t>(c.b >> 8));
    }
    case pxCIELab: {
      TCIELabColor c;
      std::memcpy(&c, row + 3 * x, 3);
      return CIELabToRGB(c);
    }
    default: return TRGBColor{};
  }
}

// One pixel of a fill, in the bytes of its format (px1g: the bit).
struct TFillPixel {
  // Stays 0 for px1g, which uses Bit, and for formats MakeFillPixel does not handle. FillRect
  // relies on that to skip the latter.
  int Bytes = 0;
  uint8_t Data[8] = {};
  bool Bit = false;
  // True when the value is the format's maximum or white. Fill stores it in FFull.
  bool Full = false;
};

// Turns a fill value into stored bytes once, so the row loops only copy. Gray and index formats
// use the whole part as the sample, and colour formats read it as a TColor. floatKeepsFraction
// matters for px32f alone: with 0.5, Fill stores 0.5 while FillRect stores 0.
TFillPixel MakeFillPixel(TPxBitmapPixelFormat f, double value, bool floatKeepsFraction) {
  TFillPixel p;
  const int64_t ip = IntPart(value);
  switch (f) {
    case px1g:
      // Tested on the whole part, so 0.9 clears the bit while 1, 255 and -1 set it.
      p.Bit = ip != 0;
      p.Full = p.Bit;
      break;
    case px8p:
    case px8g:
      p.Bytes = 1;
      // Keeps the low 8 bits, so 256 becomes 0 and -1 becomes 255. The 16-bit case wraps in the
      // same way.
      p.Data[0] = static_cast<uint8_t>(ip);
      p.Full = p.Data[0] == 255;
      break;
    case px16g: {
      p.Bytes = 2;
      const auto w = static_cast<uint16_t>(ip);
      std::memcpy(p.Data, &w, 2);
      p.Full = w == 65535;
      break;
    }
    case px32f: {
      p.Bytes = 4;
      const float v = floatKeepsFraction ? static_cast<float>(value) : static_cast<float>(ip);
      std::memcpy(p.Data, &v, 4);
      p.Full = v == 1.0f;
      break;
    }
    case px24RGB: {
      const TRGBColor c = FillColor(value);
      p.Bytes = 3;
      std::memcpy(p.Data, &c, 3);
      p.Full = IsWhite(c);
      break;
    }
    case pxCMYK: {
      const TRGBColor c = FillColor(value);
      const uint32_t k = RgbToCmyk(PackRGBColor(c));
      p.Bytes = 4;
      // Low byte first, the order in which Load32 reads it back.
      for (int i = 0; i < 4; ++i) p.Data[i] = static_cast<uint8_t>(k >> (8 * i));
      p.Full = IsWhite(c);
      break;
    }
    case pxRGB48: {
      const TRGBColor c = FillColor(value);
      // Multiplying by 257 repeats the byte in both halves: 0x80 becomes 0x8080 and 255 becomes
      // 65535. Taking the high byte in PixelColorOf then returns the original value.
      const TRGB48Color w{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
                          static_cast<uint16_t>(c.b * 257)};
      p.Bytes = 6;
      std::memcpy(p.Data, &w, 6);
      p.Full = IsWhite(c);
      break;
    }
    case pxCIELab: {
      const TRGBColor c = FillColor(value);
      const TCIELabColor lab = RGBToCIELab(c);
      p.Bytes = 3;
      std::memcpy(p.Data, &lab, 3);
      p.Full = IsWhite(c);
      break;
    }
    default: break;
  }
  return p;
}

// Writes pixels x1..x2 of a row.
void FillRowSpan(uint8_t* row, int x1, int x2, const TFillPixel& p, TPxBitmapPixelFormat f) {
  // Works bit by bit up to a byte boundary, then in whole bytes, then bit by bit again. For x1 = 3
  // and x2 = 20 that is bits 3 to 7, one byte for 8 to 15, and bits 16 to 20. A span that ends
  // inside its first byte leaves whole at 0.
  if (f == px1g) {
    while (x1 <= x2 && (x1 & 7)) SetBit(row, x1++, p.Bit);
    const int whole = (x2 - x1 + 1) / 8;
    if (whole > 0) {
      std::memset(row + (x1 >> 3), p.Bit ? 0xFF : 0, static_cast<size_t>(whole));
      x1 += whole * 8;
    }
    for (int x = x1; x <= x2; ++x) SetBit(row, x, p.Bit);
    return;
  }
  if (p.Bytes == 1) {
    std::memset(row + x1, p.Data[0], static_cast<size_t>(x2 - x1 + 1));
    return;
  }
  uint8_t* d = row + static_cast<int64_t>(x1) * p.Bytes;
  for (int x = x1; x <= x2; ++x, d += p.Bytes) std::memcpy(d, p.Data, static_cast<size_t>(p.Bytes));
}

// Clips a rectangle copy to both images. A negative origin on either side
// moves the other origin by the same amount and narrows the rectangle.
bool ClipCopyRect(int& sx, int& sy, int& dx, int& dy, int& w, int& h, int sw, int sh, int dw, int dh) {
  // The sums are done in 64 bits because subtracting a large negative origin could overflow int.
  // The caller's variables are written only when something is left to copy.
  int64_t x0 = sx, y0 = sy, x1 = dx, y1 = dy, ww = w, hh = h;
  // With source x 5, target x -3 and width 10, the three hidden columns are skipped: source x
  // becomes 8, target x 0 and width 7.
  if (x1 < 0) {
    x0 -= x1;
    ww += x1;
    x1 = 0;
  }
  if (y1 < 0) {
    y0 -= y1;
    hh += y1;
    y1 = 0;
  }
  if (x0 < 0) {
    x1 -= x0;
    ww += x0;
    x0 = 0;
  }
  if (y0 < 0) {
    y1 -= y0;
    hh += y0;
    y0 = 0;
  }
  // Limits the size to what remains right of and below both origins. An origin past an edge makes
  // this negative, which the next test treats as nothing to copy.
  ww = std::min({ww, int64_t(sw) - x0, int64_t(dw) - x1});
  hh = std::min({hh, int64_t(sh) - y0, int64_t(dh) - y1});
  if (ww <= 0 || hh <= 0) return false;
  sx = static_cast<int>(x0);
  sy = static_cast<int>(y0);
  dx = static_cast<int>(x1);
  dy = static_cast<int>(y1);
  w = static_cast<int>(ww);
  h = static_cast<int>(hh);
  return true;
}

TRGBColor QuadColor(const TRGBQuad& q) { return MakeRGBColor(q.rgbRed, q.rgbGreen, q.rgbBlue); }

// A pf1bit bitmap is monochrome when its two colours are black and white;
// a colour table never set (all zero) counts as the default black and white.
bool IsMonochrome(const TBitmap* b) {
  const TRGBQuad c0 = b->GetColor(0), c1 = b->GetColor(1);
  const bool zero0 = c0.rgbRed == 0 && c0.rgbGreen == 0 && c0.rgbBlue == 0;
  const bool white1 = c1.rgbRed == 255 && c1.rgbGreen == 255 && c1.rgbBlue == 255;
  const bool zero1 = c1.rgbRed == 0 && c1.rgbGreen == 0 && c1.rgbBlue == 0;
  return zero0 && (white1 || zero1);
}

// Resizes one image without its alpha channel. Shrinking moves the wanted part to the origin
// before the size is cut. Growing sets the size first, fills the new strip and then shifts the old
// picture into place. MoveRect clips to the current size, so neither order can be swapped.
void ResizeCanvasOf(TPxBitmap& b, int newW, int newH, double fill, int hAlign, int vAlign) {
  const int w = b.Width(), h = b.Height();
  // Alignment 1 centres, 2 keeps the right or bottom edge, and other values keep the left or top.
  // An odd difference rounds down: 5 spare columns shift by 2.
  auto shiftOf = [](int d, int align) { return align == 1 ? d / 2 : align == 2 ? d : 0; };
  if (newW < w) {
    const int s = shiftOf(w - newW, hAlign);
    // Going from 100 to 60 columns centred moves columns 20 to 99 to the left edge, so the cut
    // leaves the old columns 20 to 79.
    if (s > 0) b.MoveRect(s, 0, w - 1, h - 1, 0, 0, fill);
  }
  if (newH < h) {
    const int s = shiftOf(h - newH, vAlign);
    if (s > 0) b.MoveRect(0, s, w - 1, h - 1, 0, 0, fill);
  }
  b.SetWidth(newW);
  b.SetHeight(newH);
  if (newW > w) {
    // The height is already the new one here, so the strip and the move cover all newH rows. The
    // vertical step below can then treat rows as complete, newW wide.
    b.FillRect(w, 0, newW - 1, newH - 1, fill);
    const int s = shiftOf(newW - w, hAlign);
    if (s > 0 && w > 0) b.MoveRect(0, 0, w - 1, newH - 1, s, 0, fill);
  }
  if (newH > h) {
    b.FillRect(0, h, newW - 1, newH - 1, fill);
    const int s = shiftOf(newH - h, vAlign);
    if (s > 0 && h > 0) b.MoveRect(0, 0, newW - 1, h - 1, 0, s, fill);
  }
}
}  // namespace

// Makes target a copy of source in a format a system bitmap can take: deep gray becomes px8g, and
// CMYK, 48-bit and Lab become px24RGB. Other formats are assigned unchanged.
void PxConvertForSystemBitmap(TPxBitmap& source, TPxBitmap& target) {
  const TPxBitmapPixelFormat f = source.PixelFormat();
  TPxBitmapPixelFormat tf = f;
  if (f == px16g || f == px32f) tf = px8g;
  if (f == pxCMYK || f == pxRGB48 || f == pxCIELab) tf = px24RGB;
  if (tf == f) {
    target.Assign(&source);
    return;
  }
  const int w = source.Width(), h = source.Height();
  target.Allocate(w, h, tf);
  {
    TRowAccessScope sa(source, pxraRead);
    TRowAccessScope ta(target, pxraWrite);
    std::vector<uint8_t> in(static_cast<size_t>(source.RowLength()));
    std::vector<uint8_t> out(static_cast<size_t>(target.RowLength()), 0);
    for (int y = 0; y < h; ++y) {
      std::memcpy(in.data(), source.ScanLine(y), in.size());
      for (int x = 0; x < w; ++x) {
        // No palette is needed, since px8p has already been handled by the assignment above.
        const TRGBColor c = PixelColorOf(in.data(), x, f, nullptr);
        // The formats reduced to px8g give equal channels, so red alone carries the gray value.
        if (tf == px8g)
          out[static_cast<size_t>(x)] = c.r;
        else
          std::memcpy(out.data() + 3 * static_cast<size_t>(x), &c, 3);
      }
      std::memcpy(target.ScanLine(y), out.data(), out.size());
    }
  }
  if (source.HasAlphaChannel()) target.GetAlphaChannel()->Assign(source.GetAlphaChannel());
  target.SetBWConversion(source.BWConversion());
  target.SetFull(false);
}

// A null, empty or identical source leaves this image as it was. FFull is cleared and not taken
// from the source.
void TPxBitmap::CopyFrom(TPxBitmap* source) {
  if (!source || source == this || source->IsEmpty()) return;
  CopyImageFrom(*source, false);
  FFull = false;
}

// With system-bitmap storage the rows are copied into FVclBitmap and the fields follow through
// SyncWithTBitmap. With other storage the rows are converted to the nearest TPxBitmap format, and
// an unknown pixel format changes nothing.
void TPxBitmap::CopyFromTBitmap(TBitmap* bitmap) {
  if (!bitmap) return;
  const TPixelFormat pf = bitmap->PixelFormat();
  const int w = bitmap->Width(), h = bitmap->Height();
  if (FLocation == pxTBitmap) {
    // The image's own bitmap is already the storage, so only the fields need to catch up.
    if (bitmap == FVclBitmap) {
      SyncWithTBitmap();
      return;
    }
    if (pf != pf1bit && pf != pf8bit && pf != pf24bit) {
      // Rows of other layouts are not TPxBitmap rows: convert through memory.
      TPxBitmap converted;
      converted.SetLocation(pxMemory);
      // This call cannot recurse further: converted is stored in memory and so takes the
      // conversion path below.
      converted.CopyFromTBitmap(bitmap);
      if (!converted.IsEmpty()) Assign(&converted);
      FFull = false;
      return;
    }
    if (!FVclBitmap) {
      FVclBitmap = new TBitmap();
      FVclBitmapNotOwned = false;
    }
    FVclBitmap->SetSize(1, 1);
    FVclBitmap->SetPixelFormat(pf);
    FVclBitmap->SetSize(w, h);
    // The two bitmaps may pad their rows differently, so only the shorter length is copied.
    const auto n = static_cast<size_t>(std::min(FVclBitmap->RowBytes(), bitmap->RowBytes()));
    for (int y = 0; y < h; ++y) std::memcpy(FVclBitmap->ScanLine(y), bitmap->ScanLine(y), n);
    FVclBitmap->SetColorTable(0, 256, bitmap->ColorTable().data());
    if (pf == pf1bit) FPixelFormat = px1g;
    if (pf == pf24bit) FPixelFormat = px24RGB;
    FWidth = -1;  // resynchronise everything
    SyncWithTBitmap();
    FFull = false;
    FForceReallocate = false;
    return;
  }

  TPxBitmapPixelFormat f;
  int colours = 0;
  switch (pf) {
    case pf1bit:
      if (IsMonochrome(bitmap)) {
        f = px1g;
      } else {
        // Two-colour bitmaps with other colours, including white before black, keep them as a
        // two-entry palette. Each bit then becomes index 0 or 1.
        f = px8p;
        colours = 2;
      }
      break;
    case pf4bit:
      f = px8p;
      colours = 16;
      break;
    case pf8bit:
      f = px8p;
      colours = 256;
      break;
    case pf15bit:
    case pf16bit:
    case pf24bit:
    case pf32bit: f = px24RGB; break;
    default: return;
  }
  FForceReallocate = true;
  Allocate(w, h, f);
  FFull = false;
  if (IsEmpty()) return;
  for (int i = 0; i < colours; ++i) SetPaletteColor(i, PackRGBColor(QuadColor(bitmap->GetColor(i))));
  TRowAccessScope access(*this, pxraWrite);
  // Starts at zero, so bytes that a case below does not write, such as padding after unpacked
  // pixels, are stored as zero.
  std::vector<uint8_t> row(static_cast<size_t>(FRowLength), 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = bitmap->ScanLine(y);
    uint8_t* d = row.data();
    switch (pf) {
      case pf1bit:
        if (f == px1g)
          std::memcpy(d, s, static_cast<size_t>(std::min<int64_t>(FRowLength, bitmap->RowBytes())));
        else
          for (int x = 0; x < w; ++x) d[x] = GetBit(s, x) ? 1 : 0;
        break;
      case pf4bit:
        // The left pixel is the high half of the byte: 0xA3 gives indexes 10 and 3.
        for (int x = 0; x < w; ++x) d[x] = (x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4);
        break;
      case pf8bit: std::memcpy(d, s, static_cast<size_t>(std::min<int64_t>(FRowLength, bitmap->RowBytes()))); break;
      // Five bits per channel, scaled by 8, so 31 becomes 248. Red goes to offset 2 because pixels
      // are stored blue, green, red.
      case pf15bit:
        for (int x = 0; x < w; ++x) {
          const uint16_t v = LoadWord(s + 2 * x);
          d[3 * x + 2] = static_cast<uint8_t>(((v >> 10) & 31) * 8);
          d[3 * x + 1] = static_cast<uint8_t>(((v >> 5) & 31) * 8);
          d[3 * x + 0] = static_cast<uint8_t>((v & 31) * 8);
        }
        break;
      // Green has six bits here and is scaled by 4, so 63 becomes 252, while red and blue go up to
      // 248.
      case pf16bit:
        for (int x = 0; x < w; ++x) {
          const uint16_t v = LoadWord(s + 2 * x);
          d[3 * x + 2] = static_cast<uint8_t>((v >> 11) * 8);
          d[3 * x + 1] = static_cast<uint8_t>(((v >> 5) & 63) * 4);
          d[3 * x + 0] = static_cast<uint8_t>((v & 31) * 8);
        }
        break;
      case pf24bit: std::memcpy(d, s, static_cast<size_t>(std::min<int64_t>(FRowLength, bitmap->RowBytes()))); break;
      case pf32bit:
        // Keeps blue, green and red and drops the fourth byte.
        for (int x = 0; x < w; ++x) std::memcpy(d + 3 * x, s + 4 * x, 3);
        break;
      default: break;
    }
    std::memcpy(ScanLine(y), d, row.size());
  }
}

// The bit depth alone picks the format, so 8-bit data is taken as gray. Other depths leave the
// image untouched. If dib has no bits, the image is still allocated but no rows are copied.
void TPxBitmap::CopyFromDibbitmap(TPxDibbitmap* dib) {
  if (!dib) return;
  TPxBitmapPixelFormat f;
  switch (dib->BitCount()) {
    case 1: f = px1g; break;
    case 8: f = px8g; break;
    case 24: f = px24RGB; break;
    default: return;
  }
  FForceReallocate = true;
  Allocate(dib->Width(), dib->Height(), f);
  if (IsEmpty() || !dib->Bits()) return;
  TRowAccessScope access(*this, pxraReadWrite);
  const auto n = static_cast<size_t>(std::min(RowLength(), dib->RowLength()));
  for (int y = 0; y < Height(); ++y) std::memcpy(ScanLine(y), dib->ScanLine(y), n);
}

void TPxBitmap::CopyFromMask(TPxMask* mask) {
  if (!mask) {
    // No mask is treated as everything selected: 255 sets the bit in px1g and gives the maximum in
    // px8g.
    Fill(255);
    return;
  }
  const TPxBitmapPixelFormat f = mask->BitsPerPixel() == 1 ? px1g : mask->BitsPerPixel() == 8 ? px8g : pxNone;
  if (f == pxNone) return;
  FForceReallocate = true;
  Allocate(mask->Width(), mask->Height(), f);
  if (!IsEmpty() && mask->Bits()) {
    TRowAccessScope access(*this, pxraReadWrite);
    const auto n = static_cast<size_t>(std::min(RowLength(), mask->RowLength()));
    for (int y = 0; y < Height(); ++y) std::memcpy(ScanLine(y), mask->ScanLine(y), n);
  }
  // The mask already knows whether it is full, so the rows need no scan.
  FFull = mask->Full();
}

// The reverse of CopyFromMask. Only px1g and px8g have a mask form, and for other formats the mask
// is left unchanged.
void TPxBitmap::CopyToMask(TPxMask* mask) {
  if (!mask) return;
  const TPxBitmapPixelFormat f = PixelFormat();
  if (f != px1g && f != px8g) return;
  mask->AllocateBits(Width(), Height(), f == px1g ? 1 : 8);
  if (mask->Bits()) {
    TRowAccessScope access(*this, pxraRead);
    const auto n = static_cast<size_t>(std::min(RowLength(), mask->RowLength()));
    for (int y = 0; y < Height(); ++y) std::memcpy(mask->ScanLine(y), ScanLine(y), n);
  }
  mask->SetFull(FFull);
  // Mask operations work inside the bounding box only.
  mask->SyncBoundingBox();
}

// Copies between equal formats, or expands px1g to black and white in px24RGB. Any other pair is
// ignored without an error. Only one row is buffered, so an overlapping move within one image
// belongs in MoveRect, which copies the whole rectangle aside.
void TPxBitmap::CopyRectTo(TPxBitmap* dest, int srcX, int srcY, int destX, int destY, int width, int height) {
  if (!dest) return;
  const TPxBitmapPixelFormat sf = PixelFormat(), df = dest->PixelFormat();
  int bytes = 0;
  bool bits = false, expand = false;
  if (sf == df) {
    if (sf == px1g)
      bits = true;
    else
      bytes = BitsOfFormat(sf) / 8;
  } else if (sf == px1g && df == px24RGB) {
    expand = true;
  }
  if (!bits && !expand && bytes == 0) return;
  if (!ClipCopyRect(srcX, srcY, destX, destY, width, height, Width(), Height(), dest->Width(), dest->Height())) return;
  std::vector<uint8_t> row(static_cast<size_t>(RowLength()));
  TRowAccessScope sa(*this, pxraRead);
  // Read access is needed as well because only part of each row is replaced. If dest is this
  // image, this second mode applies, and the scopes unwind in reverse order back to the original
  // one.
  TRowAccessScope da(*dest, pxraReadWrite);
  for (int r = 0; r < height; ++r) {
    // The source row is copied aside: the destination may share its storage.
    std::memcpy(row.data(), ScanLine(srcY + r), row.size());
    uint8_t* d = dest->ScanLine(destY + r);
    if (bits) {
      CopyBits(d, row.data(), destX, static_cast<int>(row.size()), width, srcX);
    } else if (expand) {
      for (int i = 0; i < width; ++i) {
        const uint8_t v = GetBit(row.data(), srcX + i) ? 255 : 0;
        uint8_t* p = d + 3 * static_cast<int64_t>(destX + i);
        p[0] = p[1] = p[2] = v;
      }
    } else {
      std::memcpy(d + static_cast<int64_t>(destX) * bytes, row.data() + static_cast<int64_t>(srcX) * bytes,
                  static_cast<size_t>(width) * bytes);
    }
  }
}

// Combines coverage by taking the larger value, so 50 over 200 stays 200 and nothing already
// opaque is weakened. Clipping uses the sizes of the alpha channels, not those of the images.
void TPxBitmap::MergeAlphaRectTo(TPxBitmap* dest, int srcX, int srcY, int destX, int destY, int width, int height) {
  if (!dest) return;
  TPxBitmap* sa = GetAlphaChannel();
  TPxBitmap* da = dest->GetAlphaChannel();
  if (!sa || !da || sa->PixelFormat() != px8g || da->PixelFormat() != px8g) return;
  if (!ClipCopyRect(srcX, srcY, destX, destY, width, height, sa->Width(), sa->Height(), da->Width(), da->Height()))
    return;
  // Sized after clipping, when width is known to be positive and inside both channels.
  std::vector<uint8_t> row(static_cast<size_t>(width));
  TRowAccessScope ra(*sa, pxraRead);
  TRowAccessScope wa(*da, pxraReadWrite);
  for (int r = 0; r < height; ++r) {
    std::memcpy(row.data(), sa->ScanLine(srcY + r) + srcX, row.size());
    uint8_t* d = da->ScanLine(destY + r) + destX;
    for (int i = 0; i < width; ++i) d[i] = std::max(d[i], row[static_cast<size_t>(i)]);
  }
}

// Corners are inclusive. The rectangle is copied to a temporary image, its old place is filled,
// and the copy is then put down, so source and target may overlap.
void TPxBitmap::MoveRect(int x1, int y1, int x2, int y2, int newX, int newY, double fillValue) {
  if (IsEmpty()) return;
  // Only the part inside the image moves; the target shifts with the cut.
  int64_t nx = newX, ny = newY;
  if (x1 < 0) {
    // With x1 = -5 and newX = 10, column 0 is the first real one and lands on 15.
    nx -= x1;
    x1 = 0;
  }
  if (y1 < 0) {
    ny -= y1;
    y1 = 0;
  }
  x2 = std::min(x2, Width() - 1);
  y2 = std::min(y2, Height() - 1);
  if (x2 < x1 || y2 < y1) return;
  // Such a target lies beyond any image, so only the vacated area is filled.
  if (nx > INT_MAX || ny > INT_MAX) {
    FillRect(x1, y1, x2, y2, fillValue);
    return;
  }
  const int w = x2 - x1 + 1, h = y2 - y1 + 1;
  TPxBitmap temp;
  temp.SetMemoryThreshold(MemoryThreshold());
  temp.Allocate(w, h, PixelFormat());
  CopyRectTo(&temp, x1, y1, 0, 0, w, h);
  // Must come after the copy to temp and before the paste, or the fill would wipe pixels already
  // moved.
  FillRect(x1, y1, x2, y2, fillValue);
  const int64_t clampedX = std::max<int64_t>(nx, INT_MIN), clampedY = std::max<int64_t>(ny, INT_MIN);
  temp.CopyRectTo(this, 0, 0, static_cast<int>(clampedX), static_cast<int>(clampedY), w, h);
}

void TPxBitmap::ResizeCanvas(int newWidth, int newHeight, double fillValue, double alphaFillValue,
                             int horizontalAlignment, int verticalAlignment) {
  newWidth = std::max(newWidth, 0);
  newHeight = std::max(newHeight, 0);
  TPxBitmap* alpha = FAlphaChannel;
  // The channel is detached while the image is resized, so that it is handled once, by its own
  // call with alphaFillValue. Every way out must reattach it, including an exception, or the
  // pointer would be lost.
  FAlphaChannel = nullptr;
  try {
    ResizeCanvasOf(*this, newWidth, newHeight, fillValue, horizontalAlignment, verticalAlignment);
    if (alpha) ResizeCanvasOf(*alpha, newWidth, newHeight, alphaFillValue, horizontalAlignment, verticalAlignment);
  } catch (...) {
    FAlphaChannel = alpha;
    throw;
  }
  FAlphaChannel = alpha;
}

void TPxBitmap::Fill(double value) {
  const TPxBitmapPixelFormat f = PixelFormat();
  if (IsEmpty()) return;
  const TFillPixel p = MakeFillPixel(f, value, true);
  std::vector<uint8_t> row(static_cast<size_t>(RowLength()), 0);
  // One-byte and one-bit rows are filled to the end, padding included. SyncFullAlpha and IsAllZero
  // look at whole rows and so see the fill value there too.
  if (f == px1g || p.Bytes == 1)
    std::memset(row.data(), f == px1g ? (p.Bit ? 0xFF : 0) : p.Data[0], row.size());
  else
    FillRowSpan(row.data(), 0, Width() - 1, p, f);
  {
    TRowAccessScope access(*this, pxraWrite);
    for (int y = 0; y < Height(); ++y) std::memcpy(ScanLine(y), row.data(), row.size());
  }
  FFull = p.Full;
}

// Corners are inclusive and are clipped to the image. Swapped corners select nothing.
void TPxBitmap::FillRect(int x1, int y1, int x2, int y2, double value) {
  if (IsEmpty()) return;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, Width() - 1);
  y2 = std::min(y2, Height() - 1);
  if (x2 < x1 || y2 < y1) return;
  const TPxBitmapPixelFormat f = PixelFormat();
  const TFillPixel p = MakeFillPixel(f, value, false);
  if (f != px1g && p.Bytes == 0) return;
  TRowAccessScope access(*this, pxraReadWrite);
  for (int y = y1; y <= y2; ++y) FillRowSpan(ScanLine(y), x1, x2, p, f);
}

// The accessors from here on check neither the coordinates nor the pixel format, so the caller
// must use the one that fits the image.
uint8_t TPxBitmap::GetByte(int x, int y) { return ScanLine(y)[x]; }
void TPxBitmap::SetByte(int x, int y, uint8_t value) {
  ScanLine(y)[x] = value;
  // One pixel can disprove that the image is full but never prove it, so setters only clear the
  // flag. SyncFullAlpha can set it again.
  if (value != 255) FFull = false;
}
uint16_t TPxBitmap::GetWord(int x, int y) { return LoadWord(ScanLine(y) + 2 * static_cast<int64_t>(x)); }
void TPxBitmap::SetWord(int x, int y, uint16_t value) {
  std::memcpy(ScanLine(y) + 2 * static_cast<int64_t>(x), &value, 2);
  if (value != 65535) FFull = false;
}
float TPxBitmap::GetFloat(int x, int y) { return LoadFloat(ScanLine(y) + 4 * static_cast<int64_t>(x)); }
void TPxBitmap::SetFloat(int x, int y, float value) {
  std::memcpy(ScanLine(y) + 4 * static_cast<int64_t>(x), &value, 4);
  // The negated test also clears the flag for NaN.
  if (!(value >= 1.0f)) FFull = false;
}
TCMYKColor TPxBitmap::GetCMYK(int x, int y) {
  TCMYKColor c;
  std::memcpy(&c, ScanLine(y) + 4 * static_cast<int64_t>(x), 4);
  return c;
}
void TPxBitmap::SetCMYK(int x, int y, TCMYKColor value) {
  std::memcpy(ScanLine(y) + 4 * static_cast<int64_t>(x), &value, 4);
}
TRGBColor TPxBitmap::GetRGB(int x, int y) {
  TRGBColor c;
  std::memcpy(&c, ScanLine(y) + 3 * static_cast<int64_t>(x), 3);
  return c;
}
void TPxBitmap::SetRGB(int x, int y, uint32_t packedColor) {
  const TRGBColor c = UnpackRGBColor(packedColor);
  std::memcpy(ScanLine(y) + 3 * static_cast<int64_t>(x), &c, 3);
}
TRGB48Color TPxBitmap::GetRGB48(int x, int y) {
  TRGB48Color c;
  std::memcpy(&c, ScanLine(y) + 6 * static_cast<int64_t>(x), 6);
  return c;
}
void TPxBitmap::SetRGB48(int x, int y, TRGB48Color value) {
  std::memcpy(ScanLine(y) + 6 * static_cast<int64_t>(x), &value, 6);
  if (value.r != 65535 || value.g != 65535 || value.b != 65535) FFull = false;
}
// Points straight into the row that ScanLine returned, so it must not be used once that row is no
// longer valid.
TRGBColor* TPxBitmap::RGBPixelPtr(int x, int y) {
  return reinterpret_cast<TRGBColor*>(ScanLine(y) + 3 * static_cast<int64_t>(x));
}

TRGBColor TPxBitmap::GetPixelColor(int x, int y) {
  const TPxBitmapPixelFormat f = PixelFormat();
  if (f == pxNone || IsEmpty()) return TRGBColor{};
  return PixelColorOf(ScanLine(y), x, f, FPalette.get());
}

// An image that is itself an alpha channel answers from its own pixels.
uint8_t TPxBitmap::GetAlphaValue(int x, int y) {
  if (FIsAlphaChannel) return ScanLine(y)[x];
  return GetAlphaChannel()->ScanLine(y)[x];
}

void TPxBitmap::SetAlphaValue(int x, int y, uint8_t value) {
  TPxBitmap* a = FIsAlphaChannel ? this : GetAlphaChannel();
  a->ScanLine(y)[x] = value;
  if (value != 255) {
    a->FFull = false;
    // The flag is cleared on the owner as well as on the channel.
    FFull = false;
  }
}

// Blending is done only for px24RGB. For other formats, or without merge, the channel is just
// dropped and the colours stay.
void TPxBitmap::RemoveAlphaChannel(bool merge, TColor background) {
  if (FIsAlphaChannel || !FAlphaChannel) return;
  if (merge && PixelFormat() == px24RGB) {
    const TRGBColor bg = ColorToRGBColor(background);
    // In the stored channel order, so that index k matches p[k].
    const int bgc[3] = {bg.b, bg.g, bg.r};
    TPxBitmap* a = FAlphaChannel;
    std::vector<uint8_t> alpha(static_cast<size_t>(a->RowLength()));
    TRowAccessScope ra(*a, pxraRead);
    TRowAccessScope wa(*this, pxraReadWrite);
    const int w = std::min(Width(), a->Width()), h = std::min(Height(), a->Height());
    for (int y = 0; y < h; ++y) {
      std::memcpy(alpha.data(), a->ScanLine(y), alpha.size());
      uint8_t* p = ScanLine(y);
      for (int x = 0; x < w; ++x, p += 3) {
        const int av = alpha[static_cast<size_t>(x)];
        // Moves from the background towards the pixel by alpha / 256: 200 over 100 with alpha 128
        // gives 100 + (12800 >> 8) = 150. Alpha 0 gives exactly the background.
        for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(bgc[k] + (((p[k] - bgc[k]) * av) >> 8));
      }
    }
  }
  // The scopes above have ended by now, so the channel's row access is restored before it is
  // freed.
  FreeAlphaChannel();
}

// Recomputes FFull from the stored bytes, row padding included, and stops at the first one below
// 255. An image without rows counts as full.
void TPxBitmap::SyncFullAlpha() {
  TRowAccessScope access(*this, pxraRead);
  const int n = RowLength();
  for (int y = 0; y < Height(); ++y) {
    const uint8_t* r = ScanLine(y);
    for (int i = 0; i < n; ++i)
      if (r[i] != 255) {
        FFull = false;
        return;
      }
  }
  FFull = true;
}

// Tests raw bytes, including padding, so it needs no knowledge of the format. An image without
// rows gives true.
bool TPxBitmap::IsAllZero() {
  TRowAccessScope access(*this, pxraRead);
  const int n = RowLength();
  for (int y = 0; y < Height(); ++y) {
    const uint8_t* r = ScanLine(y);
    for (int i = 0; i < n; ++i)
      if (r[i]) return false;
  }
  return true;
}

bool TPxBitmap::IsGrayScale() {
  const TPxBitmapPixelFormat f = PixelFormat();
  if (f == px8p) {
    // Every palette entry counts, even one that no pixel uses.
    for (int i = 0; i < FPaletteCount; ++i) {
      const TRGBColor& c = FPalette[static_cast<size_t>(i)];
      if (c.r != c.g || c.g != c.b) return false;
    }
    return true;
  }
  if (f != px24RGB) return true;
  TRowAccessScope access(*this, pxraRead);
  const int w = Width();
  for (int y = 0; y < Height(); ++y) {
    const uint8_t* p = ScanLine(y);
    for (int x = 0; x < w; ++x, p += 3)
      if (p[0] != p[1] || p[1] != p[2]) return false;
  }
  return true;
}
