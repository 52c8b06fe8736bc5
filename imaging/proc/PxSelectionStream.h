// The stream form of a page view's selection (undo entries, the view's
// selection stack, layer switches). Integers are 32-bit little-endian:
// mask width, mask height, point count n, n points (x, y), polygon bounds
// x1 y1 x2 y2, selected (1 byte), layer position x y, mask bits per pixel,
// mask box x1 y1 x2 y2, mask full flag (1 byte), the mask rows as they lie in
// memory (height x row length).
#pragma once

#include <vector>

#include "imaging/model/PxMask.h"
#include "platform/core/Types.h"

class TStream;

struct TPxSelectionState {
  std::vector<TPoint> Points;
  int BoundsX1 = 0, BoundsY1 = 0, BoundsX2 = 0, BoundsY2 = 0;
  bool Selected = false;
  int LayerX = 0, LayerY = 0;
};

void PxWriteSelection(TStream& stream, const TPxSelectionState& state, TPxMask& mask);

// Reads one selection into state and mask. Counts and sizes are checked
// against the bytes left, the depth must be 1 or 8 and a non-empty box must
// lie inside the mask; on any fault false, and state and mask are untouched.
bool PxReadSelection(TStream& stream, TPxSelectionState& state, TPxMask& mask);
