// The transition engine: an animated change from one picture to another in
// a view (fades, wipes, bars, shreds, pan-and-zoom). Each tick of its timer
// works out how far the transition has come (progress 0 to 1024, through a
// timing curve), draws the frame for that point into a 24-bit frame bitmap
// and copies the frame onto the view's canvas, until the duration has
// passed. The engine draws effects 1 to 30 and pan-and-zoom (164) itself;
// 31 to 163 are the drawing procedures of PxTransitionProcs.h.
//
// Frames can be drawn without a view or a timer: Load the two pictures, then
// DrawFrame(progress) as often as wanted (tests and pxtool do this).
//
// Safety rules a caller may rely on:
// - Start refuses pxttNone, values past pxttPanZoom and a view without area;
//   a running transition is stopped first.
// - Stop runs only while a transition runs, restores the view's update lock
//   and raises OnTransitionStop once; handlers may start the next transition.
// - A tick whose OnTransitionStep handler stops or restarts the run draws
//   nothing more; a tick arriving inside a handler returns at once.
// - Timing follows a monotonic millisecond clock (injectable); a duration of
//   0 or less ends at the first tick; a late tick ends the run cleanly.
// - Every effect draws inside the frame at any size, 0 x 0 included.
//
// Ownership: the engine owns its timer and its bitmaps; it borrows the view,
// which must outlive it (a view owns its engine). Destroying the engine stops
// the timer and raises no event; it does not touch the view.
// Threads: user-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Canvas.h"
#include "platform/core/Graphics.h"
#include "platform/core/Types.h"

class TPxBitmap;
class TPxView;
class TTimer;

