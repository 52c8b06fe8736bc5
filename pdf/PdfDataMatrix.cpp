/*
 * Turns text into a finished Data Matrix symbol. DataMatrixEncode drives the work: the text
 * becomes codewords, the size table supplies a symbol that holds them, padding fills it, and
 * Reed-Solomon codewords are added block by block. TPlacer then maps each codeword bit to a cell
 * of one mapping matrix spanning the data regions, and the last loops cut that matrix into regions
 * and frame each with its finder and clock patterns. The size table and the field tables are built
 * at first use and only read afterwards.
 */
#include "pdf/PdfDataMatrix.h"

#include <climits>

const std::vector<TDataMatrixSize>& DataMatrixSizes() {
  // The first 24 entries must stay the squares in rising capacity, because the automatic choice
  // takes the first that fits. In each entry data plus error-correction codewords equal the
  // mapping cells divided by 8, rounded down: 12x12 maps 10x10 = 100 cells, giving 5 + 7 = 12
  // codewords.
  static const std::vector<TDataMatrixSize> sizes = {
      {10, 10, 1, 1, 3, 5, 1},        {12, 12, 1, 1, 5, 7, 1},        {14, 14, 1, 1, 8, 10, 1},
      {16, 16, 1, 1, 12, 12, 1},      {18, 18, 1, 1, 18, 14, 1},      {20, 20, 1, 1, 22, 18, 1},
      {22, 22, 1, 1, 30, 20, 1},      {24, 24, 1, 1, 36, 24, 1},      {26, 26, 1, 1, 44, 28, 1},
      {32, 32, 2, 2, 62, 36, 1},      {36, 36, 2, 2, 86, 42, 1},      {40, 40, 2, 2, 114, 48, 1},
      {44, 44, 2, 2, 144, 56, 1},     {48, 48, 2, 2, 174, 68, 1},     {52, 52, 2, 2, 204, 84, 2},
      {64, 64, 4, 4, 280, 112, 2},    {72, 72, 4, 4, 368, 144, 4},    {80, 80, 4, 4, 456, 192, 4},
      {88, 88, 4, 4, 576, 224, 4},    {96, 96, 4, 4, 696, 272, 4},    {104, 104, 4, 4, 816, 336, 6},
      {120, 120, 6, 6, 1050, 408, 6}, {132, 132, 6, 6, 1304, 496, 8}, {144, 144, 6, 6, 1558, 620, 10},
      {8, 18, 1, 1, 5, 7, 1},         {8, 32, 1, 2, 10, 11, 1},       {12, 26, 1, 1, 16, 14, 1},
      {12, 36, 1, 2, 22, 18, 1},      {16, 36, 1, 2, 32, 24, 1},      {16, 48, 1, 2, 49, 28, 1}};
  return sizes;
}

// Pairs are taken greedily from the left, so "123A" gives 142 (130 + 12), 52 ('3' + 1) and 66 ('A'
// + 1). It works on bytes, not characters: a two-byte UTF-8 letter costs four codewords.
std::vector<uint8_t> DataMatrixEncodeText(std::string_view text) {
  std::vector<uint8_t> out;
  auto isDigit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (isDigit(c) && i + 1 < text.size() && isDigit(static_cast<unsigned char>(text[i + 1]))) {
      out.push_back(static_cast<uint8_t>(130 + (c - '0') * 10 + (text[i + 1] - '0')));
      ++i;
    } else if (c < 128) {
      out.push_back(static_cast<uint8_t>(c + 1));
    } else {
      out.push_back(235);  // upper shift
      out.push_back(static_cast<uint8_t>(c - 128 + 1));
    }
  }
  return out;
}

// Data already at or above the capacity comes back unchanged. The scrambling depends on the
// position in the whole codeword sequence, so padding must come before the split into blocks. At
// position 5, 149 * 5 % 253 = 239, v = 369, and 115 is stored.
std::vector<uint8_t> DataMatrixPad(std::vector<uint8_t> data, int capacity) {
  if (static_cast<int>(data.size()) < capacity) data.push_back(129);
  while (static_cast<int>(data.size()) < capacity) {
    const int position = static_cast<int>(data.size()) + 1;  // 1-based
    int v = 129 + ((149 * position) % 253) + 1;
    if (v > 254) v -= 254;
    data.push_back(static_cast<uint8_t>(v));
  }
  return data;
}

