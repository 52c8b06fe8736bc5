// A page with a Data Matrix symbol and bar codes goes through qpdf, and
// Ghostscript renders it at one pixel per point: every module and bar of
// the rendering must be where the encoders put it.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <string>

#include "pdf/PdfBarcodes.h"
#include "pdf/PdfDataMatrix.h"
#include "pdf/PdfDocument.h"
#include "pdf/PdfPainter.h"
#include "tests/common/TestUtil.h"
#include "tests/pdf/PdfTestUtil.h"

namespace {

constexpr int kPage = 300;

struct TBits {
  int Width = 0, Height = 0;
  std::string Data;
  // Black at page point (x, y), y measured upwards from the page bottom.
  bool Black(double x, double y) const {
    const int px = static_cast<int>(std::floor(x)), py = static_cast<int>(std::floor(kPage - y));
    if (px < 0 || py < 0 || px >= Width || py >= Height) return false;
    const size_t stride = static_cast<size_t>(Width + 7) / 8;
    const auto byte = static_cast<unsigned char>(Data[static_cast<size_t>(py) * stride + static_cast<size_t>(px) / 8]);
    return (byte >> (7 - px % 8)) & 1;
  }
};

TBits ReadRawPbm(const std::string& path) {
  const std::string f = ReadTextFile(path);
  TBits b;
  if (f.compare(0, 2, "P4") != 0) return b;
  size_t i = 2;
  int v[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    while (i < f.size() && (std::isspace(static_cast<unsigned char>(f[i])) || f[i] == '#')) {
      if (f[i] == '#') i = f.find('\n', i);
      else ++i;
    }
    while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) v[k] = v[k] * 10 + (f[i++] - '0');
  }
  b.Width = v[0];
  b.Height = v[1];
  b.Data = f.substr(i + 1);
  if (b.Data.size() < static_cast<size_t>(b.Width + 7) / 8 * static_cast<size_t>(b.Height)) b = TBits();
  return b;
}

}  // namespace

TEST(PdfSymbolsOracle, RenderedModulesMatchTheEncoders) {
  for (const char* t : {"qpdf", "gs"}) REQUIRE_TOOL(t);
  TTempDir dir;
  const std::string pdf = dir.File("symbols.pdf"), pbm = dir.File("symbols.pbm");

  TPDFDocument doc;
  ASSERT_TRUE(doc.NewBlankDocument());
  TPDFPageTree* tree = doc.PageTree();
  tree->SetPageBoxWidth(kPage);
  tree->SetPageBoxHeight(kPage);
  TPDFFont* courier = doc.AddStandardFont(0);
  ASSERT_NE(courier, nullptr);
  tree->AddFontResource(*courier);
  TPDFPainter& p = tree->Painter();
  p.SetFont(courier, 9);
  p.SetFillColor(0, 0, 0);

  ASSERT_TRUE(p.DrawDataMatrixSymbol("Quillet 2026", 0, 4, 20, 280));
  TBarcodePattern c128, c39;
  ASSERT_TRUE(EncodeBarcode("Q-128", bcCode128, 0, c128));
  ASSERT_TRUE(EncodeBarcode("AB", bcCode39, 0, c39));
  ASSERT_EQ(c128.Modules, 7 * 11 + 13);
  ASSERT_EQ(c39.Modules, 4 * 16 - 1);
  ASSERT_TRUE(p.DrawBarcode("Q-128", bcCode128, 0, 0, 20, 120, c128.Modules * 2, 30));
  ASSERT_TRUE(p.DrawBarcode("AB", bcCode39, 0, 2, 240, 150, c39.Modules * 2, 30));
  ASSERT_TRUE(p.DrawBarcode("400638133393", bcEAN13, bcoShowDigits, 0, 20, 70, 102 * 2, 50));
  ASSERT_TRUE(doc.SaveDocumentToFile(pdf));

  std::string out;
  EXPECT_EQ(RunCommand("qpdf --check " + ShellQuote(pdf) + " 2>&1", &out), 0) << out;
  EXPECT_NE(out.find("No syntax or stream encoding errors found"), std::string::npos) << out;
  ASSERT_EQ(RunCommand("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r72 -sOutputFile=" + ShellQuote(pbm) + " " +
                           ShellQuote(pdf) + " 2>&1",
                       &out),
            0)
      << out;
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  const TBits img = ReadRawPbm(pbm);
  ASSERT_EQ(img.Width, kPage);
  ASSERT_EQ(img.Height, kPage);

  // Data Matrix: 4-point modules from (20, 280) down and to the right.
  TDataMatrixSymbol dm;
  ASSERT_TRUE(DataMatrixEncode("Quillet 2026", 0, dm));
  int wrong = 0;
  for (int r = 0; r < dm.Rows; ++r)
    for (int c = 0; c < dm.Cols; ++c)
      if (img.Black(20 + 4 * c + 2, 280 - 4 * r - 2) != dm.Dark(r, c)) ++wrong;
  EXPECT_EQ(wrong, 0) << dm.Rows << "x" << dm.Cols;

  // Module i of a pattern is dark when a bar covers it.
  auto darkModule = [](const TBarcodePattern& pat, int i) {
    for (const auto& b : pat.Bars)
      if (i >= b.Start && i < b.Start + b.Width) return true;
    return false;
  };

  // Code 128 across the page, 2-point modules, sampled half way down.
  wrong = 0;
  for (int i = 0; i < c128.Modules; ++i)
    if (img.Black(20 + 2 * i + 1, 105) != darkModule(c128, i)) ++wrong;
  EXPECT_EQ(wrong, 0);

  // Code 39 turned by 90 degrees about (240, 150): it reads upwards and
  // its bars reach 30 points to the right.
  wrong = 0;
  for (int i = 0; i < c39.Modules; ++i)
    if (img.Black(255, 150 + 2 * i + 1) != darkModule(c39, i)) ++wrong;
  EXPECT_EQ(wrong, 0);

  // EAN-13 with its digits: guard bars reach into the digit band, data
  // bars stop above it, and the digits are printed in it.
  TBarcodePattern ean;
  ASSERT_TRUE(EncodeBarcode("400638133393", bcEAN13, bcoShowDigits, ean));
  EXPECT_TRUE(img.Black(20 + 2 * 7 + 1, 25.5));    // start guard
  // The last bar of the first digit (0 in set L: 0001101) lies clear of
  // the digit printed under the middle of its seven modules.
  EXPECT_TRUE(img.Black(20 + 2 * 16 + 1, 40));
  EXPECT_FALSE(img.Black(20 + 2 * 16 + 1, 25.5));
  int digitInk = 0;
  for (int x = 20; x < 20 + 204; ++x)
    for (int y = 21; y < 27; ++y) digitInk += img.Black(x + 0.5, y + 0.5);
  EXPECT_GT(digitInk, 40);
}
