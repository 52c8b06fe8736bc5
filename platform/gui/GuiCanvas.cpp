/*
 * Draws the class library's canvas operations with QPainter on a QImage, which is either given
 * directly or wrapped around a TBitmap's own memory. Each painter-based operation asks Image() for
 * the current target, opens a short-lived QPainter, lets Begin() apply clipping and pen mode, and
 * reports the touched area through Changed(). Where the pixel format or pen mode does not suit
 * QPainter, most shapes fall back to TCanvas. Helpers at the top translate colours, styles, fonts
 * and formats, and InstallGuiCanvas() connects palette colours and this canvas to the rest of the
 * library.
 */
#include "platform/gui/GuiCanvas.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPolygon>
#include <algorithm>
#include <cmath>

#include "platform/core/Graphics.h"
#include "platform/gui/Printers.h"

namespace {

TCanvasColor PaletteColor(int index) {
  if (!QGuiApplication::instance()) return ResolveCanvasColor(static_cast<TCanvasColor>(0xFF000000u | unsigned(index)));
  const QPalette pal = QGuiApplication::palette();
  QColor c;
  switch (index) {
    case 5: c = pal.color(QPalette::Base); break;                 // window
    case 8: c = pal.color(QPalette::Text); break;                 // window text
    case 13: c = pal.color(QPalette::Highlight); break;           // highlight
    case 14: c = pal.color(QPalette::HighlightedText); break;     // highlight text
    case 16: c = pal.color(QPalette::Dark); break;                // button shadow
    case 18: c = pal.color(QPalette::ButtonText); break;          // button text
    case 20: c = pal.color(QPalette::Light); break;               // button highlight
    case 21: c = pal.color(QPalette::Shadow); break;              // dark shadow
    case 1: c = pal.color(QPalette::Window); break;               // background
    case 15:                                                      // button face
    default: c = pal.color(QPalette::Button); break;
  }
  // Red goes into the lowest byte, the reverse of QRgb: red 255, green 128, blue 0 gives 0x0080FF.
  return c.red() | (c.green() << 8) | (c.blue() << 16);
}

// Modes without a case of their own, pmCopy among them, end as plain Source, which overwrites the
// destination.
QPainter::CompositionMode ModeOf(TPenMode m) {
  switch (m) {
    case pmNot: return QPainter::RasterOp_NotDestination;
    case pmNotCopy: return QPainter::RasterOp_NotSource;
    case pmMergePenNot: return QPainter::RasterOp_SourceOrNotDestination;
    case pmMaskPenNot: return QPainter::RasterOp_SourceAndNotDestination;
    case pmMergeNotPen: return QPainter::RasterOp_NotSourceOrDestination;
    case pmMaskNotPen: return QPainter::RasterOp_NotSourceAndDestination;
    case pmMerge: return QPainter::RasterOp_SourceOrDestination;
    case pmNotMerge: return QPainter::RasterOp_NotSourceAndNotDestination;
    case pmMask: return QPainter::RasterOp_SourceAndDestination;
    case pmNotMask: return QPainter::RasterOp_NotSourceOrNotDestination;
    case pmXor: return QPainter::RasterOp_SourceXorDestination;
    case pmNotXor: return QPainter::RasterOp_NotSourceXorDestination;
    default: return QPainter::CompositionMode_Source;
  }
}

Qt::BrushStyle BrushStyleOf(TBrushStyle s) {
  switch (s) {
    case bsSolid: return Qt::SolidPattern;
    case bsClear: return Qt::NoBrush;
    case bsHorizontal: return Qt::HorPattern;
    case bsVertical: return Qt::VerPattern;
    case bsFDiagonal: return Qt::FDiagPattern;
    case bsBDiagonal: return Qt::BDiagPattern;
    case bsCross: return Qt::CrossPattern;
    case bsDiagCross: return Qt::DiagCrossPattern;
  }
  // Reached only by a value outside the listed styles, which then fills solid.
  return Qt::SolidPattern;
}

Qt::PenStyle PenStyleOf(TPenStyle s) {
  switch (s) {
    case psDash: return Qt::DashLine;
    case psDot: return Qt::DotLine;
    case psDashDot: return Qt::DashDotLine;
    case psDashDotDot: return Qt::DashDotDotLine;
    case psClear: return Qt::NoPen;
    default: return Qt::SolidLine;
  }
}

// BGR888 and RGB32 describe the byte order the bitmap's rows are read in, so no conversion takes
// place. Format_Invalid tells the callers that QImage cannot view these pixels.
QImage::Format FormatOf(TPixelFormat f) {
  switch (f) {
    case pf24bit: return QImage::Format_BGR888;
    case pf32bit: return QImage::Format_RGB32;
    case pf8bit: return QImage::Format_Indexed8;
    case pf1bit: return QImage::Format_Mono;
    default: return QImage::Format_Invalid;
  }
}

// TRect's Right and Bottom lie just outside the area, so plain differences give width and height:
// Left 10, Right 15 is 5 pixels wide.
QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top); }

