// Drawing the annotation objects onto a system bitmap, and into an image
// (burn-in). Rulers and angles are drawn by DrawMeasureObject.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxCmyk.h"
#include "imaging/proc/PxFilters.h"
#include "imaging/views/PxVectObjects.h"
#include "imaging/views/PxVectText.h"
#include "platform/core/Graphics.h"

namespace {

// An empty bounds box is {Far, Far, -Far, -Far}: Left > Right marks it as empty, and the first
// Widen collapses it onto the given point. Its width does not fit in an int, so widen to 64 bits
// before subtracting its sides.
constexpr int Far = 2000000000;
// Coordinates handed to the canvas stay well inside 32 bits.
constexpr int Lim = 1 << 26;
// Clamps to plus or minus 67,108,864, so that a later + 1, a doubling for the work bitmap or the
// difference of two coordinates still fits in an int.
int C(int v) { return std::clamp(v, -Lim, Lim); }

// Grows b to take in the point. Both corners of b are inclusive, unlike the rectangles handed to
// FillRect.
void Widen(TRect& b, int x, int y) {
  b.Left = std::min(b.Left, x);
  b.Top = std::min(b.Top, y);
  b.Right = std::max(b.Right, x);
  b.Bottom = std::max(b.Bottom, y);
}

// Both rectangles are inclusive, so sharing a single edge pixel counts as overlapping. Both must
// be ordered: a flipped rectangle would fail the comparisons.
bool Overlaps(const TRect& a, const TRect& b) {
  return a.Left <= b.Right && b.Left <= a.Right && a.Top <= b.Bottom && b.Top <= a.Bottom;
}

// Objects may be stored flipped, with Right < Left or Bottom < Top. Tests and loops over a box
// need this ordered form, while drawing that depends on direction keeps the raw corners.
TRect Ordered(int x1, int y1, int x2, int y2) {
  return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

// Cuts toward zero, so -2.7 gives -2. NaN and infinities give 0, and the clamp comes before the
// cast because converting an out-of-range double to int is undefined.
int TruncD(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::trunc(std::clamp(v, -2e9, 2e9)));
}

// Drawing far outside the destination only costs time (the pixel canvas
// walks every point of an outline): rectangles are cut down to the
// destination grown by a margin, segments are clipped to it, and curves and
// fills whose box is many times the destination are left out.
struct TBounds {
  // Kept as doubles, so that ClipSegment can subtract and divide without overflow or rounding.
  double X1, Y1, X2, Y2;
};

TBounds Around(TCanvas* c, int margin) {
  return {-double(margin), -double(margin), double(c->Width()) + margin, double(c->Height()) + margin};
}

// The margin exceeds the pen width, so the end of a clipped thick line, with its cap, falls
// outside the destination and the cut does not show. A pen of width 1 gives 5.
int Margin(TCanvas* c) { return std::max(4, c->Pen().Width + 4); }

// Liang-Barsky: false when nothing of the segment is inside.
bool ClipSegment(double& x1, double& y1, double& x2, double& y2, const TBounds& b) {
  // t0..t1 is the part of the segment still inside, as fractions of its length. The four p/q pairs
  // stand for the left, right, top and bottom edges, and each can only shrink that part.
  double t0 = 0, t1 = 1;
  const double dx = x2 - x1, dy = y2 - y1;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x1 - b.X1, b.X2 - x1, y1 - b.Y1, b.Y2 - y1};
  for (int i = 0; i < 4; ++i) {
    // The segment runs parallel to this edge, so there is no crossing to compute and a division by
    // p would fail. It is either wholly outside (q < 0) or not limited by this edge.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
    } else {
      // A negative p means the segment enters across this edge and raises t0; a positive p means
      // it leaves and lowers t1. From (-10,0) to (10,0) with X1 = -5, the left edge gives -5 / -20
      // = 0.25, so the new start is x = -5.
      const double t = q[i] / p[i];
      if (p[i] < 0) t0 = std::max(t0, t);
      else t1 = std::min(t1, t);
    }
  }
  if (t0 > t1) return false;
  // All four results are computed before any is stored, because both ends are derived from the
  // original x1, y1.
  const double nx1 = x1 + t0 * dx, ny1 = y1 + t0 * dy, nx2 = x1 + t1 * dx, ny2 = y1 + t1 * dy;
  x1 = nx1;
  y1 = ny1;
  x2 = nx2;
  y2 = ny2;
  return true;
}

// A segment without its end pixel, clipped.
void Segment(TCanvas* c, int x1, int y1, int x2, int y2) {
  double a = x1, b = y1, d = x2, e = y2;
  if (!ClipSegment(a, b, d, e, Around(c, Margin(c)))) return;
  // Rounding happens only after clipping, so the cut ends stay within half a pixel of the original
  // line and its slope is kept.
  c->MoveTo(static_cast<int>(std::lround(a)), static_cast<int>(std::lround(b)));
  c->LineTo(static_cast<int>(std::lround(d)), static_cast<int>(std::lround(e)));
}

int Cut(int v, int lo, int hi) { return std::clamp(v, lo, hi); }

// A rectangle (x2, y2 exclusive) cut down to the destination and margin.
void Rect(TCanvas* c, int x1, int y1, int x2, int y2) { PxClippedRectangle(c, x1, y1, x2, y2); }

void Fill(TCanvas* c, TRect r) {
  const int w = c->Width(), h = c->Height();
  // The cut range reaches from -1 to one past the size, so a rectangle wholly outside collapses to
  // zero width or height instead of covering an edge pixel.
  c->FillRect({Cut(r.Left, -1, w + 1), Cut(r.Top, -1, h + 1), Cut(r.Right, -1, w + 1), Cut(r.Bottom, -1, h + 1)});
}

// Whether a box is small enough to draw a curve or a fill of it.
bool Drawable(TCanvas* c, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
  // For a 1000 x 800 destination the limit is 8 * 1000 + 4096 = 12096: the box may be at most that
  // wide and high, and must lie within that distance of the destination. The 64-bit parameters let
  // even an empty Far box be measured, and it fails the test.
  const int64_t lim = 8 * int64_t(std::max(c->Width(), c->Height())) + 4096;
  return std::llabs(x2 - x1) <= lim && std::llabs(y2 - y1) <= lim && std::max(x1, x2) >= -lim &&
         std::max(y1, y2) >= -lim && std::min(x1, x2) <= c->Width() + lim && std::min(y1, y2) <= c->Height() + lim;
}

// The highlighter: every pixel of the inclusive rectangle, clamped into the
// destination, is ANDed with the colour (24-bit) or set to its red byte
// (8-bit). The rectangle is intersected first; nothing when empty.
void Highlight(TBitmap* dest, TRect r, TCanvasColor color) {
  color = ResolveCanvasColor(color);
  r.Left = std::max(r.Left, 0);
  r.Top = std::max(r.Top, 0);
  r.Right = std::min(r.Right, dest->Width() - 1);
  r.Bottom = std::min(r.Bottom, dest->Height() - 1);
  // This test also protects the memset below, whose length would turn into a huge unsigned value
  // if Right were left of Left.
  if (r.Left > r.Right || r.Top > r.Bottom) return;
  // The colour holds red in its low byte and blue in the third, while the pixel rows store blue
  // first. That is why p[0] takes blue and p[2] red.
  const uint8_t red = color & 0xFF, green = (color >> 8) & 0xFF, blue = (color >> 16) & 0xFF;
  const int bpp = dest->BitsPerPixel();
  for (int y = r.Top; y <= r.Bottom; ++y) {
    uint8_t* row = dest->ScanLine(y);
    if (bpp == 24 || bpp == 32) {
      const int step = bpp / 8;
      for (int x = r.Left; x <= r.Right; ++x) {
        uint8_t* p = row + static_cast<ptrdiff_t>(x) * step;
        // ANDing leaves black text black and turns white paper into the highlight colour. The
        // fourth byte of a 32-bit pixel is not touched.
        p[0] &= blue;
        p[1] &= green;
        p[2] &= red;
      }
    } else if (bpp == 8) {
      std::memset(row + r.Left, red, static_cast<size_t>(r.Right - r.Left + 1));
    }
  }
}

