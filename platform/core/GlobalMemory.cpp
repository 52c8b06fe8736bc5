/*
 * Backs each handle with a heap record that holds the size, the lock count and a separate calloc
 * buffer, so repeated locks return the same address until the block is freed.
 */
#include "platform/core/GlobalMemory.h"

#include <cstdlib>
#include <new>

struct TGlobalBlock {
  size_t Size = 0;
  int LockCount = 0;
  unsigned char* Data = nullptr;
};

HGLOBAL GlobalAlloc(size_t size) {
  if (size == 0) return nullptr;
  auto* block = new (std::nothrow) TGlobalBlock;
  if (!block) return nullptr;
  block->Data = static_cast<unsigned char*>(std::calloc(size, 1));
  if (!block->Data) {
    delete block;
    return nullptr;
  }
  block->Size = size;
  return block;
}

void* GlobalLock(HGLOBAL block) {
  if (!block) return nullptr;
  ++block->LockCount;
  return block->Data;
}

void GlobalUnlock(HGLOBAL block) {
  // An unlock without a matching lock is ignored, keeping the count from going negative.
  if (block && block->LockCount > 0) --block->LockCount;
}

size_t GlobalSize(HGLOBAL block) { return block ? block->Size : 0; }

void GlobalFree(HGLOBAL block) {
  if (!block) return;
  std::free(block->Data);
  delete block;
}
