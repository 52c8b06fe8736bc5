// TCustomControl: the class library's custom windowed control on a QWidget,
// and TTimer on a QTimer.
//
// A TCustomControl IS its QWidget (one object): Qt's parent owns it, and a
// control without a parent is owned by whoever created it. It keeps a
// persistent surface image the size of its client area; Canvas() draws on it
// at any time (inside Paint or outside, e.g. XOR rubber bands driven by
// mouse moves or timers) and the window shows the surface. Paint() runs when
// the control was invalidated (Invalidate, Repaint, a resize, first show);
// drawing outside Paint only copies the changed pixels to the window.
//
// Input arrives in the class library's shape: MouseDown/MouseMove/MouseUp in
// client coordinates with the mouse captured from press to release,
// DblClick followed by MouseDown with ssDouble for the second press,
// MouseEnter/MouseLeave, KeyDown/KeyUp with virtual-key codes (arrows and
// page keys reach the control), MouseWheel with 120 per notch.
//
// The window's own scroll bars: SetScrollInfo/GetScrollInfo/ShowScrollBar
// (bar 0 horizontal, 1 vertical) with the platform's range rule (the largest
// position is max - page + 1); showing a bar shrinks the client area. User
// actions arrive as Scroll(bar, code, position) with the codes SB_LINEUP ..
// SB_ENDSCROLL; the bar does not move by itself on line and page codes, the
// control sets the position (thumb tracking moves the thumb).
//
// Threads: user-interface thread only. PostMessage is the one call other
// threads may make; the message is handled by HandleMessage on the
// user-interface thread unless the control is gone by then.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "platform/core/PictureHolder.h"
#include "platform/gui/GuiCanvas.h"

class QScrollBar;
class QTimer;

// Shift state bits (the class library's TShiftState as a set).
enum : uint16_t {
  ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64
};
enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };
enum TBorderStyle : uint8_t { bsNone, bsSingle };

// Scroll codes and bars of the platform.
enum : int {
  SB_LINEUP = 0, SB_LINEDOWN = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3, SB_THUMBPOSITION = 4, SB_THUMBTRACK = 5,
  SB_TOP = 6, SB_BOTTOM = 7, SB_ENDSCROLL = 8
};
enum : int { SB_HORZ = 0, SB_VERT = 1, SB_BOTH = 3 };
// Virtual-key codes the controls handle.
enum : int {
  VK_BACK = 8, VK_TAB = 9, VK_RETURN = 13, VK_SHIFT = 16, VK_CONTROL = 17, VK_MENU = 18, VK_ESCAPE = 27,
  VK_SPACE = 32, VK_PRIOR = 33, VK_NEXT = 34, VK_END = 35, VK_HOME = 36, VK_LEFT = 37, VK_UP = 38, VK_RIGHT = 39,
  VK_DOWN = 40, VK_INSERT = 45, VK_DELETE = 46, VK_ADD = 107, VK_SUBTRACT = 109, VK_F1 = 112
};
// Maps a Qt key to its virtual-key code (letters and digits map to their
// upper-case character; unknown keys to 0).
int VirtualKeyOf(int qtKey);

struct TScrollInfo {
  int Min = 0, Max = 0, Page = 0, Pos = 0, TrackPos = 0;
};

class TCustomControl : public QWidget {
  Q_OBJECT
public:
  explicit TCustomControl(QWidget* parent = nullptr);
  ~TCustomControl() override;

  // The drawing surface (client size). Valid as long as the control.
  TPainterCanvas* Canvas();
  // The surface image itself (what the window shows).
  const QImage& Surface() const { return FSurface; }
  int ClientWidth() const;
  int ClientHeight() const;

  // Paint again at the next event-loop turn / now.
  void Invalidate();
  // Paint the client area again at the next event-loop turn, leaving the
  // scroll bars and the frame alone (they repaint themselves when changed).
  void InvalidateClient();
  void Repaint();

  // A number that changes whenever the window is re-created (border or 3-D
  // style changes); a control compares it to notice.
  int WindowHandle() const { return FHandle; }
  void RecreateWnd();

  // The window's scroll bars.
  void SetScrollInfo(int bar, const TScrollInfo& info, bool redraw = true);
  TScrollInfo GetScrollInfo(int bar) const;
  void SetScrollPos(int bar, int pos);
  void ShowScrollBar(int bar, bool show);
  bool ScrollBarVisible(int bar) const;
  void EnableScrollBar(int bar, bool enable);
  QScrollBar* ScrollBarWidget(int bar) const;

  // Thread-safe: HandleMessage(msg, wParam, lParam) runs on the
  // user-interface thread later, unless the control is destroyed first.
  void PostMessage(unsigned msg, intptr_t wParam, intptr_t lParam);

