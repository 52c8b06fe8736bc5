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
  double rows[2][2], alloc[2][2];
  for (int c = 0; c < 2; ++c) {
    for (int k = 0; k < 2; ++k) {
      MemoryThresholdOverride = k == 0 ? (int64_t(1) << 40) : 0;
      alloc[c][k] = BestOf(3, [&] { TPxBitmap b(2480, 3508, cases[c].f); });
      TPxBitmap b(2480, 3508, cases[c].f);
      int pass = 0;
      WriteThenRead(b, pass++);  // first touch
      rows[c][k] = BestOf(5, [&] { sink = sink + WriteThenRead(b, pass++); });
    }
    std::printf("%s: rows memory %.2f ms, file %.2f ms; allocation memory %.2f ms, file %.2f ms\n", cases[c].name,
                rows[c][0] * 1e3, rows[c][1] * 1e3, alloc[c][0] * 1e3, alloc[c][1] * 1e3);
  }
  for (int c = 0; c < 2; ++c) PrintRatio(cases[c].name, rows[c][1], rows[c][0]);
  PxImagingFinalize();
  return 0;
}
