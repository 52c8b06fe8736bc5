// pxtool convert and info on real files, judged by libjpeg's own tools. The
// tests skip while the format library has no reader or writer for JPEG.
#include <gtest/gtest.h>

#include <string>

#include "tests/common/TestUtil.h"

namespace {
// Standard error is merged into the output, so the tests can search error messages and results in
// one string. The arguments reach the shell as they stand, so callers must quote paths themselves.
std::string Pxtool(const std::string& args, int* status) {
  std::string out;
  *status = RunCommand(ShellQuote(PxtoolPath()) + " " + args + " 2>&1", &out);
  return out;
}

// Needs cjpeg, so a test has to check for the tool before calling this. The check on the command
// is EXPECT because ASSERT cannot be used in a function that returns a value.
std::string MakeJpeg(TTempDir& dir) {
  const std::string ppm = dir.File("src.ppm");
  std::vector<unsigned char> data = {'P', '6', '\n', '3', '2', ' ', '2', '4', '\n', '2', '5', '5', '\n'};
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x) {
      // No sample wraps in its byte: the largest are 31 * 8 = 248, 23 * 10 = 230 and (31 + 23) * 4
      // = 216.
      data.push_back(static_cast<unsigned char>(x * 8));
      data.push_back(static_cast<unsigned char>(y * 10));
      data.push_back(static_cast<unsigned char>((x + y) * 4));
    }
  WriteFileBytes(ppm, data);
  const std::string jpg = dir.File("src.jpg");
  EXPECT_EQ(RunCommand("cjpeg -quality 90 " + ShellQuote(ppm) + " > " + ShellQuote(jpg)), 0);
  return jpg;
}
}  // namespace

TEST(PxtoolConvertOracle, InfoAndConvertOfAJpeg) {
  REQUIRE_TOOL("cjpeg");
  REQUIRE_TOOL("djpeg");
  TTempDir dir;
  const std::string jpg = MakeJpeg(dir);
  int status = 0;
  const std::string info = Pxtool("info " + ShellQuote(jpg), &status);
  // Only a failure with this message skips; any other failure goes on to the assertion below and
  // fails the test.
  if (status != 0 && info.find("no reader") != std::string::npos) GTEST_SKIP() << "no JPEG reader yet";
  ASSERT_EQ(status, 0) << info;
  EXPECT_EQ(info, "JPG 32 24 24 1\n");

  const std::string out = dir.File("copy.jpeg");
  const std::string conv = Pxtool("convert " + ShellQuote(jpg) + " " + ShellQuote(out), &status);
  if (status != 0 && conv.find("no writer") != std::string::npos) GTEST_SKIP() << "no JPEG writer yet";
  ASSERT_EQ(status, 0) << conv;
  std::string pnm;
  ASSERT_EQ(RunCommand("djpeg -pnm " + ShellQuote(out), &pnm), 0);
  // rfind from position 0 can match only at the very start, so this is a prefix test: binary
  // colour, 32 by 24, maximum 255.
  EXPECT_EQ(pnm.rfind("P6\n32 24\n255\n", 0), 0u) << pnm.substr(0, 20);
}

TEST(PxtoolConvertOracle, FailuresAreReportedAndKeepTheTarget) {
  TTempDir dir;
  int status = 0;
  const std::string target = dir.File("keep.pix");
  WriteFileBytes(target, {'o', 'l', 'd'});
  const std::string junk = dir.File("junk.bin");
  WriteFileBytes(junk, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  std::string msg = Pxtool("convert " + ShellQuote(junk) + " " + ShellQuote(target), &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(msg.find("pxtool convert:"), std::string::npos) << msg;
  msg = Pxtool("info " + ShellQuote(junk), &status);
  EXPECT_NE(status, 0);
  EXPECT_NE(msg.find("unknown image format"), std::string::npos) << msg;
  msg = Pxtool("convert " + ShellQuote(dir.File("missing.jpg")) + " " + ShellQuote(target), &status);
  EXPECT_NE(status, 0);
  // Here the exact status 2 is required, while the failures above need only be nonzero.
  msg = Pxtool("convert a b --compression FOO", &status);
  EXPECT_EQ(status, 2) << msg;
  // Read once after all the commands, so a change made by either convert aimed at this file shows
  // up here.
  const auto kept = ReadAllBytes(target);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");
}
