// `pxtool pdf` as a user runs it, on pages whose data cannot be read whole,
// judged by outside tools: djpeg and libtiff say the inputs are damaged, and
// pxtool refuses the page by name instead of embedding a blank, garbled or
// partial page with success; good data still makes files qpdf finds sound.
// Also: pages sized by a resolution without a unit (pdfinfo), PackBits
// strips that give more than their rows (pdftoppm), and the names of what
// the engine does not embed (tiffinfo tells what the files are).
// One table holds the small damaged files of every kind the engine checks
// itself or through the JPEG decoder (PackBits runs, JPEG stray bytes).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "pdf/PdfImage.h"
#include "platform/core/Files.h"
#include "tests/common/PhotoPpm.h"
#include "tests/common/TestUtil.h"
#include "tests/pdf/PdfTestUtil.h"

namespace {
std::string Q(const std::string& s) { return ShellQuote(s); }

// pxtool pdf OUT IN: its exit status, and what it said on stderr.
int PxtoolPdf(const std::string& out, const std::string& in, std::string* said) {
  const std::string err = out + ".err";
  const int rc = RunCommand(Q(PxtoolPath()) + " pdf " + Q(out) + " " + Q(in) + " 2>" + Q(err));
  *said = ReadTextFile(err);
  return rc;
}

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A text page as a bilevel TIFF, compressed by libtiff's tiffcp as asked,
// in strips of 64 rows.
bool TextPageTiff(const TTempDir& dir, const std::string& out, const std::string& compression) {
  const std::string pbm = dir.File("text.pbm"), tif = dir.File("text.tif");
  if (!FileExists(pbm) &&
      RunCommand("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r150 -sOutputFile=" + Q(pbm) +
                 " -c '/Times-Roman findfont 11 scalefont setfont 60 12 700 { 40 exch moveto "
                 "(The quick brown fox jumps over the lazy dog 0123456789) show } for showpage' && convert " +
                 Q(pbm) + " " + Q(tif)) != 0)
    return false;
  return RunCommand("tiffcp -c " + compression + " -r 64 " + Q(tif) + " " + Q(out)) == 0;
}
}  // namespace

// JPEG data cut short or with bytes zeroed (djpeg warns of both) is
// refused by name; whole data goes in as it is and qpdf finds the file
// sound.
TEST(PdfEmbedChecksOracle, DamagedJpegDataIsRefused) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("djpeg");
  REQUIRE_TOOL("qpdf");
  TTempDir dir;
  const std::string jpg = dir.File("photo.jpg");
  ASSERT_EQ(RunCommand("convert -size 400x300 plasma:fractal -seed 3 -quality 90 " + Q(jpg)), 0);
  const std::string whole = ReadTextFile(jpg);
  std::string zeroed = whole;
  for (size_t i = whole.size() / 3; i < whole.size() / 3 + 2000; ++i) zeroed[i] = '\0';
  const struct {
    const char* Name;
    std::string Bytes;
    const char* Refusal;
  } cases[] = {
      {"cut short", whole.substr(0, whole.size() * 2 / 5), "the JPEG data ends early"},
      {"bytes zeroed", zeroed, "the JPEG data is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string in = dir.File("damaged.jpg"), out = dir.File("damaged.pdf");
    WriteFile(in, c.Bytes);
    DeleteFile(out);
    std::string judged;
    EXPECT_NE(RunCommand("djpeg " + Q(in) + " 2>&1 >/dev/null", &judged) == 0 && judged.empty(), true) << judged;
    std::string said;
    EXPECT_NE(PxtoolPdf(out, in, &said), 0);
    EXPECT_NE(said.find("damaged.jpg holds no image the PDF engine can embed: " + std::string(c.Refusal)),
              std::string::npos)
        << said;
    EXPECT_FALSE(FileExists(out));
  }
  std::string said;
  const std::string out = dir.File("photo.pdf");
  ASSERT_EQ(PxtoolPdf(out, jpg, &said), 0) << said;
  EXPECT_EQ(RunCommand("qpdf --check " + Q(out) + " >/dev/null 2>&1"), 0);
  // The data went in byte for byte.
  EXPECT_NE(ReadTextFile(out).find(whole), std::string::npos);
}

