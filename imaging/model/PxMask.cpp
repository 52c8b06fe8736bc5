/*
 * Holds a 1-bit or 8-bit selection mask, stored bottom row first, with two summaries beside it: a
 * bounding box around the selected pixels and a flag for a fully selected mask. FX1 == INT32_MAX
 * marks an empty box. The editing methods keep the summaries only roughly, so SyncBoundingBox and
 * SyncFull rescan the pixels when exact values are needed. Moving and merging work only inside the
 * box, which therefore has to cover the whole selection. For display, DrawOutline and
 * DrawMarkOuter read a scaled copy made by BuildCache, while DrawInverted samples the mask
 * directly.
 */
#include "imaging/model/PxMask.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxCore.h"
#include "platform/core/Canvas.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Graphics.h"

namespace {
// The leftmost pixel is the highest bit of its byte: x = 10 is bit 0x20 of byte 1.
inline bool BitAt(const uint8_t* row, int x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }
inline void PutBit(uint8_t* row, int x, bool on) {
  const auto m = static_cast<uint8_t>(0x80 >> (x & 7));
  if (on)
    row[x >> 3] |= m;
  else
    row[x >> 3] &= static_cast<uint8_t>(~m);
}

// Sets or clears bits x1..x2 (inclusive) of a 1-bit row.
void SetBitRun(uint8_t* row, int x1, int x2, bool on) {
  // Goes bit by bit up to a byte boundary, then whole bytes, then the remaining bits. For 3..20
  // that is bits 3 to 7 singly, byte 1 at once, and bits 16 to 20 singly.
  int x = x1;
  while (x <= x2 && (x & 7)) PutBit(row, x++, on);
  const int wholeEnd = x + ((x2 - x + 1) / 8) * 8;
  if (wholeEnd > x) {
    std::memset(row + (x >> 3), on ? 0xFF : 0x00, static_cast<size_t>((wholeEnd - x) / 8));
    x = wholeEnd;
  }
  while (x <= x2) PutBit(row, x++, on);
}

// Offset of an edge at (num / den) rounded to the nearest integer, halves
// toward zero (toward the edge's upper vertex). den > 0. Products of 32-bit
// coordinate differences need more than 64 bits.
using TWide = __int128;
// Adding den - 1 instead of den before dividing by 2 * den is what sends halves down: 5 / 2 gives
// (10 + 1) / 4 = 2, while 7 / 4 gives (14 + 3) / 8 = 2. Negative values are mirrored, so -5 / 2
// gives -2.
int64_t RoundHalfTowardZero(TWide num, TWide den) {
  if (num >= 0) return static_cast<int64_t>((2 * num + den - 1) / (2 * den));
  return -static_cast<int64_t>((2 * -num + den - 1) / (2 * den));
}

int32_t ResolveColor(int32_t color) {
  const TRGBColor c = ColorToRGBColor(color);
  return c.r | (c.g << 8) | (c.b << 16);
}

int64_t MaskRowLength(int width, int bits) { return PxRowLength(width, bits, 32); }

// trunc(v) kept inside 0 .. limit.
int CacheIndex(double v, int limit) {
  // Written as a negation so that NaN also ends up at 0. Both limits are tested before the cast,
  // because casting a double outside the int range is undefined.
  if (!(v > 0)) return 0;
  if (v >= limit) return limit;
  return static_cast<int>(v);
}
}  // namespace

void TPxMask::SetBoundingBox(int x1, int y1, int x2, int y2) {
  FX1 = x1;
  FY1 = y1;
  FX2 = x2;
  FY2 = y2;
}

void TPxMask::FreeBits() {
  // The scaled copy goes together with the bits, and its size returns to 0 so that the next
  // BuildCache allocates anew.
  FCache.clear();
  FCache.shrink_to_fit();
  FCacheRows.clear();
  FCacheWidth = FCacheHeight = FCacheRowLength = 0;
  FBits.reset();
  FWidth = FHeight = FRowLength = 0;
}

// Any depth other than 1 becomes 8. A width or height of 0 or less leaves a mask without bits,
// which the other methods must allow for; a size that is too large or a failed allocation throws
// EOutOfMemory.
void TPxMask::AllocateBits(int width, int height, int bitsPerPixel) {
  FreeBits();
  FBitsPerPixel = bitsPerPixel == 1 ? 1 : 8;
  FX1 = FY1 = INT32_MAX;
  FX2 = FY2 = 0;
  FFull = false;
  if (width <= 0 || height <= 0) return;
  const int64_t row = MaskRowLength(width, FBitsPerPixel);
  if (row <= 0 || row > INT32_MAX || height > PxMaxDimension || row * height > PxMaxImageBytes)
    throw EOutOfMemory("Mask dimensions too large");
  // The trailing parentheses zero the buffer, so a new mask has nothing selected, matching the
  // empty box set above.
  FBits.reset(new (std::nothrow) uint8_t[static_cast<size_t>(row * height)]());
  if (!FBits) throw EOutOfMemory("Out of memory");
  FWidth = width;
  FHeight = height;
  FRowLength = static_cast<int>(row);
}