// Bytes of a QImage's pixel as TColor.
TCanvasColor FromRgb(QRgb c) { return qRed(c) | (qGreen(c) << 8) | (qBlue(c) << 16); }
QRgb ToRgb(TCanvasColor c) { return qRgb(c & 255, (c >> 8) & 255, (c >> 16) & 255); }

}  // namespace

QColor ToQColor(TCanvasColor color) {
  const TCanvasColor c = ResolveCanvasColor(color);
  return QColor(c & 255, (c >> 8) & 255, (c >> 16) & 255);
}

// The sign of Height selects its meaning: negative is the em size in pixels, positive the full
// cell height, and zero takes 13 pixels.
QFont ToQFont(const TFont& font) {
  QFont f(QString::fromStdString(font.Name.empty() ? std::string("Arial") : font.Name));
  const int h = font.Height == 0 ? 13 : std::abs(font.Height);
  f.setPixelSize(std::max(1, h));
  if (font.Height > 0) {
    // A cell height: scale the em so that ascent + descent fit it.
    const QFontMetrics m(f);
    // With Height 16 and a measured height of 19, the em becomes 16 * 16 / 19, rounded to 13. The
    // result stays at least 1, as setPixelSize needs a positive size.
    if (m.height() > 0) f.setPixelSize(std::max(1, static_cast<int>(std::lround(double(h) * h / m.height()))));
  }
  // A weight of 0 means unspecified and becomes 400; other values are held within 100 to 900.
  f.setWeight(static_cast<QFont::Weight>(std::clamp(font.Weight == 0 ? 400 : font.Weight, 100, 900)));
  f.setItalic(font.Style & fsItalic);
  f.setUnderline(font.Style & fsUnderline);
  f.setStrikeOut(font.Style & fsStrikeOut);
  f.setStyleStrategy(QFont::NoAntialias);
  return f;
}

TFont FromQFont(const QFont& q) {
  TFont f;
  f.Name = q.family().toStdString();
  // The height is stored negative so that ToQFont takes it as an em size again. A font sized in
  // points is converted at 96 dots per inch: 12 points give 12 * 96 / 72 = 16, stored as -16.
  f.Height = q.pixelSize() > 0 ? -q.pixelSize() : -static_cast<int>(std::lround(q.pointSizeF() * 96 / 72));
  f.Weight = q.weight();
  f.Style = static_cast<uint8_t>((q.italic() ? fsItalic : 0) | (q.underline() ? fsUnderline : 0) |
                                 (q.strikeOut() ? fsStrikeOut : 0));
  return f;
}

// --- TRegion

TRegion TRegion::Rect(int x1, int y1, int x2, int y2) {
  TRegion r;
  // Corners may come in any order. After the swap x2 and y2 are exclusive, so equal coordinates
  // give an empty region.
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  r.FRegion = QRegion(x1, y1, x2 - x1, y2 - y1);
  return r;
}

TRegion TRegion::Polygon(const TPoint* points, int count) {
  TRegion r;
  // Fewer than three points enclose no area, so the result is the empty region.
  if (!points || count < 3) return r;
  QPolygon poly;
  for (int i = 0; i < count; ++i) poly << QPoint(points[i].X, points[i].Y);
  // Odd-even filling leaves holes where an outline crosses over itself.
  r.FRegion = QRegion(poly, Qt::OddEvenFill);
  return r;
}

