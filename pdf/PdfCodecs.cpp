/*
 * Converts bytes, text, numbers and dates between plain form and the forms a PDF stores. Its
 * sections stand mostly alone, joined where one builds on another: FlateCompress hands large
 * inputs to a thread pool, DecodePredicted chains DecompressText and UndoPredictor, and
 * FormatPdfNumber cuts down what PdfGeneralFloat writes. The two text converters share one pair of
 * byte maps, built on first use. Failure shows differently by section: FlateCompress throws,
 * FlateDecompress returns what it had decoded, the wrappers around them return an empty string,
 * and the LZW decoder sets Damaged and carries on.
 */
#include "pdf/PdfCodecs.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

// ---------------------------------------------------------------- Flate

namespace {
// Levels without a case of their own get zlib's default, a negative marker rather than a real
// level. FlateCompress turns that marker into 6 for the threaded path, which compares the level
// with 1 and 9 when it writes the stream header.
int ZLevel(TPdfCompressionLevel level) {
  switch (level) {
    case pclNone: return 0;
    case pclFastest: return 1;
    case pclMax: return 9;
    default: return Z_DEFAULT_COMPRESSION;
  }
}

// zlib leaves msg null when it has no detail to give; the general text for the code is used then.
// The result is a copy, so it can outlive the stream.
std::string ZMessage(int code, const z_stream& zs) {
  if (zs.msg) return zs.msg;
  return zError(code);
}
}  // namespace

namespace {
// Large inputs are compressed in slices on several threads; each slice is a
// raw deflate run primed with the 32 KiB before it and ended on a byte
// boundary, so the slices join into one ordinary zlib stream.
constexpr size_t kSlice = size_t(1) << 20;

// Compresses the bytes from begin up to end, with the whole input at hand so that matches can
// reach back before begin. The slice that reaches the end of the input closes the deflate stream;
// the others stop at a flush point.
TPdfBytes DeflateSlice(std::string_view all, size_t begin, size_t end, int level) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  // Negative window bits ask for raw deflate without header and checksum. FlateCompressParallel
  // writes those once around the joined slices.
  int rc = deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) throw EZCompressionError(ZMessage(rc, zs));
  if (begin > 0) {
    // Deflate matches reach back at most 32768 bytes, so more history would be of no use. The
    // second slice begins at 1048576 and is primed from 1015808. When the slices are decoded in
    // order, those bytes are already in the reader's window.
    const size_t from = begin > 32768 ? begin - 32768 : 0;
    deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(all.data() + from), static_cast<uInt>(begin - from));
  }
  const bool last = end == all.size();
  // A single deflate call has to hold the whole slice. The 16 bytes on top of the bound leave room
  // for the empty block that a sync flush adds.
  TPdfBytes out(deflateBound(&zs, static_cast<uLong>(end - begin)) + 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(all.data() + begin));
  zs.avail_in = static_cast<uInt>(end - begin);
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
  // A last slice must report the end of the stream. For the others Z_OK is not enough: input left
  // over would mean that bytes are missing between two slices.
  const bool ok = last ? rc == Z_STREAM_END : (rc == Z_OK && zs.avail_in == 0);
  std::string msg = ok ? std::string() : ZMessage(rc, zs);
  out.resize(out.size() - zs.avail_out);
  out.shrink_to_fit();  // slices of a large page would otherwise each keep the room of their input
  deflateEnd(&zs);
  if (!ok) throw EZCompressionError(msg);
  return out;
}

// Workers draw slice numbers from a shared counter and each writes just the parts entry of its
// number, so no lock is needed. Meanwhile the calling thread works out the checksum of the whole
// input. The size must fit zlib's 32-bit counts, which FlateCompress sees to before calling.
TPdfBytes FlateCompressParallel(std::string_view data, int level, unsigned threads) {
  // Rounds up, so 2.5 MiB makes three slices, the last one half full.
  const size_t slices = (data.size() + kSlice - 1) / kSlice;
  std::vector<TPdfBytes> parts(slices);
  // An exception that left a thread function would end the program. Each worker parks its own
  // here, and it is thrown again on the calling thread.
  std::vector<std::exception_ptr> errors(threads);
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      try {
        // The atomic increment gives each number out once. A worker whose slice fails stops, while
        // the others go on until the counter runs past the end.
        for (size_t i; (i = next++) < slices;)
          parts[i] = DeflateSlice(data, i * kSlice, std::min(data.size(), (i + 1) * kSlice), level);
      } catch (...) {
        errors[t] = std::current_exception();
      }
    });
  }
  const uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()),
                              static_cast<uInt>(data.size()));
  // Joining comes before rethrowing: the workers hold references to the locals here, and
  // destroying a thread that is still joinable ends the program.
  for (auto& th : pool) th.join();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
  // Two header bytes and four checksum bytes surround the slices.
  size_t total = 6;
  for (const auto& p : parts) total += p.size();
  TPdfBytes out;
  out.reserve(total);
  out += static_cast<char>(0x78);
  // The second header byte carries a hint of the level and makes the two bytes, read as one
  // big-endian number, a multiple of 31. For 0x789C that is 30876 = 31 * 996; a reader rejects a
  // pair that fails this test.
  out += static_cast<char>(level == 1 ? 0x01 : level == 9 ? 0xDA : 0x9C);
  for (const auto& p : parts) out += p;
  // The zlib format ends with the Adler-32 of the uncompressed data, highest byte first.
  for (int k = 3; k >= 0; --k) out += static_cast<char>((adler >> (8 * k)) & 0xFF);
  return out;
}
}  // namespace

