#include "imaging/proc/PxRotateResample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "imaging/proc/PxProcRows.h"

namespace {

// Keeps palette and alpha channel across a re-allocation of the bitmap.
void StoreKeeping(const TPxPlainImage& p, TPxBitmap* bitmap) {
  std::vector<TRGBColor> palette;
  if (bitmap->Palette()) palette.assign(bitmap->Palette(), bitmap->Palette() + 256);
  TPxBitmap keepAlpha;
  const bool hadAlpha = bitmap->HasAlphaChannel();
  if (hadAlpha) bitmap->MoveAlphaChannelTo(&keepAlpha);
  PxWritePlain(p, bitmap);
  if (!palette.empty() && bitmap->Palette()) std::copy(palette.begin(), palette.end(), bitmap->Palette());
  if (hadAlpha) keepAlpha.MoveAlphaChannelTo(bitmap);
}

// True for a whole multiple of 90 degrees.
bool IsExactTurn(double angle) {
  return angle == std::trunc(angle) && std::fabs(angle) <= 2e9 && static_cast<int64_t>(angle) % 90 == 0;
}

// Exact turns by multiples of 90 degrees (a whole turn leaves the page as
// it is); false for other angles.
bool ExactTurn(TPxPlainImage& p, double angle) {
  if (!IsExactTurn(angle)) return false;
  const int64_t a = static_cast<int64_t>(angle);
  const int q = static_cast<int>(((a / 90) % 4 + 4) % 4);  // counter-clockwise quarters
  if (q == 0) return true;
  TPxPlainImage out;
  if (q == 1) PxQuarterTurn(p, out, false);
  else if (q == 3) PxQuarterTurn(p, out, true);
  else PxHalfTurn(p, out);
  p = std::move(out);
  return true;
}

// Size of the turned page: the bounding box of the whole W x H page turned
// by an angle of cosine cs and sine sn, to the nearest pixel.
void TurnedSize(int W, int H, double cs, double sn, int& NW, int& NH) {
  NW = std::max(1, static_cast<int>(std::nearbyint(std::fabs(cs) * W + std::fabs(sn) * H)));
  NH = std::max(1, static_cast<int>(std::nearbyint(std::fabs(sn) * W + std::fabs(cs) * H)));
}

// Nearest source index of a real position measured between pixel centres.
inline int NearestIndex(double v) { return static_cast<int>(std::floor(v + 0.5)); }

// Nearest-neighbour rotation by inverse mapping; the target grows to hold
// the turned page. Every target pixel takes the source pixel nearest to its
// mapped centre, so no column or row is doubled around the middle.
void NearestRotate(TPxPlainImage& p, const uint8_t* bg, double angle, const TPxProgressProc& progress) {
  const double theta = -angle * std::numbers::pi / 180;
  const double cs = std::cos(theta), sn = std::sin(theta);
  const int W = p.Width, H = p.Height;
  int NW, NH;
  TurnedSize(W, H, cs, sn, NW, NH);
  TPxPlainImage out;
  out.Allocate(NW, NH, p.Format);
  const bool bits = p.Format == px1g;
  const int bpp = bits ? 0 : BitsOfFormat(p.Format) / 8;
  const double cxT = (NW - 1) / 2.0, cyT = (NH - 1) / 2.0, cxS = (W - 1) / 2.0, cyS = (H - 1) / 2.0;
  std::vector<double> dx(static_cast<size_t>(NW)), dy(static_cast<size_t>(NW));
  for (int j = 0; j < NW; ++j) {
    dx[size_t(j)] = cxS + cs * (j - cxT);
    dy[size_t(j)] = cyS - sn * (j - cxT);
  }
  for (int o = 0; o < NH; ++o) {
    const double u = o - cyT;
    const double bx = sn * u, by = cs * u;
    uint8_t* d = out.Row(o);
    for (int j = 0; j < NW; ++j) {
      const int sx = NearestIndex(bx + dx[size_t(j)]), sy = NearestIndex(by + dy[size_t(j)]);
      const bool inside = sx >= 0 && sx < W && sy >= 0 && sy < H;
      if (bits) {
        if (inside ? PxGetBit(p.Row(sy), sx) : bg[0] != 0) PxSetBit(d, j, true);
      } else {
        std::memcpy(d + size_t(j) * bpp, inside ? p.Row(sy) + size_t(sx) * bpp : bg, size_t(bpp));
      }
    }
    if (progress) progress(static_cast<int>(o * 100.0 / NH));
  }
  p = std::move(out);
}

// Grows a plain image by a border of the background on every side.
TPxPlainImage WithBorder(const TPxPlainImage& p, int border, const uint8_t* bg, int bpp) {
  TPxPlainImage g;
  g.Allocate(p.Width + 2 * border, p.Height + 2 * border, p.Format);
  for (int y = 0; y < g.Height; ++y) {
    uint8_t* r = g.Row(y);
    for (int x = 0; x < g.Width; ++x) std::memcpy(r + size_t(x) * bpp, bg, size_t(bpp));
  }
  for (int y = 0; y < p.Height; ++y)
    std::memcpy(g.Row(y + border) + size_t(border) * bpp, p.Row(y), size_t(p.Width) * bpp);
  return g;
}

// Cuts a border off every side (at least one pixel is kept).
void CutBorder(TPxPlainImage& p, int border, int bpp) {
  const int w = std::max(1, p.Width - 2 * border), h = std::max(1, p.Height - 2 * border);
  const int ox = std::min(border, p.Width - 1), oy = std::min(border, p.Height - 1);
  TPxPlainImage c;
  c.Allocate(w, h, p.Format);
  for (int y = 0; y < h; ++y) {
    const int sy = std::min(oy + y, p.Height - 1);
    const int n = std::min(w, p.Width - ox);
    std::memcpy(c.Row(y), p.Row(sy) + size_t(ox) * bpp, size_t(n) * bpp);
  }
  p = std::move(c);
}

// The four cubic weights of the taps at -1, 0, 1 and 2 for a fraction d.
inline void CubicWeights(double d, double w[4]) {
  w[0] = -d * (1 - d) * (1 - d);
  w[1] = 1 - 2 * d * d + d * d * d;
  w[2] = d * (1 + d - d * d);
  w[3] = -d * d * (1 - d);
}

// Byte values as doubles: a load instead of a conversion per tap.
struct TByteDoubles {
  double V[256];
  constexpr TByteDoubles() : V() {
    for (int i = 0; i < 256; ++i) V[i] = i;
  }
};
constexpr TByteDoubles ByteDoubles;

// One bicubic pixel from four rows of taps; each row points at its tap -1.
// Every channel sums row by row, each row left to right.
template <int C>
inline void CubicPixel(const uint8_t* const rows[4], const double wx[4], const double wy[4], uint8_t* d) {
  const double* value = ByteDoubles.V;
  double sum[C];
#pragma GCC unroll 4
  for (int c = 0; c < C; ++c) sum[c] = 0;
#pragma GCC unroll 4
  for (int m = 0; m < 4; ++m) {
    const uint8_t* r = rows[m];
    double rowSum[C];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) rowSum[c] = 0;
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k)
#pragma GCC unroll 4
      for (int c = 0; c < C; ++c) rowSum[c] += wx[k] * value[r[k * C + c]];
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) sum[c] += wy[m] * rowSum[c];
  }
  // Overshoot of the cubic is clamped, never mirrored.
