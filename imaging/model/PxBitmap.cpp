/*
 * Holds a picture's pixels in one of three places (a memory block, a temporary file or a system
 * bitmap) and gives row access to all of them. Allocation chooses the place by size, and resizing,
 * moving and copying share one pattern: set the old storage or alpha channel aside, allocate, copy
 * rows, put the alpha back. Ownership flags mark borrowed memory and borrowed system bitmaps,
 * which are not freed here. A system bitmap can be changed from outside, so its size and format
 * are read again before they are used. The force flag makes the next allocation run even when the
 * size and format seem unchanged.
 */
#include "imaging/model/PxBitmap.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/model/PxImageBlocks.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Graphics.h"
#include "platform/core/SysInfo.h"

// The value -1 means no override; another value replaces the computed threshold for bitmaps
// constructed afterwards.
int64_t MemoryThresholdOverride = -1;

// The alignment is in bits and must be a multiple of 8; the result is in bytes, or -1 for bad
// arguments. Ten pixels of 24 bits at alignment 32 are 240 bits, which round up to 8 units of 4
// bytes, so 32.
int64_t PxRowLength(int64_t width, int bitCount, int rowAlignment) {
  if (width < 0 || bitCount < 0 || rowAlignment <= 0 || rowAlignment % 8 != 0) return -1;
  if (width > PxMaxDimension) return -1;
  const int64_t bits = width * bitCount;
  return ((bits + rowAlignment - 1) / rowAlignment) * (rowAlignment / 8);
}

int64_t PxComputeMemoryThreshold() {
  if (MemoryThresholdOverride != -1) return MemoryThresholdOverride;
  const uint64_t avail = AvailablePhysicalMemory();
  // Zero means the free memory is unknown, and 32 MB is assumed. Otherwise half of it is used, up
  // to the fixed limit.
  if (avail == 0) return 32 * 1024 * 1024;
  return std::min<int64_t>(static_cast<int64_t>(avail / 2), PxMaxMemoryThreshold);
}

// Serves as both test and message: null means that a system bitmap can take the format.
const char* PxSystemBitmapRefusal(TPxBitmapPixelFormat f) {
  switch (f) {
    case px32f: return "px32f pixel format not allowed when Location=pxTBitmap";
    case pxCMYK: return "pxCMYK pixel format not allowed when Location=pxTBitmap";
    case pxRGB48: return "pxRGB48 pixel format not allowed when Location=pxTBitmap";
    case pxCIELab: return "pxCIELab pixel format not allowed when Location=pxTBitmap";
    default: return nullptr;
  }
}

namespace {

TPixelFormat VclFormatOf(TPxBitmapPixelFormat f) {
  switch (f) {
    case px1g: return pf1bit;
    case px8p:
    case px8g:
    // AllocateStorage has turned px16g into px8g before asking, so both map to 8 bits.
    case px16g: return pf8bit;
    case px24RGB: return pf24bit;
    default: return pfDevice;
  }
}

// With entry i set to grey i, a pixel's index is its brightness. SyncWithTBitmap also relies on
// this ramp to tell px8g from px8p.
void WriteGrayRamp(TBitmap* bmp) {
  TRGBQuad q[256];
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<uint8_t>(i);
    q[i].rgbBlue = q[i].rgbGreen = q[i].rgbRed = v;
    q[i].rgbReserved = 0;
  }
  bmp->SetColorTable(0, 256, q);
}

bool IsGrayRamp(const TBitmap* bmp) {
  // A table with no entries passes as a grey ramp.
  const int n = bmp->ColorTableCount();
  for (int i = 0; i < n; ++i) {
    const TRGBQuad q = bmp->GetColor(i);
    if (q.rgbRed != i || q.rgbGreen != i || q.rgbBlue != i) return false;
  }
  return true;
}

// Two addresses come back: the pixels to work on, and the block that must later be given to
// PxFreeImageBlock.
uint8_t* AlignedCalloc(int64_t size, uint8_t*& block) {
  uint8_t* pixels = nullptr;
  block = PxAllocImageBlock(size, pixels);
  return block ? pixels : nullptr;
}
}  // namespace

TPxBitmap::TPxBitmap() : FFileBuffer(std::make_unique<TPxFileBuffer>()) {
  FMemoryThreshold = PxComputeMemoryThreshold();
}

TPxBitmap::TPxBitmap(int width, int height, TPxBitmapPixelFormat format) : TPxBitmap() {
  // The delegated constructor has finished by now, so if this throws the destructor still runs and
  // releases what was taken.
  Allocate(width, height, format);
}

TPxBitmap::~TPxBitmap() {
  try {
    // Writing back mapped rows may raise, and an exception leaving a destructor would end the
    // program.
    FreeImage(true);
  } catch (...) {
  }
}

