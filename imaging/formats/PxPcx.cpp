/*
 * Reads and writes PCX images. Loading checks the 128-byte header, chooses the palette, then has
 * one TLineDecoder unpack the plane lines of each row, which become px1g or px24RGB pixels. Saving
 * settles on a depth of 1, 4, 8 or 24 bits, works on a converted copy when the bitmap's format
 * does not suit that depth, and writes the header, the rows and, for 8 bits, a palette behind
 * them. Bad headers, short data and failed writes are reported through the aborting flag of the
 * progress record.
 */
#include "imaging/formats/PxPcx.h"

#include <memory>
#include <vector>

#include "imaging/formats/PxFormatIO.h"
#include "imaging/formats/quantize/PxQuantizer.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxWriteNotes.h"
#include "imaging/io/PxProgress.h"
#include "imaging/io/PxView.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/proc/PxColorReduce.h"

namespace {

constexpr int kHeaderSize = 128;

// Decodes scan lines from the data block. A run that passes the end of one
// line carries over to the next; nothing is read past the block.
class TLineDecoder {
public:
  TLineDecoder(const std::vector<uint8_t>& data, bool rle) : FData(data), FRle(rle) {}
  // Fills n bytes; false when the data ran out (the rest of the line is 0).
  bool Line(uint8_t* dst, int64_t n) {
    int64_t i = 0;
    while (i < n) {
      // A pending run is used up before the data is looked at, so a run still counts when its two
      // bytes were the last of the block. With n = 3, the bytes 197, 7 fill the line with three 7s
      // and leave FRunLeft = 2 for the next call.
      if (FRunLeft > 0) {
        const int64_t take = std::min<int64_t>(FRunLeft, n - i);
        std::memset(dst + i, FRunValue, static_cast<size_t>(take));
        i += take;
        FRunLeft -= static_cast<int>(take);
        continue;
      }
      if (FPos >= FData.size()) {
        std::memset(dst + i, 0, static_cast<size_t>(n - i));
        return false;
      }
      const uint8_t c = FData[FPos++];
      if (FRle && c >= 192) {
        if (FPos >= FData.size()) {
          std::memset(dst + i, 0, static_cast<size_t>(n - i));
          return false;
        }
        FRunValue = FData[FPos++];
        // A count byte of exactly 192 gives a run of 0: both bytes are consumed, nothing is stored
        // and the loop goes on.
        FRunLeft = c - 192;
      } else {
        dst[i++] = c;
      }
    }
    return true;
  }

private:
  // Held by reference: the block must outlive the decoder and keep its size while lines are read.
  const std::vector<uint8_t>& FData;
  bool FRle;
  size_t FPos = 0;
  int FRunLeft = 0;
  uint8_t FRunValue = 0;
};

// Run-length codes one line: runs of up to 63 equal bytes; a run of two or
// more, or any byte of 192 or more, as (192 + count, byte).
void EncodeLine(const uint8_t* line, int64_t n, std::vector<uint8_t>& out) {
  int64_t i = 0;
  while (i < n) {
    const uint8_t v = line[i];
    // The run stops at 63 because 192 + 63 = 255 is the largest count byte. 100 equal bytes of 10
    // become 255, 10, 229, 10 (63 + 37), and a lone 200 becomes 193, 200, since written bare it
    // would read back as a count.
    int64_t run = 1;
    while (i + run < n && run < 63 && line[i + run] == v) ++run;
    if (run > 1 || v >= 192) {
      out.push_back(static_cast<uint8_t>(192 + run));
      out.push_back(v);
    } else {
      out.push_back(v);
    }
    i += run;
  }
}

}  // namespace

