/*
 * Selects pixels whose colour lies near that of a clicked pixel. FillRegion grows a connected
 * region from the click into a TRegion, a bitmap of visited pixels with its bounding box; GrownBox
 * and MarkRegion then cut that to a small bitmap, optionally one pixel wider. From there WriteRuns
 * puts the pixels into a mask as horizontal spans, or TraceRegionOutline walks around them and
 * returns polygon corners. SelectColorMask skips the region step and tests each pixel of the area
 * shared by image and mask.
 */
#include "imaging/proc/PxMagicWand.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMask.h"

namespace {

// One bit per pixel over a width x height area.
class TBitImage {
public:
  TBitImage(int w, int h)
      : FW(w), FH(h), FStride((static_cast<size_t>(w) + 63) / 64),
        FWords(FStride * static_cast<size_t>(h), 0) {}
  bool Get(int x, int y) const {
    // Bits count from the low end of 64-bit words: x = 70 is bit 6 of word 1. Neither Get nor Set
    // checks its range, so callers limit x and y first.
    return (FWords[static_cast<size_t>(y) * FStride + (static_cast<size_t>(x) >> 6)] >> (x & 63)) & 1U;
  }
  void Set(int x, int y) { FWords[static_cast<size_t>(y) * FStride + (static_cast<size_t>(x) >> 6)] |= uint64_t(1) << (x & 63); }
  int Width() const { return FW; }
  int Height() const { return FH; }

private:
  int FW, FH;
  size_t FStride;
  std::vector<uint64_t> FWords;
};

class TSimilar {
public:
  // The reference colour is read once from the clicked pixel, so the region cannot drift along a
  // gradient. With tolerance 10 and a red of 100, reds 90 to 110 pass; a negative tolerance
  // matches nothing, not even the clicked pixel.
  TSimilar(TPxBitmap* b, int x, int y, int tolerance) : FB(b), FRef(b->GetPixelColor(x, y)), FTol(tolerance) {}
  bool operator()(int x, int y) const {
    const TRGBColor c = FB->GetPixelColor(x, y);
    return std::abs(c.r - FRef.r) <= FTol && std::abs(c.g - FRef.g) <= FTol && std::abs(c.b - FRef.b) <= FTol;
  }

private:
  TPxBitmap* FB;
  TRGBColor FRef;
  int FTol;
};

struct TRegion {
  TRegion(int w, int h) : Visited(w, h) {}
  TBitImage Visited;
  // Starts inverted, so the first min and max set it. X2 stays -1 while no pixel is taken, and
  // callers use that as the test for an empty region.
  int X1 = INT32_MAX, Y1 = INT32_MAX, X2 = -1, Y2 = -1;  // inclusive box
};

bool Inside(TPxBitmap* b, int x, int y) { return x >= 0 && y >= 0 && x < b->Width() && y < b->Height(); }

// Scanline seed fill with a heap stack of line segments: a segment is a run
// of row y that was filled; the row y + dy next to it is explored.
void FillRegion(TPxBitmap* b, int sx, int sy, int tolerance, TRegion& r) {
  const int w = b->Width(), h = b->Height();
  const TSimilar similar(b, sx, sy, tolerance);
  // Tests and marks in one step: a true result means the pixel now belongs to the region and will
  // be refused next time. The loops below rely on this, and it also ends the fill, since each run
  // they push holds at least one newly taken pixel.
  auto take = [&](int x, int y) {
    if (r.Visited.Get(x, y) || !similar(x, y)) return false;
    r.Visited.Set(x, y);
    r.X1 = std::min(r.X1, x), r.X2 = std::max(r.X2, x);
    r.Y1 = std::min(r.Y1, y), r.Y2 = std::max(r.Y2, y);
    return true;
  };
  struct TSeg {
    int y, xl, xr, dy;
  };
  std::vector<TSeg> stack;
  stack.reserve(static_cast<size_t>(w) * 2);
  // Drops segments whose next row lies outside the image, so y needs no further test after a pop.
  auto push = [&](int y, int xl, int xr, int dy) {
    if (y + dy >= 0 && y + dy < h) stack.push_back({y, xl, xr, dy});
  };
  // Two seeds cover both directions. The second names row sy + 1 with dy -1 and is popped first,
  // so it fills the clicked row itself; this works on the last row too, because only y + dy has to
  // be inside.
  push(sy, sx, sx, 1);
  push(sy + 1, sx, sx, -1);
  while (!stack.empty()) {
    const TSeg s = stack.back();
    stack.pop_back();
    const int y = s.y + s.dy, x1 = s.xl, x2 = s.xr, dy = s.dy;
    int x = x1;
    while (x >= 0 && take(x, y)) --x;
    int l;
    if (x < x1) {
      l = x + 1;
      // The run reaches left beyond its parent, so the row it came from may hold unfilled pixels
      // there. With parent 5..10 and a run starting at 3, columns 3..4 are explored backwards.
      if (l < x1) push(y, l, x1 - 1, -dy);
      x = x1 + 1;
    } else {
      // Nothing at x1: look for the next run under the parent.
      for (++x; x <= x2 && !take(x, y); ++x) {
      }
      // take() has already marked this pixel, so the run starts here and the scan goes on one to
      // the right.
      l = x;
      if (x > x2) continue;
      ++x;
    }
    for (;;) {
      while (x < w && take(x, y)) ++x;
      push(y, l, x - 1, dy);
      // The same overhang on the right: with parent 5..10 and x stopped at 12, column 11 is
      // explored backwards. A run ending at 10 or 11 - 1 leaves nothing to look at.
      if (x > x2 + 1) push(y, x2 + 1, x - 1, -dy);
      for (++x; x <= x2 && !take(x, y); ++x) {
      }
      l = x;
      if (x > x2) break;
      ++x;
    }
  }
}

// The region's pixels (with grow their eight-neighbour ring too) over the box
// (bx, by, bw, bh) of the image, one bit per pixel.
TBitImage MarkRegion(const TRegion& r, bool grow, int bx, int by, int bw, int bh) {
  TBitImage m(bw, bh);
  const int w = r.Visited.Width(), h = r.Visited.Height();
  if (!grow) {
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x)
        if (r.Visited.Get(bx + x, by + y)) m.Set(x, y);
    return m;
  }
  // The 3 x 3 neighbourhood is split in two: col holds whether any of the three rows around iy is
  // set in a column, then each pixel combines its own column with the left and right ones.
  std::vector<uint8_t> col(static_cast<size_t>(bw));
  for (int y = 0; y < bh; ++y) {
    const int iy = by + y;
    for (int x = 0; x < bw; ++x) {
      const int ix = bx + x;
      uint8_t v = 0;
      for (int yy = std::max(0, iy - 1); yy <= std::min(h - 1, iy + 1) && !v; ++yy) v = r.Visited.Get(ix, yy);
      col[static_cast<size_t>(x)] = v;
    }
    for (int x = 0; x < bw; ++x) {
      const int ix = bx + x;
      bool v = col[static_cast<size_t>(x)] != 0;
      // Columns just outside the box still count (the box may be a cut).
      for (int dx = -1; dx <= 1 && !v; dx += 2) {
        const int nx = ix + dx;
        if (nx < 0 || nx >= w) continue;
        if (x + dx >= 0 && x + dx < bw) v = col[static_cast<size_t>(x + dx)] != 0;
        else
          for (int yy = std::max(0, iy - 1); yy <= std::min(h - 1, iy + 1) && !v; ++yy) v = r.Visited.Get(nx, yy);
      }
      if (v) m.Set(x, y);
    }
  }
  return m;
}

