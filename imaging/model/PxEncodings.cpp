/*
 * Buffers reads from another stream, wraps and finds XMP packets, and turns bytes into base64,
 * ASCII85 or run-length data. The buffered stream keeps its own logical position and moves the
 * source only when it reloads. The ASCII85 and run-length encoders write into the caller's memory
 * without checking its size, so the matching bound function has to be called first to size it.
 */
#include "imaging/model/PxEncodings.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------
// TPxBufferedReadStream

TPxBufferedReadStream::TPxBufferedReadStream(TStream& source, int bufferSize) : FSource(source) {
  // The size is taken once, so bytes added to the source later are not delivered.
  FSize = FSource.Size();
  FPosition = FSource.Position();
  FBuffer.resize(static_cast<size_t>(std::max(bufferSize, 1)));
  Refill();
}

void TPxBufferedReadStream::SetBufferSize(int n) {
  FBuffer.assign(static_cast<size_t>(std::max(n, 1)), 0);
  Refill();
}

// Restores the rule that Read relies on: the buffer byte at FIndex is the source byte at
// FPosition. The source is repositioned each time, because other code may have moved it since the
// last load.
void TPxBufferedReadStream::Refill() {
  FSource.SetPosition(FPosition);
  const int64_t got = FSource.Read(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
  FValid = got > 0 ? got : 0;
  FIndex = 0;
  ++FRefills;
}

int64_t TPxBufferedReadStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || !buffer) return 0;
  // A request larger than the buffer enlarges it, so 10000 bytes through a 4096-byte buffer can
  // come from one load instead of three. Past INT32_MAX the loop below works in buffer-sized
  // pieces.
  if (count > static_cast<int64_t>(FBuffer.size()) && count <= INT32_MAX) SetBufferSize(static_cast<int>(count));
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t copied = 0;
  while (copied < count && FPosition < FSize) {
    if (FIndex >= FValid) {
      Refill();
      if (FValid == 0) break;  // the source delivered nothing more
    }
    const int64_t n = std::min({count - copied, FValid - FIndex, FSize - FPosition});
    std::memcpy(out + copied, FBuffer.data() + FIndex, static_cast<size_t>(n));
    copied += n;
    FIndex += n;
    FPosition += n;
  }
  return copied;
}

int64_t TPxBufferedReadStream::Write(const void*, int64_t) {
  throw EStreamError("TPxBufferedReadStream cannot write!");
}

int64_t TPxBufferedReadStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t target = FPosition;
  switch (origin) {
    case soBeginning: target = offset; break;
    case soCurrent: target = FPosition + offset; break;
    case soEnd: target = FSize + offset; break;
  }
  // A real move reloads even within the buffered range, while asking for the current position with
  // soCurrent and offset 0 costs no load.
  if (target != FPosition) {
    FPosition = target;
    Refill();
  }
  return FPosition;
}

// ---------------------------------------------------------------------------
// XMP

const char XmpNamespaceId[] = "http://ns.adobe.com/xap/1.0/";

int64_t FindXMPPacket(const void* block, int64_t length) {
  // 30 is the 29-byte identifier plus at least one packet byte.
  if (!block || length < 30) return -1;
  const auto* p = static_cast<const uint8_t*>(block);
  // Compares only the first 24 characters, up to the slash after "xap", so the version part may
  // differ. The packet start is then found by the NUL and not at a fixed offset.
  if (std::memcmp(p, XmpNamespaceId, 24) != 0) return -1;
  const void* nul = std::memchr(p, 0, static_cast<size_t>(length));
  if (!nul) return -1;
  return static_cast<const uint8_t*>(nul) - p + 1;
}

bool LoadXMPBlock(const void* block, int64_t length, std::string& xmp) {
  const int64_t at = FindXMPPacket(block, length);
  if (at < 0) return false;
  xmp.assign(static_cast<const char*>(block) + at, static_cast<size_t>(length - at));
  return true;
}

std::vector<uint8_t> BuildXMPBlock(const std::string& xmp) {
  std::vector<uint8_t> out(static_cast<size_t>(XmpNamespaceIdSize) + xmp.size());
  std::memcpy(out.data(), XmpNamespaceId, static_cast<size_t>(XmpNamespaceIdSize));
  if (!xmp.empty()) std::memcpy(out.data() + XmpNamespaceIdSize, xmp.data(), xmp.size());
  return out;
}

// ---------------------------------------------------------------------------
// Base64

