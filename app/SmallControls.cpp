/*
 * Draws a percent bar and a gradient panel, each composed in a QImage that its paintEvent then
 * copies to the widget in one piece. The bar keeps its image as a member and redraws it on a new
 * value and at every paint; the panel keeps only its properties, whose setters ask for a repaint,
 * and builds the picture afresh in Render. A drag of the panel runs press, move, release: the
 * press records the start point, moves shift an outline, and the release moves the widget itself.
 */
#include "app/SmallControls.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRubberBand>
#include <QStatusBar>
#include <cmath>

#include "imaging/model/PxMessages.h"
#include "platform/gui/Application.h"

// Red sits in the low byte, the reverse of Qt's packed order: 0x0000FF gives pure red, 0x800000 a
// dark blue.
QColor ColorOf(TColor c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

std::string ColorsWord() {
  std::string w = GetMessageText(58, msSystem);
  return w.empty() ? std::string("Colors") : w;
}

// The product is formed in 64 bits, so two large factors do not overflow before the division. Half
// the divisor is added to the absolute value and the sign put back last, so both signs round
// alike: 1 * 1 / 2 gives 1, -1 * 1 / 2 gives -1. A zero divisor returns -1, which looks like a
// real result, so callers keep c away from zero.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const int64_t n = int64_t(a) * b;
  const int64_t d = c;
  const bool neg = (n < 0) != (d < 0);
  const int64_t an = n < 0 ? -n : n, ad = d < 0 ? -d : d;
  const int64_t q = (an + ad / 2) / ad;
  return static_cast<int>(neg ? -q : q);
}

// ---- TMacProgressBar

namespace {

QColor ButtonFace() { return QColor(0xF0, 0xF0, 0xF0); }

// The skin: a rounded blue band, caps 3 x 12 and a body 2 x 12.
QImage SkinColumn(int width, bool leftCap, bool rightCap) {
  QImage img(width, 12, QImage::Format_RGB32);
  for (int y = 0; y < 12; ++y) {
    // The distance from the middle row, about 0.09 in rows 5 and 6 and 1 in rows 0 and 11,
    // lightens the colour from about (47, 108, 203) to (120, 190, 240).
    const double t = std::abs(y - 5.5) / 5.5;
    const QColor c(int(40 + 80 * t), int(100 + 90 * t), int(200 + 40 * t));
    for (int x = 0; x < width; ++x) {
      QColor p = c;
      const bool edge = (leftCap && x == 0) || (rightCap && x == width - 1);
      // The outer column loses its top two and bottom two pixels to the background, which rounds
      // the cap.
      if (edge && (y < 2 || y > 9)) p = ButtonFace();
      img.setPixelColor(x, y, p);
    }
  }
  return img;
}

}  // namespace

TMacProgressBar::TMacProgressBar(QWidget* parent) : QWidget(parent) {
  // With this set Qt does not clear the background first, so paintEvent has to cover the whole
  // widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  FLeftCap = SkinColumn(3, true, false);
  FBody = SkinColumn(2, false, false);
  FRightCap = SkinColumn(3, false, true);
  resize(180, 12);
  setFixedHeight(12);
}

void TMacProgressBar::SetProgress(int value) {
  if (value == FProgress) return;
  if (value > 100 || value < 0) value = 0;
  FProgress = value;
  // Drawn even while hidden, so that Buffer shows the new value. The repaint below acts at once
  // instead of queueing, so the bar advances during work that does not return to the event loop.
  PaintBuffer();
  if (isVisible()) repaint();
}

void TMacProgressBar::SetBounds(int left, int top, int width, int) {
  setGeometry(left, top, width, 12);
}

int TMacProgressBar::FillWidth() const {
  const double exact = double(width()) * FProgress / 100.0;
  int f = static_cast<int>(std::nearbyint(exact));  // the default rounding mode is to even
  // At width 180, 1 percent is 1.8, rounded to 2. PaintBuffer draws fill - 2 body columns, so 2
  // would show nothing and 3 shows one.
  if (f == 2) f = 3;
  return f;
}

