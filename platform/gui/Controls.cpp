/*
 * Turns Qt events into the overridable calls of TCustomControl and shows what those calls draw.
 * Drawing lands on FSurface through FCanvas; Invalidate sets FPaintPending, and the next
 * paintEvent then runs Paint and copies the surface to the window, while a draw outside Paint only
 * schedules a copy. Size, frame and scroll-bar changes pass through LayoutScrollBars and
 * ResizeSurface, which keep the surface at the client size. FInfo holds the scroll positions that
 * count, and FSettingBar marks changes the control makes to its own bars. TTimer wraps a QTimer,
 * and TImage is a control that paints a bitmap.
 */
#include "platform/gui/Controls.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cstring>

#include "platform/core/Graphics.h"
#include "platform/core/UiQueue.h"
#include "platform/gui/Application.h"

namespace {

// The button bits are the buttons held after the event, so a press includes its own button and a
// release no longer does. Ctrl with the left button held gives 4 | 8 = 12.
uint16_t ShiftOf(Qt::KeyboardModifiers m, Qt::MouseButtons b) {
  uint16_t s = 0;
  if (m & Qt::ShiftModifier) s |= ssShift;
  if (m & Qt::AltModifier) s |= ssAlt;
  if (m & Qt::ControlModifier) s |= ssCtrl;
  if (b & Qt::LeftButton) s |= ssLeft;
  if (b & Qt::RightButton) s |= ssRight;
  if (b & Qt::MiddleButton) s |= ssMiddle;
  return s;
}

TMouseButton ButtonOf(Qt::MouseButton b) {
  if (b == Qt::RightButton) return mbRight;
  if (b == Qt::MiddleButton) return mbMiddle;
  return mbLeft;
}

}  // namespace

int VirtualKeyOf(int k) {
  // Letters, digits and function keys are consecutive in both numberings, so an offset is enough:
  // F5 becomes 112 + 4 = 116.
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return 'A' + (k - Qt::Key_A);
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return '0' + (k - Qt::Key_0);
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return VK_F1 + (k - Qt::Key_F1);
  switch (k) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Plus: return VK_ADD;
    case Qt::Key_Minus: return VK_SUBTRACT;
    default: return 0;
  }
}

TCustomControl::TCustomControl(QWidget* parent)
    : QWidget(parent), FAlive(std::make_shared<TCustomControl*>(this)) {
  // Qt erases nothing behind this control, so paintEvent has to cover the surface, the corner
  // between the bars and the frame itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  for (int bar : {SB_HORZ, SB_VERT}) {
    auto* sb = new QScrollBar(bar == SB_VERT ? Qt::Vertical : Qt::Horizontal, this);
    sb->hide();
    sb->setFocusPolicy(Qt::NoFocus);
    connect(sb, &QAbstractSlider::actionTriggered, this, [this, bar](int action) { ScrollAction(bar, action); });
    connect(sb, &QAbstractSlider::sliderReleased, this, [this, bar] {
      QScrollBar* b = Bar(bar);
      // FInfo is read again for SB_ENDSCROLL because the first Scroll call may have set a new
      // position.
      Scroll(bar, SB_THUMBPOSITION, b->sliderPosition());
      Scroll(bar, SB_ENDSCROLL, FInfo[bar].Pos);
    });
    (bar == SB_VERT ? FVBar : FHBar) = sb;
  }
  FCanvas = std::make_unique<TPainterCanvas>(&FSurface);
  // Canvas coordinates start inside the frame and widget coordinates outside it, hence the FBorder
  // offset. During Paint no update is requested, since paintEvent copies the surface right
  // afterwards.
  FCanvas->OnChanged = [this](const TRect& r) {
    if (!FInPaint) update(QRect(r.Left + FBorder, r.Top + FBorder, r.Right - r.Left, r.Bottom - r.Top));
  };
  ResizeSurface();
}

// Posted messages reach the control through this pointer; clearing it makes a late one do nothing.
TCustomControl::~TCustomControl() { *FAlive = nullptr; }

TPainterCanvas* TCustomControl::Canvas() { return FCanvas.get(); }

