// Marks <-> layer objects (see ImagoVectAnnot.h).
#include "imaging/views/ImagoVectAnnot.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imaging/io/PxView.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxImagingAnnot.h"
#include "imaging/model/PxMessages.h"
#include "imaging/views/PxVectObjects.h"

namespace {

// Code points of bytes 0x80..0xFF; 0 where the code page has none.
const char16_t Cp1252High[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                 0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
// Covers bytes 0x80 to 0xBF, because ByteToCode computes the code points from 0xC0 up without a
// table. An index must therefore stay below 64.
const char16_t Cp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0,      0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};
// Same range as the 1251 table: bytes 0x80 to 0xBF, with 0 for a byte that has no character.
const char16_t Cp1253High[64] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0,      0x2030, 0,      0x2039, 0,
    0,      0,      0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0,      0x2122,
    0,      0x203A, 0,      0,      0,      0,      0x00A0, 0x0385, 0x0386, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0,      0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x2015, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x0384, 0x00B5, 0x00B6, 0x00B7, 0x0388, 0x0389, 0x038A, 0x00BB, 0x038C, 0x00BD, 0x038E, 0x038F};

// Returns 0 for a byte without a character, which CodeToByte and AnnotDecode rely on. A page other
// than 1251 or 1253 is handled as 1252.
char32_t ByteToCode(uint8_t b, int cp) {
  if (b < 0x80) return b;
  if (cp == 1251) {
    // The letters lie in one unbroken run, so an offset is enough: byte 0xE0 gives 0x0410 + 0x20 =
    // 0x0430.
    if (b >= 0xC0) return 0x0410 + (b - 0xC0);
    return Cp1251High[b - 0x80];
  }
  if (cp == 1253) {
    if (b >= 0xC0) {
      // These two bytes are holes in the run. Without the test 0xD2 would come out as 0x03D2
      // instead of counting as missing.
      if (b == 0xD2 || b == 0xFF) return 0;
      return 0x0390 + (b - 0xC0);
    }
    return Cp1253High[b - 0x80];
  }
  if (b < 0xA0) return Cp1252High[b - 0x80];
  return b;
}

// Searches the upper half of the page by running ByteToCode backwards, so the two directions
// cannot drift apart. The holes give 0 and cannot match, since c is at least 0x80 here. Returns -1
// when the page lacks the character.
int CodeToByte(char32_t c, int cp) {
  if (c < 0x80) return static_cast<int>(c);
  for (int b = 0x80; b <= 0xFF; ++b)
    if (ByteToCode(static_cast<uint8_t>(b), cp) == c) return b;
  return -1;
}

// A negative value means no language has been set, and AnnotTextLanguage then asks the
// environment.
int gLanguage = -1;

// The character-set byte decides when it is 204 or 161; with any other value, 0 included, the
// user's language chooses the page.
int CodePageForCharset(uint8_t charset) {
  if (charset == 204) return 1251;
  if (charset == 161) return 1253;
  const int lang = AnnotTextLanguage();
  return lang == 0x19 ? 1251 : lang == 0x08 ? 1253 : 1252;
}

// Halves go to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives 4. The
// clamp keeps the cast within int, and an infinite or undefined value gives 0.
int RoundEven(double v) { return std::isfinite(v) ? static_cast<int>(std::nearbyint(std::clamp(v, -2e9, 2e9))) : 0; }

// The text in the code page that holds most of it (1252 first); the
// character-set byte that names it.
std::string EncodeBest(const std::string& utf8, uint8_t& charset) {
  std::string best;
  int bestMissing = AnnotEncode(utf8, 1252, best);
  charset = 0;
  if (bestMissing == 0) return best;
  for (int cp : {1251, 1253}) {
    std::string s;
    const int m = AnnotEncode(utf8, cp, s);
    // Strictly fewer missing characters are needed to switch pages, so a tie keeps the earlier
    // one. Two Cyrillic letters miss 2 in 1252 and 0 in 1251, which gives 204; 1253 cannot improve
    // on 0.
    if (m < bestMissing) {
      bestMissing = m;
      best = s;
      charset = cp == 1251 ? 204 : 161;
    }
  }
  return best;
}

}  // namespace

