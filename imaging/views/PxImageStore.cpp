/*
 * Keeps images as fixed byte ranges of a temporary file and moves them between that file and heap
 * blocks. Adding goes through AddEntry, which picks a range and gets a block from MapEntry, and
 * then CopyRowsIn fills it; reading maps the entry first and then uses CopyRowsOut. MapEntry also
 * keeps FMapped in order of use and evicts from its front through UnmapEntry, which writes changed
 * blocks out before freeing them. A checkout is a separate bitmap copy that pins the entry's block
 * through CheckedOut until its last release. Code that touches Block has to map the entry first,
 * because an earlier mapping may have been evicted since.
 */
#include "imaging/views/PxImageStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/model/PxFileBuffer.h"
#include "imaging/model/PxImageBlocks.h"

namespace {

// Bytes per row, padded to 4: 5 pixels of 24 bits need 15 bytes and take 16.
int64_t RowLen(int width, int bits) { return PxRowLength(width, bits, 32); }

}  // namespace

// Gives -1 for a geometry without rows. Example: 5 x 2 at 24 bits with alpha is 2 * 16 bytes of
// pixels, 1 flag byte and 2 * 8 bytes of alpha, 49 in all.
int64_t TPxVirtualImageList::EntrySize(int width, int height, int bits, bool hasAlpha) {
  const int64_t rl = RowLen(width, bits);
  if (rl <= 0 || height <= 0) return -1;
  int64_t v = static_cast<int64_t>(height) * rl;
  if (hasAlpha) v += 1 + static_cast<int64_t>(height) * RowLen(width, 8);
  return v;
}

TPxVirtualImageList::TPxVirtualImageList(const std::string& prefix) : FPrefix(prefix) {
  int fd = -1;
  try {
    FFileName = MakeTempFileNameWithPrefix(prefix, true, &fd);
  } catch (...) {
    fd = -1;
  }
  // The file gets its starting capacity here. When that fails it is removed at once and FFd stays
  // -1, which is how the other methods recognise a store without a file.
  if (fd >= 0 && ftruncate(fd, FCapacity) == 0) {
    FFd = fd;
  } else {
    if (fd >= 0) {
      close(fd);
      unlink(FFileName.c_str());
    }
    FFileName.clear();
  }
}

// Checkouts still open are dropped without being written back. The blocks are freed by hand
// because the entries hold them as raw pointers.
TPxVirtualImageList::~TPxVirtualImageList() {
  FCheckouts.clear();
  for (auto& e : FEntries) FreeBlock(e.get());
  FEntries.clear();
  FMapped.clear();
  if (FFd >= 0) {
    close(FFd);
    unlink(FFileName.c_str());
  }
}