// Forgets the storage without freeing it, apart from the palette, so blocks and bitmaps must be
// released or handed on beforehand. Pixel format, location, row alignment and alpha channel are
// kept.
void TPxBitmap::ResetFields() {
  FPalette.reset();
  FPaletteCount = 0;
  FMemoryBase = nullptr;
  FMemoryBlock = nullptr;
  FVclBitmap = nullptr;
  FRowPointers.clear();
  FMappedRow = nullptr;
  FWidth = FHeight = FRowLength = FBitCount = FChannelCount = 0;
  FFull = false;
  FVclBitmapNotOwned = false;
  FMemoryNotOwned = false;
}

void TPxBitmap::UnmapAllRows() {
  if (FMappedRow) {
    uint8_t* r = FMappedRow;
    // Cleared before the call, so that a raise in Unmap cannot lead to a second unmapping of the
    // same row.
    FMappedRow = nullptr;
    FFileBuffer->Unmap(r);
  }
  while (!FAcquiredRows.empty()) {
    uint8_t* r = FAcquiredRows.back();
    FAcquiredRows.pop_back();
    FAcquiredRowNumbers.pop_back();
    // Rows served straight from the file's view are not mappings, so they are just forgotten.
    if (FFileBuffer->IndexOfMapped(r) >= 0) FFileBuffer->Unmap(r);
  }
}

void TPxBitmap::FreeImage(bool withAlpha) {
  if (withAlpha) FreeAlphaChannel();
  // The guard's destructor does the freeing, so it happens even when unmapping raises. ResetFields
  // comes last in it, because it wipes the pointers and ownership flags that the lines before it
  // read.
  struct Release {
    TPxBitmap* self;
    ~Release() {
      self->FAcquiredRows.clear();
      self->FAcquiredRowNumbers.clear();
      self->FMappedRow = nullptr;
      self->FFileBuffer->DeAllocate();
      if (self->FMemoryBlock && !self->FMemoryNotOwned) PxFreeImageBlock(self->FMemoryBlock);
      if (self->FVclBitmap && !self->FVclBitmapNotOwned) delete self->FVclBitmap;
      self->ResetFields();
    }
  } release{this};
  UnmapAllRows();  // writes back per RowAccess; may raise after the release above ran
}

// Hands the memory block to the caller, who then has to free it. Refused, with the outputs
// untouched, for borrowed or non-memory storage, while an alpha channel exists or while rows are
// acquired.
bool TPxBitmap::ReleaseMemory(uint8_t*& pixels, void*& block) {
  if (FLocation != pxMemory || FMemoryNotOwned || !FMemoryBase || !FMemoryBlock || FAlphaChannel ||
      !FAcquiredRows.empty())
    return false;
  pixels = FMemoryBase;
  block = FMemoryBlock;
  // Nulled so that FreeImage does not free what was just given away.
  FMemoryBase = FMemoryBlock = nullptr;
  FreeImage(true);
  return true;
}

void TPxBitmap::FreeAlphaChannel() {
  delete FAlphaChannel;
  FAlphaChannel = nullptr;
}

void TPxBitmap::MoveAlphaChannelTo(TPxBitmap* target) {
  if (!target || target == this) return;
  target->FreeAlphaChannel();
  // An alpha channel cannot have one of its own, so the moved channel is discarded. In both cases
  // this image ends up without alpha.
  if (target->FIsAlphaChannel) {
    FreeAlphaChannel();
    return;
  }
  target->FAlphaChannel = FAlphaChannel;
  FAlphaChannel = nullptr;
}

// A size equal to the threshold stays where it is, and a system bitmap is not moved. With a
// threshold of 100 MB, a 40 MB file image goes to memory and a 200 MB memory image goes to a file.
TPxBitmapLocation TPxBitmap::PlaceBySize(int64_t size) const {
  TPxBitmapLocation loc = FLocation;
  if (loc == pxFile && size < FMemoryThreshold) loc = pxMemory;
  if (loc == pxMemory && size > FMemoryThreshold) loc = pxFile;
  return loc;
}

