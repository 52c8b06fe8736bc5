// Developing camera RAW files: colour steps against formulas computed here
// in double precision, the Foveon interpolation, the 45-degree turn, the
// CIFF preview reader and whole files through LoadCameraRaw, detection and
// the image I/O.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <ctime>
#include <thread>

#include <unistd.h>

#include "imaging/formats/PxCameraRaw.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxJpeg.h"
#include "imaging/formats/PxRawColor.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxTagsHandler.h"
#include "tests/formats/RawDevelopUtil.h"

using namespace rawtest;

namespace {

// A working image of h x w with every pixel's own colour set to v.
void Flat(CameraRawContext& c, int h, int w, uint32_t filters, unsigned v, int colors = 3) {
  c.height = h;
  c.width = w;
  c.filters = filters;
  c.colors = colors;
  c.shrink = 0;
  RawAllocImage(c);
  for (int r = 0; r < h; ++r)
    for (int k = 0; k < w; ++k) {
      auto& px = c.image[size_t(r) * size_t(w) + size_t(k)];
      if (filters)
        px[size_t(RawColor(c, r, k))] = uint16_t(v);
      else
        for (int i = 0; i < colors; ++i) px[size_t(i)] = uint16_t(v);
    }
}

// Steps 10 to 13 of the reader on a prepared context.
void Develop(CameraRawContext& c, TPxBitmap& out, bool bits48) {
  ScaleRawColors(c);
  c.trim = 0;
  if (c.filters) {
    c.trim = 1;
    RawDemosaic(c);
  }
  std::vector<uint32_t> hist;
  ConvertRawToRgb(c, hist);
  WriteRawOutput(c, hist, out, bits48);
}

// The output value of a flat field of rgb (r, g, b) in a picture of n
// pixels (all in one histogram bucket), computed in double precision.
int Expected(double s, double r, double g, double b, double gamma, double brightness, bool bits48) {
  const int bright = int(std::sqrt(r * r + g * g + b * b) / 2);
  int white = (bright >> 3) * 16;
  if (white == 0) white = 1;
  double t = std::pow(2.0 * bright / white, gamma - 1) * brightness * 442 / white;
  if (bits48) t = t / 255 * 65535;
  const double v = s * t;
  const double top = bits48 ? 65535 : 255;
  return int(v > top ? top : v);
}

int Sample(TPxBitmap& b, int x, int y, int k) {
  if (b.PixelFormat() == pxRGB48) return reinterpret_cast<const uint16_t*>(b.ScanLine(y))[x * 3 + k];
  return b.ScanLine(y)[x * 3 + (2 - k)];  // blue, green, red in memory
}

}  // namespace

TEST(RawColor, FlatFieldInEveryPhase) {
  const uint32_t phases[] = {0x94949494u, 0x61616161u, 0x49494949u, 0x16161616u};
  for (uint32_t f : phases)
    for (bool bits48 : {false, true})
      for (bool matrix : {false, true}) {
        SCOPED_TRACE(testing::Message() << std::hex << f << " 48:" << bits48 << " matrix:" << matrix);
        CameraRawContext c;
        Flat(c, 10, 12, f, 3000);
        if (matrix) {
          const float m[3][4] = {{1.2f, -0.1f, -0.1f, 0}, {-0.2f, 1.3f, -0.1f, 0}, {0, -0.3f, 1.3f, 0}};
          std::memcpy(c.matrix, m, sizeof m);
          c.useMatrix = 1;
        }
        TPxBitmap out;
        Develop(c, out, bits48);
        ASSERT_EQ(out.Width(), 10);
        ASSERT_EQ(out.Height(), 8);
        double rgb[3] = {3000, 3000, 3000};
        if (matrix) {
          for (int r = 0; r < 3; ++r) {
            double v = 0;
            for (int k = 0; k < 3; ++k) v += 3000.0 * double(c.matrix[r][k]);
            rgb[r] = int(std::clamp(v, 0.0, 16384.0));
          }
        }
        for (int k = 0; k < 3; ++k) {
          const int want = Expected(rgb[k], rgb[0], rgb[1], rgb[2], 0.6, 1.0, bits48);
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 10; ++x) ASSERT_NEAR(Sample(out, x, y, k), want, 1) << x << "," << y;
        }
      }
}

TEST(RawColor, LinearRampSurvivesDemosaicing) {
  CameraRawContext c;
  c.height = 9;
  c.width = 11;
  c.filters = 0x94949494u;
  RawAllocImage(c);
  for (int r = 0; r < 9; ++r)
    for (int k = 0; k < 11; ++k) c.image[size_t(r) * 11 + size_t(k)][size_t(RawColor(c, r, k))] = uint16_t(1000 + 40 * k + 8 * r);
  RawDemosaic(c);
  for (int r = 1; r < 8; ++r)
    for (int k = 1; k < 10; ++k)
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(c.image[size_t(r) * 11 + size_t(k)][size_t(ch)], 1000 + 40 * k + 8 * r) << r << "," << k;
}

