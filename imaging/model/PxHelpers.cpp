/*
 * Counts distinct 32-bit keys in a hash set and supplies stateless helpers for row sizes, bit and
 * byte order, powers, colour conversion and files. The set picks a bucket from the low bits of a
 * key and moves that bucket from empty to one key to a chain as keys collide. Row sizes follow
 * from the pixel format's bit count, and both floating-point power functions hand whole exponents
 * to IntPower.
 */
#include "imaging/model/PxHelpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>

#include "platform/core/Exceptions.h"
#include "platform/core/Files.h"

THash1::THash1(int bits) {
  if (bits < 0 || bits > 28) throw EInvalidArgument("Hash table size out of range");
  FBits = bits;
  // The bucket count must be a power of two, because Insert uses it minus one as a bit mask.
  FBucketCount = 1 << bits;
  const auto n = static_cast<size_t>(FBucketCount);
  FValues.assign(n, 0);
  FStates.assign(n, 0);
  FExtras.assign(n, 0);
  FChains.resize(n);
}

// Moving Next out before the old head is deleted leaves that item without a successor, so its
// destructor does not recurse.
THash1::~THash1() {
  // Free the chains iteratively so that a long chain cannot exhaust the stack.
  for (auto& head : FChains) {
    while (head) head = std::move(head->Next);
  }
}

bool THash1::Insert(uint32_t key) {
  // With 8 bits, key 0x010203 goes to bucket 3, as does any other key ending in 03.
  const auto bucket = static_cast<size_t>(key & static_cast<uint32_t>(FBucketCount - 1));
  switch (FStates[bucket]) {
    case 0:
      FValues[bucket] = key;
      FStates[bucket] = 1;
      break;
    case 1: {
      if (FValues[bucket] == key) return false;
      // The second key turns the bucket into a chain: the resident key becomes the first item and
      // the new one the second. From then on FValues is not consulted for this bucket.
      auto first = std::make_unique<THash1Item>();
      first->Key = FValues[bucket];
      first->Extra = FExtras[bucket];
      first->Next = std::make_unique<THash1Item>();
      first->Next->Key = key;
      FChains[bucket] = std::move(first);
      FStates[bucket] = 2;
      break;
    }
    default: {
      // State 2 guarantees a first item. The walk ends at a duplicate or at the last item, where
      // the new key is appended.
      THash1Item* item = FChains[bucket].get();
      for (;;) {
        if (item->Key == key) return false;
        if (!item->Next) break;
        item = item->Next.get();
      }
      item->Next = std::make_unique<THash1Item>();
      item->Next->Key = key;
      break;
    }
  }
  // Duplicates have returned by now, so the count grows by one per distinct key.
  ++FCount;
  return true;
}

int64_t AlignedRowLength(int64_t width, int bits, int alignment) {
  // Rounds up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, which need 4 units or 16
  // bytes.
  if (alignment == 32) return ((width * bits + 31) / 32) * 4;
  if (alignment <= 0) return 0;
  return ((width * bits + alignment - 1) / alignment) * (alignment / 8);
}

int TBitmapFormatBitCount(TPixelFormat format) {
  switch (format) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit: return 15;
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    // A format without a fixed size here counts as 0 bits, which makes TBitmapRowLength return 0.
    default: return 0;
  }
}

int64_t TBitmapRowLength(int64_t width, TPixelFormat format) {
  return AlignedRowLength(width, TBitmapFormatBitCount(format), 32);
}

int BitFieldWidth(uint32_t mask) {
  int low = 0;
  while (low < 31 && !(mask & (1u << low))) ++low;
  if (low == 31) return 0;
  // Mask 0x07E0 starts at bit 5 and has a width of 6. A gap ends the count, so 0x0F0F gives 4; the
  // bound of 32 prevents an invalid shift.
  int n = 0;
  while (low + n < 32 && (mask & (1u << (low + n)))) ++n;
  return n;
}

int BitsForColorCount(uint32_t n) {
  // Without a set bit the search below would run past bit 0.
  if (n == 0) return -1;
  int high = 31;
  while (!(n & (1u << high))) --high;
  // Clearing the lowest set bit leaves 0 just for a power of two: 256 gives 8, and 200, with
  // highest bit 7, also gives 8.
  return (n & (n - 1)) == 0 ? high : high + 1;
}

