/*
 * Fills the process-wide metrics from Qt and draws the view cursors in code instead of loading
 * image files. InitViewModule takes the metrics once, guarded by GInitialized, and hooks
 * PaletteSysColor into the image model. LoadViewCursors is separate: it walks the name table, has
 * MakeCursor draw each picture and stores it in the screen's list under its number.
 * ViewCursorResource reads the same table, so a cursor's number is tied to its place there.
 */
#include "imaging/views/PxViewModule.h"

#include <QApplication>
#include <QCursor>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QStyle>

#include "imaging/io/PxView.h"
#include "imaging/model/PxCore.h"
#include "imaging/model/PxPlatform.h"
#include "platform/gui/Application.h"

int ScreenBitsPerPixel = 24;
bool RemoteDesktop = false;
bool HasMMX = false;
int EdgeWidth = 2, EdgeHeight = 2;
int BorderWidth = 1, BorderHeight = 1;
int HScrollBarHeight = 16, VScrollBarWidth = 16;
TPen InvertPen;

namespace {

bool GInitialized = false;

// The image model resolves system colours through the palette, like the canvases.
TColor PaletteSysColor(int index) {
  // Keeps the low byte of the index and sets the high byte to FF, the form passed on as a system
  // colour: index 15 becomes 0xFF00000F.
  return ResolveCanvasColor(static_cast<TCanvasColor>(0xFF000000u | static_cast<unsigned>(index & 0xFF)));
}

// Number -> picture name; 1795/1796 and 1805/1806 share a picture.
const char* const Resources[ViewCursorCount] = {
    "ZOOMMENO", "ZOOMPIU", "CROCE",   "GOMMA",   "MANO",    "PENNA",  "CROCE1", "CROCE3", "MOVE2",
    "MOVEY",    "MOVE1",   "MOVEX",   "MOVE",    "CROCE3+", "CROCE3-", "CROCE2", "CROCE2+", "CROCE2-",
    "CROCE2-",  "1795",    "1796",    "1797",    "1798",    "1799",   "1800",   "1801",   "1802",
    "1803",     "1803",    "1805",    "1806",    "1807",    "1808"};

// Draws the picture of a cursor: a 32 x 32 outline in black on white, with
// the hot spot where the shape points.
QCursor MakeCursor(const std::string& name) {
  QPixmap pm(32, 32);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, false);
  auto stroke = [&](auto draw) {
    // The wide white pass comes first and the thin black one over it, leaving a white rim that
    // keeps the shape visible on dark images.
    p.setPen(QPen(Qt::white, 3));
    draw();
    p.setPen(QPen(Qt::black, 1));
    draw();
  };
  // Default hot spot, the centre where the cross arms meet; shapes that point elsewhere override
  // it.
  int hx = 15, hy = 15;
  auto cross = [&](int gap) {
    stroke([&] {
      // The gap leaves the centre open: with 3 the upper arm stops at y = 12 and the lower one
      // starts at 18, while 0 makes the arms meet.
      p.drawLine(15, 2, 15, 15 - gap);
      p.drawLine(15, 15 + gap, 15, 28);
      p.drawLine(2, 15, 15 - gap, 15);
      p.drawLine(15 + gap, 15, 28, 15);
    });
  };
  auto sign = [&](char c) {
    stroke([&] {
      p.drawLine(22, 25, 28, 25);
      if (c == '+') p.drawLine(25, 22, 25, 28);
    });
  };
  if (name == "ZOOMMENO" || name == "ZOOMPIU") {
    // The centre of the lens, not of the whole picture with its handle.
    hx = hy = 11;
    stroke([&] {
      p.drawEllipse(4, 4, 14, 14);
      p.drawLine(17, 17, 27, 27);
      p.drawLine(8, 11, 14, 11);
      if (name == "ZOOMPIU") p.drawLine(11, 8, 11, 14);
    });
  } else if (name == "GOMMA") {
    hx = 6, hy = 26;
    stroke([&] { p.drawPolygon(QPolygon({QPoint(4, 24), QPoint(18, 8), QPoint(26, 14), QPoint(12, 28)})); });
  } else if (name == "MANO") {
    stroke([&] {
      p.drawRoundedRect(8, 12, 16, 14, 4, 4);
      for (int f = 0; f < 4; ++f) p.drawLine(10 + f * 4, 12, 10 + f * 4, 5);
    });
  } else if (name == "PENNA") {
    hx = 3, hy = 28;
    stroke([&] { p.drawPolygon(QPolygon({QPoint(3, 28), QPoint(6, 20), QPoint(24, 2), QPoint(28, 6), QPoint(10, 24)})); });
  } else if (name.rfind("MOVE", 0) == 0) {
    stroke([&] {
      // Plain MOVE has both axes, while MOVE2 and MOVE1 match neither flag and get one diagonal
      // each.
      const bool x = name == "MOVE" || name == "MOVEX", y = name == "MOVE" || name == "MOVEY";
      if (x) p.drawLine(3, 15, 27, 15);
      if (y) p.drawLine(15, 3, 15, 27);
      if (name == "MOVE2") p.drawLine(4, 4, 26, 26);
      if (name == "MOVE1") p.drawLine(26, 4, 4, 26);
    });
  } else if (name.rfind("CROCE", 0) == 0) {
    const std::string rest = name.substr(5);
    // Only names whose suffix starts with 2 get a closed cross; CROCE, CROCE1 and CROCE3+ all have
    // the open centre.
    cross(rest.empty() || rest[0] != '2' ? 3 : 0);
    if (!rest.empty() && (rest.back() == '+' || rest.back() == '-')) sign(rest.back());
  } else {
    // The numbered pictures: a cross with the number's last digit as dots.
    cross(2);
    // "1797" gives seven dots in rows of three, and "1800" gives none.
    const int dots = name.empty() ? 0 : name.back() - '0';
    for (int i = 0; i < dots && i < 9; ++i) p.fillRect(20 + (i % 3) * 3, 20 + (i / 3) * 3, 2, 2, Qt::black);
  }
  // Painting must end before the pixmap is handed to the cursor.
  p.end();
  return QCursor(pm, hx, hy);
}

}  // namespace

