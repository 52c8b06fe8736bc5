#include "imaging/proc/PxSkew.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/proc/PxBits.h"
#include "imaging/proc/PxColorReduce.h"
#include "imaging/proc/PxProcRows.h"
#include "imaging/proc/PxResample.h"

namespace {

// The edge detector works on the page embedded in a frame of this many
// pixels (the page repeated periodically around itself); gradients and
// zero crossings are looked at only inside a border of kBorder pixels.
constexpr int kEmbed = 27;
constexpr int kBorder = 25;

int PositiveMod(int a, int n) {
  const int m = a % n;
  return m < 0 ? m + n : m;
}

// A plain float plane, row-major, top-down.
struct TPlane {
  int W = 0, H = 0;
  std::vector<float> V;
  void Allocate(int w, int h) {
    W = w;
    H = h;
    V.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0.0f);
  }
  float& At(int row, int col) { return V[static_cast<size_t>(row) * static_cast<size_t>(W) + static_cast<size_t>(col)]; }
  float At(int row, int col) const {
    return V[static_cast<size_t>(row) * static_cast<size_t>(W) + static_cast<size_t>(col)];
  }
};

// Recursive ISEF smoothing of one line (stride apart) with the two passes.
void IsefLine(float* x, int n, ptrdiff_t stride, double b, std::vector<double>& A, std::vector<double>& B) {
  if (n <= 0) return;
  const double b1 = (1.0 - b) / (1.0 + b);
  const double b2 = b * b1;
  A.resize(static_cast<size_t>(n));
  B.resize(static_cast<size_t>(n));
  A[0] = b1 * x[0];
  for (int i = 1; i < n; ++i) A[i] = b1 * x[i * stride] + b * A[i - 1];
  B[n - 1] = b2 * x[(n - 1) * stride];
  for (int i = n - 2; i >= 0; --i) B[i] = b2 * x[i * stride] + b * B[i + 1];
  for (int i = 0; i < n - 1; ++i) x[i * stride] = static_cast<float>(A[i] + B[i + 1]);
  x[(n - 1) * stride] = static_cast<float>(A[n - 1]);
}

// The rounding of the transform: divides by 2^17, halves away from zero.
inline int64_t FixedRound(int64_t v) {
  return v >= 0 ? (v + 65536) >> 17 : -((-v + 65536) >> 17);
}

}  // namespace