// Small damaged files against their whole or harmlessly padded twins, as
// `pxtool pdf` meets them: PackBits runs that go past the strip's last row
// (repeat and literal runs, in one strip or the second of two, and a real
// PackBits file with 100 of its strip bytes set to 0x81), runs that end short, JPEG data
// with stray bytes the decoder did not use (200 random bytes written into
// its middle) against JPEG data padded with zeros before its end. Each
// damaged file is refused by name with no file left, and libtiff (tiffcp) or
// libjpeg (djpeg) says it is damaged; the padded JPEG goes in byte for byte,
// and djpeg draws it as the unpadded one.
TEST(PdfEmbedChecksOracle, DamagedFilesAgainstWholeOnes) {
  REQUIRE_TOOL("pnmtotiff");
  REQUIRE_TOOL("tiffcp");
  REQUIRE_TOOL("cjpeg");
  REQUIRE_TOOL("djpeg");
  REQUIRE_TOOL("qpdf");
  TTempDir dir;
  // 64 x 4 gray pages of PackBits strips.
  const auto packBits = [](std::vector<std::string> strips, int rowsPerStrip) {
    TTestTiffPage p;
    p.Width = 64;
    p.Height = 4;
    p.Compression = 32773;
    p.RowsPerStrip = rowsPerStrip;
    p.Strips = std::move(strips);
    return BuildTestTiff({p});
  };
  const std::string row = "\xC1\x80";  // 64 bytes of 0x80
  // A real PackBits file (netpbm's through libtiff, strips of 16 rows) of
  // bands of six grays, whole and with 100 of its strip bytes set to 0x81.
  const std::string real = dir.File("real.tif");
  std::string bands = "P5\n300 200\n255\n";
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) bands += static_cast<char>((x / 7 + y / 5 + x * y / 900) % 6 * 40);
  WriteFile(dir.File("bands.pgm"), bands);
  ASSERT_EQ(RunCommand("pnmtotiff -packbits -rowsperstrip 16 " + Q(dir.File("bands.pgm")) + " > " + Q(real)), 0);
  const std::string realWhole = ReadTextFile(real);
  std::string realDamaged = realWhole;
  {
    TPDFTIFF tiff;
    tiff.ParseTiff(realWhole);
    ASSERT_EQ(tiff.PageCount(), 1);
    const std::vector<std::string>& strips = tiff.Page(1).Strips;
    ASSERT_GT(strips.size(), 4u);
    std::mt19937 random(66);
    for (int i = 0; i < 100; ++i) {
      const std::string& strip = strips[random() % strips.size()];
      const size_t at = realWhole.find(strip);
      ASSERT_NE(at, std::string::npos);
      realDamaged[at + random() % strip.size()] = '\x81';
    }
  }
  // A baseline JPEG (cjpeg's); 200 random bytes written into its middle; 16
  // zero bytes before its end-of-image marker.
  const std::string photo = dir.File("photo.jpg");
  WriteFile(dir.File("photo.ppm"), PhotoPpm(400, 300));
  ASSERT_EQ(RunCommand("cjpeg -quality 90 -outfile " + Q(photo) + " " + Q(dir.File("photo.ppm"))), 0);
  const std::string jpeg = ReadTextFile(photo);
  ASSERT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
  std::string stray = jpeg;
  {
    std::mt19937 random(6);
    for (size_t i = 0; i < 200; ++i) stray[jpeg.size() / 2 + i] = static_cast<char>(random() & 0xFF);
  }
  const std::string padded = jpeg.substr(0, jpeg.size() - 2) + std::string(16, '\0') + "\xFF\xD9";

  const struct {
    const char* Name;
    const char* File;
    std::string Bytes;
    const char* Refusal;  // "" when the page goes in
  } cases[] = {
      {"a repeat run past the last row", "x.tif", packBits({row + row + row + "\x81\x20"}, 0),
       "strip 1 of the TIFF page is damaged (a PackBits repeat run of 128 bytes goes 64 bytes past its last row)"},
      {"a repeat run past the last row of strip 2", "x.tif", packBits({row + row, row + "\x81\x20"}, 2),
       "strip 2 of the TIFF page is damaged (a PackBits repeat run of 128 bytes goes 64 bytes past its last row)"},
      {"a literal run past the last row", "x.tif", packBits({row + row + row + "\x7F" + std::string(128, 'L')}, 0),
       "strip 1 of the TIFF page is damaged (a PackBits literal run of 128 bytes goes 64 bytes past its last row)"},
      {"runs that end short", "x.tif", packBits({row + row + row}, 0),
       "strip 1 of the TIFF page is damaged or cut short (192 of 256 bytes)"},
      {"a literal run cut by the data's end", "x.tif", packBits({row + row + row + "\x3F" + std::string(10, 'L')}, 0),
       "strip 1 of the TIFF page is damaged (a PackBits literal run of 64 bytes finds 10 before the data ends)"},
      {"a PackBits file with 100 bytes set to 0x81", "x.tif", realDamaged, " of the TIFF page is damaged"},
      {"the same file whole", "x.tif", realWhole, ""},
      {"a JPEG with 200 random bytes in its middle", "x.jpg", stray, "the JPEG data is damaged ("},
      {"a JPEG padded with zeros before its end", "x.jpg", padded, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string in = dir.File(c.File), out = dir.File("out.pdf");
    WriteFile(in, c.Bytes);
    DeleteFile(out);
    const bool isJpeg = std::string(c.File) == "x.jpg";
    // What the outside decoder says of the data.
    std::string judged;
    const int judgeStatus =
        isJpeg ? RunCommand("djpeg -pnm -outfile " + Q(dir.File("x.pnm")) + " " + Q(in) + " 2>&1", &judged)
               : RunCommand("tiffcp -c none " + Q(in) + " " + Q(dir.File("plain.tif")) + " 2>&1", &judged);
    std::string said;
    const int rc = PxtoolPdf(out, in, &said);
    if (*c.Refusal) {
      EXPECT_TRUE(judgeStatus != 0 || !judged.empty()) << "the outside decoder read it without a word";
      EXPECT_NE(rc, 0);
      const std::string named = (isJpeg ? in : "page 1 of " + in) + " holds no image the PDF engine can embed: ";
      EXPECT_NE(said.find(named), std::string::npos) << said;
      EXPECT_NE(said.find(c.Refusal), std::string::npos) << said;
      if (isJpeg) {
        // The damage in libjpeg's own words with their numbers, as djpeg
        // gives them (the check, decoding an eighth of the picture, reads
        // ahead by a different count of bytes).
        EXPECT_NE(judged.find("Corrupt JPEG data: "), std::string::npos) << judged;
        EXPECT_NE(judged.find(" extraneous bytes before marker 0xd9"), std::string::npos) << judged;
        const size_t at = said.find("the JPEG data is damaged (Corrupt JPEG data: ");
        ASSERT_NE(at, std::string::npos) << said;
        const std::string words = said.substr(at + 45, said.find(')', at) - at - 45);
        EXPECT_GT(std::atoi(words.c_str()), 0) << said;
        EXPECT_NE(words.find(" extraneous bytes before marker 0xd9"), std::string::npos) << said;
      }
      EXPECT_FALSE(FileExists(out));
      continue;
    }
    ASSERT_EQ(rc, 0) << said;
    EXPECT_EQ(RunCommand("qpdf --check " + Q(out) + " >/dev/null 2>&1"), 0);
    if (isJpeg) {
      // djpeg warns of the padding, yet draws the picture the unpadded data
      // draws; the data went in as it is.
      EXPECT_NE(judged.find("extraneous bytes"), std::string::npos) << judged;
      ASSERT_EQ(RunCommand("djpeg -pnm -outfile " + Q(dir.File("whole.pnm")) + " " + Q(photo)), 0);
      EXPECT_EQ(ReadTextFile(dir.File("x.pnm")), ReadTextFile(dir.File("whole.pnm")));
      EXPECT_NE(ReadTextFile(out).find(c.Bytes), std::string::npos);
    } else {
      EXPECT_EQ(judgeStatus, 0) << judged;
    }
  }
}