int64_t TPxVirtualImageList::FileSize() const {
  if (FFd < 0) return 0;
  struct stat st {};
  return fstat(FFd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// One pwrite may store less than asked, so the loop goes on from where it stopped; each call is
// limited to 1 GiB. On false, part of the range may already have been written.
bool TPxVirtualImageList::WriteRange(int64_t offset, const uint8_t* data, int64_t size) {
  if (FFd < 0) return false;
  while (size > 0) {
    const ssize_t n = pwrite(FFd, data, static_cast<size_t>(std::min<int64_t>(size, 1 << 30)), offset);
    if (n <= 0) return false;
    data += n;
    offset += n;
    size -= n;
  }
  return true;
}

bool TPxVirtualImageList::ReadRange(int64_t offset, uint8_t* data, int64_t size) {
  if (FFd < 0) return false;
  while (size > 0) {
    const ssize_t n = pread(FFd, data, static_cast<size_t>(std::min<int64_t>(size, 1 << 30)), offset);
    if (n < 0) return false;
    // End of file: the rest of the range was never written, so it reads as zeros and counts as
    // success.
    if (n == 0) {
      std::memset(data, 0, static_cast<size_t>(size));
      return true;
    }
    data += n;
    offset += n;
    size -= n;
  }
  return true;
}

// Forgets the free ranges as well. Delete relies on this when the store becomes empty, since
// placement then restarts at offset 0 and old ranges would overlap new entries.
void TPxVirtualImageList::ResetFile() {
  // Blocks in memory stay as they are: only the file's size follows the
  // capacity. Entries are never dropped here.
  FFree.clear();
  if (FFd >= 0) {
    if (ftruncate(FFd, FCapacity) != 0) {
      // The file cannot grow: from now on entries stay in memory.
    }
  }
}

// Leaves FMapped alone: a caller that keeps the store running must also remove the entry from that
// list, or it would be counted as mapped without a block.
void TPxVirtualImageList::FreeBlock(TPxStoreEntry* e) {
  PxFreeImageBlock(e->BlockMemory);  // a page's block, or the heap's
  e->Block = nullptr;
  e->BlockMemory = nullptr;
}

bool TPxVirtualImageList::AddEntry(TPxStoreEntry* e, int width, bool hasAlpha, TPxBitmapPixelFormat format, int bits,
                                   int height, uint8_t* given, void* memory) {
  const int64_t v = EntrySize(width, height, bits, hasAlpha);
  if (v <= 0) return false;
  bool placed = false;
  for (size_t i = 0; i < FFree.size(); ++i) {
    // First fit: the range leaves the list whole even when it is larger than v, while the entry
    // records just v as its size.
    if (FFree[i].Size >= v) {
      e->Offset = FFree[i].Offset;
      FFree.erase(FFree.begin() + static_cast<std::ptrdiff_t>(i));
      placed = true;
      break;
    }
  }
  if (!placed) {
    // An entry larger than the step raises it. Example: a first entry of 300000 bytes makes the
    // step 300000 + 0; the end, 300000, passes the capacity of 262144, which grows once to 562144.
    if (v > FGrowthStep) FGrowthStep = v + FLastAllocation;
    FLastAllocation = v;
    e->Offset = FEndOffset;
    // The end moves past the entry whether or not its block can be mapped,
    // so the next entry never shares these bytes.
    FEndOffset += v;
    if (FEndOffset > FCapacity) {
      while (FEndOffset > FCapacity) FCapacity += FGrowthStep;
      ResetFile();
    }
  }
  e->Size = v;
  e->Width = width;
  e->Height = height;
  e->Bits = bits;
  e->PixelFormat = format;
  e->HasAlpha = hasAlpha;
  e->SourceWidth = width;
  e->SourceHeight = height;
  e->CheckedOut = false;
  e->OnFile = false;
  if (given) {
    // Taken over as the entry's block, as if mapped for writing now.
    MapEntry(e, 0, false);
    e->Block = given;
    e->BlockMemory = memory;
    // Write access makes eviction store these pixels; the file does not hold them yet.
    e->Access = pxraWrite;
    return true;
  }
  // The callers fill every byte of the block at once (CopyRowsIn).
  return MapEntry(e, pxraWrite, false);
}

// A block without write access is just dropped, as nothing was changed under that access. False
// means the entry is still mapped, so the number of blocks in memory may stay above FMaxMapped.
bool TPxVirtualImageList::UnmapEntry(TPxStoreEntry* e) {
  if (!e->Block) return true;
  if (e->Access & pxraWrite) {
    // Without a file, or when the bytes cannot be written, the entry stays
    // in memory: evicting it would lose the image.
    if (!WriteRange(e->Offset, e->Block, e->Size)) return false;
    e->OnFile = true;
  }
  FreeBlock(e);
  e->Access = 0;
  FMapped.remove(e);
  return true;
}

bool TPxVirtualImageList::MapEntry(TPxStoreEntry* e, uint8_t access, bool zeroed) {
  if (e->Block && (e->Access & access) != access) {
    // Widen the access in place: the bytes in memory are the current ones.
    e->Access |= access;
  }
  if (e->Block) {
    // Moves the entry to the back, so the one unused for longest stays at the front and leaves
    // first.
    FMapped.remove(e);
    FMapped.push_back(e);
    return true;
  }
  // Makes room for one more. With FMaxMapped 10 and 10 blocks mapped, 11 > 10 evicts one, and 9 +
  // 1 ends the loop. Pinned or unwritable entries are passed over, so the limit can be exceeded.
  if (static_cast<int>(FMapped.size()) + 1 > FMaxMapped) {
    for (auto it = FMapped.begin(); it != FMapped.end() && static_cast<int>(FMapped.size()) + 1 > FMaxMapped;) {
      TPxStoreEntry* victim = *it;
      // Step on before unmapping, because UnmapEntry removes the victim's node from this list and
      // would invalidate the iterator.
      ++it;
      if (victim->CheckedOut) continue;
      UnmapEntry(victim);
    }
  }
  if (access == 0) {
    // Room only: the caller brings the block.
    FMapped.push_back(e);
    return true;
  }
  uint8_t* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(e->Size)));
  if (!block) return false;
  // The file is read just when the caller wants the old bytes and they were once written out; a
  // plain write mapping skips the read. A failed read gives zeros, not an error.
  if ((access & pxraRead) && e->OnFile) {
    if (!ReadRange(e->Offset, block, e->Size)) std::memset(block, 0, static_cast<size_t>(e->Size));
  } else if (zeroed) {
    std::memset(block, 0, static_cast<size_t>(e->Size));
  }
  e->Block = block;
  e->BlockMemory = block;
  e->Access = access;
  FMapped.push_back(e);
  return true;
}

