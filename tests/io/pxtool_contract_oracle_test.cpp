// pxtool's contract on the command line, judged by exit status, message and
// the files left: numbers and options are taken only whole and in range (a
// refusal names the option and exits 2), pages and frames count from 1 in
// every command, a page past the end is refused with the page asked for and
// how many there are, whatever the format, and a page that cannot be read
// whole is refused, named, with nothing written. The fixtures are made by
// ImageMagick and ffmpeg; ImageMagick's identify and libtiff's tiffinfo judge
// what is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/TestUtil.h"

namespace {

struct TRun {
  int Status = -1;
  std::string Out, Err;
};

std::string ReadText(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool Exists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs pxtool with ARGS in the folder dir (the names in ARGS are relative to it).
TRun Px(const TTempDir& dir, const std::string& args, const std::string& env = "") {
  TRun r;
  const std::string err = dir.File("stderr.txt");
  r.Status = RunCommand("cd " + ShellQuote(dir.Path()) + " && " + env + " " + ShellQuote(PxtoolPath()) + " " + args +
                            " 2>" + ShellQuote(err),
                        &r.Out);
  r.Err = ReadText(err);
  return r;
}

// Whether this build's pxtool has the Qt-based commands (join, pages, print...).
bool HaveGuiCommands(const TTempDir& dir) { return !Contains(Px(dir, "pages").Err, "unknown command"); }

class PxtoolContract : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HaveTool("convert") || !HaveTool("identify")) GTEST_SKIP() << "outside tool missing: ImageMagick";
    auto make = [&](const std::string& command) { ASSERT_EQ(RunCommand("cd " + ShellQuote(Dir.Path()) + " && " + command), 0) << command; };
    make("convert -size 40x30 xc:red -depth 8 a.png");
    make("convert -size 40x30 xc:blue -depth 8 b.png");
    make("convert a.png -depth 8 a.ppm");
    make("convert a.png a.jpg");
    make("convert a.png -resize 32x32! a.ico");
    make("convert a.png b.png -depth 8 two.tif");
    make("convert a.png b.png a.png three.gif");
  }
  TTempDir Dir;
};