void TPxMask::Resize(int newWidth, int newHeight) {
  // AllocateBits frees FBits first, so the old pixels are moved out beforehand, both to copy from
  // them and to put them back if the allocation throws.
  std::unique_ptr<uint8_t[]> old = std::move(FBits);
  const int oldW = FWidth, oldH = FHeight, oldRow = FRowLength;
  const int x1 = FX1, y1 = FY1, x2 = FX2, y2 = FY2;
  const bool full = FFull;
  try {
    AllocateBits(newWidth, newHeight, FBitsPerPixel);
  } catch (...) {
    FBits = std::move(old);
    FWidth = oldW;
    FHeight = oldH;
    FRowLength = oldRow;
    SetBoundingBox(x1, y1, x2, y2);
    FFull = full;
    throw;
  }
  if (old && FBits) {
    // Only the pixels both sizes have: padding of the old rows (which Fill
    // writes too) must not turn into pixels of wider new rows.
    const int rows = std::min(oldH, FHeight);
    const int columns = std::min(oldW, FWidth);
    const int n = FBitsPerPixel == 1 ? (columns + 7) / 8 : columns;
    // Keeps only the valid high bits of the last byte: 13 columns leave 5 in it, and 0xFF00 >> 5
    // cut to a byte is 0xF8.
    const auto lastMask = static_cast<uint8_t>(FBitsPerPixel == 1 && (columns & 7) ? 0xFF00 >> (columns & 7) : 0xFF);
    for (int y = 0; y < rows; ++y) {
      uint8_t* dst = ScanLine(y);
      // Rows are counted from the bottom in memory, so the offset uses the old height; a copy of
      // the buffer from its start would shift the picture vertically.
      std::memcpy(dst, old.get() + static_cast<int64_t>(oldH - y - 1) * oldRow, static_cast<size_t>(n));
      if (n > 0) dst[n - 1] &= lastMask;
    }
  }
  // AllocateBits has emptied the box, so the saved one is put back, limited to the new size. An
  // empty box is left alone, as limiting INT32_MAX would turn it into a real coordinate.
  if (x1 != INT32_MAX && FBits) {
    SetBoundingBox(std::min(x1, FWidth - 1), std::min(y1, FHeight - 1), std::min(x2, FWidth - 1),
                   std::min(y2, FHeight - 1));
  }
}

// Gives 0 or 1 for a 1-bit mask and 0 to 255 for an 8-bit one; outside the mask, or without bits,
// nothing is selected.
int TPxMask::GetPixel(int x, int y) const {
  if (!FBits || x < 0 || y < 0 || x >= FWidth || y >= FHeight) return 0;
  const uint8_t* row = FBits.get() + static_cast<int64_t>(FHeight - y - 1) * FRowLength;
  if (FBitsPerPixel == 1) return BitAt(row, x) ? 1 : 0;
  return row[x];
}

void TPxMask::ExtendBox(int x, int y) {
  // The first point must set all four sides: the empty box has FX2 = FY2 = 0, and taking the
  // maximum with that would keep 0 in place of the real coordinate only by chance.
  if (FX1 == INT32_MAX) {
    SetBoundingBox(x, y, x, y);
    return;
  }
  FX1 = std::min(FX1, x);
  FY1 = std::min(FY1, y);
  FX2 = std::max(FX2, x);
  FY2 = std::max(FY2, y);
}

void TPxMask::ClipBox() {
  // Without this test an empty box would lose its INT32_MAX marker's meaning, since its right side
  // would be set against the mask size.
  if (FX1 == INT32_MAX) return;
  FX1 = std::max(FX1, 0);
  FY1 = std::max(FY1, 0);
  FX2 = std::min(FX2, FWidth - 1);
  FY2 = std::min(FY2, FHeight - 1);
}

// Selecting a pixel widens the box, but clearing one never shrinks it, so the box may be larger
// than the selection. Likewise FFull is only lowered here, even when the last missing pixel gets
// set.
void TPxMask::SetPixel(int x, int y, int value) {
  if (!FBits || x < 0 || y < 0 || x >= FWidth || y >= FHeight) return;
  if (value != 0) {
    ExtendBox(x, y);
    ClipBox();
  }
  uint8_t* row = ScanLine(y);
  if (FBitsPerPixel == 1) {
    PutBit(row, x, value != 0);
    if (value == 0) FFull = false;
  } else {
    row[x] = static_cast<uint8_t>(value);
    if (static_cast<uint8_t>(value) != 255) FFull = false;
  }
}