// Draws a triangular head at tip, pointing along the line to other; w is the length of its base
// and h its height. Any shape other than 1 or 2 draws nothing.
void DrawArrow(TCanvas* c, TPoint tip, TPoint other, int w, int h, uint8_t shape) {
  if (shape != 1 && shape != 2) return;
  const double dx = double(other.X) - tip.X, dy = double(other.Y) - tip.Y;
  const double len = std::hypot(dx, dy);
  // A line of zero length has no direction, and the division below would give NaN.
  if (len == 0) return;
  // (ux, uy) is the unit vector from the tip into the line and (nx, ny) is perpendicular to it.
  // With tip (0,0), other (10,0), w = 4 and h = 6, shape 1 has its base from (0,2) to (0,-2) and
  // its apex at (6,0); shape 2 has its apex at (0,0) and its base at x = 6.
  const double ux = dx / len, uy = dy / len, nx = -uy, ny = ux;
  TPoint base, apex;
  if (shape == 1) {  // base on the end, apex inwards
    base = tip;
    apex = {C(TruncD(tip.X + ux * h)), C(TruncD(tip.Y + uy * h))};
  } else {  // apex on the end, base inwards
    apex = tip;
    base = {C(TruncD(tip.X + ux * h)), C(TruncD(tip.Y + uy * h))};
  }
  const TPoint pts[3] = {{C(TruncD(base.X + nx * w / 2)), C(TruncD(base.Y + ny * w / 2))},
                         {C(TruncD(base.X - nx * w / 2)), C(TruncD(base.Y - ny * w / 2))},
                         apex};
  if (Drawable(c, std::min({pts[0].X, pts[1].X, pts[2].X}), std::min({pts[0].Y, pts[1].Y, pts[2].Y}),
               std::max({pts[0].X, pts[1].X, pts[2].X}), std::max({pts[0].Y, pts[1].Y, pts[2].Y})))
    c->Polygon(pts, 3);
}

TFont FontFromLog(const TLogFont& lf) {
  TFont f;
  f.AssignLogFont(lf);
  return f;
}

}  // namespace

// Draws one object or the whole z-order and returns the union of what was painted, in destination
// pixels with inclusive corners. When nothing was drawn the result is the empty Far box, so
// callers must clip or test it before use.
TRect TPxVectCore::DrawObjectsTo(TBitmap* dest, const TPxVectDrawArea& area, int hobj, bool antialias) {
  TRect all{Far, Far, -Far, -Far};
  if (!dest || dest->Empty()) return all;
  std::vector<int> list;
  // -2 selects the object added last in FObjects. With no objects this becomes -1, which like
  // other negative values means the whole z-order.
  if (hobj == -2) hobj = static_cast<int>(FObjects.size()) - 1;
  if (hobj >= 0) list.push_back(hobj);
  else list = FZOrder;  // a snapshot: handlers may remove objects
  // Opacity, soft shadows and anti-aliasing exist only on this path and only for 24-bit
  // destinations. Otherwise the objects are drawn straight onto the destination.
  if (FAlphaDrawing && !list.empty() && dest->BitsPerPixel() == 24) {
    // The limit is 67,108,864 work pixels. A 4000 x 4000 page doubled needs 64 million and keeps m
    // = 2; a 5000 x 4000 page would need 80 million and falls back to m = 1, which drops the
    // smoothing but keeps the opacity.
    int m = antialias ? 2 : 1;
    // Twice the size only while the work bitmaps stay reasonable.
    if (int64_t(dest->Width()) * dest->Height() * m * m > (int64_t(1) << 26)) m = 1;
    return DrawObjectsAlpha(dest, area, list, m);
  }
  for (int h : list) {
    if (!Obj(h)) continue;
    if (DrawOneObject(*Obj(h), h, dest, area)) {
      // The object is looked up again, since an event handler run by DrawOneObject may have
      // removed it and the earlier reference would dangle.
      const TPxVObject* o = Obj(h);
      if (o && o->DrawnBounds.Left <= o->DrawnBounds.Right) {
        // DrawnBounds follows the geometry, not the stroke, so the pen width is added on all
        // sides, with at least one pixel.
        const int g = std::max(1, o->DrawnPenWidth);
        Widen(all, o->DrawnBounds.Left - g, o->DrawnBounds.Top - g);
        Widen(all, o->DrawnBounds.Right + g, o->DrawnBounds.Bottom + g);
      }
    }
  }
  return all;
}

