/*
 * Blurs and convolves pixels, builds soft shadows and cuts corners on plain copies of a bitmap or
 * its alpha, which are then written back. A soft shadow needs a fixed order: the alpha is copied,
 * blurred in the bitmap, read again and shifted by the offset, and ComposeShadow merges the
 * untouched copy with the shifted blur. The whole-image form may enlarge the canvas first.
 * TPxSoftShadowCache runs that form once on a black image and reuses the alpha for the same size,
 * offsets and radius, so both must place the image on the canvas alike.
 */
#include "imaging/proc/PxFilters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/proc/PxProcRows.h"

// The order matters: AddSoftShadowRect picks entry 1, the plain average of nine pixels, by its
// index. Where the coefficients add up to the divisor, a flat area keeps its value; those of
// "Edges" add up to 0, so a flat area turns 0.
const TPxFilter3x3 PresetFilters[PxPresetFilterCount] = {
    {{0, 0, 0, 0, 1, 0, 0, 0, 0}, 0, "None"},
    {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 9, "Blur"},
    {{1, 1, 1, 1, -8, 1, 1, 1, 1}, 1, "Edges"},
    {{-1, 0, 1, -1, 1, 1, -1, 0, 1}, 1, "Emboss"},
    {{0, -1, 0, -1, 5, -1, 0, -1, 0}, 1, "High Pass 1"},
    {{-1, -1, -1, -1, 9, -1, -1, -1, -1}, 1, "High Pass 2"},
    {{1, -2, 1, -2, 5, -2, 1, -2, 1}, 1, "High Pass 3"},
    {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 10, "Low Pass 1"},
    {{1, 2, 1, 2, 4, 2, 1, 2, 1}, 16, "Low Pass 2"},
};