TRegion TRegion::RoundRect(int x1, int y1, int x2, int y2, int cw, int ch) {
  TRegion r;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (x2 <= x1 || y2 <= y1) return r;
  QPainterPath path;
  // cw and ch are the full width and height of the corner ellipse, while Qt takes radii: cw 12
  // becomes a radius of 6.
  path.addRoundedRect(QRectF(x1, y1, x2 - x1, y2 - y1), cw / 2.0, ch / 2.0);
  r.FRegion = QRegion(path.toFillPolygon().toPolygon(), Qt::OddEvenFill);
  return r;
}

TRegion TRegion::Ellipse(int x1, int y1, int x2, int y2) {
  TRegion r;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (x2 <= x1 || y2 <= y1) return r;
  r.FRegion = QRegion(x1, y1, x2 - x1, y2 - y1, QRegion::Ellipse);
  return r;
}

// Each operation builds its result before the assignment, so this region may itself be a or b.
// RGN_COPY ignores b, and an unknown mode leaves the region as it was.
void TRegion::Combine(const TRegion& a, const TRegion& b, TRegionCombine mode) {
  switch (mode) {
    case RGN_AND: FRegion = a.FRegion.intersected(b.FRegion); break;
    case RGN_OR: FRegion = a.FRegion.united(b.FRegion); break;
    case RGN_XOR: FRegion = a.FRegion.xored(b.FRegion); break;
    case RGN_DIFF: FRegion = a.FRegion.subtracted(b.FRegion); break;
    case RGN_COPY: FRegion = a.FRegion; break;
  }
}

