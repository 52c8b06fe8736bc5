/*
 * Turns drawing calls into PDF content operators, collected as text in FBuffer. Most setters only
 * keep the operator text for a state and raise its pending flag; drawing methods write the pending
 * states they need, then their own operators, and finish with Store, which hands the painter to
 * OnStore. Path calls gather in FPath until one of the paint or clip methods writes them out. Text
 * goes through DrawText for one line and DrawTextBlock for several, and both rely on TextWidth and
 * the font's metrics. Coordinates have y growing upwards, and most shapes take their top edge as
 * y.
 */
#include "pdf/PdfPainter.h"

#include <algorithm>
#include <cmath>

#include "pdf/PdfBarcodes.h"
#include "pdf/PdfDataMatrix.h"
#include "pdf/PdfFontMetrics.h"
#include "pdf/PdfImage.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kCircleK = 0.55228474983079339840;  // (sqrt(2) - 1) * 4 / 3
double Clamp01(double v) { return v > 1 ? 1 : (v < 0 ? 0 : v); }
}  // namespace

// ---------------------------------------------------------------- fonts

const std::vector<std::string>& PdfStandardFontNames() {
  // The 14 standard fonts, which PDF readers supply themselves, so no font program has to be
  // embedded for them.
  static const std::vector<std::string> names = {
      "Courier",         "Courier-Bold",          "Courier-BoldOblique", "Courier-Oblique", "Helvetica",
      "Helvetica-Bold",  "Helvetica-BoldOblique", "Helvetica-Oblique",   "Times-Roman",     "Times-Bold",
      "Times-Italic",    "Times-BoldItalic",      "Symbol",              "ZapfDingbats"};
  return names;
}

TPDFFont::TPDFFont(TPDFStructure* pool, std::string name, std::string baseFont)
    : FName(std::move(name)), FBaseFont(std::move(baseFont)) {
  FDict = pool->NewDictionary();
  FDict->AddEntry("Type", pool->GetCommonName("Font"));
  FDict->AddEntry("Subtype", pool->GetCommonName("Type1"));
  FDict->AddEntry("BaseFont", pool->NewName(FBaseFont));
  // Symbol and ZapfDingbats have encodings of their own; WinAnsiEncoding would map their codes to
  // glyphs they don't have.
  if (FBaseFont != "Symbol" && FBaseFont != "ZapfDingbats")
    FDict->AddEntry("Encoding", pool->GetCommonName("WinAnsiEncoding"));
  FReference = pool->MakeIndirect(FDict);
  // The fixed-pitch family needs no table: every glyph is 600 units wide.
  if (FBaseFont.rfind("Courier", 0) == 0) {
    FWidths.fill(600);
    FAscent = 629;
    FDescent = -157;
    // The box is kept as left, top, right, bottom, in thousandths of the text size. At size 12
    // this one is (805 + 250) * 12 / 1000 = 12.66 high.
    FBox[0] = -23;
    FBox[1] = 805;
    FBox[2] = 715;
    FBox[3] = -250;
  } else if (const TPdfFontMetrics* m = PdfStandardFontMetrics(FBaseFont)) {
    for (size_t c = 0; c < FWidths.size(); ++c) FWidths[c] = m->Widths[c];
    FAscent = m->Ascent;
    FDescent = m->Descent;
    // The metrics table has its box as left, bottom, right, top, so the two vertical edges change
    // places here.
    FBox[0] = m->Box[0];
    FBox[1] = m->Box[3];
    FBox[2] = m->Box[2];
    FBox[3] = m->Box[1];
  }
}

// Edges count from 1: left, top, right, bottom. Any other number gives 0.
double TPDFFont::Bound(int edge) const { return edge >= 1 && edge <= 4 ? FBox[edge - 1] : 0; }

// ---------------------------------------------------------------- core

TPDFPainter::TPDFPainter() {
  // Reset covers colours, text state and the buffer but not the path or the numbers behind the
  // line style, which are set below. Its store has no effect here, as OnStore isn't assigned yet.
  Reset();
  FPath.clear();
  FPathOpen = false;
  FLineCap = 0;
  FLineJoin = 0;
  FLineWidth = 1.0;
}

void TPDFPainter::AppendLine(std::string_view text) {
  FBuffer.append(text);
  FBuffer += '\n';
}

// The trailing space lets numbers and the operator after them be joined without any separator.
std::string TPDFPainter::FormatNumber(double v) const { return PdfNumberText(v, FPrecision) + " "; }

void TPDFPainter::AppendNumber(double v) { FBuffer += FormatNumber(v); }

// Raising all the flags makes the next drawing calls write each state they use, since an empty
// buffer has none of them in force. The store at the end passes the emptied buffer on, so a caller
// who wants to keep the stored content has to detach OnStore first.
void TPDFPainter::Reset() {
  FTextColor = "0 0 0 rg";
  FFillColor = "1 1 1 rg";
  FStrokeColor = "0 0 0 RG";
  FLineStyle = "1 w";
  FDash = "[] 0 d";
  FScaling = 100;
  FScalingText = "100 Tz";
  FRise = 0;
  FRiseText = "0 Ts";
  FCharSpacing = FWordSpacing = 0;
  FSpacingText = "0 Tw 0 Tc";
  FHighlightColor = "0.5 0.5 0.5 rg";
  FUnderlineColor = "0 0 0 RG";
  FFont = nullptr;
  FFontText.clear();
  FTextSize = 0;
  FTextMode = 0;
  FAlignment = 0;
  FLineSpacing = 0;
  FUnderlineKind = FHighlightKind = 0;
  FUnderlineDash = FUnderlineGap = 0;
  FBuffer.clear();
  for (bool& f : FPendingFlags) f = true;
  Store();
}

void TPDFPainter::SetContent(std::string_view text) {
  FBuffer.assign(text);
  // The space keeps the last token of the loaded content apart from the next operator. It also
  // means that loaded content ending in ET isn't taken for an open end by DrawText, which then
  // starts a text object of its own.
  if (!FBuffer.empty() && FBuffer.back() != ' ') FBuffer += ' ';
}

std::string TPDFPainter::GetContent() const {
  if (!FBuffer.empty() && FBuffer.back() == '\n') return FBuffer;
  return FBuffer + "\n";
}

void TPDFPainter::Store() {
  if (OnStore) OnStore(*this);
}

// Writes a state at most once after each change. Clearing the flag is right only as long as the
// written operator stays in force, so code that writes inside q/Q has to put the flags back, as
// DrawBarcode does. An empty font text writes nothing.
void TPDFPainter::WritePending(TPending p) {
  if (!FPendingFlags[p]) return;
  FPendingFlags[p] = false;
  switch (p) {
    case pFont: if (!FFontText.empty()) AppendLine(FFontText); break;
    case pTextColor: AppendLine(FTextColor); break;
    case pFillColor: AppendLine(FFillColor); break;
    case pStrokeColor: AppendLine(FStrokeColor); break;
    case pLineStyle: AppendLine(FLineStyle); break;
    case pDash: AppendLine(FDash); break;
    case pScaling: AppendLine(FScalingText); break;
    case pRise: AppendLine(FRiseText); break;
    case pSpacing: AppendLine(FSpacingText); break;
    case pMode: AppendLine(std::to_string(FTextMode) + " Tr"); break;
    default: break;
  }
}

// ---------------------------------------------------------------- graphics state

void TPDFPainter::SetFillColor(double r, double g, double b) {
  // PDF has a single nonstroking colour for both fills and text. A new fill colour therefore marks
  // the text colour as pending too, so that the next text sets its own again. Components are
  // clamped, so 1.5 becomes 1.
  FFillColor = Num(Clamp01(r)) + Num(Clamp01(g)) + Num(Clamp01(b)) + "rg";
  FPendingFlags[pFillColor] = FPendingFlags[pTextColor] = true;
}

