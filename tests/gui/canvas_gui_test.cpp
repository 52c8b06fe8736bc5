// The Qt canvas keeps the class library's pixel rules: end pixels, empty and
// mirrored rectangles, overlapping copies, raster pen modes, alternate
// polygon fill and clip regions. Each rule is checked on a 32-bit surface
// (painter path) and on a 24-bit TBitmap (rows wrapped as an image).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <cstring>
#include <set>

#include "platform/core/Graphics.h"
#include "platform/gui/Application.h"
#include "platform/gui/GuiCanvas.h"

namespace {

struct Surface {
  explicit Surface(bool bitmap, int w = 20, int h = 20) {
    Application();
    if (bitmap) {
      Bmp.SetPixelFormat(pf24bit);
      Bmp.SetSize(w, h);
      Canvas = std::make_unique<TPainterCanvas>(&Bmp);
    } else {
      Img = QImage(w, h, QImage::Format_RGB32);
      Img.fill(Qt::black);
      Canvas = std::make_unique<TPainterCanvas>(&Img);
    }
  }
  // Number of pixels of the colour.
  int Count(TCanvasColor c) const {
    int n = 0;
    for (int y = 0; y < Canvas->Height(); ++y)
      for (int x = 0; x < Canvas->Width(); ++x) n += Canvas->GetPixel(x, y) == c;
    return n;
  }
  TBitmap Bmp;
  QImage Img;
  std::unique_ptr<TPainterCanvas> Canvas;
};

class CanvasRules : public testing::TestWithParam<bool> {};

}  // namespace

TEST_P(CanvasRules, RectanglesExcludeRightAndBottomEdges) {
  Surface s(GetParam());
  TCanvas& c = *s.Canvas;
  c.Brush().Color = 0x00FF00;
  c.FillRect({2, 3, 7, 5});
  EXPECT_EQ(s.Count(0x00FF00), 5 * 2);
  EXPECT_EQ(c.GetPixel(6, 4), 0x00FF00);
  EXPECT_EQ(c.GetPixel(7, 4), 0);
  EXPECT_EQ(c.GetPixel(6, 5), 0);
  // Empty and inverted rectangles draw nothing.
  c.Brush().Color = 0x0000FF;
  for (TRect r : {TRect{5, 5, 5, 9}, TRect{5, 5, 9, 5}, TRect{9, 9, 5, 5}}) c.FillRect(r);
  EXPECT_EQ(s.Count(0x0000FF), 0);

  // Rectangle: pen frame and brush inside, x1..x2-1.
  c.Pen().Color = 0xFF0000;
  c.Brush().Color = 0x00FFFF;
  c.Rectangle(10, 10, 15, 14);
  EXPECT_EQ(s.Count(0xFF0000), 2 * 5 + 2 * 2);
  EXPECT_EQ(s.Count(0x00FFFF), 3 * 2);
  EXPECT_EQ(c.GetPixel(14, 13), 0xFF0000);
  EXPECT_EQ(c.GetPixel(15, 13), 0);
}

TEST_P(CanvasRules, LineToLeavesOutItsEndPixel) {
  Surface s(GetParam());
  TCanvas& c = *s.Canvas;
  c.Pen().Color = 0xFFFFFF;
  struct Case {
    int x1, y1, x2, y2, pixels;
  } cases[] = {{1, 1, 8, 1, 7}, {1, 1, 1, 8, 7}, {1, 1, 8, 8, 7}, {8, 3, 1, 5, 7}, {4, 4, 4, 4, 0}};
  for (const Case& k : cases) {
    Surface t(GetParam());
    t.Canvas->Pen().Color = 0xFFFFFF;
    t.Canvas->MoveTo(k.x1, k.y1);
    t.Canvas->LineTo(k.x2, k.y2);
    EXPECT_EQ(t.Count(0xFFFFFF), k.pixels) << k.x1 << "," << k.y1 << " -> " << k.x2 << "," << k.y2;
    EXPECT_EQ(t.Canvas->GetPixel(k.x2, k.y2), 0);
    EXPECT_EQ(t.Canvas->GetPixel(k.x1, k.y1), k.pixels ? 0xFFFFFF : 0);
    EXPECT_EQ(t.Canvas->PenPos(), (TPoint{k.x2, k.y2}));
  }
}

