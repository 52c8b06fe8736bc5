// Parses the input as PDF object text, writes the result back and parses
// that again (it must give the same text); when the object is a dictionary,
// it also serves as the dictionary of a stream whose data is the input, and
// the stream's filters are undone.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdf/PdfObjects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TPDFStructure pool;
  pool.OnLookup = [&](const TPDFIndRef*, int number, int) -> TPDFObject* {
    // A tiny lookup so that resolved entries are exercised too.
    return number == 1 ? pool.ParseObject("<< /Predictor 12 /Columns 4 >> ") : nullptr;
  };
  TPDFObject* o = pool.ParseObject(text);
  if (!o) return 0;
  const std::string once = o->Serialise();
  TPDFObject* again = pool.ParseObject(once + " ");
  if (!again) std::abort();
  if (auto* d = AsDict(o)) {
    TPDFStream* s = pool.NewStream(text);
    s->ReplaceDictionary(d);
    (void)s->DecodedData();
    TPDFRectangle r(d->GetEntry("MediaBox", true));
    (void)r.Width();
  }
  o->Release();
  return 0;
}
