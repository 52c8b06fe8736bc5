// The custom control: surface drawing in and outside Paint, input in the
// class library's shape (capture, double-click order, keys, wheel), the
// window's scroll bars, posted messages from worker threads, timers, the
// clipboard and the screen's cursor list.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/GlobalMemory.h"
#include "platform/core/Graphics.h"
#include "platform/core/UiQueue.h"
#include "platform/gui/Application.h"
#include "platform/gui/Controls.h"
#include "platform/gui/Forms.h"
#include "platform/gui/GuiCanvas.h"

namespace {

// Tests the GUI layer by sending it synthetic events, posted messages and timer ticks and
// comparing what comes out. The probe control overrides the input, scroll and message hooks and
// records each call in public fields, which the tests read afterwards. Its Paint fills the client
// area with green, so a repaint shows both in the counter and in the pixels. Queued work such as
// paints, posted messages and timers arrives only while the event loop runs, so tests call Pump
// before they look at its results. Events sent directly are handled before the send returns and
// need no pumping.
class TProbe : public TCustomControl {
public:
  std::vector<std::string> Log;
  int Paints = 0;
  int LastKey = 0;
  int LastDelta = 0;
  std::vector<std::pair<int, int>> Scrolls;  // (code, position)
  std::vector<unsigned> Messages;

protected:
  void Paint() override {
    ++Paints;
    Canvas()->Brush().Color = 0x00FF00;
    Canvas()->FillRect({0, 0, ClientWidth(), ClientHeight()});
  }
  void MouseDown(TMouseButton, uint16_t shift, int x, int y) override {
    Log.push_back((shift & ssDouble ? "down2 " : "down ") + std::to_string(x) + "," + std::to_string(y));
  }
  void MouseMove(uint16_t, int x, int y) override { Log.push_back("move " + std::to_string(x) + "," + std::to_string(y)); }
  void MouseUp(TMouseButton, uint16_t, int, int) override { Log.push_back("up"); }
  void DblClick() override { Log.push_back("dbl"); }
  void MouseEnter() override { Log.push_back("enter"); }
  void MouseLeave() override { Log.push_back("leave"); }
  void KeyDown(int& key, uint16_t shift) override {
    LastKey = key;
    Log.push_back("key " + std::to_string(key) + (shift & ssShift ? "+shift" : ""));
  }
  bool MouseWheel(uint16_t, int delta, int, int) override {
    LastDelta = delta;
    return true;
  }
  void Scroll(int, int code, int position) override { Scrolls.push_back({code, position}); }
  void HandleMessage(unsigned msg, intptr_t, intptr_t) override { Messages.push_back(msg); }
};

// Spins on ProcessMessages until ms have passed. The time is checked before the first pass, so a
// value of 0 processes nothing.
void Pump(int ms = 30) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) Application()->ProcessMessages();
}

// Here b is the button that caused the event and held the buttons down after it: a release passes
// Qt::NoButton as held, and a move passes Qt::NoButton as b. sendEvent is synchronous, so the
// probe's log is complete on return.
void Mouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButton b, Qt::MouseButtons held) {
  QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)), b, held, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

}  // namespace

TEST(CustomControl, SurfaceDrawnInAndOutsidePaint) {
  Application();
  TProbe c;
  c.resize(60, 40);
  c.show();
  Pump();
  EXPECT_GE(c.Paints, 1);
  EXPECT_EQ(c.Surface().pixel(10, 10), qRgb(0, 255, 0));
  // Baseline for telling direct drawing from a repaint; the first show may have painted more than
  // once.
  const int paints = c.Paints;
  // Outside Paint: a XOR band shows at once and does not call Paint again.
  c.Canvas()->Pen().Mode = pmXor;
  // XOR with white inverts the green that Paint left: (0, 255, 0) becomes (255, 0, 255), and
  // drawing the same frame again brings the green back.
  c.Canvas()->Pen().Color = 0xFFFFFF;
  c.Canvas()->Brush().Style = bsClear;
  c.Canvas()->Rectangle(5, 5, 20, 20);
  Pump();
  EXPECT_EQ(c.Paints, paints);
  EXPECT_EQ(c.Surface().pixel(5, 5), qRgb(255, 0, 255));
  // The surface alone would not prove that the band reaches the widget's own output, so the
  // rendered widget is checked too.
  EXPECT_EQ(c.grab().toImage().pixel(5, 5), qRgb(255, 0, 255));
  c.Canvas()->Rectangle(5, 5, 20, 20);
  EXPECT_EQ(c.Surface().pixel(5, 5), qRgb(0, 255, 0));
  c.Invalidate();
  Pump();
  EXPECT_GT(c.Paints, paints);
  // Re-creating the window changes its handle.
  const int h = c.WindowHandle();
  c.RecreateWnd();
  EXPECT_NE(c.WindowHandle(), h);
}

