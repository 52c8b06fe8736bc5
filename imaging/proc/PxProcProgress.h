// Progress reporting of the raster routines: a callback taking a percentage
// (the caller's lambda carries any sender). Routines report after each row,
// only when the callback is set.
#pragma once

#include <functional>

// The same alias is declared by the resampling header.
using TPxProgressProc = std::function<void(int percent)>;

// After `done` of `total` rows: Trunc(done x 100 / (total + 0.5)).
inline void PxReportRow(const TPxProgressProc& progress, int done, int total) {
  if (progress) progress(static_cast<int>(done * 100.0 / (total + 0.5)));
}
