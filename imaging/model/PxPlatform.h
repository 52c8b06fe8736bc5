// The image model's small bridges to the platform: scroll-bar calls routed
// to plain or flat scroll bars, colour tables of 8-bit system bitmaps,
// turning an image upright from its Exif orientation, the remote-session
// test and the cosine ramp used by image rendering.
#pragma once

#include <cstdint>

class TBitmap;
class TPxBitmap;

// Scroll-bar record (the platform's SCROLLINFO, 28 bytes).
struct TPxScrollInfo {
  uint32_t Size = 28;
  uint32_t Mask = 0;  // 1 range, 2 page, 4 position, 16 track position
  int32_t Min = 0;
  int32_t Max = 0;
  uint32_t Page = 0;
  int32_t Pos = 0;
  int32_t TrackPos = 0;
};
constexpr uint32_t SIF_PAGE_ONLY = 2;

// A window's scroll bars as the views reach them; the user-interface layer
// implements it over its own scroll bars. bar: 0 horizontal, 1 vertical,
// 3 both. flat selects the flat scroll bars where the platform has them.
class TPxScrollBarHost {
public:
  virtual ~TPxScrollBarHost() = default;
  virtual bool SetScrollRange(int bar, int min, int max, bool redraw, bool flat) = 0;
  virtual int SetScrollInfo(int bar, const TPxScrollInfo& info, bool redraw, bool flat) = 0;
  virtual int SetScrollPos(int bar, int position, bool redraw, bool flat) = 0;
  virtual bool EnableScrollBar(int bar, int arrows, bool flat) = 0;
  virtual bool ShowScrollBar(int bar, bool show, bool flat) = 0;
};

bool ScrollBarSetRange(TPxScrollBarHost* window, int bar, int min, int max, bool redraw, bool flat);
int ScrollBarSetInfo(TPxScrollBarHost* window, int bar, const TPxScrollInfo& info, bool redraw, bool flat);
// ScrollBarSetInfo with only the page set.
int ScrollBarSetPage(TPxScrollBarHost* window, int bar, int page, bool redraw, bool flat);
int ScrollBarSetPos(TPxScrollBarHost* window, int bar, int position, bool redraw, bool flat);
bool ScrollBarEnable(TPxScrollBarHost* window, int bar, int arrows, bool flat);
bool ScrollBarShow(TPxScrollBarHost* window, int bar, bool show, bool flat);

// Sets the 256-entry colour table of an 8-bit bitmap to the gray ramp.
void SetGrayPalette(TBitmap* bitmap);
// True when every colour-table entry i of the bitmap is (i, i, i).
bool IsGrayColorTable(TBitmap* bitmap);
// For an 8-bit bitmap and a px8p image: palette entry i = colour-table entry i.
void CopyColorTableToPalette(TBitmap* bitmap, TPxBitmap* image);

// Turns an image upright from an Exif orientation (1 to 8; other values do
// nothing): 2 mirror, 3 half turn, 4 flip, 5 transpose, 6 quarter turn
// clockwise, 7 transverse, 8 quarter turn counter-clockwise.
void ApplyExifOrientation(TPxBitmap* image, int orientation);

// True when the program runs in a remote desktop session (SSH with X
// forwarding or an X server reached over the network).
bool IsRemoteSession();

// Entry i = round(64 - 64 cos(i pi / 255)), 0 to 128; built at start-up.
extern int CosineRamp[256];
void BuildCosineRamp();
