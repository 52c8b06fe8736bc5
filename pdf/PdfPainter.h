// The page painter: builds the content-stream text of the current page line
// by line and hands the whole text to its owner (the page tree) after every
// drawing operation. Graphics and text state are kept as ready-made operator
// text and written only when a later operation needs them.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/PdfObjects.h"

class TPDFImage;

// A page of another document held as a form XObject: its resource name,
// the size of its source page and the offset of the source's page box.
struct TPDFCapturedPage {
  std::string Name;
  double SourceWidth = 0, SourceHeight = 0;
  double XOffset = 0, YOffset = 0;
};

// A font resource of a document: one of the fourteen standard fonts.
class TPDFFont {
public:
  TPDFFont(TPDFStructure* pool, std::string name, std::string baseFont);
  const std::string& Name() const { return FName; }
  const std::string& BaseFont() const { return FBaseFont; }
  TPDFIndRef* Reference() const { return FReference; }
  TPDFDictionary* Dictionary() const { return FDict; }
  // Character width in thousandths of the text size.
  double CharWidth(uint8_t code) const { return FWidths[code]; }
  double Ascent() const { return FAscent; }
  double Descent() const { return FDescent; }
  // 1 left, 2 top, 3 right, 4 bottom of the font box, in thousandths.
  double Bound(int edge) const;
  // Kerning of a character pair in thousandths of the text size, in the
  // sign of font metrics: a negative value brings the pair closer.
  double Kerning(uint8_t first, uint8_t second) const {
    const auto it = FKerning.find(uint16_t(first << 8 | second));
    return it == FKerning.end() ? 0 : it->second;
  }
  void SetKerningPair(uint8_t first, uint8_t second, double value) { FKerning[uint16_t(first << 8 | second)] = value; }

private:
  std::string FName;
  std::string FBaseFont;
  TPDFDictionary* FDict = nullptr;
  TPDFIndRef* FReference = nullptr;
  std::array<double, 256> FWidths{};
  double FAscent = 0, FDescent = 0;
  double FBox[4] = {0, 0, 0, 0};
  std::map<uint16_t, double> FKerning;
};

class TPDFPainter;

// The four fonts of HTML text.
struct TPDFHTMLFonts {
  TPDFFont* Normal = nullptr;
  TPDFFont* Bold = nullptr;
  TPDFFont* Italic = nullptr;
  TPDFFont* BoldItalic = nullptr;
};

// A box in page points: x, y is the upper-left corner; a height of 0 leaves
// the box open downwards.
struct TPDFTextBox {
  double X = 0, Y = 0, Width = 0, Height = 0;
};

// Lays out HTML text on a painter. The painter hands it the text, the box and
// the four HTML fonts; the renderer draws through the painter's own text
// operations (or, with draw false, only measures) and returns the height the
// text takes.
class TPDFHTMLRenderer {
public:
  virtual ~TPDFHTMLRenderer() = default;
  virtual double Render(TPDFPainter& painter, std::string_view html, const TPDFHTMLFonts& fonts,
                        const TPDFTextBox& box, bool draw) = 0;
};

// The standard font names in index order 0..13.
const std::vector<std::string>& PdfStandardFontNames();

class TPDFPainter {
public:
  // Called after each drawing operation with the painter.
  std::function<void(TPDFPainter&)> OnStore;

  TPDFPainter();

  // ---- core
  void AppendLine(std::string_view text);
  void AppendNumber(double v);
  std::string FormatNumber(double v) const;  // number text + one space
  void Reset();
  void SetContent(std::string_view text);
  std::string GetContent() const;
  const std::string& Buffer() const { return FBuffer; }
  int Precision() const { return FPrecision; }
  void SetPrecision(int p) { FPrecision = p; }

