// TPxBitmap: the raster image every imaging component passes around. Pixels
// live in memory, in a temporary file or in a system bitmap (TBitmap); all
// pixel access goes through ScanLine so that the three look alike.
//
// Row discipline: a ScanLine pointer of a file-backed image is valid only
// until the same image serves another row. Code that needs several rows of
// one image at once uses AcquireRow/ReleaseRow or copies rows aside.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/model/PxCore.h"
#include "imaging/model/PxFileBuffer.h"
#include "platform/core/Types.h"

class TBitmap;
class TPxDibbitmap;
class TPxMask;
class TCanvas;
struct TPxStretchTables;

enum TPxBitmapLocation : uint8_t { pxMemory = 0, pxFile = 1, pxTBitmap = 2 };
enum TPxAllocatorKind : uint8_t { pxakHeap = 0, pxakGlobal = 1, pxakAutomatic = 2 };

// Largest image the model accepts: the pixel bytes of one image (64 GiB) and
// each dimension (2^30 pixels). Larger requests raise EOutOfMemory before any
// allocation.
constexpr int64_t PxMaxImageBytes = int64_t(1) << 36;
constexpr int32_t PxMaxDimension = 1 << 30;
// Ceiling of the automatic memory threshold (images above it go to a file).
constexpr int64_t PxMaxMemoryThreshold = int64_t(1) << 30;

// -1: compute the threshold from the available memory; otherwise the
// threshold in bytes for every new bitmap.
extern int64_t MemoryThresholdOverride;

// Bytes of one row: ((width * bits + alignment - 1) div alignment) * (alignment div 8),
// in 64 bits. Returns -1 when the numbers are out of range.
int64_t PxRowLength(int64_t width, int bitCount, int rowAlignment = 32);

// The shared row-access interface of TPxBitmap and TPxDibbitmap.
class TPxBaseBitmap {
public:
  virtual ~TPxBaseBitmap() = default;

  virtual uint8_t* ScanLine(int row) = 0;
  virtual int BitCount() = 0;
  virtual int Height() = 0;
  virtual int Width() = 0;
  virtual TPxBitmapPixelFormat PixelFormat() = 0;
  virtual int RowLength() = 0;
  virtual TRGBColor GetPaletteColor(int index) = 0;
  virtual void SetPaletteColor(int index, uint32_t packedColor) = 0;
  virtual int PaletteCount() = 0;
  virtual void Allocate(int width, int height, TPxBitmapPixelFormat format) = 0;
  virtual void Assign(TPxBaseBitmap* source) = 0;

  TPxRowAccess RowAccess() const { return FRowAccess; }
  void SetRowAccess(TPxRowAccess access) { FRowAccess = access; }

protected:
  TPxRowAccess FRowAccess = pxraReadWrite;
};

class TPxBitmap : public TPxBaseBitmap {
public:
  TPxBitmap();
  TPxBitmap(int width, int height, TPxBitmapPixelFormat format);  // CreateSized
  ~TPxBitmap() override;
  TPxBitmap(const TPxBitmap&) = delete;
  TPxBitmap& operator=(const TPxBitmap&) = delete;

  // --- TPxBaseBitmap
  uint8_t* ScanLine(int row) override;
  int BitCount() override;
  int Height() override;
  int Width() override;
  TPxBitmapPixelFormat PixelFormat() override;
  int RowLength() override;
  TRGBColor GetPaletteColor(int index) override;
  void SetPaletteColor(int index, uint32_t packedColor) override;
  int PaletteCount() override { return FPaletteCount; }
  // Allocates width x height pixels of the format; the old pixels are not
  // kept, the new ones are zero. A zero dimension or pxNone empties the image.
  // Raises EOutOfMemory for sizes past the limits or when memory runs out;
  // the image is then empty.
  void Allocate(int width, int height, TPxBitmapPixelFormat format) override;
  // Copies size, format, pixels, palette and alpha from a TPxBitmap.
  void Assign(TPxBaseBitmap* source) override;

