/*
 * Reads and writes icon and cursor files, turning one directory entry at a time into a bitmap with
 * an optional transparency mask. Both readers share one decoder, which takes the 6-byte header,
 * the chosen 16-byte directory entry, then that entry's image: a header, a palette up to 8 bits,
 * colour rows and mask rows. Whole BMP files and PNG-coded entries found on the icon path are
 * passed to their own readers. The writer reserves the directory first, appends the images and
 * then goes back to fill the directory in, so its stream must be able to seek. Offsets in the
 * directory count from where the icon starts in the stream. Failures are reported through the
 * progress record, so callers test it for an abort.
 */
#include "imaging/formats/PxIco.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "imaging/formats/PxBmp.h"
#include "imaging/formats/PxPng.h"
#include "imaging/formats/quantize/PxQuantizer.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/io/PxView.h"
#include "imaging/io/PxWriteNotes.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxHelpers.h"
#include "imaging/model/PxMask.h"
#include "imaging/model/PxStreams.h"
#include "imaging/proc/PxColorReduce.h"
#include "imaging/proc/PxResample.h"
#include "imaging/formats/PxLittleEndian.h"
#include "platform/core/Streams.h"

namespace {


// Icon images larger than this are not icons.
constexpr int kMaxIconSide = 4096;


// Decodes the entry that params selects. bitmap may be nil and paramsOnly may be set: params is
// filled in either way and no pixels are touched. Unless ignoreAlpha is set, alphaMask is created
// on demand and receives 255 for opaque and 0 for clear pixels, or the image's own alpha. An abort
// can come before or after the pixels are written, so a bitmap that was filled in does not prove
// success.
void LoadIconImage(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress,
                   std::unique_ptr<TPxMask>& alphaMask, bool ignoreAlpha, bool cursor) {
  const int64_t start = stream.Position();
  uint8_t dir[6];
  if (ReadUpTo(stream, dir, 6) < 6) return progress.SetAborting();
  // The bytes 'B', 'M' read as a little-endian word: a BMP file under an icon's name. Cursors do
  // not take this way.
  if (!cursor && Le16(dir) == 0x4D42) {
    stream.Seek(start, soBeginning);
    LoadBmp(stream, bitmap, stream.Size() - start, params, progress, paramsOnly, false, alphaMask, ignoreAlpha);
    return;
  }
  const int count = Le16(dir + 4);
  const int index = cursor ? params.CurImageIndex() : params.IcoImageIndex();
  if (index < 0 || index >= count) return progress.SetAborting();
  if (!cursor) {
    params.IcoSizes = {};
    // Describes up to 16 entries to the caller, whichever one is loaded. Each pass moves the
    // stream on by 16 bytes, which is why the chosen entry is found afterwards by an absolute
    // seek.
    for (int i = 0; i < std::min(count, 16); ++i) {
      uint8_t e[16];
      if (ReadUpTo(stream, e, 16) < 16) return progress.SetAborting();
      params.IcoSizes[size_t(i)] = TPxIcoSize{e[0], e[1]};
      const int bpp = Le16(e + 6);
      // An entry without a bit count is judged by its colour count, and without that too it is
      // taken as 24 bits.
      params.IcoBitCounts[size_t(i)] = bpp != 0 ? bpp : e[2] != 0 ? BitsForColorCount(e[2]) : 24;
    }
  }
  // Entry 2, for instance, begins at start + 6 + 32 = start + 38.
  stream.Seek(start + 6 + int64_t(index) * 16, soBeginning);
  uint8_t e[16];
  if (ReadUpTo(stream, e, 16) < 16) return progress.SetAborting();
  const int entryW = e[0], entryH = e[1], entryColors = e[2];
  // A cursor entry holds the hot spot in the two words where an icon entry has planes and bit
  // count. The depth of a cursor must therefore never be taken from e + 6 below.
  if (cursor) {
    params.CurHotSpotX = Le16(e + 4);
    params.CurHotSpotY = Le16(e + 6);
  }
  stream.Seek(start + Le32(e + 12), soBeginning);
  uint8_t h[40];
  // Eight bytes are enough to tell a PNG from a bitmap header; the other 32 are read once it is
  // known to be the latter.
  if (ReadUpTo(stream, h, 8) < 8) return progress.SetAborting();
  if (!cursor && h[0] == 137 && h[1] == 'P' && h[2] == 'N' && h[3] == 'G') {
    // A PNG-coded entry: the PNG reader gives pixels and alpha.
    stream.Seek(-8, soCurrent);
    LoadPng(stream, bitmap, params, progress, paramsOnly);
    return;
  }
  if (ReadUpTo(stream, h + 8, 32) < 32) return progress.SetAborting();
  const int32_t ppmX = static_cast<int32_t>(Le32(h + 24)), ppmY = static_cast<int32_t>(Le32(h + 28));
  // Pixels per metre to dots per inch: 3780 / 100 * 2.54 = 96.012, rounded to 96. Values below 1
  // mean that no resolution was given.
  params.SetDpiX(ppmX < 1 ? DefaultDpiX : static_cast<int>(std::nearbyint(ppmX / 100.0 * 2.54)));
  params.SetDpiY(ppmY < 1 ? DefaultDpiY : static_cast<int>(std::nearbyint(ppmY / 100.0 * 2.54)));
  const int headerBits = Le16(h + 14);
  int bits = 0;
  if (cursor)
    bits = headerBits != 0 ? headerBits : entryColors != 0 ? BitsForColorCount(entryColors) : 0;
  else
    bits = headerBits != 0 ? headerBits : Le16(e + 6) != 0 ? Le16(e + 6) : entryColors != 0 ? BitsForColorCount(entryColors) : 0;
  // Depths the decoder cannot handle, such as 16, still pass here, so a call for the parameters
  // alone can describe them. They are refused below, once pixels are wanted.
  if (bits <= 0 || bits > 32) return progress.SetAborting();
  int64_t colors = bits <= 8 ? (int64_t(1) << bits) : 0;
  if (cursor && bits <= 8) {
    params.BitsPerSample = bits;
    params.SamplesPerPixel = 1;
    // A colour count of 255 stands for 256, which does not fit in the byte; SaveIco writes 255 for
    // 8-bit images too.
    if (entryColors != 0) colors = entryColors == 255 ? 256 : entryColors;
    else colors = int64_t(1) << std::min(bits, 24);
  } else if (bits == 32) {
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 4;
  } else if (bits > 8) {
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 3;
  } else {
    params.BitsPerSample = bits;
    params.SamplesPerPixel = 1;
  }
  // The stored height counts the colour rows and the mask rows together: 64 means an image 32
  // high.
  const int32_t hw = static_cast<int32_t>(Le32(h + 4)), hh = static_cast<int32_t>(Le32(h + 8)) / 2;
  int w = entryW, ht = entryH;
  if (w == 0) w = hw;
  if (ht == 0) ht = hh;
  // The image's own header describes its data; a directory entry that
  // disagrees with it is wrong.
  if (hw > 0 && hh > 0 && hw <= kMaxIconSide && hh <= kMaxIconSide) {
    w = hw;
    ht = hh;
  }
  // This bound also keeps the row buffers allocated below to a limited size.
  if (w <= 0 || ht <= 0 || w > kMaxIconSide || ht > kMaxIconSide) return progress.SetAborting();

  params.FreePalette();
  // Entries the file does not supply stay black, so every index up to 255 can be looked up even
  // after a short table.
  TRGBColor lookup[256] = {};
  int tableRead = 0;
  if (bits <= 8) {
    const int n = 1 << bits;
    uint8_t raw[1024];
    // Reads the full 2^bits entries of 4 bytes, at most 1024, whatever colour count the directory
    // gives, because the pixel rows start after them. Only complete entries are counted in
    // tableRead.
    const int64_t got = ReadUpTo(stream, raw, 4 * n);
    tableRead = static_cast<int>(got / 4);
    for (int i = 0; i < tableRead; ++i) lookup[i] = TRGBColor{raw[4 * i], raw[4 * i + 1], raw[4 * i + 2]};
    params.SetPalette(lookup, cursor ? n : static_cast<int>(colors));
  }
  params.Width = w;
  params.Height = ht;
  if (paramsOnly || !bitmap) return;

  // Two colours are kept as bits when they are black and white.
  auto isGray = [](const TRGBColor& c, uint8_t v) { return c.r == v && c.g == v && c.b == v; };
  // The second entry may also be missing from the file, in which case it is taken as white.
  const bool bilevel = colors == 2 && isGray(lookup[0], 0) && (isGray(lookup[1], 255) || tableRead < 2);
  bitmap->Allocate(w, ht, bilevel ? px1g : px24RGB);
  if (!ignoreAlpha) {
    if (!alphaMask) alphaMask = std::make_unique<TPxMask>();
    // Every pixel starts opaque; the row loop only has to lower the ones that are not.
    alphaMask->AllocateBits(w, ht, 8);
    alphaMask->Fill(255);
  }
  const bool decoded = bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32;
  if (!decoded) {
    params.ReadMessage = std::to_string(bits) + "-bit icon images are not supported";
    return progress.SetAborting();
  }
  // Row lengths in bytes, padded to 32 bits: 10 pixels at 24 bits take 30 bytes and are stored as
  // 32, and their mask row takes 4.
  const int64_t xorLen = AlignedRowLength(w, bits, 32), andLen = AlignedRowLength(w, 1, 32);
  // Zeroed so that rows cut off by the end of the data decode to index 0 or black. The image is
  // still finished and the abort is raised at the end.
  std::vector<uint8_t> xorRows(static_cast<size_t>(xorLen * ht), 0);
  bool shortData = ReadUpTo(stream, xorRows.data(), int64_t(xorRows.size())) < int64_t(xorRows.size());
  std::vector<uint8_t> andRows(static_cast<size_t>(andLen * ht), 0);
  // The transparency mask follows every image; deeper images whose mask is
  // missing are opaque.
  const bool needAnd = bits <= 8;
  if (!shortData) {
    const bool andShort = ReadUpTo(stream, andRows.data(), int64_t(andRows.size())) < int64_t(andRows.size());
    if (needAnd) shortData = andShort;
  }
  // Thirty-two-bit images carry alpha of their own, unless every alpha byte
  // is 0 (older writers): the mask stands for it then.
  bool alphaBytes = false;
  // A single non-zero alpha byte anywhere is enough to make the alpha bytes count for the whole
  // image.
  if (bits == 32)
    for (int64_t k = 0; k < ht && !alphaBytes; ++k)
      for (int x = 0; x < w; ++x)
        if (xorRows[size_t(k * xorLen + 4 * x + 3)] != 0) {
          alphaBytes = true;
          break;
        }
  const TRGBColor background = cursor ? params.CurBackground : params.IcoBackground;
  const bool whiteBackground = background.r == 255 && background.g == 255 && background.b == 255;
  bool badIndex = false;
  progress.SetUnits(ht);
  for (int k = 0; k < ht; ++k) {
    const int y = ht - 1 - k;
    const uint8_t* x8 = xorRows.data() + int64_t(k) * xorLen;
    const uint8_t* a1 = andRows.data() + int64_t(k) * andLen;
    uint8_t* out = bitmap->ScanLine(y);
    uint8_t* m = !ignoreAlpha ? alphaMask->ScanLine(y) : nullptr;
    // Mask bits run from the highest bit down: x = 10 is bit 5 of byte 1. A set bit means
    // transparent.
    auto andBit = [&](int x) { return (a1[x >> 3] >> (7 - (x & 7))) & 1; };
    if (bits <= 8 && bilevel) {
      // One bit per pixel, kept as bits.
      const int bytes = (w + 7) / 8;
      if (bits == 1) {
        std::memcpy(out, x8, size_t(bytes));
      } else {
        // Two colours at 4 or 8 bits arise only for a cursor whose directory entry says 2. The
        // lowest bit of each index then becomes the pixel.
        std::memset(out, 0, size_t(bytes));
        for (int x = 0; x < w; ++x) {
          const int v = bits == 4 ? ((x & 1) ? (x8[x >> 1] & 15) : (x8[x >> 1] >> 4)) : x8[x];
          if (v & 1) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
      }
      for (int x = 0; x < w; ++x)
        if (andBit(x)) {
          if (m) m[x] = 0;
          // A masked pixel shows the background XORed with its colour bit. Over white a 0 becomes
          // white and a 1 becomes black; over black the bit would not change, and for other
          // backgrounds it is left as it is.
          if (whiteBackground) out[x >> 3] ^= uint8_t(0x80 >> (x & 7));
        }
    } else if (bits <= 8) {
      TRGBColor* o = reinterpret_cast<TRGBColor*>(out);
      for (int x = 0; x < w; ++x) {
        const int v = bits == 8 ? x8[x] : bits == 4 ? ((x & 1) ? (x8[x >> 1] & 15) : (x8[x >> 1] >> 4))
                                                    : (x8[x >> 3] >> (7 - (x & 7))) & 1;
        if (andBit(x)) {
          // Masked pixels get the background colour itself, and their index is not checked.
          o[x] = background;
          if (m) m[x] = 0;
        } else {
          // A bad index makes only a cursor fail at the end; in an icon the pixel simply takes the
          // table's colour, black where nothing was read.
          if (v >= tableRead || (cursor && v >= colors)) badIndex = true;
          o[x] = lookup[v];
        }
      }
    } else {
      TRGBColor* o = reinterpret_cast<TRGBColor*>(out);
      // 3 or 4 bytes per pixel, since other depths above 8 were refused before this loop.
      const int step = bits / 8;
      for (int x = 0; x < w; ++x) {
        o[x] = TRGBColor{x8[step * x], x8[step * x + 1], x8[step * x + 2]};
        if (alphaBytes) {
          // With real alpha bytes the mask rows are ignored, and the colour is kept even where
          // alpha is 0.
          if (m) m[x] = x8[4 * x + 3];
        } else if (andBit(x)) {
          o[x] = background;
          if (m) m[x] = 0;
        }
      }
    }
    progress.Step();
  }
  if (!ignoreAlpha) {
    alphaMask->SyncBoundingBox();
    alphaMask->SyncFull();
    // A wholly opaque icon returns no mask, so callers must expect nil. A cursor keeps its mask
    // even then.
    if (!cursor && alphaMask->Full()) alphaMask.reset();
  }
  if (shortData || (cursor && badIndex)) progress.SetAborting();
}

}  // namespace

bool IsIcoFile(TStream& stream) { return PxIsIcoFile(stream); }
bool IsCurFile(TStream& stream) { return PxIsCurFile(stream); }

// Peeks at the header and puts the stream back where it was, so it can be called ahead of a read.
// Data too short for a header gives 0.
int IcoImageCount(TStream& stream) {
  const int64_t pos = stream.Position();
  uint8_t dir[6];
  const int64_t got = ReadUpTo(stream, dir, 6);
  const int64_t size = stream.Size();
  stream.Seek(pos, soBeginning);
  if (got != 6) return 0;
  // Only directory entries that lie inside the data count: a damaged header
  // must not announce thousands of images.
  const int64_t room = size > pos + 6 ? (size - pos - 6) / 16 : 0;
  // A header announcing 5000 images in 46 bytes of data gives min(5000, 40 / 16) = 2.
  return static_cast<int>(std::min<int64_t>(Le16(dir + 4), room));
}

int IcoFileImageCount(const std::string& fileName) {
  TFileStream in(fileName, fmOpenRead | fmShareDenyNone);
  return IcoImageCount(in);
}

void LoadIco(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress,
             std::unique_ptr<TPxMask>& alphaMask, bool ignoreAlpha) {
  LoadIconImage(stream, bitmap, params, paramsOnly, progress, alphaMask, ignoreAlpha, false);
}

void LoadCur(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress,
             std::unique_ptr<TPxMask>& alphaMask, bool ignoreAlpha) {
  LoadIconImage(stream, bitmap, params, paramsOnly, progress, alphaMask, ignoreAlpha, true);
}

// ---------------------------------------------------------------------------
// Writing

void SaveIco(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress,
             const std::vector<TPxIcoSize>& sizes, const std::vector<int>& bitCounts) {
  // Shared by every write through put; the image loop stops once it is set, and it becomes an
  // abort at the end.
  bool failed = false;
  auto put = [&](const void* data, int64_t n) { StreamWriteChecked(stream, failed, data, n); };
  const int count = static_cast<int>(sizes.size());
  const int64_t start = stream.Position();
  uint8_t head[6] = {0, 0, 1, 0};
  Put16(head + 4, uint32_t(count));
  put(head, 6);
  // Holds the directory's place with zeros. Image sizes and offsets are known only after the
  // images are written, so the real entries are collected here and written last.
  std::vector<uint8_t> directory(size_t(16) * count, 0);
  put(directory.data(), int64_t(directory.size()));
  params.FreePalette();
  // What the icon's entries change of the picture is said: its size, its
  // colours, partly transparent pixels (the mask below 32 bits is all or
  // nothing).
  const bool partial = PxHasPartialTransparency(bitmap);
  const bool bilevel = PxIsBlackAndWhiteOnly(bitmap);
  // Makes 1 bit the default for entries that ask for no depth, when the picture is not 24-bit.
  if (bitmap.PixelFormat() != px24RGB) {
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
  }
  for (int i = 0; i < count && !failed; ++i) {
    progress.Percent(i * 100 / count);
    if (progress.Aborted()) break;
    const int w = std::clamp(sizes[size_t(i)].Width, 1, 256), h = std::clamp(sizes[size_t(i)].Height, 1, 256);
    // The image at this entry's size, resampled without any view.
    TPxBitmap work(w, h, bitmap.PixelFormat());
    ResampleBitmap(&bitmap, &work, bitmap.PixelFormat() == px1g ? rfNone : rfFastLinear);
    // A bit count list shorter than the sizes is allowed: the missing ones count as 0, which
    // leaves the choice to params.
    const int requested = i < static_cast<int>(bitCounts.size()) ? bitCounts[size_t(i)] : 0;
    int bits = 8;
    // Maps the request to a depth that can be written: 1, 4, 8 and 32 stay, 2, 3 and all others
    // from 5 up become 24. Zero or less takes the depth params describes, or 8 when that is none
    // of the known combinations.
    if (requested == 8) bits = 8;
    else if (requested == 32) bits = 32;
    else if (requested >= 5) bits = 24;
    else if (requested == 4) bits = 4;
    else if (requested == 1) bits = 1;
    else if (requested == 2 || requested == 3) bits = 24;
    else {
      const int s = params.SamplesPerPixel, b = params.BitsPerSample;
      bits = s == 3 && b == 8 ? 24 : s == 4 && b == 8 ? 32 : s == 1 && b == 1 ? 1 : s == 1 && b == 4 ? 4 : 8;
    }
    // Pixels come from px1g rows at 1 bit and from px24RGB rows otherwise.
    if (bits == 1 && work.PixelFormat() != px1g) work.SetPixelFormat(px1g);
    // The row loops below read fixed layouts, 1 bit or 3 bytes per pixel, so the format must be
    // settled before any scan line is taken.
    if (bits != 1 && work.PixelFormat() != px24RGB) work.SetPixelFormat(px24RGB);
    TPxBitmap* alpha = work.HasAlphaChannel() ? work.GetAlphaChannel() : nullptr;
    const int64_t offset = stream.Position() - start;
    const int64_t xorLen = AlignedRowLength(w, bits, 32), andLen = AlignedRowLength(w, 1, 32);
    uint8_t info[40] = {};
    Put32(info, 40);
    Put32(info + 4, uint32_t(w));
    // Doubled to count the mask rows too; LoadIconImage halves it again.
    Put32(info + 8, uint32_t(2 * h));
    Put16(info + 12, 1);
    Put16(info + 14, uint32_t(bits));
    // Image size: the XOR and AND rows as stored, both padded to 32 bits.
    Put32(info + 20, bits >= 24 ? 0u : uint32_t(h * xorLen + h * andLen));
    Put32(info + 24, uint32_t(std::nearbyint(params.DpiX() / 2.54 * 100)));
    Put32(info + 28, uint32_t(std::nearbyint(params.DpiY() / 2.54 * 100)));
    put(info, 40);
    TRGBColor pal[256] = {};
    std::unique_ptr<TPxQuantizer> quantizer;
    int usable = 0;
    if (bits == 1) {
      // Black, then white, the order in which the reader recognises a two-colour image and keeps
      // it as bits.
      const uint8_t table[8] = {0, 0, 0, 0, 255, 255, 255, 0};
      put(table, 8);
    } else if (bits == 4 || bits == 8) {
      // One entry fewer than the table holds: index 0 stays black for transparent pixels, and the
      // quantizer's colours are stored one place up, from index 1.
      usable = bits == 4 ? 15 : 255;
      quantizer = std::make_unique<TPxQuantizer>(&work, pal, usable);
      quantizer->SpreadGrayLevels(pal);
      std::vector<TRGBColor> full(size_t(1) << bits);
      for (int k = 0; k < usable; ++k) full[size_t(k) + 1] = pal[k];
      params.SetPalette(full.data(), static_cast<int>(full.size()));
      std::vector<uint8_t> table(size_t(4) << bits, 0);
      for (int k = 0; k < usable; ++k) {
        table[4 * size_t(k + 1)] = pal[k].b;
        table[4 * size_t(k + 1) + 1] = pal[k].g;
        table[4 * size_t(k + 1) + 2] = pal[k].r;
      }
      put(table.data(), int64_t(table.size()));
    }
    // One buffer serves the colour and the mask rows. It is cleared before each row, so the
    // padding is zero and bits can be ORed in.
    std::vector<uint8_t> row(static_cast<size_t>(std::max(xorLen, andLen)), 0);
    for (int k = 0; k < h; ++k) {
      const int y = h - 1 - k;
      const uint8_t* src = work.ScanLine(y);
      const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
      std::fill(row.begin(), row.end(), 0);
      if (bits == 1) {
        std::memcpy(row.data(), src, size_t((w + 7) / 8));
      } else if (bits == 24) {
        std::memcpy(row.data(), src, size_t(3) * w);
      } else if (bits == 32) {
        for (int x = 0; x < w; ++x) {
          row[4 * size_t(x)] = src[3 * x];
          row[4 * size_t(x) + 1] = src[3 * x + 1];
          row[4 * size_t(x) + 2] = src[3 * x + 2];
          row[4 * size_t(x) + 3] = a ? a[x] : 255;
        }
      } else {
        const TRGBColor* p = reinterpret_cast<const TRGBColor*>(src);
        for (int x = 0; x < w; ++x) {
          int v = 0;
          // Pixels that are not fully opaque keep index 0, black, and the mask rows written
          // afterwards hide them.
          if (!a || a[x] == 255) {
            int q = quantizer->ColorIndex(p[x]);
            // An index outside the palette would run past the table after the shift by one, so the
            // nearest colour is searched instead.
            if (q < 0 || q >= usable) q = NearestPaletteIndex(pal, usable, p[x]);
            v = q + 1;
          }
          // At 4 bits the even pixel takes the high half: values 5 and 3 give the byte 0x53.
          if (bits == 8)
            row[size_t(x)] = uint8_t(v);
          else
            row[size_t(x >> 1)] |= uint8_t((x & 1) ? v : v << 4);
        }
      }
      put(row.data(), xorLen);
    }
    for (int k = 0; k < h; ++k) {
      std::fill(row.begin(), row.end(), 0);
      // The mask hides every pixel that is not fully opaque, also under 24-bit
      // colour.
      const uint8_t* a = alpha && bits != 32 ? alpha->ScanLine(h - 1 - k) : nullptr;
      if (a)
        for (int x = 0; x < w; ++x)
          if (a[x] != 255) row[size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
      put(row.data(), andLen);
    }
    // The quantizer exists only at 4 and 8 bits, so the depth test has to come before the question
    // to it.
    const bool fewerColours =
        !bilevel && (bits == 1 || ((bits == 4 || bits == 8) && !quantizer->HasExactColors()));
    if (w != bitmap.Width() || h != bitmap.Height() || fewerColours || (partial && bits != 32)) {
      std::string note = "the picture (" + std::to_string(bitmap.Width()) + " x " + std::to_string(bitmap.Height()) +
                         ") was written as a " + std::to_string(w) + " x " + std::to_string(h) + " icon of " +
                         std::to_string(bits) + " bits";
      if (fewerColours) note += ", its colours reduced to " + std::to_string(bits == 1 ? 2 : usable);
      if (partial && bits != 32) note += ", partly transparent pixels made clear";
      AddWriteNote(params, note);
    }
    // Header, palette, colour rows and mask rows together: 16 x 16 at 4 bits gives 40 + 64 + 128 +
    // 64 = 296.
    const int64_t bytes = stream.Position() - start - offset;
    uint8_t* d = directory.data() + 16 * size_t(i);
    // A side of 256 wraps to 0 in the byte; the reader then takes the size from the image's
    // header.
    d[0] = uint8_t(w);
    d[1] = uint8_t(h);
    if (bits >= 24) {
      d[2] = 0;
      Put16(d + 4, 1);
      Put16(d + 6, uint32_t(bits));
    } else {
      // Planes and bit count are filled in for palette depths too: readers
      // that size the image data from the directory need them.
      d[2] = uint8_t(std::min(1 << bits, 255));
      Put16(d + 4, 1);
      Put16(d + 6, uint32_t(bits));
    }
    Put32(d + 8, uint32_t(bytes));
    Put32(d + 12, uint32_t(offset));
  }
  // After a failure or a cancel the directory stays zeroed. Otherwise the stream is left after the
  // last image, not after the directory.
  if (!failed && !progress.Aborted()) {
    const int64_t end = stream.Position();
    stream.Seek(start + 6, soBeginning);
    put(directory.data(), int64_t(directory.size()));
    stream.Seek(end, soBeginning);
  }
  if (failed) progress.SetAborting();
}

// ---------------------------------------------------------------------------
// Fronts

namespace {
// Joins the decoder to a bitmap: the mask is decoded separately and copied into the alpha channel.
// When only parameters are wanted, no mask is asked for. An absent mask leaves the bitmap's alpha
// channel as the decoder left it.
void ReadIconFront(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress,
                   bool cursor) {
  std::unique_ptr<TPxMask> mask;
  const bool only = paramsOnly || !bitmap;
  if (cursor)
    LoadCur(stream, bitmap, params, only, progress, mask, only);
  else
    LoadIco(stream, bitmap, params, only, progress, mask, only);
  if (mask && bitmap && !only) bitmap->GetAlphaChannel()->CopyFromMask(mask.get());
}
}  // namespace

void ReadIcoFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress) {
  const int64_t start = stream.Position();
  uint8_t head[2] = {};
  const bool bmp = ReadUpTo(stream, head, 2) == 2 && head[0] == 'B' && head[1] == 'M';
  stream.Seek(start, soBeginning);
  // Counted before loading, because the decoder moves the stream. A BMP has no directory and
  // counts as one image.
  const int count = bmp ? 1 : IcoImageCount(stream);
  ReadIconFront(stream, bitmap, params, paramsOnly, progress, false);
  if (count > 0 && !progress.Aborted()) params.SetImageCount(count);
}

void ReadCurFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress) {
  ReadIconFront(stream, bitmap, params, paramsOnly, progress, true);
}

void WriteIcoFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  std::vector<TPxIcoSize> sizes;
  std::vector<int> bits;
  // The list ends at the first entry of width 0; later entries are not written even if they are
  // set.
  for (size_t i = 0; i < params.IcoSizes.size() && params.IcoSizes[i].Width > 0; ++i) {
    sizes.push_back(params.IcoSizes[i]);
    bits.push_back(params.IcoBitCounts[i]);
  }
  if (sizes.empty()) {
    // Without a list the picture is written once at its own size, each side cut to 256 separately,
    // so a larger picture may change its proportions. Bit count 0 leaves the depth to params.
    sizes.push_back(TPxIcoSize{std::min(bitmap.Width(), 256), std::min(bitmap.Height(), 256)});
    bits.push_back(0);
  }
  SaveIco(stream, bitmap, params, progress, sizes, bits);
}
