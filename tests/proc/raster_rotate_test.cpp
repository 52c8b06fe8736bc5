// Rotation and mirroring: exact turns, the three-shear and resampling
// rotations, dispatch by pixel format, the processing component's frame and
// file-backed images.
#include <gtest/gtest.h>

#include <cmath>

#include "ProcTestUtil.h"
#include "RasterTestUtil.h"
#include "imaging/model/PxCmyk.h"
#include "imaging/model/PxColorSpace.h"
#include "imaging/proc/ImagoProc.h"
#include "imaging/proc/PxRotate.h"
#include "imaging/proc/PxRotateResample.h"

namespace {

// Turns or mirrors small bitmaps in place, either by calling the rotation routines directly or
// through a TImagoProc attached to the bitmap, and then inspects that same bitmap. Exact turns are
// compared with a copy or byte dump taken beforehand, by an index formula or byte for byte. Other
// angles are judged by the size of the turned rectangle and by sample pixels at centre and
// corners. Several tests chain turns on one page, so a later check holds only if the earlier turns
// really cancelled out.
TEST(Rotate, QuarterTurnsOfOneBitPage) {
  TPxBitmap page(200, 100, px1g);
  FillRandom(page, 3);
  TPxBitmap original;
  original.Assign(&page);
  TImagoProc proc;
  proc.SetAttachedBitmap(&page);
  proc.Rotate(90, true, 2);
  ASSERT_EQ(page.Width(), 100);
  ASSERT_EQ(page.Height(), 200);
  // Counter-clockwise: the former right column is the top row.
  for (int x = 0; x < 100; ++x) ASSERT_EQ(Bit(page, x, 0), Bit(original, 199, x)) << x;
  // The whole page is sampled in steps: pixel (3, 7) must come from (199 - 7, 3) = (192, 3) of the
  // original.
  for (int y = 0; y < 200; y += 7)
    for (int x = 0; x < 100; x += 3) ASSERT_EQ(Bit(page, x, y), Bit(original, 199 - y, x));
  // Turning back has to restore the bytes, because the 270 degree turn below starts from this page
  // and is still compared with the original.
  proc.Rotate(-90, true, 2);
  EXPECT_EQ(PixelBytes(page), PixelBytes(original));
  proc.Rotate(270, true, 2);  // = clockwise: the former left column is the top row
  for (int x = 0; x < 100; ++x) ASSERT_EQ(Bit(page, x, 0), Bit(original, 0, 99 - x));
}

// 61 pixels fill seven bytes and five bits, so a row ends in three unused bits. Reversing whole
// bytes alone would bring those bits to the front and shift the picture by three pixels, which the
// check against 60 - x catches.
TEST(Rotate, HalfTurnKeepsOddWidthAligned) {
  TPxBitmap page(61, 9, px1g), original;
  FillRandom(page, 8);
  original.Assign(&page);
  RotateBitmap1Bit(&page, 1, {}, 180);
  ASSERT_EQ(page.Width(), 61);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 61; ++x) ASSERT_EQ(Bit(page, x, y), Bit(original, 60 - x, 8 - y));
  // Half a turn either way is the same mapping, so -180 applied to the turned page must undo the
  // first call, byte for byte.
  RotateBitmap1Bit(&page, 1, {}, -180);
  EXPECT_EQ(PixelBytes(page), PixelBytes(original));
  // A full turn goes through the general path and keeps the size.
  RotateBitmap1Bit(&page, 1, {}, 360);
  EXPECT_EQ(page.Width(), 61);
  EXPECT_EQ(page.Height(), 9);
}