TEST(RawColor, GmcyInverseAgainstCofactors) {
  const double g[4][3] = {{0.11, 0.86, 0.08}, {0.5, 0.29, 0.51}, {0.11, 0.92, 0.75}, {0.81, 0.98, 0.08}};
  double want[3][4] = {};
  for (int k = 0; k < 4; ++k) {
    double a[3][3];
    for (int j = 0; j < 3; ++j)
      for (int x = 0; x < 3; ++x) a[j][x] = g[j < k ? j : j + 1][x];
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    for (int r = 0; r < 3; ++r)
      for (int j = 0; j < 3; ++j) {
        // inverse[r][j] = cofactor[j][r] / det
        const int r1 = (j + 1) % 3, r2 = (j + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
        const double cof = a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1];
        want[r][j < k ? j : j + 1] += cof / det;
      }
  }
  for (auto& row : want) {
    const double s = row[0] + row[1] + row[2] + row[3];
    for (double& v : row) v /= s;
  }
  CameraRawContext c;
  GmcyInverseMatrix(c);
  EXPECT_TRUE(c.useMatrix);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(c.matrix[r][k], want[r][k], 1e-5) << r << "," << k;
}

TEST(RawColor, OutputEdgeCases) {
  // A brightness of white / 2 maps s to s x 442 / white.
  {
    CameraRawContext c;
    c.height = 2, c.width = 2, c.filters = 0;
    RawAllocImage(c);
    std::vector<uint32_t> hist(8192, 0);
    hist[8191] = 4;  // every pixel in the top bucket: white 8191 x 16
    const int white = 8191 * 16;
    for (auto& px : c.image) px = {100, 200, 300, uint16_t(white / 2)};
    TPxBitmap out;
    WriteRawOutput(c, hist, out, true);
    const double t = 442.0 / white / 255 * 65535;
    EXPECT_EQ(Sample(out, 0, 0, 0), int(100 * t));
    EXPECT_EQ(Sample(out, 1, 1, 2), int(300 * t));
  }
  // All black: white 1, every sample 0.
  {
    CameraRawContext c;
    Flat(c, 6, 6, 0x94949494u, 0);
    TPxBitmap out;
    Develop(c, out, false);
    EXPECT_EQ(out.Width(), 4);
    EXPECT_TRUE(out.IsAllZero());
  }
  // Monochrome: equal red, green and blue.
  {
    CameraRawContext c;
    Flat(c, 5, 5, 0, 2000, 1);
    for (size_t i = 0; i < c.image.size(); ++i) c.image[i][0] = uint16_t(500 + 100 * i);
    TPxBitmap out;
    Develop(c, out, false);
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(Sample(out, x, 2, 0), Sample(out, x, 2, 1));
      EXPECT_EQ(Sample(out, x, 2, 0), Sample(out, x, 2, 2));
    }
  }
  // ymag 2: every row twice.
  {
    CameraRawContext c;
    Flat(c, 4, 3, 0, 0);
    for (size_t i = 0; i < c.image.size(); ++i) c.image[i] = {uint16_t(1000 * i), 500, 700, 0};
    c.ymag = 2;
    TPxBitmap out;
    Develop(c, out, false);
    ASSERT_EQ(out.Height(), 8);
    for (int y = 0; y < 8; y += 2) EXPECT_EQ(std::memcmp(out.ScanLine(y), out.ScanLine(y + 1), 9), 0);
  }
  // Options no integer can hold give clamped, defined results.
  {
    CameraRawContext c;
    Flat(c, 6, 6, 0x94949494u, 4000);
    c.brightness = 1e30f;
    c.gamma = -50;
    c.redScale = std::numeric_limits<float>::infinity();
    TPxBitmap out;
    Develop(c, out, false);
    EXPECT_EQ(out.Width(), 4);
  }
}

TEST(RawColor, BalanceMends) {
  // Automatic balance: colour 2 has no sample at all and keeps factor 1.
  {
    CameraRawContext c;
    Flat(c, 4, 4, 0x94949494u, 0);
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) {
        const int col = RawColor(c, r, k);
        if (col == 0) c.image[size_t(r * 4 + k)][0] = 1000;
        if (col == 1) c.image[size_t(r * 4 + k)][1] = 2000;
      }
    c.autoWhiteBalance = 1;
    ScaleRawColors(c);
    EXPECT_FLOAT_EQ(c.preMul[0], 2.0f);
    EXPECT_FLOAT_EQ(c.preMul[1], 1.0f);
    EXPECT_FLOAT_EQ(c.preMul[2], 1.0f);
    EXPECT_EQ(c.image[0][0], 2000);
  }
  // Camera balance: a colour missing from the 8 x 8 sample counts as 0, so
  // the recorded multipliers are used.
  {
    CameraRawContext c;
    Flat(c, 4, 4, 0x94949494u, 100);
    for (auto& row : c.whiteSample)
      for (auto& v : row) v = 1000;
    c.colors = 4;
    c.cameraWhiteBalance = 1;
    c.cameraRed = 1.5f;
    c.cameraBlue = 2.5f;
    ScaleRawColors(c);
    EXPECT_FLOAT_EQ(c.preMul[0], 1.5f);
    EXPECT_FLOAT_EQ(c.preMul[2], 2.5f);
    EXPECT_FLOAT_EQ(c.preMul[3], 1.0f);
  }
  // Camera balance from the sample itself.
  {
    CameraRawContext c;
    Flat(c, 4, 4, 0x94949494u, 100);
    for (int r = 0; r < 8; ++r)
      for (int k = 0; k < 8; ++k) c.whiteSample[r][k] = uint16_t(RawColor(c, r, k) == 1 ? 2000 : 1000);
    c.cameraWhiteBalance = 1;
    ScaleRawColors(c);
    EXPECT_FLOAT_EQ(c.preMul[0], 2.0f);
    EXPECT_FLOAT_EQ(c.preMul[1], 1.0f);
    EXPECT_FLOAT_EQ(c.preMul[2], 2.0f);
  }
}

