// Colour quantizer: strategy choice, exact colours, gray ramp, box splitter
// and neural network mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "imaging/formats/quantize/PxQuantizer.h"
#include "imaging/model/PxBitmap.h"

namespace {

void SetPixel(TPxBitmap& bmp, int x, int y, TRGBColor c) { std::memcpy(bmp.ScanLine(y) + 3 * x, &c, 3); }
TRGBColor GetPixel(TPxBitmap& bmp, int x, int y) {
  TRGBColor c;
  std::memcpy(&c, bmp.ScanLine(y) + 3 * x, 3);
  return c;
}

// A 24-bit image of w x h with `colours` distinct colours (colour k at
// pixel k, then repeating), none of them gray.
void MakeColours(TPxBitmap& bmp, int w, int h, int colours) {
  bmp.Allocate(w, h, px24RGB);
  for (int i = 0; i < w * h; ++i) {
    const int k = i % colours;
    SetPixel(bmp, i % w, i / w, MakeRGBColor(static_cast<uint8_t>(k * 37), static_cast<uint8_t>(k * 11 + 1), static_cast<uint8_t>(k * 3)));
  }
}

void MakeNoise(TPxBitmap& bmp, int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  bmp.Allocate(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      SetPixel(bmp, x, y, MakeRGBColor(static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())));
}

TEST(Quantizer, ExactColoursInFirstSeenOrderUntilOneTooMany) {
  for (const auto& [count, algorithm] : {std::pair{16, 1}, std::pair{200, 0}}) {
    SCOPED_TRACE(count);
    TPxBitmap bmp;
    MakeColours(bmp, 40, 10, count);
    std::vector<TRGBColor> palette(256, MakeRGBColor(1, 2, 3));
    {
      TPxQuantizer q(&bmp, palette.data(), count);
      ASSERT_TRUE(q.HasExactColors());
      EXPECT_FALSE(q.HasAlgorithmState());
      for (int k = 0; k < count; ++k) {
        const TRGBColor c = GetPixel(bmp, k % 40, k / 40);
        EXPECT_EQ(palette[static_cast<size_t>(k)], c);
        EXPECT_EQ(q.ColorIndex(c), k);
      }
      EXPECT_EQ(palette[static_cast<size_t>(count)], MakeRGBColor(1, 2, 3));
      EXPECT_EQ(q.ColorIndex(MakeRGBColor(255, 255, 254)), -1);
    }
    // One colour more moves to the splitter (below 128) or the network.
    MakeColours(bmp, 40, 10, count + 1);
    TPxQuantizer q(&bmp, palette.data(), count);
    EXPECT_FALSE(q.HasExactColors());
    ASSERT_TRUE(q.HasAlgorithmState());
    EXPECT_EQ(q.Algorithm(), algorithm);
  }
}

TEST(Quantizer, SwitchesFromBoxSplitterToNetworkAt128) {
  TPxBitmap bmp;
  MakeNoise(bmp, 64, 64, 1);
  std::vector<TRGBColor> palette(256);
  TPxQuantizer below(&bmp, palette.data(), 127);
  EXPECT_EQ(below.Algorithm(), 1);
  TPxQuantizer at(&bmp, palette.data(), 128);
  EXPECT_EQ(at.Algorithm(), 0);
  EXPECT_EQ(at.SamplingFactor(), 2);  // 4096 pixels: Round(2096 * 13 / 148000 + 2)
}

TEST(Quantizer, GrayImagesGetAnEvenRamp) {
  TPxBitmap bmp(16, 16, px24RGB);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const auto v = static_cast<uint8_t>(y * 16 + x);
      SetPixel(bmp, x, y, MakeRGBColor(v, v, v));
    }
  std::vector<TRGBColor> palette(16);
  TPxQuantizer q(&bmp, palette.data(), 16);
  EXPECT_TRUE(q.IsGray());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(palette[static_cast<size_t>(i)], MakeRGBColor(uint8_t(16 * i), uint8_t(16 * i), uint8_t(16 * i)));
  EXPECT_EQ(q.ColorIndex(MakeRGBColor(255, 255, 255)), 15);
  EXPECT_EQ(q.ColorIndex(MakeRGBColor(15, 15, 15)), 0);

