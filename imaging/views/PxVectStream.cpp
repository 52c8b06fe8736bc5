// The layer's "PxV" stream (writer and reader) and the object undo
// snapshots kept in it.
//
// Layout: "PxV", version 77, the length from the magic to the end of the
// compressed part, the scale, the pool (each entry's count and, for a count
// above 0, its bitmap as PNG), then one zlib stream with the object count
// and every object in z-order. Texts are UTF-8 with their lengths in bytes;
// memo format indexes count characters.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/formats/PxDeflate.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/proc/PxBits.h"
#include "imaging/views/PxVectObjects.h"
#include "platform/core/Streams.h"

namespace {

// Turns a layer's objects and pooled bitmaps into bytes and back, and reuses those bytes for undo.
// Saving first compacts the pool, so a stored bitmap index is the entry's position in the stream.
// Loading parses into local objects and a local pool and replaces the layer's own only after the
// last check. WriteObject and ReadObject must handle the same fields in the same order, since
// nothing in the bytes names a field.
constexpr uint8_t StreamVersion = 77;
// Limits of what a stream may ask for.
constexpr int64_t MaxInflated = int64_t(256) << 20;
// Handles become indexes of the object array, so this bound keeps one large handle from growing
// the array beyond 1048576 slots.
constexpr int MaxHandle = 1 << 20;
constexpr int MaxPoolEntries = 1 << 16;

// Collects bytes in memory. Numbers go out low byte first whatever the machine's own order, so 77
// written by I32 becomes 4D 00 00 00; Bytes copies memory as it lies.
class TWriter {
public:
  std::vector<uint8_t> B;
  void U8(uint8_t v) { B.push_back(v); }
  void I32(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) B.push_back(static_cast<uint8_t>(u >> (8 * i)));
  }
  void F64(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) B.push_back(static_cast<uint8_t>(u >> (8 * i)));
  }
  void Bytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    B.insert(B.end(), b, b + n);
  }
  // A missing text and an empty one both become length 0, so the reader has to decide per field
  // which of the two it restores.
  void Str(const std::optional<std::string>& s) {
    I32(s ? static_cast<int32_t>(s->size()) : 0);
    if (s) Bytes(s->data(), s->size());
  }
  // The font travels as a raw image of TLogFont, so changing that struct's layout changes the
  // stream format.
  void Font(const std::optional<TLogFont>& f) {
    U8(f ? 1 : 0);
    if (f) Bytes(&*f, sizeof(TLogFont));
  }
};

// Reads what TWriter wrote, with a sticky failure flag: after the first fault Ok stays false, Pos
// stops moving and the number reads return 0. Callers can therefore read many fields and test Ok
// once, but must check a size before they allocate by it.
class TReader {
public:
  TReader(const uint8_t* p, size_t n) : P(p), N(n) {}
  const uint8_t* P;
  size_t N;
  size_t Pos = 0;
  bool Ok = true;
  size_t Left() const { return N - Pos; }
  bool Need(size_t n) {
    // Pos never passes N, so Left cannot wrap around, and comparing n with it avoids the overflow
    // that Pos + n could have.
    if (!Ok || n > Left()) Ok = false;
    return Ok;
  }
  uint8_t U8() {
    if (!Need(1)) return 0;
    return P[Pos++];
  }
  bool Flag() {
    const uint8_t v = U8();
    // A flag byte other than 0 or 1 means the reader is out of step with the data, so it counts as
    // a fault.
    if (v > 1) Ok = false;
    return v == 1;
  }
  int32_t I32() {
    if (!Need(4)) return 0;
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= uint32_t(P[Pos + i]) << (8 * i);
    Pos += 4;
    return static_cast<int32_t>(u);
  }
  double F64() {
    if (!Need(8)) return 0;
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= uint64_t(P[Pos + i]) << (8 * i);
    Pos += 8;
    double v;
    std::memcpy(&v, &u, 8);
    // Infinities and NaN are refused here, so no scale, angle, margin or curve point from a stream
    // can carry one into later arithmetic.
    if (!std::isfinite(v)) Ok = false;
    return v;
  }
  void Bytes(void* out, size_t n) {
    if (!Need(n)) return;
    std::memcpy(out, P + Pos, n);
    Pos += n;
  }
  // A length-prefixed text; 0 gives none when noneForEmpty.
  std::optional<std::string> Str(bool noneForEmpty) {
    const int32_t n = I32();
    // The sign is tested before the cast, because a negative length would turn into a huge size_t.
    if (n < 0 || !Need(static_cast<size_t>(n))) {
      Ok = false;
      return std::nullopt;
    }
    if (n == 0 && noneForEmpty) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(P + Pos), static_cast<size_t>(n));
    Pos += static_cast<size_t>(n);
    return s;
  }
  std::optional<TLogFont> Font() {
    if (!Flag()) return std::nullopt;
    TLogFont f;
    Bytes(&f, sizeof f);
    return f;
  }
};