void TPDFPainter::SetFillColorCMYK(double c, double m, double y, double k) {
  FFillColor = Num(Clamp01(c)) + Num(Clamp01(m)) + Num(Clamp01(y)) + Num(Clamp01(k)) + "k";
  FPendingFlags[pFillColor] = FPendingFlags[pTextColor] = true;
}

void TPDFPainter::SetFillColorSep(const std::string& name, double tint) {
  // The name has to be a colour space in the page's resources; the tint runs from 0 to 1.
  FFillColor = "/" + name + " cs " + Num(Clamp01(tint)) + "scn";
  FPendingFlags[pFillColor] = FPendingFlags[pTextColor] = true;
}

void TPDFPainter::SetFillColorText(const std::string& text) {
  // Taken as it is, without clamping, so it has to be a complete colour operator with its
  // operands.
  FFillColor = text;
  FPendingFlags[pFillColor] = FPendingFlags[pTextColor] = true;
}

void TPDFPainter::SetLineColor(double r, double g, double b) {
  // Strokes have a colour of their own in PDF, so the text and fill flags are left alone.
  FStrokeColor = Num(Clamp01(r)) + Num(Clamp01(g)) + Num(Clamp01(b)) + "RG";
  FPendingFlags[pStrokeColor] = true;
}

void TPDFPainter::SetLineColorCMYK(double c, double m, double y, double k) {
  FStrokeColor = Num(Clamp01(c)) + Num(Clamp01(m)) + Num(Clamp01(y)) + Num(Clamp01(k)) + "K";
  FPendingFlags[pStrokeColor] = true;
}

void TPDFPainter::SetLineColorSep(const std::string& name, double tint) {
  FStrokeColor = "/" + name + " CS " + Num(Clamp01(tint)) + "SCN";
  FPendingFlags[pStrokeColor] = true;
}

void TPDFPainter::SetLineColorText(const std::string& text) {
  FStrokeColor = text;
  FPendingFlags[pStrokeColor] = true;
}

// Width, cap and join share one pending flag, so the text always holds all three. Width 2, cap 1
// and join 0 give 2 w, 1 J and 0 j on one line.
std::string TPDFPainter::LineStyleText() const {
  return Num(FLineWidth) + " w " + std::to_string(FLineCap) + " J " + std::to_string(FLineJoin) + " j";
}

void TPDFPainter::SetLineWidth(double width) {
  FLineWidth = width;
  FLineStyle = LineStyleText();
  FPendingFlags[pLineStyle] = true;
}

void TPDFPainter::SetLineCap(int cap) {
  FLineCap = cap;
  FLineStyle = LineStyleText();
  FPendingFlags[pLineStyle] = true;
}

void TPDFPainter::SetLineJoin(int join) {
  FLineJoin = join;
  FLineStyle = LineStyleText();
  FPendingFlags[pLineStyle] = true;
}

void TPDFPainter::SetLineDash(double dash, double gap) {
  // If either length is below 0.1 the line becomes solid: a dash of 3 with a gap of 0.05 gives an
  // empty dash array.
  FDash = (dash < 0.1 || gap < 0.1) ? "[] 0 d" : "[ " + Num(dash) + Num(gap) + "] 0 d";
  FPendingFlags[pDash] = true;
}

void TPDFPainter::SetCustomLineDash(const std::string& dashArray) {
  // The caller supplies the array and the phase: "[3 2] 0" becomes "[3 2] 0 d".
  FDash = dashArray + " d";
  FPendingFlags[pDash] = true;
}

void TPDFPainter::SetDashText(const std::string& text) {
  FDash = text;
  FPendingFlags[pDash] = true;
}

// Rounding before the cast keeps a product that falls just short of a whole number from losing
// one: a width of 0.25 gives 250.
int TPDFPainter::LineWidthThousandths() const { return static_cast<int>(std::nearbyint(FLineWidth * 1000)); }

void TPDFPainter::SaveState() {
  AppendLine("q");
  Store();
}

void TPDFPainter::LoadState() {
  AppendLine("Q");
  // Q brings back the state the reader had at the matching q, while the fields here still hold the
  // latest settings. With all flags raised, each state is written again before its next use.
  for (bool& f : FPendingFlags) f = true;
  Store();
}

void TPDFPainter::SetGraphicsState(const std::string& name) { AppendLine("/" + name + " gs"); }

void TPDFPainter::Transform(double angle, double x, double y) {
  // The matrix turns counterclockwise by degrees and moves the origin to (x, y): 90 degrees gives
  // 0 1 -1 0 x y. It adds to the matrix in force and lasts until a Q, so callers normally put it
  // between SaveState and LoadState.
  const double a = angle * kPi / 180, c = std::cos(a), s = std::sin(a);
  AppendLine(Num(c) + Num(s) + Num(-s) + Num(c) + " " + Num(x) + Num(y));
  AppendLine("cm");
}

// ---------------------------------------------------------------- paths

void TPDFPainter::StartPath(double x, double y) {
  // Drops any path that was collected but never painted; MovePath is the call that adds a further
  // subpath. The current point is kept because AddArcToPath works out its radius and start angle
  // from it.
  FPath.clear();
  FPathOpen = true;
  FPath.push_back(Num(x) + Num(y) + "m");
  FCurX = x;
  FCurY = y;
}

void TPDFPainter::MovePath(double x, double y) {
  FPathOpen = true;
  FPath.push_back(Num(x) + Num(y) + "m");
  FCurX = x;
  FCurY = y;
}

void TPDFPainter::AddLineToPath(double x, double y) {
  FPath.push_back(Num(x) + Num(y) + "l");
  FCurX = x;
  FCurY = y;
}

void TPDFPainter::AddCurveToPath(double x1, double y1, double x2, double y2, double x3, double y3) {
  FPath.push_back(Num(x1) + Num(y1) + Num(x2) + Num(y2) + Num(x3) + Num(y3) + "c");
  FCurX = x3;
  FCurY = y3;
}

// Cuts the arc into equal pieces of at most 90 degrees, as one Bezier curve is only close to an
// arc over a short span. A sweep of 270 gives 3 pieces of 90, and 100 gives 2 of 50. The 1e-9
// stops a rounding error from adding a piece. A negative sweep runs clockwise. With moveFirst
// false, the path must already stand at the start of the arc.
void TPDFPainter::ArcSegments(double cx, double cy, double rx, double ry, double a0, double a1, bool moveFirst) {
  const double sweep = a1 - a0;
  const int n = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / 90.0 - 1e-9)));
  const double step = sweep / n;
  double a = a0 * kPi / 180;
  if (moveFirst) MovePath(cx + rx * std::cos(a), cy + ry * std::sin(a));
  for (int i = 0; i < n; ++i) {
    const double b = a + step * kPi / 180;
    // Length of the control arms relative to the radius. For a piece of 90 degrees it is 4/3 *
    // tan(22.5 degrees) = 0.5523, the same as kCircleK; for a clockwise piece it is negative,
    // which turns the arms round.
    const double k = 4.0 / 3.0 * std::tan((b - a) / 4);
    const double x0 = cx + rx * std::cos(a), y0 = cy + ry * std::sin(a);
    const double x3 = cx + rx * std::cos(b), y3 = cy + ry * std::sin(b);
    AddCurveToPath(x0 - k * rx * std::sin(a), y0 + k * ry * std::cos(a), x3 + k * rx * std::sin(b),
                   y3 - k * ry * std::cos(b), x3, y3);
    a = b;
  }
}

// The arc starts at the current point, which fixes both radius and start angle. From (10, 0)
// around (0, 0) with a sweep of 90, the radius is 10, the start angle 0 and the end (0, 10).
void TPDFPainter::AddArcToPath(double cx, double cy, double sweep) {
  const double r = std::hypot(FCurX - cx, FCurY - cy);
  const double start = std::atan2(FCurY - cy, FCurX - cx) * 180 / kPi;
  ArcSegments(cx, cy, r, r, start, start + sweep, false);
}

