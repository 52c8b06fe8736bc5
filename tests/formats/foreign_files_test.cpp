// Image files written by other programs, read to the pixels and the
// transparency they hold: hand-made layouts (tests/formats/fixtures) whose
// pixel values are known, including those an outside decoder misreads or
// does not read at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxGif.h"
#include "imaging/formats/PxGifCanvas.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxMask.h"
#include "tests/formats/ForeignFileUtil.h"

using namespace fmttest;

namespace {

class ForeignFilesTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { PxFormatsInitialize(); }
};

// One pixel as the file holds it: x, y, red, green, blue, alpha.
struct TPixel {
  int X, Y;
  int R, G, B, A;
};

struct TKnownCase {
  const char* File;
  int Width, Height;
  int Slack;  // allowed difference of each colour channel
  std::vector<TPixel> Pixels;
};

void CheckKnown(const TKnownCase& c) {
  SCOPED_TRACE(c.File);
  const TForeignRead r = ReadForeign(c.File);
  ASSERT_TRUE(r.Ok) << r.Error;
  ASSERT_EQ(r.Width, c.Width);
  ASSERT_EQ(r.Height, c.Height);
  for (const TPixel& p : c.Pixels) {
    const uint8_t* v = r.At(p.X, p.Y);
    // The colour of a hidden pixel is of no account.
    const bool same = std::abs(v[3] - p.A) <= c.Slack &&
                      (p.A == 0 || (std::abs(v[0] - p.R) <= c.Slack && std::abs(v[1] - p.G) <= c.Slack &&
                                    std::abs(v[2] - p.B) <= c.Slack));
    EXPECT_TRUE(same) << "pixel " << p.X << "," << p.Y << ": " << int(v[0]) << " " << int(v[1]) << " " << int(v[2])
                      << " alpha " << int(v[3]) << ", the file holds " << p.R << " " << p.G << " " << p.B
                      << " alpha " << p.A;
  }
}

}  // namespace

// Two-colour palettes of colours other than black and white give those
// colours (BMP, PNG, icon), not a black and white page.
TEST_F(ForeignFilesTest, OneBitPalettesKeepTheirColours) {
  const TKnownCase cases[] = {
      {"bmp-1bit-colour.bmp", 16, 2, 0, {{0, 0, 192, 32, 32, 255}, {8, 0, 16, 160, 64, 255}, {0, 1, 16, 160, 64, 255}}},
      {"png-pal1.png", 8, 1, 0, {{0, 0, 16, 160, 64, 255}, {4, 0, 192, 32, 32, 255}}},
      {"ico-1bit-colour.ico", 8, 2, 0, {{0, 0, 250, 220, 0, 255}, {4, 0, 0, 0, 200, 255}, {0, 1, 0, 0, 200, 255}}},
  };
  for (const TKnownCase& c : cases) CheckKnown(c);
}

// Bit fields of every arrangement: the masks say where each channel lies,
// before the colour table of a 40-byte header; alpha masks give alpha (also
// without the request that plain 32-bit pixels need).
TEST_F(ForeignFilesTest, BmpBitFieldsFollowTheirMasks) {
  const std::vector<TPixel> px = {{0, 0, 255, 0, 0, 255},      {1, 0, 0, 255, 0, 255},   {2, 0, 0, 0, 255, 255},
                                  {0, 1, 16, 32, 48, 255},     {1, 1, 200, 100, 50, 255}, {2, 1, 255, 255, 255, 255}};
  std::vector<TPixel> alpha = px;
  alpha[1].A = 128;
  alpha[2].A = 0;
  alpha[4].A = 64;
  const TKnownCase cases[] = {
      {"bmp-32-xbgr.bmp", 3, 2, 0, px},
      {"bmp-32-111110.bmp", 3, 2, 2, px},
      {"bmp-16-565-table.bmp", 3, 2, 7, px},
      {"bmp-32-rgba.bmp", 3, 2, 0, alpha},
      {"bmp-16-4444.bmp", 3, 2, 15, alpha},
      {"bmp-2bit.bmp", 8, 2, 0, {{0, 0, 0, 0, 0, 255}, {1, 0, 255, 0, 0, 255}, {3, 0, 0, 0, 255, 255}, {0, 1, 0, 0, 255, 255}}},
      {"dib-headerless.dib", 3, 2, 0, px},
  };
  for (const TKnownCase& c : cases) CheckKnown(c);
}

