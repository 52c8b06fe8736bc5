/*
 * Feeds hand-built byte arrays and generated images through the PCX, DCX and TGA readers and
 * writers, comparing pixels, header bytes and the parameters that come back. The small header
 * builders give a valid start, which a test then extends with pixel data or spoils in one field.
 * Save returns the written bytes and Load the decoded bitmap, each with an abort flag, so a round
 * trip needs no file on disk. The DCX tests keep one memory stream through several insertions, and
 * their order decides the page order. Colours compare as blue, green, red, the order in which TGA
 * stores them.
 */
#include <gtest/gtest.h>

#include "imaging/formats/PxDcx.h"
#include "imaging/formats/PxFormatIO.h"
#include "imaging/formats/PxPcx.h"
#include "imaging/formats/PxTga.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/io/PxView.h"
#include "tests/common/TestUtil.h"
#include "tests/formats/FormatTestUtil.h"

using namespace fmttest;

namespace {
// A PCX header for hand-made files.
std::vector<uint8_t> PcxHeader(int bits, int planes, int w, int h, int bytesPerLine, int enc = 1) {
  // 128 bytes is the fixed PCX header size, so pixel data can be appended directly. Bytes 4 to 7
  // stay 0, which puts the upper left corner at 0,0.
  std::vector<uint8_t> f(128, 0);
  f[0] = 10;
  f[1] = 5;
  f[2] = uint8_t(enc);
  f[3] = uint8_t(bits);
  // The header holds the last column and row, not the size, low byte first: width 100 is stored as
  // 99, 0.
  f[8] = uint8_t(w - 1);
  f[9] = uint8_t((w - 1) >> 8);
  f[10] = uint8_t(h - 1);
  f[11] = uint8_t((h - 1) >> 8);
  f[12] = 0;  // horizontal resolution 0
  f[14] = 44;
  // 44 + 1 * 256 = 300 for the vertical resolution.
  f[15] = 1;  // 300
  f[65] = uint8_t(planes);
  f[66] = uint8_t(bytesPerLine);
  f[67] = uint8_t(bytesPerLine >> 8);
  return f;
}

// Takes its own copy, so the caller's vector keeps its length. A larger n would pad with zeros
// instead of cutting.
std::vector<uint8_t> Head(std::vector<uint8_t> v, size_t n) {
  v.resize(n);
  return v;
}

std::vector<uint8_t> TgaHeader(int type, int depth, int w, int h, int descriptor, int mapLength = 0, int mapBits = 0) {
  std::vector<uint8_t> f(18, 0);
  // A map length of 0 means no colour map; any other length sets the map type to 1.
  f[1] = mapLength ? 1 : 0;
  f[2] = uint8_t(type);
  f[5] = uint8_t(mapLength);
  f[6] = uint8_t(mapLength >> 8);
  f[7] = uint8_t(mapBits);
  // Width and height get their low byte only, so a side above 255 needs bytes 13 and 15 set by the
  // caller.
  f[12] = uint8_t(w);
  f[14] = uint8_t(h);
  f[16] = uint8_t(depth);
  f[17] = uint8_t(descriptor);
  return f;
}
}  // namespace

