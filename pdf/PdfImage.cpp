#include "pdf/PdfImage.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <set>

#include <zlib.h>

#include "pdf/PdfCcitt.h"
#include "pdf/PdfCodecs.h"
#include "pdf/PdfDataChecks.h"

// ---------------------------------------------------------------- TIFF reader

int64_t TPDFTIFF::MaxDecodedBytes = int64_t(1) << 30;

size_t TPDFWorkBitmap::RowBytes() const {
  return static_cast<size_t>((int64_t(Width) * BitsPerSample * Samples + 7) / 8);
}

namespace {
class TTiffBytes {
public:
  TTiffBytes(std::string_view f, bool little) : F(f), Little(little) {}
  bool Has(uint64_t off, uint64_t len) const { return off <= F.size() && len <= F.size() - off; }
  uint16_t U16(uint64_t off) const {
    if (!Has(off, 2)) throw EPdfImageError("TIFF data lies outside the file");
    const auto* p = reinterpret_cast<const uint8_t*>(F.data() + off);
    return Little ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
  }
  uint32_t U32(uint64_t off) const {
    if (!Has(off, 4)) throw EPdfImageError("TIFF data lies outside the file");
    const auto* p = reinterpret_cast<const uint8_t*>(F.data() + off);
    return Little ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                  : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
  }
  std::string_view F;
  bool Little;
};

struct TTiffEntry {
  uint16_t Tag = 0, Type = 0;
  uint32_t Count = 0;
  uint64_t FieldOffset = 0;  // where the 4-byte value field lies
};

int TypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

// Value i of an entry of type BYTE, SHORT or LONG, wherever it is stored.
uint32_t EntryValue(const TTiffBytes& b, const TTiffEntry& e, uint32_t i) {
  const int sz = TypeSize(e.Type);
  if (sz == 0 || i >= e.Count) return 0;
  const uint64_t total = uint64_t(sz) * e.Count;
  const uint64_t base = total <= 4 ? e.FieldOffset : b.U32(e.FieldOffset);
  const uint64_t at = base + uint64_t(i) * uint64_t(sz);
  switch (e.Type) {
    case 1: case 6: case 7:
      if (!b.Has(at, 1)) throw EPdfImageError("TIFF data lies outside the file");
      return static_cast<uint8_t>(b.F[at]);
    case 3: case 8: return b.U16(at);
    default: return b.U32(at);
  }
}

double RationalValue(const TTiffBytes& b, const TTiffEntry& e) {
  if (e.Type != 5 || e.Count < 1) return double(EntryValue(b, e, 0));
  const uint32_t off = b.U32(e.FieldOffset);
  const uint32_t num = b.U32(off), den = b.U32(uint64_t(off) + 4);
  return den ? double(num) / double(den) : 0;
}

void ReverseBits(std::string& s) {
  static uint8_t table[256];
  static bool ready = [] {
    for (int i = 0; i < 256; ++i) {
      uint8_t r = 0;
      for (int k = 0; k < 8; ++k)
        if (i & (1 << k)) r = static_cast<uint8_t>(r | (0x80 >> k));
      table[i] = r;
    }
    return true;
  }();
  (void)ready;
  for (char& c : s) c = static_cast<char>(table[static_cast<uint8_t>(c)]);
}
}  // namespace

void TPDFTIFF::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  const int64_t size = stream.Size();
  if (size < 0 || size > (int64_t(1) << 31)) throw EPdfImageError("TIFF stream too large");
  const int stripsOfPage = FStripsOfPage;
  // A file already in memory is parsed where it lies (the pages copy their
  // strips out of it).
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&stream); memory && memory->Memory()) {
    stream.SetPosition(size);
    ParseTiff(std::string_view(static_cast<const char*>(memory->Memory()), static_cast<size_t>(size)), stripsOfPage);
    return;
  }
  std::string data(static_cast<size_t>(size), '\0');
  if (size > 0) stream.ReadBuffer(data.data(), size);
  ParseTiff(data, stripsOfPage);
}

