// Start-up and shut-down of the imaging subsystems' process-wide state, in a
// fixed order. main() and the test main call these once; nothing runs from
// static constructors.
#pragma once

#include <functional>

void PxImagingInitialize();
void PxImagingFinalize();

// Other imaging libraries (formats, I/O, views) register their own start-up
// and shut-down here from their own initialise functions; finalisers run in
// reverse order of registration.
void PxRegisterFinalizer(std::function<void()> finalizer);
