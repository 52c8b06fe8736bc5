// Skew detection on real rendered text, against ImageMagick's deskew on the
// same pages; the clean-up command of pxtool end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "../common/TestUtil.h"
#include "RasterTestUtil.h"
#include "imaging/proc/ImagoProc.h"
#include "platform/core/NumText.h"

namespace {

std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// A 300-dpi A4 page of text lines rendered by ImageMagick, as PBM.
std::string RenderTextPage(const TTempDir& dir) {
  const std::string text = FillerText(7, 60);
  const std::string out = dir.File("page.pbm");
  const int rc = RunCommand("convert -size 2480x3508 xc:white -font DejaVu-Sans -pointsize 42 -fill black -annotate +220+240 " +
                            ShellQuote(text) + " -threshold 50% " + ShellQuote(out));
  return rc == 0 ? out : std::string();
}

}  // namespace

TEST(CleanupOracle, SkewOfRenderedTextAgainstImageMagick) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  const std::string pagePath = RenderTextPage(dir);
  ASSERT_FALSE(pagePath.empty());
  double worstOurs = 0, worstTheirs = 0;
  for (double angle : {-12.0, -3.0, -0.5, 0.0, 0.5, 7.0}) {
    TPxBitmap page;
    ReadPnm(pagePath, page);
    ASSERT_EQ(page.PixelFormat(), px1g);
    TImagoProc proc;
    proc.SetAttachedBitmap(&page);
    proc.SetBackground(clWhite);
    if (angle != 0) proc.Rotate(angle, true, 0, clWhite);
    const double ours = proc.DetectSkewAngle(page.Width() / 4, 30, true, 0.1);
    EXPECT_NEAR(ours, -angle, 0.2) << "turned by " << angle;
    worstOurs = std::max(worstOurs, std::fabs(ours + angle));

    // ImageMagick's deskew is slow on a full page: it judges three of them.
    if (angle != -3.0 && angle != 0.5 && angle != 7.0) {
      std::printf("turned %6.2f  ours %6.2f\n", angle, ours);
      continue;
    }
    const std::string turned = dir.File("turned.pbm");
    WritePnm(page, turned);
    std::string out;
    ASSERT_EQ(RunCommand("convert " + ShellQuote(turned) + " -deskew 40% -format '%[deskew:angle]' info:", &out), 0);
    double theirs = 0;
    ASSERT_TRUE(TryStrToFloatDot(Trimmed(out), theirs)) << out;
    // ImageMagick reports the page's skew; ours is the turn that undoes it.
    worstTheirs = std::max(worstTheirs, std::fabs(std::fabs(theirs) - std::fabs(angle)));
    std::printf("turned %6.2f  ours %6.2f  ImageMagick %6.2f\n", angle, ours, theirs);
  }
  std::printf("worst angle error: ours %.2f, ImageMagick %.2f\n", worstOurs, worstTheirs);
  RecordProperty("worst_error_ours", FloatToStrDot(worstOurs));
  RecordProperty("worst_error_imagemagick", FloatToStrDot(worstTheirs));
}

