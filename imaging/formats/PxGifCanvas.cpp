/*
 * Composes animation frames on a lasting 24-bit canvas with alpha, returning a separate page for
 * each frame. Place first carries out the previous frame's disposal, then enlarges the canvas if
 * needed, saves what the new frame will cover when its disposal is 3, and merges the opaque
 * pixels. State from one call drives the next, so frames must be placed in file order. The two
 * free functions save and restore a covered rectangle.
 */
#include "imaging/formats/PxGifCanvas.h"

#include <algorithm>
#include <cstring>

#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxBitmap.h"

void GifKeepUnder(TPxBitmap& canvas, int64_t x, int64_t y, int64_t w, int64_t h, TPxGifUnder& under) {
  const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
  // The rectangle is clipped to the canvas in 64 bits: x = -5 with w = 20 keeps columns 0 to 14,
  // so W is 15. If nothing remains, the record stays empty and a later restore does nothing.
  const int64_t x1 = std::min<int64_t>(x + w, canvas.Width()), y1 = std::min<int64_t>(y + h, canvas.Height());
  under = TPxGifUnder{};
  if (x0 >= x1 || y0 >= y1 || canvas.PixelFormat() != px24RGB) return;
  under.X = int(x0);
  under.Y = int(y0);
  under.W = int(x1 - x0);
  under.H = int(y1 - y0);
  under.Pixels.resize(size_t(under.W) * under.H * 3);
  // Opaque is the starting value, which stands when the canvas has no alpha channel to copy from.
  under.Alpha.assign(size_t(under.W) * under.H, 255);
  TPxBitmap* a = canvas.HasAlphaChannel() ? canvas.GetAlphaChannel() : nullptr;
  for (int r = 0; r < under.H; ++r) {
    std::memcpy(&under.Pixels[size_t(r) * under.W * 3], canvas.ScanLine(under.Y + r) + size_t(under.X) * 3,
                size_t(under.W) * 3);
    if (a) std::memcpy(&under.Alpha[size_t(r) * under.W], a->ScanLine(under.Y + r) + under.X, size_t(under.W));
  }
}

void GifRestoreUnder(TPxBitmap& canvas, const TPxGifUnder& under) {
  if (under.W <= 0 || under.H <= 0 || canvas.PixelFormat() != px24RGB) return;
  // A record that reaches past the canvas is ignored, since copying it would write outside the
  // rows.
  if (under.X + under.W > canvas.Width() || under.Y + under.H > canvas.Height()) return;
  TPxBitmap* a = canvas.GetAlphaChannel();
  for (int r = 0; r < under.H; ++r) {
    std::memcpy(canvas.ScanLine(under.Y + r) + size_t(under.X) * 3, &under.Pixels[size_t(r) * under.W * 3],
                size_t(under.W) * 3);
    std::memcpy(a->ScanLine(under.Y + r) + under.X, &under.Alpha[size_t(r) * under.W], size_t(under.W));
  }
}

TPxGifCanvas::TPxGifCanvas() = default;
// Defined where TPxBitmap is a complete type, which destroying the owned canvas requires.
TPxGifCanvas::~TPxGifCanvas() = default;

