// TImagoMIO's roads: multi-page files into the grid and the grid out as one
// multi-page TIFF (scanned pages into the grid: ImagoMIOAcquire.cpp).
//
// Every loader inserts an item, lets the grid's change notification insert
// the matching record, decodes into that record and either stores the page or
// removes the item again. An item is never left without its page: a reader
// that fails or raises takes its item with it, and the loop ends.
#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imaging/formats/PxDcx.h"
#include "imaging/formats/PxGif.h"
#include "imaging/formats/PxGifCanvas.h"
#include "imaging/formats/PxIco.h"
#include "imaging/formats/PxTiff.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxAviFile.h"
#include "imaging/io/PxHttp.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/io/PxProgress.h"
#include "imaging/io/PxView.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxDibbitmap.h"
#include "imaging/model/PxMask.h"
#include "imaging/proc/PxDib.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoMView.h"
#include "imaging/views/PxPreviews.h"
#include "platform/core/SafeFile.h"
#include "platform/core/Streams.h"
#include "platform/core/Sync.h"
#include "platform/gui/Application.h"

// Fills a thumbnail grid page by page from image files, streams, videos and HTTP downloads, writes
// it out as one TIFF, and runs the parameters dialog. LoadFromFile picks a road by name; the file
// loaders open a stream and pass it to a stream loader, and LoadFromURL downloads into memory and
// ends in the same stream loaders, which share RunPageLoop. Aborting is the common stop signal: a
// load clears it on entry, the readers get its address in the progress record, and callbacks or
// window messages may set it midway. Slow downloads and frame counting run on a worker thread
// while the grid is touched only by the calling thread.
TPxMIOApplication* TPxMIOApplication::Instance = nullptr;

namespace {

// The last dot counts only when it lies behind the last slash of either kind: "scan.TIF" gives
// ".tif", while "dir.v2/scan" gives an empty string because its dot belongs to the folder. The
// cast to unsigned char is needed because tolower is undefined for negative char values.
std::string LowerExt(const std::string& name) {
  const size_t dot = name.rfind('.');
  const size_t slash = name.find_last_of("/\\");
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string e = name.substr(dot);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// Cuts control characters as well as blanks, since the test is for bytes up to the space
// character. A string of nothing else ends with a equal to b and comes back empty.
std::string Trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}

// Locks the grid's painting for the length of a load; unlocks on every road.
class TPaintLock {
public:
  // The grid must not be null. The object's scope decides when painting resumes, so callers close
  // that scope before they report the finish.
  explicit TPaintLock(TImagoMView* grid) : FGrid(grid) { FGrid->LockUpdate(); }
  ~TPaintLock() { FGrid->UnlockUpdate(); }
  TPaintLock(const TPaintLock&) = delete;
  TPaintLock& operator=(const TPaintLock&) = delete;

private:
  TImagoMView* FGrid;
};

}  // namespace

// ---------------------------------------------------------------- helpers

int TImagoMIO::AppendPosition() {
  // Needs a grid. With 5 items and item 2 selected the result is 2, so new pages go in front of
  // the selected one; with the append request set, or no valid selection, it is 5. The request is
  // cleared whatever the outcome, so it serves one load only, and a second call in the same load
  // could give another position.
  TPxMIOApplication* app = TPxMIOApplication::Instance;
  int pos = FGrid->ImageCount();
  const bool append = app && app->AppendAtEnd() != 0;
  if (!append && FGrid->SelectedIndex() >= 0 && FGrid->SelectedIndex() < FGrid->ImageCount())
    pos = FGrid->SelectedIndex();
  if (app) app->SetAppendAtEnd(0);
  return pos;
}

// Unlike AppendPosition this leaves the application's append request untouched, so a request made
// before such a load stays pending. It needs a grid too.
int TImagoMIO::SelectedPosition() {
  const int sel = FGrid->SelectedIndex();
  return sel >= 0 && sel < FGrid->ImageCount() ? sel : FGrid->ImageCount();
}

void TImagoMIO::BuildProgress(TPxProgressRec& progress) {
  // The record holds the address of the member, not a copy of its value, so a cancel set while a
  // page is being decoded is visible to the reader at once.
  progress.Aborting = &Aborting;
  // The readers report per row; the roads report per page themselves.
  progress.Callback = nullptr;
}

void TImagoMIO::ReportProgress(int percent) {
  if (OnProgress) OnProgress(FGrid, percent);
}

// The result is either the bitmap passed in or a new one that the caller must free, which is why
// callers compare the pointers before taking ownership. Default resolution comes first because the
// aspect adjustment works from the resolution in params.
TPxBitmap* TImagoMIO::AdjustPage(TPxBitmap* bitmap, TPxIOParams& params, bool defaultDpi, bool adjust) {
  if (defaultDpi) SetDefaultDpi(params);
  if (adjust && AutoAdjustDPI) return AdjustAspectToDpiCopy(bitmap, params, FilteredAdjustDPI);
  return bitmap;
}

