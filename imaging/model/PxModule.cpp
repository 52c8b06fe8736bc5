#include "imaging/model/PxModule.h"

#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxCore.h"
#include "imaging/model/PxFileBuffer.h"

namespace {
std::vector<std::function<void()>>& Finalizers() {
  static std::vector<std::function<void()>> list;
  return list;
}
bool gInitialized = false;
}  // namespace

void PxRegisterFinalizer(std::function<void()> finalizer) { Finalizers().push_back(std::move(finalizer)); }

void PxImagingInitialize() {
  if (gInitialized) return;
  gInitialized = true;
  PxCoreInitialize();
  MemoryThresholdOverride = -1;
}

void PxImagingFinalize() {
  if (!gInitialized) return;
  auto& list = Finalizers();
  while (!list.empty()) {
    auto f = std::move(list.back());
    list.pop_back();
    if (f) f();
  }
  PxRemovePrivateTempFolder();
  PxCoreFinalize();
  gInitialized = false;
}
