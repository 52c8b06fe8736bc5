/*
 * Checks the bit and byte primitives, then the whole-bitmap inversion and comparison, against
 * hand-worked values and a slow reference. The bit copy runs beside a one-bit-at-a-time model on
 * identically filled buffers, so a wrong bit inside or outside the run shows up. The inversion
 * test uses BitmapsEqual as its judge, and the last test pins down what that comparison counts as
 * a difference.
 */
#include <gtest/gtest.h>

#include <random>

#include "ProcTestUtil.h"
#include "imaging/proc/PxBits.h"

namespace {
// Plain bit-by-bit model of a bit-run copy.
void ModelCopyBits(std::vector<uint8_t>& dest, const std::vector<uint8_t>& src, int d, int avail, int count, int s) {
  for (int i = 0; i < count; ++i) {
    // avail counts bytes from the start of src, not from s, and bits past it read as 0: with avail
    // 5, source bit 40 and later ones give 0.
    const int sb = s + i;
    const int v = (sb >> 3) < avail ? GetBit(src.data(), sb) : 0;
    SetBit(dest.data(), d + i, v);
  }
}
}  // namespace

TEST(PxBits, GetSetBitMostSignificantFirst) {
  uint8_t row[2] = {0, 0xFF};
  // Any non-zero value sets the bit, here 7. Bit 9 below has mask 0x40 in byte 1, so clearing it
  // turns 0xFF into 0xBF.
  SetBit(row, 0, 7);
  SetBit(row, 9, 0);
  EXPECT_EQ(row[0], 0x80);
  EXPECT_EQ(row[1], 0xBF);
  EXPECT_NE(GetBit(row, 0), 0);
  EXPECT_EQ(GetBit(row, 1), 0);
  EXPECT_EQ(GetBit(row, 9), 0);
  EXPECT_NE(GetBit(row, 15), 0);
}

TEST(PxBits, CopyBitsMatchesBitModelAtEveryOffset) {
  std::mt19937 rng(7);
  std::vector<uint8_t> src(12);
  for (auto& b : src) b = static_cast<uint8_t>(rng());
  for (int s = 0; s < 20; ++s)
    for (int d = 0; d < 20; ++d)
      for (int count : {1, 2, 7, 8, 9, 15, 16, 17, 33, 60}) {
        for (int avail : {12, 5}) {
          std::vector<uint8_t> got(14), want(14);
          // Both buffers get the same random bytes, not zeros, so a write outside the run, or a
          // bit wrongly left alone inside it, breaks the equality.
          for (size_t i = 0; i < got.size(); ++i) got[i] = want[i] = static_cast<uint8_t>(rng());
          CopyBits(got.data(), src.data(), d, avail, count, s);
          ModelCopyBits(want, src, d, avail, count, s);
          ASSERT_EQ(got, want) << "d=" << d << " s=" << s << " c=" << count << " avail=" << avail;
        }
      }
}

TEST(PxBits, CopyBitsTouchesOnlyTheRun) {
  // d = 3, s = 5, count 10: only destination bits 3..12 change.
  uint8_t dest[3] = {0xFF, 0xFF, 0xFF};
  const uint8_t zeros[4] = {0, 0, 0, 0};
  CopyBits(dest, zeros, 3, 4, 10, 5);
  // Bits 0..2 stay set in byte 0, giving 0xE0; bits 8..12 are cleared in byte 1, leaving its low
  // three bits, 0x07.
  EXPECT_EQ(dest[0], 0xE0);
  EXPECT_EQ(dest[1], 0x07);
  EXPECT_EQ(dest[2], 0xFF);
  // Nothing for a count below 1 or a negative offset.
  uint8_t keep[2] = {0x5A, 0xA5};
  CopyBits(keep, zeros, 0, 4, 0, 0);
  CopyBits(keep, zeros, -1, 4, 8, 0);
  CopyBits(keep, zeros, 0, 4, 8, -3);
  EXPECT_EQ(keep[0], 0x5A);
  EXPECT_EQ(keep[1], 0xA5);
}