void TPDFPainter::ClosePath() {
  if (FPathOpen) FPath.push_back("h");
}

// With neither fill nor stroke the path is still ended, by n, because a path object must be closed
// off before other operators may follow. The even-odd rule matters only when filling.
void TPDFPainter::PaintOp(bool fill, bool stroke, bool evenOdd) {
  if (fill && stroke) AppendLine(evenOdd ? "B*" : "B");
  else if (fill) AppendLine(evenOdd ? "f*" : "f");
  else if (stroke) AppendLine("S");
  else AppendLine("n");
}

void TPDFPainter::PaintPath(bool fill, bool stroke, bool evenOdd) {
  if (FPathOpen) {
    // States go out before the first path operator, since colour and line settings may not stand
    // between the path's construction and its painting.
    WritePending(pStrokeColor);
    WritePending(pFillColor);
    WritePending(pLineStyle);
    WritePending(pDash);
    for (const auto& l : FPath) AppendLine(l);
    PaintOp(fill, stroke, evenOdd);
    FPath.clear();
    FPathOpen = false;
    Store();
  }
  FPendingFlags[pStrokeColor] = FPendingFlags[pFillColor] = FPendingFlags[pLineStyle] = FPendingFlags[pDash] = false;
  // The nonstroking colour in the stream is now the fill colour, so the next text has to set its
  // own.
  FPendingFlags[pTextColor] = true;
}

void TPDFPainter::DrawPath(bool fill, bool stroke) { PaintPath(fill, stroke, false); }

void TPDFPainter::DrawPathEvenOdd(bool fill, bool stroke) { PaintPath(fill, stroke, true); }

// W marks the path as the clip and n ends it without painting. The clip can only shrink until a Q
// restores the old one, so a temporary clip needs SaveState before it.
void TPDFPainter::SetClippingPath() {
  if (!FPathOpen) return;
  for (const auto& l : FPath) AppendLine(l);
  AppendLine("W n");
  FPath.clear();
  FPathOpen = false;
  Store();
}

void TPDFPainter::SetClippingPathEvenOdd() {
  if (!FPathOpen) return;
  for (const auto& l : FPath) AppendLine(l);
  AppendLine("W* n");
  FPath.clear();
  FPathOpen = false;
  Store();
}

// ---------------------------------------------------------------- shapes

void TPDFPainter::DrawLine(double x1, double y1, double x2, double y2) {
  // The line is written straight to the buffer, so a path being collected in FPath is not
  // disturbed.
  WritePending(pStrokeColor);
  WritePending(pLineStyle);
  WritePending(pDash);
  AppendLine(Num(x1) + Num(y1) + "m " + Num(x2) + Num(y2) + "l S");
  Store();
}

void TPDFPainter::DrawBox(bool fill, bool stroke, double x, double y, double w, double h) {
  WritePending(pStrokeColor);
  WritePending(pFillColor);
  WritePending(pLineStyle);
  WritePending(pDash);
  // The re operator wants the lower left corner, while y is the top edge: y = 700 and h = 50 give
  // a box from 650 to 700.
  AppendLine(Num(x) + Num(y - h) + Num(w) + Num(h) + "re");
  PaintOp(fill, stroke, false);
  FPendingFlags[pTextColor] = true;
  Store();
}

// Runs counterclockwise from the left end of the bottom edge, with a straight line and a quarter
// curve for each side and corner. The radius should be at most half the width and half the height,
// or the straight parts run backwards.
void TPDFPainter::DrawRoundedBox(bool fill, bool stroke, double x, double y, double w, double h, double r) {
  AppendLine(FStrokeColor);
  AppendLine(FFillColor);
  AppendLine(FLineStyle);
  FPendingFlags[pStrokeColor] = FPendingFlags[pFillColor] = FPendingFlags[pLineStyle] = false;
  WritePending(pDash);
  // For x = 0, y = 100, w = 200, h = 100 and r = 10, b is 0 and k about 5.52: the path starts at
  // (10, 0), runs to (190, 0) and curves up to (200, 10).
  const double k = r * kCircleK, b = y - h;
  AppendLine(Num(x + r) + Num(b) + "m");
  AppendLine(Num(x + w - r) + Num(b) + "l");
  AppendLine(Num(x + w - r + k) + Num(b) + Num(x + w) + Num(b + r - k) + Num(x + w) + Num(b + r) + "c");
  AppendLine(Num(x + w) + Num(y - r) + "l");
  AppendLine(Num(x + w) + Num(y - r + k) + Num(x + w - r + k) + Num(y) + Num(x + w - r) + Num(y) + "c");
  AppendLine(Num(x + r) + Num(y) + "l");
  AppendLine(Num(x + r - k) + Num(y) + Num(x) + Num(y - r + k) + Num(x) + Num(y - r) + "c");
  AppendLine(Num(x) + Num(b + r) + "l");
  AppendLine(Num(x) + Num(b + r - k) + Num(x + r - k) + Num(b) + Num(x + r) + Num(b) + "c");
  PaintOp(fill, stroke, false);
  FPendingFlags[pTextColor] = true;
  Store();
}

void TPDFPainter::DrawCircle(bool fill, bool stroke, double x, double y, double r) {
  if (stroke) {
    WritePending(pStrokeColor);
    WritePending(pLineStyle);
    WritePending(pDash);
  }
  if (fill) WritePending(pFillColor);
  // Four quarter curves, starting at the leftmost point and going through the bottom. At a radius
  // of 100 each control point lies about 55.23 along the tangent from its end point.
  const double k = r * kCircleK;
  AppendLine(Num(x - r) + Num(y) + "m");
  AppendLine(Num(x - r) + Num(y - k) + Num(x - k) + Num(y - r) + Num(x) + Num(y - r) + "c");
  AppendLine(Num(x + k) + Num(y - r) + Num(x + r) + Num(y - k) + Num(x + r) + Num(y) + "c");
  AppendLine(Num(x + r) + Num(y + k) + Num(x + k) + Num(y + r) + Num(x) + Num(y + r) + "c");
  AppendLine(Num(x - k) + Num(y + r) + Num(x - r) + Num(y + k) + Num(x - r) + Num(y) + "c");
  PaintOp(fill, stroke, false);
  FPendingFlags[pTextColor] = true;
  Store();
}

void TPDFPainter::DrawEllipse(bool fill, bool stroke, double x, double y, double w, double h) {
  WritePending(pStrokeColor);
  WritePending(pFillColor);
  WritePending(pLineStyle);
  WritePending(pDash);
  // x and y are the top left corner of the surrounding box: with x = 100, y = 500, w = 80 and h =
  // 40 the radii are 40 and 20 and the centre is (140, 480).
  const double rx = w / 2, ry = h / 2, cx = x + rx, cy = y - ry;
  const double kx = rx * kCircleK, ky = ry * kCircleK;
  AppendLine(Num(cx - rx) + Num(cy) + "m");
  AppendLine(Num(cx - rx) + Num(cy - ky) + Num(cx - kx) + Num(cy - ry) + Num(cx) + Num(cy - ry) + "c");
  AppendLine(Num(cx + kx) + Num(cy - ry) + Num(cx + rx) + Num(cy - ky) + Num(cx + rx) + Num(cy) + "c");
  AppendLine(Num(cx + rx) + Num(cy + ky) + Num(cx + kx) + Num(cy + ry) + Num(cx) + Num(cy + ry) + "c");
  AppendLine(Num(cx - kx) + Num(cy + ry) + Num(cx - rx) + Num(cy + ky) + Num(cx - rx) + Num(cy) + "c");
  PaintOp(fill, stroke, false);
  FPendingFlags[pTextColor] = true;
  Store();
}

