/*
 * Shows a borrowed palette as a grid of cells and hands back the colour picked from it. IndexAt
 * and paintEvent share one cell geometry, so they must change together. Mouse moves and arrow keys
 * both go through Select, while a left click, Enter or Space ends the run through Choose.
 * SetPalette has to come before Execute, and ChosenColor holds the user's pick once Execute has
 * returned true.
 */
#include "imaging/views/PxPaletteDialog.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

namespace {
constexpr int CellSize = 16;
constexpr int Columns = 32;
}  // namespace

TImagoPaletteDialog::TImagoPaletteDialog(QWidget* owner) : QDialog(owner) {
  setObjectName("PaletteDialog");
  setWindowTitle("Palette");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setMinimumSize(520, 199);
  resize(520, 199);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  FCancel = new QPushButton("&Cancel", this);
  FCancel->setObjectName("CancelButton");
  FCancel->move(4, 136);
  FCancel->setMinimumSize(75, 25);
  FCancel->adjustSize();
  // With auto-default off, Enter pressed while this button has the focus is passed on to the
  // dialog, where it chooses a colour instead of cancelling.
  FCancel->setAutoDefault(false);
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TImagoPaletteDialog::SetCancelCaption(const QString& caption) {
  FCancel->setText(caption);
  FCancel->adjustSize();
}

void TImagoPaletteDialog::SetPalette(const TRGBColor* entries, int count) {
  FEntries = entries;
  FCount = entries ? std::max(0, count) : 0;
  FSelectedIndex = -1;
  update();
}

bool TImagoPaletteDialog::Execute() {
  FSelectedIndex = -1;
  if (parentWidget()) setWindowModality(Qt::WindowModal);
  return exec() == QDialog::Accepted;
}

int TImagoPaletteDialog::IndexAt(int x, int y) const {
  if (x < 1 || y < 1) return -1;
  const int column = (x - 1) / CellSize, row = (y - 1) / CellSize;
  if (column >= Columns) return -1;
  // Cells start one pixel in: the point (17, 20) gives column 1, row 1 and so index 33. The 64-bit
  // product cannot overflow for a large y.
  const int64_t i = int64_t(row) * Columns + column;
  return i < FCount ? static_cast<int>(i) : -1;
}

void TImagoPaletteDialog::Select(int index) {
  // An index of -1 from IndexAt is dropped here, so the last selected cell stays selected.
  if (index < 0 || index >= FCount || index == FSelectedIndex) return;
  FSelectedIndex = index;
  update();
}

void TImagoPaletteDialog::Choose() {
  if (FSelectedIndex < 0 || FSelectedIndex >= FCount) return;
  const TRGBColor& c = FEntries[FSelectedIndex];
  FChosenColor = TColor(c.r) | (TColor(c.g) << 8) | (TColor(c.b) << 16);
  accept();
}

void TImagoPaletteDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  for (int i = 0; i < FCount; ++i) {
    const int column = i % Columns, row = i / Columns;
    const QRect cell(column * CellSize + 1, row * CellSize + 1, CellSize - 1, CellSize - 1);
    const TRGBColor& c = FEntries[i];
    p.fillRect(cell, QColor(c.r, c.g, c.b));
    p.setPen(i == FSelectedIndex ? Qt::black : Qt::white);
    // A one-pixel pen draws one pixel beyond the rectangle's width and height, so the frame is
    // shrunk to stay inside the cell.
    p.drawRect(cell.adjusted(0, 0, -1, -1));
  }
}

void TImagoPaletteDialog::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  Select(IndexAt(pt.x(), pt.y()));
}

void TImagoPaletteDialog::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) Choose();
}

void TImagoPaletteDialog::keyPressEvent(QKeyEvent* e) {
  int step = 0;
  switch (e->key()) {
    case Qt::Key_Left: step = -1; break;
    case Qt::Key_Right: step = 1; break;
    case Qt::Key_Up: step = -Columns; break;
    case Qt::Key_Down: step = Columns; break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      Choose();
      return;
    default:
      QDialog::keyPressEvent(e);
      return;
  }
  if (FCount <= 0) return;
  if (FSelectedIndex < 0) {
    Select(0);
    return;
  }
  const int next = FSelectedIndex + step;
  // A step that leaves the palette is ignored, without wrapping: Up from index 8 would give -24,
  // so the selection stays.
  if (next >= 0 && next < FCount) Select(next);
}
