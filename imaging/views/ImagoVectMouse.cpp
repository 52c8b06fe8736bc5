// TImagoVect: mouse work on the objects, hit tests, keys and the in-place
// editors (see ImagoVect.h).
#include <algorithm>
#include <cmath>
#include <numbers>

#include "imaging/views/ImagoVect.h"
#include "imaging/model/PxGeometry.h"
#include "imaging/views/ImagoVectAnnot.h"
#include "imaging/views/PxViewModule.h"
#include "platform/gui/CommonDialogs.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include "platform/gui/Application.h"
#include "platform/gui/GuiCanvas.h"

namespace {

// The distance of something that cannot be hit. NearestObject starts from it and wants a smaller
// value, so such an object is not chosen.
constexpr double FarDistance = 2147483647.0;
// Stands in the X of an angle point that has not been set yet. Tests look at X alone.
constexpr int Unplaced = -1000000;
// Vertices of an ellipse's outline in the hit test at the most.
constexpr int MaxEllipseVertices = 1024;

// For these kinds Left/Top and Right/Bottom are the two ends, not corners, so swapping them
// separately would change the line's direction.
bool IsLineKind(uint8_t k) { return k == vokLine || k == vokRuler || k == vokLineLabel; }

// Projects the point on the segment and limits the foot to its ends. From (0,0) to (10,0), the
// point (5,3) has t = 0.5 and distance 3; the point (14,3) has t = 1.4, limited to 1, and distance
// 5. A segment of zero length is measured as a point.
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double qx = ax + t * dx - px, qy = ay + t * dy - py;
  return std::sqrt(qx * qx + qy * qy);
}

// The smallest distance to the segments, with the one from last to first added when closed. A
// single point counts as a segment of no length.
double PolylineDistance(double px, double py, const std::vector<TPoint>& pts, bool closed) {
  if (pts.empty()) return FarDistance;
  if (pts.size() == 1) return SegmentDistance(px, py, pts[0].X, pts[0].Y, pts[0].X, pts[0].Y);
  double best = FarDistance;
  for (size_t i = 0; i + 1 < pts.size(); ++i)
    best = std::min(best, SegmentDistance(px, py, pts[i].X, pts[i].Y, pts[i + 1].X, pts[i + 1].Y));
  if (closed)
    best = std::min(best, SegmentDistance(px, py, pts.back().X, pts.back().Y, pts[0].X, pts[0].Y));
  return best;
}

TRect OrderedRect(int l, int t, int r, int b) { return {std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)}; }

// Cuts towards zero, so -2.7 gives -2, and limits the value before the cast so that a huge one
// cannot overflow int.
int Trunc(double v) { return static_cast<int>(std::clamp(std::trunc(v), -2e9, 2e9)); }

}  // namespace

// ---------------------------------------------------------------- modes

void TImagoVect::SetObjectInteraction(uint16_t set) {
  CloseTextEditor();
  FCreating = 0;
  FGrip = 0;
  FPressed = false;
  FBanding = false;
  FPolyObj = FAngleObj = -1;
  if (set == FObjInteract) return;
  static const uint16_t order[] = {oiMeasureArea, oiMeasureLength, oiLine, oiLineLabel, oiBox, oiEllipse,
                                   oiBitmap, oiText, oiMemo, oiSelect, oiDragLength, oiRuler, oiPolyline,
                                   oiAngle, oiPointEdit};
  const uint16_t old = FObjInteract;
  uint16_t chosen = 0;
  for (uint16_t bit : order)
    if ((set & bit) && !(old & bit)) {
      chosen = bit;
      break;
    }
  if (!chosen) {
    FObjInteract = set;
  } else {
    // Measuring may go on beside the view's own mouse mode, while the other object modes switch
    // that mode off. The call names the base class so that it does not pass through the override
    // below.
    if (chosen != oiMeasureArea && chosen != oiMeasureLength) TImagoView::SetMouseInteract(0);
    FObjInteract = static_cast<uint16_t>(chosen | (set & oiDragRequired));
  }
  FMeasureValue = 0;
  FHintShown = FObjInteract & (oiMeasureArea | oiMeasureLength);
  // Until the mouse moves there is no position for the hint, so it starts in the middle of the
  // window.
  if (FHintShown) FHintPos = {ClientWidth() / 2, ClientHeight() / 2};
  Refresh();
  if ((old ^ FObjInteract) & oiPointEdit) Refresh();
}

void TImagoVect::SetMouseInteract(TPxMouseInteract set) {
  TImagoView::SetMouseInteract(set);
  // A view mode that is switched on pushes out the object modes except measuring and the
  // drag-required flag. Switching the view mode off with 0 leaves them alone.
  if (set != 0) FObjInteract &= static_cast<uint16_t>(oiMeasureArea | oiMeasureLength | oiDragRequired);
  FCreating = 0;
  FGrip = 0;
  FPolyObj = FAngleObj = -1;
  CloseTextEditor();
}

void TImagoVect::Resize() {
  TImagoView::Resize();
  // Closing stores the typed text in its object, so a resize ends the editing without losing it.
  CloseTextEditor();
  Refresh();
}

// ---------------------------------------------------------------- hit tests

double TImagoVect::ObjectDistance(int h, double px, double py) const {
  const TPxVObject* o = ObjectRecord(h);
  if (!o) return FarDistance;
  switch (o->Kind) {
    case vokLine:
    case vokLineLabel: {
      double d = SegmentDistance(px, py, o->Left, o->Top, o->Right, o->Bottom);
      if (o->PenWidth >= 2) d = std::max(0.0, d - o->PenWidth / 2.0);
      return d;
    }
    case vokRuler:
      return SegmentDistance(px, py, o->Left, o->Top, o->Right, o->Bottom);
    case vokBox:
    case vokBitmap:
    case vokText:
    case vokMemo: {
      const TRect r = OrderedRect(o->Left, o->Top, o->Right, o->Bottom);
      const bool inside = px >= r.Left && px <= r.Right && py >= r.Top && py <= r.Bottom;
      // A hollow box is hit by its outline alone, so what lies inside it can still be reached.
      // Bitmaps and texts count as solid even without a brush.
      if (inside && (o->Kind != vokBox || o->BrushStyle != bsClear)) return 0;
      const std::vector<TPoint> pts{{r.Left, r.Top}, {r.Right, r.Top}, {r.Right, r.Bottom}, {r.Left, r.Bottom}};
      return PolylineDistance(px, py, pts, true);
    }
    case vokEllipse:
    case vokArc: {
      const TRect r = OrderedRect(o->Left, o->Top, o->Right, o->Bottom);
      const double cx = (double(r.Left) + r.Right) / 2, cy = (double(r.Top) + r.Bottom) / 2;
      const double rx = (double(r.Right) - r.Left) / 2, ry = (double(r.Bottom) - r.Top) / 2;
      const bool filled = o->Kind == vokEllipse && o->BrushStyle != bsClear;
      // The number of steps follows the smaller radius. With radii 100 and 50 the value is 314: a
      // filled ellipse is tested with 314 spokes from its centre, a hollow one with 314 / 8 = 39
      // outline pieces. The clamp limits the work for huge shapes and keeps the division by count
      // valid for flat ones.
      double n = std::trunc(2 * std::numbers::pi * std::min(rx, ry));
      if (!filled) n = std::trunc(n / 8);
      const int count = static_cast<int>(std::clamp(n, 2.0, double(MaxEllipseVertices)));
      double best = FarDistance;
      double prevX = 0, prevY = 0;
      // The extra step past count closes a hollow outline. Its first step merely records a vertex,
      // so count pieces are measured in the end.
      for (int i = 1; i <= count + 1; ++i) {
        const double a = 2 * std::numbers::pi * i / count;
        const double vx = cx + rx * std::cos(a), vy = cy + ry * std::sin(a);
        if (filled) {
          if (i <= count) best = std::min(best, SegmentDistance(px, py, cx, cy, vx, vy));
        } else if (i > 1) {
          best = std::min(best, SegmentDistance(px, py, prevX, prevY, vx, vy));
        }
        prevX = vx, prevY = vy;
      }
      return best;
    }
    case vokPolyline: {
      std::vector<TPoint> pts;
      for (int i = 0; i < GetObjPolylinePointCount(h); ++i) pts.push_back(GetObjPolylinePoint(h, i));
      return PolylineDistance(px, py, pts, o->PolyClosed);
    }
    case vokAngle: {
      std::vector<TPoint> pts;
      // Points not placed yet are left out, so an angle in progress is measured by the part that
      // exists.
      for (const TPoint& p : o->AnglePoints)
        if (p.X != Unplaced) pts.push_back(p);
      return PolylineDistance(px, py, pts, false);
    }
    default:
      return -1;
  }
}