TEST(Pcx, EveryDepthRoundTrips) {
  auto rgb = MakeRgb(101, 9);
  auto few = MakeFewColours(33, 8, 12);
  auto mono = MakeMono(45, 7);
  struct Case {
    const char* Name;
    TPxBitmap* Image;
    int Bits, Samples, Compression;
    // Bytes of one plane in one row, rounded up to an even count: 101 pixels of 8 bits give 102,
    // 33 pixels of 4 bits need 17 and give 18, 45 pixels of 1 bit give 6.
    int BytesPerLine;
  };
  const Case cases[] = {
      {"24 rle", rgb.get(), 8, 3, 1, 102}, {"24 raw", rgb.get(), 8, 3, 0, 102},
      {"8 rle", few.get(), 8, 1, 1, 34},   {"4 rle", few.get(), 4, 1, 1, 18},
      {"1 rle", mono.get(), 1, 1, 1, 6},   {"1 raw", mono.get(), 1, 1, 0, 6},
  };
  for (const Case& c : cases) {
    TPxIOParams p;
    p.BitsPerSample = c.Bits;
    p.SamplesPerPixel = c.Samples;
    p.PcxCompression = uint8_t(c.Compression);
    auto s = Save(WritePcxFile, *c.Image, p);
    ASSERT_FALSE(s.Aborted) << c.Name;
    // Checked in the file itself, because a reader and writer that shared a wrong line length
    // would still agree on the pixels.
    EXPECT_EQ(s.File[66] | s.File[67] << 8, c.BytesPerLine) << c.Name;
    TPxIOParams in;
    auto r = Load(ReadPcxFile, s.File, in);
    ASSERT_FALSE(r.Aborted) << c.Name;
    EXPECT_TRUE(SamePixels(*c.Image, *r.Bitmap)) << c.Name;
  }
}

TEST(Pcx, RunsCrossLinesAndHighBytesTravelInRuns) {
  // Width 4, two rows, 8 bits: one run of 6 bytes 0xC8 spans both rows.
  auto f = PcxHeader(8, 1, 4, 2, 4);
  // 0xC6 is 0xC0 plus a count of 6. Row 0 becomes C8 C8 C8 C8 and row 1 becomes C8 C8 01 02; the
  // last two bytes are below 0xC0 and stand for themselves.
  const uint8_t data[] = {0xC6, 0xC8, 1, 2};
  f.insert(f.end(), data, data + 4);
  // The byte 12 announces the 256-colour palette at the end of the file. Entry i is red i, green
  // 255 - i, blue 0, so each index can be told from its colour.
  f.push_back(12);
  for (int i = 0; i < 256; ++i) f.insert(f.end(), {uint8_t(i), uint8_t(255 - i), 0});
  TPxIOParams p;
  auto r = Load(ReadPcxFile, f, p);
  ASSERT_FALSE(r.Aborted);
  EXPECT_EQ(p.DpiX(), DefaultDpiX);  // one resolution 0: both defaults
  EXPECT_EQ(p.DpiY(), DefaultDpiY);
  EXPECT_EQ(r.Bitmap->GetRGB(3, 0), (TRGBColor{0, 255 - 0xC8, 0xC8}));
  EXPECT_EQ(r.Bitmap->GetRGB(1, 1), (TRGBColor{0, 255 - 0xC8, 0xC8}));
  EXPECT_EQ(r.Bitmap->GetRGB(2, 1), (TRGBColor{0, 254, 1}));
  // A lone byte of 192 or more is written as a run of one.
  auto one = std::make_unique<TPxBitmap>(2, 1, px1g);
  one->ScanLine(0)[0] = 0xC0;
  TPxIOParams w;
  w.BitsPerSample = 1;
  auto s = Save(WritePcxFile, *one, w);
  // Guards the two reads below: the header fills bytes 0 to 127 and the run takes two more.
  ASSERT_GE(s.File.size(), 130u);
  // 0xC0 plus a count of 1. Written bare, 0xC0 would itself be taken for a run count.
  EXPECT_EQ(s.File[128], 0xC1);
  EXPECT_EQ(s.File[129], 0xC0);
}

