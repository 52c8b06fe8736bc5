// TImagoProc: the processing component of an image holder. It owns the frame
// every image operation runs in (pixel-format check with automatic
// conversion, the caption an undo entry would get, progress and finish
// events) and works on its work bitmap in place.
//
// This form holds either its own work bitmap or a caller's TPxBitmap
// (SetAttachedBitmap). The hooks a view attachment, selections and the undo
// history plug into are the virtual members BeginOperation, SaveUndoCaptioned
// and UpdateAttachedView.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/proc/PxResample.h"
#include "platform/core/Types.h"

class TPxMask;

// A set of pixel formats; the empty set allows every format.
class TPxPixelFormatSet {
public:
  TPxPixelFormatSet() = default;
  TPxPixelFormatSet(std::initializer_list<TPxBitmapPixelFormat> formats) {
    for (auto f : formats) Include(f);
  }
  void Include(TPxBitmapPixelFormat f) { FBits |= uint16_t(1u << unsigned(f)); }
  bool Contains(TPxBitmapPixelFormat f) const { return (FBits >> unsigned(f)) & 1u; }
  bool Empty() const { return FBits == 0; }

private:
  uint16_t FBits = 0;
};

// The area of the image a selection-aware operation covers: the rectangle
// (right and bottom exclusive), the selection mask and polygon of an
// attached view, and whether anything is selected.
struct TPxSelectionRect {
  int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  TPxMask* Mask = nullptr;
  const TPoint* PolygonPoints = nullptr;
  int PolygonCount = 0;
  bool Selected = false;
};

// One run of an operation over the selection: the image to work on (the
// work bitmap, or a copy of the mask's bounding box) and the rectangle of it
// to process.
struct TPxSelectionWork {
  TPxBitmap* Image = nullptr;
  int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
  TPxMask* Mask = nullptr;
  std::unique_ptr<TPxBitmap> Copy;  // set when Image is a box copy
};

// What an undo entry keeps of a holder beyond its image: the annotation
// objects of an annotation layer. A plain page view keeps nothing. Owned by
// the undo entry that took it.
class TPxUndoObjects {
public:
  virtual ~TPxUndoObjects() = default;
};

class TImagoProc {
public:
  // The owner is kept for the component tree of a later view attachment;
  // nullptr for a free-standing component.
  explicit TImagoProc(void* owner = nullptr);
  virtual ~TImagoProc();
  TImagoProc(const TImagoProc&) = delete;
  TImagoProc& operator=(const TImagoProc&) = delete;

  // Works on the given bitmap in place (not owned). nullptr goes back to an
  // own, empty work bitmap.
  void SetAttachedBitmap(TPxBitmap* bitmap);
  TPxBitmap* WorkBitmap() { return FWorkBitmap; }
  bool WorkBitmapOwned() const { return FWorkBitmapOwned; }

  bool AutoConvertFormat() const { return FAutoConvertFormat; }
  void SetAutoConvertFormat(bool v) { FAutoConvertFormat = v; }
  bool AutoUndo() const { return FAutoUndo; }
  void SetAutoUndo(bool v) { FAutoUndo = v; }
  TColor Background() const { return FBackground; }
  void SetBackground(TColor v) { FBackground = v; }

  // (sender, percent) and (sender).
  std::function<void(TImagoProc* sender, int percent)> OnProgress;
  std::function<void(TImagoProc* sender)> OnFinishWork;

  // False without a work bitmap; otherwise the pixel-format check.
  virtual bool BeginOperation(TPxPixelFormatSet allowed);
  // Passes when the work bitmap's format is allowed, converting it first by
  // the preference table when AutoConvertFormat is set.
  bool CheckPixelFormat(TPxPixelFormatSet allowed);
  // Records an undo entry of the kind with a caption; this form keeps no
  // history and only remembers the caption of the last operation.
  virtual void SaveUndoCaptioned(const std::string& caption, int kind);
  const std::string& LastUndoCaption() const { return FLastUndoCaption; }
  // Tells an attached holder that the image changed (nothing to tell here).
  virtual void UpdateAttachedView() {}
  // OnProgress(100), then OnFinishWork.
  virtual void FinishWork();