// Goes from the top of the z-order down and wants a strictly smaller distance, so of two
// overlapping filled boxes, both at 0, the upper one wins. No greatest distance is applied here;
// callers that need a real hit must check it themselves. Returns a negative value when nothing
// qualifies.
int TImagoVect::NearestObject(double bx, double by, bool selectableOnly) const {
  const TRect vis{ClientToBitmapX(OffsetX()), ClientToBitmapY(OffsetY()),
                  ClientToBitmapX(OffsetX() + std::max(0, DrawWidth() - 1)),
                  ClientToBitmapY(OffsetY() + std::max(0, DrawHeight() - 1))};
  int best = -3;
  double bestD = FarDistance;
  const std::vector<int> order = FZOrder;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const TPxVObject* o = ObjectRecord(*it);
    if (!o) continue;
    if (selectableOnly && !(o->Style & vosSelectable)) continue;
    const TRect r = o->Kind == vokAngle ? TRect{o->AnglePoints[0].X, o->AnglePoints[0].Y, o->AnglePoints[0].X,
                                                o->AnglePoints[0].Y}
                                        : OrderedRect(o->Left, o->Top, o->Right, o->Bottom);
    // Objects outside the visible part are skipped. Angles are exempt because their rectangle is
    // not filled in until the third point is placed.
    if (o->Kind != vokAngle && (r.Right < vis.Left || r.Left > vis.Right || r.Bottom < vis.Top || r.Top > vis.Bottom))
      continue;
    const double d = ObjectDistance(*it, bx, by);
    if (d < bestD) {
      bestD = d;
      best = *it;
    }
  }
  return best;
}

int TImagoVect::FindObjectAt(int x, int y) const { return NearestObject(ClientToBitmapX(x), ClientToBitmapY(y), false); }

// Looks for a grip on the selected objects, the first one hit winning. Codes 1 and 2 are the
// left-top and right-bottom ends, 3 is the body, 4 and 5 the other two corners, and 6 to 9 the
// left, right, top and bottom edges. ResizeByGrip and the cursors in MouseMove depend on these
// numbers. Zero, with the object set to -1, means no grip.
int TImagoVect::GripAt(int x, int y, int* hobj) const {
  const TPxVectDrawArea a = ScreenArea();
  const int g = GripHalfSize();
  auto near = [&](int gx, int gy) { return x >= gx - g && x <= gx + g && y >= gy - g && y <= gy + g; };
  for (int h : std::vector<int>(FSelection)) {
    const TPxVObject* o = ObjectRecord(h);
    if (!o) continue;
    const int x1 = a.ToX(o->Left), y1 = a.ToY(o->Top), x2 = a.ToX(o->Right), y2 = a.ToY(o->Bottom);
    const TRect cr = OrderedRect(x1, y1, x2, y2);
    if (o->Kind != vokAngle && (cr.Right < a.Visible.Left || cr.Left > a.Visible.Right ||
                                cr.Bottom < a.Visible.Top || cr.Top > a.Visible.Bottom))
      continue;
    int code = 0;
    const int mx = x1 + (x2 - x1) / 2, my = y1 + (y2 - y1) / 2;
    // The ends are tested before the body, since they lie on the object and would otherwise be
    // taken for a move.
    if (near(x1, y1)) code = 1;
    else if (near(x2, y2)) code = 2;
    else if (ObjectDistance(h, ClientToBitmapX(x), ClientToBitmapY(y)) < 1 || near(mx, my)) code = 3;
    if (!IsLineKind(o->Kind)) {
      const TPoint more[] = {{x2, y1}, {x1, y2}, {x1, my}, {x2, my}, {mx, y1}, {mx, y2}};
      // A later match replaces an earlier one, so where grips overlap on a very small object the
      // last in the table counts.
      for (int i = 0; i < 6; ++i)
        if (near(more[i].X, more[i].Y)) code = 4 + i;
    }
    // An angle, or an object that must not be resized, can still be moved: each of its grips
    // becomes the body grip.
    if (code && (o->Kind == vokAngle || !(o->Style & vosResizable))) code = 3;
    if (code) {
      if (hobj) *hobj = h;
      return code;
    }
  }
  if (hobj) *hobj = -1;
  return 0;
}

// The point (within 3 pixels) or else the segment (within 1.5 pixels) of
// the one selected polyline under a client point in point editing; -1 for
// none. False when point editing has no polyline to work on.
bool TImagoVect::PointEditHit(int x, int y, int& point, int& segment) const {
  point = segment = -1;
  if (SelObjectsCount() != 1 || GetObjKind(GetSelectedObject(0)) != vokPolyline) return false;
  const int h = GetSelectedObject(0);
  const std::vector<TPoint> c = PolylineClientPoints(h);
  const int n = static_cast<int>(c.size());
  // Points are tried first, because each one also lies on its neighbouring segments and could
  // otherwise not be picked.
  for (int i = 0; i < n && point < 0; ++i)
    if (std::abs(c[static_cast<size_t>(i)].X - x) <= 3 && std::abs(c[static_cast<size_t>(i)].Y - y) <= 3) point = i;
  if (point < 0 && n > 1) {
    // A closed polyline has one segment more, from the last point back to the first; the modulo
    // below supplies its end.
    const int segs = ObjectRecord(h)->PolyClosed ? n : n - 1;
    for (int i = 0; i < segs && segment < 0; ++i) {
      const TPoint a = c[static_cast<size_t>(i)], b = c[static_cast<size_t>((i + 1) % n)];
      if (SegmentDistance(x, y, a.X, a.Y, b.X, b.Y) <= 1.5) segment = i;
    }
  }
  return true;
}

std::vector<TPoint> TImagoVect::PolylineClientPoints(int h) const {
  std::vector<TPoint> c;
  const int n = GetObjPolylinePointCount(h);
  for (int i = 0; i < n; ++i) {
    const TPoint p = GetObjPolylinePoint(h, i);
    c.push_back({BitmapToClientX(p.X), BitmapToClientY(p.Y)});
  }
  return c;
}

void TImagoVect::DrawPointHandles(TCanvas* c) {
  if (!(FObjInteract & oiPointEdit) || SelObjectsCount() != 1 || GetObjKind(GetSelectedObject(0)) != vokPolyline)
    return;
  c->Pen() = TPen{0, 1, psSolid, pmCopy};
  c->Brush() = TBrush{0x0000FF, bsSolid};
  // The circles reach 3 pixels around the point, the same distance within which PointEditHit picks
  // it.
  for (const TPoint& p : PolylineClientPoints(GetSelectedObject(0))) c->Ellipse(p.X - 3, p.Y - 3, p.X + 4, p.Y + 4);
}

// The press of a polyline or angle in progress with Ctrl: snapped to
// horizontal, vertical or 45 degrees from the previous point (bitmap
// coordinates).
TPoint TImagoVect::SnapToPrevious(TPoint p, uint16_t shift) const {
  if (!(shift & ssCtrl)) return p;
  TPoint prev{Unplaced, Unplaced};
  if (FPolyObj >= 0) {
    const int n = GetObjPolylinePointCount(FPolyObj);
    if (n > 0) prev = GetObjPolylinePoint(FPolyObj, n - 1);
  } else if (const TPxVObject* o = ObjectRecord(FAngleObj); o && FAngleStep > 0 && FAngleStep < 3) {
    // The step is the index of the next angle point to be placed, so the previous one is at step -
    // 1.
    prev = o->AnglePoints[FAngleStep - 1];
  }
  if (prev.X == Unplaced) return p;
  SnapLineEnd(prev.X, prev.Y, p.X, p.Y);
  return p;
}

