// TImagoMView: selection, keys, mouse, wheel, scroll bars, drag and playback.
#include <QApplication>
#include <QCursor>
#include <algorithm>
#include <cmath>

#include "imaging/views/ImagoMView.h"

namespace {
// Sets a flag for the lifetime of the holder and restores it.
struct TFlagHolder {
  // The old value is saved before the new one is written, and the destructor puts it back on each
  // way out, early returns included. Nested holders on one flag unwind in reverse order. The flag
  // must outlive the holder, which keeps only a reference.
  TFlagHolder(bool& f, bool v) : F(f), Old(f) { F = v; }
  ~TFlagHolder() { F = Old; }
  bool& F;
  bool Old;
};
}  // namespace

// ---------------------------------------------------------------- events

void TImagoMView::DoViewChange(int code) {
  // Handlers hear only of changes made while FUserAction is set, which the mouse, wheel and key
  // handlers do for their own duration. Selection changes made from code outside them stay silent.
  if (FUserAction && OnViewChange) OnViewChange(this, code);
}
void TImagoMView::DoImageSelect(int index) {
  if (FUserAction && OnImageSelect) OnImageSelect(this, index);
}
void TImagoMView::DoImageDeselect(int index) {
  if (FUserAction && !FDestroying && OnImageDeselect) OnImageDeselect(this, index);
}

// ---------------------------------------------------------------- selection

int TImagoMView::GetMultiSelected(int i) const {
  return i >= 0 && i < MultiSelectedCount() ? FSelection[static_cast<size_t>(i)] : -1;
}
bool TImagoMView::IsSelected(int index) const {
  return std::find(FSelection.begin(), FSelection.end(), index) != FSelection.end();
}

// Out-of-range indexes are ignored, so passing -1 does not clear the selection. Choosing the
// current index again does nothing, except in multi mode, where SelectItem may toggle it.
void TImagoMView::SetSelectedIndex(int index) {
  if (FPlaying || index < 0 || index >= ImageCount()) return;
  if (index == FSelectedIndex && !FMultiMode) return;
  SelectItem(index);
  UpdateEx(false);
}

// Changes the selection without repainting, so callers follow with UpdateEx. FSelectionChanged
// tells MouseUp whether anything happened; it stays false when the index is refused.
void TImagoMView::SelectItem(int index) {
  FSelectionChanged = false;
  if (FPlaying || index < 0 || index >= ImageCount()) return;
  // The bitmap held for the previous selection goes back to the image list under ImagingLock
  // before FSelectedIndex moves on.
  if (FSelectedIndex >= 0 && FSelectedBitmap) {
    TLockGuard g(*ImagingLock);
    FImageList->Release(FSelectedBitmap, true);
    FSelectedBitmap = nullptr;
  }
  if (FEnableMultiSelect) {
    // Outside multi mode the new item replaces the whole selection, and each old item gets its
    // deselect event first.
    if (!FMultiMode) {
      for (int s : FSelection) DoImageDeselect(s);
      FSelection.clear();
      FSelectionChanged = true;
    } else if (IsSelected(index)) {
      // Toggling off leaves no current item even if others remain selected: {2, 5} with index 5
      // becomes {2} and FSelectedIndex becomes -1. Code that asks whether anything is selected
      // must therefore look at FSelection too.
      if (!FNoToggle) {
        DoImageDeselect(index);
        FSelection.erase(std::find(FSelection.begin(), FSelection.end(), index));
        FSelectedIndex = -1;
        FSelectionChanged = true;
        return;
      }
      // With FNoToggle set, the item is taken out and appended again below, which avoids a
      // duplicate and makes it the newest entry: {2, 5, 7} with index 5 becomes {2, 7, 5}.
      FSelection.erase(std::find(FSelection.begin(), FSelection.end(), index));
    }
    FSelection.push_back(index);
  }
  FSelectedIndex = index;
  FSelectedBitmap = nullptr;
  FSelectionChanged = true;
  CallChangeListeners();
  DoImageSelect(index);
}

