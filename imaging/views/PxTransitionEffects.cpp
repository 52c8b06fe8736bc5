// The transition engine; see PxTransitionEffects.h.
#include "imaging/views/PxTransitionEffects.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "imaging/io/PxView.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/PxTransitionProcs.h"
#include "platform/gui/Controls.h"
#include "platform/gui/GuiCanvas.h"

namespace {

// Looked up by type number, so the order here must follow the values of the enumeration. A name
// added or moved on one side alone would shift each later identifier.
const char* const Identifiers[PxTransitionTypeCount] = {
    "pxttNone",
    "pxttCrossDissolve",
    "pxttFadeOut",
    "pxttFadeIn",
    "pxttFadeOutIn",
    "pxttLeftRight1",
    "pxttLeftRight2",
    "pxttRightLeft1",
    "pxttRightLeft2",
    "pxttUpDown1",
    "pxttUpDown2",
    "pxttDownUp1",
    "pxttDownUp2",
    "pxttFromUpLeft",
    "pxttFromUpRight",
    "pxttFromBottomLeft",
    "pxttFromBottomRight",
    "pxttMoveLeftRight1",
    "pxttMoveLeftRight2",
    "pxttMoveRightLeft1",
    "pxttMoveRightLeft2",
    "pxttMoveUpDown1",
    "pxttMoveUpDown2",
    "pxttMoveDownUp1",
    "pxttMoveDownUp2",
    "pxttRandomPoints",
    "pxttRandomBoxes",
    "pxttCenter1",
    "pxttCenter2",
    "pxttCenterZoom1",
    "pxttCenterZoom2",
    "pxttExpandFromLeft",
    "pxttExpandFromRight",
    "pxttExpandFromTop",
    "pxttExpandFromBottom",
    "pxttExpandFromTopLeft",
    "pxttExpandFromTopRight",
    "pxttExpandFromBottomLeft",
    "pxttExpandFromBottomRight",
    "pxttExpandInFromLeft",
    "pxttExpandInFromRight",
    "pxttExpandInFromTop",
    "pxttExpandInFromBottom",
    "pxttExpandInToVerticalCenter",
    "pxttExpandInToHorizon",
    "pxttExpandInFromSides",
    "pxttExpandInFromTopAndBottom",
    "pxttExpandOutFromHorizon",
    "pxttExpandOutFromVerticalCenter",
    "pxttWipeFromTopLeft",
    "pxttWipeFromTopRight",
    "pxttWipeFromBottomLeft",
    "pxttWipeFromBottomRight",
    "pxttWipeFromHorizon",
    "pxttWipeInFromSides",
    "pxttWipeOutFromVerticalCenter",
    "pxttBuildUpFromLeft",
    "pxttBuildUpFromRight",
    "pxttBuildUpFromTop",
    "pxttBuildUpFromBottom",
    "pxttUnrollFromLeft",
    "pxttUnrollFromRight",
    "pxttUnrollFromTop",
    "pxttUnrollFromBottom",
    "pxttSlideInFromLeft",
    "pxttSlideInFromRight",
    "pxttSlideInFromTop",
    "pxttSlideInFromBottom",
    "pxttSlideInFromTopAndBottom",
    "pxttShrinkToTopLeft",
    "pxttShrinkToTopRight",
    "pxttShrinkToBottomLeft",
    "pxttShrinkToBottomRight",
    "pxttShrinkToCenter",
    "pxttQuartersWipeInToCenter",
    "pxttQuartersExpandToCenter",
    "pxttQuartersSlideInToCenter",
    "pxttCurvedWipeFromLeft",
    "pxttCurvedWipeFromRight",
    "pxttCurvedWipeFromTop",
    "pxttCurvedWipeFromBottom",
    "pxttBarsInFromLeft",
    "pxttBarsInFromRight",
    "pxttBarsFromTop",
    "pxttBarsFromBottom",
    "pxttBarsLeftThenRight",
    "pxttBarsRightThenLeft",
    "pxttBarsTopThenBottom",
    "pxttBarsBottomThenTop",
    "pxttBarsFrombothSides",
    "pxttBarsFromTopAndBottom",
    "pxttShreddedFromLeft",
    "pxttShreddedFromRight",
    "pxttShreddedFromTop",
    "pxttShreddedFromBottom",
    "pxttShreddedFromTopAndLeft",
    "pxttShreddedFromTopAndRight",
    "pxttShreddedFromBottomAndLeft",
    "pxttShreddedFromBottomAndRight",
    "pxttShreddedFromHorizonAndLeft",
    "pxttShreddedFromHorizonAndRight",
    "pxttShreddedFromTopAndVerticalCenter",
    "pxttShreddedFromBottomAndVerticalCenter",
    "pxttShreddedToCenter",
    "pxttShreddedFromCenter",
    "pxttShreddedInToHorizon",
    "pxttShreddedInToVerticalCenter",
    "pxttShreddedOutFromHorizon",
    "pxttShreddedOutFromVerticalCenter",
    "pxttRectangularShred",
    "pxttTriangularShredToTopLeft",
    "pxttCurvedWipeFromTopLeft",
    "pxttCurvedWipeFromTopRight",
    "pxttCurvedWipeFromBottomLeft",
    "pxttCurvedWipeFromBottomRight",
    "pxttCircularWipeFromCenter",
    "pxttCircularWipeToCenter",
    "pxttCrisscrossWipeFromTopLeft",
    "pxttCrisscrossWipeFromTopRight",
    "pxttCrisscrossWipeFromBottomLeft",
    "pxttCrisscrossWipeFromBottomRight",
    "pxttCrisscrossWipeBounceFromTopLeft",
    "pxttCrisscrossWipeBounceFromTopRight",
    "pxttCrisscrossWipeBounceFromBottomLeft",
    "pxttCrisscrossWipeBounceFromBottomRight",
    "pxttCrisscrossWipeFromLeftRightAndTop",
    "pxttCrisscrossWipeFromLeftRightAndBottom",
    "pxttCrisscrossWipeFromLeftTopAndBottom",
    "pxttCrisscrossWipeFromTopLeftRightAndBottom",
    "pxttCrisscrossWipeFromRightTopAndBottom",
    "pxttCrisscrossWipeFromBottomLeftTopRight",
    "pxttWipeDiagonalFromTopLeft",
    "pxttWipeDiagonalFromTopRight",
    "pxttWipeDiagonalFromBottomLeft",
    "pxttWipeDiagonalFromBottomRight",
    "pxttDiagonalSweepClockwise",
    "pxttDiagonalSweepCounterClockwise",
    "pxttSweepClockwise",
    "pxttSweepCounterClockwise",
    "pxttStarburstClockwiseFromCenter",
    "pxttRotationalRectangle",
    "pxttRotationalStar",
    "pxttSpeckledWipeFromLeft",
    "pxttSpeckledWipeFromRight",
    "pxttSpeckledWipeFromTop",
    "pxttSpeckledWipeFromBottom",
    "pxttPushLeftAndSlideOut",
    "pxttPushRightAndSlideOut",
    "pxttPushUpAndSlideOut",
    "pxttPushDownAndSlideOut",
    "pxttPushAndSqueezeLeft",
    "pxttPushAndSqueezeRight",
    "pxttPushAndSqueezeUp",
    "pxttPushAndSqueezeDown",
    "pxttHorizontalBlinds",
    "pxttVerticalBlinds",
    "pxttUnevenBlindsFromLeft",
    "pxttUnevenBlindsFromRight",
    "pxttUnevenBlindsFromTop",
    "pxttUnevenBlindsFromBottom",
    "pxttRectanglesFromTheLeft",
    "pxttRectanglesFromTheRight",
    "pxttRectanglesFromTheTop",
    "pxttRectanglesFromTheBottom",
    "pxttPanZoom"
};

// Default clock in milliseconds. A steady clock never jumps when the system time is set, and only
// differences between two readings mean something.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Canvases that are not a TPainterCanvas keep their own stretch quality; the call then does
// nothing.
void SetSmooth(TBitmap& b, bool on) {
  if (auto* pc = dynamic_cast<TPainterCanvas*>(b.Canvas())) pc->SetSmoothStretch(on);
}

// A w x h 24-bit bitmap filled with a colour, the picture drawn at (0, 0).
void Prepare(TBitmap& b, int w, int h, TCanvasColor background, const TBitmap* picture) {
  // The row routines address pixels as 3 bytes each, so the format must be 24-bit before rows are
  // taken.
  b.SetPixelFormat(pf24bit);
  b.SetSize(w, h);
  if (w <= 0 || h <= 0) return;
  TCanvas* c = b.Canvas();
  c->Brush().Color = background;
  c->Brush().Style = bsSolid;
  c->FillRect({0, 0, w, h});
  // Drawn unscaled: a picture smaller than w x h leaves the background colour to its right and
  // below it.
  if (picture && !picture->Empty()) c->Draw(0, 0, picture);
}

// d = (a x (1024 - p) + b x p) >> 10 per byte, computed as
// a + ((b - a) x p >> 10), which is the same value (1024 a is exact).
void BlendRow(uint8_t* d, const uint8_t* a, const uint8_t* b, size_t n, int p) {
  // p is the weight of b in 1/1024. Both ends are plain copies.
  if (p <= 0) {
    std::memcpy(d, a, n);
    return;
  }
  // This exit also protects the vector path: 1024 << 5 is 32768, which would turn negative in a
  // signed 16-bit lane. The largest weight that gets past it is 1023 << 5 = 32736.
  if (p >= 1024) {
    std::memcpy(d, b, n);
    return;
  }
  size_t i = 0;
#ifdef __SSE2__
  // The high half of (2 (b - a)) x (32 p) is (b - a) x p >> 10, rounded down.
  const __m128i weight = _mm_set1_epi16(static_cast<short>(p << 5));
  const __m128i zero = _mm_setzero_si128();
  // Each byte is blended on its own, so a block of 16 may split a 3-byte pixel. Loads and stores
  // are the unaligned kind, since a row may begin at any address.
  for (; i + 16 <= n; i += 16) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i al = _mm_unpacklo_epi8(va, zero), ah = _mm_unpackhi_epi8(va, zero);
    // Differences lie in -255..255 and double to at most 510 either way, well inside 16 bits. For
    // a = 200, b = 100, p = 512: -200 x 16384 has the high half -50, which gives 150.
    const __m128i dl = _mm_slli_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(vb, zero), al), 1);
    const __m128i dh = _mm_slli_epi16(_mm_sub_epi16(_mm_unpackhi_epi8(vb, zero), ah), 1);
    const __m128i rl = _mm_add_epi16(al, _mm_mulhi_epi16(dl, weight));
    const __m128i rh = _mm_add_epi16(ah, _mm_mulhi_epi16(dh, weight));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(rl, rh));
  }
