// Previews of pages that would take Ghostscript unbounded time, memory or
// disk: a 14,400-point page (5.6 GB of pixels at 216 dpi), a dictionary
// nested 200,000 deep, gigabytes of compressed spaces as page content. Each
// preview ends within its bounds with a page of bounded size or a message
// that says which bound ended it, and leaves no file behind, also when the
// preview is stopped. The fixtures are made here; pxtool is run as the user
// runs it, with a temporary folder of its own, and ImageMagick and pngcheck
// judge the pages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pdf/PdfFacade.h"
#include "pdf/PdfGhostScript.h"
#include "platform/core/Files.h"
#include "tests/common/TestUtil.h"
#include "tests/pdf/PdfFileBuilder.h"

namespace {
std::string Q(const std::string& s) { return ShellQuote(s); }

// A one-page PDF: the page dictionary's extra entries, its MediaBox and its
// content stream (with the stream's extra entries, a filter say).
std::string OnePage(double width, double height, const std::string& content, const std::string& streamEntries = "",
                    const std::string& pageEntries = "") {
  TPdfFileBuilder b;
  b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " + std::to_string(height) +
                  "] /Contents 4 0 R " + pageEntries + " >>");
  b.StreamObject(4, streamEntries, content);
  b.Table("/Size 5 /Root 1 0 R");
  return b.Finish();
}

// The top right quarter of the page blue, the rest white.
std::string QuarterBlue(double width, double height) {
  return OnePage(width, height,
                 "0 0 1 rg " + std::to_string(width / 2) + " " + std::to_string(height / 2) + " " +
                     std::to_string(width / 2) + " " + std::to_string(height / 2) + " re f\n");
}

// A zlib stream of `megabytes` MiB of spaces, about a thousandth of that
// long: each MiB is compressed after a full flush, so its bytes repeat.
std::string SpacesBomb(int megabytes) {
  const std::string mib(size_t(1) << 20, ' ');
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 9), Z_OK);
  std::vector<std::string> blocks;
  std::vector<unsigned char> out(size_t(4) << 20);
  for (int k = 0; k < 4; ++k) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(mib.data()));
    z.avail_in = k < 3 ? static_cast<uInt>(mib.size()) : 0;
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, k < 3 ? Z_FULL_FLUSH : Z_FINISH), k < 3 ? Z_OK : Z_STREAM_END);
    blocks.emplace_back(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
  }
  deflateEnd(&z);
  // After the first MiB (behind the zlib header) each MiB is the same
  // bytes; the end is a final empty block and the checksum.
  const std::string& repeat = blocks[1];
  EXPECT_EQ(blocks[2], repeat);
  const std::string tail = blocks[3].substr(0, blocks[3].size() - 4);
  std::string s = blocks[0];
  for (int k = 1; k < megabytes; ++k) s += repeat;
  s += tail;
  const uLong one = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(mib.data()),
                            static_cast<uInt>(mib.size()));
  uLong all = one;
  for (int k = 1; k < megabytes; ++k) all = adler32_combine(all, one, static_cast<z_off_t>(mib.size()));
  for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((all >> shift) & 0xFF);
  return s;
}

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The names in a folder, space-separated ("" when empty).
std::string Names(const std::string& folder) {
  std::string names;
  for (const TSearchRec& r : ListDirectory(folder)) names += (names.empty() ? "" : " ") + r.Name;
  return names;
}

struct TRun {
  int Status = -1;
  std::string Output;
};

// pxtool preview of the PDF into out, with TMPDIR set to tmp, ended by the
// shell's `timeout` only when it hangs.
TRun Preview(const std::string& pdf, const std::string& out, const std::string& tmp) {
  TRun r;
  r.Status = RunCommand("TMPDIR=" + Q(tmp) + " timeout 600 " + Q(PxtoolPath()) + " preview " + Q(pdf) + " " + Q(out) +
                            " 2>&1",
                        &r.Output);
  return r;
}

std::string Identify(const std::string& file, const std::string& format) {
  std::string out;
  RunCommand("identify -format " + Q(format) + " " + Q(file) + " 2>&1", &out);
  return out;
}

// The preview workers running from the file (their command line starts
// with it), as "pid pid ..." ("" when none).
std::string WorkersFrom(const std::string& program) {
  std::string out;
  // (The bracket keeps the pattern from finding the shell that runs pgrep.)
  const std::string pattern = "^" + program.substr(0, program.size() - 1) + "[" + program.back() + "]";
  RunCommand("pgrep -f " + Q(pattern) + " | tr '\\n' ' ' 2>&1", &out);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool NeedTools() {
  const std::string lib = DefaultGhostScriptLibrary();
  return HaveTool("gs") && HaveTool("identify") && HaveTool("pngcheck") && FileExists(lib) &&
         !GhostScriptProgramFor(lib).empty();
}
}  // namespace

