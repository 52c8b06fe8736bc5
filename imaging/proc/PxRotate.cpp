#include "imaging/proc/PxRotate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>

#include "imaging/model/PxCmyk.h"
#include "imaging/model/PxColorSpace.h"
#include "imaging/proc/PxProcRows.h"
#include "imaging/proc/PxRotateResample.h"

namespace {

int BytesPerPixel(const TPxPlainImage& p) { return BitsOfFormat(p.Format) / 8; }

// Tightly packed pixels of C bytes, used by the three-shear rotation. The
// buffer is not cleared: every pass writes each of its pixels.
struct TPacked {
  int W = 0, H = 0, C = 0;
  std::unique_ptr<uint8_t[]> Px;
  void Allocate(int w, int h, int c) {
    W = w;
    H = h;
    C = c;
    Px.reset(new uint8_t[size_t(w) * size_t(h) * size_t(c)]);
  }
  uint8_t* Row(int y) { return Px.get() + size_t(y) * W * C; }
};

// Blend of a landing pixel with its predecessor: weight/4096 of the previous
// pixel, the rest of the current one.
inline uint8_t Blend(int prev, int cur, int weight, int v) {
  return static_cast<uint8_t>((prev * weight + cur * v + 2048) >> 12);
}

// Shears one row of n pixels into a row of m pixels filled with the
// background, moving pixel x to shift + x. With antialiasing each landing
// pixel blends with its predecessor by weight/4096, the part of the previous
// pixel that the fractional shift brings in, and the trailing pixel blends
// with the background.
template <int C>
void ShearRow(const uint8_t* src, int n, uint8_t* dst, int m, int shift, int weight, bool antialias,
              const uint8_t* bg) {
  // Source pixels [lo, hi) land on [a, b); the rest is background.
  const int lo = std::max(0, -shift), hi = std::min(n, m - shift);
  const int a = std::clamp(shift, 0, m), b = std::max(a, std::min(shift + n, m));
  for (int i = 0; i < a; ++i) std::memcpy(dst + size_t(i) * C, bg, C);
  for (int i = b; i < m; ++i) std::memcpy(dst + size_t(i) * C, bg, C);
  if (hi > lo) {
    uint8_t* d = dst + size_t(shift + lo) * C;
    const uint8_t* sp = src + size_t(lo) * C;
    if (!antialias) {
      std::memcpy(d, sp, size_t(hi - lo) * C);
    } else {
      const int v = 4096 - weight;
      int j = lo;
      if (j == 0) {
        for (int k = 0; k < C; ++k) d[k] = Blend(bg[k], sp[k], weight, v);
        d += C;
        sp += C;
        ++j;
      }
      // j >= 1 here: the pixel before sp is inside the source row.
      const uint8_t* prev = sp - C;
      const size_t bytes = size_t(hi - j) * C;
      for (size_t t = 0; t < bytes; ++t) d[t] = Blend(prev[t], sp[t], weight, v);
    }
  }
  const int pos = shift + n;
  if (antialias && weight > 0 && pos >= 0 && pos < m) {
    const uint8_t* last = src + size_t(n - 1) * C;
    for (int k = 0; k < C; ++k) dst[size_t(pos) * C + k] = Blend(last[k], bg[k], weight, 4096 - weight);
  }
}

// The vertical shear: column x of the source (n rows) lands shifted down by
// shift[x] in a target of m rows, blending as ShearRow does. The target is
// written row by row, so both images are walked along their rows.
template <int C>
void ShearColumns(TPacked& src, TPacked& dst, const std::vector<int>& shift, const std::vector<int>& weight,
                  bool antialias, const uint8_t* bg, const std::function<void(int)>& rowDone) {
  const int W = src.W, n = src.H, m = dst.H;
  for (int i = 0; i < m; ++i) {
    uint8_t* d = dst.Row(i);
    for (int x = 0; x < W; ++x, d += C) {
      const int j = i - shift[size_t(x)];
      const size_t col = size_t(x) * C;
      if (!antialias) {
        std::memcpy(d, (j >= 0 && j < n) ? src.Row(j) + col : bg, C);
        continue;
      }
      const int w = weight[size_t(x)], v = 4096 - w;
      if (j >= 1 && j < n) {
        const uint8_t* p = src.Row(j - 1) + col;
        const uint8_t* c = src.Row(j) + col;
        for (int k = 0; k < C; ++k) d[k] = Blend(p[k], c[k], w, v);
      } else if (j == 0) {
        const uint8_t* c = src.Row(0) + col;
        for (int k = 0; k < C; ++k) d[k] = Blend(bg[k], c[k], w, v);
      } else if (j == n && w > 0) {
        const uint8_t* p = src.Row(n - 1) + col;
        for (int k = 0; k < C; ++k) d[k] = Blend(p[k], bg[k], w, v);
      } else {
        std::memcpy(d, bg, C);
      }
    }
    if (rowDone) rowDone(i);
  }
}

// Splits a real shift into its whole part and the 1/4096 weight of the
// previous pixel.
inline void SplitShift(double offset, bool antialias, int& whole, int& weight) {
  if (!antialias) {
    whole = static_cast<int>(std::nearbyint(offset));
    weight = 0;
    return;
  }
  const double f = std::floor(offset);
  whole = static_cast<int>(f);
  weight = static_cast<int>((offset - f) * 4096);
}

// Angle of the three-shear rotation in thousandths of a degree, wrapped
// into a turn.
inline double ShearAngle(double angle) {
  return static_cast<double>(static_cast<int64_t>(angle * 1000) % 360000) / 1000.0;
}

// The three shears of a W x H page by c degrees (0 < |c| <= 45). Rows of the
// page come from srcRow(y); start(W3, H3) is called once the result size is
// known, and dstRow(y) gives result row y to fill, one row at a time.
template <int C, class SrcRow, class Start, class DstRow>
void ShearPasses(int W, int H, const SrcRow& srcRow, double c, bool antialias, const uint8_t* bg,
                 const TPxProgressProc& progress, const Start& start, const DstRow& dstRow) {
  const double theta = c * std::numbers::pi / 180;
  const double T = std::fabs(std::tan(theta / 2));
  const double S = std::fabs(std::sin(theta));
  // Pass 1: horizontal shear.
  const int W1 = static_cast<int>(std::nearbyint(H * T + W + 1));
  TPacked b1;
  b1.Allocate(W1, H, C);
  const int H2 = static_cast<int>(std::nearbyint(S * W1 + H + 1));
  const double total = double(H) + W1 + H2;
  for (int y = 0; y < H; ++y) {
    const double offset = (theta > 0 ? y : H - y) * T;
    int shift, weight;
    SplitShift(offset, antialias, shift, weight);
    ShearRow<C>(srcRow(y), W, b1.Row(y), W1, shift, weight, antialias, bg);
    if (progress) progress(static_cast<int>((y + 1) * 100 / total));
  }
  // Pass 2: vertical shear.
  const int h = static_cast<int>(std::nearbyint((W1 - W) * S));
  TPacked b2;
  b2.Allocate(W1, H2, C);
  std::vector<int> shifts(static_cast<size_t>(W1)), weights(static_cast<size_t>(W1));
  for (int x = 0; x < W1; ++x) {
    const double offset = (theta > 0 ? W1 - x : x) * S;
    int shift, weight;
    SplitShift(offset, antialias, shift, weight);
    shifts[size_t(x)] = shift - h;
    weights[size_t(x)] = weight;
  }
  // Progress goes by columns, as many steps as there are columns.
  int reported = 0;
  std::function<void(int)> rowDone;
  if (progress)
    rowDone = [&](int i) {
      const int upTo = static_cast<int>(int64_t(i + 1) * W1 / H2);
      for (; reported < upTo; ++reported) progress(static_cast<int>((H + reported + 1) * 100 / total));
    };
  ShearColumns<C>(b1, b2, shifts, weights, antialias, bg, rowDone);
  b1 = TPacked();
  // Pass 3: horizontal shear into the result.
  const int H3 = std::clamp(static_cast<int>(std::nearbyint(H2 - 2.0 * h)), 1, H2);
  const int t = static_cast<int>(std::nearbyint(T * (H2 - H - h)));
  const int W3 = std::max(1, static_cast<int>(std::nearbyint(T * H3 + W1 + 1 - 2.0 * t)));
  start(W3, H3);
  for (int y = 0; y < H3; ++y) {
    const double offset = (theta > 0 ? y : H3 - y) * T;
    int shift, weight;
    SplitShift(offset, antialias, shift, weight);
    ShearRow<C>(b2.Row(y), W1, dstRow(y), W3, shift - t, weight, antialias, bg);
    if (progress) progress(static_cast<int>((H + W1 + y + 1) * 100 / total));
  }
}

// Three-shear rotation of a plain image of one or three bytes per pixel.
template <int C>
void ShearRotate(TPxPlainImage& img, double angle, bool antialias, const uint8_t* bg, const TPxProgressProc& progress) {
  double c = ShearAngle(angle);
  const TPxBitmapPixelFormat format = img.Format;
  TPxPlainImage work = std::move(img), tmp;
  while (c > 45) {
    PxQuarterTurn(work, tmp, false);
    std::swap(work, tmp);
    c -= 90;
  }
  while (c < -45) {
    PxQuarterTurn(work, tmp, true);
    std::swap(work, tmp);
    c += 90;
  }
  if (c == 0) {
    img = std::move(work);
    return;
  }
  tmp = TPxPlainImage();
  ShearPasses<C>(
      work.Width, work.Height, [&](int y) { return work.Row(y); }, c, antialias, bg, progress,
      [&](int w, int h) { img.Allocate(w, h, format); }, [&](int y) { return img.Row(y); });
}

// Writes a plain result back into the bitmap, keeping palette and alpha.
void StorePlain(const TPxPlainImage& p, TPxBitmap* bitmap) {
  if (bitmap->Width() == p.Width && bitmap->Height() == p.Height) {
    PxWritePlain(p, bitmap);
    return;
  }
  std::vector<TRGBColor> palette;
  if (bitmap->Palette()) palette.assign(bitmap->Palette(), bitmap->Palette() + 256);
  TPxBitmap* alpha = nullptr;
  TPxBitmap keepAlpha;
  if (bitmap->HasAlphaChannel()) {
    bitmap->MoveAlphaChannelTo(&keepAlpha);
    alpha = &keepAlpha;
  }
  PxWritePlain(p, bitmap);
  if (!palette.empty() && bitmap->Palette()) std::copy(palette.begin(), palette.end(), bitmap->Palette());
  if (alpha) keepAlpha.MoveAlphaChannelTo(bitmap);
}

// Three-shear rotation of a bitmap of C bytes per pixel. Angles within 45
// degrees of upright shear straight from the bitmap's rows into a new image
// that replaces its pixels; others turn by quarters first on a plain copy.
template <int C>
void ShearRotateBitmap(TPxBitmap* bitmap, double angle, bool antialias, const uint8_t* bg,
                       const TPxProgressProc& progress) {
  const double c = ShearAngle(angle);
  if (c == 0 || c > 45 || c < -45) {
    TPxPlainImage p;
    PxReadPlain(bitmap, p);
    ShearRotate<C>(p, angle, antialias, bg, progress);
    StorePlain(p, bitmap);
    return;
  }
  const int W = bitmap->Width(), H = bitmap->Height();
  std::vector<const uint8_t*> src(static_cast<size_t>(H));
  {
    TPxRowReader in(bitmap);
    for (int y = 0; y < H; ++y) src[size_t(y)] = in.Row(y);
    TPxBitmap result;
    PxPrepareLike(result, bitmap);
    size_t rowBytes = 0;
    {
      std::unique_ptr<TPxRowAccessScope> scope;
      ShearPasses<C>(
          W, H, [&](int y) { return src[size_t(y)]; }, c, antialias, bg, progress,
          [&](int w, int h) {
            result.Allocate(w, h, bitmap->PixelFormat());
            rowBytes = size_t(w) * C;
            scope = std::make_unique<TPxRowAccessScope>(&result, pxraWrite);
          },
          [&](int y) {
            uint8_t* d = result.ScanLine(y);
            if (size_t(result.RowLength()) > rowBytes)
              std::memset(d + rowBytes, 0, size_t(result.RowLength()) - rowBytes);
            return d;
          });
    }
    PxFlushRows(&result);
    PxReplacePixels(bitmap, result);
  }
}

}  // namespace

