// Shared test main: brings the imaging subsystems up and down around the run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "imaging/model/PxModule.h"
#include "platform/core/Sync.h"

// A process that scanned from SANE's test devices skips the leak checker's
// pass at exit. The library stops a device's reader thread by cancelling it
// at any instruction; cancelled inside the allocator, the thread leaves an
// allocator lock held for good, and the pass at exit, which takes every
// allocator lock, then waits for ever (seen under heavy load). Only these
// processes give up the check; every other test keeps it.
extern "C" int __lsan_is_turned_off() { return std::getenv("SANE_CONFIG_DIR") ? 1 : 0; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // PDF previews (the facade's and those of the pxtool runs the tests
  // start) are drawn by this build's preview worker.
  setenv("QUILLET_PREVIEW", QUILLET_BINARY_DIR "/app/QuilletPreview", 0);
  MarkMainThread();
  PxImagingInitialize();
  const int rc = RUN_ALL_TESTS();
  PxImagingFinalize();
  return rc;
}
