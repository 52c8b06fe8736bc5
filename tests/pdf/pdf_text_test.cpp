// The painter's text operators: kerning, justified and decorated text
// blocks, fitted, rotated and comb boxes, text on an arc, the saved text
// state and HTML text. Courier is used throughout: every glyph is 600 units
// wide, so at size 10 a character is 6 points and the text height 10.55.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/PdfDocument.h"
#include "pdf/PdfPainter.h"
#include "platform/core/Exceptions.h"

namespace {

struct TCourier : ::testing::Test {
  TPDFDocument Doc;
  TPDFPainter P;
  TPDFFont* F = nullptr;
  void SetUp() override {
    Doc.NewBlankDocument();
    F = Doc.AddStandardFont(0);
    P.SetFont(F, 10);
  }
  // The buffer from a mark on; a text object that continues the previous
  // one takes back its "ET" line, so the mark keeps clear of it.
  std::string After(size_t mark) const { return P.Buffer().substr(mark >= 3 ? mark - 3 : 0); }
  // The size of every "Tf" operator in the buffer.
  std::vector<double> FontSizes() const {
    std::vector<double> r;
    const std::string key = "/" + F->Name() + " ";
    std::istringstream lines(P.Buffer());
    std::string line;
    while (std::getline(lines, line))
      if (line.rfind(key, 0) == 0 && line.size() > 3 && line.compare(line.size() - 2, 2, "Tf") == 0)
        r.push_back(std::stod(line.substr(key.size())));
    return r;
  }
};

}  // namespace

TEST_F(TCourier, KerningWritesRunsBetweenKernedPairs) {
  F->SetKerningPair('A', 'V', -80);
  F->SetKerningPair('V', '(', 25);
  P.SetKerning(true);
  P.DrawText("AVA", 0, 0);
  // Pairs the font brings closer become positive TJ numbers.
  EXPECT_NE(P.Buffer().find("[(A)80 (VA)] TJ\n"), std::string::npos) << P.Buffer();
  P.DrawText("V(V", 0, 0);
  EXPECT_NE(P.Buffer().find("[(V)-25 (\\(V)] TJ\n"), std::string::npos) << P.Buffer();
  P.DrawText("plain", 0, 0);
  EXPECT_NE(P.Buffer().find("[(plain)] TJ\n"), std::string::npos) << P.Buffer();
  P.SetKerning(false);
  P.DrawText("AVA", 0, 0);
  EXPECT_NE(P.Buffer().find("(AVA) Tj\n"), std::string::npos) << P.Buffer();
}

