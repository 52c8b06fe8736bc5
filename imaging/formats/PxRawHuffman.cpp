// Huffman-coded camera RAW decoders: Canon CRW blocks, lossless JPEG and the
// Nikon difference coding.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <strings.h>

#include "imaging/formats/PxRawContext.h"

namespace {

// Canon CRW tables: 16 counts then the symbols; first trees then second.
const uint8_t CanonFirst[3][29] = {
    {0, 1, 4, 2, 3, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 3, 5, 6, 2, 7, 1, 8, 9, 0, 10, 11, 255},
    {0, 2, 2, 3, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 3, 2, 4, 1, 5, 0, 6, 7, 9, 8, 10, 11, 255},
    {0, 0, 6, 3, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 5, 7, 4, 8, 3, 9, 2, 0, 10, 1, 11, 255},
};

// Rows are chosen by c.canonTable, like those of CanonFirst. These codes serve positions 1 to 63
// of a block, CanonFirst position 0.
const uint8_t CanonSecond[3][180] = {
    {0,   2,   2,   2,   1,   4,   2,   1,   2,   5,   1,   1,   0,   0,   0,   139, 3,   4,   2,   5,
     1,   6,   7,   8,   18,  19,  17,  20,  9,   21,  34,  0,   33,  22,  10,  240, 35,  23,  36,  49,
     50,  24,  25,  51,  37,  65,  52,  66,  53,  81,  54,  55,  56,  41,  121, 38,  26,  57,  86,  87,
     40,  39,  82,  85,  88,  67,  118, 89,  119, 84,  97,  249, 113, 120, 117, 150, 151, 73,  183, 83,
     215, 116, 182, 152, 71,  72,  149, 105, 153, 145, 250, 184, 104, 181, 185, 214, 247, 216, 103, 70,
     69,  148, 137, 248, 129, 213, 246, 180, 136, 177, 42,  68,  114, 217, 135, 102, 212, 245, 58,  167,
     115, 169, 168, 134, 98,  199, 101, 200, 201, 161, 244, 209, 233, 90,  146, 133, 166, 231, 147, 232,
     193, 198, 122, 100, 225, 74,  106, 230, 179, 241, 211, 165, 138, 178, 154, 186, 132, 164, 99,  229,
     197, 243, 210, 196, 130, 170, 218, 228, 242, 202, 131, 163, 162, 195, 234, 194, 226, 227, 255, 255},
    {0,   2,   2,   1,   4,   1,   4,   1,   3,   3,   1,   0,   0,   0,   0,   140, 2,   3,   1,   4,
     5,   18,  17,  6,   19,  7,   8,   20,  34,  9,   33,  0,   35,  21,  49,  50,  10,  22,  240, 36,
     51,  65,  66,  25,  23,  37,  24,  81,  52,  67,  82,  41,  53,  97,  57,  113, 98,  54,  83,  38,
     56,  26,  55,  129, 39,  145, 121, 85,  69,  40,  114, 89,  161, 177, 68,  105, 84,  88,  209, 250,
     87,  225, 241, 185, 73,  71,  99,  106, 249, 86,  70,  168, 42,  74,  120, 153, 58,  117, 116, 134,
     101, 193, 118, 182, 150, 214, 137, 133, 201, 245, 149, 180, 199, 247, 138, 151, 184, 115, 183, 216,
     217, 135, 167, 122, 72,  130, 132, 234, 244, 166, 197, 90,  148, 164, 198, 146, 195, 104, 181, 200,
     228, 229, 230, 233, 162, 163, 227, 194, 102, 103, 147, 170, 212, 213, 231, 248, 136, 154, 215, 119,
     196, 100, 226, 152, 165, 202, 218, 232, 243, 246, 169, 178, 179, 242, 210, 131, 186, 211, 255, 255},
    {0,   0,   6,   2,   1,   3,   3,   2,   5,   1,   2,   2,   8,   10,  0,   117, 4,   5,   3,   6,
     2,   7,   1,   8,   9,   18,  19,  20,  17,  21,  10,  22,  23,  240, 0,   34,  33,  24,  35,  25,
     36,  50,  49,  37,  51,  56,  55,  52,  53,  54,  57,  121, 87,  88,  89,  40,  86,  120, 39,  65,
     41,  119, 38,  66,  118, 153, 26,  85,  152, 151, 249, 72,  84,  150, 137, 71,  183, 73,  250, 117,
     104, 182, 103, 105, 185, 184, 216, 82,  215, 136, 181, 116, 81,  70,  217, 248, 58,  214, 135, 69,
     122, 149, 213, 246, 134, 180, 169, 148, 83,  42,  168, 67,  245, 247, 212, 102, 167, 90,  68,  138,
     201, 232, 200, 231, 154, 106, 115, 74,  97,  199, 244, 198, 101, 233, 114, 230, 113, 145, 147, 166,
     218, 146, 133, 98,  243, 197, 178, 164, 132, 186, 100, 165, 179, 210, 129, 229, 211, 170, 196, 202,
     242, 177, 228, 209, 131, 99,  234, 195, 226, 130, 241, 163, 194, 161, 193, 227, 162, 225, 255, 255},
};

const uint8_t NikonTable[29] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 5, 4, 3, 6, 2, 7, 1, 0, 8, 9, 11, 10, 12};

