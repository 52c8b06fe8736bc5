// Magic-wand region routines against a plain breadth-first search.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <sys/resource.h>
#include <string>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMask.h"
#include "imaging/proc/PxMagicWand.h"

namespace {

using Art = std::vector<std::string>;

// '#' dark, '.' light, digits other gray levels.
int Level(char c) {
  if (c == '#') return 0;
  if (c == '.') return 255;
  // A digit gives twenty levels per step, so '5' is 100. In px1g the split at 127 turns '0' to '6'
  // dark and '7' to '9' light.
  return (c - '0') * 20;
}

// Draws the same picture in each format, so one expected grid serves them all. The width comes
// from the first row: the art must have at least one row, and no row may be shorter than the
// first.
std::unique_ptr<TPxBitmap> Make(const Art& art, TPxBitmapPixelFormat f) {
  const int h = static_cast<int>(art.size()), w = static_cast<int>(art[0].size());
  auto b = std::make_unique<TPxBitmap>();
  b->Allocate(w, h, f);
  // The palette runs backwards: entry i shows level 255 - i. A dark '#' is therefore stored as
  // index 255 and a light '.' as index 0, and a routine has to go through the palette to see the
  // right colours.
  if (f == px8p)
    for (int i = 0; i < 256; ++i) b->SetPaletteColor(i, static_cast<uint32_t>((255 - i) * 0x010101));
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->ScanLine(y);
    // The 1-bit case below only sets bits for light pixels, so dark ones rely on the row starting
    // at zero.
    std::memset(row, 0, static_cast<size_t>(b->RowLength()));
    for (int x = 0; x < w; ++x) {
      const int v = Level(art[static_cast<size_t>(y)][static_cast<size_t>(x)]);
      switch (f) {
        case px1g: if (v > 127) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7)); break;
        case px8g: row[x] = static_cast<uint8_t>(v); break;
        case px8p: row[x] = static_cast<uint8_t>(255 - v); break;
        // All three channels get the same value, so the byte order within a pixel does not matter.
        default: row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = static_cast<uint8_t>(v); break;
      }
    }
  }
  return b;
}

using Grid = std::vector<std::vector<int>>;

// The 4-connected region of pixels within tol of the seed's colour.
Grid Bfs(TPxBitmap& b, int sx, int sy, int tol) {
  const int w = b.Width(), h = b.Height();
  Grid g(static_cast<size_t>(h), std::vector<int>(static_cast<size_t>(w), 0));
  const TRGBColor ref = b.GetPixelColor(sx, sy);
  // Compares with the seed's colour, not with the neighbour just left, so a slow gradient cannot
  // carry the region further and further from the seed.
  auto sim = [&](int x, int y) {
    const TRGBColor c = b.GetPixelColor(x, y);
    return std::abs(c.r - ref.r) <= tol && std::abs(c.g - ref.g) <= tol && std::abs(c.b - ref.b) <= tol;
  };
  std::deque<std::pair<int, int>> q{{sx, sy}};
  g[static_cast<size_t>(sy)][static_cast<size_t>(sx)] = 1;
  while (!q.empty()) {
    auto [x, y] = q.front();
    q.pop_front();
    const int d[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (auto& s : d) {
      const int nx = x + s[0], ny = y + s[1];
      if (nx < 0 || ny < 0 || nx >= w || ny >= h || g[static_cast<size_t>(ny)][static_cast<size_t>(nx)]) continue;
      if (!sim(nx, ny)) continue;
      // Marked when queued rather than when taken out, so a pixel reachable from several sides
      // enters the queue only once.
      g[static_cast<size_t>(ny)][static_cast<size_t>(nx)] = 1;
      q.push_back({nx, ny});
    }
  }
  return g;
}

// The region with its holes filled: everything not reachable from outside.
Grid FillHoles(const Grid& r) {
  const int h = static_cast<int>(r.size()), w = static_cast<int>(r[0].size());
  // One cell of padding on every side joins all the outside into a single area. The search can
  // then start at (0, 0) and get round a region that touches the edges of the image.
  Grid out(static_cast<size_t>(h + 2), std::vector<int>(static_cast<size_t>(w + 2), 0));
  // Takes padded coordinates: (1, 1) here is pixel (0, 0) of the region, and the padding itself
  // counts as not in the region.
  auto at = [&](int x, int y) { return x >= 1 && y >= 1 && x <= w && y <= h && r[size_t(y - 1)][size_t(x - 1)]; };
  std::deque<std::pair<int, int>> q{{0, 0}};
  out[0][0] = 1;
  while (!q.empty()) {
    auto [x, y] = q.front();
    q.pop_front();
    const int d[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (auto& s : d) {
      const int nx = x + s[0], ny = y + s[1];
      // The outside spreads through edges only, so a pocket that meets it just at a corner counts
      // as a hole.
      if (nx < 0 || ny < 0 || nx > w + 1 || ny > h + 1 || out[size_t(ny)][size_t(nx)] || at(nx, ny)) continue;
      out[size_t(ny)][size_t(nx)] = 1;
      q.push_back({nx, ny});
    }
  }
  // Drops the padding again. Whatever the search did not reach is either region or hole, and both
  // become 1.
  Grid g(static_cast<size_t>(h), std::vector<int>(static_cast<size_t>(w), 0));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) g[size_t(y)][size_t(x)] = !out[size_t(y + 1)][size_t(x + 1)];
  return g;
}

// Widens the region by one pixel in all eight directions, clipped at the image. It reads r and
// writes g, since growing in place would let new pixels spread further in the same pass. The "one
// pixel" fixture becomes a 3 x 3 block.
Grid Grow(const Grid& r) {
  const int h = static_cast<int>(r.size()), w = static_cast<int>(r[0].size());
  Grid g = r;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx >= 0 && ny >= 0 && nx < w && ny < h && r[size_t(ny)][size_t(nx)]) g[size_t(y)][size_t(x)] = 1;
        }
  return g;
}