enum TPxTransitionType : uint8_t {
  pxttNone, pxttCrossDissolve, pxttFadeOut, pxttFadeIn,
  pxttFadeOutIn, pxttLeftRight1, pxttLeftRight2, pxttRightLeft1,
  pxttRightLeft2, pxttUpDown1, pxttUpDown2, pxttDownUp1,
  pxttDownUp2, pxttFromUpLeft, pxttFromUpRight, pxttFromBottomLeft,
  pxttFromBottomRight, pxttMoveLeftRight1, pxttMoveLeftRight2, pxttMoveRightLeft1,
  pxttMoveRightLeft2, pxttMoveUpDown1, pxttMoveUpDown2, pxttMoveDownUp1,
  pxttMoveDownUp2, pxttRandomPoints, pxttRandomBoxes, pxttCenter1,
  pxttCenter2, pxttCenterZoom1, pxttCenterZoom2, pxttExpandFromLeft,
  pxttExpandFromRight, pxttExpandFromTop, pxttExpandFromBottom, pxttExpandFromTopLeft,
  pxttExpandFromTopRight, pxttExpandFromBottomLeft, pxttExpandFromBottomRight, pxttExpandInFromLeft,
  pxttExpandInFromRight, pxttExpandInFromTop, pxttExpandInFromBottom, pxttExpandInToVerticalCenter,
  pxttExpandInToHorizon, pxttExpandInFromSides, pxttExpandInFromTopAndBottom, pxttExpandOutFromHorizon,
  pxttExpandOutFromVerticalCenter, pxttWipeFromTopLeft, pxttWipeFromTopRight, pxttWipeFromBottomLeft,
  pxttWipeFromBottomRight, pxttWipeFromHorizon, pxttWipeInFromSides, pxttWipeOutFromVerticalCenter,
  pxttBuildUpFromLeft, pxttBuildUpFromRight, pxttBuildUpFromTop, pxttBuildUpFromBottom,
  pxttUnrollFromLeft, pxttUnrollFromRight, pxttUnrollFromTop, pxttUnrollFromBottom,
  pxttSlideInFromLeft, pxttSlideInFromRight, pxttSlideInFromTop, pxttSlideInFromBottom,
  pxttSlideInFromTopAndBottom, pxttShrinkToTopLeft, pxttShrinkToTopRight, pxttShrinkToBottomLeft,
  pxttShrinkToBottomRight, pxttShrinkToCenter, pxttQuartersWipeInToCenter, pxttQuartersExpandToCenter,
  pxttQuartersSlideInToCenter, pxttCurvedWipeFromLeft, pxttCurvedWipeFromRight, pxttCurvedWipeFromTop,
  pxttCurvedWipeFromBottom, pxttBarsInFromLeft, pxttBarsInFromRight, pxttBarsFromTop,
  pxttBarsFromBottom, pxttBarsLeftThenRight, pxttBarsRightThenLeft, pxttBarsTopThenBottom,
  pxttBarsBottomThenTop, pxttBarsFrombothSides, pxttBarsFromTopAndBottom, pxttShreddedFromLeft,
  pxttShreddedFromRight, pxttShreddedFromTop, pxttShreddedFromBottom, pxttShreddedFromTopAndLeft,
  pxttShreddedFromTopAndRight, pxttShreddedFromBottomAndLeft, pxttShreddedFromBottomAndRight, pxttShreddedFromHorizonAndLeft,
  pxttShreddedFromHorizonAndRight, pxttShreddedFromTopAndVerticalCenter, pxttShreddedFromBottomAndVerticalCenter, pxttShreddedToCenter,
  pxttShreddedFromCenter, pxttShreddedInToHorizon, pxttShreddedInToVerticalCenter, pxttShreddedOutFromHorizon,
  pxttShreddedOutFromVerticalCenter, pxttRectangularShred, pxttTriangularShredToTopLeft, pxttCurvedWipeFromTopLeft,
  pxttCurvedWipeFromTopRight, pxttCurvedWipeFromBottomLeft, pxttCurvedWipeFromBottomRight, pxttCircularWipeFromCenter,
  pxttCircularWipeToCenter, pxttCrisscrossWipeFromTopLeft, pxttCrisscrossWipeFromTopRight, pxttCrisscrossWipeFromBottomLeft,
  pxttCrisscrossWipeFromBottomRight, pxttCrisscrossWipeBounceFromTopLeft, pxttCrisscrossWipeBounceFromTopRight, pxttCrisscrossWipeBounceFromBottomLeft,
  pxttCrisscrossWipeBounceFromBottomRight, pxttCrisscrossWipeFromLeftRightAndTop, pxttCrisscrossWipeFromLeftRightAndBottom, pxttCrisscrossWipeFromLeftTopAndBottom,
  pxttCrisscrossWipeFromTopLeftRightAndBottom, pxttCrisscrossWipeFromRightTopAndBottom, pxttCrisscrossWipeFromBottomLeftTopRight, pxttWipeDiagonalFromTopLeft,
  pxttWipeDiagonalFromTopRight, pxttWipeDiagonalFromBottomLeft, pxttWipeDiagonalFromBottomRight, pxttDiagonalSweepClockwise,
  pxttDiagonalSweepCounterClockwise, pxttSweepClockwise, pxttSweepCounterClockwise, pxttStarburstClockwiseFromCenter,
  pxttRotationalRectangle, pxttRotationalStar, pxttSpeckledWipeFromLeft, pxttSpeckledWipeFromRight,
  pxttSpeckledWipeFromTop, pxttSpeckledWipeFromBottom, pxttPushLeftAndSlideOut, pxttPushRightAndSlideOut,
  pxttPushUpAndSlideOut, pxttPushDownAndSlideOut, pxttPushAndSqueezeLeft, pxttPushAndSqueezeRight,
  pxttPushAndSqueezeUp, pxttPushAndSqueezeDown, pxttHorizontalBlinds, pxttVerticalBlinds,
  pxttUnevenBlindsFromLeft, pxttUnevenBlindsFromRight, pxttUnevenBlindsFromTop, pxttUnevenBlindsFromBottom,
  pxttRectanglesFromTheLeft, pxttRectanglesFromTheRight, pxttRectanglesFromTheTop, pxttRectanglesFromTheBottom,
  pxttPanZoom
};
constexpr int PxTransitionTypeCount = 165;  // 0 .. pxttPanZoom

// Timing curves.
enum TPxTransitionCurve : uint8_t { pxtcLinear = 0, pxtcExponential = 1, pxtcLogarithmic = 2 };

// Progress (0..1024) for the fraction t of the duration, through a curve;
// t is clamped to 0..1 and the result to 0..1024 (unknown curves are linear).
int TransitionCurveProgress(uint8_t curve, double t);

// The identifier ("pxttCrossDissolve") of a value; "" past pxttPanZoom.
std::string TransitionIdentifier(int type);

// Seedable random numbers for the random effects (a 32-bit xorshift).
class TPxRandom {
public:
  explicit TPxRandom(uint32_t seed = 0x2545F491u) { Seed(seed); }
  void Seed(uint32_t seed) { FState = seed ? seed : 0x2545F491u; }
  // A number in 0 .. n - 1; 0 when n <= 1.
  int Below(int n);

private:
  uint32_t FState;
};

class TPxTransitionEffects {
public:
  using TClock = std::function<int64_t()>;

