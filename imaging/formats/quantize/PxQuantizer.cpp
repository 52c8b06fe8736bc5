/*
 * Reduces an image to a palette and then maps colours to its entries. The constructor fills the
 * caller's palette in the first way that fits: the image's own palette, a gray ramp, the exact
 * colours if few enough, box splitting below 128 colours, or a trained neural network from 128 up.
 * ColorIndex answers from whatever state that way left behind. SpreadGrayLevels may be called in
 * between; it rewrites the palette of a gray image and installs a level table that ColorIndex then
 * prefers.
 */
#include "imaging/formats/quantize/PxQuantizer.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>

#include "imaging/model/PxBitmap.h"

namespace {

// Round half to even, as the box splitter and the sampling factor use it.
int RoundEven(double v) { return static_cast<int>(std::nearbyint(v)); }

// Reads pixels of a 24-bit image by position, keeping the last row served.
class TRowCursor {
public:
  explicit TRowCursor(TPxBitmap* image) : FImage(image) {}
  const TRGBColor* Row(int y) {
    if (y != FRow) {
      FData = reinterpret_cast<const TRGBColor*>(FImage->ScanLine(y));
      FRow = y;
    }
    return FData;
  }

private:
  TPxBitmap* FImage;
  int FRow = -1;
  const TRGBColor* FData = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------
// Neural network: a one-dimensional self-organising map of n neurons that
// learns from a spread sample of the pixels. All arithmetic is in integers:
// colours x 16 while learning, alpha out of 1024, neighbourhood rates out of
// 262144, bias out of 65536.

struct TPxQuantizer::TNeuralState {
  int n = 0;
  int highest = 0;
  int initialRad = 0;
  int initialRadius = 0;
  int alphaDec = 0;
  int byteCount = 0;
  int samplingFactor = 1;
  int width = 0, height = 0;
  std::vector<std::array<int, 4>> network;  // blue, green, red, palette index
  std::array<int, 256> greenIndex{};
  std::vector<int> bias;
  std::vector<int> freq;
  std::vector<int> radPower;

  void Setup(int colorCount, int w, int h, int quality) {
    n = colorCount;
    highest = n - 1;
    initialRad = n / 8;
    initialRadius = initialRad * 64;
    width = w;
    height = h;
    const int64_t pixels = static_cast<int64_t>(w) * h;
    // A negative quality lets the image size choose: 150000 pixels give 148000 * 13 / 148000 + 2 =
    // 15, so one pixel in 15 is learnt from. Otherwise quality 100 gives 1, and 0 gives 29 + 1 =
    // 30.
    if (quality < 0) {
      if (pixels < 2000) samplingFactor = 1;
      else samplingFactor = std::clamp(RoundEven(static_cast<double>(pixels - 2000) * 13.0 / 148000.0 + 2.0), 1, 30);
    } else {
      const int q = std::min(quality, 100);
      samplingFactor = static_cast<int>(std::trunc((100 - q) / 100.0 * 29.0)) + 1;
    }
    alphaDec = 30 + (samplingFactor - 1) / 3;
    network.assign(static_cast<size_t>(n), {0, 0, 0, 0});
    bias.assign(static_cast<size_t>(n), 0);
    freq.assign(static_cast<size_t>(n), 65536 / n);
    radPower.assign(static_cast<size_t>(std::max(initialRad, 1)), 0);
    // The neurons start evenly along the gray diagonal on the x 16 scale: with n = 256, neuron 1
    // starts at 16, which is level 1.
    for (int i = 0; i < n; ++i) {
      const int v = static_cast<int>((static_cast<int64_t>(i) * 4096) / n);
      network[static_cast<size_t>(i)] = {v, v, v, 0};
    }
  }

