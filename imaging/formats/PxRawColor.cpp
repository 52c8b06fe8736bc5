/*
 * Turns sensor samples into a finished bitmap, working in place on the context's image.
 * ScaleRawColors removes the black level and applies the white balance, RawDemosaic fills in the
 * colours a pixel did not sample, and ConvertRawToRgb leaves RGB in samples 0 to 2 and a
 * brightness in sample 3. WriteRawOutput needs that brightness and the histogram to choose its
 * tone factors, so it depends on ConvertRawToRgb having run. The matrix functions only fill
 * c.matrix for that conversion, while FujiRotate works on the bitmap afterwards.
 */
#include "imaging/formats/PxRawColor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "imaging/model/PxBitmap.h"
#include "imaging/proc/PxBits.h"

namespace {

// Clamps v to 0 .. hi in double, then truncates; NaN gives 0.
inline int64_t ClampTrunc(double v, double hi) {
  if (!(v > 0)) return 0;
  if (v > hi) v = hi;
  return int64_t(v);
}

// Turning useMatrix on has two more effects: ScaleRawColors leaves out redScale and blueScale, and
// ConvertRawToRgb no longer averages samples 1 and 3.
void SetMatrix(CameraRawContext& c, const float (*m)[4]) {
  std::memcpy(c.matrix, m, sizeof c.matrix);
  c.useMatrix = 1;
}

}  // namespace

void Coolpix950Matrix(CameraRawContext& c) {
  static const float m[3][4] = {{-1.93628f, 1.800443f, -1.448486f, 2.584324f},
                                {1.405365f, -0.524955f, -0.28909f, 0.40868f},
                                {-1.204965f, 1.082304f, 2.941367f, -1.818705f}};
  SetMatrix(c, m);
}

void SonyF828Matrix(CameraRawContext& c) {
  static const float m[3][4] = {{1.321918f, 0, 0.149829f, -0.471747f},
                                {-0.288764f, 1.129213f, -0.486517f, 0.646067f},
                                {0.061336f, -0.199343f, 1.138007f, 0}};
  SetMatrix(c, m);
}

// Blends two matrices whose rows each sum to 1, so the result keeps equal samples grey for any
// weight. Weight 0.5 gives a first row of 1.625, 0.375, -0.875, -0.125.
void KodakDc20Matrix(CameraRawContext& c, float weight) {
  static const float a[3][4] = {{2.25f, 0.75f, -1.75f, -0.25f}, {-0.25f, 0.75f, 0.75f, -0.25f}, {-0.25f, -1.75f, 0.75f, 2.25f}};
  static const float b[3][4] = {{1, 0, 0, 0}, {0, 0.5f, 0.5f, 0}, {0, 0, 0, 1}};
  float m[3][4];
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 4; ++k) m[r][k] = weight * a[r][k] + (1 - weight) * b[r][k];
  SetMatrix(c, m);
}

// Takes preMul as it stands at the call; a later change of preMul does not reach the matrix.
void FoveonMatrix(CameraRawContext& c) {
  static const float f[3][3] = {{2.034395f, -0.727533f, -0.3067457f},
                                {-0.2287194f, 1.231793f, -0.0028293f},
                                {-0.0086152f, -0.153336f, 1.161781f}};
  float m[3][4] = {};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) m[i][k] = c.preMul[i] * f[i][k];
  SetMatrix(c, m);
}

