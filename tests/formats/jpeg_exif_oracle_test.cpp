// EXIF, IPTC and XMP in JPEG files, judged by exiv2: what exiv2 writes reads
// into our parameters, and the EXIF block we write reads back in exiv2.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/formats/PxExif.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxMarkers.h"
#include "tests/common/TestUtil.h"
#include "tests/formats/JpegTestUtil.h"

using namespace jpegtest;

namespace {
std::vector<uint8_t> FileBytes(const std::string& name) {
  const auto v = ReadAllBytes(name);
  return std::vector<uint8_t>(v.begin(), v.end());
}
std::string Exiv2Value(const std::string& file, const std::string& key) {
  std::string out;
  RunCommand("exiv2 -q -K " + key + " -Pv " + ShellQuote(file) + " 2>/dev/null", &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}
}  // namespace

TEST(JpegExifOracle, WhatExiv2WritesReadsIntoTheParameters) {
  REQUIRE_TOOL("exiv2");
  PxFormatsInitialize();
  TTempDir dir;
  auto image = MakeColourImage(64, 32);
  TPxIOParams out;
  out.JpegQuality = 90;
  // A JFIF density of 1 x 1 (no real resolution), as many cameras leave it.
  out.SetDpiX(1);
  out.SetDpiY(1);
  const std::string name = dir.File("cam.jpg");
  WriteFileBytes(name, [&] {
    auto b = Save(*image, out);
    return std::vector<unsigned char>(b.begin(), b.end());
  }());
  std::string log;
  ASSERT_EQ(RunCommand("exiv2 -M'set Exif.Image.Make QuilletCam' -M'set Exif.Image.Model Scanner 2' "
                       "-M'set Exif.Image.Orientation 6' -M'set Exif.Image.XResolution 300/1' "
                       "-M'set Exif.Image.YResolution 300/1' -M'set Exif.Image.ResolutionUnit 2' "
                       "-M'set Exif.Photo.DateTimeOriginal 2024:05:06 07:08:09' "
                       "-M'set Exif.Photo.ExposureTime 1/125' -M'set Exif.GPSInfo.GPSLatitudeRef N' "
                       "-M'set Exif.GPSInfo.GPSLatitude 45/1 30/1 15/1' "
                       "-M'set Iptc.Application2.Caption Quarterly report' "
                       "-M'set Iptc.Application2.City Lyon' -M'set Xmp.dc.title Invoice 17' " +
                           ShellQuote(name) + " 2>&1",
                       &log),
            0)
      << log;
  const auto file = FileBytes(name);
  for (int autoOrient = 0; autoOrient < 2; ++autoOrient) {
    SCOPED_TRACE(autoOrient);
    TPxIOParams in;
    in.JpegAutoOrient = autoOrient != 0;
    auto r = Load(file, in);
    ASSERT_FALSE(r.Aborted);
    EXPECT_TRUE(in.ExifPresent);
    EXPECT_EQ(in.ExifMake, "QuilletCam");
    EXPECT_EQ(in.ExifModel, "Scanner 2");
    EXPECT_EQ(in.ExifOrientation(), 6);
    EXPECT_EQ(in.ExifDateTimeOriginal, "2024:05:06 07:08:09");
    EXPECT_NEAR(in.ExifExposureTime, 1.0 / 125, 1e-6);
    EXPECT_EQ(in.ExifGPSLatitudeRef.substr(0, 1), "N");
    EXPECT_DOUBLE_EQ(in.ExifGPSLatitudeMinute, 30.0);
    // The file's density was 1 x 1: the EXIF resolution stands.
    EXPECT_EQ(in.DpiX(), 300);
    EXPECT_EQ(in.DpiY(), 300);
    const int cap = in.IptcInfo().IndexOf(2, 120);
    ASSERT_GE(cap, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(in.IptcInfo().Data(cap)), size_t(in.IptcInfo().DataLength(cap))),
              "Quarterly report");
    EXPECT_GE(in.IptcInfo().IndexOf(2, 90), 0);
    EXPECT_NE(in.Xmp.find("Invoice 17"), std::string::npos);
    // Orientation 6: the stored image is turned a quarter clockwise.
    EXPECT_EQ(r.Bitmap->Width(), autoOrient ? 32 : 64);
  }
}

