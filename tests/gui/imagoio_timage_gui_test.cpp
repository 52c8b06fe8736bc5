// TImagoIO attached to an image control (TImage): loads fill the control's
// picture and repaint it, saves write what the picture shows, printing
// turns a picture that is neither 1- nor 24-bit into 24 bits without losing
// what it shows, and the component lets go cleanly when either side goes.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QWidget>
#include <cstring>
#include <memory>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxBitmap.h"
#include "platform/core/Canvas.h"
#include "platform/core/Graphics.h"
#include "platform/core/PictureHolder.h"
#include "platform/gui/Application.h"
#include "platform/gui/Controls.h"
#include "tests/common/TestUtil.h"

namespace {

void Pump(int ms = 30) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) Application()->ProcessMessages();
}

// Colour of a 24-bit pixel as 0xRRGGBB.
uint32_t Rgb24(const TBitmap& bmp, int x, int y) {
  const uint8_t* p = bmp.ScanLine(y) + x * 3;
  return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

uint32_t RgbOf(const TPxBitmap& img, int x, int y) {
  const TRGBColor c = const_cast<TPxBitmap&>(img).GetPixelColor(x, y);
  return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
}

// A 24-bit picture whose pixel (x, y) has red x*16, green y*16, blue 0x40.
uint32_t Pattern(int x, int y) { return uint32_t(x * 16) << 16 | uint32_t(y * 16) << 8 | 0x40; }

void WritePatternFile(const std::string& name, int w, int h) {
  TImagoIO io;
  io.PxBitmap()->Allocate(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) *io.PxBitmap()->RGBPixelPtr(x, y) = MakeRGBColor(uint8_t(x * 16), uint8_t(y * 16), 0x40);
  io.SaveToFile(name);
  ASSERT_EQ(io.Aborting(), 0) << io.LastError();
}

class TImageAttach : public testing::Test {
protected:
  void SetUp() override {
    Application();
    PxFormatsInitialize();
  }
  TTempDir Dir;
};

TEST_F(TImageAttach, LoadFillsThePictureAndRepaintsTheControl) {
  const std::string file = Dir.File("pattern.png");
  WritePatternFile(file, 8, 6);
  QWidget window;
  auto* image = new TImage(&window);
  image->resize(20, 20);
  window.show();
  Pump();
  TImagoIO io;
  int finishes = 0;
  io.OnFinishWork = [&](TImagoIO*) { ++finishes; };
  io.SetAttachedTImage(image);
  EXPECT_EQ(io.AttachedTImage(), image);
  io.LoadFromFile(file);
  ASSERT_EQ(io.Aborting(), 0) << io.LastError();
  EXPECT_EQ(finishes, 1);
  const TBitmap* pic = image->Picture();
  ASSERT_EQ(pic, image->PictureBitmap());
  ASSERT_EQ(pic->PixelFormat(), pf24bit);
  ASSERT_EQ(pic->Width(), 8);
  ASSERT_EQ(pic->Height(), 6);
  EXPECT_EQ(Rgb24(*pic, 3, 2), Pattern(3, 2));
  EXPECT_EQ(Rgb24(*pic, 7, 5), Pattern(7, 5));
  EXPECT_EQ(io.GetTBitmap(), image->PictureBitmap());
  EXPECT_EQ(io.Params().Width, 8);
  // The load told the control: it shows the new picture.
  Pump();
  EXPECT_EQ(image->Surface().pixel(3, 2) & 0xFFFFFF, Pattern(3, 2));
  EXPECT_NE(image->Surface().pixel(12, 12) & 0xFFFFFF, Pattern(7, 5));
}

TEST_F(TImageAttach, SaveWritesWhatThePictureShows) {
  struct Case {
    const char* Name;
    TPixelFormat Format;
  };
  // 24 bits are read in place; 32 bits become 24 on attaching, keeping the
  // colours; 8 bits with a colour table are read through the table.
  const Case cases[] = {{"24-bit", pf24bit}, {"32-bit", pf32bit}, {"8-bit palette", pf8bit}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TImage image;
    TBitmap* pic = image.PictureBitmap();
    pic->SetPixelFormat(c.Format);
    pic->SetSize(5, 4);
    if (c.Format == pf8bit) {
      TRGBQuad table[20];
      for (int i = 0; i < 20; ++i) {
        table[i].rgbRed = uint8_t(i * 12);
        table[i].rgbGreen = uint8_t(255 - i * 10);
        table[i].rgbBlue = 7;
      }
      pic->SetColorTable(0, 20, table);
    }
    auto expected = [&](int x, int y) -> uint32_t {
      const int i = x + y * 5;
      if (c.Format == pf8bit) return uint32_t(i * 12) << 16 | uint32_t(255 - i * 10) << 8 | 7;
      return Pattern(x, y);
    };
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        uint8_t* row = pic->ScanLine(y);
        const uint32_t v = Pattern(x, y);
        if (c.Format == pf8bit) {
          row[x] = uint8_t(x + y * 5);
        } else {
          const int bpp = c.Format == pf32bit ? 4 : 3;
          row[x * bpp] = uint8_t(v);
          row[x * bpp + 1] = uint8_t(v >> 8);
          row[x * bpp + 2] = uint8_t(v >> 16);
        }
      }
    TImagoIO io;
    io.SetAttachedTImage(&image);
    EXPECT_EQ(image.PictureBitmap()->PixelFormat(), c.Format == pf32bit ? pf24bit : c.Format);
    const std::string file = Dir.File(std::string("saved") + std::to_string(int(c.Format)) + ".bmp");
    io.SaveToFile(file);
    ASSERT_EQ(io.Aborting(), 0) << io.LastError();

    TImagoIO back;
    back.LoadFromFile(file);
    ASSERT_EQ(back.Aborting(), 0) << back.LastError();
    ASSERT_EQ(back.PxBitmap()->Width(), 5);
    ASSERT_EQ(back.PxBitmap()->Height(), 4);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(RgbOf(*back.PxBitmap(), x, y), expected(x, y)) << x << "," << y;
  }
}

