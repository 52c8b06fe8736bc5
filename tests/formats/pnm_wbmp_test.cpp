/*
 * Feeds the PNM and WBMP readers with files built in memory and checks pixels, parameters and the
 * abort flag. Hand-made files cover sample scaling, comments, bad headers and short data; other
 * tests write a picture and read it back. The Load and Save helpers take the reader or writer
 * function as their first argument. The parameter object carries settings in and findings out, so
 * each load gets a fresh one.
 */
#include <gtest/gtest.h>

#include "imaging/formats/PxPnm.h"
#include "imaging/formats/PxWbmp.h"
#include "imaging/io/PxView.h"
#include "tests/formats/FormatTestUtil.h"

using namespace fmttest;

TEST(Pnm, PlainAndRawKindsReadToTheirPixels) {
  struct Case {
    const char* Name;
    std::string File;
    TPxBitmapPixelFormat Format;
    int Bits, Samples;
    TRGBColor First, Last;  // first and last pixel (px24RGB cases)
  };
  // Colours are listed blue, green, red. Samples scale by 255 / max and are cut, not rounded: 7 of
  // 15 gives 119, 50 of 100 gives 127.5 and so 127, and 200 above a maximum of 100 first becomes
  // 100. A 16-bit sample is stored high byte first: 0x8010 = 32784 gives 127.56, so 127, where its
  // high byte alone would be 128.
  const Case cases[] = {
      {"P2 max 15 scales", "P2\n2 1\n15\n15 7\n", px24RGB, 8, 1, {255, 255, 255}, {119, 119, 119}},
      {"P3 comments in raster", "P3 1 2 255 10 20 30 # note\n 40 50 60", px24RGB, 8, 3, {30, 20, 10}, {60, 50, 40}},
      {"P5 max 15 scales", std::string("P5 2 1 15\n") + char(15) + char(7), px24RGB, 8, 1, {255, 255, 255},
       {119, 119, 119}},
      {"P5 above max clamps", std::string("P5 2 1 100\n") + char(200) + char(50), px24RGB, 8, 1, {255, 255, 255},
       {127, 127, 127}},
      {"P6 max 15 scales", std::string("P6 1 1 15\n") + char(15) + char(0) + char(5), px24RGB, 8, 3, {85, 0, 255},
       {85, 0, 255}},
      {"P5 16 bit", std::string("P5 1 1 65535\n") + char(0x80) + char(0x10), px24RGB, 16, 1, {127, 127, 127},
       {127, 127, 127}},
  };
  for (const Case& c : cases) {
    TPxIOParams p;
    auto r = Load(ReadPnmFile, Text(c.File), p);
    ASSERT_FALSE(r.Aborted) << c.Name;
    EXPECT_EQ(r.Bitmap->PixelFormat(), c.Format) << c.Name;
    EXPECT_EQ(p.BitsPerSample, c.Bits) << c.Name;
    EXPECT_EQ(p.SamplesPerPixel, c.Samples) << c.Name;
    EXPECT_EQ(r.Bitmap->GetRGB(0, 0), c.First) << c.Name;
    const int lx = r.Bitmap->Width() - 1, ly = r.Bitmap->Height() - 1;
    EXPECT_EQ(r.Bitmap->GetRGB(lx, ly), c.Last) << c.Name;
    EXPECT_EQ(p.DpiX(), DefaultDpiX);
  }
}

TEST(Pnm, CommentsBetweenHeaderTokensAreKept) {
  TPxIOParams p;
  // One white space ends the header, so the raster starts right at 'a'. Comment text comes back
  // without the # and the blanks around it.
  auto r = Load(ReadPnmFile, Text(std::string("P5\n3 # width three \n# second\n1 255\n") + "abc"), p);
  ASSERT_FALSE(r.Aborted);
  ASSERT_EQ(p.PnmComments.size(), 2u);
  EXPECT_EQ(p.PnmComments[0], "width three");
  EXPECT_EQ(p.PnmComments[1], "second");
  EXPECT_EQ(r.Bitmap->GetRGB(2, 0).g, 'c');
}

