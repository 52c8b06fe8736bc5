// pxtool colors IN.ppm OUT.ppm [COUNT]: reduces a binary PPM (P6, maxval 255)
// to COUNT colours (default 256) through the image's palette conversion and
// writes the result as a PPM again. Reads and writes PPM itself, so that it
// works without the format readers.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "platform/core/Exceptions.h"
#include "platform/core/SafeFile.h"
#include "platform/core/Streams.h"
#include "tools/pxtool/PxtoolArgs.h"
#include "tools/pxtool/PxtoolCommands.h"

namespace {

// Reads the next header number of a PNM file, skipping white space and
// comments. False when there is none or it is out of range.
bool HeaderNumber(const std::vector<uint8_t>& data, size_t& pos, int& value) {
  // Space and comments may alternate, so the loop starts over after each comment and leaves only
  // at a byte that is neither, or at the end of the data.
  for (;;) {
    while (pos < data.size() && std::isspace(data[pos])) ++pos;
    if (pos < data.size() && data[pos] == '#') {
      while (pos < data.size() && data[pos] != '\n') ++pos;
      continue;
    }
    break;
  }
  // The sum is kept in 64 bits and stops growing once it passes 1000000000, so a long run of
  // digits cannot overflow it: the largest value reached is 10000000009.
  int64_t v = 0;
  const size_t start = pos;
  while (pos < data.size() && std::isdigit(data[pos]) && v <= 1000000000) v = v * 10 + (data[pos++] - '0');
  // No digit at all and a number past the limit are both refused; whatever is left fits an int.
  if (pos == start || v > 1000000000) return false;
  value = static_cast<int>(v);
  return true;
}

bool ReadPpm(const std::string& name, TPxBitmap& bmp, std::string& error) {
  const std::vector<uint8_t> data = ReadFileBytes(name);
  size_t pos = 2;
  int w = 0, h = 0, maxval = 0;
  // The size test comes first because the tests after it index the data. The three calls move pos
  // along, so they must stay in the order width, height, maxval.
  if (data.size() < 2 || data[0] != 'P' || data[1] != '6' || !HeaderNumber(data, pos, w) ||
      !HeaderNumber(data, pos, h) || !HeaderNumber(data, pos, maxval) || pos >= data.size() ||
      !std::isspace(data[pos])) {
    error = "not a binary PPM file";
    return false;
  }
  // Exactly one white-space byte ends the header. Skipping more would swallow pixel bytes that
  // happen to look like spaces.
  ++pos;
  if (maxval != 255 || w <= 0 || h <= 0) {
    error = "only 8-bit PPM files with a size are accepted";
    return false;
  }
  // Each side is at most 1000000000, so the product is at most 3 * 10^18 and fits 64 bits. The
  // check comes before Allocate, so a short file with a huge header claims no bitmap. Bytes after
  // the last pixel are ignored.
  const uint64_t need = static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 3;
  if (need > data.size() - pos) {
    error = "the file is shorter than its pixels";
    return false;
  }
  bmp.Allocate(w, h, px24RGB);
  const uint8_t* p = data.data() + pos;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < w; ++x, p += 3) {
      // The file stores red, green, blue; the bitmap row stores blue, green, red.
      row[3 * x] = p[2];
      row[3 * x + 1] = p[1];
      row[3 * x + 2] = p[0];
    }
  }
  return true;
}

void WritePalettePpmTo(TSafeFileStream& out, TPxBitmap& bmp);

// A failed write arrives as EStreamError and a failed Commit as false; both end with the stream's
// failure text in why. Other exceptions pass to the caller.
bool WritePalettePpm(const std::string& name, TPxBitmap& bmp, std::string& why) {
  TSafeFileStream out(name);
  try {
    WritePalettePpmTo(out, bmp);
  } catch (const EStreamError&) {
    why = out.FailureText();
    return false;
  }
  if (out.Commit()) return true;
  why = out.FailureText();
  return false;
}

// Expects a px8p bitmap: each row byte is an index into the palette.
void WritePalettePpmTo(TSafeFileStream& out, TPxBitmap& bmp) {
  const int w = bmp.Width(), h = bmp.Height();
  const std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  out.WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
  std::vector<uint8_t> line(static_cast<size_t>(w) * 3);
  const TRGBColor* palette = bmp.Palette();
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = bmp.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      const TRGBColor c = palette[row[x]];
      line[3 * static_cast<size_t>(x)] = c.r;
      line[3 * static_cast<size_t>(x) + 1] = c.g;
      line[3 * static_cast<size_t>(x) + 2] = c.b;
    }
    out.WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
  }
}

}  // namespace

int PxtoolColors(const std::vector<std::string>& args) {
  if (args.size() < 2 || args.size() > 3) {
    std::fprintf(stderr, "usage: pxtool colors IN.ppm OUT.ppm [COUNT]\n");
    return 2;
  }
  int count = 256;
  if (args.size() == 3) {
    long v = 0;
    // COUNT stops at 256 because each pixel becomes a one-byte index.
    if (!PxtoolWholeNumber(args[2], 2, 256, v)) return PxtoolBadWhole("colors", "COUNT", args[2], 2, 256);
    count = static_cast<int>(v);
  }
  if (!PxtoolPnmOutput("colors", args[1])) return 2;
  TPxBitmap bmp;
  std::string error;
  if (!ReadPpm(args[0], bmp, error)) {
    std::fprintf(stderr, "pxtool colors: %s: %s\n", args[0].c_str(), error.c_str());
    return 1;
  }
  // SetPixelFormat does the reduction, so the count must be set before it.
  bmp.SetPaletteColorCount(count);
  bmp.SetPixelFormat(px8p);
  std::string why;
  if (!WritePalettePpm(args[1], bmp, why)) {
    std::fprintf(stderr, "pxtool colors: cannot write %s%s\n", args[1].c_str(), why.empty() ? "" : (": " + why).c_str());
    return 1;
  }
  return 0;
}
