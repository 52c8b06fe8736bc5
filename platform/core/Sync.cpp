#include "platform/core/Sync.h"

#include <chrono>
#include <exception>

#include "platform/core/Exceptions.h"

// The notification is sent while the mutex is held: a waiter cannot return
// from WaitFor (and so cannot destroy the event) before the signalling thread
// is done with the condition variable.
void TEvent::SetEvent() {
  std::lock_guard<std::mutex> lock(FMutex);
  FSignaled = true;
  FCond.notify_all();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(FMutex);
  FSignaled = false;
}

bool TEvent::WaitFor(int64_t timeoutMs) {
  std::unique_lock<std::mutex> lock(FMutex);
  auto ready = [this] { return FSignaled; };
  bool ok;
  if (timeoutMs < 0) {
    FCond.wait(lock, ready);
    ok = true;
  } else {
    ok = FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  }
  if (ok && !FManual) FSignaled = false;
  return ok;
}

// A thread cannot start from the base constructor (the derived part does not
// exist yet), so creation is always suspended here and the creator calls Start.
TThread::TThread(bool /*createSuspended*/) {}

TThread::~TThread() {
  if (FThread.joinable()) {
    if (FThread.get_id() == std::this_thread::get_id())
      FThread.detach();
    else
      FThread.join();
  }
}

void TThread::Start() {
  bool expected = false;
  if (!FStarted.compare_exchange_strong(expected, true)) return;
  if (FFreeOnTerminate) {
    // The thread may finish and delete this object at once: touch no member
    // after it starts.
    std::thread([this] { Run(); }).detach();
    return;
  }
  FThread = std::thread([this] { Run(); });
}

void TThread::Run() {
  try {
    Execute();
  } catch (const std::exception& e) {
    FFatalMessage = e.what();
    if (FFatalMessage.empty()) FFatalMessage = "Unknown exception";
  } catch (...) {
    FFatalMessage = "Unknown exception";
  }
  if (OnTerminate) {
    try {
      OnTerminate(this);
    } catch (...) {
    }
  }
  FFinished = true;
  if (FFreeOnTerminate) {
    delete this;
    return;
  }
  FDone.SetEvent();
}

int TThread::WaitFor() {
  if (FFreeOnTerminate) throw EThread("Cannot wait for a self-freeing thread");
  if (!FStarted) throw EThread("Thread was never started");
  FDone.WaitFor(-1);
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
  return FReturnValue;
}

namespace {
std::thread::id gMainThread = std::this_thread::get_id();
}

void MarkMainThread() { gMainThread = std::this_thread::get_id(); }
bool IsMainThread() { return std::this_thread::get_id() == gMainThread; }
