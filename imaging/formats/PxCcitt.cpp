// CCITT fax codecs. Run codes are decoded through 13-bit lookup tables built
// from the code tables below; the long all-zero codes (EOL with fill) are
// recognised by counting leading zeros. Mode codes use a 12-bit table.
#include "imaging/formats/PxCcitt.h"

#include <algorithm>
#include <cstring>

#include "platform/core/Streams.h"

namespace {

struct TCodeWord {
  uint8_t len;
  uint16_t bits;
};

// Terminating codes 0..63, make-up codes 64..1728, for white and black runs.
constexpr TCodeWord WhiteCodes[91] = {
    {8, 0x35}, {6, 0x07}, {4, 0x07}, {4, 0x08}, {4, 0x0B}, {4, 0x0C}, {4, 0x0E}, {4, 0x0F},
    {5, 0x13}, {5, 0x14}, {5, 0x07}, {5, 0x08}, {6, 0x08}, {6, 0x03}, {6, 0x34}, {6, 0x35},
    {6, 0x2A}, {6, 0x2B}, {7, 0x27}, {7, 0x0C}, {7, 0x08}, {7, 0x17}, {7, 0x03}, {7, 0x04},
    {7, 0x28}, {7, 0x2B}, {7, 0x13}, {7, 0x24}, {7, 0x18}, {8, 0x02}, {8, 0x03}, {8, 0x1A},
    {8, 0x1B}, {8, 0x12}, {8, 0x13}, {8, 0x14}, {8, 0x15}, {8, 0x16}, {8, 0x17}, {8, 0x28},
    {8, 0x29}, {8, 0x2A}, {8, 0x2B}, {8, 0x2C}, {8, 0x2D}, {8, 0x04}, {8, 0x05}, {8, 0x0A},
    {8, 0x0B}, {8, 0x52}, {8, 0x53}, {8, 0x54}, {8, 0x55}, {8, 0x24}, {8, 0x25}, {8, 0x58},
    {8, 0x59}, {8, 0x5A}, {8, 0x5B}, {8, 0x4A}, {8, 0x4B}, {8, 0x32}, {8, 0x33}, {8, 0x34},
    // 64 .. 1728
    {5, 0x1B}, {5, 0x12}, {6, 0x17}, {7, 0x37}, {8, 0x36}, {8, 0x37}, {8, 0x64}, {8, 0x65},
    {8, 0x68}, {8, 0x67}, {9, 0xCC}, {9, 0xCD}, {9, 0xD2}, {9, 0xD3}, {9, 0xD4}, {9, 0xD5},
    {9, 0xD6}, {9, 0xD7}, {9, 0xD8}, {9, 0xD9}, {9, 0xDA}, {9, 0xDB}, {9, 0x98}, {9, 0x99},
    {9, 0x9A}, {6, 0x18}, {9, 0x9B}};

constexpr TCodeWord BlackCodes[91] = {
    {10, 0x37}, {3, 0x02},  {2, 0x03},  {2, 0x02},  {3, 0x03},  {4, 0x03},  {4, 0x02},
    {5, 0x03},  {6, 0x05},  {6, 0x04},  {7, 0x04},  {7, 0x05},  {7, 0x07},  {8, 0x04},
    {8, 0x07},  {9, 0x18},  {10, 0x17}, {10, 0x18}, {10, 0x08}, {11, 0x67}, {11, 0x68},
    {11, 0x6C}, {11, 0x37}, {11, 0x28}, {11, 0x17}, {11, 0x18}, {12, 0xCA}, {12, 0xCB},
    {12, 0xCC}, {12, 0xCD}, {12, 0x68}, {12, 0x69}, {12, 0x6A}, {12, 0x6B}, {12, 0xD2},
    {12, 0xD3}, {12, 0xD4}, {12, 0xD5}, {12, 0xD6}, {12, 0xD7}, {12, 0x6C}, {12, 0x6D},
    {12, 0xDA}, {12, 0xDB}, {12, 0x54}, {12, 0x55}, {12, 0x56}, {12, 0x57}, {12, 0x64},
    {12, 0x65}, {12, 0x52}, {12, 0x53}, {12, 0x24}, {12, 0x37}, {12, 0x38}, {12, 0x27},
    {12, 0x28}, {12, 0x58}, {12, 0x59}, {12, 0x2B}, {12, 0x2C}, {12, 0x5A}, {12, 0x66},
    {12, 0x67},
    // 64 .. 1728
    {10, 0x0F}, {12, 0xC8}, {12, 0xC9}, {12, 0x5B}, {12, 0x33}, {12, 0x34}, {12, 0x35},
    {13, 0x6C}, {13, 0x6D}, {13, 0x4A}, {13, 0x4B}, {13, 0x4C}, {13, 0x4D}, {13, 0x72},
    {13, 0x73}, {13, 0x74}, {13, 0x75}, {13, 0x76}, {13, 0x77}, {13, 0x52}, {13, 0x53},
    {13, 0x54}, {13, 0x55}, {13, 0x5A}, {13, 0x5B}, {13, 0x64}, {13, 0x65}};

// Extended make-up codes 1792 .. 2560, shared by both colours.
constexpr TCodeWord ExtendedCodes[13] = {
    {11, 0x08}, {11, 0x0C}, {11, 0x0D}, {12, 0x12}, {12, 0x13}, {12, 0x14}, {12, 0x15},
    {12, 0x16}, {12, 0x17}, {12, 0x1C}, {12, 0x1D}, {12, 0x1E}, {12, 0x1F}};

// Run-code entries as the decoder reports them.
constexpr int EntryEol = 104;       // EOL without fill
constexpr int EntryIgnoredLo = 105; // zeros and a final 1, 9..11 bits: skipped
constexpr int EntryIgnoredHi = 107;
constexpr int EntryEolFill = 108;   // EOL with 1..20 extra zeros: 108..127
constexpr int EntryPastEnd = 127;
constexpr int EntryNoCode = 128;

inline int EntryRun(int entry) {
  if (entry < 64) return entry;
  if (entry < 91) return (entry - 63) * 64;
  if (entry < 104) return 1792 + (entry - 91) * 64;
  if (entry >= EntryIgnoredLo && entry <= EntryIgnoredHi) return -1;
  return -3;
}
inline bool EntryIsEol(int entry) { return entry == EntryEol || (entry >= EntryEolFill && entry < EntryNoCode); }

// Two-dimensional mode codes, in the order they are matched.
enum TMode : uint8_t {
  mFill = 0, mPass, mHoriz, mVL3, mVL2, mVL1, mV0, mVR1, mVR2, mVR3, mExt1, mExt2, mEol,
};
constexpr TCodeWord ModeCodes[13] = {
    {12, 0x000}, {4, 0x1}, {3, 0x1}, {7, 0x02}, {6, 0x02}, {3, 0x2}, {1, 0x1},
    {3, 0x3},    {6, 0x03}, {7, 0x03}, {10, 0x0F}, {12, 0x00F}, {12, 0x001}};

constexpr TCodeWord Eol = {12, 1};

struct TRunLookup {
  uint8_t len = 0;
  uint8_t entry = 0;
};

struct TCcittTables {
  TRunLookup Run[2][1 << 13];  // [0] white, [1] black; index: the next 13 bits
  uint8_t Mode[1 << 12];       // next 12 bits: mode entry | code length << 4
  uint8_t Reverse[256];
  TCcittTables() {
    for (int c = 0; c < 2; ++c) {
      auto put = [&](int entry, TCodeWord w) {
        if (w.len > 13) return;
        const int shift = 13 - w.len;
        const int first = w.bits << shift;
        for (int i = 0; i < (1 << shift); ++i) Run[c][first + i] = {w.len, uint8_t(entry)};
      };
      const TCodeWord* codes = c == 0 ? WhiteCodes : BlackCodes;
      for (int e = 0; e < 91; ++e) put(e, codes[e]);
      for (int e = 0; e < 13; ++e) put(91 + e, ExtendedCodes[e]);
      put(EntryEol, {12, 1});
      for (int n = 0; n < 3; ++n) put(EntryIgnoredLo + n, {uint8_t(9 + n), 1});
      put(EntryEolFill, {13, 1});
    }
    for (int i = 0; i < 4096; ++i) Mode[i] = uint8_t(mFill | ModeCodes[mFill].len << 4);
    for (int m = 12; m >= 1; --m) {
      const TCodeWord w = ModeCodes[m];
      const int shift = 12 - w.len;
      for (int i = 0; i < (1 << shift); ++i) Mode[(w.bits << shift) + i] = uint8_t(m | w.len << 4);
    }
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= 0x80 >> b;
      Reverse[i] = uint8_t(r);
    }
  }
};

