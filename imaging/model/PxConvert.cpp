// Pixel-format conversion of TPxBitmap: every one of the nine formats into
// every other, a row at a time through ScanLine. Most pairs have a direct
// rule; the rest go through px24RGB.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/formats/quantize/PxQuantizer.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxCmyk.h"
#include "imaging/model/PxColorSpace.h"
#include "imaging/model/PxWorkers.h"
#include "imaging/proc/PxColorReduce.h"
#include "imaging/proc/PxGrayRows.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Graphics.h"

namespace {

// The 8 x 8 ordered-dither thresholds 0..63, built from M1 = (0) by
// M2n = (4Mn, 4Mn + 2 / 4Mn + 3, 4Mn + 1). Indexed [x % 8][y % 8].
struct TBayer8 {
  uint8_t m[8][8];
  constexpr TBayer8() : m() {
    m[0][0] = 0;
    for (int n = 1; n < 8; n *= 2) {
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          // The old value is read before the first write replaces its cell. Doubling from n = 1
          // gives 0, 2 / 3, 1; at n = 2 the cell holding 2 spreads to 8, 10, 11 and 9.
          const int v = 4 * m[i][j];
          m[i][j] = static_cast<uint8_t>(v);
          m[i][j + n] = static_cast<uint8_t>(v + 2);
          m[i + n][j] = static_cast<uint8_t>(v + 3);
          m[i + n][j + n] = static_cast<uint8_t>(v + 1);
        }
    }
  }
};
constexpr TBayer8 kBayer;

// Float gray is clamped to 0..1 (NaN is black) before it is scaled; the tiny
// bias keeps byte and word values exact through a float round trip.
inline float Clamp01(float f) {
  if (!(f > 0.0f)) return 0.0f;
  return f > 1.0f ? 1.0f : f;
}
// The cast truncates, so a product of 127.99999 needs the bias to come out as 128; full scale
// gives 255.0001 and still ends at 255.
inline int FloatToByte(float f) { return static_cast<int>(static_cast<double>(Clamp01(f)) * 255.0 + 1e-4); }
// Near 1.0 a float can be off by about 3e-8, which is 0.002 of a word step, hence a larger bias
// than for bytes.
inline int FloatToWord(float f) { return static_cast<int>(static_cast<double>(Clamp01(f)) * 65535.0 + 1e-2); }

inline float LoadFloat(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, 4);
  return f;
}
inline void StoreFloat(uint8_t* p, float f) { std::memcpy(p, &f, 4); }
inline uint16_t LoadWord(const uint8_t* p) {
  uint16_t w;
  std::memcpy(&w, p, 2);
  return w;
}
inline void StoreWord(uint8_t* p, uint16_t w) { std::memcpy(p, &w, 2); }
inline TRGB48Color Load48(const uint8_t* p) {
  TRGB48Color c;
  std::memcpy(&c, p, 6);
  return c;
}
inline void Store48(uint8_t* p, uint16_t r, uint16_t g, uint16_t b) {
  const TRGB48Color c{r, g, b};
  std::memcpy(p, &c, 6);
}