void PxQuarterTurn(const TPxPlainImage& in, TPxPlainImage& out, bool clockwise) {
  const int W = in.Width, H = in.Height;
  out.Allocate(H, W, in.Format);
  if (in.Format == px1g) {
    for (int y = 0; y < W; ++y) {
      uint8_t* d = out.Row(y);
      for (int x = 0; x < H; ++x) {
        const bool v = clockwise ? PxGetBit(in.Row(H - 1 - x), y) : PxGetBit(in.Row(x), W - 1 - y);
        if (v) PxSetBit(d, x, true);
      }
    }
    return;
  }
  const int bpp = BytesPerPixel(in);
  for (int y = 0; y < W; ++y) {
    uint8_t* d = out.Row(y);
    if (clockwise) {
      for (int x = 0; x < H; ++x) std::memcpy(d + size_t(x) * bpp, in.Row(H - 1 - x) + size_t(y) * bpp, size_t(bpp));
    } else {
      const size_t col = size_t(W - 1 - y) * bpp;
      for (int x = 0; x < H; ++x) std::memcpy(d + size_t(x) * bpp, in.Row(x) + col, size_t(bpp));
    }
  }
}

void PxMirror(TPxPlainImage& image) {
  const int W = image.Width;
  if (image.Format == px1g) {
    std::vector<uint8_t> tmp(size_t(image.RowLength));
    for (int y = 0; y < image.Height; ++y) {
      uint8_t* r = image.Row(y);
      std::fill(tmp.begin(), tmp.end(), 0);
      for (int x = 0; x < W; ++x)
        if (PxGetBit(r, W - 1 - x)) PxSetBit(tmp.data(), x, true);
      std::memcpy(r, tmp.data(), tmp.size());
    }
    return;
  }
  const int bpp = BytesPerPixel(image);
  uint8_t t[16];
  for (int y = 0; y < image.Height; ++y) {
    uint8_t* r = image.Row(y);
    if (bpp == 3 || bpp == 1) {
      for (int a = 0, b = W - 1; a < b; ++a, --b)
        for (int k = 0; k < bpp; ++k) std::swap(r[size_t(a) * bpp + k], r[size_t(b) * bpp + k]);
      continue;
    }
    for (int a = 0, b = W - 1; a < b; ++a, --b) {
      std::memcpy(t, r + size_t(a) * bpp, size_t(bpp));
      std::memcpy(r + size_t(a) * bpp, r + size_t(b) * bpp, size_t(bpp));
      std::memcpy(r + size_t(b) * bpp, t, size_t(bpp));
    }
  }
}

