// Drawing an image: stretching a source rectangle into a 24-bit image (the
// views' back buffers), copying a scaled rectangle with its alpha channel,
// sending a page to any canvas in bands, and two small canvas helpers.
//
// The TPxBitmap members declared in PxBitmap.h (StretchRectTo,
// StretchRectToTBitmap, DrawToTPxBitmap, DrawToTBitmap, StretchDrawTo,
// RenderToCanvas) are defined in PxRender.cpp; this header holds what they
// share with their callers.
//
// Threads: drawing reads the source through ScanLine, so a file-backed source
// must not be used by another thread meanwhile. Canvases follow their own
// thread rule (platform/core/Canvas.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/model/PxCore.h"
#include "platform/core/Canvas.h"
#include "platform/core/GlobalMemory.h"

class TBitmap;
class TPxBitmap;

// The maps StretchRectTo works with, which a view may keep between paints.
// ColumnMap[X] is the source column drawn at destination column X (-1 where
// nothing is drawn), RowMap[Y] likewise, both over the whole destination.
// Passed empty, they are built by the call and handed back; passed filled
// and sized to the destination, they are used as they are (entries outside
// the source are skipped). Owned by the caller.
struct TPxStretchTables {
  std::vector<int> ColumnMap;
  std::vector<int> RowMap;
  void Clear() {
    ColumnMap.clear();
    RowMap.clear();
  }
};

// 16.16 contrast factor: trunc((c / 10 + 1) * 65536) for c >= 0,
// trunc((1 - sqrt(-c) / 10) * 65536) below (never below 0).
int PxContrastFactor(int contrast);

// One channel of a blend: source s over destination d by mode 0..30 (the
// channel modes); other modes give d. Result 0..255.
uint8_t PxBlendChannel(int mode, int s, int d);
// A whole pixel (all modes 0..37, blue-green-red order); modes past 37 leave
// the destination unchanged.
void PxBlendPixel(int mode, const uint8_t* s, uint8_t* d);

// A frame in two colours with a solid copy-mode pen: left and top edges from
// (x1, y2) to (x1, y1) to (x2, y1) in topLeft, bottom and right edges from
// (x1, y2) to (x2, y2) to (x2, y1) in bottomRight (end pixels left out).
void DrawBevel(TCanvas* canvas, int x1, int y1, int x2, int y2, TCanvasColor topLeft, TCanvasColor bottomRight);

// A framed text box of the text's size + 12 kept inside the canvas: x and y
// are clamped (0 first, then canvas size - box size - 1) and returned; the
// area under the box is saved into `save` (pf24bit, box size) when given;
// the box is filled with the brush from 6 pixels in, framed with DrawBevel
// and the text written 9 pixels in with the font.
void DrawTextBox(TCanvas* canvas, int& x, int& y, const std::string& text, const TFont& font, const TBrush& brush,
                 TBitmap* save, int canvasWidth, int canvasHeight, TCanvasColor topLeft, TCanvasColor bottomRight);

// Draws the rectangle (sx, sy, sw, sh) of a packed DIB (header, colour table,
// bottom-up rows) stretched into (x, y, w, h) of the canvas with plain copy.
// A damaged or unsupported DIB draws nothing.
void _DIBDrawTo(TCanvas* canvas, HGLOBAL dib, int sx, int sy, int sw, int sh, int x, int y, int w, int h);
// Draws width x height pixels of the image from (sourceColumn, sourceRow)
// unscaled at (x, y), through a packed DIB.
void PrintPict(TCanvas* canvas, int x, int y, TPxBitmap* image, int sourceColumn, int sourceRow, int width,
               int height);

// The filtered picture RenderToCanvas makes of an image for one size,
// filter and gamma, kept by a caller that draws the same image at the same
// size again (the print window's preview, redrawn on every change). Tag
// tells the caller's sources apart; the caller drops the picture when its
// image may have changed.
struct TPxKeptRendering {
  int Width = 0, Height = 0;
  uint8_t Filter = 0;
  double Gamma = 0;
  int SourceWidth = 0, SourceHeight = 0;
  int SourceFormat = -1;
  int Tag = 0;
  std::shared_ptr<TPxBitmap> Picture;
  void Clear() { Picture.reset(); }
};
// RenderToCanvas (canvas, x, y, width, height, filter, gamma) of source, the
// filtered picture taken from kept when it was made for the same size,
// filter, gamma, tag and source size and format (and kept there when made
// now). The same pixels as RenderToCanvas.
void RenderToCanvasKept(TPxBitmap* source, TCanvas* canvas, int x, int y, int width, int height, uint8_t filter,
                        double gamma, int tag, TPxKeptRendering& kept);

// Where RenderToCanvas and PrintPict write their step-by-step trace lines
// (the I/O library installs its trace file's writer while a trace file is
// set); nullptr, the default, writes nothing and builds no text.
using TPxRenderTraceProc = void (*)(const std::string& line);
void SetRenderTraceProc(TPxRenderTraceProc proc);

// The band height RenderToCanvas uses for a target width: min(height,
// threshold div 4 div rowBytes), lowered until a band is at most 40 MiB,
// at least 1.
int PxRenderStripHeight(int targetWidth, int targetHeight, int64_t memoryThreshold);
