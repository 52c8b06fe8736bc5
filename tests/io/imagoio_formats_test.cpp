// The I/O component with the real format library behind the registry: a JPEG
// saved by name and loaded back in the foreground and on a worker. Skips
// while the format library has no JPEG reader and writer.
#include <gtest/gtest.h>

#include <atomic>

#include "FakeFormat.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxBitmap.h"
#include "tests/common/TestUtil.h"

class ImagoIOFormatsTest : public IOTest {
protected:
  void SetUp() override {
    IOTest::SetUp();
    PxFormatsInitialize();
    const TPxFileFormatInfo* jpeg = FileFormatByType(ioJPEG);
    if (!jpeg || !jpeg->Reader || !jpeg->Writer) GTEST_SKIP() << "no JPEG reader and writer yet";
  }
  TTempDir Dir;
};

TEST_F(ImagoIOFormatsTest, JpegByNameInTheForegroundAndInTheBackground) {
  TImagoIO out;
  TPxBitmap& img = *out.PxBitmap();
  img.Allocate(40, 30, px24RGB);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      uint8_t* p = img.ScanLine(y) + 3 * x;
      p[0] = static_cast<uint8_t>(x * 6);
      p[1] = static_cast<uint8_t>(y * 8);
      p[2] = 128;
    }
  const std::string name = Dir.File("page.jpg");
  out.SaveToFile(name);
  ASSERT_EQ(out.Aborting(), 0) << out.LastError();
  EXPECT_EQ(FindFileFormat(name, true), ioJPEG);

  TImagoIO fg;
  fg.LoadFromFile(name);
  ASSERT_EQ(fg.Aborting(), 0) << fg.LastError();
  EXPECT_EQ(fg.PxBitmap()->Width(), 40);
  EXPECT_EQ(fg.Params().FileType, ioJPEG);

  TPxBitmap target;
  TImagoIO bg;
  std::atomic<int> finishes{0};
  bg.OnFinishWork = [&](TImagoIO*) { ++finishes; };
  bg.SetAttachedBitmap(&target);
  bg.AsyncMode = true;
  bg.LoadFromFileAuto(name);
  bg.WaitForThreads(false);
  EXPECT_EQ(finishes, 1);
  EXPECT_EQ(bg.Aborting(), 0) << bg.LastError();
  EXPECT_EQ(target.Height(), 30);

  // A damaged copy: a reported failure on the worker, still one finish.
  auto bytes = ReadAllBytes(name);
  bytes.resize(bytes.size() / 3);
  const std::string cut = Dir.File("cut.jpg");
  WriteFileBytes(cut, bytes);
  finishes = 0;
  bg.LoadFromFile(cut);
  bg.WaitForThreads(false);
  EXPECT_EQ(finishes, 1);
}
