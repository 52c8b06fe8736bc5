// Bar codes, Data Matrix symbols, elliptic arcs and captured pages of the
// page painter: the operator lines they write and the symbols behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/PdfBarcodes.h"
#include "pdf/PdfDataMatrix.h"
#include "pdf/PdfDocument.h"
#include "pdf/PdfPainter.h"

namespace {

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

size_t CountLinesEndingWith(const std::string& s, const std::string& tail) {
  size_t n = 0;
  for (const auto& l : Lines(s))
    if (l.size() >= tail.size() && l.compare(l.size() - tail.size(), tail.size(), tail) == 0) ++n;
  return n;
}

// Bar/space widths of a pattern read back from its bars.
std::vector<int> Elements(const TBarcodePattern& p) {
  std::vector<int> e;
  int at = 0;
  for (const auto& b : p.Bars) {
    if (b.Start > at) e.push_back(b.Start - at);  // the space before
    else if (!e.empty()) e.push_back(0);
    e.push_back(b.Width);
    at = b.Start + b.Width;
  }
  return e;
}

// GF(256) of the field polynomial 0x12D, written out here on its own to
// judge the encoder's error correction by its syndromes.
int GfMul(int a, int b) {
  int r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a <<= 1;
    if (a & 0x100) a ^= 0x12D;
    b >>= 1;
  }
  return r;
}