// Writes x1..x2, both included, and returns how many pixels that was after clipping. The box is
// not touched: a caller that selects pixels has to widen it, as FillPolygon does.
int TPxMask::FillSpan(int value, int x1, int x2, int y) {
  if (!FBits) return 0;
  x1 = std::max(x1, 0);
  x2 = std::min(x2, FWidth - 1);
  y = std::clamp(y, 0, FHeight - 1);
  if (x2 < x1) return 0;
  uint8_t* row = ScanLine(y);
  if (FBitsPerPixel == 1) {
    SetBitRun(row, x1, x2, value == 1);
    if (value != 1) FFull = false;
  } else {
    std::memset(row + x1, static_cast<uint8_t>(value), static_cast<size_t>(x2 - x1 + 1));
    if (static_cast<uint8_t>(value) != 255) FFull = false;
  }
  return x2 - x1 + 1;
}

void TPxMask::Fill(int value) {
  // The value is a byte pattern for the whole buffer, row padding included, so 255 selects every
  // pixel at either depth. The box stays as it was.
  if (FBits) std::memset(FBits.get(), static_cast<uint8_t>(value), static_cast<size_t>(int64_t(FRowLength) * FHeight));
  FFull = value == 255;
}

void TPxMask::Clear() {
  Fill(0);
  SetBoundingBox(INT32_MAX, INT32_MAX, 0, 0);
}

void TPxMask::SyncBoundingBox() {
  SetBoundingBox(INT32_MAX, INT32_MAX, 0, 0);
  if (!FBits) return;
  for (int y = 0; y < FHeight; ++y) {
    const uint8_t* row = ScanLine(y);
    int first = -1, last = -1;
    if (FBitsPerPixel == 1) {
      // Zero bytes are skipped eight pixels at a time. The bits after the last whole byte are read
      // singly up to FWidth, because the padding behind them may be set and must not count.
      const int fullBytes = FWidth / 8;
      for (int i = 0; i < fullBytes; ++i) {
        if (!row[i]) continue;
        for (int b = 0; b < 8; ++b)
          if (row[i] & (0x80 >> b)) {
            if (first < 0) first = i * 8 + b;
            last = i * 8 + b;
          }
      }
      for (int x = fullBytes * 8; x < FWidth; ++x)
        if (BitAt(row, x)) {
          if (first < 0) first = x;
          last = x;
        }
    } else {
      for (int x = 0; x < FWidth; ++x)
        if (row[x]) {
          if (first < 0) first = x;
          last = x;
        }
    }
    if (first >= 0) {
      // The first and last selected pixels of a row are enough, as the others lie between them.
      ExtendBox(first, y);
      ExtendBox(last, y);
    }
  }
}

void TPxMask::SyncFull() {
  FFull = false;
  if (!FBits) return;
  for (int y = 0; y < FHeight; ++y) {
    const uint8_t* row = ScanLine(y);
    if (FBitsPerPixel == 1) {
      // The last partial byte is tested bit by bit for the same reason as in the box scan: padding
      // bits say nothing about the pixels.
      const int fullBytes = FWidth / 8;
      for (int i = 0; i < fullBytes; ++i)
        if (row[i] != 0xFF) return;
      for (int x = fullBytes * 8; x < FWidth; ++x)
        if (!BitAt(row, x)) return;
    } else {
      for (int x = 0; x < FWidth; ++x)
        if (row[x] != 255) return;
    }
  }
  FFull = true;
}

