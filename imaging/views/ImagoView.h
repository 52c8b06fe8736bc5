// TImagoView: the page view. It owns one image held in a list of layers
// (layer 0 is the page), shows it zoomed and scrolled inside its client area
// over a painted background, and draws everything through a 24-bit back
// buffer kept in a system bitmap's rows; a window paint copies that buffer
// with one QPainter::drawImage and renders it again only when it is marked
// dirty (Update, scrolling, zoom, layer changes).
//
// Coordinates: client pixels (of the control, inside its border) and bitmap
// pixels (of the image). Zoom is a percentage (100 = one image pixel per
// client pixel); ViewX/ViewY is the scroll position in zoomed pixels.
//
// The annotation layer (TImagoVect) derives from this class and overrides
// Assign, Update, Paint, SetDpiX/SetDpiY, SetMouseInteract, ViewChange,
// OffsetSelection, PaintTo, SelectRect and AddSelectionPoint, and the two
// undo hooks TakeUndoObjects / GiveBackUndoObjects.
//
// Ownership: Qt's parent owns the control (a control made without a parent
// belongs to its creator). The view owns its layers (and through them the
// bitmaps they own), the back buffer, the selection mask, its TImagoIO and
// TImagoProc, and its transition engine (Transition: made with the view and
// freed first by its destructor, which raises no transition event; another
// engine set with SetTransition is borrowed). Threads: user-interface thread only; the I/O component's
// workers reach the view through posted messages 8024-8028.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxLayer.h"
#include "imaging/model/PxRender.h"
#include "imaging/proc/ImagoProc.h"
#include "imaging/proc/PxResample.h"
#include "imaging/views/PxViewBackground.h"
#include "imaging/views/PxViewControl.h"
#include "platform/core/Graphics.h"

class TImagoIO;
class TPxMask;
class TPxTransitionEffects;
class TTimer;
class TStream;


// Mouse modes of the view (bits 0..9 of a 16-bit set; bits 10..15 are free
// for descendants and always kept).
enum TPxMouseInteractItem : uint16_t {
  miZoom = 1 << 0,
  miScroll = 1 << 1,
  miSelect = 1 << 2,
  miSelectPolygon = 1 << 3,
  miSelectCircle = 1 << 4,
  miSelectZoom = 1 << 5,
  miSelectMagicWand = 1 << 6,
  miSelectLasso = 1 << 7,
  miMoveLayers = 1 << 8,
  miResizeLayers = 1 << 9,
};
using TPxMouseInteract = uint16_t;

// Where selection coordinates are given (the selection issue fills the rest).
enum TPxSelectionBase : uint8_t { pxsbClientArea, pxsbBitmap };
enum : uint16_t {
  pxsoAnimated = 1, pxsoSizeable = 2, pxsoMoveable = 4, pxsoCanScroll = 8, pxsoSelectTranspLayers = 16,
  pxsoFilled = 32, pxsoMarkOuter = 64, pxsoCutBorders = 128
};
using TPxSelectionOptions = uint16_t;

// Layer events: picked, move ended, resize ended, moving, resizing.
enum TPxLayerEvent : uint8_t { pxleSelected, pxleMoved, pxleResized, pxleMoving, pxleResizing };

// Zoom limits: 0.01 % at the least; at the most the zoom where the larger
// zoomed side of the image reaches 2^22 pixels.
constexpr double PxMinZoom = 0.01;
constexpr double PxMaxZoomedSide = double(1 << 22);

class TImagoView : public TPxViewControl, public TPxProcHolder {
  Q_OBJECT
public:
  explicit TImagoView(QWidget* parent = nullptr);
  ~TImagoView() override;

  // ----- Image access
  TPxBitmap* GetImageBitmap() override { return FPxBitmap; }
  TBitmap* GetVclBitmap() override;
  TPxBitmap* GetAlphaChannel() override;
  bool HasAlphaChannel() override;
  void RemoveAlphaChannel() override { RemoveAlphaChannel(false); }
  virtual void RemoveAlphaChannel(bool merge);
  bool IsPageView() const override { return true; }
  // A page view takes its I/O component's worker news only as posted
  // messages, placed or not.
  bool HasParentWindow() const override { return true; }
  // The view's I/O and processing components, made on first call (owned).
  TImagoIO* GetImageIO();
  TImagoProc* GetImageProc();
  bool HasImageIO() const { return FImageIO != nullptr; }
  bool HasImageProc() const { return FImageProc != nullptr; }
  // Fills the image with Background (alpha removed), then Update.
  void FillBackground();
  // Stops a running transition; the image becomes 1 x 1 background.
  void Blank();
  // Narrower than 2 and lower than 2 pixels.
  virtual bool IsEmpty();
  // nullptr fills the background; another view's image, background and
  // resolution; then Update and ImageChange.
  virtual void Assign(TImagoView* source);
  // A system bitmap: copied in, converted to 24-bit unless 1- or 24-bit.
  void AssignBitmap(TBitmap* source);
  // Raises OnImageChange.
  virtual void ImageChange();
  void ImageChanged() override { ImageChange(); }
  // Raises OnViewChange (0 scroll, 1 zoom).
  virtual void ViewChange(int change);
  void SetBackground(TColor color) override;
  // Design mode: the view as a form designer shows it. Only the background
  // is painted (over the whole control), nothing scrolls, the timer stays
  // off, and a new background colour fills the image.
  bool DesignMode() const { return FDesignMode; }
  void SetDesignMode(bool on);
  void SetDpiX(int value) override { TPxViewControl::SetDpiX(value); }
  void SetDpiY(int value) override { TPxViewControl::SetDpiY(value); }