TEST(CustomControl, MouseAndKeysInTheClassLibraryShape) {
  Application();
  TProbe c;
  c.resize(50, 50);
  c.show();
  Pump();
  // Showing the window may already have logged mouse events, depending on where the pointer is.
  c.Log.clear();
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(&c, &enter);
  Mouse(&c, QEvent::MouseButtonPress, {3, 4}, Qt::LeftButton, Qt::LeftButton);
  Mouse(&c, QEvent::MouseButtonRelease, {3, 4}, Qt::LeftButton, Qt::NoButton);
  // Qt sends a double click in place of the second press. The control turns this one event into
  // two calls, DblClick first and then MouseDown with ssDouble, hence "dbl" before "down2 3,4" in
  // the expected list.
  Mouse(&c, QEvent::MouseButtonDblClick, {3, 4}, Qt::LeftButton, Qt::LeftButton);
  Mouse(&c, QEvent::MouseButtonRelease, {3, 4}, Qt::LeftButton, Qt::NoButton);
  // Moves outside the control while the button is down still arrive.
  Mouse(&c, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton);
  // The control is 50 x 50, so this point lies outside on both axes; the coordinates must arrive
  // unclamped, negative x included.
  Mouse(&c, QEvent::MouseMove, {-20, 80}, Qt::NoButton, Qt::LeftButton);
  Mouse(&c, QEvent::MouseButtonRelease, {-20, 80}, Qt::LeftButton, Qt::NoButton);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&c, &leave);
  const std::vector<std::string> want = {"enter", "down 3,4",   "up",          "dbl",  "down2 3,4", "up",
                                         "down 10,10", "move -20,80", "up", "leave"};
  EXPECT_EQ(c.Log, want);

  // Each row pairs a Qt key with the virtual key code that KeyDown must receive; letters arrive as
  // their capital's character code.
  struct Key {
    int qt;
    Qt::KeyboardModifiers mods;
    int vk;
  } keys[] = {{Qt::Key_Left, Qt::NoModifier, VK_LEFT},   {Qt::Key_Down, Qt::NoModifier, VK_DOWN},
              {Qt::Key_PageDown, Qt::NoModifier, VK_NEXT}, {Qt::Key_Home, Qt::NoModifier, VK_HOME},
              {Qt::Key_A, Qt::ShiftModifier, 'A'},         {Qt::Key_Delete, Qt::NoModifier, VK_DELETE}};
  for (const Key& k : keys) {
    QKeyEvent e(QEvent::KeyPress, k.qt, k.mods);
    QCoreApplication::sendEvent(&c, &e);
    EXPECT_EQ(c.LastKey, k.vk);
  }
  // The table ends with Delete, whose virtual key code is 46, sent without Shift.
  EXPECT_EQ(c.Log.back(), "key 46");
  // An angle delta of -240 is two wheel notches of 120 towards the user, and it must arrive as one
  // call with the full value.
  QWheelEvent w(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(&c, &w);
  EXPECT_EQ(c.LastDelta, -240);
}

