// Small streams and buffers shared by the readers and writers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/Streams.h"

// Reads a caller's memory block as a stream without copying it. The block
// belongs to the caller and must outlive the stream. Writing writes nothing
// and returns 0; setting the size does nothing.
class TPxMemStream : public TCustomMemoryStream {
public:
  TPxMemStream(const void* block, int64_t size) { SetPointer(const_cast<void*>(block), size < 0 ? 0 : size); }
  int64_t Write(const void*, int64_t) override { return 0; }
  void SetSize(int64_t) override {}
};

// Swallows everything and only tracks the position and the largest position
// reached (its size). Measures how many bytes a writer would produce.
class TNulStream : public TStream {
public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return FExtent; }
  void SetSize(int64_t) override {}
  int64_t Extent() const { return FExtent; }

private:
  int64_t FPosition = 0;
  int64_t FExtent = 0;
};

// A growable byte buffer that keeps GrowthStep bytes of slack.
class TPxByteArray {
public:
  TPxByteArray();
  TPxByteArray(const TPxByteArray&) = delete;
  TPxByteArray& operator=(const TPxByteArray&) = delete;

  int32_t Size() const { return FSize; }
  int32_t Capacity() const { return FCapacity; }
  int32_t GrowthStep() const { return FGrowthStep; }
  uint8_t* Data() { return FData.get(); }
  const uint8_t* Data() const { return FData.get(); }

  // Growing past the capacity or shrinking below capacity - GrowthStep
  // reallocates to n + GrowthStep bytes, keeping the first min(size, n) bytes.
  // Raises EOutOfMemory (array unchanged) when no block can be had, and
  // EInvalidArgument for a negative size or one past 2 GiB.
  void SetSize(int32_t n);
  void AppendByte(uint8_t b);
  // Reads up to n bytes from the stream onto the end; returns the count read.
  int32_t AppendFromStream(TStream& stream, int32_t n);

private:
  int32_t FSize = 0;
  int32_t FCapacity = 0;
  int32_t FGrowthStep = 8192;
  std::unique_ptr<uint8_t[]> FData;
};

// Writes count bytes; when fewer are taken (or the stream raises a stream
// error) the aborting flag is set. The flag is never cleared here.
void StreamWriteChecked(TStream& stream, bool& aborting, const void* buffer, int64_t count);
// Writes the text followed by CR LF; raises EWriteError on a short write.
void WriteLineToStream(TStream& stream, const std::string& text);
// (2^bits)^samples: 1 for 0 samples; 0 for negative arguments; saturates at
// INT64_MAX instead of overflowing.
int64_t ColorCountOfDepth(int bitsPerSample, int samplesPerPixel);
