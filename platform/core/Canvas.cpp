/*
 * Draws lines, shapes and bitmaps in software, pixel by pixel, on top of the few primitives a
 * canvas supplies: SetPixel, GetPixel, InvertPixel and its size. Outlines pass through PlotPen,
 * which applies the clip and the pen mode; rectangle and polygon fills pass through FillSpan,
 * which applies the clip and the brush pattern. Colours are 0xBBGGRR, and system colours are
 * resolved before drawing starts. TBitmapCanvas supplies the primitives for 24-bit and 32-bit
 * bitmaps. Right and bottom edges of rectangles are exclusive.
 */
#include "platform/core/Canvas.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/core/Graphics.h"

namespace {

// Atomic, so it can be replaced while another thread resolves colours.
std::atomic<TCanvasSysColorProc> GSysColorProc{nullptr};

// Values are 0xBBGGRR: 0xD77800 is blue D7, green 78 and red 0.
TCanvasColor DefaultSysColor(int index) {
  switch (index) {
    case 5:  // window
      return 0xFFFFFF;
    case 8:   // window text
    case 18:  // button text
      return 0x000000;
    case 13:  // highlight
      return 0xD77800;
    case 14:  // highlight text
      return 0xFFFFFF;
    case 16:  // button shadow
      return 0xA0A0A0;
    case 20:  // button highlight
      return 0xFFFFFF;
    default:  // button face and the rest
      return 0xF0F0F0;
  }
}

// Combines pen and destination bit by bit. With pmXor, pen 0x0000FF on 0xFFFFFF gives 0xFFFF00,
// and a second pass gives 0xFFFFFF back. The complements set the top byte too, hence the mask at
// the end.
TCanvasColor ApplyMode(TPenMode mode, TCanvasColor pen, TCanvasColor dest) {
  const uint32_t p = static_cast<uint32_t>(pen) & 0xFFFFFF, d = static_cast<uint32_t>(dest) & 0xFFFFFF;
  uint32_t r;
  switch (mode) {
    case pmBlack: r = 0; break;
    case pmWhite: r = 0xFFFFFF; break;
    case pmNop: r = d; break;
    case pmNot: r = ~d; break;
    case pmCopy: r = p; break;
    case pmNotCopy: r = ~p; break;
    case pmMergePenNot: r = p | ~d; break;
    case pmMaskPenNot: r = p & ~d; break;
    case pmMergeNotPen: r = ~p | d; break;
    case pmMaskNotPen: r = ~p & d; break;
    case pmMerge: r = p | d; break;
    case pmNotMerge: r = ~(p | d); break;
    case pmMask: r = p & d; break;
    case pmNotMask: r = ~(p & d); break;
    case pmXor: r = p ^ d; break;
    case pmNotXor: r = ~(p ^ d); break;
    default: r = p; break;
  }
  return static_cast<TCanvasColor>(r & 0xFFFFFF);
}

// Every pixel of a Bresenham line from (x1, y1) towards (x2, y2), the end
// pixel left out.
template <class F>
void WalkLine(int x1, int y1, int x2, int y2, F&& plot) {
  // dy is kept negative, so err holds the balance of both directions in one number. From (0, 0) to
  // (3, 1) it starts at 2, and the pixels are (0, 0), (1, 0) and (2, 1). Equal ends plot nothing.
  int dx = std::abs(x2 - x1), dy = -std::abs(y2 - y1);
  const int sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
  int err = dx + dy;
  int x = x1, y = y1;
  while (x != x2 || y != y2) {
    plot(x, y);
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

// The caller must keep x within the bitmap. Palette formats look the colour up; the others store
// blue, green, red. A missing row or another format gives 0, which is black.
TCanvasColor BitmapPixel(const TBitmap* b, int x, int y) {
  const uint8_t* row = b->ScanLine(y);
  if (!row) return 0;
  auto fromQuad = [](const TRGBQuad& q) { return q.rgbRed | (q.rgbGreen << 8) | (q.rgbBlue << 16); };
  switch (b->PixelFormat()) {
    // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 5.
    case pf1bit: return fromQuad(b->GetColor((row[x >> 3] >> (7 - (x & 7))) & 1));
    // Even columns use the upper half of the byte: x = 5 is the lower half of byte 2.
    case pf4bit: return fromQuad(b->GetColor((row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15));
    case pf8bit: return fromQuad(b->GetColor(row[x]));
    case pf24bit: {
      const uint8_t* p = row + static_cast<int64_t>(x) * 3;
      return p[2] | (p[1] << 8) | (p[0] << 16);
    }
    case pf32bit: {
      const uint8_t* p = row + static_cast<int64_t>(x) * 4;
      return p[2] | (p[1] << 8) | (p[0] << 16);
    }
    default: return 0;
  }
}

}  // namespace

void SetCanvasSysColorProc(TCanvasSysColorProc proc) { GSysColorProc.store(proc); }

// A negative value names a system colour by its low byte, so 0xFF000005 is index 5. Other values
// are plain colours, cut to 24 bits.
TCanvasColor ResolveCanvasColor(TCanvasColor color) {
  if (color >= 0) return color & 0xFFFFFF;
  const int index = color & 0xFF;
  // Loaded once into p, so that a change to null by another thread cannot come between test and
  // call.
  if (TCanvasSysColorProc p = GSysColorProc.load()) return p(index) & 0xFFFFFF;
  return DefaultSysColor(index);
}

// --- TFont

int TFont::Size() const {
  // A resolution that is not set counts as 96, here and in SetSize.
  const int ppi = PixelsPerInch > 0 ? PixelsPerInch : 96;
  const int h = Height < 0 ? -Height : Height;
  // The sign of Height does not matter here: -16 at 96 pixels per inch is 12 points.
  return static_cast<int>(std::lround(h * 72.0 / ppi));
}

void TFont::SetSize(int points) {
  const int ppi = PixelsPerInch > 0 ? PixelsPerInch : 96;
  // A negative height means the character height without the internal leading, as in a Windows
  // LOGFONT. 10 points at 96 pixels per inch become -13, which Size rounds back to 10.
  Height = -static_cast<int>(std::lround(points * ppi / 72.0));
}

// Bold is held in Weight and the other styles in Style, so any other weight set before is replaced
// by 400 or 700.
void TFont::SetStyles(uint8_t styles) {
  Weight = (styles & fsBold) ? 700 : 400;
  Style = styles & (fsItalic | fsUnderline | fsStrikeOut);
}

TLogFont TFont::ToLogFont() const {
  TLogFont lf;
  lf.lfHeight = Height;
  lf.lfEscapement = Escapement;
  // Same angle as the escapement, so the characters turn together with their line.
  lf.lfOrientation = Escapement;
  lf.lfWeight = Weight;
  lf.lfItalic = (Style & fsItalic) ? 1 : 0;
  lf.lfUnderline = (Style & fsUnderline) ? 1 : 0;
  lf.lfStrikeOut = (Style & fsStrikeOut) ? 1 : 0;
  lf.lfCharSet = Charset;
  // Takes at most 31 bytes, so a longer name is cut.
  std::memcpy(lf.lfFaceName, Name.data(), std::min<size_t>(Name.size(), 31));
  return lf;
}

void TFont::AssignLogFont(const TLogFont& lf) {
  Height = lf.lfHeight;
  Escapement = lf.lfEscapement;
  // Weight 0 means "default" in a LOGFONT; it is stored as normal weight.
  Weight = lf.lfWeight == 0 ? 400 : lf.lfWeight;
  Style = static_cast<uint8_t>((lf.lfItalic ? fsItalic : 0) | (lf.lfUnderline ? fsUnderline : 0) |
                               (lf.lfStrikeOut ? fsStrikeOut : 0));
  Charset = lf.lfCharSet;
  // strnlen, because a name that fills the array has no terminating zero.
  Name.assign(lf.lfFaceName, strnlen(lf.lfFaceName, sizeof lf.lfFaceName));
}

// --- TCanvas: drawing through the pixel primitives

bool TCanvas::Visible(int x, int y) const {
  if (x < 0 || y < 0 || x >= Width() || y >= Height()) return false;
  return !FHasClip || (x >= FClip.Left && x < FClip.Right && y >= FClip.Top && y < FClip.Bottom);
}

void TCanvas::PlotPen(int x, int y, TCanvasColor penColor) {
  if (!Visible(x, y)) return;
  // Copying and inverting need no look at the old pixel, and pmNop writes nothing; the remaining
  // modes read it and combine.
  if (FPen.Mode == pmCopy)
    SetPixel(x, y, penColor);
  else if (FPen.Mode == pmNot)
    InvertPixel(x, y);
  else if (FPen.Mode != pmNop)
    SetPixel(x, y, ApplyMode(FPen.Mode, penColor, GetPixel(x, y)));
}

bool TCanvas::BrushCovers(int x, int y) const {
  switch (FBrush.Style) {
    case bsSolid: return true;
    case bsClear: return false;
    // Hatches repeat every 8 pixels from the canvas origin.
    case bsHorizontal: return (y & 7) == 7;
    case bsVertical: return (x & 7) == 7;
    // Along a stripe x + y stays the same, so it rises to the right: (0, 7), (1, 6), (2, 5). With
    // x - y the stripes fall instead.
    case bsFDiagonal: return ((x + y) & 7) == 7;
    case bsBDiagonal: return ((x - y) & 7) == 0;
    case bsCross: return (x & 7) == 7 || (y & 7) == 7;
    case bsDiagCross: return ((x + y) & 7) == 7 || ((x - y) & 7) == 0;
  }
  return false;
}

// x2 is exclusive. Pixels in the gaps of a hatch are left as they are, not painted in a background
// colour.
void TCanvas::FillSpan(int x1, int x2, int y, TCanvasColor color) {
  for (int x = x1; x < x2; ++x)
    if (Visible(x, y) && BrushCovers(x, y)) SetPixel(x, y, color);
}

// Tells whether the pen is down at this step of a line. The tables alternate drawn and skipped
// lengths in pixels. Pens wider than one pixel are solid whatever their style.
bool TCanvas::PenPatternOn(int step) const {
  if (FPen.Width > 1) return true;
  static constexpr int dash[] = {18, 6}, dot[] = {3, 3}, dashDot[] = {9, 6, 3, 6}, dashDotDot[] = {9, 3, 3, 3, 3, 3};
  const int* pattern = nullptr;
  int n = 0;
  switch (FPen.Style) {
    case psDash: pattern = dash, n = 2; break;
    case psDot: pattern = dot, n = 2; break;
    case psDashDot: pattern = dashDot, n = 4; break;
    case psDashDotDot: pattern = dashDotDot, n = 6; break;
    default: return true;
  }
  int period = 0;
  for (int i = 0; i < n; ++i) period += pattern[i];
  // A dash has a period of 24: step 20 is past the 18 drawn pixels and falls into the gap, step 24
  // draws again.
  int at = step % period;
  for (int i = 0; i < n; ++i) {
    if (at < pattern[i]) return (i & 1) == 0;
    at -= pattern[i];
  }
  return true;
}

int TCanvas::GetDeviceCaps(int index) const {
  const int dpi = FDeviceDpi > 0 ? FDeviceDpi : 96;
  switch (index) {
    case LOGPIXELSX:
    // Gives the stored value as it is; the fallback to 96 serves only the sizes in millimetres
    // below.
    case LOGPIXELSY: return FDeviceDpi;
    case HORZRES:
    case PHYSICALWIDTH: return Width();
    case VERTRES:
    case PHYSICALHEIGHT: return Height();
    // Pixels to millimetres, rounded: 960 pixels at 96 dpi are 254 mm.
    case HORZSIZE: return static_cast<int>(Width() * 25.4 / dpi + 0.5);
    case VERTSIZE: return static_cast<int>(Height() * 25.4 / dpi + 0.5);
    default: return 0;
  }
}

// Leaves the end pixel out, so joined lines do not plot their common point twice, which would undo
// it in XOR mode. The dash pattern starts afresh with each call. The pen position moves even if
// the pen is clear.
void TCanvas::LineTo(int x, int y) {
  if (FPen.Style != psClear) {
    const TCanvasColor c = ResolveCanvasColor(FPen.Color);
    const int half = FPen.Width > 1 ? FPen.Width / 2 : 0;
    int step = 0;
    WalkLine(FPenPos.X, FPenPos.Y, x, y, [&](int px, int py) {
      if (!PenPatternOn(step++)) return;
      // Wide pens stamp a square at each step: width 3 covers offsets -1 to 1, width 4 covers -2
      // to 1.
      for (int oy = -half; oy <= (FPen.Width > 1 ? FPen.Width - 1 - half : 0); ++oy)
        for (int ox = -half; ox <= (FPen.Width > 1 ? FPen.Width - 1 - half : 0); ++ox) PlotPen(px + ox, py + oy, c);
    });
  }
  FPenPos = {x, y};
}

// Draws with LineTo but puts the pen position back afterwards. Fewer than two points draw nothing.
void TCanvas::Polyline(const TPoint* points, int count) {
  if (!points || count < 2) return;
  const TPoint saved = FPenPos;
  MoveTo(points[0].X, points[0].Y);
  for (int i = 1; i < count; ++i) LineTo(points[i].X, points[i].Y);
  // The class library draws the last point too.
  if (FPen.Style != psClear) PlotPen(points[count - 1].X, points[count - 1].Y, ResolveCanvasColor(FPen.Color));
  FPenPos = saved;
}

void TCanvas::FillRect(const TRect& r) {
  if (r.Right <= r.Left || r.Bottom <= r.Top || FBrush.Style == bsClear) return;
  const TCanvasColor c = ResolveCanvasColor(FBrush.Color);
  // Cutting to the canvas first keeps the work bounded for huge rectangles; FillSpan then applies
  // the clip.
  const int x1 = std::max(r.Left, 0), x2 = std::min(r.Right, Width());
  const int y1 = std::max(r.Top, 0), y2 = std::min(r.Bottom, Height());
  for (int y = y1; y < y2; ++y) FillSpan(x1, x2, y, c);
}

// One pixel wide and in the brush's colour; pen and brush style play no part. The tests for the
// second row and column keep a rectangle one pixel thick from being written twice.
void TCanvas::FrameRect(const TRect& r) {
  if (r.Right <= r.Left || r.Bottom <= r.Top) return;
  const TCanvasColor c = ResolveCanvasColor(FBrush.Color);
  for (int x = r.Left; x < r.Right; ++x) {
    if (Visible(x, r.Top)) SetPixel(x, r.Top, c);
    if (r.Bottom - 1 > r.Top && Visible(x, r.Bottom - 1)) SetPixel(x, r.Bottom - 1, c);
  }
  for (int y = r.Top + 1; y < r.Bottom - 1; ++y) {
    if (Visible(r.Left, y)) SetPixel(r.Left, y, c);
    if (r.Right - 1 > r.Left && Visible(r.Right - 1, y)) SetPixel(r.Right - 1, y, c);
  }
}

// Corners may come in either order. With a clear pen the frame width is 0 and the fill takes the
// whole area.
void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (x2 <= x1 || y2 <= y1) return;
  const bool outline = FPen.Style != psClear;
  const int w = outline ? std::max(FPen.Width, 1) : 0;
  if (FBrush.Style != bsClear) {
    const TCanvasColor c = ResolveCanvasColor(FBrush.Color);
    // The fill stops short of the frame, so pen modes there combine with the old picture and not
    // with the brush.
    for (int y = y1 + w; y < y2 - w; ++y) FillSpan(x1 + w, x2 - w, y, c);
  }
  if (!outline) return;
  const TCanvasColor pc = ResolveCanvasColor(FPen.Color);
  if (w == 1 && FPen.Style >= psDash && FPen.Style <= psDashDotDot) {
    // A patterned one-pixel frame: the pattern runs on round the frame
    // (clockwise from the top-left corner), each pixel visited once.
    int step = 0;
    auto plot = [&](int x, int y) {
      if (PenPatternOn(step++)) PlotPen(x, y, pc);
    };
    // The corners are shared out so that none is plotted twice: a 4 by 3 frame takes 4 + 2 + 3 + 1
    // = 10 pixels.
    for (int x = x1; x < x2; ++x) plot(x, y1);
    for (int y = y1 + 1; y < y2; ++y) plot(x2 - 1, y);
    if (y2 - 1 > y1)
      for (int x = x2 - 2; x >= x1; --x) plot(x, y2 - 1);
    if (x2 - 1 > x1)
      for (int y = y2 - 2; y > y1; --y) plot(x1, y);
    return;
  }
  // Each frame pixel once, so that XOR frames undo themselves.
  for (int y = y1; y < y2; ++y)
    for (int x = x1; x < x2; ++x) {
      // If the pen is too wide to leave an inside, the test never holds and the whole rectangle
      // takes the pen colour.
      const bool inner = x >= x1 + w && x < x2 - w && y >= y1 + w && y < y2 - w;
      if (!inner) PlotPen(x, y, pc);
    }
}

void TCanvas::Polygon(const TPoint* points, int count) {
  if (!points || count < 2) return;
  if (FBrush.Style != bsClear && count >= 3) {
    // Even-odd scan conversion at pixel centres.
    int ymin = points[0].Y, ymax = points[0].Y;
    for (int i = 1; i < count; ++i) {
      ymin = std::min(ymin, points[i].Y);
      ymax = std::max(ymax, points[i].Y);
    }
    ymin = std::max(ymin, 0);
    ymax = std::min(ymax, Height());
    const TCanvasColor c = ResolveCanvasColor(FBrush.Color);
    std::vector<double> xs;
    for (int y = ymin; y < ymax; ++y) {
      // Corners are whole numbers, so a line through the pixel centres never meets one exactly,
      // and each edge is clearly crossed or not.
      const double cy = y + 0.5;
      xs.clear();
      for (int i = 0; i < count; ++i) {
        const TPoint a = points[i], b = points[(i + 1) % count];
        // Both ends on the same side means no crossing. This also drops horizontal edges, which
        // would divide by zero below.
        if ((a.Y <= cy) == (b.Y <= cy)) continue;
        xs.push_back(a.X + (cy - a.Y) * (b.X - a.X) / static_cast<double>(b.Y - a.Y));
      }
      std::sort(xs.begin(), xs.end());
      // Crossings are taken in pairs, entering and leaving. A pixel belongs to the span if its
      // centre does: 2.5 to 6.0 fills pixels 2 to 5. Polygons that share an edge thus neither
      // overlap nor leave a gap there.
      for (size_t i = 0; i + 1 < xs.size(); i += 2)
        FillSpan(static_cast<int>(std::ceil(xs[i] - 0.5)), static_cast<int>(std::ceil(xs[i + 1] - 0.5)), y, c);
    }
  }
  if (FPen.Style != psClear) {
    const TPoint saved = FPenPos;
    // Starting at the last point closes the outline, and as LineTo skips its end, each corner is
    // plotted by the line that leaves it.
    MoveTo(points[count - 1].X, points[count - 1].Y);
    for (int i = 0; i < count; ++i) LineTo(points[i].X, points[i].Y);
    FPenPos = saved;
  }
}

void TCanvas::Ellipse(int x1, int y1, int x2, int y2) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  if (x2 <= x1 || y2 <= y1) return;
  const double cx = (x1 + x2) / 2.0, cy = (y1 + y2) / 2.0;
  const double rx = (x2 - x1) / 2.0, ry = (y2 - y1) / 2.0;
  const TCanvasColor bc = ResolveCanvasColor(FBrush.Color), pc = ResolveCanvasColor(FPen.Color);
  const bool outline = FPen.Style != psClear;
  // Tests a pixel centre against the ellipse made smaller by shrink on all sides. A pen wider than
  // the radius leaves no inside, so everything becomes outline.
  auto inside = [&](double px, double py, double shrink) {
    const double ax = rx - shrink, ay = ry - shrink;
    if (ax <= 0 || ay <= 0) return false;
    const double u = (px - cx) / ax, v = (py - cy) / ay;
    return u * u + v * v <= 1.0;
  };
  const double pw = outline ? std::max(FPen.Width, 1) : 0;
  for (int y = y1; y < y2; ++y)
    for (int x = x1; x < x2; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      if (!inside(px, py, 0)) continue;
      // The outline is the ring between the full ellipse and the one smaller by the pen width;
      // what remains goes to the brush.
      if (outline && !inside(px, py, pw))
        PlotPen(x, y, pc);
      else if (FBrush.Style != bsClear && Visible(x, y) && BrushCovers(x, y))
        SetPixel(x, y, bc);
    }
}

// Scales by picking the nearest source pixel. A destination with swapped edges mirrors the
// picture, while an empty or swapped source draws nothing.
void TCanvas::CopyRect(const TRect& dest, TCanvas* source, const TRect& sr) {
  if (!source) return;
  const int dw = dest.Right - dest.Left, dh = dest.Bottom - dest.Top;
  const int sw = sr.Right - sr.Left, sh = sr.Bottom - sr.Top;
  if (dw == 0 || dh == 0 || sw <= 0 || sh <= 0) return;
  // Read the source first: it may be this canvas.
  std::vector<TCanvasColor> pixels(static_cast<size_t>(sw) * sh);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) pixels[static_cast<size_t>(y) * sw + x] = source->GetPixel(sr.Left + x, sr.Top + y);
  const int adw = std::abs(dw), adh = std::abs(dh);
  const int x0 = std::min(dest.Left, dest.Right), y0 = std::min(dest.Top, dest.Bottom);
  for (int y = 0; y < adh; ++y) {
    // Four rows from two take source rows 0, 0, 1, 1, or 1, 1, 0, 0 when mirrored. The 64-bit
    // product keeps large sizes from overflowing.
    const int sy = static_cast<int>(static_cast<int64_t>(dh < 0 ? adh - 1 - y : y) * sh / adh);
    for (int x = 0; x < adw; ++x) {
      const int sx = static_cast<int>(static_cast<int64_t>(dw < 0 ? adw - 1 - x : x) * sw / adw);
      if (Visible(x0 + x, y0 + y)) SetPixel(x0 + x, y0 + y, pixels[static_cast<size_t>(sy) * sw + sx]);
    }
  }
}

