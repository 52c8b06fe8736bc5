// TImagoVect: measuring units, the measure hint, and the drawing of rulers
// and angles (see ImagoVect.h).
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "imaging/views/ImagoVect.h"
#include "imaging/model/PxMask.h"
#include "imaging/views/ImagoVectAnnot.h"

namespace {

// Marks an angle point that has not been set. Only X is ever compared, so Y of such a point has no
// meaning.
constexpr int Unplaced = -1000000;
constexpr int DefaultMeasureDpi = 300;

// Pixels to the unit for one inch-per-pixel factor i.
double UnitFactor(TPxUnits unit, double i) {
  // Metric units go through 2.54 cm to the inch: at 300 dpi i is 1/300, so a pixel is about 0.0847
  // mm. Pixels ignore i, and a value outside the enumeration also counts as pixels.
  switch (unit) {
    case pxuPIXELS: return 1;
    case pxuINCHES: return i;
    case pxuKM: return i * 2.54 / 100000;
    case pxuMETERS: return i * 2.54 / 100;
    case pxuCENTIMETERS: return i * 2.54;
    case pxuMILLIMETERS: return i * 2.54 * 10;
    case pxuMICRONS: return i * 2.54 * 10000;
    case pxuNANOMETERS: return i * 2.54 * 10000000;
  }
  return 1;
}

// Limits the value before the cast, because converting a double that is out of int range is
// undefined behaviour.
int Trunc(double v) { return static_cast<int>(std::clamp(std::trunc(v), -2e9, 2e9)); }

TFont MeasureFont(const TPxVObject& o, const TFont& fallback, double zoomY) {
  TFont f = fallback;
  if (o.LogFont) f.AssignLogFont(*o.LogFont);
  // The angle text and tick numbers stay horizontal. The ruler caption sets its own rotation
  // later.
  f.Escapement = 0;
  f.Color = o.PenColor;
  // lfHeight may be negative, so the sign is dropped before scaling: -24 at zoomY 0.5 gives size
  // 12.
  const int lfh = o.LogFont ? o.LogFont->lfHeight : f.Height;
  f.SetSize(std::clamp(Trunc(std::abs(lfh) * zoomY), 3, PxVectMaxFontHeight));
  if (AnnotTextLanguage() == 0x08) f.Charset = 161;
  return f;
}

// Only ever grows the rectangle. An all-zero r therefore takes in the origin as well, so r must
// hold sensible bounds beforehand.
void Widen(TRect& r, int x, int y) {
  r.Left = std::min(r.Left, x);
  r.Top = std::min(r.Top, y);
  r.Right = std::max(r.Right, x);
  r.Bottom = std::max(r.Bottom, y);
}

}  // namespace

// The table is indexed by the enumeration value, so its order must follow TPxUnits. Values past
// the last unit read as pixels, as in UnitFactor.
const char* TImagoVect::UnitName(TPxUnits unit) {
  static const char* names[] = {"pixels", "inches", "km", "mt", "cm", "mm", "microns", "nanometers"};
  return unit <= pxuNANOMETERS ? names[unit] : names[0];
}

// Width of one bitmap pixel in the unit. A missing resolution falls back to the default, and Scale
// applies to pixels too.
double TImagoVect::UnitSizeX(TPxUnits unit) const {
  const int dpi = DpiX() > 0 ? DpiX() : DefaultMeasureDpi;
  return UnitFactor(unit, 1.0 / dpi) * Scale();
}

// Kept apart from the horizontal size because pixels need not be square: at 200 x 100 dpi one is
// 0.005 inch wide and 0.01 inch high.
double TImagoVect::UnitSizeY(TPxUnits unit) const {
  const int dpi = DpiY() > 0 ? DpiY() : DefaultMeasureDpi;
  return UnitFactor(unit, 1.0 / dpi) * Scale();
}

std::string TImagoVect::FormatMeasure(double value) const {
  char buf[64];
  // The clamp keeps the precision sane. A huge value is cut to the buffer by snprintf, and a
  // non-finite one prints as zero.
  const int digits = std::clamp(FloatDigits(), 0, 18);
  std::snprintf(buf, sizeof buf, "%.*f", digits, std::isfinite(value) ? value : 0.0);
  return buf;
}

// Works on zoomed coordinates, so each axis is divided by its zoom percentage. The +1 counts both
// end pixels: from 0 to 99 at 200 percent is 100 / 2 = 50 bitmap pixels.
double TImagoVect::DragLength(TPoint from, TPoint to) const {
  const double dx = (to.X - from.X + 1) * UnitSizeX(MUnit()) / (ZoomX() / 100);
  const double dy = (to.Y - from.Y + 1) * UnitSizeY(MUnit()) / (ZoomY() / 100);
  return std::sqrt(dx * dx + dy * dy);
}