// CCITT strips libtiff wrote (G4, G3 in two dimensions, G3 with fill bits),
// damaged as files meet it: a strip zeroed, a strip whose offset is seven
// bytes late, a strip cut. libtiff's decoder complains of each; pxtool names
// the strip and writes nothing. The same strips whole go in unchanged.
TEST(PdfEmbedChecksOracle, DamagedCcittStripsAreRefused) {
  REQUIRE_TOOL("gs");
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("tiffcp");
  REQUIRE_TOOL("qpdf");
  TTempDir dir;
  for (const std::string compression : {"g4", "g3:2d", "g3:1d,fill"}) {
    SCOPED_TRACE(compression);
    const std::string source = dir.File("source.tif");
    ASSERT_TRUE(TextPageTiff(dir, source, compression));
    TPDFTIFF tiff;
    tiff.ParseTiff(ReadTextFile(source));
    ASSERT_EQ(tiff.PageCount(), 1);
    const TTIFFPage& page = tiff.Page(1);
    ASSERT_GE(page.Strips.size(), 3u);
    TTestTiffPage p;
    p.Width = page.Width;
    p.Height = page.Height;
    p.Compression = compression == "g4" ? 4 : 3;
    p.T4Options = compression == "g4" ? -1 : compression == "g3:2d" ? 1 : 4;
    p.BitsPerSample = 1;
    p.Photometric = 0;
    p.RowsPerStrip = page.RowsPerStrip;
    p.Strips = page.Strips;
    const auto variant = [&](size_t strip, const std::string& data) {
      TTestTiffPage v = p;
      v.Strips[strip] = data;
      return BuildTestTiff({v});
    };
    // Strips of text (the page's first strips are blank: any bytes of ones
    // make rows of white there).
    size_t t = 0;
    while (t + 3 < page.Strips.size() && page.Strips[t].size() < 400) ++t;
    ASSERT_LT(t + 3, page.Strips.size());
    const std::string &a = page.Strips[t], &b = page.Strips[t + 1], &c = page.Strips[t + 2];
    const struct {
      const char* Name;
      std::string Bytes;
      size_t Strip;
    } cases[] = {
        {"a strip zeroed", variant(t, std::string(a.size(), '\0')), t + 1},
        {"a strip seven bytes late", variant(t + 1, b.substr(7) + std::string(7, '\0')), t + 2},
        {"a strip cut", variant(t + 2, c.substr(0, c.size() / 3)), t + 3},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      const std::string in = dir.File("damaged.tif"), out = dir.File("damaged.pdf");
      WriteFile(in, c.Bytes);
      DeleteFile(out);
      std::string judged;
      RunCommand("tiffcp -c none " + Q(in) + " " + Q(dir.File("plain.tif")) + " 2>&1", &judged);
      EXPECT_NE(judged.find("Fax"), std::string::npos) << "libtiff read it without a word";
      std::string said;
      EXPECT_NE(PxtoolPdf(out, in, &said), 0);
      EXPECT_NE(said.find("page 1 of " + in + " holds no image the PDF engine can embed: strip " +
                          std::to_string(c.Strip) + " of the TIFF page holds damaged"),
                std::string::npos)
          << said;
      EXPECT_FALSE(FileExists(out));
    }
    const std::string in = dir.File("whole.tif"), out = dir.File("whole.pdf");
    WriteFile(in, BuildTestTiff({p}));
    std::string said;
    ASSERT_EQ(PxtoolPdf(out, in, &said), 0) << said;
    EXPECT_EQ(RunCommand("qpdf --check " + Q(out) + " >/dev/null 2>&1"), 0);
    const std::string written = ReadTextFile(out);
    for (size_t s = t; s < t + 3; ++s) EXPECT_NE(written.find(page.Strips[s]), std::string::npos) << "strip " << s + 1;
  }
}

