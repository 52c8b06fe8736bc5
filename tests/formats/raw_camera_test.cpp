// Camera settings and decoder choice: one case per kind of rule, the
// identification tests, the closing steps and the geometry guard.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "imaging/formats/PxRawColor.h"
#include "tests/formats/RawDevelopUtil.h"

using namespace rawtest;

namespace {

// Identification runs in the constructor, so a test can build a file and check the result in one
// expression. rc is 0 for a recognised file and 1 for a refused one. The context is attached to
// the stream, so s is declared before c: members are destroyed in reverse order and the stream
// outlives the context.
struct TIdent {
  TMemoryStream s;
  CameraRawContext c;
  int rc = 1;
  explicit TIdent(const Bytes& b, bool fourColor = false) {
    if (!b.empty()) s.WriteBuffer(b.data(), int64_t(b.size()));
    RawAttach(c, s);
    // The option has to be set before IdentifyCamera, which applies it while it settles filters,
    // colours and multipliers.
    c.fourColorRGB = fourColor;
    rc = IdentifyCamera(c);
  }
};

Bytes SizedFile(size_t size, uint8_t fill = 0) { return Bytes(size, fill); }

// A rawWidth of 0 leaves the size record 0x1031 out, which is how the tests reach cameras that
// must take their size from the model. Otherwise the record holds a leading word, the width and a
// fixed height of 1600.
Bytes Crw(const std::string& model, int rawWidth) {
  std::vector<TCiffRecord> r = {{0x080A, Texts("Canon", "Canon " + model)}};
  if (rawWidth) {
    Bytes size;
    PutLe16(size, 0);
    PutLe16(size, unsigned(rawWidth));
    PutLe16(size, 1600);
    r.push_back({0x1031, size});
  }
  return CrwFile(CiffHeap(r));
}

}  // namespace

TEST(RawCamera, CanonTiffAndCrwRules) {
  {
    // The file states a size of 0 x 0, so the 2496 x 1662 below has to come from the model rule.
    TIdent t(TiffCamera("Canon", "Canon EOS-1D", 0, 0, 6));
    ASSERT_EQ(t.rc, 0);
    EXPECT_EQ(t.c.loadRaw, LjpegLoadRaw);
    // Each byte holds four two-bit colour codes, lowest first: 0x61 is 1, 0, 2, 1, so green,
    // colour 1, comes twice.
    EXPECT_EQ(t.c.filters, 0x61616161u);
    EXPECT_EQ(t.c.height, 1662);
    EXPECT_EQ(t.c.width, 2496);
    EXPECT_EQ(t.c.dataOffset, 288912u);
    EXPECT_FLOAT_EQ(t.c.preMul[0], 1.976f);
    EXPECT_FLOAT_EQ(t.c.preMul[2], 1.282f);
  }
  // A CRW without a raw size gets no decoder from the Canon rule...
  EXPECT_EQ(TIdent(Crw("EOS 10D", 0)).rc, 1);
  // ...unless its model row names one.
  {
    TIdent t(Crw("PowerShot 600", 0));
    ASSERT_EQ(t.rc, 0);
    EXPECT_EQ(t.c.loadRaw, Powershot600LoadRaw);
    EXPECT_EQ(t.c.height, 613);
    EXPECT_EQ(t.c.width, 854);
    EXPECT_EQ(t.c.colors, 4);
    EXPECT_EQ(t.c.filters, 0xE1E4E1E4u);
    EXPECT_TRUE(t.c.useMatrix);  // the four-colour matrix
  }
  {
    TIdent t(Crw("PowerShot G1", 2144));
    ASSERT_EQ(t.rc, 0);
    EXPECT_EQ(t.c.loadRaw, CanonCompressedLoadRaw);
    EXPECT_EQ(t.c.height, 1550);
    EXPECT_EQ(t.c.width, 2088);
    // The file gives 2144 x 1600. With 8 rows cut at the top, 1600 - 8 - 1550 leaves 42 below;
    // with 4 columns cut at the left, 2144 - 4 - 2088 leaves 52 at the right.
    EXPECT_EQ(t.c.topMargin, 8);
    EXPECT_EQ(t.c.leftMargin, 4);
    EXPECT_EQ(t.c.filters, 0xB4B4B4B4u);
    EXPECT_FLOAT_EQ(t.c.preMul[1], 1.405f);
  }
  {
    TIdent t(Crw("PowerShot G2", 2376));
    ASSERT_EQ(t.rc, 0);
    EXPECT_FLOAT_EQ(t.c.preMul[0], 1.965f);
    EXPECT_EQ(t.c.rawHeight, 1600);  // from the file
  }
}