int TCustomControl::ClientWidth() const {
  // A 200-pixel-wide control with border 2 and a 16-pixel vertical bar has 200 - 4 - 16 = 180
  // client pixels. A control smaller than its frame and bar gives 0, not a negative size.
  return std::max(0, width() - 2 * FBorder - (FBarShown[SB_VERT] ? FVBar->sizeHint().width() : 0));
}

int TCustomControl::ClientHeight() const {
  return std::max(0, height() - 2 * FBorder - (FBarShown[SB_HORZ] ? FHBar->sizeHint().height() : 0));
}

void TCustomControl::SetBorderWidth(int w) {
  w = std::clamp(w, 0, 2);
  if (w == FBorder) return;
  FBorder = w;
  LayoutScrollBars();
  ResizeSurface();
  Resize();
  Invalidate();
}

void TCustomControl::ResizeSurface() {
  const int w = ClientWidth(), h = ClientHeight();
  // An unchanged size keeps the surface, its pixels and the pending flag as they are.
  if (FSurface.width() == w && FSurface.height() == h) return;
  FPaintPending = true;
  const QRgb face = ToQColor(static_cast<TCanvasColor>(0xFF00000F)).rgb();  // button face until painted
  if (w <= 0 || h <= 0) {
    FSurface = QImage(std::max(w, 0), std::max(h, 0), QImage::Format_RGB32);
    return;
  }
  // The rows live in a store as large as the area inside the frame: a
  // scroll bar that comes or goes only changes the part of it the surface
  // covers, and the pixels stay where they are.
  const int needW = std::max(w, width() - 2 * FBorder), needH = std::max(h, height() - 2 * FBorder);
  // A copy of the surface someone keeps must not change under them: the
  // rows then move to a new store.
  bool inStore = FStore && !FSurface.isNull() && FSurface.constBits() == FStore->Bits.get() && FSurface.isDetached();
  // This must follow the isDetached test above: the copy shares FSurface's data and would make the
  // test fail. It also keeps the old pixels readable after FStore is replaced.
  const QImage old = FSurface;
  // A new store is made when the old one is unusable, too small, or more than twice the needed
  // area. For a need of 800 x 600 (480000 pixels), a 1000 x 800 store stays; for 600 x 600
  // (360000) it is replaced. The products are 64-bit so that they cannot overflow.
  if (!inStore || FStore->Width < needW || FStore->Height < needH ||
      int64_t(FStore->Width) * FStore->Height > 2 * int64_t(needW) * needH) {
    auto store = std::make_shared<TSurfaceStore>();
    store->Width = needW, store->Height = needH;
    store->Bits.reset(new uchar[size_t(needW) * needH * 4]);
    FStore = std::move(store);
    inStore = false;
  }
  // Each image over the store holds a reference to it, so that a copy of
  // the surface someone keeps stays valid when the store is replaced.
  auto* hold = new std::shared_ptr<TSurfaceStore>(FStore);
  // The row stride follows the store's width, not w, so a pixel keeps its address when only the
  // surface width changes. The cleanup function drops the store reference when the last image
  // sharing this data goes.
  QImage next(FStore->Bits.get(), w, h, qsizetype(FStore->Width) * 4, QImage::Format_RGB32,
              [](void* p) { delete static_cast<std::shared_ptr<TSurfaceStore>*>(p); }, hold);
  // What the old surface showed stays; the rest shows the button face.
  const int keepW = old.isNull() ? 0 : std::min(old.width(), w), keepH = old.isNull() ? 0 : std::min(old.height(), h);
  // Nothing else shares next yet, so bits() makes no private copy and the writes below land in the
  // store.
  uchar* base = next.bits();
  const qsizetype bpl = next.bytesPerLine();
  for (int y = 0; y < h; ++y) {
    auto* d = reinterpret_cast<QRgb*>(base + y * bpl);
    int from = 0;
    if (y < keepH) {
      // Within the same store the kept pixels are already in place; only a new store needs them
      // copied.
      if (!inStore) std::memcpy(d, old.constScanLine(y), size_t(keepW) * 4);
      from = keepW;
    }
    std::fill(d + from, d + w, face);
  }
  FSurface = next;
}

