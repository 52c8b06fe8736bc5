// The page view's selection: polygons in the current layer's image
// coordinates, the mask filled from them, the mouse modes that make and
// change them, the outline, the stream form and the overview view.
#include <QElapsedTimer>
#include <QObject>
#include <algorithm>
#include <cmath>

#include "imaging/model/PxGeometry.h"
#include "imaging/model/PxMask.h"
#include "imaging/proc/PxMagicWand.h"
#include "imaging/proc/PxSelectionStream.h"
#include "imaging/views/ImagoView.h"
#include "imaging/views/PxViewModule.h"
#include "platform/core/Canvas.h"
#include "platform/core/Streams.h"
#include "platform/gui/Application.h"
#include "platform/gui/Controls.h"
#include <QGuiApplication>

namespace {

// Keeps a selection in two linked forms: FSelPoints, a list of polygons split by separator points,
// and FMask, the pixels filled from them. Mouse presses start a mode, moves rewrite the points,
// and releases call EndSelection, which fills the mask and decides whether a selection exists.
// Some wand modes write pixels with no points, so code must cope with a mask whose point list is
// empty. While a drag is in progress, bounds and outline come from the points; afterwards they
// come from the mask. Callers clear the mask before EndSelection unless they mean to add to it.
constexpr TPoint kSeparator{PxPolygonSeparator, PxPolygonSeparator};
// Only X is tested, so a point with this X value ends a polygon whatever its Y is. Code that
// shifts or clamps points must skip separators, or neighbouring polygons would join.
bool IsSep(const TPoint& p) { return p.X == PxPolygonSeparator; }
int RoundInt(double v) {
  if (!(v > -2e9 && v < 2e9)) return v > 0 ? 2000000000 : -2000000000;
  return static_cast<int>(std::nearbyint(v));
}
int TruncInt(double v) {
  if (!(v > -2e9 && v < 2e9)) return v > 0 ? 2000000000 : -2000000000;
  return static_cast<int>(std::trunc(v));
}

// The selection base switched to client coordinates while the mouse code
// works, and back.
class TClientBase {
public:
  // The destructor puts the old base back on every return path. Handlers fired inside the scope
  // still see the client base, so coordinates they pass to this view are converted as client
  // positions.
  explicit TClientBase(TImagoView* v) : FV(v), FOld(v->SelectionBase()) { v->SetSelectionBase(pxsbClientArea); }
  ~TClientBase() { FV->SetSelectionBase(FOld); }

private:
  TImagoView* FV;
  TPxSelectionBase FOld;
};

}  // namespace

// ---------------------------------------------------------------- helpers

int TImagoView::ToImageX(int x) const {
  // Converts only when the base is the client area and a layer exists; otherwise the value is
  // taken as an image coordinate already.
  if (FSelectionBase != pxsbClientArea || !CurrentLayerObject()) return x;
  return LayerClientToBitmapX(*CurrentLayerObject(), x);
}

int TImagoView::ToImageY(int y) const {
  if (FSelectionBase != pxsbClientArea || !CurrentLayerObject()) return y;
  return LayerClientToBitmapY(*CurrentLayerObject(), y);
}

// While this is true the mask may lag behind the points, so the SelX1 group and the outline read
// the points instead.
bool TImagoView::InProgress() const {
  return FDrawingPolygon || FDrawingLasso || FDrawingRect || FDrawingCircle || FGripDragged || FRectMoving;
}

// Accepts exactly four points with axis-parallel sides, starting either horizontally or
// vertically. A second polygon makes the list longer and so switches off the grips and the
// rectangle way of moving.
bool TImagoView::IsRectangular() const {
  if (FSelPoints.size() != 4) return false;
  const TPoint* p = FSelPoints.data();
  const bool h0 = p[0].Y == p[1].Y && p[1].X == p[2].X && p[2].Y == p[3].Y && p[3].X == p[0].X;
  const bool v0 = p[0].X == p[1].X && p[1].Y == p[2].Y && p[2].X == p[3].X && p[3].Y == p[0].Y;
  return h0 || v0;
}

// Points lie on pixel edges, so FBX2 and FBY2 are one past the last selected pixel. With no points
// all four bounds become zero.
void TImagoView::SyncBounds() {
  bool first = true;
  for (const TPoint& p : FSelPoints) {
    if (IsSep(p)) continue;
    if (first) FBX1 = FBX2 = p.X, FBY1 = FBY2 = p.Y, first = false;
    FBX1 = std::min(FBX1, p.X), FBX2 = std::max(FBX2, p.X);
    FBY1 = std::min(FBY1, p.Y), FBY2 = std::max(FBY2, p.Y);
  }
  if (first) FBX1 = FBY1 = FBX2 = FBY2 = 0;
}

// The limits are 0 to w and 0 to h inclusive, because an edge at w is what takes in the last
// column. Without a bitmap all real points collapse to zero.
void TImagoView::ClampSelectionPoints() {
  const int w = FPxBitmap ? FPxBitmap->Width() : 0, h = FPxBitmap ? FPxBitmap->Height() : 0;
  for (TPoint& p : FSelPoints)
    if (!IsSep(p)) p.X = std::clamp(p.X, 0, w), p.Y = std::clamp(p.Y, 0, h);
  SyncBounds();
}

// Takes client coordinates whatever the selection base is, since it converts them directly and not
// through ToImageX.
bool TImagoView::OverSelectedPixel(int x, int y) const {
  if (!FHasSelection || !CurrentLayerObject()) return false;
  const int ix = LayerClientToBitmapX(*CurrentLayerObject(), x), iy = LayerClientToBitmapY(*CurrentLayerObject(), y);
  return FMask->GetPixel(ix, iy) != 0;
}

// A positive ratio is height divided by width. Zero means a rectangle of fixed size, which is why
// it also takes away pxsoSizeable; -1 leaves the shape free unless a square or circle is asked
// for.
void TImagoView::SetAspectRatio(double ratio) {
  FAspectRatio = ratio;
  if (ratio != 0) FSelectionOptions |= pxsoSizeable;
  else FSelectionOptions &= static_cast<TPxSelectionOptions>(~pxsoSizeable);
}

int TImagoView::TimerInterval() const { return FTimer->Interval(); }

// ---------------------------------------------------------------- making

