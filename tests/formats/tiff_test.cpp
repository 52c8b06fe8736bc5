/*
 * Checks the TIFF reader and writer from inside the program, without outside tools. Pages go out
 * through Save and come back through Load, while files put together with TTiffBuilder give the
 * reader layouts and damage that are spelled out byte by byte. In those files pixel data and value
 * lists are appended first, because the directory entries need their offsets, and SetFirst then
 * points the header at the directory. An entry reads as tag, type, count and value or offset. The
 * tests that go through TImagoIO call PxFormatsInitialize before using it.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "imaging/formats/PxCameraRaw.h"
#include "imaging/formats/PxCcitt.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/io/PxReadLimits.h"
#include "imaging/model/PxImagingAnnot.h"
#include "imaging/model/PxMarkers.h"
#include "tests/common/TestUtil.h"
#include "tests/formats/TiffTestUtil.h"

using namespace tifftest;

namespace {

// One page to write and read back. The pixels are compared exactly, so the table holds lossless
// compressions; JPEG has its own test with an error bound.
struct TRoundTrip {
  const char* Name;
  TPxBitmapPixelFormat Format;
  int Bits, Samples;
  TPxTIFFCompression Compression;
};

// Each case writes a page and reads it back in its own pixel format.
const TRoundTrip RoundTrips[] = {
    {"bilevel none", px1g, 1, 1, ioTIFF_UNCOMPRESSED},
    {"bilevel MH", px1g, 1, 1, ioTIFF_CCITT1D},
    {"bilevel G3 1-D", px1g, 1, 1, ioTIFF_G3FAX1D},
    {"bilevel G3 2-D", px1g, 1, 1, ioTIFF_G3FAX2D},
    {"bilevel G4", px1g, 1, 1, ioTIFF_G4FAX},
    {"bilevel LZW", px1g, 1, 1, ioTIFF_LZW},
    {"bilevel PackBits", px1g, 1, 1, ioTIFF_PACKBITS},
    {"bilevel ZIP", px1g, 1, 1, ioTIFF_ZIP},
    {"gray none", px8g, 8, 1, ioTIFF_UNCOMPRESSED},
    {"gray LZW", px8g, 8, 1, ioTIFF_LZW},
    {"gray PackBits", px8g, 8, 1, ioTIFF_PACKBITS},
    {"gray ZIP", px8g, 8, 1, ioTIFF_ZIP},
    {"gray16 none", px16g, 16, 1, ioTIFF_UNCOMPRESSED},
    {"gray16 LZW", px16g, 16, 1, ioTIFF_LZW},
    {"gray16 ZIP", px16g, 16, 1, ioTIFF_ZIP},
    {"palette none", px8p, 8, 1, ioTIFF_UNCOMPRESSED},
    {"palette LZW", px8p, 8, 1, ioTIFF_LZW},
    {"rgb none", px24RGB, 8, 3, ioTIFF_UNCOMPRESSED},
    {"rgb LZW predictor", px24RGB, 8, 3, ioTIFF_LZW},
    {"rgb PackBits", px24RGB, 8, 3, ioTIFF_PACKBITS},
    {"rgb ZIP", px24RGB, 8, 3, ioTIFF_ZIP},
    {"cmyk none", pxCMYK, 8, 4, ioTIFF_UNCOMPRESSED},
    {"cmyk LZW", pxCMYK, 8, 4, ioTIFF_LZW},
    {"rgb48 none", pxRGB48, 16, 3, ioTIFF_UNCOMPRESSED},
    {"rgb48 ZIP", pxRGB48, 16, 3, ioTIFF_ZIP},
};

}  // namespace

TEST(Tiff, RoundTripOfEveryPixelFormatAndCompression) {
  for (const TRoundTrip& c : RoundTrips) {
    SCOPED_TRACE(c.Name);
    // Odd sizes: rows that end inside a byte, more than one strip for the
    // wider formats.
    auto page = MakePage(c.Format, 301, 257, 7);
    TPxIOParams p;
    p.BitsPerSample = c.Bits;
    p.SamplesPerPixel = c.Samples;
    p.TiffCompression = c.Compression;
    // The two resolutions differ so that exchanged axes would be noticed.
    p.SetDpiX(300);
    p.SetDpiY(200);
    const auto file = Save(page.get(), p);
    // Save can change the parameters it is given, as the alpha test shows for SamplesPerPixel.
    // This checks that the compression asked for was kept and not replaced by another.
    EXPECT_EQ(p.TiffCompression, c.Compression);
    auto r = Load(file);
    ASSERT_FALSE(r.Aborted) << r.Params->ReadMessage;
    EXPECT_EQ(r.Pages, 1);
    EXPECT_TRUE(r.Params->ReadMessage.empty()) << r.Params->ReadMessage;
    EXPECT_EQ(r.Params->TiffCompression, c.Compression);
    EXPECT_EQ(r.Params->DpiX(), 300);
    EXPECT_EQ(r.Params->DpiY(), 200);
    EXPECT_TRUE(SamePixels(*page, *r.Bitmap));
  }
}

TEST(Tiff, PagesConvertedWhileWrittenMatchPagesConvertedBeforehand) {
  // The writer converts a page whose format is not the one written row by
  // row (or into a 1-bit image) without copying it first: the file must be
  // the very one written from the page converted beforehand, strips
  // included (301 x 1200 pixels make two strips in 24 bits, one in 1 bit).
  struct TCase {
    // From is the page's format and To the one it is converted to beforehand. Photometric holds
    // TIFF codes: 0 white is zero, 1 black is zero, 2 RGB, 5 separated inks. The CMYK case
    // converts to px24RGB, so making four samples out of three is left to the writer on both
    // routes.
    const char* Name;
    TPxBitmapPixelFormat From, To;
    int Bits, Samples, Photometric;
    TPxTIFFCompression Compression;
    bool Alpha;
    bool Dither = false;
  };
  const TCase cases[] = {
      {"1 bit as gray", px1g, px8g, 8, 1, 1, ioTIFF_UNCOMPRESSED, false},
      {"1 bit as gray LZW", px1g, px8g, 8, 1, 1, ioTIFF_LZW, false},
      {"1 bit as 4-bit gray ZIP", px1g, px8g, 4, 1, 1, ioTIFF_ZIP, false},
      {"1 bit as gray JPEG", px1g, px8g, 8, 1, 1, ioTIFF_JPEG, false},
      {"1 bit as RGB", px1g, px24RGB, 8, 3, 2, ioTIFF_UNCOMPRESSED, false},
      {"1 bit as RGB LZW predictor", px1g, px24RGB, 8, 3, 2, ioTIFF_LZW, false},
      {"1 bit as RGB PackBits with alpha", px1g, px24RGB, 8, 3, 2, ioTIFF_PACKBITS, true},
      {"1 bit as CMYK", px1g, px24RGB, 8, 4, 5, ioTIFF_UNCOMPRESSED, false},
      {"1 bit as RGB JPEG", px1g, px24RGB, 8, 3, 2, ioTIFF_JPEG, false},
      {"RGB as 1 bit", px24RGB, px1g, 1, 1, 1, ioTIFF_UNCOMPRESSED, false},
      {"RGB as G4", px24RGB, px1g, 1, 1, 0, ioTIFF_G4FAX, false},
      {"gray as 1 bit LZW", px8g, px1g, 1, 1, 1, ioTIFF_LZW, false},
      {"16-bit gray as 1 bit", px16g, px1g, 1, 1, 1, ioTIFF_PACKBITS, false},
      {"palette as G3", px8p, px1g, 1, 1, 0, ioTIFF_G3FAX2D, false},
      {"RGB48 as 1 bit", pxRGB48, px1g, 1, 1, 1, ioTIFF_ZIP, false},
      {"RGB dithered to 1 bit", px24RGB, px1g, 1, 1, 1, ioTIFF_UNCOMPRESSED, false, true},
      {"RGB with alpha dithered as G4", px24RGB, px1g, 1, 1, 0, ioTIFF_G4FAX, true, true},
      {"gray dithered to 1 bit", px8g, px1g, 1, 1, 1, ioTIFF_PACKBITS, false, true},
      {"palette dithered to 1 bit", px8p, px1g, 1, 1, 1, ioTIFF_LZW, false, true},
      {"RGB48 dithered to 1 bit", pxRGB48, px1g, 1, 1, 1, ioTIFF_ZIP, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto page = MakePage(c.From, 301, 1200, 3);
    if (c.Alpha) {
      // Asking for the alpha channel creates it: the cases that do not ask are expected to have
      // none after saving. The ramp x * 7 + y wraps at 256 and gives neighbouring pixels different
      // values.
      TPxBitmap* a = page->GetAlphaChannel();
      for (int y = 0; y < a->Height(); ++y)
        for (int x = 0; x < a->Width(); ++x) a->ScanLine(y)[x] = uint8_t(x * 7 + y);
    }
    // Mode 0 goes with the dithered cases and 1 with the others. It is set on the page before
    // Assign, since the copy gets no call of its own.
    page->SetBWConversion(c.Dither ? 0 : 1);
    auto converted = std::make_unique<TPxBitmap>();
    converted->Assign(page.get());
    converted->SetPixelFormat(c.To);
    // Each Save gets its own parameters because the writer may change them; the two sets are
    // compared after both saves.
    TPxIOParams p1, p2;
    for (TPxIOParams* p : {&p1, &p2}) {
      p->BitsPerSample = c.Bits;
      p->SamplesPerPixel = c.Samples;
      p->TiffPhotometric = uint8_t(c.Photometric);
      p->TiffCompression = c.Compression;
    }
    const auto direct = Save(page.get(), p1);
    const auto before = Save(converted.get(), p2);
    // Compared apart from the bytes so that a failure shows the two sizes, which the plain
    // comparison of the vectors below cannot.
    EXPECT_EQ(direct.size(), before.size());
    EXPECT_TRUE(direct == before);
    EXPECT_EQ(p1.TiffCompression, p2.TiffCompression);
    EXPECT_EQ(p1.BitsPerSample, p2.BitsPerSample);
    // The caller's page is left as it was.
    EXPECT_EQ(page->PixelFormat(), c.From);
    EXPECT_EQ(page->HasAlphaChannel(), c.Alpha);
    if (c.Alpha) {
      // The ramp gives 20 * 7 + 9 = 149 at this point, so the writer has not altered the alpha
      // samples either.
      EXPECT_EQ(page->GetAlphaChannel()->ScanLine(9)[20], uint8_t(20 * 7 + 9));
    }
  }
}

TEST(Tiff, JpegPagesTakeSizeAndResolutionFromTheTags) {
  auto page = MakePage(px24RGB, 200, 120, 3);
  TPxIOParams p;
  p.TiffCompression = ioTIFF_JPEG;
  p.TiffJpegQuality = 95;
  p.SetDpiX(300);
  p.SetDpiY(300);
  const auto file = Save(page.get(), p);
  auto r = Load(file);
  ASSERT_FALSE(r.Aborted) << r.Params->ReadMessage;
  EXPECT_EQ(r.Params->DpiX(), 300);
  EXPECT_EQ(r.Params->Width, 200);
  EXPECT_EQ(r.Params->Height, 120);
  ASSERT_EQ(r.Bitmap->Width(), 200);
  double err = 0;
  for (int y = 0; y < 120; ++y)
    for (int i = 0; i < 600; ++i) err += std::abs(int(r.Bitmap->ScanLine(y)[i]) - int(page->ScanLine(y)[i]));
  // JPEG does not return exact pixels, so the mean difference over 200 * 3 * 120 = 72000 samples
  // is bounded instead.
  EXPECT_LT(err / (600.0 * 120), 8.0);
}

TEST(Tiff, RgbaPagesKeepTheirAlpha) {
  auto page = MakePage(px24RGB, 33, 17);
  TPxBitmap* a = page->GetAlphaChannel();
  // The largest value is 32 * 7 + 16 = 240, so nothing wraps on this page.
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 33; ++x) a->ScanLine(y)[x] = uint8_t(x * 7 + y);
  page->SetFull(false);
  a->SetFull(false);
  TPxIOParams p;
  p.TiffCompression = ioTIFF_LZW;
  const auto file = Save(page.get(), p);
  // The test leaves SamplesPerPixel alone. The writer raises it to 4 on finding an alpha channel
  // beside the three colours, and reports that through p.
  EXPECT_EQ(p.SamplesPerPixel, 4);
  auto r = Load(file);
  ASSERT_FALSE(r.Aborted);
  ASSERT_TRUE(r.Alpha);
  EXPECT_EQ(r.Alpha->ScanLine(5)[9], uint8_t(9 * 7 + 5));
  EXPECT_TRUE(SamePixels(*page, *r.Bitmap));
}

TEST(Tiff, FewBitsTakeTheHighBitsOfEachSample) {
  // 2 to 7 bits, samples straddling byte edges for 3, 5, 6 and 7.
  TPxBitmap gray(37, 2, px8g);
  // Both rows get the ramp 0, 7, ... 252. With 3 bits a row takes 37 * 3 = 111 bits, so it ends
  // inside its 14th byte; the check reads the second row, which goes wrong if the first is not
  // padded to a whole byte.
  for (int x = 0; x < 37; ++x) gray.ScanLine(0)[x] = gray.ScanLine(1)[x] = uint8_t(x * 7);
  for (int bits = 2; bits <= 7; ++bits) {
    SCOPED_TRACE(bits);
    TPxIOParams p;
    p.BitsPerSample = bits;
    p.SamplesPerPixel = 1;
    p.TiffCompression = ioTIFF_LZW;
    const auto file = Save(&gray, p);
    auto r = Load(file);
    ASSERT_FALSE(r.Aborted);
    EXPECT_EQ(r.Params->BitsPerSample, bits);
    const int levels = (1 << bits) - 1;
    // The stored value is stretched back to 0..255 by integer arithmetic. With 3 bits and x = 20,
    // 140 >> 5 is 4 and 4 * 255 / 7 gives 145; the top value 7 gives 255.
    for (int x = 0; x < 37; ++x) EXPECT_EQ(r.Bitmap->ScanLine(1)[x], uint8_t(((x * 7) >> (8 - bits)) * 255 / levels)) << x;
  }
}

TEST(Tiff, BilevelA4PageIsWrittenInTwoStrips) {
  TPxBitmap page(2480, 3508, px1g);
  TPxIOParams p;
  p.BitsPerSample = 1;
  p.SamplesPerPixel = 1;
  p.TiffCompression = ioTIFF_G4FAX;
  const auto file = Save(&page, p);
  auto r = Load(file, 0, true, true);
  ASSERT_FALSE(r.Aborted);
  // Find RowsPerStrip and the strip count in the IFD.
  const uint32_t ifd = file[4] | file[5] << 8 | file[6] << 16 | uint32_t(file[7]) << 24;
  // A directory starts with a 2-byte entry count, followed by entries of 12 bytes: tag at 0, type
  // at 2, value count at 4, value or offset at 8. The file is read as little-endian, the order the
  // writer uses.
  const int n = file[ifd] | file[ifd + 1] << 8;
  uint32_t rps = 0, strips = 0;
  for (int i = 0; i < n; ++i) {
    const uint8_t* e = &file[ifd + 2 + 12 * i];
    const int tag = e[0] | e[1] << 8;
    const uint32_t count = e[4] | e[5] << 8 | e[6] << 16 | uint32_t(e[7]) << 24;
    const uint32_t value = e[8] | e[9] << 8 | e[10] << 16 | uint32_t(e[11]) << 24;
    // 278 is RowsPerStrip, where the value matters. 273 is StripOffsets, where the number of
    // values gives the number of strips.
    if (tag == 278) rps = value;
    if (tag == 273) strips = count;
  }
  // 1754 is half of the 3508 rows.
  EXPECT_EQ(rps, 1754u);
  EXPECT_EQ(strips, 2u);
  // The smallest page, one pixel, has to survive the same fax coding.
  TPxBitmap one(1, 1, px1g);
  const auto tiny = Save(&one, p);
  EXPECT_FALSE(Load(tiny).Aborted);
}

TEST(Tiff, InsertAndAppendPlaceTheNewPage) {
  // Three pages of widths 10, 11, 12; then a page of width 99 at k.
  auto build = [] {
    // The widths serve as page names, so the order of the finished document can be read from
    // Bitmap->Width().
    std::vector<uint8_t> file;
    for (int i = 0; i < 3; ++i) {
      TPxBitmap b(10 + i, 5, px8g);
      TPxIOParams p;
      p.SetImageIndex(i);
      int pages = 0;
      file = i == 0 ? Save(&b, p) : Save(&b, p, &file, &pages);
      if (i > 0) {
      EXPECT_EQ(pages, i + 1);
    }
    }
    return file;
  };
  const struct {
    int K;
    // An index equal to the page count appends, and so does one beyond it: 50 gives the same order
    // as 3. Index 0 puts the new page before the old first one, which means a new start of the
    // chain.
    int Expected[4];
  } cases[] = {{0, {99, 10, 11, 12}}, {1, {10, 99, 11, 12}}, {3, {10, 11, 12, 99}}, {50, {10, 11, 12, 99}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.K);
    auto file = build();
    TPxBitmap b(99, 5, px8g);
    TPxIOParams p;
    p.SetImageIndex(c.K);
    int pages = 0;
    // Save takes the old document by pointer and returns the new one, which then replaces it in
    // file.
    file = Save(&b, p, &file, &pages);
    EXPECT_EQ(pages, 4);
    for (int i = 0; i < 4; ++i) {
      auto r = Load(file, i);
      ASSERT_FALSE(r.Aborted);
      EXPECT_EQ(r.Pages, 4);
      EXPECT_EQ(r.Bitmap->Width(), c.Expected[i]) << i;
    }
  }
}

TEST(Tiff, AppendRefusesBigEndianFilesAndMendsALoopingChain) {
  // The constructor argument selects big-endian byte order. GrayPage returns the offset of the
  // page's directory, the value that SetFirst and Link work with.
  TTiffBuilder mm(true);
  mm.SetFirst(uint32_t(mm.GrayPage(4, 4)));
  TPxBitmap b(3, 3, px8g);
  TPxIOParams p;
  bool aborted = false;
  // Starts at -1 so that the 0 expected below must have been written by Save.
  int pages = -1;
  const auto out = Save(&b, p, &mm.Bytes, &pages, &aborted);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(pages, 0);
  EXPECT_EQ(out, mm.Bytes);  // nothing written

  TTiffBuilder ii;
  const size_t a = ii.GrayPage(4, 4), c = ii.GrayPage(5, 5);
  ii.SetFirst(uint32_t(a));
  ii.Link(a, uint32_t(c));
  ii.Link(c, uint32_t(a));  // A -> B -> A
  // Index 100 lies far behind the chain, so the page goes to its end. The two looping pages are
  // counted once each and the new one makes three.
  p.SetImageIndex(100);
  const auto mended = Save(&b, p, &ii.Bytes, &pages, &aborted);
  EXPECT_FALSE(aborted);
  EXPECT_EQ(pages, 3);
  // Index 2 must be the new page, recognised by its width of 3; the old ones are 4 and 5 wide.
  auto r = Load(mended, 2);
  EXPECT_EQ(r.Pages, 3);
  EXPECT_EQ(r.Bitmap->Width(), 3);
}

// The pages before the damage are kept, and the count and every page load
// say that the file is not whole (a cut file must not pass for a complete
// one); a directory naming itself as the next one is a plain last page.
TEST(Tiff, DamagedChainsEndQuicklyWithThePagesBeforeTheDamage) {
  struct TCase {
    // Pages is the number of pages that stay readable. With 0 pages Damage is nullptr as well, and
    // the report is then not checked.
    const char* Name;
    int Pages;
    std::vector<uint8_t> File;
    const char* Damage;  // a part of the report, nullptr for a sound chain
  };
  std::vector<TCase> cases;
  {
    TTiffBuilder t;
    const size_t a = t.GrayPage(4, 4);
    t.SetFirst(uint32_t(a));
    t.Link(a, uint32_t(a));
    cases.push_back({"self cycle", 1, t.Bytes, nullptr});
  }
  {
    TTiffBuilder t;
    const size_t a = t.GrayPage(4, 4), b = t.GrayPage(6, 6);
    t.SetFirst(uint32_t(a));
    t.Link(a, uint32_t(b));
    t.Link(b, uint32_t(a));
    cases.push_back({"two-node cycle", 2, t.Bytes, "loops back after page 2"});
  }
  {
    TTiffBuilder t;
    const size_t a = t.GrayPage(4, 4);
    t.SetFirst(uint32_t(a));
    t.Link(a, 0x7FFFFFF0u);
    cases.push_back({"next offset past the end", 1, t.Bytes, "the file ends early: page 2 and any after it"});
  }
  {
    TTiffBuilder t;
    const size_t a = t.GrayPage(4, 4), b = t.GrayPage(5, 5);
    t.SetFirst(uint32_t(a));
    t.Link(a, uint32_t(b));
    t.Link(b, 4);  // into the header
    cases.push_back({"next offset into the header", 2, t.Bytes, "the file is damaged: page 3 and any after it"});
  }
  {
    TTiffBuilder t;
    const size_t a = t.GrayPage(4, 4);
    const size_t empty = t.Directory({});
    t.SetFirst(uint32_t(a));
    t.Link(a, uint32_t(empty));
    cases.push_back({"0-entry IFD", 1, t.Bytes, nullptr});
  }
  {
    TTiffBuilder t;
    const size_t a = t.GrayPage(4, 4), b = t.GrayPage(5, 5);
    const size_t empty = t.Directory({});
    t.SetFirst(uint32_t(a));
    t.Link(a, uint32_t(empty));
    // The second page is intact but lies behind an empty directory. It is not counted, and since
    // the chain goes on the file is called damaged; the case above has no link after its empty
    // directory and passes as sound.
    t.Link(empty, uint32_t(b));  // pages behind an empty directory
    cases.push_back({"0-entry IFD mid-chain", 1, t.Bytes, "the file is damaged: page 2 and any after it"});
  }
  {
    TTiffBuilder t;
    const size_t a = t.GrayPage(4, 4), b = t.GrayPage(5, 5);
    t.SetFirst(uint32_t(a));
    t.Link(a, uint32_t(b));
    // 20 bytes leave the entry count, one whole entry and 6 bytes of the next. The directory has
    // begun but cannot be read in full, so its page does not count.
    t.Bytes.resize(b + 20);  // the second directory is cut
    cases.push_back({"second directory partly past the end", 1, t.Bytes, "the file ends early: page 2 and any"});
  }
  {
    TTiffBuilder t;
    t.SetFirst(0xFFFFFFF0u);
    cases.push_back({"first IFD past the end", 0, t.Bytes, nullptr});
  }
  {
    TTiffBuilder t;
    const size_t a = t.GrayPage(4, 4);
    t.SetFirst(uint32_t(a));
    t.Bytes.resize(a + 20);  // the directory is cut
    cases.push_back({"cut directory", 0, t.Bytes, nullptr});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto start = std::chrono::steady_clock::now();
    TReadOnlyMemoryStream ms(c.File.data(), int64_t(c.File.size()));
    EXPECT_EQ(TiffPageCount(ms), c.Pages);
    // A sound chain must clear this text, a damaged one must replace it.
    std::string damage = "stale";
    ms.SetPosition(0);
    EXPECT_EQ(TiffPageCount(ms, damage), c.Pages);
    if (c.Damage && c.Pages > 0)
      EXPECT_NE(damage.find(c.Damage), std::string::npos) << damage;
    else if (c.Pages > 0)
      EXPECT_EQ(damage, "");
    // Three indices are tried on every file, including those beyond its end. The page count has to
    // come back in either case, but a successful load is demanded just for the pages that exist.
    for (int page = 0; page < 3; ++page) {
      auto r = Load(c.File, page);
      EXPECT_EQ(r.Pages, c.Pages);
      if (page < c.Pages) {
        EXPECT_FALSE(r.Aborted) << r.Params->ReadMessage;
        EXPECT_GT(r.Bitmap->Width(), 0);
        if (c.Damage)
          EXPECT_NE(r.Params->ReadMessage.find(c.Damage), std::string::npos) << r.Params->ReadMessage;
        else
          EXPECT_EQ(r.Params->ReadMessage, "");
      }
    }
    // The limit covers both counts and all three loads of a case, so walking a looping chain over
    // and over would show.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

TEST(Tiff, DamagedPagesFailWithAReasonOrKeepTheirRows) {
  // Tags that make a page undecodable.
  struct TCase {
    const char* Name;
    // These entries are laid over the directory of a sound 8 x 8 gray page, so each case differs
    // from a readable file in the named tags alone.
    std::vector<TTiffBuilder::TEntry> Extra;
    bool Fails;
  };
  // The huge strip count is the one case that still loads. With a count above 1 its value 8 is the
  // offset of a list, which lands in the pixel bytes, and the reader has to cope with the claim of
  // 0x3FFFFFFF entries.
  const TCase cases[] = {
      {"huge width", {{256, 4, 1, 0x7FFFFFFF}}, true},
      {"huge strip count", {{273, 4, 0x3FFFFFFF, 8}}, false},
      {"zero tile width", {{322, 3, 1, 0}, {323, 3, 1, 16}}, true},
      {"zero tile length", {{322, 3, 1, 16}, {323, 3, 1, 0}}, true},
      {"huge tiles", {{322, 4, 1, 0x3000000}, {323, 4, 1, 0x1000}}, true},
      {"tiles far wider than a tall page", {{257, 4, 1, 4000000}, {322, 4, 1, 65536}, {323, 4, 1, 1024}}, true},
      {"JPEG tiles far taller than a wide page",
       {{256, 4, 1, 65536}, {257, 3, 1, 16}, {259, 3, 1, 7}, {322, 3, 1, 16}, {323, 4, 1, 65536}},
       true},
      {"32 bits per sample", {{258, 3, 1, 32}}, true},
      {"unknown compression", {{259, 3, 1, 34712}}, true},
      {"palette without colour map", {{262, 3, 1, 3}}, true},
      {"photometric 9", {{262, 3, 1, 9}}, true},
      {"predictor 3", {{317, 3, 1, 3}}, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTiffBuilder t;
    std::vector<TTiffBuilder::TEntry> e = {{256, 3, 1, 8}, {257, 3, 1, 8},  {258, 3, 1, 8}, {259, 3, 1, 1},
                                           {262, 3, 1, 1}, {273, 4, 1, 8},  {277, 3, 1, 1}, {278, 4, 1, 8},
                                           {279, 4, 1, 64}};
    // An extra entry replaces the one with the same tag, otherwise it is added. Without the
    // replacement a directory would hold two widths, for example, and the result would depend on
    // which one the reader takes.
    for (const auto& x : c.Extra) {
      bool replaced = false;
      for (auto& y : e)
        if (y.Tag == x.Tag) {
          y = x;
          replaced = true;
        }
      if (!replaced) e.push_back(x);
    }
    // TIFF wants the entries in ascending order of their tags.
    std::sort(e.begin(), e.end(), [](const auto& a, const auto& b) { return a.Tag < b.Tag; });
    // Fills the file from the 8-byte header up to 72 bytes, which leaves the 64 pixels of an 8 x 8
    // page at offset 8, where tag 273 points.
    t.Bytes.resize(72, 0x55);
    t.SetFirst(uint32_t(t.Directory(e)));
    auto r = Load(t.Bytes);
    EXPECT_EQ(r.Aborted, c.Fails) << r.Params->ReadMessage;
    if (c.Fails) {
      EXPECT_FALSE(r.Params->ReadMessage.empty());
    }
  }
  // A strip cut short: the rows that are there are kept, the rest stay 0,
  // and the message names the damage.
  TTiffBuilder t;
  // 3000 bytes fill 46 rows of 64 and part of the 47th, while the strip claims 4096. Row 10 lies
  // well inside the data. Row 63 lies past the end of the file, even counting the directory bytes
  // that follow the pixels.
  std::vector<uint8_t> px(3000, 77);
  const size_t data = t.Append(px);
  t.SetFirst(uint32_t(t.Directory({{256, 3, 1, 64},
                                   {257, 3, 1, 64},
                                   {258, 3, 1, 8},
                                   {259, 3, 1, 1},
                                   {262, 3, 1, 1},
                                   {273, 4, 1, uint32_t(data)},
                                   {277, 3, 1, 1},
                                   {278, 4, 1, 64},
                                   {279, 4, 1, 4096}})));
  auto r = Load(t.Bytes);
  ASSERT_FALSE(r.Aborted);
  EXPECT_NE(r.Params->ReadMessage.find("strip 1"), std::string::npos) << r.Params->ReadMessage;
  EXPECT_EQ(r.Bitmap->ScanLine(10)[5], 77);
  EXPECT_EQ(r.Bitmap->ScanLine(63)[5], 0);
}

TEST(Tiff, PredictorIsUndoneForSixteenBitBigEndianSamples) {
  // Two rows of 3 pixels, 16-bit gray, big-endian, horizontal differencing.
  TTiffBuilder t(true);
  // The values make the differences wrap in 16 bits: 65535 to 4 is stored as 5, since 65535 + 5 is
  // 4 modulo 65536. The step from 1300 to 65000 needs both bytes, so undoing the predictor on
  // single bytes, or before the byte order is settled, gives other values.
  const uint16_t values[2][3] = {{1000, 1300, 65000}, {5, 65535, 4}};
  std::vector<uint8_t> px;
  for (const auto& row : values) {
    // Differencing starts anew in each row, so the first sample is stored as it is.
    uint16_t prev = 0;
    for (uint16_t v : row) {
      const uint16_t d = uint16_t(v - prev);
      prev = v;
      px.push_back(uint8_t(d >> 8));
      px.push_back(uint8_t(d));
    }
  }
  const size_t data = t.Append(px);
  // RowsPerStrip is left out, and its TIFF default puts the whole page in one strip. Tag 317 with
  // value 2 turns on horizontal differencing.
  t.SetFirst(uint32_t(t.Directory({{256, 3, 1, 3},
                                   {257, 3, 1, 2},
                                   {258, 3, 1, 16},
                                   {259, 3, 1, 1},
                                   {262, 3, 1, 1},
                                   {273, 4, 1, uint32_t(data)},
                                   {277, 3, 1, 1},
                                   {279, 4, 1, uint32_t(px.size())},
                                   {317, 3, 1, 2}})));
  auto r = Load(t.Bytes);
  ASSERT_FALSE(r.Aborted) << r.Params->ReadMessage;
  ASSERT_EQ(r.Bitmap->PixelFormat(), px16g);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(r.Bitmap->GetWord(x, y), values[y][x]) << x << "," << y;
}

// A resolution in centimetres becomes dots per inch once, on every road that
// takes it from a TIFF directory: the page itself and a camera file's
// preview directory (100 pixels per centimetre = 254 dpi). Fewer values asked
// of an entry whose values lie outside it are read from their offset.
TEST(Tiff, ResolutionInCentimetresIsConvertedOnce) {
  TTiffBuilder t;
  const size_t px = t.Append(std::vector<uint8_t>(8, 7));
  // A RATIONAL is two LONG values, here 100 over 1. Both axes share it, and tag 296 with value 3
  // gives the unit as centimetres.
  const size_t res = t.Append({100, 0, 0, 0, 1, 0, 0, 0});
  // Two strip offsets where the page has one strip: the first is read from
  // the list, not from the entry's own offset field.
  const size_t offsets = t.Append({uint8_t(px), 0, 0, 0, uint8_t(px), 0, 0, 0});
  const size_t dir = t.Directory({{256, 3, 1, 4},
                                  {257, 3, 1, 2},
                                  {258, 3, 1, 8},
                                  {259, 3, 1, 1},
                                  {262, 3, 1, 1},
                                  {273, 4, 2, uint32_t(offsets)},
                                  {277, 3, 1, 1},
                                  {278, 4, 1, 2},
                                  {279, 4, 1, 8},
                                  {282, 5, 1, uint32_t(res)},
                                  {283, 5, 1, uint32_t(res)},
                                  {296, 3, 1, 3}});
  t.SetFirst(uint32_t(dir));
  TLoaded l = Load(t.Bytes);
  ASSERT_FALSE(l.Aborted);
  // 100 * 2.54 = 254. A second conversion would give about 645.
  EXPECT_EQ(l.Params->DpiX(), 254);
  EXPECT_EQ(l.Params->DpiY(), 254);
  ASSERT_EQ(l.Bitmap->Width(), 4);
  EXPECT_EQ(l.Bitmap->ScanLine(0)[0], 7);
  EXPECT_EQ(l.Bitmap->ScanLine(1)[3], 7);
  TMemoryStream s;
  s.WriteBuffer(t.Bytes.data(), int64_t(t.Bytes.size()));
  s.SetPosition(0);
  TPxIOParams p;
  TPxProgressRec rec;
  // The same bytes take the camera file route, with no bitmap passed in, and must arrive at the
  // same resolution in p.
  LoadCameraRaw(s, nullptr, p, true, rec);
  EXPECT_EQ(p.DpiX(), 254);
  EXPECT_EQ(p.DpiY(), 254);
}

TEST(Tiff, FiveFiveFiveRgbInOneSixteenBitSample) {
  TTiffBuilder t;
  // Red 31, green 0, blue 1; then green 16.
  const std::vector<uint8_t> px = {uint8_t((31 << 10 | 1) & 0xFF), uint8_t((31 << 10 | 1) >> 8),
                                   uint8_t((16 << 5) & 0xFF), uint8_t((16 << 5) >> 8)};
  const size_t data = t.Append(px);
  t.SetFirst(uint32_t(t.Directory({{256, 3, 1, 2},
                                   {257, 3, 1, 1},
                                   {258, 3, 1, 16},
                                   {259, 3, 1, 1},
                                   {262, 3, 1, 2},
                                   {273, 4, 1, uint32_t(data)},
                                   {277, 3, 1, 1},
                                   {279, 4, 1, 4}})));
  auto r = Load(t.Bytes);
  ASSERT_FALSE(r.Aborted) << r.Params->ReadMessage;
  ASSERT_EQ(r.Bitmap->PixelFormat(), px24RGB);
  const uint8_t* row = r.Bitmap->ScanLine(0);
  // Five bits become eight by a shift of 3, without filling the low bits: 31 gives 248, not 255,
  // and 16 gives 128. The row is blue, green, red, so row[4] is the green of the second pixel.
  EXPECT_EQ(row[2], 248);  // red
  EXPECT_EQ(row[0], 8);    // blue
  EXPECT_EQ(row[4], 128);  // green of the second pixel
}

TEST(Tiff, TilesAreClippedIntoThePage) {
  // A 20 x 10 gray page in 16 x 16 tiles: 2 x 1 tiles, the right one and the
  // bottom rows lying partly outside.
  TTiffBuilder t;
  std::vector<uint8_t> t0(256), t1(256);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // The left tile counts from 0 to 255, a different value at each place; the right one starts
      // at 200 in every row. A pixel thus tells which tile and column it came from.
      t0[size_t(y * 16 + x)] = uint8_t(x + 16 * y);
      t1[size_t(y * 16 + x)] = uint8_t(200 + x);
    }
  const size_t o0 = t.Append(t0), o1 = t.Append(t1);
  const size_t offs = t.Append({uint8_t(o0), uint8_t(o0 >> 8), 0, 0, uint8_t(o1), uint8_t(o1 >> 8), 0, 0});
  // Two little-endian LONG values of 256, the byte count of a 16 x 16 tile.
  const size_t cnts = t.Append({0, 1, 0, 0, 0, 1, 0, 0});
  t.SetFirst(uint32_t(t.Directory({{256, 3, 1, 20},
                                   {257, 3, 1, 10},
                                   {258, 3, 1, 8},
                                   {259, 3, 1, 1},
                                   {262, 3, 1, 1},
                                   {277, 3, 1, 1},
                                   {322, 3, 1, 16},
                                   {323, 3, 1, 16},
                                   {324, 4, 2, uint32_t(offs)},
                                   {325, 4, 2, uint32_t(cnts)}})));
  auto r = Load(t.Bytes);
  ASSERT_FALSE(r.Aborted) << r.Params->ReadMessage;
  ASSERT_EQ(r.Bitmap->Width(), 20);
  ASSERT_EQ(r.Bitmap->Height(), 10);
  // Columns 15 and 16 lie on both sides of the tile border: 15 + 16 * 9 = 159 from the left tile,
  // 200 from the right. Column 19 is the right tile's fourth and the last one inside the page, so
  // it gives 203.
  EXPECT_EQ(r.Bitmap->ScanLine(9)[15], uint8_t(15 + 16 * 9));
  EXPECT_EQ(r.Bitmap->ScanLine(9)[16], 200);
  EXPECT_EQ(r.Bitmap->ScanLine(0)[19], 203);
}

TEST(Tiff, TilesTallerThanThePageDecodeOnlyTheRowsInside) {
  // A 16384 x 4 gray page in 1024 tiles of 16 x 65536 pixels (legal, if
  // odd): only the 4 rows of each tile inside the page are decoded, so the
  // page loads at once, and tiles whose data stops below the page's bottom
  // edge lose nothing and are not called damaged.
  TTiffBuilder t;
  // 64 bytes are the 4 visible rows of one 16-pixel tile. All 1024 tiles point at this same block,
  // which keeps the file small.
  std::vector<uint8_t> rows(64);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = uint8_t(3 * i + 1);
  const size_t data = t.Append(rows);
  const int tiles = 1024;
  std::vector<uint8_t> offs, cnts;
  for (int i = 0; i < tiles; ++i)
    for (int b = 0; b < 4; ++b) {
      offs.push_back(uint8_t(uint32_t(data) >> (8 * b)));
      cnts.push_back(uint8_t(uint32_t(rows.size()) >> (8 * b)));
    }
  const size_t o = t.Append(offs), c = t.Append(cnts);
  t.SetFirst(uint32_t(t.Directory({{256, 4, 1, 16 * tiles},
                                   {257, 3, 1, 4},
                                   {258, 3, 1, 8},
                                   {259, 3, 1, 1},
                                   {262, 3, 1, 1},
                                   {277, 3, 1, 1},
                                   {322, 3, 1, 16},
                                   {323, 4, 1, 65536},
                                   {324, 4, uint32_t(tiles), uint32_t(o)},
                                   {325, 4, uint32_t(tiles), uint32_t(c)}})));
  const auto start = std::chrono::steady_clock::now();
  auto r = Load(t.Bytes);
  // Decoding the tiles in full would mean 1024 * 16 * 65536 bytes, a gigabyte, for a page of 64
  // KB.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_FALSE(r.Aborted) << r.Params->ReadMessage;
  EXPECT_EQ(r.Params->ReadMessage, "");
  ASSERT_EQ(r.Bitmap->Width(), 16 * tiles);
  ASSERT_EQ(r.Bitmap->Height(), 4);
  // The chosen columns touch the first and the last tile and one between. Column 16 * 700 + 9 is
  // column 9 of tile 700; in row 2 it reads rows[41], which is 3 * 41 + 1 = 124.
  for (int x : {0, 5, 16 * 700 + 9, 16 * tiles - 1})
    for (int y = 0; y < 4; ++y) EXPECT_EQ(r.Bitmap->ScanLine(y)[x], rows[size_t(y * 16 + x % 16)]) << x << "," << y;
}

TEST(Tiff, MetadataSurvivesARoundTrip) {
  auto page = MakePage(px8g, 20, 10);
  TPxIOParams p;
  p.TiffDocumentName = "Invoices";
  p.TiffImageDescription = "first page";
  p.TiffPageName = "p1";
  // Page number and count are plain tag values here: the file has a single page but says it is the
  // first of 3, and both must come back unchanged.
  p.TiffPageNumber = 0;
  p.TiffPageCount = 3;
  p.Xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"></x:xmpmeta>";
  TPxImagingAnnot& annot = p.GetImagingAnnot();
  auto mark = std::make_unique<TPxImagingObject>();
  mark->ResetAttributes();
  mark->SetMarkType(7);
  mark->SetBounds(2, 3, 15, 8);
  mark->HasText = true;
  mark->MarkText = "Paid";
  annot.AddObject(std::move(mark));
  const auto file = Save(page.get(), p);
  auto r = Load(file, 0, true, true);
  ASSERT_FALSE(r.Aborted);
  EXPECT_EQ(r.Params->TiffDocumentName, "Invoices");
  EXPECT_EQ(r.Params->TiffImageDescription, "first page");
  EXPECT_EQ(r.Params->TiffPageName, "p1");
  EXPECT_EQ(r.Params->TiffPageNumber, 0);
  EXPECT_EQ(r.Params->TiffPageCount, 3);
  EXPECT_EQ(r.Params->Xmp, p.Xmp);
  ASSERT_NE(r.Params->ImagingAnnot(), nullptr);
  ASSERT_EQ(r.Params->ImagingAnnot()->ObjectCount(), 1);
  EXPECT_EQ(r.Params->ImagingAnnot()->Object(0)->MarkText, "Paid");
  // SetBounds takes edges, not a size: with left 2 and a width of 15 the right edge would be 17.
  EXPECT_EQ(r.Params->ImagingAnnot()->Object(0)->Right(), 15);
}

TEST(Tiff, PageLimitAndPagesPastTheEndAreReported) {
  PxFormatsInitialize();
  // An A0 scan at 600 dpi: 1-bit it takes 70 MB, which every machine holds;
  // a page whose bytes no memory holds is refused, and so is one without
  // pixels.
  EXPECT_TRUE(PxPageSizeAllowed(19866, 28086, 1));
  // The first call asks for far more pixels than any memory holds. The next one has a single row
  // but goes one pixel beyond the limit, so the limit applies without a large total.
  EXPECT_FALSE(PxPageSizeAllowed(PxMaxReadPixels, PxMaxReadPixels, 1));
  EXPECT_FALSE(PxPageSizeAllowed(PxMaxReadPixels + 1, 1, 1));
  EXPECT_FALSE(PxPageSizeAllowed(0, 5));
  // A page beyond 2^28 pixels must bring the data to fill it: 64 bytes of
  // Deflate or of fax code claiming a bilevel page of 32000 x 10000 or
  // 32000 x 60000 pixels (which every machine may hold) are damage, said at
  // once without taking the page's memory.
  for (const int compression : {8, 4}) {
    SCOPED_TRACE(compression);
    // A little-endian header whose first directory sits at offset 8, followed by the entry count
    // 9. The nine calls of entry below have to match that count.
    std::vector<uint8_t> claim = {'I', 'I', 42, 0, 8, 0, 0, 0, 9, 0};
    // Appends one 12-byte entry with a value count of 1. In little-endian order a SHORT occupies
    // the low bytes of the field, so one layout serves both types.
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
      const uint8_t e[12] = {uint8_t(tag), uint8_t(tag >> 8), uint8_t(type), 0, 1, 0, 0, 0,
                             uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
      claim.insert(claim.end(), e, e + 12);
    };
    // Both sizes pass 2^28 = 268435456 pixels: 32000 * 10000 is 320 million and 32000 * 60000 is
    // 1920 million.
    const uint32_t height = compression == 4 ? 60000 : 10000;
    entry(256, 4, 32000), entry(257, 4, height), entry(258, 3, 1);
    // The strip starts after the header (8), the entry count (2), nine entries (108) and the link
    // to the next directory (4), at offset 122.
    entry(259, 3, compression), entry(262, 3, 0), entry(273, 4, 8 + 2 + 12 * 9 + 4);
    entry(277, 3, 1), entry(278, 4, height), entry(279, 4, 64);
    // The first 4 bytes stand in the place of the next-directory link, the other 64 are the strip
    // data.
    claim.insert(claim.end(), 4 + 64, 0x55);
    TImagoIO claimed;
    claimed.LoadFromBuffer(claim.data(), int64_t(claim.size()), ioTIFF);
    EXPECT_EQ(claimed.Aborting(), 1);
    EXPECT_NE(claimed.LastError().find("far too short"), std::string::npos) << claimed.LastError();
  }
  auto page = MakePage(px8g, 4, 4);
  TPxIOParams p;
  const auto file = Save(page.get(), p);
  PxFormatsInitialize();
  TImagoIO io;
  // Index 3 asks for a fourth page of a one-page file. The load aborts, yet ImageCount still
  // reports the one page.
  io.Params().SetImageIndex(3);
  io.LoadFromBuffer(file.data(), int64_t(file.size()), ioTIFF);
  EXPECT_EQ(io.Aborting(), 1);
  EXPECT_NE(io.LastError().find("the file has 1 page"), std::string::npos) << io.LastError();
  EXPECT_EQ(io.Params().ImageCount(), 1);
}

TEST(Tiff, FrontsRoundTripThroughFilesAndStreamHeaders) {
  PxFormatsInitialize();
  TTempDir dir;
  TImagoIO io;
  auto page = MakePage(px24RGB, 40, 30);
  io.PxBitmap()->Assign(page.get());
  io.Params().TiffCompression = ioTIFF_LZW;
  // The name has no TIFF extension, so the calls below must treat the file as TIFF without help
  // from its name.
  const std::string name = dir.File("page.dat");
  io.SaveTiffToFile(name);
  ASSERT_EQ(io.Aborting(), 0) << io.LastError();
  EXPECT_EQ(TiffFilePageCount(name), 1);
  TImagoIO in;
  EXPECT_EQ(in.LoadTiffFromFile(name), 1);
  EXPECT_TRUE(SamePixels(*page, *in.PxBitmap()));
  EXPECT_EQ(in.Params().FileType, ioTIFF);
  // Behind a stream header block.
  TMemoryStream ms;
  const uint8_t lead[3] = {1, 2, 3};
  ms.WriteBuffer(lead, 3);
  io.StreamHeaders = true;
  io.SaveTiffToStream(ms);
  ASSERT_EQ(io.Aborting(), 0);
  // The block begins right after the 3 leading bytes, and reading has to start from that position
  // rather than from the beginning of the stream.
  ms.SetPosition(3);
  TImagoIO in2;
  in2.StreamHeaders = true;
  EXPECT_EQ(in2.LoadTiffFromStream(ms), 1);
  // The reader must stop exactly behind the page. As nothing follows it in this stream, that is
  // the end.
  EXPECT_EQ(ms.Position(), ms.Size());
  EXPECT_TRUE(SamePixels(*page, *in2.PxBitmap()));
  // A stream without the block.
  TReadOnlyMemoryStream none(lead, 3);
  // in2 still expects a header block, and these 3 bytes do not hold one, so the load gives 0 and
  // sets Aborting.
  EXPECT_EQ(in2.LoadTiffFromStream(none), 0);
  EXPECT_EQ(in2.Aborting(), 1);
  const std::string bmp = dir.File("x.tif");
  // The page is copied under a .tif name for FileImageCount, which is expected to give 0 for an
  // extension it does not know.
  WriteFileBytes(bmp, std::vector<unsigned char>(ReadAllBytes(name)));
  EXPECT_EQ(FileImageCount(bmp), 1);
  EXPECT_EQ(FileImageCount(dir.File("x.unknownext")), 0);
}
