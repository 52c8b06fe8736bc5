/*
 * Reads and writes Targa pictures through a stream, with TPxIOParams carrying metadata, palette
 * and format choices both ways. Loading looks at the footer and extension area first, then returns
 * to the start position for header, id, colour map and pixels, which TPixelSource delivers value
 * by value. Saving first settles depth, colour map and source bitmap, then writes header, id, map,
 * rows, extension area and footer in that order. Neither direction returns a status: failures are
 * reported through SetAborting on the progress record. Dates are day counts from 1899-12-30, with
 * the time as a fraction.
 */
#include "imaging/formats/PxTga.h"

#include <cmath>
#include <ctime>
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

// Size of the extension area, used to read it, to check that it fits and as the size written into
// its first two bytes.
constexpr int kExtSize = 495;
// Seventeen characters plus the closing zero fill the 18 bytes that end the footer, so the
// terminator is written and read as part of it.
const char kSignature[] = "TRUEVISION-XFILE.";

// Days from 1899-12-30 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before.
  y -= m <= 2;
  // Adding -399 before dividing makes negative years round down instead of towards zero. An era is
  // 400 years, or 146097 days.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days since 1 March. For 2000-03-01 this is 0 and the era is 5, so the result is 730485 -
  // 719468 + 25569 = 36586.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468 + 25569;  // 25569: 1899-12-30 to 1970-01-01
}

// Inverse of DaysFromCivil: 36586 gives back 2000-03-01. SaveTga needs it to split the stored date
// into year, month and day.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z -= 25569;
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of the day count, so that dividing by 365 gives the year within the
  // era.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// The local calendar date as a whole number, without a time of day. tm_year counts from 1900 and
// tm_mon from 0, hence the two additions.
double Today() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return static_cast<double>(DaysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                                           static_cast<unsigned>(tm.tm_mday)));
}

// DaysFromCivil does no range check of its own: 31 February 2023 would quietly turn into 3 March.
// This accepts 29 February in 2000 but not in 1900.
bool ValidDate(int y, int m, int d) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Stops at the first zero or after n bytes, so a field without a terminator is not read past its
// end. With n of 0 the pointer is not touched, which matters for an empty image id.
std::string ZeroText(const uint8_t* p, int n) {
  std::string s;
  for (int i = 0; i < n && p[i]; ++i) s.push_back(static_cast<char>(p[i]));
  return s;
}

inline TRGBColor From555(unsigned v) {
  // TRGBColor is filled in the order blue, green, red. Five bits are scaled by 8, so full
  // intensity becomes 248: 0x7C00 gives red 248 and the rest 0.
  return TRGBColor{uint8_t((v & 31) * 8), uint8_t(((v >> 5) & 31) * 8), uint8_t(((v >> 10) & 31) * 8)};
}

// LoadTga fills this by position, so the members must stay in the order in which the header stores
// them.
struct THeader {
  int IdLength, MapType, ImageType, MapFirst, MapLength, MapEntryBits, XPos, YPos, Width, Height, Depth, Descriptor;
};

// A Targa header has no signature, so these field ranges decide whether the data is taken for a
// picture. Run-length coded types are the plain ones plus 8, which is why later code tests for 9
// and above.
bool HeaderValid(const THeader& h) {
  const bool typeOk = h.ImageType == 1 || h.ImageType == 2 || h.ImageType == 3 || h.ImageType == 9 ||
                      h.ImageType == 10 || h.ImageType == 11;
  const bool depthOk = h.Depth == 1 || h.Depth == 4 || h.Depth == 8 || h.Depth == 16 || h.Depth == 24 || h.Depth == 32;
  return typeOk && depthOk && h.MapType <= 1 && h.Width != 0 && h.Height != 0;
}

