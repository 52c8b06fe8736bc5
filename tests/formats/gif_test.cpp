// GIF LZW codec and GIF reader and writer: code widths, interlace order,
// sub-block lengths, damaged code streams, image selection, transparency,
// comments, deleting images and composing animation frames.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxGif.h"
#include "imaging/formats/PxGifLzw.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxMask.h"
#include "tests/formats/ImageFormatTestUtil.h"

using namespace fmttest;

namespace {

class GifTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { PxFormatsInitialize(); }
};

std::vector<uint8_t> Encode(const std::vector<uint8_t>& px, int w, int h, bool interlaced, int bits) {
  TMemoryStream s;
  GifLzwEncode(s, h, w, interlaced, px.data(), bits);
  return Bytes(s);
}

// Decodes; returns false when the stream did not move.
bool Decode(const std::vector<uint8_t>& data, int w, int h, bool interlaced, std::vector<uint8_t>& px) {
  TReadOnlyMemoryStream s(data.data(), int64_t(data.size()));
  px.assign(size_t(w) * h, 0xEE);
  GifLzwDecode(s, h, w, interlaced, px.data());
  return s.Position() != 0;
}

// Sub-block lengths of coded data (after the code size byte).
std::vector<int> SubBlocks(const std::vector<uint8_t>& data) {
  std::vector<int> out;
  size_t at = 1;
  while (at < data.size()) {
    out.push_back(data[at]);
    if (data[at] == 0) break;
    at += size_t(data[at]) + 1;
  }
  return out;
}

// A code stream of the given code size that starts with Clear and then codes
// every value as a literal, never clearing again: the table fills up and
// stays full (a deferred Clear).
std::vector<uint8_t> LiteralsOnly(int codeSize, const std::vector<int>& values) {
  std::vector<uint8_t> bits;
  uint32_t acc = 0;
  int n = 0, width = codeSize + 1, next = (1 << codeSize) + 2;
  auto put = [&](int code) {
    acc |= uint32_t(code) << n;
    n += width;
    while (n >= 8) {
      bits.push_back(uint8_t(acc));
      acc >>= 8;
      n -= 8;
    }
  };
  put(1 << codeSize);
  for (size_t i = 0; i < values.size(); ++i) {
    put(values[i]);
    if (i > 0 && next < 4096) {
      ++next;
      if (next == (1 << width) && width < 12) ++width;
    }
  }
  put((1 << codeSize) + 1);
  if (n > 0) bits.push_back(uint8_t(acc));
  std::vector<uint8_t> out = {uint8_t(codeSize)};
  for (size_t at = 0; at < bits.size(); at += 255) {
    const size_t k = std::min<size_t>(255, bits.size() - at);
    out.push_back(uint8_t(k));
    out.insert(out.end(), bits.begin() + long(at), bits.begin() + long(at + k));
  }
  out.push_back(0);
  return out;
}

std::vector<uint8_t> SaveToBytes(TPxBitmap& b, TPxIOParams& p) {
  TMemoryStream out;
  TPxProgressRec rec;
  SaveGif(out, b, p, rec);
  EXPECT_FALSE(rec.Aborted());
  return Bytes(out);
}

// A GIF of several frames written by hand: each frame a solid block of one
// palette index with its own graphic control block.
struct TFrame {
  int X, Y, W, H, Index, Disposal;
  bool Transparent;
  int TransIndex;
};
std::vector<uint8_t> MakeAnimation(int sw, int sh, const std::vector<TFrame>& frames, const char* comment) {
  std::vector<uint8_t> f = {'G', 'I', 'F', '8', '9', 'a', uint8_t(sw), uint8_t(sw >> 8), uint8_t(sh), uint8_t(sh >> 8),
                            0x81, 0, 0};
  const uint8_t table[12] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};  // black, red, green, blue
  f.insert(f.end(), table, table + 12);
  if (comment) {
    f.insert(f.end(), {0x21, 0xFE, uint8_t(std::strlen(comment))});
    f.insert(f.end(), comment, comment + std::strlen(comment));
    f.push_back(0);
  }
  for (const TFrame& fr : frames) {
    f.insert(f.end(), {0x21, 0xF9, 4, uint8_t(fr.Disposal << 2 | (fr.Transparent ? 1 : 0)), 10, 0,
                       uint8_t(fr.TransIndex), 0});
    f.insert(f.end(), {0x2C, uint8_t(fr.X), 0, uint8_t(fr.Y), 0, uint8_t(fr.W), 0, uint8_t(fr.H), 0, 0});
    std::vector<uint8_t> px(size_t(fr.W) * fr.H, uint8_t(fr.Index));
    if (fr.Transparent) px[0] = uint8_t(fr.TransIndex);  // top-left pixel see-through
    const std::vector<uint8_t> data = Encode(px, fr.W, fr.H, false, 2);
    f.insert(f.end(), data.begin(), data.end());
  }
  f.push_back(0x3B);
  return f;
}

}  // namespace