  int ChannelCount();
  bool IsEmpty();

  // One dimension changes; the overlap (top-left anchored) is kept, new
  // pixels are zero.
  void SetWidth(int width);
  void SetHeight(int height);

  // --- storage
  TPxBitmapLocation Location() const { return FLocation; }
  void SetLocation(TPxBitmapLocation location);
  void FreeImage(bool withAlpha = true);
  void MoveStorageTo(TPxBitmap* target);
  // Hands the pixel block of an owned memory image without an alpha
  // channel over: pixels (the bottom row first, RowLength bytes apart) and
  // block, which the taker frees with PxFreeImageBlock. The image is empty
  // afterwards. False, nothing handed, for any other image.
  bool ReleaseMemory(uint8_t*& pixels, void*& block);
  // Adopts a caller's bottom-up, 32-bit aligned pixel block as memory storage.
  void AttachMemory(void* pixels, int width, int height, TPxBitmapPixelFormat format, bool releaseFirst);
  // Adopts a caller's system bitmap (pf1bit, pf8bit, pf24bit) as storage.
  void AttachTBitmap(TBitmap* bitmap, bool releaseFirst);
  TBitmap* GetTBitmap();
  // Reads size and format back from the system bitmap (pxTBitmap only).
  void SyncWithTBitmap();

  uint8_t* AcquireRow(int row);
  void ReleaseRow(int row);

  // Raw palette (256 entries for px8p, nullptr otherwise).
  TRGBColor* Palette() { return FPalette.get(); }

  // --- alpha channel (px8g, same size, 255 = opaque)
  TPxBitmap* GetAlphaChannel();
  bool HasAlphaChannel() const { return FAlphaChannel != nullptr; }
  bool IsAlphaChannel() const { return FIsAlphaChannel; }
  void SetIsAlphaChannel(bool v) { FIsAlphaChannel = v; }
  // Frees the alpha channel without merging it.
  void FreeAlphaChannel();
  // Hands the alpha channel over to another image (its own is freed).
  void MoveAlphaChannelTo(TPxBitmap* target);

  // --- pixel-format conversion (PxConvert.cpp)
  // Converts in place to the format; nothing when it is already the image's.
  void SetPixelFormat(TPxBitmapPixelFormat format);
  // Converts in place (also to the same format). Width, height and the
  // location request are kept; the alpha channel travels along. System-bitmap
  // storage holds px1g, px8p, px8g and px24RGB only (px16g is kept as px8g);
  // other formats raise EInvalidGraphic and leave the image unchanged.
  void ConvertPixelFormat(TPxBitmapPixelFormat format);
  // Fills this image, already allocated in its format, from a source of the
  // same size in another format. Does nothing for different sizes or when
  // this image is system-bitmap storage. The source may be converted to
  // px24RGB in place on the way; this image takes over its alpha channel.
  void ConvertFrom(TPxBitmap* source);

