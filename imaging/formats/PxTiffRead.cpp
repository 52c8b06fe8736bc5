// TIFF reader. The chain of IFDs is walked once per call; only the selected
// page's entries are loaded. Each strip (or tile) is read whole, decoded into
// a buffer of its rows of file samples (bounded by the rows it must hold, so
// no decoder can write past it), and the rows are then converted into the
// bitmap's pixel format.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imaging/formats/PxCcitt.h"
#include "imaging/formats/PxJpeg.h"
#include "imaging/formats/PxTiff.h"
#include "imaging/formats/PxTiffLzw.h"
#include "imaging/io/PxColorSpaceRow.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/io/PxReadLimits.h"
#include "imaging/io/PxView.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxICC.h"
#include "imaging/model/PxImagingAnnot.h"
#include "imaging/model/PxMarkers.h"
#include "imaging/model/PxMask.h"
#include "imaging/model/PxPlatform.h"
#include "imaging/model/PxTagsHandler.h"
#include "platform/core/Streams.h"

namespace {

constexpr int TypeSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
// Blocks of metadata (XMP, IPTC, ICC, annotations, texts) larger than this
// are not read.
constexpr int64_t MaxMetaBlock = 64 << 20;

int SizeOfType(int type) { return type >= 1 && type <= 12 ? TypeSize[type] : (type == 13 ? 4 : 0); }

struct TEntry {
  uint16_t Tag = 0;
  uint16_t Type = 0;
  uint32_t Count = 0;
  uint8_t Raw[4] = {};  // the value field in file order
};

// Reads a TIFF of either byte order from a stream, every read checked
// against the stream's size.
class TTiffFile {
public:
  TTiffFile(TStream& s, int64_t base) : S(s), Base(base), Size(s.Size()) {}

  TStream& S;
  int64_t Base;
  int64_t Size;
  bool LE = true;

  uint16_t U16(const uint8_t* p) const {
    return LE ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
  }
  uint32_t U32(const uint8_t* p) const {
    return LE ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
              : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
  }
  // Exactly n bytes at absolute position pos, or false.
  bool ReadAt(int64_t pos, void* buf, int64_t n) {
    if (pos < 0 || n < 0 || pos > Size || n > Size - pos) return false;
    if (n == 0) return true;
    S.Seek(pos, soBeginning);
    return S.Read(buf, n) == n;
  }
  // Up to n bytes at pos (fewer when the stream ends); returns the count.
  int64_t ReadUpTo(int64_t pos, void* buf, int64_t n) {
    if (pos < 0 || pos >= Size || n <= 0) return 0;
    n = std::min(n, Size - pos);
    S.Seek(pos, soBeginning);
    const int64_t got = S.Read(buf, n);
    return got < 0 ? 0 : got;
  }

  // Byte length of an entry's data, or -1 for an unknown type or an
  // overflowing count.
  static int64_t DataSize(const TEntry& e) {
    const int sz = SizeOfType(e.Type);
    if (sz == 0) return -1;
    return int64_t(e.Count) * sz;
  }
  // The bytes of an entry's data (inline or at its offset), or false when
  // they do not lie inside the stream or exceed limit.
  bool EntryBytes(const TEntry& e, std::vector<uint8_t>& out, int64_t limit) {
    const int64_t n = DataSize(e);
    if (n < 0 || n > limit) return false;
    out.resize(size_t(n));
    if (n <= 4) {
      if (n > 0) std::memcpy(out.data(), e.Raw, size_t(n));
      return true;
    }
    return ReadAt(Base + U32(e.Raw), out.data(), n);
  }
  // Numbers of a BYTE, SHORT or LONG (or signed) entry, at most maxCount of
  // them; false when the data does not lie inside the stream.
  bool Numbers(const TEntry& e, std::vector<uint32_t>& out, uint32_t maxCount) {
    out.clear();
    const int sz = SizeOfType(e.Type);
    if (sz != 1 && sz != 2 && sz != 4) return false;
    if (e.Type == 2 || e.Type == 11) return false;
    const uint32_t n = std::min(e.Count, maxCount);
    std::vector<uint8_t> bytes;
    // The values lie in the entry when all of them fit there, also when
    // fewer are asked for.
    if (int64_t(e.Count) * sz <= 4) {
      bytes.assign(e.Raw, e.Raw + 4);
    } else {
      bytes.resize(size_t(n) * size_t(sz));
      if (!ReadAt(Base + U32(e.Raw), bytes.data(), int64_t(bytes.size()))) return false;
    }
    out.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* p = bytes.data() + size_t(i) * sz;
      out[i] = sz == 1 ? p[0] : sz == 2 ? U16(p) : U32(p);
    }
    return true;
  }
  uint32_t Number(const TEntry& e) {
    if (e.Type == 3 || e.Type == 8) return U16(e.Raw);
    if (e.Type == 1 || e.Type == 6 || e.Type == 7) return e.Raw[0];
    return U32(e.Raw);
  }
  // Value i of a numeric entry of any type (writers store rationals as
  // integers or floating-point numbers too); 0 when there is none.
  double Rational(const TEntry& e, uint32_t i) {
    if (i >= e.Count) return 0;
    switch (e.Type) {
      case 1: case 3: case 4: case 6: case 8: case 9: {
        std::vector<uint32_t> v;
        if (!Numbers(e, v, i + 1) || v.size() <= i) return 0;
        if (e.Type == 6) return int8_t(v[i]);
        if (e.Type == 8) return int16_t(v[i]);
        if (e.Type == 9) return int32_t(v[i]);
        return v[i];
      }
      case 11: {
        uint8_t b[4];
        if (e.Count == 1)
          std::memcpy(b, e.Raw, 4);
        else if (!ReadAt(Base + U32(e.Raw) + int64_t(i) * 4, b, 4))
          return 0;
        const uint32_t bits = U32(b);
        float v;
        std::memcpy(&v, &bits, 4);
        return std::isfinite(v) ? v : 0;
      }
      case 12: {
        uint8_t b[8];
        if (!ReadAt(Base + U32(e.Raw) + int64_t(i) * 8, b, 8)) return 0;
        const uint64_t bits = LE ? uint64_t(U32(b + 4)) << 32 | U32(b) : uint64_t(U32(b)) << 32 | U32(b + 4);
        double v;
        std::memcpy(&v, &bits, 8);
        return std::isfinite(v) ? v : 0;
      }
      default: break;
    }
    if (e.Type != 5 && e.Type != 10) return 0;
    uint8_t b[8];
    if (!ReadAt(Base + U32(e.Raw) + int64_t(i) * 8, b, 8)) return 0;
    uint32_t num = U32(b), den = U32(b + 4);
    if (den == 0) den = 1;
    if (e.Type == 10) return double(int32_t(num)) / double(int32_t(den) == 0 ? 1 : int32_t(den));
    return double(num) / double(den);
  }
  std::string Text(const TEntry& e) {
    std::vector<uint8_t> b;
    if (e.Count == 0 || e.Count > 1048575 || !EntryBytes(e, b, MaxMetaBlock)) return std::string();
    std::string s(b.begin(), b.end());
    const size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
  }
  std::string InlineText(const TEntry& e) {
    const uint32_t n = std::min<uint32_t>(e.Count, 4);
    return std::string(reinterpret_cast<const char*>(e.Raw), n);
  }
  std::u16string WideText(const TEntry& e) {
    std::vector<uint8_t> b;
    if (e.Count > 1048575 || !EntryBytes(e, b, MaxMetaBlock)) return std::u16string();
    std::u16string s;
    for (size_t i = 0; i + 1 < b.size(); i += 2) s += char16_t(b[i] | b[i + 1] << 8);
    while (!s.empty() && s.back() == 0) s.pop_back();
    return s;
  }

  // Loads the directory at offset (relative to Base); false when it does not
  // lie inside the stream.
  bool LoadDirectory(int64_t offset, std::vector<TEntry>& entries) {
    entries.clear();
    uint8_t c[2];
    if (offset < 8 || !ReadAt(Base + offset, c, 2)) return false;
    const int n = U16(c);
    std::vector<uint8_t> raw(size_t(n) * 12);
    if (!ReadAt(Base + offset + 2, raw.data(), int64_t(raw.size()))) return false;
    entries.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
      const uint8_t* p = &raw[size_t(i) * 12];
      TEntry& e = entries[size_t(i)];
      e.Tag = U16(p);
      e.Type = U16(p + 2);
      e.Count = U32(p + 4);
      std::memcpy(e.Raw, p + 8, 4);
    }
    return true;
  }
};

const TEntry* Find(const std::vector<TEntry>& dir, uint16_t tag) {
  for (const TEntry& e : dir)
    if (e.Tag == tag) return &e;
  return nullptr;
}

// ---------------------------------------------------------------- decoders

// Inflates a zlib stream into out (its size is what the rows need); returns
// the bytes produced. Damaged or short data keeps what came out before.
int64_t InflateInto(const uint8_t* data, int64_t size, uint8_t* out, int64_t outSize) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return 0;
  int64_t inPos = 0, outPos = 0;
  for (;;) {
    const uInt inChunk = uInt(std::min<int64_t>(size - inPos, 1 << 30));
    const uInt outChunk = uInt(std::min<int64_t>(outSize - outPos, 1 << 30));
    if (outChunk == 0) break;
    z.next_in = const_cast<Bytef*>(data + inPos);
    z.avail_in = inChunk;
    z.next_out = out + outPos;
    z.avail_out = outChunk;
    const int r = inflate(&z, Z_NO_FLUSH);
    inPos += inChunk - z.avail_in;
    outPos += outChunk - z.avail_out;
    if (r == Z_STREAM_END || r != Z_OK) break;
    if (inPos >= size && z.avail_out != 0) break;
  }
  inflateEnd(&z);
  return outPos;
}

// PackBits into out; returns the bytes produced.
int64_t UnpackBits(const uint8_t* data, int64_t size, uint8_t* out, int64_t outSize) {
  int64_t i = 0, o = 0;
  while (i < size && o < outSize) {
    const int n = int8_t(data[i++]);
    if (n >= 0) {
      const int64_t k = std::min<int64_t>({n + 1, size - i, outSize - o});
      std::memcpy(out + o, data + i, size_t(k));
      i += n + 1;
      o += k;
    } else if (n != -128) {
      if (i >= size) break;
      const int64_t k = std::min<int64_t>(1 - n, outSize - o);
      std::memset(out + o, data[i++], size_t(k));
      o += k;
    }
  }
  return o;
}

