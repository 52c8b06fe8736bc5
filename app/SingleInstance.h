// The per-user lock that keeps Quillet to one running copy: the file
// "Quillet.lock" in $XDG_RUNTIME_DIR (else in the private cache folder),
// held with flock until ReleaseInstanceLock or the end of the process. The
// kernel releases it when the process ends, so a crashed run never blocks
// the next start; the program releases it itself before it ends, as a
// process it started without a new program (a scanner backend's reader)
// would hold it on.
// Threads: any.
#pragma once

#include <string>

enum TInstanceLock { ilAcquired, ilTaken, ilFailed };

// Takes the lock "name" ("Quillet"); the descriptor is kept open until the
// process ends. `lockPath` receives the file used.
TInstanceLock AcquireInstanceLock(const std::string& name, std::string* lockPath = nullptr);
// Gives the lock up (nothing when none is held).
void ReleaseInstanceLock();
