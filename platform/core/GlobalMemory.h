// A movable memory block handed between components by handle, the way the
// system's global memory is: DIBs travel as such blocks (clipboard, scanner
// transfers, annotation images). The owner frees the block with GlobalFree.
#pragma once

#include <cstddef>
#include <cstdint>

struct TGlobalBlock;
using HGLOBAL = TGlobalBlock*;

// A new zero-filled block of size bytes; nullptr when memory runs out or the
// size is 0.
HGLOBAL GlobalAlloc(size_t size);
// The block's bytes; nullptr for a null handle. Lock and unlock nest.
void* GlobalLock(HGLOBAL block);
void GlobalUnlock(HGLOBAL block);
// Size in bytes (0 for a null handle).
size_t GlobalSize(HGLOBAL block);
// Frees the block; a null handle is ignored.
void GlobalFree(HGLOBAL block);

// Owns a block for a scope: frees it unless released.
class TGlobalBlockHolder {
public:
  explicit TGlobalBlockHolder(HGLOBAL block = nullptr) : FBlock(block) {}
  ~TGlobalBlockHolder() { GlobalFree(FBlock); }
  TGlobalBlockHolder(const TGlobalBlockHolder&) = delete;
  TGlobalBlockHolder& operator=(const TGlobalBlockHolder&) = delete;
  HGLOBAL Get() const { return FBlock; }
  HGLOBAL Release() {
    HGLOBAL b = FBlock;
    FBlock = nullptr;
    return b;
  }

private:
  HGLOBAL FBlock;
};
