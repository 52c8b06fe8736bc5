/*
 * Works on integer pixel coordinates in free functions, with CenterWindowHook as the one piece of
 * shared state. The distance functions build on one another: the polyline test maps its points to
 * view pixels and passes each segment to the segment test, which uses the plain point distance
 * near the ends. Angles are found as a cosine first and then turned into radians through
 * ArcTangent2. The rectangle tests count the border as inside.
 */
#include "imaging/model/PxGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/core/Exceptions.h"

void ExtendRect(TRect& rect, int x, int y) {
  if (x < rect.Left) rect.Left = x;
  if (x > rect.Right) rect.Right = x;
  if (y < rect.Top) rect.Top = y;
  if (y > rect.Bottom) rect.Bottom = y;
}

double ArcTangent2(double x, double y) { return std::atan2(y, x); }

double ArcCosine(double x) {
  if (x == 1.0 || x == -1.0) return 0.0;
  // The root is the sine that goes with cosine x, so the arc tangent of the pair gives an angle
  // between 0 and pi.
  return ArcTangent2(x, std::sqrt(1.0 - x * x));
}

double AngleBetweenVectors(int x1, int y1, int x2, int y2, int x3, int y3) {
  // Widened before subtracting so that the difference of two far-apart ints cannot overflow.
  // Points (0,0), (10,0), (10,10) give u = (10,0) and v = (0,10), a dot product of 0 and an angle
  // of pi/2.
  const int64_t ux = int64_t(x2) - x1, uy = int64_t(y2) - y1;
  const int64_t vx = int64_t(x3) - x2, vy = int64_t(y3) - y2;
  const double lu = std::sqrt(double(ux * ux + uy * uy));
  const double lv = std::sqrt(double(vx * vx + vy * vy));
  if (lu == 0 || lv == 0) return 0.0;
  const double c = double(ux * vx + uy * vy) / (lu * lv);
  // Rounding can push the quotient just past 1, where ArcCosine would take the root of a negative
  // number.
  if (std::fabs(c) > 1.0) return 0.0;
  return ArcCosine(c);
}

uint8_t FontStyleFlags(const TLogFontA* font) {
  if (!font) return 0;
  uint8_t flags = 0;
  if (font->Weight >= 700) flags |= 1;
  if (font->Italic) flags |= 2;
  if (font->Underline) flags |= 4;
  if (font->StrikeOut) flags |= 8;
  return flags;
}

std::string GUIDToText(const TGUID& g) {
  char buf[40];
  // The 38 characters and the terminating zero fit the 40-byte buffer.
  std::snprintf(buf, sizeof buf, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", unsigned(g.D1),
                unsigned(g.D2), unsigned(g.D3), g.D4[0], g.D4[1], g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6],
                g.D4[7]);
  return buf;
}

TGUID TextToGUID(const std::string& text) {
  if (text.size() != 38) throw EConvertError("'" + text + "' is not a valid GUID value");
  // Digits of characters first..first+count-1 (1-based positions).
  auto hex = [&](int first, int count) {
    // Each digit shifts in four bits, so the longest field, eight digits, exactly fills the 32
    // bits.
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
      const char c = text[size_t(first - 1 + i)];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        throw EConvertError("'" + text + "' is not a valid GUID value");
      v = v << 4 | uint32_t(d);
    }
    return v;
  };
  TGUID g;
  // Positions count the opening brace as 1 and step over the dashes at 10, 15, 20 and 25; the last
  // six bytes start at 26.
  g.D1 = hex(2, 8);
  g.D2 = uint16_t(hex(11, 4));
  g.D3 = uint16_t(hex(16, 4));
  g.D4[0] = uint8_t(hex(21, 2));
  g.D4[1] = uint8_t(hex(23, 2));
  for (int i = 0; i < 6; ++i) g.D4[2 + i] = uint8_t(hex(26 + 2 * i, 2));
  return g;
}