TEST(RawCamera, CoolpixTests) {
  // E990: a byte histogram with many zero bytes keeps the E990.
  {
    TIdent t(SizedFile(4771840));
    ASSERT_EQ(t.rc, 0);
    EXPECT_STREQ(t.c.model, "E990");
    EXPECT_EQ(t.c.filters, 0xB4B4B4B4u);
    EXPECT_TRUE(t.c.useMatrix);
    EXPECT_FLOAT_EQ(t.c.preMul[0], 1.196f);
  }
  {
    Bytes b = SizedFile(4771840);
    // 4771840 / 2 is 2385920, so these are the 2000 bytes just before the middle of the file.
    // Filling them takes away zero bytes that the histogram counts, and the same file length now
    // yields an E995.
    std::fill(b.begin() + 2383920, b.begin() + 2385920, 0x11);
    TIdent t(b);
    ASSERT_EQ(t.rc, 0);
    EXPECT_STREQ(t.c.model, "E995");
    EXPECT_EQ(t.c.filters, 0xE1E1E1E1u);
    EXPECT_FLOAT_EQ(t.c.preMul[3], 1.035f);
  }
  // E2100: the 12-byte group test.
  {
    TIdent t(SizedFile(2940928, 0xFF));
    ASSERT_EQ(t.rc, 0);
    EXPECT_STREQ(t.c.model, "E2100");
    EXPECT_EQ(t.c.height, 1206);
    EXPECT_EQ(t.c.loadRaw, Coolpix2100LoadRaw);
  }
  {
    TIdent t(SizedFile(2940928));
    ASSERT_EQ(t.rc, 0);
    EXPECT_STREQ(t.c.model, "E2500");
    EXPECT_EQ(t.c.height, 1204);
    EXPECT_EQ(t.c.colors, 4);
    EXPECT_EQ(t.c.loadRaw, NikonPackedLoadRaw);
  }
  // E4300: a non-zero tail makes it a DiMAGE Z2.
  {
    TIdent t(SizedFile(5869568));
    ASSERT_EQ(t.rc, 0);
    EXPECT_STREQ(t.c.make, "NIKON");
    EXPECT_EQ(t.c.loadRaw, NikonPackedLoadRaw);
  }
  {
    Bytes b = SizedFile(5869568);
    b[b.size() - 10] = 1;
    TIdent t(b);
    ASSERT_EQ(t.rc, 0);
    EXPECT_STREQ(t.c.make, "Minolta");
    EXPECT_STREQ(t.c.model, "DiMAGE Z2");
    EXPECT_EQ(t.c.loadRaw, Coolpix2100LoadRaw);
  }
}

TEST(RawCamera, KodakDecoderByCompression) {
  struct TCase {
    uint32_t compression, photometric;
    TRawLoader loader;  // nil: refused
  };
  // The model is the same in each case, so compression alone picks the decoder, except for 65000,
  // where the photometric value decides between two.
  const TCase cases[] = {
      {0, 0, KodakEasyLoadRaw},         {1, 0, KodakEasyLoadRaw}, {7, 0, LjpegLoadRaw},
      {65000, 32803, KodakDcrLoadRaw},  {65000, 2, KodakYccLoadRaw}, {32867, 0, nullptr},
      {2, 0, nullptr},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.compression);
    TIdent t(TiffCamera("KODAK", "DCS760C", 1001, 801, k.compression, k.photometric));
    if (!k.loader) {
      EXPECT_EQ(t.rc, 1);
      continue;
    }
    ASSERT_EQ(t.rc, 0);
    EXPECT_EQ(t.c.loadRaw, k.loader);
    EXPECT_FLOAT_EQ(t.c.preMul[0], 1.06f);
    EXPECT_FLOAT_EQ(t.c.preMul[2], 1.72f);
    if (k.loader == KodakYccLoadRaw) {
      // The odd 1001 x 801 of the file goes up to even sizes, and a filters value of 0 means there
      // is no colour mosaic.
      EXPECT_EQ(t.c.width, 1002);
      EXPECT_EQ(t.c.height, 802);
      EXPECT_EQ(t.c.filters, 0u);
    } else {
      EXPECT_EQ(t.c.filters, 0x61616161u);
    }
  }
  // Monochrome and narrower models.
  TIdent m(TiffCamera("KODAK", "DCS460A", 1000, 800, 0));
  ASSERT_EQ(m.rc, 0);
  EXPECT_EQ(m.c.colors, 1);
  EXPECT_EQ(m.c.filters, 0u);
  // 1000 - 4 = 996 with a left margin of 2 drops two columns on each side.
  EXPECT_EQ(m.c.width, 996);
  EXPECT_EQ(m.c.leftMargin, 2);
}