TEST_F(GifTest, LzwRoundTripsAcrossSizesDepthsAndInterlace) {
  struct TCase {
    int W, H, Bits;
    bool Interlaced;
    int Kind;  // 0 random, 1 runs, 2 constant
  };
  const TCase cases[] = {
      {1, 1, 1, false, 0},  {7, 1, 1, true, 0},    {5, 9, 2, true, 0},     {33, 17, 4, false, 1},
      {300, 200, 8, false, 0}, {300, 200, 8, true, 1}, {640, 480, 8, false, 2}, {999, 3, 3, true, 0},
  };
  std::mt19937 rng(5);
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " bits " + std::to_string(c.Bits));
    std::vector<uint8_t> px(size_t(c.W) * c.H);
    for (size_t i = 0; i < px.size(); ++i)
      px[i] = uint8_t(c.Kind == 0 ? rng() % (1u << c.Bits) : c.Kind == 1 ? (i / 37) % (1u << c.Bits) : 1);
    const std::vector<uint8_t> data = Encode(px, c.W, c.H, c.Interlaced, c.Bits);
    EXPECT_EQ(data[0], std::max(c.Bits, 2));
    std::vector<uint8_t> back;
    ASSERT_TRUE(Decode(data, c.W, c.H, c.Interlaced, back));
    EXPECT_EQ(back, px);
    // Every sub-block but the last data block holds 254 bytes.
    const std::vector<int> blocks = SubBlocks(data);
    ASSERT_GE(blocks.size(), 2u);
    for (size_t i = 0; i + 2 < blocks.size(); ++i) EXPECT_EQ(blocks[i], 254);
    EXPECT_EQ(blocks.back(), 0);
  }
}

TEST_F(GifTest, InterlacedRowsFollowThePassOrder) {
  // Height 9, one pixel per row holding its row number: the coded order
  // is 0, 8, 4, 2, 6, 1, 3, 5, 7; decoding without interlace shows it.
  std::vector<uint8_t> px = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<uint8_t> data = Encode(px, 1, 9, true, 4);
  std::vector<uint8_t> stored;
  ASSERT_TRUE(Decode(data, 1, 9, false, stored));
  EXPECT_EQ(stored, (std::vector<uint8_t>{0, 8, 4, 2, 6, 1, 3, 5, 7}));
}

