// TPxIOThread: runs one call of a TImagoIO operation on a background thread.
// The stored call is the same operation with the same arguments; because it
// then comes from one of the component's workers, it runs synchronously.
#pragma once

#include <cstdint>
#include <functional>
#include <atomic>
#include <thread>


class TImagoIO;

// Argument shapes of the stored call (kept for diagnostics; the call itself
// carries its arguments).
enum TPxIOCallKind : uint8_t {
  ckFileName = 0,       // procedures taking a file name
  ckStream = 1,         // procedures taking a stream
  ckFileNameFunc = 2,   // functions taking a file name (result dropped)
  ckStreamFunc = 4,     // functions taking a stream (result dropped)
  ckFileNameType = 5,   // file name and type
  ckStreamType = 6,     // stream and type
  ckFrameIndex = 8,     // frame index
  ckMetafile = 9,       // file name, width, flag, height
  ckUrl = 10,           // URL text
};

class TPxIOThread {
public:
  // Creates a worker, registers it with the owner's workers and starts it at
  // once. The worker frees itself when the call has ended; the caller keeps
  // the owner (and any stream argument) alive until the owner's
  // WaitForThreads has returned.
  static void Run(TImagoIO* owner, TPxIOCallKind kind, std::function<void()> call);
  TPxIOThread(const TPxIOThread&) = delete;
  TPxIOThread& operator=(const TPxIOThread&) = delete;

  TImagoIO* Owner() const { return FOwner; }
  TPxIOCallKind CallKind() const { return FCallKind; }
  std::thread::id ThreadId() const { return FThreadId.load(); }
  // Set by the owner's DoFinishWork when it runs on this worker.
  void MarkFinishSent() { FFinishSent = true; }

  // The worker the calling thread is running, or nil.
  static TPxIOThread* Current();

private:
  TPxIOThread(TImagoIO* owner, TPxIOCallKind kind, std::function<void()> call);
  void Execute();

  TImagoIO* FOwner;
  TPxIOCallKind FCallKind;
  std::function<void()> FCall;
  std::atomic<std::thread::id> FThreadId{};
  bool FFinishSent = false;
};