TEST(Rotate, OneBitBackgroundFillsCorners) {
  for (TColor bg : {clBlack, clWhite}) {
    TPxBitmap page(80, 60, px1g);
    // The page gets the opposite of the background, a set bit being white. For a black background
    // the rows are 0xFF, so after the turn a corner must read 0 and the centre 1.
    for (int y = 0; y < 60; ++y) std::memset(page.ScanLine(y), bg == clBlack ? 0xFF : 0x00, size_t(page.RowLength()));
    TImagoProc proc;
    proc.SetAttachedBitmap(&page);
    proc.Rotate(30, true, 2, bg);
    // At 30 degrees the turned page spans 80 * cos 30 + 60 * sin 30, about 99 pixels, so the
    // bitmap has to grow before there are corners to fill.
    ASSERT_GT(page.Width(), 80);
    EXPECT_EQ(Bit(page, 0, 0), bg == clWhite);
    EXPECT_EQ(Bit(page, page.Width() - 1, page.Height() - 1), bg == clWhite);
    EXPECT_EQ(Bit(page, page.Width() / 2, page.Height() / 2), bg != clWhite);
  }
}

TEST(Rotate, ZeroAndTinyAngles) {
  TPxBitmap page(30, 20, px24RGB), original;
  FillRandom(page, 4);
  original.Assign(&page);
  TImagoProc proc;
  proc.SetAttachedBitmap(&page);
  int events = 0;
  proc.OnFinishWork = [&](TImagoProc*) { ++events; };
  proc.Rotate(0, true, 0);
  // An angle of exactly zero returns before any work is reported: no finish event and no undo
  // caption. The counter runs on, so the next call has to bring it to 1.
  EXPECT_EQ(events, 0);
  EXPECT_EQ(proc.LastUndoCaption(), "");
  proc.Rotate(0.0004, true, 0);  // below the thousandth of a degree
  EXPECT_EQ(events, 1);
  // The tiny angle still counts as an operation with its own caption, although the pixels stay as
  // they were.
  EXPECT_EQ(proc.LastUndoCaption(), "Rotate 0.0004");
  EXPECT_EQ(PixelBytes(page), PixelBytes(original));
}

TEST(Rotate, AnglesWrapAroundAFullTurn) {
  TPxBitmap a(40, 30, px24RGB), b;
  FillRandom(a, 9);
  b.Assign(&a);
  // 370 - 360 = 10, so both copies must take the same path and end up with identical bytes, not
  // merely similar pictures.
  RotateBitmap(&a, 370, true, MakeRGBColor(1, 2, 3));
  RotateBitmap(&b, 10, true, MakeRGBColor(1, 2, 3));
  ASSERT_EQ(a.Width(), b.Width());
  EXPECT_EQ(PixelBytes(a), PixelBytes(b));
}

TEST(Rotate, RightAngles) {
  // Multiples of 90 count in either direction, zero included. 1e30 fits no 64-bit integer, so it
  // guards against an answer that relies on converting the angle to one.
  const std::pair<double, bool> cases[] = {{90, true}, {-270, true}, {0, true}, {180, true},
                                           {90.5, false}, {45, false}, {1e30, false}};
  for (auto [angle, right] : cases) EXPECT_EQ(IsRightAngle(angle), right) << angle;
}

TEST(Rotate, ThreeShearKeepsUniformInsideAndBackgroundOutside) {
  const TRGBColor fg = MakeRGBColor(200, 100, 50), bg = MakeRGBColor(0, 0, 255);
  for (double angle : {12.5, -33.0, 100.0, 44.9}) {
    TPxBitmap page(90, 50, px24RGB);
    Fill24(page, fg);
    RotateBitmap(&page, angle, true, bg);
    // The angle is reduced to the part beyond a quarter turn. 100 degrees is 90 + 10, so the sides
    // swap and the expected width is 50 * cos 10 + 90 * sin 10, about 64.9; the check allows 4
    // pixels either way.
    const double t = std::fabs(std::fmod(angle, 90.0)) * M_PI / 180;
    EXPECT_NEAR(page.Width(), std::fabs(std::cos(t)) * (angle == 100 ? 50 : 90) +
                                  std::fabs(std::sin(t)) * (angle == 100 ? 90 : 50), 4)
        << angle;
    // Inside a uniform area the colour must come back exactly, so mixing neighbouring pixels may
    // not lose a unit to rounding.
    EXPECT_EQ(Pixel24(page, page.Width() / 2, page.Height() / 2), fg) << angle;
    EXPECT_EQ(Pixel24(page, 0, 0), bg) << angle;
  }
}