TEST_F(GifTest, DamagedCodeStreamsLeaveTheStreamWhereItWas) {
  std::vector<uint8_t> px(64 * 64);
  std::mt19937 rng(1);
  for (auto& v : px) v = uint8_t(rng() % 256);
  const std::vector<uint8_t> good = Encode(px, 64, 64, false, 8);
  std::vector<uint8_t> back;
  struct TCase {
    const char* Name;
    std::vector<uint8_t> Data;
  };
  std::vector<uint8_t> size1 = good, size12 = good;
  size1[0] = 1;
  size12[0] = 12;
  // Code size 2: Clear (4), literal 1, then code 7 while the next free
  // code is 6.
  const std::vector<uint8_t> beyond = {2, 2, 0xCC, 0x01, 0};
  // Clear, End, then data left over.
  const std::vector<uint8_t> leftover = {2, 3, 0x2C, 0xFF, 0xFF, 0};
  const TCase cases[] = {
      {"code size 1", size1},
      {"code size 12", size12},
      {"code beyond the table", beyond},
      {"data after Clear and End", leftover},
      {"literal past 255 with code size 10", LiteralsOnly(10, {7, 300, 8})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_FALSE(Decode(c.Data, 64, 64, false, back));
  }
  // Short data ends the decoding but is not a failure; pixels not reached
  // keep their values.
  std::vector<uint8_t> cut(good.begin(), good.begin() + 300);
  ASSERT_TRUE(Decode(cut, 64, 64, false, back));
  EXPECT_EQ(back[0], px[0]);
  EXPECT_EQ(back.back(), 0xEE);
}

// Streams every common decoder reads: the table full and no Clear for
// thousands of codes (a deferred Clear), and code sizes past 8 whose
// literals are bytes.
TEST_F(GifTest, DeferredClearAndWideCodeSizesAreRead) {
  struct TCase {
    const char* Name;
    int CodeSize;
    int Count;
  };
  const TCase cases[] = {{"deferred Clear, code size 8", 8, 5000},
                         {"deferred Clear, code size 2", 2, 5000},
                         {"code size 10", 10, 3000},
                         {"code size 11", 11, 3000}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int range = std::min(1 << c.CodeSize, 200);
    std::vector<int> values(size_t(c.Count));
    for (int i = 0; i < c.Count; ++i) values[size_t(i)] = (i * 7) % range;
    std::vector<uint8_t> px;
    ASSERT_TRUE(Decode(LiteralsOnly(c.CodeSize, values), 100, c.Count / 100, false, px));
    for (int i = 0; i < c.Count; ++i) ASSERT_EQ(px[size_t(i)], values[size_t(i)]) << "pixel " << i;
  }
}

TEST_F(GifTest, ReaderPicksTheImageWithItsControlBlockAndAllComments) {
  const std::vector<uint8_t> file = MakeAnimation(
      8, 6, {{0, 0, 8, 6, 1, 1, false, 0}, {2, 1, 3, 2, 2, 2, true, 3}, {0, 0, 4, 4, 3, 0, false, 0}}, "hello");
  TPxIOParams p;
  p.SetImageIndex(1);
  TReadOnlyMemoryStream in(file.data(), int64_t(file.size()));
  TPxBitmap b;
  int count = 0;
  std::unique_ptr<TPxMask> mask;
  TPxProgressRec rec;
  LoadGif(in, &b, count, p, rec, false, mask, false);
  ASSERT_FALSE(rec.Aborted());
  EXPECT_EQ(count, 3);
  EXPECT_EQ(p.ImageCount(), 3);
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.Height(), 2);
  EXPECT_EQ(p.GifXPos, 2);
  EXPECT_EQ(p.GifYPos, 1);
  EXPECT_EQ(p.GifDisposal, 2);
  EXPECT_TRUE(p.GifTransparent);
  EXPECT_EQ(p.GifDelayTime, 10);
  ASSERT_EQ(p.GifComments.size(), 1u);
  EXPECT_EQ(p.GifComments[0], "hello");
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->GetPixel(0, 0), 0);
  EXPECT_EQ(mask->GetPixel(1, 0), 255);
  EXPECT_EQ(b.GetRGB(1, 0).g, 255);  // index 2 is green

  // An image the file does not hold is an error.
  p.SetImageIndex(3);
  in.SetPosition(0);
  TPxProgressRec rec2;
  LoadGif(in, &b, count, p, rec2, false, mask, false);
  EXPECT_TRUE(rec2.Aborted());
}

TEST_F(GifTest, TwoColourImagesReadAsBilevelOnlyWithBlackThenWhite) {
  for (int order = 0; order < 2; ++order) {
    auto src = MakeBilevel(9, 4);  // width 9: the ninth pixel must survive
    TPxIOParams p;
    p.BitsPerSample = 1;
    std::vector<uint8_t> file = SaveToBytes(*src, p);
    if (order == 1) {
      // Swap the table to white, black and invert the meaning.
      std::swap_ranges(file.begin() + 13, file.begin() + 16, file.begin() + 16);
    }
    TPxIOParams q;
    TReadOnlyMemoryStream in(file.data(), int64_t(file.size()));
    TPxBitmap b;
    int count = 0;
    std::unique_ptr<TPxMask> mask;
    TPxProgressRec rec;
    LoadGif(in, &b, count, q, rec, false, mask, true);
    ASSERT_FALSE(rec.Aborted());
    EXPECT_EQ(b.PixelFormat(), order == 0 ? px1g : px24RGB);
    if (order == 0) {
      EXPECT_EQ(RgbOf(b), RgbOf(*src));
    }
  }
}

TEST_F(GifTest, WriterReservesTheLastEntryForTransparencyAndCutsComments) {
  auto src = MakeRgb(30, 10);
  TPxBitmap* alpha = src->GetAlphaChannel();
  alpha->Fill(255);
  alpha->SetByte(5, 5, 100);
  TPxIOParams p;
  p.BitsPerSample = 8;
  p.GifComments = {std::string(300, 'c'), "", "short"};
  const std::vector<uint8_t> file = SaveToBytes(*src, p);
  EXPECT_EQ(file[10], 0xF7);  // global table of 256 entries
  // The graphic control block: transparent flag and index 255.
  const size_t gce = 13 + 768;
  EXPECT_EQ(file[gce + 3] & 1, 1);
  EXPECT_EQ(file[gce + 6], 255);
  TPxIOParams q;
  TReadOnlyMemoryStream in(file.data(), int64_t(file.size()));
  TPxBitmap b;
  int count = 0;
  std::unique_ptr<TPxMask> mask;
  TPxProgressRec rec;
  LoadGif(in, &b, count, q, rec, false, mask, false);
  ASSERT_FALSE(rec.Aborted());
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->GetPixel(5, 5), 0);
  EXPECT_EQ(mask->GetPixel(6, 5), 255);
  ASSERT_EQ(q.GifComments.size(), 2u);
  EXPECT_EQ(q.GifComments[0].size(), 255u);
  EXPECT_EQ(q.GifComments[1], "short");

  // Bits per sample beyond 8 are written as 8, and 0 as 1 bit.
  for (int bits : {0, 12}) {
    auto img = MakeFewColors(10, 10, 3);
    TPxIOParams o;
    o.BitsPerSample = bits;
    const std::vector<uint8_t> f = SaveToBytes(*img, o);
    EXPECT_EQ(f[10] & 7, bits == 0 ? 0 : 7);
  }
}

