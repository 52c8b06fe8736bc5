#include "imaging/io/PxIOThread.h"

#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxColorSpaceRow.h"

namespace {
thread_local TPxIOThread* gCurrentWorker = nullptr;
}

TPxIOThread::TPxIOThread(TImagoIO* owner, TPxIOCallKind kind, std::function<void()> call)
    : FOwner(owner), FCallKind(kind), FCall(std::move(call)) {}

void TPxIOThread::Run(TImagoIO* owner, TPxIOCallKind kind, std::function<void()> call) {
  TPxIOThread* worker = new TPxIOThread(owner, kind, std::move(call));
  owner->AddWorker(worker);
  // The worker object is complete before its thread starts, and nothing here
  // touches it afterwards: the thread deletes it when the call has ended.
  try {
    std::thread([worker] {
      worker->Execute();
      delete worker;
    }).detach();
  } catch (...) {
    owner->RemoveWorker(worker);
    delete worker;
    throw;
  }
}

TPxIOThread* TPxIOThread::Current() { return gCurrentWorker; }

void TPxIOThread::Execute() {
  FThreadId = std::this_thread::get_id();
  gCurrentWorker = this;
  try {
    FCall();
  } catch (const std::exception& e) {
    LogTrace(std::string("Exception in TPxIOThread.Execute: ") + e.what());
    // A background call always ends with the finish notification; a failed
    // one ends it with the aborting flag set and the exception's text in
    // LastError (unless the road already put it there with more context).
    FOwner->SetAborting(1);
    if (FOwner->LastError().find(e.what()) == std::string::npos) FOwner->SetError(e.what());
    if (!FFinishSent) {
      try {
        FOwner->DoFinishWork();
      } catch (...) {
      }
    }
  } catch (...) {
    LogTrace("Exception in TPxIOThread.Execute");
    FOwner->SetAborting(1);
    if (!FFinishSent) {
      try {
        FOwner->DoFinishWork();
      } catch (...) {
      }
    }
  }
  gCurrentWorker = nullptr;
  // Last touch of the owner: after this the owner may be destroyed.
  FOwner->RemoveWorker(this);
}
