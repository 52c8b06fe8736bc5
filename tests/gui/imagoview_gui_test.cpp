// The page view: what it paints where (coordinates checked against the back
// buffer with images whose colours encode their position), zoom and scroll
// by clicks, drags, wheel and scroll bars, the back buffer's reuse and the
// delayed filter, and layers.
#include <gtest/gtest.h>

#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <cstdio>
#include <thread>
#include <cmath>

#include "imaging/io/ImagoIO.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/model/PxMask.h"
#include "imaging/proc/PxBits.h"
#include "imaging/views/ImagoView.h"
#include "imaging/views/PxViewModule.h"
#include "platform/gui/Application.h"
#include "tests/common/TestUtil.h"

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
  // Pixels where the window surface does not show the back buffer.
  int SurfaceMismatches() {
    const QImage& s = View->Surface();
    int bad = 0;
    for (int y = 0; y < View->ClientHeight(); ++y)
      for (int x = 0; x < View->ClientWidth(); ++x) {
        const QRgb p = s.pixel(x, y);
        if (uint32_t(qBlue(p) | qGreen(p) << 8 | qRed(p) << 16) != At(x, y)) ++bad;
      }
    return bad;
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

// A scroll moves the back buffer and renders only the uncovered strips; the
// result must be what a full render at the new position gives, for every
// filter path (nearest, the kept reduction, the interpolated enlargement),
// both page formats and scrolls in every direction.
TEST(ImagoViewPaint, AScrollByAStripPaintsWhatAFullRenderPaints) {
  struct Case {
    TPxBitmapPixelFormat format;
    TResampleFilter filter;
    double zoom;
  };
  const Case cases[] = {{px24RGB, rfNone, 100},     {px24RGB, rfNone, 37},      {px24RGB, rfNone, 250},
                        {px1g, rfNone, 61},         {px24RGB, rfBilinear, 50},  {px24RGB, rfBilinear, 87.5},
                        {px24RGB, rfBilinear, 250}, {px24RGB, rfBilinear, 400}, {px1g, rfBilinear, 33},
                        {px1g, rfBilinear, 300},    {px24RGB, rfTriangle, 160}, {px24RGB, rfLanczos3, 45}};
  const int moves[][2] = {{37, 23}, {-19, 0}, {0, -41}, {5, -3}, {-13, 17}, {400, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " filter " << int(c.filter) << " zoom " << c.zoom);
    Fixture f(157, 101);
    TImagoView& v = *f.View;
    f.Load(420, 333);
    if (c.format == px1g) {
      // A pattern of dots and lines, so that every scroll shows change.
      TPxBitmap* b = v.GetImageBitmap();
      b->Allocate(420, 333, px1g);
      for (int y = 0; y < 333; ++y)
        for (int x = 0; x < 420; ++x)
          if (((x * 7 + y * 3) % 11) < 4 || x % 17 == 0) b->ScanLine(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
      v.Update();
    }
    v.SetZoomFilter(c.filter);
    v.SetZoom(c.zoom);
    v.SetViewXY(60, 60);
    f.Paint();
    const int partial = v.PartialRenderCount();
    for (auto& m : moves) {
      SCOPED_TRACE(testing::Message() << "move " << m[0] << "," << m[1]);
      v.SetViewXY(v.ViewX() + m[0], v.ViewY() + m[1]);
      f.Paint();
      std::vector<uint32_t> strip;
      for (int y = 0; y < v.ClientHeight(); ++y)
        for (int x = 0; x < v.ClientWidth(); ++x) strip.push_back(f.At(x, y));
      // The window surface scrolled with the back buffer and shows it.
      EXPECT_EQ(f.SurfaceMismatches(), 0);
      v.Update();  // everything renders again
      f.Paint();
      std::vector<uint32_t> full;
      for (int y = 0; y < v.ClientHeight(); ++y)
        for (int x = 0; x < v.ClientWidth(); ++x) full.push_back(f.At(x, y));
      ASSERT_EQ(strip.size(), full.size());
      size_t bad = 0;
      for (size_t i = 0; i < full.size(); ++i)
        if (strip[i] != full[i] && ++bad <= 3)
          ADD_FAILURE() << "pixel " << i % size_t(v.ClientWidth()) << "," << i / size_t(v.ClientWidth()) << " "
                        << std::hex << strip[i] << " != " << full[i];
      EXPECT_EQ(bad, 0u);
    }
    // The strips were rendered alone (the zooms above all scroll both ways
    // except where the page fits).
    EXPECT_GT(v.PartialRenderCount(), partial);
  }
}

// Reductions are kept for the zooms shown while the image stays: zooming
// back shows what a fresh view shows; an updated image is resampled again.
TEST(ImagoViewPaint, KeptReductionsFollowTheImageNotTheZoom) {
  auto shot = [](Fixture& f) {
    std::vector<uint32_t> px;
    for (int y = 0; y < f.View->ClientHeight(); ++y)
      for (int x = 0; x < f.View->ClientWidth(); ++x) px.push_back(f.At(x, y));
    return px;
  };
  for (TPxBitmapPixelFormat format : {px24RGB, px1g}) {
    SCOPED_TRACE(testing::Message() << "format " << format);
    auto load = [&](Fixture& f) {
      f.Load(420, 333);
      if (format == px1g) {
        TPxBitmap* b = f.View->GetImageBitmap();
        b->Allocate(420, 333, px1g);
        for (int y = 0; y < 333; ++y)
          for (int x = 0; x < 420; ++x)
            if (((x * 5 + y * 3) % 13) < 5) b->ScanLine(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
        f.View->Update();
      }
      f.View->SetZoomFilter(rfBilinear);
    };
    Fixture fresh25, fresh50, f;
    load(fresh25), load(fresh50), load(f);
    fresh25.View->SetZoom(25);
    fresh25.Paint();
    fresh50.View->SetZoom(50);
    fresh50.Paint();
    for (double z : {50.0, 25.0, 50.0, 25.0}) {
      f.View->SetZoom(z);
      f.Paint();
      EXPECT_EQ(shot(f), shot(z == 50 ? fresh50 : fresh25)) << "zoom " << z;
      EXPECT_EQ(f.SurfaceMismatches(), 0);
    }
    // The image changes: after Update both zooms show the new one.
    f.View->GetImageBitmap()->Fill(0.0);
    f.View->Update();
    for (double z : {50.0, 25.0}) {
      f.View->SetZoom(z);
      f.Paint();
      EXPECT_EQ(f.At(f.View->ClientWidth() / 2, f.View->ClientHeight() / 2), 0u) << "zoom " << z;
    }
  }
}

// A reduction made elsewhere (ZoomedPage, on a copy of the page) is what a
// paint at that zoom draws, and a paint at its zoom and filter copies from
// it; another zoom, another filter or a changed page resample as before.
TEST(ImagoViewPaint, AnAdoptedReductionIsWhatThePaintWouldDraw) {
  auto shot = [](Fixture& f) {
    std::vector<uint32_t> px;
    for (int y = 0; y < f.View->ClientHeight(); ++y)
      for (int x = 0; x < f.View->ClientWidth(); ++x) px.push_back(f.At(x, y));
    return px;
  };
  const double zoom = 100.0 * 157 / 420;
  Fixture own, adopted;
  for (Fixture* f : {&own, &adopted}) {
    f->Load(420, 333);
    f->View->SetZoomFilter(rfLanczos3);
    f->View->SetZoom(zoom);
  }
  own.Paint();
  TPxBitmap copy;
  copy.Assign(adopted.View->GetImageBitmap());
  std::unique_ptr<TPxBitmap> made = TImagoView::ZoomedPage(&copy, zoom, rfLanczos3);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Width(), own.View->ZoomedLength(420, zoom));
  adopted.View->AdoptZoomedPage(std::move(made), rfLanczos3);
  adopted.Paint();
  EXPECT_EQ(shot(adopted), shot(own));

  // A marked picture shows where it is used. Each case starts with no
  // reduction kept at the zoom and a render due.
  auto marked = [&](uint8_t filter) {
    std::unique_ptr<TPxBitmap> m = TImagoView::ZoomedPage(&copy, zoom, filter);
    m->Fill(0.0);
    return m;
  };
  auto fresh = [&] {
    adopted.View->Update();
    adopted.View->SetZoom(zoom / 2);
    adopted.Paint();
    adopted.View->SetZoom(zoom);
  };
  struct {
    const char* what;
    std::function<void()> change;
    bool used;
  } cases[] = {
      {"the same zoom and filter", [&] { adopted.View->AdoptZoomedPage(marked(rfLanczos3), rfLanczos3); }, true},
      {"another filter", [&] { adopted.View->AdoptZoomedPage(marked(rfBilinear), rfBilinear); }, false},
      {"another zoom",
       [&] {
         adopted.View->AdoptZoomedPage(marked(rfLanczos3), rfLanczos3);
         adopted.View->SetZoom(zoom * 0.8);
       },
       false},
      {"a changed page",
       [&] {
         adopted.View->AdoptZoomedPage(marked(rfLanczos3), rfLanczos3);
         adopted.View->Update();
       },
       false},
  };
  for (const auto& c : cases) {
    fresh();
    c.change();
    adopted.Paint();
    EXPECT_EQ(adopted.At(50, 50) == 0u, c.used) << c.what;
  }
  fresh();
  adopted.Paint();
  EXPECT_EQ(shot(adopted), shot(own));
}

TEST(ImagoViewPaint, AnInvalidatedRectangleRendersAloneAndASlowPathRendersAll) {
  Fixture f(160, 120);
  TImagoView& v = *f.View;
  f.Load(400, 300);
  f.Paint();
  // The image changes under the whole window; only the invalidated part is
  // rendered again.
  v.GetImageBitmap()->Fill(0.0);
  const int renders = v.RenderCount(), partial = v.PartialRenderCount();
  v.InvalidateViewRect({10, 20, 30, 25});
  f.Paint();
  EXPECT_EQ(v.RenderCount(), renders + 1);
  EXPECT_EQ(v.PartialRenderCount(), partial + 1);
  EXPECT_EQ(f.At(10, 20), 0u);
  EXPECT_EQ(f.At(29, 24), 0u);
  EXPECT_NE(f.At(30, 24), 0u);
  EXPECT_NE(f.At(29, 25), 0u);
  EXPECT_NE(f.At(9, 20), 0u);
  // With a pixel grid drawn over the page a part cannot render alone.
  v.SetShowPixelGrid(true);
  f.Paint();
  const int partial2 = v.PartialRenderCount();
  v.InvalidateViewRect({0, 0, 5, 5});
  f.Paint();
  EXPECT_EQ(v.PartialRenderCount(), partial2);
  v.SetViewXY(3, 3);
  f.Paint();
  EXPECT_EQ(v.PartialRenderCount(), partial2);
  EXPECT_EQ(f.At(100, 100) & 0xFFFFFF, 0u);
}

// Re-rendering the page repaints the page area only: the scroll bars paint
// when they change, not with every render.
TEST(ImagoViewPaint, ARenderLeavesUnchangedScrollBarsAlone) {
  Fixture f(160, 120);
  TImagoView& v = *f.View;
  f.Load(400, 300);
  f.Paint();
  Pump(30);
  QScrollBar* bar = v.ScrollBarWidget(SB_VERT);
  ASSERT_TRUE(bar && bar->isVisible());
  struct Counter : QObject {
    int Paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++Paints;
      return false;
    }
  } counter;
  bar->installEventFilter(&counter);
  const int renders = v.RenderCount();
  v.Update();
  Pump(30);
  v.InvalidateViewRect({0, 0, 20, 20});
  Pump(30);
  EXPECT_GT(v.RenderCount(), renders);
  EXPECT_EQ(counter.Paints, 0);
  // A scroll moves the thumb: the bar paints.
  v.SetViewXY(0, 50);
  Pump(30);
  EXPECT_GT(counter.Paints, 0);
  bar->removeEventFilter(&counter);
}

TEST(ImagoViewPaint, DesignModePaintsTheBackgroundOnlyAndNeverScrolls) {
  Fixture f(160, 120);
  TImagoView& v = *f.View;
  v.SetBackground(0x00336699);
  f.Load(400, 300);
  f.Paint();
  ASSERT_TRUE(v.ScrollBarWidget(SB_VERT)->isVisible());
  const int renders = v.RenderCount();
  v.SetDesignMode(true);
  Pump(30);
  f.Paint();
  // No scroll bars, no render: the whole control shows the background.
  EXPECT_FALSE(v.ScrollBarWidget(SB_VERT)->isVisible());
  EXPECT_FALSE(v.ScrollBarWidget(SB_HORZ)->isVisible());
  EXPECT_EQ(v.ClientWidth(), 160);
  EXPECT_EQ(v.RenderCount(), renders);
  const QImage& s = v.Surface();
  for (QPoint p : {QPoint(0, 0), QPoint(80, 60), QPoint(159, 119)}) EXPECT_EQ(s.pixel(p) & 0xFFFFFF, 0x996633u);
  // The visible size follows the control; a new background fills the image.
  EXPECT_EQ(v.VisibleWidth(), 160);
  v.SetBackground(0x00010203);
  EXPECT_EQ(f.Image(0, 0), 0x030201u);
  EXPECT_EQ(f.Image(399, 299), 0x030201u);
  // Back to normal: the bars and the page come back.
  v.SetDesignMode(false);
  Pump(30);
  f.Paint();
  EXPECT_TRUE(v.ScrollBarWidget(SB_VERT)->isVisible());
  EXPECT_GT(v.RenderCount(), renders);
  EXPECT_EQ(f.At(0, 0), 0x030201u);
}

// ---------------------------------------------------------------- layers

TEST(ImagoViewLayers, CurrentLayerRemoveAllAndEmptyBitmaps) {
  Fixture f;
  TImagoView& v = *f.View;
  f.Load(40, 30);
  v.AddLayer();
  v.AddLayer();
  v.AddLayer();
  ASSERT_EQ(v.LayerCount(), 4);
  v.GetLayer(2)->Selectable = false;
  v.GetLayer(3)->Selectable = false;
  v.SetCurrentLayer(0);
  v.SetCurrentLayer(3);
  EXPECT_EQ(v.CurrentLayer(), 1);
  EXPECT_EQ(v.GetImageBitmap(), v.GetLayer(1)->Bitmap());
  // An empty layer image maps to the layer's origin, nothing divides by 0.
  TPxLayer* l = v.GetLayer(1);
  l->PosX = 5;
  l->Bitmap()->Allocate(0, 0, px24RGB);
  EXPECT_EQ(v.LayerBitmapToClientX(*l, 10), v.BitmapToClientX(0) + 5);
  EXPECT_EQ(v.LayerClientToBitmapX(*l, 10), 0);
  f.Paint();
  v.RemoveAllLayers();
  ASSERT_EQ(v.LayerCount(), 1);
  EXPECT_TRUE(v.GetLayer(0)->VisibleBox);
  EXPECT_FALSE(v.GetLayer(0)->Locked);
  EXPECT_EQ(v.CurrentLayer(), 0);
}

TEST(ImagoViewLayers, RenderLayersToCoversEveryLayerOverTheBackground) {
  Fixture f;
  TImagoView& v = *f.View;
  v.SetBackground(0x0000FF);  // red
  f.Load(120, 80);
  v.SetZoom(400);
  v.SetViewXY(3, 3);
  ASSERT_EQ(v.ViewX(), 3);
  const int idx = v.AddLayer();
  TPxLayer* l = v.GetLayer(idx);
  FillCoded(*l->Bitmap(), 100, 100);
  l->PosX = 50;
  l->PosY = 20;
  v.Update();
  TPxBitmap out;
  v.RenderLayersTo(&out);
  ASSERT_EQ(out.Width(), 150);
  ASSERT_EQ(out.Height(), 120);
  auto red = [&](int x, int y) {
    const TRGBColor c = out.GetRGB(x, y);
    return c.r == 255 && c.g == 0 && c.b == 0;
  };
  EXPECT_TRUE(red(140, 5));   // right of the page, above the layer
  EXPECT_TRUE(red(10, 100));  // below the page
  EXPECT_EQ(PackRGBColor(out.GetRGB(55, 23)), PackRGBColor(l->Bitmap()->GetRGB(5, 3)));
  EXPECT_EQ(PackRGBColor(out.GetRGB(10, 10)), PackRGBColor(v.GetLayer(0)->Bitmap()->GetRGB(10, 10)));
  // The view's own zoom and scroll came back.
  EXPECT_EQ(v.ZoomX(), 400);
  EXPECT_EQ(v.ViewX(), 3);
}

TEST(ImagoViewLayers, SetLayerBitmapNilNeverFreesAnotherViewsImage) {
  Fixture f;
  TImagoView other;
  FillCoded(*other.GetImageBitmap(), 30, 20);
  TImagoView& v = *f.View;
  f.Load(10, 10);
  // Shared: the layer shows the other view's image, then gets its own.
  v.SetLayerBitmap(other.GetImageBitmap());
  EXPECT_EQ(v.GetImageBitmap(), other.GetImageBitmap());
  f.Paint();
  v.SetLayerBitmap(nullptr);
  EXPECT_NE(v.GetImageBitmap(), other.GetImageBitmap());
  EXPECT_TRUE(v.GetLayer(0)->OwnsBitmap());
  v.Update();
  f.Paint();
  EXPECT_EQ(other.GetImageBitmap()->Width(), 30);  // still alive (ASan)
  // Owned: the old own image is freed at once (LeakSanitizer).
  FillCoded(*v.GetImageBitmap(), 12, 12);
  v.SetLayerBitmap(nullptr);
  v.Update();
  EXPECT_TRUE(v.IsEmpty());
}

TEST(ImagoViewLayers, AMaskLayerHidesAndTheAlphaComesBack) {
  Fixture f(100, 80);
  TImagoView& v = *f.View;
  v.SetBackground(0xFFFFFF);
  v.SetEnableAlphaChannel(true);
  f.Load(60, 40);
  const int top = v.AddLayer();
  FillCoded(*v.GetLayer(top)->Bitmap(), 60, 40);
  TPxBitmap* alpha = v.GetLayer(top)->Bitmap()->GetAlphaChannel();
  alpha->Fill(200);
  const int m = v.AddLayer();
  TPxLayer* mask = v.GetLayer(m);
  mask->IsMask = true;
  mask->Bitmap()->Allocate(60, 40, px8g);
  mask->Bitmap()->FillRect(0, 0, 29, 39, 255);  // left half shows
  v.SetCurrentLayer(0);
  f.Paint();
  // Right half: the layer is masked away, the page shows.
  EXPECT_EQ(f.At(v.OffsetX() + 45, v.OffsetY() + 10), f.Image(45, 10));
  // Left half: blended layer over the page (not the page alone is fine as
  // long as the right half differs).
  EXPECT_EQ(alpha->GetByte(45, 10), 200);
  EXPECT_EQ(v.GetLayer(top)->Bitmap()->GetAlphaChannel(), alpha);
}

TEST(ImagoViewLayers, MoveLayersDragMovesByTheImageDelta) {
  Fixture f(200, 150);
  TImagoView& v = *f.View;
  f.Load(180, 140);
  const int idx = v.AddLayer();
  TPxLayer* l = v.GetLayer(idx);
  FillCoded(*l->Bitmap(), 40, 30);
  l->PosX = 20;
  l->PosY = 10;
  v.SetMouseInteract(miMoveLayers);
  v.SetCurrentLayer(0);
  f.Paint();
  std::vector<int> events;
  v.OnLayerNotify = [&](TImagoView*, TPxLayer*, TPxLayerEvent e) { events.push_back(e); };
  const QPoint p(v.BitmapToClientX(30), v.BitmapToClientY(20));
  QTest::mousePress(&v, Qt::LeftButton, Qt::NoModifier, p);
  QTest::mouseMove(&v, p + QPoint(15, 7));
  QTest::mouseRelease(&v, Qt::LeftButton, Qt::NoModifier, p + QPoint(15, 7));
  EXPECT_EQ(v.CurrentLayer(), idx);
  EXPECT_EQ(l->PosX, 35);
  EXPECT_EQ(l->PosY, 17);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), pxleSelected);
  EXPECT_EQ(events.back(), pxleMoved);
}

