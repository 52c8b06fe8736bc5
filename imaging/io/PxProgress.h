// The progress record every load and save builds on its stack and hands to a
// format reader or writer: where to report progress, how to count, and the
// aborting flag shared with the component that started the work.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

class TImagoIO;

// Called with the sender and a percentage (0..100).
using TPxProgressHandler = std::function<void(TImagoIO* sender, int percent)>;

struct TPxProgressRec {
  // Empty for a parameters-only read: such reads report nothing.
  TPxProgressHandler Callback;
  TImagoIO* Sender = nullptr;
  // Running count and two more working integers for the reader's own use.
  int Count = 0;
  int Value1 = 0;
  int Value2 = 0;
  // 100 divided by the reader's number of units (usually rows).
  double PerUnit = 0.0;
  // The component's aborting flag; nil means the record's own flag is used.
  std::atomic<uint8_t>* Aborting = nullptr;

  TPxProgressRec() = default;
  TPxProgressRec(const TPxProgressRec&) = delete;
  TPxProgressRec& operator=(const TPxProgressRec&) = delete;

  // True when the work is to stop (set by the component, or by bad data).
  bool Aborted() const { return Flag().load(std::memory_order_relaxed) != 0; }
  // Marks the data as bad / the work as abandoned.
  void SetAborting() { Flag().store(1, std::memory_order_relaxed); }
  void ClearAborting() { Flag().store(0, std::memory_order_relaxed); }

  // Sets the number of units the work has (PerUnit := 100 / units).
  void SetUnits(int units) { PerUnit = units > 0 ? 100.0 / units : 0.0; }
  // Reports Count x PerUnit, truncated, through the callback when there is one.
  void Report() { Percent(static_cast<int>(Count * PerUnit)); }
  // Advances Count by one and reports.
  void Step() {
    ++Count;
    Report();
  }
  void Percent(int percent) {
    if (Callback) Callback(Sender, percent);
  }

private:
  std::atomic<uint8_t>& Flag() const { return Aborting ? *Aborting : FOwn; }
  mutable std::atomic<uint8_t> FOwn{0};
};
