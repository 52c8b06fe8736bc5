// Kodak and Sony camera RAW decoders, and the Foveon (X3) sensor decoder.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jpeglib.h>

#include "imaging/formats/PxJpeg.h"
#include "imaging/formats/PxRawContext.h"

namespace {

// Coordinates outside the image read as 0, so callers may ask for neighbours past an edge. With
// c.shrink at 1, a 2x2 group of sites shares one image element: row 5, column 7 lands in element
// row 2, column 3, and RawColor picks the channel from the unshifted coordinates.
unsigned RawGet(const CameraRawContext& c, int64_t row, int64_t col) {
  if (row < 0 || col < 0 || row >= c.height || col >= c.width) return 0;
  size_t index = size_t(row >> c.shrink) * size_t(c.iwidth) + size_t(col >> c.shrink);
  if (index >= c.image.size()) return 0;
  return c.image[index][RawColor(c, int(row), int(col))];
}

// Predicted values can drift below 0 or above 4095 on damaged data, so the index is clamped first.
// The curve must hold at least 4096 entries.
inline unsigned CurveAt(const std::vector<uint16_t>& curve, int64_t v) {
  return curve[size_t(std::clamp<int64_t>(v, 0, 4095))];
}

// The DCR/YCC bit rule: lengths of up to 15 bits from a 64-bit buffer that
// takes four bytes at a time in the order 1, 0, 3, 2.
struct TKodakBits {
  uint64_t buf = 0;
  int count = 0;
  // Must follow ReadNibbles, because it continues at the byte after the length table. When len % 8
  // is 4, that table ends two bytes short of a four-byte multiple, and one big-endian 16-bit word
  // is loaded to make up the gap. For len 12 the table takes 6 bytes and this word brings the
  // total to 8.
  void Start(CameraRawContext& c, int len) {
    buf = 0;
    count = 0;
    if (len % 8 == 4) {
      unsigned a = unsigned(RawByte(c));
      unsigned b = unsigned(RawByte(c));
      buf = (a << 8) + b;
      count = 16;
    }
  }
  // Takes the next n bits from the low end of the buffer and lets SignedBits turn them into a
  // difference. Callers pass n from a nibble, so it is at most 15.
  int Diff(CameraRawContext& c, int n) {
    if (count < n) {
      uint8_t b[4];
      RawRead(c, b, 4);
      // A refill happens with at most 14 bits left, so the new 32 bits end at bit 46 at the latest
      // and fit in 64. The bits above count are already 0, which is what lets OR append the new
      // ones.
      buf |= uint64_t(b[0]) << (count + 8) | uint64_t(b[1]) << count | uint64_t(b[2]) << (count + 24) |
             uint64_t(b[3]) << (count + 16);
      count += 32;
    }
    unsigned d = unsigned(buf & ((uint64_t(1) << n) - 1));
    buf >>= n;
    count -= n;
    return SignedBits(d, n);
  }
};

// Unpacks one 4-bit length per sample, low nibble first, and uses (len + 1) / 2 bytes. The result
// is 1 if a length exceeds 12, which KodakDcrLoadRaw takes to mean that the block has no length
// table at all. The array must hold 384 entries; those not filled stay 0 and decode as zero-bit
// differences.
int ReadNibbles(CameraRawContext& c, int len, uint8_t* blen) {
  std::memset(blen, 0, 384);
  bool raw = false;
  for (int i = 0; i + 1 < len + 1 && i < len; i += 2) {
    int b = RawByte(c);
    blen[i] = uint8_t(b & 15);
    if (i + 1 < 384) blen[i + 1] = uint8_t(b >> 4);
    if (blen[i] > 12 || blen[i + 1] > 12) raw = true;
  }
  return raw ? 1 : 0;
}

}  // namespace