// Transparency the files hold: colour keys of PNG, gray + alpha and
// one-bit alpha TGA, icon
// masks (also of 24- and 32-bit images whose alpha bytes are all 0), cursors
// of 32 bits, associated TIFF alpha divided out.
TEST_F(ForeignFilesTest, TransparencyIsKept) {
  const TKnownCase cases[] = {
      {"png-gray-key.png", 4, 1, 0, {{0, 0, 0, 0, 0, 255}, {1, 0, 64, 64, 64, 0}, {2, 0, 128, 128, 128, 255}}},
      {"png-gray1-key.png", 8, 1, 0, {{0, 0, 0, 0, 0, 0}, {4, 0, 255, 255, 255, 255}}},
      {"png-rgb-key.png", 3, 1, 0, {{0, 0, 10, 20, 30, 0}, {1, 0, 10, 20, 31, 255}, {2, 0, 200, 100, 0, 255}}},
      {"png-rgb16-key.png", 2, 1, 0, {{0, 0, 3, 7, 11, 0}, {1, 0, 3, 7, 11, 255}}},
      {"png-pal1-alpha.png", 8, 1, 0, {{0, 0, 16, 160, 64, 128}, {4, 0, 192, 32, 32, 255}}},
      {"tga-gray16-alpha.tga", 3, 1, 0, {{0, 0, 10, 10, 10, 255}, {1, 0, 128, 128, 128, 128}, {2, 0, 250, 250, 250, 0}}},
      {"tga-gray16-alpha-rle.tga", 3, 1, 0, {{0, 0, 90, 90, 90, 40}, {2, 0, 90, 90, 90, 40}}},
      {"tga-1555-alpha.tga", 2, 2, 0, {{0, 0, 0, 0, 248, 255}, {1, 0, 248, 248, 248, 255}, {0, 1, 0, 0, 0, 0}, {1, 1, 0, 248, 0, 255}}},
      {"tga-rgba-bottomup.tga", 2, 2, 0, {{0, 0, 0, 0, 255, 255}, {1, 0, 0, 0, 0, 0}, {0, 1, 255, 0, 0, 128}, {1, 1, 0, 255, 0, 128}}},
      {"ico-24-mask.ico", 2, 2, 0, {{0, 0, 255, 0, 0, 255}, {1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 255, 255}, {1, 1, 0, 0, 0, 0}}},
      {"ico-32-noalpha-mask.ico", 2, 2, 0, {{0, 0, 255, 0, 0, 255}, {1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 255, 255}}},
      {"cur-32.cur", 2, 2, 0, {{0, 0, 255, 0, 0, 255}, {1, 0, 0, 255, 0, 128}, {0, 1, 0, 0, 255, 255}, {1, 1, 255, 255, 255, 0}}},
      {"tiff-assoc-alpha.tif", 2, 1, 3, {{0, 0, 161, 80, 47, 38}, {1, 0, 10, 20, 30, 255}}},
  };
  for (const TKnownCase& c : cases) CheckKnown(c);
}