void TImagoView::MakeRect(int x1, int y1, int x2, int y2, bool keepInside, bool square, bool add) {
  // A zero side returns before anything is changed, so the earlier points and mask stay as they
  // were. The test is made on the unconverted coordinates.
  if (x1 == x2 || y1 == y2) return;
  x1 = ToImageX(x1), y1 = ToImageY(y1), x2 = ToImageX(x2), y2 = ToImageY(y2);
  const int w = FPxBitmap->Width(), h = FPxBitmap->Height();
  FHasSelection = true;
  if (add && !FSelPoints.empty()) FSelPoints.push_back(kSeparator);
  else FSelPoints.clear();
  if (!add) FMask->Clear();
  if (square && FAspectRatio == -1) y2 = y1 + (x2 - x1);
  if (FAspectRatio > 0) {
    const double r = FAspectRatio;
    // The height follows from the width: a width of 100 at ratio 0.5 gives 50. If that leaves the
    // image, x2 is solved from the row at the border. With h 100, x1 10, y1 80 and ratio 0.5, x2
    // becomes (19 + 5) / 0.5 = 48, and the clamp below cuts y2 to 100.
    y2 = RoundInt((x2 - x1) * r) + y1;
    if (y2 >= h) x2 = RoundInt((h - y1 - 1 + x1 * r) / r);
    else if (y2 < 0) x2 = RoundInt((x1 * r - y1) / r);
  }
  if (keepInside) {
    // Shifts the rectangle back whole instead of cropping it: with w 100, the span 90 to 120 gets
    // dx -20 and becomes 70 to 100. One too large for the image is still cropped by the clamps
    // that follow.
    const int dx = std::min(x1, x2) < 0 ? -std::min(x1, x2) : (std::max(x1, x2) > w ? w - std::max(x1, x2) : 0);
    const int dy = std::min(y1, y2) < 0 ? -std::min(y1, y2) : (std::max(y1, y2) > h ? h - std::max(y1, y2) : 0);
    x1 += dx, x2 += dx, y1 += dy, y2 += dy;
  }
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // The first corner stops at w - 1 and the second at w, so a rectangle wholly beyond the right
  // border ends up as the last column, 99 to 100 for w 100.
  x1 = std::clamp(x1, 0, std::max(0, w - 1)), y1 = std::clamp(y1, 0, std::max(0, h - 1));
  x2 = std::clamp(x2, 0, w), y2 = std::clamp(y2, 0, h);
  // The corners run clockwise from the top left. IsRectangular relies on neighbours sharing a
  // coordinate, so the order matters.
  FSelPoints.insert(FSelPoints.end(), {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}});
  SyncBounds();
  FOutlineVisible = true;
}

void TImagoView::SelectRect(int x1, int y1, int x2, int y2, bool add) {
  MakeRect(x1, y1, x2, y2, false, false, add);
  // MakeRect skips its own clear when a side is zero. Clearing here as well means EndSelection
  // fills the mask from the remaining points alone.
  if (!add) FMask->Clear();
  EndSelection();
  FBackBufferDirty = true;
  Update();
}

void TImagoView::AddSelectionPoint(int x, int y) {
  if (!FPxBitmap) return;
  // Adds only to the outline; the mask does not change until EndSelection runs.
  TPoint p{std::clamp(ToImageX(x), 0, FPxBitmap->Width()), std::clamp(ToImageY(y), 0, FPxBitmap->Height())};
  FSelPoints.push_back(p);
  SyncBounds();
  FOutlineVisible = true;
  if (IsPlaced()) Invalidate();
}

// Turns the points into mask pixels on top of what the mask already holds. A failed resize returns
// with the points and FHasSelection untouched. An empty point list is valid and keeps a mask made
// by the wand.
void TImagoView::EndSelection() {
  if (!FPxBitmap) return;
  const int w = FPxBitmap->Width(), h = FPxBitmap->Height();
  try {
    if (FMask->Width() != w || FMask->Height() != h) FMask->Resize(w, h);
  } catch (...) {
    return;
  }
  if (!FSelPoints.empty()) FMask->AddPolygons(1, FSelPoints.data(), static_cast<int>(FSelPoints.size()));
  // Points that enclose no pixel, such as a single click, leave the mask empty. They are dropped
  // so that no outline remains without a selection.
  if (FMask->IsEmpty()) {
    FHasSelection = false;
    FSelPoints.clear();
    SyncBounds();
  } else {
    FHasSelection = true;
    if ((FSelectionOptions & pxsoAnimated) && !FTimer->Enabled()) FTimer->SetEnabled(true);
  }
}

// Also ends any drag or polygon in progress, so it is used to start afresh as well as to remove a
// selection. It does not fire OnSelectionChange; callers that need it do so themselves.
void TImagoView::Deselect() {
  FOutlineVisible = false;
  FSelPoints.clear();
  SyncBounds();
  FMask->Clear();
  FHasSelection = false;
  FDrawingPolygon = FDrawingLasso = FDrawingRect = FDrawingCircle = false;
  FGripDragged = 0;
  FRectMoving = false;
  FMoveState = -1;
  RestoreCursor();
  Update();
}

void TImagoView::MoveSelection(int dx, int dy) {
  if (!FPxBitmap || !FHasSelection) return;
  const int w = FPxBitmap->Width(), h = FPxBitmap->Height();
  const bool cut = FSelectionOptions & pxsoCutBorders;
  // Makes InProgress true, so that bounds and outline follow the four points during the move.
  // SelMouseUp clears it.
  FRectMoving = IsRectangular();
  if (!FSelPoints.empty()) {
    if (!cut) {
      // Keeps the whole selection inside: with w 100 and bounds 20 to 50, dx may run from -20 to
      // 50. The inner max keeps the upper limit from falling below the lower one, which std::clamp
      // does not allow.
      dx = std::clamp(dx, -FBX1, std::max(-FBX1, w - FBX2));
      dy = std::clamp(dy, -FBY1, std::max(-FBY1, h - FBY2));
    } else {
      // With borders cut, at least one column and one row must stay in the image. Bounds 20 to 50
      // in a width of 100 allow dx from -49 to 79.
      dx = std::clamp(dx, -(FBX2 - 1), std::max(-(FBX2 - 1), w - 1 - FBX1));
      dy = std::clamp(dy, -(FBY2 - 1), std::max(-(FBY2 - 1), h - 1 - FBY1));
    }
  }
  if (FRectMoving) {
    // A rectangle is simply filled again from its moved corners. Other shapes have their pixels
    // translated, because the mask may hold wand pixels that no polygon describes.
    FMask->Clear();
  } else {
    int mx = dx, my = dy;
    FMask->Translate(mx, my, cut);
    if (FSelPoints.empty()) dx = mx, dy = my;
  }
  for (TPoint& p : FSelPoints)
    if (!IsSep(p)) p.X += dx, p.Y += dy;
  // Points pushed past the border are pulled back to it for good, so moving the selection inwards
  // again does not restore the part that was cut.
  ClampSelectionPoints();
  EndSelection();
}

int TImagoView::SelX1() const {
  if (InProgress()) return FBX1;
  return FMask->IsEmpty() ? 0 : FMask->X1();
}
int TImagoView::SelY1() const {
  if (InProgress()) return FBY1;
  return FMask->IsEmpty() ? 0 : FMask->Y1();
}
int TImagoView::SelX2() const {
  // The point bounds are exclusive while the mask's X2 is inclusive, hence the minus one: points
  // from 10 to 20 report 19.
  if (InProgress()) return FBX2 - 1;
  return FMask->IsEmpty() ? 0 : FMask->X2();
}
int TImagoView::SelY2() const {
  if (InProgress()) return FBY2 - 1;
  return FMask->IsEmpty() ? 0 : FMask->Y2();
}