TEST(CleanupOracle, PxtoolSkewAndClean) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  const std::string pagePath = RenderTextPage(dir);
  ASSERT_FALSE(pagePath.empty());
  const std::string px = ShellQuote(PxtoolPath());
  const std::string turned = dir.File("turned.pbm");
  ASSERT_EQ(RunCommand(px + " raster " + ShellQuote(pagePath) + " " + ShellQuote(turned) + " --rotate 3 --quality 0"), 0);

  std::string out;
  ASSERT_EQ(RunCommand(px + " skew " + ShellQuote(turned), &out), 0);
  double angle = 0;
  ASSERT_TRUE(TryStrToFloatDot(Trimmed(out), angle)) << out;
  EXPECT_NEAR(angle, -3, 0.2);

  // A dark frame around the turned page, a few specks: cleaned, trimmed and
  // straightened in one run; the result is a page ImageMagick reads.
  const std::string framed = dir.File("framed.pbm");
  ASSERT_EQ(RunCommand("convert " + ShellQuote(turned) + " -bordercolor black -border 40 -fill black -draw 'point 60,700' " +
                       ShellQuote(framed)),
            0);
  // The frame is square to the scan, the text is not: the text is measured.
  ASSERT_EQ(RunCommand(px + " skew " + ShellQuote(framed), &out), 0);
  ASSERT_TRUE(TryStrToFloatDot(Trimmed(out), angle)) << out;
  EXPECT_NEAR(angle, -3, 0.2) << "framed page";
  const std::string cleaned = dir.File("cleaned.pbm");
  ASSERT_EQ(RunCommand(px + " clean " + ShellQuote(framed) + " " + ShellQuote(cleaned) + " --despeckle --borders --deskew"), 0);
  std::string size;
  ASSERT_EQ(RunCommand("identify -format '%w %h' " + ShellQuote(cleaned), &size), 0);
  int w = 0, h = 0;
  ASSERT_EQ(std::sscanf(size.c_str(), "%d %d", &w, &h), 2) << size;
  EXPECT_LE(w, 2560) << "frame trimmed";
  EXPECT_GT(w, 2000);
  ASSERT_EQ(RunCommand(px + " skew " + ShellQuote(cleaned), &out), 0);
  ASSERT_TRUE(TryStrToFloatDot(Trimmed(out), angle)) << out;
  EXPECT_NEAR(angle, 0, 0.2) << "straightened";

  const std::string cropped = dir.File("cropped.pgm");
  ASSERT_EQ(RunCommand(px + " clean " + ShellQuote(pagePath) + " " + ShellQuote(cropped) + " --crop 10,20,300,200"), 0);
  ASSERT_EQ(RunCommand("identify -format '%w %h' " + ShellQuote(cropped), &size), 0);
  EXPECT_EQ(size, "300 200");
  EXPECT_NE(RunCommand(px + " clean " + ShellQuote(pagePath) + " " + ShellQuote(cropped) + " --crop 1,2 2>/dev/null"), 0);
}

// Small skews are the common ones of a scanned page. Text pages at 150, 200
// and 300 dpi are turned by ImageMagick (clockwise for a positive angle, so
// the page is straightened by turning it back counter-clockwise: the measure
// is the angle itself), once as gray and once thresholded to 1 bit, and
// measured as the Deskew command measures them: within a tenth of a degree up
// to one degree, two tenths beyond. The pages are bands of A4 width (the
// width decides how finely angles can be told apart) with eight lines of
// text, and each resolution's pages come from one ImageMagick run.
TEST(CleanupOracle, SkewTableOfImageMagickTurnedPagesOneBitAndGray) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  const std::string text = FillerText(11, 8);
  struct TResolution {
    int Dpi;
    std::vector<double> Angles;
  };
  // ImageMagick's turn dominates the cost: the whole range at 150 dpi, a
  // spread of small and large angles at the larger resolutions.
  const TResolution table[] = {{150, {-12, -1, -0.5, -0.3, -0.2, -0.1, 0, 0.1, 0.2, 0.3, 0.5, 1, 7}},
                               {200, {-7, -0.5, -0.2, 0.1, 0.3}},
                               {300, {-12, -0.3, -0.1, 0.2, 0.5}}};
  double worst = 0;
  for (const TResolution& r : table) {
    const int width = 1240 * r.Dpi / 150, height = 270 * r.Dpi / 150;
    std::string command = "convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                          " xc:white -font DejaVu-Sans -pointsize " + std::to_string(21 * r.Dpi / 150) +
                          " -fill black -annotate +" + std::to_string(110 * r.Dpi / 150) + "+" +
                          std::to_string(40 * r.Dpi / 150) + " " + ShellQuote(text) +
                          " -colorspace gray -depth 8 -background white";
    auto name = [&](const char* kind, double angle) {
      return dir.File(std::string(kind) + std::to_string(r.Dpi) + "_" + FloatToStrDot(angle) +
                      (kind[0] == 'g' ? ".pgm" : ".pbm"));
    };
    for (double a : r.Angles)
      command += " \\( +clone -rotate " + FloatToStrDot(a) + " -write " + ShellQuote(name("gray", a)) +
                 " -threshold 50% -write " + ShellQuote(name("bw", a)) + " +delete \\)";
    ASSERT_EQ(RunCommand(command + " null:"), 0) << command;
    for (double a : r.Angles) {
      for (const char* kind : {"gray", "bw"}) {
        TPxBitmap page;
        ReadPnm(name(kind, a), page);
        if (page.PixelFormat() == px8g) page.SetPixelFormat(px24RGB);
        ASSERT_EQ(page.PixelFormat(), kind[0] == 'g' ? px24RGB : px1g);
        TImagoProc proc;
        proc.SetAutoUndo(false);
        proc.SetAttachedBitmap(&page);
        const double got = proc.DetectSkewAngle(page.Width() / 4, 30, true, 0.1);
        const double limit = std::fabs(a) <= 1 ? 0.1 : 0.2;
        EXPECT_NEAR(got, a, limit + 1e-9) << kind << " page at " << r.Dpi << " dpi turned by " << a;
        worst = std::max(worst, std::fabs(got - a));
      }
    }
  }
  std::printf("worst skew error %.2f degrees\n", worst);
  RecordProperty("worst_error", FloatToStrDot(worst));
}