// Files other decoders accept: an icon whose directory disagrees with its
// image (the image is trusted), a PSD whose layers are ZIP coded (the
// composite is read), BMPs that hold PNG or JPEG data, a TIFF whose
// BitsPerSample lists a value more than it has samples, an OS/2 BMP of
// 24-bit runs (compression 4, which is JPEG in Windows files).
TEST_F(ForeignFilesTest, ValidFilesAreRead) {
  const TKnownCase cases[] = {
      {"ico-dir-size.ico", 2, 2, 0, {{0, 0, 255, 0, 0, 255}, {1, 0, 0, 255, 0, 255}, {1, 1, 255, 255, 255, 255}}},
      {"psd-zip-layer.psd", 3, 2, 0, {{0, 0, 200, 10, 10, 255}, {2, 0, 10, 10, 200, 255}, {1, 1, 0, 128, 255, 255}}},
      {"bmp-png.bmp", 4, 2, 0, {{0, 0, 255, 0, 0, 255}, {3, 0, 255, 0, 0, 255}, {0, 1, 0, 0, 255, 255}}},
      {"bmp-jpeg.bmp", 16, 16, 6, {{0, 0, 32, 192, 64, 255}, {15, 15, 32, 192, 64, 255}}},
      {"tiff-bps-extra-value.tif", 2, 1, 0, {{0, 0, 255, 0, 0, 255}, {1, 0, 10, 200, 30, 255}}},
      {"bmp-os2-rle24.bmp", 4, 2, 0,
       {{0, 0, 255, 0, 0, 255}, {1, 0, 0, 255, 0, 255}, {2, 0, 255, 255, 255, 255}, {3, 0, 0, 0, 0, 255},
        {0, 1, 0, 0, 255, 255}, {3, 1, 0, 0, 255, 255}}},
  };
  for (const TKnownCase& c : cases) CheckKnown(c);
}

// Samples of 16-bit floating point: 0.0 .. 1.0 spans black to white, values
// outside are clamped; also under the floating-point predictor.
TEST_F(ForeignFilesTest, HalfFloatTiffIsReadAsLevels) {
  const TKnownCase cases[] = {
      {"tiff-half-rgb.tif", 3, 2, 1,
       {{0, 0, 255, 0, 0, 255}, {1, 0, 0, 255, 0, 255}, {2, 0, 128, 64, 0, 255}, {0, 1, 255, 0, 255, 255},
        {1, 1, 255, 255, 255, 255}, {2, 1, 0, 0, 0, 255}}},
      {"tiff-half-gray-fpred.tif", 4, 2, 1,
       {{0, 0, 0, 0, 0, 255}, {1, 0, 64, 64, 64, 255}, {2, 0, 128, 128, 128, 255}, {3, 0, 255, 255, 255, 255},
        {1, 1, 191, 191, 191, 255}, {2, 1, 26, 26, 26, 255}}},
  };
  for (const TKnownCase& c : cases) CheckKnown(c);
  // Floats of other sizes are refused, not read as integers.
  for (const int bits : {32, 64}) {
    std::vector<uint8_t> file = ReadAllBytes(ForeignFixture("tiff-half-rgb.tif"));
    // BitsPerSample lies in the directory's extra values: its three 16s.
    const std::vector<uint8_t> sixteens = {16, 0, 16, 0, 16, 0};
    const auto at = std::search(file.begin(), file.end(), sixteens.begin(), sixteens.end());
    ASSERT_NE(at, file.end());
    for (int k = 0; k < 3; ++k) at[2 * k] = uint8_t(bits);
    TImagoIO io;
    io.LoadFromBuffer(file.data(), int64_t(file.size()), ioTIFF);
    EXPECT_NE(io.Aborting(), 0) << bits;
    EXPECT_NE(io.LastError().find("floating-point samples of " + std::to_string(bits) + " bits"), std::string::npos)
        << io.LastError();
  }
}

