// Camera RAW decoders for packed, unpacked, interlaced, diagonal and
// scrambled-word layouts. Every store is bounds-checked (RawStore), every
// row read is bounded by its row, and a decoder stops once the stream is
// used up: rows not reached stay 0.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/formats/PxRawContext.h"

namespace {

// A negative byte count becomes an empty buffer, and the bytes start as zero. The catch branch
// returns no value, so this function depends on RawOutOfMemory not returning.
std::vector<uint8_t> RowBuffer(int64_t bytes, const char* routine) {
  try {
    return std::vector<uint8_t>(size_t(std::max<int64_t>(bytes, 0)));
  } catch (const std::bad_alloc&) {
    RawOutOfMemory(routine);
  }
}

inline unsigned Le16(const uint8_t* p) { return unsigned(p[0] | p[1] << 8); }
inline unsigned Be16(const uint8_t* p) { return unsigned(p[0] << 8 | p[1]); }

// Averages the margin samples into c.black. The caller must pass a sum already on the scale of the
// stored pixels, which is why 10-bit sums are multiplied by 16 first. With no margin columns
// c.black keeps its earlier value.
void SetBlack(CameraRawContext& c, int64_t sum, int64_t marginColumns) {
  if (marginColumns > 0 && c.height > 0) c.black = int(sum / (marginColumns * c.height));
}

}  // namespace

// Ten bytes hold eight 10-bit samples: eight bytes carry the upper eight bits, while b[1] and b[9]
// collect the low two bits of four samples each. With b[0] = 0xFF and b[1] = 0x40 the first sample
// is 0x3FC + 1 = 1021.
void Powershot600LoadRaw(CameraRawContext& c) {
  uint8_t data[1120];
  unsigned pixel[896];
  int64_t blackSum = 0;
  int row = 0;
  for (int irow = 0; irow < c.height; ++irow) {
    if (RawExhausted(c)) break;
    RawRowProgress(c, irow, c.height);
    RawRead(c, data, 1120);
    for (int g = 0, p = 0; g < 1120; g += 10, p += 8) {
      const uint8_t* b = data + g;
      pixel[p + 0] = unsigned(b[0] << 2 | b[1] >> 6);
      pixel[p + 1] = unsigned(b[2] << 2 | ((b[1] >> 4) & 3));
      pixel[p + 2] = unsigned(b[3] << 2 | ((b[1] >> 2) & 3));
      pixel[p + 3] = unsigned(b[4] << 2 | (b[1] & 3));
      pixel[p + 4] = unsigned(b[5] << 2 | (b[9] & 3));
      pixel[p + 5] = unsigned(b[6] << 2 | ((b[9] >> 2) & 3));
      pixel[p + 6] = unsigned(b[7] << 2 | ((b[9] >> 4) & 3));
      pixel[p + 7] = unsigned(b[8] << 2 | b[9] >> 6);
    }
    // Columns from c.width up to 896 are not stored; they feed the black level instead.
    for (int col = 0; col < 896; ++col) {
      if (col < c.width)
        RawStore(c, row, col, pixel[col] << 4);
      else
        blackSum += pixel[col];
    }
    // Even rows arrive first, then odd ones: a height of 5 gives 0, 2, 4, 1, 3.
    row += 2;
    if (row >= c.height) row = 1;
  }
  if (c.width < 896) SetBlack(c, blackSum * 16, 896 - c.width);
}

