// The page view on the shared scanned page (2480 x 3508, 1-bit and 24-bit)
// in a 1600 x 1200 window, offscreen: zoom to 12.5, 25, 50, 100, 200 and
// 400 %, a 37-pixel scroll at each and an expose repaint, every step ending
// in a synchronous repaint(). Peers: a QGraphicsView showing a
// QGraphicsPixmapItem, and a QWidget that draws the visible rectangle with
// QPainter::drawImage (pixmaps and images made before timing). rfNone runs
// against fast transformation, rfBilinear against smooth. Ours and the peer
// run in turn; the ratio is the median of the pair ratios.
#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>
#include <QElapsedTimer>
#include <QScrollBar>
#include <cstdio>
#include <cstring>

#include "bench/BenchUtil.h"
#include "imaging/model/PxModule.h"
#include "imaging/views/ImagoView.h"
#include "imaging/views/PxViewModule.h"
#include "platform/gui/Application.h"

namespace {

constexpr int PageW = 2480, PageH = 3508, WinW = 1600, WinH = 1200;
const double Zooms[] = {12.5, 25, 50, 100, 200, 400};

QImage PeerImage(TPxBitmap& page) {
  if (page.PixelFormat() == px1g) {
    QImage img(PageW, PageH, QImage::Format_Mono);
    img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int y = 0; y < PageH; ++y)
      std::memcpy(img.scanLine(y), page.ScanLine(y), static_cast<size_t>((PageW + 7) / 8));
    return img;
  }
  QImage img(PageW, PageH, QImage::Format_BGR888);
  for (int y = 0; y < PageH; ++y) std::memcpy(img.scanLine(y), page.ScanLine(y), static_cast<size_t>(PageW) * 3);
  return img;
}

// The drawImage peer: the visible part of the zoomed page, scrolled.
class TDrawWidget : public QWidget {
public:
  TDrawWidget(const QImage& image, bool smooth) : FImage(image), FSmooth(smooth) {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  double Zoom = 1;
  int ScrollX = 0, ScrollY = 0;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform, FSmooth);
    p.fillRect(rect(), Qt::gray);
    const double zw = FImage.width() * Zoom, zh = FImage.height() * Zoom;
    const QRectF target(-ScrollX, -ScrollY, zw, zh);
    const QRectF visible = target.intersected(QRectF(rect()));
    const QRectF source((visible.left() + ScrollX) / Zoom, (visible.top() + ScrollY) / Zoom,
                        visible.width() / Zoom, visible.height() / Zoom);
    p.drawImage(visible, FImage, source);
  }

