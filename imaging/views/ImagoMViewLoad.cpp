// TImagoMView: loading item images (background loader, synchronous fetch,
// explicit loads, multi-page files on demand).
#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <thread>

#include "imaging/io/PxDirectShow.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoMView.h"
#include "platform/core/Files.h"
#include "platform/core/Sync.h"
#include "platform/gui/Application.h"

namespace {

// An item's record after a load of its file: the loaded page's, except what
// the program knows is missing of the item's page (a damaged page edited and
// kept in a page file is still that damaged page).
void TakeLoadedParams(TPxIOParams& item, const TPxIOParams& loaded) {
  // Saved first because Assign may replace it. A damage note that comes with the loaded page wins;
  // the old one only fills a blank.
  std::string known = item.KnownDamage;
  item.Assign(loaded);
  if (item.KnownDamage.empty()) item.KnownDamage = std::move(known);
}

}  // namespace

// The loader thread alternates a pass with a wait. With nothing queued or running it sleeps until
// Wake is set; otherwise it looks again after 50 ms, so that finished loads are freed and their
// slots refilled. Terminated is tested again after the pass so that a shutdown does not start
// another wait.
void TPxStarter::Execute() {
  while (!Terminated()) {
    bool idle = false;
    FGrid->LoaderPass(idle);
    if (Terminated()) break;
    // The decision to sleep was taken under the lock; a request made since
    // has set the event, so the wait returns at once.
    Wake.WaitFor(idle ? -1 : 50);
  }
}

void TImagoMView::WakeLoader() {
  if (FLoader) FLoader->Wake.SetEvent();
}

// True when the picture can be obtained again, from a file name or from an ID of 0 or more with a
// request handler assigned.
bool TImagoMView::CanReload(int index) const {
  auto* it = Item(index);
  if (!it) return false;
  return !it->FileName.empty() || (it->ID >= 0 && (OnImageIDRequest || OnImageIDRequestEx));
}

// Drops queued items that are neither visible nor in the look-ahead list, and indices that no
// longer have an item, so scrolling on cancels loads not yet started. The callers hold
// ImagingLock.
void TImagoMView::PruneQueue() {
  auto wanted = [&](int i) {
    auto* it = Item(i);
    if (!it) return false;
    return CellVisible(it) || std::find(FLookAheadList.begin(), FLookAheadList.end(), i) != FLookAheadList.end();
  };
  FQueue.erase(std::remove_if(FQueue.begin(), FQueue.end(), [&](int i) { return !wanted(i); }), FQueue.end());
}

// Tag carries the state of a load: 0 or more is the item index, -2 is cancelled, -1 is finished.
// Cancelling only marks the entry, because its worker still uses the I/O object and bitmap. If
// item 7 scrolls away, its Tag goes from 7 to -2, LoadFinished makes it -1, and a later call
// erases it once no worker is left.
void TImagoMView::PruneRunning() {
  for (size_t k = 0; k < FRunning.size();) {
    TLoad* l = FRunning[k].get();
    const intptr_t tag = l->IO->Tag;
    if (tag >= 0) {
      auto* it = Item(static_cast<int>(tag));
      const bool wanted =
          it && (CellVisible(it) || std::find(FLookAheadList.begin(), FLookAheadList.end(), tag) != FLookAheadList.end());
      if (!wanted) {
        l->IO->Tag = -2;
        l->IO->SetAborting(1);
      }
      ++k;
      continue;
    }
    // Finished or aborted: freed only once its worker has ended.
    if (tag == -1 && l->IO->WorkerCount() == 0) {
      // The entry owns both the I/O object and the bitmap, so the link between them is cut before
      // either is destroyed.
      l->IO->SetAttachedBitmap(nullptr);
      FRunning.erase(FRunning.begin() + static_cast<std::ptrdiff_t>(k));
      continue;
    }
    ++k;
  }
}

