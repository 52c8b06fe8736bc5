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
  // -s3 prints bare values, one per line in the order asked, so the output can be compared with
  // make and model joined by line feeds.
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
  // The byte-for-byte match proves that djpeg below decodes the JPEG put in as small, not the 2048
  // x 1360 one.
  const std::vector<unsigned char> thumb = ReadAllBytes(dir.File("thumb.jpg"));
  EXPECT_EQ(Bytes(thumb.begin(), thumb.end()), small);

  // The preview's pixels are djpeg's.
  ASSERT_EQ(RunCommand("djpeg -ppm " + ShellQuote(dir.File("thumb.jpg")) + " > " + ShellQuote(dir.File("thumb.ppm"))), 0);
  const std::vector<unsigned char> ppm = ReadAllBytes(dir.File("thumb.ppm"));
  const std::string head = "P6\n160 120\n255\n";
  // Size and header are asserted first, since the loop indexes ppm from the header's length
  // without a check of its own.
  ASSERT_GE(ppm.size(), head.size() + 160 * 120 * 3);
  ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + long(head.size())), head);
  // A new stream, so the position left by ReadCiffMetadata cannot affect the load.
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
        // The bitmap stores blue first and the PPM red first: for red, k = 0, ours is byte x * 3 +
        // 2.
        const int ours = bitmap.ScanLine(y)[x * 3 + (2 - k)];
        const int theirs = ppm[head.size() + (size_t(y) * 160 + size_t(x)) * 3 + size_t(k)];
        // The largest difference is kept, so a failure shows how far off the pixels are, not just
        // that one differs.
        worst = std::max(worst, std::abs(ours - theirs));
      }
  EXPECT_EQ(worst, 0);
}

// pxtool develops a camera file into a PNG that ImageMagick reads back as the
// picture our reader delivers; `pxtool info` names the camera and decoder.
TEST(RawDevelopOracle, PxtoolConvertReadByImageMagick) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  std::vector<unsigned> samples;
  // A ramp from 800 to 800 + 25 x 39 + 10 x 29 = 2065, so a shifted row or column changes the
  // values.
  for (int r = 0; r < 30; ++r)
    for (int k = 0; k < 40; ++k) samples.push_back(unsigned(800 + 25 * k + 10 * r));
  const Bytes raw = NucoreFile(40, 30, samples);
  WriteFileBytes(dir.File("a.raw"), raw);
  std::string out;
  ASSERT_EQ(RunCommand(ShellQuote(PxtoolPath()) + " info " + ShellQuote(dir.File("a.raw")), &out), 0);
  // The sensor is 40 x 30 but the picture 38 x 28, two less each way; the size checks and the loop
  // below use the smaller one.
  EXPECT_NE(out.find("CRW 38 28 24 1\n"), std::string::npos) << out;
  EXPECT_NE(out.find("raw 40x30 used 40x30 pattern 0x61616161"), std::string::npos) << out;
  EXPECT_NE(out.find("decoder Nucore"), std::string::npos) << out;
  ASSERT_EQ(RunCommand(ShellQuote(PxtoolPath()) + " convert " + ShellQuote(dir.File("a.raw")) + " " +
                       ShellQuote(dir.File("a.png")) + " --gamma 0.5 --brightness 1.2"),
            0);
  ASSERT_EQ(RunCommand("convert " + ShellQuote(dir.File("a.png")) + " -depth 8 rgb:" + ShellQuote(dir.File("a.rgb"))), 0);
  const std::vector<unsigned char> rgb = ReadAllBytes(dir.File("a.rgb"));
  TMemoryStream s;
  s.WriteBuffer(raw.data(), int64_t(raw.size()));
  TPxIOParams p;
  // These have to match --gamma and --brightness in the command above, or the two developments
  // differ and the pixel comparison means nothing.
  p.RawGamma = 0.5;
  p.RawBrightness = 1.2;
  TPxBitmap bitmap;
  TPxProgressRec rec;
  LoadCameraRaw(s, &bitmap, p, false, rec);
  ASSERT_EQ(bitmap.Width(), 38);
  ASSERT_EQ(bitmap.Height(), 28);
  // The rgb: output has no header, so its length is exactly 38 x 28 x 3 = 3192 and the first pixel
  // is at byte 0.
  ASSERT_EQ(rgb.size(), size_t(38 * 28 * 3));
  for (int y = 0; y < 28; ++y)
    for (int x = 0; x < 38; ++x)
      for (int k = 0; k < 3; ++k)
        ASSERT_EQ(rgb[(size_t(y) * 38 + size_t(x)) * 3 + size_t(k)], bitmap.ScanLine(y)[x * 3 + (2 - k)]) << x << "," << y;
}
