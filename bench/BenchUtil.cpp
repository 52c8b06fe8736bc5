/*
 * Times two rival pieces of work in alternating pairs and reduces the times to ratios, and draws
 * the page the benchmarks feed them. The command and void forms wrap their sides as bool callables
 * and go through one timing loop, which collects the times and then has the ratios computed from
 * them.
 */
#include "bench/BenchUtil.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>

namespace {
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

int BenchPairCount(int fallback) {
  int n = fallback;
  // Text that is not a number gives 0 from atoi, and the floor lifts it to 7; "12" gives 12.
  if (const char* e = std::getenv("QUILLET_BENCH_PAIRS"); e && *e) n = std::atoi(e);
  return std::max(n, 7);
}

// Takes a copy, so sorting leaves the caller's times in pair order. {9, 1, 4, 2} gives (2 + 4) / 2
// = 3.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void SetPairRatios(TBenchPairs& r) {
  std::vector<double> ratios;
  // Times are matched by index, and a pair whose peer time is not above 0 is left out. Ok is only
  // ever cleared here, so the caller sets it first.
  for (size_t i = 0; i < r.OursTimes.size() && i < r.PeerTimes.size(); ++i)
    if (r.PeerTimes[i] > 0) ratios.push_back(r.OursTimes[i] / r.PeerTimes[i]);
  if (ratios.empty()) {
    r.Ok = false;
    return;
  }
  r.Ratio = Median(ratios);
  r.Min = *std::min_element(ratios.begin(), ratios.end());
  r.Max = *std::max_element(ratios.begin(), ratios.end());
  r.OursMedian = Median(r.OursTimes);
  r.PeerMedian = Median(r.PeerTimes);
}

TBenchPairs TimePairs(const std::function<bool()>& ours, const std::function<bool()>& peer, int pairs,
                      const std::function<void()>& oursSetup) {
  if (pairs <= 0) pairs = BenchPairCount();
  TBenchPairs r;
  auto timed = [&](const std::function<bool()>& side) {
    // The side is recognised by its address, so it must be passed by reference. Setup runs before
    // the clock starts.
    if (&side == &ours && oursSetup) oursSetup();
    const double t0 = Now();
    const bool ok = side();
    const double s = Now() - t0;
    return ok ? s : -1.0;
  };
  // Warm-up: caches, page faults of first use, lazily loaded libraries.
  if (timed(ours) < 0 || timed(peer) < 0) return r;
  for (int i = 0; i < pairs; ++i) {
    double a, b;
    if (i % 2 == 0) {
      a = timed(ours);
      b = timed(peer);
    } else {
      b = timed(peer);
      a = timed(ours);
    }
    if (a < 0 || b < 0) return r;
    r.OursTimes.push_back(a);
    r.PeerTimes.push_back(b);
  }
  r.Ok = true;
  SetPairRatios(r);
  return r;
}

TBenchPairs TimePairs(const std::function<void()>& ours, const std::function<void()>& peer, int pairs) {
  // The explicit bool type selects the other overload; a bare lambda would fit both.
  return TimePairs(std::function<bool()>([&ours] { ours(); return true; }),
                   std::function<bool()>([&peer] { peer(); return true; }), pairs);
}

double TimeCommand(const std::string& command) {
  const double t0 = Now();
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return -1;
  return Now() - t0;
}

TBenchPairs TimeCommandPairs(const std::string& ours, const std::string& peer, int pairs) {
  return TimePairs(std::function<bool()>([&ours] { return TimeCommand(ours) >= 0; }),
                   std::function<bool()>([&peer] { return TimeCommand(peer) >= 0; }), pairs);
}

void PrintRatio(const std::string& name, const TBenchPairs& r) {
  if (!r.Ok) {
    std::printf("RATIO %s n/a\n", name.c_str());
    return;
  }
  std::printf("RATIO %s %.4f min %.4f max %.4f pairs %zu\n", name.c_str(), r.Ratio, r.Min, r.Max,
              r.OursTimes.size());
  std::fflush(stdout);
}

std::string PxtoolBinary() {
  const char* p = std::getenv("PXTOOL");
  if (p && *p) return p;
  return std::string(QUILLET_BINARY_DIR) + "/tools/pxtool/pxtool";
}

bool ToolAvailable(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A scanned-looking page: light paper, dark text-like blocks and rules,
// a colour photo area.
void MakeScannedPage(TPxBitmap& page, TPxBitmapPixelFormat fmt) {
  const int W = 2480, H = 3508;
  page.Allocate(W, H, fmt);
  uint32_t seed = 12345;
  // The fixed seed and 32-bit wraparound give the same page on every run.
  auto rnd = [&]() { return seed = seed * 1664525u + 1013904223u; };
  for (int y = 0; y < H; ++y) {
    uint8_t* r = page.ScanLine(y);
    const bool textLine = (y / 40) % 2 == 0 && y > 300 && y < 3200;
    for (int x = 0; x < W; ++x) {
      // The top four bits give 0 to 15, so 6 of 16 draws make ink. The generator advances only
      // where the earlier tests hold.
      bool ink = textLine && x > 200 && x < 2280 && ((x / 23 + y / 40) % 5 != 0) && (rnd() >> 28) < 6;
      if (x % 600 == 0 || y % 900 == 0) ink = true;
      const bool photo = y > 1200 && y < 2000 && x > 400 && x < 2000;
      if (fmt == px1g) {
        // A set bit is paper, highest bit leftmost: x = 10 sets 0x20 in byte 1. Ink stays 0, which
        // relies on rows being zero after Allocate.
        if (!ink && !(photo && ((x ^ y) & 3) == 0)) r[x >> 3] |= uint8_t(0x80 >> (x & 7));
      } else {
        uint8_t* p = r + 3 * x;
        if (photo) {
          p[0] = uint8_t(128 + 100 * std::sin(x * 0.01));
          p[1] = uint8_t(128 + 100 * std::cos(y * 0.013));
          p[2] = uint8_t((x + y) & 0xFF);
        } else {
          const uint8_t v = ink ? uint8_t(30 + (rnd() >> 29)) : uint8_t(235 + (rnd() >> 29));
          p[0] = p[1] = p[2] = v;
        }
      }
    }
  }
}
