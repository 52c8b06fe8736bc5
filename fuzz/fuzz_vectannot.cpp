// Tag-32932 payloads become layer objects and are drawn onto small pages:
// the marks' file values (bounds, pen widths, font heights, points, images)
// must neither crash nor hang the drawing.
#include <cstdint>
#include <vector>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxImagingAnnot.h"
#include "imaging/model/PxModule.h"
#include "imaging/views/ImagoVectAnnot.h"
#include "imaging/views/PxVectObjects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    PxImagingInitialize();
    PxFormatsInitialize();
    return true;
  }();
  (void)init;
  std::vector<uint8_t> input(data, data + size);
  TPxImagingAnnot annot;
  annot.LoadFromBuffer(input.data(), static_cast<int64_t>(input.size()));
  if (annot.ObjectCount() == 0) return 0;
  TPxVectCore layer;
  CopyObjectsToVect(annot, &layer);
  TPxBitmap page(64, 64, px24RGB);
  page.Fill(0xFFFFFF);
  layer.DrawObjectsToBitmap(&page, false);
  TPxBitmap bw(64, 64, px1g);
  layer.DrawObjectsToBitmap(&bw, false);
  TPxImagingAnnot back;
  CopyObjectsFromVect(back, &layer);
  (void)back.SaveToBuffer();
  return 0;
}
