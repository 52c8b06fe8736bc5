// Foveon (X3) interpolation: sharpening and linearisation, red and colour
// noise reduction, clamping to the neighbourhood, the colour transform and
// a brightness correction from a quarter-scale image.
//
// The arithmetic is that of 32-bit two's-complement integers: sums and
// products that can leave 32 bits wrap around (computed unsigned, so the
// wrap is defined), and a right shift of a signed value divides by the
// power of two truncating towards zero.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/formats/PxRawColor.h"

namespace {

// Rewrites c.image in place through a fixed sequence of passes, each reading what the one before
// left, so their order and clamping ranges depend on each other. FoveonInterpolate drives them;
// the buffers in win are shared by both noise passes and the last pass, each filling them anew
// with its own content. FoveonCurve supplies the bounded corrections of the colour passes from
// tables that Curve expands once. Wrap, Shr and Shl16Wrap carry the integer arithmetic, and
// replacing them with plain operators would change results for negative or large values.
inline int32_t Wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
// Signed shift: division by 2^s truncated towards zero.
inline int32_t Shr(int64_t v, int s) { return Wrap(v / (int64_t(1) << s)); }
// Shifts as unsigned, so a value of 32768 or more wraps: 40000 becomes -1673527296.
inline int32_t Shl16Wrap(int32_t v) { return int32_t(uint32_t(v) << 16); }

// Indexed by output channel, then by the rows of w built in FoveonInterpolate. The factors are
// scaled by 2^14, which the shift after the sum removes.
const int32_t Weight[3][3][3] = {
    {{4141, 37726, 11265}, {-30437, 16066, -41102}, {326, -413, 362}},
    {{1770, -1316, 3480}, {-2139, 213, -4998}, {-2381, 3496, -2008}},
    {{-3838, -24025, -12968}, {20144, -12195, 30272}, {-631, -2025, 822}},
};

const double Mul[3] = {1.0321, 1.0, 1.1124};
// Scaled by 8192. Each row adds up to 5922 or 5923, so a grey pixel stays nearly grey: 10000 in
// all three channels gives 7229, 7230, 7229.
const int32_t Trans[3][3] = {{7576, -2933, 1279}, {-11594, 29911, -12394}, {4000, -18850, 20772}};

// Curves as (value, repetitions) runs.
struct TRun {
  int value, times;
};

std::vector<int> Expand(std::initializer_list<TRun> runs) {
  std::vector<int> v;
  for (const TRun& r : runs) v.insert(v.end(), size_t(r.times), r.value);
  return v;
}

// Built on the first call and kept, so the returned reference stays valid. A number outside 1 to 5
// takes the nearest table.
const std::vector<int>& Curve(int table) {
  static const std::vector<int> curves[5] = {
      Expand({{0, 1}, {1, 1}, {2, 2}, {3, 1}, {4, 1}, {5, 1}, {6, 2}, {7, 1}, {8, 1}, {9, 2}, {10, 1}, {11, 2}, {12, 1},
              {13, 2}, {14, 2}, {15, 1}, {16, 2}, {17, 2}, {18, 3}, {19, 2}, {20, 3}, {21, 3}, {22, 3}, {23, 5}, {24, 5},
              {25, 8}, {26, 14}}),
      Expand({{0, 1}, {1, 2}, {2, 1}, {3, 2}, {4, 2}, {5, 2}, {6, 3}, {7, 7}}),
      Expand({{0, 1}, {1, 2}, {2, 2}, {3, 1}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 3}, {9, 2}, {10, 4}, {11, 3}, {12, 6},
              {13, 8}, {14, 32}}),
      Expand({{0, 1}, {1, 2}, {2, 1}, {3, 2}, {4, 2}, {5, 1}, {6, 2}, {7, 3}, {8, 2}, {9, 3}, {10, 3}, {11, 5}, {12, 9}}),
      Expand({{0, 1}, {1, 2}, {2, 1}, {3, 2}, {4, 1}, {5, 1}, {6, 2}, {7, 2}, {8, 1}, {9, 2}, {10, 1}, {11, 2}, {12, 2},
              {13, 2}, {14, 2}, {15, 2}, {16, 2}, {17, 2}, {18, 3}, {19, 3}, {20, 3}, {21, 4}, {22, 5}, {23, 5}, {24, 8},
              {25, 12}, {26, 37}}),
  };
  return curves[std::clamp(table, 1, 5) - 1];
}

