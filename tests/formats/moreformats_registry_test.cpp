// The new formats through the I/O component: saved by extension, found
// again by content and by extension, loaded by type.
#include <gtest/gtest.h>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "tests/common/TestUtil.h"
#include "tests/formats/FormatTestUtil.h"

using namespace fmttest;

TEST(MoreFormatsRegistry, SaveByNameFindByContentLoadByType) {
  PxFormatsInitialize();
  TTempDir dir;
  const struct {
    const char* Name;
    int Type;
    bool Mono;
    bool ByContent;  // WBMP has no signature to find it by
  } cases[] = {{"a.ppm", ioPXM, false, true},  {"a.pbm", ioPXM, true, true},   {"a.wbmp", ioWBMP, true, false},
               {"a.pcx", ioPCX, false, true},  {"a.dcx", ioDCX, false, true},  {"a.tga", ioTGA, false, true},
               {"a.jp2", ioJP2, false, true},  {"a.j2k", ioJ2K, false, true},  {"a.psd", ioPSD, false, true}};
  for (const auto& c : cases) {
    TImagoIO out;
    auto image = c.Mono ? MakeMono(31, 17) : MakeRgb(31, 17);
    out.PxBitmap()->Assign(image.get());
    const std::string file = dir.File(c.Name);
    out.SaveToFile(file);
    ASSERT_EQ(out.Aborting(), 0) << c.Name << ": " << out.LastError();
    EXPECT_EQ(FindFileFormat(file, false), c.ByContent ? c.Type : 0) << c.Name;
    TImagoIO byName, byType;
    byName.LoadFromFile(file);
    ASSERT_EQ(byName.Aborting(), 0) << c.Name << ": " << byName.LastError();
    EXPECT_EQ(byName.Params().FileType, c.Type) << c.Name;
    byType.LoadFromFileFormat(file, c.Type);
    ASSERT_EQ(byType.Aborting(), 0) << c.Name;
    EXPECT_TRUE(SamePixels(*image, *byName.PxBitmap())) << c.Name;
    EXPECT_TRUE(SamePixels(*image, *byType.PxBitmap())) << c.Name;
  }
  // PostScript and PDF are written, never read; a gray page is saved as 24
  // bits.
  for (const char* name : {"a.ps", "a.pdf"}) {
    TImagoIO out;
    out.PxBitmap()->Allocate(20, 10, px8g);
    out.SaveToFile(dir.File(name));
    EXPECT_EQ(out.Aborting(), 0) << name << out.LastError();
    EXPECT_EQ(out.PxBitmap()->PixelFormat(), px24RGB);
    EXPECT_GT(ReadAllBytes(dir.File(name)).size(), 100u);
  }
}
