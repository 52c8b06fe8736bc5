/*
 * Paints what lies behind and around an image: a solid, hatched, chessboard or gradient fill,
 * diagonals, or an edge or shadow around the image, with wallpaper on top. DrawBackground collects
 * a view's size and colour into a parameter block and passes it to PaintViewBackground, which
 * picks the helper for the style. The helpers change the canvas brush and pen freely, because
 * PaintViewBackground saves both first and restores them before the wallpaper. Most drawing goes
 * through the canvas, but the direct chessboard writes into the bitmap's rows, so that bitmap must
 * be the one the canvas draws on.
 */
#include "imaging/views/PxViewBackground.h"

#include <algorithm>

#include "imaging/model/PxCore.h"
#include "imaging/model/PxShadow.h"
#include "imaging/model/PxRender.h"
#include "imaging/views/PxViewControl.h"
#include "imaging/views/PxViewModule.h"
#include "platform/core/Graphics.h"

namespace {

constexpr TCanvasColor ButtonFace = static_cast<TCanvasColor>(0xFF00000F);

// Leaves the brush solid, whatever style was asked for, so a hatch does not carry over into the
// next fill.
void Fill(TCanvas* c, const TRect& r, TCanvasColor colour, TBrushStyle style) {
  if (style != bsSolid && style != bsClear) {
    c->Brush().Style = bsSolid;
    c->Brush().Color = 0xFFFFFF;
    c->FillRect(r);
  }
  c->Brush().Style = style;
  c->Brush().Color = colour;
  c->FillRect(r);
  c->Brush().Style = bsSolid;
}

// The bitwise inverse of the colour value (of the value, not of a resolved
// system colour), kept to the 24 colour bits: the inverse of a plain colour
// would otherwise land in the system-colour range and name an arbitrary one.
TCanvasColor InverseValue(TCanvasColor c) { return static_cast<TCanvasColor>(~static_cast<uint32_t>(c) & 0xFFFFFF); }

// Turns a system colour into a plain one with red in the low byte and blue in the third, so that
// callers can shift the channels out.
TCanvasColor Resolved(TCanvasColor c) {
  const TRGBColor rgb = ColorToRGBColor(c);
  return rgb.r | (rgb.g << 8) | (rgb.b << 16);
}

void Chessboard(const TPxBackgroundParams& p, const TRect& area) {
  // A size of 0 or less would keep the square loops below from advancing.
  const int size = std::max(p.ChessboardSize, 1);
  // Colour A is resolved, but B inverts the stored value: the default background 0xFF00000F gives
  // B as 0xFFFFF0, whatever colour A resolves to.
  const TCanvasColor a = Resolved(p.Background), b = InverseValue(p.Background);
  if (p.Bitmap && p.Bitmap->PixelFormat() == pf24bit && p.ChessboardMode == bsSolid) {
    // Direct pixels; the counters flip after ChessboardSize + 1 pixels the
    // first time and every ChessboardSize pixels after.
    const uint8_t ca[3] = {uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
    // Pixels in a 24-bit row are stored blue, green, red, the reverse of the byte order in the
    // colour value.
    const uint8_t cb[3] = {uint8_t(b >> 16), uint8_t(b >> 8), uint8_t(b)};
    bool rowStart = true;  // colour A
    int rc = 0;
    for (int y = area.Top; y < area.Bottom; ++y) {
      // Rows and columns outside the bitmap are skipped but still counted, so the pattern stays
      // anchored to the area's corner when part of it is off the bitmap.
      uint8_t* row = (y >= 0 && y < p.Bitmap->Height()) ? p.Bitmap->ScanLine(y) : nullptr;
      bool colour = rowStart;
      int cc = 0;
      for (int x = area.Left; x < area.Right; ++x) {
        if (row && x >= 0 && x < p.Bitmap->Width()) std::copy(colour ? ca : cb, (colour ? ca : cb) + 3, row + x * 3);
        // The test comes before the increment, which makes the first run one longer: with size 16,
        // pixels 0 to 16 are A and 17 to 32 are B. Rows follow the same count.
        if (cc == size) {
          colour = !colour;
          cc = 0;
        }
        ++cc;
      }
      if (rc == size) {
        rowStart = !rowStart;
        rc = 0;
      }
      ++rc;
    }
    return;
  }
  // Squares of exactly ChessboardSize, the first in colour B.
  bool bandStart = false;  // false: colour B
  // Squares at the right and bottom are cut to the area: with size 16 and width 40, the last
  // column is 8 wide.
  for (int y = area.Top; y < area.Bottom; y += size) {
    bool colour = bandStart;
    for (int x = area.Left; x < area.Right; x += size) {
      Fill(p.Canvas, {x, y, std::min(x + size, area.Right), std::min(y + size, area.Bottom)}, colour ? a : b,
           p.ChessboardMode);
      colour = !colour;
    }
    bandStart = !bandStart;
  }
}

// The right and bottom arguments lie one past the edge, hence the -1; the second bevel sits one
// pixel inside the first.
void SunkenEdge(TCanvas* c, int l, int t, int r, int b) {
  // Outer: shadow top-left, highlight bottom-right; inner: dark shadow and light.
  DrawBevel(c, l, t, r - 1, b - 1, static_cast<TCanvasColor>(0xFF000010), static_cast<TCanvasColor>(0xFF000014));
  DrawBevel(c, l + 1, t + 1, r - 2, b - 2, static_cast<TCanvasColor>(0xFF000015),
            static_cast<TCanvasColor>(0xFF000016));
}

void WallPaper(const TPxBackgroundParams& p) {
  const TBitmap* w = p.WallPaper;
  // Besides skipping needless work, the empty test protects the tile loops, which step by the
  // picture's size and would not advance if it were 0.
  if (!w || w->Empty()) return;
  switch (p.WallPaperStyle) {
    case pxwoNormal: p.Canvas->Draw(0, 0, w); break;
    case pxwoStretch: p.Canvas->StretchDraw({0, 0, p.Width, p.Height}, w); break;
    case pxwoTile:
      for (int y = 0; y < p.Height; y += w->Height())
        for (int x = 0; x < p.Width; x += w->Width()) p.Canvas->Draw(x, y, w);
      break;
  }
}

}  // namespace

bool LoadGradientFill() { return true; }

// Draws one strip per pixel along the gradient's direction and puts the caller's brush back
// afterwards.
bool GradientFillRect(const TRect& r, TCanvas* c, TCanvasColor c1, TCanvasColor c2, bool vertical) {
  if (!c || r.Right <= r.Left || r.Bottom <= r.Top) return false;
  const TCanvasColor a = Resolved(c1), b = Resolved(c2);
  const int n = vertical ? r.Bottom - r.Top : r.Right - r.Left;
  const TBrush saved = c->Brush();
  c->Brush().Style = bsSolid;
  for (int i = 0; i < n; ++i) {
    auto mix = [&](int shift) {
      const int x = (a >> shift) & 255, y = (b >> shift) & 255;
      // Dividing by n - 1 makes the last strip exactly the second colour. From 0 to 255 over 5
      // strips, the middle one is 127 and the last 255. A single strip takes the first colour,
      // avoiding a division by zero.
      return n > 1 ? x + (y - x) * i / (n - 1) : x;
    };
    c->Brush().Color = mix(0) | (mix(8) << 8) | (mix(16) << 16);
    if (vertical)
      c->FillRect({r.Left, r.Top + i, r.Right, r.Top + i + 1});
    else
      c->FillRect({r.Left + i, r.Top, r.Left + i + 1, r.Bottom});
  }
  c->Brush() = saved;
  return true;
}

void PaintViewBackground(const TPxBackgroundParams& p) {
  TCanvas* c = p.Canvas;
  if (!c) return;
  const TRect area{p.Left, p.Top, p.Left + p.Width, p.Top + p.Height};
  // The default image rectangle is all zeros and so counts as tiny, which turns off edges and
  // shadows for callers that have no image.
  const bool tiny = p.ImageRight - p.ImageLeft < 2 || p.ImageBottom - p.ImageTop < 2;
  const TBrush savedBrush = c->Brush();
  const TPen savedPen = c->Pen();
  // Also serves the two cropped styles while designing, when only the plain fill is drawn. The
  // fill has to precede the shadow, since it covers the whole area and would erase it.
  auto softShadow = [&] {
    if (p.Designing) {
      Fill(c, area, p.Background, bsSolid);
    } else if (p.Bitmap) {
      Fill(c, area, p.Background, bsSolid);
      if (!tiny) PaintBlurredShadow(p.Bitmap, p.ImageLeft, p.ImageTop, p.ImageRight, p.ImageBottom, p.Background);
    }
  };
  switch (p.Style) {
    case pxbsSolid: Fill(c, area, p.Background, bsSolid); break;
    case pxbsHorizontal: Fill(c, area, p.Background, bsHorizontal); break;
    case pxbsVertical: Fill(c, area, p.Background, bsVertical); break;
    case pxbsFDiagonal: Fill(c, area, p.Background, bsFDiagonal); break;
    case pxbsBDiagonal: Fill(c, area, p.Background, bsBDiagonal); break;
    case pxbsCross: Fill(c, area, p.Background, bsCross); break;
    case pxbsDiagCross: Fill(c, area, p.Background, bsDiagCross); break;
    case pxbsChessboard: Chessboard(p, area); break;
    case pxbsDiagonals:
      Fill(c, area, p.Background, bsSolid);
      c->Pen().Style = psSolid;
      // Sets each pen property used, because the caller's pen may have another mode, width or
      // style.
      c->Pen().Mode = pmCopy;
      c->Pen().Width = 1;
      c->Pen().Color = InverseValue(p.Background);
      c->MoveTo(area.Left, area.Top);
      c->LineTo(area.Right, area.Bottom);
      c->MoveTo(area.Right, area.Top);
      c->LineTo(area.Left, area.Bottom);
      break;
    case pxbsCropped:
      if (p.Designing) {
        softShadow();
      } else {
        Fill(c, area, ButtonFace, bsSolid);
        // The edge is drawn outside the image rectangle, by the edge thickness on each side, so it
        // takes no image pixels.
        if (!tiny)
          SunkenEdge(c, p.ImageLeft - EdgeWidth, p.ImageTop - EdgeHeight, p.ImageRight + EdgeWidth,
                     p.ImageBottom + EdgeHeight);
      }
      break;
    case pxbsCropShadow:
      if (p.Designing) {
        softShadow();
      } else {
        Fill(c, area, p.Background, bsSolid);
        if (!tiny) {
          // The two strips lie just outside the image and meet at its lower right corner. For an
          // image ending at (100, 80), the right strip covers x 100 to 105 down to 83, and the
          // bottom one y 80 to 85 across to 104.
          PaintVerticalShadow(c, p.Bitmap, p.ImageRight, p.ImageTop, p.ImageRight + 5, p.ImageBottom + 3, 2,
                              p.Background);
          PaintHorizontalShadow(c, p.Bitmap, p.ImageLeft, p.ImageBottom, p.ImageRight + 4, p.ImageBottom + 5, 2,
                                p.Background);
        }
      }
      break;
    case pxbsGradient:
      if (LoadGradientFill()) GradientFillRect(area, c, p.Background, p.GradientEndColor, true);
      break;
    case pxbsSoftShadow: softShadow(); break;
    default: break;
  }
  // Restored before the wallpaper so that it is drawn with the caller's settings, and for unknown
  // styles too.
  c->Brush() = savedBrush;
  c->Pen() = savedPen;
  WallPaper(p);
}

// Bitmap stays null and the image rectangle empty, so a chessboard is drawn as canvas squares and
// the cropped styles come out as plain fills.
void DrawBackground(TPxViewControl* view, TCanvas* canvas, TPxBackgroundStyle style, const TBitmap* wallPaper,
                    TPxWallPaperStyle wallPaperStyle, int chessboardSize, TBrushStyle chessboardMode,
                    TCanvasColor gradientEnd) {
  if (!view || !canvas) return;
  TPxBackgroundParams p;
  p.Canvas = canvas;
  p.Width = view->ClientWidth();
  p.Height = view->ClientHeight();
  p.Background = view->Background();
  p.Style = style;
  p.ChessboardSize = chessboardSize;
  p.ChessboardMode = chessboardMode;
  p.GradientEndColor = gradientEnd;
  p.WallPaper = wallPaper;
  p.WallPaperStyle = wallPaperStyle;
  PaintViewBackground(p);
}
