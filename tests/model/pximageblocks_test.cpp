// The pixel blocks of images in memory: page-sized and small blocks alike
// come zeroed and aligned, a block freed and given again for the next page
// is zeroed again (its old pixels never show through), and a page handed
// from one image to another keeps its pixels until the last owner frees it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxImageBlocks.h"

namespace {

bool AllZero(const uint8_t* p, int64_t n) {
  for (int64_t i = 0; i < n; i += 4093)
    if (p[i]) return false;
  return p[n - 1] == 0;
}

}  // namespace

TEST(PxImageBlocks, ZeroedAlignedAndZeroedAgainWhenGivenAgain) {
  // Small, a gray Letter page, a 24-bit one.
  for (int64_t size : {int64_t(1000), int64_t(2550) * 3300, int64_t(2550) * 3300 * 3}) {
    SCOPED_TRACE(size);
    for (int round = 0; round < 3; ++round) {
      uint8_t* pixels = nullptr;
      uint8_t* block = PxAllocImageBlock(size, pixels);
      ASSERT_NE(block, nullptr);
      ASSERT_NE(pixels, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(pixels) % 32, 0u);
      EXPECT_TRUE(AllZero(pixels, size)) << "round " << round;
      std::memset(pixels, 0xA5, static_cast<size_t>(size));  // the whole block written
      PxFreeImageBlock(block);
    }
  }
}

TEST(PxImageBlocks, PagesMovedBetweenImagesKeepTheirPixels) {
  std::vector<TPxBitmap> pages(4);
  for (size_t k = 0; k < pages.size(); ++k) {
    pages[k].Allocate(2362, 2362, px24RGB);
    ASSERT_EQ(pages[k].Location(), pxMemory);
    for (int y = 0; y < 2362; y += 97) std::memset(pages[k].ScanLine(y), int(k + 1), 2362 * 3);
  }
  TPxBitmap kept;
  pages[2].MoveStorageTo(&kept);
  pages.clear();  // the others freed
  for (int y = 0; y < 2362; ++y) {
    const uint8_t* row = kept.ScanLine(y);
    ASSERT_EQ(row[0], y % 97 == 0 ? 3 : 0) << y;
    ASSERT_EQ(row[2362 * 3 - 1], y % 97 == 0 ? 3 : 0) << y;
  }
  TPxBitmap fresh(2362, 2362, px24RGB);  // may reuse a freed block: zeroed
  for (int y = 0; y < 2362; y += 97) ASSERT_EQ(fresh.ScanLine(y)[5], 0) << y;
}