// Bit fields narrower than 8 bits span 0 .. 255 whole: a 2-bit red of 3 is
// full red, a 1-bit alpha of 1 opaque (value x 255 / largest value).
TEST_F(ForeignFilesTest, NarrowBitFieldsAreScaled) {
  const TKnownCase cases[] = {
      {"bmp-16-a1r2g5b8.bmp", 3, 2, 0,
       {{0, 0, 255, 255, 255, 255}, {1, 0, 255, 0, 0, 255}, {2, 0, 85, 131, 128, 255}, {0, 1, 170, 255, 0, 0},
        {1, 1, 0, 0, 0, 255}, {2, 1, 0, 65, 64, 255}}},
      // 4-bit alpha of 15 is opaque, not 240.
      {"bmp-16-4444.bmp", 3, 2, 0, {{0, 0, 255, 0, 0, 255}, {2, 1, 255, 255, 255, 255}, {1, 0, 0, 255, 0, 136}}},
  };
  for (const TKnownCase& c : cases) CheckKnown(c);
}

// A 1-bit BMP whose table holds one colour gives that colour.
TEST_F(ForeignFilesTest, OneEntryBmpPaletteGivesItsColour) {
  CheckKnown({"bmp-1bit-one-colour.bmp", 8, 2, 0, {{0, 0, 48, 144, 224, 255}, {7, 1, 48, 144, 224, 255}}});
}

// Alpha beside CMYK samples (associated or not) is kept, as is the
// transparency of 1-bit pictures' masks and palettes.
TEST_F(ForeignFilesTest, AlphaOfOtherLayoutsIsKept) {
  const TKnownCase cases[] = {
      {"tiff-cmyk-alpha.tif", 2, 2, 0,
       {{0, 0, 255, 255, 255, 255}, {1, 0, 255, 0, 0, 128}, {0, 1, 0, 0, 0, 0}, {1, 1, 0, 0, 0, 255}}},
      {"ico-1bit-mask.ico", 8, 2, 0,
       {{0, 0, 250, 220, 0, 255}, {2, 0, 0, 0, 0, 0}, {5, 0, 0, 0, 0, 0}, {6, 0, 0, 0, 200, 255}}},
      {"cur-1bit-mask.cur", 8, 2, 0,
       {{0, 0, 255, 255, 255, 255}, {1, 0, 0, 0, 0, 255}, {0, 1, 0, 0, 0, 0}, {5, 1, 255, 255, 255, 255}}},
  };
  for (const TKnownCase& c : cases) CheckKnown(c);
}

// Damaged pages are read as far as their data goes, say so through the
// damaged-page road and leave the rest white: a G4 strip broken in its row
// 27 (the rows after it are white, not the black bars a decoder reading on
// would give), a BMP whose pixel offset points into its colour table (the
// pixels are read after the table).
TEST_F(ForeignFilesTest, DamagedPagesSayWhyAndStayWhite) {
  {
    TImagoIO io;
    io.LoadFromFileAuto(ForeignFixture("tiff-g4-broken.tif"));
    ASSERT_EQ(io.Aborting(), 0) << io.LastError();
    EXPECT_TRUE(io.Params().PageDamaged);
    EXPECT_NE(io.Params().ReadMessage.find("ends after 27 of its 64 rows"), std::string::npos)
        << io.Params().ReadMessage;
    const std::vector<uint8_t> rgb = RgbOf(*io.PxBitmap());
    ASSERT_EQ(rgb.size(), size_t(64 * 64 * 3));
    // Row 20 still holds the frame; rows 27 and on are white.
    EXPECT_EQ(rgb[(20 * 64 + 5) * 3], 0);
    for (size_t i = size_t(27 * 64 * 3); i < rgb.size(); ++i) ASSERT_EQ(rgb[i], 255) << "byte " << i;
  }
  {
    const TForeignRead r = ReadForeign("bmp-offset-in-table.bmp");
    ASSERT_TRUE(r.Ok) << r.Error;
    EXPECT_NE(r.Message.find("offset points into the colour table"), std::string::npos) << r.Message;
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(r.At(x, y)[0], 10 * (4 * y + x + 1)) << x << "," << y;
    TImagoIO io;
    io.LoadFromFileAuto(ForeignFixture("bmp-offset-in-table.bmp"));
    EXPECT_TRUE(io.Params().PageDamaged);
  }
}

