// TIFF LZW codec. The decoder keeps each string as its prefix code and last
// byte, with its first eight bytes at hand: a string of up to eight bytes is
// one store, a longer one is written backwards down to its eight-byte prefix
// (lengths fall by one per step, so that prefix is reached exactly); the
// output always has eight bytes of room past the string. The encoder finds a
// prefix and byte pair by open addressing in a sparse table, one 32-bit load
// per look-up. The codes written depend only on the string table, not on how
// it is searched.
#include "imaging/formats/PxTiffLzw.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "platform/core/Streams.h"

namespace {

constexpr int CodeClear = 256;
constexpr int CodeEoi = 257;
constexpr int FirstFree = 258;
constexpr int TableEntries = 4097;

void ResetTable(TPxTiffLzwDecodeState& s) {
  s.NextFree = FirstFree;
  s.CodeWidth = 9;
  s.PrevCode = -1;
}

// Room for extra more bytes after the pending ones.
inline uint8_t* Reserve(TPxTiffLzwDecodeState& s, int64_t extra) {
  const size_t need = size_t(s.Pending + extra);
  if (s.Buffer.size() < need) s.Buffer.resize(std::max(need, s.Buffer.size() * 2));
  return s.Buffer.data() + s.Pending;
}

// Decodes until wanted bytes are pending, the strip ends or a code is bad.
void DecodeUntil(TPxTiffLzwDecodeState& s, int64_t wanted) {
  if (s.Ended || s.Error) return;
  // Room for the row plus the longest string one code can add.
  const size_t need = size_t(std::max<int64_t>(wanted, s.Pending) + TableEntries + 8);
  if (s.Buffer.size() < need) s.Buffer.resize(need);
  uint8_t* const buf = s.Buffer.data();
  // Hot state in locals; written back on every way out.
  int64_t pending = s.Pending;
  int64_t bitPos = s.BitPos;
  int width = s.CodeWidth;
  int prev = s.PrevCode;
  int nextFree = s.NextFree;
  const int64_t dataBits = s.DataBits;
  const int64_t size = dataBits >> 3;
  const uint8_t* const data = s.Data;
  uint16_t* const prefix = s.Prefix;
  uint8_t* const suffix = s.Suffix;
  uint8_t* const first = s.First;
  uint16_t* const length = s.Length;
  uint64_t* const head = s.Head;
  bool error = false, ended = false;

  auto output = [&](int code) {
    const int len = length[code];
    uint8_t* const out = buf + pending;
    if (len > 8) {
      uint8_t* p = out + len - 1;
      for (int n = len - 8; n > 0; --n) {
        *p-- = suffix[code];
        code = prefix[code];
      }
    }
    uint64_t h = head[code];
    if constexpr (std::endian::native == std::endian::big) h = __builtin_bswap64(h);
    std::memcpy(out, &h, 8);
    pending += len;
  };
  auto add = [&](int from, uint8_t byte) {
    if (nextFree >= TableEntries) return false;
    const int len = length[from];
    prefix[nextFree] = uint16_t(from);
    suffix[nextFree] = byte;
    first[nextFree] = first[from];
    length[nextFree] = uint16_t(len + 1);
    head[nextFree] = len < 8 ? head[from] | uint64_t(byte) << (8 * len) : head[from];
    ++nextFree;
    if (nextFree == 511 || nextFree == 1023 || nextFree == 2047) width = std::min(width + 1, 12);
    return true;
  };

  while (pending < wanted) {
    if (bitPos + width > dataBits) {
      ended = true;
      break;
    }
    const int64_t byte = bitPos >> 3;
    uint32_t v;
    if (byte + 4 <= size) {
      std::memcpy(&v, data + byte, 4);
      v = __builtin_bswap32(v);
    } else {
      v = 0;
      for (int i = 0; i < 4; ++i) v = (v << 8) | (byte + i < size ? data[byte + i] : 0);
    }
    const int code = int((v << (bitPos & 7)) >> (32 - width));
    bitPos += width;
    if (code == CodeEoi) {
      ended = true;
      break;
    }
    if (code == CodeClear) {
      nextFree = FirstFree;
      width = 9;
      prev = -1;
      continue;
    }
    if (prev < 0) {
      // First code of the stream or after Clear: a single byte.
      if (code > 255) {
        error = true;
        break;
      }
      output(code);
      prev = code;
      continue;
    }
    if (code < nextFree) {
      output(code);
      if (!add(prev, first[code])) {
        error = true;
        break;
      }
    } else if (code == nextFree) {
      // KwKwK: the previous string plus its own first byte.
      if (!add(prev, first[prev])) {
        error = true;
        break;
      }
      output(code);
    } else {
      error = true;
      break;
    }
    prev = code;
  }
  s.Pending = pending;
  s.BitPos = bitPos;
  s.CodeWidth = width;
  s.PrevCode = prev;
  s.NextFree = nextFree;
  if (ended) s.Ended = true;
  if (error) s.Error = true;
}

}  // namespace

