/*
 * Puts the window side of a view together: a border whose width follows two style settings, a
 * solid background, cursor switching while Shift is held, and scroll-bar requests passed on to the
 * control base class. Style setters go through ApplyBorder and then re-create the window.
 * FUserCursor holds the chosen cursor, so that a temporary one can be undone. The scroll methods
 * ignore their redraw and flat arguments.
 */
#include "imaging/views/PxViewControl.h"

#include "imaging/views/PxViewModule.h"
#include "platform/gui/Application.h"

TPxViewControl::TPxViewControl(QWidget* parent) : TCustomControl(parent) {
  setAttribute(Qt::WA_Hover);
  // The field defaults are single and 3-D, so a new view starts with a border width of 2.
  ApplyBorder();
}

TPxViewControl::~TPxViewControl() = default;

void TPxViewControl::ApplyBorder() {
  // A single border is the sunken client edge with the 3-D look, else a line.
  SetBorderWidth(FBorderStyle == bsSingle ? (FCtl3D ? 2 : 1) : 0);
}

void TPxViewControl::SetBorderStyle(TBorderStyle style) {
  // Re-creating the window changes its handle, so an unchanged style must not get that far.
  if (style == FBorderStyle) return;
  FBorderStyle = style;
  ApplyBorder();
  RecreateWnd();
}

void TPxViewControl::SetCtl3D(bool on) {
  if (on == FCtl3D) return;
  FCtl3D = on;
  // An explicit choice clears the parent flag, but setting the value already held returns before
  // this.
  FParentCtl3D = false;
  ApplyBorder();
  RecreateWnd();
}

void TPxViewControl::SetBackground(TColor color) {
  TPxView::SetBackground(color);
  Invalidate();
}

void TPxViewControl::SetViewCursor(int number) {
  FUserCursor = number;
  SetCursorNumber(number);
}

void TPxViewControl::ShowTemporaryCursor(int number) {
  if (!parentWidget()) return;
  SetCursorNumber(number);
}

void TPxViewControl::RestoreCursor() {
  if (!parentWidget()) return;
  SetCursorNumber(FUserCursor);
}

void TPxViewControl::MouseEnter() {
  if (OnMouseEnter) OnMouseEnter(this);
}

void TPxViewControl::MouseLeave() {
  if (OnMouseLeave) OnMouseLeave(this);
}

void TPxViewControl::KeyDown(int& key, uint16_t shift) {
  if ((shift & ssShift) && FShiftAddsSelection) {
    // While the key repeats, the add form is already showing, so neither test matches and nothing
    // changes.
    if (CursorNumber() == crViewDefault) ShowTemporaryCursor(crViewDefaultAdd);
    else if (CursorNumber() == crViewCross2) ShowTemporaryCursor(crViewCross2Add);
  }
  TCustomControl::KeyDown(key, shift);
}

void TPxViewControl::KeyUp(int& key, uint16_t shift) {
  // Releasing another key while Shift is still down keeps the add cursor.
  if (!(shift & ssShift)) RestoreCursor();
  TCustomControl::KeyUp(key, shift);
}

void TPxViewControl::HandleMessage(unsigned msg, intptr_t wParam, intptr_t lParam) {
  TPxView::HandleMessage(msg, wParam, lParam);
}

void TPxViewControl::Paint() {
  // The base view shows its background; the page view and the grid paint
  // their own content.
  TCanvas* c = Canvas();
  c->Brush().Color = Background();
  c->Brush().Style = bsSolid;
  c->FillRect({0, 0, ClientWidth(), ClientHeight()});
  TCustomControl::Paint();
}

bool TPxViewControl::SetScrollRange(int bar, int min, int max, bool, bool) {
  for (int b : {SB_HORZ, SB_VERT})
    if (bar == b || bar == SB_BOTH) {
      // Starts from the bar's current state, so its page size and position are handed back with
      // the new range.
      TScrollInfo s = GetScrollInfo(b);
      s.Min = min;
      s.Max = max;
      TCustomControl::SetScrollInfo(b, s);
    }
  return true;
}

int TPxViewControl::SetScrollInfo(int bar, const TPxScrollInfo& info, bool, bool) {
  int pos = 0;
  for (int b : {SB_HORZ, SB_VERT})
    if (bar == b || bar == SB_BOTH) {
      TScrollInfo s = GetScrollInfo(b);
      // Mask bits select the range (1), page (2) and position (4); a mask of 6 leaves Min and Max
      // alone.
      if (info.Mask & 1) s.Min = info.Min, s.Max = info.Max;
      if (info.Mask & 2) s.Page = static_cast<int>(info.Page);
      if (info.Mask & 4) s.Pos = info.Pos;
      TCustomControl::SetScrollInfo(b, s);
      // Read back from the bar, not taken from info. With SB_BOTH the vertical bar comes last, so
      // its position is returned.
      pos = GetScrollInfo(b).Pos;
    }
  return pos;
}

int TPxViewControl::SetScrollPos(int bar, int position, bool, bool) {
  // The result is a single old position, so SB_BOTH moves nothing and returns 0.
  if (bar != SB_HORZ && bar != SB_VERT) return 0;
  const int old = GetScrollInfo(bar).Pos;
  TCustomControl::SetScrollPos(bar, position);
  return old;
}

bool TPxViewControl::EnableScrollBar(int bar, int arrows, bool) {
  // arrows 0 enables both arrows, 3 disables both.
  TCustomControl::EnableScrollBar(bar, arrows != 3);
  return true;
}

bool TPxViewControl::ShowScrollBar(int bar, bool show, bool) {
  TCustomControl::ShowScrollBar(bar, show);
  return true;
}