  bool LegacyBitmap() const { return FLegacyBitmap; }
  virtual void SetLegacyBitmap(bool on);
  bool DoubleBuffer() const { return FDoubleBuffer; }
  void SetDoubleBuffer(bool on) { FDoubleBuffer = on; }
  TResampleFilter ZoomFilter() const { return FZoomFilter; }
  void SetZoomFilter(TResampleFilter filter);
  bool Center() const { return FCenter; }
  void SetCenter(bool on);
  bool AutoFit() const { return FAutoFit; }
  void SetAutoFit(bool on) { FAutoFit = on; }
  bool AutoStretch() const { return FAutoStretch; }
  void SetAutoStretch(bool on) { FAutoStretch = on; }
  bool AutoShrink() const { return FAutoShrink; }
  void SetAutoShrink(bool on) { FAutoShrink = on; }
  bool DelayZoomFilter() const { return FDelayZoomFilter; }
  void SetDelayZoomFilter(bool on) { FDelayZoomFilter = on; }
  TPxBackgroundStyle BackgroundStyle() const { return FBackgroundStyle; }
  void SetBackgroundStyle(TPxBackgroundStyle style);
  // A copy of the picture (nullptr clears it).
  const TBitmap* WallPaper() const { return FWallPaper.get(); }
  void SetWallPaper(const TBitmap* picture);
  TPxWallPaperStyle WallPaperStyle() const { return FWallPaperStyle; }
  void SetWallPaperStyle(TPxWallPaperStyle style);
  bool EnableAlphaChannel() const { return FEnableAlphaChannel; }
  void SetEnableAlphaChannel(bool on);
  bool DrawVersion() const { return FDrawVersion; }
  void SetDrawVersion(bool on);
  std::string ImagoVersion() const { return "1.0.0"; }
  TPxSelectionBase SelectionBase() const { return FSelectionBase; }
  void SetSelectionBase(TPxSelectionBase base) { FSelectionBase = base; }
  TPxSelectionOptions SelectionOptions() const { return FSelectionOptions; }
  void SetSelectionOptions(TPxSelectionOptions options) { FSelectionOptions = options; }
  TCanvasColor GradientEndColor() const { return FGradientEndColor; }
  void SetGradientEndColor(TCanvasColor c) { FGradientEndColor = c; Update(); }
  int ChessboardSize() const { return FChessboardSize; }
  void SetChessboardSize(int s) { FChessboardSize = s; Update(); }
  TBrushStyle ChessboardMode() const { return FChessboardMode; }
  void SetChessboardMode(TBrushStyle m) { FChessboardMode = m; Update(); }
  bool ShowPixelGrid() const { return FShowPixelGrid; }
  void SetShowPixelGrid(bool on) { FShowPixelGrid = on; Update(); }
  bool MergedLayerSize() const { return FMergedLayerSize; }
  void SetMergedLayerSize(bool on) { FMergedLayerSize = on; Update(); }

  // ----- Update and painting
  // The one recomputation routine (every property change ends in it).
  void Update() override;
  void LockUpdate() override { ++FUpdateLockCount; }
  void UnlockUpdate() override;
  void UnlockUpdateNoRefresh() override;
  int UpdateLockCount() const { return FUpdateLockCount; }
  // While suspended, Update does nothing.
  void SuspendUpdate() { ++FUpdateSuspendCount; }
  void ResumeUpdate() { if (FUpdateSuspendCount > 0) --FUpdateSuspendCount; }
  // Marks the back buffer dirty and invalidates that client rectangle.
  void InvalidateViewRect(const TRect& rect);
  // The back buffer (24-bit, client size, system-bitmap storage).
  TPxBitmap* BackBuffer() { return FBackBuffer.get(); }
  TBitmap* GetBackBufferBitmap() { return FBackBuffer->GetTBitmap(); }
  bool BackBufferDirty() const { return FBackBufferDirty; }
  // Renders the view into a 24-bit bitmap of the client size: layers,
  // background when asked, extras (layer boxes, grips) when asked, limited
  // to clip (nullptr: everything).
  virtual void PaintTo(TPxBitmap* target, bool drawExtras, bool drawBackground, const TRect* clip);
  // All layers merged into the bitmap at 100 % (sized to cover them).
  void RenderLayersTo(TPxBitmap* target);
  virtual bool IsPlaced() const;
  virtual int ExtentWidth() const;
  virtual int ExtentHeight() const;
  virtual void UpdateViewExtent();
  virtual void UpdateOffsets();
  virtual void BuildZoomTables();

