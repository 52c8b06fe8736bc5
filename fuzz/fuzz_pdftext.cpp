// Lays out the input as text with painter settings taken from its first
// bytes: wrapping, text blocks, plain, fitted, rotated and comb boxes and
// text on an arc. The text state must survive a save and restore, and the
// whole input is also offered as a saved text-state record.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdf/PdfDocument.h"
#include "pdf/PdfPainter.h"
#include "platform/core/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TPDFDocument doc;
  static TPDFFont* font = [] {
    doc.NewBlankDocument();
    TPDFFont* f = doc.AddStandardFont(0);
    f->SetKerningPair('A', 'V', -80);
    f->SetKerningPair('T', 'o', 40);
    return f;
  }();
  constexpr size_t kHead = 16;
  if (size < kHead || size > kHead + 512) return 0;
  const uint8_t* b = data;
  const std::string text(reinterpret_cast<const char*>(data + kHead), size - kHead);

  TPDFPainter p;
  try {
    p.RestoreTextState(std::string(reinterpret_cast<const char*>(data), size));
  } catch (const EInvalidArgument&) {
  }
  p.SetFont(b[0] & 0x80 ? nullptr : font, int8_t(b[0]) % 60);
  const double width = int8_t(b[1]) * 2.0, height = int8_t(b[2]) * 2.0;
  p.SetTextCharSpacing(int8_t(b[3]) / 10.0);
  p.SetTextWordSpacing(int8_t(b[4]) / 10.0);
  p.SetTextScaling(b[5]);
  p.SetAlignment(b[6] % 7 - 1);
  const int options = b[7] % 8 - 1 + (b[8] & 1 ? 100 : 0);
  p.SetTextUnderline(b[9] % 6);
  p.SetTextHighlight(b[10] % 4);
  p.SetKerning(b[11] & 1);
  p.SetTextSpacing(int8_t(b[12]) / 4.0);
  const double angle = b[13] * 3.0;
  const int cells = b[14] % 40 - 2;
  const std::string breakText = b[15] & 1 ? "|" : "\r\n";

  (void)p.WrapText(text, width, breakText);
  (void)p.GetWrappedTextBreakString(text, width, breakText, "\n");
  p.DrawText(text, 10, 20);
  p.DrawWrappedText(text, width, breakText, 0, 100);
  p.DrawMultiLineText(text, breakText, 0, 100);
  (void)p.DrawTextBox(text, 0, 100, width, height, options % 100, breakText);
  const double size0 = p.GetTextSize();
  (void)p.FitTextBox(text, 0, 100, width, height, options, breakText);
  (void)p.FitRotatedTextBox(text, 0, 100, width, height, options, breakText, angle);
  if (p.GetTextSize() != size0) std::abort();
  p.DrawCombText(text, cells, 0, 50, width, height);
  p.DrawTextArc(text, 100, 100, height, angle, b[15] & 2);

  const std::string saved = p.SaveTextState();
  TPDFPainter q;
  q.SetFont(font, 5);
  q.RestoreTextState(saved);
  if (q.SaveTextState() != saved) std::abort();
  return 0;
}