void TPDFTIFF::ParseTiff(std::string_view file, int stripsOfPage) {
  FValid = false;
  FPages.clear();
  if (file.size() < 8) return;
  bool little;
  if (file[0] == 'I' && file[1] == 'I') little = true;
  else if (file[0] == 'M' && file[1] == 'M') little = false;
  else return;
  const TTiffBytes b(file, little);
  if (b.U16(2) == 43) throw EPdfImageError("BigTIFF files are not supported");
  if (b.U16(2) != 42) return;
  FValid = true;
  // Count the pages along the IFD chain, refusing a chain that loops.
  std::vector<uint32_t> ifds;
  std::set<uint32_t> seen;
  uint32_t off = b.U32(4);
  while (off != 0 && ifds.size() < 65535) {
    if (!seen.insert(off).second || !b.Has(off, 2)) break;
    const uint16_t n = b.U16(off);
    if (n == 0) break;
    ifds.push_back(off);
    const uint64_t next = uint64_t(off) + 2 + uint64_t(n) * 12;
    if (!b.Has(next, 4)) break;
    off = b.U32(next);
  }
  // Every page is read with its strips, one page alone (clamped into the
  // file's pages, as embedding clamps it; the other records stay empty), or
  // every page without strips.
  int onePage = stripsOfPage;
  if (onePage > 0) onePage = std::min<int>(onePage, static_cast<int>(ifds.size()));
  const bool wantStrips = stripsOfPage >= 0;
  FPages.reserve(ifds.size());
  int pageNumber = 0;
  for (uint32_t ifd : ifds) {
    if (onePage > 0 && ++pageNumber != onePage) {
      FPages.emplace_back();
      continue;
    }
    TTIFFPage page;
    const uint16_t n = b.U16(ifd);
    int unit = 2;
    double xres = -1, yres = -1;
    TTiffEntry offsets, counts, tileOffsets, tileCounts, colormap;
    bool haveOffsets = false, haveCounts = false, haveTileOffsets = false, haveTileCounts = false;
    bool haveColormap = false;
    int t4 = 0;
    for (uint16_t i = 0; i < n; ++i) {
      TTiffEntry e;
      const uint64_t at = uint64_t(ifd) + 2 + uint64_t(i) * 12;
      if (!b.Has(at, 12)) break;
      e.Tag = b.U16(at);
      e.Type = b.U16(at + 2);
      e.Count = b.U32(at + 4);
      e.FieldOffset = at + 8;
      switch (e.Tag) {
        case 256: page.Width = static_cast<int>(std::min<uint32_t>(EntryValue(b, e, 0), 1u << 24)); break;
        case 257: page.Height = static_cast<int>(std::min<uint32_t>(EntryValue(b, e, 0), 1u << 24)); break;
        case 258: page.BitsPerSample = static_cast<int>(std::min<uint32_t>(EntryValue(b, e, 0), 1u << 16)); break;
        case 259:
          switch (EntryValue(b, e, 0)) {
            case 1: page.Kind = tkNone; break;
            case 3: page.Kind = t4 & 1 ? tkG3_2D : tkG3_1D; break;
            case 4: page.Kind = tkG4; break;
            case 5: page.Kind = tkLzw; break;
            case 8: case 32946: page.Kind = tkDeflate; break;
            case 32773: page.Kind = tkPackBits; break;
            default: page.Kind = tkOther; break;
          }
          break;
        case 262:
          page.Photometric = static_cast<uint8_t>(EntryValue(b, e, 0) & 0xFF);
          page.BlackIsZero = EntryValue(b, e, 0) == 1;
          break;
        case 266: page.FillOrder = static_cast<int>(EntryValue(b, e, 0)); break;
        case 273: offsets = e; haveOffsets = true; break;
        case 279: counts = e; haveCounts = true; break;
        case 277: page.SamplesPerPixel = static_cast<int>(std::min<uint32_t>(EntryValue(b, e, 0), 64)); break;
        case 278: {
          // Only 0 and values with the top bit set mean "one strip": a page
          // of one row per strip keeps 1 (taking the height there would
          // stack every strip's rows on the first).
          const uint32_t v = EntryValue(b, e, 0);
          page.RowsPerStrip = (v == 0 || (v & 0x80000000u)) ? page.Height : static_cast<int>(std::min<uint32_t>(v, 1u << 24));
          break;
        }
        case 282: xres = RationalValue(b, e); break;
        case 283: yres = RationalValue(b, e); break;
        case 284: page.Planar = static_cast<int>(EntryValue(b, e, 0)); break;
        case 322: page.TileWidth = static_cast<int>(std::min<uint32_t>(EntryValue(b, e, 0), 1u << 24)); break;
        case 323: page.TileLength = static_cast<int>(std::min<uint32_t>(EntryValue(b, e, 0), 1u << 24)); break;
        case 324: tileOffsets = e; haveTileOffsets = true; break;
        case 325: tileCounts = e; haveTileCounts = true; break;
        case 292:
          t4 = static_cast<int>(EntryValue(b, e, 0));
          if ((t4 & 1) && page.Kind == tkG3_1D) page.Kind = tkG3_2D;
          break;
        case 296: unit = static_cast<int>(EntryValue(b, e, 0)); break;
        case 317: page.Predictor = static_cast<int>(EntryValue(b, e, 0)); break;
        case 338: page.ExtraSamples = static_cast<int>(EntryValue(b, e, 0)); break;
        case 339: page.SampleFormat = static_cast<int>(std::min<uint32_t>(EntryValue(b, e, 0), 255)); break;
        case 320: colormap = e; haveColormap = true; break;
        default: break;
      }
    }
    // Strips, or the tiles of a tiled page, as byte strings.
    const auto readChunks = [&](const TTiffEntry& where, const TTiffEntry& sizes) {
      if (where.Count != sizes.Count || !wantStrips) return;
      if (uint64_t(where.Count) * 4 > file.size() + 8) throw EPdfImageError("TIFF strip table too large");
      page.Strips.reserve(where.Count);
      for (uint32_t s = 0; s < where.Count; ++s) {
        const uint32_t so = EntryValue(b, where, s);
        const uint32_t sc = EntryValue(b, sizes, s);
        if (!b.Has(so, sc)) throw EPdfImageError("TIFF strip lies outside the file");
        page.Strips.emplace_back(file.substr(so, sc));
      }
    };
    if (page.Tiled()) {
      if (haveTileOffsets && haveTileCounts) readChunks(tileOffsets, tileCounts);
    } else if (haveOffsets && haveCounts) {
      readChunks(offsets, counts);
    }
    if (xres >= 0 && yres >= 0) {
      if (unit == 3) {
        xres *= 2.54;
        yres *= 2.54;
      }
      page.XDpi = static_cast<int>(std::min(std::nearbyint(xres), 1e6));
      page.YDpi = static_cast<int>(std::min(std::nearbyint(yres), 1e6));
    }
    // Unit 1 has no absolute meaning: the two numbers give the pixels' shape.
    page.ResolutionUnit = unit == 1 ? 1 : 2;
    if (page.BitsPerSample == 0 && page.Kind == tkPackBits) page.BitsPerSample = 1;
    if (page.RowsPerStrip <= 0 || page.RowsPerStrip > page.Height) page.RowsPerStrip = page.Height;
    if (haveColormap && page.BitsPerSample >= 1 && page.BitsPerSample <= 8) {
      const uint32_t entries = 3u << page.BitsPerSample;
      if (colormap.Count >= entries) {
        page.ColorMap.resize(entries);
        for (uint32_t k = 0; k < entries; ++k) page.ColorMap[k] = static_cast<uint16_t>(EntryValue(b, colormap, k));
      }
    }
    FPages.push_back(std::move(page));
  }
}

bool TPDFTIFF::PageRecord(int n, TTIFFPage& page) const {
  if (n < 1 || n > PageCount()) return false;
  page = FPages[static_cast<size_t>(n - 1)];
  return true;
}

void TPDFTIFF::DecodeRawStrips(int n) { DecodeStrips(n, 0); }
void TPDFTIFF::DecodeLzwStrips(int n) { DecodeStrips(n, 1); }
void TPDFTIFF::DecodeDeflateStrips(int n) { DecodeStrips(n, 2); }
void TPDFTIFF::DecodePackBitsStrips(int n) { DecodeStrips(n, 3); }

std::string UnsupportedTiffLayout(const TTIFFPage& p) {
  const int bps = p.BitsPerSample, spp = p.SamplesPerPixel;
  if (p.SampleFormat == 3) return std::to_string(bps) + "-bit floating-point samples are not supported";
  if (spp > 1 && p.Planar == 2) return "planar TIFF pages (separate colour planes) are not supported";
  const bool grayBits = bps == 1 || bps == 2 || bps == 4 || bps == 8;
  switch (p.Photometric) {
    case 0: case 1: case 3:
      if (spp != 1) return "gray TIFF pages with extra samples (alpha) are not supported";
      if (!grayBits) return std::to_string(bps) + "-bit gray or palette TIFF pages are not supported";
      return {};
    case 2:
      if (spp != 3 && spp != 4) return "RGB TIFF pages of " + std::to_string(spp) + " samples are not supported";
      if (bps != 8) return std::to_string(bps) + "-bit RGB TIFF pages are not supported";
      return {};
    case 5:
      if (spp != 4) return "CMYK TIFF pages of " + std::to_string(spp) + " samples are not supported";
      if (bps != 8) return std::to_string(bps) + "-bit CMYK TIFF pages are not supported";
      return {};
    case 6: return "YCbCr TIFF pages are not supported";
    case 8: case 9: case 10: return "CIELab TIFF pages are not supported";
    default: return "TIFF photometric interpretation " + std::to_string(p.Photometric) + " is not supported";
  }
}

