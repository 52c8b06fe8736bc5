// Page sizes, text measurement with the standard fonts, document information
// text, and image pages that must be refused rather than embedded blank or
// garbled; large strip counts and large empty pages stay within time and
// memory bounds.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "pdf/PdfFacade.h"
#include "pdf/PdfImage.h"
#include "platform/core/Streams.h"
#include "tests/common/TestUtil.h"
#include "tests/pdf/PdfTestUtil.h"

namespace {
TPDFImage* AddBytes(TrEVEDododOVE& pdf, const std::string& bytes) {
  TMemoryStream s;
  s.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  return pdf.AddImageFromStream(s, 1);
}

std::string MediaBoxText(TrEVEDododOVE& pdf) {
  TPDFPageTree* tree = pdf.SelectedDocument()->PageTree();
  return tree->CurrentPage()->GetEntry("MediaBox", true)->Serialise();
}

// Advance widths of a font's metric file by glyph name.
std::map<std::string, int> AfmWidths(const std::string& path) {
  std::map<std::string, int> w;
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("C ", 0) != 0) continue;
    const size_t wx = line.find("WX "), n = line.find("; N ");
    if (wx == std::string::npos || n == std::string::npos) continue;
    const int width = std::atoi(line.c_str() + wx + 3);
    std::istringstream name(line.substr(n + 4));
    std::string glyph;
    name >> glyph;
    w[glyph] = width;
  }
  return w;
}

const char* kAfmDir = "/usr/share/fonts/type1/urw-base35/";
}  // namespace

// Sizes that are not finite, not positive once written, or larger than a
// PDF 1.4 page may be fail and keep the page as it was.
TEST(PdfPages, SetPageDimensionsRefusesUnusableSizes) {
  TrEVEDododOVE pdf;
  ASSERT_NE(pdf.NewDocument(), nullptr);
  ASSERT_EQ(pdf.SetPageDimensions(300, 400), 1);
  const std::string kept = MediaBoxText(pdf);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    double W, H;
  } refused[] = {{nan, 400}, {300, nan}, {inf, 400}, {300, -inf}, {0, 400},
                 {300, -5},  {0.00004, 400}, {300, 14400.5}, {1e9, 1e9}};
  for (const auto& c : refused) {
    SCOPED_TRACE(std::to_string(c.W) + " x " + std::to_string(c.H));
    EXPECT_EQ(pdf.SetPageDimensions(c.W, c.H), 0);
    EXPECT_EQ(MediaBoxText(pdf), kept);
    EXPECT_EQ(pdf.PageWidth(), 300);
    EXPECT_EQ(pdf.PageHeight(), 400);
  }
  // The largest page there is, and the smallest that still writes.
  EXPECT_EQ(pdf.SetPageDimensions(14400, 14400), 1);
  EXPECT_EQ(pdf.PageWidth(), 14400);
  EXPECT_EQ(pdf.SetPageDimensions(0.0001, 1), 1);
  // A page of unknown (0 dpi) resolution sized the application's way.
  const double dpi = 0;
  EXPECT_EQ(pdf.SetPageDimensions(2480 * 72.0 / dpi, 3508 * 72.0 / dpi), 0);
}

// Sizes beyond the largest page keep their proportions at the largest size;
// sizes within it, and sizes that are no size at all, are left as they are.
TEST(PdfPages, FitPdfPageSizeKeepsTheProportionsOfHugePages) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double W, H, FitW, FitH;
    bool Reduced;
  } cases[] = {{43272, 28872, 14400, 14400.0 * 28872 / 43272, true},
               {28872, 43272, 14400.0 * 28872 / 43272, 14400, true},
               {20000, 10, 14400, 7.2, true},
               {14400, 14400, 14400, 14400, false},
               {612, 792, 612, 792, false},
               {inf, 400, inf, 400, false},
               {-20000, 400, -20000, 400, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + " x " + std::to_string(c.H));
    double w = c.W, h = c.H;
    EXPECT_EQ(FitPdfPageSize(w, h), c.Reduced);
    EXPECT_DOUBLE_EQ(w, c.FitW);
    EXPECT_DOUBLE_EQ(h, c.FitH);
    TrEVEDododOVE pdf;
    ASSERT_NE(pdf.NewDocument(), nullptr);
    if (c.Reduced) EXPECT_EQ(pdf.SetPageDimensions(w, h), 1);
  }
}