// Maps 8-bit samples through the curve. Columns outside the active area are not stored but summed,
// to measure the black level.
void KodakEasyLoadRaw(CameraRawContext& c) {
  std::vector<uint16_t> curve = ReadKodakCurve(c);
  if (c.rawWidth <= 0) return;
  std::vector<uint8_t> data;
  try {
    data.resize(size_t(c.rawWidth));
  } catch (const std::bad_alloc&) {
    RawOutOfMemory("KodakEasyLoadRaw()");
  }
  int64_t blackSum = 0;
  if (c.width < c.rawWidth) c.black = 0;
  for (int row = 0; row < c.height; ++row) {
    if (RawExhausted(c)) break;
    RawRowProgress(c, row, c.height);
    RawRead(c, data.data(), c.rawWidth);
    for (int col = 0; col < c.rawWidth; ++col) {
      int64_t x = int64_t(col) - c.leftMargin;
      unsigned v = curve[data[size_t(col)]];
      if (x >= 0 && x < c.width)
        RawStore(c, row, x, v << 2);
      else
        blackSum += v;
    }
  }
  // The mean of the masked columns is multiplied by 4 to match the v << 2 scale of the stored
  // pixels. With 4 masked columns, 10 rows and 16 in each sample, the sum is 640 and black becomes
  // 640 * 4 / 40 = 64, which is 16 << 2.
  if (c.width < c.rawWidth && c.height > 0) c.black = int(blackSum * 4 / (int64_t(c.rawWidth - c.width) * c.height));
  // This comes last so that it overrides the level just measured for models whose name starts with
  // DC2.
  if (std::strncmp(c.model, "DC2", 3) == 0) c.black = 0;
}

// Each 848-byte row is stored rotated, by an amount that depends on the row number and its
// remainder modulo 4. For row 1 the start is 1 * 192 + 636 = 828, so column 0 reads byte 828 and
// column 20 wraps round to byte 0.
void KodakDc120UncompressedLoadRaw(CameraRawContext& c) {
  static const int mul[4] = {162, 192, 187, 92};
  static const int add[4] = {0, 636, 424, 212};
  uint8_t data[848];
  for (int row = 0; row < c.height; ++row) {
    if (RawExhausted(c)) break;
    RawRowProgress(c, row, c.height);
    RawRead(c, data, 848);
    for (int col = 0; col < c.width; ++col)
      RawStore(c, row, col, unsigned(data[(int64_t(row) * mul[row & 3] + add[row & 3] + col) % 848]) << 6);
  }
}