TEST(CustomControl, ScrollBarsShrinkTheClientAndReportCodes) {
  Application();
  TProbe c;
  c.resize(200, 100);
  c.show();
  Pump();
  EXPECT_EQ(c.ClientWidth(), 200);
  // Range 0 to 999 with a page of 100: the last position that still shows a full page is 999 - 100
  // + 1 = 900.
  c.SetScrollInfo(SB_VERT, {0, 999, 100, 50, 0});
  c.ShowScrollBar(SB_VERT, true);
  Pump();
  EXPECT_LT(c.ClientWidth(), 200);
  EXPECT_EQ(c.Surface().width(), c.ClientWidth());
  QScrollBar* bar = c.ScrollBarWidget(SB_VERT);
  EXPECT_EQ(bar->maximum(), 900);  // max - page + 1
  // Position past the end is clamped by the same rule.
  c.SetScrollPos(SB_VERT, 5000);
  EXPECT_EQ(c.GetScrollInfo(SB_VERT).Pos, 900);
  // Puts the bar at a known position before the actions, since the codes below are reported with
  // it.
  c.SetScrollPos(SB_VERT, 50);
  // Each action yields two Scroll calls, the action's code and then SB_ENDSCROLL, so two actions
  // make four entries. The count also shows that SetScrollPos itself reports nothing.
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  ASSERT_EQ(c.Scrolls.size(), 4u);
  // The position reported is still 50, not the one a line further: the control decides whether to
  // move and calls SetScrollPos itself.
  EXPECT_EQ(c.Scrolls[0], (std::pair<int, int>{SB_LINEDOWN, 50}));
  EXPECT_EQ(c.Scrolls[1], (std::pair<int, int>{SB_ENDSCROLL, 50}));
  EXPECT_EQ(c.Scrolls[2].first, SB_PAGEUP);
  // The bar waits for the control to move it.
  EXPECT_EQ(bar->value(), 50);
  c.ShowScrollBar(SB_VERT, false);
  // Read without pumping, so hiding the bar must give the width back at once.
  EXPECT_EQ(c.ClientWidth(), 200);
}