void ShenCastanEdges(TPxBitmap* source, TPxBitmap* target, int window, const TPxProgressProc& progress,
                     bool hysteresis, int thinning, double smoothing, double ratio) {
  if (!source || !target || source->IsEmpty() || source->PixelFormat() != px24RGB) return;
  const int W = source->Width(), H = source->Height();
  const int EW = W + 2 * kEmbed, EH = H + 2 * kEmbed;
  auto step = [&](int k) {
    if (progress) progress(k * 100 / 6);
  };

  // 1-2: gray page, embedded periodically, as floats.
  std::vector<uint8_t> gray(static_cast<size_t>(W) * static_cast<size_t>(H));
  {
    TPxRowAccessScope scope(source, pxraRead);
    for (int y = 0; y < H; ++y) {
      const uint8_t* row = source->ScanLine(y);
      uint8_t* g = gray.data() + static_cast<size_t>(y) * static_cast<size_t>(W);
      for (int x = 0; x < W; ++x) {
        const uint8_t* p = row + 3 * x;
        g[x] = static_cast<uint8_t>((p[2] * GrayWeightRed + p[1] * GrayWeightGreen + p[0] * GrayWeightBlue) / 100);
      }
    }
  }
  TPlane orig, smooth;
  orig.Allocate(EW, EH);
  for (int y = 0; y < EH; ++y) {
    const uint8_t* g = gray.data() + static_cast<size_t>(PositiveMod(y - kEmbed, H)) * static_cast<size_t>(W);
    for (int x = 0; x < EW; ++x) orig.At(y, x) = g[PositiveMod(x - kEmbed, W)];
  }
  gray.clear();
  gray.shrink_to_fit();
  step(1);

  // 3: ISEF along the columns, then along the rows.
  smooth = orig;
  {
    std::vector<double> A, B;
    for (int x = 0; x < EW; ++x) IsefLine(&smooth.At(0, x), EH, EW, smoothing, A, B);
    for (int y = 0; y < EH; ++y) IsefLine(&smooth.At(y, 0), EW, 1, smoothing, A, B);
  }
  step(2);

  // 4: band-limited Laplacian inside the border.
  std::vector<uint8_t> bli(static_cast<size_t>(EW) * static_cast<size_t>(EH), 0);
  auto BLI = [&](int r, int c) -> uint8_t& { return bli[static_cast<size_t>(r) * static_cast<size_t>(EW) + c]; };
  for (int r = kBorder; r <= EH - kBorder - 1; ++r)
    for (int c = kBorder; c <= EW - kBorder - 1; ++c) BLI(r, c) = (smooth.At(r, c) - orig.At(r, c) > 0) ? 1 : 0;
  orig.V.clear();
  orig.V.shrink_to_fit();
  step(3);

  // 5: zero crossings with adaptive gradient.
  TPlane grad;
  grad.Allocate(EW, EH);
  const int half = window / 2;
  for (int r = kBorder; r <= EH - kBorder - 1; ++r)
    for (int c = kBorder; c <= EW - kBorder - 1; ++c) {
      if (!BLI(r, c)) continue;
      const float vert = smooth.At(r + 1, c) - smooth.At(r - 1, c);
      const float horz = smooth.At(r, c + 1) - smooth.At(r, c - 1);
      const bool candidate = (BLI(r + 1, c) == 0 && vert > 0) || (BLI(r, c + 1) == 0 && horz > 0) ||
                             (BLI(r - 1, c) == 0 && vert < 0) || (BLI(r, c - 1) == 0 && horz < 0);
      if (!candidate) continue;
      double sum0 = 0, sum1 = 0;
      int n0 = 0, n1 = 0;
      for (int i = r - half; i <= r + half; ++i)
        for (int j = c - half; j <= c + half; ++j) {
          if (i < 0 || j < 0 || i >= EH || j >= EW) continue;
          if (BLI(i, j)) {
            sum1 += smooth.At(i, j);
            ++n1;
          } else {
            sum0 += smooth.At(i, j);
            ++n0;
          }
        }
      const double mean0 = (sum0 == 0 || n0 == 0) ? 0.0 : sum0 / n0;
      const double mean1 = (sum1 == 0 || n1 == 0) ? 0.0 : sum1 / n1;
      grad.At(r, c) = static_cast<float>(mean0 - mean1);
    }
  smooth.V.clear();
  smooth.V.shrink_to_fit();
  step(4);

  // 6: thresholds from the histogram of the gradients inside the border.
  double gmin = std::fabs(grad.At(std::min(20, EH - 1), std::min(20, EW - 1)));
  double gmax = gmin;
  for (int r = kBorder; r <= EH - kBorder - 1; ++r)
    for (int c = kBorder; c <= EW - kBorder - 1; ++c) {
      const double g = grad.At(r, c);
      gmin = std::min(gmin, g);
      gmax = std::max(gmax, g);
    }
  const double scale = 256.0 / (gmax - gmin + 1.0);
  std::vector<int64_t> hist(256, 0);
  for (int r = kBorder; r <= EH - kBorder - 1; ++r)
    for (int c = kBorder; c <= EW - kBorder - 1; ++c) {
      const int bin = std::clamp(static_cast<int>(scale * (grad.At(r, c) - gmin)), 0, 255);
      ++hist[bin];
    }
  const int64_t limit = static_cast<int64_t>(double(EH) * ratio * double(EW));
  int k = 255;
  int64_t count = hist[255];
  // The interior alone never reaches the share of the whole embedded size on
  // small pages: the walk stops at the first bin.
  while (count < limit && k > 0) {
    --k;
    count += hist[k];
  }
  const double high = k / scale + gmin;
  const double low = hysteresis ? high / 2 : high;

  // 7: hysteresis tracing. A trace from a pixel marks it and continues with
  // the first neighbour that can be traced, so it is a walk along one path.
  enum : uint8_t { kNone = 0, kEdge = 1, kVisited = 2 };
  std::vector<uint8_t> mark(static_cast<size_t>(EW) * static_cast<size_t>(EH), kNone);
  auto MARK = [&](int r, int c) -> uint8_t& { return mark[static_cast<size_t>(r) * static_cast<size_t>(EW) + c]; };
  auto traceable = [&](int r, int c) {
    return r >= 0 && c >= 0 && r < EH && c < EW && MARK(r, c) == kNone && grad.At(r, c) != 0.0f;
  };
  static const int kDr[8] = {0, 0, 1, 1, 1, -1, -1, -1};
  static const int kDc[8] = {1, -1, 1, 0, -1, -1, 0, 1};
  for (int r = kBorder; r <= EH - kBorder - 1; ++r)
    for (int c = kBorder; c <= EW - kBorder - 1; ++c) {
      if (!(grad.At(r, c) > high) || !traceable(r, c)) continue;
      int cr = r, cc = c, depth = 0;
      for (;;) {
        bool edge = grad.At(cr, cc) > low;
        if (edge && thinning > 0 && depth % thinning != 0) edge = false;
        MARK(cr, cc) = edge ? kEdge : kVisited;
        int next = -1;
        for (int n = 0; n < 8; ++n)
          if (traceable(cr + kDr[n], cc + kDc[n])) {
            next = n;
            break;
          }
        if (next < 0) break;
        cr += kDr[next];
        cc += kDc[next];
        ++depth;
      }
    }
  grad.V.clear();
  grad.V.shrink_to_fit();
  step(5);

  // 8: the 1-bit edge map at the page's size.
  TPxPlainImage out;
  out.Allocate(W, H, px1g);
  for (int y = 0; y < H; ++y) {
    uint8_t* row = out.Row(y);
    std::memset(row, 0xFF, static_cast<size_t>(out.RowLength));
    if (y >= H - 1) continue;
    for (int x = 1; x < W; ++x)
      if (MARK(y + kEmbed, x + kEmbed) == kEdge) SetBit(row, x, 0);
  }
  PxWritePlain(out, target);
  step(6);
}