// Inputs of at least two slices go to the threads when there is more than one core, compression is
// wanted and the size is below 2 GiB. Otherwise one stream is written here. Both ways give an
// ordinary zlib stream, though the bytes may differ.
TPdfBytes FlateCompress(std::string_view data, TPdfCompressionLevel level) {
  const unsigned cores = std::thread::hardware_concurrency();
  if (data.size() >= 2 * kSlice && cores > 1 && level != pclNone && data.size() < (size_t(1) << 31))
    return FlateCompressParallel(data, ZLevel(level) == Z_DEFAULT_COMPRESSION ? 6 : ZLevel(level),
                                 std::min(cores, 8u));
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  int rc = deflateInit(&zs, ZLevel(level));
  if (rc < 0) throw EZCompressionError(ZMessage(rc, zs));
  // Start with room for the input plus a tenth and a little; grow in 256-byte steps.
  size_t cap = data.size() + data.size() / 10 + 12;
  // For 1000 bytes of input the room is 1000 + 100 + 12 = 1112, rounded up to 1280.
  cap = (cap + 255) / 256 * 256;
  TPdfBytes out(cap, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  size_t produced = 0;
  for (;;) {
    // The pointers are set anew on each pass because resizing may have moved the buffer. The
    // stream keeps its own state, so deflate carries on at the byte where it stopped.
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    zs.avail_out = static_cast<uInt>(out.size() - produced);
    rc = deflate(&zs, Z_FINISH);
    produced = out.size() - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    // Z_BUF_ERROR just says that the output is full, which the resize below cures.
    if (rc < 0 && rc != Z_BUF_ERROR) {
      std::string msg = ZMessage(rc, zs);
      deflateEnd(&zs);
      throw EZCompressionError(msg);
    }
    out.resize(out.size() + 256);
  }
  deflateEnd(&zs);
  out.resize(produced);
  return out;
}

// Inflates as much as it can and gives no sign of trouble: a damaged or cut stream yields the
// bytes decoded up to that point. A caller that needs completeness must compare the length itself.
TPdfBytes FlateDecompress(std::string_view data, int64_t capacityHint, int64_t maxOutput) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit(&zs) != Z_OK) return {};
  const size_t step = std::max<size_t>(256, (data.size() + 255) / 256 * 256);
  // The hint is a starting size, not a limit; maxOutput is the limit when it is above zero.
  // Without a hint, 1000 bytes of input start with a buffer of 1024 that grows by 1024 at a time.
  size_t cap = capacityHint > 0 ? static_cast<size_t>(capacityHint) : step;
  if (maxOutput > 0 && cap > static_cast<size_t>(maxOutput)) cap = static_cast<size_t>(maxOutput);
  // At least one byte, so that inflate has somewhere to write.
  TPdfBytes out(std::max<size_t>(cap, 1), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  size_t produced = 0;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    zs.avail_out = static_cast<uInt>(out.size() - produced);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    produced = out.size() - zs.avail_out;
    if (rc == Z_STREAM_END || rc < 0 || rc == Z_NEED_DICT) break;
    if (zs.avail_out != 0) break;  // input used up before the end: a cut stream
    if (maxOutput > 0 && produced >= static_cast<size_t>(maxOutput)) break;
    size_t next = out.size() + step;
    if (maxOutput > 0 && next > static_cast<size_t>(maxOutput)) next = static_cast<size_t>(maxOutput);
    out.resize(next);
  }
  inflateEnd(&zs);
  out.resize(produced);
  return out;
}

// Does not let exceptions out, so an empty result means either empty input or a failure.
TPdfBytes CompressText(std::string_view data) {
  if (data.empty()) return {};
  try {
    return FlateCompress(data, pclDefault);
  } catch (...) {
    return {};
  }
}

TPdfBytes DecompressText(std::string_view data) {
  if (data.empty()) return {};
  try {
    return FlateDecompress(data, 0);
  } catch (...) {
    return {};
  }
}

// ---------------------------------------------------------------- predictors