#endif
  // Takes the bytes left over after the blocks, or the whole row without SSE2. The shift rounds
  // negative values down as the vector path does: a = 10, b = 7, p = 512 gives -1536 >> 10 = -2,
  // so 8.
  for (; i < n; ++i) d[i] = static_cast<uint8_t>(a[i] + (((b[i] - a[i]) * p) >> 10));
}

}  // namespace

// Maps the elapsed share of the duration (0..1) to progress 0..1024. The curves need not meet both
// ends: the exponential one runs from 7 at t = 0 to 1003 at t = 1. At t = 0.5 the logarithmic one
// is already at 886, the linear one at 512.
int TransitionCurveProgress(uint8_t curve, double t) {
  if (!(t > 0)) t = 0;  // also NaN
  if (t > 1) t = 1;
  double v;
  switch (curve) {
    case pxtcExponential: v = std::exp(5 * t - 2.718) / 10 * 1024; break;
    // Zero is handled apart because its logarithm is minus infinity.
    case pxtcLogarithmic: v = t <= 0 ? 0 : (std::log(10 * t) + 2.718) / 5 * 1024; break;
    default: v = t * 1024; break;
  }
  // The logarithmic curve leaves the range at both ends: it is negative for very small t and about
  // 1028 at t = 1.
  v = std::clamp(v, 0.0, 1024.0);
  return static_cast<int>(std::lround(v));
}