void FitSizeInBox(int width, int height, int boxWidth, int boxHeight, int& newWidth, int& newHeight) {
  // The outputs keep their old values here, so the caller must have set them beforehand.
  if (width == 0 || height == 0) return;
  const double sh = double(boxHeight) / height, sw = double(boxWidth) / width;
  // The smaller scale makes both sides fit: 400 x 200 in a 100 x 100 box has scales 0.5 and 0.25
  // and becomes 100 x 50. A box larger than the size enlarges it.
  const double s = sh <= sw ? sh : sw;
  newWidth = int(std::trunc(width * s));
  newHeight = int(std::trunc(height * s));
  // A very thin shape can truncate to nothing: 1024 x 1 in a 64 x 64 box has a height of 0.0625.
  if (newWidth == 0) newWidth = 1;
  if (newHeight == 0) newHeight = 1;
}

std::function<bool(TPxWindowPlacement*)> CenterWindowHook;

bool PositionWindowOnScreen(TPxWindowPlacement* window) {
  // The hook comes before the null test, so it must cope with a null window itself.
  if (CenterWindowHook) return CenterWindowHook(window);
  if (!window) return false;
  const int x = (window->ScreenWidth() - window->WindowWidth()) / 2;
  // A 480-high window on a 1080-high screen gets y = 200. A window larger than the screen gets a
  // negative position.
  const int y = (window->ScreenHeight() - window->WindowHeight()) / 3;
  return window->MoveWindowTo(x, y);
}

void SnapLineEnd(int x0, int y0, int& x1, int& y1) {
  const int dx = std::abs(x0 - x1), dy = std::abs(y0 - y1);
  // An axis wins when its distance exceeds the other by more than 30 pixels; the end then takes
  // the start's coordinate on the other axis.
  if (dx + 30 < dy) {
    x1 = x0;
    return;
  }
  if (dy < dx - 30) {
    y1 = y0;
    return;
  }
  // The sides now differ by at most 30, and moving one of them by that difference makes them
  // equal: from (0,0), the end (100,80) becomes (100,100).
  const int e = std::abs(dx - dy);
  const bool wide = dx >= dy;
  if (x1 > x0 && y1 > y0) {
    if (wide)
      y1 += e;
    else
      x1 += e;
  } else if (x1 < x0 && y1 < y0) {
    // Up and to the left the longer side is shortened instead: (-100,-80) becomes (-80,-80).
    if (wide)
      x1 += e;
    else
      y1 += e;
  } else if (x1 < x0 && y1 >= y0) {
    if (wide)
      y1 += e;
    else
      x1 -= e;
  } else if (x1 >= x0 && y1 < y0) {
    if (wide)
      y1 -= e;
    else
      x1 += e;
  }
}

bool BoxesOverlap(int x1, int y1, int x2, int y2, int left, int top, int right, int bottom) {
  // The first box may be given by any two opposite corners; the second must have left <= right and
  // top <= bottom.
  const int bl = std::min(x1, x2), br = std::max(x1, x2), bt = std::min(y1, y2), bb = std::max(y1, y2);
  return !(br < left || bl > right || bb < top || bt > bottom);
}

int RectRelation(int left1, int top1, int right1, int bottom1, int left2, int top2, int right2, int bottom2) {
  // a and b tell whether the left and right edges of rectangle 2 fall in the width of rectangle 1;
  // c and d do the same for top and bottom.
  const bool a = left2 >= left1 && left2 <= right1;
  const bool b = right2 >= left1 && right2 <= right1;
  const bool c = top2 >= top1 && top2 <= bottom1;
  const bool d = bottom2 >= top1 && bottom2 <= bottom1;
  if ((a != b && (c || d)) || ((a || b) && c != d) || (a != b && c != d)) return 1;
  if (a && b && c && d) return 2;
  return 0;
}

bool PointInRectangle(int x, int y, int left, int top, int right, int bottom) {
  return left <= x && x <= right && top <= y && y <= bottom;
}