void PxHalfTurn(const TPxPlainImage& in, TPxPlainImage& out) {
  out.Allocate(in.Width, in.Height, in.Format);
  for (int y = 0; y < in.Height; ++y)
    std::memcpy(out.Row(y), in.Row(in.Height - 1 - y), size_t(in.RowLength));
  PxMirror(out);
}

void PxBackgroundPixel(TPxBitmap* bitmap, TRGBColor c, uint8_t out[8]) {
  std::memset(out, 0, 8);
  const int gray = GrayLevel(c);
  switch (bitmap->PixelFormat()) {
    case px1g: out[0] = (c.r && c.g && c.b) ? 1 : 0; break;
    case px8g: out[0] = static_cast<uint8_t>(gray); break;
    case px8p: {
      int best = 0, bestDist = 1 << 30;
      for (int i = 0; i < 256; ++i) {
        const TRGBColor p = bitmap->GetPaletteColor(i);
        const int d = std::abs(p.r - c.r) + std::abs(p.g - c.g) + std::abs(p.b - c.b);
        if (d < bestDist) {
          bestDist = d;
          best = i;
        }
      }
      out[0] = static_cast<uint8_t>(best);
      break;
    }
    case px16g: {
      const uint16_t v = static_cast<uint16_t>(gray * 257);
      std::memcpy(out, &v, 2);
      break;
    }
    case px24RGB: std::memcpy(out, &c, 3); break;
    case px32f: {
      const float v = gray / 255.0f;
      std::memcpy(out, &v, 4);
      break;
    }
    case pxCMYK: {
      // The model's CMYK bytes are inverted (255 = no ink), so the colour
      // goes through the same conversion the image uses to read back.
      const uint32_t k = RgbToCmyk(PackRGBColor(c));
      std::memcpy(out, &k, 4);
      break;
    }
    case pxRGB48: {
      const TRGB48Color w{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
                          static_cast<uint16_t>(c.b * 257)};
      std::memcpy(out, &w, 6);
      break;
    }
    case pxCIELab: {
      const TCIELabColor l = RGBToCIELab(c);
      std::memcpy(out, &l, 3);
      break;
    }
    default: break;
  }
}

