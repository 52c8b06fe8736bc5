#include "imaging/formats/PxBmp.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/formats/PxJpeg.h"
#include "imaging/formats/PxPng.h"
#include "imaging/formats/quantize/PxQuantizer.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxWriteNotes.h"
#include "imaging/io/PxProgress.h"
#include "imaging/io/PxView.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxHelpers.h"
#include "imaging/model/PxMask.h"
#include "imaging/model/PxStreams.h"
#include "imaging/proc/PxColorReduce.h"
#include "imaging/formats/PxLittleEndian.h"
#include "platform/core/Streams.h"

namespace {


// Pixels per metre <-> dots per inch, rounded half to even.
int PpmToDpi(int32_t ppm) { return static_cast<int>(std::nearbyint(ppm / 100.0 * 2.54)); }
int32_t DpiToPpm(int dpi) { return static_cast<int32_t>(std::nearbyint(dpi / 2.54 * 100.0)); }

// Largest image decoded, in pixels, and how many pixels one byte of
// run-length data may promise (a delta skips up to 255 rows in four bytes).
constexpr int64_t kMaxBmpPixels = int64_t(1) << 30;
constexpr int64_t kMaxRlePixelsPerByte = 1024;

// One channel of a 16- or 32-bit pixel: the mask's bits, scaled to 8 bits
// (wide fields keep their top 8 bits; narrow ones span 0 .. 255 whole, so
// that a field's largest value is full intensity or opaque).
struct TChannel {
  uint32_t Mask = 0;
  int Shift = 0;
  int Width = 0;
  void Set(uint32_t mask, int bits = 16) {
    Mask = bits >= 32 ? mask : mask & 0xFFFF;
    Shift = Mask ? std::countr_zero(Mask) : 0;
    Width = BitFieldWidth(Mask);
    if (Width > 32 - Shift) Width = 32 - Shift;
    if (Width > 0 && Width < 8)
      for (uint32_t v = 0; v < (1u << Width); ++v) Narrow[v] = static_cast<uint8_t>(v * 255 / ((1u << Width) - 1));
  }
  uint8_t Get(uint32_t v) const {
    if (!Mask || Width == 0) return 0;
    const uint32_t x = ((v & Mask) >> Shift) & (Width >= 32 ? 0xFFFFFFFFu : (1u << Width) - 1);
    return Width >= 8 ? static_cast<uint8_t>(x >> (Width - 8)) : Narrow[x];
  }
  uint8_t Narrow[128] = {};  // the values of a field of 1 to 7 bits
};

// Writes image rows in file order (bottom-up unless topDown).
struct TRowTarget {
  TPxBitmap* Bitmap;
  int Height;
  bool TopDown;
  uint8_t* Row(int fileRow) { return Bitmap->ScanLine(TopDown ? fileRow : Height - 1 - fileRow); }
  int ImageRow(int fileRow) const { return TopDown ? fileRow : Height - 1 - fileRow; }
};

}  // namespace

// ---------------------------------------------------------------------------
// Reading

