/*
 * Runs whole-image operations (resample, rotate, flip, canvas resize) on one working bitmap, which
 * is either owned here or lent by the caller. An operation starts with BeginOperation, which
 * checks readiness and pixel format, saves an undo entry if FAutoUndo is set, changes the bitmap,
 * updates the attached view and ends with FinishWork. ResampleTo differs: it writes to a separate
 * target and saves no undo entry. Some operations are built from others, so these steps can run
 * more than once in one call.
 */
#include "imaging/proc/ImagoProc.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "imaging/proc/PxRotate.h"
#include "imaging/proc/PxRotateResample.h"
#include "platform/core/NumText.h"

// Rows are indexed by the source format's value and list targets in order of preference. The
// unsigned cast turns a negative value into a large one, so it gets the empty list as well.
const std::vector<TPxBitmapPixelFormat>& PxConversionPreferences(TPxBitmapPixelFormat source) {
  static const std::vector<TPxBitmapPixelFormat> table[PxPixelFormatCount] = {
      {},
      {px8g, px16g, px32f, px24RGB},
      {px24RGB, pxCMYK, pxRGB48, pxCIELab},
      {px16g, px32f, px24RGB, pxCMYK, pxRGB48},
      {px32f, px8g, pxRGB48, px24RGB, pxCMYK},
      {pxCMYK, pxCIELab, pxRGB48, px8p, px16g, px8g},
      {px16g, px8g, px24RGB, pxRGB48, pxCIELab},
      {px24RGB, pxRGB48, pxCIELab, px8g},
      {px24RGB, pxCMYK, pxCIELab, px16g},
      {px24RGB, pxCMYK, pxRGB48, px8g},
  };
  static const std::vector<TPxBitmapPixelFormat> none;
  return static_cast<unsigned>(source) < PxPixelFormatCount ? table[source] : none;
}

TImagoProc::TImagoProc(void* owner) : FOwner(owner), FWorkBitmap(new TPxBitmap), FWorkBitmapOwned(true) {}

TImagoProc::~TImagoProc() {
  Detach();
  // Entries (and their temporary files) go with the component.
  FUndo.clear();
  FRedo.clear();
  if (FWorkBitmapOwned) delete FWorkBitmap;
}

void TImagoProc::SetAttachedBitmap(TPxBitmap* bitmap) {
  if (!bitmap && (FAttachedImago || FAttachedTImage)) {
    // Nil while a view or picture is attached does nothing more than
    // ending the registration.
    if (FAttachedImago && FViewRegistration >= 0) FAttachedImago->RemoveHolderListener(FViewRegistration);
    FViewRegistration = -1;
    return;
  }
  Detach();
  // The caller now owns the bitmap already in use, so it must be neither deleted nor replaced.
  if (bitmap == FWorkBitmap) {
    FWorkBitmapOwned = false;
    return;
  }
  if (FWorkBitmapOwned) delete FWorkBitmap;
  if (bitmap) {
    FWorkBitmap = bitmap;
    FWorkBitmapOwned = false;
  } else {
    // With nothing attached a fresh owned bitmap takes over, so FWorkBitmap does not dangle after
    // the delete above.
    FWorkBitmap = new TPxBitmap;
    FWorkBitmapOwned = true;
  }
}

// An empty set allows every format. The snapshot has to be taken before CheckPixelFormat, which
// converts the working bitmap in place.
bool TImagoProc::BeginOperation(TPxPixelFormatSet allowed) {
  FPendingSnapshot.reset();
  if (!Ready()) return false;
  const TPxBitmapPixelFormat current = FWorkBitmap->PixelFormat();
  if (FAutoUndo && FAutoConvertFormat && !allowed.Empty() && !allowed.Contains(current) &&
      FWorkBitmap->Width() >= 2 && FWorkBitmap->Height() >= 2) {
    // The check will convert: the undo entry must show the page as it was.
    bool passes = false;
    // Looks for at least one format that can be converted to, so no snapshot is made for a check
    // that will fail.
    for (int f = pxCIELab; f >= 1 && !passes; --f) passes = allowed.Contains(static_cast<TPxBitmapPixelFormat>(f));
    if (passes) FPendingSnapshot = Snapshot(FWorkBitmap);
  }
  return CheckPixelFormat(allowed);
}

