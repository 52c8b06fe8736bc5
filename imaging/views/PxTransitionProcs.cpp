// The extra transition effects; see PxTransitionProcs.h.
#include "imaging/views/PxTransitionProcs.h"

#include <QRegion>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/gui/GuiCanvas.h"

// The product is formed in 64 bits so that it can't overflow, and the quotient is rounded to the
// nearest whole number, halves away from zero. 7 * 50 / 100 is 3.5 and gives 4; -7 gives -4. A
// zero divisor gives -1 instead of a fault.
int TransitionMulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const int64_t num = static_cast<int64_t>(a) * b;
  const bool negative = (num < 0) != (c < 0);
  // The division is done on magnitudes and the sign is put back afterwards, because adding half
  // the divisor before dividing rounds correctly for non-negative numbers alone.
  const uint64_t an = static_cast<uint64_t>(num < 0 ? -num : num);
  const uint64_t ac = static_cast<uint64_t>(c < 0 ? -static_cast<int64_t>(c) : c);
  const int64_t q = static_cast<int64_t>((an + ac / 2) / ac);
  return static_cast<int>(negative ? -q : q);
}

// The longer side takes the percentage directly and the shorter side follows from that rounded
// result, so both extents keep the frame's proportions. A 200 x 100 frame at 50 percent gives X =
// 100 and Y = 50. At 100 percent they are exactly W and H, which the effects count on to close
// their gaps.
TPxEffectExtents TransitionExtentsOf(const TRect& rect, int step, int percent) {
  TPxEffectExtents e;
  e.W = std::max(0, rect.Right - rect.Left);
  e.H = std::max(0, rect.Bottom - rect.Top);
  if (e.W >= e.H) {
    e.X = TransitionMulDiv(e.W, percent, 100);
    // An empty frame takes this branch with W = 0, so the division is guarded here. In the other
    // branch H is greater than W and can't be 0.
    e.Y = e.W > 0 ? TransitionMulDiv(e.X, e.H, e.W) : 0;
  } else {
    e.Y = TransitionMulDiv(e.H, percent, 100);
    e.X = TransitionMulDiv(e.Y, e.W, e.H);
  }
  // A frame whose longer side is under 45 pixels would get no bands at all.
  e.N = std::max(1, TransitionMulDiv(std::max(e.W, e.H), step, 90));
  return e;
}

namespace {

// Half of an extent plus one pixel, so that two halves growing from opposite sides overlap in the
// middle instead of leaving a gap when the size is odd. An extent of 0 still gives 1, so effects
// using it show an edge line of the end picture at 0 percent.
int Half1(int v) { return v / 2 + 1; }

// Coverage of a frame as sorted spans per row: the regions the effects clip
// to. Rectangles are added in one go and merged once, so a region of many
// small pieces costs no repeated unions.
class TSpans {
public:
  // A negative height is raised to 0 first; converted directly to size_t it would ask for an
  // enormous vector.
  TSpans(int w, int h) : FW(w), FH(h), FRows(static_cast<size_t>(std::max(h, 0))) {}
  // Corners may come in any order and may lie outside the frame: they are sorted, clipped and
  // dropped when nothing is left. Effects rely on this for growing shapes that start or end off
  // the frame. Spans are half open, so a span (0, 5) covers columns 0 to 4. They are appended
  // unsorted and may overlap until Normalize runs.
  void AddRect(int l, int t, int r, int b) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    l = std::max(l, 0);
    t = std::max(t, 0);
    r = std::min(r, FW);
    b = std::min(b, FH);
    if (l >= r || t >= b) return;
    for (int y = t; y < b; ++y) FRows[static_cast<size_t>(y)].emplace_back(l, r);
  }
  void AddRegion(const TRegion& region) {
    // The far edges are computed as position plus size because QRect's right() and bottom() name
    // the last pixel inside, which would lose a column and a row in half-open spans.
    for (const QRect& q : region.Qt()) AddRect(q.left(), q.top(), q.left() + q.width(), q.top() + q.height());
  }
  void AddPolygon(const std::vector<TPoint>& points) {
    AddRegion(TRegion::Polygon(points.data(), static_cast<int>(points.size())));
  }
  void AddTriangle(TPoint a, TPoint b, TPoint c) { AddPolygon({a, b, c}); }
  // Sorts each row and joins spans that overlap or touch, writing the result over the front of the
  // same vector; k is the last finished span. (0, 5), (3, 8), (8, 10), (12, 14) become (0, 10),
  // (12, 14). Running it again changes nothing, so Invert and CopyThrough can both call it.
  void Normalize() {
    for (auto& row : FRows) {
      if (row.size() < 2) continue;
      std::sort(row.begin(), row.end());
      size_t k = 0;
      for (size_t i = 1; i < row.size(); ++i) {
        if (row[i].first <= row[k].second)
          row[k].second = std::max(row[k].second, row[i].second);
        else
          row[++k] = row[i];
      }
      row.resize(k + 1);
    }
  }
  // Everything of the frame not covered.
  void Invert() {
    // The sweep below moves from left to right and needs the spans sorted. In a frame 10 wide, (2,
    // 5) turns into (0, 2), (5, 10), and a row without spans turns into one span over the whole
    // width.
    Normalize();
    for (auto& row : FRows) {
      std::vector<std::pair<int, int>> out;
      int x = 0;
      for (const auto& s : row) {
        if (s.first > x) out.emplace_back(x, s.first);
        x = std::max(x, s.second);
      }
      if (x < FW) out.emplace_back(x, FW);
      row.swap(out);
    }
  }
  // Copies the covered pixels of the end picture into the frame.
  void CopyThrough(TBitmap* frame, TBitmap* end, int ox, int oy) {
    // Merging first means a pixel covered by several shapes is copied once. The pixel goes to the
    // same place it has in the end picture, so a span effect uncovers that picture but can't move
    // or scale it.
    Normalize();
    for (int y = 0; y < FH; ++y) {
      const auto& row = FRows[static_cast<size_t>(y)];
      if (row.empty()) continue;
      uint8_t* d = frame->ScanLine(y + oy);
      const uint8_t* s = end->ScanLine(y + oy);
      if (!d || !s) continue;
      // Columns are multiplied by 3 for the bytes of a 24-bit pixel, which is why Proc refuses
      // other pixel formats.
      for (const auto& sp : row)
        std::memcpy(d + 3 * static_cast<size_t>(sp.first + ox), s + 3 * static_cast<size_t>(sp.first + ox),
                    3 * static_cast<size_t>(sp.second - sp.first));
    }
  }

private:
  int FW, FH;
  std::vector<std::vector<std::pair<int, int>>> FRows;
};