  // ---- graphics state
  void SetFillColor(double r, double g, double b);
  void SetFillColorCMYK(double c, double m, double y, double k);
  void SetFillColorSep(const std::string& name, double tint);
  void SetFillColorText(const std::string& text);
  void SetLineColor(double r, double g, double b);
  void SetLineColorCMYK(double c, double m, double y, double k);
  void SetLineColorSep(const std::string& name, double tint);
  void SetLineColorText(const std::string& text);
  void SetLineWidth(double width);
  void SetLineCap(int cap);
  void SetLineJoin(int join);
  void SetLineDash(double dash, double gap);
  void SetCustomLineDash(const std::string& dashArray);
  void SetDashText(const std::string& text);
  double LineWidth() const { return FLineWidth; }
  int LineWidthThousandths() const;
  void SaveState();
  void LoadState();
  void SetGraphicsState(const std::string& name);
  void Transform(double angle, double x, double y);

  // ---- paths
  void StartPath(double x, double y);
  void MovePath(double x, double y);
  void AddLineToPath(double x, double y);
  void AddCurveToPath(double x1, double y1, double x2, double y2, double x3, double y3);
  void AddArcToPath(double cx, double cy, double sweep);
  void ClosePath();
  void DrawPath(bool fill, bool stroke);
  void DrawPathEvenOdd(bool fill, bool stroke);
  void SetClippingPath();
  void SetClippingPathEvenOdd();

  // ---- shapes (x, y is the upper-left corner)
  void DrawLine(double x1, double y1, double x2, double y2);
  void DrawBox(bool fill, bool stroke, double x, double y, double w, double h);
  void DrawRoundedBox(bool fill, bool stroke, double x, double y, double w, double h, double radius);
  void DrawCircle(bool fill, bool stroke, double x, double y, double radius);
  void DrawEllipse(bool fill, bool stroke, double x, double y, double w, double h);
  void DrawArc(bool pie, bool fill, bool close, bool stroke, double cx, double cy, double radius, double startAngle,
               double endAngle);
  // As DrawArc on an ellipse of half-axes rx, ry: the angles are those of
  // the rays from the centre, turned into the ellipse's own parameter.
  void DrawEllipticArc(bool pie, bool fill, bool close, bool stroke, double cx, double cy, double rx, double ry,
                       double startAngle, double endAngle);

  // ---- symbols
  // A linear bar code (symbology and options as in PdfBarcodes.h) filling
  // w x h with its upper-left corner at x, y, turned about that corner by
  // rotation 0 none, 1 -90, 2 90, 3 180 degrees. EAN digits shown are
  // drawn with the current font and size (left out without a font).
  // False, with nothing written, when the text cannot be encoded.
  bool DrawBarcode(std::string_view text, int symbology, int options, int rotation, double x, double y, double w,
                   double h);
  // A Data Matrix symbol of the size number (0 the smallest square one
  // that holds the text; see PdfDataMatrix.h) with modules of m points,
  // its upper-left corner at x, y. False, with nothing written, when the
  // text does not fit.
  bool DrawDataMatrixSymbol(std::string_view text, int symbolSize, double m, double x, double y);

  // ---- images and XObjects
  void DrawImageAt(TPDFImage& image, double x, double y, double w, double h);
  void DrawRotatedImage(TPDFImage& image, double x, double y, double w, double h, double angle);
  void DrawCapturedPage(const TPDFCapturedPage& page, double x, double y, double w, double h);
  void DrawRotatedCapturedPage(const std::string& name, double x, double y, double w, double h, double srcW,
                               double srcH, double angle);
  void DrawPostScriptXObject(const std::string& name);