// A pie starts at the centre and is closed back to it; otherwise close joins the two ends of the
// arc by a chord. Angles are in degrees, and an end angle below the start runs clockwise.
// StartPath replaces any path collected before.
void TPDFPainter::DrawArc(bool pie, bool fill, bool close, bool stroke, double cx, double cy, double radius,
                          double startAngle, double endAngle) {
  const double a = startAngle * kPi / 180;
  if (pie) {
    StartPath(cx, cy);
    AddLineToPath(cx + radius * std::cos(a), cy + radius * std::sin(a));
  } else {
    StartPath(cx + radius * std::cos(a), cy + radius * std::sin(a));
  }
  ArcSegments(cx, cy, radius, radius, startAngle, endAngle, false);
  if (pie || close) ClosePath();
  DrawPath(fill, stroke);
}

void TPDFPainter::DrawEllipticArc(bool pie, bool fill, bool close, bool stroke, double cx, double cy, double rx,
                                  double ry, double startAngle, double endAngle) {
  // The ray at angle a meets the ellipse at the parameter t with
  // (rx cos t, ry sin t) parallel to (cos a, sin a).
  auto parameter = [&](double a) {
    const double r = a * kPi / 180;
    return std::atan2(std::sin(r) * rx, std::cos(r) * ry) * 180 / kPi;
  };
  const double sweep = endAngle - startAngle;
  const double t0 = parameter(startAngle);
  double d = parameter(endAngle) - t0;
  // Keep the direction and the whole turns of the given sweep.
  if (sweep >= 0) {
    // The difference of two parameters loses whole turns, so it is first brought into 0 to 360 and
    // the turns of the sweep are added back. On a circle a sweep of 450 from 0 gives 90 and then
    // 450. For a full turn, rounding can leave d just under 360 instead of 0; adding 360 would
    // then draw two turns, and the last test takes one off.
    d = std::fmod(d + 720, 360);
    d += 360 * std::floor(sweep / 360 + 1e-12);
    if (d > sweep + 360 - 1e-9) d -= 360;
  } else {
    d = -std::fmod(-d + 720, 360);
    d -= 360 * std::floor(-sweep / 360 + 1e-12);
    if (d < sweep - 360 + 1e-9) d += 360;
  }
  const double t = t0 * kPi / 180;
  if (pie) {
    StartPath(cx, cy);
    AddLineToPath(cx + rx * std::cos(t), cy + ry * std::sin(t));
  } else {
    StartPath(cx + rx * std::cos(t), cy + ry * std::sin(t));
  }
  // ArcSegments makes at least one piece, so a zero sweep has to be kept out or it would add a
  // curve of no length.
  if (d != 0) ArcSegments(cx, cy, rx, ry, t0, t0 + d, false);
  if (pie || close) ClosePath();
  DrawPath(fill, stroke);
}

// ---------------------------------------------------------------- symbols

bool TPDFPainter::DrawBarcode(std::string_view text, int symbology, int options, int rotation, double x, double y,
                              double w, double h) {
  TBarcodePattern pattern;
  // Nothing has been written yet, so a text that can't be encoded leaves the buffer and the state
  // as they were. The module count is also a divisor below.
  if (!EncodeBarcode(text, symbology, options, pattern) || pattern.Modules <= 0) return false;
  // What is written inside q/Q is undone by the Q: the pending flags of
  // before the q are the right ones afterwards.
  bool pendingBefore[pCount];
  std::copy(std::begin(FPendingFlags), std::end(FPendingFlags), std::begin(pendingBefore));

  AppendLine("q");
  AppendLine(FFillColor);
  FPendingFlags[pFillColor] = false;
  static const double turns[4][2] = {{1, 0}, {0, -1}, {0, 1}, {-1, 0}};  // cos, sin of 0, -90, 90, 180
  const double* cs = turns[(rotation >= 0 && rotation <= 3) ? rotation : 0];
  // Negating a zero sine would give a negative zero, which could come out as "-0" in the matrix.
  const double c = cs[0], s = cs[1], ns = s == 0 ? 0.0 : -s;
  // The origin is now the top left corner of the symbol, turned with it, so everything below uses
  // x from 0 and y from 0 down to -h.
  AppendLine(Num(c) + Num(s) + Num(ns) + Num(c) + Num(x) + Num(y) + "cm");

  // The given width covers the whole pattern: 190 units over 95 modules makes each module 2 wide,
  // and a bar starting at module 3 begins at 6.
  const double module = w / pattern.Modules;
  const bool digits = !pattern.Digits.empty() && FFont != nullptr;
  // Bars hang from the top edge; with digits shown they leave a band at
  // the bottom for them, into which the guard bars reach half way.
  double band = digits ? TextAscent() + module : 0;
  // If the digit band would leave no room for bars, the digits are dropped and the bars take the
  // full height.
  if (band >= h) band = 0;
  for (const auto& bar : pattern.Bars) {
    // With h = 50 and a band of 10, ordinary bars are 40 long and guard bars 45.
    const double length = h - (bar.Guard && band > 0 ? band / 2 : band);
    AppendLine(Num(bar.Start * module) + Num(-length) + Num(bar.Width * module) + Num(length) + "re");
  }
  AppendLine("f");
  if (digits && band > 0) {
    // Digits are centred on their positions whatever alignment the caller chose, which is put back
    // afterwards.
    const int keepAlign = FAlignment;
    FAlignment = 1;
    for (const auto& d : pattern.Digits) DrawText(std::string(1, d.Digit), d.Centre * module, -h + module / 2);
    FAlignment = keepAlign;
  }
  AppendLine("Q");
  std::copy(std::begin(pendingBefore), std::end(pendingBefore), std::begin(FPendingFlags));
  // Drawing the digits has already stored the buffer with the q still open; this store passes it
  // on with the Q in place.
  Store();
  return true;
}

// x and y are the top left corner and m is the side of one module. A white ground is painted
// first, then all dark modules as one path with a single fill. Row 0 is on top: with y = 100 and m
// = 2 its squares reach from 98 to 100.
bool TPDFPainter::DrawDataMatrixSymbol(std::string_view text, int symbolSize, double m, double x, double y) {
  TDataMatrixSymbol symbol;
  if (!DataMatrixEncode(text, symbolSize, symbol)) return false;
  // The colour is set before each path: colour operators may not stand
  // inside a path object.
  AppendLine("1 1 1 rg");
  AppendLine(Num(x) + Num(y - m * symbol.Rows) + Num(m * symbol.Cols) + Num(m * symbol.Rows) + "re");
  AppendLine("f");
  AppendLine("0 0 0 rg");
  for (int r = 0; r < symbol.Rows; ++r)
    for (int c = 0; c < symbol.Cols; ++c)
      if (symbol.Dark(r, c)) AppendLine(Num(x + c * m) + Num(y - (r + 1) * m) + Num(m) + Num(m) + "re");
  AppendLine("f");
  // The fill colour in force is now black, not the caller's.
  FPendingFlags[pFillColor] = FPendingFlags[pTextColor] = true;
  Store();
  return true;
}

// ---------------------------------------------------------------- images

void TPDFPainter::DrawImageAt(TPDFImage& image, double x, double y, double w, double h) {
  AppendLine("q");
  if (image.MaskKind() == 1) WritePending(pFillColor);
  // A PDF image fills the unit square, so the matrix scales it to w by h. It is placed by its
  // lower left corner, hence y - h.
  AppendNumber(w);
  AppendNumber(0);
  AppendNumber(0);
  AppendNumber(h);
  AppendNumber(x);
  AppendNumber(y - h);
  AppendLine("cm");
  AppendLine("/" + image.Name() + " Do");
  AppendLine("Q");
  Store();
}