namespace {

struct TDc120Error {
  // Must stay the first member: libjpeg hands back a pointer to pub, and Dc120ErrorExit casts it
  // to the whole struct.
  jpeg_error_mgr pub;
  jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default handler ends the process.
// Jumping back to DecodeDc120 turns the failure into a return code instead.
void Dc120ErrorExit(j_common_ptr cinfo) {
  TDc120Error* e = reinterpret_cast<TDc120Error*>(cinfo->err);
  longjmp(e->jump, 1);
}

// Warnings and trace messages are dropped, so data that libjpeg can recover from still decodes,
// without output on stderr.
void Dc120Silent(j_common_ptr, int) {}
void Dc120NoOutput(j_common_ptr) {}

// Decodes a baseline JPEG held in memory into malloc'd BGR rows. Returns 0 on
// success, 1 for a library error, 2 for a size other than wantW x wantH x 3.
// No C++ object lives across the library calls.
int DecodeDc120(const uint8_t* data, unsigned long size, int wantW, int wantH, unsigned char** out, char* message) {
  jpeg_decompress_struct cinfo;
  TDc120Error err;
  // Volatile because it is assigned after setjmp and read after longjmp; a plain local would have
  // an indeterminate value there.
  unsigned char* volatile pixels = nullptr;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = Dc120ErrorExit;
  err.pub.emit_message = Dc120Silent;
  err.pub.output_message = Dc120NoOutput;
  // Reached a second time, with a non-zero result, when the library reports an error. The text is
  // formatted before the decompressor is destroyed, and pixels may still be null here, which free
  // accepts.
  if (setjmp(err.jump)) {
    err.pub.format_message(reinterpret_cast<j_common_ptr>(&cinfo), message);
    jpeg_destroy_decompress(&cinfo);
    std::free(pixels);
    return 1;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, const_cast<unsigned char*>(data), size);
  jpeg_read_header(&cinfo, TRUE);
  // Checked before anything is allocated, since the caller indexes the result by its own width and
  // row count and not by those of the JPEG.
  if (int(cinfo.image_width) != wantW || int(cinfo.image_height) != wantH || cinfo.num_components != 3) {
    jpeg_destroy_decompress(&cinfo);
    return 2;
  }
  // A libjpeg-turbo extension. The caller relies on this order: byte 0 is blue, 1 green and 2 red.
  cinfo.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  if (int(cinfo.output_width) != wantW || cinfo.output_components != 3) {
    jpeg_destroy_decompress(&cinfo);
    return 2;
  }
  pixels = static_cast<unsigned char*>(std::malloc(size_t(wantW) * 3 * size_t(wantH)));
  // message is left untouched on this path, so the caller's zeroed buffer makes it fall back to
  // its own text.
  if (!pixels) {
    jpeg_destroy_decompress(&cinfo);
    return 1;
  }
  // The library advances output_scanline with each row it delivers, which both ends the loop and
  // selects the destination row.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + size_t(cinfo.output_scanline) * size_t(wantW) * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  *out = pixels;
  return 0;
}

}  // namespace

// The JPEG has the full width but half the height, so each decoded row supplies two sensor rows.
// The buffer returned by DecodeDc120 comes from malloc and is owned here, hence the free at the
// end.
void KodakDc120JpegLoadRaw(CameraRawContext& c) {
  const int64_t left = std::max<int64_t>(0, c.size - c.pos);
  if (left == 0 || c.width <= 0 || c.height < 2 || c.width > RawMaxSide) throw EPxRawException(": incorrect JPEG dimensions");
  std::vector<uint8_t> data(static_cast<size_t>(left), uint8_t(0));
  RawRead(c, data.data(), left);
  // Every chunk of up to 4096 bytes has the bytes of each pair exchanged.
  for (size_t chunk = 0; chunk < data.size(); chunk += 4096) {
    size_t end = std::min(data.size(), chunk + 4096);
    // With an odd byte count the last byte has no partner and stays in place.
    for (size_t i = chunk; i + 1 < end; i += 2) std::swap(data[i], data[i + 1]);
  }
  unsigned char* pixels = nullptr;
  const int rows = c.height / 2;
  char message[JMSG_LENGTH_MAX] = {};
  int rc = DecodeDc120(data.data(), static_cast<unsigned long>(data.size()), c.width, rows, &pixels, message);
  if (rc == 2) throw EPxRawException(": incorrect JPEG dimensions");
  // A library error leaves as the JPEG reader's exception, with its text.
  if (rc != 0) throw EPxJpegException(message[0] ? message : "JPEG decoding failed");
  for (int d = 0; d < rows; ++d) {
    RawRowProgress(c, d, rows);
    const unsigned char* line = pixels + size_t(d) * size_t(c.width) * 3;
    // Two neighbouring pixels p and q fill a 2x2 cell: their greens go on the diagonal, and the
    // averages of their blues and reds on the other two sites. Adding two samples and shifting by
    // 5 equals the average shifted by 6: blues of 100 and 102 give 202 << 5 = 6464 = 101 << 6. An
    // odd last column gets no value.
    for (int k = 0; k + 1 < c.width; k += 2) {
      const unsigned char* p = line + size_t(k) * 3;
      const unsigned char* q = p + 3;
      RawStore(c, 2 * d, k, unsigned(p[1]) << 6);
      RawStore(c, 2 * d + 1, k + 1, unsigned(q[1]) << 6);
      RawStore(c, 2 * d, k + 1, unsigned(p[0] + q[0]) << 5);
      RawStore(c, 2 * d + 1, k, unsigned(p[2] + q[2]) << 5);
    }
  }
  std::free(pixels);
}

// Works in blocks of up to 256 columns, each either a length table followed by differences or
// plain packed 12-bit samples. Both kinds pass through the curve.
void KodakDcrLoadRaw(CameraRawContext& c) {
  std::vector<uint16_t> curve = ReadKodakCurve(c);
  uint8_t blen[384];
  TKodakBits bits;
  int64_t pred[2] = {0, 0};
  unsigned w[6] = {};
  bool raw = false;
  for (int row = 0; row < c.height; ++row) {
    if (RawExhausted(c, 8)) break;
    RawRowProgress(c, row, c.height);
    for (int col = 0; col < c.width; ++col) {
      if ((col & 255) == 0) {
        int len = std::min(256, c.width - col);
        int64_t save = c.pos;
        raw = ReadNibbles(c, len, blen) != 0;
        bits.Start(c, len);
        // Even and odd columns have separate predictors because neighbouring sites differ in
        // colour. Both restart at 0 in each block, so blocks decode independently within a row.
        pred[0] = pred[1] = 0;
        // The bytes read as lengths were really pixels, so the position returns to the block
        // start. This also undoes the two bytes that Start may have taken.
        if (raw) RawSeek(c, save);
      }
      int64_t value;
      if (raw) {
        // Eight 12-bit samples are packed in six 16-bit words. Samples 2 to 7 are the low 12 bits
        // of words 0 to 5; samples 0 and 1 are assembled from the top nibbles of the even and the
        // odd words. If words 0, 2 and 4 start with the hex digits A, B and C, sample 0 is 0xABC.
        if ((col & 7) == 0) {
          uint8_t b[12];
          RawRead(c, b, 12);
          for (int i = 0; i < 6; ++i) w[i] = unsigned(b[2 * i] << 8 | b[2 * i + 1]);
        }
        int m = col & 7;
        if (m == 0)
          value = (w[0] >> 12) << 8 | (w[2] >> 12) << 4 | w[4] >> 12;
        else if (m == 1)
          value = (w[1] >> 12) << 8 | (w[3] >> 12) << 4 | w[5] >> 12;
        else
          value = w[m - 2] & 0xFFF;
      } else {
        pred[col & 1] += bits.Diff(c, blen[col & 255]);
        value = pred[col & 1];
      }
      RawStore(c, row, col, CurveAt(curve, value) << 2);
    }
  }
}

// Decodes 2x2 pixel groups from six differences: four luma values, then one cb and one cr shared
// by the group. The ReadNibbles result is ignored because this format has no packed fallback here,
// so lengths of 13 to 15 are used as they are.
void KodakYccLoadRaw(CameraRawContext& c) {
  std::vector<uint16_t> curve = ReadKodakCurve(c);
  uint8_t blen[384];
  TKodakBits bits;
  int at = 0;
  int64_t y[4] = {}, cb = 0, cr = 0;
  for (int row = 0; row < c.height; row += 2) {
    if (RawExhausted(c, 8)) break;
    RawRowProgress(c, row, c.height);
    for (int col = 0; col < c.width; col += 2) {
      if ((col & 127) == 0) {
        // Two columns need six lengths, so 128 columns need 384, the size of blen. A shorter last
        // block is rounded to a multiple of 4: 10 remaining columns give 33 & ~3 = 32, which
        // covers the 30 lengths in use.
        int len = std::min(((c.width - col + 1) * 3) & ~3, 384);
        ReadNibbles(c, len, blen);
        at = 0;
        bits.Start(c, len);
        // y[0] and y[2] need no reset, as they are computed from y[1] and y[3] before being read.
        y[1] = y[3] = cb = cr = 0;
      }
      int d[6];
      for (int& v : d) v = bits.Diff(c, at < 384 ? blen[at++] : 0);
      // Luma is chained along each of the two rows, and y[1] and y[3] carry over to the next
      // group. With y[1] at 100, differences of 5 and -3 give 105 and then 102.
      y[0] = d[0] + y[1];
      y[1] = d[1] + y[0];
      y[2] = d[2] + y[3];
      y[3] = d[3] + y[2];
      cb += d[4];
      cr += d[5];
      for (int i = 0; i < 4; ++i) {
        int64_t rgb[3] = {y[i] + cr, y[i], y[i] + cb};
        for (int ch = 0; ch < 3; ++ch)
          if (rgb[ch] > 0) RawStoreColor(c, row + i / 2, col + (i & 1), ch, CurveAt(curve, rgb[ch]) << 2);
      }
    }
  }
}

namespace {

// (depth, value) pairs of the 18 DC40/DC50 trees, one after another.
const int Dc4050Pairs[][2] = {
    {1, 1},   {2, 3},   {3, 4},  {4, 2},   {5, 7},   {6, 5},  {7, 6},  {7, 8},  {1, 0},   {2, 1},  {3, 3},  {4, 4},
    {5, 2},   {6, 7},   {7, 6},  {8, 5},   {8, 8},   {2, 1},  {2, 3},  {3, 0},  {3, 2},   {3, 4},  {4, 6},  {5, 5},
    {6, 7},   {6, 8},   {2, 0},  {2, 1},   {2, 3},   {3, 2},  {4, 4},  {5, 6},  {6, 7},   {7, 5},  {7, 8},  {2, 1},
    {2, 4},   {3, 0},   {3, 2},  {3, 3},   {4, 7},   {5, 5},  {6, 6},  {6, 8},  {2, 3},   {3, 1},  {3, 2},  {3, 4},
    {3, 5},   {3, 6},   {4, 7},  {5, 0},   {5, 8},   {2, 3},  {2, 6},  {3, 0},  {3, 1},   {4, 4},  {4, 5},  {4, 7},
    {5, 2},   {5, 8},   {2, 4},  {2, 7},   {3, 3},   {3, 6},  {4, 1},  {4, 2},  {4, 5},   {5, 0},  {5, 8},  {2, 6},
    {3, 1},   {3, 3},   {3, 5},  {3, 7},   {3, 8},   {4, 0},  {5, 2},  {5, 4},  {2, 0},   {2, 1},  {3, 2},  {3, 3},
    {4, 4},   {4, 5},   {5, 6},  {5, 7},   {4, 8},   {1, 0},  {2, 2},  {2, -2}, {1, -3},  {1, 3},  {2, -17}, {2, -5},
    {2, 5},   {2, 17},  {2, -7}, {2, 2},   {2, 9},   {2, 18}, {2, -18}, {2, -9}, {2, -2}, {2, 7},  {2, -28}, {2, 28},
    {3, -49}, {3, -9},  {3, 9},  {4, 49},  {5, -79}, {5, 79}, {2, -1}, {2, 13}, {2, 26},  {3, 39}, {4, -16}, {5, 55},
    {6, -37}, {6, 76},  {2, -26}, {2, -13}, {2, 1},  {3, -39}, {4, 16}, {5, -55}, {6, -76}, {6, 37}};

}  // namespace

// Decodes bands of four rows. Channel 0 covers the sites where row plus column is even; channels 1
// and 2 cover the rest and are first stored as offsets around 2048, which the loop at the end of
// each band turns into real values.
void KodakDc4050LoadRaw(CameraRawContext& c) {
  // Keeps half at 384 or less, so that the predictor's access to x + 1 stays inside the 386
  // entries of a line.
  if (c.width / 2 + 1 > 385 || c.width <= 0) return;
  PoolReset(c);
  const int pairCount = int(sizeof Dc4050Pairs / sizeof Dc4050Pairs[0]);
  int pos = 0;
  for (int t = 0; t < 18; ++t) c.kodakTrees[t] = MakePairTree(c, Dc4050Pairs, pairCount, pos, 0);
  c.kodakTreesBuilt = true;
  const bool dc40 = c.model[0] && c.model[1] && c.model[2] == '4';
  // Trees 0 to 8 give the next block type, chosen by the previous type; 9 gives run lengths, 10
  // run corrections and 11 to 17 the refinements for types 1 to 7. Number 18 is not a tree but a
  // literal read straight from the bits, placed mid-step: a raw 3 becomes 28 with 5 bits or 14
  // with 6.
  auto token = [&](int t) -> int {
    if (t == 18) return dc40 ? int(ReadBits(c, 5)) * 8 + 4 : int(ReadBits(c, 6)) * 4 + 2;
    if (t < 0 || t > 17) return 0;
    return DecodeSymbol(c, c.kodakTrees[t]);
  };
  std::vector<int16_t> store(3 * 3 * 386, 2048);
  auto B = [&](int ch, int y, int x) -> int16_t& { return store[size_t((ch * 3 + y) * 386 + x)]; };
  int last[3] = {16, 16, 16};
  ReadBits(c, -1);
  const int half = c.width / 2;
  for (int row = 0; row < c.height; row += 4) {
    if (RawExhausted(c, 8)) break;
    RawRowProgress(c, row, c.height);
    int mul[3];
    for (int& m : mul) m = int(ReadBits(c, 6));
    for (int ch = 0; ch < 3; ++ch) {
      // A band multiplier of 0 has no meaning: decoding stops there.
      if (mul[ch] == 0) return;
      // Carried lines are still scaled by the previous band's multiplier, so they are rescaled by
      // mul / last before serving as predictors. From 16 to 32, v is 256 * 32 = 8192, and a stored
      // 2048 becomes 2048 * 8192 >> 12 = 4096. The division is sound because a multiplier of 0 has
      // already ended decoding.
      int64_t v = int64_t((0x1000000 / last[ch] + 0x7FF) >> 12) * mul[ch];
      int s = v > 65564 ? 10 : 12;
      int64_t x0 = (int64_t(1) << (s - 1)) - 1;
      v <<= 12 - s;
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 386; ++x) B(ch, y, x) = int16_t((B(ch, y, x) * v + x0) >> s);
      last[ch] = mul[ch];
      auto P = [&](int y, int x) -> int {
        if (ch > 0) return (B(ch, y - 1, x) + B(ch, y, x + 1)) / 2;
        return (B(ch, y - 1, x + 1) + 2 * B(ch, y - 1, x) + B(ch, y, x + 1)) / 4;
      };
      // Channel 0 has twice as many sites as either of the others, so it needs two passes of two
      // lines to fill the band.
      const int passes = ch == 0 ? 2 : 1;
      for (int pass = 0; pass < passes; ++pass) {
        // The entry just past the right end seeds the prediction. After the scaling by 16 / mul
        // below it stands for 2048, the middle level.
        B(ch, 1, half) = B(ch, 2, half) = int16_t(mul[ch] << 7);
        int tree = 1;
        int col = half;
        while (col > 0) {
          if (RawExhausted(c, 8)) return;
          tree = token(tree);
          if (tree) {
            col -= 2;
            for (int y = 1; y <= 2; ++y)
              for (int x = col + 1; x >= col; --x) {
                // When half is odd the last block begins at column -1. That column is skipped
                // without reading a token, which keeps the bit stream in step.
                if (x < 0) continue;
                B(ch, y, x) = int16_t(tree == 8 ? token(18) * mul[ch] : token(tree + 10) * 16 + P(y, x));
              }
          } else {
            int nreps;
            do {
              // Type 0 is a run of blocks taken from prediction alone. A count of 9 means eight
              // blocks followed by another count. With two or fewer columns left no count is read
              // and a single block is done.
              nreps = col > 2 ? token(9) + 1 : 1;
              for (int rep = 0; rep < 8 && rep < nreps && col > 0; ++rep) {
                col -= 2;
                for (int y = 1; y <= 2; ++y)
                  for (int x = col + 1; x >= col; --x)
                    if (x >= 0) B(ch, y, x) = int16_t(P(y, x));
                // After every second block of a run, one shared correction is added to the four
                // entries of that block.
                if (rep & 1) {
                  int diff = token(10) << 4;
                  for (int y = 1; y <= 2; ++y)
                    for (int x = col + 1; x >= col; --x)
                      if (x >= 0) B(ch, y, x) = int16_t(B(ch, y, x) + diff);
                }
              }
            } while (nreps == 9);
          }
        }
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < half; ++x) {
            int val = (B(ch, y + 1, x) * 16) / mul[ch];
            if (val < 0) val = 0;
            if (ch > 0)
              RawStore(c, row + 2 * y + ch - 1, 2 * x + 2 - ch, unsigned(val));
            else
              RawStore(c, row + 2 * pass + y, 2 * x + y, unsigned(val));
          }
        if (ch == 0)
          for (int i = 384; i >= 0; --i) B(0, 0, i + 1) = B(0, 2, i);
        else
          for (int i = 0; i < 386; ++i) B(ch, 0, i) = B(ch, 2, i);
      }
    }
    // Left and right neighbours in row order: across a row's end they are
    // the last pixel of the row above and the first of the row below.
    auto linear = [&](int64_t n) -> int {
      if (n < 0 || n >= int64_t(c.height) * c.width) return 0;
      return int(RawGet(c, n / c.width, n % c.width));
    };
    for (int r = row; r < row + 4 && r < c.height; ++r)
      for (int x = 0; x < c.width; ++x) {
        if (((x + r) & 1) == 0) continue;
        const int64_t n = int64_t(r) * c.width + x;
        // The stored value is an offset from the mean of the horizontal neighbours, in steps of 2,
        // with 2048 meaning none. A stored 2148 between 1000 and 1100 gives 100 * 2 + 1050 = 1250.
        // Within the row those neighbours are channel 0 sites, which this loop leaves unchanged,
        // so it can work in place.
        int v = (int(RawGet(c, r, x)) - 2048) * 2 + (linear(n - 1) + linear(n + 1)) / 2;
        RawStore(c, r, x, unsigned(std::max(v, 0)));
      }
  }
}

