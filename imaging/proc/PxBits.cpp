/*
 * Moves bit runs between rows, complements or channel-swaps raw bytes, and compares images row by
 * row. The byte routines know nothing of images and work from pointer and count alone, so the
 * caller sizes the buffers. InvertBitmap and BitmapsEqual fetch rows through ScanLine with the row
 * access set for the walk. BitmapsEqual settles size and format first, because SameRows takes its
 * dimensions from one image only and applies them to both.
 */
#include "imaging/proc/PxBits.h"

#include <cstring>

#include "imaging/model/PxBitmap.h"
#include "imaging/proc/PxProcRows.h"
#include "imaging/proc/PxRowColors.h"

namespace {

// Eight source bits starting at bit position p; bytes at or past `limit`
// read as 0.
inline uint8_t Read8(const uint8_t* src, int64_t limit, int64_t p) {
  const int64_t i = p >> 3;
  const int sh = static_cast<int>(p & 7);
  const unsigned hi = i < limit ? src[i] : 0;
  if (sh == 0) return static_cast<uint8_t>(hi);
  // An unaligned read spans two bytes: at p = 5 the low 3 bits of byte 0 move up by 5 and the top
  // 5 bits of byte 1 come down by 3.
  const unsigned lo = i + 1 < limit ? src[i + 1] : 0;
  return static_cast<uint8_t>((hi << sh) | (lo >> (8 - sh)));
}

}  // namespace

void CopyBits(uint8_t* dest, const uint8_t* src, int destBitOffset, int srcBytesAvailable, int count,
              int srcBitOffset) {
  if (count < 1 || destBitOffset < 0 || srcBitOffset < 0) return;
  const int64_t limit = srcBytesAvailable > 0 ? srcBytesAvailable : 0;
  const int64_t d = destBitOffset;
  const int64_t end = d + count;  // exclusive
  int64_t byte = d >> 3;
  const int64_t lastByte = (end - 1) >> 3;
  int64_t srcPos = srcBitOffset;
  int lo = static_cast<int>(d & 7);
  // First (maybe partial) byte.
  {
    const int hi = byte == lastByte ? static_cast<int>(((end - 1) & 7) + 1) : 8;
    // The mask selects bits lo .. hi - 1 of the byte. For destBitOffset 3 and count 2, lo = 3 and
    // hi = 5, so 0x1F & 0xF8 gives 0x18 and the other six bits survive.
    const uint8_t mask = static_cast<uint8_t>((0xFF >> lo) & (0xFF << (8 - hi)));
    const uint8_t v = static_cast<uint8_t>(Read8(src, limit, srcPos) >> lo);
    dest[byte] = static_cast<uint8_t>((dest[byte] & ~mask) | (v & mask));
    srcPos += 8 - lo;
    ++byte;
  }
  // Whole bytes.
  if ((srcPos & 7) == 0) {
    // This is -1 when the run ended inside the first byte; the loop and the last-byte step are
    // then both skipped.
    const int64_t whole = lastByte - byte;  // bytes before the last one
    for (int64_t k = 0; k < whole; ++k) {
      const int64_t i = (srcPos >> 3) + k;
      dest[byte + k] = i < limit ? src[i] : 0;
    }
    srcPos += whole * 8;
    byte += whole > 0 ? whole : 0;
  } else {
    for (; byte < lastByte; ++byte, srcPos += 8) dest[byte] = Read8(src, limit, srcPos);
  }
  // Last partial byte.
  if (byte == lastByte) {
    const int hi = static_cast<int>(((end - 1) & 7) + 1);
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - hi));
    const uint8_t v = Read8(src, limit, srcPos);
    dest[byte] = static_cast<uint8_t>((dest[byte] & ~mask) | (v & mask));
  }
}

void InvertBytes(void* buffer, int64_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t v;
    // memcpy keeps the 8-byte step valid for a buffer of any alignment, and complementing gives
    // the same bytes in either byte order.
    std::memcpy(&v, p + i, 8);
    v = ~v;
    std::memcpy(p + i, &v, 8);
  }
  for (; i < count; ++i) p[i] = static_cast<uint8_t>(~p[i]);
}