TEST(Pnm, BilevelPlainAndRawAgree) {
  TPxIOParams a, b;
  auto plain = Load(ReadPnmFile, Text("P1\n10 2\n1000000001\n0 1 0 1 0 1 0 1 0 1"), a);
  // Digits of a P1 raster may touch or stand apart. A P4 row of 10 pixels takes two bytes: 0x80,
  // 0x40 sets pixels 0 and 9, and 0x55, 0x40 sets the odd pixels.
  auto raw = Load(ReadPnmFile,
                  std::vector<uint8_t>{'P', '4', ' ', '1', '0', ' ', '2', '\n', 0x80, 0x40, 0x55, 0x40}, b);
  ASSERT_FALSE(plain.Aborted);
  ASSERT_FALSE(raw.Aborted);
  EXPECT_EQ(plain.Bitmap->PixelFormat(), px1g);
  EXPECT_TRUE(SamePixels(*plain.Bitmap, *raw.Bitmap));
  EXPECT_FALSE(Bit(*raw.Bitmap, 0, 0));  // 1 in the file is black
  EXPECT_TRUE(Bit(*raw.Bitmap, 1, 0));
}

TEST(Pnm, SixteenBitPixmapNativeOrReduced) {
  const std::string file = std::string("P6 1 1 65535\n") + char(0x12) + char(0x34) + char(0xFF) + char(0xFF) +
                           char(0) + char(1);
  TPxIOParams reduced;
  auto r = Load(ReadPnmFile, Text(file), reduced);
  ASSERT_FALSE(r.Aborted);
  EXPECT_EQ(r.Bitmap->PixelFormat(), px24RGB);
  EXPECT_EQ(r.Bitmap->GetRGB(0, 0), (TRGBColor{0, 0xFF, 0x12}));
  TPxIOParams native;
  native.NativePixelFormat = true;
  auto n = Load(ReadPnmFile, Text(file), native);
  ASSERT_EQ(n.Bitmap->PixelFormat(), pxRGB48);
  // TRGB48Color lists red first, unlike TRGBColor above.
  EXPECT_EQ(n.Bitmap->GetRGB48(0, 0), (TRGB48Color{0x1234, 0xFFFF, 0x0001}));
}

TEST(Pnm, BadHeadersAreRefusedAndShortRastersReported) {
  const char* bad[] = {"p5 1 1 255\n", "P7 1 1 255\n", "P5 0 4 255\n", "P5 4 x 255\n", "P5 2 2 0\n",
                       "P6 2 2 70000\n", "P5 2", "P5 999999999 999999999 255\n", ""};
  // A bad header must leave the bitmap empty, unlike the short raster further down, whose header
  // is good.
  for (const char* f : bad) {
    TPxIOParams p;
    auto r = Load(ReadPnmFile, Text(f), p);
    EXPECT_TRUE(r.Aborted) << f;
    EXPECT_TRUE(r.Bitmap->IsEmpty()) << f;
  }
  // A raster cut short: what is there is kept, the rest zero, and reported.
  TPxIOParams p;
  auto r = Load(ReadPnmFile, Text(std::string("P5 2 2 255\n") + char(9) + char(8) + char(7)), p);
  EXPECT_TRUE(r.Aborted);
  ASSERT_EQ(r.Bitmap->Height(), 2);
  EXPECT_EQ(r.Bitmap->GetRGB(0, 1).r, 7);
  EXPECT_EQ(r.Bitmap->GetRGB(1, 1).r, 0);
}

TEST(Pnm, WriterKindsFollowParametersAndRoundTrip) {
  auto rgb = MakeRgb(13, 7);
  auto mono = MakeMono(19, 5);
  struct Case {
    const char* Name;
    TPxBitmap* Image;
    int Bits, Samples;
    const char* Head;
  };
  // A bilevel image gives P4 even with three samples of 8 bits asked for; for the colour image one
  // sample selects P5, three select P6, and 16 bits raise the maximum to 65535.
  const Case cases[] = {
      {"mono", mono.get(), 8, 3, "P4 19 5\n"},
      {"gray", rgb.get(), 8, 1, "P5 13 7 255\n"},
      {"rgb", rgb.get(), 8, 3, "P6 13 7 255\n"},
      {"rgb16", rgb.get(), 16, 3, "P6 13 7 65535\n"},
  };
  for (const Case& c : cases) {
    TPxIOParams p;
    p.BitsPerSample = c.Bits;
    p.SamplesPerPixel = c.Samples;
    auto s = Save(WritePnmFile, *c.Image, p);
    ASSERT_FALSE(s.Aborted) << c.Name;
    EXPECT_EQ(std::string(s.File.begin(), s.File.begin() + std::string(c.Head).size()), c.Head) << c.Name;
    TPxIOParams in;
    auto r = Load(ReadPnmFile, s.File, in);
    ASSERT_FALSE(r.Aborted) << c.Name;
    // Gray output loses the colours, so the expected value is computed from the source; the other
    // kinds, 16 bits included, have to return the same pixels.
    if (std::string(c.Name) == "gray") {
      for (int x = 0; x < 13; ++x) EXPECT_EQ(r.Bitmap->GetRGB(x, 3).g, GrayLevel(rgb->GetRGB(x, 3))) << x;
    } else {
      EXPECT_TRUE(SamePixels(*c.Image, *r.Bitmap)) << c.Name;
    }
  }
}

