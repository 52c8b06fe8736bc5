/*
 * Moves images between one working bitmap and files, streams, memory buffers and HTTP addresses,
 * with readers and writers taken from a format table. File loads narrow down to LoadByRegistry and
 * stream loads to LoadStreamByType; both pass through RunReader and, on success, LoadEpilogue.
 * Saves narrow down to SaveFileByType or SaveStreamByType. The working bitmap is either owned here
 * or borrowed from an attached view or a caller, and a call moves to a worker thread only while it
 * is borrowed. Results travel through shared state: an abort flag (0 means success), a locked
 * error text and the parameter record, with DoFinishWork as the closing notice.
 */
#include "imaging/io/ImagoIO.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "imaging/io/PxAviFile.h"
#include "imaging/io/PxDirectShow.h"
#include "imaging/io/PxHttp.h"
#include "imaging/io/PxIOThread.h"
#include "imaging/io/PxView.h"
#include "imaging/io/PxWriteNotes.h"
#include "imaging/model/PxImagingAnnot.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxEncodings.h"
#include "imaging/proc/PxResample.h"
#include "platform/core/Files.h"
#include "platform/core/Graphics.h"
#include "platform/core/PictureHolder.h"
#include "platform/core/SafeFile.h"
#include "platform/core/Streams.h"
#include "platform/core/UiQueue.h"

namespace {

// A read-only window [start, start + length) of another stream, so that a
// reader given data inside a header block cannot read past it.
class TWindowStream : public TStream {
public:
  // The base stream is held by reference and must outlive the window. Its position at construction
  // does not matter, because Read seeks to the window's own place first.
  TWindowStream(TStream& base, int64_t start, int64_t length) : FBase(base), FStart(start), FLength(length) {}
  // The base is positioned afresh on each call, so other use of it between reads does no harm. The
  // count is cut to what is left: in a 100-byte window at position 90, a request for 64 bytes
  // yields 10.
  int64_t Read(void* buffer, int64_t count) override {
    if (count <= 0 || FPos >= FLength) return 0;
    if (count > FLength - FPos) count = FLength - FPos;
    FBase.Seek(FStart + FPos, soBeginning);
    const int64_t n = FBase.Read(buffer, count);
    if (n > 0) FPos += n;
    return n;
  }
  // Reports zero bytes written, which keeps the window read-only.
  int64_t Write(const void*, int64_t) override { return 0; }
  // An offset from the end counts from the window's length, not from the end of the base. A
  // negative result becomes 0; a position past the end is kept, and Read then returns 0 there.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t p = origin == soBeginning ? offset : origin == soCurrent ? FPos + offset : FLength + offset;
    if (p < 0) p = 0;
    FPos = p;
    return FPos;
  }
  int64_t Size() override { return FLength; }

private:
  TStream& FBase;
  int64_t FStart;
  int64_t FLength;
  int64_t FPos = 0;
};

// Falls back to the number, as in "file type 99", so that an error message can be built for a type
// the table does not hold.
std::string TypeName(int fileType) {
  const TPxFileFormatInfo* info = FileFormatByType(fileType);
  return info ? info->DisplayName : "file type " + std::to_string(fileType);
}

// Save-by-extension chain: the extensions the component writes itself,
// checked before the registry's extension lookup.
int SaveTypeByExtension(const std::string& ext) {
  // The comparison is exact, so the caller passes the extension in lower case and with its dot. A
  // result of 0 sends SaveToFile on to the format table.
  static const struct {
    const char* Ext;
    int Type;
  } chain[] = {
      {".jpg", ioJPEG},  {".jpeg", ioJPEG}, {".jpe", ioJPEG},  {".jif", ioJPEG},  {".jp2", ioJP2},
      {".j2k", ioJ2K},   {".jpc", ioJ2K},   {".j2c", ioJ2K},   {".pcx", ioPCX},   {".dcx", ioDCX},
      {".gif", ioGIF},   {".tif", ioTIFF},  {".tiff", ioTIFF}, {".fax", ioTIFF},  {".g3f", ioTIFF},
      {".g3n", ioTIFF},  {".png", ioPNG},   {".bmp", ioBMP},   {".dib", ioBMP},   {".rle", ioBMP},
      {".tga", ioTGA},   {".targa", ioTGA}, {".vda", ioTGA},   {".icb", ioTGA},   {".vst", ioTGA},
      {".win", ioTGA},   {".pxm", ioPXM},   {".pbm", ioPXM},   {".pgm", ioPXM},   {".ppm", ioPXM},
      {".ico", ioICO},   {".wbmp", ioWBMP}, {".ps", ioPS},     {".eps", ioPS},    {".pdf", ioPDF},
      {".psd", ioPSD},
  };
  for (const auto& e : chain)
    if (ext == e.Ext) return e.Type;
  return 0;
}

// Built-in types that are read from a stream; the others (metafiles, WBMP,
// AVI, ...) are read by file or by type only.
bool HasStreamLoadRoad(int t) {
  // The two ranges rest on the numeric order of the io constants: a constant added or moved inside
  // them changes the answer for that type.
  return (t >= ioTIFF && t <= ioPNG) || (t >= ioTGA && t <= ioJ2K) || t == ioDCX || t == ioRAW || t == ioPSD;
}

// The length test comes first, so a shorter name never matches. The prefix is compared without
// regard to case.
bool IsHttpName(const std::string& name) {
  return name.size() >= 7 && LowerCase(name.substr(0, 7)) == "http://";
}

}  // namespace

// ---------------------------------------------------------------------------
// Stream header blocks

int64_t BeginStreamHeader(TStream& stream) {
  // Reserves the block with zeros, since the data length is not known until the data has been
  // written. The returned position must go to EndStreamHeader; a block that is never completed
  // keeps a zero tag, which ReadStreamHeader does not take for any of the tags used here.
  const int64_t pos = stream.Position();
  const uint8_t zeros[StreamHeaderSize] = {};
  stream.WriteBuffer(zeros, StreamHeaderSize);
  return pos;
}

// Completes the block reserved by BeginStreamHeader. The stream must stand at the end of the data,
// because the length is taken from its position, and it must be able to seek back. Exactly four
// bytes of the tag are stored, and bytes outside the tag and the length stay zero.
void EndStreamHeader(TStream& stream, int64_t blockPos, const char tag[4]) {
  const int64_t end = stream.Position();
  const int64_t len = end - blockPos - StreamHeaderSize;
  uint8_t block[StreamHeaderSize] = {};
  std::memcpy(block, tag, 4);
  const uint32_t l = static_cast<uint32_t>(len < 0 ? 0 : len);
  // The length is stored low byte first at offsets 8 to 11: 300 (0x12C) becomes 2C 01 00 00.
  for (int i = 0; i < 4; ++i) block[8 + i] = static_cast<uint8_t>(l >> (8 * i));
  stream.Seek(blockPos, soBeginning);
  stream.WriteBuffer(block, StreamHeaderSize);
  // Back to the end of the data, so that whatever the caller writes next follows it instead of
  // overwriting it.
  stream.Seek(end, soBeginning);
}

// On a mismatch or a short read the stream returns to where it was and length is left alone, so a
// caller can try one tag after another from the same place.
bool ReadStreamHeader(TStream& stream, const char* tag, uint32_t& length) {
  const int64_t start = stream.Position();
  uint8_t block[StreamHeaderSize] = {};
  const int64_t n = stream.Read(block, StreamHeaderSize);
  char text[5] = {};
  std::memcpy(text, block, 4);
  // The text is four bytes plus a terminator, so "PCX" matches only when the fourth byte is zero
  // and is not confused with "PCX2".
  if (n == StreamHeaderSize && std::strcmp(text, tag) == 0) {
    length = static_cast<uint32_t>(block[8]) | static_cast<uint32_t>(block[9]) << 8 |
             static_cast<uint32_t>(block[10]) << 16 | static_cast<uint32_t>(block[11]) << 24;
    return true;
  }
  stream.Seek(start, soBeginning);
  return false;
}

// ---------------------------------------------------------------------------
// Construction and attachment

namespace {
// One set of hooks shared by all components. Being local to the function, it is built on first
// use, so hooks may be installed during static initialisation as well.
TPxIODialogHooks& DialogHooks() {
  static TPxIODialogHooks hooks;
  return hooks;
}
}  // namespace