  // Three colours: 0, 85, 170. Other gray formats are gray by definition.
  TPxBitmap g(4, 4, px16g);
  std::vector<TRGBColor> three(3);
  TPxQuantizer q3(&g, three.data(), 3);
  EXPECT_EQ(three[1], MakeRGBColor(85, 85, 85));
  EXPECT_EQ(three[2], MakeRGBColor(170, 170, 170));
}

TEST(Quantizer, IndicesStayInRangeAndPaletteIsClose) {
  for (int count : {8, 64, 127, 128, 256}) {
    SCOPED_TRACE(count);
    TPxBitmap bmp;
    MakeNoise(bmp, 96, 80, static_cast<unsigned>(count));
    std::vector<TRGBColor> palette(256);
    TPxQuantizer q(&bmp, palette.data(), count);
    double error = 0;
    for (int y = 0; y < bmp.Height(); ++y)
      for (int x = 0; x < bmp.Width(); ++x) {
        const TRGBColor c = GetPixel(bmp, x, y);
        const int i = q.ColorIndex(c);
        ASSERT_GE(i, 0);
        ASSERT_LT(i, count);
        const TRGBColor p = palette[static_cast<size_t>(i)];
        error += std::abs(p.r - c.r) + std::abs(p.g - c.g) + std::abs(p.b - c.b);
      }
    // Uniform noise: the mean distance must shrink well below the ~255 of a
    // one-colour palette.
    EXPECT_LT(error / (96 * 80), count >= 64 ? 90.0 : 150.0);
  }
}

TEST(Quantizer, BoxSplitterStopsEarlyOnFewCellsAndMapsOutsideCellsToZero) {
  // Two blocks of colours in two 5-bit cells each: at most 4 boxes.
  TPxBitmap bmp(20, 20, px24RGB);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const int k = (x + y) % 16;  // 32 distinct colours within four cells
      const auto base = static_cast<uint8_t>(x < 10 ? 16 : 200);
      SetPixel(bmp, x, y, MakeRGBColor(static_cast<uint8_t>(base + k % 8), static_cast<uint8_t>(base + (k / 8) % 2 * 8), base));
    }
  std::vector<TRGBColor> palette(64, MakeRGBColor(9, 9, 9));
  TPxQuantizer q(&bmp, palette.data(), 16);  // 32 colours: too many to keep
  ASSERT_EQ(q.Algorithm(), 1);
  EXPECT_GE(q.BoxCount(), 2);
  EXPECT_LE(q.BoxCount(), 4);
  for (int i = q.BoxCount(); i < 64; ++i) EXPECT_EQ(palette[static_cast<size_t>(i)], MakeRGBColor(9, 9, 9));
  EXPECT_EQ(q.ColorIndex(MakeRGBColor(100, 0, 255)), 0);
}

TEST(Quantizer, TinyImagesAndPaletteImages) {
  // Fewer pixels than the sampling step: the network samples inside the image.
  TPxBitmap tiny;
  MakeNoise(tiny, 7, 5, 3);
  std::vector<TRGBColor> palette(256);
  TPxQuantizer q(&tiny, palette.data(), 128);
  ASSERT_TRUE(q.HasExactColors());  // 35 colours fit
  TPxBitmap small;
  MakeNoise(small, 23, 13, 4);  // 299 colours > 256
  TPxQuantizer n(&small, palette.data(), 256);
  ASSERT_EQ(n.Algorithm(), 0);
  EXPECT_EQ(n.SamplingFactor(), 1);
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 23; ++x) {
      const int i = n.ColorIndex(GetPixel(small, x, y));
      ASSERT_GE(i, 0);
      ASSERT_LT(i, 256);
    }

  // A palette image keeps its palette; past its 256 entries the last repeats.
  TPxBitmap pal(4, 4, px8p);
  for (int i = 0; i < 256; ++i) pal.SetPaletteColor(i, static_cast<uint32_t>(i * 0x010203));
  std::vector<TRGBColor> big(300);
  TPxQuantizer p(&pal, big.data(), 300);
  EXPECT_EQ(big[10], pal.GetPaletteColor(10));
  EXPECT_EQ(big[299], pal.GetPaletteColor(255));
  EXPECT_EQ(p.ColorIndex(pal.GetPaletteColor(77)), 77);
  // A colour not in the palette maps to the nearest entry, never past it.
  std::vector<TRGBColor> four(4);
  TPxQuantizer p4(&pal, four.data(), 4);
  EXPECT_EQ(p4.ColorIndex(pal.GetPaletteColor(200)), 3);
}

}  // namespace