// The codeword block (data then check words, highest power first) evaluated
// at a^1..a^n: all zero for a correct Reed-Solomon block.
bool SyndromesZero(const std::vector<int>& block, int n) {
  int alpha = 1;
  for (int i = 1; i <= n; ++i) {
    alpha = GfMul(alpha, 2);
    int v = 0;
    for (int c : block) v = GfMul(v, alpha) ^ c;
    if (v != 0) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- linear codes

TEST(PdfBarcodes, EanCheckDigitsAndLengths) {
  EXPECT_EQ(EanCheckDigit("400638133393"), 1);
  EXPECT_EQ(EanCheckDigit("9638507"), 4);
  EXPECT_EQ(EanCheckDigit("03600029145"), 2);  // a UPC-A number as EAN-13 without its leading 0

  TBarcodePattern p;
  ASSERT_TRUE(EncodeBarcode("4006381333931", bcEAN13, 0, p));
  EXPECT_EQ(p.Modules, 95);
  EXPECT_EQ(p.Bars.size(), 30u);  // 3 guards of 2 and 3 bars... and two bars per digit
  EXPECT_TRUE(p.Digits.empty());
  ASSERT_TRUE(EncodeBarcode("400638133393", bcEAN13, bcoShowDigits, p));
  EXPECT_EQ(p.Modules, 95 + 7);
  ASSERT_EQ(p.Digits.size(), 13u);
  EXPECT_EQ(p.Digits.back().Digit, '1');
  EXPECT_EQ(std::count_if(p.Bars.begin(), p.Bars.end(), [](const TBarcodeBar& b) { return b.Guard; }), 6);
  ASSERT_TRUE(EncodeBarcode("96385074", bcEAN8, bcoShowDigits, p));
  EXPECT_EQ(p.Modules, 67);
  EXPECT_EQ(p.Bars.size(), 22u);
  EXPECT_EQ(p.Digits.size(), 8u);

  // Every EAN digit is two bars and two spaces over seven modules.
  ASSERT_TRUE(EncodeBarcode("0000000000000", bcEAN13, 0, p));
  const std::vector<int> e = Elements(p);
  // Start guard 1 1 1, then the first digit (0 in set L: 3 2 1 1).
  ASSERT_GE(e.size(), 7u);
  EXPECT_EQ(std::vector<int>(e.begin(), e.begin() + 3), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(std::vector<int>(e.begin() + 3, e.begin() + 7), (std::vector<int>{3, 2, 1, 1}));

  for (const char* bad : {"4006381333932", "40063813339", "40063813339x", ""})
    EXPECT_FALSE(EncodeBarcode(bad, bcEAN13, 0, p)) << bad;
  EXPECT_FALSE(EncodeBarcode("96385075", bcEAN8, 0, p));
  EXPECT_FALSE(EncodeBarcode("123", 9, 0, p));
}

TEST(PdfBarcodes, Code128TableAndCheck) {
  std::set<std::string> seen;
  for (int v = 0; v <= 105; ++v) {
    const std::string w = Code128Widths(v);
    ASSERT_EQ(w.size(), 6u) << v;
    int total = 0, bars = 0;
    for (size_t i = 0; i < w.size(); ++i) {
      total += w[i] - '0';
      if (i % 2 == 0) bars += w[i] - '0';
    }
    EXPECT_EQ(total, 11) << v;
    EXPECT_EQ(bars % 2, 0) << v;  // even bar modules, odd space modules
    EXPECT_TRUE(seen.insert(w).second) << v;
  }
  EXPECT_EQ(Code128Widths(106), "2331112");

  // Start B (104), 'A' 33, 'B' 34: 104 + 33 + 2 * 34 = 205 = 102 mod 103.
  EXPECT_EQ(Code128Values("AB"), (std::vector<int>{104, 33, 34, 102}));
  // Even digit runs go into set C: start 105, 12, 34, (105 + 12 + 68) mod 103.
  EXPECT_EQ(Code128Values("1234"), (std::vector<int>{105, 12, 34, 82}));
  TBarcodePattern p;
  ASSERT_TRUE(EncodeBarcode("AB", bcCode128, 0, p));
  EXPECT_EQ(p.Modules, 4 * 11 + 13);
  EXPECT_FALSE(EncodeBarcode("tab\there", bcCode128, 0, p));
}

TEST(PdfBarcodes, Code39And2of5) {
  TBarcodePattern p;
  ASSERT_TRUE(EncodeBarcode("A", bcCode39, 0, p));
  // Three characters of 15 modules (3 wide of 3) and two gaps.
  EXPECT_EQ(p.Modules, 3 * 15 + 2);
  const std::vector<int> e = Elements(p);
  // Start character: n w n n w n w n n.
  EXPECT_EQ(std::vector<int>(e.begin(), e.begin() + 9), (std::vector<int>{1, 3, 1, 1, 3, 1, 3, 1, 1}));
  // A: w n n n n w n n w, after the one-module gap.
  EXPECT_EQ(std::vector<int>(e.begin() + 10, e.begin() + 19), (std::vector<int>{3, 1, 1, 1, 1, 3, 1, 1, 3}));
  EXPECT_EQ(Code39CheckValue("CODE39"), 32);  // W
  ASSERT_TRUE(EncodeBarcode("CODE39", bcCode39, bcoCheckChar, p));
  EXPECT_EQ(p.Modules, 9 * 16 - 1);
  EXPECT_FALSE(EncodeBarcode("lower", bcCode39, 0, p));

  // 2 of 5: an odd count gets a leading 0; start 4, 18 per pair, stop 5.
  ASSERT_TRUE(EncodeBarcode("123", bcInterleaved2of5, 0, p));
  EXPECT_EQ(p.Modules, 4 + 2 * 18 + 5);
  // Check digit of 1234567 (weights 3 1 from the right): 0.
  ASSERT_TRUE(EncodeBarcode("1234567", bcInterleaved2of5, bcoCheckChar, p));
  EXPECT_EQ(p.Modules, 4 + 4 * 18 + 5);
  EXPECT_FALSE(EncodeBarcode("12a4", bcInterleaved2of5, 0, p));
}

// ---------------------------------------------------------------- Data Matrix

TEST(PdfDataMatrix, PublishedCodewordsAndSizeChoice) {
  TDataMatrixSymbol s;
  ASSERT_TRUE(DataMatrixEncode("123456", 0, s));
  EXPECT_EQ(s.Rows, 10);
  EXPECT_EQ(s.Codewords, (std::vector<uint8_t>{142, 164, 186, 114, 25, 5, 88, 102}));

  EXPECT_EQ(DataMatrixEncodeText("A1\xE9"), (std::vector<uint8_t>{66, 50, 235, 106}));
  // Pads: 129 first, then the scrambled values.
  EXPECT_EQ(DataMatrixPad({66}, 3), (std::vector<uint8_t>{66, 129, 70}));

  ASSERT_TRUE(DataMatrixEncode("1234567", 0, s));  // four codewords: 12x12
  EXPECT_EQ(s.Rows, 12);
  ASSERT_TRUE(DataMatrixEncode("AB", 25, s));  // 8x18
  EXPECT_EQ(s.Rows, 8);
  EXPECT_EQ(s.Cols, 18);
  EXPECT_FALSE(DataMatrixEncode("ABCD", 1, s));   // 4 codewords in a size of 3
  EXPECT_FALSE(DataMatrixEncode("A", 31, s));
  EXPECT_FALSE(DataMatrixEncode(std::string(1559 * 2 + 2, '7') + "ABC", 0, s));
  EXPECT_TRUE(DataMatrixEncode(std::string(1558 * 2, '7'), 0, s));
  EXPECT_EQ(s.Rows, 144);
}

// Every size: each codeword bit lands in exactly one cell, the finder and
// clock patterns frame every region, and every interleaved block has zero
// syndromes.
TEST(PdfDataMatrix, AllSizesAreWellFormed) {
  const auto& sizes = DataMatrixSizes();
  ASSERT_EQ(sizes.size(), 30u);
  for (size_t n = 0; n < sizes.size(); ++n) {
    const TDataMatrixSize& z = sizes[n];
    SCOPED_TRACE(std::to_string(z.Rows) + "x" + std::to_string(z.Cols));
    const int total = z.DataCodewords + z.EccCodewords;
    const std::vector<int> place = DataMatrixPlacement(z.RegionRows() * z.VRegions, z.RegionCols() * z.HRegions);
    std::vector<int> hits(static_cast<size_t>(total) * 8, 0);
    int fixed = 0;
    for (int v : place) {
      if (v >= 0 && v < total * 8) ++hits[static_cast<size_t>(v)];
      else if (v == -1 || v == -2) ++fixed;
      else ADD_FAILURE() << "cell " << v;
    }
    EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](int h) { return h == 1; }));
    EXPECT_TRUE(fixed == 0 || fixed == 4) << fixed;

    // A text filling most of the size, mixing digit pairs and letters.
    std::string text;
    while (static_cast<int>(DataMatrixEncodeText(text + "9A").size()) <= z.DataCodewords - 1) text += "9A";
    TDataMatrixSymbol s;
    ASSERT_TRUE(DataMatrixEncode(text, static_cast<int>(n) + 1, s));
    ASSERT_EQ(static_cast<int>(s.Codewords.size()), total);
    for (int b = 0; b < z.Blocks; ++b) {
      std::vector<int> block;
      for (int i = b; i < z.DataCodewords; i += z.Blocks) block.push_back(s.Codewords[static_cast<size_t>(i)]);
      for (int i = z.DataCodewords + b; i < total; i += z.Blocks) block.push_back(s.Codewords[static_cast<size_t>(i)]);
      EXPECT_TRUE(SyndromesZero(block, z.EccCodewords / z.Blocks)) << "block " << b;
    }
    const int rr = z.RegionRows() + 2, rc = z.RegionCols() + 2;
    bool framed = true;
    for (int r = 0; r < z.Rows; ++r) {
      for (int c = 0; c < z.Cols; ++c) {
        const int lr = r % rr, lc = c % rc;
        bool want;
        if (lc == 0 || lr == rr - 1) want = true;
        else if (lr == 0) want = lc % 2 == 0;
        else if (lc == rc - 1) want = lr % 2 == 1;
        else continue;
        if (s.Dark(r, c) != want) framed = false;
      }
    }
    EXPECT_TRUE(framed);
  }
}

