// TImagoIO's video roads (AVI frames, frames of any video file) and the
// scanner sinks.
#include <climits>
#include <cmath>
#include <thread>

#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxAviFile.h"
#include "imaging/io/PxDirectShow.h"
#include "imaging/io/PxIOThread.h"
#include "imaging/io/PxView.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxDibbitmap.h"
#include "imaging/proc/PxDib.h"

// Loads single frames of AVI and other video files into the object's bitmap, and takes in scanned
// bitmaps. Both video roads run open, load frame, close: opening stores a reader and the frame
// count, and frame loads check their index against that count. Closing first waits here for AVI
// frame workers, so the reader is not destroyed under them. Failures are reported through the
// aborting flag and the error text.
void TImagoIO::WaitForOtherThreads() {
  // A worker loading an AVI frame (kind 8) may still be reading the file.
  const auto self = std::this_thread::get_id();
  for (;;) {
    bool busy = false;
    {
      // The lock covers the scan only and is released before the sleep, so other threads can take
      // it between two polls.
      TLockGuard g(FWorkersLock);
      // The calling thread is left out, since a worker waiting for itself would never finish.
      for (TPxIOThread* w : FWorkers)
        if (w->CallKind() == ckFrameIndex && w->ThreadId() != self) busy = true;
    }
    if (!busy) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// ---------------------------------------------------------------------------
// AVI

int TImagoIO::OpenAviFile(const std::string& fileName) {
  SetAborting(0);
  SetError("");
  CloseAviFile();
  FParams->SetAviFrameCount(0);
  FParams->FileName = fileName;
  FParams->FileType = ioUnknown;
  // The reader stays local until it has opened, so a failed opening leaves FAviFile null, which
  // LoadAviFromFile tests.
  auto avi = std::make_unique<TPxAviFile>();
  std::string error;
  if (!avi->Open(fileName, error)) {
    SetAborting(1);
    SetError(error);
    return 0;
  }
  FAviFile = std::move(avi);
  const uint32_t n = FAviFile->Info().dwLength;
  FParams->SetAviFrameCount(static_cast<int>(n));
  FParams->AviFrameDelay = 0;
  return static_cast<int>(n);
}

void TImagoIO::CloseAviFile() {
  WaitForOtherThreads();
  FAviFile.reset();
}

int DelayMilliseconds(long double ms) {
  // Written as a negated test so that NaN gives 0 too, along with zero and negative delays. Above
  // that the fraction is cut and the result capped at INT_MAX, because converting an out-of-range
  // value to int is undefined.
  if (!(ms > 0)) return 0;
  return ms >= static_cast<long double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

void TImagoIO::LoadAviFrame(uint32_t index) {
  // The worker calls this same method again, and the body below runs in that call. The index is
  // captured by value because the first call may have returned by then.
  if (StartAsync(ckFrameIndex, [this, index] { LoadAviFrame(index); })) return;
  SetError("");
  SetAborting(0);
  bool loaded = false;
  try {
    if (!PrepareBitmap()) {
      SetError("no image to load into");
    } else if (!FAviFile) {
      SetError("no AVI file is open");
    } else if (index >= FAviFile->Info().dwLength) {
      // Frames count from 1 in messages, as pages do.
      SetError("frame " + std::to_string(uint64_t(index) + 1) + " asked for, the file has " +
               std::to_string(FAviFile->Info().dwLength) + " frames");
    } else {
      // The delay is the frame period in whole milliseconds: rate 30000 and scale 1001 give 29.97
      // frames a second, 33.37 ms, stored as 33.
      const TPxAviStreamInfo& info = FAviFile->Info();
      FParams->SetAviFrameCount(static_cast<int>(info.dwLength));
      // A rate or scale of 0 gives no delay.
      FParams->AviFrameDelay =
          info.dwRate == 0 || info.dwScale == 0
              ? 0
              : DelayMilliseconds(std::trunc(1.0L / (static_cast<long double>(info.dwRate) / info.dwScale) * 1000.0L));
      std::vector<uint8_t> dib;
      int depth = 0;
      TPxDibbitmap frame;
      if (!FAviFile->GetFrame(index, dib, depth) || DIBToDibbitmap(dib.data(), dib.size(), &frame) == 0) {
        SetError("frame " + std::to_string(uint64_t(index) + 1) + " of the AVI file cannot be decoded");
      } else {
        FPxBitmap->CopyFromDibbitmap(&frame);
        // Splits the frame's depth into bits per sample and samples per pixel, so 15 becomes 5
        // bits in 3 samples. An unlisted depth leaves both fields as they were.
        switch (depth) {
          case 1: FParams->BitsPerSample = 1; FParams->SamplesPerPixel = 1; break;
          case 4: FParams->BitsPerSample = 4; FParams->SamplesPerPixel = 1; break;
          case 8: FParams->BitsPerSample = 8; FParams->SamplesPerPixel = 1; break;
          case 15: FParams->BitsPerSample = 5; FParams->SamplesPerPixel = 3; break;
          case 16: case 24: case 32: FParams->BitsPerSample = 8; FParams->SamplesPerPixel = 3; break;
          default: break;
        }
        FParams->SetDpiX(DefaultDpiX);
        FParams->SetDpiY(DefaultDpiY);
        FParams->Width = FPxBitmap->Width();
        FParams->Height = FPxBitmap->Height();
        FParams->FreePalette();
        RefreshTarget();
        loaded = true;
      }
    }
  } catch (const std::exception& e) {
    SetAborting(1);
    SetError(std::string("AVI frame: ") + e.what());
    // Called before rethrowing, so the end of the work is signalled on this path as well as on the
    // normal one.
    DoFinishWork();
    throw;
  }
  if (!loaded) SetAborting(1);
  DoFinishWork();
}

void TImagoIO::LoadAviFromFile(const std::string& fileName) {
  OpenAviFile(fileName);
  if (!FAviFile) {
    // The opening failed: nothing to load, and the caller hears so.
    SetAborting(1);
    DoFinishWork();
    return;
  }
  try {
    LoadAviFrame(static_cast<uint32_t>(FParams->ImageIndex()));
  } catch (const std::exception&) {
    // Kept inside, like every reader error of a load by file name.
  }
  // If the frame load went to a worker, this waits for it before dropping the reader.
  CloseAviFile();
  // Set last because OpenAviFile resets the type to ioUnknown. A failed frame load still gets
  // here; a failed opening does not.
  FParams->FileName = fileName;
  FParams->FileType = ioAVI;
}

// ---------------------------------------------------------------------------
// Video files

int TImagoIO::OpenVideoFile(const std::string& fileName) {
  CloseMediaFile();
  // Raised up front so that each early return below leaves it set; it is cleared once the file is
  // accepted.
  SetAborting(1);
  SetError("");
  // While this stays 0, LoadVideoFrame refuses every index, even though a failed opening keeps
  // FMediaFile.
  FMediaFrameTotal = 0;
  FMediaFile = std::make_unique<TPxDirectShow>();
  TPxDirectShow& m = *FMediaFile;
  m.FileInput = fileName;
  m.UseSampleGrabber = true;
  m.Connect();
  m.Pause();
  m.SetTimeFormat(5);
  const int64_t d = m.GetDuration();
  if (d == 0) {
    SetError(m.LastError().empty() ? "not a video file: " + fileName : m.LastError());
    return 0;
  }
  // The length is asked for again in another time format. An unchanged answer is taken to mean
  // that frame counting is not supported.
  m.SetTimeFormat(1);
  int64_t n = m.GetDuration();
  const int64_t t = m.GetFrameTime();
  if (n == d) {
    // Frames refused: the file is sought in media time, frame j at j x the
    // frame time. Without a frame time the whole file is one frame.
    if (t == 0) {
      n = 1;
      FMediaFileMul = 1;
    } else {
      if (t > INT_MAX) {
        SetError("video frame time out of range: " + fileName);
        return 0;
      }
      // With d = 100000000 and t = 400000 there are 250 frames, and frame 10 is sought at 4000000.
      // The multiplier is an int, hence the range check above.
      n = d / t;
      FMediaFileMul = static_cast<int>(t);
    }
  } else {
    FMediaFileMul = 1;
  }
  if (n > INT_MAX || n < 0) {
    SetError("too many video frames: " + fileName);
    return 0;
  }
  // Milliseconds per frame: d = 100000000 is 10 seconds, which over 250 frames gives 40. Zero
  // frames give 0 and avoid the division.
  FMediaFileRate = n > 0 ? static_cast<double>(d) / 10000000.0 / static_cast<double>(n) * 1000.0 : 0.0;
  FMediaFrameTotal = n;
  SetAborting(0);
  FParams->SetMediaFrameCount(static_cast<int>(n));
  FParams->FileType = ioUnknown;
  FParams->FileName = fileName;
  int w = 0, h = 0;
  m.GetFrameSize(w, h);
  FParams->Width = w;
  FParams->Height = h;
  return static_cast<int>(n);
}

void TImagoIO::LoadVideoFrame(int index) {
  if (!FMediaFile) return;
  if (index < 0 || index >= FMediaFrameTotal) {
    SetAborting(1);
    SetError("frame " + std::to_string(int64_t(index) + 1) + " asked for, the video has " +
             std::to_string(FMediaFrameTotal) + " frames");
    return;
  }
  if (!FPxBitmap) {
    SetAborting(1);
    SetError("no image to load into");
    return;
  }
  FParams->SetImageIndex(index);
  // The index is widened before multiplying, since frame 10000 at 400000 per frame is already
  // beyond a 32-bit int.
  if (!FMediaFile->SetCurrentPosition(static_cast<int64_t>(index) * FMediaFileMul) ||
      !FMediaFile->GetSample(FPxBitmap)) {
    SetAborting(1);
    SetError("frame " + std::to_string(int64_t(index) + 1) + " of the video cannot be decoded");
    return;
  }
  // Halves go to the even neighbour (the default rounding mode).
  FParams->MediaFrameDelay = DelayMilliseconds(std::nearbyint(FMediaFileRate));
  SetAborting(0);
  SetError("");
  RefreshTarget();
}

void TImagoIO::CloseMediaFile() {
  WaitForOtherThreads();
  if (!FMediaFile) return;
  FMediaFile->Disconnect();
  FMediaFile.reset();
  FMediaFrameTotal = 0;
}

TPxDirectShow* TImagoIO::GetDirectShow() {
  // Created on first use and kept; the caller gets a plain pointer to an object that this class
  // still owns.
  if (!FDirectShow) {
    FDirectShow = std::make_unique<TPxDirectShow>();
    UpdateDirectShowWindow();
  }
  return FDirectShow.get();
}

void TImagoIO::UpdateDirectShowWindow() {
  if (!FDirectShow) return;
  if (FAttachedImago)
    FDirectShow->SetNotifyWindow(FAttachedImago, PXM_DSHOWFRAME, PXM_DSHOWEVENT);
  else
    FDirectShow->SetNotifyWindow(nullptr, 0, 0);
}

// ---------------------------------------------------------------------------
// Scanner sinks

void TImagoIO::DoAcquireBitmap(TPxBitmap* bitmap, bool& handled) {
  if (OnAcquireBitmap) OnAcquireBitmap(this, bitmap, handled);
}

void TImagoIO::ReceiveBitmap(TPxBitmap* bitmap, TPxIOParams*& params) {
  // On this return and the handled one, params is left as the caller passed it.
  if (!PrepareBitmap()) return;
  bool handled = false;
  DoAcquireBitmap(bitmap, handled);
  if (handled) return;
  // The engine fills in the page's resolution, bits and size afterwards.
  params = FParams.get();
  // A null bitmap keeps the present image, yet the steps below still run.
  if (bitmap) FPxBitmap->Assign(bitmap);
  if (AutoAdjustDPI) AdjustAspectToDpi();
  RefreshTarget();
}

void TImagoIO::AcquireClosed() { TwainDialogSource = nullptr; }
