// The user-interface layer on a real window system: a private X server
// (Xvfb on a free display), a custom control with a scroll bar shown on it,
// real input from xdotool (a click, a scroll-bar click, a wheel notch), and
// the window grabbed back from the server.
//
// The test needs a process of its own (the windowing platform is chosen when
// the application object is made); CTest runs each test alone.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QWindow>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/gui/Application.h"
#include "platform/gui/Controls.h"
#include "tests/common/TestUtil.h"
#include "tests/common/TestXServer.h"

namespace {

class TClickProbe : public TCustomControl {
public:
  std::vector<std::pair<int, int>> Downs;
  std::vector<int> Codes;
  std::vector<int> Wheels;

protected:
  void Paint() override {
    Canvas()->Brush().Color = 0x00C000;
    Canvas()->FillRect({0, 0, ClientWidth(), ClientHeight()});
  }
  void MouseDown(TMouseButton, uint16_t, int x, int y) override { Downs.push_back({x, y}); }
  void Scroll(int, int code, int) override { Codes.push_back(code); }
  bool MouseWheel(uint16_t, int delta, int, int) override {
    Wheels.push_back(delta);
    return true;
  }
};

void Pump(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) Application()->ProcessMessages();
}

// Waits (pumping events) until the condition holds or the time is up.
template <class F>
bool PumpUntil(F&& done, int ms = kHangMs) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    Application()->ProcessMessages();
    if (done()) return true;
    usleep(2000);
  }
  return done();
}

int Xdotool(const std::string& display, const std::string& args) {
  return RunCommand("DISPLAY=" + display + " xdotool " + args + " >/dev/null 2>&1");
}

}  // namespace

TEST(XServer, RealInputReachesACustomControl) {
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  if (QCoreApplication::instance()) GTEST_SKIP() << "an application already runs in this process; run the test alone";
  TXServer server;
  ASSERT_TRUE(server.Start()) << "no X server could be started";
  setenv("DISPLAY", server.Display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  Application();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");

  TClickProbe c;
  c.setWindowFlag(Qt::FramelessWindowHint);
  c.setGeometry(40, 40, 300, 200);
  c.SetScrollInfo(SB_VERT, {0, 999, 100, 0, 0});
  c.ShowScrollBar(SB_VERT, true);
  c.show();
  ASSERT_TRUE(PumpUntil([&] { return c.windowHandle() && c.windowHandle()->isExposed(); }));
  Pump(100);

  // A click in the client area arrives in client coordinates.
  const QPoint at = c.mapToGlobal(QPoint(30, 25));
  ASSERT_EQ(Xdotool(server.Display, "mousemove --sync " + std::to_string(at.x()) + " " + std::to_string(at.y()) +
                                        " click 1"),
            0);
  ASSERT_TRUE(PumpUntil([&] { return !c.Downs.empty(); }));
  EXPECT_NEAR(c.Downs[0].first, 30, 1);
  EXPECT_NEAR(c.Downs[0].second, 25, 1);

  // A wheel notch towards the user.
  ASSERT_EQ(Xdotool(server.Display, "click 5"), 0);
  ASSERT_TRUE(PumpUntil([&] { return !c.Wheels.empty(); }));
  EXPECT_EQ(c.Wheels[0], -120);

  // A click low in the scroll bar's trough pages down and ends the scroll.
  QScrollBar* bar = c.ScrollBarWidget(SB_VERT);
  const QPoint trough = bar->mapToGlobal(QPoint(bar->width() / 2, bar->height() * 3 / 4));
  ASSERT_EQ(Xdotool(server.Display, "mousemove --sync " + std::to_string(trough.x()) + " " +
                                        std::to_string(trough.y()) + " click 1"),
            0);
  ASSERT_TRUE(PumpUntil([&] { return c.Codes.size() >= 2; }));
  EXPECT_TRUE(c.Codes[0] == SB_PAGEDOWN || c.Codes[0] == SB_LINEDOWN) << c.Codes[0];
  EXPECT_EQ(c.Codes.back(), SB_ENDSCROLL);
  EXPECT_EQ(bar->value(), 0);  // the control moves the bar, not the click

  // What the server shows is the control's surface.
  const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, 40, 40, 300, 200).toImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(QColor(shot.pixel(10, 10)).rgb(), qRgb(0, 0xC0, 0));
  EXPECT_EQ(c.ClientWidth(), 300 - bar->width());
  c.hide();
  Pump(20);
}