TRect TRegion::Bounds() const {
  const QRect r = FRegion.boundingRect();
  // QRect::right() is the last pixel inside, so the exclusive edge is computed from the width:
  // left 10 and width 5 give 15, where right() would say 14.
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// --- TPainterCanvas

TPainterCanvas::TPainterCanvas(QImage* image) : FImage(image) {}
// Just the pointer is kept, so the bitmap has to outlive the canvas, as does the image given to
// the other constructor.
TPainterCanvas::TPainterCanvas(TBitmap* bitmap) : FBitmap(bitmap) {}

// Keeps FWrapped as a view of the bitmap's memory. The generation number tells when that view is
// out of date; while it is unchanged the existing wrapper is reused.
void TPainterCanvas::SyncBitmap() const {
  if (!FBitmap || FWrappedGeneration == FBitmap->Generation()) return;
  FWrappedGeneration = FBitmap->Generation();
  const QImage::Format f = FormatOf(FBitmap->PixelFormat());
  // The old view is dropped here, as it would still point at the bitmap's earlier memory.
  if (FBitmap->Empty() || f == QImage::Format_Invalid) {
    FWrapped = QImage();
    return;
  }
  // The constructor borrows the rows instead of copying them, and RowBytes() carries the row
  // padding that the width alone would not show.
  FWrapped = QImage(FBitmap->ScanLine(0), FBitmap->Width(), FBitmap->Height(),
                    static_cast<qsizetype>(FBitmap->RowBytes()), f);
}

// Returns null for an empty bitmap or one in a format QImage cannot view. The drawing methods call
// this anew each time, so a changed bitmap is wrapped again before use.
QImage* TPainterCanvas::Image() const {
  if (FImage) return FImage;
  SyncBitmap();
  return FWrapped.isNull() ? nullptr : &FWrapped;
}

int TPainterCanvas::Width() const {
  // Asked of the bitmap itself, so the size is right even when no QImage can wrap it.
  if (FBitmap) return FBitmap->Width();
  return FImage ? FImage->width() : 0;
}

int TPainterCanvas::Height() const {
  if (FBitmap) return FBitmap->Height();
  return FImage ? FImage->height() : 0;
}

// Colour-table and one-bit images are kept away from QPainter; callers then use TCanvas or do
// nothing.
bool TPainterCanvas::Paintable() const {
  const QImage* img = Image();
  if (!img) return false;
  const QImage::Format f = img->format();
  return f != QImage::Format_Indexed8 && f != QImage::Format_Mono && f != QImage::Format_MonoLSB;
}

// Stricter than Paintable() because QPainter's raster operations work on 32-bit pixels. A 24-bit
// bitmap is ready with pmCopy, but with pmXor its shapes go to TCanvas.
bool TPainterCanvas::PainterReady() const {
  if (!Paintable()) return false;
  if (FPen.Mode == pmCopy) return true;
  const QImage::Format f = Image()->format();
  return f == QImage::Format_RGB32 || f == QImage::Format_ARGB32_Premultiplied;
}

// A pixel must pass both the base class's test and the region, which matches the clip that Begin()
// gives to a painter.
bool TPainterCanvas::Visible(int x, int y) const {
  if (!TCanvas::Visible(x, y)) return false;
  return !FHasRegion || FRegion.contains(QPoint(x, y));
}

// A fresh painter knows nothing of the canvas's clip, so it is built here by intersection. On a
// canvas 100 wide, a clip from 50 to 150 leaves columns 50 to 99. forPen is false for fills and
// text, which must not take on the pen's raster mode.
void TPainterCanvas::Begin(QPainter& p, bool forPen) const {
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setRenderHint(QPainter::TextAntialiasing, false);
  QRegion clip(0, 0, Width(), Height());
  if (FHasClip) clip = clip.intersected(ToQRect(FClip));
  if (FHasRegion) clip = clip.intersected(FRegion);
  p.setClipRegion(clip);
  if (forPen && FPen.Mode != pmCopy) p.setCompositionMode(ModeOf(FPen.Mode));
}

// The rectangle is passed on as given: it may reach beyond the canvas or the clip, and a listener
// has to allow for that.
void TPainterCanvas::Changed(const TRect& r) {
  ++FDrawCount;
  if (OnChanged) OnChanged(r);
}

void TPainterCanvas::SetPixel(int x, int y, TCanvasColor color) {
  QImage* img = Image();
  if (!img || x < 0 || y < 0 || x >= img->width() || y >= img->height()) return;
  // A single pixel is counted but does not call OnChanged; shapes drawn pixel by pixel report
  // their whole area once at the end.
  ++FDrawCount;
  const TCanvasColor c = ResolveCanvasColor(color);
  if (img->format() == QImage::Format_Indexed8 || img->format() == QImage::Format_Mono) {
    // The nearest colour-table entry.
    const int n = FBitmap ? FBitmap->ColorTableCount() : img->colorCount();
    // The distance is the sum of the three channel differences, at most 765, so the first entry
    // always beats the start value. For grey 192 with a black and white table, black is 576 away
    // and white 189, so white wins. Ties keep the lower index.
    int best = 0, bestDist = 1 << 30;
    for (int i = 0; i < n; ++i) {
      const TRGBQuad q = FBitmap ? FBitmap->GetColor(i) : TRGBQuad{};
      const int d = std::abs(q.rgbRed - (c & 255)) + std::abs(q.rgbGreen - ((c >> 8) & 255)) +
                    std::abs(q.rgbBlue - ((c >> 16) & 255));
      if (d < bestDist) bestDist = d, best = i;
    }
    if (FBitmap) {
      uint8_t* row = FBitmap->ScanLine(y);
      // One-bit rows hold eight pixels a byte with the leftmost in the top bit: x = 10 is byte 1,
      // mask 0x80 >> 2 = 0x20. The other seven pixels must survive, hence the OR and AND.
      if (FBitmap->PixelFormat() == pf8bit)
        row[x] = static_cast<uint8_t>(best);
      else if (best)
        row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80 >> (x & 7)));
      else
        row[x >> 3] = static_cast<uint8_t>(row[x >> 3] & ~(0x80 >> (x & 7)));
    }
  } else {
    img->setPixel(x, y, ToRgb(c));
  }
}

TCanvasColor TPainterCanvas::GetPixel(int x, int y) const {
  const QImage* img = Image();
  // Outside the image the answer is 0, which cannot be told apart from a black pixel.
  if (!img || x < 0 || y < 0 || x >= img->width() || y >= img->height()) return 0;
  // SyncBitmap() gives the wrapper no colour table, so the raw index is looked up in the bitmap's
  // own.
  if (FBitmap && (img->format() == QImage::Format_Indexed8 || img->format() == QImage::Format_Mono)) {
    const TRGBQuad q = FBitmap->GetColor(img->pixelIndex(x, y));
    return q.rgbRed | (q.rgbGreen << 8) | (q.rgbBlue << 16);
  }
  return FromRgb(img->pixel(x, y));
}

