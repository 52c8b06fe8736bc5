// Camera RAW containers: header tests, the TIFF structure with its Exif
// directory and maker notes, Canon CIFF heaps, Minolta MRW, Phase One,
// Rollei, Nucore, Fuji and Foveon headers, the file-size table and the
// normalisation of maker and model names.
//
// Every walk is bounded by the stream: IFD chains remember the directories
// they visited, CIFF sub-heaps must lie inside their parent and are visited
// once, and counts read from the file must fit in it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>
#include <string>

#include "imaging/formats/PxRawContext.h"

namespace {

constexpr int MaxIfds = 256;
// Compared with >, so depths 0 to 8 are read.
constexpr int MaxHeapDepth = 8;
// Directory entries and heap records read per file, all structures together:
// overlapping directories and sub-heaps cannot multiply the work past this.
constexpr int64_t MaxRecords = int64_t(1) << 20;

// A zero denominator gives 0, which Ciff takes to mean that no ratio has been found yet.
float Ratio(double num, double den) { return den == 0 ? 0.0f : float(num / den); }

// dst must hold 64 bytes: strncpy fills up 63, and the last one is always the terminator.
void SetText(char* dst, const char* src) {
  std::strncpy(dst, src, 63);
  dst[63] = 0;
}

// Reads a zero-terminated text at the position into dst (at most 63
// characters kept); the position ends after the terminating zero, scanning
// no further than limit bytes.
void ReadText(CameraRawContext& c, char* dst, int64_t limit = 4096) {
  int n = 0;
  for (int64_t i = 0; i < limit; ++i) {
    if (c.pos >= c.size) break;
    int b = RawByte(c);
    if (b == 0) break;
    if (n < 63) dst[n++] = char(b);
  }
  dst[n] = 0;
}

// Consumes 64 bytes whatever the length of the text, unlike ReadText.
void Read64(CameraRawContext& c, char* dst) {
  uint8_t buf[64];
  RawRead(c, buf, 64);
  std::memcpy(dst, buf, 64);
  dst[63] = 0;
}

struct TEntry {
  uint32_t tag, type, count, value;
};

// Always consumes 12 bytes. Up to two 16-bit values sit inside the value field, and only the first
// is kept. Read as 32 bits in big-endian order, a 5 there would come out as 327680, hence the
// separate branch.
TEntry ReadEntry(CameraRawContext& c) {
  TEntry e;
  e.tag = Get2(c);
  e.type = Get2(c);
  e.count = Get4(c);
  if (e.type == 3 && e.count < 3) {
    e.value = Get2(c);
    Get2(c);
  } else {
    e.value = Get4(c);
  }
  return e;
}

struct TParser {
  CameraRawContext& c;
  // Offsets of the CIFF sub-heaps already entered, shared by all levels of recursion.
  std::set<int64_t> heaps;
  int64_t budget = MaxRecords;

  // False once the file has used up its share of records.
  bool Take() { return budget-- > 0; }

  // Reads the directory at the current position, which the caller must have set; base is what
  // offsets in it count from.
  void SubDirectory(int64_t base) {
    uint32_t n = Get2(c);
    for (uint32_t i = 0; i < n && c.pos < c.size && Take(); ++i) {
      TEntry e = ReadEntry(c);
      switch (e.tag) {
        case 256: c.rawWidth = int32_t(e.value); break;
        case 257: c.rawHeight = int32_t(e.value); break;
        case 259: c.tiffCompression = int32_t(e.value); break;
        case 262: c.kodakColorFormat = int32_t(e.value); break;
        case 273:
          // With one strip the field is the offset itself; with more it points to a list, and the
          // first entry is used.
          if (e.count == 1) {
            c.dataOffset = e.value;
          } else {
            int64_t save = c.pos;
            RawSeek(c, base + e.value);
            c.dataOffset = Get4(c);
            RawSeek(c, save);
          }
          break;
        case 291:
          c.curveOffset = e.value;
          c.curveLength = e.count;
          break;
        default: break;
      }
    }
  }