// Uses the unit stored in the object, not MUnit. With both end pixels counted, Left 0, Right 2,
// Top 0, Bottom 3 spans 3 by 4 pixels and measures 5 at unit size 1.
double TImagoVect::RulerLength(const TPxVObject& o) const {
  const TPxUnits u = o.RulerUnit <= pxuNANOMETERS ? static_cast<TPxUnits>(o.RulerUnit) : pxuPIXELS;
  const double dx = std::fabs(double(o.Right) - o.Left + 1) * UnitSizeX(u);
  const double dy = std::fabs(double(o.Bottom) - o.Top + 1) * UnitSizeY(u);
  return std::sqrt(dx * dx + dy * dy);
}

std::string TImagoVect::RulerText(const TPxVObject& o) const {
  const TPxUnits u = o.RulerUnit <= pxuNANOMETERS ? static_cast<TPxUnits>(o.RulerUnit) : pxuPIXELS;
  return FormatMeasure(RulerLength(o)) + " " + UnitName(u);
}

// Takes the cosine rule at vertex v, which yields 0 to 180, then uses the sign of the cross
// product to tell which way b lies from a. With Y pointing down the result runs counterclockwise
// on screen from a to b: a (10,0), v (0,0), b (0,10) has cross product 100 and gives 270; swapping
// a and b gives 90.
double TImagoVect::AngleDegrees(TPoint a, TPoint v, TPoint b) {
  const double ax = double(a.X) - v.X, ay = double(a.Y) - v.Y;
  const double bx = double(b.X) - v.X, by = double(b.Y) - v.Y;
  double la = std::sqrt(ax * ax + ay * ay), lb = std::sqrt(bx * bx + by * by);
  const double cx = double(b.X) - a.X, cy = double(b.Y) - a.Y;
  const double lc2 = cx * cx + cy * cy;
  // An arm of zero length would divide by zero below. If all three points coincide the result is
  // 0.
  if (la == 0) la = 1;
  if (lb == 0) lb = 1;
  // Rounding may take the cosine of straight arms just past +-1.
  const double cosine = std::clamp((la * la + lb * lb - lc2) / (2 * la * lb), -1.0, 1.0);
  double deg = std::acos(cosine) * 180 / std::numbers::pi;
  if (ax * by - ay * bx > 0) deg = 360 - deg;
  // A tiny positive cross product can meet an arc cosine rounded to 0, which would otherwise
  // return 360.
  if (deg >= 360) deg -= 360;
  return deg;
}

