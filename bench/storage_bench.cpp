// Sequential row access of a Letter/A4 page at 300 dpi (2480 x 3508), memory
// storage against temporary-file storage: every row written, then every row
// read, through ScanLine. The allocation (which for file storage creates and
// reserves the file) is timed apart. Prints file/memory as the ratio.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bench/BenchUtil.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxModule.h"

namespace {
uint64_t WriteThenRead(TPxBitmap& b, int pass) {
  const int n = b.RowLength();
  for (int y = 0; y < b.Height(); ++y) std::memset(b.ScanLine(y), (y + pass) & 0xFF, static_cast<size_t>(n));
  uint64_t sum = 0;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* r = b.ScanLine(y);
    for (int i = 0; i < n; i += 64) sum += r[i];
  }
  return sum;
}
}  // namespace

int main() {
  PxImagingInitialize();
  volatile uint64_t sink = 0;
  struct Case {
    const char* name;
    TPxBitmapPixelFormat f;
  } cases[] = {{"storage_rows_24bit_file_vs_memory", px24RGB}, {"storage_rows_1bit_file_vs_memory", px1g}};
  TBenchPairs results[2];
  for (int c = 0; c < 2; ++c) {
    MemoryThresholdOverride = int64_t(1) << 40;
    TPxBitmap memory(2480, 3508, cases[c].f);
    MemoryThresholdOverride = 0;
    TPxBitmap file(2480, 3508, cases[c].f);
    int pass = 0;
    const TBenchPairs alloc = TimePairs(
        [&] {
          MemoryThresholdOverride = 0;
          TPxBitmap b(2480, 3508, cases[c].f);
        },
        [&] {
          MemoryThresholdOverride = int64_t(1) << 40;
          TPxBitmap b(2480, 3508, cases[c].f);
        },
        BenchPairCount(7));
    // A pass over a 1-bit page takes well under a millisecond: each timed run
    // makes Passes of them, so that a run lasts several milliseconds and a
    // moment of scheduling noise does not become the pair's ratio.
    const int Passes = cases[c].f == px1g ? 96 : 8;
    const TBenchPairs rows = TimePairs(
        [&] {
          for (int i = 0; i < Passes; ++i) sink = sink + WriteThenRead(file, pass++);
        },
        [&] {
          for (int i = 0; i < Passes; ++i) sink = sink + WriteThenRead(memory, pass++);
        },
        BenchPairCount(15));
    std::printf("%s: rows memory %.2f ms, file %.2f ms per pass; allocation memory %.2f ms, file %.2f ms (medians)\n",
                cases[c].name, rows.PeerMedian * 1e3 / Passes, rows.OursMedian * 1e3 / Passes,
                alloc.PeerMedian * 1e3, alloc.OursMedian * 1e3);
    results[c] = rows;
  }
  for (int c = 0; c < 2; ++c) PrintRatio(cases[c].name, results[c]);
  PxImagingFinalize();
  return 0;
}
