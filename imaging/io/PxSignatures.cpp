// The content tests of format detection. Every test reads from the stream's
// current position, never trusts a count or offset it reads, and puts the
// position back before it returns.
#include <cstring>
#include <string>
#include <vector>

#include "imaging/io/PxFormatRegistry.h"
#include "platform/core/Streams.h"

namespace {

// Remembers where the stream stood and seeks back there on every way out of a test, early returns
// and exceptions included. The seek is wrapped because an exception leaving a destructor would end
// the program. The saved position is also the base to which the tests add the offsets found in the
// data.
class TKeep {
public:
  explicit TKeep(TStream& s) : FS(s), FPos(s.Position()) {}
  ~TKeep() {
    try {
      FS.Seek(FPos, soBeginning);
    } catch (...) {
    }
  }
  int64_t Start() const { return FPos; }
  // Bytes from the start position to the end of the stream.
  int64_t Remaining() const { return FS.Size() - FPos; }

private:
  TStream& FS;
  int64_t FPos;
};

// Reads exactly n bytes at absolute position pos; false when short.
bool ReadAt(TStream& s, int64_t pos, void* buf, int64_t n) {
  if (pos < 0) return false;
  s.Seek(pos, soBeginning);
  uint8_t* p = static_cast<uint8_t*>(buf);
  int64_t got = 0;
  // A stream may hand over fewer bytes than asked, so reading goes on until n bytes are there; a
  // zero or negative result means the data ended early.
  while (got < n) {
    const int64_t r = s.Read(p + got, n - got);
    if (r <= 0) return false;
    got += r;
  }
  return true;
}

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t Le32(const uint8_t* p) {
  // Each byte is widened to 32 unsigned bits before the shift, since a plain byte would be
  // promoted to signed int and a top byte of 0x80 or more would not fit after a shift by 24.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

struct TIfdEntry {
  uint16_t Tag;
  uint16_t Type;
  uint32_t Count;
  uint32_t Value;  // the value field, as a number (SHORT values in the first half)
};

// Reads the TIFF header and the first directory (offsets from the start
// position). False when the header is not "II"/"MM" or the directory does
// not lie within the stream.
bool ReadFirstIfd(TStream& s, int64_t start, int64_t remaining, std::vector<TIfdEntry>& out, bool& bigEndian,
                  uint8_t* header8) {
  uint8_t h[8];
  if (remaining < 8 || !ReadAt(s, start, h, 8)) return false;
  if (header8) std::memcpy(header8, h, 8);
  if (h[0] == 'I' && h[1] == 'I')
    bigEndian = false;
  else if (h[0] == 'M' && h[1] == 'M')
    bigEndian = true;
  else
    return false;
  const uint32_t off = bigEndian ? Be32(h + 4) : Le32(h + 4);
  // Both the directory's start and its two-byte entry count must lie in the stream: with 100 bytes
  // left, offset 99 passes the first check but fails the second, as 99 + 2 is 101.
  if (off >= static_cast<uint64_t>(remaining) || static_cast<int64_t>(off) + 2 > remaining) return false;
  uint8_t c[2];
  if (!ReadAt(s, start + off, c, 2)) return false;
  const int count = bigEndian ? Be16(c) : Le16(c);
  // A directory that claims more entries than the stream can hold is cut to those that fit, which
  // also bounds the allocation below. With 100 bytes left and the directory at 8, (100 - 8 - 2) /
  // 12 gives 7 entries, whatever the count says.
  const int64_t fits = (remaining - off - 2) / 12;
  const int n = static_cast<int>(count < fits ? count : fits);
  if (n <= 0) return false;
  std::vector<uint8_t> raw(static_cast<size_t>(n) * 12);
  if (!ReadAt(s, start + off + 2, raw.data(), static_cast<int64_t>(raw.size()))) return false;
  out.clear();
  for (int i = 0; i < n; ++i) {
    const uint8_t* e = raw.data() + i * 12;
    TIfdEntry en;
    en.Tag = bigEndian ? Be16(e) : Le16(e);
    en.Type = bigEndian ? Be16(e + 2) : Le16(e + 2);
    en.Count = bigEndian ? Be32(e + 4) : Le32(e + 4);
    // The byte order decides where the half lies: a big-endian SHORT of 200 is stored as 00 C8 00
    // 00 and would come out as 13107200 if it were read as 32 bits.
    if (en.Type == 3)  // SHORT: the first of the value field's halves
      en.Value = bigEndian ? Be16(e + 8) : Le16(e + 8);
    else
      en.Value = bigEndian ? Be32(e + 8) : Le32(e + 8);
    out.push_back(en);
  }
  return true;
}

// Returns the first entry with the tag, or nullptr. The pointer leads into the vector, so it holds
// only while the directory is left unchanged.
const TIfdEntry* FindTag(const std::vector<TIfdEntry>& d, uint16_t tag) {
  for (const auto& e : d)
    if (e.Tag == tag) return &e;
  return nullptr;
}

// Shared test for icon and cursor files, which differ only in the type word. There is no
// distinctive signature to rely on, so every directory entry is checked for plausibility, and one
// bad entry rejects the file.
bool IsIconFileOfType(TStream& s, int type) {
  TKeep k(s);
  try {
    const int64_t remaining = k.Remaining();
    // The 6-byte header and one 16-byte entry make 22 bytes; at least one byte of image data must
    // follow.
    if (remaining <= 22) return false;
    uint8_t h[6];
    if (!ReadAt(s, k.Start(), h, 6)) return false;
    const int count = Le16(h + 4);
    if (Le16(h) != 0 || Le16(h + 2) != type || count == 0) return false;
    for (int i = 0; i < count; ++i) {
      uint8_t e[16];
      const int64_t entryEnd = 6 + 16 * static_cast<int64_t>(i + 1);
      if (entryEnd > remaining || !ReadAt(s, k.Start() + 6 + 16 * static_cast<int64_t>(i), e, 16)) return false;
      // An entry's image may not begin before the entry itself ends: the second entry ends at 6 +
      // 32 = 38, so its data offset must be 38 or more.
      if (e[3] != 0 || Le32(e + 8) == 0 || Le32(e + 12) < entryEnd) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool PxIsTiffHeader(TStream& s) {
  TKeep k(s);
  try {
    const int64_t remaining = k.Remaining();
    // Nine bytes are read below, the header and the byte after it, which the big-endian branch
    // also looks at.
    if (remaining <= 8) return false;
    uint8_t h[9];
    if (!ReadAt(s, k.Start(), h, 9)) return false;
    if (h[0] == 'I' && h[1] == 'I') {
      if (Le32(h + 4) >= static_cast<uint64_t>(remaining)) return false;
    } else if (h[0] == 'M' && h[1] == 'M') {
      if (Be32(h + 4) >= static_cast<uint64_t>(remaining) || h[8] == 0xBA) return false;
    } else {
      return false;
    }
    std::vector<TIfdEntry> dir;
    bool be = false;
    if (!ReadFirstIfd(s, k.Start(), remaining, dir, be, nullptr)) return false;
    // A matching header is not enough: the first directory must also carry tags 256 and 257, the
    // width and height of the image.
    return FindTag(dir, 256) && FindTag(dir, 257);
  } catch (...) {
    return false;
  }
}

// Any one of three signs in the first directory is enough: tag 50706 in its expected form, one of
// two values of tag 262, or a small first image together with tags 330 and 37398. A stream whose
// directory cannot be read is not a camera file.
bool PxIsCameraRawTiff(TStream& s) {
  TKeep k(s);
  try {
    std::vector<TIfdEntry> dir;
    bool be = false;
    if (!ReadFirstIfd(s, k.Start(), k.Remaining(), dir, be, nullptr)) return false;
    const TIfdEntry* dng = FindTag(dir, 50706);
    if (dng && dng->Type == 1 && dng->Count == 4) return true;
    const TIfdEntry* photo = FindTag(dir, 262);
    if (photo && photo->Type == 3 && photo->Count == 1 && (photo->Value == 32803 || photo->Value == 34892))
      return true;
    const TIfdEntry* w = FindTag(dir, 256);
    const TIfdEntry* h = FindTag(dir, 257);
    // Both sides must be below 200 pixels, so 160 x 120 counts as a small first image and 200 x
    // 150 does not.
    if (FindTag(dir, 330) && FindTag(dir, 37398) && w && h && w->Value < 200 && h->Value < 200) return true;
    return false;
  } catch (...) {
    return false;
  }
}

bool PxIsPngSignature(TStream& s) {
  TKeep k(s);
  try {
    uint8_t b[8];
    if (!ReadAt(s, k.Start(), b, 4)) return false;
    return b[0] == 137 && b[1] == 80 && b[2] == 78 && b[3] == 71;
  } catch (...) {
    return false;
  }
}

bool PxIsIcoFile(TStream& s) { return IsIconFileOfType(s, 1); }
bool PxIsCurFile(TStream& s) { return IsIconFileOfType(s, 2); }

bool PxIsTgaHeader(TStream& s) {
  TKeep k(s);
  try {
    uint8_t h[18];
    if (!ReadAt(s, k.Start(), h, 18)) return false;
    // The header has no signature at its start, so the test asks whether several fields are
    // plausible together: a known image type, a known depth, a color map flag of 0 or 1, and a
    // width and height other than zero.
    const int cmapType = h[1], imageType = h[2], depth = h[16];
    const bool typeOk = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 || imageType == 10 ||
                        imageType == 11;
    const bool depthOk = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
    return typeOk && depthOk && cmapType <= 1 && Le16(h + 12) != 0 && Le16(h + 14) != 0;
  } catch (...) {
    return false;
  }
}

bool PxIsPnmHeader(TStream& s) {
  TKeep k(s);
  try {
    // Headers are short; a bounded look keeps a long file of separators from
    // being read to its end.
    constexpr int64_t kMaxScan = 64 * 1024;
    // The inner max turns a negative remainder into 0. An empty buffer then yields no token, and
    // the test fails.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(kMaxScan, std::max<int64_t>(k.Remaining(), 0))));
    s.Seek(k.Start(), soBeginning);
    int64_t got = 0;
    while (got < static_cast<int64_t>(buf.size())) {
      const int64_t r = s.Read(buf.data() + got, static_cast<int64_t>(buf.size()) - got);
      if (r <= 0) break;
      got += r;
    }
    size_t i = 0;
    // Everything that is not a letter or digit separates tokens, so no separate test for white
    // space is needed.
    auto isTokenChar = [](uint8_t c) {
      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    };
    // Next token; comments are skipped. Empty at the end.
    auto next = [&](std::string& tok) {
      tok.clear();
      while (i < static_cast<size_t>(got)) {
        const uint8_t c = buf[i];
        // Skips to the end of the line; the line break itself then counts as a separator. "P5 #
        // scan", a new line and "640 480" give the tokens P5, 640 and 480.
        if (c == '#') {
          while (i < static_cast<size_t>(got) && buf[i] != '\n' && buf[i] != '\r') ++i;
          continue;
        }
        if (isTokenChar(c)) break;
        ++i;
      }
      while (i < static_cast<size_t>(got) && isTokenChar(buf[i])) {
        // A longer token is cut at 32 characters but still consumed whole, so the next call does
        // not start in its middle.
        if (tok.size() < 32) tok.push_back(static_cast<char>(buf[i]));
        ++i;
      }
      return !tok.empty();
    };
    auto number = [](const std::string& t) {
      // Nine digits reach at most 999999999, which an int holds, so the sum below cannot overflow.
      if (t.empty() || t.size() > 9) return -1;
      int v = 0;
      for (char c : t) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
      }
      return v;
    };
    std::string magic, tw, th;
    if (!next(magic)) return false;
    if (magic.size() != 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '6') return false;
    // The results may be ignored: a missing token is left empty, and number turns that into -1.
    next(tw);
    next(th);
    return number(tw) > 0 && number(th) > 0;
  } catch (...) {
    return false;
  }
}

// Returns the absolute stream position of the marker, not its distance from the start, or -1. Up
// to 99 bytes of leading data are skipped.
int64_t PxFindJpegSoi(TStream& s) {
  TKeep k(s);
  try {
    // The last position tried is 99, and its three-byte comparison reaches index 101, hence 102
    // bytes.
    uint8_t b[102] = {};
    s.Seek(k.Start(), soBeginning);
    int64_t got = 0;
    while (got < 102) {
      const int64_t r = s.Read(b + got, 102 - got);
      if (r <= 0) break;
      got += r;
    }
    for (int p = 0; p < 100 && p + 3 <= got; ++p)
      if (b[p] == 0xFF && b[p + 1] == 0xD8 && b[p + 2] == 0xFF) return k.Start() + p;
    return -1;
  } catch (...) {
    return -1;
  }
}

bool PxIsJp2Signature(TStream& s) {
  TKeep k(s);
  try {
    uint8_t b[12];
    if (!ReadAt(s, k.Start(), b, 12)) return false;
    return Be32(b) == 12 && Be32(b + 4) == 0x6A502020u && Be32(b + 8) == 0x0D0A870Au;
  } catch (...) {
    return false;
  }
}

bool PxIsJ2kCodestream(TStream& s) {
  TKeep k(s);
  try {
    uint8_t b[4];
    if (!ReadAt(s, k.Start(), b, 4)) return false;
    return Be16(b) == 0xFF4F && Be16(b + 2) == 0xFF51;
  } catch (...) {
    return false;
  }
}

bool PxIsDcxFile(TStream& s) {
  TKeep k(s);
  try {
    const int64_t remaining = k.Remaining();
    uint8_t b[4];
    if (!ReadAt(s, k.Start(), b, 4) || Le32(b) != 0x3ADE68B1u) return false;
    // Walks the table of page offsets up to its closing zero. Each offset must lie inside the
    // stream, and a table filled with 1024 offsets needs no closing zero.
    for (int i = 0; i < 1024; ++i) {
      if (!ReadAt(s, k.Start() + 4 + 4 * static_cast<int64_t>(i), b, 4)) return false;
      const uint32_t off = Le32(b);
      if (off == 0) return true;
      if (off >= static_cast<uint64_t>(remaining)) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

bool PxIsWmfHeader(TStream& s) {
  TKeep k(s);
  try {
    uint8_t b[20];
    int64_t headerPos = k.Start();
    // When the stream opens with this key, 22 bytes of extra header come before the ordinary one,
    // so the check below moves on by that much. A stream too short for the key also fails the
    // 18-byte read.
    if (ReadAt(s, k.Start(), b, 4) && Le32(b) == 0x9AC6CDD7u) headerPos += 22;
    uint8_t h[18];
    if (!ReadAt(s, headerPos, h, 18)) return false;
    return Le16(h) == 1 && Le16(h + 2) == 9 && Le16(h + 16) == 0;
  } catch (...) {
    return false;
  }
}

bool PxIsEmfHeader(TStream& s) {
  TKeep k(s);
  try {
    uint8_t b[44];
    if (!ReadAt(s, k.Start(), b, 44)) return false;
    return Le32(b) == 1 && Le32(b + 40) == 0x464D4520u;
  } catch (...) {
    return false;
  }
}

bool PxIsPsdSignature(TStream& s) {
  TKeep k(s);
  try {
    uint8_t b[26];
    if (!ReadAt(s, k.Start(), b, 26)) return false;
    // Only version 1 goes on to the range checks on channels, depth and mode.
    if (std::memcmp(b, "8BPS", 4) != 0 || Be16(b + 4) != 1) return false;
    const int channels = Be16(b + 12), depth = Be16(b + 22), mode = Be16(b + 24);
    return channels >= 1 && channels <= 24 && depth >= 1 && depth <= 16 && mode < 10;
  } catch (...) {
    return false;
  }
}