// ---------------------------------------------------------------- dispatch

void RunOnWorker(const std::function<void()>& work, const std::function<void()>& round, int pauseMs) {
  std::atomic<bool> finished{false};
  // Neither work nor round may let an exception out: one leaving the thread function ends the
  // program, and so does leaving this function while the thread is still joinable. Callers catch
  // inside the work they pass in.
  std::thread worker([&] {
    work();
    finished.store(true);
  });
  while (!finished.load()) {
    round();
    // The second test saves a last pause when the work ended during round().
    if (!finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
  // The join makes everything the worker wrote visible here, so callers can read its results
  // afterwards without a lock, and may let it use their local variables by reference.
  worker.join();
}

void TImagoMIO::RunMessages(TPxMIOApplication* app) {
  // An exception from a message handler becomes an abort instead of travelling up, because this
  // runs inside RunOnWorker's loop while the worker is still alive.
  try {
    if (app) {
      app->ProcessMessages();
      if (app->Terminated()) Aborting = 1;
    } else {
      Application()->ProcessMessages();
      if (Application()->Terminated()) Aborting = 1;
    }
  } catch (...) {
    Aborting = 1;
  }
}

void TImagoMIO::RunWhileMessagesGo(TPxMIOApplication* app, const std::function<void()>& work,
                                   const std::function<void()>& between, int pauseMs) {
  // between() follows the messages on the same thread, so it may call the component's events. When
  // the work ends very quickly the loop may not run at all, so a caller that needs between() to
  // have happened must call it once more itself.
  RunOnWorker(
      work,
      [&] {
        RunMessages(app);
        between();
      },
      pauseMs);
}

void TImagoMIO::LoadFromFile(const std::string& fileName) {
  const std::string name = Trimmed(fileName);
  if (name.empty()) {
    Aborting = 1;
    return;
  }
  std::string head = name.substr(0, 7);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (head == "http://") return LoadFromURL(name);
  Aborting = 0;
  const std::string ext = LowerExt(name);
  // The loaders for formats with several pages are tried before the general test for known
  // formats, which puts the whole file into a single item.
  if (ext == ".gif") return LoadGifFile(name);
  if (ext == ".tif" || ext == ".tiff" || ext == ".fax" || ext == ".g3f" || ext == ".g3n" || ext == ".xif")
    return LoadTiffFile(name);
  if (ext == ".avi") return LoadAviFile(name);
  if (ext == ".ico") return LoadIcoFile(name);
  if (ext == ".dcx") return LoadDcxFile(name);
  if (IsKnownFileFormat(name)) {
    // AppendPosition uses the grid without a test, so this check must come first. Without a grid
    // the append request is also left as it was.
    if (!FGrid) return;
    const int pos = AppendPosition();
    FGrid->InsertImageNoSelect(pos);
    FGrid->LoadItemFromFile(pos, name);
    return;
  }
  LoadMediaFile(name);
}

namespace {

// Opens a file for reading; nil (with the flag set) when it cannot be.
std::unique_ptr<TFileStream> OpenForRead(const std::string& name, std::atomic<uint8_t>& aborting) {
  try {
    return std::make_unique<TFileStream>(name, fmOpenRead);
  } catch (...) {
    aborting = 1;
    return nullptr;
  }
}

}  // namespace

// The failed open finishes here because no stream loader runs to do it; otherwise the loader
// finishes by itself and a second call would report the end twice. The stream closes when f goes
// out of scope, also when the loader raises. Without a grid neither way reports a finish.
#define PX_MIO_FILE_LOADER(Name, StreamLoader)                \
  void TImagoMIO::Name(const std::string& fileName) {         \
    Aborting = 0;                                             \
    auto f = OpenForRead(fileName, Aborting);                 \
    if (!f) {                                                 \
      if (FGrid) DoFinishWork();                              \
      return;                                                 \
    }                                                         \
    StreamLoader(*f);                                         \
  }

PX_MIO_FILE_LOADER(LoadTiffFile, LoadTiffStream)
PX_MIO_FILE_LOADER(LoadGifFile, LoadGifStream)
PX_MIO_FILE_LOADER(LoadIcoFile, LoadIcoStream)
PX_MIO_FILE_LOADER(LoadDcxFile, LoadDcxStream)

#undef PX_MIO_FILE_LOADER

// ---------------------------------------------------------------- stream loaders

// The frame every stream loader shares: Aborting cleared, nothing without a
// grid, painting locked while the pages go in, the grid updated after them,
// and DoFinishWork exactly once on every road (an exception goes on after
// it). `pages` gets the progress record and the stream's start position.
void TImagoMIO::RunPageLoop(TStream& stream, const std::function<void(TPxProgressRec&, int64_t)>& pages) {
  Aborting = 0;
  if (!FGrid) return;
  try {
    // The lock ends with the try block, on normal exit and during unwinding alike, so the grid is
    // already unlocked when DoFinishWork calls the user's handlers.
    TPaintLock lock(FGrid);
    TPxProgressRec progress;
    BuildProgress(progress);
    // The start position need not be 0: loaders seek back to it before decoding a page, so images
    // embedded further on in a stream work as well.
    pages(progress, stream.Position());
    UpdateGrid();
  } catch (...) {
    DoFinishWork();
    throw;
  }
  DoFinishWork();
}

// ---------------------------------------------------------------- TIFF

void TImagoMIO::LoadTiffStream(TStream& stream) {
  TPxMIOApplication* app = TPxMIOApplication::Instance;
  // The page count is known only after the reader has run once, so the loop enters with n at 0,
  // inserts an item first and removes it again if the count stays 0. k is the page within the file
  // and i the item in the grid; they differ whenever the load does not start at item 0.
  RunPageLoop(stream, [&](TPxProgressRec& progress, int64_t start) {
    int i = AppendPosition();
    if (app) app->ShowProgressBar();
    int k = 0, n = 0;
    do {
      // Messages run between pages: items may have gone meanwhile.
      i = std::clamp(i, 0, FGrid->ImageCount());
      FGrid->InsertImageNoSelect(i);
      TPxIOParams* params = GetParams(i);
      const std::string first = app ? app->FirstPageFileName() : std::string();
      bool stored = false;
      if (!first.empty()) {
        // The first page is not decoded here: the item only gets the file name. The pages still
        // have to be counted, because no reader call supplies n on this pass. Clearing the name
        // makes the following pages take the decoding branch.
        FGrid->SetImageFileName(i, first);
        app->SetFirstPageFileName(std::string());
        stream.Seek(start, soBeginning);
        n = TiffStreamPageCount(stream);
        stored = true;
      } else {
        auto bitmap = std::make_unique<TPxBitmap>();
        TPxMask* mask = nullptr;
        stream.Seek(start, soBeginning);
        // The record's image index has two uses: before decoding it tells the reader which page to
        // fetch (k), and afterwards it is set to the item's place in the grid (i).
        if (params) params->SetImageIndex(k);
        // The scratch record lets the page be decoded even when the grid's item has no record;
        // what the reader fills in is then dropped.
        TPxIOParams scratch;
        TPxIOParams& rec = params ? *params : scratch;
        try {
          LoadTiff(bitmap.get(), stream, n, &rec, progress, false, mask, false, false, false);
        } catch (...) {
          // The reader hands the mask out as a plain pointer, so it is freed here by hand on both
          // the failing and the normal path; deleting a null one does nothing.
          delete mask;
          FGrid->DeleteImage(i);
          throw;
        }
        if (mask) {
          if (!progress.Aborted()) bitmap->GetAlphaChannel()->CopyFromMask(mask);
          delete mask;
        }
        std::unique_ptr<TPxBitmap> adjusted;
        if (!progress.Aborted()) {
          TPxBitmap* a = AdjustPage(bitmap.get(), rec, true, true);
          if (a != bitmap.get()) adjusted.reset(a);
        }
        // These fields are set before the item can be deleted: DeleteImage takes the matching
        // record with it, and rec may refer to that record.
        rec.SetImageIndex(i);
        rec.FileType = ioTIFF;
        rec.FileName.clear();
        if (Aborting) {
          FGrid->DeleteImage(i);
          break;
        }
        if (n == 0) {
          FGrid->DeleteImage(i);
        } else {
          FGrid->StoreImage(i, adjusted ? adjusted.get() : bitmap.get());
          FGrid->SetImageDelay(i, 100);
          stored = true;
        }
      }
      // Page numbers start at 0, so 4 pages report 0, 25, 50 and 75; the closing 100 comes from
      // DoFinishWork. The test for n keeps an empty file from dividing by zero.
      if (n > 0) ReportProgress(k * 100 / n);
      if (Aborting) break;
      if (n == 0) break;
      // The wait window's bar runs ahead of OnProgress: with 4 pages it gets 50, 75, 100 and then
      // 125, and a value above 100 shows as an empty bar.
      if (app) app->SetProgress((k + 2) * 100 / n);
      ++k;
      if (stored) ++i;
      if (app) {
        // A cancel set by these messages is noticed on the next pass, where the freshly inserted
        // item is removed again; the pages stored before it stay.
        app->ProcessMessages();
        if (app->Terminated()) break;
      }
    } while (k < n);
  });
}

// ---------------------------------------------------------------- GIF

void TImagoMIO::LoadGifStream(TStream& stream) {
  RunPageLoop(stream, [&](TPxProgressRec& progress, int64_t start) {
    int i = SelectedPosition();
    // The canvas lives outside the loop because it carries the picture from one frame to the next;
    // frames must therefore be placed in file order and none skipped.
    TPxGifCanvas canvas;
    int defaultDelay = 100;
    int k = 0, n = 0;
    do {
      i = std::clamp(i, 0, FGrid->ImageCount());
      FGrid->InsertImageNoSelect(i);
      TPxIOParams* params = GetParams(i);
      TPxIOParams scratch;
      TPxIOParams& rec = params ? *params : scratch;
      auto frame = std::make_unique<TPxBitmap>();
      std::unique_ptr<TPxMask> mask;
      stream.Seek(start, soBeginning);
      rec.SetImageIndex(k);
      try {
        LoadGif(stream, frame.get(), n, rec, progress, false, mask, false);
      } catch (...) {
        FGrid->DeleteImage(i);
        throw;
      }
      if (mask && !progress.Aborted()) frame->GetAlphaChannel()->CopyFromMask(mask.get());
      mask.reset();
      std::unique_ptr<TPxBitmap> page;
      // A GIF with one frame is stored as decoded. For several frames the record must still hold
      // this frame's data from LoadGif when Place reads it, so this comes before the record is
      // relabelled below.
      if (!Aborting && n > 1) {
        // Each item holds the animation frame composed so far.
        page = canvas.Place(*frame, rec);
        if (!page) Aborting = 1;
      }
      std::unique_ptr<TPxBitmap> adjusted;
      // store only points at the bitmap to keep; frame, page and adjusted own theirs until the end
      // of the pass, after StoreImage.
      TPxBitmap* store = page ? page.get() : frame.get();
      if (!Aborting) {
        TPxBitmap* a = AdjustPage(store, rec, false, true);
        if (a != store) adjusted.reset(a), store = a;
      }
      rec.SetImageIndex(i);
      rec.FileType = ioGIF;
      rec.FileName.clear();
      // The abort test and the test for an empty count both leave the loop before the division by
      // n further down.
      if (Aborting) {
        FGrid->DeleteImage(i);
        break;
      }
      if (n == 0) {
        FGrid->DeleteImage(i);
        break;
      }
      FGrid->StoreImage(i, store);
      // Packs the colour with red in the lowest byte: red 255, green 128, blue 0 gives 255 + 128 *
      // 256 = 33023.
      FGrid->SetImageBackground(i, static_cast<TColor>(rec.GifBackground.r | rec.GifBackground.g << 8 |
                                                        rec.GifBackground.b << 16));
      // The delay is multiplied by 10 to give milliseconds, so 7 becomes 70. A frame without a
      // delay takes the last one seen, or 100 if there was none yet.
      if (rec.GifDelayTime > 0) defaultDelay = rec.GifDelayTime * 10;
      FGrid->SetImageDelay(i, defaultDelay);
      ReportProgress(k * 100 / n);
      ++k;
      ++i;
    } while (k < n && !Aborting);
  });
}

// ---------------------------------------------------------------- ICO, DCX

void TImagoMIO::LoadIcoStream(TStream& stream) {
  RunPageLoop(stream, [&](TPxProgressRec& progress, int64_t start) {
    // The count is taken before the loop and may move the stream, hence the seek back to start on
    // each pass. With no images the loop still runs once: it inserts an item, skips the decoder
    // and removes the item without setting Aborting.
    const int n = IcoImageCount(stream);
    int i = SelectedPosition();
    int k = 0;
    do {
      i = std::clamp(i, 0, FGrid->ImageCount());
      FGrid->InsertImageNoSelect(i);
      TPxIOParams* params = GetParams(i);
      TPxIOParams scratch;
      TPxIOParams& rec = params ? *params : scratch;
      auto bitmap = std::make_unique<TPxBitmap>();
      std::unique_ptr<TPxMask> mask;
      stream.Seek(start, soBeginning);
      rec.SetImageIndex(k);
      if (n > 0) {
        try {
          LoadIco(stream, bitmap.get(), rec, false, progress, mask, false);
        } catch (...) {
          FGrid->DeleteImage(i);
          throw;
        }
        if (mask && !progress.Aborted()) bitmap->GetAlphaChannel()->CopyFromMask(mask.get());
      }
      rec.SetImageIndex(i);
      rec.FileType = ioICO;
      rec.FileName.clear();
      if (Aborting || n == 0) {
        FGrid->DeleteImage(i);
        break;
      }
      // Icons are stored as decoded: AdjustPage is not called, so neither the default resolution
      // nor the aspect adjustment applies to them.
      FGrid->StoreImage(i, bitmap.get());
      FGrid->SetImageDelay(i, 100);
      ReportProgress(k * 100 / n);
      ++k;
      ++i;
    } while (k < n && !Aborting);
  });
}

void TImagoMIO::LoadDcxStream(TStream& stream) {
  RunPageLoop(stream, [&](TPxProgressRec& progress, int64_t start) {
    const int n = DcxPageCount(stream);
    int i = SelectedPosition();
    // Here the count is tested first, so a file without pages never inserts an item.
    for (int k = 0; k < n && !Aborting; ++k, ++i) {
      i = std::clamp(i, 0, FGrid->ImageCount());
      FGrid->InsertImageNoSelect(i);
      TPxIOParams* params = GetParams(i);
      TPxIOParams scratch;
      TPxIOParams& rec = params ? *params : scratch;
      auto bitmap = std::make_unique<TPxBitmap>();
      stream.Seek(start, soBeginning);
      rec.SetImageIndex(k);
      try {
        LoadDcxPage(stream, bitmap.get(), rec, progress, false);
      } catch (...) {
        FGrid->DeleteImage(i);
        throw;
      }
      std::unique_ptr<TPxBitmap> adjusted;
      TPxBitmap* store = bitmap.get();
      if (!Aborting) {
        TPxBitmap* a = AdjustPage(store, rec, true, true);
        if (a != store) adjusted.reset(a), store = a;
      }
      rec.SetImageIndex(i);
      rec.FileType = ioDCX;
      rec.FileName.clear();
      // A page that comes back without a width is treated as a failure even if the reader did not
      // set Aborting; the flag is then set so that the caller can tell the load ended early.
      if (Aborting || store->Width() <= 0) {
        Aborting = 1;
        FGrid->DeleteImage(i);
        break;
      }
      FGrid->StoreImage(i, store);
      FGrid->SetImageDelay(i, 100);
      ReportProgress(k * 100 / n);
    }
  });
}

// ---------------------------------------------------------------- video, web

void TImagoMIO::LoadAviFile(const std::string& fileName) {
  if (!FGrid) {
    DoFinishWork();
    return;
  }
  // The lock is handled by hand, not by TPaintLock, because it has to be released at different
  // points: before a finish is reported and before the file is handed to LoadMediaFile. The flag
  // makes a repeated unlock harmless, so locks and unlocks stay paired.
  FGrid->LockUpdate();
  bool locked = true;
  auto unlock = [&] {
    if (locked) FGrid->UnlockUpdate();
    locked = false;
  };
  Aborting = 0;
  bool handOver = false;
  std::unique_ptr<TPxAviFile> avi;
  try {
    // A file that cannot be read at all ends here; one that is not an AVI
    // the frame reader understands goes on to the general video road.
    {
      // The probe only tests whether the file can be opened; its scope closes it again before the
      // AVI reader opens the same file.
      auto probe = OpenForRead(fileName, Aborting);
      if (!probe) {
        unlock();
        DoFinishWork();
        return;
      }
    }
    avi = std::make_unique<TPxAviFile>();
    std::string error;
    if (!avi->Open(fileName, error)) {
      avi.reset();
      // This value does not outlast the hand-over, since LoadMediaFile clears the flag when it
      // starts.
      Aborting = 1;
      handOver = true;
    }
  } catch (...) {
    unlock();
    Aborting = 1;
    DoFinishWork();
    throw;
  }
  if (handOver) {
    // The video road locks and finishes on its own: the grid must not stay
    // locked behind it.
    unlock();
    LoadMediaFile(fileName);
    return;
  }
  try {
    const TPxAviStreamInfo info = avi->Info();
    // Frame time in milliseconds, rounded down: scale 1001 and rate 30000 give 1001000 / 30000 =
    // 33. The 64-bit constant keeps the product from overflowing 32 bits, and a zero in either
    // field gives 0 instead of a division by zero.
    const int delay = info.dwRate == 0 || info.dwScale == 0
                          ? 0
                          : static_cast<int>(1000ULL * info.dwScale / info.dwRate);
    const int n = static_cast<int>(info.dwLength);
    int i = SelectedPosition();
    for (int k = 0; k < n; ++k, ++i) {
      std::vector<uint8_t> dib;
      int depth = 0;
      TPxDibbitmap frame;
      // The frame is decoded before an item is inserted, so a bad frame leaves nothing to take out
      // of the grid.
      if (!avi->GetFrame(static_cast<uint32_t>(k), dib, depth) || DIBToDibbitmap(dib.data(), dib.size(), &frame) == 0) {
        Aborting = 1;
        break;
      }
      TPxBitmap page;
      page.CopyFromDibbitmap(&frame);
      i = std::clamp(i, 0, FGrid->ImageCount());
      FGrid->InsertImageNoSelect(i);
      FGrid->StoreImage(i, &page);
      // Space for the remaining n - 1 frames can be reserved only now, because size and depth are
      // first known from a decoded frame.
      if (k == 0 && n > 1) FGrid->ReserveCacheSpace(n - 1, page.Width(), page.Height(), depth);
      FGrid->SetImageDelay(i, delay);
      if (TPxIOParams* rec = GetParams(i)) {
        rec->AviFrameDelay = delay;
        switch (depth) {
          case 1: rec->BitsPerSample = 1; rec->SamplesPerPixel = 1; break;
          case 4: rec->BitsPerSample = 4; rec->SamplesPerPixel = 1; break;
          case 8: rec->BitsPerSample = 8; rec->SamplesPerPixel = 1; break;
          // 15 bits per pixel are three samples of 5 bits. Depths not listed, 24 among them, are
          // recorded as three samples of 8 bits.
          case 15: rec->BitsPerSample = 5; rec->SamplesPerPixel = 3; break;
          default: rec->BitsPerSample = 8; rec->SamplesPerPixel = 3; break;
        }
        rec->SetImageIndex(i);
        rec->SetDpiX(DefaultDpiX);
        rec->SetDpiY(DefaultDpiY);
        rec->Width = page.Width();
        rec->Height = page.Height();
        // The record keeps the file name here, whereas the page loaders for streams clear it.
        rec->FileName = fileName;
        rec->FileType = ioUnknown;
        rec->FreePalette();
      }
      ReportProgress(k * 100 / n);
      if (Aborting) break;
    }
    avi.reset();
    UpdateGrid();
  } catch (...) {
    unlock();
    Aborting = 1;
    DoFinishWork();
    throw;
  }
  unlock();
  DoFinishWork();
}

void TImagoMIO::LoadMediaFile(const std::string& fileName) {
  if (!FGrid) return;
  Aborting = 0;
  try {
    TPaintLock lock(FGrid);
    // A private reader: it counts the frames (by decoding them, else the
    // seek road the container allows, one frame when no frame time is
    // known) and grabs them.
    TImagoIO reader;
    // One bitmap serves all frames: the reader is attached to it and LoadVideoFrame puts the
    // requested frame there.
    TPxBitmap frame;
    reader.AsyncMode = false;
    reader.SetAttachedBitmap(&frame);
    TPxMIOApplication* app = TPxMIOApplication::Instance;
    // Written by the worker and read only after RunWhileMessagesGo has joined it, so it needs no
    // lock. An exception there leaves 0, which the test below turns into an abort.
    int n = 0;
    if (IsMainThread() && (app || QCoreApplication::instance())) {
      // Counting decodes the whole file: it runs on a worker while this
      // thread runs the window's messages (the grid does not paint
      // meanwhile: the paint lock holds).
      RunWhileMessagesGo(
          app,
          [&] {
            try {
              n = reader.OpenVideoFile(fileName);
            } catch (...) {
              n = 0;
            }
          },
          [] {}, 2);
    } else {
      n = reader.OpenVideoFile(fileName);
    }
    // An abort that came in with the window messages during counting ends the load here, before an
    // item is inserted.
    if (n <= 0 || Aborting) {
      Aborting = 1;
    } else {
      const int delay = DelayMilliseconds(reader.MediaFileRate());
      int i = SelectedPosition();
      for (int j = 0; j < n; ++j, ++i) {
        reader.LoadVideoFrame(j);
        // The first frame that cannot be grabbed ends the load.
        if (reader.Aborting() != 0 || frame.Width() <= 0 || frame.Height() <= 0) {
          Aborting = 1;
          break;
        }
        i = std::clamp(i, 0, FGrid->ImageCount());
        FGrid->InsertImageNoSelect(i);
        if (TPxIOParams* rec = GetParams(i)) {
          rec->SetImageIndex(i);
          rec->FileType = ioUnknown;
          rec->FileName = fileName;
          rec->Width = frame.Width();
          rec->Height = frame.Height();
        }
        FGrid->StoreImage(i, &frame);
        FGrid->SetImageDelay(i, delay);
        if (j == 0 && n > 1) {
          // A grid that stores thumbnails needs room for the thumbnail size only; otherwise the
          // full frame size is reserved. Both assume 24 bits per pixel.
          if (FGrid->StoreType == pxtThumb)
            FGrid->ReserveCacheSpace(n - 1, FGrid->ThumbWidth(), FGrid->ThumbHeight(), 24);
          else
            FGrid->ReserveCacheSpace(n - 1, frame.Width(), frame.Height(), 24);
        }
        ReportProgress(static_cast<int>(100.0 / n * j));
        if (Aborting) break;
        // Frame by frame the window's messages run, as page by page on the
        // multi-page roads.
        if (app) {
          app->ProcessMessages();
          if (app->Terminated()) break;
        }
      }
    }
    // frame is declared after reader and so is destroyed before it; detaching leaves the reader
    // without a pointer to a bitmap that is gone.
    reader.SetAttachedBitmap(nullptr);
    reader.CloseMediaFile();
    UpdateGrid();
  } catch (...) {
    Aborting = 1;
    DoFinishWork();
    throw;
  }
  DoFinishWork();
}

void TImagoMIO::LoadFromURL(const std::string& url) {
  Aborting = 0;
  // Sets the flag before the finish is reported, so a finish handler can already see that the load
  // failed. Callers return straight after it, which keeps the finish to one.
  auto fail = [this] {
    Aborting = 1;
    DoFinishWork();
  };
  TPxHttpAddress address;
  std::string why;
  if (!ParseHttpAddress(url, address, why)) return fail();
  TPxHttpOptions options;
  options.MaxBytes = HttpMaxBytes;
  options.ConnectTimeoutSeconds = HttpConnectTimeout;
  options.StallSeconds = HttpStallTimeout;
  options.TotalSeconds = HttpTotalTimeout;
  // The download watches the same flag that a cancel button or a message handler sets, so it can
  // be stopped from this thread while the worker waits for data.
  options.Aborting = &Aborting;
  TMemoryStream ms;
  std::string error;
  TPxMIOApplication* app = TPxMIOApplication::Instance;
  if (IsMainThread() && (app || QCoreApplication::instance())) {
    // The bytes arrive on a worker; this thread runs the window's messages
    // meanwhile (through the application interface when one is installed)
    // and reports, in order, the progress the worker records.
    std::mutex lock;
    std::vector<int> percents;
    bool ok = false;
    // Runs on the worker, so it only notes the number under the lock. Calling OnProgress from here
    // would run the user's handler off the window's thread.
    options.Progress = [&](int p) {
      std::lock_guard<std::mutex> g(lock);
      percents.push_back(p);
    };
    auto report = [&] {
      std::vector<int> now;
      {
        std::lock_guard<std::mutex> g(lock);
        // The swap keeps the lock short: the handlers run after it is released and cannot hold up
        // the worker, however long they take.
        now.swap(percents);
      }
      for (int p : now) ReportProgress(p);
    };
    RunWhileMessagesGo(
        app,
        [&] {
          try {
            ok = HttpDownload(address, options, ms, error);
          } catch (...) {
            ok = false;
          }
        },
        report, 10);
    // Values recorded after the last round of messages are still waiting in the list; this call
    // delivers them before the outcome is judged.
    report();
    if (!ok || Aborting) return fail();
  } else {
    options.Progress = [this](int percent) { ReportProgress(percent); };
    try {
      if (!HttpDownload(address, options, ms, error) || Aborting) return fail();
    } catch (...) {
      return fail();
    }
  }
  // Tested only after the transfer, since window messages ran meanwhile. Without a grid the data
  // is still downloaded and then dropped as a failure.
  if (!FGrid) return fail();
  ms.SetPosition(0);
  const int type = FindStreamFormat(ms);
  // Detection may move the position, and the stream loaders take the current position as the start
  // of the file, so it goes back to 0 once more.
  ms.SetPosition(0);
  // These loaders clear Aborting and report the finish themselves, so their result is returned
  // directly and nothing follows it here.
  switch (type) {
    case ioTIFF: return LoadTiffStream(ms);
    case ioGIF: return LoadGifStream(ms);
    case ioICO: return LoadIcoStream(ms);
    case ioDCX: return LoadDcxStream(ms);
    default: break;
  }
  if (type == 0) return fail();
  // Any other image: one item, read straight from the downloaded bytes (no
  // temporary file to name, guard or leave behind).
  const int pos = SelectedPosition();
  FGrid->InsertImageNoSelect(pos);
  bool ok = false;
  try {
    ok = FGrid->LoadItemFromFileOrStream(pos, &ms, std::string());
  } catch (...) {
    ok = false;
  }
  // The grid's own reader can have been stopped although the load call returned true, so both are
  // checked before the item is kept. A missing reader is accepted.
  TImagoIO* io = FGrid->OwnIO();
  if (!ok || (io && io->Aborting() != 0)) {
    FGrid->DeleteImage(pos);
    return fail();
  }
  UpdateGrid();
  DoFinishWork();
}

// ---------------------------------------------------------------- TIFF out

void TImagoMIO::SaveTiffToStream(TStream& stream) {
  Aborting = 0;
  const int count = FGrid ? FGrid->ImageCount() : 0;
  if (count == 0) {
    DoFinishWork();
    return;
  }
  try {
    TPxProgressRec progress;
    BuildProgress(progress);
    // The TIFF may begin at a position other than 0 in the stream; SaveTiff is called with the
    // stream set to this position for each page, not to the end of the previous one.
    const int64_t start = stream.Position();
    TPxBitmap work;
    // Each page is linked behind the one before without walking the chain:
    // the save stays linear in the page count.
    TPxTiffAppendCursor cursor;
    for (int i = 0; i < count; ++i) {
      TPxIOParams* params = GetParams(i);
      if (!params) {
        Aborting = 1;
        break;
      }
      params->SetImageIndex(i);
      stream.Seek(start, soBeginning);
      // An item without its image must not be written as the previous page
      // or as the picture of a failed load.
      if (!FGrid->CopyImageTo(i, &work) || work.Width() <= 0 || work.Height() <= 0) {
        Aborting = 1;
        break;
      }
      // How the writer turns a page that must become 1-bit into black and
      // white: DitherMethod 1 ordered dither, 0 automatic threshold.
      work.SetBWConversion(DitherMethod == 1 ? 0 : 1);
      // Page 0 starts a new TIFF and later ones are appended. The returned page count must be one
      // more than the index, so the third page (i = 2) has to give 3; another number means the
      // page did not get in and stops the save.
      const int pages = SaveTiff(stream, i > 0, &work, *params, progress, &cursor);
      if (pages != i + 1) Aborting = 1;
      ReportProgress(static_cast<int>(100.0 / count * i));
      if (Aborting) break;
    }
  } catch (...) {
    DoFinishWork();
    throw;
  }
  DoFinishWork();
}

bool TImagoMIO::SaveTiffToFile(const std::string& fileName) {
  Aborting = 0;
  LastWriteFailure.clear();
  // With nothing to save the target is not opened, so an existing file of that name stays as it is
  // and the call counts as a success.
  if (!FGrid || FGrid->ImageCount() == 0) {
    DoFinishWork();
    return true;
  }
  std::unique_ptr<TSafeFileStream> out;
  try {
    out = std::make_unique<TSafeFileStream>(fileName);
  } catch (const std::exception& e) {
    LastWriteFailure = e.what();
    Aborting = 1;
    DoFinishWork();
    return false;
  }
  try {
    // The finish is reported inside this call, before the file is committed, so a finish handler
    // must not expect the new content under fileName yet. For the same reason the paths below do
    // not report it again.
    SaveTiffToStream(*out);
  } catch (...) {
    // The failure text is fetched before the stream is discarded, here and in the abort branch
    // below.
    LastWriteFailure = out->FailureText();
    out->Discard();
    Aborting = 1;
    throw;
  }
  // Covers an abort set by a progress or finish handler too: until this test, a cancel still
  // leaves the old file in place.
  if (Aborting) {
    LastWriteFailure = out->FailureText();
    out->Discard();
    return false;
  }
  // Writing can still fail at this last step, after all pages went through, so the result of
  // Commit decides whether the save succeeded.
  if (!out->Commit()) {
    LastWriteFailure = out->FailureText();
    Aborting = 1;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- previews

bool TImagoMIO::DoPreviews(int index, int pageSet) {
  // The handler is asked before the grid is checked, so it can answer even when there is no grid.
  // A negative index has the same meaning on this road: item 0's record is copied to the others.
  if (OnDoPreviews) {
    bool handled = false;
    OnDoPreviews(handled);
    if (handled) {
      if (index < 0) CopyParamsToAll();
      UpdateGrid();
      return true;
    }
  }
  if (!FGrid) return false;
  if (FGrid->ImageCount() > 0 && (FGrid->SelectedIndex() < 0 || FGrid->SelectedIndex() >= FGrid->ImageCount()))
    FGrid->SetSelectedIndex(0);
  const int selected = FGrid->SelectedIndex();
  TPxBitmap image;
  // The picture shown is the selected item's, while the record edited below is chosen by index;
  // the two can belong to different items.
  if (selected < 0 || !FGrid->CopyImageTo(selected, &image) || image.Width() <= 0 || image.Height() <= 0)
    return false;
  TPxIOParams* params = GetParams(std::max(index, 0));
  if (!params) return false;
  bool accepted = false;
  {
    // The inner block destroys the dialog before the records are copied and the grid is updated.
    // image is declared outside it and so outlives the dialog that was given its address.
    TfPxPreviews dialog(FGrid->window());
    dialog.SetPreviewsParams(PreviewsParams);
    dialog.SetSimplified(SimplifiedParamsDialogs);
    dialog.SetConversionMethod(DitherMethod);
    dialog.SetParams(params);
    dialog.SetLanguage(MsgLanguage);
    // A picture or page set that the dialog refuses ends the call before it is shown, with no
    // record copied and no update of the grid.
    if (!dialog.SetSourceImage(&image)) return false;
    if (!dialog.SetVisiblePages(static_cast<uint16_t>(pageSet))) return false;
    accepted = (PreviewsDialogHook ? PreviewsDialogHook(dialog) : dialog.ShowModal()) == mrOk;
  }
  if (index < 0) CopyParamsToAll();
  UpdateGrid();
  return accepted;
}
