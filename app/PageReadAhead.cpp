/*
 * Reads one page file on a worker thread and hands the finished image over when the page is
 * wanted. Start launches the read and TakeInto collects it, provided the file's stamp is
 * unchanged. A read no longer wanted is told to abort and parked in FDropped, so the caller never
 * waits for it before destruction.
 */
#include "app/PageReadAhead.h"

#include "app/QuilletUtils.h"

#include <sys/stat.h>

#include <atomic>

#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxBitmap.h"


struct TPageReadAhead::TRead {
  std::string File;
  TFileStamp Stamp;
  TPxBitmap Bitmap;
  TImagoIO Io;
  std::unique_ptr<TPxBitmap> Prepared;
  bool Failed = false;
  // Written last by the worker with release order; a reader that sees it true with acquire may use
  // the other fields.
  std::atomic<bool> Over{false};
};

TPageReadAhead::~TPageReadAhead() {
  Drop();
  // Waits for the parked reads, since destroying a joinable std::thread ends the program.
  for (auto& [read, thread] : FDropped) thread.join();
}

void TPageReadAhead::JoinEnded() {
  for (auto it = FDropped.begin(); it != FDropped.end();) {
    if (it->first->Over.load(std::memory_order_acquire)) {
      it->second.join();
      it = FDropped.erase(it);
    } else {
      ++it;
    }
  }
}

void TPageReadAhead::Drop() {
  if (FRead) {
    FRead->Io.SetAborting(1);
    FDropped.emplace_back(std::move(FRead), std::move(FThread));
    FRead.reset();
  }
  JoinEnded();
}

void TPageReadAhead::Start(const std::string& file, TPxBitmap* like, std::function<void()> finished,
                           TPrepare prepare) {
  const TFileStamp stamp = FileStampOf(file);
  if (FRead && FRead->File == file && FRead->Stamp == stamp) return;
  Drop();
  if (!stamp.Ok) return;
  auto read = std::make_shared<TRead>();
  read->File = file;
  read->Stamp = stamp;
  if (like) {
    read->Bitmap.SetLocation(like->Location() == pxFile ? pxMemory : like->Location());
    read->Bitmap.SetBWConversion(like->BWConversion());
    read->Bitmap.SetMemoryThreshold(like->MemoryThreshold());
  }
  read->Io.SetAttachedBitmap(&read->Bitmap);
  FRead = read;
  // The worker holds its own reference, so a dropped TRead lives until its thread is done.
  FThread = std::thread([read, finished = std::move(finished), prepare = std::move(prepare)] {
    try {
      read->Io.LoadFromFile(read->File);
      read->Failed = read->Io.Aborting() != 0;
      if (!read->Failed && prepare) read->Prepared = prepare(read->Bitmap);
    } catch (...) {
      // The window's own read of the page reports what went wrong.
      read->Failed = true;
    }
    read->Over.store(true, std::memory_order_release);
    if (finished) finished();
  });
}

bool TPageReadAhead::Holds(const std::string& file) const { return FRead && FRead->File == file; }

bool TPageReadAhead::Done(const std::string& file) const {
  return Holds(file) && FRead->Over.load(std::memory_order_acquire);
}

bool TPageReadAhead::TakeInto(const std::string& file, TImagoIO* io, std::unique_ptr<TPxBitmap>* prepared) {
  if (!Holds(file)) return false;
  // Done comes before Failed, which the worker may still be writing until then.
  const bool usable = Done(file) && !FRead->Failed && io && FileStampOf(file) == FRead->Stamp;
  if (usable) {
    FThread.join();
    io->TakeLoadFrom(FRead->Io);
    if (prepared) *prepared = std::move(FRead->Prepared);
    FRead.reset();
    return true;
  }
  Drop();
  return false;
}
