// Feeds the input to the PDF engine's image embedding as an image stream
// (TIFF, JPEG or Windows bitmap) and writes the document when it took it.
#include <cstdint>
#include <string>
#include <string_view>

#include "pdf/PdfDocument.h"
#include "platform/core/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TPDFTIFF::MaxDecodedBytes = int64_t(1) << 20;  // keeps each run quick
  TPDFDocument doc;
  doc.NewBlankDocument();
  // Where a full read succeeds, counting the pages (records without
  // strips) succeeds too and finds as many.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  int fullCount = -1;
  try {
    TPDFTIFF full;
    full.ParseTiff(bytes);
    fullCount = full.PageCount();
  } catch (const Exception&) {
  }
  try {
    TPDFTIFF records;
    records.ParseTiff(bytes, -1);
    if (fullCount >= 0 && records.PageCount() != fullCount) __builtin_trap();
  } catch (const Exception&) {
    if (fullCount >= 0) __builtin_trap();
  }
  TReadOnlyMemoryStream in(data, static_cast<int64_t>(size));
  TPDFImage* image = nullptr;
  try {
    image = doc.CreateImageFromStream(in, 1 + (size % 3), static_cast<int>(size % 2));
  } catch (const Exception&) {
    return 0;  // damaged input is refused with an error
  }
  if (image) {
    doc.PageTree()->AddImageResource(*image);
    doc.PageTree()->Painter().DrawImageAt(*image, 0, 792, 612, 792);
    TMemoryStream out;
    if (!doc.SaveToStream(out)) __builtin_trap();
  }
  return 0;
}
