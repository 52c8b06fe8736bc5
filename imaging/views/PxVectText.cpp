// Memo layout and painting (see PxVectText.h).
#include "imaging/views/PxVectText.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>


namespace {

// Converts a layout measure to int without overflow: NaN and infinities become 0, and the clamp to
// two billion either way keeps the cast within int range. Under the default rounding mode halves
// go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
int Round(double v) {
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::nearbyint(std::clamp(v, -2e9, 2e9)));
}

// Limits the size but keeps the sign, so -5000 becomes -2000.
int BoundHeight(int h) { return std::clamp(h, -PxVectMaxFontHeight, PxVectMaxFontHeight); }

TPxGlyphMetricsProc gMetricsProc = nullptr;

// The hook, when set, answers without touching the canvas; otherwise the canvas font is replaced
// as a side effect. Ascent is four fifths of the height and descent takes the remainder, so the
// two add up exactly: height 13 gives 10 and 3.
TPxGlyphMetrics Measure(TCanvas* canvas, const TFont& font, char32_t c) {
  if (gMetricsProc) return gMetricsProc(font, c);
  canvas->Font() = font;
  const std::string ch = PxU32ToUtf8(std::u32string(1, c));
  TPxGlyphMetrics m;
  const int h = canvas->TextHeight(ch);
  if (h > 0) {
    m.Width = canvas->TextWidth(ch);
    m.Ascent = h * 4 / 5;
    m.Descent = h - m.Ascent;
  } else {  // a canvas without fonts: a fixed box
    const int size = std::abs(font.Height) > 0 ? std::abs(font.Height) : 13;
    m.Width = size / 2;
    m.Ascent = size * 4 / 5;
    m.Descent = size - m.Ascent;
  }
  return m;
}

}  // namespace

void SetVectGlyphMetricsProc(TPxGlyphMetricsProc proc) { gMetricsProc = proc; }

// The margin exceeds the pen width, so an edge moved by the clamp still lies outside the visible
// canvas. With a canvas 100 wide and a pen of 1, the margin is 5 and an x2 of 5000 becomes 105.
void PxClippedRectangle(TCanvas* c, int x1, int y1, int x2, int y2) {
  const int m = std::max(4, c->Pen().Width + 4), w = c->Width(), h = c->Height();
  c->Rectangle(std::clamp(x1, -m, w + m), std::clamp(y1, -m, h + m), std::clamp(x2, -m, w + m), std::clamp(y2, -m, h + m));
}

TPxCharFormat TPxTextControl::DefaultFormat() const {
  TPxCharFormat f;
  f.SetName(Font.Name);
  f.Height = Font.Height;
  f.Style = Font.Styles();
  f.Color = Font.Color;
  f.BackColor = TextBackColor;
  f.BackStyle = TextBackStyle;
  f.Align = Alignment;
  return f;
}

void TPxTextControl::Reset(const std::optional<std::string>& text, const std::optional<std::vector<int32_t>>& indexes,
                           const std::vector<TPxCharFormat>& formats) {
  FHasText = text.has_value();
  FText = text ? PxUtf8ToU32(*text) : std::u32string();
  const int n = static_cast<int>(FText.size());
  // Starts with every index at 0, with one entry more than there are characters. A short index
  // list leaves the rest at 0, and surplus entries are ignored.
  FIndexes.assign(static_cast<size_t>(n) + 1, 0);
  if (indexes)
    for (int i = 0; i < n && i < static_cast<int>(indexes->size()); ++i) FIndexes[static_cast<size_t>(i)] = (*indexes)[static_cast<size_t>(i)];
  FFormats = formats;
  // Must come before the recount, so that index 0 has an entry to refer to. Empty text may leave
  // the list empty, which FontOf and the layout test for.
  if (FFormats.empty() && n > 0) FFormats.push_back(DefaultFormat());
  PxRecountMemoFormats(FFormats, FIndexes, n);
  FPlaced.clear();
  FLineCount = 0;
}

// Formats are looked up without a range check, so i must be a valid character index and the
// indexes must have been through Reset. With uniform formatting, or no formats, i is not used.
TFont TPxTextControl::FontOf(int i) const {
  if (UniformFormat || FFormats.empty()) {
    TFont f = Font;
    f.Height = BoundHeight(f.Height);
    return f;
  }
  const TPxCharFormat& cf = FFormats[static_cast<size_t>(FIndexes[static_cast<size_t>(i)])];
  TFont f;
  f.Name = cf.Name();
  f.Height = BoundHeight(cf.Height);
  f.SetStyles(cf.Style);
  f.Color = cf.Color;
  return f;
}