// The length of the PNG file at p (up to its IEND chunk), 0 when it is not
// one that ends inside n bytes.
size_t PngLength(const uint8_t* p, size_t n) {
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (n < 8 || std::memcmp(p, sig, 8) != 0) return 0;
  size_t pos = 8;
  // A chunk is 4 length bytes, 4 type bytes, the data and 4 checksum bytes, hence the 12. After
  // the 8-byte signature, a 13-byte IHDR moves pos from 8 to 33.
  while (pos + 12 <= n) {
    const uint32_t len = (uint32_t(p[pos]) << 24) | (uint32_t(p[pos + 1]) << 16) | (uint32_t(p[pos + 2]) << 8) | p[pos + 3];
    // The loop condition guarantees that the subtraction does not go below zero; a chunk reaching
    // past the buffer ends the search.
    if (len > n - pos - 12) return 0;
    const bool iend = std::memcmp(p + pos + 4, "IEND", 4) == 0;
    pos += 12 + len;
    if (iend) return pos;
  }
  return 0;
}

// Writes the fields common to all kinds, then those of the object's own kind. An object without
// name, user data or kind fields takes 72 bytes. A field added here needs the same place in
// ReadObject, and a new StreamVersion so that older streams are refused rather than misread.
void WriteObject(TWriter& w, int h, const TPxVObject& o) {
  w.I32(h);
  w.I32(o.Left);
  w.I32(o.Top);
  w.I32(o.Right);
  w.I32(o.Bottom);
  w.U8(o.Kind);
  w.U8(o.KeepAspect ? 1 : 0);
  w.U8(o.SoftShadow.Enabled ? 1 : 0);
  w.F64(o.SoftShadow.Radius);
  w.I32(o.SoftShadow.OffsetX);
  w.I32(o.SoftShadow.OffsetY);
  w.I32(static_cast<int32_t>(o.Name.size()));
  w.Bytes(o.Name.data(), o.Name.size());
  w.I32(o.Tag);
  w.I32(o.PenColor);
  w.U8(o.PenStyle);
  w.I32(o.PenWidth);
  w.I32(o.BrushColor);
  w.U8(o.BrushStyle);
  w.U8(o.Style);
  w.I32(o.Transparency);
  w.U8(o.Highlight ? 1 : 0);
  w.I32(static_cast<int32_t>(o.UserData.size()));
  w.Bytes(o.UserData.data(), o.UserData.size());
  if (o.Kind == vokLineLabel) {
    w.I32(o.LabelBrushColor);
    w.U8(o.LabelBrushStyle);
    w.U8(o.LabelPosition);
  }
  if (o.Kind == vokLine || o.Kind == vokLineLabel) {
    w.U8(o.BeginShape);
    w.U8(o.EndShape);
    w.I32(o.ShapeWidth);
    w.I32(o.ShapeHeight);
  }
  if (o.Kind == vokArc) {
    w.F64(o.ArcStart);
    w.F64(o.ArcEnd);
  }
  if (o.Kind == vokBitmap) {
    w.I32(o.BitmapIndex);
    w.U8(o.BitmapBorder ? 1 : 0);
    w.Str(o.Text);
  }
  if (o.Kind == vokText || o.Kind == vokLineLabel) {
    w.U8(o.TextAlign);
    w.U8(o.TextAutoSize ? 1 : 0);
    w.Str(o.Text);
    w.Font(o.LogFont);
    w.I32(o.CurvePointCount());
    // The character angle is written only when there are curve points; without them the reader
    // keeps the record's default of -10.
    if (o.CurvePointCount() > 0) {
      for (int i = 0; i < 2 * o.CurvePointCount(); ++i) w.F64(o.CurvePoints[static_cast<size_t>(i)]);
      w.I32(o.CurveCharAngle);
    }
  }
  if (o.Kind == vokMemo) {
    w.Str(o.Text);
    w.Font(o.LogFont);
    w.U8(o.MemoFormatIndexes ? 1 : 0);
    if (o.MemoFormatIndexes) {
      // No index count is stored: the reader derives it from the text, so exactly one index per
      // code point must go out. A list that is too short is filled up with 0.
      const int n = o.Text ? PxUtf8Length(*o.Text) : 0;
      for (int i = 0; i < n; ++i)
        w.I32(i < static_cast<int>(o.MemoFormatIndexes->size()) ? (*o.MemoFormatIndexes)[static_cast<size_t>(i)] : 0);
    }
    w.I32(static_cast<int32_t>(o.MemoFormats.size()));
    for (const TPxCharFormat& f : o.MemoFormats) w.Bytes(&f, sizeof f);
    w.U8(o.MemoUniformFormat ? 1 : 0);
    w.U8(o.TextAutoSize ? 1 : 0);
    w.I32(o.MemoLineSpacing);
    w.I32(o.MemoBorderColor);
    w.U8(o.MemoBorderStyle);
    w.U8(o.TextAlign);
    w.I32(o.MemoLineHeight);
    w.U8(o.MemoHasBitmap ? 1 : 0);
    if (o.MemoHasBitmap) {
      w.I32(o.BitmapIndex);
      w.U8(o.BitmapBorder ? 1 : 0);
    }
    for (double m : o.MemoMargins) w.F64(m);
    w.U8(o.MemoTextBrushStyle);
  }
  // This flag belongs to every kind but sits between the memo fields and those of rulers,
  // polylines and angles; moving it would break the order.
  w.U8(o.TextEditable ? 1 : 0);
  if (o.Kind == vokRuler) {
    w.U8(o.RulerUnit);
    w.U8(o.RulerType);
    w.Font(o.LogFont);
  }
  if (o.Kind == vokPolyline) {
    w.I32(static_cast<int32_t>(o.PolyPoints.size()));
    for (const TPoint& p : o.PolyPoints) {
      w.I32(p.X);
      w.I32(p.Y);
    }
    for (int32_t v : o.PolyBase) w.I32(v);
    w.U8(o.PolyClosed ? 1 : 0);
  }
  if (o.Kind == vokAngle) {
    for (const TPoint& p : o.AnglePoints) {
      w.I32(p.X);
      w.I32(p.Y);
    }
    w.Font(o.LogFont);
  }
}