void TPainterCanvas::InvertPixel(int x, int y) {
  if (x < 0 || y < 0 || x >= Width() || y >= Height()) return;
  // The mask clears the top byte that ~ sets, since SetPixel passes the value through
  // ResolveCanvasColor. Red 0x0000FF turns into 0xFFFF00.
  SetPixel(x, y, ~GetPixel(x, y) & 0xFFFFFF);
}

void TPainterCanvas::LineTo(int x, int y) {
  // Taken before drawing, because the pen position moves and the changed area needs both ends.
  const int x0 = FPenPos.X, y0 = FPenPos.Y;
  if (FPen.Style == psSolid && FPen.Width <= 1) {
    // Pixel-exact: the class library's line leaves out its end pixel.
    TCanvas::LineTo(x, y);
  } else if (FPen.Style != psClear && PainterReady()) {
    QPainter p(Image());
    Begin(p, true);
    QPen pen(ToQColor(FPen.Color), std::max(FPen.Width, 1), PenStyleOf(FPen.Style), Qt::FlatCap, Qt::MiterJoin);
    if (FPen.Width <= 1) pen.setCosmetic(true);
    p.setPen(pen);
    p.drawLine(x0, y0, x, y);
    // QPainter knows nothing of FPenPos, so this branch moves it itself.
    FPenPos = {x, y};
  } else {
    TCanvas::LineTo(x, y);
  }
  // The margin covers the pen's thickness. A width 3 line from (10, 10) to (20, 10) reports {7, 7,
  // 24, 14}, the extra 1 making the far edges exclusive.
  const int m = std::max(FPen.Width, 1);
  Changed({std::min(x0, x) - m, std::min(y0, y) - m, std::max(x0, x) + m + 1, std::max(y0, y) + m + 1});
}

void TPainterCanvas::FillRect(const TRect& r) {
  // Unlike Rectangle(), reversed corners are not swapped here; they count as empty.
  if (r.Right <= r.Left || r.Bottom <= r.Top || FBrush.Style == bsClear) return;
  // Paintable() is enough, since a fill never uses the pen's raster mode.
  if (!Paintable()) {
    TCanvas::FillRect(r);
  } else {
    QPainter p(Image());
    Begin(p, false);
    p.fillRect(ToQRect(r), QBrush(ToQColor(FBrush.Color), BrushStyleOf(FBrush.Style)));
  }
  Changed(r);
}

void TPainterCanvas::Rectangle(int x1, int y1, int x2, int y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // The painter branch builds the frame from filled rectangles, which cannot show dashes, so any
  // pen other than solid goes to TCanvas.
  if (!PainterReady() || FPen.Style != psSolid) {
    TCanvas::Rectangle(x1, y1, x2, y2);
  } else if (x2 > x1 && y2 > y1) {
    const int w = std::max(FPen.Width, 1);
    QPainter p(Image());
    Begin(p, false);
    // The inside is filled only if the frame leaves some: from 0 to 10 with a pen of 2, the fill
    // covers 2 to 7.
    if (FBrush.Style != bsClear && x2 - x1 > 2 * w && y2 - y1 > 2 * w)
      p.fillRect(QRect(x1 + w, y1 + w, x2 - x1 - 2 * w, y2 - y1 - 2 * w),
                 QBrush(ToQColor(FBrush.Color), BrushStyleOf(FBrush.Style)));
    // The frame as one region, so that raster modes touch each pixel once.
    QRegion frame = QRegion(x1, y1, x2 - x1, y2 - y1).subtracted(
        QRegion(x1 + w, y1 + w, std::max(0, x2 - x1 - 2 * w), std::max(0, y2 - y1 - 2 * w)));
    // Set only after the inside is filled, so that the brush overwrites and just the frame uses
    // the raster mode.
    if (FPen.Mode != pmCopy) p.setCompositionMode(ModeOf(FPen.Mode));
    for (const QRect& band : frame) p.fillRect(band, ToQColor(FPen.Color));
  }
  Changed({x1, y1, x2, y2});
}

