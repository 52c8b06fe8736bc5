// TPxTextControl, renderer half: a memo's rich text laid out line by line and
// painted onto a canvas. The annotation layer draws every memo through a
// short-lived control set up from the memo object; the in-place editing
// (keys, mouse, caret, clipboard) comes with the editors.
//
// Text is held per character (code point); each character refers to an
// entry of the format list. Reset recomputes the formats' counts from the
// indexes (an index outside the list becomes 0), so a stored count is never
// trusted.
//
// Glyphs are measured through a hook the windowing layer installs
// (SetVectGlyphMetricsProc; TImagoVect installs Qt's). Without it the
// canvas's own text measures are used, and a canvas without fonts gets a
// fixed box per character (half the height wide), so the layout runs on any
// thread and in tests of the byte level.
//
// Ownership: the control copies what it is given.
// Threads: user-interface thread when the windowing layer measures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/views/PxVectObjects.h"
#include "platform/core/Canvas.h"

class TPxTextControl {
public:
  // Settings copied from the memo object.
  TFont Font;  // face, styles, height, colour
  TCanvasColor TextBackColor = 0xFFFFFF;
  uint8_t TextBackStyle = bsSolid;
  uint8_t Alignment = 0;
  TCanvasColor BoxBrushColor = 0xFFFFFF;
  uint8_t BoxBrushStyle = bsSolid;
  TCanvasColor FramePenColor = 0;
  uint8_t FramePenStyle = psSolid;
  bool UniformFormat = true;
  bool AutoGrow = false;
  int LineSpacing = 0;
  int FixedLineHeight = 0;
  double Margins[4] = {0, 0, 0, 0};  // left, top, right, bottom, percent
  double ScaleFactor = 1.0;
  bool AlphaPass = false;

  // Adopts a text (UTF-8; nullopt: none) with its indexes and formats. A
  // missing index list gives every character format 0; a missing format
  // list (with text) one format built from the control's font, text
  // background and alignment.
  void Reset(const std::optional<std::string>& text, const std::optional<std::vector<int32_t>>& indexes,
             const std::vector<TPxCharFormat>& formats);
  // The format the control's own settings describe.
  TPxCharFormat DefaultFormat() const;

  // Lays out and paints at (x0, y0) a box of width x height unscaled pixels
  // (scaled by ScaleFactor on the canvas). Nothing when either is 1 or less.
  void LayoutAndPaint(TCanvas* canvas, int x0, int y0, int width, int height);

  // What the last layout placed, in unscaled pixels relative to the box.
  struct TPlaced {
    int Index;  // character index
    int X, Top, Width, Height;
    int Line;
  };
  const std::vector<TPlaced>& Placed() const { return FPlaced; }
  int LineCount() const { return FLineCount; }
  int Length() const { return static_cast<int>(FText.size()); }
  const std::vector<TPxCharFormat>& Formats() const { return FFormats; }
  const std::vector<int32_t>& Indexes() const { return FIndexes; }
  bool HasText() const { return FHasText; }

private:
  TFont FontOf(int charIndex) const;

  std::u32string FText;
  bool FHasText = false;
  std::vector<int32_t> FIndexes;
  std::vector<TPxCharFormat> FFormats;
  std::vector<TPlaced> FPlaced;
  int FLineCount = 0;
};

struct TPxGlyphMetrics {
  int Width = 0, Ascent = 0, Descent = 0;
};
using TPxGlyphMetricsProc = TPxGlyphMetrics (*)(const TFont& font, char32_t c);
void SetVectGlyphMetricsProc(TPxGlyphMetricsProc proc);

// Canvas Rectangle (x2, y2 exclusive) with its corners cut down to the
// canvas grown by the pen width: the same pixels, without walking an outline
// far outside.
void PxClippedRectangle(TCanvas* canvas, int x1, int y1, int x2, int y2);

// Largest font height (pixels) the layer draws text with; larger stored
// heights are drawn at this size.
constexpr int PxVectMaxFontHeight = 2000;

// The memo editor's "IMAGO TEXTMEMO" clipboard block: the characters in
// UTF-8, a zero byte, then one 280-byte format record per character.
std::vector<uint8_t> PxMakeTextMemoBlock(const std::u32string& text, const std::vector<TPxCharFormat>& formats);
// Reads a block. False (text and formats left empty) unless the text is not
// empty and exactly one record per character follows its zero byte. The
// records' counts are cleared.
bool PxParseTextMemoBlock(const uint8_t* data, size_t size, std::u32string& text, std::vector<TPxCharFormat>& formats);
