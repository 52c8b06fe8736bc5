// The transition effects 31 to 163 (drawing procedures) and the display
// names of effects 1 to 164.
//
// Every procedure adds to the frame the part of the end picture its effect
// shows at a percentage (0..100): stretched rectangle copies, regions (bars,
// shreds, speckles, triangles, rounded rectangles, pies, rotated polygons)
// through which the whole end picture is copied, and shifts of the frame's
// own content. Each call draws over what the previous call left; the engine
// starts the frame as the start picture. A procedure keeps no state between
// calls; the random ones draw from the generator they are given.
//
// Rules every procedure keeps: it draws inside the frame at any size (a
// 0 x 0 frame draws nothing; band counts and band sizes are at least 1), and
// at 100 the frame holds the whole end picture.
//
// Ownership: every argument is borrowed for the call. Threads: the caller's
// (the frame's canvas is the user-interface thread's when it is a painter).
#pragma once

#include <cstdint>

#include "imaging/views/PxTransitionEffects.h"

// frame and endPicture are 24-bit bitmaps of at least the rectangle's size;
// startPicture is passed along and not read.
using TPxEffectProc = void (*)(TBitmap* frame, TBitmap* startPicture, TBitmap* endPicture, const TRect& rect,
                               int step, int percent, TPxRandom& random);

struct TEffect {
  const char* Name;
  TPxEffectProc Proc;  // null for 1..30, which the engine draws
};

// The table entry of a value 1..163 (a blank entry outside).
const TEffect& TransitionEffect(int type);
// The display name of 1..164 ("" outside).
const char* TransitionName(int type);

// The extents every procedure works from.
struct TPxEffectExtents {
  int W = 0, H = 0;  // the rectangle's size
  int X = 0, Y = 0;  // horizontal and vertical extent reached
  int N = 1;         // band count (at least 1)
};
TPxEffectExtents TransitionExtentsOf(const TRect& rect, int step, int percent);

// The platform's MulDiv: a * b / c rounded half away from zero; -1 when c is 0.
int TransitionMulDiv(int a, int b, int c);
