// The drawing surface stand-in: the class library's canvas as the image code
// and the views draw with it.
//
// TCanvas is an interface with a pen, a brush and a font (plain values, no
// windowing objects) and the drawing calls. Its own implementations work
// through the five pixel primitives, so that a canvas over plain rows
// (TBitmapCanvas) draws lines, rectangles, polygons, ellipses and bitmaps on
// any thread. The windowing layer (platform/gui) implements the same
// interface over a painter and adds text, arcs, hatched brushes, wide pens and
// clip regions; TBitmap::Canvas hands out that canvas once the windowing layer
// has installed its factory.
//
// Pixel rules (the class library's, which callers rely on): rectangles cover
// Left..Right-1 and Top..Bottom-1; LineTo leaves out its end pixel; an empty
// or inverted destination rectangle of FillRect draws nothing; polygons fill
// by the alternate (even-odd) rule.
//
// Threads: a canvas belongs to the thread that draws on it; canvases over
// windows or the painter are for the user-interface thread only.
// Ownership: a canvas borrows its bitmap; the pen, brush and font are its own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/Types.h"

class TBitmap;

// Red in bits 0-7, green 8-15, blue 16-23 (the class library's TColor).
// Negative values name system colours (resolved through ResolveCanvasColor).
using TCanvasColor = int32_t;

// System colours resolve through this lookup (low byte of a negative colour
// -> RGB colour); the windowing layer installs the palette's. Without it,
// system colours resolve to fixed defaults (button face 0xF0F0F0, window
// white, window text black, highlight 0xD77800).
using TCanvasSysColorProc = TCanvasColor (*)(int index);
void SetCanvasSysColorProc(TCanvasSysColorProc proc);
TCanvasColor ResolveCanvasColor(TCanvasColor color);

enum TPenStyle : uint8_t { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
// Raster operations of the pen (and of fills drawn by the pen's mode).
enum TPenMode : uint8_t {
  pmBlack, pmWhite, pmNop, pmNot, pmCopy, pmNotCopy, pmMergePenNot, pmMaskPenNot,
  pmMergeNotPen, pmMaskNotPen, pmMerge, pmNotMerge, pmMask, pmNotMask, pmXor, pmNotXor
};
enum TBrushStyle : uint8_t { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };

// Device capability indices of GetDeviceCaps (the platform's numbers).
enum TDeviceCapIndex : int {
  HORZSIZE = 4, VERTSIZE = 6, HORZRES = 8, VERTRES = 10, LOGPIXELSX = 88, LOGPIXELSY = 90,
  PHYSICALWIDTH = 110, PHYSICALHEIGHT = 111, PHYSICALOFFSETX = 112, PHYSICALOFFSETY = 113
};

struct TPen {
  TCanvasColor Color = 0;
  int Width = 1;
  TPenStyle Style = psSolid;
  TPenMode Mode = pmCopy;
};

struct TBrush {
  TCanvasColor Color = 0xFFFFFF;
  TBrushStyle Style = bsSolid;
};

// Font style bits (the class library's TFontStyles as a set).
enum : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// The platform's LOGFONT record with an 8-bit face name: 60 bytes, as stored
// in settings and annotation streams.
#pragma pack(push, 1)
struct TLogFont {
  int32_t lfHeight = 0;
  int32_t lfWidth = 0;
  int32_t lfEscapement = 0;
  int32_t lfOrientation = 0;
  int32_t lfWeight = 0;
  uint8_t lfItalic = 0;
  uint8_t lfUnderline = 0;
  uint8_t lfStrikeOut = 0;
  uint8_t lfCharSet = 0;
  uint8_t lfOutPrecision = 0;
  uint8_t lfClipPrecision = 0;
  uint8_t lfQuality = 0;
  uint8_t lfPitchAndFamily = 0;
  char lfFaceName[32] = {};
};
#pragma pack(pop)
static_assert(sizeof(TLogFont) == 60);

// A font description. Height < 0 is the character height in pixels (the
// class library's convention); Height > 0 the cell height. Size is in points
// at PixelsPerInch.
struct TFont {
  std::string Name = "Arial";
  int Height = -13;
  int PixelsPerInch = 96;
  int Weight = 400;  // 700 and above is bold
  uint8_t Style = 0;  // fsItalic, fsUnderline, fsStrikeOut (fsBold follows Weight)
  int Escapement = 0;  // tenths of a degree, counter-clockwise
  uint8_t Charset = 1;  // default character set
  TCanvasColor Color = 0;

  int Size() const;
  void SetSize(int points);
  uint8_t Styles() const { return static_cast<uint8_t>((Style & ~fsBold) | (Weight >= 700 ? fsBold : 0)); }
  void SetStyles(uint8_t styles);
  // Byte-exact conversion; a face name longer than 31 bytes is cut.
  TLogFont ToLogFont() const;
  void AssignLogFont(const TLogFont& lf);
  bool operator==(const TFont&) const = default;
};

class TCanvas {
public:
  virtual ~TCanvas() = default;

  // --- the pixel surface every canvas provides
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  // Sets one pixel to an RGB colour (system colours are resolved by the caller).
  virtual void SetPixel(int x, int y, TCanvasColor color) = 0;
  // The pixel's RGB colour; 0 outside the canvas.
  virtual TCanvasColor GetPixel(int x, int y) const = 0;
  // Complements every colour bit of one pixel (an XOR with white).
  virtual void InvertPixel(int x, int y) = 0;