void TPxMask::FillPolygon(int value, const TPoint* points, int count) {
  if (!points || count < 1) return;
  // The box is widened before anything is drawn, so the old one is kept for the case that no pixel
  // gets filled.
  const int sx1 = FX1, sy1 = FY1, sx2 = FX2, sy2 = FY2;
  if (value != 0) {
    for (int i = 0; i < count; ++i) {
      const int x = points[i].X, y = points[i].Y;
      if (x < FX1) FX1 = x;
      if (y < FY1) FY1 = y;
      // The right and bottom edges of a polygon are exclusive. A rectangle from (2, 3) to (10, 8)
      // fills columns 2 to 9 and rows 3 to 7, so an empty box becomes 2, 3, 9, 7.
      if (x > FX2) FX2 = x - 1;
      if (y > FY2) FY2 = y - 1;
    }
    ClipBox();
  }

  struct Edge {
    int64_t x0, y0, yEnd, dx, dy;
    int64_t x;  // at the current row
  };
  std::vector<Edge> edges;
  edges.reserve(static_cast<size_t>(count));
  int64_t minY = INT64_MAX, maxY = INT64_MIN;
  for (int i = 0; i < count; ++i) {
    const TPoint& a = points[i];
    // The modulo joins the last point back to the first, so the outline is closed without
    // repeating a point.
    const TPoint& b = points[(i + 1) % count];
    minY = std::min<int64_t>(minY, a.Y);
    maxY = std::max<int64_t>(maxY, a.Y);
    // A horizontal edge has no single crossing with a row and would give a zero dy below. Its
    // neighbours already bound the span.
    if (a.Y == b.Y) continue;
    const TPoint& up = a.Y < b.Y ? a : b;
    const TPoint& down = a.Y < b.Y ? b : a;
    edges.push_back(Edge{up.X, up.Y, down.Y, int64_t(down.X) - up.X, int64_t(down.Y) - up.Y, up.X});
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) { return l.y0 < r.y0; });

  int64_t filled = 0;
  if (FBits && !edges.empty()) {
    // Rows outside the mask have nothing to fill; edges are placed at each
    // row directly, so skipping rows loses no state.
    const int64_t yFirst = std::max<int64_t>(minY, 0);
    const int64_t yLast = std::min<int64_t>(maxY, FHeight - 1);
    std::vector<const Edge*> active;
    size_t next = 0;
    for (int64_t y = yFirst; y <= yLast; ++y) {
      // An edge ends before its lower vertex, so a row through a vertex shared by an upper and a
      // lower edge counts one crossing, not two, and the crossings stay paired. The pointers in
      // active stay valid because edges no longer grows.
      active.erase(std::remove_if(active.begin(), active.end(), [y](const Edge* e) { return e->yEnd <= y; }),
                   active.end());
      while (next < edges.size() && edges[next].y0 <= y) {
        if (edges[next].yEnd > y) active.push_back(&edges[next]);
        ++next;
      }
      for (const Edge* e : active)
        const_cast<Edge*>(e)->x = e->x0 + RoundHalfTowardZero(TWide(y - e->y0) * e->dx, e->dy);
      // Sorted at every row so that crossing edges (self-intersecting
      // polygons) still pair up left to right.
      std::sort(active.begin(), active.end(), [](const Edge* l, const Edge* r) {
        if (l->x != r->x) return l->x < r->x;
        // Edges that meet at the same x are ordered by slope, dx / dy. Multiplying crosswise
        // avoids the division and keeps the order, since dy is positive for every edge.
        return TWide(l->dx) * r->dy < TWide(r->dx) * l->dy;
      });
      for (size_t i = 0; i + 1 < active.size(); i += 2) {
        // The limits lie just outside the mask, so they make the casts to int fit without changing
        // what is filled; FillSpan does the exact clipping.
        const int64_t xl = std::clamp<int64_t>(active[i]->x, -1, FWidth);
        const int64_t xr = std::clamp<int64_t>(active[i + 1]->x, -1, FWidth + 1);
        filled += FillSpan(value, static_cast<int>(xl), static_cast<int>(xr - 1), static_cast<int>(y));
      }
    }
  }
  // A polygon that filled nothing adds nothing to the box.
  if (value != 0 && filled == 0) SetBoundingBox(sx1, sy1, sx2, sy2);
}

void TPxMask::AddPolygons(int value, const TPoint* points, int count) {
  if (!points || count < 1) return;
  int start = 0;
  for (int i = 0; i <= count; ++i) {
    // Testing i == count first keeps the loop from reading past the array and also closes the last
    // polygon, which needs no separator after it. Adjacent separators give an empty range and are
    // skipped.
    if (i == count || points[i].X == PxPolygonSeparator) {
      if (i > start) FillPolygon(value, points + start, i - start);
      start = i + 1;
    }
  }
  // Filling only ever lowers FFull, so a full rescan is needed to notice that the polygons
  // together covered the mask.
  SyncFull();
}

