// Skew detection: by how many degrees the text lines of a page deviate from
// the horizontal. The page is reduced, its edges are found with the
// Shen-Castan detector (infinite symmetric exponential filter), the black
// pixels of the edge map vote in a Hough transform restricted to angles near
// the horizontal, and the angle of the strongest line is the result.
//
// Angles follow the rotation convention of the raster routines (positive =
// counter-clockwise): the result is the angle by which the page must be
// rotated to straighten it.
#pragma once

#include "imaging/proc/PxProcProgress.h"

class TPxBitmap;

// Writes the edge map of a px24RGB source into target as a px1g image of the
// source's size: edges black, everything else white (column 0 and the last
// row always white). window is the gradient window (odd, 7 in the system);
// thinning 0 keeps every traced pixel; smoothing is the ISEF factor b in
// (0, 1); ratio is the share of pixels taken as non-edges when estimating the
// thresholds. Other source formats or an empty source leave target alone.
// target may be the source.
void ShenCastanEdges(TPxBitmap* source, TPxBitmap* target, int window, const TPxProgressProc& progress,
                     bool hysteresis, int thinning, double smoothing, double ratio);

// The skew angle (degrees) of the black pixels of a px1g image, searched
// within +-range/2 degrees of the horizontal in steps of the precision
// (truncated to tenths). 0 for another format, a precision outside 0.1 .. 1, a
// range outside 0 .. 180, or an image without black pixels.
double HoughSkewAngle(TPxBitmap* bitmap, const TPxProgressProc& progress, int angleRange, double precision);

// The part of a px1g or px24RGB page whose skew is measured (half-open page
// coordinates X1 .. X2 - 1, Y1 .. Y2 - 1). A scanner's dark border, or a dark
// line along an edge of the scan, lies square to the scan whatever the skew
// of the paper, and its long straight edges would outvote the text lines: a
// band of rows (columns) within the outer quarter of the page that are dark
// across at least half of the content is left out, with the partly dark rows
// (columns) of its ragged inner edge. The whole page when there is no band,
// and for other formats.
struct TSkewContent {
  int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
};
TSkewContent SkewContentBox(TPxBitmap* bitmap);

// Prepares the working image of a px1g or px24RGB page (reduced to the
// resample width unless it is below 1 or the page's own width; edges found
// when edgeDetection is set) and runs the transform on it. The page is not
// changed. 0 for other formats, and for a 24-bit page without edge detection.
// A page reduced below some 1200 pixels is measured a second time, prepared
// the same way at up to that width, within a degree of the first angle
// (further when the best angle lies on the edge of that band): the reduced
// image alone cannot tell apart angles within a few tenths of a degree of
// each other. Only the content (SkewContentBox) votes; of an edge map, not
// the few pixels along its sides either, where the edges of the page's own
// sides and of the bands left out lie. 0 (no skew found) also when the
// strongest line is too short to be one (specks on an empty page).
double DetectSkewCore(TPxBitmap* bitmap, int resampleWidth, int angleRange, const TPxProgressProc& progress,
                      bool edgeDetection, double precision);
