// A page drawn with every kind of text the painter writes: qpdf checks the
// file, pdftotext reads the words back and Ghostscript renders it without a
// complaint.
#include <gtest/gtest.h>

#include <string>

#include "pdf/PdfFacade.h"
#include "tests/common/TestUtil.h"

namespace {
// Stands in for an HTML layout engine: the markup goes out unparsed as one bold line, and every
// call reports a height of 12, drawn or only measured.
struct TNoteHtml : TPDFHTMLRenderer {
  double Render(TPDFPainter& p, std::string_view html, const TPDFHTMLFonts& fonts, const TPDFTextBox& box,
                bool draw) override {
    if (draw) {
      p.SetFont(fonts.Bold, 10);
      p.DrawText(html, box.X, box.Y - 10);
    }
    return 12;
  }
};
}  // namespace

TEST(PdfTextOracle, TextPageIsCleanAndReadsBack) {
  REQUIRE_TOOL("qpdf");
  REQUIRE_TOOL("pdftotext");
  TTempDir dir;
  const std::string out = dir.File("text.pdf");
  {
    TrEVEDododOVE pdf;
    ASSERT_NE(pdf.NewDocument(), nullptr);
    ASSERT_EQ(pdf.SetPageDimensions(612, 792), 1);
    TPDFFont* courier = pdf.AddStandardFont(0);
    TPDFFont* bold = pdf.AddStandardFont(1);
    ASSERT_EQ(pdf.SelectFont(bold), 1);
    ASSERT_EQ(pdf.SelectFont(courier), 1);
    TPDFPainter& p = pdf.SelectedDocument()->PageTree()->Painter();
    p.SetFont(courier, 12);
    p.DrawText("Plain (line) one", 40, 750);
    p.SetKerning(true);
    // At size 12 the pair moves 60 / 1000 * 12 = 0.72 points closer, which splits the string into
    // two runs; the word must still read back whole.
    courier->SetKerningPair('A', 'V', -60);
    p.DrawText("KernedAVword", 40, 730);
    p.SetKerning(false);
    // Taken before underline, highlight and justification are set, so restoring it keeps them off
    // the rotated box.
    const std::string state = p.SaveTextState();
    p.SetTextUnderline(1);
    p.SetTextHighlight(2);
    p.SetAlignment(4);
    p.DrawWrappedText("justified words spread over the block width|second paragraph", 200, "|", 40, 700);
    p.RestoreTextState(state);
    p.DrawRotatedTextBox("rotated boxtext", 300, 600, 150, 40, 1, "|", 30);
    p.SetFont(courier, 40);
    // Ten glyphs of 0.6 * 40 points need 240, twice the box width, so the size must fall to 20 or
    // less; option 101 shrinks the word rather than cutting it.
    EXPECT_GE(p.FitTextBox("fittedtext", 40, 560, 120, 30, 101, "|"), 1);
    // The fitted size applies to that box alone.
    EXPECT_EQ(p.GetTextSize(), 40);
    p.SetFont(courier, 12);
    // Each of the four cells is 80 / 4 = 20 points wide.
    p.DrawCombText("COMB", 4, 40, 500, 80, 20);
    p.SetAlignment(1);
    p.DrawTextArc("ARCWORD", 400, 300, 100, 90, false);
    p.SetAlignment(0);
    TNoteHtml html;
    p.SetHTMLRenderer(&html);
    p.SetHTMLFonts(courier, bold, courier, bold);
    p.DrawHTMLTextBox("htmlnote", 40, 450, 200, 20);
    ASSERT_EQ(pdf.SaveToFile(out), 1);
  }
  std::string check;
  EXPECT_EQ(RunCommand("qpdf --check " + ShellQuote(out) + " 2>&1", &check), 0) << check;
  EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;

  std::string text;
  ASSERT_EQ(RunCommand("pdftotext -raw " + ShellQuote(out) + " - 2>&1", &text), 0) << text;
  // Wrapped text is looked up by single words, since a line may break between any two.
  for (const char* word : {"Plain (line) one", "KernedAVword", "justified", "paragraph", "rotated", "fittedtext",
                           "htmlnote"})
    EXPECT_NE(text.find(word), std::string::npos) << word << "\n" << text;
  // Comb cells and arc letters come out one glyph at a time; every letter is there.
  for (char c : std::string("COMBARCWD")) EXPECT_NE(text.find(c), std::string::npos) << c << "\n" << text;

  if (HaveTool("gs")) {
    std::string gs;
    EXPECT_EQ(RunCommand("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage " + ShellQuote(out) + " 2>&1", &gs), 0)
        << gs;
    // Matches both "Error" and "error", which Ghostscript can print and still exit with 0.
    EXPECT_EQ(gs.find("rror"), std::string::npos) << gs;
  }
}