TEST(Pcx, SixteenColourPlanarReadsThroughTheHeaderPalette) {
  auto f = PcxHeader(1, 4, 8, 1, 2);
  for (int i = 0; i < 16; ++i) {
    // The 16-colour palette lies inside the header from byte 16, three bytes per entry as red,
    // green, blue. Index 5 gets red 80 and index 8 red 128.
    f[16 + i * 3] = uint8_t(i * 16);
    f[17 + i * 3] = 1;
    f[18 + i * 3] = 2;
  }
  // Pixel 0 index 1 + 4 = 5 (planes 0 and 2), pixel 7 index 8 (plane 3).
  const uint8_t planes[] = {0x80, 0, 0x00, 0, 0x80, 0, 0x01, 0};
  // One row of four planes with two bytes each; the second byte of each plane is padding, since 8
  // pixels fill only one.
  f.insert(f.end(), planes, planes + 8);
  TPxIOParams p;
  auto r = Load(ReadPcxFile, f, p);
  ASSERT_FALSE(r.Aborted);
  // The parameters report the combined depth, 4 bits in one sample, and not the header's 1 bit in
  // 4 planes.
  EXPECT_EQ(p.BitsPerSample, 4);
  EXPECT_EQ(p.SamplesPerPixel, 1);
  EXPECT_EQ(r.Bitmap->PixelFormat(), px24RGB);
  EXPECT_EQ(r.Bitmap->GetRGB(0, 0), (TRGBColor{2, 1, 80}));
  EXPECT_EQ(r.Bitmap->GetRGB(7, 0), (TRGBColor{2, 1, 128}));
  EXPECT_EQ(r.Bitmap->GetRGB(3, 0), (TRGBColor{2, 1, 0}));
}

TEST(Pcx, DamagedHeadersAndDataAreReportedSafely) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> File;
  };
  auto xmaxBelowXmin = PcxHeader(8, 1, 4, 2, 4);
  // Byte 4 is the low byte of Xmin, which the header builder leaves at 0.
  xmaxBelowXmin[4] = 9;  // Xmin 9 > Xmax 3
  std::vector<Case> cases = {
      {"short line", PcxHeader(8, 1, 100, 2, 50)},
      {"xmax below xmin", xmaxBelowXmin},
      {"bits 16", PcxHeader(16, 1, 4, 2, 4)},
      {"encoding 2", PcxHeader(8, 1, 4, 2, 4, 2)},
      {"huge", PcxHeader(8, 3, 65535, 65535, 65535)},
      {"header only", Head(PcxHeader(8, 1, 4, 2, 4), 60)},
  };
  // None of these files has pixel data, so the abort alone would not show why loading stopped. The
  // empty bitmap does: a refused header leaves nothing, while cut data further down leaves a
  // bitmap of full height.
  for (auto& c : cases) {
    TPxIOParams p;
    auto r = Load(ReadPcxFile, c.File, p);
    EXPECT_TRUE(r.Aborted) << c.Name;
    EXPECT_TRUE(r.Bitmap->IsEmpty()) << c.Name;
  }
  // Data cut short: what was there is kept, the loss reported.
  auto f = PcxHeader(8, 3, 4, 4, 4, 0);
  // 4 x 4 pixels in three uncompressed planes need 48 bytes. The 20 given fill the first row (12
  // bytes) and part of the second.
  f.insert(f.end(), 20, 0x55);
  TPxIOParams p;
  auto r = Load(ReadPcxFile, f, p);
  EXPECT_TRUE(r.Aborted);
  EXPECT_EQ(r.Bitmap->Height(), 4);
  EXPECT_EQ(r.Bitmap->GetRGB(0, 0), (TRGBColor{0x55, 0x55, 0x55}));
}