// The LZW of the earliest TIFF writers: codes packed from the low bit up, a
// code one bit wider only once the next free code needs it. Returns the
// bytes written to out (at most outSize); damaged data ends the decoding.
int64_t OldLzwDecode(const uint8_t* data, int64_t size, uint8_t* out, int64_t outSize) {
  constexpr int kClear = 256, kEnd = 257;
  std::vector<uint16_t> prefix(4096);
  std::vector<uint8_t> suffix(4096), stack(4096);
  for (int i = 0; i < 256; ++i) suffix[size_t(i)] = uint8_t(i);
  int width = 9, next = 258, prev = -1;
  int64_t bit = 0, done = 0;
  const int64_t bits = size * 8;
  while (bit + width <= bits && done < outSize) {
    uint32_t v = 0;
    for (int k = 0; k < 3 && (bit >> 3) + k < size; ++k) v |= uint32_t(data[(bit >> 3) + k]) << (8 * k);
    const int code = int((v >> (bit & 7)) & ((1u << width) - 1));
    bit += width;
    if (code == kEnd) break;
    if (code == kClear) {
      width = 9;
      next = 258;
      prev = -1;
      continue;
    }
    if (code > next || (code == next && prev < 0)) break;
    // The code's string, written backwards from its last byte.
    int n = 0;
    int c = code == next ? prev : code;
    while (c >= 258 && n < 4095) {
      stack[size_t(n++)] = suffix[size_t(c)];
      c = prefix[size_t(c)];
    }
    stack[size_t(n++)] = uint8_t(c);
    const uint8_t head = uint8_t(c);
    for (int i = n - 1; i >= 0 && done < outSize; --i) out[done++] = stack[size_t(i)];
    if (code == next && done < outSize) out[done++] = head;
    if (prev >= 0 && next < 4096) {
      prefix[size_t(next)] = uint16_t(prev);
      suffix[size_t(next)] = head;
      ++next;
      if (next >= (1 << width) && width < 12) ++width;
    }
    prev = code;
  }
  return done;
}

uint8_t ReverseBits(uint8_t b) {
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// ---------------------------------------------------------------- the page

struct TPage {
  int64_t Width = 0, Height = 0;
  int Spp = 1, Bps = 1;
  int64_t RowsPerStrip = 0;
  int64_t TileWidth = 0, TileLength = 0;
  int Photometric = 2, Planar = 1, Orientation = 1, Compression = 1;
  std::vector<uint32_t> Offsets, Counts;
  bool Tiled = false;
  std::vector<TRGBColor> ColorMap;  // 256 entries when present
  int ResolutionUnit = 2;
  double XRes = 0, YRes = 0;
  int Predictor = 1;
  std::vector<uint8_t> JpegTables;
  int T4 = 0, FillOrder = 1;
  std::string Software;
  int YSubH = 2, YSubV = 2;
  int JpegProc = 0;
  uint32_t JpegIF = 0, JpegIFLength = 0;
  int ExtraSamples = 0;
  bool HasExtraSamples = false;
  int SampleFormat = 1;  // 1 unsigned integers, 3 floating point
};

// A 16-bit floating-point sample (sign, 5 exponent bits, 10 fraction bits)
// as an integer sample of 16 bits: 0.0 .. 1.0 onto 0 .. 65535, values
// outside clamped, not-a-number 0. One table serves every sample.
uint16_t HalfToSample(uint16_t h) {
  static const std::vector<uint16_t> table = [] {
    std::vector<uint16_t> t(65536);
    for (uint32_t v = 0; v < 65536; ++v) {
      const int exponent = int(v >> 10 & 31), fraction = int(v & 1023);
      double x = exponent == 0 ? std::ldexp(fraction, -24) : std::ldexp(1024 + fraction, exponent - 25);
      if (exponent == 31) x = fraction ? 0.0 : 1.0;
      if (v & 0x8000) x = 0.0;
      t[v] = uint16_t(std::lround(std::clamp(x, 0.0, 1.0) * 65535.0));
    }
    return t;
  }();
  return table[h];
}

bool IsCcitt(int c) { return c >= 2 && c <= 4; }

// Whether the data a page stores (its strips or tiles, as far as the file
// holds them) can hold the page: no compression gives more decoded bytes
// than a bound per stored byte (PackBits 64, JPEG 1024, Deflate 1032 (with
// a margin), LZW 4096, the fax codes a row per stored bit). A small damaged
// or hostile file cannot make a reader take memory it never fills.
bool DataCanHold(const TTiffFile& f, const TPage& pg) {
  const double pageBytes = std::ceil(double(pg.Width) * pg.Bps * pg.Spp / 8) * double(pg.Height);
  int64_t data = 0;
  for (size_t i = 0; i < pg.Offsets.size() && i < pg.Counts.size(); ++i) {
    const int64_t at = f.Base + pg.Offsets[i];
    if (at >= f.Size) continue;
    data += std::min<int64_t>(pg.Counts[i], f.Size - at);
  }
  const double stored = double(data);
  switch (pg.Compression) {
    case 1: return stored >= pageBytes;
    case 32773: return stored * 64 >= pageBytes;
    case 6:
    case 7: return stored * 1024 >= pageBytes;
    case 8:
    case 32946: return stored * 1100 >= pageBytes;
    case 2:
    case 3:
    case 4: return stored * 8 >= double(pg.Height);
    default: return stored * 4096 >= pageBytes;
  }
}

// The decoding of one page into a bitmap.
class TDecoder {
public:
  TDecoder(TTiffFile& f, TPage& p, TPxBitmap& bmp, TPxIOParams& params, TPxProgressRec& progress, TPxMask* alpha)
      : F(f), P(p), B(bmp), Params(params), Progress(progress), Alpha(alpha) {}

  // Decodes every strip or tile. False with Params.ReadMessage for a page
  // that cannot be decoded.
  bool Run();

  bool Truncated = false;
  std::string TruncatedWhat;

private:
  bool Prepare();
  bool DecodeChunk(const std::vector<uint8_t>& data, int64_t rows, int64_t rowBytes, int64_t width,
                   std::vector<uint8_t>& out, int64_t& rowsDone, int64_t& bytesDone);
  bool ReadChunk(size_t index, std::vector<uint8_t>& data);
  // The strip or tile is missing, lies past the end of the file or is
  // listed with no bytes (ReadChunk reads a count of 0 to the file's end).
  bool NoData(size_t index) const;
  void PostProcess(uint8_t* row, int64_t width, int samples);
  void ConvertRow(const uint8_t* src, int64_t width, uint8_t* dst, uint8_t* alphaRow);
  void ConvertSamples(const uint8_t* src, int64_t width, uint8_t* dst, uint8_t* alphaRow);
  void Unassociate(const uint8_t* src, int64_t width, uint8_t* dst);
  void PutRow(const uint8_t* src, int64_t width, int64_t x, int64_t y);
  bool DecodeJpegChunk(const std::vector<uint8_t>& data, int64_t x, int64_t y, int64_t w, int64_t h);
  void MarkTruncated(const std::string& what) {
    if (!Truncated) TruncatedWhat = what;
    Truncated = true;
  }
  // A row of one-dimensional or Group 3 data that holds no valid code (row r
  // of the chunk being decoded); decoding goes on at the next row.
  void CcittDamage(int64_t r) {
    MarkTruncated(ChunkName + " holds damaged fax data in its row " + std::to_string(r + 1));
  }
  std::string ChunkName;

  TTiffFile& F;
  TPage& P;
  TPxBitmap& B;
  TPxIOParams& Params;
  TPxProgressRec& Progress;
  TPxMask* Alpha;
  TPxBitmapPixelFormat Fmt = pxNone;
  TTiffLzwDecodeProc Lzw = nullptr;
  // CCITT strips of WhiteIsZero pages decode straight into the bitmap's rows
  // from DirectRow on (the decoders' rows are the bitmap's own layout).
  int64_t DirectRow = -1;
  uint8_t* RowOut(std::vector<uint8_t>& out, int64_t r, int64_t rowBytes) {
    return DirectRow >= 0 ? B.ScanLine(int(DirectRow + r)) : out.data() + r * rowBytes;
  }
  std::vector<uint8_t> Scratch;  // one converted row (tiles)
  std::vector<uint8_t> Work;     // one unpacked row of samples
  std::vector<uint8_t> AlphaRow;
  bool WithAlpha = false;
};

bool TDecoder::Prepare() {
  Fmt = B.PixelFormat();
  WithAlpha = Alpha != nullptr;
  return true;
}

bool TDecoder::NoData(size_t index) const {
  if (index >= P.Offsets.size() || F.Base + P.Offsets[index] >= F.Size) return true;
  return index < P.Counts.size() && P.Counts[index] == 0;
}

bool TDecoder::ReadChunk(size_t index, std::vector<uint8_t>& data) {
  data.clear();
  if (index >= P.Offsets.size()) return false;
  const int64_t off = F.Base + P.Offsets[index];
  int64_t count = index < P.Counts.size() ? P.Counts[index] : 0;
  if (off >= F.Size) return false;
  if (count == 0 || count > F.Size - off) count = F.Size - off;
  data.resize(size_t(count));
  const int64_t got = F.ReadUpTo(off, data.data(), count);
  data.resize(size_t(got));
  return got > 0;
}

// Decodes the rows of one strip or tile into out (rows x rowBytes, already
// sized); rowsDone tells how many whole rows and bytesDone how many bytes the
// data filled.
bool TDecoder::DecodeChunk(const std::vector<uint8_t>& in, int64_t rows, int64_t rowBytes, int64_t width,
                           std::vector<uint8_t>& out, int64_t& rowsDone, int64_t& bytesDone) {
  rowsDone = 0;
  bytesDone = 0;
  const uint8_t* data = in.data();
  const int64_t size = int64_t(in.size());
  std::vector<uint8_t> reversed;
  if (P.FillOrder == 2 && !IsCcitt(P.Compression)) {
    reversed.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i) reversed[i] = ReverseBits(in[i]);
    data = reversed.data();
  }
  const int64_t need = rows * rowBytes;
  switch (P.Compression) {
    case 1: {
      const int64_t n = std::min(need, size);
      std::memcpy(out.data(), data, size_t(n));
      bytesDone = n;
      rowsDone = n / rowBytes;
      return true;
    }
    case 32773: {
      bytesDone = UnpackBits(data, size, out.data(), need);
      rowsDone = bytesDone / rowBytes;
      return true;
    }
    case 8:
    case 32946: {
      bytesDone = InflateInto(data, size, out.data(), need);
      rowsDone = bytesDone / rowBytes;
      return true;
    }
    case 5: {
      if (!Lzw) return false;
      // The LZW of the earliest writers packs its codes from the low bit up:
      // its first code (Clear) begins with a zero byte and a set low bit.
      if (size >= 2 && data[0] == 0 && (data[1] & 1)) {
        bytesDone = OldLzwDecode(data, size, out.data(), need);
        rowsDone = bytesDone / rowBytes;
        return true;
      }
      TPxTiffLzwDecodeState* st = nullptr;
      for (int64_t r = 0; r < rows; ++r) {
        uint8_t* row = Lzw(data, size, int(rowBytes), st);
        if (!row) break;
        std::memcpy(out.data() + r * rowBytes, row, size_t(rowBytes));
        if (st && st->Truncated) break;  // a row completed with zeros
        rowsDone = r + 1;
      }
      if (st) Lzw(nullptr, 0, 0, st);
      bytesDone = rowsDone * rowBytes;
      return true;
    }
    case 2: {
      int64_t pos = 0;
      for (int64_t r = 0; r < rows && pos < size; ++r) {
        bool broken = false;
        pos += CcittDecodeHuffmanRow(RowOut(out, r, rowBytes), data + pos, size - pos, P.FillOrder, int(width),
                                     &broken);
        if (broken) CcittDamage(r);
        rowsDone = r + 1;
      }
      bytesDone = rowsDone * rowBytes;
      return true;
    }
    case 3:
    case 4: {
      std::vector<uint8_t> ref(size_t(rowBytes), 0xFF);
      const bool g3 = P.Compression == 3;
      const bool twoD = g3 ? (P.T4 & 1) != 0 : false;
      int64_t bit = 0;
      for (int64_t r = 0; r < rows && bit < size * 8; ++r) {
        uint8_t* row = RowOut(out, r, rowBytes);
        bool broken = false, wrongLength = false;
        if (g3 && !twoD)
          bit = CcittDecodeG3Row(row, data, size, P.FillOrder, bit, int(width), &broken);
        else
          bit = CcittDecode2DRow(row, data, size, g3 ? true : (P.T4 & 4) != 0, P.FillOrder, bit, ref.data(),
                                 int(width), &broken, &wrongLength);
        // Group 3 rows begin at EOLs, where the decoder finds its way again;
        // Group 4 rows each build on the one before, so that nothing after
        // damage can be trusted: the strip ends before the broken row.
        // A row of the wrong length is kept (decoding goes on, as libtiff
        // goes on) and reported.
        if (broken && !g3) break;
        if (broken || wrongLength) CcittDamage(r);
        rowsDone = r + 1;
      }
      bytesDone = rowsDone * rowBytes;
      return true;
    }
    default:
      return false;
  }
}