  // ---- text state
  void SetFont(TPDFFont* font, double size);
  TPDFFont* Font() const { return FFont; }
  double GetTextSize() const { return FTextSize; }
  void SetTextColor(double r, double g, double b);
  void SetTextColorText(const std::string& text);
  void SetTextColorCMYK(double c, double m, double y, double k);
  void SetTextColorSep(const std::string& name, double tint);
  void SetTextHighlightColor(double r, double g, double b);
  void SetTextHighlightColorCMYK(double c, double m, double y, double k);
  void SetTextHighlightColorSep(const std::string& name, double tint);
  void SetTextHighlightColorText(const std::string& text) { FHighlightColor = text; }
  void SetTextUnderlineColor(double r, double g, double b);
  void SetTextUnderlineColorCMYK(double c, double m, double y, double k);
  void SetTextUnderlineColorSep(const std::string& name, double tint);
  void SetTextUnderlineColorText(const std::string& text) { FUnderlineColor = text; }
  void SetTextUnderlineDash(double dash, double gap) {
    FUnderlineDash = dash;
    FUnderlineGap = gap;
  }
  void SetUnderlineWidth(double w) { FUnderlineWidth = w; }
  void SetUnderlineOffset(double o) { FUnderlineOffset = o; }
  // 0 none, 1 underline, 2 double underline, 3 strike-through, 4 overline.
  void SetTextUnderline(int kind) { FUnderlineKind = kind; }
  // 0 none, 1 box, 2 rounded box behind the text.
  void SetTextHighlight(int kind) { FHighlightKind = kind; }
  void SetTextMode(int mode);
  int TextMode() const { return FTextMode; }
  void SetTextScaling(double percent);
  void SetTextRise(double rise);
  void SetTextCharSpacing(double v);
  void SetTextWordSpacing(double v);
  void SetTextSpacing(double v) { FLineSpacing = v; }
  // 0 left, 1 centre, 2 right; in text blocks also 3 justify all lines but
  // the last and those ended by the break text, 4 justify every line, 5
  // justify every line not ended by the break text.
  void SetAlignment(int a) { FAlignment = a; }
  int Alignment() const { return FAlignment; }
  void SetKerning(bool on) { FKerningOn = on; }
  bool Kerning() const { return FKerningOn; }
  void ClearTextFormatting();
  // The whole text state as one line of tab-separated fields, and back.
  // Restoring raises EInvalidArgument (and changes nothing) for a record that
  // is malformed or names a font this painter has not been given.
  std::string SaveTextState() const;
  void RestoreTextState(const std::string& record);
  void SetHTMLFonts(TPDFFont* normal, TPDFFont* bold, TPDFFont* italic, TPDFFont* boldItalic);
  const TPDFHTMLFonts& HTMLFonts() const { return FHTMLFonts; }
  const TPDFTextBox& HTMLTextBox() const { return FHTMLBox; }
  // Not owned; HTML text raises EInvalidOperation while none is set.
  void SetHTMLRenderer(TPDFHTMLRenderer* renderer) { FHTMLRenderer = renderer; }

