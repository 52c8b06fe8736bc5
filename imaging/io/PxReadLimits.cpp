/*
 * Works out how much memory a decoded page needs, compares it with a per-process ceiling and words
 * the refusal. PxPageBytes does the range-checked arithmetic that both the test and the message
 * rest on, so its -1 has to be caught before the number is used as a size. The ceiling is derived
 * from physical memory on first use and stays fixed afterwards.
 */
#include "imaging/io/PxReadLimits.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

int64_t PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long size = ::sysconf(_SC_PAGE_SIZE);
  return pages > 0 && size > 0 ? int64_t(pages) * size : 0;
}

std::string Gigabytes(int64_t bytes) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f GB", double(bytes) / double(int64_t(1) << 30));
  return b;
}

}  // namespace

int64_t PxMaxPageBytes() {
  static const int64_t limit = [] {
    const int64_t memory = PhysicalMemory();
    if (memory <= 0) return int64_t(1) << 30;
    // A 16 GiB machine gets 8 GiB; one with 300 MiB gets the 256 MiB floor.
    return std::clamp(memory / 2, int64_t(256) << 20, int64_t(64) << 30);
  }();
  return limit;
}

int64_t PxPageBytes(int64_t width, int64_t height, int bitsPerPixel) {
  if (width <= 0 || height <= 0 || width > PxMaxReadPixels || height > PxMaxReadPixels || bitsPerPixel <= 0 ||
      bitsPerPixel > 128)
    return -1;
  // Rounds the row up to whole 32-bit words: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3
  // words, so 12 bytes.
  const int64_t row = (width * bitsPerPixel + 31) / 32 * 4;
  return row * height;  // at most 2^35 * 2^28: within 64 bits
}

bool PxPageSizeAllowed(int64_t width, int64_t height, int bitsPerPixel) {
  const int64_t bytes = PxPageBytes(width, height, bitsPerPixel);
  return bytes > 0 && bytes <= PxMaxPageBytes();
}

std::string PxPageSizeRefusal(int64_t width, int64_t height, int bitsPerPixel) {
  const std::string size = "the page is " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
  const int64_t bytes = PxPageBytes(width, height, bitsPerPixel);
  if (bytes <= 0)
    return size + ", more than a page may be (each side at most " + std::to_string(PxMaxReadPixels) + " pixels)";
  return size + " (" + Gigabytes(bytes) + " at " + std::to_string(bitsPerPixel) +
         (bitsPerPixel == 1 ? " bit" : " bits") + " a pixel), more than the " +
         Gigabytes(PxMaxPageBytes()) + " this computer allows for one page";
}