// Eight-bit look-ahead over a tree: codes of up to 8 bits resolve in one
// step; longer ones continue bit by bit from the node the table names. The
// symbols are those of the bit-by-bit walk.
struct TFastTree {
  int16_t len[256];  // bits of a complete code, -1 when longer than 8
  int32_t value[256];  // the symbol, or the node reached after 8 bits
  // Tries all 256 patterns, top bit first, so a short code fills every slot that starts with it:
  // the code 10 fills 128 to 191, each with length 2. The table is a snapshot of c.pool and must
  // be rebuilt when the trees change.
  void Build(const CameraRawContext& c, int root) {
    for (int p = 0; p < 256; ++p) {
      int node = root, depth = 0;
      while (node >= 0 && c.pool[size_t(node)].child[0] >= 0 && depth < 8) {
        node = c.pool[size_t(node)].child[(p >> (7 - depth)) & 1];
        ++depth;
      }
      if (node >= 0 && c.pool[size_t(node)].child[0] >= 0) {
        len[p] = -1;
        value[p] = node;
      } else {
        len[p] = int16_t(depth);
        // A walk that ran into a missing child yields symbol 0.
        value[p] = node >= 0 ? c.pool[size_t(node)].leaf : 0;
      }
    }
  }
  // Looks at the top eight unread bits without consuming them, then takes only as many as the code
  // needs. With 25 bits held, a left shift by 7 brings the first unread bit to the top.
  int Decode(CameraRawContext& c) const {
    // The reader always holds at least 25 bits after a call.
    const unsigned peek = (c.bitBuf << ((32 - c.bitCount) & 31)) >> 24;
    if (len[peek] >= 0) {
      ReadBits(c, len[peek]);
      return value[peek];
    }
    ReadBits(c, 8);
    // The entry names the node reached after eight bits, so the walk goes on from there, not from
    // the root.
    return DecodeSymbol(c, value[peek]);
  }
};

}  // namespace

namespace {

// Length of the shortest code of a JPEG-style table (16 counts first).
int ShortestCode(const uint8_t* table) {
  for (int len = 1; len <= 16; ++len)
    if (table[len - 1]) return len;
  return 16;
}

}  // namespace

// Position 0 takes a code from the first tree and the rest of the block at least one from the
// second, so the two shortest codes together are a lower bound. For table 0 that is 2 + 2 = 4
// bits.
int CanonLeastBlockBits(const CameraRawContext& c) {
  // As unsigned, a negative table number also ends up at 2.
  const unsigned t = std::min(unsigned(c.canonTable), 2u);
  return ShortestCode(CanonFirst[t]) + ShortestCode(CanonSecond[t]);
}

// Tells whether a plane of low bits precedes the coded data. In coded data a 0xFF is followed by a
// zero byte, so a 0xFF with any other successor means low bits. The answer is false only when at
// least one 0xFF was found and all had a zero after them. It moves the stream position, so the
// caller has to seek again.
bool CanonLowbitsTest(CameraRawContext& c) {
  std::vector<uint8_t> head(16384);
  RawSeek(c, 0);
  int64_t got = RawRead(c, head.data(), 16384);
  bool ret = true;
  for (int64_t i = 540; i + 1 < got; ++i) {
    if (head[size_t(i)] == 0xFF) {
      if (head[size_t(i + 1)]) return true;
      ret = false;
    }
  }
  return ret;
}