// One call's drawing context: coordinates are relative to the frame
// rectangle's corner.
struct TCtx {
  TBitmap* Frame;
  TBitmap* End;
  // The rectangle's corner in the bitmaps. It is added at the point where pixels or the canvas are
  // touched, so the effects themselves can work as if the rectangle began at (0, 0).
  int OX, OY;
  // x and y are the extents reached so far, 0 to W and 0 to H while p goes from 0 to 100; n is the
  // band count and is at least 1. Proc fills this struct by position, so the order of the members
  // matters.
  int W, H, x, y, n, p;
  // A reference to the caller's generator, so its state carries on from one frame to the next and
  // a given seed repeats a run.
  TPxRandom& R;

  // Edges are shifted without being sorted, so a rectangle with swapped edges stays swapped;
  // Mirror depends on that.
  TRect Abs(const TRect& r) const { return {r.Left + OX, r.Top + OY, r.Right + OX, r.Bottom + OY}; }

  // Unscaled copy of the rectangle (x1, y1, x2, y2) of a picture to (dx, dy)
  // of the frame, clipped to both; overlapping copies inside the frame keep
  // their source pixels.
  void Block(TBitmap* from, int x1, int y1, int x2, int y2, int dx, int dy) const {
    // Cutting a piece off the source moves the target by the same amount, and the other way round
    // below, so the remaining pixels still land in their right places. With x1 = -5 and dx = 10
    // the copy starts at source column 0 and target column 15.
    if (x1 < 0) { dx -= x1; x1 = 0; }
    if (y1 < 0) { dy -= y1; y1 = 0; }
    if (dx < 0) { x1 -= dx; dx = 0; }
    if (dy < 0) { y1 -= dy; dy = 0; }
    // The right edge is limited by the source width and by the room left in the target. The last
    // term is the source column that would land on the target's right border.
    x2 = std::min({x2, W, x1 + (W - dx)});
    y2 = std::min({y2, H, y1 + (H - dy)});
    if (x2 <= x1 || y2 <= y1) return;
    const size_t bytes = 3 * static_cast<size_t>(x2 - x1);
    const int rows = y2 - y1;
    // When the frame is copied onto itself further down, rows go from bottom to top; from the top,
    // a row would be overwritten before it was read. Overlap within a row is handled by memmove.
    const bool up = from == Frame && dy > y1;
    for (int k = 0; k < rows; ++k) {
      const int i = up ? rows - 1 - k : k;
      uint8_t* d = Frame->ScanLine(dy + i + OY);
      const uint8_t* s = from->ScanLine(y1 + i + OY);
      if (!d || !s) continue;
      std::memmove(d + 3 * static_cast<size_t>(dx + OX), s + 3 * static_cast<size_t>(x1 + OX), bytes);
    }
  }
  // Copies the end picture's rectangle s into the frame's rectangle d,
  // stretched (smoothly) when the sizes differ; empty rectangles draw nothing.
  void Copy(const TRect& d, TRect s) const {
    // The source is clipped but the target is not adjusted to match, so a source reaching outside
    // the picture has its remaining part stretched over the full target.
    s.Left = std::max(s.Left, 0);
    s.Top = std::max(s.Top, 0);
    s.Right = std::min(s.Right, W);
    s.Bottom = std::min(s.Bottom, H);
    if (d.Right <= d.Left || d.Bottom <= d.Top || s.Right <= s.Left || s.Bottom <= s.Top) return;
    // Equal sizes take the plain pixel copy, which also clips a target lying partly off the frame.
    // The slide effects always reach the frame this way, unscaled.
    if (d.Right - d.Left == s.Right - s.Left && d.Bottom - d.Top == s.Bottom - s.Top) {
      Block(End, s.Left, s.Top, s.Right, s.Bottom, d.Left, d.Top);
      return;
    }
    Frame->Canvas()->CopyRect(Abs(d), End->Canvas(), Abs(s));
  }
  void Copy(const TRect& d) const { Copy(d, {0, 0, W, H}); }
  void Wipe(const TRect& r) const { Block(End, r.Left, r.Top, r.Right, r.Bottom, r.Left, r.Top); }
  // The source rectangle (clipped to the picture) mirrored into d.
  void Mirror(const TRect& d, TRect s, bool horizontal) const {
    s.Left = std::max(s.Left, 0);
    s.Top = std::max(s.Top, 0);
    s.Right = std::min(s.Right, W);
    s.Bottom = std::min(s.Bottom, H);
    // Emptiness is tested on d as given, since after the edges are swapped below a usable target
    // would look empty too.
    if (d.Right <= d.Left || d.Bottom <= d.Top || s.Right <= s.Left || s.Bottom <= s.Top) return;
    // A target whose left and right (or top and bottom) edges are swapped is what makes CopyRect
    // flip the picture.
    const TRect m = horizontal ? TRect{d.Right, d.Top, d.Left, d.Bottom} : TRect{d.Left, d.Bottom, d.Right, d.Top};
    Frame->Canvas()->CopyRect(Abs(m), End->Canvas(), Abs(s));
  }
  // Moves the frame's own rectangle s to d (same size).
  void Shift(const TRect& d, const TRect& s) const { Block(Frame, s.Left, s.Top, s.Right, s.Bottom, d.Left, d.Top); }
  // The whole frame squeezed into d (the canvas copies through a temporary).
  void Squeeze(const TRect& d) const {
    if (d.Right <= d.Left || d.Bottom <= d.Top) return;
    TCanvas* c = Frame->Canvas();
    c->CopyRect(Abs(d), c, Abs({0, 0, W, H}));
  }
  void Clip(TSpans& s) const { s.CopyThrough(Frame, End, OX, OY); }
};

// Horizontal bars: 5-pixel strips with a 10-pixel period; vertical bars the
// same over columns.
void AddBars(TSpans& s, int W, int H, int a, int b, int kh, int kv, int snap) {
  auto rows = [&](bool firstSet, int l, int r) {
    for (int t = firstSet ? 0 : 5; t < H; t += 10) s.AddRect(l, t, r, t + 5);
  };
  auto cols = [&](bool firstSet, int t, int bt) {
    for (int l = firstSet ? 0 : 5; l < W; l += 10) s.AddRect(l, t, l + 5, bt);
  };
  if (kh != 0) {
    if (a <= W) {
      // Within snap pixels of the far side the strips jump to full length, so no short stubs
      // remain: with W = 100 and snap 6, a = 95 becomes 100.
      if (a + snap > W) a = W;
      // Kinds 1 and 5 bring the first set in from the right, 2 and 4 from the left. Kind 3 moves
      // both sets at once from opposite sides and so is finished when a reaches W.
      if (kh == 1 || kh == 5) {
        rows(true, W - a, W);
      } else if (kh == 2 || kh == 4) {
        rows(true, 0, a);
      } else if (kh == 3) {
        rows(false, 0, a);
        rows(true, W - a, W);
      }
    } else {
      const int c = std::min(a - W, W);
      rows(true, 0, W);
      // Kinds 1 and 2 bring the second set from the same side as the first; 4 and 5 bring it from
      // the opposite side.
      if (kh == 1 || kh == 4)
        rows(false, W - c, W);
      else if (kh == 2 || kh == 5)
        rows(false, 0, c);
      else
        rows(false, 0, W);
    }
  }
  // The columns follow the same scheme with b and H: kind 1 starts at the bottom and kind 2 at the
  // top.
  if (kv != 0) {
    if (b <= H) {
      if (b + snap > H) b = H;
      if (kv == 1 || kv == 5) {
        cols(true, H - b, H);
      } else if (kv == 2 || kv == 4) {
        cols(true, 0, b);
      } else if (kv == 3) {
        cols(false, 0, b);
        cols(true, H - b, H);
      }
    } else {
      const int c = std::min(b - H, H);
      cols(true, 0, H);
      if (kv == 1 || kv == 4)
        cols(false, H - c, H);
      else if (kv == 2 || kv == 5)
        cols(false, 0, c);
      else
        cols(false, 0, H);
    }
  }
}

