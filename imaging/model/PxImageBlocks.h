// The memory blocks that hold the pixels of images in memory storage.
// Blocks of a page's size are mapped for the image alone, zeroed by the
// system as they are first touched (never cleared a second time) and in the
// processor's large pages where the system offers them (a fault per 2 MB,
// not per 4 KB): a scanned or decoded page is written once, whole, into
// memory that is new to the process. Smaller blocks come from the heap.
//
// Under AddressSanitizer every block comes from the heap.
//
// Threads: any.
#pragma once

#include <cstdint>

// A zeroed block of at least `size` bytes; `pixels` is its first address
// aligned to 32 bytes. Null when no memory is left.
uint8_t* PxAllocImageBlock(int64_t size, uint8_t*& pixels);
// Frees a block PxAllocImageBlock (or the C library's allocator) gave.
void PxFreeImageBlock(void* block);