// Multiplying by 257 widens 255 to exactly 65535, and the weights sum to 1000, so white stays
// 65535 and the sum of at most 65,535,000 fits 32 bits. These weights are fixed: changing
// GrayWeightRed and its companions alters px8g results but not px16g ones.
inline int Gray16(const TRGBColor& c) {
  return static_cast<int>((c.r * 257u * 212u + c.g * 257u * 713u + c.b * 257u * 75u) / 1000u);
}
inline float Luma(const TRGBColor& c) {
  return static_cast<float>((c.r * 0.2126 + c.g * 0.7152 + c.b * 0.0722) / 255.0);
}
// Only the high byte of each channel counts, so the level equals GrayLevel of the same pixel cut
// to 24 bits.
inline int Gray48(const TRGB48Color& c) {
  return ((c.r >> 8) * GrayWeightRed + (c.g >> 8) * GrayWeightGreen + (c.b >> 8) * GrayWeightBlue) / 100;
}
// The leftmost pixel is the top bit: x = 10 reads bit 5 of byte 1.
inline bool Bit(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// One row of levels to 1 bit by the ordered dither: white when the level is
// full scale, else when the matrix value is below the level in 0..63.
void DitherRow8(const int* levels, uint8_t* dst, int width, int y, int rowBytes) {
  std::memset(dst, 0, static_cast<size_t>(rowBytes));
  for (int x = 0; x < width; ++x) {
    const int v = levels[x];
    // v >> 2 reaches at most 63, and the matrix cell holding 63 is not below that, so without the
    // full-scale test pure white would leave a black dot in every 8 x 8 tile.
    if (v >= 255 || kBayer.m[x & 7][y & 7] < (v >> 2)) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
}
// The same rule as per-column thresholds on the level for row y: the bit is
// set when the level is at least min(255, 4 * matrix value + 4).
void DitherThresholds(int y, uint8_t thresholds[8]) {
  // Matrix value 10 gives 44, the first level whose v >> 2 exceeds 10. Value 63 would give 256,
  // which wraps to 0 in a byte, so the cap at 255 is needed.
  for (int i = 0; i < 8; ++i) thresholds[i] = static_cast<uint8_t>(std::min(255, 4 * kBayer.m[i][y & 7] + 4));
}
void DitherRow16(const uint8_t* src, uint8_t* dst, int width, int y, int rowBytes) {
  std::memset(dst, 0, static_cast<size_t>(rowBytes));
  for (int x = 0; x < width; ++x) {
    const int w = LoadWord(src + 2 * x);
    // w >> 10 maps the word to 0..63, as v >> 2 does for a byte.
    if (w >= 65535 || kBayer.m[x & 7][y & 7] < (w >> 10)) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  }
}

void WriteGrayRampPalette(TRGBColor* palette) {
  for (int i = 0; i < 256; ++i) palette[i] = MakeRGBColor(static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i));
}

// Pairs with a direct rule; the others go through px24RGB.
bool IsDirectPair(TPxBitmapPixelFormat s, TPxBitmapPixelFormat t, int bwConversion) {
  if (s == px24RGB) return true;
  if (t == px24RGB) return true;
  switch (s) {
    case px1g:
    case px8p:
    case px8g:
    case px16g:
    // Gray and palette sources reach CMYK and Lab through px24RGB, so a 16-bit or float gray is
    // cut to 8 bits per channel on the way.
    case px32f: return t != pxCMYK && t != pxCIELab;
    case pxRGB48:
      // With other choices the pixels first become px24RGB, where ConvertFrom can apply its
      // threshold rule.
      if (t == px1g) return bwConversion == 0;
      return t == px8g || t == px16g || t == px32f;
    default: return false;  // CMYK and Lab reach everything but px24RGB through it
  }
}

}  // namespace

void TPxBitmap::FlushMappedRow() {
  if (FMappedRow) {
    uint8_t* r = FMappedRow;
    // Cleared before Unmap, so a second call finds nothing to release.
    FMappedRow = nullptr;
    FFileBuffer->Unmap(r);
  }
}

void TPxBitmap::SetPixelFormat(TPxBitmapPixelFormat format) {
  // Unlike this method, ConvertPixelFormat reallocates and copies even for an equal format when
  // the image is not a system bitmap.
  if (format == PixelFormat()) return;
  ConvertPixelFormat(format);
}

// Moves the pixels aside into a temporary image, allocates the new format here and pulls the
// pixels back through ConvertFrom. System bitmaps take their own route, because ConvertFrom
// returns without writing to them.
void TPxBitmap::ConvertPixelFormat(TPxBitmapPixelFormat format) {
  if (static_cast<unsigned>(format) >= PxPixelFormatCount) throw EInvalidArgument("Unknown pixel format");
  if (FLocation == pxTBitmap) {
    ConvertTBitmapFormat(format);
    return;
  }
  const int w = Width(), h = Height();
  const TPxBitmapPixelFormat old = PixelFormat();
  TPxBitmap previous;
  MoveStorageTo(&previous);
  try {
    FForceReallocate = true;
    Allocate(w, h, format);
    if (old != pxNone) ConvertFrom(&previous);
    // ConvertFrom usually moves the alpha channel itself; this covers the paths where it was
    // skipped or returned early.
    if (previous.HasAlphaChannel() && !IsEmpty()) previous.MoveAlphaChannelTo(this);
  } catch (...) {
    // Nothing is lost: the image gets its old pixels back.
    FreeImage(true);
    previous.MoveStorageTo(this);
    throw;
  }
}