// Turns the image upside down: block row 0 is the bitmap's last scan line. The bitmap's rows may
// differ in length from the store's, so the common part is copied and the remainder zeroed.
void TPxVirtualImageList::CopyRowsIn(TPxStoreEntry* e, TPxBitmap* bitmap) {
  const int64_t rl = RowLen(e->Width, e->Bits);
  const int h = e->Height;
  // Every byte of the block is written (the block may come unzeroed).
  const int64_t n = std::min<int64_t>(rl, bitmap->RowLength());
  for (int i = 0; i < h; ++i) {
    const uint8_t* src = bitmap->ScanLine(h - 1 - i);
    std::memcpy(e->Block + i * rl, src, static_cast<size_t>(n));
    if (n < rl) std::memset(e->Block + i * rl + n, 0, static_cast<size_t>(rl - n));
  }
  if (e->PixelFormat == px8p && bitmap->Palette()) {
    e->Palette.assign(bitmap->Palette(), bitmap->Palette() + 256);
  } else {
    e->Palette.clear();
  }
  if (e->HasAlpha) {
    TPxBitmap* a = bitmap->GetAlphaChannel();
    uint8_t* p = e->Block + h * rl;
    *p++ = a->Full() ? 1 : 0;
    const int64_t al = RowLen(e->Width, 8);
    const int64_t an = std::min<int64_t>(al, a->RowLength());
    for (int i = 0; i < h; ++i) {
      std::memcpy(p + i * al, a->ScanLine(h - 1 - i), static_cast<size_t>(an));
      if (an < al) std::memset(p + i * al + an, 0, static_cast<size_t>(al - an));
    }
  }
}

void TPxVirtualImageList::CopyRowsOut(TPxStoreEntry* e, TPxBitmap* bitmap) {
  if (bitmap->Width() != e->Width || bitmap->Height() != e->Height || bitmap->PixelFormat() != e->PixelFormat)
    bitmap->Allocate(e->Width, e->Height, e->PixelFormat);
  const int64_t rl = RowLen(e->Width, e->Bits);
  const int h = e->Height;
  const int64_t n = std::min<int64_t>(rl, bitmap->RowLength());
  for (int i = 0; i < h; ++i) std::memcpy(bitmap->ScanLine(h - 1 - i), e->Block + i * rl, static_cast<size_t>(n));
  if (e->PixelFormat == px8p && bitmap->Palette() && e->Palette.size() == 256)
    std::memcpy(bitmap->Palette(), e->Palette.data(), 256 * sizeof(TRGBColor));
  const uint8_t* p = e->Block + h * rl;
  // HasAlpha has to be tested first: without alpha, p points just past the block and must not be
  // read. A fully opaque alpha is returned as no alpha channel at all.
  if (!e->HasAlpha || *p != 0) {
    bitmap->FreeAlphaChannel();
    return;
  }
  ++p;
  TPxBitmap* a = bitmap->GetAlphaChannel();
  const int64_t al = RowLen(e->Width, 8);
  const int64_t an = std::min<int64_t>(al, a->RowLength());
  for (int i = 0; i < h; ++i) std::memcpy(a->ScanLine(h - 1 - i), p + i * al, static_cast<size_t>(an));
  a->SetFull(false);
}

TPxStoreEntry* TPxVirtualImageList::AddBitmap(TPxBitmap* bitmap) {
  if (!bitmap || bitmap->Width() <= 0 || bitmap->Height() <= 0 || bitmap->PixelFormat() == pxNone) return nullptr;
  auto e = std::make_unique<TPxStoreEntry>();
  const bool alpha = bitmap->HasAlphaChannel();
  if (!AddEntry(e.get(), bitmap->Width(), alpha, bitmap->PixelFormat(), bitmap->BitCount(), bitmap->Height())) {
    if (e->Size <= 0) return nullptr;
  } else {
    CopyRowsIn(e.get(), bitmap);
  }
  // Moving the unique_ptr does not move the entry, so the pointer already in FMapped and the one
  // returned stay valid when this vector grows.
  FEntries.push_back(std::move(e));
  return FEntries.back().get();
}

