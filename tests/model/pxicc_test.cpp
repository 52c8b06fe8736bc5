/*
 * Compares the ICC profile class with LittleCMS, then feeds it damaged profiles and runs pixel
 * transforms. Profiles are built with LittleCMS, or read from the system directory, turned into
 * bytes and loaded through LoadFromBuffer, so both readers see the same data. The damage tests
 * patch those bytes at the fixed offsets of the ICC format: a 128-byte header, a big-endian tag
 * count, then 12-byte tag entries.
 */
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/model/PxICC.h"
#include "tests/common/TestUtil.h"

namespace {

std::vector<uint8_t> SaveProfile(cmsHPROFILE h) {
  cmsUInt32Number n = 0;
  // Without a buffer the call only reports the size needed; the second call fills a buffer of
  // exactly that size.
  EXPECT_TRUE(cmsSaveProfileToMem(h, nullptr, &n));
  std::vector<uint8_t> bytes(n);
  EXPECT_TRUE(cmsSaveProfileToMem(h, bytes.data(), &n));
  return bytes;
}

std::string InfoText(cmsHPROFILE h, cmsInfoType what) {
  // Zeroed so that the text is empty rather than undefined if LittleCMS finds none.
  char buf[1024] = {};
  cmsGetProfileInfoASCII(h, what, "en", "US", buf, sizeof buf);
  return buf;
}

// Texts read by our own tag walk must equal what LittleCMS itself reports.
void ExpectTextsMatchLcms(const std::vector<uint8_t>& bytes) {
  cmsHPROFILE h = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
  // A failed assertion returns from this helper only; the calling test carries on.
  ASSERT_NE(h, nullptr);
  TPxICC icc;
  icc.LoadFromBuffer(bytes.data(), int(bytes.size()));
  EXPECT_TRUE(icc.IsValid());
  EXPECT_EQ(icc.ProfileLength(), int(bytes.size()));
  EXPECT_EQ(icc.DescriptionText(), InfoText(h, cmsInfoDescription));
  EXPECT_EQ(icc.NoticeText(), InfoText(h, cmsInfoCopyright));
  EXPECT_FALSE(icc.DescriptionText().empty());
  cmsCloseProfile(h);
}

TEST(ICCTest, TextsMatchLittleCmsForVersion2And4Profiles) {
  // Version 2 and version 4 profiles store their texts in different tag types, so each version
  // takes its own path through the tag reader.
  for (double version : {2.1, 4.3}) {
    SCOPED_TRACE(version);
    cmsHPROFILE h = cmsCreate_sRGBProfile();
    cmsSetProfileVersion(h, version);
    cmsMLU* copyright = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(copyright, "en", "US", "No copyright, use freely");
    cmsWriteTag(h, cmsSigCopyrightTag, copyright);
    // LittleCMS keeps its own copy of a written tag, so the caller still has to free this one.
    cmsMLUfree(copyright);
    ExpectTextsMatchLcms(SaveProfile(h));
    cmsCloseProfile(h);
  }
}

TEST(ICCTest, TextsMatchLittleCmsForShippedProfiles) {
  const std::filesystem::path dir = "/usr/share/color/icc";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no shipped profiles";
  int seen = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    // The counter is reached only for regular .icc files, so other entries do not use up the limit
    // of four profiles.
    if (!e.is_regular_file() || e.path().extension() != ".icc" || ++seen > 4) continue;
    SCOPED_TRACE(e.path().string());
    ExpectTextsMatchLcms(ReadAllBytes(e.path().string()));
  }
  if (seen == 0) GTEST_SKIP() << "no shipped profiles";
}