// Reads one object; false on any fault. Bitmap indexes are checked by the
// caller against the pool.
bool ReadObject(TReader& r, int& h, TPxVObject& o) {
  h = r.I32();
  o.Left = r.I32();
  o.Top = r.I32();
  o.Right = r.I32();
  o.Bottom = r.I32();
  o.Kind = r.U8();
  // The kind decides which fields follow, so an unknown one has to stop the reading at once.
  if (o.Kind >= PxVObjectKindCount) return false;
  o.KeepAspect = r.Flag();
  o.SoftShadow.Enabled = r.Flag();
  o.SoftShadow.Radius = r.F64();
  o.SoftShadow.OffsetX = r.I32();
  o.SoftShadow.OffsetY = r.I32();
  o.Name = r.Str(false).value_or(std::string());
  o.Tag = r.I32();
  o.PenColor = r.I32();
  o.PenStyle = r.U8();
  o.PenWidth = r.I32();
  o.BrushColor = r.I32();
  o.BrushStyle = r.U8();
  o.Style = r.U8();
  o.Transparency = r.I32();
  o.Highlight = r.Flag();
  const int32_t ud = r.I32();
  // Checked before the copy, because the pointers below are used directly and not through a
  // checked read.
  if (ud < 0 || !r.Need(static_cast<size_t>(ud))) return false;
  o.UserData.assign(r.P + r.Pos, r.P + r.Pos + ud);
  r.Pos += static_cast<size_t>(ud);
  // Only bitmap objects and memos with a bitmap store an index; for the other kinds -1 tells the
  // caller there is nothing to check.
  o.BitmapIndex = -1;
  if (o.Kind == vokLineLabel) {
    o.LabelBrushColor = r.I32();
    o.LabelBrushStyle = r.U8();
    o.LabelPosition = r.U8();
  }
  if (o.Kind == vokLine || o.Kind == vokLineLabel) {
    o.BeginShape = r.U8();
    o.EndShape = r.U8();
    o.ShapeWidth = r.I32();
    o.ShapeHeight = r.I32();
  }
  if (o.Kind == vokArc) {
    o.ArcStart = r.F64();
    o.ArcEnd = r.F64();
  }
  if (o.Kind == vokBitmap) {
    o.BitmapIndex = r.I32();
    o.BitmapBorder = r.Flag();
    o.Text = r.Str(true);
  }
  if (o.Kind == vokText || o.Kind == vokLineLabel) {
    o.TextAlign = r.U8();
    o.TextAutoSize = r.Flag();
    // An empty text stays present as an empty string here, while bitmap and memo objects get no
    // text at all for length 0.
    o.Text = r.Str(false);
    o.LogFont = r.Font();
    const int32_t n = r.I32();
    // Each curve point is two doubles, 16 bytes. Testing this first keeps a false count from
    // causing a large allocation.
    if (n < 0 || !r.Need(static_cast<size_t>(n) * 16)) return false;
    if (n > 0) {
      o.CurvePoints.resize(static_cast<size_t>(n) * 2);
      for (double& d : o.CurvePoints) d = r.F64();
      o.CurveCharAngle = r.I32();
    }
  }
  if (o.Kind == vokMemo) {
    o.Text = r.Str(true);
    o.LogFont = r.Font();
    const int len = o.Text ? PxUtf8Length(*o.Text) : 0;
    if (r.Flag()) {
      if (!r.Need(static_cast<size_t>(len) * 4)) return false;
      // One element more than the text has characters, the last staying 0: a text of 3 characters
      // gives 4 elements. The writer leaves this extra one out.
      std::vector<int32_t> ix(static_cast<size_t>(len) + 1, 0);
      for (int i = 0; i < len; ++i) ix[static_cast<size_t>(i)] = r.I32();
      o.MemoFormatIndexes = std::move(ix);
    }
    const int32_t fc = r.I32();
    if (fc < 0 || !r.Need(static_cast<size_t>(fc) * sizeof(TPxCharFormat))) return false;
    o.MemoFormats.resize(static_cast<size_t>(fc));
    for (TPxCharFormat& f : o.MemoFormats) r.Bytes(&f, sizeof f);
    if (o.MemoFormatIndexes) {
      // Every index must name a format that was read, so a text with indexes but no formats is
      // refused.
      for (int i = 0; i < len; ++i) {
        const int32_t ix = (*o.MemoFormatIndexes)[static_cast<size_t>(i)];
        if (ix < 0 || ix >= fc) return false;
      }
      // The stored RefCount values are not relied on; they are counted again from the indexes just
      // checked.
      PxRecountMemoFormats(o.MemoFormats, *o.MemoFormatIndexes, len);
    }
    o.MemoUniformFormat = r.Flag();
    o.TextAutoSize = r.Flag();
    o.MemoLineSpacing = r.I32();
    o.MemoBorderColor = r.I32();
    o.MemoBorderStyle = r.U8();
    o.TextAlign = r.U8();
    o.MemoLineHeight = r.I32();
    o.MemoHasBitmap = r.Flag();
    if (o.MemoHasBitmap) {
      o.BitmapIndex = r.I32();
      o.BitmapBorder = r.Flag();
    }
    for (double& m : o.MemoMargins) m = r.F64();
    o.MemoTextBrushStyle = r.U8();
  }
  o.TextEditable = r.Flag();
  if (o.Kind == vokRuler) {
    o.RulerUnit = r.U8();
    o.RulerType = r.U8();
    o.LogFont = r.Font();
  }
  if (o.Kind == vokPolyline) {
    const int32_t n = r.I32();
    if (n < 0 || !r.Need(static_cast<size_t>(n) * 8)) return false;
    o.PolyPoints.resize(static_cast<size_t>(n));
    for (TPoint& p : o.PolyPoints) {
      p.X = r.I32();
      p.Y = r.I32();
    }
    for (int32_t& v : o.PolyBase) v = r.I32();
    o.PolyClosed = r.Flag();
  }
  if (o.Kind == vokAngle) {
    for (TPoint& p : o.AnglePoints) {
      p.X = r.I32();
      p.Y = r.I32();
    }
    o.LogFont = r.Font();
  }
  // Catches any failed read above that only cleared Ok and went on with zeros.
  return r.Ok;
}

}  // namespace

