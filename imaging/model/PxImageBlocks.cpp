#include "imaging/model/PxImageBlocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

// Under AddressSanitizer every block comes from its heap, which checks
// their bounds and finds them when they leak.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PX_HEAP_BLOCKS_ONLY 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define PX_HEAP_BLOCKS_ONLY 1
#endif

namespace {

// Blocks of this size and more are mapped (a 300-dpi Letter page in 24 bits
// is 25 MB, in 8 bits 8 MB).
constexpr int64_t kMappedBlock = int64_t(4) << 20;
constexpr uintptr_t kLargePage = uintptr_t(2) << 20;

// Freed blocks kept for the next pages, up to this many bytes: a road that
// reads, works on and drops page after page reuses them (cleared, as the
// heap's would be) instead of mapping and unmapping each, whose unmapping
// must reach every processor the program's threads ran on.
constexpr size_t kKeptBytes = size_t(96) << 20;

struct TKept {
  void* Block;
  size_t Length;
};

// The mapped blocks in use with their lengths, and the kept ones.
std::mutex gLock;
std::unordered_map<void*, size_t>& Mapped() {
  static auto* blocks = new std::unordered_map<void*, size_t>;  // outlives every image
  return *blocks;
}
std::vector<TKept>& Kept() {
  static auto* kept = new std::vector<TKept>;
  return *kept;
}
size_t gKeptBytes = 0;

// The first large-page boundary in a mapping, where the pixels start.
uint8_t* PixelsOf(void* m) {
  const auto at = reinterpret_cast<uintptr_t>(m);
  return reinterpret_cast<uint8_t*>((at + kLargePage - 1) & ~(kLargePage - 1));
}

}  // namespace

uint8_t* PxAllocImageBlock(int64_t size, uint8_t*& pixels) {
  pixels = nullptr;
  if (size < 0) return nullptr;
#ifndef PX_HEAP_BLOCKS_ONLY
  if (size >= kMappedBlock) {
    // Room to start on a large-page boundary: the whole block then lies in
    // large pages.
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t length = (static_cast<size_t>(size) + kLargePage + page - 1) / page * page;
    {
      // A kept block that fits (not more than twice the size): cleared.
      std::unique_lock<std::mutex> lock(gLock);
      auto& kept = Kept();
      for (size_t i = kept.size(); i-- > 0;)
        if (kept[i].Length >= length && kept[i].Length / 2 <= length) {
          const TKept k = kept[i];
          kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
          gKeptBytes -= k.Length;
          Mapped()[k.Block] = k.Length;
          lock.unlock();
          pixels = PixelsOf(k.Block);
          std::memset(pixels, 0, static_cast<size_t>(size));
          return static_cast<uint8_t*>(k.Block);
        }
    }
    void* m = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m != MAP_FAILED) {
#ifdef MADV_HUGEPAGE
      const uintptr_t last = (reinterpret_cast<uintptr_t>(m) + length) & ~(kLargePage - 1);
      const auto first = reinterpret_cast<uintptr_t>(PixelsOf(m));
      if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // a wish only
#endif
      {
        std::lock_guard<std::mutex> lock(gLock);
        Mapped()[m] = length;
      }
      pixels = PixelsOf(m);  // length leaves room for the size after it
      return static_cast<uint8_t*>(m);
    }
  }
#endif
  auto* block = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(size + 32), 1));
  if (!block) return nullptr;
  const auto addr = reinterpret_cast<uintptr_t>(block);
  pixels = block + ((32 - (addr & 31)) & 31);
  return block;
}

void PxFreeImageBlock(void* block) {
  if (!block) return;
  size_t length = 0;
  std::vector<TKept> gone;
  {
    std::lock_guard<std::mutex> lock(gLock);
    auto& mapped = Mapped();
    if (auto it = mapped.find(block); it != mapped.end()) {
      length = it->second;
      mapped.erase(it);
      // Kept for the next page; the oldest kept go when there are too many.
      auto& kept = Kept();
      kept.push_back({block, length});
      gKeptBytes += length;
      while (gKeptBytes > kKeptBytes && !kept.empty()) {
        gone.push_back(kept.front());
        gKeptBytes -= kept.front().Length;
        kept.erase(kept.begin());
      }
    }
  }
  if (!length) std::free(block);
  for (const TKept& k : gone) ::munmap(k.Block, k.Length);
}
