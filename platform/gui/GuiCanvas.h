// The canvas on Qt: TCanvas (platform/core/Canvas.h) drawn with QPainter on a
// QImage, plus the pieces the painter brings: fonts, arcs, hatched brushes,
// wide and dashed pens, text, and clip regions (TRegion).
//
// Where QPainter and the class library differ, the class library's rule is
// kept (callers rely on it):
// - rectangles cover Left..Right-1 x Top..Bottom-1; LineTo leaves out its end
//   pixel (thin solid lines are drawn pixel by pixel for that reason);
// - an empty source or destination rectangle draws nothing (QPainter would
//   draw the whole image for a zero-width source);
// - a destination rectangle with exchanged edges draws mirrored (QPainter
//   would draw nothing);
// - copying or stretching a canvas onto itself goes through a temporary copy
//   (QPainter corrupts the overlap);
// - pen modes other than copy are raster operations: XOR twice restores.
//   The painter does them on 32-bit surfaces; other surfaces draw them pixel
//   by pixel.
//
// Ownership: a TPainterCanvas borrows its image or TBitmap (which must
// outlive it); TRegion owns its QRegion.
// Threads: a canvas is used by one thread at a time; canvases over a
// control's surface only by the user-interface thread.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRegion>

#include <functional>

#include "platform/core/Canvas.h"

class TBitmap;

// System colours (negative TColor values) resolved through the application
// palette; plain colours pass through.
QColor ToQColor(TCanvasColor color);
// The QFont for a font description: Height < 0 is the pixel size of the em,
// > 0 the cell height; weight, italic, underline, strike-out and the face
// (resolved by fontconfig; "Arial" finds a metric-compatible face).
QFont ToQFont(const TFont& font);
// A font description of a QFont (pixel size as a negative Height).
TFont FromQFont(const QFont& font);

// A clip region. Combining modes follow the platform's: 1 and, 2 or, 3 xor,
// 4 difference, 5 copy.
enum TRegionCombine : int { RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5 };
class TRegion {
public:
  TRegion() = default;
  static TRegion Rect(int x1, int y1, int x2, int y2);
  // Even-odd (alternate) fill, pixel centres inside the outline.
  static TRegion Polygon(const TPoint* points, int count);
  static TRegion RoundRect(int x1, int y1, int x2, int y2, int cornerWidth, int cornerHeight);
  static TRegion Ellipse(int x1, int y1, int x2, int y2);
  // this := a op b.
  void Combine(const TRegion& a, const TRegion& b, TRegionCombine mode);
  bool Contains(int x, int y) const { return FRegion.contains(QPoint(x, y)); }
  bool IsEmpty() const { return FRegion.isEmpty(); }
  TRect Bounds() const;
  const QRegion& Qt() const { return FRegion; }

private:
  QRegion FRegion;
};

class TPainterCanvas : public TCanvas {
public:
  // Over an image the caller keeps alive (a control's surface).
  explicit TPainterCanvas(QImage* image);
  // Over the rows of a TBitmap (wrapped without copying, re-wrapped when the
  // bitmap changes size or format). 1- and 8-bit bitmaps draw pixel by pixel
  // through their colour table (nearest entry).
  explicit TPainterCanvas(TBitmap* bitmap);

  int Width() const override;
  int Height() const override;
  void SetPixel(int x, int y, TCanvasColor color) override;
  TCanvasColor GetPixel(int x, int y) const override;
  void InvertPixel(int x, int y) override;

  void LineTo(int x, int y) override;
  void FillRect(const TRect& rect) override;
  void Rectangle(int x1, int y1, int x2, int y2) override;
  void Polygon(const TPoint* points, int count) override;
  void Ellipse(int x1, int y1, int x2, int y2) override;
  void Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) override;
  void RoundRect(int x1, int y1, int x2, int y2, int cornerWidth, int cornerHeight) override;
  void CopyRect(const TRect& dest, TCanvas* source, const TRect& sourceRect) override;
  void StretchDrawRect(const TRect& dest, const TBitmap* bitmap, const TRect& sourceRect) override;
  // Draws a QImage's rectangle stretched (the same rules as CopyRect).
  void StretchDrawImage(const TRect& dest, const QImage& image, const TRect& sourceRect);
  void TextOut(int x, int y, const std::string& text) override;
  void TextRect(const TRect& rect, int x, int y, const std::string& text) override;
  int TextWidth(const std::string& text) override;
  int TextHeight(const std::string& text) override;

  void SetClipRect(const TRect& rect) override;
  void ClearClip() override;
  // Clips to a region (empty region: nothing is drawn).
  void SetClipRegion(const TRegion& region);
  // Stretched copies filter smoothly (the class library's HALFTONE stretch
  // mode) instead of picking the nearest pixel; off at first.
  void SetSmoothStretch(bool on) { FSmoothStretch = on; }
  bool SmoothStretch() const { return FSmoothStretch; }

  // The image drawn on (null for a 1- or 8-bit TBitmap before its first use).
  QImage* Image() const;

  // Called after every drawing call (a control repaints its window).
  std::function<void(const TRect& changed)> OnChanged;
  // Counts the drawing calls made so far, single pixels included: whoever
  // writes the image's rows itself compares it to notice other drawings.
  uint64_t DrawCount() const { return FDrawCount; }

protected:
  bool Visible(int x, int y) const override;

private:
  // Whether the painter can draw on the image with the pen's mode.
  bool PainterReady() const;
  bool Paintable() const;
  void Begin(class QPainter& p, bool forPen) const;
  void Changed(const TRect& r);
  void SyncBitmap() const;

  QImage* FImage = nullptr;
  TBitmap* FBitmap = nullptr;
  mutable QImage FWrapped;
  mutable uint64_t FWrappedGeneration = ~uint64_t(0);
  bool FHasRegion = false;
  QRegion FRegion;
  bool FSmoothStretch = false;
  uint64_t FDrawCount = 0;
};

// Installs the canvas factory of TBitmap and the system colour lookup of the
// canvases; called by TApplication's constructor (tests may call it alone).
void InstallGuiCanvas();