// ---------------------------------------------------------------- selection by clicks

void TImagoVect::UserDeselectOthers(int keep) {
  // Loops over a copy, since a handler may change the selection. For the same reason each object
  // is checked again before its event.
  for (int h : std::vector<int>(FSelection)) {
    if (h == keep || !IsSelObject(h)) continue;
    if (OnUserDeselectObject) OnUserDeselectObject(this, h);
  }
  // Asked again after the handlers have run: an object they have deselected must not come back.
  // With -1 nothing is kept.
  const bool keepIt = keep >= 0 && IsSelObject(keep);
  FSelection.clear();
  if (keepIt) FSelection.push_back(keep);
  if (OnSelectObject) OnSelectObject(this);
}

// Called at the press when selecting on mouse down, and otherwise at the release. Shift adds an
// object or takes a selected one away; without Shift the clicked object ends up as the whole
// selection.
void TImagoVect::ClickSelect(int x, int y, uint16_t shift, bool atDown) {
  const int h = NearestObject(ClientToBitmapX(x), ClientToBitmapY(y), true);
  if (h < 0) {
    if (!(shift & ssShift)) UserDeselectOthers(-1);
    return;
  }
  const bool selected = IsSelObject(h);
  // A press on a selected object may be the start of a drag of the whole group, so the choice is
  // put off. MouseUp makes it if the mouse has not moved.
  if (selected && atDown && SelectOnMouseDown()) {
    FDeferredClick = true;
    return;
  }
  if (!selected) {
    if (!(shift & ssShift)) UserDeselectOthers(-1);
    if (OnUserSelectObject) OnUserSelectObject(this, h);
    // The handler may have deleted the object or selected it already, so both are checked before
    // adding it.
    if (IsObject(h) && !IsSelObject(h)) AddSelObject(h);
  } else if (shift & ssShift) {
    if (OnUserDeselectObject) OnUserDeselectObject(this, h);
    UnSelObject(h);
  } else {
    UserDeselectOthers(h);
  }
  Refresh();
}

// ---------------------------------------------------------------- mouse

void TImagoVect::MouseDown(TMouseButton button, uint16_t shift, int x, int y) {
  TImagoView::MouseDown(button, shift, x, y);
  // The next mouse move is swallowed after a double click, so that it does not act as a drag.
  if (shift & ssDouble) FSkipMove = true;
  if (button != mbLeft) return;
  // A press inside the open editor moves its caret (Shift extends the
  // selection, a drag selects, a double click selects the word).
  FEditorDrag = false;
  if (FEditedObject >= 0 && ObjectDistance(FEditedObject, ClientToBitmapX(x), ClientToBitmapY(y)) == 0) {
    const int i = EditorIndexAt(x, y);
    if (shift & ssDouble) {
      const std::u32string& t = FEditor.Text();
      auto word = [&](int k) { return k >= 0 && k < static_cast<int>(t.size()) && t[static_cast<size_t>(k)] != U' ' && t[static_cast<size_t>(k)] != U'\n'; };
      // Widens the position in both directions up to a space, a line break or the end of the text.
      // In "one two" a click at index 5 selects 4 to 7. The helper answers false outside the text,
      // which stops both loops.
      int a = std::min(i, static_cast<int>(t.size())), b = a;
      while (a > 0 && word(a - 1)) --a;
      while (word(b)) ++b;
      FEditor.Select(a, b);
    } else {
      FEditor.SetCaret(i, shift & ssShift);
      FEditorDrag = true;
    }
    Refresh();
    return;
  }
  // A press outside the edited object stores and closes the editor before any new work begins.
  CloseTextEditor();
  FInsertSeg = -1;
  FPickedPoint = -1;
  FDeferredClick = false;
  BeginObjectsEdit();
  FPressed = true;
  FMoved = false;
  FBanding = false;
  FDown = FLast = FCur = {x, y};
  // The start is kept twice: rubber shapes are drawn from the client position, and new objects are
  // built from the bitmap position.
  FDownBmp = {ClientToBitmapX(x), ClientToBitmapY(y)};
  FAppliedX = FAppliedY = 0;
  FDownShift = shift;
  FCreating = 0;
  FGrip = 0;
  const uint16_t m = FObjInteract;
  // Dragging a length uses the line shape for its rubber band, but EndCreation ends it without
  // making an object.
  if (m & oiLine) FCreating = vokLine;
  else if (m & oiLineLabel) FCreating = vokLineLabel;
  else if (m & oiRuler) FCreating = vokRuler;
  else if (m & oiBox) FCreating = vokBox;
  else if (m & oiEllipse) FCreating = vokEllipse;
  else if (m & oiBitmap) FCreating = vokBitmap;
  else if (m & oiText) FCreating = vokText;
  else if (m & oiMemo) FCreating = vokMemo;
  else if (m & oiDragLength) FCreating = vokLine;
  // The object itself is not made until the release, in EndCreation.
  if (FCreating) {
    FMoving = true;
    return;
  }
  // An angle takes three presses: the first adds the object, the second sets the middle point and
  // the third finishes it. The second press of a double click is ignored, so it cannot place a
  // point by accident.
  if ((m & oiAngle) && !(shift & ssDouble)) {
    if (FAngleObj < 0 || !IsObject(FAngleObj)) {
      FTemplate.Kind = vokAngle;
      FTemplate.AnglePoints[0] = FDownBmp;
      FTemplate.AnglePoints[1] = FTemplate.AnglePoints[2] = {Unplaced, Unplaced};
      // Left above Right and Top above Bottom mark a rectangle that holds nothing yet.
      FTemplate.Left = FTemplate.Top = 1000000;
      FTemplate.Right = FTemplate.Bottom = -1000000;
      FAngleObj = AddObjectFrom(FTemplate, this, -1);
      FAngleStep = 1;
      UnSelAllObjects();
    } else if (TPxVObject* o = MutableObjectRecord(FAngleObj)) {
      o->AnglePoints[FAngleStep] = SnapToPrevious(FDownBmp, shift);
      if (++FAngleStep == 3) {
        const TPoint v = o->AnglePoints[1];
        const int hw = std::abs(v.X - std::max(o->AnglePoints[0].X, o->AnglePoints[2].X));
        const int hh = std::abs(v.Y - std::max(o->AnglePoints[0].Y, o->AnglePoints[2].Y));
        o->Left = v.X - hw, o->Right = v.X + hw, o->Top = v.Y - hh, o->Bottom = v.Y + hh;
        FTemplate.Left = o->Left, FTemplate.Top = o->Top, FTemplate.Right = o->Right, FTemplate.Bottom = o->Bottom;
        const int h = FAngleObj;
        // The handle is cleared before the events, so that a handler already finds the angle
        // finished.
        FAngleObj = -1;
        AddSelObject(h);
        DoVectorialChanged();
        if (OnNewObject) OnNewObject(this, h);
      }
    }
    // An angle is built by presses alone. With the press forgotten, neither a drag nor the release
    // does anything further.
    FPressed = false;
    Refresh();
    return;
  }
  // Each press adds a point, and moving with the button held adds points freehand in MouseMove. A
  // double click ends the polyline.
  if (m & oiPolyline) {
    if (FPolyObj < 0 || !IsObject(FPolyObj)) {
      FTemplate.Kind = vokPolyline;
      FTemplate.Left = FTemplate.Top = 1000000;
      FTemplate.Right = FTemplate.Bottom = -1000000;
      FPolyObj = AddObjectFrom(FTemplate, this, -1);
      SetObjPolylinePoints(FPolyObj, {FDownBmp});
      UnSelAllObjects();
    } else {
      std::vector<TPoint> pts;
      for (int i = 0; i < GetObjPolylinePointCount(FPolyObj); ++i) pts.push_back(GetObjPolylinePoint(FPolyObj, i));
      const TPoint p = SnapToPrevious(FDownBmp, shift);
      // A point equal to the last one is not added, so the second press of a double click at the
      // same place leaves no duplicate.
      if (pts.empty() || pts.back() != p) pts.push_back(p);
      SetObjPolylinePoints(FPolyObj, pts);
      if (shift & ssDouble) {
        const int h = FPolyObj;
        FPolyObj = -1;
        const TPxVObject* o = ObjectRecord(h);
        FTemplate.Left = o->Left, FTemplate.Top = o->Top, FTemplate.Right = o->Right, FTemplate.Bottom = o->Bottom;
        AddSelObject(h);
        DoVectorialChanged();
        if (OnNewObject) OnNewObject(this, h);
      }
    }
    // After the double click that ends the polyline, the release must not be handled as a click of
    // its own.
    FPressed = !(shift & ssDouble);
    Refresh();
    return;
  }
  if (m & oiPointEdit) {
    // Remembers a point to drag or delete, or a segment to split. MouseMove moves the point;
    // MouseUp deletes it or inserts a new one.
    PointEditHit(x, y, FPickedPoint, FInsertSeg);
    return;
  }
  if (m & oiSelect) {
    if (!(shift & ssDouble)) {
      FGrip = GripAt(x, y, &FGripObject);
      // A press on the body or beside the object may select something new. The grips are then
      // looked up again, so one press can both select an object and begin to drag it. A press on a
      // resize grip skips this and keeps the selection.
      if ((FGrip == 0 || FGrip == 3) && SelectOnMouseDown()) {
        ClickSelect(x, y, shift, true);
        FGrip = GripAt(x, y, &FGripObject);
      }
      if (FGrip) {
        FMoving = true;
        // ResizeByGrip takes the proportions from this rectangle, so it must be recorded before
        // the first step changes the object.
        for (int h : std::vector<int>(FSelection))
          if (TPxVObject* o = MutableObjectRecord(h)) o->DragStartRect = {o->Left, o->Top, o->Right, o->Bottom};
      }
    } else {
      const int h = NearestObject(FDownBmp.X, FDownBmp.Y, true);
      if (h >= 0) {
        if (OnObjectDblClick) OnObjectDblClick(this, h);
        const uint8_t k = GetObjKind(h);
        // The nearest object may be some way off, so the editor opens only when the double click
        // is really inside the text.
        if ((k == vokText || k == vokMemo) && ObjectDistance(h, FDownBmp.X, FDownBmp.Y) == 0) {
          const bool was = IsSelObject(h);
          // The selection is replaced directly below, without the usual methods, so the events for
          // the others are sent here.
          for (int s : std::vector<int>(FSelection))
            if (s != h && IsSelObject(s) && OnUserDeselectObject) OnUserDeselectObject(this, s);
          if (!was && OnUserSelectObject) OnUserSelectObject(this, h);
          // The handlers above may have deleted the object.
          if (IsObject(h)) {
            FSelection.assign(1, h);
            if (OnSelectObject) OnSelectObject(this);
            OpenTextEditor(h);
          }
          Refresh();
        }
      }
      // Without this the release would go on to select and click again, after the double click has
      // done its work.
      FPressed = false;
    }
  }
}

