/*
 * Turns PNM images (P1 to P6) into bitmaps and writes bitmaps back in the binary kinds P4, P5 and
 * P6. Loading reads header tokens up to the last number, checks them, fills the parameters, and
 * then decodes row by row through the same byte reader, so the raster starts exactly where the
 * header ended. Saving picks a kind from the extension, the parameters and the pixel format,
 * converts a copy if needed, and sends a header and packed rows to a writer. Header comments
 * travel in the parameters' PnmComments, which loading refills and saving writes out. Bad headers,
 * short data and failed writes are reported through the progress record's aborting flag.
 */
#include "imaging/formats/PxPnm.h"

#include <memory>
#include <vector>

#include "imaging/formats/PxFormatIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/io/PxView.h"
#include "imaging/io/PxWriteNotes.h"
#include "imaging/model/PxBitmap.h"

namespace {

// ASCII only, whatever the locale; the -1 that readers give at the end of data is false here,
// which ends the token loops.
bool IsAlnum(int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string Trim(const std::string& s) {
  // Blanks and all control characters count as space. The cast to unsigned keeps bytes from 0x80
  // up, which would be negative in a signed char and be trimmed away.
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}

// One header or plain-raster token from the byte reader (see ReadPnmToken).
std::string NextToken(pxfmt::TByteReader& r) {
  int c;
  do {
    c = r.Byte();
    // An empty string means the data ended before a token began. A token cut off by the end of
    // data is still returned, so a file without a final line break keeps its last number.
    if (c < 0) return std::string();
  } while (!IsAlnum(c) && c != '#');
  std::string tok;
  if (c == '#') {
    std::string text;
    // The whole comment line is consumed even when its text exceeds 4096 characters; only the
    // stored part is limited. The leading # in the result tells callers a comment from a token.
    while ((c = r.Byte()) >= 0 && c != '\r' && c != '\n')
      if (text.size() < 4096) text.push_back(static_cast<char>(c));
    return "#" + Trim(text);
  }
  while (c >= 0 && IsAlnum(c)) {
    if (tok.size() < 64) tok.push_back(static_cast<char>(c));
    // The character that ends the token is consumed as well. After the last header number this is
    // the single white space in front of a binary raster, so the next byte read is the first
    // sample byte.
    c = r.Byte();
  }
  return tok;
}

// Decimal value of a token, -1 when it is not a number (or too long to be a
// sensible one).
int64_t Number(const std::string& t) {
  // Ten digits at most keep the sum far inside 64 bits. NextToken cuts tokens at 64 characters,
  // still above this limit, so a cut number is refused and not taken for a smaller one.
  if (t.empty() || t.size() > 10) return -1;
  int64_t v = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return -1;
    v = v * 10 + (ch - '0');
  }
  return v;
}

// A sample of the file's range as 0..255; values above the maximum count as
// the maximum.
inline uint8_t Scale(int64_t v, int64_t maxValue) {
  if (v < 0) v = 0;
  if (v > maxValue) v = maxValue;
  if (maxValue == 255) return static_cast<uint8_t>(v);
  // Multiplying first keeps the precision, and the division rounds down: with a maximum of 15,
  // sample 7 gives 7 * 255 / 15 = 119 and 15 gives 255.
  return static_cast<uint8_t>(v * 255 / maxValue);
}

// The next plain sample; comments inside the raster are skipped. -1 at the end.
int64_t PlainSample(pxfmt::TByteReader& r, bool& ended) {
  for (;;) {
    const std::string t = NextToken(r);
    if (t.empty()) {
      // The end is told by the flag alone, with 0 as the value. The flag is set but never cleared
      // here, so one flag can serve several calls in a row.
      ended = true;
      return 0;
    }
    if (t[0] == '#') continue;
    const int64_t v = Number(t);
    // A token that is no number counts as 0 and still uses up one sample position, so later
    // samples keep their places.
    return v < 0 ? 0 : v;
  }
}

}  // namespace