// PackBits and LZW strips that cannot give their rows (libtiff cannot read
// them) are refused; a PackBits strip that gives more than its rows (libtiff
// reads it, dropping the rest) makes the page its rows show, not one pushed
// down by the extra rows.
TEST(PdfEmbedChecksOracle, PackBitsAndLzwStripsAreReadWhole) {
  REQUIRE_TOOL("tiffcp");
  REQUIRE_TOOL("pdftoppm");
  TTempDir dir;
  const auto literalRows = [](int from, int to) {
    std::string s;
    for (int r = from; r < to; ++r) s += static_cast<char>(63) + std::string(64, static_cast<char>(r * 4));
    return s;
  };
  const auto whiteRows = [](int n) {
    std::string s;
    for (int r = 0; r < n; ++r) s += static_cast<char>(63) + std::string(64, '\xFF');
    return s;
  };
  const auto page = [](int compression, std::vector<std::string> strips) {
    TTestTiffPage p;
    p.Width = 64;
    p.Height = 64;
    p.Compression = compression;
    p.RowsPerStrip = 32;
    p.Strips = std::move(strips);
    return BuildTestTiff({p});
  };
  const struct {
    const char* Name;
    std::string Bytes;
    const char* Refusal;  // "" when the page goes in
  } cases[] = {
      {"PackBits strip short", page(32773, {literalRows(0, 32), literalRows(32, 48)}),
       "strip 2 of the TIFF page is damaged or cut short"},
      {"LZW strip of zeros", page(5, {std::string(4000, '\0'), std::string(4000, '\0')}),
       "strip 1 of the TIFF page holds damaged LZW data (it does not begin with a Clear code)"},
      // Eight rows of white too many in strip 1.
      {"PackBits strip long", page(32773, {literalRows(0, 32) + whiteRows(8), literalRows(32, 64)}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string in = dir.File("strips.tif"), out = dir.File("strips.pdf");
    WriteFile(in, c.Bytes);
    DeleteFile(out);
    const int libtiff = RunCommand("tiffcp -c none " + Q(in) + " " + Q(dir.File("plain.tif")) + " 2>/dev/null");
    std::string said;
    const int rc = PxtoolPdf(out, in, &said);
    if (*c.Refusal) {
      EXPECT_NE(libtiff, 0);
      EXPECT_NE(rc, 0);
      EXPECT_NE(said.find(c.Refusal), std::string::npos) << said;
      continue;
    }
    EXPECT_EQ(libtiff, 0);
    ASSERT_EQ(rc, 0) << said;
    // 64 pixels at 300 dpi drawn at 300 dpi: row r is gray 4r.
    ASSERT_EQ(RunCommand("pdftoppm -r 300 -gray " + Q(out) + " " + Q(dir.File("page"))), 0);
    const std::string pgm = ReadTextFile(dir.File("page-1.pgm"));
    const std::string pixels = pgm.substr(pgm.size() - 64 * 64);
    // (pdftoppm may sample a row's neighbour: 4 levels off.)
    for (int r = 0; r < 64; r += 7) EXPECT_NEAR(static_cast<unsigned char>(pixels[size_t(r) * 64 + 32]), r * 4, 5) << "row " << r;
  }
}

// A TIFF resolution of unit 1 (tiffinfo: "unitless") gives the pixels'
// shape only: a 64 x 64 page of resolution 1 x 1 is sized as of 300 dpi
// (pdfinfo: 15.36 points), not 64 inches; 1 x 2 (pixels half as tall as
// wide) keeps its shape.
TEST(PdfEmbedChecksOracle, ResolutionWithoutAUnitSizesThePageAsUnknown) {
  REQUIRE_TOOL("tiffinfo");
  REQUIRE_TOOL("pdfinfo");
  TTempDir dir;
  for (const int y : {1, 2}) {
    SCOPED_TRACE(y);
    TTestTiffPage p;
    p.Width = 64;
    p.Height = 64;
    p.ResolutionUnit = 1;
    p.Dpi = 1;
    p.YDpi = y;
    p.Strips = {std::string(64 * 64, '\x80')};
    const std::string in = dir.File("unitless.tif"), out = dir.File("unitless.pdf");
    WriteFile(in, BuildTestTiff({p}));
    std::string info;
    RunCommand("tiffinfo " + Q(in) + " 2>&1", &info);
    EXPECT_NE(info.find("(unitless)"), std::string::npos) << info;
    std::string said;
    ASSERT_EQ(PxtoolPdf(out, in, &said), 0) << said;
    RunCommand("pdfinfo " + Q(out), &info);
    EXPECT_NE(info.find(y == 1 ? "15.36 x 15.36 pts" : "15.36 x 7.68 pts"), std::string::npos) << info;
  }
}

// What the engine does not embed is named: BigTIFF files (tiffcp -8 writes
// one) and 64-bit floating-point samples (tiffinfo reads them as such).
TEST(PdfEmbedChecksOracle, WhatTheEngineDoesNotEmbedIsNamed) {
  REQUIRE_TOOL("tiffcp");
  REQUIRE_TOOL("tiffinfo");
  TTempDir dir;
  TTestTiffPage p;
  p.Width = 16;
  p.Height = 16;
  p.Strips = {std::string(256, '\x40')};
  const std::string classic = dir.File("classic.tif"), big = dir.File("big.tif"), out = dir.File("out.pdf");
  WriteFile(classic, BuildTestTiff({p}));
  ASSERT_EQ(RunCommand("tiffcp -8 " + Q(classic) + " " + Q(big)), 0);
  std::string said;
  EXPECT_NE(PxtoolPdf(out, big, &said), 0);
  EXPECT_NE(said.find("BigTIFF files are not supported"), std::string::npos) << said;

  p.BitsPerSample = 64;
  p.SampleFormat = 3;
  p.Strips = {std::string(16 * 16 * 8, '\0')};
  const std::string floats = dir.File("floats.tif");
  WriteFile(floats, BuildTestTiff({p}));
  std::string info;
  RunCommand("tiffinfo " + Q(floats) + " 2>&1", &info);
  EXPECT_NE(info.find("IEEE floating point"), std::string::npos) << info;
  EXPECT_NE(PxtoolPdf(out, floats, &said), 0);
  EXPECT_NE(said.find("64-bit floating-point samples are not supported"), std::string::npos) << said;
}