// Every standard text font measures its text with the published advance
// widths, the facade's default font (Helvetica) included, so text boxes wrap.
TEST(PdfText, StandardFontsMeasureWithTheirMetrics) {
  const struct {
    int Index;
    const char* Afm;
  } fonts[] = {{4, "NimbusSans-Regular"}, {5, "NimbusSans-Bold"}, {8, "NimbusRoman-Regular"},
               {11, "NimbusRoman-BoldItalic"}};
  const std::string text = "Quillet files paper, fast: 1234!";
  for (const auto& f : fonts) {
    SCOPED_TRACE(f.Afm);
    const auto afm = AfmWidths(std::string(kAfmDir) + f.Afm + ".afm");
    if (afm.empty()) GTEST_SKIP() << "fonts-urw-base35 missing";
    const std::map<char, std::string> names = {{' ', "space"}, {',', "comma"}, {':', "colon"}, {'!', "exclam"},
                                               {'1', "one"},   {'2', "two"},   {'3', "three"}, {'4', "four"}};
    double units = 0;
    for (char c : text) units += afm.at(names.count(c) ? names.at(c) : std::string(1, c));
    TrEVEDododOVE pdf;
    ASSERT_NE(pdf.NewDocument(), nullptr);
    TPDFFont* font = pdf.AddStandardFont(f.Index);
    ASSERT_NE(font, nullptr);
    TPDFPainter& p = pdf.SelectedDocument()->PageTree()->Painter();
    p.SetFont(font, 10);
    EXPECT_NEAR(p.TextWidth(text), units * 10 / 1000, 1e-9);
    // Accented letters are measured in the font's WinAnsi encoding.
    EXPECT_EQ(font->CharWidth(0xE9), afm.at("eacute"));
    EXPECT_EQ(font->CharWidth(0x80), afm.at("Euro"));
    EXPECT_GT(font->Ascent(), 0);
    EXPECT_LT(font->Descent(), 0);
    EXPECT_GT(font->Bound(2), font->Bound(4));
  }
  // Symbol and ZapfDingbats carry widths in their own encodings.
  const auto symbol = AfmWidths(std::string(kAfmDir) + "StandardSymbolsPS.afm");
  const auto dingbats = AfmWidths(std::string(kAfmDir) + "D050000L.afm");
  TrEVEDododOVE pdf;
  EXPECT_EQ(pdf.AddStandardFont(12)->CharWidth('a'), symbol.at("alpha"));
  EXPECT_EQ(pdf.AddStandardFont(13)->CharWidth('a'), dingbats.at("a60"));
}

TEST(PdfText, DefaultFontWrapsAndCutsLongWords) {
  TrEVEDododOVE pdf;
  ASSERT_NE(pdf.NewDocument(), nullptr);
  ASSERT_EQ(pdf.SetTextSize(10), 1);  // brings in the default font
  ASSERT_NE(pdf.SelectedFont(), nullptr);
  EXPECT_EQ(pdf.SelectedFont()->BaseFont(), "Helvetica");
  TPDFPainter& p = pdf.SelectedDocument()->PageTree()->Painter();
  EXPECT_GT(p.TextWidth("W"), 0);
  const auto lines = p.WrapText("one two three four", 40, "|");
  EXPECT_GT(lines.size(), 1u);
  // A word wider than the width is cut into pieces that each fit.
  const auto cut = p.WrapText("Abcdefghijklmnopqrstuvwxyz", 30, "|");
  ASSERT_GT(cut.size(), 2u);
  EXPECT_TRUE(cut[0].WordCut);
  for (const auto& l : cut) EXPECT_LE(p.TextWidth(l.Text), 30);
  // Lines of a block move down by the line height.
  p.DrawMultiLineText("a|b", "|", 10, 100);
  EXPECT_EQ(p.Buffer().find(" 0 TL"), std::string::npos) << p.Buffer();
}