  // ----- Geometry of the last update
  int ImageWidth() const { return FImageWidth; }
  int ImageHeight() const { return FImageHeight; }
  int ZoomedWidth() const { return FZoomedWidth; }
  int ZoomedHeight() const { return FZoomedHeight; }
  int VisibleWidth() const { return FVisibleWidth; }
  int VisibleHeight() const { return FVisibleHeight; }
  int OffsetX() const { return FOffsetX; }
  int OffsetY() const { return FOffsetY; }
  int FirstColumn() const { return FFirstColumn; }
  int FirstRow() const { return FFirstRow; }
  int VisibleColumns() const { return FVisibleColumns; }
  int VisibleRows() const { return FVisibleRows; }
  int DrawWidth() const { return FDrawWidth; }
  int DrawHeight() const { return FDrawHeight; }

  // ----- Coordinates
  int ClientToBitmapX(int x) const;
  int ClientToBitmapY(int y) const;
  int BitmapToClientX(int c) const;
  int BitmapToClientY(int r) const;

  // ----- Zoom and scroll
  double ZoomX() const { return FZoomX; }
  double ZoomY() const { return FZoomY; }
  // Both zooms about the view centre. Non-finite or non-positive values are
  // ignored; the rest is clamped into [PxMinZoom, MaxZoom()].
  void SetZoom(double z);
  void SetZoomX(double z);
  void SetZoomY(double z);
  // Store the zoom and a scroll position that keeps the centre, no refresh.
  virtual void ApplyZoom(double z);
  virtual void ApplyZoomX(double z);
  virtual void ApplyZoomY(double z);
  // Zoom about a client point: to the centre, or keeping it under the mouse.
  void ZoomAt(int x, int y, bool centre, double z);
  // The largest zoom at which the whole image fits.
  double GetOptimalZoom() const;
  // The length `size` image pixels take at zoom (percent), at least 1.
  static int ZoomedLength(int size, double zoom);
  // The whole page resampled to the given zoom (percent) with the filter:
  // the picture a paint of a reduction makes of the page and keeps. For a
  // page no view shows yet, on any thread; nil when it cannot be made.
  static std::unique_ptr<TPxBitmap> ZoomedPage(TPxBitmap* page, double zoom, uint8_t filter);
  // Keeps such a picture of the page shown now, made elsewhere (by
  // ZoomedPage, from the same pixels): a paint at its zoom and filter copies
  // from it instead of resampling the page. Any change of the page or the
  // view forgets it as it forgets the view's own.
  void AdoptZoomedPage(std::unique_ptr<TPxBitmap> zoomed, uint8_t filter);
  void Fit();
  // The largest zoom allowed for the current image.
  double MaxZoom() const;
  // A zoom brought into range: NaN for a value to ignore.
  double ClampZoom(double z) const;
  int ViewX() const { return FViewX; }
  int ViewY() const { return FViewY; }
  void SetViewXY(int x, int y);
  void SetViewX(int x) { SetViewXY(x, FViewY); }
  void SetViewY(int y) { SetViewXY(FViewX, y); }
  void GetMaxViewXY(int& maxX, int& maxY) const;
  bool IsScrollable() const;
  TScrollStyle ScrollBars() const { return FScrollBars; }
  virtual void SetScrollBars(TScrollStyle style);
  bool FlatScrollBars() const { return FFlatScrollBars; }
  void SetFlatScrollBars(bool on);
  bool KeepScrollBars() const { return FKeepScrollBars; }
  void SetKeepScrollBars(bool on);
  TPxScrollBarParams& HorzScrollBarParams() { return FHScrollParams; }
  TPxScrollBarParams& VertScrollBarParams() { return FVScrollParams; }
  TPxMouseWheelParams& MouseWheelParams() { return FWheelParams; }
  TPxMouseInteract MouseInteract() const { return FMouseInteract; }
  virtual void SetMouseInteract(TPxMouseInteract set);
  // Countdowns of the delayed zoom filter (above 0: painting unfiltered,
  // outline hidden).
  int FilterDelay() const { return FFilterDelay; }
  int OutlineDelay() const { return FOutlineDelay; }
  // One tick of the view's 210 ms timer (also run after every paint): the
  // countdowns, the filtered repaint when the filter delay ends, and the
  // selection outline hook.
  void TimerTick();