// Decodes eight rows at a time into pixel, adds the low bits if the file has them, then stores the
// visible part and sums the margins for the black level.
void CanonCompressedLoadRaw(CameraRawContext& c) {
  if (c.rawWidth <= 0 || c.rawHeight <= 0) return;
  unsigned t = unsigned(c.canonTable);
  if (t > 2) t = 2;
  PoolReset(c);
  int root1 = 0, root2 = 0;
  MakeJpegTree(c, CanonFirst[t], int(sizeof CanonFirst[t]), root1);
  // Has to be taken between the two builds, as the second tree uses up further nodes.
  c.secondRoot = c.freeNode;
  MakeJpegTree(c, CanonSecond[t], int(sizeof CanonSecond[t]), root2);

  std::vector<uint16_t> pixel;
  try {
    // Holds eight full rows; rawWidth / 8 blocks of 64 samples never exceed that.
    pixel.assign(size_t(c.rawWidth) * 8, 0);
  } catch (const std::bad_alloc&) {
    RawOutOfMemory("CanonCompressedLoadRaw()");
  }
  const int lowbits = CanonLowbitsTest(c) ? 1 : 0;
  // Samples with low bits have already gained two bits, so both kinds end on the same scale: 2 + 2
  // or 0 + 4.
  const int shift = 4 - 2 * lowbits;
  // The low bits take two bits per pixel, a quarter of a byte, and lie before the coded data.
  RawSeek(c, 540 + int64_t(c.rawHeight) * lowbits * c.rawWidth / 4);
  c.zeroAfterFF = 1;
  ReadBits(c, -1);
  int64_t carry = 0, counter = 0, base[2] = {0, 0};
  int64_t blackSum = 0;
  for (int row = 0; row < c.rawHeight; row += 8) {
    if (RawExhausted(c, 8)) break;
    RawRowProgress(c, row, c.rawHeight);
    size_t at = 0;
    for (int block = 0; block < c.rawWidth / 8; ++block) {
      int64_t diff[64] = {};
      for (int i = 0; i < 64; ++i) {
        int leaf = DecodeSymbol(c, i ? root2 : root1);
        // A zero leaf ends the block, except at position 0, where it is a zero difference.
        if (leaf == 0 && i) break;
        // This leaf uses up one position without a difference.
        if (leaf == 0xFF) continue;
        // The high four bits skip positions and the low four give the length of the difference. At
        // i = 5, leaf 0x23 moves to position 7 and reads 3 bits.
        i += leaf >> 4;
        int len = leaf & 15;
        if (len == 0) continue;
        int d = SignedBits(ReadBits(c, len), len);
        // A skip can carry i past 63; the bits must still be read to stay in step.
        if (i < 64) diff[i] += d;
      }
      // The first difference is relative to that of the previous block, across rows too.
      diff[0] += carry;
      carry = diff[0];
      for (int i = 0; i < 64; ++i) {
        // A block is 64 consecutive samples in row order, not an 8 by 8 tile, so a row may start
        // inside a block. Even and odd positions keep separate running values, both restarted at
        // 512 for each row.
        if (counter++ % c.rawWidth == 0) base[0] = base[1] = 512;
        base[i & 1] += diff[i];
        pixel[at++] = uint16_t(base[i & 1]);
      }
    }
    if (lowbits) {
      // The low bits lie elsewhere in the file, so the place in the coded data is restored
      // afterwards.
      int64_t save = c.pos;
      RawSeek(c, 26 + int64_t(row) * c.rawWidth / 4);
      std::vector<uint8_t> low(size_t(c.rawWidth) * 2);
      RawRead(c, low.data(), int64_t(low.size()));
      size_t p = 0;
      for (uint8_t byte : low)
        for (int r = 0; r < 8; r += 2, ++p) {
          // One byte serves four pixels, lowest bits first: 0xE4 adds 0, 1, 2, 3. The 2 * rawWidth
          // bytes cover exactly the eight rows.
          unsigned v = unsigned(pixel[p] << 2) | ((byte >> r) & 3);
          if (c.rawWidth == 2672 && v < 512) v += 2;
          pixel[p] = uint16_t(v);
        }
      RawSeek(c, save);
    }
    for (int r = 0; r < 8; ++r) {
      int64_t y = int64_t(row) + r - c.topMargin;
      if (y < 0 || y >= c.height) continue;
      for (int k = 0; k < c.rawWidth; ++k) {
        int64_t x = int64_t(k) - c.leftMargin;
        unsigned v = pixel[size_t(r) * size_t(c.rawWidth) + size_t(k)];
        if (x >= 0 && x < c.width)
          RawStore(c, y, x, v << shift);
        else
          blackSum += v;
      }
    }
  }
  if (c.width < c.rawWidth && c.height > 0)
    c.black = int((blackSum << shift) / (int64_t(c.rawWidth - c.width) * c.height));
}

