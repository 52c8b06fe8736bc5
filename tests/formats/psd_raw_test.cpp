/*
 * Checks three areas on data held in memory: PSD with and without layers, raw bitmaps, and the
 * recognition of WMF and EMF headers. PSD pictures are written, read back and compared; the two
 * helpers below do this when a layer list is involved, while flat files go through the shared Save
 * and Load. Raw data has no header, so there the bitmap prepared by the test and the parameters
 * tell the loader what to expect. Refused or incomplete input shows in the abort flag.
 */
#include <gtest/gtest.h>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxPsd.h"
#include "imaging/formats/PxRawBitmap.h"
#include "imaging/io/PxFormatRegistry.h"
#include "tests/formats/FormatTestUtil.h"

using namespace fmttest;

namespace {
// The abort flag is optional: with a null pointer the outcome is not passed on.
std::vector<uint8_t> SavePsdLayers(TPxBitmap& composite, TPxLayerList& layers, TPxIOParams& p, bool* aborted) {
  TMemoryStream ms;
  TPxProgressRec rec;
  SavePsd(ms, p, rec, &composite, layers);
  if (aborted) *aborted = rec.Aborted();
  return Bytes(ms);
}

// Returns the composite; layers go into the caller's list, and only when loadLayers is set.
TLoaded LoadPsdLayers(const std::vector<uint8_t>& file, TPxIOParams& p, bool loadLayers, TPxLayerList& layers) {
  TReadOnlyMemoryStream ms(file.data(), int64_t(file.size()));
  TLoaded r;
  r.Bitmap = std::make_unique<TPxBitmap>();
  TPxProgressRec rec;
  LoadPsd(ms, r.Bitmap.get(), p, rec, false, loadLayers, &layers);
  r.Aborted = rec.Aborted();
  return r;
}
}  // namespace

TEST(Psd, EveryModeRoundTripsInItsNativeFormat) {
  auto rgb = MakeRgb(23, 11);
  auto mono = MakeMono(10, 6);  // a 10-pixel row keeps all 10 pixels
  // One small picture per further mode, with values that stay in range: gray ends at 22 * 9 + 10 =
  // 208 and gray16 at 8 * 7000 + 3 * 3 = 56009, so no sample wraps.
  TPxBitmap gray(rgb->Width(), rgb->Height(), px8g), gray16(9, 4, px16g), rgb48(7, 5, pxRGB48),
      cmyk(8, 3, pxCMYK), lab(6, 4, pxCIELab), indexed(12, 5, px8p);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 23; ++x) gray.ScanLine(y)[x] = uint8_t(x * 9 + y);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) gray16.SetWord(x, y, uint16_t(x * 7000 + y * 3));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) rgb48.SetRGB48(x, y, TRGB48Color{uint16_t(x * 9000), uint16_t(y * 1234), 65535});
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 8; ++x) cmyk.SetCMYK(x, y, TCMYKColor{uint8_t(x * 30), uint8_t(y * 80), 7, 200});
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      // The a and b values are signed, and both run from below to above zero, a from -100 to 50
      // and b from -60 to 40, so a lost sign would show.
      auto* px = reinterpret_cast<TCIELabColor*>(lab.ScanLine(y)) + x;
      *px = TCIELabColor{uint8_t(x * 40), int8_t(-100 + y * 50), int8_t(x * 20 - 60)};
    }
  for (int i = 0; i < 256; ++i) indexed.Palette()[i] = TRGBColor{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)};
  // The highest index is 11 * 20 + 4 = 224, so no pixel uses index 255, yet the alpha channel is
  // expected below all the same.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 12; ++x) indexed.ScanLine(y)[x] = uint8_t(x * 20 + y);
  TPxBitmap* cases[] = {rgb.get(), mono.get(), &gray, &gray16, &rgb48, &cmyk, &lab, &indexed};
  for (TPxBitmap* image : cases) {
    TPxIOParams p;
    p.SetDpiX(200);
    p.SetDpiY(150);
    auto s = Save(WritePsdFile, *image, p);
    ASSERT_FALSE(s.Aborted) << int(image->PixelFormat());
    TReadOnlyMemoryStream probe(s.File.data(), int64_t(s.File.size()));
    EXPECT_TRUE(PxIsPsdSignature(probe));
    TPxIOParams in;
    in.NativePixelFormat = true;
    auto r = Load(ReadPsdFile, s.File, in);
    ASSERT_FALSE(r.Aborted) << int(image->PixelFormat());
    EXPECT_TRUE(SamePixels(*image, *r.Bitmap)) << int(image->PixelFormat());
    EXPECT_EQ(in.DpiX(), 200);
    EXPECT_EQ(in.DpiY(), 150);
    if (image == &indexed) {
      EXPECT_EQ(r.Bitmap->Palette()[200], indexed.Palette()[200]);
      EXPECT_TRUE(r.Bitmap->HasAlphaChannel());  // the transparent index 255
    }
  }
  // Without the native format everything but bilevel comes back as 24 bits.
  TPxIOParams p, in;
  auto s = Save(WritePsdFile, cmyk, p);
  auto r = Load(ReadPsdFile, s.File, in);
  EXPECT_EQ(r.Bitmap->PixelFormat(), px24RGB);
}

