// TImagoIO's printing: the page layout in inches, its conversion to device
// pixels, and the print preview. The printer is reached through the canvas
// interface (platform/core/Canvas.h) and the process's printer hook
// (platform/core/Printing.h), so this library does not link the windowing
// layer.
#include <algorithm>
#include <climits>
#include <cmath>

#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxColorSpaceRow.h"
#include "imaging/io/PxView.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxRender.h"
#include "platform/core/Canvas.h"
#include "platform/core/Graphics.h"
#include "platform/core/PictureHolder.h"
#include "platform/core/Printing.h"

namespace {

// Truncates toward zero when the value is finite and fits an int.
bool TruncToInt(double v, int& out) {
  if (!std::isfinite(v) || v >= 2147483648.0 || v <= -2147483649.0) return false;
  out = static_cast<int>(v);
  return true;
}

// A coordinate of the margin outline, kept just outside the bitmap when it
// lies further out (an edge out there is not visible either way).
int OutlineCoord(double v, int limit) {
  if (std::isnan(v)) return -1;
  return static_cast<int>(std::clamp(v, -1.0, static_cast<double>(limit) + 1.0));
}

}  // namespace

void TImagoIO::PrintImage(TCanvas* canvas, uint8_t verticalPlace, double marginLeft, double marginTop,
                          double marginRight, double marginBottom, uint8_t horizontalPlace, uint8_t sizeMode,
                          double specWidth, double specHeight, double gamma) {
  LogTrace("TImagoIO.PrintImage: begin");
  if (!canvas) canvas = SystemPrinter()->Canvas();
  const int dpiX = canvas->GetDeviceCaps(LOGPIXELSX);
  const int dpiY = canvas->GetDeviceCaps(LOGPIXELSY);
  // A resolution of 0 gives an infinite or undefined page; the layout then
  // draws nothing.
  const double pageWidth = static_cast<double>(canvas->GetDeviceCaps(HORZRES)) / dpiX;
  const double pageHeight = static_cast<double>(canvas->GetDeviceCaps(VERTRES)) / dpiY;
  PrintImageEx(canvas, dpiX, dpiY, pageWidth, pageHeight, marginLeft, marginTop, marginRight, marginBottom,
               verticalPlace, horizontalPlace, sizeMode, specWidth, specHeight, gamma);
  LogTrace("TImagoIO.PrintImage: end");
}

void TImagoIO::PrintImageEx(TCanvas* canvas, int dpiX, int dpiY, double pageWidth, double pageHeight,
                            double marginLeft, double marginTop, double marginRight, double marginBottom,
                            uint8_t verticalPlace, uint8_t horizontalPlace, uint8_t sizeMode, double specWidth,
                            double specHeight, double gamma) {
  LogTrace("TImagoIO.PrintImageEx: begin");
  if (!PrepareBitmap()) return;
  int imageDpiX = FParams->DpiX(), imageDpiY = FParams->DpiY();
  if (FAttachedImago) {
    imageDpiX = FAttachedImago->DpiX();
    imageDpiY = FAttachedImago->DpiY();
  }
  if (FAttachedTImage) {
    // The control's picture is printed from 1 or 24 bits; the conversion
    // keeps what it shows.
    TBitmap* picture = FAttachedTImage->PictureBitmap();
    if (picture->PixelFormat() != pf1bit && picture->PixelFormat() != pf24bit) {
      ConvertBitmapTo24(*picture);
      FPxBitmap->SyncWithTBitmap();
    }
  }
  LogTrace("TImagoIO.PrintImageEx: setting page sizes");
  const double availWidth = pageWidth - (marginLeft + marginRight);
  const double availHeight = pageHeight - (marginTop + marginBottom);
  const double imageWidth = FPxBitmap->Width(), imageHeight = FPxBitmap->Height();
  double width = 0, height = 0;
  switch (sizeMode) {
    case 0:
      // An image without a resolution prints one pixel to one device pixel.
      width = imageWidth / (imageDpiX <= 1 ? dpiX : imageDpiX);
      height = imageHeight / (imageDpiY <= 1 ? dpiY : imageDpiY);
      break;
    case 1: {
      const double w0 = imageWidth / dpiX, h0 = imageHeight / dpiY;
      const double scale = std::min(availWidth / w0, availHeight / h0);
      width = w0 * scale;
      height = h0 * scale;
      break;
    }
    case 2:
      width = availWidth;
      height = availHeight;
      break;
    case 3:
      width = specWidth;
      height = specHeight;
      break;
    default: break;
  }
  double x = 0, y = 0;
  switch (horizontalPlace) {
    case 0: x = marginLeft; break;
    case 1: x = marginLeft + (availWidth - width) / 2; break;
    case 2: x = marginLeft + availWidth - width; break;
    default: x = 0; break;
  }
  switch (verticalPlace) {
    case 0: y = marginTop; break;
    case 1: y = marginTop + (availHeight - height) / 2; break;
    case 2: y = marginTop + availHeight - height; break;
    default: y = 0; break;
  }
  PrintImagePosEx(canvas, dpiX, dpiY, x, y, width, height, gamma);
  LogTrace("TImagoIO.PrintImageEx: end");
}