// Moves the selection by dx, dy. Without clip the offsets are cut so that the box stays inside,
// and the caller gets the reduced values back; with clip the offsets stand and whatever crosses
// the border is lost.
void TPxMask::Translate(int& dx, int& dy, bool clip) {
  if (!FBits) return;
  if (IsEmpty()) SyncBoundingBox();
  if (IsEmpty()) return;
  if (!clip) {
    // For a mask 100 wide with a box of 80..95 and dx = 10, this branch reduces dx to 4. With clip
    // the box is first trimmed to 80..89, the part that still fits, and then lands on 90..99.
    if (int64_t(FX1) + dx < 0) dx = -FX1;
    if (int64_t(FX2) + dx >= FWidth) dx = FWidth - FX2 - 1;
    if (int64_t(FY1) + dy < 0) dy = -FY1;
    if (int64_t(FY2) + dy >= FHeight) dy = FHeight - FY2 - 1;
  } else {
    // The box is trimmed in source coordinates, before the move. INT32_MAX - 1 is the ceiling
    // because INT32_MAX itself would mark the box as empty.
    if (int64_t(FX1) + dx < 0) FX1 = static_cast<int>(std::min<int64_t>(-int64_t(dx), INT32_MAX - 1));
    if (int64_t(FX2) + dx >= FWidth) FX2 = static_cast<int>(std::max<int64_t>(int64_t(FWidth) - 1 - dx, -1));
    if (int64_t(FY1) + dy < 0) FY1 = static_cast<int>(std::min<int64_t>(-int64_t(dy), INT32_MAX - 1));
    if (int64_t(FY2) + dy >= FHeight) FY2 = static_cast<int>(std::max<int64_t>(int64_t(FHeight) - 1 - dy, -1));
  }
  if (dx == 0 && dy == 0) return;
  if (FX2 < FX1 || FY2 < FY1) {
    // Everything left the mask.
    Clear();
    return;
  }
  const int bw = FX2 - FX1 + 1, bh = FY2 - FY1 + 1;
  const size_t total = static_cast<size_t>(int64_t(FRowLength) * FHeight);
  if (FBitsPerPixel == 1) {
    const int rowBytes = (bw + 7) / 8;
    // The old and new places can overlap, so the box is lifted into a temporary buffer, the mask
    // is blanked, and the pixels are set again at the new place. Pixels outside the box are not
    // carried over.
    std::vector<uint8_t> tmp(static_cast<size_t>(rowBytes) * bh, 0);
    for (int r = 0; r < bh; ++r) {
      const uint8_t* src = ScanLine(FY1 + r);
      uint8_t* t = tmp.data() + static_cast<size_t>(r) * rowBytes;
      for (int c = 0; c < bw; ++c)
        if (BitAt(src, FX1 + c)) PutBit(t, c, true);
    }
    std::memset(FBits.get(), 0, total);
    for (int r = 0; r < bh; ++r) {
      const int ty = FY1 + dy + r;
      if (ty < 0 || ty >= FHeight) continue;
      uint8_t* dst = ScanLine(ty);
      const uint8_t* t = tmp.data() + static_cast<size_t>(r) * rowBytes;
      for (int c = 0; c < bw; ++c) {
        const int tx = FX1 + dx + c;
        if (tx >= 0 && tx < FWidth && BitAt(t, c)) PutBit(dst, tx, true);
      }
    }
  } else {
    std::vector<uint8_t> copy(FBits.get(), FBits.get() + total);
    std::memset(FBits.get(), 0, total);
    for (int y = FY1; y <= FY2; ++y) {
      const int ty = y + dy;
      if (ty < 0 || ty >= FHeight) continue;
      // The copy has the mask's own layout, bottom row first, so row y is found with the same
      // formula as in GetPixel.
      const uint8_t* src = copy.data() + static_cast<int64_t>(FHeight - y - 1) * FRowLength;
      uint8_t* dst = ScanLine(ty);
      for (int x = FX1; x <= FX2; ++x) {
        const int tx = x + dx;
        if (tx >= 0 && tx < FWidth) dst[tx] = src[x];
      }
    }
  }
  FX1 = static_cast<int>(std::clamp<int64_t>(int64_t(FX1) + dx, 0, FWidth - 1));
  FX2 = static_cast<int>(std::clamp<int64_t>(int64_t(FX2) + dx, 0, FWidth - 1));
  FY1 = static_cast<int>(std::clamp<int64_t>(int64_t(FY1) + dy, 0, FHeight - 1));
  FY2 = static_cast<int>(std::clamp<int64_t>(int64_t(FY2) + dy, 0, FHeight - 1));
}

