// The named per-format fronts of the image I/O component: each saves and
// loads through its own type, sets the file type and name, and the image
// counts of multi-image formats come through the registry.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxBitmap.h"
#include "tests/common/TestUtil.h"

namespace {

class FormatFronts : public ::testing::Test {
protected:
  // Runs once before the first test of the suite, not before each test, so both tests share one
  // initialisation of the formats.
  static void SetUpTestSuite() { PxFormatsInitialize(); }
};

// Red grows with x and green with y, so the picture varies in both directions. The factors fit the
// 40 x 24 size: the largest values are 39 * 6 = 234 and 23 * 10 = 230, and a bigger picture could
// wrap around in uint8_t.
void Gradient(TPxBitmap& b) {
  b.Allocate(40, 24, px24RGB);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x) {
      uint8_t* p = b.ScanLine(y) + 3 * x;
      p[0] = uint8_t(x * 6);
      p[1] = uint8_t(y * 10);
      p[2] = uint8_t(128);
    }
}

}  // namespace

TEST_F(FormatFronts, EachFormatRoundTripsThroughItsOwnFronts) {
  using Save = void (TImagoIO::*)(const std::string&);
  using Load = void (TImagoIO::*)(const std::string&);
  // One row per format: the extension names the file, the two member pointers are called on
  // separate components, and type is what the reader's parameters must hold after the load. GIF
  // can't have a row, as its load front returns a count and Load points to functions returning
  // void.
  struct Case {
    const char* ext;
    int type;
    Save save;
    Load load;
  } cases[] = {
      {"pcx", ioPCX, &TImagoIO::SavePcxToFile, &TImagoIO::LoadPcxFromFile},
      {"bmp", ioBMP, &TImagoIO::SaveBmpToFile, &TImagoIO::LoadBmpFromFile},
      {"ico", ioICO, &TImagoIO::SaveIcoToFile, &TImagoIO::LoadIcoFromFile},
      {"png", ioPNG, &TImagoIO::SavePngToFile, &TImagoIO::LoadPngFromFile},
      {"tga", ioTGA, &TImagoIO::SaveTgaToFile, &TImagoIO::LoadTgaFromFile},
      {"ppm", ioPXM, &TImagoIO::SavePnmToFile, &TImagoIO::LoadPnmFromFile},
      {"jp2", ioJP2, &TImagoIO::SaveJp2ToFile, &TImagoIO::LoadJp2FromFile},
      {"j2k", ioJ2K, &TImagoIO::SaveJ2kToFile, &TImagoIO::LoadJ2kFromFile},
      {"wbmp", ioWBMP, &TImagoIO::SaveWbmpToFile, &TImagoIO::LoadWbmpFromFile},
      {"dcx", ioDCX, &TImagoIO::SaveDcxToFile, &TImagoIO::LoadDcxFromFile},
      {"psd", ioPSD, &TImagoIO::SavePsdToFile, &TImagoIO::LoadPsdFromFile},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    const std::string name = dir.File(std::string("page.") + c.ext);
    // Declared before the component that is given its address, so it is destroyed after it.
    TPxBitmap image;
    Gradient(image);
    TImagoIO io;
    io.SetAttachedBitmap(&image);
    (io.*c.save)(name);
    ASSERT_EQ(io.Aborting(), 0) << c.ext << ": " << io.LastError();

    TPxBitmap back;
    // A fresh component, so the file type and name checked below come from the load and are not
    // left over from the save.
    TImagoIO reader;
    reader.SetAttachedBitmap(&back);
    (reader.*c.load)(name);
    ASSERT_EQ(reader.Aborting(), 0) << c.ext << ": " << reader.LastError();
    // Icons are written at the sizes the parameters ask for.
    if (c.type != ioICO) {
      // Only the size is compared, not the pixels: WBMP, for one, has a single bit per pixel and
      // can't hold this gradient.
      EXPECT_EQ(back.Width(), 40) << c.ext;
      EXPECT_EQ(back.Height(), 24) << c.ext;
    } else {
      EXPECT_GT(back.Width(), 0);
    }
    EXPECT_EQ(reader.Params().FileType, c.type) << c.ext;
    EXPECT_EQ(reader.Params().FileName, name) << c.ext;
  }
}

TEST_F(FormatFronts, GifLoadsReturnTheImageCountAndWriteOnlyFormatsWrite) {
  TTempDir dir;
  TPxBitmap image;
  Gradient(image);
  TImagoIO io;
  io.SetAttachedBitmap(&image);
  io.SaveGifToFile(dir.File("a.gif"));
  io.SavePSToFile(dir.File("a.ps"));
  io.SavePdfToFile(dir.File("a.pdf"));
  ASSERT_EQ(io.Aborting(), 0) << io.LastError();
  EXPECT_EQ(ReadAllBytes(dir.File("a.ps")).size() > 0, true);
  EXPECT_EQ(ReadAllBytes(dir.File("a.pdf")).size() > 0, true);

  TPxBitmap back;
  TImagoIO reader;
  reader.SetAttachedBitmap(&back);
  EXPECT_EQ(reader.LoadGifFromFile(dir.File("a.gif")), 1);
  EXPECT_EQ(back.Width(), 40);

  // Image counts of the multi-image formats come through the registry.
  io.SaveIcoToFile(dir.File("a.ico"));
  io.SaveDcxToFile(dir.File("a.dcx"));
  EXPECT_EQ(FileImageCount(dir.File("a.gif")), 1);
  EXPECT_EQ(FileImageCount(dir.File("a.ico")), 1);
  EXPECT_EQ(FileImageCount(dir.File("a.dcx")), 1);
  EXPECT_EQ(FileImageCount(dir.File("a.png")), 1) << "single-image formats count 1, even before they exist";
  // Only the first three signature bytes: a file that exists but can't be read as a GIF counts 0,
  // where the absent PNG above counts 1.
  WriteFileBytes(dir.File("broken.gif"), {'G', 'I', 'F'});
  EXPECT_EQ(FileImageCount(dir.File("broken.gif")), 0);
}
