// Pages other programs write (tiled, reversed bit order, CMYK and RGBA
// PackBits, a bitmap whose palette starts with white) become PDF pages that
// Ghostscript renders back to the source's pixels; layouts the engine cannot
// draw are refused with a message. Titles with accents read back through
// pdfinfo, saves through a link update the linked file, and pxtool sizes a
// JPEG without a resolution as 300 dpi. Fixtures come from ImageMagick and
// libtiff's tiffcp.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pdf/PdfFacade.h"
#include "pdf/PdfImage.h"
#include "platform/core/Streams.h"
#include "tests/common/TestUtil.h"
#include "tests/pdf/PdfTestUtil.h"

namespace {
std::string Q(const std::string& s) { return ShellQuote(s); }

bool Sh(const std::string& cmd, std::string* out = nullptr) {
  std::string o;
  const int rc = RunCommand(cmd + " 2>&1", &o);
  if (out) *out = o;
  if (rc != 0) ADD_FAILURE() << cmd << "\n" << o;
  return rc == 0;
}

TPDFImage* AddFile(TrEVEDododOVE& pdf, const std::string& path) {
  TMemoryStream s;
  s.LoadFromFile(path);
  return pdf.AddImageFromStream(s, 1);
}

// One page per file, sized from the image at 72 dpi when it has none.
bool WritePdf(const std::vector<std::string>& files, const std::string& out) {
  TrEVEDododOVE pdf;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i == 0) {
      if (!pdf.NewDocument()) return false;
      pdf.SetOrigin(1);
      pdf.CompressImages(1);
    } else if (!pdf.NewPage()) {
      return false;
    }
    pdf.SelectPage(static_cast<int>(i) + 1);
    TPDFImage* img = AddFile(pdf, files[i]);
    if (!img) {
      ADD_FAILURE() << files[i] << ": " << pdf.LastMessage();
      return false;
    }
    const double xdpi = img->XResolution() > 0 ? img->XResolution() : 72;
    const double ydpi = img->YResolution() > 0 ? img->YResolution() : 72;
    if (!pdf.SetPageDimensions(img->Width() * 72.0 / xdpi, img->Height() * 72.0 / ydpi)) return false;
    pdf.SelectImage(img);
    pdf.DrawImage(0, 0, pdf.PageWidth(), pdf.PageHeight());
  }
  return pdf.SaveToFile(out) == 1;
}

struct TCase {
  const char* Name;
  std::string Make;         // command making the page; its last % stands for the file
  std::string Source = "";  // file holding the expected pixels ("" = the page itself)
};

// Every case becomes one page of one PDF, which qpdf checks and Ghostscript
// renders at 72 dpi (one pixel per sample) on the given device; each page
// must equal its source pixel for pixel.
void CheckRenders(const TTempDir& dir, const std::vector<TCase>& cases, const std::string& device = "ppmraw",
                  const std::string& ext = "ppm") {
  std::vector<std::string> files;
  for (const auto& c : cases) {
    const std::string f = dir.File(std::string(c.Name) + ".tif");
    std::string make = c.Make;
    make.replace(make.rfind('%'), 1, Q(f));
    ASSERT_TRUE(Sh(make)) << c.Name;
    files.push_back(f);
  }
  const std::string pdf = dir.File("pages.pdf");
  ASSERT_TRUE(WritePdf(files, pdf));
  std::string check;
  EXPECT_EQ(RunCommand("qpdf --check " + Q(pdf) + " 2>&1", &check), 0) << check;
  ASSERT_TRUE(Sh("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=" + device + " -r72 -o " +
                 Q(dir.File("page-%d." + ext)) + " " + Q(pdf)));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    const std::string source = cases[i].Source.empty() ? files[i] : cases[i].Source;
    std::string ae;
    RunCommand("compare -metric AE " + Q(source) + " " + Q(dir.File("page-" + std::to_string(i + 1) + "." + ext)) +
                   " null: 2>&1",
               &ae);
    EXPECT_EQ(ae, "0") << "pixels differing from the source";
  }
}

const char* kDensity = " -density 72 -units PixelsPerInch ";
}  // namespace