void TPainterCanvas::Polygon(const TPoint* points, int count) {
  if (!points || count < 2) return;
  if (!PainterReady()) {
    TCanvas::Polygon(points, count);
  } else {
    QPolygon poly;
    for (int i = 0; i < count; ++i) poly << QPoint(points[i].X, points[i].Y);
    if (FBrush.Style != bsClear && count >= 3) {
      // This painter must end with the block: LineTo() opens its own on the same image, and Qt
      // allows one active painter per image.
      QPainter p(Image());
      Begin(p, false);
      p.setPen(Qt::NoPen);
      p.setBrush(QBrush(ToQColor(FBrush.Color), BrushStyleOf(FBrush.Style)));
      // Pixel centres inside the outline: the region of the polygon.
      p.setClipRegion(QRegion(poly, Qt::OddEvenFill), Qt::IntersectClip);
      p.fillRect(poly.boundingRect(), p.brush());
    }
    const TPoint saved = FPenPos;
    // Starting at the last point closes the outline. Thin solid lines omit their end pixel, but
    // the next line starts there, so a corner is drawn once.
    MoveTo(points[count - 1].X, points[count - 1].Y);
    for (int i = 0; i < count; ++i) LineTo(points[i].X, points[i].Y);
    // Drawing a polygon leaves the pen position where the caller had it.
    FPenPos = saved;
  }
  int l = points[0].X, t = points[0].Y, r = l, b = t;
  for (int i = 1; i < count; ++i) {
    l = std::min(l, points[i].X), r = std::max(r, points[i].X);
    t = std::min(t, points[i].Y), b = std::max(b, points[i].Y);
  }
  Changed({l, t, r + 1, b + 1});
}

void TPainterCanvas::Ellipse(int x1, int y1, int x2, int y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (!PainterReady()) {
    TCanvas::Ellipse(x1, y1, x2, y2);
  } else if (x2 > x1 && y2 > y1) {
    QPainter p(Image());
    // One drawEllipse call paints both fill and outline, so the pen's mode applies to both, unlike
    // in Rectangle().
    Begin(p, true);
    if (FPen.Style == psClear)
      p.setPen(Qt::NoPen);
    else
      p.setPen(QPen(ToQColor(FPen.Color), std::max(FPen.Width, 1), PenStyleOf(FPen.Style)));
    p.setBrush(FBrush.Style == bsClear ? QBrush() : QBrush(ToQColor(FBrush.Color), BrushStyleOf(FBrush.Style)));
    // The painter's outline of (x, y, w, h) reaches x + w; the class library's stops at x2 - 1.
    p.drawEllipse(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1));
  }
  Changed({x1, y1, x2, y2});
}

void TPainterCanvas::Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (x2 <= x1 || y2 <= y1 || FPen.Style == psClear || !Paintable()) return;
  // Counter-clockwise from the ray towards (x3, y3) to the ray towards (x4, y4).
  const double cx = (x1 + x2) / 2.0, cy = (y1 + y2) / 2.0;
  // Screen y grows downwards, so it is subtracted from cy to make angles run counter-clockwise. In
  // a box from 0 to 100, (100, 50) lies at 0 degrees and (50, 0) at 90.
  const double a1 = std::atan2(cy - y3, x3 - cx) * 180.0 / M_PI;
  const double a2 = std::atan2(cy - y4, x4 - cx) * 180.0 / M_PI;
  // Kept above zero so the sweep stays counter-clockwise: from 90 to 0 gives -90, then 270. Two
  // equal rays give the full 360.
  double span = a2 - a1;
  while (span <= 0) span += 360.0;
  QPainter p(Image());
  Begin(p, true);
  p.setPen(QPen(ToQColor(FPen.Color), std::max(FPen.Width, 1), PenStyleOf(FPen.Style)));
  // drawArc counts in sixteenths of a degree, so a sweep of 90 is passed as 1440.
  p.drawArc(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1), static_cast<int>(std::lround(a1 * 16)),
            static_cast<int>(std::lround(span * 16)));
  Changed({x1, y1, x2, y2});
}

