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
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
  // Frames of the stream: those counted by decoding once CountFrames has
  // run, else those the container counts (0 when it does not know).
  int64_t FrameCount() const { return FTable ? static_cast<int64_t>(FTable->Times.size()) : FFrameCount; }

  // Decodes the whole stream once and keeps the time of every frame it
  // gives, in the order it gives them, so that frames are counted and
  // addressed by that order (a container's count or an average frame rate
  // may be wrong: variable frame rates, joined files, streams that start
  // between key frames). The result is kept for the process, per file
  // content, so a file is decoded for this once. False when the decoding
  // does not finish before the deadline: frames are then addressed by time.
  bool CountFrames(TDeadline deadline);
  bool HasFrameTable() const { return FTable != nullptr; }
  // Frame `index` in decoding order (needs CountFrames), or nil when there
  // is none. Reads on from the current frame, seeks by time when the
  // frames' times allow it, and else reads from the start.
  AVFrame* FrameByIndex(int64_t index, TDeadline deadline);
  // The place of the current frame in decoding order; -1 when unknown.
  int64_t CurrentIndex() const { return FHaveFrame ? FIndex : -1; }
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

  struct TFrameTable {
    std::vector<int64_t> Times;  // 100-ns units from the start, decoding order
    bool Rising = true;          // every time later than the one before
  };

  // The colour tables of a palette stream and where each takes effect. A
  // table may change from one frame to the next (palette-change chunks of
  // AVI), a change may name only some entries, and the demuxer hands on the
  // table it has built from every change read so far: only a read from the
  // stream's start gives every frame's table right, so the tables are found
  // by one such read (packets only, nothing decoded) and kept.
  struct TPaletteMap {
    std::vector<int64_t> Times;   // 100-ns units from the start, rising
    std::vector<uint8_t> Tables;  // 1024 bytes (256 entries) per time
    // Frames at this time and later are not mapped (the read stopped: too
    // many tables, times missing or out of order, the deadline).
    int64_t Limit = INT64_MAX;
    // The table in force at time t; nil before the first.
    const uint8_t* At(int64_t t) const;
  };
  // Most colour tables a map keeps; frames past them get theirs by reading
  // on from the stream's start. Tests lower it.
  static size_t PaletteMapTables;

private:
  bool OpenStreams(bool forceAvi, std::string& error);
  void CloseStreams();
  bool Rewind();
  bool SeekAndDecode(int64_t targetTs, int64_t startTs, TDeadline deadline);
  // Seeks to a key frame at or before time t and decodes the frame there,
  // asking again from further back (up to 15 s) until landedWell() holds.
  bool SeekBackFrom(int64_t t, TDeadline deadline, const std::function<bool()>& landedWell);
  bool DecodeOne(TDeadline deadline);
  void KeepPalette();
  bool MapPalettes(TDeadline deadline);
  // The colour table of a frame at time t is known wherever the decoding
  // starts; or at least when reading on from the current frame.
  bool PaletteKnownAt(int64_t t) const { return !FPalettes || t < FPalettes->Limit; }
  bool PaletteFollowsTo(int64_t t) const { return PaletteKnownAt(t) || FRunningTrusted; }
  int64_t IndexOfTime(int64_t t) const;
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
  bool FForceAvi = false;
  std::shared_ptr<const TFrameTable> FTable;
  int64_t FIndex = -1;      // place of the current frame in decoding order
  int64_t FNextIndex = -1;  // place of the next frame decoded; -1 unknown
  // A palette stream's tables (nil for other streams).
  std::shared_ptr<const TPaletteMap> FPalettes;
  // The table the demuxer hands on while the stream is read in order from
  // its start (trusted until a seek: the demuxer's own table is then that
  // of wherever it stood before).
  std::vector<uint8_t> FRunning;
  bool FRunningTrusted = false;
  // The table given to the current frame.
  std::vector<uint8_t> FFrameTable;
  // A palette stream whose tables travel inside its frames, not beside them:
  // the first table seen stands in for the frames decoded after a seek,
  // which come without one.
  std::vector<uint8_t> FPalette;
};

// Loads the video libraries, which silences their own log, once for the process.
void PxMediaQuietLog();