  // Handles three layouts: a note with its own byte order and offsets, one with a short signature,
  // and a bare directory. Offsets count from base, which stays 0 for the last two.
  void MakerNote() {
    const uint16_t order = c.byteOrder;
    int64_t base = 0;
    char buf[10];
    RawRead(c, reinterpret_cast<uint8_t*>(buf), 10);
    if (std::memcmp(buf, "Nikon", 5) == 0) {
      base = c.pos;
      c.byteOrder = uint16_t(Get2(c));
      Get2(c);
      // The field gives the directory's distance from base, and 8 bytes of that have been read: an
      // offset of 8 skips nothing.
      RawSkip(c, int64_t(Get4(c)) - 8);
    } else if (std::memcmp(buf, "OLYMP", 5) == 0) {
      // This signature takes 8 of the 10 bytes read.
      RawSkip(c, -2);
    } else {
      // There was no signature, so the bytes read belong to the directory.
      RawSkip(c, -10);
    }
    uint32_t n = Get2(c);
    for (uint32_t i = 0; i < n && c.pos < c.size && Take(); ++i) {
      uint32_t tag = Get2(c);
      uint32_t type = Get2(c);
      Get4(c);
      uint32_t value;
      if (type == 3) {
        value = Get2(c);
        Get2(c);
      } else {
        value = Get4(c);
      }
      int64_t save = c.pos;
      switch (tag) {
        case 0x0C: {
          RawSeek(c, base + value);
          double a = Get4(c), b = Get4(c), d = Get4(c), e = Get4(c);
          c.cameraRed = Ratio(a, b);
          c.cameraBlue = Ratio(d, e);
          break;
        }
        // This tag and the next lead to the predictors and curve that NikonCompressedLoadRaw
        // reads; only the distance into the block differs.
        case 0x8C: c.curveOffset = uint32_t(base + value + 2112); break;
        case 0x96: c.curveOffset = uint32_t(base + value + 2); break;
        case 0x97:
          // The trailing space belongs to the text as stored in the file; names are trimmed only
          // after parsing.
          if (std::strcmp(c.model, "NIKON D100 ") == 0) {
            RawSeek(c, base + value + 72);
            c.cameraRed = Get2(c) / 256.0f;
            c.cameraBlue = Get2(c) / 256.0f;
          } else if (std::strcmp(c.model, "NIKON D2H") == 0 || std::strcmp(c.model, "NIKON D70") == 0) {
            const bool d2h = c.model[6] == 'D' && c.model[7] == '2';
            RawSeek(c, base + value + (d2h ? 10 : 20));
            double a = Get2(c), b = Get2(c), cc = Get2(c), d = Get2(c);
            c.cameraRed = Ratio(a, b);
            // The two models store the last pair in opposite order.
            c.cameraBlue = d2h ? Ratio(d, cc) : Ratio(cc, d);
          }
          break;
        case 0x1017: c.cameraRed = value / 256.0f; break;
        case 0x1018: c.cameraBlue = value / 256.0f; break;
        default: break;
      }
      RawSeek(c, save);
    }
    // The note may have switched the byte order, and the directory around it needs the old one.
    c.byteOrder = order;
  }

  void ExifDirectory(int64_t base) {
    uint32_t n = Get2(c);
    for (uint32_t i = 0; i < n && c.pos < c.size && Take(); ++i) {
      uint32_t tag = Get2(c);
      Get2(c);
      Get4(c);
      uint32_t value = Get4(c);
      int64_t save = c.pos;
      RawSeek(c, base + value);
      if (tag == 36867 || tag == 36868) RawSkip(c, 19);
      // Depends on c.make being set already. TIFF entries are sorted by tag, so the maker (271)
      // comes before the Exif pointer (34665).
      if (tag == 37500 && (std::strncmp(c.make, "NIKON", 5) == 0 || std::strncmp(c.make, "OLYMPUS", 7) == 0)) MakerNote();
      RawSeek(c, save);
    }
  }

