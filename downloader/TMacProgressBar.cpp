/*
 * Draws a percent bar from small bitmaps into buffer_ and copies that to the widget. SetProgress
 * stores the value and repaints at once; paintEvent composes the buffer again, so a changed width
 * is picked up there. PaintBuffer works in layers whose order matters: background, frame,
 * stretched body, then the caps.
 */
#include "downloader/TMacProgressBar.h"

#include <QPainter>
#include <QStatusBar>

#include <cmath>

namespace {

QColor Face(const QWidget* w) { return w->palette().color(QPalette::Button); }

// One skin bitmap `width` x 12: a vertical shade from `light` at the edges
// to `dark` in the middle; with a rounded end on the left or right, the end
// column's corner pixels take `background`.
QImage SkinBitmap(int width, QColor light, QColor dark, bool roundLeft, bool roundRight, QColor background) {
  QImage img(width, 12, QImage::Format_RGB32);
  for (int y = 0; y < 12; ++y) {
    // Rows 0 and 11 give 1, the pure light colour; rows 5 and 6 give about 0.09, close to dark.
    const double t = std::abs(y - 5.5) / 5.5;  // 0 in the middle, 1 at the edges
    const QColor c(int(dark.red() + (light.red() - dark.red()) * t),
                   int(dark.green() + (light.green() - dark.green()) * t),
                   int(dark.blue() + (light.blue() - dark.blue()) * t));
    for (int x = 0; x < width; ++x) {
      const bool end = (roundLeft && x == 0) || (roundRight && x == width - 1);
      img.setPixelColor(x, y, end && (y < 2 || y > 9) ? background : c);
    }
  }
  return img;
}

}  // namespace

TMacProgressBar::TMacProgressBar(QWidget* parent) : QWidget(parent) {
  // Qt does not clear the background for this widget, so each paint has to cover all of it; the
  // buffer is as wide as the widget and filled completely.
  setAttribute(Qt::WA_OpaquePaintEvent);
  const QColor face = Face(this);
  const QColor light(0xB0, 0xD0, 0xFF), dark(0x28, 0x64, 0xD8);
  progressS_ = SkinBitmap(3, light, dark, true, false, face);
  progressBody_ = SkinBitmap(2, light, dark, false, false, face);
  progressE_ = SkinBitmap(3, light, dark, false, true, face);
  const QColor trackLight(0xF4, 0xF4, 0xF4), trackDark(0xC8, 0xC8, 0xC8);
  trailStart_ = SkinBitmap(3, trackLight, trackDark, true, false, face);
  trailBody_ = SkinBitmap(2, trackLight, trackDark, false, false, face);
  trailEnd_ = SkinBitmap(3, trackLight, trackDark, false, true, face);
  setFixedHeight(12);
  resize(180, 12);
}

void TMacProgressBar::SetProgress(int v) {
  if (v == progress_) return;
  if (v > 100 || v < 0) v = 0;
  progress_ = v;
  PaintBuffer();
  repaint();
}

void TMacProgressBar::SetBounds(int left, int top, int width, int) { setGeometry(left, top, width, 12); }

int TMacProgressBar::FillWidth() const {
  const int w = static_cast<int>(std::nearbyint(width() * progress_ / 100.0));
  // At width 180, 1 percent is 1.8, rounds to 2 and becomes 3, so PaintBuffer draws a body of two
  // columns rather than one.
  return w == 2 ? 3 : w;
}

void TMacProgressBar::PaintBuffer() {
  // A QImage of width 0 is null and cannot be painted on.
  const int w = std::max(1, width()), h = 12;
  if (buffer_.width() != w || buffer_.height() != h) buffer_ = QImage(w, h, QImage::Format_RGB32);
  // The whole buffer starts as background, so a lower value leaves nothing
  // of a higher one behind.
  const QColor face = Face(this);
  buffer_.fill(face);
  // At 0 not even the frame is drawn, only the background.
  if (progress_ <= 0) return;
  QPainter p(&buffer_);
  if (!qobject_cast<QStatusBar*>(parentWidget())) {
    p.setPen(Qt::black);
    p.drawLine(0, h - 1, 0, 0);
    p.drawLine(0, 0, w - 1, 0);
    p.setPen(Qt::white);
    p.drawLine(w - 1, 0, w - 1, h - 1);
    p.drawLine(w - 1, h - 1, 0, h - 1);
  }
  const int fill = FillWidth();
  // The body's columns are identical, so it stretches without visible change. It stops one column
  // short, leaving the last to the right cap: a fill of 90 puts the body on 0 to 88 and the caps
  // on 0 to 2 and 87 to 89. Fills up to 6 get no caps.
  if (fill - 1 > 0) p.drawImage(QRect(0, 0, fill - 1, h), progressBody_);
  if (fill > 6) {
    p.drawImage(0, 0, progressS_);
    p.drawImage(fill - 3, 0, progressE_);
  }
}

QImage TMacProgressBar::Buffer() {
  PaintBuffer();
  return buffer_;
}

void TMacProgressBar::paintEvent(QPaintEvent*) {
  PaintBuffer();
  QPainter p(this);
  p.drawImage(0, 0, buffer_);
}
