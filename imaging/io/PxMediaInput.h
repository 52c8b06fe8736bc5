// One video stream of a local media file, decoded with FFmpeg's libraries.
// Shared by the AVI frame loader and TPxDirectShow; not a public interface.
//
// Safety with untrusted files: only the named file is read, through our own
// byte reader (the name is never taken as a protocol or an address); any
// attempt of a demuxer to open another file or address (playlists,
// references) is refused; only common video containers are probed; a stream
// whose frames exceed the readers' pixel limit fails the opening, and the
// decoder refuses larger frames later in the stream.
//
// Not thread-safe: the owner serialises calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct AVIOContext;

class TPxMediaInput {
public:
  using TDeadline = std::chrono::steady_clock::time_point;

  TPxMediaInput() = default;
  ~TPxMediaInput();
  TPxMediaInput(const TPxMediaInput&) = delete;
  TPxMediaInput& operator=(const TPxMediaInput&) = delete;

  // Opens the file's first video stream; forceAvi reads it with the AVI
  // demuxer only. False with a message in error.
  bool Open(const std::string& fileName, bool forceAvi, std::string& error);
  void Close();
  bool IsOpen() const { return FDecoder != nullptr; }

  // The size the stream announced at opening (every frame is delivered at it).
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // Frames the container counts (0 when it does not know).
  int64_t FrameCount() const { return FFrameCount; }
  // Duration in 100-ns units (0 when unknown).
  int64_t Duration100ns() const { return FDuration100ns; }
  // Average frame time in 100-ns units from the stream's frame rate (0 when
  // it gives none).
  int64_t AverageFrameTime100ns() const;
  // The stream's time base as rate/scale (the AVI stream header's pair).
  int Rate() const { return FRate; }
  // The codec's set-up bytes from the container (for an AVI palette stream,
  // its colour table); nil and 0 when there are none.
  const uint8_t* Extradata() const;
  int ExtradataSize() const;
  int Scale() const { return FScale; }

  // Decodes up to the frame shown at time t (100-ns units from the stream's
  // start) and returns it, or nil when there is none (past the end, a
  // damaged stream, or the deadline passed). Reads on from the current frame
  // when t lies shortly ahead; seeks otherwise.
  AVFrame* FrameAt(int64_t t, TDeadline deadline);
  // Frame index -> time from the start, in 100-ns units.
  int64_t FrameIndexTime(int64_t index) const;
  // The next frame in presentation order, or nil at the end / on error.
  AVFrame* NextFrame(TDeadline deadline);
  // The time of the current frame (100-ns units from the start), -1 when none.
  int64_t CurrentTime() const { return FCurrentTime; }
  // The current frame (nil when none).
  AVFrame* CurrentFrame() const { return FHaveFrame ? FFrame : nullptr; }

private:
  bool SeekAndDecode(int64_t targetTs, int64_t startTs, TDeadline deadline);
  bool DecodeOne(TDeadline deadline);
  int64_t TsToTime(int64_t ts) const;
  int64_t TimeToTs(int64_t t) const;

  AVIOContext* FIo = nullptr;
  AVFormatContext* FFormat = nullptr;
  AVCodecContext* FDecoder = nullptr;
  AVFrame* FFrame = nullptr;
  AVPacket* FPacket = nullptr;
  void* FFile = nullptr;  // FILE*
  int FStream = -1;
  int FWidth = 0, FHeight = 0;
  int64_t FFrameCount = 0;
  int64_t FDuration100ns = 0;
  int FRate = 0, FScale = 0;
  int FTbNum = 1, FTbDen = 1;
  int FFpsNum = 0, FFpsDen = 0;
  int64_t FStartTs = 0;
  bool FHaveFrame = false;
  bool FEof = false;         // the demuxer has nothing more
  bool FDrained = false;     // the decoder has given its last frame
  int64_t FCurrentTime = -1;
  int64_t FLastTs = 0;
};

// Loads the video libraries, which silences their own log, once for the process.
void PxMediaQuietLog();