  // Finds two winners in one pass: the plainly nearest neuron, which is charged for winning, and
  // the nearest after bias, which is returned and learns. A win takes 65536 from the bias, and
  // 65536 >> 12 = 16, so that neuron then counts as one colour level farther away.
  int Contest(int b, int g, int r) {
    int bestD = INT_MAX, bestBiasD = INT_MAX, bestPos = -1, bestBiasPos = -1;
    for (int i = 0; i < n; ++i) {
      const auto& p = network[static_cast<size_t>(i)];
      const int dist = std::abs(p[0] - b) + std::abs(p[1] - g) + std::abs(p[2] - r);
      if (dist < bestD) {
        bestD = dist;
        bestPos = i;
      }
      const int biasDist = dist - (bias[static_cast<size_t>(i)] >> 12);
      if (biasDist < bestBiasD) {
        bestBiasD = biasDist;
        bestBiasPos = i;
      }
      // What freq loses by decay is credited to bias at 1024 times the amount, which slowly pays
      // back earlier wins. Below 1024 the shift gives 0 and nothing decays.
      const int betaFreq = freq[static_cast<size_t>(i)] >> 10;
      freq[static_cast<size_t>(i)] -= betaFreq;
      bias[static_cast<size_t>(i)] += betaFreq << 10;
    }
    freq[static_cast<size_t>(bestPos)] += 64;
    bias[static_cast<size_t>(bestPos)] -= 65536;
    return bestBiasPos;
  }

  void MoveSingle(int alpha, int j, int b, int g, int r) {
    auto& p = network[static_cast<size_t>(j)];
    p[0] -= (alpha * (p[0] - b)) / 1024;
    p[1] -= (alpha * (p[1] - g)) / 1024;
    p[2] -= (alpha * (p[2] - r)) / 1024;
  }

  // Pulls the neurons on both sides of j towards the colour, more weakly with each step away. Both
  // bounds are exclusive, so at most rad - 1 neurons per side move. k starts at 1 because j itself
  // is moved by MoveSingle.
  void MoveNeighbours(int rad, int j, int b, int g, int r) {
    const int lo = std::max(j - rad, -1);
    const int hi = std::min(j + rad, n);
    int up = j + 1, down = j - 1, k = 1;
    while (up < hi || down > lo) {
      const int64_t a = radPower[static_cast<size_t>(k++)];
      if (up < hi) {
        auto& p = network[static_cast<size_t>(up++)];
        p[0] -= static_cast<int>((a * (p[0] - b)) / 262144);
        p[1] -= static_cast<int>((a * (p[1] - g)) / 262144);
        p[2] -= static_cast<int>((a * (p[2] - r)) / 262144);
      }
      if (down > lo) {
        auto& p = network[static_cast<size_t>(down--)];
        p[0] -= static_cast<int>((a * (p[0] - b)) / 262144);
        p[1] -= static_cast<int>((a * (p[1] - g)) / 262144);
        p[2] -= static_cast<int>((a * (p[2] - r)) / 262144);
      }
    }
  }

  // The pull falls with the square of the distance: at rad 2 and alpha 1024, entry 1 is 1024 * (3
  // * 256 / 4) = 196608, or 0.75 of 262144. It must be rerun whenever rad or alpha changes. With
  // rad 0 the loop does not run, so nothing is divided by zero.
  void SetRadPower(int rad, int alpha) {
    for (int i = 0; i < rad; ++i)
      radPower[static_cast<size_t>(i)] = alpha * (((rad * rad - i * i) * 256) / (rad * rad));
  }

  void Learn(TPxBitmap* image) {
    const int64_t pixels = static_cast<int64_t>(width) * height;
    if (pixels <= 0) return;
    const int64_t bytes = pixels * 3;
    const int64_t samples = bytes / (3 * static_cast<int64_t>(samplingFactor));
    // The rates are lowered after each delta samples, about a hundred times for a large sample.
    // The minimum of 1 keeps s % delta from dividing by zero.
    int64_t delta = samples / 100;
    if (delta < 1) delta = 1;
    int alpha = 1024;
    int radius = initialRadius;
    int rad = radius / 64;
    if (rad <= 1) rad = 0;
    SetRadPower(rad, alpha);
    int64_t step;
    // The step counts pixels. Each of the first three primes is taken only if it does not divide
    // the byte count; it then shares no factor with the pixel count, and the walk reaches every
    // pixel before repeating one.
    if (bytes % 499 != 0) step = 499;
    else if (bytes % 491 != 0) step = 491;
    else if (bytes % 487 != 0) step = 487;
    else step = 503;
    step %= pixels;  // an image smaller than the step still samples inside it

    TRowCursor cursor(image);
    int64_t pos = 0;
    for (int64_t s = 1; s <= samples; ++s) {
      const int row = static_cast<int>((pos / width) % height);
      const int column = static_cast<int>(pos % width);
      const TRGBColor c = cursor.Row(row)[column];
      const int b = c.b << 4, g = c.g << 4, r = c.r << 4;
      const int j = Contest(b, g, r);
      MoveSingle(alpha, j, b, g, r);
      if (rad != 0) MoveNeighbours(rad, j, b, g, r);
      pos += step;
      if (pos >= pixels) pos -= pixels;
      if (s % delta == 0) {
        alpha -= alpha / alphaDec;
        radius -= radius / 30;
        rad = radius / 64;
        if (rad <= 1) rad = 0;
        SetRadPower(rad, alpha);
      }
    }
  }

