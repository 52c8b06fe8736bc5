/*
 * Shows a stack of image layers, zoomed and scrolled, through an off-screen 24-bit buffer that is
 * copied to the window. A change of image, zoom or size runs through Update, which refits the
 * geometry, mask and scroll bars and marks the buffer stale; Paint later renders the buffer whole,
 * or just shifts it and renders the uncovered parts. The geometry steps depend on their order:
 * UpdateViewExtent, then UpdateOffsets, then BuildZoomTables, as each reads what the one before it
 * wrote. FPxBitmap is a second pointer to the current layer's image, and SyncLayers brings the two
 * back together when they differ. Mouse, wheel and scroll bar input ends mostly in SetViewXY,
 * SetZoom or ZoomAt.
 */
#include "imaging/views/ImagoView.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <cmath>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxMask.h"
#include "imaging/views/PxTransitionEffects.h"
#include "imaging/views/PxViewModule.h"
#include "platform/gui/Application.h"

namespace {

// Marks a call that changes how the image is shown but not the image.
struct TZoomCacheKeep {
  // The depth is a count, not a flag, so guarded calls may nest; Update drops the kept resamplings
  // only while it is zero.
  explicit TZoomCacheKeep(int& depth) : Depth(depth) { ++Depth; }
  ~TZoomCacheKeep() { --Depth; }
  TZoomCacheKeep(const TZoomCacheKeep&) = delete;
  TZoomCacheKeep& operator=(const TZoomCacheKeep&) = delete;
  int& Depth;
};

// Stands for "no valid zoom". Callers have to test it with std::isfinite, because a NaN compares
// unequal even to itself.
constexpr double NoZoom = std::numeric_limits<double>::quiet_NaN();
// Percentages in ascending order; ZoomClick searches them from the low end and relies on that
// order.
const double ZoomSteps[8] = {2, 5, 10, 25, 33, 50, 75, 100};

// Converting a double outside the int range is undefined behaviour, so the value is pinned to the
// nearest limit first. NaN fails the comparison with itself and becomes 0.
int ClampToInt(double v) {
  if (!(v == v)) return 0;
  if (v > 2147483647.0) return 2147483647;
  if (v < -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(v);
}

// nearbyint follows the current rounding mode, by default half to even: 2.5 gives 2 and 3.5 gives
// 4.
int RoundEven(double v) { return ClampToInt(std::nearbyint(v)); }
int TruncInt(double v) { return ClampToInt(std::trunc(v)); }
// Differs from TruncInt below zero: -0.5 becomes -1 here and 0 there. Positions left of the image
// must give a negative column, not column 0.
int FloorInt(double v) { return ClampToInt(std::floor(v)); }

// The image column shown at zoomed position p (p = scroll + client offset).
int ColumnAt(int64_t p, double zoom) { return FloorInt(static_cast<double>(p) * 100.0 / zoom); }

// The first zoomed position that shows column c.
int64_t FirstPositionOf(int c, double zoom) {
  // An estimate that the two loops then correct against ColumnAt, so both directions agree despite
  // floating-point error. Column 3 at 250 percent: 7.5 rounds up to 8, position 7 shows column 2
  // and position 8 shows column 3, so 8 stands. When shrunk, a column may have no position of its
  // own: column 3 at 50 percent gives position 2, which shows column 4.
  int64_t t = static_cast<int64_t>(std::ceil(static_cast<double>(c) * zoom / 100.0 - 1e-9));
  while (ColumnAt(t - 1, zoom) >= c) --t;
  while (ColumnAt(t, zoom) < c) ++t;
  return t;
}

}  // namespace

// ---------------------------------------------------------------- life

TImagoView::TImagoView(QWidget* parent) : TPxViewControl(parent) {
  // While this count is above zero Update returns before it touches layers, mask or scroll bars,
  // so the calls below cannot lay out a half-built view.
  ++FUpdateSuspendCount;
  auto* image = new TPxBitmap();
  image->SetLocation(pxTBitmap);
  auto layer = std::make_unique<TPxLayer>();
  // The layer owns the image from here on (true); FPxBitmap is only a second pointer to it and
  // must not be deleted.
  layer->SetBitmap(image, true);
  layer->Owner = this;
  layer->VisibleBox = false;
  layer->Locked = true;
  FPxBitmap = image;
  FLayers.push_back(std::move(layer));
  FMask = std::make_unique<TPxMask>();
  // The hooks receive the view as an argument and may be replaced or emptied; callers test them
  // before the call.
  SelectionOutlineHook = [](TImagoView* v) { v->DrawSelectionOutline(false); };
  SelectionTimerHook = [](TImagoView* v) { v->DrawSelectionOutline(true); };
  ClosePolygonHook = [](TImagoView* v) { v->ClosePolygon(0); };
  FBackBuffer = std::make_unique<TPxBitmap>();
  FBackBuffer->SetLocation(pxTBitmap);
  FBackBuffer->Allocate(10, 10, px24RGB);
  FTimer = std::make_unique<TTimer>();
  FTimer->SetEnabled(false);
  FTimer->SetInterval(210);
  FTimer->OnTimer = [this](TTimer*) { TimerTick(); };
  FOwnTransition = std::make_unique<TPxTransitionEffects>(this);
  FTransition = FOwnTransition.get();
  StopTransition = [](TPxTransitionEffects* engine) { engine->Stop(); };
  // The handler is looked up when the event fires, so one assigned later is still found. The I/O
  // and processing components differ: they hold a copy of their handlers.
  FOwnTransition->OnTransitionStop = [this](TPxView*) {
    if (OnTransitionStop) OnTransitionStop(this);
  };
  FOwnTransition->OnTransitionStep = [this](TPxView*, int step) {
    if (OnTransitionStep) OnTransitionStep(this, step);
  };
  // A pan-and-zoom frame that leaves the picture shows the view's background.
  FOwnTransition->PaintBackground = [this](TCanvas* canvas, int, int) {
    DrawBackground(this, canvas, FBackgroundStyle, FWallPaper.get(), FWallPaperStyle, FChessboardSize,
                   FChessboardMode, FGradientEndColor);
  };
  LoadViewCursors();
  SetViewCursor(crViewDefault);
  resize(105, 105);
  SetDpi(DefaultDpiX, DefaultDpiY);
  --FUpdateSuspendCount;
}

TImagoView::~TImagoView() {
  FTimer->SetEnabled(false);
  // The engine goes first and quietly: no tick or event reaches a view
  // being destroyed.
  if (FTransition == FOwnTransition.get()) FTransition = nullptr;
  // When FTransition named this engine it was cleared just before, so a StopTransitionNow reached
  // during the rest of the teardown does not touch a freed engine.
  FOwnTransition.reset();
  // The overview is only detached, not deleted: its callback into this view and the pointer to it
  // are cleared.
  if (FOverviewView) {
    FOverviewView->OnSelectionChanging = nullptr;
    FOverviewView = nullptr;
  }
  // The components go first: they forget the view through its listeners,
  // which the base view tells in its own destructor.
  FImageProc.reset();
  // A load still running is asked to stop; its result never reaches this
  // view (it reads into a private image).
  if (FImageIO) FImageIO->WaitForThreads(true);
  FImageIO.reset();
  FLayers.clear();
  // The layers may just have freed the image this pointed to.
  FPxBitmap = nullptr;
}

// ---------------------------------------------------------------- image

TBitmap* TImagoView::GetVclBitmap() {
  // Null unless legacy mode is on and the current image is held in a system bitmap.
  if (!FLegacyBitmap || !FPxBitmap || FPxBitmap->Location() != pxTBitmap) return nullptr;
  return FPxBitmap->GetTBitmap();
}

TPxBitmap* TImagoView::GetAlphaChannel() { return FPxBitmap ? FPxBitmap->GetAlphaChannel() : nullptr; }

bool TImagoView::HasAlphaChannel() { return FPxBitmap && FPxBitmap->HasAlphaChannel(); }

void TImagoView::RemoveAlphaChannel(bool merge) {
  if (FPxBitmap) FPxBitmap->RemoveAlphaChannel(merge, Background());
}

// Creates the component on first use. Handlers are captured by value at that moment, so assigning
// OnProgress or OnFinishWork directly afterwards does not reach the component; SetOnProgress and
// SetOnFinishWork exist to rebind it.
TImagoIO* TImagoView::GetImageIO() {
  if (!FImageIO) {
    FImageIO = std::make_unique<TImagoIO>();
    FImageIO->SetAttachedImago(this);
    if (OnProgress) {
      auto h = OnProgress;
      FImageIO->OnProgress = [this, h](TImagoIO*, int p) { h(this, p); };
    }
    if (OnFinishWork) {
      auto h = OnFinishWork;
      FImageIO->OnFinishWork = [this, h](TImagoIO*) { h(this); };
    }
  }
  return FImageIO.get();
}

TImagoProc* TImagoView::GetImageProc() {
  if (!FImageProc) {
    FImageProc = std::make_unique<TImagoProc>(this);
    FImageProc->SetAttachedImago(this);
    if (OnProgress) {
      auto h = OnProgress;
      FImageProc->OnProgress = [this, h](TImagoProc*, int p) { h(this, p); };
    }
    if (OnFinishWork) {
      auto h = OnFinishWork;
      FImageProc->OnFinishWork = [this, h](TImagoProc*) { h(this); };
    }
  }
  return FImageProc.get();
}

// Replaces the copies already handed to the components. An empty handler leaves the component's
// own slot empty as well, because a lambda wrapped around an empty std::function would throw when
// called.
void TImagoView::SetOnProgress(std::function<void(TPxView*, int)> handler) {
  OnProgress = handler;
  if (FImageIO) {
    FImageIO->OnProgress = nullptr;
    if (handler) FImageIO->OnProgress = [this, handler](TImagoIO*, int p) { handler(this, p); };
  }
  if (FImageProc) {
    FImageProc->OnProgress = nullptr;
    if (handler) FImageProc->OnProgress = [this, handler](TImagoProc*, int p) { handler(this, p); };
  }
}

void TImagoView::SetOnFinishWork(std::function<void(TPxView*)> handler) {
  OnFinishWork = handler;
  if (FImageIO) {
    FImageIO->OnFinishWork = nullptr;
    if (handler) FImageIO->OnFinishWork = [this, handler](TImagoIO*) { handler(this); };
  }
  if (FImageProc) {
    FImageProc->OnFinishWork = nullptr;
    if (handler) FImageProc->OnFinishWork = [this, handler](TImagoProc*) { handler(this); };
  }
}

void TImagoView::FillBackground() {
  if (FPxBitmap) {
    FPxBitmap->Fill(static_cast<double>(ResolveCanvasColor(Background())));
    FPxBitmap->RemoveAlphaChannel(false, Background());
  }
  Update();
}

void TImagoView::StopTransitionNow() {
  if (FTransition && StopTransition) StopTransition(FTransition);
}

// Leaves a 1 x 1 image in the background colour, the state IsEmpty recognises, rather than no
// image at all. The pixel format survives; px24RGB is used when there was none.
void TImagoView::Blank() {
  StopTransitionNow();
  if (FPxBitmap) {
    TPxBitmapPixelFormat f = FPxBitmap->PixelFormat();
    if (f == pxNone) f = px24RGB;
    FPxBitmap->Allocate(1, 1, f);
  }
  FillBackground();
}

// Both sides must be below 2: a 1 x 1 image counts as empty, a strip of 1 x 500 does not.
bool TImagoView::IsEmpty() { return !FPxBitmap || (FPxBitmap->Width() < 2 && FPxBitmap->Height() < 2); }

// Copies the source's current layer image, background colour and resolution; zoom, scroll
// position, selection and other layers stay as they are here. A null source clears the image to
// the background.
void TImagoView::Assign(TImagoView* source) {
  if (!source) {
    FillBackground();
    return;
  }
  if (source == this) return;
  source->SyncLayers();
  if (source->FPxBitmap) FPxBitmap->Assign(source->FPxBitmap);
  // The base setter is called by name on purpose of order: this class's own setter would update
  // and notify a second time and, in design mode, fill over the image just copied.
  TPxViewControl::SetBackground(source->Background());
  SetDpi(source->DpiX(), source->DpiY());
  Update();
  ImageChange();
}

void TImagoView::AssignBitmap(TBitmap* source) {
  if (!source) {
    FillBackground();
    return;
  }
  FPxBitmap->CopyFromTBitmap(source);
  const TPxBitmapPixelFormat f = FPxBitmap->PixelFormat();
  // Only px1g and px24RGB are kept as they arrive; other formats are converted so that later code
  // meets just these two after this call.
  if (f != px1g && f != px24RGB && f != pxNone) FPxBitmap->SetPixelFormat(px24RGB);
  Update();
  ImageChange();
}

void TImagoView::ImageChange() {
  if (OnImageChange) OnImageChange(this);
}

// Callers pass 0 after a scroll and 1 after a zoom. The comparison with this keeps a view that
// serves as its own overview from notifying itself.
void TImagoView::ViewChange(int change) {
  if (OnViewChange) OnViewChange(this, change);
  if (FOverviewView && FOverviewView != this) {
    OverviewChanged();
    FOverviewView->Invalidate();
  }
}

void TImagoView::SetBackground(TColor color) {
  TPxView::SetBackground(color);
  // In design mode the image takes the new colour at once, which overwrites its pixels; outside it
  // the image is left alone.
  if (FDesignMode && FPxBitmap && !FPxBitmap->IsEmpty())
    FPxBitmap->Fill(static_cast<double>(ResolveCanvasColor(Background())));
  Update();
  ImageChange();
}

void TImagoView::SetDesignMode(bool on) {
  if (on == FDesignMode) return;
  FDesignMode = on;
  if (on) {
    FTimer->SetEnabled(false);
    // The bars are hidden here because Update skips SetupScrollBars in design mode, so nothing
    // later would take them down.
    FBarShown[SB_HORZ] = FBarShown[SB_VERT] = false;
    TCustomControl::ShowScrollBar(SB_BOTH, false);
  }
  Update();
  if (IsPlaced()) Invalidate();
}

void TImagoView::SetLegacyBitmap(bool on) {
  if (on == FLegacyBitmap) return;
  FLegacyBitmap = on;
  if (FPxBitmap) {
    if (on) {
      const TPxBitmapPixelFormat f = FPxBitmap->PixelFormat();
      // A format the system bitmap refuses stays in its present storage, so legacy mode can be on
      // while GetVclBitmap still returns null.
      if (!PxSystemBitmapRefusal(f)) FPxBitmap->SetLocation(pxTBitmap);
    } else if (FPxBitmap->Location() == pxTBitmap) {
      FPxBitmap->SetLocation(pxMemory);
    }
  }
  CallChangeListeners();
  Update();
}

void TImagoView::SetZoomFilter(TResampleFilter filter) {
  // Saved even when the filter looks unchanged. During a mouse press FZoomFilter may be rfNone for
  // the moment, and MouseUp puts the saved value back; a call with rfNone in that time must still
  // change what is restored.
  FSavedZoomFilter = filter;
  if (filter == FZoomFilter) return;
  FZoomFilter = filter;
  Update();
}

void TImagoView::SetCenter(bool on) {
  if (on == FCenter) return;
  FCenter = on;
  Update();
}

void TImagoView::SetBackgroundStyle(TPxBackgroundStyle style) {
  FBackgroundStyle = style;
  Invalidate();
  Update();
}

// The view keeps a copy of its own, so the caller may change or free the picture afterwards. A
// null or empty picture removes the wallpaper.
void TImagoView::SetWallPaper(const TBitmap* picture) {
  if (!picture || picture->Empty()) {
    FWallPaper.reset();
  } else {
    auto copy = std::make_unique<TBitmap>();
    copy->SetPixelFormat(picture->PixelFormat());
    copy->SetSize(picture->Width(), picture->Height());
    // The rows are copied as raw bytes, so formats that store indices need the same colour table
    // to look the same.
    copy->SetColorTable(0, 256, picture->ColorTable().data());
    // The padding at the end of a row may differ between the two bitmaps; the shorter length stays
    // inside both.
    const int64_t n = std::min(copy->RowBytes(), picture->RowBytes());
    for (int y = 0; y < picture->Height(); ++y)
      std::copy_n(picture->ScanLine(y), n, copy->ScanLine(y));
    FWallPaper = std::move(copy);
  }
  Update();
}

void TImagoView::SetWallPaperStyle(TPxWallPaperStyle style) {
  if (style == FWallPaperStyle) return;
  FWallPaperStyle = style;
  Update();
}

void TImagoView::SetEnableAlphaChannel(bool on) {
  FEnableAlphaChannel = on;
  Update();
}

void TImagoView::SetDrawVersion(bool on) {
  FDrawVersion = on;
  Update();
}

// ---------------------------------------------------------------- update

bool TImagoView::IsPlaced() const { return parentWidget() != nullptr || testAttribute(Qt::WA_WState_Created); }

// Before the view has a parent or a window, 50 stands in for the client size, which gives the zoom
// code a defined centre to work from.
int TImagoView::ExtentWidth() const { return IsPlaced() ? ClientWidth() : 50; }
int TImagoView::ExtentHeight() const { return IsPlaced() ? ClientHeight() : 50; }

// The lock holds back painting, not layout: Update does not test this count, while Paint and the
// setters' repaint requests do. Locks nest. An unlock without a lock leaves the count at zero and
// still updates.
void TImagoView::UnlockUpdate() {
  if (FUpdateLockCount > 0) --FUpdateLockCount;
  if (FUpdateLockCount == 0) Update();
}

// For callers that have already updated and request the repaint themselves once the lock is gone.
void TImagoView::UnlockUpdateNoRefresh() {
  if (FUpdateLockCount > 0) --FUpdateLockCount;
}

void TImagoView::RecomputeFactors() {
  // Zooms are kept finite and positive by every setter; this is the last
  // guard before they divide.
  if (!(FZoomX > 0) || !std::isfinite(FZoomX)) FZoomX = 100;
  if (!(FZoomY > 0) || !std::isfinite(FZoomY)) FZoomY = 100;
}

// Makes the layer list, FPxBitmap and the page size agree. Whoever changes FCurrentLayer has to
// change FPxBitmap with it before this runs, or the old image would be put into the newly chosen
// layer.
void TImagoView::SyncLayers() {
  if (FLayers.empty()) return;
  if (FCurrentLayer < 0 || FCurrentLayer >= LayerCount()) FCurrentLayer = 0;
  TPxLayer& cur = *FLayers[static_cast<size_t>(FCurrentLayer)];
  if (FPxBitmap && cur.Bitmap() != FPxBitmap) {
    // The current image left its layer (a caller replaced it): the layer
    // shows it from now on; ownership stays with whoever had it.
    cur.SetBitmap(FPxBitmap, false);
  }
  // The page size is that of the bottom layer, whichever layer is current.
  TPxBitmap* base = FLayers[0]->Bitmap();
  FImageWidth = base ? base->Width() : 0;
  FImageHeight = base ? base->Height() : 0;
  // With a merged size the page is the largest width and the largest height found: layers of 100 x
  // 80 and 60 x 120 give 100 x 120, and the canvases of both are enlarged to it. Empty images are
  // left as they are.
  if (FMergedLayerSize) {
    int w = FImageWidth, h = FImageHeight;
    for (auto& l : FLayers) {
      w = std::max(w, l->Bitmap()->Width());
      h = std::max(h, l->Bitmap()->Height());
    }
    for (auto& l : FLayers) {
      TPxBitmap* b = l->Bitmap();
      if (b->IsEmpty() || (b->Width() == w && b->Height() == h)) continue;
      b->ResizeCanvas(w, h, static_cast<double>(ResolveCanvasColor(Background())), 255, 0, 0);
    }
    FImageWidth = w;
    FImageHeight = h;
  }
}

double TImagoView::MaxZoom() const {
  // The current image is measured too, as it may be newer than the page size. The 1 at the end
  // keeps the divisor above zero when there is no image.
  const int side = std::max({FImageWidth, FImageHeight, FPxBitmap ? FPxBitmap->Width() : 0,
                             FPxBitmap ? FPxBitmap->Height() : 0, 1});
  return PxMaxZoomedSide / side * 100.0;
}

double TImagoView::ClampZoom(double z) const {
  if (!std::isfinite(z) || z <= 0) return NoZoom;
  // A very large image can push MaxZoom below PxMinZoom. The inner max keeps the bounds in order,
  // since std::clamp with the upper bound below the lower one is undefined.
  return std::clamp(z, PxMinZoom, std::max(PxMinZoom, MaxZoom()));
}

double TImagoView::AutoZoom(int areaWidth, int areaHeight) const {
  if (FImageWidth <= 0 || FImageHeight <= 0 || areaWidth <= 0 || areaHeight <= 0) return 100;
  const double rx = static_cast<double>(FImageWidth) / areaWidth;
  const double ry = static_cast<double>(FImageHeight) / areaHeight;
  const bool exceeds = rx >= ry ? FImageWidth > areaWidth : FImageHeight > areaHeight;
  if ((exceeds && (FAutoShrink || FAutoFit)) || (!exceeds && (FAutoStretch || FAutoFit))) {
    const double zx = areaWidth / (FImageWidth / 100.0);
    const double zy = areaHeight / (FImageHeight / 100.0);
    const double z = std::min(zx, zy);
    return std::isfinite(z) && z > 0 ? z : 100;
  }
  return 100;
}

void TImagoView::Update() {
  // The image may have changed: kept resamplings of it are out of date
  // (a zoom change calls this with the image as it was).
  if (FKeepZoomCache == 0) DropZoomCache();
  // A running transition ends before the view recomputes.
  StopTransitionNow();
  // A suspended view has by now dropped its kept resamplings and stopped its transition; only the
  // layout is put off.
  if (FUpdateSuspendCount > 0) return;
  // Allows one nested pass and no more: the outer call runs at depth 1, the pass it starts after a
  // scroll bar change at depth 2, and a third call returns here.
  if (FUpdateDepth > 1) return;
  ++FUpdateDepth;
  const bool wasInUpdate = FInUpdate;
  // Showing or hiding a scroll bar resizes the view from inside this method; Resize reads the flag
  // and then leaves the layout to the pass already running. The guard below restores flag and
  // depth on exceptions too.
  FInUpdate = true;
  struct Leave {
    TImagoView* v;
    bool was;
    ~Leave() {
      v->FInUpdate = was;
      --v->FUpdateDepth;
    }
  } leave{this, wasInUpdate};

  SyncLayers();
  if ((FAutoStretch || FAutoShrink || FAutoFit) && FImageWidth > 0 && FImageHeight > 0) {
    // Margins kept free on each side of the image, hence taken off twice when the area is passed
    // to AutoZoom.
    int mx, my;
    switch (FBackgroundStyle) {
      case pxbsCropped: mx = EdgeWidth, my = EdgeHeight; break;
      case pxbsCropShadow: mx = my = 5; break;
      case pxbsSoftShadow: mx = my = 9; break;
      default: mx = (width() - ClientWidth()) / 2, my = (height() - ClientHeight()) / 2; break;
    }
    double z = 100;
    // A 1 x 1 image, the empty state, is shown at 100 instead of being blown up to the size of the
    // window.
    if (FImageWidth > 1 || FImageHeight > 1) z = AutoZoom(ClientWidth() - 2 * mx, ClientHeight() - 2 * my);
    if (z < 1) z = 1;
    const double c = ClampZoom(z);
    FZoomX = FZoomY = std::isfinite(c) ? c : 100;
    RecomputeFactors();
    // The new zoom changes extents, offsets and tables, so they are recomputed before ViewChange
    // lets a handler read them.
    UpdateViewExtent();
    UpdateOffsets();
    BuildZoomTables();
    // Fires on each full pass in an automatic mode, even when the zoom comes out unchanged; a
    // handler should compare values if it cares.
    ViewChange(1);
    FFilterDelay = FOutlineDelay = 0;
  } else {
    // An image that grew smaller may leave a zoom past the limit.
    const double c = ClampZoom(FZoomX), d = ClampZoom(FZoomY);
    if (std::isfinite(c)) FZoomX = c;
    if (std::isfinite(d)) FZoomY = d;
  }

  if (FImageWidth != FLastImageWidth || FImageHeight != FLastImageHeight) {
    FLastImageWidth = FImageWidth;
    FLastImageHeight = FImageHeight;
    if (FMask->Width() != FImageWidth || FMask->Height() != FImageHeight) {
      // The mask is rebuilt if either side shrank. Going from 100 x 100 to 200 x 50 therefore
      // drops the selection although the width grew. A mask that is not one bit deep is rebuilt as
      // well.
      if (FMask->Width() > FImageWidth || FMask->Height() > FImageHeight || FMask->BitsPerPixel() != 1) {
        // Shrinking drops the selection.
        FHasSelection = false;
        FSelPoints.clear();
        FMask->AllocateBits(FImageWidth, FImageHeight, 1);
      } else {
        // Growing keeps it.
        try {
          FMask->Resize(FImageWidth, FImageHeight);
        } catch (...) {
          FHasSelection = false;
          FSelPoints.clear();
        }
      }
    }
    TPxBitmap* base = FLayers[0]->Bitmap();
    // An alpha channel that no longer fits the image is replaced by one filled with 255. The full
    // flag records that it is opaque, which the paint code reads to skip the background.
    if (base->HasAlphaChannel()) {
      TPxBitmap* a = base->GetAlphaChannel();
      if (a->Width() != FImageWidth || a->Height() != FImageHeight) {
        a->Allocate(FImageWidth, FImageHeight, px8g);
        a->Fill(255);
        a->SetFull(true);
      }
    }
  }

  // Taken before the scroll bars are set up, to notice below whether they changed the client area.
  const int cw = ClientWidth(), ch = ClientHeight();
  UpdateViewExtent();
  if (!FDesignMode) {
    int maxX, maxY;
    // After a zoom-out or a smaller image the old scroll position may lie past the end; it is
    // pulled back, and handlers hear of it only if it moved.
    GetMaxViewXY(maxX, maxY);
    const int vx = std::clamp(FViewX, 0, maxX), vy = std::clamp(FViewY, 0, maxY);
    if (vx != FViewX || vy != FViewY) {
      FViewX = vx;
      FViewY = vy;
      ViewChange(0);
    }
    if (IsPlaced()) {
      try {
        SetupScrollBars();
      } catch (...) {
      }
    }
    // A bar that appears narrows the client area, which can make the other bar necessary, so the
    // layout runs once more with the new size. The depth test limits this to the outermost call.
    if ((cw != ClientWidth() || ch != ClientHeight()) && FUpdateDepth == 1) Update();
  }

  UpdateViewExtent();
  UpdateOffsets();
  BuildZoomTables();
  // The repaint request alone would copy the old buffer again; this flag makes the next paint
  // render it anew.
  FBackBufferDirty = true;
  FFullRepaint = true;
  if (IsPlaced()) InvalidateClient();
  if (FOverviewView && FOverviewView != this) {
    FOverviewView->Update();
    OverviewChanged();
  }
}

// An image that has any width keeps at least one pixel: 3 columns at 10 percent give 0.3, rounded
// to 0, and 1 is returned. A size of 0 stays 0.
int TImagoView::ZoomedLength(int size, double zoom) {
  const int n = RoundEven(static_cast<double>(size) * zoom / 100.0);
  return size > 0 && n < 1 ? 1 : n;
}

void TImagoView::UpdateViewExtent() {
  RecomputeFactors();
  // Unplaced or in design mode the whole widget counts as the drawing area, since no scroll bars
  // take room from it.
  const int cw = IsPlaced() && !FDesignMode ? ClientWidth() : width();
  const int ch = IsPlaced() && !FDesignMode ? ClientHeight() : height();
  FZoomedWidth = ZoomedLength(FImageWidth, FZoomX);
  FZoomedHeight = ZoomedLength(FImageHeight, FZoomY);
  FOffsetX = FOffsetY = 0;
  FVisibleWidth = std::max(0, std::min(FZoomedWidth, cw));
  FVisibleHeight = std::max(0, std::min(FZoomedHeight, ch));
  // Centring applies only on an axis where the image is smaller than the area: 200 visible pixels
  // in 500 leave 300 and start at 150. On the other axis the offset stays 0.
  if (FCenter) {
    if (cw - FVisibleWidth > 0) FOffsetX = (cw - FVisibleWidth) / 2;
    if (ch - FVisibleHeight > 0) FOffsetY = (ch - FVisibleHeight) / 2;
  }
}

void TImagoView::UpdateOffsets() {
  // Client column j of the drawn area shows the image column at zoomed
  // position ViewX + j; the drawn area is the visible part of the image.
  FFirstColumn = FFirstRow = FVisibleColumns = FVisibleRows = 0;
  FDrawWidth = FDrawHeight = 0;
  if (FZoomedWidth <= 0 || FZoomedHeight <= 0 || FImageWidth <= 0 || FImageHeight <= 0) return;
  // Derives the drawn size and the range of image columns behind it. For 100 columns at 250
  // percent, zoomed to 250, with a client width of 200 and ViewX 50: 200 pixels are drawn, the
  // first column is 20, the last position 249 shows column 99, so 80 columns are visible.
  FDrawWidth = std::min(FVisibleWidth, std::max(0, FZoomedWidth - FViewX));
  FDrawHeight = std::min(FVisibleHeight, std::max(0, FZoomedHeight - FViewY));
  FFirstColumn = std::clamp(ColumnAt(FViewX, FZoomX), 0, FImageWidth - 1);
  FFirstRow = std::clamp(ColumnAt(FViewY, FZoomY), 0, FImageHeight - 1);
  if (FDrawWidth > 0) {
    // The sum is formed in 64 bits because scroll position plus width can pass the int range at
    // high zoom.
    const int last = std::clamp(ColumnAt(int64_t(FViewX) + FDrawWidth - 1, FZoomX), 0, FImageWidth - 1);
    FVisibleColumns = last - FFirstColumn + 1;
  }
  if (FDrawHeight > 0) {
    const int last = std::clamp(ColumnAt(int64_t(FViewY) + FDrawHeight - 1, FZoomY), 0, FImageHeight - 1);
    FVisibleRows = last - FFirstRow + 1;
  }
}

void TImagoView::BuildZoomTables() {
  // The tables cover only the drawn area (one entry per drawn client pixel),
  // whatever the zoom.
  auto build = [](TZoomAxis& a, int view, int draw, int image, double zoom) {
    a.ForwardStart = 0;
    a.ReverseStart = 0;
    a.ReverseLength = 0;
    if (draw <= 0 || image <= 0) {
      a.Forward.clear();
      a.ForwardLength = 0;
      return;
    }
    a.Forward.resize(static_cast<size_t>(draw));
    for (int j = 0; j < draw; ++j) a.Forward[static_cast<size_t>(j)] = std::clamp(ColumnAt(int64_t(view) + j, zoom), 0, image - 1);
    a.ForwardLength = draw;
  };
  build(FZX, FViewX, FDrawWidth, FImageWidth, FZoomX);
  build(FZY, FViewY, FDrawHeight, FImageHeight, FZoomY);
  FTabZoomX = FZoomX;
  FTabZoomY = FZoomY;
  FTabDrawW = FDrawWidth;
  FTabDrawH = FDrawHeight;
  FTabImgW = FImageWidth;
  FTabImgH = FImageHeight;
}

// ---------------------------------------------------------------- coordinates

int TImagoView::ClientToBitmapX(int x) const {
  // Inside the drawn area the table answers; outside it the formula continues the same grid.
  // Results may be negative or past the last column, so callers that index pixels must clamp. With
  // offset 50, ViewX 0 and zoom 200, x = 40 gives -5.
  const int a = x - FOffsetX;
  if (a >= 0 && a < FZX.ForwardLength) return FZX.Forward[static_cast<size_t>(a)];
  return ColumnAt(int64_t(FViewX) + a, FZoomX);
}

int TImagoView::ClientToBitmapY(int y) const {
  const int a = y - FOffsetY;
  if (a >= 0 && a < FZY.ForwardLength) return FZY.Forward[static_cast<size_t>(a)];
  return ColumnAt(int64_t(FViewY) + a, FZoomY);
}

int TImagoView::BitmapToClientX(int c) const {
  // Passing the image width gives the exclusive right edge, as DrawLayer does. The clamp to half
  // the int range lets callers subtract two results without overflow: the largest difference is
  // exactly 2147483647.
  return static_cast<int>(std::clamp<int64_t>(FirstPositionOf(c, FZoomX) - FViewX + FOffsetX, INT32_MIN / 2, INT32_MAX / 2));
}

int TImagoView::BitmapToClientY(int r) const {
  return static_cast<int>(std::clamp<int64_t>(FirstPositionOf(r, FZoomY) - FViewY + FOffsetY, INT32_MIN / 2, INT32_MAX / 2));
}

// ---------------------------------------------------------------- painting

void TImagoView::InvalidateViewRect(const TRect& rect) {
  // Only the rectangle renders again when the view can render a part alone;
  // otherwise the next paint renders everything.
  const int cw = IsPlaced() ? ClientWidth() : 0, ch = IsPlaced() ? ClientHeight() : 0;
  // Clipped to the client area, so that the stored rectangle can be used on the back buffer's rows
  // without further checks.
  const TRect r{std::max(rect.Left, 0), std::max(rect.Top, 0), std::min(rect.Right, cw), std::min(rect.Bottom, ch)};
  DropZoomCache();
  if (r.Right <= r.Left || r.Bottom <= r.Top) {
    // Without a client area there is nothing to clip against, so the change is remembered by
    // marking the whole buffer stale.
    if (cw <= 0 || ch <= 0) FBackBufferDirty = true;
    return;
  }
  if (FDirtyRect.Right <= FDirtyRect.Left || FDirtyRect.Bottom <= FDirtyRect.Top) {
    FDirtyRect = r;
  } else {
    // Grows to the box around both rectangles. Two small changes in opposite corners therefore
    // cost a render of nearly the whole view.
    FDirtyRect = {std::min(FDirtyRect.Left, r.Left), std::min(FDirtyRect.Top, r.Top), std::max(FDirtyRect.Right, r.Right),
                  std::max(FDirtyRect.Bottom, r.Bottom)};
  }
  InvalidateClient();
}

// An exact type test: a derived class may draw more than the layers, and then neither a partial
// render nor a shift of the old pixels could be relied on.
bool TImagoView::PaintsOnlyLayers() const { return typeid(*this) == typeid(TImagoView); }

TImagoView::TRenderKey TImagoView::CurrentRenderKey() const {
  TRenderKey k;
  k.ZoomX = FZoomX, k.ZoomY = FZoomY, k.ViewX = FViewX, k.ViewY = FViewY, k.OffsetX = FOffsetX, k.OffsetY = FOffsetY;
  k.DrawWidth = FDrawWidth, k.DrawHeight = FDrawHeight, k.Width = FBackBuffer->Width(), k.Height = FBackBuffer->Height();
  // -1 marks a render made while the filter is held back, so its key differs from that of the
  // filtered render that follows.
  k.Filter = -1;
  if (FFilterDelay <= 0 && !FLayers.empty()) {
    const TPxLayer& l = *FLayers[0];
    k.Filter = l.UseResampleFilter ? static_cast<int>(l.ResampleFilter) : static_cast<int>(FZoomFilter);
  }
  return k;
}

bool TImagoView::PartialRenderExact() const {
  // One plain layer and nothing drawn over it in the back buffer: every
  // drawing step then keeps to the clip.
  if (!PaintsOnlyLayers() || LayerCount() != 1) return false;
  // A handler may draw on the back buffer after each render.
  if (OnDrawBackBuffer) return false;
  const TPxLayer& l = *FLayers[0];
  if (l.VisibleBox || l.IsMask || l.Magnify) return false;
  // PaintTo inverts the grid pixels over the whole drawn area and ignores the clip. In a partial
  // render the pixels outside the clip would be inverted a second time and the grid would vanish
  // there.
  if (FShowPixelGrid) return false;
  if (FHasSelection && (FSelectionOptions & (pxsoFilled | pxsoMarkOuter))) return false;
  return true;
}

bool TImagoView::RenderFollowsScroll() const {
  // Shifting is right only if the last render placed each pixel by its zoomed position; a filter
  // result that depends on where the visible part starts cannot be moved.
  if (!PartialRenderExact() || !FRenderedByPosition) return false;
  if (FBackgroundStyle == pxbsSolid && !FWallPaper && !OnDrawBackground) return true;
  // Any other background stays where it is in the window: only an image
  // that covers the window and hides it can move.
  const TPxLayer& l = *FLayers[0];
  TPxBitmap* b = l.Bitmap();
  const bool opaque = (!FEnableAlphaChannel || !b->HasAlphaChannel() || b->GetAlphaChannel()->Full()) && l.Transparency > 254;
  // The image must fill the buffer on both axes, or the fixed background around it would travel
  // with the scroll.
  return opaque && FOffsetX <= 0 && FOffsetY <= 0 && FDrawWidth >= FBackBuffer->Width() &&
         FDrawHeight >= FBackBuffer->Height();
}

void TImagoView::RenderBackBufferRect(const TRect& r) { PaintTo(FBackBuffer.get(), true, true, &r); }

bool TImagoView::ShiftBackBuffer(const TRenderKey& now) {
  if (!now.SameButPosition(FRenderedKey) || !RenderFollowsScroll()) return false;
  // A pending dirty rectangle is given in client coordinates of the old scroll position; after the
  // shift it would point at other pixels, so the caller renders everything.
  if (FDirtyRect.Right > FDirtyRect.Left && FDirtyRect.Bottom > FDirtyRect.Top) return false;
  const int w = now.Width, h = now.Height;
  // A positive shift means the view moved right or down, so the pixels move left or up. With sx =
  // 10 the pixel at x = 10 lands at 0 and the strip from w - 10 to w is uncovered.
  const int sx = now.ViewX - FRenderedKey.ViewX, sy = now.ViewY - FRenderedKey.ViewY;
  // After a scroll of a full window or more no old pixel is left to reuse.
  if (w <= 0 || h <= 0 || std::abs(sx) >= w || std::abs(sy) >= h) return false;
  // The pixels the window still shows move by the scroll...
  TPxBitmap* bb = FBackBuffer.get();
  const size_t n = static_cast<size_t>(w - std::abs(sx)) * 3;
  const int64_t to = sx > 0 ? 0 : -int64_t(sx) * 3, from = sx > 0 ? int64_t(sx) * 3 : 0;
  auto move = [&](int y) { std::memmove(bb->ScanLine(y) + to, bb->ScanLine(y + sy) + from, n); };
  // The row order keeps source rows from being overwritten before they are read: downwards when
  // rows move up, upwards when they move down. Overlap inside one row is left to memmove.
  if (sy >= 0) {
    for (int y = 0; y < h - sy; ++y) move(y);
  } else {
    for (int y = h - 1; y >= -sy; --y) move(y);
  }
  FShiftX = sx, FShiftY = sy;
  // ...and the strips it uncovers render anew.
  FRenderedKey = now;
  // Set before the strips render; DrawLayer clears it when a strip needed a filter that depends on
  // the visible part. The value returned then tells the caller to render everything.
  FLayerByPosition = true;
  // When both axes moved, the corner belongs to both strips and renders twice with the same
  // result.
  if (sx != 0) RenderBackBufferRect(sx > 0 ? TRect{w - sx, 0, w, h} : TRect{0, 0, -sx, h});
  if (sy != 0) RenderBackBufferRect(sy > 0 ? TRect{0, h - sy, w, h} : TRect{0, 0, w, -sy});
  return FLayerByPosition;
}

void TImagoView::Resize() {
  // The window surface may be replaced or rearranged by a resize, so the next paint copies the
  // whole buffer.
  FSurfaceSynced = false;
  // Inside Update the size change comes from its own scroll bars, and that call runs the extra
  // pass itself.
  if (!FInUpdate) {
    StopTransitionNow();
    Update();
  }
}

void TImagoView::Paint() {
  // A failure while rendering or in a handler ends only this frame; the version text and the timer
  // tick below still run.
  try {
    const int cw = ClientWidth(), ch = ClientHeight();
    if (!IsPlaced() || cw <= 0 || ch <= 0) return;
    if (FLastWindowHandle != WindowHandle()) {
      // The window was re-created: the I/O component follows it.
      FLastWindowHandle = WindowHandle();
      GetImageIO();
    }
    if (FDesignMode) {
      // Only the background, over the whole control.
      TPxBackgroundParams p = BackgroundParams(Canvas(), cw, ch, FVisibleWidth, FVisibleHeight);
      p.Designing = true;
      PaintViewBackground(p);
    } else if (FUpdateLockCount == 0) {
      // While updates are locked this step is skipped, so the window keeps what it showed before;
      // the hooks below still run.
      const TRect all{0, 0, cw, ch};
      PaintBackBuffer(all);
      if (OnDrawCanvas) OnDrawCanvas(this, Canvas(), all);
    }
    FFullRepaint = false;
    if (SelectionOutlineHook) SelectionOutlineHook(this);
    RubberBandAfterPaint();
    if (OnViewPaint) OnViewPaint(this);
    TCustomControl::Paint();
  } catch (...) {
  }
  if (FDrawVersion) {
    TCanvas* c = Canvas();
    const std::string text = "Imago Version 1.0.0 - " + std::to_string(1) + "/" + std::to_string(6) + "/" +
                             std::to_string(2006);
    c->Font().Name = "Arial";
    c->Font().Height = -13;
    c->Font().Color = 0;
    c->Brush().Color = 0xFFFFFF;
    c->Brush().Style = bsSolid;
    const int tw = c->TextWidth(text), th = c->TextHeight(text);
    c->TextOut(ClientWidth() - tw, ClientHeight() - th, text);
  }
  // A paint also counts as a tick: it moves the countdowns on and switches the timer on or off as
  // TimerTick decides.
  TimerTick();
}

// Brings the buffer up to date by the cheapest way that gives the right pixels (shift and strips,
// then the dirty rectangle, then a full render) and copies it to the surface. Each attempt that is
// refused sets FBackBufferDirty, and the full render picks that up.
void TImagoView::PaintBackBuffer(const TRect& rect) {
  if (!IsPlaced()) return;
  const int cw = ClientWidth(), ch = ClientHeight();
  if (FBackBuffer->Width() != cw || FBackBuffer->Height() != ch || FBackBuffer->PixelFormat() != px24RGB) {
    // Scroll bars coming and going switch between a few sizes: buffers of
    // the last sizes are kept for a switch back.
    auto spare = std::find_if(FSpareBackBuffers.begin(), FSpareBackBuffers.end(), [&](const auto& b) {
      return b->Width() == cw && b->Height() == ch && b->PixelFormat() == px24RGB;
    });
    if (spare != FSpareBackBuffers.end()) {
      // The swap puts the buffer used so far into the spare's place and the rotation moves it to
      // the front. The list thus runs from latest to oldest, and pop_back below drops the oldest.
      // Its pixels may be long out of date, hence the dirty flag.
      std::swap(*spare, FBackBuffer);
      std::rotate(FSpareBackBuffers.begin(), spare, spare + 1);
    } else {
      auto next = std::make_unique<TPxBitmap>();
      next->SetLocation(pxTBitmap);
      next->Allocate(cw, ch, px24RGB);
      FSpareBackBuffers.insert(FSpareBackBuffers.begin(), std::move(FBackBuffer));
      FBackBuffer = std::move(next);
      if (FSpareBackBuffers.size() > 2) FSpareBackBuffers.pop_back();
    }
    FBackBufferDirty = true;
  }
  // Layers, offsets and tables come first because the render key is built from them; a key taken
  // earlier would describe the previous state.
  SyncLayers();
  UpdateOffsets();
  BuildZoomTables();
  const TRenderKey now = CurrentRenderKey();
  bool rendered = false, shifted = false;
  TRect partial{0, 0, 0, 0};
  // A change of anything but the scroll position (zoom, size or filter, for instance) makes the
  // old pixels useless.
  if (!FBackBufferDirty && !now.SameButPosition(FRenderedKey)) FBackBufferDirty = true;
  if (!FBackBufferDirty && (now.ViewX != FRenderedKey.ViewX || now.ViewY != FRenderedKey.ViewY)) {
    // A scroll: move what is there and render the uncovered strips.
    if (ShiftBackBuffer(now)) {
      rendered = shifted = true;
      ++FPartialRenderCount;
    }
    else
      FBackBufferDirty = true;
  }
  if (!FBackBufferDirty && FDirtyRect.Right > FDirtyRect.Left && FDirtyRect.Bottom > FDirtyRect.Top) {
    if (PartialRenderExact()) {
      FLayerByPosition = true;
      RenderBackBufferRect(FDirtyRect);
      // The buffer can be shifted later only if both the old pixels and the newly rendered part
      // were placed by position.
      FRenderedByPosition = FRenderedByPosition && FLayerByPosition;
      partial = FDirtyRect;
      rendered = true;
      ++FPartialRenderCount;
    } else {
      FBackBufferDirty = true;
    }
  }
  const bool full = FBackBufferDirty;
  if (FBackBufferDirty) {
    // Starts as true and is cleared by DrawLayer for a filtered layer whose result depends on the
    // visible part. It is stored afterwards for the next scroll.
    FLayerByPosition = true;
    PaintTo(FBackBuffer.get(), true, true, &rect);
    FRenderedByPosition = FLayerByPosition;
    FRenderedKey = now;
    rendered = true;
  }
  FDirtyRect = {0, 0, 0, 0};
  if (rendered) {
    ++FRenderCount;
    FBackBufferDirty = false;
    if (OnDrawBackBuffer) {
      OnDrawBackBuffer(this);
      // The handler may have drawn anywhere in the buffer, so copying only strips or the dirty
      // rectangle would miss its work.
      FSurfaceSynced = false;
    }
  }
  TBitmap* bb = FBackBuffer->GetTBitmap();
  QImage* surface = Canvas()->Image();
  if (!surface || bb->Empty()) return;
  const int w = std::min(rect.Right - rect.Left, cw), h = std::min(rect.Bottom - rect.Top, ch);
  const bool whole = rect.Left == 0 && rect.Top == 0 && w == cw && h == ch;
  if (surface->format() == QImage::Format_RGB32 && surface->width() >= rect.Left + w &&
      surface->height() >= rect.Top + h && bb->Width() >= rect.Left + w && bb->Height() >= rect.Top + h) {
    // Copying parts is enough only if the surface still holds the frame left last time: same size,
    // same memory, no drawing counted since, and no full render now. Otherwise the whole rectangle
    // is copied.
    const bool synced = FSurfaceSynced && whole && !full && Canvas()->DrawCount() == FSurfaceStamp &&
                        surface->constBits() == FSurfaceBits && surface->width() == cw && surface->height() == ch;
    if (!synced) {
      WidenToSurface(surface, {rect.Left, rect.Top, rect.Left + w, rect.Top + h});
    } else {
      if (shifted) {
        // The surface scrolls as the back buffer did; the strips widen.
        const int sx = FShiftX, sy = FShiftY;
        const int64_t bpl = surface->bytesPerLine();
        uchar* bits = surface->bits();
        const size_t n = static_cast<size_t>(cw - std::abs(sx)) * 4;
        const int64_t to = sx > 0 ? 0 : -int64_t(sx) * 4, from = sx > 0 ? int64_t(sx) * 4 : 0;
        auto move = [&](int y) { std::memmove(bits + y * bpl + to, bits + (y + sy) * bpl + from, n); };
        if (sy >= 0) {
          for (int y = 0; y < ch - sy; ++y) move(y);
        } else {
          for (int y = ch - 1; y >= -sy; --y) move(y);
        }
        if (sx != 0) WidenToSurface(surface, sx > 0 ? TRect{cw - sx, 0, cw, ch} : TRect{0, 0, -sx, ch});
        if (sy != 0) WidenToSurface(surface, sy > 0 ? TRect{0, ch - sy, cw, ch} : TRect{0, 0, cw, -sy});
      }
      if (partial.Right > partial.Left && partial.Bottom > partial.Top) WidenToSurface(surface, partial);
    }
    FSurfaceSynced = whole;
    // Recorded after the copy, so the copy itself does not count as foreign drawing at the next
    // paint.
    FSurfaceStamp = Canvas()->DrawCount();
    FSurfaceBits = surface->constBits();
    return;
  }
  FSurfaceSynced = false;
  // For surfaces of another format or size Qt converts. The QImage only wraps the buffer's memory
  // and must not outlive it; BGR888 matches rows that store blue first. Source mode replaces the
  // old pixels instead of blending.
  const QImage wrap(bb->ScanLine(0), bb->Width(), bb->Height(), static_cast<qsizetype>(bb->RowBytes()),
                    QImage::Format_BGR888);
  QPainter p(surface);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(QPoint(rect.Left, rect.Top), wrap, QRect(rect.Left, rect.Top, w, h));
}

namespace {

// One row of 24-bit pixels widened into 32-bit ones with an opaque top byte.
void WidenRowPlain(const uint8_t* s, uint32_t* d, int w) {
  int x = 0;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
  // Four pixels from three words.
  for (; x + 4 <= w; x += 4, s += 12) {
    uint32_t a, b, c;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + 4, 4);
    std::memcpy(&c, s + 8, 4);
    // The three words hold the bytes B0 G0 R0 B1, G1 R1 B2 G2 and R2 B3 G3 R3. The second pixel,
    // for example, takes its blue from the top byte of a and its green and red from the low half
    // of b. This byte order is why the loop is limited to little-endian machines.
    d[x] = 0xFF000000u | (a & 0xFFFFFFu);
    d[x + 1] = 0xFF000000u | (a >> 24) | ((b & 0xFFFFu) << 8);
    d[x + 2] = 0xFF000000u | (b >> 16) | ((c & 0xFFu) << 16);
    d[x + 3] = 0xFF000000u | (c >> 8);
  }
#endif
  // Finishes the last one to three pixels, or does the whole row on a big-endian machine.
  for (; x < w; ++x, s += 3) d[x] = 0xFF000000u | uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | uint32_t(s[0]);
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels a step: each group of four is spread by a byte shuffle.
__attribute__((target("ssse3"))) void WidenRowShuffle(const uint8_t* s, uint32_t* d, int w) {
  // Each group of three bytes is moved into a 32-bit slot. An index of -1 has its high bit set,
  // which makes the shuffle write zero, and the or with the opaque mask then fills that byte with
  // 255.
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int x = 0;
  // Each load reads 16 bytes of which 12 are used: stop while 16 remain.
  for (; x + 16 <= w - 2; x += 16, s += 48) {
    // The last load ends at byte 52 while 16 pixels take 48. The loop keeps two pixels, 6 bytes,
    // in reserve, so the 4 extra bytes still lie inside the row.
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 12));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 24));
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 36));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_or_si128(_mm_shuffle_epi8(a, spread), opaque));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x + 4), _mm_or_si128(_mm_shuffle_epi8(b, spread), opaque));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x + 8), _mm_or_si128(_mm_shuffle_epi8(c, spread), opaque));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x + 12), _mm_or_si128(_mm_shuffle_epi8(e, spread), opaque));
  }
  // The rest, up to 17 pixels, goes through the plain version, which does not read beyond the row.
  WidenRowPlain(s, d + x, w - x);
}