TPdfBytes UndoPredictor(std::string_view data, const TPdfPredictorParams& p) {
  // The steps below add whole bytes, and a pixel is exactly Colors bytes long just at 8 bits per
  // component. Other depths come back unchanged.
  if (p.BitsPerComponent != 8) return TPdfBytes(data);
  const int64_t rowBytes = int64_t(p.Columns) * int64_t(p.Colors);
  if (p.Predictor == 2) {
    if (p.Colors != 1 && p.Colors != 3 && p.Colors != 4) return TPdfBytes(data);
    if (p.Columns <= 0 || rowBytes > (int64_t(1) << 30)) throw EInvalidArgument("bad predictor row size");
    TPdfBytes out(data);
    const size_t rb = static_cast<size_t>(rowBytes), bpp = static_cast<size_t>(p.Colors);
    // Each sample is stored as the difference from the same component one pixel to the left.
    // Working in place from left to right means that neighbour is already restored: with one
    // colour, 10, 5, 250 becomes 10, 15, 9, as sums wrap at 256. Bytes after the last full row
    // stay as they are.
    for (size_t row = 0; row + rb <= out.size(); row += rb)
      for (size_t i = bpp; i < rb; ++i)
        out[row + i] = static_cast<char>(static_cast<uint8_t>(out[row + i]) + static_cast<uint8_t>(out[row + i - bpp]));
    return out;
  }
  // From 10 up each row names its own filter in a leading byte, so the exact Predictor value makes
  // no difference here.
  if (p.Predictor >= 10) {
    if (p.Columns <= 0 || p.Colors <= 0 || rowBytes > (int64_t(1) << 30)) throw EInvalidArgument("bad predictor row size");
    const size_t rb = static_cast<size_t>(rowBytes), bpp = static_cast<size_t>(p.Colors);
    // A row takes rb + 1 bytes with its filter byte. For 4 columns of 3 colours that is 13, so 30
    // bytes hold two rows and the 4 left over are dropped.
    const size_t rows = data.size() / (rb + 1);
    TPdfBytes out(rows * rb, '\0');
    auto* o = reinterpret_cast<uint8_t*>(out.data());
    const auto* in = reinterpret_cast<const uint8_t*>(data.data());
    for (size_t r = 0; r < rows; ++r) {
      const uint8_t type = in[r * (rb + 1)];
      const uint8_t* src = in + r * (rb + 1) + 1;
      uint8_t* cur = o + r * rb;
      const uint8_t* up = r > 0 ? o + (r - 1) * rb : nullptr;
      for (size_t i = 0; i < rb; ++i) {
        // The neighbours are taken from the restored output, not from the input: a to the left, b
        // above, c above and to the left. Those outside the image count as zero.
        const int a = i >= bpp ? cur[i - bpp] : 0;
        const int b = up ? up[i] : 0;
        const int c = (up && i >= bpp) ? up[i - bpp] : 0;
        int pred = 0;
        switch (type) {
          case 1: pred = a; break;
          case 2: pred = b; break;
          case 3: pred = (a + b) / 2; break;
          case 4: {
            // Takes the neighbour nearest to a + b - c, with ties going to a, then b. For a = 10,
            // b = 20, c = 12 the estimate is 18, the distances are 8, 2 and 6, and b is used. The
            // order of the tie test is part of the format.
            const int pp = a + b - c;
            const int pa = std::abs(pp - a), pb = std::abs(pp - b), pc = std::abs(pp - c);
            pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            break;
          }
          // An unknown filter byte leaves the row as stored, the same as type 0.
          default: pred = 0; break;
        }
        cur[i] = static_cast<uint8_t>(src[i] + pred);
      }
    }
    return out;
  }
  return TPdfBytes(data);
}

// Inflating does not throw, so the catch is for row sizes that UndoPredictor refuses. A cut stream
// still gives its full rows.
TPdfBytes DecodePredicted(std::string_view data, const TPdfPredictorParams& params) {
  TPdfBytes inflated = DecompressText(data);
  try {
    return UndoPredictor(inflated, params);
  } catch (...) {
    return {};
  }
}

// ---------------------------------------------------------------- ASCII85

TPdfBytes ASCII85DecodeText(std::string_view text) {
  // A first pass drops white space and other stray characters and spells out 'z' as five zero
  // digits, so that the loop below can step in plain groups of five. '~' is kept to find the end
  // mark.
  std::string f;
  f.reserve(text.size());
  for (char ch : text) {
    if (ch >= '!' && ch <= 'u') f += ch;
    else if (ch == 'z') f.append(5, '!');
    else if (ch == '~') f += ch;
  }
  // Text that does not end in "~>" after this cleaning gives an empty result.
  if (f.size() < 2 || f.compare(f.size() - 2, 2, "~>") != 0) return {};
  f.resize(f.size() - 2);
  TPdfBytes out;
  out.reserve(f.size() / 5 * 4 + 4);
  // Turns five base-85 digits into up to four bytes, highest first. "9jqo^" has the digits 24, 73,
  // 80, 78, 61, which make 0x4D616E20, the text "Man ". Five digits can exceed 32 bits, hence the
  // wider type; such a group is written as zeros.
  auto group = [&](const char* g, size_t take) {
    uint64_t v = 0;
    for (int i = 0; i < 5; ++i) v = v * 85 + static_cast<uint64_t>(static_cast<uint8_t>(g[i]) - 33);
    if (v > 0xFFFFFFFFull) v = 0;
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    out.append(b, take);
  };
  size_t i = 0;
  for (; i + 5 <= f.size(); i += 5) {
    // '~' inside the body has no value; treat it as the smallest digit.
    char g[5];
    for (int k = 0; k < 5; ++k) g[k] = f[i + static_cast<size_t>(k)] == '~' ? '!' : f[i + static_cast<size_t>(k)];
    group(g, 4);
  }
  const size_t rest = f.size() - i;
  // A short last group of n digits holds n - 1 bytes, so a single digit left over holds none and
  // is dropped.
  if (rest >= 2) {
    // The missing digits are filled with the highest one, to make up for what the encoder cut off.
    // The byte 0x4D is coded as the digits 24 and 63; filled with 'u' they give 0x4D back, filled
    // with '!' they would give 0x4C.
    char g[5] = {'u', 'u', 'u', 'u', 'u'};
    for (size_t k = 0; k < rest && k < 5; ++k) g[k] = f[i + k] == '~' ? '!' : f[i + k];
    group(g, rest - 1);
  }
  return out;
}

