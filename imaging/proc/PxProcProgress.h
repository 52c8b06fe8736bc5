// Progress reporting of the raster routines: a callback with its sender. The
// routines report after each row, only when a callback is set.
#pragma once

#include <functional>

using TPxProcProgressEvent = std::function<void(void* sender, int percent)>;

struct TPxProcProgress {
  TPxProcProgressEvent Callback;
  void* Sender = nullptr;

  bool Active() const { return static_cast<bool>(Callback); }
  // After `done` of `total` rows: Trunc(done x 100 / (total + 0.5)).
  void RowDone(int done, int total) const {
    if (Callback) Callback(Sender, static_cast<int>(done * 100.0 / (total + 0.5)));
  }
  void Percent(int percent) const {
    if (Callback) Callback(Sender, percent);
  }
};

// Convenience for routines that take an optional record.
inline void PxReportRow(const TPxProcProgress* progress, int done, int total) {
  if (progress) progress->RowDone(done, total);
}