void TCanvas::Draw(int x, int y, const TBitmap* bitmap) {
  if (!bitmap || bitmap->Empty()) return;
  StretchDrawRect({x, y, x + bitmap->Width(), y + bitmap->Height()}, bitmap,
                  {0, 0, bitmap->Width(), bitmap->Height()});
}

void TCanvas::StretchDraw(const TRect& dest, const TBitmap* bitmap) {
  if (!bitmap || bitmap->Empty()) return;
  StretchDrawRect(dest, bitmap, {0, 0, bitmap->Width(), bitmap->Height()});
}

// Scales and mirrors like CopyRect but reads the bitmap directly, without a copy in between.
void TCanvas::StretchDrawRect(const TRect& dest, const TBitmap* bitmap, const TRect& sr) {
  if (!bitmap || bitmap->Empty()) return;
  const int dw = dest.Right - dest.Left, dh = dest.Bottom - dest.Top;
  const int sw = sr.Right - sr.Left, sh = sr.Bottom - sr.Top;
  if (dw == 0 || dh == 0 || sw <= 0 || sh <= 0) return;
  const int adw = std::abs(dw), adh = std::abs(dh);
  const int x0 = std::min(dest.Left, dest.Right), y0 = std::min(dest.Top, dest.Bottom);
  // Only the part on the canvas is walked: with y0 at -10 the loop starts at row 10. The mapping
  // still uses the full height, so a picture partly off the canvas keeps its scale.
  const int ya = std::max(0, -y0), yb = std::min(adh, Height() - y0);
  const int xa = std::max(0, -x0), xb = std::min(adw, Width() - x0);
  for (int y = ya; y < yb; ++y) {
    const int sy = sr.Top + static_cast<int>(static_cast<int64_t>(dh < 0 ? adh - 1 - y : y) * sh / adh);
    // Source positions outside the bitmap are skipped and leave the canvas unchanged.
    if (sy < 0 || sy >= bitmap->Height()) continue;
    for (int x = xa; x < xb; ++x) {
      const int sx = sr.Left + static_cast<int>(static_cast<int64_t>(dw < 0 ? adw - 1 - x : x) * sw / adw);
      if (sx < 0 || sx >= bitmap->Width() || !Visible(x0 + x, y0 + y)) continue;
      SetPixel(x0 + x, y0 + y, BitmapPixel(bitmap, sx, sy));
    }
  }
}

