// TPxViewControl: the window of every view. The page view and the thumbnail
// grid derive from it; it is a TCustomControl (one QWidget) and a TPxView
// (the interface the I/O and processing components follow through change
// listeners; see imaging/io/PxView.h), and it serves the model's scroll-bar
// calls (TPxScrollBarHost) with its own scroll bars.
//
// It adds the base view's published state: Background (button face at
// first), BorderStyle (bsSingle) and Ctl3D (on) - changing either re-creates
// the window (WindowHandle changes; a page view notices at its next paint) -
// OnMouseEnter/OnMouseLeave, and the cursor helpers of the page views
// (SetViewCursor, ShowTemporaryCursor, RestoreCursor, and the Shift-held
// add-to-selection cursors).
//
// Also here: TPxScrollBarParams and TPxMouseWheelParams, the plain parameter
// objects a view owns.
//
// Ownership: Qt's parent owns the control; a control made without a parent
// belongs to its creator. Threads: user-interface thread only, except
// PostMessage (TPxView's), which any thread may call.
#pragma once

#include <functional>

#include "imaging/io/PxView.h"
#include "imaging/model/PxPlatform.h"
#include "platform/gui/Application.h"
#include "platform/gui/Controls.h"

struct TPxScrollBarParams {
  int LineStep = -1;  // -1: one image pixel at the current zoom
  int PageStep = -1;  // -1: the client size
  bool ThumbTracking = true;
};

// Which scroll bars a view shows (the page view and the thumbnail grid).
enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TPxMouseWheelAction : uint8_t { pxwaNone, pxwaScroll, pxwaZoom };
enum TPxMouseWheelStepKind : uint8_t { pxwsAbsolute, pxwsPercentage };
struct TPxMouseWheelParams {
  bool Reverse = false;
  TPxMouseWheelAction Action = pxwaZoom;
  TPxMouseWheelStepKind StepKind = pxwsPercentage;
  int Step = 8;
  bool ZoomAtMouse = false;
};

class TPxViewControl : public TCustomControl, public TPxView, public TPxScrollBarHost {
  Q_OBJECT
public:
  explicit TPxViewControl(QWidget* parent = nullptr);
  ~TPxViewControl() override;

  using TPxView::PostMessage;
  using TCustomControl::EnableScrollBar;
  using TCustomControl::SetScrollInfo;
  using TCustomControl::SetScrollPos;
  using TCustomControl::ShowScrollBar;

  TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle style);
  bool Ctl3D() const { return FCtl3D; }
  void SetCtl3D(bool on);
  bool ParentCtl3D() const { return FParentCtl3D; }
  void SetParentCtl3D(bool on) { FParentCtl3D = on; }

  TCanvas* ViewCanvas() override { return Canvas(); }
  void SetBackground(TColor color) override;
  void Update() override { Invalidate(); }

  // The cursor the view shows by choice (its published Cursor).
  int ViewCursor() const { return FUserCursor; }
  void SetViewCursor(int number);
  // Only for a view that has an owner: shows a cursor without changing the
  // chosen one; RestoreCursor shows the chosen one again.
  void ShowTemporaryCursor(int number);
  void RestoreCursor();
  // With Shift held, 1785 shows as 1791 and 1793 as 1794 (add to selection).
  bool ShiftAddsSelection() const { return FShiftAddsSelection; }
  void SetShiftAddsSelection(bool on) { FShiftAddsSelection = on; }

  std::function<void(TPxViewControl*)> OnMouseEnter;
  std::function<void(TPxViewControl*)> OnMouseLeave;

  // TPxScrollBarHost: bar 0 horizontal, 1 vertical, 3 both; flat bars look
  // like the others here.
  bool SetScrollRange(int bar, int min, int max, bool redraw, bool flat) override;
  int SetScrollInfo(int bar, const TPxScrollInfo& info, bool redraw, bool flat) override;
  int SetScrollPos(int bar, int position, bool redraw, bool flat) override;
  bool EnableScrollBar(int bar, int arrows, bool flat) override;
  bool ShowScrollBar(int bar, bool show, bool flat) override;

protected:
  void MouseEnter() override;
  void MouseLeave() override;
  void KeyDown(int& key, uint16_t shift) override;
  void KeyUp(int& key, uint16_t shift) override;
  void HandleMessage(unsigned msg, intptr_t wParam, intptr_t lParam) override;
  void Paint() override;

private:
  void ApplyBorder();
  TBorderStyle FBorderStyle = bsSingle;
  bool FCtl3D = true;
  bool FParentCtl3D = true;
  int FUserCursor = crDefault;
  bool FShiftAddsSelection = false;
};