bool HasShuffle() {
  // The processor is asked once; later calls read the stored answer.
  static const bool has = __builtin_cpu_supports("ssse3") != 0;
  return has;
}
#endif

}  // namespace

// Copies a rectangle of the back buffer to the same place on a 32-bit surface. The rectangle must
// lie within both, as only an empty width is caught here and rows are addressed directly.
void TImagoView::WidenToSurface(QImage* surface, const TRect& r) {
  TBitmap* bb = FBackBuffer->GetTBitmap();
  const int w = r.Right - r.Left;
  if (w <= 0) return;
#if defined(__x86_64__) || defined(__i386__)
  const bool shuffle = HasShuffle();
#endif
  // One call for the rows: each scanLine() call on a writable image checks
  // whether it must detach.
  uchar* bits = surface->bits();
  const int64_t bpl = surface->bytesPerLine();
  for (int y = r.Top; y < r.Bottom; ++y) {
    const uint8_t* s = bb->ScanLine(y) + int64_t(r.Left) * 3;
    auto* d = reinterpret_cast<uint32_t*>(bits + y * bpl) + r.Left;
#if defined(__x86_64__) || defined(__i386__)
    if (shuffle) {
      WidenRowShuffle(s, d, w);
      continue;
    }
#endif
    WidenRowPlain(s, d, w);
  }
}