// Shreds: 5-pixel rows (columns) whose edges jitter by random amounts.
void AddShreds(TSpans& s, int W, int H, int x, int y, int kh, int kv, TPxRandom& R) {
  if (kh != 0) {
    // Strips start 5 rows apart but are 5 to 9 rows high, so they may overlap: H = 103 gives a
    // height of 8. The overlap is merged later, and the part below the frame is clipped.
    const int h = 5 + H % 5;
    // The jitter is switched off once x reaches W, so the last edge is straight and no strip falls
    // short of the far side.
    const int lim = x >= W ? 0 : W / 7;
    for (int t = 0; t < H; t += 5) {
      // The difference of two draws lies between -(lim - 1) and lim - 1 and is most often near 0.
      // For W = 700 that is up to 99 pixels either way. At small extents jitter can push an edge
      // past the frame or past its partner; AddRect sorts and clips such strips.
      const int e1 = R.Below(lim) - R.Below(lim);
      // Drawn for the kinds with two edges alone, so how many random numbers a frame consumes
      // depends on the kind.
      const int e2 = kh >= 3 ? R.Below(lim) - R.Below(lim) : 0;
      switch (kh) {
        case 1: s.AddRect(W - x + e1, t, W, t + h); break;
        case 2: s.AddRect(0, t, x + e1, t + h); break;
        // Kind 3 opens from the middle towards both sides; kind 4 closes in from both sides, with
        // each part covering about half of x.
        case 3: s.AddRect((W - x + e1) / 2, t, (W + x + e2) / 2, t + h); break;
        case 4:
          s.AddRect(0, t, (x + e2) / 2, t + h);
          s.AddRect(W - (x + e1) / 2, t, W, t + h);
          break;
        default: break;
      }
    }
  }
  if (kv != 0) {
    const int w = 5 + W % 5;
    const int lim = y >= H ? 0 : H / 7;
    for (int l = 0; l < W; l += 5) {
      const int e1 = R.Below(lim) - R.Below(lim);
      const int e2 = kv >= 3 ? R.Below(lim) - R.Below(lim) : 0;
      // The same kinds turned by 90 degrees: 1 from the bottom, 2 from the top, 3 out from the
      // horizon, 4 in towards it.
      switch (kv) {
        case 1: s.AddRect(l, H - y + e1, l + w, H); break;
        case 2: s.AddRect(l, 0, l + w, y + e1); break;
        case 3: s.AddRect(l, (H - y + e1) / 2, l + w, (H + y + e2) / 2); break;
        case 4:
          s.AddRect(l, 0, l + w, (y + e2) / 2);
          s.AddRect(l, H - (y + e1) / 2, l + w, H);
          break;
        default: break;
      }
    }
  }
}

// Speckles: the covered part plus squares scattered beyond its edge, denser
// near it.
void AddSpeckles(TSpans& s, int W, int H, int x, int y, int kh, int kv, TPxRandom& R) {
  if (kh != 0) {
    // The scatter reaches a tenth of the width beyond the edge and vanishes when the picture is
    // fully covered. W = 1000 gives a zone of 100, squares of 5 and 20 cells.
    const int zone = x < W ? W / 10 : 0;
    // The square must be at least 2 pixels wide: the loops advance by f / 2, and a step of 0 would
    // not end.
    const int f = std::max(2, zone / 20);
    const int c = zone / f;
    for (int t = 0; t < H; t += f / 2) {
      if (kh == 1)
        s.AddRect(W - x, t, W, t + f);
      else
        s.AddRect(0, t, x, t + f);
      for (int i = c; i >= 1; --i) {
        // Cell i, counted from the edge, is kept when the draw from 0 to i - 1 is at most 1 in the
        // nearer three quarters, and when it is 0 further out. With 20 cells, cells 1 and 2 are
        // always filled, cell 15 has a chance of 2 in 15 and cell 16 of 1 in 16.
        if ((i <= 3 * c / 4 ? 1 : 0) < R.Below(i)) continue;
        if (kh == 1)
          s.AddRect(W - x - i * f, t, W - x - (i - 1) * f, t + f);
        else
          s.AddRect(x + (i - 1) * f, t, x + i * f, t + f);
      }
    }
  }
  // The same scatter for columns, with kind 1 growing from the bottom and kind 2 from the top.
  if (kv != 0) {
    const int zone = y < H ? H / 10 : 0;
    const int f = std::max(2, zone / 20);
    const int c = zone / f;
    for (int l = 0; l < W; l += f / 2) {
      if (kv == 1)
        s.AddRect(l, H - y, l + f, H);
      else
        s.AddRect(l, 0, l + f, y);
      for (int i = c; i >= 1; --i) {
        if ((i <= 3 * c / 4 ? 1 : 0) < R.Below(i)) continue;
        if (kv == 1)
          s.AddRect(l, H - y - i * f, l + f, H - y - (i - 1) * f);
        else
          s.AddRect(l, y + (i - 1) * f, l + f, y + i * f);
      }
    }
  }
}

// Uneven blinds: bands as wide (high) as the extent reached so far, each
// covering its first (or last) p percent.
void AddUnevenBlinds(TSpans& s, int W, int H, int x, int y, int p, int kind) {
  switch (kind) {
    case 156: {
      // At least 1, because x is 0 at the start and the loop would otherwise not advance.
      const int b = std::max(1, x);
      for (int l = 0; l < W; l += b) s.AddRect(l, 0, l + TransitionMulDiv(b, p, 100), H);
      break;
    }
    case 157: {
      const int b = std::max(1, x);
      // Counted from the right border, so an incomplete band falls at the left, where AddRect
      // clips it.
      for (int r = W; r > 0; r -= b) s.AddRect(r - TransitionMulDiv(b, p, 100), 0, r, H);
      break;
    }
    case 158: {
      const int b = std::max(1, y);
      for (int t = 0; t < H; t += b) s.AddRect(0, t, W, t + TransitionMulDiv(b, p, 100));
      break;
    }
    case 159: {
      const int b = std::max(1, y);
      for (int bt = H; bt > 0; bt -= b) s.AddRect(0, bt - TransitionMulDiv(b, p, 100), W, bt);
      break;
    }
    default: break;
  }
}