void TCustomControl::LayoutScrollBars() {
  const int vw = FVBar->sizeHint().width(), hh = FHBar->sizeHint().height();
  FVBar->setVisible(FBarShown[SB_VERT]);
  FHBar->setVisible(FBarShown[SB_HORZ]);
  // ClientHeight already leaves out a visible horizontal bar, so the two bars never overlap and a
  // corner stays free between them.
  if (FBarShown[SB_VERT]) FVBar->setGeometry(width() - FBorder - vw, FBorder, vw, ClientHeight());
  if (FBarShown[SB_HORZ]) FHBar->setGeometry(FBorder, height() - FBorder - hh, ClientWidth(), hh);
  for (int bar : {SB_HORZ, SB_VERT})
    if (FBarShown[bar] && !FBarOpacityKnown[bar]) {
      // A bar the style paints over every pixel needs nothing painted under
      // it: Qt then leaves this control out of the bar's repaints. Judged
      // once, from a paint onto transparent pixels.
      QScrollBar* b = Bar(bar);
      // A bar without a size cannot be judged yet; it stays unknown and is tried again at the next
      // layout.
      if (b->width() <= 0 || b->height() <= 0) continue;
      FBarOpacityKnown[bar] = true;
      QImage probe(b->size(), QImage::Format_ARGB32_Premultiplied);
      probe.fill(Qt::transparent);
      // With DrawChildren alone the widget background is left out, so pixels the style does not
      // paint stay transparent and are found by the alpha test.
      b->render(&probe, QPoint(), QRegion(), QWidget::DrawChildren);
      bool opaque = true;
      for (int y = 0; y < probe.height() && opaque; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(probe.constScanLine(y));
        for (int x = 0; x < probe.width(); ++x)
          if (qAlpha(row[x]) != 255) {
            opaque = false;
            break;
          }
      }
      b->setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    }
  // Resize is called only if showing or hiding a bar really changed the client size.
  const QSize before = FSurface.size();
  ResizeSurface();
  if (FSurface.size() != before) {
    Resize();
    Invalidate();
  }
}

// Qt merges update requests, so several calls in one event-loop turn normally lead to a single
// Paint.
void TCustomControl::Invalidate() {
  FPaintPending = true;
  update();
}

void TCustomControl::InvalidateClient() {
  FPaintPending = true;
  update(QRect(FBorder, FBorder, ClientWidth(), ClientHeight()));
}

void TCustomControl::Repaint() {
  FPaintPending = true;
  repaint();
}

// The QWidget itself stays; only the number changes, before CreateWnd so that an override already
// sees the new one.
void TCustomControl::RecreateWnd() {
  ++FHandle;
  CreateWnd();
  Invalidate();
}

void TCustomControl::CreateWnd() {}

void TCustomControl::SetScrollInfo(int bar, const TScrollInfo& info, bool) {
  if (bar != SB_HORZ && bar != SB_VERT) return;
  TScrollInfo& s = FInfo[bar];
  s.Min = info.Min;
  s.Max = std::max(info.Max, info.Min);
  s.Page = std::clamp(info.Page, 0, s.Max - s.Min + 1);
  // With Min 0, Max 99 and Page 10, top is 99 - 9 = 90, and a requested Pos of 95 is stored as 90.
  // With Page 0 the top is Max itself.
  const int top = std::max(s.Min, s.Max - std::max(s.Page - 1, 0));
  s.Pos = std::clamp(info.Pos, s.Min, top);
  QScrollBar* b = Bar(bar);
  // Setting the slider position can raise actionTriggered; the flag makes ScrollAction ignore it,
  // or the control's own update would come back as thumb tracking.
  FSettingBar = true;
  b->setRange(s.Min, top);
  b->setPageStep(std::max(s.Page, 1));
  b->setValue(s.Pos);
  b->setSliderPosition(s.Pos);
  FSettingBar = false;
}

