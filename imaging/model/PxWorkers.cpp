#include "imaging/model/PxWorkers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

// Set once the shared workers are gone (static destruction at exit): later
// calls run on the calling thread. Constant-initialised and trivially
// destructible, so it stays readable to the very end.
std::atomic<bool> gClosed{false};

// The cores this process may run on (a process pinned to two cores gets
// two), taken once.
int Cores() {
  static const int cores = [] {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  }();
  return cores;
}

// One call of PxInBands: its bands, handed out by an atomic counter.
struct TJob {
  const std::function<void(int, int)>* Body = nullptr;
  int Count = 0, Bands = 0;
  int Helpers = 0;  // workers allowed in at once
  int Users = 0;    // workers inside, counted under the pool's lock
  std::atomic<int> Next{0};
  std::mutex ErrorLock;
  std::exception_ptr Error;

  bool Open() const { return Next.load(std::memory_order_relaxed) < Bands; }

  // Takes bands until none is left.
  void Run() {
    for (;;) {
      const int b = Next.fetch_add(1, std::memory_order_relaxed);
      if (b >= Bands) return;
      try {
        (*Body)(static_cast<int>(int64_t(Count) * b / Bands), static_cast<int>(int64_t(Count) * (b + 1) / Bands));
      } catch (...) {
        std::lock_guard<std::mutex> g(ErrorLock);
        if (!Error) Error = std::current_exception();
      }
    }
  }
};

class TPool {
public:
  TPool() : FMaxWorkers(std::min(Cores(), 8) - 1) {}
  TPool(const TPool&) = delete;
  TPool& operator=(const TPool&) = delete;

  ~TPool() {
    gClosed.store(true);
    {
      std::lock_guard<std::mutex> g(FLock);
      FStop = true;
    }
    FWake.notify_all();
    for (std::thread& t : FThreads) {
      if (t.get_id() == std::this_thread::get_id()) t.detach();  // exit called from a band
      else if (t.joinable()) t.join();
    }
  }

  int MaxWorkers() const { return FMaxWorkers; }

  int Started() {
    std::lock_guard<std::mutex> g(FLock);
    return static_cast<int>(FThreads.size());
  }

  void Run(TJob& job) {
    {
      std::lock_guard<std::mutex> g(FLock);
      const size_t wanted = size_t(std::min(job.Helpers, FMaxWorkers));
      while (FThreads.size() < wanted) {
        try {
          FThreads.emplace_back([this] { Work(); });
        } catch (...) {
          break;  // fewer workers: the callers do the rest
        }
      }
      FJobs.push_back(&job);
    }
    for (int i = 0; i < job.Helpers; ++i) FWake.notify_one();
    job.Run();
    // Every band is taken: no worker may enter any more, and those inside
    // finish the band they hold.
    std::unique_lock<std::mutex> g(FLock);
    FJobs.erase(std::remove(FJobs.begin(), FJobs.end(), &job), FJobs.end());
    FLeft.wait(g, [&] { return job.Users == 0; });
  }

private:
  void Work() {
    std::unique_lock<std::mutex> g(FLock);
    for (;;) {
      TJob* job = nullptr;
      for (TJob* j : FJobs)
        if (j->Users < j->Helpers && j->Open()) {
          job = j;
          break;
        }
      if (!job) {
        if (FStop) return;
        FWake.wait(g);
        continue;
      }
      ++job->Users;
      g.unlock();
      job->Run();
      g.lock();
      if (--job->Users == 0) FLeft.notify_all();
    }
  }

  const int FMaxWorkers;
  std::mutex FLock;
  std::condition_variable FWake, FLeft;
  std::vector<TJob*> FJobs;
  std::vector<std::thread> FThreads;
  bool FStop = false;
};

TPool& Pool() {
  static TPool pool;
  return pool;
}

}  // namespace

void PxInBands(int count, int threads, const std::function<void(int, int)>& body, int bands) {
  threads = std::clamp(threads, 1, std::max(count, 1));
  if (threads == 1 || gClosed.load()) {
    body(0, count);
    return;
  }
  TPool& pool = Pool();
  const int helpers = std::min(threads - 1, pool.MaxWorkers());
  if (helpers <= 0) {
    body(0, count);
    return;
  }
  TJob job;
  job.Body = &body;
  job.Count = count;
  job.Bands = std::clamp(bands > 0 ? bands : threads * 4, 1, count);
  job.Helpers = helpers;
  pool.Run(job);
  if (job.Error) std::rethrow_exception(job.Error);
}

int PxThreadsFor(int64_t bytes) {
  return static_cast<int>(std::clamp<int64_t>(bytes / (int64_t(2) << 20), 1, std::min(Cores(), 8)));
}

int PxWorkerCount() { return gClosed.load() ? 0 : Pool().Started(); }