// ---------------------------------------------------------------- magic wand, zoom

void TImagoView::MagicWandAt(int x, int y, bool add) {
  if (!FPxBitmap || FPxBitmap->IsEmpty()) return;
  // In the client base, clicks beside the drawn image are refused before conversion. The second
  // range test applies to either base.
  if (FSelectionBase == pxsbClientArea &&
      (x < FOffsetX || y < FOffsetY || x >= FOffsetX + FDrawWidth || y >= FOffsetY + FDrawHeight))
    return;
  const int ix = ToImageX(x), iy = ToImageY(y);
  const int w = FPxBitmap->Width(), h = FPxBitmap->Height();
  if (ix < 0 || iy < 0 || ix >= w || iy >= h) return;
  try {
    if (FMask->Width() != w || FMask->Height() != h || FMask->BitsPerPixel() != 1) {
      if (FMask->BitsPerPixel() != 1) FMask->AllocateBits(w, h, 1);
      else FMask->Resize(w, h);
    }
  } catch (...) {
    return;
  }
  // Holds back DrawSelectionOutline while the mask is half built; it must be reset before the
  // final Update.
  FWandBusy = true;
  // These two modes write pixels straight into the mask and leave no polygon behind. The other
  // modes trace an outline into FSelPoints and let EndSelection fill it.
  if (FMagicWandMode == 1 || FMagicWandMode == 2) {
    if (!add) {
      FMask->Clear();
      FSelPoints.clear();
      SyncBounds();
    }
    if (FMagicWandMode == 1) FloodFillRegionMask(FPxBitmap, ix, iy, 1, FMask.get(), FMagicWandTolerance, FMagicWandGrow);
    else SelectColorMask(FPxBitmap, ix, iy, 1, FMask.get(), FMagicWandTolerance);
    FMask->SyncFull();
    FHasSelection = !FMask->IsEmpty();
    if (FHasSelection && (FSelectionOptions & pxsoAnimated)) FTimer->SetEnabled(true);
  } else {
    // An empty trace leaves the current selection alone, even when not adding.
    const std::vector<TPoint> pts = TraceRegionOutline(FPxBitmap, ix, iy, FMagicWandTolerance, FMagicWandGrow);
    if (!pts.empty()) {
      FHasSelection = true;
      if (add && !FSelPoints.empty()) FSelPoints.push_back(kSeparator);
      else if (!add) FSelPoints.clear();
      for (TPoint p : pts) FSelPoints.push_back({std::clamp(p.X, 0, w), std::clamp(p.Y, 0, h)});
      SyncBounds();
      if (!add) FMask->Clear();
      EndSelection();
    }
  }
  FWandBusy = false;
  FOutlineVisible = FHasSelection;
  Update();
}

void TImagoView::ZoomSelection(bool keepAspect) {
  if (!FHasSelection) return;
  // The bounds must be read before Deselect, which clears the mask and points they come from.
  const int x1 = SelX1(), y1 = SelY1();
  const int w = SelX2() - x1 + 1, h = SelY2() - y1 + 1;
  if (w < 2 || h < 2 || x1 < 0 || y1 < 0) return;
  Deselect();
  if (keepAspect) {
    // Zoom is in percent: a client width of 400 over a selection 200 wide gives 200. The smaller
    // of the two quotients lets both sides fit.
    SetZoom(std::min(ClientHeight() / (h / 100.0), ClientWidth() / (w / 100.0)));
  } else {
    SetZoomX(ClientWidth() / (w / 100.0));
    SetZoomY(ClientHeight() / (h / 100.0));
  }
  const double zx = FZoomX / 100, zy = FZoomY / 100;
  // Centres the selection. With x1 50, w 100, zoom 200 percent and a client width of 400, the left
  // edge lies at 100 and half the spare room is 100, so the view starts at 0.
  SetViewXY(TruncInt(x1 * zx) - (ClientWidth() - TruncInt(w * zx)) / 2,
            TruncInt(y1 * zy) - (ClientHeight() - TruncInt(h * zy)) / 2);
}

// ---------------------------------------------------------------- stream and stack

void TImagoView::SaveSelectionToStream(TStream& stream) {
  TPxSelectionState s;
  s.Points = FSelPoints;
  s.BoundsX1 = FBX1, s.BoundsY1 = FBY1, s.BoundsX2 = FBX2, s.BoundsY2 = FBY2;
  s.Selected = FHasSelection;
  // The layer position is stored so that a load in mode 2 can put the selection at the same place
  // on the page under another layer.
  if (TPxLayer* l = CurrentLayerObject()) s.LayerX = l->PosX, s.LayerY = l->PosY;
  PxWriteSelection(stream, s, *FMask);
}

// Reads into local copies first, so a bad stream or a failed mask adjustment returns false with
// the current selection intact. Mode 2 keeps the page position, mode 1 shifts the selection to fit
// a different image size, and other modes keep the coordinates and crop.
bool TImagoView::LoadSelectionFromStream(TStream& stream, int mode) {
  TPxSelectionState s;
  TPxMask m;
  if (!PxReadSelection(stream, s, m)) return false;
  const int w = FPxBitmap ? FPxBitmap->Width() : 0, h = FPxBitmap ? FPxBitmap->Height() : 0;
  try {
    if (mode == 2) {
      s.Points.clear();
      const TPxLayer* l = CurrentLayerObject();
      // A saved layer at 30 and a current one at 10 give dx 20: pixel 5 was at page column 35,
      // which is now pixel 25. The points are dropped, so only the mask carries the selection.
      int dx = s.LayerX - (l ? l->PosX : 0), dy = s.LayerY - (l ? l->PosY : 0);
      // Grows the mask before the shift and crops after it. Cropping first could lose pixels that
      // the shift would bring into the image.
      if (m.Width() < w || m.Height() < h) m.Resize(std::max(m.Width(), w), std::max(m.Height(), h));
      if (!m.IsEmpty() && (dx || dy)) m.Translate(dx, dy, true);
      if (m.Width() != w || m.Height() != h) m.Resize(w, h);
    } else if ((m.Width() != w || m.Height() != h) && !m.IsEmpty()) {
      if (mode == 1) {
        // Shifts left by the overhang but never past column 0. With w 100 and columns 60 to 119
        // the shift is -20, giving 40 to 99; had X1 been 5, it would shift by 5 and the rest would
        // be cropped.
        int dx = m.X2() >= w ? -std::min(m.X1(), m.X2() - w + 1) : 0;
        int dy = m.Y2() >= h ? -std::min(m.Y1(), m.Y2() - h + 1) : 0;
        if (dx || dy) {
          m.Translate(dx, dy, true);
          for (TPoint& p : s.Points)
            if (!IsSep(p)) p.X += dx, p.Y += dy;
        }
      }
      m.Resize(w, h);
    } else if (m.Width() != w || m.Height() != h) {
      m.AllocateBits(w, h, 1);
    }
  } catch (...) {
    return false;
  }
  SuspendUpdate();
  FMask->AllocateBits(m.Width(), m.Height(), m.BitsPerPixel());
  if (m.Bits()) std::copy(m.Bits(), m.Bits() + int64_t(m.RowLength()) * m.Height(), FMask->Bits());
  // The bits were copied raw, so the bounds and the full flag have to be carried over separately
  // to match them.
  FMask->SetBoundingBox(m.X1(), m.Y1(), m.X2(), m.Y2());
  FMask->SetFull(m.Full());
  FSelPoints = std::move(s.Points);
  ClampSelectionPoints();
  // Judged from the mask that survived cropping, not from the Selected flag in the stream. If
  // nothing is left, Deselect also ends any drag, and the load still counts as successful.
  FHasSelection = !FMask->IsEmpty();
  ResumeUpdate();
  if (!FHasSelection) Deselect();
  else {
    FOutlineVisible = true;
    if ((FSelectionOptions & pxsoAnimated) && !FTimer->Enabled()) FTimer->SetEnabled(true);
    Update();
  }
  return true;
}