const TCcittTables& Tables() {
  static const TCcittTables tables;
  return tables;
}

// ---------------------------------------------------------------- reading

struct TBitSource {
  const uint8_t* Data;
  int64_t Size;
  int64_t Bits;
  bool Reversed;
  const TCcittTables* T;  // looked up once per row, not once per code
  const uint8_t* Rev;

  TBitSource(const uint8_t* data, int64_t size, int fillOrder)
      : Data(data), Size(data ? std::max<int64_t>(size, 0) : 0), Bits(Size * 8),
        Reversed(fillOrder == 2), T(&Tables()), Rev(T->Reverse) {}

  // The 32 bits at pos, most significant first; bits past the end are 0.
  uint32_t Peek32(int64_t pos) const {
    const int64_t byte = pos >> 3;
    uint64_t v;
    if (!Reversed && byte + 8 <= Size) {
      std::memcpy(&v, Data + byte, 8);
      v = __builtin_bswap64(v);
    } else {
      v = 0;
      for (int i = 0; i < 8; ++i) {
        const int64_t b = byte + i;
        v <<= 8;
        if (b < Size) v |= Reversed ? Rev[Data[b]] : Data[b];
      }
    }
    return uint32_t((v << (pos & 7)) >> 32);
  }
  int Bit(int64_t pos) const { return pos < Bits ? int(Peek32(pos) >> 31) : 0; }
};