  // ----- Layers
  int LayerCount() const { return static_cast<int>(FLayers.size()); }
  TPxLayer* GetLayer(int index) const;
  int CurrentLayer() const { return FCurrentLayer; }
  TPxLayer* CurrentLayerObject() const { return GetLayer(FCurrentLayer); }
  virtual void SetCurrentLayer(int index);
  int AddLayer();
  void RemoveAllLayers();
  // nullptr: the current layer gets a new empty image of its own at once;
  // otherwise it shows the given image without owning it.
  void SetLayerBitmap(TPxBitmap* bitmap);
  int LayerAt(int x, int y);
  // Grips 1..8 (index 0..7): corners clockwise from top-left, then the
  // middles of the left, right, top and bottom sides.
  void LayerGrips(int index, TRect grips[8]) const;
  int LayerGripAt(int x, int y) const;
  virtual void LayerNotify(TPxLayer* layer, TPxLayerEvent event);
  int LayerClientToBitmapX(const TPxLayer& layer, int x) const;
  int LayerClientToBitmapY(const TPxLayer& layer, int y) const;
  int LayerBitmapToClientX(const TPxLayer& layer, int c) const;
  int LayerBitmapToClientY(const TPxLayer& layer, int r) const;
  bool ShowAllBoxes() const { return FShowAllBoxes; }
  void SetShowAllBoxes(bool on) { FShowAllBoxes = on; Update(); }
  bool ForceConstraint() const { return FForceConstraint; }
  void SetForceConstraint(bool on) { FForceConstraint = on; }
  int MovingLayer() const { return FMovingLayer; }
  int ResizeGrip() const { return FResizeGrip; }

  // ----- Selection (ImagoViewSelection.cpp)
  // The selection mask: 1 bit per pixel, the image's size (owned).
  TPxMask* SelectionMask() { return FMask.get(); }
  bool HasSelection() const { return FHasSelection; }
  bool Selected() const { return FHasSelection; }
  // Moves the remembered press point and mouse positions by a scroll of
  // (dx, dy) client pixels (auto-scroll during drags).
  virtual void OffsetSelection(int dx, int dy);
  // A rectangle (right and bottom exclusive) in SelectionBase coordinates;
  // without add the old selection goes.
  virtual void SelectRect(int x1, int y1, int x2, int y2, bool add = false);
  virtual void AddSelectionPoint(int x, int y);
  // Fills every sub-polygon into the mask; an empty result drops the points.
  virtual void EndSelection();
  void Deselect();
  // Moves the selection by image pixels (limited as the options say).
  void MoveSelection(int dx, int dy);
  const TPoint* SelectionPolygon() const { return FSelPoints.empty() ? nullptr : FSelPoints.data(); }
  int SelectionPointCount() const { return static_cast<int>(FSelPoints.size()); }
  int SelX1() const;
  int SelY1() const;
  int SelX2() const;
  int SelY2() const;
  void SaveSelectionToStream(TStream& stream);
  // Mode 0 as stored (cut to the image), 1 moved left/up into a smaller
  // image first, 2 re-placed for the current layer's position. False (and
  // the selection kept) on a damaged stream.
  bool LoadSelectionFromStream(TStream& stream, int mode);
  void PushSelection();
  void PopSelection(bool remove, int mode);
  int SelectionStackSize() const { return static_cast<int>(FSelectionStack.size()); }
  void MagicWandAt(int x, int y, bool add);
  void ZoomSelection(bool keepAspect);
  // Grip 1..8 under a client point (corners clockwise from top-left, then
  // left, right, top, bottom), 0 none.
  int SelectionGripAt(int x, int y, uint16_t shift = 0) const;
  int MagicWandMode() const { return FMagicWandMode; }
  void SetMagicWandMode(int mode) { FMagicWandMode = mode; }
  int MagicWandTolerance() const { return FMagicWandTolerance; }
  void SetMagicWandTolerance(int t) { FMagicWandTolerance = t; }
  bool MagicWandGrow() const { return FMagicWandGrow; }
  void SetMagicWandGrow(bool on) { FMagicWandGrow = on; }
  double AspectRatio() const { return FAspectRatio; }
  void SetAspectRatio(double ratio);
  int FixedSelectionWidth() const { return FFixedSelW; }
  int FixedSelectionHeight() const { return FFixedSelH; }
  void SetFixedSelectionSize(int w, int h) { FFixedSelW = w, FFixedSelH = h; }
  bool ShiftAddsSelection() const { return FShiftAdds; }
  void SetShiftAddsSelection(bool on) { FShiftAdds = on; }
  bool ZoomKeepsAspect() const { return FZoomKeepsAspect; }
  void SetZoomKeepsAspect(bool on) { FZoomKeepsAspect = on; }
  int GripSize() const { return FGripSize; }
  bool MidGrips() const { return FMidGrips; }
  int TimerTuning() const { return FTimerTuning; }
  void SetTimerTuning(int tuning) { FTimerTuning = tuning < 0 ? tuning : -1; }
  int TimerInterval() const;
  int SelectionPhase() const { return FPhase; }
  bool DrawingPolygon() const { return FDrawingPolygon; }
  // The rubber-band line of a polygon being drawn, in client coordinates
  // (shown on the surface while RubberBandShown()).
  bool RubberBandShown() const { return FRubberShown; }
  TRect RubberBand() const { return {FRubberA.X, FRubberA.Y, FRubberB.X, FRubberB.Y}; }
  bool DrawingRect() const { return FDrawingRect; }
  bool DrawingCircle() const { return FDrawingCircle; }
  // Draws the outline (and grips) on the control's surface.
  void DrawSelectionOutline(bool tick);
  // Where the mouse is, in client coordinates (auto-scroll reads it here;
  // tests may replace it).
  std::function<TPoint(TImagoView*)> MousePositionHook;
  // Scrolls while the mouse is outside the drawn image (selection drags).
  void SelectionAutoScroll();
  // Scrolls by the distance the mouse is outside the client area (layer
  // drags); true when the view scrolled.
  bool AutoScroll(int x, int y);

