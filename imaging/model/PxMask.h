// TPxMask: selection values over an image of the same size. 1 bit per pixel
// for plain selections (selected or not), 8 bits where a selection has a
// strength or the mask carries transparency (0 not selected / transparent,
// 255 fully selected / opaque).
//
// Rows lie bottom-up like memory image rows: image row y starts at
// Bits() + (Height() - y - 1) * RowLength(). In a 1-bit row pixel x is bit
// 7 - x mod 8 of byte x div 8.
//
// The mask keeps an inclusive bounding box of its selected pixels (a superset:
// clearing a pixel never shrinks it) and every operation touches only that
// box. Empty box: X1 = Y1 = INT32_MAX, X2 = Y2 = 0.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/Types.h"

class TPxBitmap;
class TCanvas;
class TBitmap;

// Separator between polygons in the point list of TPxMask::AddPolygons.
constexpr int32_t PxPolygonSeparator = 0xFFFFF;

class TPxMask {
public:
  TPxMask() = default;
  ~TPxMask() = default;
  TPxMask(const TPxMask&) = delete;
  TPxMask& operator=(const TPxMask&) = delete;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int BitsPerPixel() const { return FBitsPerPixel; }
  int RowLength() const { return FRowLength; }
  uint8_t* Bits() { return FBits.get(); }

  int X1() const { return FX1; }
  int Y1() const { return FY1; }
  int X2() const { return FX2; }
  int Y2() const { return FY2; }
  // Sets the box as given (callers keep it inside the mask).
  void SetBoundingBox(int x1, int y1, int x2, int y2);
  bool Full() const { return FFull; }
  void SetFull(bool v) { FFull = v; }

  // Frees everything and allocates zeroed bits (bitsPerPixel 1 or 8; other
  // depths are taken as 8). A zero or negative dimension leaves no bits.
  // Raises EOutOfMemory past the image limits or when memory runs out.
  void AllocateBits(int width, int height, int bitsPerPixel);
  void FreeBits();
  // New zeroed bits; the overlap is kept with row 0 at row 0 and columns at
  // the left; a non-empty box is clipped to the new size.
  void Resize(int newWidth, int newHeight);

  // Row y (no bounds check).
  uint8_t* ScanLine(int y) { return FBits.get() + static_cast<int64_t>(FHeight - y - 1) * FRowLength; }

  // 0 outside; 1-bit: 1 when set; 8-bit: the byte.
  int GetPixel(int x, int y) const;
  bool IsPointInside(int x, int y) const { return GetPixel(x, y) != 0; }
  // Ignored outside. A non-zero value extends the box by the point.
  void SetPixel(int x, int y, int value);
  // Writes value into pixels x1..x2 of row y (x clamped into the mask, y
  // clamped into 0..Height-1). 1-bit: value 1 sets, anything else clears.
  // The box is not changed. Returns the number of pixels written.
  int FillSpan(int value, int x1, int x2, int y);
  // Every byte of the bits (padding included) := value; Full = value is 255.
  void Fill(int value);
  // Fill(0) and an empty box.
  void Clear();
  bool IsEmpty() const { return FX1 == INT32_MAX; }
  void SyncBoundingBox();
  void SyncFull();

  // Fills one polygon with the value (even-odd rule; the lowest row and the
  // right ends are not filled, so the square (0,0)-(4,4) fills 4 x 4 pixels).
  void FillPolygon(int value, const TPoint* points, int count);
  // Fills every polygon of the list (separated by points whose X is
  // PxPolygonSeparator), then SyncFull.
  void AddPolygons(int value, const TPoint* points, int count);

  // Moves the content and the box by (dx, dy). With clip false the move is
  // limited so that the box stays inside, and the limited values are returned;
  // with clip true the part that leaves the mask is dropped.
  void Translate(int& dx, int& dy, bool clip);

  // Copies (1-bit mask) or blends (8-bit mask) source pixels into dest where
  // the mask selects them, over the box clipped to both images. With
  // destIsBoxCrop / sourceIsBoxCrop the image holds only the box area (its
  // pixel (0,0) is mask pixel (X1,Y1)). withAlpha also carries the alpha.
  void MergeThroughMask(TPxBitmap* dest, TPxBitmap* source, bool destIsBoxCrop, bool sourceIsBoxCrop, bool withAlpha);

  // Inverts the canvas pixels under the selected pixels of the mask rectangle
  // (srcX, srcY, srcW, srcH) stretched onto (destX, destY, destW, destH).
  // 1-bit masks with a non-empty box only.
  void DrawInverted(TCanvas* canvas, int destX, int destY, int destW, int destH, int srcX, int srcY, int srcW,
                    int srcH);
  // Paints the dashed border of the selection (dashes of 4 pixels in colour1
  // and colour2, shifted by phase) at screen resolution.
  void DrawOutline(TCanvas* canvas, int destX, int destY, int destW, int destH, int srcX, int srcY, int srcW,
                   int srcH, int phase, int32_t colour1, int32_t colour2);
  // Shades the unselected part of the drawn area of a 24-bit bitmap with a
  // gray (97, 97, 97) checkerboard.
  void DrawMarkOuter(TBitmap* bitmap, int destX, int destY, int destW, int destH, int srcX, int srcY, int srcW,
                     int srcH);

private:
  void ExtendBox(int x, int y);
  void ClipBox();
  // Rebuilds the zoomed cache at destW x destH from the shown rectangle and
  // returns false when nothing can be drawn. Fills cover rows/columns.
  bool BuildCache(int destW, int destH, int srcX, int srcY, int srcW, int srcH, int& r0, int& r1, int& c0, int& c1);
  bool CacheSelected(int c, int r) const;

  int FWidth = 0;
  int FHeight = 0;
  int FBitsPerPixel = 1;
  int FRowLength = 0;
  std::unique_ptr<uint8_t[]> FBits;
  int FX1 = INT32_MAX;
  int FY1 = INT32_MAX;
  int FX2 = 0;
  int FY2 = 0;
  bool FFull = false;

  // The mask zoomed to the last drawing size (rows top-down here; the table
  // holds the address of every cache row).
  std::vector<uint8_t> FCache;
  std::vector<uint8_t*> FCacheRows;
  int FCacheWidth = 0;
  int FCacheHeight = 0;
  int FCacheRowLength = 0;
  int FCacheBits = 0;
};