// Reduces any non-zero mask value to 1, so that masks compare directly with the searched grids.
Grid FromMask(TPxMask& m) {
  Grid g(static_cast<size_t>(m.Height()), std::vector<int>(static_cast<size_t>(m.Width()), 0));
  for (int y = 0; y < m.Height(); ++y)
    for (int x = 0; x < m.Width(); ++x) g[size_t(y)][size_t(x)] = m.GetPixel(x, y) != 0;
  return g;
}

// Grids are compared as text so that a failed expectation prints both shapes.
std::string Show(const Grid& g) {
  std::string s;
  for (auto& row : g) {
    for (int v : row) s += v ? '#' : '.';
    s += '\n';
  }
  return s;
}

// A picture and the seed pixel (x, y) the wand starts from; the seed may lie on dark or on light.
struct Fixture {
  const char* name;
  Art art;
  int x, y;
};

// Shapes for the awkward cases: "diagonal blocks" touch only at a corner and must stay separate,
// "ring with hole" and "hole itself" share one picture but start on the line and inside it, and
// others run along the image's edges.
const std::vector<Fixture>& Fixtures() {
  static const std::vector<Fixture> f = {
      {"one pixel", {".....", "..#..", "....."}, 2, 1},
      {"rectangle", {"......", ".###..", ".###..", "......"}, 2, 2},
      {"L", {"#.....", "#.....", "#.....", "####.."}, 0, 0},
      {"ring with hole", {".......", ".#####.", ".#...#.", ".#.#.#.", ".#...#.", ".#####.", "......."}, 1, 1},
      {"hole itself", {".......", ".#####.", ".#...#.", ".#.#.#.", ".#...#.", ".#####.", "......."}, 2, 2},
      {"diagonal blocks", {"##....", "##....", "..##..", "..##.."}, 0, 0},
      {"spiral",
       {"#########", "........#", ".######.#", ".#....#.#", ".#.##.#.#", ".#.#..#.#", ".#.####.#", ".#......#",
        ".########"},
       0, 0},
      {"every edge", {"#######", "#.....#", "#..#..#", "#.....#", "#######"}, 0, 0},
      {"paper around", {"#######", "#.....#", "#..#..#", "#.....#", "#######"}, 1, 1},
      {"comb", {"#.#.#.#", "#.#.#.#", "#######", "...#...", "#.###.#"}, 0, 0},
      {"whole image", {"....", "....", "...."}, 3, 2},
  };
  return f;
}

const TPxBitmapPixelFormat kFormats[] = {px1g, px8g, px8p, px24RGB};

}  // namespace

