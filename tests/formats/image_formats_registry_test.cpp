// The PNG, BMP, GIF, icon and cursor formats as the image I/O sees them:
// registered readers and writers, detection by content of what we write,
// and loading through the component by content.
#include <gtest/gtest.h>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxFormatRegistry.h"
#include "tests/formats/ImageFormatTestUtil.h"

using namespace fmttest;

namespace {
// Registration happens once for the suite, and the registry is shared by its tests, so a test that
// changes an entry has to put it back.
class ImageFormatsRegistryTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { PxFormatsInitialize(); }
};
}  // namespace

TEST_F(ImageFormatsRegistryTest, WrittenFilesAreDetectedAndLoadBackByContent) {
  struct TCase {
    int Type;
    const char* Extension;
    int Bits, Samples;
  };
  const TCase cases[] = {
      {ioPNG, "png", 8, 3}, {ioBMP, "bmp", 8, 3}, {ioGIF, "gif", 8, 1}, {ioICO, "ico", 8, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Extension);
    const TPxFileFormatInfo* info = FileFormatByType(c.Type);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->Reader && info->Writer);
    EXPECT_TRUE(IsKnownFileFormat(std::string("page.") + c.Extension));
    // Twenty colours fit an 8-bit palette, so even the GIF case can be compared pixel for pixel.
    auto src = MakeFewColors(32, 32, 20);
    TImagoIO out;
    out.ReplaceBitmap(src.get());
    out.Params().BitsPerSample = c.Bits;
    out.Params().SamplesPerPixel = c.Samples;
    // The icon slots are filled for every type, but only the icon case depends on them: one 32 x
    // 32 entry at 24 bits, which needs no scaling and no palette.
    out.Params().IcoSizes[0] = TPxIcoSize{32, 32};
    out.Params().IcoBitCounts[0] = 24;
    TMemoryStream stream;
    out.SaveToStreamFormat(stream, c.Type);
    ASSERT_EQ(out.Aborting(), 0) << out.LastError();
    stream.SetPosition(0);
    EXPECT_EQ(FindStreamFormat(stream), c.Type);
    // Detection must leave the stream where it found it, because the load below reads on from that
    // position.
    EXPECT_EQ(stream.Position(), 0);
    TImagoIO in;
    in.LoadFromStream(stream);
    ASSERT_EQ(in.Aborting(), 0) << in.LastError();
    EXPECT_EQ(in.Params().FileType, c.Type);
    EXPECT_EQ(RgbOf(*in.PxBitmap()), RgbOf(*src));
  }
  // Cursors are registered for reading only.
  const TPxFileFormatInfo* cur = FileFormatByType(ioCUR);
  ASSERT_TRUE(cur);
  EXPECT_TRUE(cur->Reader);
  EXPECT_FALSE(cur->Writer);
}

TEST_F(ImageFormatsRegistryTest, GifNeedsItsCodecHooks) {
  const TGifLzwDecodeProc decode = GifLzwDecodeProc;
  const TGifLzwEncodeProc encode = GifLzwEncodeProc;
  // This check can end the test, so it comes before the hooks are cleared. The later ones only
  // record failures, so the restoring lines still run.
  ASSERT_TRUE(decode && encode);
  GifLzwDecodeProc = nullptr;
  GifLzwEncodeProc = nullptr;
  // Changing the hooks alone is not enough: the registry follows them when this call is made.
  // Without hooks the entry can still be looked up by type, but has no writer.
  UpdateGifFormatEntry();
  EXPECT_FALSE(IsKnownFileFormat("a.gif"));
  EXPECT_FALSE(FileFormatByType(ioGIF)->Writer);
  GifLzwDecodeProc = decode;
  GifLzwEncodeProc = encode;
  UpdateGifFormatEntry();
  EXPECT_TRUE(IsKnownFileFormat("a.gif"));
}
