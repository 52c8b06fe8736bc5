// TImagoMIO's scanning: pages from the scanner engines into the grid.
//
// On the window's thread the scanner engine runs on the scanner thread
// (platform/scan's ScanThread.h) while this thread runs the window's
// messages: each complete page comes over and is inserted here, the
// engine's progress is reported, and a set Aborting (the user's Cancel, the
// program ending) ends the scan, keeping the pages complete by then. A
// device that has not let go a few seconds after that is left to the
// scanner thread: the scan ends here all the same.
#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/io/PxTwain.h"
#include "imaging/io/PxWia.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/proc/PxDib.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoMView.h"
#include "platform/core/Sync.h"
#include "platform/scan/ScanThread.h"

namespace {

using TClock = std::chrono::steady_clock;

// How long a scan still waits, after its Cancel, for the device to let go.
constexpr std::chrono::seconds kCancelGrace(5);

struct TAcquiredPage {
  TPxBitmap Bitmap;
  TPxIOParams Params;  // as the engine filled it
};

// What the scanner thread and the window's thread share during one scan.
struct TAcquisition {
  // The engine's parameters (api 0) or the WIA component (api 1): the
  // scanner thread's while the scan runs.
  std::shared_ptr<TPxTWainParams> Params;
  std::shared_ptr<TPxWia> Wia;
  std::atomic<uint8_t> Aborting{0};
  std::atomic<int> Percent{-1};
  std::mutex Lock;
  std::condition_variable Changed;
  // Complete pages the window's thread has not taken yet.
  std::deque<std::unique_ptr<TAcquiredPage>> Ready;
  bool Finished = false;
  bool Result = false;
  // The page the engine fills now (scanner thread only).
  std::unique_ptr<TAcquiredPage> Filling;
};

// The whole acquisition, on the scanner thread.
void RunAcquisition(TAcquisition& a) {
  // The engine's page is taken over whole (the engine frees what is left
  // when the sink returns; a work bitmap of the caller's is copied); it goes
  // over once the engine filled its record.
  const TPxTWainPageSink sink = [&a](TPxBitmap* bitmap, TPxIOParams*& params) {
    a.Filling = std::make_unique<TAcquiredPage>();
    if (a.Wia && bitmap == a.Wia->WorkBitmap)
      a.Filling->Bitmap.Assign(bitmap);
    else
      bitmap->MoveStorageTo(&a.Filling->Bitmap);
    params = &a.Filling->Params;
  };
  const auto filled = [&a] {
    std::lock_guard<std::mutex> lock(a.Lock);
    if (a.Filling) a.Ready.push_back(std::move(a.Filling));
    a.Changed.notify_all();
  };
  bool result = false;
  try {
    if (a.Wia) {
      TPxWia& wia = *a.Wia;
      wia.PageSink = sink;
      wia.PageFilled = filled;
      wia.ProgressSink = [&a](int percent) {
        a.Percent = percent;
        return a.Aborting == 0;
      };
      // Feeder, all pages.
      wia.SetItemProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, 1);
      wia.SetItemProperty(WIA_DPS_PAGES, 0);
      result = wia.Transfer(nullptr, true);
      wia.PageSink = nullptr;
      wia.PageFilled = nullptr;
      wia.ProgressSink = nullptr;
    } else {
      TPxProgressRec progress;
      progress.Aborting = &a.Aborting;
      progress.Callback = [&a](TImagoIO*, int percent) { a.Percent = percent; };
      result = PxTW_Acquire(*a.Params, nullptr, a.Params->Shared(), &progress, sink, filled);
    }
  } catch (...) {
    result = false;
  }
  a.Filling.reset();
  std::lock_guard<std::mutex> lock(a.Lock);
  a.Result = result;
  a.Finished = true;
  a.Changed.notify_all();
}

}  // namespace

TPxTWainParams& TImagoMIO::TWainParams() {
  if (!FTWainParams) FTWainParams = std::make_shared<TPxTWainParams>(this, true);
  return *FTWainParams;
}

TPxWia* TImagoMIO::GetWia() {
  if (!FWia) FWia = std::make_shared<TPxWia>(this, nullptr);
  return FWia.get();
}

bool TImagoMIO::Acquire(int api) {
  if (FDialogOpen || FAcquiring) return true;
  bool result = false;
  FAcquiredPages = 0;
  try {
    Aborting = 0;
    AcquirePosition = FGrid ? AppendPosition() : 0;
    TPxMIOApplication* app = TPxMIOApplication::Instance;
    // A WIA component of a subclass's own stays on this thread.
    const bool ownWia = api == 1 && GetWia() == FWia.get();
    if ((api == 0 || ownWia) && IsMainThread() && (app || QCoreApplication::instance())) {
      result = AcquireWhileMessagesGo(app, api);
    } else {
      TPxProgressRec progress;
      BuildProgress(progress);
      auto sink = [this](TPxBitmap* b, TPxIOParams*& p) {
        ReceiveBitmap(b, p);
        ++FAcquiredPages;
      };
      if (api == 0) {
        TPxTWainParams& tp = TWainParams();
        result = PxTW_Acquire(tp, nullptr, tp.Shared(), &progress, sink);
      } else if (api == 1) {
        TPxWia* wia = GetWia();
        wia->PageSink = sink;
        // Feeder, all pages.
        wia->SetItemProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, 1);
        wia->SetItemProperty(WIA_DPS_PAGES, 0);
        result = wia->Transfer(nullptr, true);
        wia->PageSink = nullptr;
      }
    }
    UpdateGrid();
  } catch (...) {
    FAcquiring = false;
    result = false;
  }
  return result;
}

