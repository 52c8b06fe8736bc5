// TIFF LZW codec. The decoder keeps each string as its prefix code and last
// byte and writes it backwards into the output; the encoder finds a prefix and
// byte pair by open addressing (table of 5003 slots, secondary probe).
#include "imaging/formats/PxTiffLzw.h"

#include <algorithm>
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

void SetWidthForNextFree(TPxTiffLzwDecodeState& s) {
  const int n = s.NextFree;
  s.CodeWidth = n >= 2047 ? 12 : n >= 1023 ? 11 : n >= 511 ? 10 : 9;
}

// Next code, or -1 when the data has fewer bits than the code width.
inline int ReadCode(TPxTiffLzwDecodeState& s) {
  if (s.BitPos + s.CodeWidth > s.DataBits) return -1;
  const int64_t byte = s.BitPos >> 3;
  const int64_t size = s.DataBits >> 3;
  uint32_t v = 0;
  if (byte + 4 <= size) {
    std::memcpy(&v, s.Data + byte, 4);
    v = __builtin_bswap32(v);
  } else {
    for (int i = 0; i < 4; ++i) v = (v << 8) | (byte + i < size ? s.Data[byte + i] : 0);
  }
  const int code = int(((v << (s.BitPos & 7)) >> (32 - s.CodeWidth)));
  s.BitPos += s.CodeWidth;
  return code;
}

inline uint8_t* Reserve(TPxTiffLzwDecodeState& s, int64_t extra) {
  const size_t need = size_t(s.Pending + extra);
  if (s.Buffer.size() < need) s.Buffer.resize(std::max(need, s.Buffer.size() * 2));
  return s.Buffer.data() + s.Pending;
}

inline void OutputString(TPxTiffLzwDecodeState& s, int code) {
  const int len = s.Length[code];
  uint8_t* p = Reserve(s, len) + len - 1;
  while (code >= FirstFree) {
    *p-- = s.Suffix[code];
    code = s.Prefix[code];
  }
  *p = uint8_t(code);
  s.Pending += len;
}

// Adds prev's string plus byte; false when the table is full.
inline bool AddEntry(TPxTiffLzwDecodeState& s, int prev, uint8_t byte) {
  if (s.NextFree >= TableEntries) return false;
  const int n = s.NextFree;
  s.Prefix[n] = uint16_t(prev);
  s.Suffix[n] = byte;
  s.First[n] = s.First[prev];
  s.Length[n] = uint16_t(std::min<int>(s.Length[prev] + 1, 65535));
  ++s.NextFree;
  SetWidthForNextFree(s);
  return true;
}

void DecodeUntil(TPxTiffLzwDecodeState& s, int64_t wanted) {
  while (s.Pending < wanted && !s.Ended) {
    const int code = ReadCode(s);
    if (code < 0 || code == CodeEoi) {
      s.Ended = true;
      break;
    }
    if (code == CodeClear) {
      ResetTable(s);
      continue;
    }
    if (s.PrevCode < 0) {
      // First code of the stream or after Clear: a single byte.
      if (code > 255) {
        s.Error = true;
        return;
      }
      OutputString(s, code);
      s.PrevCode = code;
      continue;
    }
    if (code < s.NextFree) {
      OutputString(s, code);
      if (!AddEntry(s, s.PrevCode, s.First[code])) {
        s.Error = true;
        return;
      }
    } else if (code == s.NextFree) {
      // KwKwK: the previous string plus its own first byte.
      if (!AddEntry(s, s.PrevCode, s.First[s.PrevCode])) {
        s.Error = true;
        return;
      }
      OutputString(s, code);
    } else {
      s.Error = true;
      return;
    }
    s.PrevCode = code;
  }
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
    s.Truncated = true;
    if (s.Pending == 0) return nullptr;
    std::memset(Reserve(s, s.RowLength - s.Pending), 0, size_t(s.RowLength - s.Pending));
    s.Pending = s.RowLength;
  }
  s.RowOut = true;
  return s.Buffer.data();
}

