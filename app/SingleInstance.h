// The per-user lock that keeps Quillet to one running copy: the file
// "Quillet.lock" in $XDG_RUNTIME_DIR (else in the private cache folder),
// held with flock for the life of the process. The kernel releases it when
// the process ends, so a crashed run never blocks the next start.
// Threads: any.
#pragma once

#include <string>

enum TInstanceLock { ilAcquired, ilTaken, ilFailed };

// Takes the lock "name" ("Quillet"); the descriptor is kept open until the
// process ends. `lockPath` receives the file used.
TInstanceLock AcquireInstanceLock(const std::string& name, std::string* lockPath = nullptr);
