// TPxVirtualImageList: the file-backed image store of a thumbnail grid.
//
// Each image is an entry: a byte range of one temporary file that is brought
// into a heap block when needed ("mapped") and written back when it leaves
// memory. At most MaxMapped entries are in memory at a time (least recently
// used leaves first). Callers read and write an entry's rows directly, or
// check the image out as a TPxBitmap shared by use count and give it back.
//
// Entry layout in the file (rowlen = row length aligned to 32 bits): the
// image's rows bottom-up (last row first), then, with alpha, one flag byte
// (non-zero: the alpha is fully opaque) and the alpha rows bottom-up.
//
// Every pixel format is kept as it is (rows of its own bit count) and px8p
// entries keep their palette, so ReadInto/CopyTo/CheckOut give back the
// image that was added. A store that has no file (it could not be made) or
// whose write-back fails keeps its entries in memory rather than losing
// them. Sizes are 64-bit.
//
// Ownership: the store owns its entries (TPxStoreEntry pointers stay valid
// until Delete or the store's end) and the checked-out bitmaps. Threads: no
// lock of its own; the grid holds ImagingLock around every use.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "imaging/model/PxBitmap.h"

struct TPxStoreEntry {
  int64_t Offset = 0;
  int64_t Size = 0;
  uint8_t* Block = nullptr;  // nil while not mapped
  void* BlockMemory = nullptr;  // what Block lies in, freed with std::free
  bool CheckedOut = false;
  int SourceWidth = 0, SourceHeight = 0;
  bool HasAlpha = false;
  uint8_t Access = 0;  // 1 read, 2 write, 3 both
  int Width = 0, Height = 0, Bits = 0;
  TPxBitmapPixelFormat PixelFormat = pxNone;
  std::vector<TRGBColor> Palette;  // px8p only
  bool OnFile = false;             // the file range holds the entry's bytes
};

class TPxVirtualImageList {
public:
  // Makes the temporary file (prefix-XXXXXXXX.tmp in the temporary folder) at
  // once; without one the store keeps everything in memory.
  explicit TPxVirtualImageList(const std::string& prefix);
  ~TPxVirtualImageList();
  TPxVirtualImageList(const TPxVirtualImageList&) = delete;
  TPxVirtualImageList& operator=(const TPxVirtualImageList&) = delete;

  // A new entry holding the bitmap's rows (and alpha); nil for an empty
  // bitmap or when the block cannot be allocated.
  TPxStoreEntry* AddBitmap(TPxBitmap* bitmap);
  // AddBitmap, taking the pixel block of a memory image laid out as the
  // store keeps its rows (32-bit aligned, no alpha) instead of copying it:
  // the bitmap is then empty. Other bitmaps are copied and stay as they are.
  TPxStoreEntry* AddBitmapTaking(TPxBitmap* bitmap);
  // The entry's image into bitmap, in the entry's own pixel format (palette
  // and alpha included). Nothing for nil.
  void ReadInto(TPxStoreEntry* entry, TPxBitmap* bitmap);
  // ReadInto, but a checked-out entry copies the checked-out bitmap.
  void CopyTo(TPxStoreEntry* entry, TPxBitmap* bitmap);
  // Writes the bitmap into the entry (placing it anew when its geometry,
  // format or alpha presence differ).
  void WriteFrom(TPxStoreEntry* entry, TPxBitmap* bitmap);
  // The entry as a shared bitmap (same bitmap while checked out); nil when
  // it cannot be mapped.
  TPxBitmap* CheckOut(TPxStoreEntry* entry);
  // Gives one checkout back (writing it into the entry with writeBack); at
  // use count 0 the bitmap is freed.
  void Release(TPxBitmap* bitmap, bool writeBack);
  void ReleaseEntry(TPxStoreEntry* entry, bool writeBack);
  bool IsCheckedOut(const TPxStoreEntry* entry) const;
  int CheckOutCount(const TPxStoreEntry* entry) const;