void InvertBitmap(TPxBitmap* bitmap) {
  if (!bitmap || bitmap->IsEmpty()) return;
  const int h = bitmap->Height();
  const int len = bitmap->RowLength();
  TPxRowAccessScope access(bitmap, pxraReadWrite);
  for (int y = 0; y < h; ++y) InvertBytes(bitmap->ScanLine(y), len);
}

void CopySwapRedBlue(void* dest, const void* src, int count) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(src);
  for (int i = 0; i < count; ++i, d += 3, s += 3) {
    // All three bytes are read before the first write, which is what lets dest and src be the same
    // buffer.
    const uint8_t a = s[0], b = s[1], c = s[2];
    d[0] = c;
    d[1] = b;
    d[2] = a;
  }
}

void SwapRedBlueInPlace(void* buffer, int count) {
  auto* p = static_cast<uint8_t*>(buffer);
  for (int i = 0; i < count; ++i, p += 3) {
    const uint8_t t = p[0];
    p[0] = p[2];
    p[2] = t;
  }
}

void SwapRedBlueRow(TRGBColor* row, int count) { SwapRedBlueInPlace(row, count); }

void SwapRedBlue48(void* buffer, int count) {
  auto* p = static_cast<uint8_t*>(buffer);
  for (int i = 0; i < count; ++i, p += 6) {
    uint8_t t[2];
    // Samples move as byte pairs, so the byte order inside each one is kept.
    std::memcpy(t, p, 2);
    std::memcpy(p, p + 4, 2);
    std::memcpy(p + 4, t, 2);
  }
}

namespace {

bool SameRows(TPxBitmap* a, TPxBitmap* b) {
  const int w = a->Width(), h = a->Height();
  const int64_t bits = static_cast<int64_t>(w) * a->BitCount();
  const size_t whole = static_cast<size_t>(bits / 8);
  const int rest = static_cast<int>(bits % 8);
  // Keeps the used high bits of the last byte: 10 one-bit pixels give whole = 1, rest = 2 and mask
  // 0xC0. With rest = 0 the mask is not used and no byte past the whole ones is read.
  const uint8_t lastMask = static_cast<uint8_t>(0xFF << (8 - rest));
  const TPxRowAccess sa = a->RowAccess(), sb = b->RowAccess();
  a->SetRowAccess(pxraRead);
  b->SetRowAccess(pxraRead);
  bool same = true;
  for (int y = 0; y < h && same; ++y) {
    const uint8_t* ra = a->ScanLine(y);
    const uint8_t* rb = b->ScanLine(y);
    if (std::memcmp(ra, rb, whole) != 0) same = false;
    else if (rest && ((ra[whole] ^ rb[whole]) & lastMask)) same = false;
  }
  a->SetRowAccess(sa);
  b->SetRowAccess(sb);
  return same;
}

}  // namespace

bool BitmapsEqual(TPxBitmap* a, TPxBitmap* b) {
  // Two null pointers count as equal, one null as different.
  if (!a || !b) return a == b;
  if (a == b) return true;
  if (a->Width() != b->Width() || a->Height() != b->Height() || a->PixelFormat() != b->PixelFormat()) return false;
  if (a->HasAlphaChannel() != b->HasAlphaChannel()) return false;
  if (a->PixelFormat() == px8p) {
    if (a->PaletteCount() != b->PaletteCount()) return false;
    for (int i = 0; i < a->PaletteCount(); ++i)
      if (!(a->GetPaletteColor(i) == b->GetPaletteColor(i))) return false;
  }
  if (!SameRows(a, b)) return false;
  if (a->HasAlphaChannel()) {
    TPxBitmap* aa = a->GetAlphaChannel();
    TPxBitmap* ab = b->GetAlphaChannel();
    // The alpha images are measured separately, since SameRows needs matching dimensions and
    // format here too.
    if (aa->Width() != ab->Width() || aa->Height() != ab->Height() || aa->PixelFormat() != ab->PixelFormat())
      return false;
    if (!SameRows(aa, ab)) return false;
  }
  return true;
}