// The first variable that is set and not empty decides alone; later ones are not consulted.
// Nothing is cached, so a change in the environment shows at the next call. The fallback 0x09 is
// English, which leads to page 1252.
int AnnotTextLanguage() {
  if (gLanguage >= 0) return gLanguage;
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      int primary = 0, sub = 0;
      LocaleNameToLanguage(v, primary, sub);
      return primary;
    }
  }
  return 0x09;
}

// A negative value returns the choice to the environment variables.
void SetAnnotTextLanguage(int primaryLanguage) { gLanguage = primaryLanguage; }

std::string AnnotDecode(const std::string& bytes, int codePage) {
  std::u32string out;
  for (char ch : bytes) {
    // The cast matters where char is signed: a byte such as 0xE0 would otherwise reach the table
    // arithmetic as a negative number.
    const char32_t c = ByteToCode(static_cast<uint8_t>(ch), codePage);
    out.push_back(c ? c : U'?');
  }
  return PxU32ToUtf8(out);
}

namespace {
// Coordinates read from a damaged stream or file can be anywhere in 32
// bits: a point's offset from the mark's corner, and a point placed by its
// offset, saturate instead of overflowing.
int32_t Saturate(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }
// The subtraction runs in 64 bits: 2147483647 minus -1 is 2147483648, which is then held at
// 2147483647.
int32_t Offset(int32_t v, int32_t base) { return Saturate(int64_t(v) - base); }
int32_t Place(int32_t base, int32_t offset) { return Saturate(int64_t(base) + offset); }
}  // namespace

