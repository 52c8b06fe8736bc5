// TIFF files judged by libtiff (tiffinfo, tiffcp, tiffdump) and ImageMagick:
// what we write must open there without warnings and give our pixels; what
// they write must give theirs here.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxImagingAnnot.h"
#include "imaging/model/PxMarkers.h"
#include "tests/common/TestUtil.h"
#include "tests/formats/TiffTestUtil.h"

using namespace tifftest;

namespace {

std::vector<uint8_t> ReadFile(const std::string& name) {
  const auto v = ReadAllBytes(name);
  return std::vector<uint8_t>(v.begin(), v.end());
}
void WriteFile(const std::string& name, const std::vector<uint8_t>& data) {
  WriteFileBytes(name, std::vector<unsigned char>(data.begin(), data.end()));
}

// Runs a command with stderr folded into the output.
int Sh(const std::string& cmd, std::string* out) { return RunCommand(cmd + " 2>&1", out); }

// Samples of a decoded PGM or PPM, kept as the raw bytes that follow the header. Channels is 1 for
// P5 and 3 for P6. With MaxVal above 255 each sample takes two bytes, high byte first, so an index
// into Data has to be doubled, as the 16-bit gray check below does.
struct TPnm {
  int Width = 0, Height = 0, MaxVal = 0, Channels = 0;
  std::vector<uint8_t> Data;
};

// Binary PGM or PPM (8 or 16 bits).
bool ParsePnm(const std::string& s, TPnm& p) {
  // The text forms P2 and P3 are turned away because everything after the header is taken as
  // binary samples. The length test also covers the two magic bytes read here.
  if (s.size() < 3 || s[0] != 'P' || (s[1] != '5' && s[1] != '6')) return false;
  p.Channels = s[1] == '6' ? 3 : 1;
  size_t i = 2;
  int vals[3];
  // Reads width, height and MaxVal in that order. Whitespace and comments running from # to the
  // end of their line are skipped before each number, so a comment line between the magic and the
  // size does not shift the values.
  for (int& v : vals) {
    while (i < s.size() && (isspace(uint8_t(s[i])) || s[i] == '#')) {
      if (s[i] == '#')
        while (i < s.size() && s[i] != '\n') ++i;
      ++i;
    }
    v = 0;
    while (i < s.size() && isdigit(uint8_t(s[i]))) v = v * 10 + (s[i++] - '0');
  }
  // Exactly one whitespace byte parts MaxVal from the samples. Skipping a run of whitespace here
  // would swallow leading samples whose value happens to be 10 or 32.
  ++i;
  p.Width = vals[0];
  p.Height = vals[1];
  p.MaxVal = vals[2];
  p.Data.assign(s.begin() + long(i), s.end());
  // Extra bytes are accepted, missing ones are not. A 70 x 40 gray image with MaxVal 65535 needs
  // 70 * 40 * 1 * 2 = 5600 bytes. The cast on Width makes the whole product a size_t instead of an
  // int.
  const size_t need = size_t(p.Width) * p.Height * p.Channels * (p.MaxVal > 255 ? 2 : 1);
  return p.Data.size() >= need;
}

// Our 24-bit (or 8-bit gray) page against ImageMagick's PPM of the same file;
// returns the largest channel difference.
int MaxDifference(TPxBitmap& ours, const TPnm& theirs) {
  // A size mismatch returns 1000, above the 255 that two channels can differ by, so it fails the
  // tolerances of 1 and 3 used below. Equal sizes also let the loops index theirs with our
  // coordinates.
  if (ours.Width() != theirs.Width || ours.Height() != theirs.Height) return 1000;
  int worst = 0;
  for (int y = 0; y < ours.Height(); ++y) {
    const uint8_t* r = ours.ScanLine(y);
    for (int x = 0; x < ours.Width(); ++x) {
      // Steps three bytes per pixel, so theirs must be an 8-bit PPM; the callers ask ImageMagick
      // for "-depth 8 ppm:-".
      const uint8_t* t = &theirs.Data[(size_t(y) * theirs.Width + x) * 3];
      if (ours.PixelFormat() == px24RGB) {
        // Our 24-bit rows hold blue, green, red while PPM holds red, green, blue, hence index 2
        // against 0 and 0 against 2.
        worst = std::max({worst, std::abs(r[3 * x + 2] - t[0]), std::abs(r[3 * x + 1] - t[1]),
                          std::abs(r[3 * x] - t[2])});
      } else if (ours.PixelFormat() == px1g) {
        // Eight pixels share a byte, the leftmost in the highest bit: x = 10 is bit 5 of byte 1. A
        // set bit counts as white. One channel of theirs is enough, since black and white have
        // equal channels.
        const int v = (r[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
        worst = std::max(worst, std::abs(v - t[0]));
      }
    }
  }
  return worst;
}

// Pages count from 0. Callers that go on to MaxDifference pass native as false, because it
// compares 24-bit and bilevel rows; the default is used where the file's own format matters, such
// as px16g or pxCMYK.
TLoaded LoadFile(const std::string& name, int page = 0, bool native = true) { return Load(ReadFile(name), page, native); }

// One page to write: Format is that of the page in memory, Bits and Samples are what the file is
// asked to hold. Lossy picks the comparison, exact pixels or a tolerance against ImageMagick.
struct TWriteCase {
  const char* Name;
  TPxBitmapPixelFormat Format;
  int Bits, Samples;
  TPxTIFFCompression Compression;
  bool Lossy;
};

}  // namespace

// Every case is saved, examined by tiffinfo, rewritten uncompressed by tiffcp, and then both files
// are loaded here. Comparing the two loads sets our decoder against libtiff's, so a mistake shared
// by our writer and our reader shows up as a difference.
TEST(TiffOracle, OurPagesPassTiffinfoAndKeepTheirPixelsThroughTiffcp) {
  REQUIRE_TOOL("tiffinfo");
  REQUIRE_TOOL("tiffcp");
  const TWriteCase cases[] = {
      {"bilevel none", px1g, 1, 1, ioTIFF_UNCOMPRESSED, false},
      {"bilevel MH", px1g, 1, 1, ioTIFF_CCITT1D, false},
      {"bilevel G3 1-D", px1g, 1, 1, ioTIFF_G3FAX1D, false},
      {"bilevel G3 2-D", px1g, 1, 1, ioTIFF_G3FAX2D, false},
      {"bilevel G4", px1g, 1, 1, ioTIFF_G4FAX, false},
      {"bilevel LZW", px1g, 1, 1, ioTIFF_LZW, false},
      {"bilevel PackBits", px1g, 1, 1, ioTIFF_PACKBITS, false},
      {"bilevel ZIP", px1g, 1, 1, ioTIFF_ZIP, false},
      {"gray LZW", px8g, 8, 1, ioTIFF_LZW, false},
      {"gray 4 bits", px8g, 4, 1, ioTIFF_LZW, false},
      {"gray ZIP", px8g, 8, 1, ioTIFF_ZIP, false},
      {"gray16 LZW", px16g, 16, 1, ioTIFF_LZW, false},
      {"palette PackBits", px8p, 8, 1, ioTIFF_PACKBITS, false},
      {"rgb none", px24RGB, 8, 3, ioTIFF_UNCOMPRESSED, false},
      {"rgb LZW with predictor", px24RGB, 8, 3, ioTIFF_LZW, false},
      {"rgb PackBits", px24RGB, 8, 3, ioTIFF_PACKBITS, false},
      {"rgb ZIP", px24RGB, 8, 3, ioTIFF_ZIP, false},
      {"rgb JPEG", px24RGB, 8, 3, ioTIFF_JPEG, true},
      {"gray JPEG", px8g, 8, 1, ioTIFF_JPEG, true},
      {"cmyk LZW", pxCMYK, 8, 4, ioTIFF_LZW, false},
      {"rgb48 ZIP", pxRGB48, 16, 3, ioTIFF_ZIP, false},
  };
  TTempDir dir;
  for (const TWriteCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The width 203 is 25 * 8 + 3, so bilevel rows end inside a byte. Bilevel pages get 3000 rows
    // and the others 300, which keeps the wide formats small.
    auto page = MakePage(c.Format, 203, 3000 / (c.Format == px1g ? 1 : 10), 11);
    TPxIOParams p;
    p.BitsPerSample = c.Bits;
    p.SamplesPerPixel = c.Samples;
    p.TiffCompression = c.Compression;
    p.TiffJpegQuality = 95;
    const std::string ours = dir.File("ours.tif");
    WriteFile(ours, Save(page.get(), p));
    std::string out;
    // With -D tiffinfo also decodes the image data instead of just listing the tags, so a broken
    // strip is noticed here too.
    ASSERT_EQ(Sh("tiffinfo -D " + ShellQuote(ours), &out), 0) << out;
    // libtiff can warn and still exit with 0, so the text is searched as well; Sh has folded
    // stderr into it.
    EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;
    const std::string plain = dir.File("plain.tif");
    ASSERT_EQ(Sh("tiffcp -c none " + ShellQuote(ours) + " " + ShellQuote(plain), &out), 0) << out;
    // tiffcp prints nothing when it has no complaint, so any output counts as a failure.
    EXPECT_TRUE(out.empty()) << out;
    auto mine = LoadFile(ours);
    auto theirs = LoadFile(plain);
    ASSERT_FALSE(mine.Aborted) << mine.Params->ReadMessage;
    ASSERT_FALSE(theirs.Aborted) << theirs.Params->ReadMessage;
    if (!c.Lossy) {
      EXPECT_TRUE(SamePixels(*mine.Bitmap, *theirs.Bitmap));
      // The page in memory is compared from 8 bits per sample up. The 4-bit gray case cannot give
      // back its px8g page, because the low four bits of each sample are not stored; there the
      // agreement of both decoders has to do.
      if (c.Bits >= 8) {
      EXPECT_TRUE(SamePixels(*page, *mine.Bitmap));
    }
    } else {
      // JPEG pages: our decode against ImageMagick's.
      REQUIRE_TOOL("convert");
      std::string ppm;
      ASSERT_EQ(RunCommand("convert " + ShellQuote(ours) + " -depth 8 ppm:-", &ppm), 0);
      TPnm pnm;
      ASSERT_TRUE(ParsePnm(ppm, pnm));
      auto rgb = LoadFile(ours, 0, false);
      // JPEG decoders may round differently in the inverse transform and the colour conversion, so
      // 3 levels of 255 are allowed.
      EXPECT_LE(MaxDifference(*rgb.Bitmap, pnm), 3);
    }
  }
}

// One page per pixel format is written by us, then rewritten by tiffcp in each layout that fits
// it: byte order, tiles, separate planes, fill order, strip height and compression. These layouts
// are lossless, so the result is compared with the page in memory and not with a second decode.
TEST(TiffOracle, ReaderGivesLibtiffsPixelsForEveryLayoutTiffcpWrites) {
  REQUIRE_TOOL("tiffcp");
  TTempDir dir;
  struct TSource {
    const char* Name;
    TPxBitmapPixelFormat Format;
    int Bits, Samples;
  };
  const TSource sources[] = {{"bilevel", px1g, 1, 1}, {"gray", px8g, 8, 1}, {"rgb", px24RGB, 8, 3},
                             {"gray16", px16g, 16, 1}, {"rgb48", pxRGB48, 16, 3}};
  const struct {
    const char* Options;
    // The flags limit an option set to the sources it suits. The fax codings apply to bilevel data
    // and predictor 2 is kept to the deeper formats. Rgb8Only is false wherever the initializer
    // leaves it out.
    bool BilevelOnly, NotBilevel, Rgb8Only = false;
  } options[] = {
      {"-B", false, false},
      {"-L", false, false},
      {"-t -w 32 -l 48", false, false},
      {"-t -w 64 -l 16 -B -c lzw:2", false, true},
      {"-p separate", false, true, true},
      {"-p separate -c lzw:2 -B", false, true, true},
      {"-p separate -t -w 32 -l 32 -c zip", false, true, true},
      {"-f lsb2msb", true, false},
      {"-f lsb2msb -c g4", true, false},
      {"-r 7", false, false},
      {"-r 7 -c lzw:2", false, true},
      {"-c lzw", false, false},
      {"-c zip:2", false, true},
      {"-c zip", false, false},
      {"-c g3", true, false},
      {"-c g3:2d", true, false},
      {"-c g3:2d:fill", true, false},
      {"-c g4", true, false},
      {"-c packbits", false, false},
      {"-r 1 -c packbits -B", false, false},
  };
  for (const TSource& s : sources) {
    // 133 x 97 leaves partial pieces at the edges. With 32 x 48 tiles there are 5 across and 3
    // down, the last column holding 5 pixels and the last row of tiles a single line; strips of 7
    // rows end with one of 6.
    auto page = MakePage(s.Format, 133, 97, 5);
    TPxIOParams p;
    p.BitsPerSample = s.Bits;
    p.SamplesPerPixel = s.Samples;
    const std::string src = dir.File(std::string(s.Name) + ".tif");
    WriteFile(src, Save(page.get(), p));
    for (const auto& o : options) {
      if ((o.BilevelOnly && s.Format != px1g) || (o.NotBilevel && s.Format == px1g)) continue;
      if (o.Rgb8Only && s.Format != px24RGB) continue;
      SCOPED_TRACE(std::string(s.Name) + " " + o.Options);
      const std::string fx = dir.File("fixture.tif");
      std::string out;
      ASSERT_EQ(Sh("tiffcp " + std::string(o.Options) + " " + ShellQuote(src) + " " + ShellQuote(fx), &out), 0)
          << out;
      auto r = LoadFile(fx);
      ASSERT_FALSE(r.Aborted) << r.Params->ReadMessage;
      // A page can load and still carry a message about damage, so a successful load alone does
      // not show that the file was read without complaint.
      EXPECT_TRUE(r.Params->ReadMessage.empty()) << r.Params->ReadMessage;
      EXPECT_TRUE(SamePixels(*page, *r.Bitmap));
    }
  }
  // JPEG written by libtiff (YCbCr with JPEGTables), judged by ImageMagick's
  // decode of the same file.
  REQUIRE_TOOL("convert");
  auto page = MakePage(px24RGB, 160, 96, 2);
  TPxIOParams p;
  // The resolution is set so that its passage through tiffcp and back can be checked for the JPEG
  // files too.
  p.SetDpiX(150);
  p.SetDpiY(150);
  const std::string src = dir.File("rgb.tif");
  WriteFile(src, Save(page.get(), p));
  // Strips of 96 and 16 rows give one and six JPEG streams, and tiles of 64 give 3 x 2 with the
  // right and bottom ones partly outside the page. The "r" option keeps the samples as RGB instead
  // of converting them to YCbCr.
  for (const char* opt : {"-c jpeg:95 -r 96", "-c jpeg:95 -r 16", "-c jpeg:95 -t -w 64 -l 64", "-c jpeg:r:95 -r 32"}) {
    SCOPED_TRACE(opt);
    const std::string fx = dir.File("jpeg.tif");
    std::string out;
    ASSERT_EQ(Sh("tiffcp " + std::string(opt) + " " + ShellQuote(src) + " " + ShellQuote(fx), &out), 0) << out;
    std::string ppm;
    ASSERT_EQ(RunCommand("convert " + ShellQuote(fx) + " -depth 8 ppm:-", &ppm), 0);
    TPnm pnm;
    ASSERT_TRUE(ParsePnm(ppm, pnm));
    auto r = LoadFile(fx, 0, false);
    ASSERT_FALSE(r.Aborted) << r.Params->ReadMessage;
    EXPECT_EQ(r.Params->DpiX(), p.DpiX());
    EXPECT_LE(MaxDifference(*r.Bitmap, pnm), 3);
  }
}

TEST(TiffOracle, ImageMagickFilesReadAsImageMagickSeesThem) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  const std::string gray16 = dir.File("gray16.tif");
  const std::string palette = dir.File("palette.tif");
  const std::string cmyk = dir.File("cmyk.tif");
  const std::string multi = dir.File("multi.tif");
  std::string out;
  ASSERT_EQ(Sh("convert -size 70x40 gradient:black-white -depth 16 " + ShellQuote(gray16), &out), 0) << out;
  ASSERT_EQ(Sh("convert -size 70x40 plasma:fractal -seed 3 -colors 12 -type Palette " + ShellQuote(palette), &out),
            0)
      << out;
  ASSERT_EQ(Sh("convert -size 70x40 xc:red -fill blue -draw 'rectangle 10,10 50,30' -colorspace CMYK " +
                    ShellQuote(cmyk),
                &out),
            0)
      << out;
  ASSERT_EQ(Sh("convert -size 50x30 xc:white -size 60x20 xc:black -size 40x40 gradient:red-blue -compress lzw " +
                    ShellQuote(multi),
                &out),
            0)
      << out;
  {
    SCOPED_TRACE("16-bit gray");
    auto r = LoadFile(gray16);
    ASSERT_FALSE(r.Aborted) << r.Params->ReadMessage;
    ASSERT_EQ(r.Bitmap->PixelFormat(), px16g);
    std::string pgm;
    ASSERT_EQ(RunCommand("convert " + ShellQuote(gray16) + " -depth 16 pgm:-", &pgm), 0);
    TPnm pnm;
    ASSERT_TRUE(ParsePnm(pgm, pnm));
    for (int y = 0; y < 40; y += 7)
      for (int x = 0; x < 70; x += 9) {
        // Two bytes per sample, high byte first. For x = 9, y = 7 the index is (7 * 70 + 9) * 2 =
        // 998.
        const size_t i = (size_t(y) * 70 + x) * 2;
        EXPECT_EQ(r.Bitmap->GetWord(x, y), uint16_t(pnm.Data[i] << 8 | pnm.Data[i + 1])) << x << "," << y;
      }
  }
  {
    SCOPED_TRACE("palette");
    auto r = LoadFile(palette, 0, false);
    ASSERT_FALSE(r.Aborted) << r.Params->ReadMessage;
    EXPECT_EQ(r.Params->TiffPhotometric, 3);
    std::string ppm;
    ASSERT_EQ(RunCommand("convert " + ShellQuote(palette) + " -depth 8 ppm:-", &ppm), 0);
    TPnm pnm;
    ASSERT_TRUE(ParsePnm(ppm, pnm));
    // TIFF colour maps hold 16-bit entries, and bringing them down to 8 bits may round either way,
    // hence the tolerance of 1.
    EXPECT_LE(MaxDifference(*r.Bitmap, pnm), 1);
  }
  {
    SCOPED_TRACE("cmyk");
    auto r = LoadFile(cmyk);
    ASSERT_FALSE(r.Aborted) << r.Params->ReadMessage;
    ASSERT_EQ(r.Bitmap->PixelFormat(), pxCMYK);
    std::string raw;
    ASSERT_EQ(RunCommand("convert " + ShellQuote(cmyk) + " -depth 8 cmyk:-", &raw), 0);
    ASSERT_EQ(raw.size(), size_t(70 * 40 * 4));
    // Every byte of each fifth row is compared, 70 * 4 = 280 to a row. Our CMYK samples are the
    // complement of ImageMagick's: where it gives 255 we hold 0.
    for (int y = 0; y < 40; y += 5)
      for (int x = 0; x < 70 * 4; ++x)
        ASSERT_EQ(255 - r.Bitmap->ScanLine(y)[x], uint8_t(raw[size_t(y) * 280 + x])) << x << "," << y;
  }
  {
    SCOPED_TRACE("multi-page");
    TReadOnlyMemoryStream ms(nullptr, 0);
    const auto bytes = ReadFile(multi);
    TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
    EXPECT_EQ(TiffPageCount(s), 3);
    // The three pages differ in size (50 x 30, 60 x 20, 40 x 40), so loading the wrong one makes
    // MaxDifference return 1000. The index in brackets picks the same page in ImageMagick, also
    // from 0, and is quoted because the shell treats brackets as a pattern.
    for (int k = 0; k < 3; ++k) {
      auto r = LoadFile(multi, k, false);
      ASSERT_FALSE(r.Aborted) << r.Params->ReadMessage;
      EXPECT_EQ(r.Pages, 3);
      std::string ppm;
      ASSERT_EQ(RunCommand("convert " + ShellQuote(multi + "[" + std::to_string(k) + "]") + " -depth 8 ppm:-", &ppm),
                0);
      TPnm pnm;
      ASSERT_TRUE(ParsePnm(ppm, pnm));
      EXPECT_LE(MaxDifference(*r.Bitmap, pnm), 1) << k;
    }
  }
}

// Builds one document a page at a time, each with its own compression, and lets libtiff count,
// list and copy the result.
TEST(TiffOracle, MultiPageDocumentsAndAnnotationsAsLibtiffSeesThem) {
  REQUIRE_TOOL("tiffinfo");
  REQUIRE_TOOL("tiffdump");
  TTempDir dir;
  std::vector<uint8_t> file;
  const TPxTIFFCompression comps[] = {ioTIFF_G4FAX, ioTIFF_LZW, ioTIFF_ZIP, ioTIFF_PACKBITS};
  for (int i = 0; i < 4; ++i) {
    auto page = MakePage(i == 0 ? px1g : px24RGB, 100 + i, 50, uint32_t(i));
    TPxIOParams p;
    p.BitsPerSample = i == 0 ? 1 : 8;
    p.SamplesPerPixel = i == 0 ? 1 : 3;
    p.TiffCompression = comps[i];
    p.SetImageIndex(i);
    if (i == 2) {
      auto mark = std::make_unique<TPxImagingObject>();
      mark->ResetAttributes();
      mark->SetMarkType(2);
      mark->SetBounds(1, 1, 40, 20);
      p.GetImagingAnnot().AddObject(std::move(mark));
    }
    int pages = 0;
    // The first page starts a new file. Later ones hand the file so far to Save, which returns the
    // grown document and reports its page count through pages.
    file = i == 0 ? Save(page.get(), p) : Save(page.get(), p, &file, &pages);
    if (i > 0) {
      EXPECT_EQ(pages, i + 1);
    }
  }
  const std::string name = dir.File("doc.tif");
  WriteFile(name, file);
  std::string out;
  ASSERT_EQ(Sh("tiffinfo " + ShellQuote(name), &out), 0) << out;
  size_t dirs = 0;
  // tiffinfo prints this heading once per directory. Searching again from at + 1 moves past the
  // hit just counted.
  for (size_t at = out.find("TIFF Directory at offset"); at != std::string::npos;
       at = out.find("TIFF Directory at offset", at + 1))
    ++dirs;
  EXPECT_EQ(dirs, 4u) << out;
  EXPECT_NE(out.find("CCITT Group 4"), std::string::npos);
  EXPECT_NE(out.find("Compression Scheme: Deflate"), std::string::npos) << out;
  ASSERT_EQ(Sh("tiffdump " + ShellQuote(name), &out), 0);
  EXPECT_NE(out.find("32932"), std::string::npos) << out;
  // Index 2 is the page that was given the mark in the loop above.
  auto r = LoadFile(name, 2);
  ASSERT_NE(r.Params->ImagingAnnot(), nullptr);
  EXPECT_EQ(r.Params->ImagingAnnot()->ObjectCount(), 1);
  const std::string copy = dir.File("copy.tif");
  ASSERT_EQ(Sh("tiffcp " + ShellQuote(name) + " " + ShellQuote(copy), &out), 0) << out;
  const auto bytes = ReadFile(copy);
  TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
  EXPECT_EQ(TiffPageCount(s), 4);
}

TEST(TiffOracle, PxtoolConvertsAnyPageWithTheNamedCompressions) {
  REQUIRE_TOOL("tiffinfo");
  TTempDir dir;
  std::vector<uint8_t> file;
  for (int i = 0; i < 3; ++i) {
    // Widths 64, 65 and 66 tell the pages apart in the tools' output.
    auto page = MakePage(px1g, 64 + i, 40, uint32_t(i));
    TPxIOParams p;
    p.BitsPerSample = 1;
    p.SamplesPerPixel = 1;
    p.SetImageIndex(i);
    file = i == 0 ? Save(page.get(), p) : Save(page.get(), p, &file);
  }
  const std::string in = dir.File("in.tif");
  WriteFile(in, file);
  std::string out;
  ASSERT_EQ(Sh(ShellQuote(PxtoolPath()) + " info " + ShellQuote(in), &out), 0) << out;
  // 64 40 is the size of the first page and the last number is the page count.
  EXPECT_EQ(out, "TIF 64 40 1 3\n");
  const struct {
    const char* Name;
    const char* Scheme;
  } names[] = {{"G4FAX", "CCITT Group 4"}, {"G3FAX2D", "CCITT Group 3"}, {"G3FAX1D", "CCITT Group 3"},
               {"CCITT1D", "CCITT RLE"}, {"ZIP", "Deflate"}, {"LZW", "LZW"},
               {"PACKEDBITS", "PackBits"}, {"NONE", "None"}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.Name);
    const std::string o = dir.File("out.tif");
    // pxtool counts pages from 1, so --page 3 is the page made with i = 2, whose width 66 is
    // looked for below.
    ASSERT_EQ(Sh(ShellQuote(PxtoolPath()) + " convert " + ShellQuote(in) + " " + ShellQuote(o) +
                      " --page 3 --compression " + n.Name,
                  &out),
              0)
        << out;
    ASSERT_EQ(Sh("tiffinfo " + ShellQuote(o), &out), 0) << out;
    EXPECT_NE(out.find(n.Scheme), std::string::npos) << out;
    EXPECT_NE(out.find("Image Width: 66"), std::string::npos) << out;
    EXPECT_EQ(out.find("Warning"), std::string::npos) << out;
  }
  // Appending pages with pxtool: the document grows one page at a time.
  const std::string doc = dir.File("doc.tif");
  // doc.tif does not exist on the first pass, so --append must also be able to start a document.
  // Copying pages 1, 2, 3 in order gives the same info line as the source.
  for (int k = 0; k < 3; ++k)
    ASSERT_EQ(Sh(ShellQuote(PxtoolPath()) + " convert " + ShellQuote(in) + " " + ShellQuote(doc) + " --page " +
                      std::to_string(k + 1) + " --append --compression G4FAX",
                  &out),
              0)
        << out;
  ASSERT_EQ(Sh(ShellQuote(PxtoolPath()) + " info " + ShellQuote(doc), &out), 0) << out;
  EXPECT_EQ(out, "TIF 64 40 1 3\n");
  EXPECT_NE(Sh(ShellQuote(PxtoolPath()) + " convert " + ShellQuote(in) + " " + ShellQuote(dir.File("x.tif")) +
                    " --page 7",
                &out),
            0);
  EXPECT_NE(out.find("3 pages"), std::string::npos) << out;
}

