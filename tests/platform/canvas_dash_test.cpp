// Patterned one-pixel pens on the canvas over plain rows: the dash pattern
// along a line and round a rectangle, drawn with the inverting pen mode.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/core/Canvas.h"
#include "platform/core/Graphics.h"

namespace {

struct WhitePage {
  WhitePage(int w, int h) {
    Bmp.SetPixelFormat(pf24bit);
    Bmp.SetSize(w, h);
    Canvas.Brush().Color = 0xFFFFFF;
    Canvas.FillRect({0, 0, w, h});
  }
  TBitmap Bmp;
  TBitmapCanvas Canvas{&Bmp};
};

TEST(CanvasDash, PatternsAlongALine) {
  struct Case {
    TPenStyle Style;
    const char* Expected;  // 1 drawn, 0 left, for the first 24 pixels
  };
  const Case cases[] = {
      {psDash, "111111111111111111000000"},
      {psDot, "111000111000111000111000"},
      {psDashDot, "111111111000000111000000"},
      {psDashDotDot, "111111111000111000111000"},
      {psSolid, "111111111111111111111111"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Expected);
    WhitePage page(30, 3);
    page.Canvas.Pen().Style = c.Style;
    page.Canvas.Pen().Mode = pmNot;
    page.Canvas.MoveTo(0, 1);
    page.Canvas.LineTo(30, 1);
    for (int x = 0; x < 24; ++x)
      EXPECT_EQ(page.Canvas.GetPixel(x, 1) == 0, c.Expected[x] == '1') << x;
  }
}

TEST(CanvasDash, RectangleOutlineRunsOnRoundTheFrame) {
  WhitePage page(40, 40);
  page.Canvas.Brush().Style = bsClear;
  page.Canvas.Pen().Style = psDash;
  page.Canvas.Pen().Mode = pmNot;
  page.Canvas.Rectangle(5, 5, 35, 35);
  int drawn = 0, inside = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      if (page.Canvas.GetPixel(x, y) != 0) continue;
      const bool frame = (x == 5 || x == 34 || y == 5 || y == 34) && x >= 5 && x < 35 && y >= 5 && y < 35;
      (frame ? drawn : inside)++;
    }
  EXPECT_EQ(inside, 0);
  // 116 frame pixels, 18 of every 24 drawn, the pattern running on.
  EXPECT_EQ(drawn, 116 / 24 * 18 + std::min(116 % 24, 18));
  // Drawn again it restores the page (each pixel once).
  page.Canvas.Rectangle(5, 5, 35, 35);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(page.Canvas.GetPixel(x, y), 0xFFFFFF);
}

}  // namespace