// ---------------------------------------------------------------- LZW

TPdfBytes TPDFLZWDecompressor::Decode(std::string_view encoded) {
  TPdfBytes out;
  // Run sizes the buffer itself and returns the bytes used; the rest is cut off.
  out.resize(Run(encoded, &out, nullptr, 0));
  return out;
}

// Returns the number of bytes written, at most capacity. A negative capacity counts as zero.
int64_t TPDFLZWDecompressor::DecodeInto(std::string_view encoded, char* target, int64_t capacity) {
  return static_cast<int64_t>(Run(encoded, nullptr, target, capacity > 0 ? static_cast<size_t>(capacity) : 0));
}

// The one decoder behind Decode and DecodeInto. With out set it grows that string up to MaxOutput;
// otherwise it fills target up to capacity. Damaged is reset here, so it speaks of the latest run.
size_t TPDFLZWDecompressor::Run(std::string_view encoded, TPdfBytes* out, char* target, size_t capacity) {
  Damaged = false;
  const size_t inLen = encoded.size() + 3;  // three zero bytes follow the data
  const auto* in = reinterpret_cast<const uint8_t*>(encoded.data());
  // Reads past the data give zeros, so a code that straddles the end can still be put together.
  auto byteAt = [&](size_t i) -> uint32_t { return i < encoded.size() ? in[i] : 0u; };
  // A starting width of 9 gives clear code 256, end code 257 and first free entry 258.
  const int initSize = std::clamp(InitialCodeSize, 3, 12);
  const int clearCode = 1 << (initSize - 1);
  const int eoiCode = clearCode + 1;
  int codeSize = initSize;
  // The slot whose filling makes codes one bit wider: at 9 bits it is 510 with EarlyChange and 511
  // without. A mismatch with the encoder shifts every later code by a bit.
  auto growthFor = [&](int size) { return (1 << size) - (EarlyChange ? 2 : 1); };
  int growth = growthFor(codeSize);
  int nextFree = clearCode + 2;
  uint64_t bitPos = 0;
  const uint64_t totalBits = uint64_t(inLen) * 8;

  auto readCode = [&]() -> int {
    // Running out of bits reads as the end code, so data without an end mark still stops.
    if (bitPos + static_cast<uint64_t>(codeSize) > totalBits) return eoiCode;
    uint32_t v = 0;
    if (MsbFirst) {
      for (int k = 0; k < codeSize; ++k, ++bitPos) {
        const uint32_t bit = (byteAt(bitPos >> 3) >> (7 - (bitPos & 7))) & 1u;
        v = (v << 1) | bit;
      }
    } else {
      for (int k = 0; k < codeSize; ++k, ++bitPos) {
        const uint32_t bit = (byteAt(bitPos >> 3) >> (bitPos & 7)) & 1u;
        v |= bit << k;
      }
    }
    return static_cast<int>(v);
  };

  // The table holds each string as (prefix code, last byte, length, first byte).
  struct TEntry {
    int Prefix = -1;
    uint8_t Last = 0;
    uint8_t First = 0;
    uint32_t Length = 0;
  };
  // Enough for 12-bit codes, so no code can index outside. Length 0 marks an entry that holds no
  // string, which stays true of the clear code's slot.
  std::vector<TEntry> table(4096);
  for (int i = 0; i < 256 && i < clearCode; ++i) table[static_cast<size_t>(i)] = {-1, uint8_t(i), uint8_t(i), 1};

  // A growing output doubles and is cut to what was produced at the end; a
  // caller's buffer takes what fits.
  const size_t limit = out ? static_cast<size_t>(std::max<int64_t>(MaxOutput, 0)) : capacity;
  // The first guess is three times the input plus 4096, held to the limit.
  if (out) out->assign(std::min<size_t>(encoded.size() * 3 + 4096, std::max<size_t>(limit, 1)), '\0');
  size_t used = 0;
  bool full = false;
  // Writes a string from its last byte to its first by following the prefixes, which is why the
  // entries keep their length. An empty entry writes nothing.
  auto emit = [&](int code) {
    const TEntry& e = table[static_cast<size_t>(code)];
    if (e.Length == 0) return;
    // The string that would pass the limit ends the decoding. A growing output leaves it out
    // whole.
    if (used + e.Length > limit) {
      full = true;
      if (out) return;
      // A caller's buffer gets the part of the string that still fits.
      int c = code;
      for (size_t p = e.Length; p > 0 && c >= 0; --p) {
        // With limit 10, used 8 and length 5, positions 12 to 10 are skipped and 9 and 8 are
        // written.
        if (used + p - 1 < limit) target[used + p - 1] = static_cast<char>(table[static_cast<size_t>(c)].Last);
        c = table[static_cast<size_t>(c)].Prefix;
      }
      used = limit;
      return;
    }
    if (out && used + e.Length > out->size())
      out->resize(std::min<size_t>(std::max(out->size() * 2, used + e.Length), limit));
    // Taken after the resize, which may move the buffer.
    char* dst = (out ? out->data() : target) + used;
    int c = code;
    for (size_t p = e.Length; p > 0 && c >= 0; --p) {
      dst[p - 1] = static_cast<char>(table[static_cast<size_t>(c)].Last);
      c = table[static_cast<size_t>(c)].Prefix;
    }
    used += e.Length;
  };
  // Adds the string of prefix plus one byte at nextFree, widening the codes when the growth slot
  // is filled. With an empty prefix the entry becomes a string of that one byte.
  auto store = [&](int prefix, uint8_t last) {
    TEntry e;
    e.Prefix = prefix;
    e.Last = last;
    const TEntry& p = table[static_cast<size_t>(prefix)];
    e.Length = p.Length + 1;
    e.First = p.Length ? p.First : last;
    if (p.Length == 0) e.Prefix = -1;
    table[static_cast<size_t>(nextFree)] = e;
    if (nextFree == growth) {
      if (codeSize < 12) ++codeSize;
      growth = growthFor(codeSize);
    }
    // Stops at the last slot, so the index stays inside the table.
    if (nextFree < 4095) ++nextFree;
  };

  // The first code is handled apart because there is no earlier string for it to extend. One
  // leading clear code is skipped.
  int code = readCode();
  if (code == clearCode) code = readCode();
  if (code == eoiCode) return 0;
  if (table[static_cast<size_t>(code)].Length == 0) Damaged = true;
  emit(code);
  int prev = code;
  while (!full) {
    code = readCode();
    if (code == eoiCode) break;
    if (code == clearCode) {
      // The previous code stays; the next entry made lands on the
      // end-of-information slot, which no code ever reads as a string.
      codeSize = initSize;
      growth = growthFor(codeSize);
      // With 9-bit codes this is 257. The first string after the clear fills that slot, and the
      // second makes entry 258, the first number an encoder gives out.
      nextFree = eoiCode;
      continue;
    }
    if (code < nextFree) {
      if (table[static_cast<size_t>(code)].Length == 0) Damaged = true;
      emit(code);
      // The new entry is the previous string plus the first byte of this one: 65 followed by 66
      // makes entry 258 "AB".
      if (table[static_cast<size_t>(code)].Length != 0) store(prev, table[static_cast<size_t>(code)].First);
      prev = code;
    } else {
      // A code not yet in the table: the previous string plus its own first
      // byte. Only the next free code can be that; a later one is damage.
      if (code > nextFree) Damaged = true;
      if (table[static_cast<size_t>(prev)].Length == 0) {
        prev = code;
        continue;
      }
      // Kept because store moves nextFree on. Codes 65 and 258 at the start of the data take this
      // path: 258 becomes "AA", and the output is "AAA".
      const int slot = nextFree;
      store(prev, table[static_cast<size_t>(prev)].First);
      emit(slot);
      prev = slot;
    }
  }
  return used;
}

