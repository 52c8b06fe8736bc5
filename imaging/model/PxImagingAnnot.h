// Imaging-annotation marks of one page and the byte layout they take in TIFF
// tag 32932: a little-endian stream of typed blocks holding, per mark, a
// 164-byte attribute record and named data blocks.
//
// The conversion between marks and the objects of the annotation layer lives
// with the layer; it reaches the marks only through the public interface
// below (attribute accessors, points, text and image).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TPxBitmap;
class TPxIOParams;

// Screen resolution in pixels per inch used for the font height of text
// marks; the view layer sets it at start-up (96 until then).
extern int PxAnnotScreenDpiX;
extern int PxAnnotScreenDpiY;

// Mark types.
enum : uint32_t {
  amtImage = 1,
  amtLine = 3,
  amtFreehand = 4,
  amtHollowRect = 5,
  amtFilledRect = 6,
  amtTypedText = 7,
  amtTextFromFile = 8,
  amtTextStamp = 9,
  amtNote = 10,
};

constexpr int MarkAttributesSize = 164;

struct TPxMarkPoint {
  int32_t x = 0, y = 0;
  bool operator==(const TPxMarkPoint&) const = default;
};

class TPxImagingObject {
public:
  TPxImagingObject();
  ~TPxImagingObject();
  TPxImagingObject(const TPxImagingObject&) = delete;
  TPxImagingObject& operator=(const TPxImagingObject&) = delete;
  // Deep copy: attributes, points, text and a new image assigned from ours.
  std::unique_ptr<TPxImagingObject> Clone() const;

  // The attribute record, byte for byte as in the file.
  std::array<uint8_t, MarkAttributesSize> MarkAttributes{};
  // Points of a line or freehand mark, relative to the bounds' top-left.
  std::vector<TPxMarkPoint> MarkPoints;
  int MarkPointCount() const { return static_cast<int>(MarkPoints.size()); }
  // Text of a text or note mark, lines separated by CR LF.
  bool HasText = false;
  std::string MarkText;
  // Picture of an image mark; null when none.
  std::unique_ptr<TPxBitmap> MarkImage;

  // Fields of the attribute record (little-endian 32-bit words).
  uint32_t ReadWord(int offset) const;
  void WriteWord(int offset, uint32_t value);
  uint32_t MarkType() const { return ReadWord(0); }
  void SetMarkType(uint32_t v) { WriteWord(0, v); }
  int32_t Left() const { return static_cast<int32_t>(ReadWord(4)); }
  int32_t Top() const { return static_cast<int32_t>(ReadWord(8)); }
  int32_t Right() const { return static_cast<int32_t>(ReadWord(12)); }
  int32_t Bottom() const { return static_cast<int32_t>(ReadWord(16)); }
  // Stores the bounds with left <= right and top <= bottom.
  void SetBounds(int32_t left, int32_t top, int32_t right, int32_t bottom);
  // Colours as the class library holds them (red in the low byte); the
  // record keeps blue, green, red, 0.
  int32_t Color1() const;
  void SetColor1(int32_t color);
  int32_t Color2() const;
  void SetColor2(int32_t color);
  bool Highlighting() const { return ReadWord(28) != 0; }
  void SetHighlighting(bool v) { WriteWord(28, v ? 0xFFFFFFFFu : 0); }
  int32_t LineSize() const { return static_cast<int32_t>(ReadWord(36)); }
  void SetLineSize(int32_t v) { WriteWord(36, static_cast<uint32_t>(v)); }
  // Font (a LOGFONT with an 8-bit face name at offset 48).
  int32_t FontHeight() const { return static_cast<int32_t>(ReadWord(48)); }
  void SetFontHeight(int32_t v) { WriteWord(48, static_cast<uint32_t>(v)); }
  int32_t FontWeight() const { return static_cast<int32_t>(ReadWord(64)); }
  void SetFontWeight(int32_t v) { WriteWord(64, static_cast<uint32_t>(v)); }
  bool FontItalic() const { return MarkAttributes[68] != 0; }
  bool FontUnderline() const { return MarkAttributes[69] != 0; }
  bool FontStrikeOut() const { return MarkAttributes[70] != 0; }
  void SetFontStyle(bool italic, bool underline, bool strikeOut);
  // Face name up to its NUL (at most 31 characters).
  std::string FontName() const;
  void SetFontName(const std::string& name);
  // Starts a fresh record: zeros, visible, full permissions.
  void ResetAttributes();
};

class TPxImagingAnnot {
public:
  TPxImagingAnnot() = default;
  ~TPxImagingAnnot() = default;
  TPxImagingAnnot(const TPxImagingAnnot&) = delete;
  TPxImagingAnnot& operator=(const TPxImagingAnnot&) = delete;

  TPxIOParams* OwnerParams() const { return FOwnerParams; }
  void SetOwnerParams(TPxIOParams* owner) { FOwnerParams = owner; }

  void Clear() { FMarks.clear(); }
  int ObjectCount() const { return static_cast<int>(FMarks.size()); }
  TPxImagingObject* Object(int i) const;
  // Appends a mark and takes ownership; returns it.
  TPxImagingObject* AddObject(std::unique_ptr<TPxImagingObject> mark);
  void DeleteObject(int i);
  // Clears, then appends a deep copy of every mark of source.
  void Assign(const TPxImagingAnnot* source);

  // The tag-32932 payload; empty when there are no marks.
  std::vector<uint8_t> SaveToBuffer() const;
  // Parses a payload and appends the marks read. Reads never leave the
  // buffer: a block that runs past the end stops the parse, keeping the marks
  // finished before it, and the result is false. A length of 0 does nothing.
  bool LoadFromBuffer(const void* buffer, int64_t length);

private:
  TPxIOParams* FOwnerParams = nullptr;
  std::vector<std::unique_ptr<TPxImagingObject>> FMarks;
};
