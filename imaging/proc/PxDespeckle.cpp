#include "imaging/proc/PxDespeckle.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/proc/PxBits.h"
#include "imaging/proc/PxProcRows.h"

namespace {

constexpr int kEdgeBits[4] = {1, 3, 5, 7};    // top, right, bottom, left
constexpr int kCornerBits[4] = {0, 2, 4, 6};  // top-left, top-right, bottom-right, bottom-left

inline bool Bit(uint8_t p, int n) { return (p >> n) & 1; }

// Separate groups of set bits around the ring.
int Groups(uint8_t p) {
  int groups = 0;
  for (int i = 0; i < 4; ++i)
    if (Bit(p, kEdgeBits[i]) && !Bit(p, kEdgeBits[(i + 3) % 4])) ++groups;
  for (int c : kCornerBits) {
    const int before = (c + 7) % 8, after = (c + 1) % 8;
    if (Bit(p, c) && !Bit(p, before) && !Bit(p, after)) ++groups;
  }
  return groups;
}

int Corners(uint8_t p) {
  int n = 0;
  for (int c : kCornerBits) n += Bit(p, c);
  return n;
}

// Offsets of the eight neighbours in ring order (row, column).
constexpr int kNr[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
constexpr int kNc[8] = {-1, 0, 1, 1, 1, 0, -1, -1};

}  // namespace

bool KFillRule(uint8_t pattern, int windowSize, int passKind) {
  if (windowSize != 3) return false;
  if (Groups(pattern) > 1) return false;
  const int set = std::popcount(static_cast<unsigned>(pattern));
  if (passKind == 0) {
    const int clear = 8 - set;
    return clear == 8 || (clear == 5 && Corners(pattern) == 2);
  }
  return set > 5 || (set == 5 && Corners(pattern) == 2);
}

void DespeckleKFill(TPxBitmap* bitmap, bool /*connectivityCheck*/, bool /*strictWhiteFill*/, bool invert,
                    int windowSize, int iterations) {
  if (!bitmap || bitmap->IsEmpty() || bitmap->PixelFormat() != px1g || iterations < 1) return;
  const int W = bitmap->Width(), H = bitmap->Height();
  if (W < 3 || H < 3) return;

  std::array<bool, 256> table0{}, table1{};
  for (int p = 0; p < 256; ++p) {
    table0[p] = KFillRule(static_cast<uint8_t>(p), windowSize, 0);
    table1[p] = KFillRule(static_cast<uint8_t>(p), windowSize, 1);
  }

  TPxPlainImage page;
  PxReadPlain(bitmap, page);
  const uint8_t flip = invert ? 1 : 0;

  // Work image: 255 white, 0 black; the outermost ring is 0.
  std::vector<uint8_t> v(static_cast<size_t>(W) * static_cast<size_t>(H), 0);
  auto at = [&](int r, int c) -> uint8_t& { return v[static_cast<size_t>(r) * static_cast<size_t>(W) + c]; };
  for (int r = 1; r < H - 1; ++r) {
    const uint8_t* row = page.Row(r);
    for (int c = 1; c < W - 1; ++c) at(r, c) = ((GetBit(row, c) ? 1 : 0) ^ flip) ? 255 : 0;
  }

  int blackMark = 1, whiteMark = 254, kind = 0;
  auto pass = [&](int passKind) {
    int filled = 0;
    for (int r = 1; r < H - 1; ++r)
      for (int c = 1; c < W - 1; ++c) {
        uint8_t& px = at(r, c);
        uint8_t pattern = 0;
        if (passKind == 0) {
          if (px <= blackMark) continue;
          for (int n = 0; n < 8; ++n)
            if (at(r + kNr[n], c + kNc[n]) >= blackMark) pattern |= uint8_t(1u << n);
          if (table0[pattern]) {
            px = static_cast<uint8_t>(blackMark);
            ++filled;
          }
        } else {
          if (px >= whiteMark) continue;
          for (int n = 0; n < 8; ++n)
            if (at(r + kNr[n], c + kNc[n]) > whiteMark) pattern |= uint8_t(1u << n);
          if (table1[pattern]) {
            px = static_cast<uint8_t>(whiteMark);
            ++filled;
          }
        }
      }
    return filled;
  };

  // The pass schedule: one pass of kind 0, then alternating kinds while the
  // last two passes changed anything. The first pass has no pass before it;
  // that counts as a change, so a page whose white areas have no holes to
  // fill still gets its first pass over the black specks.
  std::vector<int> filled;
  filled.push_back(pass(kind));
  kind = 1;
  --whiteMark;
  while (static_cast<int>(filled.size()) < iterations) {
    const int last = filled.back();
    const int beforeLast = filled.size() >= 2 ? filled[filled.size() - 2] : 1;
    if (last == 0 && beforeLast == 0) break;
    if (blackMark >= whiteMark - 1) break;  // mark levels exhausted
    filled.push_back(pass(kind));
    if (kind == 1)
      ++blackMark;
    else
      --whiteMark;
    const int previous = filled[filled.size() - 2];
    if (previous > 0) kind = 1 - kind;
  }

  // Interior pixels back into the page; border rows and columns keep theirs.
  for (int r = 1; r < H - 1; ++r) {
    uint8_t* row = page.Row(r);
    for (int c = 1; c < W - 1; ++c) {
      const uint8_t val = at(r, c);
      int white;
      if (val <= blackMark)
        white = 0;
      else if (val >= whiteMark)
        white = 1;
      else
        white = val >= 128;
      SetBit(row, c, white ^ flip);
    }
  }
  PxWritePlain(page, bitmap);
}

bool IsBorderColor(const TRGBColor& pixel, const TRGBColor& color, int tolerance) {
  return std::abs(int(pixel.r) - int(color.r)) <= tolerance && std::abs(int(pixel.g) - int(color.g)) <= tolerance &&
         std::abs(int(pixel.b) - int(color.b)) <= tolerance;
}
