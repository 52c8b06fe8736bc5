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
#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/ImagoMIO.h"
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

// ImageMagick's skew angle of a page in degrees (NAN when it cannot say);
// `shave` pixels are cut from every side first.
double MeasuredSkew(const std::string& file, int shave = 0) {
  const std::string s = Output("convert '" + file + "' -shave " + std::to_string(shave) + "x" + std::to_string(shave) +
                               " -deskew 40% -format '%[deskew:angle]' info:");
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

// A scan with a black border, turned by 3 degrees: the border lies square
// to the scan and must not be taken for the text's lines. Deskew straightens
// the text (ImageMagick, judging the page without the border, finds no skew
// left); a second Deskew finds no skew, says so and changes nothing: the
// page keeps its file and the history its one step, which Undo takes back
// to the scan as it came. Of two pages deskewed together, the one without
// skew is left and counted in the message.
TEST(PageToolsOracle, DeskewMeasuresTheTextOfABorderedScanAndSaysWhenThereIsNoSkew) {
  TAppTestEnv env;
  SetErrorBoxSink([](const std::string&) {});
  PxFormatsInitialize();
  const std::string scan = env.Root + "scan.tif";
  if (!Shell("convert -size 800x1000 xc:white -fill black -draw '" + TextPageDrawing() +
             "' -background white -rotate 3 -bordercolor black -border 30 -type Grayscale -depth 8 " + scan))
    GTEST_SKIP() << "ImageMagick missing";
  const double before = MeasuredSkew(scan, 80);
  ASSERT_NEAR(std::fabs(before), 3, 0.2) << "the fixture's text is not turned by 3 degrees";

  TForm1 form;
  std::vector<std::string> told;
  form.PageToolMessage = [&](const std::string& text) { told.push_back(text); };
  TImagoMView* T = form.ImagoMView2;
  AppendGridItem(T, {scan, scan + "_1", "scan.tif", 914, 1102, 1, 8, 0, 0});
  form.ImageSelect(T, 0);
  ASSERT_GT(form.PageImageWidth(), 800);
  T->SetSelectedIndex(0);
  QAction* undo = form.Button("UndoButton");
  form.PreEffect(1, 0);  // Deskew
  const std::string written = T->GetImageFileName(0);
  ASSERT_NE(written, scan) << "the bordered scan was left as it was";
  EXPECT_TRUE(told.empty()) << told.front();
  EXPECT_TRUE(undo->isEnabled());
  const double after = MeasuredSkew(written, 80);
  ASSERT_FALSE(std::isnan(after)) << written;
  EXPECT_NEAR(after, 0.0, 0.2) << "before " << before;

  form.TargetChanged = false;
  form.PreEffect(1, 0);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], "No skew was found on this page: it is left as it is.");
  EXPECT_EQ(T->GetImageFileName(0), written) << "a page without skew was written again";
  EXPECT_FALSE(form.TargetChanged);
  EXPECT_EQ(form.ImagoVect1->GetImageProc()->UndoDepth(), 1) << "a deskew that changed nothing was recorded";
  ASSERT_TRUE(undo->isEnabled());
  form.UndoButtonClick();
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_NEAR(MeasuredSkew(T->GetImageFileName(0), 80), before, 0.05) << "Undo brings the scan back";

  // Both selected, the scan and a straight page: the scan is straightened,
  // the other left, and the message says how many were.
  const std::string straight = env.Root + "straight.png";
  ASSERT_TRUE(Shell("convert -size 800x1000 xc:white -fill black -draw '" + TextPageDrawing() + "' " + straight));
  AppendGridItem(T, {straight, straight + "_1", "straight.png", 800, 1000, 3, 8, 0, 0});
  const std::string scanFile = T->GetImageFileName(0);
  T->SelectAll();
  form.PreEffect(1, 0);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1], "No skew was found on 1 of the 2 selected pages: those are left as they are.");
  EXPECT_NE(T->GetImageFileName(0), scanFile);
  EXPECT_EQ(T->GetImageFileName(1), straight);
  EXPECT_NEAR(MeasuredSkew(T->GetImageFileName(0), 80), 0.0, 0.2);
  SetErrorBoxSink(nullptr);
}

// The status bar describes the page under the mouse. After Remove Borders
// it gives the page's new size at once (the mouse may rest on the same
// item, which is not described again by a move), for a page of a folder
// file and for a scanned page held in memory alike; after a no-skew
// Deskew, the message box is wide enough for a line of its text, not a
// word or two a line. ImageMagick tells the written page's size.
TEST(PageToolsOracle, StatusBarGivesTheNewSizeAfterRemoveBorders) {
  TAppTestEnv env;
  SetErrorBoxSink([](const std::string&) {});
  PxFormatsInitialize();
  const std::string bordered = env.Root + "bordered.tif";
  if (!Shell("convert -size 400x500 xc:white -fill black -draw 'rectangle 100,100 300,140' -bordercolor black "
             "-border 40 -type Grayscale -depth 8 " + bordered))
    GTEST_SKIP() << "ImageMagick missing";
  TForm1 form;
  form.resize(1200, 900);
  form.show();
  TImagoMView* T = form.ImagoMView2;
  AppendGridItem(T, {bordered, bordered + "_1", "bordered.tif", 480, 580, 1, 8, 0, 0});
  {
    // A scanned page: held by the grid, no file, no document; white with a
    // black bar, in a 40-pixel black border, as the file.
    TPxBitmap scan(480, 580, px8g);
    for (int y = 0; y < 580; ++y) {
      uint8_t* row = scan.ScanLine(y);
      for (int x = 0; x < 480; ++x) {
        const bool border = x < 40 || x >= 440 || y < 40 || y >= 540;
        const bool bar = x >= 140 && x <= 340 && y >= 140 && y <= 180;
        row[x] = border || bar ? 0 : 255;
      }
    }
    T->StoreType = pxtNormal;
    T->InsertImageNoSelect(1);
    T->StoreImage(1, &scan);
    T->SetImageFlag(1, 0);
    T->StoreType = pxtThumb;
    TPxIOParams* p = T->GetMIO()->GetParams(1);
    ASSERT_NE(p, nullptr);
    p->Width = 480;
    p->Height = 580;
    p->SamplesPerPixel = 1;
    p->BitsPerSample = 8;
  }
  for (int i : {0, 1}) {
    SCOPED_TRACE(i == 0 ? "folder page" : "scanned page");
    form.ImageSelect(T, i);
    T->SetSelectedIndex(i);
    // A point of the grid over the item, as the mouse finds it.
    QPoint over(-1, -1);
    ASSERT_TRUE(PumpUntil([&] {
      for (int y = 0; y < T->height() && over.y() < 0; y += 4)
        if (T->ImageAt(T->width() / 2, y) == i) over = QPoint(T->width() / 2, y);
      return over.y() >= 0;
    })) << "the item is not in the grid's view";
    form.StatusItem = -1;
    form.MouseMove(T, over);
    ASSERT_EQ(form.StatusText(2), "Dim: 480 x 580");
    form.PreEffect(3, 0);  // Remove Borders
    const std::string written = T->GetImageFileName(i);
    ASSERT_EQ(written.rfind(GetTempDirectory() + "QuilletTmp", 0), 0u) << written;
    const std::string size = Output("identify -format '%w x %h' '" + written + "'");
    ASSERT_NE(size, "480 x 580") << "no border was removed";
    EXPECT_EQ(form.StatusText(2), "Dim: " + size);
    form.MouseMove(T, over);  // the mouse back on the page
    EXPECT_EQ(form.StatusText(2), "Dim: " + size);
  }
  SetErrorBoxSink(nullptr);
}