// ---------------------------------------------------------------- painter

TEST(PdfSymbolsPainter, DataMatrixLayout) {
  TPDFPainter p;
  ASSERT_TRUE(p.DrawDataMatrixSymbol("123456", 0, 2, 100, 200));
  TDataMatrixSymbol s;
  ASSERT_TRUE(DataMatrixEncode("123456", 0, s));
  std::vector<std::string> want = {"1 1 1 rg", "100 180 20 20 re", "f", "0 0 0 rg"};
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 10; ++c)
      if (s.Dark(r, c))
        want.push_back(std::to_string(100 + 2 * c) + " " + std::to_string(200 - 2 * (r + 1)) + " 2 2 re");
  want.push_back("f");
  EXPECT_EQ(Lines(p.Buffer()), want);

  // The next fill writes the caller's colour again; a text too long for
  // the size writes nothing.
  const std::string before = p.Buffer();
  EXPECT_FALSE(p.DrawDataMatrixSymbol("1234567", 1, 2, 0, 0));
  EXPECT_EQ(p.Buffer(), before);
  p.DrawBox(true, false, 0, 10, 10, 10);
  EXPECT_NE(p.Buffer().find("f\n0 0 0 RG\n1 1 1 rg\n"), std::string::npos);
}

TEST(PdfSymbolsPainter, BarcodeLayoutAndRotations) {
  struct TCase {
    int Rotation;
    const char* Cm;
  };
  for (const TCase& c : {TCase{0, "1 0 0 1 10 100 cm"}, TCase{1, "0 -1 1 0 10 100 cm"},
                         TCase{2, "0 1 -1 0 10 100 cm"}, TCase{3, "-1 0 0 -1 10 100 cm"}}) {
    TPDFPainter p;
    // Code 128 "12": start C (2 1 1 2 3 2), 12 (1 1 2 2 3 2), check 14
    // (1 2 2 2 3 1), stop: 46 modules, one point each.
    ASSERT_TRUE(p.DrawBarcode("12", bcCode128, 0, c.Rotation, 10, 100, 46, 20));
    const std::vector<std::string> l = Lines(p.Buffer());
    ASSERT_GE(l.size(), 6u);
    EXPECT_EQ(l[0], "q");
    EXPECT_EQ(l[1], "1 1 1 rg");
    EXPECT_EQ(l[2], c.Cm);
    EXPECT_EQ(l[3], "0 -20 2 20 re");
    EXPECT_EQ(l[4], "3 -20 1 20 re");
    EXPECT_EQ(l[5], "6 -20 3 20 re");
    EXPECT_EQ(CountLinesEndingWith(p.Buffer(), " re"), 13u);
    EXPECT_EQ(l[l.size() - 2], "f");
    EXPECT_EQ(l.back(), "Q");
  }

  // The fill colour written inside q/Q is still pending afterwards.
  TPDFPainter p;
  p.SetFillColor(1, 0, 0);
  ASSERT_TRUE(p.DrawBarcode("A", bcCode39, 0, 0, 0, 50, 47, 10));
  EXPECT_NE(p.Buffer().find("q\n1 0 0 rg\n"), std::string::npos);
  p.DrawBox(true, false, 0, 10, 10, 10);
  EXPECT_NE(p.Buffer().find("Q\n0 0 0 RG\n1 0 0 rg\n"), std::string::npos);
  const std::string before = p.Buffer();
  EXPECT_FALSE(p.DrawBarcode("lower", bcCode39, 0, 0, 0, 50, 47, 10));
  EXPECT_EQ(p.Buffer(), before);
}

