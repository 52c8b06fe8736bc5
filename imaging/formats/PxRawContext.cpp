/*
 * Gives the decoders a byte, number and bit view of a stream, plus the code trees to decode
 * symbols with. The position in the context is separate from the stream's own, which streamPos
 * tracks, -1 meaning unknown; the stream is moved only when data must be fetched. ReadBits draws
 * on RawByte, and DecodeSymbol draws on ReadBits while walking nodes that the tree builders took
 * from the pool. PoolReset makes all earlier roots invalid.
 */
#include "imaging/formats/PxRawContext.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/core/Streams.h"

void RawAttach(CameraRawContext& c, TStream& stream) {
  c.stream = &stream;
  c.size = stream.Size();
  c.pos = 0;
  c.streamPos = -1;
  c.rbufStart = 0;
  c.rbufLen = 0;
}

// Bits already held by the bit reader survive a seek, so ReadBits(c, -1) must follow before bits
// are read at the new place.
void RawSeek(CameraRawContext& c, int64_t position) { c.pos = position; }

int64_t RawRead(CameraRawContext& c, uint8_t* buf, int64_t count) {
  if (count <= 0) return 0;
  // Whole range inside the read buffer.
  const int64_t off = c.pos - c.rbufStart;
  if (off >= 0 && off + count <= c.rbufLen) {
    std::memcpy(buf, c.rbuf.data() + off, size_t(count));
    c.pos += count;
    return count;
  }
  // Short reads go through RawByte, which fills the read buffer, so the small fields that follow
  // are served from memory. Longer ones go straight to the caller's buffer.
  if (count <= 16) {
    int64_t got = 0;
    for (int64_t i = 0; i < count; ++i) {
      const bool inside = c.pos >= 0 && c.pos < c.size;
      buf[i] = uint8_t(RawByte(c));
      got += inside ? 1 : 0;
    }
    return got;
  }
  std::memset(buf, 0, size_t(count));
  int64_t got = 0;
  int64_t start = c.pos;
  int64_t end = c.pos + count;
  // The position moves by the full count even when bytes are missing, which lets RawExhausted
  // notice the overrun.
  c.pos = end;
  if (!c.stream || end <= 0 || start >= c.size) return 0;
  int64_t from = std::max<int64_t>(start, 0);
  int64_t to = std::min(end, c.size);
  if (c.streamPos != from) {
    c.stream->Seek(from, soBeginning);
    c.streamPos = from;
  }
  while (from + got < to) {
    // A start before 0 leaves its leading bytes zero: from position -4 the first stream byte goes
    // to buf[4].
    int64_t n = c.stream->Read(buf + (from - start) + got, to - from - got);
    if (n <= 0) break;
    got += n;
  }
  c.streamPos = from + got;
  if (from + got < to) c.streamPos = -1;
  return got;
}

int RawByteSlow(CameraRawContext& c) {
  if (!c.stream || c.pos < 0 || c.pos >= c.size) {
    ++c.pos;
    return 0;
  }
  constexpr int64_t chunk = 8192;
  if (c.rbuf.size() != size_t(chunk)) c.rbuf.resize(size_t(chunk));
  const int64_t want = std::min(chunk, c.size - c.pos);
  if (c.streamPos != c.pos) c.stream->Seek(c.pos, soBeginning);
  int64_t got = 0;
  while (got < want) {
    int64_t n = c.stream->Read(c.rbuf.data() + got, want - got);
    if (n <= 0) break;
    got += n;
  }
  // After a short read the stream's position is not relied on.
  c.streamPos = got == want ? c.pos + got : -1;
  c.rbufStart = c.pos;
  c.rbufLen = got;
  if (got == 0) {
    ++c.pos;
    return 0;
  }
  ++c.pos;
  return c.rbuf[0];
}

uint32_t Get2(CameraRawContext& c) {
  uint8_t b[2];
  RawRead(c, b, 2);
  if (c.byteOrder == 0x4949) return uint32_t(b[0] | b[1] << 8);
  return uint32_t(b[0] << 8 | b[1]);
}