void TImagoView::PushSelection() {
  TMemoryStream ms;
  SaveSelectionToStream(ms);
  const auto* p = static_cast<const uint8_t*>(ms.Memory());
  FSelectionStack.emplace_back(p, p + ms.Size());
}

void TImagoView::PopSelection(bool remove, int mode) {
  if (FSelectionStack.empty()) return;
  // Copied out because pop_back destroys the entry before the stream reads it. With remove false
  // the entry stays for another use.
  std::vector<uint8_t> data = FSelectionStack.back();
  if (remove) FSelectionStack.pop_back();
  TReadOnlyMemoryStream ms(data.data(), static_cast<int64_t>(data.size()));
  LoadSelectionFromStream(ms, mode);
}

// ---------------------------------------------------------------- mouse

void TImagoView::OffsetSelection(int dx, int dy) {
  // After a scroll of 10 to the right, the image pixel that was at client column 50 is at 40. The
  // stored mouse positions move with it, so the drag start stays on the same image pixel.
  FSelDownX -= dx, FSelDownY -= dy;
  FSelLastX -= dx, FSelLastY -= dy;
  FDownX -= dx, FDownY -= dy;
  FDownRawX -= dx, FDownRawY -= dy;
}

// Scrolls by as far as the mouse lies outside the visible area, so a larger overshoot scrolls
// faster. With MousePositionHook it repeats until the mouse is back inside or the view stops
// moving; without it, one step is made per call.
void TImagoView::SelectionAutoScroll() {
  if (!MousePositionHook && !isVisible()) return;
  FInAutoScroll = true;
  for (int guard = 0; guard < 10000; ++guard) {
    const TPoint m = MousePositionHook ? MousePositionHook(this) : TPoint{FSelCurX, FSelCurY};
    int dx = 0, dy = 0;
    if (m.X < FOffsetX) dx = m.X - FOffsetX;
    else if (m.X > FOffsetX + FVisibleWidth - 1) dx = m.X - (FOffsetX + FVisibleWidth - 1);
    if (m.Y < FOffsetY) dy = m.Y - FOffsetY;
    else if (m.Y > FOffsetY + FVisibleHeight - 1) dy = m.Y - (FOffsetY + FVisibleHeight - 1);
    if (!dx && !dy) break;
    const int ox = FViewX, oy = FViewY;
    SetViewXY(FViewX + dx, FViewY + dy);
    // Uses the distance really scrolled, since it can be less than requested at the end of the
    // image. No movement at all ends the loop.
    const int sx = FViewX - ox, sy = FViewY - oy;
    if (!sx && !sy) break;
    OffsetSelection(sx, sy);
    if (!MousePositionHook) break;  // the mouse does not move by itself
  }
  FInAutoScroll = false;
}

// Returns 1 to 4 for the corners clockwise from the top left, then 5 left, 6 right, 7 top and 8
// bottom, or 0 for none. Corners are tested first, as they overlap the ends of the edges. Shift
// turns grips off so that a drag can add a new shape there.
int TImagoView::SelectionGripAt(int x, int y, uint16_t shift) const {
  if (!(FSelectionOptions & pxsoSizeable) || !IsRectangular() || FDrawingRect || (shift & ssShift)) return 0;
  const TPxLayer* l = CurrentLayerObject();
  if (!l) return 0;
  const int cx1 = LayerBitmapToClientX(*l, FBX1), cy1 = LayerBitmapToClientY(*l, FBY1);
  const int cx2 = LayerBitmapToClientX(*l, FBX2), cy2 = LayerBitmapToClientY(*l, FBY2);
  const TPoint corners[4] = {{cx1, cy1}, {cx2, cy1}, {cx2, cy2}, {cx1, cy2}};
  for (int i = 0; i < 4; ++i)
    if (std::abs(x - corners[i].X) <= FGripSize && std::abs(y - corners[i].Y) <= FGripSize) return i + 1;
  const bool inY = y >= cy1 && y <= cy2, inX = x >= cx1 && x <= cx2;
  if (inY && std::abs(x - cx1) < 3) return 5;
  if (inY && std::abs(x - cx2) < 3) return 6;
  if (inX && std::abs(y - cy1) < 3) return 7;
  if (inX && std::abs(y - cy2) < 3) return 8;
  return 0;
}

// Restores the selection that a zoom press put on the stack. The flag ties each push to a single
// pop, here or in SelMouseUp.
void TImagoView::CancelSelectionDrag() {
  if (FPushedForZoom) {
    FPushedForZoom = false;
    FDrawingRect = false;
    PopSelection(true, 0);
  }
}