void LoadBmp(TStream& stream, TPxBitmap* bitmap, int64_t sizeLimit, TPxIOParams& params, TPxProgressRec& progress,
             bool paramsOnly, bool noFileHeader, std::unique_ptr<TPxMask>& alphaMask, bool ignoreAlpha) {
  const int64_t start = stream.Position();
  const int64_t streamSize = stream.Size();
  auto fail = [&](const std::string& why) {
    params.ReadMessage = why;
    progress.SetAborting();
  };
  uint8_t fh[14] = {};
  // The file header's size (bytes 2-5) is not used: OS/2 writers put the
  // size of the header structure there, others 0 or too little. Packed
  // pixel data (runs, embedded JPEG or PNG) runs to the caller's limit or
  // to the end of the stream, and its own codes end it.
  uint32_t pixelOffset = 0;
  if (noFileHeader) {
    fh[0] = 'B';
    fh[1] = 'M';
  } else {
    if (ReadUpTo(stream, fh, 14) < 14) return progress.SetAborting();
    pixelOffset = Le32(fh + 10);
  }
  if (fh[0] != 'B' || fh[1] != 'M') return progress.SetAborting();

  uint8_t hs[4];
  if (ReadUpTo(stream, hs, 4) < 4) return progress.SetAborting();
  stream.Seek(-4, soCurrent);
  const uint32_t headerSize = Le32(hs);
  params.FreePalette();

  int64_t width = 0, height = 0;
  int bitCount = 0;
  uint32_t compression = 0, imageSize = 0, colorsUsed = 0;
  bool topDown = false;
  std::vector<TRGBColor> table;
  uint32_t masks[4] = {};  // red, green, blue, alpha of bit-field pixels
  bool hasMasks = false;
  if (headerSize == 12) {
    uint8_t h[12];
    if (ReadUpTo(stream, h, 12) < 12) return progress.SetAborting();
    params.BmpVersion = 2;
    width = Le16(h + 4);
    height = Le16(h + 6);
    bitCount = Le16(h + 10);
    params.SetDpiX(DefaultDpiX);
    params.SetDpiY(DefaultDpiY);
    if (bitCount >= 1 && bitCount <= 8) {
      const int n = 1 << bitCount;
      std::vector<uint8_t> raw(static_cast<size_t>(3 * n));
      ReadUpTo(stream, raw.data(), 3 * n);
      table.resize(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) table[size_t(i)] = TRGBColor{raw[3 * size_t(i)], raw[3 * size_t(i) + 1], raw[3 * size_t(i) + 2]};
    }
  } else {
    if (headerSize < 16) return progress.SetAborting();
    uint8_t h[64] = {};
    if (ReadUpTo(stream, h, std::min<uint32_t>(headerSize, 64)) < std::min<uint32_t>(headerSize, 16))
      return progress.SetAborting();
    if (headerSize > 64) stream.Seek(headerSize - 64, soCurrent);
    params.BmpVersion = headerSize == 64 ? 3 : headerSize == 40 ? 1 : 0;
    width = static_cast<int32_t>(Le32(h + 4));
    height = static_cast<int32_t>(Le32(h + 8));
    if (height < 0) {
      topDown = true;
      height = -height;
    }
    bitCount = Le16(h + 14);
    compression = Le32(h + 16);
    imageSize = Le32(h + 20);
    const int dx = PpmToDpi(static_cast<int32_t>(Le32(h + 24)));
    const int dy = PpmToDpi(static_cast<int32_t>(Le32(h + 28)));
    params.SetDpiX(dx > 0 ? dx : DefaultDpiX);
    params.SetDpiY(dy > 0 ? dy : DefaultDpiY);
    colorsUsed = Le32(h + 32);
    if (colorsUsed > 256) colorsUsed = 0;
    if (colorsUsed == 0 && bitCount >= 1 && bitCount <= 8) colorsUsed = 1u << bitCount;
    if (compression == 3 || compression == 6) {
      // Longer headers carry the masks themselves; a 40-byte header is
      // followed by them (three, or four with alpha), before any colour
      // table.
      uint8_t m[16] = {};
      if (headerSize >= 52)
        std::memcpy(m, h + 40, headerSize >= 56 ? 16 : 12);
      else
        ReadUpTo(stream, m, compression == 6 ? 16 : 12);
      masks[0] = Le32(m);
      masks[1] = Le32(m + 4);
      masks[2] = Le32(m + 8);
      masks[3] = Le32(m + 12);
      hasMasks = true;
    }
    if (colorsUsed > 0) {
      std::vector<uint8_t> raw(size_t(4) * colorsUsed);
      ReadUpTo(stream, raw.data(), int64_t(raw.size()));
      table.resize(colorsUsed);
      for (uint32_t i = 0; i < colorsUsed; ++i) table[i] = TRGBColor{raw[4 * i], raw[4 * i + 1], raw[4 * i + 2]};
    }
  }
  if (!table.empty()) params.SetPalette(table.data(), static_cast<int>(table.size()));
  // Bit fields: the file's masks, else 5-5-5 for 16 bits and 8-8-8 for 32.
  TChannel red, green, blue, alphaBits;
  if (!hasMasks) {
    masks[0] = bitCount == 32 ? 0xFF0000 : 0x7C00;
    masks[1] = bitCount == 32 ? 0x00FF00 : 0x03E0;
    masks[2] = bitCount == 32 ? 0x0000FF : 0x001F;
  }
  red.Set(masks[0], bitCount);
  green.Set(masks[1], bitCount);
  blue.Set(masks[2], bitCount);
  alphaBits.Set(masks[3], bitCount);
  // Plain 32-bit pixels keep their fourth byte as alpha, as they always did.
  if (bitCount == 32 && !hasMasks && masks[3] == 0) alphaBits.Set(0xFF000000u, 32);
  if (compression == 0 || compression == 3 || compression == 6)
    params.BmpCompression = 0;
  else if (compression == 1 || compression == 2)
    params.BmpCompression = 1;
  // Pixels never begin inside the headers or the colour table: an offset that
  // points there is damage, and when the pixels the header describes fit
  // after the table, that is where they are read from.
  // An offset past the start of the pixels, where the rest of the file is
  // too short for them but what follows the table holds them exactly (the
  // last row's padding may be left out), is damage the same way.
  bool offsetIntoTable = false, offsetPastPixels = false;
  if (pixelOffset != 0) {
    int64_t at = start + pixelOffset;
    const int64_t tableEnd = stream.Position();
    if (width > 0 && height > 0 && width <= PxMaxDimension && height <= PxMaxDimension && bitCount >= 1 &&
        bitCount <= 32) {
      const bool packed = compression == 1 || compression == 2 || compression == 4 || compression == 5;
      const int64_t rowBytes = AlignedRowLength(int(width), bitCount, 32);
      const int64_t need = packed ? int64_t(imageSize) : rowBytes * height;
      if (at < tableEnd && need > 0 && tableEnd + need <= streamSize) {
        at = tableEnd;
        offsetIntoTable = true;
      } else if (!packed && at > tableEnd && need > 0) {
        const int64_t lastPad = rowBytes - (width * bitCount + 7) / 8;
        const int64_t afterTable = streamSize - tableEnd;
        if (streamSize - at < need - lastPad && afterTable >= need - lastPad && afterTable <= need) {
          at = tableEnd;
          offsetPastPixels = true;
        }
      }
    }
    stream.Seek(at, soBeginning);
  }
  const int64_t dataStart = stream.Position();
  int64_t dataLength = sizeLimit > 0 ? sizeLimit - (dataStart - start) : streamSize - dataStart;
  // Never more than the stream holds.
  dataLength = std::clamp<int64_t>(dataLength, 0, std::max<int64_t>(streamSize - dataStart, 0));
  if (width < 0 || width > PxMaxDimension || height > PxMaxDimension) return progress.SetAborting();
  params.Width = static_cast<int>(width);
  params.Height = static_cast<int>(height);
  if (width == 0 || height == 0) paramsOnly = true;

  switch (bitCount) {
    case 1: case 2: case 4: case 8:
      params.BitsPerSample = bitCount;
      params.SamplesPerPixel = 1;
      break;
    case 16:
      params.BitsPerSample = 5;
      params.SamplesPerPixel = 3;
      break;
    case 24:
      params.BitsPerSample = 8;
      params.SamplesPerPixel = 3;
      break;
    case 32:
      params.BitsPerSample = 8;
      params.SamplesPerPixel = 4;
      break;
    default: break;
  }
  if (paramsOnly || !bitmap) return;

  const int w = static_cast<int>(width), h = static_cast<int>(height);
  const int64_t rowLength = AlignedRowLength(w, bitCount, 32);
  // OS/2 codes 24-bit pixels by runs under compression 4, which holds JPEG
  // data in Windows files (whose bit count is then 0).
  uint8_t soi[2] = {};
  if (bitCount == 24 && compression == 4) {
    ReadUpTo(stream, soi, 2);
    stream.Seek(dataStart, soBeginning);
  }
  const bool rle24 = bitCount == 24 && compression == 4 && !(soi[0] == 0xFF && soi[1] == 0xD8);
  const bool rle = (bitCount == 8 && compression == 1) || (bitCount == 4 && compression == 2) || rle24;
  // Refuse sizes the data cannot back before allocating anything.
  const int64_t pixels = int64_t(w) * h;
  const int64_t available = std::max<int64_t>(streamSize - dataStart, 0);
  if (pixels > kMaxBmpPixels || (rle && pixels > (dataLength + 1) * kMaxRlePixelsPerByte + (int64_t(1) << 20)) ||
      (!rle && rowLength > 0 && rowLength * h > available * 64 + (int64_t(1) << 20)))
    return progress.SetAborting();

  // Pixel data in another format (JPEG or PNG) is that format's own image.
  if ((compression == 4 && !rle24) || compression == 5) {
    if (headerSize == 12 || dataLength <= 0) return fail("the embedded image data is missing");
    std::vector<uint8_t> data(static_cast<size_t>(dataLength));
    data.resize(static_cast<size_t>(ReadUpTo(stream, data.data(), dataLength)));
    TReadOnlyMemoryStream inner(data.data(), static_cast<int64_t>(data.size()));
    TPxIOParams tmp;
    TPxProgressRec rec;
    try {
      if (compression == 4)
        LoadJpeg(inner, nullptr, bitmap, tmp, rec, false, false, false, false, false, -1);
      else
        LoadPng(inner, bitmap, tmp, rec, false);
    } catch (const std::exception&) {
      rec.SetAborting();
    }
    if (rec.Aborted() || bitmap->Width() != w || bitmap->Height() != h)
      return fail(std::string("the embedded ") + (compression == 4 ? "JPEG" : "PNG") + " image cannot be read");
    if (bitmap->PixelFormat() != px24RGB && bitmap->PixelFormat() != px1g) bitmap->SetPixelFormat(px24RGB);
    bitmap->FreeAlphaChannel();
    return;
  }
  const bool indexed = bitCount == 1 || bitCount == 2 || bitCount == 4 || bitCount == 8;
  const bool bitFields = bitCount == 16 || bitCount == 32;
  // Deeper pixels are read as stored whatever the compression field says.
  if (!((indexed && (compression == 0 || rle)) || bitFields || bitCount == 24))
    return fail("compression " + std::to_string(compression) + " of " + std::to_string(bitCount) +
                "-bit pixels is not supported");
  // One bit per pixel over black and white (either way round) is a bilevel
  // page; a table of other colours (or of one colour) gives a colour page.
  auto isColor = [](const TRGBColor& c, uint8_t v) { return c.r == v && c.g == v && c.b == v; };
  const bool blackWhite = table.size() >= 2 && ((isColor(table[0], 0) && isColor(table[1], 255)) ||
                                                (isColor(table[0], 255) && isColor(table[1], 0)));
  const bool bilevel = bitCount == 1 && (table.empty() || blackWhite);
  const bool native = params.NativePixelFormat && indexed && !bilevel;
  const TPxBitmapPixelFormat format = bilevel ? px1g : native ? px8p : px24RGB;
  bitmap->Allocate(w, h, format);
  progress.SetUnits(h);
  // Colour indices read through a zero-padded 256-entry table.
  TRGBColor lookup[256] = {};
  std::copy(table.begin(), table.begin() + std::min<size_t>(table.size(), 256), lookup);
  if (native) {
    for (size_t i = 0; i < table.size(); ++i)
      bitmap->SetPaletteColor(int(i), PackRGBColor(lookup[i]));
    bitmap->SetPaletteColorCount(bitCount == 8 ? 256 : 1 << bitCount);
  }
  TRowTarget target{bitmap, h, topDown};
  auto putIndex = [&](uint8_t* row, int x, int v) {
    if (native)
      row[x] = static_cast<uint8_t>(v);
    else
      reinterpret_cast<TRGBColor*>(row)[x] = lookup[v & 255];
  };
  // Data that ends before the image: the rows it completed are kept.
  bool shortData = false;
  int64_t rowsDone = h;

  if (rle) {
    std::vector<uint8_t> data(static_cast<size_t>(dataLength));
    data.resize(static_cast<size_t>(ReadUpTo(stream, data.data(), dataLength)));
    const bool four = bitCount == 4;
    const uint8_t* p = data.data();
    const uint8_t* end = p + data.size();
    int row = 0, x = 0;
    bool ended = false;
    // Pixels past the end of a row are dropped: writers pad odd rows with
    // an extra pixel, which must not overwrite the last real one.
    auto put = [&](int v) {
      if (x < w) putIndex(target.Row(row), x, v);
      ++x;
    };
    // 24-bit runs: the colour as three bytes, blue first.
    auto putColour = [&](const uint8_t* c) {
      if (x < w) reinterpret_cast<TRGBColor*>(target.Row(row))[x] = TRGBColor{c[0], c[1], c[2]};
      ++x;
    };
    progress.Count = 0;
    progress.Report();
    while (row < h && end - p >= 2 && !progress.Aborted()) {
      const int count = p[0], value = p[1];
      if (count > 0 && rle24) {
        if (end - p < 4) {
          shortData = true;
          break;
        }
        for (int i = 0; i < count && x < w; ++i) putColour(p + 1);
        p += 4;
        if (x > w) x = w;
        continue;
      }
      p += 2;
      if (count > 0) {
        for (int i = 0; i < count && x < w; ++i) put(four ? ((i & 1) ? (value & 15) : (value >> 4)) : value);
        if (x > w) x = w;
        continue;
      }
      if (value == 0) {  // end of line
        ++row;
        x = 0;
        progress.Count = row;
        progress.Report();
        continue;
      }
      if (value == 1) {  // end of bitmap
        ended = true;
        break;
      }
      if (value == 2) {       // delta
        if (end - p < 2) break;
        x += p[0];
        row += p[1];
        p += 2;
        if (x > w) x = w;
        continue;
      }
      // A literal run of `value` pixels, padded to an even byte count.
      const int n = value;
      const int64_t bytes = four ? (n + 1) / 2 : rle24 ? 3 * n : n;
      if (end - p < bytes) {
        shortData = true;
        break;
      }
      for (int i = 0; i < n && x < w; ++i) {
        if (rle24)
          putColour(p + 3 * i);
        else
          put(four ? ((i & 1) ? (p[i >> 1] & 15) : (p[i >> 1] >> 4)) : p[i]);
      }
      if (x > w) x = w;
      p += std::min<int64_t>((bytes + 1) & ~int64_t(1), end - p);
    }
    // Runs that stop before the last row without their end code were cut
    // short (a last row without its end of line is complete enough).
    if (!progress.Aborted() && !ended && row < h - 1) shortData = true;
    if (shortData) rowsDone = std::min(row, h);
  } else {
    {
      const int64_t usedBytes = (int64_t(w) * bitCount + 7) / 8;
      std::vector<uint8_t> buf(static_cast<size_t>(rowLength));
      TPxBitmap* alpha = nullptr;
      bool allZero = true, allFull = true;
      const bool withAlpha = bitFields && alphaBits.Mask != 0 && !ignoreAlpha;
      if (withAlpha) {
        if (!alphaMask) alphaMask = std::make_unique<TPxMask>();
        alphaMask->AllocateBits(w, h, 8);
        alphaMask->Fill(255);
      }
      (void)alpha;
      for (int k = 0; k < h; ++k) {
        progress.Count = k;
        progress.Report();
        if (progress.Aborted()) break;
        uint8_t* out = target.Row(k);
        const bool straight = bilevel || bitCount == 24;
        uint8_t* in = straight ? out : buf.data();
        const int64_t got = ReadUpTo(stream, in, straight ? usedBytes : rowLength);
        if (straight && rowLength > usedBytes) stream.Seek(rowLength - usedBytes, soCurrent);
        if (got < usedBytes) {
          if (got < 0 || !straight) std::memset(in + std::max<int64_t>(got, 0), 0, size_t(usedBytes - std::max<int64_t>(got, 0)));
          shortData = true;
          rowsDone = k;
        }
        if (indexed && !bilevel) {
          const int mask = (1 << bitCount) - 1;
          for (int x = 0; x < w; ++x) {
            const int64_t bit = int64_t(x) * bitCount;
            putIndex(out, x, (in[bit >> 3] >> (8 - bitCount - int(bit & 7))) & mask);
          }
        } else if (bitFields) {
          TRGBColor* o = reinterpret_cast<TRGBColor*>(out);
          uint8_t* a = withAlpha && alphaMask ? alphaMask->ScanLine(target.ImageRow(k)) : nullptr;
          for (int x = 0; x < w; ++x) {
            const uint32_t v = bitCount == 16 ? Le16(in + 2 * x) : Le32(in + 4 * x);
            o[x] = TRGBColor{blue.Get(v), green.Get(v), red.Get(v)};
            if (a) {
              const uint8_t av = alphaBits.Get(v);
              a[x] = av;
              allZero = allZero && av == 0;
              allFull = allFull && av == 255;
            }
          }
        }
        if (shortData) break;
      }
      if (withAlpha && alphaMask) {
        if (allZero || allFull) {
          alphaMask.reset();
        } else {
          alphaMask->SyncBoundingBox();
          alphaMask->SyncFull();
        }
      }
      if (bilevel && table.size() == 2 && table[0].r == 255 && table[0].g == 255 && table[0].b == 255 &&
          table[1].r == 0 && table[1].g == 0 && table[1].b == 0) {
        const int bytes = (w + 7) / 8;
        for (int y = 0; y < h; ++y) {
          uint8_t* row = bitmap->ScanLine(y);
          for (int i = 0; i < bytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
        }
      }
    }
  }
  if (progress.Aborted()) return;
  if (shortData) {
    // Nothing at all to show is no page.
    if (dataStart >= streamSize) return fail("its pixel data is missing");
    params.ReadMessage = "damaged page: its pixel data ends after " + std::to_string(rowsDone) + " of its " +
                         std::to_string(h) + " rows; the rest is left blank";
    params.PageDamaged = true;
  } else if (offsetIntoTable) {
    params.ReadMessage = "damaged page: its pixel offset points into the colour table; the pixels were read after it";
    params.PageDamaged = true;
  } else if (offsetPastPixels) {
    params.ReadMessage = "damaged page: its pixel offset points past the start of its pixels; the pixels were read "
                         "after the colour table";
    params.PageDamaged = true;
  }
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// Run-length codes one row of indices (one per byte) and its end of line.
void RleRow(const uint8_t* idx, int n, bool four, std::vector<uint8_t>& out) {
  int p = 0, lit = 0;
  auto flush = [&](int upto) {
    while (lit < upto) {
      const int k = std::min(upto - lit, 255);
      const uint8_t* s = idx + lit;
      if (k == 1) {
        out.push_back(1);
        out.push_back(four ? uint8_t(s[0] << 4) : s[0]);
      } else if (k == 2) {
        if (four) {
          out.push_back(2);
          out.push_back(uint8_t(s[0] << 4 | (s[1] & 15)));
        } else {
          out.insert(out.end(), {1, s[0], 1, s[1]});
        }
      } else {
        out.push_back(0);
        out.push_back(uint8_t(k));
        size_t bytes = 0;
        if (four) {
          for (int i = 0; i < k; i += 2) {
            out.push_back(uint8_t(s[i] << 4 | (i + 1 < k ? (s[i + 1] & 15) : 0)));
            ++bytes;
          }
        } else {
          out.insert(out.end(), s, s + k);
          bytes = size_t(k);
        }
        if (bytes & 1) out.push_back(0);
      }
      lit += k;
    }
  };
  while (p < n) {
    if (p - lit > 255) flush(p);
    if (p + 1 < n && idx[p] == idx[p + 1]) {
      flush(p);
      int q = p + 1;
      while (q < n && q - p < 255 && idx[q] == idx[p]) ++q;
      const int run = q - p;
      out.push_back(uint8_t(run));
      out.push_back(four ? uint8_t(idx[p] << 4 | (idx[p] & 15)) : idx[p]);
      p = q;
      lit = p;
    } else {
      ++p;
    }
  }
  flush(n);
  out.push_back(0);
  out.push_back(0);
}

}  // namespace

void SaveBmp(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress, bool saveAlpha) {
  bool failed = false;
  auto put = [&](const void* data, int64_t n) { StreamWriteChecked(stream, failed, data, n); };
  const int64_t start = stream.Position();
  int bits = 24;
  if (params.BitsPerSample == 1 || params.BitsPerSample == 4)
    bits = params.BitsPerSample;
  else if (params.SamplesPerPixel == 1)
    bits = 8;
  else if (bitmap.HasAlphaChannel())
    bits = 32;
  // A picture with transparency keeps it: 32-bit pixels under a version 5
  // header whose bit fields name the alpha byte (what other readers take as
  // alpha), whatever depth was asked for. The OS/2 headers hold no alpha.
  const bool transparent = PxHasTransparency(bitmap);
  const bool alphaHeader = transparent && params.BmpVersion != 2 && params.BmpVersion != 3;
  if (alphaHeader) {
    bits = 32;
    saveAlpha = true;
  } else if (transparent) {
    AddWriteNote(params, NoteTransparencyDropped("a BMP file with an OS/2 header"));
  }

  // The working image: px1g for 1 bit, px8p or px24RGB for 4 and 8, px24RGB
  // for 24 and 32.
  std::unique_ptr<TPxBitmap> own;
  TPxBitmap* work = &bitmap;
  auto copyAs = [&](TPxBitmapPixelFormat f) {
    auto c = std::make_unique<TPxBitmap>();
    c->Assign(static_cast<TPxBaseBitmap*>(work));
    c->SetPixelFormat(f);
    own = std::move(c);
    work = own.get();
  };
  TRGBColor pal[256] = {};
  int palCount = 0;
  if (bits == 1) {
    pal[0] = TRGBColor{0, 0, 0};
    pal[1] = TRGBColor{255, 255, 255};
    if (work->PixelFormat() != px1g) {
      TRGBColor first{}, second{};
      auto two = ConvertFewColorBitmap(work, first, second);
      if (two) {
        own = std::move(two);
        work = own.get();
        pal[0] = first;
        pal[1] = second;
      } else {
        copyAs(px1g);
      }
    }
    palCount = 2;
  } else if (bits == 4 || bits == 8) {
    if (work->PixelFormat() != px8p && work->PixelFormat() != px24RGB) copyAs(px24RGB);
    palCount = 1 << bits;
  } else if (work->PixelFormat() != px24RGB) {
    copyAs(px24RGB);
  }
  const int w = work->Width(), h = work->Height();
  const bool core = params.BmpVersion == 2;
  if (w <= 0 || h <= 0 || (core && (w > 65535 || h > 65535))) return progress.SetAborting();

  std::unique_ptr<TPxQuantizer> quantizer;
  if (bits == 4 || bits == 8) {
    quantizer = std::make_unique<TPxQuantizer>(work, pal, palCount);
    quantizer->SpreadGrayLevels(pal);
  }
  if (palCount > 0) params.SetPalette(pal, palCount);
  const bool rle = !core && params.BmpCompression == 1 && (bits == 4 || bits == 8);

  uint8_t fileHeader[14] = {'B', 'M'};
  put(fileHeader, 14);
  const int headerSize = core ? 12 : alphaHeader ? 124 : params.BmpVersion == 3 ? 64 : 40;
  uint8_t info[124] = {};
  Put32(info, uint32_t(headerSize));
  if (core) {
    Put16(info + 4, uint32_t(w));
    Put16(info + 6, uint32_t(h));
    Put16(info + 8, 1);
  } else {
    Put32(info + 4, uint32_t(w));
    Put32(info + 8, uint32_t(h));
    Put16(info + 12, 1);
    Put32(info + 16, rle ? (bits == 4 ? 2u : 1u) : 0u);
    Put32(info + 24, uint32_t(DpiToPpm(params.DpiX())));
    Put32(info + 28, uint32_t(DpiToPpm(params.DpiY())));
    Put32(info + 32, bits <= 8 ? (1u << bits) : 0u);
    Put32(info + 36, bits <= 8 ? (1u << bits) : bits == 24 ? 16777216u : 1u);
    if (alphaHeader) {
      // Bit fields (compression 3): red, green, blue and alpha masks of the
      // little-endian pixel, sRGB colour space, rendering intent "images".
      Put32(info + 16, 3);
      Put32(info + 40, 0x00FF0000u);
      Put32(info + 44, 0x0000FF00u);
      Put32(info + 48, 0x000000FFu);
      Put32(info + 52, 0xFF000000u);
      Put32(info + 56, 0x73524742u);
      Put32(info + 108, 4);
    }
  }
  const int64_t infoPos = stream.Position();
  put(info, headerSize);
  if (palCount > 0) {
    std::vector<uint8_t> t;
    for (int i = 0; i < palCount; ++i) {
      t.push_back(pal[i].b);
      t.push_back(pal[i].g);
      t.push_back(pal[i].r);
      if (!core) t.push_back(0);
    }
    put(t.data(), int64_t(t.size()));
  }
  const int64_t pixelStart = stream.Position();
  const int64_t rowLength = AlignedRowLength(w, bits, 32);
  std::vector<uint8_t> row(static_cast<size_t>(rowLength) + 8, 0);
  std::vector<uint8_t> idx(static_cast<size_t>(w));
  std::vector<uint8_t> rleOut;
  progress.SetUnits(h);
  const TPxBitmapPixelFormat wf = work->PixelFormat();
  // An index of the quantizer's palette for any colour; px8p images keep
  // their own indices at 8 bits and are remapped at 4.
  auto indexOf = [&](const TRGBColor& c) {
    int i = quantizer->ColorIndex(c);
    if (i < 0 || i >= palCount) i = NearestPaletteIndex(pal, palCount, c);
    return static_cast<uint8_t>(i);
  };
  TPxBitmap* alpha = bits == 32 && saveAlpha && bitmap.HasAlphaChannel() ? bitmap.GetAlphaChannel() : nullptr;
  for (int k = 0; k < h && !failed; ++k) {
    progress.Count = k;
    progress.Report();
    if (progress.Aborted()) break;
    const int y = h - 1 - k;
    const uint8_t* src = work->ScanLine(y);
    std::fill(row.begin(), row.end(), 0);
    if (bits == 4 || bits == 8) {
      if (wf == px8p) {
        for (int x = 0; x < w; ++x)
          idx[size_t(x)] = bits == 8 ? src[x] : indexOf(work->GetPaletteColor(src[x]));
      } else {
        const TRGBColor* p = reinterpret_cast<const TRGBColor*>(src);
        for (int x = 0; x < w; ++x) idx[size_t(x)] = indexOf(p[x]);
      }
      if (rle) {
        rleOut.clear();
        RleRow(idx.data(), w, bits == 4, rleOut);
        put(rleOut.data(), int64_t(rleOut.size()));
        continue;
      }
      if (bits == 8)
        std::memcpy(row.data(), idx.data(), size_t(w));
      else
        for (int x = 0; x < w; ++x) row[size_t(x >> 1)] |= uint8_t((x & 1) ? (idx[size_t(x)] & 15) : (idx[size_t(x)] << 4));
    } else if (bits == 1) {
      std::memcpy(row.data(), src, size_t((w + 7) / 8));
      if (w & 7) row[size_t(w >> 3)] &= uint8_t(0xFF00 >> (w & 7));
    } else if (bits == 24) {
      std::memcpy(row.data(), src, size_t(3) * w);
    } else {
      const uint8_t* a = alpha ? alpha->ScanLine(y) : nullptr;
      for (int x = 0; x < w; ++x) {
        row[4 * size_t(x)] = src[3 * x];
        row[4 * size_t(x) + 1] = src[3 * x + 1];
        row[4 * size_t(x) + 2] = src[3 * x + 2];
        row[4 * size_t(x) + 3] = a ? a[x] : 255;
      }
    }
    put(row.data(), rowLength);
  }
  if (rle && !failed && !progress.Aborted()) {
    const uint8_t endPair[2] = {0, 1};
    put(endPair, 2);
  }
  if (failed) progress.SetAborting();
  if (progress.Aborted()) return;
  const int64_t end = stream.Position();
  Put32(fileHeader + 2, uint32_t(end - start));
  Put32(fileHeader + 10, uint32_t(pixelStart - start));
  if (core) {
    Put16(info + 10, uint32_t(bits));
  } else {
    Put16(info + 14, uint32_t(bits));
    Put32(info + 20, uint32_t(end - pixelStart));
  }
  stream.Seek(start, soBeginning);
  put(fileHeader, 14);
  stream.Seek(infoPos, soBeginning);
  put(info, headerSize);
  stream.Seek(end, soBeginning);
  if (failed) progress.SetAborting();
}

// ---------------------------------------------------------------------------
// Fronts

void ReadBmpFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress) {
  std::unique_ptr<TPxMask> mask;
  // A file that starts with the info header (a clipboard bitmap saved as it
  // is) has no file header.
  uint8_t head[14 + 68] = {};
  const int64_t at = stream.Position();
  const int64_t got = ReadUpTo(stream, head, int64_t(sizeof head));
  stream.Seek(at, soBeginning);
  const bool headerless = got >= 2 && !(head[0] == 'B' && head[1] == 'M');
  if (paramsOnly || !bitmap) {
    LoadBmp(stream, nullptr, stream.Size() - stream.Position(), params, progress, true, headerless, mask, true);
    return;
  }
  // The fourth byte of plain 32-bit pixels is alpha only on request (many
  // writers leave anything there); a file that names an alpha mask of its
  // bit fields has alpha.
  const uint8_t* info = head + (headerless ? 0 : 14);
  const uint32_t infoSize = Le32(info), compression = Le32(info + 16);
  // The alpha mask follows the other three, in a long header or after a
  // 40-byte one (compression 6).
  const bool declaredAlpha = got >= (info - head) + 56 && infoSize >= 40 && infoSize <= 124 &&
                             ((compression == 3 && infoSize >= 56) || compression == 6) && Le32(info + 52) != 0;
  LoadBmp(stream, bitmap, 0, params, progress, false, headerless, mask, !params.BmpAlphaChannel && !declaredAlpha);
  if (mask) bitmap->GetAlphaChannel()->CopyFromMask(mask.get());
}

void WriteBmpFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  SaveBmp(stream, bitmap, params, progress, params.BmpAlphaChannel);
}