namespace {
// TIFF PackBits into a buffer of cap bytes; returns the bytes written, and
// what is wrong with runs that do not fit (a run that goes past the last
// row, a run cut off by the end of the data) in *fault. Runs after the last
// row is full are left unread.
size_t UnpackBits(std::string_view src, char* dst, size_t cap, std::string* fault) {
  size_t i = 0, o = 0;
  while (i < src.size() && o < cap) {
    const int n = static_cast<int8_t>(src[i++]);
    if (n == -128) continue;  // no operation
    const size_t run = n >= 0 ? size_t(n) + 1 : size_t(1 - n);
    const size_t avail = n >= 0 ? std::min(run, src.size() - i) : (i < src.size() ? run : 0);
    if (avail < run) {
      *fault = n >= 0 ? "a PackBits literal run of " + std::to_string(run) + " bytes finds " + std::to_string(avail) +
                            " before the data ends"
                      : std::string("a PackBits repeat run finds no byte to repeat before the data ends");
      return o;
    }
    if (run > cap - o) {
      *fault = std::string(n >= 0 ? "a PackBits literal run of " : "a PackBits repeat run of ") + std::to_string(run) +
               " bytes goes " + std::to_string(run - (cap - o)) + " bytes past its last row";
      return o;
    }
    if (n >= 0) {
      std::memcpy(dst + o, src.data() + i, run);
      i += run;
    } else {
      std::memset(dst + o, src[i++], run);
    }
    o += run;
  }
  return o;
}

// A zlib stream into a buffer of cap bytes; returns the bytes written.
size_t InflateInto(std::string_view src, char* dst, size_t cap) {
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  if (inflateInit(&zs) != Z_OK) return 0;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(src.data()));
  zs.next_out = reinterpret_cast<Bytef*>(dst);
  size_t produced = 0;
  // zlib counts in 32-bit units: feed and drain in pieces.
  size_t inLeft = src.size();
  for (;;) {
    const size_t outLeft = cap - produced;
    if (outLeft == 0) break;
    zs.avail_out = static_cast<uInt>(std::min<size_t>(outLeft, 1u << 30));
    const size_t inStep = std::min<size_t>(inLeft, 1u << 30);
    zs.avail_in = static_cast<uInt>(inStep);
    const uInt outBefore = zs.avail_out;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    produced += outBefore - zs.avail_out;
    inLeft -= inStep - zs.avail_in;
    if (rc == Z_STREAM_END || rc < 0 || rc == Z_NEED_DICT) break;
    if (zs.avail_out != 0 && inLeft == 0) break;  // input used up: a cut stream
    if (rc == Z_BUF_ERROR && zs.avail_out != 0) break;
  }
  inflateEnd(&zs);
  return produced;
}
}  // namespace

void TPDFTIFF::DecodeStrips(int n, int how) {
  FWork = TPDFWorkBitmap();
  if (n < 1 || n > PageCount()) throw EPdfImageError("no such TIFF page");
  const TTIFFPage& p = FPages[static_cast<size_t>(n - 1)];
  const std::string why = UnsupportedTiffLayout(p);
  if (!why.empty()) throw EPdfImageError(why);
  const int bps = p.BitsPerSample, spp = p.SamplesPerPixel;
  if (p.Width <= 0 || p.Height <= 0) throw EPdfImageError("TIFF page without size");
  const bool predicted = (how == 1 || how == 2) && p.Predictor == 2;
  if ((how == 1 || how == 2) && p.Predictor > 1 && !(p.Predictor == 2 && bps == 8))
    throw EPdfImageError("TIFF predictor " + std::to_string(p.Predictor) + " is not supported for these samples");
  FWork.Width = p.Width;
  FWork.Height = p.Height;
  FWork.BitsPerSample = bps;
  FWork.Samples = spp;
  const size_t rowBytes = FWork.RowBytes();
  if (int64_t(rowBytes) * p.Height > MaxDecodedBytes) throw EPdfImageError("TIFF page too large");
  // A strip spans the page's width; a tile is a rectangle clipped to the page.
  const bool tiled = p.Tiled();
  if (tiled && (p.TileWidth <= 0 || p.TileLength <= 0)) throw EPdfImageError("tiled TIFF page without tile size");
  const int64_t pixelBits = int64_t(bps) * spp;
  if (tiled && (int64_t(p.TileWidth) * pixelBits) % 8 != 0)
    throw EPdfImageError("TIFF tiles that do not end on a byte are not supported");
  const int chunkWidth = tiled ? p.TileWidth : p.Width;
  const int chunkHeight = tiled ? p.TileLength : (p.RowsPerStrip > 0 ? p.RowsPerStrip : p.Height);
  const int64_t across = tiled ? (int64_t(p.Width) + chunkWidth - 1) / chunkWidth : 1;
  const int64_t down = (int64_t(p.Height) + chunkHeight - 1) / chunkHeight;
  const size_t chunkRowBytes = static_cast<size_t>((int64_t(chunkWidth) * pixelBits + 7) / 8);
  // A tile may overhang the page, but not by so much that the tile buffer
  // dwarfs the page itself.
  const int64_t pageBytes = int64_t(rowBytes) * p.Height;
  if (tiled && int64_t(chunkRowBytes) * chunkHeight >
                   std::min(MaxDecodedBytes, std::max<int64_t>(4 * pageBytes, int64_t(16) << 20)))
    throw EPdfImageError("TIFF tile too large");
  // Strips decode straight into the page; tiles through one tile buffer, of
  // which only the decoded part is copied (the page is white already), so
  // the work follows the data rather than the tile count.
  FWork.Data.assign(rowBytes * static_cast<size_t>(p.Height), '\xFF');
  std::string tile;
  if (tiled) tile.resize(chunkRowBytes * static_cast<size_t>(chunkHeight));
  bool anyData = false;
  const auto chunkName = [&](size_t c) {
    return std::string(tiled ? "tile " : "strip ") + std::to_string(c + 1) + " of the TIFF page";
  };
  // Every strip or tile the page's rows need must be there: a missing or
  // empty one would leave part of the page blank.
  const int64_t chunks = across * down;
  if (!p.Strips.empty() && int64_t(p.Strips.size()) < chunks)
    throw EPdfImageError(std::string("the TIFF page lists ") + std::to_string(p.Strips.size()) + " of its " +
                         std::to_string(chunks) + (tiled ? " tiles" : " strips"));
  for (size_t c = 0; c < p.Strips.size(); ++c) {
    const int64_t tx = tiled ? int64_t(c) % across : 0, ty = tiled ? int64_t(c) / across : int64_t(c);
    if (ty >= down) break;
    const int64_t firstRow = ty * chunkHeight;
    const int64_t rows = std::min<int64_t>(chunkHeight, p.Height - firstRow);
    std::string_view src = p.Strips[c];
    if (src.empty()) throw EPdfImageError(chunkName(c) + " holds no data");
    std::string reversed;
    if (p.FillOrder == 2) {
      // Bits of fill order 2 run from the low bit of each stored byte.
      reversed.assign(src);
      ReverseBits(reversed);
      src = reversed;
    }
    char* dst;
    size_t cap;
    if (tiled) {
      dst = tile.data();
      cap = tile.size();
    } else {
      dst = FWork.Data.data() + static_cast<size_t>(firstRow) * rowBytes;
      cap = static_cast<size_t>(rows) * rowBytes;
    }
    size_t got = 0;
    switch (how) {
      case 0:
        got = std::min(src.size(), cap);
        std::memcpy(dst, src.data(), got);
        break;
      case 1: {
        // The LZW of the earliest TIFF writers packs its codes from the low
        // bit up and widens them only when the next free code needs it; its
        // first code (Clear) begins with a zero byte and a set low bit, which
        // the codes of today's LZW cannot.
        const bool oldStyle = src.size() >= 2 && src[0] == 0 && (uint8_t(src[1]) & 1);
        // Every TIFF LZW strip begins with a Clear code (256, its first nine
        // bits); data that does not (a strip of zeros, say) would decode
        // into a page of whatever its codes happen to spell.
        const bool clearFirst = src.size() >= 2 && uint8_t(src[0]) == 0x80 && !(uint8_t(src[1]) & 0x80);
        if (!oldStyle && !clearFirst)
          throw EPdfImageError(chunkName(c) + " holds damaged LZW data (it does not begin with a Clear code)");
        TPDFLZWDecompressor lzw;
        lzw.MsbFirst = !oldStyle;
        lzw.EarlyChange = !oldStyle;
        lzw.InitialCodeSize = 9;
        got = static_cast<size_t>(lzw.DecodeInto(src, dst, static_cast<int64_t>(cap)));
        if (lzw.Damaged) throw EPdfImageError(chunkName(c) + " holds damaged LZW data");
        break;
      }
      case 2: got = InflateInto(src, dst, cap); break;
      default: {
        // A run that does not fit the rows (libtiff drops what overflows)
        // is damage: the bytes of the rows around it are not what was
        // written.
        std::string fault;
        got = UnpackBits(src, dst, cap, &fault);
        if (!fault.empty()) throw EPdfImageError(chunkName(c) + " is damaged (" + fault + ")");
        break;
      }
    }
    // Every row of a strip or tile is stored; one that decodes to less is
    // damaged or cut short, and would leave part of the page blank.
    if (got < cap)
      throw EPdfImageError(chunkName(c) + " is damaged or cut short (" + std::to_string(got) + " of " +
                           std::to_string(cap) + " bytes)");
    anyData = true;
    const size_t chunkRow = tiled ? chunkRowBytes : rowBytes;
    if (predicted) {
      // Differences run along each row of the strip or tile.
      const size_t decodedRows = std::min<size_t>((got + chunkRow - 1) / chunkRow, cap / chunkRow);
      const size_t step = static_cast<size_t>(spp);
      for (size_t y = 0; y < decodedRows; ++y) {
        auto* r = reinterpret_cast<uint8_t*>(dst + y * chunkRow);
        for (size_t i = step; i < chunkRow; ++i) r[i] = static_cast<uint8_t>(r[i] + r[i - step]);
      }
    }
    if (tiled) {
      const int64_t x0 = tx * chunkWidth;
      const int64_t width = std::min<int64_t>(chunkWidth, p.Width - x0);
      const size_t bytes = static_cast<size_t>((width * pixelBits + 7) / 8);
      const size_t at = static_cast<size_t>(x0 * pixelBits / 8);
      for (int64_t y = 0; y < rows; ++y) {
        const size_t from = static_cast<size_t>(y) * chunkRowBytes;
        if (from >= got) break;
        std::memcpy(FWork.Data.data() + static_cast<size_t>(firstRow + y) * rowBytes + at, tile.data() + from,
                    std::min(bytes, got - from));
      }
    }
  }
  if (!anyData) {
    FWork = TPDFWorkBitmap();
    throw EPdfImageError("the TIFF page holds no image data");
  }
}