void LoadPcx(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, int64_t length, TPxProgressRec& progress,
             bool paramsOnly) {
  try {
    const int64_t start = stream.Position();
    const int64_t available = pxfmt::Remaining(stream);
    // A length beyond the stream's end is cut to what is there; later seeks and the palette
    // position rely on the cut value.
    if (length > available) length = available;
    uint8_t h[kHeaderSize];
    if (length < kHeaderSize || stream.Read(h, kHeaderSize) != kHeaderSize) {
      progress.SetAborting();
      return;
    }
    const int bits = h[3], encoding = h[2], planes = h[65];
    const int xmin = pxfmt::GetLe16(h + 4), ymin = pxfmt::GetLe16(h + 6);
    const int xmax = pxfmt::GetLe16(h + 8), ymax = pxfmt::GetLe16(h + 10);
    const int64_t bytesPerLine = pxfmt::GetLe16(h + 66);
    if (h[0] != 10 || bits > 8 || bits < 1 || encoding > 1 || xmax < xmin || ymax < ymin) {
      progress.SetAborting();
      return;
    }
    // The corners are inclusive: xmin 0 and xmax 639 make a width of 640.
    const int64_t width = int64_t(xmax) - xmin + 1, height = int64_t(ymax) - ymin + 1;
    // Every plane's line must hold the row's pixels.
    if (bytesPerLine * 8 < width * bits) {
      progress.SetAborting();
      return;
    }
    // Only noted here; the refusal comes below, together with the size check and before params or
    // the bitmap are touched.
    const bool layoutKnown = (planes == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8)) ||
                             (planes == 3 && bits == 8) || (planes == 4 && bits == 1);
    int dpiX = pxfmt::GetLe16(h + 12), dpiY = pxfmt::GetLe16(h + 14);
    // One missing resolution replaces both, so a default is not paired with a value from the file.
    if (dpiX == 0 || dpiY == 0) {
      dpiX = DefaultDpiX;
      dpiY = DefaultDpiY;
    }
    // Palettes in blue-green-red order.
    TRGBColor headerPal[16];
    // The header holds 16 red, green, blue triples from byte 16 on, while TRGBColor is filled blue
    // first.
    for (int i = 0; i < 16; ++i) headerPal[i] = TRGBColor{h[16 + i * 3 + 2], h[16 + i * 3 + 1], h[16 + i * 3]};
    std::vector<TRGBColor> endPal(256);
    if (planes == 1 && bits > 4) {
      // 769 is the 768 palette bytes plus the one byte that stands before them. The palette is
      // found by counting back from start + length, so length must end exactly where the image
      // does.
      if (length >= kHeaderSize + 769) {
        uint8_t p[768];
        stream.Seek(start + length - 768, soBeginning);
        stream.ReadBuffer(p, 768);
        for (int i = 0; i < 256; ++i) endPal[i] = TRGBColor{p[i * 3 + 2], p[i * 3 + 1], p[i * 3]};
      } else {
        // No room for the palette at the end: gray levels stand in for it.
        for (int i = 0; i < 256; ++i) endPal[i] = TRGBColor{uint8_t(i), uint8_t(i), uint8_t(i)};
      }
      // Reading the palette moved the stream to the end of the image; the pixel data is read from
      // right after the header.
      stream.Seek(start + kHeaderSize, soBeginning);
    }
    // A run of 2 bytes stands for up to 63 bytes, each up to 8 pixels of 3 bytes.
    if (!layoutKnown || !pxfmt::SizeFits(width, height, planes == 1 && bits == 1 ? 1 : 24, length, 256)) {
      progress.SetAborting();
      return;
    }
    params.SetDpiX(dpiX);
    params.SetDpiY(dpiY);
    params.BitsPerSample = bits;
    params.SamplesPerPixel = planes;
    params.Width = static_cast<int>(width);
    params.Height = static_cast<int>(height);
    params.PcxVersion = h[1];
    // Drops the palette of an earlier image; with three planes none is set below, so params ends
    // up without one.
    params.FreePalette();
    if (planes == 1 && bits == 8) {
      params.SetPalette(endPal.data(), 256);
    } else if (planes == 4 && bits == 1) {
      params.SetPalette(headerPal, 16);
      // Four 1-bit planes are reported as one 4-bit sample, which matches the 16-colour palette
      // and lets SavePcx choose depth 4 from the same params.
      params.BitsPerSample = 4;
      params.SamplesPerPixel = 1;
    } else if (bits < 8) {
      params.SetPalette(headerPal, 1 << bits);
    }
    if (paramsOnly || !bitmap) {
      stream.Seek(start + length, soBeginning);
      return;
    }

    std::vector<uint8_t> data(static_cast<size_t>(length - kHeaderSize));
    const int64_t got = stream.Read(data.data(), static_cast<int64_t>(data.size()));
    // After a short read the block shrinks to the bytes that arrived, so the decoder notices the
    // shortage instead of decoding the zeros of the fresh vector.
    data.resize(static_cast<size_t>(got > 0 ? got : 0));
    const int w = static_cast<int>(width), hgt = static_cast<int>(height);
    const bool mono = planes == 1 && bits == 1;
    bitmap->Allocate(w, hgt, mono ? px1g : px24RGB);
    // Bit 1 is white unless the palette says the first colour is the
    // lighter one (most files leave both entries black).
    const bool invertMono =
        mono && GrayLevel(headerPal[0]) > GrayLevel(headerPal[1]);
    // One decoder serves the whole image, as its position and any unfinished run carry over from
    // plane to plane and row to row.
    TLineDecoder dec(data, encoding == 1);
    std::vector<uint8_t> line(static_cast<size_t>(bytesPerLine * planes * 2 + 32));
    progress.Count = 0;
    progress.SetUnits(hgt);
    bool complete = true;
    // When the data runs out, the current row is still converted, with zeros for the lost bytes,
    // and the loop ends after it.
    for (int y = 0; y < hgt && complete; ++y) {
      if (progress.Aborted()) break;
      uint8_t* row = bitmap->ScanLine(y);
      auto* px = reinterpret_cast<TRGBColor*>(row);
      for (int p = 0; p < planes; ++p)
        if (!dec.Line(line.data() + bytesPerLine * p, bytesPerLine)) complete = false;
      if (mono) {
        std::memcpy(row, line.data(), static_cast<size_t>((w + 7) / 8));
        if (invertMono)
          for (int i = 0; i < (w + 7) / 8; ++i) row[i] = static_cast<uint8_t>(~row[i]);
      } else if (planes == 1 && bits == 8) {
        for (int x = 0; x < w; ++x) px[x] = endPal[line[x]];
      } else if (planes == 1) {  // 2 or 4 bits
        const int perByte = 8 / bits, mask = (1 << bits) - 1;
        for (int x = 0; x < w; ++x) {
          // Pixels lie from the high bits down. With 2 bits, x = 5 is the second pixel of byte 1:
          // shift = 8 - 2 * 2 = 4.
          const int shift = 8 - bits * (x % perByte + 1);
          px[x] = headerPal[(line[x / perByte] >> shift) & mask];
        }
      } else if (planes == 3) {
        const uint8_t* r = line.data();
        const uint8_t* g = r + bytesPerLine;
        const uint8_t* b = g + bytesPerLine;
        for (int x = 0; x < w; ++x) px[x] = TRGBColor{b[x], g[x], r[x]};
      } else {  // four 1-bit planes
        for (int x = 0; x < w; ++x) {
          // Plane k supplies bit k of the index: a pixel set in planes 0 and 2 gets colour 1 + 4 =
          // 5.
          int index = 0;
          for (int k = 0; k < 4; ++k)
            if (line[bytesPerLine * k + x / 8] & (0x80 >> (x & 7))) index |= 1 << k;
          px[x] = headerPal[index];
        }
      }
      progress.Step();
    }
    if (!complete) progress.SetAborting();
    stream.Seek(start + length, soBeginning);
  } catch (const std::exception&) {
    // Stream errors and failed allocations derived from std::exception end here; the stream then
    // stays wherever it stood.
    progress.SetAborting();
  }
}