bool TImagoView::SelMouseDown(uint16_t shift, int x, int y) {
  TClientBase base(this);
  // A zoom press that never got its release is undone first, so its entry does not stay on the
  // stack.
  if (FPushedForZoom) CancelSelectionDrag();
  const bool shiftHeld = shift & ssShift, addMode = shiftHeld && FShiftAdds;
  const bool alt = (shift & ssAlt) || FForceConstraint;
  FSelDownX = FSelLastX = x, FSelDownY = FSelLastY = y;
  FSelMoved = false;
  // FMoveState is -1 when nothing is being moved and 0 while the selection is dragged.
  FMoveState = -1;
  FGripDragged = 0;
  const bool overSel = (FSelectionOptions & pxsoMoveable) && OverSelectedPixel(x, y);
  if (FMouseInteract & (miSelectPolygon | miSelectLasso)) {
    if (shift & ssDouble) return true;  // the second press of a double click
    if (OnBeforeSelectionChange) OnBeforeSelectionChange(this);
    if (!shiftHeld && overSel && !FDrawingPolygon) {
      FMoveState = 0;
      return true;
    }
    int px = x, py = y;
    // Snapping works in client pixels, so the last point is converted back first. A separator has
    // no position to snap from.
    if (alt && !FSelPoints.empty() && !IsSep(FSelPoints.back()) && CurrentLayerObject()) {
      const TPxLayer& l = *CurrentLayerObject();
      SnapLineEnd(LayerBitmapToClientX(l, FSelPoints.back().X), LayerBitmapToClientY(l, FSelPoints.back().Y), px, py);
    }
    // Only the first press decides between adding and replacing; later presses extend the same
    // polygon.
    if (!FDrawingPolygon) {
      if (addMode && !FSelPoints.empty()) FSelPoints.push_back(kSeparator);
      else Deselect();
    }
    AddSelectionPoint(px, py);
    FDrawingPolygon = true;
    // A lasso sets both drawing flags, so a click-by-click polygon is recognised by
    // FDrawingPolygon without FDrawingLasso.
    FDrawingLasso = (FMouseInteract & miSelectLasso) != 0;
    if (OnSelectionChanging) OnSelectionChanging(this);
  } else if (FMouseInteract & miSelect) {
    if (OnBeforeSelectionChange) OnBeforeSelectionChange(this);
    const int g = shiftHeld ? 0 : SelectionGripAt(x, y, shift);
    if (g) {
      FGripDragged = g;
      // Keeps the bounds from the start of the drag, so the proportions used by ResizeByGrip do
      // not drift with rounding at each move.
      FGripBX1 = FBX1, FGripBY1 = FBY1, FGripBX2 = FBX2, FGripBY2 = FBY2;
    } else if (!shiftHeld && overSel) {
      FMoveState = 0;
    } else {
      FDrawingRect = true;
      // Remembers how many points came before this shape. Each move cuts the list back to that
      // length, which removes the separator too, and builds the shape anew.
      FDragSubStart = static_cast<int>(FSelPoints.size());
      if (FAspectRatio == 0) {
        // The fixed size is in image pixels and is scaled to client pixels, then centred on the
        // mouse: a width of 100 at 50 percent gives 50, so it starts 25 to the left.
        const int zx = TruncInt(FFixedSelW * FZoomX / 100) / 2, zy = TruncInt(FFixedSelH * FZoomY / 100) / 2;
        MakeRect(x - zx, y - zy, x - zx + TruncInt(FFixedSelW * FZoomX / 100), y - zy + TruncInt(FFixedSelH * FZoomY / 100),
                 !(FSelectionOptions & pxsoSizeable), false, addMode);
      }
      if (OnSelectionChanging) OnSelectionChanging(this);
    }
  } else if (FMouseInteract & miSelectZoom) {
    FDrawingRect = true;
    FDragSubStart = 0;
    if (OnSelectionChanging) OnSelectionChanging(this);
    // The zoom rectangle overwrites the user's selection while it is dragged, so that selection is
    // saved here and restored after the zoom.
    PushSelection();
    FPushedForZoom = true;
  } else if (FMouseInteract & miSelectCircle) {
    if (OnBeforeSelectionChange) OnBeforeSelectionChange(this);
    if (overSel) {
      FMoveState = 0;
    } else {
      FDrawingCircle = true;
      FDragSubStart = static_cast<int>(FSelPoints.size());
      FOutlineVisible = true;
      if (OnSelectionChanging) OnSelectionChanging(this);
    }
  } else if (FMouseInteract & miSelectMagicWand) {
    if (OnBeforeSelectionChange) OnBeforeSelectionChange(this);
    // The press only decides whether this is a move; the wand itself runs on release.
    if (overSel) FMoveState = 0;
  }
  return true;
}

void TImagoView::DropDragSubPolygon(uint16_t shift) {
  // The length check covers a list that has been shortened since the press; resizing beyond its
  // end would append points.
  const bool addMode = (shift & ssShift) && FShiftAdds;
  if (addMode && FDragSubStart >= 0 && FDragSubStart <= static_cast<int>(FSelPoints.size()))
    FSelPoints.resize(static_cast<size_t>(FDragSubStart));
  else if (!addMode)
    FSelPoints.clear();
}

// Works in image pixels from the current bounds and writes only points; the mask follows on
// release. It replaces the whole list, which is sound because grips exist only for a lone
// rectangle.
void TImagoView::ResizeByGrip(int mx, int my, uint16_t shift) {
  const int w = FPxBitmap->Width(), h = FPxBitmap->Height();
  int g = FGripDragged;
  const bool keep = (shift & ssAlt) || FForceConstraint || FAspectRatio > 0;
  double r = 1;
  if (keep) {
    // Here r is width divided by height, the inverse of FAspectRatio.
    if (FAspectRatio > 0) r = 1 / FAspectRatio;
    else {
      if (FGripBY2 - FGripBY1 + 1 == 0) return;
      r = double(FGripBX2 - FGripBX1 + 1) / (FGripBY2 - FGripBY1 + 1);
    }
    const int x1 = FBX1, y1 = FBY1, x2 = FBX2, y2 = FBY2;
    // With fixed proportions one mouse coordinate is derived from the other, and edge grips act as
    // a corner: 5 and 7 as 1, 6 and 8 as 3. The loops step the mouse back until the derived value
    // is inside the image. For grip 3 with x1 and y1 at 10, r 2 and mx 49, my becomes 9 + 40 / 2 =
    // 29.
    switch (g) {
      case 1: case 5:
        for (my = RoundInt(y2 + 1 - (x2 - mx + 1) / r); my < 0 && mx < x2; my = RoundInt(y2 + 1 - (x2 - mx + 1) / r)) ++mx;
        g = 1;
        break;
      case 2:
        for (my = RoundInt(y2 - (mx - x1 + 1) / r); my < 0 && mx > x1; my = RoundInt(y2 - (mx - x1 + 1) / r)) --mx;
        break;
      case 3: case 6: my = RoundInt(y1 - 1 + (mx - x1 + 1) / r); g = 3; break;
      case 4:
        for (my = RoundInt(y1 + 1 + (x2 - mx + 1) / r); my > h && mx < x2; my = RoundInt(y1 + 1 + (x2 - mx + 1) / r)) ++mx;
        break;
      case 7:
        for (mx = RoundInt(x2 + 1 - r * (y2 - my + 1)); mx < 0 && my < y2; mx = RoundInt(x2 + 1 - r * (y2 - my + 1))) ++my;
        g = 1;
        break;
      case 8:
        for (mx = RoundInt(x1 - 1 + r * (my - y1 + 1)); mx > w && my > y1; mx = RoundInt(x1 - 1 + r * (my - y1 + 1))) --my;
        g = 3;
        break;
      default: break;
    }
  }
  // The mouse names a pixel while right and bottom bounds are exclusive, so they go one further.
  // Continuing the grip 3 example, 49 and 29 become 50 and 30, a rectangle of 40 by 20.
  if (g == 2 || g == 3 || g == 6) ++mx;
  if (g == 3 || g == 4 || g == 8) ++my;
  int x1 = FBX1, y1 = FBY1, x2 = FBX2, y2 = FBY2;
  // When the mouse meets the opposite side, one pixel of width or height is kept so the rectangle
  // cannot vanish.
  if (g == 2 || g == 3 || g == 6) x2 = mx == x1 ? x1 + 1 : mx;
  if (g == 1 || g == 4 || g == 5) x1 = mx == x2 ? x2 - 1 : mx;
  if (g == 1 || g == 2 || g == 7) y1 = my == y2 ? y2 - 1 : my;
  if (g == 3 || g == 4 || g == 8) y2 = my == y1 ? y1 + 1 : my;
  // Dragging a side past its opposite mirrors the rectangle, so the grip number changes with it: 2
  // becomes 1 horizontally and 3 vertically. The new number is stored because the next move starts
  // from the swapped bounds.
  if (x2 < x1) {
    static const int flipH[9] = {0, 2, 1, 4, 3, 6, 5, 7, 8};
    g = flipH[g];
  }
  if (y2 < y1) {
    static const int flipV[9] = {0, 4, 3, 2, 1, 5, 6, 8, 7};
    g = flipV[g];
  }
  FGripDragged = g;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (keep) {
    // Recomputes the other side when one leaves the image, before the clamp would spoil the
    // proportions. With h 100, x1 10, y1 60 and r 2, x2 becomes 10 + 2 * 39 = 88.
    if (y2 > h) x2 = RoundInt(x1 + r * (h - y1 - 1));
    else if (y1 < 0) x1 = RoundInt(x2 - r * y2);
    else if (x2 > w) y2 = RoundInt((w - x1 - 1) / r + y1);
    else if (x1 < 0) y1 = RoundInt(y2 - x2 / r);
  }
  x1 = std::clamp(x1, 0, w), x2 = std::clamp(x2, 0, w), y1 = std::clamp(y1, 0, h), y2 = std::clamp(y2, 0, h);
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  FSelPoints = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
  SyncBounds();
  if (OnSelectionChanging) OnSelectionChanging(this);
}