TEST(Rotate, DispatchByFormatKeepsFormat) {
  // Gray, palette and word images turn as whole pixels, not as 1-bit rows.
  for (auto fmt : {px8g, px8p, px16g, pxRGB48, pxCMYK}) {
    TPxBitmap page(40, 20, fmt);
    FillRandom(page, 2);
    // Copies the bytes of pixel (20, 10). With 16 bits per pixel these are bytes 40 and 41 of the
    // row. The arithmetic needs whole-byte pixels, which is why no 1-bit format is in the list.
    std::vector<uint8_t> centre(page.ScanLine(10) + 20 * page.BitCount() / 8,
                                page.ScanLine(10) + 21 * page.BitCount() / 8);
    RotateBitmap(&page, 25, true, MakeRGBColor(255, 255, 255));
    ASSERT_EQ(page.PixelFormat(), fmt);
    // 40 * sin 25 + 20 * cos 25 is about 35, so a page left at its old height of 20 fails here.
    ASSERT_GT(page.Height(), 30) << int(fmt);
    // Some pixel still holds the former centre value near the new centre.
    bool found = false;
    // Rounding may move the centre by a pixel or so, hence the search over a 5 by 5 window.
    // Comparing all bytes of a pixel at once also catches pixels that were split or mixed.
    for (int y = page.Height() / 2 - 2; y <= page.Height() / 2 + 2 && !found; ++y)
      for (int x = page.Width() / 2 - 2; x <= page.Width() / 2 + 2 && !found; ++x)
        found = std::memcmp(page.ScanLine(y) + x * page.BitCount() / 8, centre.data(), centre.size()) == 0;
    EXPECT_TRUE(found) << int(fmt);
  }
}

TEST(Rotate, BicubicKeepsColourAndClampsOvershoot) {
  const TRGBColor fg = MakeRGBColor(10, 240, 128), bg = MakeRGBColor(255, 255, 255);
  TPxBitmap page(60, 40, px24RGB);
  Fill24(page, fg);
  RotateQuality24(&page, bg, 2, {}, 20);
  // All source pixels around the centre are equal, so the filter weights must add up to exactly
  // one, or this colour would drift.
  EXPECT_EQ(Pixel24(page, page.Width() / 2, page.Height() / 2), fg);
  EXPECT_EQ(Pixel24(page, 0, 0), bg);
  EXPECT_EQ(Pixel24(page, page.Width() - 1, 0), bg);
  // One-byte bicubic: a dark band in a bright field. Going from the band's
  // edge into its middle the values only fall; an overshoot mirrored into
  // positive values would show as a bump.
  TPxBitmap alpha(60, 60, px8g);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x) alpha.ScanLine(y)[x] = (x >= 20 && x < 40) ? 0 : 255;
  // Half a degree shifts the band by only about a quarter of a pixel over the 30 rows checked, so
  // fixed column numbers still fit below.
  RotateQuality8(&alpha, 255, 2, 0.5);
  for (int y = 15; y < 45; ++y) {
    const uint8_t* r = alpha.ScanLine(y);
    // The band covers columns 20 to 39. The last pixel read is r[29], just before its middle,
    // because the values may rise again towards the right edge. Rows 15 to 44 stay clear of the
    // background at top and bottom.
    for (int x = 16; x < 29; ++x) ASSERT_LE(r[x + 1], r[x]) << x << "," << y;
  }
  // Never above 255 either (white next to black).
  TPxBitmap inv(60, 60, px8g);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x) inv.ScanLine(y)[x] = (x >= 20 && x < 40) ? 255 : 0;
  RotateQuality8(&inv, 0, 2, 0.5);
  for (int y = 15; y < 45; ++y) {
    const uint8_t* r = inv.ScanLine(y);
    // The inverted picture has the inverted rule: from the black field into the white band values
    // may only rise, so a sum above 255 that wrapped round to a small byte would show as a drop.
    for (int x = 16; x < 29; ++x) ASSERT_GE(r[x + 1], r[x]) << x << "," << y;
  }
}