// Decodes the run code of one colour at pos; len receives the code length.
inline int DecodeRunEntry(const TBitSource& src, int64_t pos, int colour, int& len) {
  if (pos >= src.Bits) {
    len = 32;
    return EntryPastEnd;
  }
  const uint32_t w = src.Peek32(pos);
  const TRunLookup e = src.T->Run[colour][w >> 19];
  if (e.len) {
    len = e.len;
    return e.entry;
  }
  if ((w >> 19) == 0 && w != 0) {
    // 13 or more zeros and a 1 within 32 bits: an EOL with extra fill.
    const int zeros = __builtin_clz(w);
    len = zeros + 1;
    return EntryEolFill + zeros - 12;
  }
  len = 1;
  return EntryNoCode;
}

// Clears pixels [x0, x1) to black (0).
void PaintBlack(uint8_t* row, int x0, int x1) {
  if (x0 >= x1) return;
  const int b0 = x0 >> 3, b1 = (x1 - 1) >> 3;
  const uint8_t head = uint8_t(0xFF >> (x0 & 7));
  const uint8_t tail = uint8_t(0xFF << (7 - ((x1 - 1) & 7)));
  if (b0 == b1) {
    row[b0] &= uint8_t(~(head & tail));
    return;
  }
  row[b0] &= uint8_t(~head);
  if (b1 > b0 + 1) std::memset(row + b0 + 1, 0, size_t(b1 - b0 - 1));
  row[b1] &= uint8_t(~tail);
}

// Appends to out the changing elements of a row: positions where the colour
// differs from the pixel before it (the pixel before the row is white).
// blackBit is the bit value meaning black. Ends with three sentinels = width.
void FindChanges(const uint8_t* row, int width, int blackBit, std::vector<int>& out) {
  out.clear();
  const int bytes = (width + 7) >> 3;
  const uint64_t flip = blackBit ? 0 : ~uint64_t(0);
  uint64_t prev = 0;  // previous pixel, 1 = black
  int i = 0;
  // Eight bytes at a time: a set bit of t marks a pixel whose colour differs
  // from the one before it.
  for (; i + 8 <= bytes; i += 8) {
    uint64_t w;
    std::memcpy(&w, row + i, 8);
    w = __builtin_bswap64(w) ^ flip;
    uint64_t t = w ^ ((w >> 1) | (prev << 63));
    prev = w & 1;
    while (t) {
      const int bit = __builtin_clzll(t);
      const int x = (i << 3) + bit;
      if (x >= width) break;
      out.push_back(x);
      t &= ~(uint64_t(1) << (63 - bit));
    }
  }
  for (; i < bytes; ++i) {
    const unsigned b = unsigned(row[i] ^ uint8_t(flip));
    unsigned t = (b ^ ((b >> 1) | unsigned(prev << 7))) & 0xFF;
    prev = b & 1;
    while (t) {
      const int bit = __builtin_clz(t) - 24;
      const int x = (i << 3) + bit;
      if (x >= width) break;
      out.push_back(x);
      t &= ~(0x80u >> bit);
    }
  }
  out.push_back(width);
  out.push_back(width);
  out.push_back(width);
}