// Turns the points about the frame's centre by p hundredths of a full circle: p = 25 is a quarter
// turn and p = 100 brings the shape upright again. As y grows downwards, the turn is clockwise on
// the screen.
std::vector<TPoint> Rotated(const std::vector<TPoint>& points, int W, int H, int p) {
  const double a = p * M_PI / 50.0;
  const double ca = std::cos(a), sa = std::sin(a);
  // Whole-number halves on purpose: the callers build their points around the same W / 2 and H /
  // 2.
  const double cx = W / 2, cy = H / 2;
  std::vector<TPoint> out;
  out.reserve(points.size());
  for (const TPoint& q : points) {
    const double dx = q.X - cx, dy = q.Y - cy;
    out.push_back({static_cast<int>(std::lround(cx + dx * ca - dy * sa)),
                   static_cast<int>(std::lround(cy + dx * sa + dy * ca))});
  }
  return out;
}

// Effects work in one of two ways. Some copy, stretch or move rectangles straight away through the
// context; the others collect their shape in s and uncover the end picture with a single Clip. The
// extents come from the total progress, not from the change since the last frame.
void DrawExtra(int type, TCtx& c) {
  const int W = c.W, H = c.H, x = c.x, y = c.y, n = c.n, p = c.p;
  TSpans s(W, H);
  switch (type) {
    // Effects 31 to 38 fit the whole end picture into a rectangle that grows from a side or a
    // corner, so the picture is squashed until the end.
    case 31: c.Copy({0, 0, x, H}); break;
    case 32: c.Copy({W - x, 0, W, H}); break;
    case 33: c.Copy({0, 0, W, y}); break;
    case 34: c.Copy({0, H - y, W, H}); break;
    case 35: c.Copy({0, 0, x, y}); break;
    case 36: c.Copy({W - x, 0, W, y}); break;
    case 37: c.Copy({0, H - y, x, H}); break;
    case 38: c.Copy({W - x, H - y, W, H}); break;
    // Effects 39 to 42 take a strip of the end picture and stretch it far beyond the frame, so it
    // starts enlarged and settles to its true size. With W = 200 and x = 50, the last 50 columns
    // are stretched over 350, from -150 to 200.
    case 39: c.Copy({x - W, 0, W, H}, {W - x, 0, W, H}); break;
    case 40: c.Copy({0, 0, 2 * W - x, H}, {0, 0, x, H}); break;
    case 41: c.Copy({0, y - H, W, H}, {0, H - y, W, H}); break;
    case 42: c.Copy({0, 0, W, 2 * H - y}, {0, 0, W, y}); break;
    case 43: c.Copy({x - W, 0, 2 * W - x, H}, {(W - x) / 2, 0, (W + x) / 2, H}); break;
    case 44: c.Copy({0, y - H, W, 2 * H - y}, {0, (H - y) / 2, W, (H + y) / 2}); break;
    case 45:
      // The two halves of the end picture are stretched separately, each into its growing part at
      // one side.
      c.Copy({0, 0, Half1(x), H}, {0, 0, Half1(W), H});
      c.Copy({W - x / 2 - 1, 0, W, H}, {W / 2, 0, W, H});
      break;
    case 46:
      c.Copy({0, 0, W, Half1(y)}, {0, 0, W, Half1(H)});
      c.Copy({0, H - y / 2 - 1, W, H}, {0, H / 2, W, H});
      break;
    case 47: c.Copy({0, (H - y) / 2, W, (H + y) / 2}); break;
    case 48: c.Copy({(W - x) / 2, 0, (W + x) / 2, H}); break;
    // Effects 49 to 55 uncover growing areas with the pixels already in their final places,
    // without scaling.
    case 49: c.Wipe({0, 0, x, y}); break;
    case 50: c.Wipe({W - x, 0, W, y}); break;
    case 51: c.Wipe({0, H - y, x, H}); break;
    case 52: c.Wipe({W - x, H - y, W, H}); break;
    case 53: c.Wipe({0, (H - y) / 2, W, (H + y) / 2}); break;
    case 54:
      c.Wipe({0, 0, Half1(x), H});
      c.Wipe({W - x / 2 - 1, 0, W, H});
      break;
    case 55: c.Wipe({(W - x) / 2, 0, (W + x) / 2, H}); break;
    case 56:
      // The finished part is uncovered, then the strip of W / n columns just ahead of its edge is
      // stretched over the rest. With W = 200, n = 20 and x = 50, columns 140 to 149 fill columns
      // 0 to 149. If W / n is 0, the strip is empty and Copy draws nothing.
      c.Wipe({W - x, 0, W, H});
      c.Copy({0, 0, W - x, H}, {std::max(W - x - W / n, 0), 0, W - x, H});
      break;
    case 57:
      c.Wipe({0, 0, x, H});
      c.Copy({x, 0, W, H}, {x, 0, std::min(x + W / n, W), H});
      break;
    case 58:
      c.Wipe({0, H - y, W, H});
      c.Copy({0, 0, W, H - y}, {0, std::max(H - y - H / n, 0), W, H - y});
      break;
    case 59:
      c.Wipe({0, 0, W, y});
      c.Copy({0, y, W, H}, {0, y, W, std::min(y + H / n, H)});
      break;
    case 60: {
      // r is the outer edge of the roll. The roll is half of x wide at first, W / 10 in the
      // middle, and half of what remains at the end, so it grows out of one side and vanishes at
      // the other. For W = 200, x = 20, 100 and 180 give r = 30, 120 and 190.
      const int r = x < W / 5 ? x + x / 2 : (x + W / 5 > W ? x + (W - x) / 2 : x + W / 10);
      // The roll shows the end picture's columns just beyond r, mirrored as on the back of a
      // sheet. The widths chosen above keep 2 * r - x inside the picture.
      c.Mirror({x, 0, r, H}, {r, 0, 2 * r - x, H}, true);
      c.Wipe({0, 0, x, H});
      break;
    }
    case 61: {
      const int d = W - x;
      // The same roll coming from the right: d is the edge of the finished part and l the outer
      // edge of the roll. For W = 200 and x = 20, d is 180 and l is 170.
      const int l = d + W / 5 > W ? d - x / 2 : (d < W / 5 ? d - d / 2 : d - W / 10);
      c.Mirror({l, 0, d, H}, {2 * l - d, 0, l, H}, true);
      c.Wipe({d, 0, W, H});
      break;
    }
    case 62: {
      const int r = y < H / 5 ? y + y / 2 : (y + H / 5 > H ? y + (H - y) / 2 : y + H / 10);
      c.Mirror({0, y, W, r}, {0, r, W, 2 * r - y}, false);
      c.Wipe({0, 0, W, y});
      break;
    }
    case 63: {
      const int d = H - y;
      const int l = d + H / 5 > H ? d - y / 2 : (d < H / 5 ? d - d / 2 : d - H / 10);
      c.Mirror({0, l, W, d}, {0, 2 * l - d, W, l}, false);
      c.Wipe({0, d, W, H});
      break;
    }
    // Target and source have the same size here, so Copy moves the picture in unscaled and the
    // part still outside the frame is cut off.
    case 64: c.Copy({x - W, 0, x, H}); break;
    case 65: c.Copy({W - x, 0, 2 * W - x, H}); break;
    case 66: c.Copy({0, y - H, W, y}); break;
    case 67: c.Copy({0, H - y, W, 2 * H - y}); break;
    case 68:
      // Both areas grow towards the middle, but their pixels stay in place.
      c.Wipe({0, 0, W, Half1(y)});
      c.Wipe({0, H - y / 2 - 1, W, H});
      break;
    case 69: c.Copy({0, 0, 2 * W - x, 2 * H - y}, {0, 0, x, y}); break;
    case 70: c.Copy({x - W, 0, W, 2 * H - y}, {W - x, 0, W, y}); break;
    // Effects 69 to 72 stretch the x by y part at one corner of the end picture over an area that
    // starts at nearly twice the frame and shrinks to its size; 73 does this around the centre.
    case 71: c.Copy({0, y - H, 2 * W - x, H}, {0, H - y, x, H}); break;
    case 72: c.Copy({x - W, y - H, W, H}, {W - x, H - y, W, H}); break;
    case 73:
      c.Copy({x - W, y - H, 2 * W - x, 2 * H - y}, {(W - x) / 2, (H - y) / 2, (W + x) / 2, (H + y) / 2});
      break;
    case 74:
      c.Wipe({0, 0, Half1(x), Half1(y)});
      c.Wipe({0, H - y / 2 - 1, Half1(x), H});
      c.Wipe({W - x / 2 - 1, H - y / 2 - 1, W, H});
      c.Wipe({W - x / 2 - 1, 0, W, Half1(y)});
      break;
    case 75:
      c.Copy({0, 0, Half1(x), Half1(y)}, {0, 0, Half1(W), Half1(H)});
      c.Copy({0, H - y / 2, Half1(x), H}, {0, Half1(H), Half1(W), H});
      c.Copy({W - x / 2, H - y / 2, W, H}, {Half1(W), Half1(H), W, H});
      c.Copy({W - x / 2, 0, W, Half1(y)}, {Half1(W), 0, W, Half1(H)});
      break;
    case 76:
      // Each quarter comes in from its own side. The halved offset is rounded towards 0, so target
      // and source may differ by a pixel and go through the stretching copy: with W = 200, x = 50
      // gives 101 columns for 101, but x = 51 gives 100 for 101.
      c.Copy({(x - W) / 2, 0, Half1(x), Half1(H)}, {0, 0, Half1(W), Half1(H)});
      c.Copy({W / 2 - 1, (y - H) / 2, W, Half1(y)}, {W / 2 - 1, 0, W, Half1(H)});
      c.Copy({W - x / 2, H / 2 - 1, W + (W - x) / 2, H}, {Half1(W), H / 2 - 1, W, H});
      c.Copy({0, H - y / 2, Half1(W), H + (H - y) / 2}, {0, Half1(H), Half1(W), H});
      break;
    // Effects 77 to 80 use a rounded box whose far end lies well outside the frame, so just its
    // leading curved edge shows. That edge travels to twice the frame's size, which carries its
    // rounded corners beyond the far side.
    case 77: s.AddRegion(TRegion::RoundRect(-2 * W, -5, 2 * x, H + 5, 2 * W, 2 * W)); c.Clip(s); break;
    case 78: s.AddRegion(TRegion::RoundRect(W - 2 * x, -5, 3 * W, H + 5, 2 * W, 2 * W)); c.Clip(s); break;
    case 79: s.AddRegion(TRegion::RoundRect(-5, -2 * H, W + 5, 2 * y, 2 * H, 2 * H)); c.Clip(s); break;
    case 80: s.AddRegion(TRegion::RoundRect(-5, H - 2 * y, W + 5, 3 * H, 2 * H, 2 * H)); c.Clip(s); break;
    // Twice the extent is passed because the two sets of strips come one after the other, each
    // needing a full width.
    case 81: AddBars(s, W, H, 2 * x, 0, 2, 0, n); c.Clip(s); break;
    case 82: AddBars(s, W, H, 2 * x, 0, 1, 0, n); c.Clip(s); break;
    case 85: AddBars(s, W, H, 2 * x, 0, 4, 0, n); c.Clip(s); break;
    case 86: AddBars(s, W, H, 2 * x, 0, 5, 0, n); c.Clip(s); break;
    case 83: AddBars(s, W, H, 0, 2 * y, 0, 2, n); c.Clip(s); break;
    case 84: AddBars(s, W, H, 0, 2 * y, 0, 1, n); c.Clip(s); break;
    case 87: AddBars(s, W, H, 0, 2 * y, 0, 4, n); c.Clip(s); break;
    case 88: AddBars(s, W, H, 0, 2 * y, 0, 5, n); c.Clip(s); break;
    // Kind 3 moves both sets together, so the plain extent is enough.
    case 89: AddBars(s, W, H, x, 0, 3, 0, 0); c.Clip(s); break;
    case 90: AddBars(s, W, H, 0, y, 0, 3, 0); c.Clip(s); break;
    case 91: AddShreds(s, W, H, x, y, 2, 0, c.R); c.Clip(s); break;
    case 92: AddShreds(s, W, H, x, y, 1, 0, c.R); c.Clip(s); break;
    case 93: AddShreds(s, W, H, x, y, 0, 2, c.R); c.Clip(s); break;
    case 94: AddShreds(s, W, H, x, y, 0, 1, c.R); c.Clip(s); break;
    case 95: case 96: case 97: case 98: case 99: case 100: case 101: case 102: case 103: case 104: {
      // (vertical, horizontal) kinds
      static constexpr int kinds[10][2] = {{2, 2}, {2, 1}, {1, 2}, {1, 1}, {3, 2},
                                           {3, 1}, {2, 3}, {1, 3}, {4, 4}, {3, 3}};
      const int* k = kinds[type - 95];
      // The table holds the vertical kind first while AddShreds takes the horizontal one first,
      // hence k[1] before k[0].
      AddShreds(s, W, H, x, y, k[1], k[0], c.R);
      c.Clip(s);
      break;
    }
    case 105: AddShreds(s, W, H, x, y, 0, 4, c.R); c.Clip(s); break;
    case 106: AddShreds(s, W, H, x, y, 4, 0, c.R); c.Clip(s); break;
    case 107: AddShreds(s, W, H, x, y, 0, 3, c.R); c.Clip(s); break;
    case 108: AddShreds(s, W, H, x, y, 3, 0, c.R); c.Clip(s); break;
    case 109: {
      // Boxes grow around a grid of (m + 1) by (m + 1) points. With m = n / 2, a half width of x /
      // n makes neighbours meet at 100 percent: W = 200 and n = 20 give points 20 apart and a half
      // width of 5 at 50 percent, 10 at the end.
      const int m = n > 1 ? n / 2 : n;
      for (int i = 0; i <= m; ++i)
        for (int j = 0; j <= m; ++j) {
          const int gx = i * (W / m), gy = j * (H / m);
          s.AddRect(gx - x / n, gy - y / n, gx + x / n, gy + y / n);
        }
      c.Clip(s);
      break;
    }
    case 110: {
      const int m = n > 1 ? n / 2 : n;
      // Without this, all three corners of a triangle would coincide and there would be no area to
      // add.
      if (x / m <= 0 && y / m <= 0) break;
      for (int i = 0; i <= m; ++i)
        for (int j = 0; j <= m; ++j) {
          const int gx = i * (W / m), gy = j * (H / m);
          // The legs are 2 * x / m long. They equal the grid spacing at 50 percent, covering about
          // half of each cell, and are twice as long at the end, where the triangles overlap and
          // close the cells.
          s.AddTriangle({gx - x / m, gy - y / m}, {gx + x / m, gy - y / m}, {gx - x / m, gy + y / m});
        }
      c.Clip(s);
      break;
    }
    case 111: s.AddRegion(TRegion::RoundRect(-2 * W, -2 * H, 2 * x, 2 * y, 2 * W, 2 * H)); c.Clip(s); break;
    case 112: s.AddRegion(TRegion::RoundRect(W - 2 * x, -2 * H, 3 * W, 2 * y, 2 * W, 2 * H)); c.Clip(s); break;
    case 113: s.AddRegion(TRegion::RoundRect(-2 * W, H - 2 * y, 2 * x, 3 * H, 2 * W, 2 * H)); c.Clip(s); break;
    case 114: s.AddRegion(TRegion::RoundRect(W - 2 * x, H - 2 * y, 3 * W, 3 * H, 2 * H, 2 * H)); c.Clip(s); break;
    case 115:
      // The box spans twice the extents, so its sides reach the frame's at 50 percent and the rest
      // of the run pushes its rounded corners outwards.
      s.AddRegion(TRegion::RoundRect(W / 2 - x, H / 2 - y, W / 2 + x, H / 2 + y, 9 * x / 5, 9 * y / 5));
      c.Clip(s);
      break;
    case 116:
      // The shape here is the part still showing the old frame: it shrinks towards the centre as x
      // and y grow, and Invert turns it into the area to uncover.
      s.AddRegion(TRegion::RoundRect(x - W / 2, y - H / 2, 3 * W / 2 - x, 3 * H / 2 - y, 9 * (W - x) / 5,
                                     9 * (H - y) / 5));
      s.Invert();
      c.Clip(s);
      break;
    case 117: case 118: case 119: case 120: case 121: case 122: case 123: case 124: {
      // (vertical, horizontal) kinds
      static constexpr int kinds[8][2] = {{2, 2}, {2, 1}, {1, 2}, {1, 1}, {4, 4}, {4, 5}, {5, 4}, {5, 5}};
      const int* k = kinds[type - 117];
      // As with the shreds, the table is vertical first and the arguments horizontal first. Rows
      // and columns are united in the same spans.
      AddBars(s, W, H, 2 * x, 2 * y, k[1], k[0], n);
      c.Clip(s);
      break;
    }
    // With plain extents, kind 2 gets no further than its first set of columns, while kind 3
    // completes all rows; together they cover the frame. The next three effects pair the kinds in
    // the same way.
    case 125: AddBars(s, W, H, x, y, 3, 2, n); c.Clip(s); break;
    case 126: AddBars(s, W, H, x, y, 3, 1, n); c.Clip(s); break;
    case 127: AddBars(s, W, H, x, y, 2, 3, n); c.Clip(s); break;
    case 129: AddBars(s, W, H, x, y, 1, 3, n); c.Clip(s); break;
    case 128: AddBars(s, W, H, x, y, 3, 3, 0); c.Clip(s); break;
    case 130:
      // Both calls add to the same spans, so each set of strips closes in from two opposite sides
      // at once.
      AddBars(s, W, H, 2 * x, 2 * y, 1, 1, n);
      AddBars(s, W, H, 2 * x, 2 * y, 2, 2, n);
      c.Clip(s);
      break;
    // The legs run to twice the frame so that the slanted edge passes through the opposite corner
    // at 100 percent; at 50 percent it is the frame's diagonal.
    case 131: s.AddTriangle({0, 0}, {2 * x, 0}, {0, 2 * y}); c.Clip(s); break;
    case 132: s.AddTriangle({W, 0}, {W - 2 * x, 0}, {W, 2 * y}); c.Clip(s); break;
    case 133: s.AddTriangle({0, H}, {2 * x, H}, {0, H - 2 * y}); c.Clip(s); break;
    case 134: s.AddTriangle({W, H}, {W - 2 * x, H}, {W, H - 2 * y}); c.Clip(s); break;
    case 135:
      // Two triangles turn about opposite corners, (0, 0) and (W, H), and meet on the diagonal
      // between them when y reaches H.
      s.AddTriangle({W, 0}, {0, 0}, {W, y});
      s.AddTriangle({W, H}, {0, H}, {0, H - y});
      c.Clip(s);
      break;
    case 136:
      s.AddTriangle({0, H}, {0, 0}, {x, H});
      s.AddTriangle({W, H}, {W, 0}, {W - x, 0});
      c.Clip(s);
      break;
    case 137: case 138: {
      // The loop below divides by p, and a sector without an angle has nothing to uncover.
      if (p <= 0) break;
      const int cx = W / 2, cy = H / 2;
      // Half the frame's diagonal, rounded up, so that the sector extends about as far as the
      // corners.
      const int r = static_cast<int>(std::ceil(std::sqrt(double(W) * W + double(H) * H) / 2.0));
      // Straight up, as y grows downwards; adding to the angle then turns clockwise.
      const double a0 = -M_PI / 2;
      const double a1 = type == 137 ? a0 + p * M_PI / 50 : a0 - p * M_PI / 50;
      std::vector<TPoint> pts{{cx, cy}};
      // The arc is made of p steps of 3.6 degrees. At p = 25, 26 points lead from the top to the
      // right.
      for (int i = 0; i <= p; ++i) {
        const double a = a0 + i * (a1 - a0) / p;
        pts.push_back({cx + static_cast<int>(std::lround(r * std::cos(a))),
                       cy + static_cast<int>(std::lround(r * std::sin(a)))});
      }
      s.AddPolygon(pts);
      c.Clip(s);
      break;
    }
    case 139: {
      const TPoint m{W / 2, H / 2};
      // Four triangles share the centre. Their bases grow clockwise along the four sides, so at
      // 100 percent each fills its quarter between two frame corners.
      s.AddTriangle(m, {0, H}, {0, H - y});
      s.AddTriangle({0, 0}, {x, 0}, m);
      s.AddTriangle({W - x, H}, m, {W, H});
      s.AddTriangle(m, {W, 0}, {W, y});
      c.Clip(s);
      break;
    }
    case 140: {
      const int l = W / 2 - x / 2, t = H / 2 - y / 2;
      s.AddPolygon(Rotated({{l, t}, {l + x, t}, {l + x, t + y}, {l, t + y}}, W, H, p));
      c.Clip(s);
      break;
    }
    case 141: {
      const int cx = W / 2, cy = H / 2;
      // The tips lie at 2 * x and 2 * y from the centre and the inner corners at half the extents.
      // At 100 percent the inner corners fall on the frame's corners and the turn is complete, so
      // the star covers the frame.
      s.AddPolygon(Rotated({{cx - 2 * x, cy},
                            {cx - x / 2, cy - y / 2},
                            {cx, cy - 2 * y},
                            {cx + x / 2, cy - y / 2},
                            {cx + 2 * x, cy},
                            {cx + x / 2, cy + y / 2},
                            {cx, cy + 2 * y},
                            {cx - x / 2, cy + y / 2}},
                           W, H, p));
      c.Clip(s);
      break;
    }
    case 142: AddSpeckles(s, W, H, x, y, 2, 0, c.R); c.Clip(s); break;
    case 143: AddSpeckles(s, W, H, x, y, 1, 0, c.R); c.Clip(s); break;
    case 144: AddSpeckles(s, W, H, x, y, 0, 2, c.R); c.Clip(s); break;
    case 145: AddSpeckles(s, W, H, x, y, 0, 1, c.R); c.Clip(s); break;
    case 146:
      // The frame's content is moved first, then the end picture fills the gap; the other order
      // would move freshly drawn pixels. The shift is the full x, so the frame must hold the
      // unmoved picture when the call begins or the movement adds up.
      c.Shift({0, 0, W - x, H}, {x, 0, W, H});
      c.Copy({W - x, 0, W, H}, {0, 0, x, H});
      break;
    case 147:
      c.Shift({x, 0, W, H}, {0, 0, W - x, H});
      c.Copy({0, 0, x, H}, {W - x, 0, W, H});
      break;
    case 148:
      c.Shift({0, 0, W, H - y}, {0, y, W, H});
      c.Copy({0, H - y, W, H}, {0, 0, W, y});
      break;
    case 149:
      c.Shift({0, y, W, H}, {0, 0, W, H - y});
      c.Copy({0, 0, W, y}, {0, H - y, W, H});
      break;
    case 150:
      // The squeeze takes in the whole frame, so it too comes before the copy and expects the
      // unsqueezed picture in the frame at the start.
      c.Squeeze({0, 0, W - x, H});
      c.Copy({W - x, 0, W, H}, {0, 0, x, H});
      break;
    case 151:
      c.Squeeze({x, 0, W, H});
      c.Copy({0, 0, x, H}, {W - x, 0, W, H});
      break;
    case 152:
      c.Squeeze({0, 0, W, H - y});
      c.Copy({0, H - y, W, H}, {0, 0, W, y});
      break;
    case 153:
      c.Squeeze({0, y, W, H});
      c.Copy({0, 0, W, y}, {0, H - y, W, H});
      break;
    case 154: {
      // Bands of equal height, at least 1 row so that the loop advances, each opening from its
      // top. H = 200 and n = 20 give bands of 10, with 5 rows open at 45 percent (4.5 rounded up).
      const int b = std::max(1, H / n);
      for (int t = 0; t < H; t += b) s.AddRect(0, t, W, t + TransitionMulDiv(b, p, 100));
      c.Clip(s);
      break;
    }
    case 155: {
      const int b = std::max(1, W / n);
      for (int l = 0; l < W; l += b) s.AddRect(l, 0, l + TransitionMulDiv(b, p, 100), H);
      c.Clip(s);
      break;
    }
    case 156: case 157: case 158: case 159:
      AddUnevenBlinds(s, W, H, x, y, p, type);
      c.Clip(s);
      break;
    case 160: case 161: {
      const int b = std::max(1, H / n);
      // Half the height of a strip growing around the middle of its band: a band of 10 at 50
      // percent gives h = 2, so 4 rows. The uneven column bands are added to these, and at 100
      // percent they alone cover the full width.
      const int h = p * b / 200;
      for (int t = 0; t < H; t += b) s.AddRect(0, t + b / 2 - h, W, t + b / 2 + h);
      AddUnevenBlinds(s, W, H, x, y, p, type == 160 ? 156 : 157);
      c.Clip(s);
      break;
    }
    case 162: case 163: {
      const int b = std::max(1, W / n);
      const int h = p * b / 200;
      for (int l = 0; l < W; l += b) s.AddRect(l + b / 2 - h, 0, l + b / 2 + h, H);
      AddUnevenBlinds(s, W, H, x, y, p, type == 162 ? 158 : 159);
      c.Clip(s);
      break;
    }
    default: break;
  }
}