TEST(PdfPreviewBounds, ResolutionKeepsPagesWithinThePixelBudget) {
  struct TCase {
    double Width, Height;
    int Dpi, Expected;
  };
  const TCase cases[] = {
      {612, 792, 216, 216},          // Letter
      {1190.55, 1683.78, 216, 216},  // A2: the largest common size at the full resolution
      {1683.78, 2383.94, 216, 176},  // A1
      {14400, 14400, 216, 24},       // 200 inches square
      {14400, 72, 216, 81},          // a strip: its long side bounds it
      {14400, 14400, 10, 24},        // asked below 36: raised to 36, then fitted
      {3000000, 3000000, 216, 1},    // never below 1
      {0, 792, 216, 216},            // size unknown
      {612, 792, 3000, 506},         // 2400 dpi at most, and the budget
  };
  for (const TCase& c : cases) {
    const int dpi = PreviewResolution(c.Width, c.Height, c.Dpi);
    EXPECT_EQ(dpi, c.Expected) << c.Width << " x " << c.Height;
    if (c.Width <= 0 || dpi <= 1) continue;
    // Within the budget as Ghostscript rounds the page, and one more dot
    // per inch would not be.
    auto pixels = [&](double side, int d) { return static_cast<int64_t>(side / 72 * d + 0.5); };
    EXPECT_TRUE(PreviewSizeAllowed(pixels(c.Width, dpi), pixels(c.Height, dpi)));
    if (dpi < PreviewResolution(0, 0, c.Dpi))
      EXPECT_FALSE(PreviewSizeAllowed(pixels(c.Width, dpi + 1), pixels(c.Height, dpi + 1)));
  }
}

// The page of 14,400 points square is drawn at 24 dpi, 4800 x 4800 pixels,
// through pxtool, the facade and the page batch; nothing but the page is
// left in its folder or in the temporary folder.
TEST(PdfPreviewBounds, HugePageIsDrawnSmallWithNothingLeftBehind) {
  if (!NeedTools()) GTEST_SKIP() << "no Ghostscript program, library, ImageMagick or pngcheck";
  TTempDir dir;
  ASSERT_TRUE(ForceDirectories(dir.File("tmp")) && ForceDirectories(dir.File("out")));
  const std::string huge = dir.File("huge.pdf"), letter = dir.File("letter.pdf");
  Write(huge, QuarterBlue(14400, 14400));
  Write(letter, QuarterBlue(612, 792));

  const TRun run = Preview(huge, dir.File("out/huge.png"), dir.File("tmp"));
  ASSERT_EQ(run.Status, 0) << run.Output;
  EXPECT_EQ(Identify(dir.File("out/huge.png"), "%w %h"), "4800 4800");
  // The blue quarter is where the page has it.
  EXPECT_EQ(Identify(dir.File("out/huge.png"), "%[pixel:p{3600,1200}] %[pixel:p{1200,3600}]"),
            "srgb(0,0,255) srgb(255,255,255)");
  std::string check;
  EXPECT_EQ(RunCommand("pngcheck -v " + Q(dir.File("out/huge.png")) + " 2>&1", &check), 0) << check;
  EXPECT_NE(check.find("(24 dpi)"), std::string::npos) << check;
  // At most the pixels and their PNG framing.
  EXPECT_LE(FileSize(dir.File("out/huge.png")), 3 * kPreviewPixelBudget + (int64_t(1) << 20));
  EXPECT_EQ(Names(dir.File("out")), "huge.png");
  EXPECT_EQ(Names(dir.File("tmp")), "");

  // The facade the program calls, asked for 216 dpi.
  TrEVEDododOVE facade;
  ASSERT_EQ(facade.GhostScriptInit(DefaultGhostScriptLibrary()), 1);
  ASSERT_EQ(facade.GhostScriptGetPagePreview(huge, dir.File("out/facade.png"), gsdPng, 216, 1), 1);
  EXPECT_EQ(Identify(dir.File("out/facade.png"), "%w %h"), "4800 4800");
  ASSERT_EQ(facade.GhostScriptGetPagePreview(letter, dir.File("out/letter.png"), gsdPng, 216, 1), 1);
  EXPECT_EQ(Identify(dir.File("out/letter.png"), "%w %h"), "1836 2376");

  // The expanded file's pages: a letter page, the huge page, a letter page.
  const std::string three = dir.File("three.pdf");
  ASSERT_EQ(RunCommand("qpdf --empty --pages " + Q(letter) + " " + Q(huge) + " " + Q(letter) + " -- " + Q(three)), 0);
  const std::vector<std::string> pages = {dir.File("out/p1.png"), dir.File("out/p2.png"), dir.File("out/p3.png")};
  {
    TGhostScriptPageBatch batch(DefaultGhostScriptLibrary(), three, pages, 1, 216, 2);
    for (int i = 0; i < 3; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      while (batch.PageState(i) == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(600))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(batch.PageState(i), 1) << "page " << i + 1;
    }
  }
  EXPECT_EQ(Identify(pages[0], "%w %h"), "1836 2376");
  EXPECT_EQ(Identify(pages[1], "%w %h"), "4800 4800");
  EXPECT_EQ(Identify(pages[2], "%w %h"), "1836 2376");
  EXPECT_EQ(Names(dir.File("out")), "facade.png huge.png letter.png p1.png p2.png p3.png");
  EXPECT_EQ(Names(dir.File("tmp")), "");
}