// ---------------------------------------------------------------- MD5 (RFC 1321)

namespace {
// The MD5 round constants: the whole part of 2^32 times the absolute sine of i + 1 radians.
struct TMd5Tables {
  uint32_t K[64];
  TMd5Tables() {
    for (int i = 0; i < 64; ++i) K[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(double(i + 1))) * 4294967296.0));
  }
};
// A static local is built once, on first use, even when several threads arrive together.
const TMd5Tables& Md5Tables() {
  static const TMd5Tables t;
  return t;
}
constexpr int kMd5Shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                               5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                               4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                               6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
// c must lie between 1 and 31, as a shift by 32 is undefined. The shifts in the table run from 4
// to 23.
inline uint32_t Rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

// Mixes one 64-byte block into the running state h. The words are put together byte by byte,
// lowest first, so the byte order of the machine does not matter.
void Md5Block(uint32_t h[4], const uint8_t* blk) {
  const uint32_t* K = Md5Tables().K;
  uint32_t m[16];
  for (int i = 0; i < 16; ++i)
    m[i] = uint32_t(blk[i * 4]) | uint32_t(blk[i * 4 + 1]) << 8 | uint32_t(blk[i * 4 + 2]) << 16 |
           uint32_t(blk[i * 4 + 3]) << 24;
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const uint32_t t = d;
    d = c;
    c = b;
    b = b + Rotl(a + f + K[i] + m[g], kMd5Shift[i]);
    a = t;
  }
  // Adding to the old state rather than replacing it chains each block to those before it.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
}
}  // namespace