TEST(Dcx, InsertBuildsTheTableAndLoadsEveryPage) {
  auto a = MakeRgb(20, 10);
  auto b = MakeMono(30, 12);
  auto c = MakeRgb(7, 3);
  TMemoryStream dcx;
  TPxIOParams p;
  TPxProgressRec rec;
  p.SetImageIndex(0);
  // Inserting into an empty stream creates the DCX file.
  InsertDcxPage(dcx, *a, p, rec);
  ASSERT_FALSE(rec.Aborted());
  auto bytes = Bytes(dcx);
  EXPECT_EQ(pxfmt::GetLe32(bytes.data()), 0x3ADE68B1u);
  // Signature, one offset and the closing zero take 4 + 4 + 4 = 12 bytes, so the first page starts
  // right behind the table. Each further page lengthens the table by 4 bytes and moves the pages
  // after it.
  EXPECT_EQ(pxfmt::GetLe32(bytes.data() + 4), 12u);
  EXPECT_EQ(pxfmt::GetLe32(bytes.data() + 8), 0u);
  // Append b, then put c in front.
  p.SetImageIndex(1);
  // The parameters are shared by all insertions, so the depth has to follow the page: 1 bit for
  // the black-and-white image, 8 again for the next colour one.
  p.BitsPerSample = 1;
  dcx.Seek(0, soBeginning);
  InsertDcxPage(dcx, *b, p, rec);
  p.SetImageIndex(0);
  p.BitsPerSample = 8;
  dcx.Seek(0, soBeginning);
  InsertDcxPage(dcx, *c, p, rec);
  ASSERT_FALSE(rec.Aborted());
  dcx.Seek(0, soBeginning);
  EXPECT_EQ(DcxPageCount(dcx), 3);
  EXPECT_TRUE(PxIsDcxFile(dcx));
  // a alone, then a, b after inserting at 1, then c, a, b after inserting at 0.
  TPxBitmap* expected[] = {c.get(), a.get(), b.get()};
  const auto file = Bytes(dcx);
  for (int i = 0; i < 3; ++i) {
    TPxIOParams in;
    in.SetImageIndex(i);
    auto r = Load(ReadDcxFile, file, in);
    ASSERT_FALSE(r.Aborted) << i;
    EXPECT_TRUE(SamePixels(*expected[i], *r.Bitmap)) << i;
  }
  TTempDir dir;
  WriteFileBytes(dir.File("three.dcx"), std::vector<unsigned char>(file.begin(), file.end()));
  EXPECT_EQ(DcxFilePageCount(dir.File("three.dcx")), 3);
  // A missing file counts as 0 pages and is not an error.
  EXPECT_EQ(DcxFilePageCount(dir.File("missing.dcx")), 0);
  // An index past the pages reads the last one.
  TPxIOParams last;
  last.SetImageIndex(9);
  auto r = Load(ReadDcxFile, file, last);
  // The reader writes the index it really used back into the parameters: 9 becomes 2 with three
  // pages.
  EXPECT_EQ(last.DcxImageIndex(), 2);
  EXPECT_TRUE(SamePixels(*b, *r.Bitmap));
}

TEST(Dcx, FailuresLeaveTheStreamAsItWas) {
  auto a = MakeRgb(20, 10);
  TMemoryStream dcx;
  TPxIOParams p;
  TPxProgressRec rec;
  InsertDcxPage(dcx, *a, p, rec);
  const auto before = Bytes(dcx);
  // A page that cannot be written (an empty image) keeps the old file.
  TPxBitmap empty;
  TPxProgressRec failed;
  dcx.Seek(0, soBeginning);
  InsertDcxPage(dcx, empty, p, failed);
  EXPECT_TRUE(failed.Aborted());
  // The whole content is compared, since a table already changed for the new page would damage the
  // old one.
  EXPECT_EQ(Bytes(dcx), before);
  // Data that is not a DCX is not replaced.
  TMemoryStream other;
  other.WriteBuffer("not a dcx file", 14);
  other.Seek(0, soBeginning);
  TPxProgressRec refused;
  InsertDcxPage(other, *a, p, refused);
  EXPECT_TRUE(refused.Aborted());
  EXPECT_EQ(other.Size(), 14);
  // A table offset beyond the end is not a DCX.
  std::vector<uint8_t> bad = {0xB1, 0x68, 0xDE, 0x3A, 0x00, 0x10, 0, 0, 0, 0, 0, 0};
  // The bytes carry a valid signature, B1 68 DE 3A, but the first offset is 0x1000 = 4096 in a
  // stream of 12 bytes. The signature alone must not be enough.
  TReadOnlyMemoryStream ms(bad.data(), int64_t(bad.size()));
  EXPECT_FALSE(PxIsDcxFile(ms));
}