// False means that the background loader does not take the item: pages named with "::", items
// served by an ID handler and items without a file are left to FetchImage. True means that it is
// queued, running or already loaded, or that there is no such item.
bool TImagoMView::RequestLoad(int index) {
  auto* it = Item(index);
  if (!it) return true;
  if (it->FileName.find("::") != std::string::npos) return false;
  // The record keeper exists before any worker writes into it.
  GetMIO();
  if (!FLoader) {
    FLoader = std::make_unique<TPxStarter>(this);
    FLoader->Start();
  }
  bool result;
  {
    TLockGuard g(*ImagingLock);
    if (it->Image) return true;
    PruneQueue();
    if (std::find(FQueue.begin(), FQueue.end(), index) != FQueue.end()) {
      result = true;
    } else if (std::any_of(FRunning.begin(), FRunning.end(), [&](auto& l) { return l->IO->Tag == index; })) {
      // A cancelled load has Tag -2 and does not match here, so an item that comes back into view
      // is queued afresh.
      result = true;
    } else {
      PruneRunning();
      if ((it->ID >= 0 && (OnImageIDRequest || OnImageIDRequestEx)) || it->FileName.empty()) {
        result = false;
      } else {
        FQueue.push_back(index);
        result = true;
      }
    }
  }
  WakeLoader();
  return result;
}

// Runs on the loader thread under ImagingLock. Outdated work is pruned first, so that it neither
// takes a slot nor gets started; then loads start in queue order until ThreadPoolSize are active.
void TImagoMView::LoaderPass(bool& idle) {
  TLockGuard g(*ImagingLock);
  PruneRunning();
  PruneQueue();
  // A cancelled load keeps its slot until its worker ends. With a ThreadPoolSize of 4, three
  // wanted loads and one aborted but still working leave no room for a fifth.
  auto active = [&] {
    int n = 0;
    for (auto& l : FRunning)
      if (l->IO->Tag >= 0 || l->IO->WorkerCount() > 0) ++n;
    return n;
  };
  while (!FLoaderStop && !FQueue.empty() && active() < ThreadPoolSize) {
    const int index = FQueue.front();
    FQueue.erase(FQueue.begin());
    auto* it = Item(index);
    // The item may have lost its file name or received an image since it was queued.
    if (!it || it->FileName.empty() || it->Image) continue;
    auto load = std::make_unique<TLoad>();
    load->Bitmap = std::make_unique<TPxBitmap>();
    load->IO = std::make_unique<TImagoIO>();
    load->FileName = it->FileName;
    TImagoIO* io = load->IO.get();
    io->Tag = index;
    io->SetAttachedBitmap(load->Bitmap.get());
    ApplyLoadSettings(io, it);
    io->OnFinishWork = [this](TImagoIO* sender) { LoadFinished(sender); };
    io->AsyncMode = true;
    // The entry must be in FRunning before the load starts, because LoadFinished looks up the file
    // name there by I/O object. The move empties the local pointer, hence the access through
    // back() below.
    FRunning.push_back(std::move(load));
    io->LoadFromFileAuto(FRunning.back()->FileName);
  }
  idle = FQueue.empty() && FRunning.empty();
}