// Measuring and line breaking work in unscaled pixels; the scale is applied only when something is
// drawn, so the same text breaks at the same places at each zoom. The canvas keeps the pen, brush
// and font set here.
void TPxTextControl::LayoutAndPaint(TCanvas* canvas, int x0, int y0, int W, int H) {
  FPlaced.clear();
  FLineCount = 0;
  if (W <= 1 || H <= 1 || !canvas) return;
  const double s = std::isfinite(ScaleFactor) && ScaleFactor > 0 ? ScaleFactor : 1.0;
  // 1. The box.
  canvas->Pen() = TPen{FramePenColor, 1, static_cast<TPenStyle>(FramePenStyle), pmCopy};
  canvas->Brush() = TBrush{BoxBrushColor, static_cast<TBrushStyle>(BoxBrushStyle)};
  PxClippedRectangle(canvas, x0, y0, x0 + Round(W * s), y0 + Round(H * s));
  // 2. The text area.
  auto margin = [&](int i) { return std::isfinite(Margins[i]) ? Margins[i] : 0.0; };
  // The extra 2 leaves one pixel on each side, matched by the +1 in the origin. With W 200 and
  // side margins of 10 percent each, the text area is 158 wide and starts at 21.
  const int aw = Round(W - W * (margin(0) + margin(2)) / 100) - 2;
  const int ah = Round(H - H * (margin(1) + margin(3)) / 100) - 2;
  const int ax = Round(W * margin(0) / 100) + 1;
  const int ay = Round(H * margin(1) / 100) + 1;
  const int n = static_cast<int>(FText.size());
  // The box is already painted by now, so a memo without text still shows its frame and
  // background.
  if (n == 0 || aw <= 0) return;
  // 3. Measures per character (fonts shared per format).
  std::vector<int> cw(static_cast<size_t>(n)), asc(static_cast<size_t>(n)), desc(static_cast<size_t>(n));
  // Glyph measures by format and character.
  std::map<std::pair<int, char32_t>, TPxGlyphMetrics> cache;
  for (int i = 0; i < n; ++i) {
    // Key -1 stands for the control's own font, shared by all characters when formatting is
    // uniform.
    const int key = UniformFormat || FFormats.empty() ? -1 : FIndexes[static_cast<size_t>(i)];
    const char32_t c = FText[static_cast<size_t>(i)];
    auto it = cache.find({key, c});
    // A line feed is measured as a space: it takes no width but keeps its ascent and descent, so
    // an empty line still has height.
    if (it == cache.end()) it = cache.emplace(std::make_pair(key, c), Measure(canvas, FontOf(i), c == U'\n' ? U' ' : c)).first;
    const TPxGlyphMetrics& m = it->second;
    cw[static_cast<size_t>(i)] = c == U'\n' ? 0 : std::max(0, m.Width);
    // The fixed height goes wholly into the ascent, so line heights come out equal whatever fonts
    // are mixed, and each glyph starts at the top of its line.
    if (FixedLineHeight > 0) {
      asc[static_cast<size_t>(i)] = std::min(FixedLineHeight, PxVectMaxFontHeight);
      desc[static_cast<size_t>(i)] = 0;
    } else {
      asc[static_cast<size_t>(i)] = std::max(0, m.Ascent);
      desc[static_cast<size_t>(i)] = std::max(0, m.Descent);
    }
  }
  // Lines.
  int i = 0, y = 0, line = 0;
  while (i < n) {
    const int start = i;
    int x = 0, lastSpace = -1, j = i;
    while (j < n) {
      const char32_t c = FText[static_cast<size_t>(j)];
      if (c == U'\n') break;
      // Every line takes at least one character, however wide.
      if (j > start && x + cw[static_cast<size_t>(j)] + 2 >= aw) break;
      if (c == U' ') lastSpace = j;
      x += cw[static_cast<size_t>(j)];
      ++j;
    }
    int end;  // one past the line's last character
    bool paragraphEnd;
    if (j < n && FText[static_cast<size_t>(j)] == U'\n') {
      // The line feed belongs to the line it ends. Text ending in one therefore gets no further
      // empty line.
      end = j + 1;
      paragraphEnd = true;
    } else if (j < n) {
      // Breaks after the last space, or inside the word if the line has none. For "one two"
      // stopped at j = 5, the space at 3 gives end 4, and "two" moves down whole.
      end = lastSpace >= start ? lastSpace + 1 : j;
      paragraphEnd = false;
    } else {
      end = n;
      paragraphEnd = true;
    }
    int maxAsc = 0, maxDesc = 0;
    for (int k = start; k < end; ++k) {
      maxAsc = std::max(maxAsc, asc[static_cast<size_t>(k)]);
      maxDesc = std::max(maxDesc, desc[static_cast<size_t>(k)]);
    }
    const int lineHeight = maxAsc + maxDesc;
    // Only whole lines are placed; the first one that does not fit ends the layout, along with
    // everything after it.
    if (y + lineHeight > ah) break;  // below the text area
    // Positions and the end of the last character that is neither space nor LF.
    std::vector<double> pos(static_cast<size_t>(end - start));
    int px = 0, lastEnd = 0;
    for (int k = start; k < end; ++k) {
      pos[static_cast<size_t>(k - start)] = px;
      px += cw[static_cast<size_t>(k)];
      const char32_t c = FText[static_cast<size_t>(k)];
      if (c != U' ' && c != U'\n') lastEnd = px;
    }
    // The line's last character, which may be its space or line feed, decides the alignment for
    // the whole line.
    const uint8_t align = UniformFormat || FFormats.empty()
                              ? Alignment
                              : FFormats[static_cast<size_t>(FIndexes[static_cast<size_t>(end - 1)])].Align;
    double off = 0;
    // Trailing spaces do not count towards the line's width. With aw 100 and lastEnd 60, right
    // alignment shifts by 39 and centring by 20. Justifying multiplies positions by 100/61,
    // spreading the slack between all characters, not just at spaces; a paragraph's last line
    // stays at the left.
    if (align == 1) off = aw - lastEnd - 1;
    else if (align == 2) off = (aw - lastEnd) / 2;
    else if (align == 3 && !paragraphEnd)
      for (double& p : pos) p *= double(aw) / (lastEnd + 1);
    for (int k = start; k < end; ++k) {
      const char32_t c = FText[static_cast<size_t>(k)];
      const int cx = Round(ax + off + pos[static_cast<size_t>(k - start)]);
      // Puts mixed fonts on one baseline: with maxAsc 16, a character of ascent 10 starts 6 pixels
      // lower.
      const int top = ay + y + maxAsc - asc[static_cast<size_t>(k)];
      // Recorded before line feeds are skipped, so every character of a placed line has an entry,
      // line feeds with width 0.
      FPlaced.push_back({k, cx, ay + y, cw[static_cast<size_t>(k)], lineHeight, line});
      if (c == U'\n') continue;
      TFont f = FontOf(k);
      f.Height = Round(f.Height * s);
      // A small scale can round the height to 0, as -13 at 0.03 does; -1 keeps the font at a
      // definite, smallest size.
      if (f.Height == 0) f.Height = -1;
      TCanvasColor color = f.Color, back = TextBackColor;
      uint8_t backStyle = TextBackStyle;
      if (!UniformFormat && !FFormats.empty()) {
        const TPxCharFormat& cf = FFormats[static_cast<size_t>(FIndexes[static_cast<size_t>(k)])];
        back = cf.BackColor;
        backStyle = cf.BackStyle;
      }
      if (AlphaPass) f.Color = Font.Color;  // per-character colours are not applied
      const int sx = x0 + Round(cx * s), sy = y0 + Round(top * s);
      // The fill spans the full line height, not just the glyph. Both edges are scaled from
      // unscaled positions, so neighbouring cells in an unjustified line share the same rounded
      // edge and show no seam.
      if (backStyle != bsClear && !AlphaPass) {
        canvas->Brush() = TBrush{back, bsSolid};
        canvas->FillRect({x0 + Round(cx * s), y0 + Round((ay + y) * s), x0 + Round((cx + cw[static_cast<size_t>(k)]) * s),
                          y0 + Round((ay + y + lineHeight) * s)});
      }
      (void)color;
      canvas->Font() = f;
      // Keeps the text output from filling behind the glyph over what was just painted.
      canvas->Brush().Style = bsClear;
      canvas->TextOut(sx, sy, PxU32ToUtf8(std::u32string(1, c)));
    }
    ++line;
    y += lineHeight + LineSpacing;
    i = end;
  }
  FLineCount = line;
}