void PxReplacePixels(TPxBitmap* bitmap, TPxBitmap& result) {
  std::vector<TRGBColor> palette;
  if (bitmap->Palette()) palette.assign(bitmap->Palette(), bitmap->Palette() + 256);
  TPxBitmap keepAlpha;
  const bool hadAlpha = bitmap->HasAlphaChannel();
  if (hadAlpha) bitmap->MoveAlphaChannelTo(&keepAlpha);
  if (bitmap->Location() == pxTBitmap) {
    bitmap->Assign(&result);
    result.FreeImage(true);
  } else {
    const int64_t threshold = bitmap->MemoryThreshold();
    const bool isAlpha = bitmap->IsAlphaChannel();
    const bool full = bitmap->Full();
    result.MoveStorageTo(bitmap);
    bitmap->SetMemoryThreshold(threshold);
    bitmap->SetIsAlphaChannel(isAlpha);
    bitmap->SetFull(full);
  }
  if (!palette.empty() && bitmap->Palette()) std::copy(palette.begin(), palette.end(), bitmap->Palette());
  if (hadAlpha) keepAlpha.MoveAlphaChannelTo(bitmap);
}

namespace {

// Copies one pixel of B bytes (B = 0: n bytes).
template <int B>
inline void CopyPixel(uint8_t* d, const uint8_t* s, size_t n) {
  if constexpr (B == 0) std::memcpy(d, s, n);
  else std::memcpy(d, s, size_t(B));
}

// Fills target rows [y0, y1) of a turn from the source rows `src` (all H of
// them). `dst[y - y0]` is target row y. Quarter turns go tile by tile so that
// the source column walk and the target row walk both stay in cache.
template <int B>
void TurnRows(const uint8_t* const* src, int W, int H, int quarters, size_t bpp, uint8_t* const* dst, int y0, int y1,
              int TW) {
  const size_t n = B ? size_t(B) : bpp;
  if (quarters == 2) {
    for (int y = y0; y < y1; ++y) {
      const uint8_t* s = src[H - 1 - y] + size_t(W - 1) * n;
      uint8_t* d = dst[y - y0];
      for (int x = 0; x < TW; ++x, d += n, s -= n) CopyPixel<B>(d, s, n);
    }
    return;
  }
  constexpr int T = 64;
  for (int tx = 0; tx < TW; tx += T) {
    const int txEnd = std::min(tx + T, TW);
    for (int y = y0; y < y1; ++y) {
      uint8_t* d = dst[y - y0] + size_t(tx) * n;
      if (quarters == 1) {  // clockwise: out(x, y) = in(y, H - 1 - x)
        const size_t col = size_t(y) * n;
        const uint8_t* const* s = src + (H - 1 - tx);
        for (int x = tx; x < txEnd; ++x, d += n, --s) CopyPixel<B>(d, *s + col, n);
      } else {  // counter-clockwise: out(x, y) = in(W - 1 - y, x)
        const size_t col = size_t(W - 1 - y) * n;
        const uint8_t* const* s = src + tx;
        for (int x = tx; x < txEnd; ++x, d += n, ++s) CopyPixel<B>(d, *s + col, n);
      }
    }
  }
}

// Quarter or half turn of a byte-per-pixel image straight into a new image,
// reading a memory source in place. A memory target is written through its
// row pointers in bands of rows; a file-backed target gets each band through
// a plain buffer, one row handed out at a time.
void TurnInto(TPxBitmap* source, TPxBitmap& target, int quarters) {
  const int W = source->Width(), H = source->Height();
  const size_t bpp = size_t(source->BitCount() / 8);
  const bool swap = quarters != 2;
  PxPrepareLike(target, source);
  target.Allocate(swap ? H : W, swap ? W : H, source->PixelFormat());
  TPxRowReader in(source);
  std::vector<const uint8_t*> src(static_cast<size_t>(H));
  for (int y = 0; y < H; ++y) src[size_t(y)] = in.Row(y);
  const int TW = target.Width(), TH = target.Height();
  const bool direct = target.Location() == pxMemory;
  const size_t rowBytes = size_t(TW) * bpp;
  constexpr int Band = 64;
  auto turn = [&](uint8_t* const* dst, int y0, int y1) {
    switch (bpp) {
      case 1: TurnRows<1>(src.data(), W, H, quarters, bpp, dst, y0, y1, TW); break;
      case 3: TurnRows<3>(src.data(), W, H, quarters, bpp, dst, y0, y1, TW); break;
      default: TurnRows<0>(src.data(), W, H, quarters, bpp, dst, y0, y1, TW); break;
    }
  };
  TPxRowAccessScope scope(&target, pxraWrite);
  std::vector<uint8_t*> dst(static_cast<size_t>(Band));
  if (direct) {
    for (int y0 = 0; y0 < TH; y0 += Band) {
      const int y1 = std::min(y0 + Band, TH);
      for (int y = y0; y < y1; ++y) dst[size_t(y - y0)] = target.ScanLine(y);
      turn(dst.data(), y0, y1);
    }
  } else {
    std::vector<uint8_t> band(rowBytes * Band);
    for (int i = 0; i < Band; ++i) dst[size_t(i)] = band.data() + size_t(i) * rowBytes;
    for (int y0 = 0; y0 < TH; y0 += Band) {
      const int y1 = std::min(y0 + Band, TH);
      turn(dst.data(), y0, y1);
      for (int y = y0; y < y1; ++y) {
        uint8_t* d = target.ScanLine(y);
        std::memcpy(d, dst[size_t(y - y0)], rowBytes);
        if (size_t(target.RowLength()) > rowBytes)
          std::memset(d + rowBytes, 0, size_t(target.RowLength()) - rowBytes);
      }
    }
  }
  PxFlushRows(&target);
}

// Right-angle turns of a 24-bit or one-byte image in place; false when the
// angle is not a whole multiple of 90 degrees.
bool TurnByRightAngle(TPxBitmap* bitmap, double angle) {
  if (!IsRightAngle(angle) || bitmap->BitCount() < 8 || bitmap->BitCount() % 8) return false;
  int q = static_cast<int>(std::fmod(angle, 360.0)) / 90;  // counter-clockwise quarters
  q = ((q % 4) + 4) % 4;
  if (q == 0) return true;
  TPxBitmap result;
  TurnInto(bitmap, result, q == 1 ? 3 : q == 2 ? 2 : 1);
  PxReplacePixels(bitmap, result);
  return true;
}

}  // namespace

