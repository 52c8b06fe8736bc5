// Shared test main: brings the imaging subsystems up and down around the run.
#include <gtest/gtest.h>

#include <cstdlib>

#include "imaging/model/PxModule.h"
#include "platform/core/Sync.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  MarkMainThread();
  PxImagingInitialize();
  const int rc = RUN_ALL_TESTS();
  PxImagingFinalize();
  return rc;
}