uint32_t Get4(CameraRawContext& c) {
  uint8_t b[4];
  RawRead(c, b, 4);
  if (c.byteOrder == 0x4949) return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

void RawStore(CameraRawContext& c, int64_t row, int64_t col, unsigned v) {
  if (row < 0 || col < 0 || row >= c.height || col >= c.width) return;
  RawStoreColor(c, row, col, RawColor(c, int(row), int(col)), v);
}

void RawStoreColor(CameraRawContext& c, int64_t row, int64_t col, int ch, unsigned v) {
  if (row < 0 || col < 0 || row >= c.height || col >= c.width) return;
  size_t index = size_t(row >> c.shrink) * size_t(c.iwidth) + size_t(col >> c.shrink);
  // The column needs its own test, since one beyond iwidth could still give a valid index in the
  // next row. With shrink 1, sensor pixel (5, 8) lands in (2, 4).
  if (index >= c.image.size() || (col >> c.shrink) >= c.iwidth) return;
  c.image[index][ch & 3] = uint16_t(v);
}

void RawRowProgress(CameraRawContext& c, int row, int rows) {
  if (c.progress && rows > 0) c.progress(int(row * (100.0 / rows / 2)));
}

void RawAllocImage(CameraRawContext& c) {
  c.iheight = (c.height + c.shrink) >> c.shrink;
  c.iwidth = (c.width + c.shrink) >> c.shrink;
  try {
    c.image.assign(size_t(std::max(c.iheight, 0)) * size_t(std::max(c.iwidth, 0)), {0, 0, 0, 0});
  } catch (const std::bad_alloc&) {
    throw EPxRawException(": Out of memory in LoadCameraRaw()");
  }
}

void RawOutOfMemory(const char* routine) { throw EPxRawException(std::string(": Out of memory in ") + routine); }

// Takes bits from the buffer first and refills it to at least 25 afterwards, so it must be primed
// with -1 before the first real read. With 28 bits held and n = 5, the shift by 4 drops the used
// bits, 23 remain, and one byte brings the count to 31. The position therefore runs ahead of the
// bits used.
unsigned ReadBits(CameraRawContext& c, int n) {
  unsigned result = 0;
  if (n == 0) return 0;
  if (n == -1) {
    c.bitBuf = 0;
    c.bitCount = 0;
  } else if (n > 0) {
    if (n > 25) n = 25;
    result = (c.bitBuf << ((32 - c.bitCount) & 31)) >> ((32 - n) & 31);
    if (c.bitCount == 0) result = 0;
    c.bitCount -= n;
  }
  while (c.bitCount < 25) {
    int b = RawByte(c);
    c.bitBuf = (c.bitBuf << 8) | unsigned(b);
    // In such data a stuffed byte follows each 0xFF and is dropped.
    if (b == 0xFF && c.zeroAfterFF) RawByte(c);
    c.bitCount += 8;
  }
  return result;
}

void PoolReset(CameraRawContext& c) {
  std::fill(c.pool.begin(), c.pool.end(), TRawNode{});
  c.freeNode = 0;
  c.secondRoot = 0;
}

int PoolTake(CameraRawContext& c) {
  if (c.freeNode >= RawPoolNodes) throw EPxRawException(": decoder table overflow");
  return c.freeNode++;
}

namespace {

// Finds the code length of the next unused symbol by adding up counts until they exceed leaf, and
// splits until that level is reached. Counts 0, 2, 1 give lengths 2, 2, 3. The 0 branch must be
// built first because leaf advances along the way.
int JpegTreeNode(CameraRawContext& c, const uint8_t* table, int tableSize, int level, int& leaf) {
  int node = PoolTake(c);
  int sum = 0, next = 0;
  while (sum <= leaf && next < 16) sum += next < tableSize ? table[next++] : (next++, 0);
  if (sum > leaf) {
    if (level < next) {
      int a = JpegTreeNode(c, table, tableSize, level + 1, leaf);
      int b = JpegTreeNode(c, table, tableSize, level + 1, leaf);
      c.pool[node].child[0] = int16_t(a);
      c.pool[node].child[1] = int16_t(b);
    } else {
      int at = 16 + leaf++;
      c.pool[node].leaf = at < tableSize ? table[at] : 0;
    }
  }
  return node;
}

// Splits each prefix until it equals an entry, whose index becomes the leaf. Prefix 10 of length 2
// leads to 100 and 101 of length 3. Prefixes that match nothing keep splitting, so a table with
// large gaps can exhaust the pool.
int CodeTreeNode(CameraRawContext& c, const uint32_t* codes, uint32_t code) {
  int node = PoolTake(c);
  if (code != 0) {
    for (int i = 0; i < 1024; ++i)
      if (codes[i] == code) {
        c.pool[node].leaf = i;
        return node;
      }
  }
  uint32_t len = code >> 27;
  if (len > 26) return node;
  uint32_t next = ((len + 1) << 27) | ((code & 0x3FFFFFF) << 1);
  int a = CodeTreeNode(c, codes, next);
  int b = CodeTreeNode(c, codes, next + 1);
  c.pool[node].child[0] = int16_t(a);
  c.pool[node].child[1] = int16_t(b);
  return node;
}

}  // namespace

int MakeJpegTree(CameraRawContext& c, const uint8_t* table, int tableSize, int& root) {
  int leaf = 0;
  root = JpegTreeNode(c, table, tableSize, 0, leaf);
  return std::min(16 + leaf, tableSize);
}

// Pairs are listed from left to right: depths 1, 2, 2 give the codes 0, 10, 11. Past the end of
// the list a leaf of 0 is made.
int MakePairTree(CameraRawContext& c, const int (*pairs)[2], int pairCount, int& pos, int level) {
  int node = PoolTake(c);
  int depth = pos < pairCount ? pairs[pos][0] : 0;
  if (level < depth) {
    int a = MakePairTree(c, pairs, pairCount, pos, level + 1);
    int b = MakePairTree(c, pairs, pairCount, pos, level + 1);
    c.pool[node].child[0] = int16_t(a);
    c.pool[node].child[1] = int16_t(b);
  } else {
    c.pool[node].leaf = pos < pairCount ? pairs[pos][1] : 0;
    ++pos;
  }
  return node;
}

int MakeCodeTree(CameraRawContext& c, const uint32_t* codes) { return CodeTreeNode(c, codes, 0); }

// A root without children returns its leaf without using a bit.
int DecodeSymbol(CameraRawContext& c, int root) {
  int node = root;
  while (node >= 0 && c.pool[node].child[0] >= 0) node = c.pool[node].child[ReadBits(c, 1) ? 1 : 0];
  return node >= 0 ? c.pool[node].leaf : 0;
}

bool SignedDiff(CameraRawContext& c, int root, int& diff) {
  int len = DecodeSymbol(c, root);
  if (len < 0 || len > 16) {
    diff = 0;
    return false;
  }
  // A leading 0 bit means negative: with length 3, bits 101 give 5 and 010 give 2 - 7 = -5.
  diff = SignedBits(ReadBits(c, len), len);
  return true;
}
