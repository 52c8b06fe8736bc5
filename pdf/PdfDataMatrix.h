// Data Matrix (ECC 200) symbols: text to codewords in ASCII encodation,
// Reed-Solomon error correction over GF(256), and the module placement
// with the finder and clock patterns of every data region.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// One ECC 200 symbol size.
struct TDataMatrixSize {
  int Rows, Cols;          // whole symbol in modules, finder patterns included
  int VRegions, HRegions;  // data regions down and across
  int DataCodewords, EccCodewords;
  int Blocks;              // interleaved Reed-Solomon blocks
  int RegionRows() const { return (Rows - 2 * VRegions) / VRegions; }
  int RegionCols() const { return (Cols - 2 * HRegions) / HRegions; }
};

// The 30 sizes: 1..24 the square ones from 10x10 to 144x144, 25..30 the
// rectangular ones from 8x18 to 16x48. Index = size number - 1.
const std::vector<TDataMatrixSize>& DataMatrixSizes();

// ASCII encodation: digit pairs in one codeword, other bytes one each
// (bytes above 127 behind an upper shift). No padding.
std::vector<uint8_t> DataMatrixEncodeText(std::string_view text);

// The data codewords padded to the given capacity (129, then the
// position-scrambled pad values).
std::vector<uint8_t> DataMatrixPad(std::vector<uint8_t> data, int capacity);

// Error-correction codewords of one block (generator roots a^1..a^n,
// field polynomial x^8+x^5+x^3+x^2+1).
std::vector<uint8_t> DataMatrixReedSolomon(const std::vector<uint8_t>& data, int eccCount);

// A finished symbol: Rows x Cols modules, row 0 at the top, 1 = dark.
struct TDataMatrixSymbol {
  int Rows = 0, Cols = 0;
  std::vector<uint8_t> Modules;
  std::vector<uint8_t> Codewords;  // data and error correction, interleaved as placed
  bool Dark(int row, int col) const { return Modules[static_cast<size_t>(row) * Cols + col] != 0; }
};

// Encodes the text into the symbol of the given size number (0: the
// smallest square size that holds it). False when the size number is
// unknown or the text does not fit.
bool DataMatrixEncode(std::string_view text, int sizeNumber, TDataMatrixSymbol& symbol);

// The placement of the codeword bits in the mapping matrix (the symbol
// without its finder patterns): for each cell, codeword index * 8 + bit
// (bit 0 the most significant), or -1 for the cells of the fixed corner
// pattern (-1 dark, -2 light).
std::vector<int> DataMatrixPlacement(int rows, int cols);