void StreamToBase64Lines(TStream& source, TStream& out, int lineLength) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Lines hold whole groups: a lineLength of 76 or 78 gives 19 groups, 76 characters, and less
  // than 4 gives one group.
  const int groupsPerLine = std::max(lineLength / 4, 1);
  std::string text;
  int groups = 0;
  auto flush = [&](bool force) {
    if (force || text.size() >= 64 * 1024) {
      out.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
      text.clear();
    }
  };
  auto encodeGroup = [&](const uint8_t* b, int counted) {
    // Missing bytes count as zero. The single byte 0x4D gives v = 0x4D0000 and the indices 19 and
    // 16, hence "TQ==".
    const uint32_t v = static_cast<uint32_t>(b[0]) << 16 | (counted > 1 ? b[1] : 0) << 8 | (counted > 2 ? b[2] : 0);
    text.push_back(kAlphabet[v >> 18]);
    text.push_back(kAlphabet[(v >> 12) & 63]);
    text.push_back(counted > 1 ? kAlphabet[(v >> 6) & 63] : '=');
    text.push_back(counted > 2 ? kAlphabet[v & 63] : '=');
    if (++groups >= groupsPerLine) {
      text.push_back('\n');
      groups = 0;
    }
    flush(false);
  };
  // Reads in multiples of 3 so that only the last group can be partial.
  std::vector<uint8_t> chunk(3 * 4096);
  size_t held = 0;
  while (true) {
    const int64_t got = source.Read(chunk.data() + held, static_cast<int64_t>(chunk.size() - held));
    if (got > 0) held += static_cast<size_t>(got);
    // A short read is not the end of the data: after 1000 bytes, 999 are encoded and 1 moves to
    // the front for the next read to complete. Encoding it at once would put padding in the middle
    // of the text.
    const size_t whole = held / 3 * 3;
    for (size_t i = 0; i < whole; i += 3) encodeGroup(chunk.data() + i, 3);
    std::memmove(chunk.data(), chunk.data() + whole, held - whole);
    held -= whole;
    if (got <= 0) break;
  }
  if (held > 0) encodeGroup(chunk.data(), static_cast<int>(held));
  // Ends an unfinished last line; a full one already has its LF, and an empty source yields no
  // text.
  if (groups > 0) text.push_back('\n');
  flush(true);
}

std::string StreamToBase64Lines(TStream& source, int lineLength) {
  TMemoryStream out;
  StreamToBase64Lines(source, out, lineLength);
  return std::string(static_cast<const char*>(out.Memory()), static_cast<size_t>(out.Size()));
}

// ---------------------------------------------------------------------------
// ASCII85

int ASCII85MaxOutput(int length) {
  if (length <= 0) return 4;
  // Ten bytes make 3 groups, 15 characters; with 3 breaks of 2 bytes and the 4-byte end marker the
  // bound is 25.
  const int64_t chars = (static_cast<int64_t>(length) + 3) / 4 * 5;
  // A line break follows at most every 71 characters (a group may start at
  // 74 and end at 75 or later): 2 per 15 groups is a safe bound.
  const int64_t breaks = chars / 15 + 2;
  return static_cast<int>(chars + 2 * breaks + 4);
}

int ASCII85Encode(const uint8_t*& source, int length, uint8_t*& dest, int& lineCounter) {
  uint8_t* const start = dest;
  int i = 0;
  while (i < length) {
    const int k = std::min(4, length - i);
    uint32_t v = 0;
    for (int j = 0; j < 4; ++j) v = v << 8 | (j < k ? source[i + j] : 0);
    i += k;
    int written;
    // Only a full group may become "z". Two trailing zero bytes are written as "!!!", from whose
    // length a decoder learns that two bytes are meant.
    if (k == 4 && v == 0) {
      *dest++ = 'z';
      written = 1;
    } else {
      char digits[5];
      // Base-85 digits come out lowest first, so the array is filled from its end: 0x4D616E20
      // gives 24, 73, 80, 78, 61, written "9jqo^".
      for (int j = 4; j >= 0; --j) {
        digits[j] = static_cast<char>('!' + v % 85);
        v /= 85;
      }
      for (int j = 0; j <= k; ++j) *dest++ = static_cast<uint8_t>(digits[j]);
      written = k + 1;
    }
    lineCounter += written;
    if (lineCounter >= 75) {
      *dest++ = '\r';
      *dest++ = '\n';
      lineCounter = 0;
    }
  }
  source += length > 0 ? length : 0;
  *dest++ = '~';
  *dest++ = '>';
  *dest++ = '\r';
  *dest++ = '\n';
  return static_cast<int>(dest - start);
}

// ---------------------------------------------------------------------------
// Run-length

int RunLengthMaxOutput(int length) {
  if (length <= 0) return 1;
  // One header per 128 literal bytes, rounded up, plus the end byte: 200 bytes need at most 200 +
  // 2 + 1 = 203.
  return length + (length + 127) / 128 + 1;
}

int RunLengthEncode(const uint8_t* source, int length, uint8_t* dest) {
  // Runs shorter than 3 stay inside literal stretches: breaking a literal
  // for a pair would cost a header byte without saving one, and the output
  // could then outgrow RunLengthMaxOutput.
  auto runAt = [&](int j) {
    int n = 1;
    while (j + n < length && n < 128 && source[j + n] == source[j]) ++n;
    return n;
  };
  uint8_t* out = dest;
  int j = 0;
  while (j < length) {
    const int run = runAt(j);
    // Run headers go from 254 for 3 bytes down to 129 for 128 bytes, and literal headers from 0 to
    // 127, which leaves 128 free as the end byte. The cap of 128 in runAt keeps this so.
    if (run >= 3) {
      *out++ = static_cast<uint8_t>(257 - run);
      *out++ = source[j];
      j += run;
      continue;
    }
    int k = j;
    while (k < length && k - j < 128) {
      // Stops a literal where three equal bytes begin. For A B C C C C it ends after B, and the
      // output is 1, A, B, 253, C, 128.
      if (k > j && k + 2 < length && source[k] == source[k + 1] && source[k] == source[k + 2]) break;
      ++k;
    }
    *out++ = static_cast<uint8_t>(k - j - 1);
    std::memcpy(out, source + j, static_cast<size_t>(k - j));
    out += k - j;
    j = k;
  }
  *out++ = 128;
  return static_cast<int>(out - dest);
}
