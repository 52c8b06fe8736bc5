// Colour hash and the small numeric and file helpers shared by the format
// readers and writers, the image storage and the processing code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/model/PxCore.h"
#include "platform/core/Graphics.h"

// One key of a bucket chain of THash1.
struct THash1Item {
  uint32_t Key = 0;
  std::unique_ptr<THash1Item> Next;
  uint32_t Extra = 0;
};

// A set of 32-bit keys (colours) in 2^bits buckets; each bucket holds nothing,
// one key, or a chain of keys. Used to count the distinct colours of an image.
class THash1 {
public:
  // bits: 0..28. Raises EInvalidArgument outside that range.
  explicit THash1(int bits);
  ~THash1();
  THash1(const THash1&) = delete;
  THash1& operator=(const THash1&) = delete;

  // True (and the count grows) when the key was not in the set yet.
  bool Insert(uint32_t key);
  int Count() const { return FCount; }
  int Bits() const { return FBits; }
  int BucketCount() const { return FBucketCount; }

private:
  std::vector<uint32_t> FValues;                      // key of a state-1 bucket
  std::vector<uint8_t> FStates;                       // 0 empty, 1 one key, 2 chain
  std::vector<uint32_t> FExtras;                      // carried into a new chain's first item
  std::vector<std::unique_ptr<THash1Item>> FChains;   // first item of a state-2 bucket
  int FBits = 0;
  int FBucketCount = 0;
  int FCount = 0;
};

// Bytes of a row: for alignment 32, ((width * bits + 31) div 32) * 4 (64-bit
// product); otherwise ((width * bits + alignment - 1) div alignment) * (alignment div 8).
int64_t AlignedRowLength(int64_t width, int bits, int alignment);
int TBitmapFormatBitCount(TPixelFormat format);
int64_t TBitmapRowLength(int64_t width, TPixelFormat format);
// Consecutive set bits from the lowest set bit of a mask (0 for 0).
int BitFieldWidth(uint32_t mask);
// Bits needed for n colours: the bit index when n is a power of two, else the
// index of the highest set bit + 1; -1 for 0.
int BitsForColorCount(uint32_t n);
void ReverseByteBits(uint8_t& b);
void ReverseBits32(uint32_t& v);
// The two low bytes exchanged, the upper 16 bits kept.
uint32_t SwapBytes16(uint32_t v);
uint32_t SwapBytes32(uint32_t v);
// Only the swapped (or unchanged) low 16 bits are returned.
uint16_t SwapBytes16If(uint32_t v, bool swap);
uint32_t SwapBytes32If(uint32_t v, bool swap);
inline int ChooseInt(bool condition, int a, int b) { return condition ? a : b; }
inline double ChooseFloat(bool condition, double a, double b) { return condition ? a : b; }
// base ^ exponent by repeated squaring; 1 for exponent 0, the reciprocal for
// negative exponents.
double IntPower(int exponent, double base);
double FloatPower(double base, double exponent);
double FastPower(double base, double exponent);
// Text of a real number with up to 15 significant digits and "." as the
// decimal point, whatever the locale ("0.3" for 0.1 + 0.2).
std::string FloatToTextDot(double x);
void YCbCrToRGB(TRGBColor& rgb, int y, int cb, int cr);

bool IsDirectory(const std::string& path);
// Creates a folder and its missing parents. Raises EInOutError
// "Cannot Create Directory" for an empty path; a failure to create is not
// reported (check with IsDirectory).
void CreateDirectoryPath(const std::string& path);
// Size in bytes of a file, -1 when it cannot be opened for reading.
int64_t FileSizeByName(const std::string& name);
