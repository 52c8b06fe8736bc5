#include "app/CommandIcons.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <functional>
#include <map>

namespace {

// Every icon is drawn on a 24 x 24 grid, scaled to the size asked for.
using TDraw = std::function<void(QPainter&)>;

const QColor kInk(40, 40, 48);
const QColor kBlue(32, 96, 176);
const QColor kPaperEdge(120, 120, 128);
const QColor kRed(200, 40, 40);

QPen InkPen(const QColor& c, double w) { return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// A sheet of paper with a folded corner.
void Sheet(QPainter& p, const QRectF& r, bool lines = true) {
  const double fold = r.width() * 0.3;
  QPainterPath path;
  path.moveTo(r.left(), r.top());
  path.lineTo(r.right() - fold, r.top());
  path.lineTo(r.right(), r.top() + fold);
  path.lineTo(r.right(), r.bottom());
  path.lineTo(r.left(), r.bottom());
  path.closeSubpath();
  p.setPen(InkPen(kPaperEdge, 1));
  p.setBrush(Qt::white);
  p.drawPath(path);
  p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
  p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
  if (!lines) return;
  p.setPen(InkPen(QColor(150, 150, 160), 1));
  for (double y = r.top() + fold + 2; y < r.bottom() - 1.5; y += 2.5)
    p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
}

// An arrow head at `tip`, pointing along the angle (degrees, y down).
void ArrowHead(QPainter& p, QPointF tip, double degrees, double size, const QColor& c) {
  QPainterPath head;
  head.moveTo(0, 0);
  head.lineTo(-size, -size * 0.7);
  head.lineTo(-size, size * 0.7);
  head.closeSubpath();
  p.save();
  p.translate(tip);
  p.rotate(degrees);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPath(head);
  p.restore();
}

// A quarter turn: a sheet in the lower corner the turn ends at, and a wide
// arrow over the top coming down on the other side.
void QuarterTurn(QPainter& p, bool clockwise) {
  p.save();
  if (!clockwise) {
    // The left turn is the right one seen in a mirror.
    p.translate(24, 0);
    p.scale(-1, 1);
  }
  Sheet(p, QRectF(2, 10, 11, 13));
  p.setPen(InkPen(kBlue, 2.4));
  p.setBrush(Qt::NoBrush);
  // From nine o'clock over the top to three (Qt counts angles
  // counter-clockwise, in sixteenths of a degree).
  p.drawArc(QRectF(4, 2.5, 15, 15), 180 * 16, -180 * 16);
  ArrowHead(p, QPointF(19, 15.5), 90, 5, kBlue);
  p.restore();
}

void Lines(QPainter& p, double left, double right, std::initializer_list<double> ys, const QColor& c, double w) {
  p.setPen(InkPen(c, w));
  for (double y : ys) p.drawLine(QPointF(left, y), QPointF(right, y));
}

const std::map<std::string, TDraw>& Drawings() {
  static const std::map<std::string, TDraw> drawings = {
      {"UndoButton",
       [](QPainter& p) {
         QPainterPath path;
         path.moveTo(19, 19);
         path.cubicTo(21, 11, 15, 7, 6.5, 9);
         p.setPen(InkPen(kBlue, 2.4));
         p.setBrush(Qt::NoBrush);
         p.drawPath(path);
         ArrowHead(p, QPointF(2.5, 9.5), 170, 5, kBlue);
       }},
      {"RotateNegativeNinty", [](QPainter& p) { QuarterTurn(p, false); }},
      {"RotateNintyButton", [](QPainter& p) { QuarterTurn(p, true); }},
      {"CustomRotateButton",
       [](QPainter& p) {
         // A sheet turned by an angle, the angle's arc and a degree sign.
         p.save();
         p.translate(9, 13);
         p.rotate(-25);
         Sheet(p, QRectF(-5, -7, 10, 14));
         p.restore();
         p.setPen(InkPen(kBlue, 1.6));
         p.drawLine(QPointF(9, 22), QPointF(22, 22));
         p.setBrush(Qt::NoBrush);
         p.drawArc(QRectF(2, 15, 14, 14), 0, 60 * 16);
         p.setPen(InkPen(kRed, 1.5));
         p.drawEllipse(QPointF(19, 5), 2.6, 2.6);
       }},
      {"DeSpeckleButton",
       [](QPainter& p) {
         // A page whose left half carries specks; the right half is clean.
         Sheet(p, QRectF(3, 2, 16, 20), false);
         p.setPen(Qt::NoPen);
         p.setBrush(kInk);
         for (const QPointF& c : {QPointF(6, 8), QPointF(9, 12), QPointF(5.5, 15), QPointF(8, 18.5), QPointF(10, 6.5),
                                  QPointF(6.5, 11)})
           p.drawEllipse(c, 1.1, 1.1);
         // A sparkle over the clean half.
         p.setPen(InkPen(kBlue, 1.6));
         p.drawLine(QPointF(17, 9), QPointF(17, 19));
         p.drawLine(QPointF(12, 14), QPointF(22, 14));
         p.drawLine(QPointF(14, 11), QPointF(20, 17));
         p.drawLine(QPointF(20, 11), QPointF(14, 17));
       }},
      {"DeSkewButton",
       [](QPainter& p) {
         // A skewed page's outline behind the page set upright.
         p.save();
         p.translate(12, 12);
         p.rotate(14);
         p.setPen(QPen(kRed, 1.2, Qt::DashLine));
         p.setBrush(Qt::NoBrush);
         p.drawRect(QRectF(-7.5, -10, 15, 20));
         p.restore();
         Sheet(p, QRectF(5, 3, 14, 18));
         p.setPen(InkPen(kBlue, 1.6));
         p.drawLine(QPointF(12, 0.8), QPointF(12, 23.2));
       }},
      {"AutoCropButton",
       [](QPainter& p) {
         // The black border of a scan around the page, and the cut's corners.
         p.setPen(Qt::NoPen);
         p.setBrush(kInk);
         p.drawRect(QRectF(1, 1, 22, 22));
         Sheet(p, QRectF(5, 5, 14, 14));
         p.setPen(InkPen(kRed, 2));
         p.setBrush(Qt::NoBrush);
         for (const QPointF& c : {QPointF(4, 4), QPointF(20, 4), QPointF(20, 20), QPointF(4, 20)}) {
           const double dx = c.x() < 12 ? 4 : -4, dy = c.y() < 12 ? 4 : -4;
           p.drawPolyline(QPolygonF({QPointF(c.x() + dx, c.y()), c, QPointF(c.x(), c.y() + dy)}));
         }
       }},
      {"PrintButton",
       [](QPainter& p) {
         Sheet(p, QRectF(6, 1.5, 12, 9), false);
         p.setPen(InkPen(kInk, 1.2));
         p.setBrush(QColor(180, 184, 196));
         p.drawRoundedRect(QRectF(2, 9, 20, 9), 2, 2);
         p.setBrush(Qt::white);
         p.drawRect(QRectF(6, 15, 12, 7.5));
         Lines(p, 8, 16, {18, 20.5}, QColor(150, 150, 160), 1);
         p.setPen(Qt::NoPen);
         p.setBrush(QColor(60, 170, 80));
         p.drawEllipse(QPointF(18.5, 12), 1.2, 1.2);
       }},
      {"SaveButton",
       [](QPainter& p) {
         // A disk: its body, the label and the shutter.
         QPainterPath body;
         body.moveTo(3, 3);
         body.lineTo(18, 3);
         body.lineTo(21, 6);
         body.lineTo(21, 21);
         body.lineTo(3, 21);
         body.closeSubpath();
         p.setPen(InkPen(kInk, 1.2));
         p.setBrush(kBlue);
         p.drawPath(body);
         p.setBrush(Qt::white);
         p.drawRect(QRectF(6, 12, 12, 9));
         p.setBrush(QColor(200, 204, 214));
         p.drawRect(QRectF(7, 3, 9, 6));
         p.setBrush(kInk);
         p.drawRect(QRectF(12.5, 4, 2, 4));
       }},
      {"NormalButton",
       [](QPainter& p) {
         // A pointer over a dashed selection.
         p.setPen(QPen(kBlue, 1.2, Qt::DashLine));
         p.setBrush(Qt::NoBrush);
         p.drawRect(QRectF(1.5, 1.5, 15, 12));
         QPainterPath arrow;
         arrow.moveTo(9, 7);
         arrow.lineTo(9, 22);
         arrow.lineTo(12.5, 18.5);
         arrow.lineTo(15, 23);
         arrow.lineTo(17.5, 22);
         arrow.lineTo(15, 17.5);
         arrow.lineTo(20, 17.5);
         arrow.closeSubpath();
         p.setPen(InkPen(kInk, 1.2));
         p.setBrush(Qt::white);
         p.drawPath(arrow);
       }},
      {"MoveButton",
       [](QPainter& p) {
         // Four arrows from the middle.
         p.setPen(InkPen(kInk, 2));
         p.drawLine(QPointF(12, 5), QPointF(12, 19));
         p.drawLine(QPointF(5, 12), QPointF(19, 12));
         ArrowHead(p, QPointF(12, 1.5), -90, 5, kInk);
         ArrowHead(p, QPointF(12, 22.5), 90, 5, kInk);
         ArrowHead(p, QPointF(1.5, 12), 180, 5, kInk);
         ArrowHead(p, QPointF(22.5, 12), 0, 5, kInk);
       }},
      {"ZoomButton",
       [](QPainter& p) {
         // A magnifying glass with a plus and a minus.
         p.setPen(InkPen(kInk, 3));
         p.drawLine(QPointF(15, 15), QPointF(21.5, 21.5));
         p.setPen(InkPen(kInk, 1.6));
         p.setBrush(QColor(220, 236, 250));
         p.drawEllipse(QPointF(9.5, 9.5), 7.5, 7.5);
         p.setPen(InkPen(kBlue, 1.8));
         p.drawLine(QPointF(6, 8), QPointF(11, 8));
         p.drawLine(QPointF(8.5, 5.5), QPointF(8.5, 10.5));
         p.drawLine(QPointF(9, 13), QPointF(13, 13));
       }},
      {"HightlightButton",
       [](QPainter& p) {
         // Lines of text, the middle one marked yellow.
         p.setPen(Qt::NoPen);
         p.setBrush(QColor(255, 230, 0));
         p.drawRect(QRectF(1, 8.5, 22, 7));
         Lines(p, 3, 21, {5, 12, 19}, kInk, 1.8);
       }},
      {"WhiteOutbutton",
       [](QPainter& p) {
         // Lines of text, part of them covered by a white rectangle.
         Lines(p, 2, 22, {5, 10, 15, 20}, kInk, 1.8);
         p.setPen(InkPen(kPaperEdge, 1));
         p.setBrush(Qt::white);
         p.drawRect(QRectF(7.5, 7, 12, 11));
       }},
      {"MemoButton",
       [](QPainter& p) {
         // Typed text: a large letter and a text cursor.
         QFont f(QStringLiteral("DejaVu Serif"));
         f.setPixelSize(19);
         f.setBold(true);
         p.setFont(f);
         p.setPen(kBlue);
         p.drawText(QRectF(0, 1, 17, 22), Qt::AlignCenter, QStringLiteral("T"));
         p.setPen(InkPen(kInk, 1.4));
         p.drawLine(QPointF(19, 4), QPointF(19, 21));
         p.drawLine(QPointF(17, 4), QPointF(21, 4));
         p.drawLine(QPointF(17, 21), QPointF(21, 21));
       }},
      {"TextButton",
       [](QPainter& p) {
         // A letter set at an angle.
         QFont f(QStringLiteral("DejaVu Serif"));
         f.setPixelSize(17);
         f.setBold(true);
         p.save();
         p.translate(12, 12);
         p.rotate(-45);
         p.setFont(f);
         p.setPen(kBlue);
         p.drawText(QRectF(-10, -10, 20, 20), Qt::AlignCenter, QStringLiteral("A"));
         p.restore();
         p.setPen(InkPen(kInk, 1.2));
         p.drawLine(QPointF(2, 22), QPointF(22, 22));
       }},
  };
  return drawings;
}

// Draws one of the drawings at any size; a disabled icon is the style's
// greyed form of the drawn one.
class TDrawnIconEngine : public QIconEngine {
public:
  explicit TDrawnIconEngine(TDraw draw) : FDraw(std::move(draw)) {}
  QIconEngine* clone() const override { return new TDrawnIconEngine(FDraw); }
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(rect, Draw(rect.size(), dpr, mode, state));
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return Draw(size, 1.0, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    return Draw(size, scale, mode, state);
  }

private:
  QPixmap Draw(const QSize& size, qreal dpr, QIcon::Mode mode, QIcon::State) const {
    QPixmap pm(size * dpr);
    pm.fill(Qt::transparent);
    if (size.isEmpty()) return pm;
    {
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      p.setRenderHint(QPainter::TextAntialiasing);
      const double side = std::min(size.width(), size.height()) * dpr;
      p.translate((pm.width() - side) / 2, (pm.height() - side) / 2);
      p.scale(side / 24.0, side / 24.0);
      FDraw(p);
    }
    pm.setDevicePixelRatio(dpr);
    if (mode == QIcon::Disabled && QApplication::style()) {
      QStyleOption option;
      return QApplication::style()->generatedIconPixmap(QIcon::Disabled, pm, &option);
    }
    return pm;
  }
  TDraw FDraw;
};

// The freedesktop icon names of the commands that have one.
const char* ThemeName(const std::string& button) {
  static const std::map<std::string, const char*> names = {
      {"UndoButton", "edit-undo"},         {"RotateNegativeNinty", "object-rotate-left"},
      {"RotateNintyButton", "object-rotate-right"}, {"PrintButton", "document-print"},
      {"SaveButton", "document-save"},     {"ZoomButton", "zoom-in"},
  };
  const auto it = names.find(button);
  return it == names.end() ? nullptr : it->second;
}

}  // namespace

QIcon DrawnCommandIcon(const std::string& button) {
  const auto& d = Drawings();
  const auto it = d.find(button);
  return it == d.end() ? QIcon() : QIcon(new TDrawnIconEngine(it->second));
}

QIcon CommandIcon(const std::string& button) {
  const char* name = ThemeName(button);
  if (name && QIcon::hasThemeIcon(QString::fromLatin1(name))) return QIcon::fromTheme(QString::fromLatin1(name));
  return DrawnCommandIcon(button);
}