TEST(MagicWand, FillEqualsSearchAndTraceCoversRegionWithHoles) {
  for (const Fixture& fx : Fixtures())
    for (TPxBitmapPixelFormat f : kFormats)
      for (bool grow : {false, true}) {
        SCOPED_TRACE(std::string(fx.name) + " format " + std::to_string(int(f)) + (grow ? " grow" : ""));
        auto b = Make(fx.art, f);
        Grid want = Bfs(*b, fx.x, fx.y, 0);
        // Growing comes before the hole filling further down, because growth can narrow or close a
        // hole. In "ring with hole" the grown ring leaves only the centre pixel open, and the
        // traced outline then covers that too.
        if (grow) want = Grow(want);
        TPxMask m;
        m.AllocateBits(b->Width(), b->Height(), 1);
        ASSERT_TRUE(FloodFillRegionMask(b.get(), fx.x, fx.y, 1, &m, 0, grow));
        EXPECT_EQ(Show(FromMask(m)), Show(want));
        m.SyncBoundingBox();

        const std::vector<TPoint> pts = TraceRegionOutline(b.get(), fx.x, fx.y, 0, grow);
        // Even a single pixel has four corners, so a shorter outline cannot enclose anything.
        ASSERT_GE(pts.size(), 4u);
        TPxMask t;
        t.AllocateBits(b->Width(), b->Height(), 1);
        // Filling the traced polygon turns it back into pixels. It describes the outer border
        // only, hence the comparison with the region whose holes are filled.
        t.AddPolygons(1, pts.data(), static_cast<int>(pts.size()));
        EXPECT_EQ(Show(FromMask(t)), Show(FillHoles(want)));
      }
}

TEST(MagicWand, ToleranceOnARampAndColourMask) {
  // A horizontal ramp of 10 steps of 10 levels; a separate block of the seed
  // colour on the right, cut off by a dark column.
  auto b = std::make_unique<TPxBitmap>();
  b->Allocate(14, 3, px24RGB);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 14; ++x) {
      uint8_t* p = b->ScanLine(y) + 3 * x;
      // Columns 0 to 9 hold 100 to 190, column 11 is 0, and columns 10, 12 and 13 are 100 like the
      // seed.
      const int v = x < 10 ? 100 + 10 * x : (x == 11 ? 0 : 100);
      p[0] = p[1] = p[2] = static_cast<uint8_t>(v);
    }
  // Each column is three pixels high. Tolerance 9 keeps column 0 alone (3 pixels), 10 is inclusive
  // and adds column 1 (6), and 20 adds column 2 (9). At 200 even the dark column, 100 levels away,
  // passes, so all 14 columns are filled (42).
  struct Case {
    int tol;
    int want;  // pixels of the fill from (0, 0)
  } cases[] = {{0, 3}, {9, 3}, {10, 6}, {15, 6}, {20, 9}, {200, 42}};
  for (const Case& c : cases) {
    TPxMask m;
    m.AllocateBits(14, 3, 1);
    FloodFillRegionMask(b.get(), 0, 0, 1, &m, c.tol, false);
    // The mask is filled with value 1, so adding up its pixels counts them.
    int n = 0;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 14; ++x) n += m.GetPixel(x, y);
    EXPECT_EQ(n, c.want) << "tolerance " << c.tol;
  }
  // The colour mask takes the unconnected block too, and nothing else.
  TPxMask m;
  m.AllocateBits(14, 3, 1);
  SelectColorMask(b.get(), 0, 0, 1, &m, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 14; ++x) EXPECT_EQ(m.GetPixel(x, y), (x == 0 || x == 10 || x >= 12) ? 1 : 0) << x;
  // The right bound is inclusive: 13 is the last selected column, not one past it.
  EXPECT_EQ(m.X1(), 0);
  EXPECT_EQ(m.X2(), 13);
}

TEST(MagicWand, StartOutsideLeavesEverythingAlone) {
  auto b = Make({"....", "...."}, px24RGB);
  // One seed just beyond each side of the 4 x 2 image: left, top, right and bottom.
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {4, 0}, {0, 2}}) {
    TPxMask m;
    m.AllocateBits(4, 2, 1);
    FloodFillRegionMask(b.get(), x, y, 1, &m, 15, true);
    SelectColorMask(b.get(), x, y, 1, &m, 15);
    // Both routines have written to the same mask by now, so a stray pixel from either one shows
    // up. The bounds and the pixels are checked separately.
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_TRUE(FromMask(m) == Grid(2, std::vector<int>(4, 0)));
    EXPECT_TRUE(TraceRegionOutline(b.get(), x, y, 15, false).empty());
  }
}