// There is no text output at this level: TextOut just moves the pen position, and the measurements
// are 0.
void TCanvas::TextOut(int x, int y, const std::string&) { FPenPos = {x, y}; }
void TCanvas::TextRect(const TRect&, int, int, const std::string&) {}
int TCanvas::TextWidth(const std::string&) { return 0; }
int TCanvas::TextHeight(const std::string&) { return 0; }
void TCanvas::Arc(int, int, int, int, int, int, int, int) {}
// The corner sizes are ignored and the corners stay square.
void TCanvas::RoundRect(int x1, int y1, int x2, int y2, int, int) { Rectangle(x1, y1, x2, y2); }

// Replaces the previous clip rather than intersecting with it. An empty rectangle hides all
// drawing.
void TCanvas::SetClipRect(const TRect& rect) {
  FHasClip = true;
  FClip = rect;
}

void TCanvas::ClearClip() { FHasClip = false; }

// The clip cut to the canvas. If it lies wholly outside, the result is inverted: 200 to 300 on a
// canvas 100 wide gives left 200 and right 100.
TRect TCanvas::ClipRect() const {
  if (!FHasClip) return {0, 0, Width(), Height()};
  return {std::max(FClip.Left, 0), std::max(FClip.Top, 0), std::min(FClip.Right, Width()),
          std::min(FClip.Bottom, Height())};
}