  // base is the position of the TIFF header inside the file, and offsets count from there.
  void Tiff(int64_t base) {
    RawSeek(c, base);
    c.byteOrder = uint16_t(Get2(c));
    Get2(c);
    // Kept across directories, so the last one with such a tag decides what is used after the
    // loop.
    uint32_t width = 0, height = 0, stripPos = 0, stripFirst = 0;
    std::set<int64_t> visited;
    for (int guard = 0; guard < MaxIfds; ++guard) {
      // Reads the first offset from the header and later ones right behind the last entry, where
      // the position stands because each entry restores it.
      uint32_t ifd = Get4(c);
      if (ifd == 0 || base + ifd >= c.size) break;
      // A chain that returns to a known directory ends here.
      if (!visited.insert(base + ifd).second) break;
      RawSeek(c, base + ifd);
      uint32_t n = Get2(c);
      for (uint32_t i = 0; i < n && c.pos < c.size && Take(); ++i) {
        TEntry e = ReadEntry(c);
        int64_t save = c.pos;
        // Most cases read from the value's target, so the seek is done up front. For values stored
        // in place it has no effect, as the position is restored below.
        RawSeek(c, base + e.value);
        switch (e.tag) {
          case 17: c.cameraRed = e.value / 256.0f; break;
          case 18: c.cameraBlue = e.value / 256.0f; break;
          case 256: width = e.value; break;
          case 257: height = e.value; break;
          case 271: Read64(c, c.make); break;
          case 272: Read64(c, c.model); break;
          case 273:
            stripPos = e.value;
            // With several strips the value points to a list, and this is its first entry. Both
            // readings are kept, because the maker decides after the loop which one applies.
            stripFirst = Get4(c);
            break;
          case 274: {
            // Maps orientations 1 to 8: 1 gives 0, 3 gives 3, 6 gives 6 and 8 gives 5, the same
            // codes Ciff sets for turns of 180, 90 and 270 degrees.
            static const int flips[8] = {0, 1, 3, 2, 4, 6, 7, 5};
            c.flip = flips[(e.value - 1) & 7];
            break;
          }
          case 291:
            c.curveOffset = e.value;
            c.curveLength = e.count;
            break;
          case 305: {
            char software[64];
            ReadText(c, software);
            // Clears the maker read earlier. Unless something sets it again, the file is turned
            // down at the end.
            if (std::strncmp(software, "Adobe", 5) == 0) c.make[0] = 0;
            break;
          }
          case 306: RawSkip(c, 19); break;
          case 324:
            SetText(c.make, "Leaf");
            // Relies on the width and height tags, 256 and 257, having come first.
            c.rawWidth = int32_t(width);
            c.rawHeight = int32_t(height);
            c.dataOffset = e.count < 2 ? e.value : Get4(c);
            break;
          case 330: {
            int64_t count = e.count;
            if (std::strcmp(c.make, "Kodak") == 0) count = std::min<int64_t>(count, 2);
            // A single sub-directory is addressed by the value itself, so the position is already
            // right. Several need the list of offsets.
            if (count < 2) {
              SubDirectory(base);
            } else {
              // A list larger than the file cannot be real.
              if (count * 4 > c.size) break;
              for (int64_t k = 0; k < count && budget > 0; ++k) {
                RawSeek(c, base + e.value + 4 * k);
                uint32_t off = Get4(c);
                RawSeek(c, base + off);
                SubDirectory(base);
              }
            }
            break;
          }
          case 33405: ReadText(c, c.model2); break;
          case 34665: ExifDirectory(base); break;
          default: break;
        }
        RawSeek(c, save);
      }
    }
    if (std::strncmp(c.make, "OLYMPUS", 7) == 0) {
      SetText(c.make, "OLYMPUS");
      c.rawWidth = int32_t(width);
      // Rounds an odd height up to even: 1537 becomes 1538.
      c.rawHeight = int32_t((uint64_t(height) + 1) & ~uint64_t(1));
      c.dataOffset = stripFirst;
    }
    if (std::strcmp(c.make, "Canon") == 0 && std::strcmp(c.model, "EOS D2000C") != 0) c.dataOffset = stripPos;
    // A cleared or absent maker with exactly this size still identifies a camera.
    if (c.make[0] == 0 && width == 680 && height == 680) {
      SetText(c.make, "Imacon");
      SetText(c.model, "Ixpress");
    }
  }