TEST(RawColor, FujiRotation) {
  const int W = 12, H = 30;
  TPxBitmap b(W, H, px24RGB);
  for (int y = 0; y < H; ++y) std::memset(b.ScanLine(y), 100, size_t(W) * 3);
  FujiRotate(b);
  const int N = W - 1, M = 2 * W - 4;
  ASSERT_EQ(b.Width(), 2 * N);
  ASSERT_EQ(b.Height(), M - 1);
  // The middle of the diamond is flat.
  for (int y = M / 2 - 2; y <= M / 2 + 2; ++y)
    for (int x = N - 3; x <= N + 1; ++x) EXPECT_EQ(b.ScanLine(y)[x * 3], 100) << x << "," << y;
  // A first row without a non-black pixel leaves the bitmap as it is.
  TPxBitmap dark(5, 4, pxRGB48);
  dark.Fill(0);
  reinterpret_cast<uint16_t*>(dark.ScanLine(2))[3] = 500;
  FujiRotate(dark);
  EXPECT_EQ(dark.Width(), 5);
  EXPECT_EQ(dark.Height(), 4);
  // One non-black pixel at index 0 only: N = 0, nothing to size from.
  TPxBitmap one(6, 3, px24RGB);
  one.Fill(0);
  one.ScanLine(0)[0] = 9;
  FujiRotate(one);
  EXPECT_EQ(one.Width(), 6);
}

TEST(RawFoveon, CurvesAndSmallPictures) {
  EXPECT_EQ(FoveonCurve(2, 25), 8);
  EXPECT_EQ(FoveonCurve(2, -25), -8);
  EXPECT_EQ(FoveonCurve(1, -3), -2);
  EXPECT_EQ(FoveonCurve(1, 71), 26);
  EXPECT_EQ(FoveonCurve(5, 109), 26);
  // Pictures too small for the noise steps still run the others.
  for (auto [h, w] : {std::pair{4, 7}, std::pair{7, 4}, std::pair{8, 8}}) {
    SCOPED_TRACE(testing::Message() << h << "x" << w);
    CameraRawContext c;
    Flat(c, h, w, 0, 5000);
    FoveonInterpolate(c);
    for (auto& px : c.image)
      for (int ch = 0; ch < 3; ++ch) {
        EXPECT_GT(px[size_t(ch)], 0);
        EXPECT_LE(px[size_t(ch)], 24100);
      }
  }
  // One pixel: only the sharpening and the colour transform apply.
  {
    const int weight[3][3][3] = {{{4141, 37726, 11265}, {-30437, 16066, -41102}, {326, -413, 362}},
                                 {{1770, -1316, 3480}, {-2139, 213, -4998}, {-2381, 3496, -2008}},
                                 {{-3838, -24025, -12968}, {20144, -12195, 30272}, {-631, -2025, 822}}};
    const double mul[3] = {1.0321, 1.0, 1.1124};
    const int trans[3][3] = {{7576, -2933, 1279}, {-11594, 29911, -12394}, {4000, -18850, 20772}};
    const int64_t ip = 5000, w0 = ip * ip >> 14, w2 = ip * w0 >> 14, w1 = ip * ip >> 14;
    const int64_t w[3] = {w0, w1, w2};
    int64_t s1[3];
    for (int k = 0; k < 3; ++k) {
      int64_t sum = 0;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) sum += weight[k][i][j] * w[i];
      const int64_t v = sum / 16384;
      s1[k] = int64_t(std::clamp(double(ip + v) * mul[k], 0.0, 32000.0));
    }
    CameraRawContext c;
    Flat(c, 1, 1, 0, 5000);
    FoveonInterpolate(c);
    for (int k = 0; k < 3; ++k) {
      const int64_t t = (trans[k][0] * s1[0] + trans[k][1] * s1[1] + trans[k][2] * s1[2] + 4096) / 8192;
      EXPECT_EQ(c.image[0][size_t(k)], std::clamp<int64_t>(t, 0, 24000)) << k;
    }
  }
}

TEST(RawFoveon, BrightPixelsStayDefined) {
  CameraRawContext c;
  Flat(c, 12, 12, 0, 65535);
  for (size_t i = 0; i < c.image.size(); i += 3) c.image[i] = {0, 65535, 12, 0};
  FoveonInterpolate(c);
  for (auto& px : c.image)
    for (int k = 0; k < 3; ++k) EXPECT_LE(px[size_t(k)], 65535);
}

// ---------------------------------------------------------------------------
// Whole files