  std::function<void(TImagoView*)> OnBeforeSelectionChange;
  std::function<void(TImagoView*)> OnSelectionChanging;
  std::function<void(TImagoView*)> OnSelectionChange;
  std::function<void(TImagoView*, int x, int y)> OnMouseInSel;
  std::function<void(TImagoView*, int grip)> OnMouseInResizingGrip;
  std::function<void(TImagoView*, int record, int point, TCanvas* canvas, TPoint start)> OnDrawPolygon;

  // ----- Undo hooks: an undo entry takes the view's annotation objects
  // when it is made and gives them back on restore (nullptr: none). A plain
  // view has none.
  std::unique_ptr<TPxUndoObjects> TakeUndoObjects() override { return nullptr; }
  void GiveBackUndoObjects(const TPxUndoObjects* objects) override { (void)objects; }

  // ----- What the processing component reaches (TPxProcHolder)
  TPxBitmap* HolderImage() override { return FPxBitmap; }
  int HolderLayerCount() override { return LayerCount(); }
  int HolderCurrentLayer() override { return FCurrentLayer; }
  TPxBitmap* HolderLayerImage(int index) override;
  void HolderReplaceLayerImage(int index, std::unique_ptr<TPxBitmap> image) override;
  TColor HolderBackground() override { return Background(); }
  void SetHolderBackground(TColor color) override { SetBackground(color); }
  void HolderChanged() override;
  TPxMask* HolderSelectionMask() override { return FMask.get(); }
  bool HolderHasSelection() override { return FHasSelection; }
  const TPoint* HolderPolygon(int& count) override {
    count = SelectionPointCount();
    return SelectionPolygon();
  }
  bool HolderSaveSelection(TStream& stream) override {
    SaveSelectionToStream(stream);
    return true;
  }
  void HolderLoadSelection(TStream& stream, int mode) override { LoadSelectionFromStream(stream, mode); }
  int AddHolderListener(std::function<void(int code)> listener) override;
  void RemoveHolderListener(int registration) override { RemoveChangeListener(registration); }

  // ----- Components
  void SetOnProgress(std::function<void(TPxView*, int)> handler);
  void SetOnFinishWork(std::function<void(TPxView*)> handler);
  std::function<void(TPxView*, int)> GetOnProgress() const { return OnProgress; }
  std::function<void(TPxView*)> GetOnFinishWork() const { return OnFinishWork; }
  // The transition engine (the view's own unless another was set; nullptr:
  // none). Stopped on resize, Blank and before every Update; its events
  // reach OnTransitionStop / OnTransitionStep with this view as sender.
  TPxTransitionEffects* Transition() const { return FTransition; }
  void SetTransition(TPxTransitionEffects* engine) { FTransition = engine; }
  // How a transition is stopped (set by the engine's owner).
  std::function<void(TPxTransitionEffects*)> StopTransition;
  // Another view that shows this image with the visible part selected.
  TImagoView* OverviewView() const { return FOverviewView; }
  void SetOverviewView(TImagoView* view);