TEST_F(TImageAttach, PicturesChangedAfterAttachingAreSeen) {
  TImage image;
  TImagoIO io;
  io.SetAttachedTImage(&image);
  // The picture is given a size and a 32-bit format after attaching: the
  // next save reads it as 24 bits with its colours.
  TBitmap* pic = image.PictureBitmap();
  pic->SetPixelFormat(pf32bit);
  pic->SetSize(3, 2);
  pic->ScanLine(1)[2 * 4 + 2] = 0xC8;  // red of (2, 1)
  const std::string file = Dir.File("late.png");
  io.SaveToFile(file);
  ASSERT_EQ(io.Aborting(), 0) << io.LastError();
  EXPECT_EQ(pic->PixelFormat(), pf24bit);
  TImagoIO back;
  back.LoadFromFile(file);
  ASSERT_EQ(back.PxBitmap()->Width(), 3);
  EXPECT_EQ(RgbOf(*back.PxBitmap(), 2, 1), 0xC80000u);
  EXPECT_EQ(RgbOf(*back.PxBitmap(), 0, 0), 0u);
}

TEST_F(TImageAttach, PrintingMakesAnEightBitPicture24BitKeepingItsColours) {
  TImage image;
  TBitmap* pic = image.PictureBitmap();
  pic->SetPixelFormat(pf8bit);
  pic->SetSize(4, 4);
  TRGBQuad table[2];
  table[0].rgbRed = 0xFF;  // index 0 red, index 1 blue
  table[1].rgbBlue = 0xFF;
  pic->SetColorTable(0, 2, table);
  for (int y = 0; y < 4; ++y) std::memset(pic->ScanLine(y), y < 2 ? 0 : 1, 4);
  TImagoIO io;
  io.PrintingFilter = 0;
  io.SetAttachedTImage(&image);
  EXPECT_EQ(pic->PixelFormat(), pf8bit);  // read in place until printed

  TBitmap page;
  page.SetPixelFormat(pf24bit);
  page.SetSize(40, 40);
  io.PrintImageEx(page.Canvas(), 10, 10, 4, 4, 0, 0, 0, 0, 0, 0, 3, 0.8, 0.8, 1);
  EXPECT_EQ(pic->PixelFormat(), pf24bit);
  EXPECT_EQ(Rgb24(*pic, 1, 1), 0xFF0000u);
  EXPECT_EQ(Rgb24(*pic, 2, 3), 0x0000FFu);
  EXPECT_EQ(Rgb24(page, 3, 3), 0xFF0000u);
  EXPECT_EQ(Rgb24(page, 4, 6), 0x0000FFu);
  EXPECT_EQ(Rgb24(page, 20, 20), 0u);  // outside the 8 x 8 print

  // A 1-bit picture prints as it is.
  TImage mono;
  TBitmap* bw = mono.PictureBitmap();
  bw->SetPixelFormat(pf1bit);
  bw->SetSize(8, 1);
  TRGBQuad bwTable[2];
  bwTable[1].rgbRed = bwTable[1].rgbGreen = bwTable[1].rgbBlue = 0xFF;
  bw->SetColorTable(0, 2, bwTable);
  bw->ScanLine(0)[0] = 0x0F;
  io.SetAttachedTImage(&mono);
  page.Canvas()->Brush().Color = 0x808080;
  page.Canvas()->FillRect({0, 0, 40, 40});
  io.PrintImageEx(page.Canvas(), 10, 10, 4, 4, 0, 0, 0, 0, 0, 0, 3, 0.8, 0.1, 1);
  EXPECT_EQ(bw->PixelFormat(), pf1bit);
  EXPECT_EQ(Rgb24(page, 0, 0), 0u);
  EXPECT_EQ(Rgb24(page, 7, 0), 0xFFFFFFu);
}