// Undoes the byte order and the horizontal differencing of one row of file
// samples (samples per pixel as stored in this row).
void TDecoder::PostProcess(uint8_t* row, int64_t width, int samples) {
  if (P.Bps == 16) {
    const int64_t n = width * samples;
    if (P.Predictor == 3) {
      // The floating-point predictor: each byte was differenced from the one
      // a pixel before, after the bytes of the row were regrouped, the most
      // significant bytes of all samples first.
      for (int64_t i = samples; i < 2 * n; ++i) row[i] = uint8_t(row[i] + row[i - samples]);
      Work.assign(row, row + 2 * n);
      for (int64_t i = 0; i < n; ++i) {
        const uint16_t v = uint16_t(Work[size_t(i)] << 8 | Work[size_t(n + i)]);
        std::memcpy(row + 2 * i, &v, 2);
      }
    } else if (!F.LE) {
      for (int64_t i = 0; i < n; ++i) std::swap(row[2 * i], row[2 * i + 1]);
    }
    if (P.Predictor == 2) {
      uint16_t* v = reinterpret_cast<uint16_t*>(row);
      for (int64_t i = samples; i < n; ++i) {
        uint16_t a, b;
        std::memcpy(&a, v + i, 2);
        std::memcpy(&b, v + i - samples, 2);
        a = uint16_t(a + b);
        std::memcpy(v + i, &a, 2);
      }
    }
    if (P.SampleFormat == 3)
      for (int64_t i = 0; i < n; ++i) {
        uint16_t v;
        std::memcpy(&v, row + 2 * i, 2);
        v = HalfToSample(v);
        std::memcpy(row + 2 * i, &v, 2);
      }
  } else if (P.Bps == 8 && P.Predictor == 2) {
    const int64_t n = width * samples;
    for (int64_t i = samples; i < n; ++i) row[i] = uint8_t(row[i] + row[i - samples]);
  }
}

inline uint16_t Sample16(const uint8_t* p, int64_t i) {
  uint16_t v;
  std::memcpy(&v, p + 2 * i, 2);
  return v;
}

// Colour stored multiplied by its alpha (associated alpha) divided back out,
// in the bitmap's pixel format: each colour channel c of a pixel of alpha a
// becomes c * max / a, at most max; a pixel of alpha 0 stays as it is.
void TDecoder::Unassociate(const uint8_t* src, int64_t w, uint8_t* dst) {
  const int spp = P.Spp;
  const int colours = P.Photometric == 2 ? 3 : 1;
  if (spp <= colours) return;
  const bool wide = Fmt == pxRGB48 || Fmt == px16g;
  const int channels = Fmt == px24RGB || Fmt == pxRGB48 ? 3 : Fmt == px8g || Fmt == px16g ? 1 : 0;
  if (channels == 0) return;
  for (int64_t x = 0; x < w; ++x) {
    // The alpha at the bitmap's depth.
    uint32_t a;
    if (P.Bps == 16)
      a = Sample16(src, x * spp + colours);
    else
      a = src[x * spp + colours];
    if (P.Bps == 16 && !wide) a >>= 8;
    if (P.Bps == 8 && wide) a *= 257;
    const uint32_t max = wide ? 65535 : 255;
    if (a == 0 || a >= max) continue;
    for (int k = 0; k < channels; ++k) {
      if (wide) {
        uint16_t v;
        std::memcpy(&v, dst + 2 * (x * channels + k), 2);
        v = uint16_t(std::min<uint32_t>(max, (uint32_t(v) * max + a / 2) / a));
        std::memcpy(dst + 2 * (x * channels + k), &v, 2);
      } else {
        uint8_t& v = dst[x * channels + k];
        v = uint8_t(std::min<uint32_t>(max, (uint32_t(v) * max + a / 2) / a));
      }
    }
  }
}

// Converts one row of file samples (after PostProcess) into the bitmap's
// pixel format; alphaRow (width bytes) receives the alpha when the page has it.
void TDecoder::ConvertRow(const uint8_t* src, int64_t w, uint8_t* dst, uint8_t* alphaRow) {
  ConvertSamples(src, w, dst, alphaRow);
  // Associated alpha (8 or 16 bits, gray or RGB) leaves the colour alone.
  if (P.HasExtraSamples && P.ExtraSamples == 1 && (P.Bps == 8 || P.Bps == 16) &&
      (P.Photometric == 2 || P.Photometric == 1) && Fmt != px1g)
    Unassociate(src, w, dst);
}

void TDecoder::ConvertSamples(const uint8_t* src, int64_t w, uint8_t* dst, uint8_t* alphaRow) {
  const int spp = P.Spp, bps = P.Bps, ph = P.Photometric;
  const bool ccitt = IsCcitt(P.Compression) || P.Compression == 7;
  if (Fmt == px1g) {
    const int64_t n = (w + 7) / 8;
    const bool invert = (ph == 0 && !IsCcitt(P.Compression)) || (ph == 1 && IsCcitt(P.Compression));
    if (invert)
      for (int64_t i = 0; i < n; ++i) dst[i] = uint8_t(~src[i]);
    else
      std::memcpy(dst, src, size_t(n));
    return;
  }
  (void)ccitt;
  // Samples of fewer than 8 bits are unpacked into bytes first.
  const uint8_t* s = src;
  if (bps < 8) {
    Work.resize(size_t(w * spp));
    const int mask = (1 << bps) - 1;
    const int64_t rowBytes = (w * spp * bps + 7) / 8;
    for (int64_t i = 0; i < w * spp; ++i) {
      // A sample may straddle two bytes (3, 5, 6 or 7 bits).
      const int64_t bit = i * bps;
      const int64_t b = bit >> 3;
      const int pair = src[b] << 8 | (b + 1 < rowBytes ? src[b + 1] : 0);
      Work[size_t(i)] = uint8_t((pair >> (16 - bps - int(bit & 7))) & mask);
    }
    s = Work.data();
  }
  auto put = [&](int64_t x, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* d = dst + 3 * x;
    d[0] = b;
    d[1] = g;
    d[2] = r;
  };
  auto gray8 = [&](int64_t i) -> uint8_t {
    // One sample as 8 bits, photometric 0 complemented.
    uint8_t v;
    if (bps == 16) {
      const int shift = P.Software.compare(0, 15, "Look@Molli v1.1") == 0 ? 4 : 8;
      const int raw = Sample16(src, i);
      const int c = ph == 0 ? 65535 - raw : raw;
      v = uint8_t(std::min(255, c >> shift));
      return v;
    }
    if (bps == 8)
      v = s[i];
    else
      v = uint8_t(s[i] * 255 / ((1 << bps) - 1));
    return ph == 0 ? uint8_t(255 - v) : v;
  };
  switch (ph) {
    case 0:
    case 1: {
      if (Fmt == px16g) {
        uint16_t* d = reinterpret_cast<uint16_t*>(dst);
        for (int64_t x = 0; x < w; ++x) {
          uint16_t v = Sample16(src, x * spp);
          if (ph == 0) v = uint16_t(65535 - v);
          std::memcpy(d + x, &v, 2);
        }
      } else if (Fmt == px8g) {
        for (int64_t x = 0; x < w; ++x) dst[x] = gray8(x * spp);
      } else {
        for (int64_t x = 0; x < w; ++x) {
          const uint8_t v = gray8(x * spp);
          put(x, v, v, v);
        }
      }
      if (alphaRow && spp >= 2)
        for (int64_t x = 0; x < w; ++x)
          alphaRow[x] = bps == 16 ? uint8_t(Sample16(src, x * spp + 1) >> 8) : s[x * spp + 1];
      return;
    }
    case 3: {
      if (Fmt == px8p) {
        for (int64_t x = 0; x < w; ++x) dst[x] = s[x * spp];
      } else {
        for (int64_t x = 0; x < w; ++x) {
          const TRGBColor c = P.ColorMap[s[x * spp]];
          put(x, c.r, c.g, c.b);
        }
      }
      if (alphaRow && spp >= 2)
        for (int64_t x = 0; x < w; ++x) alphaRow[x] = s[x * spp + 1];
      return;
    }
    case 2: {
      if (spp == 1 && bps == 16) {
        // 5-5-5 RGB in one 16-bit sample.
        for (int64_t x = 0; x < w; ++x) {
          const int v = Sample16(src, x);
          put(x, uint8_t((v >> 10 & 31) * 8), uint8_t((v >> 5 & 31) * 8), uint8_t((v & 31) * 8));
        }
        return;
      }
      if (bps == 16) {
        if (Fmt == pxRGB48) {
          for (int64_t x = 0; x < w; ++x) std::memcpy(dst + 6 * x, src + 2 * x * spp, 6);
        } else {
          for (int64_t x = 0; x < w; ++x)
            put(x, uint8_t(Sample16(src, x * spp) >> 8), uint8_t(Sample16(src, x * spp + 1) >> 8),
                uint8_t(Sample16(src, x * spp + 2) >> 8));
        }
        if (alphaRow && spp >= 4)
          for (int64_t x = 0; x < w; ++x) alphaRow[x] = uint8_t(Sample16(src, x * spp + 3) >> 8);
      } else {
        if (spp == 3 && bps == 8) {
          for (int64_t x = 0; x < w; ++x) {
            uint8_t* d = dst + 3 * x;
            const uint8_t* p = s + 3 * x;
            d[0] = p[2];
            d[1] = p[1];
            d[2] = p[0];
          }
        } else {
          const int maxv = (1 << bps) - 1;
          for (int64_t x = 0; x < w; ++x) {
            const uint8_t* p = s + x * spp;
            if (bps == 8)
              put(x, p[0], p[1], p[2]);
            else
              put(x, uint8_t(p[0] * 255 / maxv), uint8_t(p[1] * 255 / maxv), uint8_t(p[2] * 255 / maxv));
          }
        }
        if (alphaRow && spp >= 4)
          for (int64_t x = 0; x < w; ++x) alphaRow[x] = s[x * spp + 3];
      }
      return;
    }
    case 5: {
      // A fifth sample is alpha; associated alpha is divided out of the ink.
      const bool withAlpha = spp >= 5;
      const bool associated = withAlpha && P.HasExtraSamples && P.ExtraSamples == 1;
      uint8_t cmyk[4];
      for (int64_t x = 0; x < w; ++x) {
        const uint8_t a = !withAlpha ? 255 : bps == 16 ? uint8_t(Sample16(src, x * spp + 4) >> 8) : s[x * spp + 4];
        for (int k = 0; k < 4; ++k) {
          int ink = bps == 16 ? Sample16(src, x * spp + k) >> 8 : s[x * spp + k];
          if (associated && a > 0 && a < 255) ink = std::min(255, (ink * 255 + a / 2) / a);
          cmyk[k] = uint8_t(255 - ink);
        }
        if (Fmt == pxCMYK)
          std::memcpy(dst + 4 * x, cmyk, 4);
        else
          ConvertColorSpaceRowProc(cmyk, csCMYK, dst + 3 * x, csBGR, 1, nullptr);
        if (alphaRow && withAlpha) alphaRow[x] = a;
      }
      return;
    }
    case 8:
      if (bps == 8) ConvertColorSpaceRowProc(const_cast<uint8_t*>(s), csCIELab, dst, csBGR, int(w), nullptr);
      return;
    case 6: {
      // Full-resolution YCbCr (subsampling 1, 1).
      for (int64_t x = 0; x < w; ++x)
        ConvertColorSpaceRowProc(const_cast<uint8_t*>(s + 3 * x), csYCbCr, dst + 3 * x, csBGR, 1, nullptr);
      return;
    }
    default:
      return;
  }
}