// Four colours overdetermine RGB, so each colour k is left out in turn, the remaining 3 x 3 system
// is inverted, and the four inverses are added up. Dividing each row by its sum then makes equal
// samples come out grey.
void GmcyInverseMatrix(CameraRawContext& c) {
  static const double g[4][3] = {{0.11, 0.86, 0.08}, {0.5, 0.29, 0.51}, {0.11, 0.92, 0.75}, {0.81, 0.98, 0.08}};
  double out[3][4] = {};
  for (int k = 0; k < 4; ++k) {
    double a[3][3], inv[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int j = 0; j < 3; ++j)
      for (int x = 0; x < 3; ++x) a[j][x] = g[j < k ? j : j + 1][x];
    for (int j = 0; j < 3; ++j) {
      // There is no row exchange, so a changed table must still give non-zero pivots for each
      // colour left out.
      const double d = a[j][j];
      for (int x = 0; x < 3; ++x) {
        a[j][x] /= d;
        inv[j][x] /= d;
      }
      for (int r = 0; r < 3; ++r) {
        if (r == j) continue;
        const double f = a[r][j];
        for (int x = 0; x < 3; ++x) {
          a[r][x] -= f * a[j][x];
          inv[r][x] -= f * inv[j][x];
        }
      }
    }
    // Puts the columns back in place around the colour left out: for k = 1, columns 0, 1, 2 go to
    // 0, 2, 3.
    for (int j = 0; j < 3; ++j)
      for (int r = 0; r < 3; ++r) out[r][j < k ? j : j + 1] += inv[r][j];
  }
  for (int r = 0; r < 3; ++r) {
    const double sum = out[r][0] + out[r][1] + out[r][2] + out[r][3];
    for (int k = 0; k < 4; ++k) c.matrix[r][k] = float(out[r][k] / sum);
  }
  c.useMatrix = 1;
}

void ScaleRawColors(CameraRawContext& c) {
  // This changes the context, so a second call on the same image would subtract the black level
  // again.
  c.maximum -= c.black;
  const int colors = std::clamp(c.colors, 1, 4);
  if (c.autoWhiteBalance || (c.cameraWhiteBalance && c.cameraRed == -1)) {
    double sum[4] = {};
    int64_t count[4] = {};
    for (const auto& px : c.image)
      for (int k = 0; k < colors; ++k) {
        int v = px[size_t(k)];
        // A 0 counts as a colour this pixel did not sample. Values within 100 of the white level
        // are left out too, as clipped samples would distort the averages. Averages of 500, 1000
        // and 800 give factors 2, 1 and 1.25.
        if (v == 0) continue;
        v -= c.black;
        if (v > c.maximum - 100) continue;
        if (v < 0) v = 0;
        sum[k] += v;
        ++count[k];
      }
    double avg[4] = {}, m = 0;
    for (int k = 0; k < colors; ++k) {
      avg[k] = count[k] ? sum[k] / double(count[k]) : 0;
      m = std::max(m, avg[k]);
    }
    // A colour without samples, or with an average of 0, keeps its factor.
    for (int k = 0; k < colors; ++k)
      if (avg[k] > 0) c.preMul[k] = float(m / avg[k]);
  }
  if (c.cameraWhiteBalance && c.cameraRed != -1) {
    double sum[4] = {};
    int count[4] = {};
    for (int r = 0; r < 8; ++r)
      for (int k = 0; k < 8; ++k) {
        const int col = RawColor(c, r, k);
        ++count[col];
        const int v = c.whiteSample[r][k] - c.black;
        if (v > 0) sum[col] += v;
      }
    double avg[4] = {}, lo = 0, hi = 0;
    for (int k = 0; k < colors; ++k) {
      avg[k] = count[k] ? sum[k] / count[k] : 0;
      lo = k == 0 ? avg[k] : std::min(lo, avg[k]);
      hi = std::max(hi, avg[k]);
    }
    // The white sample is used only if each colour has an average above 0, which also keeps the
    // division defined; otherwise the camera's red and blue factors apply, unless one of them is
    // 0.
    if (lo > 0) {
      for (int k = 0; k < colors; ++k) c.preMul[k] = float(hi / avg[k]);
    } else if (c.cameraRed != 0 && c.cameraBlue != 0) {
      c.preMul[0] = c.cameraRed;
      c.preMul[1] = 1;
      c.preMul[2] = c.cameraBlue;
      c.preMul[3] = 1;
    }
  }
  if (!c.useMatrix) {
    c.preMul[0] *= c.redScale;
    c.preMul[2] *= c.blueScale;
  }
  const double maxv = std::max(c.maximum, 0);
  double mul[4];
  for (int k = 0; k < 4; ++k) mul[k] = c.preMul[k];
  for (auto& px : c.image)
    for (int k = 0; k < colors; ++k) {
      const int v = px[size_t(k)];
      if (!v) continue;
      px[size_t(k)] = uint16_t(ClampTrunc(double(v - c.black) * mul[k], maxv));
    }
}