  // Reads four 16-bit numbers. Red is the second over the first, blue the third over the fourth; a
  // zero first number gives 0, a zero fourth leaves blue undivided.
  void RedBlue() {
    uint32_t r1 = Get2(c);
    c.cameraRed = r1 ? Get2(c) / float(r1) : 0.0f;
    uint32_t b1 = Get2(c), b2 = Get2(c);
    c.cameraBlue = b2 ? float(b1) / float(b2) : float(b1);
  }

  // Fills c.whiteSample only when the header fits and samples have 10 or 12 bits; otherwise it is
  // left alone.
  void WhiteSample(int64_t a) {
    RawSeek(c, a);
    Get2(c);
    if (Get4(c) != 0x80008) return;
    if (Get4(c) == 0) return;
    int bpp = int(Get2(c));
    if (bpp != 10 && bpp != 12) return;
    static const unsigned key[2] = {0x410, 0x45F3};
    uint64_t bitbuf = 0;
    int vbits = 0, k = 0;
    for (int r = 0; r < 8; ++r)
      for (int col = 0; col < 8; ++col) {
        // Refills by one 16-bit word, XORed with the two keys in turn. With 10-bit samples, 16
        // bits leave 6 after the first, so the next word brings 22. Older bits stay above and are
        // masked off.
        if (vbits < bpp) {
          bitbuf = (bitbuf << 16) | (Get2(c) ^ key[k++ & 1]);
          vbits += 16;
        }
        unsigned v = unsigned(bitbuf >> (vbits - bpp)) & ((1u << bpp) - 1);
        vbits -= bpp;
        // Brings both depths to 14 bits: 10-bit samples shift by 4, 12-bit ones by 2.
        c.whiteSample[r][col] = uint16_t(v << (14 - bpp));
      }
  }

