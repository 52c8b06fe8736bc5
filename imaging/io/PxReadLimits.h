// Limits every format reader applies to what a file asks for, so that a
// damaged or hostile file cannot make a reader allocate without bound, while
// a real page (an A0 scan at 600 dpi is 19866 x 28086 pixels) opens on any
// machine whose memory can hold it.
#pragma once

#include <cstdint>
#include <string>

// The largest side of a page a reader decodes, in pixels.
constexpr int64_t PxMaxReadPixels = int64_t(1) << 28;

// The memory one decoded page may take: half of the machine's physical
// memory, at least 256 MiB (1 GiB when the memory cannot be learnt), at most
// 64 GiB.
int64_t PxMaxPageBytes();
// The bytes a page of width x height pixels takes at bitsPerPixel (rows
// aligned to 32 bits); -1 for sizes no page has.
int64_t PxPageBytes(int64_t width, int64_t height, int bitsPerPixel);

// True when a page of width x height pixels, decoded at bitsPerPixel, is
// one a reader may allocate: both sides at least 1 and at most
// PxMaxReadPixels, and its bytes within PxMaxPageBytes.
bool PxPageSizeAllowed(int64_t width, int64_t height, int bitsPerPixel = 24);

// Why such a page is refused, worded as the size limit it passes (for the
// reader's message): "the page is 40000 x 40000 pixels (5.96 GB at 32 bits a
// pixel), more than the 3.85 GB this computer allows for one page".
std::string PxPageSizeRefusal(int64_t width, int64_t height, int bitsPerPixel = 24);