// Fills each missing colour with the weighted mean of the neighbours that sampled it, edge
// neighbours counting 2 and corners 1. In a red-green-blue mosaic a red pixel takes green from
// four edges (total 8) and blue from four corners (total 4). The one-pixel border is left as it
// is, and the image must be c.width pixels wide in memory.
void RawDemosaic(CameraRawContext& c) {
  struct TNeighbour {
    int offset;
    int color;
    int weight;
  };
  struct TPhase {
    TNeighbour n[8];
    int total[4];
    int own;
  };
  const int w = c.width, h = c.height;
  if (w < 3 || h < 3) return;
  TPhase phases[16];
  for (int pr = 0; pr < 8; ++pr)
    for (int pc = 0; pc < 2; ++pc) {
      TPhase& ph = phases[pr * 2 + pc];
      std::memset(ph.total, 0, sizeof ph.total);
      ph.own = RawColor(c, pr, pc);
      int i = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if (!dy && !dx) continue;
          TNeighbour& nb = ph.n[i++];
          nb.offset = dy * w + dx;
          // The filter pattern repeats every 8 rows and 2 columns; adding one period keeps the
          // indexes from going negative without changing the colour.
          nb.color = RawColor(c, pr + 8 + dy, pc + 2 + dx);
          nb.weight = (dy == 0 || dx == 0) ? 2 : 1;
          if (nb.color != ph.own) ph.total[nb.color] += nb.weight;
        }
    }
  const int colors = std::clamp(c.colors, 1, 4);
  auto* img = c.image.data();
  for (int row = 1; row < h - 1; ++row) {
    for (int col = 1; col < w - 1; ++col) {
      const TPhase& ph = phases[(row & 7) * 2 + (col & 1)];
      auto& px = img[size_t(row) * size_t(w) + size_t(col)];
      int sum[4] = {};
      for (const TNeighbour& nb : ph.n) sum[nb.color] += img[size_t(int64_t(row) * w + col + nb.offset)][size_t(nb.color)] * nb.weight;
      // The pixel's own colour is never written, and neighbours are read only in theirs, so
      // working in place does not feed results back into later pixels.
      for (int k = 0; k < colors; ++k)
        if (k != ph.own && ph.total[k]) px[size_t(k)] = uint16_t(sum[k] / ph.total[k]);
    }
  }
}

void ConvertRawToRgb(CameraRawContext& c, std::vector<uint32_t>& histogram) {
  histogram.assign(8192, 0);
  const int colors = std::clamp(c.colors, 1, 4);
  const double maxv = std::max(c.maximum, 0);
  for (int row = c.trim; row < c.height - c.trim; ++row)
    for (int col = c.trim; col < c.width - c.trim; ++col) {
      auto& s = c.image[size_t(row) * size_t(c.width) + size_t(col)];
      // Must come before sample 3 is overwritten with the brightness below.
      if (colors == 4 && !c.useMatrix) s[1] = uint16_t((s[1] + s[3]) >> 1);
      double rgb[3];
      bool set = true;
      if (colors == 1) {
        rgb[0] = rgb[1] = rgb[2] = s[0];
      } else if (c.useMatrix) {
        for (int r = 0; r < 3; ++r) {
          double v = 0;
          for (int k = 0; k < colors; ++k) v += double(s[size_t(k)]) * c.matrix[r][k];
          rgb[r] = v;
        }
      } else if (c.isCMY) {
        const double s0 = s[0], s1 = s[1], s2 = s[2];
        rgb[0] = s0 + s1 - s2;
        rgb[1] = s1 + s2 - s0;
        rgb[2] = s2 + s0 - s1;
      } else {
        set = false;
      }
      if (set)
        for (int r = 0; r < 3; ++r) s[size_t(r)] = uint16_t(ClampTrunc(rgb[r], maxv));
      const int64_t sq = int64_t(s[0]) * s[0] + int64_t(s[1]) * s[1] + int64_t(s[2]) * s[2];
      // Half the length of the RGB vector, which fits 16 bits even for three samples of 65535.
      // Grey 1000 gives 1732 / 2 = 866 and falls in bin 108.
      s[3] = uint16_t(ClampTrunc(std::sqrt(double(sq)) / 2, 65535));
      ++histogram[s[3] >> 3];
    }
}