  // The last four bytes of a heap give the position of its record table, relative to the heap's
  // start. Each record takes 10 bytes: type, length and offset.
  void Ciff(int64_t o, int64_t len, int depth) {
    if (depth > MaxHeapDepth || len < 4 || o < 0 || o + len > c.size) return;
    RawSeek(c, o + len - 4);
    int64_t t = o + Get4(c);
    RawSeek(c, t);
    int64_t n = Get2(c);
    // Limits the count to the records that fit before the end of the file, or to none if the table
    // starts beyond it.
    n = std::min<int64_t>(n, std::max<int64_t>(0, (c.size - t) / 10));
    // Local to each heap, so a record that needs the index must follow 0x102A in the same table.
    // -1 means it has not been seen.
    int wbi = -1;
    static const int remap[6] = {1, 2, 3, 4, 5, 1};
    static const int remap10D[10] = {0, 1, 3, 4, 5, 6, 0, 0, 2, 8};
    for (int64_t i = 0; i < n && Take(); ++i) {
      // Seeks from the record's number, since the cases below leave the position anywhere.
      RawSeek(c, t + 2 + 10 * i);
      uint32_t type = Get2(c);
      uint32_t rlen = Get4(c);
      uint32_t off = Get4(c);
      int64_t a = o + off;
      switch (type) {
        case 0x080A:
          RawSeek(c, a);
          // Two texts lie back to back, so the first read has to end just behind its zero.
          ReadText(c, c.make);
          ReadText(c, c.model);
          break;
        case 0x102A:
          RawSeek(c, a + 14);
          wbi = int(Get2(c));
          if ((std::strcmp(c.model, "Canon EOS DIGITAL REBEL") == 0 || std::strcmp(c.model, "Canon EOS 300D DIGITAL") == 0) &&
              wbi == 6)
            wbi = 7;
          break;
        case 0x102C:
          if (std::strcmp(c.model, "Canon PowerShot G1") == 0 || std::strcmp(c.model, "Canon PowerShot Pro90 IS") == 0) {
            RawSeek(c, a + 120);
            c.whiteSample[0][1] = uint16_t(Get2(c) << 4);
            c.whiteSample[0][0] = uint16_t(Get2(c) << 4);
            c.whiteSample[1][0] = uint16_t(Get2(c) << 4);
            c.whiteSample[1][1] = uint16_t(Get2(c) << 4);
          } else {
            RawSeek(c, a + 100);
            // Index 6 with an empty entry becomes 15, which lets record 0x1030 supply a white
            // sample instead.
            if (wbi == 6 && Get4(c) == 0) {
              wbi = 15;
            } else {
              // The test may have consumed four bytes.
              RawSeek(c, a + 100);
              RedBlue();
            }
          }
          break;
        case 0x0032:
          if (std::strcmp(c.model, "Canon EOS D30") == 0) {
            RawSeek(c, a + 72);
            RedBlue();
          } else {
            // Each setting takes 8 bytes: index 2 maps to 3 and is read at a + 80 + 24. Unknown
            // indexes use the first.
            RawSeek(c, a + 80 + 8 * ((wbi >= 0 && wbi < 6) ? remap[wbi] : 0));
            // Does not replace a ratio that another record has already set.
            if (c.cameraRed == 0) RedBlue();
          }
          break;
        case 0x10A9: {
          int w = wbi;
          if (std::strcmp(c.model, "Canon EOS 10D") == 0 && w >= 0 && w <= 9) w = remap10D[w];
          // A missing index, or a pair outside the record, is skipped.
          if (w < 0 || 2 + 8 * int64_t(w) + 8 > int64_t(rlen)) break;
          // Later records in this heap see the remapped index.
          wbi = w;
          RawSeek(c, a + 2 + 8 * w);
          double r1 = Get2(c), r2 = Get2(c), b1 = Get2(c), b2 = Get2(c);
          c.cameraRed = Ratio(r1, r2);
          c.cameraBlue = Ratio(b2, b1);
          break;
        }
        case 0x1030:
          if (wbi > 14) WhiteSample(a);
          break;
        case 0x1031:
          RawSeek(c, a + 2);
          c.rawWidth = int32_t(Get2(c));
          c.rawHeight = int32_t(Get2(c));
          break;
        case 0x180E:
          RawSeek(c, a);
          c.timestamp = Get4(c);
          break;
        // This type keeps its value in the record's own length field.
        case 0x580E: c.timestamp = rlen; break;
        case 0x1810: {
          RawSeek(c, a + 12);
          uint32_t rot = Get4(c);
          if (rot == 90) c.flip = 6;
          if (rot == 180) c.flip = 3;
          if (rot == 270) c.flip = 5;
          break;
        }
        case 0x1835:
          RawSeek(c, a);
          // Chooses the Huffman tables in CanonCompressedLoadRaw.
          c.canonTable = int32_t(Get4(c));
          break;
        default:
          if ((type >> 8) == 0x28 || (type >> 8) == 0x30) {
            // Sub-heaps lie inside their parent and are read once.
            if (a >= o && a + int64_t(rlen) <= o + len && !(a == o && int64_t(rlen) == len) && heaps.insert(a).second)
              Ciff(a, rlen, depth + 1);
          }
          break;
      }
    }
    // Marks this case with a negative value, which no ratio computed here can take.
    if (wbi == 0 && std::strcmp(c.model, "Canon EOS D30") == 0) c.cameraRed = -1;
  }