void TImagoView::SelMouseMove(uint16_t shift, int x, int y) {
  TClientBase base(this);
  if (!FPxBitmap) return;
  // Once set it stays set until the next press, so a drag that returns to its start is not taken
  // for a click.
  if (x != FSelDownX || y != FSelDownY) FSelMoved = true;
  const bool addMode = (shift & ssShift) && FShiftAdds;
  const bool alt = (shift & ssAlt) || FForceConstraint;
  // Stores the position when the method returns, after the branches have used the previous one.
  // Setting it earlier would make every move distance zero.
  struct TStore {
    TImagoView* V;
    int X, Y;
    ~TStore() { V->FSelLastX = X, V->FSelLastY = Y; }
  } store{this, x, y};
  // Must be set before SelectionAutoScroll, which reads it when there is no mouse hook.
  FSelCurX = x, FSelCurY = y;
  // (x, y) is the mouse now; FSelLastX/Y the previous position, which the
  // auto-scroll moves along with the image.
  if (FGripDragged) {
    // Scrolling comes before the conversion, because the image coordinate under the mouse depends
    // on the view position.
    SelectionAutoScroll();
    ResizeByGrip(ToImageX(x), ToImageY(y), shift);
  } else if (FMoveState == 0) {
    if (FSelectionOptions & pxsoCanScroll) SelectionAutoScroll();
    // Converts both ends and subtracts, so parts of an image pixel are not lost. At 200 percent
    // from the origin, client 10, 11 and 12 map to 5, 5 and 6, and the two steps add up to one
    // pixel.
    const int dx = ToImageX(x) - ToImageX(FSelLastX), dy = ToImageY(y) - ToImageY(FSelLastY);
    if (dx || dy) MoveSelection(dx, dy);
    if (OnSelectionChanging) OnSelectionChanging(this);
  } else if (FDrawingRect) {
    SelectionAutoScroll();
    DropDragSubPolygon(shift);
    const bool add = addMode && !FSelPoints.empty();
    if (FAspectRatio == 0) {
      const int zw = TruncInt(FFixedSelW * FZoomX / 100), zh = TruncInt(FFixedSelH * FZoomY / 100);
      MakeRect(x - zw / 2, y - zh / 2, x - zw / 2 + zw, y - zh / 2 + zh,
               !(FSelectionOptions & pxsoSizeable), alt, add);
    } else {
      MakeRect(FSelDownX, FSelDownY, x, y, !(FSelectionOptions & pxsoSizeable), alt, add);
    }
    if (OnSelectionChanging) OnSelectionChanging(this);
  } else if (FDrawingPolygon) {
    SelectionAutoScroll();
    const TPoint p{ToImageX(x), ToImageY(y)};
    // Moves that stay on the same image pixel add nothing, which keeps repeated points out of the
    // list.
    if (FSelPoints.empty() || !(FSelPoints.back() == p)) AddSelectionPoint(x, y);
    if (OnSelectionChanging) OnSelectionChanging(this);
  } else if (FDrawingCircle) {
    SelectionAutoScroll();
    DropDragSubPolygon(shift);
    if (addMode && !FSelPoints.empty()) FSelPoints.push_back(kSeparator);
    const int dx = std::abs(x - FSelDownX), dy = std::abs(y - FSelDownY);
    int rx, ry;
    // The radii are client distances from the press point, which is the centre. They are divided
    // by the zoom only after the shape rule has been applied.
    if (alt && FAspectRatio == -1) rx = ry = std::max(dx, dy);
    else if (FAspectRatio > 0) rx = std::max(dx, dy), ry = RoundInt(rx * FAspectRatio);
    else rx = dx, ry = dy;
    const double ex = TruncInt(rx / (FZoomX / 100)), ey = TruncInt(ry / (FZoomY / 100));
    const int cx = ToImageX(FSelDownX), cy = ToImageY(FSelDownY);
    const int w = FPxBitmap->Width(), h = FPxBitmap->Height();
    // Takes about one point per pixel of the smaller radius's circumference, with at least 50.
    // Radii of 100 and 20 give 125 points, while a radius of 5 would give 31 and is raised to 50.
    const int n = std::max(TruncInt(2 * M_PI * std::min(ex, ey)), 50);
    for (int k = 0; k < n; ++k) {
      const double a = 2 * M_PI * k / n;
      FSelPoints.push_back({std::clamp(RoundInt(cx + std::cos(a) * ex), 0, w),
                            std::clamp(RoundInt(cy + std::sin(a) * ey), 0, h)});
    }
    SyncBounds();
    // Provisional until the release, when EndSelection decides from the filled mask.
    FHasSelection = true;
    if (IsPlaced()) Invalidate();
    if (OnSelectionChanging) OnSelectionChanging(this);
  }
}