// Draws an angle or a ruler and widens o.DrawnBounds by what it draws. Returns false for other
// kinds, for an angle without its first point and for a ruler whose ends fall on the same drawing
// pixel. A ruler drawn without ticks still returns true.
bool TImagoVect::DrawMeasureObject(TPxVObject& o, int h, TCanvas* c, const TPxVectDrawArea& area) {
  (void)h;
  c->Pen() = TPen{o.PenColor, std::max(1, o.PenWidth), psSolid, pmCopy};
  c->Brush().Style = bsClear;
  if (o.Kind == vokAngle) {
    if (o.AnglePoints[0].X == Unplaced) return false;
    // Holds the placed points in drawing coordinates: two give a bare line, and only three give
    // the text and arc.
    std::vector<TPoint> pts;
    for (const TPoint& p : o.AnglePoints)
      if (p.X != Unplaced) pts.push_back({area.ToX(p.X), area.ToY(p.Y)});
    if (pts.size() >= 2) c->Polyline(pts.data(), static_cast<int>(pts.size()));
    for (const TPoint& p : pts) Widen(o.DrawnBounds, p.X, p.Y);
    if (pts.size() == 3) {
      const double deg = AngleDegrees(pts[0], pts[1], pts[2]);
      c->Font() = MeasureFont(o, TemplateFont(), area.ZoomY);
      const std::string text = FormatMeasure(deg) + "\xC2\xB0";
      c->TextOut(pts[1].X, pts[1].Y, text);
      Widen(o.DrawnBounds, pts[1].X + c->TextWidth(text), pts[1].Y + c->TextHeight(text));
      const double la = std::hypot(double(pts[0].X) - pts[1].X, double(pts[0].Y) - pts[1].Y);
      const double lb = std::hypot(double(pts[2].X) - pts[1].X, double(pts[2].Y) - pts[1].Y);
      // A quarter of the shorter arm keeps the arc between the arms: arms of 40 and 100 give
      // radius 10. Below 4 pixels it becomes 0 and the arc is left out.
      const int r = Trunc(std::min(la, lb)) / 4;
      if (r > 0) {
        c->Arc(pts[1].X - r, pts[1].Y - r, pts[1].X + r, pts[1].Y + r, pts[0].X, pts[0].Y, pts[2].X, pts[2].Y);
        Widen(o.DrawnBounds, pts[1].X - r, pts[1].Y - r);
        Widen(o.DrawnBounds, pts[1].X + r, pts[1].Y + r);
      }
    }
    return true;
  }
  if (o.Kind != vokRuler) return false;
  const int x1 = area.ToX(o.Left), y1 = area.ToY(o.Top), x2 = area.ToX(o.Right), y2 = area.ToY(o.Bottom);
  // Also protects the divisions by len below.
  if (x1 == x2 && y1 == y2) return false;
  c->MoveTo(x1, y1);
  c->LineTo(x2, y2);
  Widen(o.DrawnBounds, x1, y1);
  Widen(o.DrawnBounds, x2, y2);
  const double len = std::hypot(double(x2) - x1, double(y2) - y1);
  const double ux = (x2 - x1) / len, uy = (y2 - y1) / len;  // along
  // The direction turned by a quarter: for a ruler running left to right this is (0, 1), so the
  // numbers land below the line.
  const double nx = -uy, ny = ux;                             // across
  const double zoom = area.ZoomY;
  c->Font() = MeasureFont(o, TemplateFont(), zoom);
  const TPxUnits u = o.RulerUnit <= pxuNANOMETERS ? static_cast<TPxUnits>(o.RulerUnit) : pxuPIXELS;
  auto tick = [&](double px, double py, double half) {
    c->MoveTo(Trunc(px - nx * half), Trunc(py - ny * half));
    c->LineTo(Trunc(px + nx * half), Trunc(py + ny * half));
  };
  FLastRulerTicks = 0;
  if (o.RulerType == 0) {
    // A tenth of a unit in drawing pixels along each axis.
    const double sx = 0.1 / UnitSizeX(u) * area.ZoomX, sy = 0.1 / UnitSizeY(u) * area.ZoomY;
    // Drawing pixels between ticks. In inches at 300 dpi, scale 1 and zoom 1, sx and sy are both
    // 30, so the step is 30 in any direction.
    const double step = std::hypot(sx * ux, sy * uy);
    if (!(step > 0) || !std::isfinite(step)) return true;
    // No more ticks than the segment has drawing pixels.
    const double maxTicks = std::min(len, len / step);
    // Ticks closer than about a pixel would merge, so none are drawn. A ruler in pixels at scale 1
    // and zoom 1 has step 0.1 and shows just its line.
    if (len / step > len + 1) return true;
    const TRect box{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    const int th = c->TextHeight("0");
    for (int i = 0; i <= static_cast<int>(maxTicks); ++i) {
      // Multiplied afresh rather than accumulated, so rounding errors do not build up along the
      // ruler.
      const double d = i * step;
      if (d > len) break;
      const double px = x1 + ux * d, py = y1 + uy * d;
      // The half pixel of slack matters for horizontal and vertical rulers, whose box has no
      // height or width.
      if (px < box.Left - 0.5 || px > box.Right + 0.5 || py < box.Top - 0.5 || py > box.Bottom + 0.5) continue;
      // Whole units get the longest ticks, halves the middle ones and the other tenths the
      // shortest.
      const double half = (i % 10 == 0 ? 12 : i % 5 == 0 ? 8 : 6) * zoom;
      tick(px, py, half);
      ++FLastRulerTicks;
      if (i % 10 == 0) {
        const std::string num = std::to_string(i / 10);
        const int tx = Trunc(px + nx * 2 * th), ty = Trunc(py + ny * 2 * th);
        c->TextOut(tx, ty, num);
        Widen(o.DrawnBounds, tx - 15, ty - 15);
        Widen(o.DrawnBounds, tx + c->TextWidth(num) + 15, ty + th + 15);
      }
    }
    return true;
  }
  tick(x1, y1, 9 * zoom);
  tick(x2, y2, 9 * zoom);
  // The length comes from the object's bitmap coordinates, so zoom does not change the reading.
  const std::string text = RulerText(o);
  TFont rotated = c->Font();
  // Escapement counts tenths of a degree counterclockwise while Y grows downwards, hence the minus
  // sign: a ruler from (0,0) to (10,10) gives about -450.
  rotated.Escapement = Trunc(-std::atan2(double(y2 - y1), double(x2 - x1)) * 1800 / std::numbers::pi);
  c->Font() = rotated;
  const int tw = c->TextWidth(text);
  // Distance of the caption from the first end, along the ruler. Type 1 starts there after a
  // space, type 2 is centred (len 200 and tw 80 give 60), and type 3 ends at the far end with a
  // space behind it.
  double at = 0;
  std::string shown = text;
  if (o.RulerType == 1) shown = " " + text;
  else if (o.RulerType == 2) at = (len - tw) / 2;
  else if (o.RulerType == 3) {
    shown = text + " ";
    at = len - c->TextWidth(shown);
  }
  const int tx = Trunc(x1 + ux * at), ty = Trunc(y1 + uy * at);
  c->TextOut(tx, ty, shown);
  Widen(o.DrawnBounds, tx - 15, ty - 15);
  Widen(o.DrawnBounds, tx + tw + 15, ty + c->TextHeight(text) + 15);
  return true;
}

// Prefers the polygon when it has more than two points, and otherwise counts the set bits of a
// 1-bit mask. Without a usable mask the area is 0.
double TImagoVect::SelectionArea() const {
  const TPoint* pts = SelectionPolygon();
  const int n = SelectionPointCount();
  const double ux = UnitSizeX(MUnit()), uy = UnitSizeY(MUnit());
  if (pts && n > 2) {
    // The shoelace sum over every sub-polygon, each closed back to its first
    // point at a break marker (and at the end).
    double sum = 0;
    int first = 0;
    for (int i = 0; i < n; ++i) {
      if (pts[i].X == PxPolygonSeparator) {
        first = i + 1;
        continue;
      }
      const bool last = i + 1 >= n || pts[i + 1].X == PxPolygonSeparator;
      const TPoint& a = pts[i];
      const TPoint& b = last ? pts[first] : pts[i + 1];
      // Terms are signed, so a sub-polygon wound the opposite way is subtracted. The square (0,0),
      // (10,0), (10,10), (0,10) sums to 200, which halves to 100.
      sum += (double(a.X) - b.X) * (double(a.Y) + b.Y);
    }
    return std::fabs(sum) / 2 * ux * uy;
  }
  TPxMask* mask = const_cast<TImagoVect*>(this)->SelectionMask();
  if (!mask || mask->BitsPerPixel() != 1 || mask->IsEmpty() || !mask->Bits()) return 0;
  int64_t count = 0;
  // X2 and Y2 are inclusive, and clamping keeps the reads inside the mask's rows.
  const int x1 = std::max(0, mask->X1()), x2 = std::min(mask->Width() - 1, mask->X2());
  const int y1 = std::max(0, mask->Y1()), y2 = std::min(mask->Height() - 1, mask->Y2());
  for (int y = y1; y <= y2 && x1 <= x2; ++y) {
    // Bits are MSB first: whole bytes by popcount, the ends bit by bit.
    const uint8_t* row = mask->ScanLine(y);
    int x = x1;
    // For x1 = 3 and x2 = 20, bits 3 to 7 go singly, 8 to 15 as one byte and 16 to 20 singly
    // again.
    for (; x <= x2 && (x & 7); ++x) count += (row[x >> 3] >> (7 - (x & 7))) & 1;
    for (; x + 7 <= x2; x += 8) count += std::popcount(row[x >> 3]);
    for (; x <= x2; ++x) count += (row[x >> 3] >> (7 - (x & 7))) & 1;
  }
  return double(count) * ux * uy;
}

// Adds up the outlines of all sub-polygons. The mouse must be in bitmap coordinates, and it counts
// only while the polygon is being drawn.
double TImagoVect::SelectionLength(TPoint mouse) const {
  const TPoint* pts = SelectionPolygon();
  const int n = SelectionPointCount();
  if (!pts || n == 0) return 0;
  const double ux = UnitSizeX(MUnit()), uy = UnitSizeY(MUnit());
  auto seg = [&](TPoint a, TPoint b) {
    const double dx = (double(b.X) - a.X) * ux, dy = (double(b.Y) - a.Y) * uy;
    return std::sqrt(dx * dx + dy * dy);
  };
  double sum = 0;
  int first = 0;
  for (int i = 0; i + 1 < n; ++i) {
    if (pts[i].X == PxPolygonSeparator) {
      first = i + 1;
      continue;
    }
    // A break marker closes the running sub-polygon.
    if (pts[i + 1].X == PxPolygonSeparator) sum += seg(pts[i], pts[first]);
    else sum += seg(pts[i], pts[i + 1]);
  }
  // A trailing marker means the loop has already closed the last sub-polygon.
  if (pts[n - 1].X == PxPolygonSeparator) return sum;
  for (int i = 0; i < n; ++i)
    if (pts[i].X == PxPolygonSeparator) first = i + 1;
  // An unfinished outline runs on to the mouse; a finished one closes to its start. A lone
  // two-point line is not closed, as that would count it twice.
  if (DrawingPolygon()) sum += seg(pts[n - 1], mouse);
  else if (n > 2) sum += seg(pts[n - 1], pts[first]);
  return sum;
}

// Takes client coordinates. Area wins when both interaction flags are set.
void TImagoVect::UpdateMeasureHint(int x, int y) {
  if (!(FObjInteract & (oiMeasureArea | oiMeasureLength))) return;
  const double v = (FObjInteract & oiMeasureArea) ? SelectionArea()
                                                   : SelectionLength({ClientToBitmapX(x), ClientToBitmapY(y)});
  // A value of exactly 0 keeps the last one.
  if (v != 0 && std::isfinite(v)) FMeasureValue = v;
  FHintShown = true;
  FHintPos = {x, y};
  Refresh();
}

std::string TImagoVect::MeasureHintText() const {
  std::string text = FormatMeasure(FMeasureValue) + " " + UnitName(MUnit());
  if (GetObjectInteraction() & oiMeasureArea) text += "\xC2\xB2";
  // Called last, so the handler receives the text with its unit. DrawMeasureHint comes through
  // here, so the handler runs at each drawing of the hint.
  if (OnMeasureHint) OnMeasureHint(const_cast<TImagoVect*>(this), text, FMeasureValue);
  return text;
}

void TImagoVect::DrawMeasureHint(TCanvas* c) {
  if (!FHintShown) return;
  // The font has to be set before the text is measured, since the box size depends on it.
  c->Font() = TemplateFont();
  c->Font().Weight = 700;
  c->Font().Color = 0;
  const std::string text = MeasureHintText();
  const int w = c->TextWidth(text) + 12, hgt = c->TextHeight(text) + 12;
  int x = std::max(0, FHintPos.X), y = std::max(0, FHintPos.Y);
  // The outer max wins in a window too small for the hint, pinning it to the left edge. With
  // client width 300 and w 80, x stops at 208 and the box ends at 294.
  x = std::max(0, std::min(x, ClientWidth() - w - 12));
  y = std::max(0, std::min(y, ClientHeight() - hgt - 12));
  c->Brush() = TBrush{0x60FFFF, bsSolid};
  c->Pen() = TPen{0x808080, 1, psSolid, pmCopy};
  c->Rectangle(x + 6, y + 6, x + w + 6, y + hgt + 6);
  c->Pen().Color = 0xFFFFFF;
  // The inner frame and the text must not paint over the fill.
  c->Brush().Style = bsClear;
  c->Rectangle(x + 7, y + 7, x + w + 5, y + hgt + 5);
  c->TextOut(x + 9, y + 9, text);
}

// Draws copies, so neither the template nor the stored angle is altered by the preview, and the
// widened bounds are dropped with the copy.
void TImagoVect::DrawLiveMeasure(TCanvas* c, const TPxVectDrawArea& area) {
  // A ruler follows the mouse while it is dragged out; an angle in progress
  // shows its next point at the mouse.
  if (FPressed && FCreating == vokRuler && FMoved) {
    TPxVObject live = FTemplate;
    live.Kind = vokRuler;
    live.Left = FDownBmp.X, live.Top = FDownBmp.Y;
    // FCur is in client coordinates and needs converting; FDownBmp is used as it stands.
    live.Right = ClientToBitmapX(FCur.X), live.Bottom = ClientToBitmapY(FCur.Y);
    DrawMeasureObject(live, -1, c, area);
  } else if (FAngleObj >= 0) {
    if (const TPxVObject* o = ObjectRecord(FAngleObj)) {
      TPxVObject live = *o;
      for (TPoint& p : live.AnglePoints)
        if (p.X == Unplaced) {
          // Only the first unset point follows the mouse; later ones stay unset and are skipped in
          // drawing. With two points placed, the preview already shows the degrees.
          p = {ClientToBitmapX(FCur.X), ClientToBitmapY(FCur.Y)};
          break;
        }
      DrawMeasureObject(live, -1, c, area);
    }
  }
}