// Called by the I/O object when its load ends, on the worker. Each way out sets Tag to -1 and
// wakes the loader, which lets PruneRunning free the entry; without that it would hold its place
// in FRunning. Tag is read under the lock because the Remap methods and cancelling change it from
// outside.
void TImagoMView::LoadFinished(TImagoIO* io) {
  TPxBitmap* bitmap = io->PxBitmap();
  std::string fileName;
  intptr_t tag;
  {
    TLockGuard g(*ImagingLock);
    tag = io->Tag;
    for (auto& l : FRunning)
      if (l->IO.get() == io) fileName = l->FileName;
  }
  if (FLoaderStop || !bitmap || tag < 0) {
    TLockGuard g(*ImagingLock);
    io->Tag = -1;
    WakeLoader();
    return;
  }
  // Copied now and shared with the posted call, which may run after the I/O object has been freed.
  auto params = std::make_shared<TPxIOParams>();
  params->Assign(io->Params());
  const TColor background = io->Background();
  if (io->Aborting()) {
    // Failed: the wrong-image picture is made and stored on the
    // user-interface thread, when the item still names this file.
    {
      TLockGuard g(*ImagingLock);
      io->Tag = -1;
      WakeLoader();
    }
    PostCall([tag, fileName, params](TPxView* v) {
      auto* grid = static_cast<TImagoMView*>(v);
      const int idx = static_cast<int>(tag);
      TPxMViewItem* it = grid->Item(idx);
      // Items may have been moved, removed or loaded between posting and running, so the index
      // counts only if the item there still has the same file name and no stored image.
      if (!it || it->FileName != fileName || grid->HasStoredImage(idx)) return;
      TPxBitmap pic;
      grid->DoWrongImage(&pic, idx);
      {
        TLockGuard g(*ImagingLock);
        if (TImagoMIO* mio = grid->FMIO.get())
          if (TPxIOParams* p = mio->GetParams(idx)) TakeLoadedParams(*p, *params);
      }
      grid->StoreImage(idx, &pic);
      grid->Invalidate();
    });
    return;
  }
  // Reduced on this worker, outside the lock.
  TPxBitmap* reduced = bitmap->Width() > 0 ? ReduceForStore(bitmap, true) : nullptr;
  bool stored = false;
  {
    TLockGuard g(*ImagingLock);
    // Read again because the list may have changed during the reduction. If item 5 was loading and
    // another was inserted at 2, Tag is now 6 and the image goes there; if the item was deleted,
    // Tag is -2 and the result is dropped.
    tag = io->Tag;
    TPxMViewItem* it = tag >= 0 ? Item(static_cast<int>(tag)) : nullptr;
    // Only into the item that still names this file and has no image yet
    // (the selected item may have been fetched meanwhile).
    if (it && reduced && it->FileName == fileName && !it->Image) {
      const int idx = static_cast<int>(tag);
      if (TImagoMIO* mio = FMIO.get())
        if (TPxIOParams* p = mio->GetParams(idx)) TakeLoadedParams(*p, *params);
      it->Background = background;
      FreeItemImage(it);
      it->Image = FImageList->AddBitmap(reduced);
      if (it->Image) {
        // The stored image may be smaller than the page, so the page's size is kept beside it. The
        // decoded bitmap's size stands in when the parameters give none.
        it->Image->SourceWidth = params->Width > 0 ? params->Width : bitmap->Width();
        it->Image->SourceHeight = params->Height > 0 ? params->Height : bitmap->Height();
      }
      stored = true;
    }
    // ReduceForStore may hand back the bitmap it was given, which belongs to the load entry; only
    // a separate result is deleted here.
    if (reduced != bitmap) delete reduced;
    io->Tag = -1;
    WakeLoader();
  }
  if (stored) {
    const int idx = static_cast<int>(tag);
    PostCall([idx](TPxView* v) {
      auto* grid = static_cast<TImagoMView*>(v);
      if (idx == grid->FSelectedIndex) grid->CallChangeListeners();
      grid->Invalidate();
    });
  }
}

void TImagoMView::ApplyLoadSettings(TImagoIO* io, TPxMViewItem* item) {
  io->SetBackground(item->Background);
  TPxIOParams& p = io->Params();
  if (StoreType == pxtThumb) {
    // An embedded thumbnail is accepted only when both cell sides are at most 200: 160 x 120
    // qualifies, 240 x 120 does not.
    const bool thumb = FThumbWidth <= 200 && FThumbHeight <= 200 && LoadEmbeddedThumbnails;
    p.JpegScale = 0;
    p.SetLoadThumbnail(thumb);
    p.Width = FThumbWidth;
    p.Height = FThumbHeight;
    p.SetRawLoadThumbnail(thumb);
  } else {
    p.JpegScale = 1;
  }
}

// Keeps one I/O object for each multi-page file, so that a video stays open between frames.
// Params().FileName is the search key, which is why LoadFrame puts the name back at its end.
TImagoIO* TImagoMView::IOForFile(const std::string& baseName) {
  for (auto& io : FFileIOs)
    if (io->Params().FileName == baseName) return io.get();
  FFileIOs.push_back(std::make_unique<TImagoIO>());
  FFileIOs.back()->Params().FileName = baseName;
  return FFileIOs.back().get();
}

