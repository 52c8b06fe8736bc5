// TIFF LZW codec. The decoder keeps each string as its prefix code and last
// byte and writes it backwards into the output; the encoder finds a prefix and
// byte pair by open addressing. The codes written depend only on the string
// table, not on how it is searched.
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
  // Open addressing over 8192 slots (under half full at most). A slot holds
  // the table generation (top 12 bits) and the pair byte << 12 | prefix; the
  // pair's code sits in Code. A Clear starts a new generation instead of
  // wiping the slots (they are wiped once every 4095 generations).
  static constexpr int HashBits = 13;
  static constexpr int HashSize = 1 << HashBits;
  TStream* Stream = nullptr;
  int Width = 9;
  int MaxCode = 511;
  int NextFree = FirstFree;
  uint32_t Generation = 0;
  uint32_t Hash[HashSize];
  uint16_t Code[HashSize];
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

void ClearHash(TPxTiffLzwEncodeState& e) {
  if (e.Generation == 0 || e.Generation >= 4095) {
    std::fill(std::begin(e.Hash), std::end(e.Hash), 0u);
    e.Generation = 0;
  }
  ++e.Generation;
}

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
  uint16_t* const codes = e.Code;
  uint8_t* const out = e.Out;
  uint32_t gen = e.Generation << 20;
  auto put = [&](uint32_t code) {
    acc = (acc << width) | code;
    accBits += width;
    while (accBits >= 8) {
      accBits -= 8;
      out[outCount++] = uint8_t(acc >> accBits);
    }
    if (outCount >= int(sizeof(e.Out)) - 8) {
      e.OutCount = outCount;
      FlushOut(e);
      outCount = 0;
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
    const uint32_t tagged = gen | key;
    uint32_t slot = (key * 2654435761u) >> (32 - TPxTiffLzwEncodeState::HashBits);
    uint32_t entry;
    while ((entry = hash[slot]) != tagged && (entry & 0xFFF00000u) == gen) slot = (slot + 1) & Mask;
    if (entry == tagged) {
      prefix = codes[slot];
      continue;
    }
    put(prefix);
    prefix = c;
    if (nextFree > 4093) {
      ClearHash(e);
      gen = e.Generation << 20;
      nextFree = FirstFree;
      put(CodeClear);
    } else {
      hash[slot] = tagged;
      codes[slot] = uint16_t(nextFree++);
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