// Closes the gaps in the pool and renumbers the template and all records to match. With entries A,
// empty, B the map is 0, -1, 1, so an object using index 2 then uses 1. Counts move along with
// their entries, and the bitmaps stay at the same address because only their owning pointers move.
void TPxVectCore::CompactPool() {
  std::vector<int> map(FPool.size(), -1);
  std::vector<PoolEntry> kept;
  for (size_t i = 0; i < FPool.size(); ++i) {
    if (!FPool[i].Bitmap) continue;
    map[i] = static_cast<int>(kept.size());
    kept.push_back(std::move(FPool[i]));
  }
  FPool = std::move(kept);
  auto remap = [&](TPxVObject& o) {
    if (o.BitmapIndex >= 0 && o.BitmapIndex < static_cast<int>(map.size())) o.BitmapIndex = map[static_cast<size_t>(o.BitmapIndex)];
    else o.BitmapIndex = -1;
  };
  remap(FTemplate);
  for (auto& o : FObjects)
    if (o) remap(*o);
}

void TPxVectCore::SaveObjectsToStream(TStream& stream) {
  PxFormatsInitialize();
  // Saving therefore renumbers the live layer too: a pool index held across a save may no longer
  // fit.
  CompactPool();
  const int64_t start = stream.Position();
  TWriter head;
  head.Bytes("PxV", 3);
  head.U8(StreamVersion);
  // Placeholder for the length, which is known only at the end.
  head.I32(0);
  head.F64(FScale);
  head.I32(static_cast<int32_t>(FPool.size()));
  stream.WriteBuffer(head.B.data(), static_cast<int64_t>(head.B.size()));
  for (size_t i = 0; i < FPool.size(); ++i) {
    // The template is not part of the stream, so its use is taken off. An entry used by the
    // template alone is written as count 0 without a picture, but keeps its place so that later
    // indexes still fit.
    const int count = FPool[i].Count - (static_cast<int>(i) == FTemplate.BitmapIndex ? 1 : 0);
    TWriter w;
    w.I32(count);
    stream.WriteBuffer(w.B.data(), 4);
    if (count > 0) {
      TImagoIO io;
      io.SetAttachedBitmap(FPool[i].Bitmap.get());
      io.SaveToStreamFormat(stream, ioPNG);
      if (!io.LastError().empty()) throw Exception("annotation bitmap not written: " + io.LastError());
    }
  }
  TWriter objs;
  // The reader expects exactly this many objects, so the z-order must hold live handles only.
  objs.I32(static_cast<int32_t>(FZOrder.size()));
  for (int h : FZOrder)
    if (const TPxVObject* o = Obj(h)) WriteObject(objs, h, *o);
  {
    TZCompressionStream z(stream, 2);
    z.WriteBuffer(objs.B.data(), static_cast<int64_t>(objs.B.size()));
    z.Finish();
  }
  const int64_t end = stream.Position();
  const int64_t len = end - start;
  TWriter lw;
  lw.I32(static_cast<int32_t>(std::min<int64_t>(len, INT32_MAX)));
  // The length field follows three magic bytes and the version byte. The stream must be seekable,
  // and the position is then put back behind the data so the caller can append more.
  stream.Seek(start + 4, soBeginning);
  stream.WriteBuffer(lw.B.data(), 4);
  stream.Seek(end, soBeginning);
}

