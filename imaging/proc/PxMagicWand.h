// Magic-wand routines: the connected region of similar colour around a
// clicked pixel (traced as an outline polygon or filled into a mask) and every
// pixel of similar colour in the image.
//
// A pixel is similar to the clicked one when it lies inside the image and each
// of its red, green and blue values differs by at most the tolerance. Regions
// are 4-connected. Colours come from TPxBitmap::GetPixelColor, so every pixel
// format works.
#pragma once

#include <vector>

#include "platform/core/Types.h"

class TPxBitmap;
class TPxMask;

// The outline polygon of the region around (x, y), in image coordinates
// (pixel edges, right and bottom exclusive): filled with TPxMask::AddPolygons
// it covers the region with its holes filled. With grow the region takes its
// eight-neighbour ring too. Empty when (x, y) lies outside the image or
// memory runs out.
std::vector<TPoint> TraceRegionOutline(TPxBitmap* bitmap, int x, int y, int tolerance, bool grow);

// Sets the region's pixels (with grow, also their eight neighbours inside the
// image) in the mask to maskValue. Nothing when (x, y) lies outside the image.
// False when memory runs out (the mask is then untouched).
bool FloodFillRegionMask(TPxBitmap* bitmap, int x, int y, int maskValue, TPxMask* mask, int tolerance, bool grow);

// Sets every pixel of the image similar to the colour at (x, y) to maskValue.
void SelectColorMask(TPxBitmap* bitmap, int x, int y, int maskValue, TPxMask* mask, int tolerance);