  // --- copies, fills, pixels and alpha (PxBitmapCopy.cpp)
  // Assign from a system bitmap: CopyFromTBitmap.
  void Assign(TBitmap* source) { CopyFromTBitmap(source); }
  // Like Assign, but an empty source changes nothing, this image keeps its own
  // alpha channel (brought to the new size; new pixels opaque) and its
  // RowAlignment, Full becomes false and BWConversion is not copied.
  void CopyFrom(TPxBitmap* source);
  // pf1bit -> px1g (px8p when its two colours are not black and white),
  // pf4bit and pf8bit -> px8p, pf15bit, pf16bit, pf24bit and pf32bit ->
  // px24RGB; other formats copy nothing. System-bitmap storage takes the rows
  // of pf1bit, pf8bit and pf24bit bitmaps as they are and converts the others
  // through memory.
  void CopyFromTBitmap(TBitmap* bitmap);
  // 1-bit DIB -> px1g, 8-bit -> px8g, 24-bit -> px24RGB; others copy nothing.
  void CopyFromDibbitmap(TPxDibbitmap* dib);
  // 1-bit mask -> px1g, 8-bit -> px8g, rows and the full flag copied; a null
  // mask fills the image with 255.
  void CopyFromMask(TPxMask* mask);
  // px1g -> 1-bit mask, px8g -> 8-bit mask (rows, full flag, bounding box);
  // other formats do nothing.
  void CopyToMask(TPxMask* mask);
  // Copies a width x height rectangle at (srcX, srcY) to (destX, destY) of
  // dest, clipped to both images (a negative origin on either side shifts the
  // other and narrows the rectangle). Equal formats copy pixels, px1g also
  // into px24RGB (white or black); other pairs copy nothing. The palette is
  // not copied.
  void CopyRectTo(TPxBitmap* dest, int srcX, int srcY, int destX, int destY, int width, int height);
  // The same geometry on the two alpha channels (created when missing): each
  // destination byte becomes the larger of itself and the source byte.
  void MergeAlphaRectTo(TPxBitmap* dest, int srcX, int srcY, int destX, int destY, int width, int height);
  // Moves the inclusive rectangle so that its top-left corner lands at
  // (newX, newY), filling the vacated area with fillValue.
  void MoveRect(int x1, int y1, int x2, int y2, int newX, int newY, double fillValue);
  // New size; alignments 0 left/top, 1 centre, 2 right/bottom place the old
  // picture; uncovered pixels get fillValue (alphaFillValue in the alpha
  // channel).
  void ResizeCanvas(int newWidth, int newHeight, double fillValue, double alphaFillValue, int horizontalAlignment,
                    int verticalAlignment);
  // Fill values: integer formats use the integer part (px1g: non-zero is
  // white); colour formats read the integer part as a TColor; px32f stores the
  // value itself.
  void Fill(double value);
  // Inclusive rectangle, clipped to the image; px32f stores the integer part.
  void FillRect(int x1, int y1, int x2, int y2, double value);

  // Single pixels (no bounds checks). Setters that write less than the
  // format's maximum clear Full.
  uint8_t GetByte(int x, int y);
  void SetByte(int x, int y, uint8_t value);
  uint16_t GetWord(int x, int y);
  void SetWord(int x, int y, uint16_t value);
  float GetFloat(int x, int y);
  void SetFloat(int x, int y, float value);
  TCMYKColor GetCMYK(int x, int y);
  void SetCMYK(int x, int y, TCMYKColor value);
  TRGBColor GetRGB(int x, int y);
  void SetRGB(int x, int y, uint32_t packedColor);
  TRGB48Color GetRGB48(int x, int y);
  void SetRGB48(int x, int y, TRGB48Color value);
  TRGBColor* RGBPixelPtr(int x, int y);
  // The pixel as a colour, for every format (float clamped to 0..1).
  TRGBColor GetPixelColor(int x, int y);

  // Alpha byte of a pixel (the channel is created, all opaque, when missing;
  // an alpha channel answers its own byte).
  uint8_t GetAlphaValue(int x, int y);
  void SetAlphaValue(int x, int y, uint8_t value);
  // Frees the alpha channel; with merge, a px24RGB image is first blended
  // over the background colour.
  void RemoveAlphaChannel(bool merge, TColor background);
  // Full := every byte of every row (padding included) is 255.
  void SyncFullAlpha();
  bool IsAllZero();
  // px8p: every palette entry gray; px24RGB: every pixel gray; others true.
  bool IsGrayScale();