// Same 10-bit density as Powershot600LoadRaw, but the samples run on without gaps through byte
// pairs that are swapped: bytes are consumed in the order 1, 0, 3, 2, 5, 4, 7, 6, 9, 8. Rows come
// in plain order.
void PowershotA5LoadRaw(CameraRawContext& c) {
  if (c.rawWidth <= 0) return;
  const int64_t rowBytes = int64_t(c.rawWidth) * 10 / 8;
  std::vector<uint8_t> data = RowBuffer(rowBytes, "PowershotA5LoadRaw()");
  std::vector<unsigned> pixel(size_t(c.rawWidth) + 8);
  int64_t blackSum = 0;
  for (int row = 0; row < c.height; ++row) {
    if (RawExhausted(c)) break;
    RawRowProgress(c, row, c.height);
    RawRead(c, data.data(), rowBytes);
    // Only whole groups of ten bytes are unpacked, so the columns after the last group must not
    // keep values from the row before. A rawWidth of 12 gives 15 bytes: one group fills columns 0
    // to 7, and 8 to 11 stay 0.
    std::fill(pixel.begin(), pixel.end(), 0u);
    for (int64_t g = 0, p = 0; g + 10 <= rowBytes; g += 10, p += 8) {
      const uint8_t* b = data.data() + g;
      unsigned* s = pixel.data() + p;
      // The mask removes bits that belong to the previous sample, since each shift brings in the
      // whole byte.
      s[0] = unsigned(b[1] << 2 | b[0] >> 6) & 0x3FF;
      s[1] = unsigned(b[0] << 4 | b[3] >> 4) & 0x3FF;
      s[2] = unsigned(b[3] << 6 | b[2] >> 2) & 0x3FF;
      s[3] = unsigned(b[2] << 8 | b[5]) & 0x3FF;
      s[4] = unsigned(b[4] << 2 | b[7] >> 6) & 0x3FF;
      s[5] = unsigned(b[7] << 4 | b[6] >> 4) & 0x3FF;
      s[6] = unsigned(b[6] << 6 | b[9] >> 2) & 0x3FF;
      s[7] = unsigned(b[9] << 8 | b[8]) & 0x3FF;
    }
    for (int col = 0; col < c.rawWidth; ++col) {
      if (col < c.width)
        RawStore(c, row, col, pixel[size_t(col)] << 4);
      else
        blackSum += pixel[size_t(col)];
    }
  }
  if (c.width < c.rawWidth) SetBlack(c, blackSum * 16, c.rawWidth - c.width);
}

void NikonPackedLoadRaw(CameraRawContext& c) {
  const bool coolpix = c.model[0] == 'E';
  // The row formula below divides by c.height / 2, which would be zero for a height of 1.
  if (coolpix && c.height < 2) return;
  ReadBits(c, -1);
  for (int irow = 0; irow < c.height; ++irow) {
    if (RawExhausted(c, 8)) break;
    RawRowProgress(c, irow, c.height);
    int row = irow;
    if (coolpix) {
      // Maps stream order to two interlaced fields. With a height of 6 the rows are 0, 2, 4, then
      // 1, 3, 5, the quotient adding 1 in the second half.
      row = (2 * irow % c.height) + irow / (c.height / 2);
      // For model numbers below 5000 the odd field starts at the middle of the file, so the first
      // odd row triggers a jump there.
      if (row == 1 && std::atoi(c.model + 1) < 5000) {
        RawSeek(c, c.size / 2);
        ReadBits(c, -1);
      }
    }
    for (int col = 0; col < c.rawWidth; ++col) {
      // Samples outside the visible columns must still be read, or the bit position would drift
      // for the rest of the row.
      unsigned v = ReadBits(c, 12);
      int64_t x = int64_t(col) - c.leftMargin;
      if (x >= 0 && x < c.width) RawStore(c, row, x, v << 2);
      // Ten samples take 120 bits, or 15 bytes; this layout adds one filler byte to make 16.
      if (c.tiffCompression == 34713 && col % 10 == 9) ReadBits(c, 8);
    }
  }
}