void TPxBitmap::Allocate(int width, int height, TPxBitmapPixelFormat format) {
  // An unchanged request returns at once and keeps the pixels. Callers that need fresh storage set
  // FForceReallocate first.
  if (!FForceReallocate && width == FWidth && height == FHeight && format == FPixelFormat) return;
  if (FVclBitmap && FVclBitmapNotOwned) {
    // The caller's system bitmap must outlive the reset, so everything else is freed by hand and
    // the bitmap is put back as not owned.
    TBitmap* keep = FVclBitmap;
    FreeAlphaChannel();
    UnmapAllRows();
    FFileBuffer->DeAllocate();
    if (FMemoryBlock && !FMemoryNotOwned) PxFreeImageBlock(FMemoryBlock);
    ResetFields();
    FVclBitmap = keep;
    FVclBitmapNotOwned = true;
  } else {
    FreeImage(true);
  }
  FForceReallocate = false;
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  FPixelFormat = format;
  // The size is remembered but nothing is allocated. Row length and bit count stay 0, so IsEmpty
  // is true.
  if (width == 0 || height == 0 || format == pxNone || static_cast<unsigned>(format) >= PxPixelFormatCount) {
    if (static_cast<unsigned>(format) >= PxPixelFormatCount) FPixelFormat = pxNone;
    FWidth = width;
    FHeight = height;
    return;
  }
  try {
    const int bits = BitsOfFormat(format);
    const int64_t row = PxRowLength(width, bits, FRowAlignment);
    // These limits come before the multiplication, which then fits in 64 bits.
    if (row < 0 || row > INT32_MAX || height > PxMaxDimension || width > PxMaxDimension)
      throw EOutOfMemory("Image dimensions too large");
    const int64_t size = row * height;
    if (size > PxMaxImageBytes) throw EOutOfMemory("Image dimensions too large");
    FWidth = width;
    FHeight = height;
    FBitCount = bits;
    FChannelCount = ChannelsOfFormat(format);
    FRowLength = static_cast<int>(row);
    if (format == px8p) {
      // Room for 256 entries whatever the picture uses, so an 8-bit pixel value is within range as
      // an index.
      FPalette.reset(new (std::nothrow) TRGBColor[256]());
      if (!FPalette) throw EOutOfMemory("Out of memory");
      FPaletteCount = 256;
    }
    if (FLocation != pxTBitmap) FLocation = PlaceBySize(size);
    AllocateStorage();
  } catch (...) {
    // Never half-built: a refused or failed allocation leaves an empty image.
    TBitmap* callers = FVclBitmapNotOwned ? FVclBitmap : nullptr;
    // A borrowed system bitmap is neither deleted nor lost: it is attached again after the reset.
    if (FVclBitmap && !FVclBitmapNotOwned) delete FVclBitmap;
    FFileBuffer->DeAllocate();
    if (FMemoryBlock && !FMemoryNotOwned) PxFreeImageBlock(FMemoryBlock);
    ResetFields();
    if (callers) {
      FVclBitmap = callers;
      FVclBitmapNotOwned = true;
    }
    FPixelFormat = pxNone;
    // Makes the next request allocate instead of being taken for an unchanged one.
    FForceReallocate = true;
    throw;
  }
  FFull = false;
}

void TPxBitmap::AllocateStorage() {
  const int64_t size = static_cast<int64_t>(FRowLength) * FHeight;
  if (FLocation == pxFile) {
    // When the temporary file cannot be made, the location becomes memory and the next test picks
    // it up, so the order of these blocks matters.
    if (!FFileBuffer->AllocateTempFile("IMG", size)) FLocation = pxMemory;
  }
  if (FLocation == pxMemory) {
    FMemoryBase = AlignedCalloc(size, FMemoryBlock);
    if (!FMemoryBase) throw EOutOfMemory("Out of memory");
    FMemoryNotOwned = false;
  }
  if (FLocation == pxTBitmap) {
    if (const char* refusal = PxSystemBitmapRefusal(FPixelFormat)) throw EInvalidGraphic(refusal);
    // System bitmaps have no 16-bit grey, so the image becomes 8-bit grey and the fields are
    // worked out again to match.
    if (FPixelFormat == px16g) {
      FPixelFormat = px8g;
      FBitCount = 8;
      FChannelCount = 1;
      FRowLength = static_cast<int>(PxRowLength(FWidth, 8, 32));
    }
    // System bitmap rows are padded to 32 bits, so another alignment is overruled and the row
    // length follows.
    if (FRowAlignment != 32) {
      FRowAlignment = 32;
      FRowLength = static_cast<int>(PxRowLength(FWidth, FBitCount, 32));
    }
    if (!FVclBitmap) {
      FVclBitmap = new TBitmap();
      FVclBitmapNotOwned = false;
    }
    // The format is changed while the bitmap is 1 by 1, so that no full-size picture has to be
    // converted, and the real size is set last.
    FVclBitmap->SetSize(1, 1);
    FVclBitmap->SetPixelFormat(pfDevice);
    FVclBitmap->SetPixelFormat(VclFormatOf(FPixelFormat));
    FVclBitmap->SetSize(FWidth, FHeight);
    if (FPixelFormat == px8g) WriteGrayRamp(FVclBitmap);
    RebuildRowPointers();
  }
}

void TPxBitmap::RebuildRowPointers() {
  FRowPointers.clear();
  if (!FVclBitmap) return;
  const int h = FVclBitmap->Height();
  FRowPointers.resize(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) FRowPointers[static_cast<size_t>(y)] = FVclBitmap->ScanLine(y);
  // ScanLine and SyncWithTBitmap compare this number with the bitmap's own to notice that the row
  // pointers are stale.
  FRowPointersGeneration = FVclBitmap->Generation();
}

