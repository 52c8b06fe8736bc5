/*
 * Counts bytes without storing them, grows a byte array and writes data to streams. Both append
 * methods of the array go through SetSize, which alone replaces the block, so a pointer from
 * Data() holds only until the next size change. The write helpers differ in how they report
 * failure: one sets a flag, the other lets the exception out.
 */
#include "imaging/model/PxStreams.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "platform/core/Exceptions.h"

// Claims count bytes but leaves the caller's buffer as it was.
int64_t TNulStream::Read(void*, int64_t count) {
  if (count <= 0) return 0;
  FPosition += count;
  FExtent = std::max(FExtent, FPosition);
  return count;
}

int64_t TNulStream::Write(const void*, int64_t count) {
  if (count <= 0) return 0;
  FPosition += count;
  FExtent = std::max(FExtent, FPosition);
  return count;
}

int64_t TNulStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning:
      FPosition = offset;
      FExtent = std::max(FExtent, FPosition);
      break;
    case soCurrent:
      FPosition += offset;
      FExtent = std::max(FExtent, FPosition);
      break;
    case soEnd:
      FPosition = FExtent + offset;
      break;
  }
  return FPosition;
}

TPxByteArray::TPxByteArray() : FCapacity(8192), FData(new uint8_t[8192]()) {}

void TPxByteArray::SetSize(int32_t n) {
  if (n < 0 || n > INT32_MAX - FGrowthStep) throw EInvalidArgument("Byte array size out of range");
  // From a capacity of 8192, size 8193 moves to a block of 16385 bytes; the next growth comes at
  // 16386.
  if (n > FCapacity || n < FCapacity - FGrowthStep) {
    const int32_t capacity = n + FGrowthStep;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[static_cast<size_t>(capacity)]());
    if (!block) throw EOutOfMemory("Out of memory");
    // The old block is replaced only after the copy, so a failed allocation loses nothing.
    std::memcpy(block.get(), FData.get(), static_cast<size_t>(std::min(FSize, n)));
    FData = std::move(block);
    FCapacity = capacity;
  }
  FSize = n;
}

void TPxByteArray::AppendByte(uint8_t b) {
  SetSize(FSize + 1);
  FData[static_cast<size_t>(FSize - 1)] = b;
}

int32_t TPxByteArray::AppendFromStream(TStream& stream, int32_t n) {
  if (n <= 0) return 0;
  const int32_t old = FSize;
  SetSize(old + n);
  int64_t got = 0;
  try {
    got = stream.Read(FData.get() + old, n);
  } catch (...) {
    // Takes back the reserved room, so a failed read leaves the old size.
    SetSize(old);
    throw;
  }
  got = std::clamp<int64_t>(got, 0, n);
  if (got < n) SetSize(old + static_cast<int32_t>(got));
  return static_cast<int32_t>(got);
}

void StreamWriteChecked(TStream& stream, bool& aborting, const void* buffer, int64_t count) {
  if (count <= 0) return;
  int64_t written = 0;
  try {
    written = stream.Write(buffer, count);
  } catch (const EStreamError&) {
    written = -1;
  } catch (const EInOutError&) {
    written = -1;
  }
  // The -1 of a caught error cannot equal count, which is positive here.
  if (written != count) aborting = true;
}

void WriteLineToStream(TStream& stream, const std::string& text) {
  std::string line = text;
  line += "\r\n";
  stream.WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
}

int64_t ColorCountOfDepth(int bitsPerSample, int samplesPerPixel) {
  if (bitsPerSample < 0 || samplesPerPixel < 0) return 0;
  if (samplesPerPixel == 0) return 1;
  // Also keeps the shift below 63 bits. 8 bits by 3 samples gives 16777216; 16 by 4 saturates.
  if (static_cast<int64_t>(bitsPerSample) * samplesPerPixel >= 63) return INT64_MAX;
  int64_t result = 1;
  const int64_t perSample = int64_t(1) << bitsPerSample;
  for (int i = 0; i < samplesPerPixel; ++i) result *= perSample;
  return result;
}
