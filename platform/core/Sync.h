// Critical sections and threads, shaped after the class library's.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Re-entrant, like a Windows critical section: the owning thread may enter
// again and must leave as often as it entered.
class TCriticalSection {
public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }

private:
  std::recursive_mutex FMutex;
};

// Scoped holder of a critical section.
class TLockGuard {
public:
  explicit TLockGuard(TCriticalSection& cs) : FCs(cs) { FCs.Enter(); }
  ~TLockGuard() { FCs.Leave(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;

private:
  TCriticalSection& FCs;
};

// A manual- or auto-reset event. A waiter may destroy the event as soon as
// its WaitFor returns, even while the signalling thread is still in SetEvent.
class TEvent {
public:
  explicit TEvent(bool manualReset = true, bool initialState = false)
      : FManual(manualReset), FSignaled(initialState) {}
  void SetEvent();
  void ResetEvent();
  // Returns true when signalled within timeoutMs (negative: wait forever).
  bool WaitFor(int64_t timeoutMs = -1);

private:
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FManual;
  bool FSignaled;
};

// Thread base: derive and override Execute. A thread created suspended runs
// after Start(). With FreeOnTerminate the object deletes itself after
// Execute and OnTerminate; otherwise the owner calls WaitFor and deletes it.
class TThread {
public:
  explicit TThread(bool createSuspended);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();
  void Resume() { Start(); }
  void Terminate() { FTerminated = true; }
  bool Terminated() const { return FTerminated; }
  bool Finished() const { return FFinished; }
  // Waits for Execute to end; returns ReturnValue.
  int WaitFor();

  bool FreeOnTerminate() const { return FFreeOnTerminate; }
  void SetFreeOnTerminate(bool v) { FFreeOnTerminate = v; }
  int ReturnValue() const { return FReturnValue; }
  void SetReturnValue(int v) { FReturnValue = v; }
  // The message of an exception that escaped Execute, empty when none.
  const std::string& FatalMessage() const { return FFatalMessage; }

  // Called on the worker thread after Execute, before a self-freeing thread is deleted.
  std::function<void(TThread*)> OnTerminate;

  static std::thread::id CurrentThreadId() { return std::this_thread::get_id(); }

protected:
  virtual void Execute() = 0;

private:
  void Run();

  std::thread FThread;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FStarted{false};
  bool FFreeOnTerminate = false;
  int FReturnValue = 0;
  std::string FFatalMessage;
  TEvent FDone{true, false};
};

// The main (user-interface) thread, recorded by MarkMainThread at start-up.
void MarkMainThread();
bool IsMainThread();