  // ---- text measurement and drawing
  double TextWidth(std::string_view text) const;
  double TextAscent() const;
  double TextDescent() const;
  double TextHeight() const;
  double TextBound(int edge) const;
  void DrawText(std::string_view text, double x, double y);
  void AppendText(std::string_view text);
  void AppendSpace(double width) { FCursorX += width; }
  void DrawRotatedText(std::string_view text, double angle, double x, double y);
  // Wrapping: lines of at most the width; a word wider than the width is
  // cut into parts of its own. The break text always ends a line.
  struct TWrappedLine {
    std::string Text;
    bool EndedByBreak = false;
    bool WordCut = false;
  };
  std::vector<TWrappedLine> WrapText(std::string_view text, double width, std::string_view breakText) const;
  std::string GetWrappedText(std::string_view text, double width, std::string_view breakText,
                             std::string_view separator) const;
  double GetWrappedTextHeight(std::string_view text, double width, std::string_view breakText) const;
  int GetWrappedTextLineCount(std::string_view text, double width, std::string_view breakText) const;
  // As GetWrappedText, but a line ended by the break text keeps it before
  // the separator.
  std::string GetWrappedTextBreakString(std::string_view text, double width, std::string_view breakText,
                                        std::string_view separator) const;
  // Text blocks: the first baseline lies at y, one leading (text height plus
  // line spacing) per line; alignment 0 left, 1 centre, 2 right of x.
  void DrawMultiLineText(std::string_view text, std::string_view breakText, double x, double y);
  void DrawWrappedText(std::string_view text, double width, std::string_view breakText, double x, double y);
  // The wrapped text in a box whose upper-left corner is x, y: lines that do
  // not fit the height are left out. options 0 centres the block vertically,
  // 1 puts it at the top, 2 at the bottom; 3 to 5 do the same with the first
  // line only. Returns the number of lines drawn.
  int DrawTextBox(std::string_view text, double x, double y, double width, double height, int options,
                  std::string_view breakText);
  // DrawTextBox in a frame turned by angle degrees about x, y.
  int DrawRotatedTextBox(std::string_view text, double x, double y, double width, double height, int options,
                         std::string_view breakText, double angle);
  // DrawTextBox at the largest text size up to the current one at which the
  // text fits the box; options + 100 also refuses sizes at which a word has
  // to be cut. The painter's text size is left as it was.
  int FitTextBox(std::string_view text, double x, double y, double width, double height, int options,
                 std::string_view breakText);
  int FitRotatedTextBox(std::string_view text, double x, double y, double width, double height, int options,
                        std::string_view breakText, double angle);
  // One character per cell of width / cells, each centred and fitted to
  // its cell; characters beyond the last cell are left out.
  void DrawCombText(std::string_view text, int cells, double x, double y, double width, double height);
  // The text along the circle of the radius around cx, cy, placed by the
  // alignment relative to angle (degrees, counter-clockwise from the x
  // axis): 0 starts there, 1 is centred on it, 2 ends there. Outside, the
  // text runs clockwise with its tops outwards; inside, counter-clockwise
  // with its tops towards the centre.
  void DrawTextArc(std::string_view text, double cx, double cy, double radius, double angle, bool inside);
  // HTML text through the renderer: the box's upper-left corner is x, y.
  void DrawHTMLText(std::string_view html, double x, double y, double width);
  double DrawHTMLTextBox(std::string_view html, double x, double y, double width, double height);
  double GetHTMLTextHeight(std::string_view html, double width);
  // Literal string syntax with the escapes the content grammar needs.
  static std::string LiteralString(std::string_view text);

private:
  enum TPending {
    pFont, pTextColor, pFillColor, pStrokeColor, pLineStyle, pDash, pScaling, pRise, pSpacing, pMode, pCount
  };
  void Store();
  void WritePending(TPending p);
  std::string LineStyleText() const;
  std::string Num(double v) const { return FormatNumber(v); }
  void PaintOp(bool fill, bool stroke, bool evenOdd);
  // Writes the open path with the pending state and paints it.
  void PaintPath(bool fill, bool stroke, bool evenOdd);
  // Runs draw in a frame turned by angle degrees about (x, y).
  int InRotatedFrame(double x, double y, double angle, const std::function<int()>& draw);
  // width > 0 lets alignments 3 to 5 justify the lines to it.
  void DrawTextBlock(const std::vector<TWrappedLine>& lines, double x, double y, double width);
  double RenderHTML(std::string_view html, const TPDFTextBox& box, bool draw);
  void DrawHighlight(double x, double y, double w);
  void DrawUnderlines(double x, double y, double w);
  void WriteTextState();
  void ArcSegments(double cx, double cy, double rx, double ry, double a0, double a1, bool moveFirst);

  std::string FBuffer;
  TPDFFont* FFont = nullptr;
  double FTextSize = 0;
  int FAlignment = 0;
  double FLineSpacing = 0;
  double FWordSpacing = 0, FCharSpacing = 0, FScaling = 100, FRise = 0;
  double FCursorX = 0, FCursorY = 0;
  double FCurX = 0, FCurY = 0;
  std::vector<std::string> FPath;
  bool FPathOpen = false;
  int FLineCap = 0, FLineJoin = 0;
  double FLineWidth = 1.0;
  // state texts
  std::string FFontText, FTextColor, FFillColor, FStrokeColor, FLineStyle, FDash, FScalingText, FRiseText,
      FSpacingText, FHighlightColor, FUnderlineColor;
  int FTextMode = 0;
  int FUnderlineKind = 0, FHighlightKind = 0;
  double FUnderlineDash = 0, FUnderlineGap = 0, FUnderlineWidth = 0, FUnderlineOffset = 0;
  bool FPendingFlags[pCount] = {};
  int FPrecision = 4;
  bool FKerningOn = false;
  // Every font this painter was given, so that a saved text state can name it.
  std::vector<TPDFFont*> FKnownFonts;
  TPDFHTMLFonts FHTMLFonts;
  TPDFTextBox FHTMLBox;
  TPDFHTMLRenderer* FHTMLRenderer = nullptr;
};