namespace {
// Multiplies by adding logarithms to the base 2, the field's generator element.
struct TGalois {
  uint8_t Exp[512];
  int Log[256];
  TGalois() {
    int x = 1;
    for (int i = 0; i < 255; ++i) {
      Exp[i] = static_cast<uint8_t>(x);
      Log[x] = i;
      x <<= 1;
      // Reduces by the field polynomial once bit 8 is set: 128 doubled is 256, which becomes 45.
      if (x & 0x100) x ^= 0x12D;
    }
    // The powers repeat after 255, so the second copy lets Mul index with a sum of two logs (at
    // most 508) without a modulo.
    for (int i = 255; i < 512; ++i) Exp[i] = Exp[i - 255];
    // Zero has no logarithm; this is a filler, and Mul tests for zero operands before looking
    // anything up.
    Log[0] = 0;
  }
  uint8_t Mul(uint8_t a, uint8_t b) const { return (a && b) ? Exp[Log[a] + Log[b]] : 0; }
};
const TGalois& Field() {
  static const TGalois g;
  return g;
}
}  // namespace

std::vector<uint8_t> DataMatrixReedSolomon(const std::vector<uint8_t>& data, int eccCount) {
  const TGalois& gf = Field();
  // Generator (x - a^1)(x - a^2)...(x - a^n), highest coefficient first.
  std::vector<uint8_t> gen = {1};
  // Each round multiplies by (x - a^i); subtraction is XOR in this field, so signs vanish. gen[0]
  // stays 1, which lets the division below skip it.
  for (int i = 1; i <= eccCount; ++i) {
    std::vector<uint8_t> next(gen.size() + 1, 0);
    for (size_t j = 0; j < gen.size(); ++j) {
      next[j] ^= gen[j];
      next[j + 1] ^= gf.Mul(gen[j], gf.Exp[i]);
    }
    gen.swap(next);
  }
  // Remainder of data(x) * x^n divided by the generator.
  std::vector<uint8_t> rem(static_cast<size_t>(eccCount), 0);
  // Long division as a shift register: the leading remainder term plus the next data codeword
  // gives the factor, the register moves up one place, and the factor times the generator is
  // folded in.
  for (uint8_t d : data) {
    const uint8_t factor = d ^ (rem.empty() ? 0 : rem[0]);
    for (int j = 0; j + 1 < eccCount; ++j) rem[j] = rem[j + 1] ^ gf.Mul(factor, gen[j + 1]);
    if (eccCount > 0) rem[eccCount - 1] = gf.Mul(factor, gen[eccCount]);
  }
  return rem;
}

namespace {
// Cannot clash with a placed bit (0 or more) or with the corner marks -1 and -2.
constexpr int kUnset = INT_MIN;

class TPlacer {
public:
  TPlacer(int rows, int cols) : R(rows), C(cols), Cells(static_cast<size_t>(rows) * cols, kUnset) {}

  // Walks the matrix in diagonal sweeps, numbering codewords in the order they are placed. The
  // corner tests come before each pair of sweeps, so the sweeps find those cells taken and skip
  // them.
  void Run() {
    int chr = 0, row = 4, col = 0;
    do {
      if (row == R && col == 0) Corner1(chr++);
      if (row == R - 2 && col == 0 && C % 4) Corner2(chr++);
      if (row == R - 2 && col == 0 && C % 8 == 4) Corner3(chr++);
      if (row == R + 4 && col == 2 && !(C % 8)) Corner4(chr++);
      // Up and to the right.
      do {
        if (row < R && col >= 0 && At(row, col) == kUnset) Utah(row, col, chr++);
        row -= 2;
        col += 2;
      } while (row >= 0 && col < C);
      row += 1;
      col += 3;
      // Down and to the left.
      do {
        if (row >= 0 && col < C && At(row, col) == kUnset) Utah(row, col, chr++);
        row += 2;
        col -= 2;
      } while (row < R && col >= 0);
      row += 3;
      col += 1;
    } while (row < R || col < C);
    // Sizes whose mapping matrix is not a multiple of eight cells leave the
    // lower right 2x2 corner: a fixed pattern fills it.
    if (At(R - 1, C - 1) == kUnset) {
      At(R - 1, C - 1) = -1;
      At(R - 2, C - 2) = -1;
      At(R - 1, C - 2) = -2;
      At(R - 2, C - 1) = -2;
    }
  }