void TImagoVect::MouseMove(uint16_t shift, int x, int y) {
  if (FSkipMove) {
    FSkipMove = false;
    return;
  }
  TImagoView::MouseMove(shift, x, y);
  FMousePos = {x, y};
  // Keeps the position within the part of the window that shows the picture, so that objects are
  // not drawn or dragged beyond it.
  const int cx = std::clamp(x, OffsetX(), OffsetX() + std::max(0, DrawWidth() - 1));
  const int cy = std::clamp(y, OffsetY(), OffsetY() + std::max(0, DrawHeight() - 1));
  if (FEditorDrag) {
    // Holding the button extends the editor's selection. If the release was missed, the first move
    // without the button ends the drag.
    if (shift & ssLeft) FEditor.SetCaret(EditorIndexAt(x, y), true);
    else FEditorDrag = false;
    Refresh();
    return;
  }
  if (FPressed && (x != FDown.X || y != FDown.Y)) FMoved = true;
  if (FPressed && FCreating) {
    if (FCreating == vokLine || FCreating == vokLineLabel) AutoScroll(x, y);
    if (!(FTemplate.Style & vosResizable)) {
      FDown = {cx, cy};
      FDownBmp = {ClientToBitmapX(cx), ClientToBitmapY(cy)};
    }
    // A measured length may leave the picture area, so it uses the raw mouse position and not the
    // limited one.
    int ex = (FObjInteract & oiDragLength) ? x : cx, ey = (FObjInteract & oiDragLength) ? y : cy;
    ConstrainEnd(ex, ey, shift);
    FCur = {ex, ey};
    if (FObjInteract & oiDragLength) {
      const double d = DragLength(FDown, FCur);
      // A zero length does not replace the last measured value.
      if (d != 0) FMeasureValue = d;
      FHintShown = true;
      FHintPos = {x, y};
    }
    Refresh();
  } else if (FPressed && FGrip) {
    DoVectorialChangedOnce();
    AutoScroll(x, y);
    // The whole way from the press is converted, and the part already applied is then taken off.
    // At 300 percent, three moves of one pixel give totals of 0, 0 and 1, so the object moves by 1
    // unit; converting each move alone would give 0 every time and the object would stay put.
    const int tx = Trunc((cx - FDown.X) * 100.0 / ZoomX()), ty = Trunc((cy - FDown.Y) * 100.0 / ZoomY());
    const int stepX = tx - FAppliedX, stepY = ty - FAppliedY;
    for (int h : std::vector<int>(FSelection)) {
      // Each object starts from the same common step.
      int dx = stepX, dy = stepY;
      if (OnObjectMoveResize) OnObjectMoveResize(this, h, FGrip, dx, dy);
      TPxVObject* o = MutableObjectRecord(h);  // the handler may have removed it
      if (!o) continue;
      if ((o->Style & vosResizable) && o->Kind != vokAngle && FGrip != 3) ResizeByGrip(*o, FGrip, dx, dy, shift);
      // Moving needs the movable style and the body grip, while the other grips go to
      // ResizeByGrip. An angle carries its own points, which must move along with its rectangle.
      if ((o->Style & vosMovable) && FGrip == 3) {
        o->Left += dx, o->Right += dx, o->Top += dy, o->Bottom += dy;
        if (o->Kind == vokAngle)
          for (TPoint& p : o->AnglePoints)
            if (p.X != Unplaced) p.X += dx, p.Y += dy;
      }
    }
    FAppliedX = tx, FAppliedY = ty;
    Refresh();
  } else if (FPressed && (FObjInteract & oiPointEdit) && FPickedPoint >= 0 && SelObjectsCount() == 1) {
    const int h = GetSelectedObject(0);
    const int tx = Trunc((cx - FDown.X) * 100.0 / ZoomX()), ty = Trunc((cy - FDown.Y) * 100.0 / ZoomY());
    std::vector<TPoint> pts;
    for (int i = 0; i < GetObjPolylinePointCount(h); ++i) pts.push_back(GetObjPolylinePoint(h, i));
    // The polyline may have fewer points now than at the press, so the remembered index is checked
    // again.
    if (FPickedPoint < static_cast<int>(pts.size())) {
      pts[static_cast<size_t>(FPickedPoint)].X += tx - FAppliedX;
      pts[static_cast<size_t>(FPickedPoint)].Y += ty - FAppliedY;
      SetObjPolylinePoints(h, pts);
      DoVectorialChangedOnce();
    }
    FAppliedX = tx, FAppliedY = ty;
  } else if (FPressed && (FObjInteract & oiPolyline) && FPolyObj >= 0) {
    std::vector<TPoint> pts;
    for (int i = 0; i < GetObjPolylinePointCount(FPolyObj); ++i) pts.push_back(GetObjPolylinePoint(FPolyObj, i));
    const TPoint p{ClientToBitmapX(cx), ClientToBitmapY(cy)};
    // Mouse moves that stay within the same bitmap pixel add no point.
    if (pts.empty() || pts.back() != p) {
      pts.push_back(p);
      SetObjPolylinePoints(FPolyObj, pts);
    }
  } else if (FPressed && (FObjInteract & oiSelect) && !FGrip) {
    FBanding = true;
    FCur = {cx, cy};
    // Without Shift the selection is built anew at every move, so an object left by the shrinking
    // band drops out. The state of Shift at the press counts, not the current one; with it the
    // selection can only grow.
    if (!(FDownShift & ssShift)) FSelection.clear();
    const TRect band = OrderedRect(FDownBmp.X, FDownBmp.Y, ClientToBitmapX(cx), ClientToBitmapY(cy));
    for (int h : std::vector<int>(FZOrder)) {
      const TPxVObject* o = ObjectRecord(h);
      if (!o || !(o->Style & vosSelectable) || IsSelObject(h)) continue;
      const TRect r = OrderedRect(o->Left, o->Top, o->Right, o->Bottom);
      // An object must lie wholly inside the band; touching it is not enough.
      if (r.Left >= band.Left && r.Right <= band.Right && r.Top >= band.Top && r.Bottom <= band.Bottom)
        FSelection.push_back(h);
    }
    if (OnSelectObject) OnSelectObject(this);
    Refresh();
  } else if (!FPressed) {
    if (FPolyObj >= 0 || FAngleObj >= 0) {
      // Runs the same snapping as the next press, so with Ctrl the preview ends where the point
      // would be placed.
      const TPoint snapped = SnapToPrevious({ClientToBitmapX(cx), ClientToBitmapY(cy)}, shift);
      FCur = (shift & ssCtrl) ? TPoint{BitmapToClientX(snapped.X), BitmapToClientY(snapped.Y)} : TPoint{cx, cy};
      Refresh();
    } else if (OnObjectOver) {
      const int h = FindObjectAt(x, y);
      if (h >= 0) OnObjectOver(this, h);
    }
    int point = -1, segment = -1;
    if ((FObjInteract & oiPointEdit) && PointEditHit(x, y, point, segment)) {
      // Ctrl has its own cursor over a point because a release with Ctrl removes that point.
      if (point >= 0) ShowTemporaryCursor((shift & ssCtrl) ? 1792 : crViewMove);
      else if (segment >= 0) ShowTemporaryCursor(1791);
      else RestoreCursor();
    } else if (FObjInteract & oiSelect) {
      // Grips on opposite sides share a cursor, as they are dragged along the same direction.
      switch (GripAt(x, y)) {
        case 1: case 2: ShowTemporaryCursor(1786); break;
        case 4: case 5: ShowTemporaryCursor(1788); break;
        case 6: case 7: ShowTemporaryCursor(1789); break;
        case 8: case 9: ShowTemporaryCursor(1787); break;
        case 3: ShowTemporaryCursor(1790); break;
        default: RestoreCursor(); break;
      }
    }
  }
  UpdateMeasureHint(x, y);
  FLast = {x, y};
}

