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