TEST(Psd, LayersWithMasksNamesAndVisibility) {
  auto composite = MakeRgb(40, 30);
  TPxLayerList layers;
  auto base = std::make_unique<TPxLayer>();
  base->Bitmap()->Assign(composite.get());
  base->Name = "Background";
  layers.push_back(std::move(base));
  auto top = std::make_unique<TPxLayer>();
  top->Bitmap()->Assign(MakeFewColours(10, 8, 3).get());
  // This alpha per pixel and the opacity of the whole layer below have to come back separately as
  // 128 and 200, neither multiplied into the other.
  top->Bitmap()->GetAlphaChannel()->Fill(128);
  top->PosX = 5;
  top->PosY = 7;
  top->Transparency = 200;
  top->Visible = false;
  top->Name = "Stamp";
  layers.push_back(std::move(top));
  // A mask travels as a list entry of its own, right behind the layer, and is expected back in the
  // same place with its own size and position.
  auto mask = std::make_unique<TPxLayer>();
  mask->Bitmap()->Allocate(4, 3, px8g);
  mask->Bitmap()->Fill(77);
  mask->IsMask = true;
  mask->PosX = 6;
  mask->PosY = 8;
  layers.push_back(std::move(mask));
  TPxIOParams p;
  // Starts as true, so the assertion also fails if the helper never sets it.
  bool aborted = true;
  const auto file = SavePsdLayers(*composite, layers, p, &aborted);
  ASSERT_FALSE(aborted);
  TPxIOParams in;
  in.NativePixelFormat = true;
  TPxLayerList got;
  auto r = LoadPsdLayers(file, in, true, got);
  ASSERT_FALSE(r.Aborted);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]->Name, "Background");
  EXPECT_TRUE(SamePixels(*composite, *got[0]->Bitmap()));
  EXPECT_EQ(got[1]->Name, "Stamp");
  EXPECT_EQ(got[1]->PosX, 5);
  EXPECT_EQ(got[1]->PosY, 7);
  EXPECT_EQ(got[1]->Transparency, 200);
  EXPECT_FALSE(got[1]->Visible);
  ASSERT_TRUE(got[1]->Bitmap()->HasAlphaChannel());
  EXPECT_EQ(got[1]->Bitmap()->GetAlphaChannel()->ScanLine(3)[4], 128);
  EXPECT_TRUE(got[2]->IsMask);
  EXPECT_EQ(got[2]->PosX, 6);
  EXPECT_EQ(got[2]->Bitmap()->Width(), 4);
  EXPECT_EQ(got[2]->Bitmap()->ScanLine(2)[3], 77);
  // Asked for the composite, the reader gives it and no layers.
  TPxLayerList none;
  TPxIOParams in2;
  in2.NativePixelFormat = true;
  auto c = LoadPsdLayers(file, in2, false, none);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(SamePixels(*composite, *c.Bitmap));
}