// ---------------------------------------------------------------- kinds and JPEG

TPdfImageKind SniffImageKind(TStream& stream) {
  auto readAt0 = [&](size_t n) {
    std::string b(n, '\0');
    stream.SetPosition(0);
    const int64_t got = stream.Read(b.data(), static_cast<int64_t>(n));
    b.resize(static_cast<size_t>(std::max<int64_t>(got, 0)));
    return b;
  };
  auto u16 = [](const std::string& b, size_t i) { return uint32_t(uint8_t(b[i])) | uint32_t(uint8_t(b[i + 1])) << 8; };
  auto u32 = [&](const std::string& b, size_t i) { return u16(b, i) | u16(b, i + 2) << 16; };
  TPdfImageKind kind = ikNone;
  std::string b = readAt0(100);
  if (b.size() >= 22 && u32(b, 0) == 0x9AC6CDD7u) {
    uint32_t x = 0;
    for (size_t i = 0; i < 10; ++i) x ^= u16(b, i * 2);
    if (x == u16(b, 20)) kind = ikWmf;
  }
  if (kind == ikNone && b.size() >= 100 && u32(b, 0) == 1 && u32(b, 40) == 0x464D4520u) kind = ikEmf;
  if (kind == ikNone && b.size() >= 14 && b[0] == 'B' && b[1] == 'M' && u16(b, 6) == 0 && u16(b, 8) == 0) kind = ikBmp;
  if (kind == ikNone && b.size() >= 2 && uint8_t(b[0]) == 0xFF && uint8_t(b[1]) == 0xD8) kind = ikJpeg;
  if (kind == ikNone && b.size() >= 2 && ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M'))) kind = ikTiff;
  if (kind == ikNone && b.size() >= 8 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) kind = ikPng;
  if (kind == ikNone && b.size() >= 6 && (b.compare(0, 6, "GIF87a") == 0 || b.compare(0, 6, "GIF89a") == 0))
    kind = ikGif;
  stream.SetPosition(0);
  return kind;
}

TJpegHeader ReadJpegHeader(TStream& stream) {
  TJpegHeader h;
  stream.SetPosition(0);
  auto byte = [&]() -> int {
    uint8_t c;
    return stream.Read(&c, 1) == 1 ? c : -1;
  };
  auto u16 = [&]() -> int {
    const int a = byte(), b = byte();
    return (a < 0 || b < 0) ? -1 : (a << 8 | b);
  };
  if (byte() != 0xFF || byte() != 0xD8) return h;
  for (;;) {
    int c = byte();
    if (c < 0) break;
    if (c != 0xFF) continue;
    int m = byte();
    while (m == 0xFF) m = byte();
    if (m < 0) break;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
    const int len = u16();
    if (len < 2) break;
    const int64_t segEnd = stream.Position() + len - 2;
    if (m >= 0xC0 && m <= 0xC3) {
      byte();
      h.Height = u16();
      h.Width = u16();
      h.Components = byte();
      if (h.Height < 0 || h.Width < 0 || h.Components < 0) h = TJpegHeader();
      break;
    }
    if (m == 0xE0 && len >= 14) {
      char id[5];
      if (stream.Read(id, 5) == 5 && std::memcmp(id, "JFIF\0", 5) == 0) {
        byte();
        byte();
        h.DensityUnit = byte();
        h.DensityX = u16();
        h.DensityY = u16();
      }
    } else if (m == 0xE1 && len >= 8) {
      char id[5];
      if (stream.Read(id, 5) == 5 && std::memcmp(id, "Exif\0", 5) == 0) {
        byte();
        const int n = len - 8;
        std::string tiff(static_cast<size_t>(std::max(n, 0)), '\0');
        if (n > 0 && stream.Read(tiff.data(), n) == n) {
          try {
            TPDFTIFF t;
            t.ParseTiff(tiff);
            if (t.PageCount() > 0) {
              h.DensityX = t.Page(1).XDpi;
              h.DensityY = t.Page(1).YDpi;
              h.DensityUnit = 1;
            }
          } catch (const Exception&) {
            // resolutions stay unknown
          }
        }
      }
    }
    stream.SetPosition(segEnd);
  }
  stream.SetPosition(0);
  return h;
}

// ---------------------------------------------------------------- Windows bitmaps

TPDFWorkBitmap LoadBmpBitmap(std::string_view f, bool& firstPaletteRedZero) {
  firstPaletteRedZero = false;
  auto u16 = [&](size_t i) -> uint32_t {
    if (i + 2 > f.size()) throw EPdfImageError("bitmap too short");
    return uint32_t(uint8_t(f[i])) | uint32_t(uint8_t(f[i + 1])) << 8;
  };
  auto u32 = [&](size_t i) -> uint32_t { return u16(i) | u16(i + 2) << 16; };
  const uint32_t dataOff = u32(10);
  const uint32_t hdr = u32(14);
  if (hdr < 40) throw EPdfImageError("unsupported bitmap header");
  const int32_t w = static_cast<int32_t>(u32(18));
  int32_t h = static_cast<int32_t>(u32(22));
  const uint32_t bits = u16(28);
  const uint32_t compression = u32(30);
  uint32_t colours = u32(46);
  // A negative height marks rows stored top-down; its size is checked before
  // it is negated (the most negative height has no positive counterpart).
  const bool topDown = h < 0;
  if (w <= 0 || h == 0 || w > (1 << 20) || h > (1 << 20) || h < -(1 << 20)) throw EPdfImageError("bad bitmap size");
  if (topDown) h = -h;
  if (compression != 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32))
    throw EPdfImageError("unsupported bitmap layout");
  if (bits <= 8 && (colours == 0 || colours > (1u << bits))) colours = 1u << bits;
  std::vector<uint8_t> pal(256 * 3, 0);
  const size_t palOff = 14 + hdr;
  if (bits <= 8) {
    if (palOff + colours * 4 > f.size()) throw EPdfImageError("bitmap palette outside the file");
    for (uint32_t i = 0; i < colours; ++i) {
      pal[i * 3] = uint8_t(f[palOff + i * 4 + 2]);
      pal[i * 3 + 1] = uint8_t(f[palOff + i * 4 + 1]);
      pal[i * 3 + 2] = uint8_t(f[palOff + i * 4]);
    }
    firstPaletteRedZero = pal[0] == 0;
  }
  const size_t stride = (size_t(w) * bits + 31) / 32 * 4;
  if (int64_t(stride) * h > TPDFTIFF::MaxDecodedBytes || dataOff + stride * size_t(h) > f.size())
    throw EPdfImageError("bitmap data outside the file");
  bool grayRamp = bits == 8 && colours == 256;
  for (uint32_t i = 0; grayRamp && i < 256; ++i)
    grayRamp = pal[i * 3] == i && pal[i * 3 + 1] == i && pal[i * 3 + 2] == i;
  TPDFWorkBitmap out;
  out.Width = w;
  out.Height = h;
  if (bits == 1) {
    out.BitsPerSample = 1;
    out.Samples = 1;
  } else if (grayRamp) {
    out.BitsPerSample = 8;
    out.Samples = 1;
  } else {
    out.BitsPerSample = 8;
    out.Samples = 3;
  }
  const size_t rb = out.RowBytes();
  out.Data.assign(rb * size_t(h), '\0');
  for (int32_t y = 0; y < h; ++y) {
    const char* src = f.data() + dataOff + stride * size_t(topDown ? y : h - 1 - y);
    auto* dst = reinterpret_cast<uint8_t*>(out.Data.data() + rb * size_t(y));
    if (bits == 1 || grayRamp) {
      std::memcpy(dst, src, rb);
      continue;
    }
    for (int32_t x = 0; x < w; ++x) {
      uint32_t idx = 0;
      switch (bits) {
        case 4: idx = (uint8_t(src[x / 2]) >> (x % 2 ? 0 : 4)) & 15; break;
        case 8: idx = uint8_t(src[x]); break;
        case 24:
          dst[x * 3] = uint8_t(src[x * 3 + 2]);
          dst[x * 3 + 1] = uint8_t(src[x * 3 + 1]);
          dst[x * 3 + 2] = uint8_t(src[x * 3]);
          continue;
        case 32:
          dst[x * 3] = uint8_t(src[x * 4 + 2]);
          dst[x * 3 + 1] = uint8_t(src[x * 4 + 1]);
          dst[x * 3 + 2] = uint8_t(src[x * 4]);
          continue;
      }
      dst[x * 3] = pal[idx * 3];
      dst[x * 3 + 1] = pal[idx * 3 + 1];
      dst[x * 3 + 2] = pal[idx * 3 + 2];
    }
  }
  return out;
}

