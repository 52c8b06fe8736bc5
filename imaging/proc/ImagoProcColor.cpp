// The selection frame and the colour operations of TImagoProc: gray,
// colour counting, reduction to 1 bit or to a palette of colours, and the
// expansion of 1-bit pages to 24 bits.
#include <algorithm>
#include <set>

#include "imaging/formats/quantize/PxQuantizer.h"
#include "imaging/model/PxMask.h"
#include "imaging/proc/ImagoProc.h"
#include "imaging/proc/PxColorReduce.h"
#include "imaging/proc/PxProcRows.h"

namespace {

// Largest colour count a reduction keeps as a palette of chosen colours.
constexpr int MaxReducedColors = 1024;

// Collects the distinct colours of a px24RGB image (packed) while there are
// at most `limit` of them; false once there are more.
bool CollectColors(TPxBitmap* bitmap, int limit, std::set<uint32_t>& colors) {
  colors.clear();
  uint32_t last = 0xFFFFFFFFu;
  TPxRowAccessScope access(bitmap, pxraRead);
  for (int y = 0; y < bitmap->Height(); ++y) {
    const auto* p = reinterpret_cast<const TRGBColor*>(bitmap->ScanLine(y));
    for (int x = 0; x < bitmap->Width(); ++x) {
      const uint32_t packed = PackRGBColor(p[x]);
      if (packed == last) continue;
      last = packed;
      if (colors.insert(packed).second && static_cast<int>(colors.size()) > limit) return false;
    }
  }
  return true;
}

// Brings a px24RGB image down to `colors` colours: below 3 to px1g (mean
// threshold or ordered dither), 3 .. 1024 to the colours a quantizer picks
// for the image; more colours leave the pixels alone. The chosen colours are
// written over the start of `palette` (grown to the colour count when it is
// shorter), so a caller's entries past them stay as they were. Returns the
// palette of the result (empty when nothing changed).
std::vector<TRGBColor> ReduceColors(TPxBitmap* bitmap, int colors, bool useThreshold,
                                    const TPxProgressProc& progress, std::vector<TRGBColor> palette = {}) {
  if (colors < 3) {
    if (useThreshold)
      ThresholdTo1Bit(bitmap, PxThresholdMean, progress);
    else
      OrderedDitherTo1Bit(bitmap, progress);
    if (palette.size() < 2) palette.resize(2);
    palette[0] = MakeRGBColor(0, 0, 0);
    palette[1] = MakeRGBColor(255, 255, 255);
    return palette;
  }
  if (colors > MaxReducedColors) return {};
  if (palette.size() < size_t(colors)) palette.resize(size_t(colors));
  // The quantizer gives a gray page an even ramp of levels, which would move
  // the levels of a page that already has few enough of them (white paper
  // would turn gray): such a page keeps its pixels and its levels make the
  // palette.
  std::set<uint32_t> levels;
  if (bitmap->IsGrayScale() && CollectColors(bitmap, colors, levels)) {
    size_t i = 0;
    for (uint32_t c : levels) palette[i++] = UnpackRGBColor(c);
    return palette;
  }
  TPxQuantizer quantizer(bitmap, palette.data(), colors);
  QuantizeBitmapColors(
      bitmap, palette.data(), colors, [&quantizer](const TRGBColor& c) { return quantizer.ColorIndex(c); },
      progress);
  return palette;
}

}  // namespace

// --- selection frame

TPxSelectionRect TImagoProc::GetSelectionRect() {
  TPxSelectionRect r;
  if (FWorkBitmap) {
    r.X2 = FWorkBitmap->Width();
    r.Y2 = FWorkBitmap->Height();
  }
  if (FAttachedImago) {
    // The view's mask even when nothing is selected.
    r.Mask = FAttachedImago->HolderSelectionMask();
    if (FAttachedImago->HolderHasSelection()) {
      if (r.Mask && !r.Mask->IsEmpty()) {
        r.X1 = r.Mask->X1();
        r.Y1 = r.Mask->Y1();
        r.X2 = r.Mask->X2() + 1;
        r.Y2 = r.Mask->Y2() + 1;
      }
      r.PolygonPoints = FAttachedImago->HolderPolygon(r.PolygonCount);
      r.Selected = true;
    }
  }
  return r;
}