std::string ReadPnmToken(TStream& stream) {
  // Byte by byte, so that the stream stands right after the token.
  int c;
  uint8_t b;
  // No read-ahead, unlike a buffered reader: the stream moves by exactly the bytes looked at,
  // including the one character that ends the token or comment.
  auto next = [&]() -> int { return stream.Read(&b, 1) == 1 ? b : -1; };
  do {
    c = next();
    if (c < 0) return std::string();
  } while (!IsAlnum(c) && c != '#');
  if (c == '#') {
    std::string text;
    while ((c = next()) >= 0 && c != '\r' && c != '\n')
      if (text.size() < 4096) text.push_back(static_cast<char>(c));
    return "#" + Trim(text);
  }
  std::string tok;
  while (c >= 0 && IsAlnum(c)) {
    if (tok.size() < 64) tok.push_back(static_cast<char>(c));
    c = next();
  }
  return tok;
}

void LoadPnm(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, TPxProgressRec& progress, bool paramsOnly) {
  params.PnmComments.clear();
  pxfmt::TByteReader r(stream);
  std::string magic;
  // The maximum of 1 stands for P1 and P4, whose headers carry none; it lets them pass the range
  // check below.
  int64_t width = -1, height = -1, maxValue = 1;
  int need = 0;  // header numbers still to read after the magic
  int got = 0;
  // The first token that is no comment is the magic, the following ones are numbers. "P6 4 2 255"
  // sets need to 3, then width 4, height 2, maximum 255, and stops there, before raster bytes
  // could be read as tokens. The guard bounds a header made of endless comments.
  for (int guard = 0; guard < 100000; ++guard) {
    const std::string t = NextToken(r);
    if (t.empty()) break;
    if (t[0] == '#') {
      if (params.PnmComments.size() < 1000) params.PnmComments.push_back(t.substr(1));
      continue;
    }
    if (magic.empty()) {
      magic = t;
      need = (magic == "P1" || magic == "P4") ? 2 : 3;
      continue;
    }
    // A token that is no number gives -1, which the range check after the loop refuses.
    const int64_t v = Number(t);
    if (got == 0) width = v;
    else if (got == 1) height = v;
    else maxValue = v;
    if (++got == need) break;
  }
  const bool known = magic.size() == 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6';
  if (!known || got < need || width <= 0 || height <= 0 || maxValue < 1 || maxValue > 65535) {
    progress.SetAborting();
    return;
  }
  const char kind = magic[1];
  const bool bilevel = kind == '1' || kind == '4';
  const bool wide = maxValue > 255;
  // Only P6 can keep 16-bit samples, and only on request. Wide P2, P3 and P5 files are reduced to
  // 8 bits per channel.
  const bool native48 = kind == '6' && wide && params.NativePixelFormat;
  const TPxBitmapPixelFormat format = bilevel ? px1g : native48 ? pxRGB48 : px24RGB;
  const int64_t remaining = pxfmt::Remaining(stream);
  // Checked before the parameters' size and the bitmap are touched, so a header that claims too
  // large an image is refused without allocating for it.
  if (!pxfmt::SizeFits(width, height, BitsOfFormat(format), remaining + 1)) {
    progress.SetAborting();
    return;
  }
  params.FreePalette();
  params.Width = static_cast<int>(width);
  params.Height = static_cast<int>(height);
  params.SetDpiX(DefaultDpiX);
  params.SetDpiY(DefaultDpiY);
  // Describes the file, not the bitmap: a wide file reports 16 even when its pixels are reduced to
  // 8 bits.
  params.BitsPerSample = bilevel ? 1 : wide ? 16 : 8;
  params.SamplesPerPixel = (kind == '3' || kind == '6') ? 3 : 1;
  if (paramsOnly || !bitmap) return;

  const int w = static_cast<int>(width), h = static_cast<int>(height);
  bitmap->Allocate(w, h, format);
  progress.Count = 0;
  progress.SetUnits(h);
  const int sampleBytes = wide ? 2 : 1;
  const int samples = params.SamplesPerPixel;
  std::vector<uint8_t> raw(static_cast<size_t>(w) * samples * sampleBytes + 8);
  bool ended = false;
  for (int y = 0; y < h && !progress.Aborted(); ++y) {
    uint8_t* row = bitmap->ScanLine(y);
    switch (kind) {
      case '1': {
        int x = 0;
        while (x < w) {
          // Read by character and not by token, because P1 digits may stand without space between
          // them: "0110" is four pixels, but would be one token.
          const int c = r.Byte();
          if (c < 0) {
            ended = true;
            break;
          }
          if (c == '#') {
            while (true) {
              const int d = r.Byte();
              if (d < 0 || d == '\n' || d == '\r') break;
            }
          } else if (c == '0' || c == '1') {
            // In the file 0 is white, in the bitmap a set bit is white. Pixel 10 goes to byte 1,
            // mask 0x80 >> 2 = 0x20.
            if (c == '0') row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            ++x;
          }
        }
        break;
      }
      case '4': {
        const int64_t n = (w + 7) / 8;
        if (r.Read(raw.data(), n) < n) ended = true;
        // The file's 1 is black and the bitmap's 1 is white, so every bit is inverted.
        for (int64_t i = 0; i < n; ++i) row[i] = static_cast<uint8_t>(~raw[i]);
        break;
      }
      case '2':
      case '3': {
        auto* px = reinterpret_cast<TRGBColor*>(row);
        for (int x = 0; x < w && !ended; ++x) {
          if (kind == '2') {
            const uint8_t g = Scale(PlainSample(r, ended), maxValue);
            px[x] = TRGBColor{g, g, g};
          } else {
            const uint8_t red = Scale(PlainSample(r, ended), maxValue);
            const uint8_t green = Scale(PlainSample(r, ended), maxValue);
            const uint8_t blue = Scale(PlainSample(r, ended), maxValue);
            // TRGBColor holds blue first, while the file gives red first. The samples are read
            // into named variables to fix the order of the reads.
            px[x] = TRGBColor{blue, green, red};
          }
        }
        break;
      }
      default: {  // '5', '6'
        const int64_t n = int64_t(w) * samples * sampleBytes;
        if (r.Read(raw.data(), n) < n) ended = true;
        auto sample = [&](int64_t i) -> int64_t {
          // Two-byte samples are stored high byte first: 0x01 0x02 is 258.
          return wide ? (int64_t(raw[i * 2]) << 8 | raw[i * 2 + 1]) : raw[i];
        };
        if (!wide && maxValue == 255) {
          // The common case: bytes as they are, red and blue exchanged.
          const uint8_t* in = raw.data();
          if (kind == '6') {
            for (int x = 0; x < w; ++x, in += 3, row += 3) {
              row[0] = in[2];
              row[1] = in[1];
              row[2] = in[0];
            }
          } else {
            for (int x = 0; x < w; ++x, row += 3) row[0] = row[1] = row[2] = in[x];
          }
        } else if (native48) {
          auto* px = reinterpret_cast<TRGB48Color*>(row);
          for (int x = 0; x < w; ++x) {
            // Samples above the maximum count as the maximum; others keep
            // their 16-bit value scaled to the full range.
            auto full = [&](int64_t v) {
              if (v > maxValue) v = maxValue;
              return static_cast<uint16_t>(v * 65535 / maxValue);
            };
            // Unlike TRGBColor, this type takes red first, so the samples stay in file order.
            px[x] = TRGB48Color{full(sample(x * 3)), full(sample(x * 3 + 1)), full(sample(x * 3 + 2))};
          }
        } else {
          auto* px = reinterpret_cast<TRGBColor*>(row);
          for (int x = 0; x < w; ++x) {
            if (kind == '5') {
              const uint8_t g = Scale(sample(x), maxValue);
              px[x] = TRGBColor{g, g, g};
            } else {
              px[x] = TRGBColor{Scale(sample(x * 3 + 2), maxValue), Scale(sample(x * 3 + 1), maxValue),
                                Scale(sample(x * 3), maxValue)};
            }
          }
        }
        break;
      }
    }
    progress.Step();
    if (ended) {
      // The rest of the image stays as zero bytes of the file would give.
      if (kind == '4')
        for (int yy = y + 1; yy < h; ++yy) {
          uint8_t* rr = bitmap->ScanLine(yy);
          for (int64_t i = 0; i < (w + 7) / 8; ++i) rr[i] = 0xFF;
        }
      progress.SetAborting();
      break;
    }
  }
  r.Sync();
}