// ---------------------------------------------------------------- image resource

namespace {
std::atomic<uint64_t> gImageSerial{0};

uint8_t RandomByte() {
  static std::mt19937 rng(static_cast<unsigned>(std::random_device{}()));
  return static_cast<uint8_t>(rng() & 0xFF);
}
}  // namespace

TPDFImage::TPDFImage(TPDFStructure* pool, std::string name)
    : FPool(pool), FName(std::move(name)), FSerial(++gImageSerial) {}

void TPDFImage::MakeIndirect(TPDFObject* object) { FReference = FPool->MakeIndirect(object); }

bool TPDFImage::LoadImageStream(TStream& stream, int pageIndex) {
  switch (SniffImageKind(stream)) {
    case ikJpeg: {
      const TJpegHeader h = ReadJpegHeader(stream);
      if (h.Width <= 0 || h.Height <= 0) return false;
      AddJpegImage(stream, h);
      return true;
    }
    case ikBmp: {
      stream.SetPosition(0);
      std::string data(static_cast<size_t>(std::max<int64_t>(stream.Size(), 0)), '\0');
      if (!data.empty()) stream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
      bool redZero = false;
      TPDFWorkBitmap bmp;
      try {
        bmp = LoadBmpBitmap(data, redZero);
      } catch (const Exception&) {
        return false;
      }
      // Without a page record a 1-bit bitmap draws palette entry 0 as its
      // colour: black when entry 0 has red 0.
      TTIFFPage page;
      page.Width = bmp.Width;
      page.Height = bmp.Height;
      // A 1-bit bitmap draws [ 0 1 ] when entry 0 has red 0 (black), else
      // [ 1 0 ]: bit 0 is then the light colour.
      if (bmp.BitsPerSample == 1) page.Photometric = redZero ? 1 : 0;
      else page.Photometric = bmp.Samples == 3 ? 2 : 1;
      page.BlackIsZero = page.Photometric == 1;
      AddBitmapImage(std::move(bmp), &page);
      FKind = ikBmp;
      return true;
    }
    case ikTiff: {
      // Only the embedded page's strips are copied out of the file: a
      // document made from every page of a large TIFF copies each strip once.
      TPDFTIFF tiff;
      tiff.SetStripsOfPage(std::max(pageIndex, 1));
      tiff.LoadFromStream(stream);
      if (tiff.PageCount() < 1) return false;
      if (pageIndex < 1) pageIndex = 1;
      if (pageIndex > tiff.PageCount()) pageIndex = tiff.PageCount();
      AddTiffPage(tiff, pageIndex);
      FXRes = tiff.Page(pageIndex).XDpi;
      FYRes = tiff.Page(pageIndex).YDpi;
      FResUnit = tiff.Page(pageIndex).ResolutionUnit;
      return true;
    }
    default:
      return false;  // PNG, GIF, WMF and EMF are recognised but not embedded
  }
}