  // ----- Events
  std::function<void(TImagoView* sender, int change)> OnViewChange;
  std::function<void(TImagoView* sender)> OnImageChange;
  std::function<void(TImagoView* sender)> OnDrawBackBuffer;
  std::function<void(TImagoView* sender, TCanvas* canvas, const TRect& rect)> OnDrawCanvas;
  std::function<void(TImagoView* sender, TCanvas* canvas, const TRect& rect, bool& handled)> OnDrawBackground;
  std::function<void(TImagoView* sender)> OnTransitionStop;
  std::function<void(TImagoView* sender, int step)> OnTransitionStep;
  std::function<void(TImagoView* sender)> OnDShowNewFrame;
  std::function<void(TImagoView* sender)> OnDShowEvent;
  std::function<void(TImagoView* sender, int key, uint16_t shift, bool& handled)> OnSpecialKey;
  std::function<void(TImagoView* sender, TPxLayer* layer, TPxLayerEvent event)> OnLayerNotify;
  std::function<void(TImagoView* sender, TBitmap* bitmap, TPxLayer* layer)> OnDrawLayerBox;
  std::function<void(TImagoView* sender, TBitmap* bitmap, TPxLayer* layer, int grip, const TRect& rect)>
      OnDrawLayerGrip;
  std::function<void(TImagoView* sender, double& newZoom)> OnZoomIn;
  std::function<void(TImagoView* sender, double& newZoom)> OnZoomOut;
  // Raised by every paint, after the back buffer is shown.
  std::function<void(TImagoView* sender)> OnViewPaint;
  // Input as the control receives it (raised before the view's handling).
  std::function<void(TImagoView*, TMouseButton, uint16_t, int, int)> OnMouseDown;
  std::function<void(TImagoView*, uint16_t, int, int)> OnMouseMove;
  std::function<void(TImagoView*, TMouseButton, uint16_t, int, int)> OnMouseUp;
  std::function<void(TImagoView*, int& key, uint16_t)> OnKeyDown;

  // Hooks the selection code fills: a timer tick of the outline, drawing
  // the outline, closing a polygon being drawn.
  std::function<void(TImagoView*)> SelectionTimerHook;
  std::function<void(TImagoView*)> SelectionOutlineHook;
  std::function<void(TImagoView*)> ClosePolygonHook;

  // Counters tests and benchmarks read: back-buffer renders.
  int RenderCount() const { return FRenderCount; }
  // Of those, the renders of a part only (a scroll's strips, an invalidated
  // rectangle).
  int PartialRenderCount() const { return FPartialRenderCount; }

protected:
  void Paint() override;
  void Resize() override;
  void MouseDown(TMouseButton button, uint16_t shift, int x, int y) override;
  void MouseMove(uint16_t shift, int x, int y) override;
  void MouseUp(TMouseButton button, uint16_t shift, int x, int y) override;
  void DblClick() override;
  void KeyDown(int& key, uint16_t shift) override;
  bool MouseWheel(uint16_t shift, int delta, int x, int y) override;
  void Scroll(int bar, int code, int position) override;
  void HandleMessage(unsigned msg, intptr_t wParam, intptr_t lParam) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;
  bool event(QEvent* e) override;

  // Stores the current image back into its layer and takes the image size.
  void SyncLayers();
  // The back buffer to the client size, then rendered when dirty.
  void PaintBackBuffer(const TRect& rect);
  TPxBackgroundParams BackgroundParams(TCanvas* canvas, int width, int height, int drawW, int drawH) const;
  void SetupScrollBars();
  void RecomputeFactors();

  // Zoom tables of one axis.
  struct TZoomAxis {
    std::vector<int> Forward;  // client position -> image column
    std::vector<int> Reverse;  // image column -> client position
    int ForwardStart = 0, ForwardLength = 0;
    int ReverseStart = 0, ReverseLength = 0;
  };
  TZoomAxis FZX, FZY;

  std::vector<std::unique_ptr<TPxLayer>> FLayers;
  int FCurrentLayer = 0;
  TPxBitmap* FPxBitmap = nullptr;  // the current layer's image
  std::unique_ptr<TPxBitmap> FBackBuffer;
  std::vector<std::unique_ptr<TPxBitmap>> FSpareBackBuffers;  // other sizes, the latest first
  bool FBackBufferDirty = true;
  bool FFullRepaint = true;
  int FRenderCount = 0;
  int FPartialRenderCount = 0;
  // The window surface holds the back buffer as last widened, with nothing
  // drawn over it since (the canvas' drawing count then, its rows): a scroll
  // then moves it too and widens the uncovered strips only.
  bool FSurfaceSynced = false;
  uint64_t FSurfaceStamp = 0;
  const uchar* FSurfaceBits = nullptr;
  int FShiftX = 0, FShiftY = 0;  // the last scroll of the back buffer
  void WidenToSurface(QImage* surface, const TRect& r);

  // True when PaintTo draws nothing but the layers and the background, each
  // limited to the clip, so that a part of the back buffer can be rendered
  // alone. A view that adds its own drawing to PaintTo answers for it.
  virtual bool PaintsOnlyLayers() const;

private:
  void DrawLayer(int index, TPxBitmap* target, bool drawBackground, bool& backgroundDone, const TRect* clip,
                 bool firstVisible);
  void DrawLayerExtras(int index, TPxBitmap* target);
  void PaintBackgroundOnly(TPxBitmap* target, const TRect* clip);