  // Brings the neurons from the x 16 scale down to bytes and writes the palette. Each neuron notes
  // its palette index here, so this must run before BuildGreenIndex reorders the network.
  void Finish(TRGBColor* palette) {
    for (int i = 0; i < n; ++i) {
      auto& p = network[static_cast<size_t>(i)];
      for (int c = 0; c < 3; ++c) p[c] = std::clamp(p[c] >> 4, 0, 255);
      p[3] = i;
      palette[i] = MakeRGBColor(static_cast<uint8_t>(p[2]), static_cast<uint8_t>(p[1]), static_cast<uint8_t>(p[0]));
    }
  }

  // Sorts the network by green and records where Search should begin for each green value. Greens
  // 10, 10, 20 give position 0 for values 0 to 9, the middle (0 + 2) >> 1 = 1 for 10, and 2 from
  // 11 on.
  void BuildGreenIndex() {
    int previous = 0, start = 0;
    for (int i = 0; i < n; ++i) {
      int smallPos = i;
      int smallVal = network[static_cast<size_t>(i)][1];
      for (int j = i + 1; j < n; ++j) {
        if (network[static_cast<size_t>(j)][1] < smallVal) {
          smallPos = j;
          smallVal = network[static_cast<size_t>(j)][1];
        }
      }
      if (smallPos != i) std::swap(network[static_cast<size_t>(i)], network[static_cast<size_t>(smallPos)]);
      if (smallVal != previous) {
        greenIndex[static_cast<size_t>(previous)] = (start + i) >> 1;
        for (int j = previous + 1; j < smallVal; ++j) greenIndex[static_cast<size_t>(j)] = i;
        previous = smallVal;
        start = i;
      }
    }
    greenIndex[static_cast<size_t>(previous)] = (start + highest) >> 1;
    for (int j = previous + 1; j < 256; ++j) greenIndex[static_cast<size_t>(j)] = highest;
  }

  // Walks outwards from the starting position in both directions. As the network is sorted by
  // green, a side ends once its green difference alone reaches the best distance. The initial 1000
  // exceeds the largest distance, 3 * 255 = 765, so a neuron is always found.
  int Search(int b, int g, int r) const {
    int bestD = 1000, best = -1;
    int i = greenIndex[static_cast<size_t>(g)];
    int j = i - 1;
    while (i < n || j >= 0) {
      if (i < n) {
        const auto& p = network[static_cast<size_t>(i)];
        int dist = p[1] - g;
        if (dist >= bestD) {
          i = n;
        } else {
          ++i;
          if (dist < 0) dist = -dist;
          dist += std::abs(p[0] - b);
          if (dist < bestD) {
            dist += std::abs(p[2] - r);
            if (dist < bestD) {
              bestD = dist;
              best = p[3];
            }
          }
        }
      }
      if (j >= 0) {
        const auto& p = network[static_cast<size_t>(j)];
        int dist = g - p[1];
        if (dist >= bestD) {
          j = -1;
        } else {
          --j;
          if (dist < 0) dist = -dist;
          dist += std::abs(p[0] - b);
          if (dist < bestD) {
            dist += std::abs(p[2] - r);
            if (dist < bestD) {
              bestD = dist;
              best = p[3];
            }
          }
        }
      }
    }
    return best;
  }
};

// ---------------------------------------------------------------------------
// Box splitter: a histogram of 5-bit colour cells, split box by box along the
// axis that lowers the summed squared error most.

namespace {
constexpr int kCells = 32768;
constexpr double kFailedCut = 17523.6;  // above any real score

// A block of cells, low inclusive and high exclusive, with the axes in the order red, green, blue.
// proj counts the box's pixels by their value on each axis.
struct TBox {
  double score = 0;
  double mean[3] = {0, 0, 0};
  int count = 0;
  int proj[3][32] = {};
  int low[3] = {0, 0, 0};
  int high[3] = {32, 32, 32};
};

inline int CellIndex(int r, int g, int b) { return r * 1024 + g * 32 + b; }
}  // namespace

struct TPxQuantizer::TBoxState {
  std::vector<uint32_t> histogram = std::vector<uint32_t>(kCells, 0);
  std::vector<TBox> boxes;
  std::vector<uint8_t> inverseMap = std::vector<uint8_t>(kCells, 0);
  int64_t pixelCount = 0;
  int wanted = 0;
  int made = 0;