TEST(PdfSymbolsPainter, EanDigitsThroughTheTextPainter) {
  TPDFDocument doc;
  doc.NewBlankDocument();
  TPDFFont* courier = doc.AddStandardFont(0);
  ASSERT_NE(courier, nullptr);
  TPDFPainter& p = doc.PageTree()->Painter();
  p.SetFont(courier, 10);
  // 102 modules of one point; digit band: ascent 6.29 + 1.
  ASSERT_TRUE(p.DrawBarcode("400638133393", bcEAN13, bcoShowDigits, 0, 0, 100, 102, 40));
  const std::string b = p.Buffer();
  EXPECT_EQ(CountLinesEndingWith(b, " Tj"), 13u);
  EXPECT_EQ(CountLinesEndingWith(b, "BT"), 1u);
  EXPECT_NE(b.find("(4) Tj"), std::string::npos);
  // Start guard at module 7 reaches half into the band; data bars stop above it.
  EXPECT_NE(b.find("\n7 -36.355 1 36.355 re\n"), std::string::npos) << b;
  EXPECT_NE(b.find(" -32.71 "), std::string::npos) << b;
  EXPECT_EQ(Lines(b).back(), "Q");
  // The first digit is centred in the seven modules before the start guard.
  EXPECT_NE(b.find("1 0 0 1 0.5 -39.5 Tm"), std::string::npos) << b;

  // Without a font the bars take the whole height and no text is written.
  TPDFPainter bare;
  ASSERT_TRUE(bare.DrawBarcode("400638133393", bcEAN13, bcoShowDigits, 0, 0, 100, 102, 40));
  EXPECT_EQ(bare.Buffer().find("Tj"), std::string::npos);
  EXPECT_NE(bare.Buffer().find("\n7 -40 1 40 re\n"), std::string::npos);
}