// Writes the marked pixels of bits (placed at bx, by) into the mask as runs.
void WriteRuns(const TBitImage& bits, int bx, int by, int value, TPxMask* mask) {
  int x1 = INT32_MAX, y1 = INT32_MAX, x2 = -1, y2 = -1;
  for (int y = 0; y < bits.Height(); ++y) {
    const int my = by + y;
    if (my < 0 || my >= mask->Height()) continue;
    int x = 0;
    while (x < bits.Width()) {
      if (!bits.Get(x, y)) {
        ++x;
        continue;
      }
      int e = x;
      while (e + 1 < bits.Width() && bits.Get(e + 1, y)) ++e;
      // The mask may be smaller than the image, so each run is cut to it and skipped when nothing
      // remains.
      const int a = std::max(bx + x, 0), z = std::min(bx + e, mask->Width() - 1);
      if (a <= z) {
        mask->FillSpan(value, a, z, my);
        x1 = std::min(x1, a), x2 = std::max(x2, z), y1 = std::min(y1, my), y2 = std::max(y2, my);
      }
      x = e + 1;
    }
  }
  // The box of the new spans is joined with the mask's existing one: columns 0..9 and 20..29 give
  // 0..29. Writing 0 leaves the box as it was.
  if (value != 0 && x2 >= 0) {
    if (!mask->IsEmpty())
      x1 = std::min(x1, mask->X1()), y1 = std::min(y1, mask->Y1()), x2 = std::max(x2, mask->X2()),
      y2 = std::max(y2, mask->Y2());
    mask->SetBoundingBox(x1, y1, x2, y2);
  }
}