void WriteRawOutput(CameraRawContext& c, const std::vector<uint32_t>& histogram, TPxBitmap& bitmap, bool bits48) {
  const double area = double(c.width) * double(c.height);
  const int64_t perc = int64_t(area * (std::strcmp(c.make, "FUJIFILM") == 0 ? 0.005 : 0.01));
  int64_t total = 0;
  int val = 8191;
  for (; val > 0; --val) {
    total += histogram[size_t(val)];
    if (total > perc) break;
  }
  // The loop stops at the bin where more than 1 % of the pixels (0.5 % for FUJIFILM) are at least
  // as bright. A bin spans 8 units of half length, so times 16 gives the full length.
  int white = val * 16;
  if (white == 0) white = 1;
  const double mul = double(c.brightness) * 442.0 / white;
  const double gamma = c.gamma;
  std::vector<double> tone;
  try {
    tone.resize(65536);
  } catch (const std::bad_alloc&) {
    RawOutOfMemory(bits48 ? "WritePpm16()" : "WritePpm()");
  }
  // With gamma below 1 the power of 0 would be infinite.
  tone[0] = 0;
  for (int i = 1; i < 65536; ++i) {
    // The factor for a pixel of length 2 * i. With white 16000, brightness 1 and i = 8000 it is
    // 442 / 16000, which takes a grey of 9238 to 255. One factor serves all three samples, so
    // their ratios stay.
    double t = std::pow(2.0 * i / white, gamma - 1) * mul;
    tone[size_t(i)] = bits48 ? t / 255 * 65535 : t;
  }
  const int ow = c.width - 2 * c.trim, oh = c.height - 2 * c.trim;
  const int xmag = std::max(c.xmag, 1), ymag = std::max(c.ymag, 1);
  if (ow <= 0 || oh <= 0) {
    bitmap.FreeImage(true);
    return;
  }
  bitmap.Allocate(ow * xmag, oh * ymag, bits48 ? pxRGB48 : px24RGB);
  const double top = bits48 ? 65535 : 255;
  std::vector<uint16_t> row;
  try {
    row.resize(size_t(ow) * size_t(xmag) * 3);
  } catch (const std::bad_alloc&) {
    RawOutOfMemory(bits48 ? "WritePpm16()" : "WritePpm()");
  }
  std::vector<uint8_t> row8(bits48 ? 0 : row.size());
  for (int y = 0; y < oh; ++y) {
    const auto* src = c.image.data() + size_t(y + c.trim) * size_t(c.width) + size_t(c.trim);
    size_t o = 0;
    for (int x = 0; x < ow; ++x) {
      const auto& s = src[x];
      const double t = tone[s[3]];
      uint16_t v[3];
      for (int k = 0; k < 3; ++k) v[k] = uint16_t(ClampTrunc(s[size_t(k)] * t, top));
      for (int m = 0; m < xmag; ++m) {
        row[o++] = v[0];
        row[o++] = v[1];
        row[o++] = v[2];
      }
    }
    for (int m = 0; m < ymag; ++m) {
      uint8_t* dst = bitmap.ScanLine(y * ymag + m);
      if (bits48) {
        std::memcpy(dst, row.data(), row.size() * 2);
      } else {
        if (m == 0)
          for (size_t i = 0; i < row.size(); ++i) row8[i] = uint8_t(row[i]);
        CopySwapRedBlue(dst, row8.data(), ow * xmag);
      }
    }
  }
}