class PdfLayoutsOracle : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* t : {"convert", "compare", "tiffcp", "qpdf", "gs", "pdfinfo"})
      if (!HaveTool(t)) GTEST_SKIP() << "outside tool missing: " << t;
    // Sources: 96 x 80 pages, so that 64 x 64 tiles are clipped both ways.
    ASSERT_TRUE(Sh("convert -size 96x80 gradient:red-blue -fill green -draw 'circle 50,30 60,40' -depth 8 "
                   "-type TrueColor" + std::string(kDensity) + "-compress None " + Q(Rgb)));
    ASSERT_TRUE(Sh("convert -size 96x80 gradient:black-white -fill black -draw 'rectangle 5,5 30,30' "
                   "-colorspace Gray -type Grayscale -depth 8" + std::string(kDensity) + "-compress None " +
                   Q(Gray)));
    ASSERT_TRUE(Sh("convert -size 96x80 xc:white -fill black -draw 'rectangle 5,5 30,30' "
                   "-draw 'circle 60,30 70,50' -monochrome -depth 1" + std::string(kDensity) + "-compress None " + Q(Bw)));
  }
  TTempDir Dir;
  std::string Rgb = Dir.File("rgb.tif"), Gray = Dir.File("gray.tif"), Bw = Dir.File("bw.tif");
};

TEST_F(PdfLayoutsOracle, TiledPagesRenderBackToTheirSourcePixels) {
  const std::string t = "tiffcp -t -w 64 -l 64 ";
  CheckRenders(Dir, {
                        {"rgb_tiles_raw", t + "-c none " + Q(Rgb) + " %"},
                        {"rgb_tiles_lzw", t + "-c lzw " + Q(Rgb) + " %"},
                        {"rgb_tiles_zip_predictor", t + "-c zip:2 " + Q(Rgb) + " %"},
                        {"rgb_tiles_packbits", t + "-c packbits " + Q(Rgb) + " %"},
                        {"gray_tiles_lzw_predictor", t + "-c lzw:2 " + Q(Gray) + " %"},
                        {"bw_tiles_raw", t + "-c none " + Q(Bw) + " %"},
                        {"bw_tiles_packbits_big_endian", t + "-B -c packbits " + Q(Bw) + " %"},
                    });
}

TEST_F(PdfLayoutsOracle, FillOrderTwoPagesRenderBackToTheirSourcePixels) {
  const std::string f = "tiffcp -f lsb2msb ";
  CheckRenders(Dir, {
                        {"bw_fill2_raw", f + "-c none " + Q(Bw) + " %"},
                        {"bw_fill2_lzw", f + "-c lzw " + Q(Bw) + " %"},
                        {"bw_fill2_packbits", f + "-c packbits " + Q(Bw) + " %"},
                        {"gray_fill2_raw", f + "-c none " + Q(Gray) + " %"},
                        {"gray_fill2_zip", f + "-c zip " + Q(Gray) + " %"},
                        {"rgb_fill2_lzw_strips", f + "-c lzw -r 7 " + Q(Rgb) + " %"},
                        {"rgb_fill2_tiles_packbits", f + "-t -w 64 -l 64 -c packbits " + Q(Rgb) + " %"},
                    });
}

// RGBA drops its alpha (the colour samples are the source's); RGB PackBits
// passes through.
TEST_F(PdfLayoutsOracle, PackBitsColourPagesRenderBackToTheirSourcePixels) {
  CheckRenders(Dir, {
                        {"rgb_packbits", "tiffcp -c packbits " + Q(Rgb) + " %"},
                        {"rgba_packbits",
                         "convert " + Q(Rgb) + " -alpha set -channel A -evaluate set 40% +channel -compress RLE %",
                         Rgb},
                        {"rgba_lzw",
                         "convert " + Q(Rgb) + " -alpha set -channel A -evaluate set 40% +channel -compress LZW %",
                         Rgb},
                    });
}

// CMYK samples go to DeviceCMYK unchanged: a CMYK rendering equals them.
TEST_F(PdfLayoutsOracle, CmykPackBitsPageRendersBackToItsSourceInks) {
  CheckRenders(Dir,
               {
                   {"cmyk_packbits", "convert " + Q(Rgb) + " -colorspace CMYK -compress RLE %"},
                   {"cmyk_raw", "convert " + Q(Rgb) + " -colorspace CMYK -compress None %"},
               },
               "tiff32nc", "tif");
}