// A JFIF header without a density of its own (unit 0: an aspect ratio, 1:1
// or not) leaves the resolution to the EXIF block, in inches or in
// centimetres (118 per centimetre are 299 per inch, as exiv2 reads it).
TEST(JpegExifOracle, ExifResolutionStandsWhereTheJfifGivesOnlyAnAspect) {
  REQUIRE_TOOL("exiv2");
  PxFormatsInitialize();
  TTempDir dir;
  auto image = MakeColourImage(16, 16);
  struct Case {
    int aspect;
    const char* unit;
    int resolution, dpi;
  } cases[] = {{1, "3", 118, 299}, {1, "2", 200, 200}, {72, "2", 300, 300}, {72, "3", 118, 299}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.aspect) + " unit " + c.unit);
    TPxIOParams out;
    auto bytes = Save(*image, out);
    ASSERT_EQ(bytes[6], 'J');
    bytes[13] = 0;  // unit 0: the density is an aspect ratio
    bytes[14] = 0, bytes[15] = uint8_t(c.aspect), bytes[16] = 0, bytes[17] = uint8_t(c.aspect);
    const std::string name = dir.File("aspect.jpg");
    WriteFileBytes(name, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    const std::string r = std::to_string(c.resolution);
    std::string log;
    ASSERT_EQ(RunCommand("exiv2 -M'set Exif.Image.XResolution " + r + "/1' -M'set Exif.Image.YResolution " + r +
                             "/1' -M'set Exif.Image.ResolutionUnit " + c.unit + "' " + ShellQuote(name) + " 2>&1",
                         &log),
              0)
        << log;
    TPxIOParams in;
    ASSERT_FALSE(Load(FileBytes(name), in, false, -1, true).Aborted);
    EXPECT_EQ(in.DpiX(), c.dpi);
    EXPECT_EQ(in.DpiY(), c.dpi);
  }
}

TEST(JpegExifOracle, OurExifBlockAndThumbnailReadBackInExiv2) {
  REQUIRE_TOOL("exiv2");
  PxFormatsInitialize();
  TTempDir dir;
  auto image = MakeColourImage(120, 80);
  TPxIOParams out;
  out.JpegQuality = 90;
  out.SetDpiX(200);
  out.SetDpiY(200);
  out.ExifPresent = true;
  out.ExifMake = "Quillet";
  out.ExifModel = "Document scanner";
  out.ExifArtist = "Filing office";
  out.SetExifOrientation(1);
  out.SetExifXResolution(200);
  out.SetExifYResolution(200);
  out.ExifDateTimeOriginal = "2025:01:02 03:04:05";
  out.ExifFNumber = 5.6;
  out.ExifExifVersion = "0220";
  out.ExifGPSVersionID = "2.2.0.0";
  out.ExifGPSLatitudeRef = "S";
  out.ExifGPSLatitudeDegree = 33;
  out.ExifGPSLatitudeMinute = 52;
  out.ExifGPSLatitudeSecond = 4.5;
  TPxBitmap& thumb = out.GetExifThumbnail();
  thumb.Assign(MakeColourImage(40, 30).get());
  // Saved twice: the second save replaces the first block, it does not add one.
  TMemoryStream first;
  TPxProgressRec rec1;
  WriteJpegFile(first, *image, out, rec1);
  TMemoryStream ms;
  TPxProgressRec rec;
  WriteJpegFile(ms, *image, out, rec);
  ASSERT_FALSE(rec.Aborted());
  const auto bytes = Bytes(ms);
  EXPECT_EQ(out.JpegMarkers().Count(), 1);
  const std::string name = dir.File("ours.jpg");
  WriteFileBytes(name, std::vector<unsigned char>(bytes.begin(), bytes.end()));
  EXPECT_EQ(Exiv2Value(name, "Exif.Image.Make"), "Quillet");
  EXPECT_EQ(Exiv2Value(name, "Exif.Image.Model"), "Document scanner");
  EXPECT_EQ(Exiv2Value(name, "Exif.Image.Artist"), "Filing office");
  EXPECT_EQ(Exiv2Value(name, "Exif.Image.XResolution"), "200/1");
  EXPECT_EQ(Exiv2Value(name, "Exif.Photo.DateTimeOriginal"), "2025:01:02 03:04:05");
  EXPECT_EQ(Exiv2Value(name, "Exif.Photo.FNumber"), "5600000/1000000");
  EXPECT_EQ(Exiv2Value(name, "Exif.GPSInfo.GPSLatitudeRef"), "S");
  EXPECT_EQ(Exiv2Value(name, "Exif.GPSInfo.GPSVersionID"), "2 2 0 0");
  std::string previews;
  ASSERT_EQ(RunCommand("exiv2 -pp " + ShellQuote(name) + " 2>&1", &previews), 0) << previews;
  EXPECT_NE(previews.find("40x30"), std::string::npos) << previews;

  // Our own reader: the fields and the thumbnail request.
  TPxIOParams in;
  auto r = Load(bytes, in);
  ASSERT_FALSE(r.Aborted);
  EXPECT_EQ(in.ExifArtist, "Filing office");
  EXPECT_DOUBLE_EQ(in.ExifGPSLatitudeSecond, 4.5);
  EXPECT_EQ(in.DpiX(), 200);
  ASSERT_NE(in.ExifThumbnail(), nullptr);
  EXPECT_EQ(in.ExifThumbnail()->Width(), 40);
  TPxIOParams thumbOnly;
  thumbOnly.SetLoadThumbnail(true);
  auto t = Load(bytes, thumbOnly);
  ASSERT_FALSE(t.Aborted);
  EXPECT_EQ(t.Bitmap->Width(), 40);
  EXPECT_EQ(t.Bitmap->Height(), 30);
  // A block that is not EXIF leaves the parameters alone.
  const uint8_t notExif[] = {'E', 'x', 'i', 'f', 'X', 0, 1, 2};
  TPxIOParams untouched;
  EXPECT_FALSE(LoadExifBlock(notExif, sizeof notExif, untouched));
  EXPECT_FALSE(untouched.ExifPresent);
}