  // What the back buffer was last rendered for: a scroll that changes only
  // the view position moves the pixels and renders the uncovered strips.
  struct TRenderKey {
    double ZoomX = 0, ZoomY = 0;
    int ViewX = 0, ViewY = 0, OffsetX = 0, OffsetY = 0, DrawWidth = 0, DrawHeight = 0, Width = 0, Height = 0;
    int Filter = 0;
    bool SameButPosition(const TRenderKey& k) const {
      return ZoomX == k.ZoomX && ZoomY == k.ZoomY && OffsetX == k.OffsetX && OffsetY == k.OffsetY &&
             DrawWidth == k.DrawWidth && DrawHeight == k.DrawHeight && Width == k.Width && Height == k.Height &&
             Filter == k.Filter;
    }
  };
  TRenderKey CurrentRenderKey() const;
  // The rendering limited to clip equals the full rendering there.
  bool PartialRenderExact() const;
  // Moving the rendering by whole pixels equals rendering at the new
  // position (the background does not depend on where the image is).
  bool RenderFollowsScroll() const;
  bool ShiftBackBuffer(const TRenderKey& now);
  void RenderBackBufferRect(const TRect& r);
  // The natural layer resampled with a filter, positioned in zoomed
  // coordinates so that any part renders alike (ImagoViewZoom.cpp). False
  // when the case is not covered (the caller draws it the general way).
  bool DrawZoomedSmooth(TPxBitmap* bmp, TPxBitmap* target, const TRect* clip, uint8_t filter);
  bool SmoothCovers(TPxBitmap* bmp, uint8_t filter, int transparency, uint8_t operation) const;
  void DropZoomCache();
  // Forgets the least recently shown resamplings until `need` more bytes fit.
  void MakeZoomCacheRoom(int64_t need);
  TRenderKey FRenderedKey;
  bool FRenderedByPosition = false;  // the last render can be moved by a scroll
  bool FLayerByPosition = true;      // set by DrawLayer while rendering
  TRect FDirtyRect{0, 0, 0, 0};     // invalidated part still to render
  // The whole image resampled at the zooms last shown (reductions), each
  // keyed by its source, zoomed size and filter, the most recent first. A
  // zoom change keeps them (the image is the same); Update and an
  // invalidated rectangle drop them all.
  struct TZoomCacheEntry {
    std::unique_ptr<TPxBitmap> Image;
    const TPxBitmap* Source = nullptr;
    int W = 0, H = 0, SrcW = 0, SrcH = 0, Filter = -1;
  };
  std::vector<TZoomCacheEntry> FZoomCache;
  int FKeepZoomCache = 0;  // inside a zoom change: Update keeps the resamplings
  void MagnifyLayer(TPxLayer& layer, TPxBitmap* target);
  void ResizeLayerByGrip(int f, int g, int prevF, int prevG, uint16_t shift);
  double AutoZoom(int areaWidth, int areaHeight) const;
  void StopTransitionNow();
  void ZoomClick(TMouseButton button, int x, int y);

  bool FLegacyBitmap = true;
  bool FDoubleBuffer = true;
  TResampleFilter FZoomFilter = rfNone;
  TResampleFilter FSavedZoomFilter = rfNone;
  TScrollStyle FScrollBars = ssBoth;
  bool FCenter = true;
  TPxMouseInteract FMouseInteract = 0;
  bool FAutoFit = false, FAutoStretch = false, FAutoShrink = false;
  bool FDelayZoomFilter = false;
  TPxSelectionBase FSelectionBase = pxsbClientArea;
  TPxSelectionOptions FSelectionOptions = pxsoAnimated | pxsoSizeable | pxsoMoveable | pxsoCanScroll;
  TPxBackgroundStyle FBackgroundStyle = pxbsSolid;
  std::unique_ptr<TBitmap> FWallPaper;
  TPxWallPaperStyle FWallPaperStyle = pxwoNormal;
  bool FEnableAlphaChannel = false;
  bool FDrawVersion = false;
  bool FFlatScrollBars = false;
  bool FDesignMode = false;
  bool FKeepScrollBars = false;
  bool FShowPixelGrid = false;
  bool FMergedLayerSize = false;
  TCanvasColor FGradientEndColor = DefaultGradientEndColor;
  int FChessboardSize = DefaultChessboardSize;
  TBrushStyle FChessboardMode = DefaultChessboardMode;