bool IsRightAngle(double angle) {
  if (angle != std::trunc(angle) || std::fabs(angle) > 2e9) return false;
  return static_cast<int64_t>(angle) % 90 == 0;
}

void RotateBitmap(TPxBitmap* bitmap, double angle, bool antialias, TRGBColor background,
                  const TPxProgressProc& progress) {
  if (angle == 0 || !std::isfinite(angle) || bitmap->IsEmpty()) return;
  switch (bitmap->PixelFormat()) {
    case px24RGB: {
      if (TurnByRightAngle(bitmap, angle)) break;
      ShearRotateBitmap<3>(bitmap, angle, antialias, reinterpret_cast<const uint8_t*>(&background), progress);
      break;
    }
    case px1g: RotateBitmap1Bit(bitmap, (background.r && background.g && background.b) ? 1 : 0, progress, angle); break;
    default: RotateBitmapOther(bitmap, background, progress, angle); break;
  }
}

void RotateBitmap8(TPxBitmap* bitmap, double angle, bool antialias, uint8_t background,
                   const TPxProgressProc& progress) {
  const TPxBitmapPixelFormat f = bitmap->PixelFormat();
  if (angle == 0 || !std::isfinite(angle) || bitmap->IsEmpty() || (f != px8g && f != px8p)) return;
  if (TurnByRightAngle(bitmap, angle)) return;
  // Palette indexes do not blend.
  ShearRotateBitmap<1>(bitmap, angle, antialias && f == px8g, &background, progress);
}