#pragma GCC unroll 4
  for (int c = 0; c < C; ++c) d[c] = ClampByte(static_cast<int>(sum[c] + 1e-6));
}

template <int C>
inline void LinearPixel(const uint8_t* p00, const uint8_t* p10, const uint8_t* p01, const uint8_t* p11, double fx,
                        double fy, uint8_t* d) {
  for (int c = 0; c < C; ++c) {
    const double top = p00[c] + (p10[c] - p00[c]) * fx;
    const double bottom = p01[c] + (p11[c] - p01[c]) * fx;
    d[c] = ClampByte(static_cast<int>(top + (bottom - top) * fy + 1e-6));
  }
}

// Bilinear or bicubic rotation of C-byte pixels by inverse mapping, from
// the bitmap's rows into a new image that then replaces its pixels (palette
// and alpha channel kept). The page turns as if framed by a 3-pixel
// background border: positions are measured in the framed page, and the
// frame is cut off the result again, so only the inner part of the target
// is computed. Taps wholly inside the page are read straight from its rows;
// taps near an edge take the background outside it. Target rows are written
// one at a time, so a file-backed result works as well.
template <int C>
void QualityRotate(TPxBitmap* bitmap, const uint8_t* bg, int quality, double angle, const TPxProgressProc& progress) {
  constexpr int Border = 3;
  const int IW = bitmap->Width(), IH = bitmap->Height();
  std::vector<const uint8_t*> src(static_cast<size_t>(IH));
  TPxRowReader in(bitmap);
  for (int y = 0; y < IH; ++y) src[size_t(y)] = in.Row(y);
  const double theta = angle * std::numbers::pi / 180;
  const double cs = std::cos(theta), sn = std::sin(theta);
  const int W = IW + 2 * Border, H = IH + 2 * Border;
  // The target holds the whole turned page plus the same border, measured
  // over whole pixels (not between the outer pixel centres, which would
  // lose a row and a column on every turn).
  int OW, OH;
  TurnedSize(IW, IH, cs, sn, OW, OH);
  const int NW = OW + 2 * Border, NH = OH + 2 * Border;
  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0, tx = (NW - 1) / 2.0, ty = (NH - 1) / 2.0;
  TPxBitmap result;
  PxPrepareLike(result, bitmap);
  result.Allocate(OW, OH, bitmap->PixelFormat());
  const size_t rowBytes = size_t(OW) * C;
  // Pixel of the framed page at (x, y).
  auto px = [&](int x, int y) -> const uint8_t* {
    x -= Border;
    y -= Border;
    return (x >= 0 && x < IW && y >= 0 && y < IH) ? src[size_t(y)] + size_t(x) * C : bg;
  };
  std::vector<double> colX(static_cast<size_t>(NW)), colY(static_cast<size_t>(NW));
  for (int i = 0; i < NW; ++i) {
    colX[size_t(i)] = (i - tx) * cs + cx;
    colY[size_t(i)] = (i - tx) * sn + cy;
  }
  const bool cubic = quality == 2;
  // Tap reach around the pixel at floor(position): cubic -1..2, linear 0..1.
  const int lo = cubic ? 1 : 0, hi = cubic ? 2 : 1;
  {
  TPxRowAccessScope scope(&result, pxraWrite);
  for (int r = 0; r < NH; ++r) {
    if (r >= Border && r < NH - Border) {
      uint8_t* d = result.ScanLine(r - Border);
      if (size_t(result.RowLength()) > rowBytes)
        std::memset(d + rowBytes, 0, size_t(result.RowLength()) - rowBytes);
      const double ry = r - ty;
      const double rs = ry * sn, rc = ry * cs;
      for (int i = Border; i < NW - Border; ++i) {
        const double sx = colX[size_t(i)] - rs, sy = colY[size_t(i)] + rc;
        const double fxf = std::floor(sx), fyf = std::floor(sy);
        const int x0 = static_cast<int>(fxf), y0 = static_cast<int>(fyf);
        const double fx = sx - fxf, fy = sy - fyf;
        // Tap origin in page coordinates.
        const int ix = x0 - Border, iy = y0 - Border;
        const bool inside = ix - lo >= 0 && ix + hi < IW && iy - lo >= 0 && iy + hi < IH;
        uint8_t* o = d + size_t(i - Border) * C;
        if (cubic) {
          double wx[4], wy[4];
          CubicWeights(fx, wx);
          CubicWeights(fy, wy);
          const uint8_t* rows[4];
          if (inside) {
            const size_t at = size_t(ix - 1) * C;
            for (int m = 0; m < 4; ++m) rows[m] = src[size_t(iy - 1 + m)] + at;
            CubicPixel<C>(rows, wx, wy, o);
          } else {
            // Gather the taps one by one into a 4 x 4 block.
            uint8_t block[4][4 * C];
            for (int m = 0; m < 4; ++m) {
              for (int k = 0; k < 4; ++k) std::memcpy(&block[m][k * C], px(x0 - 1 + k, y0 - 1 + m), C);
              rows[m] = block[m];
            }
            CubicPixel<C>(rows, wx, wy, o);
          }
        } else if (inside) {
          const uint8_t* p00 = src[size_t(iy)] + size_t(ix) * C;
          const uint8_t* p01 = src[size_t(iy + 1)] + size_t(ix) * C;
          LinearPixel<C>(p00, p00 + C, p01, p01 + C, fx, fy, o);
        } else {
          LinearPixel<C>(px(x0, y0), px(x0 + 1, y0), px(x0, y0 + 1), px(x0 + 1, y0 + 1), fx, fy, o);
        }
      }
    }
    if (progress) progress(static_cast<int>(r * 100.0 / NH));
  }
  }
  PxFlushRows(&result);
  PxReplacePixels(bitmap, result);
}

}  // namespace