void TImagoView::SelMouseUp(uint16_t shift, int x, int y) {
  TClientBase base(this);
  const bool addMode = (shift & ssShift) && FShiftAdds;
  const bool moved = FSelMoved || x != FSelDownX || y != FSelDownY;
  bool changed = false;
  auto finish = [&] {
    // The mask is cleared only if points can refill it. A moved wand selection has none, and
    // clearing would erase it.
    if (!addMode && !FSelPoints.empty()) FMask->Clear();
    EndSelection();
    FDrawingRect = FDrawingCircle = false;
    FGripDragged = 0;
    FMoveState = -1;
    Update();
    changed = true;
  };
  if (FMouseInteract & miSelectZoom) {
    // Reset before the pop, so that the next press does not restore from the stack a second time.
    // The old selection comes back last, after ZoomSelection has used and removed the zoom
    // rectangle.
    FPushedForZoom = false;
    EndSelection();
    ZoomSelection(FZoomKeepsAspect);
    FDrawingRect = false;
    PopSelection(true, 0);
  } else if (FMouseInteract & (miSelectPolygon | miSelectLasso)) {
    // The mask needs no refill in this branch, as MoveSelection updated it at each step. Releasing
    // the button over an unfinished polygon changes nothing and fires no event.
    if (FMoveState == 0) {
      FMoveState = -1;
      Update();
      changed = true;
    } else if (FDrawingLasso) {
      if (!moved) {
        Deselect();
      } else {
        if (!addMode) FMask->Clear();
        EndSelection();
        FDrawingPolygon = FDrawingLasso = false;
        Update();
      }
      changed = true;
    }
  } else if (FMouseInteract & miSelect) {
    if (moved || FGripDragged || FMoveState == 0) finish();
    else {
      Deselect();
      changed = true;
    }
  } else if (FMouseInteract & miSelectCircle) {
    // A click without a drag removes the selection, except with ratio 0, where the existing points
    // are filled as they are.
    if (!moved && FMoveState != 0 && FAspectRatio != 0) {
      Deselect();
      changed = true;
    } else {
      finish();
    }
  } else if (FMouseInteract & miSelectMagicWand) {
    if (FMoveState != 0) {
      ShowTemporaryCursor(crHourGlass);
      MagicWandAt(x, y, addMode);
      RestoreCursor();
    }
    FMoveState = -1;
    changed = true;
    Update();
  }
  // The flag goes down first, so that bounds are read from the mask again from here on.
  if (FRectMoving) {
    FRectMoving = false;
    EndSelection();
  }
  FDrawingRect = FDrawingCircle = false;
  FGripDragged = 0;
  FMoveState = -1;
  // Fired last, so the handler finds all drag flags reset.
  if (changed && OnSelectionChange) OnSelectionChange(this);
}

void TImagoView::ClosePolygon(uint16_t shift, bool fromDoubleClick) {
  if (!FDrawingPolygon || FDrawingLasso) return;
  // The press of a double click made no point of its own here (the second
  // press is ignored), so its vertex stays unless it repeats the one before.
  const size_t n = FSelPoints.size();
  // After a double click on C the list may end in C, C and one is dropped; with A, B, C nothing
  // is. Without a double click the last point is always removed.
  if (!fromDoubleClick || (n >= 2 && FSelPoints[n - 1] == FSelPoints[n - 2])) {
    if (!FSelPoints.empty()) FSelPoints.pop_back();
  }
  while (!FSelPoints.empty() && IsSep(FSelPoints.back())) FSelPoints.pop_back();
  SyncBounds();
  if (!((shift & ssShift) && FShiftAdds)) FMask->Clear();
  // Reset before Update, so the outline is drawn from the mask and the rubber band is not drawn
  // again.
  FDrawingPolygon = false;
  EndSelection();
  Update();
  if (OnSelectionChange) OnSelectionChange(this);
}

void TImagoView::DblClick() {
  TPxViewControl::DblClick();
  if ((FMouseInteract & miSelectPolygon) && FDrawingPolygon && !FDrawingLasso) {
    // The event brings no modifiers here, so Shift is asked from the application to decide between
    // adding and replacing.
    const Qt::KeyboardModifiers m = QGuiApplication::keyboardModifiers();
    ClosePolygon((m & Qt::ShiftModifier) ? ssShift : 0, true);
  }
}

// ---------------------------------------------------------------- rubber band

// Inverts the pixels of the rubber-band line on the surface; a second call
// puts them back. The line's first pixel (the polygon's last point, which
// the outline redraws) is left alone.
void TImagoView::InvertRubberLine() {
  TCanvas* c = Canvas();
  if (!c) return;
  const int x0 = FRubberA.X, y0 = FRubberA.Y, x1 = FRubberB.X, y1 = FRubberB.Y;
  // One pixel per step along the longer axis avoids inverting a pixel twice. For 10 across and 4
  // down there are 10 steps, and step 5 lies 2 down. Equal ends give no steps.
  const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  const int cw = ClientWidth(), ch = ClientHeight();
  for (int i = 1; i <= n; ++i) {
    const int px = x0 + (x1 - x0) * i / n, py = y0 + (y1 - y0) * i / n;
    if (px >= 0 && py >= 0 && px < cw && py < ch) c->InvertPixel(px, py);
  }
}

// While a polygon (not a lasso) is drawn, the line from its last point to
// the mouse follows the mouse; Alt snaps it like the next click would.
void TImagoView::MoveRubberBand(uint16_t shift, int x, int y) {
  // The old line must be inverted again before FRubberA and FRubberB change, or its pixels would
  // stay on the surface.
  if (FRubberShown) InvertRubberLine();
  FRubberShown = false;
  if (!FDrawingPolygon || FDrawingLasso || FSelPoints.empty() || IsSep(FSelPoints.back()) || !IsPlaced() ||
      !CurrentLayerObject())
    return;
  const TPxLayer& l = *CurrentLayerObject();
  const int ax = LayerBitmapToClientX(l, FSelPoints.back().X), ay = LayerBitmapToClientY(l, FSelPoints.back().Y);
  if ((shift & ssAlt) || FForceConstraint) SnapLineEnd(ax, ay, x, y);
  FRubberA = {ax, ay};
  FRubberB = {x, y};
  InvertRubberLine();
  FRubberShown = true;
}

// A paint has just copied the page onto the surface: the line shown before
// is gone, so it is drawn again while the polygon is still being drawn.
void TImagoView::RubberBandAfterPaint() {
  if (!FRubberShown) return;
  if (FDrawingPolygon && !FDrawingLasso) InvertRubberLine();
  else FRubberShown = false;
}

void TImagoView::SelHover(uint16_t shift, int x, int y) {
  MoveRubberBand(shift, x, y);
  // The cursor is left alone while a polygon is being clicked together. Otherwise the grip handler
  // is called on each hover, with 0 when no grip is under the mouse.
  if (!FDrawingPolygon || FDrawingLasso) {
    const int g = SelectionGripAt(x, y, shift);
    if (OnMouseInResizingGrip) OnMouseInResizingGrip(this, g);
    switch (g) {
      case 1: case 3: ShowTemporaryCursor(crViewResizeNWSE); break;
      case 2: case 4: ShowTemporaryCursor(crViewResizeNESW); break;
      case 5: case 6: ShowTemporaryCursor(crViewResizeWE); break;
      case 7: case 8: ShowTemporaryCursor(crViewResizeNS); break;
      default:
        if ((FSelectionOptions & pxsoMoveable) && OverSelectedPixel(x, y)) ShowTemporaryCursor(crViewMove);
        else RestoreCursor();
    }
  }
  if (OverSelectedPixel(x, y) && OnMouseInSel) OnMouseInSel(this, x, y);
}

