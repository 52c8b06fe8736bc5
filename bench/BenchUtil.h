// Timing helpers shared by the benchmarks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "imaging/model/PxBitmap.h"

// One case timed as interleaved pairs: after a warm-up run of each side, ours
// and the peer run in turn (the side that goes first alternates from pair to
// pair), so both see the same machine. The figure is the median of the pair
// ratios ours/peer; Min and Max are the extremes of those ratios.
struct TBenchPairs {
  bool Ok = false;                 // every run of both sides succeeded
  std::vector<double> OursTimes;   // seconds, one per pair
  std::vector<double> PeerTimes;
  double Ratio = 0, Min = 0, Max = 0;
  double OursMedian = 0, PeerMedian = 0;
};

// Pairs after the warm-up: QUILLET_BENCH_PAIRS when set (at least 7), else
// `fallback` (at least 7).
int BenchPairCount(int fallback = 9);

// In-process sides. A side returns false when it failed. oursSetup (may be
// empty) runs before every run of ours, untimed.
TBenchPairs TimePairs(const std::function<bool()>& ours, const std::function<bool()>& peer, int pairs = 0,
                      const std::function<void()>& oursSetup = nullptr);
TBenchPairs TimePairs(const std::function<void()>& ours, const std::function<void()>& peer, int pairs = 0);
// Whole processes: shell commands (output thrown away); a non-zero exit status
// is a failure.
TBenchPairs TimeCommandPairs(const std::string& ours, const std::string& peer, int pairs = 0);
// Runs a shell command once: its wall-clock time in seconds, -1 when it fails.
double TimeCommand(const std::string& command);

// The median of the values (0 when empty).
double Median(std::vector<double> v);
// Recomputes Ratio, Min and Max from the two time lists of equal length.
void SetPairRatios(TBenchPairs& r);

// Prints "RATIO <name> <median ours/peer> min <m> max <M> pairs <n>", or
// "RATIO <name> n/a" when the case could not be measured.
void PrintRatio(const std::string& name, const TBenchPairs& r);
std::string PxtoolBinary();
bool ToolAvailable(const std::string& name);

// A 2480 x 3508 page that looks scanned: light paper, dark text-like blocks
// and rules, a colour photo area (px24RGB) or its bilevel form (px1g).
void MakeScannedPage(TPxBitmap& page, TPxBitmapPixelFormat fmt);