TScrollInfo TCustomControl::GetScrollInfo(int bar) const {
  if (bar != SB_HORZ && bar != SB_VERT) return {};
  TScrollInfo s = FInfo[bar];
  // TrackPos is read from the live slider and can differ from Pos while the user drags the thumb.
  s.TrackPos = Bar(bar)->sliderPosition();
  return s;
}

void TCustomControl::SetScrollPos(int bar, int pos) {
  if (bar != SB_HORZ && bar != SB_VERT) return;
  TScrollInfo s = FInfo[bar];
  s.Pos = pos;
  // Going through SetScrollInfo applies the same clamping to pos and keeps the range and page.
  SetScrollInfo(bar, s);
}

void TCustomControl::ShowScrollBar(int bar, bool show) {
  for (int b : {SB_HORZ, SB_VERT})
    if (bar == b || bar == SB_BOTH) FBarShown[b] = show;
  LayoutScrollBars();
}

bool TCustomControl::ScrollBarVisible(int bar) const {
  return (bar == SB_HORZ || bar == SB_VERT) && FBarShown[bar];
}

void TCustomControl::EnableScrollBar(int bar, bool enable) {
  for (int b : {SB_HORZ, SB_VERT})
    if (bar == b || bar == SB_BOTH) Bar(b)->setEnabled(enable);
}

QScrollBar* TCustomControl::ScrollBarWidget(int bar) const { return bar == SB_VERT ? FVBar : FHBar; }

void TCustomControl::ScrollAction(int bar, int action) {
  if (FSettingBar) return;
  QScrollBar* b = Bar(bar);
  int code;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
    case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
    case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
    case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
    case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
    case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
    case QAbstractSlider::SliderMove:
      // The thumb stays where the user dragged it; the control is told that position and decides
      // whether to store it.
      Scroll(bar, SB_THUMBTRACK, b->sliderPosition());
      return;
    default: return;
  }
  // The bar stays where it was; the control decides the new position.
  FSettingBar = true;
  // Qt has already moved the slider position but not yet its value, so putting it back here
  // cancels the step. It must happen before Scroll, where the control may set a position of its
  // own.
  b->setSliderPosition(FInfo[bar].Pos);
  FSettingBar = false;
  Scroll(bar, code, FInfo[bar].Pos);
  // While the thumb is held, the end of scrolling is reported by the sliderReleased handler
  // instead.
  if (!b->isSliderDown()) Scroll(bar, SB_ENDSCROLL, FInfo[bar].Pos);
}

void TCustomControl::PostMessage(unsigned msg, intptr_t wParam, intptr_t lParam) {
  // The task holds only a weak reference, so a queued message does not prolong the control's life
  // and is dropped once the control is gone.
  std::weak_ptr<TCustomControl*> alive = FAlive;
  PostToMainThread([alive, msg, wParam, lParam] {
    auto p = alive.lock();
    if (p && *p) (*p)->HandleMessage(msg, wParam, lParam);
  });
}

void TCustomControl::SetCursorNumber(int number) {
  FCursorNumber = number;
  setCursor(Screen()->Cursor(number));
}

// OnPaint runs only from here, so an override that wants it must call this method, as
// TImage::Paint does.
void TCustomControl::Paint() {
  if (OnPaint) OnPaint(this);
}

void TCustomControl::MouseDown(TMouseButton, uint16_t, int, int) {}
void TCustomControl::MouseMove(uint16_t, int, int) {}
void TCustomControl::MouseUp(TMouseButton, uint16_t, int, int) {}
void TCustomControl::DblClick() {}
void TCustomControl::MouseEnter() {}
void TCustomControl::MouseLeave() {}
void TCustomControl::KeyDown(int&, uint16_t) {}
void TCustomControl::KeyUp(int&, uint16_t) {}
void TCustomControl::KeyPress(char32_t&) {}
// False lets wheelEvent ignore the event, and Qt then offers it to the parent widget.
bool TCustomControl::MouseWheel(uint16_t, int, int, int) { return false; }
void TCustomControl::Scroll(int, int, int) {}
void TCustomControl::Resize() {}
void TCustomControl::HandleMessage(unsigned, intptr_t, intptr_t) {}

