// Decoding of CCITT fax data into changing elements only (where each row
// turns from white to black and back), which is all a check needs: the
// codes of T.4 and T.6, looked up through tables of 13 bits for runs and 7
// bits for the modes of two-dimensional coding.
#include "pdf/PdfCcitt.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// A run code as text of its bits and the run it stands for.
struct TRunCode {
  const char* Bits;
  int Run;
};

// Terminating codes (runs 0 to 63) and make-up codes (64 to 1728).
const TRunCode kWhite[] = {
    {"00110101", 0},     {"000111", 1},       {"0111", 2},         {"1000", 3},         {"1011", 4},
    {"1100", 5},         {"1110", 6},         {"1111", 7},         {"10011", 8},        {"10100", 9},
    {"00111", 10},       {"01000", 11},       {"001000", 12},      {"000011", 13},      {"110100", 14},
    {"110101", 15},      {"101010", 16},      {"101011", 17},      {"0100111", 18},     {"0001100", 19},
    {"0001000", 20},     {"0010111", 21},     {"0000011", 22},     {"0000100", 23},     {"0101000", 24},
    {"0101011", 25},     {"0010011", 26},     {"0100100", 27},     {"0011000", 28},     {"00000010", 29},
    {"00000011", 30},    {"00011010", 31},    {"00011011", 32},    {"00010010", 33},    {"00010011", 34},
    {"00010100", 35},    {"00010101", 36},    {"00010110", 37},    {"00010111", 38},    {"00101000", 39},
    {"00101001", 40},    {"00101010", 41},    {"00101011", 42},    {"00101100", 43},    {"00101101", 44},
    {"00000100", 45},    {"00000101", 46},    {"00001010", 47},    {"00001011", 48},    {"01010010", 49},
    {"01010011", 50},    {"01010100", 51},    {"01010101", 52},    {"00100100", 53},    {"00100101", 54},
    {"01011000", 55},    {"01011001", 56},    {"01011010", 57},    {"01011011", 58},    {"01001010", 59},
    {"01001011", 60},    {"00110010", 61},    {"00110011", 62},    {"00110100", 63},    {"11011", 64},
    {"10010", 128},      {"010111", 192},     {"0110111", 256},    {"00110110", 320},   {"00110111", 384},
    {"01100100", 448},   {"01100101", 512},   {"01101000", 576},   {"01100111", 640},   {"011001100", 704},
    {"011001101", 768},  {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280}, {"011011010", 1344},
    {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600}, {"011000", 1664},
    {"010011011", 1728},
};

const TRunCode kBlack[] = {
    {"0000110111", 0},     {"010", 1},            {"11", 2},             {"10", 3},
    {"011", 4},            {"0011", 5},           {"0010", 6},           {"00011", 7},
    {"000101", 8},         {"000100", 9},         {"0000100", 10},       {"0000101", 11},
    {"0000111", 12},       {"00000100", 13},      {"00000111", 14},      {"000011000", 15},
    {"0000010111", 16},    {"0000011000", 17},    {"0000001000", 18},    {"00001100111", 19},
    {"00001101000", 20},   {"00001101100", 21},   {"00000110111", 22},   {"00000101000", 23},
    {"00000010111", 24},   {"00000011000", 25},   {"000011001010", 26},  {"000011001011", 27},
    {"000011001100", 28},  {"000011001101", 29},  {"000001101000", 30},  {"000001101001", 31},
    {"000001101010", 32},  {"000001101011", 33},  {"000011010010", 34},  {"000011010011", 35},
    {"000011010100", 36},  {"000011010101", 37},  {"000011010110", 38},  {"000011010111", 39},
    {"000001101100", 40},  {"000001101101", 41},  {"000011011010", 42},  {"000011011011", 43},
    {"000001010100", 44},  {"000001010101", 45},  {"000001010110", 46},  {"000001010111", 47},
    {"000001100100", 48},  {"000001100101", 49},  {"000001010010", 50},  {"000001010011", 51},
    {"000000100100", 52},  {"000000110111", 53},  {"000000111000", 54},  {"000000100111", 55},
    {"000000101000", 56},  {"000001011000", 57},  {"000001011001", 58},  {"000000101011", 59},
    {"000000101100", 60},  {"000001011010", 61},  {"000001100110", 62},  {"000001100111", 63},
    {"0000001111", 64},    {"000011001000", 128}, {"000011001001", 192}, {"000001011011", 256},
    {"000000110011", 320}, {"000000110100", 384}, {"000000110101", 448}, {"0000001101100", 512},
    {"0000001101101", 576}, {"0000001001010", 640}, {"0000001001011", 704}, {"0000001001100", 768},
    {"0000001001101", 832}, {"0000001110010", 896}, {"0000001110011", 960}, {"0000001110100", 1024},
    {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216}, {"0000001010010", 1280},
    {"0000001010011", 1344}, {"0000001010100", 1408}, {"0000001010101", 1472}, {"0000001011010", 1536},
    {"0000001011011", 1600}, {"0000001100100", 1664}, {"0000001100101", 1728},
};