void TPDFPainter::DrawRotatedImage(TPDFImage& image, double x, double y, double w, double h, double angle) {
  AppendLine("q");
  if (image.MaskKind() == 1) WritePending(pFillColor);
  const double a = angle * kPi / 180, c = std::cos(a), s = std::sin(a);
  // Here (x, y) is the lower left corner of the unturned image and the point it turns about, not
  // the top edge as in DrawImageAt. The scaling has to be the second cm, which acts on the image
  // first; the other way round, unequal sides would skew the turned image.
  AppendLine(Num(c) + Num(s) + Num(-s) + Num(c) + " " + Num(x) + Num(y) + "cm");
  AppendLine(Num(w) + Num(0) + Num(0) + Num(h) + Num(0) + Num(0) + "cm");
  AppendLine("/" + image.Name() + " Do");
  AppendLine("Q");
  Store();
}

void TPDFPainter::DrawCapturedPage(const TPDFCapturedPage& page, double x, double y, double w, double h) {
  if (page.SourceWidth == 0 || page.SourceHeight == 0) return;
  // The factor of 10 here and the 0.1 matrix that follows cancel out, leaving sx and sy as the
  // real scale: a source 600 wide drawn 300 wide gives 0.5, written as 5 and then 0.1. The offsets
  // are scaled as well, so the source point at the offset lands on (x, y - h).
  const double sx = w / page.SourceWidth, sy = h / page.SourceHeight;
  AppendLine("q");
  AppendLine(Num(10 * sx) + Num(0) + Num(0) + Num(10 * sy) + Num(x - page.XOffset * sx) +
             Num(y - h - page.YOffset * sy) + "cm");
  AppendLine("0.1 0 0 0.1 0 0 cm");
  AppendLine("/" + page.Name + " Do");
  AppendLine("Q");
  Store();
}

void TPDFPainter::DrawRotatedCapturedPage(const std::string& name, double x, double y, double w, double h,
                                          double srcW, double srcH, double angle) {
  // Zero source sizes would divide by zero, so nothing is drawn. Unlike in DrawCapturedPage, (x,
  // y) is the lower left corner and the pivot, and no offset is applied.
  if (srcW == 0 || srcH == 0) return;
  AppendLine("q");
  const double a = angle * kPi / 180, c = std::cos(a), s = std::sin(a);
  AppendLine(Num(c) + Num(s) + Num(-s) + Num(c) + " " + Num(x) + Num(y) + "cm");
  AppendLine(Num(10 * w / srcW) + Num(0) + Num(0) + Num(10 * h / srcH) + Num(0) + Num(0) + "cm");
  AppendLine("0.1 0 0 0.1 0 0 cm");
  AppendLine("/" + name + " Do");
  AppendLine("Q");
  Store();
}

void TPDFPainter::DrawPostScriptXObject(const std::string& name) {
  AppendLine("/" + name + " Do");
  Store();
}

// ---------------------------------------------------------------- text state

void TPDFPainter::SetFont(TPDFFont* font, double size) {
  // Sizes of zero or less become 1. Underline width and offset start afresh with each font: at
  // size 12 the width is 0.75. Values for these set earlier don't survive a font change.
  if (size <= 0) size = 1;
  FFont = font;
  FTextSize = size;
  FUnderlineWidth = size * 6.25 / 100;
  FUnderlineOffset = 0;
  // Without a font the text is empty, so no Tf is written, and the measuring methods return 0 for
  // glyph widths and heights.
  FFontText = font ? "/" + font->Name() + " " + Num(size) + "Tf" : std::string();
  // Keeps each font once, in the order of first use.
  if (font && std::find(FKnownFonts.begin(), FKnownFonts.end(), font) == FKnownFonts.end())
    FKnownFonts.push_back(font);
  FPendingFlags[pFont] = FPendingFlags[pTextColor] = FPendingFlags[pFillColor] = true;
}

void TPDFPainter::SetTextColor(double r, double g, double b) {
  // Text is painted with the nonstroking colour and underlines are stroked, so the same components
  // are kept with both operators. An underline colour of its own therefore has to be set after the
  // text colour.
  const std::string n = Num(Clamp01(r)) + Num(Clamp01(g)) + Num(Clamp01(b));
  FTextColor = n + "rg";
  FUnderlineColor = n + "RG";
  FPendingFlags[pTextColor] = FPendingFlags[pFillColor] = true;
}

void TPDFPainter::SetTextColorText(const std::string& text) {
  FTextColor = FUnderlineColor = text;
  FPendingFlags[pTextColor] = FPendingFlags[pFillColor] = true;
}

void TPDFPainter::SetTextColorCMYK(double c, double m, double y, double k) {
  const std::string n = Num(Clamp01(c)) + Num(Clamp01(m)) + Num(Clamp01(y)) + Num(Clamp01(k));
  FTextColor = n + "k";
  FUnderlineColor = n + "K";
  FPendingFlags[pTextColor] = FPendingFlags[pFillColor] = true;
}

void TPDFPainter::SetTextColorSep(const std::string& name, double tint) {
  FTextColor = "/" + name + " cs " + Num(Clamp01(tint)) + "scn";
  FUnderlineColor = "/" + name + " CS " + Num(Clamp01(tint)) + "SCN";
  FPendingFlags[pTextColor] = FPendingFlags[pFillColor] = true;
}

void TPDFPainter::SetTextHighlightColor(double r, double g, double b) {
  // Needs no pending flag: DrawHighlight writes the colour each time, inside its own q/Q.
  FHighlightColor = Num(Clamp01(r)) + Num(Clamp01(g)) + Num(Clamp01(b)) + "rg";
}

void TPDFPainter::SetTextHighlightColorCMYK(double c, double m, double y, double k) {
  FHighlightColor = Num(Clamp01(c)) + Num(Clamp01(m)) + Num(Clamp01(y)) + Num(Clamp01(k)) + "k";
}

void TPDFPainter::SetTextHighlightColorSep(const std::string& name, double tint) {
  FHighlightColor = "/" + name + " cs " + Num(Clamp01(tint)) + "scn";
}

void TPDFPainter::SetTextUnderlineColor(double r, double g, double b) {
  // Written afresh by DrawUnderlines each time, so there is no flag to raise here either.
  FUnderlineColor = Num(Clamp01(r)) + Num(Clamp01(g)) + Num(Clamp01(b)) + "RG";
}

void TPDFPainter::SetTextUnderlineColorCMYK(double c, double m, double y, double k) {
  FUnderlineColor = Num(Clamp01(c)) + Num(Clamp01(m)) + Num(Clamp01(y)) + Num(Clamp01(k)) + "K";
}

void TPDFPainter::SetTextUnderlineColorSep(const std::string& name, double tint) {
  FUnderlineColor = "/" + name + " CS " + Num(Clamp01(tint)) + "SCN";
}

void TPDFPainter::SetTextMode(int mode) {
  // PDF knows text modes 0 to 7; anything else falls back to 0, plain filling.
  FTextMode = (mode >= 0 && mode <= 7) ? mode : 0;
  FPendingFlags[pMode] = true;
}

void TPDFPainter::SetTextScaling(double percent) {
  FScaling = percent;
  FScalingText = Num(percent) + "Tz";
  FPendingFlags[pScaling] = true;
}

void TPDFPainter::SetTextRise(double rise) {
  FRise = rise;
  FRiseText = Num(rise) + "Ts";
  FPendingFlags[pRise] = true;
}

void TPDFPainter::SetTextCharSpacing(double v) {
  FCharSpacing = v;
  // Both spacings share one flag, so each setter writes the other's current value along with its
  // own.
  FSpacingText = Num(FCharSpacing) + "Tc " + Num(FWordSpacing) + "Tw";
  FPendingFlags[pSpacing] = true;
}

void TPDFPainter::SetTextWordSpacing(double v) {
  FWordSpacing = v;
  FSpacingText = Num(FCharSpacing) + "Tc " + Num(FWordSpacing) + "Tw";
  FPendingFlags[pSpacing] = true;
}

