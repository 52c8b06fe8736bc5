// The page view: what it paints where (coordinates checked against the back
// buffer with images whose colours encode their position), zoom and scroll
// by clicks, drags, wheel and scroll bars, the back buffer's reuse and the
// delayed filter, and layers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <cmath>

#include "imaging/model/PxMask.h"
#include "imaging/views/ImagoView.h"
#include "imaging/views/PxViewModule.h"
#include "platform/gui/Application.h"

namespace {

void Pump(int ms = 10) {
  QElapsedTimer t;
  t.start();
  do Application()->ProcessMessages();
  while (t.elapsed() < ms);
}

// Pixel (x, y) of the image: blue = x low byte, green = y low byte, red =
// the high bits of both, so every pixel of a page up to 4096 x 4096 differs.
void FillCoded(TPxBitmap& b, int w, int h) {
  b.Allocate(w, h, px24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* r = b.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      r[x * 3] = static_cast<uint8_t>(x);
      r[x * 3 + 1] = static_cast<uint8_t>(y);
      r[x * 3 + 2] = static_cast<uint8_t>(((x >> 8) & 15) | (((y >> 8) & 15) << 4));
    }
  }
}

struct Fixture {
  explicit Fixture(int cw = 157, int ch = 101) {
    Application();
    InitViewModule();
    View = std::make_unique<TImagoView>();
    View->SetBorderStyle(bsNone);
    View->resize(cw, ch);
    View->show();
    Pump();
  }
  // Loads a coded page of the size.
  void Load(int w, int h) {
    FillCoded(*View->GetImageBitmap(), w, h);
    View->Update();
  }
  void Paint() {
    View->repaint();
    Application()->ProcessMessages();
  }
  // Back-buffer pixel as 0xRRGGBB.
  uint32_t At(int x, int y) {
    const uint8_t* r = View->BackBuffer()->ScanLine(y) + x * 3;
    return uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16;
  }
  uint32_t Image(int x, int y) {
    const uint8_t* r = View->GetImageBitmap()->ScanLine(y) + x * 3;
    return uint32_t(r[0]) | uint32_t(r[1]) << 8 | uint32_t(r[2]) << 16;
  }
  std::unique_ptr<TImagoView> View;
};

}  // namespace

TEST(ImagoView, FreshViewDefaults) {
  Fixture f;
  TImagoView& v = *f.View;
  EXPECT_EQ(v.ZoomX(), 100);
  EXPECT_EQ(v.ZoomY(), 100);
  EXPECT_EQ(v.ViewX(), 0);
  EXPECT_EQ(v.ViewY(), 0);
  ASSERT_EQ(v.LayerCount(), 1);
  EXPECT_TRUE(v.GetLayer(0)->Locked);
  EXPECT_FALSE(v.GetLayer(0)->VisibleBox);
  EXPECT_EQ(v.ViewCursor(), 1785);
  EXPECT_EQ(v.DpiX(), 300);
  EXPECT_EQ(v.ZoomFilter(), rfNone);
  EXPECT_TRUE(v.LegacyBitmap());
  EXPECT_EQ(v.ImagoVersion(), "1.0.0");
  // The image lives in a system bitmap the view hands out.
  f.Load(20, 10);
  ASSERT_NE(v.GetVclBitmap(), nullptr);
  EXPECT_EQ(v.GetVclBitmap()->Width(), 20);
}