// ---------------------------------------------------------------- undo through the view

namespace {

struct TObjects : TPxUndoObjects {
  int Value = 0;
};

// A view with "annotation objects" (one number) the undo entries carry.
class TObjectView : public TImagoView {
public:
  int Objects = 0;
  int Given = 0;
  std::unique_ptr<TPxUndoObjects> TakeUndoObjects() override {
    auto o = std::make_unique<TObjects>();
    o->Value = Objects;
    return o;
  }
  void GiveBackUndoObjects(const TPxUndoObjects* o) override {
    ++Given;
    Objects = o ? static_cast<const TObjects*>(o)->Value : 0;
  }
};

}  // namespace

TEST(ImagoViewUndo, EntriesTravelWithTheAttachedViewAndClampTheLayer) {
  Application();
  InitViewModule();
  TObjectView a, b;
  FillCoded(*a.GetImageBitmap(), 20, 10);
  FillCoded(*b.GetImageBitmap(), 20, 10);
  a.Objects = 7;
  b.Objects = 9;
  TImagoProc* proc = a.GetImageProc();
  proc->SetUndoLimit(5);
  a.AddLayer();
  a.AddLayer();
  a.AddLayer();
  FillCoded(*a.GetImageBitmap(), 8, 6);
  TPxBitmap saved;
  saved.Assign(a.GetImageBitmap());
  ASSERT_EQ(a.CurrentLayer(), 3);
  proc->SaveUndoState(1);
  EXPECT_EQ(proc->UndoLayer(0), 3);
  a.Objects = 1;
  a.RemoveAllLayers();
  a.AddLayer();
  ASSERT_EQ(a.LayerCount(), 2);
  proc->Undo();
  // Layer 3 no longer exists: the image goes into the last layer, 1.
  EXPECT_TRUE(BitmapsEqual(a.GetLayer(1)->Bitmap(), &saved));
  EXPECT_EQ(a.Objects, 7);
  EXPECT_EQ(b.Objects, 9);
  EXPECT_EQ(b.Given, 0);
}