TPxStoreEntry* TPxVirtualImageList::AddBitmapTaking(TPxBitmap* bitmap) {
  if (!bitmap || bitmap->Width() <= 0 || bitmap->Height() <= 0 || bitmap->PixelFormat() == pxNone) return nullptr;
  if (bitmap->Location() != pxMemory || bitmap->HasAlphaChannel() ||
      bitmap->RowLength() != RowLen(bitmap->Width(), bitmap->BitCount()))
    return AddBitmap(bitmap);
  const int w = bitmap->Width(), h = bitmap->Height(), bits = bitmap->BitCount();
  const TPxBitmapPixelFormat format = bitmap->PixelFormat();
  std::vector<TRGBColor> palette;
  // The palette is saved before ReleaseMemory, which leaves the bitmap empty.
  if (format == px8p && bitmap->Palette()) palette.assign(bitmap->Palette(), bitmap->Palette() + 256);
  uint8_t* pixels = nullptr;
  void* memory = nullptr;
  if (!bitmap->ReleaseMemory(pixels, memory)) return AddBitmap(bitmap);
  auto e = std::make_unique<TPxStoreEntry>();
  AddEntry(e.get(), w, false, format, bits, h, pixels, memory);
  e->Palette = std::move(palette);
  FEntries.push_back(std::move(e));
  return FEntries.back().get();
}

void TPxVirtualImageList::ReadInto(TPxStoreEntry* entry, TPxBitmap* bitmap) {
  if (!entry || !bitmap) return;
  if (!MapEntry(entry, pxraRead)) return;
  CopyRowsOut(entry, bitmap);
}

// The checked-out bitmap comes first because it may hold edits that have not been written into the
// entry yet.
void TPxVirtualImageList::CopyTo(TPxStoreEntry* entry, TPxBitmap* bitmap) {
  if (!entry || !bitmap) return;
  for (auto& c : FCheckouts)
    if (c.Entry == entry) {
      bitmap->Assign(c.Bitmap.get());
      return;
    }
  ReadInto(entry, bitmap);
}

void TPxVirtualImageList::WriteFrom(TPxStoreEntry* entry, TPxBitmap* bitmap) {
  if (!entry || !bitmap || bitmap->Width() <= 0 || bitmap->Height() <= 0) return;
  const bool alpha = bitmap->HasAlphaChannel();
  if (bitmap->Width() != entry->Width || bitmap->Height() != entry->Height || bitmap->BitCount() != entry->Bits ||
      bitmap->PixelFormat() != entry->PixelFormat || alpha != entry->HasAlpha) {
    // Placed anew for the new geometry; the old block goes back to the free list.
    const TFreeBlock old{entry->Offset, entry->Size};
    FreeBlock(entry);
    FMapped.remove(entry);
    // AddEntry overwrites the source size and clears CheckedOut, so these are kept aside and put
    // back afterwards.
    const int sw = entry->SourceWidth, sh = entry->SourceHeight;
    const bool wasOut = entry->CheckedOut;
    if (!AddEntry(entry, bitmap->Width(), alpha, bitmap->PixelFormat(), bitmap->BitCount(), bitmap->Height())) return;
    // The old range is listed after AddEntry, so the entry cannot be placed in it again and a
    // ResetFile during growth does not discard it.
    FFree.push_back(old);
    entry->SourceWidth = sw;
    entry->SourceHeight = sh;
    entry->CheckedOut = wasOut;
  } else if (!MapEntry(entry, pxraReadWrite)) {
    return;
  }
  CopyRowsIn(entry, bitmap);
}

// Repeated calls share one bitmap and raise its count, so every CheckOut needs its own Release.
// The bitmap lives on the heap, so its address survives changes to FCheckouts.
TPxBitmap* TPxVirtualImageList::CheckOut(TPxStoreEntry* entry) {
  if (!entry) return nullptr;
  for (auto& c : FCheckouts)
    if (c.Entry == entry) {
      ++c.UseCount;
      return c.Bitmap.get();
    }
  if (!MapEntry(entry, pxraRead)) return nullptr;
  auto bmp = std::make_unique<TPxBitmap>();
  CopyRowsOut(entry, bmp.get());
  entry->CheckedOut = true;
  FCheckouts.push_back({entry, std::move(bmp), 1});
  return FCheckouts.back().Bitmap.get();
}