// Converts a row of file samples and puts the part inside the page at (x, y).
void TDecoder::PutRow(const uint8_t* src, int64_t width, int64_t x, int64_t y) {
  if (y < 0 || y >= P.Height || x >= P.Width) return;
  const int64_t visible = std::min(width, P.Width - x);
  uint8_t* alphaRow = nullptr;
  if (WithAlpha) {
    AlphaRow.assign(size_t(width), 255);
    alphaRow = AlphaRow.data();
  }
  uint8_t* target = B.ScanLine(int(y));
  const int bpp = BitsOfFormat(Fmt);
  if (x == 0 && width <= P.Width) {
    ConvertRow(src, width, target, alphaRow);
  } else {
    // Only the pixels inside the page are converted.
    Scratch.resize(size_t((visible * bpp + 7) / 8 + 8));
    ConvertRow(src, visible, Scratch.data(), alphaRow);
    if (bpp == 1) {
      for (int64_t i = 0; i < visible; ++i) {
        const int64_t dx = x + i;
        const bool on = (Scratch[size_t(i >> 3)] >> (7 - (i & 7))) & 1;
        if (on)
          target[dx >> 3] |= uint8_t(0x80 >> (dx & 7));
        else
          target[dx >> 3] &= uint8_t(~(0x80 >> (dx & 7)));
      }
    } else {
      const int bytes = bpp / 8;
      std::memcpy(target + x * bytes, Scratch.data(), size_t(visible * bytes));
    }
  }
  if (alphaRow && Alpha) std::memcpy(Alpha->ScanLine(int(y)) + x, alphaRow, size_t(visible));
}

// True when the JPEG data says itself that its components are R, G, B (an
// Adobe marker without transform, or component identifiers 'R', 'G', 'B'),
// so that the codec library converts nothing.
bool JpegDeclaresRgb(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  for (const auto* v : {&a, &b}) {
    const std::vector<uint8_t>& d = *v;
    for (size_t i = 0; i + 16 < d.size(); ++i) {
      if (d[i] != 0xFF) continue;
      if (d[i + 1] == 0xEE && std::memcmp(&d[i + 4], "Adobe", 5) == 0) return d[i + 15] == 0;
      if (d[i + 1] >= 0xC0 && d[i + 1] <= 0xC2 && d[i + 9] == 3)
        return d[i + 10] == 'R' && d[i + 13] == 'G' && d[i + 16] == 'B';
    }
  }
  return false;
}

// True when the JPEG data carries an Adobe marker. CMYK samples with one are
// stored inverted, as in plain JPEG files; without one they are stored as
// the page's other CMYK samples are (0 for no ink).
bool JpegHasAdobeMarker(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  for (const auto* v : {&a, &b}) {
    const std::vector<uint8_t>& d = *v;
    for (size_t i = 0; i + 9 < d.size(); ++i)
      if (d[i] == 0xFF && d[i + 1] == 0xEE && std::memcmp(&d[i + 4], "Adobe", 5) == 0) return true;
  }
  return false;
}

bool TDecoder::DecodeJpegChunk(const std::vector<uint8_t>& data, int64_t x, int64_t y, int64_t w, int64_t h) {
  TReadOnlyMemoryStream js(data.data(), int64_t(data.size()));
  std::unique_ptr<TReadOnlyMemoryStream> tables;
  if (!P.JpegTables.empty())
    tables = std::make_unique<TReadOnlyMemoryStream>(P.JpegTables.data(), int64_t(P.JpegTables.size()));
  TPxIOParams tmp;
  tmp.NativePixelFormat = Fmt != px24RGB;
  TPxBitmap part;
  TPxProgressRec rec;
  // RGB pages without an Adobe marker hold their samples untransformed.
  const bool rawRgb = P.Photometric == 2 && !JpegDeclaresRgb(data, P.JpegTables);
  // Four-sample pages: the bitmap holds CMYK inverted (255 for no ink).
  const bool plainCmyk = P.Spp == 4 && !JpegHasAdobeMarker(data, P.JpegTables);
  try {
    LoadJpeg(js, tables.get(), &part, tmp, rec, false, rawRgb, false, plainCmyk, false, -1);
  } catch (const std::exception&) {
    rec.SetAborting();
  }
  if (rec.Aborted() && (part.Width() <= 0 || part.Height() <= 0)) return false;
  if (part.PixelFormat() != Fmt) part.SetPixelFormat(Fmt);
  if (part.PixelFormat() != Fmt) return false;
  const int bytes = BitsOfFormat(Fmt) / 8;
  const int64_t rows = std::min<int64_t>({h, part.Height(), P.Height - y});
  const int64_t cols = std::min<int64_t>({w, part.Width(), P.Width - x});
  for (int64_t r = 0; r < rows; ++r) {
    uint8_t* d = B.ScanLine(int(y + r)) + x * bytes;
    const uint8_t* s = part.ScanLine(int(r));
    std::memcpy(d, s, size_t(cols * bytes));
    if (rawRgb && Fmt == px24RGB)
      for (int64_t i = 0; i < cols; ++i) std::swap(d[3 * i], d[3 * i + 2]);
    if (plainCmyk && Fmt == pxCMYK)
      for (int64_t i = 0; i < cols * 4; ++i) d[i] = uint8_t(255 - d[i]);
  }
  if (rec.Aborted() || part.Height() < h) return false;
  return true;
}

bool TDecoder::Run() {
  Prepare();
  Lzw = Params.TiffLzwDecompress ? Params.TiffLzwDecompress : TiffLzwDecodeProc;
  if (P.Compression == 5 && !Lzw) {
    Params.ReadMessage = "no LZW decoder installed";
    return false;
  }
  const bool jpeg = P.Compression == 7;
  const bool planar = P.Planar == 2 && P.Spp > 1;
  const int64_t chunkW = P.Tiled ? P.TileWidth : P.Width;
  const int64_t chunkH = P.Tiled ? P.TileLength : P.RowsPerStrip;
  const int rowSamples = planar ? 1 : P.Spp;
  const int64_t rowBytes = (chunkW * rowSamples * P.Bps + 7) / 8;
  const int64_t across = P.Tiled ? (P.Width + chunkW - 1) / chunkW : 1;
  const int64_t down = (P.Height + chunkH - 1) / chunkH;
  const int64_t perPlane = across * down;
  const int64_t chunks = perPlane * (planar ? P.Spp : 1);
  // The samples that make the colour; planes after them are extra samples.
  const int colourSamples = P.Photometric == 2 || P.Photometric == 6 || P.Photometric == 8 ? 3
                            : P.Photometric == 5                                            ? 4
                                                                                            : 1;
  if (int64_t(P.Offsets.size()) < chunks) {
    MarkTruncated("the page lists " + std::to_string(P.Offsets.size()) + " of its " + std::to_string(chunks) +
                  (P.Tiled ? " tiles" : " strips"));
  }
  // Every row of every strip or tile is converted, also those the data does
  // not reach: they hold zero samples (white for CCITT pages, whose decoders
  // deliver 1 for white).
  const uint8_t fill = IsCcitt(P.Compression) ? 0xFF : 0x00;
  std::vector<uint8_t> data, out;
  std::vector<std::vector<uint8_t>> planes;
  std::vector<uint8_t> row;
  Progress.Count = 0;
  Progress.SetUnits(int(std::min<int64_t>(perPlane, 1 << 30)));
  for (int64_t c = 0; c < perPlane && !Progress.Aborted(); ++c) {
    const int64_t x0 = P.Tiled ? (c % across) * chunkW : 0;
    const int64_t y0 = (c / across) * chunkH;
    // Only the rows inside the page are decoded: a tile reaching past the
    // bottom edge (or declared far taller than the page) stops there.
    const int64_t rows = std::min(chunkH, P.Height - y0);
    const std::string where = (P.Tiled ? "tile " : "strip ") + std::to_string(c + 1);
    ChunkName = where;
    if (jpeg) {
      if (!ReadChunk(size_t(c), data)) {
        MarkTruncated(where + " is missing");
        continue;
      }
      if (!DecodeJpegChunk(data, x0, y0, chunkW, P.Tiled ? chunkH : rows)) MarkTruncated(where + " holds damaged JPEG data");
      Progress.Step();
      continue;
    }
    if (Fmt == px1g && IsCcitt(P.Compression) && P.Photometric == 0 && !P.Tiled) {
      DirectRow = y0;
      int64_t done = 0, bytes = 0;
      std::vector<uint8_t> none;
      if (ReadChunk(size_t(c), data)) DecodeChunk(data, rows, (chunkW + 7) / 8, chunkW, none, done, bytes);
      DirectRow = -1;
      // Rows the data does not reach stay white.
      for (int64_t r = done; r < rows; ++r) std::memset(B.ScanLine(int(y0 + r)), 0xFF, size_t((chunkW + 7) / 8));
      if (done < rows)
        MarkTruncated(where + " ends after " + std::to_string(done) + " of its " + std::to_string(rows) + " rows");
      Progress.Step();
      continue;
    }
    const int nPlanes = planar ? P.Spp : 1;
    planes.resize(size_t(nPlanes));
    int64_t rowsOk = rows;
    for (int pl = 0; pl < nPlanes; ++pl) {
      std::vector<uint8_t>& o = planes[size_t(pl)];
      o.resize(size_t(rows * rowBytes));
      int64_t done = 0, bytes = 0;
      const size_t index = size_t(c + pl * perPlane);
      // An extra-sample (alpha) plane without data leaves the page opaque
      // rather than invisible: its samples are all the largest value.
      if (planar && pl >= colourSamples && NoData(index)) {
        std::memset(o.data(), 0xFF, o.size());
        MarkTruncated(where + " of the alpha plane has no data; the page is shown opaque");
        continue;
      }
      if (ReadChunk(index, data)) {
        if (P.Compression == 1 && P.FillOrder != 2) {
          // Uncompressed samples are used where they were read, not copied.
          bytes = std::min<int64_t>(rows * rowBytes, int64_t(data.size()));
          done = bytes / rowBytes;
          data.swap(o);
          o.resize(size_t(rows * rowBytes));
        } else if (!DecodeChunk(data, rows, rowBytes, chunkW, o, done, bytes)) {
          Params.ReadMessage = "compression " + std::to_string(P.Compression) + " cannot be decoded";
          return false;
        }
      }
      // What the data did not reach holds zero samples.
      if (bytes < int64_t(o.size())) std::memset(o.data() + bytes, fill, o.size() - size_t(bytes));
      rowsOk = std::min(rowsOk, done);
    }
    if (rowsOk < rows) {
      if (P.Tiled || y0 + rowsOk < P.Height)
        MarkTruncated(where + " ends after " + std::to_string(rowsOk) + " of its " + std::to_string(rows) + " rows");
    }
    const int64_t sampleRow = (chunkW * P.Spp * P.Bps + 7) / 8;
    row.resize(size_t(sampleRow + 16));
    for (int64_t r = 0; r < rows; ++r) {
      uint8_t* src;
      if (planar) {
        const int bytes = P.Bps / 8;
        for (int64_t x = 0; x < chunkW; ++x)
          for (int pl = 0; pl < nPlanes; ++pl)
            std::memcpy(&row[size_t((x * nPlanes + pl) * bytes)], &planes[size_t(pl)][size_t(r * rowBytes + x * bytes)],
                        size_t(bytes));
        src = row.data();
      } else {
        src = planes[0].data() + r * rowBytes;
      }
      PostProcess(src, chunkW, P.Spp);
      PutRow(src, chunkW, x0, y0 + r);
    }
    Progress.Step();
  }
  return true;
}