uint8_t* TiffLzwDecode(const uint8_t* data, int64_t dataLength, int rowLength,
                       TPxTiffLzwDecodeState*& state) {
  if (!data) {
    delete state;
    state = nullptr;
    return nullptr;
  }
  if (!state) {
    state = new TPxTiffLzwDecodeState;
    TPxTiffLzwDecodeState& s = *state;
    s.Data = data;
    s.DataBits = std::max<int64_t>(dataLength, 0) * 8;
    s.RowLength = std::max(rowLength, 0);
    for (int i = 0; i < 256; ++i) {
      s.Prefix[i] = 0;
      s.Suffix[i] = uint8_t(i);
      s.First[i] = uint8_t(i);
      s.Length[i] = 1;
      s.Head[i] = uint64_t(i);
    }
    ResetTable(s);
    s.Buffer.resize(size_t(std::max<int64_t>(int64_t(s.RowLength) * 2, s.RowLength + 4200)));
  }
  TPxTiffLzwDecodeState& s = *state;
  if (s.Error) return nullptr;
  if (s.RowOut) {
    s.Pending -= s.RowLength;
    if (s.Pending > 0) std::memmove(s.Buffer.data(), s.Buffer.data() + s.RowLength, size_t(s.Pending));
    s.RowOut = false;
  }
  DecodeUntil(s, s.RowLength);
  if (s.Error) return nullptr;
  if (s.Pending < s.RowLength) {
    // The strip ended early (EOI or no more data): the rest of the row, and
    // every later row asked for, is zeros, so that a damaged page still
    // shows the rows it holds.
    s.Truncated = true;
    std::memset(Reserve(s, s.RowLength - s.Pending), 0, size_t(s.RowLength - s.Pending));
    s.Pending = s.RowLength;
  }
  s.RowOut = true;
  return s.Buffer.data();
}

// ---------------------------------------------------------------- encoder

struct TPxTiffLzwEncodeState {
  // Open addressing over 32768 slots (an eighth full at most, so a search
  // rarely looks past its first slot). A slot holds the pair (byte << 12 |
  // prefix) in its top 20 bits and the pair's code in the low 12; 0 is an
  // empty slot (no pair gets code 0). A Clear wipes the slots: 128 KiB once
  // per 3836 codes, a few per cent of the time spent coding them.
  static constexpr int HashBits = 15;
  static constexpr int HashSize = 1 << HashBits;
  TStream* Stream = nullptr;
  int Width = 9;
  int MaxCode = 511;
  int NextFree = FirstFree;
  uint32_t Hash[HashSize];
  int Prefix = -1;
  // Bits not yet written, the last AccBits of Acc (fewer than 32 between
  // calls).
  uint64_t Acc = 0;
  int AccBits = 0;
  uint8_t Out[4096];
  int OutCount = 0;
};