  int R, C;
  std::vector<int> Cells;

private:
  int& At(int row, int col) { return Cells[static_cast<size_t>(row) * C + col]; }

  // Parts of a shape beyond the top or left edge wrap to the opposite side with a shift that
  // depends on the matrix size. With 10 columns, cell (2, -2) becomes (0, 8).
  void Module(int row, int col, int chr, int bit) {
    if (row < 0) {
      row += R;
      col += 4 - ((R + 4) % 8);
    }
    if (col < 0) {
      col += C;
      row += 4 - ((C + 4) % 8);
    }
    if (row < 0 || row >= R || col < 0 || col >= C) return;
    At(row, col) = chr * 8 + bit;
  }

  // The usual L-like shape of eight cells, named by its lower right cell, which holds the least
  // significant bit.
  void Utah(int row, int col, int chr) {
    Module(row - 2, col - 2, chr, 0);
    Module(row - 2, col - 1, chr, 1);
    Module(row - 1, col - 2, chr, 2);
    Module(row - 1, col - 1, chr, 3);
    Module(row - 1, col, chr, 4);
    Module(row, col - 2, chr, 5);
    Module(row, col - 1, chr, 6);
    Module(row, col, chr, 7);
  }
  void Corner1(int chr) {
    Module(R - 1, 0, chr, 0);
    Module(R - 1, 1, chr, 1);
    Module(R - 1, 2, chr, 2);
    Module(0, C - 2, chr, 3);
    Module(0, C - 1, chr, 4);
    Module(1, C - 1, chr, 5);
    Module(2, C - 1, chr, 6);
    Module(3, C - 1, chr, 7);
  }
  void Corner2(int chr) {
    Module(R - 3, 0, chr, 0);
    Module(R - 2, 0, chr, 1);
    Module(R - 1, 0, chr, 2);
    Module(0, C - 4, chr, 3);
    Module(0, C - 3, chr, 4);
    Module(0, C - 2, chr, 5);
    Module(0, C - 1, chr, 6);
    Module(1, C - 1, chr, 7);
  }
  void Corner3(int chr) {
    Module(R - 3, 0, chr, 0);
    Module(R - 2, 0, chr, 1);
    Module(R - 1, 0, chr, 2);
    Module(0, C - 2, chr, 3);
    Module(0, C - 1, chr, 4);
    Module(1, C - 1, chr, 5);
    Module(2, C - 1, chr, 6);
    Module(3, C - 1, chr, 7);
  }
  void Corner4(int chr) {
    Module(R - 1, 0, chr, 0);
    Module(R - 1, C - 1, chr, 1);
    Module(0, C - 3, chr, 2);
    Module(0, C - 2, chr, 3);
    Module(0, C - 1, chr, 4);
    Module(1, C - 3, chr, 5);
    Module(1, C - 2, chr, 6);
    Module(1, C - 1, chr, 7);
  }
};
}  // namespace

std::vector<int> DataMatrixPlacement(int rows, int cols) {
  // The table's smallest mapping matrix has 6 rows, so DataMatrixEncode never gets the empty
  // result.
  if (rows < 6 || cols < 6) return {};
  TPlacer p(rows, cols);
  p.Run();
  return std::move(p.Cells);
}