namespace {
struct TReverseTable {
  uint8_t v[256];
  TReverseTable() {
    // Mask k and mask 7 - k are mirror positions, so 0x01 maps to 0x80 and 0x03 to 0xC0.
    static const uint8_t masks[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
    for (int i = 0; i < 256; ++i) {
      uint8_t r = 0;
      for (int bit = 0; bit < 8; ++bit)
        if (i & masks[bit]) r |= masks[7 - bit];
      v[i] = r;
    }
  }
};
const TReverseTable& ReverseTable() {
  // Built on the first call; the language makes this initialization happen once even with several
  // threads.
  static const TReverseTable table;
  return table;
}
}  // namespace

void ReverseByteBits(uint8_t& b) { b = ReverseTable().v[b]; }

void ReverseBits32(uint32_t& v) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i)
    if (v & (1u << i)) r |= 1u << (31 - i);
  v = r;
}

// 0x12345678 becomes 0x12347856.
uint32_t SwapBytes16(uint32_t v) { return (v & 0xFFFF0000u) | ((v & 0xFF) << 8) | ((v >> 8) & 0xFF); }

uint32_t SwapBytes32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

uint16_t SwapBytes16If(uint32_t v, bool swap) {
  return static_cast<uint16_t>(swap ? SwapBytes16(v) : v);
}

uint32_t SwapBytes32If(uint32_t v, bool swap) { return swap ? SwapBytes32(v) : v; }

double IntPower(int exponent, double base) {
  // Widen first so that the magnitude of INT_MIN is representable.
  int64_t e = exponent;
  const bool negative = e < 0;
  if (negative) e = -e;
  double result = 1.0;
  double b = base;
  // Each set bit of the exponent multiplies in the matching square: 10 is binary 1010, so the
  // result is b^2 * b^8.
  while (e > 0) {
    if (e & 1) result *= b;
    b *= b;
    e >>= 1;
  }
  return negative ? 1.0 / result : result;
}

double FloatPower(double base, double exponent) {
  if (exponent == 0.0) return 1.0;
  if (base == 0.0 && exponent > 0.0) return 0.0;
  // The range test keeps the cast to int valid. Other exponents go through logarithms, which give
  // NaN for a negative base.
  if (std::trunc(exponent) == exponent && std::fabs(exponent) <= 2147483647.0)
    return IntPower(static_cast<int>(exponent), base);
  return std::exp2(exponent * std::log2(base));
}

double FastPower(double base, double exponent) {
  if (std::trunc(exponent) == exponent && std::fabs(exponent) < 2147483647.0) {
    if (exponent == 0.0) return 1.0;
    // Unlike FloatPower, a zero base gives 0 for negative whole exponents too, instead of the
    // infinity from a reciprocal of 0.
    if (base == 0.0) return 0.0;
    return IntPower(static_cast<int>(exponent), base);
  }
  return std::exp2(exponent * std::log2(base));
}

std::string FloatToTextDot(double x) {
  // Fifteen significant digits, as the class library's general format gives
  // them; to_chars never looks at the locale.
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof(buf), x, std::chars_format::general, 15);
  // to_chars writes no terminating zero, so the length comes from the returned end pointer.
  return std::string(buf, result.ptr);
}

void YCbCrToRGB(TRGBColor& rgb, int y, int cb, int cr) {
  const auto channel = [](double v) {
    if (!(v > 0.0)) return static_cast<uint8_t>(0);  // NaN and negatives
    if (v >= 255.0) return static_cast<uint8_t>(255);
    return static_cast<uint8_t>(std::trunc(v));
  };
  // Cb and Cr are centred on 128, where all three channels equal y. For y 100, cb 128, cr 228 the
  // result is 240, 28, 100 after truncation.
  rgb.r = channel(y + 1.402 * (cr - 128));
  rgb.g = channel(y - 0.34414 * (cb - 128) - 0.71414 * (cr - 128));
  rgb.b = channel(y + 1.772 * (cb - 128));
}

bool IsDirectory(const std::string& path) { return !path.empty() && DirectoryExists(path); }

void CreateDirectoryPath(const std::string& path) {
  if (path.empty()) throw EInOutError("Cannot Create Directory");
  std::string p = path;
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  // Ends the recursion at the root or at the first folder that exists.
  if (p == "/" || IsDirectory(p)) return;
  const std::string parent = ExcludeTrailingPathDelimiter(ExtractFilePath(p));
  // mkdir makes a single level, so the parent has to come first. An empty parent is skipped
  // because it would raise, and an unchanged one would recurse forever.
  if (!parent.empty() && parent != p) CreateDirectoryPath(parent);
  ::mkdir(p.c_str(), 0755);
}

int64_t FileSizeByName(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  const int rc = ::fstat(fd, &st);
  ::close(fd);
  // The descriptor is already closed on this path. Folders and devices also give -1.
  if (rc != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}