// --- TBitmapCanvas

int TBitmapCanvas::Width() const { return FBitmap ? FBitmap->Width() : 0; }
int TBitmapCanvas::Height() const { return FBitmap ? FBitmap->Height() : 0; }

// Points to the blue byte of a pixel. Null for a missing bitmap, a position outside it or another
// pixel format; writes are then ignored and reads give 0.
uint8_t* TBitmapCanvas::PixelAt(int x, int y) const {
  if (!FBitmap || x < 0 || y < 0 || x >= FBitmap->Width() || y >= FBitmap->Height()) return nullptr;
  int bytes;
  switch (FBitmap->PixelFormat()) {
    case pf24bit: bytes = 3; break;
    case pf32bit: bytes = 4; break;
    default: return nullptr;
  }
  return FBitmap->ScanLine(y) + static_cast<int64_t>(x) * bytes;
}

void TBitmapCanvas::SetPixel(int x, int y, TCanvasColor color) {
  if (uint8_t* p = PixelAt(x, y)) {
    // The fourth byte of a 32-bit pixel is left as it is.
    p[0] = static_cast<uint8_t>(color >> 16);
    p[1] = static_cast<uint8_t>(color >> 8);
    p[2] = static_cast<uint8_t>(color);
  }
}

TCanvasColor TBitmapCanvas::GetPixel(int x, int y) const {
  if (const uint8_t* p = PixelAt(x, y)) return p[2] | (p[1] << 8) | (p[0] << 16);
  return 0;
}

// Inverting twice brings the old colour back, which PlotPen relies on for pmNot.
void TBitmapCanvas::InvertPixel(int x, int y) {
  if (uint8_t* p = PixelAt(x, y)) {
    p[0] = static_cast<uint8_t>(~p[0]);
    p[1] = static_cast<uint8_t>(~p[1]);
    p[2] = static_cast<uint8_t>(~p[2]);
  }
}