void TImagoMView::LoadFrame(TImagoIO* io, int page, int& delay) {
  const std::string name = io->Params().FileName;
  const TPxFileFormatInfo* info = FileFormatByExtension(ExtractFileExt(name));
  delay = 0;
  if (info && info->FileType != 0 && info->FileType != 15 && info->FileType != 22 && info->FileType != 23) {
    io->Params().SetImageIndex(page);
    io->LoadFromFileAuto(name);
    // GIF delays count hundredths of a second, so a value of 7 gives 70 ms.
    if (info->FileType == 2) delay = io->Params().GifDelayTime * 10;
  } else {
    // A video: opened once per I/O component (it stays open for the next
    // frames), then the frame is grabbed. A file that does not open, or a
    // frame that cannot be grabbed, leaves the aborting flag set.
    TPxDirectShow* media = io->MediaFile();
    if (!media || media->FileInput != name) {
      if (io->OpenVideoFile(name) <= 0) {
        io->SetAborting(1);
        io->Params().FileName = name;
        return;
      }
    }
    if (!io->PxBitmap()) {
      io->SetAborting(1);
    } else {
      io->LoadVideoFrame(page);
      // The frame time is kept in milliseconds, the item's delay unit.
      if (io->Aborting() == 0) delay = io->Params().MediaFrameDelay;
    }
  }
  io->Params().FileName = name;
}

// Takes ImagingLock even though FetchImage already holds it, so the lock has to be recursive. The
// source size is set after StoreImage, since it belongs to the image record that exists only then.
void TImagoMView::EndLoadSteps(int index, TImagoIO* io, TPxBitmap* bitmap) {
  TLockGuard g(*ImagingLock);
  if (TPxIOParams* p = GetMIO()->GetParams(index)) TakeLoadedParams(*p, io->Params());
  if (auto* it = Item(index)) it->Background = io->Background();
  StoreImage(index, bitmap);
  if (auto* it = Item(index); it && it->Image) {
    it->Image->SourceWidth = io->Params().Width > 0 ? io->Params().Width : bitmap->Width();
    it->Image->SourceHeight = io->Params().Height > 0 ? io->Params().Height : bitmap->Height();
  }
}

// Loads on the calling thread and holds ImagingLock throughout, so a background load of the same
// item that finishes meanwhile finds the image present and drops its own. ID handlers come before
// the file. The result is false only for a missing item or a failed file load; a handler that
// supplies no bitmap still gives true.
bool TImagoMView::FetchImage(int index) {
  TLockGuard g(*ImagingLock);
  TPxMViewItem* it = Item(index);
  if (!it) return false;
  if (it->ID >= 0 && OnImageIDRequest) {
    TBitmap* b = nullptr;
    OnImageIDRequest(this, it->ID, b);
    if (b) StoreTBitmap(index, b);
    return true;
  }
  if (it->ID >= 0 && OnImageIDRequestEx) {
    TPxBitmap* b = nullptr;
    OnImageIDRequestEx(this, it->ID, b);
    if (b) StoreImage(index, b);
    return true;
  }
  if (it->FileName.empty()) return true;
  const std::string name = it->FileName;
  // The last "::" separates the page number, so "a::b.tif::3" is page 3 of "a::b.tif". An
  // unreadable or negative number becomes page 0, while page -1 marks a plain file.
  const size_t sep = name.rfind("::");
  TImagoIO* io = FIO.get();
  int page = -1;
  if (sep != std::string::npos) {
    io = IOForFile(name.substr(0, sep));
    try {
      page = std::stoi(name.substr(sep + 2));
    } catch (...) {
      page = 0;
    }
    if (page < 0) page = 0;
  }
  ApplyLoadSettings(io, it);
  io->OnProgress = OnIOProgress;
  if (FMIO) io->AutoAdjustDPI = FMIO->AutoAdjustDPI;
  auto bitmap = std::make_unique<TPxBitmap>();
  io->AsyncMode = false;
  io->SetAttachedBitmap(bitmap.get());
  // The I/O object is reused, and an aborting flag left by an earlier failure would make this load
  // count as failed.
  io->SetAborting(0);
  try {
    if (page >= 0) {
      int delay = 0;
      LoadFrame(io, page, delay);
      it->Delay = delay;
    } else {
      io->LoadFromFileAuto(name);
    }
  } catch (...) {
    io->SetAborting(1);
  }
  bool ok = true;
  if (io->Aborting() || bitmap->Width() <= 0) {
    DoWrongImage(bitmap.get(), index);
    ok = false;
  }
  EndLoadSteps(index, io, bitmap.get());
  // The bitmap is destroyed on return while the I/O object lives on, so it must not keep the
  // pointer.
  io->SetAttachedBitmap(nullptr);
  return ok;
}