// A refused command line: status 2, the option and its value named, and the
// output never made.
TEST_F(PxtoolContract, NumbersAndOptionsAreTakenOnlyWholeAndInRange) {
  const bool gui = HaveGuiCommands(Dir);
  const std::vector<unsigned char> doc = ReadAllBytes(Dir.File("two.tif"));
  WriteFileBytes(Dir.File("doc.tif"), doc);
  struct TCase {
    const char* Args;
    int Status;
    std::vector<std::string> Says;
    const char* NotMade;  // the output that must not exist afterwards
    bool Gui;
  } cases[] = {
      {"preview x.pdf out.png --dpi abc", 2, {"--dpi abc is not a whole number from 1 to"}, "out.png", false},
      {"preview x.pdf out.png --dpi 0", 2, {"--dpi 0 is not a whole number from 1 to"}, "out.png", false},
      {"preview x.pdf out.png --dpi -5", 2, {"--dpi -5 is not a whole number"}, "out.png", false},
      {"preview x.pdf out.png --page 2x", 2, {"--page 2x is not a whole number from 1"}, "out.png", false},
      {"convert a.png out.png --page 2x", 2, {"--page 2x is not a whole number from 1"}, "out.png", false},
      {"convert a.png out.png --page 0", 2, {"--page 0 is not a whole number from 1", "pages count from 1"}, "out.png",
       false},
      {"colors a.ppm out.ppm 16abc", 2, {"COUNT 16abc is not a whole number from 2 to 256"}, "out.ppm", false},
      {"print-preview a.png out.png --max 0,0", 2, {"--max 0,0 is not", "from 1 to"}, "out.png", true},
      {"print-preview a.png out.png --max 200,x", 2, {"--max 200,x is not"}, "out.png", true},
      {"print a.png --pdf out.pdf --dpi 300dpi", 2, {"--dpi 300dpi is not a whole number"}, "out.pdf", true},
      {"wand a.ppm 9999 1 out.pbm", 2, {"9999,1 lies outside the 40 x 30 page"}, "out.pbm", false},
      {"wand a.ppm 1 30 out.pbm", 2, {"1,30 lies outside the 40 x 30 page"}, "out.pbm", false},
      {"wand a.ppm -1 1 out.pbm", 2, {"X -1 is not a whole number from 0"}, "out.pbm", false},
      {"wand a.ppm 1 1 out.pbm --tolerance 15x", 2, {"--tolerance 15x is not a whole number"}, "out.pbm", false},
      // An output named as another kind of file never gets PNM bytes.
      {"wand a.ppm 1 1 out.png", 2, {"out.png is not named .pbm, .pgm, .ppm or .pnm"}, "out.png", false},
      {"raster a.ppm out.png --rotate 90", 2, {"out.png is not named .pbm, .pgm, .ppm or .pnm"}, "out.png", false},
      {"depth a.ppm out.jpg gray", 2, {"out.jpg is not named .pbm, .pgm, .ppm or .pnm"}, "out.jpg", false},
      {"colors a.ppm out.png", 2, {"out.png is not named .pbm, .pgm, .ppm or .pnm"}, "out.png", false},
      // --at K places a page into the TIFF OUT as page K: never past its end
      // (a new OUT has no pages: the page can only be its first).
      {"convert a.png out.tif --at 2", 2, {"--at 2 is past the end of out.tif, which has 0 pages", "1 to 1"}, "out.tif",
       false},
      {"convert a.png doc.tif --append --at 99", 2, {"--at 99 is past the end of doc.tif, which has 2 pages", "1 to 3"},
       nullptr, false},
      {"convert a.png new.tif --append --at 2", 2, {"--at 2 is past the end of new.tif, which has 0 pages"}, "new.tif",
       false},
      {"convert a.png out.png --bogus", 2, {"unknown option --bogus"}, "out.png", false},
      // Only http is read: an https address is not taken for a file name.
      {"convert https://scans.example/page.png out.png", 2, {"https://scans.example/page.png", "only http:// addresses are read"},
       "out.png", false},
      // The PDF engine embeds TIFF, JPEG and BMP data as it lies: any other
      // kind is refused with its kind and the road that brings it in.
      {"pdf out.pdf a.png", 1, {"a.png is a PNG file", "embeds TIFF, JPEG and BMP", "pxtool convert a.png"}, "out.pdf", false},
      {"pdf out.pdf a.ppm", 1, {"a.ppm is a PNM file", "pxtool convert a.ppm"}, "out.pdf", false},
      {"pdf out.pdf three.gif", 1, {"three.gif is a GIF file", "pxtool convert three.gif"}, "out.pdf", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args);
    if (c.Gui && !gui) continue;
    const TRun r = Px(Dir, c.Args);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    for (const std::string& s : c.Says) EXPECT_TRUE(Contains(r.Err, s)) << r.Err;
    // Never the circular reason of old.
    EXPECT_FALSE(Contains(r.Err, "not an image the PDF engine can embed")) << r.Err;
    if (c.NotMade) EXPECT_FALSE(Exists(Dir.File(c.NotMade))) << c.NotMade;
  }
  // The refused --at left the document as it was.
  EXPECT_EQ(ReadAllBytes(Dir.File("doc.tif")), doc);

  // What is taken: a .pnm output is PNM (identify judges), --at K with
  // --append puts the page at K (tiffinfo counts).
  TRun r = Px(Dir, "convert a.png out.pnm");
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::string id;
  ASSERT_EQ(RunCommand("identify -format '%m %w %h' " + ShellQuote(Dir.File("out.pnm")), &id), 0);
  EXPECT_TRUE(id.rfind("P", 0) == 0 && Contains(id, "M 40 30")) << id;
  r = Px(Dir, "convert a.png doc.tif --append --at 3");
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::string info;
  RunCommand("tiffinfo " + ShellQuote(Dir.File("doc.tif")) + " 2>/dev/null | grep -c 'TIFF Directory'", &info);
  EXPECT_EQ(info, "3\n");
}