bool TPxVectCore::LoadObjectsFromStream(TStream& stream) {
  PxFormatsInitialize();
  const int64_t start = stream.Position();
  const int64_t avail = stream.Size() - start;
  // The fixed head is 3 + 1 + 4 + 8 + 4 = 20 bytes, up to and including the pool count.
  if (avail < 20) return false;
  uint8_t head[8];
  if (stream.Read(head, 8) != 8) return false;
  if (std::memcmp(head, "PxV", 3) != 0 || head[3] != StreamVersion) return false;
  const int64_t len = int64_t(uint32_t(head[4]) | uint32_t(head[5]) << 8 | uint32_t(head[6]) << 16 | uint32_t(head[7]) << 24);
  if (len < 20 || len > avail) return false;
  std::vector<uint8_t> data(static_cast<size_t>(len));
  // The head is copied in as well, so offsets in data equal offsets from the stream's start and
  // reading resumes at 8.
  std::memcpy(data.data(), head, 8);
  if (stream.Read(data.data() + 8, len - 8) != len - 8) {
    stream.Seek(start, soBeginning);
    return false;
  }
  // Faults from here on put the position back where the stream began, so the caller can try
  // something else with it.
  auto fail = [&] {
    stream.Seek(start, soBeginning);
    return false;
  };
  TReader r(data.data(), data.size());
  r.Pos = 8;
  const double scale = r.F64();
  const int32_t poolCount = r.I32();
  // Each pool entry takes at least its 4-byte count, which bounds the allocation below by the data
  // really present.
  if (!r.Ok || poolCount < 0 || poolCount > MaxPoolEntries || static_cast<size_t>(poolCount) * 4 > r.Left()) return fail();
  std::vector<PoolEntry> pool(static_cast<size_t>(poolCount));
  for (auto& e : pool) {
    const int32_t count = r.I32();
    if (!r.Ok || count < 0) return fail();
    // The slot stays empty but still counts, so the stored bitmap indexes need no translation.
    if (count == 0) continue;
    // The stream holds no size for a picture; its end is found by walking the PNG chunks, and the
    // next entry starts there.
    const size_t n = PngLength(r.P + r.Pos, r.Left());
    if (n == 0) return fail();
    auto b = std::make_unique<TPxBitmap>();
    TImagoIO io;
    io.SetAttachedBitmap(b.get());
    try {
      io.LoadFromBuffer(r.P + r.Pos, static_cast<int64_t>(n), ioPNG);
    } catch (const std::exception&) {
      return fail();
    }
    if (!io.LastError().empty() || b->IsEmpty()) return fail();
    r.Pos += n;
    e.Bitmap = std::move(b);
  }
  std::vector<uint8_t> objs;
  try {
    objs = InflateToBuffer(r.P + r.Pos, static_cast<int64_t>(r.Left()), 0, MaxInflated);
  } catch (const std::exception&) {
    return fail();
  }
  if (static_cast<int64_t>(objs.size()) >= MaxInflated) return fail();
  TReader o(objs.data(), objs.size());
  const int32_t count = o.I32();
  // Every object takes more than 40 bytes.
  if (!o.Ok || count < 0 || static_cast<size_t>(count) > o.Left() / 40 + 1) return fail();
  std::vector<std::unique_ptr<TPxVObject>> objects;
  std::vector<int> zorder;
  for (int i = 0; i < count; ++i) {
    auto rec = std::make_unique<TPxVObject>();
    int h = -1;
    if (!ReadObject(o, h, *rec)) return fail();
    if (h < 0 || h >= MaxHandle) return fail();
    // Each record returns to the index it had when saved, so handles survive a save and load, and
    // removed ones stay as empty slots.
    if (static_cast<size_t>(h) >= objects.size()) objects.resize(static_cast<size_t>(h) + 1);
    if (objects[static_cast<size_t>(h)]) return fail();  // handles are unique
    if (rec->BitmapIndex != -1) {
      // An index must hit an entry whose picture was read; an entry with count 0 does not qualify.
      if (rec->BitmapIndex < 0 || rec->BitmapIndex >= poolCount || !pool[static_cast<size_t>(rec->BitmapIndex)].Bitmap)
        return fail();
    }
    objects[static_cast<size_t>(h)] = std::move(rec);
    zorder.push_back(h);
  }
  // Leftover bytes mean that count and contents disagree, so the stream is refused.
  if (!o.Ok || o.Left() != 0) return fail();
  // The whole stream checked out: it replaces the layer's objects.
  CloseTextEditor();
  // The template outlives the load, but its bitmap belongs to the pool about to be replaced, so a
  // copy is taken first.
  std::unique_ptr<TPxBitmap> templ;
  if (TPxBitmap* t = PoolBitmap(FTemplate.BitmapIndex)) {
    templ = std::make_unique<TPxBitmap>();
    templ->Assign(t);
  }
  FObjects = std::move(objects);
  FZOrder = std::move(zorder);
  FSelection.clear();
  FEditedObject = -1;
  FPool = std::move(pool);
  // The stored counts only told whether a picture follows. The real ones are counted from the
  // loaded records, so a wrong number in the stream cannot upset later releases.
  for (auto& e : FPool) e.Count = 0;
  for (auto& rec : FObjects)
    if (rec && rec->BitmapIndex >= 0) ++FPool[static_cast<size_t>(rec->BitmapIndex)].Count;
  // Entries no object uses are free again.
  for (auto& e : FPool)
    if (e.Count == 0) e.Bitmap.reset();
  // The old index refers to the pool that is gone; it must not be used before the copy has found
  // its new entry.
  FTemplate.BitmapIndex = -1;
  if (templ) {
    int found = -1;
    if (FShareBitmaps)
      for (int i = static_cast<int>(FPool.size()) - 1; i >= 0 && found < 0; --i)
        if (FPool[static_cast<size_t>(i)].Bitmap && BitmapsEqual(FPool[static_cast<size_t>(i)].Bitmap.get(), templ.get()))
          found = i;
    // Without sharing, or with no equal picture in the new pool, the copy gets an entry of its
    // own.
    if (found < 0) {
      found = FreePoolEntry();
      FPool[static_cast<size_t>(found)].Bitmap = std::move(templ);
    }
    // The template counts as a user like any object; the writer subtracts this use again.
    ++FPool[static_cast<size_t>(found)].Count;
    FTemplate.BitmapIndex = found;
  }
  FScale = scale;
  // Fired last, when objects, pool, counts and scale fit together, because a handler may already
  // work on the layer.
  DoVectorialChanged();
  Refresh();
  return true;
}