// Font and size, fill and stroke colours, and the line settings stay as they are. The buffer isn't
// touched; the defaults reach it with the next text.
void TPDFPainter::ClearTextFormatting() {
  FTextColor = "0 0 0 rg";
  FScaling = 100;
  FScalingText = "100 Tz";
  FCharSpacing = FWordSpacing = 0;
  FSpacingText = "0 Tc 0 Tw";
  FRise = 0;
  FRiseText = "0 Ts";
  FTextMode = 0;
  FHighlightColor = "0.5 0.5 0.5 rg";
  FUnderlineColor = "0 0 0 RG";
  FUnderlineDash = FUnderlineGap = 0;
  FUnderlineKind = FHighlightKind = 0;
  FAlignment = 0;
  FLineSpacing = 0;
  FPendingFlags[pTextColor] = FPendingFlags[pScaling] = FPendingFlags[pSpacing] = FPendingFlags[pRise] =
      FPendingFlags[pMode] = true;
}

// ---------------------------------------------------------------- text

double TPDFPainter::TextWidth(std::string_view text) const {
  // Glyph widths are in thousandths of the text size. For "a b" with widths 500, 250 and 500 at
  // size 10 the glyphs take 12.5; character spacing 1 adds 3 and word spacing 2 adds 2, giving
  // 17.5, or 8.75 at 50 percent scaling. The spacing after the last character is included, so
  // callers that need the visible width take it off.
  double sum = 0;
  if (FFont)
    for (unsigned char c : text) sum += FFont->CharWidth(c);
  const double words = double(std::count(text.begin(), text.end(), ' ')) + 1;
  return (sum * FTextSize / 1000 + double(text.size()) * FCharSpacing + (words - 1) * FWordSpacing) * FScaling / 100;
}

double TPDFPainter::TextAscent() const { return FFont ? FFont->Ascent() * FTextSize / 1000 : 0; }
double TPDFPainter::TextDescent() const { return FFont ? FFont->Descent() * FTextSize / 1000 : 0; }
double TPDFPainter::TextHeight() const {
  // The height of the font's bounding box, not ascent less descent. Text blocks use it as their
  // line height.
  return FFont ? (FFont->Bound(2) - FFont->Bound(4)) * FTextSize / 1000 : 0;
}
double TPDFPainter::TextBound(int edge) const {
  return (FFont && edge >= 1 && edge <= 4) ? FFont->Bound(edge) * FTextSize / 1000 : 0;
}

std::string TPDFPainter::LiteralString(std::string_view text) { return PdfLiteralString(text); }

// Has to run before the text, which would otherwise be covered. y is the baseline; the band is as
// high as the font's box, moves with the rise and reaches 0.5 past the text on both sides.
void TPDFPainter::DrawHighlight(double x, double y, double w) {
  if (FHighlightKind != 1 && FHighlightKind != 2) return;
  // Inside q/Q, so the fill colour the caller set stays in force.
  const double h = TextHeight(), top = y + TextBound(2) + FRise, left = x - 0.5, width = w + 1;
  AppendLine("q");
  AppendLine(FHighlightColor);
  if (FHighlightKind == 1) {
    AppendLine(Num(left) + Num(top - h) + Num(width) + Num(h) + "re");
  } else {
    // The rounded form has a corner radius of a quarter of the height and runs counterclockwise
    // from the left of the bottom edge.
    const double r = h / 4, k = r * kCircleK, b = top - h, rr = left + width;
    AppendLine(Num(left + r) + Num(b) + "m");
    AppendLine(Num(rr - r) + Num(b) + "l");
    AppendLine(Num(rr - r + k) + Num(b) + Num(rr) + Num(b + r - k) + Num(rr) + Num(b + r) + "c");
    AppendLine(Num(rr) + Num(top - r) + "l");
    AppendLine(Num(rr) + Num(top - r + k) + Num(rr - r + k) + Num(top) + Num(rr - r) + Num(top) + "c");
    AppendLine(Num(left + r) + Num(top) + "l");
    AppendLine(Num(left + r - k) + Num(top) + Num(left) + Num(top - r + k) + Num(left) + Num(top - r) + "c");
    AppendLine(Num(left) + Num(b + r) + "l");
    AppendLine(Num(left) + Num(b + r - k) + Num(left + r - k) + Num(b) + Num(left + r) + Num(b) + "c");
  }
  AppendLine("f");
  AppendLine("Q");
}

void TPDFPainter::DrawUnderlines(double x, double y, double w) {
  if (FUnderlineKind < 1 || FUnderlineKind > 4) return;
  // Kinds are one line below, two below, one through the text and one above. At size 12 on a
  // baseline of 100 with no offset, kind 1 lies at 98.5, kind 2 at 98.5 and 97, and kind 3 at
  // 103.6.
  std::vector<double> ys;
  switch (FUnderlineKind) {
    case 1: ys = {y - FTextSize * 12.5 / 100 - FUnderlineOffset}; break;
    case 2:
      ys = {y - FTextSize * 12.5 / 100 - FUnderlineOffset, y - FTextSize * 25 / 100 - 2 * FUnderlineOffset};
      break;
    case 3: ys = {y + FTextSize * 0.3 + FUnderlineOffset}; break;
    default: ys = {y + TextAscent() + FTextSize * 12.5 / 100 + FUnderlineOffset}; break;
  }
  // Inside q/Q, so line width, stroke colour and dash come back afterwards.
  AppendLine("q");
  AppendLine(FUnderlineColor);
  AppendLine(Num(FUnderlineWidth) + "w");
  // Dash and gap are multiples of the line width: 3 and 2 at a width of 0.75 are written as 2.25
  // and 1.5. If either is zero, the dash pattern in force before is used.
  if (FUnderlineDash != 0 && FUnderlineGap != 0)
    AppendLine("[ " + Num(FUnderlineDash * FUnderlineWidth) + Num(FUnderlineGap * FUnderlineWidth) + "] 0 d");
  for (double ly : ys) AppendLine(Num(x) + Num(ly) + "m " + Num(x + w) + Num(ly) + "l S");
  AppendLine("Q");
}

// Draws one line with its baseline at y; x is the left end, centre or right end for alignment 0, 1
// or 2. The order is fixed by the format: highlight first so it lies underneath, then the states,
// the text object, and the underlines after ET, since paths may not be drawn inside a text object.
void TPDFPainter::DrawText(std::string_view text, double x, double y) {
  double w = 0;
  if (FUnderlineKind != 0 || FHighlightKind != 0 || FAlignment == 1 || FAlignment == 2)
    w = TextWidth(text) - FScaling / 100 * FCharSpacing;
  if (FAlignment == 1) x -= w / 2;
  else if (FAlignment == 2) x -= w;
  DrawHighlight(x, y, w);
  WritePending(pMode);
  // These are the modes that stroke the glyph outlines, so only they need the line states.
  if (FTextMode == 1 || FTextMode == 2 || FTextMode == 5 || FTextMode == 6) {
    WritePending(pStrokeColor);
    WritePending(pLineStyle);
    WritePending(pDash);
  }
  WritePending(pFont);
  WritePending(pTextColor);
  WritePending(pScaling);
  WritePending(pRise);
  WritePending(pSpacing);
  // When nothing has been written since the last ET, that ET is removed and the text object goes
  // on. This is possible because the Tm below sets an absolute position.
  if (FBuffer.size() >= 3 && FBuffer.compare(FBuffer.size() - 3, 3, "ET\n") == 0) FBuffer.resize(FBuffer.size() - 3);
  else AppendLine("BT");
  AppendLine("1 0 0 1 " + Num(x) + Num(y) + "Tm");
  if (FKerningOn) {
    // Runs of text between the kerned pairs; a TJ number is taken off the
    // advance, so a pair the font brings closer gets a positive number.
    std::string line = "[";
    size_t runStart = 0;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
      // For a pair with a kerning of -80, the line becomes [(A) 80 (V)] TJ. The first character of
      // a pair ends its run, and the second begins the next one.
      const double k = FFont ? FFont->Kerning(uint8_t(text[i]), uint8_t(text[i + 1])) : 0;
      if (k == 0) continue;
      line += LiteralString(text.substr(runStart, i + 1 - runStart)) + Num(-k);
      runStart = i + 1;
    }
    line += LiteralString(text.substr(runStart)) + "] TJ";
    AppendLine(line);
  } else {
    AppendLine(LiteralString(text) + " Tj");
  }
  AppendLine("ET");
  // The full width with the trailing character spacing is used here, so that AppendText goes on
  // exactly where the reader's own text position would be.
  FCursorX = x + TextWidth(text);
  FCursorY = y;
  FPendingFlags[pFont] = FPendingFlags[pTextColor] = FPendingFlags[pScaling] = FPendingFlags[pRise] =
      FPendingFlags[pSpacing] = FPendingFlags[pMode] = false;
  DrawUnderlines(x, y, w);
  Store();
}

