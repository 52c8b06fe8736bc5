// Deflate streams on zlib.
#include "imaging/formats/PxDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

// Defined here and only declared in the header, so users of the streams do not have to include
// zlib.h.
struct TCustomZStream::TZState {
  z_stream Z;
};

const char* ZLibErrorText(int code) {
  switch (code) {
    case Z_ERRNO: return "file error";
    case Z_STREAM_ERROR: return "stream error";
    case Z_DATA_ERROR: return "data error";
    case Z_MEM_ERROR: return "insufficient memory";
    case Z_BUF_ERROR: return "buffer error";
    case Z_VERSION_ERROR: return "incompatible version";
    default: return "unknown error";
  }
}

namespace {

constexpr const char* InvalidOperation = "Invalid ZStream operation!";

// zlib reports errors as negative codes. Zero and positive codes such as Z_STREAM_END are
// returned, so callers can still test for them.
int CheckCompress(int code) {
  if (code < 0) throw EZCompressionError(ZLibErrorText(code));
  return code;
}
int CheckDecompress(int code) {
  if (code < 0) throw EZDecompressionError(ZLibErrorText(code));
  return code;
}

}  // namespace

// The position is remembered so that output continues there even if the destination is moved
// between calls.
TCustomZStream::TCustomZStream(TStream& destination)
    : FDestination(destination), FDestinationPosition(destination.Position()) {}

void TCustomZStream::DoProgress() {
  if (OnProgress) OnProgress(this);
}

TZCompressionStream::TZCompressionStream(TStream& destination, uint8_t levelIndex)
    : TCustomZStream(destination) {
  static constexpr int Levels[4] = {Z_NO_COMPRESSION, Z_BEST_SPEED, Z_DEFAULT_COMPRESSION, Z_BEST_COMPRESSION};
  FZ = new TZState;
  // Zeroed allocator fields make zlib use its own memory routines.
  std::memset(&FZ->Z, 0, sizeof(FZ->Z));
  FZ->Z.next_out = FBuffer;
  FZ->Z.avail_out = BufferSize;
  const int rc = deflateInit(&FZ->Z, Levels[std::min<int>(levelIndex, 3)]);
  if (rc < 0) {
    // The destructor does not run when a constructor throws, so the record is freed here before
    // CheckCompress raises.
    delete FZ;
    FZ = nullptr;
    CheckCompress(rc);
  }
}

TZCompressionStream::~TZCompressionStream() {
  try {
    Finish();
  } catch (...) {
    // A destructor cannot report; callers that care call Finish() first.
  }
  // Still set only when Finish() failed before its cleanup; otherwise the record is already freed.
  if (FZ) {
    deflateEnd(&FZ->Z);
    delete FZ;
  }
}

int64_t TZCompressionStream::Read(void*, int64_t) { throw EZCompressionError(InvalidOperation); }

int64_t TZCompressionStream::Write(const void* buffer, int64_t count) {
  if (FFinished) throw EZCompressionError(InvalidOperation);
  if (count <= 0) return 0;
  if (FDestination.Position() != FDestinationPosition) FDestination.SetPosition(FDestinationPosition);
  const auto* p = static_cast<const uint8_t*>(buffer);
  int64_t left = count;
  while (left > 0) {
    // zlib counts input in a 32-bit uInt, so large writes are fed in pieces: 2.5 GiB goes in as 1,
    // 1 and 0.5 GiB.
    const uInt chunk = uInt(std::min<int64_t>(left, 1 << 30));
    FZ->Z.next_in = const_cast<Bytef*>(p);
    FZ->Z.avail_in = chunk;
    while (FZ->Z.avail_in > 0) {
      CheckCompress(deflate(&FZ->Z, Z_NO_FLUSH));
      // Only full buffers go out. A partly filled one waits in FBuffer for the next Write or for
      // Finish().
      if (FZ->Z.avail_out == 0) {
        FDestination.WriteBuffer(FBuffer, BufferSize);
        FZ->Z.next_out = FBuffer;
        FZ->Z.avail_out = BufferSize;
        FDestinationPosition = FDestination.Position();
        DoProgress();
      }
    }
    p += chunk;
    left -= chunk;
  }
  return count;
}

int64_t TZCompressionStream::Seek(int64_t offset, TSeekOrigin origin) {
  // After Finish() the zlib record is gone; the count was kept aside.
  if (offset == 0 && origin == soCurrent) return FZ ? int64_t(FZ->Z.total_in) : FTotalIn;
  throw EZCompressionError(InvalidOperation);
}