TEST(Rotate, AlphaChannelTurnsAlong) {
  TPxBitmap page(50, 30, px24RGB);
  Fill24(page, MakeRGBColor(1, 1, 1));
  // Asking for the channel of a page that has none creates it with every pixel at 255, which the
  // check at column 45 below relies on.
  TPxBitmap* a = page.GetAlphaChannel();
  for (int y = 0; y < 30; ++y) std::memset(a->ScanLine(y), 0, 25);  // left half transparent
  TImagoProc proc;
  proc.SetAttachedBitmap(&page);
  // Each pass turns there and back, so the second quality starts from the upright page and the
  // column checks after the loop can use the original coordinates.
  for (int quality : {0, 2}) {
    proc.Rotate(90, true, quality);
    ASSERT_TRUE(page.HasAlphaChannel());
    EXPECT_EQ(page.GetAlphaChannel()->Width(), page.Width());
    EXPECT_EQ(page.GetAlphaChannel()->Height(), page.Height());
    proc.Rotate(-90, true, quality);
  }
  // Columns 0 to 24 were cleared, so 5 lies in the transparent half and 45 in the opaque one. The
  // channel is fetched from the page again after the turns; the pointer a serves only for the
  // fill.
  EXPECT_EQ(page.GetAlphaChannel()->ScanLine(10)[5], 0);
  EXPECT_EQ(page.GetAlphaChannel()->ScanLine(10)[45], 255);
  proc.Rotate(15, true, 2);
  EXPECT_EQ(page.GetAlphaChannel()->Width(), page.Width());
}

TEST(Flip, MirrorsEveryFormatAndItsAlpha) {
  for (auto fmt : {px1g, px8g, px24RGB, pxRGB48}) {
    TPxBitmap page(13, 5, fmt), original;
    FillRandom(page, 21);
    original.Assign(&page);
    FlipBitmap(&page, 0);
    const int bpp = page.BitCount();
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 13; ++x) {
        // A 1-bit pixel has no byte address of its own, so it is compared by bit. With a width of
        // 13 the row ends in three unused bits that must not slip into the mirrored picture.
        if (fmt == px1g) {
          ASSERT_EQ(Bit(page, x, y), Bit(original, 12 - x, y));
        } else {
          ASSERT_EQ(0, std::memcmp(page.ScanLine(y) + x * bpp / 8, original.ScanLine(y) + (12 - x) * bpp / 8,
                                   size_t(bpp / 8)));
        }
      }
    // Direction 0 mirrors left to right and is its own inverse. This second call restores the page
    // so that direction 1, top to bottom, can be compared with the original on its own.
    FlipBitmap(&page, 0);
    FlipBitmap(&page, 1);
    for (int y = 0; y < 5; ++y)
      ASSERT_EQ(0, std::memcmp(page.ScanLine(y), original.ScanLine(4 - y), (13 * bpp + 7) / 8));
  }
  TPxBitmap page(4, 2, px24RGB);
  // One marked value is followed through both flips: from (0, 0) to (3, 0) on a page four wide,
  // then to (3, 1) on a page two high.
  page.GetAlphaChannel()->ScanLine(0)[0] = 7;
  FlipBitmap(&page, 0);
  EXPECT_EQ(page.GetAlphaChannel()->ScanLine(0)[3], 7);
  FlipBitmap(&page, 1);
  EXPECT_EQ(page.GetAlphaChannel()->ScanLine(1)[3], 7);
}