void TPxBitmap::ConvertTBitmapFormat(TPxBitmapPixelFormat format) {
  if (const char* refusal = PxSystemBitmapRefusal(format)) throw EInvalidGraphic(refusal);
  // The system bitmap keeps 16-bit gray as 8-bit gray.
  const TPxBitmapPixelFormat target = format == px16g ? px8g : format;
  SyncWithTBitmap();
  const TPxBitmapPixelFormat current = FPixelFormat;
  if (target == pxNone) {
    FreeImage(true);
    FPixelFormat = pxNone;
    return;
  }
  if (!FVclBitmap || FVclBitmap->Empty() || FWidth <= 0 || FHeight <= 0) {
    // No pixels: only the format is recorded.
    if (!FVclBitmap) {
      FVclBitmap = new TBitmap();
      FVclBitmapNotOwned = false;
    }
    FVclBitmap->SetPixelFormat(target == px1g ? pf1bit : target == px24RGB ? pf24bit : pf8bit);
    FPixelFormat = target;
    FBitCount = BitsOfFormat(target);
    FChannelCount = ChannelsOfFormat(target);
    FRowLength = static_cast<int>(PxRowLength(FWidth > 0 ? FWidth : 0, FBitCount, 32));
    // A palette format must have its table even without pixels; the 256 new entries start black.
    if (target == px8p && !FPalette) {
      FPalette.reset(new TRGBColor[256]());
      FPaletteCount = 256;
    }
    RebuildRowPointers();
    return;
  }
  // Tested after the empty case, so that an image without pixels still gets its fields and row
  // pointers refreshed.
  if (target == current) return;

  // Convert a memory (or file) copy and write the result back, so that the
  // rows always agree with the format.
  const int w = FWidth, h = FHeight;
  TPxBitmap work;
  work.FLocation = pxMemory;
  // ConvertFrom reads these two settings from its target, so the copy needs them to give the
  // result this image asked for.
  work.FBWConversion = FBWConversion;
  work.FPaletteColorCount = FPaletteColorCount;
  work.Allocate(w, h, current);
  work.CopyRowsFrom(*this);
  if (FPalette && work.FPalette)
    std::memcpy(work.FPalette.get(), FPalette.get(), sizeof(TRGBColor) * static_cast<size_t>(std::min(FPaletteCount, 256)));
  // Ordered dither and mean threshold of px24RGB have their own routines here; other pairs take
  // the ConvertPixelFormat route on the copy, which is held outside a system bitmap.
  if (current == px24RGB && target == px1g && FBWConversion == 0) OrderedDitherTo1Bit(&work);
  else if (current == px24RGB && target == px1g && FBWConversion == 1) ThresholdTo1Bit(&work, PxThresholdMean);
  else work.ConvertPixelFormat(target);
  // Checked before this image is reallocated, so a failure here leaves its pixels as they were.
  if (work.PixelFormat() != target) throw EInvalidGraphic("Pixel format conversion failed");

  // The alpha channel is detached while Allocate runs and put back on both the normal and the
  // failing path.
  TPxBitmap* alpha = FAlphaChannel;
  FAlphaChannel = nullptr;
  try {
    FForceReallocate = true;
    Allocate(w, h, target);
  } catch (...) {
    FAlphaChannel = alpha;
    throw;
  }
  FAlphaChannel = alpha;
  CopyRowsFrom(work);
  // The palette goes to two places that must agree: FPalette for this class and the colour table
  // of the system bitmap.
  if (target == px8p && work.FPalette && FPalette) {
    TRGBQuad quads[256];
    for (int i = 0; i < 256; ++i) {
      FPalette[static_cast<size_t>(i)] = work.FPalette[static_cast<size_t>(i)];
      quads[i].rgbRed = work.FPalette[static_cast<size_t>(i)].r;
      quads[i].rgbGreen = work.FPalette[static_cast<size_t>(i)].g;
      quads[i].rgbBlue = work.FPalette[static_cast<size_t>(i)].b;
    }
    FVclBitmap->SetColorTable(0, 256, quads);
  }
}