void TImagoIO::PrintImagePosEx(TCanvas* canvas, int dpiX, int dpiY, double x, double y, double width,
                               double height, double gamma) {
  LogTrace("TImagoIO.PrintImagePosEx: begin");
  if (!PrepareBitmap()) return;
  // The device rectangle, truncated toward zero. A value that is not finite
  // or does not fit (an empty image stretched to fit, a device without a
  // resolution, a huge size), an empty or negative size, or a rectangle
  // whose far edge passes the int range draws nothing.
  int dx = 0, dy = 0, dw = 0, dh = 0;
  const bool fits = canvas && TruncToInt(dpiX * x, dx) && TruncToInt(dpiY * y, dy) &&
                    TruncToInt(dpiX * width, dw) && TruncToInt(dpiY * height, dh) && dw > 0 && dh > 0 &&
                    int64_t(dx) + dw <= INT_MAX && int64_t(dy) + dh <= INT_MAX;
  uint8_t filter = 0;
  if (fits && PrintingFilter != 0 && FPxBitmap->Width() > 0 &&
      static_cast<double>(dw) / FPxBitmap->Width() < 1.0) {
    filter = PrintingFilter;
    LogTrace("TImagoIO.PrintImagePosEx: calling RenderToCanvas with subsampling filter");
  } else {
    LogTrace("TImagoIO.PrintImagePosEx: calling RenderToCanvas without subsampling filter");
  }
  if (fits && FPreviewing && KeptPreview)
    RenderToCanvasKept(FPxBitmap, canvas, dx, dy, dw, dh, filter, gamma, KeptPreviewTag, *KeptPreview);
  else if (fits)
    FPxBitmap->RenderToCanvas(canvas, dx, dy, dw, dh, filter, gamma);
  LogTrace("TImagoIO.PrintImagePosEx: end");
}

void TImagoIO::PreviewPrintImage(TBitmap* bitmap, int maxWidth, int maxHeight, TCustomPrinter* printer,
                                 double marginLeft, double marginTop, double marginRight, double marginBottom,
                                 uint8_t verticalPlace, uint8_t horizontalPlace, uint8_t sizeMode,
                                 double specWidth, double specHeight, double gamma) {
  if (!bitmap) return;
  if (!printer) printer = SystemPrinter();
  TCanvas* device = printer->Canvas();
  const int pageWidth = printer->PageWidth(), pageHeight = printer->PageHeight();
  const double f = std::min((maxWidth - 5) / (pageWidth / 100.0), (maxHeight - 5) / (pageHeight / 100.0)) / 100;
  // No room (a maximum of 5 or less, a page of 0 pixels) leaves the factor
  // zero, negative, infinite or undefined: the preview is then 1 x 1.
  const bool scaled = std::isfinite(f) && f > 0;
  int width = 0, height = 0, dpiX = 0, dpiY = 0;
  if (scaled) {
    TruncToInt(pageWidth * f, width);
    TruncToInt(pageHeight * f, height);
    TruncToInt(device->GetDeviceCaps(LOGPIXELSX) * f, dpiX);
    TruncToInt(device->GetDeviceCaps(LOGPIXELSY) * f, dpiY);
  }
  bitmap->SetSize(1, 1);
  bitmap->SetPixelFormat(pf24bit);
  bitmap->SetSize(std::max(width, 1), std::max(height, 1));
  TCanvas* canvas = bitmap->Canvas();
  canvas->Brush().Color = 0xFFFFFF;
  canvas->Brush().Style = bsSolid;
  canvas->FillRect({0, 0, bitmap->Width(), bitmap->Height()});
  if (width < 1 || height < 1 || dpiX < 1 || dpiY < 1) return;
  struct TPreviewing {
    bool& flag;
    ~TPreviewing() { flag = false; }
  } previewing{FPreviewing};
  FPreviewing = true;
  PrintImageEx(canvas, dpiX, dpiY, static_cast<double>(width) / dpiX, static_cast<double>(height) / dpiY,
               marginLeft, marginTop, marginRight, marginBottom, verticalPlace, horizontalPlace, sizeMode, specWidth,
               specHeight, gamma);
  canvas->Brush().Style = bsClear;
  canvas->Pen().Color = 0;
  canvas->Pen().Mode = pmNot;
  canvas->Pen().Style = psDash;
  canvas->Pen().Width = 1;
  canvas->Rectangle(OutlineCoord(marginLeft * dpiX, width), OutlineCoord(marginTop * dpiY, height),
                    OutlineCoord(width - marginRight * dpiX, width), OutlineCoord(height - marginBottom * dpiY, height));
}