TEST_P(CanvasRules, XorTwiceRestores) {
  Surface s(GetParam());
  TCanvas& c = *s.Canvas;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) c.SetPixel(x, y, (x * 13) | (y * 11 << 8) | ((x ^ y) << 16));
  std::vector<TCanvasColor> px;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) px.push_back(c.GetPixel(x, y));
  c.Pen().Mode = pmXor;
  c.Pen().Color = 0xFFFFFF;
  c.Brush().Style = bsClear;
  for (int round = 0; round < 2; ++round) {
    c.Rectangle(2, 2, 15, 12);  // a rubber band
    c.MoveTo(0, 19);
    c.LineTo(19, 0);
    if (round == 0) {
      EXPECT_NE(c.GetPixel(2, 2), px[2 * 20 + 2]);
    }
  }
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(c.GetPixel(x, y), px[static_cast<size_t>(y * 20 + x)]) << x << "," << y;
  // pmNot inverts what lies under the pen.
  c.Pen().Mode = pmNot;
  c.MoveTo(0, 0);
  c.LineTo(5, 0);
  EXPECT_EQ(c.GetPixel(3, 0), ~px[3] & 0xFFFFFF);
}

TEST_P(CanvasRules, PolygonFillsByTheAlternateRule) {
  Surface s(GetParam(), 30, 30);
  TCanvas& c = *s.Canvas;
  c.Pen().Style = psClear;
  c.Brush().Color = 0xFFFFFF;
  // A pentagram: its centre is crossed twice and stays empty.
  const TPoint star[] = {{15, 2}, {23, 27}, {3, 11}, {27, 11}, {7, 27}};
  c.Polygon(star, 5);
  EXPECT_EQ(c.GetPixel(15, 15), 0);
  EXPECT_EQ(c.GetPixel(15, 5), 0xFFFFFF);
  EXPECT_EQ(c.GetPixel(6, 12), 0xFFFFFF);
  // A square polygon covers its pixel centres like Rectangle does.
  Surface q(GetParam());
  q.Canvas->Pen().Style = psClear;
  q.Canvas->Brush().Color = 0xFFFFFF;
  const TPoint sq[] = {{2, 2}, {6, 2}, {6, 6}, {2, 6}};
  q.Canvas->Polygon(sq, 4);
  EXPECT_EQ(q.Count(0xFFFFFF), 16);
}

TEST_P(CanvasRules, CopiesKeepEmptyMirroredAndOverlappingRules) {
  Surface s(GetParam());
  TCanvas& c = *s.Canvas;
  for (int x = 0; x < 20; ++x) c.SetPixel(x, 0, x * 10);
  // Empty source or destination: nothing.
  c.CopyRect({0, 5, 20, 6}, &c, {0, 0, 0, 1});
  c.CopyRect({0, 5, 0, 6}, &c, {0, 0, 20, 1});
  for (int x = 0; x < 20; ++x) EXPECT_EQ(c.GetPixel(x, 5), 0);
  // Exchanged edges mirror.
  c.CopyRect({20, 6, 0, 7}, &c, {0, 0, 20, 1});
  for (int x = 0; x < 20; ++x) ASSERT_EQ(c.GetPixel(x, 6), (19 - x) * 10) << x;
  // Overlap onto itself: a shift right by 3 keeps the original pixels.
  c.CopyRect({3, 0, 20, 1}, &c, {0, 0, 17, 1});
  for (int x = 3; x < 20; ++x) ASSERT_EQ(c.GetPixel(x, 0), (x - 3) * 10) << x;
  // Stretch onto itself doubles each pixel.
  for (int x = 0; x < 10; ++x) c.SetPixel(x, 10, x * 20);
  c.CopyRect({0, 10, 20, 11}, &c, {0, 10, 10, 11});
  for (int x = 0; x < 20; ++x) ASSERT_EQ(c.GetPixel(x, 10), (x / 2) * 20) << x;
}

