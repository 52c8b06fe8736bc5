// TImagoProc: the processing component of an image holder. It owns the frame
// every image operation runs in (pixel-format check with automatic
// conversion, undo entries, progress and finish events), works on its work
// bitmap in place, and keeps the undo and redo history of its holder.
//
// The work bitmap is its own, a caller's TPxBitmap (SetAttachedBitmap), the
// image of an attached page view (SetAttachedImago, through the
// TPxProcHolder interface the view implements) or a system bitmap shown by
// an image control (SetAttachedTImage).
//
// Undo entries of the image kind keep their pixels in a temporary file of
// the image model each (memory when no file can be made), and the attached
// view's annotation objects; the file goes with the entry. A new entry is
// complete before the oldest is dropped; a failed snapshot leaves the history
// as it was; a restore builds the whole image apart and only then puts it in
// place, so a failure raises and changes nothing.
//
// Ownership: the component owns its own work bitmap, its entries and their
// files; an attached view, caller's bitmap or picture is borrowed.
// Threads: one thread at a time (the user-interface thread when attached).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/proc/PxResample.h"
#include "platform/core/Canvas.h"
#include "platform/core/Types.h"

class TBitmap;
class TPxMask;
class TStream;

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

// What the processing component needs of the page view it is attached to.
// The view implements it; every call is made on the user-interface thread.
class TPxProcHolder {
public:
  virtual ~TPxProcHolder() = default;
  // The current layer's image.
  virtual TPxBitmap* HolderImage() = 0;
  virtual int HolderLayerCount() = 0;
  virtual int HolderCurrentLayer() = 0;
  virtual TPxBitmap* HolderLayerImage(int index) = 0;
  // Puts the image in place of the layer's (index -1: the current layer)
  // and tells the holder's listeners; the holder owns it from now on.
  virtual void HolderReplaceLayerImage(int index, std::unique_ptr<TPxBitmap> image) = 0;
  virtual TColor HolderBackground() = 0;
  virtual void SetHolderBackground(TColor color) = 0;
  // After an operation: relayout, repaint and the image-changed event.
  virtual void HolderChanged() = 0;
  // The selection: mask (nil when none), whether something is selected, the
  // polygon; a stream form for undo entries of the selection kind (false
  // when the holder has none to write).
  virtual TPxMask* HolderSelectionMask() { return nullptr; }
  virtual bool HolderHasSelection() { return false; }
  virtual const TPoint* HolderPolygon(int& count) {
    count = 0;
    return nullptr;
  }
  virtual bool HolderSaveSelection(TStream& stream) {
    (void)stream;
    return false;
  }
  virtual void HolderLoadSelection(TStream& stream, int mode) {
    (void)stream;
    (void)mode;
  }
  // Change listener: code 0 the image changed, 1 the holder is being
  // destroyed. Returns the registration.
  virtual int AddHolderListener(std::function<void(int code)> listener) = 0;
  virtual void RemoveHolderListener(int registration) = 0;
  // The annotation objects an undo entry takes and gives back (none for a
  // plain view; nil given back means none).
  virtual std::unique_ptr<TPxUndoObjects> TakeUndoObjects() { return nullptr; }
  virtual void GiveBackUndoObjects(const TPxUndoObjects* objects) { (void)objects; }
};

// One entry of the undo or redo history.
struct TPxUndoEntry {
  int Kind = 1;  // 1 image, 2 selection
  std::unique_ptr<TPxBitmap> Image;
  int Layer = -1;  // the holder's current layer at the snapshot, -1 none
  std::unique_ptr<TPxUndoObjects> Objects;
  std::vector<uint8_t> Selection;
  std::string Caption;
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
  // The attached view's background, else the component's own.
  TColor Background() const;
  void SetBackground(TColor v);

  // ----- Attachment
  TPxProcHolder* AttachedImago() const { return FAttachedImago; }
  // Works on the view's current image and follows its changes; nil goes
  // back to an own, empty work bitmap. Clears an attached picture.
  void SetAttachedImago(TPxProcHolder* view);
  // Works on the pixels of a system bitmap an image control shows
  // (borrowed; nil detaches). Clears an attached view. After an operation
  // the bitmap is marked modified (its OnChange repaints the control).
  TBitmap* AttachedTImage() const { return FAttachedTImage; }
  void SetAttachedTImage(TBitmap* picture);

