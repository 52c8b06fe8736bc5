// The Deskew page tool judged from outside: a text-like page turned by 2
// degrees with ImageMagick is straightened by the tool, and ImageMagick's own
// skew measure of the written page file is close to 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/MainForm.h"
#include "app/QuilletUtils.h"
#include "app/ViewSeams.h"
#include "imaging/formats/PxFormatsModule.h"
#include "tests/app/AppTestEnv.h"

namespace {

bool Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

std::string Output(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!f) return out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  ::pclose(f);
  return out;
}

// ImageMagick's skew angle of a page in degrees (NAN when it cannot say).
double MeasuredSkew(const std::string& file) {
  const std::string s = Output("convert '" + file + "' -deskew 40% -format '%[deskew:angle]' info:");
  char* end = nullptr;
  const double a = std::strtod(s.c_str(), &end);
  return end == s.c_str() ? NAN : a;
}

// A page of "text": 25 lines of black word blocks of varied widths.
std::string TextPageDrawing() {
  std::string d;
  for (int r = 0; r < 25; ++r) {
    const int y = 60 + r * 36;
    for (int x = 60; x < 700;) {
      const int w = (x * 7 + r * 13) % 50 + 20;
      d += " rectangle " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(x + w) + "," +
           std::to_string(y + 14);
      x += w + 12;
    }
  }
  return d;
}

}  // namespace

TEST(PageToolsOracle, DeskewStraightensAPageTurnedByTwoDegrees) {
  TAppTestEnv env;
  SetErrorBoxSink([](const std::string&) {});
  PxFormatsInitialize();
  const std::string page = env.Root + "page.png";
  const std::string turned = env.Root + "turned.tif";
  if (!Shell("convert -size 800x1000 xc:white -fill black -draw '" + TextPageDrawing() + "' " + page) ||
      !Shell("convert " + page + " -background white -rotate 2 -type TrueColor -depth 8 " + turned))
    GTEST_SKIP() << "ImageMagick missing";
  const double before = MeasuredSkew(turned);
  ASSERT_FALSE(std::isnan(before));
  ASSERT_GT(std::fabs(before), 1.7) << "the fixture is not skewed";

  TForm1 form;
  TImagoMView* T = form.ImagoMView2;
  AppendGridItem(T, {turned, turned + "_1", "turned.tif", 836, 1030, 3, 8, 0, 0});
  form.ImageSelect(T, 0);
  ASSERT_EQ(form.CurrentGrid, T);
  ASSERT_GT(form.PageImageWidth(), 800);
  T->SetSelectedIndex(0);
  form.PreEffect(1, 0);  // Deskew
  const std::string written = T->GetImageFileName(0);
  ASSERT_NE(written, turned);
  EXPECT_EQ(written.rfind(GetTempDirectory() + "QuilletTmp", 0), 0u) << written;
  EXPECT_TRUE(form.TargetChanged);
  const double after = MeasuredSkew(written);
  ASSERT_FALSE(std::isnan(after)) << written;
  EXPECT_NEAR(after, 0.0, 0.2) << "before " << before;
  // The source document is never changed.
  EXPECT_NEAR(MeasuredSkew(turned), before, 1e-9);
  SetErrorBoxSink(nullptr);
}