TEST(Rotate, SamePixelsOnFileBackedImages) {
  struct Case {
    TPxBitmapPixelFormat fmt;
    double angle;
    int quality;  // -1: flip
  };
  const Case cases[] = {{px24RGB, 90, 0},  {px24RGB, 17.5, 0}, {px24RGB, -33, 2}, {px24RGB, 12, 1},
                        {px1g, 90, 0},     {px1g, 23, 0},      {px8g, 41, 0},     {px16g, 200, 0},
                        {px24RGB, 0, -1},  {px1g, 1, -1}};
  for (const Case& c : cases) {
    std::vector<uint8_t> result[2];
    for (int file = 0; file < 2; ++file) {
      // The scope has to be declared before the page, so that the page is created while it is in
      // force and destroyed before it ends.
      TStorageScope scope(file == 1);
      TPxBitmap page(37, 29, c.fmt);
      // The same seed gives both runs the same pixels; the comparison of the two results depends
      // on it.
      FillRandom(page, 13);
      TImagoProc proc;
      proc.SetAttachedBitmap(&page);
      // For a flip the angle field carries the direction, so {px1g, 1, -1} means Flip(1).
      if (c.quality < 0) proc.Flip(int(c.angle));
      else proc.Rotate(c.angle, true, c.quality, clWhite);
      result[file] = PixelBytes(page);
    }
    EXPECT_EQ(result[0], result[1]) << int(c.fmt) << " " << c.angle;
  }
}

TEST(Rotate, RotateAndCropKeepsTheUprightPage) {
  TPxBitmap page(200, 120, px24RGB);
  Fill24(page, MakeRGBColor(9, 99, 199));
  TImagoProc proc;
  proc.SetAttachedBitmap(&page);
  proc.SetBackground(clWhite);
  int finished = 0;
  proc.OnFinishWork = [&](TImagoProc*) { ++finished; };
  proc.RotateAndCrop(5);
  // The found size turned by 5 degrees spans the former 200 x 120.
  const double b = 5 * M_PI / 180;
  // The two conditions fix both sides. For 200 x 120 at 5 degrees they give about 191.7 x 103.7,
  // the upright page that was turned by 5 degrees to fill the old canvas.
  EXPECT_NEAR(std::cos(b) * page.Width() + std::sin(b) * page.Height(), 200, 2);
  EXPECT_NEAR(std::cos(b) * page.Height() + std::sin(b) * page.Width(), 120, 2);
  EXPECT_EQ(Pixel24(page, page.Width() / 2, page.Height() / 2), MakeRGBColor(9, 99, 199));
  EXPECT_EQ(finished, 3);  // the rotation, the canvas and the whole
  // The caption left at the end is that of the inner canvas step, with the final size in it, and
  // not one naming the rotation.
  EXPECT_EQ(proc.LastUndoCaption(), "ImageResize " + std::to_string(page.Width()) + "," +
                                        std::to_string(page.Height()));
  // A zero side leaves the canvas alone.
  proc.ImageResize(0, 50, 1, 1);
  EXPECT_EQ(finished, 3);
}

TEST(Rotate, QuarterTurnRoutinesIntoATarget) {
  TPxBitmap src(7, 4, px8p), cw, ccw;
  FillRandom(src, 31);
  Rotate90Clockwise8(&src, &cw);
  Rotate90CounterClockwise8(&src, &ccw);
  ASSERT_EQ(cw.Width(), 4);
  ASSERT_EQ(cw.Height(), 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 4; ++x) {
      // Clockwise, the top left pixel comes from the bottom left, src(0, 3); counter-clockwise it
      // comes from the top right, src(6, 0).
      ASSERT_EQ(cw.ScanLine(y)[x], src.ScanLine(3 - x)[y]);
      ASSERT_EQ(ccw.ScanLine(y)[x], src.ScanLine(x)[6 - y]);
    }
  // Pixels of a palette image are indices, so a target without the source's palette would show
  // other colours.
  EXPECT_EQ(cw.GetPaletteColor(5), src.GetPaletteColor(5));
  TPxBitmap c(5, 3, px24RGB), t;
  FillRandom(c, 32);
  Rotate90Clockwise24(&c, &t);
  EXPECT_EQ(Pixel24(t, 0, 0), Pixel24(c, 0, 2));
  // The target still holds the clockwise result and has to be replaced by this one.
  Rotate90CounterClockwise24(&c, &t);
  EXPECT_EQ(Pixel24(t, 0, 0), Pixel24(c, 4, 0));
  // Formats a routine does not handle leave the target alone.
  TPxBitmap g(5, 3, px8g), none;
  Rotate90Clockwise24(&g, &none);
  EXPECT_TRUE(none.IsEmpty());
}