TEST(MagicWand, LargeMazeFillsAndTraces) {
  // A 4000 x 4000 maze of one-pixel corridors: a comb of vertical walls.
  const int n = 4000;
  TPxBitmap b;
  b.Allocate(n, n, px1g);
  for (int y = 0; y < n; ++y) {
    uint8_t* row = b.ScanLine(y);
    std::memset(row, 0xFF, static_cast<size_t>(b.RowLength()));
    for (int x = 1; x < n; x += 2) {
      // Walls stand on the odd columns, each with a one-pixel gap, by turns at the bottom (x = 1,
      // 5, ...) and at the top (x = 3, 7, ...). The light pixels form one winding path of about
      // eight million pixels, which a fill recursing once per pixel could not follow without
      // exhausting the stack.
      const bool gap = (x % 4 == 1) ? y == n - 1 : y == 0;
      if (!gap) row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    }
  }
  TPxMask m;
  m.AllocateBits(n, n, 1);
  ASSERT_TRUE(FloodFillRegionMask(&b, 0, 0, 1, &m, 0, false));
  EXPECT_EQ(m.GetPixel(0, 0), 1);
  EXPECT_EQ(m.GetPixel(1, n - 1), 1);
  EXPECT_EQ(m.GetPixel(1, 5), 0);
  // Column n - 2 is the last corridor, reached only by passing the gaps of all the walls before
  // it.
  EXPECT_EQ(m.GetPixel(n - 2, 7), 1);
  const std::vector<TPoint> pts = TraceRegionOutline(&b, 0, 0, 0, false);
  // Each wall is a notch in the region and adds about four corners, so a shorter outline must have
  // skipped some.
  ASSERT_GT(pts.size(), 4u * (n / 2 - 1));
  TPxMask t;
  t.AllocateBits(n, n, 1);
  t.AddPolygons(1, pts.data(), static_cast<int>(pts.size()));
  // Every wall reaches the top or bottom edge, so the region has no holes and the filled outline
  // must equal the fill itself. The samples are sparse for speed, but the odd step of 13 still
  // lands on corridors and both kinds of wall.
  for (int y = 0; y < n; y += 37)
    for (int x = 0; x < n; x += 13) ASSERT_EQ(t.GetPixel(x, y), m.GetPixel(x, y)) << x << "," << y;
}

TEST(MagicWand, PaperOfA600DpiPageStaysWithinMemory) {
  // A 600-dpi A4 page: white paper with dark text-like blocks and a frame
  // line; the paper is one big region with hundreds of holes.
  const int w = 4960, h = 7016;
  TPxBitmap b;
  b.Allocate(w, h, px1g);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b.ScanLine(y);
    std::memset(row, 0xFF, static_cast<size_t>(b.RowLength()));
    const bool textRow = y > 400 && y < h - 400 && (y / 40) % 3 != 0;
    for (int x = 0; x < w; ++x) {
      // Two vertical lines that stop 200 rows short of the top and bottom. The paper stays
      // connected round their ends, so a fill from the corner also reaches the middle and the far
      // side.
      const bool frame = (x == 200 || x == w - 200) && y >= 200 && y < h - 200;
      // Within every fourth 24-pixel column, 16 of the 24 pixels are dark, and the pattern shifts
      // by one pixel from one 40-row band to the next.
      const bool glyph = textRow && x > 400 && x < w - 400 && (x / 24) % 4 == 1 && (x + y / 40) % 24 < 16;
      if (frame || glyph) row[x >> 3] &= static_cast<uint8_t>(~(0x80 >> (x & 7)));
    }
  }
  // Taken after the page is built, so its memory is not counted. ru_maxrss is the peak of the
  // whole process and never falls: memory within a peak reached by earlier tests does not show as
  // growth.
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  TPxMask m;
  m.AllocateBits(w, h, 1);
  ASSERT_TRUE(FloodFillRegionMask(&b, 5, 5, 1, &m, 15, false));
  EXPECT_EQ(m.GetPixel(0, 0), 1);
  EXPECT_EQ(m.GetPixel(w - 1, h - 1), 1);
  EXPECT_EQ(m.GetPixel(200, 300), 0);
  const std::vector<TPoint> pts = TraceRegionOutline(&b, 5, 5, 15, false);
  // The paper touches every edge: its outline is the page's border.
  ASSERT_FALSE(pts.empty());
  // Each bound starts at the opposite extreme, so the first point replaces it.
  int minX = w, minY = h, maxX = 0, maxY = 0;
  for (const TPoint& p : pts)
    minX = std::min(minX, p.X), minY = std::min(minY, p.Y), maxX = std::max(maxX, p.X), maxY = std::max(maxY, p.Y);
  EXPECT_EQ(minX, 0);
  EXPECT_EQ(minY, 0);
  // Outline points lie on pixel corners, so the right border is at w, one past the last pixel
  // column, and the bottom border at h.
  EXPECT_EQ(maxX, w);
  EXPECT_EQ(maxY, h);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // A byte per quarter-pixel cell alone would be 557 MB; bits stay far below.
  // The thread checker's shadow memory counts in the resident size, so the
  // bound is only meaningful without it.
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "resident size includes the thread checker's shadow memory";
#endif
  // Linux reports ru_maxrss in kilobytes, so dividing by 1024 gives megabytes.
  EXPECT_LT((after.ru_maxrss - before.ru_maxrss) / 1024, 300) << "MB of peak growth";
}