// Chooses the bitmap format for a page (NativePixelFormat keeps the file's).
TPxBitmapPixelFormat ChooseFormat(const TPage& p, bool native) {
  if (p.Bps == 1 && p.Spp == 1 && p.Photometric != 3) return px1g;
  if (!native) return px24RGB;
  if (p.Bps <= 8 && p.Spp <= 2 && p.Photometric == 3) return px8p;
  if (p.Bps <= 8 && p.Spp <= 2 && (p.Photometric == 0 || p.Photometric == 1)) return px8g;
  if (p.Bps == 16 && p.Spp <= 2 && (p.Photometric == 0 || p.Photometric == 1)) return px16g;
  if ((p.Bps == 8 || p.Bps == 16) && p.Spp >= 4 && p.Photometric == 5) return pxCMYK;
  if (p.Bps == 16 && p.Spp >= 3 && p.Photometric == 2) return pxRGB48;
  return px24RGB;
}

// Why a page of this layout cannot be decoded, or empty.
std::string LayoutProblem(const TPage& p) {
  const int c = p.Compression;
  const bool known = c == 1 || c == 2 || c == 3 || c == 4 || c == 5 || c == 7 || c == 8 || c == 32773 || c == 32946;
  if (!known) return "compression " + std::to_string(c) + " is not supported";
  if (IsCcitt(c) && (p.Bps != 1 || p.Spp != 1)) return "CCITT compression on a page that is not bilevel";
  if (p.SampleFormat == 3) {
    // Half floats only: they widen into the 16-bit integer road.
    if (p.Bps != 16) return "floating-point samples of " + std::to_string(p.Bps) + " bits are not supported";
    if (c == 7 || !(p.Photometric <= 2 || p.Photometric == 5)) return "floating-point samples of an unsupported layout";
  }
  const bool floatPredictor = p.Predictor == 3 && p.SampleFormat == 3 && p.Planar != 2;
  if (p.Predictor != 1 && p.Predictor != 2 && !floatPredictor)
    return "predictor " + std::to_string(p.Predictor) + " is not supported";
  if (p.Bps < 1 || p.Bps > 16) return "BitsPerSample " + std::to_string(p.Bps) + " is not supported";
  if (p.Bps > 8 && p.Bps != 16) return "BitsPerSample " + std::to_string(p.Bps) + " is not supported";
  if (p.Spp < 1 || p.Spp > 8) return "SamplesPerPixel " + std::to_string(p.Spp) + " is not supported";
  if (p.Planar == 2 && p.Spp > 1 && p.Bps != 8 && p.Bps != 16) return "separate planes need 8 or 16 bits";
  if (p.Tiled && (p.TileWidth <= 0 || p.TileLength <= 0)) return "a tile side is 0";
  // Tiles are decoded whole: a tile far larger than any real one (they are
  // usually 256 x 256) would only make the reader allocate without bound.
  if (p.Tiled && (p.TileWidth > 65536 || p.TileLength > 65536 || p.TileWidth * p.TileLength > (int64_t(1) << 26)))
    return "tiles of " + std::to_string(p.TileWidth) + " x " + std::to_string(p.TileLength) + " pixels are too large";
  // Every row of a tile is decoded across its whole width (and a JPEG tile
  // whole). Tiles much wider than a tall page (or JPEG tiles far larger than
  // the page) would make the reader decode far more than the page holds: they
  // are refused once that work passes twice the page and one of the largest
  // tiles.
  if (p.Tiled && p.Width > 0 && p.Height > 0) {
    const double across = std::ceil(double(p.Width) / double(p.TileWidth));
    const double rows = c == 7 ? std::ceil(double(p.Height) / double(p.TileLength)) * double(p.TileLength)
                               : double(p.Height);
    const double decoded = across * double(p.TileWidth) * rows;
    if (decoded > 2.0 * double(p.Width) * double(p.Height) + double(int64_t(1) << 26))
      return "tiles of " + std::to_string(p.TileWidth) + " x " + std::to_string(p.TileLength) +
             " pixels reach far past a page of " + std::to_string(p.Width) + " x " + std::to_string(p.Height) +
             " pixels";
  }
  if (c == 7) {
    if (p.Bps != 8 || !(p.Spp == 1 || p.Spp == 3 || p.Spp == 4)) return "JPEG page of an unsupported layout";
    if (p.Planar == 2 && p.Spp > 1) return "JPEG page with separate planes";
    return std::string();
  }
  switch (p.Photometric) {
    case 0:
    case 1:
      if (p.Spp > 2) return "gray page with more than two samples";
      return std::string();
    case 2:
      if (p.Spp == 1 && p.Bps == 16) return std::string();
      if (p.Spp < 3) return "RGB page with fewer than three samples";
      return std::string();
    case 3:
      if (p.Bps > 8) return "palette page with more than 8 bits";
      if (p.ColorMap.empty()) return "palette page without a colour map";
      return std::string();
    case 5:
      if (p.Spp < 4 || p.Bps < 8) return "CMYK page of an unsupported layout";
      return std::string();
    case 6:
      if (p.Spp != 3 || p.Bps != 8 || p.YSubH != 1 || p.YSubV != 1)
        return "subsampled YCbCr outside JPEG is not supported";
      return std::string();
    case 8:
      if (p.Spp != 3 || p.Bps != 8) return "CIELab page of an unsupported layout";
      return std::string();
    default:
      return "photometric interpretation " + std::to_string(p.Photometric) + " is not supported";
  }
}

// ---------------------------------------------------------------- metadata

// A tag without a field of its own, kept with its values turned
// little-endian (texts, bytes and undefined blocks as they are). Offsets
// into the file (sub-directories) and large blocks are not kept.
void KeepExifExtraTag(TTiffFile& f, const TEntry& e, uint8_t directory, TPxIOParams& p) {
  if (e.Type == 13 || (directory == 1 && (e.Tag == 40965 || e.Tag == 34665 || e.Tag == 34853))) return;
  const int sz = SizeOfType(e.Type);
  std::vector<uint8_t> b;
  if (sz == 0 || e.Count == 0 || !f.EntryBytes(e, b, 65536)) return;
  if (!f.LE && sz > 1) {
    // Rationals are two LONGs, doubles one 8-byte value.
    const int unit = e.Type == 5 || e.Type == 10 ? 4 : sz;
    for (size_t i = 0; i + size_t(unit) <= b.size(); i += size_t(unit)) std::reverse(b.begin() + i, b.begin() + i + unit);
  }
  for (auto& t : p.ExifExtraTags)
    if (t.Directory == directory && t.Tag == e.Tag) {
      t.Type = e.Type;
      t.Count = e.Count;
      t.Data = std::move(b);
      return;
    }
  p.ExifExtraTags.push_back(TPxIOParams::TExifExtraTag{directory, e.Tag, e.Type, e.Count, std::move(b)});
}

void ReadExifDirectory(TTiffFile& f, const std::vector<TEntry>& d, TPxIOParams& p) {
  for (const TEntry& e : d) {
    p.ExifTagsRead.insert(1u << 16 | e.Tag);
    switch (e.Tag) {
      case 33434: p.ExifExposureTime = f.Rational(e, 0); break;
      case 33437: p.ExifFNumber = f.Rational(e, 0); break;
      case 34850: p.ExifExposureProgram = int(f.Number(e)); break;
      case 34855: {
        std::vector<uint32_t> v;
        if (f.Numbers(e, v, 2))
          for (size_t i = 0; i < v.size(); ++i) p.SetExifISOSpeedRatings(int(i), int(v[i]));
        break;
      }
      case 36864: p.ExifExifVersion = f.InlineText(e); break;
      case 36867: p.ExifDateTimeOriginal = f.Text(e); break;
      case 36868: p.ExifDateTimeDigitized = f.Text(e); break;
      case 37122: p.ExifCompressedBitsPerPixel = f.Rational(e, 0); break;
      case 37377: p.ExifShutterSpeedValue = f.Rational(e, 0); break;
      case 37378: p.ExifApertureValue = f.Rational(e, 0); break;
      case 37379: p.ExifBrightnessValue = f.Rational(e, 0); break;
      case 37380: p.ExifExposureBiasValue = f.Rational(e, 0); break;
      case 37381: p.ExifMaxApertureValue = f.Rational(e, 0); break;
      case 37382: p.ExifSubjectDistance = f.Rational(e, 0); break;
      case 37383: p.ExifMeteringMode = int(f.Number(e)); break;
      case 37384: p.ExifLightSource = int(f.Number(e)); break;
      case 37385: p.ExifFlash = int(f.Number(e)); break;
      case 37386: p.ExifFocalLength = f.Rational(e, 0); break;
      case 37510: {
        std::vector<uint8_t> b;
        if (e.Count <= 1048575 && f.EntryBytes(e, b, MaxMetaBlock) && !b.empty()) {
          std::string s(b.begin(), b.end());
          p.ExifUserCommentCode = s.substr(0, 8);
          std::string rest = s.size() > 8 ? s.substr(8) : std::string();
          while (!rest.empty() && rest.back() == '\0') rest.pop_back();
          p.ExifUserComment = rest;
        }
        break;
      }
      case 37520: p.ExifSubsecTime = f.Text(e); break;
      case 37521: p.ExifSubsecTimeOriginal = f.Text(e); break;
      case 37522: p.ExifSubsecTimeDigitized = f.Text(e); break;
      case 40960: p.ExifFlashPixVersion = f.InlineText(e); break;
      case 40961: p.ExifColorSpace = int(f.Number(e)); break;
      case 40962: p.ExifPixelXDimension = int(f.Number(e)); break;
      case 40963: p.ExifPixelYDimension = int(f.Number(e)); break;
      case 40964: p.ExifRelatedSoundFile = f.Text(e); break;
      case 41486: p.ExifFocalPlaneXResolution = f.Rational(e, 0); break;
      case 41487: p.ExifFocalPlaneYResolution = f.Rational(e, 0); break;
      case 41488: p.ExifFocalPlaneResolutionUnit = int(f.Number(e)); break;
      case 41493: p.ExifExposureIndex = f.Rational(e, 0); break;
      case 41495: p.ExifSensingMethod = int(f.Number(e)); break;
      case 41728: p.ExifFileSource = int(f.Number(e)); break;
      case 41729: p.ExifSceneType = int(f.Number(e)); break;
      case 41986: p.ExifExposureMode = int(f.Number(e)); break;
      case 41987: p.ExifWhiteBalance = int(f.Number(e)); break;
      case 41988: p.ExifDigitalZoomRatio = f.Rational(e, 0); break;
      case 41989: p.ExifFocalLengthIn35mmFilm = int(f.Number(e)); break;
      case 41990: p.ExifSceneCaptureType = int(f.Number(e)); break;
      case 41991: p.ExifGainControl = int(f.Number(e)); break;
      case 41992: p.ExifContrast = int(f.Number(e)); break;
      case 41993: p.ExifSaturation = int(f.Number(e)); break;
      case 41994: p.ExifSharpness = int(f.Number(e)); break;
      case 41996: p.ExifSubjectDistanceRange = int(f.Number(e)); break;
      case 42016: p.ExifImageUniqueID = f.Text(e); break;
      case 37500: break;
      default: KeepExifExtraTag(f, e, 1, p); break;
    }
  }
}