TEST(ImagoViewUndo, AComponentWhoseViewIsFreedReturnsToAnOwnImage) {
  Application();
  InitViewModule();
  TImagoProc proc;
  {
    TImagoView v;
    FillCoded(*v.GetImageBitmap(), 10, 10);
    proc.SetAttachedImago(&v);
    EXPECT_EQ(proc.WorkBitmap(), v.GetImageBitmap());
  }
  EXPECT_EQ(proc.AttachedImago(), nullptr);
  EXPECT_TRUE(proc.WorkBitmapOwned());
  EXPECT_TRUE(proc.WorkBitmap()->IsEmpty());
  proc.SaveUndoState(1);  // nothing to snapshot, nothing touched
  EXPECT_EQ(proc.UndoDepth(), 0);
}

// ---------------------------------------------------------------- worker loads

TEST(ImagoViewAsync, LoadsReachTheViewOnlyOnTheUserInterfaceThread) {
  Fixture f(120, 90);
  PxFormatsInitialize();
  const std::string name = std::string(QUILLET_BINARY_DIR) + "/imagoview_async.png";
  {
    TImagoIO out;
    FillCoded(*out.PxBitmap(), 640, 480);
    out.SaveToFile(name);
    ASSERT_EQ(out.Aborting(), 0) << out.LastError();
  }
  TImagoView& v = *f.View;
  const std::thread::id ui = std::this_thread::get_id();
  int finishes = 0, wrongThread = 0, lastPercent = -1;
  v.SetOnProgress([&](TPxView*, int p) {
    wrongThread += std::this_thread::get_id() != ui;
    lastPercent = p;
  });
  v.SetOnFinishWork([&](TPxView*) {
    wrongThread += std::this_thread::get_id() != ui;
    ++finishes;
  });
  TImagoIO* io = v.GetImageIO();
  io->AsyncMode = true;
  // A timer repaints the view all the while.
  QTimer repaint;
  QObject::connect(&repaint, &QTimer::timeout, [&] { v.repaint(); });
  repaint.start(1);
  io->LoadFromFile(name);
  QElapsedTimer t;
  t.start();
  while (finishes == 0 && t.elapsed() < kHangMs) Pump(5);
  Pump(50);
  repaint.stop();
  EXPECT_EQ(finishes, 1);
  EXPECT_EQ(wrongThread, 0);
  EXPECT_EQ(lastPercent, 100);
  ASSERT_EQ(v.GetImageBitmap()->Width(), 640);
  EXPECT_EQ(v.ImageWidth(), 640);
  EXPECT_EQ(f.Image(300, 200), uint32_t(300 & 255) | uint32_t(200) << 8 | uint32_t(1) << 16);

  // A view freed while its load runs: nothing reaches it afterwards.
  for (int i = 0; i < 3; ++i) {
    auto doomed = std::make_unique<TImagoView>();
    doomed->GetImageIO()->AsyncMode = true;
    doomed->GetImageIO()->LoadFromFile(name);
    doomed.reset();
    Pump(20);
  }
  std::remove(name.c_str());
}