void RotateBitmap1Bit(TPxBitmap* bitmap, int backgroundBit, const TPxProgressProc& progress, double angle) {
  if (bitmap->PixelFormat() != px1g || bitmap->IsEmpty() || !std::isfinite(angle)) return;
  TPxPlainImage p;
  PxReadPlain(bitmap, p);
  const uint8_t bg = backgroundBit ? 1 : 0;
  if (!ExactTurn(p, angle)) NearestRotate(p, &bg, angle, progress);
  StoreKeeping(p, bitmap);
}

void RotateBitmap8Nearest(TPxBitmap* bitmap, uint8_t background, double angle) {
  const TPxBitmapPixelFormat f = bitmap->PixelFormat();
  if ((f != px8g && f != px8p) || bitmap->IsEmpty() || !std::isfinite(angle)) return;
  TPxPlainImage p;
  PxReadPlain(bitmap, p);
  if (!ExactTurn(p, angle)) NearestRotate(p, &background, angle, {});
  StoreKeeping(p, bitmap);
}

void RotateQuality24(TPxBitmap* bitmap, TRGBColor background, int quality, const TPxProgressProc& progress,
                     double angle) {
  if (bitmap->PixelFormat() != px24RGB || bitmap->IsEmpty() || !std::isfinite(angle)) return;
  if (!IsExactTurn(angle)) {
    QualityRotate<3>(bitmap, reinterpret_cast<const uint8_t*>(&background), quality, std::fmod(angle, 360.0),
                     progress);
    return;
  }
  TPxPlainImage p;
  PxReadPlain(bitmap, p);
  ExactTurn(p, angle);
  StoreKeeping(p, bitmap);
}