bool PointInCorners(int x, int y, int x1, int y1, int x2, int y2) {
  return PointInRectangle(x, y, std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
}

double PointDistance(int x1, int y1, int x2, int y2) {
  const double dx = double(x2) - x1, dy = double(y2) - y1;
  return std::sqrt(dx * dx + dy * dy);
}

double PointToSegmentDistance(int px, int py, int x1, int y1, int x2, int y2) {
  constexpr double kFar = 1000000.0;
  // A segment of no length would divide by zero below.
  if (x1 == x2 && y1 == y2) return PointDistance(px, py, x1, y1);
  const double ddx = double(x2) - x1, ddy = double(y2) - y1;
  // Position of the point's projection along the segment: 0 at the first end, 1 at the second,
  // outside that range beyond an end.
  const double u = ((double(px) - x1) * ddx + (double(py) - y1) * ddy) / (ddx * ddx + ddy * ddy);
  if (u > 1) {
    if (std::fabs(double(px) - x2) < 45001 && std::fabs(double(py) - y2) < 45001) return PointDistance(px, py, x2, y2);
    return kFar;
  }
  if (u < 0) {
    if (std::fabs(double(px) - x1) < 45001 && std::fabs(double(py) - y1) < 45001) return PointDistance(px, py, x1, y1);
    return kFar;
  }
  // Twice the area of the triangle formed with the segment, divided by the segment's length, is
  // the height. Point (5,3) over (0,0)-(10,0) gives 30 / 10 = 3.
  const double num = std::fabs(double(px) * (double(y1) - y2) + double(py) * ddx + double(x1) * y2 - double(x2) * y1);
  const double den = std::sqrt((double(y1) - y2) * (double(y1) - y2) + ddx * ddx);
  const double r = num / den;
  return std::isfinite(r) ? r : kFar;
}

double PointToPolylineDistance(int px, int py, const TPoint* points, int n, double originX, double originY,
                               double offsetX, double offsetY, double scaleX, double scaleY) {
  double best = 1000000.0;
  if (n <= 0 || !points) return best;
  auto map = [&](const TPoint& p, int& x, int& y) {
    // Origin off first, then scale, then offset: X 150 with origin 100, scale 2 and offset 10 maps
    // to 110.
    x = int(std::nearbyint((p.X - originX) * scaleX + offsetX));
    y = int(std::nearbyint((p.Y - originY) * scaleY + offsetY));
  };
  int ax, ay;
  map(points[0], ax, ay);
  for (int i = 1; i < n; ++i) {
    int bx, by;
    map(points[i], bx, by);
    best = std::min(best, PointToSegmentDistance(px, py, ax, ay, bx, by));
    // The mapped end becomes the next start, so no point is mapped twice.
    ax = bx;
    ay = by;
  }
  return best;
}

std::vector<TPoint> BezierPoints(TPoint p0, TPoint p1, TPoint p2, TPoint p3, int n) {
  std::vector<TPoint> out;
  if (n <= 0) return out;
  out.reserve(size_t(n));
  const double step = 1.0 / n;
  double t = 0;
  for (int i = 1; i <= n; ++i) {
    t += step;
    if (i == n) t = 1.0;  // the accumulated sum may fall short of the end
    const double s = 1 - t;
    // The four weights add up to 1. At t = 0.5 they are 1/8, 3/8, 3/8 and 1/8, so X values 0, 0,
    // 8, 8 give 4; at t = 1 the point is p3 itself.
    const double w0 = s * s * s, w1 = 3 * t * s * s, w2 = 3 * t * t * s, w3 = t * t * t;
    TPoint q;
    q.X = int32_t(std::nearbyint(w0 * p0.X + w1 * p1.X + w2 * p2.X + w3 * p3.X));
    q.Y = int32_t(std::nearbyint(w0 * p0.Y + w1 * p1.Y + w2 * p2.Y + w3 * p3.Y));
    out.push_back(q);
  }
  return out;
}