// Starts from the identity, which stays in force for other makers or an empty curve. It always
// leaves the stream at c.dataOffset, and LjpegLoadRaw starts reading there.
std::vector<uint16_t> ReadKodakCurve(CameraRawContext& c) {
  std::vector<uint16_t> curve(4096);
  for (int i = 0; i < 4096; ++i) curve[size_t(i)] = uint16_t(i);
  if (strcasecmp(c.make, "KODAK") == 0) {
    if (c.curveOffset) {
      RawSeek(c, 12);
      int64_t entries = Get2(c);
      // An entry takes 12 bytes, so no more than size / 12 can exist.
      entries = std::min<int64_t>(entries, std::max<int64_t>(0, c.size / 12));
      while (entries-- > 0) {
        uint32_t tag = Get2(c);
        Get2(c);
        uint32_t len = Get4(c);
        uint32_t val = Get4(c);
        if (tag == 0x90D) {
          c.curveLength = len;
          c.curveOffset = val;
        }
      }
    }
    if (c.curveOffset) {
      RawSeek(c, c.curveOffset);
      uint32_t n = std::min<uint32_t>(c.curveLength, 4096);
      for (uint32_t i = 0; i < n; ++i) curve[i] = uint16_t(Get2(c));
      // A short curve is continued with its last value.
      if (n > 0)
        for (uint32_t i = n; i < 4096; ++i) curve[i] = curve[n - 1];
      // Shifted by two like the samples LjpegLoadRaw stores.
      c.maximum = curve[4095] << 2;
    }
  }
  RawSeek(c, c.dataOffset);
  return curve;
}

