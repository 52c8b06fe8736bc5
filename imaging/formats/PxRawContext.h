// Camera RAW decoding: the decoding context shared by the container parsers
// and the sensor-data decoders, the reading primitives, the bit reader and
// the Huffman node pool.
//
// A context is one record that a call creates, uses and drops: nothing here
// is static, so calls on different threads never meet. All reads go through
// the context's position (64-bit); bytes before position 0 or past the end of
// the stream read as 0, never as stale buffer contents. Decoders that have
// consumed the whole stream stop; rows they did not reach stay 0.
//
// Failures of the decoders (out of memory, a Huffman tree larger than the
// pool, a JPEG of the wrong size) raise EPxRawException with the texts the
// reader reports; damaged data never reads or writes outside its buffers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/Exceptions.h"

class TStream;

QUILLET_DECLARE_EXCEPTION(EPxRawException, Exception);

struct CameraRawContext;
using TRawLoader = void (*)(CameraRawContext&);

// Sides above this, or areas above RawMaxPixels, are refused: three times the
// largest camera the reader knows.
constexpr int RawMaxSide = 65535;
constexpr int64_t RawMaxPixels = int64_t(1) << 26;
constexpr int RawPoolNodes = 2048;

struct TRawNode {
  int16_t child[2] = {-1, -1};  // -1: no child
  int32_t leaf = 0;
};

struct CameraRawContext {
  std::vector<std::array<uint16_t, 4>> image;  // iheight x iwidth pixels
  TStream* stream = nullptr;
  uint16_t byteOrder = 0x4D4D;
  char make[64] = {};
  char model[64] = {};
  char model2[64] = {};
  uint32_t timestamp = 0;
  uint32_t dataOffset = 0;
  uint32_t curveOffset = 0;
  uint32_t curveLength = 0;
  int32_t tiffCompression = 0;
  int32_t kodakColorFormat = 0;
  int32_t rawHeight = 0, rawWidth = 0;
  int32_t topMargin = 0, leftMargin = 0;
  int32_t height = 0, width = 0;
  int32_t colors = 3;
  int32_t black = 0;
  int32_t maximum = 0x4000;
  int32_t iheight = 0, iwidth = 0, shrink = 0;
  int32_t isCanon = 0, isCMY = 0, isFoveon = 0, useMatrix = 0;
  int32_t trim = 0;
  int32_t flip = 0;
  int32_t xmag = 1, ymag = 1;
  int32_t zeroAfterFF = 0;
  uint32_t filters = 0x94949494u;
  uint16_t whiteSample[8][8] = {};
  TRawLoader loadRaw = nullptr;
  float gamma = 0.6f, brightness = 1.0f, redScale = 1.0f, blueScale = 1.0f;
  int32_t fourColorRGB = 0, documentMode = 0, quickInterpolate = 0, autoWhiteBalance = 0,
          cameraWhiteBalance = 0, useSecondary = 0;
  float cameraRed = 0, cameraBlue = 0;
  float preMul[4] = {1, 1, 1, 1};
  float matrix[3][4] = {};
  // Canon CRW Huffman table choice (heap record 0x1835).
  int32_t canonTable = 0;

  // Bit reader.
  uint32_t bitBuf = 0;
  int32_t bitCount = 0;
  // Huffman node pool.
  std::vector<TRawNode> pool = std::vector<TRawNode>(RawPoolNodes);
  int32_t freeNode = 0;
  int32_t secondRoot = 0;
  int32_t kodakTrees[19] = {};
  bool kodakTreesBuilt = false;

  uint8_t fujiRotate = 0;
  // Progress in percent; may be empty.
  std::function<void(int)> progress;

  // Stream reading state: the logical position may lie anywhere.
  int64_t pos = 0;
  int64_t size = 0;
  int64_t streamPos = -1;
  // Read buffer of the single-byte reads: stream bytes [rbufStart, +rbufLen).
  std::vector<uint8_t> rbuf;
  int64_t rbufStart = 0;
  int64_t rbufLen = 0;
};

// Binds the stream (read from its position 0 logically); size is taken now.
void RawAttach(CameraRawContext& c, TStream& stream);

// Reading primitives. Bytes outside the stream read as 0.
void RawSeek(CameraRawContext& c, int64_t position);
inline void RawSkip(CameraRawContext& c, int64_t count) { RawSeek(c, c.pos + count); }
// Reads count bytes into buf (zero-filled where the stream has none); returns
// the number of bytes that came from the stream.
int64_t RawRead(CameraRawContext& c, uint8_t* buf, int64_t count);
int RawByteSlow(CameraRawContext& c);
inline int RawByte(CameraRawContext& c) {
  const int64_t off = c.pos - c.rbufStart;
  if (off >= 0 && off < c.rbufLen) {
    ++c.pos;
    return c.rbuf[size_t(off)];
  }
  return RawByteSlow(c);
}
uint32_t Get2(CameraRawContext& c);
uint32_t Get4(CameraRawContext& c);
// True once the position has passed the end by more than slack bytes.
inline bool RawExhausted(const CameraRawContext& c, int64_t slack = 0) { return c.pos > c.size + slack; }