  // ----- Undo and redo (index 0 = the newest entry)
  // Kind 1 the image (and the attached view's annotation objects), kind 2
  // the attached view's selection. Nothing for an image narrower or lower
  // than 2 pixels.
  virtual void SaveUndoState(int kind);
  virtual void Undo() { RestoreUndoState(0); }
  // Entries are not removed. Raises when the image cannot be rebuilt; the
  // page and the entry stay as they were.
  virtual void RestoreUndoState(int index);
  void DiscardLastUndo();
  void ClearUndoHistory();
  int UndoDepth() const { return static_cast<int>(FUndo.size()); }
  // The caption of an entry, empty out of range.
  std::string UndoCaption(int index) const;
  virtual void SaveRedoState(int kind);
  virtual void DiscardLastRedo();
  virtual void Redo() { RestoreRedoState(0); }
  virtual void RestoreRedoState(int index);
  void ClearRedoHistory();
  int RedoDepth() const { return static_cast<int>(FRedo.size()); }
  std::string RedoCaption(int index) const;
  int UndoLimit() const { return FUndoLimit; }
  void SetUndoLimit(int v) { FUndoLimit = std::max(1, v); }
  TPxBitmapLocation UndoLocation() const { return FUndoLocation; }
  void SetUndoLocation(TPxBitmapLocation v) { FUndoLocation = v == pxTBitmap ? pxMemory : v; }
  // The layer index an entry recorded (-1 none), for callers that show it.
  int UndoLayer(int index) const;

  // ----- Preview-dialog settings (kept for the dialogs; nothing here reads
  // them).
  uint8_t MsgLanguage = 0;  // system language
  TFont PreviewFont;
  std::function<void(TImagoProc* sender)> OnPreview;
  uint8_t PreviewsParams = 0;

  // (sender, percent) and (sender).
  std::function<void(TImagoProc* sender, int percent)> OnProgress;
  std::function<void(TImagoProc* sender)> OnFinishWork;

  // False without a work bitmap; otherwise the pixel-format check.
  virtual bool BeginOperation(TPxPixelFormatSet allowed);
  // Passes when the work bitmap's format is allowed, converting it first by
  // the preference table when AutoConvertFormat is set.
  bool CheckPixelFormat(TPxPixelFormatSet allowed);
  // Records an undo entry of the kind and captions it; nothing (and no
  // caption) when no entry was made.
  virtual void SaveUndoCaptioned(const std::string& caption, int kind);
  // The caption of the last entry an operation made.
  const std::string& LastUndoCaption() const { return FLastUndoCaption; }
  // Tells an attached view (Update, image change) or picture (modified).
  virtual void UpdateAttachedView();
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

  // The work bitmap without the format check (view image re-read, picture
  // re-synchronised); false without one.
  bool Ready();
  void Detach();
  void ViewChanged(int code);
  // A copy of the image in the undo storage; raises on failure.
  std::unique_ptr<TPxBitmap> Snapshot(TPxBitmap* source);
  // Appends, dropping the oldest entries past the limit afterwards.
  void Push(std::vector<std::unique_ptr<TPxUndoEntry>>& list, std::unique_ptr<TPxUndoEntry> entry);
  bool SaveState(int kind, bool redo);
  void RestoreEntry(TPxUndoEntry& e, bool withObjects);

  void* FOwner = nullptr;
  TPxProcHolder* FAttachedImago = nullptr;
  int FViewRegistration = -1;
  TBitmap* FAttachedTImage = nullptr;
  std::vector<std::unique_ptr<TPxUndoEntry>> FUndo, FRedo;
  int FUndoLimit = 1;
  TPxBitmapLocation FUndoLocation = pxFile;
  // The image as it was before an automatic conversion of the operation
  // now running, for its undo entry.
  std::unique_ptr<TPxBitmap> FPendingSnapshot;
  TPxBitmap* FWorkBitmap = nullptr;
  bool FWorkBitmapOwned = true;
  bool FAutoConvertFormat = true;
  bool FAutoUndo = true;
  TColor FBackground = clBlack;
  std::string FLastUndoCaption;
};

// The automatic-conversion targets of a pixel format, in the order tried.
const std::vector<TPxBitmapPixelFormat>& PxConversionPreferences(TPxBitmapPixelFormat source);
