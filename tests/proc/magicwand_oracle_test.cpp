// The magic wand against ImageMagick's 4-connected component labelling: the
// image of pixels similar to the clicked one is labelled by `convert
// -connected-components 4`; the clicked pixel's component must equal the
// region `pxtool wand --mode fill` writes, and that component with its holes
// filled (background components that do not reach the image's edge) must
// equal the traced outline `pxtool wand --mode trace` writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../common/TestUtil.h"
#include "RasterTestUtil.h"
#include "imaging/model/PxBitmap.h"

namespace {

// Labels of a P2 or P5 (16-bit) image written by ImageMagick, row by row.
std::vector<int> ReadLabels(const std::string& path, int& w, int& h) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  f >> magic >> w >> h >> maxval;
  std::vector<int> v(static_cast<size_t>(w) * static_cast<size_t>(h), -1);
  if (!f || magic != "P5" || maxval != 65535) return {};
  f.get();
  for (int& x : v) {
    const int hi = f.get(), lo = f.get();
    x = hi * 256 + lo;
  }
  if (!f) return {};
  return v;
}

// Pixels of a PBM mask written by pxtool: true where black (selected).
std::vector<bool> ReadMask(const std::string& path, int w, int h) {
  TPxBitmap b;
  ReadPnm(path, b);
  if (b.Width() != w || b.Height() != h) return {};
  std::vector<bool> out(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out[size_t(y) * size_t(w) + size_t(x)] = !(b.ScanLine(y)[x >> 3] & (0x80 >> (x & 7)));
  return out;
}

// A bilevel maze: a random spanning tree of two-pixel cells with a few
// walls knocked out, so that corridors form loops and the walls islands.
void MakeMaze(TPxBitmap& b, int cells, unsigned seed) {
  const int n = cells * 2 + 1;
  b.Allocate(n, n, px1g);
  std::vector<uint8_t> open(size_t(n) * size_t(n), 0);
  std::mt19937 rng(seed);
  std::vector<std::pair<int, int>> stack{{0, 0}};
  std::vector<uint8_t> seen(size_t(cells) * size_t(cells), 0);
  seen[0] = 1;
  open[size_t(n) + 1] = 1;
  while (!stack.empty()) {
    const auto [cx, cy] = stack.back();
    int dirs[4] = {0, 1, 2, 3};
    std::shuffle(dirs, dirs + 4, rng);
    bool moved = false;
    for (int d : dirs) {
      const int nx = cx + (d == 0) - (d == 1), ny = cy + (d == 2) - (d == 3);
      if (nx < 0 || ny < 0 || nx >= cells || ny >= cells || seen[size_t(ny) * size_t(cells) + size_t(nx)]) continue;
      seen[size_t(ny) * size_t(cells) + size_t(nx)] = 1;
      open[size_t(2 * ny + 1) * size_t(n) + size_t(2 * nx + 1)] = 1;
      open[size_t(cy + ny + 1) * size_t(n) + size_t(cx + nx + 1)] = 1;
      stack.push_back({nx, ny});
      moved = true;
      break;
    }
    if (!moved) stack.pop_back();
  }
  for (int i = 0; i < cells * cells / 20; ++i) open[size_t(rng() % unsigned(n * n))] = 1;
  for (int y = 0; y < n; ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int x = 0; x < n; ++x) {
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      if (open[size_t(y) * size_t(n) + size_t(x)]) row[x >> 3] |= bit;
      else row[x >> 3] &= static_cast<uint8_t>(~bit);
    }
  }
}

struct TCase {
  const char* Fixture;
  int X, Y, Tolerance;
};

}  // namespace

