/*
 * Brings the shared imaging state up and down as a pair, guarded by one flag so that a repeated
 * call does nothing, and runs the registered finalizers before the message table and the core are
 * torn down.
 */
#include "imaging/model/PxModule.h"

#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxCore.h"
#include "imaging/model/PxFileBuffer.h"
#include "imaging/model/PxGeometry.h"
#include "imaging/model/PxICC.h"
#include "imaging/model/PxMessages.h"
#include "imaging/model/PxPlatform.h"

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
  // Set before the steps run, so a nested call returns at once.
  gInitialized = true;
  PxCoreInitialize();
  // The image utilities, in this order: message table, window placement by
  // the built-in rule, no storage threshold override, colour management,
  // cosine ramp.
  InitializeMessageTable();
  CenterWindowHook = nullptr;
  MemoryThresholdOverride = -1;
  LoadColorManagement();
  BuildCosineRamp();
}

void PxImagingFinalize() {
  if (!gInitialized) return;
  auto& list = Finalizers();
  while (!list.empty()) {
    // Taken off the list before it runs, so a finalizer may register another, which then runs
    // next.
    auto f = std::move(list.back());
    list.pop_back();
    if (f) f();
  }
  PxRemovePrivateTempFolder();
  FinalizeMessageTable();
  CenterWindowHook = nullptr;
  PxCoreFinalize();
  gInitialized = false;
}