// Copies source pixels to dest where the mask selects them. A bitmap flagged as a box crop has its
// pixel (0, 0) at the box's top left corner; otherwise it shares the mask's coordinates.
void TPxMask::MergeThroughMask(TPxBitmap* dest, TPxBitmap* source, bool destIsBoxCrop, bool sourceIsBoxCrop,
                               bool withAlpha) {
  if (!dest || !source || !FBits || IsEmpty()) return;
  const int sox = sourceIsBoxCrop ? FX1 : 0, soy = sourceIsBoxCrop ? FY1 : 0;
  const int dox = destIsBoxCrop ? FX1 : 0, doy = destIsBoxCrop ? FY1 : 0;
  // The box, clipped so that both the source and the destination pixel exist.
  const int x1 = std::max({FX1, sox, dox});
  const int y1 = std::max({FY1, soy, doy});
  const int x2 = static_cast<int>(std::min<int64_t>({FX2, int64_t(sox) + source->Width() - 1,
                                                     int64_t(dox) + dest->Width() - 1}));
  const int y2 = static_cast<int>(std::min<int64_t>({FY2, int64_t(soy) + source->Height() - 1,
                                                     int64_t(doy) + dest->Height() - 1}));
  if (x2 < x1 || y2 < y1) return;
  const int n = x2 - x1 + 1;

  const TPxBitmapPixelFormat sf = source->PixelFormat(), df = dest->PixelFormat();
  // The rule stays None when the formats differ; the colours are then left alone and only the
  // alpha step can run. A 1-bit mask copies whole pixels, an 8-bit one blends byte by byte, and
  // px1g pixels are copied for any nonzero mask value.
  enum { None, Bytes, Bits1, Blend } rule = None;
  int pixelBytes = 0;
  if (sf == df && sf != pxNone) {
    if (FBitsPerPixel == 1) {
      rule = sf == px1g ? Bits1 : Bytes;
      pixelBytes = BitsOfFormat(sf) / 8;
    } else if (sf == px24RGB || sf == px8g || sf == px8p) {
      rule = Blend;
      pixelBytes = BitsOfFormat(sf) / 8;
    } else if (sf == px1g) {
      rule = Bits1;
    }
  }

  std::vector<uint8_t> srcRow;
  if (rule != None) {
    // The source's access mode is changed for reading and put back on both ways out, also when a
    // row access throws.
    const TPxRowAccess sa = source->RowAccess();
    source->SetRowAccess(pxraRead);
    try {
      for (int y = y1; y <= y2; ++y) {
        const uint8_t* m = ScanLine(y);
        // A copy of the source row, so that dest may even be the source.
        const uint8_t* s = source->ScanLine(y - soy);
        if (rule == Bits1) {
          // Bits cannot be cut out at an arbitrary x by whole bytes, so the full row is copied and
          // indexed by x - sox. The other formats copy only the n needed pixels and are indexed by
          // i.
          srcRow.assign(s, s + source->RowLength());
        } else {
          const size_t off = static_cast<size_t>(x1 - sox) * pixelBytes;
          srcRow.assign(s + off, s + off + static_cast<size_t>(n) * pixelBytes);
        }
        uint8_t* d = dest->ScanLine(y - doy);
        for (int i = 0; i < n; ++i) {
          const int x = x1 + i;
          int mv;
          if (FBitsPerPixel == 1)
            mv = BitAt(m, x) ? 255 : 0;
          else
            mv = m[x];
          if (mv == 0) continue;
          if (rule == Bits1) {
            PutBit(d, x - dox, BitAt(srcRow.data(), x - sox));
          } else if (rule == Bytes) {
            std::memcpy(d + static_cast<size_t>(x - dox) * pixelBytes, srcRow.data() + static_cast<size_t>(i) * pixelBytes,
                        static_cast<size_t>(pixelBytes));
          } else {
            uint8_t* dp = d + static_cast<size_t>(x - dox) * pixelBytes;
            const uint8_t* sp = srcRow.data() + static_cast<size_t>(i) * pixelBytes;
            for (int k = 0; k < pixelBytes; ++k) {
              const int diff = sp[k] - dp[k];
              // The weight is mv / 256, since mv * 1024 is divided by 2^18. From 50 towards 150
              // with a mask value of 128, the step is 100 * 131072 >> 18 = 50, giving 100.
              dp[k] = static_cast<uint8_t>(dp[k] + ((diff * (mv * 1024)) >> 18));
            }
          }
        }
      }
    } catch (...) {
      source->SetRowAccess(sa);
      throw;
    }
    source->SetRowAccess(sa);
  }

  if (!withAlpha) return;
  TPxBitmap* da = dest->GetAlphaChannel();
  if (!da) return;
  TPxBitmap* sa = source->HasAlphaChannel() ? source->GetAlphaChannel() : nullptr;
  // A source without an alpha channel counts as opaque, so the mask value alone decides the
  // result.
  std::vector<uint8_t> alphaRow(static_cast<size_t>(n), 255);
  for (int y = y1; y <= y2; ++y) {
    const uint8_t* m = ScanLine(y);
    if (sa) {
      const uint8_t* s = sa->ScanLine(y - soy);
      std::memcpy(alphaRow.data(), s + (x1 - sox), static_cast<size_t>(n));
    }
    uint8_t* d = da->ScanLine(y - doy);
    for (int i = 0; i < n; ++i) {
      const int x = x1 + i;
      uint8_t v = 0;
      if (FBitsPerPixel == 1) {
        if (BitAt(m, x)) v = alphaRow[static_cast<size_t>(i)];
      } else if (m[x]) {
        // The smaller of the two wins: source alpha 200 under mask 128 gives 128. Pixels in the
        // box that the mask does not select get alpha 0, replacing what dest had there.
        v = std::min(alphaRow[static_cast<size_t>(i)], m[x]);
      }
      d[x - dox] = v;
    }
  }
  da->SetFull(false);
}