TEST(Tga, RowOrderRunsAcrossRowsAndDepths) {
  // 3 x 2, 24 bits, run-length: a run of 3 starting two pixels before the end
  // of the first row puts one pixel into the second row.
  auto f = TgaHeader(10, 24, 3, 2, 0x20);
  f.push_back(0);  // a literal packet of one pixel
  f.insert(f.end(), {1, 2, 3});
  // A packet byte of 128 or more is a run of its low seven bits plus one, a lower one that many
  // literal pixels plus one. 1 + 3 + 2 pixels fill the 3 x 2 image exactly.
  f.push_back(128 + 2);  // a run of three
  f.insert(f.end(), {9, 8, 7});
  f.push_back(1);  // literal of two
  f.insert(f.end(), {4, 5, 6, 10, 11, 12});
  TPxIOParams p;
  auto r = Load(ReadTgaFile, f, p);
  ASSERT_FALSE(r.Aborted);
  EXPECT_EQ(r.Bitmap->GetRGB(0, 0), (TRGBColor{1, 2, 3}));
  EXPECT_EQ(r.Bitmap->GetRGB(2, 0), (TRGBColor{9, 8, 7}));
  EXPECT_EQ(r.Bitmap->GetRGB(0, 1), (TRGBColor{9, 8, 7}));
  EXPECT_EQ(r.Bitmap->GetRGB(2, 1), (TRGBColor{10, 11, 12}));
  EXPECT_TRUE(p.TgaCompressed);
  // The same pixels bottom-up (descriptor 0) load upright.
  auto g = TgaHeader(2, 24, 1, 2, 0);
  // Without bit 0x20 the first stored pixel belongs to the bottom row, so 1,1,1 ends up at y = 1.
  g.insert(g.end(), {1, 1, 1, 2, 2, 2});
  TPxIOParams q;
  auto u = Load(ReadTgaFile, g, q);
  EXPECT_EQ(u.Bitmap->GetRGB(0, 0), (TRGBColor{2, 2, 2}));
  EXPECT_EQ(u.Bitmap->GetRGB(0, 1), (TRGBColor{1, 1, 1}));
}

TEST(Tga, LongColourMapIsCappedAndAlphaFollowsItsValues) {
  // A colour map of 300 entries: the palette holds 256.
  auto f = TgaHeader(1, 8, 2, 1, 0x20, 300, 24);
  // All 300 entries are in the file, so the reader has to step over the 44 it does not keep.
  // Otherwise it would take map bytes for the pixel indices 5 and 255.
  for (int i = 0; i < 300; ++i) f.insert(f.end(), {uint8_t(i), uint8_t(i / 2), 7});
  f.insert(f.end(), {5, 255});
  TPxIOParams p;
  auto r = Load(ReadTgaFile, f, p);
  ASSERT_FALSE(r.Aborted);
  EXPECT_EQ(p.PaletteCount(), 256);
  EXPECT_EQ(r.Bitmap->GetRGB(0, 0), (TRGBColor{5, 2, 7}));
  EXPECT_EQ(r.Bitmap->GetRGB(1, 0), (TRGBColor{255, 127, 7}));
  // 32-bit pixels: opaque everywhere keeps an alpha channel, transparent
  // everywhere gives none.
  for (uint8_t a : {uint8_t(255), uint8_t(0)}) {
    // 0x28 is top-down order (0x20) plus 8 alpha bits per pixel.
    auto t = TgaHeader(2, 32, 2, 1, 0x28);
    t.insert(t.end(), {1, 2, 3, a, 4, 5, 6, a});
    TPxIOParams q;
    auto u = Load(ReadTgaFile, t, q);
    ASSERT_FALSE(u.Aborted);
    EXPECT_EQ(u.Bitmap->HasAlphaChannel(), a == 255) << int(a);
  }
}