// Layouts that cannot be read say why instead of giving a black page.
TEST_F(ForeignFilesTest, UnreadableLayoutsSayWhy) {
  struct TCase {
    const char* File;
    const char* Why;
  };
  const TCase cases[] = {
      {"bmp-1bit-rle.bmp", "compression 1 of 1-bit pixels is not supported"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    const TForeignRead r = ReadForeign(c.File);
    EXPECT_FALSE(r.Ok);
    EXPECT_NE(r.Error.find(c.Why), std::string::npos) << r.Error;
  }
}

// A frame of disposal 3 ("restore to previous") leaves the canvas as it was
// before it: the third frame shows the background where the second frame's
// red square was.
TEST_F(ForeignFilesTest, GifRestoreToPreviousFrames) {
  const TForeignRead r = ReadForeign("gif-dispose-previous.gif", 2);
  ASSERT_TRUE(r.Ok) << r.Error;
  ASSERT_EQ(r.Width, 6);
  ASSERT_EQ(r.Height, 4);
  struct TCase {
    int X, Y, R, G, B;
  };
  const TCase cases[] = {{1, 1, 0, 0, 255}, {2, 2, 0, 0, 255}, {3, 1, 0, 255, 0}, {4, 2, 0, 255, 0}, {0, 0, 0, 0, 255}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.X) + "," + std::to_string(c.Y));
    const uint8_t* v = r.At(c.X, c.Y);
    EXPECT_EQ(v[0], c.R);
    EXPECT_EQ(v[1], c.G);
    EXPECT_EQ(v[2], c.B);
  }
}

// Every fixture cut short and with bytes overwritten: the readers stop or
// refuse, never read outside the data (the sanitizers watch) and never hang.
TEST_F(ForeignFilesTest, DamagedVariantsAreSafe) {
  const char* files[] = {"bmp-1bit-colour.bmp", "bmp-2bit.bmp",          "bmp-32-xbgr.bmp",        "bmp-32-rgba.bmp",
                         "bmp-16-565-table.bmp", "bmp-16-4444.bmp",      "dib-headerless.dib",     "png-rgb-key.png",
                         "png-gray1-key.png",    "png-pal1-alpha.png",   "tga-gray16-alpha.tga",   "tga-1555-alpha.tga",
                         "ico-24-mask.ico",      "ico-32-noalpha-mask.ico", "cur-32.cur",          "ico-dir-size.ico",
                         "tiff-assoc-alpha.tif", "tiff-old-lzw.tif",     "tiff-cmyk-jpeg-tile.tif", "psd-zip-layer.psd",
                         "psd-rgba.psd",         "jp2-rgba.jp2",         "bmp-png.bmp",            "bmp-jpeg.bmp",         "gif-dispose-previous.gif", "gif-deferred-clear.gif",
                         "tiff-half-rgb.tif",    "tiff-half-gray-fpred.tif", "tiff-cmyk-alpha.tif",
                         "tiff-bps-extra-value.tif", "tiff-g4-broken.tif", "bmp-16-a1r2g5b8.bmp",
                         "bmp-1bit-one-colour.bmp", "bmp-os2-rle24.bmp",  "bmp-offset-in-table.bmp",
                         "ico-1bit-mask.ico",    "cur-1bit-mask.cur",    "png-text-bad-keywords.png"};
  for (const char* name : files) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> good = ReadAllBytes(ForeignFixture(name));
    ASSERT_FALSE(good.empty());
    const int type = FindFileFormat(ForeignFixture(name), false);
    ASSERT_NE(type, 0);
    std::vector<std::vector<uint8_t>> variants;
    for (size_t cut : {size_t(20), good.size() / 3, good.size() / 2, good.size() - 1})
      if (cut < good.size()) variants.emplace_back(good.begin(), good.begin() + long(cut));
    // Header fields and data bytes turned to 0xFF or 0 (sizes, masks, counts).
    for (size_t at = 2; at < good.size(); at += std::max<size_t>(1, good.size() / 24))
      for (uint8_t v : {uint8_t(0xFF), uint8_t(0)}) {
        std::vector<uint8_t> d = good;
        d[at] = v;
        if (at + 1 < d.size()) d[at + 1] = v;
        variants.push_back(std::move(d));
      }
    for (const std::vector<uint8_t>& d : variants) {
      TImagoIO io;
      io.LoadFromBuffer(d.data(), int64_t(d.size()), type);
    }
  }
}

