// Printing layout and preview of TImagoIO, on canvases over plain rows (no
// windowing layer): where the image lands in device pixels for each size
// mode, place and margin, which filter and gamma apply, and the preview's
// size, resolution and margin outline, including the sizes that leave no
// room.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxRender.h"
#include "platform/core/Canvas.h"
#include "platform/core/Graphics.h"
#include "platform/core/Printing.h"

namespace {

// A device that records where bitmaps were drawn (the union of every
// destination rectangle) and answers the device capabilities it is given.
class RecordingCanvas : public TCanvas {
public:
  RecordingCanvas(int width, int height, int dpi) : FW(width), FH(height) { SetDeviceDpi(dpi); }
  int Width() const override { return FW; }
  int Height() const override { return FH; }
  void SetPixel(int, int, TCanvasColor) override {}
  TCanvasColor GetPixel(int, int) const override { return 0; }
  void InvertPixel(int, int) override {}
  void StretchDrawRect(const TRect& dest, const TBitmap*, const TRect&) override {
    if (!Drawn) {
      Where = dest;
    } else {
      Where = {std::min(Where.Left, dest.Left), std::min(Where.Top, dest.Top), std::max(Where.Right, dest.Right),
               std::max(Where.Bottom, dest.Bottom)};
    }
    Drawn = true;
  }
  bool Drawn = false;
  TRect Where{};

private:
  int FW, FH;
};

class FakePrinter : public TCustomPrinter {
public:
  FakePrinter(int width, int height, int dpi) : FCanvas(width, height, dpi) {}
  TCanvas* Canvas() override { return &FCanvas; }
  int PageWidth() override { return FCanvas.Width(); }
  int PageHeight() override { return FCanvas.Height(); }
  bool Printing() const override { return false; }

private:
  RecordingCanvas FCanvas;
};

void FillGray(TPxBitmap* image, uint8_t value) {
  for (int r = 0; r < image->Height(); ++r) std::memset(image->ScanLine(r), value, static_cast<size_t>(image->RowLength()));
}

TCanvasColor Pixel(TBitmap& bmp, int x, int y) {
  const uint8_t* p = bmp.ScanLine(y) + x * 3;
  return p[2] | (p[1] << 8) | (p[0] << 16);
}

struct LayoutCase {
  const char* Name;
  int ImageW, ImageH, ImageDpi;
  double PageW, PageH, Margin;
  int SizeMode, HPlace, VPlace;
  double SpecW, SpecH;
  bool Drawn;
  TRect Expected;  // device pixels at 600 dpi
};

TEST(ImagoIOPrint, LayoutInDevicePixels) {
  const LayoutCase cases[] = {
      {"natural size at the margins", 1200, 600, 300, 8.5, 11, 1, 0, 0, 0, 0, 0, true, {600, 600, 3000, 1800}},
      {"no resolution: one to one", 1200, 600, 0, 8.5, 11, 1, 0, 0, 0, 0, 0, true, {600, 600, 1800, 1200}},
      {"resolution 1: one to one", 1200, 600, 1, 8.5, 11, 1, 0, 0, 0, 0, 0, true, {600, 600, 1800, 1200}},
      {"fit, centred vertically", 2000, 1000, 300, 8.5, 11, 1, 1, 0, 1, 0, 0, true, {600, 2325, 4500, 4275}},
      {"fit, centred both ways", 1000, 2000, 300, 8.5, 11, 1, 1, 1, 1, 0, 0, true, {1200, 600, 3900, 6000}},
      {"right and bottom margins", 1200, 600, 300, 8.5, 11, 1, 0, 2, 2, 0, 0, true, {2100, 4800, 4500, 6000}},
      {"place 3 is the page edge", 1200, 600, 300, 8.5, 11, 1, 0, 3, 3, 0, 0, true, {0, 0, 2400, 1200}},
      {"stretched between margins", 1200, 600, 300, 8.5, 11, 1, 2, 0, 0, 0, 0, true, {600, 600, 4500, 6000}},
      {"specified size centred", 1200, 600, 300, 8.5, 11, 1, 3, 1, 0, 2, 3, true, {1950, 600, 3150, 2400}},
      {"size mode 4 draws nothing", 1200, 600, 300, 8.5, 11, 1, 4, 0, 0, 0, 0, false, {}},
      {"negative specified size", 1200, 600, 300, 8.5, 11, 1, 3, 0, 0, -2, 3, false, {}},
      {"margins wider than the page", 1200, 600, 300, 8.5, 11, 5, 2, 0, 0, 0, 0, false, {}},
      {"huge specified size", 1200, 600, 300, 8.5, 11, 1, 3, 0, 0, 1e12, 2, false, {}},
      {"empty image fitted", 0, 0, 300, 8.5, 11, 1, 1, 0, 0, 0, 0, false, {}},
      {"specified size at the far margin", 1200, 600, 300, 8.5, 11, 1, 3, 2, 2, 1, 0.5, true, {3900, 5700, 4500, 6000}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TImagoIO io;
    io.PxBitmap()->Allocate(c.ImageW, c.ImageH, px24RGB);
    io.Params().SetDpiX(c.ImageDpi);
    io.Params().SetDpiY(c.ImageDpi);
    RecordingCanvas device(int(c.PageW * 600), int(c.PageH * 600), 600);
    io.PrintImageEx(&device, 600, 600, c.PageW, c.PageH, c.Margin, c.Margin, c.Margin, c.Margin, uint8_t(c.VPlace),
                    uint8_t(c.HPlace), uint8_t(c.SizeMode), c.SpecW, c.SpecH, 1);
    EXPECT_EQ(device.Drawn, c.Drawn);
    if (c.Drawn) {
      EXPECT_EQ(device.Where.Left, c.Expected.Left);
      EXPECT_EQ(device.Where.Top, c.Expected.Top);
      EXPECT_EQ(device.Where.Right, c.Expected.Right);
      EXPECT_EQ(device.Where.Bottom, c.Expected.Bottom);
    }
  }
}

// PrintImage measures the device through its capabilities; a device that
// reports no resolution leaves an undefined page and draws nothing.
TEST(ImagoIOPrint, PrintImageMeasuresTheDevice) {
  TImagoIO io;
  io.PxBitmap()->Allocate(1200, 600, px24RGB);
  io.Params().SetDpiX(300);
  io.Params().SetDpiY(300);
  RecordingCanvas device(5100, 6600, 600);
  io.PrintImage(&device, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1);
  ASSERT_TRUE(device.Drawn);
  // Centred both ways on 8.5 x 11 with 1-inch margins: 4 x 2 inches.
  EXPECT_EQ(device.Where.Left, 1350);
  EXPECT_EQ(device.Where.Top, 2700);
  EXPECT_EQ(device.Where.Right, 3750);
  EXPECT_EQ(device.Where.Bottom, 3900);

  RecordingCanvas noDpi(5100, 6600, 0);
  for (uint8_t mode : {0, 1, 2}) {
    io.PrintImage(&noDpi, 0, 1, 1, 1, 1, 0, mode, 0, 0, 1);
    EXPECT_FALSE(noDpi.Drawn) << int(mode);
  }
  // PrintImagePosEx with values past the int range or not finite.
  const double inf = std::numeric_limits<double>::infinity();
  for (double v : {inf, -inf, std::numeric_limits<double>::quiet_NaN(), 1e10}) {
    io.PrintImagePosEx(&device, 600, 600, v, 0, 1, 1, 1);
    io.PrintImagePosEx(&device, 600, 600, 0, 0, v, 1, 1);
  }
  RecordingCanvas fresh(100, 100, 600);
  io.PrintImagePosEx(&fresh, 600, 600, 3e6, 0, 1e6, 1, 1);  // far edge past the int range
  EXPECT_FALSE(fresh.Drawn);
}

// A solid image framed in another colour, printed on a real image canvas.
TEST(ImagoIOPrint, FramedImageLandsInPlace) {
  TImagoIO io;
  TPxBitmap* img = io.PxBitmap();
  img->Allocate(100, 50, px24RGB);
  for (int r = 0; r < 50; ++r) {
    uint8_t* row = img->ScanLine(r);
    for (int x = 0; x < 100; ++x) {
      const bool frame = r == 0 || r == 49 || x == 0 || x == 99;
      row[x * 3 + 0] = frame ? 255 : 0;  // blue frame, red inside
      row[x * 3 + 1] = 0;
      row[x * 3 + 2] = frame ? 0 : 255;
    }
  }
  io.Params().SetDpiX(50);
  io.Params().SetDpiY(50);
  TBitmap page;
  page.SetPixelFormat(pf24bit);
  page.SetSize(300, 200);
  page.Canvas()->Brush().Color = 0xFFFFFF;
  page.Canvas()->FillRect({0, 0, 300, 200});
  io.PrintImageEx(page.Canvas(), 100, 100, 3, 2, 0.5, 0.5, 0.5, 0.5, 0, 0, 0, 0, 0, 1);
  const TCanvasColor blue = 0xFF0000, red = 0x0000FF, white = 0xFFFFFF;
  EXPECT_EQ(Pixel(page, 50, 50), blue);
  EXPECT_EQ(Pixel(page, 249, 149), blue);
  EXPECT_EQ(Pixel(page, 150, 100), red);
  EXPECT_EQ(Pixel(page, 49, 50), white);
  EXPECT_EQ(Pixel(page, 50, 49), white);
  EXPECT_EQ(Pixel(page, 250, 149), white);
  EXPECT_EQ(Pixel(page, 249, 150), white);
}

// A one-pixel checkerboard printed smaller is averaged to gray by the
// printing filter and stays black and white without it; printed larger it is
// never filtered.
TEST(ImagoIOPrint, FilterOnlyWhenPrintedSmaller) {
  struct Case {
    TPxBitmapPixelFormat Format;
    uint8_t Filter;
    int Size;
    bool ExpectGray;
  };
  const Case cases[] = {
      {px24RGB, 9, 16, true}, {px24RGB, 0, 16, false}, {px24RGB, 9, 128, false},
      {px1g, 9, 16, true},    {px1g, 0, 16, false},    {px1g, 9, 128, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << int(c.Format) << " filter " << int(c.Filter) << " size " << c.Size);
    TImagoIO io;
    io.PrintingFilter = c.Filter;
    TPxBitmap* img = io.PxBitmap();
    img->Allocate(64, 64, c.Format);
    for (int r = 0; r < 64; ++r) {
      uint8_t* row = img->ScanLine(r);
      for (int x = 0; x < 64; ++x) {
        const bool white = ((x + r) & 1) != 0;
        if (c.Format == px1g) {
          if (white) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        } else {
          std::memset(row + x * 3, white ? 255 : 0, 3);
        }
      }
    }
    TBitmap page;
    page.SetPixelFormat(pf24bit);
    page.SetSize(c.Size, c.Size);
    io.PrintImagePosEx(page.Canvas(), 100, 100, 0, 0, c.Size / 100.0, c.Size / 100.0, 1);
    int gray = 0, blackOrWhite = 0;
    for (int y = 0; y < c.Size; ++y)
      for (int x = 0; x < c.Size; ++x) {
        const TCanvasColor p = Pixel(page, x, y);
        (p == 0 || p == 0xFFFFFF ? blackOrWhite : gray)++;
      }
    if (c.ExpectGray) {
      EXPECT_GT(gray, c.Size * c.Size / 2);
    } else {
      EXPECT_EQ(gray, 0);
      EXPECT_EQ(blackOrWhite, c.Size * c.Size);
    }
  }
}

TEST(ImagoIOPrint, GammaOnBothPaths) {
  for (int size : {8, 64}) {  // smaller (filtered) and larger (unfiltered)
    SCOPED_TRACE(size);
    TImagoIO io;
    io.PxBitmap()->Allocate(32, 32, px24RGB);
    FillGray(io.PxBitmap(), 128);
    TBitmap page;
    page.SetPixelFormat(pf24bit);
    page.SetSize(size, size);
    io.PrintImagePosEx(page.Canvas(), 100, 100, 0, 0, size / 100.0, size / 100.0, 2.2);
    EXPECT_EQ(Pixel(page, size / 2, size / 2), 0xBABABA);  // 186
  }
}

// Counts the pixels of the preview that differ from white, inside and
// outside the outline's four lines.
struct OutlineCount {
  int OnTop = 0, OnBottom = 0, OnLeft = 0, OnRight = 0, Elsewhere = 0;
};
OutlineCount CountOutline(TBitmap& bmp, int x1, int y1, int x2, int y2) {
  OutlineCount c;
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) {
      if (Pixel(bmp, x, y) == 0xFFFFFF) continue;
      const bool inX = x >= x1 && x < x2, inY = y >= y1 && y < y2;
      if (y == y1 && inX) c.OnTop++;
      else if (y == y2 - 1 && inX) c.OnBottom++;
      else if (x == x1 && inY) c.OnLeft++;
      else if (x == x2 - 1 && inY) c.OnRight++;
      else c.Elsewhere++;
    }
  return c;
}

TEST(ImagoIOPrint, PreviewSizeAndOutline) {
  FakePrinter printer(4800, 6000, 600);
  TImagoIO io;
  io.ReplaceBitmap(nullptr);  // no image: a white page and the outline
  TBitmap preview;
  io.PreviewPrintImage(&preview, 305, 305, &printer, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1);
  ASSERT_EQ(preview.Width(), 240);
  ASSERT_EQ(preview.Height(), 300);
  const OutlineCount c = CountOutline(preview, 30, 30, 210, 270);
  EXPECT_GT(c.OnTop, 60);
  EXPECT_GT(c.OnBottom, 60);
  EXPECT_GT(c.OnLeft, 60);
  EXPECT_GT(c.OnRight, 60);
  EXPECT_LT(c.OnTop, 180);  // dashed, not solid
  EXPECT_EQ(c.Elsewhere, 0);
  // Inverted on white: the dashes are black.
  EXPECT_EQ(Pixel(preview, 30, 30), 0u);

  // With an image: 1200 x 600 at 300 dpi is 4 x 2 inches, 120 x 60 at 30 dpi.
  TImagoIO withImage;
  withImage.PxBitmap()->Allocate(1200, 600, px24RGB);
  FillGray(withImage.PxBitmap(), 0x40);
  withImage.Params().SetDpiX(300);
  withImage.Params().SetDpiY(300);
  withImage.PreviewPrintImage(&preview, 305, 305, &printer, 1, 1, 1, 1, 0, 0, 0, 0, 0, 1);
  EXPECT_EQ(Pixel(preview, 31, 31), 0x404040u);
  EXPECT_EQ(Pixel(preview, 149, 89), 0x404040u);
  EXPECT_EQ(Pixel(preview, 150, 89), 0xFFFFFFu);
  EXPECT_EQ(Pixel(preview, 149, 90), 0xFFFFFFu);
}

// A preview drawn with a kept filtered picture shows the pixels of one drawn
// without: the first time, again at the same size (the picture is taken
// again, not made anew), placed elsewhere, and at another size or for
// another source tag (made anew). Both image depths the filter serves.
TEST(ImagoIOPrint, KeptPreviewShowsThePixelsOfAFreshOne) {
  FakePrinter printer(4800, 6000, 600);
  for (TPxBitmapPixelFormat fmt : {px24RGB, px1g}) {
    SCOPED_TRACE(fmt == px1g ? "1 bit" : "24 bit");
    TImagoIO io;
    io.PxBitmap()->Allocate(900, 700, fmt);
    for (int y = 0; y < 700; ++y) {
      uint8_t* row = io.PxBitmap()->ScanLine(y);
      for (int i = 0; i < io.PxBitmap()->RowLength(); ++i) row[i] = uint8_t(i * 7 + y * 3 + (i * y) % 11);
    }
    io.Params().SetDpiX(300);
    io.Params().SetDpiY(300);
    auto bytes = [](TBitmap& b) {
      std::vector<uint8_t> v;
      for (int y = 0; y < b.Height(); ++y) v.insert(v.end(), b.ScanLine(y), b.ScanLine(y) + b.Width() * 3);
      return v;
    };
    struct Case { double margin; uint8_t sizeMode, place; int tag; bool made; };
    const Case cases[] = {{1, 1, 1, 0, true},  {1, 1, 1, 0, false}, {1, 1, 0, 0, false},
                          {0.5, 1, 1, 0, true}, {0.5, 1, 1, 1, true}, {0.5, 1, 1, 1, false}};
    TPxKeptRendering kept;
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "margin " << c.margin << " place " << int(c.place) << " tag " << c.tag);
      TBitmap fresh, viaKept;
      io.PreviewPrintImage(&fresh, 305, 305, &printer, c.margin, c.margin, c.margin, c.margin, c.place, c.place,
                           c.sizeMode, 0, 0, 1);
      const TPxBitmap* before = kept.Picture.get();
      io.KeptPreview = &kept;
      io.KeptPreviewTag = c.tag;
      io.PreviewPrintImage(&viaKept, 305, 305, &printer, c.margin, c.margin, c.margin, c.margin, c.place, c.place,
                           c.sizeMode, 0, 0, 1);
      io.KeptPreview = nullptr;
      ASSERT_TRUE(kept.Picture);
      EXPECT_EQ(kept.Picture.get() != before, c.made);
      EXPECT_EQ(bytes(viaKept), bytes(fresh));
    }
    // Printing never takes the kept picture.
    RecordingCanvas page(4800, 6000, 600);
    io.KeptPreview = &kept;
    const TPxBitmap* held = kept.Picture.get();
    io.PrintImage(&page, 1, 0.5, 0.5, 0.5, 0.5, 1, 1, 0, 0, 1);
    EXPECT_EQ(kept.Picture.get(), held);
    io.KeptPreview = nullptr;
  }
}