namespace {

// Integer Gaussian weights (sum 65536 within rounding) for offsets
// -Reach .. Reach.
struct TGaussianKernel {
  // Stays 1 when no weight beyond offset 1 survives the rounding, so a blur visits at least the
  // direct neighbours.
  int Reach = 1;
  int Weight[201] = {};  // index offset + 100
  // The radius acts as the standard deviation and must be above 0, since it divides; the callers
  // return early otherwise. Offsets past 100 are cut off, however large the radius.
  explicit TGaussianKernel(double radius) {
    double g[201], sum = 0;
    for (int i = -100; i <= 100; ++i) {
      const double t = i / radius;
      g[i + 100] = std::exp(-t * t / 2);
      sum += g[i + 100];
    }
    // Dividing by the sum keeps the brightness of flat areas. For radius 1 the sum is about
    // 2.5066, so the centre weighs 26145, offset 4 weighs 9 and offset 5 rounds to 0, which makes
    // Reach 4.
    for (int i = 0; i < 201; ++i) Weight[i] = static_cast<int>(std::nearbyint(g[i] * 65536 / sum));
    // Searches from the outside inwards, so the first non-zero weight gives the reach and BlurLine
    // can skip the zero tails.
    for (int n = 100; n >= 2; --n)
      if (Weight[100 + n] != 0 || Weight[100 - n] != 0) {
        Reach = n;
        break;
      }
  }
  int W(int k) const { return Weight[k + 100]; }
};

// Blurs n values of C channels spaced `step` bytes apart; the ends repeat.
template <int C>
void BlurLine(uint8_t* v, ptrdiff_t step, int n, const TGaussianKernel& k, std::vector<uint8_t>& tmp) {
  if (n <= 0) return;
  // The results are collected apart and copied back at the end, because later pixels still need
  // the unblurred values of earlier ones. The caller passes the same buffer for every line to save
  // allocations.
  tmp.resize(size_t(n) * C);
  for (int i = 0; i < n; ++i) {
    int64_t sum[C] = {};
    for (int t = -k.Reach; t <= k.Reach; ++t) {
      const int j = std::clamp(i + t, 0, n - 1);
      const uint8_t* p = v + j * step;
      for (int c = 0; c < C; ++c) sum[c] += int64_t(k.W(t)) * p[c];
    }
    // 32768 is half of 65536, so the shift rounds to the nearest value instead of down.
    for (int c = 0; c < C; ++c) tmp[size_t(i) * C + c] = ClampByte(static_cast<int>((sum[c] + 32768) >> 16));
  }
  for (int i = 0; i < n; ++i) std::memcpy(v + i * step, &tmp[size_t(i) * C], C);
}

// Splits the two-dimensional blur into a pass over rows and a pass over columns, which costs two
// short sums per pixel instead of a square one. Both corners are inclusive. Pixels outside the
// rectangle are neither read nor changed; its own edge pixels are repeated in their place.
template <int C>
void BlurRect(TPxPlainImage& p, int x1, int y1, int x2, int y2, double radius, const TPxProgressProc& progress) {
  const TGaussianKernel k(radius);
  std::vector<uint8_t> tmp;
  const int rows = y2 - y1 + 1, cols = x2 - x1 + 1;
  for (int y = y1; y <= y2; ++y) {
    BlurLine<C>(p.Row(y) + size_t(x1) * C, C, cols, k, tmp);
    // Rows and columns share one scale: with 100 rows and 300 columns the row pass reports 0 to 24
    // and the column pass 25 to 99.
    if (progress) progress(static_cast<int>((y - y1) * 100.0 / (rows + cols)));
  }
  // The columns must come second, on the rows already blurred; stepping by RowLength walks down
  // one column.
  for (int x = x1; x <= x2; ++x) {
    BlurLine<C>(p.Row(y1) + size_t(x) * C, p.RowLength, rows, k, tmp);
    if (progress) progress(static_cast<int>((rows + x - x1) * 100.0 / (rows + cols)));
  }
}

// Reads rows y1..y2 of an image into a plain block (full rows).
TPxPlainImage ReadBand(TPxBitmap* bitmap, int y1, int y2) {
  TPxPlainImage p;
  p.Allocate(bitmap->Width(), y2 - y1 + 1, bitmap->PixelFormat());
  TPxRowAccessScope s(bitmap, pxraRead);
  for (int y = y1; y <= y2; ++y) std::memcpy(p.Row(y - y1), bitmap->ScanLine(y), size_t(p.RowLength));
  return p;
}

void WriteBand(const TPxPlainImage& p, TPxBitmap* bitmap, int y1) {
  {
    // The inner block ends the write access before PxFlushRows runs.
    TPxRowAccessScope s(bitmap, pxraWrite);
    for (int y = 0; y < p.Height; ++y) std::memcpy(bitmap->ScanLine(y1 + y), p.Row(y), size_t(p.RowLength));
  }
  PxFlushRows(bitmap);
}

// Moves the rectangle's content of an 8-bit plain image by (dx, dy); the
// uncovered part of the rectangle becomes 0, content leaving the image is lost.
void MoveRect8(TPxPlainImage& a, int x1, int y1, int x2, int y2, int dx, int dy) {
  // The source and target areas can overlap, so values are taken from a copy. The rectangle must
  // lie within the image, as only the target position is checked.
  TPxPlainImage copy = a;
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x) a.Row(y)[x] = 0;
  // Content moved past the rectangle but still inside the image overwrites what stood there.
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x) {
      const int nx = x + dx, ny = y + dy;
      if (nx >= 0 && nx < a.Width && ny >= 0 && ny < a.Height) a.Row(ny)[nx] = copy.Row(y)[x];
    }
}