// The end of a shape being dragged out, with Ctrl (square, or a line
// snapped to 0, 45 or 90 degrees) and the bitmap's keep-aspect rule.
void TImagoVect::ConstrainEnd(int& ex, int& ey, uint16_t shift) {
  if ((shift & ssCtrl) && (FCreating == vokBox || FCreating == vokEllipse)) {
    const int dx = ex - FDown.X, dy = ey - FDown.Y;
    // The longer side sets the square, and each sign is kept: from (10,10) to (40,-5) the sides
    // are 30 and 15, so the end becomes (40,-20).
    const int m = std::max(std::abs(dx), std::abs(dy));
    ex = FDown.X + (dx < 0 ? -m : m);
    ey = FDown.Y + (dy < 0 ? -m : m);
  } else if ((shift & ssCtrl) && IsLineKind(FCreating)) {
    const int dx = ex - FDown.X, dy = ey - FDown.Y;
    const int ax = std::abs(dx), ay = std::abs(dy);
    // A line more than twice as wide as high becomes horizontal, the reverse vertical, and the
    // rest diagonal. A drag of 50 by 20 is levelled, while 30 by 20 becomes 30 by 30.
    if (ax > 2 * ay) ey = FDown.Y;
    else if (ay > 2 * ax) ex = FDown.X;
    else {
      const int m = std::max(ax, ay);
      ex = FDown.X + (dx < 0 ? -m : m);
      ey = FDown.Y + (dy < 0 ? -m : m);
    }
  } else if (FCreating == vokBitmap && ((shift & ssAlt) || ForceConstraint() || FTemplate.KeepAspect)) {
    // The height follows from the width and the dragged height is ignored: a picture of 200 by 100
    // dragged 60 wide becomes 30 high. Without a bitmap, or with one of no width, the end stays as
    // dragged.
    if (TPxBitmap* b = PoolBitmap(FTemplate.BitmapIndex); b && b->Width() > 0)
      ey = FDown.Y + static_cast<int>(int64_t(ex - FDown.X) * b->Height() / b->Width());
  }
}

// Moves the edges that belong to the grip and may push one past its opposite; MouseUp puts them in
// order at the release. Keeping the proportions applies to corner grips of kinds other than lines.
void TImagoVect::ResizeByGrip(TPxVObject& o, int grip, int dx, int dy, uint16_t shift) {
  switch (grip) {
    case 1: o.Left += dx, o.Top += dy; break;
    case 2: o.Right += dx, o.Bottom += dy; break;
    case 4: o.Right += dx, o.Top += dy; break;
    case 5: o.Left += dx, o.Bottom += dy; break;
    case 6: o.Left += dx; break;
    case 7: o.Right += dx; break;
    case 8: o.Top += dy; break;
    case 9: o.Bottom += dy; break;
    default: return;
  }
  const bool corner = grip == 1 || grip == 2 || grip == 4 || grip == 5;
  if (!corner || IsLineKind(o.Kind) || !((shift & ssAlt) || ForceConstraint() || o.KeepAspect)) return;
  // The ratio comes from the rectangle at the press, not the current one, so rounding does not
  // build up over many small steps. Started at 200 by 100 and now 260 wide, the height becomes
  // 130. A start without width or height has no ratio and is left free.
  const int64_t sw = int64_t(o.DragStartRect.Right) - o.DragStartRect.Left;
  const int64_t sh = int64_t(o.DragStartRect.Bottom) - o.DragStartRect.Top;
  if (sw == 0 || sh == 0) return;
  const int64_t w = int64_t(o.Right) - o.Left;
  const double hgt = std::round(double(w) * double(sh) / double(sw));
  const int64_t dh = static_cast<int64_t>(std::clamp(hgt, -1e9, 1e9));
  // The edge opposite the grip stays fixed: the top grips adjust Top, the bottom ones Bottom.
  if (grip == 1 || grip == 4) o.Top = static_cast<int32_t>(std::clamp<int64_t>(o.Bottom - dh, INT32_MIN, INT32_MAX));
  else o.Bottom = static_cast<int32_t>(std::clamp<int64_t>(o.Top + dh, INT32_MIN, INT32_MAX));
}