bool TImagoProc::BeginSelectionRead(TPxPixelFormatSet allowed, TPxSelectionWork& work) {
  work = TPxSelectionWork{};
  if (!BeginOperation(allowed)) return false;
  const TPxSelectionRect r = GetSelectionRect();
  work.Image = FWorkBitmap;
  work.X1 = r.X1;
  work.Y1 = r.Y1;
  work.X2 = r.X2;
  work.Y2 = r.Y2;
  work.Mask = r.Mask;
  if (!r.Mask || r.Mask->IsEmpty()) return true;

  // The mask's bounding box (inclusive in the mask) limited to the image.
  TPxMask* mask = r.Mask;
  const int x1 = std::max(mask->X1(), 0), y1 = std::max(mask->Y1(), 0);
  const int x2 = std::min(mask->X2() + 1, FWorkBitmap->Width());
  const int y2 = std::min(mask->Y2() + 1, FWorkBitmap->Height());
  if (x2 <= x1 || y2 <= y1) {
    // Nothing of the selection lies on the image: an empty rectangle.
    work.X2 = work.X1;
    work.Y2 = work.Y1;
    return true;
  }
  auto copy = std::make_unique<TPxBitmap>();
  PxPrepareLike(*copy, FWorkBitmap);
  copy->Allocate(x2 - x1, y2 - y1, FWorkBitmap->PixelFormat());
  if (copy->Palette() && FWorkBitmap->Palette()) std::copy_n(FWorkBitmap->Palette(), 256, copy->Palette());
  FWorkBitmap->CopyRectTo(copy.get(), x1, y1, 0, 0, x2 - x1, y2 - y1);
  work.X1 = 0;
  work.Y1 = 0;
  work.X2 = copy->Width();
  work.Y2 = copy->Height();
  work.Image = copy.get();
  work.Copy = std::move(copy);
  return true;
}

void TImagoProc::EndSelectionRead(TPxSelectionWork& work) { work = TPxSelectionWork{}; }

bool TImagoProc::BeginSelectionWork(TPxPixelFormatSet allowed, const std::string& caption, TPxSelectionWork& work) {
  work = TPxSelectionWork{};
  if (!FWorkBitmap) return false;
  if (FAutoUndo) SaveUndoCaptioned(caption, 1);
  return BeginSelectionRead(allowed, work);
}

void TImagoProc::EndSelectionWork(TPxSelectionWork& work) {
  if (work.Copy && work.Mask && FWorkBitmap) {
    TPxBitmap* copy = work.Copy.get();
    const bool withAlpha = copy->HasAlphaChannel() && !copy->GetAlphaChannel()->Full();
    work.Mask->MergeThroughMask(FWorkBitmap, copy, false, true, withAlpha);
    PxFlushRows(FWorkBitmap);
    if (withAlpha) PxFlushRows(FWorkBitmap->GetAlphaChannel());
  }
  work = TPxSelectionWork{};
  UpdateAttachedView();
}

// --- colour operations

void TImagoProc::ConvertToGray() {
  TPxSelectionWork work;
  if (!BeginSelectionWork({}, "ConvertToGray", work)) return;
  ConvertRectToGray(work.Image, work.X1, work.Y1, work.X2, work.Y2, [this](int p) { Progress(p); });
  PxFlushRows(work.Image);
  EndSelectionWork(work);
  FinishWork();
}

int TImagoProc::CountImageColors() {
  if (!BeginOperation({})) return 0;
  switch (FWorkBitmap->PixelFormat()) {
    case px1g:
      return 2;
    case px24RGB: {
      const TPxSelectionRect r = GetSelectionRect();
      return CountColorsInRect(FWorkBitmap, r.X1, r.Y1, r.X2, r.Y2);
    }
    default:
      return 0;
  }
}

void TImagoProc::ConvertTo(int colors, bool useThreshold) {
  if (!BeginOperation({px24RGB})) return;
  if (FAutoUndo) SaveUndoCaptioned("ConvertTo " + std::to_string(colors), 1);
  ReduceColors(FWorkBitmap, colors, useThreshold, [this](int p) { Progress(p); });
  PxFlushRows(FWorkBitmap);
  UpdateAttachedView();
  FinishWork();
}

void TImagoProc::ConvertToPalette(int colors, std::vector<TRGBColor>& palette, bool useThreshold) {
  if (colors == 0) return;
  if (!BeginOperation({px24RGB})) return;
  if (FAutoUndo) SaveUndoCaptioned("ConvertToPalette", 1);
  std::vector<TRGBColor> chosen =
      ReduceColors(FWorkBitmap, colors, useThreshold, [this](int p) { Progress(p); }, palette);
  if (!chosen.empty()) palette = std::move(chosen);
  PxFlushRows(FWorkBitmap);
  UpdateAttachedView();
  FinishWork();
}

void TImagoProc::ConvertToBWOrdered() {
  if (!BeginOperation({px24RGB})) return;
  if (FAutoUndo) SaveUndoCaptioned("ConvertToBWOrdered", 1);
  OrderedDitherTo1Bit(FWorkBitmap, [this](int p) { Progress(p); });
  PxFlushRows(FWorkBitmap);
  UpdateAttachedView();
  FinishWork();
}

void TImagoProc::ConvertTo24Bit() {
  // Only a 1-bit page is expanded; any other page is left without a trace.
  if (!FWorkBitmap || FWorkBitmap->PixelFormat() != px1g) return;
  if (!BeginOperation({px1g})) return;
  if (FAutoUndo) SaveUndoCaptioned("ConvertTo24Bit", 1);
  TPxBitmap expanded;
  PxPrepareLike(expanded, FWorkBitmap);
  Expand1BitTo24Bit(FWorkBitmap, &expanded, [this](int p) { Progress(p); });
  PxFlushRows(&expanded);
  PxReplacePixels(FWorkBitmap, expanded);
  UpdateAttachedView();
  FinishWork();
}