// Per-pixel composition of a soft shadow over a rectangle: where the
// original alpha o is not 0 (or equals the blurred s) the pixel keeps its
// colour and alpha o; elsewhere it takes the shadow colour with alpha s.
void ComposeShadow(TPxBitmap* bitmap, const TPxPlainImage& kept, const TPxPlainImage& blurred, int x1, int y1,
                   int x2, int y2, TRGBColor shadow) {
  const TPxBitmapPixelFormat f = bitmap->PixelFormat();
  TPxBitmap* alpha = bitmap->GetAlphaChannel();
  // Starting from the blurred alpha means that only pixels which keep their own alpha need a
  // write. Outside the given rectangle the blurred values stand.
  TPxPlainImage out = blurred;
  const bool colour = f == px24RGB || f == px1g;
  TPxPlainImage px;
  if (colour) PxReadPlain(bitmap, px);
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x) {
      const uint8_t o = kept.Row(y)[x], s = blurred.Row(y)[x];
      // With o = 0 and s = 90 the pixel turns into shadow with alpha 90; with o = 128 it stays as
      // it is, so the shadow shows only where the image was fully transparent. Both 0 means no
      // shadow here, and the colour must survive.
      if (o != 0 || o == s) {
        out.Row(y)[x] = o;
      } else if (f == px24RGB) {
        std::memcpy(px.Row(y) + size_t(x) * 3, &shadow, 3);
      } else if (f == px1g) {
        // A 1-bit image can't hold the shadow colour, so the bit is cleared whatever colour was
        // asked for. Formats other than these two change in the alpha alone.
        PxSetBit(px.Row(y), x, false);
      }
    }
  if (colour) PxWritePlain(px, bitmap);
  PxWritePlain(out, alpha);
  alpha->SetFull(false);
}

}  // namespace

void GaussianBlur(TPxBitmap* bitmap, double radius, const TPxProgressProc& progress) {
  const TPxBitmapPixelFormat f = bitmap->PixelFormat();
  // Written as a negation so that a NaN radius is refused too.
  if (!(radius > 0) || bitmap->IsEmpty() || (f != px8g && f != px24RGB)) return;
  TPxPlainImage p;
  PxReadPlain(bitmap, p);
  if (f == px8g) BlurRect<1>(p, 0, 0, p.Width - 1, p.Height - 1, radius, progress);
  else BlurRect<3>(p, 0, 0, p.Width - 1, p.Height - 1, radius, progress);
  PxWritePlain(p, bitmap);
}

void GaussianBlurRect8(TPxBitmap* bitmap, int x1, int y1, int x2, int y2, double radius) {
  if (!(radius > 0) || bitmap->IsEmpty() || bitmap->PixelFormat() != px8g) return;
  OrderCorners(x1, y1, x2, y2);
  x1 = std::clamp(x1, 0, bitmap->Width() - 1);
  x2 = std::clamp(x2, 0, bitmap->Width() - 1);
  y1 = std::clamp(y1, 0, bitmap->Height() - 1);
  y2 = std::clamp(y2, 0, bitmap->Height() - 1);
  TPxPlainImage band = ReadBand(bitmap, y1, y2);
  // Row 0 of the band is row y1 of the image, hence the rectangle's rows 0 to y2 - y1. Columns
  // keep their numbers because full rows were read.
  BlurRect<1>(band, x1, 0, x2, y2 - y1, radius, {});
  WriteBand(band, bitmap, y1);
}

void ApplyFilter3x3Rect8(TPxBitmap* bitmap, const TPxFilter3x3& filter, int x1, int y1, int x2, int y2) {
  if (bitmap->IsEmpty() || bitmap->PixelFormat() != px8g) return;
  const int W = bitmap->Width(), H = bitmap->Height();
  x1 = std::max(0, x1);
  y1 = std::max(0, y1);
  x2 = std::min(x2, W);
  y2 = std::min(y2, H);
  if (x2 <= x1 || y2 <= y1) return;
  const int divisor = filter.Divisor == 0 ? 1 : filter.Divisor;
  // Each product of coefficient and pixel value is worked out once, leaving nine lookups and
  // additions per pixel.
  int table[9][256];
  for (int k = 0; k < 9; ++k)
    for (int v = 0; v < 256; ++v) table[k][v] = filter.Values[k] * v;
  TPxPlainImage p;
  PxReadPlain(bitmap, p);
  // The sums read p and the results go to work, so no pixel sees an already filtered neighbour.
  TPxPlainImage work = p;
  for (int y = y1; y < y2; ++y) {
    // Beyond the image the nearest edge row stands in for the missing one, and the columns below
    // do the same.
    const uint8_t* rows[3] = {p.Row(std::max(y - 1, 0)), p.Row(y), p.Row(std::min(y + 1, H - 1))};
    for (int x = x1; x < x2; ++x) {
      const int cols[3] = {std::max(x - 1, 0), x, std::min(x + 1, W - 1)};
      int sum = 0;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) sum += table[r * 3 + c][rows[r][cols[c]]];
      // A negative sum counts by its size: "Edges" on a pixel of 10 among zeros gives -80, stored
      // as 80. The division drops the fraction, and results above 255 are capped.
      work.Row(y)[x] = static_cast<uint8_t>(std::min(std::abs(sum) / divisor, 255));
    }
  }
  PxWritePlain(work, bitmap);
}