// A number outside the table gives an empty string rather than an error.
std::string TransitionIdentifier(int type) {
  return (type >= 0 && type < PxTransitionTypeCount) ? Identifiers[type] : "";
}

// Xorshift generator giving 0..n-1. For n of 1 or less it returns 0 without advancing the state. A
// state of zero would stay zero for good, so it has to start from another value.
int TPxRandom::Below(int n) {
  if (n <= 1) return 0;
  FState ^= FState << 13;
  FState ^= FState >> 17;
  FState ^= FState << 5;
  return static_cast<int>(FState % static_cast<uint32_t>(n));
}

// The bitmaps stay at 1 x 1 between runs. The 1 ms interval asks for ticks as fast as they can
// come; speed does not depend on it, because Step derives progress from the clock and late ticks
// merely skip frames.
TPxTransitionEffects::TPxTransitionEffects(TPxView* view) : FView(view), FClock(SteadyMs) {
  for (TBitmap* b : {&FStart, &FEnd, &FFrame}) {
    b->SetPixelFormat(pf24bit);
    b->SetSize(1, 1);
  }
  FTimer = std::make_unique<TTimer>();
  FTimer->SetEnabled(false);
  FTimer->SetInterval(1);
  FTimer->SetPrecise(true);
  FTimer->OnTimer = [this](TTimer*) { Step(); };
}

TPxTransitionEffects::~TPxTransitionEffects() {
  // No tick reaches a half-destroyed engine, and no event is raised.
  FTimer->SetEnabled(false);
  // The handler captures this, so it is detached before the timer itself goes.
  FTimer->OnTimer = nullptr;
  FTimer.reset();
}

// An empty function brings back the steady clock. Readings must be in milliseconds, and the clock
// should not change during a run, since elapsed time is measured against the start time read from
// the earlier one.
void TPxTransitionEffects::SetClock(TClock clock) { FClock = clock ? std::move(clock) : TClock(SteadyMs); }

// Caches the row pointers of the three bitmaps so that effects can copy bytes directly. They hold
// only while the bitmaps keep their size and storage, so this has to run again after every
// Prepare.
void TPxTransitionEffects::TakeRows() {
  auto rows = [this](TBitmap& b, std::vector<uint8_t*>& out) {
    out.assign(static_cast<size_t>(FHeight), nullptr);
    // With no columns the entries stay null and ScanLine is not called.
    if (FWidth <= 0) return;
    for (int y = 0; y < FHeight; ++y) out[static_cast<size_t>(y)] = b.ScanLine(y);
  };
  rows(FStart, FStartRows);
  rows(FEnd, FEndRows);
  rows(FFrame, FFrameRows);
}

