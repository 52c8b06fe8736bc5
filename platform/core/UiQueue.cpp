/*
 * Passes tasks to the installed dispatcher, or keeps them in a locked queue until
 * ProcessPostedTasks runs them.
 */
#include "platform/core/UiQueue.h"

#include <deque>
#include <mutex>

namespace {
std::mutex gMutex;
std::deque<TUiTask> gQueue;
TUiDispatcher gDispatcher;
}  // namespace

void PostToMainThread(TUiTask task) {
  if (!task) return;
  TUiDispatcher dispatcher;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gDispatcher) {
      gQueue.push_back(std::move(task));
      return;
    }
    dispatcher = gDispatcher;
  }
  // Called outside the lock, on a copy, so the dispatcher may itself use this queue without
  // deadlock.
  dispatcher(std::move(task));
}

void SetUiDispatcher(TUiDispatcher dispatcher) {
  std::lock_guard<std::mutex> lock(gMutex);
  gDispatcher = std::move(dispatcher);
}

int ProcessPostedTasks() {
  int ran = 0;
  for (;;) {
    TUiTask task;
    {
      std::lock_guard<std::mutex> lock(gMutex);
      if (gQueue.empty()) break;
      task = std::move(gQueue.front());
      gQueue.pop_front();
    }
    // Runs unlocked, so a task can post another, which this loop then picks up.
    task();
    ++ran;
  }
  return ran;
}

int PendingPostedTasks() {
  std::lock_guard<std::mutex> lock(gMutex);
  return static_cast<int>(gQueue.size());
}
