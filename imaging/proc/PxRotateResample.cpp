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

// Exact turns by multiples of 90 degrees (a whole turn leaves the page as
// it is); false for other angles.
bool ExactTurn(TPxPlainImage& p, double angle) {
  if (angle != std::trunc(angle) || std::fabs(angle) > 2e9) return false;
  const int64_t a = static_cast<int64_t>(angle);
  if (a % 90 != 0) return false;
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

double CubicW(int k, double d) {
  switch (k) {
    case -1: return -d * (1 - d) * (1 - d);
    case 0: return 1 - 2 * d * d + d * d * d;
    case 1: return d * (1 + d - d * d);
    default: return -d * d * (1 - d);
  }
}

// Bilinear or bicubic rotation of C-byte pixels by inverse mapping; the
// image is framed by a 3-pixel background border while it turns.
template <int C>
void QualityRotate(TPxPlainImage& img, const uint8_t* bg, int quality, double angle, const TPxProgressProc& progress) {
  TPxPlainImage g = WithBorder(img, 3, bg, C);
  const double theta = angle * std::numbers::pi / 180;
  const double cs = std::cos(theta), sn = std::sin(theta);
  const int W = g.Width, H = g.Height;
  // The target holds the whole turned page plus the same border, measured
  // over whole pixels (not between the outer pixel centres, which would
  // lose a row and a column on every turn).
  int NW, NH;
  TurnedSize(img.Width, img.Height, cs, sn, NW, NH);
  NW += 6;
  NH += 6;
  const double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0, tx = (NW - 1) / 2.0, ty = (NH - 1) / 2.0;
  TPxPlainImage out;
  out.Allocate(NW, NH, img.Format);
  auto px = [&](int x, int y) -> const uint8_t* {
    return (x >= 0 && x < W && y >= 0 && y < H) ? g.Row(y) + size_t(x) * C : bg;
  };
  std::vector<double> colX(static_cast<size_t>(NW)), colY(static_cast<size_t>(NW));
  for (int i = 0; i < NW; ++i) {
    colX[size_t(i)] = (i - tx) * cs + cx;
    colY[size_t(i)] = (i - tx) * sn + cy;
  }
  for (int r = 0; r < NH; ++r) {
    uint8_t* d = out.Row(r);
    const double ry = r - ty;
    for (int i = 0; i < NW; ++i) {
      const double sx = colX[size_t(i)] - ry * sn, sy = colY[size_t(i)] + ry * cs;
      const double fxf = std::floor(sx), fyf = std::floor(sy);
      const int x0 = static_cast<int>(fxf), y0 = static_cast<int>(fyf);
      const double fx = sx - fxf, fy = sy - fyf;
      if (quality == 2) {
        double wx[4], wy[4];
        for (int k = -1; k <= 2; ++k) {
          wx[k + 1] = CubicW(k, fx);
          wy[k + 1] = CubicW(k, fy);
        }
        for (int c = 0; c < C; ++c) {
          double sum = 0;
          for (int m = -1; m <= 2; ++m) {
            double rowSum = 0;
            for (int k = -1; k <= 2; ++k) rowSum += wx[k + 1] * px(x0 + k, y0 + m)[c];
            sum += wy[m + 1] * rowSum;
          }
          // Overshoot of the cubic is clamped, never mirrored.
          d[size_t(i) * C + c] = ClampByte(static_cast<int>(sum + 1e-6));
        }
      } else {
        const uint8_t *p00 = px(x0, y0), *p10 = px(x0 + 1, y0), *p01 = px(x0, y0 + 1), *p11 = px(x0 + 1, y0 + 1);
        for (int c = 0; c < C; ++c) {
          const double top = p00[c] + (p10[c] - p00[c]) * fx;
          const double bottom = p01[c] + (p11[c] - p01[c]) * fx;
          d[size_t(i) * C + c] = ClampByte(static_cast<int>(top + (bottom - top) * fy + 1e-6));
        }
      }
    }
    if (progress) progress(static_cast<int>(r * 100.0 / NH));
  }
  CutBorder(out, 3, C);
  img = std::move(out);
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
  TPxPlainImage p;
  PxReadPlain(bitmap, p);
  if (!ExactTurn(p, angle))
    QualityRotate<3>(p, reinterpret_cast<const uint8_t*>(&background), quality, std::fmod(angle, 360.0), progress);
  StoreKeeping(p, bitmap);
}

void RotateQuality8(TPxBitmap* bitmap, uint8_t background, int quality, double angle) {
  const TPxBitmapPixelFormat f = bitmap->PixelFormat();
  if ((f != px8g && f != px8p) || bitmap->IsEmpty() || !std::isfinite(angle)) return;
  TPxPlainImage p;
  PxReadPlain(bitmap, p);
  if (!ExactTurn(p, angle)) QualityRotate<1>(p, &background, quality, std::fmod(angle, 360.0), {});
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
