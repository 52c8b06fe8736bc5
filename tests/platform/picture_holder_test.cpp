// Bitmaps turned into 24 bits keep what they show, whatever their format;
// a picture holder tells each listener once when it goes, also when
// listeners remove themselves or each other meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/core/PictureHolder.h"

namespace {

uint32_t Rgb24(TBitmap& bmp, int x, int y) {
  const uint8_t* p = bmp.ScanLine(y) + x * 3;
  return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

TEST(ConvertBitmapTo24, KeepsTheColoursOfEveryFormat) {
  struct Case {
    const char* Name;
    TPixelFormat Format;
    std::vector<uint8_t> Row;        // the first row's bytes
    std::vector<uint32_t> Expected;  // 0xRRGGBB of pixels 0..
  };
  const Case cases[] = {
      {"1-bit", pf1bit, {0xA0}, {0x102030, 0x0000FF, 0x102030, 0x0000FF}},
      {"4-bit", pf4bit, {0x12, 0x30}, {0x102030, 0xFF8000, 0x00FF00, 0x0000FF}},
      {"8-bit", pf8bit, {2, 0, 3, 1}, {0xFF8000, 0x0000FF, 0x00FF00, 0x102030}},
      // 5-5-5: white, pure red, pure green, pure blue (little-endian words).
      {"15-bit", pf15bit, {0xFF, 0x7F, 0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00}, {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF}},
      // 5-6-5: white, red, green, blue.
      {"16-bit", pf16bit, {0xFF, 0xFF, 0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00}, {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF}},
      {"32-bit", pf32bit, {1, 2, 3, 99, 4, 5, 6, 99}, {0x030201, 0x060504}},
      {"24-bit", pf24bit, {1, 2, 3, 4, 5, 6}, {0x030201, 0x060504}},
  };
  TRGBQuad table[4];
  table[0] = {0xFF, 0, 0, 0};        // blue
  table[1] = {0x30, 0x20, 0x10, 0};  // 0x102030
  table[2] = {0, 0x80, 0xFF, 0};     // orange
  table[3] = {0, 0xFF, 0, 0};        // green
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitmap bmp;
    bmp.SetPixelFormat(c.Format);
    bmp.SetSize(static_cast<int>(c.Expected.size()), 2);
    bmp.SetColorTable(0, 4, table);
    std::copy(c.Row.begin(), c.Row.end(), bmp.ScanLine(0));
    ConvertBitmapTo24(bmp);
    ASSERT_EQ(bmp.PixelFormat(), pf24bit);
    ASSERT_EQ(bmp.Width(), static_cast<int>(c.Expected.size()));
    ASSERT_EQ(bmp.Height(), 2);
    for (size_t x = 0; x < c.Expected.size(); ++x) EXPECT_EQ(Rgb24(bmp, int(x), 0), c.Expected[x]) << x;
  }
  TBitmap empty;
  ConvertBitmapTo24(empty);
  EXPECT_EQ(empty.PixelFormat(), pf24bit);
  EXPECT_TRUE(empty.Empty());
}

class THolder : public TPictureHolder {
public:
  TBitmap* PictureBitmap() override { return &FBitmap; }
  void Go() { NotifyPictureFree(); }

private:
  TBitmap FBitmap;
};

TEST(PictureHolder, TellsEachListenerOnceWhileTheyUnregister) {
  auto holder = std::make_unique<THolder>();
  std::vector<int> told;
  int second = -1;
  holder->AddFreeNotification([&](TPictureHolder* h) {
    told.push_back(1);
    h->RemoveFreeNotification(second);  // the next one is gone before it is told
  });
  second = holder->AddFreeNotification([&](TPictureHolder*) { told.push_back(2); });
  int self = -1;
  self = holder->AddFreeNotification([&](TPictureHolder* h) {
    told.push_back(3);
    h->RemoveFreeNotification(self);  // itself, while being told
  });
  const int removed = holder->AddFreeNotification([&](TPictureHolder*) { told.push_back(4); });
  holder->RemoveFreeNotification(removed);
  holder->AddFreeNotification([&](TPictureHolder*) { told.push_back(5); });
  holder->Go();
  holder.reset();  // the destructor tells nobody twice
  EXPECT_EQ(told, (std::vector<int>{1, 3, 5}));
}

}  // namespace