TEST(Psd, DamagedAndUnsupportedFilesAreRefused) {
  auto rgb = MakeRgb(16, 8);
  TPxIOParams p;
  auto good = Save(WritePsdFile, *rgb, p).File;
  // Each call patches a fresh copy, so the cases do not add up. The bytes must fit inside the
  // file, as the copy does not extend it.
  auto with = [&](size_t at, std::vector<uint8_t> bytes) {
    auto f = good;
    std::copy(bytes.begin(), bytes.end(), f.begin() + long(at));
    return f;
  };
  // PSD header numbers are stored high byte first: channels at 12, height at 14, width at 18,
  // depth at 22, mode at 24. Depth and mode lie side by side, so one patch sets 16 bits and mode
  // 2. The cut file still has the full 26-byte header, so it can fail only later.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> bad = {
      {"depth 5", with(22, {0, 5})},
      {"depth 32", with(22, {0, 32})},
      {"mode 7 multichannel", with(24, {0, 7})},
      {"indexed 16 bit", with(22, {0, 16, 0, 2})},
      {"two channels for RGB", with(12, {0, 2})},
      {"huge", with(14, {0x7F, 0, 0, 0, 0x7F, 0, 0, 0})},
      {"cut", std::vector<uint8_t>(good.begin(), good.begin() + 60)},
  };
  for (const auto& b : bad) {
    TPxIOParams in;
    auto r = Load(ReadPsdFile, b.second, in);
    EXPECT_TRUE(r.Aborted) << b.first;
  }
  // An image format with no mode is refused without writing anything.
  TPxBitmap f32(4, 4, px32f);
  TPxIOParams q;
  auto s = Save(WritePsdFile, f32, q);
  EXPECT_TRUE(s.Aborted);
  EXPECT_TRUE(s.File.empty());
}

TEST(RawBitmap, LayoutsAlignmentAndOrder) {
  // 3 x 2 pixels, red first, rows padded to 32 bits (12 bytes, 3 skipped).
  std::vector<uint8_t> data(100, 0xEE);
  const uint8_t rows[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0};
  std::copy(rows, rows + 24, data.begin() + 10);
  TReadOnlyMemoryStream ms(data.data(), int64_t(data.size()));
  ms.Seek(0, soBeginning);
  TPxBitmap image(3, 2, px24RGB);
  TPxIOParams p;
  p.RawBitmapRowAlign = 32;
  p.RawBitmapDataOffset = 10;
  TPxProgressRec rec;
  LoadRawBitmap(ms, image, p, rec);
  EXPECT_FALSE(rec.Aborted());
  // Bytes 1, 2, 3 are red, green, blue; TRGBColor lists them the other way round. Row 1 starts 12
  // bytes after row 0, so its last pixel is 17, 18, 19.
  EXPECT_EQ(image.GetRGB(0, 0), (TRGBColor{3, 2, 1}));
  EXPECT_EQ(image.GetRGB(2, 1), (TRGBColor{19, 18, 17}));
  // The same pixels as three planes (rows of 3 bytes, alignment 8).
  const std::vector<uint8_t> planes = {1, 4, 7, 11, 14, 17, 2, 5, 8, 12, 15, 18, 3, 6, 9, 13, 16, 19};
  TReadOnlyMemoryStream ps(planes.data(), int64_t(planes.size()));
  TPxBitmap planar(3, 2, px24RGB);
  TPxIOParams q;
  q.RawBitmapPlanar = 1;
  TPxProgressRec rq;
  LoadRawBitmap(ps, planar, q, rq);
  EXPECT_FALSE(rq.Aborted());
  EXPECT_TRUE(SamePixels(image, planar));
  // A 10-pixel bilevel row takes two bytes.
  const std::vector<uint8_t> bits = {0xFF, 0xC0, 0x00, 0x00};
  TReadOnlyMemoryStream bs(bits.data(), 4);
  TPxBitmap mono(10, 2, px1g);
  TPxIOParams m;
  TPxProgressRec rm;
  LoadRawBitmap(bs, mono, m, rm);
  EXPECT_FALSE(rm.Aborted());
  EXPECT_TRUE(Bit(mono, 9, 0));
  EXPECT_FALSE(Bit(mono, 0, 1));
}