TEST_F(PdfLayoutsOracle, BitmapWithWhiteAtPaletteEntryZeroRendersBackToItsPixels) {
  // ImageMagick puts black first; swapping the two palette entries and
  // inverting every bit keeps the picture with white at entry 0.
  const std::string black = Dir.File("black_first.bmp"), white = Dir.File("white_first.bmp");
  ASSERT_TRUE(Sh("convert " + Q(Bw) + " -type bilevel BMP3:" + Q(black)));
  auto bytes = ReadAllBytes(black);
  ASSERT_GT(bytes.size(), 62u);
  const uint32_t dataAt = bytes[10] | bytes[11] << 8 | bytes[12] << 16 | uint32_t(bytes[13]) << 24;
  ASSERT_EQ(bytes[28], 1);
  ASSERT_EQ(bytes[54], 0);     // entry 0 black
  ASSERT_EQ(bytes[58], 0xFF);  // entry 1 white
  for (int i = 0; i < 4; ++i) std::swap(bytes[54 + i], bytes[58 + i]);
  for (size_t i = dataAt; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(~bytes[i]);
  WriteFileBytes(white, bytes);
  const std::string pdf = Dir.File("bmp.pdf");
  ASSERT_TRUE(WritePdf({white, black}, pdf));
  ASSERT_TRUE(Sh("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pgmraw -r72 -o " + Q(Dir.File("page-%d.pgm")) + " " +
                 Q(pdf)));
  for (int page : {1, 2}) {
    std::string ae;
    RunCommand("compare -metric AE " + Q(Bw) + " " + Q(Dir.File("page-" + std::to_string(page) + ".pgm")) +
                   " null: 2>&1",
               &ae);
    EXPECT_EQ(ae, "0") << "page " << page << " differs from the source";
  }
}

// Layouts the engine cannot draw give no image and a message; pxtool names
// the reason and writes nothing.
TEST_F(PdfLayoutsOracle, UnsupportedLayoutsAreRefusedWithAMessage) {
  const struct {
    const char* Name;
    std::string Make;
    const char* Says;
  } cases[] = {
      {"planar_raw", "tiffcp -p separate -c none " + Q(Rgb) + " %", "planar"},
      {"planar_lzw", "tiffcp -p separate -c lzw " + Q(Rgb) + " %", "planar"},
      {"planar_packbits", "tiffcp -p separate -c packbits " + Q(Rgb) + " %", "planar"},
      {"ycbcr", "convert " + Q(Rgb) + " -colorspace YCbCr -compress None %", "YCbCr"},
      {"lab", "convert " + Q(Rgb) + " -colorspace Lab -compress None %", "CIELab"},
      {"rgb16_packbits", "convert " + Q(Rgb) + " -depth 16 -compress RLE %", "16-bit"},
      {"rgb16_lzw", "convert " + Q(Rgb) + " -depth 16 -compress LZW %", "16-bit"},
      {"gray_alpha", "convert " + Q(Gray) + " -alpha set -channel A -evaluate set 50% +channel %", "alpha"},
      {"g4_tiles", "tiffcp -t -w 64 -l 64 -c g4 " + Q(Bw) + " %", "tiled CCITT"},
      {"jpeg_in_tiff", "tiffcp -c jpeg -r 16 " + Q(Rgb) + " %", "compression"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string f = Dir.File(std::string(c.Name) + ".tif");
    std::string make = c.Make;
    make.replace(make.rfind('%'), 1, Q(f));
    ASSERT_TRUE(Sh(make));
    TrEVEDododOVE pdf;
    ASSERT_NE(pdf.NewDocument(), nullptr);
    EXPECT_EQ(AddFile(pdf, f), nullptr);
    EXPECT_NE(pdf.LastMessage().find(c.Says), std::string::npos) << pdf.LastMessage();
  }
  const std::string out = Dir.File("none.pdf");
  std::string said;
  EXPECT_NE(RunCommand(Q(PxtoolPath()) + " pdf " + Q(out) + " " + Q(Dir.File("ycbcr.tif")) + " 2>&1", &said), 0);
  EXPECT_NE(said.find("YCbCr"), std::string::npos) << said;
  EXPECT_TRUE(ReadAllBytes(out).empty());
}

// Titles are UTF-8: accented Latin text is stored in PDFDocEncoding, other
// scripts in UTF-16; pdfinfo reads both back as they were written.
TEST_F(PdfLayoutsOracle, InfoTextReadsBackThroughPdfinfo) {
  const std::string out = Dir.File("title.pdf");
  {
    TrEVEDododOVE pdf;
    ASSERT_NE(pdf.NewDocument(), nullptr);
    pdf.SelectedDocument()->SetInfoEntry("Title", "Caf\xC3\xA9 cr\xC3\xA8me \xE2\x82\xAC 5");
    pdf.SelectedDocument()->SetInfoEntry("Subject", "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1");
    ASSERT_EQ(pdf.SaveToFile(out), 1);
  }
  std::string info;
  ASSERT_TRUE(Sh("pdfinfo -enc UTF-8 " + Q(out), &info));
  EXPECT_NE(info.find("Title:           Caf\xC3\xA9 cr\xC3\xA8me \xE2\x82\xAC 5\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Subject:         \xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1\n"), std::string::npos) << info;
}

// Saving to a path that is a link writes the linked file; the link stays.
TEST_F(PdfLayoutsOracle, SaveThroughALinkUpdatesTheLinkedFile) {
  const std::string real = Dir.File("real.pdf"), link = Dir.File("link.pdf");
  WriteFileBytes(real, {'o', 'l', 'd'});
  ASSERT_EQ(::symlink("real.pdf", link.c_str()), 0);
  TrEVEDododOVE pdf;
  ASSERT_NE(pdf.NewDocument(), nullptr);
  ASSERT_NE(AddFile(pdf, Rgb), nullptr);
  ASSERT_EQ(pdf.DrawImage(0, 0, 96, 80), 1);
  ASSERT_EQ(pdf.SaveToFile(link), 1);
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  std::string check;
  EXPECT_EQ(RunCommand("qpdf --check " + Q(real) + " 2>&1", &check), 0) << check;
}

// A JPEG whose density unit is 0 gives an aspect ratio, not a resolution:
// pxtool sizes it as a page of unknown resolution (300 dpi).
TEST_F(PdfLayoutsOracle, PxtoolTakesJpegDensityUnitZeroAsUnknown) {
  const std::string jpg = Dir.File("ratio.jpg"), dpcm = Dir.File("dpcm.jpg"), out = Dir.File("jpeg.pdf");
  ASSERT_TRUE(Sh("convert -size 300x150 xc:gray50 -units Undefined -density 1 " + Q(jpg)));
  ASSERT_TRUE(Sh("convert -size 300x150 xc:gray50 -units PixelsPerCentimeter -density 50 " + Q(dpcm)));
  ASSERT_TRUE(Sh(Q(PxtoolPath()) + " pdf " + Q(out) + " " + Q(jpg) + " " + Q(dpcm)));
  std::string info;
  ASSERT_TRUE(Sh("pdfinfo -f 1 -l 2 " + Q(out), &info));
  EXPECT_NE(info.find("Page    1 size:  72 x 36 pts"), std::string::npos) << info;
  // 50 dots per centimetre is 127 dpi: 300 pixels are 170.079 points.
  EXPECT_NE(info.find("Page    2 size:  170.079 x 85.039"), std::string::npos) << info;
}

namespace {

// The value of a one-value tag of the first directory of a little-endian
// TIFF, changed in place; false when the tag is not there.
bool SetFirstTag(std::vector<unsigned char>& f, int tag, uint32_t value) {
  auto u16 = [&](size_t at) { return uint32_t(f[at] | f[at + 1] << 8); };
  if (f.size() < 8 || f[0] != 'I') return false;
  const size_t ifd = size_t(u16(4) | u16(6) << 16);
  if (ifd + 2 > f.size()) return false;
  const uint32_t n = u16(ifd);
  for (uint32_t i = 0; i < n && ifd + 2 + 12 * (i + 1) <= f.size(); ++i) {
    const size_t e = ifd + 2 + 12 * i;
    if (int(u16(e)) != tag) continue;
    for (int k = 0; k < 4; ++k) f[e + 8 + size_t(k)] = static_cast<unsigned char>(value >> (8 * k));
    return true;
  }
  return false;
}

}  // namespace

// TIFF pages whose strips cannot be decoded whole (an LZW strip cut short or
// holding codes the table cannot have, an uncompressed strip shorter than
// its rows) are not embedded as blank or half pages: the engine refuses the
// page and pxtool pdf fails naming the page and the file. libtiff (tiffcp)
// refuses the same LZW strips. The sound files go through.
TEST_F(PdfLayoutsOracle, DamagedStripsFailThePageInsteadOfEmbeddingABlankOne) {
  const std::string lzw = Dir.File("lzw.tif"), raw = Dir.File("raw.tif");
  ASSERT_TRUE(Sh("tiffcp -c lzw -r 80 " + Q(Rgb) + " " + Q(lzw)));
  ASSERT_TRUE(Sh("tiffcp -c none -r 80 " + Q(Rgb) + " " + Q(raw)));
  const auto lzwBytes = ReadAllBytes(lzw), rawBytes = ReadAllBytes(raw);
  struct TCase {
    const char* Name;
    std::vector<unsigned char> File;
    const char* Says;
  };
  std::vector<TCase> cases;
  {
    auto f = lzwBytes;
    ASSERT_TRUE(SetFirstTag(f, 279, 400));  // the strip's byte count cut
    cases.push_back({"lzw_trunc", f, "strip 1 of the TIFF page is damaged or cut short"});
  }
  {
    auto f = lzwBytes;
    // A clear code, the literal 1, then code 511 while the table ends at 258.
    const unsigned char codes[] = {0x80, 0x00, 0x3F, 0xF8};
    for (size_t i = 0; i < sizeof codes; ++i) f[8 + i] = codes[i];
    cases.push_back({"lzw_corrupt", f, "strip 1 of the TIFF page holds damaged LZW data"});
  }
  {
    auto f = lzwBytes;
    unsigned seed = 5;
    for (size_t i = 9; i < 8 + 1000 && i < f.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      f[i] = static_cast<unsigned char>(seed >> 16);
    }
    cases.push_back({"lzw_random", f, "strip 1 of the TIFF page"});
  }
  {
    auto f = rawBytes;
    ASSERT_TRUE(SetFirstTag(f, 279, 96 * 3 * 30));  // 30 of 80 rows
    cases.push_back({"raw_trunc", f, "strip 1 of the TIFF page is damaged or cut short"});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string in = Dir.File(std::string(c.Name) + ".tif"), out = Dir.File(std::string(c.Name) + ".pdf");
    WriteFileBytes(in, c.File);
    std::string said;
    // libtiff reads past a short byte count of an uncompressed strip when
    // the file goes on; the LZW strips it refuses too.
    if (c.Name[0] == 'l')
      EXPECT_NE(RunCommand("tiffcp " + Q(in) + " " + Q(Dir.File("copy.tif")) + " 2>&1", &said), 0) << said;
    EXPECT_NE(RunCommand(Q(PxtoolPath()) + " pdf " + Q(out) + " " + Q(in) + " 2>&1", &said), 0) << said;
    EXPECT_NE(said.find("page 1 of " + in), std::string::npos) << said;
    EXPECT_NE(said.find(c.Says), std::string::npos) << said;
    EXPECT_TRUE(ReadAllBytes(out).empty());
  }
  const std::string out = Dir.File("sound.pdf");
  ASSERT_TRUE(Sh(Q(PxtoolPath()) + " pdf " + Q(out) + " " + Q(lzw) + " " + Q(raw)));
  std::string info;
  ASSERT_TRUE(Sh("pdfinfo " + Q(out), &info));
  const size_t pages = info.find("Pages:");
  ASSERT_NE(pages, std::string::npos) << info;
  EXPECT_EQ(std::atoi(info.c_str() + pages + 6), 2) << info;
}