void TPxVirtualImageList::Release(TPxBitmap* bitmap, bool writeBack) {
  if (!bitmap) return;
  for (size_t i = 0; i < FCheckouts.size(); ++i) {
    TCheckout& c = FCheckouts[i];
    if (c.Bitmap.get() != bitmap) continue;
    if (bitmap->Location() == pxTBitmap) bitmap->SyncWithTBitmap();
    --c.UseCount;
    // Written back on each such release, even while others still hold the bitmap, and before the
    // erase below, which destroys it.
    if (writeBack) WriteFrom(c.Entry, bitmap);
    if (c.UseCount <= 0) {
      c.Entry->CheckedOut = false;
      FCheckouts.erase(FCheckouts.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return;
  }
}

void TPxVirtualImageList::ReleaseEntry(TPxStoreEntry* entry, bool writeBack) {
  for (auto& c : FCheckouts)
    if (c.Entry == entry) {
      Release(c.Bitmap.get(), writeBack);
      // Leave at once: Release may have erased this element, and continuing the loop would use an
      // invalid iterator.
      return;
    }
}

bool TPxVirtualImageList::IsCheckedOut(const TPxStoreEntry* entry) const { return entry && entry->CheckedOut; }

int TPxVirtualImageList::CheckOutCount(const TPxStoreEntry* entry) const {
  for (auto& c : FCheckouts)
    if (c.Entry == entry) return c.UseCount;
  return 0;
}

// While checked out, the bitmap's own size counts, as its holder may have changed it; the entry
// follows at write-back. Height, BitCount and PixelFormat work the same way.
int TPxVirtualImageList::Width(TPxStoreEntry* entry) {
  if (!entry) return 0;
  for (auto& c : FCheckouts)
    if (c.Entry == entry) return c.Bitmap->Width();
  return entry->Width;
}
int TPxVirtualImageList::Height(TPxStoreEntry* entry) {
  if (!entry) return 0;
  for (auto& c : FCheckouts)
    if (c.Entry == entry) return c.Bitmap->Height();
  return entry->Height;
}
int TPxVirtualImageList::BitCount(TPxStoreEntry* entry) {
  if (!entry) return 0;
  for (auto& c : FCheckouts)
    if (c.Entry == entry) return c.Bitmap->BitCount();
  return entry->Bits;
}
TPxBitmapPixelFormat TPxVirtualImageList::PixelFormat(TPxStoreEntry* entry) {
  if (!entry) return pxNone;
  for (auto& c : FCheckouts)
    if (c.Entry == entry) return c.Bitmap->PixelFormat();
  return entry->PixelFormat;
}

// The pointer holds while the block stays in memory; mapping another entry may evict it, so fetch
// it again after other calls on the store.
uint8_t* TPxVirtualImageList::RowData(TPxStoreEntry* entry) {
  if (!entry) return nullptr;
  if (!MapEntry(entry, pxraRead)) return nullptr;
  return entry->Block;
}

uint8_t* TPxVirtualImageList::AlphaData(TPxStoreEntry* entry) {
  if (!entry || !entry->HasAlpha) return nullptr;
  if (!MapEntry(entry, pxraRead)) return nullptr;
  // The flag byte sits between pixels and alpha, so alpha rows need not start on a 4-byte
  // boundary: in the 49-byte example they begin at byte 33.
  uint8_t* p = entry->Block + static_cast<int64_t>(entry->Height) * RowLen(entry->Width, entry->Bits);
  return *p == 0 ? p + 1 : nullptr;
}

void TPxVirtualImageList::Delete(TPxStoreEntry* entry) {
  if (!entry) return;
  // Addresses are compared before anything is dereferenced, so a pointer that is not in the store
  // is ignored.
  auto it = std::find_if(FEntries.begin(), FEntries.end(), [&](auto& p) { return p.get() == entry; });
  if (it == FEntries.end()) return;
  FFree.push_back({entry->Offset, entry->Size});
  for (size_t i = 0; i < FCheckouts.size(); ++i)
    if (FCheckouts[i].Entry == entry) {
      // This destroys the shared bitmap whatever its use count; pointers from CheckOut are invalid
      // afterwards.
      FCheckouts.erase(FCheckouts.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  FreeBlock(entry);
  FMapped.remove(entry);
  FEntries.erase(it);
  if (FEntries.empty()) {
    // An empty store shrinks its file to one growth step, keeping a step that large entries have
    // raised.
    FCapacity = FGrowthStep;
    FEndOffset = 0;
    ResetFile();
  }
}

// Raises the capacity without moving FEndOffset, so later entries fill the space without resizing
// the file. Example: ten 100 x 100 images at 24 bits add 300 * 100 * 10 = 300000 bytes. Alpha is
// not counted.
void TPxVirtualImageList::ReserveSpace(int width, int height, int bits, int count) {
  const int64_t rl = RowLen(width, bits);
  if (rl <= 0 || height <= 0 || count <= 0) return;
  FCapacity += rl * height * count;
  ResetFile();
}