  // --- the device behind the canvas (readable at any time, also on a
  // printer outside a print job). A canvas on an image answers its size in
  // pixels and DeviceDpi (96 unless set): LOGPIXELSX/Y the resolution,
  // HORZRES/VERTRES and PHYSICALWIDTH/HEIGHT the size, offsets 0,
  // HORZSIZE/VERTSIZE the size in millimetres. A printer's canvas answers
  // the printable area (HORZRES/VERTRES), the whole sheet (PHYSICAL*) and
  // the printable area's offset on the sheet. Unknown indices give 0.
  virtual int GetDeviceCaps(int index) const;
  int DeviceDpi() const { return FDeviceDpi; }
  void SetDeviceDpi(int dpi) { FDeviceDpi = dpi; }

  // --- drawing state
  TPen& Pen() { return FPen; }
  TBrush& Brush() { return FBrush; }
  TFont& Font() { return FFont; }
  TPoint PenPos() const { return FPenPos; }
  void MoveTo(int x, int y) { FPenPos = {x, y}; }

  // --- drawing (the pen's mode applies to lines; fills use the brush)
  // A line from the pen position to (x, y) without its end pixel; the pen
  // position moves there.
  virtual void LineTo(int x, int y);
  virtual void Polyline(const TPoint* points, int count);
  // Brush fill of Left..Right-1 x Top..Bottom-1; nothing when empty.
  virtual void FillRect(const TRect& rect);
  // A one-pixel frame in the brush colour around the rectangle.
  virtual void FrameRect(const TRect& rect);
  // Brush interior and pen outline over x1..x2-1, y1..y2-1 (corners in any order).
  virtual void Rectangle(int x1, int y1, int x2, int y2);
  // Even-odd fill with the brush, outline with the pen (closed).
  virtual void Polygon(const TPoint* points, int count);
  // The ellipse inscribed in x1..x2-1, y1..y2-1.
  virtual void Ellipse(int x1, int y1, int x2, int y2);
  // Copies the source canvas's rectangle into dest, stretched by nearest
  // pixel; mirrored when dest has exchanged edges; nothing when either is
  // empty. Copying a canvas onto itself goes through a temporary copy.
  virtual void CopyRect(const TRect& dest, TCanvas* source, const TRect& sourceRect);
  // Draws a bitmap at (x, y) unscaled.
  virtual void Draw(int x, int y, const TBitmap* bitmap);
  // Draws the whole bitmap stretched into dest (mirrored when dest's edges
  // are exchanged).
  virtual void StretchDraw(const TRect& dest, const TBitmap* bitmap);
  // Draws the bitmap's sourceRect stretched into dest; empty rectangles draw
  // nothing.
  virtual void StretchDrawRect(const TRect& dest, const TBitmap* bitmap, const TRect& sourceRect);

  // --- text and curves: the windowing layer's canvas draws them; a canvas
  // over plain rows has no fonts (text measures 0 and is not drawn) and
  // draws no arcs.
  virtual void TextOut(int x, int y, const std::string& text);
  virtual void TextRect(const TRect& rect, int x, int y, const std::string& text);
  virtual int TextWidth(const std::string& text);
  virtual int TextHeight(const std::string& text);
  TSize TextExtent(const std::string& text) { return {TextWidth(text), TextHeight(text)}; }
  virtual void Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);
  virtual void RoundRect(int x1, int y1, int x2, int y2, int cornerWidth, int cornerHeight);

  // --- clipping (a rectangle here; the windowing layer adds regions)
  virtual void SetClipRect(const TRect& rect);
  virtual void ClearClip();
  bool HasClip() const { return FHasClip; }
  TRect ClipRect() const;

protected:
  // Applies the pen's mode to one pixel in the pen colour, honouring the clip.
  void PlotPen(int x, int y, TCanvasColor penColor);
  // Whether a pixel lies inside the canvas and the clip (the windowing
  // layer's canvas adds its clip region).
  virtual bool Visible(int x, int y) const;
  // The brush's value at a pixel: false where a hatch leaves the background.
  bool BrushCovers(int x, int y) const;
  void FillSpan(int x1, int x2, int y, TCanvasColor color);
  // Whether the pen's dash pattern draws its pixel number `step` (counted
  // along the line from its start); always true for solid pens. Cosmetic
  // patterns as the platform draws one-pixel pens: dash 18 on 6 off, dot 3/3,
  // dash-dot 9/6/3/6, dash-dot-dot 9/3/3/3/3/3.
  bool PenPatternOn(int step) const;

  TPen FPen;
  TBrush FBrush;
  TFont FFont;
  TPoint FPenPos;
  bool FHasClip = false;
  TRect FClip;
  int FDeviceDpi = 96;
};

// A canvas over the rows of a 24- or 32-bit TBitmap (row y top-down, blue,
// green, red in memory). Bitmaps of other formats draw nothing and read as
// black.
class TBitmapCanvas : public TCanvas {
public:
  explicit TBitmapCanvas(TBitmap* bitmap) : FBitmap(bitmap) {}
  int Width() const override;
  int Height() const override;
  void SetPixel(int x, int y, TCanvasColor color) override;
  TCanvasColor GetPixel(int x, int y) const override;
  void InvertPixel(int x, int y) override;

private:
  uint8_t* PixelAt(int x, int y) const;
  TBitmap* FBitmap;
};