  // A borrowed view (may be null for frame drawing alone).
  explicit TPxTransitionEffects(TPxView* view);
  ~TPxTransitionEffects();
  TPxTransitionEffects(const TPxTransitionEffects&) = delete;
  TPxTransitionEffects& operator=(const TPxTransitionEffects&) = delete;

  // Starts a transition from startPicture to endPicture on the view: stops a
  // running one, draws both pictures at (0, 0) over the view's background on
  // client-size bitmaps, resets progress, effect state and tick count, locks
  // the view's updates and starts the timer. False (nothing started) for
  // pxttNone or pxttPanZoom (see StartPanZoom), a value past pxttPanZoom, no
  // view, or a view without area.
  bool Start(const TBitmap* startPicture, const TBitmap* endPicture, TPxTransitionType type, int durationMs,
             uint8_t curve = pxtcLinear, bool drawEnd = false);
  // Pan-and-zoom over a source picture (copied) from startRect to endRect.
  bool StartPanZoom(const TPxBitmap* source, const TRect& startRect, const TRect& endRect, int durationMs,
                    uint8_t curve = pxtcLinear, bool drawEnd = false);
  // Ends a running transition (nothing when idle).
  void Stop();
  // The timer tick.
  void Step();
  // Copies the frame onto the view's canvas at (0, 0).
  void DrawFrameToView();

  // --- frame drawing without a view or a timer
  // Prepares a w x h transition area: both pictures drawn at (0, 0) over the
  // background colour; the frame starts as the start picture. False for a
  // type outside 1..163 or a negative size.
  bool Load(const TBitmap* startPicture, const TBitmap* endPicture, TPxTransitionType type, int w, int h,
            TCanvasColor background);
  bool LoadPanZoom(const TPxBitmap* source, const TRect& startRect, const TRect& endRect, int w, int h,
                   TCanvasColor background);
  // Draws the frame for a progress (clamped to 0..1024) of the loaded type.
  void DrawFrame(int progress);
  TBitmap* Frame() { return &FFrame; }
  TBitmap* StartPicture() { return &FStart; }
  TBitmap* EndPicture() { return &FEnd; }

  // --- state
  bool Running() const { return FRunning; }
  int Progress() const { return FProgress; }
  TPxTransitionType TransitionType() const { return FType; }
  int Duration() const { return FDuration; }
  void SetDuration(int ms) { FDuration = ms; }
  uint8_t Curve() const { return FCurve; }
  bool DrawEnd() const { return FDrawEnd; }
  uint32_t TickCount() const { return FTickCount; }
  int AreaWidth() const { return FWidth; }
  int AreaHeight() const { return FHeight; }
  TTimer* Timer() { return FTimer.get(); }
  TPxView* View() { return FView; }

  // The clock (monotonic milliseconds); a steady clock at first.
  void SetClock(TClock clock);
  void SetSeed(uint32_t seed) { FRandom.Seed(seed); }
  TPxRandom& Random() { return FRandom; }

  // Paints the cleared pan-and-zoom frame (a page view paints its own
  // background); unset: filled with the background colour.
  std::function<void(TCanvas* canvas, int w, int h)> PaintBackground;

  std::function<void(TPxView* sender)> OnTransitionStop;
  std::function<void(TPxView* sender, int progress)> OnTransitionStep;

private:
  bool BeginRun(uint8_t curve, int durationMs, bool drawEnd);
  void Reset(int w, int h);
  void TakeRows();
  void CopyRows(TBitmap& from, int x1, int y1, int x2, int y2, int dx, int dy);
  void DrawEngineEffect(int p);
  void DrawPanZoom(int p);
  void Blend(int p, bool fromStart, bool toEnd);
  void CenteredStretch(TBitmap& picture, int p);
  void RedLineX(int x);
  void RedLineY(int y);

  TPxView* FView;
  TBitmap FStart, FEnd, FFrame;
  std::unique_ptr<TPxBitmap> FPanSource;
  std::vector<uint8_t*> FStartRows, FEndRows, FFrameRows;
  int FWidth = 0, FHeight = 0;
  bool FRunning = false;
  std::unique_ptr<TTimer> FTimer;
  int FProgress = 0;
  int FEffectState = 0;
  TPxTransitionType FType = pxttNone;
  int FDuration = 1000;
  int64_t FStartTime = 0;
  bool FDrawEnd = false;
  TRect FPanStart{}, FPanEnd{};
  uint8_t FCurve = pxtcLinear;
  uint32_t FTickCount = 0;
  TCanvasColor FBackground = 0;
  TClock FClock;
  TPxRandom FRandom;
  uint64_t FRunCount = 0;
  bool FInStep = false;
};