// Reads pixel values of one depth, plain or run-length coded; a packet that
// passes the end of a row carries over to the next.
class TPixelSource {
public:
  // bytesPerValue may be at most 4, the size of FValue. The reader is held by reference and must
  // outlive this object.
  TPixelSource(pxfmt::TByteReader& r, int bytesPerValue, bool rle) : FR(r), FBytes(bytesPerValue), FRle(rle) {}
  // The next value into v (FBytes bytes); false at the end of the data.
  bool Next(uint8_t* v) {
    if (!FRle) return FR.Read(v, FBytes) == FBytes;
    // A packet header below 128 announces literal values, one from 128 up a single value to
    // repeat; the low seven bits hold the count minus one. 0x83 means one value used four times,
    // 0x03 four separate values.
    if (FLeft == 0) {
      const int h = FR.Byte();
      if (h < 0) return false;
      FRepeat = h >= 128;
      FLeft = (h & 127) + 1;
      if (FRepeat && FR.Read(FValue, FBytes) != FBytes) return false;
    }
    --FLeft;
    if (FRepeat) {
      std::memcpy(v, FValue, static_cast<size_t>(FBytes));
      return true;
    }
    return FR.Read(v, FBytes) == FBytes;
  }

private:
  pxfmt::TByteReader& FR;
  int FBytes;
  bool FRle;
  // Values left in the current packet. It lives across calls, and callers do not reset it between
  // rows.
  int FLeft = 0;
  bool FRepeat = false;
  uint8_t FValue[4] = {};
};

// Run-length codes values of n bytes each.
void EncodeRow(const uint8_t* row, int count, int n, std::vector<uint8_t>& out) {
  auto same = [&](int a, int b) { return std::memcmp(row + a * n, row + b * n, static_cast<size_t>(n)) == 0; };
  int i = 0;
  while (i < count) {
    // Runs stop at 128, the largest count that seven bits plus one can express.
    int run = 1;
    while (i + run < count && run < 128 && same(i, i + run)) ++run;
    if (run >= 2) {
      out.push_back(static_cast<uint8_t>(128 + run - 1));
      out.insert(out.end(), row + i * n, row + (i + 1) * n);
      i += run;
      continue;
    }
    // Literals stop just before two equal neighbours, so that the next pass can code those as a
    // run.
    int lit = 1;
    while (i + lit < count && lit < 128 && !(i + lit + 1 < count && same(i + lit, i + lit + 1))) ++lit;
    out.push_back(static_cast<uint8_t>(lit - 1));
    out.insert(out.end(), row + i * n, row + (i + lit) * n);
    i += lit;
  }
}

}  // namespace