// The canvas the multi-image views compose frames on restores the same way.
TEST_F(ForeignFilesTest, GifCanvasRestoresToPrevious) {
  const std::vector<uint8_t> file = ReadAllBytes(ForeignFixture("gif-dispose-previous.gif"));
  TPxGifCanvas canvas;
  std::unique_ptr<TPxBitmap> page;
  for (int i = 0; i < 3; ++i) {
    TReadOnlyMemoryStream in(file.data(), int64_t(file.size()));
    TPxIOParams p;
    p.SetImageIndex(i);
    TPxBitmap frame;
    int count = 0;
    std::unique_ptr<TPxMask> mask;
    TPxProgressRec rec;
    LoadGif(in, &frame, count, p, rec, false, mask, false);
    ASSERT_FALSE(rec.Aborted());
    if (mask) frame.GetAlphaChannel()->CopyFromMask(mask.get());
    page = canvas.Place(frame, p);
    ASSERT_TRUE(page);
  }
  ASSERT_EQ(page->Width(), 6);
  const std::vector<uint8_t> rgb = RgbOf(*page);
  auto at = [&](int x, int y) {
    const long i = (y * 6 + x) * 3;
    return std::vector<uint8_t>(rgb.begin() + i, rgb.begin() + i + 3);
  };
  EXPECT_EQ(at(1, 1), (std::vector<uint8_t>{0, 0, 255}));  // the red square is gone
  EXPECT_EQ(at(2, 2), (std::vector<uint8_t>{0, 0, 255}));
  EXPECT_EQ(at(3, 1), (std::vector<uint8_t>{0, 255, 0}));
}

// CMYK JPEG in TIFF kept as CMYK (the file's own pixel format) reads as the
// same colours as when it is read into RGB.
TEST_F(ForeignFilesTest, CmykJpegInTiffKeptAsCmyk) {
  for (const char* name : {"tiff-cmyk-jpeg-strip.tif", "tiff-cmyk-jpeg-tile.tif"}) {
    SCOPED_TRACE(name);
    const TForeignRead rgb = ReadForeign(name);
    const TForeignRead cmyk = ReadForeign(name, 0, [](TPxIOParams& p) { p.NativePixelFormat = true; });
    ASSERT_TRUE(rgb.Ok && cmyk.Ok) << rgb.Error << cmyk.Error;
    ASSERT_EQ(rgb.Rgba.size(), cmyk.Rgba.size());
    int worst = 0;
    for (size_t i = 0; i < rgb.Rgba.size(); ++i) worst = std::max(worst, std::abs(rgb.Rgba[i] - cmyk.Rgba[i]));
    EXPECT_LE(worst, 2);
    // The top-left corner is the gradient's start, (255, 32, 0).
    EXPECT_NEAR(cmyk.At(0, 0)[0], 255, 6);
    EXPECT_NEAR(cmyk.At(0, 0)[1], 32, 6);
    EXPECT_NEAR(cmyk.At(0, 0)[2], 0, 6);
  }
}

// Deep cursors are described as the colour pictures they are (what a writer
// then chooses from), not as one sample of 24 or 32 bits.
TEST_F(ForeignFilesTest, DeepCursorsDescribeTheirSamples) {
  const TForeignRead r = ReadForeign("cur-32.cur");
  ASSERT_TRUE(r.Ok) << r.Error;
  EXPECT_EQ(r.BitsPerSample, 8);
  EXPECT_EQ(r.SamplesPerPixel, 4);
}