void SetImagoIODialogHooks(const TPxIODialogHooks& hooks) { DialogHooks() = hooks; }
const TPxIODialogHooks& ImagoIODialogHooks() { return DialogHooks(); }

// The event goes first, and when it reports handled the installed dialog is not asked. Without an
// event answer, a missing hook or a missing image gives false.
bool TImagoIO::DoPreviews(uint16_t pages) {
  if (OnDoPreviews) {
    bool handled = false;
    OnDoPreviews(this, handled);
    if (handled) return true;
  }
  if (!DialogHooks().DoPreviews || !PrepareBitmap()) return false;
  const bool accepted = DialogHooks().DoPreviews(*this, pages);
  // Runs whatever the user answered, because the dialog works on the component itself and may have
  // changed the image before it was cancelled.
  RefreshTarget();
  return accepted;
}

// An empty string when no dialog is installed.
std::string TImagoIO::RunSaveDialog(const std::string& initialDir, const std::string& fileName, int filterIndex,
                                    const std::string& extraFilterText) {
  if (!DialogHooks().RunSaveDialog) return "";
  return DialogHooks().RunSaveDialog(*this, initialDir, fileName, filterIndex, extraFilterText);
}

// A new component owns an empty bitmap. Since StartAsync refuses owned bitmaps, calls run on the
// calling thread until a view or a foreign bitmap is attached, whatever AsyncMode says.
TImagoIO::TImagoIO() {
  FPxBitmap = new TPxBitmap();
  FPxBitmapOwned = true;
  ProgressHandler = [this](TImagoIO* sender, int percent) { NotifyProgress(sender, percent); };
  FParams = std::make_unique<TPxIOParams>(this);
}

// The order matters. Workers use this object, so they are waited for first; they are not told to
// abort, so running work finishes. The frame grabber loses its notify window before it goes, and
// the control's picture is released while the working bitmap that wraps it still exists.
TImagoIO::~TImagoIO() {
  WaitForThreads(false);
  CloseMediaFile();
  CloseAviFile();
  if (FDirectShow) FDirectShow->SetNotifyWindow(nullptr, 0, 0);
  FDirectShow.reset();
  DetachView();
  DetachTImage(false);
  FParams.reset();
  FreeOwnBitmap();
}

// Deletes an owned bitmap but merely forgets a borrowed one. The pointer is null afterwards, so a
// caller that goes on working must set a new one.
void TImagoIO::FreeOwnBitmap() {
  if (FPxBitmapOwned) delete FPxBitmap;
  FPxBitmap = nullptr;
  FPxBitmapOwned = false;
}

// Also works with no view attached. FPxBitmap is left as it is: if it was borrowed from the view,
// the caller has to replace it.
void TImagoIO::DetachView() {
  if (FDirectShow) FDirectShow->SetNotifyWindow(nullptr, 0, 0);
  if (FAttachedImago && FViewListenerIndex >= 0) FAttachedImago->RemoveChangeListener(FViewListenerIndex);
  FViewListenerIndex = -1;
  FAttachedImago = nullptr;
}

namespace {
// The pixel formats the working image reads in place from a system bitmap.
bool WrappableFormat(TPixelFormat pf) { return pf == pf1bit || pf == pf8bit || pf == pf24bit; }
}  // namespace

// The free notification is removed first, so the control does not call back into a component that
// has let go of it. Only an owned working image stored in a system bitmap needs the treatment of
// its pixels below.
void TImagoIO::DetachTImage(bool keepCopy) {
  if (!FAttachedTImage) return;
  FAttachedTImage->RemoveFreeNotification(FTImageListenerId);
  FAttachedTImage = nullptr;
  FTImageListenerId = -1;
  if (!FPxBitmapOwned || !FPxBitmap || FPxBitmap->Location() != pxTBitmap) return;
  // The picture stays with the control: the working image keeps a copy of
  // its pixels, or lets go of them.
  if (keepCopy)
    FPxBitmap->SetLocation(pxMemory);
  else
    FPxBitmap->FreeImage(true);
}

void TImagoIO::SetAttachedTImage(TPictureHolder* image) {
  // Attaching the same control again wraps its current picture anew, which picks up a picture that
  // was changed in the meantime.
  if (image && image == FAttachedTImage) {
    PrepareBitmap();
    return;
  }
  // A copy of the old picture is kept only when nothing replaces it; with a new control its
  // picture takes over the working image at once.
  DetachTImage(image == nullptr);
  if (!image) return;
  DetachView();
  // After a view or foreign bitmap is detached the working image may still be borrowed. Wrapping
  // the control's picture in it would alter an object that belongs to someone else, so a fresh one
  // is made.
  if (!FPxBitmapOwned || !FPxBitmap) {
    FPxBitmap = new TPxBitmap();
    FPxBitmapOwned = true;
  }
  TBitmap* picture = image->PictureBitmap();
  // Done before the picture is wrapped, because formats other than 1, 8 and 24 bits cannot be read
  // in place. The control's own picture is converted, not a copy.
  if (!WrappableFormat(picture->PixelFormat())) ConvertBitmapTo24(*picture);
  FPxBitmap->AttachTBitmap(picture, true);
  FAttachedTImage = image;
  // When the control is freed the working image keeps a copy of the pixels, so the component stays
  // usable. The comparison ignores a notice from a control that is no longer the attached one.
  FTImageListenerId = image->AddFreeNotification([this](TPictureHolder* gone) {
    if (gone == FAttachedTImage) DetachTImage(true);
  });
}

// A view that has an image bitmap lends it, and the component works directly on it. A view with
// just a system bitmap gets an owned image wrapped around that bitmap, which also keeps calls
// synchronous. Null leaves the component with a new empty image of its own.
void TImagoIO::SetAttachedImago(TPxView* view) {
  if (view == FAttachedImago) return;
  DetachView();
  DetachTImage(false);
  if (!view) {
    FreeOwnBitmap();
    FPxBitmap = new TPxBitmap();
    FPxBitmapOwned = true;
    return;
  }
  FreeOwnBitmap();
  FAttachedImago = view;
  if (TPxBitmap* b = view->GetImageBitmap()) {
    FPxBitmap = b;
    FPxBitmapOwned = false;
  } else {
    FPxBitmap = new TPxBitmap();
    FPxBitmapOwned = true;
    if (TBitmap* vb = view->GetVclBitmap()) FPxBitmap->AttachTBitmap(vb, true);
  }
  FViewListenerIndex =
      view->AddChangeListener([this](void*, TPxView* v, int code) { ViewChanged(v, code); }, this);
}

// Code 1 announces the end of the view. Any other code means its image may have been replaced, so
// the working pointer is fetched again and the resolution copied.
void TImagoIO::ViewChanged(TPxView* view, int code) {
  if (view != FAttachedImago) return;
  if (code == 1) {
    // The view is going: its image goes with it, and the frame grabber stops
    // posting to it.
    if (FDirectShow) FDirectShow->SetNotifyWindow(nullptr, 0, 0);
    FViewListenerIndex = -1;
    FAttachedImago = nullptr;
    // A borrowed image dies with the view, so the pointer is dropped without deleting it. An owned
    // image, which wraps the view's system bitmap, is kept.
    if (!FPxBitmapOwned) {
      FPxBitmap = new TPxBitmap();
      FPxBitmapOwned = true;
    }
    return;
  }
  if (TPxBitmap* b = view->GetImageBitmap()) {
    // The old bitmap is released only when the pointer really differs; FreeOwnBitmap deletes it if
    // it was owned and forgets it if it was the view's earlier image.
    if (b != FPxBitmap) {
      FreeOwnBitmap();
      FPxBitmap = b;
      FPxBitmapOwned = false;
    }
  } else if (TBitmap* vb = view->GetVclBitmap()) {
    // The view changed from an image bitmap to a system bitmap: the borrowed pointer is let go,
    // not deleted, and an owned wrapper takes its place.
    if (!FPxBitmapOwned) {
      FPxBitmap = new TPxBitmap();
      FPxBitmapOwned = true;
    }
    FPxBitmap->AttachTBitmap(vb, true);
  }
  FParams->SetDpiX(view->DpiX());
  FParams->SetDpiY(view->DpiY());
}