TEST(RawCamera, KodakDcModelsBySize) {
  {
    // 62464 is 256 x 244. The data offset of 257 is one raw row of 256 plus one byte, so reading
    // starts at the second column of the second row; 242 of the 244 rows are used.
    TIdent t(SizedFile(62464));
    ASSERT_EQ(t.rc, 0);
    EXPECT_EQ(t.c.width, 249);
    EXPECT_EQ(t.c.rawWidth, 256);
    EXPECT_EQ(t.c.dataOffset, 257u);
    EXPECT_EQ(t.c.height, 242);
    EXPECT_EQ(t.c.filters, 0x8D8D8D8Du);
    EXPECT_EQ(t.c.colors, 4);
    EXPECT_TRUE(t.c.useMatrix);
    // Half of the DC20 matrix and half of the plain one.
    EXPECT_FLOAT_EQ(t.c.matrix[1][1], 0.625f);
    EXPECT_FLOAT_EQ(t.c.preMul[1], 1.179f);
  }
  {
    TIdent t(SizedFile(124928));
    ASSERT_EQ(t.rc, 0);
    EXPECT_EQ(t.c.width, 501);
    EXPECT_EQ(t.c.dataOffset, 513u);
  }
  {
    TIdent t(TiffCamera("KODAK", "KODAK DC25 ZOOM", 0, 0, 0));
    ASSERT_EQ(t.rc, 0);
    EXPECT_STREQ(t.c.model, "DC25");
    EXPECT_EQ(t.c.width, 249);
    // The data starts 15424 bytes further in than the 257 of the bare file above.
    EXPECT_EQ(t.c.dataOffset, 15681u);
    EXPECT_EQ(t.c.filters, 0xB4B4B4B4u);
  }
}

namespace {

// A big-endian MRW header with an embedded TIFF at 48 that names the camera. Offsets inside that
// TIFF count from 48, so its 300 and 400 are file bytes 348 and 448. The size has to reach past
// the highest balance block a test writes, 2078 + 8 bytes.
Bytes Mrw(const std::string& model, size_t size = 4000) {
  Bytes b(size, 0);
  b[1] = 'M';
  b[2] = 'R';
  b[3] = 'M';
  b[7] = 100;  // data at 108
  b[24] = 0x03;
  b[25] = 0x00;  // raw height 768
  b[26] = 0x04;
  b[27] = 0x00;  // raw width 1024
  const char* tiff = "MM\0\x2a\0\0\0\x08";
  std::memcpy(b.data() + 48, tiff, 8);
  // IFD at 48 + 8: make and model.
  Bytes d;
  Put16(d, 2);
  Put16(d, 271), Put16(d, 2), Put32(d, 8), Put32(d, 300);
  Put16(d, 272), Put16(d, 2), Put32(d, 32), Put32(d, 400);
  Put32(d, 0);
  std::copy(d.begin(), d.end(), b.begin() + 56);
  std::memcpy(b.data() + 48 + 300, "MINOLTA", 8);
  std::memcpy(b.data() + 48 + 400, model.c_str(), model.size() + 1);
  return b;
}

}  // namespace

