/*
 * Plays a video file and hands its frames out as 24-bit pictures. Connect opens the input; Run
 * starts a thread that decodes each frame, converts it into FBuffer and posts a message, after
 * which GetSample can copy the picture out. SetCurrentPosition fills the same buffer with a single
 * frame. FGraphLock guards the input and the scaler, FBufferLock the pixels and FNotifyLock the
 * message target; the graph lock is taken before the buffer lock where both are held. The thread
 * takes the graph lock itself, so it is joined before that lock is acquired.
 */
#include "imaging/io/PxDirectShow.h"

#include "imaging/io/PxAvLibs.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "imaging/io/PxMediaInput.h"
#include "imaging/io/PxView.h"
#include "imaging/model/PxBitmap.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr auto kSeekWait = std::chrono::seconds(5);
constexpr auto kMeasureWait = std::chrono::seconds(2);
// Counting the frames of a file decodes it once; a file that takes longer
// is addressed by time instead.
constexpr auto kCountWait = std::chrono::seconds(30);

// Rounds the row up to a multiple of 4 bytes: 5 pixels are 15 bytes, and (15 + 3) & ~3 gives 16.
int RowBytes(int width) { return (width * 3 + 3) & ~3; }
}  // namespace

// The token is shared with posted calls, so they can still read it after this object is gone.
TPxDirectShow::TPxDirectShow() : FPostToken(std::make_shared<std::atomic<bool>>(true)) {}

TPxDirectShow::~TPxDirectShow() {
  Disconnect();
  // Disconnect has just installed a fresh token holding true, so that one has to be cleared as
  // well.
  FPostToken->store(false);
}

void TPxDirectShow::Connect() {
  Disconnect();
  FLastError.clear();
  // The file is opened and counted in a local object, so the graph lock is not held during a count
  // that may take 30 seconds. When opening fails, the object stays without a graph.
  auto input = std::make_unique<TPxMediaInput>();
  std::string error;
  if (FileInput.empty() || !input->Open(FileInput, false, error)) {
    FLastError = FileInput.empty() ? "no file to open" : error;
    return;
  }
  // Frames are counted and found in the order the decoder gives them.
  if (input->CountFrames(Clock::now() + kCountWait) && input->FrameCount() == 0)
    FLastError = "no frame of the video can be decoded: " + FileInput;
  std::lock_guard<std::mutex> g(FGraphLock);
  FInput = std::move(input);
  FTimeFormat = 5;
  FState = 0;
}

// Must be called without FGraphLock held: the loop takes that lock for each frame, and the join
// would then never end. The flag is lowered only after the join, or the old thread could miss it;
// left raised, it would end the next thread at once.
void TPxDirectShow::StopStreaming() {
  FStopStreaming = true;
  if (FStreamer.joinable()) FStreamer.join();
  FStopStreaming = false;
}

void TPxDirectShow::Disconnect() {
  StopStreaming();
  // Messages still on their way belong to the graph that is going.
  FPostToken->store(false);
  // A new token is made instead of setting the old one back to true, which would revive the queued
  // calls that hold it. The swap needs no lock because the thread that reads the token in Post has
  // been joined.
  FPostToken = std::make_shared<std::atomic<bool>>(true);
  std::lock_guard<std::mutex> g(FGraphLock);
  FInput.reset();
  if (FSws) {
    PxAv().sws_freeContext(FSws);
    FSws = nullptr;
  }
  FState = 0;
  FTimeFormat = 5;
  std::lock_guard<std::mutex> b(FBufferLock);
  FBuffer.clear();
  FBufferWidth = FBufferHeight = 0;
}

bool TPxDirectShow::HasGraph() const {
  std::lock_guard<std::mutex> g(FGraphLock);
  return FInput != nullptr;
}

void TPxDirectShow::Run() {
  if (!HasGraph()) return;
  // Assigning to a std::thread that is still joinable terminates the process, so an earlier thread
  // is joined first, even one whose loop has already ended.
  StopStreaming();
  FState = 2;
  FStreamer = std::thread([this] { StreamLoop(); });
}

void TPxDirectShow::Pause() {
  if (!HasGraph()) return;
  StopStreaming();
  FState = 1;
}

uint8_t TPxDirectShow::GetState() const { return HasGraph() ? FState.load() : 0; }