TEST(ImagoView, EveryPaintedPixelShowsTheImagePixelTheCoordinatesName) {
  Fixture f(157, 101);
  TImagoView& v = *f.View;
  v.SetBackground(0x00FF00FF);
  f.Load(300, 211);
  const double zooms[] = {1, 7, 33, 50, 99, 100, 101, 150, 333, 400, 1600};
  for (double z : zooms) {
    for (int pos = 0; pos < 3; ++pos) {
      SCOPED_TRACE(testing::Message() << "zoom " << z << " pos " << pos);
      v.SetZoom(z);
      int mx, my;
      v.GetMaxViewXY(mx, my);
      const int tx = pos == 0 ? 0 : pos == 1 ? mx / 2 : mx, ty = pos == 0 ? 0 : pos == 1 ? my / 2 : my;
      v.SetViewXY(tx, ty);
      EXPECT_EQ(v.ViewX(), tx);
      EXPECT_EQ(v.ViewY(), ty);
      f.Paint();
      const int cw = v.ClientWidth(), ch = v.ClientHeight();
      ASSERT_EQ(v.BackBuffer()->Width(), cw);
      int bad = 0;
      for (int cy = 0; cy < ch && bad < 5; ++cy)
        for (int cx = 0; cx < cw && bad < 5; ++cx) {
          const bool inside = cx >= v.OffsetX() && cx < v.OffsetX() + v.DrawWidth() && cy >= v.OffsetY() &&
                              cy < v.OffsetY() + v.DrawHeight();
          const uint32_t got = f.At(cx, cy);
          if (inside) {
            const int bx = v.ClientToBitmapX(cx), by = v.ClientToBitmapY(cy);
            ASSERT_TRUE(bx >= 0 && bx < 300 && by >= 0 && by < 211) << cx << "," << cy;
            if (got != f.Image(bx, by)) {
              ++bad;
              ADD_FAILURE() << "client " << cx << "," << cy << " shows " << std::hex << got << " want image "
                            << std::dec << bx << "," << by;
            }
            // The image pixel's first client pixel is at or before cx, the
            // next pixel's after it.
            EXPECT_LE(v.BitmapToClientX(bx), cx);
            EXPECT_GT(v.BitmapToClientX(bx + 1), cx);
            EXPECT_LE(v.BitmapToClientY(by), cy);
            EXPECT_GT(v.BitmapToClientY(by + 1), cy);
          } else if (got != 0xFF00FF) {
            ++bad;
            ADD_FAILURE() << "background at " << cx << "," << cy << " is " << std::hex << got;
          }
        }
      // The zoomed image covers the client or is centred in it.
      if (v.ZoomedWidth() < cw) {
        EXPECT_EQ(v.OffsetX(), (cw - v.ZoomedWidth()) / 2);
        EXPECT_EQ(v.DrawWidth(), v.ZoomedWidth());
      } else {
        EXPECT_EQ(v.DrawWidth(), cw);
      }
    }
  }
}

// ---------------------------------------------------------------- zoom and scroll

namespace {

QPoint ImageCentre(TImagoView& v) {
  return QPoint(v.OffsetX() + v.DrawWidth() / 2, v.OffsetY() + v.DrawHeight() / 2);
}

void Wheel(TImagoView& v, int notches, QPoint at, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  for (int i = 0; i < std::abs(notches); ++i) {
    QWheelEvent e(QPointF(at), QPointF(v.mapToGlobal(at)), QPoint(), QPoint(0, notches > 0 ? 120 : -120),
                  Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&v, &e);
  }
}

}  // namespace

TEST(ImagoViewZoom, ClicksStepTheZoomByTheTable) {
  struct Case {
    double from;
    Qt::MouseButton button;
    double want;
  } cases[] = {
      {75, Qt::LeftButton, 100},  {100, Qt::LeftButton, 200}, {150, Qt::LeftButton, 250},
      {250, Qt::RightButton, 150}, {150, Qt::RightButton, 75}, {33, Qt::RightButton, 25},
      {2, Qt::RightButton, 2},     {1, Qt::RightButton, 2},    {10, Qt::LeftButton, 25},
  };
  Fixture f(300, 200);
  TImagoView& v = *f.View;
  f.Load(500, 400);
  v.SetMouseInteract(miZoom);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.want);
    v.SetZoom(c.from);
    ASSERT_EQ(v.ZoomX(), c.from);
    int zoomIns = 0, zoomOuts = 0;
    v.OnZoomIn = [&](TImagoView*, double&) { ++zoomIns; };
    v.OnZoomOut = [&](TImagoView*, double&) { ++zoomOuts; };
    QTest::mouseClick(&v, c.button, Qt::NoModifier, ImageCentre(v));
    EXPECT_EQ(v.ZoomX(), c.want);
    EXPECT_EQ(v.ZoomY(), c.want);
    EXPECT_EQ(zoomIns + zoomOuts, 1);
  }
  // An event handler may change the zoom about to be applied.
  v.SetZoom(100);
  v.OnZoomIn = [](TImagoView*, double& z) { z = 400; };
  QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, ImageCentre(v));
  EXPECT_EQ(v.ZoomX(), 400);
}