  // The cursor by screen cursor number (see TScreen::Cursors).
  void SetCursorNumber(int number);
  int CursorNumber() const { return FCursorNumber; }

  std::function<void(TCustomControl*)> OnPaint;

  // A frame around the client area: 0 none, 1 a plain line, 2 a sunken
  // client edge. Client coordinates start inside it.
  int BorderWidth() const { return FBorder; }
  void SetBorderWidth(int width);

protected:
  // Overridables in the class library's shape.
  virtual void Paint();
  virtual void MouseDown(TMouseButton button, uint16_t shift, int x, int y);
  virtual void MouseMove(uint16_t shift, int x, int y);
  virtual void MouseUp(TMouseButton button, uint16_t shift, int x, int y);
  virtual void DblClick();
  virtual void MouseEnter();
  virtual void MouseLeave();
  virtual void KeyDown(int& key, uint16_t shift);
  virtual void KeyUp(int& key, uint16_t shift);
  virtual void KeyPress(char32_t& key);
  // Returns true when handled; delta is 120 per notch (positive away from the user).
  virtual bool MouseWheel(uint16_t shift, int delta, int x, int y);
  virtual void Scroll(int bar, int code, int position);
  virtual void Resize();
  virtual void HandleMessage(unsigned msg, intptr_t wParam, intptr_t lParam);
  // Called when the window is re-created (after the handle changed).
  virtual void CreateWnd();

  // QWidget side.
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void keyReleaseEvent(QKeyEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  bool focusNextPrevChild(bool) override { return false; }

private:
  void LayoutScrollBars();
  void ResizeSurface();
  void ScrollAction(int bar, int action);
  QScrollBar* Bar(int bar) const { return bar == SB_VERT ? FVBar : FHBar; }

  // The rows the surface lies on (see ResizeSurface).
  struct TSurfaceStore {
    std::unique_ptr<uchar[]> Bits;
    int Width = 0, Height = 0;
  };
  std::shared_ptr<TSurfaceStore> FStore;
  QImage FSurface;
  std::unique_ptr<TPainterCanvas> FCanvas;
  bool FPaintPending = true;
  bool FInPaint = false;
  int FHandle = 1;
  int FBorder = 0;
  int FCursorNumber = 0;
  QScrollBar* FHBar = nullptr;
  QScrollBar* FVBar = nullptr;
  TScrollInfo FInfo[2];
  bool FBarShown[2] = {false, false};
  bool FBarOpacityKnown[2] = {false, false};
  bool FSettingBar = false;
  std::shared_ptr<TCustomControl*> FAlive;
};

// A timer on the user-interface thread: OnTimer every Interval milliseconds
// while Enabled and the interval is above 0.
// Ownership: plain object with one owner; it owns its QTimer.
class TTimer {
public:
  TTimer();
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;
  int Interval() const { return FInterval; }
  void SetInterval(int ms);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool on);
  // Millisecond accuracy (Qt's precise timer) instead of the default coarse one.
  void SetPrecise(bool on);
  bool Precise() const;
  std::function<void(TTimer*)> OnTimer;

private:
  void Update();
  std::unique_ptr<QTimer> FTimer;
  int FInterval = 1000;
  bool FEnabled = true;
};

// A control showing a TBitmap (the class library's TImage): drawn at (0, 0)
// or stretched over the client area. It owns its picture's bitmap
// (PictureBitmap(), empty at first; setting its Modified flag repaints), or
// shows a borrowed one given to SetPicture until PictureBitmap() is asked
// for. Components attach to the owned bitmap through TPictureHolder and are
// told when the control goes.
class TImage : public TCustomControl, public TPictureHolder {
  Q_OBJECT
public:
  explicit TImage(QWidget* parent = nullptr);
  ~TImage() override;
  void SetPicture(const TBitmap* bitmap) {
    FPicture = bitmap;
    Invalidate();
  }
  // What the control shows: the borrowed bitmap, else its own.
  const TBitmap* Picture() const { return FPicture ? FPicture : FOwnPicture.get(); }
  // The control's own bitmap; from now on the control shows it.
  TBitmap* PictureBitmap() override;
  bool Stretch() const { return FStretch; }
  void SetStretch(bool v) {
    FStretch = v;
    Invalidate();
  }

protected:
  void Paint() override;

private:
  const TBitmap* FPicture = nullptr;
  std::unique_ptr<TBitmap> FOwnPicture;
  bool FStretch = false;
};

// The top-level window that holds a control (the window tree walked up to
// its top); null for null.
QWidget* OwnerWindowHandle(QWidget* control);