// Each record is the raw memory of a TPxCharFormat, so changing that struct changes the block
// layout. Characters past the end of formats get a default record, and surplus formats are
// dropped.
std::vector<uint8_t> PxMakeTextMemoBlock(const std::u32string& text, const std::vector<TPxCharFormat>& formats) {
  const std::string utf8 = PxU32ToUtf8(text);
  std::vector<uint8_t> block(utf8.begin(), utf8.end());
  block.push_back(0);
  for (size_t i = 0; i < text.size(); ++i) {
    const TPxCharFormat f = i < formats.size() ? formats[i] : TPxCharFormat{};
    const auto* p = reinterpret_cast<const uint8_t*>(&f);
    block.insert(block.end(), p, p + sizeof f);
  }
  return block;
}

bool PxParseTextMemoBlock(const uint8_t* data, size_t size, std::u32string& text, std::vector<TPxCharFormat>& formats) {
  text.clear();
  formats.clear();
  if (!data || size == 0) return false;
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  if (!zero || zero == data) return false;
  std::u32string t = PxUtf8ToU32(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(zero - data)));
  const size_t rest = size - static_cast<size_t>(zero - data) - 1;
  // Counts characters, not UTF-8 bytes. Dividing the remaining size avoids a product that could
  // overflow; the remainder test rejects a partial record at the end.
  if (t.empty() || rest / sizeof(TPxCharFormat) != t.size() || rest % sizeof(TPxCharFormat) != 0) return false;
  // An over-long zero would end the text early when written back.
  for (char32_t& c : t)
    if (c == 0) c = U'\uFFFD';
  std::vector<TPxCharFormat> f(t.size());
  // Copying the bytes avoids reading records in place, where they may be misaligned after text of
  // arbitrary length. The outputs are set only after all checks pass.
  std::memcpy(f.data(), zero + 1, rest);
  for (TPxCharFormat& x : f) x.RefCount = 0;
  text = std::move(t);
  formats = std::move(f);
  return true;
}