void ReadGpsDirectory(TTiffFile& f, const std::vector<TEntry>& d, TPxIOParams& p) {
  for (const TEntry& e : d) {
    p.ExifTagsRead.insert(2u << 16 | e.Tag);
    switch (e.Tag) {
      case 0: {
        std::string v;
        for (int i = 0; i < int(std::min<uint32_t>(e.Count, 4)); ++i)
          v += (i ? "." : "") + std::to_string(e.Raw[i]);
        p.ExifGPSVersionID = v;
        break;
      }
      case 1: p.ExifGPSLatitudeRef = f.InlineText(e); break;
      case 2:
        p.ExifGPSLatitudeDegree = f.Rational(e, 0);
        p.ExifGPSLatitudeMinute = f.Rational(e, 1);
        p.ExifGPSLatitudeSecond = f.Rational(e, 2);
        break;
      case 3: p.ExifGPSLongitudeRef = f.InlineText(e); break;
      case 4:
        p.ExifGPSLongitudeDegree = f.Rational(e, 0);
        p.ExifGPSLongitudeMinute = f.Rational(e, 1);
        p.ExifGPSLongitudeSecond = f.Rational(e, 2);
        break;
      case 5: p.ExifGPSAltitudeRef = f.InlineText(e); break;
      case 6: p.ExifGPSAltitude = f.Rational(e, 0); break;
      case 7:
        p.ExifGPSTimeStampHour = f.Rational(e, 0);
        p.ExifGPSTimeStampMinute = f.Rational(e, 1);
        p.ExifGPSTimeStampSecond = f.Rational(e, 2);
        break;
      case 8: p.ExifGPSSatellites = f.Text(e); break;
      case 9: p.ExifGPSStatus = f.InlineText(e); break;
      case 10: p.ExifGPSMeasureMode = f.InlineText(e); break;
      case 11: p.ExifGPSDOP = f.Rational(e, 0); break;
      case 12: p.ExifGPSSpeedRef = f.InlineText(e); break;
      case 13: p.ExifGPSSpeed = f.Rational(e, 0); break;
      case 14: p.ExifGPSTrackRef = f.InlineText(e); break;
      case 15: p.ExifGPSTrack = f.Rational(e, 0); break;
      case 16: p.ExifGPSImgDirectionRef = f.InlineText(e); break;
      case 17: p.ExifGPSImgDirection = f.Rational(e, 0); break;
      case 18: p.ExifGPSMapDatum = f.Text(e); break;
      case 19: p.ExifGPSDestLatitudeRef = f.InlineText(e); break;
      case 20:
        p.ExifGPSDestLatitudeDegree = f.Rational(e, 0);
        p.ExifGPSDestLatitudeMinute = f.Rational(e, 1);
        p.ExifGPSDestLatitudeSecond = f.Rational(e, 2);
        break;
      case 21: p.ExifGPSDestLongitudeRef = f.InlineText(e); break;
      case 22:
        p.ExifGPSDestLongitudeDegree = f.Rational(e, 0);
        p.ExifGPSDestLongitudeMinute = f.Rational(e, 1);
        p.ExifGPSDestLongitudeSecond = f.Rational(e, 2);
        break;
      case 23: p.ExifGPSDestBearingRef = f.InlineText(e); break;
      case 24: p.ExifGPSDestBearing = f.Rational(e, 0); break;
      case 25: p.ExifGPSDestDistanceRef = f.InlineText(e); break;
      case 26: p.ExifGPSDestDistance = f.Rational(e, 0); break;
      case 29: p.ExifGPSDateStamp = f.Text(e); break;
      default: KeepExifExtraTag(f, e, 2, p); break;
    }
  }
}