TEST_P(CanvasRules, ClipRegionsCombine) {
  Surface s(GetParam());
  TPainterCanvas& c = *s.Canvas;
  TRegion a = TRegion::Rect(0, 0, 10, 10), b = TRegion::Rect(5, 5, 15, 15), both;
  both.Combine(a, b, RGN_XOR);
  c.SetClipRegion(both);
  c.Brush().Color = 0xFFFFFF;
  c.FillRect({0, 0, 20, 20});
  EXPECT_EQ(c.GetPixel(2, 2), 0xFFFFFF);
  EXPECT_EQ(c.GetPixel(7, 7), 0);      // in both: XOR leaves it out
  EXPECT_EQ(c.GetPixel(12, 12), 0xFFFFFF);
  EXPECT_EQ(c.GetPixel(17, 17), 0);
  // Thin lines honour the region too.
  c.Pen().Color = 0x0000FF;
  c.MoveTo(0, 7);
  c.LineTo(20, 7);
  EXPECT_EQ(c.GetPixel(7, 7), 0);
  EXPECT_EQ(c.GetPixel(2, 7), 0x0000FF);
  // OR of a polygon and a round rectangle.
  TRegion tri = TRegion::Polygon(std::vector<TPoint>{{0, 0}, {8, 0}, {0, 8}}.data(), 3);
  TRegion rr = TRegion::RoundRect(10, 10, 20, 20, 6, 6), u;
  u.Combine(tri, rr, RGN_OR);
  EXPECT_TRUE(u.Contains(1, 1));
  EXPECT_FALSE(u.Contains(7, 7));
  EXPECT_TRUE(u.Contains(15, 15));
  EXPECT_FALSE(u.Contains(10, 10));  // a rounded corner
  c.ClearClip();
  c.FillRect({0, 0, 20, 20});
  EXPECT_EQ(s.Count(0xFFFFFF), 400);
}

// Smooth stretching blends neighbours when magnifying; unscaled copies and
// the default nearest-pixel stretch keep exact pixels.
TEST_P(CanvasRules, SmoothStretchFiltersOnlyScaledCopies) {
  Surface s(GetParam());
  TPainterCanvas& c = *s.Canvas;
  c.SetPixel(0, 0, 0x000000);
  c.SetPixel(1, 0, 0xFFFFFF);
  c.CopyRect({0, 2, 20, 3}, &c, {0, 0, 2, 1});
  std::set<TCanvasColor> nearest;
  for (int x = 0; x < 20; ++x) nearest.insert(c.GetPixel(x, 2));
  EXPECT_EQ(nearest.size(), 2u);
  EXPECT_FALSE(c.SmoothStretch());
  c.SetSmoothStretch(true);
  c.CopyRect({0, 4, 20, 5}, &c, {0, 0, 2, 1});
  std::set<TCanvasColor> smooth;
  for (int x = 0; x < 20; ++x) smooth.insert(c.GetPixel(x, 4));
  EXPECT_GT(smooth.size(), 4u);
  c.CopyRect({5, 6, 7, 7}, &c, {0, 0, 2, 1});
  EXPECT_EQ(c.GetPixel(5, 6), 0x000000);
  EXPECT_EQ(c.GetPixel(6, 6), 0xFFFFFF);
}