TPdfJpegCheck PdfJpegCheckProc = nullptr;

void TPDFImage::AddJpegImage(TStream& stream, const TJpegHeader& header) {
  stream.SetPosition(0);
  std::string data(static_cast<size_t>(std::max<int64_t>(stream.Size(), 0)), '\0');
  if (!data.empty()) stream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
  // The data goes into the PDF byte for byte: decoded once here first, data
  // cut short or damaged is refused rather than shown white or garbled.
  if (PdfJpegCheckProc) {
    const std::string fault = PdfJpegCheckProc(data);
    if (!fault.empty()) throw EPdfImageError(fault);
  }
  FKind = ikJpeg;
  FWidth = header.Width;
  FHeight = header.Height;
  FXRes = header.DensityX;
  FYRes = header.DensityY;
  FResUnit = header.DensityUnit + 1;
  TPDFStream* s = FPool->NewStream(std::move(data));
  TPDFDictionary* d = s->Dictionary();
  d->AddEntry("Type", FPool->GetCommonName("XObject"));
  d->AddEntry("Subtype", FPool->GetCommonName("Image"));
  d->AddEntry("Width", FPool->NewNumeric(FWidth));
  d->AddEntry("Height", FPool->NewNumeric(FHeight));
  const char* cs = header.Components == 1 ? "DeviceGray" : header.Components == 4 ? "DeviceCMYK" : "DeviceRGB";
  d->AddEntry("ColorSpace", FPool->GetCommonName(cs));
  if (header.Components == 4) d->AddEntry("Decode", FPool->NewIntegerArray({1, 0, 1, 0, 1, 0, 1, 0}));
  d->AddEntry("BitsPerComponent", FPool->NewNumeric(8));
  d->AddEntry("Filter", FPool->GetCommonName("DCTDecode"));
  FDict = d;
  MakeIndirect(s);
}

namespace {
// PackBits runs pass through as a RunLengthDecode stream only where the PDF
// reads the samples as the TIFF stores them. Tiles, reversed bit order and a
// fourth sample beside RGB need decoding, and so does a run header of 128:
// TIFF skips it, the PDF filter stops there. So does a strip that does not
// decode to exactly its rows: the runs of all strips follow one another in
// the PDF, so a strip short or long would move every row after it (decoding
// refuses the short one and one whose runs go past its last row, and drops
// whole runs after it).
bool PackBitsNeedsDecoding(const TTIFFPage& page) {
  if (page.Tiled() || page.FillOrder == 2 || (page.SamplesPerPixel == 4 && page.Photometric != 5)) return true;
  const int64_t rowBytes = (int64_t(page.Width) * page.BitsPerSample * page.SamplesPerPixel + 7) / 8;
  const int64_t rps = page.RowsPerStrip > 0 ? page.RowsPerStrip : page.Height;
  int64_t rows = page.Height;
  for (const auto& strip : page.Strips) {
    size_t i = 0;
    int64_t decoded = 0;
    while (i < strip.size()) {
      const int n = static_cast<int8_t>(strip[i]);
      if (n == -128) return true;
      // A run cut by the strip's end is damage, which decoding names (passed
      // through, it would take the next strip's first bytes as its own).
      if ((n >= 0 ? size_t(n) + 2 : 2) > strip.size() - i) return true;
      decoded += n >= 0 ? n + 1 : 1 - n;
      i += n >= 0 ? size_t(n) + 2 : 2;
    }
    const int64_t stripRows = std::min(rows, rps);
    rows -= stripRows;
    if (decoded != stripRows * rowBytes) return true;
  }
  return rows > 0;
}
}  // namespace

void TPDFImage::AddTiffPage(TPDFTIFF& tiff, int pageIndex) {
  const TTIFFPage& page = tiff.Page(pageIndex);
  switch (page.Kind) {
    case tkG4: case tkG3_1D: case tkG3_2D: AddCcittImage(tiff, pageIndex); break;
    case tkPackBits:
      if (PackBitsNeedsDecoding(page)) {
        tiff.DecodePackBitsStrips(pageIndex);
        AddBitmapImage(tiff.TakeWorkBitmap(), &page);
      } else {
        AddPackBitsImage(page);
      }
      break;
    case tkNone:
      tiff.DecodeRawStrips(pageIndex);
      AddBitmapImage(tiff.TakeWorkBitmap(), &page);
      break;
    case tkLzw:
      tiff.DecodeLzwStrips(pageIndex);
      AddBitmapImage(tiff.TakeWorkBitmap(), &page);
      break;
    case tkDeflate:
      tiff.DecodeDeflateStrips(pageIndex);
      AddBitmapImage(tiff.TakeWorkBitmap(), &page);
      break;
    default: throw EPdfImageError("unsupported TIFF compression");
  }
  FKind = ikTiff;
}