TEST(MagicWandOracle, RegionEqualsImageMagicksComponent) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  const std::string px = PxtoolPath();
  // A crop of a scanned page: tinted paper with grain, antialiased text.
  ASSERT_EQ(RunCommand("convert -size 640x240 xc:'#f2efe6' -font DejaVu-Sans -pointsize 40 -fill '#1e2a44' "
                       "-annotate +20+70 'Quarterly statement' -annotate +20+150 'account 4471 - paid' -seed 3 "
                       "-attenuate 0.25 +noise Gaussian -depth 8 " +
                       ShellQuote(dir.File("text.ppm"))),
            0);
  ASSERT_EQ(RunCommand("convert -seed 4 -size 200x150 plasma:fractal -depth 8 " + ShellQuote(dir.File("plasma.ppm"))),
            0);
  {
    TPxBitmap maze;
    MakeMaze(maze, 150, 11);
    WritePnm(maze, dir.File("maze.pbm"));
  }
  const TCase cases[] = {
      {"text.ppm", 8, 8, 15},   {"text.ppm", 8, 8, 40},   {"text.ppm", 300, 5, 25},  {"text.ppm", 639, 239, 0},
      {"text.ppm", 33, 50, 30}, {"plasma.ppm", 100, 75, 20}, {"plasma.ppm", 0, 0, 35}, {"maze.pbm", 1, 1, 0},
      {"maze.pbm", 0, 0, 0},    {"maze.pbm", 150, 151, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Fixture) + " at " + std::to_string(c.X) + "," + std::to_string(c.Y) + " tolerance " +
                 std::to_string(c.Tolerance));
    TPxBitmap img;
    ReadPnm(dir.File(c.Fixture), img);
    const int w = img.Width(), h = img.Height();
    // The similar / not similar image, judged by the wand's own rule.
    const TRGBColor ref = img.GetPixelColor(c.X, c.Y);
    TPxBitmap sim;
    sim.Allocate(w, h, px1g);
    for (int y = 0; y < h; ++y) {
      uint8_t* row = sim.ScanLine(y);
      for (int x = 0; x < w; ++x) {
        const TRGBColor p = img.GetPixelColor(x, y);
        const bool s = std::abs(p.r - ref.r) <= c.Tolerance && std::abs(p.g - ref.g) <= c.Tolerance &&
                       std::abs(p.b - ref.b) <= c.Tolerance;
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        if (s) row[x >> 3] &= static_cast<uint8_t>(~bit);  // black in the PBM
        else row[x >> 3] |= bit;
      }
    }
    WritePnm(sim, dir.File("sim.pbm"));
    ASSERT_EQ(RunCommand("convert " + ShellQuote(dir.File("sim.pbm")) +
                         " -connected-components 4 -depth 16 pgm:" + ShellQuote(dir.File("labels.pgm"))),
              0);
    int lw = 0, lh = 0;
    const std::vector<int> labels = ReadLabels(dir.File("labels.pgm"), lw, lh);
    ASSERT_EQ(lw, w);
    ASSERT_EQ(lh, h);
    ASSERT_FALSE(labels.empty());
    const int seedLabel = labels[size_t(c.Y) * size_t(w) + size_t(c.X)];
    std::vector<bool> comp(labels.size()), filled(labels.size());
    size_t count = 0;
    for (size_t i = 0; i < labels.size(); ++i) {
      comp[i] = labels[i] == seedLabel;
      count += comp[i] ? 1 : 0;
    }
    // The component alone, labelled again: its holes are the components of
    // the rest that touch no edge of the image.
    {
      TPxBitmap only;
      only.Allocate(w, h, px1g);
      for (int y = 0; y < h; ++y) {
        uint8_t* row = only.ScanLine(y);
        for (int x = 0; x < w; ++x)
          if (!comp[size_t(y) * size_t(w) + size_t(x)]) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      }
      WritePnm(only, dir.File("comp.pbm"));
    }
    ASSERT_EQ(RunCommand("convert " + ShellQuote(dir.File("comp.pbm")) + " -connected-components 4 -depth 16 pgm:" +
                         ShellQuote(dir.File("rest.pgm"))),
              0);
    const std::vector<int> rest = ReadLabels(dir.File("rest.pgm"), lw, lh);
    ASSERT_EQ(rest.size(), labels.size());
    std::vector<bool> edge(65536, false);
    for (int x = 0; x < w; ++x) edge[size_t(rest[size_t(x)])] = edge[size_t(rest[size_t(h - 1) * size_t(w) + size_t(x)])] = true;
    for (int y = 0; y < h; ++y)
      edge[size_t(rest[size_t(y) * size_t(w)])] = edge[size_t(rest[size_t(y) * size_t(w) + size_t(w - 1)])] = true;
    for (size_t i = 0; i < rest.size(); ++i) filled[i] = comp[i] || !edge[size_t(rest[i])];
    ASSERT_GT(count, 0u);

    const std::string in = ShellQuote(dir.File(c.Fixture)), pos = std::to_string(c.X) + " " + std::to_string(c.Y);
    const std::string tol = " --tolerance " + std::to_string(c.Tolerance);
    ASSERT_EQ(RunCommand(px + " wand " + in + " " + pos + " " + ShellQuote(dir.File("fill.pbm")) + " --mode fill" + tol), 0);
    ASSERT_EQ(RunCommand(px + " wand " + in + " " + pos + " " + ShellQuote(dir.File("trace.pbm")) + " --mode trace" + tol), 0);
    const std::vector<bool> fill = ReadMask(dir.File("fill.pbm"), w, h), trace = ReadMask(dir.File("trace.pbm"), w, h);
    ASSERT_EQ(fill.size(), comp.size());
    ASSERT_EQ(trace.size(), comp.size());
    size_t fillDiff = 0, traceDiff = 0;
    for (size_t i = 0; i < comp.size(); ++i) {
      fillDiff += fill[i] != comp[i];
      traceDiff += trace[i] != filled[i];
    }
    EXPECT_EQ(fillDiff, 0u) << "component of " << count << " pixels";
    EXPECT_EQ(traceDiff, 0u);
  }
}
