// Byte streams shaped after the class library's TStream family: 64-bit
// positions, Read/Write that may be short, ReadBuffer/WriteBuffer that raise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/Exceptions.h"

enum TSeekOrigin : uint8_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Reads up to count bytes; returns how many were read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes up to count bytes; returns how many were written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  virtual int64_t Size();
  virtual void SetSize(int64_t newSize);

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, soBeginning); }

  // The system's error code of the first write that failed (errno; 0 when
  // none failed or the stream does not know why).
  virtual int WriteErrorCode() const { return 0; }

  // Raise EReadError / EWriteError when fewer bytes move than asked (a
  // write error names its cause when the stream knows it).
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);

  // Copies count bytes from source at its position (0: the whole source from
  // its start). Returns the bytes copied; raises on a short read or write.
  int64_t CopyFrom(TStream& source, int64_t count);
};

class TCustomMemoryStream : public TStream {
public:
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return FSize; }

  void* Memory() const { return FMemory; }
  void SaveToStream(TStream& stream);
  void SaveToFile(const std::string& fileName);

protected:
  void SetPointer(void* ptr, int64_t size) {
    FMemory = static_cast<uint8_t*>(ptr);
    FSize = size;
  }
  uint8_t* FMemory = nullptr;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

class TMemoryStream : public TCustomMemoryStream {
public:
  TMemoryStream() = default;
  ~TMemoryStream() override;

  int64_t Write(const void* buffer, int64_t count) override;
  void SetSize(int64_t newSize) override;

  void Clear();
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  int64_t Capacity() const { return FCapacity; }
  void SetCapacity(int64_t newCapacity);

private:
  int64_t FCapacity = 0;
};

// A read-only stream over memory owned by somebody else.
class TReadOnlyMemoryStream : public TCustomMemoryStream {
public:
  TReadOnlyMemoryStream(const void* data, int64_t size) { SetPointer(const_cast<void*>(data), size); }
  int64_t Write(const void*, int64_t) override { return 0; }
};

// File open modes, after the class library's fmXXX constants.
enum : uint16_t {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFF00,
};

class THandleStream : public TStream {
public:
  explicit THandleStream(int handle) : FHandle(handle) {}
  int64_t Read(void* buffer, int64_t count) override;
  // Writes all count bytes unless the system refuses; a refusal (a full
  // disk, an I/O error) is remembered in WriteErrorCode.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  int WriteErrorCode() const override { return FWriteError; }
  int Handle() const { return FHandle; }

protected:
  int FHandle = -1;
  int FWriteError = 0;
};

class TFileStream : public THandleStream {
public:
  // mode: fmCreate, or fmOpenRead / fmOpenWrite / fmOpenReadWrite (share bits ignored).
  TFileStream(const std::string& fileName, uint16_t mode);
  ~TFileStream() override;
  const std::string& FileName() const { return FFileName; }

private:
  std::string FFileName;
};

// The system's text for an error code as a message part, starting lower
// case: "no space left on device".
std::string SystemErrorText(int code);

// Reads a whole file into a byte vector; raises EFOpenError / EReadError.
std::vector<uint8_t> ReadFileBytes(const std::string& fileName);
