// Scanning 10 pages of 300-dpi Letter gray from SANE's frontend-tester
// feeder: the acquisition engine (memory transfers through the platform's
// source manager, each page handed to a sink) against scanimage --batch on
// the same device and settings, whole runs alternated. Prints the timings
// and one RATIO line (engine/scanimage).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "bench/BenchUtil.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxTwain.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxModule.h"
#include "platform/core/Files.h"

int main() {
  PxImagingInitialize();
  if (!ToolAvailable("scanimage")) {
    std::printf("scanimage missing: no peer, nothing measured\n");
    return 0;
  }
  // A private configuration: the frontend-tester only, Letter size.
  const std::string dir = "/tmp/quillet_scan_bench_" + std::to_string(::getpid()) + "/";
  ForceDirectories(dir);
  {
    FILE* f = std::fopen((dir + "dll.conf").c_str(), "w");
    std::fputs("test\n", f);
    std::fclose(f);
    f = std::fopen((dir + "test.conf").c_str(), "w");
    std::fputs("number_of_devices 1\ntest-picture \"Color pattern\"\nbr_x 200.0\nbr_y 200.0\n", f);
    std::fclose(f);
  }
  setenv("SANE_CONFIG_DIR", dir.c_str(), 1);

  auto engine = [&]() {
    TPxTWainParams params(nullptr, true);
    params.VisibleDialog = false;
    params.PixelType().SetCurrentValue(TWPT_GRAY);
    params.XResolution().SetCurrentValue(300);
    params.YResolution().SetCurrentValue(300);
    params.SetFeederEnabled(true);
    params.SetDuplexEnabled(false);
    params.SetAcquireFrameEnabled(true);
    params.SetAcquireFrame(2, 8.5);
    params.SetAcquireFrame(3, 7.87);  // the frontend-tester's area ends at 200 mm
    int pages = 0;
    TPxTWainPageSink sink = [&](TPxBitmap*, TPxIOParams*&) { ++pages; };
    PxTW_Acquire(params, nullptr, params.Shared(), nullptr, sink);
    return pages;
  };
  const std::string peer = "SANE_CONFIG_DIR=" + dir + " scanimage -d test:0 --source 'Automatic Document Feeder' "
                           "--mode Gray --depth 8 --resolution 300 -l 0 -t 0 -x 215.9 -y 199.9 --batch=" +
                           dir + "p%d.pnm --batch-count=10 >/dev/null 2>&1";
  std::printf("engine pages: %d\n", engine());
  double ratios[9];
  double oursBest = 1e9, peerBest = 1e9;
  for (int i = 0; i < 9; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    engine();
    const auto t1 = std::chrono::steady_clock::now();
    std::system(peer.c_str());
    const auto t2 = std::chrono::steady_clock::now();
    const double a = std::chrono::duration<double>(t1 - t0).count();
    const double b = std::chrono::duration<double>(t2 - t1).count();
    ratios[i] = a / b;
    oursBest = std::min(oursBest, a);
    peerBest = std::min(peerBest, b);
  }
  std::sort(ratios, ratios + 9);
  std::printf("scan_10_letter_gray: engine best %.3f s, scanimage best %.3f s, pair ratios %.3f .. %.3f\n", oursBest,
              peerBest, ratios[0], ratios[8]);
  std::printf("RATIO scan_10_letter_gray %.4f\n", ratios[4]);
  std::system(("rm -rf " + dir).c_str());
  PxImagingFinalize();
  return 0;
}