// b1 and b2 on the reference changes for a0 and the current colour
// (0 white, 1 black). k is a search hint kept across calls of one row.
// ref points at the changes, last is the index of the first sentinel.
inline void FindB1B2(const int* ref, size_t last, int a0, int colour, size_t& k, int& b1, int& b2) {
  while (k > 0 && ref[k - 1] > a0) --k;
  while (k < last && ref[k] <= a0) ++k;
  // Even indexes turn to black, odd ones back to white; b1 turns away from
  // the current colour.
  if ((k & 1) != size_t(colour) && k < last) ++k;
  if (k > last) k = last;
  b1 = ref[k];
  b2 = ref[std::min(k + 1, last + 1)];
}
inline void FindB1B2(const std::vector<int>& ref, int a0, int colour, size_t& k, int& b1, int& b2) {
  FindB1B2(ref.data(), ref.size() - 3, a0, colour, k, b1, b2);
}

}  // namespace

void PxCcittInitialize() { (void)Tables(); }

int64_t CcittDecodeG3Row(uint8_t* row, const uint8_t* data, int64_t dataSize, int fillOrder,
                         int64_t bitPosition, int width, bool* damaged) {
  if (width <= 0) return bitPosition;
  std::memset(row, 0xFF, size_t((width + 7) >> 3));
  const TBitSource src(data, dataSize, fillOrder);
  int64_t pos = std::max<int64_t>(bitPosition, 0);
  int64_t rowStart = pos;
  int64_t x = 0;
  int colour = 0;
  bool makeUp = false;
  while (x < width || makeUp) {
    int len;
    const int entry = DecodeRunEntry(src, pos, colour, len);
    if (entry == EntryNoCode) {
      // Zeros are fill before an EOL; anything else is no code.
      if (damaged && src.Peek32(pos) != 0) *damaged = true;
      ++pos;
      rowStart = pos;
      continue;
    }
    if (EntryIsEol(entry)) {
      if (pos == rowStart) {
        pos += len;
        continue;
      }
      if (colour == 1 && x < width) PaintBlack(row, int(x), width);
      break;
    }
    const int run = EntryRun(entry);
    pos += len;
    if (run < 0) continue;
    if (colour == 1 && x < width) PaintBlack(row, int(x), int(std::min<int64_t>(x + run, width)));
    x = std::min<int64_t>(x + run, int64_t(1) << 40);
    if (entry < 64) {
      colour ^= 1;
      makeUp = false;
    } else {
      makeUp = true;
    }
  }
  return pos;
}

int64_t CcittDecodeHuffmanRow(uint8_t* row, const uint8_t* data, int64_t dataSize, int fillOrder,
                              int width, bool* damaged) {
  const int64_t bits = CcittDecodeG3Row(row, data, dataSize, fillOrder, 0, width, damaged);
  return std::min<int64_t>((bits + 7) >> 3, std::max<int64_t>(dataSize, 0));
}