// Prepares the pictures without touching the view or the timer, so DrawFrame can be used on its
// own after it. A size of zero is accepted, and drawing then does nothing; a refused call leaves
// the previous state as it was.
bool TPxTransitionEffects::Load(const TBitmap* startPicture, const TBitmap* endPicture, TPxTransitionType type,
                                int w, int h, TCanvasColor background) {
  // Pan and zoom is turned away because it needs a source and two rectangles; LoadPanZoom takes
  // those.
  if (type == pxttNone || type >= pxttPanZoom || w < 0 || h < 0) return false;
  FType = type;
  FWidth = w;
  FHeight = h;
  FBackground = ResolveCanvasColor(background);
  Prepare(FStart, w, h, FBackground, startPicture);
  Prepare(FEnd, w, h, FBackground, endPicture);
  // The frame begins as the start picture, not empty, because some effects only add to what it
  // already shows.
  Prepare(FFrame, w, h, FBackground, startPicture);
  FPanSource.reset();
  FEffectState = 0;
  // Last, because the Prepare calls above may have replaced the pixel storage.
  TakeRows();
  return true;
}

// Pan and zoom counterpart of Load. The rectangles are in source pixels and may reach outside the
// picture or have their sides swapped; DrawPanZoom deals with both.
bool TPxTransitionEffects::LoadPanZoom(const TPxBitmap* source, const TRect& startRect, const TRect& endRect, int w,
                                       int h, TCanvasColor background) {
  if (!source || w < 0 || h < 0) return false;
  FType = pxttPanZoom;
  FWidth = w;
  FHeight = h;
  FBackground = ResolveCanvasColor(background);
  auto copy = std::make_unique<TPxBitmap>();
  // Frames are drawn from the engine's own bitmap object, so the caller's pointer is not kept for
  // the run.
  copy->Assign(const_cast<TPxBitmap*>(source));
  FPanSource = std::move(copy);
  FPanStart = startRect;
  FPanEnd = endRect;
  // Start and end hold only the background here, as each frame comes from FPanSource. They are
  // still sized so that TakeRows finds the same height in all three.
  Prepare(FStart, w, h, FBackground, nullptr);
  Prepare(FEnd, w, h, FBackground, nullptr);
  Prepare(FFrame, w, h, FBackground, nullptr);
  FEffectState = 0;
  TakeRows();
  return true;
}

// Common tail of both start methods, to be called only after a successful load. The new run number
// lets a Step in progress notice that its run was replaced.
bool TPxTransitionEffects::BeginRun(uint8_t curve, int durationMs, bool drawEnd) {
  FCurve = curve;
  FDuration = durationMs;
  FDrawEnd = drawEnd;
  FProgress = 0;
  FEffectState = 0;
  FTickCount = 0;
  ++FRunCount;
  // Read after the pictures are prepared, so that loading time does not eat into the duration.
  FStartTime = FClock();
  FRunning = true;
  // Keeps the view from repainting over the frames. Stop releases this lock, so each run must end
  // there.
  FView->LockUpdate();
  FTimer->SetEnabled(true);
  return true;
}

// Ends a running transition first, with its stop event, even if the new one is then refused. The
// canvas size and background are taken once, and the whole run keeps them.
bool TPxTransitionEffects::Start(const TBitmap* startPicture, const TBitmap* endPicture, TPxTransitionType type,
                                 int durationMs, uint8_t curve, bool drawEnd) {
  Stop();
  if (!FView || type == pxttNone || type >= pxttPanZoom) return false;
  TCanvas* canvas = FView->ViewCanvas();
  if (!canvas || canvas->Width() <= 0 || canvas->Height() <= 0) return false;
  if (!Load(startPicture, endPicture, type, canvas->Width(), canvas->Height(), FView->Background())) return false;
  return BeginRun(curve, durationMs, drawEnd);
}

// Same order as Start: stop the old run, check the canvas, load, then begin. A null source is
// refused only after the old run has ended.
bool TPxTransitionEffects::StartPanZoom(const TPxBitmap* source, const TRect& startRect, const TRect& endRect,
                                        int durationMs, uint8_t curve, bool drawEnd) {
  Stop();
  if (!FView || !source) return false;
  TCanvas* canvas = FView->ViewCanvas();
  if (!canvas || canvas->Width() <= 0 || canvas->Height() <= 0) return false;
  if (!LoadPanZoom(source, startRect, endRect, canvas->Width(), canvas->Height(), FView->Background())) return false;
  return BeginRun(curve, durationMs, drawEnd);
}