// Empties the selection without repainting, so a caller can build a new one before a single
// update. FSelectedIndex is still needed to find the entry to release and to report, so it is
// reset last.
void TImagoMView::DeselectNoUpdate() {
  if (FSelectedIndex >= 0) {
    TLockGuard g(*ImagingLock);
    if (auto* it = Item(FSelectedIndex); it && it->Image && FSelectedBitmap) FImageList->ReleaseEntry(it->Image, true);
    FSelectedBitmap = nullptr;
  }
  if (FEnableMultiSelect) {
    for (int s : FSelection) DoImageDeselect(s);
    FSelection.clear();
  } else if (FSelectedIndex >= 0) {
    DoImageDeselect(FSelectedIndex);
  }
  FSelection.clear();
  FSelectedIndex = -1;
}

void TImagoMView::DeselectAll() {
  DeselectNoUpdate();
  UpdateEx(false);
}

void TImagoMView::SelectAll() {
  if (!FEnableMultiSelect || ImageCount() == 0) return;
  DeselectNoUpdate();
  // All but the last item are appended directly, and SelectItem then adds the last one and makes
  // it current. Multi mode keeps it from clearing the others. With four images, {0, 1, 2} becomes
  // {0, 1, 2, 3}.
  for (int i = 0; i < ImageCount() - 1; ++i) FSelection.push_back(i);
  {
    TFlagHolder m(FMultiMode, true);
    TFlagHolder t(FNoToggle, true);
    SelectItem(ImageCount() - 1);
  }
  UpdateEx(false);
}

// Adds the items between c and a but neither end: SelectAt passes the current item as c and
// selects a itself afterwards.
void TImagoMView::SelectRange(int c, int a) {
  if (c < 0) c = 0;
  const int cols = Columns();
  if ((MultiSelectionOptions & pxmoRegion) && cols > 0) {
    // Both ends are turned into row and column, and the rectangle they span is filled. With 5
    // columns, c = 1 and a = 13 give rows 0 to 2 and columns 1 to 3, so 2, 3, 6, 7, 8, 11 and 12
    // are added.
    const int r1 = std::min(c / cols, a / cols), r2 = std::max(c / cols, a / cols);
    const int c1 = std::min(c % cols, a % cols), c2 = std::max(c % cols, a % cols);
    for (int r = r1; r <= r2; ++r)
      for (int col = c1; col <= c2; ++col) {
        const int i = col + r * cols;
        // The last row may be partly filled, so a cell of the rectangle can lie past the last
        // image.
        if (i == c || i == a || i >= ImageCount() || IsSelected(i)) continue;
        FSelection.push_back(i);
        DoImageSelect(i);
      }
    return;
  }
  // Without the region option the run follows index order in either direction: 2 to 6 adds 3, 4,
  // 5, and 6 to 2 adds 5, 4, 3.
  const int step = a > c ? 1 : -1;
  for (int i = c + step; i != a; i += step) {
    if (IsSelected(i)) continue;
    FSelection.push_back(i);
    DoImageSelect(i);
  }
}

void TImagoMView::SelectAt(int x, int y, uint16_t shift) {
  // Ctrl or Shift switches multi mode on for this call only.
  TFlagHolder m(FMultiMode, FMultiMode || (shift & (ssCtrl | ssShift)) != 0);
  const int a = ImageAt(x, y);
  if (a < 0) return;
  // The current item is the fixed end of a Shift range, so it must be read, and the range filled,
  // before SelectItem makes the clicked item current.
  const int c = FSelectedIndex;
  if (((shift & ssShift) && a != c) && FMultiMode && FEnableMultiSelect) SelectRange(c, a);
  SelectItem(a);
  if (FVisibleSelection) UpdateEx(false);
  CallChangeListeners();
}