INSTANTIATE_TEST_SUITE_P(Surfaces, CanvasRules, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Bitmap24" : "Image32"; });

TEST(GuiCanvas, TextEllipseArcAndHatches) {
  Surface s(false, 200, 60);
  TPainterCanvas& c = *s.Canvas;
  c.Font().Name = "Arial";
  c.Font().Height = -20;
  c.Font().Color = 0xFFFFFF;
  c.Brush().Style = bsClear;
  const int w = c.TextWidth("Quillet");
  EXPECT_GT(w, 40);
  EXPECT_LT(w, 120);
  EXPECT_GE(c.TextHeight("Quillet"), 20);
  c.TextOut(5, 5, "Quillet");
  EXPECT_GT(s.Count(0xFFFFFF), 50);
  EXPECT_EQ(c.PenPos().X, 5 + w);
  // A bold font is wider.
  c.Font().Weight = 700;
  EXPECT_GT(c.TextWidth("Quillet"), w);

  Surface e(false, 40, 40);
  e.Canvas->Pen().Color = 0xFF0000;
  e.Canvas->Brush().Color = 0x00FF00;
  e.Canvas->Ellipse(0, 0, 40, 40);
  EXPECT_EQ(e.Canvas->GetPixel(20, 20), 0x00FF00);
  EXPECT_EQ(e.Canvas->GetPixel(0, 0), 0);
  EXPECT_EQ(e.Canvas->GetPixel(39, 20) == 0xFF0000 || e.Canvas->GetPixel(38, 20) == 0xFF0000, true);
  e.Canvas->Pen().Color = 0x0000FF;
  e.Canvas->Arc(0, 0, 40, 40, 40, 20, 20, 0);  // a quarter, right to top
  EXPECT_GT(e.Count(0x0000FF), 10);

  Surface h(false, 16, 16);
  h.Canvas->Brush().Color = 0xFFFFFF;
  h.Canvas->Brush().Style = bsCross;
  h.Canvas->FillRect({0, 0, 16, 16});
  const int n = h.Count(0xFFFFFF);
  EXPECT_GT(n, 16);
  EXPECT_LT(n, 256);
}

TEST(GuiCanvas, FontsMapByteExactThroughLogFont) {
  TFont f;
  f.Name = "Arial";
  f.Height = -27;
  f.Weight = 700;
  f.Style = fsItalic | fsStrikeOut;
  f.Escapement = 900;
  f.Charset = 204;
  const TLogFont lf = f.ToLogFont();
  uint8_t bytes[60];
  std::memcpy(bytes, &lf, 60);
  EXPECT_EQ(bytes[0], 0xE5);  // -27, little-endian
  EXPECT_EQ(bytes[8], 0x84);  // 900
  EXPECT_EQ(bytes[9], 0x03);
  EXPECT_EQ(bytes[16], 0xBC);  // 700
  EXPECT_EQ(bytes[20], 1);     // italic
  EXPECT_EQ(bytes[21], 0);     // underline
  EXPECT_EQ(bytes[22], 1);     // strike-out
  EXPECT_EQ(bytes[23], 204);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 28)), "Arial");
  TFont back;
  back.AssignLogFont(lf);
  EXPECT_EQ(back.Name, "Arial");
  EXPECT_EQ(back.Height, -27);
  EXPECT_EQ(back.Styles(), fsBold | fsItalic | fsStrikeOut);
  EXPECT_EQ(back.Escapement, 900);
  // A face name of 40 characters is cut to 31 and stays terminated.
  f.Name = std::string(40, 'x');
  EXPECT_EQ(std::string(f.ToLogFont().lfFaceName, 31), std::string(31, 'x'));
  EXPECT_EQ(f.ToLogFont().lfFaceName[31], 0);

  Application();
  const QFont q = ToQFont(back);
  EXPECT_EQ(q.pixelSize(), 27);
  EXPECT_TRUE(q.italic());
  EXPECT_TRUE(q.strikeOut());
  EXPECT_FALSE(q.underline());
  EXPECT_EQ(q.weight(), QFont::Bold);
  TFont sized;
  sized.SetSize(12);
  EXPECT_EQ(sized.Height, -16);
  EXPECT_EQ(sized.Size(), 12);
}

TEST(GuiCanvas, BitmapCanvasComesFromTheFactoryAndFollowsResizes) {
  Application();
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(4, 4);
  TCanvas* c = b.Canvas();
  EXPECT_NE(dynamic_cast<TPainterCanvas*>(c), nullptr);
  c->Brush().Color = 0x0000FF;
  c->FillRect({0, 0, 4, 4});
  EXPECT_EQ(b.ScanLine(3)[3 * 3 + 2], 0xFF);  // red in blue-green-red rows
  b.SetSize(30, 30);
  c->FillRect({20, 20, 30, 30});
  EXPECT_EQ(b.ScanLine(29)[29 * 3 + 2], 0xFF);
  EXPECT_EQ(c->Width(), 30);

  // An 8-bit bitmap draws by its colour table.
  TBitmap g;
  g.SetPixelFormat(pf8bit);
  g.SetSize(4, 4);
  TRGBQuad table[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  g.SetColorTable(0, 2, table);
  g.Canvas()->Brush().Color = 0xF0F0F0;
  g.Canvas()->FillRect({0, 0, 2, 2});
  EXPECT_EQ(g.ScanLine(1)[1], 1);
  EXPECT_EQ(g.ScanLine(3)[3], 0);
  // Drawing an 8-bit bitmap onto a 24-bit one goes through its table.
  TBitmap d;
  d.SetPixelFormat(pf24bit);
  d.SetSize(4, 4);
  d.Canvas()->Draw(0, 0, &g);
  EXPECT_EQ(d.Canvas()->GetPixel(0, 0), 0xFFFFFF);
  EXPECT_EQ(d.Canvas()->GetPixel(3, 3), 0);
}

TEST(GuiCanvas, SystemColoursComeFromThePalette) {
  Application();
  const TCanvasColor face = ResolveCanvasColor(static_cast<TCanvasColor>(0xFF00000F));
  const QColor q = QGuiApplication::palette().color(QPalette::Button);
  EXPECT_EQ(face, q.red() | (q.green() << 8) | (q.blue() << 16));
  EXPECT_EQ(ResolveCanvasColor(0x123456), 0x123456);
}
