// The "TPXBITMAPRAW" dump of an image: geometry, palette, display settings,
// every row and the alpha channel in one self-contained block (the clipboard
// keeps it next to the DIB so that a paste restores the image exactly).
#pragma once

#include <cstdint>

class TPxBitmap;
class TStream;

// Largest dump written: the block size is carried as a signed 32-bit count.
constexpr int64_t PxRawDataLimit = 0x7FFFFFFF;

// Bytes of the dump: 76 + 3 x palette entries + rows, plus the alpha rows and
// one flag byte when an alpha channel exists. Computed in 64 bits.
int64_t PxRawDataSize(TPxBitmap& image);
// Writes the dump into buffer (PxRawDataSize bytes) when it is not null,
// else into stream when that is not null. Raises EInvalidArgument, writing
// nothing, when the dump would exceed PxRawDataLimit.
void PxWriteRawData(TPxBitmap& image, void* buffer, TStream* stream);