// Hashes the full blocks straight from the input, then a padded copy of what remains.
TMD5Digest MD5OfText(std::string_view data) {
  uint32_t h[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  size_t n = data.size();
  size_t i = 0;
  for (; i + 64 <= n; i += 64) Md5Block(h, p + i);
  uint8_t tail[128] = {};
  const size_t rest = n - i;
  std::memcpy(tail, p + i, rest);
  tail[rest] = 0x80;
  // The padding needs one marker byte and eight length bytes. A rest of 55 just fills one block;
  // 56 needs a second.
  const size_t tailLen = rest + 1 + 8 <= 64 ? 64 : 128;
  const uint64_t bits = uint64_t(n) * 8;
  // The length is counted in bits and stored lowest byte first, at the very end of the last block.
  for (int k = 0; k < 8; ++k) tail[tailLen - 8 + static_cast<size_t>(k)] = static_cast<uint8_t>(bits >> (8 * k));
  Md5Block(h, tail);
  if (tailLen == 128) Md5Block(h, tail + 64);
  TMD5Digest d;
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j) d[static_cast<size_t>(k * 4 + j)] = static_cast<uint8_t>(h[k] >> (8 * j));
  return d;
}

std::string DigestToHex(const TMD5Digest& digest) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (uint8_t b : digest) {
    s += hex[b >> 4];
    s += hex[b & 15];
  }
  return s;
}

TPdfBytes DigestToBytes(const TMD5Digest& digest) { return TPdfBytes(digest.begin(), digest.end()); }

// ---------------------------------------------------------------- RC4

TPdfBytes RC4Crypt(std::string_view key, std::string_view data) {
  // The key stream is combined by exclusive or, so the same call encrypts and decrypts. The state
  // starts afresh with each call; data must therefore be passed whole, not in pieces.
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  // The remainder by key.size() would divide by zero for an empty key.
  if (!key.empty()) {
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
      // The key is repeated over the 256 steps; with 5 bytes, step 7 uses byte 2. The sum wraps at
      // 256 through the cast.
      j = static_cast<uint8_t>(j + s[i] + static_cast<uint8_t>(key[static_cast<size_t>(i) % key.size()]));
      std::swap(s[i], s[j]);
    }
  }
  TPdfBytes out(data);
  uint8_t i = 0, j = 0;
  for (char& ch : out) {
    i = static_cast<uint8_t>(i + 1);
    j = static_cast<uint8_t>(j + s[i]);
    std::swap(s[i], s[j]);
    ch = static_cast<char>(static_cast<uint8_t>(ch) ^ s[static_cast<uint8_t>(s[i] + s[j])]);
  }
  return out;
}

// ---------------------------------------------------------------- PDF text strings

namespace {
// Byte maps between code page 1252 and PDFDocEncoding; bytes not listed map to themselves.
struct TDocEncoding {
  uint8_t To[256];
  uint8_t From[256];
  TDocEncoding() {
    static const uint8_t pairs[][2] = {
        {0x1A, 0x9F}, {0x1F, 0x87}, {0x80, 0xA0}, {0x81, 0x8A}, {0x82, 0x91}, {0x83, 0x86}, {0x84, 0x8C},
        {0x85, 0x83}, {0x86, 0x81}, {0x87, 0x82}, {0x88, 0x1A}, {0x89, 0x8B}, {0x8A, 0x97}, {0x8B, 0x88},
        {0x8C, 0x96}, {0x8D, 0x93}, {0x8E, 0x99}, {0x8F, 0x94}, {0x90, 0x95}, {0x91, 0x8F}, {0x92, 0x90},
        {0x93, 0x8D}, {0x94, 0x8E}, {0x95, 0x80}, {0x96, 0x85}, {0x97, 0x84}, {0x98, 0x1F}, {0x99, 0x92},
        {0x9A, 0x9D}, {0x9B, 0x89}, {0x9D, 0xAD}, {0x9F, 0x98}, {0xA0, 0x9A}, {0xAD, 0x9B}};
    for (int i = 0; i < 256; ++i) To[i] = From[i] = static_cast<uint8_t>(i);
    for (const auto& p : pairs) To[p[0]] = p[1];
    // Built after To is complete. The pairs only rearrange the bytes they name, so From undoes To
    // exactly. A new pair must keep that: if two bytes shared a target, the higher one would win
    // here.
    for (int i = 0; i < 256; ++i) From[To[i]] = static_cast<uint8_t>(i);
  }
};
const TDocEncoding& DocEncoding() {
  static const TDocEncoding e;
  return e;
}
}  // namespace

