#include "bench/BenchUtil.h"

#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>

double BestOf(int runs, const std::function<void()>& body) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

double BestOfCommand(int runs, const std::string& command) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return -1;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

void PrintRatio(const std::string& name, double ours, double peer) {
  if (ours < 0 || peer <= 0) {
    std::printf("RATIO %s n/a\n", name.c_str());
    return;
  }
  std::printf("RATIO %s %.4f\n", name.c_str(), ours / peer);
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
  auto rnd = [&]() { return seed = seed * 1664525u + 1013904223u; };
  for (int y = 0; y < H; ++y) {
    uint8_t* r = page.ScanLine(y);
    const bool textLine = (y / 40) % 2 == 0 && y > 300 && y < 3200;
    for (int x = 0; x < W; ++x) {
      bool ink = textLine && x > 200 && x < 2280 && ((x / 23 + y / 40) % 5 != 0) && (rnd() >> 28) < 6;
      if (x % 600 == 0 || y % 900 == 0) ink = true;
      const bool photo = y > 1200 && y < 2000 && x > 400 && x < 2000;
      if (fmt == px1g) {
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