void LjpegLoadRaw(CameraRawContext& c) {
  std::vector<uint16_t> curve = ReadKodakCurve(c);
  // Set only after the curve has been read in the file's own byte order; JPEG markers are
  // big-endian.
  c.byteOrder = 0x4D4D;
  if (Get2(c) != 0xFFD8) return;
  int roots[2] = {0, 0};
  int64_t rows = 0, columns = 0;
  uint8_t data[256];
  for (;;) {
    uint32_t mark = Get2(c);
    // The stored length counts its own two bytes. Segments that would not fit in data end the
    // decoding.
    int length = int(Get2(c)) - 2;
    if (mark <= 0xFF00 || length >= 256 || length < 0) return;
    RawRead(c, data, length);
    if (mark == 0xFFC3 && length >= 5) {
      rows = data[1] << 8 | data[2];
      // Doubled because each position carries two components.
      columns = 2 * (data[3] << 8 | data[4]);
    }
    if (mark == 0xFFC4) {
      PoolReset(c);
      roots[0] = roots[1] = 0;
      int p = 0;
      // Only tables 0 and 1 are taken; a higher number ends the segment. Several tables may follow
      // one another, hence the advance by what MakeJpegTree used.
      while (p < length && data[p] <= 1) {
        int sel = data[p++];
        int root = 0;
        p += MakeJpegTree(c, data + p, length - p, root);
        roots[sel] = root;
      }
    }
    if (mark == 0xFFDA) break;
  }
  if (c.rawWidth <= 0 || c.height <= 0) return;
  c.zeroAfterFF = 1;
  ReadBits(c, -1);
  int64_t vp[2] = {2048, 2048}, hp[2] = {0, 0};
  int minimum = INT_MAX;
  int64_t blackSum = 0;
  // The three slices are 1680 + 1680 + 1748 = 5108 columns wide.
  const bool sliced = c.rawWidth == 5108;
  TFastTree fast[2];
  // The trees are final only once the scan marker has been reached.
  fast[0].Build(c, roots[0]);
  fast[1].Build(c, roots[1]);
  for (int64_t jr = 0; jr < rows; ++jr) {
    if (RawExhausted(c, 8)) break;
    RawRowProgress(c, int(jr), int(rows));
    for (int64_t jc = 0; jc < columns; ++jc) {
      const int len = fast[jc & 1].Decode(c);
      if (len < 0 || len > 16) goto done;
      const int d = SignedBits(ReadBits(c, len), len);
      // The first two columns are predicted from the row above, through vp; later ones from the
      // sample two to the left.
      if (jc < 2) {
        vp[jc] += d;
        hp[jc] = vp[jc];
      } else {
        hp[jc & 1] += d;
      }
      // Only the curve index is clamped. The predictor keeps its value, so the following samples
      // are unaffected.
      int v = int(std::clamp<int64_t>(hp[jc & 1], 0, 4095));
      int64_t n = jr * columns + jc;
      int64_t row, col, s = 0;
      if (sliced) {
        // Slices are stored one after the other, each over all rows. Sample 1680 * rows + 5 is in
        // slice 1, at row 0, column 1685; sample 3360 * rows + 1750 is at row 1, column 3362.
        s = n / (1680 * rows);
        if (s < 2) {
          row = (n / 1680) % rows;
          col = n % 1680 + 1680 * s;
        } else {
          int64_t m = n - 3360 * rows;
          row = m / 1748;
          col = m % 1748 + 3360;
        }
      } else {
        row = n / c.rawWidth;
        col = n % c.rawWidth;
      }
      int64_t y = row - c.topMargin, x = col - c.leftMargin;
      if (y >= c.height) {
        // No later sample can land in the image.
        if (!sliced || s >= 2) goto done;
        // The next slice starts again at the top row, so decoding goes on.
        continue;
      }
      unsigned cv = curve[size_t(v)];
      if (x >= c.width) {
        blackSum += cv;
      } else {
        minimum = std::min(minimum, int(cv));
        if (y >= 0 && x >= 0) RawStore(c, y, x, cv << 2);
      }
    }
  }
done:
  if (c.rawWidth > c.width && c.height > 0) c.black = int((blackSum << 2) / (int64_t(c.rawWidth - c.width) * c.height));
  // For this maker the smallest curve value seen replaces the margin mean, or 0 if no sample was
  // counted.
  if (strcasecmp(c.make, "KODAK") == 0) c.black = minimum == INT_MAX ? 0 : minimum << 2;
}

// At c.curveOffset lie four start predictors, the curve's length and the curve; the samples follow
// separately at c.dataOffset.
void NikonCompressedLoadRaw(CameraRawContext& c) {
  PoolReset(c);
  int root = 0;
  MakeJpegTree(c, NikonTable, int(sizeof NikonTable), root);
  RawSeek(c, c.curveOffset);
  int64_t vp[4];
  for (auto& v : vp) v = Get2(c);
  int csize = int(Get2(c));
  std::vector<uint16_t> curve;
  try {
    curve.resize(size_t(csize));
  } catch (const std::bad_alloc&) {
    RawOutOfMemory("NikonCompressedLoadRaw()");
  }
  for (auto& v : curve) v = uint16_t(Get2(c));
  // Without entries, the clamp to csize - 1 below would have no valid index.
  if (csize == 0) return;
  RawSeek(c, c.dataOffset);
  c.zeroAfterFF = 0;
  ReadBits(c, -1);
  int64_t hp[2] = {0, 0};
  for (int row = 0; row < c.height; ++row) {
    if (RawExhausted(c, 8)) break;
    RawRowProgress(c, row, c.height);
    for (int col = 0; col < c.rawWidth; ++col) {
      int d = 0;
      if (!SignedDiff(c, root, d)) return;
      if (col < 2) {
        // One start predictor for each parity of row and column: row 5, column 1 uses vp[3].
        int i = 2 * (row & 1) + (col & 1);
        vp[i] += d;
        hp[col] = vp[i];
      } else {
        hp[col & 1] += d;
      }
      // Margin columns are decoded as well, because later samples build on them.
      int64_t x = int64_t(col) - c.leftMargin;
      if (x >= 0 && x < c.width) {
        int64_t v = std::clamp<int64_t>(hp[col & 1], 0, csize - 1);
        RawStore(c, row, x, unsigned(curve[size_t(v)]) << 2);
      }
    }
  }
}