namespace {

// A run of one colour in horizontal mode: make-up codes and a terminating
// code. Returns -1 when an EOL or something that is no run code comes first.
int64_t DecodeHorizontalRun(const TBitSource& src, int64_t& pos, int colour) {
  int64_t total = 0;
  for (;;) {
    int len;
    const int entry = DecodeRunEntry(src, pos, colour, len);
    pos += len;
    if (entry >= EntryEol) return -1;
    total = std::min<int64_t>(total + EntryRun(entry), int64_t(1) << 40);
    if (entry < 64) return total;
  }
}

// Uncompressed mode: words of n zeros and a 1 until an exit word. Paints the
// black pixels the words carry; returns the new a0 and sets the colour.
int DecodeUncompressed(const TBitSource& src, int64_t& pos, uint8_t* row, int a0, int width, int& colour) {
  while (pos < src.Bits) {
    const uint32_t w = src.Peek32(pos);
    const int zeros = w ? __builtin_clz(w) : 32;
    if (zeros > 10) {  // no word: stop reading uncompressed data
      pos += 1;
      return a0;
    }
    pos += zeros + 1;
    if (zeros <= 4) {  // zeros white pixels, then one black
      const int black = std::min(a0 + zeros, width);
      PaintBlack(row, black, std::min(black + 1, width));
      a0 = std::min(a0 + zeros + 1, width);
    } else if (zeros == 5) {  // five white pixels
      a0 = std::min(a0 + 5, width);
    } else {  // exit: zeros - 6 white pixels, then the colour bit
      a0 = std::min(a0 + zeros - 6, width);
      colour = src.Bit(pos);
      pos += 1;
      return a0;
    }
  }
  return a0;
}

}  // namespace

int64_t CcittDecode2DRow(uint8_t* row, const uint8_t* data, int64_t dataSize, bool eolMode,
                         int fillOrder, int64_t bitPosition, uint8_t* referenceRow, int width,
                         bool* damaged, bool* misplaced) {
  if (width <= 0) return bitPosition;
  const int rowBytes = (width + 7) >> 3;
  std::memset(row, 0xFF, size_t(rowBytes));
  const TBitSource src(data, dataSize, fillOrder);
  const TCcittTables& t = Tables();
  thread_local std::vector<int> refChanges;
  FindChanges(referenceRow, width, 0, refChanges);
  // Plain locals: stores into row could otherwise alias the vector's fields.
  const int* ref = refChanges.data();
  const size_t refLast = refChanges.size() - 3;

  int64_t pos = std::max<int64_t>(bitPosition, 0);
  int a0 = -1;  // the imaginary white element before the row
  int colour = 0;
  bool first = true;
  size_t k = 0;
  // Group 4 data holds neither fill nor EOLs before its end: what is no code
  // there ends the row, the position left at it.
  const auto broken = [&](int64_t at) {
    if (damaged) *damaged = true;
    pos = at;
    a0 = width;
  };
  // A code that puts a change before a0 or past the row's end makes a row
  // of the wrong length: the change is kept within the row (as libtiff
  // keeps it) and the row reported.
  const auto wrongLength = [&] {
    if (misplaced) *misplaced = true;
    else if (damaged) *damaged = true;
  };
  while (a0 < width && pos < src.Bits) {
    const int64_t codeStart = pos;
    const unsigned modeEntry = t.Mode[src.Peek32(pos) >> 20];
    int mode = int(modeEntry & 15);
    pos += modeEntry >> 4;
    if (mode == mFill) {
      if (!eolMode) {
        broken(codeStart);
        continue;
      }
      // Zero fill up to the 1 that ends an EOL; stops at the end of the data.
      while (pos < src.Bits) {
        const uint32_t w = src.Peek32(pos);
        if (w) {
          pos += __builtin_clz(w) + 1;
          break;
        }
        pos += 32;
      }
      if (pos > src.Bits) pos = src.Bits;
      if (pos >= src.Bits && src.Bit(pos - 1) == 0) break;
      mode = mEol;
    }
    const int x0 = std::max(a0, 0);
    switch (mode) {
      case mEol:
        if (!eolMode) {
          // The end of the page (EOFB) or a broken row, before the rows are
          // all there.
          broken(codeStart);
          continue;
        }
        if (first) {
          if (pos >= src.Bits) break;
          const int tag = src.Bit(pos);
          ++pos;
          if (tag == 1) {
            pos = CcittDecodeG3Row(row, data, dataSize, fillOrder, pos, width, damaged);
            std::memcpy(referenceRow, row, size_t(rowBytes));
            return pos;
          }
          first = false;
          continue;
        }
        if (colour == 1) PaintBlack(row, x0, width);
        pos = codeStart;
        a0 = width;
        continue;
      case mPass: {
        int b1, b2;
        FindB1B2(ref, refLast, a0, colour, k, b1, b2);
        if (colour == 1) PaintBlack(row, x0, b2);
        a0 = std::max(b2, x0);
        break;
      }
      case mHoriz: {
        const int64_t r1 = DecodeHorizontalRun(src, pos, colour);
        const int64_t r2 = r1 < 0 ? -1 : DecodeHorizontalRun(src, pos, colour ^ 1);
        if (r2 < 0) {
          if (!eolMode) {
            broken(codeStart);
            continue;
          }
          if (damaged) *damaged = true;
          break;
        }
        if (x0 + r1 + r2 > width) wrongLength();
        const int x1 = int(std::min<int64_t>(x0 + r1, width));
        const int x2 = int(std::min<int64_t>(x1 + r2, width));
        if (colour == 1)
          PaintBlack(row, x0, x1);
        else
          PaintBlack(row, x1, x2);
        a0 = x2;
        break;
      }
      case mVL3: case mVL2: case mVL1: case mV0: case mVR1: case mVR2: case mVR3: {
        int b1, b2;
        FindB1B2(ref, refLast, a0, colour, k, b1, b2);
        const int at = b1 + (mode - mV0);
        if (at < x0 || at > width) wrongLength();
        const int a1 = std::clamp(at, x0, width);
        if (colour == 1) PaintBlack(row, x0, a1);
        a0 = a1;
        colour ^= 1;
        break;
      }
      case mExt1:
      case mExt2:
        a0 = DecodeUncompressed(src, pos, row, x0, width, colour);
        break;
      default:
        break;
    }
    first = false;
  }
  std::memcpy(referenceRow, row, size_t(rowBytes));
  return pos;
}

