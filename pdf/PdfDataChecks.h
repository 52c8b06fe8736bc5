// Checks of data the engine embeds as it is (CCITT strips), run on threads
// of their own while the document is built and written, so that decoding
// every strip once costs the save little time: a save waits for them before
// it replaces its target, and fails, naming the page, when one found a
// fault.
//
// Threads: Add, Wait and Forget are called by the thread that owns the
// document; the checks run on workers started at the first Add. A check
// owns what it reads.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TPDFDataChecks {
public:
  struct TFault {
    int Page = 0;  // the document's page that embeds the data; 0: none
    std::string Text;
  };

  TPDFDataChecks() = default;
  // Finishes the checks still queued, then stops the workers.
  ~TPDFDataChecks();
  TPDFDataChecks(const TPDFDataChecks&) = delete;
  TPDFDataChecks& operator=(const TPDFDataChecks&) = delete;

  // Queues a check of data page `page` embeds (`bytes` of it, which the
  // check holds); it returns "" or what is wrong. Waits while the checks
  // queued hold much data, so that it does not pile up.
  void Add(int page, std::function<std::string()> check, size_t bytes);
  // Waits for every check queued so far; the fault of the earliest page
  // that has one (Page 0 when none has).
  TFault Wait();
  // Waits, then forgets the faults found (the document starts afresh).
  void Forget();

private:
  void Work();

  std::mutex FLock;
  std::condition_variable FWork, FIdle;
  struct TCheck {
    int Page;
    std::function<std::string()> Run;
    size_t Bytes;
  };
  std::deque<TCheck> FQueue;
  size_t FQueuedBytes = 0;
  int FRunning = 0;
  bool FStop = false;
  std::vector<std::thread> FThreads;
  TFault FFault;
};
