// Checks of data the engine embeds as it is (CCITT strips), run on threads
// of their own while the document is built and written, so that decoding
// every strip once costs the save little time: a save waits for them before
// it replaces its target (the waiting thread takes checks itself), and
// fails, naming the page, when one found a fault.
//
// A check may read the data of streams being written: it is queued once the
// document has written every one of them and handed their data over
// (HandOver), so the data is neither copied for it nor read before it goes
// out.
//
// Threads: Add, AddOnWrite, HandOver, Wait and Forget are called by the
// thread that owns the document; the checks run on workers started at the
// first check, and on that thread while it waits. A check owns what it
// reads.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TPDFStream;

class TPDFDataChecks {
public:
  struct TFault {
    int Page = 0;  // the document's page that embeds the data; 0: none
    std::string Text;
  };
  // A check of the data of some streams, in the order they were given.
  using TPartsCheck = std::function<std::string(const std::vector<std::string>& parts)>;

  TPDFDataChecks() = default;
  // Finishes the checks still queued, then stops the workers.
  ~TPDFDataChecks();
  TPDFDataChecks(const TPDFDataChecks&) = delete;
  TPDFDataChecks& operator=(const TPDFDataChecks&) = delete;

  // Queues a check of data page `page` embeds (`bytes` of it, which the
  // check holds); it returns "" or what is wrong. Waits while the checks
  // queued hold much data, so that it does not pile up.
  void Add(int page, std::function<std::string()> check, size_t bytes);
  // A check of the data of `streams` (each at most once), queued when the
  // last of them has been handed over.
  void AddOnWrite(int page, const std::vector<const TPDFStream*>& streams, TPartsCheck check);
  // The data of a stream just written: a check awaiting it takes it (true);
  // otherwise it is left as it is (false).
  bool HandOver(const TPDFStream* stream, std::string& data);
  // Waits for every check queued so far, running queued ones on this thread
  // meanwhile; the fault of the earliest page that has one (Page 0 when
  // none has). Checks whose data was never handed over are dropped.
  TFault Wait();
  // Waits, then forgets the faults found (the document starts afresh).
  void Forget();

private:
  struct TCheck {
    int Page;
    std::function<std::string()> Run;
    size_t Bytes;
  };
  // A check waiting for the data of its streams.
  struct TAwaiting {
    int Page;
    TPartsCheck Run;
    std::vector<std::string> Parts;
    size_t Missing;
  };
  void Work();
  // Runs one check taken off the queue (the lock held on entry and exit).
  void RunOne(std::unique_lock<std::mutex>& lock);
  void WaitIdle();

  std::mutex FLock;
  std::condition_variable FWork, FIdle;
  std::deque<TCheck> FQueue;
  size_t FQueuedBytes = 0;
  int FRunning = 0;
  bool FStop = false;
  std::vector<std::thread> FThreads;
  TFault FFault;
  // Owner thread only: the streams whose data a check awaits, with the
  // check and the place of the data among its parts.
  std::map<const TPDFStream*, std::pair<std::shared_ptr<TAwaiting>, size_t>> FAwaiting;
};
