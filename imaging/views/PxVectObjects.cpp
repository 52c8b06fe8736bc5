// Object storage, accessors, the bitmap pool, copies and turning of the
// annotation layer (see PxVectObjects.h).
#include "imaging/views/PxVectObjects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/model/PxBitmap.h"
#include "imaging/proc/ImagoProc.h"
#include "imaging/proc/PxBits.h"
#include "platform/core/Graphics.h"
#include "platform/core/Streams.h"

namespace {

// Each axis is swapped on its own, so (30, 5, 10, 20) becomes (10, 5, 30, 20) and an already
// ordered rectangle is left alone.
void OrderRect(int32_t& l, int32_t& t, int32_t& r, int32_t& b) {
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
}

// For these kinds the order of the two corners carries meaning. Sorting each axis would turn the
// line from (0, 10) to (10, 0) into one from (0, 0) to (10, 10).
bool KeepsRectUnordered(uint8_t kind) {
  return kind == vokLine || kind == vokRuler || kind == vokPolyline || kind == vokLineLabel;
}

// Other kinds may still hold a BitmapIndex (the template does), but AddObjectFrom and CopyObjectTo
// carry a bitmap over only where this is true.
bool UsesPoolBitmap(const TPxVObject& o) { return o.Kind == vokBitmap || (o.Kind == vokMemo && o.MemoHasBitmap); }

// Rounding to the nearest integer, halves to even.
int RoundEven(double v) {
  // NaN and infinities give 0, and the clamp below keeps the cast to int within range. In the
  // default rounding mode 2.5 gives 2 and 3.5 gives 4.
  if (!std::isfinite(v)) return 0;
  v = std::clamp(v, -2147483000.0, 2147483000.0);
  return static_cast<int>(std::nearbyint(v));
}

}  // namespace

// ---------------------------------------------------------------- formats

std::string TPxCharFormat::Name() const {
  // FaceName is a length-prefixed string: byte 0 holds the length, the characters start at byte 1,
  // and no terminating zero is relied on.
  return std::string(reinterpret_cast<const char*>(FaceName + 1), FaceName[0]);
}

// The length has to fit in one byte, so longer names are cut to 255 bytes. The whole array is
// zeroed first, so that no tail of a longer earlier name is left to upset a bytewise comparison.
void TPxCharFormat::SetName(const std::string& name) {
  std::memset(FaceName, 0, sizeof FaceName);
  const size_t n = std::min<size_t>(name.size(), 255);
  FaceName[0] = static_cast<uint8_t>(n);
  std::memcpy(FaceName + 1, name.data(), n);
}

// Compares the raw bytes 4 to 279 and leaves out the first four. The result depends on the memory
// layout of the structure, so moving, adding or resizing fields means revisiting both numbers
// here.
bool TPxCharFormat::SameAs(const TPxCharFormat& other) const {
  return std::memcmp(reinterpret_cast<const uint8_t*>(this) + 4, reinterpret_cast<const uint8_t*>(&other) + 4, 276) ==
         0;
}

// ---------------------------------------------------------------- text helpers