void TPxDirectShow::SetTimeFormat(int format) {
  std::lock_guard<std::mutex> g(FGraphLock);
  if (!FInput) return;
  // Format 5 counts positions in 100 ns units and format 1 in frames, which needs a known frame
  // count. Any other request leaves the format as it was.
  if (format == 5 || (format == 1 && FInput->FrameCount() > 0)) FTimeFormat = format;
}

int TPxDirectShow::GetTimeFormat() const {
  std::lock_guard<std::mutex> g(FGraphLock);
  return FInput ? FTimeFormat : 0;
}

int64_t TPxDirectShow::GetDuration() {
  std::lock_guard<std::mutex> g(FGraphLock);
  if (!FInput) return 0;
  return FTimeFormat == 1 ? FInput->FrameCount() : FInput->Duration100ns();
}

int64_t TPxDirectShow::GetCurrentPosition() {
  std::lock_guard<std::mutex> g(FGraphLock);
  if (!FInput) return 0;
  const int64_t t = FInput->CurrentTime();
  if (t < 0) return 0;
  if (FTimeFormat == 1 && FInput->HasFrameTable()) return std::max<int64_t>(FInput->CurrentIndex(), 0);
  if (FTimeFormat == 1) {
    // Half a frame is added to round to the nearest frame: with ft = 400000 and t = 1199999 the
    // result is 1399999 / 400000 = 3, where plain division would give 2.
    const int64_t ft = FInput->AverageFrameTime100ns();
    return ft > 0 ? (t + ft / 2) / ft : 0;
  }
  return t;
}

bool TPxDirectShow::SetCurrentPosition(int64_t position) {
  // FState stays 2 when the stream runs out, so a seek after the end starts playing again from the
  // new position.
  const bool wasRunning = FState == 2;
  if (wasRunning) StopStreaming();
  bool ok = false;
  {
    std::lock_guard<std::mutex> g(FGraphLock);
    if (FInput && position >= 0) {
      const auto deadline = Clock::now() + kSeekWait;
      // A frame number is looked up in the frame table when the input has one, and otherwise
      // turned into a time first.
      AVFrame* frame = FTimeFormat != 1             ? FInput->FrameAt(position, deadline)
                       : FInput->HasFrameTable() ? FInput->FrameByIndex(position, deadline)
                                                 : FInput->FrameAt(FInput->FrameIndexTime(position), deadline);
      ok = frame && FillBuffer(frame);
    }
    if (!ok) {
      // After a failed seek the buffer is emptied, so GetSample returns false instead of the
      // previous picture.
      std::lock_guard<std::mutex> b(FBufferLock);
      FBuffer.clear();
    }
  }
  if (wasRunning) FStreamer = std::thread([this] { StreamLoop(); });
  return ok;
}

int64_t TPxDirectShow::GetFrameTime() {
  std::lock_guard<std::mutex> g(FGraphLock);
  if (!FInput) return 0;
  if (const int64_t avg = FInput->AverageFrameTime100ns(); avg > 0) return avg;
  // No frame rate in the stream: the distance between the first two frames.
  const auto deadline = Clock::now() + kMeasureWait;
  // Both reads share one deadline of 2 seconds, and the input is left on the second frame.
  if (!FInput->FrameAt(0, deadline)) return 0;
  const int64_t first = FInput->CurrentTime();
  if (!FInput->NextFrame(deadline)) return 0;
  const int64_t second = FInput->CurrentTime();
  return second > first ? second - first : 0;
}

void TPxDirectShow::GetFrameSize(int& width, int& height) const {
  std::lock_guard<std::mutex> g(FGraphLock);
  width = FInput ? FInput->Width() : 0;
  height = FInput ? FInput->Height() : 0;
}