// Composes the objects one at a time. Each is drawn in colour into FWork, drawn again as gray into
// FWorkMask, and the gray becomes FWork's alpha; a soft shadow may be added, and the result is
// blended onto dest before the next object starts. So a later object blends over the earlier ones
// already on dest.
TRect TPxVectCore::DrawObjectsAlpha(TBitmap* dest, const TPxVectDrawArea& area, const std::vector<int>& list, int m) {
  TRect all{Far, Far, -Far, -Far};
  const int W = dest->Width() * m, H = dest->Height() * m;
  // The work bitmaps are kept between calls and rebuilt only when the size or m changes. Colours
  // left by earlier calls therefore remain in them, and only the alpha decides what reaches the
  // destination.
  if (!FWork || FWork->Width() != W || FWork->Height() != H) {
    FWork = std::make_unique<TPxBitmap>();
    FWork->SetLocation(pxTBitmap);
    FWork->Allocate(W, H, px24RGB);
    // Between objects the work alpha must be 0 everywhere. Blending averages whole m x m blocks,
    // which can reach past the area just written, and a leftover value there would bring in stale
    // colours.
    FWork->GetAlphaChannel()->Fill(0);  // a new channel starts opaque
    FWorkMask = std::make_unique<TBitmap>();
    FWorkMask->SetPixelFormat(pf24bit);
    FWorkMask->SetSize(W, H);
  }
  TBitmap* work = FWork->GetTBitmap();
  if (!work) return all;
  TPxBitmap* alpha = FWork->GetAlphaChannel();
  TPxVectDrawArea wa = area;
  // Zoom and origin are scaled together so that positions land on the matching work pixel. The
  // larger zoom also thickens pens and fonts m times, and the averaging brings them back to their
  // size.
  wa.ZoomX *= m;
  wa.ZoomY *= m;
  wa.OriginX *= m;
  wa.OriginY *= m;
  // The original map is captured by value, so the new one does not depend on the caller's area. C
  // is applied before the multiplication because v may map far outside and overflow when doubled.
  if (area.MapX) wa.MapX = [f = area.MapX, m](int v) { return C(f(v)) * m; };
  if (area.MapY) wa.MapY = [f = area.MapY, m](int v) { return C(f(v)) * m; };
  // Each visible pixel is m x m work pixels: the last ones end at m - 1 past
  // the first sample of the last visible pixel. (A highlight clipped at its
  // first sample gave the last visible column and row half its colour, and
  // those sit at the window's edge, so they moved with a scroll.)
  if (area.Screen)
    wa.Visible = {C(area.Visible.Left * m), C(area.Visible.Top * m), C(area.Visible.Right * m + m - 1),
                  C(area.Visible.Bottom * m + m - 1)};
  for (int h : list) {
    TPxVObject* o = Obj(h);
    if (!o) continue;
    if (m == 2) {
      // The work bitmap is filled with the object's own pen colour, so that where the canvas mixes
      // an edge pixel with what lies beneath, it does not mix in the colours of the object before.
      const TCanvasColor pc = ResolveCanvasColor(o->PenColor);
      for (int y = 0; y < H; ++y) {
        uint8_t* row = work->ScanLine(y);
        for (int x = 0; x < W; ++x) {
          row[3 * x] = uint8_t(pc >> 16);
          row[3 * x + 1] = uint8_t(pc >> 8);
          row[3 * x + 2] = uint8_t(pc);
        }
      }
    }
    if (o->Kind == vokBox && o->Highlight) {
      // The page under the object, scaled by m, so that the highlighter works
      // on it; the rectangle is intersected with the page first.
      TRect r = Ordered(area.ToX(o->Left), area.ToY(o->Top), area.ToX(o->Right), area.ToY(o->Bottom));
      r.Left = std::max(r.Left, 0);
      r.Top = std::max(r.Top, 0);
      r.Right = std::min(r.Right, dest->Width() - 1);
      r.Bottom = std::min(r.Bottom, dest->Height() - 1);
      for (int y = r.Top; y <= r.Bottom; ++y)
        for (int sy = 0; sy < m; ++sy) {
          // Page pixel (x, y) fills the work block that starts at (x * m, y * m). The page is read
          // from dest, so a highlight also works on the objects already blended below it.
          uint8_t* wr = work->ScanLine(y * m + sy);
          const uint8_t* dr = dest->ScanLine(y);
          for (int x = r.Left; x <= r.Right; ++x)
            for (int sx = 0; sx < m; ++sx) std::memcpy(wr + 3 * (x * m + sx), dr + 3 * x, 3);
        }
    }
    const bool drawn = DrawOneObject(*o, h, work, wa);
    // Handlers may have removed the object while it was drawn, so the pointer is fetched again
    // before its fields are read.
    o = Obj(h);
    if (!drawn || !o) continue;
    // The alpha pass: the object drawn again in the gray of its opacity.
    TBitmap* mask = FWorkMask.get();
    // Black in the mask means alpha 0, so clearing it keeps the previous object's shape out of
    // this one's alpha.
    for (int y = 0; y < H; ++y) std::memset(mask->ScanLine(y), 0, static_cast<size_t>(W) * 3);
    // Despite its name, Transparency acts as opacity here: 255 covers the page completely and 0
    // leaves it unchanged.
    const int t = std::clamp(o->Transparency, 0, 255);
    const TCanvasColor gray = t | t << 8 | t << 16;
    if (o->Kind != vokBitmap) {
      const TCanvasColor pc = o->PenColor, bc = o->BrushColor, lc = o->LabelBrushColor;
      // With its colours swapped for the gray, the same drawing code yields the object's exact
      // shape as an opacity map. FInAlphaPass tells the memo's text control about the pass. The
      // swap changes the live object, so the old colours must go back afterwards, unless a handler
      // has removed it.
      o->PenColor = o->BrushColor = o->LabelBrushColor = gray;
      FInAlphaPass = true;
      DrawOneObject(*o, h, mask, wa, true);
      FInAlphaPass = false;
      o = Obj(h);
      if (!o) continue;
      o->PenColor = pc;
      o->BrushColor = bc;
      o->LabelBrushColor = lc;
    } else {
      // Swapping colours cannot turn a picture's own pixels gray, so a bitmap gets a plain
      // rectangle over the bounds its colour pass recorded. The + 1 is there because FillRect
      // leaves out the right and bottom edges.
      mask->Canvas()->Brush() = TBrush{gray, bsSolid};
      const TRect r = o->DrawnBounds;
      mask->Canvas()->FillRect({r.Left, r.Top, C(r.Right + 1), C(r.Bottom + 1)});
    }
    // The area to transfer.
    const int g = std::max(1, o->DrawnPenWidth);
    TRect a{std::max(0, o->DrawnBounds.Left - g), std::max(0, o->DrawnBounds.Top - g),
            std::min(W - 1, o->DrawnBounds.Right + g), std::min(H - 1, o->DrawnBounds.Bottom + g)};
    // Nothing lies on the work bitmap. The alpha has not been written yet at this point, so
    // leaving here keeps it at 0.
    if (a.Left > a.Right || a.Top > a.Bottom) continue;
    for (int y = a.Top; y <= a.Bottom; ++y) {
      const uint8_t* mr = mask->ScanLine(y);
      uint8_t* ar = alpha->ScanLine(y);
      for (int x = a.Left; x <= a.Right; ++x) ar[x] = mr[3 * x + 2];
    }
    if (o->SoftShadow.Enabled) {
      // Radius and offsets are in page pixels and are scaled by m to match the work bitmap.
      const double radius = std::clamp(o->SoftShadow.Radius * m, 0.0, 200.0);
      const int margin = AddSoftShadowRect(FWork.get(), std::clamp(o->SoftShadow.OffsetX, -10000, 10000) * m,
                                           std::clamp(o->SoftShadow.OffsetY, -10000, 10000) * m, a.Left, a.Top,
                                           a.Right, a.Bottom, radius);
      // The area grows by the margin the shadow call returned, so that the blend takes in the
      // shadow and the reset at the end of the loop clears its alpha too.
      a.Left = std::max(0, a.Left - margin);
      a.Top = std::max(0, a.Top - margin);
      a.Right = std::min(W - 1, a.Right + margin);
      a.Bottom = std::min(H - 1, a.Bottom + margin);
      // Both pointers are taken afresh after the shadow call, so nothing below relies on the
      // bitmaps being the same ones as before it.
      work = FWork->GetTBitmap();
      alpha = FWork->GetAlphaChannel();
    }
    // Blend onto the destination by the alpha (averaged over m x m).
    int dx1 = a.Left / m, dy1 = a.Top / m, dx2 = std::min(dest->Width() - 1, a.Right / m),
        dy2 = std::min(dest->Height() - 1, a.Bottom / m);
    if (area.Screen) {  // only over the visible image
      dx1 = std::max(dx1, area.Visible.Left);
      dy1 = std::max(dy1, area.Visible.Top);
      dx2 = std::min(dx2, area.Visible.Right);
      dy2 = std::min(dy2, area.Visible.Bottom);
    }
    for (int y = dy1; y <= dy2; ++y) {
      uint8_t* d = dest->ScanLine(y);
      for (int x = dx1; x <= dx2; ++x) {
        // The colour sums are weighted by alpha, so work pixels the object did not cover add
        // nothing to the colour, whatever they hold.
        int sumA = 0, sum[3] = {0, 0, 0};
        for (int sy = 0; sy < m; ++sy) {
          const uint8_t* wr = work->ScanLine(y * m + sy);
          const uint8_t* ar = alpha->ScanLine(y * m + sy);
          for (int sx = 0; sx < m; ++sx) {
            const int av = ar[x * m + sx];
            sumA += av;
            for (int c = 0; c < 3; ++c) sum[c] += wr[3 * (x * m + sx) + c] * av;
          }
        }
        // A pixel the object does not touch keeps its exact value and skips the rounding below.
        if (sumA == 0) continue;
        const int n = m * m;
        for (int c = 0; c < 3; ++c) {
          // sum / n already carries the alpha as a factor, so only the page colour is multiplied
          // by the remainder; + 127 rounds. Black covering two of four samples on white: sumA / n
          // = 510 / 4 = 127, and (0 + 255 * 128 + 127) / 255 = 128, a middle gray.
          const int v = (sum[c] / n + d[3 * x + c] * (255 - sumA / n) + 127) / 255;
          d[3 * x + c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
      }
    }
    // The work alpha goes back to 0 where it was used.
    for (int y = a.Top; y <= a.Bottom; ++y) std::memset(alpha->ScanLine(y) + a.Left, 0, static_cast<size_t>(a.Right - a.Left + 1));
    Widen(all, dx1, dy1);
    Widen(all, dx2, dy2);
  }
  return all;
}

// Paints one object through the canvas and records in DrawnBounds and DrawnPenWidth what it
// covered; the callers build their areas from these. It returns false when the object is hidden,
// outside the visible image or removed by the first handler. After true the object may still be
// gone, so callers must look it up again.
bool TPxVectCore::DrawOneObject(TPxVObject& obj, int h, TBitmap* dest, const TPxVectDrawArea& area, bool alphaPass) {
  TPxVObject* o = &obj;
  TCanvas* c = dest->Canvas();
  const int x1 = C(area.ToX(o->Left)), y1 = C(area.ToY(o->Top));
  const int x2 = C(area.ToX(o->Right)), y2 = C(area.ToY(o->Bottom));
  // This writes to the object itself: a highlight keeps a pen width of 1 from then on.
  // BurnBoxesDirectly does the same, so both paths leave the object in the same state.
  if (o->Kind == vokBox && o->Highlight) o->PenWidth = 1;
  const double zoom = std::min(area.ZoomX, area.ZoomY);
  // The smaller of the two zooms counts, rounded up and at least 1: width 3 at zoom 1.5 gives 5,
  // and width 2 at zoom 0.4 gives 1. Without FZoomObjectsWidth the stored width is used as it is.
  int penW = FZoomObjectsWidth ? static_cast<int>(std::ceil(std::max(1.0, zoom * o->PenWidth))) : o->PenWidth;
  // A pen wider than the destination paints nothing more.
  penW = std::clamp(penW, 0, std::max(1, std::max(dest->Width(), dest->Height())));
  c->Pen() = TPen{o->PenColor, penW, static_cast<TPenStyle>(o->PenStyle > psInsideFrame ? uint8_t(psSolid) : o->PenStyle), pmCopy};
  // The bounds are reset before the early returns, so an object that is not drawn reports an empty
  // box and not the place where it was drawn last.
  o->DrawnBounds = {Far, Far, -Far, -Far};
  o->DrawnPenWidth = penW;
  if (!(o->Style & vosVisible)) return false;
  const TRect box = Ordered(x1, y1, x2, y2);
  if (area.Screen && !Overlaps(box, area.Visible)) return false;
  bool handled = false;
  const TRect destRect{x1, y1, x2, y2};
  if (OnBeforeDrawObject) {
    OnBeforeDrawObject(this, h, dest, destRect, alphaPass, handled);
    o = Obj(h);  // the handler may have removed it
    if (!o) return false;
    // What the handler paints is not tracked, so the object's own box stands in for it. If the
    // handler sets handled, this is the only extent recorded before the second handler.
    Widen(o->DrawnBounds, x1, y1);
    Widen(o->DrawnBounds, x2, y2);
  }
  if (!handled) {
    TRect& db = o->DrawnBounds;
    switch (o->Kind) {
      case vokLine:
      case vokLineLabel: {
        // The chosen pen style is used only for lines one pixel wide; thicker lines are drawn
        // solid.
        if (penW > 1) c->Pen() = TPen{o->PenColor, penW, psSolid, pmCopy};
        Segment(c, x1, y1, x2, y2);
        Widen(db, x1, y1);
        Widen(db, x2, y2);
        c->Brush() = TBrush{o->BrushColor, static_cast<TBrushStyle>(o->BrushStyle)};
        // The arrow size follows the zoom, up to 4096 pixels. A NaN passes through the clamp, and
        // TruncD then turns it into 0.
        const int w = TruncD(std::clamp(o->ShapeWidth * area.ZoomX, -4096.0, 4096.0));
        const int hh = TruncD(std::clamp(o->ShapeHeight * area.ZoomY, -4096.0, 4096.0));
        // The heads come after the line and so lie on top of it. Each call gets the opposite end
        // as its direction.
        DrawArrow(c, {x1, y1}, {x2, y2}, w, hh, o->BeginShape);
        DrawArrow(c, {x2, y2}, {x1, y1}, w, hh, o->EndShape);
        if (o->BeginShape == 1 || o->BeginShape == 2 || o->EndShape == 1 || o->EndShape == 2) {
          // A head may point any way, so the larger of its two sizes is added on all sides.
          Widen(db, box.Left - std::max(w, hh), box.Top - std::max(w, hh));
          Widen(db, box.Right + std::max(w, hh), box.Bottom + std::max(w, hh));
        }
        if (o->Kind == vokLineLabel) DrawLineLabel(*o, c, area, {x1, y1}, {x2, y2});
        break;
      }
      case vokBox:
        c->Brush() = TBrush{o->BrushColor, static_cast<TBrushStyle>(o->BrushStyle)};
        if (o->Highlight && alphaPass) {
          // The opacity of a highlight covers its whole rectangle.
          c->FillRect({box.Left, box.Top, C(box.Right + 1), C(box.Bottom + 1)});
        } else if (o->Highlight) {
          // Highlight writes the rows itself and knows only the bitmap's edges, so the limit to
          // the visible image has to be applied here.
          TRect hb = box;
          if (area.Screen) {
            hb.Left = std::max(hb.Left, area.Visible.Left);
            hb.Top = std::max(hb.Top, area.Visible.Top);
            hb.Right = std::min(hb.Right, area.Visible.Right);
            hb.Bottom = std::min(hb.Bottom, area.Visible.Bottom);
          }
          Highlight(dest, hb, o->BrushColor);
        } else {
          // The object's corners are inclusive while the canvas call takes exclusive ones, hence
          // the + 1.
          Rect(c, x1, y1, C(x2 + 1), C(y2 + 1));
          // Without an outline the fill still reaches every corner.
          if (o->PenStyle == psClear && o->BrushStyle != bsClear) Fill(c, {box.Left, box.Top, C(box.Right + 1), C(box.Bottom + 1)});
        }
        Widen(db, box.Left, box.Top);
        Widen(db, box.Right, box.Bottom);
        break;
      case vokEllipse:
        c->Brush() = TBrush{o->BrushColor, static_cast<TBrushStyle>(o->BrushStyle)};
        if (Drawable(c, box.Left, box.Top, box.Right, box.Bottom)) c->Ellipse(x1, y1, C(x2 + 1), C(y2 + 1));
        Widen(db, box.Left, box.Top);
        Widen(db, box.Right, box.Bottom);
        break;
      case vokArc: {
        // The radii keep their sign, so a flipped box mirrors its arc without a special case. For
        // a box (0,0)-(100,50), rx = 50 and ry = 25: angle 0 gives the point (100,25) and pi / 2
        // gives (50,50), the bottom, because y grows downwards. A non-finite angle counts as 0.
        const double rx = (double(x2) - x1) / 2, ry = (double(y2) - y1) / 2;
        const double a0 = std::isfinite(o->ArcStart) ? o->ArcStart : 0, a1 = std::isfinite(o->ArcEnd) ? o->ArcEnd : 0;
        const int sx = C(x1 + TruncD(rx + std::cos(a0) * rx)), sy = C(y1 + TruncD(ry + std::sin(a0) * ry));
        const int ex = C(x1 + TruncD(rx + std::cos(a1) * rx)), ey = C(y1 + TruncD(ry + std::sin(a1) * ry));
        if (Drawable(c, box.Left, box.Top, box.Right, box.Bottom)) c->Arc(x1, y1, C(x2 + 1), C(y2 + 1), sx, sy, ex, ey);
        Widen(db, box.Left, box.Top);
        Widen(db, box.Right, box.Bottom);
        break;
      }
      case vokBitmap:
        c->Brush() = TBrush{o->BrushColor, static_cast<TBrushStyle>(o->BrushStyle)};
        DrawBitmapObject(*o, dest, area, {x1, y1, x2, y2}, penW);
        break;
      case vokText:
        c->Brush() = TBrush{o->BrushColor, static_cast<TBrushStyle>(o->BrushStyle)};
        DrawTextObject(*o, c, area, {x1, y1, x2, y2});
        break;
      case vokMemo:
        c->Brush() = TBrush{o->BrushColor, static_cast<TBrushStyle>(o->BrushStyle)};
        // The backing picture is painted only in the colour pass. In the alpha pass its pixels
        // would be taken as opacity values.
        if (o->MemoHasBitmap && PoolBitmap(o->BitmapIndex) && !alphaPass) DrawBitmapObject(*o, dest, area, {x1, y1, x2, y2}, penW);
        DrawMemoObject(*o, c, area, {x1, y1, x2, y2});
        break;
      case vokRuler:
      case vokAngle:
        DrawMeasureObject(*o, h, c, area);
        break;
      case vokPolyline: {
        c->Brush() = TBrush{o->BrushColor, static_cast<TBrushStyle>(o->BrushStyle)};
        // When the two corners in PolyBase coincide, nothing is drawn and DrawnBounds gains no
        // points here.
        const bool single = o->PolyBase[0] == o->PolyBase[2] && o->PolyBase[1] == o->PolyBase[3];
        if (!single && !o->PolyPoints.empty()) {
          const int n = static_cast<int>(o->PolyPoints.size());
          o->PolyScreenPoints.resize(static_cast<size_t>(n));
          for (int i = 0; i < n; ++i) {
            const TPoint p = GetObjPolylinePoint(h, i);
            o->PolyScreenPoints[static_cast<size_t>(i)] = {C(area.ToX(p.X)), C(area.ToY(p.Y))};
            Widen(db, o->PolyScreenPoints[static_cast<size_t>(i)].X, o->PolyScreenPoints[static_cast<size_t>(i)].Y);
          }
          // The test uses the bounds just gathered from the mapped points, since these decide the
          // cost of a fill. The branch for far-off shapes clips segment by segment and gives up
          // the fill.
          if (Drawable(c, db.Left, db.Top, db.Right, db.Bottom)) {
            if (o->PolyClosed) c->Polygon(o->PolyScreenPoints.data(), n);
            else c->Polyline(o->PolyScreenPoints.data(), n);
          } else {  // far outside: the outline only, clipped
            const auto& pts = o->PolyScreenPoints;
            for (int i = 1; i < n; ++i) Segment(c, pts[size_t(i - 1)].X, pts[size_t(i - 1)].Y, pts[size_t(i)].X, pts[size_t(i)].Y);
            if (o->PolyClosed && n > 2) Segment(c, pts[size_t(n - 1)].X, pts[size_t(n - 1)].Y, pts[0].X, pts[0].Y);
          }
        }
        break;
      }
      default:
        break;
    }
  }
  if (OnAfterDrawObject) {
    // The second handler receives a flag as well, but its value is dropped because the drawing is
    // already done.
    bool h2 = false;
    OnAfterDrawObject(this, h, dest, destRect, alphaPass, h2);
    o = Obj(h);
    // The object was painted before the handler removed it, so the result stays true.
    if (!o) return true;
    Widen(o->DrawnBounds, x1, y1);
    Widen(o->DrawnBounds, x2, y2);
  }
  return true;
}

// Stretches the pool bitmap into the rectangle, or draws a crossed frame when the index gives no
// usable bitmap. r arrives unordered and is put in order here, so a flipped object is not shown
// mirrored.
void TPxVectCore::DrawBitmapObject(TPxVObject& o, TBitmap* dest, const TPxVectDrawArea& area, TRect r, int penW) {
  TCanvas* c = dest->Canvas();
  TPxBitmap* b = PoolBitmap(o.BitmapIndex);
  TRect& db = o.DrawnBounds;
  if (!b || b->IsEmpty()) {
    Segment(c, r.Left, r.Top, r.Right, r.Bottom);
    Segment(c, r.Right, r.Top, r.Left, r.Bottom);
    c->Brush().Style = bsClear;
    Rect(c, r.Left, r.Top, C(r.Right + 1), C(r.Bottom + 1));
    Widen(db, std::min(r.Left, r.Right), std::min(r.Top, r.Bottom));
    Widen(db, std::max(r.Left, r.Right), std::max(r.Top, r.Bottom));
    return;
  }
  // Drawn edges: a zoomed bitmap covers its last pixel.
  if (area.ZoomX != 1) r.Right = C(area.ToX(o.Right + 1.0) - 1);
  if (area.ZoomY != 1) r.Bottom = C(area.ToY(o.Bottom + 1.0) - 1);
  r = Ordered(r.Left, r.Top, r.Right, r.Bottom);
  Widen(db, r.Left, r.Top);
  Widen(db, r.Right, r.Bottom);
  const int64_t dw = int64_t(r.Right) - r.Left + 1, dh = int64_t(r.Bottom) - r.Top + 1;
  // Far past the destination the stretch would only build huge tables.
  if (dw > (int64_t(1) << 16) || dh > (int64_t(1) << 16)) return;
  if (r.Right < 0 || r.Bottom < 0 || r.Left >= dest->Width() || r.Top >= dest->Height()) return;
  if (o.BitmapBorder && penW > 0) {
    c->Brush() = TBrush{o.PenColor, bsSolid};
    // The cap lets the two side bands just meet in a narrow bitmap: at 9 pixels wide it is 9 / 2 +
    // 1 = 5, which covers the whole width.
    const int w = std::min(penW, std::max(1, (r.Right - r.Left + 1) / 2 + 1));
    // A frame w pixels thick just inside the rectangle, as four bands.
    Fill(c, {r.Left, r.Top, C(r.Right + 1), C(r.Top + w)});
    Fill(c, {r.Left, C(r.Bottom + 1 - w), C(r.Right + 1), C(r.Bottom + 1)});
    Fill(c, {r.Left, r.Top, C(r.Left + w), C(r.Bottom + 1)});
    Fill(c, {C(r.Right + 1 - w), r.Top, C(r.Right + 1), C(r.Bottom + 1)});
  }
  TPxBitmap* src = b;
  std::unique_ptr<TPxBitmap> conv;
  // 1-bit gray and 24-bit bitmaps are stretched as they are. Other formats go through a converted
  // copy made for this one draw, so the pool's bitmap keeps its format.
  if (b->PixelFormat() != px1g && b->PixelFormat() != px24RGB) {
    conv = std::make_unique<TPxBitmap>();
    conv->SetLocation(pxMemory);
    conv->Assign(b);
    conv->ConvertPixelFormat(px24RGB);
    src = conv.get();
  }
  // While the user moves or resizes an object, filter 0 replaces the configured one; the first
  // draw afterwards uses the configured filter again.
  const uint8_t filter = MoveResizeInProgress() ? 0 : static_cast<uint8_t>(FBitmapResampleFilter);
  // area.Visible has inclusive corners, and the + 1 makes the clip rectangle exclusive.
  const TRect visible{area.Visible.Left, area.Visible.Top, C(area.Visible.Right + 1), C(area.Visible.Bottom + 1)};
  src->StretchRectToTBitmap(dest, area.Screen ? &visible : nullptr, r.Left, r.Top, static_cast<int>(dw), static_cast<int>(dh), 0, 0, src->Width(),
                            src->Height(), true, std::clamp(o.Transparency, 0, 255), filter, 0);
}

void TPxVectCore::DrawTextObject(TPxVObject& o, TCanvas* c, const TPxVectDrawArea& area, const TRect& r) {
  if (!o.Text) return;
  const TRect box = Ordered(r.Left, r.Top, r.Right, r.Bottom);
  TRect& db = o.DrawnBounds;
  Widen(db, box.Left, box.Top);
  Widen(db, box.Right, box.Bottom);
  // On screen the open editor shows the edited object; burn-in draws it.
  if (area.Screen && &o == Obj(FEditedObject) && FEditedObject >= 0) {
    c->Brush().Style = bsClear;
    Rect(c, box.Left - 1, box.Top - 1, C(box.Right + 2), C(box.Bottom + 2));
    return;
  }
  TFont f = o.LogFont ? FontFromLog(*o.LogFont) : TemplateFont();
  const int lfh = o.LogFont ? o.LogFont->lfHeight : f.Height;
  // The height follows the vertical zoom: -12 at 1.5 becomes -18. A stored height of 0 means text
  // as high as the box.
  f.Height = lfh != 0 ? TruncD(lfh * area.ZoomY) : box.Bottom - box.Top;
  f.Height = std::clamp(f.Height, -PxVectMaxFontHeight, PxVectMaxFontHeight);
  // A font height of 0 asks the system for its default size, so text zoomed out to almost nothing
  // would suddenly appear large. -1 keeps it tiny.
  if (f.Height == 0) f.Height = -1;
  f.Color = o.PenColor;
  c->Font() = f;
  const std::string& text = *o.Text;
  if (o.CurvePointCount() > 0) {
    // Text along the curve: one character per step of path length.
    const std::u32string chars = PxUtf8ToU32(text);
    const int n = o.CurvePointCount();
    const double bw = box.Right - box.Left, bh = box.Bottom - box.Top;
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i < n; ++i) {
      // Curve points are fractions of the box, so (0.5, 0.5) is its centre and the curve follows
      // when the object is moved or resized.
      const double px = o.CurvePoints[static_cast<size_t>(2 * i)], py = o.CurvePoints[static_cast<size_t>(2 * i + 1)];
      pts.emplace_back(box.Left + (std::isfinite(px) ? px : 0) * bw, box.Top + (std::isfinite(py) ? py : 0) * bh);
    }
    double total = 0;
    for (size_t i = 1; i < pts.size(); ++i) total += std::hypot(pts[i].first - pts[i - 1].first, pts[i].second - pts[i - 1].second);
    // This return comes before the clip rectangle is set. A return added after SetClipRect must
    // clear the clip first, or later objects would be cut to this box.
    if (chars.empty() || total <= 0 || !std::isfinite(total)) return;
    // Dividing by the number of characters leaves one step free at the end: four characters on a
    // path of 100 sit at 0, 25, 50 and 75.
    const double step = total / chars.size();
    c->SetClipRect({box.Left, box.Top, C(box.Right + 1), C(box.Bottom + 1)});
    // Character k sits at path distance k x step.
    size_t next = 0;
    double start = 0;  // path distance at the start of the segment
    for (size_t i = 1; i < pts.size() && next < chars.size(); ++i) {
      const double sx = pts[i - 1].first, sy = pts[i - 1].second;
      const double dx = pts[i].first - sx, dy = pts[i].second - sy;
      const double seg = std::hypot(dx, dy);
      // Places the characters that fall on this segment, and next carries over to the following
      // one. With segments of 30 and 70 and a step of 25, characters 0 and 1 land on the first;
      // character 2, at 50, lands on the second at u = 20 / 70. Testing seg > 0 skips repeated
      // points, which would divide by zero.
      while (next < chars.size() && seg > 0 && next * step <= start + seg) {
        const double u = std::clamp((next * step - start) / seg, 0.0, 1.0);
        const int px = TruncD(sx + dx * u), py = TruncD(sy + dy * u);
        int esc = o.CurveCharAngle;
        // -10 stands for characters that turn with the path. Escapement counts tenths of a degree
        // counterclockwise while y grows downwards, hence the minus sign: a segment falling by 45
        // degrees gives -450.
        if (esc == -10) {
          if (dx == 0) esc = dy > 0 ? 2700 : 900;
          else esc = TruncD(-std::atan2(dy, dx) * 1800 / M_PI);
        }
        TFont cf = f;
        cf.Escapement = esc;
        c->Font() = cf;
        const std::string ch = PxU32ToUtf8(std::u32string(1, chars[next]));
        const int cw = c->TextWidth(ch), chh = c->TextHeight(ch);
        // The character is centred across its point, with three quarters of its height above the
        // path.
        c->TextOut(C(px - cw / 2), C(py - chh * 3 / 4), ch);
        Widen(db, px - cw, py - chh);
        Widen(db, px + cw, py + chh);
        ++next;
      }
      start += seg;
    }
    c->ClearClip();
    return;
  }
  const int w = c->TextWidth(text), th = c->TextHeight(text);
  const double a = f.Escapement / 10.0 * M_PI / 180.0;
  const int boxW = box.Right - box.Left, boxH = box.Bottom - box.Top;
  // Centres the turned text vertically. At angle 0 this is just (boxH - th) / 2, so text 16 high
  // in a box of 40 starts 12 down.
  const int dy = TruncD((boxH - std::cos(a) * th + std::sin(a) * w) / 2);
  int dx;
  switch (o.TextAlign) {
    // 0 aligns left, 1 right and other values centre. Unturned text 80 wide in a box of 200 starts
    // at 0, 120 or 60; the sine terms make room for the corner that swings out when the text is
    // turned.
    case 0: dx = TruncD(std::fabs(std::sin(a) * th)); break;
    case 1: dx = TruncD(boxW - std::cos(a) * w); break;
    default: dx = TruncD(((boxW - std::cos(a) * w) - std::sin(a) * th) / 2); break;
  }
  Rect(c, box.Left, box.Top, C(box.Right + 1), C(box.Bottom + 1));
  // The box has just been filled with the object's brush. Clearing the brush now keeps the text
  // from painting a background of its own over it.
  c->Brush().Style = bsClear;
  c->TextRect({box.Left, box.Top, C(box.Right + 1), C(box.Bottom + 1)}, C(box.Left + dx), C(box.Top + dy), text);
}

void TPxVectCore::DrawLineLabel(TPxVObject& o, TCanvas* c, const TPxVectDrawArea& area, TPoint p1, TPoint p2) {
  if (!o.Text) return;
  // LabelPosition 1 puts the label at the second end, other values at the first. The opposite end
  // is needed only to see which way the line runs.
  const TPoint anchor = o.LabelPosition == 1 ? p2 : p1, other = o.LabelPosition == 1 ? p1 : p2;
  TFont f = o.LogFont ? FontFromLog(*o.LogFont) : TemplateFont();
  const int lfh = o.LogFont ? o.LogFont->lfHeight : f.Height;
  f.Height = std::clamp(TruncD(lfh * area.ZoomY), -PxVectMaxFontHeight, PxVectMaxFontHeight);
  if (f.Height == 0) f.Height = -1;
  f.Color = o.PenColor;
  c->Font() = f;
  const int w = c->TextWidth(*o.Text), h = c->TextHeight(*o.Text);
  // The label goes on the side facing away from the line. With the anchor at (10,50), the other
  // end at (100,20) and text 30 x 12, it starts at (-20,50), left of and below the line.
  const int lx = anchor.X < other.X ? anchor.X - w : anchor.X;
  const int ly = anchor.Y < other.Y ? anchor.Y - h : anchor.Y;
  c->Brush() = TBrush{o.LabelBrushColor, static_cast<TBrushStyle>(o.LabelBrushStyle)};
  Rect(c, C(lx), C(ly), C(lx + w + 1), C(ly + h + 1));
  c->Brush().Style = bsClear;
  const double a = f.Escapement / 10.0 * M_PI / 180.0;
  const int dy = TruncD((h - std::cos(a) * h + std::sin(a) * w) / 2);
  const int dx = TruncD(std::fabs(std::sin(a) * h));
  c->TextOut(C(lx + dx), C(ly + dy), *o.Text);
  // The label lies outside the line's own box, so without these two calls a repaint or copy back
  // based on DrawnBounds would cut it off.
  Widen(o.DrawnBounds, lx, ly);
  Widen(o.DrawnBounds, lx + w, ly + h);
}

void TPxVectCore::DrawMemoObject(TPxVObject& o, TCanvas* c, const TPxVectDrawArea& area, const TRect& r) {
  const TRect box = Ordered(r.Left, r.Top, r.Right, r.Bottom);
  Widen(o.DrawnBounds, box.Left, box.Top);
  Widen(o.DrawnBounds, box.Right, box.Bottom);
  if (area.Screen && FEditedObject >= 0 && &o == Obj(FEditedObject)) return;
  TPxTextControl t = MemoControl(o);
  t.ScaleFactor = area.ZoomY;
  t.AlphaPass = FInAlphaPass;
  // The size is given in unscaled image units and the zoom separately through ScaleFactor, while
  // the position is already in device pixels.
  const TSize size = MemoBoxSize(o);
  t.LayoutAndPaint(c, box.Left, box.Top, size.cx, size.cy);
}

// Builds a fresh control from the object's current fields for each call. It must run after the
// alpha pass has swapped the colours, since the text, text background and box colours are copied
// here.
TPxTextControl TPxVectCore::MemoControl(const TPxVObject& o) const {
  TPxTextControl t;
  for (int i = 0; i < 4; ++i) t.Margins[i] = o.MemoMargins[i];
  TFont f = o.LogFont ? FontFromLog(*o.LogFont) : TemplateFont();
  // A memo is laid out unturned, even when its font carries an angle.
  f.Escapement = 0;
  f.Color = o.PenColor;
  t.Font = f;
  t.TextBackColor = o.BrushColor;
  t.TextBackStyle = o.MemoTextBrushStyle;
  t.Alignment = o.TextAlign;
  t.BoxBrushColor = o.BrushColor;
  t.BoxBrushStyle = o.BrushStyle;
  t.UniformFormat = o.MemoUniformFormat;
  t.AutoGrow = o.TextAutoSize;
  t.LineSpacing = std::clamp(o.MemoLineSpacing, -PxVectMaxFontHeight, PxVectMaxFontHeight);
  t.FramePenColor = o.MemoBorderColor;
  t.FramePenStyle = o.MemoBorderStyle > psInsideFrame ? uint8_t(psSolid) : o.MemoBorderStyle;
  t.FixedLineHeight = o.MemoLineHeight;
  t.Reset(o.Text, o.MemoFormatIndexes, o.MemoFormats);
  return t;
}

TSize TPxVectCore::MemoBoxSize(const TPxVObject& o) {
  // A box far larger than any page is laid out only as large as the limit.
  const int64_t w = int64_t(o.Right) - o.Left, h = int64_t(o.Bottom) - o.Top;
  return {static_cast<int>(std::clamp<int64_t>(std::llabs(w), 0, 1 << 16)),
          static_cast<int>(std::clamp<int64_t>(std::llabs(h), 0, 1 << 16))};
}

// ---------------------------------------------------------------- grips

void TPxVectCore::DrawGrips(TCanvas* canvas, const TPxVectDrawArea& area) {
  // The grip size is in device pixels and is not multiplied by the zoom, so grips stay equally
  // large to grab at any magnification.
  const int g = FGripHalfSize;
  canvas->Pen() = TPen{0, 1, psSolid, pmCopy};
  canvas->Brush() = TBrush{0, bsSolid};
  for (int h : std::vector<int>(FSelection)) {
    const TPxVObject* o = Obj(h);
    if (!o) continue;
    std::vector<TPoint> pts;
    if (o->Kind == vokAngle) {
      // An angle has a grip on each of its defining points, not on its box.
      for (const TPoint& p : o->AnglePoints) pts.push_back({area.ToX(p.X), area.ToY(p.Y)});
    } else {
      const int x1 = area.ToX(o->Left), y1 = area.ToY(o->Top), x2 = area.ToX(o->Right), y2 = area.ToY(o->Bottom);
      if (area.Screen && !Overlaps(Ordered(x1, y1, x2, y2), area.Visible)) continue;
      pts = {{x1, y1}, {x2, y2}};
      // Line-like objects keep only their two end grips. Others add the two remaining corners and
      // the four edge middles, eight in all.
      if (o->Kind != vokLine && o->Kind != vokRuler && o->Kind != vokLineLabel) {
        const int mx = x1 + (x2 - x1) / 2, my = y1 + (y2 - y1) / 2;
        pts.insert(pts.end(), {{x2, y1}, {x1, y2}, {mx, y1}, {mx, y2}, {x1, my}, {x2, my}});
      }
    }
    for (const TPoint& p : pts) {
      if (FGripImage) canvas->Draw(C(p.X - FGripImage->Width() / 2), C(p.Y - FGripImage->Height() / 2), FGripImage.get());
      else Rect(canvas, C(p.X - g), C(p.Y - g), C(p.X + g), C(p.Y + g));
    }
  }
}

// ---------------------------------------------------------------- burn-in

// White-outs (solid boxes without an outline) and highlights need no
// canvas: on 24-bit and 1-bit pages they are written straight into the
// rows, with the same pixels the canvas would paint.
bool TPxVectCore::BurnBoxesDirectly(TPxBitmap* image, int hobj) {
  // Either burns in all requested objects or returns false before changing a pixel. The first loop
  // checks the whole list for that reason, so the caller can fall back to the canvas without boxes
  // being applied twice.
  const TPxBitmapPixelFormat pf = image->PixelFormat();
  // Handlers need a canvas and alpha drawing needs the work bitmaps, so any of these rules out the
  // direct path.
  if ((pf != px24RGB && pf != px1g) || FAlphaDrawing || OnBeforeDrawObject || OnAfterDrawObject) return false;
  std::vector<int> list;
  if (hobj == -2) hobj = static_cast<int>(FObjects.size()) - 1;
  if (hobj >= 0) list.push_back(hobj);
  else list = FZOrder;
  for (int h : list) {
    const TPxVObject* o = Obj(h);
    if (!o) continue;
    if (!(o->Style & vosVisible)) continue;
    if (o->Kind != vokBox) return false;
    if (!o->Highlight && !(o->BrushStyle == bsSolid && o->PenStyle == psClear)) return false;
  }
  const int W = image->Width(), H = image->Height();
  for (int h : list) {
    TPxVObject* o = Obj(h);
    if (!o || !(o->Style & vosVisible)) continue;
    if (o->Highlight) o->PenWidth = 1;
    // The coordinates are used as they are, without an area, since on this path one object unit is
    // one image pixel.
    const TRect box = Ordered(o->Left, o->Top, o->Right, o->Bottom);
    const int x1 = std::max(box.Left, 0), y1 = std::max(box.Top, 0);
    const int x2 = std::min(box.Right, W - 1), y2 = std::min(box.Bottom, H - 1);
    if (x1 > x2 || y1 > y2) continue;
    const TCanvasColor c = ResolveCanvasColor(o->BrushColor);
    const uint8_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    if (pf == px24RGB) {
      for (int y = y1; y <= y2; ++y) {
        uint8_t* p = image->ScanLine(y) + 3 * x1;
        for (int x = x1; x <= x2; ++x, p += 3) {
          if (o->Highlight) {
            p[0] &= b;
            p[1] &= g;
            p[2] &= r;
          } else {
            p[0] = b;
            p[1] = g;
            p[2] = r;
          }
        }
      }
      continue;
    }
    // 1-bit: what the 24-bit drawing turned into by the mid-level threshold.
    // A highlight leaves black black and white white when its colour is
    // light, and turns the box black when it is dark.
    const bool light = (r * 299 + g * 587 + b * 114 + 500) / 1000 >= 128;
    // Yellow (255,255,0) has a luminance of 226 and counts as light, so the page stays as it is;
    // pure blue has 29 and falls through to be painted black.
    if (o->Highlight && light) continue;
    for (int y = y1; y <= y2; ++y) {
      uint8_t* row = image->ScanLine(y);
      for (int x = x1; x <= x2; ++x) {
        // The leftmost pixel of a byte is its highest bit: x = 10 is bit 0x20 of byte 1.
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        if (light) row[x >> 3] |= bit;
        else row[x >> 3] &= static_cast<uint8_t>(~bit);
      }
    }
  }
  return true;
}

// Burns the objects into the image by the cheapest route that fits: directly into the rows, onto
// the image's own system bitmap, or through a 24-bit work copy. In the last case only pixels that
// changed are converted back, unless the format has no writer here.
void TPxVectCore::DrawObjectsToBitmap(TPxBitmap* image, bool antialias, int hobj) {
  if (!image || image->IsEmpty() || FZOrder.empty()) return;
  if (!antialias && image->Location() != pxTBitmap && BurnBoxesDirectly(image, hobj)) return;
  // Anti-aliasing goes through the work bitmap for the call.
  const bool flag = FAlphaDrawing;
  if (antialias) FAlphaDrawing = true;
  // The destructor puts FAlphaDrawing back on every return below, so a burn-in with anti-aliasing
  // does not change how the screen is drawn.
  struct TRestore {
    bool& F;
    bool V;
    ~TRestore() { F = V; }
  } restore{FAlphaDrawing, flag};
  const int W = image->Width(), H = image->Height();
  const TPxBitmapPixelFormat pf = image->PixelFormat();
  TPxVectDrawArea area;
  // Straight into a 24-bit system bitmap.
  if (pf == px24RGB && image->Location() == pxTBitmap && image->GetTBitmap()) {
    DrawObjectsTo(image->GetTBitmap(), area, hobj, antialias);
    return;
  }
  // Otherwise through a 24-bit work copy; the pristine copy tells which
  // pixels an object painted.
  TPxBitmap rgb;
  rgb.SetLocation(pxMemory);
  if (pf != px24RGB) {
    rgb.Assign(image);
    rgb.ConvertPixelFormat(px24RGB);
    rgb.FreeAlphaChannel();
  }
  TPxBitmap* source = pf == px24RGB ? image : &rgb;
  TBitmap work;
  work.SetPixelFormat(pf24bit);
  work.SetSize(W, H);
  const size_t rowBytes = static_cast<size_t>(W) * 3;
  // Copied row by row because the two bitmaps may pad their rows differently.
  for (int y = 0; y < H; ++y) std::memcpy(work.ScanLine(y), source->ScanLine(y), rowBytes);
  TRect b = DrawObjectsTo(&work, area, hobj, antialias);
  b.Left = std::max(b.Left, 0);
  b.Top = std::max(b.Top, 0);
  b.Right = std::min(b.Right, W - 1);
  b.Bottom = std::min(b.Bottom, H - 1);
  // Nothing was painted inside the page, which includes the empty Far box, so the image is left
  // untouched.
  if (b.Left > b.Right || b.Top > b.Bottom) return;
  if (pf == px24RGB) {
    for (int y = b.Top; y <= b.Bottom; ++y)
      std::memcpy(image->ScanLine(y) + 3 * b.Left, work.ScanLine(y) + 3 * b.Left, static_cast<size_t>(b.Right - b.Left + 1) * 3);
    return;
  }
  bool fallback = false;
  for (int y = b.Top; y <= b.Bottom && !fallback; ++y) {
    const uint8_t* w = work.ScanLine(y);
    const uint8_t* o = rgb.ScanLine(y);
    for (int x = b.Left; x <= b.Right; ++x) {
      const uint8_t* wp = w + 3 * x;
      // Pixels the objects did not change keep their original value and are not reduced to 8 bits
      // per channel on the way through the work copy.
      if (std::memcmp(wp, o + 3 * x, 3) == 0) continue;
      const int bl = wp[0], gr = wp[1], rd = wp[2];
      // The weights add up to 1000 and + 500 rounds, so white gives exactly 255 and black 0.
      const int lum = (rd * 299 + gr * 587 + bl * 114 + 500) / 1000;
      switch (pf) {
        case px1g: {  // a fixed mid-level threshold; set bits are white
          uint8_t* row = image->ScanLine(y);
          const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
          if (lum >= 128) row[x >> 3] |= bit;
          else row[x >> 3] &= static_cast<uint8_t>(~bit);
          break;
        }
        case px8g: image->ScanLine(y)[x] = static_cast<uint8_t>(lum); break;
        // Multiplying by 257 stretches 0..255 over the full 16-bit range: 255 * 257 = 65535.
        case px16g: image->SetWord(x, y, static_cast<uint16_t>(lum * 257)); break;
        case px32f: image->SetFloat(x, y, lum / 255.0f); break;
        case pxRGB48:
          image->SetRGB48(x, y, {static_cast<uint16_t>(rd * 257), static_cast<uint16_t>(gr * 257), static_cast<uint16_t>(bl * 257)});
          break;
        case pxCMYK:
          image->SetCMYK(x, y, UnpackCMYKColor(RgbToCmyk(PackRGBColor(TRGBColor{uint8_t(bl), uint8_t(gr), uint8_t(rd)}))));
          break;
        case px8p: {
          TRGBColor* pal = image->Palette();
          const int count = std::max(1, std::min(256, image->PaletteColorCount()));
          // Picks the palette entry with the smallest squared RGB distance; on a tie the lower
          // index wins. The largest possible distance, 195075, is far below the starting value, so
          // the first entry is accepted. Without a palette the index is 0.
          int best = 0, bestD = 1 << 30;
          for (int i = 0; pal && i < count; ++i) {
            const int d = (pal[i].r - rd) * (pal[i].r - rd) + (pal[i].g - gr) * (pal[i].g - gr) + (pal[i].b - bl) * (pal[i].b - bl);
            if (d < bestD) bestD = d, best = i;
          }
          image->ScanLine(y)[x] = static_cast<uint8_t>(best);
          break;
        }
        default:
          // The format is the same for the whole page, so this happens at the first changed pixel,
          // before anything has been written to the image.
          fallback = true;
          break;
      }
      if (fallback) break;
    }
  }
  if (fallback) {
    // Formats without a per-pixel writer here: the whole page back through
    // the model's conversion.
    TPxBitmap back;
    back.SetLocation(pxMemory);
    back.Allocate(W, H, px24RGB);
    for (int y = 0; y < H; ++y) std::memcpy(back.ScanLine(y), work.ScanLine(y), rowBytes);
    back.ConvertPixelFormat(pf);
    // The whole page is replaced here, so on this route pixels no object touched have also gone
    // through the 24-bit conversion.
    back.CopyRectTo(image, 0, 0, 0, 0, W, H);
  }
}
