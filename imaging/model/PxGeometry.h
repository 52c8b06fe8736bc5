// Geometry, GUID and window helpers: angles and rectangles for the
// annotation layer, hit-testing distances, Bezier points, GUID texts, fitting
// a size into a box and placing a window on the screen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/Types.h"

// ---- Rectangles, angles and fonts -------------------------------------------

// Grows the rectangle so that it holds (x, y).
void ExtendRect(TRect& rect, int x, int y);
// Arc tangent of y over x, quadrant from the signs (radians).
double ArcTangent2(double x, double y);
// Arc cosine through ArcTangent2; 1 and -1 both give 0.
double ArcCosine(double x);
// Angle between (x2-x1, y2-y1) and (x3-x2, y3-y2); 0 for a zero-length vector.
double AngleBetweenVectors(int x1, int y1, int x2, int y2, int x3, int y3);

#pragma pack(push, 1)
// A logical font as the platform stores it (8-bit face name), 60 bytes.
struct TLogFontA {
  int32_t Height = 0;
  int32_t Width = 0;
  int32_t Escapement = 0;
  int32_t Orientation = 0;
  int32_t Weight = 0;
  uint8_t Italic = 0;
  uint8_t Underline = 0;
  uint8_t StrikeOut = 0;
  uint8_t CharSet = 0;
  uint8_t OutPrecision = 0;
  uint8_t ClipPrecision = 0;
  uint8_t Quality = 0;
  uint8_t PitchAndFamily = 0;
  char FaceName[32] = {};
};
#pragma pack(pop)
static_assert(sizeof(TLogFontA) == 60);

// Font style bits: 1 bold (weight >= 700), 2 italic, 4 underline, 8 strike-out;
// 0 for null.
uint8_t FontStyleFlags(const TLogFontA* font);

// ---- GUIDs ------------------------------------------------------------------

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};
  bool operator==(const TGUID&) const = default;
};

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case (38 characters).
std::string GUIDToText(const TGUID& guid);
// The inverse, upper or lower case. Raises EConvertError for a text that is
// not 38 characters long or holds a non-hexadecimal digit.
TGUID TextToGUID(const std::string& text);

// ---- Sizes and windows ------------------------------------------------------

// Scales width x height to fit the box, keeping the aspect; nothing when
// width or height is 0; sides that come out 0 become 1.
void FitSizeInBox(int width, int height, int boxWidth, int boxHeight, int& newWidth, int& newHeight);

// A top-level window as the placement helper sees it. The user-interface
// layer wraps its own windows in this.
class TPxWindowPlacement {
public:
  virtual ~TPxWindowPlacement() = default;
  virtual int WindowWidth() = 0;
  virtual int WindowHeight() = 0;
  virtual int ScreenWidth() = 0;
  virtual int ScreenHeight() = 0;
  // Moves without resizing, activating or changing the stacking order.
  virtual bool MoveWindowTo(int x, int y) = 0;
};

// When set, PositionWindowOnScreen calls it instead of placing the window.
extern std::function<bool(TPxWindowPlacement*)> CenterWindowHook;
// Places the window centred horizontally and at a third of the free height.
bool PositionWindowOnScreen(TPxWindowPlacement* window);

// ---- Snapping, relations and distances ---------------------------------------

// Moves (x1, y1) so that the line from (x0, y0) is vertical, horizontal or
// at 45 degrees.
void SnapLineEnd(int x0, int y0, int& x1, int& y1);
bool BoxesOverlap(int x1, int y1, int x2, int y2, int left, int top, int right, int bottom);
// 2 when rectangle 2 lies inside rectangle 1, 1 when it crosses its border,
// 0 otherwise.
int RectRelation(int left1, int top1, int right1, int bottom1, int left2, int top2, int right2, int bottom2);
bool PointInRectangle(int x, int y, int left, int top, int right, int bottom);
bool PointInCorners(int x, int y, int x1, int y1, int x2, int y2);
double PointDistance(int x1, int y1, int x2, int y2);
// Distance from a point to a segment; 1000000 for far-off ends.
double PointToSegmentDistance(int px, int py, int x1, int y1, int x2, int y2);
// Smallest distance to the segments of a polyline mapped into view
// coordinates; 1000000 for fewer than two points.
double PointToPolylineDistance(int px, int py, const TPoint* points, int n, double originX, double originY,
                               double offsetX, double offsetY, double scaleX, double scaleY);
// n points of the cubic Bezier curve p0..p3 at t = 1/n .. 1 (p0 not included).
std::vector<TPoint> BezierPoints(TPoint p0, TPoint p1, TPoint p2, TPoint p3, int n);