TEST(RawCamera, MinoltaModels) {
  {
    TIdent t(Mrw("DiMAGE A1"));
    ASSERT_EQ(t.rc, 0);
    EXPECT_EQ(t.c.loadRaw, Packed12LoadRaw);
    EXPECT_EQ(t.c.maximum, 15916);
  }
  {
    TIdent t(Mrw("DiMAGE A2"));
    ASSERT_EQ(t.rc, 0);
    EXPECT_EQ(t.c.maximum, 16380);
  }
  struct TCase {
    const char* model;
    int height, width, rawWidth;
    uint32_t offset;
    size_t balance;
  };
  // The header made by Mrw says 1024 x 768, so the heights and widths here come from the model.
  // Only the G500 also replaces the raw width; the other two keep the header's 1024.
  const TCase gs[] = {{"DiMAGE G400", 1716, 2304, 1024, 5056, 2078},
                      {"DiMAGE G500", 1956, 2607, 2624, 4016, 1936},
                      {"DiMAGE G600", 2136, 2848, 1024, 4032, 2030}};
  for (const TCase& g : gs) {
    SCOPED_TRACE(g.model);
    Bytes b = Mrw(g.model);
    // Camera balance a, b, c, d: red a / c, blue b / d; d = 0 leaves blue 0.
    const unsigned v[4] = {300, 500, 200, 0};
    // High byte first, like the rest of the file: 300 goes in as 1, 44. Red becomes 300 / 200 =
    // 1.5.
    for (int i = 0; i < 4; ++i) {
      b[g.balance + 2 * size_t(i)] = uint8_t(v[i] >> 8);
      b[g.balance + 2 * size_t(i) + 1] = uint8_t(v[i]);
    }
    TIdent t(b);
    ASSERT_EQ(t.rc, 0);
    EXPECT_EQ(t.c.height, g.height);
    EXPECT_EQ(t.c.width, g.width);
    EXPECT_EQ(t.c.rawWidth, g.rawWidth);
    EXPECT_EQ(t.c.dataOffset, g.offset);
    EXPECT_EQ(t.c.filters, 0x61616161u);
    EXPECT_EQ(t.c.loadRaw, UnpackedBeShl4LoadRaw);
    EXPECT_EQ(t.c.maximum, 15856);
    EXPECT_FLOAT_EQ(t.c.cameraRed, 1.5f);
    EXPECT_EQ(t.c.cameraBlue, 0.0f);
  }
}

TEST(RawCamera, PhaseOneByRawHeight) {
  struct TCase {
    uint32_t rawHeight;
    const char* model;
    int height, width, top;
    uint32_t filters;
  };
  const TCase cases[] = {{2060, "LightPhase", 2048, 3080, 5, 0x94949494u},
                         {2682, "H10", 2672, 4012, 5, 0x94949494u},
                         {4128, "H20", 4098, 4098, 20, 0x49494949u},
                         {5488, "H25", 5458, 4098, 20, 0x49494949u}};
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.model);
    Bytes b(400, 0);
    std::memcpy(b.data(), "MMMMRawT", 8);
    Bytes w;
    // The 4200 is the same in all four cases, so only the raw height at 164 can tell the models
    // apart. Margin and height stay within it: 20 + 4098 = 4118 of 4128 rows for the H20.
    Put32(w, 4200);
    std::copy(w.begin(), w.end(), b.begin() + 148);
    w.clear();
    Put32(w, k.rawHeight);
    std::copy(w.begin(), w.end(), b.begin() + 164);
    TIdent t(b);
    ASSERT_EQ(t.rc, 0);
    EXPECT_STREQ(t.c.model, k.model);
    EXPECT_EQ(t.c.height, k.height);
    EXPECT_EQ(t.c.width, k.width);
    EXPECT_EQ(t.c.topMargin, k.top);
    EXPECT_EQ(t.c.filters, k.filters);
    EXPECT_EQ(t.c.maximum, 65535);
    EXPECT_EQ(t.c.loadRaw, PhaseoneLoadRaw);
  }
}

TEST(RawCamera, SigmaSizesAndSd10) {
  TIdent t(FoveonFile("SIGMA", "SD10", 2304, 1531));
  ASSERT_EQ(t.rc, 0);
  // 1531 - 1514 = 17 rows go, 7 of them at the top; 2304 - 2271 = 33 columns go, 17 of them at the
  // left.
  EXPECT_EQ(t.c.height, 1514);
  EXPECT_EQ(t.c.topMargin, 7);
  EXPECT_EQ(t.c.width, 2271);
  EXPECT_EQ(t.c.leftMargin, 17);
  EXPECT_EQ(t.c.filters, 0u);
  EXPECT_TRUE(t.c.isFoveon);
  EXPECT_EQ(t.c.ymag, 1);
  EXPECT_EQ(t.c.maximum, 5600);
  // Each multiplier is a product of two factors, and the matrix rows checked below are scaled by
  // the finished product, so the multipliers have to be settled before the matrix.
  EXPECT_FLOAT_EQ(t.c.preMul[0], 1.179f * 2.07f);
  EXPECT_FLOAT_EQ(t.c.preMul[2], 0.713f * 2.3f);
  EXPECT_FLOAT_EQ(t.c.matrix[0][0], t.c.preMul[0] * 2.034395f);
  EXPECT_FLOAT_EQ(t.c.matrix[2][2], t.c.preMul[2] * 1.161781f);
  EXPECT_EQ(t.c.loadRaw, FoveonTreeLoadRaw);
  TIdent wide(FoveonFile("SIGMA", "SD9", 2304, 763));
  ASSERT_EQ(wide.rc, 0);
  EXPECT_EQ(wide.c.height, 756);
  EXPECT_EQ(wide.c.ymag, 2);  // 756 x 2 < 2271
}

