/*
 * Turns the annotation marks of a page into a little-endian stream of typed blocks and reads such
 * a stream back. On saving, each mark becomes a 164-byte attribute record followed by named blocks
 * for its picture, points or text, written through a buffer that fills in lengths afterwards. On
 * loading, the attribute record opens a mark and the named blocks after it are only noted by
 * offset; the mark is built when the next record or the end of the stream arrives. Pictures travel
 * as packed DIBs, with conversions both ways. Text marks also depend on the global screen
 * resolution, which both saving and loading consult.
 */
#include "imaging/model/PxImagingAnnot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxColorSpace.h"
#include "imaging/model/PxCore.h"

// Read afresh at each save and load, through ScreenDpiX and ScreenDpiY, so a change affects later
// calls but not marks already loaded.
int PxAnnotScreenDpiX = 96;
int PxAnnotScreenDpiY = 96;

namespace {

uint32_t GetLE32(const uint8_t* p) {
  // The top byte is widened to unsigned before the shift, since a value of 0x80 or more shifted by
  // 24 would reach the sign bit of an int.
  return static_cast<uint32_t>(p[0]) | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Falls back to 96 for zero or negative settings, which also keeps the divisions by this value in
// SaveToBuffer and LoadFromBuffer from dividing by zero.
int ScreenDpiY() { return PxAnnotScreenDpiY > 0 ? PxAnnotScreenDpiY : 96; }
int ScreenDpiX() { return PxAnnotScreenDpiX > 0 ? PxAnnotScreenDpiX : 96; }

// Colour record bytes blue, green, red, 0 <-> class-library colour value.
int32_t RecordToColor(uint32_t word) {
  // Red and blue trade places: the record word 0x00FF8000 (blue 00, green 80, red FF) becomes
  // 0x000080FF. The fourth byte is dropped.
  const uint32_t b = word & 0xFF, g = (word >> 8) & 0xFF, r = (word >> 16) & 0xFF;
  return static_cast<int32_t>(r | g << 8 | b << 16);
}
uint32_t ColorToRecord(int32_t color) {
  const TRGBColor c = ColorToRGBColor(color);
  return static_cast<uint32_t>(c.b) | c.g << 8 | static_cast<uint32_t>(c.r) << 16;
}

// ---------------------------------------------------------------------------
// Packed DIBs: BITMAPINFOHEADER, colour table, rows bottom-up, each padded
// to 4 bytes.

constexpr int kInfoHeaderSize = 40;

void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v) {
  out[at] = uint8_t(v);
  out[at + 1] = uint8_t(v >> 8);
}

// A pixel of any model format as blue, green, red.
TRGBColor PixelAsRGB(TPxBitmap& image, const uint8_t* row, int x) {
  // Formats deeper than 8 bits per channel lose precision here, so a picture in one of them does
  // not come back from a DIB unchanged.
  switch (image.PixelFormat()) {
    case px1g: {
      const bool white = (row[x >> 3] >> (7 - (x & 7))) & 1;
      const uint8_t v = white ? 255 : 0;
      return MakeRGBColor(v, v, v);
    }
    case px8g: return MakeRGBColor(row[x], row[x], row[x]);
    case px8p: return image.GetPaletteColor(row[x]);
    case px16g: {
      uint16_t v;
      std::memcpy(&v, row + 2 * x, 2);
      // Keeps the high byte only: 0x80FF becomes 0x80, without rounding.
      const uint8_t g = uint8_t(v >> 8);
      return MakeRGBColor(g, g, g);
    }
    case px24RGB: {
      TRGBColor c;
      std::memcpy(&c, row + 3 * x, 3);
      return c;
    }
    case px32f: {
      float v;
      std::memcpy(&v, row + 4 * x, 4);
      // NaN and infinities become black before the conversion to int, which is undefined for them.
      // The product is truncated, so 0.5 gives 127.
      const uint8_t g = ClampByte(static_cast<int>(std::isfinite(v) ? v * 255.0f : 0.0f));
      return MakeRGBColor(g, g, g);
    }
    case pxCMYK: {
      const uint8_t* p = row + 4 * x;
      // Inks are inverted to light and scaled by what black lets through: with black 55, k is 200,
      // and a cyan of 155 gives red 100 * 200 / 255 = 78.
      const int k = 255 - p[3];
      return MakeRGBColor(uint8_t((255 - p[0]) * k / 255), uint8_t((255 - p[1]) * k / 255),
                          uint8_t((255 - p[2]) * k / 255));
    }
    case pxRGB48: {
      TRGB48Color c;
      std::memcpy(&c, row + 6 * x, 6);
      return MakeRGBColor(uint8_t(c.r >> 8), uint8_t(c.g >> 8), uint8_t(c.b >> 8));
    }
    case pxCIELab: {
      TCIELabColor c;
      std::memcpy(&c, row + 3 * x, 3);
      return CIELabToRGB(c);
    }
    default: return {};
  }
}

// The whole image as a packed DIB of exactly its size: 1-bit, 8-bit (with
// the palette or a gray ramp) and 24-bit images as they are, every other
// format as 24-bit.
std::vector<uint8_t> BitmapToPackedDIB(TPxBitmap& image) {
  std::vector<uint8_t> out;
  const int w = image.Width(), h = image.Height();
  // An empty result means there is nothing to store; SaveToBuffer then leaves out the picture
  // block.
  if (w <= 0 || h <= 0) return out;
  const TPxBitmapPixelFormat f = image.PixelFormat();
  const int bits = f == px1g ? 1 : (f == px8g || f == px8p) ? 8 : 24;
  const int colors = bits == 1 ? 2 : bits == 8 ? 256 : 0;
  // Rows are rounded up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 =
  // 4 words, so 16 bytes for 15 bytes of pixels.
  const int64_t stride = ((static_cast<int64_t>(w) * bits + 31) / 32) * 4;
  const int64_t total = kInfoHeaderSize + 4 * colors + stride * h;
  // The zero fill matters: it supplies the compression word at offset 16 (0 is uncompressed, the
  // one value PackedDIBToBitmap accepts), the fourth byte of each colour entry and the padding at
  // the row ends.
  out.assign(static_cast<size_t>(total), 0);
  PutLE32(&out[0], kInfoHeaderSize);
  PutLE32(&out[4], static_cast<uint32_t>(w));
  PutLE32(&out[8], static_cast<uint32_t>(h));
  Put16(out, 12, 1);
  Put16(out, 14, static_cast<uint16_t>(bits));
  PutLE32(&out[20], static_cast<uint32_t>(stride * h));
  // The resolution fields hold pixels per metre and get this fixed value whatever the image's own
  // resolution.
  PutLE32(&out[24], 7874);
  PutLE32(&out[28], 7874);
  PutLE32(&out[32], static_cast<uint32_t>(colors));
  uint8_t* table = &out[kInfoHeaderSize];
  for (int i = 0; i < colors; ++i) {
    TRGBColor c;
    if (bits == 1)
      c = i ? MakeRGBColor(255, 255, 255) : MakeRGBColor(0, 0, 0);
    else if (f == px8p)
      c = image.GetPaletteColor(i);
    else
      c = MakeRGBColor(uint8_t(i), uint8_t(i), uint8_t(i));
    table[4 * i] = c.b;
    table[4 * i + 1] = c.g;
    table[4 * i + 2] = c.r;
  }
  uint8_t* pixels = table + 4 * colors;
  for (int y = 0; y < h; ++y) {
    // The image's top row goes last: with h = 3, y = 0 is written at row 2 and y = 2 at row 0.
    uint8_t* dst = pixels + stride * (h - 1 - y);
    const uint8_t* src = image.ScanLine(y);
    if (bits == 1)
      std::memcpy(dst, src, static_cast<size_t>((w + 7) / 8));
    else if (bits == 8)
      std::memcpy(dst, src, static_cast<size_t>(w));
    else if (f == px24RGB)
      std::memcpy(dst, src, static_cast<size_t>(w) * 3);
    else
      for (int x = 0; x < w; ++x) {
        const TRGBColor c = PixelAsRGB(image, src, x);
        std::memcpy(dst + 3 * x, &c, 3);
      }
  }
  return out;
}

// Fills image from a packed DIB held in data[0..length). 1-bit DIBs give a
// 1-bit image (a set bit where the colour-table entry is light), 4, 8, 24
// and 32-bit uncompressed DIBs a 24-bit image. False for anything damaged or
// not understood; the image is then left empty.
bool PackedDIBToBitmap(const uint8_t* data, uint64_t length, TPxBitmap& image) {
  // Every check comes before Allocate, so a refused DIB leaves the image as the caller passed it.
  if (length < kInfoHeaderSize) return false;
  const uint32_t headerSize = GetLE32(data);
  // Longer headers than the 40-byte one are accepted; their extra bytes are skipped, because the
  // colour table is looked for at headerSize.
  if (headerSize < kInfoHeaderSize || headerSize > length) return false;
  const int32_t w = static_cast<int32_t>(GetLE32(data + 4));
  const int32_t rawH = static_cast<int32_t>(GetLE32(data + 8));
  const int bits = GetLE16(data + 14);
  const uint32_t compression = GetLE32(data + 16);
  uint32_t used = GetLE32(data + 32);
  // INT32_MIN is refused because its negation below would overflow. The limit of 1000000 on each
  // side also keeps stride * h well inside 64 bits.
  if (w <= 0 || rawH == 0 || rawH == INT32_MIN || w > 1000000) return false;
  // A negative height marks rows stored from the top down.
  const bool topDown = rawH < 0;
  const int32_t h = topDown ? -rawH : rawH;
  if (h > 1000000) return false;
  if (compression != 0) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return false;
  uint32_t colors = 0;
  if (bits <= 8) {
    const uint32_t maxColors = 1u << bits;
    // A count of 0 means a full table, and one too large is cut to it: for 4 bits, both 0 and 300
    // give 16 entries.
    colors = used == 0 || used > maxColors ? maxColors : used;
  }
  const uint64_t tableEnd = static_cast<uint64_t>(headerSize) + 4ull * colors;
  const uint64_t stride = ((static_cast<uint64_t>(w) * bits + 31) / 32) * 4;
  // The first test must come first, as it keeps length - tableEnd from wrapping around. Together
  // they ensure that the row loops stay within the data.
  if (tableEnd > length || stride * static_cast<uint64_t>(h) > length - tableEnd) return false;
  const uint8_t* table = data + headerSize;
  const uint8_t* pixels = data + tableEnd;
  auto tableColor = [&](uint32_t i) {
    // A pixel may name an entry beyond a shortened table; it reads as black instead of taking
    // pixel bytes for a colour.
    if (i >= colors) return MakeRGBColor(0, 0, 0);
    return MakeRGBColor(table[4 * i + 2], table[4 * i + 1], table[4 * i]);
  };
  image.Allocate(w, h, bits == 1 ? px1g : px24RGB);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = pixels + stride * static_cast<uint64_t>(topDown ? y : h - 1 - y);
    uint8_t* dst = image.ScanLine(y);
    if (bits == 1) {
      // The table decides what a bit means: if entry 0 is white and entry 1 black, clear source
      // bits become set bits in the image, so the picture looks the same while its bits are
      // inverted.
      const bool light0 = GrayLevel(tableColor(0)) >= 128, light1 = GrayLevel(tableColor(1)) >= 128;
      std::memset(dst, 0, static_cast<size_t>((w + 7) / 8));
      for (int32_t x = 0; x < w; ++x) {
        const bool bit = (src[x >> 3] >> (7 - (x & 7))) & 1;
        if (bit ? light1 : light0) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
      }
      continue;
    }
    for (int32_t x = 0; x < w; ++x) {
      TRGBColor c;
      switch (bits) {
        // Two pixels share a byte, the left one in the high half: for the byte 0x3A, even x takes
        // entry 3 and odd x entry 10.
        case 4: c = tableColor((src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F); break;
        case 8: c = tableColor(src[x]); break;
        case 24: std::memcpy(&c, src + 3 * x, 3); break;
        // 32-bit pixels: blue, green and red are copied and the fourth byte is ignored.
        default: std::memcpy(&c, src + 4 * x, 3); break;
      }
      std::memcpy(dst + 3 * x, &c, 3);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Writing: a growing byte buffer with length placeholders filled in later.

class TBlockWriter {
public:
  void Word(uint32_t v) {
    uint8_t b[4];
    PutLE32(b, v);
    FOut.insert(FOut.end(), b, b + 4);
  }
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    FOut.insert(FOut.end(), b, b + n);
  }
  // A 0 word to be filled with the count of bytes written after it.
  void BeginLength() {
    // Remembers an offset, not a pointer, because later writes may move the buffer. Being a stack,
    // it lets lengths be nested, and each one needs its own EndLength.
    FStack.push_back(FOut.size());
    Word(0);
  }
  void EndLength() {
    const size_t at = FStack.back();
    FStack.pop_back();
    // The length word itself is not counted: with the word at 100 and a buffer of 114 bytes, 114 -
    // 100 - 4 = 10 is stored.
    PutLE32(&FOut[at], static_cast<uint32_t>(FOut.size() - at - 4));
  }
  // A named block: type, size 12, 8-byte name, data length, data.
  void Named(uint32_t blockType, const char* name, const void* data, size_t n) {
    Word(blockType);
    // The 12 covers the name (8) and the data length word (4), not the data after them.
    Word(12);
    char padded[8] = {};
    // The name field is 8 bytes, zero-padded, not necessarily terminated.
    std::memcpy(padded, name, std::min(std::strlen(name), sizeof padded));
    Bytes(padded, 8);
    BeginLength();
    Bytes(data, n);
    EndLength();
  }
  void NamedText(uint32_t blockType, const char* name, const std::string& text) {
    // The terminating NUL is stored and counted, so "0" takes 2 bytes.
    Named(blockType, name, text.c_str(), text.size() + 1);
  }
  std::vector<uint8_t>& Out() { return FOut; }

private:
  std::vector<uint8_t> FOut;
  std::vector<size_t> FStack;
};

constexpr uint32_t kBlockDefaultNamed = 2;
constexpr uint32_t kBlockAttributes = 5;
constexpr uint32_t kBlockNamed = 6;

// Relies on the text types and the note having consecutive values, 7 to 10; a new type placed
// among them would be treated as text.
bool IsTextType(uint32_t t) { return t >= amtTypedText && t <= amtNote; }

}  // namespace

// ---------------------------------------------------------------------------
// TPxImagingObject

TPxImagingObject::TPxImagingObject() = default;
TPxImagingObject::~TPxImagingObject() = default;

std::unique_ptr<TPxImagingObject> TPxImagingObject::Clone() const {
  auto copy = std::make_unique<TPxImagingObject>();
  copy->MarkAttributes = MarkAttributes;
  copy->MarkPoints = MarkPoints;
  copy->HasText = HasText;
  copy->MarkText = MarkText;
  // The bitmap is copied into an object of its own, so that neither mark depends on the other's
  // picture; a mark without one yields a null pointer.
  if (MarkImage) {
    copy->MarkImage = std::make_unique<TPxBitmap>();
    copy->MarkImage->Assign(MarkImage.get());
  }
  return copy;
}

uint32_t TPxImagingObject::ReadWord(int offset) const {
  // Offsets whose four bytes do not lie wholly in the record read as 0, and WriteWord ignores
  // them; 160 is the last usable one.
  if (offset < 0 || offset + 4 > MarkAttributesSize) return 0;
  return GetLE32(MarkAttributes.data() + offset);
}
void TPxImagingObject::WriteWord(int offset, uint32_t value) {
  if (offset < 0 || offset + 4 > MarkAttributesSize) return;
  PutLE32(MarkAttributes.data() + offset, value);
}

void TPxImagingObject::SetBounds(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  WriteWord(4, static_cast<uint32_t>(left));
  WriteWord(8, static_cast<uint32_t>(top));
  WriteWord(12, static_cast<uint32_t>(right));
  WriteWord(16, static_cast<uint32_t>(bottom));
}

int32_t TPxImagingObject::Color1() const { return RecordToColor(ReadWord(20)); }
void TPxImagingObject::SetColor1(int32_t color) { WriteWord(20, ColorToRecord(color)); }
int32_t TPxImagingObject::Color2() const { return RecordToColor(ReadWord(24)); }
void TPxImagingObject::SetColor2(int32_t color) { WriteWord(24, ColorToRecord(color)); }

void TPxImagingObject::SetFontStyle(bool italic, bool underline, bool strikeOut) {
  // These flags are single bytes, so they are set directly; WriteWord would change four bytes at
  // once.
  MarkAttributes[68] = italic ? 1 : 0;
  MarkAttributes[69] = underline ? 1 : 0;
  MarkAttributes[70] = strikeOut ? 1 : 0;
}

std::string TPxImagingObject::FontName() const {
  const char* p = reinterpret_cast<const char*>(MarkAttributes.data() + 76);
  return std::string(p, strnlen(p, 31));
}
void TPxImagingObject::SetFontName(const std::string& name) {
  // Clearing all 32 bytes first removes the rest of a longer old name, and as at most 31 are
  // copied, the last stays NUL.
  std::memset(MarkAttributes.data() + 76, 0, 32);
  std::memcpy(MarkAttributes.data() + 76, name.data(), std::min<size_t>(name.size(), 31));
}

void TPxImagingObject::ResetAttributes() {
  // This wipes the type, bounds and font too, so call it before the setters. A record left with
  // type 0 is dropped by LoadFromBuffer.
  MarkAttributes.fill(0);
  WriteWord(116, 0xFFFFFFFFu);
  WriteWord(120, 0x000FF83Fu);
}

// ---------------------------------------------------------------------------
// TPxImagingAnnot

TPxImagingObject* TPxImagingAnnot::Object(int i) const {
  if (i < 0 || i >= ObjectCount()) return nullptr;
  // The annotation keeps ownership. The pointer survives later additions, since the list holds
  // pointers to marks, but not the deletion of its mark, Clear or Assign.
  return FMarks[static_cast<size_t>(i)].get();
}

TPxImagingObject* TPxImagingAnnot::AddObject(std::unique_ptr<TPxImagingObject> mark) {
  if (!mark) return nullptr;
  FMarks.push_back(std::move(mark));
  return FMarks.back().get();
}

void TPxImagingAnnot::DeleteObject(int i) {
  if (i < 0 || i >= ObjectCount()) return;
  // Later marks move down by one index, so a loop that deletes several should run from the end.
  FMarks.erase(FMarks.begin() + i);
}

void TPxImagingAnnot::Assign(const TPxImagingAnnot* source) {
  if (source == this) return;
  // The copies are completed before the old marks are replaced, so a failure while cloning leaves
  // the list intact. A null source empties it; the owner is not copied.
  std::vector<std::unique_ptr<TPxImagingObject>> copies;
  if (source)
    for (const auto& m : source->FMarks) copies.push_back(m->Clone());
  FMarks = std::move(copies);
}

std::vector<uint8_t> TPxImagingAnnot::SaveToBuffer() const {
  if (FMarks.empty()) return {};
  TBlockWriter w;
  w.Word(0);
  // This nonzero word tells LoadFromBuffer that named block headers take 12 bytes, which is the
  // form TBlockWriter writes.
  w.Word(1);
  w.NamedText(kBlockDefaultNamed, "OiGroup", "0");
  w.NamedText(kBlockDefaultNamed, "OiIndex", "1");
  const int dpiX = ScreenDpiX(), dpiY = ScreenDpiY();
  for (size_t i = 0; i < FMarks.size(); ++i) {
    const TPxImagingObject& m = *FMarks[i];
    w.Word(kBlockAttributes);
    w.BeginLength();
    w.Bytes(m.MarkAttributes.data(), MarkAttributesSize);
    w.EndLength();
    const uint32_t type = m.MarkType();
    if (type == amtImage) {
      uint8_t dat[56] = {};
      const uint32_t words[8] = {1, 1000, uint32_t(dpiX), uint32_t(dpiY), uint32_t(dpiX), uint32_t(dpiY), 0, 0};
      for (int k = 0; k < 8; ++k) PutLE32(dat + 4 * k, words[k]);
      w.Named(kBlockNamed, "OiAnoDat", dat, sizeof dat);
      if (m.MarkImage && !m.MarkImage->IsEmpty()) {
        const std::vector<uint8_t> dib = BitmapToPackedDIB(*m.MarkImage);
        if (!dib.empty()) w.Named(kBlockNamed, "OiDIB", dib.data(), dib.size());
      }
    } else if (type == amtLine || type == amtFreehand) {
      // Two count words, then 8 bytes a point: 3 points take 32 bytes. LoadFromBuffer reads the
      // second count and checks it against the size.
      std::vector<uint8_t> dat(8 + 8 * m.MarkPoints.size());
      PutLE32(&dat[0], static_cast<uint32_t>(m.MarkPoints.size()));
      PutLE32(&dat[4], static_cast<uint32_t>(m.MarkPoints.size()));
      for (size_t k = 0; k < m.MarkPoints.size(); ++k) {
        PutLE32(&dat[8 + 8 * k], static_cast<uint32_t>(m.MarkPoints[k].x));
        PutLE32(&dat[12 + 8 * k], static_cast<uint32_t>(m.MarkPoints[k].y));
      }
      w.Named(kBlockNamed, "OiAnoDat", dat.data(), dat.size());
    } else if (IsTextType(type)) {
      // The text ends at its first NUL, as a C text would.
      const size_t len = strnlen(m.MarkText.c_str(), m.MarkText.size());
      std::vector<uint8_t> dat(16 + len + 1, 0);
      PutLE32(&dat[4], 1000);
      // Lets the loader recover the resolution at saving: 72000 / 96 = 750, and 72000 / 750 is 96
      // again. The division drops any fraction.
      PutLE32(&dat[8], static_cast<uint32_t>(72000 / dpiY));
      PutLE32(&dat[12], static_cast<uint32_t>(len));
      std::memcpy(&dat[16], m.MarkText.data(), len);
      w.Named(kBlockNamed, "OiAnText", dat.data(), dat.size());
    }
    w.NamedText(kBlockNamed, "OiGroup", "0");
    // The index is the position in the list at saving; the loader ignores it and keeps the marks
    // in stream order.
    w.NamedText(kBlockNamed, "OiIndex", std::to_string(i));
  }
  // Out returns a reference, so without the move the whole buffer would be copied.
  return std::move(w.Out());
}

bool TPxImagingAnnot::LoadFromBuffer(const void* buffer, int64_t length) {
  // An empty payload is a success with no marks, a negative length a failure. Existing marks are
  // kept in either case, and in a full load as well; call Clear first to replace them.
  if (length <= 0) return length == 0;
  if (!buffer || length < 8) return false;
  const auto* p = static_cast<const uint8_t*>(buffer);
  const uint64_t end = static_cast<uint64_t>(length);
  const bool wideIntegers = GetLE32(p + 4) != 0;

  // The mark being read and the named blocks seen for it.
  bool havePending = false;
  std::array<uint8_t, MarkAttributesSize> pending{};
  bool ok = true;

  // Named data of the pending mark is applied to it once the mark is made.
  std::map<std::string, std::pair<uint64_t, uint64_t>> pendingNamed;  // name -> (offset, length)
  // Makes the mark once all its blocks are known. Bad named data sets ok to false, but the mark is
  // still appended without that part, unlike a stream that is cut off.
  auto finishPending = [&]() {
    if (!havePending) return;
    const uint32_t type = GetLE32(pending.data());
    // Types of 0 or negative as signed values are dropped without counting as damage; unknown
    // positive ones are kept with their attributes alone.
    if (static_cast<int32_t>(type) <= 0) {
      havePending = false;
      pendingNamed.clear();
      return;
    }
    auto mark = std::make_unique<TPxImagingObject>();
    mark->MarkAttributes = pending;
    auto find = [&](const char* name) -> const std::pair<uint64_t, uint64_t>* {
      auto it = pendingNamed.find(name);
      return it == pendingNamed.end() ? nullptr : &it->second;
    };
    if (type == amtImage) {
      if (auto* dib = find("OiDIB")) {
        auto image = std::make_unique<TPxBitmap>();
        if (PackedDIBToBitmap(p + dib->first, dib->second, *image))
          mark->MarkImage = std::move(image);
        else
          ok = false;
      }
    } else if (type == amtLine || type == amtFreehand) {
      if (auto* dat = find("OiAnoDat")) {
        if (dat->second >= 8) {
          const uint64_t count = GetLE32(p + dat->first + 4);
          // Checked before the resize, so a false count cannot ask for a huge list: 24 bytes of
          // data hold (24 - 8) / 8 = 2 points, and a count of 3 is refused.
          if (count <= (dat->second - 8) / 8) {
            mark->MarkPoints.resize(static_cast<size_t>(count));
            for (uint64_t k = 0; k < count; ++k) {
              mark->MarkPoints[k].x = static_cast<int32_t>(GetLE32(p + dat->first + 8 + 8 * k));
              mark->MarkPoints[k].y = static_cast<int32_t>(GetLE32(p + dat->first + 12 + 8 * k));
            }
          } else {
            ok = false;
          }
        } else {
          ok = false;
        }
      }
    } else if (IsTextType(type)) {
      if (auto* dat = find("OiAnText")) {
        if (dat->second >= 16) {
          const char* text = reinterpret_cast<const char*>(p + dat->first + 16);
          // The text ends at its first NUL or at the end of the data, so a missing terminator does
          // no harm.
          mark->MarkText.assign(text, strnlen(text, static_cast<size_t>(dat->second - 16)));
          mark->HasText = true;
          const uint32_t scale = GetLE32(p + dat->first + 8);
          if (scale != 0) {
            // Scales the font height by the saved resolution over the current one. With scale 750
            // and a 96-dpi screen, 96 * -16 / 96 leaves -16 as it was.
            const double h = std::nearbyint(72000.0 / scale * mark->FontHeight() / ScreenDpiY());
            // A result beyond 32 bits could not be converted, so the stored height is kept.
            if (std::fabs(h) < 2147483647.0) mark->SetFontHeight(static_cast<int32_t>(h));
          }
        } else {
          ok = false;
        }
      }
    }
    FMarks.push_back(std::move(mark));
    havePending = false;
    pendingNamed.clear();
  };

  uint64_t pos = 8;
  bool damaged = false;
  while (pos < end) {
    if (end - pos < 8) {
      damaged = true;
      break;
    }
    const uint32_t blockType = GetLE32(p + pos);
    // Passes the type and the word after it, which is not examined; the sizes used below are fixed
    // or come from the data length.
    pos += 8;
    if (blockType == kBlockAttributes) {
      // A new attribute record is what ends the mark before it, so that one must be built before
      // pending is overwritten.
      finishPending();
      if (end - pos < MarkAttributesSize) {
        damaged = true;
        break;
      }
      std::memcpy(pending.data(), p + pos, MarkAttributesSize);
      havePending = true;
      pos += MarkAttributesSize;
    } else if (blockType == kBlockDefaultNamed || blockType == kBlockNamed) {
      // Both forms have the data length right after the 8-byte name; the longer one has 4 more
      // bytes, which are skipped.
      const uint64_t headerSize = wideIntegers ? 12 : 16;
      if (end - pos < headerSize) {
        damaged = true;
        break;
      }
      const char* nameBytes = reinterpret_cast<const char*>(p + pos);
      const std::string name(nameBytes, strnlen(nameBytes, 8));
      const uint64_t dataLength = GetLE32(p + pos + 8);
      pos += headerSize;
      // Compared with the bytes left, not by adding to pos, so the offsets noted for finishPending
      // lie within the buffer.
      if (dataLength > end - pos) {
        damaged = true;
        break;
      }
      // Default named blocks do not affect the marks; named blocks before
      // the first mark have no mark to belong to.
      if (blockType == kBlockNamed && havePending) pendingNamed[name] = {pos, dataLength};
      // Default blocks are stepped over as well. When a mark has two blocks of one name, the later
      // replaces the earlier.
      pos += dataLength;
    }
    // Any other block type: only its header is passed.
  }
  if (damaged) {
    // The mark whose blocks were cut off is dropped; finished marks stay.
    havePending = false;
    pendingNamed.clear();
    return false;
  }
  // The last mark has no record after it to finish it. This must run before ok is returned, as it
  // may still set it to false.
  finishPending();
  return ok;
}