  // --- drawing (PxRender.cpp; tables and helpers in PxRender.h)
  // Draws the source rectangle (sx, sy, sw, sh) into the destination
  // rectangle (dx, dy, dw, dh) of a px24RGB image, limited to clip (may be
  // null) and to the destination. Source column for destination column X is
  // sx + floor((X - dx) * sw / dw), the same map whatever part is clipped
  // away, so partial repaints line up; rows likewise. filter (a
  // TResampleFilter, 0 none) resamples px1g and px24RGB sources first when
  // the sizes differ. transparency 0..255 and, with useAlpha, the source's
  // alpha channel blend over the destination; blendMode combines 24- and
  // 48-bit sources with it. rowRepeat copies a destination row when its
  // source row equals the previous one. tables: see TPxStretchTables (null:
  // built and freed by the call). Draws nothing for empty sizes; exceptions
  // of the row drawing stop the drawing silently, a failed resample
  // (EOutOfMemory) propagates.
  void StretchRectTo(TPxBitmap* dest, const TRect* clip, int dx, int dy, int dw, int dh, int sx, int sy, int sw,
                     int sh, bool useAlpha, bool rowRepeat, int transparency, uint8_t filter, uint8_t blendMode,
                     TPxStretchTables* tables = nullptr);
  // The same onto a system bitmap (pf24bit), wrapped for the call.
  void StretchRectToTBitmap(TBitmap* dest, const TRect* clip, int dx, int dy, int dw, int dh, int sx, int sy, int sw,
                            int sh, bool useAlpha, int transparency, uint8_t filter, uint8_t blendMode);
  // StretchRectTo with fresh tables, no row repeat, alpha used, no clip.
  void DrawToTPxBitmap(TPxBitmap* dest, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
                       int transparency, uint8_t filter, uint8_t blendMode);
  void DrawToTBitmap(TBitmap* dest, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh, int transparency,
                     uint8_t filter, uint8_t blendMode);
  // Copies (no blending) the scaled source rectangle into a px24RGB image and
  // its alpha channel (created when missing): the destination's alpha is the
  // scaled source alpha lowered to transparency, or transparency itself for
  // a source without a partial alpha channel. px1g and px24RGB sources only.
  void StretchDrawTo(TPxBitmap* dest, int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
                     uint8_t filter, int transparency);
  // Sends the whole image to the canvas rectangle (x, y, width, height).
  // Without a filter, one DIB stretched by the canvas; with one, the image
  // is resampled to the target size and drawn unscaled in bands of at most
  // 40 MiB. gamma 1 or 0 (or below 0) means none. Nothing for an empty image
  // or target.
  void RenderToCanvas(TCanvas* canvas, int x, int y, int width, int height, uint8_t filter, double gamma);

  // --- fields
  bool Full() const { return FFull; }
  void SetFull(bool v) { FFull = v; }
  int64_t MemoryThreshold() const { return FMemoryThreshold; }
  void SetMemoryThreshold(int64_t v) { FMemoryThreshold = v; }
  uint8_t BWConversion() const { return FBWConversion; }
  void SetBWConversion(uint8_t v) { FBWConversion = v; }
  int PaletteColorCount() const { return FPaletteColorCount; }
  void SetPaletteColorCount(int v) { FPaletteColorCount = v; }
  double DisplayRangeMin() const { return FDisplayRangeMin; }
  double DisplayRangeMax() const { return FDisplayRangeMax; }
  void SetDisplayRange(double lo, double hi) {
    FDisplayRangeMin = lo;
    FDisplayRangeMax = hi;
  }
  int DisplayOffset(int i) const { return FDisplayOffsets[i & 3]; }
  void SetDisplayOffset(int i, int v) { FDisplayOffsets[i & 3] = v; }
  bool DisplayAdjust() const { return FDisplayAdjust; }
  void SetDisplayAdjust(bool v) { FDisplayAdjust = v; }
  int DisplayContrast() const { return FDisplayContrast; }
  void SetDisplayContrast(int v) { FDisplayContrast = v; }
  int RowAlignment() const { return FRowAlignment; }
  void SetRowAlignment(int bits) { FRowAlignment = bits > 0 && bits % 8 == 0 ? bits : 32; }
  TPxAllocatorKind AllocatorKind() const { return FAllocatorKind; }
  void SetAllocatorKind(TPxAllocatorKind v) { FAllocatorKind = v; }
  bool ForceReallocate() const { return FForceReallocate; }
  void SetForceReallocate(bool v) { FForceReallocate = v; }
  bool MemoryNotOwned() const { return FMemoryNotOwned; }
  bool VclBitmapNotOwned() const { return FVclBitmapNotOwned; }
  // The temporary file of pxFile storage (never null).
  TPxFileBuffer* FileBuffer() { return FFileBuffer.get(); }