TEST(Tga, WriterDepthsRoundTrip) {
  auto rgb = MakeRgb(37, 11);
  auto few = MakeFewColours(21, 6, 9);
  auto mono = MakeMono(29, 5);
  auto gray = MakeGray(16, 4);
  struct Case {
    const char* Name;
    TPxBitmap* Image;
    int Bits, Samples;
    bool Compressed, GrayLevel;
    int Type, Depth;
  };
  const Case cases[] = {
      {"24 rle", rgb.get(), 8, 3, true, false, 10, 24},  {"24 raw", rgb.get(), 8, 3, false, false, 2, 24},
      {"8 map rle", few.get(), 8, 1, true, false, 9, 8},
      // Below 8 bits the usual readers take nothing: 8-bit indices and gray.
      {"4 map", few.get(), 4, 1, true, false, 9, 8},
      {"1 bit", mono.get(), 1, 1, true, false, 11, 8},   {"8 gray", gray.get(), 8, 1, false, true, 3, 8},
  };
  for (const Case& c : cases) {
    TPxIOParams p;
    p.BitsPerSample = c.Bits;
    p.SamplesPerPixel = c.Samples;
    p.TgaCompressed = c.Compressed;
    p.TgaGrayLevel = c.GrayLevel;
    p.TgaImageId = "abc";
    p.TgaGamma = 2.2;
    auto s = Save(WriteTgaFile, *c.Image, p);
    ASSERT_FALSE(s.Aborted) << c.Name;
    EXPECT_EQ(s.File[0], 4) << c.Name;  // "abc" and its zero byte
    EXPECT_EQ(s.File[2], c.Type) << c.Name;
    EXPECT_EQ(s.File[16], c.Depth) << c.Name;
    // The file ends with the 495-byte extension area and the 26-byte footer, so counting back from
    // the end finds the extension whatever the pixel data takes.
    const size_t ext = s.File.size() - 26 - 495;
    // Gamma is stored as a fraction of two 16-bit numbers: 22000 / 10000 = 2.2.
    EXPECT_EQ(s.File[ext + 478] | s.File[ext + 479] << 8, 22000) << c.Name;
    EXPECT_EQ(s.File[ext + 480] | s.File[ext + 481] << 8, 10000) << c.Name;
    TPxIOParams in;
    auto r = Load(ReadTgaFile, s.File, in);
    ASSERT_FALSE(r.Aborted) << c.Name;
    EXPECT_EQ(in.TgaImageId, "abc");
    EXPECT_NEAR(in.TgaGamma, 2.2, 1e-9);
    // A black-and-white page comes back as the gray levels 0 and 255.
    if (c.Image->PixelFormat() == px1g) r.Bitmap->SetPixelFormat(px1g);
    EXPECT_TRUE(SamePixels(*c.Image, *r.Bitmap)) << c.Name;
  }
}

TEST(Tga, PartialAlphaWrites32BitsUncompressed) {
  auto rgb = MakeRgb(5, 3);
  TPxBitmap* alpha = rgb->GetAlphaChannel();
  alpha->Fill(255);
  // One pixel between opaque and transparent is enough to make the writer keep the alpha channel.
  alpha->ScanLine(1)[2] = 40;
  TPxIOParams p;
  p.TgaCompressed = true;
  auto s = Save(WriteTgaFile, *rgb, p);
  ASSERT_FALSE(s.Aborted);
  EXPECT_EQ(s.File[16], 32);
  EXPECT_EQ(s.File[2], 2);
  // The writer changes the caller's parameters to what it did, so the request for compression is
  // gone afterwards.
  EXPECT_FALSE(p.TgaCompressed);
  TPxIOParams in;
  auto r = Load(ReadTgaFile, s.File, in);
  ASSERT_TRUE(r.Bitmap->HasAlphaChannel());
  EXPECT_EQ(r.Bitmap->GetAlphaChannel()->ScanLine(1)[2], 40);
  EXPECT_EQ(r.Bitmap->GetAlphaChannel()->ScanLine(0)[0], 255);
}

