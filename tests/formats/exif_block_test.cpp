// Exif blocks built and read back: tags without a field of their own, the
// GPS tags past the speed and the thumbnail's JPEG bytes go through as they
// were; cut or damaged blocks read without a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/formats/PxExif.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/PxIOParams.h"

namespace {

// A small JPEG-looking thumbnail: only its first bytes are looked at.
std::vector<uint8_t> FakeThumbnail() {
  std::vector<uint8_t> t = {0xFF, 0xD8, 0xFF, 0xDB};
  for (int i = 0; i < 60; ++i) t.push_back(uint8_t(i * 7));
  t.push_back(0xFF);
  t.push_back(0xD9);
  return t;
}

}  // namespace

TEST(ExifBlock, KeptTagsAndThumbnailBytesGoThrough) {
  PxFormatsInitialize();
  TPxIOParams out;
  out.ExifPresent = true;
  out.ExifMake = "Cam";
  out.ExifExposureBiasValue = -0.5;
  out.ExifGPSVersionID = "2.3.0.0";
  out.ExifGPSMapDatum = "WGS-84";
  out.ExifGPSImgDirectionRef = "T";
  out.ExifGPSImgDirection = 90.5;
  const std::string lens = "Zoom 18-55";
  std::vector<uint8_t> lensBytes(lens.begin(), lens.end());
  lensBytes.push_back(0);
  out.ExifExtraTags.push_back({1, 42036, 2, uint32_t(lensBytes.size()), lensBytes});
  out.ExifThumbnailJpeg = FakeThumbnail();
  const std::vector<uint8_t> block = BuildExifBlock(out);

  TPxIOParams in;
  ASSERT_TRUE(LoadExifBlock(block.data(), int64_t(block.size()), in));
  EXPECT_EQ(in.ExifMake, "Cam");
  EXPECT_DOUBLE_EQ(in.ExifExposureBiasValue, -0.5);
  EXPECT_EQ(in.ExifGPSMapDatum, "WGS-84");
  EXPECT_DOUBLE_EQ(in.ExifGPSImgDirection, 90.5);
  ASSERT_EQ(in.ExifExtraTags.size(), 1u);
  EXPECT_EQ(in.ExifExtraTags[0].Tag, 42036);
  EXPECT_EQ(in.ExifExtraTags[0].Data, lensBytes);
  EXPECT_EQ(in.ExifThumbnailJpeg, FakeThumbnail());
  // Tags the block did not have are not there: no FNumber, no Flash.
  EXPECT_FALSE(in.ExifHad(1, 33437));
  EXPECT_FALSE(in.ExifHad(1, 37385));
  EXPECT_TRUE(in.ExifHad(1, 37380));
  EXPECT_TRUE(in.ExifHad(2, 18));

  // Every cut and a run of damaged bytes: read what can be read, no crash.
  for (size_t n = 6; n < block.size(); n += 3) {
    TPxIOParams cut;
    LoadExifBlock(block.data(), int64_t(n), cut);
  }
  for (size_t at = 6; at < block.size(); ++at) {
    std::vector<uint8_t> bad = block;
    bad[at] ^= 0xA5;
    TPxIOParams damaged;
    LoadExifBlock(bad.data(), int64_t(bad.size()), damaged);
    if (damaged.ExifThumbnailJpeg.size() > 0) {
      EXPECT_LE(damaged.ExifThumbnailJpeg.size(), 65535u);
      EXPECT_EQ(damaged.ExifThumbnailJpeg[0], 0xFF);
    }
  }
}