TEST(RawBitmap, ZeroAlignmentAndShortStreamsAreReported) {
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  struct Case {
    int Align;
    // An int and not the byte the parameter takes, so the failure message prints a number and not
    // a character.
    int Planar;
    TPxBitmapPixelFormat Format;
  };
  // The last case has ordinary settings and fails on length alone: 4 rows of 4 bytes need 16, and
  // the stream has 5.
  const Case cases[] = {{0, 0, px8g}, {12, 0, px8g}, {-8, 0, px8g}, {8, 2, px24RGB}, {8, 0, pxCIELab}, {8, 0, px8g}};
  for (const Case& c : cases) {
    TReadOnlyMemoryStream ms(data.data(), int64_t(data.size()));
    TPxBitmap image(4, 4, c.Format);
    TPxIOParams p;
    p.RawBitmapRowAlign = c.Align;
    p.RawBitmapPlanar = uint8_t(c.Planar);
    TPxProgressRec rec;
    LoadRawBitmap(ms, image, p, rec);
    EXPECT_TRUE(rec.Aborted()) << c.Align << " " << c.Planar;
  }
}

TEST(MetafileSignatures, PlaceableAndPlainHeadersAndEmf) {
  PxFormatsInitialize();
  // Builds the 18-byte WMF header, preceded when placeable by a 22-byte block that starts with the
  // key 0x9AC6CDD7, low byte first. The header gives its own size in 16-bit words, so 9 is right
  // and 10 is not; the version is 0x0300.
  auto wmf = [](bool placeable, int type, int words, int params) {
    std::vector<uint8_t> f;
    if (placeable) {
      f = {0xD7, 0xCD, 0xC6, 0x9A};
      f.resize(22, 0);
    }
    const uint8_t h[18] = {uint8_t(type), 0, uint8_t(words), 0, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                           uint8_t(params), 0};
    f.insert(f.end(), h, h + 18);
    return f;
  };
  auto shortWmf = wmf(false, 1, 9, 0);
  shortWmf.resize(17);
  std::vector<uint8_t> emf(100, 0);
  // An EMF starts with record type 1 and has its signature, a blank and the letters EMF, at bytes
  // 40 to 43, so 44 bytes are enough and 43 are one too few.
  emf[0] = 1;
  emf[40] = 0x20;
  emf[41] = 0x45;
  emf[42] = 0x4D;
  emf[43] = 0x46;
  const struct {
    const char* Name;
    std::vector<uint8_t> File;
    bool Wmf, Emf;
  } cases[] = {
      {"plain wmf", wmf(false, 1, 9, 0), true, false},
      {"placeable wmf", wmf(true, 1, 9, 0), true, false},
      {"disk metafile", wmf(true, 2, 9, 0), false, false},
      {"header size 10", wmf(false, 1, 10, 0), false, false},
      {"parameters", wmf(false, 1, 9, 1), false, false},
      {"short", shortWmf, false, false},
      {"emf", emf, false, true},
      {"emf header only", std::vector<uint8_t>(emf.begin(), emf.begin() + 44), false, true},
      {"short emf", std::vector<uint8_t>(emf.begin(), emf.begin() + 43), false, false},
  };
  for (const auto& c : cases) {
    TReadOnlyMemoryStream ms(c.File.data(), int64_t(c.File.size()));
    ms.Seek(0, soBeginning);
    // Both checks have to put the stream back at 0, since the next one reads from the same
    // position. A file of neither kind gives format 0.
    EXPECT_EQ(PxIsWmfHeader(ms), c.Wmf) << c.Name;
    EXPECT_EQ(ms.Position(), 0) << c.Name;
    EXPECT_EQ(PxIsEmfHeader(ms), c.Emf) << c.Name;
    EXPECT_EQ(ms.Position(), 0) << c.Name;
    EXPECT_EQ(FindStreamFormat(ms), c.Wmf ? ioWMF : c.Emf ? ioEMF : 0) << c.Name;
  }
}