// Ends the run from outside or from the last Step; a second call does nothing, so the lock is
// released and the event raised once per run.
void TPxTransitionEffects::Stop() {
  if (!FRunning) return;
  FTimer->SetEnabled(false);
  FRunning = false;
  ++FRunCount;
  // Shrinking gives back the large pixel buffers. The cached rows point into them and must be
  // dropped along with them.
  for (TBitmap* b : {&FStart, &FEnd, &FFrame}) b->SetSize(1, 1);
  FStartRows.clear();
  FEndRows.clear();
  FFrameRows.clear();
  FWidth = FHeight = 0;
  FPanSource.reset();
  FView->UnlockUpdateNoRefresh();
  // Without FDrawEnd the view is not asked to redraw, and what was last drawn stays on the canvas.
  if (FDrawEnd) FView->Update();
  // Raised last, when the engine is already idle and unlocked, so a handler can start the next
  // transition.
  if (OnTransitionStop) OnTransitionStop(FView);
}

// One timer tick: report the progress, draw it, then work out the progress for the next tick. The
// first tick therefore shows progress 0, and a duration of zero or less still draws one frame
// before ending. Handlers must not destroy the engine, because this method and its guard go on
// using it afterwards.
void TPxTransitionEffects::Step() {
  if (!FRunning || FInStep) return;
  // Blocks a nested tick, for instance when a handler runs a message loop. The destructor clears
  // the flag on every way out.
  struct TGuard {
    bool& Flag;
    explicit TGuard(bool& f) : Flag(f) { Flag = true; }
    ~TGuard() { Flag = false; }
  } guard(FInStep);
  // FRunning alone cannot reveal a restart: a handler that stops and starts again leaves it true,
  // but the number differs.
  const uint64_t run = FRunCount;
  if (OnTransitionStep) {
    OnTransitionStep(FView, FProgress);
    // The handler stopped or restarted the run: this tick is over.
    if (!FRunning || FRunCount != run) return;
  }
  ++FTickCount;
  DrawFrame(FProgress);
  DrawFrameToView();
  const int64_t elapsed = FClock() - FStartTime;
  if (FDuration <= 0 || elapsed >= FDuration) {
    // The last frame may fall short of full progress, so the end picture is painted whole. Pan and
    // zoom is left out because its FEnd is just background.
    if (FDrawEnd && FType != pxttPanZoom) {
      if (TCanvas* c = FView->ViewCanvas()) c->Draw(0, 0, &FEnd);
    }
    Stop();
    return;
  }
  // With a duration of 400 ms and 100 ms elapsed, the linear curve gives 256 for the next tick.
  FProgress = TransitionCurveProgress(FCurve, static_cast<double>(elapsed) / FDuration);
}

void TPxTransitionEffects::DrawFrameToView() {
  if (!FView || FWidth <= 0 || FHeight <= 0) return;
  if (TCanvas* c = FView->ViewCanvas()) c->Draw(0, 0, &FFrame);
}

// --- drawing

void TPxTransitionEffects::CopyRows(TBitmap& from, int x1, int y1, int x2, int y2, int dx, int dy) {
  // The source is told apart by address: anything other than FStart is read through the rows of
  // FEnd.
  const std::vector<uint8_t*>& src = &from == &FStart ? FStartRows : FEndRows;
  // Clips the exclusive rectangle x1..x2, y1..y2 and its target dx, dy together, so callers may
  // pass positions off the frame. A cut on the left or top of one side moves the other by the same
  // amount. On a width of 100, copying 0..100 to dx = -50 becomes columns 50..100 copied to 0.
  if (x1 < 0) { dx -= x1; x1 = 0; }
  if (y1 < 0) { dy -= y1; y1 = 0; }
  if (dx < 0) { x1 -= dx; dx = 0; }
  if (dy < 0) { y1 -= dy; dy = 0; }
  // The last term is the room right of dx: with width 100 and dx = 60, only 40 columns are copied.
  x2 = std::min({x2, FWidth, x1 + (FWidth - dx)});
  y2 = std::min({y2, FHeight, y1 + (FHeight - dy)});
  if (x2 <= x1 || y2 <= y1) return;
  const size_t bytes = 3 * static_cast<size_t>(x2 - x1);
  for (int i = 0; i < y2 - y1; ++i)
    std::memcpy(FFrameRows[static_cast<size_t>(dy + i)] + 3 * static_cast<size_t>(dx),
                src[static_cast<size_t>(y1 + i)] + 3 * static_cast<size_t>(x1), bytes);
}

void TPxTransitionEffects::Blend(int p, bool fromStart, bool toEnd) {
  // fromStart and toEnd: start -> end; fromStart alone: start -> background;
  // else background -> end. Both ends of the weights are plain copies.
  const size_t n = 3 * static_cast<size_t>(FWidth);
  std::vector<uint8_t> bg;
  // One row of background serves all lines, and it is built only when one side of the blend needs
  // it.
  if (!fromStart || !toEnd) {
    bg.resize(n);
    for (size_t i = 0; i < n; i += 3) {
      // The colour value keeps red in its low byte, while pixels are stored blue, green, red;
      // hence the reversed shifts.
      bg[i] = static_cast<uint8_t>((FBackground >> 16) & 255);
      bg[i + 1] = static_cast<uint8_t>((FBackground >> 8) & 255);
      bg[i + 2] = static_cast<uint8_t>(FBackground & 255);
    }
  }
  for (int y = 0; y < FHeight; ++y) {
    const uint8_t* a = fromStart ? FStartRows[static_cast<size_t>(y)] : bg.data();
    const uint8_t* b = toEnd ? FEndRows[static_cast<size_t>(y)] : bg.data();
    BlendRow(FFrameRows[static_cast<size_t>(y)], a, b, n, p);
  }
}