// ---------------------------------------------------------------- mouse

void TImagoMView::MouseDown(TMouseButton button, uint16_t shift, int x, int y) {
  TFlagHolder ua(FUserAction, true);
  TPxViewControl::MouseDown(button, shift, x, y);
  // DblClick leaves this flag behind so that the next press is swallowed and neither selects nor
  // starts a drag.
  if (FDoubleClick) {
    FDoubleClick = false;
    return;
  }
  setFocus();
  // MouseMove and MouseUp compute scrolling from this press point and view origin, not from the
  // previous move, so rounding or clamping never accumulates.
  FPressX = x, FPressY = y, FPressViewX = FViewX, FPressViewY = FViewY;
  FPressItem = FLastOver = ImageAt(x, y);
  FRangeByDrag = false;
  FSelectionChanged = false;
  FMouseDown = true;
  if ((MultiSelectionOptions & pxmoSelectOnMouseUp) || (button != mbLeft && button != mbRight) ||
      !(FMouseInteract & mmiSelect) || FPlaying)
    return;
  // A Shift press rebuilds the range from FAnchor, which it does not move, so a range can shrink
  // as well as grow. With linear ranges and anchor 2, Shift on 6 gives 2 to 6, and Shift on 4
  // after that gives 2 to 4. An anchor that is no longer valid falls back to item 0.
  if ((shift & ssShift) && FEnableMultiSelect) {
    DeselectNoUpdate();
    {
      TFlagHolder m(FMultiMode, false);
      TFlagHolder t(FNoToggle, true);
      SelectItem(FAnchor >= 0 && FAnchor < ImageCount() ? FAnchor : 0);
    }
    TFlagHolder t(FNoToggle, true);
    SelectAt(x, y, shift);
    FRangeByDrag = true;
  } else if (FPressItem >= 0 && IsSelected(FPressItem)) {
    // Pressing a selected item leaves the selection alone, so a whole group can be dragged. If no
    // drag follows, MouseUp sees FSelectionChanged still false and selects then: a plain click on
    // 5 in {2, 5, 7} leaves {5}.
    FAnchor = FPressItem;
  } else {
    FAnchor = FPressItem;
    SelectAt(x, y, shift);
  }
}

void TImagoMView::MouseMove(uint16_t shift, int x, int y) {
  TFlagHolder ua(FUserAction, true);
  TPxViewControl::MouseMove(shift, x, y);
  if (!FMouseDown) return;
  if (FDragPending && !FDragging) {
    // Movement along either axis is enough. With a threshold of 5, a press at x = 100 becomes a
    // drag at 105 or 95, not at 104.
    if (std::abs(x - FPressX) >= FDragThreshold || std::abs(y - FPressY) >= FDragThreshold) {
      FDragPending = false;
      FDragging = true;
      if (OnStartDrag) OnStartDrag(this);
    }
  }
  if (FDragging) return;
  if ((FMouseInteract & mmiSelect) && FEnableMultiSelect && !FPlaying) {
    const int over = ImageAt(x, y);
    // The range is rebuilt only when the pointer reaches a different item. Starting again from the
    // pressed item each time drops items the pointer has moved back from; the forced ssShift makes
    // SelectAt fill the span.
    if (over >= 0 && over != FLastOver) {
      FLastOver = over;
      DeselectNoUpdate();
      {
        TFlagHolder m(FMultiMode, false);
        TFlagHolder t(FNoToggle, true);
        SelectItem(FPressItem >= 0 ? FPressItem : 0);
      }
      TFlagHolder t(FNoToggle, true);
      SelectAt(x, y, static_cast<uint16_t>(shift | ssShift));
      FRangeByDrag = true;
    }
  }
  if (FMouseInteract & mmiScroll) {
    // The view moves against the pointer, so the content follows it: view 50, press at 100 and
    // pointer at 80 give view 70.
    SetViewXY(FPressViewX + FPressX - x, FPressViewY + FPressY - y);
    DoViewChange(0);
  }
}