// Scroll bars coming and going keep what the surface shows where it was and
// show the button face in the new part; a copy of the surface someone keeps
// stays readable when the control grows and its rows move elsewhere.
TEST(CustomControl, TheSurfaceKeepsItsPixelsAcrossScrollBarsAndResizes) {
  Application();
  TProbe c;
  c.resize(120, 80);
  c.show();
  Pump();
  // Gives each pixel a colour made of its own coordinates, so a shifted or lost pixel is found by
  // its value. At 120 x 80 both coordinates fit into one colour byte. From here on the test must
  // not pump, because Paint would cover the pattern with green.
  auto paintCoded = [&] {
    QImage& s = const_cast<QImage&>(c.Surface());
    for (int y = 0; y < s.height(); ++y)
      for (int x = 0; x < s.width(); ++x) s.setPixel(x, y, qRgb(x, y, 7));
  };
  paintCoded();
  // QImage copies share their pixels until one of them is written to, so this copy depends on the
  // surface's old store staying valid.
  const QImage kept = c.Surface();
  const QRgb face = ToQColor(static_cast<TCanvasColor>(0xFF00000F)).rgb();
  c.SetScrollInfo(SB_VERT, {0, 999, 100, 0, 0});
  c.SetScrollInfo(SB_HORZ, {0, 999, 100, 0, 0});
  c.ShowScrollBar(SB_BOTH, true);
  // The client size with both bars shown. Later checks use it as the border between old and new
  // pixels: row h and column w are the first ones uncovered when a bar goes.
  const int w = c.ClientWidth(), h = c.ClientHeight();
  ASSERT_LT(w, 120);
  ASSERT_LT(h, 80);
  EXPECT_EQ(c.Surface().size(), QSize(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(c.Surface().pixel(x, y), qRgb(x, y, 7)) << x << "," << y;
  c.ShowScrollBar(SB_HORZ, false);
  EXPECT_EQ(c.Surface().height(), 80);
  EXPECT_EQ(c.Surface().pixel(3, h - 1), qRgb(3, h - 1, 7));
  EXPECT_EQ(c.Surface().pixel(3, h), face);
  // The bottom row within the old width belongs to the strip that the horizontal bar had covered.
  EXPECT_EQ(c.Surface().pixel(w - 1, 79), face);
  c.ShowScrollBar(SB_VERT, false);
  EXPECT_EQ(c.Surface().width(), 120);
  EXPECT_EQ(c.Surface().pixel(w, 0), face);
  EXPECT_EQ(c.Surface().pixel(w - 1, 0), qRgb(w - 1, 0, 7));
  // Growing moves the rows to a larger store; the old copy still reads.
  c.resize(300, 200);
  EXPECT_EQ(c.Surface().size(), QSize(300, 200));
  EXPECT_EQ(c.Surface().pixel(5, 6), qRgb(5, 6, 7));
  // This point lies outside the old 120 x 80 area on both axes.
  EXPECT_EQ(c.Surface().pixel(200, 150), face);
  ASSERT_EQ(kept.size(), QSize(120, 80));
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 120; ++x) ASSERT_EQ(kept.pixel(x, y), qRgb(x, y, 7));
}

// A scroll bar the style paints completely is marked opaque (nothing is
// painted under it on its repaints); one that lets the control show through
// is not.
TEST(CustomControl, OnlyScrollBarsPaintedOverEveryPixelAreOpaque) {
  Application();
  for (bool seeThrough : {false, true}) {
    SCOPED_TRACE(seeThrough ? "see-through bar" : "plain bar");
    TProbe c;
    c.resize(200, 100);
    // A transparent background in the style sheet makes a bar that leaves pixels unpainted.
    if (seeThrough) c.ScrollBarWidget(SB_VERT)->setStyleSheet("QScrollBar { background: transparent; }");
    c.show();
    Pump();
    c.SetScrollInfo(SB_VERT, {0, 999, 100, 0, 0});
    c.ShowScrollBar(SB_VERT, true);
    QScrollBar* bar = c.ScrollBarWidget(SB_VERT);
    // Rendering onto a transparent image with an alpha channel shows what the bar paints itself: a
    // single pixel with alpha below 255 means that it does not cover its area.
    QImage probe(bar->size(), QImage::Format_ARGB32_Premultiplied);
    probe.fill(Qt::transparent);
    bar->render(&probe);
    bool covered = true;
    for (int y = 0; y < probe.height(); ++y)
      for (int x = 0; x < probe.width(); ++x) covered = covered && qAlpha(probe.pixel(x, y)) == 255;
    if (seeThrough) {
      EXPECT_FALSE(covered);
    }
    // For the plain bar the expected value is measured rather than assumed, so the test holds
    // whether or not the platform's style fills the whole bar.
    EXPECT_EQ(bar->testAttribute(Qt::WA_OpaquePaintEvent), covered);
  }
}

// The probe lives on the heap because the test destroys it while a message is still queued.
TEST(CustomControl, PostedMessagesArriveFromWorkersAndStopWithTheControl) {
  Application();
  auto* c = new TProbe;
  std::thread worker([c] {
    for (unsigned m = 8024; m <= 8028; ++m) c->PostMessage(m, 0, 0);
  });
  // All five messages are posted before the main thread pumps, so delivery has to keep the posting
  // order across threads.
  worker.join();
  Pump();
  const std::vector<unsigned> want = {8024, 8025, 8026, 8027, 8028};
  EXPECT_EQ(c->Messages, want);
  // No Pump follows before the delete, which leaves this message waiting for a control that is
  // gone. Its Messages list cannot be read any more; the check is that the next Pump survives.
  c->PostMessage(8024, 0, 0);
  delete c;
  Pump();  // the message for the destroyed control is dropped
}

TEST(CustomControl, TimersTickWhileEnabled) {
  Application();
  TTimer t;
  int ticks = 0;
  t.OnTimer = [&](TTimer*) { ++ticks; };
  t.SetInterval(5);
  Pump(80);
  // At 5 ms some 16 ticks would fit into 80 ms; asking for two leaves room for a slow machine.
  EXPECT_GE(ticks, 2);
  t.SetEnabled(false);
  // Taken after disabling and without pumping in between, so a single late tick would fail the
  // comparison.
  const int at = ticks;
  Pump(40);
  EXPECT_EQ(ticks, at);
}

TEST(Clipboard, TextDibFilesAndPrivateFormats) {
  Application();
  TClipboard* cb = Clipboard();
  cb->SetAsText("Quillet memo");
  EXPECT_TRUE(cb->HasFormat(CF_TEXT));
  EXPECT_EQ(cb->AsText(), "Quillet memo");

  // A 2 x 2 24-bit DIB: bottom-up rows, padded to 8 bytes.
  std::vector<uint8_t> dib(40 + 16, 0);
  const uint32_t hs = 40;
  const int32_t w = 2, h = 2;
  const uint16_t planes = 1, bits = 24;
  std::memcpy(dib.data(), &hs, 4);
  std::memcpy(dib.data() + 4, &w, 4);
  std::memcpy(dib.data() + 8, &h, 4);
  std::memcpy(dib.data() + 12, &planes, 2);
  std::memcpy(dib.data() + 14, &bits, 2);
  uint8_t* rows = dib.data() + 40;
  // The positive height makes the rows bottom-up, so the top row is the second one, at offset 8.
  // Bytes run blue, green, red: offset 2 is the left pixel's red and offset 3 the right pixel's
  // blue.
  rows[8 + 2] = 255;  // top row, left pixel red
  rows[8 + 3] = 255;  // top row, right pixel blue
  ASSERT_TRUE(cb->SetDIB(dib.data(), dib.size()));
  EXPECT_TRUE(cb->HasFormat(CF_DIB));
  HGLOBAL back = cb->GetDIB();
  ASSERT_NE(back, nullptr);
  // The handle from GetDIB belongs to the caller: lock it to read, then unlock and free it.
  const auto* b = static_cast<const uint8_t*>(GlobalLock(back));
  EXPECT_EQ(b[40 + 8 + 2], 255);
  EXPECT_EQ(b[40 + 8 + 3], 255);
  EXPECT_EQ(b[40 + 0], 0);
  GlobalUnlock(back);
  GlobalFree(back);
  EXPECT_FALSE(cb->SetDIB(dib.data(), 20));  // truncated header

  // The space in the first name checks that paths survive the trip through the file list unsplit.
  cb->SetFiles({"/tmp/a page.tif", "/tmp/b.pdf"});
  EXPECT_TRUE(cb->HasFormat(CF_HDROP));
  EXPECT_EQ(cb->Files(), (std::vector<std::string>{"/tmp/a page.tif", "/tmp/b.pdf"}));

  // Registering a name twice must give the same number, and another name a different one.
  // Registered formats start at 0xC000, above the predefined ones such as CF_TEXT.
  const unsigned memo = cb->RegisterFormat("IMAGO TEXTMEMO");
  EXPECT_EQ(cb->RegisterFormat("IMAGO TEXTMEMO"), memo);
  EXPECT_NE(cb->RegisterFormat("IMAGO VECT"), memo);
  EXPECT_GE(memo, 0xC000u);
  // Registering a format puts no data on the clipboard.
  EXPECT_FALSE(cb->HasFormat(memo));
  cb->SetAsText("plain");
  // With true as the last argument the data joins what is already there, so the text set just
  // before stays readable.
  cb->SetFormatData(memo, {1, 2, 3}, true);
  EXPECT_TRUE(cb->HasFormat(memo));
  EXPECT_EQ(cb->FormatData(memo), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(cb->AsText(), "plain");
}

TEST(ScreenCursors, NumberedCursorsAndTheHourglass) {
  Application();
  TScreen* s = Screen();
  EXPECT_GT(s->PixelsPerInch(), 0);
  const TRect wa = s->WorkAreaRect();
  EXPECT_GT(wa.Right - wa.Left, 0);
  EXPECT_EQ(s->Cursor(crHourGlass).shape(), Qt::WaitCursor);
  // A number with no cursor registered falls back to the arrow.
  EXPECT_EQ(s->Cursor(12345).shape(), Qt::ArrowCursor);
  s->SetCursorShape(1785, QCursor(Qt::CrossCursor));
  EXPECT_TRUE(s->HasCursor(1785));
  TProbe c;
  c.SetCursorNumber(1785);
  EXPECT_EQ(c.cursor().shape(), Qt::CrossCursor);
  s->SetCursor(crHourGlass);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  // Going back to crDefault must remove the application-wide override altogether, not put an arrow
  // in its place; a leftover override would hide the controls' own cursors.
  s->SetCursor(crDefault);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(ApplicationLoop, IdleHookEndsTheLoopAndExceptionsReachTheHandler) {
  TApplication* app = Application();
  std::vector<std::string> errors;
  app->OnException = [&](const std::string& m) { errors.push_back(m); };
  // The task is queued here and throws later, inside Run. The loop must hand the message to
  // OnException and carry on, or the idle hook would not be reached.
  PostToMainThread([] { throw std::runtime_error("posted task failed"); });
  int idles = 0;
  app->OnIdle = [&](bool& done) {
    ++idles;
    done = true;
    Application()->Terminate();
  };
  app->Run();  // returns once the idle hook has ended it
  // The hooks capture this test's local variables by reference, while the application object
  // outlives the test, so both are cleared before it returns.
  app->OnIdle = nullptr;
  EXPECT_GE(idles, 1);
  EXPECT_TRUE(app->Terminated());
  EXPECT_EQ(errors, (std::vector<std::string>{"posted task failed"}));
  app->OnException = nullptr;
}

TEST(Form, CloseQuestionsAndModalResults) {
  Application();
  TForm f;
  f.SetCaption("Output Settings");
  EXPECT_EQ(f.Caption(), "Output Settings");
  int shown = 0;
  f.OnShow = [&](TForm*) { ++shown; };
  f.Show();
  EXPECT_TRUE(f.isVisible());
  EXPECT_EQ(shown, 1);
  bool allow = false;
  // The handler reads allow by reference, so changing the variable changes the answer to later
  // Close calls.
  f.OnCloseQuery = [&](TForm*, bool& can) { can = allow; };
  EXPECT_FALSE(f.Close());
  EXPECT_TRUE(f.isVisible());
  allow = true;
  // Even when the query agrees, caNone from OnClose keeps the form open and makes Close return
  // false.
  f.OnClose = [](TForm*, TCloseAction& a) { a = caNone; };
  EXPECT_FALSE(f.Close());
  EXPECT_TRUE(f.isVisible());
  f.OnClose = nullptr;
  EXPECT_TRUE(f.Close());
  EXPECT_FALSE(f.isVisible());

  // A result set from the event loop ends ShowModal.
  TTimer t;
  t.SetInterval(10);
  // ShowModal blocks until a result is set, so the timer is prepared beforehand and fires from
  // inside its loop. It disables itself first and thus acts only once.
  t.OnTimer = [&](TTimer* self) {
    self->SetEnabled(false);
    f.SetModalResult(mrYes);
  };
  EXPECT_EQ(f.ShowModal(), mrYes);
  EXPECT_FALSE(f.isVisible());
  EXPECT_FALSE(f.Modal());
  // Closing a modal form gives mrCancel.
  TTimer c;
  c.SetInterval(10);
  c.OnTimer = [&](TTimer* self) {
    self->SetEnabled(false);
    f.Close();
  };
  // The close query is still installed and now allows closing; a refusal would leave the modal
  // loop running.
  EXPECT_EQ(f.ShowModal(), mrCancel);
}

TEST(ImageControl, ShowsItsBitmapPlainOrStretchedAndFindsItsWindow) {
  Application();
  TBitmap pic;
  pic.SetPixelFormat(pf24bit);
  pic.SetSize(2, 2);
  pic.Canvas()->SetPixel(0, 0, 0x0000FF);
  QWidget window;
  // The window is the Qt parent and deletes the image control. The bitmap is declared before the
  // window and so outlives both.
  auto* img = new TImage(&window);
  img->resize(20, 20);
  img->SetPicture(&pic);
  window.show();
  Pump();
  EXPECT_EQ(img->Surface().pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_NE(img->Surface().pixel(5, 5), qRgb(255, 0, 0));
  img->SetStretch(true);
  Pump();
  // Stretched from 2 x 2 to 20 x 20, each source pixel covers 10 x 10: (9, 9) is the last red
  // point on the diagonal and (10, 10) already belongs to the black lower-right pixel.
  EXPECT_EQ(img->Surface().pixel(9, 9), qRgb(255, 0, 0));  // the top-left quarter
  EXPECT_EQ(img->Surface().pixel(10, 10), qRgb(0, 0, 0));
  EXPECT_EQ(OwnerWindowHandle(img), &window);
  EXPECT_EQ(OwnerWindowHandle(nullptr), nullptr);
}