// Marks the moving edge in the frame itself, overwriting pixels. The effects using it repaint the
// start picture each time, otherwise old lines would remain.
void TPxTransitionEffects::RedLineX(int x) {
  // A line at the far edge lies past the last column: nothing is drawn.
  if (x < 0 || x >= FWidth) return;
  for (int y = 0; y < FHeight; ++y) {
    uint8_t* d = FFrameRows[static_cast<size_t>(y)] + 3 * static_cast<size_t>(x);
    d[0] = 0;
    d[1] = 0;
    d[2] = 255;
  }
}

// As with the vertical line, y equal to the height is a normal value at the end of a wipe and
// draws nothing.
void TPxTransitionEffects::RedLineY(int y) {
  if (y < 0 || y >= FHeight) return;
  uint8_t* d = FFrameRows[static_cast<size_t>(y)];
  for (int x = 0; x < FWidth; ++x, d += 3) {
    d[0] = 0;
    d[1] = 0;
    d[2] = 255;
  }
}

// Scales the whole picture to q/1024 of the frame around its centre. With width 100 and q = 512 it
// is 50 wide and starts at 25; at q = 1024 it starts at 0 even when the width is odd.
void TPxTransitionEffects::CenteredStretch(TBitmap& picture, int q) {
  const int w = q * FWidth >> 10, h = q * FHeight >> 10;
  const int l = FWidth / 2 - (q * (FWidth / 2) >> 10), t = FHeight / 2 - (q * (FHeight / 2) >> 10);
  // A very small q rounds a side to zero, and then there is nothing to stretch.
  if (w <= 0 || h <= 0) return;
  SetSmooth(FFrame, true);
  FFrame.Canvas()->CopyRect({l, t, l + w, t + h}, picture.Canvas(), {0, 0, FWidth, FHeight});
  SetSmooth(FFrame, false);
}

// Draws one progress value into FFrame only. The choice of painter relies on the order of the
// enumeration: types up to pxttCenterZoom2 are drawn by this class, later ones by the effect
// procedures, and pan and zoom is tested first because it also lies above that limit.
void TPxTransitionEffects::DrawFrame(int progress) {
  const int p = std::clamp(progress, 0, 1024);
  if (FWidth <= 0 || FHeight <= 0 || FType == pxttNone) return;
  // Rows not taken, or taken for another size, would send the copies to wrong memory.
  if (static_cast<int>(FFrameRows.size()) != FHeight || FFrame.Width() != FWidth) return;
  if (FType == pxttPanZoom) {
    DrawPanZoom(p);
  } else if (FType <= pxttCenterZoom2) {
    DrawEngineEffect(p);
  } else if (p == 0) {
    // The effect procedures are not called for progress 0; the untouched start picture is the
    // first frame.
    CopyRows(FStart, 0, 0, FWidth, FHeight, 0, 0);
  } else if (const TPxEffectProc proc = TransitionEffect(FType).Proc) {
    SetSmooth(FFrame, true);
    // The procedures work in percent, so progress is rescaled: 512 becomes 50, and 5 rounds to 0.
    proc(&FFrame, &FStart, &FEnd, {0, 0, FWidth, FHeight}, 1,
         static_cast<int>(std::lround(p / 1024.0 * 100)), FRandom);
    SetSmooth(FFrame, false);
  }
}

