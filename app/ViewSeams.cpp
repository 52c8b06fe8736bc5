#include "app/ViewSeams.h"

#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>

TGridSeam::TGridSeam(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);
}

int TGridSeam::ImageAt(const QPoint& pt) const {
  const int cw = ThumbWidth + VertBorder, ch = ThumbHeight + VertBorder;
  if (cw <= 0 || ch <= 0 || pt.x() < 0 || pt.y() < 0) return -1;
  const int cols = GridColumns > 0 ? GridColumns : std::max(1, width() / cw);
  const int col = pt.x() / cw, row = pt.y() / ch;
  if (col >= cols) return -1;
  const int i = row * cols + col;
  return i < ImageCount() ? i : -1;
}

void TGridSeam::mouseMoveEvent(QMouseEvent* e) {
  if (OnMouseMove) OnMouseMove(this, e->position().toPoint());
  QWidget::mouseMoveEvent(e);
}

void TGridSeam::paintEvent(QPaintEvent* e) {
  QWidget::paintEvent(e);
  // Cells of the items, named, until the grid draws its thumbnails here.
  QPainter p(this);
  const int cw = ThumbWidth + VertBorder, ch = ThumbHeight + VertBorder;
  const int cols = GridColumns > 0 ? GridColumns : std::max(1, width() / std::max(1, cw));
  for (int i = 0; i < ImageCount(); ++i) {
    const QRect r((i % cols) * cw + VertBorder / 2, (i / cols) * ch + VertBorder / 2, ThumbWidth, ThumbHeight);
    if (r.top() > height()) break;
    p.setPen(Qt::black);
    p.drawRect(r.adjusted(0, 0, -1, -1));
    const std::string& c = Items[static_cast<size_t>(i)].Caption;
    p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap,
               QString::fromStdString(c.empty() ? QFileInfo(QString::fromStdString(ImageFileName(i))).fileName().toStdString() : c));
  }
}