// Colour index of sensor pixel (row, col).
inline int RawColor(const CameraRawContext& c, int row, int col) {
  return int((c.filters >> ((((row << 1) & 14) + (col & 1)) << 1)) & 3);
}
// Stores v at sensor (row, col) of the used area; positions outside it are
// ignored.
void RawStore(CameraRawContext& c, int64_t row, int64_t col, unsigned v);
// Stores v into colour ch of the pixel (row, col); outside is ignored.
void RawStoreColor(CameraRawContext& c, int64_t row, int64_t col, int ch, unsigned v);
// Reports decoder progress for row of rows.
void RawRowProgress(CameraRawContext& c, int row, int rows);
// Allocates the zero-filled working image for height x width (shrink set).
void RawAllocImage(CameraRawContext& c);
// Raises ": Out of memory in <routine>".
[[noreturn]] void RawOutOfMemory(const char* routine);

// Bit reader: n = -1 resets and fills, n = 0 returns 0.
unsigned ReadBits(CameraRawContext& c, int n);

// Node pool.
void PoolReset(CameraRawContext& c);
int PoolTake(CameraRawContext& c);
// Builds a tree from a JPEG-style table (16 counts then the symbols) held in
// table[0..tableSize). Returns the number of table bytes used.
int MakeJpegTree(CameraRawContext& c, const uint8_t* table, int tableSize, int& root);
// Builds a tree from (depth, value) pairs starting at pairs[pos]; pos moves on.
int MakePairTree(CameraRawContext& c, const int (*pairs)[2], int pairCount, int& pos, int level);
// Builds the tree of 1024 codes (length in the top 5 bits).
int MakeCodeTree(CameraRawContext& c, const uint32_t* codes);
// Decodes one symbol starting at root.
int DecodeSymbol(CameraRawContext& c, int root);
// Signed difference whose bit length is the symbol decoded from root; returns
// false (and stops decoding) for lengths above 16.
bool SignedDiff(CameraRawContext& c, int root, int& diff);
// Signed value of len bits.
inline int SignedBits(unsigned bits, int len) {
  if (len == 0) return 0;
  int d = int(bits);
  if ((d & (1 << (len - 1))) == 0) d -= (1 << len) - 1;
  return d;
}

// Container parsing and camera identification (steps 1-5: header tests,
// TIFF/Exif/maker note, CIFF, MRW, Phase One, Rollei, Nucore, Fuji, Foveon,
// the file-size table and name normalisation). 0 on success, 1 when the file
// is not recognised. Leaves the position undefined.
int IdentifyCameraContainer(CameraRawContext& c);

// The data the chosen decoder needs to fill the whole picture: where it starts
// at the earliest and the fewest bytes it can take from there (the exact count
// for packed and unpacked layouts; for Huffman-coded ones every sample in its
// shortest code). bytes 0: no bound known. Moves the position.
struct TRawDataNeed {
  int64_t start = 0;
  int64_t bytes = 0;
};
TRawDataNeed RawLeastData(CameraRawContext& c);

// Huffman-coded decoders.
bool CanonLowbitsTest(CameraRawContext& c);
// Bits of the shortest Canon CRW block: its first symbol and the end code,
// each in the shortest code of its table.
int CanonLeastBlockBits(const CameraRawContext& c);
void CanonCompressedLoadRaw(CameraRawContext& c);
void LjpegLoadRaw(CameraRawContext& c);
void NikonCompressedLoadRaw(CameraRawContext& c);
// The 4096-entry Kodak tone curve (identity unless the file stores one).
std::vector<uint16_t> ReadKodakCurve(CameraRawContext& c);

// Packed and unpacked layouts.
void Powershot600LoadRaw(CameraRawContext& c);
void PowershotA5LoadRaw(CameraRawContext& c);
void NikonPackedLoadRaw(CameraRawContext& c);
void Coolpix2100LoadRaw(CameraRawContext& c);
void Coolpix950LoadRaw(CameraRawContext& c);
void Packed12LoadRaw(CameraRawContext& c);
void UnpackedLoadRaw(CameraRawContext& c, int order, int shift);
void UnpackedBe16LoadRaw(CameraRawContext& c);
void UnpackedBeShr2LoadRaw(CameraRawContext& c);
void UnpackedBeShl2LoadRaw(CameraRawContext& c);
void UnpackedBeShl4LoadRaw(CameraRawContext& c);
void UnpackedLeShr2LoadRaw(CameraRawContext& c);
void OlympusInterlacedLoadRaw(CameraRawContext& c);
void EightBitLoadRaw(CameraRawContext& c);
void Casio5700LoadRaw(CameraRawContext& c);
void NucoreLoadRaw(CameraRawContext& c);
void ImaconIxpressLoadRaw(CameraRawContext& c);
void FinepixDiagonalLoadRaw(CameraRawContext& c, int ncol, int icol, int nrow);
void FinepixS5000LoadRaw(CameraRawContext& c);
void FinepixS7000LoadRaw(CameraRawContext& c);
void FinepixF700LoadRaw(CameraRawContext& c);
void FinepixS2proLoadRaw(CameraRawContext& c);
void PhaseoneLoadRaw(CameraRawContext& c);
void RolleiD530LoadRaw(CameraRawContext& c);

// Kodak and Sony.
void KodakEasyLoadRaw(CameraRawContext& c);
void KodakDc120UncompressedLoadRaw(CameraRawContext& c);
void KodakDc120JpegLoadRaw(CameraRawContext& c);
void KodakDcrLoadRaw(CameraRawContext& c);
void KodakYccLoadRaw(CameraRawContext& c);
void KodakDc4050LoadRaw(CameraRawContext& c);
void SonyF828LoadRaw(CameraRawContext& c);

// Foveon (X3) sensor data.
void FoveonTreeLoadRaw(CameraRawContext& c);