// ---------------------------------------------------------------- encoder

struct TPxTiffLzwEncodeState {
  static constexpr int HashSize = 5003;
  TStream* Stream = nullptr;
  int Width = 9;
  int MaxCode = 511;
  int NextFree = FirstFree;
  int32_t HashKey[HashSize];
  uint16_t HashCode[HashSize];
  int Prefix = -1;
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

inline void PutCode(TPxTiffLzwEncodeState& e, int code) {
  e.Acc = (e.Acc << e.Width) | uint64_t(code);
  e.AccBits += e.Width;
  while (e.AccBits >= 8) {
    e.AccBits -= 8;
    e.Out[e.OutCount++] = uint8_t(e.Acc >> e.AccBits);
    if (e.OutCount == int(sizeof(e.Out))) FlushOut(e);
  }
  if (code == CodeClear) {
    e.Width = 9;
    e.MaxCode = 511;
  } else if (e.NextFree >= e.MaxCode && e.Width < 12) {
    ++e.Width;
    e.MaxCode = (1 << e.Width) - 1;
  }
}

void ClearHash(TPxTiffLzwEncodeState& e) { std::fill(std::begin(e.HashKey), std::end(e.HashKey), -1); }

void EncodeBytes(TPxTiffLzwEncodeState& e, const uint8_t* data, int length) {
  constexpr int H = TPxTiffLzwEncodeState::HashSize;
  int i = 0;
  if (e.Prefix < 0) {
    if (length <= 0) return;
    e.Prefix = data[0];
    i = 1;
  }
  int prefix = e.Prefix;
  for (; i < length; ++i) {
    const int c = data[i];
    const int32_t key = (int32_t(c) << 12) + prefix;
    int slot = (c << 4) ^ prefix;
    if (e.HashKey[slot] == key) {
      prefix = e.HashCode[slot];
      continue;
    }
    if (e.HashKey[slot] >= 0) {
      const int disp = slot == 0 ? 1 : H - slot;
      bool found = false;
      do {
        slot -= disp;
        if (slot < 0) slot += H;
        if (e.HashKey[slot] == key) {
          found = true;
          break;
        }
      } while (e.HashKey[slot] >= 0);
      if (found) {
        prefix = e.HashCode[slot];
        continue;
      }
    }
    PutCode(e, prefix);
    prefix = c;
    if (e.NextFree > 4093) {
      ClearHash(e);
      e.NextFree = FirstFree;
      PutCode(e, CodeClear);
    } else {
      e.HashKey[slot] = key;
      e.HashCode[slot] = uint16_t(e.NextFree++);
    }
  }
  e.Prefix = prefix;
}

}  // namespace

void TiffLzwEncode(const uint8_t* data, int length, TStream* stream, TPxTiffLzwEncodeState*& state) {
  if (!data) {
    if (!state) return;
    std::unique_ptr<TPxTiffLzwEncodeState> e(state);
    state = nullptr;
    if (e->Prefix >= 0) PutCode(*e, e->Prefix);
    PutCode(*e, CodeEoi);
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

std::vector<uint8_t> TiffLzwEncodeBuffer(const uint8_t* data, int64_t length) {
  TMemoryStream out;
  TPxTiffLzwEncodeState* state = nullptr;
  static const uint8_t none = 0;
  const uint8_t* p = data ? data : &none;
  try {
    do {
      const int n = int(std::min<int64_t>(length, 1 << 30));
      TiffLzwEncode(p, n, &out, state);
      p += n;
      length -= n;
    } while (length > 0);
    TiffLzwEncode(nullptr, 0, &out, state);
  } catch (...) {
    delete state;
    throw;
  }
  const auto* m = static_cast<const uint8_t*>(out.Memory());
  return std::vector<uint8_t>(m, m + out.Size());
}