void TPDFPainter::AppendText(std::string_view text) {
  const int a = FAlignment;
  // The cursor is the left end for the new piece; with centred or right alignment DrawText would
  // shift it back over the old text.
  FAlignment = 0;
  DrawText(text, FCursorX, FCursorY);
  FAlignment = a;
}

void TPDFPainter::DrawRotatedText(std::string_view text, double angle, double x, double y) {
  const int keep = FPrecision;
  // The turn is undone below by its inverse rather than by q/Q, so the states DrawText writes stay
  // in force and its cleared flags stay right. Eight digits keep the two matrices close enough to
  // cancel out.
  FPrecision = 8;
  const double a = angle * kPi / 180, c = std::cos(a), s = std::sin(a);
  AppendLine(Num(c) + Num(s) + Num(-s) + Num(c) + " " + Num(x) + Num(y) + "cm");
  DrawText(text, 0, 0);
  const double ia = -a, ic = std::cos(ia), is = std::sin(ia);
  // The inverse runs in reverse: first the turn back, then the move by (-x, -y) along the page's
  // own axes.
  AppendLine(Num(ic) + Num(is) + Num(-is) + Num(ic) + " " + Num(0) + Num(0) + "cm");
  AppendLine("1 0 0 1 " + Num(-x) + Num(-y) + "cm");
  FPrecision = keep;
  Store();
}

// ---------------------------------------------------------------- text blocks

void TPDFPainter::WriteTextState() {
  // The same states as in DrawText, for a whole block. It leaves the text object open, so the
  // caller has to write the ET.
  WritePending(pMode);
  if (FTextMode == 1 || FTextMode == 2 || FTextMode == 5 || FTextMode == 6) {
    WritePending(pStrokeColor);
    WritePending(pLineStyle);
    WritePending(pDash);
  }
  WritePending(pFont);
  WritePending(pTextColor);
  WritePending(pScaling);
  WritePending(pRise);
  WritePending(pSpacing);
  if (FBuffer.size() >= 3 && FBuffer.compare(FBuffer.size() - 3, 3, "ET\n") == 0) FBuffer.resize(FBuffer.size() - 3);
  else AppendLine("BT");
}

// Fills each line with as many words as fit. In a font 6 wide per character and a width of 40,
// "hello big world" gives three lines, as "hello big" would take 54. Runs of spaces shrink to one,
// and a break text ends the line and is dropped. There is at least one line even for empty text,
// but a break at the very end adds no empty line.
std::vector<TPDFPainter::TWrappedLine> TPDFPainter::WrapText(std::string_view text, double width,
                                                               std::string_view breakText) const {
  std::vector<TWrappedLine> lines;
  const double lastSpacing = FScaling / 100 * FCharSpacing;
  auto charWidth = [&](char c) { return FFont ? FFont->CharWidth(static_cast<unsigned char>(c)) : 0.0; };
  // The same sum as TextWidth, kept for the line so far so that trying a
  // word costs only the word's length.
  auto measure = [&](double sum, size_t chars, size_t spaces) {
    return (sum * FTextSize / 1000 + double(chars) * FCharSpacing + double(spaces) * FWordSpacing) * FScaling / 100;
  };
  std::string line;
  double lineSum = 0;
  size_t lineSpaces = 0;
  std::string rest(text);
  size_t pos = 0;
  // Skips spaces, then returns either a break or the next word. A word also ends where a break
  // text starts, so breaks are found without spaces around them.
  auto nextWord = [&](std::string& word, bool& isBreak) {
    while (pos < rest.size() && rest[pos] == ' ') ++pos;
    if (pos >= rest.size()) return false;
    if (!breakText.empty() && rest.compare(pos, breakText.size(), breakText) == 0) {
      pos += breakText.size();
      isBreak = true;
      word.clear();
      return true;
    }
    size_t end = pos;
    while (end < rest.size() && rest[end] != ' ' &&
           (breakText.empty() || rest.compare(end, breakText.size(), breakText) != 0))
      ++end;
    word = rest.substr(pos, end - pos);
    pos = end;
    isBreak = false;
    return true;
  };
  // With no negative advance a measure only grows as characters are added,
  // so a scan may stop at the first character that no longer fits.
  bool monotone = FCharSpacing >= 0 && FTextSize >= 0 && FScaling >= 0;
  if (FFont)
    for (int c = 0; c < 256 && monotone; ++c) monotone = FFont->CharWidth(uint8_t(c)) >= 0;
  std::string word;
  bool isBreak = false;
  while (nextWord(word, isBreak)) {
    if (isBreak) {
      lines.push_back({line, true, false});
      line.clear();
      lineSum = 0;
      lineSpaces = 0;
      continue;
    }
    std::string_view part = word;
    for (;;) {
      // Works on copies, so the line stays as it was if the word doesn't fit. The space that would
      // join the word to the line is counted as well.
      double sum = lineSum;
      size_t spaces = lineSpaces, chars = line.size();
      if (!line.empty()) {
        sum += charWidth(' ');
        ++spaces;
        ++chars;
      }
      bool fits = true;
      for (char c : part) {
        sum += charWidth(c);
        ++chars;
        if (monotone && chars > 1 && measure(sum, chars, spaces) - lastSpacing > width) {
          fits = false;
          break;
        }
      }
      // A single character is accepted whatever its width; otherwise a width narrower than one
      // glyph could never be satisfied.
      if (fits) fits = chars <= 1 || measure(sum, chars, spaces) - lastSpacing <= width;
      if (fits) {
        if (!line.empty()) line += ' ';
        line += part;
        lineSum = sum;
        lineSpaces = spaces;
        break;
      }
      // The line is finished and the same word is tried again on an empty one; only if it fails
      // there is it cut.
      if (!line.empty()) {
        lines.push_back({line, false, false});
        line.clear();
        lineSum = 0;
        lineSpaces = 0;
        continue;
      }
      // The word alone is too wide: cut off the longest start that fits (at
      // least one character) and go on with the rest of the word.
      double startSum = 0;
      size_t keep = 1;
      // At 6 per character and a width of 40, "abcdefghij" is cut after 6 characters, 36 wide, and
      // "ghij" goes on as the start of the next line. If some advance is negative, a longer start
      // can fit again, so the scan then runs to the end.
      for (size_t k = 1; k <= part.size(); ++k) {
        startSum += charWidth(part[k - 1]);
        if (measure(startSum, k, 0) - lastSpacing <= width) keep = k;
        else if (monotone) break;
      }
      lines.push_back({std::string(part.substr(0, keep)), false, true});
      part.remove_prefix(keep);
      if (part.empty()) break;
    }
  }
  if (!line.empty() || lines.empty()) lines.push_back({line, false, false});
  return lines;
}

std::string TPDFPainter::GetWrappedText(std::string_view text, double width, std::string_view breakText,
                                        std::string_view separator) const {
  std::string out;
  for (const auto& l : WrapText(text, width, breakText)) {
    out += l.Text;
    // The separator follows each line, the last one included.
    out.append(separator);
  }
  return out;
}