TEST(Tga, FooterDatesAndDamagedFiles) {
  auto rgb = MakeRgb(4, 2);
  TPxIOParams p;
  p.TgaAuthor = "Ann";
  p.TgaDate = 45000.5;  // 2023-03-15 12:00
  auto s = Save(WriteTgaFile, *rgb, p);
  TPxIOParams in;
  Load(ReadTgaFile, s.File, in);
  EXPECT_EQ(in.TgaAuthor, "Ann");
  // The tolerance of 1e-6 days is about 0.09 seconds, so the time must survive to the second.
  EXPECT_NEAR(in.TgaDate, 45000.5, 1e-6);
  // A footer whose extension offset is 0 keeps the defaults.
  std::vector<uint8_t> noExt(s.File.begin(), s.File.end());
  // The first four of the last 26 bytes hold the extension offset. The extension itself stays in
  // the file, which shows that the reader goes by the offset.
  std::fill(noExt.end() - 26, noExt.end() - 22, 0);
  TPxIOParams d;
  Load(ReadTgaFile, noExt, d);
  EXPECT_EQ(d.TgaAuthor, "");
  EXPECT_DOUBLE_EQ(d.TgaGamma, 2.2);
  // Truncated pixels are reported, bad headers refused before allocating.
  std::vector<uint8_t> cut(s.File.begin(), s.File.begin() + 18 + 4 + 10);
  TPxIOParams c;
  auto r = Load(ReadTgaFile, cut, c);
  EXPECT_TRUE(r.Aborted);
  auto mapType2 = TgaHeader(2, 24, 2, 2, 0);
  // The header builder only writes map type 0 or 1, so 2 is put in afterwards.
  mapType2[1] = 2;
  for (auto h : {TgaHeader(5, 24, 2, 2, 0), TgaHeader(2, 7, 2, 2, 0), TgaHeader(2, 24, 0, 2, 0), mapType2}) {
    TPxIOParams q;
    auto u = Load(ReadTgaFile, h, q);
    EXPECT_TRUE(u.Aborted);
    EXPECT_TRUE(u.Bitmap->IsEmpty());
  }
}

TEST(Tga, ALargeBlankPageInFewBytesStillLoads) {
  // 9000 x 3000 colour-mapped pixels of one colour: 211 run packets of 128
  // pixels per row, 2 bytes each, expand about 190 times in memory.
  const int w = 9000, h = 3000;
  // Both sides are passed as 0 and filled in as two bytes below: 9000 is 0x28, 0x23.
  auto f = TgaHeader(9, 8, 0, 0, 0x20, 1, 24);
  f[12] = uint8_t(w);
  f[13] = uint8_t(w >> 8);
  f[14] = uint8_t(h);
  f[15] = uint8_t(h >> 8);
  f.insert(f.end(), {10, 20, 30});
  // Packets stop at the row end: 70 runs of 128 leave 40 pixels, whose packet byte is 128 + 40 - 1
  // = 167. Each run repeats index 0, the only map entry.
  for (int y = 0; y < h; ++y)
    for (int left = w; left > 0; left -= 128) f.insert(f.end(), {uint8_t(128 + std::min(left, 128) - 1), 0});
  TPxIOParams p;
  auto r = Load(ReadTgaFile, f, p);
  ASSERT_FALSE(r.Aborted);
  // The last pixel has its colour only if all rows were expanded.
  EXPECT_EQ(r.Bitmap->GetRGB(w - 1, h - 1), (TRGBColor{10, 20, 30}));
}