void TImagoVect::EndCreation(uint16_t shift) {
  TRect r;
  // A click without a drag reuses the size left in the template. After an object of 80 by 30, a
  // click at (10,20) gives the rectangle from (10,20) to (90,50).
  if (!FMoved) {
    const int w = FTemplate.Right - FTemplate.Left, h = FTemplate.Bottom - FTemplate.Top;
    r = {FDownBmp.X, FDownBmp.Y, FDownBmp.X + w, FDownBmp.Y + h};
  } else {
    // The keys held at the release count too.
    if (!(FObjInteract & oiDragLength)) ConstrainEnd(FCur.X, FCur.Y, shift);
    r = {FDownBmp.X, FDownBmp.Y, ClientToBitmapX(FCur.X), ClientToBitmapY(FCur.Y)};
  }
  if (FObjInteract & oiDragLength) {
    FHintShown = false;
    // A click without a drag reports the value measured before. The return below keeps this mode
    // from adding an object.
    const double d = FMoved ? DragLength(FDown, FCur) : FMeasureValue;
    if (d != 0) FMeasureValue = d;
    if (OnDragLenEnd) OnDragLenEnd(this, FMeasureValue);
    return;
  }
  // The template keeps the new rectangle, which is how the next plain click knows the size.
  FTemplate.Left = r.Left, FTemplate.Top = r.Top, FTemplate.Right = r.Right, FTemplate.Bottom = r.Bottom;
  FTemplate.Kind = FCreating;
  DoVectorialChangedOnce();
  const int h = AddObjectFrom(FTemplate, this, -1);
  if ((FCreating == vokText || FCreating == vokMemo) && !ObjectRecord(h)->Text) MutableObjectRecord(h)->Text = "";
  UnSelAllObjects();
  if (OnNewObject) OnNewObject(this, h);
  // The handler may have rejected the new object by deleting it, and its handle must then not be
  // used.
  if (!IsObject(h)) return;
  AddSelObject(h);
  if (FCreating == vokText || FCreating == vokMemo) {
    DoVectorialChanged();
    OpenTextEditor(h);
  } else {
    DoVectorialChanged();
  }
}

void TImagoVect::MouseUp(TMouseButton button, uint16_t shift, int x, int y) {
  TImagoView::MouseUp(button, shift, x, y);
  UpdateMeasureHint(x, y);
  if (shift & ssDouble) FSkipMove = true;
  if (button == mbLeft) FEditorDrag = false;
  if (button != mbLeft || !FPressed) return;
  FPressed = false;
  const bool inProgress = FPolyObj >= 0 || FAngleObj >= 0;
  const bool wasMoving = FMoving;
  FMoving = false;
  if (!inProgress) {
    const bool selOrMeasure = FObjInteract & (oiSelect | oiMeasureArea | oiMeasureLength | oiPointEdit);
    // When a drag is required, a plain click creates nothing. Selecting, measuring and point
    // editing are exempt, and so is a polyline or angle in progress, which is built by clicks.
    if (!FMoved && (FObjInteract & oiDragRequired) && !selOrMeasure) {
      FCreating = 0;
      EndObjectsEdit();
      return;
    }
  }
  if (FEditedObject >= 0) {
    FCreating = 0;
    EndObjectsEdit();
    return;
  }
  if (FCreating) {
    EndCreation(shift);
  } else if (FGrip) {
    // Resizing can turn a rectangle inside out, so its edges are put in order here. Lines are left
    // alone because the order of their ends is their direction, and polylines and angles have
    // points of their own.
    if (FMoved || FGrip != 3) {
      for (int h : std::vector<int>(FSelection)) {
        TPxVObject* o = MutableObjectRecord(h);
        if (!o || IsLineKind(o->Kind) || o->Kind == vokPolyline || o->Kind == vokAngle) continue;
        if (o->Left > o->Right) std::swap(o->Left, o->Right);
        if (o->Top > o->Bottom) std::swap(o->Top, o->Bottom);
      }
      if (FMoved) DoVectorialChanged();
    }
  }
  // Selects at the release if the press did not select or put the choice off. After a drag or a
  // band the selection is left as it is.
  if (!FMoved && !FBanding && (FObjInteract & (oiSelect | oiPointEdit)) && (!SelectOnMouseDown() || FDeferredClick))
    ClickSelect(x, y, shift, false);
  FDeferredClick = false;
  if ((FObjInteract & oiPointEdit) && SelObjectsCount() == 1 && GetObjKind(GetSelectedObject(0)) == vokPolyline) {
    const int h = GetSelectedObject(0);
    std::vector<TPoint> pts;
    for (int i = 0; i < GetObjPolylinePointCount(h); ++i) pts.push_back(GetObjPolylinePoint(h, i));
    // Ctrl removes the picked point, but not when merely two are left, as one point would no
    // longer make a line.
    if (FPickedPoint >= 0 && (shift & ssCtrl) && pts.size() > 2 && FPickedPoint < static_cast<int>(pts.size())) {
      pts.erase(pts.begin() + FPickedPoint);
      SetObjPolylinePoints(h, pts);
      DoVectorialChanged();
    } else if (FInsertSeg >= 0 && FInsertSeg < static_cast<int>(pts.size())) {
      // The new point goes behind the segment's start: splitting segment 2 puts it at index 3. For
      // the closing segment of a closed polyline this is the end of the list.
      pts.insert(pts.begin() + FInsertSeg + 1, TPoint{ClientToBitmapX(x), ClientToBitmapY(y)});
      SetObjPolylinePoints(h, pts);
      DoVectorialChanged();
    }
  }
  FPickedPoint = FInsertSeg = -1;
  FBanding = false;
  FCreating = 0;
  FGrip = 0;
  Refresh();
  if (wasMoving) Update();
  if (FObjInteract & oiSelect) {
    const int h = FindObjectAt(x, y);
    if (h >= 0 && OnObjectClick) OnObjectClick(this, h);
  }
  EndObjectsEdit();
}

// ---------------------------------------------------------------- rubber shapes

void TImagoVect::DrawRubber(TCanvas* c) {
  c->Pen() = TPen{0, 1, psDot, pmCopy};
  c->Brush().Style = bsClear;
  // A template that cannot be resized shows no rubber shape, and neither does a press that has not
  // moved.
  if (FPressed && FCreating && FMoved && (FTemplate.Style & vosResizable)) {
    if (IsLineKind(FCreating)) {
      c->MoveTo(FDown.X, FDown.Y);
      c->LineTo(FCur.X, FCur.Y);
    } else if (FCreating == vokEllipse) {
      c->Ellipse(FDown.X, FDown.Y, FCur.X, FCur.Y);
    } else {
      const TRect r = OrderedRect(FDown.X, FDown.Y, FCur.X, FCur.Y);
      // The right and bottom edges of a rectangle are not drawn themselves, so one pixel is added
      // to reach the mouse.
      c->Rectangle(r.Left, r.Top, r.Right + 1, r.Bottom + 1);
    }
  } else if (FBanding) {
    const TRect r = OrderedRect(FDown.X, FDown.Y, FCur.X, FCur.Y);
    c->Rectangle(r.Left, r.Top, r.Right + 1, r.Bottom + 1);
  } else if (!FPressed && FPolyObj >= 0 && GetObjPolylinePointCount(FPolyObj) > 0) {
    const TPoint p = GetObjPolylinePoint(FPolyObj, GetObjPolylinePointCount(FPolyObj) - 1);
    c->MoveTo(BitmapToClientX(p.X), BitmapToClientY(p.Y));
    c->LineTo(FCur.X, FCur.Y);
  }
}

// ---------------------------------------------------------------- editors

TPxTextControl TImagoVect::MemoLayout(const TPxVObject& o) {
  TPxTextControl t = MemoControl(o);
  const TSize size = MemoBoxSize(o);
  TBitmap scratch;
  scratch.SetPixelFormat(pf24bit);
  scratch.SetSize(std::clamp(size.cx + 2, 2, 4096), std::clamp(size.cy + 2, 2, 4096));
  t.LayoutAndPaint(scratch.Canvas(), 0, 0, size.cx, size.cy);
  return t;
}