namespace {

// The transform over the steps lFirst .. lVoteLast (votes) and lFirst ..
// lSearchLast (search) of h steps per degree; the angle of the strongest
// line, 0 when no pixel votes. votes, when given, receives that line's
// votes.
double HoughBand(TPxBitmap* bitmap, const TPxProgressProc& progress, int h, int lFirst, int lVoteLast,
                 int lSearchLast, uint32_t* votes = nullptr) {
  if (votes) *votes = 0;
  const int W = bitmap->Width(), H = bitmap->Height();
  const int f = static_cast<int>(std::sqrt(double(W) * W + double(H) * H) / 2);

  // Fixed-point tables over the half turn, 17 fractional bits.
  const int steps = 180 * h;
  const double d = 0.0174532925194444 / h;
  std::vector<int64_t> sinT(static_cast<size_t>(steps) + 1), cosT(static_cast<size_t>(steps) + 1);
  for (int i = 0; i <= steps; ++i) {
    sinT[i] = static_cast<int64_t>(std::trunc(std::sin(i * d) * 131072));
    cosT[i] = static_cast<int64_t>(std::trunc(std::cos(i * d) * 131072));
  }

  if (lFirst < 0 || lSearchLast > steps || lSearchLast < lFirst) return 0;
  // Only the rows of the scanned steps are kept. Each term of the distance
  // is rounded on its own, so rho can step one past +-f: the columns leave
  // room for that.
  const int rows = lSearchLast - lFirst + 1;
  const int cols = 2 * f + 5;
  const int offset = f + 2;
  std::vector<uint32_t> acc(static_cast<size_t>(rows) * static_cast<size_t>(cols), 0);

  const int cx = W / 2, cy = H / 2;
  const int fullBytes = W / 8;
  TPxRowAccessScope scope(bitmap, pxraRead);
  for (int y = 0; y < H; ++y) {
    const uint8_t* row = bitmap->ScanLine(y);
    const int64_t yp = y - cy;
    for (int x = 0; x < W; ++x) {
      if ((x & 7) == 0 && (x >> 3) < fullBytes && row[x >> 3] == 0xFF) {
        x += 7;
        continue;
      }
      if (GetBit(row, x)) continue;
      const int64_t xp = x - cx;
      for (int l = lFirst; l <= lVoteLast; ++l) {
        const int64_t rho = FixedRound(cosT[l] * xp) + FixedRound(sinT[l] * yp);
        const int64_t col = std::clamp<int64_t>(rho + offset, 0, cols - 1);
        ++acc[static_cast<size_t>(l - lFirst) * static_cast<size_t>(cols) + static_cast<size_t>(col)];
      }
    }
    if (progress) progress(static_cast<int>(int64_t(y) * 100 / H));
  }

  uint32_t best = 0;
  int bestStep = 0;
  for (int l = lFirst; l <= lSearchLast; ++l) {
    const uint32_t* line = acc.data() + static_cast<size_t>(l - lFirst) * static_cast<size_t>(cols);
    for (int c = 0; c < cols; ++c)
      if (line[c] > best) {
        best = line[c];
        bestStep = l;
      }
  }
  if (votes) *votes = best;
  if (best == 0) return 0;
  return double(bestStep - 90 * h) / h;
}

// The precision truncated to tenths and its steps per degree; false for a
// precision outside 0.1 .. 1.
bool StepsPerDegree(double precision, int& h) {
  const double p = std::trunc(precision * 10 + 1e-9) / 10;
  if (!(p >= 0.1 - 1e-9 && p <= 1 + 1e-9)) return false;
  h = static_cast<int>(std::nearbyint(1.0 / p));
  return true;
}

// Width of the working image of the fine pass. A line across a working image
// of width L moves by a pixel only when it turns by about 2 / L radians, so
// on the reduced image (a quarter of the page: some 300 pixels at 150 dpi)
// every angle within about 0.2 degrees of the horizontal draws the same
// lines, and the transform cannot tell them apart: small skews, the most
// common ones, came out with the wrong size or sign. Some 1200 pixels tell
// tenths of a degree apart at any resolution.
constexpr int kFineWidth = 1200;
// The fine pass looks this many degrees either side of the coarse angle; an
// angle found on the edge of that band may lie beyond it (the reduced image
// can be more than a degree out), and the band moves there, this many times
// at most.
constexpr int kFineBand = 1;
constexpr int kFineMoves = 3;
// An edge map keeps no marks within this many pixels of the content's sides:
// the detector marks a step between dark and light a pixel or two from
// where it lies, and sees the page's opposite sides as neighbours.
constexpr int kEdgeGuard = 3;
// The strongest line of a page with a skew to find gathers at least this
// share (1 / kLeastLine) of the working image's width in votes: a short word
// does, the chance alignments of specks on an empty page do not.
constexpr int kLeastLine = 32;

// Whitens a px1g image outside columns x1 .. x2 - 1 and rows y1 .. y2 - 1.
void KeepOnly(TPxBitmap* bitmap, int x1, int y1, int x2, int y2) {
  const int W = bitmap->Width(), H = bitmap->Height();
  x1 = std::clamp(x1, 0, W);
  x2 = std::clamp(x2, x1, W);
  TPxRowAccessScope scope(bitmap, pxraReadWrite);
  for (int y = 0; y < H; ++y) {
    uint8_t* row = bitmap->ScanLine(y);
    if (y < y1 || y >= y2 || x1 == x2) {
      std::memset(row, 0xFF, static_cast<size_t>((W + 7) / 8));
      continue;
    }
    for (int x = 0; x < x1; ++x) SetBit(row, x, 1);
    for (int x = x2; x < W; ++x) SetBit(row, x, 1);
  }
}

// Set bits of a byte.
constexpr std::array<uint8_t, 256> kBitCounts = [] {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = static_cast<uint8_t>(std::popcount(unsigned(i)));
  return t;
}();

// Dark samples of a px1g or px24RGB page as packed bits: sample (i, j) is
// page pixel (i x StepX, j x StepY), set when it is dark (black in a 1-bit
// page, gray below the middle in a 24-bit one). Only the rows within
// zoneRows samples of the top or bottom are taken, and the columns within
// zoneColumns of either side (0: all); the others stay clear.
struct TDarkSamples {
  int W = 0, H = 0, Stride = 0, StepX = 1, StepY = 1;
  std::vector<uint8_t> Bits;
  const uint8_t* Row(int j) const { return Bits.data() + static_cast<size_t>(j) * static_cast<size_t>(Stride); }

