// The painter's fitted, rotated and comb text boxes, text on an arc, the
// saved text-state record and HTML text handed to a renderer.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "pdf/PdfPainter.h"
#include "platform/core/Exceptions.h"

namespace {
constexpr double kPi = 3.14159265358979323846;

// Round-trip number text, independent of the locale.
std::string ExactNumber(double v) {
  char buf[64];
  // Without a precision, to_chars writes the shortest text that from_chars turns back into the
  // same double.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The whole string must be a number, so "12pt" fails. The finite test is needed because from_chars
// also accepts "inf" and "nan".
bool ParseNumber(const std::string& s, double& v) {
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

bool ParseInt(const std::string& s, int& v) {
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Field text with tab, line breaks and the backslash escaped, so any state
// text survives inside the tab-separated record.
std::string EscapeField(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// The inverse of EscapeField. A lone backslash at the end or an unknown escape is refused, and out
// then holds only the part read so far.
bool UnescapeField(const std::string& s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i >= s.size()) return false;
    switch (s[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return false;
    }
  }
  return true;
}

constexpr const char* kStateTag = "QTS1";
// The tag and 25 values. It must agree with the list in SaveTextState and the indexes in
// RestoreTextState.
constexpr size_t kStateFields = 26;
}  // namespace

// The separator follows the last line too. With "|" as break text and "/" as separator, a line "a"
// ended by a break and a last line "b" give "a|/b/".
std::string TPDFPainter::GetWrappedTextBreakString(std::string_view text, double width, std::string_view breakText,
                                                   std::string_view separator) const {
  std::string out;
  for (const auto& l : WrapText(text, width, breakText)) {
    out += l.Text;
    if (l.EndedByBreak) out.append(breakText);
    out.append(separator);
  }
  return out;
}

// ---------------------------------------------------------------- rotated and fitted boxes

int TPDFPainter::InRotatedFrame(double x, double y, double angle, const std::function<int()>& draw) {
  const int keep = FPrecision;
  // The matrices and their inverses cancel only as well as their written digits allow; coarse
  // rounding would shift whatever follows on the page.
  FPrecision = 8;
  const double a = angle * kPi / 180, c = std::cos(a), s = std::sin(a);
  AppendLine("1 0 0 1 " + Num(x) + Num(y) + "cm");
  AppendLine(Num(c) + Num(s) + Num(-s) + Num(c) + " 0 0 cm");
  const int n = draw();
  // Undone in reverse order, first the turn and then the move. The inverse of a rotation just
  // swaps the signs of the sines.
  AppendLine(Num(c) + Num(-s) + Num(s) + Num(c) + " 0 0 cm");
  AppendLine("1 0 0 1 " + Num(-x) + Num(-y) + "cm");
  FPrecision = keep;
  Store();
  return n;
}

// The box turns about the point (x, y), not about its centre.
int TPDFPainter::DrawRotatedTextBox(std::string_view text, double x, double y, double width, double height,
                                    int options, std::string_view breakText, double angle) {
  return InRotatedFrame(x, y, angle, [&] { return DrawTextBox(text, 0, 0, width, height, options, breakText); });
}

// Draws the text at the largest size the search finds to fit, never above the current one. Adding
// 100 to the options also forbids cutting words: 102 is box option 2 without cut words. Options 3
// to 5 are single-line boxes, fitted by width first and then by height. The painter's own size is
// put back at the end.
int TPDFPainter::FitTextBox(std::string_view text, double x, double y, double width, double height, int options,
                            std::string_view breakText) {
  const bool noCut = options >= 100;
  const int box = noCut ? options - 100 : options;
  const bool singleLine = box >= 3 && box <= 5;
  TPDFFont* const font = FFont;
  const double keepSize = FTextSize, keepUnderlineWidth = FUnderlineWidth, keepUnderlineOffset = FUnderlineOffset;
  const std::string keepFontText = FFontText;
  double size = keepSize;
  // The underline width and offset are put back after each SetFont, so trying out sizes leaves the
  // caller's underline as it was.
  auto setSize = [&](double s) {
    size = s;
    SetFont(font, s);
    FUnderlineWidth = keepUnderlineWidth;
    FUnderlineOffset = keepUnderlineOffset;
  };
  // The character spacing behind the last character takes no visible room, so it is taken off the
  // measured width. With FScaling 50 and FCharSpacing 2 that is 1.
  const double lastSpacing = FScaling / 100 * FCharSpacing;
  // A single-line box is measured by the text before the first break. If there is none, find
  // returns npos and min turns that into the whole length.
  const std::string_view firstLine =
      breakText.empty() ? text : text.substr(0, std::min(text.size(), text.find(breakText)));

  // One search: shrink by the step while too big; once it fits, step back
  // up and refine the step tenfold, never growing above the cap. The number
  // of measurements is bounded, so the search may stop on a size not yet
  // measured or found too big: it then falls back to the largest size seen
  // to fit.
  auto search = [&](auto tooBig, double cap) {
    // Example: from size 12 with 7.3 as the largest fit, the search tries 12, 2, 12, then 11 down
    // to 7, then 8 down to 7.3 in tenths, then 7.4 down to about 7.3 in hundredths. A bestFit of
    // -1 means that nothing has fitted yet.
    double step = 10, bestFit = -1;
    bool fits = false;
    for (int measured = 0; measured < 30; ++measured) {
      fits = !tooBig();
      if (!fits) {
        // Keeps the size above zero: at size 8 with step 10 the step becomes 2, and 6 is tried
        // next.
        if (size - step <= 0) step = size / 4;
        setSize(size - step);
        continue;
      }
      bestFit = std::max(bestFit, size);
      // The steps run 10, 1, 0.1 and 0.01; a fit found with the last one ends the search.
      if (step / 10 < 0.009) break;
      const double grown = std::min(size + step, cap);
      step /= 10;
      // At the cap the size stays and fits stays true, while the step still shrinks. A text that
      // fits at once is thus measured four times and keeps its size.
      if (grown == size) continue;
      setSize(grown);
      fits = false;
    }
    if (!fits && bestFit > 0) setSize(bestFit);
  };
  double cap = keepSize;
  if (singleLine) {
    search([&] { return TextWidth(firstLine) - lastSpacing > width; }, cap);
    // The height pass must not undo what the width pass found.
    cap = std::min(cap, size);
  }
  search(
      [&] {
        if (singleLine) return TextHeight() > height;
        // Wrapped anew for each size, because the line breaks move with it.
        const std::vector<TWrappedLine> lines = WrapText(text, width, breakText);
        if (noCut && std::any_of(lines.begin(), lines.end(), [](const TWrappedLine& l) { return l.WordCut; }))
          return true;
        // Spacing lies only between lines: three lines of height 10 with FLineSpacing 2 need 34.
        const double n = double(lines.size());
        return n * TextHeight() + (n - 1) * FLineSpacing > height;
      },
      cap);
  const int drawn = DrawTextBox(text, x, y, width, height, box, breakText);
  // Back to the painter's own size exactly (even one SetFont would not
  // accept); the next text writes it again.
  FTextSize = keepSize;
  FFontText = keepFontText;
  FPendingFlags[pFont] = FPendingFlags[pTextColor] = FPendingFlags[pFillColor] = true;
  return drawn;
}

int TPDFPainter::FitRotatedTextBox(std::string_view text, double x, double y, double width, double height,
                                   int options, std::string_view breakText, double angle) {
  return InRotatedFrame(x, y, angle, [&] { return FitTextBox(text, 0, 0, width, height, options, breakText); });
}

// Puts one byte of the text into each cell, centred; bytes beyond the number of cells are dropped.
// With a width of 100 and 5 cells, the third character's cell starts at x + 40. Since FitTextBox
// puts the size back each time, one shrunken character does not make the next ones smaller.
void TPDFPainter::DrawCombText(std::string_view text, int cells, double x, double y, double width, double height) {
  if (cells <= 0 || width <= 0) return;
  const double cell = width / cells;
  const int keepAlignment = FAlignment;
  FAlignment = 1;
  const size_t n = std::min(text.size(), size_t(cells));
  // Single-line fitting (options 3) also shrinks a glyph wider than its cell.
  for (size_t i = 0; i < n; ++i) FitTextBox(text.substr(i, 1), x + double(i) * cell, y, cell, height, 3, {});
  FAlignment = keepAlignment;
}

// ---------------------------------------------------------------- text on an arc

void TPDFPainter::DrawTextArc(std::string_view text, double cx, double cy, double radius, double angle,
                              bool inside) {
  // Written as a negation so that a radius that is not a number is refused too.
  if (!(radius > 0) || !std::isfinite(radius) || text.empty()) return;
  // Length along the arc divided by the radius gives the angle: a width of 157 on radius 100 is
  // 1.57, about a quarter turn.
  const double total = TextWidth(text) / radius;  // radians
  const double a0 = angle * kPi / 180;
  // Outside runs clockwise (angles fall), inside counter-clockwise.
  const double dir = inside ? 1 : -1;
  // The given angle is where the text starts; alignment 1 centres the text on it and alignment 2
  // ends it there.
  double start = a0;
  if (FAlignment == 1) start = a0 - dir * total / 2;
  else if (FAlignment == 2) start = a0 - dir * total;
  const int keepAlignment = FAlignment;
  // The positions computed below are left ends, so the characters must be drawn left-aligned; the
  // alignment has already gone into start.
  FAlignment = 0;
  double done = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string_view ch = text.substr(i, 1);
    const double w = TextWidth(ch);
    // Each character is placed by its middle. Outside, centred at 90 degrees with radius 100 and a
    // total width of 20, start is 0.1 radians left of the top, and a first character 10 wide has
    // its middle 0.05 left of it.
    const double mid = start + dir * (done + w / 2) / radius;
    // Direction of writing at the character's middle, and its left end.
    const double tx = inside ? -std::sin(mid) : std::sin(mid), ty = inside ? std::cos(mid) : -std::cos(mid);
    // From the point on the arc, half the width back along the direction of writing gives the left
    // end, so the character touches the circle at its middle.
    const double px = cx + radius * std::cos(mid) - tx * w / 2, py = cy + radius * std::sin(mid) - ty * w / 2;
    // Outside text is upright at the top (90 - 90 = 0), inside text at the bottom (-90 + 90 = 0).
    const double turn = (mid * 180 / kPi) + (inside ? 90 : -90);
    DrawRotatedText(ch, turn, px, py);
    done += w;
  }
  FAlignment = keepAlignment;
}

// ---------------------------------------------------------------- text state record

std::string TPDFPainter::SaveTextState() const {
  // The order is the record format, since RestoreTextState reads by index. The font goes in by
  // name, empty if none is set, because a pointer would mean nothing later. Scaling, rise and
  // spacing are kept both as numbers and as the painter's texts, so neither has to be rebuilt from
  // the other.
  std::vector<std::string> f = {kStateTag,
                                FFont ? FFont->Name() : std::string(),
                                ExactNumber(FTextSize),
                                FFontText,
                                FTextColor,
                                FScalingText,
                                FRiseText,
                                FSpacingText,
                                FHighlightColor,
                                FUnderlineColor,
                                ExactNumber(FScaling),
                                ExactNumber(FRise),
                                ExactNumber(FCharSpacing),
                                ExactNumber(FWordSpacing),
                                std::to_string(FTextMode),
                                std::to_string(FAlignment),
                                ExactNumber(FLineSpacing),
                                std::to_string(FUnderlineKind),
                                std::to_string(FHighlightKind),
                                ExactNumber(FUnderlineDash),
                                ExactNumber(FUnderlineGap),
                                ExactNumber(FUnderlineWidth),
                                ExactNumber(FUnderlineOffset),
                                FKerningOn ? "1" : "0",
                                ExactNumber(FCursorX),
                                ExactNumber(FCursorY)};
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) {
    if (i) out += '\t';
    out += EscapeField(f[i]);
  }
  return out;
}

// The record is split before it is unescaped: tabs within values are escaped, so a raw tab can
// only be a separator. Empty fields are kept and count towards the total.
void TPDFPainter::RestoreTextState(const std::string& record) {
  std::vector<std::string> raw;
  size_t start = 0;
  for (;;) {
    const size_t tab = record.find('\t', start);
    raw.push_back(record.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  const auto bad = [] { return EInvalidArgument("The text state record is malformed"); };
  // The count is tested first, which makes the fixed indexes below valid.
  if (raw.size() != kStateFields || raw[0] != kStateTag) throw bad();
  std::vector<std::string> f(raw.size());
  for (size_t i = 0; i < raw.size(); ++i)
    if (!UnescapeField(raw[i], f[i])) throw bad();
  // Everything is parsed into locals first, so a bad record changes nothing.
  TPDFFont* font = nullptr;
  // An empty name restores the state of having no font. Otherwise the name must belong to a font
  // this painter already knows, and the first match is taken.
  if (!f[1].empty()) {
    const auto it = std::find_if(FKnownFonts.begin(), FKnownFonts.end(),
                                 [&](const TPDFFont* k) { return k->Name() == f[1]; });
    if (it == FKnownFonts.end()) throw EInvalidArgument("The text state names an unknown font: " + f[1]);
    font = *it;
  }
  double size, scaling, rise, charSp, wordSp, lineSp, dash, gap, ulWidth, ulOffset, curX, curY;
  int mode, alignment, ulKind, hlKind, kerning;
  // The mode must be one of PDF's text rendering modes, 0 to 7, and kerning 0 or 1. The locals are
  // used only after this whole test has passed.
  if (!ParseNumber(f[2], size) || !ParseNumber(f[10], scaling) || !ParseNumber(f[11], rise) ||
      !ParseNumber(f[12], charSp) || !ParseNumber(f[13], wordSp) || !ParseInt(f[14], mode) ||
      !ParseInt(f[15], alignment) || !ParseNumber(f[16], lineSp) || !ParseInt(f[17], ulKind) ||
      !ParseInt(f[18], hlKind) || !ParseNumber(f[19], dash) || !ParseNumber(f[20], gap) ||
      !ParseNumber(f[21], ulWidth) || !ParseNumber(f[22], ulOffset) || !ParseInt(f[23], kerning) ||
      !ParseNumber(f[24], curX) || !ParseNumber(f[25], curY) || mode < 0 || mode > 7 || (kerning != 0 && kerning != 1))
    throw bad();
  // Nothing from here on can be refused, so the state changes as a whole.
  FFont = font;
  FTextSize = size;
  FFontText = f[3];
  FTextColor = f[4];
  FScalingText = f[5];
  FRiseText = f[6];
  FSpacingText = f[7];
  FHighlightColor = f[8];
  FUnderlineColor = f[9];
  FScaling = scaling;
  FRise = rise;
  FCharSpacing = charSp;
  FWordSpacing = wordSp;
  FTextMode = mode;
  FAlignment = alignment;
  FLineSpacing = lineSp;
  FUnderlineKind = ulKind;
  FHighlightKind = hlKind;
  FUnderlineDash = dash;
  FUnderlineGap = gap;
  FUnderlineWidth = ulWidth;
  FUnderlineOffset = ulOffset;
  FKerningOn = kerning == 1;
  FCursorX = curX;
  FCursorY = curY;
  // The page content still has the earlier settings in force, so they are all marked for writing
  // before the next text.
  FPendingFlags[pFont] = FPendingFlags[pTextColor] = FPendingFlags[pFillColor] = FPendingFlags[pScaling] =
      FPendingFlags[pRise] = FPendingFlags[pSpacing] = FPendingFlags[pMode] = true;
}

// ---------------------------------------------------------------- HTML text

void TPDFPainter::SetHTMLFonts(TPDFFont* normal, TPDFFont* bold, TPDFFont* italic, TPDFFont* boldItalic) {
  // Null entries are kept in the set of four but not added to the known fonts. The others are
  // added once each, so that RestoreTextState can find them by name.
  FHTMLFonts = {normal, bold, italic, boldItalic};
  for (TPDFFont* f : {normal, bold, italic, boldItalic})
    if (f && std::find(FKnownFonts.begin(), FKnownFonts.end(), f) == FKnownFonts.end()) FKnownFonts.push_back(f);
}

// Common path of the HTML methods. With draw false the renderer is only asked for the height, and
// Store is not called. Throws if no renderer is set.
double TPDFPainter::RenderHTML(std::string_view html, const TPDFTextBox& box, bool draw) {
  if (!FHTMLRenderer) throw EInvalidOperation("No HTML text renderer is set");
  FHTMLBox = box;
  const double h = FHTMLRenderer->Render(*this, html, FHTMLFonts, FHTMLBox, draw);
  if (draw) Store();
  return h;
}

void TPDFPainter::DrawHTMLText(std::string_view html, double x, double y, double width) {
  RenderHTML(html, {x, y, width, 0}, true);
}

double TPDFPainter::DrawHTMLTextBox(std::string_view html, double x, double y, double width, double height) {
  return RenderHTML(html, {x, y, width, height}, true);
}

// Measures at the origin, because only the width is given and nothing is to be drawn.
double TPDFPainter::GetHTMLTextHeight(std::string_view html, double width) {
  return RenderHTML(html, {0, 0, width, 0}, false);
}