  // Works from the projections alone: values 2 and 4 with one pixel each have the mean 3 and the
  // error 20 - 9 * 2 = 2. Dividing by the pixels of the whole image, not of the box, makes scores
  // comparable and lets those of two halves be added.
  void Stats(TBox& box) const {
    box.score = 0;
    if (box.count > 0) {
      for (int c = 0; c < 3; ++c) {
        double s1 = 0, s2 = 0;
        for (int v = box.low[c]; v < box.high[c]; ++v) {
          s1 += static_cast<double>(v) * box.proj[c][v];
          s2 += static_cast<double>(v) * v * box.proj[c][v];
        }
        box.mean[c] = s1 / box.count;
        box.score += s2 - box.mean[c] * box.mean[c] * box.count;
      }
    }
    box.score = pixelCount > 0 ? box.score / static_cast<double>(pixelCount) : 0.0;
  }

  // Cuts box along axis a; false when it cannot be cut.
  bool Cut(const TBox& box, int a, TBox& lower, TBox& upper) const {
    const int L = box.low[a], H = box.high[a];
    if (L + 1 >= H) return false;
    const double m = box.mean[a];
    const int N = box.count;
    const int* h = box.proj[a];
    // Only cuts between the points halfway from the mean to each end are tried: limits 0 and 32
    // with a mean of 10 give 5 to 21.
    const int s = std::max(RoundEven((L + m) * 0.5), L);
    const int e = std::min(RoundEven((H + m) * 0.5), H - 1);
    int64_t sum = 0;
    for (int v = L; v < s; ++v) sum += h[v];
    double total = 0, best = -1.0;
    int cut = s;
    int64_t lowerCount = N;
    for (int v = s; v <= e; ++v) {
      sum += h[v];
      // Going on would divide by N - sum = 0. If no cut was rated before this, lowerCount is still
      // N and the empty upper half makes the cut fail below.
      if (sum == N) break;
      total += static_cast<double>(h[v]) * v / N;
      const double d = m - total;
      const double rating = static_cast<double>(sum) / static_cast<double>(N - sum) * d * d;
      if (rating > best) {
        best = rating;
        cut = v;
        lowerCount = sum;
      }
    }
    lower = box;
    upper = box;
    lower.count = static_cast<int>(lowerCount);
    upper.count = static_cast<int>(N - lowerCount);
    if (lower.count == 0 || upper.count == 0) return false;
    lower.high[a] = cut + 1;
    upper.low[a] = cut + 1;
    // The lower half's projections from the histogram; the upper half's are
    // the rest of the box's.
    std::memset(lower.proj, 0, sizeof(lower.proj));
    for (int r = lower.low[0]; r < lower.high[0]; ++r)
      for (int g = lower.low[1]; g < lower.high[1]; ++g)
        for (int b = lower.low[2]; b < lower.high[2]; ++b) {
          const auto n = static_cast<int>(histogram[static_cast<size_t>(CellIndex(r, g, b))]);
          lower.proj[0][r] += n;
          lower.proj[1][g] += n;
          lower.proj[2][b] += n;
        }
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 32; ++v) upper.proj[c][v] = box.proj[c][v] - lower.proj[c][v];
    for (TBox* half : {&lower, &upper}) {
      // Empty values are trimmed from both ends, so that later cuts work on the occupied range.
      // Both halves hold pixels here, so trimming cannot use up a whole axis.
      for (int c = 0; c < 3; ++c) {
        int lo = half->low[c], hi = half->high[c];
        while (lo < hi && half->proj[c][lo] == 0) ++lo;
        while (hi > lo && half->proj[c][hi - 1] == 0) --hi;
        half->low[c] = lo;
        half->high[c] = hi;
      }
      Stats(*half);
    }
    return true;
  }