private:
  QImage FImage;
  bool FSmooth;
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  PxImagingInitialize();
  InitViewModule();
  for (TPxBitmapPixelFormat fmt : {px1g, px24RGB}) {
    TPxBitmap page;
    MakeScannedPage(page, fmt);
    page.SetLocation(pxMemory);
    const QImage image = PeerImage(page);
    const QPixmap pixmap = QPixmap::fromImage(image);
    for (bool smooth : {false, true}) {
      TImagoView view;
      view.SetBorderStyle(bsNone);
      view.resize(WinW, WinH);
      view.SetZoomFilter(smooth ? rfBilinear : rfNone);
      view.GetImageBitmap()->Assign(&page);
      view.Update();
      view.show();
      app.processEvents();

      QGraphicsScene scene;
      auto* item = scene.addPixmap(pixmap);
      item->setTransformationMode(smooth ? Qt::SmoothTransformation : Qt::FastTransformation);
      QGraphicsView gv(&scene);
      gv.setFrameShape(QFrame::NoFrame);
      gv.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
      gv.resize(WinW, WinH);
      gv.show();

      TDrawWidget dw(image, smooth);
      dw.resize(WinW, WinH);
      dw.show();
      app.processEvents();

      // Ours repaints its page area, as the peer repaints its viewport (the
      // scroll bars repaint themselves when they change, in both).
      auto page = [&] { return QRect(0, 0, view.ClientWidth(), view.ClientHeight()); };
      auto ours = [&] {
        for (double z : Zooms) {
          view.SetZoom(z);
          view.repaint(page());
          view.SetViewXY(view.ViewX() + 37, view.ViewY() + 37);
          view.repaint(page());
          view.update(page());
          view.repaint(page());
        }
        view.SetZoom(100);
        view.SetViewXY(0, 0);
        view.repaint(page());
      };
      auto peerGraphics = [&] {
        for (double z : Zooms) {
          gv.setTransform(QTransform::fromScale(z / 100, z / 100));
          gv.viewport()->repaint();
          gv.horizontalScrollBar()->setValue(gv.horizontalScrollBar()->value() + 37);
          gv.verticalScrollBar()->setValue(gv.verticalScrollBar()->value() + 37);
          gv.viewport()->repaint();
          gv.viewport()->update();
          gv.viewport()->repaint();
        }
        gv.setTransform(QTransform());
        gv.horizontalScrollBar()->setValue(0);
        gv.verticalScrollBar()->setValue(0);
        gv.viewport()->repaint();
      };
      auto peerDraw = [&] {
        for (double z : Zooms) {
          dw.Zoom = z / 100;
          dw.ScrollX = dw.ScrollY = 0;
          dw.repaint();
          dw.ScrollX += 37;
          dw.ScrollY += 37;
          dw.repaint();
          dw.update();
          dw.repaint();
        }
        dw.Zoom = 1;
        dw.ScrollX = dw.ScrollY = 0;
        dw.repaint();
      };
      if (qEnvironmentVariableIsSet("QUILLET_VIEW_BENCH_STEPS")) {
        // Where our time goes: each step alone, best of five, in ms.
        auto best = [&](const std::function<void()>& step, const std::function<void()>& before) {
          qint64 b = -1;
          for (int i = 0; i < 5; ++i) {
            before();
            QElapsedTimer t;
            t.start();
            step();
            const qint64 e = t.nsecsElapsed();
            if (b < 0 || e < b) b = e;
          }
          return static_cast<double>(b) / 1e6;
        };
        const QString only = qEnvironmentVariable("QUILLET_VIEW_BENCH_CASE");
        for (double z : Zooms) {
          if (!only.isEmpty() && only != QString::fromStdString(std::string(fmt == px1g ? "1bit" : "24bit") + (smooth ? "_smooth" : "_fast"))) break;
          const double zoom = best([&] { view.SetZoom(z); view.repaint(page()); }, [&] { view.SetZoom(z == 100 ? 50 : 100); view.repaint(page()); });
          const double scroll = best([&] { view.SetViewXY(view.ViewX() + 37, view.ViewY() + 37); view.repaint(page()); },
                                     [&] { view.SetZoom(z); view.SetViewXY(0, 0); view.repaint(page()); });
          const double expose = best([&] { view.update(page()); view.repaint(page()); }, [] {});
          const double gzoom = best([&] { gv.setTransform(QTransform::fromScale(z / 100, z / 100)); gv.viewport()->repaint(); },
                                    [&] { gv.setTransform(QTransform()); gv.viewport()->repaint(); });
          std::printf("STEP %s %s zoom %g: ours zoom %.2f scroll %.2f expose %.2f; graphicsview zoom %.2f\n",
                      fmt == px1g ? "1bit" : "24bit", smooth ? "smooth" : "fast", z, zoom, scroll, expose, gzoom);
        }
      }
      const std::string base = std::string("view_") + (fmt == px1g ? "1bit" : "24bit") + (smooth ? "_smooth" : "_fast");
      if (qEnvironmentVariable("QUILLET_VIEW_BENCH_STEPS") == "only") continue;
      // A case name on the command line (as in "24bit_smooth") runs that case alone.
      if (argc > 1 && base != std::string("view_") + argv[1]) continue;
      PrintRatio(base + "_vs_graphicsview", TimePairs(std::function<void()>(ours), std::function<void()>(peerGraphics), BenchPairCount(7)));
      PrintRatio(base + "_vs_drawimage", TimePairs(std::function<void()>(ours), std::function<void()>(peerDraw), BenchPairCount(7)));
    }
  }
  return 0;
}