// The region's box, one pixel larger on each side with grow (cut to the image).
void GrownBox(const TRegion& r, bool grow, int w, int h, int& bx, int& by, int& bw, int& bh) {
  // Needs a region with at least one pixel. Columns 0..4 of a 10 wide image grow to bx = 0 and bw
  // = 6, as the left side is cut at the edge.
  const int g = grow ? 1 : 0;
  bx = std::max(0, r.X1 - g), by = std::max(0, r.Y1 - g);
  bw = std::min(w - 1, r.X2 + g) - bx + 1;
  bh = std::min(h - 1, r.Y2 + g) - by + 1;
}

}  // namespace

bool FloodFillRegionMask(TPxBitmap* bitmap, int x, int y, int maskValue, TPxMask* mask, int tolerance, bool grow) {
  if (!bitmap || !mask || !Inside(bitmap, x, y)) return true;
  try {
    // The region, its segment stack and the marked bitmap are all allocated before WriteRuns first
    // touches the mask.
    TRegion r(bitmap->Width(), bitmap->Height());
    FillRegion(bitmap, x, y, tolerance, r);
    if (r.X2 < 0) return true;
    int bx, by, bw, bh;
    GrownBox(r, grow, bitmap->Width(), bitmap->Height(), bx, by, bw, bh);
    const TBitImage m = MarkRegion(r, grow, bx, by, bw, bh);
    WriteRuns(m, bx, by, maskValue, mask);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void SelectColorMask(TPxBitmap* bitmap, int x, int y, int maskValue, TPxMask* mask, int tolerance) {
  if (!bitmap || !mask || !Inside(bitmap, x, y)) return;
  const TSimilar similar(bitmap, x, y, tolerance);
  // Limited to the area both share, so spans need no cutting. The clicked pixel itself may lie
  // outside the mask.
  const int w = std::min(bitmap->Width(), mask->Width()), h = std::min(bitmap->Height(), mask->Height());
  int x1 = INT32_MAX, y1 = INT32_MAX, x2 = -1, y2 = -1;
  for (int r = 0; r < h; ++r) {
    int c = 0;
    while (c < w) {
      if (!similar(c, r)) {
        ++c;
        continue;
      }
      int e = c;
      while (e + 1 < w && similar(e + 1, r)) ++e;
      mask->FillSpan(maskValue, c, e, r);
      x1 = std::min(x1, c), x2 = std::max(x2, e), y1 = std::min(y1, r), y2 = std::max(y2, r);
      c = e + 1;
    }
  }
  if (maskValue != 0 && x2 >= 0) {
    if (!mask->IsEmpty())
      x1 = std::min(x1, mask->X1()), y1 = std::min(y1, mask->Y1()), x2 = std::max(x2, mask->X2()),
      y2 = std::max(y2, mask->Y2());
    mask->SetBoundingBox(x1, y1, x2, y2);
  }
}

std::vector<TPoint> TraceRegionOutline(TPxBitmap* bitmap, int x, int y, int tolerance, bool grow) {
  std::vector<TPoint> out;
  if (!bitmap || !Inside(bitmap, x, y)) return out;
  try {
    int bx, by, bw, bh;
    // Filled in the inner block, so the region's full-size bitmap is freed before the finer grid
    // is allocated.
    TBitImage mark(0, 0);
    {
      TRegion r(bitmap->Width(), bitmap->Height());
      FillRegion(bitmap, x, y, tolerance, r);
      if (r.X2 < 0) return out;
      GrownBox(r, grow, bitmap->Width(), bitmap->Height(), bx, by, bw, bh);
      mark = MarkRegion(r, grow, bx, by, bw, bh);
    }
    // A grid four times finer with a margin of two cells; a cell is inside
    // when its pixel is marked. Only the visited cells take storage.
    const int gw = bw * 4 + 4, gh = bh * 4 + 4;
    auto inside = [&](int cx, int cy) {
      if (cx < 2 || cy < 2 || cx >= gw - 2 || cy >= gh - 2) return false;
      return mark.Get((cx - 2) >> 2, (cy - 2) >> 2);
    };
    // A border cell lies outside but shares a side with an inside cell. A gap one pixel wide is
    // four cells, so its two border lines stay two cells apart and the walk cannot jump between
    // them.
    auto border = [&](int cx, int cy) {
      if (cx < 0 || cy < 0 || cx >= gw || cy >= gh || inside(cx, cy)) return false;
      return inside(cx - 1, cy) || inside(cx + 1, cy) || inside(cx, cy - 1) || inside(cx, cy + 1);
    };
    TBitImage visited(gw, gh);
    // Start: the border cell nearest to the top-left corner of the border
    // cells' box, the first in row order on ties.
    int minX = INT32_MAX, minY = INT32_MAX;
    for (int cy = 0; cy < gh && minY == INT32_MAX; ++cy)
      for (int cx = 0; cx < gw; ++cx)
        if (border(cx, cy)) {
          minY = cy;
          break;
        }
    for (int cx = 0; cx < gw && minX == INT32_MAX; ++cx)
      for (int cy = 0; cy < gh; ++cy)
        if (border(cx, cy)) {
          minX = cx;
          break;
        }
    if (minX == INT32_MAX) return out;
    int64_t best = INT64_MAX;
    int sx = -1, sy = -1;
    for (int cy = minY; cy < gh; ++cy) {
      const int64_t dyy = int64_t(cy - minY) * (cy - minY);
      // No later row or column can come nearer than best, so both loops stop early.
      if (dyy > best) break;
      for (int cx = minX; cx < gw; ++cx) {
        const int64_t d = int64_t(cx - minX) * (cx - minX) + dyy;
        if (d > best) break;
        if (d < best && border(cx, cy)) best = d, sx = cx, sy = cy;
      }
    }
    if (sx < 0) return out;
    static const int kDx[8] = {1, 0, -1, 0, 1, -1, -1, 1};
    static const int kDy[8] = {0, -1, 0, 1, -1, -1, 1, 1};
    static const int kCode[8] = {0, 2, 4, 6, 1, 3, 5, 7};
    std::vector<uint8_t> codes;
    int cx = sx, cy = sy, prev = 4;
    visited.Set(cx, cy);
    auto open = [&](int nx, int ny) { return border(nx, ny) && !visited.Get(nx, ny); };
    for (;;) {
      int k = -1;
      // Keeps the last direction while it can, then tries sides before diagonals. Visited cells
      // are closed, so the walk cannot turn back and ends when no border cell is free around it.
      if (open(cx + kDx[prev], cy + kDy[prev])) k = prev;
      else
        for (int i = 0; i < 8; ++i)
          if (open(cx + kDx[i], cy + kDy[i])) {
            k = i;
            break;
          }
      if (k < 0) break;
      cx += kDx[k], cy += kDy[k];
      visited.Set(cx, cy);
      codes.push_back(static_cast<uint8_t>(kCode[k]));
      prev = k;
    }
    // Adds the closing step when the walk ended beside its start, so the last corner is emitted
    // too.
    if (std::abs(cx - sx) <= 1 && std::abs(cy - sy) <= 1 && (cx != sx || cy != sy))
      for (int i = 0; i < 8; ++i)
        if (cx + kDx[i] == sx && cy + kDy[i] == sy) codes.push_back(static_cast<uint8_t>(kCode[i]));
    // Chain codes to corner points in quarter pixels, then to image pixels.
    static const int kStepX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
    static const int kStepY[8] = {0, -1, -1, -1, 0, 1, 1, 1};
    // Undoes the two-cell margin less one. Left of pixel p the border cell 4p + 1 gives 4p, hence
    // p; right of it cell 4p + 6 gives 4p + 5, hence p + 1, the exclusive edge. Values never fall
    // below 0, so the division rounds down.
    int px = sx + 4 * bx - 1, py = sy + 4 * by - 1;
    out.push_back({px / 4, py / 4});
    int last = codes.empty() ? -1 : codes[0];
    for (uint8_t c : codes) {
      // A point is added where the direction changes, before the step. Pixel (0, 0) alone yields
      // its four corners with repeats, as each cut corner rounds to the same point twice.
      if (c != last) out.push_back({px / 4, py / 4});
      last = c;
      px += kStepX[c], py += kStepY[c];
    }
    return out;
  } catch (const std::bad_alloc&) {
    out.clear();
    return out;
  }
}