  // Tries all three axes and keeps the cut whose halves have the lowest combined score; on a tie
  // the earlier axis wins. The lower half replaces the box and the upper goes to boxes[made],
  // which the caller then counts. A box that cannot be cut gets score 0, or Build would pick it
  // for ever.
  bool Split(int index) {
    TBox& box = boxes[static_cast<size_t>(index)];
    if (box.score == 0 || box.count == 0) {
      box.score = 0;
      return false;
    }
    TBox lowers[3], uppers[3];
    double ratings[3];
    for (int a = 0; a < 3; ++a)
      ratings[a] = Cut(box, a, lowers[a], uppers[a]) ? lowers[a].score + uppers[a].score : kFailedCut;
    int chosen = -1;
    for (int a = 0; a < 3 && chosen < 0; ++a) {
      if (ratings[a] >= kFailedCut) continue;
      bool lowest = true;
      for (int o = 0; o < 3; ++o)
        if (o != a && ratings[a] > ratings[o]) lowest = false;
      if (lowest) chosen = a;
    }
    if (chosen < 0) {
      box.score = 0;
      return false;
    }
    boxes[static_cast<size_t>(made)] = uppers[chosen];
    boxes[static_cast<size_t>(index)] = lowers[chosen];
    return true;
  }

  // Splits the box with the highest score until there are enough boxes or none can be split. In
  // the second case the palette entries from made on are left untouched.
  void Build(TPxBitmap* image, int colorCount, TRGBColor* palette) {
    wanted = colorCount;
    boxes.assign(static_cast<size_t>(std::max(colorCount, 1)), TBox{});
    const int w = image->Width(), h = image->Height();
    pixelCount = static_cast<int64_t>(w) * h;
    TBox& first = boxes[0];
    for (int y = 0; y < h; ++y) {
      const auto* p = reinterpret_cast<const TRGBColor*>(image->ScanLine(y));
      for (int x = 0; x < w; ++x) {
        const int r = p[x].r >> 3, g = p[x].g >> 3, b = p[x].b >> 3;
        ++histogram[static_cast<size_t>(CellIndex(r, g, b))];
        ++first.proj[0][r];
        ++first.proj[1][g];
        ++first.proj[2][b];
      }
    }
    first.count = static_cast<int>(std::min<int64_t>(pixelCount, INT_MAX));
    Stats(first);
    made = 1;
    while (made < colorCount) {
      int pick = -1;
      for (int i = 0; i < made; ++i)
        if (boxes[static_cast<size_t>(i)].score > 0 &&
            (pick < 0 || boxes[static_cast<size_t>(i)].score > boxes[static_cast<size_t>(pick)].score))
          pick = i;
      if (pick < 0) break;
      if (Split(pick)) ++made;
    }
    for (int i = 0; i < made; ++i) {
      const TBox& box = boxes[static_cast<size_t>(i)];
      // The rounded mean is scaled back by 8 to undo the >> 3 above: 255 falls in cell value 31
      // and comes back as 248.
      palette[i] = MakeRGBColor(static_cast<uint8_t>(RoundEven(box.mean[0]) * 8),
                                static_cast<uint8_t>(RoundEven(box.mean[1]) * 8),
                                static_cast<uint8_t>(RoundEven(box.mean[2]) * 8));
      for (int r = box.low[0]; r < box.high[0]; ++r)
        for (int g = box.low[1]; g < box.high[1]; ++g)
          for (int b = box.low[2]; b < box.high[2]; ++b)
            inverseMap[static_cast<size_t>(CellIndex(r, g, b))] = static_cast<uint8_t>(i);
    }
  }
};

// ---------------------------------------------------------------------------

TPxQuantizer::TPxQuantizer(TPxBitmap* bitmap, TRGBColor* palette, int colorCount, int quality)
    : FColorCount(std::clamp(colorCount, 1, 1024)), FImage(bitmap) {
  if (!bitmap || !palette) return;
  FGray = bitmap->IsGrayScale();
  const TPxBitmapPixelFormat format = bitmap->PixelFormat();
  if (format == px8p) {
    FImageIsPalette = true;
    const int count = bitmap->PaletteCount();
    FImagePalette.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) FImagePalette[static_cast<size_t>(i)] = bitmap->GetPaletteColor(i);
    TRGBColor last{};
    for (int i = 0; i < FColorCount; ++i) {
      if (i < count) last = FImagePalette[static_cast<size_t>(i)];
      palette[i] = last;
    }
    return;
  }
  if (FGray) {
    for (int i = 0; i < FColorCount; ++i) {
      // Four colours give 0, 64, 128 and 192. ColorIndex inverts this with r * 4 / 256, so the two
      // formulas must change together.
      const auto v = static_cast<uint8_t>(256 * i / FColorCount);
      palette[i] = MakeRGBColor(v, v, v);
    }
    return;
  }
  // From here on rows are read as TRGBColor, so the bitmap must be 24-bit.
  if (CollectExactColors(palette)) return;
  if (FColorCount < 128) {
    FAlgorithm = 1;
    FBoxes = std::make_unique<TBoxState>();
    FBoxes->Build(bitmap, FColorCount, palette);
  } else {
    FAlgorithm = 0;
    // Each call needs the one before: Learn the sizes and rates, Finish the trained neurons,
    // BuildGreenIndex the byte values and noted indices.
    FNeural = std::make_unique<TNeuralState>();
    FNeural->Setup(FColorCount, bitmap->Width(), bitmap->Height(), quality);
    FNeural->Learn(bitmap);
    FNeural->Finish(palette);
    FNeural->BuildGreenIndex();
  }
}