// Each character yields exactly one byte, so positions in the text are preserved even where "?"
// stands in. The output is cleared before the input is read; the two must not be the same string.
int AnnotEncode(const std::string& utf8, int codePage, std::string& out) {
  out.clear();
  int missing = 0;
  for (char32_t c : PxUtf8ToU32(utf8)) {
    const int b = CodeToByte(c, codePage);
    if (b < 0) {
      out.push_back('?');
      ++missing;
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  return missing;
}

// The layer is checked before the marks are cleared, so a call without a layer leaves the old
// marks in place.
bool CopyObjectsFromVect(TPxImagingAnnot& annot, TPxVectCore* layer) {
  if (!layer) return false;
  PxAnnotScreenDpiX = ScreenDpiX;
  PxAnnotScreenDpiY = ScreenDpiY;
  annot.Clear();
  for (int n = 0; n < layer->ObjectsCount(); ++n) {
    const int h = layer->GetObjectHandle(n);
    const TPxVObject* o = layer->ObjectRecord(h);
    if (!o) continue;
    // The top bit of the kind is masked off, so an object is matched by the low seven bits alone.
    const uint8_t kind = o->Kind & 0x7F;
    auto m = std::make_unique<TPxImagingObject>();
    // The reset comes before the setters, so that it cannot undo a value they have written.
    m->ResetAttributes();
    m->SetBounds(o->Left, o->Top, o->Right, o->Bottom);
    // Points are stored relative to the corner the mark itself reports, because CopyObjectsToVect
    // adds that same corner back. With a corner at 100, a point at 130 is stored as 30.
    const int32_t bl = m->Left(), bt = m->Top();
    switch (kind) {
      case vokLine:
        m->SetMarkType(amtLine);
        m->SetColor1(o->PenColor);
        m->SetLineSize(o->PenWidth);
        // Transparency has many values but the mark has one flag. The way back writes 127 or 255,
        // which fall on either side of 200, so the flag survives a round trip.
        m->SetHighlighting(o->Transparency < 200);
        // Both ends are kept as points because the bounds alone would not tell which diagonal the
        // line follows or where it starts.
        m->MarkPoints = {{Offset(o->Left, bl), Offset(o->Top, bt)}, {Offset(o->Right, bl), Offset(o->Bottom, bt)}};
        break;
      case vokPolyline:
        m->SetMarkType(amtFreehand);
        m->SetColor1(o->PenColor);
        m->SetLineSize(o->PenWidth);
        m->SetHighlighting(o->Transparency < 200);
        for (int i = 0; i < layer->GetObjPolylinePointCount(h); ++i) {
          const TPoint p = layer->GetObjPolylinePoint(h, i);
          m->MarkPoints.push_back({Offset(p.X, bl), Offset(p.Y, bt)});
        }
        break;
      case vokBox:
        // A box without a fill keeps its pen colour and width. A filled one keeps its brush colour
        // alone, and its pen is not carried over.
        if (o->BrushStyle == bsClear) {
          m->SetMarkType(amtHollowRect);
          m->SetColor1(o->PenColor);
          m->SetLineSize(o->PenWidth);
        } else {
          m->SetMarkType(amtFilledRect);
          m->SetColor1(o->BrushColor);
        }
        m->SetHighlighting(o->Highlight);
        break;
      case vokBitmap:
        m->SetMarkType(amtImage);
        if (TPxBitmap* b = layer->GetObjBitmap(h)) {
          m->MarkImage = std::make_unique<TPxBitmap>();
          m->MarkImage->Assign(b);
        }
        break;
      case vokText:
      case vokMemo: {
        // The first colour changes its role: it is the letters' colour in typed text but the
        // background in a note, whose letters use the second colour. CopyObjectsToVect reverses
        // exactly this.
        if (o->BrushStyle == bsClear) {
          m->SetMarkType(amtTypedText);
          m->SetColor1(o->PenColor);
        } else {
          m->SetMarkType(amtNote);
          m->SetColor1(o->BrushColor);
          m->SetColor2(o->PenColor);
        }
        std::string text = o->Text ? *o->Text : std::string();
        std::string crlf;
        for (char c : text) {
          if (c == '\n') crlf.push_back('\r');
          crlf.push_back(c);
        }
        uint8_t charset = 0;
        // The text chooses the page, and the face name below must follow it, since one
        // character-set byte describes both when the mark is read.
        m->MarkText = EncodeBest(crlf, charset);
        m->HasText = true;
        if (o->LogFont) {
          const TLogFont& lf = *o->LogFont;
          // Converts pixels to points and flips the sign: a height of -16 at 96 dpi gives -16 / 96
          // * 72 = -12, stored as 12. An unknown resolution counts as 96.
          m->SetFontHeight(-RoundEven(lf.lfHeight / double(ScreenDpiY > 0 ? ScreenDpiY : 96) * 72));
          // The length is bounded by the field because a face name that fills it has no
          // terminating zero.
          std::string face(lf.lfFaceName, strnlen(lf.lfFaceName, sizeof lf.lfFaceName));
          std::string faceBytes;
          AnnotEncode(face, charset == 204 ? 1251 : charset == 161 ? 1253 : 1252, faceBytes);
          m->SetFontName(faceBytes);
          m->SetFontWeight(lf.lfWeight >= 700 ? 700 : 400);
          m->SetFontStyle(lf.lfItalic != 0, lf.lfUnderline != 0, lf.lfStrikeOut != 0);
        }
        // Written even for a text without a font, since CodePageForCharset needs this byte to
        // decode the text.
        m->MarkAttributes[71] = charset;
        break;
      }
      default:
        // Continues the loop over the objects, so the mark built so far is dropped and not added.
        continue;  // no mark
    }
    annot.AddObject(std::move(m));
  }
  return true;
}

bool CopyObjectsToVect(const TPxImagingAnnot& annot, TPxVectCore* layer) {
  if (!layer) return false;
  PxAnnotScreenDpiX = ScreenDpiX;
  PxAnnotScreenDpiY = ScreenDpiY;
  const int dpiY = ScreenDpiY > 0 ? ScreenDpiY : 96;
  for (int i = 0; i < annot.ObjectCount(); ++i) {
    const TPxImagingObject* m = annot.Object(i);
    if (!m) continue;
    const uint32_t type = m->MarkType();
    const TRect bounds{m->Left(), m->Top(), m->Right(), m->Bottom()};
    // Shared by the text kinds. Face name and text are decoded with one page, taken from the
    // mark's character-set byte.
    auto textSetUp = [&](int h) {
      layer->SetObjMemoBorderStyle(h, psClear);
      // The reverse of the conversion to points: 12 at 96 dpi gives 12 / 72 * 96 = 16, set as -16.
      layer->SetObjFontHeight(h, -RoundEven(m->FontHeight() / 72.0 * dpiY));
      const int cp = CodePageForCharset(m->MarkAttributes[71]);
      layer->SetObjFontName(h, AnnotDecode(m->FontName(), cp));
      layer->SetObjFontStyles(h, static_cast<uint8_t>((m->FontWeight() >= 700 ? fsBold : 0) | (m->FontItalic() ? fsItalic : 0) |
                                                      (m->FontUnderline() ? fsUnderline : 0) |
                                                      (m->FontStrikeOut() ? fsStrikeOut : 0)));
      layer->SetObjTextAlign(h, 0);
      layer->SetObjMemoUniformFormat(h, true);
      layer->SetObjText(h, m->HasText ? AnnotDecode(m->MarkText, cp) : std::string());
    };
    switch (type) {
      case amtImage: {
        const int h = layer->AddNewObject();
        layer->SetObjKind(h, vokBitmap);
        layer->SetObjRect(h, bounds);
        layer->SetObjBitmap(h, m->MarkImage.get());  // none: a placeholder
        break;
      }
      case amtLine: {
        const int h = layer->AddNewObject();
        layer->SetObjKind(h, vokLine);
        if (m->MarkPoints.size() >= 2) {
          // The first two points are the ends and further ones are ignored. Their order is kept,
          // so Left may be greater than Right for a line.
          const TPxMarkPoint a = m->MarkPoints[0], b = m->MarkPoints[1];
          layer->SetObjRect(h, {Place(bounds.Left, a.x), Place(bounds.Top, a.y),
                               Place(bounds.Left, b.x), Place(bounds.Top, b.y)});
        } else {
          layer->SetObjRect(h, bounds);
        }
        layer->SetObjPenColor(h, m->Color1());
        layer->SetObjPenStyle(h, psSolid);
        layer->SetObjPenWidth(h, m->LineSize());
        layer->SetObjBeginShape(h, 0);
        layer->SetObjEndShape(h, 0);
        layer->SetObjTransparency(h, m->Highlighting() ? 127 : 255);
        break;
      }
      case amtFreehand: {
        // Tested before the object is added, so a mark without points leaves no empty object in
        // the layer.
        if (m->MarkPoints.empty()) break;
        const int h = layer->AddNewObject();
        layer->SetObjKind(h, vokPolyline);
        std::vector<TPoint> pts;
        for (const TPxMarkPoint& p : m->MarkPoints) pts.push_back({Place(bounds.Left, p.x), Place(bounds.Top, p.y)});
        layer->SetObjPolylinePoints(h, pts);
        layer->SetObjPenColor(h, m->Color1());
        layer->SetObjPenStyle(h, psSolid);
        layer->SetObjPenWidth(h, m->LineSize());
        layer->SetObjTransparency(h, m->Highlighting() ? 127 : 255);
        break;
      }
      case amtHollowRect: {
        const int h = layer->AddNewObject();
        layer->SetObjKind(h, vokBox);
        layer->SetObjRect(h, bounds);
        layer->SetObjPenColor(h, m->Color1());
        layer->SetObjPenWidth(h, m->LineSize());
        layer->SetObjPenStyle(h, psSolid);
        layer->SetObjBrushStyle(h, bsClear);
        layer->SetObjHighlight(h, m->Highlighting());
        break;
      }
      case amtFilledRect: {
        const int h = layer->AddNewObject();
        layer->SetObjKind(h, vokBox);
        layer->SetObjRect(h, bounds);
        layer->SetObjBrushColor(h, m->Color1());
        layer->SetObjBrushStyle(h, bsSolid);
        layer->SetObjPenStyle(h, psClear);
        layer->SetObjHighlight(h, m->Highlighting());
        break;
      }
      case amtTypedText:
      case amtTextFromFile:
      case amtTextStamp:
      // All four text marks become memos. Copied back, they are told apart by the brush alone, so
      // a stamp or a text from a file returns as typed text.
      case amtNote: {
        const int h = layer->AddNewObject();
        layer->SetObjKind(h, vokMemo);
        layer->SetObjRect(h, bounds);
        if (type == amtNote) {
          layer->SetObjPenColor(h, m->Color2());
          layer->SetObjBrushColor(h, m->Color1());
          layer->SetObjBrushStyle(h, bsSolid);
        } else {
          // Typed text: the page shows through around and between the
          // letters.
          layer->SetObjPenColor(h, m->Color1());
          layer->SetObjBrushColor(h, 0xFFFFFF);
          layer->SetObjBrushStyle(h, bsClear);
          layer->SetObjMemoTextBrushStyle(h, bsClear);
        }
        textSetUp(h);
        break;
      }
      default:
        break;
    }
  }
  return true;
}