void SavePnm(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  const TPxBitmapPixelFormat f = bitmap.PixelFormat();
  const int bps = params.BitsPerSample, spp = params.SamplesPerPixel;
  enum { kNone, kP4, kP5, kP6x16From24, kP6x48, kP6 } kind = kNone;
  // A file's extension names the kind (.pbm, .pgm, .ppm); a file of the
  // general extension takes a graymap for one sample only when the picture is
  // gray, so that colours (a palette image read as 8 bits, 1 sample) stay
  // colours. A stream without a file name follows the parameters.
  const auto gray = [&]() {
    return f == px8g || f == px16g || ((f == px24RGB || f == px8p) && bitmap.IsGrayScale());
  };
  const std::string& ext = params.SaveExtension;
  if (ext == ".pbm") {
    kind = kP4;
    if (!PxIsBlackAndWhiteOnly(bitmap))
      AddWriteNote(params, NoteMadeBlackAndWhite("a .pbm file holds black and white only"));
  } else if (ext == ".pgm") {
    kind = kP5;
    if (f != px1g && !gray()) AddWriteNote(params, "a .pgm file holds gray levels only: the colours were made gray");
  } else if (ext == ".ppm") {
    // Sixteen bits per sample are written for a 48-bit bitmap, or for a 24-bit one when the
    // parameters ask for 16 bits and 3 samples; all else becomes 8-bit P6.
    kind = f == pxRGB48 || (bps == 16 && spp == 3 && f == px24RGB) ? (f == pxRGB48 ? kP6x48 : kP6x16From24) : kP6;
  } else if ((bps == 1 && spp == 1) || f == px1g)
    kind = kP4;
  else if (bps == 8 && spp == 1 && (ext.empty() || gray()))
    kind = kP5;
  else if (bps == 16 && spp == 3 && f == px24RGB)
    kind = kP6x16From24;
  else if (f == pxRGB48)
    kind = kP6x48;
  else if ((bps == 8 && (spp == 3 || spp == 1)) || f == px24RGB)
    kind = kP6;
  // Reached without one of the three named extensions when no rule fits, such as a palette bitmap
  // with 4 bits per sample. Nothing has been written yet.
  if (kind == kNone) {
    progress.SetAborting();
    return;
  }
  NoteTransparencyDroppedIfAny(bitmap, params, kind == kP4 ? ".pbm" : kind == kP5 ? ".pgm" : ".ppm");
  // The work image: the caller's own when its format suits the kind, else a
  // converted copy (the page in memory never changes).
  TPxBitmap* src = &bitmap;
  std::unique_ptr<TPxBitmap> copy;
  // Graymaps also go through 24 bits, even from a gray bitmap, since the row loop takes the gray
  // level from TRGBColor pixels.
  const TPxBitmapPixelFormat want =
      kind == kP4 ? px1g : kind == kP6x48 ? pxRGB48 : px24RGB;
  if (f != want) {
    copy = std::make_unique<TPxBitmap>();
    copy->Assign(&bitmap);
    copy->FreeAlphaChannel();
    copy->SetPixelFormat(want);
    // The row loop casts scan lines by kind, so a conversion that did not give the wanted format
    // must not get that far.
    if (copy->PixelFormat() != want) {
      progress.SetAborting();
      return;
    }
    src = copy.get();
  }
  const int w = src->Width(), h = src->Height();
  std::string header = kind == kP4 ? "P4 " : kind == kP5 ? "P5 " : "P6 ";
  for (const std::string& line : params.PnmComments) {
    std::string clean;
    // A line break inside the text would end the comment, and the rest would be read as header
    // numbers.
    for (char c : line)
      if (c != '\r' && c != '\n') clean.push_back(c);
    header += "\n# " + clean + "\n";
  }
  header += std::to_string(w) + " " + std::to_string(h);
  if (kind == kP5 || kind == kP6) header += " 255";
  if (kind == kP6x16From24 || kind == kP6x48) header += " 65535";
  header += "\n";
  pxfmt::TWriter out(stream);
  out.Put(header);
  progress.Count = 0;
  progress.SetUnits(h);
  // Six bytes per pixel suit the widest kind, three 16-bit samples.
  std::vector<uint8_t> buf(static_cast<size_t>(w) * 6 + 8);
  for (int y = 0; y < h && !out.Failed() && !progress.Aborted(); ++y) {
    const uint8_t* row = src->ScanLine(y);
    int64_t n = 0;
    switch (kind) {
      case kP4:
        n = (w + 7) / 8;
        for (int64_t i = 0; i < n; ++i) buf[i] = static_cast<uint8_t>(~row[i]);
        // Clears the unused low bits of the last byte, which the inversion may have set. Width 10
        // gives two bytes, and the mask 0xFF << 6 keeps the top two bits of the second.
        if (w % 8) buf[n - 1] &= static_cast<uint8_t>(0xFF << (8 - w % 8));
        break;
      case kP5: {
        const auto* px = reinterpret_cast<const TRGBColor*>(row);
        for (int x = 0; x < w; ++x) buf[n++] = static_cast<uint8_t>(GrayLevel(px[x]));
        break;
      }
      case kP6x16From24:
      case kP6: {
        const auto* px = reinterpret_cast<const TRGBColor*>(row);
        for (int x = 0; x < w; ++x) {
          const uint8_t c[3] = {px[x].r, px[x].g, px[x].b};
          for (uint8_t v : c) {
            if (kind == kP6) {
              buf[n++] = v;
            } else {
              // Multiplying by 257 repeats the byte in both halves, so 0x80 becomes 0x8080 and 255
              // reaches the full 65535.
              const int wv = v * 257;
              buf[n++] = static_cast<uint8_t>(wv >> 8);
              buf[n++] = static_cast<uint8_t>(wv);
            }
          }
        }
        break;
      }
      case kP6x48: {
        const auto* px = reinterpret_cast<const TRGB48Color*>(row);
        for (int x = 0; x < w; ++x) {
          const uint16_t c[3] = {px[x].r, px[x].g, px[x].b};
          for (uint16_t v : c) {
            // High byte first, as the loader's sample function expects.
            buf[n++] = static_cast<uint8_t>(v >> 8);
            buf[n++] = static_cast<uint8_t>(v);
          }
        }
        break;
      }
      default:
        break;
    }
    out.Put(buf.data(), n);
    progress.Step();
  }
  if (out.Failed()) progress.SetAborting();
}

// The last two parameters stand in the opposite order to LoadPnm's.
void ReadPnmFile(TStream& stream, TPxBitmap* bitmap, TPxIOParams& params, bool paramsOnly, TPxProgressRec& progress) {
  LoadPnm(stream, bitmap, params, progress, paramsOnly);
}

void WritePnmFile(TStream& stream, TPxBitmap& bitmap, TPxIOParams& params, TPxProgressRec& progress) {
  SavePnm(stream, bitmap, params, progress);
}
