// Row kernels of the gray and 1-bit conversions of 24-bit pages, and of
// gray rows widened to 24 bits. They give
// exactly the levels of GrayLevel() (the process-wide weights, integer
// division by 100) and write 1-bit rows most significant bit first. Wider
// instructions are used when the processor has them (chosen at run time).
#pragma once

#include <cstdint>

// What a pass over 24-bit rows gathers beside the gray levels.
struct TPxGrayRowStats {
  uint64_t SumB = 0, SumG = 0, SumR = 0;  // channel sums of the row
  int Lowest = 255, Highest = 0;          // lowest and highest gray level
};

// Gray levels of `width` pixels of a px24RGB row (blue, green, red bytes).
// With stats, also the channel sums and the gray range of the row (the sums
// are of this row alone; the range only ever widens).
void PxBgrRowToGray(const uint8_t* bgr, uint8_t* gray, int width, TPxGrayRowStats* stats = nullptr);

// Levels for the light-aware ordered dither: 255 where blue, green and red
// are all at least 251, else the gray level kept under 255 (at most 254).
void PxBgrRowToDitherLevels(const uint8_t* bgr, uint8_t* levels, int width);

// A 1-bit row from gray levels: bit x is set (white) when gray[x] is at or
// above thresholds[x % 8]. The whole of dst (rowBytes) is written; padding
// bits are 0.
void PxGrayRowToBits(const uint8_t* gray, uint8_t* dst, int width, int rowBytes, const uint8_t thresholds[8]);

// n gray levels as n blue-green-red pixels (each level in all three bytes).
void PxGrayRowToBgr(const uint8_t* gray, int n, uint8_t* bgr);