TEST_F(GifTest, DeleteImageCountsCopiesAndRewritesSafely) {
  TTempDir dir;
  const std::string name = dir.File("anim.gif");
  std::vector<uint8_t> file = MakeAnimation(
      8, 6, {{0, 0, 8, 6, 1, 0, false, 0}, {0, 0, 2, 2, 2, 0, false, 0}, {0, 0, 3, 3, 3, 0, false, 0},
             {0, 0, 4, 4, 1, 0, false, 0}},
      nullptr);
  file[4] = '7';  // GIF87a
  WriteFileBytes(name, file);
  EXPECT_EQ(GifFileImageCount(name), 4);
  EXPECT_EQ(GifDeleteImage(name, -1, true), 4);
  std::vector<uint8_t> now = ReadAllBytes(name);
  EXPECT_EQ(std::string(now.begin(), now.begin() + 6), "GIF89a");
  EXPECT_EQ(GifDeleteImage(name, 1, true), 3);
  EXPECT_EQ(GifFileImageCount(name), 3);
  // A file cut inside an image is left as it is.
  const std::vector<uint8_t> before = ReadAllBytes(name);
  WriteFileBytes(name, std::vector<uint8_t>(before.begin(), before.end() - 8));
  EXPECT_LT(GifDeleteImage(name, 0, true), 3);
  EXPECT_EQ(ReadAllBytes(name).size(), before.size() - 8);
  EXPECT_THROW(GifDeleteImage(dir.File("missing.gif"), -1, false), std::exception);
  EXPECT_EQ(GifFileImageCount(dir.File("missing.gif")), 0);
}

TEST_F(GifTest, FrontComposesFramesLikeAPlayer) {
  // Frame 0 fills the screen red; frame 1 (disposal 2) draws a green block
  // at (2, 1); frame 2 draws a blue 4 x 4 block at the origin whose first
  // pixel is transparent.
  const std::vector<uint8_t> file = MakeAnimation(
      8, 6, {{0, 0, 8, 6, 1, 1, false, 0}, {2, 1, 3, 2, 2, 2, false, 0}, {0, 0, 4, 4, 3, 0, true, 0}}, nullptr);
  struct TCase {
    int Frame;
    int X, Y;
    uint8_t R, G, B;
  };
  const TCase cases[] = {
      {1, 3, 1, 0, 255, 0},  // green over red
      {1, 0, 0, 255, 0, 0},
      {2, 4, 2, 0, 0, 0},    // frame 1's block cleared to the background (index 0)
      {2, 1, 1, 0, 0, 255},  // blue
      {2, 0, 0, 255, 0, 0},  // transparent pixel shows the red below
      {2, 7, 5, 255, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("frame " + std::to_string(c.Frame) + " at " + std::to_string(c.X) + "," + std::to_string(c.Y));
    TImagoIO io;
    io.Params().SetImageIndex(c.Frame);
    io.LoadFromBuffer(file.data(), int64_t(file.size()), ioGIF);
    ASSERT_EQ(io.Aborting(), 0) << io.LastError();
    TPxBitmap& b = *io.PxBitmap();
    ASSERT_EQ(b.Width(), 8);
    ASSERT_EQ(b.Height(), 6);
    EXPECT_EQ(io.Params().ImageCount(), 3);
    const TRGBColor px = b.GetRGB(c.X, c.Y);
    EXPECT_EQ(px.r, c.R);
    EXPECT_EQ(px.g, c.G);
    EXPECT_EQ(px.b, c.B);
  }
  // A single-frame file gives the frame itself.
  const std::vector<uint8_t> one = MakeAnimation(8, 6, {{1, 1, 3, 2, 2, 0, false, 0}}, nullptr);
  TImagoIO io;
  io.LoadFromBuffer(one.data(), int64_t(one.size()), ioGIF);
  ASSERT_EQ(io.Aborting(), 0);
  EXPECT_EQ(io.PxBitmap()->Width(), 3);
  EXPECT_EQ(io.Params().ImageCount(), 1);
}