TEST(ImagoViewZoom, AMovedPressDoesNotZoomAndWithScrollItDragsByTheExactDelta) {
  Fixture f(200, 150);
  TImagoView& v = *f.View;
  f.Load(800, 600);
  v.SetMouseInteract(miZoom);
  const QPoint p(100, 70);
  QTest::mousePress(&v, Qt::LeftButton, Qt::NoModifier, p);
  QTest::mouseMove(&v, p + QPoint(6, 0));
  QTest::mouseRelease(&v, Qt::LeftButton, Qt::NoModifier, p + QPoint(6, 0));
  EXPECT_EQ(v.ZoomX(), 100);
  // Outside the drawn image: no zoom either.
  v.SetZoom(10);
  QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  EXPECT_EQ(v.ZoomX(), 10);
  v.SetZoom(100);
  v.SetMouseInteract(miZoom | miScroll);
  EXPECT_EQ(v.MouseInteract(), miZoom | miScroll);
  v.SetViewXY(300, 200);
  QTest::mousePress(&v, Qt::LeftButton, Qt::NoModifier, p);
  QTest::mouseMove(&v, p + QPoint(-37, -21));
  EXPECT_EQ(v.ViewX(), 337);
  EXPECT_EQ(v.ViewY(), 221);
  QTest::mouseMove(&v, p + QPoint(25, 13));
  QTest::mouseRelease(&v, Qt::LeftButton, Qt::NoModifier, p + QPoint(25, 13));
  EXPECT_EQ(v.ViewX(), 275);
  EXPECT_EQ(v.ViewY(), 187);
  EXPECT_EQ(v.ZoomX(), 100);
}

TEST(ImagoViewZoom, WheelNotchesStayInBoundsAndZoomAtTheMouseKeepsThePoint) {
  Fixture f(240, 180);
  TImagoView& v = *f.View;
  f.Load(1000, 700);
  const QPoint c(120, 90);
  Wheel(v, 1, c);
  EXPECT_EQ(v.ZoomX(), 92);
  v.SetZoom(100);
  Wheel(v, -1, c);
  EXPECT_EQ(v.ZoomX(), 108);
  v.SetZoom(5);
  Wheel(v, -1, c);
  EXPECT_EQ(v.ZoomX(), 6);
  // 300 notches each way: the zoom stays finite, positive and within the
  // limits (the largest zoomed side at most 2^22 pixels).
  for (int dir : {-1, 1}) {
    Wheel(v, 300 * dir, c);
    EXPECT_TRUE(std::isfinite(v.ZoomX()));
    EXPECT_GE(v.ZoomX(), PxMinZoom);
    EXPECT_LE(std::max(v.ZoomedWidth(), v.ZoomedHeight()), 1 << 22);
    f.Paint();
  }
  // Invalid zooms are ignored everywhere.
  const double z = v.ZoomX();
  for (double bad : {0.0, -5.0, std::nan(""), double(INFINITY)}) {
    v.SetZoom(bad);
    v.ZoomAt(10, 10, false, bad);
    v.ApplyZoom(bad);
    EXPECT_EQ(v.ZoomX(), z);
  }
  v.SetZoom(1e12);
  EXPECT_LE(v.ZoomX(), v.MaxZoom());
  // Zooming at the mouse keeps the image point under it.
  v.SetZoom(100);
  v.SetViewXY(300, 200);
  v.MouseWheelParams().ZoomAtMouse = true;
  const QPoint m(77, 51);
  const int bx = v.ClientToBitmapX(m.x()), by = v.ClientToBitmapY(m.y());
  Wheel(v, -10, m);
  EXPECT_GT(v.ZoomX(), 200);
  EXPECT_NEAR(v.ClientToBitmapX(m.x()), bx, 1);
  EXPECT_NEAR(v.ClientToBitmapY(m.y()), by, 1);
  Wheel(v, 10, m);
  EXPECT_NEAR(v.ClientToBitmapX(m.x()), bx, 1);
  EXPECT_NEAR(v.ClientToBitmapY(m.y()), by, 1);
  // A left click zoom at the mouse keeps it too.
  v.SetMouseInteract(miZoom);
  QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, m);
  EXPECT_NEAR(v.ClientToBitmapX(m.x()), bx, 1);
  EXPECT_NEAR(v.ClientToBitmapY(m.y()), by, 1);
}

