// Image rendering: StretchRectTo and its row renderers, StretchDrawTo,
// RenderToCanvas and the canvas helpers (see PxRender.h).
#include "imaging/model/PxRender.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxCmyk.h"
#include "imaging/model/PxColorSpace.h"
#include "imaging/model/PxPlatform.h"
#include "imaging/model/PxWorkers.h"
#include "imaging/proc/PxDib.h"
#include "imaging/proc/PxHsl.h"
#include "imaging/proc/PxResample.h"
#include "imaging/proc/PxResampleFast.h"
#include "platform/core/Graphics.h"

namespace {

// Upper limit on the bytes of one strip in PxRenderStripHeight, whatever memory threshold the
// caller passes.
constexpr int64_t MaxBandBytes = 41943040;  // 40 MiB

// Keeps the source's row access read-only for the duration of a call.
class TReadOnlyRows {
public:
  // The old mode is put back by the destructor, so early returns and exceptions restore it too.
  // Nested use is fine: an inner guard finds read-only access and restores just that.
  explicit TReadOnlyRows(TPxBitmap* b) : FBitmap(b), FOld(b->RowAccess()) { b->SetRowAccess(pxraRead); }
  ~TReadOnlyRows() { FBitmap->SetRowAccess(FOld); }

private:
  TPxBitmap* FBitmap;
  TPxRowAccess FOld;
};

inline uint8_t Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v); }

// A float sample to a byte: NaN is black, infinities and everything outside
// the range are clamped.
inline uint8_t FloatToByte(float f, bool ranged, double lo, double hi) {
  // NaN has to go first, since it would pass both range comparisons below unchanged. Without a
  // range, 0 to 1 spans the bytes, with the fraction dropped: 0.5 gives 127.5 and so 127. With a
  // range, the caller must make sure that hi differs from lo, as their difference is the divisor.
  if (std::isnan(f)) return 0;
  double v;
  if (ranged) {
    double c = f < lo ? lo : f > hi ? hi : f;
    v = (c - lo) / (hi - lo) * 255.0;
  } else {
    v = static_cast<double>(f) * 255.0;
  }
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<uint8_t>(v);
}

// Everything one StretchRectTo needs per row.
struct TRowJob {
  TPxBitmap* Source;
  TPxBitmap* Dest;
  TPxBitmapPixelFormat Format;
  int X1, X2, Y1, Y2;  // inclusive destination range
  // Both maps are indexed by absolute destination column or row, not counted from X1 or Y1. They
  // are borrowed from the stretch tables, which must outlive the job.
  const int* ColumnMap;
  const int* RowMap;
  bool Consecutive;  // the mapped columns X1..X2 are source columns c, c + 1, ...
  bool RowRepeat;
  int Transparency;
  bool UseAlpha;
  bool Adjust;  // 24/48-bit: offsets, contrast and blend mode apply
  int Offsets[3];  // blue, green, red
  // Contrast in 16.16 fixed point, where 65536 leaves the picture unchanged; ContrastReal is the
  // same factor as a real number for 48-bit samples.
  int ContrastFactor;
  double ContrastReal;
  int Blend;
  // gray formats
  bool Ranged;
  double RangeMin, RangeMax;
  // The range ends cut to integers, used to clamp integer samples before they are scaled.
  int RangeLo, RangeHi;
};

// Writes colourOf(i) for the n mapped pixels as blue-green-red bytes.
template <class ColourOf>
void PutColors(int n, uint8_t* out, ColourOf&& colourOf) {
  for (int i = 0; i < n; ++i, out += 3) {
    const TRGBColor c = colourOf(i);
    out[0] = c.b;
    out[1] = c.g;
    out[2] = c.r;
  }
}

// The same for pixels stored as Pixel (copied out: rows need not be
// aligned for it), turned into colours by toRgb.
template <class Pixel, class ToRgb>
void PutConverted(int n, const uint8_t* row, const int* cols, uint8_t* out, ToRgb&& toRgb) {
  PutColors(n, out, [&](int i) {
    Pixel p;
    std::memcpy(&p, row + static_cast<int64_t>(cols[i]) * int64_t(sizeof(Pixel)), sizeof(Pixel));
    return toRgb(p);
  });
}

// The 24 blue-green-red bytes of the eight pixels of each 1-bit byte.
struct TBitExpansion {
  uint8_t Bytes[256][24];
  constexpr TBitExpansion() : Bytes() {
    // The highest bit is the leftmost pixel and k / 3 is the pixel that output byte k belongs to.
    // For v = 0x80, bytes 0 to 2 are 255 and the other 21 are 0.
    for (int v = 0; v < 256; ++v)
      for (int k = 0; k < 24; ++k) Bytes[v][k] = (v & (0x80 >> (k / 3))) ? 255 : 0;
  }
};
constexpr TBitExpansion kBitExpansion;

// n 1-bit pixels from column c on as blue-green-red bytes: whole source
// bytes through the table, the bits before and after them one by one.
void ExpandBits(const uint8_t* row, int c, int n, uint8_t* out) {
  auto one = [&](int col) {
    const uint8_t v = (row[col >> 3] & (0x80 >> (col & 7))) ? 255 : 0;
    out[0] = out[1] = out[2] = v;
    out += 3;
  };
  // With c = 5 and n = 14, columns 5 to 7 go singly, 8 to 15 come from the table as one byte, and
  // 16 to 18 go singly. A run that ends inside its first byte is finished by the first loop, and
  // the other two do nothing.
  const int end = c + n;
  for (; c < end && (c & 7); ++c) one(c);
  for (; c + 8 <= end; c += 8, out += 24) std::memcpy(out, kBitExpansion.Bytes[row[c >> 3]], 24);
  for (; c < end; ++c) one(c);
}