void Coolpix2100LoadRaw(CameraRawContext& c) {
  if (c.width <= 0) return;
  const int64_t rowBytes = int64_t(c.width) * 3 / 2;
  // The last group may start just before rowBytes and still reads 12 bytes, so the buffer has 12
  // spare ones. The fill before each read keeps them zero.
  std::vector<uint8_t> data = RowBuffer(rowBytes + 12, "Coolpix2100LoadRaw()");
  int row = 0;
  for (int irow = 0; irow < c.height; ++irow, row += 2) {
    // Once the even rows are done, a gap in the stream has to be skipped before the odd rows
    // begin.
    if (row >= c.height) {
      RawSkip(c, c.width == 1616 ? 8792 : 424);
      row = 1;
    }
    if (RawExhausted(c)) break;
    RawRowProgress(c, irow, c.height);
    std::fill(data.begin(), data.end(), uint8_t(0));
    RawRead(c, data.data(), rowBytes);
    int col = 0;
    for (int64_t g = 0; g < rowBytes && col < c.width; g += 12) {
      const uint8_t* b = data.data() + g;
      // Eight 12-bit samples lie in three 32-bit words with reversed bytes, so the bytes are
      // consumed in the order 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8. Surplus high bits are masked
      // off when storing.
      unsigned s[8] = {unsigned((b[2] >> 4) + (b[3] << 4)), unsigned((b[2] << 8) + b[1]),
                       unsigned((b[7] >> 4) + (b[0] << 4)), unsigned((b[7] << 8) + b[6]),
                       unsigned((b[4] >> 4) + (b[5] << 4)), unsigned((b[4] << 8) + b[11]),
                       unsigned((b[9] >> 4) + (b[10] << 4)), unsigned((b[9] << 8) + b[8])};
      for (int i = 0; i < 8 && col < c.width; ++i, ++col) RawStore(c, row, col, (s[i] & 0xFFF) << 2);
    }
  }
}

void Coolpix950LoadRaw(CameraRawContext& c) {
  if (c.height <= 0) return;
  ReadBits(c, -1);
  for (int irow = 0; irow < c.height; ++irow) {
    if (RawExhausted(c, 8)) break;
    RawRowProgress(c, irow, c.height);
    // Covers each row once when the height is odd: 5 gives 0, 2, 4, 1, 3.
    int row = 2 * irow % c.height;
    for (int col = 0; col < c.width; ++col) RawStore(c, row, col, ReadBits(c, 10) << 4);
    // Each row ends with 28 bytes that are not pixels; they are read to stay aligned with the next
    // row.
    for (int i = 0; i < 28; ++i) ReadBits(c, 8);
  }
}

void Packed12LoadRaw(CameraRawContext& c) {
  ReadBits(c, -1);
  for (int row = 0; row < c.height; ++row) {
    if (RawExhausted(c, 8)) break;
    RawRowProgress(c, row, c.height);
    for (int col = 0; col < c.width; ++col) RawStore(c, row, col, ReadBits(c, 12) << 2);
    // Here rawWidth is a length in bytes, not pixels. A width of 100 uses 150 bytes, so a rawWidth
    // of 160 leaves 10 bytes of padding to consume.
    for (int64_t i = int64_t(c.width) * 3 / 2; i < c.rawWidth; ++i) ReadBits(c, 8);
  }
}

// An order of 0xAA55 reads words as little-endian, other values as big-endian. A positive shift
// moves samples right, a negative one left.
void UnpackedLoadRaw(CameraRawContext& c, int order, int shift) {
  if (c.rawWidth <= 0) return;
  std::vector<uint8_t> data = RowBuffer(int64_t(c.rawWidth) * 2, "UnpackedLoadRaw()");
  const int columns = std::min(c.width, c.rawWidth);
  for (int row = 0; row < c.height; ++row) {
    if (RawExhausted(c)) break;
    RawRowProgress(c, row, c.height);
    RawRead(c, data.data(), int64_t(data.size()));
    for (int col = 0; col < columns; ++col) {
      const uint8_t* p = data.data() + size_t(col) * 2;
      int64_t word = order == 0xAA55 ? Le16(p) : Be16(p);
      // Shifting left by 8 first keeps the right shift count from going negative for shifts down
      // to -8. With shift -4, 0x0100 becomes 0x10000 >> 4 = 0x1000.
      RawStore(c, row, col, unsigned((word << 8) >> (8 + shift)));
    }
  }
}