void TPDFImage::AddCcittImage(TPDFTIFF& tiff, int pageIndex) {
  const TTIFFPage& page = tiff.Page(pageIndex);
  if (page.Tiled()) throw EPdfImageError("tiled CCITT pages are not supported");
  if (page.Width <= 0 || page.Height <= 0 || page.Strips.empty()) throw EPdfImageError("empty CCITT page");
  const int rps = page.RowsPerStrip > 0 ? page.RowsPerStrip : page.Height;
  const int k = page.Kind == tkG4 ? -1 : (page.Kind == tkG3_1D ? 0 : 1);
  // The strips go into the PDF byte for byte. A strip missing, or one that
  // does not reach its rows without a fault, would show as a blank, striped
  // or cut page in every viewer: each is decoded once, here or (with the
  // document's checks) beside the work that follows, on the data the
  // document has just written, the save waiting for it.
  const int64_t needed = (int64_t(page.Height) + rps - 1) / rps;
  if (int64_t(page.Strips.size()) < needed)
    throw EPdfImageError("the TIFF page lists " + std::to_string(page.Strips.size()) + " of its " +
                         std::to_string(needed) + " strips");
  const int width = page.Width, height = page.Height;
  auto check = [width, height, rps, k](const auto& strips) {
    for (size_t s = 0; s < strips.size(); ++s) {
      const int rows = static_cast<int>(std::min<int64_t>(rps, height - int64_t(s) * rps));
      const std::string fault = CcittDataProblem(strips[s], width, rows, k);
      if (!fault.empty())
        return "strip " + std::to_string(s + 1) + " of the TIFF page holds damaged " + (k < 0 ? "G4" : "G3") +
               " data: " + fault;
    }
    return std::string();
  };
  if (!FChecks) {
    std::vector<std::string> reversed;
    std::vector<std::string_view> strips(page.Strips.begin(), page.Strips.begin() + needed);
    if (page.FillOrder == 2) {
      reversed.assign(strips.begin(), strips.end());
      for (size_t s = 0; s < reversed.size(); ++s) {
        ReverseBits(reversed[s]);
        strips[s] = reversed[s];
      }
    }
    if (const std::string fault = check(strips); !fault.empty()) throw EPdfImageError(fault);
  }
  FKind = ikTiff;
  FWidth = page.Width;
  FHeight = page.Height;
  TPDFStream* main = FPool->NewStream(std::string());
  const bool several = page.Strips.size() > 1;
  TPDFDictionary* xobjects = nullptr;
  std::string formContent;
  if (several) {
    TPDFDictionary* d = main->Dictionary();
    d->AddEntry("Subtype", FPool->GetCommonName("Form"));
    d->AddEntry("BBox", FPool->NewIntegerArray({0, 0, 1, 1}));
    TPDFDictionary* res = FPool->NewDictionary();
    xobjects = FPool->NewDictionary();
    res->AddEntry("XObject", xobjects);
    d->AddEntry("Resources", res);
  }
  int remaining = page.Height;
  double y = 1;
  std::string single;
  std::vector<const TPDFStream*> stripStreams;
  for (size_t s = 0; s < page.Strips.size() && remaining > 0; ++s) {
    const int stripHeight = std::min(remaining, rps);
    remaining -= stripHeight;
    std::string data = tiff.TakeStrip(pageIndex, s);
    if (page.FillOrder == 2) ReverseBits(data);
    TPDFStream* img = several ? FPool->NewStream(std::string()) : main;
    TPDFDictionary* d = img->Dictionary();
    d->AddEntry("Subtype", FPool->GetCommonName("Image"));
    d->AddEntry("Width", FPool->NewNumeric(page.Width));
    d->AddEntry("Height", FPool->NewNumeric(stripHeight));
    d->AddEntry("ColorSpace", FPool->GetCommonName("DeviceGray"));
    d->AddEntry("BitsPerComponent", FPool->NewNumeric(1));
    d->AddEntry("Filter", FPool->GetCommonName("CCITTFaxDecode"));
    TPDFDictionary* parms = FPool->NewDictionary();
    parms->AddEntry("K", FPool->NewNumeric(k));
    parms->AddEntry("Columns", FPool->NewNumeric(page.Width));
    parms->AddEntry("Rows", FPool->NewNumeric(stripHeight));
    if (page.BlackIsZero) parms->AddEntry("BlackIs1", FPool->NewBoolean(true));
    d->AddEntry("DecodeParms", parms);
    stripStreams.push_back(img);
    if (several) {
      // (The strip becomes the stream's data without a copy.)
      img->Dictionary()->DeleteEntry("Filter");
      img->SetRawData(TPdfBytes(std::move(data)));
      img->Dictionary()->AddEntry("Filter", FPool->GetCommonName("CCITTFaxDecode"));
      TPDFIndRef* ref = FPool->MakeIndirect(img);
      const std::string seed = PdfGeneralFloat(LocalDateTimeValue()) + std::string(1, static_cast<char>(RandomByte())) +
                               std::to_string(s) + std::to_string(FSerial);
      const std::string name = "zADOIm" + DigestToHex(MD5OfText(seed)).substr(0, 8);
      xobjects->AddEntry(name, ref);
      const double frac = double(stripHeight) / double(page.Height);
      y -= frac;
      // Strip placement uses eight decimals: four would leave visible seams
      // between strips of a few rows.
      formContent += "q 1 0 0 " + PdfNumberText(frac, 8) + " 0 " + PdfNumberText(y, 8) + " cm /" + name + " Do Q\n";
    } else {
      single = std::move(data);
    }
  }
  if (several) {
    main->SetData(formContent, true);
  } else {
    // The strip becomes the stream's data as it is (no second copy).
    if (main->Dictionary()) main->Dictionary()->DeleteEntry("Filter");
    main->SetRawData(TPdfBytes(std::move(single)));
    main->Dictionary()->AddEntry("Filter", FPool->GetCommonName("CCITTFaxDecode"));
  }
  FDict = main->Dictionary();
  MakeIndirect(main);
  if (FChecks) FChecks->AddOnWrite(FCheckPage, stripStreams, TPDFDataChecks::TPartsCheck(check));
}

TPDFObject* TPDFImage::PaletteColorSpace(const TTIFFPage& page, int bits) {
  const size_t n = size_t(1) << bits;
  if (page.ColorMap.size() < 3 * n) throw EPdfImageError("palette page without colour map");
  // Colour maps hold 16-bit values; some writers store 8-bit values instead.
  bool eightBit = true;
  for (uint16_t v : page.ColorMap)
    if (v > 255) eightBit = false;
  std::string lookup(3 * n, '\0');
  for (size_t i = 0; i < n; ++i)
    for (size_t c = 0; c < 3; ++c) {
      const uint16_t v = page.ColorMap[c * n + i];
      lookup[i * 3 + c] = static_cast<char>(eightBit ? v : v >> 8);
    }
  TPDFArray* a = FPool->NewArray();
  a->Append(FPool->NewName("Indexed"));
  a->Append(FPool->NewName("DeviceRGB"));
  a->Append(FPool->NewNumeric(double(n - 1)));
  a->Append(FPool->NewString(std::move(lookup), 1));
  return a;
}

void TPDFImage::AddBitmapImage(const TPDFWorkBitmap& bitmap, const TTIFFPage* page) {
  AddBitmapImage(TPDFWorkBitmap(bitmap), page);
}