// Make-up codes of 1792 to 2560, the same for both colours.
const TRunCode kWide[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

// The modes of two-dimensional coding.
enum TMode : uint8_t { mNone, mPass, mHorizontal, mExtension, mV0, mVR1, mVR2, mVR3, mVL1, mVL2, mVL3 };
const struct {
  const char* Bits;
  TMode Mode;
} kModes[] = {
    {"1", mV0},        {"011", mVR1},      {"000011", mVR2}, {"0000011", mVR3}, {"010", mVL1},
    {"000010", mVL2},  {"0000010", mVL3},  {"0001", mPass},  {"001", mHorizontal}, {"0000001", mExtension},
};

constexpr int kRunBits = 13, kModeBits = 7;

// A code's run (or mode) in the high 12 bits and its length in the low 4; 0
// where no code begins with the bits looked up.
using TEntry = uint16_t;
constexpr int EntryLength(TEntry e) { return e & 15; }
constexpr int EntryValue(TEntry e) { return e >> 4; }

struct TTables {
  TEntry White[1 << kRunBits] = {}, Black[1 << kRunBits] = {};
  TEntry Modes[1 << kModeBits] = {};
  TTables() {
    const auto put = [](TEntry* table, int width, const char* bits, int value) {
      const int length = static_cast<int>(std::strlen(bits));
      int code = 0;
      for (int i = 0; i < length; ++i) code = code << 1 | (bits[i] - '0');
      // Every entry whose first bits are the code.
      const int free = width - length;
      for (int rest = 0; rest < (1 << free); ++rest) table[code << free | rest] = static_cast<TEntry>(value << 4 | length);
    };
    for (const TRunCode& c : kWhite) put(White, kRunBits, c.Bits, c.Run);
    for (const TRunCode& c : kBlack) put(Black, kRunBits, c.Bits, c.Run);
    for (const TRunCode& c : kWide) {
      put(White, kRunBits, c.Bits, c.Run);
      put(Black, kRunBits, c.Bits, c.Run);
    }
    for (const auto& m : kModes) put(Modes, kModeBits, m.Bits, m.Mode);
  }
};

const TTables& Tables() {
  static const TTables tables;
  return tables;
}

// The data's bits, first bit of each byte first, through a 64-bit window
// refilled a few bytes at a time; zeros past the end.
class TBits {
public:
  explicit TBits(std::string_view data)
      : FStart(reinterpret_cast<const uint8_t*>(data.data())), FNext(FStart), FEnd(FStart + data.size()) {}
  // Makes at least 32 bits available to Peek.
  void Fill() {
    if (FCount >= 32) return;
    if (FEnd - FNext >= 8) {
      uint64_t v;
      std::memcpy(&v, FNext, 8);
      // The bytes loaded beyond those taken are loaded again, to the same
      // place, by the next fill.
      FWindow |= __builtin_bswap64(v) >> FCount;
      const int bytes = (63 - FCount) >> 3;
      FNext += bytes;
      FCount += bytes * 8;
      return;
    }
    while (FCount <= 56) {
      const uint64_t byte = FNext < FEnd ? *FNext++ : (++FPast, 0);
      FWindow |= byte << (56 - FCount);
      FCount += 8;
    }
  }
  // The next n bits (1 to 32) after a Fill.
  uint32_t Peek(int n) const { return static_cast<uint32_t>(FWindow >> (64 - n)); }
  void Skip(int n) {
    FWindow <<= n;
    FCount -= n;
  }
  // Bits taken so far.
  int64_t Position() const { return (FNext - FStart + FPast) * 8 - FCount; }
  bool Over() const { return Position() > (FEnd - FStart) * 8; }
  bool AtEnd() const { return Position() >= (FEnd - FStart) * 8; }
  // The zero bits from here (at most limit of them), taken.
  int TakeZeros(int limit) {
    int n = 0;
    for (;;) {
      Fill();
      const uint32_t v = Peek(32);
      const int z = v ? __builtin_clz(v) : 32;
      Skip(z);
      n += z;
      if (v || n >= limit || Over()) return n;
    }
  }

private:
  const uint8_t* FStart;
  const uint8_t* FNext;
  const uint8_t* FEnd;
  int64_t FPast = 0;  // zero bytes taken beyond the end
  uint64_t FWindow = 0;
  int FCount = 0;  // bits in the window, from its top
};

class TChecker {
public:
  TChecker(std::string_view data, int columns) : FBits(data), FColumns(columns), T(Tables()) {}

  std::string Check(int rows, int k) {
    // A row holds its changes left to right (never one at the row's end,
    // which the three ends after them stand for): room for one at every
    // pixel and a few more. The row above the first is all white.
    FBuffers[0].assign(static_cast<size_t>(FColumns) + 8, FColumns);
    FBuffers[1].assign(static_cast<size_t>(FColumns) + 8, FColumns);
    FReference = FBuffers[0].data();
    FCurrent = FBuffers[1].data();
    for (int row = 1; row <= rows; ++row) {
      bool twoD = k < 0;
      if (k >= 0) {
        const int eols = EndOfLines(k > 0 ? &twoD : nullptr);
        if (eols < 0) return At(row, FBits.AtEnd() ? "is missing: the data ends before it" : "holds fill bits without end");
        if (k > 0 && eols == 0) return At(row, "lacks its end-of-line code");
      }
      FCount = 0;
      FRising = true;
      const char* why = twoD ? Row2D() : Row1D();
      if (why) return At(row, why);
      if (FBits.Over()) return At(row, "runs past the end of the data");
      for (int i = 0; i < 3; ++i) FCurrent[FCount + i] = FColumns;
      std::swap(FReference, FCurrent);
      FReferenceCount = FCount;
      FReferenceRising = FRising;
    }
    return std::string();
  }

private:
  std::string At(int row, const char* what) { return "row " + std::to_string(row) + " " + what; }

  // Group 3: end-of-line codes (11 or more zeros, then a one; the zeros
  // beyond 11 are fill) before a row, and with K > 0 the tag bit after each,
  // which says whether the row is coded in two dimensions. The number of
  // codes, or -1 for zeros that do not end.
  int EndOfLines(bool* twoD) {
    int count = 0;
    for (;;) {
      FBits.Fill();
      // Fewer than 11 zeros begin a row's first code, not an end of line.
      if (FBits.Peek(11) != 0) return count;
      const int zeros = FBits.TakeZeros(4096);
      if (zeros >= 4096 || FBits.Over()) return -1;
      FBits.Fill();
      FBits.Skip(1);  // the one that ends the code
      ++count;
      if (twoD) {
        *twoD = FBits.Peek(1) == 0;
        FBits.Skip(1);
      }
    }
  }

  // One run of a colour: make-up codes, then a terminating code; -1 for a
  // code no table holds.
  static int Run(TBits& bits, const TEntry* table, int columns) {
    int total = 0;
    for (;;) {
      bits.Fill();
      const TEntry e = table[bits.Peek(kRunBits)];
      if (EntryLength(e) == 0) return -1;
      bits.Skip(EntryLength(e));
      total += EntryValue(e);
      if (EntryValue(e) < 64) return total;
      if (total > columns) return -1;
    }
  }

  const char* Row1D() {
    int at = 0;
    bool white = true;
    while (at < FColumns) {
      const int run = Run(FBits, white ? T.White : T.Black, FColumns);
      if (run < 0) return "holds a code no table has";
      at += run;
      if (at > FColumns) return "holds runs longer than the row";
      if (at < FColumns) {
        if (FCount > FColumns + 1) return "holds more changes than the row has pixels";
        if (FCount > 0 && at <= FCurrent[FCount - 1]) FRising = false;
        FCurrent[FCount++] = at;
      }
      white = !white;
    }
    return nullptr;
  }

  const char* Row2D() {
    static const int kShift[] = {0, 0, 0, 0, 0, 1, 2, 3, -1, -2, -3};
    // Locals the compiler keeps in registers (stores into the row would
    // make it read members again).
    const int columns = FColumns;
    int* const row = FCurrent;
    const int* const above = FReference;
    const int aboveCount = FReferenceCount;
    const bool aboveRising = FReferenceRising;
    int count = 0;
    bool rising = true;
    const int room = columns + 2;
    int a0 = -1, lowest = 0;  // a change may not lie left of lowest
    int color = 0;            // 0 white, 1 black: the colour at a0
    const int* b = above;     // the changes above at or before a0 lie before b
    const char* fault = nullptr;
    TBits bits = FBits;  // (kept in registers while the row is read)
    // Notes a change (one at the row's end needs no note).
    const auto change = [&](int at) {
      if (at >= columns) return true;
      if (count >= room) return false;
      if (count > 0 && at <= row[count - 1]) rising = false;
      row[count++] = at;
      return true;
    };
    while (a0 < columns) {
      // b1: the first change above right of a0 to the colour opposite a0's;
      // changes at even places turn to black. The ends after the changes
      // stop the search.
      while (*b <= a0) ++b;
      const int* j = b + (((b - above) & 1) ^ color);
      const int b1 = j[0];
      bits.Fill();
      const uint32_t ahead = bits.Peek(32);
      if ((ahead >> 31) && aboveRising) {
        // V0 codes (a single 1 each) in a row, the commonest stretch of a
        // page: each puts a change where the row above has one, so while
        // the changes above rise, they are the next changes of this row.
        const int ones = ~ahead ? __builtin_clz(~ahead) : 32;
        const int left = aboveCount + 1 - static_cast<int>(j - above);  // the changes above from j, and the end
        if (left >= 1 && count + ones <= room) {
          const int take = std::min(ones, left);
          const int notes = take - (j[take - 1] >= columns ? 1 : 0);
          // Four at a time: both rows have room for the few copied beyond.
          for (int i = 0; i < notes; i += 4) std::memcpy(row + count + i, j + i, 4 * sizeof(int));
          count += notes;
          a0 = lowest = j[take - 1];
          color ^= take & 1;
          b = j + take;
          bits.Skip(take);
          continue;
        }
      }
      const TEntry m = T.Modes[bits.Peek(kModeBits)];
      const int mode = EntryValue(m);
      bits.Skip(EntryLength(m));
      if (mode >= mV0) {
        // The change lies within three pixels of b1.
        const int a1 = b1 + kShift[mode];
        if (a1 < lowest || a1 > columns) {
          fault = "holds a change outside the row";
          break;
        }
        if (!change(a1)) {
          fault = "holds more changes than the row has pixels";
          break;
        }
        a0 = lowest = a1;
        color ^= 1;
      } else if (mode == mHorizontal) {
        const int r1 = Run(bits, color == 0 ? T.White : T.Black, columns);
        const int r2 = r1 < 0 ? -1 : Run(bits, color != 0 ? T.White : T.Black, columns);
        if (r2 < 0) {
          fault = "holds a code no table has";
          break;
        }
        const int a1 = lowest + r1, a2 = a1 + r2;
        if (a2 > columns) {
          fault = "holds runs longer than the row";
          break;
        }
        if (!change(a1) || !change(a2)) {
          fault = "holds more changes than the row has pixels";
          break;
        }
        a0 = lowest = a2;
      } else if (mode == mPass) {
        a0 = lowest = j[1];
      } else if (mode == mExtension) {
        fault = "is coded uncompressed, which this check does not read";
        break;
      } else {
        // Group 4 ends with two end-of-line codes where a row would begin.
        if (a0 < 0 && (bits.AtEnd() || bits.Peek(24) == 0x001001)) fault = "is missing: the data ends before it";
        else fault = bits.AtEnd() ? "runs past the end of the data" : "holds a code no table has";
        break;
      }
    }
    FBits = bits;
    FCount = count;
    FRising = rising;
    return fault;
  }

  TBits FBits;
  const int FColumns;
  const TTables& T;
  std::vector<int> FBuffers[2];
  int* FReference = nullptr;  // the row above: its changes, then three ends
  int* FCurrent = nullptr;
  int FCount = 0;              // changes of the current row so far
  bool FRising = true;         // and each lies right of the one before
  int FReferenceCount = 0;
  bool FReferenceRising = true;
};

}  // namespace

std::string CcittDataProblem(std::string_view data, int columns, int rows, int k) {
  if (columns <= 0 || rows <= 0) return "the data has no rows";
  return TChecker(data, columns).Check(rows, k);
}