namespace {
void QuarterTurnBitmap(TPxBitmap* source, TPxBitmap* target, bool clockwise, bool oneByte) {
  const TPxBitmapPixelFormat f = source->PixelFormat();
  if (source == target || source->IsEmpty()) return;
  if (oneByte ? (f != px8g && f != px8p) : f != px24RGB) return;
  TPxBitmap result;
  TurnInto(source, result, clockwise ? 1 : 3);
  PxReplacePixels(target, result);
  if (f == px8p && source->Palette() && target->Palette())
    std::memcpy(target->Palette(), source->Palette(), 256 * sizeof(TRGBColor));
}
}  // namespace

void Rotate90Clockwise24(TPxBitmap* source, TPxBitmap* target) { QuarterTurnBitmap(source, target, true, false); }
void Rotate90CounterClockwise24(TPxBitmap* source, TPxBitmap* target) {
  QuarterTurnBitmap(source, target, false, false);
}
void Rotate90Clockwise8(TPxBitmap* source, TPxBitmap* target) { QuarterTurnBitmap(source, target, true, true); }
void Rotate90CounterClockwise8(TPxBitmap* source, TPxBitmap* target) { QuarterTurnBitmap(source, target, false, true); }

void FlipBitmap(TPxBitmap* bitmap, int direction) {
  if (bitmap->IsEmpty()) return;
  const int H = bitmap->Height();
  if (direction == 0) {
    // One row at a time, in place: right for every storage.
    TPxPlainImage row;
    row.Allocate(bitmap->Width(), 1, bitmap->PixelFormat());
    for (int y = 0; y < H; ++y) {
      uint8_t* r = bitmap->ScanLine(y);
      std::memcpy(row.Row(0), r, size_t(row.RowLength));
      PxMirror(row);
      std::memcpy(r, row.Row(0), size_t(row.RowLength));
    }
    PxFlushRows(bitmap);
  } else if (bitmap->Location() == pxMemory) {
    std::vector<uint8_t> tmp(size_t(bitmap->RowLength()));
    for (int a = 0, b = H - 1; a < b; ++a, --b) {
      uint8_t* ra = bitmap->ScanLine(a);
      uint8_t* rb = bitmap->ScanLine(b);
      std::memcpy(tmp.data(), ra, tmp.size());
      std::memcpy(ra, rb, tmp.size());
      std::memcpy(rb, tmp.data(), tmp.size());
    }
  } else {
    TPxPlainImage p;
    PxReadPlain(bitmap, p);
    TPxPlainImage q;
    q.Allocate(p.Width, p.Height, p.Format);
    for (int y = 0; y < p.Height; ++y) std::memcpy(q.Row(y), p.Row(p.Height - 1 - y), size_t(p.RowLength));
    PxWritePlain(q, bitmap);
  }
  if (bitmap->HasAlphaChannel()) FlipBitmap(bitmap->GetAlphaChannel(), direction);
}