TEST(PxBits, SwapsAndInversion) {
  uint8_t px[6] = {1, 2, 3, 4, 5, 6};
  SwapRedBlueInPlace(px, 2);
  EXPECT_EQ((std::vector<uint8_t>(px, px + 6)), (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
  uint8_t out[6];
  CopySwapRedBlue(out, px, 2);
  EXPECT_EQ((std::vector<uint8_t>(out, out + 6)), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  CopySwapRedBlue(out, out, 2);  // in place
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[2], 1);
  uint16_t w[3] = {0x1111, 0x2222, 0x3333};
  SwapRedBlue48(w, 1);
  EXPECT_EQ(w[0], 0x3333);
  EXPECT_EQ(w[1], 0x2222);
  EXPECT_EQ(w[2], 0x1111);
  uint8_t bytes[11] = {0, 0xFF, 0x0F, 1, 2, 3, 4, 5, 6, 7, 8};
  // Eleven bytes are no multiple of 4 or 8, so the last check also covers a leftover tail after
  // word-sized steps: 8 becomes 0xF7.
  InvertBytes(bytes, 11);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[2], 0xF0);
  EXPECT_EQ(bytes[10], 0xF7);
}

TEST(PxBits, InvertBitmapTwiceRestoresOnBothStorages) {
  for (bool file : {false, true}) {
    TStorageScope scope(file);
    TPxBitmap a(37, 5, px1g), b;
    FillRandom(a, 3);
    b.Assign(&a);
    InvertBitmap(&a);
    EXPECT_EQ(a.ScanLine(2)[0], static_cast<uint8_t>(~b.ScanLine(2)[0]));
    EXPECT_FALSE(BitmapsEqual(&a, &b));
    InvertBitmap(&a);
    EXPECT_TRUE(BitmapsEqual(&a, &b)) << file;
  }
}

TEST(PxBits, BitmapsEqualComparesFormatPaletteAlphaAndPixelBytesOnly) {
  TPxBitmap a(13, 4, px1g), b(13, 4, px1g);
  FillRandom(a, 1);
  FillRandom(b, 1);
  EXPECT_TRUE(BitmapsEqual(&a, &b));
  // Unused bits of the last byte and row padding do not count.
  b.ScanLine(1)[1] |= 0x01;
  // Thirteen pixels fill byte 0 and the top five bits of byte 1 (mask 0xF8). The low three bits of
  // byte 1 and all of byte 3 hold no pixels.
  b.ScanLine(1)[3] = 0x77;
  EXPECT_TRUE(BitmapsEqual(&a, &b));
  b.ScanLine(1)[1] ^= 0x08;  // pixel 12
  EXPECT_FALSE(BitmapsEqual(&a, &b));

  // Same bytes, other format.
  TPxBitmap g(4, 2, px8g), p(4, 2, px8p);
  EXPECT_FALSE(BitmapsEqual(&g, &p));
  // Palette differences count.
  TPxBitmap p2(4, 2, px8p);
  EXPECT_TRUE(BitmapsEqual(&p, &p2));
  p2.SetPaletteColor(200, 0x123456);
  EXPECT_FALSE(BitmapsEqual(&p, &p2));
  // Alpha presence and content.
  TPxBitmap c1(3, 3, px24RGB), c2(3, 3, px24RGB);
  // Asking for the alpha channel creates it, so this call alone makes c1 differ from c2.
  c1.GetAlphaChannel();
  EXPECT_FALSE(BitmapsEqual(&c1, &c2));
  c2.GetAlphaChannel();
  EXPECT_TRUE(BitmapsEqual(&c1, &c2));
  c2.GetAlphaChannel()->ScanLine(0)[0] = 7;
  EXPECT_FALSE(BitmapsEqual(&c1, &c2));
  // Different sizes.
  TPxBitmap s1(3, 3, px24RGB), s2(3, 4, px24RGB);
  EXPECT_FALSE(BitmapsEqual(&s1, &s2));
}