// One rule and one message for every format: --page N past the end says the
// page asked for and how many there are (frames for a video), exits 2 and
// writes nothing; the last page there is is converted.
TEST_F(PxtoolContract, APagePastTheEndIsRefusedWithTheCountInEveryFormat) {
  REQUIRE_TOOL("ffmpeg");
  // A video of 120 frames announced whose end is cut away: the count is of
  // the frames there are, as info and frames count them.
  ASSERT_EQ(RunCommand("cd " + ShellQuote(Dir.Path()) +
                       " && ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=10 -frames:v 120 -c:v rawvideo "
                       "-pix_fmt bgr24 long.avi"),
            0);
  const std::vector<unsigned char> whole = ReadAllBytes(Dir.File("long.avi"));
  WriteFileBytes(Dir.File("cut.avi"), std::vector<unsigned char>(whole.begin(), whole.begin() + long(whole.size() * 6 / 10)));
  TRun info = Px(Dir, "info cut.avi");
  ASSERT_EQ(info.Status, 0) << info.Err;
  int frames = 0;
  ASSERT_EQ(std::sscanf(info.Out.c_str(), "video 32 24 24 %d", &frames), 1) << info.Out;
  ASSERT_GT(frames, 10);
  ASSERT_LT(frames, 120);
  mkdir(Dir.File("frames").c_str(), 0755);
  const TRun listed = Px(Dir, "frames cut.avi frames");
  ASSERT_EQ(listed.Status, 0) << listed.Err;
  EXPECT_EQ(listed.Out, std::to_string(frames) + "\n");
  const std::string n = std::to_string(frames);

  struct TCase {
    std::string In;
    int Count;
    const char* Unit;
  } cases[] = {{"two.tif", 2, "pages"}, {"three.gif", 3, "pages"}, {"a.ico", 1, "page"},
               {"a.jpg", 1, "page"},    {"a.png", 1, "page"},     {"cut.avi", frames, "frames"}};
  for (const TCase& c : cases) {
    for (int past : {c.Count + 1, c.Count + 48, 121}) {
      if (past <= c.Count) continue;
      SCOPED_TRACE(c.In + " --page " + std::to_string(past));
      const TRun r = Px(Dir, "convert " + c.In + " out.png --page " + std::to_string(past));
      EXPECT_EQ(r.Status, 2) << r.Err;
      EXPECT_TRUE(Contains(r.Err, "--page " + std::to_string(past) + " is past the end of " + c.In + ", which has " +
                                      std::to_string(c.Count) + " " + c.Unit))
          << r.Err;
      EXPECT_FALSE(Exists(Dir.File("out.png")));
    }
    SCOPED_TRACE(c.In + " last page");
    const TRun last = Px(Dir, "convert " + c.In + " last.png --page " + std::to_string(c.Count));
    EXPECT_EQ(last.Status, 0) << last.Err;
    std::string id;
    EXPECT_EQ(RunCommand("identify -format '%w %h' " + ShellQuote(Dir.File("last.png")), &id), 0);
    EXPECT_EQ(id, c.In == "cut.avi" ? "32 24" : c.In == "a.ico" ? "32 32" : "40 30");
    std::remove(Dir.File("last.png").c_str());
  }

  // The same rule in the other commands that take a page.
  ASSERT_EQ(Px(Dir, "pdf two.pdf two.tif").Status, 0);
  TRun r = Px(Dir, "preview two.pdf out.png --page 3");
  EXPECT_EQ(r.Status, 2) << r.Err;
  EXPECT_TRUE(Contains(r.Err, "--page 3 is past the end of two.pdf, which has 2 pages")) << r.Err;
  EXPECT_FALSE(Exists(Dir.File("out.png")));
  if (HaveGuiCommands(Dir)) {
    r = Px(Dir, "print-preview three.gif out.png --page 4");
    EXPECT_EQ(r.Status, 2) << r.Err;
    EXPECT_TRUE(Contains(r.Err, "--page 4 is past the end of three.gif, which has 3 pages")) << r.Err;
    EXPECT_FALSE(Exists(Dir.File("out.png")));
    r = Px(Dir, "annot two.tif --page 3");
    EXPECT_EQ(r.Status, 2) << r.Err;
    EXPECT_TRUE(Contains(r.Err, "--page 3 is past the end of two.tif, which has 2 pages")) << r.Err;
    // The grid's items count from 1 too.
    r = Px(Dir, "pages two.tif");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out.rfind("1 40x30 ", 0), 0u) << r.Out;
    EXPECT_TRUE(Contains(r.Out, "\n2 40x30 ")) << r.Out;
    EXPECT_FALSE(Contains(r.Out, "\n0 ") || r.Out.rfind("0 ", 0) == 0) << r.Out;
  }
}