// Converts the mapped source pixels of one row into blue-green-red bytes.
void FetchRow(const TRowJob& j, const uint8_t* row, uint8_t* out) {
  // The columns are read without a bounds test: StretchRectTo has already trimmed X1..X2 so that
  // their map entries lie inside the source. The output takes n * 3 bytes.
  const int n = j.X2 - j.X1 + 1;
  const int* cols = j.ColumnMap + j.X1;
  switch (j.Format) {
    case px1g:
      if (j.Consecutive) {
        ExpandBits(row, cols[0], n, out);
        break;
      }
      for (int i = 0; i < n; ++i) {
        const int c = cols[i];
        const uint8_t v = (row[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0;
        out[0] = out[1] = out[2] = v;
        out += 3;
      }
      break;
    case px8p: {
      const TRGBColor* pal = j.Source->Palette();
      // An image without a palette comes out black rather than reading through a null pointer.
      PutColors(n, out, [&](int i) { return pal ? pal[row[cols[i]]] : TRGBColor{}; });
      break;
    }
    case px8g:
    case px16g: {
      const bool wide = j.Format == px16g;
      // With a display range of 1000 to 3000, a sample of 2000 gives 1000 / 2000 * 255 = 127.5,
      // stored as 127. Without a range, a 16-bit sample keeps its high byte, so 40000 becomes 156.
      // The division is reached just when Ranged is set, which guarantees a span other than zero.
      const double span = j.RangeMax - j.RangeMin;
      for (int i = 0; i < n; ++i) {
        int v = wide ? reinterpret_cast<const uint16_t*>(row)[cols[i]] : row[cols[i]];
        uint8_t g;
        if (j.Ranged) {
          v = v < j.RangeLo ? j.RangeLo : v > j.RangeHi ? j.RangeHi : v;
          g = Clamp255(static_cast<int>((v - j.RangeLo) / span * 255.0));
        } else {
          g = static_cast<uint8_t>(wide ? v >> 8 : v);
        }
        out[0] = out[1] = out[2] = g;
        out += 3;
      }
      break;
    }
    case px32f: {
      const float* f = reinterpret_cast<const float*>(row);
      for (int i = 0; i < n; ++i) {
        const uint8_t g = FloatToByte(f[cols[i]], j.Ranged, j.RangeMin, j.RangeMax);
        out[0] = out[1] = out[2] = g;
        out += 3;
      }
      break;
    }
    case pxCMYK:
      PutConverted<uint32_t>(n, row, cols, out, [](uint32_t packed) { return CmykToRgb(packed); });
      break;
    case pxCIELab:
      static_assert(sizeof(TCIELabColor) == 3);
      PutConverted<TCIELabColor>(n, row, cols, out, [](const TCIELabColor& lab) { return CIELabToRGB(lab); });
      break;
    case px24RGB:
      for (int i = 0; i < n; ++i) {
        const uint8_t* p = row + static_cast<int64_t>(cols[i]) * 3;
        out[0] = p[0];
        out[1] = p[1];
        out[2] = p[2];
        out += 3;
      }
      break;
    case pxRGB48: {
      const uint16_t* w = reinterpret_cast<const uint16_t*>(row);
      for (int i = 0; i < n; ++i) {
        const uint16_t* p = w + static_cast<int64_t>(cols[i]) * 3;  // red, green, blue
        for (int ch = 0; ch < 3; ++ch) {
          // Samples are stored red first and written blue first, hence 2 - ch; Offsets is already
          // in the output order.
          const int sample = p[2 - ch];
          if (j.Adjust) {
            // Contrast pivots on the middle value 32768, and the offset is added in 16-bit units
            // before scaling. The result is clamped as a double because a large factor could leave
            // the int range. The limits survive the shift as -1 and 273, which Clamp255 turns into
            // 0 and 255.
            const double v = std::trunc((sample + j.Offsets[ch] - 32768) * j.ContrastReal + 32768);
            const int iv = static_cast<int>(std::clamp(v, -1.0, 70000.0)) >> 8;
            out[ch] = Clamp255(iv);
          } else {
            out[ch] = static_cast<uint8_t>(sample >> 8);
          }
        }
        out += 3;
      }
      break;
    }
    default:
      // A format with no branch here draws black, so the output buffer is never left unset.
      std::memset(out, 0, static_cast<size_t>(n) * 3);
      break;
  }
}

// Draws the job row by row: fetch the mapped colours, adjust them, combine them with the
// destination by blend mode, then mix by opacity. The order matters, because the blend mode must
// see adjusted colours and the opacity must weigh the blended result against the destination as it
// was. One colour buffer serves the whole call.
void RenderRows(const TRowJob& j) {
  const int n = j.X2 - j.X1 + 1;
  std::vector<uint8_t> colour(static_cast<size_t>(n) * 3);
  std::vector<uint8_t> constantAlpha;
  TPxBitmap* alpha = j.UseAlpha ? j.Source->GetAlphaChannel() : nullptr;
  const bool blending = j.Transparency < 255 || j.UseAlpha;
  // 48-bit rows were adjusted in FetchRow at full sample precision, so adjusting them here would
  // apply offsets and contrast twice. The blend mode still applies to both formats, which is what
  // combine stands for.
  const bool adjust24 = j.Format == px24RGB && j.Adjust;
  const bool combine = (j.Format == px24RGB || j.Format == pxRGB48) && j.Adjust;
  // Row repeat copies what the previous row drew; a file-backed destination
  // serves one row at a time, so it recomputes instead.
  const bool canRepeat = j.RowRepeat && j.Dest->Location() != pxFile;
  uint8_t* previous = nullptr;
  int previousSource = -1;
  for (int y = j.Y1; y <= j.Y2; ++y) {
    const int sy = j.RowMap[y];
    uint8_t* drow = j.Dest->ScanLine(y) + static_cast<int64_t>(j.X1) * 3;
    // Row repeat pays off when enlarging: with a height doubled, every second row maps to the
    // source row just drawn. A skipped fetch also skips adjusting and blending, as the finished
    // bytes are copied.
    if (canRepeat && previous && sy == previousSource) {
      std::memcpy(drow, previous, static_cast<size_t>(n) * 3);
      previous = drow;
      continue;
    }
    const uint8_t* srow = j.Source->ScanLine(sy);
    // The opaque, unadjusted case writes straight into the destination.
    const bool direct = !blending && !combine;
    uint8_t* c = direct ? drow : colour.data();
    FetchRow(j, srow, c);
    if (adjust24) {
      for (int i = 0; i < n; ++i)
        for (int ch = 0; ch < 3; ++ch) {
          uint8_t& v = c[i * 3 + ch];
          // Contrast pivots on 128. A value of 100 with offset 10 gives 110 at factor 65536; at
          // factor 131072 the distance of -18 doubles to -36 and gives 92.
          v = Clamp255(((v + j.Offsets[ch] - 128) * j.ContrastFactor) / 65536 + 128);
        }
    }
    if (combine && j.Blend != 0)
      for (int i = 0; i < n; ++i) {
        // The blend works on a copy of the destination pixel and its result goes back into the
        // colour buffer. The destination row stays as it was, which the opacity mix below still
        // needs.
        uint8_t d[3] = {drow[i * 3], drow[i * 3 + 1], drow[i * 3 + 2]};
        PxBlendPixel(j.Blend, c + i * 3, d);
        std::memcpy(c + i * 3, d, 3);
      }
    if (blending) {
      const uint8_t* arow = nullptr;
      if (alpha) arow = alpha->ScanLine(sy);
      const int* cols = j.ColumnMap + j.X1;
      for (int i = 0; i < n; ++i) {
        int t = j.Transparency;
        // The lower of the overall opacity and the pixel's own alpha wins; they are not
        // multiplied. An alpha of 200 under an opacity of 128 gives 128.
        if (arow) t = std::min<int>(t, arow[cols[i]]);
        for (int ch = 0; ch < 3; ++ch) {
          const int d = drow[i * 3 + ch];
          // Moves the destination towards the colour by t / 256 of their distance: t = 128, d =
          // 100 and a colour of 200 give 100 + 50 = 150.
          drow[i * 3 + ch] = static_cast<uint8_t>(d + ((t * (c[i * 3 + ch] - d)) >> 8));
        }
      }
    } else if (!direct) {
      // Reached when the row was adjusted or combined but is fully opaque, so the buffer simply
      // replaces the destination pixels.
      std::memcpy(drow, c, static_cast<size_t>(n) * 3);
    }
    previous = drow;
    previousSource = sy;
  }
}

// Trims [lo, hi] from both ends while the map points outside 0..limit-1.
void TrimRange(const int* map, int& lo, int& hi, int limit) {
  while (lo <= hi && (map[lo] < 0 || map[lo] >= limit)) ++lo;
  while (hi >= lo && (map[hi] < 0 || map[hi] >= limit)) --hi;
}

// Fills one map with nearest source positions, rounding down. Drawing 2 source columns onto 4
// destination columns from 10 on gives 0, 0, 1, 1 at entries 10 to 13 and -1 elsewhere. Entries in
// front of the source are also stored as -1, so that TrimRange can drop them.
void BuildMap(std::vector<int>& map, int destSize, int d0, int dsize, int s0, int ssize) {
  map.assign(static_cast<size_t>(destSize), -1);
  const int from = std::max(d0, 0), to = static_cast<int>(std::min<int64_t>(int64_t(d0) + dsize, destSize));
  for (int X = from; X < to; ++X) {
    // The product is formed in 64 bits, and a result beyond the int range is held at INT32_MAX
    // instead of wrapping to a valid-looking index.
    const int64_t v = s0 + (static_cast<int64_t>(X) - d0) * ssize / dsize;
    map[static_cast<size_t>(X)] = v < 0 ? -1 : v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
  }
}

// The source part a filtered draw reads: the columns C1..C2 and rows R1..R2
// that the destination pixels X1..X2, Y1..Y2 of a stretch of (sx, sy, sw,
// sh) onto (dx, dy, dw, dh) cover, within a W x H image. Empty when
// C1 > C2 or R1 > R2.
struct TSourcePart {
  int C1, C2, R1, R2;
};
// Each destination pixel covers a span of source pixels, so the part runs from the first source
// pixel of the first destination pixel to the last one of the last. Shrinking 10 columns to 4,
// destination column 1 covers source columns 10 / 4 = 2 to (20 - 1) / 4 = 4. Using the first
// function for both ends would cut off the pixels that a filter must average at the far edge.
TSourcePart SourcePart(int X1, int X2, int Y1, int Y2, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
                       int W, int H) {
  auto first = [](int X, int d0, int dsize, int s0, int ssize) {
    return s0 + (static_cast<int64_t>(X) - d0) * ssize / dsize;
  };
  auto last = [](int X, int d0, int dsize, int s0, int ssize) {
    return s0 + ((static_cast<int64_t>(X) + 1 - d0) * ssize - 1) / dsize;
  };
  TSourcePart p;
  // The unequal clamp limits make an outside part come out empty: right of the image C1 is W and
  // C2 is W - 1, left of it C1 is 0 and C2 is -1. Callers must test for this before computing
  // sizes.
  p.C1 = static_cast<int>(std::clamp<int64_t>(first(X1, dx, dw, sx, sw), 0, W));
  p.C2 = static_cast<int>(std::clamp<int64_t>(last(X2, dx, dw, sx, sw), -1, W - 1));
  p.R1 = static_cast<int>(std::clamp<int64_t>(first(Y1, dy, dh, sy, sh), 0, H));
  p.R2 = static_cast<int>(std::clamp<int64_t>(last(Y2, dy, dh, sy, sh), -1, H - 1));
  return p;
}

// Resamples that part of source (1- or 24-bit) with filter into work, made
// tw x th: 1-bit reductions average into gray, the rest is resampled as a
// cut-out (the image itself when the part is all of it), with a partly
// transparent alpha channel (alphaUsed) alongside.
void ResamplePart(TPxBitmap& source, const TSourcePart& p, int tw, int th, uint8_t filter, bool alphaUsed,
                  TPxBitmap& work) {
  const TPxBitmapPixelFormat format = source.PixelFormat();
  // With filters 12 and 13 a 1-bit image keeps a 1-bit result, so they must not take the gray
  // averaging route below.
  const bool projecting = filter == 12 || filter == 13;
  const int cw = p.C2 - p.C1 + 1, ch = p.R2 - p.R1 + 1;
  // The averaging route needs a target no wider than the source part and no alpha in use, since it
  // returns before the alpha channel would be resampled. Note that the last two arguments of the
  // call are the bottom row and then the right column.
  if (tw <= cw && format == px1g && !alphaUsed && !projecting) {
    work.Allocate(tw, th, px24RGB);
    Resample1BitToGray(&source, p.C1, p.R1, &work, p.R2, p.C2);
    return;
  }
  // When the part is the whole image the resampler reads it directly, which saves a copy of its
  // pixels.
  const bool whole = p.C1 == 0 && p.R1 == 0 && cw == source.Width() && ch == source.Height();
  TPxBitmap crop;
  if (!whole) {
    crop.Allocate(cw, ch, format);
    source.CopyRectTo(&crop, p.C1, p.R1, 0, 0, cw, ch);
  }
  TPxBitmap* from = whole ? &source : &crop;
  work.Allocate(tw, th, format == px1g && projecting ? px1g : px24RGB);
  if (format == px1g)
    ResampleFiltered1Bit(from, &work, static_cast<TResampleFilter>(filter));
  else
    ResampleFiltered24(from, &work, static_cast<TResampleFilter>(filter));
  if (alphaUsed) {
    // The alpha part is cut from the same rectangle and resampled with the same filter as the
    // colours, so that the edges of both line up.
    TPxBitmap alphaCrop(cw, ch, px8g);
    source.GetAlphaChannel()->CopyRectTo(&alphaCrop, p.C1, p.R1, 0, 0, cw, ch);
    TPxBitmap* a = work.GetAlphaChannel();
    ResampleFiltered8(&alphaCrop, a, static_cast<TResampleFilter>(filter));
    // Drawing ignores a channel marked full, so without this the resampled transparency would have
    // no effect in the pass that follows.
    a->SetFull(false);
  }
}

}  // namespace

// Turns a contrast setting into the 16.16 factor used by the row renderer. 0 gives 65536, 10 gives
// 2.0 or 131072, and -25 gives 1 - 5 / 10 = 0.5 or 32768. From -100 down the factor is 0, which
// flattens the picture to middle gray before the offsets of a blend are considered.
int PxContrastFactor(int c) {
  double f = c >= 0 ? (c / 10.0 + 1.0) : (1.0 - std::sqrt(-static_cast<double>(c)) / 10.0);
  if (f < 0) f = 0;
  return static_cast<int>(std::trunc(f * 65536.0));
}

// Combines one source byte s with one destination byte d. The modes compute in int and may leave
// the byte range, because the clamp at the end saturates: mode 1 with 200 and 100 makes 300 and
// returns 255. Modes that divide test for a zero divisor first.
uint8_t PxBlendChannel(int mode, int s, int d) {
  int r;
  switch (mode) {
    case 0: r = s; break;
    case 1: r = d + s; break;
    case 2: r = std::abs(d - s); break;
    case 3: r = d / std::max(s, 1); break;
    case 4: r = (s * d) >> 8; break;
    case 5: r = d | s; break;
    case 6: r = d & s; break;
    case 7: r = d ^ s; break;
    case 8: r = std::max(d, s); break;
    case 9: r = std::min(d, s); break;
    case 10: r = (d + s) >> 1; break;
    case 11: r = 255 - (((255 - d) * (255 - s)) >> 8); break;
    case 12: r = 255 - std::abs(255 - s - d); break;
    case 13: r = (d + s - (s * d) / 128) & 0xFF; break;
    case 14: r = d >= 128 ? 255 - (((255 - d) * (255 - s)) >> 7) : (s * d) >> 7; break;
    case 15: r = s >= 128 ? 255 - (((255 - d) * (255 - s)) >> 7) : (s * d) >> 7; break;
    case 16: {
      // Both branches of mode 16 meet at a = 0.5, where each gives b, so the result has no jump
      // there. A lighter source pulls d towards its square root and a darker one towards its
      // square.
      const double a = s / 255.0, b = d / 255.0;
      const double v = a >= 0.5 ? std::sqrt(b) * (2 * a - 1) + 2 * b * (1 - a) : b * b * (1 - 2 * a) + 2 * a * b;
      r = static_cast<int>(v * 255.0);
      break;
    }
    case 17: {
      // Here c is the mode 11 result less the mode 4 result, so mode 17 slides from mode 4 to mode
      // 11 as d grows. For s = d = 128, c is 255 - 63 - 64 = 128 and the result is 64 + 64 = 128.
      const int c = 255 - (((255 - d) * (255 - s)) >> 8) - ((s * d) >> 8);
      r = ((s * d) >> 8) + ((d * c) >> 8);
      break;
    }
    // Modes 18 and 19 divide by a term of s; 20 and 21 are the same formulas with s and d
    // exchanged. For mode 18, d = 64 and s = 128 give 16384 / 127 = 129. The special cases at 255
    // and 0 are the values for which the divisor would be zero.
    case 18: r = s == 255 ? 255 : std::min(255, 256 * d / (255 - s)); break;
    case 19: r = s == 0 ? 0 : std::max(0, 255 - 256 * (255 - d) / s); break;
    case 20: r = d == 255 ? 255 : std::min(255, 256 * s / (255 - d)); break;
    case 21: r = d == 0 ? 0 : std::max(0, 255 - 256 * (255 - s) / d); break;
    case 22:
      // The sum picks the brightening or the darkening half, each with 128 in place of the 256 of
      // modes 18 to 21. Mode 23 exchanges s and d.
      if (s + d < 256)
        r = s == 255 ? 255 : std::min(255, 128 * d / (255 - s));
      else
        r = d == 0 ? 0 : std::max(0, 255 - 128 * (255 - s) / d);
      break;
    case 23:
      if (s + d < 256)
        r = d == 255 ? 255 : std::min(255, 128 * s / (255 - d));
      else
        r = s == 0 ? 0 : std::max(0, 255 - 128 * (255 - d) / s);
      break;
    case 24: r = s == 255 ? 255 : std::min(255, d * d / (255 - s)); break;
    case 25: r = d == 255 ? 255 : std::min(255, s * s / (255 - d)); break;
    case 26: r = s == 0 ? 0 : std::max(0, 255 - (255 - d) * (255 - d) / s); break;
    case 27: r = d == 0 ? 0 : std::max(0, 255 - (255 - s) * (255 - s) / d); break;
    case 28: r = d + s - 256; break;
    // Needs BuildCosineRamp to have run; before that this mode returns 0. Two full bytes add up to
    // 128 + 128 = 256, hence the limit.
    case 29: r = std::min(255, CosineRamp[s & 255] + CosineRamp[d & 255]); break;
    case 30: r = d + 2 * s - 256; break;
    default: r = d; break;
  }
  return Clamp255(r);
}

// Takes blue-green-red bytes and leaves the result in d. Modes up to 30 treat the channels
// separately, 31 to 33 replace just one channel, and 34 to 37 exchange parts of the colour in hue,
// saturation and lightness, which needs the three channels together. Higher modes leave d
// unchanged.
void PxBlendPixel(int mode, const uint8_t* s, uint8_t* d) {
  if (mode <= 30) {
    for (int ch = 0; ch < 3; ++ch) d[ch] = PxBlendChannel(mode, s[ch], d[ch]);
    return;
  }
  switch (mode) {
    case 31: d[2] = s[2]; return;
    case 32: d[1] = s[1]; return;
    case 33: d[0] = s[0]; return;
    case 34:
    case 35:
    case 36:
    case 37: {
      double sh, ss, sl, dh, ds, dl;
      RgbToHsl(s[0] | (s[1] << 8) | (s[2] << 16), sh, ss, sl);
      RgbToHsl(d[0] | (d[1] << 8) | (d[2] << 16), dh, ds, dl);
      // Starts from the destination's own parts, and the mode overwrites some with the source's.
      // Mode 36 takes hue and saturation and so keeps the destination's lightness; mode 37 takes
      // hue and lightness and keeps its saturation.
      double h = dh, sat = ds, l = dl;
      if (mode == 34) h = sh;
      if (mode == 35) sat = ss;
      if (mode == 36) h = sh, sat = ss;
      if (mode == 37) h = sh, l = sl;
      TRGBColor c;
      HslToRgb(h, sat, l, c);
      d[0] = c.b;
      d[1] = c.g;
      d[2] = c.r;
      return;
    }
    default: return;
  }
}

// Draws by one of two roads. A filter on a 1-bit or 24-bit source whose size changes resamples the
// visible part first, then calls this method again at 1:1 with filter 0, so the recursion ends
// after one level. Everything else uses nearest-pixel maps and RenderRows; for other formats the
// filter has no effect. Unsuitable images and empty rectangles return without drawing.
void TPxBitmap::StretchRectTo(TPxBitmap* dest, const TRect* clip, int dx, int dy, int dw, int dh, int sx, int sy,
                              int sw, int sh, bool useAlpha, bool rowRepeat, int transparency, uint8_t filter,
                              uint8_t blendMode, TPxStretchTables* tables) {
  if (!dest || dest->PixelFormat() != px24RGB || IsEmpty() || dest->IsEmpty()) return;
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  const int DW = dest->Width(), DH = dest->Height();
  // The sums are made in 64 bits, since a large offset plus a large size can exceed an int. From
  // here on the rectangle is known to overlap the destination.
  if (dx >= DW || dy >= DH || int64_t(dx) + dw <= 0 || int64_t(dy) + dh <= 0) return;
  const int W = Width(), H = Height();
  TReadOnlyRows readOnly(this);
  transparency = std::clamp(transparency, 0, 255);

  // The destination rectangle within the destination image.
  int X1 = std::max(dx, 0), X2 = static_cast<int>(std::min<int64_t>(int64_t(dx) + dw, DW)) - 1;
  int Y1 = std::max(dy, 0), Y2 = static_cast<int>(std::min<int64_t>(int64_t(dy) + dh, DH)) - 1;

  const bool sameSize = sw == dw && sh == dh;
  const TPxBitmapPixelFormat format = PixelFormat();
  // A channel marked full counts as no alpha, which keeps opaque images on the quicker routes.
  const bool alphaUsed = useAlpha && HasAlphaChannel() && !FAlphaChannel->Full();
  if (filter != 0 && !sameSize && (format == px1g || format == px24RGB)) {
    // Resample the part of the source that lands inside the destination,
    // then draw it 1:1.
    const TSourcePart part = SourcePart(X1, X2, Y1, Y2, dx, dy, dw, dh, sx, sy, sw, sh, W, H);
    const int c1 = part.C1, c2 = part.C2, r1 = part.R1, r2 = part.R2;
    if (c1 > c2 || r1 > r2) return;
    const int tw = X2 - X1 + 1, th = Y2 - Y1 + 1;
    TPxBitmap work;
    // The quick linear filter of an opaque 24-bit image that keeps its rows
    // in place reads the visible part where it lies; drawn plainly and
    // unclipped, it writes straight into the destination.
    // So does that of a 1-bit image that it enlarges across.
    const bool linear1 = format == px1g && tw > c2 - c1 + 1;
    if (filter == rfFastLinear && (format == px24RGB || linear1) && !alphaUsed && Location() != pxFile) {
      // The clip's right and bottom are exclusive while X2 and Y2 are inclusive, hence the strict
      // comparisons.
      const bool inside = !clip || (clip->Left <= X1 && clip->Right > X2 && clip->Top <= Y1 && clip->Bottom > Y2);
      // Writing straight into the destination skips the second pass, which is where opacity, blend
      // mode, offsets and contrast are applied. It is therefore allowed just when none of them
      // would change anything.
      const bool plain = transparency == 255 && blendMode == 0 && !DisplayAdjust() && DisplayContrast() == 0;
      // Drawing an image onto itself would overwrite rows that the filter still has to read, so
      // that case goes through the work image.
      const bool direct = plain && inside && dest != this && dest->Location() != pxFile;
      if (!direct) work.Allocate(tw, th, px24RGB);
      if (direct || work.Location() != pxFile) {
        // Row addresses are collected up front and used together, which is why file-backed images
        // are kept off this route. A 1-bit row cannot start at an arbitrary column by moving its
        // address, so its first column is passed separately as c1.
        std::vector<const uint8_t*> from(static_cast<size_t>(r2 - r1 + 1));
        for (int r = r1; r <= r2; ++r)
          from[static_cast<size_t>(r - r1)] = ScanLine(r) + (linear1 ? 0 : static_cast<int64_t>(c1) * 3);
        std::vector<uint8_t*> to(static_cast<size_t>(th));
        for (int r = 0; r < th; ++r)
          to[static_cast<size_t>(r)] =
              direct ? dest->ScanLine(Y1 + r) + static_cast<int64_t>(X1) * 3 : work.ScanLine(r);
        try {
          if (linear1)
            ResampleFastLinear1BitRows(from.data(), c1, c2 - c1 + 1, r2 - r1 + 1, to.data(), tw, th);
          else
            ResampleFastLinear24Rows(from.data(), c2 - c1 + 1, r2 - r1 + 1, to.data(), tw, th);
        } catch (...) {
          return;  // drawing reports nothing
        }
        if (direct) return;
        // The work image takes over the display settings because the second pass reads them from
        // the image it draws, not from this one.
        for (int i = 0; i < 3; ++i) work.SetDisplayOffset(i, DisplayOffset(i));
        work.SetDisplayAdjust(DisplayAdjust());
        work.SetDisplayContrast(DisplayContrast());
        // The work image already has its final size, so it lands 1:1 at (X1, Y1). The caller's
        // tables are not passed on: they describe the original rectangles, not this one.
        work.StretchRectTo(dest, clip, X1, Y1, tw, th, 0, 0, tw, th, useAlpha, rowRepeat, transparency, 0, blendMode,
                           nullptr);
        return;
      }
    }
    ResamplePart(*this, part, tw, th, filter, alphaUsed, work);
    for (int i = 0; i < 3; ++i) work.SetDisplayOffset(i, DisplayOffset(i));
    work.SetDisplayAdjust(DisplayAdjust());
    work.SetDisplayContrast(DisplayContrast());
    work.StretchRectTo(dest, clip, X1, Y1, tw, th, 0, 0, tw, th, useAlpha, rowRepeat, transparency, 0, blendMode,
                       nullptr);
    return;
  }

  // Nearest path: the maps over the whole destination.
  TPxStretchTables own;
  // Tables from the caller save rebuilding the maps when one picture is drawn in several clipped
  // pieces. Only their lengths are compared with the destination size, so a caller must clear them
  // whenever the source or destination rectangle changes, or the old mapping is used.
  TPxStretchTables& t = tables ? *tables : own;
  if (t.ColumnMap.size() != static_cast<size_t>(DW) || t.RowMap.size() != static_cast<size_t>(DH)) {
    BuildMap(t.ColumnMap, DW, dx, dw, sx, sw);
    BuildMap(t.RowMap, DH, dy, dh, sy, sh);
  }
  // Clipping comes after the maps, which cover the whole destination and so stay valid for another
  // clip.
  if (clip) {
    X1 = std::max(X1, clip->Left);
    X2 = std::min(X2, clip->Right - 1);
    Y1 = std::max(Y1, clip->Top);
    Y2 = std::min(Y2, clip->Bottom - 1);
  }
  if (X1 > X2 || Y1 > Y2) return;
  // The maps never decrease, so trimming both ends is enough to put the entries between them
  // inside the source. RenderRows and FetchRow rely on this.
  TrimRange(t.ColumnMap.data(), X1, X2, W);
  TrimRange(t.RowMap.data(), Y1, Y2, H);
  if (X1 > X2 || Y1 > Y2) return;

  TRowJob j{};
  j.Source = this;
  j.Dest = dest;
  j.Format = format;
  j.X1 = X1;
  j.X2 = X2;
  j.Y1 = Y1;
  j.Y2 = Y2;
  j.ColumnMap = t.ColumnMap.data();
  j.RowMap = t.RowMap.data();
  j.Consecutive = true;
  for (int X = X1; X < X2 && j.Consecutive; ++X) j.Consecutive = j.ColumnMap[X + 1] == j.ColumnMap[X] + 1;
  j.RowRepeat = rowRepeat;
  j.Transparency = transparency;
  j.UseAlpha = alphaUsed;
  // A blend mode counts as an adjustment too, since RenderRows looks at the mode only when this
  // flag is set.
  j.Adjust = DisplayAdjust() || DisplayContrast() != 0 || blendMode != 0;
  // Display offsets are numbered red, green, blue, while the job wants them in the byte order of
  // the pixels.
  j.Offsets[0] = DisplayOffset(2);  // blue
  j.Offsets[1] = DisplayOffset(1);  // green
  j.Offsets[2] = DisplayOffset(0);  // red
  j.ContrastFactor = PxContrastFactor(DisplayContrast());
  j.ContrastReal = j.ContrastFactor / 65536.0;
  j.Blend = blendMode;
  j.RangeMin = DisplayRangeMin();
  j.RangeMax = DisplayRangeMax();
  // Equal ends would divide by zero, and infinite or NaN ends give no usable span; such ranges
  // draw unranged.
  j.Ranged = std::isfinite(j.RangeMax - j.RangeMin) && j.RangeMax - j.RangeMin != 0;
  // A range of NaN draws unranged; it is held at 0 here only so that it
  // never reaches an int conversion.
  const auto rangeInt = [](double v) {
    // Converting a double outside the int range is undefined, so the value is held within a
    // thousand million either way first.
    return std::isnan(v) ? 0 : static_cast<int>(std::clamp(std::trunc(v), -1e9, 1e9));
  };
  j.RangeLo = rangeInt(j.RangeMin);
  j.RangeHi = rangeInt(j.RangeMax);

  // The 1:1 opaque 24-bit case is one block move per row.
  if (format == px24RGB && sameSize && transparency == 255 && !alphaUsed && !j.Adjust) {
    try {
      const int n = X2 - X1 + 1;
      for (int y = Y1; y <= Y2; ++y) {
        // Equal sizes make neighbouring destination columns map to neighbouring source columns, so
        // the first mapped column locates the whole run.
        const uint8_t* s = ScanLine(j.RowMap[y]) + static_cast<int64_t>(j.ColumnMap[X1]) * 3;
        std::memcpy(dest->ScanLine(y) + static_cast<int64_t>(X1) * 3, s, static_cast<size_t>(n) * 3);
      }
    } catch (...) {
    }
    return;
  }
  try {
    RenderRows(j);
  } catch (...) {
    // Drawing reports nothing: a failing row ends the drawing.
  }
}

void TPxBitmap::StretchRectToTBitmap(TBitmap* dest, const TRect* clip, int dx, int dy, int dw, int dh, int sx, int sy,
                                     int sw, int sh, bool useAlpha, int transparency, uint8_t filter,
                                     uint8_t blendMode) {
  if (!dest || dest->PixelFormat() != pf24bit) return;
  TPxBitmap wrapper;
  // The wrapper lets the system bitmap serve as an ordinary destination image, so both kinds share
  // one renderer. The format test above matches the 24-bit demand of StretchRectTo.
  wrapper.AttachTBitmap(dest, false);
  StretchRectTo(&wrapper, clip, dx, dy, dw, dh, sx, sy, sw, sh, useAlpha, false, transparency, filter, blendMode);
}

void TPxBitmap::DrawToTPxBitmap(TPxBitmap* dest, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
                                int transparency, uint8_t filter, uint8_t blendMode) {
  StretchRectTo(dest, nullptr, dx, dy, dw, dh, sx, sy, sw, sh, true, false, transparency, filter, blendMode);
}

void TPxBitmap::DrawToTBitmap(TBitmap* dest, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
                              int transparency, uint8_t filter, uint8_t blendMode) {
  StretchRectToTBitmap(dest, nullptr, dx, dy, dw, dh, sx, sy, sw, sh, true, transparency, filter, blendMode);
}

// Unlike StretchRectTo, this replaces the destination colours without mixing them and stores the
// opacity in the destination's alpha channel, leaving the mixing to a later draw. It handles 1-bit
// and 24-bit sources, with no display settings or blend mode.
void TPxBitmap::StretchDrawTo(TPxBitmap* dest, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
                              uint8_t filter, int transparency) {
  if (!dest || dest->PixelFormat() != px24RGB || IsEmpty() || dest->IsEmpty()) return;
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  const TPxBitmapPixelFormat format = PixelFormat();
  if (format != px1g && format != px24RGB) return;
  const int DW = dest->Width(), DH = dest->Height();
  if (dx >= DW || dy >= DH || int64_t(dx) + dw <= 0 || int64_t(dy) + dh <= 0) return;
  transparency = std::clamp(transparency, 0, 255);
  TReadOnlyRows readOnly(this);
  const bool sameSize = sw == dw && sh == dh;
  if (filter != 0 && !sameSize) {
    // Resample the part of the source that lands inside the destination to
    // its size there, then copy 1:1.
    const int X1 = std::max(dx, 0), X2 = static_cast<int>(std::min<int64_t>(int64_t(dx) + dw, DW)) - 1;
    const int Y1 = std::max(dy, 0), Y2 = static_cast<int>(std::min<int64_t>(int64_t(dy) + dh, DH)) - 1;
    const TSourcePart part = SourcePart(X1, X2, Y1, Y2, dx, dy, dw, dh, sx, sy, sw, sh, Width(), Height());
    const int c1 = part.C1, c2 = part.C2, r1 = part.R1, r2 = part.R2;
    if (c1 > c2 || r1 > r2 || X1 > X2 || Y1 > Y2) return;
    const int tw = X2 - X1 + 1, th = Y2 - Y1 + 1;
    TPxBitmap work;
    const bool partialAlpha = HasAlphaChannel() && !FAlphaChannel->Full();
    ResamplePart(*this, part, tw, th, filter, partialAlpha, work);
    // Filter 0 makes the second call take the copying loop. The opacity is applied there, once,
    // together with the resampled alpha.
    work.StretchDrawTo(dest, X1, Y1, tw, th, 0, 0, tw, th, 0, transparency);
    return;
  }
  const int X1 = std::max(dx, 0), X2 = static_cast<int>(std::min<int64_t>(int64_t(dx) + dw, DW)) - 1;
  const int Y1 = std::max(dy, 0), Y2 = static_cast<int>(std::min<int64_t>(int64_t(dy) + dh, DH)) - 1;
  // Source steps in fixed point with 14 fraction bits. For 100 columns onto 300 the step is 5461,
  // and the last offset, 299, gives 299 * 5461 >> 14 = 99. The step is rounded down, so the
  // mapping cannot run past the source rectangle.
  const int64_t fx = static_cast<int64_t>(sw) * 16384 / dw;
  const int64_t fy = static_cast<int64_t>(sh) * 16384 / dh;
  TPxBitmap* destAlpha = dest->GetAlphaChannel();
  TPxBitmap* srcAlpha = HasAlphaChannel() && !FAlphaChannel->Full() ? FAlphaChannel : nullptr;
  try {
    for (int Y = Y1; Y <= Y2; ++Y) {
      const int64_t syy = sy + (((static_cast<int64_t>(Y) - dy) * fy) >> 14);
      // Destination pixels that map outside the source keep both their colour and their alpha.
      if (syy < 0 || syy >= Height()) continue;
      const uint8_t* srow = ScanLine(static_cast<int>(syy));
      uint8_t* drow = dest->ScanLine(Y);
      for (int X = X1; X <= X2; ++X) {
        const int64_t sxx = sx + (((static_cast<int64_t>(X) - dx) * fx) >> 14);
        if (sxx < 0 || sxx >= Width()) continue;
        uint8_t* d = drow + static_cast<int64_t>(X) * 3;
        if (format == px1g) {
          d[0] = d[1] = d[2] = (srow[sxx >> 3] & (0x80 >> (sxx & 7))) ? 255 : 0;
        } else {
          std::memcpy(d, srow + sxx * 3, 3);
        }
      }
      uint8_t* arow = destAlpha->ScanLine(Y);
      const uint8_t* sarow = srcAlpha ? srcAlpha->ScanLine(static_cast<int>(syy)) : nullptr;
      for (int X = X1; X <= X2; ++X) {
        const int64_t sxx = sx + (((static_cast<int64_t>(X) - dx) * fx) >> 14);
        if (sxx < 0 || sxx >= Width()) continue;
        // As in RenderRows, the lower of pixel alpha and overall opacity is kept.
        arow[X] = sarow ? std::min<uint8_t>(sarow[sxx], static_cast<uint8_t>(transparency))
                        : static_cast<uint8_t>(transparency);
      }
    }
  } catch (...) {
  }
  // Done even after a failed row, so that the alpha values already written count in later draws.
  destAlpha->SetFull(false);
}

// Allows a strip a quarter of the memory threshold, then lowers it to fit MaxBandBytes. With rows
// of 3000 bytes and a threshold of 12,000,000, the share is 3,000,000 bytes or 1000 rows, and a
// target of 700 rows fits in one strip. The result is at least 1, because the band loop advances
// by it and would not end with 0.
int PxRenderStripHeight(int targetWidth, int targetHeight, int64_t memoryThreshold) {
  const int64_t r = PxRowLength(targetWidth, 24);
  if (r <= 0 || targetHeight <= 0) return 1;
  int64_t h = std::min<int64_t>(targetHeight, memoryThreshold / 4 / r);
  while (h > 1 && h * r > MaxBandBytes) --h;
  return h < 1 ? 1 : static_cast<int>(h);
}

// Copies a packed DIB into a system bitmap and stretches that onto the canvas. The header is
// checked against the size of the memory block before colours or pixels are read; a DIB that fails
// the check draws nothing. The handle stays with the caller.
void _DIBDrawTo(TCanvas* canvas, HGLOBAL dib, int sx, int sy, int sw, int sh, int x, int y, int w, int h) {
  if (!canvas || !dib) return;
  const size_t size = GlobalSize(dib);
  auto* p = static_cast<const uint8_t*>(GlobalLock(dib));
  if (!p || size < 40) {
    if (p) GlobalUnlock(dib);
    return;
  }
  auto get32 = [&](size_t o) {
    uint32_t v;
    std::memcpy(&v, p + o, 4);
    return v;
  };
  auto get16 = [&](size_t o) { return static_cast<uint16_t>(p[o] | (p[o + 1] << 8)); };
  const uint32_t headerSize = get32(0);
  const int32_t width = static_cast<int32_t>(get32(4));
  const int32_t rawHeight = static_cast<int32_t>(get32(8));
  const int bits = get16(14);
  const uint32_t compression = get32(16);
  const bool topDown = rawHeight < 0;
  // Negated in 64 bits, because the most negative 32-bit height has no positive counterpart in 32
  // bits.
  const int64_t height = rawHeight < 0 ? -int64_t(rawHeight) : rawHeight;
  TBitmap bmp;
  // The colour table is taken to be full, with 2 entries for 1 bit and 256 for 8 bits; the pixels
  // are looked for right behind it.
  const int64_t colours = bits <= 8 ? (int64_t(1) << bits) : 0;
  // DIB rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, and (120 + 31) /
  // 32 * 4 gives 16 bytes.
  const int64_t rowLen = ((int64_t(width) * bits + 31) / 32) * 4;
  // The tests run from left to right, so width and height are known to be small before they enter
  // the size product, which then fits in 64 bits.
  const bool ok = headerSize >= 40 && headerSize <= size && compression == 0 && width > 0 && height > 0 &&
                  width <= (1 << 20) && height <= (1 << 20) && (bits == 1 || bits == 8 || bits == 24) &&
                  headerSize + colours * 4 + rowLen * height <= static_cast<int64_t>(size);
  if (ok) {
    bmp.SetPixelFormat(bits == 1 ? pf1bit : bits == 8 ? pf8bit : pf24bit);
    bmp.SetSize(width, static_cast<int>(height));
    if (colours) {
      std::vector<TRGBQuad> table(static_cast<size_t>(colours));
      std::memcpy(table.data(), p + headerSize, static_cast<size_t>(colours) * 4);
      bmp.SetColorTable(0, static_cast<int>(colours), table.data());
    }
    const uint8_t* bitsStart = p + headerSize + colours * 4;
    // The two row strides may differ, so the copy stops at the shorter one and neither row is
    // overrun.
    const size_t copy = static_cast<size_t>(std::min<int64_t>(rowLen, bmp.RowBytes()));
    for (int64_t r = 0; r < height; ++r) {
      // A positive height means the bottom row is stored first, so bitmap row 0 comes from the
      // last stored row.
      const int64_t from = topDown ? r : height - 1 - r;
      std::memcpy(bmp.ScanLine(static_cast<int>(r)), bitsStart + from * rowLen, copy);
    }
  }
  // The bitmap has its own copy of the pixels by now, so the block can be unlocked before drawing.
  // The failed case passes through here as well.
  GlobalUnlock(dib);
  if (!ok) return;
  const TPenMode oldMode = canvas->Pen().Mode;
  canvas->Pen().Mode = pmCopy;
  canvas->StretchDrawRect({x, y, x + w, y + h}, &bmp, {sx, sy, sx + sw, sy + sh});
  canvas->Pen().Mode = oldMode;
}

namespace {
std::atomic<TPxRenderTraceProc> gRenderTrace{nullptr};

// Writes the line built by text() when a trace writer is installed.
template <class Text>
void RenderTrace(Text&& text) {
  // The pointer is loaded once and then both tested and called, so another thread clearing it in
  // between cannot cause a null call. The text is built only when a writer is installed.
  if (TPxRenderTraceProc proc = gRenderTrace.load(std::memory_order_relaxed)) proc(text());
}
}  // namespace

void SetRenderTraceProc(TPxRenderTraceProc proc) { gRenderTrace.store(proc); }

// Draws one rectangle of the image at its own size by way of a temporary DIB, which is made, drawn
// and freed here. Because just that rectangle is converted, a large picture can be sent in pieces.
void PrintPict(TCanvas* canvas, int x, int y, TPxBitmap* image, int sourceColumn, int sourceRow, int width,
               int height) {
  if (!canvas || !image || width <= 0 || height <= 0) return;
  RenderTrace([] { return std::string("PrintPict: calling _CopyBitmaptoDIBEx"); });
  // The bounds go in as left, top, bottom, right, with the bottom before the right.
  HGLOBAL dib = _CopyBitmaptoDIBEx(image, sourceColumn, sourceRow, sourceRow + height, sourceColumn + width);
  if (!dib) return;
  RenderTrace([] { return std::string("PrintPict: calling _DIBDrawTo"); });
  _DIBDrawTo(canvas, dib, 0, 0, width, height, x, y, width, height);
  RenderTrace([] { return std::string("PrintPict: calling GlobalFree"); });
  GlobalFree(dib);
}

namespace {

// The whole image stretched into (x, y, w, h) as one bitmap, its rows copied
// once into a system bitmap of the same layout: the pixels the canvas gets
// are those of the packed-DIB road (1-bit black and white, 8-bit gray or
// palette, 24-bit), without building the DIB first. False for the formats
// that road converts.
// A preview redrawn on every keystroke draws the same page again and again:
// the system bitmap of the last draw on this thread is kept (up to
// RowsBitmapKeepBytes) so that the next draw of a page of the same size and
// layout reuses its rows, skipping a fresh allocation that is zeroed and
// faulted in page by page.
constexpr int64_t RowsBitmapKeepBytes = int64_t(64) << 20;

bool DrawRowsStretched(TPxBitmap* image, TCanvas* canvas, int x, int y, int w, int h) {
  const TPxBitmapPixelFormat f = image->PixelFormat();
  if (f != px1g && f != px8g && f != px8p && f != px24RGB) return false;
  const int W = image->Width(), H = image->Height();
  if (W > (1 << 20) || H > (1 << 20)) return false;
  thread_local std::unique_ptr<TBitmap> kept;
  // The kept bitmap is moved out for the length of the call and put back only at the end. If
  // something throws on the way, the half-filled bitmap is freed and the next draw starts with a
  // new one.
  std::unique_ptr<TBitmap> owned = std::move(kept);
  if (!owned || owned->Width() != W || owned->Height() != H) owned = std::make_unique<TBitmap>();
  TBitmap& bmp = *owned;
  bmp.SetPixelFormat(f == px1g ? pf1bit : f == px24RGB ? pf24bit : pf8bit);
  bmp.SetSize(W, H);
  if (f == px1g) {
    TRGBQuad table[2];
    table[1] = {255, 255, 255, 0};
    bmp.SetColorTable(0, 2, table);
  } else if (f == px8g || f == px8p) {
    // Cleared first, so that pixel values beyond a short palette draw black.
    TRGBQuad table[256] = {};
    const int n = f == px8g ? 256 : std::min(image->PaletteCount(), 256);
    for (int i = 0; i < n; ++i) {
      if (f == px8g) {
        table[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
      } else {
        const TRGBColor c = image->GetPaletteColor(i);
        table[i] = {c.b, c.g, c.r, 0};
      }
    }
    bmp.SetColorTable(0, 256, table);
  }
  // Counts the pixel bytes without row padding, since the strides of image and bitmap may differ.
  // A 1-bit row of 10 pixels takes 2 bytes.
  const size_t rowBytes = static_cast<size_t>(
      f == px1g ? (int64_t(W) + 7) / 8 : f == px24RGB ? int64_t(W) * 3 : int64_t(W));
  {
    TReadOnlyRows readOnly(image);
    if (image->Location() == pxMemory) {
      // Rows held in memory are plain addresses: the copy runs in bands on
      // the shared workers.
      PxInBands(H, PxThreadsFor(static_cast<int64_t>(rowBytes) * H), [&](int first, int last) {
        for (int r = first; r < last; ++r) std::memcpy(bmp.ScanLine(r), image->ScanLine(r), rowBytes);
      });
    } else {
      for (int r = 0; r < H; ++r) std::memcpy(bmp.ScanLine(r), image->ScanLine(r), rowBytes);
    }
  }
  const TPenMode oldMode = canvas->Pen().Mode;
  canvas->Pen().Mode = pmCopy;
  canvas->StretchDrawRect({x, y, x + w, y + h}, &bmp, {0, 0, W, H});
  canvas->Pen().Mode = oldMode;
  // Keeps the bitmap for the next draw if its rows fit the limit: 5000 rows of 12,000 bytes are
  // 60,000,000 and stay, below 67,108,864. A larger one is freed on return.
  if (bmp.RowBytes() * H <= RowsBitmapKeepBytes) kept = std::move(owned);
  return true;
}

}  // namespace

namespace {

// The filtered picture of RenderToCanvas: the image resampled to width x
// height with the filter, gamma applied to 24-bit results.
void MakeFilteredRendering(TPxBitmap* source, TPxBitmap& work, int width, int height, uint8_t filter, double gamma,
                           bool useGamma) {
  // Formats other than 1-bit and 24-bit ignore the filter's kind and are resized by nearest pixel
  // in their own format, so they also skip the gamma step, which needs a 24-bit result.
  const TPxBitmapPixelFormat format = source->PixelFormat();
  {
    TReadOnlyRows readOnly(source);
    RenderTrace([&] {
      return "TPxBitmap.RenderToCanvas: allocating " + std::to_string(width) + "x" + std::to_string(height);
    });
    if (format == px1g) {
      work.Allocate(width, height, filter == 12 || filter == 13 ? px1g : px24RGB);
      RenderTrace([] { return std::string("TPxBitmap.RenderToCanvas: _Resample1BitEx"); });
      ResampleFiltered1Bit(source, &work, static_cast<TResampleFilter>(filter));
    } else if (format == px24RGB) {
      work.Allocate(width, height, px24RGB);
      RenderTrace([] { return std::string("TPxBitmap.RenderToCanvas: _ResampleEx"); });
      ResampleFiltered24(source, &work, static_cast<TResampleFilter>(filter));
    } else {
      work.Allocate(width, height, format);
      RenderTrace([] { return std::string("TPxBitmap.RenderToCanvas: _PxBmpStretchEx"); });
      ResampleNearest(source, &work);
      // Resizing moves palette indices, which mean nothing without the colours, so the source's
      // 256 entries are copied along.
      if (format == px8p && source->Palette() && work.Palette())
        std::memcpy(work.Palette(), source->Palette(), sizeof(TRGBColor) * 256);
    }
  }
  if (work.PixelFormat() == px24RGB && useGamma) {
    RenderTrace([] { return std::string("TPxBitmap.RenderToCanvas: gamma"); });
    uint8_t table[256];
    // For gamma 2, an input of 64 becomes the square root of 64 / 255 times 255, about 127.7, and
    // is stored as 128. The ends 0 and 255 stay where they are. The caller's useGamma test keeps
    // zero and negative gammas out of the division.
    for (int i = 0; i < 256; ++i)
      table[i] = Clamp255(static_cast<int>(std::nearbyint(std::pow(i / 255.0, 1.0 / gamma) * 255.0)));
    for (int r = 0; r < work.Height(); ++r) {
      uint8_t* row = work.ScanLine(r);
      for (int i = 0; i < work.Width() * 3; ++i) row[i] = table[row[i]];
    }
  }
}

// The band height for a picture, traced.
int TracedStripHeight(int width, int height, int64_t memoryThreshold) {
  const int strip = PxRenderStripHeight(width, height, memoryThreshold);
  RenderTrace([&] { return "TPxBitmap.RenderToCanvas: stripHeight=" + std::to_string(strip); });
  return strip;
}

// Sends the picture to the canvas in bands of strip rows, with plain copy.
void DrawRenderingInBands(TCanvas* canvas, int x, int y, TPxBitmap& work, int strip) {
  const int width = work.Width(), height = work.Height();
  const TPenMode oldMode = canvas->Pen().Mode;
  canvas->Pen().Mode = pmCopy;
  // A height of 2500 with strips of 1000 makes bands at 0, 1000 and 2000, the last with 500 rows.
  // Each band gets its own DIB, freed before the next is made, so the extra memory is that of one
  // strip.
  for (int band = 0; band < height; band += strip) {
    RenderTrace([&] { return "TPxBitmap.RenderToCanvas: PrintPict y=" + std::to_string(band); });
    PrintPict(canvas, x, y + band, &work, 0, band, width, std::min(strip, height - band));
  }
  canvas->Pen().Mode = oldMode;
}

}  // namespace

// Picks one of three roads. Without filter or gamma, the rows go straight to a system bitmap; if
// the format does not allow that, or gamma is wanted, a DIB of the whole image is stretched by the
// canvas. With a filter, the picture is resampled to its final size here and sent in bands.
void TPxBitmap::RenderToCanvas(TCanvas* canvas, int x, int y, int width, int height, uint8_t filter, double gamma) {
  if (!canvas || IsEmpty() || width <= 0 || height <= 0) return;
  auto trace = [](const std::string& line) { RenderTrace([&] { return "TPxBitmap.RenderToCanvas: " + line; }); };
  trace("begin");
  // A gamma of 0 or below means none (it would give infinities).
  const bool useGamma = std::isfinite(gamma) && gamma > 0 && gamma != 1;
  if (filter == 0 && !useGamma) {
    trace("filter=none, gamma=1, gamma=0");
    if (DrawRowsStretched(this, canvas, x, y, width, height)) {
      trace("end");
      return;
    }
  }
  if (filter == 0) {
    // Zero bounds stand for the whole image, as the draw below relies on by using the full Width()
    // and Height().
    HGLOBAL dib = _CopyBitmaptoDIBEx(this, 0, 0, 0, 0);
    if (!dib) return;
    if (useGamma) {
      trace("gamma");
      // Gamma changes the temporary DIB, so the image itself keeps its pixels.
      GammaCorrectDIB(dib, gamma);
    }
    trace("calling _DIBDrawTo");
    _DIBDrawTo(canvas, dib, 0, 0, Width(), Height(), x, y, width, height);
    GlobalFree(dib);
    trace("end");
    return;
  }
  const int strip = TracedStripHeight(width, height, MemoryThreshold());
  TPxBitmap work;
  MakeFilteredRendering(this, work, width, height, filter, gamma, useGamma);
  DrawRenderingInBands(canvas, x, y, work, strip);
  trace("end");
}

// Does the filtered work of RenderToCanvas but keeps the picture for the next call. Unfiltered
// draws pass straight through and leave the kept picture alone.
void RenderToCanvasKept(TPxBitmap* source, TCanvas* canvas, int x, int y, int width, int height, uint8_t filter,
                        double gamma, int tag, TPxKeptRendering& kept) {
  if (!source || !canvas || source->IsEmpty() || width <= 0 || height <= 0) return;
  const bool useGamma = std::isfinite(gamma) && gamma > 0 && gamma != 1;
  if (filter == 0) {
    source->RenderToCanvas(canvas, x, y, width, height, filter, gamma);
    return;
  }
  // The source's pixels are not compared, just its size and format. A caller that edits the image
  // must therefore pass a different tag, or the old picture is drawn again.
  const bool same = kept.Picture && kept.Width == width && kept.Height == height && kept.Filter == filter &&
                    kept.Gamma == gamma && kept.SourceWidth == source->Width() &&
                    kept.SourceHeight == source->Height() &&
                    kept.SourceFormat == static_cast<int>(source->PixelFormat()) && kept.Tag == tag;
  const int strip = TracedStripHeight(width, height, source->MemoryThreshold());
  if (!same) {
    // The new picture is completed before it replaces the old one, so an exception while
    // resampling leaves the kept picture and its key matching.
    auto picture = std::make_shared<TPxBitmap>();
    MakeFilteredRendering(source, *picture, width, height, filter, gamma, useGamma);
    kept.Picture = std::move(picture);
    kept.Width = width;
    kept.Height = height;
    kept.Filter = filter;
    kept.Gamma = gamma;
    kept.SourceWidth = source->Width();
    kept.SourceHeight = source->Height();
    kept.SourceFormat = static_cast<int>(source->PixelFormat());
    kept.Tag = tag;
  }
  DrawRenderingInBands(canvas, x, y, *kept.Picture, strip);
}

// Draws the left and top edges in one colour and the bottom and right edges in the other, both
// strokes starting at the bottom left corner. The second stroke is drawn over the first where they
// meet.
void DrawBevel(TCanvas* canvas, int x1, int y1, int x2, int y2, TCanvasColor topLeft, TCanvasColor bottomRight) {
  if (!canvas) return;
  TPen& pen = canvas->Pen();
  // The pen is changed through a reference, so a full copy is needed to put its style, mode, width
  // and colour back.
  const TPen saved = pen;
  pen.Style = psSolid;
  pen.Mode = pmCopy;
  pen.Width = 1;
  pen.Color = topLeft;
  canvas->MoveTo(x1, y2);
  canvas->LineTo(x1, y1);
  canvas->LineTo(x2, y1);
  pen.Color = bottomRight;
  canvas->MoveTo(x1, y2);
  canvas->LineTo(x2, y2);
  canvas->LineTo(x2, y1);
  pen = saved;
}

// The position is passed by reference and comes back moved to fit the canvas. A caller that gave a
// save bitmap needs the returned values to know where the saved pixels belong.
void DrawTextBox(TCanvas* canvas, int& x, int& y, const std::string& text, const TFont& font, const TBrush& brush,
                 TBitmap* save, int canvasWidth, int canvasHeight, TCanvasColor topLeft, TCanvasColor bottomRight) {
  if (!canvas) return;
  canvas->Font() = font;
  canvas->Brush() = brush;
  // Font and brush are set first because the text is measured with the canvas font. The 12 extra
  // pixels are a 6 pixel shift of the box from (x, y) and 3 pixels of space on either side: text
  // 50 wide gives bw = 62, the box starts at x + 6 and the text runs from x + 9 to x + 59.
  const int bw = canvas->TextWidth(text) + 12, bh = canvas->TextHeight(text) + 12;
  x = std::max(x, 0);
  y = std::max(y, 0);
  x = std::min(x, canvasWidth - bw - 1);
  y = std::min(y, canvasHeight - bh - 1);
  if (save) {
    save->SetPixelFormat(pf24bit);
    save->SetSize(bw, bh);
    TCanvas* sc = save->Canvas();
    // Must come before the fill, while the canvas still shows the old background. The saved area
    // starts at (x, y) and so takes in the 6 pixel shift as well as the box.
    sc->CopyRect({0, 0, bw, bh}, canvas, {x, y, x + bw, y + bh});
  }
  canvas->FillRect({x + 6, y + 6, x + bw, y + bh});
  DrawBevel(canvas, x + 6, y + 6, x + bw - 1, y + bh - 1, topLeft, bottomRight);
  const TBrushStyle oldStyle = canvas->Brush().Style;
  // A clear brush keeps the text from painting its own background over the filled box. Only the
  // brush style is put back; the canvas keeps the new font and brush.
  canvas->Brush().Style = bsClear;
  canvas->TextOut(x + 9, y + 9, text);
  canvas->Brush().Style = oldStyle;
}