void UnpackedBe16LoadRaw(CameraRawContext& c) { UnpackedLoadRaw(c, 0x55AA, 0); }
void UnpackedBeShr2LoadRaw(CameraRawContext& c) { UnpackedLoadRaw(c, 0x55AA, 2); }
void UnpackedBeShl2LoadRaw(CameraRawContext& c) { UnpackedLoadRaw(c, 0x55AA, -2); }
void UnpackedBeShl4LoadRaw(CameraRawContext& c) { UnpackedLoadRaw(c, 0x55AA, -4); }
void UnpackedLeShr2LoadRaw(CameraRawContext& c) { UnpackedLoadRaw(c, 0xAA55, 2); }

void OlympusInterlacedLoadRaw(CameraRawContext& c) {
  if (c.height < 2) return;
  // Bytes in one field, half the rows at 12 bits a sample, rounded up to a multiple of 2048. A 100
  // by 100 picture needs 7500 bytes, so its second field starts 8192 bytes after the first.
  const int64_t field = (int64_t(3) * c.width * c.height / 4 + 2047) & ~int64_t(2047);
  for (int irow = 0; irow < c.height; ++irow) {
    int row = (2 * irow % c.height) + irow / (c.height / 2);
    // Rows 0 and 1 open the two fields, and each is reached by an absolute seek.
    if (row < 2) {
      RawSeek(c, int64_t(c.dataOffset) + row * field);
      ReadBits(c, -1);
    }
    // Uses continue rather than break, because the loop must still get to the seek for the second
    // field when the first one ends early.
    if (RawExhausted(c, 8)) continue;
    RawRowProgress(c, irow, c.height);
    for (int col = 0; col < c.width; ++col) RawStore(c, row, col, ReadBits(c, 12) << 2);
  }
}

void EightBitLoadRaw(CameraRawContext& c) {
  if (c.rawWidth <= 0) return;
  std::vector<uint8_t> data = RowBuffer(c.rawWidth, "EightBitLoadRaw()");
  const int columns = std::min(c.width, c.rawWidth);
  for (int row = 0; row < c.height; ++row) {
    if (RawExhausted(c)) break;
    RawRowProgress(c, row, c.height);
    RawRead(c, data.data(), c.rawWidth);
    // Shifting by 6 puts 8-bit samples on the 14-bit scale that 12-bit samples reach with 2 and
    // 10-bit ones with 4.
    for (int col = 0; col < columns; ++col) RawStore(c, row, col, unsigned(data[size_t(col)]) << 6);
  }
}

void Casio5700LoadRaw(CameraRawContext& c) {
  uint8_t data[3232];
  for (int row = 0; row < c.height; ++row) {
    if (RawExhausted(c)) break;
    RawRowProgress(c, row, c.height);
    RawRead(c, data, 3232);
    int col = 0;
    // 644 groups of five bytes give 2576 samples; the last 12 bytes of the 3232 are ignored.
    for (int g = 0; g < 3220 && col < c.width; g += 5) {
      const uint8_t* b = data + g;
      unsigned s[4] = {unsigned(b[0] << 2 | b[1] >> 6), unsigned(b[1] << 4 | b[2] >> 4), unsigned(b[2] << 6 | b[3] >> 2),
                       unsigned(b[3] << 8 | b[4])};
      for (int i = 0; i < 4 && col < c.width; ++i, ++col) RawStore(c, row, col, (s[i] & 0x3FF) << 4);
    }
  }
}