std::u32string PxUtf8ToU32(const std::string& s) {
  std::u32string out;
  // A code point takes at least one byte, so the byte count is an upper bound and the string does
  // not grow again.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    // n is the number of continuation bytes that must follow the lead byte, and cp starts with the
    // lead byte's payload bits. For C3 A9, cp starts as 3 with n = 1, and the loop makes it (3 <<
    // 6) | 0x29 = 0xE9.
    int n = 0;
    char32_t cp;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      n = 3;
    } else {
      // A stray continuation byte or an impossible lead byte yields one replacement character and
      // uses up one byte.
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    // The last byte needed is at i + n, so a sequence cut off by the end of the string is refused
    // before anything past it is read.
    bool ok = i + static_cast<size_t>(n) < s.size();
    for (int k = 1; ok && k <= n; ++k) {
      const uint8_t cc = static_cast<uint8_t>(s[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (cc & 0x3F);
    }
    // Only the lead byte is skipped, so decoding resumes at the very next byte and a good
    // character after a broken sequence is not swallowed.
    if (!ok) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    out.push_back(cp);
    i += n + 1;
  }
  return out;
}

// Picks the shortest form for each code point. U+20AC falls in the three-byte range and becomes E2
// 82 AC.
std::string PxU32ToUtf8(const std::u32string& s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) {
    // Surrogates and values above 0x10FFFF have no UTF-8 form, so they are written as the
    // replacement character.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Counts code points, not bytes, with each replacement character counting as one. Memo format
// indexes are kept per code point, so they must be sized with this and not with size().
int PxUtf8Length(const std::string& s) { return static_cast<int>(PxUtf8ToU32(s).size()); }

// Rebuilds the counts from nothing and repairs indexes on the way. With two formats, indexes {0,
// 1, 5, 0} and textLength 3, the 5 becomes 0 and the counts end as 2 and 1; the fourth index lies
// past the text and is not counted.
void PxRecountMemoFormats(std::vector<TPxCharFormat>& formats, std::vector<int32_t>& indexes, int textLength) {
  for (auto& f : formats) f.RefCount = 0;
  const int n = std::min<int>(textLength, static_cast<int>(indexes.size()));
  for (int i = 0; i < n; ++i) {
    int32_t& ix = indexes[static_cast<size_t>(i)];
    if (ix < 0 || ix >= static_cast<int32_t>(formats.size())) ix = 0;
    // With no formats at all, the out-of-range test above has already set the index to 0, and
    // there is nothing to count.
    if (!formats.empty()) ++formats[static_cast<size_t>(ix)].RefCount;
  }
}

namespace {

// The icon pictures are drawn per pixel in unit coordinates (u, v from 0 to
// 1 across the picture), so that any size keeps the shape.
enum class TIconKind { Application, Hand, Question, Exclamation, Asterisk, WinLogo };

// Accepts the resource name in either letter case or its decimal number as text. kind is written
// only on success, so a caller must look at the result first.
bool IconKindByName(const std::string& name, TIconKind& kind) {
  std::string n;
  for (char c : name) n += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  static const struct {
    const char* Name;
    const char* Number;
    TIconKind Kind;
  } names[] = {
      {"IDI_APPLICATION", "32512", TIconKind::Application}, {"IDI_HAND", "32513", TIconKind::Hand},
      {"IDI_ERROR", "", TIconKind::Hand},                   {"IDI_QUESTION", "32514", TIconKind::Question},
      {"IDI_EXCLAMATION", "32515", TIconKind::Exclamation}, {"IDI_WARNING", "", TIconKind::Exclamation},
      {"IDI_ASTERISK", "32516", TIconKind::Asterisk},       {"IDI_INFORMATION", "", TIconKind::Asterisk},
      {"IDI_WINLOGO", "32517", TIconKind::WinLogo},
  };
  // An entry with an empty Number is matched by name alone; without that test an empty name would
  // match it.
  for (const auto& e : names)
    if (n == e.Name || (*e.Number && n == e.Number)) {
      kind = e.Kind;
      return true;
    }
  return false;
}

struct TIconRGB {
  uint8_t R, G, B;
};

bool InDisc(double u, double v, double cu, double cv, double r) {
  return (u - cu) * (u - cu) + (v - cv) * (v - cv) <= r * r;
}

bool InBox(double u, double v, double u1, double v1, double u2, double v2) {
  return u >= u1 && u <= u2 && v >= v1 && v <= v2;
}

// The tests run from the detail on top to the background, and the first that holds decides the
// colour. Changing their order changes the picture. White also serves as the surround outside the
// shape.
TIconRGB IconPixel(TIconKind kind, double u, double v) {
  const TIconRGB white{255, 255, 255}, black{0, 0, 0}, blue{0x20, 0x50, 0xD0};
  switch (kind) {
    case TIconKind::Application:
      if (u < 0.06 || u > 0.94 || v < 0.1 || v > 0.9) return white;
      // Draws the left, right and bottom frame. The top needs none, because the title band below v
      // = 0.28 covers it.
      if (u < 0.1 || u > 0.9 || v > 0.86) return black;
      return v < 0.28 ? TIconRGB{0x00, 0x00, 0x80} : white;
    case TIconKind::Hand: {
      const double du = u - 0.5, dv = v - 0.5;
      if (!InDisc(u, v, 0.5, 0.5, 0.48)) return white;
      // Comparing |du| with |dv| catches both diagonals in one test, which gives the cross. The
      // limit on |du| sets the length of its arms.
      if (std::fabs(std::fabs(du) - std::fabs(dv)) < 0.085 && std::fabs(du) < 0.27) return white;
      return {0xD0, 0x20, 0x20};
    }
    case TIconKind::Question: {
      if (!InDisc(u, v, 0.5, 0.5, 0.48)) return white;
      // The hook: a ring over the upper half and the right side, the stem
      // below it, and the dot.
      const double du = u - 0.5, dv = v - 0.36, r = std::sqrt(du * du + dv * dv);
      // The last condition leaves out the lower left quarter of the ring, which opens it into a
      // hook.
      const bool ring = r >= 0.11 && r <= 0.19 && (dv <= 0 || du >= 0);
      const bool stem = InBox(u, v, 0.46, 0.5, 0.54, 0.64);
      if (ring || stem || InDisc(u, v, 0.5, 0.76, 0.06)) return white;
      return blue;
    }
    case TIconKind::Exclamation: {
      // A triangle from the apex (0.5, 0.06) to the base at v = 0.92.
      const double half = (v - 0.06) / 0.86 * 0.46;
      if (v < 0.06 || v > 0.92 || std::fabs(u - 0.5) > half) return white;
      if (InBox(u, v, 0.45, 0.32, 0.55, 0.66) || InDisc(u, v, 0.5, 0.79, 0.055)) return black;
      return {0xF0, 0xD0, 0x20};
    }
    case TIconKind::Asterisk:
      if (!InDisc(u, v, 0.5, 0.5, 0.48)) return white;
      if (InDisc(u, v, 0.5, 0.28, 0.07) || InBox(u, v, 0.44, 0.4, 0.56, 0.76)) return white;
      return blue;
    case TIconKind::WinLogo:
      // Four panes, with the strip from 0.47 to 0.53 on both axes left white as the gap between
      // them.
      if (InBox(u, v, 0.08, 0.08, 0.47, 0.47)) return {0xE0, 0x30, 0x20};
      if (InBox(u, v, 0.53, 0.08, 0.92, 0.47)) return {0x30, 0xB0, 0x30};
      if (InBox(u, v, 0.08, 0.53, 0.47, 0.92)) return {0x20, 0x60, 0xE0};
      if (InBox(u, v, 0.53, 0.53, 0.92, 0.92)) return {0xF0, 0xC0, 0x10};
      return white;
  }
  return white;
}

}  // namespace

// The caller owns the result, and an unknown name gives null. Width and height are treated
// separately: zero or less means 32, and anything above 1024 is cut to 1024.
std::unique_ptr<TPxBitmap> PxMakeSystemIconBitmap(const std::string& name, int width, int height) {
  TIconKind kind;
  if (!IconKindByName(name, kind)) return nullptr;
  const int w = width > 0 ? std::min(width, 1024) : 32, h = height > 0 ? std::min(height, 1024) : 32;
  auto b = std::make_unique<TPxBitmap>(w, h, px24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int x = 0; x < w; ++x) {
      // Samples at the pixel centre, so the picture stays symmetric: at width 32 the first column
      // is at u = 0.015625 and the last equally far from 1.
      const TIconRGB c = IconPixel(kind, (x + 0.5) / w, (y + 0.5) / h);
      // The bytes in a row run blue, green, red, whatever the name of the pixel format suggests.
      row[3 * x] = c.B;
      row[3 * x + 1] = c.G;
      row[3 * x + 2] = c.R;
    }
  }
  return b;
}

std::unique_ptr<TPxBitmap> PxMakeHandIconBitmap(int size) { return PxMakeSystemIconBitmap("IDI_HAND", size, size); }

// ---------------------------------------------------------------- draw area

int TPxVectDrawArea::ToX(double x) const {
  // A MapX callback replaces zoom and origin entirely and is given the whole coordinate at or
  // below x. The clamp keeps the cast to int defined for huge values.
  if (MapX) return MapX(static_cast<int>(std::clamp(std::floor(x), -2e9, 2e9)));
  // With zoom 1.5 and origin 10, x = 7 gives 20.5, which rounds to the even 20.
  return RoundEven(x * ZoomX + OriginX);
}
int TPxVectDrawArea::ToY(double y) const {
  if (MapY) return MapY(static_cast<int>(std::clamp(std::floor(y), -2e9, 2e9)));
  return RoundEven(y * ZoomY + OriginY);
}

// ---------------------------------------------------------------- core

TPxVectCore::TPxVectCore() { InitTemplate(); }

TPxVectCore::~TPxVectCore() = default;

TFont TPxVectCore::TemplateFont() const {
  TFont f;
  f.Name = "Arial";
  return f;
}

// Resets the template and the whole pool. Clearing the pool makes the BitmapIndex of any stored
// object meaningless, so this belongs before objects exist, as in the constructor.
void TPxVectCore::InitTemplate() {
  FTemplate = TPxVObject();
  const TFont f = TemplateFont();
  // Text colour is kept in PenColor, since the logical font has no place for it; SetObjFont does
  // the same.
  FTemplate.PenColor = f.Color;
  FTemplate.LogFont = f.ToLogFont();
  FTemplate.RulerUnit = FMUnit;
  FPool.clear();
  PoolEntry e;
  e.Bitmap = PxMakeHandIconBitmap(64);
  // The template is itself a user of entry 0 and holds one count on it, so objects that share the
  // picture and are later removed do not free it.
  e.Count = 1;
  FPool.push_back(std::move(e));
  FTemplate.BitmapIndex = 0;
}

// Turns a handle into an object: -1 is the template, -2 the last slot, and anything else a
// position in FObjects. Removed objects leave an empty slot, so null is a normal answer. With no
// objects, -2 becomes -1 only after the template test and gives null, not the template.
TPxVObject* TPxVectCore::Obj(int h) {
  if (h == -1) return &FTemplate;
  if (h == -2) h = static_cast<int>(FObjects.size()) - 1;
  if (h < 0 || h >= static_cast<int>(FObjects.size())) return nullptr;
  return FObjects[static_cast<size_t>(h)].get();
}

// The cast is only there to share the lookup, which changes nothing.
const TPxVObject* TPxVectCore::Obj(int h) const { return const_cast<TPxVectCore*>(this)->Obj(h); }

// Sets the unit for objects still to be made through the template; stored objects keep their own
// RulerUnit.
void TPxVectCore::SetMUnit(TPxUnits unit) {
  FMUnit = unit;
  FTemplate.RulerUnit = unit;
  Refresh();
}

void TPxVectCore::SetZoomObjectsWidth(bool v) {
  FZoomObjectsWidth = v;
  Refresh();
}

void TPxVectCore::SetBitmapResampleFilter(TResampleFilter f) {
  FBitmapResampleFilter = f;
  Refresh();
}

void TPxVectCore::SetObjAntialias(bool v) {
  if (FObjAntialias == v) return;
  FObjAntialias = v;
  Refresh();
}

void TPxVectCore::SetScale(double scale) {
  FScale = scale;
  Refresh();
}

void TPxVectCore::SetAntialiasedDrawing(bool v) {
  FAlphaDrawing = v;
  Refresh();
}

// Clears FChangedOnce before calling the handler, so the next DoVectorialChangedOnce reports
// again.
void TPxVectCore::DoVectorialChanged() {
  FChangedSincePress = true;
  FChangedOnce = false;
  if (OnVectorialChanged) OnVectorialChanged(this);
}

// Reports the first of a run of changes and stays quiet until DoVectorialChanged ends the run.
void TPxVectCore::DoVectorialChangedOnce() {
  if (FChangedOnce) return;
  if (OnVectorialChanged) OnVectorialChanged(this);
  FChangedOnce = true;
}

// ---------------------------------------------------------------- pool

TPxBitmap* TPxVectCore::PoolBitmap(int i) const {
  // The pool keeps ownership of the returned bitmap. A freed slot gives null just like an index
  // out of range.
  if (i < 0 || i >= static_cast<int>(FPool.size())) return nullptr;
  return FPool[static_cast<size_t>(i)].Bitmap.get();
}

int TPxVectCore::PoolRefCount(int i) const {
  if (i < 0 || i >= static_cast<int>(FPool.size())) return 0;
  return FPool[static_cast<size_t>(i)].Count;
}

// Gives back one use of an entry. The last use frees the bitmap but leaves the slot in place,
// because objects refer to entries by position and erasing one would shift the others.
void TPxVectCore::ReleasePoolEntry(int index) {
  if (index < 0 || index >= static_cast<int>(FPool.size())) return;
  PoolEntry& e = FPool[static_cast<size_t>(index)];
  if (!e.Bitmap) return;
  if (e.Count <= 1) {
    e.Bitmap.reset();
    e.Count = 0;
  } else {
    --e.Count;
  }
}

// Reuses the first empty slot or appends one. The slot is not marked as taken: the caller must put
// a bitmap in and set Count before asking again, or it gets the same slot. Appending can move
// FPool, so no reference to an entry may be held across this call.
int TPxVectCore::FreePoolEntry() {
  for (size_t i = 0; i < FPool.size(); ++i)
    if (!FPool[i].Bitmap) return static_cast<int>(i);
  FPool.emplace_back();
  return static_cast<int>(FPool.size()) - 1;
}

bool TPxVectCore::SetObjBitmapFromIcon(int h, const std::string& iconName, int width, int height) {
  if (!Obj(h)) return false;
  std::unique_ptr<TPxBitmap> icon = PxMakeSystemIconBitmap(iconName, width, height);
  if (!icon) return false;
  // SetObjBitmap takes its own copy or shares an equal entry, so the icon may go away at the end
  // of this method.
  SetObjBitmap(h, icon.get());
  return true;
}

void TPxVectCore::SetGripImage(const TBitmap* picture) {
  // A null or empty picture goes back to having no grip image, with a half size of 4.
  if (!picture || picture->Empty()) {
    FGripImage.reset();
    FGripHalfSize = 4;
  } else {
    auto copy = std::make_unique<TBitmap>();
    copy->SetPixelFormat(picture->PixelFormat());
    copy->SetSize(picture->Width(), picture->Height());
    if (picture->ColorTableCount() > 0) copy->SetColorTable(0, 256, picture->ColorTable().data());
    // The two bitmaps may pad their rows differently; copying the smaller length stays inside
    // both.
    const size_t bytes = static_cast<size_t>(std::min(copy->RowBytes(), picture->RowBytes()));
    for (int y = 0; y < picture->Height(); ++y) std::memcpy(copy->ScanLine(y), picture->ScanLine(y), bytes);
    // Half of the longer side, rounded down but at least 1: a 15 x 9 picture gives 7, a 1 x 1
    // picture gives 1.
    FGripHalfSize = std::max(1, std::max(picture->Width(), picture->Height()) / 2);
    // The old image is replaced only after picture has been read for the last time, so passing in
    // the current grip image works.
    FGripImage = std::move(copy);
  }
  Refresh();
}

// The caller keeps ownership of bitmap. With sharing on, an entry with equal content gains a use;
// otherwise the pool gets a copy. Null takes the object's bitmap away.
void TPxVectCore::SetObjBitmap(int h, TPxBitmap* bitmap) {
  TPxVObject* o = Obj(h);
  if (!o) return;
  // The object's own bitmap given back: it stays as it is (releasing first
  // could free the very bitmap we were given).
  if (bitmap && o->BitmapIndex >= 0 && PoolBitmap(o->BitmapIndex) == bitmap) {
    Changed(h);
    return;
  }
  int found = -1;
  if (bitmap && FShareBitmaps) {
    for (int i = static_cast<int>(FPool.size()) - 1; i >= 0; --i) {
      TPxBitmap* b = FPool[static_cast<size_t>(i)].Bitmap.get();
      if (b && BitmapsEqual(b, bitmap)) {
        found = i;
        break;
      }
    }
  }
  std::unique_ptr<TPxBitmap> copy;
  if (bitmap && found < 0) {
    copy = std::make_unique<TPxBitmap>();
    copy->Assign(bitmap);
  }
  // The match is counted before the old entry is released, so that an entry
  // shared with ourselves survives.
  if (found >= 0) ++FPool[static_cast<size_t>(found)].Count;
  ReleasePoolEntry(o->BitmapIndex);
  o->BitmapIndex = -1;
  if (found >= 0) {
    o->BitmapIndex = found;
  } else if (copy) {
    // The slot released just above can come straight back: the only user of entry 2 gets its new
    // bitmap in entry 2 again, unless a lower slot is empty.
    const int e = FreePoolEntry();
    FPool[static_cast<size_t>(e)].Bitmap = std::move(copy);
    FPool[static_cast<size_t>(e)].Count = 1;
    o->BitmapIndex = e;
  }
  Changed(h);
}

// The result may be shared with other objects and the template, so drawing into it changes all of
// them. Null means no bitmap or no such object.
TPxBitmap* TPxVectCore::GetObjBitmap(int h) const {
  const TPxVObject* o = Obj(h);
  return o ? PoolBitmap(o->BitmapIndex) : nullptr;
}

// ---------------------------------------------------------------- objects

void TPxVectCore::FreeObjectData(TPxVObject& o) {
  // The index is set to -1 right after this, so a second call on the same object cannot give back
  // a use it no longer has.
  ReleasePoolEntry(o.BitmapIndex);
  o.BitmapIndex = -1;
  o.Name.clear();
  o.LogFont.reset();
  o.Text.reset();
  o.MemoFormatIndexes.reset();
  o.MemoFormats.clear();
  o.CurvePoints.clear();
  o.PolyPoints.clear();
  o.PolyScreenPoints.clear();
  o.SoftShadow = TPxVSoftShadow();
  o.UserData.clear();
}

// Copies src, strips the parts that depend on the kind and puts back only what this kind uses. A
// bitmapIndex of 0 or more names an entry of this layer that the caller has already filled and
// counted, so it is taken over without another count. Callers do the refresh.
int TPxVectCore::AddObjectFrom(const TPxVObject& src, const TPxVectCore* srcLayer, int bitmapIndex) {
  auto o = std::make_unique<TPxVObject>(src);
  o->BitmapIndex = -1;
  o->Text.reset();
  o->LogFont.reset();
  o->MemoFormatIndexes.reset();
  o->MemoFormats.clear();
  o->CurvePoints.clear();
  o->PolyScreenPoints.clear();
  o->UserData.clear();
  o->SoftShadow = src.SoftShadow;
  if (UsesPoolBitmap(src)) {
    if (bitmapIndex >= 0) {
      o->BitmapIndex = bitmapIndex;
    } else if (src.BitmapIndex >= 0 && srcLayer == this) {
      TPxBitmap* b = PoolBitmap(src.BitmapIndex);
      if (b) {
        if (FShareBitmaps) {
          ++FPool[static_cast<size_t>(src.BitmapIndex)].Count;
          o->BitmapIndex = src.BitmapIndex;
        } else {
          // With sharing off each object gets its own entry, so a change to one bitmap does not
          // show in the other.
          auto copy = std::make_unique<TPxBitmap>();
          copy->Assign(b);
          const int e = FreePoolEntry();
          FPool[static_cast<size_t>(e)].Bitmap = std::move(copy);
          FPool[static_cast<size_t>(e)].Count = 1;
          o->BitmapIndex = e;
        }
      }
    }
  }
  switch (src.Kind) {
    case vokText:
    case vokLineLabel:
      // Text and line labels always end up with a Text value, even an empty one, whereas a memo
      // may stay without.
      o->Text = src.Text.value_or(std::string());
      if (src.LogFont) o->LogFont = src.LogFont;
      o->CurvePoints = src.CurvePoints;
      break;
    case vokMemo:
      o->Text = src.Text;
      if (src.LogFont) o->LogFont = src.LogFont;
      if (src.MemoFormatIndexes) {
        const int len = src.Text ? PxUtf8Length(*src.Text) : 0;
        // One index per code point plus a closing one: "abc" gets four entries. Indexes missing in
        // the source stay 0, and surplus ones are dropped.
        std::vector<int32_t> ix(static_cast<size_t>(len) + 1, 0);
        for (int i = 0; i < len && i < static_cast<int>(src.MemoFormatIndexes->size()); ++i)
          ix[static_cast<size_t>(i)] = (*src.MemoFormatIndexes)[static_cast<size_t>(i)];
        o->MemoFormatIndexes = std::move(ix);
        o->MemoFormats = src.MemoFormats;
      }
      break;
    case vokRuler:
    case vokAngle:
      if (src.LogFont) o->LogFont = src.LogFont;
      break;
    default:
      break;
  }
  o->Name = src.Name;
  // An angle is left alone too, besides the kinds that keep their corner order.
  if (!KeepsRectUnordered(o->Kind) && o->Kind != vokAngle) OrderRect(o->Left, o->Top, o->Right, o->Bottom);
  // The template can carry points from an earlier polyline, and they must not travel into an
  // object of another kind.
  if (o->Kind != vokPolyline) {
    o->PolyPoints.clear();
    std::fill(std::begin(o->PolyBase), std::end(o->PolyBase), 0);
  }
  FObjects.push_back(std::move(o));
  // The handle is the slot position. New objects go to the end, and holes left by RemoveObject in
  // the middle are not filled.
  const int h = static_cast<int>(FObjects.size()) - 1;
  FZOrder.push_back(h);
  return h;
}

int TPxVectCore::AddNewObject() {
  // The template belongs to this layer, so with sharing on the new object adds a use to the
  // template's bitmap entry instead of copying it.
  const int h = AddObjectFrom(FTemplate, this, -1);
  Refresh();
  return h;
}

void TPxVectCore::RemoveObject(int hobj) {
  // The -2 shorthand is resolved first, because the selection, the z-order and FEditedObject hold
  // real slot numbers.
  if (hobj == -2) hobj = static_cast<int>(FObjects.size()) - 1;
  TPxVObject* o = Obj(hobj);
  // Obj(-1) finds the template, so the test for a negative handle is what keeps it from being
  // removed.
  if (!o || hobj < 0) return;
  CloseTextEditor();
  // The undo state has to be saved while the object is still there, otherwise undo could not bring
  // it back.
  if (FObjAutoUndo) SaveObjectsUndo();
  const auto sel = std::find(FSelection.begin(), FSelection.end(), hobj);
  const bool wasSelected = sel != FSelection.end();
  if (wasSelected) FSelection.erase(sel);
  FreeObjectData(*o);
  FZOrder.erase(std::remove(FZOrder.begin(), FZOrder.end(), hobj), FZOrder.end());
  // The slot is emptied and not erased, so higher handles stay valid. Only a slot at the very end
  // is dropped: of handles 0, 1 and 2, removing 1 and then 2 leaves two slots with slot 1 empty.
  FObjects[static_cast<size_t>(hobj)].reset();
  if (hobj == static_cast<int>(FObjects.size()) - 1) FObjects.pop_back();
  if (FEditedObject == hobj) FEditedObject = -1;
  // Told only now, with the storage consistent again.
  if (wasSelected && OnSelectObject) OnSelectObject(this);
  DoVectorialChanged();
  Refresh();
}

void TPxVectCore::RemoveAllObjects() {
  CloseTextEditor();
  if (FObjAutoUndo) SaveObjectsUndo();
  FObjects.clear();
  FZOrder.clear();
  FSelection.clear();
  FEditedObject = -1;
  // The template outlives the objects, so its bitmap is copied aside before the pool is emptied
  // and then becomes entry 0 with a single use.
  std::unique_ptr<TPxBitmap> keep;
  if (TPxBitmap* t = PoolBitmap(FTemplate.BitmapIndex)) {
    keep = std::make_unique<TPxBitmap>();
    keep->Assign(t);
  }
  FPool.clear();
  FTemplate.BitmapIndex = -1;
  if (keep) {
    FPool.push_back({std::move(keep), 1});
    FTemplate.BitmapIndex = 0;
  }
  DoVectorialChanged();
  Refresh();
}

int TPxVectCore::GetObjectHandle(int n) const {
  // -1 is also the template's handle, so a caller must check for it before handing the result to a
  // setter.
  if (n < 0 || n >= static_cast<int>(FZOrder.size())) return -1;
  return FZOrder[static_cast<size_t>(n)];
}

// ---------------------------------------------------------------- selection

int TPxVectCore::GetSelectedObject(int n) const {
  // 0 is a valid handle as well, so n has to be checked against the number of selected objects
  // beforehand.
  if (n < 0 || n >= static_cast<int>(FSelection.size())) return 0;
  return FSelection[static_cast<size_t>(n)];
}

bool TPxVectCore::IsSelObject(int hobj) const {
  if (hobj == -2) hobj = static_cast<int>(FObjects.size()) - 1;
  return std::find(FSelection.begin(), FSelection.end(), hobj) != FSelection.end();
}

void TPxVectCore::AddSelObject(int hobj) {
  if (hobj == -2) hobj = static_cast<int>(FObjects.size()) - 1;
  const TPxVObject* o = Obj(hobj);
  if (!o || hobj < 0) return;
  // An object without vosSelectable is not added, yet the handler below is called in either case.
  if (o->Style & vosSelectable) FSelection.push_back(hobj);
  if (OnSelectObject) OnSelectObject(this);
}

void TPxVectCore::UnSelObject(int hobj) {
  const auto it = std::find(FSelection.begin(), FSelection.end(), hobj);
  if (it == FSelection.end()) return;
  FSelection.erase(it);
  if (OnSelectObject) OnSelectObject(this);
}

// The handler is called even if nothing was selected, unlike in UnSelObject.
void TPxVectCore::UnSelAllObjects() {
  FSelection.clear();
  if (OnSelectObject) OnSelectObject(this);
  Refresh();
}

// ---------------------------------------------------------------- accessors

#define PX_GET(field, def)        \
  const TPxVObject* o = Obj(h);   \
  return o ? o->field : def
// Both macros expect the handle parameter to be named h and declare o, so they fit once per
// method. Handle -1 reaches the template, and this is how the defaults for AddNewObject are set.
#define PX_SET(field, value) \
  TPxVObject* o = Obj(h);    \
  if (!o) return;            \
  o->field = value;          \
  Changed(h)

uint8_t TPxVectCore::GetObjKind(int h) const { PX_GET(Kind, 0); }

// Adds the font and text the new kind needs but never replaces ones already there, so switching
// kinds back and forth loses neither.
void TPxVectCore::SetObjKind(int h, uint8_t kind) {
  TPxVObject* o = Obj(h);
  if (!o) return;
  o->Kind = kind;
  const bool textKind = kind == vokText || kind == vokLineLabel;
  if (textKind || kind == vokRuler || kind == vokAngle || kind == vokMemo) {
    if (!o->LogFont) o->LogFont = FTemplate.LogFont ? FTemplate.LogFont : TemplateFont().ToLogFont();
  }
  if (textKind && !o->Text) o->Text = std::string();
  Changed(h);
}

TRect TPxVectCore::GetObjRect(int h) const {
  const TPxVObject* o = Obj(h);
  return o ? TRect{o->Left, o->Top, o->Right, o->Bottom} : TRect{};
}

// Corners are stored as given, without sorting. For a polyline this also moves and scales it,
// because GetObjPolylinePoint maps the unchanged PolyPoints from PolyBase onto this rectangle.
void TPxVectCore::SetObjRect(int h, const TRect& r) {
  TPxVObject* o = Obj(h);
  if (!o) return;
  o->Left = r.Left;
  o->Top = r.Top;
  o->Right = r.Right;
  o->Bottom = r.Bottom;
  Changed(h);
}

TCanvasColor TPxVectCore::GetObjPenColor(int h) const { PX_GET(PenColor, 0); }
void TPxVectCore::SetObjPenColor(int h, TCanvasColor c) { PX_SET(PenColor, c); }
uint8_t TPxVectCore::GetObjPenStyle(int h) const { PX_GET(PenStyle, 0); }
void TPxVectCore::SetObjPenStyle(int h, uint8_t style) { PX_SET(PenStyle, style); }
int TPxVectCore::GetObjPenWidth(int h) const { PX_GET(PenWidth, 0); }
void TPxVectCore::SetObjPenWidth(int h, int w) { PX_SET(PenWidth, w); }
TCanvasColor TPxVectCore::GetObjBrushColor(int h) const { PX_GET(BrushColor, 0); }
void TPxVectCore::SetObjBrushColor(int h, TCanvasColor c) { PX_SET(BrushColor, c); }
uint8_t TPxVectCore::GetObjBrushStyle(int h) const { PX_GET(BrushStyle, 0); }
void TPxVectCore::SetObjBrushStyle(int h, uint8_t style) { PX_SET(BrushStyle, style); }
bool TPxVectCore::GetObjHighlight(int h) const { PX_GET(Highlight, false); }
void TPxVectCore::SetObjHighlight(int h, bool v) { PX_SET(Highlight, v); }
int TPxVectCore::GetObjTransparency(int h) const { PX_GET(Transparency, 0); }
void TPxVectCore::SetObjTransparency(int h, int v) { PX_SET(Transparency, v); }
void TPxVectCore::SetObjBeginShape(int h, uint8_t shape) { PX_SET(BeginShape, shape); }
void TPxVectCore::SetObjEndShape(int h, uint8_t shape) { PX_SET(EndShape, shape); }
void TPxVectCore::SetObjMemoBorderStyle(int h, uint8_t style) { PX_SET(MemoBorderStyle, style); }
uint8_t TPxVectCore::GetObjMemoTextBrushStyle(int h) const { PX_GET(MemoTextBrushStyle, 0); }
void TPxVectCore::SetObjMemoTextBrushStyle(int h, uint8_t style) { PX_SET(MemoTextBrushStyle, style); }
void TPxVectCore::SetObjMemoUniformFormat(int h, bool v) { PX_SET(MemoUniformFormat, v); }
void TPxVectCore::SetObjTextAlign(int h, uint8_t align) { PX_SET(TextAlign, align); }
std::string TPxVectCore::GetObjName(int h) const { PX_GET(Name, std::string()); }
void TPxVectCore::SetObjName(int h, const std::string& name) { PX_SET(Name, name); }
int TPxVectCore::GetObjTag(int h) const { PX_GET(Tag, 0); }
void TPxVectCore::SetObjTag(int h, int tag) { PX_SET(Tag, tag); }
uint8_t TPxVectCore::GetObjStyle(int h) const { PX_GET(Style, 0); }
void TPxVectCore::SetObjStyle(int h, uint8_t style) { PX_SET(Style, style); }

std::string TPxVectCore::GetObjText(int h) const {
  const TPxVObject* o = Obj(h);
  return o && o->Text ? *o->Text : std::string();
}

void TPxVectCore::SetObjText(int h, const std::string& text) {
  TPxVObject* o = Obj(h);
  if (!o) return;
  // The format indexes belong to the characters of the old text, so they go together with it.
  o->MemoFormats.clear();
  o->MemoFormatIndexes.reset();
  std::string t;
  t.reserve(text.size());
  // Dropping carriage returns leaves a single character per line break: "a\r\nb" is stored as
  // three characters.
  for (char c : text)
    if (c != '\r') t.push_back(c);
  o->Text = std::move(t);
  Changed(h);
}

void TPxVectCore::SetObjFont(int h, const TFont& font) {
  TPxVObject* o = Obj(h);
  if (!o) return;
  o->LogFont = font.ToLogFont();
  // The colour is not part of the logical font, so it goes into PenColor and replaces the pen
  // colour set before.
  o->PenColor = font.Color;
  Changed(h);
}

int TPxVectCore::GetObjFontHeight(int h) const {
  const TPxVObject* o = Obj(h);
  return o && o->LogFont ? o->LogFont->lfHeight : 0;
}

void TPxVectCore::SetObjFontHeight(int h, int height) {
  TPxVObject* o = Obj(h);
  // An object without a font is skipped; SetObjKind or SetObjFont has to give it one first. The
  // other font setters, apart from SetObjFont, follow the same rule.
  if (!o || !o->LogFont) return;
  o->LogFont->lfHeight = height;
  Changed(h);
}

std::string TPxVectCore::GetObjFontName(int h) const {
  const TPxVObject* o = Obj(h);
  if (!o || !o->LogFont) return std::string();
  // The length is bounded by the field size, so a face name that fills the field without a
  // terminating zero is still read correctly.
  return std::string(o->LogFont->lfFaceName, strnlen(o->LogFont->lfFaceName, sizeof o->LogFont->lfFaceName));
}

void TPxVectCore::SetObjFontName(int h, const std::string& name) {
  TPxVObject* o = Obj(h);
  if (!o || !o->LogFont) return;
  std::memset(o->LogFont->lfFaceName, 0, sizeof o->LogFont->lfFaceName);
  // At most 31 bytes are copied, so the last byte of the field stays zero as terminator.
  std::memcpy(o->LogFont->lfFaceName, name.data(), std::min<size_t>(name.size(), 31));
  Changed(h);
}

uint8_t TPxVectCore::GetObjFontStyles(int h) const {
  const TPxVObject* o = Obj(h);
  if (!o || !o->LogFont) return 0;
  const TLogFont& lf = *o->LogFont;
  // Weights from 700 up count as bold, so 600 does not.
  return static_cast<uint8_t>((lf.lfWeight >= 700 ? fsBold : 0) | (lf.lfItalic ? fsItalic : 0) |
                              (lf.lfUnderline ? fsUnderline : 0) | (lf.lfStrikeOut ? fsStrikeOut : 0));
}

void TPxVectCore::SetObjFontStyles(int h, uint8_t styles) {
  TPxVObject* o = Obj(h);
  if (!o || !o->LogFont) return;
  TLogFont& lf = *o->LogFont;
  // Only two weights are written, so reading the styles of a font of weight 900 and setting them
  // again leaves it at 700.
  lf.lfWeight = (styles & fsBold) ? 700 : 400;
  lf.lfItalic = (styles & fsItalic) ? 1 : 0;
  lf.lfUnderline = (styles & fsUnderline) ? 1 : 0;
  lf.lfStrikeOut = (styles & fsStrikeOut) ? 1 : 0;
  Changed(h);
}

void TPxVectCore::SetObjTextAngle(int h, double degrees) {
  TPxVObject* o = Obj(h);
  if (!o || !o->LogFont || !std::isfinite(degrees)) return;
  // lfEscapement counts tenths of a degree, and further digits are cut off: 12.34 becomes 123.
  o->LogFont->lfEscapement = static_cast<int32_t>(std::clamp(degrees * 10, -2e9, 2e9));
  Changed(h);
}

int TPxVectCore::GetObjPolylinePointCount(int h) const {
  const TPxVObject* o = Obj(h);
  return o ? static_cast<int>(o->PolyPoints.size()) : 0;
}

TPoint TPxVectCore::GetObjPolylinePoint(int h, int index) const {
  const TPxVObject* o = Obj(h);
  if (!o || index < 0 || index >= static_cast<int>(o->PolyPoints.size())) return {};
  const TPoint p = o->PolyPoints[static_cast<size_t>(index)];
  // PolyPoints are kept in the frame they were set in, PolyBase, and scaled to the present
  // rectangle on reading. With a base from 0 to 100 and a rectangle from 50 to 250, a stored x of
  // 25 gives 25 * 2 + 50 = 100.
  const double bw = double(o->PolyBase[2]) - o->PolyBase[0], bh = double(o->PolyBase[3]) - o->PolyBase[1];
  // A polyline that is exactly vertical or horizontal has a base of no extent on one axis; the
  // factor 1 avoids dividing by zero there.
  const double rx = bw == 0 ? 1 : (double(o->Right) - o->Left) / bw;
  const double ry = bh == 0 ? 1 : (double(o->Bottom) - o->Top) / bh;
  return {RoundEven((double(p.X) - o->PolyBase[0]) * rx) + o->Left, RoundEven((double(p.Y) - o->PolyBase[1]) * ry) + o->Top};
}

void TPxVectCore::SetObjPolylinePoints(int h, const std::vector<TPoint>& points) {
  TPxVObject* o = Obj(h);
  if (!o) return;
  o->PolyPoints.clear();
  // Reversed start values, so that the first point replaces all four sides through min and max.
  o->Left = o->Top = 1000000;
  o->Right = o->Bottom = -1000000;
  std::fill(std::begin(o->PolyBase), std::end(o->PolyBase), 0);
  for (const TPoint& p : points) {
    // Only repeats in direct succession are dropped, so a closing point equal to the first is
    // kept. The stored count can be lower than points.size().
    if (!o->PolyPoints.empty() && o->PolyPoints.back() == p) continue;
    o->PolyPoints.push_back(p);
    o->Left = std::min(o->Left, p.X);
    o->Top = std::min(o->Top, p.Y);
    o->Right = std::max(o->Right, p.X);
    o->Bottom = std::max(o->Bottom, p.Y);
    // The base follows the rectangle, so right after this call the scale is 1 and the points read
    // back as they were given.
    o->PolyBase[0] = o->Left;
    o->PolyBase[1] = o->Top;
    o->PolyBase[2] = o->Right;
    o->PolyBase[3] = o->Bottom;
  }
  Refresh();
}

#undef PX_GET
#undef PX_SET

// ---------------------------------------------------------------- copies

int TPxVectCore::CopyObjectTo(int h, TPxVectCore* dest) {
  const TPxVObject* src = Obj(h);
  // The template is refused as a source, and -1 as result means that nothing was copied.
  if (!src || !dest || h == -1) return -1;
  int entry = -1;
  if (UsesPoolBitmap(*src)) {
    if (TPxBitmap* b = PoolBitmap(src->BitmapIndex)) {
      auto copy = std::make_unique<TPxBitmap>();
      copy->Assign(b);
      // The bitmap goes into the target's pool with one use already counted, which AddObjectFrom
      // then takes over. It always gets an entry of its own; equal bitmaps are not looked for
      // here.
      entry = dest->FreePoolEntry();
      dest->FPool[static_cast<size_t>(entry)].Bitmap = std::move(copy);
      dest->FPool[static_cast<size_t>(entry)].Count = 1;
    }
  }
  // Without a pooled bitmap the copy gets none (never another's entry).
  TPxVObject tmp = *src;
  if (entry < 0) tmp.BitmapIndex = -1;
  const int nh = dest->AddObjectFrom(tmp, nullptr, entry);
  dest->Refresh();
  return nh;
}

void TPxVectCore::CopyObjectsTo(TPxVectCore* dest) {
  if (!dest) return;
  // dest may be this layer, in which case each copy appends to FZOrder; walking the list itself
  // would break its iterators.
  const std::vector<int> snapshot = FZOrder;
  for (int h : snapshot)
    if (Obj(h)) CopyObjectTo(h, dest);
  dest->Refresh();
}

void TPxVectCore::AssignObjects(const TPxVectCore* source) {
  // Without this test RemoveAllObjects would delete the very objects to be copied.
  if (source == this) return;
  CloseTextEditor();
  RemoveAllObjects();
  if (!source) return;
  // Copies are made in the source's z-order and numbered from 0, so handles can differ between the
  // layers: a source order of 2, 0 becomes 0, 1. The template is not taken over.
  const_cast<TPxVectCore*>(source)->CopyObjectsTo(this);
  SetScale(source->Scale());
  DoVectorialChanged();
  Refresh();
}

// ---------------------------------------------------------------- turning

void TPxVectCore::RotateAllObjects(uint8_t mode, double angle, int pageWidth, int pageHeight) {
  if (!std::isfinite(angle)) return;
  const int whole = static_cast<int>(std::trunc(angle));
  // Any mode but 1 turns each object about its own centre, and the page size plays no part.
  if (mode != 1) {
    TurnObjects(angle, false, 0, 0, 0, 0);
    return;
  }
  // The page mapping: x' = ox + (x - cx) c + (y - cy) s, y' = oy + (cx - x) s + (y - cy) c.
  double cx, cy, ox, oy;
  if (whole == 90 || whole == 180 || whole == 270) {
    // Using one half side for both coordinates puts the turned page back at the origin. For a 200
    // x 100 page at 90 degrees the centre is (100, 100), so (x, y) goes to (y, 200 - x) and fills
    // 100 x 200.
    cx = whole == 270 ? pageHeight / 2 : pageWidth / 2;
    cy = whole == 90 ? pageWidth / 2 : whole == 180 ? pageHeight / 2 : pageHeight / 2;
    ox = cx;
    oy = cy;
  } else {
    // Other angles: about the page centre, then shifted by half of what
    // the turned page gains in each direction.
    const double rad = angle * M_PI / 180.0;
    const double c = std::cos(rad), s = std::sin(rad);
    const double w = pageWidth, hh = pageHeight;
    // Size of the upright box around the turned page. For 200 x 100 at 45 degrees both sides are
    // about 212.1, so the page centre moves to about (106.1, 106.1).
    const double nw = std::fabs(w * c) + std::fabs(hh * s), nh = std::fabs(w * s) + std::fabs(hh * c);
    cx = w / 2;
    cy = hh / 2;
    ox = nw / 2;
    oy = nh / 2;
  }
  TurnObjects(angle, true, cx, cy, ox, oy);
}

// The point (cx, cy) lands on (ox, oy) and everything else turns around it. A single value that is
// not finite leaves all objects untouched.
void TPxVectCore::TurnAllObjectsAbout(double angle, double cx, double cy, double ox, double oy) {
  if (!std::isfinite(angle) || !std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(ox) || !std::isfinite(oy))
    return;
  TurnObjects(angle, true, cx, cy, ox, oy);
}

// Turns the stored coordinates in place, counter-clockwise for positive angles with y pointing
// down. If aboutPoint is false, the four point values are ignored. It neither saves undo nor calls
// DoVectorialChanged.
void TPxVectCore::TurnObjects(double angle, bool aboutPoint, double pcx, double pcy, double pox, double poy) {
  const double rad = angle * M_PI / 180.0;
  double c = std::cos(rad), s = std::sin(rad);
  const int whole = static_cast<int>(std::trunc(angle));
  // Right angles are exact.
  if (whole == angle) {
    // Brings negative and larger angles into 0 to 359, so -90 is handled as 270 and 450 as 90. The
    // computed cosine of 90 degrees is not quite 0, and that residue could tip a half to the wrong
    // side in rounding.
    const int q = ((whole % 360) + 360) % 360;
    if (q == 90) c = 0, s = 1;
    if (q == 180) c = -1, s = 0;
    if (q == 270) c = 0, s = -1;
    if (q == 0) c = 1, s = 0;
  }
  std::vector<int> turned;  // pool entries turned in this call
  const std::vector<int> snapshot = FZOrder;
  for (int h : snapshot) {
    TPxVObject* o = Obj(h);
    if (!o) continue;
    double cx = pcx, cy = pcy, ox = pox, oy = poy;
    if (!aboutPoint) {
      // Integer division gives a whole centre, so a right angle maps whole coordinates to whole
      // coordinates without rounding.
      cx = (o->Left + o->Right) / 2;
      cy = (o->Top + o->Bottom) / 2;
      ox = cx;
      oy = cy;
    }
    auto turn = [&](int32_t& x, int32_t& y) {
      const double dx = x - cx, dy = y - cy;
      // Both results are worked out before either is stored, because each needs the old x and the
      // old y.
      const int nx = RoundEven(ox + dx * c + dy * s);
      const int ny = RoundEven(oy - dx * s + dy * c);
      x = nx;
      y = ny;
    };
    turn(o->Left, o->Top);
    turn(o->Right, o->Bottom);
    for (TPoint& p : o->PolyPoints) turn(p.X, p.Y);
    // The base gets the same turn as the rectangle, so GetObjPolylinePoint still finds matching
    // factors. After a quarter turn they change axes: 2 across and 1 down become 1 across and 2
    // down.
    turn(o->PolyBase[0], o->PolyBase[1]);
    turn(o->PolyBase[2], o->PolyBase[3]);
    for (TPoint& p : o->AnglePoints) turn(p.X, p.Y);
    // A quarter turn carries the top left corner to the bottom left, so the box is sorted again
    // for these kinds. Lines and polylines keep their order, which holds their direction.
    if (o->Kind == vokBox || o->Kind == vokMemo || o->Kind == vokText) OrderRect(o->Left, o->Top, o->Right, o->Bottom);
    if (o->Kind == vokBitmap) {
      TPxBitmap* b = PoolBitmap(o->BitmapIndex);
      // Several objects can share one entry; without the list their bitmap would be turned once
      // for each of them.
      if (b && std::find(turned.begin(), turned.end(), o->BitmapIndex) == turned.end()) {
        turned.push_back(o->BitmapIndex);
        TImagoProc proc;
        proc.SetAutoUndo(false);
        proc.SetAttachedBitmap(b);
        proc.Rotate(angle, true, 0);
        // The pool still owns the bitmap, so it is detached before proc is destroyed.
        proc.SetAttachedBitmap(nullptr);
      }
    }
    // Escapement also runs counter-clockwise, so the angle is simply added in tenths of a degree:
    // 90 degrees adds 900. The sum is not brought back below 3600.
    if (o->Kind == vokText && o->LogFont)
      o->LogFont->lfEscapement = static_cast<int32_t>(std::clamp(o->LogFont->lfEscapement + std::trunc(angle * 10), -2e9, 2e9));
  }
  Refresh();
}