namespace {

// Copies the slanted picture into a grid of M rows and N columns, then spreads that grid over
// twice the width and fills the gaps by averaging. L and N are the first and last non-black pixels
// of the top row, so the picture's extent is taken from its content.
template <typename T>
void FujiRotateT(TPxBitmap& bitmap) {
  const int W = bitmap.Width(), H = bitmap.Height();
  auto px = [&](int y, int x) { return reinterpret_cast<const T*>(bitmap.ScanLine(y)) + size_t(x) * 3; };
  auto black = [](const T* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0; };
  int L = -1;
  for (int x = 0; x < W; ++x)
    if (!black(px(0, x))) {
      L = x;
      break;
    }
  if (L < 0) return;
  int N = 0;
  for (int x = W - 1; x >= 1; --x)
    if (!black(px(0, x))) {
      N = x;
      break;
    }
  const int64_t M = 2 * int64_t(W - L) - 4;
  if (N == 0 || M < 2 || int64_t(N) * M > RawMaxPixels * 4) return;
  std::vector<T> work(size_t(N) * size_t(M) * 3, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Source diagonals become grid rows and columns. With N = 100, pixel x 60, y 50 goes to row
      // 15, column 54; one step down and right goes to row 17 of the same column.
      const int64_t g = int64_t(y) + x - N + 5;
      const int64_t o = (int64_t(x) + N - y - 1) / 2;
      if (g >= 0 && g < M && o >= 0 && o < N) std::memcpy(&work[(size_t(g) * size_t(N) + size_t(o)) * 3], px(y, x), sizeof(T) * 3);
    }
  const TPxBitmapPixelFormat fmt = bitmap.PixelFormat();
  const int outW = 2 * N, outH = int(M - 1);
  TPxBitmap out;
  out.Allocate(outW, outH, fmt);
  std::vector<T> buffer(size_t(outW) * 3, 0);
  const int64_t cells = int64_t(N) * M;
  auto cell = [&](int64_t index) -> const T* { return index >= 0 && index < cells ? &work[size_t(index) * 3] : nullptr; };
  for (int k = 0; k < outH; ++k) {
    const int64_t j = k + 1;
    for (int l = 1; l < outW; ++l) {
      const int64_t half = l / 2;
      // Grid cells land where row and column parity agree, like one colour of a chessboard. The
      // other places take the mean of the cells above, below, left and right, a cell outside the
      // grid counting as 0.
      if (((j + l) & 1) == 0) {
        std::memcpy(&buffer[size_t(l) * 3], &work[(size_t(j) * size_t(N) + size_t(half)) * 3], sizeof(T) * 3);
      } else if (j <= M - 2 && l <= outW - 2) {
        const T* a = cell((j - 1) * N + half);
        const T* b = cell((j + 1) * N + half);
        const int64_t at = j * N + half - (j & 1);
        const T* d = cell(at);
        const T* e = cell(at + 1);
        for (int s = 0; s < 3; ++s) {
          const uint32_t sum = uint32_t(a ? a[s] : 0) + (b ? b[s] : 0) + (d ? d[s] : 0) + (e ? e[s] : 0);
          buffer[size_t(l) * 3 + size_t(s)] = T(sum >> 2);
        }
      }
    }
    std::memcpy(out.ScanLine(k), buffer.data(), buffer.size() * sizeof(T));
  }
  out.MoveStorageTo(&bitmap);
}

}  // namespace

void FujiRotate(TPxBitmap& bitmap) {
  if (bitmap.IsEmpty()) return;
  if (bitmap.PixelFormat() == pxRGB48)
    FujiRotateT<uint16_t>(bitmap);
  else if (bitmap.PixelFormat() == px24RGB)
    FujiRotateT<uint8_t>(bitmap);
}
