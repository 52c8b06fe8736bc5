// The views' process-wide state: screen and system metrics taken once at
// start-up, the shared inverting pen, and the 33 numbered view cursors.
//
// InitViewModule runs once (later calls do nothing) on the user-interface
// thread after the application object exists and before the main window is
// made; the metrics do not follow later display changes. It also makes the
// image model resolve system colours through the application palette. The cursors are
// installed in the screen's cursor list (TScreen) under their numbers and
// stay for the life of the process; LoadViewCursors may run again (each page
// view calls it) and replaces the entries with equal cursors.
//
// ScreenDpiX/ScreenDpiY and DefaultDpiX/DefaultDpiY live with the view
// interface (imaging/io/PxView.h) so that the I/O side reads them too.
#pragma once

#include <string>

#include "platform/core/Canvas.h"

extern int ScreenBitsPerPixel;
extern bool RemoteDesktop;
extern bool HasMMX;
extern int EdgeWidth, EdgeHeight;        // 3-D edge
extern int BorderWidth, BorderHeight;    // thin border
extern int HScrollBarHeight, VScrollBarWidth;
// Smallest zoom (per cent) at which the page view draws its pixel grid.
constexpr int GridMinZoom = 400;
// A solid pen of width 1 in inverting mode.
extern TPen InvertPen;

void InitViewModule();
void FinalizeViewModule();

// Cursor numbers and their picture names.
constexpr int ViewCursorFirst = 1778;
constexpr int ViewCursorCount = 33;
// The picture name of a cursor number (empty outside 1778..1810).
std::string ViewCursorResource(int number);
// Roles the views give some numbers.
enum : int {
  crViewZoomOut = 1778, crViewZoomIn = 1779, crViewDefault = 1785, crViewHand = 1782, crViewPen = 1783,
  crViewCross1 = 1784, crViewResizeNWSE = 1786, crViewResizeNS = 1787, crViewResizeNESW = 1788,
  crViewResizeWE = 1789, crViewMove = 1790, crViewDefaultAdd = 1791, crViewCross2 = 1793, crViewCross2Add = 1794
};
// Installs the 33 cursors in the screen's list (pictures drawn here).
void LoadViewCursors();