// Scales the shown part of the mask to destW x destH by nearest sampling and returns the rows
// r0..r1 and columns c0..c1 that can hold selected pixels. On false these four are not set and
// must not be read.
bool TPxMask::BuildCache(int destW, int destH, int srcX, int srcY, int srcW, int srcH, int& r0, int& r1, int& c0,
                         int& c1) {
  if (destW < 1 || destH < 1 || srcW < 1 || srcH < 1 || !FBits || IsEmpty()) return false;
  const int64_t row = MaskRowLength(destW, FBitsPerPixel);
  if (row <= 0 || row * destH > PxMaxImageBytes) return false;
  // Storage is renewed only for a new size or depth. FCacheRows points into FCache, so both are
  // rebuilt together; otherwise the old picture is just zeroed.
  if (destW != FCacheWidth || destH != FCacheHeight || FCacheBits != FBitsPerPixel) {
    FCache.assign(static_cast<size_t>(row * destH), 0);
    FCacheRows.resize(static_cast<size_t>(destH));
    for (int r = 0; r < destH; ++r) FCacheRows[static_cast<size_t>(r)] = FCache.data() + static_cast<int64_t>(r) * row;
    FCacheWidth = destW;
    FCacheHeight = destH;
    FCacheRowLength = static_cast<int>(row);
    FCacheBits = FBitsPerPixel;
  } else {
    std::fill(FCache.begin(), FCache.end(), 0);
  }
  // Steps are fixed-point numbers with 14 fraction bits. Showing 50 source columns on 100 gives
  // 8192, so column 5 reads 5 * 8192 >> 14 = 2. The drawing methods that compare with the cache
  // must compute the same steps.
  const int64_t stepY = static_cast<int64_t>(double(srcH) / destH * 16384.0);
  const int64_t stepX = static_cast<int64_t>(double(srcW) / destW * 16384.0);
  r0 = CacheIndex((double(FY1) - srcY) * destH / srcH, destH);
  r1 = std::min(CacheIndex(double(destH) / srcH * (double(FY2) - srcY + 1), destH), destH - 1);
  c0 = CacheIndex((double(FX1) - srcX) * destW / srcW, destW);
  // With that scale and a box of 10..19, c0 is 20 and c1 is 40. The last column can thus read just
  // beyond the box, while the limit destW - 1 keeps it inside the row.
  c1 = std::min(CacheIndex(double(destW) / srcW * (double(FX2) - srcX + 1), destW), destW - 1);
  for (int r = r0; r <= r1; ++r) {
    const int64_t sy = srcY + ((r * stepY) >> 14);
    if (sy < 0 || sy >= FHeight) continue;
    const uint8_t* src = ScanLine(static_cast<int>(sy));
    uint8_t* dst = FCacheRows[static_cast<size_t>(r)];
    for (int c = c0; c <= c1; ++c) {
      const int64_t sx = srcX + ((c * stepX) >> 14);
      if (sx < 0 || sx >= FWidth) continue;
      if (FBitsPerPixel == 1) {
        if (BitAt(src, static_cast<int>(sx))) PutBit(dst, c, true);
      } else {
        dst[c] = src[sx];
      }
    }
  }
  return true;
}

// Coordinates beyond the cache are pulled to its nearest edge pixel, so a neighbour off the edge
// never looks unselected. Needs a BuildCache that succeeded, as the size must be at least 1.
bool TPxMask::CacheSelected(int c, int r) const {
  c = std::clamp(c, 0, FCacheWidth - 1);
  r = std::clamp(r, 0, FCacheHeight - 1);
  const uint8_t* row = FCacheRows[static_cast<size_t>(r)];
  return FCacheBits == 1 ? BitAt(row, c) : row[c] != 0;
}

void TPxMask::DrawInverted(TCanvas* canvas, int destX, int destY, int destW, int destH, int srcX, int srcY, int srcW,
                           int srcH) {
  if (!canvas || FBitsPerPixel != 1 || IsEmpty() || !FBits) return;
  if (destW < 1 || destH < 1 || srcW < 1 || srcH < 1) return;
  const int cw = canvas->Width(), ch = canvas->Height();
  // Limits the loops to what falls on the canvas; with destY = -5 the first row is 5.
  const int rFirst = std::max(0, -destY), rLast = std::min(destH - 1, ch - 1 - destY);
  const int cFirst = std::max(0, -destX), cLast = std::min(destW - 1, cw - 1 - destX);
  for (int r = rFirst; r <= rLast; ++r) {
    const int64_t sy = srcY + int64_t(r) * srcH / destH;
    // Skipping rows outside the box saves work and also keeps ScanLine within the mask.
    if (sy < FY1 || sy > FY2) continue;
    const uint8_t* row = ScanLine(static_cast<int>(sy));
    for (int c = cFirst; c <= cLast; ++c) {
      const int64_t sx = srcX + int64_t(c) * srcW / destW;
      if (sx < FX1 || sx > FX2) continue;
      if (BitAt(row, static_cast<int>(sx))) canvas->InvertPixel(destX + c, destY + r);
    }
  }
}