void LoadTga(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, TPxProgressRec& progress, bool paramsOnly,
             bool ignoreAlpha) {
  // The picture may begin anywhere in the stream, so header and extension offsets count from here.
  // The footer is looked up at the very end of the stream.
  const int64_t start = stream.Position();
  const int64_t size = stream.Size();
  params.TgaAuthor.clear();
  params.TgaJobName.clear();
  // Defaults go in first, so a file without a usable extension area doesn't leave values from an
  // earlier picture behind.
  params.TgaDate = Today();
  params.TgaBackground = TRGBColor{};
  params.TgaAspectRatio = 1.0;
  params.TgaGamma = 2.2;
  // Footer and extension area.
  if (size - start >= 18 + 26) {
    uint8_t f[26];
    stream.Seek(size - 26, soBeginning);
    if (stream.Read(f, 26) == 26 && ZeroText(f + 8, 18) == kSignature) {
      const uint32_t ext = pxfmt::GetLe32(f);
      uint8_t e[kExtSize];
      // The sum is done in 64 bits, so a large 32-bit offset cannot wrap, and the whole area must
      // lie inside the stream.
      if (ext != 0 && start + int64_t(ext) + kExtSize <= size) {
        stream.Seek(start + ext, soBeginning);
        if (stream.Read(e, kExtSize) == kExtSize) {
          params.TgaAuthor = ZeroText(e + 2, 41);
          const int mo = pxfmt::GetLe16(e + 367), dd = pxfmt::GetLe16(e + 369), yy = pxfmt::GetLe16(e + 371);
          const int hh = pxfmt::GetLe16(e + 373), mi = pxfmt::GetLe16(e + 375), ss = pxfmt::GetLe16(e + 377);
          // The date is taken only if every part is in range; otherwise today's date stays. The
          // time becomes a day fraction, so 12:00:00 adds 43200 / 86400 = 0.5.
          if (mo && dd && yy && yy < 2500 && hh < 24 && mi < 60 && ss < 60 && ValidDate(yy, mo, dd))
            params.TgaDate = static_cast<double>(DaysFromCivil(yy, static_cast<unsigned>(mo), static_cast<unsigned>(dd))) +
                             (hh * 3600 + mi * 60 + ss) / 86400.0;
          params.TgaJobName = ZeroText(e + 379, 41);
          // The file holds red, green, blue from byte 471, the reverse of the TRGBColor order.
          params.TgaBackground = TRGBColor{e[473], e[472], e[471]};
          const int an = pxfmt::GetLe16(e + 474), ad = pxfmt::GetLe16(e + 476);
          // A ratio with a zero on either side counts as not given, which also avoids dividing by
          // zero.
          if (an && ad) params.TgaAspectRatio = double(an) / ad;
          const int gn = pxfmt::GetLe16(e + 478), gd = pxfmt::GetLe16(e + 480);
          if (gn && gd) params.TgaGamma = double(gn) / gd;
        }
      }
    }
  }
  // The footer search has moved the stream, so it must go back before the buffered header read
  // begins.
  stream.Seek(start, soBeginning);
  pxfmt::TByteReader r(stream);
  uint8_t hb[18];
  if (r.Read(hb, 18) != 18) {
    progress.SetAborting();
    return;
  }
  THeader h{hb[0], hb[1], hb[2], pxfmt::GetLe16(hb + 3), pxfmt::GetLe16(hb + 5), hb[7], pxfmt::GetLe16(hb + 8),
            pxfmt::GetLe16(hb + 10), pxfmt::GetLe16(hb + 12), pxfmt::GetLe16(hb + 14), hb[16], hb[17]};
  params.TgaXPos = h.XPos;
  params.TgaYPos = h.YPos;
  if (!HeaderValid(h)) {
    progress.SetAborting();
    return;
  }
  std::vector<uint8_t> id(static_cast<size_t>(h.IdLength));
  // The vector starts as zeros, so if the data ends inside the id, the text just ends there.
  r.Read(id.data(), h.IdLength);
  params.TgaImageId = ZeroText(id.data(), h.IdLength);
  TRGBColor table[256];
  uint8_t tableAlpha[256];
  bool mapAlpha = false;
  for (int i = 0; i < 256; ++i) {
    // Fallback colours for indices that no colour map defines: bits 0 and 1 select blue, 2 to 4
    // green, 5 to 7 red. Index 5 gives blue 124, green 60, red 28. Four-bit pictures without a map
    // use these.
    table[i] = TRGBColor{uint8_t(64 * (i % 4) + 60), uint8_t(32 * ((i / 4) % 8) + 28), uint8_t(32 * (i / 32) + 28)};
    tableAlpha[i] = 255;
  }
  params.FreePalette();
  if (h.MapType == 1) {
    // Rounds up to whole bytes, so 15-bit and 16-bit entries both take two.
    const int entryBytes = (h.MapEntryBits + 7) / 8;
    if (entryBytes < 1 || entryBytes > 4) {
      progress.SetAborting();
      return;
    }
    for (int i = 0; i < h.MapLength; ++i) {
      uint8_t e[4] = {};
      if (r.Read(e, entryBytes) != entryBytes) {
        progress.SetAborting();
        return;
      }
      const int at = h.MapFirst + i;
      // The entry has already been read at this point, which keeps the stream in step with the
      // pixel data that follows the map.
      if (at > 255) continue;  // entries past the table are dropped
      if (entryBytes <= 2)
        table[at] = From555(pxfmt::GetLe16(e));
      else
        table[at] = TRGBColor{e[0], e[1], e[2]};
      if (entryBytes == 4) {
        tableAlpha[at] = e[3];
        mapAlpha = true;
      }
    }
    // MapLength can be as high as 65535, but the table has 256 entries.
    params.SetPalette(table, std::min(h.MapLength, 256));
    params.TgaGrayLevel = false;
  } else if (h.Depth == 8) {
    for (int i = 0; i < 256; ++i) table[i] = TRGBColor{uint8_t(i), uint8_t(i), uint8_t(i)};
    params.TgaGrayLevel = true;
  } else if (h.Depth == 1) {
    table[0] = TRGBColor{0, 0, 0};
    table[1] = TRGBColor{255, 255, 255};
  }
  params.TgaCompressed = h.ImageType >= 9;

  // Bytes after the fixed header, id and colour map included. They are weighed against the claimed
  // picture size before anything is allocated; 32-bit pictures count double because of their alpha
  // channel.
  const int64_t remaining = size - (start + 18);
  const TPxBitmapPixelFormat format = h.Depth == 1 ? px1g : px24RGB;
  // A run packet of 2 bytes stands for up to 128 pixels of 3 bytes.
  if (!pxfmt::SizeFits(h.Width, h.Height, BitsOfFormat(format) * (h.Depth == 32 ? 2 : 1), remaining, 256)) {
    progress.SetAborting();
    return;
  }
  params.Width = h.Width;
  params.Height = h.Height;
  params.SetDpiX(DefaultDpiX);
  params.SetDpiY(DefaultDpiY);
  switch (h.Depth) {
    case 1: params.BitsPerSample = 1; params.SamplesPerPixel = 1; break;
    case 4: params.BitsPerSample = 4; params.SamplesPerPixel = 1; break;
    case 8: params.BitsPerSample = 8; params.SamplesPerPixel = 1; break;
    case 16:
      // Gray 16-bit pixels are reported as two samples of 8 bits, coloured ones as three samples
      // of 5 bits.
      params.BitsPerSample = h.ImageType == 3 || h.ImageType == 11 ? 8 : 5;
      params.SamplesPerPixel = h.ImageType == 3 || h.ImageType == 11 ? 2 : 3;
      break;
    case 24: params.BitsPerSample = 8; params.SamplesPerPixel = 3; break;
    default: params.BitsPerSample = 8; params.SamplesPerPixel = 4; break;
  }
  // Callers that want only the parameters leave here, with the header checked and the palette
  // already set.
  if (paramsOnly || !bitmap) {
    r.Sync();
    return;
  }
  const int w = h.Width, hgt = h.Height;
  bitmap->Allocate(w, hgt, format);
  // Sixteen-bit gray pixels are a gray byte and an alpha byte.
  const bool grayAlpha = h.Depth == 16 && (h.ImageType == 3 || h.ImageType == 11);
  // Sixteen-bit colour pixels that declare one attribute bit keep their
  // transparency in the top bit (1 = opaque).
  const bool bitAlpha = h.Depth == 16 && !grayAlpha && h.MapType == 0 && (h.Descriptor & 15) == 1;
  // For 32-bit pixels the alpha byte is used whatever the descriptor says. Colour map alpha counts
  // only with 8-bit indices and 32-bit entries.
  const bool withAlpha = !ignoreAlpha && (h.Depth == 32 || grayAlpha || bitAlpha ||
                                          (h.MapType == 1 && h.MapEntryBits == 32 && h.Depth == 8));
  TPxBitmap* alpha = nullptr;
  if (withAlpha) {
    alpha = bitmap->GetAlphaChannel();
    // Starts opaque, so rows that are not reached after an abort or a short file stay visible.
    alpha->Fill(255);
  }
  const bool topDown = (h.Descriptor & 0x20) != 0;
  const bool rightToLeft = (h.Descriptor & 0x10) != 0;
  // Packed depths travel as whole bytes; the others as one pixel each.
  const bool packed = h.Depth == 1 || h.Depth == 4;
  const int valueBytes = packed ? 1 : h.Depth / 8;
  // Packed rows are rounded up to whole bytes: a width of 9 takes 2 bytes at 1 bit and 5 bytes at
  // 4 bits.
  const int valuesPerRow = h.Depth == 1 ? (w + 7) / 8 : h.Depth == 4 ? (w + 1) / 2 : w;
  TPixelSource src(r, valueBytes, h.ImageType >= 9);
  std::vector<uint8_t> raw(static_cast<size_t>(valuesPerRow) * valueBytes + 4);
  // Stays at 255 for depths that carry no alpha, since nothing below writes to it then.
  std::vector<uint8_t> alphaRow(static_cast<size_t>(w), 255);
  progress.Count = 0;
  progress.SetUnits(hgt);
  bool complete = true;
  for (int fy = 0; fy < hgt && complete && !progress.Aborted(); ++fy) {
    for (int i = 0; i < valuesPerRow; ++i)
      if (!src.Next(raw.data() + i * valueBytes)) {
        complete = false;
        // When the data runs out, the rest of this row becomes zero. The row is still stored, and
        // the loop then ends through complete.
        std::memset(raw.data() + i * valueBytes, 0, raw.size() - static_cast<size_t>(i) * valueBytes);
        break;
      }
    const int y = topDown ? fy : hgt - 1 - fy;
    uint8_t* row = bitmap->ScanLine(y);
    auto* px = reinterpret_cast<TRGBColor*>(row);
    if (h.Depth == 1) {
      std::memcpy(row, raw.data(), static_cast<size_t>(valuesPerRow));
    } else {
      for (int x = 0; x < w; ++x) {
        const uint8_t* v = raw.data() + static_cast<size_t>(x) * valueBytes;
        switch (h.Depth) {
          case 4: {
            // The left pixel sits in the high half of the byte: 0x5A gives index 5, then 10.
            const int idx = (raw[x / 2] >> (x & 1 ? 0 : 4)) & 15;
            px[x] = table[idx];
            break;
          }
          case 8:
            px[x] = table[v[0]];
            if (mapAlpha) alphaRow[x] = tableAlpha[v[0]];
            break;
          case 16:
            if (grayAlpha) {
              px[x] = TRGBColor{v[0], v[0], v[0]};
              alphaRow[x] = v[1];
            } else {
              px[x] = From555(pxfmt::GetLe16(v));
              if (bitAlpha) alphaRow[x] = (v[1] & 0x80) ? 255 : 0;
            }
            break;
          default:
            px[x] = TRGBColor{v[0], v[1], v[2]};
            if (h.Depth == 32) alphaRow[x] = v[3];
            break;
        }
      }
      // Colours and alpha are turned together, so each alpha value stays with its pixel.
      if (rightToLeft) {
        std::reverse(px, px + w);
        std::reverse(alphaRow.begin(), alphaRow.end());
      }
    }
    if (alpha) std::memcpy(alpha->ScanLine(y), alphaRow.data(), static_cast<size_t>(w));
    progress.Step();
  }
  r.Sync();
  // The rows decoded so far stay in the bitmap even though the load is marked as aborted.
  if (!complete) progress.SetAborting();
  if (alpha) {
    // An alpha channel that hides everything carries no information.
    bool anyVisible = false;
    for (int y = 0; y < hgt && !anyVisible; ++y) {
      const uint8_t* a = alpha->ScanLine(y);
      for (int x = 0; x < w; ++x)
        if (a[x]) {
          anyVisible = true;
          break;
        }
    }
    if (!anyVisible)
      bitmap->FreeAlphaChannel();
    else
      alpha->SyncFullAlpha();  // the channel was made full; its rows were filled since
  }
}