// The maker note as a free-standing little directory of the tag store.
void ReadMakerNote(TTiffFile& f, const std::vector<TEntry>& d, TPxIOParams& p) {
  TPxTagsHandler& h = p.ExifMakerNote();
  h.Clear();
  const TEntry* e = Find(d, 37500);
  if (!e) return;
  std::vector<uint8_t> b;
  if (!f.EntryBytes(*e, b, 1 << 20) || b.size() < 2) return;
  const int n = f.U16(b.data());
  if (n > 256 || int64_t(b.size()) < 2 + 12 * int64_t(n)) return;
  const int64_t noteStart = e->Count <= 4 ? -1 : f.Base + f.U32(e->Raw);
  int kept = 0;
  struct TKept {
    uint16_t Tag, Type;
    uint32_t Count;
    std::vector<uint8_t> Data;
    uint8_t Raw[4];
  };
  std::vector<TKept> list;
  for (int i = 0; i < n; ++i) {
    const uint8_t* q = &b[size_t(2 + 12 * i)];
    TEntry t;
    t.Tag = f.U16(q);
    t.Type = f.U16(q + 2);
    t.Count = f.U32(q + 4);
    std::memcpy(t.Raw, q + 8, 4);
    if (t.Type > 12 || t.Type == 0) {
      h.Clear();
      return;
    }
    const int64_t size = TTiffFile::DataSize(t);
    if (size < 0 || size > (1 << 20)) continue;
    TKept k{t.Tag, t.Type, t.Count, {}, {}};
    std::memcpy(k.Raw, t.Raw, 4);
    if (size > 4 && !f.EntryBytes(t, k.Data, 1 << 20)) continue;
    (void)noteStart;
    list.push_back(std::move(k));
    ++kept;
  }
  // Written little-endian: count, entries, then the data blocks.
  std::vector<uint8_t> outBytes;
  auto put16 = [&](uint32_t v) {
    outBytes.push_back(uint8_t(v));
    outBytes.push_back(uint8_t(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) outBytes.push_back(uint8_t(v >> (8 * i)));
  };
  put16(uint32_t(kept));
  uint32_t dataPos = uint32_t(2 + 12 * kept);
  for (const TKept& k : list) {
    put16(k.Tag);
    put16(k.Type);
    put32(k.Count);
    if (!k.Data.empty()) {
      put32(dataPos);
      dataPos += uint32_t(k.Data.size());
    } else {
      // A value of up to 4 bytes, turned into little-endian order.
      TEntry t;
      t.Type = k.Type;
      std::memcpy(t.Raw, k.Raw, 4);
      const int sz = SizeOfType(k.Type);
      uint8_t le[4] = {};
      if (sz == 2) {
        for (int j = 0; j < 2; ++j) {
          const uint16_t v = f.U16(k.Raw + 2 * j);
          le[2 * j] = uint8_t(v);
          le[2 * j + 1] = uint8_t(v >> 8);
        }
      } else if (sz == 4) {
        const uint32_t v = f.U32(k.Raw);
        for (int j = 0; j < 4; ++j) le[j] = uint8_t(v >> (8 * j));
      } else {
        std::memcpy(le, k.Raw, 4);
      }
      outBytes.insert(outBytes.end(), le, le + 4);
    }
  }
  for (const TKept& k : list) outBytes.insert(outBytes.end(), k.Data.begin(), k.Data.end());
  h.Data()->WriteBuffer(outBytes.data(), int64_t(outBytes.size()));
  h.ReadDirectory();
}

void ReadPageTags(TTiffFile& f, const std::vector<TEntry>& d, TPage& pg, bool& mixedBits) {
  std::vector<uint32_t> v;
  for (const TEntry& e : d) {
    switch (e.Tag) {
      case 256: pg.Width = f.Number(e); break;
      case 257: pg.Height = f.Number(e); break;
      case 259: pg.Compression = int(f.Number(e)); break;
      case 262: pg.Photometric = int(f.Number(e)); break;
      case 266: pg.FillOrder = int(f.Number(e)); break;
      case 274: pg.Orientation = int(f.Number(e)); break;
      case 277: pg.Spp = int(f.Number(e)); break;
      case 278: pg.RowsPerStrip = f.Number(e); break;
      case 284: pg.Planar = int(f.Number(e)); break;
      case 292: pg.T4 = int(f.Number(e)); break;
      case 296: pg.ResolutionUnit = int(f.Number(e)); break;
      case 305: pg.Software = f.Text(e); break;
      case 317: pg.Predictor = int(f.Number(e)); break;
      case 322: pg.TileWidth = f.Number(e); pg.Tiled = true; break;
      case 323: pg.TileLength = f.Number(e); pg.Tiled = true; break;
      case 512: pg.JpegProc = int(f.Number(e)); break;
      case 513: pg.JpegIF = f.Number(e); break;
      case 514: pg.JpegIFLength = f.Number(e); break;
      case 282: pg.XRes = f.Rational(e, 0); break;
      case 283: pg.YRes = f.Rational(e, 0); break;
      case 338:
        pg.HasExtraSamples = true;
        pg.ExtraSamples = f.Numbers(e, v, 1) && !v.empty() ? int(v[0]) : 0;
        break;
      case 339:
        // One value a sample; the first stands for all.
        if (f.Numbers(e, v, 1) && !v.empty()) pg.SampleFormat = int(v[0]);
        break;
      case 530:
        if (f.Numbers(e, v, 2) && v.size() == 2) {
          pg.YSubH = v[0] == 0 ? 2 : int(v[0]);
          pg.YSubV = v[1] == 0 ? 2 : int(v[1]);
        }
        break;
      case 347:
        if (!f.EntryBytes(e, pg.JpegTables, MaxMetaBlock)) pg.JpegTables.clear();
        break;
      default: break;
    }
  }
  if (const TEntry* e = Find(d, 258)) {
    if (f.Numbers(*e, v, 64) && !v.empty()) {
      pg.Bps = int(std::min<uint32_t>(v[0], 1000));
      // Values past SamplesPerPixel describe no sample (writers leave them).
      for (size_t i = 0; i < v.size() && i < size_t(std::max(pg.Spp, 1)); ++i)
        if (int(v[i]) != pg.Bps) mixedBits = true;
      if (v.size() < e->Count && e->Count <= 64) pg.Bps = -1;
    } else {
      pg.Bps = -1;
    }
  }
  if (pg.RowsPerStrip <= 0 || pg.RowsPerStrip > pg.Height) pg.RowsPerStrip = pg.Height;
  // The strip or tile table, at most as long as the page can use.
  const TEntry* off = Find(d, pg.Tiled ? 324 : 273);
  const TEntry* cnt = Find(d, pg.Tiled ? 325 : 279);
  if (pg.Tiled && !off) {
    off = Find(d, 273);
    cnt = Find(d, 279);
  }
  if (off) {
    // No more entries than the page has strips or tiles, and no more than
    // lie inside the file.
    int64_t chunks = 1;
    if (pg.Width > 0 && pg.Height > 0) {
      if (pg.Tiled && pg.TileWidth > 0 && pg.TileLength > 0)
        chunks = ((pg.Width + pg.TileWidth - 1) / pg.TileWidth) * ((pg.Height + pg.TileLength - 1) / pg.TileLength);
      else if (!pg.Tiled)
        chunks = (pg.Height + pg.RowsPerStrip - 1) / pg.RowsPerStrip;
      if (pg.Planar == 2) chunks *= std::max(pg.Spp, 1);
    }
    const int64_t sz = std::max(SizeOfType(off->Type), 1);
    int64_t fits = off->Count;
    if (int64_t(off->Count) * sz > 4) fits = std::max<int64_t>(0, (f.Size - (f.Base + f.U32(off->Raw))) / sz);
    const uint32_t limit = uint32_t(std::clamp<int64_t>(std::min(chunks, fits), 0, 1 << 24));
    if (!f.Numbers(*off, pg.Offsets, limit)) pg.Offsets.clear();
    if (!cnt || !f.Numbers(*cnt, pg.Counts, uint32_t(pg.Offsets.size()))) pg.Counts.clear();
  }
  if (const TEntry* e = Find(d, 320)) {
    const int entries = pg.Bps >= 1 && pg.Bps <= 8 ? 1 << pg.Bps : 0;
    if (entries > 0 && f.Numbers(*e, v, uint32_t(3 * entries)) && v.size() == size_t(3 * entries)) {
      bool wide = false;
      for (uint32_t x : v)
        if (x > 255) wide = true;
      pg.ColorMap.assign(256, TRGBColor{});
      for (int i = 0; i < entries; ++i) {
        auto c = [&](int k) { return uint8_t(wide ? v[size_t(k * entries + i)] >> 8 : v[size_t(k * entries + i)]); };
        pg.ColorMap[size_t(i)] = MakeRGBColor(c(0), c(1), c(2));
      }
    }
  }
}

void ReadPageMetadata(TTiffFile& f, const std::vector<TEntry>& d, TPage& pg, TPxIOParams& p) {
  std::vector<uint8_t> b;
  p.Xmp.clear();
  p.TiffNewSubfileType = 0;
  p.TiffPhotoshop.clear();
  bool iptc = false;
  for (const TEntry& e : d) {
    switch (e.Tag) {
      case 269: p.TiffDocumentName = f.Text(e); break;
      case 270:
        p.TiffImageDescription = f.Text(e);
        p.ExifImageDescription = p.TiffImageDescription;
        break;
      case 271: p.ExifMake = f.Text(e); break;
      case 272: p.ExifModel = f.Text(e); break;
      case 285: p.TiffPageName = f.Text(e); break;
      case 254: p.TiffNewSubfileType = f.Number(e); break;
      case 34377:
        if (!f.EntryBytes(e, p.TiffPhotoshop, MaxMetaBlock)) p.TiffPhotoshop.clear();
        break;
      case 305: p.ExifSoftware = f.Text(e); break;
      case 306: p.ExifDateTime = f.Text(e); break;
      case 315: p.ExifArtist = f.Text(e); break;
      case 33432: p.ExifCopyright = f.Text(e); break;
      case 531: p.ExifYCbCrPositioning = int(f.Number(e)); break;
      case 297: {
        std::vector<uint32_t> v;
        if (f.Numbers(e, v, 2) && v.size() == 2) {
          p.TiffPageNumber = int(v[0]);
          p.TiffPageCount = int(v[1]);
        }
        break;
      }
      case 318:
        for (int i = 0; i < 2; ++i) p.SetExifWhitePoint(i, f.Rational(e, uint32_t(i)));
        break;
      case 319:
        for (int i = 0; i < 6; ++i) p.SetExifPrimaryChromaticities(i, f.Rational(e, uint32_t(i)));
        break;
      case 529:
        for (int i = 0; i < 3; ++i) p.SetExifYCbCrCoefficients(i, f.Rational(e, uint32_t(i)));
        break;
      case 532:
        for (int i = 0; i < 6; ++i) p.SetExifReferenceBlackWhite(i, f.Rational(e, uint32_t(i)));
        break;
      case 700:
        if (e.Type == 1 || e.Type == 7)
          if (f.EntryBytes(e, b, MaxMetaBlock)) p.Xmp.assign(b.begin(), b.end());
        break;
      case 32932:
        if (f.EntryBytes(e, b, MaxMetaBlock) && !b.empty())
          p.GetImagingAnnot().LoadFromBuffer(b.data(), int64_t(b.size()));
        break;
      case 33723:
        if (f.EntryBytes(e, b, MaxMetaBlock) && !b.empty()) {
          p.IptcInfo().LoadFromBuffer(b.data(), int64_t(b.size()));
          iptc = true;
        }
        break;
      case 34675:
        if (f.EntryBytes(e, b, MaxMetaBlock) && !b.empty()) p.InputProfile().LoadFromBuffer(b.data(), int(b.size()));
        break;
      case 40091: p.ExifXPTitle = f.WideText(e); break;
      case 40092: p.ExifXPComment = f.WideText(e); break;
      case 40093: p.ExifXPAuthor = f.WideText(e); break;
      case 40094: p.ExifXPKeywords = f.WideText(e); break;
      case 40095: p.ExifXPSubject = f.WideText(e); break;
      default: break;
    }
  }
  if (!iptc) p.IptcInfo().Clear();
  // Orientation, resolution and position.
  p.SetTiffOrientation(pg.Orientation);
  p.ExifResolutionUnit = pg.ResolutionUnit;
  const double fct = pg.ResolutionUnit == 3 ? 2.54 : 1.0;
  const auto dpi = [](double v) {
    if (!(v > 0) || v > 1e6) return 0;
    return int(std::nearbyint(v));
  };
  const int dx = dpi(pg.XRes * fct), dy = dpi(pg.YRes * fct);
  p.SetDpiX(dx > 0 ? dx : DefaultDpiX);
  p.SetDpiY(dy > 0 ? dy : DefaultDpiY);
  const auto sane = [](double v) { return std::isfinite(v) && v > 0 && v < 1e9 ? v : 0.0; };
  p.AssignExifResolutionDirect(sane(pg.XRes * fct), sane(pg.YRes * fct));
  if (const TEntry* e = Find(d, 286)) {
    const double v = f.Rational(*e, 0) / (pg.ResolutionUnit == 3 ? 2.54 : 1.0);
    p.TiffXPos = std::isfinite(v) && std::fabs(v) < 1e9 ? int(v) : 0;
  }
  if (const TEntry* e = Find(d, 287)) {
    const double v = f.Rational(*e, 0) / (pg.ResolutionUnit == 3 ? 2.54 : 1.0);
    p.TiffYPos = std::isfinite(v) && std::fabs(v) < 1e9 ? int(v) : 0;
  }
  // Exif and GPS directories.
  std::vector<TEntry> sub;
  if (const TEntry* e = Find(d, 34665)) {
    const uint32_t o = f.Number(*e);
    if (o > 0 && f.LoadDirectory(o, sub)) {
      p.ExifPresent = true;
      ReadExifDirectory(f, sub, p);
      ReadMakerNote(f, sub, p);
    }
  }
  if (const TEntry* e = Find(d, 34853)) {
    const uint32_t o = f.Number(*e);
    if (o > 0 && f.LoadDirectory(o, sub)) ReadGpsDirectory(f, sub, p);
  }
}

int CompressionCode(int c, int t4) {
  switch (c) {
    case 1: return ioTIFF_UNCOMPRESSED;
    case 2: return ioTIFF_CCITT1D;
    case 3: return (t4 & 1) ? ioTIFF_G3FAX2D : ioTIFF_G3FAX1D;
    case 4: return ioTIFF_G4FAX;
    case 5: return ioTIFF_LZW;
    case 6: return ioTIFF_OLDJPEG;
    case 7: return ioTIFF_JPEG;
    case 32773: return ioTIFF_PACKBITS;
    case 8:
    case 32946: return ioTIFF_ZIP;
    default: return ioTIFF_UNKNOWN;
  }
}

// Old-style JPEG: the interchange stream the page points at, read whole.
bool DecodeOldJpeg(TTiffFile& f, const TPage& pg, TPxBitmap& bmp, TPxIOParams& params) {
  int64_t start = pg.JpegIF != 0 || pg.Offsets.empty() ? pg.JpegIF : pg.Offsets[0];
  start += f.Base;
  if (start <= 0 || start >= f.Size) return false;
  std::vector<uint8_t> data(size_t(f.Size - start));
  data.resize(size_t(f.ReadUpTo(start, data.data(), int64_t(data.size()))));
  TReadOnlyMemoryStream js(data.data(), int64_t(data.size()));
  TPxIOParams tmp;
  TPxProgressRec rec;
  try {
    LoadJpeg(js, nullptr, &bmp, tmp, rec, false, false, false, false, false, -1);
  } catch (const std::exception&) {
    return false;
  }
  (void)params;
  return !rec.Aborted() && bmp.Width() == pg.Width && bmp.Height() == pg.Height;
}

// Walks the chain of page directories from offset and returns the pages
// counted; the entries of page wanted are loaded into dir (found tells).
// A chain that leaves the file, points into the header or comes back to a
// directory already seen ends there; damage then says what is wrong, so that
// a cut or broken file is not taken for a complete one. firstOutside is set
// when the first directory itself lies outside the file.
int WalkChain(TTiffFile& f, int64_t offset, int wanted, std::vector<TEntry>& dir, bool& found, std::string& damage,
              bool& firstOutside) {
  int pageCount = 0;
  std::set<int64_t> seen;
  int64_t last = -1;
  const auto lost = [&](const std::string& what) {
    firstOutside = pageCount == 0;
    damage = "the file " + what + ": page " + std::to_string(pageCount + 1) + " and any after it cannot be read";
  };
  while (offset != 0 && pageCount < TiffMaxPages) {
    if (offset < 8 || f.Base + offset >= f.Size) {
      lost(offset < 8 ? "is damaged" : "ends early");
      break;
    }
    // A directory that names itself as the next one is the last.
    if (!seen.insert(offset).second) {
      if (offset == last) break;
      damage = "the chain of pages loops back after page " + std::to_string(pageCount);
      break;
    }
    uint8_t c[2];
    if (!f.ReadAt(f.Base + offset, c, 2)) {
      lost("ends early");
      break;
    }
    const int n = f.U16(c);
    // A directory without entries ends the chain; one that is not the last
    // leaves pages behind it.
    if (n == 0) {
      uint8_t nx[4];
      if (pageCount > 0 && f.ReadAt(f.Base + offset + 2, nx, 4) && f.U32(nx) != 0) lost("is damaged");
      break;
    }
    const int64_t nextPos = f.Base + offset + 2 + int64_t(n) * 12;
    uint8_t nx[4];
    if (!f.ReadAt(nextPos, nx, 4)) {
      lost("ends early");
      break;
    }
    if (pageCount == wanted) found = f.LoadDirectory(offset, dir);
    ++pageCount;
    last = offset;
    offset = f.U32(nx);
  }
  return pageCount;
}

}  // namespace

// ---------------------------------------------------------------- entry points