// Two keys are used in turn: the first, read from the file, unscrambles a 40-byte header, and that
// header holds the second, which unscrambles the pixels.
void SonyF828LoadRaw(CameraRawContext& c) {
  RawSeek(c, 200896);
  int n = RawByte(c);
  // One byte has already been read, so this lands 4 * n bytes past the position of that byte.
  RawSkip(c, int64_t(n) * 4 - 1);
  // Big-endian order, set before Get4 because the key is read with it.
  c.byteOrder = 0x4D4D;
  uint32_t key = Get4(c);
  uint32_t pad[128];
  int p = 0;
  // Fills entries 0 to 126 and leaves p at 127; the first descramble step writes entry 127 from
  // entries 0 and 64.
  auto seed = [&](uint32_t k) {
    uint32_t x = k;
    for (int i = 0; i < 4; ++i) pad[i] = x = x * 48828125u + 1u;
    pad[3] = pad[3] << 1 | (pad[0] ^ pad[2]) >> 31;
    for (int i = 4; i < 127; ++i) pad[i] = (pad[i - 4] ^ pad[i - 2]) << 1 | (pad[i - 3] ^ pad[i - 1]) >> 31;
    p = 127;
  };
  // The pad entries are applied as big-endian bytes over the data.
  auto descramble = [&](uint8_t* data, int64_t words) {
    for (int64_t i = 0; i < words; ++i) {
      // The pad is a 128-entry ring that is overwritten as it is used, so its state depends on all
      // words processed since the last seed.
      uint32_t e = pad[p & 127] = pad[(p + 1) & 127] ^ pad[(p + 65) & 127];
      ++p;
      data[4 * i + 0] ^= uint8_t(e >> 24);
      data[4 * i + 1] ^= uint8_t(e >> 16);
      data[4 * i + 2] ^= uint8_t(e >> 8);
      data[4 * i + 3] ^= uint8_t(e);
    }
  };
  uint8_t head[40];
  RawSeek(c, 164600);
  RawRead(c, head, 40);
  seed(key);
  descramble(head, 10);
  // Four shifts push out the old key entirely. Bytes 22 to 25 are read as little-endian: 01 02 03
  // 04 gives 0x04030201.
  for (int i = 25; i >= 22; --i) key = key << 8 | head[i];
  if (c.rawWidth <= 0) return;
  // The column loop below runs over 3343 columns whatever rawWidth says, so the buffer must be at
  // least that wide; columns beyond rawWidth read as 0.
  const int64_t cols = std::max<int64_t>(c.rawWidth, 3343);
  std::vector<uint8_t> data(size_t(cols) * 2 + 4);
  RawSeek(c, 862144);
  int64_t blackSum = 0;
  for (int row = 0; row < c.height; ++row) {
    if (RawExhausted(c)) break;
    RawRowProgress(c, row, c.height);
    std::fill(data.begin(), data.end(), uint8_t(0));
    RawRead(c, data.data(), int64_t(c.rawWidth) * 2);
    // Seeded once for the whole image. The pad then runs on from row to row, so rows must be
    // processed in order and none skipped.
    if (row == 0) seed(key);
    descramble(data.data(), c.rawWidth / 2);
    for (int col = 0; col < 3343; ++col) {
      unsigned v = unsigned(data[size_t(col) * 2] << 8 | data[size_t(col) * 2 + 1]);
      int64_t x = int64_t(col) - c.leftMargin;
      if (x >= 0 && x < c.width)
        RawStore(c, row, x, v);
      else
        blackSum += v;
    }
  }
  if (c.width < 3343) {
    if (c.height > 0) c.black = int(blackSum / (int64_t(3343 - c.width) * c.height));
  }
}

