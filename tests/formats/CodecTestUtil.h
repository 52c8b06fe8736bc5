// Helpers of the codec tests: synthetic pages and a tiny little-endian TIFF
// writer and strip reader, enough to hand strips to libtiff's tools and to
// take theirs back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace codectest {

// A bilevel page, rows of ceil(width / 8) bytes, 1 = black. Rows resemble
// text: runs of many lengths, edges that drift a few pixels from row to row,
// with some rows of very long runs.
inline std::vector<uint8_t> MakeBilevelPage(int width, int height, uint32_t seed) {
  const int rowBytes = (width + 7) / 8;
  std::vector<uint8_t> page(size_t(rowBytes) * height, 0);
  // The standard fixes the output of mt19937, so a seed gives the same page everywhere. The plain
  // remainders below keep that property, which the library's distributions do not promise.
  std::mt19937 rng(seed);
  std::vector<int> edges;
  for (int y = 0; y < height; ++y) {
    const int kind = int(rng() % 10);
    // The first row has nothing to drift from, so it starts fresh, as does about one row in ten
    // later on.
    if (y == 0 || kind == 0) {
      edges.clear();
      int x = 0;
      while (x < width) {
        // One run in eight may reach 3000 pixels, the others at most 70; adding 1 below makes x
        // grow even when r is 0.
        const int r = int(rng() % 8) == 0 ? int(rng() % 3000) : int(rng() % 70);
        x += r + 1;
        if (x < width) edges.push_back(x);
      }
    } else if (kind == 1) {
      edges.clear();  // all white
    } else if (kind == 2) {
      // A single edge at 1 leaves pixel 0 white and the rest black; pages up to 3 pixels wide are
      // black from the start.
      edges = {width > 3 ? 1 : 0};  // nearly all black
    } else {
      // Moves each edge by -3 to 3 pixels, so edges may cross, meet or leave the row; the sorting
      // and filtering below restore the order.
      for (int& e : edges) e += int(rng() % 7) - 3;
      if (rng() % 3 == 0) edges.push_back(int(rng() % std::max(width, 1)));
    }
    std::sort(edges.begin(), edges.end());
    // Keeps edges inside the row and drops repeats. Two edges at one place would switch the colour
    // twice and cancel out.
    std::vector<int> clean;
    for (int e : edges)
      if (e >= 0 && e < width && (clean.empty() || clean.back() != e)) clean.push_back(e);
    // The filtered list is the base for the next row's drift, so an edge that left the page does
    // not return.
    edges = clean;
    uint8_t* row = &page[size_t(y) * rowBytes];
    bool black = false;
    size_t k = 0;
    for (int x = 0; x < width; ++x) {
      // Each edge flips the colour from its pixel onwards: edges 2 and 5 in a row of 8 make pixels
      // 2 to 4 black, giving the byte 0x38.
      while (k < edges.size() && edges[k] == x) {
        black = !black;
        ++k;
      }
      if (black) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  }
  return page;
}

// Inverts rows and clears the pad bits past the width.
inline std::vector<uint8_t> InvertRows(const std::vector<uint8_t>& page, int width, int height) {
  const int rowBytes = (width + 7) / 8;
  std::vector<uint8_t> out(page.size());
  // Keeps the used high bits of the last byte: width 10 shifts by 6 and gives 0xC0. The outer % 8
  // turns a shift of 8 into 0, so width 8 keeps the full 0xFF.
  const uint8_t lastMask = uint8_t(0xFF << ((8 - width % 8) % 8));
  for (int y = 0; y < height; ++y)
    for (int i = 0; i < rowBytes; ++i) {
      uint8_t b = uint8_t(~page[size_t(y) * rowBytes + i]);
      if (i == rowBytes - 1) b &= lastMask;
      out[size_t(y) * rowBytes + i] = b;
    }
  return out;
}

// Makes pages from different coders comparable: the size becomes exactly rowBytes * height, with
// zeros for missing rows, and the pad bits, which carry no pixels, are cleared.
inline std::vector<uint8_t> MaskPad(std::vector<uint8_t> page, int width, int height) {
  const int rowBytes = (width + 7) / 8;
  page.resize(size_t(rowBytes) * height);
  const uint8_t lastMask = uint8_t(0xFF << ((8 - width % 8) % 8));
  for (int y = 0; y < height; ++y) page[size_t(y) * rowBytes + rowBytes - 1] &= lastMask;
  return page;
}

// The numbers are raw TIFF tag values. For writing, T4Options below 0 leaves the tag out and
// RowsPerStrip 0 means the whole height; WriteTiff needs at least one strip.
struct TTiffPage {
  int Width = 0, Height = 0, Bits = 1, Samples = 1, Compression = 1, Photometric = 0;
  int FillOrder = 1, T4Options = -1, Predictor = 1, RowsPerStrip = 0;
  std::vector<std::vector<uint8_t>> Strips;
};

// Writes a little-endian single-page TIFF with the given strips.
inline std::vector<uint8_t> WriteTiff(const TTiffPage& p) {
  // The last four bytes are the directory's offset, filled in once the strips and arrays before it
  // are written.
  std::vector<uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
  auto u16 = [&](uint16_t v) { out.push_back(uint8_t(v)); out.push_back(uint8_t(v >> 8)); };
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i))); };
  std::vector<uint32_t> offsets, counts;
  for (const auto& s : p.Strips) {
    offsets.push_back(uint32_t(out.size()));
    counts.push_back(uint32_t(s.size()));
    out.insert(out.end(), s.begin(), s.end());
    // Keeps the next offset even, as TIFF wants; the count stored above does not include this
    // byte.
    if (out.size() & 1) out.push_back(0);
  }
  // Arrays of more than one value live outside the directory.
  auto place = [&](const std::vector<uint32_t>& v) {
    const uint32_t at = uint32_t(out.size());
    for (uint32_t x : v) u32(x);
    return at;
  };
  // A single offset fits into the directory entry itself; several need an array, and the entry
  // then holds its position.
  const uint32_t offAt = p.Strips.size() > 1 ? place(offsets) : offsets[0];
  const uint32_t cntAt = p.Strips.size() > 1 ? place(counts) : counts[0];
  uint32_t bpsAt = 0;
  if (p.Samples > 1) {
    bpsAt = uint32_t(out.size());
    for (int i = 0; i < p.Samples; ++i) u16(uint16_t(p.Bits));
  }
  const uint32_t ifd = uint32_t(out.size());
  for (int i = 0; i < 4; ++i) out[4 + i] = uint8_t(ifd >> (8 * i));
  struct E { uint16_t tag, type; uint32_t count, value; };
  // TIFF wants the entries in ascending tag order. The optional 292 and 317 are higher than these,
  // so appending them keeps it.
  std::vector<E> e = {
      {256, 4, 1, uint32_t(p.Width)},
      {257, 4, 1, uint32_t(p.Height)},
      {258, 3, uint32_t(p.Samples), p.Samples > 1 ? bpsAt : uint32_t(p.Bits)},
      {259, 3, 1, uint32_t(p.Compression)},
      {262, 3, 1, uint32_t(p.Photometric)},
      {266, 3, 1, uint32_t(p.FillOrder)},
      {273, 4, uint32_t(p.Strips.size()), offAt},
      {277, 3, 1, uint32_t(p.Samples)},
      {278, 4, 1, uint32_t(p.RowsPerStrip ? p.RowsPerStrip : p.Height)},
      {279, 4, uint32_t(p.Strips.size()), cntAt},
      {284, 3, 1, 1},
  };
  if (p.T4Options >= 0) e.push_back({292, 4, 1, uint32_t(p.T4Options)});
  if (p.Predictor != 1) e.push_back({317, 3, 1, uint32_t(p.Predictor)});
  u16(uint16_t(e.size()));
  for (const E& x : e) {
    u16(x.tag);
    u16(x.type);
    u32(x.count);
    // A single short fills the first two of the four value bytes, and zeros fill the rest.
    if (x.type == 3 && x.count == 1) {
      u16(uint16_t(x.value));
      u16(0);
    } else {
      u32(x.value);
    }
  }
  // A next-directory offset of zero marks this one as the last.
  u32(0);
  return out;
}

