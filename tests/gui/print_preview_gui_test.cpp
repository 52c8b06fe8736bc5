// The print window's preview on the windowing layer's canvas, measured on the
// printer object: page size and resolution scaled to the preview, the image
// where the layout puts it and the inverting dashed margin outline.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxBitmap.h"
#include "platform/core/Graphics.h"
#include "platform/gui/Application.h"
#include "platform/gui/Printers.h"
#include "tests/common/TestUtil.h"

namespace {

// Packs the three stored bytes with p[2] lowest and p[0] highest. The colours compared below have
// equal channels, so channel order cannot affect the result.
TCanvasColor Pixel(TBitmap& bmp, int x, int y) {
  const uint8_t* p = bmp.ScanLine(y) + x * 3;
  return p[2] | (p[1] << 8) | (p[0] << 16);
}

TEST(PrintPreview, PrinterPageOnThePainterCanvas) {
  Application();
  TTempDir dir;
  TPrinter printer;
  // No job is begun; the printer only supplies measurements: 8 x 10 inches at 600 dpi with no
  // border gives 4800 x 6000.
  printer.SetPdfFile(dir.File("never.pdf"), TPaperSize{8, 10}, 600, 0);
  ASSERT_EQ(printer.PageWidth(), 4800);
  ASSERT_EQ(printer.PageHeight(), 6000);

  for (bool withImage : {false, true}) {
    SCOPED_TRACE(withImage ? "with an image" : "without an image");
    TImagoIO io;
    if (withImage) {
      io.PxBitmap()->Allocate(1200, 600, px24RGB);
      // Gray 0x40 differs from the white page, and its inverse 0xBF differs from both, so outline
      // pixels crossing the image stay countable.
      for (int r = 0; r < 600; ++r) std::memset(io.PxBitmap()->ScanLine(r), 0x40, size_t(io.PxBitmap()->RowLength()));
      io.Params().SetDpiX(300);
      io.Params().SetDpiY(300);
    } else {
      io.ReplaceBitmap(nullptr);
    }
    TBitmap preview;
    io.PreviewPrintImage(&preview, 305, 305, &printer, 1, 1, 1, 1, 2, 2, 0, 0, 0, 1);
    // Dividing 4800 x 6000 by 20 gives 240 x 300, or 30 dpi; dividing by 19 would exceed the 305
    // limit.
    ASSERT_EQ(preview.Width(), 240);
    ASSERT_EQ(preview.Height(), 300);
    int onTop = 0, onBottom = 0, onLeft = 0, onRight = 0, elsewhere = 0, image = 0;
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 240; ++x) {
        const TCanvasColor c = Pixel(preview, x, y);
        if (c == 0xFFFFFF) continue;
        if (c == 0x404040) {
          // 4 x 2 inches at the bottom-right margins: (90, 210)-(210, 270) at 30 dpi.
          ++image;
          EXPECT_TRUE(x >= 90 && x < 210 && y >= 210 && y < 270) << x << "," << y;
          continue;
        }
        const bool inX = x >= 30 && x < 210, inY = y >= 30 && y < 270;
        // Rows are tested first, so corner pixels count as top or bottom, never twice.
        if (y == 30 && inX) ++onTop;
        else if (y == 269 && inX) ++onBottom;
        else if (x == 30 && inY) ++onLeft;
        else if (x == 209 && inY) ++onRight;
        else ++elsewhere;
      }
    EXPECT_EQ(elsewhere, 0);
    EXPECT_GT(onTop, 60);
    // The edge spans 180 pixels; a solid line would fail here, so the dashes need gaps.
    EXPECT_LT(onTop, 180);
    EXPECT_GT(onLeft, 60);
    EXPECT_GT(onBottom, 60);
    EXPECT_GT(onRight, 60);
    if (withImage) {
      // The outline can invert at most 179 of the image's 7200 pixels, along its bottom and right
      // edges.
      EXPECT_GT(image, 120 * 60 - 400);
    }
  }
}

}  // namespace