TPxQuantizer::~TPxQuantizer() = default;

int TPxQuantizer::BoxCount() const { return FBoxes ? FBoxes->made : 0; }
int TPxQuantizer::SamplingFactor() const { return FNeural ? FNeural->samplingFactor : 0; }

namespace {
inline uint32_t HashColor(uint32_t packed) { return (packed * 2654435761u) >> 16; }
}  // namespace

// Gathers the distinct colours, in order of first appearance, in an open-addressed hash table. At
// one colour too many it empties the table and returns false; the palette is written only at the
// end, so it is untouched then.
bool TPxQuantizer::CollectExactColors(TRGBColor* palette) {
  // A power of two, so that the mask can wrap a probe, and at least twice the colour count, so
  // that an empty slot always ends one: 200 colours give 512 slots.
  size_t slots = 16;
  while (slots < static_cast<size_t>(FColorCount) * 2) slots <<= 1;
  FExactKeys.assign(slots, 0);
  FExactIndex.assign(slots, 0);
  FExact.clear();
  FExact.reserve(static_cast<size_t>(FColorCount));
  const size_t mask = slots - 1;
  const int w = FImage->Width(), h = FImage->Height();
  uint32_t lastPacked = 0xFFFFFFFFu;
  for (int y = 0; y < h; ++y) {
    const auto* p = reinterpret_cast<const TRGBColor*>(FImage->ScanLine(y));
    for (int x = 0; x < w; ++x) {
      const uint32_t packed = PackRGBColor(p[x]);
      if (packed == lastPacked) continue;
      lastPacked = packed;
      size_t slot = HashColor(packed) & mask;
      while (FExactKeys[slot] != 0 && FExactKeys[slot] != packed + 1) slot = (slot + 1) & mask;
      if (FExactKeys[slot] != 0) continue;
      if (static_cast<int>(FExact.size()) >= FColorCount) {
        FExact.clear();
        FExactKeys.clear();
        FExactIndex.clear();
        return false;
      }
      // Stored plus one because 0 marks an empty slot; a packed value of 0 would otherwise look
      // like no entry.
      FExactKeys[slot] = packed + 1;
      FExactIndex[slot] = static_cast<int>(FExact.size());
      FExact.push_back(p[x]);
    }
  }
  for (size_t i = 0; i < FExact.size(); ++i) palette[i] = FExact[i];
  FHasExact = true;
  return true;
}

