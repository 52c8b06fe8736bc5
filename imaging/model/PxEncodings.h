// Stream and text helpers shared by the readers and writers: a buffered
// read-only stream for byte-wise readers, the XMP packet of a JPEG APP1
// marker, and the base64, ASCII85 and run-length text encoders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/Streams.h"

// Reads a wrapped stream through a buffer so that readers fetching one byte
// at a time touch the source once per buffer. The source is not owned.
class TPxBufferedReadStream : public TStream {
public:
  TPxBufferedReadStream(TStream& source, int bufferSize);

  int64_t Read(void* buffer, int64_t count) override;
  // Always raises EStreamError("TPxBufferedReadStream cannot write!").
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return FSize; }

  void SetBufferSize(int n);
  int BufferSize() const { return static_cast<int>(FBuffer.size()); }
  // Reloads the buffer from the source at the logical position.
  void Refill();
  // How many times the buffer was loaded from the source.
  int RefillCount() const { return FRefills; }

private:
  TStream& FSource;
  std::vector<uint8_t> FBuffer;
  int64_t FValid = 0;     // bytes of the buffer actually read from the source
  int64_t FPosition = 0;  // logical position in the source
  int64_t FIndex = 0;     // offset in the buffer of the byte at FPosition
  int64_t FSize = 0;
  int FRefills = 0;
};

// The namespace identifier that starts an XMP APP1 marker, with its NUL
// (29 bytes).
extern const char XmpNamespaceId[];
constexpr int XmpNamespaceIdSize = 29;

// Offset of the XMP packet inside an APP1 block (just past the identifier's
// NUL), or -1 when the block does not hold one. Never reads past length.
int64_t FindXMPPacket(const void* block, int64_t length);
// Stores the packet of an XMP APP1 block in xmp; false (xmp unchanged) when
// the block holds none.
bool LoadXMPBlock(const void* block, int64_t length, std::string& xmp);
// The APP1 block for an XMP packet: the identifier with its NUL, then the
// packet (no NUL).
std::vector<uint8_t> BuildXMPBlock(const std::string& xmp);

// Base64 (RFC 4648 alphabet, "=" padding) of the stream from its position to
// its end, in lines of lineLength / 4 groups ended by LF, written to out.
void StreamToBase64Lines(TStream& source, TStream& out, int lineLength);
std::string StreamToBase64Lines(TStream& source, int lineLength);

// ASCII85 with "z" for zero groups, CR LF after a group that brings the line
// (lineCounter, carried between calls) to 75 characters or more, and "~>"
// CR LF at the end. source and dest are advanced past what was read and
// written; returns the characters written. dest must hold
// ASCII85MaxOutput(length) bytes.
int ASCII85Encode(const uint8_t*& source, int length, uint8_t*& dest, int& lineCounter);
int ASCII85MaxOutput(int length);

// PostScript run-length: runs of 3 to 128 equal bytes as (257 - count, byte),
// everything else as literal stretches of up to 128 bytes ((count - 1),
// bytes), then the end-of-data byte 128. Returns the bytes written; dest must
// hold RunLengthMaxOutput(length) bytes, which the output never exceeds.
int RunLengthEncode(const uint8_t* source, int length, uint8_t* dest);
int RunLengthMaxOutput(int length);
