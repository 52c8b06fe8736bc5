#include "downloader/TMacProgressBar.h"

#include <QPainter>
#include <QStatusBar>

#include <cmath>

TMacProgressBar::TMacProgressBar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(12);
  resize(180, 12);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TMacProgressBar::SetProgress(int v) {
  if (v > 100 || v < 0) v = 0;
  if (v == progress_) return;
  progress_ = v;
  repaint();
}

void TMacProgressBar::SetBounds(int left, int top, int width, int) {
  setGeometry(left, top, width, 12);
}

int TMacProgressBar::FillWidth() const {
  const int w = static_cast<int>(std::lround(width() * progress_ / 100.0));
  return w == 2 ? 3 : w;
}

void TMacProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor face = palette().color(QPalette::Button);
  p.fillRect(rect(), face);
  if (progress_ <= 0) return;
  const int w = width(), h = 12;
  if (!qobject_cast<QStatusBar*>(parentWidget())) {
    p.setPen(Qt::black);
    p.drawLine(0, h - 1, 0, 0);
    p.drawLine(0, 0, w - 1, 0);
    p.setPen(Qt::white);
    p.drawLine(w - 1, 0, w - 1, h - 1);
    p.drawLine(w - 1, h - 1, 0, h - 1);
  }
  const int fill = FillWidth();
  // Body: a vertical shade; caps: rounded darker ends once there is room.
  QLinearGradient body(0, 0, 0, h);
  body.setColorAt(0, QColor(0xB0, 0xD0, 0xFF));
  body.setColorAt(0.5, QColor(0x30, 0x70, 0xE0));
  body.setColorAt(1, QColor(0x90, 0xC0, 0xFF));
  p.fillRect(QRect(0, 0, std::max(1, fill - 1), h), body);
  if (fill > 6) {
    p.fillRect(QRect(0, 1, 3, h - 2), QColor(0x20, 0x50, 0xB0));
    p.fillRect(QRect(fill - 3, 1, 3, h - 2), QColor(0x20, 0x50, 0xB0));
  }
}