// Returns the caret position nearest to a client point, from 0 to the length of the text. A memo
// is searched through its layout, a single line by measuring longer and longer beginnings of the
// text.
int TImagoVect::EditorIndexAt(int x, int y) {
  const TPxVObject* o = ObjectRecord(FEditedObject);
  const int n = static_cast<int>(FEditor.Text().size());
  if (!o) return n;
  const double zx = ZoomX() / 100, zy = ZoomY() / 100;
  const double ux = (x - BitmapToClientX(std::min(o->Left, o->Right))) / zx;
  if (o->Kind != vokMemo) {
    TFont f = TemplateFont();
    if (o->LogFont) f.AssignLogFont(*o->LogFont);
    f.Height = f.Height != 0 ? Trunc(f.Height * zy) : std::abs(o->Bottom - o->Top);
    Canvas()->Font() = f;
    for (int k = 0; k < n; ++k) {
      const int w0 = Canvas()->TextWidth(PxU32ToUtf8(FEditor.Text().substr(0, static_cast<size_t>(k))));
      const int w1 = Canvas()->TextWidth(PxU32ToUtf8(FEditor.Text().substr(0, static_cast<size_t>(k + 1))));
      // The middle of a character is the border: if it runs from 0 to 10, a click at 4 puts the
      // caret before it and one at 6 behind it.
      if (ux * zx < (w0 + w1) / 2.0) return k;
    }
    return n;
  }
  TPxTextControl t = MemoLayout(*o);
  const double uy = (y - BitmapToClientY(std::min(o->Top, o->Bottom))) / zy;
  int line = -1, lastLine = -1;
  for (const auto& p : t.Placed()) {
    lastLine = std::max(lastLine, p.Line);
    if (uy >= p.Top && uy < p.Top + p.Height) line = p.Line;
  }
  if (line < 0) {
    // A click below the text goes to the last line. One above it leaves the line unset and returns
    // the start of the text.
    if (t.Placed().empty() || uy >= 0) line = lastLine;
    if (line < 0) return uy < 0 ? 0 : n;
  }
  int best = -1;
  for (const auto& p : t.Placed()) {
    if (p.Line != line) continue;
    if (ux < p.X + p.Width / 2.0) return p.Index;
    best = p.Index + 1;
    // The caret stays before a line break, since behind it would already be the next line.
    if (FEditor.Text()[static_cast<size_t>(p.Index)] == U'\n') best = p.Index;
  }
  return best < 0 ? n : std::min(best, n);
}

void TImagoVect::OpenTextEditor(int h) {
  // At most one editor is open, and the previous one stores its text first.
  CloseTextEditor();
  const TPxVObject* o = ObjectRecord(h);
  if (!o || h < 0 || (o->Kind != vokText && o->Kind != vokMemo) || !o->TextEditable) {
    FEditedObject = -1;
    return;
  }
  // Greek and Russian users type in their own character set.
  if (const uint8_t cs = EditorCharset()) {
    TPxVObject* w = MutableObjectRecord(h);
    // The character set is part of the font record, so an object without a font first gets the
    // template's font.
    if (!w->LogFont) w->LogFont = TemplateFont().ToLogFont();
    w->LogFont->lfCharSet = cs;
  }
  TPxTextControl t = MemoLayout(*o);
  FEditor.Open(*o, t.DefaultFormat());
  FEditedObject = h;
  // Cleared first, so that a single-line text does not inherit the line movement of a memo edited
  // before.
  FEditor.VerticalMove = nullptr;
  if (o->Kind == vokMemo) {
    // Finds the line and X of the caret and goes to the character of the wanted line that is
    // closest in X. Above the first line the answer is 0, below the last one the end of the text.
    // The layout is made again at each call because the text changes while typing.
    FEditor.VerticalMove = [this](int caret, int dir) {
      const TPxVObject* m = ObjectRecord(FEditedObject);
      if (!m) return caret;
      TPxTextControl lay = MemoLayout(*m);
      const auto& placed = lay.Placed();
      int line = -1, cx = 0;
      for (const auto& p : placed)
        if (p.Index == caret) line = p.Line, cx = p.X;
      // A caret at the end of the text stands on no character, so the right edge of the last one
      // is used.
      if (line < 0) {
        if (placed.empty()) return caret;
        line = placed.back().Line, cx = placed.back().X + placed.back().Width;
      }
      const int want = line + dir;
      if (want < 0) return 0;
      int best = -1, bestD = 0;
      for (const auto& p : placed)
        if (p.Line == want && (best < 0 || std::abs(p.X - cx) < bestD)) best = p.Index, bestD = std::abs(p.X - cx);
      if (best < 0) return dir < 0 ? 0 : static_cast<int>(FEditor.Text().size());
      return best;
    };
  }
  // Keys go to the editor: the layer takes the focus.
  if (isVisible() && !hasFocus()) setFocus(Qt::OtherFocusReason);
  if (OnActivateTextEdit) OnActivateTextEdit(this);
  PlaceTextEditor();
  Refresh();
}

void TImagoVect::ChooseEditorFont() {
  TFontDialog d;
  const TPxCharFormat& cur = FEditor.CurrentFormat();
  d.Font.Name = cur.Name();
  d.Font.Height = cur.Height;
  d.Font.SetStyles(cur.Style);
  d.Font.Color = cur.Color;
  // Cancelling the dialog leaves the format and the text untouched.
  if (!d.Execute(this)) return;
  FEditor.ApplyFont(d.Font.Name, d.Font.Height, d.Font.Styles(), d.Font.Color);
  EditorChanged();
}

void TImagoVect::ChooseEditorBackColor() {
  TColorDialog d;
  d.Color = FEditor.CurrentFormat().BackColor;
  if (!d.Execute(this)) return;
  FEditor.ApplyBackColor(d.Color);
  EditorChanged();
}

// The same numbers as the character-set byte of the annotation marks. Zero means no special set,
// and OpenTextEditor then leaves the font alone.
uint8_t TImagoVect::EditorCharset() {
  const int lang = AnnotTextLanguage();
  return lang == 0x08 ? 161 : lang == 0x19 ? 204 : 0;
}

void TImagoVect::focusOutEvent(QFocusEvent* e) {
  // Focus going to another control of the program ends the editing; a popup,
  // a dialog of the editor or another window leaves the editor open.
  const Qt::FocusReason r = e->reason();
  if (FEditedObject >= 0 && (r == Qt::MouseFocusReason || r == Qt::TabFocusReason || r == Qt::BacktabFocusReason ||
                             r == Qt::OtherFocusReason || r == Qt::ShortcutFocusReason))
    CloseTextEditor();
  TImagoView::focusOutEvent(e);
}

void TImagoVect::PlaceTextEditor() {
  // The editor draws on the page view itself: placing it is repainting.
  if (FEditedObject >= 0) InvalidateViewRect({0, 0, ClientWidth(), ClientHeight()});
}

void TImagoVect::EditorChanged() {
  TPxVObject* o = MutableObjectRecord(FEditedObject);
  if (!o) return;
  // The text must be in the object before the measuring below, because MemoLayout reads it from
  // there.
  FEditor.Store(*o, false);
  if (o->Kind == vokMemo && o->TextAutoSize && !FEditor.Text().empty()) {
    // A memo that auto-sizes grows by a line when the text wraps past its bottom.
    TPxTextControl t = MemoLayout(*o);
    const int boxH = std::abs(o->Bottom - o->Top);
    int bottom = 0, lineH = 0;
    for (const auto& p : t.Placed()) bottom = std::max(bottom, p.Top + p.Height), lineH = std::max(lineH, p.Height);
    const int drawn = static_cast<int>(t.Placed().size());
    const int expected = static_cast<int>(std::count_if(FEditor.Text().begin(), FEditor.Text().end(), [](char32_t) { return true; }));
    // One line is added per change: a box 40 high with text reaching 48 in lines of 16 becomes 56
    // high. The box is not made smaller again when text is deleted.
    if ((drawn < expected || bottom > boxH) && lineH > 0) o->Bottom = std::max(o->Top, o->Bottom) + lineH;
  } else if (o->Kind == vokText && o->TextAutoSize) {
    TFont f = TemplateFont();
    if (o->LogFont) f.AssignLogFont(*o->LogFont);
    Canvas()->Font() = f;
    // The width of an "M" is added as room for the next character. The font is used without zoom
    // because the edge is in object units.
    const int w = Canvas()->TextWidth(FEditor.TextUtf8()) + Canvas()->TextWidth("M");
    o->Right = o->Left + w;
  }
  DoVectorialChangedOnce();
  Refresh();
}