void TImagoMView::MouseUp(TMouseButton button, uint16_t shift, int x, int y) {
  TFlagHolder ua(FUserAction, true);
  TPxViewControl::MouseUp(button, shift, x, y);
  if (!FMouseDown) return;
  FMouseDown = false;
  // This comes before the button test, so releasing any button ends a running drag, and the
  // release does not alter the selection.
  if (FDragging) {
    EndDragging();
    return;
  }
  FDragPending = false;
  if (FPlaying || button != mbLeft) return;
  if (MultiSelectionOptions & pxmoSelectOnMouseUp) {
    // A range already swept out by MouseMove is kept; selecting here would replace it with the
    // single item under the pointer.
    if (!FRangeByDrag && (FMouseInteract & mmiSelect)) SelectAt(x, y, shift);
  } else if (!FSelectionChanged && (FMouseInteract & mmiSelect)) {
    SelectAt(x, y, shift);
  }
  if (FMouseInteract & mmiScroll) SetViewXY(FPressViewX + FPressX - x, FPressViewY + FPressY - y);
}

void TImagoMView::DblClick() {
  TPxViewControl::DblClick();
  FDoubleClick = true;
  if (OnDblClick) OnDblClick(this);
}

bool TImagoMView::MouseWheel(uint16_t shift, int delta, int x, int y) {
  (void)shift, (void)x, (void)y;
  TFlagHolder ua(FUserAction, true);
  FWheelAccum += delta;
  bool moved = false;
  // A wheel notch is 120 units, and finer devices send less, so the remainder is carried over. Two
  // deltas of 80 give one step and leave 40. Positive deltas move the view up.
  while (std::abs(FWheelAccum) >= 120) {
    const int step = FThumbHeight + FVertBorder;
    if (FWheelAccum > 0) {
      SetViewY(FViewY - step);
      FWheelAccum -= 120;
    } else {
      SetViewY(FViewY + step);
      FWheelAccum += 120;
    }
    moved = true;
  }
  if (moved) DoViewChange(0);
  return true;
}

void TImagoMView::Scroll(int bar, int code, int position) {
  const bool vert = bar == SB_VERT;
  TPxScrollBarParams& p = vert ? VertScrollBarParams : HorzScrollBarParams;
  // A negative LineStep or PageStep selects the default: one thumbnail plus its border for a line,
  // the client size for a page.
  const int line = p.LineStep >= 0 ? p.LineStep : vert ? FThumbHeight + FVertBorder : FThumbWidth + FHorizBorder;
  const int page = p.PageStep >= 0 ? p.PageStep : vert ? ClientHeight() : ClientWidth();
  int v = vert ? FViewY : FViewX;
  const double scale = vert ? FVScale : FHScale;
  switch (code) {
    case SB_LINEUP: v -= line; break;
    case SB_LINEDOWN: v += line; break;
    case SB_PAGEUP: v -= page; break;
    case SB_PAGEDOWN: v += page; break;
    case SB_THUMBPOSITION: v = static_cast<int>(std::lround(position * scale)); break;
    case SB_THUMBTRACK:
      // With ThumbTracking off, v keeps the current position and the view waits for
      // SB_THUMBPOSITION. The scale turns bar units into view units: position 40 at 2.5 gives 100.
      if (p.ThumbTracking) v = static_cast<int>(std::lround(position * scale));
      break;
    case SB_TOP: v = 0; break;
    case SB_BOTTOM: v = vert ? MaxViewY() : MaxViewX(); break;
    default: break;
  }
  if (vert)
    SetViewY(v);
  else
    SetViewX(v);
  DoViewChange(0);  // outside a user action: no OnViewChange
}

// ---------------------------------------------------------------- keys