TEST(Rotate, ShearedAlphaMatchesTheShearedImage) {
  TPxBitmap page(64, 40, px24RGB);
  Fill24(page, MakeRGBColor(50, 60, 70));
  // Called for its effect: the page now has a fully opaque channel, which the rotation must carry
  // along.
  page.GetAlphaChannel();
  TImagoProc proc;
  proc.SetAttachedBitmap(&page);
  proc.Rotate(21, true, 0, clBlack);
  TPxBitmap* a = page.GetAlphaChannel();
  ASSERT_EQ(a->Width(), page.Width());
  ASSERT_EQ(a->Height(), page.Height());
  // The channel has to pass through the same geometry as the colours. Otherwise its size could
  // differ by a pixel or its opaque area could lie beside the picture.
  EXPECT_EQ(a->ScanLine(page.Height() / 2)[page.Width() / 2], 255);
  EXPECT_EQ(a->ScanLine(0)[0], 0);  // uncovered corners are transparent
}

}  // namespace

namespace {

// Every pixel format through the processing component at every quality:
// a whole turn gives the page back exactly, a tiny angle keeps its size,
// and any other angle covers the whole turned page.
TEST(Rotate, WholeTurnsGiveThePageBackAndOtherAnglesCoverIt) {
  const int W = 41, H = 27;
  for (auto fmt : {px1g, px8g, px8p, px16g, px24RGB, px32f, pxCMYK, pxRGB48, pxCIELab})
    for (int quality : {0, 1, 2})
      for (double angle : {360.0, -360.0, 720.0, 0.001, -0.001, 10.0, -33.3, 135.5}) {
        for (int width : {W, W + 1}) {  // odd and even widths
          TPxBitmap page(width, H, fmt);
          FillRandom(page, 11);
          const std::vector<uint8_t> original = PixelBytes(page);
          TImagoProc proc;
          proc.SetAttachedBitmap(&page);
          proc.Rotate(angle, true, quality, clWhite);
          const std::string what = "format " + std::to_string(int(fmt)) + " quality " + std::to_string(quality) +
                                   " angle " + std::to_string(angle) + " width " + std::to_string(width);
          ASSERT_EQ(page.PixelFormat(), fmt) << what;
          // fmod is exact, and for -360 it gives -0.0, which also compares equal to zero, so whole
          // turns in both directions take this branch.
          if (std::fmod(angle, 360.0) == 0) {
            ASSERT_EQ(page.Width(), width) << what;
            ASSERT_EQ(page.Height(), H) << what;
            EXPECT_EQ(PixelBytes(page), original) << what;
            continue;
          }
          const double t = angle * M_PI / 180;
          const double bw = std::fabs(std::cos(t)) * width + std::fabs(std::sin(t)) * H;
          const double bh = std::fabs(std::sin(t)) * width + std::fabs(std::cos(t)) * H;
          // These are lower bounds only, cut down to whole pixels. A 41 x 27 page at 10 degrees
          // spans 45.07 x 33.71, so 45 x 33 is enough and a larger page passes too.
          EXPECT_GE(page.Width(), static_cast<int>(bw)) << what;
          EXPECT_GE(page.Height(), static_cast<int>(bh)) << what;
          // Every format but 24-bit colour turns by nearest neighbour, which
          // takes each pixel from its own place at a tiny angle: no doubled
          // centre column, no shifted half, no lost row.
          if (std::fabs(angle) < 0.01 && fmt != px24RGB) {
            // At 0.001 degrees even a far corner moves by less than a thousandth of a pixel, so
            // the nearest source pixel is the pixel itself.
            ASSERT_EQ(page.Width(), width) << what;
            ASSERT_EQ(page.Height(), H) << what;
            EXPECT_EQ(PixelBytes(page), original) << what;
          }
        }
      }
}

// Direct calls of the resampling rotations: whole turns are exact, small
// turns keep the size, other turns never lose the page.
TEST(Rotate, ResamplingRotationsKeepTheWholePage) {
  struct Case {
    TPxBitmapPixelFormat fmt;
    int quality;
  };
  const Case cases[] = {{px24RGB, 1}, {px24RGB, 2}, {px8g, 1}, {px8g, 2}, {px1g, 0}, {px8g, 0}};
  for (const Case& c : cases)
    for (double angle : {0.0, 360.0, -720.0, 0.001, 7.0, -48.0}) {
      TPxBitmap page(41, 27, c.fmt);
      FillRandom(page, 5);
      const std::vector<uint8_t> original = PixelBytes(page);
      // Quality 0 is not passed on; it marks the cases that go to the nearest-neighbour routines.
      // The other cases hand their quality to the resampling ones.
      if (c.fmt == px24RGB) RotateQuality24(&page, MakeRGBColor(255, 255, 255), c.quality, {}, angle);
      else if (c.quality == 0 && c.fmt == px1g) RotateBitmap1Bit(&page, 1, {}, angle);
      else if (c.quality == 0) RotateBitmap8Nearest(&page, 255, angle);
      else RotateQuality8(&page, 255, c.quality, angle);
      const std::string what = std::to_string(int(c.fmt)) + "/" + std::to_string(c.quality) + " at " +
                               std::to_string(angle);
      const double t = angle * M_PI / 180;
      const int bw = static_cast<int>(std::fabs(std::cos(t)) * 41 + std::fabs(std::sin(t)) * 27);
      const int bh = static_cast<int>(std::fabs(std::sin(t)) * 41 + std::fabs(std::cos(t)) * 27);
      if (std::fmod(angle, 360.0) == 0) {
        EXPECT_EQ(PixelBytes(page), original) << what;
      }
      // The tiny angle is held to its size alone, since interpolation may change values slightly.
      // Angle 0 enters this branch as well as the exact one above.
      if (std::fabs(angle) < 0.01) {
        EXPECT_EQ(page.Width(), 41) << what;
        EXPECT_EQ(page.Height(), 27) << what;
      }
      EXPECT_GE(page.Width(), bw) << what;
      EXPECT_GE(page.Height(), bh) << what;
    }
}

TEST(Rotate, RepeatedTurnsNeverErodeThePage) {
  for (auto fmt : {px1g, px8g, px24RGB, pxCMYK})
    for (int quality : {1, 2}) {
      TPxBitmap page(50, 32, fmt);
      FillRandom(page, 7);
      TImagoProc proc;
      proc.SetAttachedBitmap(&page);
      for (int k = 0; k < 4; ++k) {
        // The size is taken afresh in each round because the page keeps growing: 50 x 32 spans
        // about 51.6 x 34.6 after the first 3 degrees. The full turn must keep even these grown
        // sizes.
        const int w = page.Width(), h = page.Height();
        proc.Rotate(360, true, quality, clWhite);
        ASSERT_EQ(page.Width(), w);
        ASSERT_EQ(page.Height(), h);
        proc.Rotate(k % 2 ? 3 : -3, true, quality, clWhite);
        ASSERT_GE(page.Width(), w) << int(fmt) << " " << quality << " " << k;
        ASSERT_GE(page.Height(), h) << int(fmt) << " " << quality << " " << k;
      }
    }
}

// A black-and-white page turned by 360 degrees keeps its right half where it
// was (every deskew of such a page goes through the same path).
TEST(Rotate, OneBitFullTurnKeepsEveryColumn) {
  TPxBitmap page(64, 16, px1g);
  // Byte 5 holds columns 40 to 47 with the leftmost in the highest bit, so 0x01 is column 40 + 7.
  // The rest of the page is left as created and must be black.
  for (int y = 0; y < 16; ++y) page.ScanLine(y)[5] = 0x01;  // one white column at x = 47
  const std::vector<uint8_t> original = PixelBytes(page);
  RotateBitmap1Bit(&page, 1, {}, 360);
  ASSERT_EQ(page.Width(), 64);
  // Column 47 lies right of the centre at 32. A centre column taken twice would push the white
  // line to 48, so both columns are looked at.
  for (int y = 0; y < 16; ++y) EXPECT_TRUE(Bit(page, 47, y) && !Bit(page, 48, y)) << y;
  EXPECT_EQ(PixelBytes(page), original);
}

// Corners uncovered by a turn take the background as the page's own colour
// model stores it: CMYK through RgbToCmyk, CIELab through RGBToCIELab.
TEST(Rotate, CmykAndLabCornersTakeTheBackground) {
  for (TColor bg : {TColor(0x0000FF), clWhite, TColor(0x808080), clBlack})  // red, white, gray, black
    for (auto fmt : {pxCMYK, pxCIELab}) {
      TPxBitmap page(40, 30, fmt);
      FillRandom(page, 3);
      TImagoProc proc;
      proc.SetAttachedBitmap(&page);
      proc.Rotate(30, true, 2, bg);
      const TRGBColor rgb = ColorToRGBColor(bg);
      // Room for one pixel as stored: four bytes for CMYK and three for CIELab, matching the sizes
      // copied below.
      std::vector<uint8_t> want(size_t(page.BitCount() / 8));
      if (fmt == pxCMYK) {
        const uint32_t k = RgbToCmyk(PackRGBColor(rgb));
        std::memcpy(want.data(), &k, 4);
      } else {
        const TCIELabColor l = RGBToCIELab(rgb);
        std::memcpy(want.data(), &l, 3);
      }
      // Two opposite corners are checked, since a wrong offset or extent could leave one of them
      // covered while the other looks right.
      for (auto [x, y] : {std::pair{0, 0}, std::pair{page.Width() - 1, page.Height() - 1}}) {
        const uint8_t* p = page.ScanLine(y) + size_t(x) * want.size();
        EXPECT_EQ(std::vector<uint8_t>(p, p + want.size()), want) << int(fmt) << " " << bg;
      }
      if (fmt == pxCMYK) {  // and the corner reads back as the colour asked for
        uint32_t k;
        std::memcpy(&k, page.ScanLine(0), 4);
        EXPECT_EQ(CmykToRgb(k), rgb) << bg;
      }
    }
}

TEST(Rotate, RotateAndCropByZeroKeepsThePage) {
  for (auto fmt : {px1g, px8g, px24RGB}) {
    TPxBitmap page(60, 35, fmt);
    FillRandom(page, 12);
    const std::vector<uint8_t> original = PixelBytes(page);
    TImagoProc proc;
    proc.SetAttachedBitmap(&page);
    // With an angle of zero the sine terms vanish and the size found is the page's own, 60 x 35.
    // The rotation and canvas steps may then neither trim a row nor shift a pixel.
    proc.RotateAndCrop(0);
    EXPECT_EQ(page.Width(), 60) << int(fmt);
    EXPECT_EQ(page.Height(), 35) << int(fmt);
    EXPECT_EQ(PixelBytes(page), original) << int(fmt);
  }
}

}  // namespace