void AddSoftShadow(TPxBitmap* bitmap, int offsetX, int offsetY, TRGBColor shadowColor, bool enlarge, double radius,
                   const TPxProgressProc& progress) {
  if (bitmap->IsEmpty()) return;
  TPxBitmap* alpha = bitmap->GetAlphaChannel();
  alpha->SetFull(false);
  if (enlarge) {
    const int m = std::max(std::abs(offsetX), std::abs(offsetY));
    // Offsets 4 and -6 with radius 2 give m = 6 and grow = 12 + 10 = 22, so 11 pixels on each
    // side. An odd grow puts the extra row and column at the bottom and right.
    const int grow = std::max(2 * m + static_cast<int>(radius * 5), 1);
    // New canvas, image centred; the new area is colour 0 with alpha 0.
    TPxPlainImage px, al;
    PxReadPlain(bitmap, px);
    PxReadPlain(alpha, al);
    const int ox = grow / 2, oy = grow / 2;
    TPxPlainImage npx, nal;
    npx.Allocate(px.Width + grow, px.Height + grow, px.Format);
    nal.Allocate(al.Width + grow, al.Height + grow, px8g);
    for (int y = 0; y < px.Height; ++y) {
      if (px.Format == px1g) {
        // Copied bit by bit, because ox need not be a multiple of 8 and whole bytes would then
        // land misaligned.
        for (int x = 0; x < px.Width; ++x)
          if (PxGetBit(px.Row(y), x)) PxSetBit(npx.Row(y + oy), x + ox, true);
      } else {
        const int bpp = BitsOfFormat(px.Format) / 8;
        std::memcpy(npx.Row(y + oy) + size_t(ox) * bpp, px.Row(y), size_t(px.Width) * bpp);
      }
      std::memcpy(nal.Row(y + oy) + ox, al.Row(y), size_t(al.Width));
    }
    TPxBitmap keep;
    // The old-size alpha is taken off before the larger image is written, so the channel has to be
    // fetched again afterwards and filled from nal.
    bitmap->MoveAlphaChannelTo(&keep);
    std::vector<TRGBColor> palette;
    if (bitmap->Palette()) palette.assign(bitmap->Palette(), bitmap->Palette() + 256);
    PxWritePlain(npx, bitmap);
    if (!palette.empty() && bitmap->Palette()) std::copy(palette.begin(), palette.end(), bitmap->Palette());
    alpha = bitmap->GetAlphaChannel();
    PxWritePlain(nal, alpha);
    alpha->SetFull(false);
  }
  // This copy must be taken before the blur, which overwrites the alpha in place; ComposeShadow
  // needs both states. With a radius of 0 or less the blur does nothing and the shadow is a
  // hard-edged shifted copy.
  TPxPlainImage kept;
  PxReadPlain(alpha, kept);
  GaussianBlur(alpha, radius, progress);
  TPxPlainImage blurred;
  PxReadPlain(alpha, blurred);
  if (offsetX || offsetY) MoveRect8(blurred, 0, 0, blurred.Width - 1, blurred.Height - 1, offsetX, offsetY);
  ComposeShadow(bitmap, kept, blurred, 0, 0, kept.Width - 1, kept.Height - 1, shadowColor);
}