// One plain function per effect number, so the table can hold simple pointers without passing the
// number along. The start picture is not used: the end picture is drawn over whatever the frame
// holds.
template <int T>
void Proc(TBitmap* frame, TBitmap*, TBitmap* end, const TRect& rect, int step, int percent, TPxRandom& random) {
  if (!frame || !end) return;
  // Clamped before the extents are worked out, so x and y can't exceed W and H.
  const int p = std::clamp(percent, 0, 100);
  const TPxEffectExtents e = TransitionExtentsOf(rect, step, p);
  // An empty rectangle draws nothing. A negative corner is refused because the offsets are added
  // to row and column positions without another check.
  if (e.W <= 0 || e.H <= 0 || rect.Left < 0 || rect.Top < 0) return;
  // Nothing outside the bitmaps.
  if (rect.Right > std::min(frame->Width(), end->Width()) || rect.Bottom > std::min(frame->Height(), end->Height()))
    return;
  // Block and CopyThrough calculate with 3 bytes per pixel.
  if (frame->PixelFormat() != pf24bit || end->PixelFormat() != pf24bit) return;
  TCtx c{frame, end, rect.Left, rect.Top, e.W, e.H, e.X, e.Y, e.N, p, random};
  DrawExtra(T, c);
  // The last call leaves the whole end picture, whatever an effect's
  // geometry leaves uncovered at 100 (bands, edge pixels, rounding).
  if (p >= 100) c.Wipe({0, 0, e.W, e.H});
}

