// pxtool convert as a user types it: pages count from 1 (as the window shows
// "pg 1"), and the options that write TIFF structures never leave another
// kind of file under a name that promises it. `file`, qpdf, tiffinfo and
// ImageMagick judge what was written.
#include <gtest/gtest.h>

#include <string>

#include "tests/common/TestUtil.h"

namespace {

int Px(const std::string& args, std::string* out = nullptr) {
  return RunCommand(ShellQuote(PxtoolPath()) + " " + args + " 2>&1", out);
}

// The colour of pixel (1,1) of page `index` (from 0) of a file, by ImageMagick.
std::string Colour(const std::string& file, int index = 0) {
  std::string out;
  RunCommand("convert " + ShellQuote(file + "[" + std::to_string(index) + "]") + " -format '%[pixel:p{1,1}]' info:",
             &out);
  return out;
}

class PxtoolConvert : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HaveTool("convert") || !HaveTool("tiffinfo") || !HaveTool("file")) GTEST_SKIP() << "outside tools missing";
    // Three pages: red, lime, blue.
    ASSERT_EQ(RunCommand("convert -size 32x16 xc:red xc:lime xc:blue " + ShellQuote(Three)), 0);
  }
  TTempDir Dir;
  const std::string Three = Dir.File("three.tif");
};

TEST_F(PxtoolConvert, PagesCountFromOne) {
  std::string out;
  const std::string png = Dir.File("p.png");
  ASSERT_EQ(Px("convert " + ShellQuote(Three) + " " + ShellQuote(png) + " --page 2", &out), 0) << out;
  EXPECT_EQ(Colour(png), "srgb(0,255,0)") << "--page 2 is the second page";
  ASSERT_EQ(Px("convert " + ShellQuote(Three) + " " + ShellQuote(png) + " --page 1", &out), 0) << out;
  EXPECT_EQ(Colour(png), "srgb(255,0,0)");
  // Page 0 does not exist; page 4 of three neither.
  EXPECT_EQ(Px("convert " + ShellQuote(Three) + " " + ShellQuote(png) + " --page 0", &out), 2);
  EXPECT_NE(out.find("count from 1"), std::string::npos) << out;
  EXPECT_NE(Px("convert " + ShellQuote(Three) + " " + ShellQuote(png) + " --page 4", &out), 0);
  // --at K puts the page in as page K: the blue page first.
  const std::string doc = Dir.File("doc.tif");
  ASSERT_EQ(RunCommand("cp " + ShellQuote(Three) + " " + ShellQuote(doc)), 0);
  ASSERT_EQ(Px("convert " + ShellQuote(Three) + " " + ShellQuote(doc) + " --page 3 --at 1", &out), 0) << out;
  EXPECT_EQ(Colour(doc, 0), "srgb(0,0,255)");
  EXPECT_EQ(Colour(doc, 1), "srgb(255,0,0)");
  EXPECT_EQ(Px("convert " + ShellQuote(Three) + " " + ShellQuote(doc) + " --at 0", &out), 2) << out;
  // Every command's page option says the same.
  for (const std::string& cmd : {"annot " + ShellQuote(Three) + " --page 0", std::string("preview x.pdf y.png --page 0")}) {
    EXPECT_EQ(Px(cmd, &out), 2) << cmd << ": " << out;
    EXPECT_NE(out.find("count from 1"), std::string::npos) << cmd << ": " << out;
  }
}

// Each option that writes TIFF with an OUT of another kind: refused, nothing
// written, an existing OUT left as it was.
TEST_F(PxtoolConvert, TiffOptionsRefuseOtherKindsOfOutput) {
  const std::string png = Dir.File("red.png");
  ASSERT_EQ(RunCommand("convert -size 8x8 xc:red " + ShellQuote(png)), 0);
  const std::string kept = Dir.File("kept.jpg");
  ASSERT_EQ(RunCommand("convert -size 8x8 xc:white " + ShellQuote(kept)), 0);
  std::string before;
  ASSERT_EQ(RunCommand("md5sum < " + ShellQuote(kept), &before), 0);
  const struct {
    std::string Args, Out, Says;
  } cases[] = {
      {ShellQuote(Three) + " OUT --all-pages", "all.pdf", "pxtool pdf"},
      {ShellQuote(Three) + " OUT --all-pages", "all.jpg", "--all-pages writes TIFF"},
      {ShellQuote(png) + " OUT --compression G4FAX", "g4.png", "--compression writes TIFF"},
      {ShellQuote(png) + " OUT --append", "kept.jpg", "--append writes TIFF"},
      {ShellQuote(png) + " OUT --at 1", "kept.jpg", "--at writes TIFF"},
  };
  for (const auto& c : cases) {
    const std::string out = Dir.File(c.Out);
    std::string args = c.Args;
    args.replace(args.find("OUT"), 3, ShellQuote(out));
    std::string said;
    EXPECT_EQ(Px("convert " + args, &said), 2) << args;
    EXPECT_NE(said.find(c.Says), std::string::npos) << args << ": " << said;
    if (c.Out != "kept.jpg") EXPECT_NE(RunCommand("test -e " + ShellQuote(out)), 0) << out << " was written";
  }
  std::string after, kind;
  ASSERT_EQ(RunCommand("md5sum < " + ShellQuote(kept), &after), 0);
  EXPECT_EQ(after, before) << "the JPEG was changed";
  // The same options with a TIFF name, and a plain conversion to PDF, write
  // what the name says.
  const std::string all = Dir.File("all.tif");
  ASSERT_EQ(Px("convert " + ShellQuote(Three) + " " + ShellQuote(all) + " --all-pages"), 0);
  ASSERT_EQ(RunCommand("file -b " + ShellQuote(all), &kind), 0);
  EXPECT_EQ(kind.rfind("TIFF image data", 0), 0u) << kind;
  std::string info;
  RunCommand("tiffinfo " + ShellQuote(all) + " 2>&1", &info);
  size_t pages = 0;
  for (size_t at = info.find("Image Width"); at != std::string::npos; at = info.find("Image Width", at + 1)) ++pages;
  EXPECT_EQ(pages, 3u) << info;
  if (HaveTool("qpdf")) {
    const std::string pdf = Dir.File("one.pdf");
    ASSERT_EQ(Px("convert " + ShellQuote(Three) + " " + ShellQuote(pdf)), 0);
    EXPECT_EQ(RunCommand("qpdf --check " + ShellQuote(pdf) + " >/dev/null 2>&1"), 0);
  }
}

}  // namespace