// Brings the fields in line with a system bitmap that may have been resized, reformatted or
// recoloured through its own interface. Nothing is done for the other locations.
void TPxBitmap::SyncWithTBitmap() {
  if (FLocation != pxTBitmap || !FVclBitmap) return;
  TPxBitmapPixelFormat f;
  switch (FVclBitmap->PixelFormat()) {
    case pf1bit: f = px1g; break;
    // Eight bits can mean grey or palette. An alpha channel is taken as grey whatever its table
    // says; otherwise the grey ramp decides.
    case pf8bit: f = (FIsAlphaChannel || IsGrayRamp(FVclBitmap)) ? px8g : px8p; break;
    default: f = px24RGB; break;
  }
  const int w = FVclBitmap->Width();
  const int h = FVclBitmap->Height();
  if (w != FWidth || h != FHeight || f != FPixelFormat) {
    FWidth = w;
    FHeight = h;
    FPixelFormat = f;
    FBitCount = BitsOfFormat(f);
    FChannelCount = ChannelsOfFormat(f);
    FRowLength = static_cast<int>(PxRowLength(w, FBitCount, 32));
    if (f == px8p && !FPalette) {
      FPalette.reset(new TRGBColor[256]());
      FPaletteCount = 256;
    } else if (f != px8p) {
      FPalette.reset();
      FPaletteCount = 0;
    }
    if (FAlphaChannel && (FAlphaChannel->FWidth != w || FAlphaChannel->FHeight != h)) {
      // The alpha channel gets the new size but loses its values, hence the cleared full flag.
      FAlphaChannel->Allocate(w, h, px8g);
      FAlphaChannel->SetFull(false);
    }
    RebuildRowPointers();
  } else if (FRowPointersGeneration != FVclBitmap->Generation() ||
             (!FRowPointers.empty() && FRowPointers[0] != FVclBitmap->ScanLine(0))) {
    RebuildRowPointers();
  }
  // Colours are read again on every call, because a changed colour table does not show in the size
  // or format compared above.
  if (f == px8p && FPalette) {
    const int n = std::min(FVclBitmap->ColorTableCount(), 256);
    for (int i = 0; i < n; ++i) {
      const TRGBQuad q = FVclBitmap->GetColor(i);
      FPalette[static_cast<size_t>(i)] = MakeRGBColor(q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
  }
}

// This getter and the five after it synchronise first for a system bitmap, so the answer follows
// changes made to the bitmap directly. Reading the fields without that can give old values.
int TPxBitmap::BitCount() {
  if (FLocation == pxTBitmap) SyncWithTBitmap();
  return FBitCount;
}
int TPxBitmap::Height() {
  if (FLocation == pxTBitmap) SyncWithTBitmap();
  return FHeight;
}
int TPxBitmap::Width() {
  if (FLocation == pxTBitmap) SyncWithTBitmap();
  return FWidth;
}
TPxBitmapPixelFormat TPxBitmap::PixelFormat() {
  if (FLocation == pxTBitmap) SyncWithTBitmap();
  return FPixelFormat;
}
int TPxBitmap::RowLength() {
  if (FLocation == pxTBitmap) SyncWithTBitmap();
  return FRowLength;
}
int TPxBitmap::ChannelCount() {
  if (FLocation == pxTBitmap) SyncWithTBitmap();
  return FChannelCount;
}

bool TPxBitmap::IsEmpty() {
  return Width() == 0 || Height() == 0 || RowLength() == 0 || BitCount() == 0;
}

// The row is not range-checked. For a file image the pointer may last only until the next ScanLine
// call; use AcquireRow to hold several rows at once.
uint8_t* TPxBitmap::ScanLine(int row) {
  switch (FLocation) {
    case pxMemory:
      // Memory rows are stored bottom up: with a height of 4, row 0 starts at 3 * FRowLength and
      // row 3 at 0. File rows run top down.
      return FMemoryBase + static_cast<int64_t>(FRowLength) * (FHeight - row - 1);
    case pxFile: {
      if (FMappedRow) {
        uint8_t* r = FMappedRow;
        FMappedRow = nullptr;
        FFileBuffer->Unmap(r);
      }
      const int64_t offset = static_cast<int64_t>(row) * FRowLength;
      if (uint8_t* view = FFileBuffer->View()) {
        // Rows served for writing are the file's own bytes; read-only rows
        // are a copy, so that changes to them are discarded.
        if (FRowAccess & pxraWrite) return view + offset;
        // One buffer serves all read-only rows, so the next call overwrites it.
        FReadCopy.resize(static_cast<size_t>(FRowLength));
        std::memcpy(FReadCopy.data(), view + offset, static_cast<size_t>(FRowLength));
        return FReadCopy.data();
      }
      FMappedRow = FFileBuffer->Map(FRowAccess, offset, FRowLength);
      return FMappedRow;
    }
    case pxTBitmap:
      // A changed generation means that the row pointers may refer to replaced pixels.
      if (FVclBitmap && FRowPointersGeneration != FVclBitmap->Generation()) SyncWithTBitmap();
      return FRowPointers[static_cast<size_t>(row)];
  }
  return nullptr;
}

// Unlike ScanLine, this keeps each file row usable until ReleaseRow is called for it. A row
// acquired twice is entered twice and needs two releases.
uint8_t* TPxBitmap::AcquireRow(int row) {
  if (FLocation != pxFile) return ScanLine(row);
  if (FMappedRow) {
    uint8_t* r = FMappedRow;
    FMappedRow = nullptr;
    FFileBuffer->Unmap(r);
  }
  const int64_t offset = static_cast<int64_t>(row) * FRowLength;
  // Only writable rows use the view. Read-only ones get a mapping each, as ScanLine's single copy
  // buffer could not hold several.
  uint8_t* view = (FRowAccess & pxraWrite) ? FFileBuffer->View() : nullptr;
  uint8_t* block = view ? view + offset : FFileBuffer->Map(FRowAccess, offset, FRowLength);
  FAcquiredRows.push_back(block);
  FAcquiredRowNumbers.push_back(row);
  return block;
}

void TPxBitmap::ReleaseRow(int row) {
  if (FLocation != pxFile) return;
  // Releases the first entry for the row; a row that was not acquired is ignored.
  for (size_t i = 0; i < FAcquiredRowNumbers.size(); ++i) {
    if (FAcquiredRowNumbers[i] == row) {
      uint8_t* block = FAcquiredRows[i];
      FAcquiredRows.erase(FAcquiredRows.begin() + static_cast<std::ptrdiff_t>(i));
      FAcquiredRowNumbers.erase(FAcquiredRowNumbers.begin() + static_cast<std::ptrdiff_t>(i));
      if (FFileBuffer->IndexOfMapped(block) >= 0) FFileBuffer->Unmap(block);
      return;
    }
  }
}

TRGBColor TPxBitmap::GetPaletteColor(int index) {
  // Without a palette, or with an index outside it, the default colour is returned instead of an
  // error.
  if (index >= 0 && index < FPaletteCount && FPalette) return FPalette[static_cast<size_t>(index)];
  return TRGBColor{};
}

void TPxBitmap::SetPaletteColor(int index, uint32_t packedColor) {
  if (index < 0 || index >= FPaletteCount || !FPalette) return;
  FPalette[static_cast<size_t>(index)] = UnpackRGBColor(packedColor);
  // The system bitmap's table must follow at once, or the next synchronisation would read the old
  // colour back into FPalette.
  if (FLocation == pxTBitmap && FVclBitmap) {
    TRGBQuad q[256];
    for (int i = 0; i < FPaletteCount && i < 256; ++i) {
      q[i].rgbRed = FPalette[static_cast<size_t>(i)].r;
      q[i].rgbGreen = FPalette[static_cast<size_t>(i)].g;
      q[i].rgbBlue = FPalette[static_cast<size_t>(i)].b;
      q[i].rgbReserved = 0;
    }
    FVclBitmap->SetColorTable(0, std::min(FPaletteCount, 256), q);
  }
}

TPxBitmap* TPxBitmap::GetAlphaChannel() {
  // Ends the chain: an alpha channel has none of its own.
  if (FIsAlphaChannel) return nullptr;
  if (!FAlphaChannel) {
    auto* a = new TPxBitmap();
    a->FIsAlphaChannel = true;
    // The channel of a system bitmap is kept in memory; otherwise it shares the image's location.
    a->FLocation = FLocation == pxTBitmap ? pxMemory : FLocation;
    try {
      a->Allocate(FWidth, FHeight, px8g);
      // A new channel is fully opaque, so asking for it does not change how the picture looks.
      for (int y = 0; y < a->Height(); ++y) std::memset(a->ScanLine(y), 255, static_cast<size_t>(a->RowLength()));
    } catch (...) {
      delete a;
      throw;
    }
    a->FFull = true;
    // Attached last, so a failure above leaves the image without a half-made channel.
    FAlphaChannel = a;
  }
  return FAlphaChannel;
}

// Transfers pixels, palette, alpha and ownership without copying pixel data, so row pointers
// already handed out stay valid but now belong to the target. The target's former image is freed
// first.
void TPxBitmap::MoveStorageTo(TPxBitmap* target) {
  if (!target || target == this) return;
  target->FreeImage(true);
  target->FFileBuffer = std::move(FFileBuffer);
  target->FMappedRow = FMappedRow;
  target->FPalette = std::move(FPalette);
  target->FPaletteCount = FPaletteCount;
  target->FAlphaChannel = FAlphaChannel;
  target->FMemoryBase = FMemoryBase;
  target->FMemoryBlock = FMemoryBlock;
  target->FVclBitmap = FVclBitmap;
  target->FRowPointers = std::move(FRowPointers);
  target->FRowPointersGeneration = FRowPointersGeneration;
  target->FReadCopy = std::move(FReadCopy);
  target->FAcquiredRows = std::move(FAcquiredRows);
  target->FAcquiredRowNumbers = std::move(FAcquiredRowNumbers);
  target->FWidth = FWidth;
  target->FHeight = FHeight;
  target->FBitCount = FBitCount;
  target->FChannelCount = FChannelCount;
  target->FRowLength = FRowLength;
  target->FPixelFormat = FPixelFormat;
  target->FIsAlphaChannel = FIsAlphaChannel;
  target->FLocation = FLocation;
  target->FFull = FFull;
  target->FVclBitmapNotOwned = FVclBitmapNotOwned;
  target->FMemoryNotOwned = FMemoryNotOwned;
  target->FBWConversion = FBWConversion;
  target->FRowAlignment = FRowAlignment;
  target->FAllocatorKind = FAllocatorKind;
  target->FRowAccess = FRowAccess;
  target->FForceReallocate = false;

  // Other methods use the file buffer without a null check, so this image needs a new one at once.
  FFileBuffer = std::make_unique<TPxFileBuffer>();
  FAlphaChannel = nullptr;
  FAcquiredRows.clear();
  FAcquiredRowNumbers.clear();
  ResetFields();
  FForceReallocate = true;
}

// Wraps the caller's pixels without copying or owning them, so they must outlive their use here.
// They must be laid out as ScanLine expects: bottom row first, each row padded to 32 bits.
void TPxBitmap::AttachMemory(void* pixels, int width, int height, TPxBitmapPixelFormat format, bool releaseFirst) {
  if (releaseFirst) FreeImage(true);
  if (!pixels) return;
  const int64_t row = PxRowLength(width, BitsOfFormat(format), 32);
  if (width <= 0 || height <= 0 || row <= 0 || row > INT32_MAX) return;
  FLocation = pxMemory;
  FMemoryBase = FMemoryBlock = static_cast<uint8_t*>(pixels);
  FMemoryNotOwned = true;
  FWidth = width;
  FHeight = height;
  FPixelFormat = format;
  FBitCount = BitsOfFormat(format);
  FChannelCount = ChannelsOfFormat(format);
  FRowAlignment = 32;
  FRowLength = static_cast<int>(row);
  if (format == px8p && !FPalette) {
    FPalette.reset(new TRGBColor[256]());
    FPaletteCount = 256;
  }
  FForceReallocate = false;
}

void TPxBitmap::AttachTBitmap(TBitmap* bitmap, bool releaseFirst) {
  if (releaseFirst) FreeImage(true);
  if (!bitmap) return;
  // The bitmap already held may be the very one passed in, which must not be deleted.
  if (FVclBitmap && !FVclBitmapNotOwned && FVclBitmap != bitmap) delete FVclBitmap;
  FVclBitmap = bitmap;
  FVclBitmapNotOwned = true;
  FLocation = pxTBitmap;
  if (bitmap->PixelFormat() == pf1bit) FPixelFormat = px1g;
  else if (bitmap->PixelFormat() == pf24bit) FPixelFormat = px24RGB;
  // No real width is -1, so the comparison fails and all derived fields are filled.
  FWidth = -1;  // force the next synchronisation
  SyncWithTBitmap();
  FForceReallocate = false;
}

// May move the pixels into a system bitmap and raises for formats it cannot hold. The result is
// not handed over: it still belongs to this image or to whoever attached it.
TBitmap* TPxBitmap::GetTBitmap() {
  SetLocation(pxTBitmap);
  return FVclBitmap;
}

void TPxBitmap::CopyRowsFrom(TPxBitmap& source, int pixelWidth) {
  const int rows = std::min(Height(), source.Height());
  int n = std::min(RowLength(), source.RowLength());
  uint8_t lastMask = 0xFF;
  if (pixelWidth >= 0) {
    const int64_t bits = static_cast<int64_t>(pixelWidth) * BitCount();
    n = std::min<int64_t>(n, (bits + 7) / 8);
    // Clears the bits past the last pixel in its byte: 10 pixels of 1 bit take 2 bytes, and the
    // mask 0xFF00 >> 2 leaves 0xC0, which keeps the top two bits.
    if (bits % 8) lastMask = static_cast<uint8_t>(0xFF00 >> (bits % 8));
  }
  const TPxRowAccess oldSrc = source.RowAccess();
  const TPxRowAccess oldDst = RowAccess();
  source.SetRowAccess(pxraRead);
  SetRowAccess(pxraWrite);
  // Puts both access modes back on every way out, including an exception.
  struct Restore {
    TPxBitmap& s;
    TPxBitmap& d;
    TPxRowAccess a, b;
    ~Restore() {
      s.SetRowAccess(a);
      d.SetRowAccess(b);
    }
  } restore{source, *this, oldSrc, oldDst};
  if (n <= 0) return;
  if (FLocation == pxFile || source.FLocation == pxFile) {
    // Through this buffer, the source row's pointer is done with before the destination row is
    // fetched.
    std::vector<uint8_t> tmp(static_cast<size_t>(n));
    for (int y = 0; y < rows; ++y) {
      std::memcpy(tmp.data(), source.ScanLine(y), static_cast<size_t>(n));
      uint8_t* dst = ScanLine(y);
      std::memcpy(dst, tmp.data(), static_cast<size_t>(n));
      dst[n - 1] &= lastMask;
    }
  } else {
    for (int y = 0; y < rows; ++y) {
      uint8_t* dst = ScanLine(y);
      std::memcpy(dst, source.ScanLine(y), static_cast<size_t>(n));
      dst[n - 1] &= lastMask;
    }
  }
  // Flush the last mapped rows.
  if (FMappedRow) {
    uint8_t* r = FMappedRow;
    FMappedRow = nullptr;
    FFileBuffer->Unmap(r);
  }
  if (source.FMappedRow) {
    uint8_t* r = source.FMappedRow;
    source.FMappedRow = nullptr;
    source.FFileBuffer->Unmap(r);
  }
}

void TPxBitmap::ResizeKeeping(int newWidth, int newHeight) {
  // Resized first, so that the synchronisation below finds matching sizes and does not reallocate
  // the channel, which would lose its values.
  if (FAlphaChannel) FAlphaChannel->ResizeKeeping(newWidth, newHeight);
  if (FLocation == pxTBitmap) {
    if (!FVclBitmap) {
      FVclBitmap = new TBitmap();
      FVclBitmapNotOwned = false;
    }
    FVclBitmap->SetSize(newWidth, newHeight);
    FWidth = -1;
    SyncWithTBitmap();
    return;
  }
  // One side has no pixels, so there is nothing to copy. The alpha channel is set aside because
  // FreeImage's reset and Allocate deal with the main image alone here.
  if (FPixelFormat == pxNone || FHeight <= 0 || FWidth <= 0 || newWidth <= 0 || newHeight <= 0) {
    if (FPixelFormat != pxNone && (newWidth <= 0 || newHeight <= 0)) {
      TPxBitmap* alpha = FAlphaChannel;
      FAlphaChannel = nullptr;
      FreeImage(false);
      FAlphaChannel = alpha;
    }
    FWidth = newWidth;
    FHeight = newHeight;
    if (FPixelFormat != pxNone && newWidth > 0 && newHeight > 0) {
      const TPxBitmapPixelFormat f = FPixelFormat;
      TPxBitmap* alpha = FAlphaChannel;
      FAlphaChannel = nullptr;
      // The fields already hold the new size, so without this Allocate would return with no
      // storage. On an empty image with a format, SetWidth(100) records 100 by 0, and
      // SetHeight(50) then allocates here.
      FForceReallocate = true;
      Allocate(newWidth, newHeight, f);
      FAlphaChannel = alpha;
    }
    return;
  }
  TPxBitmap old;
  TPxBitmap* alpha = FAlphaChannel;
  FAlphaChannel = nullptr;
  MoveStorageTo(&old);
  old.FAlphaChannel = nullptr;
  FLocation = old.FLocation;
  FRowAlignment = old.FRowAlignment;
  FBWConversion = old.FBWConversion;
  FIsAlphaChannel = old.FIsAlphaChannel;
  FForceReallocate = true;
  try {
    Allocate(newWidth, newHeight, old.FPixelFormat);
  } catch (...) {
    FAlphaChannel = alpha;
    throw;
  }
  // Rows keep their number and left edge. Limiting the copy to the narrower width also clears
  // stray bits after the last old pixel when a 1-bit image grows.
  CopyRowsFrom(old, std::min(newWidth, old.FWidth));
  if (old.FPalette && FPalette)
    std::memcpy(FPalette.get(), old.FPalette.get(), sizeof(TRGBColor) * static_cast<size_t>(std::min(FPaletteCount, old.FPaletteCount)));
  FAlphaChannel = alpha;
  FFull = false;
}

void TPxBitmap::SetWidth(int width) {
  if (width == Width()) return;
  // FHeight is up to date here because Width() has just synchronised.
  ResizeKeeping(width, FHeight);
}

void TPxBitmap::SetHeight(int height) {
  if (height == Height()) return;
  ResizeKeeping(FWidth, height);
}

void TPxBitmap::SetLocation(TPxBitmapLocation location) {
  if (location == FLocation) return;
  // Read before the storage moves out, which resets these fields.
  const int w = Width(), h = Height();
  const TPxBitmapPixelFormat f = PixelFormat();
  if (location == pxTBitmap) {
    // Raised before anything has changed, so a refusal leaves the image intact.
    if (const char* refusal = PxSystemBitmapRefusal(f)) throw EInvalidGraphic(refusal);
  }
  TPxBitmap old;
  TPxBitmap* alpha = FAlphaChannel;
  FAlphaChannel = nullptr;
  MoveStorageTo(&old);
  FLocation = location;
  FRowAlignment = old.FRowAlignment;
  FBWConversion = old.FBWConversion;
  FIsAlphaChannel = old.FIsAlphaChannel;
  FForceReallocate = true;
  try {
    // Allocation still places by size, so a small image sent to pxFile ends up in memory.
    Allocate(w, h, f);
  } catch (...) {
    // Put the pixels back where they were.
    FreeImage(false);
    old.MoveStorageTo(this);
    FAlphaChannel = alpha;
    throw;
  }
  if (!old.IsEmpty()) CopyRowsFrom(old);
  if (old.FPalette && FPalette) {
    // Going through SetPaletteColor also updates the colour table of a system bitmap.
    for (int i = 0; i < std::min(FPaletteCount, old.FPaletteCount); ++i)
      SetPaletteColor(i, PackRGBColor(old.FPalette[static_cast<size_t>(i)]));
  }
  // The flag describes the values, which the move keeps, but Allocate has cleared it.
  FFull = old.FFull;
  FAlphaChannel = alpha;
}

void TPxBitmap::CopyImageFrom(TPxBitmap& source, bool takeRowAlignment) {
  FForceReallocate = true;
  const TPxBitmapPixelFormat f = source.PixelFormat();
  if (FLocation == pxTBitmap && PxSystemBitmapRefusal(f) != nullptr) {
    // The system bitmap cannot hold these formats: copy a converted image.
    TPxBitmap converted;
    PxConvertForSystemBitmap(source, converted);
    CopyImageFrom(converted, takeRowAlignment);
    return;
  }
  const int w = source.Width(), h = source.Height();
  // Allocation frees the alpha channel; this image keeps its own here.
  TPxBitmap* alpha = FAlphaChannel;
  // This also keeps the source alive when it is this image's own alpha channel.
  FAlphaChannel = nullptr;
  struct GiveBack {
    TPxBitmap* self;
    TPxBitmap* alpha;
    ~GiveBack() {
      // A channel made in the meantime is dropped in favour of the one set aside, on every way
      // out.
      if (self->FAlphaChannel) delete self->FAlphaChannel;
      self->FAlphaChannel = alpha;
    }
  } giveBack{this, alpha};
  if (FLocation != pxTBitmap) FreeImage(false);
  if (FLocation == pxTBitmap)
    FRowAlignment = 32;
  else if (takeRowAlignment)
    FRowAlignment = source.FRowAlignment;
  if (FLocation == pxTBitmap && source.PixelFormat() == px16g) {
    // Stored as px8g: the high byte of every word.
    TPxBitmap converted;
    PxConvertForSystemBitmap(source, converted);
    Allocate(w, h, px8g);
    CopyRowsFrom(converted);
  } else {
    Allocate(w, h, f);
    if (FLocation == pxFile && source.FLocation == pxFile && FRowLength == source.FRowLength) {
      // Pending rows of both images must be unmapped before the files are copied as a whole. Equal
      // row lengths make that possible without going row by row.
      source.UnmapAllRows();
      UnmapAllRows();
      source.FFileBuffer->CopyTo(*FFileBuffer, 0, static_cast<int64_t>(FRowLength) * FHeight);
    } else {
      CopyRowsFrom(source);
    }
  }
  if (source.FPalette && FPalette) {
    for (int i = 0; i < std::min(FPaletteCount, source.FPaletteCount); ++i)
      SetPaletteColor(i, PackRGBColor(source.FPalette[static_cast<size_t>(i)]));
  }
  if (alpha && (alpha->Width() != FWidth || alpha->Height() != FHeight))
    alpha->ResizeCanvas(FWidth, FHeight, 255, 255, 0, 0);
}

void TPxBitmap::Assign(TPxBaseBitmap* sourceBase) {
  auto* source = dynamic_cast<TPxBitmap*>(sourceBase);
  // Another kind of bitmap, null or the image itself is ignored.
  if (!source || source == this) return;
  if (FLocation == pxTBitmap && source->IsEmpty()) {
    FForceReallocate = true;
    return;
  }
  const bool full = source->FFull;
  const uint8_t bwConversion = source->FBWConversion;
  CopyImageFrom(*source, true);
  // Set after the copy, since allocation clears it.
  FFull = full;
  // The source may be this image's own alpha channel, which the next step
  // frees: nothing of the source is read after it.
  FBWConversion = bwConversion;
  if (!FIsAlphaChannel) {
    if (source->FAlphaChannel) {
      if (!FAlphaChannel) {
        FAlphaChannel = new TPxBitmap();
        // Marked before its own Assign runs, which therefore stops at this level instead of
        // looking for a further alpha channel.
        FAlphaChannel->FIsAlphaChannel = true;
        FAlphaChannel->FLocation = FLocation == pxTBitmap ? pxMemory : FLocation;
      }
      FAlphaChannel->Assign(source->FAlphaChannel);
    } else {
      // The result mirrors the source, so a channel this image had before goes when the source has
      // none.
      FreeAlphaChannel();
    }
  }
}