double TPDFPainter::GetWrappedTextHeight(std::string_view text, double width, std::string_view breakText) const {
  const double n = double(WrapText(text, width, breakText).size());
  // Spacing counts only between lines: 3 lines of 12 with a spacing of 2 are 40 high.
  return n * TextHeight() + (n - 1) * FLineSpacing;
}

int TPDFPainter::GetWrappedTextLineCount(std::string_view text, double width, std::string_view breakText) const {
  return static_cast<int>(WrapText(text, width, breakText).size());
}

// y is the baseline of the first line, and x is read by alignment as in DrawText. Positions and
// widths are worked out for all lines first, because highlights must be written before the text
// object opens and underlines after it ends.
void TPDFPainter::DrawTextBlock(const std::vector<TWrappedLine>& lines, double x, double y, double width) {
  const double leading = TextHeight() + FLineSpacing;
  const double lastSpacing = FScaling / 100 * FCharSpacing;
  const bool centred = FAlignment == 1 || FAlignment == 2;
  const bool justify = width > 0 && FAlignment >= 3 && FAlignment <= 5;
  struct TPlacedLine {
    double X, Y, Width;
    double WordSpacing, CharSpacing;
  };
  std::vector<TPlacedLine> placed;
  placed.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const TWrappedLine& l = lines[i];
    TPlacedLine p{x, y - double(i) * leading, TextWidth(l.Text) - lastSpacing, FWordSpacing, FCharSpacing};
    if (FAlignment == 1) p.X = x - p.Width / 2;
    else if (FAlignment == 2) p.X = x - p.Width;
    bool stretch = false;
    if (justify) {
      const bool last = i + 1 == lines.size();
      // Mode 3 leaves the last line and lines ended by a break unstretched, mode 4 stretches all
      // of them, and mode 5 spares only those ended by a break.
      if (FAlignment == 3) stretch = !last && !l.EndedByBreak;
      else if (FAlignment == 4) stretch = true;
      else stretch = !l.EndedByBreak;
    }
    // The free space is shared among the gaps: a line of 180 in a width of 200 with 4 spaces gets
    // 5 more at each. Horizontal scaling also acts on spacing, so at 50 percent the value written
    // is 10. A line without spaces is spread between its characters, and the width is updated so
    // that highlight and underline cover the stretched line.
    const double extra = width - p.Width;
    const size_t gaps = size_t(std::count(l.Text.begin(), l.Text.end(), ' '));
    if (stretch && extra > 0 && FScaling != 0) {
      if (gaps > 0) {
        p.WordSpacing += extra / double(gaps) / (FScaling / 100);
        p.Width = width;
      } else if (l.Text.size() > 1) {
        p.CharSpacing += extra / double(l.Text.size() - 1) / (FScaling / 100);
        p.Width = width;
      }
    }
    placed.push_back(p);
  }
  for (const TPlacedLine& p : placed) DrawHighlight(p.X, p.Y, p.Width);
  WriteTextState();
  double wordSpacing = FWordSpacing, charSpacing = FCharSpacing;
  bool spacingChanged = false;
  if (centred) {
    for (size_t i = 0; i < lines.size(); ++i) {
      AppendLine("1 0 0 1 " + Num(placed[i].X) + Num(placed[i].Y) + "Tm");
      AppendLine(LiteralString(lines[i].Text) + " Tj");
    }
  } else {
    // The ' operator moves down by the leading before it shows its text, so the start is set one
    // line above the first baseline: with y = 700 and a leading of 14, at 714.
    AppendLine("1 0 0 1 " + Num(x) + Num(y + leading) + "Tm");
    AppendLine(Num(leading) + "TL");
    for (size_t i = 0; i < lines.size(); ++i) {
      // A justified line carries its own spacing; the line after it gets
      // the spacing in force again.
      if (placed[i].WordSpacing != wordSpacing) {
        wordSpacing = placed[i].WordSpacing;
        AppendLine(Num(wordSpacing) + "Tw");
        spacingChanged = true;
      }
      if (placed[i].CharSpacing != charSpacing) {
        charSpacing = placed[i].CharSpacing;
        AppendLine(Num(charSpacing) + "Tc");
        spacingChanged = true;
      }
      AppendLine(LiteralString(lines[i].Text) + " '");
    }
  }
  AppendLine("ET");
  FPendingFlags[pFont] = FPendingFlags[pTextColor] = FPendingFlags[pScaling] = FPendingFlags[pRise] =
      FPendingFlags[pMode] = false;
  // If a line changed the spacing, the stream may still hold the stretched values, so the normal
  // spacing is written again before the next text.
  FPendingFlags[pSpacing] = spacingChanged;
  for (const TPlacedLine& p : placed) DrawUnderlines(p.X, p.Y, p.Width);
  Store();
}

void TPDFPainter::DrawMultiLineText(std::string_view text, std::string_view breakText, double x, double y) {
  std::vector<TWrappedLine> lines;
  size_t start = 0;
  for (;;) {
    // An empty break text would be found at every position without moving on, so the whole text is
    // taken as one line instead.
    const size_t at = breakText.empty() ? std::string_view::npos : text.find(breakText, start);
    if (at == std::string_view::npos) {
      lines.push_back({std::string(text.substr(start)), false, false});
      break;
    }
    lines.push_back({std::string(text.substr(start, at - start)), true, false});
    start = at + breakText.size();
  }
  // A width of 0 switches off justification, as there is no box to fill. Unlike WrapText, this
  // keeps spaces as they are and gives an empty last line after a final break.
  DrawTextBlock(lines, x, y, 0);
}

void TPDFPainter::DrawWrappedText(std::string_view text, double width, std::string_view breakText, double x,
                                  double y) {
  DrawTextBlock(WrapText(text, width, breakText), x, y, width);
}

// x and y are the top left corner of the box. Options 0, 1 and 2 place the block in the middle, at
// the top or at the bottom; 3, 4 and 5 do the same with the first line only. Returns the number of
// lines drawn, 0 if not even one fits.
int TPDFPainter::DrawTextBox(std::string_view text, double x, double y, double width, double height, int options,
                             std::string_view breakText) {
  std::vector<TWrappedLine> lines = WrapText(text, width, breakText);
  const double th = TextHeight();
  // Lines that would pass the bottom are dropped whole. With a line height of 12, a spacing of 2
  // and a box 30 high, two lines take 26 and stay, while a third would need 40.
  auto blockHeight = [&](size_t n) { return n == 0 ? 0.0 : double(n) * th + double(n - 1) * FLineSpacing; };
  if (blockHeight(lines.size()) > height) {
    size_t fit = 0;
    while (fit + 1 < lines.size() && blockHeight(fit + 1) <= height) ++fit;
    lines.resize(fit);
  }
  if (options >= 3 && options <= 5 && lines.size() > 1) lines.resize(1);
  while (!lines.empty() && lines.back().Text.empty()) lines.pop_back();
  if (lines.empty()) return 0;
  const int vertical = options >= 3 ? options - 3 : options;
  // Measured after empty lines at the end are gone, so they don't push the visible text off its
  // place.
  const double block = blockHeight(lines.size());
  // For y = 500, a height of 100 and a block of 40, the top of the text is 470 in the middle, 500
  // at the top and 440 at the bottom.
  double top = y - (height - block) / 2;
  if (vertical == 1) top = y;
  else if (vertical == 2) top = y - height + block;
  double bx = x;
  // Centred and right aligned lines are placed from their centre or right end, so x moves to that
  // point of the box.
  if (FAlignment == 1) bx += width / 2;
  else if (FAlignment == 2) bx += width;
  // DrawTextBlock wants a baseline, which lies below the top of the first line by the upper edge
  // of the font's box.
  DrawTextBlock(lines, bx, top - TextBound(2), width);
  return static_cast<int>(lines.size());
}