namespace {
// The code points of UTF-8 text; false when the bytes are not UTF-8.
bool DecodeUtf8(std::string_view text, std::vector<char32_t>& out) {
  // When the result is false, out may hold the characters read before the fault.
  out.clear();
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    int extra = 0;
    char32_t c = 0;
    // 0xC0 and 0xC1 are refused as lead bytes because they could start nothing but overlong forms.
    if (b < 0x80) c = b;
    else if (b >= 0xC2 && b <= 0xDF) { c = b & 0x1F; extra = 1; }
    else if (b >= 0xE0 && b <= 0xEF) { c = b & 0x0F; extra = 2; }
    else if (b >= 0xF0 && b <= 0xF4) { c = b & 0x07; extra = 3; }
    else return false;
    // Refuses a sequence cut off by the end of the text before its bytes are read.
    if (static_cast<size_t>(extra) >= text.size() - i) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto n = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
      if ((n & 0xC0) != 0x80) return false;
      // Each following byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC.
      c = c << 6 | (n & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
      return false;
    out.push_back(c);
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

// The PDFDocEncoding byte of a code point, or -1 when it has none.
int PdfDocByte(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || c == 0x09 || c == 0x0A || c == 0x0D) return static_cast<int>(c);
  // U+00A0 is left out because byte 0xA0 belongs to U+20AC in the table below.
  if (c >= 0xA1 && c <= 0xFF && c != 0xAD) return static_cast<int>(c);
  static const struct {
    char32_t Code;
    uint8_t Byte;
  } kSpecial[] = {
      {0x02D8, 0x18}, {0x02C7, 0x19}, {0x02C6, 0x1A}, {0x02D9, 0x1B}, {0x02DD, 0x1C}, {0x02DB, 0x1D},
      {0x02DA, 0x1E}, {0x02DC, 0x1F}, {0x2022, 0x80}, {0x2020, 0x81}, {0x2021, 0x82}, {0x2026, 0x83},
      {0x2014, 0x84}, {0x2013, 0x85}, {0x0192, 0x86}, {0x2044, 0x87}, {0x2039, 0x88}, {0x203A, 0x89},
      {0x2212, 0x8A}, {0x2030, 0x8B}, {0x201E, 0x8C}, {0x201C, 0x8D}, {0x201D, 0x8E}, {0x2018, 0x8F},
      {0x2019, 0x90}, {0x201A, 0x91}, {0x2122, 0x92}, {0xFB01, 0x93}, {0xFB02, 0x94}, {0x0141, 0x95},
      {0x0152, 0x96}, {0x0160, 0x97}, {0x0178, 0x98}, {0x017D, 0x99}, {0x0131, 0x9A}, {0x0142, 0x9B},
      {0x0153, 0x9C}, {0x0161, 0x9D}, {0x017E, 0x9E}, {0x20AC, 0xA0}};
  for (const auto& s : kSpecial)
    if (s.Code == c) return s.Byte;
  return -1;
}
}  // namespace

TPdfBytes ToPdfText(std::string_view text) {
  // Text that already carries the UTF-16BE mark passes through. Valid UTF-8 cannot begin with
  // 0xFE, so nothing is mistaken for it.
  if (text.size() >= 2 && static_cast<uint8_t>(text[0]) == 0xFE && static_cast<uint8_t>(text[1]) == 0xFF)
    return TPdfBytes(text);
  // Text on this platform is UTF-8: PDFDocEncoding when every character has
  // a byte there, else UTF-16BE behind its byte-order mark.
  std::vector<char32_t> codes;
  // One character without a byte of its own sends the whole string to UTF-16BE; the two forms are
  // not mixed.
  if (DecodeUtf8(text, codes)) {
    TPdfBytes doc;
    bool fits = true;
    for (char32_t c : codes) {
      const int b = PdfDocByte(c);
      if (b < 0) {
        fits = false;
        break;
      }
      doc += static_cast<char>(b);
    }
    if (fits) return doc;
    TPdfBytes wide("\xFE\xFF");
    auto put = [&](char32_t u) {
      wide += static_cast<char>(u >> 8 & 0xFF);
      wide += static_cast<char>(u & 0xFF);
    };
    for (char32_t c : codes) {
      if (c >= 0x10000) {
        // Characters past U+FFFF take two units: U+1F600 becomes 0xD83D and 0xDE00.
        put(0xD800 + ((c - 0x10000) >> 10));
        put(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        put(c);
      }
    }
    return wide;
  }
  // Bytes that are not UTF-8 are read as code page 1252.
  TPdfBytes out(text);
  for (char& c : out) c = static_cast<char>(DocEncoding().To[static_cast<uint8_t>(c)]);
  return out;
}

// Undoes the code page 1252 branch of ToPdfText byte by byte. A string with the byte-order mark
// comes back as it is, still in UTF-16BE.
std::string FromPdfText(std::string_view pdfText) {
  if (pdfText.size() >= 2 && static_cast<uint8_t>(pdfText[0]) == 0xFE && static_cast<uint8_t>(pdfText[1]) == 0xFF)
    return std::string(pdfText);
  std::string out(pdfText);
  for (char& c : out) c = static_cast<char>(DocEncoding().From[static_cast<uint8_t>(c)]);
  return out;
}

// ---------------------------------------------------------------- numbers

std::string PdfGeneralFloat(double x) {
  // Infinity and NaN give a text with an 'E', which FormatPdfNumber then treats as zero.
  if (x == 0 || !std::isfinite(x)) return x == 0 ? "0" : "0E0";
  char buf[64];
  // Fourteen decimals make 15 significant digits, which hides binary rounding: 0.1 + 0.2 comes out
  // as 0.3. to_chars ignores the locale, so the separator is a point.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
  const bool neg = buf[0] == '-';
  std::string s(neg ? buf + 1 : buf, r.ptr);
  const size_t e = s.find('e');
  const int exp = std::atoi(s.c_str() + e + 1);
  std::string digits;
  for (size_t i = 0; i < e; ++i)
    if (s[i] != '.') digits += s[i];
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string res;
  if (neg) res += '-';
  // Exponents from -5 to 14 are written in plain form: 0.00001 stays as it is, while 0.000001
  // becomes 1E-6.
  if (exp < -5 || exp >= 15) {
    res += digits[0];
    if (digits.size() > 1) {
      res += '.';
      res.append(digits, 1, std::string::npos);
    }
    res += 'E';
    res += std::to_string(exp);
  } else if (exp < 0) {
    res += "0.";
    // For 0.05 the exponent is -2 and the digits are "5", so one zero goes after the point.
    res.append(static_cast<size_t>(-exp - 1), '0');
    res += digits;
  } else {
    // For 1234.5 the exponent 3 gives four digits before the point. For 1200 the digits are just
    // "12", and two zeros restore the size.
    const size_t intLen = static_cast<size_t>(exp) + 1;
    if (digits.size() <= intLen) {
      res += digits;
      res.append(intLen - digits.size(), '0');
    } else {
      res.append(digits, 0, intLen);
      res += '.';
      res.append(digits, intLen, std::string::npos);
    }
  }
  return res;
}

// Extra decimals are cut, not rounded: 2.999 with two decimals gives 2.99.
std::string FormatPdfNumber(int minWidth, int decimals, double x) {
  std::string s = PdfGeneralFloat(x);
  // Numbers written with an exponent and non-finite ones become zero, so no 'E' gets into the
  // result.
  if (s.find('E') != std::string::npos) s = "0.00";
  const size_t dot = s.find('.');
  if (decimals <= 0) {
    if (dot != std::string::npos) s.resize(dot);
  } else {
    if (dot == std::string::npos) s += '.';
    // Supplies the digits for the cut that follows, so decimals should not exceed ten.
    s += "0000000000";
    s.resize(s.find('.') + 1 + static_cast<size_t>(decimals));
  }
  if (static_cast<int>(s.size()) < minWidth) s = std::string(static_cast<size_t>(minWidth) - s.size(), '0') + s;
  return s;
}

namespace {
// Accepts text that is a 32-bit integer from first to last character; 11 characters are enough for
// -2147483648. v is left alone on failure.
bool ToInt32(std::string_view t, int64_t& v) {
  if (t.empty() || t.size() > 11) return false;
  int64_t r = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), r);
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return false;
  if (r > INT32_MAX || r < INT32_MIN) return false;
  v = r;
  return true;
}
}  // namespace