void NucoreLoadRaw(CameraRawContext& c) {
  if (c.width <= 0) return;
  std::vector<uint8_t> data = RowBuffer(int64_t(c.width) * 2, "NucoreLoadRaw()");
  const bool flipped = c.model[0] == 'B' && c.width == 2598;
  for (int irow = 0; irow < c.height; ++irow) {
    if (RawExhausted(c)) break;
    RawRowProgress(c, irow, c.height);
    RawRead(c, data.data(), int64_t(data.size()));
    int row = irow;
    // Flipped pictures run from the bottom up, with alternate stream rows coming from the lower
    // and upper halves. A height of 6 gives 5, 2, 4, 1, 3, 0.
    if (flipped) row = c.height - 1 - irow / 2 - ((irow & 1) ? c.height / 2 : 0);
    for (int col = 0; col < c.width; ++col) RawStore(c, row, col, Le16(data.data() + size_t(col) * 2) << 2);
  }
}

void ImaconIxpressLoadRaw(CameraRawContext& c) {
  uint8_t data[4090 * 2];
  RawSeek(c, 49384);
  for (int irow = 0; irow < c.height; ++irow) {
    if (RawExhausted(c)) break;
    RawRowProgress(c, irow, c.height);
    RawRead(c, data, sizeof data);
    // The picture is stored turned by 180 degrees, so both the row and the word index count down.
    int row = c.height - 1 - irow;
    for (int k = 0; k < c.width; ++k) {
      int w = c.width - 1 - k;
      // The buffer holds 4090 words, so wider pictures must not index past it.
      if (w >= 0 && w < 4090) RawStore(c, row, k, Le16(data + w * 2));
    }
  }
}

// Turns the sensor's diagonal grid by 45 degrees into the bitmap. With icol 1423, column 0 of rows
// 0, 1 and 2 lands at (1423, 0), (1423, 1) and (1424, 1). ncol is the number of words read per
// row, icol the last one stored.
void FinepixDiagonalLoadRaw(CameraRawContext& c, int ncol, int icol, int nrow) {
  std::vector<uint8_t> data(size_t(ncol) * 2);
  c.fujiRotate = 1;
  for (int row = 0; row < nrow; ++row) {
    if (RawExhausted(c)) break;
    RawRowProgress(c, row, nrow);
    RawRead(c, data.data(), int64_t(data.size()));
    for (int col = 0; col <= icol && col < ncol; ++col) {
      int r = icol - col + row / 2;
      int k = col + (row + 1) / 2;
      RawStore(c, r, k, Le16(data.data() + size_t(col) * 2) << 2);
    }
  }
}

void FinepixS5000LoadRaw(CameraRawContext& c) {
  RawSkip(c, 11824);
  // Reads 1472 words per row but stores 1424, leaving 48 unused.
  FinepixDiagonalLoadRaw(c, 1472, 1423, 2152);
}

void FinepixS7000LoadRaw(CameraRawContext& c) { FinepixDiagonalLoadRaw(c, 2048, 2047, 3080); }

void FinepixF700LoadRaw(CameraRawContext& c) {
  std::vector<uint8_t> data(2944 * 2);
  c.fujiRotate = 1;
  for (int row = 0; row < 2168; ++row) {
    if (RawExhausted(c)) break;
    RawRowProgress(c, row, 2168);
    RawRead(c, data.data(), int64_t(data.size()));
    for (int col = 0; col <= 1439; ++col) {
      int r = 1439 - col + row / 2;
      int k = col + (row + 1) / 2;
      // A row holds two blocks of 1472 words, and useSecondary picks the second. The pixels start
      // 16 words into the block, so the highest index is 2927 of 2944. Samples are stored
      // unshifted.
      RawStore(c, r, k, Le16(data.data() + size_t(col + 16 + 1472 * (c.useSecondary ? 1 : 0)) * 2));
    }
  }
}

void FinepixS2proLoadRaw(CameraRawContext& c) {
  std::vector<uint8_t> data(2944 * 2);
  c.fujiRotate = 1;
  RawSkip(c, 141376);
  for (int row = 0; row < 2144; ++row) {
    if (RawExhausted(c)) break;
    RawRowProgress(c, row, 2144);
    RawRead(c, data.data(), int64_t(data.size()));
    for (int col = 0; col <= 2879; ++col) {
      // Here a stream row runs down and to the right: columns 0, 1 and 2 of row 0 land at (0,
      // 2143), (1, 2143) and (1, 2144).
      int r = row + (col + 1) / 2;
      int k = 2143 - row + col / 2;
      RawStore(c, r, k, Be16(data.data() + size_t(col) * 2) << 2);
    }
  }
}

