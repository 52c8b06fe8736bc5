// Shared pieces of the thumbnail-grid tests: a grid fixture painted to a
// back buffer, and a run-time "LAT" image format whose reader can be held
// on a latch (so background loads stay running as long as a test needs).
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/views/ImagoMView.h"
#include "imaging/views/PxViewModule.h"
#include "platform/core/Files.h"
#include "platform/core/Streams.h"
#include "platform/core/Sync.h"
#include "platform/core/UiQueue.h"
#include "platform/gui/Application.h"
#include "tests/common/TestUtil.h"
#include "tests/io/FakeFormat.h"

namespace mvt {

inline void Pump(int ms = 0) {
  QElapsedTimer t;
  t.start();
  do {
    Application()->ProcessMessages();
    ProcessPostedTasks();
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (t.elapsed() < ms);
}

// Pumps until cond() or the timeout; returns cond().
template <class F>
bool WaitUntil(F cond, int timeoutMs = kHangMs) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > timeoutMs) return false;
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The latch: while closed, reads on worker threads wait (until it opens, or
// until their load is aborted unless IgnoreAbort is set).
struct TLatch {
  std::mutex M;
  std::condition_variable Cv;
  bool Open = true;
  bool IgnoreAbort = false;
  std::atomic<int> Running{0};
  std::atomic<int> MaxRunning{0};
  std::atomic<int> Reads{0};
  void Close() {
    std::lock_guard<std::mutex> g(M);
    Open = false;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> g(M);
      Open = true;
    }
    Cv.notify_all();
  }
  void Reset() {
    Release();
    IgnoreAbort = false;
    Running = 0;
    MaxRunning = 0;
    Reads = 0;
  }
};
inline TLatch& Latch() {
  static TLatch l;
  return l;
}

inline void LatchRead(TStream& s, TPxBitmap* bmp, TPxIOParams& params, bool paramsOnly, TPxProgressRec& rec) {
  TLatch& l = Latch();
  ++l.Reads;
  if (!IsMainThread() && !paramsOnly) {
    const int now = ++l.Running;
    int m = l.MaxRunning.load();
    while (now > m && !l.MaxRunning.compare_exchange_weak(m, now)) {
    }
    std::unique_lock<std::mutex> g(l.M);
    while (!l.Open && (l.IgnoreAbort || !rec.Aborted())) l.Cv.wait_for(g, std::chrono::milliseconds(5));
    g.unlock();
    --l.Running;
  }
  fakefmt::Read(s, bmp, params, paramsOnly, rec);
}

constexpr int kLatchType = 121;

struct TLatchFormat {
  TLatchFormat() {
    TPxFileFormatInfo info;
    info.FileType = kLatchType;
    info.DisplayName = "Latched test bitmap";
    info.Extensions = "LAT";
    info.Reader = LatchRead;
    info.Test = fakefmt::Test;
    RegisterFileFormat(info);
  }
  ~TLatchFormat() { UnregisterFileFormat(kLatchType); }
};

// A w x h px24RGB image filled with one colour.
inline std::vector<uint8_t> SolidBytes(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  TPxBitmap bmp(w, h, px24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < w; ++x) row[3 * x] = b, row[3 * x + 1] = g, row[3 * x + 2] = r;
  }
  TMemoryStream ms;
  TPxIOParams p;
  TPxProgressRec rec;
  fakefmt::Write(ms, bmp, p, rec);
  const uint8_t* m = static_cast<const uint8_t*>(ms.Memory());
  return std::vector<uint8_t>(m, m + ms.Size());
}

inline std::string TempDir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/mviewtestXXXXXX";
    const char* d = mkdtemp(tmpl);
    return std::string(d ? d : "/tmp") + "/";
  }();
  return dir;
}

// Writes n files dir/<stem><i>.lat, image i being (10 + i) x 8 pixels.
inline std::vector<std::string> MakeLatchFiles(const std::string& stem, int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    const std::string name = TempDir() + stem + std::to_string(i) + ".lat";
    const auto bytes = SolidBytes(10 + i, 8, static_cast<uint8_t>(i * 20), 100, 200);
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    names.push_back(name);
  }
  return names;
}

class MViewTest : public ::testing::Test {
protected:
  void SetUp() override {
    Application();
    InitViewModule();
    PxIOInitialize();
    PxFormatsInitialize();
    Latch().Reset();
    Grid = std::make_unique<TImagoMView>();
    Grid->SetBorderStyle(bsNone);
    Grid->SetScrollBars(ssNone);
    Grid->resize(640, 480);
    Grid->ThreadPoolSize = 0;
  }
  void TearDown() override {
    Latch().Release();
    Grid.reset();
    TImagoMView::PageSelectHook = nullptr;
    Pump();
  }
  // Paints the whole grid to a back buffer.
  void PaintGrid() {
    Buffer.SetPixelFormat(pf24bit);
    Grid->PaintBackBuffer(&Buffer);
  }
  void AddMemoryItems(int n, int w = 40, int h = 30) {
    for (int i = 0; i < n; ++i) {
      Grid->InsertImageNoSelect(Grid->ImageCount());
      TPxBitmap b(w + i, h, px24RGB);
      b.Fill(0x0000FF);
      Grid->StoreImage(Grid->ImageCount() - 1, &b);
    }
  }
  std::unique_ptr<TImagoMView> Grid;
  TBitmap Buffer;
};

}  // namespace mvt