  void Build(TPxBitmap* bitmap, int stepX, int stepY, int zoneRows, int zoneColumns) {
    StepX = stepX;
    StepY = stepY;
    W = (bitmap->Width() + stepX - 1) / stepX;
    H = (bitmap->Height() + stepY - 1) / stepY;
    Stride = (W + 7) / 8;
    Bits.assign(static_cast<size_t>(Stride) * static_cast<size_t>(H), 0);
    const bool bilevel = bitmap->PixelFormat() == px1g;
    // The sample columns taken: all, or the two zones.
    const int leftEnd = zoneColumns > 0 ? std::min(W, zoneColumns) : W;
    const int rightStart = zoneColumns > 0 ? std::max(leftEnd, W - zoneColumns) : W;
    auto dark = [&](const uint8_t* row, int i) {
      const int x = i * stepX;
      if (bilevel) return GetBit(row, x) == 0;
      const uint8_t* p = row + 3 * x;
      return p[2] * GrayWeightRed + p[1] * GrayWeightGreen + p[0] * GrayWeightBlue < 128 * 100;
    };
    TPxRowAccessScope scope(bitmap, pxraRead);
    for (int j = 0; j < H; ++j) {
      if (zoneRows > 0 && j >= zoneRows && j < H - zoneRows) continue;
      const uint8_t* row = bitmap->ScanLine(j * stepY);
      uint8_t* out = Bits.data() + static_cast<size_t>(j) * static_cast<size_t>(Stride);
      if (bilevel && stepX == 1 && zoneColumns == 0) {
        for (int k = 0; k < Stride; ++k) out[k] = static_cast<uint8_t>(~row[k]);
        if (W % 8) out[Stride - 1] &= static_cast<uint8_t>(0xFF << (8 - W % 8));
        continue;
      }
      for (int i = 0; i < leftEnd; ++i)
        if (dark(row, i)) out[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
      for (int i = rightStart; i < W; ++i)
        if (dark(row, i)) out[i >> 3] |= static_cast<uint8_t>(0x80 >> (i & 7));
    }
  }

  // Dark samples of row j in columns i1 .. i2 - 1.
  int CountRow(int j, int i1, int i2) const {
    if (i2 <= i1) return 0;
    const uint8_t* r = Row(j);
    const int b1 = i1 >> 3, b2 = (i2 - 1) >> 3;
    const uint8_t first = static_cast<uint8_t>(0xFF >> (i1 & 7));
    const uint8_t last = static_cast<uint8_t>(0xFF << (7 - ((i2 - 1) & 7)));
    if (b1 == b2) return kBitCounts[r[b1] & first & last];
    int n = kBitCounts[r[b1] & first] + kBitCounts[r[b2] & last];
    for (int k = b1 + 1; k < b2; ++k) n += kBitCounts[r[k]];
    return n;
  }

  // Dark samples in rows j1 .. j2 - 1 of every column within `zone` of
  // either side (the others count 0).
  std::vector<int> CountColumns(int j1, int j2, int zone) const {
    std::vector<int> counts(static_cast<size_t>(W), 0);
    const int left = std::min(Stride, (zone + 7) / 8), right = std::max(left, (W - zone) / 8);
    auto add = [&](const uint8_t* r, int from, int to) {
      for (int k = from; k < to; ++k)
        for (unsigned v = r[k]; v != 0;) {
          const int bit = std::countl_zero(static_cast<uint8_t>(v));
          ++counts[static_cast<size_t>(8 * k + bit)];
          v &= ~(0x80u >> bit);
        }
    };
    for (int j = j1; j < j2; ++j) {
      add(Row(j), 0, left);
      add(Row(j), right, Stride);
    }
    return counts;
  }
};

// Where the band along the start of a profile ends: one past the innermost
// of the first `zone` entries that is dark over at least half of `span`; 0
// when there is none.
int BandEnd(const std::vector<int>& counts, bool reversed, int span, int zone) {
  const int n = static_cast<int>(counts.size());
  int end = 0;
  for (int i = 0; i < std::min(zone, n); ++i)
    if (2 * counts[static_cast<size_t>(reversed ? n - 1 - i : i)] >= span) end = i + 1;
  return end;
}

// Past a band: the entries next to it that are still partly dark (the
// ragged inner edge of a scanner border), up to the zone.
int PastRaggedEdge(const std::vector<int>& counts, bool reversed, int span, int end, int zone) {
  const int n = static_cast<int>(counts.size());
  if (end == 0) return 0;
  while (end < std::min(zone, n) && 8 * counts[static_cast<size_t>(reversed ? n - 1 - end : end)] >= span) ++end;
  return end;
}

}  // namespace

TSkewContent SkewContentBox(TPxBitmap* bitmap) {
  TSkewContent box;
  if (!bitmap || bitmap->IsEmpty()) return box;
  const int W = bitmap->Width(), H = bitmap->Height();
  box.X2 = W;
  box.Y2 = H;
  const TPxBitmapPixelFormat format = bitmap->PixelFormat();
  if (format != px1g && format != px24RGB) return box;
  // A band lies in the outer quarter of the page: at least half of it is
  // left to measure whatever the page holds.
  const int zoneX = W / 4, zoneY = H / 4;
  // Rows are judged on every row (a line may be one pixel high) but, on a
  // 24-bit page, on every eighth pixel of it; columns the same way round. A
  // 1-bit page is cheap to take whole.
  const int step = format == px1g ? 1 : 8;
  TDarkSamples across, down;
  across.Build(bitmap, step, 1, step == 1 ? 0 : zoneY, 0);
  if (step > 1) down.Build(bitmap, 1, step, 0, zoneX);
  const TDarkSamples& columnSamples = step == 1 ? across : down;
  // The first sample at or after page pixel v.
  auto sample = [&](int v) { return (v + step - 1) / step; };
  // The profiles of the rows across columns x1 .. x2 - 1 and of the
  // columns down rows y1 .. y2 - 1, counted again only when those change.
  int x1 = 0, x2 = W, y1 = 0, y2 = H;
  std::vector<int> rows, columns;
  int rowsX1 = -1, rowsX2 = -1, columnsY1 = -1, columnsY2 = -1;
  auto countRows = [&] {
    if (rowsX1 == x1 && rowsX2 == x2) return;
    rows.assign(static_cast<size_t>(H), 0);
    for (int y = 0; y < H; ++y)
      if (y < zoneY || y >= H - zoneY) rows[static_cast<size_t>(y)] = across.CountRow(y, sample(x1), sample(x2));
    rowsX1 = x1;
    rowsX2 = x2;
  };
  auto countColumns = [&] {
    if (columnsY1 == y1 && columnsY2 == y2) return;
    columns = columnSamples.CountColumns(sample(y1), sample(y2), zoneX);
    columnsY1 = y1;
    columnsY2 = y2;
  };
  // Bands on the sides make every row darker, bands at the top and bottom
  // every column: rows are judged across the columns between the side
  // bands and columns across the rows between the others, until both stay.
  for (int round = 0; round < 4; ++round) {
    countRows();
    const int acrossSpan = sample(x2) - sample(x1);
    const int ny1 = BandEnd(rows, false, acrossSpan, zoneY), ny2 = H - BandEnd(rows, true, acrossSpan, zoneY);
    const bool rowsSame = ny1 == y1 && ny2 == y2;
    y1 = ny1;
    y2 = ny2;
    countColumns();
    const int downSpan = sample(y2) - sample(y1);
    const int nx1 = BandEnd(columns, false, downSpan, zoneX), nx2 = W - BandEnd(columns, true, downSpan, zoneX);
    const bool columnsSame = nx1 == x1 && nx2 == x2;
    x1 = nx1;
    x2 = nx2;
    if (rowsSame && columnsSame) break;
  }
  countRows();
  countColumns();
  const int acrossSpan = sample(x2) - sample(x1), downSpan = sample(y2) - sample(y1);
  box.Y1 = PastRaggedEdge(rows, false, acrossSpan, y1, zoneY);
  box.Y2 = H - PastRaggedEdge(rows, true, acrossSpan, H - y2, zoneY);
  box.X1 = PastRaggedEdge(columns, false, downSpan, x1, zoneX);
  box.X2 = W - PastRaggedEdge(columns, true, downSpan, W - x2, zoneX);
  return box;
}

double HoughSkewAngle(TPxBitmap* bitmap, const TPxProgressProc& progress, int angleRange, double precision) {
  if (!bitmap || bitmap->IsEmpty() || bitmap->PixelFormat() != px1g) return 0;
  int h = 0;
  if (!StepsPerDegree(precision, h) || angleRange < 0 || angleRange > 180) return 0;
  const int n = angleRange * h / 2;
  return HoughBand(bitmap, progress, h, 90 * h - n, 90 * h + n - 2, 90 * h + n - 1);
}

double DetectSkewCore(TPxBitmap* bitmap, int resampleWidth, int angleRange, const TPxProgressProc& progress,
                      bool edgeDetection, double precision) {
  if (!bitmap || bitmap->IsEmpty()) return 0;
  const TPxBitmapPixelFormat format = bitmap->PixelFormat();
  if (format != px1g && format != px24RGB) return 0;
  const int W = bitmap->Width(), H = bitmap->Height();
  auto edges = [&](TPxBitmap* src, TPxBitmap* dst) {
    ShenCastanEdges(src, dst, 7, progress, true, 0, 0.9, 0.99);
  };
  const TSkewContent content = SkewContentBox(bitmap);
  const bool wholePage = content.X1 == 0 && content.Y1 == 0 && content.X2 == W && content.Y2 == H;
  // Only the content of a working image votes: its box scaled to the
  // image, less the guard for an edge map.
  auto keepContent = [&](TPxBitmap* work, bool edgeMap) {
    const int ww = work->Width(), wh = work->Height();
    const int g = edgeMap ? kEdgeGuard : 0;
    const int x1 = static_cast<int>((int64_t(content.X1) * ww + W - 1) / W) + g;
    const int y1 = static_cast<int>((int64_t(content.Y1) * wh + H - 1) / H) + g;
    const int x2 = static_cast<int>(int64_t(content.X2) * ww / W) - g;
    const int y2 = static_cast<int>(int64_t(content.Y2) * wh / H) - g;
    KeepOnly(work, x1, y1, x2, y2);
  };

  // The working image of a width: the page itself (edges found) when the
  // width is below 1 or the page's own, else the page reduced to it; nil
  // when there is nothing to measure.
  auto prepare = [&](int width, TPxBitmap& work) -> TPxBitmap* {
    if (width < 1 || width == W) {
      if (format == px24RGB) {
        edges(bitmap, &work);
      } else if (edgeDetection) {
        TPxBitmap expanded;
        Expand1BitTo24Bit(bitmap, &expanded);
        edges(&expanded, &work);
      } else {
        if (wholePage) return bitmap;
        work.Assign(bitmap);
        keepContent(&work, false);
        return &work;
      }
      keepContent(&work, true);
      return &work;
    }
    const int rh = std::max(1, static_cast<int>(int64_t(width) * H / W));
    if (format == px24RGB) {
      work.Allocate(width, rh, px24RGB);
      ResampleFiltered24(bitmap, &work, rfFastLinear);
      if (!edgeDetection) return nullptr;
      edges(&work, &work);
    } else if (edgeDetection) {
      work.Allocate(width, rh, px24RGB);
      ResampleFiltered1Bit(bitmap, &work, rfFastLinear);
      edges(&work, &work);
    } else {
      work.Allocate(width, rh, px1g);
      ResampleNearest(bitmap, &work);
    }
    keepContent(&work, edgeDetection);
    return &work;
  };

  int h = 0;
  if (!StepsPerDegree(precision, h) || angleRange < 0 || angleRange > 180) return 0;
  double angle = 0;
  {
    TPxBitmap work;
    TPxBitmap* subject = prepare(resampleWidth, work);
    if (!subject || subject->IsEmpty() || subject->PixelFormat() != px1g) return 0;
    const int n = angleRange * h / 2;
    uint32_t votes = 0;
    angle = HoughBand(subject, progress, h, 90 * h - n, 90 * h + n - 2, 90 * h + n - 1, &votes);
    // Specks and dust on an empty page line up by chance, a few pixels to a
    // line: no skew is found on a page without a line of some length.
    if (votes < static_cast<uint32_t>(std::max(2, subject->Width() / kLeastLine))) return 0;
  }
  // A page reduced below the fine width is measured again, larger, near the
  // angle found.
  const bool reduced = resampleWidth >= 1 && resampleWidth != W;
  if (!reduced || resampleWidth >= kFineWidth || std::min(W, kFineWidth) <= resampleWidth) return angle;
  TPxBitmap work;
  TPxBitmap* subject = prepare(std::min(W, kFineWidth), work);
  if (!subject || subject->IsEmpty() || subject->PixelFormat() != px1g) return angle;
  const int n = angleRange * h / 2;
  int centre = 90 * h + static_cast<int>(std::lround(angle * h));
  for (int move = 0;; ++move) {
    const int lFirst = std::max(90 * h - n, centre - kFineBand * h);
    const int lLast = std::min(90 * h + n - 2, centre + kFineBand * h);
    if (lLast < lFirst) return angle;
    angle = HoughBand(subject, progress, h, lFirst, lLast, lLast);
    const int found = 90 * h + static_cast<int>(std::lround(angle * h));
    if (move == kFineMoves || (found != lFirst && found != lLast) || found == centre) return angle;
    centre = found;
  }
}