// A page no samples were decoded for is refused, with a message, rather than
// embedded as a white page; layouts the engine cannot draw are refused too.
TEST(PdfImages, PagesWithoutDataOrOfUnsupportedLayoutsAreRefused) {
  struct TCase {
    const char* Name;
    TTestTiffPage Page;
  };
  auto page = [](int compression, int photometric, int bits, int samples, std::string strip) {
    TTestTiffPage p;
    p.Width = 16;
    p.Height = 4;
    p.Compression = compression;
    p.Photometric = photometric;
    p.BitsPerSample = bits;
    p.SamplesPerPixel = samples;
    p.Strips = {std::move(strip)};
    return p;
  };
  const std::string rgb(16 * 4 * 3, '\x40');
  const TCase cases[] = {
      {"raw without data", page(1, 1, 8, 1, "")},
      {"LZW without data", page(5, 2, 8, 3, "")},
      {"PackBits without data", page(32773, 1, 8, 1, "")},
      {"YCbCr", page(1, 6, 8, 3, rgb)},
      {"CIELab", page(1, 8, 8, 3, rgb)},
      {"gray with alpha", page(1, 1, 8, 2, std::string(128, 'x'))},
      {"16-bit gray", page(1, 1, 16, 1, std::string(128, 'x'))},
      {"16-bit PackBits", page(32773, 2, 16, 3, std::string("\x7F") + std::string(128, 'x'))},
      {"CMYK of three samples", page(1, 5, 8, 3, rgb)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TrEVEDododOVE pdf;
    ASSERT_NE(pdf.NewDocument(), nullptr);
    EXPECT_EQ(AddBytes(pdf, BuildTestTiff({c.Page})), nullptr);
    EXPECT_FALSE(pdf.LastMessage().empty());
    EXPECT_EQ(pdf.SelectedDocument()->ImageCount(), 0);
  }
}

namespace {

// The file and information headers of an uncompressed bitmap whose pixels
// start at offBits (a palette, if any, follows the headers).
std::string BitmapHead(uint32_t offBits, int32_t width, int32_t height, uint16_t bits) {
  std::string f = "BM";
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) f += static_cast<char>(v >> (8 * i) & 0xFF);
  };
  auto put16 = [&](uint32_t v) {
    f += static_cast<char>(v & 0xFF);
    f += static_cast<char>(v >> 8 & 0xFF);
  };
  put32(offBits + 8);
  put32(0);
  put32(offBits);
  put32(40);
  put32(static_cast<uint32_t>(width));
  put32(static_cast<uint32_t>(height));
  put16(1);
  put16(bits);
  for (int i = 0; i < 6; ++i) put32(0);
  return f;
}

}  // namespace

// A 1-bit bitmap whose palette starts with white: bit 0 is white, so the
// samples decode [ 1 0 ]; with black first they decode [ 0 1 ].
TEST(PdfImages, OneBitBitmapsFollowTheirPalette) {
  auto bmp = [](bool whiteFirst) {
    std::string f = BitmapHead(62, 8, 2, 1);
    const std::string white("\xFF\xFF\xFF\x00", 4), black("\x00\x00\x00\x00", 4);
    f += whiteFirst ? white + black : black + white;
    f += std::string("\x0F\0\0\0\xF0\0\0\0", 8);
    return f;
  };
  for (bool whiteFirst : {true, false}) {
    TrEVEDododOVE pdf;
    ASSERT_NE(pdf.NewDocument(), nullptr);
    TPDFImage* img = AddBytes(pdf, bmp(whiteFirst));
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->Dictionary()->GetEntry("Decode")->Serialise(), whiteFirst ? "[ 1 0 ]" : "[ 0 1 ]");
  }
}