void RotateQuality8(TPxBitmap* bitmap, uint8_t background, int quality, double angle) {
  const TPxBitmapPixelFormat f = bitmap->PixelFormat();
  if ((f != px8g && f != px8p) || bitmap->IsEmpty() || !std::isfinite(angle)) return;
  if (!IsExactTurn(angle)) {
    QualityRotate<1>(bitmap, &background, quality, std::fmod(angle, 360.0), {});
    return;
  }
  TPxPlainImage p;
  PxReadPlain(bitmap, p);
  ExactTurn(p, angle);
  StoreKeeping(p, bitmap);
}

void RotateBitmapOther(TPxBitmap* bitmap, TRGBColor background, const TPxProgressProc& progress, double angle) {
  if (bitmap->IsEmpty() || !std::isfinite(angle)) return;
  const TPxBitmapPixelFormat f = bitmap->PixelFormat();
  uint8_t bg[8];
  PxBackgroundPixel(bitmap, background, bg);
  TPxPlainImage p;
  PxReadPlain(bitmap, p);
  if (f == px1g) {
    if (!ExactTurn(p, angle)) NearestRotate(p, bg, angle, progress);
    StoreKeeping(p, bitmap);
    return;
  }
  const int bpp = BitsOfFormat(f) / 8;
  if (ExactTurn(p, angle)) {
    StoreKeeping(p, bitmap);
    return;
  }
  TPxPlainImage g = WithBorder(p, 3, bg, bpp);
  const double theta = std::fmod(angle, 360.0) * std::numbers::pi / 180;
  const double cs = std::cos(theta), sn = std::sin(theta);
  const int W = g.Width, H = g.Height;
  int NW, NH;
  TurnedSize(p.Width, p.Height, cs, sn, NW, NH);
  NW += 6;
  NH += 6;
  TPxPlainImage out;
  out.Allocate(NW, NH, f);
  const double tx = (NW - 1) / 2.0, ty = (NH - 1) / 2.0;
  std::vector<double> colX(static_cast<size_t>(NW)), colY(static_cast<size_t>(NW));
  for (int i = 0; i < NW; ++i) {
    colX[size_t(i)] = (W - 1) / 2.0 + cs * (i - tx);
    colY[size_t(i)] = (H - 1) / 2.0 + sn * (i - tx);
  }
  for (int r = 0; r < NH; ++r) {
    const double J = sn * (r - ty), K = cs * (r - ty);
    uint8_t* d = out.Row(r);
    for (int i = 0; i < NW; ++i) {
      const int sx = NearestIndex(colX[size_t(i)] - J), sy = NearestIndex(colY[size_t(i)] + K);
      const bool inside = sx >= 0 && sx < W && sy >= 0 && sy < H;
      std::memcpy(d + size_t(i) * bpp, inside ? g.Row(sy) + size_t(sx) * bpp : bg, size_t(bpp));
    }
    if (progress) progress(static_cast<int>((r + 1) * 100.0 / NH));
  }
  CutBorder(out, 3, bpp);
  StoreKeeping(out, bitmap);
}