// The Exif resolution of a file without a real JFIF density (1 x 1), in
// centimetres or stored as any numeric type, is read once into dots per
// inch, shown as that and saved as that (exiv2 writes the variants of a
// file another program made; exiv2 and ImageMagick read what we save).
TEST(JpegExifOracle, ExifResolutionOfAnyUnitAndTypeStands) {
  REQUIRE_TOOL("exiv2");
  REQUIRE_TOOL("identify");
  PxFormatsInitialize();
  struct TCase {
    std::string Edit;  // exiv2 commands turning the fixture (118 pixels per centimetre) into the case
    int Dpi;
  };
  std::vector<TCase> cases = {
      {"", 299},  // 118 x 2.54 = 299.7, truncated as the JFIF road truncates
      {"-M'set Exif.Image.XResolution 200/1' -M'set Exif.Image.YResolution 200/1'", 508},
  };
  for (const char* type : {"Short", "Long", "SShort", "SLong", "Float", "Double", "Byte"})
    cases.push_back({std::string("-M'set Exif.Image.XResolution ") + type + " 72' -M'set Exif.Image.YResolution " +
                         type + " 72' -M'set Exif.Image.ResolutionUnit Short 2'",
                     72});
  TTempDir dir;
  const std::string fixture = std::string(QUILLET_SOURCE_DIR) + "/tests/formats/fixtures/jpeg-exif-118dpcm.jpg";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Edit);
    const std::string in = dir.File("in.jpg"), out = dir.File("out.jpg");
    WriteFileBytes(in, ReadAllBytes(fixture));
    std::string log;
    if (!c.Edit.empty()) ASSERT_EQ(RunCommand("exiv2 " + c.Edit + " " + ShellQuote(in) + " 2>&1", &log), 0) << log;
    TImagoIO io;
    io.LoadFromFileAuto(in);
    ASSERT_EQ(io.Aborting(), 0) << io.LastError();
    EXPECT_EQ(io.Params().DpiX(), c.Dpi);
    EXPECT_EQ(io.Params().DpiY(), c.Dpi);
    io.SaveToFile(out);
    ASSERT_EQ(io.Aborting(), 0) << io.LastError();
    EXPECT_EQ(Exiv2Value(out, "Exif.Image.XResolution"), std::to_string(c.Dpi) + "/1");
    EXPECT_EQ(Exiv2Value(out, "Exif.Image.ResolutionUnit"), "2");
    RunCommand("identify -units PixelsPerInch -format '%x %y' " + ShellQuote(out) + " 2>&1", &log);
    EXPECT_EQ(log, std::to_string(c.Dpi) + " " + std::to_string(c.Dpi)) << log;
  }
}