std::string ViewCursorResource(int number) {
  // The upper bound is exclusive. Within range, 1785 reads entry 7, "CROCE3".
  if (number < ViewCursorFirst || number >= ViewCursorFirst + ViewCursorCount) return {};
  return Resources[number - ViewCursorFirst];
}

void LoadViewCursors() {
  // Qt pixmaps need the application object, so this comes before the first picture is drawn.
  Application();
  for (int i = 0; i < ViewCursorCount; ++i)
    Screen()->SetCursorShape(ViewCursorFirst + i, MakeCursor(Resources[i]));
}

void InitViewModule() {
  if (GInitialized) return;
  GInitialized = true;
  Application();
  SysColorLookup = &PaletteSysColor;
  // Without a primary screen the depth and screen resolution keep their earlier values.
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    ScreenBitsPerPixel = s->depth();
    ScreenDpiX = static_cast<int>(std::lround(s->logicalDotsPerInchX()));
    ScreenDpiY = static_cast<int>(std::lround(s->logicalDotsPerInchY()));
  }
  DefaultDpiX = 300;
  DefaultDpiY = 300;
  RemoteDesktop = IsRemoteSession();
#if defined(__x86_64__) || defined(__i386__)
  HasMMX = __builtin_cpu_supports("mmx");
#else
  HasMMX = false;
#endif
  QStyle* style = QApplication::style();
  const int frame = style ? style->pixelMetric(QStyle::PM_DefaultFrameWidth) : 2;
  // Some styles report a frame width of 0; the edge then falls back to 2.
  EdgeWidth = EdgeHeight = frame > 0 ? frame : 2;
  BorderWidth = BorderHeight = 1;
  const int extent = style ? style->pixelMetric(QStyle::PM_ScrollBarExtent) : 16;
  HScrollBarHeight = VScrollBarWidth = extent;
  InvertPen = TPen{};
  InvertPen.Mode = pmNot;
  InvertPen.Style = psSolid;
  InvertPen.Width = 1;
}

void FinalizeViewModule() {
  InvertPen = TPen{};
  // Lets a later InitViewModule measure again. The metrics and the colour hook stay as they are
  // until then.
  GInitialized = false;
}