// A TIFF whose page 2 strip is spoiled (tiffinfo reads page 1 and fails on
// page 2): every command refuses the page, names it, exits 1 and leaves the
// old output as it was; page 1 is still converted.
TEST_F(PxtoolContract, APageThatCannotBeReadWholeIsRefusedAndNamedByEveryCommand) {
  REQUIRE_TOOL("tiffinfo");
  REQUIRE_TOOL("tiffdump");
  ASSERT_EQ(RunCommand("cd " + ShellQuote(Dir.Path()) +
                       " && convert -size 64x48 gradient:red-blue -depth 8 g1.png && convert -size 64x48 "
                       "xc:green -fill white -draw 'circle 30,20 40,30' -depth 8 g2.png && convert g1.png g2.png "
                       "-depth 8 -compress lzw whole.tif"),
            0);
  std::string dump;
  ASSERT_EQ(RunCommand("tiffdump " + ShellQuote(Dir.File("whole.tif")) + " | grep 'StripOffsets\\|StripByteCounts'", &dump), 0);
  unsigned long offsets[2] = {0, 0}, counts[2] = {0, 0};
  int page = 0;
  for (size_t at = 0; at < dump.size() && page < 2;) {
    const size_t end = dump.find('\n', at);
    const std::string line = dump.substr(at, end - at);
    const size_t lt = line.find('<');
    if (lt != std::string::npos) {
      const unsigned long v = std::stoul(line.substr(lt + 1));
      if (line.rfind("StripOffsets", 0) == 0) offsets[page] = v;
      else if (line.rfind("StripByteCounts", 0) == 0) counts[page] = v;
      if (offsets[page] && counts[page]) ++page;
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  ASSERT_EQ(page, 2) << dump;
  std::vector<unsigned char> bytes = ReadAllBytes(Dir.File("whole.tif"));
  ASSERT_LE(offsets[1] + counts[1], bytes.size());
  ASSERT_GT(counts[1], 8u);
  // Page 2's one LZW strip from its third byte on: codes that are not in the table.
  for (size_t i = offsets[1] + 2; i < offsets[1] + counts[1]; ++i) bytes[i] = i % 3 ? 0xFF : 0x00;
  WriteFileBytes(Dir.File("dm.tif"), bytes);
  EXPECT_NE(RunCommand("tiffinfo -D " + ShellQuote(Dir.File("dm.tif")) + " >/dev/null 2>&1"), 0)
      << "libtiff reads the spoiled page whole";

  const std::vector<unsigned char> old = {'o', 'l', 'd'};
  WriteFileBytes(Dir.File("old.tif"), old);
  const bool gui = HaveGuiCommands(Dir);
  struct TCase {
    const char* Args;
    const char* NotMade;
    bool Gui;
  } cases[] = {{"convert dm.tif old.tif --all-pages", nullptr, false},
               {"convert dm.tif out.png --page 2", "out.png", false},
               {"convert dm.tif out.tif --page 2 --compression LZW", "out.tif", false},
               {"pdf out.pdf dm.tif", "out.pdf", false},
               {"join out.tif dm.tif", "out.tif", true},
               {"print-preview dm.tif out.png --page 2", "out.png", true},
               {"print dm.tif --pdf out.pdf --page 2", "out.pdf", true},
               {"annot dm.tif --page 2 --out out.tif", "out.tif", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Args);
    if (c.Gui && !gui) continue;
    const TRun r = Px(Dir, c.Args);
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_TRUE(Contains(r.Err, "page 2 of dm.tif")) << r.Err;
    EXPECT_FALSE(Contains(r.Err, "warning")) << r.Err;
    if (c.NotMade) EXPECT_FALSE(Exists(Dir.File(c.NotMade)));
  }
  EXPECT_EQ(ReadAllBytes(Dir.File("old.tif")), old);
  const TRun one = Px(Dir, "convert dm.tif one.png --page 1");
  EXPECT_EQ(one.Status, 0) << one.Err;
  std::string id;
  EXPECT_EQ(RunCommand("identify -format '%w %h' " + ShellQuote(Dir.File("one.png")), &id), 0);
  EXPECT_EQ(id, "64 48");
}

// pxtool transition runs its engine's clock on the application's thread:
// Qt has nothing to say about timers.
TEST_F(PxtoolContract, TransitionRunsWithoutQtsTimerWarning) {
  if (!HaveGuiCommands(Dir)) GTEST_SKIP() << "pxtool without its Qt-based commands";
  mkdir(Dir.File("frames").c_str(), 0755);
  mkdir(Dir.File("runtime").c_str(), 0700);
  const TRun r = Px(Dir, "transition --effect 3 --from a.png --to b.png --frames 3 --out frames",
                    "XDG_RUNTIME_DIR=" + ShellQuote(Dir.File("runtime")));
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_FALSE(Contains(r.Err, "QObject")) << r.Err;
  EXPECT_FALSE(Contains(r.Err, "Timers")) << r.Err;
  EXPECT_TRUE(Exists(Dir.File("frames/frame0002.png")));
}

}  // namespace