void TPainterCanvas::RoundRect(int x1, int y1, int x2, int y2, int cw, int ch) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (x2 <= x1 || y2 <= y1) return;
  if (!PainterReady()) {
    TCanvas::RoundRect(x1, y1, x2, y2, cw, ch);
  } else {
    QPainter p(Image());
    Begin(p, true);
    if (FPen.Style == psClear)
      p.setPen(Qt::NoPen);
    else
      p.setPen(QPen(ToQColor(FPen.Color), std::max(FPen.Width, 1), PenStyleOf(FPen.Style)));
    p.setBrush(FBrush.Style == bsClear ? QBrush() : QBrush(ToQColor(FBrush.Color), BrushStyleOf(FBrush.Style)));
    // The size is one less for the same reason as in Ellipse(): the outline then ends at x2 - 1
    // and y2 - 1.
    p.drawRoundedRect(QRect(x1, y1, x2 - x1 - 1, y2 - y1 - 1), cw / 2.0, ch / 2.0);
  }
  Changed({x1, y1, x2, y2});
}

void TPainterCanvas::StretchDrawImage(const TRect& dest, const QImage& image, const TRect& sr) {
  const int dw = dest.Right - dest.Left, dh = dest.Bottom - dest.Top;
  const int sw = sr.Right - sr.Left, sh = sr.Bottom - sr.Top;
  // The destination may have negative sizes, which ask for mirroring, but the source part must
  // have positive ones.
  if (dw == 0 || dh == 0 || sw <= 0 || sh <= 0 || image.isNull() || !Paintable()) return;
  // Mirrored destinations draw a mirrored copy of the source part.
  // The whole image needs no copy: a canvas drawing its own image onto itself
  // still reads the old pixels, as the painter detaches the shared image.
  QImage part = sr.Left == 0 && sr.Top == 0 && sw == image.width() && sh == image.height()
                    ? image
                    : image.copy(sr.Left, sr.Top, sw, sh);
  // For a destination with Left 100 and Right 0, dw is -100: the part is flipped sideways and
  // drawn into the target starting at 0, 100 wide.
  if (dw < 0 || dh < 0) part = part.mirrored(dw < 0, dh < 0);
  const QRect target(std::min(dest.Left, dest.Right), std::min(dest.Top, dest.Bottom), std::abs(dw), std::abs(dh));
  QPainter p(Image());
  Begin(p, true);
  // Source replaces the destination pixels, alpha included, where the painter's default would
  // blend. Other pen modes keep the raster operation set by Begin().
  if (FPen.Mode == pmCopy) p.setCompositionMode(QPainter::CompositionMode_Source);
  // A copy at equal size is never smoothed, so its pixels arrive exact.
  if (FSmoothStretch && (target.width() != sw || target.height() != sh))
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  p.drawImage(target, part);
  Changed({target.left(), target.top(), target.left() + target.width(), target.top() + target.height()});
}

void TPainterCanvas::CopyRect(const TRect& dest, TCanvas* source, const TRect& sr) {
  auto* qs = dynamic_cast<TPainterCanvas*>(source);
  // The cast also yields null for a null source or another kind of canvas; both are left to
  // TCanvas.
  if (!qs || !qs->Image() || !Paintable()) {
    TCanvas::CopyRect(dest, source, sr);
    Changed(dest);
    return;
  }
  // StretchDrawImage copies the source part first, so a canvas may copy onto itself.
  StretchDrawImage(dest, *qs->Image(), sr);
}

