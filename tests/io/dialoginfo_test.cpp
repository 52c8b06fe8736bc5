// The image open dialog's information strip as text (no window), and the
// I/O component's dialog entry points before any dialogs are installed.
#include <gtest/gtest.h>

#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxImageDialogsInfo.h"
#include "imaging/model/PxBitmap.h"

// Sizes below 1024 stay in bytes; from there they become whole KB with thousands separators. An
// exact half goes to the even number: 1536 is 1.5 KB and gives 2, while 2560 is 2.5 KB and also
// gives 2.
TEST(DialogInfo, SizesAndColourCounts) {
  struct Case {
    uint64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 byte"},         {1023, "1023 byte"},         {1024, "1 KB"},
               {1536, "2 KB"},        {2560, "2 KB"},              {1056000, "1,031 KB"},
               {1ull << 40, "1,073,741,824 KB"}};
  for (const Case& c : sizes) EXPECT_EQ(DialogSizeText(c.bytes), c.text) << c.bytes;

  // The count is 2 to the power samples x bits, except that 4 x 8 reads as 24 bits, like 3 x 8.
  // 2^63 still fits an unsigned 64-bit integer and is written out; from 2^64 on the text is the
  // power itself.
  struct Colors {
    int samples, bits;
    const char* text;
  } colors[] = {{1, 1, "2"},          {1, 8, "256"},      {3, 8, "16777216"}, {4, 8, "16777216"},
                {3, 16, "281474976710656"}, {1, 63, "9223372036854775808"}, {4, 16, "2^64"}, {8, 16, "2^128"}};
  for (const Colors& c : colors) EXPECT_EQ(DialogColorCountText(c.samples, c.bits), c.text) << c.samples << "x" << c.bits;
}

TEST(DialogInfo, BilevelLetterPageAt300Dpi) {
  TPxIOParams p;
  p.FileType = ioTIFF;
  p.Width = 2550;
  p.Height = 3300;
  p.BitsPerSample = 1;
  p.SamplesPerPixel = 1;
  p.AssignDpiDirect(300, 300);
  // A row is 2550 bits, 319 bytes when rounded up, and padding to a multiple of four makes it 320.
  const TPxDialogInfo info = ImageDialogInfo(p, 40000, 1, msEnglish);
  EXPECT_EQ(info.PicLabel1, "2550 x 3300 pixel");
  EXPECT_EQ(info.PicLabel2, "2 Colors (1 bit)");
  EXPECT_EQ(info.PicLabel3, "300 x 300 dpi");
  // 3300 rows of 320 bytes = 1,056,000 bytes.
  EXPECT_EQ(info.InfoLabel2, "File: 39 KB   Mem: 1,031 KB");
  EXPECT_EQ(ImageDialogInfo(p, 40000, 3, msEnglish).PicLabel1, "2550 x 3300 pixel , 3 frames");
}

TEST(DialogInfo, HugePageMemoryDoesNotWrap) {
  TPxIOParams p;
  p.Width = 100000;
  p.Height = 100000;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 3;
  // 100000 x 300000 bytes = 30,000,000,000 bytes, past 32 bits.
  const TPxDialogInfo info = ImageDialogInfo(p, 10, 1, msEnglish);
  // Rows of 300,000 bytes need no padding, and 30,000,000,000 / 1024 is exactly 29,296,875.
  EXPECT_NE(info.InfoLabel2.find("Mem: 29,296,875 KB"), std::string::npos) << info.InfoLabel2;
}

TEST(DialogInfo, PdfPage) {
  // Page sizes come in points, 72 to the inch: 612 / 72 = 8.5 and 792 / 72 = 11.
  const TPxDialogInfo one = PdfDialogInfo(612, 792, 1, 2048, msEnglish);
  EXPECT_EQ(one.PicLabel1, "612 x 792 pixel");
  EXPECT_EQ(one.PicLabel2, "8.5 x 11 inches");
  EXPECT_EQ(one.PicLabel3, "");
  EXPECT_EQ(one.InfoLabel1, "Adobe Acrobat Document (PDF) ");
  EXPECT_EQ(PdfDialogInfo(595.276, 841.89, 12, 2048, msEnglish).PicLabel1, "595.3 x 841.9 pixel, 12 pages");
}

TEST(DialogHooks, WithoutDialogsNothingIsShown) {
  TImagoIO io;
  TPxBitmap image(8, 8, px8g);
  io.SetAttachedBitmap(&image);
  // The hooks are shared by the process, so the checks below hold only while none is installed.
  ASSERT_EQ(ImagoIODialogHooks().DoPreviews, nullptr);
  EXPECT_FALSE(io.DoPreviews(ppJPEG));
  EXPECT_EQ(io.RunSaveDialog("/tmp", "scan", 1), "");
  // An OnDoPreviews handler may take over.
  io.OnDoPreviews = [](TImagoIO*, bool& handled) { handled = true; };
  // The handler's flag becomes the result, and the gray image keeps its format.
  EXPECT_TRUE(io.DoPreviews(ppJPEG));
  EXPECT_EQ(image.PixelFormat(), px8g);
}
