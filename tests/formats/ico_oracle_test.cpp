// Icon files we write, read by ImageMagick and by netpbm's winicontoppm:
// every entry with its size, and the pixels of the depths that keep them.
#include <gtest/gtest.h>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxIco.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "tests/formats/ImageFormatTestUtil.h"

using namespace fmttest;

namespace {
class IcoOracleTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { PxFormatsInitialize(); }
};
}  // namespace

TEST_F(IcoOracleTest, OutsideReadersAcceptOurIcons) {
  REQUIRE_TOOL("identify");
  TTempDir dir;
  auto src = MakeFewColors(32, 32, 6);
  src->GetAlphaChannel()->Fill(255);
  src->GetAlphaChannel()->SetByte(0, 0, 0);
  TPxIOParams p;
  const std::string name = dir.File("t.ico");
  {
    TFileStream out(name, fmCreate);
    TPxProgressRec rec;
    SaveIco(out, *src, p, rec, {{16, 16}, {32, 32}, {32, 32}, {32, 32}, {48, 48}}, {1, 4, 8, 24, 32});
    ASSERT_FALSE(rec.Aborted());
  }
  std::string info;
  ASSERT_EQ(RunCommand("identify -format '%w %h\\n' " + ShellQuote(name) + " 2>&1", &info), 0) << info;
  EXPECT_EQ(info, "16 16\n32 32\n32 32\n32 32\n48 48\n");
  // The 8-bit and 24-bit entries keep the six colours (the transparent
  // corner aside).
  for (int entry : {2, 3}) {
    SCOPED_TRACE(entry);
    TToolImage tool;
    ASSERT_TRUE(ToolDecode(name + "[" + std::to_string(entry) + "]", tool));
    std::vector<uint8_t> ours = RgbOf(*src);
    ASSERT_EQ(tool.Rgb.size(), ours.size());
    EXPECT_TRUE(std::equal(ours.begin() + 3, ours.end(), tool.Rgb.begin() + 3));
  }
  // netpbm reads the 8-bit entries.
  if (HaveTool("winicontoppm")) {
    const std::string pal = dir.File("p.ico");
    {
      TFileStream out(pal, fmCreate);
      TPxProgressRec rec;
      SaveIco(out, *src, p, rec, {{16, 16}, {32, 32}, {48, 48}}, {8, 8, 8});
      ASSERT_FALSE(rec.Aborted());
    }
    std::string log;
    ASSERT_EQ(RunCommand("winicontoppm -allicons " + ShellQuote(pal) + " " + ShellQuote(dir.File("w")) + " 2>&1",
                         &log),
              0)
        << log;
    const int sides[] = {16, 32, 48};
    for (int i = 0; i < 3; ++i) {
      TToolImage w;
      ASSERT_TRUE(ToolDecode(dir.File("w_" + std::to_string(i) + ".ppm"), w)) << i;
      EXPECT_EQ(w.Width, sides[i]);
    }
  }
}