namespace {

struct TLoad {
  TMemoryStream s;
  TPxIOParams params;
  TPxBitmap bitmap;
  TPxProgressRec rec;
  std::vector<int> percents;
  explicit TLoad(const Bytes& b) {
    s.WriteBuffer(b.data(), int64_t(b.size()));
    s.SetPosition(7);
    rec.Callback = [this](TImagoIO*, int p) { percents.push_back(p); };
  }
  void Run(bool paramsOnly = false) { LoadCameraRaw(s, &bitmap, params, paramsOnly, rec); }
};

Bytes FlatNucore(int w, int h, unsigned v) { return NucoreFile(w, h, std::vector<unsigned>(size_t(w) * size_t(h), v)); }

}  // namespace

TEST(RawReader, NucoreEndToEnd) {
  for (bool bits48 : {false, true}) {
    SCOPED_TRACE(bits48);
    TLoad l(FlatNucore(12, 10, 1000));
    l.params.NativePixelFormat = bits48;
    l.Run();
    ASSERT_FALSE(l.rec.Aborted());
    EXPECT_EQ(l.params.RawCamera, "Nucore RAW ");
    EXPECT_EQ(l.params.Width, 10);
    EXPECT_EQ(l.params.Height, 8);
    EXPECT_EQ(l.params.BitsPerSample, bits48 ? 16 : 8);
    EXPECT_EQ(l.params.SamplesPerPixel, 3);
    ASSERT_EQ(l.bitmap.Width(), 10);
    ASSERT_EQ(l.bitmap.Height(), 8);
    EXPECT_EQ(l.bitmap.PixelFormat(), bits48 ? pxRGB48 : px24RGB);
    const int want = Expected(4000, 4000, 4000, 4000, 0.6, 1.0, bits48);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 10; ++x)
        for (int k = 0; k < 3; ++k) ASSERT_NEAR(Sample(l.bitmap, x, y, k), want, 1);
    // Decoder progress below 50, then the frame's steps.
    ASSERT_GE(l.percents.size(), 5u);
    const std::vector<int> tail(l.percents.end() - 4, l.percents.end());
    EXPECT_EQ(tail, (std::vector<int>{70, 85, 90, 100}));
    for (size_t i = 0; i + 4 < l.percents.size(); ++i) EXPECT_LT(l.percents[i], 50);
  }
}

TEST(RawReader, HalfSizeParamsOnlyAndUnknown) {
  {
    TLoad l(FlatNucore(12, 10, 1000));
    l.params.RawHalfSize = true;
    l.Run();
    ASSERT_FALSE(l.rec.Aborted());
    EXPECT_EQ(l.bitmap.Width(), 6);  // no interpolation, no border
    EXPECT_EQ(l.bitmap.Height(), 5);
  }
  {
    TLoad l(FlatNucore(12, 10, 1000));
    l.bitmap.Allocate(3, 3, px8g);
    l.Run(true);
    EXPECT_FALSE(l.rec.Aborted());
    EXPECT_EQ(l.params.Width, 10);
    EXPECT_EQ(l.bitmap.Width(), 3);
    EXPECT_EQ(l.bitmap.PixelFormat(), px8g);
    EXPECT_EQ(l.percents.back(), 100);
  }
  {
    Bytes junk(3000, 0x37);
    TLoad l(junk);
    l.bitmap.Allocate(3, 3, px8g);
    l.Run();
    EXPECT_TRUE(l.rec.Aborted());
    EXPECT_EQ(l.bitmap.Width(), 3);
    l.s.SetPosition(123);
    EXPECT_FALSE(IsCameraRaw(l.s));
    EXPECT_EQ(l.s.Position(), 123);
  }
  TMemoryStream s;
  Bytes b = FlatNucore(12, 10, 1000);
  s.WriteBuffer(b.data(), int64_t(b.size()));
  s.SetPosition(33);
  EXPECT_TRUE(IsCameraRaw(s));
  EXPECT_EQ(s.Position(), 33);
}

TEST(RawReader, KodakDc20EndToEnd) {
  Bytes b(62464, 0);
  for (size_t i = 257; i < b.size(); ++i) b[i] = 100;
  TLoad l(b);
  l.Run();
  ASSERT_FALSE(l.rec.Aborted());
  EXPECT_EQ(l.params.RawCamera, "Kodak DC20 ");
  EXPECT_EQ(l.bitmap.Width(), 247);
  EXPECT_EQ(l.bitmap.Height(), 240);
  // A flat sensor gives one colour everywhere inside.
  const int r = Sample(l.bitmap, 100, 100, 0), g = Sample(l.bitmap, 100, 100, 1);
  for (int y = 1; y < 239; y += 7)
    for (int x = 1; x < 246; x += 5) {
      ASSERT_NEAR(Sample(l.bitmap, x, y, 0), r, 1);
      ASSERT_NEAR(Sample(l.bitmap, x, y, 1), g, 1);
    }
}

