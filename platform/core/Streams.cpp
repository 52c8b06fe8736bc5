/*
 * Moves bytes through a common stream interface backed by memory blocks or POSIX file handles.
 * Each backend supplies Read, Write and Seek, which may answer with a short count; ReadBuffer,
 * WriteBuffer and CopyFrom loop over those and turn a stall into an exception. Reading and writing
 * share one position, so loading a whole stream first goes back to its start. In memory, size,
 * capacity and position are separate numbers, and a write may have to grow the block and fill a
 * gap.
 */
#include "platform/core/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

// Measured by seeking to the end and back, so the position is moved for a moment and then
// restored.
int64_t TStream::Size() {
  const int64_t pos = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

void TStream::ReadBuffer(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const int64_t n = Read(p, count);
    // A short Read is continued, but 0 means that no more will come. The bytes read so far stay
    // consumed.
    if (n <= 0) throw EReadError("Stream read error");
    p += n;
    count -= n;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const int64_t n = Write(p, count);
    if (n <= 0) {
      const int code = WriteErrorCode();
      throw EWriteError(code ? "Stream write error: " + SystemErrorText(code) : std::string("Stream write error"));
    }
    p += n;
    count -= n;
  }
}

// The buffer holds at most 1 MiB plus one byte; the extra byte keeps it from being empty when the
// source is. A 3 MiB copy takes three passes: 1048577, 1048577 and 1048574 bytes.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  const int64_t total = count;
  std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)) + 1);
  while (count > 0) {
    const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(buf.size()));
    source.ReadBuffer(buf.data(), n);
    WriteBuffer(buf.data(), n);
    count -= n;
  }
  return total;
}

int64_t TCustomMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  const int64_t n = std::min(count, FSize - FPosition);
  std::memcpy(buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

// Only the lower bound is clamped. A position past the end is legal: Read then returns 0, and
// TMemoryStream::Write fills the gap.
int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning: FPosition = offset; break;
    case soCurrent: FPosition += offset; break;
    case soEnd: FPosition = FSize + offset; break;
  }
  if (FPosition < 0) FPosition = 0;
  return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream& stream) {
  // Writes from the first byte whatever FPosition is, and leaves FPosition alone.
  if (FSize > 0) stream.WriteBuffer(FMemory, FSize);
}

void TCustomMemoryStream::SaveToFile(const std::string& fileName) {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

TMemoryStream::~TMemoryStream() { std::free(FMemory); }

void TMemoryStream::SetCapacity(int64_t newCapacity) {
  if (newCapacity < 0) throw EOutOfMemory("Out of memory");
  if (newCapacity == FCapacity) return;
  // Freed by hand because realloc with size 0 does not behave the same everywhere.
  if (newCapacity == 0) {
    std::free(FMemory);
    FMemory = nullptr;
    FCapacity = 0;
    return;
  }
  void* p = std::realloc(FMemory, static_cast<size_t>(newCapacity));
  // A failed realloc leaves the old block valid, and FMemory still points to it, so the contents
  // survive the exception.
  if (!p) throw EOutOfMemory("Out of memory while expanding memory stream");
  FMemory = static_cast<uint8_t*>(p);
  FCapacity = newCapacity;
}

void TMemoryStream::SetSize(int64_t newSize) {
  if (newSize < 0) newSize = 0;
  if (newSize > FCapacity) {
    // Grow geometrically so that many small writes stay linear.
    int64_t cap = std::max<int64_t>(newSize, FCapacity + FCapacity / 2);
    // Rounds up to a multiple of 8192. With capacity 8192 and newSize 10000, the larger of 10000
    // and 12288 is taken and rounded to 16384.
    cap = (cap + 0x1FFF) & ~int64_t(0x1FFF);
    SetCapacity(cap);
  }
  // realloc leaves new bytes undefined, and bytes from before an earlier shrink may still be
  // there, so the added range is zeroed.
  if (newSize > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(newSize - FSize));
  FSize = newSize;
  if (FPosition > FSize) FPosition = FSize;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0 || FPosition < 0) return 0;
  const int64_t end = FPosition + count;
  if (end > FSize) {
    if (end > FCapacity) {
      int64_t cap = std::max<int64_t>(end, FCapacity + FCapacity / 2);
      cap = (cap + 0x1FFF) & ~int64_t(0x1FFF);
      SetCapacity(cap);
    }
    // After a seek past the end, the skipped bytes become part of the stream. With size 10 and
    // position 15, writing 5 bytes zeroes bytes 10 to 14 and makes the size 20.
    if (FPosition > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
    FSize = end;
  }
  std::memcpy(FMemory + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

void TMemoryStream::Clear() {
  SetCapacity(0);
  FSize = 0;
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  const int64_t n = stream.Size();
  // The block must have its full size before ReadBuffer fills it directly through FMemory.
  SetSize(n);
  FPosition = 0;
  if (n > 0) stream.ReadBuffer(FMemory, n);
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  TFileStream f(fileName, fmOpenRead);
  LoadFromStream(f);
}

int64_t THandleStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  for (;;) {
    const ssize_t n = ::read(FHandle, buffer, static_cast<size_t>(count));
    if (n >= 0) return n;
    // Errors look like the end of the stream here; ReadBuffer turns the 0 into EReadError.
    if (errno != EINTR) return 0;
  }
}

int64_t THandleStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // A short write (the disk filling up) is carried on, so that the refusal
  // that follows says why.
  const auto* p = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(FHandle, p + done, static_cast<size_t>(count - done));
    if (n > 0) {
      done += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // Keeps the errno of the first failure only. WriteBuffer calls again for the rest after a
      // partial count, and reads this code once a call returns 0.
      if (n < 0 && FWriteError == 0) FWriteError = errno;
      break;
    }
  }
  return done;
}

std::string SystemErrorText(int code) {
  std::string text = std::strerror(code);
  // Lowers the first letter unless a second capital follows, which suggests an abbreviation.
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<int64_t>(r);
}

void THandleStream::SetSize(int64_t newSize) {
  if (::ftruncate(FHandle, static_cast<off_t>(newSize)) != 0)
    throw EStreamError(std::string("Cannot set file size: ") + std::strerror(errno));
  // ftruncate does not move the file offset, so a position beyond the new end is pulled back.
  if (Position() > newSize) Seek(newSize, soBeginning);
}

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : THandleStream(-1), FFileName(fileName) {
  // Compared whole, before masking: fmCreate & 0x3 is 0 and would pass for fmOpenRead.
  if (mode == fmCreate) {
    FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (FHandle < 0)
      throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
    return;
  }
  int flags = O_CLOEXEC;
  switch (mode & 0x3) {
    case fmOpenWrite: flags |= O_WRONLY; break;
    case fmOpenReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
  }
  FHandle = ::open(fileName.c_str(), flags);
  if (FHandle < 0) throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
  // A folder can be opened read-only without an error, so it is checked for here. The destructor
  // does not run when a constructor throws, hence the explicit close.
  struct stat st {};
  if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(FHandle);
    FHandle = -1;
    throw EFOpenError("Cannot open file \"" + fileName + "\". It is a folder");
  }
}

TFileStream::~TFileStream() {
  // Only this class closes its handle; a plain THandleStream leaves that to whoever opened it.
  if (FHandle >= 0) ::close(FHandle);
}

std::vector<uint8_t> ReadFileBytes(const std::string& fileName) {
  TFileStream f(fileName, fmOpenRead);
  const int64_t n = f.Size();
  std::vector<uint8_t> data(static_cast<size_t>(n));
  if (n > 0) f.ReadBuffer(data.data(), n);
  return data;
}