  int Width(TPxStoreEntry* entry);
  int Height(TPxStoreEntry* entry);
  int BitCount(TPxStoreEntry* entry);
  TPxBitmapPixelFormat PixelFormat(TPxStoreEntry* entry);
  int SourceWidth(const TPxStoreEntry* entry) const { return entry ? entry->SourceWidth : 0; }
  int SourceHeight(const TPxStoreEntry* entry) const { return entry ? entry->SourceHeight : 0; }
  void SetSourceWidth(TPxStoreEntry* entry, int w) {
    if (entry) entry->SourceWidth = w;
  }
  void SetSourceHeight(TPxStoreEntry* entry, int h) {
    if (entry) entry->SourceHeight = h;
  }
  // First stored (bottom) row; alpha rows (nil without partial alpha).
  uint8_t* RowData(TPxStoreEntry* entry);
  uint8_t* AlphaData(TPxStoreEntry* entry);

  // Frees the entry (its checkout too) and gives its block back.
  void Delete(TPxStoreEntry* entry);
  // Grows the file ahead of count images of that geometry.
  void ReserveSpace(int width, int height, int bits, int count);

  int MaxMapped() const { return FMaxMapped; }
  void SetMaxMapped(int n) { FMaxMapped = n < 1 ? 1 : n; }
  int MappedCount() const { return static_cast<int>(FMapped.size()); }
  int EntryCount() const { return static_cast<int>(FEntries.size()); }
  bool IsMapped(const TPxStoreEntry* entry) const { return entry && entry->Block; }
  bool HasFile() const { return FFd >= 0; }
  const std::string& FileName() const { return FFileName; }
  int64_t Capacity() const { return FCapacity; }
  int64_t FileSize() const;
  int64_t EndOffset() const { return FEndOffset; }
  int64_t GrowthStep() const { return FGrowthStep; }
  const std::string& Prefix() const { return FPrefix; }

  // Bytes of one entry of that geometry.
  static int64_t EntrySize(int width, int height, int bits, bool hasAlpha);

private:
  // Places the entry; its block is made (to be filled whole by the caller),
  // or is `given` (pixels inside `memory`, taken over).
  bool AddEntry(TPxStoreEntry* e, int width, bool hasAlpha, TPxBitmapPixelFormat format, int bits, int height,
                uint8_t* given = nullptr, void* memory = nullptr);
  // A block made here holds the file's bytes (read access, on file), else
  // zeros, or nothing in particular when !zeroed (the caller writes it all).
  bool MapEntry(TPxStoreEntry* e, uint8_t access, bool zeroed = true);
  // Frees the entry's block (not its file range).
  static void FreeBlock(TPxStoreEntry* e);
  bool UnmapEntry(TPxStoreEntry* e);
  void ResetFile();
  bool WriteRange(int64_t offset, const uint8_t* data, int64_t size);
  bool ReadRange(int64_t offset, uint8_t* data, int64_t size);
  void CopyRowsIn(TPxStoreEntry* e, TPxBitmap* bitmap);
  void CopyRowsOut(TPxStoreEntry* e, TPxBitmap* bitmap);

  struct TCheckout {
    TPxStoreEntry* Entry;
    std::unique_ptr<TPxBitmap> Bitmap;
    int UseCount;
  };
  struct TFreeBlock {
    int64_t Offset;
    int64_t Size;
  };
  std::string FPrefix;
  std::string FFileName;
  int FFd = -1;
  int64_t FCapacity = 262144;
  int64_t FGrowthStep = 262144;
  int64_t FLastAllocation = 0;
  int64_t FEndOffset = 0;
  int FMaxMapped = 10;
  std::vector<std::unique_ptr<TPxStoreEntry>> FEntries;
  std::list<TPxStoreEntry*> FMapped;  // least recently used first
  std::vector<TFreeBlock> FFree;
  std::vector<TCheckout> FCheckouts;
};