void SavePcx(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  int d = params.BitsPerSample == 1 ? 1 : params.BitsPerSample * params.SamplesPerPixel;
  // A px1g bitmap gains nothing from 24 bits, so it is written with 1 bit unless the params ask
  // for 4 or 8.
  if (bitmap.PixelFormat() == px1g && params.BitsPerSample != 1 && d != 4 && d != 8) d = 1;
  // In-between depths are rounded up: 2 becomes 4, 6 becomes 8 and 16 becomes 24.
  if (d != 1) d = d <= 4 ? 4 : d <= 8 ? 8 : 24;
  // src is what gets written: the caller's bitmap, or a copy that work keeps alive until the
  // function returns.
  TPxBitmap* src = &bitmap;
  std::unique_ptr<TPxBitmap> work;
  TRGBColor mono[2] = {TRGBColor{0, 0, 0}, TRGBColor{255, 255, 255}};
  if (d == 1) {
    if (bitmap.PixelFormat() != px1g) {
      std::unique_ptr<TPxBitmap> rgb;
      TPxBitmap* probe = &bitmap;
      if (bitmap.PixelFormat() != px24RGB) {
        rgb = std::make_unique<TPxBitmap>();
        rgb->Assign(&bitmap);
        rgb->FreeAlphaChannel();
        rgb->SetPixelFormat(px24RGB);
        probe = rgb.get();
      }
      // When the conversion yields an image, its two colours replace black and white in the
      // palette. Otherwise a copy of the bitmap is reduced to px1g and mono keeps black and white.
      TRGBColor first, second;
      work = probe->PixelFormat() == px24RGB ? ConvertFewColorBitmap(probe, first, second) : nullptr;
      if (work) {
        mono[0] = first;
        mono[1] = second;
      } else {
        work = std::make_unique<TPxBitmap>();
        work->Assign(&bitmap);
        work->FreeAlphaChannel();
        work->SetPixelFormat(px1g);
      }
      src = work.get();
    }
  } else if (bitmap.PixelFormat() != px24RGB) {
    work = std::make_unique<TPxBitmap>();
    work->Assign(&bitmap);
    work->FreeAlphaChannel();
    work->SetPixelFormat(px24RGB);
    src = work.get();
  }
  const TPxBitmapPixelFormat want = d == 1 ? px1g : px24RGB;
  if (src->PixelFormat() != want || src->Width() < 1 || src->Height() < 1 || src->Width() > 65535 ||
      src->Height() > 65535) {
    progress.SetAborting();
    return;
  }
  const int w = src->Width(), hgt = src->Height();
  int64_t bpl = d == 1 ? (w + 7) / 8 : d == 4 ? (w + 1) / 2 : w;
  // Lines are padded to an even length: 17 pixels of 1 bit need 3 bytes and get 4.
  if (bpl & 1) ++bpl;
  // The usual readers take a file of one plane of 1 bit for black and white
  // whatever its palette: two other colours are written as the first two of
  // sixteen, in four planes of 1 bit (the last three empty).
  const bool colourBits = d == 1 && !(mono[0] == TRGBColor{0, 0, 0} && mono[1] == TRGBColor{255, 255, 255});
  const int planes = d == 24 ? 3 : colourBits ? 4 : 1;
  // Starting from zeros leaves xmin and ymin at 0, so the far corner written below is width - 1
  // and height - 1. For 640 pixels, 639 is stored low byte first as 127, 2.
  uint8_t h[kHeaderSize] = {};
  h[0] = 10;
  h[1] = static_cast<uint8_t>(params.PcxVersion);
  h[2] = params.PcxCompression != 0 ? 1 : 0;
  h[3] = static_cast<uint8_t>(d == 24 ? 8 : d);
  h[8] = static_cast<uint8_t>(w - 1);
  h[9] = static_cast<uint8_t>((w - 1) >> 8);
  h[10] = static_cast<uint8_t>(hgt - 1);
  h[11] = static_cast<uint8_t>((hgt - 1) >> 8);
  h[12] = static_cast<uint8_t>(params.DpiX());
  h[13] = static_cast<uint8_t>(params.DpiX() >> 8);
  h[14] = static_cast<uint8_t>(params.DpiY());
  h[15] = static_cast<uint8_t>(params.DpiY() >> 8);
  h[65] = static_cast<uint8_t>(planes);
  h[66] = static_cast<uint8_t>(bpl);
  h[67] = static_cast<uint8_t>(bpl >> 8);
  h[68] = d == 24 ? 0 : 1;
  std::unique_ptr<TPxQuantizer> quant;
  TRGBColor pal[256] = {};
  if (d == 1) {
    for (int i = 0; i < 2; ++i) {
      h[16 + i * 3] = mono[i].r;
      h[17 + i * 3] = mono[i].g;
      h[18 + i * 3] = mono[i].b;
    }
  } else if (d == 4 || d == 8) {
    // The palette has to be settled before the header goes out, because 16 colours travel inside
    // it; 256 colours wait until after the rows.
    quant = std::make_unique<TPxQuantizer>(src, pal, d == 4 ? 16 : 256);
    quant->SpreadGrayLevels(pal);
    if (d == 4)
      for (int i = 0; i < 16; ++i) {
        h[16 + i * 3] = pal[i].r;
        h[17 + i * 3] = pal[i].g;
        h[18 + i * 3] = pal[i].b;
      }
  }
  pxfmt::TWriter out(stream);
  out.Put(h, kHeaderSize);
  progress.Count = 0;
  progress.SetUnits(hgt);
  std::vector<uint8_t> line(static_cast<size_t>(bpl) * planes, 0);
  std::vector<uint8_t> coded;
  auto index = [&](const TRGBColor& c) {
    const int i = quant->ColorIndex(c);
    return static_cast<uint8_t>(i < 0 ? 0 : i);
  };
  for (int y = 0; y < hgt && !out.Failed() && !progress.Aborted(); ++y) {
    const uint8_t* row = src->ScanLine(y);
    const auto* px = reinterpret_cast<const TRGBColor*>(row);
    // Clearing is needed for each row: 4-bit pixels are ORed in, and the padding and the three
    // unused planes of a two-colour image must stay 0.
    std::fill(line.begin(), line.end(), 0);
    if (d == 1) {
      std::memcpy(line.data(), row, static_cast<size_t>((w + 7) / 8));
    } else if (d == 4) {
      // Even x takes the high half of the byte, odd x the low half: x = 5 goes to the low half of
      // byte 2.
      for (int x = 0; x < w; ++x) line[x / 2] |= static_cast<uint8_t>(index(px[x]) << (x & 1 ? 0 : 4));
    } else if (d == 8) {
      for (int x = 0; x < w; ++x) line[x] = index(px[x]);
    } else {
      for (int x = 0; x < w; ++x) {
        line[x] = px[x].r;
        line[bpl + x] = px[x].g;
        line[bpl * 2 + x] = px[x].b;
      }
    }
    if (h[2]) {
      coded.clear();
      // Each plane is coded by its own call, so no run crosses from one plane line into the next.
      for (int p = 0; p < planes; ++p) EncodeLine(line.data() + bpl * p, bpl, coded);
      out.Put(coded.data(), static_cast<int64_t>(coded.size()));
    } else {
      out.Put(line.data(), static_cast<int64_t>(line.size()));
    }
    progress.Step();
  }
  // The palette is written only after a full set of rows. Its 769 bytes, 12 and then the triples,
  // are the tail that LoadPcx looks for.
  if (d == 8 && !out.Failed() && !progress.Aborted()) {
    uint8_t p[769];
    p[0] = 12;
    for (int i = 0; i < 256; ++i) {
      p[1 + i * 3] = pal[i].r;
      p[2 + i * 3] = pal[i].g;
      p[3 + i * 3] = pal[i].b;
    }
    out.Put(p, sizeof p);
  }
  if (out.Failed()) progress.SetAborting();
}

// The image is taken to reach to the end of the stream, which is where an 8-bit palette is then
// sought.
void ReadPcxFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress) {
  LoadPcx(stream, bitmap, params, pxfmt::Remaining(stream), progress, paramsOnly);
}

void WritePcxFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  // SavePcx has no place for alpha and drops it from its copies, so any note is made beforehand.
  NoteTransparencyDroppedIfAny(bitmap, params, ".pcx");
  SavePcx(stream, bitmap, params, progress);
}
