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
    // thread that builds and writes the document keeps (it takes checks
    // itself while it waits for them); at most eight.
    const int n = std::clamp(UsableProcessorCount() - 1, 1, 8);
    for (int i = 0; i < n; ++i) FThreads.emplace_back([this] { Work(); });
  }
  // Much data queued: this thread checks too until there is room.
  while (!FQueue.empty() && FQueuedBytes + bytes > kMaxQueuedBytes) RunOne(lock);
  FQueue.push_back({std::max(page, 1), std::move(check), bytes});
  FQueuedBytes += bytes;
  lock.unlock();
  FWork.notify_one();
}

void TPDFDataChecks::AddOnWrite(int page, const std::vector<const TPDFStream*>& streams, TPartsCheck check) {
  auto awaiting = std::make_shared<TAwaiting>();
  awaiting->Page = page;
  awaiting->Run = std::move(check);
  awaiting->Parts.resize(streams.size());
  awaiting->Missing = streams.size();
  for (size_t i = 0; i < streams.size(); ++i) FAwaiting[streams[i]] = {awaiting, i};
}

bool TPDFDataChecks::HandOver(const TPDFStream* stream, std::string& data) {
  const auto it = FAwaiting.find(stream);
  if (it == FAwaiting.end()) return false;
  const std::shared_ptr<TAwaiting> awaiting = std::move(it->second.first);
  const size_t index = it->second.second;
  FAwaiting.erase(it);
  awaiting->Parts[index] = std::move(data);
  data.clear();
  if (--awaiting->Missing > 0) return true;
  size_t bytes = 0;
  for (const std::string& p : awaiting->Parts) bytes += p.size();
  Add(awaiting->Page, [awaiting] { return awaiting->Run(awaiting->Parts); }, bytes);
  return true;
}

void TPDFDataChecks::RunOne(std::unique_lock<std::mutex>& lock) {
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

void TPDFDataChecks::Work() {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FWork.wait(lock, [this] { return FStop || !FQueue.empty(); });
    if (FQueue.empty()) return;  // stopping, and nothing left
    RunOne(lock);
  }
}

void TPDFDataChecks::WaitIdle() {
  // Data never handed over (a save that failed before writing it) is not
  // waited for.
  FAwaiting.clear();
  std::unique_lock<std::mutex> lock(FLock);
  while (!FQueue.empty()) RunOne(lock);
  FIdle.wait(lock, [this] { return FQueue.empty() && FRunning == 0; });
}

TPDFDataChecks::TFault TPDFDataChecks::Wait() {
  WaitIdle();
  std::unique_lock<std::mutex> lock(FLock);
  return FFault;
}

void TPDFDataChecks::Forget() {
  WaitIdle();
  std::unique_lock<std::mutex> lock(FLock);
  FFault = TFault();
}