// Returns the composed picture, or null when the size is out of range, in which case the canvas
// and the remembered state are untouched. The frame itself may be converted to 24 bits, and the
// parameters are rewritten to describe the page.
std::unique_ptr<TPxBitmap> TPxGifCanvas::Place(TPxBitmap& frame, TPxIOParams& params) {
  const int64_t needW = std::max<int64_t>({params.GifWinWidth, frame.Width(), FCanvas ? FCanvas->Width() : 0});
  const int64_t needH = std::max<int64_t>({params.GifWinHeight, frame.Height(), FCanvas ? FCanvas->Height() : 0});
  if (needW < 1 || needH < 1 || needW * needH > MaxPixels) return nullptr;
  const TRGBColor& bgc = params.GifBackground;
  const double bg = static_cast<double>(bgc.r | bgc.g << 8 | bgc.b << 16);
  if (FCanvas && FPrevDisposal == 2 && FPrevW > 0 && FPrevH > 0) {
    const int x0 = std::max(FPrevX, 0), y0 = std::max(FPrevY, 0);
    const int x1 = static_cast<int>(std::min<int64_t>(int64_t(FPrevX) + FPrevW, FCanvas->Width()) - 1);
    const int y1 = static_cast<int>(std::min<int64_t>(int64_t(FPrevY) + FPrevH, FCanvas->Height()) - 1);
    if (x0 <= x1 && y0 <= y1) {
      FCanvas->FillRect(x0, y0, x1, y1, bg);
      FCanvas->GetAlphaChannel()->FillRect(x0, y0, x1, y1, 0);
    }
  }
  if (FCanvas && FPrevDisposal == 3) GifRestoreUnder(*FCanvas, FUnder);
  FUnder = TPxGifUnder{};
  if (!FCanvas) {
    FCanvas = std::make_unique<TPxBitmap>(static_cast<int>(needW), static_cast<int>(needH), px24RGB);
    FCanvas->Fill(bg);
    FCanvas->GetAlphaChannel()->Fill(0);
  } else if (FCanvas->Width() < needW || FCanvas->Height() < needH) {
    FCanvas->ResizeCanvas(static_cast<int>(needW), static_cast<int>(needH), bg, 255, 0, 0);
  }
  const TPxBitmapPixelFormat own = frame.PixelFormat();
  if (own != px24RGB) frame.SetPixelFormat(px24RGB);
  const int64_t fx = params.GifXPos, fy = params.GifYPos;
  if (params.GifDisposal == 3) GifKeepUnder(*FCanvas, fx, fy, frame.Width(), frame.Height(), FUnder);
  TPxBitmap* fa = frame.HasAlphaChannel() ? frame.GetAlphaChannel() : nullptr;
  TPxBitmap* ca = FCanvas->GetAlphaChannel();
  // These bounds keep both bitmaps in range. With fy = -3 the first three rows are skipped; with
  // fy = 10, a canvas 50 high and a frame 100 high, rows 0 to 39 are drawn. A frame wholly outside
  // gives an empty loop.
  const int ya = static_cast<int>(std::max<int64_t>(0, -fy));
  const int yb = static_cast<int>(std::clamp<int64_t>(FCanvas->Height() - fy, 0, frame.Height()));
  const int xa = static_cast<int>(std::max<int64_t>(0, -fx));
  const int xb = static_cast<int>(std::clamp<int64_t>(FCanvas->Width() - fx, 0, frame.Width()));
  for (int y = ya; y < yb; ++y) {
    const TRGBColor* src = reinterpret_cast<const TRGBColor*>(frame.ScanLine(y));
    const uint8_t* a = fa ? fa->ScanLine(y) : nullptr;
    TRGBColor* dst = reinterpret_cast<TRGBColor*>(FCanvas->ScanLine(static_cast<int>(fy + y)));
    uint8_t* da = ca->ScanLine(static_cast<int>(fy + y));
    for (int x = xa; x < xb; ++x) {
      const uint8_t v = a ? a[x] : 255;
      if (v == 0) continue;
      dst[fx + x] = src[x];
      // Taking the larger alpha means that drawing never makes a canvas pixel more transparent;
      // only disposal does that.
      da[fx + x] = std::max(da[fx + x], v);
    }
  }
  // The placement must be stored before the parameters are reset, because the next call disposes
  // of this frame by it.
  FPrevDisposal = params.GifDisposal;
  FPrevX = static_cast<int>(fx);
  FPrevY = static_cast<int>(fy);
  FPrevW = frame.Width();
  FPrevH = frame.Height();
  params.GifDisposal = 2;
  params.GifXPos = 0;
  params.GifYPos = 0;
  // The page is a copy, so changing its format or contents leaves the canvas intact for the next
  // frame.
  auto page = std::make_unique<TPxBitmap>();
  page->Assign(static_cast<TPxBaseBitmap*>(FCanvas.get()));
  page->GetAlphaChannel()->Assign(static_cast<TPxBaseBitmap*>(ca));
  // The page returns to the frame's original format, except that a 1-bit frame yields a 24-bit
  // page, as the canvas can hold more than two colours.
  if (own != px24RGB && own != px1g) page->ConvertPixelFormat(own);
  params.Width = page->Width();
  params.Height = page->Height();
  return page;
}