void TZCompressionStream::Finish() {
  if (FFinished || !FZ) return;
  // Set before any work, so a Finish() that fails is not run again by the destructor.
  FFinished = true;
  FZ->Z.next_in = nullptr;
  FZ->Z.avail_in = 0;
  if (FDestination.Position() != FDestinationPosition) FDestination.SetPosition(FDestinationPosition);
  for (;;) {
    // Z_FINISH has to be repeated, with the buffer emptied in between, until zlib reports
    // Z_STREAM_END. Without any earlier Write this still yields a valid, empty zlib stream.
    const int rc = CheckCompress(deflate(&FZ->Z, Z_FINISH));
    if (rc == Z_STREAM_END) break;
    if (FZ->Z.avail_out == 0) {
      FDestination.WriteBuffer(FBuffer, BufferSize);
      FZ->Z.next_out = FBuffer;
      FZ->Z.avail_out = BufferSize;
    }
  }
  const int64_t rest = BufferSize - int64_t(FZ->Z.avail_out);
  if (rest > 0) FDestination.WriteBuffer(FBuffer, rest);
  FDestinationPosition = FDestination.Position();
  FZ->Z.next_out = FBuffer;
  FZ->Z.avail_out = BufferSize;
  FTotalIn = int64_t(FZ->Z.total_in);
  // The record is freed and cleared before the code is checked, so an exception here cannot lead
  // to a second release in the destructor.
  const int rc = deflateEnd(&FZ->Z);
  delete FZ;
  FZ = nullptr;
  CheckCompress(rc);
}

std::vector<uint8_t> InflateToBuffer(const void* inBuffer, int64_t inBytes, int64_t outEstimate,
                                     int64_t maxOutBytes) {
  std::vector<uint8_t> out;
  if (inBytes < 0) inBytes = 0;
  if (maxOutBytes <= 0) return out;
  // The growth step is the input size rounded up to 256 bytes, from 256 bytes to 1 GiB. For 1000
  // input bytes it is 1024; with no estimate and maxOutBytes 3000 the buffer grows 1024, 2048,
  // 3000.
  const int64_t delta = std::min<int64_t>(std::max<int64_t>((inBytes + 255) / 256 * 256, 256), int64_t(1) << 30);
  int64_t size = outEstimate > 0 ? outEstimate : delta;
  size = std::min(size, maxOutBytes);
  out.resize(size_t(size));

  z_stream z;
  std::memset(&z, 0, sizeof(z));
  CheckDecompress(inflateInit(&z));
  const auto* in = static_cast<const uint8_t*>(inBuffer);
  int64_t inLeft = inBytes;
  try {
    for (;;) {
      if (z.avail_in == 0 && inLeft > 0) {
        const uInt chunk = uInt(std::min<int64_t>(inLeft, 1 << 30));
        z.next_in = const_cast<Bytef*>(in + (inBytes - inLeft));
        z.avail_in = chunk;
        inLeft -= chunk;
      }
      // total_out doubles as the write index. next_out is set anew on each pass because resize may
      // move the buffer.
      const int64_t done = int64_t(z.total_out);
      if (done >= maxOutBytes) break;  // the caller expects no more
      if (done >= int64_t(out.size())) out.resize(size_t(std::min<int64_t>(int64_t(out.size()) + delta, maxOutBytes)));
      z.next_out = out.data() + done;
      z.avail_out = uInt(std::min<int64_t>(int64_t(out.size()) - done, 1 << 30));
      // When the input runs out before the stream's end, zlib can make no progress and returns
      // Z_BUF_ERROR, which is how truncated data comes to raise.
      const int rc = CheckDecompress(inflate(&z, Z_NO_FLUSH));
      if (rc == Z_STREAM_END) break;
      // A preset dictionary is not part of a TIFF strip: damaged data.
      if (rc == Z_NEED_DICT) throw EZDecompressionError(ZLibErrorText(Z_DATA_ERROR));
    }
  } catch (...) {
    // Also reached when growing the buffer fails, so zlib's state is released either way.
    inflateEnd(&z);
    throw;
  }
  const int64_t total = int64_t(z.total_out);
  CheckDecompress(inflateEnd(&z));
  out.resize(size_t(total));
  out.shrink_to_fit();
  return out;
}
