// The views' background painter: the area around (and under) an image in
// one of thirteen styles, then an optional wallpaper picture. The page view
// paints its back buffer with it, the thumbnail grid each cell, and
// DrawBackground gives the transition engine a view's background on any
// canvas.
//
// Threads: user-interface thread (it draws on canvases). Ownership: every
// argument is borrowed for the call.
#pragma once

#include "platform/core/Canvas.h"
#include "platform/core/Types.h"

class TBitmap;
class TPxViewControl;

enum TPxBackgroundStyle : uint8_t {
  pxbsSolid, pxbsHorizontal, pxbsVertical, pxbsFDiagonal, pxbsBDiagonal, pxbsCross, pxbsDiagCross,
  pxbsChessboard, pxbsDiagonals, pxbsCropped, pxbsCropShadow, pxbsGradient, pxbsSoftShadow
};
enum TPxWallPaperStyle : uint8_t { pxwoNormal, pxwoStretch, pxwoTile };

// The page view's defaults.
constexpr int DefaultChessboardSize = 16;
constexpr TBrushStyle DefaultChessboardMode = bsSolid;
constexpr TCanvasColor DefaultGradientEndColor = 16711680;  // pure blue

struct TPxBackgroundParams {
  bool Designing = false;  // the caller is being designed
  TCanvas* Canvas = nullptr;
  // Optional 24-bit bitmap the canvas draws on: enables the direct
  // chessboard and the shadows.
  TBitmap* Bitmap = nullptr;
  int Left = 0, Top = 0, Width = 0, Height = 0;  // the area
  // The image rectangle on the area; tiny when narrower or lower than 2.
  int ImageLeft = 0, ImageTop = 0, ImageRight = 0, ImageBottom = 0;
  TCanvasColor Background = static_cast<TCanvasColor>(0xFF00000F);
  TPxBackgroundStyle Style = pxbsSolid;
  int ChessboardSize = DefaultChessboardSize;
  TBrushStyle ChessboardMode = DefaultChessboardMode;
  TCanvasColor GradientEndColor = DefaultGradientEndColor;
  const TBitmap* WallPaper = nullptr;  // may be null
  TPxWallPaperStyle WallPaperStyle = pxwoNormal;
};

// Paints the style, then the wallpaper. Styles past pxbsSoftShadow paint
// nothing. Hatched styles draw their lines over white (the canvas's
// background colour), so the area never keeps old pixels.
void PaintViewBackground(const TPxBackgroundParams& p);

// A view's background (style, colours, chessboard and wallpaper as given)
// over (0, 0, client width, client height) of any canvas, with no image
// rectangle.
void DrawBackground(TPxViewControl* view, TCanvas* canvas, TPxBackgroundStyle style,
                    const TBitmap* wallPaper = nullptr, TPxWallPaperStyle wallPaperStyle = pxwoNormal,
                    int chessboardSize = DefaultChessboardSize, TBrushStyle chessboardMode = DefaultChessboardMode,
                    TCanvasColor gradientEnd = DefaultGradientEndColor);

// Gradients are drawn by the canvas here; this always succeeds.
bool LoadGradientFill();
// A two-colour gradient over the rectangle, colour1 at the top (vertical) or
// left edge and colour2 at the bottom or right edge; false for an empty
// rectangle.
bool GradientFillRect(const TRect& rect, TCanvas* canvas, TCanvasColor colour1, TCanvasColor colour2, bool vertical);