// Fills this already allocated image from a source of the same size, trying in order a plain copy,
// the mean threshold, a detour through px24RGB, then the row loop. The source is not preserved: it
// loses its alpha channel and may be left in px24RGB.
void TPxBitmap::ConvertFrom(TPxBitmap* source) {
  if (!source || source == this || FLocation == pxTBitmap) return;
  const int w = Width(), h = Height();
  if (source->Width() != w || source->Height() != h) return;
  const TPxBitmapPixelFormat sf = source->PixelFormat();
  const TPxBitmapPixelFormat tf = PixelFormat();
  if (w <= 0 || h <= 0 || sf == pxNone || tf == pxNone) {
    source->MoveAlphaChannelTo(this);
    return;
  }

  if (sf == tf) {
    CopyRowsFrom(*source);
    if (FPalette && source->FPalette)
      std::memcpy(FPalette.get(), source->FPalette.get(), sizeof(TRGBColor) * static_cast<size_t>(std::min(FPaletteCount, source->FPaletteCount)));
    source->MoveAlphaChannelTo(this);
    return;
  }
  // pxRGB48 is held back here, takes the detour below and returns to this test as px24RGB.
  if (tf == px1g && FBWConversion == 1 && sf != pxRGB48) {
    ThresholdBitmapTo1Bit(source, this, PxThresholdMean);
    source->MoveAlphaChannelTo(this);
    return;
  }
  if (!IsDirectPair(sf, tf, FBWConversion)) {
    // The recursion ends after one step: px24RGB is a direct source for each target, and a px24RGB
    // target never gets here.
    source->ConvertPixelFormat(px24RGB);
    ConvertFrom(source);
    return;
  }
  if (tf == px1g && FBWConversion != 0) {
    // Any other choice leaves the bits as allocated.
    source->MoveAlphaChannelTo(this);
    return;
  }

  // px24RGB to px8p: the quantizer builds the palette from the whole source.
  std::unique_ptr<TPxQuantizer> quantizer;
  if (tf == px8p) {
    if (sf == px24RGB) {
      TRGBColor palette[256] = {};
      // The quantizer must outlive this block, since the row loop asks it for the index of each
      // pixel. The requested count is clamped to 1..256, the size of the table.
      quantizer = std::make_unique<TPxQuantizer>(source, palette, std::clamp(FPaletteColorCount, 1, 256), -1);
      std::memcpy(FPalette.get(), palette, sizeof(palette));
    } else if (sf == px1g) {
      FPalette[0] = MakeRGBColor(0, 0, 0);
      FPalette[1] = MakeRGBColor(255, 255, 255);
    } else {
      // With entry i equal to gray i, the row loop can store gray levels directly as indexes.
      WriteGrayRampPalette(FPalette.get());
    }
  }

  const TPxRowAccess oldSource = source->RowAccess();
  const TPxRowAccess oldTarget = RowAccess();
  source->SetRowAccess(pxraRead);
  SetRowAccess(pxraWrite);
  // The destructor puts both row access modes back on every exit below, including the early return
  // of the banded path and an exception from the row loop.
  struct TRestore {
    TPxBitmap* s;
    TPxBitmap* t;
    TPxRowAccess a, b;
    ~TRestore() {
      s->SetRowAccess(a);
      t->SetRowAccess(b);
    }
  } restore{source, this, oldSource, oldTarget};

  // The common gray conversion of pages that keep their rows in place runs
  // in bands on the shared workers.
  if (sf == px24RGB && tf == px8g && source->Location() != pxFile && FLocation != pxFile) {
    std::vector<const uint8_t*> from(static_cast<size_t>(h));
    std::vector<uint8_t*> to(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
      // Row pointers are gathered on this thread, so the workers never call ScanLine, and each
      // band writes only its own rows.
      from[static_cast<size_t>(y)] = source->ScanLine(y);
      to[static_cast<size_t>(y)] = ScanLine(y);
    }
    // The product is widened first: 40000 x 30000 x 4 is 4.8 billion, beyond a 32-bit int.
    PxInBands(h, PxThreadsFor(int64_t(w) * h * 4), [&](int first, int last) {
      for (int y = first; y < last; ++y) PxBgrRowToGray(from[static_cast<size_t>(y)], to[static_cast<size_t>(y)], w);
    });
    source->MoveAlphaChannelTo(this);
    return;
  }

  const int rowBytes = RowLength();
  const TRGBColor* srcPalette = source->Palette();
  std::vector<int> levels(tf == px1g ? static_cast<size_t>(w) : 0);
  std::vector<uint8_t> grayRow(tf == px1g && sf == px24RGB ? static_cast<size_t>(w) : 0);
  uint8_t thresholds[8];
  // A missing palette reads as black instead of dereferencing null.
  const auto paletteColor = [srcPalette](uint8_t i) { return srcPalette ? srcPalette[i] : TRGBColor{}; };

  for (int y = 0; y < h; ++y) {
    const uint8_t* s = source->ScanLine(y);
    uint8_t* d = ScanLine(y);
    switch (sf) {
      case px1g:
        for (int x = 0; x < w; ++x) {
          const bool white = Bit(s, x);
          switch (tf) {
            case px8p: d[x] = white ? 1 : 0; break;
            case px8g: d[x] = white ? 255 : 0; break;
            case px16g: StoreWord(d + 2 * x, white ? 65535 : 0); break;
            case px24RGB: std::memset(d + 3 * x, white ? 255 : 0, 3); break;
            case px32f: StoreFloat(d + 4 * x, white ? 1.0f : 0.0f); break;
            case pxRGB48: std::memset(d + 6 * x, white ? 0xFF : 0, 6); break;
            default: break;
          }
        }
        break;
      case px8p:
      case px24RGB: {
        const auto color = [&](int x) {
          // The cast relies on TRGBColor being packed to 3 bytes in the blue, green, red order of
          // a row.
          return sf == px8p ? paletteColor(s[x]) : reinterpret_cast<const TRGBColor*>(s)[x];
        };
        switch (tf) {
          case px1g:
            // Thresholds depend on y & 7, so they are rebuilt for each row.
            DitherThresholds(y, thresholds);
            if (sf == px24RGB) {
              PxBgrRowToGray(s, grayRow.data(), w);
              PxGrayRowToBits(grayRow.data(), d, w, rowBytes, thresholds);
              break;
            }
            for (int x = 0; x < w; ++x) levels[static_cast<size_t>(x)] = GrayLevel(color(x));
            DitherRow8(levels.data(), d, w, y, rowBytes);
            break;
          case px8p:
            // The quantizer is set here: px8p to px8p was copied earlier, so the source must be
            // px24RGB.
            for (int x = 0; x < w; ++x)
              d[x] = static_cast<uint8_t>(std::clamp(quantizer->ColorIndex(color(x)), 0, 255));
            break;
          case px8g:
            if (sf == px24RGB) {
              // The hot path: integer gray levels with the process-wide weights.
              PxBgrRowToGray(s, d, w);
            } else {
              for (int x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(GrayLevel(color(x)));
            }
            break;
          case px16g:
            for (int x = 0; x < w; ++x) StoreWord(d + 2 * x, static_cast<uint16_t>(Gray16(color(x))));
            break;
          case px24RGB:
            for (int x = 0; x < w; ++x) reinterpret_cast<TRGBColor*>(d)[x] = color(x);
            break;
          case px32f:
            for (int x = 0; x < w; ++x) StoreFloat(d + 4 * x, Luma(color(x)));
            break;
          case pxCMYK:
            for (int x = 0; x < w; ++x) {
              const TCMYKColor c = UnpackCMYKColor(RgbToCmyk(PackRGBColor(color(x))));
              std::memcpy(d + 4 * x, &c, 4);
            }
            break;
          case pxRGB48:
            for (int x = 0; x < w; ++x) {
              const TRGBColor c = color(x);
              // 257 repeats the byte: 0x80 becomes 0x8080, and the shift by 8 on the way back
              // returns 0x80 exactly.
              Store48(d + 6 * x, static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
                      static_cast<uint16_t>(c.b * 257));
            }
            break;
          case pxCIELab:
            for (int x = 0; x < w; ++x) {
              const TCIELabColor c = RGBToCIELab(color(x));
              std::memcpy(d + 3 * x, &c, 3);
            }
            break;
          default: break;
        }
        break;
      }
      case px8g:
        switch (tf) {
          case px1g:
            DitherThresholds(y, thresholds);
            PxGrayRowToBits(s, d, w, rowBytes, thresholds);
            break;
          // The target palette is the gray ramp, so levels serve as indexes; the smaller row
          // length keeps the copy inside both rows.
          case px8p: std::memcpy(d, s, static_cast<size_t>(std::min(rowBytes, source->RowLength()))); break;
          case px16g:
            for (int x = 0; x < w; ++x) StoreWord(d + 2 * x, static_cast<uint16_t>(s[x] * 257));
            break;
          case px24RGB:
            for (int x = 0; x < w; ++x) std::memset(d + 3 * x, s[x], 3);
            break;
          case px32f:
            for (int x = 0; x < w; ++x) StoreFloat(d + 4 * x, static_cast<float>(s[x] / 255.0));
            break;
          case pxRGB48:
            for (int x = 0; x < w; ++x) {
              const auto v = static_cast<uint16_t>(s[x] * 257);
              Store48(d + 6 * x, v, v, v);
            }
            break;
          default: break;
        }
        break;
      case px16g:
        switch (tf) {
          case px1g: DitherRow16(s, d, w, y, rowBytes); break;
          case px8p:
          case px8g:
            // Dropping the low byte truncates rather than rounds: 0x80FF gives 0x80.
            for (int x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(LoadWord(s + 2 * x) >> 8);
            break;
          case px24RGB:
            for (int x = 0; x < w; ++x) std::memset(d + 3 * x, LoadWord(s + 2 * x) >> 8, 3);
            break;
          case px32f:
            for (int x = 0; x < w; ++x) StoreFloat(d + 4 * x, static_cast<float>(LoadWord(s + 2 * x) / 65535.0));
            break;
          case pxRGB48:
            for (int x = 0; x < w; ++x) {
              const uint16_t v = LoadWord(s + 2 * x);
              Store48(d + 6 * x, v, v, v);
            }
            break;
          default: break;
        }
        break;
      case px32f:
        switch (tf) {
          case px1g:
            for (int x = 0; x < w; ++x) levels[static_cast<size_t>(x)] = FloatToByte(LoadFloat(s + 4 * x));
            DitherRow8(levels.data(), d, w, y, rowBytes);
            break;
          case px8p:
          case px8g:
            for (int x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(FloatToByte(LoadFloat(s + 4 * x)));
            break;
          case px16g:
            for (int x = 0; x < w; ++x) StoreWord(d + 2 * x, static_cast<uint16_t>(FloatToWord(LoadFloat(s + 4 * x))));
            break;
          case px24RGB:
            for (int x = 0; x < w; ++x) std::memset(d + 3 * x, FloatToByte(LoadFloat(s + 4 * x)), 3);
            break;
          case pxRGB48:
            for (int x = 0; x < w; ++x) {
              const auto v = static_cast<uint16_t>(FloatToWord(LoadFloat(s + 4 * x)));
              Store48(d + 6 * x, v, v, v);
            }
            break;
          default: break;
        }
        break;
      case pxCMYK:  // only px24RGB is direct
        for (int x = 0; x < w; ++x) {
          uint32_t v;
          std::memcpy(&v, s + 4 * x, 4);
          reinterpret_cast<TRGBColor*>(d)[x] = CmykToRgb(v);
        }
        break;
      case pxCIELab:  // only px24RGB is direct
        for (int x = 0; x < w; ++x) {
          TCIELabColor c;
          std::memcpy(&c, s + 3 * x, 3);
          reinterpret_cast<TRGBColor*>(d)[x] = CIELabToRGB(c);
        }
        break;
      case pxRGB48:
        switch (tf) {
          case px1g:
            for (int x = 0; x < w; ++x) levels[static_cast<size_t>(x)] = Gray48(Load48(s + 6 * x));
            DitherRow8(levels.data(), d, w, y, rowBytes);
            break;
          case px8g:
            for (int x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(Gray48(Load48(s + 6 * x)));
            break;
          case px16g:
            for (int x = 0; x < w; ++x) {
              const TRGB48Color c = Load48(s + 6 * x);
              // Same fixed weights as Gray16, applied to all 16 bits; 65535 * 1000 still fits an
              // unsigned 32-bit value.
              StoreWord(d + 2 * x, static_cast<uint16_t>((c.r * 212u + c.g * 713u + c.b * 75u) / 1000u));
            }
            break;
          case px24RGB:
            for (int x = 0; x < w; ++x) {
              const TRGB48Color c = Load48(s + 6 * x);
              reinterpret_cast<TRGBColor*>(d)[x] =
                  MakeRGBColor(static_cast<uint8_t>(c.r >> 8), static_cast<uint8_t>(c.g >> 8), static_cast<uint8_t>(c.b >> 8));
            }
            break;
          case px32f:
            // 65535 is the full scale of a 16-bit channel.
            for (int x = 0; x < w; ++x) {
              const TRGB48Color c = Load48(s + 6 * x);
              StoreFloat(d + 4 * x, Clamp01(static_cast<float>((c.r * 0.2126 + c.g * 0.7152 + c.b * 0.0722) / 65535.0)));
            }
            break;
          default: break;
        }
        break;
      default: break;
    }
  }
  // Releases rows that may still be mapped before the restore object resets the access modes.
  FlushMappedRow();
  source->FlushMappedRow();
  // Moved last, so an exception in the loop leaves the alpha channel with the source, from which
  // ConvertPixelFormat takes the storage back.
  source->MoveAlphaChannelTo(this);
}