void TPDFImage::AddBitmapImage(TPDFWorkBitmap&& bitmap, const TTIFFPage* page) {
  FKind = page ? ikTiff : ikBmp;
  FWidth = bitmap.Width;
  FHeight = bitmap.Height;
  if (FWidth <= 0 || FHeight <= 0) throw EPdfImageError("image without samples");
  const int photometric = page ? page->Photometric : 1;
  TPDFObject* colourSpace = nullptr;
  TPDFArray* decode = nullptr;
  int bpc = bitmap.BitsPerSample;
  if (bitmap.Samples == 1) {
    if (photometric == 3) {
      colourSpace = PaletteColorSpace(*page, bpc);
    } else {
      colourSpace = FPool->GetCommonName("DeviceGray");
      // Black-is-zero samples read as PDF gray directly; white-is-zero ones
      // need the inverse decode.
      if (bpc == 1) decode = photometric == 1 ? FPool->NewIntegerArray({0, 1}) : FPool->NewIntegerArray({1, 0});
      else if (photometric == 0) decode = FPool->NewIntegerArray({1, 0});
    }
  } else if (bitmap.Samples == 4 && photometric == 5) {
    colourSpace = FPool->GetCommonName("DeviceCMYK");
  } else if (bitmap.Samples == 3 || bitmap.Samples == 4) {
    colourSpace = FPool->GetCommonName("DeviceRGB");
  } else {
    throw EPdfImageError("unsupported sample layout");
  }
  const int sampleCount = bitmap.Samples;
  std::string samples = std::move(bitmap.Data);
  bitmap = TPDFWorkBitmap();
  if (sampleCount == 4 && photometric != 5) {
    // RGB with a fourth sample (alpha or extra): keep the colour samples,
    // moved down in place. Associated alpha has scaled the colour by the
    // alpha: that is undone (a hidden pixel keeps what it holds).
    const size_t pixels = size_t(FWidth) * size_t(FHeight);
    const bool associated = page && page->ExtraSamples == 1 && bpc == 8;
    for (size_t i = 0; i < pixels; ++i) {
      std::memmove(&samples[i * 3], &samples[i * 4], 3);
      const unsigned a = static_cast<uint8_t>(samples[i * 4 + 3]);
      if (!associated || a == 0 || a == 255) continue;
      for (size_t k = i * 3; k < i * 3 + 3; ++k) {
        const unsigned v = (static_cast<uint8_t>(samples[k]) * 255u + a / 2) / a;
        samples[k] = static_cast<char>(std::min(v, 255u));
      }
    }
    samples.resize(pixels * 3);
    samples.shrink_to_fit();
  }
  const bool compressed = FCompress == 1;
  if (compressed) {
    std::string packed = CompressText(samples);
    if (packed.empty() && !samples.empty()) throw EPdfImageError("image samples could not be compressed");
    samples = std::move(packed);
  }
  TPDFStream* s = FPool->NewStream(std::move(samples));
  TPDFDictionary* d = s->Dictionary();
  d->AddEntry("Type", FPool->GetCommonName("XObject"));
  d->AddEntry("Subtype", FPool->GetCommonName("Image"));
  d->AddEntry("Width", FPool->NewNumeric(FWidth));
  d->AddEntry("Height", FPool->NewNumeric(FHeight));
  d->AddEntry("ColorSpace", colourSpace);
  d->AddEntry("BitsPerComponent", FPool->NewNumeric(bpc));
  if (compressed) d->AddEntry("Filter", FPool->GetCommonName("FlateDecode"));
  if (decode) d->AddEntry("Decode", decode);
  if (page) {
    FXRes = page->XDpi;
    FYRes = page->YDpi;
    FResUnit = page->ResolutionUnit;
  }
  FDict = d;
  MakeIndirect(s);
}

void TPDFImage::AddPackBitsImage(const TTIFFPage& page) {
  FKind = ikTiff;
  FWidth = page.Width;
  FHeight = page.Height;
  if (FWidth <= 0 || FHeight <= 0 || page.BitsPerSample <= 0) throw EPdfImageError("empty PackBits page");
  // The runs pass through: the samples must be what the PDF colour space
  // reads, in the stored order.
  const std::string why = UnsupportedTiffLayout(page);
  if (!why.empty()) throw EPdfImageError(why);
  if (PackBitsNeedsDecoding(page)) throw EPdfImageError("this PackBits page must be decoded before embedding");
  std::string all;
  for (const auto& s : page.Strips) all += s;
  if (all.empty()) throw EPdfImageError("the TIFF page holds no image data");
  FXRes = page.XDpi;
  FYRes = page.YDpi;
  FResUnit = page.ResolutionUnit;
  std::string packed = CompressText(all);
  if (packed.empty()) throw EPdfImageError("image data could not be compressed");
  TPDFObject* colourSpace;
  if (page.Photometric == 3) colourSpace = PaletteColorSpace(page, page.BitsPerSample);
  else if (page.Photometric == 5) colourSpace = FPool->GetCommonName("DeviceCMYK");
  else if (page.Photometric == 2) colourSpace = FPool->GetCommonName("DeviceRGB");
  else colourSpace = FPool->GetCommonName("DeviceGray");
  TPDFStream* s = FPool->NewStream(std::move(packed));
  TPDFDictionary* d = s->Dictionary();
  d->AddEntry("Filter", FPool->NewArrayOf({FPool->GetCommonName("FlateDecode"), FPool->NewName("RunLengthDecode")}));
  d->AddEntry("Type", FPool->GetCommonName("XObject"));
  d->AddEntry("Subtype", FPool->GetCommonName("Image"));
  d->AddEntry("Width", FPool->NewNumeric(FWidth));
  d->AddEntry("Height", FPool->NewNumeric(FHeight));
  d->AddEntry("ColorSpace", colourSpace);
  d->AddEntry("BitsPerComponent", FPool->NewNumeric(page.BitsPerSample));
  if (page.Photometric == 0) d->AddEntry("Decode", FPool->NewIntegerArray({1, 0}));
  FDict = d;
  MakeIndirect(s);
}

void PdfImageResolution(const TPDFImage& image, double& xdpi, double& ydpi) {
  constexpr double kUnknown = 300;
  const double x = image.XResolution(), y = image.YResolution();
  xdpi = ydpi = kUnknown;
  if (!(x > 0) || !(y > 0)) return;
  if (image.ResolutionUnit() == 1) {
    ydpi = kUnknown * y / x;
  } else {
    const double scale = image.ResolutionUnit() == 3 ? 2.54 : 1;
    xdpi = x * scale;
    ydpi = y * scale;
  }
}

int TPDFImage::MaskKind() const {
  if (!FDict) return 0;
  auto* im = dynamic_cast<TPDFBoolean*>(FDict->GetEntry("ImageMask", true));
  const bool hasMasks = FDict->GetEntry("Mask") || FDict->GetEntry("SMask");
  if (im && im->Value() && !hasMasks) {
    auto* bpc = AsNumber(FDict->GetEntry("BitsPerComponent", true));
    const bool bpcOk = !bpc || bpc->Value() == 1;
    TPDFObject* dec = FDict->GetEntry("Decode", true);
    const std::string dt = dec ? dec->Serialise() : std::string();
    const bool decOk = !dec || dt == "[ 0 1 ]" || dt == "[ 1 0 ]";
    const bool noCs = !AsName(FDict->GetEntry("ColorSpace", true));
    if (bpcOk && decOk && noCs) return 1;
  }
  if (!(im && im->Value()) && !hasMasks) {
    auto* cs = AsName(FDict->GetEntry("ColorSpace", true));
    if (cs && cs->Value() == "DeviceGray") return 2;
  }
  return 0;
}