// Does nothing when no editor is open, so it may be called at any time. Many methods here call it
// before they change the mode or the selection.
void TImagoVect::CloseTextEditor() {
  if (FEditedObject < 0) return;
  const int h = FEditedObject;
  if (TPxVObject* o = MutableObjectRecord(h)) FEditor.Store(*o, true);
  // Cleared before the event, so a handler that calls back into this method returns at once.
  FEditedObject = -1;
  if (OnDeactivateTextEdit) OnDeactivateTextEdit(this);
  DoVectorialChanged();
  Refresh();
}

// Gives the caret in client pixels, 2 wide. False means that there is no edited object.
bool TImagoVect::CaretRect(TRect& r) {
  const TPxVObject* o = ObjectRecord(FEditedObject);
  if (!o) return false;
  const double zx = ZoomX() / 100, zy = ZoomY() / 100;
  const int bx = BitmapToClientX(std::min(o->Left, o->Right)), by = BitmapToClientY(std::min(o->Top, o->Bottom));
  if (o->Kind == vokMemo) {
    TPxTextControl t = MemoLayout(*o);
    const int caret = FEditor.Caret();
    // The place for an empty memo, where the layout offers no character to go by.
    int x = 1, top = 1, h = std::abs(t.Font.Height);
    bool found = false;
    for (const auto& p : t.Placed())
      if (p.Index == caret) x = p.X, top = p.Top, h = p.Height, found = true;
    if (!found && !t.Placed().empty()) {
      const auto& p = t.Placed().back();
      // A caret behind the last character stands at its right edge, but after a line break it goes
      // to the start of a line below.
      if (p.Index == caret - 1 && FEditor.Text()[static_cast<size_t>(caret - 1)] != U'\n') {
        x = p.X + p.Width, top = p.Top, h = p.Height;
      } else {
        x = 1, top = p.Top + p.Height, h = p.Height;
      }
    }
    r = {bx + Trunc(x * zx), by + Trunc(top * zy), bx + Trunc(x * zx) + 2, by + Trunc((top + h) * zy)};
    return true;
  }
  TFont f = TemplateFont();
  if (o->LogFont) f.AssignLogFont(*o->LogFont);
  f.Height = f.Height != 0 ? Trunc(f.Height * zy) : std::abs(o->Bottom - o->Top);
  Canvas()->Font() = f;
  const std::string prefix = PxU32ToUtf8(FEditor.Text().substr(0, static_cast<size_t>(FEditor.Caret())));
  const int x = bx + Canvas()->TextWidth(prefix);
  r = {x, by, x + 2, BitmapToClientY(std::max(o->Top, o->Bottom))};
  return true;
}

void TImagoVect::DrawEditedObject(TBitmap* dest, const TPxVectDrawArea& area) {
  const int h = FEditedObject;
  if (h < 0 || !IsObject(h)) return;
  // The object is drawn while no object counts as being edited. The handle has to be back before
  // CaretRect runs, since that looks the object up by it.
  FEditedObject = -1;
  DrawObjectsTo(dest, area, h, ObjAntialias());
  FEditedObject = h;
  TCanvas* c = dest->Canvas();
  const TPxVObject* o = ObjectRecord(h);
  c->Pen() = TPen{0x808080, 1, psDot, pmCopy};
  c->Brush().Style = bsClear;
  const TRect r = OrderedRect(area.ToX(o->Left), area.ToY(o->Top), area.ToX(o->Right), area.ToY(o->Bottom));
  c->Rectangle(r.Left - 1, r.Top - 1, r.Right + 2, r.Bottom + 2);
  // The selected characters of a memo are shown inverted.
  if (o->Kind == vokMemo && FEditor.HasSelection()) {
    TPxTextControl t = MemoLayout(*o);
    const double zx = ZoomX() / 100, zy = ZoomY() / 100;
    const int bx = area.ToX(std::min(o->Left, o->Right)), by = area.ToY(std::min(o->Top, o->Bottom));
    for (const auto& p : t.Placed()) {
      if (p.Index < FEditor.SelStart() || p.Index >= FEditor.SelEnd()) continue;
      // Limits the block to the bitmap, so that pixels outside it are not inverted.
      const int l = std::max(0, bx + Trunc(p.X * zx)), tp = std::max(0, by + Trunc(p.Top * zy));
      const int rr = std::min(dest->Width(), bx + Trunc((p.X + p.Width) * zx));
      const int bb = std::min(dest->Height(), by + Trunc((p.Top + p.Height) * zy));
      for (int yy = tp; yy < bb; ++yy)
        for (int xx = l; xx < rr; ++xx) c->InvertPixel(xx, yy);
    }
  }
  TRect caret;
  if (CaretRect(caret)) {
    c->Brush() = TBrush{0, bsSolid};
    c->FillRect(caret);
  }
}

// ---------------------------------------------------------------- keys

void TImagoVect::keyPressEvent(QKeyEvent* e) {
  // A Ctrl key is a command of the editor, never a typed character (the
  // windowing layer may still report its letter).
  FSkipKeyPress = (e->modifiers() & Qt::ControlModifier) && !(e->modifiers() & Qt::AltModifier);
  TImagoView::keyPressEvent(e);
  // The flag holds for this one key event and must not reach the next.
  FSkipKeyPress = false;
}

// While an editor is open it gets the keys first, and a key set to 0 counts as used up. The view's
// own key handling runs only without an editor.
void TImagoVect::KeyDown(int& key, uint16_t shift) {
  if (FEditedObject >= 0) {
    if (OnTextKeyDown) OnTextKeyDown(this, key, shift);
    const bool memo = FEditor.IsMemo();
    if (key == VK_ESCAPE) {
      // Escape brings back the old content of a single line. A memo keeps what was typed and is
      // just closed.
      if (!memo) {
        FEditor.Restore();
        EditorChanged();
      }
      CloseTextEditor();
      key = 0;
      return;
    }
    if (key == VK_RETURN && !memo) {
      CloseTextEditor();
      key = 0;
      return;
    }
    if (key == VK_TAB) {
      key = 0;
      return;
    }
    if (memo && (shift & ssCtrl) && (key == 'F' || key == 'G')) {
      const TPxVObject* o = ObjectRecord(FEditedObject);
      // Font and background dialogs need a memo that allows mixed formats. The key is used up
      // either way, so it does not reach the text.
      if (o && !o->MemoUniformFormat) {
        if (key == 'F') ChooseEditorFont();
        else ChooseEditorBackColor();
      }
      key = 0;
      return;
    }
    // The handler at the top may have set the key to 0, and the editor is then not asked.
    if (key && FEditor.Key(key, shift)) EditorChanged();
    else if (key) Refresh();
    if (FEditor.Beeped()) Beep();
    key = 0;
    return;
  }
  if (key == VK_ESCAPE) {
    CloseTextEditor();
  } else if (key == VK_F1 + 1 && SelObjectsCount() > 0) {
    const int h = GetSelectedObject(0);
    const uint8_t k = GetObjKind(h);
    if (k == vokText || k == vokMemo) {
      OpenTextEditor(h);
      key = 0;
      return;
    }
  }
  TImagoView::KeyDown(key, shift);
}

void TImagoVect::KeyPress(char32_t& key) {
  if (FEditedObject < 0) {
    TImagoView::KeyPress(key);
    return;
  }
  // The Ctrl combination was already handled in KeyDown, so its letter must not be typed as well.
  if (FSkipKeyPress) {
    key = 0;
    return;
  }
  if (FEditor.Type(key)) EditorChanged();
  if (FEditor.Beeped()) Beep();
  key = 0;
}