// Each pixel holds three Huffman-coded differences, one per channel. A decoded leaf is an index
// into the diff table, not the difference itself.
void FoveonTreeLoadRaw(CameraRawContext& c) {
  int diff[1024];
  std::vector<uint32_t> codes(1024);
  RawSeek(c, 260);
  for (int& d : diff) d = int16_t(Get2(c));
  for (auto& code : codes) code = Get4(c);
  PoolReset(c);
  const int root = MakeCodeTree(c, codes.data());
  uint32_t buffer = 0;
  int bitPos = 0;
  for (int row = 0; row < c.rawHeight; ++row) {
    if (RawExhausted(c, 8)) break;
    RawRowProgress(c, row, c.rawHeight);
    int pred[3] = {0, 0, 0};
    // bitPos is the index of the last bit used, so 0 means the 32-bit word was used up exactly; in
    // that case one more word is skipped before the next row. Setting it to 0 afterwards drops
    // leftover bits and makes the row start with a fresh word.
    if (row > 0 && bitPos == 0) Get4(c);
    bitPos = 0;
    for (int col = 0; col < c.rawWidth; ++col) {
      for (int ch = 0; ch < 3; ++ch) {
        int node = root;
        // A node whose first child is negative is a leaf. Bits are taken from the highest down, in
        // words of four big-endian bytes.
        while (node >= 0 && c.pool[size_t(node)].child[0] >= 0) {
          if (bitPos == 0) {
            for (int i = 0; i < 4; ++i) buffer = (buffer << 8) + unsigned(RawByte(c));
            bitPos = 31;
          } else {
            --bitPos;
          }
          node = c.pool[size_t(node)].child[(buffer >> bitPos) & 1];
        }
        int leaf = node >= 0 ? c.pool[size_t(node)].leaf : 0;
        // The sum wraps to 16 signed bits, so 32767 + 2 becomes -32767. The mask keeps the index
        // inside the 1024 entries of diff.
        pred[ch] = int(int16_t(uint16_t(pred[ch] + diff[leaf & 1023])));
      }
      int64_t y = int64_t(row) - c.topMargin, x = int64_t(col) - c.leftMargin;
      // Zero and negative predictions are not stored but still carry on as the base for the next
      // pixel.
      for (int ch = 0; ch < 3; ++ch)
        if (int16_t(pred[ch]) > 0) RawStoreColor(c, y, x, ch, unsigned(pred[ch]));
    }
  }
}
