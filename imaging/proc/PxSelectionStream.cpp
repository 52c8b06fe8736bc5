/*
 * Saves a selection with its mask to a stream and loads it back. Writer and reader go through the
 * same fields in the same order, so a change to one needs the same change in the other. The reader
 * parses into a local state and mask, checking sizes against the bytes left, and hands them to the
 * caller after the last check. A failed read returns false and tries to put the stream back where
 * it started.
 */
#include "imaging/proc/PxSelectionStream.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>

#include "platform/core/Streams.h"

namespace {

void Put32(TStream& s, int32_t v) {
  // Shifting fixes the byte order whatever the host's: -2 becomes FE FF FF FF.
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(uint32_t(v) >> 24)};
  s.WriteBuffer(b, 4);
}

void Put8(TStream& s, bool v) {
  const uint8_t b = v ? 1 : 0;
  s.WriteBuffer(&b, 1);
}

class TReader {
public:
  explicit TReader(TStream& s) : FS(s) {
    const int64_t size = s.Size(), pos = s.Position();
    // A position at or past the end leaves 0 bytes, so the first read fails instead of working
    // with a negative count.
    FLeft = size > pos ? size - pos : 0;
  }
  bool Get32(int32_t& v) {
    uint8_t b[4];
    if (!Bytes(b, 4)) return false;
    v = static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    return true;
  }
  bool Get8(bool& v) {
    uint8_t b;
    if (!Bytes(&b, 1)) return false;
    v = b != 0;
    return true;
  }
  bool Bytes(void* p, int64_t n) {
    if (n < 0 || n > FLeft) return false;
    // A short read counts as failure, and FLeft drops only after a full one.
    if (n > 0 && FS.Read(p, n) != n) return false;
    FLeft -= n;
    return true;
  }
  int64_t Left() const { return FLeft; }

private:
  TStream& FS;
  int64_t FLeft;
};

}  // namespace

void PxWriteSelection(TStream& stream, const TPxSelectionState& state, TPxMask& mask) {
  Put32(stream, mask.Width());
  Put32(stream, mask.Height());
  Put32(stream, static_cast<int32_t>(state.Points.size()));
  for (const TPoint& p : state.Points) Put32(stream, p.X), Put32(stream, p.Y);
  Put32(stream, state.BoundsX1), Put32(stream, state.BoundsY1), Put32(stream, state.BoundsX2),
      Put32(stream, state.BoundsY2);
  Put8(stream, state.Selected);
  Put32(stream, state.LayerX), Put32(stream, state.LayerY);
  Put32(stream, mask.BitsPerPixel());
  Put32(stream, mask.X1()), Put32(stream, mask.Y1()), Put32(stream, mask.X2()), Put32(stream, mask.Y2());
  Put8(stream, mask.Full());
  // A mask without bits ends the record after the full flag.
  if (mask.Bits())
    stream.WriteBuffer(mask.Bits(), static_cast<int64_t>(mask.RowLength()) * mask.Height());
}

bool PxReadSelection(TStream& stream, TPxSelectionState& state, TPxMask& mask) {
  const int64_t start = stream.Position();
  try {
    TReader r(stream);
    int32_t w, h, n;
    if (!r.Get32(w) || !r.Get32(h) || !r.Get32(n)) throw 0;
    // Each point takes 8 bytes, so a count of 1000 needs 8000 bytes left. Testing this before the
    // resize keeps a corrupt count from causing a huge allocation.
    if (w < 0 || h < 0 || n < 0 || int64_t(n) * 8 > r.Left()) throw 0;
    TPxSelectionState s;
    s.Points.resize(static_cast<size_t>(n));
    for (TPoint& p : s.Points)
      if (!r.Get32(p.X) || !r.Get32(p.Y)) throw 0;
    int32_t v[4], lx, ly, bpp, box[4];
    for (int32_t& x : v)
      if (!r.Get32(x)) throw 0;
    s.BoundsX1 = v[0], s.BoundsY1 = v[1], s.BoundsX2 = v[2], s.BoundsY2 = v[3];
    bool full;
    if (!r.Get8(s.Selected) || !r.Get32(lx) || !r.Get32(ly) || !r.Get32(bpp)) throw 0;
    for (int32_t& x : box)
      if (!r.Get32(x)) throw 0;
    if (!r.Get8(full)) throw 0;
    s.LayerX = lx, s.LayerY = ly;
    if (bpp != 1 && bpp != 8) throw 0;
    // INT32_MAX as the left edge marks an empty box; its other three values are then ignored.
    const bool emptyBox = box[0] == INT32_MAX;
    if (!emptyBox && (box[0] < 0 || box[1] < 0 || box[0] > box[2] || box[1] > box[3] || box[2] >= w ||
                      box[3] >= h))
      throw 0;
    // Rows are padded to 4 bytes: 33 pixels at 1 bit give 64 / 32 = 2 words, or 8 bytes. The
    // 64-bit arithmetic also keeps the product with h from overflowing.
    const int64_t rowLen = w > 0 && h > 0 ? ((int64_t(w) * bpp + 31) / 32) * 4 : 0;
    if (rowLen * h > r.Left()) throw 0;
    TPxMask m;
    m.AllocateBits(w, h, bpp);
    if (m.Bits()) {
      if (int64_t(m.RowLength()) * m.Height() > r.Left()) throw 0;
      if (!r.Bytes(m.Bits(), int64_t(m.RowLength()) * m.Height())) throw 0;
    }
    if (!emptyBox) m.SetBoundingBox(box[0], box[1], box[2], box[3]);
    else if (m.Bits()) m.SyncBoundingBox();
    m.SetFull(full);
    // Everything read: take it over.
    mask.AllocateBits(w, h, bpp);
    if (m.Bits()) std::memcpy(mask.Bits(), m.Bits(), static_cast<size_t>(int64_t(m.RowLength()) * m.Height()));
    mask.SetBoundingBox(m.X1(), m.Y1(), m.X2(), m.Y2());
    mask.SetFull(full);
    state = std::move(s);
    return true;
  } catch (...) {
    try {
      // Seeking may throw too; the inner catch keeps the result a plain false.
      stream.SetPosition(start);
    } catch (...) {
    }
    return false;
  }
}