// Never reports an error: text with a plus sign, an exponent, a second point or a minus past the
// start counts as 0, as does a whole number outside 32 bits.
double ParsePdfNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return 0;
  int dots = 0;
  for (char c : text) {
    if (c == '.') ++dots;
    else if (c != '-' && (c < '0' || c > '9')) return 0;
  }
  const size_t minus = text.find('-');
  if (dots > 1 || (minus != std::string_view::npos && minus != 0)) return 0;
  int64_t v = 0;
  if (dots == 0) return ToInt32(text, v) ? double(v) : 0;
  const size_t dot = text.find('.');
  std::string_view ip = text.substr(0, dot);
  while (!ip.empty() && ip.front() == '-') ip.remove_prefix(1);
  double result = 0;
  if (!ip.empty()) {
    if (!ToInt32(ip, v)) v = 0;
    result = double(v);
  }
  // Nine digits at most, so that the fraction fits 32 bits. "-1.25" gives 1 plus 25 / 100.
  std::string_view fp = text.substr(dot + 1, 9);
  if (!fp.empty()) {
    int64_t f = 0;
    if (ToInt32(fp, f)) result += double(f) / std::pow(10.0, double(fp.size()));
  }
  // The sign goes on last; taken with the whole part, it would be lost for "-0.5".
  return text.find('-') != std::string_view::npos ? -result : result;
}

// ---------------------------------------------------------------- dates

std::string PdfDateAt(std::time_t when) {
  std::tm lt{};
  if (!localtime_r(&when, &lt)) return "D:19700101000000Z";
  char buf[96];
  std::snprintf(buf, sizeof buf, "D:%04d%02d%02d%02d%02d%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                lt.tm_hour, lt.tm_min, lt.tm_sec);
  std::string s = buf;
  // tm_gmtoff counts seconds east of UTC. For -12600 this is -210 minutes, written as -03'30'. The
  // size is taken without its sign, so that the minus appears once.
  const long offsetMin = lt.tm_gmtoff / 60;
  if (offsetMin == 0) return s + "Z";
  const long a = offsetMin < 0 ? -offsetMin : offsetMin;
  std::snprintf(buf, sizeof buf, "%c%02ld'%02ld'", offsetMin > 0 ? '+' : '-', a / 60, a % 60);
  return s + buf;
}

std::string PdfDateNow() { return PdfDateAt(std::time(nullptr)); }

// The local time as a count of days with the time of day as the fraction. The UTC offset is added
// to the seconds first; if the local time cannot be had, it stays zero and the value is in UTC.
double LocalDateTimeValue() {
  const auto now = std::chrono::system_clock::now();
  const double secs = std::chrono::duration<double>(now.time_since_epoch()).count();
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm lt{};
  long off = 0;
  if (localtime_r(&t, &lt)) off = lt.tm_gmtoff;
  return (secs + double(off)) / 86400.0 + 25569.0;
}
