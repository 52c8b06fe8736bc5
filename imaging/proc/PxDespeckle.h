// Clean-up routines for scanned pages: the kFill salt-and-pepper filter for
// black-and-white pages and the border-colour test of border removal.
#pragma once

#include <cstdint>

#include "imaging/model/PxCore.h"

class TPxBitmap;

// Whether the pixel of an 8-bit ring pattern is filled, for a 3 x 3 window.
// Ring bits, clockwise from the top-left: top-left (bit 0), top, top-right,
// right, bottom-right, bottom, bottom-left, left (bit 7). Pass kind 0 fills
// a white pixel black (bit set = neighbour not black); kind 1 fills a black
// pixel white (bit set = neighbour white). Other window sizes fill nothing.
bool KFillRule(uint8_t pattern, int windowSize, int passKind);

// kFill despeckle of a px1g page in place: isolated specks are filled with
// their surroundings, thin lines and solid shapes of 2 x 2 pixels or more are
// kept, the outermost rows and columns never change. At most `iterations`
// passes run (none for 0). With invert the page is treated as its negative.
// Other formats are left alone. Works on file-backed pages.
void DespeckleKFill(TPxBitmap* bitmap, bool connectivityCheck, bool strictWhiteFill, bool invert,
                    int windowSize, int iterations);

// True when every channel of the pixel is within tolerance of the colour.
bool IsBorderColor(const TRGBColor& pixel, const TRGBColor& color, int tolerance);