// Returns true with the bitmap in an allowed format, converting it if FAutoConvertFormat permits;
// on false the bitmap is unchanged.
bool TImagoProc::CheckPixelFormat(TPxPixelFormatSet allowed) {
  const TPxBitmapPixelFormat current = FWorkBitmap->PixelFormat();
  if (allowed.Empty() || allowed.Contains(current)) return true;
  if (!FAutoConvertFormat) return false;
  for (TPxBitmapPixelFormat f : PxConversionPreferences(current))
    if (allowed.Contains(f)) {
      FWorkBitmap->SetPixelFormat(f);
      return true;
    }
  // Nothing of the row is allowed: the highest allowed format wins.
  for (int f = pxCIELab; f >= 1; --f)
    if (allowed.Contains(static_cast<TPxBitmapPixelFormat>(f))) {
      FWorkBitmap->SetPixelFormat(static_cast<TPxBitmapPixelFormat>(f));
      return true;
    }
  return false;
}

void TImagoProc::FinishWork() {
  FPendingSnapshot.reset();
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

// In either size 0 keeps the present value, -1 follows the other side in proportion, and other
// negative values lose their sign. The target must not be the working bitmap, since Allocate would
// destroy the source.
void TImagoProc::ResampleTo(TPxBitmap* target, int newWidth, TResampleFilter filter, int newHeight) {
  if (!target || target == FWorkBitmap || !BeginOperation({})) return;
  if (FWorkBitmap->IsEmpty() || (newWidth < 0 && newHeight < 0)) return;
  const int64_t W = FWorkBitmap->Width(), H = FWorkBitmap->Height();
  int64_t w, h;
  if (newWidth == -1) {
    // A width following a kept height (newHeight 0) is the width itself, so
    // Resample(-1, 0) leaves the size as it is.
    const int64_t base = newHeight == 0 ? H : std::llabs(newHeight);
    // For a 4000 x 3000 page and a height of 600 this gives 600 * 4000 / 3000 = 800.
    w = base * W / H;
  } else {
    w = newWidth == 0 ? W : std::llabs(newWidth);
  }
  w = std::clamp<int64_t>(w, 1, PxMaxDimension);
  // Uses the width after clamping, so the proportion follows the size really made. The division
  // can give 0 for a very flat page, which the next clamp raises to 1.
  if (newHeight == -1) h = w * H / W;
  else h = newHeight == 0 ? H : std::llabs(newHeight);
  h = std::clamp<int64_t>(h, 1, PxMaxDimension);
  target->Allocate(static_cast<int>(w), static_cast<int>(h), FWorkBitmap->PixelFormat());
  ResampleBitmap(FWorkBitmap, target, filter, [this](int p) { Progress(p); });
  FinishWork();
}

void TImagoProc::Resample(int newWidth, int newHeight, TResampleFilter filter) {
  // Refuses two negative sizes before the undo entry is saved, as ResampleTo would refuse them
  // only afterwards.
  if (!BeginOperation({}) || FWorkBitmap->IsEmpty() || (newWidth < 0 && newHeight < 0)) return;
  if (FAutoUndo) SaveUndoCaptioned("Resample " + std::to_string(newWidth) + "," + std::to_string(newHeight), 1);
  TPxBitmap resampled;
  ResampleTo(&resampled, newWidth, filter, newHeight);
  // Still empty means ResampleTo gave up, and the page must not be overwritten.
  if (resampled.IsEmpty()) return;
  FWorkBitmap->Assign(&resampled);
  UpdateAttachedView();
  FinishWork();
}

void TImagoProc::Rotate(double angle, bool antialias, int quality, TColor background) {
  // Leaves before any undo entry or event; RotateAndCrop still goes on to its own search after
  // this return.
  if (angle == 0 || !std::isfinite(angle)) return;
  if (!BeginOperation({})) return;
  if (FAutoUndo) SaveUndoCaptioned("Rotate " + FormatTrimmedDot(angle, 10), 1);
  TPxBitmap* bmp = FWorkBitmap;
  if (!bmp->IsEmpty()) {
    const TRGBColor bg = ColorToRGBColor(background == -1 ? Background() : background);
    const auto progress = [this](int p) { Progress(p); };
    // The alpha channel turns alongside in a copy and is set back afterwards.
    TPxBitmap alpha;
    const bool hasAlpha = bmp->HasAlphaChannel();
    if (hasAlpha) bmp->MoveAlphaChannelTo(&alpha);
    TPxBitmap* a = hasAlpha ? alpha.GetAlphaChannel() : nullptr;
    const TPxBitmapPixelFormat f = bmp->PixelFormat();
    // The quality path is for 24-bit pages at angles other than right angles. Each branch turns
    // the alpha with the matching 8-bit routine, filling the uncovered corners with 0; formats
    // other than 24-bit use nearest neighbour for it.
    if (f == px24RGB && antialias && quality != 0 && !IsRightAngle(angle)) {
      RotateQuality24(bmp, bg, quality, progress, angle);
      if (a) RotateQuality8(a, 0, quality, angle);
    } else if (f == px24RGB) {
      RotateBitmap(bmp, angle, antialias, bg, progress);
      if (a) RotateBitmap8(a, angle, antialias, 0);
    } else {
      RotateBitmap(bmp, angle, antialias, bg, progress);
      if (a) RotateBitmap8Nearest(a, 0, angle);
    }
    if (hasAlpha) {
      // Sizes of the two paths can differ by rounding; the alpha follows the image.
      if (a->Width() != bmp->Width() || a->Height() != bmp->Height()) {
        TPxBitmap fitted(bmp->Width(), bmp->Height(), px8g);
        ResampleNearest(a, &fitted);
        a->Assign(&fitted);
      }
      alpha.MoveAlphaChannelTo(bmp);
    }
  }
  UpdateAttachedView();
  FinishWork();
}

void TImagoProc::Flip(int direction) {
  if (!BeginOperation({})) return;
  if (FAutoUndo) SaveUndoCaptioned(direction == 0 ? "Flip horizontal" : "Flip vertical", 1);
  FlipBitmap(FWorkBitmap, direction);
  UpdateAttachedView();
  FinishWork();
}

// Changes the canvas without scaling the picture. Sizes of 0 or less do nothing, which
// RotateAndCrop relies on when its search finds no pair.
void TImagoProc::ImageResize(int newWidth, int newHeight, int horizontalAlignment, int verticalAlignment) {
  if (newWidth <= 0 || newHeight <= 0) return;
  if (!BeginOperation({})) return;
  if (FAutoUndo) SaveUndoCaptioned("ImageResize " + std::to_string(newWidth) + "," + std::to_string(newHeight), 1);
  // A page of one pixel is painted over first, so that the old pixel does not show on the new
  // canvas.
  if (FWorkBitmap->Width() <= 1 && FWorkBitmap->Height() <= 1 && !FWorkBitmap->IsEmpty())
    FWorkBitmap->Fill(double(Background()));
  FWorkBitmap->ResizeCanvas(newWidth, newHeight, double(Background()), 255, horizontalAlignment, verticalAlignment);
  UpdateAttachedView();
  FinishWork();
}

void TImagoProc::RotateAndCrop(double angle) {
  if (!BeginOperation({})) return;
  if (FAutoUndo) SaveUndoCaptioned("RotateAndCrop", 1);
  // Read before Rotate, which can change the size of the bitmap.
  const int w = FWorkBitmap->Width(), h = FWorkBitmap->Height();
  Rotate(angle, true, 0, -1);
  const double b = std::fabs(angle) * std::numbers::pi / 180;
  const double cb = std::cos(b), sb = std::sin(b);
  // The diagonal bounds the search, as neither side of the upright page can be longer.
  const int n = static_cast<int>(std::sqrt(double(w) * w + double(h) * h));
  // The upright page is the rectangle whose turned bounding box gives back
  // the size before the turn. Pairs within one pixel qualify; the closest
  // one wins (the first of equals), so a page that fits exactly keeps its
  // size instead of losing a pixel on each side.
  int foundW = 0, foundH = 0, bestError = 3;
  for (int i = 1; i <= n && bestError > 0; ++i)
    for (int f = 1; f <= n; ++f) {
      // At 90 degrees cos is nearly 0 and sin is 1, so a 400 x 300 page is matched exactly by i =
      // 300, f = 400: r = 400 and q = 300.
      const int r = static_cast<int>(cb * i + sb * f);
      const int q = static_cast<int>(cb * f + sb * i);
      const int error = std::abs(r - w) + std::abs(q - h);
      if (std::abs(r - w) <= 1 && std::abs(q - h) <= 1 && error < bestError) {
        foundW = i;
        foundH = f;
        bestError = error;
        // Ends the inner loop only; the outer one stops through its bestError > 0 test.
        if (error == 0) break;
      }
    }
  ImageResize(foundW, foundH, 1, 1);
  UpdateAttachedView();
  FinishWork();
}