template <int... I>
constexpr std::array<TPxEffectProc, sizeof...(I)> MakeProcs(std::integer_sequence<int, I...>) {
  // Shifts the sequence 0 to 132 to the effect numbers 31 to 163.
  return {&Proc<I + 31>...};
}

// In the order of TPxTransitionType without pxttNone, so the name of value i is at i - 1. A value
// inserted in the enumeration needs its name at the same place here.
const char* const Names[163] = {
    "Cross Fade",
    "Fade Out",
    "Fade In",
    "Fade Out then In",
    "Wipe Left to Right",
    "Wipe Left to Right 2",
    "Wipe Right to Left",
    "Wipe Right to Left 2",
    "Wipe Top to Bottom",
    "Wipe Top to Bottom 2",
    "Wipe Bottom to Top",
    "Wipe Bottom to Top 2",
    "Slide from Top Left",
    "Slide from Top Right",
    "Slide from Bottom Left",
    "Slide from Bottom Right",
    "Push Left to Right",
    "Slide Out Left to Right",
    "Push Right to Left",
    "Slide Out Right to Left",
    "Push Top to Bottom",
    "Slide Out Top to Bottom",
    "Push Bottom to Top",
    "Slide Out Bottom to Top",
    "Random Points",
    "Random Boxes",
    "Wipe Out from Center",
    "Wipe In to Center",
    "Expand Out from Center",
    "Expand In to Center",
    "Expand from Left",
    "Expand from Right",
    "Expand from Top",
    "Expand from Bottom",
    "Expand from Top Left",
    "Expand from Top Right",
    "Expand from Bottom Left",
    "Expand from Bottom Right",
    "Expand in from Left",
    "Expand in from Right",
    "Expand in from Top",
    "Expand in from Bottom",
    "Expand in to Vertical Center",
    "Expand in to Horizon",
    "Expand in from Sides",
    "Expand in from Top and Bottom",
    "Expand out from Horizon",
    "Expand out from Vertical Center",
    "Wipe from Top Left",
    "Wipe from Top Right",
    "Wipe from Bottom Left",
    "Wipe from Bottom Right",
    "Wipe from Horizon",
    "Wipe in from Sides",
    "Wipe out from Vertical Center",
    "Build up from Left",
    "Build up from Right",
    "Build up from Top",
    "Build up from Bottom",
    "Unroll from Left",
    "Unroll from Right",
    "Unroll from Top",
    "Unroll from Bottom",
    "Slide in from Left",
    "Slide in from Right",
    "Slide in from Top",
    "Slide in from Bottom",
    "Slide in from Top and Bottom",
    "Shrink to Top Left",
    "Shrink to Top Right",
    "Shrink to Bottom Left",
    "Shrink to Bottom Right",
    "Shrink to Center",
    "Quarters Wipe in to Center",
    "Quarters Expand to Center",
    "Quarters Slide in to Center",
    "Curved Wipe from Left",
    "Curved Wipe from Right",
    "Curved Wipe from Top",
    "Curved Wipe from Bottom",
    "Bars in from Left",
    "Bars in from Right",
    "Bars from Top",
    "Bars from Bottom",
    "Bars Left then Right",
    "Bars Right then Left",
    "Bars Top then Bottom",
    "Bars Bottom then Top",
    "Bars from both Sides",
    "Bars from Top and Bottom",
    "Shredded from Left",
    "Shredded from Right",
    "Shredded from Top",
    "Shredded from Bottom",
    "Shredded from Top and Left",
    "Shredded from Top and Right",
    "Shredded from Bottom and Left",
    "Shredded from Bottom and Right",
    "Shredded from Horizon and Left",
    "Shredded from Horizon and Right",
    "Shredded from Top and Vertical Center",
    "Shredded from Bottom and Vertical Center",
    "Shredded to Center",
    "Shredded from Center",
    "Shredded in to Horizon",
    "Shredded in to Vertical Center",
    "Shredded out from Horizon",
    "Shredded out from Vertical Center",
    "Rectangular Shred",
    "Triangular Shred to Top Left",
    "Curved Wipe from Top Left",
    "Curved Wipe from Top Right",
    "Curved Wipe from Bottom Left",
    "Curved Wipe from Bottom Right",
    "Circular Wipe from Center",
    "Circular Wipe to Center",
    "Crisscross Wipe from Top Left",
    "Crisscross Wipe from Top Right",
    "Crisscross Wipe from Bottom Left",
    "Crisscross Wipe from Bottom Right",
    "Crisscross Wipe Bounce from Top Left",
    "Crisscross Wipe Bounce from Top Right",
    "Crisscross Wipe Bounce from Bottom Left",
    "Crisscross Wipe Bounce from Bottom Right",
    "Crisscross Wipe from Left Right and Top",
    "Crisscross Wipe from Left Right and Bottom",
    "Crisscross Wipe from Left Top and Bottom",
    "Crisscross Wipe from Top Left Right and Bottom",
    "Crisscross Wipe from Right Top and Bottom",
    "Crisscross Wipe from Bottom Left Top Right",
    "Wipe diagonal from Top Left",
    "Wipe diagonal from Top Right",
    "Wipe diagonal from Bottom Left",
    "Wipe diagonal from Bottom Right",
    "Diagonal Sweep Clockwise",
    "Diagonal Sweep Counter-Clockwise",
    "Sweep Clockwise",
    "Sweep Counter-Clockwise",
    "Starburst Clockwise from Center",
    "Rotational Rectangle",
    "Rotational Star",
    "Speckled Wipe from Left",
    "Speckled Wipe from Right",
    "Speckled Wipe from Top",
    "Speckled Wipe from Bottom",
    "Push Left and Slide out",
    "Push Right and Slide out",
    "Push up and Slide out",
    "Push down and Slide out",
    "Push and Squeeze Left",
    "Push and Squeeze Right",
    "Push and Squeeze up",
    "Push and Squeeze down",
    "Horizontal Blinds",
    "Vertical Blinds",
    "Uneven Blinds from Left",
    "Uneven Blinds from Right",
    "Uneven Blinds from Top",
    "Uneven Blinds from Bottom",
    "Rectangles from the Left",
    "Rectangles from the Right",
    "Rectangles from the Top",
    "Rectangles from the Bottom"
};

// Indexed by effect number. Entry 0 has an empty name and stands in for numbers out of range; 1 to
// 30 have a name but a null procedure, because the engine draws those itself.
const std::array<TEffect, 164> Table = [] {
  std::array<TEffect, 164> t{};
  constexpr auto procs = MakeProcs(std::make_integer_sequence<int, 133>());
  t[0] = {"", nullptr};
  for (size_t i = 1; i <= 163; ++i) t[i] = {Names[i - 1], i >= 31 ? procs[i - 31] : nullptr};
  return t;
}();

}  // namespace

// Gives a reference to a table entry for any number, so the result needs no null check, but its
// procedure does: it is null for numbers outside 31 to 163.
const TEffect& TransitionEffect(int type) {
  return (type >= 1 && type <= 163) ? Table[static_cast<size_t>(type)] : Table[0];
}

const char* TransitionName(int type) {
  // Handled ahead of the lookup, as its value 164 lies past the table and would otherwise give the
  // empty name.
  if (type == pxttPanZoom) return "Pan and Zoom";
  return TransitionEffect(type).Name;
}