bool TImagoMIO::AcquireWhileMessagesGo(TPxMIOApplication* app, int api) {
  auto scan = std::make_shared<TAcquisition>();
  if (api == 1) {
    scan->Wia = FWia;
  } else {
    TWainParams();
    scan->Params = FTWainParams;
  }
  FAcquiring = true;
  PostToScanThread([scan] { RunAcquisition(*scan); });
  int shown = -1;
  bool cancelled = false, finished = false, result = false, receiverStopped = false;
  TClock::time_point cancelledAt;
  for (;;) {
    RunMessages(app);
    std::deque<std::unique_ptr<TAcquiredPage>> pages;
    {
      std::lock_guard<std::mutex> lock(scan->Lock);
      pages.swap(scan->Ready);
      finished = scan->Finished;
      result = scan->Result;
    }
    // Pages complete by a Cancel stay; a receiver that sets Aborting itself
    // (OnAcquireBitmap, OnPageAcquired) gets no page after that one.
    for (auto& page : pages) {
      if (receiverStopped) break;
      const bool before = Aborting != 0;
      TakeAcquiredPage(page->Bitmap, page->Params);
      receiverStopped = !before && Aborting;
    }
    pages.clear();
    const int percent = scan->Percent;
    if (percent != shown) {
      shown = percent;
      if (OnAcquireProgress) OnAcquireProgress(percent);
    }
    if (finished) break;
    if (Aborting && !cancelled) {
      cancelled = true;
      cancelledAt = TClock::now();
      scan->Aborting = 1;
      PxTW_RequestCancel();
    }
    if (cancelled && TClock::now() - cancelledAt > kCancelGrace) {
      // The device does not let go: its thread keeps the engine's
      // parameters (or WIA component); the next scan starts with new ones.
      if (api == 1)
        FWia.reset();
      else
        FTWainParams.reset();
      result = FAcquiredPages > 0;
      break;
    }
    std::unique_lock<std::mutex> lock(scan->Lock);
    scan->Changed.wait_for(lock, std::chrono::milliseconds(10),
                           [&] { return !scan->Ready.empty() || scan->Finished; });
  }
  FAcquiring = false;
  return result;
}

void TImagoMIO::TakeAcquiredPage(TPxBitmap& bitmap, const TPxIOParams& filled) {
  TPxIOParams* record = nullptr;
  // The page is this component's to give away: the grid takes its pixels.
  FGivingPage = true;
  try {
    ReceiveBitmap(&bitmap, record);
  } catch (...) {
    FGivingPage = false;
    throw;
  }
  FGivingPage = false;
  ++FAcquiredPages;
  if (!record) return;
  // The fields the engine fills in a page's record.
  record->BitsPerSample = filled.BitsPerSample;
  record->SamplesPerPixel = filled.SamplesPerPixel;
  record->SetDpiX(filled.DpiX());
  record->SetDpiY(filled.DpiY());
  record->Width = filled.Width;
  record->Height = filled.Height;
  record->FreePalette();
  record->FileName.clear();
}

bool TImagoMIO::AcquireOpen() {
  // The scanner engine has no dialog-only connection that outlives the call
  // on this platform: nothing can be kept open.
  return false;
}

void TImagoMIO::AcquireClosed() { FDialogOpen = false; }

void TImagoMIO::ReceiveBitmap(TPxBitmap* bitmap, TPxIOParams*& params) {
  if (!bitmap) return;
  if (OnAcquireBitmap) {
    bool handled = false;
    OnAcquireBitmap(bitmap, handled);
    if (handled) return;
  }
  if (!FGrid) return;
  AcquirePosition = std::max(std::min(AcquirePosition, FGrid->ImageCount()), 0);
  const int pos = AcquirePosition;
  FReceiving = true;
  try {
    FGrid->InsertImageNoSelect(pos);
  } catch (...) {
    FReceiving = false;
    throw;
  }
  FReceiving = false;
  TPxIOParams* rec = GetParams(pos);
  if (rec) params = rec;
  std::unique_ptr<TPxBitmap> adjusted;
  if (AutoAdjustDPI && rec) {
    TPxBitmap* a = AdjustAspectToDpiCopy(bitmap, *rec, FilteredAdjustDPI);
    if (a != bitmap) adjusted.reset(a);
  }
  if (FGivingPage && !adjusted)
    FGrid->StoreImageTaking(pos, bitmap);
  else
    FGrid->StoreImage(pos, adjusted ? adjusted.get() : bitmap);
  FGrid->SetImageDelay(pos, 100);
  ++AcquirePosition;
  if (OnPageAcquired) OnPageAcquired(pos);
}