TEST(PdfSymbolsPainter, EllipticArcs) {
  // Equal radii: the same path as a circular arc.
  TPDFPainter a, b;
  a.DrawArc(false, false, false, true, 50, 60, 20, 30, 120);
  b.DrawEllipticArc(false, false, false, true, 50, 60, 20, 20, 30, 120);
  EXPECT_EQ(a.Buffer(), b.Buffer());

  // The ray at 45 degrees meets x^2/4 + y^2 = 1 at (2/sqrt 5, 2/sqrt 5);
  // the ray at 135 degrees at its mirror image.
  TPDFPainter e;
  e.DrawEllipticArc(true, true, false, false, 0, 0, 2, 1, 45, 135);
  std::vector<std::string> l = Lines(e.Buffer());
  ASSERT_GE(l.size(), 5u);
  EXPECT_EQ(l[l.size() - 5], "0 0 m");
  EXPECT_EQ(l[l.size() - 4], "0.8944 0.8944 l");
  EXPECT_EQ(l[l.size() - 3].substr(l[l.size() - 3].size() - 16), "-0.8944 0.8944 c");
  EXPECT_EQ(l[l.size() - 2], "h");
  EXPECT_EQ(l.back(), "f");

  // A whole turn is four quarter curves back to the start; a clockwise
  // quarter from 0 ends at the bottom of the ellipse.
  TPDFPainter full;
  full.DrawEllipticArc(false, false, false, true, 0, 0, 2, 1, 0, 360);
  EXPECT_EQ(CountLinesEndingWith(full.Buffer(), " c"), 4u);
  EXPECT_NE(full.Buffer().find(" 2 0 c\nS"), std::string::npos) << full.Buffer();
  TPDFPainter cw;
  cw.DrawEllipticArc(false, false, false, true, 0, 0, 2, 1, 0, -90);
  EXPECT_EQ(CountLinesEndingWith(cw.Buffer(), " c"), 1u);
  EXPECT_NE(cw.Buffer().find(" 0 -1 c\nS"), std::string::npos) << cw.Buffer();
}

TEST(PdfSymbolsPainter, CapturedPages) {
  TPDFPainter p;
  TPDFCapturedPage page{"zCap1", 200, 100, 10, 20};
  p.DrawCapturedPage(page, 50, 700, 100, 50);
  EXPECT_EQ(p.Buffer(), "q\n5 0 0 5 45 640 cm\n0.1 0 0 0.1 0 0 cm\n/zCap1 Do\nQ\n");
  const std::string before = p.Buffer();
  p.DrawCapturedPage(TPDFCapturedPage{"zCap2", 0, 100, 0, 0}, 0, 0, 10, 10);
  EXPECT_EQ(p.Buffer(), before);
}

// A reader of EAN-13 bars written from the digit width table (space, bar,
// space, bar in the left half; set G mirrors set L) and the parity words
// of the first digit: every first digit and a few numbers read back.
TEST(PdfBarcodes, Ean13ReadsBackThroughWidthTable) {
  static const char* const widths[10] = {"3211", "2221", "2122", "1411", "1132",
                                         "1231", "1114", "1312", "1213", "3112"};
  static const char* const parity[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                         "LGGLLG", "LGGGLL", "LGLGLG", "LGLGGL", "LGGLGL"};
  auto digitOf = [&](const std::string& w, char& set) {
    for (int d = 0; d < 10; ++d) {
      std::string rev(widths[d]);
      std::reverse(rev.begin(), rev.end());
      if (w == widths[d]) { set = 'L'; return d; }
      if (w == rev) { set = 'G'; return d; }
    }
    return -1;
  };
  for (const char* number : {"012345678905", "112345678900", "212345678900", "312345678900", "412345678900",
                             "512345678900", "612345678900", "712345678900", "812345678900", "912345678900",
                             "400638133393"}) {
    TBarcodePattern p;
    ASSERT_TRUE(EncodeBarcode(std::string(number).substr(0, 12), bcEAN13, 0, p)) << number;
    // Elements with the leading quiet space: module 0 is a bar.
    std::vector<int> e = Elements(p);
    ASSERT_EQ(e.size(), 3u + 24 + 5 + 24 + 3) << number;
    std::string text, sets;
    auto group = [&](size_t at) {
      std::string w;
      for (size_t k = 0; k < 4; ++k) w += static_cast<char>('0' + e[at + k]);
      return w;
    };
    for (size_t i = 0; i < 6; ++i) {
      char set = '?';
      const int d = digitOf(group(3 + 4 * i), set);
      ASSERT_GE(d, 0) << number << " left " << i;
      text += static_cast<char>('0' + d);
      sets += set;
    }
    for (size_t i = 0; i < 6; ++i) {
      // Right half: bar, space, bar, space of the same widths as set L.
      char set = '?';
      const int d = digitOf(group(3 + 24 + 5 + 4 * i), set);
      ASSERT_EQ(set, 'L') << number;
      text += static_cast<char>('0' + d);
    }
    int first = -1;
    for (int d = 0; d < 10; ++d)
      if (sets == parity[d]) first = d;
    ASSERT_GE(first, 0) << sets;
    const std::string read = std::to_string(first) + text;
    EXPECT_EQ(read.substr(0, 12), std::string(number).substr(0, 12));
    EXPECT_EQ(read[12] - '0', EanCheckDigit(std::string(number).substr(0, 12)));
  }
}