void TCustomControl::paintEvent(QPaintEvent* e) {
  if (FPaintPending) {
    // Cleared before Paint so that an Invalidate made inside Paint is kept for the next event, and
    // so that a Paint that throws is not run again on every repaint.
    FPaintPending = false;
    FInPaint = true;
    try {
      Paint();
    } catch (...) {
      // Reset before the handler runs: with the flag left set, drawing outside Paint would no
      // longer reach the window.
      FInPaint = false;
      Application()->HandleException(std::current_exception());
    }
    FInPaint = false;
  }
  QPainter p(this);
  p.setClipRegion(e->region());
  p.drawImage(FBorder, FBorder, FSurface);
  // The square between two visible bars belongs to neither bar nor surface, so it is filled here.
  if (FBarShown[SB_HORZ] && FBarShown[SB_VERT])
    p.fillRect(QRect(FBorder + ClientWidth(), FBorder + ClientHeight(), width() - 2 * FBorder - ClientWidth(),
                     height() - 2 * FBorder - ClientHeight()),
               palette().color(QPalette::Button));
  if (FBorder == 1) {
    p.setPen(palette().color(QPalette::WindowText));
    // A one-pixel outline covers one pixel more than the given size, so width() - 1 ends exactly
    // on the last column.
    p.drawRect(0, 0, width() - 1, height() - 1);
  } else if (FBorder == 2) {
    // A sunken edge: shadow and dark shadow on the top and left, light and
    // highlight on the bottom and right.
    const int r = width() - 1, b = height() - 1;
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(0, 0, r - 1, 0);
    p.drawLine(0, 0, 0, b - 1);
    p.setPen(palette().color(QPalette::Shadow));
    p.drawLine(1, 1, r - 2, 1);
    p.drawLine(1, 1, 1, b - 2);
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(0, b, r, b);
    p.drawLine(r, 0, r, b);
    p.setPen(palette().color(QPalette::Midlight));
    p.drawLine(1, b - 1, r - 1, b - 1);
    p.drawLine(r - 1, 1, r - 1, b - 1);
  }
}

void TCustomControl::resizeEvent(QResizeEvent*) {
  LayoutScrollBars();
  ResizeSurface();
  // Resize runs here even if the client size did not change, and LayoutScrollBars may have called
  // it already, so overrides must accept repeated calls.
  Resize();
  Invalidate();
}

void TCustomControl::mousePressEvent(QMouseEvent* e) {
  // Coordinates are relative to the client area: with border 2, widget point (5, 5) becomes (3,
  // 3), and a press on the frame can give negative values.
  const QPoint p = e->position().toPoint() - QPoint(FBorder, FBorder);
  MouseDown(ButtonOf(e->button()), ShiftOf(e->modifiers(), e->buttons()), p.x(), p.y());
}

void TCustomControl::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint() - QPoint(FBorder, FBorder);
  MouseMove(ShiftOf(e->modifiers(), e->buttons()), p.x(), p.y());
}

void TCustomControl::mouseReleaseEvent(QMouseEvent* e) {
  const QPoint p = e->position().toPoint() - QPoint(FBorder, FBorder);
  MouseUp(ButtonOf(e->button()), ShiftOf(e->modifiers(), e->buttons()), p.x(), p.y());
}

void TCustomControl::mouseDoubleClickEvent(QMouseEvent* e) {
  // The class library's order for the second press: DblClick, then MouseDown
  // with ssDouble.
  const QPoint p = e->position().toPoint() - QPoint(FBorder, FBorder);
  // Qt sends this event in place of the second press. Other buttons get no DblClick, only the
  // MouseDown with ssDouble.
  if (e->button() == Qt::LeftButton) DblClick();
  MouseDown(ButtonOf(e->button()), ShiftOf(e->modifiers(), e->buttons()) | ssDouble, p.x(), p.y());
}

void TCustomControl::enterEvent(QEnterEvent*) { MouseEnter(); }
void TCustomControl::leaveEvent(QEvent*) { MouseLeave(); }