void SaveTga(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  const TPxBitmapPixelFormat f = bitmap.PixelFormat();
  // Other pixel formats return without writing a byte and without signalling an abort.
  if (f != px24RGB && f != px1g) return;
  const int w = bitmap.Width(), hgt = bitmap.Height();
  // The header keeps width and height in 16 bits each.
  if (w < 1 || hgt < 1 || w > 65535 || hgt > 65535) {
    progress.SetAborting();
    return;
  }
  // src points at the caller's bitmap until a conversion is needed; then it points at a copy owned
  // by work, so the original is not changed. Alpha is still taken from the original.
  TPxBitmap* src = &bitmap;
  std::unique_ptr<TPxBitmap> work;
  int depth = f == px1g ? 1 : 24;
  bool hasPartialAlpha = false;
  if (bitmap.HasAlphaChannel()) {
    TPxBitmap* a = bitmap.GetAlphaChannel();
    // A channel that is 255 throughout adds nothing, so it does not force 32-bit output.
    for (int y = 0; y < hgt && !hasPartialAlpha; ++y) {
      const uint8_t* row = a->ScanLine(y);
      for (int x = 0; x < w; ++x)
        if (row[x] != 255) {
          hasPartialAlpha = true;
          break;
        }
    }
  }
  // The usual readers take no colour-mapped or gray pixels below 8 bits:
  // 1- and 4-bit pictures are written with 8-bit indices or gray levels.
  TRGBColor table[256] = {};
  int mapLength = 0;  // entries of the colour map, 0 for none
  std::unique_ptr<TPxQuantizer> quant;
  bool gray = false;
  bool fromBits = false;  // src is px1g: each bit is an index or black / white
  if (hasPartialAlpha && f == px24RGB) {
    // Transparency is kept whatever depth was asked for: 32-bit pixels.
    depth = 32;
    // This changes the caller's parameters too: 32-bit rows are written uncompressed.
    params.TgaCompressed = false;
  } else if (params.SamplesPerPixel == 1 && params.BitsPerSample == 1) {
    depth = 8;
    fromBits = true;
    if (f != px1g) {
      TRGBColor a, b;
      // Three outcomes: two colours other than black and white give a map of two entries, a black
      // and white pair needs no map, and a null result falls back to reducing a copy to one bit.
      work = ConvertFewColorBitmap(&bitmap, a, b);
      if (work && !(a == TRGBColor{0, 0, 0} && b == TRGBColor{255, 255, 255})) {
        table[0] = a;
        table[1] = b;
        mapLength = 2;
      } else if (!work) {
        work = std::make_unique<TPxBitmap>();
        work->Assign(&bitmap);
        // Works on the copy, so the caller's bitmap keeps its alpha channel.
        work->FreeAlphaChannel();
        work->SetPixelFormat(px1g);
      }
      src = work.get();
    }
    gray = mapLength == 0;
  } else if (params.SamplesPerPixel == 1 && (params.BitsPerSample == 4 || params.BitsPerSample == 8)) {
    depth = 8;
    // The quantizer and the row loop read TRGBColor pixels on this path, so one-bit sources are
    // expanded first.
    if (f == px1g) {
      work = std::make_unique<TPxBitmap>();
      work->Assign(&bitmap);
      work->FreeAlphaChannel();
      work->SetPixelFormat(px24RGB);
      src = work.get();
    }
    gray = params.BitsPerSample == 8 && params.TgaGrayLevel;
    if (!gray) {
      mapLength = params.BitsPerSample == 4 ? 16 : 256;
      // The quantizer is kept until the rows are written, because each pixel is turned into its
      // map index through the same object.
      quant = std::make_unique<TPxQuantizer>(src, table, mapLength);
      quant->SpreadGrayLevels(table);
      params.SetPalette(table, mapLength);
    }
  } else if (f == px1g) {
    depth = 8;
    fromBits = true;
    gray = true;
  } else {
    depth = 24;
  }
  // The row loop reinterprets the raw line bytes according to fromBits, so a conversion that ended
  // in another format must stop here.
  if (src->PixelFormat() != (fromBits ? px1g : px24RGB)) {
    progress.SetAborting();
    return;
  }
  // Reached only for one-bit sources, since 24-bit ones with partial alpha were given 32 bits
  // above.
  if (hasPartialAlpha && depth != 32) AddWriteNote(params, NoteTransparencyDropped("a black-and-white TGA page"));
  const bool rle = params.TgaCompressed && (depth == 8 || depth == 24);
  const bool mapped = mapLength > 0;
  // The id length is one byte and includes the closing zero, so 254 characters give the maximum of
  // 255.
  const std::string id = params.TgaImageId.substr(0, 254);
  pxfmt::TWriter out(stream);
  const int64_t start = stream.Position();
  uint8_t hb[18] = {};
  hb[0] = static_cast<uint8_t>(id.size() + 1);
  hb[1] = mapped ? 1 : 0;
  // Type 1 is mapped, 2 colour and 3 gray; run-length coding adds 8, so a compressed mapped
  // picture is type 9.
  hb[2] = static_cast<uint8_t>((mapped ? 1 : gray ? 3 : 2) + (rle ? 8 : 0));
  // A map of 256 entries is stored as low byte 0 and high byte 1.
  hb[5] = static_cast<uint8_t>(mapLength);
  hb[6] = static_cast<uint8_t>(mapLength >> 8);
  hb[7] = mapped ? 24 : 0;
  hb[8] = static_cast<uint8_t>(params.TgaXPos);
  hb[9] = static_cast<uint8_t>(params.TgaXPos >> 8);
  hb[10] = static_cast<uint8_t>(params.TgaYPos);
  hb[11] = static_cast<uint8_t>(params.TgaYPos >> 8);
  hb[12] = static_cast<uint8_t>(w);
  hb[13] = static_cast<uint8_t>(w >> 8);
  hb[14] = static_cast<uint8_t>(hgt);
  hb[15] = static_cast<uint8_t>(hgt >> 8);
  hb[16] = static_cast<uint8_t>(depth);
  // Rows are written from the top down, which 0x20 declares. The low four bits give the number of
  // alpha bits per pixel.
  hb[17] = static_cast<uint8_t>(0x20 | (depth == 32 ? 8 : 0));
  out.Put(hb, 18);
  out.Put(id.c_str(), static_cast<int64_t>(id.size()) + 1);
  for (int i = 0; i < mapLength; ++i) {
    const uint8_t e[3] = {table[i].b, table[i].g, table[i].r};
    out.Put(e, 3);
  }
  TPxBitmap* alpha = depth == 32 ? bitmap.GetAlphaChannel() : nullptr;
  progress.Count = 0;
  progress.SetUnits(hgt);
  // Four bytes per pixel is the widest case, so one buffer serves all depths.
  std::vector<uint8_t> line(static_cast<size_t>(w) * 4 + 8);
  std::vector<uint8_t> coded;
  for (int y = 0; y < hgt && !out.Failed() && !progress.Aborted(); ++y) {
    const uint8_t* row = src->ScanLine(y);
    const auto* px = reinterpret_cast<const TRGBColor*>(row);
    int64_t n = 0;
    int values = w, valueBytes = 1;
    auto index = [&](const TRGBColor& c) {
      const int i = quant->ColorIndex(c);
      // A negative result from the quantizer is written as entry 0 rather than wrapping to a high
      // index.
      return static_cast<uint8_t>(i < 0 ? 0 : i);
    };
    switch (depth) {
      case 8:
        if (fromBits) {
          for (int x = 0; x < w; ++x) {
            const int bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
            // In gray mode a set bit becomes -1, which is 255 as a byte; with a map the bit itself
            // is the index.
            line[n++] = static_cast<uint8_t>(gray ? -bit : bit);
          }
        } else {
          for (int x = 0; x < w; ++x) line[n++] = gray ? static_cast<uint8_t>(GrayLevel(px[x])) : index(px[x]);
        }
        break;
      case 24:
        // Depends on TRGBColor being three bytes in the order blue, green, red, the order in which
        // the file stores pixels.
        std::memcpy(line.data(), row, static_cast<size_t>(w) * 3);
        n = int64_t(w) * 3;
        valueBytes = 3;
        break;
      default: {
        const uint8_t* a = alpha->ScanLine(y);
        for (int x = 0; x < w; ++x) {
          line[n++] = px[x].b;
          line[n++] = px[x].g;
          line[n++] = px[x].r;
          line[n++] = a[x];
        }
        break;
      }
    }
    if (rle) {
      // EncodeRow appends, so the buffer is emptied for each row. Coding row by row also means
      // that no packet crosses a row end.
      coded.clear();
      EncodeRow(line.data(), values, valueBytes, coded);
      out.Put(coded.data(), static_cast<int64_t>(coded.size()));
    } else {
      out.Put(line.data(), n);
    }
    progress.Step();
  }
  // Extension area and footer.
  const int64_t extPos = stream.Position() - start;
  uint8_t e[kExtSize] = {};
  e[0] = static_cast<uint8_t>(kExtSize);
  e[1] = static_cast<uint8_t>(kExtSize >> 8);
  // At most 40 of the 41 bytes are used, so the last one stays zero and ends the text.
  std::memcpy(e + 2, params.TgaAuthor.c_str(), std::min<size_t>(params.TgaAuthor.size(), 40));
  int yy = 0, mo = 0, dd = 0;
  const double date = params.TgaDate;
  // A date outside this range leaves the fields zero, and LoadTga treats a zero month as no date.
  if (date > 0 && date < 3e6) {
    const double whole = std::floor(date);
    CivilFromDays(static_cast<int64_t>(whole), yy, mo, dd);
    int secs = static_cast<int>(std::lround((date - whole) * 86400.0));
    // Rounding can reach 86400 in the last half second of a day, which would give hour 24. It is
    // held at 23:59:59.
    if (secs >= 86400) secs = 86399;
    auto put16 = [&](int at, int v) {
      e[at] = static_cast<uint8_t>(v);
      e[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    put16(367, mo);
    put16(369, dd);
    put16(371, yy);
    put16(373, secs / 3600);
    put16(375, secs / 60 % 60);
    put16(377, secs % 60);
  }
  std::memcpy(e + 379, params.TgaJobName.c_str(), std::min<size_t>(params.TgaJobName.size(), 40));
  e[470] = 0;
  e[471] = params.TgaBackground.r;
  e[472] = params.TgaBackground.g;
  e[473] = params.TgaBackground.b;
  // Writes a fraction with the fixed denominator 10000, so 1.5 becomes 15000 / 10000. Negative
  // values become 0, which LoadTga reads as not given.
  auto ratio = [&](int at, double v) {
    long num = static_cast<long>(std::trunc(v * 10000));
    if (num < 0) num = 0;
    if (num > 65535) num = 65535;  // values of 6.5536 and more are capped
    e[at] = static_cast<uint8_t>(num);
    e[at + 1] = static_cast<uint8_t>(num >> 8);
    e[at + 2] = static_cast<uint8_t>(10000 & 0xFF);
    e[at + 3] = static_cast<uint8_t>(10000 >> 8);
  };
  ratio(474, params.TgaAspectRatio);
  ratio(478, params.TgaGamma);
  out.Put(e, kExtSize);
  // The footer is 26 bytes: two 4-byte offsets and the 18-byte signature. The second offset stays
  // 0, and LoadTga does not use it.
  out.Le32(static_cast<uint32_t>(extPos));
  out.Le32(0);
  out.Put(kSignature, 18);
  // Write errors inside the row loop only end the loop; they are reported here, once, after the
  // last output.
  if (out.Failed()) progress.SetAborting();
}

void ReadTgaFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress) {
  // Passes false for ignoreAlpha, so transparency found in the file ends up in the bitmap's alpha
  // channel.
  LoadTga(stream, bitmap, params, progress, paramsOnly, false);
}

void WriteTgaFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  SaveTga(stream, bitmap, params, progress);
}