// Draws the selected pixels that have an unselected one among their eight neighbours, in diagonal
// stripes of two colours. Calling it with a changing phase makes the stripes move.
void TPxMask::DrawOutline(TCanvas* canvas, int destX, int destY, int destW, int destH, int srcX, int srcY, int srcW,
                          int srcH, int phase, int32_t colour1, int32_t colour2) {
  if (!canvas) return;
  int r0, r1, c0, c1;
  if (!BuildCache(destW, destH, srcX, srcY, srcW, srcH, r0, r1, c0, c1)) return;
  const int32_t rgb1 = ResolveColor(colour1), rgb2 = ResolveColor(colour2);
  const int64_t stepY = static_cast<int64_t>(double(srcH) / destH * 16384.0);
  const int64_t stepX = static_cast<int64_t>(double(srcW) / destW * 16384.0);
  // The source column and row behind the last cache positions tell whether the selection really
  // ends there or goes on beyond the shown part.
  const int64_t lastSrcCol = srcX + ((c1 * stepX) >> 14);
  const int64_t lastSrcRow = srcY + ((r1 * stepY) >> 14);
  for (int r = r0; r <= r1; ++r) {
    for (int c = c0; c <= c1; ++c) {
      if (!CacheSelected(c, r)) continue;
      // At the edges of the shown rectangle the selection ends there only when
      // it does not continue outside it.
      bool border = (c == 0 && srcX <= FX1) || (c == c1 && (lastSrcCol >= FX2 || srcW == FWidth)) ||
                    (r == 0 && srcY <= FY1) || (r == r1 && (lastSrcRow >= FY2 || srcH == FHeight));
      for (int ny = -1; ny <= 1 && !border; ++ny)
        for (int nx = -1; nx <= 1 && !border; ++nx)
          if ((nx || ny) && !CacheSelected(c + nx, r + ny)) border = true;
      if (!border) continue;
      const int px = destX + c, py = destY + r;
      // The second modulo turns negative sums into 0..7: -3 gives 5 and so the first colour. Each
      // colour holds for four steps along a row, then they change.
      const int64_t k = ((int64_t(px) + py + phase) % 8 + 8) % 8;
      canvas->SetPixel(px, py, k < 4 ? rgb2 : rgb1);
    }
  }
}

// Marks what is not selected with a checkerboard of grey pixels, leaving every other pixel as it
// was. Only 24-bit bitmaps are handled, and without a selection nothing is drawn.
void TPxMask::DrawMarkOuter(TBitmap* bitmap, int destX, int destY, int destW, int destH, int srcX, int srcY, int srcW,
                            int srcH) {
  if (!bitmap || bitmap->PixelFormat() != pf24bit) return;
  int r0, r1, c0, c1;
  if (!BuildCache(destW, destH, srcX, srcY, srcW, srcH, r0, r1, c0, c1)) return;
  const int64_t stepY = static_cast<int64_t>(double(srcH) / destH * 16384.0);
  const int64_t stepX = static_cast<int64_t>(double(srcW) / destW * 16384.0);
  // Goes over the whole target and not just r0..r1, because the unselected area lies mostly
  // outside that range.
  for (int r = 0; r < destH; ++r) {
    const int64_t sy = srcY + ((r * stepY) >> 14);
    const int by = destY + r;
    if (sy < 0 || sy >= FHeight || by < 0 || by >= bitmap->Height()) continue;
    uint8_t* row = bitmap->ScanLine(by);
    // Odd rows start one pixel later, which makes the checkerboard.
    for (int c = (r & 1); c < destW; c += 2) {
      const int64_t sx = srcX + ((c * stepX) >> 14);
      const int bx = destX + c;
      // Positions that show no mask pixel, or fall off the bitmap, are left alone. This must come
      // before the cache test, which would read a column past the mask's edge as merely
      // unselected.
      if (sx < 0 || sx >= FWidth || bx < 0 || bx >= bitmap->Width()) continue;
      if (CacheSelected(c, r)) continue;
      uint8_t* p = row + static_cast<int64_t>(bx) * 3;
      p[0] = p[1] = p[2] = 97;
    }
  }
}
