#include "platform/scan/ScanThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;

struct TTask {
  std::function<void()> Fn;
  enum { Queued, Running, Done } State = Queued;
  std::exception_ptr Error;
};

struct TScanThread {
  std::mutex Lock;
  std::condition_variable Wake;  // the thread: a task or the stop came
  std::condition_variable Done;  // the callers: a task has run
  std::deque<std::shared_ptr<TTask>> Queue;
  bool Alive = false;
  bool Stopping = false;
  std::thread::id Id;
  // The task running now and since when (Running false between tasks).
  bool Running = false;
  TClock::time_point RunningSince;
};

// Never freed: a thread still held by a device at exit keeps using it.
TScanThread& Thread() {
  static TScanThread* t = new TScanThread;
  return *t;
}

void Loop(TScanThread& t) {
  std::unique_lock<std::mutex> lock(t.Lock);
  for (;;) {
    t.Wake.wait(lock, [&] { return !t.Queue.empty() || t.Stopping; });
    if (t.Queue.empty()) break;  // stopping, and every task ran
    std::shared_ptr<TTask> task = t.Queue.front();
    t.Queue.pop_front();
    task->State = TTask::Running;
    t.Running = true;
    t.RunningSince = TClock::now();
    lock.unlock();
    try {
      task->Fn();
    } catch (...) {
      task->Error = std::current_exception();
    }
    task->Fn = nullptr;  // what it holds goes here, on this thread
    lock.lock();
    task->State = TTask::Done;
    t.Running = false;
    t.Done.notify_all();
  }
  t.Alive = false;
  t.Stopping = false;
  t.Done.notify_all();
}

// Queues a task, starting the thread when there is none. Lock held.
void Enqueue(TScanThread& t, const std::shared_ptr<TTask>& task) {
  t.Queue.push_back(task);
  if (!t.Alive) {
    t.Alive = true;
    std::thread th([&t] { Loop(t); });
    t.Id = th.get_id();
    th.detach();
  }
  t.Wake.notify_one();
}

bool HeldLongerThan(const TScanThread& t, int ms) {
  return t.Running && TClock::now() - t.RunningSince > std::chrono::milliseconds(ms);
}

}  // namespace

bool OnScanThread() {
  TScanThread& t = Thread();
  std::lock_guard<std::mutex> lock(t.Lock);
  return t.Alive && t.Id == std::this_thread::get_id();
}

bool RunOnScanThread(const std::function<void()>& fn, int busyMs) {
  if (OnScanThread()) {
    fn();
    return true;
  }
  TScanThread& t = Thread();
  auto task = std::make_shared<TTask>();
  task->Fn = fn;
  std::unique_lock<std::mutex> lock(t.Lock);
  if (HeldLongerThan(t, busyMs)) return false;
  Enqueue(t, task);
  while (task->State != TTask::Done) {
    t.Done.wait_for(lock, std::chrono::milliseconds(20));
    if (task->State == TTask::Queued && HeldLongerThan(t, busyMs)) {
      // Withdrawn unrun: the thread is held by a task that does not end.
      for (auto it = t.Queue.begin(); it != t.Queue.end(); ++it)
        if (*it == task) {
          t.Queue.erase(it);
          break;
        }
      return false;
    }
  }
  if (task->Error) std::rethrow_exception(task->Error);
  return true;
}

void PostToScanThread(std::function<void()> fn) {
  TScanThread& t = Thread();
  auto task = std::make_shared<TTask>();
  task->Fn = std::move(fn);
  std::lock_guard<std::mutex> lock(t.Lock);
  Enqueue(t, task);
}

bool ScanThreadIdle() {
  TScanThread& t = Thread();
  std::lock_guard<std::mutex> lock(t.Lock);
  return !t.Running && t.Queue.empty();
}

bool StopScanThread(const std::function<void()>& last, int ms) {
  TScanThread& t = Thread();
  auto task = std::make_shared<TTask>();
  task->Fn = last;
  std::unique_lock<std::mutex> lock(t.Lock);
  if (!t.Alive) {
    // Nothing was ever scanned, or the thread ended: the last task runs
    // here, as there is no other thread to run it.
    lock.unlock();
    if (last) last();
    return true;
  }
  Enqueue(t, task);
  t.Stopping = true;
  t.Wake.notify_one();
  return t.Done.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !t.Alive; });
}