bool DataMatrixEncode(std::string_view text, int sizeNumber, TDataMatrixSymbol& symbol) {
  const auto& sizes = DataMatrixSizes();
  const std::vector<uint8_t> data = DataMatrixEncodeText(text);
  const TDataMatrixSize* size = nullptr;
  if (sizeNumber == 0) {
    // Squares only: five codewords give 12x12 although 8x18 would hold them too. Rectangles must
    // be asked for by number.
    for (int i = 0; i < 24 && !size; ++i)
      if (static_cast<int>(data.size()) <= sizes[i].DataCodewords) size = &sizes[i];
  } else if (sizeNumber >= 1 && sizeNumber <= static_cast<int>(sizes.size())) {
    size = &sizes[sizeNumber - 1];
  }
  // Returns before the symbol is touched, so the caller's copy keeps its old content on failure.
  if (!size || static_cast<int>(data.size()) > size->DataCodewords) return false;

  // Codewords: data then error correction, each interleaved over the blocks
  // (codeword i belongs to block i mod blocks).
  const std::vector<uint8_t> padded = DataMatrixPad(data, size->DataCodewords);
  const int blocks = size->Blocks, eccPerBlock = size->EccCodewords / blocks;
  std::vector<uint8_t> all(padded);
  all.resize(static_cast<size_t>(size->DataCodewords + size->EccCodewords), 0);
  for (int b = 0; b < blocks; ++b) {
    std::vector<uint8_t> block;
    // Blocks may differ in length: in 144x144, 1558 codewords over 10 blocks give eight of 156 and
    // two of 155.
    for (int i = b; i < size->DataCodewords; i += blocks) block.push_back(padded[static_cast<size_t>(i)]);
    const std::vector<uint8_t> ecc = DataMatrixReedSolomon(block, eccPerBlock);
    for (int j = 0; j < eccPerBlock; ++j) all[static_cast<size_t>(size->DataCodewords + j * blocks + b)] = ecc[j];
  }

  const int rr = size->RegionRows(), rc = size->RegionCols();
  const int mapRows = rr * size->VRegions, mapCols = rc * size->HRegions;
  const std::vector<int> place = DataMatrixPlacement(mapRows, mapCols);

  symbol.Rows = size->Rows;
  symbol.Cols = size->Cols;
  symbol.Codewords = all;
  symbol.Modules.assign(static_cast<size_t>(size->Rows) * size->Cols, 0);
  auto set = [&](int r, int c, bool dark) { symbol.Modules[static_cast<size_t>(r) * size->Cols + c] = dark ? 1 : 0; };
  for (int vr = 0; vr < size->VRegions; ++vr) {
    for (int hr = 0; hr < size->HRegions; ++hr) {
      // Each region takes two extra rows and columns for its frame, so symbol positions step by rr
      // + 2 while mapping positions step by rr.
      const int top = vr * (rr + 2), left = hr * (rc + 2);
      // Finder: solid left column and bottom row; clock track: alternating
      // top row (dark first) and right column (light at the top).
      for (int r = 0; r < rr + 2; ++r) {
        set(top + r, left, true);
        set(top + r, left + rc + 1, r % 2 == 1);
      }
      // Region sides are even in every table entry, so this loop and the one above agree on the
      // corner modules they both set.
      for (int c = 0; c < rc + 2; ++c) {
        set(top, left + c, c % 2 == 0);
        set(top + rr + 1, left + c, true);
      }
      for (int r = 0; r < rr; ++r) {
        for (int c = 0; c < rc; ++c) {
          // The regions are read as one continuous matrix: in 32x32, with 14x14 regions, the
          // second region across starts at mapping column 14. A value of 13 means codeword 1, bit
          // 5, reached by a right shift of 2.
          const int v = place[static_cast<size_t>(vr * rr + r) * mapCols + hr * rc + c];
          bool dark = false;
          if (v == -1) dark = true;
          else if (v >= 0 && v / 8 < static_cast<int>(all.size()))
            dark = (all[static_cast<size_t>(v / 8)] >> (7 - v % 8)) & 1;
          set(top + 1 + r, left + 1 + c, dark);
        }
      }
    }
  }
  return true;
}