namespace {

void FlushOut(TPxTiffLzwEncodeState& e) {
  if (e.OutCount == 0) return;
  const int n = e.OutCount;
  e.OutCount = 0;
  e.Stream->WriteBuffer(e.Out, n);
}

// Moves the whole bytes of the accumulator to the output.
void DrainBytes(TPxTiffLzwEncodeState& e) {
  while (e.AccBits >= 8) {
    e.AccBits -= 8;
    e.Out[e.OutCount++] = uint8_t(e.Acc >> e.AccBits);
    if (e.OutCount == int(sizeof(e.Out))) FlushOut(e);
  }
}

inline void PutCode(TPxTiffLzwEncodeState& e, int code) {
  e.Acc = (e.Acc << e.Width) | uint64_t(code);
  e.AccBits += e.Width;
  DrainBytes(e);
  if (code == CodeClear) {
    e.Width = 9;
    e.MaxCode = 511;
  } else if (e.NextFree >= e.MaxCode && e.Width < 12) {
    ++e.Width;
    e.MaxCode = (1 << e.Width) - 1;
  }
}

void ClearHash(TPxTiffLzwEncodeState& e) { std::memset(e.Hash, 0, sizeof(e.Hash)); }

void EncodeBytes(TPxTiffLzwEncodeState& e, const uint8_t* data, int length) {
  constexpr uint32_t Mask = TPxTiffLzwEncodeState::HashSize - 1;
  int i = 0;
  if (e.Prefix < 0) {
    if (length <= 0) return;
    e.Prefix = data[0];
    i = 1;
  }
  // The hot state lives in locals: the output bytes could otherwise alias it.
  uint32_t prefix = uint32_t(e.Prefix);
  int nextFree = e.NextFree;
  int width = e.Width;
  int maxCode = e.MaxCode;
  uint64_t acc = e.Acc;
  int accBits = e.AccBits;
  int outCount = e.OutCount;
  uint32_t* const hash = e.Hash;
  uint8_t* const out = e.Out;
  if (outCount > int(sizeof(e.Out)) - 4) {
    FlushOut(e);
    outCount = 0;
  }
  // Codes gather in acc; four bytes go out at once when 32 bits are there.
  auto put = [&](uint32_t code) {
    acc = (acc << width) | code;
    accBits += width;
    if (accBits >= 32) {
      accBits -= 32;
      const uint32_t word = __builtin_bswap32(uint32_t(acc >> accBits));
      std::memcpy(out + outCount, &word, 4);
      outCount += 4;
      if (outCount > int(sizeof(e.Out)) - 4) {
        e.OutCount = outCount;
        FlushOut(e);
        outCount = 0;
      }
    }
    if (code == CodeClear) {
      width = 9;
      maxCode = 511;
    } else if (nextFree >= maxCode && width < 12) {
      ++width;
      maxCode = (1 << width) - 1;
    }
  };
  for (; i < length; ++i) {
    const uint32_t c = data[i];
    const uint32_t key = (c << 12) | prefix;
    uint32_t slot = (key * 2654435761u) >> (32 - TPxTiffLzwEncodeState::HashBits);
    uint32_t entry;
    while ((entry = hash[slot]) != 0 && (entry >> 12) != key) slot = (slot + 1) & Mask;
    if (entry != 0) {
      prefix = entry & 0xFFF;
      continue;
    }
    put(prefix);
    prefix = c;
    if (nextFree > 4093) {
      ClearHash(e);
      nextFree = FirstFree;
      put(CodeClear);
    } else {
      hash[slot] = key << 12 | uint32_t(nextFree++);
    }
  }
  e.Prefix = int(prefix);
  e.NextFree = nextFree;
  e.Width = width;
  e.MaxCode = maxCode;
  e.Acc = acc;
  e.AccBits = accBits;
  e.OutCount = outCount;
}

}  // namespace

void TiffLzwEncode(const uint8_t* data, int length, TStream* stream, TPxTiffLzwEncodeState*& state) {
  if (!data) {
    if (!state) return;
    std::unique_ptr<TPxTiffLzwEncodeState> e(state);
    state = nullptr;
    if (e->Prefix >= 0) PutCode(*e, e->Prefix);
    PutCode(*e, CodeEoi);
    DrainBytes(*e);
    if (e->AccBits > 0) {
      e->Out[e->OutCount++] = uint8_t(e->Acc << (8 - e->AccBits));
      e->AccBits = 0;
    }
    FlushOut(*e);
    return;
  }
  if (!state) {
    state = new TPxTiffLzwEncodeState;
    state->Stream = stream;
    ClearHash(*state);
    PutCode(*state, CodeClear);
  }
  if (stream) state->Stream = stream;
  EncodeBytes(*state, data, length);
}

namespace {
// Appends everything written to a byte vector.
class TVectorStream : public TStream {
public:
  explicit TVectorStream(std::vector<uint8_t>& v) : FData(v) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    const auto* p = static_cast<const uint8_t*>(buffer);
    FData.insert(FData.end(), p, p + count);
    return count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return int64_t(FData.size()); }

private:
  std::vector<uint8_t>& FData;
};
}  // namespace

std::vector<uint8_t> TiffLzwEncodeBuffer(const uint8_t* data, int64_t length) {
  std::vector<uint8_t> result;
  // Twelve bits per byte at the very worst.
  result.reserve(size_t(std::max<int64_t>(length, 0) * 3 / 2 + 64));
  TVectorStream out(result);
  TPxTiffLzwEncodeState* state = nullptr;
  static const uint8_t none = 0;
  const uint8_t* p = data ? data : &none;
  try {
    do {
      const int n = int(std::min<int64_t>(std::max<int64_t>(length, 0), 1 << 30));
      TiffLzwEncode(p, n, &out, state);
      p += n;
      length -= n;
    } while (length > 0);
    TiffLzwEncode(nullptr, 0, &out, state);
  } catch (...) {
    delete state;
    throw;
  }
  return result;
}