TEST(RawCamera, FourColorRgb) {
  // A Bayer camera gets its second green as colour 3.
  {
    TIdent t(Crw("PowerShot S30", 2224), true);
    ASSERT_EQ(t.rc, 0);
    // 0xB4 reads 0, 1, 3, 2 in two-bit codes, so no colour is repeated.
    EXPECT_EQ(t.c.filters, 0xB4B4B4B4u);
    EXPECT_EQ(t.c.colors, 4);
    // Both greens need the same multiplier, or they would come out at different levels.
    EXPECT_FLOAT_EQ(t.c.preMul[3], t.c.preMul[1]);
  }
  // A four-colour camera is left as it is.
  {
    TIdent t(Crw("PowerShot 600", 0), true);
    ASSERT_EQ(t.rc, 0);
    EXPECT_EQ(t.c.filters, 0xE1E4E1E4u);
    EXPECT_EQ(t.c.colors, 4);
  }
  // With a matrix the green column is halved into column 3.
  {
    TIdent t(TiffCamera("SONY", "DSC-F828", 3400, 2500, 0), true);
    ASSERT_EQ(t.rc, 0);
    EXPECT_EQ(t.c.colors, 4);  // the camera itself has four
  }
}

TEST(RawCamera, GeometryGuard) {
  // Sinar sizes come from the file: too small, or too large, is refused.
  auto sinar = [](uint32_t h, uint32_t w) {
    Bytes b(12582980, 0);
    std::memcpy(b.data(), "8BPS", 4);
    for (int i = 0; i < 4; ++i) {
      b[14 + size_t(i)] = uint8_t(h >> (24 - 8 * i));
      b[18 + size_t(i)] = uint8_t(w >> (24 - 8 * i));
    }
    return b;
  };
  EXPECT_EQ(TIdent(sinar(2, 100)).rc, 1);
  EXPECT_EQ(TIdent(sinar(100, 0)).rc, 1);
  EXPECT_EQ(TIdent(sinar(60000, 60000)).rc, 1);
  TIdent ok(sinar(100, 120));
  ASSERT_EQ(ok.rc, 0);
  EXPECT_EQ(ok.c.loadRaw, UnpackedBe16LoadRaw);
  EXPECT_EQ(ok.c.dataOffset, 68u);
  // A Kodak camera four columns narrower than a 5-column sensor.
  EXPECT_EQ(TIdent(TiffCamera("KODAK", "DCS420", 5, 100, 0)).rc, 1);
  // 7 - 4 = 3 columns are enough, while 5 - 4 = 1 is refused: the guard has to look at the size
  // after the model's cut, not at the one in the file.
  EXPECT_EQ(TIdent(TiffCamera("KODAK", "DCS420", 7, 100, 0)).rc, 0);
}

TEST(RawCamera, NikonCompressedTestAndKonicaZeroDivisor) {
  {
    TIdent t(TiffCamera("NIKON CORPORATION", "NIKON D70", 3008, 2000, 34713));
    ASSERT_EQ(t.rc, 0);
    EXPECT_EQ(t.c.loadRaw, NikonCompressedLoadRaw);
    EXPECT_EQ(t.c.filters, 0x16161616u);
  }
  {
    // D100 with zero test bytes: packed, three columns wider.
    TIdent t(TiffCamera("NIKON CORPORATION", "NIKON D100 ", 3034, 2024, 34713, 0, 8000));
    ASSERT_EQ(t.rc, 0);
    EXPECT_EQ(t.c.loadRaw, NikonPackedLoadRaw);
    EXPECT_EQ(t.c.width, 3037);
    EXPECT_EQ(t.c.rawWidth, 3040);
  }
  {
    TIdent t(TiffCamera("Konica Minolta", "Digital Camera KD-400Z", 0, 0, 0));
    ASSERT_EQ(t.rc, 0);
    // 0 / 0 in floating point is NaN, which equals nothing, so these exact checks would fail if
    // the division were made without a test of the divisor.
    EXPECT_EQ(t.c.cameraRed, 0.0f);
    EXPECT_EQ(t.c.cameraBlue, 0.0f);
    EXPECT_EQ(t.c.loadRaw, UnpackedBeShl4LoadRaw);
    EXPECT_EQ(t.c.width, 2312);
  }
}