bool TPxSoftShadowCache::Apply(TPxBitmap* bitmap, int offsetX, int offsetY, double radius) {
  if (bitmap->IsEmpty() || bitmap->PixelFormat() != px24RGB) return false;
  // The presence test comes first, so that a refused or unseen image doesn't gain an alpha channel
  // from the query.
  if (bitmap->HasAlphaChannel() && !bitmap->GetAlphaChannel()->Full()) return false;
  const int w = bitmap->Width(), h = bitmap->Height();
  TEntry* e = nullptr;
  // The radius is compared exactly, so even a tiny difference makes a separate entry.
  for (TEntry& k : FEntries)
    if (k.Width == w && k.Height == h && k.OffsetX == offsetX && k.OffsetY == offsetY && k.Radius == radius) {
      e = &k;
      break;
    }
  if (!e) {
    // The shadow of a black opaque image of this size, made the plain way.
    TPxBitmap probe;
    probe.Allocate(w, h, px24RGB);
    AddSoftShadow(&probe, offsetX, offsetY, TRGBColor{}, true, radius);
    TPxPlainImage a;
    PxReadPlain(probe.GetAlphaChannel(), a);
    // A few cell sizes are in use at a time; an odd size does not crowd them out for long.
    if (FEntries.size() >= 32) FEntries.erase(FEntries.begin());
    const int m = std::max(std::abs(offsetX), std::abs(offsetY));
    // Must stay the same formula as in AddSoftShadow; otherwise Margin would place the image
    // beside the opaque part of its stored alpha.
    const int grow = std::max(2 * m + static_cast<int>(radius * 5), 1);
    TEntry k{w, h, offsetX, offsetY, radius, grow / 2, {}, a.Width, a.Height};
    k.Alpha.resize(size_t(a.Width) * size_t(a.Height));
    for (int y = 0; y < a.Height; ++y) std::memcpy(&k.Alpha[size_t(y) * size_t(a.Width)], a.Row(y), size_t(a.Width));
    FEntries.push_back(std::move(k));
    // Points into the vector, so it holds only until FEntries next changes; nothing below adds or
    // removes entries.
    e = &FEntries.back();
  }
  // The image on the enlarged black canvas, with the kept shadow alpha
  // (opaque over the image).
  TPxPlainImage px, out, al;
  PxReadPlain(bitmap, px);
  out.Allocate(e->AlphaWidth, e->AlphaHeight, px24RGB);
  for (int y = 0; y < h; ++y)
    std::memcpy(out.Row(y + e->Margin) + size_t(e->Margin) * 3, px.Row(y), size_t(w) * 3);
  bitmap->FreeAlphaChannel();
  PxWritePlain(out, bitmap);
  al.Allocate(e->AlphaWidth, e->AlphaHeight, px8g);
  for (int y = 0; y < al.Height; ++y)
    std::memcpy(al.Row(y), &e->Alpha[size_t(y) * size_t(e->AlphaWidth)], size_t(e->AlphaWidth));
  TPxBitmap* alpha = bitmap->GetAlphaChannel();
  PxWritePlain(al, alpha);
  alpha->SetFull(false);
  return true;
}