TEST_F(TCourier, JustificationModes) {
  // Width 60 holds ten characters: "aa bb cc" (48), "dd" ended by the break
  // text (12) and the last line "ee ff" (30).
  const struct {
    int Alignment;
    const char* Lines;
  } cases[] = {
      {3, "6 Tw\n(aa bb cc) '\n0 Tw\n(dd) '\n(ee ff) '\nET\n"},
      {4, "6 Tw\n(aa bb cc) '\n0 Tw\n48 Tc\n(dd) '\n30 Tw\n0 Tc\n(ee ff) '\nET\n"},
      {5, "6 Tw\n(aa bb cc) '\n0 Tw\n(dd) '\n30 Tw\n(ee ff) '\nET\n"},
      {0, "(aa bb cc) '\n(dd) '\n(ee ff) '\nET\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Alignment);
    P.SetAlignment(c.Alignment);
    const size_t mark = P.Buffer().size();
    P.DrawWrappedText("aa bb cc dd|ee ff", 60, "|", 10, 100);
    EXPECT_NE(After(mark).find("1 0 0 1 10 110.55 Tm\n10.55 TL\n" + std::string(c.Lines)), std::string::npos)
        << After(mark);
    // The painter's own spacing comes back with the next text.
    const size_t next = P.Buffer().size();
    P.DrawText("x", 0, 0);
    EXPECT_EQ(After(next).find("0 Tw 0 Tc\n") != std::string::npos, c.Alignment != 0) << After(next);
  }
  // Multi-line text has no width to justify to.
  P.SetAlignment(4);
  const size_t mark = P.Buffer().size();
  P.DrawMultiLineText("a b|c", "|", 0, 0);
  EXPECT_EQ(After(mark).find("Tw\n("), std::string::npos) << After(mark);
}

TEST_F(TCourier, JustifiedSpacingAddsToThePaintersOwn) {
  P.SetTextWordSpacing(1);
  P.SetAlignment(4);
  // "aa bb" measures 30 + 1 word gap; 29 points are missing from 60.
  P.DrawWrappedText("aa bb", 60, "|", 0, 0);
  EXPECT_NE(P.Buffer().find("30 Tw\n(aa bb) '\n"), std::string::npos) << P.Buffer();
}

TEST_F(TCourier, TextBlocksHighlightAndUnderlineEveryLine) {
  P.SetTextHighlight(1);
  P.SetTextHighlightColor(1, 1, 0);
  P.SetTextUnderline(1);
  P.DrawMultiLineText("ab|cd", "|", 10, 100);
  const std::string& b = P.Buffer();
  const size_t box1 = b.find("9.5 97.5 13 10.55 re\n"), box2 = b.find("9.5 86.95 13 10.55 re\n");
  const size_t bt = b.find("BT\n"), et = b.find("ET\n");
  const size_t ul1 = b.find("10 98.75 m 22 98.75 l S\n"), ul2 = b.find("10 88.2 m 22 88.2 l S\n");
  ASSERT_NE(box1, std::string::npos) << b;
  ASSERT_NE(box2, std::string::npos) << b;
  ASSERT_NE(ul1, std::string::npos) << b;
  ASSERT_NE(ul2, std::string::npos) << b;
  EXPECT_LT(box2, bt);
  EXPECT_GT(ul1, et);

  // A justified line is decorated over the whole block width, a centred one
  // where it lies.
  P.SetTextHighlight(0);
  P.SetAlignment(4);
  size_t mark = P.Buffer().size();
  P.DrawWrappedText("aa bb", 60, "|", 0, 50);
  EXPECT_NE(After(mark).find("0 48.75 m 60 48.75 l S\n"), std::string::npos) << After(mark);
  P.SetAlignment(1);
  mark = P.Buffer().size();
  P.DrawWrappedText("aa|b", 60, "|", 100, 50);
  EXPECT_NE(After(mark).find("94 48.75 m 106 48.75 l S\n"), std::string::npos) << After(mark);
  EXPECT_NE(After(mark).find("97 38.2 m 103 38.2 l S\n"), std::string::npos) << After(mark);
}

TEST_F(TCourier, WrappedTextKeepsBreakStrings) {
  EXPECT_EQ(P.GetWrappedTextBreakString("one|two three", 1000, "|", "\r"), "one|\rtwo three\r");
  EXPECT_EQ(P.GetWrappedTextBreakString("aaa bbb ccc", 45, "|", "/"), "aaa bbb/ccc/");
  // A very long word is cut in pieces of five without re-measuring every
  // start of it for every piece.
  const auto pieces = P.WrapText(std::string(20000, 'x') + " y", 30, "|");
  ASSERT_EQ(pieces.size(), 4001u);
  EXPECT_EQ(pieces[3998].Text, "xxxxx");
  EXPECT_TRUE(pieces[3998].WordCut);
  EXPECT_EQ(pieces[3999].Text, "xxxxx");  // the rest fits whole
  EXPECT_EQ(pieces[4000].Text, "y");
  EXPECT_EQ(P.FitTextBox(std::string(3000, 'x'), 0, 100, 30, 50, 101, "|"), 1);
}

TEST_F(TCourier, RotatedTextBoxWrapsTheBoxInTurns) {
  P.DrawRotatedTextBox("ab", 10, 20, 60, 30, 1, "|", 90);
  EXPECT_NE(P.Buffer().find("1 0 0 1 10 20 cm\n0 1 -1 0  0 0 cm\n"), std::string::npos) << P.Buffer();
  EXPECT_NE(P.Buffer().find("ET\n0 -1 1 0  0 0 cm\n1 0 0 1 -10 -20 cm\n"), std::string::npos) << P.Buffer();
  // The first baseline lies one top bound (8.05) below the box top.
  EXPECT_NE(P.Buffer().find("1 0 0 1 0 2.5 Tm\n10.55 TL\n(ab) '\n"), std::string::npos) << P.Buffer();
  EXPECT_EQ(P.Precision(), 4);
}

TEST_F(TCourier, FitTextBoxFindsTheSizeAndKeepsThePaintersOwn) {
  P.SetFont(F, 20);
  const struct {
    const char* Text;
    double Width, Height;
    int Options;
    double Low, High;  // where the size used must lie
  } cases[] = {
      // Ten characters of 0.6 size each: width 60 holds them at size 10.
      {"abcdefghij", 60, 100, 101, 9.9, 10},
      // Cutting allowed: pieces of the word on lines of their own fill the height.
      {"abcdefghij", 30, 100, 1, 5.1, 20},
      {"abcdefghij", 30, 100, 101, 4.95, 5},
      // Single line: the width decides; the height pass may not grow it again.
      {"abcdefghij", 30, 100, 4, 4.95, 5},
      // Already fitting text is never drawn larger.
      {"ab", 600, 600, 1, 20, 20},
      // The height decides: two lines of 1.055 size each in 20 points.
      {"aaaa bbbb", 30, 20, 101, 8.9, 9.48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text + std::string(" ") + std::to_string(c.Options));
    P.Reset();
    P.SetFont(F, 20);
    EXPECT_GT(P.FitTextBox(c.Text, 0, 100, c.Width, c.Height, c.Options, "|"), 0);
    const std::vector<double> sizes = FontSizes();
    ASSERT_FALSE(sizes.empty()) << P.Buffer();
    EXPECT_GE(sizes.back(), c.Low) << P.Buffer();
    EXPECT_LE(sizes.back(), c.High) << P.Buffer();
    EXPECT_EQ(P.GetTextSize(), 20);
  }
  // The next text writes the painter's own size again.
  P.DrawText("z", 0, 0);
  EXPECT_EQ(FontSizes().back(), 20);
}

TEST_F(TCourier, FitRotatedTextBox) {
  P.SetFont(F, 20);
  EXPECT_EQ(P.FitRotatedTextBox("abcdefghij", 5, 5, 60, 100, 101, "|", 90), 1);
  EXPECT_NE(P.Buffer().find("1 0 0 1 5 5 cm\n0 1 -1 0  0 0 cm\n"), std::string::npos) << P.Buffer();
  EXPECT_NE(P.Buffer().find("(abcdefghij) '\nET\n0 -1 1 0  0 0 cm\n1 0 0 1 -5 -5 cm\n"), std::string::npos)
      << P.Buffer();
  EXPECT_EQ(P.GetTextSize(), 20);
}

TEST_F(TCourier, CombTextCentresOneCharacterPerCell) {
  P.SetAlignment(2);
  P.DrawCombText("abcdef", 4, 0, 100, 40, 20);
  const std::string& b = P.Buffer();
  // Cells of 10: a 6-point glyph starts 2 points into its cell; the block
  // of 10.55 is centred in 20 points, so the baseline lies at 100 - 4.725 - 8.05.
  for (const char* want : {"1 0 0 1 2 87.225 Tm\n(a) Tj\n", "1 0 0 1 12 87.225 Tm\n(b) Tj\n",
                           "1 0 0 1 22 87.225 Tm\n(c) Tj\n", "1 0 0 1 32 87.225 Tm\n(d) Tj\n"})
    EXPECT_NE(b.find(want), std::string::npos) << want << b;
  EXPECT_EQ(b.find("(e)"), std::string::npos);
  EXPECT_EQ(P.Alignment(), 2);
  // A glyph wider than its cell is shrunk to it.
  P.Reset();
  P.SetFont(F, 10);
  P.DrawCombText("w", 1, 0, 100, 3, 20);
  EXPECT_LE(FontSizes().back(), 5);
  EXPECT_EQ(P.GetTextSize(), 10);
}

TEST_F(TCourier, TextArcPlacesCharactersOnTheCircle) {
  const double cx = 50, cy = 60, r = 100;
  for (bool inside : {false, true}) {
    for (int alignment : {0, 1, 2}) {
      SCOPED_TRACE(std::to_string(inside) + " " + std::to_string(alignment));
      P.Reset();
      P.SetFont(F, 10);
      P.SetAlignment(alignment);
      P.DrawTextArc("abc", cx, cy, r, 90, inside);
      EXPECT_EQ(P.Alignment(), alignment);
      // Every character: its own turn (cos sin -sin cos x y cm), drawn at 0 0.
      std::vector<double> angles;
      std::istringstream lines(P.Buffer());
      std::string line;
      int k = 0;
      while (std::getline(lines, line)) {
        if (line.size() < 3 || line.compare(line.size() - 2, 2, "cm") != 0) continue;
        if (k++ % 3 != 0) continue;  // the two lines that undo it
        double c, s, ms, c2, x, y;
        std::istringstream in(line);
        ASSERT_TRUE(in >> c >> s >> ms >> c2 >> x >> y) << line;
        // The middle of the 6-point glyph lies on the circle, its top away
        // from the centre outside and towards it inside.
        const double mx = x + c * 3 - cx, my = y + s * 3 - cy;
        EXPECT_NEAR(std::hypot(mx, my), r, 1e-4);
        const double up = -s * mx + c * my;
        EXPECT_EQ(up > 0, !inside);
        angles.push_back(std::atan2(my, mx) * 180 / M_PI);
      }
      ASSERT_EQ(angles.size(), 3u) << P.Buffer();
      const double gap = 6 / r * 180 / M_PI;  // degrees per character
      const double dir = inside ? 1 : -1;
      EXPECT_NEAR(angles[1] - angles[0], dir * gap, 1e-4);
      EXPECT_NEAR(angles[2] - angles[1], dir * gap, 1e-4);
      // Alignment 0 starts at 90 degrees, 1 centres on it, 2 ends there.
      const double first = 90 + dir * gap / 2 - dir * (alignment == 1 ? 1.5 * gap : alignment == 2 ? 3 * gap : 0);
      EXPECT_NEAR(angles[0], first, 1e-4);
    }
  }
}

TEST_F(TCourier, SaveAndRestoreTextState) {
  TPDFFont* bold = Doc.AddStandardFont(1);
  P.SetFont(F, 13.5);
  P.SetTextColorText("0.1\t0.2 0.3 rg");  // a tab must survive the record
  P.SetTextHighlightColor(1, 0, 0);
  P.SetTextUnderlineColorCMYK(0, 1, 0, 0);
  P.SetTextScaling(80);
  P.SetTextRise(1.0 / 3);
  P.SetTextCharSpacing(0.5);
  P.SetTextWordSpacing(2);
  P.SetTextMode(2);
  P.SetAlignment(4);
  P.SetTextSpacing(3);
  P.SetTextUnderline(2);
  P.SetTextHighlight(1);
  P.SetTextUnderlineDash(2, 1);
  P.SetUnderlineWidth(0.7);
  P.SetUnderlineOffset(0.2);
  P.SetKerning(true);
  P.DrawText("abc", 10, 20);
  const std::string saved = P.SaveTextState();

  P.SetFont(bold, 8);
  P.ClearTextFormatting();
  P.SetKerning(false);
  const size_t cleared = P.Buffer().size();
  P.DrawText("q", 0, 0);
  // Cleared formatting takes the highlight and the underlines away too.
  EXPECT_EQ(P.Buffer().find(" re\n", cleared), std::string::npos) << After(cleared);
  EXPECT_EQ(P.Buffer().find(" l S\n", cleared), std::string::npos) << After(cleared);
  ASSERT_NE(P.SaveTextState(), saved);
  P.RestoreTextState(saved);
  EXPECT_EQ(P.SaveTextState(), saved);
  EXPECT_EQ(P.Font(), F);
  EXPECT_EQ(P.GetTextSize(), 13.5);
  EXPECT_EQ(P.TextMode(), 2);
  EXPECT_DOUBLE_EQ(P.TextWidth("ab cd"), (5 * 8.1 + 5 * 0.5 + 2) * 0.8);
  // Everything is written again with the next text.
  const size_t mark = P.Buffer().size();
  P.AppendText("d");
  const std::string next = P.Buffer().substr(mark);
  for (const char* want : {"2 Tr\n", " 13.5 Tf\n", "0.1\t0.2 0.3 rg\n", "80 Tz\n", "0.3333 Ts\n",
                           "0.5 Tc 2 Tw\n", "[(d)] TJ\n"})
    EXPECT_NE(next.find(want), std::string::npos) << want << next;

  // A damaged record or an unknown font is refused and changes nothing.
  const std::string now = P.SaveTextState();
  TPDFDocument other;
  other.NewBlankDocument();
  TPDFPainter stranger;
  stranger.SetFont(other.AddStandardFont(4), 9);
  std::string foreign = stranger.SaveTextState();
  foreign.replace(foreign.find('\t') + 1, stranger.Font()->Name().size(), "Nope");
  for (const std::string& bad :
       {std::string(), std::string("QTS1"), saved.substr(0, saved.size() - 2) + "\tx", saved + "\t1",
        std::string("QTS9") + saved.substr(4), saved.substr(0, saved.rfind('\t')) + "\tnan", foreign}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(P.RestoreTextState(bad), EInvalidArgument);
    EXPECT_EQ(P.SaveTextState(), now);
  }
}

namespace {
// Records what the painter hands over and draws one line of plain text.
struct TFakeHtml : TPDFHTMLRenderer {
  std::string Text;
  TPDFHTMLFonts Fonts;
  TPDFTextBox Box;
  bool Drew = false;
  double Render(TPDFPainter& p, std::string_view html, const TPDFHTMLFonts& fonts, const TPDFTextBox& box,
                bool draw) override {
    Text = html;
    Fonts = fonts;
    Box = box;
    Drew = draw;
    if (draw) p.DrawText(html, box.X, box.Y - 8);
    return 12.5;
  }
};
}  // namespace

TEST_F(TCourier, HtmlTextGoesToTheRenderer) {
  EXPECT_THROW(P.DrawHTMLText("<b>x</b>", 0, 0, 10), EInvalidOperation);
  TFakeHtml html;
  TPDFFont* b = Doc.AddStandardFont(1);
  TPDFFont* i = Doc.AddStandardFont(3);
  TPDFFont* bi = Doc.AddStandardFont(2);
  P.SetHTMLRenderer(&html);
  P.SetHTMLFonts(F, b, i, bi);
  EXPECT_EQ(P.DrawHTMLTextBox("<i>hi</i>", 5, 90, 100, 40), 12.5);
  EXPECT_TRUE(html.Drew);
  EXPECT_EQ(html.Text, "<i>hi</i>");
  EXPECT_EQ(html.Fonts.Bold, b);
  EXPECT_EQ(html.Fonts.BoldItalic, bi);
  EXPECT_EQ(html.Box.X, 5);
  EXPECT_EQ(html.Box.Height, 40);
  EXPECT_EQ(P.HTMLTextBox().Width, 100);
  EXPECT_NE(P.Buffer().find("(<i>hi</i>) Tj"), std::string::npos);
  const size_t before = P.Buffer().size();
  EXPECT_EQ(P.GetHTMLTextHeight("abc", 70), 12.5);
  EXPECT_FALSE(html.Drew);
  EXPECT_EQ(html.Box.Width, 70);
  EXPECT_EQ(P.Buffer().size(), before);
  P.DrawHTMLText("x", 1, 2, 3);
  EXPECT_EQ(html.Box.Height, 0);
}