void TMacProgressBar::PaintBuffer() {
  // A QImage of width 0 is null and cannot be painted on.
  const int w = std::max(1, width());
  if (FBuffer.width() != w || FBuffer.height() != 12) FBuffer = QImage(w, 12, QImage::Format_RGB32);
  // The whole buffer starts as background: a lower value must not leave the
  // fill of an earlier, higher one behind.
  FBuffer.fill(ButtonFace());
  const int fill = FillWidth();
  QPainter p(&FBuffer);
  const bool inStatusBar = qobject_cast<QStatusBar*>(parentWidget()) != nullptr;
  if (!inStatusBar) {
    p.setPen(Qt::black);
    p.drawLine(0, 11, 0, 0);
    p.drawLine(0, 0, w - 1, 0);
    p.setPen(Qt::white);
    p.drawLine(w - 1, 0, w - 1, 11);
    p.drawLine(w - 1, 11, 0, 11);
  }
  if (FProgress > 0) {
    // The body runs one column under the right cap: a fill of 90 stretches it over columns 0 to
    // 87, with caps on 0 to 2 and 87 to 89. Up to 6 the caps would leave no body between them, so
    // the body stands alone.
    if (fill - 2 > 0) p.drawImage(QRect(0, 0, fill - 2, 12), FBody);
    if (fill > 6) {
      p.drawImage(0, 0, FLeftCap);
      p.drawImage(fill - 3, 0, FRightCap);
    }
  } else {
    // At zero this also covers the frame drawn above, so an empty bar shows as a flat band.
    p.fillRect(FBuffer.rect(), ButtonFace());
  }
}

QImage TMacProgressBar::Buffer() {
  if (FBuffer.isNull() || FBuffer.width() != std::max(1, width())) PaintBuffer();
  return FBuffer;
}

void TMacProgressBar::paintEvent(QPaintEvent*) {
  PaintBuffer();
  QPainter p(this);
  p.drawImage(0, 0, FBuffer);
}

// ---- TKPanelMvGrad