// Except for the two random effects, each case rebuilds the frame from the pictures, so any
// progress can be drawn in any order. W and H are the frame size, and q is the progress still to
// go.
void TPxTransitionEffects::DrawEngineEffect(int p) {
  const int W = FWidth, H = FHeight, q = 1024 - p;
  auto start = [&] { CopyRows(FStart, 0, 0, W, H, 0, 0); };
  switch (FType) {
    case pxttCrossDissolve: Blend(p, true, true); break;
    case pxttFadeOut: Blend(p, true, false); break;
    case pxttFadeIn: Blend(p, false, true); break;
    case pxttFadeOutIn:
      // Each half runs a full fade: p = 256 is half way to the background, 512 is pure background,
      // and 768 is half way to the end picture.
      if (p < 512)
        Blend(2 * p, true, false);
      else
        Blend(2 * p - 1024, false, true);
      break;
    case pxttLeftRight1:
    case pxttLeftRight2:
      start();
      CopyRows(FEnd, 0, 0, p * W >> 10, H, 0, 0);
      if (FType == pxttLeftRight2) RedLineX(p * W >> 10);
      break;
    case pxttRightLeft1:
    case pxttRightLeft2: {
      start();
      // Position and width are rounded separately and can overlap the edge: W = 101 and p = 512
      // give x = 51 and width 51, which makes 102. CopyRows cuts that to 101.
      const int x = static_cast<int>(std::lround(W * q / 1024.0));
      CopyRows(FEnd, x, 0, x + static_cast<int>(std::lround(p * W / 1024.0)), H, x, 0);
      if (FType == pxttRightLeft2) RedLineX(x);
      break;
    }
    case pxttUpDown1:
    case pxttUpDown2: {
      start();
      const int y = static_cast<int>(std::lround(p * H / 1024.0));
      CopyRows(FEnd, 0, 0, W, y, 0, 0);
      if (FType == pxttUpDown2) RedLineY(y);
      break;
    }
    case pxttDownUp1:
    case pxttDownUp2: {
      start();
      const int y = static_cast<int>(std::lround(H * q / 1024.0));
      CopyRows(FEnd, 0, y, W, y + static_cast<int>(std::lround(p * H / 1024.0)), 0, y);
      if (FType == pxttDownUp2) RedLineY(y);
      break;
    }
    case pxttFromUpLeft:
    case pxttFromUpRight:
    case pxttFromBottomLeft:
    case pxttFromBottomRight: {
      start();
      // Distance still to travel: the end picture slides in diagonally over the resting start
      // picture, and the signs below choose its corner.
      const int dx = q * W >> 10, dy = q * H >> 10;
      const int sx = (FType == pxttFromUpLeft || FType == pxttFromBottomLeft) ? -dx : dx;
      const int sy = (FType == pxttFromUpLeft || FType == pxttFromUpRight) ? -dy : dy;
      CopyRows(FEnd, 0, 0, W, H, sx, sy);
      break;
    }
    case pxttMoveLeftRight1: {
      // Both pictures move: the end picture enters with its right edge first and pushes the start
      // picture out. The shared split c makes the two parts fill the frame, so no repaint is
      // needed.
      const int c = p * W >> 10;
      CopyRows(FEnd, W - c, 0, W, H, 0, 0);
      CopyRows(FStart, 0, 0, W - c, H, c, 0);
      break;
    }
    case pxttMoveLeftRight2: {
      // Here the end picture stays in place and is uncovered as the start picture slides away.
      const int c = p * W >> 10;
      CopyRows(FEnd, 0, 0, c, H, 0, 0);
      CopyRows(FStart, 0, 0, W - c, H, c, 0);
      break;
    }
    case pxttMoveRightLeft1: {
      const int c = q * W >> 10;
      CopyRows(FStart, W - c, 0, W, H, 0, 0);
      CopyRows(FEnd, 0, 0, W - c, H, c, 0);
      break;
    }
    case pxttMoveRightLeft2: {
      // Here the start picture rests, and the end picture slides over it from the right.
      const int c = q * W >> 10;
      CopyRows(FStart, 0, 0, c, H, 0, 0);
      CopyRows(FEnd, 0, 0, W - c, H, c, 0);
      break;
    }
    case pxttMoveUpDown1: {
      const int c = p * H >> 10;
      CopyRows(FEnd, 0, H - c, W, H, 0, 0);
      CopyRows(FStart, 0, 0, W, H - c, 0, c);
      break;
    }
    case pxttMoveUpDown2: {
      const int c = p * H >> 10;
      CopyRows(FEnd, 0, 0, W, c, 0, 0);
      CopyRows(FStart, 0, 0, W, H - c, 0, c);
      break;
    }
    case pxttMoveDownUp1: {
      const int c = q * H >> 10;
      CopyRows(FStart, 0, H - c, W, H, 0, 0);
      CopyRows(FEnd, 0, 0, W, H - c, 0, c);
      break;
    }
    case pxttMoveDownUp2: {
      // Unlike the right-to-left variant, it is the start picture that moves up, uncovering an end
      // picture at rest.
      const int c = q * H >> 10;
      CopyRows(FStart, 0, H - c, W, H, 0, 0);
      CopyRows(FEnd, 0, c, W, H, 0, c);
      break;
    }
    case pxttRandomPoints: {
      if (p == 0) {
        start();
        FEffectState = 0;
        break;
      }
      // Total points per row by now, growing with the square of p: for W = 180 it is 256 at p =
      // 512 and 1024 at the end. That is far more than the width because random columns repeat.
      const int n = static_cast<int>(std::lround(p * static_cast<double>(W) * (p / 180.0) / 1024));
      // Only the points added since the last frame are drawn, on top of the earlier ones;
      // FEffectState holds the count so far. If progress goes back, this is negative and nothing
      // changes.
      const int more = n - FEffectState;
      for (int y = 0; y < H; ++y) {
        uint8_t* d = FFrameRows[static_cast<size_t>(y)];
        const uint8_t* e = FEndRows[static_cast<size_t>(y)];
        for (int k = 0; k < more; ++k) {
          const size_t x = 3 * static_cast<size_t>(FRandom.Below(W));
          d[x] = e[x];
          d[x + 1] = e[x + 1];
          d[x + 2] = e[x + 2];
        }
      }
      FEffectState = std::max(n, FEffectState);
      break;
    }
    case pxttRandomBoxes: {
      if (p == 0) {
        start();
        FEffectState = 0;
        break;
      }
      // Number of 8 x 8 boxes that make up the area, multiplied in 64 bits so that a large frame
      // cannot overflow. 640 x 480 gives 4800.
      const double boxes = static_cast<double>((static_cast<int64_t>(W) * H) / 64);
      const int n = static_cast<int>(std::lround(p * boxes * (p / 180.0) / 1024));
      for (int k = n - FEffectState; k > 0; --k) {
        // Clearing the low three bits snaps the box to an 8-pixel grid, so 21 becomes 16. Boxes
        // reaching over the right or bottom edge are clipped by CopyRows.
        const int x = FRandom.Below(W) & ~7, y = FRandom.Below(H) & ~7;
        CopyRows(FEnd, x, y, x + 8, y + 8, x, y);
      }
      FEffectState = std::max(n, FEffectState);
      break;
    }
    case pxttCenter1: {
      start();
      // The window opens from the centre and shows the end picture unscaled: W = 100 and p = 512
      // reveal columns 25..75.
      const int l = W / 2 - (p * (W / 2) >> 10), t = H / 2 - (p * (H / 2) >> 10);
      CopyRows(FEnd, l, t, l + (p * W >> 10), t + (p * H >> 10), l, t);
      break;
    }
    case pxttCenter2: {
      // The reverse of the opening window: the end picture lies below, and a shrinking centre
      // piece of the start picture covers it.
      CopyRows(FEnd, 0, 0, W, H, 0, 0);
      const int l = W / 2 - (q * (W / 2) >> 10), t = H / 2 - (q * (H / 2) >> 10);
      CopyRows(FStart, l, t, l + (q * W >> 10), t + (q * H >> 10), l, t);
      break;
    }
    case pxttCenterZoom1:
      start();
      // Same window as the unscaled variant, but the whole picture is squeezed into it.
      CenteredStretch(FEnd, p);
      break;
    case pxttCenterZoom2:
      CopyRows(FEnd, 0, 0, W, H, 0, 0);
      CenteredStretch(FStart, q);
      break;
    default: break;
  }
}