void LoadTiff(TPxBitmap* bitmap, TStream& stream, int& pageCount, TPxIOParams* params, TPxProgressRec& progress,
              bool paramsOnly, TPxMask*& alphaMask, bool relativeOffsets, bool ignoreAlpha, bool preview) {
  pageCount = 0;
  if (params) {
    params->ReadMessage.clear();
    params->PageTooLarge = false;
  }
  const int64_t base = relativeOffsets ? stream.Position() : 0;
  TTiffFile f(stream, base);
  auto fail = [&](const std::string& why) {
    if (params) params->ReadMessage = why;
    progress.SetAborting();
  };
  uint8_t h[8];
  if (!f.ReadAt(base, h, 8) || !((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) {
    fail("not a TIFF file");
    return;
  }
  f.LE = h[0] == 'I';
  if (f.U16(h + 2) != 42) {
    fail(f.U16(h + 2) == 43 ? "BigTIFF files are not supported" : "not a TIFF file");
    return;
  }
  const int wanted = params ? params->TiffImageIndex() : -1;
  std::vector<TEntry> dir;
  bool found = false;
  std::string chainDamage;
  bool firstOutside = false;
  pageCount = WalkChain(f, f.U32(h + 4), wanted, dir, found, chainDamage, firstOutside);
  if (!params) return;
  if (firstOutside) chainDamage.clear();  // the failure below says it
  // Whatever becomes of the page, the load tells that pages are missing: the
  // damage joins the page's own message on the way out.
  struct TChainNote {
    TPxIOParams& P;
    const std::string& Damage;
    ~TChainNote() {
      if (Damage.empty()) return;
      try {
        P.ReadMessage = P.ReadMessage.empty() ? Damage : P.ReadMessage + "; " + Damage;
      } catch (...) {
      }
    }
  } note{*params, chainDamage};
  params->SetImageCount(pageCount);
  if (!found) {
    if (pageCount == 0) {
      if (firstOutside) fail("the first page directory lies outside the file");
      return;
    }
    if (wanted >= 0 && wanted < pageCount) fail("page " + std::to_string(wanted + 1) + " cannot be read");
    return;
  }
  TPxIOParams& p = *params;
  TPage pg;
  bool mixedBits = false;
  ReadPageTags(f, dir, pg, mixedBits);
  p.Width = int(std::min<int64_t>(pg.Width, INT32_MAX));
  p.Height = int(std::min<int64_t>(pg.Height, INT32_MAX));
  p.BitsPerSample = pg.Bps;
  p.SamplesPerPixel = pg.Spp;
  p.TiffCompression = TPxTIFFCompression(CompressionCode(pg.Compression, pg.T4));
  // A one-sample bilevel CCITT page without a photometric of its own is
  // WhiteIsZero.
  if (pg.Bps == 1 && pg.Spp == 1 && pg.Photometric == 2 && IsCcitt(pg.Compression)) pg.Photometric = 0;
  if (!Find(dir, 262) && pg.Bps == 1 && pg.Spp == 1) pg.Photometric = IsCcitt(pg.Compression) ? 0 : 1;
  if (pg.Photometric >= 0 && pg.Photometric <= 6)
    p.TiffPhotometric = uint8_t(pg.Photometric);
  else if (pg.Photometric == 8)
    p.TiffPhotometric = 7;
  p.TiffPlanarConfig = pg.Planar;
  p.TiffFillOrder = pg.FillOrder;
  if (!pg.ColorMap.empty())
    p.SetPalette(pg.ColorMap.data(), pg.Bps <= 8 ? 1 << pg.Bps : 256);
  else
    p.FreePalette();
  ReadPageMetadata(f, dir, pg, p);
  if (mixedBits) {
    fail("the samples of a pixel have different sizes");
    return;
  }
  if (pg.Width <= 0 || pg.Height <= 0) {
    if (!preview) fail("the page has no width or height");
    return;
  }
  // The page's bits a pixel as it is kept: bilevel pages stay 1-bit, every
  // other kind takes at least a byte a pixel.
  const int keptBits =
      pg.Bps == 1 && pg.Spp == 1 ? 1 : int(std::clamp<int64_t>(int64_t(pg.Bps) * pg.Spp, 8, 128));
  if (!PxPageSizeAllowed(pg.Width, pg.Height, keptBits)) {
    fail(PxPageSizeRefusal(pg.Width, pg.Height, keptBits));
    p.PageTooLarge = true;
    return;
  }
  // A page beyond 2^28 pixels must bring the data to fill it.
  if (pg.Width * pg.Height > (int64_t(1) << 28) && !paramsOnly &&
      !DataCanHold(f, pg)) {
    fail("the page's data is far too short for its " + std::to_string(pg.Width) + " x " + std::to_string(pg.Height) +
         " pixels");
    return;
  }
  if (pg.Compression == 5 && !(p.TiffLzwDecompress || TiffLzwDecodeProc)) {
    fail("no LZW decoder installed");
    return;
  }
  if (paramsOnly || !bitmap) return;
  if (preview && (pg.Width > 400 || pg.Height > 400)) {
    fail("the preview is larger than 400 x 400 pixels");
    return;
  }
  // Old-style JPEG.
  if ((pg.Compression == 6 || pg.JpegIF != 0) && pg.JpegProc < 2 && pg.Compression != 7) {
    if (!DecodeOldJpeg(f, pg, *bitmap, p)) fail("old-style JPEG data cannot be read");
    if (!progress.Aborted() && p.TiffAutoOrient) {
      ApplyExifOrientation(bitmap, pg.Orientation);
      p.SetTiffOrientation(1);  // the pixels are upright now
    }
    return;
  }
  const std::string problem = LayoutProblem(pg);
  if (!problem.empty()) {
    fail(problem);
    return;
  }
  if (pg.Offsets.empty()) {
    fail("the page has no strip or tile table");
    return;
  }
  // Alpha: four RGB samples, two gray or palette samples.
  const bool pageAlpha = (pg.Spp >= 4 && pg.Photometric == 2 && pg.Compression != 7) ||
                         (pg.Spp >= 5 && pg.Photometric == 5 && pg.Compression != 7) ||
                         (pg.Spp == 2 && (pg.Photometric <= 1 || pg.Photometric == 3));
  if (!ignoreAlpha && pageAlpha && !alphaMask) alphaMask = new TPxMask();
  if (!ignoreAlpha && alphaMask) {
    alphaMask->AllocateBits(int(pg.Width), int(pg.Height), 8);
    alphaMask->Fill(255);
  }
  const TPxBitmapPixelFormat fmt = ChooseFormat(pg, p.NativePixelFormat);
  const TPxRowAccess access = bitmap->RowAccess();
  bitmap->Allocate(int(pg.Width), int(pg.Height), fmt);
  if (bitmap->Width() != pg.Width || bitmap->Height() != pg.Height) {
    fail("no memory for a page of " + std::to_string(pg.Width) + " x " + std::to_string(pg.Height) + " pixels");
    return;
  }
  if (fmt == px8p)
    for (int i = 0; i < 256; ++i) bitmap->SetPaletteColor(i, PackRGBColor(pg.ColorMap[size_t(i)]));
  TDecoder dec(f, pg, *bitmap, p, progress, ignoreAlpha ? nullptr : alphaMask);
  bool ok;
  try {
    ok = dec.Run();
  } catch (const std::bad_alloc&) {
    p.ReadMessage = "out of memory";
    ok = false;
  }
  bitmap->SetRowAccess(access);
  if (!ok) {
    fail(p.ReadMessage.empty() ? "the page cannot be decoded" : p.ReadMessage);
    return;
  }
  if (dec.Truncated) {
    p.ReadMessage = "damaged page " + std::to_string(wanted + 1) + ": " + dec.TruncatedWhat;
    p.PageDamaged = true;
  }
  if (alphaMask && !ignoreAlpha) alphaMask->SyncFull();
  if (p.TiffAutoOrient && !progress.Aborted()) {
    ApplyExifOrientation(bitmap, pg.Orientation);
    p.SetTiffOrientation(1);  // the pixels are upright now
  }
}

int TiffPageCount(TStream& stream) {
  std::string damage;
  return TiffPageCount(stream, damage);
}

int TiffPageCount(TStream& stream, std::string& damage) {
  damage.clear();
  int count = 0;
  try {
    TTiffFile f(stream, stream.Position());
    uint8_t h[8];
    if (!f.ReadAt(f.Base, h, 8) || !((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) return 0;
    f.LE = h[0] == 'I';
    if (f.U16(h + 2) != 42) return 0;
    std::vector<TEntry> dir;
    bool found = false, firstOutside = false;
    count = WalkChain(f, f.U32(h + 4), -1, dir, found, damage, firstOutside);
  } catch (const std::exception&) {
  }
  return count;
}

bool IsTiffHeader(TStream& stream) {
  const int64_t pos = stream.Position();
  bool result = false;
  try {
    TTiffFile f(stream, 0);
    uint8_t h[9] = {};
    if (f.Size > 8 && f.ReadAt(pos, h, 8)) {
      f.ReadAt(8, h + 8, 1);
      const bool ii = h[0] == 'I' && h[1] == 'I', mm = h[0] == 'M' && h[1] == 'M';
      if (ii || mm) {
        f.LE = ii;
        const int64_t first = f.U32(h + 4);
        if (first < f.Size && !(mm && h[8] == 0xBA)) {
          std::vector<TEntry> d;
          if (f.LoadDirectory(first, d)) result = Find(d, 256) && Find(d, 257);
        }
      }
    }
  } catch (const std::exception&) {
    result = false;
  }
  stream.Seek(pos, soBeginning);
  return result;
}

bool IsCameraRawTiff(TStream& stream) {
  const int64_t pos = stream.Position();
  bool result = false;
  try {
    TTiffFile f(stream, 0);
    uint8_t h[8];
    if (f.ReadAt(pos, h, 8) && ((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) {
      f.LE = h[0] == 'I';
      std::vector<TEntry> d;
      if (f.LoadDirectory(f.U32(h + 4), d)) {
        const TEntry* dng = Find(d, 50706);
        const TEntry* ph = Find(d, 262);
        const TEntry* w = Find(d, 256);
        const TEntry* l = Find(d, 257);
        if (dng && dng->Type == 1 && dng->Count == 4) result = true;
        if (ph && ph->Type == 3 && ph->Count == 1 && (f.Number(*ph) == 32803 || f.Number(*ph) == 34892))
          result = true;
        if (Find(d, 330) && Find(d, 37398) && w && l && f.Number(*w) < 200 && f.Number(*l) < 200) result = true;
      }
    }
  } catch (const std::exception&) {
    result = false;
  }
  stream.Seek(pos, soBeginning);
  return result;
}

void ReadTiffFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly,
                  TPxProgressRec& progress) {
  int count = 0;
  TPxMask* mask = nullptr;
  std::unique_ptr<TPxMask> owner;
  LoadTiff(bitmap, stream, count, &params, progress, paramsOnly || !bitmap, mask, true, paramsOnly || !bitmap,
           false);
  owner.reset(mask);
  if (!progress.Aborted() && !paramsOnly && bitmap && params.TiffImageIndex() >= count) {
    // A page past the end leaves no image behind that could pass for it.
    const std::string damage = params.ReadMessage;
    params.ReadMessage = "page " + std::to_string(params.TiffImageIndex() + 1) + " asked for, the file has " +
                         std::to_string(count) + (count == 1 ? " page" : " pages") +
                         (damage.empty() ? std::string() : "; " + damage);
    progress.SetAborting();
    return;
  }
  if (progress.Aborted() || paramsOnly || !bitmap || !mask || mask->Full()) return;
  if (mask->Width() == bitmap->Width() && mask->Height() == bitmap->Height())
    bitmap->GetAlphaChannel()->CopyFromMask(mask);
}