  int FImageWidth = 0, FImageHeight = 0;
  int FLastImageWidth = -1, FLastImageHeight = -1;
  double FZoomX = 100, FZoomY = 100;
  int FViewX = 0, FViewY = 0;
  int FZoomedWidth = 0, FZoomedHeight = 0;
  int FVisibleWidth = 0, FVisibleHeight = 0;
  int FOffsetX = 0, FOffsetY = 0;
  int FFirstColumn = 0, FFirstRow = 0;
  int FVisibleColumns = 0, FVisibleRows = 0;
  int FDrawWidth = 0, FDrawHeight = 0;
  // The values the zoom tables were built for.
  double FTabZoomX = -1, FTabZoomY = -1;
  int FTabDrawW = -1, FTabDrawH = -1, FTabImgW = -1, FTabImgH = -1;
  TPxStretchTables FStretchTables;

  int FUpdateLockCount = 0;
  int FUpdateSuspendCount = 0;
  bool FInUpdate = false;
  int FUpdateDepth = 0;
  int FLastWindowHandle = 0;
  int FClientW = -1, FClientH = -1;

  bool FBarShown[2] = {false, false};
  double FBarScale[2] = {1, 1};
  TPxScrollBarParams FHScrollParams, FVScrollParams;
  TPxMouseWheelParams FWheelParams;
  int FFilterDelay = 0, FOutlineDelay = 0;
  std::unique_ptr<TTimer> FTimer;

  // Mouse state from press to release.
  bool FMouseDown = false;
  TMouseButton FDownButton = mbLeft;
  int FDownRawX = 0, FDownRawY = 0, FDownX = 0, FDownY = 0;
  int FDownViewX = 0, FDownViewY = 0;
  int FLastX = 0, FLastY = 0;
  int FMovingLayer = -1;
  int FResizeGrip = 0;
  TRect FGripStartRect;
  bool FShowAllBoxes = false;
  bool FForceConstraint = false;

  std::unique_ptr<TPxMask> FMask;
  bool FHasSelection = false;

  // Selection state (ImagoViewSelection.cpp).
  bool SelMouseDown(uint16_t shift, int x, int y);
  void SelMouseMove(uint16_t shift, int x, int y);
  void SelMouseUp(uint16_t shift, int x, int y);
  void SelHover(uint16_t shift, int x, int y);
  void MakeRect(int x1, int y1, int x2, int y2, bool keepInside, bool square, bool add);
  void ClosePolygon(uint16_t shift, bool fromDoubleClick = false);
  void CancelSelectionDrag();
  void ClampSelectionPoints();
  void SyncBounds();
  void DropDragSubPolygon(uint16_t shift);
  bool IsRectangular() const;
  bool InProgress() const;
  int ToImageX(int x) const;
  int ToImageY(int y) const;
  bool OverSelectedPixel(int x, int y) const;
  void ResizeByGrip(int mx, int my, uint16_t shift);
  void OverviewChanged();
  void InvertRubberLine();
  void MoveRubberBand(uint16_t shift, int x, int y);
  void RubberBandAfterPaint();
  std::vector<TPoint> FSelPoints;
  int FBX1 = 0, FBY1 = 0, FBX2 = 0, FBY2 = 0;
  bool FDrawingPolygon = false, FDrawingLasso = false, FDrawingRect = false, FDrawingCircle = false;
  int FGripDragged = 0;
  int FMoveState = -1;
  bool FRectMoving = false;
  bool FSelMoved = false;
  int FDragSubStart = -1;  // first point of the sub-polygon this drag makes
  int FSelDownX = 0, FSelDownY = 0, FSelLastX = 0, FSelLastY = 0;  // client
  int FSelCurX = 0, FSelCurY = 0;  // the mouse of the move being handled
  int FGripBX1 = 0, FGripBY1 = 0, FGripBX2 = 0, FGripBY2 = 0;
  bool FPushedForZoom = false;
  bool FInAutoScroll = false;
  bool FOutlineVisible = false;
  int FPhase = 0;
  int FGripSize = 5;
  bool FMidGrips = true;
  bool FShiftAdds = true;
  double FAspectRatio = -1;
  int FFixedSelW = 100, FFixedSelH = 100;
  int FMagicWandMode = 0, FMagicWandTolerance = 15;
  bool FMagicWandGrow = false;
  bool FZoomKeepsAspect = true;
  int FTimerTuning = -20;
  bool FWandBusy = false;
  bool FOverviewGuard = false;
  bool FRubberShown = false;
  TPoint FRubberA{0, 0}, FRubberB{0, 0};
  std::vector<std::vector<uint8_t>> FSelectionStack;

  // The image point the last zoom at the mouse kept, while nothing moved.
  struct TZoomAnchor {
    bool Valid = false;
    int ClientX = 0, ClientY = 0, ViewX = 0, ViewY = 0;
    double ZoomX = 0, ZoomY = 0, X = 0, Y = 0;
  } FAnchor;

  std::unique_ptr<TImagoIO> FImageIO;
  std::unique_ptr<TImagoProc> FImageProc;
  TPxTransitionEffects* FTransition = nullptr;
  std::unique_ptr<TPxTransitionEffects> FOwnTransition;
  TImagoView* FOverviewView = nullptr;
};