bool TImagoMView::LoadItemFromFile(int index, const std::string& fileName) {
  return LoadItemFromFileOrStream(index, nullptr, fileName);
}

// An explicit load into an existing item, bypassing the queue. A given stream takes precedence
// over the file name, and the item's own FileName is not set here. On failure the wrong-image
// picture is stored and false is returned.
bool TImagoMView::LoadItemFromFileOrStream(int index, TStream* stream, const std::string& fileName) {
  TPxMViewItem* it = Item(index);
  if (!it) return false;
  auto bitmap = std::make_unique<TPxBitmap>();
  TImagoIO* io = FIO.get();
  ApplyLoadSettings(io, it);
  io->OnProgress = OnIOProgress;
  io->AsyncMode = false;
  io->SetAttachedBitmap(bitmap.get());
  io->SetAborting(0);
  try {
    if (stream)
      io->LoadFromStream(*stream);
    else
      io->LoadFromFileAuto(fileName);
  } catch (...) {
    io->SetAborting(1);
  }
  const bool ok = !io->Aborting() && bitmap->Width() > 0;
  if (!ok) DoWrongImage(bitmap.get(), index);
  EndLoadSteps(index, io, bitmap.get());
  io->SetAttachedBitmap(nullptr);
  {
    TLockGuard g(*ImagingLock);
    DropCache(Item(index));
  }
  UpdateEx(false);
  return ok;
}

// Creates one item for each page without decoding it into the grid. A file with three pages gives
// names ending in "::0", "::1" and "::2", which FetchImage later splits and loads.
void TImagoMView::LoadFromFileOnDemand(const std::string& fileName) {
  Clear();
  const unsigned ticket = FListingTicket;
  int n = 0;
  // Counted as a video (FileImageCount's own test): by decoding the file.
  const TPxFileFormatInfo* info = FileFormatByExtension(ExtractFileExt(fileName));
  const bool video = !info || info->FileType == ioAVI;
  if (video && IsMainThread() && QCoreApplication::instance()) {
    // The count runs on a worker; this thread runs the window's messages
    // meanwhile. The grid may go, or be cleared, while they run.
    QPointer<TImagoMView> self(this);
    RunOnWorker(
        [&n, fileName] {
          try {
            n = FileImageCount(fileName);
          } catch (...) {
            n = 0;
          }
        },
        [] {
          try {
            Application()->ProcessMessages();
          } catch (...) {
            // A message's fault is not the listing's.
          }
        },
        2);
    // The pointer is tested first, because reading FListingTicket from a destroyed grid would be
    // invalid. A changed ticket means that the items now belong to something else.
    if (!self || ticket != FListingTicket) return;
  } else {
    n = FileImageCount(fileName);
  }
  LockUpdate();
  for (int i = 0; i < n; ++i) {
    InsertImageNoSelect(i);
    SetImageFileName(i, fileName + "::" + std::to_string(i));
  }
  UnlockUpdate();
}

