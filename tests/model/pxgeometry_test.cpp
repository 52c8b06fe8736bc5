/*
 * Pins the geometry helpers to small inputs whose results can be worked out by hand, from angles
 * and rectangles through GUID text and window placement to distances and Bezier points. Degenerate
 * input, such as a zero-length vector or a one-point polyline, has a defined result that is
 * checked too. The tests share no state except the global CenterWindowHook, which one of them sets
 * and has to put back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "imaging/model/PxGeometry.h"
#include "platform/core/Exceptions.h"

namespace {

TEST(GeometryTest, AnglesAndRectangles) {
  EXPECT_DOUBLE_EQ(ArcCosine(0), std::numbers::pi / 2);
  EXPECT_EQ(ArcCosine(1), 0);
  EXPECT_EQ(ArcCosine(-1), 0);
  EXPECT_EQ(AngleBetweenVectors(0, 0, 5, 0, 10, 0), 0);
  EXPECT_EQ(AngleBetweenVectors(0, 0, 5, 0, 0, 0), 0);  // going back: |c| = 1 maps to 0
  EXPECT_DOUBLE_EQ(AngleBetweenVectors(0, 0, 10, 0, 10, 10), std::numbers::pi / 2);
  EXPECT_EQ(AngleBetweenVectors(0, 0, 0, 0, 3, 3), 0);

  TRect r{5, 5, 6, 6};
  // Only the sides that the point passes move: x 2 pulls the left edge from 5, y 9 pushes the
  // bottom edge from 6.
  ExtendRect(r, 2, 9);
  EXPECT_EQ(r, (TRect{2, 5, 6, 9}));

  TLogFontA font;
  EXPECT_EQ(FontStyleFlags(nullptr), 0);
  font.Weight = 700;
  font.Underline = 1;
  EXPECT_EQ(FontStyleFlags(&font), 1 | 4);
  font.Weight = 400;
  font.Italic = font.StrikeOut = 1;
  // Underline is still set from the case above, so 4 stays in the sum while weight 400 drops the
  // 1.
  EXPECT_EQ(FontStyleFlags(&font), 2 | 4 | 8);

  EXPECT_TRUE(BoxesOverlap(10, 10, 0, 0, 5, 5, 20, 20));
  EXPECT_FALSE(BoxesOverlap(0, 0, 4, 4, 5, 5, 20, 20));
  EXPECT_EQ(RectRelation(0, 0, 100, 100, 10, 10, 20, 20), 2);
  EXPECT_EQ(RectRelation(0, 0, 100, 100, 90, 10, 120, 20), 1);
  EXPECT_EQ(RectRelation(0, 0, 100, 100, 200, 200, 220, 220), 0);
  EXPECT_TRUE(PointInCorners(5, 5, 10, 10, 0, 0));
  EXPECT_FALSE(PointInRectangle(11, 5, 0, 0, 10, 10));
}

TEST(GeometryTest, GuidTexts) {
  TGUID g;
  g.D1 = 0x6BDD1FC6;
  g.D2 = 0x810F;
  g.D3 = 0x11D0;
  const uint8_t d4[8] = {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F};
  std::copy(d4, d4 + 8, g.D4);
  const std::string text = GUIDToText(g);
  EXPECT_EQ(text, "{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
  EXPECT_EQ(TextToGUID(text), g);
  EXPECT_EQ(TextToGUID("{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}"), g);
  EXPECT_THROW(TextToGUID("{6bdd1fc6}"), EConvertError);
  EXPECT_THROW(TextToGUID(""), EConvertError);
  EXPECT_THROW(TextToGUID("{6bdd1fc6-810f-11d0-bec7-08002be2092g}"), EConvertError);
}

TEST(GeometryTest, FitSizeAndWindowPlacement) {
  int w = -1, h = -1;
  FitSizeInBox(400, 100, 100, 100, w, h);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 25);
  // Scaling 1000 down to 10 would leave a height of 0.01, which is raised to 1.
  FitSizeInBox(1000, 1, 10, 10, w, h);
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 1);
  w = h = -1;
  FitSizeInBox(0, 5, 10, 10, w, h);
  EXPECT_EQ(w, -1);

  struct TWindow : TPxWindowPlacement {
    int x = -1, y = -1;
    int WindowWidth() override { return 400; }
    int WindowHeight() override { return 300; }
    int ScreenWidth() override { return 1024; }
    int ScreenHeight() override { return 768; }
    bool MoveWindowTo(int nx, int ny) override {
      x = nx;
      y = ny;
      return true;
    }
  } window;
  EXPECT_TRUE(PositionWindowOnScreen(&window));
  // The free width is halved, (1024 - 400) / 2 = 312, but only a third of the free height goes
  // above the window: (768 - 300) / 3 = 156.
  EXPECT_EQ(window.x, 312);
  EXPECT_EQ(window.y, 156);
  int hooked = 0;
  // A hook that returns true replaces the move, so x stays at -1 below.
  CenterWindowHook = [&](TPxWindowPlacement*) { return ++hooked == 1; };
  window.x = -1;
  EXPECT_TRUE(PositionWindowOnScreen(&window));
  EXPECT_EQ(window.x, -1);
  // The hook holds a reference to the local counter, so it must be gone before the test returns.
  CenterWindowHook = nullptr;
}

TEST(GeometryTest, SnapLineEnd) {
  struct TCase {
    int x1, y1, wantX, wantY;
  } cases[] = {{100, 10, 100, 0},   {10, 100, 0, 100},   {100, 90, 100, 100},
               {-100, -90, -90, -90}, {-100, 90, -100, 100}, {100, -90, 100, -100}};
  for (const auto& c : cases) {
    int x = c.x1, y = c.y1;
    SnapLineEnd(0, 0, x, y);
    EXPECT_EQ(x, c.wantX) << c.x1 << "," << c.y1;
    EXPECT_EQ(y, c.wantY) << c.x1 << "," << c.y1;
  }
}

TEST(GeometryTest, DistancesAndBezier) {
  EXPECT_DOUBLE_EQ(PointToSegmentDistance(0, 5, 0, 0, 10, 0), 5);
  EXPECT_DOUBLE_EQ(PointToSegmentDistance(-3, 4, 0, 0, 10, 0), 5);
  // The true distance is 49999, yet a point this far away gets the fixed value 1000000, as does a
  // polyline without a segment.
  EXPECT_DOUBLE_EQ(PointToSegmentDistance(50000, 0, 0, 0, 1, 0), 1000000);
  EXPECT_DOUBLE_EQ(PointToSegmentDistance(3, 4, 0, 0, 0, 0), 5);
  const TPoint one[1] = {{3, 3}};
  EXPECT_DOUBLE_EQ(PointToPolylineDistance(0, 0, one, 1, 0, 0, 0, 0, 1, 1), 1000000);
  const TPoint poly[3] = {{0, 0}, {10, 0}, {10, 10}};
  // Mapped at scale 2 with an offset of 5: the corner lands at (25, 5).
  EXPECT_DOUBLE_EQ(PointToPolylineDistance(28, 9, poly, 3, 0, 0, 5, 5, 2, 2), 3);

  const auto single = BezierPoints({0, 0}, {10, 40}, {30, 40}, {40, 0}, 1);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0], (TPoint{40, 0}));
  const auto four = BezierPoints({0, 0}, {10, 40}, {30, 40}, {40, 0}, 4);
  ASSERT_EQ(four.size(), 4u);
  // Point i lies at t = (i + 1) / 4, so the start is left out; here t = 0.5 gives x = (3 * 10 + 3
  // * 30 + 40) / 8 = 20.
  EXPECT_EQ(four[1], (TPoint{20, 30}));
  EXPECT_EQ(four[3], (TPoint{40, 0}));
}

}  // namespace