template <typename T>
std::vector<T> Buffer(size_t n) {
  try {
    return std::vector<T>(n);
  } catch (const std::bad_alloc&) {
    // No return follows, so this call must not come back.
    RawOutOfMemory("FoveonInterpolate()");
  }
}

}  // namespace

// The sign of x carries over to the result, and past the end the result stays at the last entry
// plus one. Table 2 has 20 entries ending in 7: 19 gives 7, 20 and beyond give 8, and -20 gives
// -8.
int FoveonCurve(int table, int x) {
  const std::vector<int>& e = Curve(table);
  const int n = int(e.size());
  if (x >= 0) return x < n ? e[size_t(x)] : e[size_t(n - 1)] + 1;
  if (x > -n) return -e[size_t(-x)];
  return -(e[size_t(n - 1)] + 1);
}

// Returns without touching anything unless c.image holds width * height pixels. Only the first
// three values of a pixel are changed.
void FoveonInterpolate(CameraRawContext& c) {
  const int width = c.width, height = c.height;
  if (width <= 0 || height <= 0 || c.image.size() < size_t(width) * size_t(height)) return;
  auto pix = [&](int row, int col) -> std::array<uint16_t, 4>& { return c.image[size_t(row) * size_t(width) + size_t(col)]; };

  // 1. Sharpen and linearise.
  for (int row = 0; row < height; ++row) {
    int32_t prev[3];
    // Seeding with the first pixel makes the difference at column 0 zero.
    for (int k = 0; k < 3; ++k) prev[k] = pix(row, 0)[size_t(k)];
    for (int col = 0; col < width; ++col) {
      auto& s = pix(row, col);
      int32_t ip[3];
      for (int k = 0; k < 3; ++k) {
        const int32_t diff = int32_t(s[size_t(k)]) - prev[k];
        // Taken before s is overwritten below, so the next column compares with the unprocessed
        // value.
        prev[k] = s[size_t(k)];
        const int32_t sq = Wrap(int64_t(diff) * diff);
        // The squared term makes rises count more than falls. From 1000 to 1200: 200 + 40000 /
        // 16384 = 202, times 13107 / 16384 gives 161, so the sample becomes 1361.
        const int32_t inner = Wrap(int64_t(diff) + sq / 16384);
        ip[k] = Wrap(int64_t(s[size_t(k)]) + Shr(Wrap(int64_t(inner) * 13107), 14));
      }
      int32_t w[3][3];
      for (int k = 0; k < 3; ++k) {
        // Row 0 of w holds squares, row 1 the products of two different channels, row 2 cubes. The
        // shift is unsigned, so a negative or overflowing product ends up as a positive number
        // below 2^18.
        w[0][k] = int32_t((uint32_t(ip[k]) * uint32_t(ip[k])) >> 14);
        w[2][k] = int32_t((uint32_t(ip[k]) * uint32_t(w[0][k])) >> 14);
        w[1][2 - k] = int32_t((uint32_t(ip[(k + 1) % 3]) * uint32_t(ip[(k + 2) % 3])) >> 14);
      }
      for (int k = 0; k < 3; ++k) {
        uint32_t sum = 0;
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) sum += uint32_t(Weight[k][i][j]) * uint32_t(w[i][j]);
        const int32_t v = Shr(int32_t(sum), 14);
        double r = (double(ip[k]) + v) * Mul[k];
        s[size_t(k)] = uint16_t(r > 0 ? std::min(r, 32000.0) : 0.0);
      }
    }
  }

  // 2. The five-row window.
  std::vector<int32_t> win[5];
  // Three values per column. The noise passes keep rows row - 2 to row + 2 here, oldest first.
  for (auto& b : win) b = Buffer<int32_t>(size_t(width) * 3);
  const bool noise = height >= 5 && width >= 5;

  // 3. Red noise reduction.
  if (noise) {
    int next = 0;
    for (int row = 2; row < height - 2; ++row) {
      // The first pass loads rows 0 to 4, later ones a single row. Row row + 2 is read before its
      // own turn to be changed, so the window holds unmodified input.
      while (next <= row + 2) {
        // Rotating swaps the vectors, and the oldest row becomes win[4] to be overwritten.
        std::rotate(win, win + 1, win + 5);
        for (int x = 2; x < width - 2; ++x) {
          auto r = [&](int dx) { return int32_t(pix(next, x + dx)[0]); };
          // Weights 1, 4, 6, 4, 1 add up to 16; the 8 rounds. The same weights are applied
          // vertically below.
          win[4][size_t(x) * 3] = (4 * (r(-1) + r(1)) + 6 * r(0) + r(-2) + r(2) + 8) >> 4;
        }
        ++next;
      }
      int32_t p = 0;
      for (int x = 2; x < width - 2; ++x) {
        const size_t i = size_t(x) * 3;
        const int32_t s = (4 * (win[1][i] + win[3][i]) + 6 * win[2][i] + win[0][i] + win[4][i] + 8) >> 4;
        if (x == 2) p = s;
        const int32_t t = (7 * s + p) >> 3;
        p = s;
        auto& px = pix(row, x);
        const int32_t red = px[0];
        // Red moves a quarter of its distance from the local mean further away from it: 1000
        // against a mean of 960 becomes 1010.
        px[0] = uint16_t(std::clamp(red + Shr(red - t, 2), 0, 10000));
      }
    }
  }

  // 4. Clamp to the neighbourhood.
  for (int row = 1; row < height - 1; ++row) {
    // The left neighbour has already been clamped in the image, so its earlier value is carried
    // along here. The row above is read as clamped, the row below as not yet clamped.
    std::array<uint16_t, 4> left = pix(row, 0);
    for (int col = 1; col < width - 1; ++col) {
      auto& s = pix(row, col);
      const std::array<uint16_t, 4> before = s;
      for (int k = 0; k < 3; ++k) {
        int lo = left[size_t(k)], hi = lo;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            // Skips the pixel itself and its left neighbour, which left already stands for.
            if ((dy == 0 && dx <= 0)) continue;
            const int v = pix(row + dy, col + dx)[size_t(k)];
            lo = std::min(lo, v);
            hi = std::max(hi, v);
          }
        s[size_t(k)] = uint16_t(std::clamp(int(s[size_t(k)]), lo, hi));
      }
      left = before;
    }
  }

  // 5. Colour noise reduction.
  if (noise) {
    int next = 0;
    for (int row = 2; row < height - 2; ++row) {
      while (next <= row + 2) {
        std::rotate(win, win + 1, win + 5);
        for (int x = 2; x < width - 2; ++x)
          for (int k = 0; k < 3; ++k) {
            int32_t sum = 0;
            for (int dx = -2; dx <= 2; ++dx) sum += pix(next, x + dx)[size_t(k)];
            win[4][size_t(x) * 3 + size_t(k)] = sum;
          }
        ++next;
      }
      for (int x = 2; x < width - 2; ++x) {
        auto& s = pix(row, x);
        int32_t sm[3];
        for (int k = 0; k < 3; ++k) {
          sm[k] = 0;
          for (auto& b : win) sm[k] += b[size_t(x) * 3 + size_t(k)];
        }
        const int32_t num = Shl16Wrap(Wrap(60 + int64_t(s[0]) + s[1] + s[2]));
        // 1500 is 25 times the 60 added in num, one for each pixel of the window. u is then the
        // pixel's brightness relative to the window sum, in 1/65536, and u * sm[k] is the window's
        // colour at the pixel's brightness.
        const int32_t den = 1500 + sm[0] + sm[1] + sm[2];
        const int32_t u = den ? Wrap(int64_t(num) / den) : 0;
        int32_t ip[3];
        for (int k = 0; k < 3; ++k) {
          const int32_t a = Shr(Wrap(int64_t(u) * sm[k]), 16);
          // Table 1 limits the step towards the window's colour to 27 either way.
          const int32_t z = FoveonCurve(1, Wrap(int64_t(a) - s[size_t(k)])) + s[size_t(k)] - (k == 1 ? 1 : 0) - 13;
          ip[k] = z - FoveonCurve(2, z);
        }
        const int32_t m = Shr(int64_t(ip[0]) + 2 * int64_t(ip[1]) + ip[2], 2);
        for (int k = 0; k < 3; ++k) {
          // Pulls each channel towards the weighted mean m, by at most 8.
          const int32_t v = ip[k] - FoveonCurve(2, ip[k] - m);
          s[size_t(k)] = uint16_t(std::clamp(v, 0, 65535));
        }
      }
    }
  }

  // 6. Colour transform.
  for (auto& s : c.image) {
    // All three results are computed before any is stored, since each one needs the old values of
    // s.
    int32_t v[3];
    for (int k = 0; k < 3; ++k) {
      int64_t sum = 4096;
      for (int j = 0; j < 3; ++j) sum += int64_t(Trans[k][j]) * s[size_t(j)];
      v[k] = std::clamp(Shr(sum, 13), 0, 24000);
    }
    for (int k = 0; k < 3; ++k) s[size_t(k)] = uint16_t(v[k]);
  }

  // 7. Quarter-scale image.
  const int qh = height / 4, qw = width / 4;
  std::vector<int32_t> quarter = Buffer<int32_t>(size_t(std::max(qh, 0)) * size_t(std::max(qw, 0)) * 3);
  // Goes from the bottom up because each block mixes in the finished block below it. The weights
  // are 1840 and 16 * 141 = 2256, together 4096.
  for (int by = qh - 1; by >= 0; --by)
    for (int bx = 0; bx < qw; ++bx) {
      int64_t t[3] = {};
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          for (int k = 0; k < 3; ++k) t[k] += pix(by * 4 + y, bx * 4 + x)[size_t(k)];
      int32_t* q = &quarter[(size_t(by) * size_t(qw) + size_t(bx)) * 3];
      for (int k = 0; k < 3; ++k) {
        if (by == qh - 1)
          q[k] = Shr(t[k], 4);
        else
          q[k] = Shr(int64_t(q[size_t(qw) * 3 + size_t(k)]) * 1840 + t[k] * 141, 12);
      }
    }

  // 8. Brightness correction.
  const int h4 = qh * 4, w4 = qw * 4;
  // Up to three rows and columns left over at the bottom and right keep the result of the colour
  // transform.
  for (int row = 0; row < h4; ++row) {
    // A row of blocks serves four image rows, so win[0] is refreshed on every fourth. This pass
    // smooths from right to left, the next one from left to right, with weights 1485 + 6707 =
    // 8192.
    if ((row & 3) == 0) {
      int32_t r[3] = {};
      for (int col = w4 - 1; col >= 0; --col) {
        const int32_t* q = &quarter[(size_t(row / 4) * size_t(qw) + size_t(col / 4)) * 3];
        for (int k = 0; k < 3; ++k) {
          r[k] = Shr(int64_t(q[k]) * 1485 + int64_t(r[k]) * 6707, 13);
          win[0][size_t(col) * 3 + size_t(k)] = r[k];
        }
      }
    }
    {
      int32_t r[3] = {};
      for (int col = 0; col < w4; ++col)
        for (int k = 0; k < 3; ++k) {
          r[k] = Shr(int64_t(win[0][size_t(col) * 3 + size_t(k)]) * 1485 + int64_t(r[k]) * 6707, 13);
          win[1][size_t(col) * 3 + size_t(k)] = r[k];
        }
    }
    for (int col = 0; col < w4; ++col)
      for (int k = 0; k < 3; ++k) {
        const size_t i = size_t(col) * 3 + size_t(k);
        // win[2] carries the vertical smoothing from row to row, so the rows must be taken in
        // order.
        if (row == 0)
          win[2][i] = win[1][i];
        else
          win[2][i] = Shr(int64_t(win[2][i]) * 6707 + int64_t(win[1][i]) * 1485, 13);
      }
    for (int col = 0; col < w4; ++col) {
      auto& s = pix(row, col);
      const int32_t* w = &win[2][size_t(col) * 3];
      const int32_t num = Shl16Wrap(Wrap(60 + int64_t(s[0]) + s[1] + s[2]));
      const int32_t den = Wrap(60 + int64_t(w[0]) + w[1] + w[2]);
      const int32_t u = den ? Wrap(int64_t(num) / den) : 0;
      int32_t d[3];
      for (int k = 0; k < 3; ++k) d[k] = FoveonCurve(3 + k, Wrap(int64_t(Shr(Wrap(int64_t(u) * w[k]), 16)) - s[size_t(k)]));
      // An eighth of the sum, not the mean: corrections of 8, 8, 8 give m = 3 and raise each
      // channel by 5.
      const int32_t m = Shr(int64_t(d[0]) + d[1] + d[2], 3);
      for (int k = 0; k < 3; ++k) s[size_t(k)] = uint16_t(std::clamp(int64_t(s[size_t(k)]) + d[k] - m, int64_t(0), int64_t(65535)));
    }
  }
}
