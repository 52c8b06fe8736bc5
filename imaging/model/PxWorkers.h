// A small set of worker threads shared by the banded pixel loops (resampling,
// drawing). The workers are started on first use and sleep between jobs, so
// a job of a millisecond or two does not pay for starting threads.
#pragma once

#include <cstdint>
#include <functional>

// Runs body(first, last) over [0, count) cut into `bands` consecutive bands
// (0: four per thread), with up to `threads` - 1 workers helping the calling
// thread. Bands are handed out one at a time and the caller takes them too,
// so a worker that is busy elsewhere or starts late never holds the call up
// beyond the band it took. Several threads may run jobs at once, and a band
// may itself call PxInBands. The first exception a band throws is rethrown
// in the caller once every band has ended. `threads` <= 1 runs the whole
// range on the calling thread.
void PxInBands(int count, int threads, const std::function<void(int, int)>& body, int bands = 0);

// Threads worth using for `bytes` bytes of pixel work: one per 2 MiB, at
// most the cores the process may run on (and 8).
int PxThreadsFor(int64_t bytes);

// How many workers the shared set has started (0 before the first job with
// more than one thread).
int PxWorkerCount();
