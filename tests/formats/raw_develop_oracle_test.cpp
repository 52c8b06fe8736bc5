// Outside tools judge the CIFF reader: exiftool (a metadata reader) finds the
// same make, model and preview in a synthesized CRW file, and the preview we
// deliver equals djpeg's pixels of that JPEG.
#include <gtest/gtest.h>

#include <sstream>

#include "imaging/formats/PxCameraRaw.h"
#include "imaging/formats/PxRawColor.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxBitmap.h"
#include "tests/common/TestUtil.h"
#include "tests/formats/RawDevelopUtil.h"

using namespace rawtest;

TEST(RawDevelopOracle, CiffAgreesWithExiftoolAndDjpeg) {
  REQUIRE_TOOL("exiftool");
  REQUIRE_TOOL("djpeg");
  REQUIRE_TOOL("cjpeg");
  TTempDir dir;
  const Bytes small = CjpegFile(160, 120), large = CjpegFile(2048, 1360);
  const Bytes crw = CrwWithPreviews(small, large);
  WriteFileBytes(dir.File("a.crw"), crw);

  std::string out;
  ASSERT_EQ(RunCommand("exiftool -s3 -Make -Model " + ShellQuote(dir.File("a.crw")), &out), 0);
  TMemoryStream s;
  s.WriteBuffer(crw.data(), int64_t(crw.size()));
  TPxIOParams p;
  ReadCiffMetadata(s, p);
  EXPECT_EQ(out, p.ExifMake + "\n" + p.ExifModel + "\n");

  // exiftool's thumbnail of the file is the JPEG we chose.
  ASSERT_EQ(RunCommand("exiftool -b -ThumbnailImage " + ShellQuote(dir.File("a.crw")) + " > " +
                       ShellQuote(dir.File("thumb.jpg"))),
            0);
  const std::vector<unsigned char> thumb = ReadAllBytes(dir.File("thumb.jpg"));
  EXPECT_EQ(Bytes(thumb.begin(), thumb.end()), small);

  // The preview's pixels are djpeg's.
  ASSERT_EQ(RunCommand("djpeg -ppm " + ShellQuote(dir.File("thumb.jpg")) + " > " + ShellQuote(dir.File("thumb.ppm"))), 0);
  const std::vector<unsigned char> ppm = ReadAllBytes(dir.File("thumb.ppm"));
  const std::string head = "P6\n160 120\n255\n";
  ASSERT_GE(ppm.size(), head.size() + 160 * 120 * 3);
  ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + long(head.size())), head);
  TMemoryStream s2;
  s2.WriteBuffer(crw.data(), int64_t(crw.size()));
  TPxIOParams p2;
  p2.SetRawLoadThumbnail(true);
  TPxBitmap bitmap;
  TPxProgressRec rec;
  LoadCameraRaw(s2, &bitmap, p2, false, rec);
  ASSERT_EQ(bitmap.Width(), 160);
  ASSERT_EQ(bitmap.Height(), 120);
  ASSERT_EQ(bitmap.PixelFormat(), px24RGB);
  int worst = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x)
      for (int k = 0; k < 3; ++k) {
        const int ours = bitmap.ScanLine(y)[x * 3 + (2 - k)];
        const int theirs = ppm[head.size() + (size_t(y) * 160 + size_t(x)) * 3 + size_t(k)];
        worst = std::max(worst, std::abs(ours - theirs));
      }
  EXPECT_EQ(worst, 0);
}