// Pages whose drawing runs away (each takes Ghostscript about twice the
// processor-time bound) are ended by that bound (or, on a machine too busy
// to give them that much, by the wall-clock bound), with a message that
// names it; the PNG is not written and nothing is left.
TEST(PdfPreviewBounds, RunawayPagesEndWithAMessageAndNothingLeft) {
  if (!NeedTools()) GTEST_SKIP() << "no Ghostscript program, library, ImageMagick or pngcheck";
  TTempDir dir;
  ASSERT_TRUE(ForceDirectories(dir.File("tmp")) && ForceDirectories(dir.File("out")));
  std::string deep;
  const int depth = 250000;
  for (int k = 0; k < depth; ++k) deep += "<< /A ";
  deep += "1";
  for (int k = 0; k < depth; ++k) deep += " >>";
  Write(dir.File("deep.pdf"), OnePage(612, 792, "0 0 1 rg 100 100 200 200 re f\n", "", "/X " + deep));
  // 8 GiB of spaces in 8 MB.
  Write(dir.File("bomb.pdf"), OnePage(612, 792, SpacesBomb(8192), "/Filter /FlateDecode"));
  EXPECT_LT(FileSize(dir.File("bomb.pdf")), 16 << 20);

  // Side by side: each takes its bound's time.
  TRun runs[2];
  const char* names[2] = {"deep", "bomb"};
  std::thread deepRun([&] { runs[0] = Preview(dir.File("deep.pdf"), dir.File("out/deep.png"), dir.File("tmp")); });
  runs[1] = Preview(dir.File("bomb.pdf"), dir.File("out/bomb.png"), dir.File("tmp"));
  deepRun.join();
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(runs[k].Status, 1) << names[k] << ": " << runs[k].Output;
    const std::string cpu = "was not drawn: Ghostscript took more than " + std::to_string(kPreviewBounds.CpuSeconds) +
                            " seconds of processor time\n";
    const std::string wall =
        "was not drawn: Ghostscript took longer than " + std::to_string(kPreviewBounds.WallSeconds) + " seconds\n";
    const bool named = runs[k].Output.find(cpu) != std::string::npos || runs[k].Output.find(wall) != std::string::npos;
    EXPECT_TRUE(named) << names[k] << ": " << runs[k].Output;
  }
  EXPECT_EQ(Names(dir.File("out")), "");
  EXPECT_EQ(Names(dir.File("tmp")), "");
}