// Cancels everything, then waits up to ten rounds of 100 ms, about a second. The lock is released
// for each sleep because LoadFinished needs it to end. Loads that take longer stay in FRunning,
// marked as aborted.
void TImagoMView::StopLoading() {
  {
    TLockGuard g(*ImagingLock);
    FLookAheadList.clear();
    FQueue.clear();
    for (auto& l : FRunning)
      if (l->IO->Tag >= 0) {
        l->IO->Tag = -2;
        l->IO->SetAborting(1);
      }
  }
  for (int i = 0; i < 10; ++i) {
    {
      TLockGuard g(*ImagingLock);
      PruneRunning();
      // Aborted loads whose worker ended are done with.
      for (size_t k = 0; k < FRunning.size();) {
        if (FRunning[k]->IO->Tag == -2 && FRunning[k]->IO->WorkerCount() == 0) {
          FRunning[k]->IO->SetAttachedBitmap(nullptr);
          FRunning.erase(FRunning.begin() + static_cast<std::ptrdiff_t>(k));
        } else {
          ++k;
        }
      }
      if (FRunning.empty()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The order matters: the stop flag makes LoadFinished discard results, and the loader thread is
// ended before FRunning is emptied, so that it cannot add another load. The event is set because
// an idle loader waits without a time limit.
void TImagoMView::ShutDownLoading() {
  FLoaderStop = true;
  if (FLoader) {
    FLoader->Terminate();
    FLoader->Wake.SetEvent();
    FLoader->WaitFor();
  }
  std::vector<std::unique_ptr<TLoad>> running;
  {
    TLockGuard g(*ImagingLock);
    for (auto& l : FRunning) {
      l->IO->Tag = -2;
      l->IO->SetAborting(1);
    }
    running.swap(FRunning);
  }
  // Outside the lock: a finishing worker may need it.
  for (auto& l : running) l->IO->WaitForThreads(true);
  running.clear();
}

// Includes finished and cancelled entries not yet freed; ActiveLoadCount counts only those with a
// worker.
int TImagoMView::RunningLoadCount() {
  TLockGuard g(*ImagingLock);
  return static_cast<int>(FRunning.size());
}

int TImagoMView::QueuedLoadCount() {
  TLockGuard g(*ImagingLock);
  return static_cast<int>(FQueue.size());
}

int TImagoMView::ActiveLoadCount() {
  TLockGuard g(*ImagingLock);
  int n = 0;
  for (auto& l : FRunning)
    if (l->IO->WorkerCount() > 0) ++n;
  return n;
}

// The three Remap methods keep queued, look-ahead and running indices in step with the item list.
// They take no lock, so the caller must hold ImagingLock. After an insertion at 2, index 1 stays
// and 2 becomes 3; the negative Tag states are untouched.
void TImagoMView::RemapLoadsInsert(int index) {
  for (int& q : FQueue)
    if (q >= index) ++q;
  for (int& q : FLookAheadList)
    if (q >= index) ++q;
  for (auto& l : FRunning)
    if (l->IO->Tag >= index) ++l->IO->Tag;
}

// After deleting item 3, index 5 becomes 4, and a running load of item 3 is cancelled rather than
// left to deliver into its successor.
void TImagoMView::RemapLoadsDelete(int index) {
  auto fix = [&](std::vector<int>& v) {
    v.erase(std::remove(v.begin(), v.end(), index), v.end());
    for (int& q : v)
      if (q > index) --q;
  };
  fix(FQueue);
  fix(FLookAheadList);
  for (auto& l : FRunning) {
    if (l->IO->Tag == index) {
      l->IO->Tag = -2;
      l->IO->SetAborting(1);
    } else if (l->IO->Tag > index) {
      --l->IO->Tag;
    }
  }
}

// The landing position counts in the list with the item already taken out. Moving 1 to 3 turns 1
// into 3, 2 into 1 and 3 into 2, while 0 and 4 stay. Negative Tag states pass through unchanged.
void TImagoMView::RemapLoadsMove(int index, int landing) {
  auto remap = [&](intptr_t a) -> intptr_t {
    if (a < 0) return a;
    if (a == index) return landing;
    intptr_t b = a > index ? a - 1 : a;
    if (b >= landing) ++b;
    return b;
  };
  for (int& q : FQueue) q = static_cast<int>(remap(q));
  for (int& q : FLookAheadList) q = static_cast<int>(remap(q));
  for (auto& l : FRunning) l->IO->Tag = remap(l->IO->Tag);
}
