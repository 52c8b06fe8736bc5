// Feeds arbitrary bytes to the annotation layer's stream reader. A stream
// it refuses must leave the layer as it was; one it accepts must write back
// and read again to the same bytes, and draw onto a small page.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxModule.h"
#include "imaging/views/PxVectObjects.h"
#include "platform/core/Streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool init = [] {
    PxImagingInitialize();
    PxFormatsInitialize();
    return true;
  }();
  (void)init;
  TPxVectCore layer;
  const int keep = layer.AddNewObject();
  layer.SetObjTag(keep, 42);
  TMemoryStream in;
  if (size) in.WriteBuffer(data, static_cast<int64_t>(size));
  in.SetPosition(0);
  if (!layer.LoadObjectsFromStream(in)) {
    if (layer.ObjectsCount() != 1 || layer.GetObjTag(keep) != 42) std::abort();
    return 0;
  }
  TMemoryStream once;
  layer.SaveObjectsToStream(once);
  TPxVectCore again;
  once.SetPosition(0);
  if (!again.LoadObjectsFromStream(once)) std::abort();
  TMemoryStream twice;
  again.SaveObjectsToStream(twice);
  if (twice.Size() != once.Size() || std::memcmp(twice.Memory(), once.Memory(), static_cast<size_t>(once.Size())) != 0)
    std::abort();
  TPxBitmap page(64, 64, px24RGB);
  page.Fill(0xFFFFFF);
  layer.DrawObjectsToBitmap(&page, false);
  TPxBitmap bw(64, 64, px1g);
  layer.DrawObjectsToBitmap(&bw, false);
  return 0;
}
