// Feeds arbitrary bytes to the imaging-annotation block reader. Whatever it
// accepts must save and load back to the same marks.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxImagingAnnot.h"
#include "imaging/model/PxModule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    PxImagingInitialize();
    return true;
  }();
  (void)init;
  // An exact-size copy, so that any read past the end is caught.
  std::vector<uint8_t> input(data, data + size);
  TPxImagingAnnot annot;
  annot.LoadFromBuffer(input.data(), static_cast<int64_t>(input.size()));
  if (annot.ObjectCount() == 0) return 0;
  // The font height of text marks is rescaled on loading; a saved and reloaded
  // list at the same resolution must stay as it is.
  const std::vector<uint8_t> saved = annot.SaveToBuffer();
  TPxImagingAnnot back;
  if (!back.LoadFromBuffer(saved.data(), static_cast<int64_t>(saved.size()))) std::abort();
  if (back.ObjectCount() != annot.ObjectCount()) std::abort();
  for (int i = 0; i < annot.ObjectCount(); ++i) {
    const TPxImagingObject* a = annot.Object(i);
    const TPxImagingObject* b = back.Object(i);
    if (a->MarkAttributes != b->MarkAttributes || a->MarkPoints != b->MarkPoints) std::abort();
    if (a->MarkText != b->MarkText) std::abort();
    if (bool(a->MarkImage) != bool(b->MarkImage)) std::abort();
  }
  return 0;
}
