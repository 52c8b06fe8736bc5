#include "pdf/PdfDataChecks.h"

#include <algorithm>

#include "pdf/PdfGhostScript.h"

namespace {
// The data the checks waiting for a worker may hold: a document of large
// pages waits to queue more (the checks run beside the save while it writes
// and flushes; the data of a few hundred pages fit).
constexpr size_t kMaxQueuedBytes = size_t(64) << 20;
}  // namespace

TPDFDataChecks::~TPDFDataChecks() {
  {
    std::unique_lock<std::mutex> lock(FLock);
    FStop = true;
  }
  FWork.notify_all();
  for (std::thread& t : FThreads) t.join();
}

void TPDFDataChecks::Add(int page, std::function<std::string()> check, size_t bytes) {
  std::unique_lock<std::mutex> lock(FLock);
  if (FThreads.empty()) {
    // One worker for each processor this process may use but the one the
    // thread that builds and writes the document keeps (the save waits on
    // it); at most eight.
    const int n = std::clamp(UsableProcessorCount() - 1, 1, 8);
    for (int i = 0; i < n; ++i) FThreads.emplace_back([this] { Work(); });
  }
  FIdle.wait(lock, [this, bytes] { return FQueue.empty() || FQueuedBytes + bytes <= kMaxQueuedBytes; });
  FQueue.push_back({std::max(page, 1), std::move(check), bytes});
  FQueuedBytes += bytes;
  lock.unlock();
  FWork.notify_one();
}

void TPDFDataChecks::Work() {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FWork.wait(lock, [this] { return FStop || !FQueue.empty(); });
    if (FQueue.empty()) return;  // stopping, and nothing left
    TCheck c = std::move(FQueue.front());
    FQueue.pop_front();
    FQueuedBytes -= c.Bytes;
    const int page = c.Page;
    std::function<std::string()> check = std::move(c.Run);
    c.Run = nullptr;
    ++FRunning;
    FIdle.notify_all();
    lock.unlock();
    std::string fault;
    try {
      fault = check();
    } catch (const std::exception& e) {
      fault = std::string("its data cannot be checked (") + e.what() + ")";
    } catch (...) {
      fault = "its data cannot be checked";
    }
    check = nullptr;  // its data go now, outside the lock
    lock.lock();
    --FRunning;
    if (!fault.empty() && (FFault.Page == 0 || page < FFault.Page)) FFault = {page, std::move(fault)};
    FIdle.notify_all();
  }
}

TPDFDataChecks::TFault TPDFDataChecks::Wait() {
  std::unique_lock<std::mutex> lock(FLock);
  FIdle.wait(lock, [this] { return FQueue.empty() && FRunning == 0; });
  return FFault;
}

void TPDFDataChecks::Forget() {
  std::unique_lock<std::mutex> lock(FLock);
  FIdle.wait(lock, [this] { return FQueue.empty() && FRunning == 0; });
  FFault = TFault();
}