TKPanelMvGrad::TKPanelMvGrad(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TKPanelMvGrad::Changed() {
  // Counts requests, not paints: update only queues, and Qt may merge several into one paint.
  ++FRepaints;
  update();
}

void TKPanelMvGrad::SetBeginColor(TColor c) {
  if (c == FBegin) return;
  FBegin = c;
  Changed();
}
void TKPanelMvGrad::SetEndColor(TColor c) {
  if (c == FEnd) return;
  FEnd = c;
  Changed();
}
void TKPanelMvGrad::SetGradientStyle(TGradientStyle s) {
  if (s == FStyle) return;
  FStyle = s;
  Changed();
}
void TKPanelMvGrad::SetCaption(const std::string& c) {
  if (c == FCaption) return;
  FCaption = c;
  Changed();
}
void TKPanelMvGrad::SetAlignment(TAlignment a) {
  if (a == FAlignment) return;
  FAlignment = a;
  Changed();
}
void TKPanelMvGrad::SetFontColor(TColor c) {
  if (c == FFontColor) return;
  FFontColor = c;
  Changed();
}
void TKPanelMvGrad::SetBevelInner(TBevelCut b) {
  if (b == FBevelInner) return;
  FBevelInner = b;
  Changed();
}
void TKPanelMvGrad::SetBevelOuter(TBevelCut b) {
  if (b == FBevelOuter) return;
  FBevelOuter = b;
  Changed();
}
void TKPanelMvGrad::SetBevelWidth(int w) {
  if (w == FBevelWidth || w < 1) return;
  FBevelWidth = w;
  Changed();
}

QImage TKPanelMvGrad::Render() const {
  const int W = std::max(1, width()), H = std::max(1, height());
  QImage img(W, H, QImage::Format_RGB32);
  img.fill(palette().color(QPalette::Window));
  QPainter p(&img);
  p.setPen(Qt::NoPen);
  const int r0 = int(FBegin & 0xFF), g0 = int((FBegin >> 8) & 0xFF), b0 = int((FBegin >> 16) & 0xFF);
  const int dR = int(FEnd & 0xFF) - r0, dG = int((FEnd >> 8) & 0xFF) - g0, dB = int((FEnd >> 16) & 0xFF) - b0;
  // The colour at step i of n, channel by channel. With the default colours blue falls from 128 to
  // 0, so i = 128 of 255 gives 128 - 64 = 64.
  auto c = [&](int i, int n) { return QColor(r0 + MulDiv(i, dR, n), g0 + MulDiv(i, dG, n), b0 + MulDiv(i, dB, n)); };
  switch (FStyle) {
    case gsHorizontal:
      for (int i = 0; i < 256; ++i) {
        // Each strip ends where the next begins, so no gap shows. Below 256 pixels some strips are
        // empty and skipped: at W = 100, step 0 spans 0 to 0 and step 1 paints column 0.
        const int x0 = MulDiv(i, W, 256), x1 = MulDiv(i + 1, W, 256);
        if (x1 > x0) p.fillRect(QRect(x0, 0, x1 - x0, H), c(i, 255));
      }
      break;
    case gsVertical:
      for (int i = 0; i < 256; ++i) {
        const int y0 = MulDiv(i, H, 256), y1 = MulDiv(i + 1, H, 256);
        if (y1 > y0) p.fillRect(QRect(0, y0, W, y1 - y0), c(i, 255));
      }
      break;
    case gsVerticalCenter: {
      const int n = H / 2;
      for (int i = 0; i <= n; ++i) {
        // Rows are painted in pairs from both edges to the middle; H = 5 gives rows 0 and 4, 1 and
        // 3, then 2. A height of 1 makes n zero, where MulDiv would return -1 and shift each
        // channel, hence the divisor 1.
        const QColor col = c(i, n == 0 ? 1 : n);
        p.fillRect(QRect(0, i, W, 1), col);
        p.fillRect(QRect(0, H - i - 1, W, 1), col);
      }
      break;
    }
    case gsHorizontalCenter: {
      const int n = W / 2;
      for (int i = 0; i <= n; ++i) {
        const QColor col = c(i, n == 0 ? 1 : n);
        p.fillRect(QRect(i, 0, 1, H), col);
        p.fillRect(QRect(W - i - 1, 0, 1, H), col);
      }
      break;
    }
    case gsElliptic: {
      // The first ellipse is one and a half times the panel's size, enough to reach its corners;
      // the 156 ellipses then shrink to the centre, each painted over the last.
      double l = -W / 4.0, t = -H / 4.0, r = W + W / 4.0, b = H + H / 4.0;
      const double sx = (W / 4.0 + W / 2.0) / 155.0, sy = (H / 4.0 + H / 2.0) / 155.0;
      for (int i = 0; i < 156; ++i) {
        p.setBrush(c(i, 155));
        const int L = int(std::lround(l)), T = int(std::lround(t)), R = int(std::lround(r)), B = int(std::lround(b));
        p.drawEllipse(QRect(L, T, std::max(1, R - L), std::max(1, B - T)));
        l += sx;
        t += sy;
        r -= sx;
        b -= sy;
      }
      break;
    }
    case gsRectangle: {
      double l = 0, t = 0, r = W, b = H;
      const double sx = (W / 2.0) / 255.0, sy = (H / 2.0) / 255.0;
      for (int i = 0; i < 256; ++i) {
        const int L = int(std::lround(l)), T = int(std::lround(t)), R = int(std::lround(r)), B = int(std::lround(b));
        // Rounding can leave the innermost rectangles without width or height; those are skipped.
        if (R > L && B > T) p.fillRect(QRect(L, T, R - L, B - T), c(i, 255));
        l += sx;
        t += sy;
        r -= sx;
        b -= sy;
      }
      break;
    }
  }
  // Caption.
  int bevel = 0;
  if (FBevelOuter != bvNone) bevel += FBevelWidth;
  if (FBevelInner != bvNone) bevel += FBevelWidth;
  if (!FCaption.empty()) {
    p.setFont(font());
    p.setPen(ColorOf(FFontColor));
    const QString text = QString::fromStdString(FCaption);
    const QFontMetrics fm(font());
    const int tw = fm.horizontalAdvance(text), th = fm.height();
    // Centred unless one of the tests below replaces it. With W = 100, a text width of 40 and a
    // bevel of 1, x is 30 centred, 1 at the left and 59 at the right.
    int x = (W - tw) / 2;
    if (FAlignment == taLeftJustify) x = bevel;
    if (FAlignment == taRightJustify) x = W - tw - bevel;
    const int y = (H - th) / 2;
    p.drawText(QRect(x, y, tw + 2, th), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
  }
  // Bevels: rings from the edge inwards.
  const QColor shadow = palette().color(QPalette::Dark), light = palette().color(QPalette::Light);
  auto ring = [&](int inset, TBevelCut kind) {
    // Dark upper-left edges make the ring look sunken. Every kind other than bvLowered gets the
    // raised look.
    const QColor lt = kind == bvLowered ? shadow : light, rb = kind == bvLowered ? light : shadow;
    for (int i = 0; i < FBevelWidth; ++i) {
      const int a = inset + i, L = a, T = a, R = W - 1 - a, B = H - 1 - a;
      if (R < L || B < T) break;
      p.setPen(lt);
      p.drawLine(L, B, L, T);
      p.drawLine(L, T, R, T);
      p.setPen(rb);
      p.drawLine(R, T, R, B);
      p.drawLine(R, B, L, B);
    }
  };
  if (FBevelOuter != bvNone) ring(0, FBevelOuter);
  // The inner ring starts where the outer one ends, or at the edge when there is no outer one.
  if (FBevelInner != bvNone) ring(FBevelOuter != bvNone ? FBevelWidth : 0, FBevelInner);
  return img;
}

void TKPanelMvGrad::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, Render());
}