void TPainterCanvas::StretchDrawRect(const TRect& dest, const TBitmap* bitmap, const TRect& sr) {
  if (!bitmap || bitmap->Empty()) return;
  const QImage::Format f = FormatOf(bitmap->PixelFormat());
  if (f == QImage::Format_Invalid || !Paintable()) {
    TCanvas::StretchDrawRect(dest, bitmap, sr);
    Changed(dest);
    return;
  }
  // const is cast away just to obtain the row pointer; the view is only read, and it borrows the
  // bitmap's memory for the length of this call.
  QImage view(const_cast<TBitmap*>(bitmap)->ScanLine(0), bitmap->Width(), bitmap->Height(),
              static_cast<qsizetype>(bitmap->RowBytes()), f);
  if (f == QImage::Format_Indexed8 || f == QImage::Format_Mono) {
    QList<QRgb> table;
    for (int i = 0; i < bitmap->ColorTableCount(); ++i) {
      const TRGBQuad q = bitmap->GetColor(i);
      table << qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
    // The painter needs the table to turn stored indices into colours while drawing.
    view.setColorTable(table);
  }
  StretchDrawImage(dest, view, sr);
}

void TPainterCanvas::TextOut(int x, int y, const std::string& text) {
  // Set before the early return, so the position moves to the start of the text even when nothing
  // can be painted.
  FPenPos = {x, y};
  if (!Paintable()) return;
  const QFont f = ToQFont(FFont);
  const QFontMetrics m(f);
  const QString s = QString::fromStdString(text);
  const int w = m.horizontalAdvance(s), h = m.height();
  QPainter p(Image());
  Begin(p, false);
  p.setFont(f);
  // Escapement is in tenths of a degree counter-clockwise, while rotate() turns clockwise, hence
  // the sign: 900 becomes -90. The two translations make (x, y) the pivot instead of the canvas
  // corner.
  if (FFont.Escapement != 0) {
    p.translate(x, y);
    p.rotate(-FFont.Escapement / 10.0);
    p.translate(-x, -y);
  }
  if (FBrush.Style != bsClear) p.fillRect(QRect(x, y, w, h), ToQColor(FBrush.Color));
  p.setPen(ToQColor(FFont.Color));
  // drawText places the baseline, but y is the top of the text: y = 20 with an ascent of 12 draws
  // at 32.
  p.drawText(x, y + m.ascent(), s);
  FPenPos = {x + w, y};
  // The box of turned text is not worked out, so the whole canvas is reported.
  if (FFont.Escapement != 0)
    Changed({0, 0, Width(), Height()});
  else
    Changed({x, y, x + w, y + h});
}

void TPainterCanvas::TextRect(const TRect& r, int x, int y, const std::string& text) {
  if (!Paintable() || r.Right <= r.Left || r.Bottom <= r.Top) return;
  const QFont f = ToQFont(FFont);
  const QFontMetrics m(f);
  QPainter p(Image());
  Begin(p, false);
  // Intersecting keeps the canvas's own clip from Begin(); replacing it would let text escape that
  // clip.
  p.setClipRect(ToQRect(r), Qt::IntersectClip);
  // The background covers all of r, not just the text's extent as in TextOut().
  if (FBrush.Style != bsClear) p.fillRect(ToQRect(r), ToQColor(FBrush.Color));
  p.setFont(f);
  p.setPen(ToQColor(FFont.Color));
  p.drawText(x, y + m.ascent(), QString::fromStdString(text));
  Changed(r);
}

int TPainterCanvas::TextWidth(const std::string& text) {
  // Measured with the same font conversion as TextOut(), so the width equals how far that method
  // advances the pen.
  return QFontMetrics(ToQFont(FFont)).horizontalAdvance(QString::fromStdString(text));
}

int TPainterCanvas::TextHeight(const std::string&) { return QFontMetrics(ToQFont(FFont)).height(); }

void TPainterCanvas::SetClipRect(const TRect& rect) {
  TCanvas::SetClipRect(rect);
  // The rectangle and the region are alternatives: setting one drops the other, so the latest call
  // decides.
  FHasRegion = false;
}

void TPainterCanvas::ClearClip() {
  TCanvas::ClearClip();
  FHasRegion = false;
}

void TPainterCanvas::SetClipRegion(const TRegion& region) {
  TCanvas::ClearClip();
  // The flag is separate from the region because an empty region is a valid clip that hides
  // everything.
  FHasRegion = true;
  FRegion = region.Qt();
}

// Until this has run, the library does not use the desktop palette or create painter canvases for
// bitmaps. The factory hands a new canvas to its caller, who owns it.
void InstallGuiCanvas() {
  SetCanvasSysColorProc(&PaletteColor);
  SetBitmapCanvasFactory([](TBitmap* b) -> std::unique_ptr<TCanvas> { return std::make_unique<TPainterCanvas>(b); });
  InstallPrinter();
}