// Reads the first directory of a little-endian TIFF: the fields above and
// the raw strips.
inline bool ReadTiff(const std::vector<uint8_t>& f, TTiffPage& p) {
  // A read past the end gives 0, so a cut file leads to absent tags or strips and not to access
  // outside the buffer.
  auto u16 = [&](size_t at) -> uint32_t { return at + 2 <= f.size() ? f[at] | f[at + 1] << 8 : 0; };
  auto u32 = [&](size_t at) -> uint32_t {
    return at + 4 <= f.size() ? uint32_t(f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24) : 0;
  };
  if (f.size() < 8 || f[0] != 'I' || f[1] != 'I') return false;
  const size_t ifd = u32(4);
  const int n = int(u16(ifd));
  std::map<int, std::vector<uint32_t>> tags;
  for (int i = 0; i < n; ++i) {
    // Entries of 12 bytes follow a 2-byte count: with the directory at 100, entry 2 starts at 126.
    const size_t at = ifd + 2 + size_t(i) * 12;
    const int tag = int(u16(at)), type = int(u16(at + 2));
    const uint32_t count = u32(at + 4);
    const int size = type == 3 ? 2 : 4;
    // Values of up to four bytes stand in the entry itself; larger ones lie at the offset stored
    // there. Two shorts fit, three do not.
    const size_t data = size_t(count) * size <= 4 ? at + 8 : u32(at + 8);
    std::vector<uint32_t> v;
    for (uint32_t k = 0; k < count && k < 100000; ++k) v.push_back(size == 2 ? u16(data + 2 * k) : u32(data + 4 * k));
    tags[tag] = v;
  }
  auto one = [&](int tag, int def) { return tags.count(tag) && !tags[tag].empty() ? int(tags[tag][0]) : def; };
  p.Width = one(256, 0);
  p.Height = one(257, 0);
  p.Bits = one(258, 1);
  p.Samples = one(277, 1);
  p.Compression = one(259, 1);
  p.Photometric = one(262, 0);
  p.FillOrder = one(266, 1);
  p.T4Options = one(292, 0);
  p.Predictor = one(317, 1);
  p.RowsPerStrip = one(278, p.Height);
  p.Strips.clear();
  // For an absent tag, [] inserts an empty list, so the loop is skipped and the result is false.
  // References into a std::map survive later insertions.
  const auto& offs = tags[273];
  const auto& cnts = tags[279];
  for (size_t i = 0; i < offs.size() && i < cnts.size(); ++i) {
    // Added as size_t, so that two large 32-bit values cannot wrap round and pass the check.
    if (size_t(offs[i]) + cnts[i] > f.size()) return false;
    p.Strips.emplace_back(f.begin() + offs[i], f.begin() + offs[i] + cnts[i]);
  }
  return !p.Strips.empty();
}

}  // namespace codectest