void TImagoMView::ScrollIntoView(int kind, int index) {
  auto* it = Item(index);
  if (!it || IsImageVisible(index) == 2) return;
  const int cw = ClientWidth(), ch = ClientHeight();
  switch (kind) {
    case 0: SetViewXY(it->X - FHorizBorder, it->Y - FVertBorder); break;
    case 1:
      SetViewXY(it->X + FThumbWidth + FHorizBorder - cw, it->Y + FThumbHeight + FVertBorder - ch);
      break;
    case 2:
    case 7:
      SetViewY(it->Y - FVertBorder);
      // The horizontal position is touched only if the vertical move did not bring the image fully
      // into view.
      if (IsImageVisible(index) != 2) SetViewX(it->X - FHorizBorder);
      break;
    case 4: SetViewXY(0, 0); break;
    default:
      SetViewY(it->Y + FThumbHeight + FVertBorder - ch);
      if (IsImageVisible(index) != 2) SetViewX(it->X + FThumbWidth + FHorizBorder - cw);
      break;
  }
}

void TImagoMView::MoveSelection(int kind) {
  const int n = ImageCount();
  if (n == 0) return;
  const int cols = std::max(1, Columns());
  // A page is the columns times the whole rows that fit, at least one of each. Height 620, border
  // 4 and thumbnail height 100 give 616 / 104 = 5 rows, so 6 columns make a page of 30.
  const int page = std::max(1, Columns()) * std::max(1, (ClientHeight() - FVertBorder) / (FVertBorder + FThumbHeight));
  const int cur = FSelectedIndex;
  int target = cur;
  switch (kind) {
    case 0:
      // Moving left from item 0 gives -1, and moving right from the last gives n. SetSelectedIndex
      // refuses both, so the selection stops at the ends instead of wrapping.
      if (cur >= 0) target = cur - 1;
      break;
    case 1: target = cur + 1; break;
    case 2:
      if (cur >= 0) target = FGridWidth != 0 ? std::max(cur - cols, 0) : cur - 1;
      break;
    case 3: target = FGridWidth != 0 ? std::min(cur + cols, n - 1) : cur + 1; break;
    case 4: target = 0; break;
    case 5: target = n - 1; break;
    case 6: target = std::min(cur + page, n - 1); break;
    case 7:
      if (cur >= 0) target = std::max(cur - page, 0);
      break;
    default: return;
  }
  SetSelectedIndex(target);
  // Uses FSelectedIndex, not target, because the target may have been refused; the current item is
  // then still brought into view.
  ScrollIntoView(kind, FSelectedIndex);
}

void TImagoMView::KeyDown(int& key, uint16_t shift) {
  TFlagHolder ua(FUserAction, true);
  TPxViewControl::KeyDown(key, shift);
  if (FPlaying || !(FKeyInteract & mkiMoveSelected)) return;
  const bool multi = FEnableMultiSelect && (shift & (ssCtrl | ssShift));
  TFlagHolder m(FMultiMode, FMultiMode || multi);
  // Ctrl or Shift with a movement key only adds items. From {3}, Shift with Right gives {3, 4},
  // and Shift with Left then goes back to 3 without deselecting it.
  TFlagHolder t(FNoToggle, FNoToggle || multi);
  int kind = -1;
  switch (key) {
    case VK_PRIOR: kind = 7; break;
    case VK_NEXT: kind = 6; break;
    case VK_END: kind = 5; break;
    case VK_HOME: kind = 4; break;
    case VK_LEFT: kind = 0; break;
    case VK_UP: kind = 2; break;
    case VK_RIGHT: kind = 1; break;
    case VK_DOWN: kind = 3; break;
    default: return;
  }
  MoveSelection(kind);
  DoViewChange(0);
  UpdateEx(false);
}

// ---------------------------------------------------------------- drag