// ---------------------------------------------------------------- writing

namespace {

// Collects code bits most significant first; bytes go to a growing buffer,
// so no row can overrun it.
class TCodeWriter {
public:
  TCodeWriter(int width, int pendingBits, uint8_t pendingByte) {
    FBytes.reserve(size_t(width) + 32);
    FBits = std::clamp(pendingBits, 0, 7);
    FAcc = FBits ? uint64_t(pendingByte >> (8 - FBits)) : 0;
  }
  void Put(uint32_t bits, int len) {
    FAcc = (FAcc << len) | (bits & ((uint64_t(1) << len) - 1));
    FBits += len;
    while (FBits >= 8) {
      FBits -= 8;
      FBytes.push_back(uint8_t(FAcc >> FBits));
    }
  }
  void Put(TCodeWord w) { Put(w.bits, w.len); }
  void PadToByte() {
    if (FBits) Put(0, 8 - FBits);
  }
  void Run(int colour, int n) {
    const TCodeWord* codes = colour ? BlackCodes : WhiteCodes;
    while (n >= 64) {
      const int m = std::min(n / 64 * 64, 2560);
      Put(m <= 1728 ? codes[63 + m / 64] : ExtendedCodes[(m - 1792) / 64]);
      n -= m;
    }
    Put(codes[n]);
  }
  // Writes the whole bytes and returns the unfinished ones as pending state.
  void Finish(TStream& stream, int fillOrder, uint8_t& errorFlag, int& pendingBits, uint8_t& pendingByte) {
    if (fillOrder == 2) {
      const uint8_t* rev = Tables().Reverse;
      for (uint8_t& b : FBytes) b = rev[b];
    }
    if (!FBytes.empty()) {
      const int64_t n = int64_t(FBytes.size());
      if (stream.Write(FBytes.data(), n) != n) errorFlag = 1;
    }
    pendingBits = FBits;
    pendingByte = FBits ? uint8_t(FAcc << (8 - FBits)) : 0;
  }

private:
  std::vector<uint8_t> FBytes;
  uint64_t FAcc = 0;
  int FBits = 0;
};

void EncodeRuns1D(TCodeWriter& w, const std::vector<int>& changes, int width) {
  int x = 0, colour = 0;
  for (int c : changes) {
    if (c >= width) break;
    w.Run(colour, c - x);
    x = c;
    colour ^= 1;
  }
  w.Run(colour, width - x);
}

void Encode2D(TCodeWriter& w, const std::vector<int>& cur, const std::vector<int>& ref, int width) {
  int a0 = -1, colour = 0;
  size_t ka = 0, kb = 0;
  const size_t lastA = cur.size() - 3;
  while (a0 < width) {
    while (ka < lastA && cur[ka] <= a0) ++ka;
    const int a1 = cur[ka];
    int b1, b2;
    FindB1B2(ref, a0, colour, kb, b1, b2);
    if (b2 < a1) {
      w.Put(ModeCodes[mPass]);
      a0 = b2;
    } else if (std::abs(a1 - b1) <= 3) {
      w.Put(ModeCodes[mV0 + (a1 - b1)]);
      a0 = a1;
      colour ^= 1;
    } else {
      const int a2 = cur[std::min(ka + 1, lastA)];
      w.Put(ModeCodes[mHoriz]);
      w.Run(colour, a1 - std::max(a0, 0));
      w.Run(colour ^ 1, a2 - a1);
      a0 = a2;
    }
  }
}

}  // namespace

