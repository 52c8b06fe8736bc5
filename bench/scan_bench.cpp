// Scanning 10 pages of 300-dpi Letter gray from SANE's frontend-tester
// feeder, against `scanimage --batch` of the same pages into PNM files:
//
//   scan_10_letter_gray_into_target   the window's road as the user meets
//                                     it: Scanner > Aquire Page(s) on the
//                                     main window (offscreen) until the ten
//                                     pages are Target items
//   scan_10_letter_gray               the acquisition engine alone, each
//                                     page handed to a sink that drops it
//
// Ours and the peer run in turn on the same device and settings (the
// median of the pair ratios, BenchUtil's TimePairs). Prints what it runs on
// (the cores it may use, the window system's plugin, the machine's load),
// then one RATIO line per case. The window runs offscreen unless
// QT_QPA_PLATFORM names another plugin.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/MainForm.h"
#include "app/MainScanning.h"
#include "app/QuilletUtils.h"
#include "app/RegForm.h"
#include "bench/BenchUtil.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxTwain.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxModule.h"
#include "imaging/views/ImagoMView.h"
#include "platform/core/Files.h"
#include "platform/core/Sync.h"
#include "platform/gui/Application.h"
#include "platform/scan/ScanDevice.h"

namespace {

// The machine's load over the last minute (-1 when unknown).
double LoadAverage() {
  double l[1] = {-1};
  return getloadavg(l, 1) == 1 ? l[0] : -1;
}

// The colours-list entry of a pixel type for the selected device.
int ColourEntry(int pixelType) {
  TPxTWainParams p;
  for (int i = 0; i < p.SourceCount(); ++i)
    if (p.SourceName(i) == "test:0") p.SelectSource(i);
  for (int k = 0, entry = 0; k < p.PixelType().Count(); ++k) {
    const int v = p.PixelType().GetItem(k);
    if (v > 9) continue;
    if (v == pixelType) return entry;
    ++entry;
  }
  return -1;
}

}  // namespace

int main() {
  if (!ToolAvailable("scanimage")) {
    std::printf("scanimage missing: no peer, nothing measured\n");
    return 0;
  }
  char root[] = "/tmp/quillet-scan-bench-XXXXXX";
  if (!::mkdtemp(root)) return 1;
  const std::string dir = std::string(root) + "/";
  for (const char* sub : {"config", "cache", "state", "home", "run", "peer"}) ::mkdir((dir + sub).c_str(), 0700);
  setenv("HOME", (dir + "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir + "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir + "cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir + "state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir + "run").c_str(), 1);
  // Offscreen unless a platform is named (QT_QPA_PLATFORM=xcb with DISPLAY
  // measures the road under an X server).
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // A private configuration: the frontend-tester only, Letter width.
  {
    FILE* f = std::fopen((dir + "dll.conf").c_str(), "w");
    std::fputs("test\n", f);
    std::fclose(f);
    f = std::fopen((dir + "test.conf").c_str(), "w");
    std::fputs("number_of_devices 1\ntest-picture \"Color pattern\"\nbr_x 200.0\nbr_y 200.0\n", f);
    std::fclose(f);
  }
  setenv("SANE_CONFIG_DIR", dir.c_str(), 1);
  MarkMainThread();
  PxImagingInitialize();
  Application();
  PxFormatsInitialize();
  // What the figures were measured on: the cores this process may use (a
  // taskset narrows them), the machine's, and the window system's plugin.
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int usable = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  std::printf("measured on: %d of %ld cores, platform plugin %s, load %.1f\n", usable,
              sysconf(_SC_NPROCESSORS_ONLN), QGuiApplication::platformName().toUtf8().constData(), LoadAverage());

  // The frontend-tester's reader may, rarely, hang a process that reads it
  // (stopped by the backend itself at the end of a page): a side that does
  // not end within a minute is a failed run.
  const std::string peer = "timeout 60 scanimage -d test:0 --source 'Automatic Document Feeder' --mode Gray --depth 8 "
                           "--resolution 300 -l 0 -t 0 -x 215.9 -y 199.9 --batch=" +
                           dir + "peer/p%d.pnm --batch-count=10 >/dev/null 2>&1";
  auto scanimage = [&] { return std::system(peer.c_str()) == 0; };

  // The window's road: the settings as the Preferences window keeps them.
  SetErrorBoxSink([](const std::string&) {});
  {
    TForm1 form;
    form.resize(1280, 1024);
    form.FirstActivationDone = true;
    TRegForm& s = *form.RegForm;
    s.ScanWIA = false;
    s.ScanName = "test:0";
    s.ScanAutoFeed = true;
    s.ScanDPI = 300;
    s.PixelType = ColourEntry(TWPT_GRAY);
    s.AcquireFrameRight = 8.5;
    s.AcquireFrameBottom = 7.87;  // the frontend-tester's area ends at 200 mm
    TImagoMView* target = form.ImagoMView2;
    // The Target is emptied before each run, untimed.
    auto empty = [&] {
      while (target->ImageCount() > 0) target->DeleteImage(target->ImageCount() - 1);
    };
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, [&] { form.ScanRoad->Cancel(); });
    auto road = [&] {
      stuck.start(60000);
      form.AcquirePages();
      stuck.stop();
      if (target->ImageCount() != 10) return false;
      for (int i = 0; i < 10; ++i)
        if (target->StoredImageWidth(i) != 2362) return false;  // 200 mm, the device's widest
      return true;
    };
    if (s.PixelType < 0 || !road()) {
      std::printf("the window's road did not scan ten pages (%d items)\n", target->ImageCount());
      PrintRatio("scan_10_letter_gray_into_target", TBenchPairs{});
    } else {
      const TBenchPairs p =
          TimePairs(std::function<bool()>(road), std::function<bool()>(scanimage), BenchPairCount(9), empty);
      std::printf("scan_10_letter_gray_into_target: ours %.3f s, scanimage %.3f s (medians)\n", p.OursMedian,
                  p.PeerMedian);
      PrintRatio("scan_10_letter_gray_into_target", p);
    }
  }

  auto engine = [&] {
    TPxTWainParams params(nullptr, true);
    params.VisibleDialog = false;
    params.PixelType().SetCurrentValue(TWPT_GRAY);
    params.XResolution().SetCurrentValue(300);
    params.YResolution().SetCurrentValue(300);
    params.SetFeederEnabled(true);
    params.SetDuplexEnabled(false);
    params.SetAcquireFrameEnabled(true);
    params.SetAcquireFrame(2, 8.5);
    params.SetAcquireFrame(3, 7.87);
    int pages = 0;
    TPxTWainPageSink sink = [&](TPxBitmap*, TPxIOParams*&) { ++pages; };
    PxTW_Acquire(params, nullptr, params.Shared(), nullptr, sink);
    return pages == 10;
  };
  const TBenchPairs e = TimePairs(std::function<bool()>(engine), std::function<bool()>(scanimage), BenchPairCount(9));
  std::printf("scan_10_letter_gray: engine %.3f s, scanimage %.3f s (medians)\n", e.OursMedian, e.PeerMedian);
  PrintRatio("scan_10_letter_gray", e);

  ScanShutdown();
  std::system(("rm -rf " + std::string(root)).c_str());
  PxImagingFinalize();
  return 0;
}