bool TImagoMView::StartDragging(bool immediate, int threshold) {
  // Nothing to drag without a selection.
  if (FSelectedIndex < 0 && FSelection.empty()) return false;
  FDragThreshold = std::max(0, threshold);
  if (immediate) {
    FDragging = true;
    FDragPending = false;
    if (OnStartDrag) OnStartDrag(this);
  } else {
    // A delayed drag needs a button already down, since MouseMove measures the threshold from that
    // press.
    if (!FMouseDown) return false;
    FDragPending = true;
  }
  return FDragging || FDragPending;
}

void TImagoMView::EndDragging() {
  if (!FDragging) {
    FDragPending = false;
    return;
  }
  // Both flags are cleared before any handler runs, so a nested call to EndDragging or CancelDrag
  // does nothing.
  FDragging = false;
  FDragPending = false;
  const QPoint global = QCursor::pos();
  TImagoMView* target = nullptr;
  int tx = 0, ty = 0;
  // Climbs from the widget under the cursor to the nearest view of this type, which may be the
  // source itself. Only that view is asked, and without an OnDragOver handler that accepts, there
  // is no drop. OnEndDrag then receives a null target and 0, 0.
  for (QWidget* w = QApplication::widgetAt(global); w; w = w->parentWidget())
    if (auto* g = qobject_cast<TImagoMView*>(w)) {
      const QPoint local = g->mapFromGlobal(global);
      bool accept = false;
      if (g->OnDragOver) g->OnDragOver(g, this, local.x(), local.y(), accept);
      if (accept) {
        target = g;
        tx = local.x();
        ty = local.y();
      }
      break;
    }
  if (target && target->OnDragDrop) target->OnDragDrop(target, this, tx, ty);
  if (OnEndDrag) OnEndDrag(this, target, tx, ty);
}

void TImagoMView::CancelDrag() {
  if (!FDragging && !FDragPending) return;
  FDragging = false;
  FDragPending = false;
  if (OnEndDrag) OnEndDrag(this, nullptr, 0, 0);
}

// ---------------------------------------------------------------- playback

void TImagoMView::SetPlaying(bool on) {
  if (on == FPlaying) return;
  if (on) {
    // The display mode and selection must be saved first, because DeselectAll and PlayFrame
    // overwrite them.
    FSavedDisplayMode = FDisplayMode;
    FSavedSelected = FSelectedIndex;
    DeselectAll();
    FPlaying = true;
    FFrame = 0;
    PlayFrame();
  } else {
    // FPlaying is cleared first so that PlayFrame only stops the timer and SetSelectedIndex, which
    // refuses to work during playback, can restore the saved item.
    FPlaying = false;
    PlayFrame();
    FDisplayMode = FSavedDisplayMode;
    Update();
    if (FSavedSelected >= 0 && FSavedSelected < ImageCount()) SetSelectedIndex(FSavedSelected);
  }
}

void TImagoMView::PlayFrame() {
  // Guards against re-entry while Update, Repaint or a change listener is running.
  if (FInPlayFrame || FDestroying) return;
  FInPlayFrame = true;
  FPlayTimer->SetEnabled(false);
  if (FPlaying) {
    if (FDisplayMode != mdSingle) {
      FDisplayMode = mdSingle;
      Update();
    }
    const int n = ImageCount();
    FFrame = std::min(FFrame, n - 1);
    if (n > 0) {
      Repaint();
      // FFrame moves on before the timer is set, so the index just painted is kept to look up its
      // own delay. Three images run 0, 1, 2, 0, with the listeners called at each wrap.
      const int shown = FFrame;
      if (FFrame >= n - 1) {
        FFrame = 0;
        CallChangeListeners();
      } else {
        ++FFrame;
      }
      // The floor of 10 keeps a zero or tiny delay from firing the timer without pause.
      FPlayTimer->SetInterval(std::max(GetImageDelay(shown), 10));
      FPlayTimer->SetEnabled(true);
    }
  }
  FInPlayFrame = false;
}
