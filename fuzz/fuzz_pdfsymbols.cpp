// Symbol encoders and their painter operations on arbitrary text: the
// first byte picks the symbology, options, rotation and Data Matrix size.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf/PdfBarcodes.h"
#include "pdf/PdfDataMatrix.h"
#include "pdf/PdfPainter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const uint8_t sel = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  TBarcodePattern pattern;
  if (EncodeBarcode(text, 1 + sel % 5, (sel >> 3) & 3, pattern)) {
    for (const auto& b : pattern.Bars)
      if (b.Start < 0 || b.Width <= 0 || b.Start + b.Width > pattern.Modules) __builtin_trap();
  }
  TDataMatrixSymbol symbol;
  const int dmSize = sel % 31;
  if (DataMatrixEncode(text, dmSize, symbol) &&
      symbol.Modules.size() != static_cast<size_t>(symbol.Rows) * static_cast<size_t>(symbol.Cols))
    __builtin_trap();
  if (size <= 64) {
    TPDFPainter painter;
    painter.DrawBarcode(text, 1 + sel % 5, (sel >> 3) & 3, (sel >> 5) & 3, 10, 100, 200, 50);
    painter.DrawDataMatrixSymbol(text, dmSize % 10, 2, 10, 300);  // sizes up to 26x26: quick runs
  }
  return 0;
}