  // Size of the pixel data in bytes (RowLength * Height).
  int64_t ImageSize() { return static_cast<int64_t>(RowLength()) * Height(); }

private:
  void ResetFields();
  void AllocateStorage();
  void UnmapAllRows();
  void RebuildRowPointers();
  void ResizeKeeping(int newWidth, int newHeight);
  // Copies rows 0.. of the overlap; pixelWidth >= 0 limits the copy to the
  // pixels of that many columns (new columns stay zero), else whole rows.
  void CopyRowsFrom(TPxBitmap& source, int pixelWidth = -1);
  TPxBitmapLocation PlaceBySize(int64_t size) const;
  // Size, format, pixels and palette from source (Assign and CopyFrom); keeps
  // this image's alpha channel, brought to the new size.
  void CopyImageFrom(TPxBitmap& source, bool takeRowAlignment);
  void FlushMappedRow();
  void ConvertTBitmapFormat(TPxBitmapPixelFormat format);

  std::unique_ptr<TPxFileBuffer> FFileBuffer;
  uint8_t* FMappedRow = nullptr;
  std::unique_ptr<TRGBColor[]> FPalette;
  int FPaletteCount = 0;
  TPxBitmap* FAlphaChannel = nullptr;
  uint8_t* FMemoryBase = nullptr;
  uint8_t* FMemoryBlock = nullptr;
  TBitmap* FVclBitmap = nullptr;
  std::vector<uint8_t*> FRowPointers;
  uint64_t FRowPointersGeneration = 0;
  std::vector<uint8_t> FReadCopy;  // read-only rows of a file view are served as a copy
  std::vector<uint8_t*> FAcquiredRows;
  std::vector<int> FAcquiredRowNumbers;
  int FWidth = 0;
  int FHeight = 0;
  int FBitCount = 0;
  int FChannelCount = 0;
  int FRowLength = 0;
  TPxBitmapPixelFormat FPixelFormat = pxNone;
  bool FIsAlphaChannel = false;
  TPxBitmapLocation FLocation = pxFile;
  bool FFull = false;
  bool FVclBitmapNotOwned = false;
  bool FMemoryNotOwned = false;
  int64_t FMemoryThreshold = 0;
  uint8_t FBWConversion = 1;
  int FPaletteColorCount = 256;
  double FDisplayRangeMin = 0;
  double FDisplayRangeMax = 0;
  int FDisplayOffsets[4] = {0, 0, 0, 0};
  bool FDisplayAdjust = false;
  int FDisplayContrast = 0;
  int FRowAlignment = 32;
  TPxAllocatorKind FAllocatorKind = pxakAutomatic;
  bool FForceReallocate = true;
};

// Fills target with a copy of source in a format that system-bitmap storage
// holds: px16g and px32f become px8g, pxCMYK, pxRGB48 and pxCIELab become
// px24RGB (through GetPixelColor), other formats are copied as they are. The
// alpha channel is copied too.
void PxConvertForSystemBitmap(TPxBitmap& source, TPxBitmap& target);

// The message with which system-bitmap storage refuses a pixel format it
// cannot hold (px32f, pxCMYK, pxRGB48, pxCIELab); nullptr for the others.
const char* PxSystemBitmapRefusal(TPxBitmapPixelFormat format);

// The memory threshold a new bitmap gets: the override when set, else half of
// the available physical memory (32 MiB when unknown), at most
// PxMaxMemoryThreshold.
int64_t PxComputeMemoryThreshold();