TEST(ImagoIOPrint, PreviewWithoutRoomIsOneWhitePixel) {
  struct Case {
    const char* Name;
    int MaxW, MaxH, PageW, PageH, Dpi;
  };
  const Case cases[] = {
      {"max 5", 5, 305, 4800, 6000, 600},      {"max below 5", 305, 2, 4800, 6000, 600},
      {"negative max", -100, -100, 4800, 6000, 600}, {"page 0 wide", 305, 305, 0, 6000, 600},
      {"page 0", 305, 305, 0, 0, 600},         {"resolution truncates to 0", 305, 305, 4800, 6000, 10},
      {"preview of 6 pixels", 6, 6, 4800, 6000, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FakePrinter printer(c.PageW, c.PageH, c.Dpi);
    TImagoIO io;
    io.PxBitmap()->Allocate(100, 100, px24RGB);
    TBitmap preview;
    io.PreviewPrintImage(&preview, c.MaxW, c.MaxH, &printer, 1, 1, 1, 1, 0, 0, 1, 0, 0, 1);
    ASSERT_GE(preview.Width(), 1);
    ASSERT_GE(preview.Height(), 1);
    EXPECT_EQ(preview.PixelFormat(), pf24bit);
    for (int y = 0; y < preview.Height(); ++y)
      for (int x = 0; x < preview.Width(); ++x) EXPECT_EQ(Pixel(preview, x, y), 0xFFFFFFu);
  }
}

TEST(ImagoIOPrint, NoPrinterInstalledRaises) {
  SetPrinterProc(nullptr);
  TImagoIO io;
  io.PxBitmap()->Allocate(10, 10, px24RGB);
  TBitmap preview;
  EXPECT_THROW(io.PrintImage(nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1), EPrinter);
  EXPECT_THROW(io.PreviewPrintImage(&preview, 305, 305, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1), EPrinter);
}

}  // namespace