TEST(ImagoViewZoom, ScrollBarsThumbTrackingKeepAndTheTopLeftAfterZoom) {
  Fixture f(300, 200);
  TImagoView& v = *f.View;
  f.Load(200, 120);
  // The image fits at 100 %: no bars, and 200 % shows the top-left part.
  EXPECT_FALSE(v.ScrollBarVisible(SB_HORZ));
  v.SetZoom(200);
  EXPECT_EQ(v.ViewX(), 0);
  EXPECT_EQ(v.ViewY(), 0);
  EXPECT_TRUE(v.ScrollBarVisible(SB_HORZ));
  EXPECT_TRUE(v.IsScrollable());
  v.SetViewXY(40, 30);
  EXPECT_EQ(v.ViewX(), 40);
  // Thumb dragging with tracking off does not scroll; the release does.
  v.HorzScrollBarParams().ThumbTracking = false;
  QScrollBar* sb = v.ScrollBarWidget(SB_HORZ);
  sb->setSliderDown(true);
  sb->setSliderPosition(sb->maximum());
  EXPECT_EQ(v.ViewX(), 40);
  sb->setSliderDown(false);
  int mx, my;
  v.GetMaxViewXY(mx, my);
  EXPECT_NEAR(v.ViewX(), mx, 1);
  // Line and page steps.
  v.SetViewXY(0, 0);
  sb->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(v.ViewX(), 2);
  v.SetZoom(400);
  v.SetViewXY(0, 0);
  sb->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(v.ViewX(), 4);  // one image pixel
  sb->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(v.ViewX(), 4 + v.ClientWidth());
  sb->triggerAction(QAbstractSlider::SliderToMinimum);
  EXPECT_EQ(v.ViewX(), 0);
  // Kept bars stay visible but disabled for an image that fits.
  v.SetZoom(100);
  v.SetKeepScrollBars(true);
  EXPECT_TRUE(v.ScrollBarVisible(SB_HORZ));
  EXPECT_TRUE(v.ScrollBarVisible(SB_VERT));
  EXPECT_FALSE(v.ScrollBarWidget(SB_HORZ)->isEnabled());
  v.SetKeepScrollBars(false);
  EXPECT_FALSE(v.ScrollBarVisible(SB_HORZ));
}

