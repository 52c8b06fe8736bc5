// The open dialog on a real window system at scale 1 and 2: a private X
// server (Xvfb), the dialog previewing a page, and the screen grabbed by
// ImageMagick's `import`. The page must show in the preview pane, the pane's
// controls must lie inside the window, and no information label may cut its
// text.
//
// Each scale needs a process of its own (the platform and the scale factor
// are read when the application object is made); CTest runs each test alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QToolButton>
#include <QWindow>
#include <cstdlib>
#include <string>
#include <vector>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/ImagoView.h"
#include "imaging/views/PxImageDialogs.h"
#include "imaging/views/PxViewModule.h"
#include "platform/gui/Application.h"
#include "tests/common/TestUtil.h"
#include "tests/common/TestXServer.h"

namespace {

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) Application()->ProcessMessages();
}

// The widget's rectangle in screen pixels of the grab.
QRect DeviceRect(QWidget* w, double scale) {
  const QPoint g = w->mapToGlobal(QPoint(0, 0));
  return QRect(int(g.x() * scale + 0.5), int(g.y() * scale + 0.5), int(w->width() * scale), int(w->height() * scale));
}

void CheckOpenDialogAtScale(const char* scale) {
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("import");
  if (QCoreApplication::instance()) GTEST_SKIP() << "an application already runs in this process; run the test alone";
  TXServer server;
  ASSERT_TRUE(server.Start(161, 170, "2000x1500x24")) << "no X server could be started";
  setenv("DISPLAY", server.Display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("QT_SCALE_FACTOR", scale, 1);
  Application();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  InitViewModule();
  PxFormatsInitialize();
  InstallImageDialogHooks();
  const double factor = std::atof(scale);

  // A letter-shaped page: white paper, a red block over most of it.
  TTempDir dir;
  const std::string page = dir.File("page.tif");
  {
    TPxBitmap b;
    b.Allocate(850, 1100, px24RGB);
    for (int y = 0; y < 1100; ++y) {
      uint8_t* r = b.ScanLine(y);
      for (int x = 0; x < 850; ++x) {
        const bool red = x >= 100 && x < 750 && y >= 150 && y < 950;
        r[3 * x] = red ? 0 : 255, r[3 * x + 1] = red ? 0 : 255, r[3 * x + 2] = 255;
      }
    }
    TImagoIO io;
    io.SetAttachedBitmap(&b);
    io.SaveToFile(page);
    ASSERT_EQ(io.Aborting(), 0);
  }
  TOpenImagoDialog d;
  d.SetInitialDir(dir.Path());
  d.Open();
  QFileDialog* w = d.Window();
  ASSERT_NE(w, nullptr);
  w->move(0, 0);
  QElapsedTimer t;
  t.start();
  while (!(w->windowHandle() && w->windowHandle()->isExposed()) && t.elapsed() < kHangMs) Pump(10);
  ASSERT_TRUE(d.PreviewFile(page));
  Pump(400);
  const std::string shot = dir.File("shot.png");
  ASSERT_EQ(RunCommand("import -display " + server.Display + " -window root " + ShellQuote(shot) + " 2>/dev/null"), 0);
  const QImage img(QString::fromStdString(shot));
  ASSERT_FALSE(img.isNull());

  // The page in the pane: its red block fills a good part of the view.
  const QRect view = DeviceRect(d.ImagoView, factor) & img.rect();
  ASSERT_FALSE(view.isEmpty());
  int64_t red = 0;
  for (int y = view.top(); y <= view.bottom(); ++y)
    for (int x = view.left(); x <= view.right(); ++x) {
      const QRgb p = img.pixel(x, y);
      red += qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
    }
  EXPECT_GT(red, int64_t(view.width()) * view.height() / 5) << "scale " << scale;

  // The pane's controls lie inside the window and show.
  const QRect window = DeviceRect(w, factor).adjusted(-1, -1, 1, 1);
  for (QWidget* c : std::vector<QWidget*>{d.ImagoView, d.ZoomCombo, d.PreviewButton, d.PicLabel1, d.PicLabel2,
                                          d.PicLabel3, d.PreviewCheck}) {
    SCOPED_TRACE(c->objectName().toStdString());
    EXPECT_TRUE(c->isVisible());
    EXPECT_TRUE(window.contains(DeviceRect(c, factor))) << "scale " << scale;
  }
  // No information label cuts its text.
  for (QLabel* l : {d.PicLabel1, d.PicLabel2, d.PicLabel3}) {
    SCOPED_TRACE(l->text().toStdString());
    EXPECT_FALSE(l->text().isEmpty());
    EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->contentsRect().width()) << "scale " << scale;
    EXPECT_LE(l->fontMetrics().height(), l->contentsRect().height()) << "scale " << scale;
  }
  d.Finish(false);
  Pump(20);
}

}  // namespace

TEST(OpenDialogXServer, PagePreviewAtScaleOne) { CheckOpenDialogAtScale("1"); }

TEST(OpenDialogXServer, PagePreviewAtScaleTwo) { CheckOpenDialogAtScale("2"); }