TEST(RawCiff, SmallestPreviewNotesAndTexts) {
  const Bytes small = CjpegFile(160, 120), large = CjpegFile(2048, 1360);
  Bytes crw = CrwWithPreviews(small, large);
  TMemoryStream s;
  s.WriteBuffer(crw.data(), int64_t(crw.size()));
  TPxIOParams p;
  ReadCiffMetadata(s, p);
  EXPECT_EQ(p.ExifMake, "Canon");
  EXPECT_EQ(p.ExifModel, "Canon PowerShot 600");
  EXPECT_EQ(p.ExifPixelXDimension, 1600);
  EXPECT_EQ(p.ExifPixelYDimension, 1200);
  ASSERT_NE(p.ExifThumbnail(), nullptr);
  EXPECT_EQ(p.ExifThumbnail()->Width(), 160);
  EXPECT_EQ(p.ExifThumbnail()->Height(), 120);
  // Tags 4 (40 bytes: 20 words) and 1 (10 bytes: 5 words).
  const TPxTagDirectory& d = p.ExifMakerNote().TagDirectory();
  ASSERT_EQ(d.Entries.size(), 2u);
  EXPECT_EQ(d.Entries[0].Tag, 4);
  EXPECT_EQ(d.Entries[0].Count, 20u);
  EXPECT_EQ(d.Entries[1].Tag, 1);
  EXPECT_EQ(d.Entries[1].Count, 5u);
  std::vector<uint8_t> data = p.ExifMakerNote().EntryData(0);
  ASSERT_EQ(data.size(), 40u);
  EXPECT_EQ(data[39], 39);

  // The preview instead of the picture, no decoding.
  TLoad l(crw);
  l.params.SetRawLoadThumbnail(true);
  l.Run();
  EXPECT_FALSE(l.rec.Aborted());
  EXPECT_EQ(l.bitmap.Width(), 160);
  EXPECT_EQ(l.bitmap.Height(), 120);
  for (int pc : l.percents) EXPECT_EQ(pc, 100);  // only the identification's end
}

TEST(RawCiff, RecordLimitsTextsAndBadCandidates) {
  // 300 records claimed 1000: the 256th software text is the last one read.
  std::vector<TCiffRecord> recs;
  for (int i = 0; i < 300; ++i) {
    const std::string t = "soft" + std::to_string(i);
    recs.push_back({0x080B, Bytes(t.begin(), t.end())});
  }
  // A description longer than its record, without a zero byte.
  recs.insert(recs.begin(), {0x0805, Bytes{'a', 'b', 'c', 'd'}});
  recs[0].data.resize(4);
  Bytes heap = CiffHeap(recs, 1000);
  Bytes crw = CrwFile(heap);
  TMemoryStream s;
  s.WriteBuffer(crw.data(), int64_t(crw.size()));
  TPxIOParams p;
  ReadCiffMetadata(s, p);
  EXPECT_EQ(p.ExifSoftware, "soft254");
  EXPECT_EQ(p.ExifImageDescription.substr(0, 4), "abcd");
  EXPECT_LE(p.ExifImageDescription.size(), 4u);

  // A candidate that is no JPEG never becomes the preview; a record beyond
  // the stream, and a sub-heap that contains itself, read nothing.
  Bytes bad = CrwFile(CiffHeap({{0x2008, Bytes(64, 0x11)}, {0x102A, Bytes(8, 1)}}));
  // Record 2's length: huge, outside the stream.
  bad[26 + 64 + 8 + 2 + 10 + 2] = 0xFF;
  bad[26 + 64 + 8 + 2 + 10 + 5] = 0x7F;
  TMemoryStream s2;
  s2.WriteBuffer(bad.data(), int64_t(bad.size()));
  TPxIOParams p2;
  ReadCiffMetadata(s2, p2);
  EXPECT_TRUE(p2.ExifThumbnail() == nullptr || p2.ExifThumbnail()->IsEmpty());
  EXPECT_EQ(p2.ExifMakerNote().TagDirectory().Entries.size(), 0u);
}

TEST(RawReader, DetectionAndThreads) {
  PxFormatsInitialize();
  const Bytes crw = CrwWithPreviews(CjpegFile(16, 16), CjpegFile(32, 32));
  Bytes mrw(4000, 0);
  {
    mrw[1] = 'M', mrw[2] = 'R', mrw[3] = 'M';
    mrw[7] = 100;
    mrw[24] = 3, mrw[26] = 4;
    std::memcpy(mrw.data() + 48, "MM\0\x2a\0\0\0\x08", 8);
    Bytes d;
    Put16(d, 1);
    Put16(d, 271), Put16(d, 2), Put32(d, 8), Put32(d, 300);
    Put32(d, 0);
    std::copy(d.begin(), d.end(), mrw.begin() + 56);
    std::memcpy(mrw.data() + 348, "MINOLTA", 8);
  }
  const Bytes x3f = FoveonFile("SIGMA", "SD9", 2304, 1531);
  for (const Bytes* b : {&crw, static_cast<const Bytes*>(&mrw), &x3f}) {
    TMemoryStream s;
    s.WriteBuffer(b->data(), int64_t(b->size()));
    s.SetPosition(0);
    EXPECT_EQ(FindStreamFormat(s), ioRAW);
    EXPECT_EQ(s.Position(), 0);
  }
  // Two loads on two threads equal serial ones.
  const Bytes a = FlatNucore(40, 30, 700), b = FlatNucore(30, 40, 1500);
  TLoad la(a), lb(b), sa(a), sb(b);
  sa.Run();
  sb.Run();
  std::thread ta([&] { la.Run(); }), tb([&] { lb.Run(); });
  ta.join();
  tb.join();
  ASSERT_EQ(la.bitmap.Height(), sa.bitmap.Height());
  ASSERT_EQ(lb.bitmap.Height(), sb.bitmap.Height());
  for (int y = 0; y < sa.bitmap.Height(); ++y)
    EXPECT_EQ(std::memcmp(la.bitmap.ScanLine(y), sa.bitmap.ScanLine(y), size_t(sa.bitmap.Width()) * 3), 0);
  for (int y = 0; y < sb.bitmap.Height(); ++y)
    EXPECT_EQ(std::memcmp(lb.bitmap.ScanLine(y), sb.bitmap.ScanLine(y), size_t(sb.bitmap.Width()) * 3), 0);
}