TEST(ImagoViewZoom, MouseInteractKeepsOnlyTheNewModeWithItsCompanions) {
  Fixture f;
  TImagoView& v = *f.View;
  v.SetMouseInteract(miScroll);
  v.SetMouseInteract(miZoom | miScroll);
  EXPECT_EQ(v.MouseInteract(), miZoom | miScroll);
  v.SetMouseInteract(miSelectPolygon);
  EXPECT_EQ(v.MouseInteract(), miSelectPolygon);
  v.SetMouseInteract(miSelectPolygon | miZoom);
  EXPECT_EQ(v.MouseInteract(), miZoom);
  v.SetMouseInteract(miZoom | miMoveLayers);
  EXPECT_EQ(v.MouseInteract(), miMoveLayers);
  // Bits above the view's modes are always kept.
  v.SetMouseInteract(miMoveLayers | 0x4000);
  EXPECT_EQ(v.MouseInteract(), miMoveLayers | 0x4000);
}

TEST(ImagoViewZoom, ASpecialKeyIsClaimedThroughTheEvent) {
  Fixture f;
  TImagoView& v = *f.View;
  int asked = 0;
  v.OnSpecialKey = [&](TImagoView*, int key, uint16_t shift, bool& handled) {
    ++asked;
    handled = key == VK_LEFT && (shift & ssShift);
  };
  QKeyEvent claimed(QEvent::ShortcutOverride, Qt::Key_Left, Qt::ShiftModifier);
  claimed.ignore();
  QCoreApplication::sendEvent(&v, &claimed);
  EXPECT_TRUE(claimed.isAccepted());
  QKeyEvent other(QEvent::ShortcutOverride, Qt::Key_Right, Qt::NoModifier);
  other.ignore();
  QCoreApplication::sendEvent(&v, &other);
  EXPECT_FALSE(other.isAccepted());
  EXPECT_EQ(asked, 2);
}

// ---------------------------------------------------------------- back buffer

TEST(ImagoViewPaint, AnExposeRepaintBlitsWithoutRendering) {
  Fixture f(160, 120);
  TImagoView& v = *f.View;
  f.Load(400, 300);
  int drawn = 0;
  v.OnDrawBackBuffer = [&](TImagoView*) { ++drawn; };
  f.Paint();
  const int after = drawn;
  EXPECT_GE(after, 1);
  // The window is uncovered: Qt asks for a paint, nothing is re-rendered.
  v.update();
  Pump();
  v.repaint();
  EXPECT_EQ(drawn, after);
  // The surface shows the back buffer.
  const QImage& s = v.Surface();
  for (QPoint p : {QPoint(0, 0), QPoint(80, 60), QPoint(v.ClientWidth() - 1, v.ClientHeight() - 1)}) {
    const uint32_t want = f.At(p.x(), p.y());
    const QRgb got = s.pixel(p);
    EXPECT_EQ(uint32_t(qBlue(got) | qGreen(got) << 8 | qRed(got) << 16), want);
  }
  // A scroll renders again.
  v.SetViewXY(20, 10);
  f.Paint();
  EXPECT_EQ(drawn, after + 1);
}

TEST(ImagoViewPaint, TheDelayedFilterPaintsUnfilteredFirstThenFiltered) {
  auto render = [](TResampleFilter filter, double zoom, bool delay, int ticks) {
    Fixture f(120, 90);
    TImagoView& v = *f.View;
    f.Load(300, 200);
    v.SetZoomFilter(filter);
    v.SetDelayZoomFilter(delay);
    v.SetZoom(150);
    v.SetZoom(zoom);
    for (int i = 0; i < ticks; ++i) v.TimerTick();
    f.Paint();
    std::vector<uint32_t> px;
    for (int y = 0; y < v.ClientHeight(); ++y)
      for (int x = 0; x < v.ClientWidth(); ++x) px.push_back(f.At(x, y));
    return px;
  };
  const auto plain = render(rfNone, 250, false, 0);
  const auto filtered = render(rfBilinear, 250, false, 0);
  ASSERT_NE(plain, filtered);
  EXPECT_EQ(render(rfBilinear, 250, true, 0), plain);
  EXPECT_EQ(render(rfBilinear, 250, true, 4), filtered);
}