  // The header is a run of 128-byte records of the form key=value, ended by EOHD or the end of the
  // file.
  void Rollei() {
    int64_t tx = 0, ty = 0;
    char rec[129];
    RawSeek(c, 0);
    while (c.pos < c.size && Take()) {
      RawRead(c, reinterpret_cast<uint8_t*>(rec), 128);
      rec[128] = 0;
      const char* eq = static_cast<const char*>(std::memchr(rec, '=', 128));
      std::string key(rec, eq ? size_t(eq - rec) : std::strlen(rec));
      std::string value = eq ? std::string(eq + 1) : std::string();
      long long v = std::strtoll(value.c_str(), nullptr, 10);
      if (key == "HDR") c.dataOffset = uint32_t(v);
      // Keys are padded with spaces to three characters, and the comparison includes them.
      if (key == "X  ") c.rawWidth = int32_t(v);
      if (key == "Y  ") c.rawHeight = int32_t(v);
      if (key == "TX ") tx = v;
      if (key == "TY ") ty = v;
      if (std::strncmp(rec, "EOHD", 4) == 0) break;
    }
    // Skips a TX by TY block of two-byte pixels, 38400 bytes for 160 by 120. It waits for the end
    // of the loop because the keys may come in any order.
    c.dataOffset = uint32_t(c.dataOffset + uint64_t(tx * ty * 2));
    SetText(c.make, "Rollei");
    SetText(c.model, "d530flex");
  }

  // Finds the directory through the file's last four bytes, scans it for one entry and takes names
  // and time from the texts that entry leads to.
  void Foveon() {
    c.byteOrder = 0x4949;
    RawSeek(c, c.size - 4);
    int64_t d = Get4(c);
    RawSeek(c, d);
    for (;;) {
      if (c.pos >= c.size) return;
      if (Get4(c) == 0x464D4143) break;
    }
    int64_t p = Get4(c);
    RawSeek(c, p + 8);
    int64_t n = Get4(c);
    // The texts start after a 24-byte header and n pairs of 8 bytes, and are taken to run up to
    // the directory at d.
    p = p + 8 * n + 24;
    int64_t count = (d - p) / 2;
    // Rejects an empty or misplaced range before anything is allocated.
    if (count <= 0 || p < 0 || p + 2 * count > c.size) return;
    std::vector<char> text;
    try {
      text.resize(size_t(count) + 1);
    } catch (const std::bad_alloc&) {
      RawOutOfMemory("ParseFoveon()");
    }
    RawSeek(c, p);
    // Characters are 16 bits wide in the file; the low byte is kept.
    for (int64_t i = 0; i < count; ++i) text[size_t(i)] = char(Get2(c) & 0xFF);
    // Ensures that strlen stops even if the last text has no end.
    text[size_t(count)] = 0;
    // Walk the zero-terminated texts; a matching name's value follows it.
    int pending = 0;
    for (size_t at = 0; at < size_t(count);) {
      const char* s = text.data() + at;
      size_t len = std::strlen(s);
      if (pending == 1) SetText(c.make, s);
      if (pending == 2) SetText(c.model, s);
      if (pending == 3) c.timestamp = uint32_t(std::strtoul(s, nullptr, 10));
      // Remembers which name was just seen, so that the next text is stored as its value.
      pending = std::strcmp(s, "CAMMANUF") == 0 ? 1 : std::strcmp(s, "CAMMODEL") == 0 ? 2 : std::strcmp(s, "TIME") == 0 ? 3 : 0;
      at += len + 1;
    }
    RawSeek(c, 248);
    c.rawWidth = int32_t(Get4(c));
    c.rawHeight = int32_t(Get4(c));
  }
};

struct TSizeRow {
  int64_t size;
  const char* make;
  const char* model;
};

// Used only when no signature matched. A row sets the names but no dimensions; the size must match
// exactly.
const TSizeRow SizeTable[] = {
    {62464, "Kodak", "DC20"},       {124928, "Kodak", "DC20"},       {2465792, "NIKON", "E950"},
    {2940928, "NIKON", "E2100"},    {4771840, "NIKON", "E990"},      {5865472, "NIKON", "E4500"},
    {5869568, "NIKON", "E4300"},    {787456, "Creative", "PC-CAM 600"}, {1976352, "Casio", "QV-2000UX"},
    {3217760, "Casio", "QV-3*00EX"}, {6218368, "Casio", "QV-5700"},  {7684000, "Casio", "QV-4000"},
    {9313536, "Casio", "EX-P600"},  {4841984, "Pentax", "Optio S"},  {6114240, "Pentax", "Optio S4"},
    {12582980, "Sinar", ""},
};

void TrimRight(char* s) {
  size_t n = std::strlen(s);
  while (n > 0 && s[n - 1] == ' ') s[--n] = 0;
}

}  // namespace