// Null is ignored while a view or control is attached. With neither, null leaves no working image,
// and PrepareBitmap then returns false. The bitmap stays the caller's property and must live as
// long as it is in use here.
void TImagoIO::SetAttachedBitmap(TPxBitmap* bitmap) {
  if (!bitmap && (FAttachedImago || FAttachedTImage)) return;
  DetachView();
  DetachTImage(false);
  ReplaceBitmap(bitmap);
}

// The old owned image is deleted first, so the argument must not be that same image.
void TImagoIO::ReplaceBitmap(TPxBitmap* bitmap) {
  FreeOwnBitmap();
  FPxBitmap = bitmap;
  FPxBitmapOwned = false;
}

// Null unless the pixels of the working image live in a system bitmap. Looks at FPxBitmap, not at
// a worker's private image.
TBitmap* TImagoIO::GetTBitmap() {
  if (FPxBitmap && FPxBitmap->Location() == pxTBitmap) return FPxBitmap->GetTBitmap();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Options

TColor TImagoIO::Background() const { return FAttachedImago ? FAttachedImago->Background() : FBackgroundColor; }

// With a view attached the stored colour is left alone, and the view takes the new one only if it
// is a page view and ChangeBackground is on.
void TImagoIO::SetBackground(TColor color) {
  if (!FAttachedImago) {
    FBackgroundColor = color;
    return;
  }
  if (FAttachedImago->IsPageView() && ChangeBackground) FAttachedImago->SetBackground(color);
}

// Method 1 becomes conversion 0, every other method becomes conversion 1. StartAsync copies the
// setting into a private image, so a load on a worker converts the same way.
void TImagoIO::SetDitherMethod(uint8_t method) {
  FDefaultDitherMethod = method;
  // The image's BWConversion: 0 ordered dither, 1 automatic threshold.
  if (FPxBitmap) FPxBitmap->SetBWConversion(method == 1 ? 0 : 1);
}

std::string TImagoIO::LastError() const {
  // Returns a copy made under the lock, because a worker may replace the text while another thread
  // reads it.
  TLockGuard g(FErrorLock);
  return FLastError;
}

void TImagoIO::SetError(const std::string& text) {
  TLockGuard g(FErrorLock);
  FLastError = text;
}

// ---------------------------------------------------------------------------
// Workers

void TImagoIO::AddWorker(TPxIOThread* worker) {
  TLockGuard g(FWorkersLock);
  FWorkers.push_back(worker);
}

// Takes the worker out of the list without deleting it; one that is not listed is ignored.
// WaitForThreads returns once the list is empty.
void TImagoIO::RemoveWorker(TPxIOThread* worker) {
  TLockGuard g(FWorkersLock);
  for (auto it = FWorkers.begin(); it != FWorkers.end(); ++it)
    if (*it == worker) {
      FWorkers.erase(it);
      break;
    }
}

// Looks only at this component's workers: a worker of another component counts as an ordinary
// thread here. StartAsync relies on this to stop a call on a worker from starting a further one.
bool TImagoIO::InWorkerThread() {
  const auto id = std::this_thread::get_id();
  TLockGuard g(FWorkersLock);
  for (TPxIOThread* w : FWorkers)
    if (w->ThreadId() == id) return true;
  return false;
}

int TImagoIO::WorkerCount() {
  TLockGuard g(FWorkersLock);
  return static_cast<int>(FWorkers.size());
}

// Polls until no worker is listed. Must not be called from a listed worker, which would wait for
// itself.
void TImagoIO::WaitForThreads(bool setAborting) {
  for (;;) {
    size_t n;
    {
      TLockGuard g(FWorkersLock);
      // Set again in every round, because a load that is just starting clears the flag to 0 and
      // would otherwise miss the request.
      if (setAborting) SetAborting(1);
      n = FWorkers.size();
    }
    if (n == 0) return;
    // The lock has been released by now, so finishing workers can enter RemoveWorker during the
    // pause.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

namespace {
// A load running on a worker for a page view reads into a private image of
// that worker; the user-interface thread moves it into the view's image.
thread_local const TImagoIO* tPrivateOwner = nullptr;
thread_local std::shared_ptr<TPxBitmap> tPrivateTarget;
}  // namespace

// The owner is compared because code on a worker may also use another component, which must get
// its own bitmap and not this worker's private one.
TPxBitmap* TImagoIO::Target() const {
  if (tPrivateOwner == this && tPrivateTarget) return tPrivateTarget.get();
  return FPxBitmap;
}

// True means the call was handed to a worker and the caller returns at once; false means the
// caller does the work itself. The public methods pass a lambda that calls the same method again:
// on the worker InWorkerThread is true, so this returns false there and the work runs in place.
bool TImagoIO::StartAsync(uint8_t kind, std::function<void()> call, bool load) {
  if (FPxBitmapOwned || !AsyncMode || InWorkerThread()) return false;
  if (load && FAttachedImago && FAttachedImago->IsPageView() && FPxBitmap) {
    // The view paints its image meanwhile: the worker never writes it.
    auto priv = std::make_shared<TPxBitmap>();
    // The settings of the view's image go along, so that the private image treats the load as the
    // view's would.
    priv->SetBWConversion(FPxBitmap->BWConversion());
    priv->SetMemoryThreshold(FPxBitmap->MemoryThreshold());
    TPxIOThread::Run(this, static_cast<TPxIOCallKind>(kind), [this, priv, call = std::move(call)] {
      tPrivateOwner = this;
      tPrivateTarget = priv;
      // A destructor does the clearing so that it also happens when the call throws. A pointer
      // left behind would make Target return the old image for later work on that thread.
      struct Clear {
        ~Clear() {
          tPrivateOwner = nullptr;
          tPrivateTarget.reset();
        }
      } clear;
      call();
    });
    return true;
  }
  TPxIOThread::Run(this, static_cast<TPxIOCallKind>(kind), std::move(call));
  return true;
}

// ---------------------------------------------------------------------------
// Notifications

void TImagoIO::NotifyProgress(TImagoIO* sender, int percent) {
  // On a worker with a window to post to, progress goes through the message queue. Without a
  // parent window the handler runs directly on the worker thread, so it must be ready for that.
  if (!OnProgress) return;
  if (FAttachedImago && FAttachedImago->HasParentWindow() && InWorkerThread()) {
    FAttachedImago->PostMessage(PXM_PROGRESS, percent, 0);
    return;
  }
  OnProgress(sender, percent);
}

// The closing notice of a load or save, on success and failure alike: progress goes to 100 in
// either case. A handler has to look at the abort flag and the error text to tell them apart.
void TImagoIO::DoFinishWork() {
  if (ProgressHandler) ProgressHandler(this, 100);
  TPxIOThread* worker = TPxIOThread::Current();
  const bool onWorker = worker && worker->Owner() == this;
  // Marked before the test for a handler, so the worker knows the finish was dealt with even when
  // nobody listens.
  if (onWorker) worker->MarkFinishSent();
  if (!OnFinishWork) return;
  if (onWorker && FAttachedImago && FAttachedImago->HasParentWindow()) {
    FAttachedImago->PostMessage(PXM_FINISHWORK, 0, 0);
    return;
  }
  OnFinishWork(this);
}

// Shows changed pixels by one of three roads: a private image is posted to the view, other work on
// a worker posts a refresh, and a call on any other thread updates the view directly.
void TImagoIO::RefreshTarget() {
  // Working on a system bitmap: its image keeps no alpha channel, and
  // without a view the bitmap itself is told that its pixels changed.
  TBitmap* system = GetTBitmap();
  if (system) Target()->FreeAlphaChannel();
  if (!FAttachedImago) {
    if (system) system->SetModified(true);
    return;
  }
  if (InWorkerThread() && tPrivateOwner == this && tPrivateTarget) {
    // The loaded image moves into the view's image on the user-interface
    // thread; a view gone by then drops it with the posted call.
    std::shared_ptr<TPxBitmap> loaded = tPrivateTarget;
    // The lambda holds its own share of the image, because the worker clears its thread-local
    // pointer when the call ends, possibly before the posted call runs.
    FAttachedImago->PostCall([loaded](TPxView* v) {
      if (TPxBitmap* dst = v->GetImageBitmap()) {
        // An image stored in a system bitmap stays there if that bitmap can hold the loaded
        // format; otherwise it moves to memory before it takes the pixels.
        if (dst->Location() == pxTBitmap) {
          loaded->FreeAlphaChannel();
          if (PxSystemBitmapRefusal(loaded->PixelFormat())) dst->SetLocation(pxMemory);
        }
        dst->Assign(loaded.get());
      }
      v->Update();
      v->ImageChanged();
    });
    return;
  }
  if (InWorkerThread()) {
    // Nothing on a worker touches the view: the refresh and the change
    // notice run on the user-interface thread.
    if (FAttachedImago->HasParentWindow()) FAttachedImago->PostMessage(PXM_REFRESH, 0, 0);
    TPxView* view = FAttachedImago;
    view->PostCall([](TPxView* v) { v->ImageChanged(); });
    return;
  }
  FAttachedImago->Update();
  FAttachedImago->ImageChanged();
}

// ---------------------------------------------------------------------------
// Working image and resolution

bool TImagoIO::PrepareBitmap(uint16_t acceptedFormats) {
  // Call this before touching the pixels. The mask has one bit for each pixel format number: a
  // format numbered 3 passes when the mask contains 8 (1 << 3), and a mask of 0 accepts all
  // formats. False also means there is no image.
  if (!Target()) return false;
  // A worker's private image does not wrap the control's picture, so it skips this step.
  if (FAttachedTImage && Target() == FPxBitmap) {
    // The working image wraps the control's picture again: a picture given
    // another format or size since is seen, one in a format that cannot be
    // read in place becomes 24-bit first.
    TBitmap* picture = FAttachedTImage->PictureBitmap();
    if (!WrappableFormat(picture->PixelFormat())) ConvertBitmapTo24(*picture);
    if (FPxBitmap->Location() != pxTBitmap || FPxBitmap->GetTBitmap() != picture)
      FPxBitmap->AttachTBitmap(picture, true);
  }
  if (Target()->Location() == pxTBitmap) Target()->SyncWithTBitmap();
  if (acceptedFormats != 0 && !(acceptedFormats & (1u << Target()->PixelFormat()))) return false;
  return true;
}

// Values below 2 count as no resolution at all, and each axis is filled on its own.
void TImagoIO::FillDefaultDpi() {
  if (FParams->DpiX() < 2) FParams->SetDpiX(DefaultDpiX);
  if (FParams->DpiY() < 2) FParams->SetDpiY(DefaultDpiY);
}

void TImagoIO::AdjustAspectToDpi() {
  // Makes the pixels square by resizing one side, so that an image with unequal resolutions is not
  // shown distorted. Nothing happens when the resolutions are equal, not positive, or the image is
  // empty.
  if (!PrepareBitmap()) return;
  TPxIOParams& p = *FParams;
  const int dx = p.DpiX(), dy = p.DpiY();
  if (dx == dy || dx <= 0 || dy <= 0 || Target()->IsEmpty()) return;
  int w = Target()->Width(), h = Target()->Height();
  // The resolution fields are set without the setters: the EXIF values and
  // the view are not told.
  if (h < w) {
    // A wide image changes its height: 600 x 400 at 200 x 100 dpi becomes 400 / 100 * 200 = 800
    // high, and both resolutions are 200.
    h = static_cast<int>(static_cast<double>(h) / dy * dx);
    p.AssignDpiDirect(dx, dx);
  } else {
    // A tall or square image changes its width: 400 x 600 at 200 x 100 dpi becomes 400 / 200 * 100
    // = 200 wide, and both resolutions are 100.
    w = static_cast<int>(static_cast<double>(w) / dx * dy);
    p.AssignDpiDirect(dy, dy);
  }
  // The cast drops the fraction, so a side of one pixel can come out as 0; a bitmap needs at least
  // one.
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  // The filter works on 24-bit colour. The conversion comes before the format is read below, so
  // that source and target agree.
  if (FilteredAdjustDPI && Target()->PixelFormat() != px24RGB) Target()->SetPixelFormat(px24RGB);
  const TPxBitmapPixelFormat fmt = Target()->PixelFormat();
  TPxBitmap target(w, h, fmt);
  // Nearest resampling keeps the pixel format, and in a palette image the pixels are indexes,
  // which mean nothing without the same palette.
  for (int i = 0; i < Target()->PaletteCount(); ++i)
    target.SetPaletteColor(i, PackRGBColor(Target()->GetPaletteColor(i)));
  if (FilteredAdjustDPI)
    ResampleFiltered24(Target(), &target, rfFastLinear);
  else
    ResampleNearest(Target(), &target);
  // The alpha channel is scaled from the old one into a separate bitmap, before the old channel is
  // dropped below, and put back once the picture has its new size.
  std::unique_ptr<TPxBitmap> alpha;
  if (Target()->HasAlphaChannel()) {
    alpha = std::make_unique<TPxBitmap>(w, h, px8g);
    if (FilteredAdjustDPI)
      ResampleFiltered8(Target()->GetAlphaChannel(), alpha.get(), rfFastLinear);
    else
      ResampleNearest(Target()->GetAlphaChannel(), alpha.get());
  }
  Target()->FreeAlphaChannel();
  Target()->Assign(&target);
  if (alpha) Target()->GetAlphaChannel()->Assign(alpha.get());
  p.Width = w;
  p.Height = h;
}

// ---------------------------------------------------------------------------
// Load roads

void TImagoIO::LoadEpilogue(int fileType, bool fromFile, const std::string& fileName) {
  // The defaults come first so that the aspect step has values to compare, and the view is told
  // last so that it gets the adjusted resolution.
  FillDefaultDpi();
  if (AutoAdjustDPI) AdjustAspectToDpi();
  if (FAttachedImago) {
    // Copied into locals because the posted call may run after this one has ended, when the
    // parameters may already belong to another load.
    const int x = FParams->DpiX(), y = FParams->DpiY();
    if (InWorkerThread())
      FAttachedImago->PostCall([x, y](TPxView* v) { v->SetDpi(x, y); });
    else
      FAttachedImago->SetDpi(x, y);
  }
  // Pixels from a stream have no file, so the name is cleared rather than left from an earlier
  // load.
  FParams->FileName = fromFile ? fileName : std::string();
  FParams->FileType = fileType;
  RefreshTarget();
}

// Words the failure of a reader that set the abort flag instead of throwing; the reader's own
// message is appended if it left one.
std::string TImagoIO::ReaderRefusal(const std::string& format) const {
  // A page refused for its size is not damaged: the reader's message says
  // the size and the limit.
  if (FParams->PageTooLarge && !FParams->ReadMessage.empty()) return FParams->ReadMessage;
  return "damaged or unsupported " + format + " data" +
         (FParams->ReadMessage.empty() ? std::string() : ": " + FParams->ReadMessage);
}

// The caller must have set the abort flag to 0, since a value other than 0 after the reader is
// taken as failure. The reader gets the flag by address, so another thread can stop it. An
// exception passes through to the caller, which does the reporting.
void TImagoIO::RunReader(const TPxFileFormatInfo& info, TStream& stream, bool fromFile, const std::string& fileName) {
  TPxProgressRec rec;
  rec.Callback = ProgressHandler;
  rec.Sender = this;
  rec.Aborting = &FAborting;
  // Otherwise the transparency of the previous image could stay on a new one that has none.
  Target()->FreeAlphaChannel();
  info.Reader(stream, Target(), *FParams, false, rec);
  // An error text that is already set is kept, as it is more exact than the general refusal.
  if (Aborting() == 0)
    LoadEpilogue(info.FileType, fromFile, fileName);
  else if (LastError().empty())
    SetError(ReaderRefusal(info.DisplayName));
}

void TImagoIO::LoadByRegistry(const std::string& fileName, int fileType, bool swallowReaderErrors) {
  const TPxFileFormatInfo* info = FileFormatByType(fileType);
  FParams->ResetForLoad();
  FParams->FileName.clear();
  FParams->FileType = ioUnknown;
  // Set to failure at the start, so that the early returns and an exception from opening the file
  // leave the right state. It goes to 0 once the file is open.
  SetAborting(1);
  if (!PrepareBitmap()) {
    SetError("no image to load into");
    DoFinishWork();
    return;
  }
  if (!info || !info->Reader) {
    SetError("no reader for " + TypeName(fileType) + " files: " + fileName);
    DoFinishWork();
    return;
  }
  // An error while opening reaches the caller.
  TFileStream fs(fileName, fmOpenRead | fmShareDenyNone);
  SetAborting(0);
  FParams->FileName = fileName;
  FParams->FileType = info->FileType;
  try {
    RunReader(*info, fs, true, fileName);
  } catch (const std::exception& e) {
    SetAborting(1);
    SetError(fileName + ": " + e.what());
    DoFinishWork();
    // LoadFromFile asks for errors to be swallowed and reports them by flag and text;
    // LoadFromFileFormat lets them reach its caller as well. The finish notice is sent in both
    // cases before that.
    if (!swallowReaderErrors) throw;
    return;
  }
  DoFinishWork();
}

// The name decides the road: an HTTP address is downloaded, ".avi" goes to the video loader, and
// the rest is looked up by extension. The content is not examined here; LoadFromFileAuto does
// detection first.
void TImagoIO::LoadFromFile(const std::string& fileName) {
  if (StartAsync(ckFileName, [this, fileName] { LoadFromFile(fileName); }, true)) return;
  SetError("");
  if (!Target() || fileName.empty()) {
    SetAborting(1);
    SetError(fileName.empty() ? "no file name" : "no image to load into");
    DoFinishWork();
    return;
  }
  if (IsHttpName(fileName)) {
    LoadFromURL(fileName);
    return;
  }
  const std::string ext = LowerCase(ExtractFileExt(fileName));
  if (ext == ".avi") {
    LoadAviFromFile(fileName);
    return;
  }
  const TPxFileFormatInfo* info = FileFormatByExtension(ext);
  if (!info) {
    SetAborting(1);
    SetError("unknown file type: " + fileName);
    DoFinishWork();
    return;
  }
  LoadByRegistry(fileName, info->FileType, true);
}

// Takes over the finished load of another component: pixels, parameters, abort flag and error
// text. The source is left without those pixels and with this component's former parameters.
void TImagoIO::TakeLoadFrom(TImagoIO& source) {
  if (&source == this) return;
  SetError("");
  TPxBitmap* from = source.Target();
  if (!PrepareBitmap() || !from) {
    SetAborting(1);
    SetError("no image to load into");
    DoFinishWork();
    return;
  }
  TPxBitmap* to = Target();
  to->FreeAlphaChannel();
  // With the same kind of storage the pixels change hands without a copy; otherwise they are
  // copied and the source's are freed.
  if (from->Location() == to->Location()) {
    from->MoveStorageTo(to);
  } else {
    // The working image keeps where it is stored; a system bitmap stays one
    // where it can hold the format.
    if (to->Location() == pxTBitmap) {
      from->FreeAlphaChannel();
      if (PxSystemBitmapRefusal(from->PixelFormat())) to->SetLocation(pxMemory);
    }
    to->Assign(from);
    from->FreeImage(true);
  }
  std::swap(FParams, source.FParams);
  // Each record points back to its component, so both pointers must be set right after the swap,
  // or a record would go on serving the wrong one.
  FParams->FOwner = this;
  source.FParams->FOwner = &source;
  // The switch keeps with the component, not with the record.
  std::swap(FParams->NativePixelFormat, source.FParams->NativePixelFormat);
  SetAborting(source.Aborting());
  SetError(source.LastError());
  // The view is called directly, not through a posted call as in LoadEpilogue, so this method
  // belongs on the user-interface thread.
  if (FAttachedImago) FAttachedImago->SetDpi(FParams->DpiX(), FParams->DpiY());
  RefreshTarget();
  DoFinishWork();
}

void TImagoIO::LoadFromFileFormat(const std::string& fileName, int fileType) {
  if (StartAsync(ckFileNameType, [this, fileName, fileType] { LoadFromFileFormat(fileName, fileType); }, true)) return;
  SetError("");
  const TPxFileFormatInfo* info = FileFormatByType(fileType);
  if (!info) return;
  // The built-in PostScript and PDF types have no direct road here and are passed to LoadFromFile,
  // which chooses by the extension.
  if (info->BuiltIn && (fileType == ioPS || fileType == ioPDF)) {
    LoadFromFile(fileName);
    return;
  }
  if (fileName.empty()) {
    SetAborting(1);
    SetError("no file name");
    DoFinishWork();
    return;
  }
  LoadByRegistry(fileName, fileType, false);
}

// Detection goes before the extension, so a file with a misleading name can still load. The inner
// calls run in place, since the question of a worker has been settled by this point.
void TImagoIO::LoadFromFileAuto(const std::string& fileName) {
  if (StartAsync(ckFileName, [this, fileName] { LoadFromFileAuto(fileName); }, true)) return;
  const int t = FindFileFormat(fileName, false);
  if (t == 0 || !FileFormatByType(t))
    LoadFromFile(fileName);
  else
    LoadFromFileFormat(fileName, t);
}

// Reads from the stream's current position on the calling thread; going to a worker is the
// business of the public methods. An exception from a reader is recorded and announced, then
// thrown on.
void TImagoIO::LoadStreamByType(TStream& stream, int fileType) {
  SetError("");
  SetAborting(0);
  // A stream road names no file and sets the type whether or not the load
  // succeeds: a failed load must not leave the previous file's name behind.
  FParams->FileName.clear();
  FParams->FileType = fileType;
  if (!PrepareBitmap()) {
    SetError("no image to load into");
    DoFinishWork();
    return;
  }
  FParams->ResetForLoad();
  const TPxFileFormatInfo* info = FileFormatByType(fileType);
  if (!info || !info->Reader) {
    SetAborting(1);
    SetError("no reader for " + TypeName(fileType) + " data");
    DoFinishWork();
    return;
  }
  // Data inside a header block is read through a window over the block's
  // data; afterwards the stream stands at the end of that data.
  int64_t dataStart = stream.Position();
  // -1 means no header block: the reader then gets the stream itself and not a window.
  int64_t dataLength = -1;
  uint32_t len = 0;
  // For TIFF the block is required when StreamHeaders is on and not looked for otherwise. For JPEG
  // it is always looked for and may be missing, as its absence just means plain data.
  if (fileType == ioTIFF && StreamHeaders) {
    if (!ReadStreamHeader(stream, "TIFF", len)) {
      SetAborting(1);
      SetError("the stream has no TIFF header block");
      DoFinishWork();
      return;
    }
    // Past the block to the first byte of data, because dataStart was taken before the header was
    // read.
    dataStart += StreamHeaderSize;
    dataLength = len;
  } else if (fileType == ioJPEG) {
    if (ReadStreamHeader(stream, "JFIF", len)) {
      dataStart += StreamHeaderSize;
      dataLength = len;
    }
  } else if (fileType == ioPCX) {
    if (ReadStreamHeader(stream, "PCX2", len)) {
      dataStart += StreamHeaderSize;
      dataLength = len;
    } else if (ReadStreamHeader(stream, "PCX", len)) {
      // The older 4-byte form: the data starts at offset 4.
      stream.Seek(dataStart + 4, soBeginning);
      dataStart += 4;
    } else if (StreamHeaders) {
      SetAborting(1);
      SetError("the stream has no PCX header block");
      DoFinishWork();
      return;
    }
  }
  try {
    if (dataLength >= 0) {
      const int64_t avail = stream.Size() - dataStart;
      // The stored length is not relied on: if a block says 5000 bytes and 3000 remain, the window
      // gets 3000, and 0 if nothing remains.
      if (dataLength > avail) dataLength = avail < 0 ? 0 : avail;
      TWindowStream window(stream, dataStart, dataLength);
      RunReader(*info, window, false, std::string());
      // A reader may stop early or run ahead, so the position is set outright; the next item in
      // the same stream can then be read.
      stream.Seek(dataStart + dataLength, soBeginning);
    } else {
      RunReader(*info, stream, false, std::string());
    }
  } catch (const std::exception& e) {
    SetAborting(1);
    SetError(e.what());
    DoFinishWork();
    throw;
  }
  DoFinishWork();
}

void TImagoIO::LoadFromStream(TStream& stream) {
  // The stream is captured by reference, so on a worker it must stay alive, and be left alone by
  // the caller, until the load has finished.
  if (StartAsync(ckStream, [this, &stream] { LoadFromStream(stream); }, true)) return;
  const int t = FindStreamFormat(stream);
  const TPxFileFormatInfo* info = FileFormatByType(t);
  if (t == 0 || !info) {
    SetError("unknown image data");
    return;
  }
  if (info->BuiltIn && !HasStreamLoadRoad(t)) return;
  LoadStreamByType(stream, t);
}

void TImagoIO::LoadFromURL(const std::string& url) {
  if (StartAsync(ckUrl, [this, url] { LoadFromURL(url); })) return;
  // Downloads the whole body to memory, detects its format there and hands it to LoadStreamByType.
  // The working image is not touched before the download has proved to be a known format with a
  // reader.
  SetError("");
  SetAborting(0);
  // Records failure, text and finish notice in one place. It returns nothing, which is what allows
  // "return fail(...)" in a void method.
  auto fail = [this](const std::string& why) {
    SetAborting(1);
    SetError(why);
    DoFinishWork();
  };
  if (!FPxBitmap) return fail("no image to load into");
  TPxHttpAddress address;
  std::string why;
  // The address itself is not repeated in the message: it may carry what
  // made it refused.
  if (!ParseHttpAddress(url, address, why)) return fail("cannot load the address: " + why);
  TPxHttpOptions options;
  options.ProxyAddress = ProxyAddress;
  options.ProxyUser = ProxyUser;
  options.ProxyPassword = ProxyPassword;
  options.MaxBytes = HttpMaxBytes;
  options.ConnectTimeoutSeconds = HttpConnectTimeout;
  options.StallSeconds = HttpStallTimeout;
  options.TotalSeconds = HttpTotalTimeout;
  options.Aborting = &FAborting;
  options.Progress = [this](int percent) {
    if (ProgressHandler) ProgressHandler(this, percent);
  };
  TMemoryStream ms;
  std::string error;
  if (!HttpDownload(address, options, ms, error)) return fail(error);
  // An abort request can arrive when the transfer is already complete, so the flag is tested even
  // after a successful download.
  if (Aborting() != 0) return fail("download aborted");
  ms.SetPosition(0);
  const int t = FindStreamFormat(ms);
  const TPxFileFormatInfo* info = FileFormatByType(t);
  if (t == 0 || !info || !info->Reader || (info->BuiltIn && !HasStreamLoadRoad(t)))
    return fail("the download is not an image of a known format: " + HttpAddressText(address));
  // Detection has read from the stream, and the reader must begin at the first byte.
  ms.SetPosition(0);
  LoadStreamByType(ms, t);
  // A download that cannot be read says where it came from (the data may
  // have been cut short on the way).
  if (Aborting() != 0) SetError(LastError() + " (downloaded from " + HttpAddressText(address) + ")");
}

void TImagoIO::LoadFromStreamFormat(TStream& stream, int fileType) {
  if (StartAsync(ckStreamType, [this, &stream, fileType] { LoadFromStreamFormat(stream, fileType); }, true)) return;
  const TPxFileFormatInfo* info = FileFormatByType(fileType);
  if (!info) {
    SetError("unknown file type " + std::to_string(fileType));
    return;
  }
  // WBMP is let through here although HasStreamLoadRoad does not list it, because the caller has
  // named the type and no detection is needed.
  if (info->BuiltIn && !HasStreamLoadRoad(fileType) && fileType != ioWBMP) return;
  LoadStreamByType(stream, fileType);
}

void TImagoIO::LoadFromBuffer(const void* buffer, int64_t size, int fileType) {
  // The worker makes its own stream over the buffer (the caller keeps the
  // buffer alive until the load has finished).
  if (StartAsync(ckStreamType, [this, buffer, size, fileType] { LoadFromBuffer(buffer, size, fileType); }, true)) return;
  TReadOnlyMemoryStream ms(buffer, size);
  // Type 0 asks for detection from the data.
  if (fileType != 0)
    LoadFromStreamFormat(ms, fileType);
  else
    LoadFromStream(ms);
}

// ---------------------------------------------------------------------------
// Parameters only

bool TImagoIO::ParamsCore(TStream& stream, int fileType) {
  // Runs the reader with no bitmap and with the parameters-only argument true, so it fills FParams
  // and leaves the working image alone. No progress callback is set.
  const TPxFileFormatInfo* info = FileFormatByType(fileType);
  if (!info || !info->Reader) {
    SetError("no reader for " + TypeName(fileType) + " data");
    return false;
  }
  TPxProgressRec rec;
  rec.Aborting = &FAborting;
  SetAborting(0);
  info->Reader(stream, nullptr, *FParams, true, rec);
  if (Aborting() != 0) {
    SetError(ReaderRefusal(info->DisplayName));
    return false;
  }
  return true;
}

// Does not throw for a file that cannot be opened or read: the reason becomes the error text and
// the result is false. The file name is stored even then, with the type reset to unknown.
bool TImagoIO::ParamsFromFileFormat(const std::string& fileName, int fileType) {
  SetError("");
  FParams->FileType = fileType;
  FParams->ResetForLoad();
  bool ok = false;
  try {
    TFileStream fs(fileName, fmOpenRead | fmShareDenyNone);
    ok = ParamsCore(fs, fileType);
  } catch (const std::exception& e) {
    SetError(fileName + ": " + e.what());
    ok = false;
  }
  if (!ok) FParams->FileType = ioUnknown;
  FParams->FileName = fileName;
  DoFinishWork();
  return ok;
}

bool TImagoIO::ParamsFromFile(const std::string& fileName) {
  const int t = FindFileFormat(fileName, true);
  return ParamsFromFileFormat(fileName, t);
}

// Nothing here returns the stream to its starting position, so a caller that wants to load the
// picture next has to seek back itself.
bool TImagoIO::ParamsFromStreamFormat(TStream& stream, int fileType) {
  SetError("");
  FParams->FileType = fileType;
  FParams->ResetForLoad();
  bool ok = false;
  try {
    ok = ParamsCore(stream, fileType);
  } catch (const std::exception& e) {
    SetError(e.what());
    ok = false;
  }
  if (!ok) FParams->FileType = ioUnknown;
  DoFinishWork();
  return ok;
}

bool TImagoIO::ParamsFromStream(TStream& stream) { return ParamsFromStreamFormat(stream, FindStreamFormat(stream)); }

// ---------------------------------------------------------------------------
// Save roads

bool TImagoIO::PrepareForSave(int fileType) {
  // Brings the working image to a depth the writer takes. The image itself is converted, not a
  // copy, so it stays 24-bit after the save.
  const TPxBitmapPixelFormat f = FPxBitmap->PixelFormat();
  const TPxFileFormatInfo* info = FileFormatByType(fileType);
  bool to24 = false;
  switch (fileType) {
    case ioJPEG: case ioPCX: case ioICO: case ioTGA: case ioJP2: case ioJ2K: case ioWBMP: case ioPS: case ioPDF:
      to24 = f != px24RGB && f != px1g;
      break;
    // These files also hold 48-bit colour, which is kept instead of being cut to 24 bits.
    case ioPXM:
      to24 = f != px24RGB && f != px1g && f != pxRGB48;
      break;
    // These writers are given the image in whatever format it has.
    case ioTIFF: case ioGIF: case ioBMP: case ioPNG: case ioDCX: case ioPSD:
      break;
    default:
      // Formats added at run time take 24-bit colour or black and white.
      to24 = info && !info->BuiltIn && f != px24RGB && f != px1g;
      break;
  }
  if (!to24) return true;
  FPxBitmap->SetPixelFormat(px24RGB);
  // The format is read back, since the conversion may not have been possible; the caller then
  // gives up before writing.
  return FPxBitmap->PixelFormat() == px24RGB;
}

void TImagoIO::SaveToFile(const std::string& fileName) {
  if (StartAsync(ckFileName, [this, fileName] { SaveToFile(fileName); })) return;
  if (fileName.empty()) return;
  const std::string ext = LowerCase(ExtractFileExt(fileName));
  // The fixed chain wins over the format table, so a format added at run time cannot take over one
  // of those extensions for saving. A type of 0 is reported by SaveFileByType as unknown.
  int t = SaveTypeByExtension(ext);
  if (t == 0) {
    const TPxFileFormatInfo* byExt = FileFormatByExtension(ext);
    t = byExt ? byExt->FileType : 0;
  }
  SaveFileByType(fileName, t);
}

void TImagoIO::SaveToFileFormat(const std::string& fileName, int fileType) {
  if (StartAsync(ckFileNameType, [this, fileName, fileType] { SaveToFileFormat(fileName, fileType); })) return;
  if (fileName.empty()) return;
  SaveFileByType(fileName, fileType);
}

void TImagoIO::SaveFileByType(const std::string& fileName, int t) {
  SetError("");
  const TPxFileFormatInfo* info = FileFormatByType(t);
  // Failure is the starting state, so each early return below reports it without setting the flag.
  // These checks come before the file is created, so a refused save leaves an existing target
  // untouched.
  SetAborting(1);
  if (!PrepareBitmap()) {
    SetError("no image to save");
    DoFinishWork();
    return;
  }
  if (!info || !info->Writer) {
    SetError((info ? "no writer for " + info->DisplayName + " files: " : "unknown file type: ") + fileName);
    DoFinishWork();
    return;
  }
  if (FPxBitmap->IsEmpty()) {
    SetError("the image is empty; nothing written to " + fileName);
    DoFinishWork();
    return;
  }
  if (!PrepareForSave(t)) {
    SetError("cannot convert the image for " + info->DisplayName);
    DoFinishWork();
    return;
  }
  // The data goes to a sibling file that replaces the target only when every
  // byte was written; an error while creating it reaches the caller.
  TSafeFileStream fs(fileName);
  SetAborting(0);
  TPxProgressRec rec;
  rec.Callback = ProgressHandler;
  rec.Sender = this;
  rec.Aborting = &FAborting;
  FParams->WriteMessage.clear();
  // Meant for this writer call alone, and therefore cleared on the normal path and in the
  // exception handler.
  FParams->SaveExtension = LowerCase(ExtractFileExt(fileName));
  try {
    info->Writer(fs, *FPxBitmap, *FParams, rec);
    // Marks (TIFF imaging annotations) live in TIFF files only.
    if (t != ioTIFF && FParams->ImagingAnnot() && FParams->ImagingAnnot()->ObjectCount() > 0)
      AddWriteNote(*FParams, SavedFileKind(*FParams, "") + " cannot hold marks: they were left out");
    // So do the texts a PNG file carried.
    const size_t texts = std::min(FParams->PngTextKeys.size(), FParams->PngTextValues.size());
    if (t != ioPNG && texts > 0)
      AddWriteNote(*FParams, SavedFileKind(*FParams, "") + " holds no PNG texts: " + std::to_string(texts) +
                                 (texts == 1 ? " text was" : " texts were") + " left out");
    FParams->SaveExtension.clear();
  } catch (const std::exception& e) {
    FParams->SaveExtension.clear();
    // Gives up the sibling file, so the old target stays as it was.
    fs.Discard();
    SetAborting(1);
    SetError(fileName + ": " + e.what());
    DoFinishWork();
    throw;
  }
  // The writer gave up without throwing; this is reported by text and flag and does not raise an
  // exception.
  if (Aborting() != 0) {
    // The file system's reason for a refused write comes with the writer's.
    std::string why = FParams->ReadMessage;
    const std::string cause = fs.FailureText();
    // Appended only when the writer's text does not contain it already, so the same reason is not
    // printed twice.
    if (!cause.empty() && why.find(cause) == std::string::npos) why += (why.empty() ? "" : "; ") + cause;
    fs.Discard();
    SetError("the " + info->DisplayName + " writer failed: " + fileName + (why.empty() ? std::string() : " (" + why + ")"));
    DoFinishWork();
    return;
  }
  // All data was written but could not take the target's place. Flag and text are set before the
  // throw, so both ways of checking see the failure.
  if (!fs.Commit()) {
    const std::string cause = fs.FailureText();
    SetAborting(1);
    SetError("cannot write " + fileName + (cause.empty() ? std::string() : ": " + cause));
    DoFinishWork();
    throw EWriteError("Cannot write " + fileName + (cause.empty() ? std::string() : ": " + cause));
  }
  // Changed after the commit, so a failed save leaves the record naming the earlier file.
  FParams->FileName = fileName;
  FParams->FileType = t;
  DoFinishWork();
}

// Writes at the stream's current position. Unlike a file save there is nothing to roll back: bytes
// written before a failure stay in the stream.
void TImagoIO::SaveStreamByType(TStream& stream, int fileType) {
  const TPxFileFormatInfo* info = FileFormatByType(fileType);
  SetError("");
  SetAborting(0);
  if (!PrepareBitmap()) {
    SetAborting(1);
    SetError("no image to save");
    DoFinishWork();
    return;
  }
  if (!info || !info->Writer) {
    SetAborting(1);
    SetError("no writer for " + TypeName(fileType) + " data");
    DoFinishWork();
    return;
  }
  if (FPxBitmap->IsEmpty()) {
    SetAborting(1);
    SetError("the image is empty");
    DoFinishWork();
    return;
  }
  if (!PrepareForSave(fileType)) {
    SetAborting(1);
    SetError("cannot convert the image for " + info->DisplayName);
    DoFinishWork();
    return;
  }
  // This type takes over the whole stream: earlier content is dropped before writing.
  if (fileType == ioDCX) stream.SetSize(0);
  const char* tag = nullptr;
  // The tags must match those LoadStreamByType looks for. Other types, and all types with
  // StreamHeaders off, are written bare.
  if (StreamHeaders) tag = fileType == ioTIFF ? "TIFF" : fileType == ioJPEG ? "JFIF" : fileType == ioPCX ? "PCX2" : nullptr;
  TPxProgressRec rec;
  rec.Callback = ProgressHandler;
  rec.Sender = this;
  rec.Aborting = &FAborting;
  try {
    // The zero block goes in before the data and is filled in afterwards, when the length is
    // known.
    const int64_t block = tag ? BeginStreamHeader(stream) : 0;
    info->Writer(stream, *FPxBitmap, *FParams, rec);
    // A PCX block is only completed for good data; TIFF and JPEG always.
    if (tag && !(fileType == ioPCX && Aborting() != 0)) EndStreamHeader(stream, block, tag);
  } catch (const std::exception& e) {
    SetAborting(1);
    SetError(e.what());
    DoFinishWork();
    throw;
  }
  if (Aborting() != 0 && LastError().empty()) SetError("the " + info->DisplayName + " writer failed");
  DoFinishWork();
}

void TImagoIO::SaveToStreamFormat(TStream& stream, int fileType) {
  // As with loading, the stream is captured by reference and must outlive the worker's save.
  if (StartAsync(ckStreamType, [this, &stream, fileType] { SaveToStreamFormat(stream, fileType); })) return;
  SaveStreamByType(stream, fileType);
}

// ---------------------------------------------------------------------------
// Source-code dump

void TImagoIO::SaveAsSourceCode(const std::string& fileName, const std::string& variableName, int fileType,
                                int layout) {
  SetError("");
  std::string text;
  // The image is encoded first, for every layout, and always on the calling
  // thread: the memory stream lives only as long as this call.
  TMemoryStream ms;
  SaveStreamByType(ms, fileType);
  if (layout == 3) {
    // The picture uses no encoded byte, but the encode has brought the
    // working bitmap to the format's depth; it is drawn from 24-bit colour.
    if (!PrepareBitmap() || FPxBitmap->IsEmpty() || FPxBitmap->PixelFormat() != px24RGB) {
      SetAborting(1);
      SetError("a character picture needs a 24-bit image");
      return;
    }
    // A failure of the encode does not matter for the picture, which is drawn from the pixels, so
    // its flag and text are cleared.
    SetAborting(0);
    SetError("");
    // Nine characters from dark to light: black gives W and white a space.
    static const char ramp[] = "W@#*+:., ";
    const int w = FPxBitmap->Width();
    for (int y = 0; y < FPxBitmap->Height(); ++y) {
      const uint8_t* row = FPxBitmap->ScanLine(y);
      for (int x = 0; x < w; ++x) {
        const TRGBColor c{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
        // Maps gray 0..255 to a place in the ramp: 128 * 9 / 255 = 4 gives "+". White alone gives
        // 9, one past the end, and is held at 8 below.
        int i = GrayLevel(c) * 9 / 255;
        if (i > 8) i = 8;
        text += ramp[i];
      }
      text += '\n';
    }
  } else {
    // The encode has already set the error text and sent the finish notice; no file is written.
    if (Aborting() != 0) return;
    const uint8_t* b = static_cast<const uint8_t*>(ms.Memory());
    const int64_t n = ms.Size();
    std::string ident = variableName;
    // A dot cannot stand in an identifier: logo.png becomes logo_png, and its size constant
    // logo_png_Size.
    if (const size_t dot = ident.find('.'); dot != std::string::npos) ident[dot] = '_';
    const std::string sizeName = ident + "_Size";
    char hex[8];
    std::string line;
    if (layout == 0) {
      text = "const\n  " + sizeName + " = " + std::to_string(n) + ";\n  " + ident + " : array [0.." + sizeName +
             "-1] of byte = (\n";
      for (int64_t i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, "$%02X", b[i]);
        line += hex;
        line += i + 1 < n ? "," : ");";
        // A full line breaks once it is over 70 characters. At four characters a byte that is
        // after 18 bytes (72 characters). The last byte flushes whatever is left.
        if (line.size() > 70 || i + 1 == n) {
          text += "    " + line + "\n";
          line.clear();
        }
      }
      // With no bytes the loop never writes the closing bracket, so it is added here.
      if (n == 0) text += "    );\n";
    } else if (layout == 1) {
      text = "\\\\ Size=" + std::to_string(n) + "\n";
      for (int64_t i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, "0x%02X", b[i]);
        line += hex;
        if (i + 1 < n) line += ",";
        // The same rule with five characters a byte breaks after 15 bytes (75 characters).
        if (line.size() > 70 || i + 1 == n) {
          text += line + "\n";
          line.clear();
        }
      }
    } else {
      // The encoder left the stream at its end, and the conversion reads from the current
      // position.
      ms.SetPosition(0);
      text = StreamToBase64Lines(ms, 76);
    }
  }
  TSafeFileStream fs(fileName);
  fs.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  if (!fs.Commit()) {
    SetAborting(1);
    SetError("cannot write " + fileName);
    throw EWriteError("Cannot write " + fileName);
  }
  FParams->FileName = fileName;
}

// Returns the image itself when there is nothing to adjust, otherwise a new bitmap that the caller
// must delete; comparing the pointers tells which. The new size is worked out from the sizes in
// params, and the setters are used, unlike in AdjustAspectToDpi.
TPxBitmap* AdjustAspectToDpiCopy(TPxBitmap* image, TPxIOParams& params, bool filtered) {
  const int dx = params.DpiX(), dy = params.DpiY();
  if (!image || dx == dy || dx <= 0 || dy <= 0 || image->Width() <= 0 || image->Height() <= 0) return image;
  int w = params.Width, h = params.Height;
  if (h < w) {
    h = static_cast<int>(static_cast<double>(h) / dy * dx);
    params.SetDpiY(dx);
    params.Height = h;
  } else {
    w = static_cast<int>(static_cast<double>(w) / dx * dy);
    params.SetDpiX(dy);
    params.Width = w;
  }
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  if (filtered) {
    // Converts the caller's image in place, so with filtering the source changes too.
    if (image->PixelFormat() != px24RGB) image->SetPixelFormat(px24RGB);
    // Held by a smart pointer until the return, so the bitmap is not lost if resampling throws.
    auto result = std::make_unique<TPxBitmap>(w, h, px24RGB);
    ResampleFiltered24(image, result.get(), rfFastLinear);
    return result.release();
  }
  auto result = std::make_unique<TPxBitmap>(w, h, image->PixelFormat());
  for (int i = 0; i < image->PaletteCount(); ++i) result->SetPaletteColor(i, PackRGBColor(image->GetPaletteColor(i)));
  ResampleNearest(image, result.get());
  return result.release();
}

// ---------------------------------------------------------------------------
// Per-format fronts

bool TImagoIO::WillRunAsync() { return !FPxBitmapOwned && AsyncMode && !InWorkerThread(); }

int TImagoIO::LoadTiffFromFile(const std::string& fileName) {
  // Asked before the load and with the same conditions as StartAsync; the two must stay in step.
  // On a worker the count is not known at return, hence -1. The count is set to 0 first, so a
  // failed load does not return the previous file's pages.
  const bool async = WillRunAsync();
  FParams->SetImageCount(0);
  LoadFromFileFormat(fileName, ioTIFF);
  return async ? -1 : FParams->ImageCount();
}

int TImagoIO::LoadTiffFromStream(TStream& stream) {
  const bool async = WillRunAsync();
  FParams->SetImageCount(0);
  LoadFromStreamFormat(stream, ioTIFF);
  return async ? -1 : FParams->ImageCount();
}

void TImagoIO::SaveTiffToFile(const std::string& fileName) { SaveToFileFormat(fileName, ioTIFF); }
void TImagoIO::SaveTiffToStream(TStream& stream) { SaveToStreamFormat(stream, ioTIFF); }
void TImagoIO::LoadJpegFromFile(const std::string& fileName) { LoadFromFileFormat(fileName, ioJPEG); }
void TImagoIO::LoadJpegFromStream(TStream& stream) { LoadFromStreamFormat(stream, ioJPEG); }
void TImagoIO::SaveJpegToFile(const std::string& fileName) { SaveToFileFormat(fileName, ioJPEG); }
void TImagoIO::SaveJpegToStream(TStream& stream) { SaveToStreamFormat(stream, ioJPEG); }

// Returns 0 when TIFF has no page counter in the table.
int TiffStreamPageCount(TStream& stream) {
  const TPxFileFormatInfo* info = FileFormatByType(ioTIFF);
  if (!info || !info->Counter) return 0;
  return info->Counter(stream);
}

int TiffFilePageCount(const std::string& fileName) {
  // A file that cannot be opened or counted gives 0 instead of an exception.
  try {
    TFileStream fs(fileName, fmOpenRead | fmShareDenyNone);
    return TiffStreamPageCount(fs);
  } catch (const std::exception&) {
    return 0;
  }
}

// Prefers the counter that also describes damage. If the format has just the plain one, its count
// is returned and damage stays empty.
int TiffStreamPageCount(TStream& stream, std::string& damage) {
  damage.clear();
  const TPxFileFormatInfo* info = FileFormatByType(ioTIFF);
  if (!info) return 0;
  if (info->DamageCounter) return info->DamageCounter(stream, damage);
  return info->Counter ? info->Counter(stream) : 0;
}

int TiffFilePageCount(const std::string& fileName, std::string& damage) {
  damage.clear();
  try {
    TFileStream fs(fileName, fmOpenRead | fmShareDenyNone);
    return TiffStreamPageCount(fs, damage);
  } catch (const std::exception&) {
    return 0;
  }
}

// The extension decides how to count: unknown ones and AVI are opened as video, a format without a
// counter holds one image, and the others are counted by their own counter. Errors in that counter
// give 0.
int FileImageCount(const std::string& fileName) {
  const TPxFileFormatInfo* info = FileFormatByExtension(ExtractFileExt(fileName));
  if (!info || info->FileType == ioAVI) {
    // Counted as video, through a component of its own.
    TImagoIO io;
    // The local component keeps the video away from any the caller has open; it is closed before
    // the count is returned.
    const int n = io.OpenVideoFile(fileName);
    io.CloseMediaFile();
    return n;
  }
  if (info->FileType == ioUnknown) return 0;
  if (!info->Counter) return 1;
  try {
    TFileStream fs(fileName, fmOpenRead | fmShareDenyNone);
    return info->Counter(fs);
  } catch (const std::exception&) {
    return 0;
  }
}
