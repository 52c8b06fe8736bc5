// Page clean-up and canvas operations of the processing component: despeckle,
// border removal, cropping, clearing and skew detection.
#include <algorithm>
#include <memory>

#include "imaging/model/PxBitmap.h"
#include "imaging/proc/ImagoProc.h"
#include "imaging/proc/PxDespeckle.h"
#include "imaging/proc/PxProcRows.h"
#include "imaging/proc/PxSkew.h"

// Cleans up and trims a page in place and measures its skew. The writing methods share one order:
// frame or format check, undo entry, pixel change, UpdateAttachedView, FinishWork. RemoveNoise
// gets its undo entry from BeginSelectionWork, while Crop and Clear save theirs once the format
// check has passed. RemoveBorders only finds the box to keep and hands it to Crop, which runs the
// frame. DetectSkewAngle changes no pixels and goes through the read frame, whose box copy lives
// until EndSelectionRead.
void TImagoProc::RemoveNoise(int iterations, bool invert) {
  if (iterations <= 0) {
    BeginOperation({px1g});
    return;
  }
  TPxSelectionWork work;
  if (!BeginSelectionWork({px1g}, "RemoveNoise", work)) return;
  // A box copy holds just the selection and a full rectangle is the page itself, so both are
  // despeckled directly. An empty rectangle, from a mask wholly off the page, matches neither
  // branch, yet the frame still ends with its events.
  if (work.Copy || (work.X1 == 0 && work.Y1 == 0 && work.X2 == work.Image->Width() && work.Y2 == work.Image->Height())) {
    DespeckleKFill(work.Image, true, true, invert, 3, iterations);
  } else if (work.X2 > work.X1 && work.Y2 > work.Y1) {
    // A rectangle selection: despeckle a copy of it and put it back.
    TPxBitmap part;
    PxPrepareLike(part, work.Image);
    part.Allocate(work.X2 - work.X1, work.Y2 - work.Y1, px1g);
    work.Image->CopyRectTo(&part, work.X1, work.Y1, 0, 0, part.Width(), part.Height());
    DespeckleKFill(&part, true, true, invert, 3, iterations);
    part.CopyRectTo(work.Image, 0, 0, work.X1, work.Y1, part.Width(), part.Height());
    PxFlushRows(work.Image);
  }
  EndSelectionWork(work);
  FinishWork();
}

// Shrinks a box from four sides around the pixels that are not border. On a 10 x 8 page with
// content in columns 3 to 6 and rows 2 to 5 it calls Crop(3, 2, 6, 5), which leaves 4 x 4.
void TImagoProc::RemoveBorders(int tolerance, TColor color) {
  if (!FWorkBitmap || FWorkBitmap->IsEmpty()) return;
  TPxBitmap* b = FWorkBitmap;
  const int W = b->Width(), H = b->Height();
  const TRGBColor c = ColorToRGBColor(color);
  auto border = [&](int x, int y) { return IsBorderColor(b->GetPixelColor(x, y), c, tolerance); };

  int y1 = -1, x1 = 0;
  for (int y = 0; y < H && y1 < 0; ++y)
    for (int x = 0; x < W; ++x)
      if (!border(x, y)) {
        y1 = y;
        x1 = x;
        break;
      }
  // Border colour all over: nothing to keep apart from the border, so the
  // page stays as it is.
  if (y1 < 0) return;
  // The first content row only gives a starting x1. Lower rows are tested left of it, so x1 can
  // only move left.
  for (int y = y1; y < H; ++y)
    for (int x = 0; x < x1; ++x)
      if (!border(x, y)) {
        x1 = x;
        break;
      }
  int x2 = x1;
  for (int y = y1; y < H; ++y)
    for (int x = W - 1; x > x2; --x)
      if (!border(x, y)) {
        x2 = x;
        break;
      }
  // Row y1 is known to hold content, so this upward search ends there at the latest and y2 is
  // never above y1.
  int y2 = H - 1;
  for (int y = H - 1; y >= y1; --y) {
    bool found = false;
    for (int x = 0; x < W && !found; ++x) found = !border(x, y);
    if (found) {
      y2 = y;
      break;
    }
  }
  Crop(x1, y1, x2, y2);
}

void TImagoProc::Crop(int x1, int y1, int x2, int y2) {
  if (!BeginOperation({})) return;
  TPxBitmap* b = FWorkBitmap;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, b->Width() - 1);
  y2 = std::min(y2, b->Height() - 1);
  if (x2 < x1 || y2 < y1) return;
  // Saved only after the empty intersection is ruled out, so a crop that does nothing leaves no
  // entry.
  if (FAutoUndo) SaveUndoCaptioned("Crop", 1);
  const int w = x2 - x1 + 1, h = y2 - y1 + 1;

  // The alpha part is cut out while the bitmap still has its old size, because x1 and y1 refer to
  // the old page.
  std::unique_ptr<TPxBitmap> alpha;
  if (b->HasAlphaChannel()) {
    TPxBitmap* a = b->GetAlphaChannel();
    alpha = std::make_unique<TPxBitmap>();
    alpha->Allocate(w, h, a->PixelFormat());
    a->CopyRectTo(alpha.get(), x1, y1, 0, 0, w, h);
  }
  TPxBitmap part;
  PxPrepareLike(part, b);
  part.Allocate(w, h, b->PixelFormat());
  if (part.Palette() && b->Palette()) std::copy_n(b->Palette(), 256, part.Palette());
  b->CopyRectTo(&part, x1, y1, 0, 0, w, h);
  b->CopyFrom(&part);
  if (alpha) b->GetAlphaChannel()->CopyFrom(alpha.get());
  UpdateAttachedView();
  FinishWork();
}

void TImagoProc::Clear() {
  if (!BeginOperation({})) return;
  if (FAutoUndo) SaveUndoCaptioned("Clear", 1);
  FWorkBitmap->Fill(double(Background()));
  UpdateAttachedView();
  FinishWork();
}

double TImagoProc::DetectSkewAngle(int resampleWidth, int angleRange, bool edgeDetection, double precision) {
  TPxSelectionWork work;
  if (!BeginSelectionRead({px1g, px24RGB}, work)) return 0;
  TPxBitmap* subject = work.Image;
  TPxBitmap part;
  const bool whole =
      work.X1 == 0 && work.Y1 == 0 && work.X2 == subject->Width() && work.Y2 == subject->Height();
  if (!whole) {
    if (work.X2 <= work.X1 || work.Y2 <= work.Y1) {
      EndSelectionRead(work);
      FinishWork();
      return 0;
    }
    PxPrepareLike(part, subject);
    part.Allocate(work.X2 - work.X1, work.Y2 - work.Y1, subject->PixelFormat());
    subject->CopyRectTo(&part, work.X1, work.Y1, 0, 0, part.Width(), part.Height());
    subject = &part;
  }
  const double angle =
      DetectSkewCore(subject, resampleWidth, angleRange, [this](int p) { Progress(p); }, edgeDetection, precision);
  // The subject may be the frame's box copy, which is freed here, so the angle has to be computed
  // before.
  EndSelectionRead(work);
  FinishWork();
  return angle;
}