// Follows the same probe path as CollectExactColors. Gives -1 for a colour the image does not
// hold, or when no table is kept.
int TPxQuantizer::ExactIndex(uint32_t packed) const {
  if (FExactKeys.empty()) return -1;
  const size_t mask = FExactKeys.size() - 1;
  size_t slot = HashColor(packed) & mask;
  while (FExactKeys[slot] != 0) {
    if (FExactKeys[slot] == packed + 1) return FExactIndex[slot];
    slot = (slot + 1) & mask;
  }
  return -1;
}

// Gives a gray 24-bit image its own levels if they fit in the palette; otherwise the levels are
// spread from 0 to 255. FGrayIndex holds bytes, hence the limit of 256 colours. A false return
// changes nothing.
bool TPxQuantizer::SpreadGrayLevels(TRGBColor* palette) {
  if (!FGray || FImageIsPalette || !FImage || !palette || FColorCount > 256) return false;
  std::vector<int> levels;
  if (FImage->PixelFormat() == px24RGB) {
    bool seen[256] = {};
    const int w = FImage->Width(), h = FImage->Height();
    int count = 0;
    for (int y = 0; y < h && count <= FColorCount; ++y) {
      const auto* p = reinterpret_cast<const TRGBColor*>(FImage->ScanLine(y));
      for (int x = 0; x < w; ++x)
        if (!seen[p[x].r]) {
          seen[p[x].r] = true;
          if (++count > FColorCount) break;
        }
    }
    if (count <= FColorCount)
      for (int v = 0; v < 256; ++v)
        if (seen[v]) levels.push_back(v);
  }
  const bool exact = !levels.empty();
  if (levels.empty()) {
    // Both ends of the range are used: four colours give 0, 256 / 3 = 85, 511 / 3 = 170 and 766 /
    // 3 = 255. A single colour is handled apart to avoid dividing by zero.
    for (int i = 0; i < FColorCount; ++i)
      levels.push_back(FColorCount == 1 ? 0 : (255 * i + (FColorCount - 1) / 2) / (FColorCount - 1));
  }
  const int n = static_cast<int>(levels.size());
  for (int i = 0; i < FColorCount; ++i) {
    const auto v = static_cast<uint8_t>(levels[static_cast<size_t>(std::min(i, n - 1))]);
    palette[i] = MakeRGBColor(v, v, v);
  }
  // Each level goes to the nearest entry.
  FGrayIndex.assign(256, 0);
  // The levels rise, so k only moves forward as v grows. The <= sends a tie to the higher level:
  // between 0 and 10, 5 goes to 10.
  int k = 0;
  for (int v = 0; v < 256; ++v) {
    while (k + 1 < n && std::abs(levels[static_cast<size_t>(k + 1)] - v) <= std::abs(levels[static_cast<size_t>(k)] - v))
      ++k;
    FGrayIndex[static_cast<size_t>(v)] = static_cast<uint8_t>(k);
  }
  FHasExact = exact;
  return true;
}

int TPxQuantizer::ColorIndex(const TRGBColor& color) {
  // Must come before the FHasExact test: SpreadGrayLevels can set that flag without filling the
  // exact table, and ExactIndex would then answer -1.
  if (!FGrayIndex.empty()) return FGrayIndex[color.r];
  if (FHasExact) return ExactIndex(PackRGBColor(color));
  if (FGray && !FImageIsPalette) return color.r * FColorCount / 256;
  if (FBoxes) return FBoxes->inverseMap[static_cast<size_t>(CellIndex(color.r >> 3, color.g >> 3, color.b >> 3))];
  if (FNeural) return FNeural->Search(color.b, color.g, color.r);
  if (FImageIsPalette) {
    // Only the entries written into the caller's palette are candidates, so
    // the index always names one of them: the first equal entry, else the
    // nearest by the sum of the channel differences.
    const int n = std::min(FColorCount, static_cast<int>(FImagePalette.size()));
    int best = 0, bestDist = INT_MAX;
    for (int i = 0; i < n; ++i) {
      const TRGBColor& p = FImagePalette[static_cast<size_t>(i)];
      if (p == color) return i;
      const int d = std::abs(p.r - color.r) + std::abs(p.g - color.g) + std::abs(p.b - color.b);
      if (d < bestDist) {
        bestDist = d;
        best = i;
      }
    }
    return best;
  }
  return -1;
}