QWidget* TKPanelMvGrad::Moved() const {
  return FMoveWho == mwParent ? parentWidget() : const_cast<TKPanelMvGrad*>(this);
}

void TKPanelMvGrad::mousePressEvent(QMouseEvent* e) {
  if (FMoveWho == mwNone || e->button() != Qt::LeftButton || !Moved()) {
    FPressed = false;
    return;
  }
  FPressed = true;
  FPressPoint = e->position().toPoint();
  QWidget* moved = Moved();
  QWidget* host = moved->parentWidget();
  delete FOutline;
  FOutline = new QRubberBand(QRubberBand::Rectangle, host);
  // A child's outline uses its host's coordinates; a window without a parent is outlined in screen
  // coordinates, frame included.
  FOutline->setGeometry(host ? moved->geometry() : moved->frameGeometry());
  FOutline->show();
}

void TKPanelMvGrad::mouseMoveEvent(QMouseEvent* e) {
  if (!FPressed || !FOutline) return;
  // The widget stays put during the drag, so this is the whole distance from the press, not a step
  // since the last move: a press at x = 10 and a pointer at 25 shift the outline by 15.
  const QPoint d = e->position().toPoint() - FPressPoint;
  QWidget* moved = Moved();
  FOutline->setGeometry((moved->parentWidget() ? moved->geometry() : moved->frameGeometry()).translated(d));
}

void TKPanelMvGrad::mouseReleaseEvent(QMouseEvent* e) {
  if (!FPressed) return;
  FPressed = false;
  delete FOutline;
  FOutline = nullptr;
  // The drag has already ended here, so releasing another button cancels it without moving
  // anything.
  if (e->button() != Qt::LeftButton) return;
  const QPoint d = e->position().toPoint() - FPressPoint;
  if (d.x() == 0 && d.y() == 0) return;
  QWidget* moved = Moved();
  // Remembered so that a widget hidden before the move stays hidden after it.
  const bool shown = moved->isVisible();
  moved->hide();
  moved->move(moved->pos() + d);
  if (shown) moved->show();
}

// ---- Bleep

void Bleep(int frequency, int duration) {
  // A duration of exactly -1 is passed on unchanged.
  if (duration < -1) duration = 0;
  BeepTone(frequency, duration);
}
