/*
 * Exercises a bitmap class whose pixels may live in memory, in a temporary file or in a system
 * bitmap, and checks that rows, palette and alpha channel behave alike in memory and in a file. A
 * global size threshold decides where a new image goes; tests set it to force one placement and
 * then put the old value back. With file storage a changed row is written back when another row is
 * asked for, so the helpers finish one row before fetching the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"
#include "platform/core/Graphics.h"

namespace {
// Runs a test body with every new bitmap in memory (huge threshold) or in a
// temporary file (threshold 0).
class StorageTest : public ::testing::TestWithParam<TPxBitmapLocation> {
protected:
  void SetUp() override {
    saved_ = MemoryThresholdOverride;
    // Threshold 0 sends any image with pixels to a file; 2^40 bytes is far above the images used
    // here, so they stay in memory.
    MemoryThresholdOverride = GetParam() == pxFile ? 0 : (int64_t(1) << 40);
  }
  void TearDown() override { MemoryThresholdOverride = saved_; }
  int64_t saved_ = -1;
};

void FillPattern(TPxBitmap& b, int seed) {
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.ScanLine(y);
    for (int i = 0; i < b.RowLength(); ++i) row[i] = static_cast<uint8_t>(seed + y * 31 + i * 7);
  }
}

// Copies rows out, since a row pointer need not outlive the next ScanLine call. Pass bytes to
// leave out the padding: 9 for a 9-pixel row of one-byte pixels, which is 12 bytes long.
std::vector<std::vector<uint8_t>> Rows(TPxBitmap& b, int bytes = -1) {
  std::vector<std::vector<uint8_t>> out;
  const int n = bytes < 0 ? b.RowLength() : bytes;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* r = b.ScanLine(y);
    out.emplace_back(r, r + n);
  }
  return out;
}
}  // namespace

// Rows are rounded up to whole 4-byte units: 33 one-bit pixels take 5 bytes and so 8, 3 px16g
// pixels take 6 and so 8. Widths below zero or above the maximum give -1.
TEST(PxBitmapLayout, RowLengthTable) {
  struct Row {
    int w;
    TPxBitmapPixelFormat f;
    int64_t len;
  } rows[] = {{100, px24RGB, 300}, {1, px1g, 4},   {33, px1g, 8},     {32, px1g, 4},  {3, px8g, 4},
              {3, px16g, 8},       {1, pxRGB48, 8}, {5, pxCMYK, 20}, {7, px32f, 28}, {2, pxCIELab, 8}};
  for (const auto& r : rows) EXPECT_EQ(PxRowLength(r.w, BitsOfFormat(r.f)), r.len) << r.w << " " << int(r.f);
  EXPECT_EQ(PxRowLength(-1, 8), -1);
  EXPECT_EQ(PxRowLength(int64_t(PxMaxDimension) + 1, 8), -1);
  TPxBitmap b(100, 100, px24RGB);
  EXPECT_EQ(b.RowLength(), 300);
  EXPECT_EQ(b.BitCount(), 24);
  EXPECT_EQ(b.ChannelCount(), 3);
}

TEST(PxBitmapLayout, RefusesOversizedImagesAndStaysEmpty) {
  TPxBitmap b(10, 10, px8g);
  // The failed call also gives up the 10 x 10 image held before; the bitmap ends empty rather than
  // keeping old or half-set sizes.
  EXPECT_THROW(b.Allocate(PxMaxDimension, PxMaxDimension, pxRGB48), EOutOfMemory);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 0);
  EXPECT_EQ(b.PixelFormat(), pxNone);
  // Still usable afterwards.
  b.Allocate(4, 4, px8g);
  EXPECT_EQ(b.Width(), 4);
}

TEST(PxBitmapLayout, MemoryThresholdPlacement) {
  const int64_t saved = MemoryThresholdOverride;
  MemoryThresholdOverride = 1000;
  TPxBitmap a;
  a.SetLocation(pxMemory);
  a.Allocate(40, 25, px8g);  // exactly the threshold: stays where asked
  EXPECT_EQ(a.Location(), pxMemory);
  TPxBitmap f;
  // A fresh bitmap starts out as pxFile, and at exactly 1000 bytes that is kept too.
  ASSERT_EQ(f.Location(), pxFile);
  f.Allocate(40, 25, px8g);
  EXPECT_EQ(f.Location(), pxFile);
  TPxBitmap b;
  b.SetLocation(pxMemory);
  // 41 pixels are padded to 44 bytes, and 44 * 25 = 1100 passes the threshold, so the request for
  // memory is overruled.
  b.Allocate(41, 25, px8g);  // 1100 bytes
  EXPECT_EQ(b.Location(), pxFile);
  TPxBitmap c;
  // 120 bytes are below the threshold, so the image goes to memory although the bitmap started as
  // pxFile.
  c.Allocate(10, 10, px8g);
  EXPECT_EQ(c.Location(), pxMemory);
  MemoryThresholdOverride = saved;
}

TEST(PxBitmapLayout, AutomaticThresholdIsPositiveAndCapped) {
  const int64_t saved = MemoryThresholdOverride;
  MemoryThresholdOverride = -1;
  const int64_t t = PxComputeMemoryThreshold();
  EXPECT_GT(t, 0);
  EXPECT_LE(t, PxMaxMemoryThreshold);
  MemoryThresholdOverride = saved;
}

TEST(PxBitmapLayout, MemoryRowsBottomUpFileRowsTopDown) {
  const int64_t saved = MemoryThresholdOverride;
  MemoryThresholdOverride = int64_t(1) << 40;
  TPxBitmap m(4, 3, px8g);
  ASSERT_EQ(m.Location(), pxMemory);
  // Row 0 has the highest address and each following row lies one row length lower.
  EXPECT_GT(m.ScanLine(0), m.ScanLine(2));
  EXPECT_EQ(m.ScanLine(0) - m.ScanLine(1), m.RowLength());
  MemoryThresholdOverride = saved;
}

TEST(PxBitmapLayout, FileRowAccessWritesBackOnlyWithWrite) {
  const int64_t saved = MemoryThresholdOverride;
  MemoryThresholdOverride = 0;
  TPxBitmap f(8, 4, px8g);
  ASSERT_EQ(f.Location(), pxFile);
  std::memset(f.ScanLine(0), 0x5A, 8);
  // Asking for another row is what writes the changed row 0 back.
  f.ScanLine(1);
  EXPECT_EQ(f.ScanLine(0)[3], 0x5A);
  f.SetRowAccess(pxraRead);
  std::memset(f.ScanLine(2), 0x77, 8);
  f.ScanLine(3);  // the change to row 2 is discarded
  EXPECT_EQ(f.ScanLine(2)[0], 0);
  f.SetRowAccess(pxraReadWrite);
  // Row 0 lies at file offset 0.
  f.ScanLine(1);
  // The name is read while the file exists; FreeImage below deletes it.
  const std::string name = f.FileBuffer()->FileName();
  std::vector<uint8_t> head(8);
  FILE* h = std::fopen(name.c_str(), "rb");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(std::fread(head.data(), 1, 8, h), 8u);
  std::fclose(h);
  EXPECT_EQ(head[0], 0x5A);
  f.FreeImage();
  EXPECT_FALSE(FileExists(name));
  MemoryThresholdOverride = saved;
}

TEST_P(StorageTest, NewPixelsAndPalettesAreZero) {
  TPxBitmap b(13, 7, px8p);
  ASSERT_EQ(b.PaletteCount(), 256);
  EXPECT_EQ(PackRGBColor(b.GetPaletteColor(255)), 0u);
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* r = b.ScanLine(y);
    for (int i = 0; i < b.RowLength(); ++i) ASSERT_EQ(r[i], 0);
  }
  // Starts from a non-zero colour so that the zero can only come from the lookup with the
  // out-of-range index 300.
  TRGBColor outside = MakeRGBColor(9, 9, 9);
  outside = b.GetPaletteColor(300);
  EXPECT_EQ(PackRGBColor(outside), 0u);
}

TEST_P(StorageTest, AcquiredRowsStayValidTogether) {
  TPxBitmap b(16, 8, px8g);
  uint8_t* r1 = b.AcquireRow(1);
  // Acquired rows are held until ReleaseRow, so both pointers can be written in turn; with
  // ScanLine the second request could replace the first row.
  uint8_t* r5 = b.AcquireRow(5);
  for (int i = 0; i < 16; ++i) {
    r1[i] = 1;
    r5[i] = 5;
  }
  b.ScanLine(3);  // another row served in between
  EXPECT_EQ(r1[15], 1);
  b.ReleaseRow(1);
  b.ReleaseRow(5);
  b.ReleaseRow(6);  // not held: nothing
  EXPECT_EQ(b.ScanLine(1)[0], 1);
  EXPECT_EQ(b.ScanLine(5)[15], 5);
}

TEST_P(StorageTest, ResizeKeepsOverlapAndZeroesTheRest) {
  TPxBitmap b(10, 6, px8p);
  // The pattern also fills the padding: a 10-pixel row is 12 bytes long. Columns 10 and 11 must
  // therefore be cleared on widening, or old padding would appear as pixels.
  FillPattern(b, 3);
  b.SetPaletteColor(7, 0x123456);
  const auto before = Rows(b);
  b.SetWidth(14);
  b.SetHeight(4);
  EXPECT_EQ(b.Width(), 14);
  EXPECT_EQ(b.Height(), 4);
  EXPECT_EQ(PackRGBColor(b.GetPaletteColor(7)), 0x123456u);
  for (int y = 0; y < 4; ++y) {
    const uint8_t* r = b.ScanLine(y);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(r[x], before[static_cast<size_t>(y)][static_cast<size_t>(x)]);
    for (int x = 10; x < 14; ++x) EXPECT_EQ(r[x], 0);
  }
  b.SetHeight(8);
  EXPECT_EQ(b.ScanLine(7)[0], 0);
  // A zero dimension is no error; it just leaves the bitmap empty.
  b.Allocate(0, 5, px8g);
  EXPECT_TRUE(b.IsEmpty());
}

TEST_P(StorageTest, MoveStorageLeavesSourceUsable) {
  TPxBitmap a(5, 5, px24RGB);
  FillPattern(a, 1);
  const auto before = Rows(a);
  TPxBitmap b;
  a.MoveStorageTo(&b);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(Rows(b), before);
  a.Allocate(3, 3, px8g);
  EXPECT_EQ(a.Width(), 3);
}

TEST_P(StorageTest, AssignCopiesPixelsPaletteAndAlpha) {
  TPxBitmap a(9, 4, px8p);
  FillPattern(a, 9);
  a.SetPaletteColor(1, 0xABCDEF);
  a.GetAlphaChannel()->ScanLine(2)[3] = 17;
  TPxBitmap b;
  b.Assign(&a);
  EXPECT_EQ(b.PixelFormat(), px8p);
  EXPECT_EQ(Rows(b, 9), Rows(a, 9));
  EXPECT_EQ(PackRGBColor(b.GetPaletteColor(1)), 0xABCDEFu);
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.GetAlphaChannel()->ScanLine(2)[3], 17);
  // Changing the source afterwards leaves the copy alone.
  a.ScanLine(0)[0] = 0xEE;
  EXPECT_NE(b.ScanLine(0)[0], 0xEE);
}

TEST_P(StorageTest, AlphaChannelDefaults) {
  TPxBitmap a(6, 2, px24RGB);
  EXPECT_FALSE(a.HasAlphaChannel());
  TPxBitmap* alpha = a.GetAlphaChannel();
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->PixelFormat(), px8g);
  EXPECT_TRUE(alpha->Full());
  EXPECT_EQ(alpha->ScanLine(1)[5], 255);
  // An alpha channel has none of its own, which ends the nesting.
  EXPECT_EQ(alpha->GetAlphaChannel(), nullptr);
  a.SetWidth(8);
  EXPECT_EQ(a.GetAlphaChannel()->Width(), 8);
}

INSTANTIATE_TEST_SUITE_P(Storage, StorageTest, ::testing::Values(pxMemory, pxFile),
                         [](const auto& info) { return info.param == pxMemory ? "Memory" : "File"; });

TEST(PxBitmapStorage, SameOperationsSameRowsOnMemoryAndFile) {
  const int64_t saved = MemoryThresholdOverride;
  std::vector<std::vector<uint8_t>> result[2];
  for (int k = 0; k < 2; ++k) {
    MemoryThresholdOverride = k == 0 ? (int64_t(1) << 40) : 0;
    TPxBitmap b(37, 11, px16g);
    FillPattern(b, 5);
    b.SetWidth(29);
    b.SetHeight(13);
    b.SetLocation(k == 0 ? pxFile : pxMemory);  // placement may undo this; rows must survive
    FillPattern(b, 0);
    b.SetWidth(31);
    // 62 bytes are the 31 two-byte pixels; the row has 64, and the two padding bytes are not
    // compared.
    result[k] = Rows(b, 31 * 2);
  }
  EXPECT_EQ(result[0], result[1]);
  MemoryThresholdOverride = saved;
}

TEST(PxBitmapStorage, SystemBitmapLocation) {
  TPxBitmap b;
  b.SetLocation(pxTBitmap);
  // System-bitmap storage does not keep 16-bit gray, so px16g is stored as px8g with a gray colour
  // table, in which entry 200 is 200.
  b.Allocate(10, 3, px16g);
  EXPECT_EQ(b.PixelFormat(), px8g);
  TBitmap* vcl = b.GetTBitmap();
  ASSERT_NE(vcl, nullptr);
  EXPECT_EQ(vcl->PixelFormat(), pf8bit);
  EXPECT_EQ(vcl->GetColor(200).rgbRed, 200);
  // Both objects share the same pixels: a write through b is seen through vcl.
  b.ScanLine(1)[4] = 99;
  EXPECT_EQ(vcl->ScanLine(1)[4], 99);
  try {
    b.Allocate(2, 2, px32f);
    FAIL();
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "px32f pixel format not allowed when Location=pxTBitmap");
  }
  EXPECT_TRUE(b.IsEmpty());

  // Moving a 24-bit image into a system bitmap and back keeps its rows.
  TPxBitmap c(7, 5, px24RGB);
  FillPattern(c, 2);
  const auto before = Rows(c, 21);
  c.SetLocation(pxTBitmap);
  EXPECT_EQ(Rows(c, 21), before);
  c.SetLocation(pxMemory);
  EXPECT_EQ(Rows(c, 21), before);

  // A caller's 8-bit bitmap with a colour table reads as px8p with its palette.
  TBitmap own;
  own.SetPixelFormat(pf8bit);
  own.SetSize(4, 4);
  TRGBQuad q{};
  q.rgbRed = 200;
  own.SetColorTable(1, 1, &q);
  TPxBitmap d;
  d.AttachTBitmap(&own, true);
  EXPECT_EQ(d.PixelFormat(), px8p);
  EXPECT_EQ(d.GetPaletteColor(1).r, 200);
  own.SetSize(6, 2);  // the caller draws on its bitmap: we see the new size
  EXPECT_EQ(d.Width(), 6);
  d.FreeImage();
  EXPECT_EQ(own.Width(), 6);  // not ours to free
}

TEST(PxBitmapStorage, AttachMemoryIsNotFreed) {
  // A 5-pixel row is padded to 8 bytes. The memory is bottom-up, so row 1 starts at byte 0 and row
  // 0 at byte 8, which puts row 0, column 1 at byte 9.
  std::vector<uint8_t> pixels(8 * 2, 0);
  pixels[0] = 42;  // bottom row first
  {
    // The inner block destroys b first, so the check after it also shows that the caller's memory
    // outlives it.
    TPxBitmap b;
    b.AttachMemory(pixels.data(), 5, 2, px8g, true);
    EXPECT_EQ(b.ScanLine(1)[0], 42);
    b.ScanLine(0)[1] = 7;
  }
  EXPECT_EQ(pixels[9], 7);
}