TEST(TiffOracle, IptcXmpAndExifTagsReadInExiv2) {
  REQUIRE_TOOL("exiv2");
  TTempDir dir;
  auto page = MakePage(px24RGB, 48, 32);
  TPxIOParams p;
  p.TiffCompression = ioTIFF_LZW;
  const std::string caption = "Signed contract";
  // Record 2, dataset 120 is the IPTC caption, which exiv2 shows as Iptc.Application2.Caption.
  p.IptcInfo().AppendDataset(2, 120, caption.data(), int(caption.size()));
  p.Xmp = "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
          "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
          "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:format>image/tiff</dc:format></rdf:Description>"
          "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
  p.ExifPresent = true;
  p.ExifMake = "Quillet";
  p.SetExifXResolution(300);
  p.SetExifYResolution(300);
  p.ExifDateTimeOriginal = "2026:12:17 05:00:00";
  const std::string name = dir.File("meta.tif");
  WriteFile(name, Save(page.get(), p));
  std::string out;
  ASSERT_EQ(RunCommand("exiv2 -q -K Iptc.Application2.Caption -Pv " + ShellQuote(name) + " 2>&1", &out), 0) << out;
  EXPECT_EQ(out, caption + "\n");
  ASSERT_EQ(RunCommand("exiv2 -q -K Xmp.dc.format -Pv " + ShellQuote(name) + " 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "image/tiff\n");
  ASSERT_EQ(RunCommand("exiv2 -q -K Exif.Photo.DateTimeOriginal -Pv " + ShellQuote(name) + " 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "2026:12:17 05:00:00\n");
  ASSERT_EQ(RunCommand("exiv2 -q -K Exif.Image.Make -Pv " + ShellQuote(name) + " 2>&1", &out), 0) << out;
  EXPECT_EQ(out, "Quillet\n");
  // And back through our reader.
  auto r = LoadFile(name);
  ASSERT_FALSE(r.Aborted);
  EXPECT_GE(r.Params->IptcInfo().IndexOf(2, 120), 0);
  EXPECT_EQ(r.Params->Xmp, p.Xmp);
  EXPECT_EQ(r.Params->ExifDateTimeOriginal, "2026:12:17 05:00:00");
  // The test gives 300 through the Exif resolution setters and expects it back as the page's own
  // resolution.
  EXPECT_EQ(r.Params->DpiX(), 300);
}

// A three-page TIFF put together by tiffcp and cut before its third
// directory (as a download without a length may leave it), and cut inside
// that directory: libtiff sees the damage; here the two pages before it
// load, and the count, every page load and pxtool info say that the file
// ends early instead of passing it for a whole two-page document.
TEST(TiffOracle, FileCutBeforeItsThirdDirectoryKeepsTwoPagesAndSaysSo) {
  REQUIRE_TOOL("tiffcp");
  REQUIRE_TOOL("tiffdump");
  REQUIRE_TOOL("convert");
  TTempDir dir;
  std::string parts;
  // The pages are 8, 12 and 16 pixels wide, so the width of a loaded page tells which one it is.
  for (int i = 0; i < 3; ++i) {
    const std::string p = dir.File("p" + std::to_string(i) + ".tif");
    ASSERT_EQ(Sh("convert -size " + std::to_string(8 + 4 * i) + "x6 xc:gray" + std::to_string(20 + 30 * i) +
                     " -depth 8 -type Grayscale " + ShellQuote(p),
                 nullptr),
              0);
    parts += " " + ShellQuote(p);
  }
  const std::string three = dir.File("three.tif");
  ASSERT_EQ(Sh("tiffcp" + parts + " " + ShellQuote(three), nullptr), 0);
  std::string dump;
  ASSERT_EQ(Sh("tiffdump " + ShellQuote(three), &dump), 0);
  const size_t at = dump.find("Directory 2: offset ");
  ASSERT_NE(at, std::string::npos) << dump;
  // tiffdump numbers directories from 0, so "Directory 2" is the third. The 20 is the length of
  // the text searched for, which puts strtol on the first digit of the offset.
  const long third = std::strtol(dump.c_str() + at + 20, nullptr, 10);
  const auto whole = ReadFile(three);
  ASSERT_GT(third, 8);
  ASSERT_LT(size_t(third), whole.size());

  PxFormatsInitialize();
  // The first cut ends the file exactly where the directory would start. The second leaves 14
  // bytes of it, the 2-byte entry count and one 12-byte entry.
  for (const size_t cut : {size_t(third), size_t(third) + 14}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const std::string name = dir.File("cut" + std::to_string(cut) + ".tif");
    WriteFile(name, std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)));
    std::string out;
    EXPECT_NE(Sh("tiffinfo " + ShellQuote(name), &out), 0) << "libtiff sees no damage: " << out;
    EXPECT_NE(out.find("Failed to read directory"), std::string::npos) << out;

    std::string damage;
    EXPECT_EQ(TiffFilePageCount(name, damage), 2);
    EXPECT_NE(damage.find("the file ends early: page 3"), std::string::npos) << damage;
    // The index 2 asks for the lost page. ImageCount is still 2 then, but the load aborts, while
    // pages 0 and 1 load and carry the damage in ReadMessage.
    for (int page = 0; page < 3; ++page) {
      TImagoIO io;
      io.Params().SetImageIndex(page);
      io.LoadFromFile(name);
      EXPECT_EQ(io.Params().ImageCount(), 2);
      if (page < 2) {
        EXPECT_EQ(io.Aborting(), 0) << io.LastError();
        EXPECT_EQ(io.PxBitmap()->Width(), 8 + 4 * page);
        EXPECT_NE(io.Params().ReadMessage.find("the file ends early"), std::string::npos)
            << "page " << page + 1 << ": " << io.Params().ReadMessage;
      } else {
        EXPECT_NE(io.Aborting(), 0);
        EXPECT_NE(io.LastError().find("the file has 2 pages; the file ends early"), std::string::npos)
            << io.LastError();
      }
    }
    // Damage does not make the info command fail; it prints the count of readable pages and a
    // warning.
    ASSERT_EQ(Sh(ShellQuote(PxtoolPath()) + " info " + ShellQuote(name), &out), 0);
    EXPECT_NE(out.find(" 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("warning: the file ends early"), std::string::npos) << out;
  }
  // The string starts with old text to show that counting a whole file empties it.
  std::string damage = "stale";
  EXPECT_EQ(TiffFilePageCount(three, damage), 3);
  EXPECT_EQ(damage, "");
}