TEST(ICCTest, DamagedTagTablesGiveNoTextsAndNoOverreads) {
  cmsHPROFILE h = cmsCreate_sRGBProfile();
  cmsSetProfileVersion(h, 2.1);
  const std::vector<uint8_t> good = SaveProfile(h);
  cmsCloseProfile(h);
  // ICC numbers are big-endian, whatever the byte order of the machine.
  auto put32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = uint8_t(x >> 24);
    v[at + 1] = uint8_t(x >> 16);
    v[at + 2] = uint8_t(x >> 8);
    v[at + 3] = uint8_t(x);
  };
  {
    std::vector<uint8_t> p(good.begin(), good.begin() + 128);  // header only: kept, no texts
    TPxICC icc;
    icc.LoadFromBuffer(p.data(), int(p.size()));
    EXPECT_EQ(icc.ProfileLength(), 128);
    EXPECT_EQ(icc.DescriptionText(), "");
  }
  {
    std::vector<uint8_t> p = good;
    put32(p, 128, 1001);  // too many tags
    TPxICC icc;
    icc.LoadFromBuffer(p.data(), int(p.size()));
    EXPECT_EQ(icc.DescriptionText(), "");
  }
  {
    std::vector<uint8_t> p = good;
    // 200 entries of 12 bytes starting at offset 132 would end at byte 2532.
    put32(p, 128, 200);  // a table longer than the profile
    TPxICC icc;
    icc.LoadFromBuffer(p.data(), int(p.size()));
    EXPECT_EQ(icc.DescriptionText(), "");
  }
  {
    // A text that is not terminated inside its tag stops at the tag's end.
    std::vector<uint8_t> p = good;
    const uint32_t count = uint32_t(p[128] << 24 | p[129] << 16 | p[130] << 8 | p[131]);
    for (uint32_t i = 0; i < count; ++i) {
      // An entry holds a four-byte signature, then the offset and the size of its data.
      const size_t e = 132 + 12 * i;
      if (std::memcmp(&p[e], "cprt", 4) != 0) continue;
      const uint32_t off = uint32_t(p[e + 4] << 24 | p[e + 5] << 16 | p[e + 6] << 8 | p[e + 7]);
      const uint32_t size = uint32_t(p[e + 8] << 24 | p[e + 9] << 16 | p[e + 10] << 8 | p[e + 11]);
      // The first 8 bytes, type signature and reserved field, stay intact so the tag is still
      // recognised; all the rest, terminator included, becomes text.
      for (uint32_t k = 8; k < size; ++k) p[off + k] = 'A';
      TPxICC icc;
      icc.LoadFromBuffer(p.data(), int(p.size()));
      EXPECT_EQ(icc.NoticeText(), std::string(size - 8, 'A'));
    }
  }
  // Every truncation opens safely.
  for (size_t n = 0; n < good.size(); n += 7) {
    TPxICC icc;
    icc.LoadFromBuffer(good.data(), int(n));
    // Even a cut inside the header keeps the bytes and their length, and n = 0 covers an empty
    // load.
    EXPECT_EQ(icc.ProfileLength(), int(n));
  }
}

TEST(ICCTest, AssignClearAndTransforms) {
  TPxICC empty, icc, srgb;
  // Assigning an empty profile is allowed and leaves the target empty too.
  icc.Assign(&empty);
  EXPECT_EQ(icc.ProfileLength(), 0);
  EXPECT_FALSE(icc.IsValid());

  cmsHPROFILE h = cmsCreate_sRGBProfile();
  const std::vector<uint8_t> bytes = SaveProfile(h);
  cmsCloseProfile(h);
  TPxICC source;
  source.LoadFromBuffer(bytes.data(), int(bytes.size()));
  icc.Assign(&source);
  EXPECT_EQ(icc.ProfileLength(), int(bytes.size()));
  EXPECT_EQ(std::memcmp(icc.ProfileData(), bytes.data(), bytes.size()), 0);
  srgb.LoadSRGB();
  EXPECT_TRUE(srgb.IsValid());
  // The built-in profile is valid but carries no bytes, so a length of 0 does not by itself mean
  // that there is no profile.
  EXPECT_EQ(srgb.ProfileLength(), 0);

  // sRGB to sRGB: red-green-blue in, blue-green-red out, colours kept.
  const uint8_t rgb[6] = {255, 0, 0, 10, 128, 250};
  uint8_t bgr[6] = {};
  EXPECT_TRUE(icc.TransformPixels(&srgb, iccRGB24, iccBGR24, rgb, bgr, 2));
  EXPECT_TRUE(icc.HasTransform());
  const uint8_t want[6] = {0, 0, 255, 250, 128, 10};
  // Conversion through the profiles rounds, so each channel may be off by up to 2.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(bgr[i], want[i], 2) << i;
  // A source format that does not fit the profile makes no transform.
  const uint8_t gray[2] = {0, 255};
  EXPECT_FALSE(icc.TransformPixels(&srgb, iccGray8, iccBGR24, gray, bgr, 2));
  // The failed request also discards the transform made before, so pixels cannot be converted with
  // outdated formats.
  EXPECT_FALSE(icc.HasTransform());
  EXPECT_FALSE(empty.TransformPixels(&srgb, iccRGB24, iccBGR24, rgb, bgr, 2));

  // Makes a transform again, so that FreeTransform has one to release.
  EXPECT_TRUE(icc.TransformPixels(&srgb, iccBGR24, iccBGR24, rgb, bgr, 2));
  icc.FreeTransform();
  // Freeing the transform keeps the record that a profile was applied; only Clear resets it.
  EXPECT_TRUE(icc.ProfileApplied());
  EXPECT_FALSE(icc.HasTransform());
  icc.Clear();
  EXPECT_FALSE(icc.ProfileApplied());
  EXPECT_EQ(icc.ProfileLength(), 0);
}

}  // namespace