// Draws the source rectangle that lies p/1024 of the way between the two given ones.
void TPxTransitionEffects::DrawPanZoom(int p) {
  if (!FPanSource) return;
  const int sw = FPanSource->Width(), sh = FPanSource->Height();
  // Moves each side on its own: from 0 to 100 at p = 256 it gives 25. Position and zoom thus
  // change together.
  auto side = [p](int s, int e) {
    return static_cast<int>(std::lround(s - p * (static_cast<double>(s) - e) / 1024.0));
  };
  TRect r{side(FPanStart.Left, FPanEnd.Left), side(FPanStart.Top, FPanEnd.Top), side(FPanStart.Right, FPanEnd.Right),
          side(FPanStart.Bottom, FPanEnd.Bottom)};
  // Sides given in reverse order are swapped, so no mirrored drawing results.
  if (r.Left > r.Right) std::swap(r.Left, r.Right);
  if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
  const TRect part{std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, sw), std::min(r.Bottom, sh)};
  const int pw = part.Right - part.Left, ph = part.Bottom - part.Top;
  const bool hasArea = r.Right > r.Left && r.Bottom > r.Top;
  // Wholly inside the picture: the rectangle is stretched over the full frame without keeping its
  // proportions, and nothing needs clearing.
  if (hasArea && part == r) {
    FPanSource->DrawToTBitmap(&FFrame, 0, 0, FWidth, FHeight, r.Left, r.Top, pw, ph, 255, 0, 0);
    return;
  }
  // Partly outside the picture (or no area): the cleared frame, the part
  // that lies inside letter-boxed.
  if (PaintBackground) {
    // The hook replaces the plain fill and should cover the whole frame, which still shows the
    // previous one.
    PaintBackground(FFrame.Canvas(), FWidth, FHeight);
  } else {
    TCanvas* c = FFrame.Canvas();
    c->Brush().Color = FBackground;
    c->Brush().Style = bsSolid;
    c->FillRect({0, 0, FWidth, FHeight});
  }
  // The rectangle misses the picture or is empty, so the background is the whole frame.
  if (pw <= 0 || ph <= 0) return;
  // The smaller factor keeps proportions and fits both ways: a part of 200 x 100 in a 400 x 400
  // frame is doubled to 400 x 200 and placed 100 from the top.
  const double scale = std::min(static_cast<double>(FWidth) / pw, static_cast<double>(FHeight) / ph);
  // A very thin part would round to zero; at least one pixel is kept.
  const int dw = std::max(1, static_cast<int>(std::lround(pw * scale)));
  const int dh = std::max(1, static_cast<int>(std::lround(ph * scale)));
  FPanSource->DrawToTBitmap(&FFrame, (FWidth - dw) / 2, (FHeight - dh) / 2, dw, dh, part.Left, part.Top, pw, ph, 255,
                            0, 0);
}