TEST(RawReader, ContainersEndToEnd) {
  struct TCase {
    const char* name;
    Bytes file;
    const char* camera;
    int width, height;  // of the output
    double r, g, b;     // flat samples after balance
  };
  // Minolta MRW: 16-bit big-endian samples shifted left by 2, preMul 1.42, 1.25.
  Bytes mrw(108, 0);
  mrw[1] = 'M', mrw[2] = 'R', mrw[3] = 'M';
  mrw[7] = 100;
  mrw[25] = 20;  // raw height
  mrw[27] = 24;  // raw width
  std::memcpy(mrw.data() + 48, "MM\0\x2a\0\0\0\x08", 8);
  {
    Bytes d;
    Put16(d, 2);
    Put16(d, 271), Put16(d, 2), Put32(d, 8), Put32(d, 4000);
    Put16(d, 272), Put16(d, 2), Put32(d, 9), Put32(d, 4010);
    Put32(d, 0);
    std::copy(d.begin(), d.end(), mrw.begin() + 56);
  }
  for (int i = 0; i < 20 * 24; ++i) Put16(mrw, 1000);
  mrw.resize(4048 + 20, 0);
  std::memcpy(mrw.data() + 4048, "MINOLTA", 8);
  std::memcpy(mrw.data() + 4058, "DiMAGE 7", 9);
  // Casio QV-2000UX, known by its size: 8-bit samples shifted left by 6.
  Bytes casio(1976352, 0);
  std::fill(casio.begin() + 3264, casio.end(), 100);
  const TCase cases[] = {
      {"MRW", mrw, "MINOLTA DiMAGE 7 ", 22, 18, double(int(4000 * double(1.42f))), 4000, double(int(4000 * double(1.25f)))},
      {"Casio", casio, "Casio QV-2000UX ", 1630, 1206, 6400, 6400, 6400},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.name);
    TLoad l(k.file);
    l.Run();
    ASSERT_FALSE(l.rec.Aborted());
    EXPECT_EQ(l.params.RawCamera, k.camera);
    ASSERT_EQ(l.bitmap.Width(), k.width);
    ASSERT_EQ(l.bitmap.Height(), k.height);
    const double rgb[3] = {k.r, k.g, k.b};
    for (int c = 0; c < 3; ++c) {
      const int want = Expected(rgb[c], k.r, k.g, k.b, 0.6, 1.0, false);
      for (int y = 0; y < k.height; y += 5)
        for (int x = 0; x < k.width; x += 3) ASSERT_NEAR(Sample(l.bitmap, x, y, c), want, 1) << x << "," << y;
    }
  }
}