TEST_F(TImageAttach, EitherSideMayGoFirst) {
  const std::string file = Dir.File("pattern.bmp");
  WritePatternFile(file, 4, 4);
  {
    // The control goes first: the component forgets it and keeps a copy.
    TImagoIO io;
    auto image = std::make_unique<TImage>();
    io.SetAttachedTImage(image.get());
    io.LoadFromFile(file);
    image.reset();
    EXPECT_EQ(io.AttachedTImage(), nullptr);
    EXPECT_EQ(io.GetTBitmap(), nullptr);
    ASSERT_EQ(io.PxBitmap()->Width(), 4);
    EXPECT_EQ(RgbOf(*io.PxBitmap(), 1, 2), Pattern(1, 2));
    io.LoadFromFile(file);  // works on its own image again
    EXPECT_EQ(io.Aborting(), 0);
  }
  {
    // The component goes first: the control stays usable and tells nobody.
    TImage image;
    {
      TImagoIO io;
      io.SetAttachedTImage(&image);
      io.LoadFromFile(file);
    }
    EXPECT_EQ(Rgb24(*image.PictureBitmap(), 3, 3), Pattern(3, 3));
  }
  {
    // Letting go with nil keeps a copy that no longer writes the picture;
    // an outside image then replaces it, and nil is refused while attached.
    TImage image;
    TImagoIO io;
    io.SetAttachedTImage(&image);
    io.LoadFromFile(file);
    io.SetAttachedBitmap(nullptr);
    EXPECT_EQ(io.AttachedTImage(), &image);
    io.SetAttachedTImage(nullptr);
    EXPECT_EQ(io.AttachedTImage(), nullptr);
    ASSERT_EQ(io.PxBitmap()->Width(), 4);
    *io.PxBitmap()->RGBPixelPtr(0, 0) = MakeRGBColor(1, 2, 3);
    EXPECT_EQ(Rgb24(*image.PictureBitmap(), 0, 0), Pattern(0, 0));
    TPxBitmap outside;
    io.SetAttachedTImage(&image);
    io.SetAttachedBitmap(&outside);
    EXPECT_EQ(io.AttachedTImage(), nullptr);
    EXPECT_EQ(io.PxBitmap(), &outside);
    io.LoadFromFile(file);
    EXPECT_EQ(outside.Width(), 4);
  }
}

}  // namespace