// ---------------------------------------------------------------- undo

void TPxVectCore::SaveObjectsUndo() {
  // The snapshot is made before older ones are dropped, so if writing throws, the undo list is
  // still whole. With limit 3 and 3 snapshots, the oldest goes and the new one makes 3 again; the
  // loop also trims a list left too long by a lowered limit.
  auto s = std::make_unique<TMemoryStream>();
  SaveObjectsToStream(*s);
  while (static_cast<int>(FUndo.size()) >= FObjUndoLimit && !FUndo.empty()) FUndo.erase(FUndo.begin());
  FUndo.push_back(std::move(s));
}

void TPxVectCore::DropLastObjectsUndo() {
  if (!FUndo.empty()) FUndo.pop_back();
}

void TPxVectCore::ClearObjectsUndo() {
  FUndo.clear();
  // Also drops the snapshot of a press still in progress, so its release adds nothing to the
  // cleared list.
  FPressSnapshot.reset();
}

bool TPxVectCore::UndoObjects() {
  if (FUndo.empty()) return false;
  // Taken off the list before loading, so the snapshot is used up even if it does not read back,
  // and handlers fired by the load see the list without it.
  std::unique_ptr<TMemoryStream> s = std::move(FUndo.back());
  FUndo.pop_back();
  s->SetPosition(0);
  return LoadObjectsFromStream(*s);
}

void TPxVectCore::BeginObjectsEdit() {
  // Both are reset even without auto undo, so nothing from an earlier press can reach this
  // release.
  FChangedSincePress = false;
  FPressSnapshot.reset();
  if (!FObjAutoUndo) return;
  FPressSnapshot = std::make_unique<TMemoryStream>();
  SaveObjectsToStream(*FPressSnapshot);
}

void TPxVectCore::EndObjectsEdit() {
  if (!FPressSnapshot) return;
  if (FChangedSincePress) {
    while (static_cast<int>(FUndo.size()) >= FObjUndoLimit && !FUndo.empty()) FUndo.erase(FUndo.begin());
    // The snapshot shows the state before the edit, which is what undo has to restore.
    FUndo.push_back(std::move(FPressSnapshot));
  }
  // Discards the snapshot when nothing changed; after the move above the pointer is already empty.
  FPressSnapshot.reset();
}
