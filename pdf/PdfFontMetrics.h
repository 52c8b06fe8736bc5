// Metrics of the 14 standard PDF fonts: advance widths by character code (in
// thousandths of the text size), ascent, descent and font box. Text fonts
// are indexed in WinAnsiEncoding, Symbol and ZapfDingbats in their built-in
// encodings. The table is generated (tools/fontmetrics/gen_font_metrics.py).
#pragma once

#include <cstdint>
#include <string_view>

struct TPdfFontMetrics {
  const char* Name;
  int16_t Ascent, Descent;
  int16_t Box[4];  // left, bottom, right, top
  uint16_t Widths[256];
};

// The metrics of a standard font by its base font name, or null.
const TPdfFontMetrics* PdfStandardFontMetrics(std::string_view baseFont);