// A preview stopped while Ghostscript draws ends with the stop, and the run,
// its scratch files and the half-written page go with it.
TEST(PdfPreviewBounds, StoppedPreviewLeavesNothing) {
  if (!NeedTools()) GTEST_SKIP() << "no Ghostscript program, library, ImageMagick or pngcheck";
  TTempDir dir;
  ASSERT_TRUE(ForceDirectories(dir.File("tmp")) && ForceDirectories(dir.File("out")));
  Write(dir.File("bomb.pdf"), OnePage(612, 792, SpacesBomb(4096), "/Filter /FlateDecode"));
  // The preview worker under a name of this test's own, to find it by.
  const char* worker = std::getenv("QUILLET_PREVIEW");
  const std::string ownWorker = dir.File("QuilletPreview");
  if (worker && *worker) ASSERT_EQ(::symlink(worker, ownWorker.c_str()), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("TMPDIR", dir.File("tmp").c_str(), 1);
    if (worker && *worker) ::setenv("QUILLET_PREVIEW", ownWorker.c_str(), 1);
    const std::string px = PxtoolPath(), pdf = dir.File("bomb.pdf"), out = dir.File("out/bomb.png");
    ::execl(px.c_str(), px.c_str(), "preview", pdf.c_str(), out.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  // Stopped once the run is under way: its folder is there.
  const auto t0 = std::chrono::steady_clock::now();
  while (Names(dir.File("out")).find("QuilletPages-") == std::string::npos &&
         std::chrono::steady_clock::now() - t0 < std::chrono::seconds(kHangMs / 1000))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(Names(dir.File("out")).find("QuilletPages-"), std::string::npos);
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(Names(dir.File("out")), "");
  EXPECT_EQ(Names(dir.File("tmp")), "");
  // No Ghostscript run on the file is left.
  std::string left;
  // (The bracket keeps the pattern from finding the shell that runs pgrep.)
  RunCommand("pgrep -f -a " + Q(dir.File("[b]omb.pdf")) + " 2>&1", &left);
  EXPECT_EQ(left, "");
  // Nor the preview worker.
  const auto t1 = std::chrono::steady_clock::now();
  while (!WorkersFrom(ownWorker).empty() && std::chrono::steady_clock::now() - t1 < std::chrono::milliseconds(kHangMs))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(WorkersFrom(ownWorker), "");
}

// Previews through the facade are drawn by one preview worker kept between
// them. A worker ended in the middle of a page (here stopped; a bound ends
// it the same way) leaves no file, and the next preview starts a new worker
// and is drawn as before.
TEST(PdfPreviewBounds, WorkerIsKeptAndAWorkerEndedMidPageLeavesNothing) {
  if (!NeedTools()) GTEST_SKIP() << "no Ghostscript program, library, ImageMagick or pngcheck";
  const char* worker = std::getenv("QUILLET_PREVIEW");
  ASSERT_TRUE(worker && *worker) << "QUILLET_PREVIEW names the preview worker of this build";
  TTempDir dir;
  ASSERT_TRUE(ForceDirectories(dir.File("out")));
  const std::string ownWorker = dir.File("QuilletPreview");
  ASSERT_EQ(::symlink(worker, ownWorker.c_str()), 0);
  ::setenv("QUILLET_PREVIEW", ownWorker.c_str(), 1);
  Write(dir.File("letter.pdf"), QuarterBlue(612, 792));
  Write(dir.File("bomb.pdf"), OnePage(612, 792, SpacesBomb(4096), "/Filter /FlateDecode"));

  TrEVEDododOVE facade;
  ASSERT_EQ(facade.GhostScriptInit(DefaultGhostScriptLibrary()), 1);
  ASSERT_EQ(facade.GhostScriptGetPagePreview(dir.File("letter.pdf"), dir.File("out/a.png"), gsdPng, 216, 1), 1);
  const std::string first = WorkersFrom(ownWorker);
  EXPECT_NE(first, "");
  EXPECT_EQ(first.find(' '), std::string::npos) << first;
  ASSERT_EQ(facade.GhostScriptGetPagePreview(dir.File("letter.pdf"), dir.File("out/b.png"), gsdPng, 216, 1), 1);
  EXPECT_EQ(WorkersFrom(ownWorker), first);

  // Stopped once the page is under way: its folder is there.
  std::thread stopper([&] {
    const auto t0 = std::chrono::steady_clock::now();
    while (Names(dir.File("out")).find("QuilletPages-") == std::string::npos &&
           std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(kHangMs))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    GhostScriptStopRequest() = true;
  });
  EXPECT_EQ(facade.GhostScriptGetPagePreview(dir.File("bomb.pdf"), dir.File("out/bomb.png"), gsdPng, 216, 1), 0);
  stopper.join();
  EXPECT_EQ(facade.PreviewFailure(), "stopped");
  GhostScriptStopRequest() = false;
  EXPECT_EQ(Names(dir.File("out")), "a.png b.png");
  EXPECT_EQ(WorkersFrom(ownWorker), "");

  ASSERT_EQ(facade.GhostScriptGetPagePreview(dir.File("letter.pdf"), dir.File("out/c.png"), gsdPng, 216, 1), 1);
  EXPECT_EQ(Identify(dir.File("out/c.png"), "%w %h %[pixel:p{1300,500}] %[pixel:p{500,1800}]"),
            "1836 2376 srgb(0,0,255) srgb(255,255,255)");
  const std::string second = WorkersFrom(ownWorker);
  EXPECT_NE(second, "");
  EXPECT_NE(second, first);
  EXPECT_EQ(Names(dir.File("out")), "a.png b.png c.png");
}