TEST(Pnm, CommentsAreWrittenFramedByLineFeeds) {
  auto mono = MakeMono(8, 2);
  TPxIOParams p;
  p.PnmComments = {"one", "two"};
  auto s = Save(WritePnmFile, *mono, p);
  // Each comment is written with a line feed before and after it, so two in a row leave an empty
  // line, which the reader has to skip. The 21 characters end with the size line.
  EXPECT_EQ(std::string(s.File.begin(), s.File.begin() + 21), "P4 \n# one\n\n# two\n8 2\n");
  TPxIOParams in;
  auto r = Load(ReadPnmFile, s.File, in);
  ASSERT_FALSE(r.Aborted);
  EXPECT_EQ(in.PnmComments, (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(SamePixels(*mono, *r.Bitmap));
}

TEST(Wbmp, SizesTakeMultiByteFieldsAndRoundTrip) {
  auto mono = MakeMono(300, 200);
  TPxIOParams p;
  auto s = Save(WriteWbmpFile, *mono, p);
  ASSERT_FALSE(s.Aborted);
  // 300 = 0x82 0x2C, 200 = 0x81 0x48.
  EXPECT_EQ(std::vector<uint8_t>(s.File.begin(), s.File.begin() + 6),
            (std::vector<uint8_t>{0, 0, 0x82, 0x2C, 0x81, 0x48}));
  // 300 pixels need 37.5 bytes, so a row takes 38.
  EXPECT_EQ(s.File.size(), 6u + 38u * 200u);
  TPxIOParams in;
  auto r = Load(ReadWbmpFile, s.File, in);
  ASSERT_FALSE(r.Aborted);
  EXPECT_EQ(in.Width, 300);
  EXPECT_TRUE(SamePixels(*mono, *r.Bitmap));
}

TEST(Wbmp, SavingNeverChangesTheImageInMemory) {
  // A large colour page: written whole from a bilevel copy, the page stays.
  auto rgb = MakeRgb(400, 300);
  // A second picture from the same call serves as the reference, so a conversion done in place by
  // the writer would show.
  auto before = MakeRgb(400, 300);
  TPxIOParams p;
  auto s = Save(WriteWbmpFile, *rgb, p);
  ASSERT_FALSE(s.Aborted);
  EXPECT_TRUE(SamePixels(*rgb, *before));
  TPxIOParams in;
  auto r = Load(ReadWbmpFile, s.File, in);
  ASSERT_FALSE(r.Aborted);
  EXPECT_EQ(r.Bitmap->Width(), 400);
  EXPECT_EQ(r.Bitmap->Height(), 300);
}

TEST(Wbmp, BadHeadersAndShortDataAreReported) {
  const std::vector<std::vector<uint8_t>> bad = {
      {1, 0, 4, 4},                      // type 1
      {0, 0, 0, 4},                      // width 0
      {0, 0, 0x81, 0x81, 0x81, 0x81, 1}, // a size of five bytes
      {0, 0},
  };
  for (const auto& f : bad) {
    TPxIOParams p;
    EXPECT_TRUE(Load(ReadWbmpFile, f, p).Aborted);
  }
  TPxIOParams p;
  // Eight pixels take one byte a row, so the third row is missing. Bits are kept as stored, not
  // inverted as for P4.
  auto r = Load(ReadWbmpFile, {0, 0, 8, 3, 0xFF, 0x0F}, p);
  EXPECT_TRUE(r.Aborted);
  ASSERT_EQ(r.Bitmap->Height(), 3);
  EXPECT_TRUE(Bit(*r.Bitmap, 0, 0));
  EXPECT_FALSE(Bit(*r.Bitmap, 0, 1));
}
