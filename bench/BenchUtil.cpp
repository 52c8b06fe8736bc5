#include "bench/BenchUtil.h"

#include <chrono>
#include <cstdio>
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