// Scans carry dark borders and lines along their edges that lie square to
// the scan whatever the skew of the paper. Half A4 pages of text at 150 dpi,
// turned by ImageMagick across -12 .. 12 degrees and then given a black frame
// (narrow and wide), a band along one side, or a thin line along one edge,
// gray and thresholded to 1 bit: the Deskew command's measure finds the
// text's angle on every one, and so on at least as many as ImageMagick's
// deskew does on the same pages (frames defeat it).
TEST(CleanupOracle, SkewOfBorderedPagesAgainstImageMagick) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  const std::string text = FillerText(5, 20);
  const struct {
    const char* name;
    double angle;
    const char* edge;   // ImageMagick's operators after the turn
    const char* kinds;  // gray, 1 bit or both
  } table[] = {
      {"frame4", -12, "-bordercolor black -border 4", "bw"},
      {"frame30", 3, "-bordercolor black -border 30", "gray bw"},
      {"frame15", 9, "-bordercolor black -border 15", "gray"},
      {"top40", -7, "-gravity north -background black -splice 0x40", "bw"},
      {"bottom25", 0.5, "-gravity south -background black -splice 0x25", "gray"},
      {"left30", 12, "-gravity west -background black -splice 30x0", "bw"},
      {"right20", -1, "-gravity east -background black -splice 20x0", "gray"},
      {"line1top", -0.3, "-gravity north -background black -splice 0x1", "gray bw"},
      {"line2top", -2, "-gravity north -background black -splice 0x2", "bw"},
      {"line3bottom", 1, "-gravity south -background black -splice 0x3", "gray"},
  };
  // All pages from one ImageMagick run.
  std::string command = "convert -respect-parentheses -size 1240x877 xc:white -font DejaVu-Sans -pointsize 21 "
                        "-fill black -annotate +110+60 " +
                        ShellQuote(text) + " -colorspace gray -depth 8";
  auto name = [&](const char* kind, const char* page) {
    return dir.File(std::string(kind) + "_" + page + (kind[0] == 'g' ? ".pgm" : ".pbm"));
  };
  for (const auto& t : table)
    command += " \\( +clone -background white -rotate " + FloatToStrDot(t.angle) + " +repage " + t.edge + " -write " +
               ShellQuote(name("gray", t.name)) + " -threshold 50% -write " + ShellQuote(name("bw", t.name)) +
               " +delete \\)";
  ASSERT_EQ(RunCommand(command + " null:"), 0) << command;
  int oursRight = 0, theirsRight = 0, pages = 0;
  for (const auto& t : table) {
    for (const char* kind : {"gray", "bw"}) {
      if (!std::strstr(t.kinds, kind)) continue;
      const std::string file = name(kind, t.name);
      TPxBitmap page;
      ReadPnm(file, page);
      if (page.PixelFormat() == px8g) page.SetPixelFormat(px24RGB);
      TImagoProc proc;
      proc.SetAutoUndo(false);
      proc.SetAttachedBitmap(&page);
      const double ours = proc.DetectSkewAngle(page.Width() / 4, 30, true, 0.1);
      std::string out;
      ASSERT_EQ(RunCommand("convert " + ShellQuote(file) + " -deskew 40% -format '%[deskew:angle]' info:", &out), 0);
      double theirs = 0;
      ASSERT_TRUE(TryStrToFloatDot(Trimmed(out), theirs)) << out;
      // ImageMagick reports the page's skew; ours is the turn that undoes it.
      const bool oursOk = std::fabs(ours - t.angle) <= 0.2 + 1e-9, theirsOk = std::fabs(theirs + t.angle) <= 0.2;
      EXPECT_TRUE(oursOk) << kind << " " << t.name << " turned by " << t.angle << ": measured " << ours
                          << " (ImageMagick " << theirs << ")";
      oursRight += oursOk;
      theirsRight += theirsOk;
      ++pages;
    }
  }
  std::printf("bordered pages measured right: ours %d, ImageMagick %d, of %d\n", oursRight, theirsRight, pages);
  EXPECT_GE(oursRight, theirsRight);
}