void TCustomControl::keyPressEvent(QKeyEvent* e) {
  int key = VirtualKeyOf(e->key());
  const uint16_t shift = ShiftOf(e->modifiers(), Qt::NoButton);
  if (key) KeyDown(key, shift);
  const QString text = e->text();
  // Control characters are filtered out, so Backspace, Enter and Escape arrive through KeyDown
  // alone.
  if (!text.isEmpty() && text[0].isPrint()) {
    char32_t c = text.toUcs4().value(0);
    KeyPress(c);
  }
}

void TCustomControl::keyReleaseEvent(QKeyEvent* e) {
  // Qt sends a release for each auto-repeat; skipping those gives a held key several KeyDown calls
  // but one KeyUp.
  if (e->isAutoRepeat()) return;
  int key = VirtualKeyOf(e->key());
  if (key) KeyUp(key, ShiftOf(e->modifiers(), Qt::NoButton));
}

void TCustomControl::wheelEvent(QWheelEvent* e) {
  const QPoint p = e->position().toPoint() - QPoint(FBorder, FBorder);
  if (MouseWheel(ShiftOf(e->modifiers(), e->buttons()), e->angleDelta().y(), p.x(), p.y()))
    e->accept();
  else
    e->ignore();
}

// --- TTimer

TTimer::TTimer() : FTimer(std::make_unique<QTimer>()) {
  QObject::connect(FTimer.get(), &QTimer::timeout, [this] {
    if (OnTimer) OnTimer(this);
  });
  // The defaults are enabled and 1000 ms, so the timer is already running after construction.
  Update();
}

TTimer::~TTimer() = default;

void TTimer::SetInterval(int ms) {
  FInterval = ms;
  Update();
}

void TTimer::SetEnabled(bool on) {
  FEnabled = on;
  Update();
}

void TTimer::SetPrecise(bool on) { FTimer->setTimerType(on ? Qt::PreciseTimer : Qt::CoarseTimer); }

bool TTimer::Precise() const { return FTimer->timerType() == Qt::PreciseTimer; }

void TTimer::Update() {
  // An interval of 0 stops the timer, whereas a QTimer started with 0 would fire continuously.
  // Starting a running timer restarts it, so each change begins a full new interval.
  if (FEnabled && FInterval > 0) {
    FTimer->start(FInterval);
  } else {
    FTimer->stop();
  }
}

// --- TImage

TImage::TImage(QWidget* parent) : TCustomControl(parent), FOwnPicture(std::make_unique<TBitmap>()) {
  // A change to the control's own bitmap requests a repaint even while a borrowed one is shown.
  FOwnPicture->OnChange = [this](TBitmap*) { Invalidate(); };
}

TImage::~TImage() {
  // Attached components let go while the bitmap still exists.
  NotifyPictureFree();
  // FOwnPicture is destroyed after this body; without its handler it can no longer call Invalidate
  // on a control being torn down.
  FOwnPicture->OnChange = nullptr;
}

TBitmap* TImage::PictureBitmap() {
  // Asking for the own bitmap ends the loan of a borrowed one, so code that only wants to look
  // should use Picture().
  if (FPicture) {
    FPicture = nullptr;
    Invalidate();
  }
  return FOwnPicture.get();
}

void TImage::Paint() {
  TPainterCanvas* c = Canvas();
  c->Brush().Color = static_cast<TCanvasColor>(0xFF00000F);
  c->Brush().Style = bsSolid;
  // The face colour goes down first because an unstretched picture may leave part of the client
  // area uncovered.
  c->FillRect({0, 0, ClientWidth(), ClientHeight()});
  const TBitmap* picture = Picture();
  if (!picture || picture->Empty()) return;
  if (FStretch)
    c->StretchDraw({0, 0, ClientWidth(), ClientHeight()}, picture);
  else
    c->Draw(0, 0, picture);
  // The inherited Paint comes last so that OnPaint draws over the picture.
  TCustomControl::Paint();
}

QWidget* OwnerWindowHandle(QWidget* control) { return control ? control->window() : nullptr; }
