/*
 * Pins down pixel-level and byte-level results of the bitmap helpers: EXIF orientation, gray and
 * copied colour tables, scroll bar calls, the raw dump layout and shadow painting. Each test
 * builds a small image or host with known contents, runs the helper and compares single pixels,
 * bytes or recorded calls with values worked out by hand. Rows are reached through ScanLine, since
 * a row can be longer than its pixels.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxPlatform.h"
#include "imaging/model/PxRawDump.h"
#include "imaging/model/PxShadow.h"
#include "platform/core/Canvas.h"
#include "platform/core/Graphics.h"
#include "platform/core/Streams.h"

namespace {

// Every pixel of a 3x2 image distinct, so any wrong mapping shows.
std::vector<int> Pixels(TPxBitmap& b) {
  std::vector<int> v;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      // Three bytes per pixel are packed into one number, first byte lowest, so whole images
      // compare as plain vectors.
      const uint8_t* p = b.ScanLine(y) + 3 * x;
      v.push_back(p[0] | p[1] << 8 | p[2] << 16);
    }
  return v;
}

TEST(OrientationTest, AllEightAgainstTheExifDefinition) {
  const int W = 3, H = 2;
  // Tens give the row and units the column, both from 1: pixel (2, 1) is 23.
  auto source = [](int x, int y) { return 10 * (y + 1) + x + 1; };
  // Displayed pixel (x, y) comes from stored pixel (sx, sy).
  auto mapping = [&](int o, int x, int y) -> std::pair<int, int> {
    // Example for 6: the displayed pixel (0, 0) comes from stored (0, 1), so the value 21 must end
    // up at the top left.
    switch (o) {
      case 2: return {W - 1 - x, y};
      case 3: return {W - 1 - x, H - 1 - y};
      case 4: return {x, H - 1 - y};
      case 5: return {y, x};                  // transpose
      case 6: return {y, H - 1 - x};          // quarter turn clockwise
      case 7: return {W - 1 - y, H - 1 - x};  // transverse
      case 8: return {W - 1 - y, x};          // quarter turn counter-clockwise
      default: return {x, y};
    }
  };
  // 0 and 9 lie outside the EXIF range 1 to 8. They take the default branch, so the image must
  // stay unchanged.
  for (int o = 0; o <= 9; ++o) {
    SCOPED_TRACE(o);
    TPxBitmap b(W, H, px24RGB);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint8_t* p = b.ScanLine(y) + 3 * x;
        p[0] = uint8_t(source(x, y));
        // With the upper two bytes zero, the number Pixels packs equals the source value.
        p[1] = p[2] = 0;
      }
    ApplyExifOrientation(&b, o);
    // Orientations 5 to 8 exchange the axes, so the 3x2 image becomes 2x3.
    const bool swapped = o >= 5 && o <= 8;
    ASSERT_EQ(b.Width(), swapped ? H : W);
    ASSERT_EQ(b.Height(), swapped ? W : H);
    std::vector<int> want;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        const auto [sx, sy] = mapping(o, x, y);
        want.push_back(source(sx, sy));
      }
    EXPECT_EQ(Pixels(b), want);
  }
}

TEST(PlatformTest, CosineRampAndColorTables) {
  BuildCosineRamp();
  // The ramp runs from 0 to 128, not 255, passes 64 in the middle and never falls.
  EXPECT_EQ(CosineRamp[0], 0);
  EXPECT_EQ(CosineRamp[255], 128);
  EXPECT_EQ(CosineRamp[128], 64);
  for (int i = 1; i < 256; ++i) EXPECT_GE(CosineRamp[i], CosineRamp[i - 1]);

  TBitmap bmp;
  bmp.SetPixelFormat(pf8bit);
  bmp.SetSize(4, 4);
  TRGBQuad q{};
  q.rgbRed = 9;
  // One entry with unequal channels is enough to make the table count as not gray.
  bmp.SetColorTable(5, 1, &q);
  EXPECT_FALSE(IsGrayColorTable(&bmp));
  SetGrayPalette(&bmp);
  EXPECT_TRUE(IsGrayColorTable(&bmp));
  // Colouring entry 7 after the gray reset lets the copy be checked on a changed entry and on an
  // untouched one, 200.
  bmp.SetColorTable(7, 1, &q);
  TPxBitmap image(2, 2, px8p);
  CopyColorTableToPalette(&bmp, &image);
  EXPECT_EQ(image.GetPaletteColor(7), MakeRGBColor(9, 0, 0));
  EXPECT_EQ(image.GetPaletteColor(200), MakeRGBColor(200, 200, 200));
}

TEST(PlatformTest, ScrollBarHelpersRouteToTheHost) {
  // The host returns a different number from each int method, 7 and 3, so a helper that calls the
  // wrong method or drops the result is noticed.
  struct THost : TPxScrollBarHost {
    std::vector<std::string> calls;
    TPxScrollInfo last;
    bool SetScrollRange(int, int, int, bool, bool flat) override {
      calls.push_back(flat ? "flat range" : "range");
      return true;
    }
    int SetScrollInfo(int, const TPxScrollInfo& info, bool, bool) override {
      last = info;
      calls.push_back("info");
      return 7;
    }
    int SetScrollPos(int, int, bool, bool) override { return 3; }
    bool EnableScrollBar(int, int, bool) override { return true; }
    bool ShowScrollBar(int, bool, bool flat) override { return flat; }
  } host;
  EXPECT_TRUE(ScrollBarSetRange(&host, 1, 0, 10, true, true));
  EXPECT_EQ(ScrollBarSetPage(&host, 1, 42, true, false), 7);
  EXPECT_EQ(host.last.Size, 28u);
  EXPECT_EQ(host.last.Mask, 2u);
  EXPECT_EQ(host.last.Page, 42u);
  EXPECT_EQ(ScrollBarSetPos(&host, 0, 5, false, false), 3);
  EXPECT_FALSE(ScrollBarShow(&host, 0, true, false));
  // A null host is accepted and gives false.
  EXPECT_FALSE(ScrollBarShow(nullptr, 0, true, false));
  // SetScrollPos and ShowScrollBar do not log, so two entries are expected although more calls
  // were made.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"flat range", "info"}));
}

TEST(RawDumpTest, LayoutAndSizes) {
  {
    TPxBitmap b(2, 2, px24RGB);
    // Fills whole rows including the padding, because the dump stores rows at their full length.
    for (int y = 0; y < 2; ++y) std::memset(b.ScanLine(y), 0x30 + y, size_t(b.RowLength()));
    // 75 header bytes, two rows of 8 (6 pixel bytes padded to 8) and one alpha flag make 92.
    ASSERT_EQ(PxRawDataSize(b), 92);
    std::vector<uint8_t> buf(92);
    PxWriteRawData(b, buf.data(), nullptr);
    EXPECT_EQ(std::memcmp(buf.data(), "TPXBITMAPRAW", 12), 0);
    EXPECT_EQ(buf[20], 2);         // width
    EXPECT_EQ(buf[28], px24RGB);   // pixel format
    EXPECT_EQ(buf[71], 32);        // row alignment
    EXPECT_EQ(buf[75], 0x30);      // top row first
    EXPECT_EQ(buf[75 + 8], 0x31);
    EXPECT_EQ(buf[91], 0);         // no alpha
    TMemoryStream s;
    PxWriteRawData(b, nullptr, &s);
    ASSERT_EQ(s.Size(), 92);
    // Writing to a stream must give the same bytes as writing to a buffer.
    EXPECT_EQ(std::memcmp(s.Memory(), buf.data(), 92), 0);
  }
  {
    TPxBitmap b(1, 1, px8p);
    b.SetPaletteColor(0, PackRGBColor(MakeRGBColor(1, 2, 3)));
    // The palette adds 256 x 3 = 768 bytes and the single row takes 4, so 76 + 768 + 4 = 848. The
    // entries start at byte 20 and push the later fields back.
    ASSERT_EQ(PxRawDataSize(b), 848);
    std::vector<uint8_t> buf(848);
    PxWriteRawData(b, buf.data(), nullptr);
    // The count is stored low byte first: 0 + 1 x 256.
    EXPECT_EQ(buf[16], 0);  // 256 entries
    EXPECT_EQ(buf[17], 1);
    EXPECT_EQ(buf[20], 3);  // blue, green, red
    EXPECT_EQ(buf[22], 1);
  }
  {
    TPxBitmap b(3, 1, px24RGB);
    TPxBitmap* alpha = b.GetAlphaChannel();
    ASSERT_NE(alpha, nullptr);
    std::memset(alpha->ScanLine(0), 0xAB, size_t(alpha->RowLength()));
    const int64_t size = PxRawDataSize(b);
    // The row of 9 bytes is padded to 12. With alpha present, its rows and one closing byte follow
    // the flag.
    EXPECT_EQ(size, 76 + 12 + alpha->RowLength() + 1);
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    PxWriteRawData(b, buf.data(), nullptr);
    EXPECT_EQ(buf[75 + 12], 1);  // alpha present
    EXPECT_EQ(buf[75 + 13], 0xAB);
    EXPECT_EQ(buf.back(), alpha->Full() ? 1 : 0);
  }
}

TEST(ShadowTest, BandsDarkenBesideTheImageOnly) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(40, 40);
  // 120 is 40 pixels of 3 bytes. A uniform 200 makes each expected value below simply 200 times
  // the shadow factor.
  for (int y = 0; y < 40; ++y) std::memset(bmp.ScanLine(y), 200, 120);
  // An image at (5..19, 5..19); bands right of it and below it.
  PaintVerticalShadow(nullptr, &bmp, 19, 5, 24, 22, 2, 0);
  PaintHorizontalShadow(nullptr, &bmp, 5, 19, 23, 24, 2, 0);
  // Reading the first channel is enough, as all three start out equal.
  auto px = [&](int x, int y) { return int(bmp.ScanLine(y)[3 * x]); };
  EXPECT_EQ(px(19, 15), 40);   // 200 x 0.2019, truncated
  EXPECT_EQ(px(24, 15), 173);  // 200 x 0.8679
  EXPECT_EQ(px(19, 20), 63);   // second row of the lower band: 200 x 0.3193
  EXPECT_EQ(px(19, 5), 200);   // the band starts w rows below the image top
  EXPECT_EQ(px(10, 10), 200);  // inside the image: untouched
  // The horizontal band starts at its first row with the same factor as the vertical band at its
  // first column.
  EXPECT_EQ(px(11, 19), 40);
  EXPECT_LT(px(30, 24), 201);
  // Bands reaching past the bitmap are clipped, not written outside.
  PaintVerticalShadow(nullptr, &bmp, 37, 30, 42, 45, 2, 0);
  PaintHorizontalShadow(nullptr, &bmp, 30, 37, 45, 42, 3, 0);

  TBitmap soft;
  soft.SetPixelFormat(pf24bit);
  soft.SetSize(30, 30);
  for (int y = 0; y < 30; ++y) std::memset(soft.ScanLine(y), 255, 90);
  // On a white image any darkening shows as a value below 255, so the exact blur weights need not
  // be known here.
  PaintBlurredShadow(&soft, 8, 8, 20, 20, 0);
  EXPECT_EQ(soft.ScanLine(14)[3 * 14], 255);  // inside the image
  EXPECT_LT(soft.ScanLine(22)[3 * 14], 255);  // just below it
  EXPECT_EQ(soft.ScanLine(0)[0], 255);        // far away
}

}  // namespace