// The background settings of this view for a surface of width x height
// with the page drawn at the offset, drawW x drawH.
TPxBackgroundParams TImagoView::BackgroundParams(TCanvas* canvas, int width, int height, int drawW,
                                                 int drawH) const {
  TPxBackgroundParams p;
  p.Canvas = canvas;
  p.Width = width;
  p.Height = height;
  p.ImageLeft = FOffsetX;
  p.ImageTop = FOffsetY;
  p.ImageRight = FOffsetX + drawW;
  p.ImageBottom = FOffsetY + drawH;
  p.Background = Background();
  p.Style = FBackgroundStyle;
  p.ChessboardSize = FChessboardSize;
  p.ChessboardMode = FChessboardMode;
  p.GradientEndColor = FGradientEndColor;
  p.WallPaper = FWallPaper.get();
  p.WallPaperStyle = FWallPaperStyle;
  return p;
}

void TImagoView::PaintBackgroundOnly(TPxBitmap* target, const TRect* clip) {
  if (FBackgroundStyle == pxbsSolid && !FWallPaper && !OnDrawBackground) {
    // A plain colour: straight into the rows, around the image rectangle
    // (which the image covers).
    const TCanvasColor c = ResolveCanvasColor(Background());
    // The resolved colour holds red in its lowest byte, while the rows store blue first.
    const uint8_t b = static_cast<uint8_t>(c >> 16), g = static_cast<uint8_t>(c >> 8), r = static_cast<uint8_t>(c);
    int x1 = 0, y1 = 0, x2 = target->Width(), y2 = target->Height();
    if (clip) {
      x1 = std::max(x1, clip->Left), y1 = std::max(y1, clip->Top);
      x2 = std::min(x2, clip->Right), y2 = std::min(y2, clip->Bottom);
    }
    const int il = FOffsetX, ir = FOffsetX + FDrawWidth, it = FOffsetY, ib = FOffsetY + FDrawHeight;
    auto fill = [&](uint8_t* row, int from, int to) {
      for (int x = std::max(from, x1); x < std::min(to, x2); ++x) {
        row[x * 3] = b;
        row[x * 3 + 1] = g;
        row[x * 3 + 2] = r;
      }
    };
    for (int y = y1; y < y2; ++y) {
      uint8_t* row = target->ScanLine(y);
      // Rows above and below the image are filled across; the others only left and right of it.
      // With an image 100 wide at offset 50 in a target of 200, columns 0 to 49 and 150 to 199 are
      // written.
      if (y < it || y >= ib || ir <= il) {
        fill(row, x1, x2);
      } else {
        fill(row, x1, il);
        fill(row, ir, x2);
      }
    }
    return;
  }
  // The background painter draws on a system bitmap's canvas.
  if (target->Location() != pxTBitmap) return;
  TBitmap* tb = target->GetTBitmap();
  TCanvas* canvas = tb->Canvas();
  if (clip) canvas->SetClipRect({clip->Left, clip->Top, clip->Right + 1, clip->Bottom + 1});
  // Stays false unless the handler sets it, so a handler may draw something and still leave the
  // standard background to be painted over it.
  bool handled = false;
  if (OnDrawBackground) OnDrawBackground(this, canvas, TRect{0, 0, target->Width(), target->Height()}, handled);
  if (!handled) {
    TPxBackgroundParams p = BackgroundParams(canvas, target->Width(), target->Height(), FDrawWidth, FDrawHeight);
    p.Bitmap = tb;
    PaintViewBackground(p);
  }
  // The canvas belongs to the target and is used again, so a clip left behind would cut later
  // drawing.
  canvas->ClearClip();
}