TEST(RawReader, ThroughTheImageIo) {
  PxFormatsInitialize();
  const std::string name = testing::TempDir() + "raw_io_" + std::to_string(::getpid()) + ".raw";
  const Bytes b = FlatNucore(40, 30, 900);
  if (FILE* f = std::fopen(name.c_str(), "wb")) {
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  EXPECT_EQ(FindFileFormat(name, true), ioRAW);
  TImagoIO io;
  io.LoadFromFileAuto(name);
  EXPECT_EQ(io.Aborting(), 0) << io.LastError();
  EXPECT_EQ(io.PxBitmap()->Width(), 38);
  EXPECT_EQ(io.PxBitmap()->Height(), 28);
  EXPECT_EQ(io.Params().FileType, ioRAW);
  EXPECT_EQ(io.Params().RawCamera, "Nucore RAW ");
  // Parameters only.
  TImagoIO q;
  EXPECT_TRUE(q.ParamsFromFileFormat(name, ioRAW));
  EXPECT_EQ(q.Params().Width, 38);
  // An unknown camera file is a clear error, not a picture.
  const std::string junk = testing::TempDir() + "raw_io_junk_" + std::to_string(::getpid()) + ".crw";
  if (FILE* f = std::fopen(junk.c_str(), "wb")) {
    std::fputs("not a camera file at all", f);
    std::fclose(f);
  }
  TImagoIO j;
  j.LoadFromFileFormat(junk, ioRAW);
  EXPECT_NE(j.Aborting(), 0);
  EXPECT_FALSE(j.LastError().empty());
  std::remove(name.c_str());
  std::remove(junk.c_str());
}

TEST(RawReader, ColoursMatchedToThePreview) {
  // The PowerShot 600's 613 rows of 1120 bytes.
  const Bytes crw = CrwWithPreviews(CjpegFile(64, 48), CjpegFile(128, 96), -1, 613 * 1120);
  TLoad l(crw);
  l.params.RawAutoAdjustColors = true;
  l.Run();
  ASSERT_FALSE(l.rec.Aborted());
  EXPECT_EQ(l.bitmap.Width(), 852);
  EXPECT_EQ(l.bitmap.Height(), 611);
  // Parameters only: the bitmap stays as it was.
  TLoad p(crw);
  p.params.RawAutoAdjustColors = true;
  p.bitmap.Allocate(2, 2, px8g);
  p.Run(true);
  EXPECT_EQ(p.bitmap.Width(), 2);
  EXPECT_EQ(p.params.Width, 852);
}

TEST(RawReader, FoveonFileEndToEnd) {
  // X3F: 8 x 6 sensor, every colour starting at 1000 and flat after.
  const int rows = 6, cols = 8;
  Bytes file(248, 0);
  std::memcpy(file.data(), "FOVb", 4);
  PutLe32(file, cols);
  PutLe32(file, rows);
  file.resize(260, 0);
  for (int i = 0; i < 1024; ++i) PutLe16(file, i == 1 ? 1000 : 0);
  for (int i = 0; i < 1024; ++i) PutLe32(file, i < 8 ? (3u << 27) | unsigned(i) : 0);
  for (int r = 0; r < rows; ++r) {
    TBitWriter w;
    for (int k = 0; k < cols; ++k)
      for (int ch = 0; ch < 3; ++ch) w.Put(k == 0 ? 1 : 0, 3);
    Bytes b = w.Finish();
    b.resize(12, 0);
    file.insert(file.end(), b.begin(), b.end());
  }
  // Properties at 7000, the directory at 7500.
  file.resize(8000, 0);
  auto le32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  le32(7996, 7500);
  std::memcpy(file.data() + 7500, "CAMF", 4);
  le32(7504, 7000);
  le32(7008, 2);
  const std::string text = std::string("CAMMANUF") + '\0' + "SIGMA" + '\0' + "CAMMODEL" + '\0' + "SD9" + '\0';
  for (size_t i = 0; i < text.size(); ++i) file[7040 + 2 * i] = uint8_t(text[i]);

  TLoad a(file), b(file);
  a.params.RawHalfSize = true;  // no pattern: ignored
  a.Run();
  ASSERT_FALSE(a.rec.Aborted());
  EXPECT_EQ(a.params.RawCamera, "SIGMA SD9 ");
  ASSERT_EQ(a.bitmap.Width(), cols);
  ASSERT_EQ(a.bitmap.Height(), rows);
  EXPECT_FALSE(a.bitmap.IsAllZero());
  b.Run();
  for (int y = 0; y < rows; ++y) EXPECT_EQ(std::memcmp(a.bitmap.ScanLine(y), b.bitmap.ScanLine(y), cols * 3), 0);
}

namespace {

// Processor time of this thread: a bound on it holds however busy the machine is.
double ThreadSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Padded(Bytes b, size_t size) {
  b.resize(std::max(b.size(), size), 0);
  return b;
}

// A Minolta MRW of rawHeight x rawWidth with its header only.
Bytes ShortMrw(int rawHeight, int rawWidth) {
  Bytes b(400, 0);
  b[1] = 'M', b[2] = 'R', b[3] = 'M';
  b[7] = 100;
  b[24] = uint8_t(rawHeight >> 8), b[25] = uint8_t(rawHeight);
  b[26] = uint8_t(rawWidth >> 8), b[27] = uint8_t(rawWidth);
  std::memcpy(b.data() + 48, "MM\0\x2a\0\0\0\x08", 8);
  Bytes d;
  Put16(d, 1);
  Put16(d, 271), Put16(d, 2), Put32(d, 8), Put32(d, 300);
  Put32(d, 0);
  std::copy(d.begin(), d.end(), b.begin() + 56);
  std::memcpy(b.data() + 348, "MINOLTA", 8);
  return b;
}

// A Phase One file whose header claims rawWidth x rawHeight.
Bytes ShortPhaseOne(uint32_t rawWidth, uint32_t rawHeight) {
  Bytes b = Text("MMMMRawT");
  b.resize(148, 0);
  Put32(b, rawWidth);
  b.resize(164, 0);
  Put32(b, rawHeight);
  return Padded(b, 4096);
}

// A Rollei file: 128-byte header records up to EOHD.
Bytes ShortRollei(int width, int height) {
  Bytes b;
  for (const std::string& r : {std::string("DSC-Image"), std::string("HDR=512"), "X  =" + std::to_string(width),
                               "Y  =" + std::to_string(height), std::string("EOHD")}) {
    Bytes rec(128, 0);
    std::copy(r.begin(), r.end(), rec.begin());
    b.insert(b.end(), rec.begin(), rec.end());
  }
  return Padded(b, 2048);
}

}  // namespace

// A few bytes that name a camera of many megapixels end at once with a
// clear error: the data cannot hold the picture, and developing the whole
// claimed sensor from nothing would take seconds.
TEST(RawReader, ShortFilesEndFastWithAnError) {
  // Canon CRW: names and the raw size of a 3088 x 2056 camera.
  Bytes crwSize = {0, 0};
  PutLe16(crwSize, 3152);
  PutLe16(crwSize, 2068);
  const Bytes crw =
      CrwFile(CiffHeap({{0x0000, Bytes(4000, 0)}, {0x080A, Texts("Canon", "Canon EOS D60")}, {0x1031, crwSize}}));
  const struct {
    const char* name;
    Bytes file;
    const char* camera;
  } cases[] = {
      // The body of a server reply that fuzzing found (fuzz_http): 37 bytes
      // taken for a 3072 x 2047 Contax N Digital, packed 12-bit data.
      {"contax", Cat({Text("Po0 1 0\n"), {0xFF, 0, 0}, Text("4 2\n1 0 1 0\n"), {0xFF, 0xFF}, Text("ARECOYK 0 1\n")}),
       "CONTAX N DIGITAL "},
      {"crw compressed", crw, "Canon EOS D60 "},
      {"nikon packed", TiffCamera("NIKON", "NIKON D1", 3000, 2000, 1), "NIKON D1 "},
      {"canon lossless jpeg", TiffCamera("Canon", "Canon EOS-1D", 2496, 1662, 6), "Canon EOS-1D "},
      // Raw rows of one sample cannot fill a 2496-pixel picture row: the
      // data still counts a sample for every pixel.
      {"raw rows narrower than the picture", TiffCamera("Canon", "Canon EOS-1D", 1, 1662, 6, 0, 300000),
       "Canon EOS-1D "},
      {"kodak dcr", TiffCamera("KODAK", "DCS760C", 3040, 2024, 65000, 32803), "KODAK DCS760C "},
      {"mrw unpacked", ShortMrw(2000, 3000), "MINOLTA  "},
      {"nucore", NucoreFile(3000, 2000, {}), "Nucore RAW "},
      {"x3f", FoveonFile("SIGMA", "SD9", 2304, 1531), "SIGMA SD9 "},
      {"phase one", ShortPhaseOne(3104, 2060), "Phase One LightPhase "},
      {"rollei", ShortRollei(2568, 1970), "Rollei d530flex "},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    TLoad l(k.file);
    const double t0 = ThreadSeconds();
    l.Run();
    const double seconds = ThreadSeconds() - t0;
    EXPECT_EQ(l.params.RawCamera, k.camera);
    EXPECT_TRUE(l.rec.Aborted());
    EXPECT_NE(l.params.ReadMessage.find("too short for its picture"), std::string::npos) << l.params.ReadMessage;
    EXPECT_TRUE(l.bitmap.IsEmpty());
    EXPECT_LT(seconds, 0.5);
  }

  // Through the image I/O: the error names the cause.
  PxFormatsInitialize();
  const std::string name = testing::TempDir() + "raw_short_" + std::to_string(::getpid()) + ".raw";
  if (FILE* f = std::fopen(name.c_str(), "wb")) {
    std::fwrite(cases[0].file.data(), 1, cases[0].file.size(), f);
    std::fclose(f);
  }
  TImagoIO io;
  io.LoadFromFileFormat(name, ioRAW);
  EXPECT_NE(io.Aborting(), 0);
  EXPECT_NE(io.LastError().find("damaged or unsupported Camera RAW data: the file is too short for its picture: a "
                                "3072 x 2047 sensor needs at least 9432576 bytes of data, the file holds 0"),
            std::string::npos)
      << io.LastError();
  std::remove(name.c_str());
}

// A file that holds more than half of its data is developed: the rows it has
// as they are, the rest black, with a note; less than half is refused.
TEST(RawReader, TruncatedFilesKeepTheirRows) {
  const Bytes full = FlatNucore(40, 30, 1000);
  const size_t head = full.size() - 40 * 30 * 2;
  {
    TLoad l(full);
    l.Run();
    ASSERT_FALSE(l.rec.Aborted());
    EXPECT_EQ(l.params.ReadMessage, "");
  }
  {
    // 20 of the 30 rows.
    TLoad l(Bytes(full.begin(), full.begin() + long(head + 20 * 40 * 2)));
    l.Run();
    ASSERT_FALSE(l.rec.Aborted());
    EXPECT_EQ(l.params.ReadMessage, "the data ends early: the picture is incomplete, its missing part is black");
    ASSERT_EQ(l.bitmap.Width(), 38);
    ASSERT_EQ(l.bitmap.Height(), 28);
    // Output row y is sensor row y + 1.
    for (int y = 0; y < 18; ++y)
      for (int x = 0; x < 38; ++x)
        for (int k = 0; k < 3; ++k) {
          ASSERT_GT(Sample(l.bitmap, x, y, k), 0) << x << "," << y;
          ASSERT_EQ(Sample(l.bitmap, x, y, k), Sample(l.bitmap, 0, 0, k)) << x << "," << y;
        }
    for (int y = 20; y < 28; ++y)
      for (int x = 0; x < 38; ++x)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(Sample(l.bitmap, x, y, k), 0) << x << "," << y;
  }
  {
    // 14 of the 30 rows.
    TLoad l(Bytes(full.begin(), full.begin() + long(head + 14 * 40 * 2)));
    l.bitmap.Allocate(3, 3, px8g);
    l.Run();
    EXPECT_TRUE(l.rec.Aborted());
    EXPECT_EQ(l.params.ReadMessage,
              "the file is too short for its picture: a 40 x 30 sensor needs at least 2400 bytes of data, the file "
              "holds 1120");
    EXPECT_EQ(l.bitmap.Width(), 3);
  }
}