  // The selection rectangle; without an attached view the whole image, no
  // mask, nothing selected.
  virtual TPxSelectionRect GetSelectionRect();
  // Frame of a writing operation on the selection: the undo entry (with
  // AutoUndo) comes before the format check. False: the operation does
  // nothing more. With a non-empty mask the work image is a copy of the
  // mask's bounding box and the rectangle covers all of it.
  bool BeginSelectionWork(TPxPixelFormatSet allowed, const std::string& caption, TPxSelectionWork& work);
  // Merges a box copy back through the mask (with its alpha channel when
  // the copy has one that is not fully opaque), then UpdateAttachedView.
  void EndSelectionWork(TPxSelectionWork& work);
  // The same for reading operations: no undo entry, nothing merged back.
  bool BeginSelectionRead(TPxPixelFormatSet allowed, TPxSelectionWork& work);
  void EndSelectionRead(TPxSelectionWork& work);

  // --- operations on the work bitmap
  // New size (0 keeps a side, -1 follows the other side by the aspect
  // ratio) resampled with the filter (rfNone: nearest pixel).
  void Resample(int newWidth, int newHeight, TResampleFilter filter);
  // Fills target with the work bitmap resampled to the size; see Resample.
  void ResampleTo(TPxBitmap* target, int newWidth, TResampleFilter filter, int newHeight);
  // Rotates by the angle (degrees, counter-clockwise); quality 0 three-shear,
  // 1 bilinear, 2 bicubic; background -1 takes Background().
  void Rotate(double angle, bool antialias, int quality, TColor background = -1);
  // Mirrors: direction 0 left-right, 1 top-bottom.
  void Flip(int direction);
  // Rotates with the three-shear path and the Background, then cuts the
  // canvas back to the largest upright page whose turned outline fits the
  // former size (centred). Without such a size the image stays rotated.
  void RotateAndCrop(double angle);
  // New canvas size (a 0 side does nothing); the old picture is placed by
  // the alignments (0 left/top, 1 centre, 2 right/bottom), new area takes
  // the Background (alpha 255).
  void ImageResize(int newWidth, int newHeight, int horizontalAlignment, int verticalAlignment);

  // --- page clean-up and canvas
  // kFill despeckle of a black-and-white page (or of the selection) with at
  // most `iterations` passes; invert treats the page as its negative. 0
  // iterations runs only the format check (a colour page may be converted),
  // with no undo entry and no events.
  void RemoveNoise(int iterations, bool invert);
  // Crops away the uniform border of the colour (each channel within
  // tolerance). A page that is border colour all over is left unchanged.
  void RemoveBorders(int tolerance, TColor color);
  // Keeps the inclusive rectangle (clipped to the image); the alpha channel
  // is cropped alike. An empty intersection does nothing.
  void Crop(int x1, int y1, int x2, int y2);
  // Fills the whole image with the Background.
  void Clear();
  // The angle (degrees, counter-clockwise positive) that straightens the
  // text lines of the page or of the selection's bounding box: the page is
  // reduced to resampleWidth (below 1: its own size), edges are found when
  // edgeDetection is set, and angles within +-angleRange/2 are searched in
  // steps of precision (0.1 .. 1). No undo entry; 0 when refused.
  double DetectSkewAngle(int resampleWidth, int angleRange, bool edgeDetection, double precision);

  // --- colour conversion and reduction
  // Turns the px24RGB pixels of the selection gray; other formats keep
  // their pixels (the frame still runs).
  void ConvertToGray();
  // 2 for px1g; for px24RGB the distinct colours inside the selection
  // rectangle; 0 for other formats or when the format check fails. No undo
  // entry, no events.
  int CountImageColors();
  // Works on px24RGB. colors < 3: to px1g, by the mean-colour threshold when
  // useThreshold is set, else by ordered dither; 3 .. 1024: reduced to that
  // many colours (stays px24RGB); more: pixels unchanged.
  void ConvertTo(int colors, bool useThreshold);
  // As ConvertTo; the palette receives black and white for a 1-bit result
  // or the chosen colours (resized to `colors` entries) for 3 .. 1024 and is
  // left alone otherwise. 0 colours does nothing at all.
  void ConvertToPalette(int colors, std::vector<TRGBColor>& palette, bool useThreshold);
  // px24RGB to px1g by ordered dither.
  void ConvertToBWOrdered();
  // px1g to px24RGB; an image of another format is left alone without an
  // undo entry or events.
  void ConvertTo24Bit();

protected:
  void Progress(int percent) {
    if (OnProgress) OnProgress(this, percent);
  }

  void* FOwner = nullptr;
  TPxBitmap* FWorkBitmap = nullptr;
  bool FWorkBitmapOwned = true;
  bool FAutoConvertFormat = true;
  bool FAutoUndo = true;
  TColor FBackground = clBlack;
  std::string FLastUndoCaption;
};

// The automatic-conversion targets of a pixel format, in the order tried.
const std::vector<TPxBitmapPixelFormat>& PxConversionPreferences(TPxBitmapPixelFormat source);