// A negative bitmap height stores the rows top-down; heights beyond the
// largest allowed either way are refused, the most negative one (which has
// no positive counterpart) included.
TEST(PdfImages, BitmapHeightsAreCheckedBeforeTheyAreNegated) {
  auto bmp = [](int32_t height) {
    std::string f = BitmapHead(54, 2, height, 24);
    f += std::string("\x10\x20\x30\x40\x50\x60\0\0", 8);  // two pixels, one row of 8 bytes
    f += std::string("\x11\x21\x31\x41\x51\x61\0\0", 8);
    return f;
  };
  const struct {
    int32_t Height;
    bool Taken;
  } cases[] = {{-2, true}, {2, true}, {std::numeric_limits<int32_t>::min(), false}, {-(1 << 20) - 1, false},
               {(1 << 20) + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Height);
    TrEVEDododOVE pdf;
    ASSERT_NE(pdf.NewDocument(), nullptr);
    TPDFImage* img = AddBytes(pdf, bmp(c.Height));
    EXPECT_EQ(img != nullptr, c.Taken) << pdf.LastMessage();
    if (img) EXPECT_EQ(img->Height(), 2);
  }
}

// Each strip of a many-strip CCITT page is named in the form's resources;
// adding n strips takes time proportional to n.
TEST(PdfImages, ManyStripsTakeLinearTime) {
  auto timeFor = [](int strips) {
    TTestTiffPage p;
    p.Width = 8;
    p.Height = strips;
    p.Compression = 4;
    p.RowsPerStrip = 1;
    p.Strips.assign(static_cast<size_t>(strips), std::string("\x80", 1));
    const std::string tiff = BuildTestTiff({p});
    TTempDir dir;
    const auto start = std::chrono::steady_clock::now();
    TrEVEDododOVE pdf;
    EXPECT_NE(pdf.NewDocument(), nullptr);
    TPDFImage* img = AddBytes(pdf, tiff);
    EXPECT_NE(img, nullptr);
    if (img) {
      EXPECT_EQ(pdf.SelectImage(img), 1);
    }
    EXPECT_EQ(pdf.DrawImage(0, 0, 100, 100), 1);
    EXPECT_EQ(pdf.SaveToFile(dir.File("strips.pdf")), 1);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  const double small = timeFor(3300);
  const double large = timeFor(40000);
  // 12 times the strips: a quadratic cost would take about 150 times as long.
  EXPECT_LT(large, 40 * small + 0.5) << "3,300 strips: " << small << " s, 40,000 strips: " << large << " s";
}

// A small file holding a huge page (PackBits runs, which decode to the whole
// page; a strip shorter than its rows is refused as damaged) decodes into one
// buffer of the page's size: the peak stays near one copy, not two.
TEST(PdfImages, LargePageFromLittleDataKeepsOneCopy) {
  const int64_t saved = TPDFTIFF::MaxDecodedBytes;
  TPDFTIFF::MaxDecodedBytes = int64_t(96) << 20;
  TTestTiffPage p;
  p.Width = 5600;
  p.Height = 5600;
  p.Photometric = 2;
  p.SamplesPerPixel = 3;
  p.Compression = 32773;
  // A no-op header of 128 first, so that the runs are decoded rather than
  // passed through; then runs of 128 bytes that fill the page exactly.
  std::string runs = "\x80";
  for (int i = 0; i < 5600 * 5600 * 3 / 128; ++i) runs += "\x81\x20";
  p.Strips = {runs};
  const std::string tiff = BuildTestTiff({p});
  const double pageMiB = 5600.0 * 5600 * 3 / (1 << 20);
  struct rusage before {}, after {};
  getrusage(RUSAGE_SELF, &before);
  {
    TrEVEDododOVE pdf;
    ASSERT_NE(pdf.NewDocument(), nullptr);
    EXPECT_NE(AddBytes(pdf, tiff), nullptr);
  }
  getrusage(RUSAGE_SELF, &after);
  TPDFTIFF::MaxDecodedBytes = saved;
  const double grewMiB = double(after.ru_maxrss - before.ru_maxrss) / 1024;
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "resident size includes the thread checker's shadow memory";
#endif
  EXPECT_LT(grewMiB, 1.5 * pageMiB) << "peak grew by " << grewMiB << " MiB for a page of " << pageMiB << " MiB";
}