namespace {

// Puts a layer's alpha channel back on every path out of a masked drawing.
class TAlphaRestore {
public:
  // Does nothing until Save is called, so layers without a mask pay no cost for the guard.
  explicit TAlphaRestore(TPxBitmap* image) : FImage(image) {}
  ~TAlphaRestore() { Restore(); }
  TAlphaRestore(const TAlphaRestore&) = delete;
  TAlphaRestore& operator=(const TAlphaRestore&) = delete;
  void Save() {
    FActive = true;
    // Has to be asked before the alpha channel is fetched for writing: an image that had none gets
    // its temporary one freed in Restore instead of keeping it.
    FHad = FImage->HasAlphaChannel();
    if (FHad) {
      FSaved = std::make_unique<TPxBitmap>();
      FSaved->Assign(FImage->GetAlphaChannel());
      FSavedFull = FImage->GetAlphaChannel()->Full();
    }
  }
  void Restore() {
    if (!FActive) return;
    // Cleared first, so that a Restore called by hand is not repeated by the destructor.
    FActive = false;
    // Runs from the destructor, where an escaping exception would end the program.
    try {
      if (!FHad) {
        FImage->FreeAlphaChannel();
      } else {
        TPxBitmap* a = FImage->GetAlphaChannel();
        a->Assign(FSaved.get());
        a->SetFull(FSavedFull);
      }
    } catch (...) {
    }
  }

private:
  TPxBitmap* FImage;
  bool FActive = false;
  bool FHad = false;
  bool FSavedFull = false;
  std::unique_ptr<TPxBitmap> FSaved;
};

}  // namespace