int AddSoftShadowRect(TPxBitmap* bitmap, int offsetX, int offsetY, int x1, int y1, int x2, int y2, double radius) {
  const bool box = radius == 0;
  // Radius 0 selects the 3 x 3 average instead of the Gaussian; the value 2 then merely sizes the
  // margin. Offsets of 3 give 6 + 10 = 16, with half = 8.
  if (box) radius = 2;
  const int margin = std::max(2 * std::max(std::abs(offsetX), std::abs(offsetY)) + static_cast<int>(radius * 5), 1);
  if (bitmap->IsEmpty()) return margin;
  const int half = margin / 2;
  OrderCorners(x1, y1, x2, y2);
  const int W = bitmap->Width(), H = bitmap->Height();
  TPxBitmap* alpha = bitmap->GetAlphaChannel();
  alpha->SetFull(false);
  TPxPlainImage kept;
  PxReadPlain(alpha, kept);
  // The blur covers half the margin around the rectangle and the composition below the whole of
  // it. For a positive radius the offset is at most half, so the shifted blur still falls inside
  // the composed area.
  const int gx1 = std::clamp(x1 - half, 0, W - 1), gy1 = std::clamp(y1 - half, 0, H - 1);
  const int gx2 = std::clamp(x2 + half, 0, W - 1), gy2 = std::clamp(y2 + half, 0, H - 1);
  if (box) ApplyFilter3x3Rect8(alpha, PresetFilters[1], gx1, gy1, gx2, gy2);
  else GaussianBlurRect8(alpha, gx1, gy1, gx2, gy2, radius);
  TPxPlainImage blurred;
  PxReadPlain(alpha, blurred);
  if (offsetX || offsetY) MoveRect8(blurred, gx1, gy1, gx2, gy2, offsetX, offsetY);
  const int cx1 = std::clamp(x1 - margin, 0, W - 1), cy1 = std::clamp(y1 - margin, 0, H - 1);
  const int cx2 = std::clamp(x2 + margin, 0, W - 1), cy2 = std::clamp(y2 + margin, 0, H - 1);
  ComposeShadow(bitmap, kept, blurred, cx1, cy1, cx2, cy2, TRGBColor{});
  return margin;
}

void RoundAlphaCorners(TPxBitmap* bitmap, int radiusX, int radiusY) {
  if (bitmap->IsEmpty() || radiusX <= 0 || radiusY <= 0) return;
  const int W = bitmap->Width(), H = bitmap->Height();
  TPxBitmap* alpha = bitmap->GetAlphaChannel();
  TPxPlainImage a;
  PxReadPlain(alpha, a);
  const int n = radiusX + radiusY;
  // Clears an inclusive block after clipping it to the image; a block wholly outside leaves
  // nothing to do.
  auto clear = [&](int xa, int xb, int ya, int yb) {
    xa = std::max(xa, 0);
    ya = std::max(ya, 0);
    xb = std::min(xb, W - 1);
    yb = std::min(yb, H - 1);
    for (int y = ya; y <= yb; ++y)
      for (int x = xa; x <= xb; ++x) a.Row(y)[x] = 0;
  };
  // Quadratic curve P0 -> control P1 -> P2 sampled at t = 1/n .. 1.
  auto point = [&](double p0x, double p0y, double p1x, double p1y, double p2x, double p2y, int i, int& x, int& y) {
    const double t = double(i) / n, u = 1 - t;
    x = static_cast<int>(std::nearbyint(u * u * p0x + 2 * u * t * p1x + t * t * p2x));
    y = static_cast<int>(std::nearbyint(u * u * p0y + 2 * u * t * p1y + t * t * p2y));
  };
  // The curve runs from the left edge to the top edge and bends towards the corner. Clearing the
  // block between the corner and each curve point removes everything outside the curve. With both
  // radii 10, step 10 of 20 gives 2.5 for x and y, rounded to 2, and clears columns and rows 0 to
  // 2. The top right corner mirrors the columns.
  for (int i = 1; i <= n; ++i) {
    int x, y;
    point(0, radiusY, 0, 0, radiusX, 0, i, x, y);
    x = std::min(x, W - 1);
    y = std::min(y, H - 1);
    clear(0, x, 0, y);
    clear(W - 1 - x, W - 1, 0, y);
  }
  for (int i = 1; i <= n; ++i) {
    int x, y;
    // Measured from W and H, one past the last pixel: the final step gives y = H, for which clear
    // finds no row.
    point(W, H - radiusY, W, H, W - radiusX, H, i, x, y);
    x = std::max(x, 0);
    y = std::max(y, 0);
    clear(x, W - 1, y, H - 1);
    clear(0, W - 1 - x, y, H - 1);
  }
  PxWritePlain(a, alpha);
  bool full = true;
  for (int y = 0; y < H && full; ++y)
    for (int x = 0; x < W; ++x)
      if (a.Row(y)[x] != 255) {
        full = false;
        break;
      }
  alpha->SetFull(full);
}