void PhaseoneLoadRaw(CameraRawContext& c) {
  RawSkip(c, 8);
  uint32_t x = Get4(c);
  // Follows an offset held in the stream to reach the two 16-bit keys. They must be read before
  // the absolute seek to the first visible row.
  RawSkip(c, int64_t(x) + 296);
  unsigned akey = Get2(c), bkey = Get2(c);
  if (c.rawWidth <= 0) return;
  RawSeek(c, int64_t(c.dataOffset) + 12 + int64_t(c.topMargin) * c.rawWidth * 2);
  std::vector<uint8_t> data = RowBuffer(int64_t(c.rawWidth) * 2, "PhaseoneLoadRaw()");
  std::vector<unsigned> word(size_t(c.rawWidth) + 1);
  for (int row = 0; row < c.height; ++row) {
    if (RawExhausted(c)) break;
    RawRowProgress(c, row, c.height);
    RawRead(c, data.data(), int64_t(data.size()));
    for (int col = 0; col < c.rawWidth; ++col) word[size_t(col)] = Be16(data.data() + size_t(col) * 2);
    // After the XOR, the two words of a pair exchange their odd-numbered bits. With zero keys,
    // 0xFFFF and 0 become 0x5555 and 0xAAAA. Pairs count from raw column 0, so the row is decoded
    // before leftMargin is applied.
    for (int col = 0; col + 1 < c.rawWidth; col += 2) {
      unsigned a = word[size_t(col)] ^ akey, b = word[size_t(col) + 1] ^ bkey;
      word[size_t(col)] = (b & 0xAAAA) | (a & 0x5555);
      word[size_t(col) + 1] = (a & 0xAAAA) | (b & 0x5555);
    }
    for (int col = 0; col < c.width; ++col) {
      int64_t at = int64_t(col) + c.leftMargin;
      if (at >= 0 && at < c.rawWidth) RawStore(c, row, col, word[size_t(at)]);
    }
  }
}

void RolleiD530LoadRaw(CameraRawContext& c) {
  if (c.rawWidth <= 0) return;
  // The picture is filled from two positions: i10 starts at pixel 0, and i6 five eighths of the
  // way in.
  int64_t i10 = 0, i6 = int64_t(c.rawWidth) * c.rawHeight * 5 / 8;
  uint32_t buffer = 0;
  // Turns a raw pixel index into a visible position. Margin pixels give coordinates outside the
  // picture, which RawStore rejects.
  auto put = [&](int64_t n, unsigned sample) {
    int64_t row = n / c.rawWidth - c.topMargin;
    int64_t col = n % c.rawWidth - c.leftMargin;
    RawStore(c, row, col, (sample & 0x3FF) << 4);
  };
  uint8_t b[10];
  int64_t groups = 0;
  // Each 16-bit word holds a sample in its low 10 bits and 6 spare bits above. Five words give 30
  // spare bits, which make three more samples at shifts 20, 10 and 0. An incomplete final group is
  // dropped.
  while (RawRead(c, b, 10) == 10) {
    for (int j = 0; j < 10; j += 2) {
      put(i10++, unsigned(b[j] << 8 | b[j + 1]));
      buffer = (b[j] >> 2) | (buffer << 6);
    }
    for (int j = 10; j < 16; j += 2) put(i6++, buffer >> (5 * (14 - j)));
    if ((++groups & 4095) == 0 && c.rawHeight > 0) RawRowProgress(c, int(std::min<int64_t>(i10 / c.rawWidth, c.rawHeight)), c.rawHeight);
  }
}