// Returns 0 when a maker was found and the dimensions are within limits, 1 otherwise. Fields may
// have been filled in either case.
int IdentifyCameraContainer(CameraRawContext& c) {
  // Clears what an earlier file may have left, since the parsers set only what they find.
  c.rawHeight = c.rawWidth = c.flip = 0;
  c.make[0] = c.model[0] = c.model2[0] = 0;
  std::memset(c.whiteSample, 0, sizeof c.whiteSample);
  c.cameraRed = c.cameraBlue = 0;
  c.timestamp = c.dataOffset = c.curveOffset = 0;
  c.tiffCompression = 0;
  c.zeroAfterFF = 0;

  TParser parser{c, {}};
  RawSeek(c, 0);
  c.byteOrder = uint16_t(Get2(c));
  // For CIFF files this is the header's length, where the root heap begins.
  int64_t hlen = Get4(c);
  // Zeroed and compared as bytes, so that the signatures are tested independently of the byte
  // order.
  uint8_t head[33] = {};
  RawSeek(c, 0);
  RawRead(c, head, 32);
  const int64_t fsize = c.size;
  const bool tiffOrder = c.byteOrder == 0x4949 || c.byteOrder == 0x4D4D;

  const void* phase = nullptr;
  for (int m = 0; m + 8 <= 32; ++m)
    if (std::memcmp(head + m, "MMMMRawT", 8) == 0) {
      phase = head + m;
      break;
    }
  if (phase) {
    // The signature need not be at the start; offsets count from where it was found.
    int64_t m = static_cast<const uint8_t*>(phase) - head;
    SetText(c.make, "Phase One");
    c.dataOffset = uint32_t(m);
    RawSeek(c, m + 8);
    int64_t x = Get4(c);
    RawSkip(c, x + 136);
    c.rawWidth = int32_t(Get4(c));
    RawSkip(c, 12);
    c.rawHeight = int32_t(Get4(c));
  } else if (tiffOrder && std::memcmp(head + 6, "HEAPCCDR", 8) == 0) {
    c.dataOffset = uint32_t(hlen);
    parser.Ciff(hlen, fsize - hlen, 0);
  } else if (tiffOrder) {
    parser.Tiff(0);
    // A TIFF from this maker that yielded no raw width is turned down by clearing the maker.
    if (std::strncmp(c.make, "NIKON", 5) == 0 && c.rawWidth == 0) c.make[0] = 0;
  } else if (std::memcmp(head, "\0MRM", 4) == 0) {
    parser.Tiff(48);
    // Read after Tiff, so these values replace whatever the embedded TIFF set.
    RawSeek(c, 4);
    c.dataOffset = Get4(c) + 8;
    RawSeek(c, 24);
    c.rawHeight = int32_t(Get2(c));
    c.rawWidth = int32_t(Get2(c));
    RawSeek(c, 12);
    int64_t x = Get4(c);
    // Hops over a block by its length field; the next block is passed the same way to reach the
    // colour values.
    RawSkip(c, x + 4);
    int64_t y = Get4(c);
    RawSkip(c, y + 12);
    double r1 = Get2(c), r2 = Get2(c), b1 = Get2(c), b2 = Get2(c);
    c.cameraRed = Ratio(r1, r2);
    c.cameraBlue = Ratio(b2, b1);
  } else if (std::memcmp(head, "\xFF\xD8\xFF\xE1", 4) == 0 && std::memcmp(head + 6, "Exif", 4) == 0) {
    // The segment length counts from byte 4, so this is the first byte after the Exif segment. An
    // ordinary JPEG goes on with 0xFF there, and only other files are parsed.
    int64_t at = 4 + (int64_t(head[4]) << 8 | head[5]);
    RawSeek(c, at);
    if (RawByte(c) != 0xFF) parser.Tiff(12);
  } else if (std::memcmp(head, "BM", 2) == 0 || std::memcmp(head, "BR", 2) == 0) {
    bool nucore = head[1] == 'R';
    if (!nucore) {
      c.dataOffset = 4096;
      c.byteOrder = 0x4949;
      RawSeek(c, 38);
      // Two equal resolution fields tell this format from other BM files, which stay without a
      // maker and are turned down.
      if (Get4(c) == 2834 && Get4(c) == 2834) {
        SetText(c.model, "BMQ");
        nucore = true;
      }
    } else {
      SetText(c.model, "RAW");
    }
    if (nucore) {
      SetText(c.make, "Nucore");
      c.byteOrder = 0x4949;
      RawSeek(c, 10);
      // Adds to the 4096 set for BM files, or to 0 for BR files.
      c.dataOffset += Get4(c);
      Get4(c);
      c.rawWidth = int32_t(Get4(c));
      c.rawHeight = int32_t(Get4(c));
      if (c.model[0] == 'B' && c.rawWidth == 2597) {
        c.rawWidth = 2598;
        c.dataOffset -= 4096;
      }
    }
  } else if (std::memcmp(head + 25, "ARECOYK", 7) == 0) {
    SetText(c.make, "CONTAX");
    SetText(c.model, "N DIGITAL");
  } else if (std::memcmp(head, "FUJIFILM", 8) == 0) {
    RawSeek(c, 84);
    int64_t base = int64_t(Get4(c)) + 12;
    parser.Tiff(base);
    // Tiff has set the byte order of the embedded structure, but the outer header is big-endian.
    c.byteOrder = 0x4D4D;
    RawSeek(c, 100);
    c.dataOffset = Get4(c);
  } else if (std::memcmp(head, "DSC-Image", 9) == 0) {
    parser.Rollei();
  } else if (std::memcmp(head, "FOVb", 4) == 0) {
    parser.Foveon();
  } else {
    for (const TSizeRow& row : SizeTable)
      if (row.size == fsize) {
        SetText(c.make, row.make);
        SetText(c.model, row.model);
        break;
      }
  }

  static const char* const words[] = {"Canon", "NIKON", "Kodak", "PENTAX", "MINOLTA", "Minolta", "Konica"};
  // Reduces a longer name to the word it contains, such as "NIKON CORPORATION" to "NIKON".
  for (const char* w : words)
    if (std::strstr(c.make, w)) SetText(c.make, w);
  if (std::strncmp(c.make, "KODAK", 5) == 0) c.make[16] = c.model[16] = 0;
  TrimRight(c.make);
  TrimRight(c.model);
  size_t i = std::strlen(c.make);
  // Drops a maker repeated at the front of the model along with the character after it: "NIKON
  // D70" becomes "D70". A model equal to the maker becomes empty.
  if (std::strncmp(c.model, c.make, i) == 0) {
    if (c.model[i] == 0)
      c.model[0] = 0;
    else
      std::memmove(c.model, c.model + i + 1, std::strlen(c.model + i + 1) + 1);
  }
  if (c.make[0] == 0) return 1;
  // The product is taken in 64 bits, so large sides cannot overflow before the comparison.
  if (c.rawWidth < 0 || c.rawHeight < 0 || c.rawWidth > RawMaxSide || c.rawHeight > RawMaxSide ||
      int64_t(c.rawWidth) * c.rawHeight > RawMaxPixels)
    return 1;
  return 0;
}