// ---------------------------------------------------------------- outline

void TImagoView::DrawSelectionOutline(bool tick) {
  // The dashes advance only on a timer tick and stand still while a mouse button is down.
  if (tick && (FSelectionOptions & pxsoAnimated) && !FMouseDown) FPhase = (FPhase + 1) % 10;
  if (!FOutlineVisible || (!FHasSelection && !InProgress() && FSelPoints.empty())) return;
  if (FUpdateLockCount > 0 || FInAutoScroll || FWandBusy || !IsPlaced() || !CurrentLayerObject()) return;
  TCanvas* c = Canvas();
  if (!c) return;
  const TPxLayer& l = *CurrentLayerObject();
  const TCanvasColor c1 = 0x000000, c2 = 0xFFFFFF;
  // Grips.
  if ((FSelectionOptions & pxsoSizeable) && IsRectangular() && !FDrawingRect) {
    const int x1 = LayerBitmapToClientX(l, FBX1), y1 = LayerBitmapToClientY(l, FBY1);
    const int x2 = LayerBitmapToClientX(l, FBX2), y2 = LayerBitmapToClientY(l, FBY2);
    std::vector<TPoint> at = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
    if (FMidGrips) at.insert(at.end(), {{x1, (y1 + y2) / 2}, {x2, (y1 + y2) / 2}, {(x1 + x2) / 2, y1}, {(x1 + x2) / 2, y2}});
    for (const TPoint& p : at) {
      for (int yy = p.Y - FGripSize; yy <= p.Y + FGripSize; ++yy)
        for (int xx = p.X - FGripSize; xx <= p.X + FGripSize; ++xx) {
          const bool edge = yy == p.Y - FGripSize || yy == p.Y + FGripSize || xx == p.X - FGripSize || xx == p.X + FGripSize;
          c->SetPixel(xx, yy, edge ? c1 : c2);
        }
    }
  }
  // Draws from the points during a drag, and also when points were added but not yet filled into
  // the mask.
  if (InProgress() || FMask->IsEmpty()) {
    // Dashes of 4 pixels in each colour along every edge.
    int dash = FPhase;
    const bool rect = IsRectangular();
    auto edge = [&](TPoint a, TPoint b) {
      const int x0 = LayerBitmapToClientX(l, a.X), y0 = LayerBitmapToClientY(l, a.Y);
      const int x1 = LayerBitmapToClientX(l, b.X), y1 = LayerBitmapToClientY(l, b.Y);
      // Rectangles restart the pattern at each corner, so the dashes do not run along as the size
      // changes. Other shapes carry the count from edge to edge.
      if (rect) dash = 0;
      const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
      for (int i = 0; i <= n; ++i, ++dash) {
        // An edge that shrinks to a single client pixel has n 0; it is drawn as one pixel without
        // dividing.
        const int px = n ? x0 + (x1 - x0) * i / n : x0, py = n ? y0 + (y1 - y0) * i / n : y0;
        c->SetPixel(px, py, (dash / 4) % 2 ? c2 : c1);
      }
    };
    size_t start = 0;
    // Runs one past the end so that the last polygon is finished like those followed by a
    // separator.
    for (size_t i = 0; i <= FSelPoints.size(); ++i) {
      const bool end = i == FSelPoints.size() || IsSep(FSelPoints[i]);
      if (!end) {
        if (i > start) {
          edge(FSelPoints[i - 1], FSelPoints[i]);
          if (OnDrawPolygon) OnDrawPolygon(this, 0, static_cast<int>(i), c, FSelPoints[i - 1]);
        }
        continue;
      }
      // Closes a polygon of two or more points, but leaves the last one open while it is being
      // drawn. For A, B, C, separator, D, E this draws C to A at index 3 and E to D at index 6.
      if (i > start + 1 && (i < FSelPoints.size() || !FDrawingPolygon)) edge(FSelPoints[i - 1], FSelPoints[start]);
      start = i + 1;
    }
  } else if (FOutlineDelay <= 0) {
    const int* g = l.DrawnGeometry;
    if (g[2] <= 0 || g[3] <= 0) return;
    QElapsedTimer t;
    t.start();
    FMask->DrawOutline(c, g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7], FPhase, c2, c1);
    // Slows the timer when drawing is slow: with FTimerTuning at -10, an outline taking 30 ms
    // gives an interval of 300 ms. It never falls below 210 ms.
    const int interval = std::max(210, static_cast<int>(t.elapsed() * 100 / -FTimerTuning));
    if (FTimer->Interval() != interval) FTimer->SetInterval(interval);
  }
}

// ---------------------------------------------------------------- overview

void TImagoView::SetOverviewView(TImagoView* view) {
  if (view == FOverviewView || view == this) return;
  if (FOverviewView) {
    TImagoView* old = FOverviewView;
    // The link is cut before the old view is changed, so OverviewChanged does nothing if those
    // calls lead back here. The old view must also lose its handler, which captures this view, and
    // the bitmap it was given.
    FOverviewView = nullptr;
    QObject::disconnect(old, &QObject::destroyed, this, nullptr);
    old->OnSelectionChanging = nullptr;
    old->SetLayerBitmap(nullptr);
  }
  FOverviewView = view;
  if (!view) return;
  view->SetAutoFit(true);
  view->SetMouseInteract(miSelect);
  view->SetSelectionBase(pxsbBitmap);
  view->SetSelectionOptions(pxsoMoveable | pxsoCanScroll);
  view->SetLayerBitmap(FPxBitmap);
  view->OnSelectionChanging = [this](TImagoView* v) {
    // The guard is shared with OverviewChanged. Dragging the frame scrolls this view, and without
    // it the scroll could set the frame again in the middle of the drag.
    if (FOverviewGuard) return;
    FOverviewGuard = true;
    const double zx = FZoomX / 100;
    SetViewXY(RoundInt(v->SelX1() * zx), RoundInt(v->SelY1() * zx));
    FOverviewGuard = false;
  };
  // Using this view as context lets Qt drop the connection when it is destroyed. The pointer is
  // only compared, not used, as the other view is already going away.
  QObject::connect(view, &QObject::destroyed, this, [this, view]() {
    if (FOverviewView == view) FOverviewView = nullptr;
  });
  view->Update();
  OverviewChanged();
}

void TImagoView::OverviewChanged() {
  if (!FOverviewView || FOverviewGuard) return;
  FOverviewGuard = true;
  // Ratio 0 makes the frame a fixed shape without grips, so the user can move it but not resize
  // it.
  FOverviewView->SetAspectRatio(0);
  // The overview works in bitmap coordinates, so columns and rows pass unconverted. A first column
  // of 10 with 30 visible gives 10 to 40, the end being exclusive.
  FOverviewView->SelectRect(FFirstColumn, FFirstRow, FFirstColumn + FVisibleColumns, FFirstRow + FVisibleRows);
  FOverviewGuard = false;
}