void CcittEncodeHuffmanRow(const uint8_t* row, int width, TStream& stream, int fillOrder,
                           uint8_t& errorFlag) {
  if (!row || width <= 0) return;
  thread_local std::vector<int> cur;
  FindChanges(row, width, 1, cur);
  TCodeWriter w(width, 0, 0);
  EncodeRuns1D(w, cur, width);
  w.PadToByte();
  int bits;
  uint8_t byte;
  w.Finish(stream, fillOrder, errorFlag, bits, byte);
}

void CcittEncodeG3Row(const uint8_t* row, int width, TStream& stream, int fillOrder,
                      uint8_t& errorFlag, int& pendingBits, uint8_t& pendingByte) {
  TCodeWriter w(std::max(width, 0), pendingBits, pendingByte);
  if (!row) {
    w.PadToByte();
  } else if (width > 0) {
    // Compression 3 rows start with an EOL: readers synchronise on it.
    thread_local std::vector<int> cur;
    FindChanges(row, width, 1, cur);
    w.Put(Eol);
    EncodeRuns1D(w, cur, width);
  }
  w.Finish(stream, fillOrder, errorFlag, pendingBits, pendingByte);
}

void CcittEncodeG3Row2D(const uint8_t* row, int width, TStream& stream, int fillOrder,
                        uint8_t& errorFlag, std::vector<uint8_t>& referenceRow, int& pendingBits,
                        uint8_t& pendingByte) {
  TCodeWriter w(std::max(width, 0), pendingBits, pendingByte);
  if (!row) {
    w.Put(Eol);
    w.PadToByte();
    referenceRow.clear();
    referenceRow.shrink_to_fit();
  } else if (width > 0) {
    const size_t rowBytes = size_t((width + 7) >> 3);
    thread_local std::vector<int> cur, ref;
    FindChanges(row, width, 1, cur);
    w.Put(Eol);
    if (referenceRow.size() < rowBytes) {
      w.Put(1, 1);
      EncodeRuns1D(w, cur, width);
    } else {
      w.Put(0, 1);
      FindChanges(referenceRow.data(), width, 1, ref);
      Encode2D(w, cur, ref, width);
    }
    referenceRow.assign(size_t((width + 31) / 32 * 4), 0);
    std::memcpy(referenceRow.data(), row, rowBytes);
  }
  w.Finish(stream, fillOrder, errorFlag, pendingBits, pendingByte);
}

void CcittEncodeG4Row(const uint8_t* row, int width, TStream& stream, int fillOrder,
                      uint8_t& errorFlag, std::vector<uint8_t>& referenceRow, int& pendingBits,
                      uint8_t& pendingByte) {
  TCodeWriter w(std::max(width, 0), pendingBits, pendingByte);
  if (!row) {
    w.Put(Eol);
    w.Put(Eol);
    w.PadToByte();
    referenceRow.clear();
    referenceRow.shrink_to_fit();
  } else if (width > 0) {
    const size_t rowBytes = size_t((width + 7) >> 3);
    if (referenceRow.size() < rowBytes) referenceRow.assign(size_t((width + 31) / 32 * 4), 0);
    thread_local std::vector<int> cur, ref;
    FindChanges(row, width, 1, cur);
    FindChanges(referenceRow.data(), width, 1, ref);
    Encode2D(w, cur, ref, width);
    std::memcpy(referenceRow.data(), row, rowBytes);
  }
  w.Finish(stream, fillOrder, errorFlag, pendingBits, pendingByte);
}