bool TPxDirectShow::FillBuffer(AVFrame* frame) {
  // Called under the graph lock. Every frame is delivered at the size the
  // stream announced, whatever size it arrives in.
  if (!UseSampleGrabber || !frame || frame->width <= 0 || frame->height <= 0) return false;
  const int w = FInput->Width(), h = FInput->Height();
  FSws = PxAv().sws_getCachedContext(FSws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), w, h,
                              AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!FSws) return false;
  const int stride = RowBytes(w);
  // The buffer lock is taken only for the conversion, not for the decoding, so GetSample can copy
  // the last picture while the next one is being decoded.
  std::lock_guard<std::mutex> b(FBufferLock);
  FBuffer.assign(static_cast<size_t>(stride) * h, 0);
  // A DIB's rows run bottom-up: the last picture row is written first.
  uint8_t* dst[4] = {FBuffer.data() + static_cast<size_t>(stride) * (h - 1), nullptr, nullptr, nullptr};
  int dstStride[4] = {-stride, 0, 0, 0};
  if (PxAv().sws_scale(FSws, frame->data, frame->linesize, 0, frame->height, dst, dstStride) <= 0) {
    // A failed conversion may have written some rows; clearing keeps GetSample from returning
    // them.
    FBuffer.clear();
    return false;
  }
  FBufferWidth = w;
  FBufferHeight = h;
  return true;
}

bool TPxDirectShow::GetSample(TPxBitmap* bitmap) {
  if (!bitmap) return false;
  std::lock_guard<std::mutex> b(FBufferLock);
  if (FBuffer.empty() || FBufferWidth <= 0 || FBufferHeight <= 0) return false;
  const int w = FBufferWidth, h = FBufferHeight;
  if (bitmap->Location() == pxTBitmap) bitmap->SetLocation(pxMemory);
  // A bitmap that already has the right size and format is reused, which spares an allocation for
  // each frame during playback.
  if (bitmap->PixelFormat() != px24RGB || bitmap->Width() != w || bitmap->Height() != h)
    bitmap->Allocate(w, h, px24RGB);
  const int stride = RowBytes(w);
  const int rows = static_cast<int>(std::min<size_t>(static_cast<size_t>(h), FBuffer.size() / stride));
  // Buffer row 0 is the bottom picture row, so it goes to scan line h - 1. Only w * 3 bytes are
  // copied, without the row padding.
  for (int i = 0; i < rows; ++i)
    std::memcpy(bitmap->ScanLine(h - 1 - i), FBuffer.data() + static_cast<size_t>(i) * stride,
                static_cast<size_t>(w) * 3);
  return true;
}

void TPxDirectShow::SetNotifyWindow(TPxView* window, unsigned frameMessage, unsigned eventMessage) {
  std::lock_guard<std::mutex> g(FNotifyLock);
  FNotifyWindow = window;
  FFrameMessage = frameMessage;
  FEventMessage = eventMessage;
}

void TPxDirectShow::Post(bool event, intptr_t wParam) {
  std::lock_guard<std::mutex> g(FNotifyLock);
  const unsigned message = event ? FEventMessage : FFrameMessage;
  // A message number of 0 turns off that kind of notification.
  if (!FNotifyWindow || message == 0) return;
  std::shared_ptr<std::atomic<bool>> token = FPostToken;
  const intptr_t self = reinterpret_cast<intptr_t>(this);
  // The token is tested when the call runs, not when it is posted, so calls queued before a
  // Disconnect do nothing. The object's address travels as a plain number and is not dereferenced
  // here.
  FNotifyWindow->PostCall([token, message, wParam, self](TPxView* v) {
    if (token->load()) v->HandleMessage(message, wParam, self);
  });
}

void TPxDirectShow::StreamLoop() {
  const auto start = Clock::now();
  int64_t firstTime = -1;
  while (!FStopStreaming) {
    int64_t t = -1;
    {
      std::lock_guard<std::mutex> g(FGraphLock);
      if (!FInput) break;
      AVFrame* frame = FInput->NextFrame(Clock::now() + kSeekWait);
      if (frame && FillBuffer(frame)) t = FInput->CurrentTime();
    }
    // The end of the stream, a frame that does not arrive within 5 seconds and a failed conversion
    // all leave t at -1, and each is reported as completion.
    if (t < 0) {
      Post(true, PxVideoEventComplete);
      break;
    }
    Post(false, 0);
    // Times are in 100 ns units, hence the division by 10 below: a frame 400000 units after the
    // first is due 40000 microseconds, or 40 ms, after the start. The wait runs in 2 ms slices so
    // that StopStreaming is noticed quickly, and a late frame is not waited for at all.
    if (firstTime < 0) firstTime = t;
    // Each frame is shown at its own time after the first.
    const auto due = start + std::chrono::microseconds((t - firstTime) / 10);
    while (!FStopStreaming && Clock::now() < due) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
