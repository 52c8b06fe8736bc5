/*
 * Forwards scroll-bar requests to a host object, fills, tests and copies 8-bit colour tables, and
 * turns images upright in place. The functions stand alone, and a null window, bitmap or image
 * makes them do nothing or return false or 0. The one piece of shared state is CosineRamp, which
 * holds zeros until BuildCosineRamp has run, so the ramp must be built before a blend reads it.
 */
#include "imaging/model/PxPlatform.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>

#include "imaging/model/PxBitmap.h"
#include "imaging/proc/PxRotate.h"
#include "platform/core/Graphics.h"

int CosineRamp[256];

bool ScrollBarSetRange(TPxScrollBarHost* window, int bar, int min, int max, bool redraw, bool flat) {
  return window && window->SetScrollRange(bar, min, max, redraw, flat);
}
int ScrollBarSetInfo(TPxScrollBarHost* window, int bar, const TPxScrollInfo& info, bool redraw, bool flat) {
  return window ? window->SetScrollInfo(bar, info, redraw, flat) : 0;
}
int ScrollBarSetPage(TPxScrollBarHost* window, int bar, int page, bool redraw, bool flat) {
  TPxScrollInfo info;
  info.Mask = SIF_PAGE_ONLY;
  info.Page = static_cast<uint32_t>(page);
  return ScrollBarSetInfo(window, bar, info, redraw, flat);
}
int ScrollBarSetPos(TPxScrollBarHost* window, int bar, int position, bool redraw, bool flat) {
  return window ? window->SetScrollPos(bar, position, redraw, flat) : 0;
}
bool ScrollBarEnable(TPxScrollBarHost* window, int bar, int arrows, bool flat) {
  return window && window->EnableScrollBar(bar, arrows, flat);
}
bool ScrollBarShow(TPxScrollBarHost* window, int bar, bool show, bool flat) {
  return window && window->ShowScrollBar(bar, show, flat);
}

void SetGrayPalette(TBitmap* bitmap) {
  if (!bitmap || bitmap->PixelFormat() != pf8bit) return;
  TRGBQuad ramp[256];
  for (int i = 0; i < 256; ++i) ramp[i].rgbRed = ramp[i].rgbGreen = ramp[i].rgbBlue = static_cast<uint8_t>(i);
  bitmap->SetColorTable(0, 256, ramp);
}

bool IsGrayColorTable(TBitmap* bitmap) {
  if (!bitmap) return false;
  const int n = bitmap->ColorTableCount();
  for (int i = 0; i < n; ++i) {
    const TRGBQuad q = bitmap->GetColor(i);
    if (q.rgbRed != i || q.rgbGreen != i || q.rgbBlue != i) return false;
  }
  return true;
}

void CopyColorTableToPalette(TBitmap* bitmap, TPxBitmap* image) {
  if (!bitmap || !image || bitmap->PixelFormat() != pf8bit || image->PixelFormat() != px8p) return;
  const int n = bitmap->ColorTableCount();
  // The shorter of the two tables ends the copy; palette entries past it keep their colours.
  for (int i = 0; i < n && i < image->PaletteCount(); ++i) {
    const TRGBQuad q = bitmap->GetColor(i);
    image->SetPaletteColor(i, PackRGBColor(MakeRGBColor(q.rgbRed, q.rgbGreen, q.rgbBlue)));
  }
}

void ApplyExifOrientation(TPxBitmap* image, int orientation) {
  if (!image || image->IsEmpty()) return;
  const TRGBColor black{};
  // Angles turn counter-clockwise; FlipBitmap direction 0 mirrors left-right.
  switch (orientation) {
    case 2: FlipBitmap(image, 0); break;
    case 3:
      // Two mirrors make the half turn: the pixel at (0, 0) goes to (0, H-1) and then to (W-1,
      // H-1).
      FlipBitmap(image, 1);
      FlipBitmap(image, 0);
      break;
    case 4: FlipBitmap(image, 1); break;
    case 5:  // transpose: a clockwise quarter turn, then a mirror
      // The clockwise turn takes (x, y) to (H-1-y, x) and the mirror takes that to (y, x).
      // Mirroring first would give the transverse instead.
      RotateBitmap(image, -90, false, black);
      FlipBitmap(image, 0);
      break;
    case 6: RotateBitmap(image, -90, false, black); break;
    case 7:  // transverse: a counter-clockwise quarter turn, then a mirror
      RotateBitmap(image, 90, false, black);
      FlipBitmap(image, 0);
      break;
    case 8: RotateBitmap(image, 90, false, black); break;
    default: break;
  }
}

bool IsRemoteSession() {
  if (std::getenv("SSH_CONNECTION") || std::getenv("SSH_CLIENT")) return true;
  // An X display with a host name before the colon is reached over the network.
  const char* display = std::getenv("DISPLAY");
  if (display && *display && display[0] != ':') {
    const std::string d = display;
    // For "localhost:10.0", as SSH forwarding sets it, the host is "localhost" and counts as
    // remote; "unix:0" and socket paths starting with "/" are local.
    const std::string host = d.substr(0, d.find(':'));
    if (!host.empty() && host != "unix" && host.rfind("/", 0) != 0) return true;
  }
  return false;
}

void BuildCosineRamp() {
  // The ends are 0 at i = 0 and 128 at i = 255, so two entries add up to 256 at most.
  for (int i = 0; i < 256; ++i)
    CosineRamp[i] = static_cast<int>(std::nearbyint(64.0 - 64.0 * std::cos(i * std::numbers::pi / 255.0)));
}
