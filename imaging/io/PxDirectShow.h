// TPxDirectShow: grabs single frames of a local video file into a TPxBitmap.
//
// The "graph" is FFmpeg's demuxer -> decoder -> conversion to bottom-up
// 24-bit rows (a DIB's row order, each row padded to 4 bytes) -> the
// grabber's buffer. Frames are found by seeking in one of two time formats:
// frames or media time in 100-ns units (always). Frames are counted by
// decoding the file once at Connect and are found in the order the decoder
// gives them; where that decoding does not finish in time, frames are
// accepted only where the container counts them, and found by the average
// frame rate. Run plays frames in time on a
// streaming thread that refills the buffer and posts the frame message for
// each, and the event message (wParam 1, "complete") at the end.
//
// Ownership: the object is owned by its creator (a TImagoIO). The notify
// window is a borrowed view; the owner unbinds it before the view goes.
// Threads: every operation is called on one thread (the user-interface
// thread or the component's worker); only the streaming thread runs beside
// it. Posted messages carry this object's address as lParam; a message
// posted before Disconnect or destruction is dropped when it arrives.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TPxBitmap;
class TPxView;
class TPxMediaInput;
struct SwsContext;
struct AVFrame;

// Graph event codes carried as wParam of the event message.
enum : int { PxVideoEventComplete = 1 };

class TPxDirectShow {
public:
  TPxDirectShow();
  ~TPxDirectShow();
  TPxDirectShow(const TPxDirectShow&) = delete;
  TPxDirectShow& operator=(const TPxDirectShow&) = delete;

  std::string FileInput;
  bool UseSampleGrabber = false;

  // Builds the graph for FileInput. A file that cannot be read leaves no
  // graph: every query then answers 0. The reason is in LastError.
  void Connect();
  // Stops and joins the streaming thread and releases everything.
  void Disconnect();
  bool HasGraph() const;
  const std::string& LastError() const { return FLastError; }

  void Run();
  void Pause();
  // 0 stopped, 1 paused, 2 running; 0 without a graph.
  uint8_t GetState() const;
  // 1 frames, 5 media time; the others (0 none, 2 sample, 3 field, 4 byte)
  // are refused, and frames is refused where the frames could not be
  // counted. A refused format leaves the current one.
  void SetTimeFormat(int format);
  int GetTimeFormat() const;
  // In the current time format; 0 on failure.
  int64_t GetDuration();
  int64_t GetCurrentPosition();
  // Moves to the frame shown at the position and puts it into the grabber's
  // buffer; waits at most 5 s. False when no frame is there (past the end, a
  // damaged stream): the buffer is then emptied, so no older frame is
  // grabbed in its place.
  bool SetCurrentPosition(int64_t position);
  // 100-ns units: the stream's own frame time, else measured between two
  // consecutive frames (within 2 s); 0 when neither works.
  int64_t GetFrameTime();
  void GetFrameSize(int& width, int& height) const;
  // Copies the grabber's current frame into bitmap (made 24-bit RGB of the
  // frame size first, moved out of a system bitmap). Copies only the rows the
  // buffer holds. False when there is no frame.
  bool GetSample(TPxBitmap* bitmap);
  // Where the frame and event messages go (nil: nowhere).
  void SetNotifyWindow(TPxView* window, unsigned frameMessage, unsigned eventMessage);

private:
  void StopStreaming();
  void StreamLoop();
  bool FillBuffer(AVFrame* frame);
  void Post(bool event, intptr_t wParam);

  std::unique_ptr<TPxMediaInput> FInput;
  // Guards FInput, FState, FTimeFormat against the streaming thread.
  mutable std::mutex FGraphLock;
  SwsContext* FSws = nullptr;
  int FTimeFormat = 5;
  std::atomic<uint8_t> FState{0};
  std::string FLastError;

  // The grabber's buffer, written under its lock.
  std::mutex FBufferLock;
  std::vector<uint8_t> FBuffer;
  int FBufferWidth = 0, FBufferHeight = 0;

  std::thread FStreamer;
  std::atomic<bool> FStopStreaming{false};

  std::mutex FNotifyLock;
  TPxView* FNotifyWindow = nullptr;
  unsigned FFrameMessage = 0, FEventMessage = 0;
  // Replaced at every Disconnect; posts check it when they arrive.
  std::shared_ptr<std::atomic<bool>> FPostToken;
};
