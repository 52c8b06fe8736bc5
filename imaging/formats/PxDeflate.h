// Deflate (zlib) streams for the ZIP compression of TIFF pages:
// TZCompressionStream deflates what is written into it onto another stream,
// InflateToBuffer inflates one whole block.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/core/Streams.h"

QUILLET_DECLARE_EXCEPTION(EZLibError, Exception);
QUILLET_DECLARE_EXCEPTION(EZCompressionError, EZLibError);
QUILLET_DECLARE_EXCEPTION(EZDecompressionError, EZLibError);

// zlib's message for a negative result code ("data error", "buffer error", ...).
const char* ZLibErrorText(int code);

class TCustomZStream : public TStream {
public:
  // Called after each full output buffer went to the destination.
  std::function<void(TCustomZStream* sender)> OnProgress;

protected:
  explicit TCustomZStream(TStream& destination);
  void DoProgress();

  static constexpr int BufferSize = 65536;
  TStream& FDestination;
  int64_t FDestinationPosition;
  struct TZState;
  TZState* FZ = nullptr;  // the zlib stream record
  uint8_t FBuffer[BufferSize];
};

class TZCompressionStream : public TCustomZStream {
public:
  // levelIndex: 0 stored, 1 fastest, 2 zlib's default, 3 best.
  TZCompressionStream(TStream& destination, uint8_t levelIndex);
  // Finishes the deflate stream onto the destination (errors are swallowed
  // here: call Finish() first to see them).
  ~TZCompressionStream() override;

  int64_t Read(void* buffer, int64_t count) override;    // raises
  int64_t Write(const void* buffer, int64_t count) override;
  // Only Seek(0, soCurrent) is answered: the bytes written in so far (after
  // Finish() too).
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  // Completes the deflate stream now; raises on a zlib or write error.
  // Further writes raise; the destructor then has nothing left to do.
  void Finish();

private:
  bool FFinished = false;
  int64_t FTotalIn = 0;  // bytes taken in, kept when Finish() frees the zlib record
};

// Inflates the zlib stream of inBytes bytes into a new buffer. The output
// never grows past maxOutBytes (the size the caller expects, e.g. rows x
// row bytes): inflating stops there and the buffer holds maxOutBytes bytes.
// outEstimate 0 lets the function choose the first buffer size. Damaged or
// truncated data raises EZDecompressionError.
std::vector<uint8_t> InflateToBuffer(const void* inBuffer, int64_t inBytes, int64_t outEstimate,
                                     int64_t maxOutBytes);