// Draws the visible layers from bottom to top into a px24RGB target; a target of another format is
// left untouched. The background is painted by the first layer drawn, which knows whether it hides
// it, or after the loop if no layer was drawn. The clip limits the layers and the background, not
// the extras.
void TImagoView::PaintTo(TPxBitmap* target, bool drawExtras, bool drawBackground, const TRect* clip) {
  SyncLayers();
  UpdateOffsets();
  BuildZoomTables();
  // The geometry above is refreshed even in design mode, where Paint shows just the background.
  if (FDesignMode) return;
  if (!target || target->IsEmpty() || target->PixelFormat() != px24RGB) return;
  bool backgroundDone = false;
  // An image whose alpha channel has another size is not drawn: reading both with the same
  // coordinates would run past the smaller one.
  const bool imageUsable = FPxBitmap && FPxBitmap->Width() > 0 && FPxBitmap->Height() > 0 &&
                           (!FPxBitmap->HasAlphaChannel() ||
                            (FPxBitmap->GetAlphaChannel()->Width() == FPxBitmap->Width() &&
                             FPxBitmap->GetAlphaChannel()->Height() == FPxBitmap->Height()));
  if (imageUsable) {
    bool first = true;
    for (int i = 0; i < LayerCount(); ++i) {
      TPxLayer& l = *FLayers[static_cast<size_t>(i)];
      if (!l.Visible || FDrawWidth == 0 || FDrawHeight == 0) continue;
      // Skips images in the 1 x 1 empty state, which would otherwise be stretched into a block of
      // colour.
      if (l.Bitmap()->Width() < 2 && l.Bitmap()->Height() < 2) continue;
      if (l.IsMask && i > 0 && !FLayers[static_cast<size_t>(i - 1)]->IsMask) continue;  // drawn as a mask
      DrawLayer(i, target, drawBackground, backgroundDone, clip, first);
      first = false;
      if (drawExtras) DrawLayerExtras(i, target);
    }
  }
  if (!backgroundDone && drawBackground) PaintBackgroundOnly(target, clip);
  if (drawExtras && FHasSelection && (FSelectionOptions & (pxsoFilled | pxsoMarkOuter)) && FMask->Bits() &&
      target->Location() == pxTBitmap && CurrentLayerObject()) {
    // The eight numbers are the target left, top, width and height, then the source left, top,
    // width and height as DrawLayer stored them. The mask is drawn with the same mapping as the
    // layer, so it lines up with its pixels.
    const int* g = CurrentLayerObject()->DrawnGeometry;
    if (g[2] > 0 && g[3] > 0 && g[6] > 0 && g[7] > 0 && !FMask->IsEmpty()) {
      if (FSelectionOptions & pxsoFilled)
        FMask->DrawInverted(target->GetTBitmap()->Canvas(), g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
      if (FSelectionOptions & pxsoMarkOuter)
        FMask->DrawMarkOuter(target->GetTBitmap(), g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
    }
  }
  if (drawExtras && FShowPixelGrid && target->Location() == pxTBitmap && (FZoomX >= GridMinZoom || FZoomY >= GridMinZoom) &&
      (FImageWidth > 1 || FImageHeight > 1)) {
    TCanvas* c = target->GetTBitmap()->Canvas();
    // The end is included so that the line closing the last visible column is drawn as well; the
    // same holds for the rows.
    for (int col = FFirstColumn; col <= FFirstColumn + FVisibleColumns; ++col) {
      const int x = BitmapToClientX(col);
      for (int y = FOffsetY; y < FOffsetY + FDrawHeight; ++y) c->InvertPixel(x, y);
    }
    for (int row = FFirstRow; row <= FFirstRow + FVisibleRows; ++row) {
      const int y = BitmapToClientY(row);
      for (int x = FOffsetX; x < FOffsetX + FDrawWidth; ++x) c->InvertPixel(x, y);
    }
  }
}

void TImagoView::DrawLayer(int index, TPxBitmap* target, bool drawBackground, bool& backgroundDone, const TRect* clip,
                           bool firstVisible) {
  TPxLayer& l = *FLayers[static_cast<size_t>(index)];
  TPxBitmap* bmp = l.Bitmap();
  // Declared before the mask is mixed in, so that each return below puts the layer's own alpha
  // channel back.
  TAlphaRestore restore(bmp);
  // A mask layer right above: the alpha becomes the minimum of the own alpha
  // and the mask's gray value.
  if (index + 1 < LayerCount() && !l.IsMask && FLayers[static_cast<size_t>(index + 1)]->IsMask) {
    TPxLayer& m = *FLayers[static_cast<size_t>(index + 1)];
    TPxBitmap* mb = m.Bitmap();
    // The mask image itself is converted to 8-bit gray, and that stays; only the alpha of the
    // masked layer is temporary.
    if (mb->PixelFormat() != px8g && !mb->IsEmpty()) {
      mb->RemoveAlphaChannel(false, 0);
      mb->SetPixelFormat(px8g);
    }
    restore.Save();
    TPxBitmap* a = bmp->GetAlphaChannel();
    const int bw = bmp->Width(), bh = bmp->Height();
    const int lw = std::max(1, l.LayerWidth()), lh = std::max(1, l.LayerHeight());
    const int mw = std::max(1, m.LayerWidth()), mh = std::max(1, m.LayerHeight());
    for (int y = 0; y < bh; ++y) {
      uint8_t* ar = a->ScanLine(y);
      // Goes from layer pixel to page to mask pixel. A 200-pixel image shown 100 wide at PosX 10
      // puts x = 50 at page column 35; a 50-pixel mask shown 100 wide from 0 then gives mask
      // column 17.
      const int64_t py = l.PosY + int64_t(y) * lh / std::max(1, bh);  // page row
      const int64_t my = (py - m.PosY) * mb->Height() / mh;
      for (int x = 0; x < bw; ++x) {
        const int64_t px = l.PosX + int64_t(x) * lw / std::max(1, bw);
        const int64_t mx = (px - m.PosX) * mb->Width() / mw;
        // Page points the mask does not cover count as 0 and become transparent. Elsewhere the
        // smaller value wins: alpha 200 under mask 80 gives 80.
        uint8_t v = 0;
        if (mx >= 0 && my >= 0 && mx < mb->Width() && my < mb->Height() && !mb->IsEmpty())
          v = mb->GetByte(static_cast<int>(mx), static_cast<int>(my));
        ar[x] = std::min(ar[x], v);
      }
    }
    a->SetFull(false);
  }

  // A bottom layer without its own place or size is the page itself and can use the view's tables;
  // other layers work out a rectangle of their own.
  const bool natural = index == 0 && l.PosX == 0 && l.PosY == 0 && l.Width() == 0 && l.Height() == 0;
  // The filter: none while the delayed-filter countdown runs.
  uint8_t filter = rfNone;
  if (FFilterDelay <= 0 && (!natural || FZoomX != 100 || FZoomY != 100))
    filter = l.UseResampleFilter ? static_cast<uint8_t>(l.ResampleFilter) : static_cast<uint8_t>(FZoomFilter);

  int dx, dy, dw, dh, sx, sy, sw, sh;
  if (natural || FMergedLayerSize) {
    dx = FOffsetX, dy = FOffsetY, dw = FDrawWidth, dh = FDrawHeight;
    sx = FFirstColumn, sy = FFirstRow, sw = FVisibleColumns, sh = FVisibleRows;
    // The whole page in client coordinates, which may reach far outside the window. LayerAt and
    // LayerGrips use this rectangle, so hit tests follow what was last drawn.
    l.ClientRect = {BitmapToClientX(0), BitmapToClientY(0), BitmapToClientX(FImageWidth), BitmapToClientY(FImageHeight)};
  } else {
    if (l.Magnify && index > 0 && l.MagnifyFactor >= 1) MagnifyLayer(l, target);
    // Read again, with its size, after MagnifyLayer may have resized or refilled the layer's
    // image.
    bmp = l.Bitmap();
    const int bw = bmp->Width(), bh = bmp->Height();
    const int lw = l.LayerWidth(), lh = l.LayerHeight();
    int left = BitmapToClientX(l.PosX), top = BitmapToClientY(l.PosY);
    int right = BitmapToClientX(l.PosX + lw), bottom = BitmapToClientY(l.PosY + lh);
    l.ClientRect = {left, top, right, bottom};
    sx = 0, sy = 0, sw = bw, sh = bh;
    if (l.Cropped) {
      // Cuts the layer at the page edge and takes the matching share of its pixels. A 100-pixel
      // image spread over client 50 to 250, with the page ending at 150, keeps 100 of 200 client
      // pixels and so 50 source columns.
      const int uncutW = right - left, uncutH = bottom - top;
      if (uncutW <= 0 || uncutH <= 0 || lw <= 0 || lh <= 0) return;
      const int pageLeft = BitmapToClientX(0), pageTop = BitmapToClientY(0);
      const int pageRight = BitmapToClientX(FImageWidth), pageBottom = BitmapToClientY(FImageHeight);
      int cl = std::max(left, pageLeft), ct = std::max(top, pageTop);
      int cr = std::min(right, pageRight), cb = std::min(bottom, pageBottom);
      if (cr <= cl || cb <= ct) return;
      sx = static_cast<int>(int64_t(cl - left) * bw / uncutW);
      sy = static_cast<int>(int64_t(ct - top) * bh / uncutH);
      sw = std::max(1, static_cast<int>(int64_t(cr - cl) * bw / uncutW));
      sh = std::max(1, static_cast<int>(int64_t(cb - ct) * bh / uncutH));
      sw = std::min(sw, bw - sx);
      sh = std::min(sh, bh - sy);
      left = cl, top = ct, right = cr, bottom = cb;
    }
    dx = left, dy = top, dw = right - left, dh = bottom - top;
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
  }

  if (firstVisible && drawBackground) {
    const bool opaque = (!FEnableAlphaChannel || !bmp->HasAlphaChannel() || bmp->GetAlphaChannel()->Full()) &&
                        l.Transparency > 254;
    // An opaque layer that covers the target hides the background, so painting it is skipped. The
    // background still counts as done, or PaintTo would paint it over the layer afterwards.
    const bool covers = dx <= 0 && dy <= 0 && dx + dw >= target->Width() && dy + dh >= target->Height();
    if (!(covers && opaque)) PaintBackgroundOnly(target, clip);
    backgroundDone = true;
  }
  // Tries the smooth path only for real scaling by a filter it supports. If DrawZoomedSmooth
  // declines, the code goes on to the general stretch below.
  if ((natural || FMergedLayerSize) && filter != rfNone && !(sw == dw && sh == dh) &&
      SmoothCovers(bmp, filter, l.Transparency, l.Operation) && DrawZoomedSmooth(bmp, target, clip, filter)) {
    const int g[8] = {dx, dy, dw, dh, sx, sy, sw, sh};
    std::copy(g, g + 8, l.DrawnGeometry);
    return;
  }
  TPxStretchTables* tables = nullptr;
  TPxStretchTables own;
  // Only the nearest maps place every pixel by its zoomed position; a
  // filter over the visible part depends on where that part starts.
  if (!((natural || FMergedLayerSize) && (filter == rfNone || (sw == dw && sh == dh)))) FLayerByPosition = false;
  if ((natural || FMergedLayerSize) && (filter == rfNone || (sw == dw && sh == dh))) {
    // The view's own maps: exactly the columns ClientToBitmapX names.
    own.ColumnMap.assign(static_cast<size_t>(target->Width()), -1);
    own.RowMap.assign(static_cast<size_t>(target->Height()), -1);
    for (int j = 0; j < FZX.ForwardLength; ++j) {
      const int X = dx + j;
      if (X >= 0 && X < target->Width()) own.ColumnMap[static_cast<size_t>(X)] = FZX.Forward[static_cast<size_t>(j)];
    }
    for (int j = 0; j < FZY.ForwardLength; ++j) {
      const int Y = dy + j;
      if (Y >= 0 && Y < target->Height()) own.RowMap[static_cast<size_t>(Y)] = FZY.Forward[static_cast<size_t>(j)];
    }
    tables = &own;
    // The maps already choose the source pixel for each target pixel, so a filter is no longer
    // wanted.
    filter = rfNone;
  }
  bmp->StretchRectTo(target, clip, dx, dy, dw, dh, sx, sy, sw, sh, FEnableAlphaChannel, true, l.Transparency, filter,
                     l.Operation, tables);
  const int g[8] = {dx, dy, dw, dh, sx, sy, sw, sh};
  std::copy(g, g + 8, l.DrawnGeometry);
}

void TImagoView::MagnifyLayer(TPxLayer& l, TPxBitmap* target) {
  TPxBitmap* b = l.Bitmap();
  // While a grip is being dragged the image keeps its size; it is matched to the layer's size on a
  // draw without an active grip.
  if (FResizeGrip == 0) {
    if (l.Width() != 0 && l.Width() != b->Width()) b->SetWidth(l.Width());
    if (l.Height() != 0 && l.Height() != b->Height()) b->SetHeight(l.Height());
  }
  const int bw = b->Width(), bh = b->Height();
  if (bw <= 0 || bh <= 0) return;
  const double zx = FZoomX / 100.0, zy = FZoomY / 100.0;
  // The size in client pixels of the area to enlarge. A 200-pixel layer with factor 2 covers 100
  // client pixels at zoom 100 and 200 at zoom 200, which is 100 image pixels both times. The area
  // is centred on the middle of the layer.
  const int rw = TruncInt(bw / (l.MagnifyFactor / zx)), rh = TruncInt(bh / (l.MagnifyFactor / zy));
  const int cx = BitmapToClientX(l.PosX) + TruncInt(bw * zx / 2), cy = BitmapToClientY(l.PosY) + TruncInt(bh * zy / 2);
  const int rx = cx - rw / 2, ry = cy - rh / 2;
  if (rw <= 0 || rh <= 0) return;
  // Source 0 reads the bottom layer's own pixels; any other value reads the target, which by now
  // holds the layers drawn below this one.
  if (l.MagnifySource == 0) {
    if (b->PixelFormat() != px24RGB) b->SetPixelFormat(px24RGB);
    const int ix = ClientToBitmapX(rx), iy = ClientToBitmapY(ry);
    const int iw = TruncInt(rw / zx) + 1, ih = TruncInt(rh / zy) + 1;
    TPxBitmap* page = FLayers[0]->Bitmap();
    // When the area would reach outside the page, the image is not refreshed and keeps what it
    // last showed.
    if (ix >= 0 && iy >= 0 && ix + iw <= page->Width() && iy + ih <= page->Height()) {
      b->Fill(0);
      page->DrawToTPxBitmap(b, 0, 0, bw, bh, ix, iy, iw, ih, 255, static_cast<uint8_t>(l.ResampleFilter), 0);
    }
  } else {
    if (b->PixelFormat() != px24RGB) b->Allocate(bw, bh, px24RGB);
    target->DrawToTPxBitmap(b, 0, 0, bw, bh, rx, ry, rw, rh, 255, 0, 0);
  }
  TPxBitmap* a = b->GetAlphaChannel();
  if (l.MagnifyShape == 0) {
    a->Fill(255);
    a->SetFull(true);
  } else {
    a->Fill(0);
    const double ax = bw / 2.0, ay = bh / 2.0;
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) {
        // Tests the pixel centre, hence the 0.5, against an ellipse that touches the image's
        // edges; pixels outside it keep alpha 0.
        const double ex = (x + 0.5 - ax) / ax, ey = (y + 0.5 - ay) / ay;
        if (ex * ex + ey * ey <= 1.0) a->SetByte(x, y, 255);
      }
    a->SetFull(false);
  }
}

void TImagoView::DrawLayerExtras(int index, TPxBitmap* target) {
  TPxLayer& l = *FLayers[static_cast<size_t>(index)];
  if (!l.VisibleBox || target->Location() != pxTBitmap) return;
  TBitmap* tb = target->GetTBitmap();
  TCanvas* c = tb->Canvas();
  const bool current = index == FCurrentLayer;
  auto drawBox = [&] {
    if (OnDrawLayerBox) {
      OnDrawLayerBox(this, tb, &l);
      return;
    }
    // The pen inverts what is below, so the box shows on any colour. Pen and brush are set back
    // afterwards because the canvas is shared with later drawing.
    c->Pen().Style = psDot;
    c->Pen().Mode = pmNot;
    c->Pen().Width = 1;
    c->Brush().Style = bsClear;
    c->Rectangle(l.ClientRect.Left, l.ClientRect.Top, l.ClientRect.Right, l.ClientRect.Bottom);
    c->Pen().Style = psSolid;
    c->Pen().Mode = pmCopy;
    c->Brush().Style = bsSolid;
  };
  if (current && (FMouseInteract & (miMoveLayers | miResizeLayers))) drawBox();
  else if (!current && FShowAllBoxes) drawBox();
  if (current && (FMouseInteract & miResizeLayers) && !l.Locked) {
    TRect grips[8];
    LayerGrips(index, grips);
    // The handler receives grips counted from 0, whereas FResizeGrip counts from 1 and uses 0 for
    // none.
    for (int g = 0; g < 8; ++g) {
      if (OnDrawLayerGrip) {
        OnDrawLayerGrip(this, tb, &l, g, grips[g]);
        continue;
      }
      c->Pen().Color = 0;
      c->Pen().Mode = pmCopy;
      c->Pen().Style = psSolid;
      c->Brush().Color = 0xFFFFFF;
      c->Brush().Style = bsSolid;
      c->Rectangle(grips[g].Left, grips[g].Top, grips[g].Right, grips[g].Bottom);
    }
  }
  if (current && l.DrawOuter) {
    for (int y = 0; y < target->Height(); ++y) {
      uint8_t* row = target->ScanLine(y);
      for (int x = 0; x < target->Width(); ++x) {
        if (x >= l.ClientRect.Left && x < l.ClientRect.Right && y >= l.ClientRect.Top && y < l.ClientRect.Bottom)
          continue;
        // Darkens every second pixel in a checkerboard outside the layer's rectangle, so the rest
        // of the picture still shows through.
        if ((x & 1) == (y & 1)) row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = 97;
      }
    }
  }
}

// Renders the layers at 100 percent into a bitmap that is large enough for them. It borrows the
// view's own geometry fields for PaintTo, so it must not run at the same time as a paint.
void TImagoView::RenderLayersTo(TPxBitmap* target) {
  if (!target) return;
  SyncLayers();
  int w = 0, h = 0;
  for (int i = 0; i < LayerCount(); ++i) {
    TPxLayer& l = *FLayers[static_cast<size_t>(i)];
    // A cropped layer is cut at the page edge anyway and does not enlarge the result. The sums
    // below use 64 bits because position plus size may pass the int range.
    if (i > 0 && l.Cropped) continue;
    w = std::max<int>(w, static_cast<int>(std::clamp<int64_t>(int64_t(l.PosX) + l.LayerWidth(), 0, PxMaxDimension)));
    h = std::max<int>(h, static_cast<int>(std::clamp<int64_t>(int64_t(l.PosY) + l.LayerHeight(), 0, PxMaxDimension)));
  }
  if (w <= 0 || h <= 0) return;
  if (target->PixelFormat() != px24RGB) target->Allocate(w, h, px24RGB);
  target->ResizeCanvas(w, h, static_cast<double>(ResolveCanvasColor(Background())), 255, 0, 0);
  // Filled here with the plain colour, as PaintTo is then asked to draw neither background nor
  // extras.
  target->Fill(static_cast<double>(ResolveCanvasColor(Background())));
  // The view's geometry for the render, put back on every path.
  struct Saved {
    TImagoView* v;
    double zx, zy;
    int vx, vy, ox, oy, iw, ih, zw, zh, visw, vish, cl;
    bool centre;
    // Runs on exceptions too. Offsets and tables are derived from the restored fields, so they are
    // rebuilt after them.
    ~Saved() {
      v->FZoomX = zx, v->FZoomY = zy, v->FViewX = vx, v->FViewY = vy, v->FOffsetX = ox, v->FOffsetY = oy;
      v->FImageWidth = iw, v->FImageHeight = ih, v->FZoomedWidth = zw, v->FZoomedHeight = zh;
      v->FVisibleWidth = visw, v->FVisibleHeight = vish, v->FCenter = centre;
      v->RecomputeFactors();
      v->UpdateOffsets();
      v->BuildZoomTables();
      v->FBackBufferDirty = true;
    }
  } saved{this, FZoomX, FZoomY, FViewX, FViewY, FOffsetX, FOffsetY, FImageWidth, FImageHeight, FZoomedWidth,
          FZoomedHeight, FVisibleWidth, FVisibleHeight, 0, FCenter};
  {
    // With zoom 100, no scroll and no offset, a client coordinate equals a page coordinate, and
    // PaintTo needs no special case.
    FZoomX = FZoomY = 100;
    FViewX = FViewY = 0;
    FOffsetX = FOffsetY = 0;
    TPxBitmap* base = FLayers[0]->Bitmap();
    FImageWidth = FZoomedWidth = FVisibleWidth = base->Width();
    FImageHeight = FZoomedHeight = FVisibleHeight = base->Height();
    // PaintTo recomputes offsets and tables from these.
    const bool merged = FMergedLayerSize;
    // Otherwise SyncLayers inside PaintTo would enlarge the layers' own canvases as a side effect
    // of a render.
    FMergedLayerSize = false;
    struct M {
      bool& f;
      bool v;
      ~M() { f = v; }
    } m{FMergedLayerSize, merged};
    // SyncLayers inside PaintTo would take the size again; that is the same.
    PaintTo(target, false, false, nullptr);
  }
  (void)saved;
}

// ---------------------------------------------------------------- zoom

void TImagoView::GetMaxViewXY(int& maxX, int& maxY) const {
  maxX = maxY = 0;
  const int a = FZoomedWidth, b = FZoomedHeight;
  if (a < 1 || b < 1) return;
  const int cw = IsPlaced() ? ClientWidth() : width(), ch = IsPlaced() ? ClientHeight() : height();
  // Without scroll bars the client area is the control less its border.
  const int ow = width() - 2 * BorderWidth(), oh = height() - 2 * BorderWidth();
  // Asks whether the image would fit if the bars were gone. In a borderless 300 x 300 control with
  // both bars the client may be 284 x 284; an image of 290 x 290 seems to need scrolling, yet it
  // fits without bars. Without this test the two bars would keep each other alive.
  if (FZoomX == FZoomY && a <= ow && b <= oh) return;
  maxX = std::max(0, a - cw);
  maxY = std::max(0, b - ch);
  // With different zooms on the two axes the same question is answered for each axis alone.
  if (FZoomX != FZoomY) {
    if (ow >= a) maxX = 0;
    if (oh >= b) maxY = 0;
  }
}

bool TImagoView::IsScrollable() const {
  int mx, my;
  GetMaxViewXY(mx, my);
  return mx > 0 || my > 0;
}

// Measures the whole control rather than the client area, since Fit hides the bars first. An 800 x
// 600 image in a borderless 400 x 400 control gives 50 and 66.7, and the smaller one fits both
// ways. A control smaller than its margins gives a value of zero or less, which SetZoom refuses.
double TImagoView::GetOptimalZoom() const {
  int mx = 0, my = 0;
  switch (FBackgroundStyle) {
    case pxbsCropped: mx = EdgeWidth, my = EdgeHeight; break;
    case pxbsCropShadow: mx = my = 5; break;
    case pxbsSoftShadow: mx = my = 9; break;
    default:
      if (BorderStyle() == bsSingle) {
        if (Ctl3D()) mx = EdgeWidth, my = EdgeHeight;
        else mx = ::BorderWidth, my = BorderHeight;
      }
  }
  if (FImageWidth <= 0 || FImageHeight <= 0) return 100;
  const double zx = (width() - 2 * mx) / (FImageWidth / 100.0);
  const double zy = (height() - 2 * my) / (FImageHeight / 100.0);
  return zx <= zy ? zx : zy;
}

void TImagoView::Fit() {
  if (FImageWidth <= 0 || FImageHeight <= 0) return;
  ShowScrollBar(SB_BOTH, false);
  // Cleared with the bars, so that the layout started by SetZoom treats them as hidden.
  FBarShown[0] = FBarShown[1] = false;
  SetZoom(GetOptimalZoom());
}

void TImagoView::ApplyZoom(double z) {
  ApplyZoomX(z);
  // The y axis: same steps with the vertical values.
  ApplyZoomY(z);
}

// Keeps the image point in the middle of the view in place. With half = 200, ViewX 100 and zoom
// 100 the point is 300; at zoom 200 it lies at 600, so the view moves to 400. The limits are those
// of the old extents; Update clamps again after it has computed the new ones.
void TImagoView::ApplyZoomX(double z) {
  z = ClampZoom(z);
  if (!std::isfinite(z)) return;
  int maxX, maxY;
  GetMaxViewXY(maxX, maxY);
  const int half = ExtentWidth() / 2;
  const double c = (static_cast<double>(half) + FViewX - FOffsetX) * 100.0 / FZoomX;
  const int cand = TruncInt(c * z / 100.0 - half);
  FViewX = std::clamp(cand, 0, maxX);
  FZoomX = z;
  RecomputeFactors();
}

void TImagoView::ApplyZoomY(double z) {
  z = ClampZoom(z);
  if (!std::isfinite(z)) return;
  int maxX, maxY;
  GetMaxViewXY(maxX, maxY);
  const int half = ExtentHeight() / 2;
  const double c = (static_cast<double>(half) + FViewY - FOffsetY) * 100.0 / FZoomY;
  const int cand = TruncInt(c * z / 100.0 - half);
  FViewY = std::clamp(cand, 0, maxY);
  FZoomY = z;
  RecomputeFactors();
}

// A refused or unchanged zoom returns before timer, view and handlers are touched. The guard keeps
// the resamplings made so far, because only the zoom changes and not the image.
void TImagoView::SetZoom(double z) {
  TZoomCacheKeep keep(FKeepZoomCache);
  z = ClampZoom(z);
  if (!std::isfinite(z) || (z == FZoomX && z == FZoomY)) return;
  // Shows the new zoom without the filter first and lets TimerTick bring the filter back after
  // four ticks, so quick zooming stays fluid. Leaving 100 percent does not start the delay.
  if (FDelayZoomFilter && FZoomFilter != rfNone && (FZoomX != 100 || FZoomY != 100)) FFilterDelay = 4;
  FOutlineDelay = 2;
  FTimer->SetEnabled(true);
  LockUpdate();
  ApplyZoom(z);
  Update();
  Update();
  UpdateOffsets();
  BuildZoomTables();
  UnlockUpdateNoRefresh();
  FBackBufferDirty = true;
  // Update asked for a repaint while the lock was on; this asks again once it is off, unless an
  // outer caller still holds a lock.
  if (FUpdateLockCount == 0 && IsPlaced()) InvalidateClient();
  ViewChange(1);
}

// Sets one axis only, so the zooms may now differ, and GetMaxViewXY then judges each axis by
// itself.
void TImagoView::SetZoomX(double z) {
  TZoomCacheKeep keep(FKeepZoomCache);
  z = ClampZoom(z);
  if (!std::isfinite(z) || z == FZoomX) return;
  FOutlineDelay = 2;
  LockUpdate();
  ApplyZoomX(z);
  Update();
  UnlockUpdateNoRefresh();
  if (FUpdateLockCount == 0 && IsPlaced()) InvalidateClient();
  ViewChange(1);
}

void TImagoView::SetZoomY(double z) {
  TZoomCacheKeep keep(FKeepZoomCache);
  z = ClampZoom(z);
  if (!std::isfinite(z) || z == FZoomY) return;
  FOutlineDelay = 2;
  LockUpdate();
  ApplyZoomY(z);
  Update();
  UnlockUpdateNoRefresh();
  if (FUpdateLockCount == 0 && IsPlaced()) InvalidateClient();
  ViewChange(1);
}

void TImagoView::ZoomAt(int x, int y, bool centre, double z) {
  z = ClampZoom(z);
  if (!std::isfinite(z)) return;
  // An outer lock, so that the position between the zoom and the scroll that corrects it is not
  // painted.
  LockUpdate();
  // The unrounded image point under the centre of client pixel (x, y) at the
  // old zoom; repeated zooms at the same point keep the point they kept
  // before, so rounding never adds up.
  double bx = (static_cast<double>(FViewX) + x - FOffsetX + 0.5) * 100.0 / FZoomX;
  double by = (static_cast<double>(FViewY) + y - FOffsetY + 0.5) * 100.0 / FZoomY;
  // The stored point is reused only if mouse position, scroll position and both zooms are as the
  // last call left them; a scroll or zoom from elsewhere makes it invalid.
  if (FAnchor.Valid && FAnchor.ClientX == x && FAnchor.ClientY == y && FAnchor.ViewX == FViewX &&
      FAnchor.ViewY == FViewY && FAnchor.ZoomX == FZoomX && FAnchor.ZoomY == FZoomY) {
    bx = FAnchor.X;
    by = FAnchor.Y;
  }
  SetZoom(z);
  // Read back from the fields, as SetZoom may have ended at another zoom. At x = 100 without
  // scroll, zoom 100, the point is 100.5; at 200 it lies at 201, the view moves to 101, and client
  // pixel 100 shows position 201, which is column 100 as before.
  const double nzx = FZoomX / 100.0, nzy = FZoomY / 100.0;
  if (centre)
    SetViewXY(TruncInt(bx * nzx - ExtentWidth() / 2), TruncInt(by * nzy - ExtentHeight() / 2));
  else
    SetViewXY(FloorInt(bx * nzx - (x - FOffsetX + 0.5) + 0.5), FloorInt(by * nzy - (y - FOffsetY + 0.5) + 0.5));
  // Stored with the view and zoom actually reached, after clamping. A centred zoom moves the point
  // away from the mouse, so it leaves no valid anchor.
  FAnchor = {!centre, x, y, FViewX, FViewY, FZoomX, FZoomY, bx, by};
  UnlockUpdate();
  UpdateOffsets();
  BuildZoomTables();
  ViewChange(1);
}

void TImagoView::SetViewXY(int x, int y) {
  if (x == FViewX && y == FViewY) return;
  int maxX, maxY;
  GetMaxViewXY(maxX, maxY);
  x = std::clamp(x, 0, maxX);
  y = std::clamp(y, 0, maxY);
  // Tested again after clamping: a scroll request past the end must not start the timer or call
  // handlers when nothing moves.
  if (x == FViewX && y == FViewY) return;
  if (FDelayZoomFilter && FZoomFilter != rfNone && (FZoomX != 100 || FZoomY != 100)) FFilterDelay = 4;
  FOutlineDelay = 2;
  FTimer->SetEnabled(true);
  FViewX = x;
  FViewY = y;
  UpdateOffsets();
  BuildZoomTables();
  // The next paint moves the back buffer and renders what the scroll
  // uncovers (or renders everything when it cannot).
  FFullRepaint = true;
  if (FUpdateLockCount == 0 && IsPlaced()) InvalidateClient();
  ViewChange(0);
  if (FHasSelection && SelectionOutlineHook) SelectionOutlineHook(this);
  // Writes the position back to the bars, so scrolling by mouse or by code moves the thumbs as
  // well. The scale test avoids a division by zero for a bar not yet set up.
  for (int bar : {SB_HORZ, SB_VERT})
    if (FBarShown[bar] && FBarScale[bar] > 0)
      TCustomControl::SetScrollPos(bar, TruncInt((bar == SB_HORZ ? FViewX : FViewY) / FBarScale[bar]));
}

void TImagoView::SetupScrollBars() {
  int maxX, maxY;
  GetMaxViewXY(maxX, maxY);
  for (int bar : {SB_HORZ, SB_VERT}) {
    const bool wanted = bar == SB_HORZ ? (FScrollBars == ssHorizontal || FScrollBars == ssBoth)
                                       : (FScrollBars == ssVertical || FScrollBars == ssBoth);
    if (!wanted) continue;
    const int mx = bar == SB_HORZ ? maxX : maxY;
    const int client = bar == SB_HORZ ? ClientWidth() : ClientHeight();
    const int view = bar == SB_HORZ ? FViewX : FViewY;
    if (mx < 1) {
      if (FKeepScrollBars) {
        FBarShown[bar] = true;
        TScrollInfo s;
        // The page is as large as the whole range, which leaves the thumb no room to move; the bar
        // stays visible but disabled.
        s.Min = 0, s.Max = 65535, s.Page = 65536, s.Pos = 0;
        TCustomControl::SetScrollInfo(bar, s);
        TCustomControl::EnableScrollBar(bar, false);
        TCustomControl::ShowScrollBar(bar, true);
      } else if (FBarShown[bar] || ScrollBarVisible(bar)) {
        FBarShown[bar] = false;
        TCustomControl::ShowScrollBar(bar, false);
      }
      continue;
    }
    FBarShown[bar] = true;
    // Maps the zoomed length onto a fixed range of 65536, whatever the zoom. With client 400 and a
    // maximum of 600 the scale is 1000 / 65536; the page becomes 26214, and a view at 300 puts the
    // thumb at 19660. Scroll multiplies by the same scale to get back.
    const double scale = (static_cast<double>(client) + mx) / 65536.0;
    FBarScale[bar] = scale;
    TScrollInfo s;
    s.Min = 0;
    s.Max = 65535;
    s.Page = TruncInt(client / scale);
    s.Pos = TruncInt(view / scale);
    TCustomControl::SetScrollInfo(bar, s);
    TCustomControl::EnableScrollBar(bar, true);
    if (!ScrollBarVisible(bar)) TCustomControl::ShowScrollBar(bar, true);
  }
}

void TImagoView::SetScrollBars(TScrollStyle style) {
  FScrollBars = style;
  // Bars outside the chosen style are hidden here, since SetupScrollBars passes over them and
  // would leave them standing.
  if (style != ssVertical && style != ssBoth) {
    FBarShown[SB_VERT] = false;
    TCustomControl::ShowScrollBar(SB_VERT, false);
  }
  if (style != ssHorizontal && style != ssBoth) {
    FBarShown[SB_HORZ] = false;
    TCustomControl::ShowScrollBar(SB_HORZ, false);
  }
  Update();
}

void TImagoView::SetFlatScrollBars(bool on) {
  // The platform has one kind of scroll bar; flat bars behave as standard.
  if (on == FFlatScrollBars) return;
  FFlatScrollBars = on;
  if (on) {
    FBarShown[0] = FBarShown[1] = false;
    // Hidden first; Update then shows again those that the image needs.
    TCustomControl::ShowScrollBar(SB_BOTH, false);
  }
  Update();
}

void TImagoView::SetKeepScrollBars(bool on) {
  FKeepScrollBars = on;
  Update();
}

void TImagoView::Scroll(int bar, int code, int position) {
  if (bar != SB_HORZ && bar != SB_VERT) return;
  const TPxScrollBarParams& p = bar == SB_HORZ ? FHScrollParams : FVScrollParams;
  const double z = (bar == SB_HORZ ? FZoomX : FZoomY) / 100.0;
  // One image pixel on the screen, but at least one client pixel: 3 at 350 percent and 1 at 50.
  // Steps given by the caller are multiplied by it; -1 selects one unit for a line and the client
  // size for a page.
  const int unit = std::max(TruncInt(z), 1);
  const int client = bar == SB_HORZ ? ClientWidth() : ClientHeight();
  const int line = p.LineStep == -1 ? unit : unit * p.LineStep;
  const int page = p.PageStep == -1 ? client : unit * p.PageStep;
  int maxX, maxY;
  GetMaxViewXY(maxX, maxY);
  const int cur = bar == SB_HORZ ? FViewX : FViewY;
  int v = cur;
  switch (code) {
    case SB_LINEUP: v = cur - line; break;
    case SB_LINEDOWN: v = cur + line; break;
    case SB_PAGEUP: v = cur - page; break;
    case SB_PAGEDOWN: v = cur + page; break;
    case SB_TOP: v = 0; break;
    case SB_BOTTOM: v = bar == SB_HORZ ? maxX : maxY; break;
    // The thumb reports in bar units; the scale stored by SetupScrollBars turns them into zoomed
    // pixels.
    case SB_THUMBPOSITION: v = TruncInt(position * FBarScale[bar]); break;
    case SB_THUMBTRACK:
      // Without tracking v stays at the current position while the thumb is dragged, and the view
      // jumps when SB_THUMBPOSITION arrives.
      if (p.ThumbTracking) v = TruncInt(position * FBarScale[bar]);
      break;
    default: break;
  }
  if (bar == SB_HORZ) SetViewX(v);
  else SetViewY(v);
  if (code != SB_THUMBTRACK || p.ThumbTracking) {
    // Keep the thumb where the view is (a refused track stays put too).
    if (FBarShown[bar] && FBarScale[bar] > 0)
      TCustomControl::SetScrollPos(bar, TruncInt((bar == SB_HORZ ? FViewX : FViewY) / FBarScale[bar]));
  }
}

// Drives the two countdowns and the selection hook. It runs from the timer and also after each
// paint that gets as far as its end, so a countdown can finish sooner than the timer alone would
// bring it.
void TImagoView::TimerTick() {
  if (FDesignMode) {
    FTimer->SetEnabled(false);
    return;
  }
  if (SelectionTimerHook) SelectionTimerHook(this);
  if (FFilterDelay > 0) {
    --FFilterDelay;
    if (FFilterDelay == 0) {
      // Only the filter returns and the image is unchanged, so the kept resamplings remain valid
      // through this Update.
      TZoomCacheKeep keep(FKeepZoomCache);
      Update();
    }
  }
  if (FOutlineDelay > 0) --FOutlineDelay;
  // The timer runs only while a countdown or an animated selection needs it; with nothing left to
  // do it switches itself off.
  const bool keep = FFilterDelay > 0 || FOutlineDelay > 0 || (FHasSelection && (FSelectionOptions & pxsoAnimated));
  if (FTimer->Enabled() != keep) FTimer->SetEnabled(keep);
}

// ---------------------------------------------------------------- mouse

void TImagoView::SetMouseInteract(TPxMouseInteract set) {
  if (set == FMouseInteract) return;
  const TPxMouseInteract old = FMouseInteract;
  // A drag begun in the old mode is ended before the mode changes, because MouseMove and MouseUp
  // would otherwise finish it by the new mode's rules.
  if (FMouseDown) CancelSelectionDrag();
  if ((old & miSelectPolygon) && ClosePolygonHook) ClosePolygonHook(this);
  // The high bits pass through unchanged; only the low ten are subject to the rules of exclusion
  // below.
  const TPxMouseInteract high = set & 0xFC00;
  auto added = [&](TPxMouseInteract m) { return (set & m) && !(old & m); };
  TPxMouseInteract r;
  // Modes that cannot share the mouse are sorted out in favour of the one just added; the first
  // match in this chain decides. With miScroll on and miSelect added, scrolling is dropped and
  // only miSelect, plus miZoom if it is set, remains.
  if (added(miScroll)) r = set & (miZoom | miScroll);
  else if (added(miSelect)) r = set & (miZoom | miSelect);
  else if (added(miSelectPolygon)) r = miSelectPolygon;
  else if (added(miSelectCircle)) r = set & (miZoom | miSelectCircle);
  else if ((set & miSelectLasso) && !(old & miSelectLasso)) r = set & (miZoom | miSelectLasso);
  else if (added(miSelectZoom)) r = set & (miZoom | miSelectZoom);
  else if (added(miZoom)) r = set & ~(miSelectPolygon | miSelectMagicWand | miMoveLayers | miResizeLayers);
  else if (added(miSelectMagicWand)) r = miSelectMagicWand;
  else if (set & (miMoveLayers | miResizeLayers)) r = set & ~0x00FF;
  else r = set;
  FMouseInteract = static_cast<TPxMouseInteract>((r & 0x03FF) | high);
  Update();
}

bool TImagoView::AutoScroll(int x, int y) {
  if (!(FSelectionOptions & pxsoCanScroll)) return false;
  // The step is the distance past the edge, so a pointer further out scrolls faster: x = -7
  // scrolls by -7, and in a client 300 wide x = 300 scrolls by 1. The result tells whether the
  // view really moved.
  int dx = 0, dy = 0;
  if (x < 0) dx = x;
  else if (x >= ClientWidth()) dx = x - ClientWidth() + 1;
  if (y < 0) dy = y;
  else if (y >= ClientHeight()) dy = y - ClientHeight() + 1;
  if (dx == 0 && dy == 0) return false;
  const int ox = FViewX, oy = FViewY;
  SetViewXY(FViewX + dx, FViewY + dy);
  return ox != FViewX || oy != FViewY;
}

void TImagoView::MouseDown(TMouseButton button, uint16_t shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
  if (isVisible() && focusPolicy() != Qt::NoFocus) setFocus(Qt::MouseFocusReason);
  // Saved before the filter may be switched off for the length of the press; MouseUp restores it.
  FSavedZoomFilter = FZoomFilter;
  // A right press during a left drag is ignored, or it would replace the button and start point
  // that the drag depends on.
  if (button == mbRight && FMouseDown && FDownButton == mbLeft) return;
  if (button != mbLeft && !(FMouseInteract & miZoom)) return;
  if (!(FMouseInteract & miScroll) && FDelayZoomFilter) FZoomFilter = rfNone;
  FMouseDown = true;
  FDownButton = button;
  // Both the raw and the clamped point are kept: drags measure from the clamped one, and MouseUp
  // compares the two to see whether the press fell on the image.
  FDownRawX = x, FDownRawY = y;
  FDownX = std::clamp(x, FOffsetX, FOffsetX + FDrawWidth);
  FDownY = std::clamp(y, FOffsetY, FOffsetY + FDrawHeight);
  FDownViewX = FViewX, FDownViewY = FViewY;
  FLastX = x, FLastY = y;
  // The bits in 0x00FC send the left button to the Sel handlers; layer grips and moves are
  // considered only when none of them is set.
  if (button == mbLeft && (FMouseInteract & 0x00FC)) SelMouseDown(shift, x, y);
  if (button == mbLeft && !(FMouseInteract & 0x00FC)) {
    FResizeGrip = 0;
    FMovingLayer = -1;
    if (FMouseInteract & miResizeLayers) {
      FResizeGrip = LayerGripAt(x, y);
      // The rectangle at the start of the drag supplies the fixed left and top edges while the
      // layer's own rectangle changes with each draw.
      if (FResizeGrip && CurrentLayerObject()) FGripStartRect = CurrentLayerObject()->ClientRect;
    }
    if (!FResizeGrip && (FMouseInteract & miMoveLayers)) {
      FMovingLayer = LayerAt(x, y);
      if (FMovingLayer >= 0) {
        // The layer is made current before the notification, so the handler receives the layer
        // that was hit.
        SetCurrentLayer(FMovingLayer);
        LayerNotify(CurrentLayerObject(), pxleSelected);
        if (!CurrentLayerObject()->Locked) ShowTemporaryCursor(crViewMove);
      }
    }
  }
  if (button == mbLeft && (FMouseInteract & miScroll) && IsScrollable()) ShowTemporaryCursor(crViewHand);
}

// f and g are the pointer in image coordinates, prevF and prevG the same for the last event. Grips
// count from 1: the corners clockwise from the top left, then left, right, top and bottom.
void TImagoView::ResizeLayerByGrip(int f, int g, int prevF, int prevG, uint16_t shift) {
  TPxLayer* l = CurrentLayerObject();
  if (!l) return;
  const int w = l->LayerWidth(), h = l->LayerHeight();
  const int left = ClientToBitmapX(FGripStartRect.Left), top = ClientToBitmapY(FGripStartRect.Top);
  int grip = FResizeGrip;
  const bool constrain = (shift & ssAlt) || FForceConstraint;
  const TPxBitmap* b = l->Bitmap();
  // Height per width, taken from the layer's image and not from its present size, so a distorted
  // layer returns to the image's proportions.
  const double ratio = const_cast<TPxBitmap*>(b)->Width() > 0
                           ? static_cast<double>(const_cast<TPxBitmap*>(b)->Height()) / const_cast<TPxBitmap*>(b)->Width()
                           : 1.0;
  if (constrain && ratio > 0) {
    // The pointer's second coordinate is replaced by the one the ratio asks for, and a side grip
    // then acts as a corner. For grip 6 with left 10, top 20, ratio 0.5 and f = 110, g becomes 70
    // and the layer measures 100 x 50.
    switch (grip) {
      case 1: g = l->PosY + h - TruncInt((l->PosX + w - f) * ratio); break;
      case 3: g = top + TruncInt((f - left) * ratio); break;
      case 6: g = top + TruncInt((f - left) * ratio); grip = 3; break;
      case 2: g = l->PosY + h - TruncInt((f - l->PosX) * ratio); break;
      case 4: g = top + TruncInt((l->PosX + w - f) * ratio); break;
      case 5: g = top + TruncInt((l->PosX + w - f) * ratio); grip = 4; break;
      case 7: f = l->PosX + w - TruncInt((l->PosY + h - g) / ratio); grip = 1; break;
      case 8: f = left + TruncInt((g - top) / ratio); grip = 3; break;
      default: break;
    }
  }
  // Moves the left edge and leaves the right one: PosX 10, width 100 and f = 30 give width 80 at
  // PosX 30. Once the width is down to 1 the position stays, so pulling further does not push the
  // layer along.
  auto widthLeft = [&] {
    l->SetWidth(std::max(1, l->PosX + w - f));
    if (l->Width() > 1) l->PosX = f;
  };
  auto heightTop = [&] {
    l->SetHeight(std::max(1, l->PosY + h - g));
    if (l->Height() > 1) l->PosY = g;
  };
  switch (grip) {
    case 1: widthLeft(); heightTop(); break;
    case 2: l->SetWidth(std::max(1, f - l->PosX)); heightTop(); break;
    case 3: l->SetWidth(std::max(1, f - left)); l->SetHeight(std::max(1, g - top)); break;
    case 4: widthLeft(); l->SetHeight(std::max(1, g - top)); break;
    case 5: {
      // This grip works by the movement since the last event, unlike the corners, which use the
      // pointer's position itself.
      const int nw = std::max(1, w + prevF - f);
      l->SetWidth(nw);
      if (nw > 1) l->PosX += f - prevF;
      break;
    }
    case 6: l->SetWidth(std::max(1, f - left)); break;
    case 7: heightTop(); break;
    case 8: l->SetHeight(std::max(1, h + g - prevG)); break;
    default: break;
  }
}

void TImagoView::MouseMove(uint16_t shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
  if (FMouseDown && FDownButton == mbLeft && (FMouseInteract & 0x00FC)) {
    SelMouseMove(shift, x, y);
    FLastX = x, FLastY = y;
    return;
  }
  if (!FMouseDown && (FMouseInteract & 0x00FC)) SelHover(shift, x, y);
  if (FMouseDown) {
    if (FDownButton == mbLeft && (FMouseInteract & miScroll)) {
      // Measured from the point and view at the press instead of the last event, so rounding and
      // clamping do not add up, and returning the mouse to its start returns the view too.
      SetViewXY(FDownViewX - TruncInt((x - FDownX) * 1.0), FDownViewY - TruncInt((y - FDownY) * 1.0));
    } else if (FDownButton == mbLeft && FMovingLayer >= 0 && CurrentLayerObject() && !CurrentLayerObject()->Locked) {
      AutoScroll(x, y);
      TPxLayer* l = CurrentLayerObject();
      // Both points are converted before the subtraction, so the layer moves by whole image
      // pixels: at zoom 200 from x = 10 to 13 is column 5 to 6, one pixel. Small moves are not
      // lost, as the next event starts from this x.
      l->PosX += ClientToBitmapX(x) - ClientToBitmapX(FLastX);
      l->PosY += ClientToBitmapY(y) - ClientToBitmapY(FLastY);
      Update();
      LayerNotify(l, pxleMoving);
    } else if (FDownButton == mbLeft && FResizeGrip && CurrentLayerObject() && !CurrentLayerObject()->Locked) {
      AutoScroll(x, y);
      ResizeLayerByGrip(ClientToBitmapX(x), ClientToBitmapY(y), ClientToBitmapX(FLastX), ClientToBitmapY(FLastY),
                        shift);
      Update();
      LayerNotify(CurrentLayerObject(), pxleResizing);
    }
    FLastX = x, FLastY = y;
    return;
  }
  // Hover cursors.
  TPxLayer* cur = CurrentLayerObject();
  // A grip takes precedence over the layer below it, in the same order as in MouseDown, so the
  // cursor announces what a press would do.
  if ((FMouseInteract & miResizeLayers) && cur && !cur->Locked) {
    switch (LayerGripAt(x, y)) {
      case 1: case 3: ShowTemporaryCursor(crViewResizeNWSE); return;
      case 2: case 4: ShowTemporaryCursor(crViewResizeNESW); return;
      case 5: case 6: ShowTemporaryCursor(crViewResizeWE); return;
      case 7: case 8: ShowTemporaryCursor(crViewResizeNS); return;
      default: break;
    }
  }
  if (FMouseInteract & miMoveLayers) {
    const int l = LayerAt(x, y);
    if (l >= 0 && !GetLayer(l)->Locked) {
      ShowTemporaryCursor(crViewMove);
      return;
    }
  }
  if (FMouseInteract & (miMoveLayers | miResizeLayers)) RestoreCursor();
  FLastX = x, FLastY = y;
}

void TImagoView::ZoomClick(TMouseButton button, int x, int y) {
  double nz = FZoomX;
  if (button == mbLeft) {
    if (FMouseInteract & miScroll) RestoreCursor();
    // From 100 up the zoom grows by 100; below it the next larger step is taken, so 60 goes to 75.
    if (FZoomX >= 100) {
      nz = FZoomX + 100;
    } else {
      nz = 100;
      for (double s : ZoomSteps)
        if (s > FZoomX) {
          nz = s;
          break;
        }
    }
    if (OnZoomIn) OnZoomIn(this, nz);
  } else if (button == mbRight) {
    if (FZoomX >= 200) {
      nz = FZoomX - 100;
    } else {
      // The step before the first one that reaches the zoom (the last step
      // when none does); 2 at the bottom.
      int i = 0;
      while (i < 7 && ZoomSteps[i] < FZoomX) ++i;
      nz = i > 0 ? ZoomSteps[i - 1] : 2;
    }
    if (OnZoomOut) OnZoomOut(this, nz);
  } else {
    return;
  }
  // Sets both axes from the horizontal zoom, so views with unequal zooms become uniform here. The
  // handler has been told before the zoom takes place.
  if (nz != FZoomX || nz != FZoomY) ZoomAt(x, y, false, nz);
}

void TImagoView::MouseUp(TMouseButton button, uint16_t shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
  const bool wasDown = FMouseDown && button == FDownButton;
  if (wasDown) FMouseDown = false;
  // A click counts only if the mouse did not move and the press lay on the image: for a press
  // outside, the raw and clamped points differ. A release after movement falls through to the
  // scroll branch.
  if ((FMouseInteract & miZoom) && wasDown && x == FDownX && y == FDownY && x == FDownRawX && y == FDownRawY &&
      !IsEmpty()) {
    ZoomClick(button, x, y);
  } else if (wasDown && button == mbLeft && (FMouseInteract & miScroll) && IsScrollable()) {
    SetViewXY(FDownViewX - TruncInt((x - FDownX) * 1.0), FDownViewY - TruncInt((y - FDownY) * 1.0));
    RestoreCursor();
  }
  if (wasDown && button == mbLeft && (FMouseInteract & 0x00FC)) SelMouseUp(shift, x, y);
  if (wasDown && button == mbLeft) {
    if (FMovingLayer >= 0) {
      RestoreCursor();
      LayerNotify(CurrentLayerObject(), pxleMoved);
    } else if (FResizeGrip) {
      LayerNotify(CurrentLayerObject(), pxleResized);
      Update();
    }
    // Cleared only after the notifications, which depend on these values.
    FMovingLayer = -1;
    FResizeGrip = 0;
  }
  FZoomFilter = FSavedZoomFilter;
}

bool TImagoView::MouseWheel(uint16_t shift, int delta, int x, int y) {
  const TPxMouseWheelParams& p = FWheelParams;
  // False tells the caller that the wheel was not used. Zooming and scrolling are both off under
  // FAutoFit.
  if (p.Action == pxwaNone || FAutoFit || delta == 0) return false;
  // Wheel up gives -1, which scrolls towards the top and, in zoom mode, makes the image smaller
  // unless Reverse is set.
  int d = delta > 0 ? -1 : 1;
  if (p.Reverse) d = -d;
  if (p.Action == pxwaScroll) {
    int maxX, maxY;
    GetMaxViewXY(maxX, maxY);
    // Ctrl scrolls sideways, and so does the plain wheel when the image can move in that direction
    // only.
    const bool horz = (shift & ssCtrl) || (maxX > 0 && maxY == 0);
    const double z = (horz ? FZoomX : FZoomY) / 100.0;
    // An absolute step counts image pixels; the other kind is a percentage of the client size, so
    // 10 in a client of 400 moves 40 pixels. Either factor is at least 1.
    int step;
    if (p.StepKind == pxwsAbsolute)
      step = d * p.Step * std::max(TruncInt(z), 1);
    else
      step = d * std::max(RoundEven((horz ? ClientWidth() : ClientHeight()) * p.Step / 100.0), 1);
    if (horz) SetViewX(FViewX + step);
    else SetViewY(FViewY + step);
    return true;
  }
  double z;
  if (p.StepKind == pxwsAbsolute) z = FZoomX + d * p.Step;
  else z = FZoomX + d * std::max(static_cast<double>(RoundEven(p.Step * FZoomX / 100.0)), 1.0);
  // The handlers receive the value before it is clamped, so the zoom that results may differ at
  // the limits.
  if (z > FZoomX && OnZoomIn) OnZoomIn(this, z);
  if (z < FZoomX && OnZoomOut) OnZoomOut(this, z);
  if (!p.ZoomAtMouse) SetZoom(z);
  else ZoomAt(x, y, false, z);
  return true;
}

void TImagoView::KeyDown(int& key, uint16_t shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
  TPxViewControl::KeyDown(key, shift);
}

bool TImagoView::event(QEvent* e) {
  // Qt sends this event before it matches shortcuts, which gives the handler a chance to claim a
  // key that a menu or action would otherwise take.
  if (e->type() == QEvent::ShortcutOverride && OnSpecialKey) {
    auto* k = static_cast<QKeyEvent*>(e);
    bool handled = false;
    uint16_t shift = 0;
    if (k->modifiers() & Qt::ShiftModifier) shift |= ssShift;
    if (k->modifiers() & Qt::AltModifier) shift |= ssAlt;
    if (k->modifiers() & Qt::ControlModifier) shift |= ssCtrl;
    OnSpecialKey(this, VirtualKeyOf(k->key()), shift, handled);
    if (handled) {
      // The view claims the key: it arrives as a key press, not a shortcut.
      e->accept();
      return true;
    }
  }
  return TPxViewControl::event(e);
}

void TImagoView::focusInEvent(QFocusEvent* e) {
  TPxViewControl::focusInEvent(e);
  Invalidate();
}

void TImagoView::focusOutEvent(QFocusEvent* e) {
  TPxViewControl::focusOutEvent(e);
  Invalidate();
}

void TImagoView::HandleMessage(unsigned msg, intptr_t wParam, intptr_t lParam) {
  switch (msg) {
    case PXM_REFRESH: Update(); return;
    case PXM_DSHOWFRAME:
      if (OnDShowNewFrame) OnDShowNewFrame(this);
      return;
    case PXM_DSHOWEVENT:
      if (OnDShowEvent) OnDShowEvent(this);
      return;
    case PXM_PROGRESS:
      if (OnProgress) OnProgress(this, static_cast<int>(wParam));
      return;
    case PXM_FINISHWORK:
      if (OnFinishWork) OnFinishWork(this);
      return;
    default: TPxViewControl::HandleMessage(msg, wParam, lParam);
  }
}

// ---------------------------------------------------------------- layers

TPxLayer* TImagoView::GetLayer(int index) const {
  if (index < 0 || index >= LayerCount()) return nullptr;
  return FLayers[static_cast<size_t>(index)].get();
}

void TImagoView::SetCurrentLayer(int index) {
  if (index < 0 || index >= LayerCount() || index == FCurrentLayer) return;
  SyncLayers();
  // The selection is pushed while the old layer is still current and popped once the new one is in
  // place.
  PushSelection();
  while (index > 0 && !FLayers[static_cast<size_t>(index)]->Selectable) --index;
  // Index and image pointer change together, with no SyncLayers between them, as that would place
  // the old image in the new layer. A layer that is not selectable was passed over above in favour
  // of a lower one; layer 0 is accepted either way.
  FCurrentLayer = index;
  FPxBitmap = FLayers[static_cast<size_t>(index)]->Bitmap();
  if (FOverviewView) FOverviewView->SetLayerBitmap(FPxBitmap);
  PopSelection(true, 2);
  CallChangeListeners();
  Update();
}

// The new layer takes size, format and storage from the current image, becomes current and is
// filled with the background colour. Its index is returned.
int TImagoView::AddLayer() {
  SyncLayers();
  auto layer = std::make_unique<TPxLayer>();
  layer->Owner = this;
  TPxBitmap* t = FPxBitmap;
  TPxBitmap* b = layer->Bitmap();
  if (t) {
    if (t->Location() == pxTBitmap) b->SetLocation(pxTBitmap);
    if (!t->IsEmpty()) b->Allocate(t->Width(), t->Height(), t->PixelFormat());
  }
  FLayers.push_back(std::move(layer));
  FCurrentLayer = LayerCount() - 1;
  // Still valid after the move above: moving the unique_ptr hands over the layer without
  // relocating it or its image.
  FPxBitmap = b;
  CallChangeListeners();
  FillBackground();
  return FCurrentLayer;
}

void TImagoView::RemoveAllLayers() {
  // The overview shares the current image: it lets go before that can go.
  if (FOverviewView) FOverviewView->SetLayerBitmap(nullptr);
  while (LayerCount() > 1) {
    // This may free the image FPxBitmap points to, so the pointer is moved to the bottom layer
    // before other code can read it.
    FLayers.pop_back();
    FCurrentLayer = 0;
    FPxBitmap = FLayers[0]->Bitmap();
    FLayers[0]->ResetLayer();
  }
  FCurrentLayer = 0;
  FPxBitmap = FLayers[0]->Bitmap();
  FLayers[0]->ResetLayer();
  if (FOverviewView) FOverviewView->SetLayerBitmap(FPxBitmap);
  CallChangeListeners();
  // The bottom layer survives, but its picture does not: it is filled with the background colour.
  FillBackground();
}

void TImagoView::SetLayerBitmap(TPxBitmap* bitmap) {
  TPxLayer* l = CurrentLayerObject();
  if (!l) return;
  if (!bitmap) {
    // The layer gets an image of its own at once: the shared one stays with
    // its owner, an own one is freed.
    auto* own = new TPxBitmap();
    if (FLegacyBitmap) own->SetLocation(pxTBitmap);
    // The overview is given the new image before SetBitmap can free the old one it was showing.
    if (FOverviewView) FOverviewView->SetLayerBitmap(own);
    l->SetBitmap(own, true);
    FPxBitmap = own;
  } else {
    if (FOverviewView) FOverviewView->SetLayerBitmap(bitmap);
    // Not owned (false): the caller must keep the bitmap alive until the layer gets another one.
    l->SetBitmap(bitmap, false);
    FPxBitmap = bitmap;
  }
  CallChangeListeners();
  Update();
}

// Searches from the top layer down and returns -1 when nothing is hit. The rectangles are those of
// the last draw, so a layer not drawn yet cannot be found reliably.
int TImagoView::LayerAt(int x, int y) {
  for (int i = LayerCount() - 1; i >= 0; --i) {
    TPxLayer& l = *FLayers[static_cast<size_t>(i)];
    if (!l.Selectable || !l.Visible) continue;
    const TRect& r = l.ClientRect;
    if (x < r.Left || x >= r.Right || y < r.Top || y >= r.Bottom) continue;
    TPxBitmap* b = l.Bitmap();
    // A hit inside the rectangle is enough for a layer without transparency. Otherwise the alpha
    // value decides, and a fully transparent pixel lets the click through to the layer below.
    if (!b->HasAlphaChannel() || (FSelectionOptions & pxsoSelectTranspLayers) || b->IsEmpty()) return i;
    // Rounding at the edge of the rectangle can give a column just outside the image, hence the
    // clamp before the pixel is read.
    const int bx = std::clamp(LayerClientToBitmapX(l, x), 0, b->Width() - 1);
    const int by = std::clamp(LayerClientToBitmapY(l, y), 0, b->Height() - 1);
    if (b->GetAlphaChannel()->GetByte(bx, by) != 0) return i;
  }
  return -1;
}

void TImagoView::LayerGrips(int index, TRect grips[8]) const {
  const TPxLayer* l = GetLayer(index);
  const TRect r = l ? l->ClientRect : TRect{};
  const int mx = (r.Left + r.Right) / 2, my = (r.Top + r.Bottom) / 2;
  // This order defines the grip numbers that ResizeLayerByGrip and the cursor choice in MouseMove
  // depend on; changing it means changing those too.
  const TPoint c[8] = {{r.Left, r.Top},  {r.Right, r.Top}, {r.Right, r.Bottom}, {r.Left, r.Bottom},
                       {r.Left, my},     {r.Right, my},    {mx, r.Top},         {mx, r.Bottom}};
  for (int i = 0; i < 8; ++i) grips[i] = {c[i].X - 4, c[i].Y - 4, c[i].X + 4, c[i].Y + 4};
}

int TImagoView::LayerGripAt(int x, int y) const {
  if (!CurrentLayerObject()) return 0;
  TRect g[8];
  LayerGrips(FCurrentLayer, g);
  // The first match wins and the corners come first, so on a layer so small that its grips overlap
  // a corner is caught before a side. Numbers start at 1, and 0 means no grip.
  for (int i = 0; i < 8; ++i)
    if (x >= g[i].Left && x <= g[i].Right && y >= g[i].Top && y <= g[i].Bottom) return i + 1;
  return 0;
}

void TImagoView::LayerNotify(TPxLayer* layer, TPxLayerEvent event) {
  if (OnLayerNotify) OnLayerNotify(this, layer, event);
}

int TImagoView::LayerClientToBitmapX(const TPxLayer& l, int x) const {
  const int lw = l.LayerWidth();
  if (lw == 0) return 0;
  // Takes off the layer's zoomed position, converts as if for the page, then scales to the layer's
  // image. At zoom 200 with PosX 30, layer width 100 and a 50-pixel image, x = 100 becomes 40,
  // then column 20, then image column 10.
  const int c = ClientToBitmapX(x - TruncInt(l.PosX * FZoomX / 100.0));
  return static_cast<int>(int64_t(c) * l.Bitmap()->Width() / lw);
}

int TImagoView::LayerClientToBitmapY(const TPxLayer& l, int y) const {
  const int lh = l.LayerHeight();
  if (lh == 0) return 0;
  const int r = ClientToBitmapY(y - TruncInt(l.PosY * FZoomY / 100.0));
  return static_cast<int>(int64_t(r) * l.Bitmap()->Height() / lh);
}

int TImagoView::LayerBitmapToClientX(const TPxLayer& l, int c) const {
  const int bw = l.Bitmap()->Width();
  // An empty image maps to the layer's origin.
  const int64_t col = bw == 0 ? 0 : int64_t(c) * l.LayerWidth() / bw;
  // The way back of LayerClientToBitmapX: image column 10 is layer column 20, at client 40, and
  // the zoomed position adds 60 to make 100.
  return BitmapToClientX(static_cast<int>(col)) + TruncInt(l.PosX * FZoomX / 100.0);
}

int TImagoView::LayerBitmapToClientY(const TPxLayer& l, int r) const {
  const int bh = l.Bitmap()->Height();
  const int64_t row = bh == 0 ? 0 : int64_t(r) * l.LayerHeight() / bh;
  return BitmapToClientY(static_cast<int>(row)) + TruncInt(l.PosY * FZoomY / 100.0);
}

// ---------------------------------------------------------------- processing holder

TPxBitmap* TImagoView::HolderLayerImage(int index) {
  TPxLayer* l = GetLayer(index);
  return l ? l->Bitmap() : nullptr;
}

// Takes ownership of the image; a negative index means the current layer. It tells the listeners
// but does not lay out or repaint, which HolderChanged does.
void TImagoView::HolderReplaceLayerImage(int index, std::unique_ptr<TPxBitmap> image) {
  if (!image) return;
  SyncLayers();
  TPxLayer* l = GetLayer(index < 0 ? FCurrentLayer : index);
  if (!l) return;
  // Decided before SetBitmap, because afterwards the layer no longer holds the old image to
  // compare with.
  const bool current = l->Bitmap() == FPxBitmap;
  // An image the layer only showed stays with its owner.
  l->SetBitmap(image.release(), true);
  if (current) FPxBitmap = l->Bitmap();
  CallChangeListeners();
}

void TImagoView::HolderChanged() {
  Update();
  ImageChange();
}

int TImagoView::AddHolderListener(std::function<void(int code)> listener) {
  // Wraps the listener so that it gets only the code; the other arguments of the general change
  // listener are dropped. The returned number is the one AddChangeListener gives.
  return AddChangeListener([listener](void*, TPxView*, int code) { listener(code); }, nullptr);
}


