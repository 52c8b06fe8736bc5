// Outside tools judge the annotation layer's output: burnt-in pages read by
// libtiff and ImageMagick, tag-32932 payloads seen by tiffdump and read back
// into objects, and the layer stream's PNG and zlib parts.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxView.h"
#include "imaging/model/PxImagingAnnot.h"
#include "imaging/proc/PxBits.h"
#include "imaging/views/ImagoVectAnnot.h"
#include "imaging/views/PxVectPresets.h"
#include "platform/core/Streams.h"
#include "tests/common/TestUtil.h"
#include "tests/gui/VectTestUtil.h"

using namespace vecttest;

namespace {

// Pins the process-wide settings these tests depend on: both pairs of screen resolution globals
// and the annotation text language. Some tests change them halfway through, so each test has to
// start from the same values and hand them back afterwards.
class VectOracle : public ::testing::Test {
protected:
  void SetUp() override {
    Init();
    ScreenDpiX = ScreenDpiY = 96;
    PxAnnotScreenDpiX = PxAnnotScreenDpiY = 96;
    SetAnnotTextLanguage(0x09);
  }
  // gtest runs this even when an ASSERT has left the test early, so a loop stopped at 120 dpi or
  // with another language does not carry over into the next test.
  void TearDown() override {
    ScreenDpiX = ScreenDpiY = 96;
    PxAnnotScreenDpiX = PxAnnotScreenDpiY = 96;
    SetAnnotTextLanguage(-1);
  }
  // gtest builds a new fixture object for each test, so file names need to be unique only within
  // one test.
  TTempDir Dir;
};

// Folds stderr into the captured output, because some tools report there: compare prints its
// metric on stderr, and libtiff its warnings. The redirection is appended at the end, so in a
// pipeline it would cover only the last command.
int Sh(const std::string& cmd, std::string* out = nullptr) { return RunCommand(cmd + " 2>&1", out); }

// Keeps a path one shell argument even if the temporary directory has spaces or shell characters
// in it.
std::string Q(const std::string& s) { return ShellQuote(s); }

// The number of differing pixels ImageMagick counts between two pictures.
long Differ(const std::string& a, const std::string& b) {
  std::string out;
  // compare exits with a non-zero status when the pictures differ, so the status is not looked at
  // here. The count comes from the text that Sh collects from stderr.
  Sh("compare -metric AE " + Q(a) + " " + Q(b) + " null:", &out);
  return std::strtol(out.c_str(), nullptr, 10);
}

struct TBurnCase {
  const char* name;
  const char* type;  // ImageMagick page type
  // The name as pxtool's --compression option takes it. What tiffinfo prints for it can differ:
  // G4FAX is reported as CCITT Group 4.
  const char* compression;
  // True when the highlights are expected to change pixels. On the two-colour page they must leave
  // everything as it was.
  bool color;
};

}  // namespace

TEST_F(VectOracle, BurntPagesAreWhatTheObjectsSay) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("compare");
  REQUIRE_TOOL("tiffinfo");
  const TBurnCase cases[] = {{"bw", "-monochrome -compress Group4", "G4FAX", false},
                             {"rgb", "-type TrueColor -compress LZW", "LZW", true}};
  for (const TBurnCase& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string page = Dir.File(std::string(k.name) + "-page.tif");
    // A page of text lines: black bars on white, with a coloured band.
    ASSERT_EQ(Sh("convert -size 400x300 xc:white -fill black +antialias -draw 'rectangle 30,30 370,40' "
                 "-draw 'rectangle 30,60 300,70' -draw 'rectangle 30,90 350,100' -draw 'rectangle 30,150 330,160' "
                 "-fill '#3080C0' -draw 'rectangle 30,200 370,230' " +
                 std::string(k.type) + " " + Q(page)),
              0);
    const std::string burnt = Dir.File(std::string(k.name) + "-burnt.tif");
    // White-out over the first line, highlight over the second and the band,
    // a memo at the bottom.
    std::string out;
    // The rectangles are left, top, right, bottom with both ends included, and the highlight
    // colour reads as RRGGBB: F0E840 gives the red, green and blue masks F0, E8 and 40 used
    // further down.
    ASSERT_EQ(Sh(Q(PxtoolPath()) + " annot " + Q(page) + " --add whiteout:25,28,200,42 --add highlight:28,55,310,75:F0E840 " +
                     "--add highlight:100,195,200,235:F0E840 --add 'memo:40,250,300,290:000000:Burnt memo' --burn " +
                     Q(burnt) + " --compression " + k.compression,
                 &out),
              0)
        << out;
    // libtiff reads it and names its compression.
    ASSERT_EQ(Sh("tiffinfo " + Q(burnt), &out), 0) << out;
    EXPECT_NE(out.find(k.color ? "LZW" : "CCITT Group 4"), std::string::npos) << out;
    // Burning turns the marks into pixels, so the annotation tag must not remain in the file.
    // libtiff names a tag it does not know by its number in a warning, which Sh has captured along
    // with the normal output.
    EXPECT_EQ(out.find("32932"), std::string::npos);
    // The expected page by ImageMagick: the white-out filled white (corners
    // inclusive), the highlights ANDed with the brush (bytes x 257), the
    // memo's box blacked out in both.
    const std::string expect = Dir.File(std::string(k.name) + "-expect.png");
    const std::string ours = Dir.File(std::string(k.name) + "-ours.png");
    // Each And works on the channel chosen just before it, and +channel ends the restriction for
    // whatever follows. For example 0xF0 = 240 and 240 x 257 = 61680. White turns into F0E840,
    // black stays black, and the band 3080C0 becomes 308040.
    const std::string hl = "-channel R -evaluate And 61680 -channel G -evaluate And 59624 -channel B -evaluate And 16448 +channel";
    const std::string memoOut = " -fill black -draw 'rectangle 40,250 300,290'";
    // The regions are the highlight rectangles as width x height + offset with inclusive ends: 28
    // to 310 is 283 wide and 55 to 75 is 21 high; 100 to 200 is 101 and 195 to 235 is 41.
    // Antialiasing is off so that edges fall on whole pixels.
    const std::string expectCmd =
        "convert " + Q(page) + " -type TrueColor +antialias -fill white -draw 'rectangle 25,28 200,42'" +
        (k.color ? " -region 283x21+28+55 " + hl + " +region -region 101x41+100+195 " + hl + " +region" : std::string()) +
        memoOut + " -type TrueColor " + Q(expect);
    ASSERT_EQ(Sh(expectCmd, &out), 0) << out;
    // The same black box goes over the memo in both pictures, because ImageMagick cannot predict
    // the glyphs our text drawing makes. All other pixels must match exactly.
    ASSERT_EQ(Sh("convert " + Q(burnt) + " -type TrueColor +antialias" + memoOut + " -type TrueColor " + Q(ours), &out), 0) << out;
    EXPECT_EQ(Differ(expect, ours), 0);
    // The memo wrote something inside its box and nothing outside.
    const std::string pageAgain = Dir.File(std::string(k.name) + "-plain.png");
    // The expected page once more, this time without the black box. The comparison above has shown
    // that everything outside the memo is equal, so the differences counted below can only lie
    // inside it.
    ASSERT_EQ(Sh("convert " + Q(page) + " -type TrueColor +antialias -fill white -draw 'rectangle 25,28 200,42'" +
                     std::string(k.color ? " -region 283x21+28+55 " + hl + " +region -region 101x41+100+195 " + hl + " +region" : "") +
                     " -type TrueColor " + Q(pageAgain)),
              0);
    const std::string burntPng = Dir.File(std::string(k.name) + "-burnt.png");
    ASSERT_EQ(Sh("convert " + Q(burnt) + " -type TrueColor " + Q(burntPng)), 0);
    EXPECT_GT(Differ(pageAgain, burntPng), 20);
    if (!k.color) {
      // Highlighted text stays black on white: only the two colours.
      ASSERT_EQ(Sh("convert " + Q(burnt) + " -crop 283x21+28+55 -format '%k' info:", &out), 0);
      // %k is the number of distinct colours. The crop holds a black bar on white, so a tint or a
      // dithered highlight would raise it above 2.
      EXPECT_EQ(out, "2");
    }
  }
}

// Builds a layer with one object for each case to be carried, sends it through a TIFF file into a
// second layer, and compares the two by properties and then by drawn pixels. The later checks
// address objects by creation order: 0 line, 1 polyline, 2 hollow box, 3 white-out, 4 bitmap, 5 to
// 7 memos, 8 ellipse.
TEST_F(VectOracle, MarksTravelInTag32932AndComeBack) {
  REQUIRE_TOOL("tiffdump");
  TImagoVect a;
  a.GetImageBitmap()->Allocate(320, 240, px24RGB);
  a.GetImageBitmap()->Fill(0xFFFFFF);
  const int line = a.AddNewObject();
  a.SetObjKind(line, vokLine);
  a.SetObjRect(line, {200, 150, 20, 10});  // drawn from bottom-right to top-left
  a.SetObjPenColor(line, 0x0000FF);
  a.SetObjPenWidth(line, 3);
  const int poly = a.AddNewObject();
  a.SetObjKind(poly, vokPolyline);
  a.SetObjPolylinePoints(poly, {{10, 200}, {60, 180}, {90, 230}});
  a.SetObjPenColor(poly, 0x00AA00);
  const int hollow = a.AddNewObject();
  a.SetObjKind(hollow, vokBox);
  a.SetObjRect(hollow, {100, 100, 180, 140});
  a.SetObjPenColor(hollow, 0xFF0000);
  a.SetObjPenWidth(hollow, 2);
  a.SetObjBrushStyle(hollow, bsClear);
  const int white = AddBox(a, {5, 5, 60, 40}, 0xFFFFFF);
  a.SetObjPenStyle(white, psClear);
  const int bmp = a.AddNewObject();
  a.SetObjKind(bmp, vokBitmap);
  a.SetObjRect(bmp, {250, 10, 290, 50});
  TPxBitmap pic(8, 8, px24RGB);
  // In a checkerboard of even size, mirroring rows or columns swaps the two colours, and swapping
  // red and blue changes one of them, so such mistakes in storing the picture show up.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) pic.SetRGB(x, y, (x + y) & 1 ? 0x0000FF : 0x00FF00);
  a.SetObjBitmap(bmp, &pic);
  // A line break, a Latin letter outside ASCII and a Cyrillic word, so that line ends and more
  // than one character set go through the file.
  const char* texts[] = {"a\nb", "M\xC3\xBCller", "\xD0\x96\xD1\x83\xD0\xBA"};
  int memos[3];
  for (int i = 0; i < 3; ++i) {
    memos[i] = a.AddNewObject();
    a.SetObjKind(memos[i], vokMemo);
    a.SetObjRect(memos[i], {20 + 100 * i, 60, 110 + 100 * i, 95});
    a.SetObjText(memos[i], texts[i]);
    // At the 96 dpi set by the fixture, -16 is exactly 12 points, so the height survives the round
    // trip without rounding.
    a.SetObjFontHeight(memos[i], -16);
    a.SetObjFontStyles(memos[i], i == 1 ? fsBold | fsItalic : 0);
    a.SetObjMemoBorderStyle(memos[i], psClear);
    a.SetObjPenColor(memos[i], 0x800000);
    if (i == 2) {
      a.SetObjBrushStyle(memos[i], bsSolid);
      a.SetObjBrushColor(memos[i], 0x80FFFF);
    } else {
      // As the memo tool draws them: no background at all.
      a.SetObjBrushStyle(memos[i], bsClear);
      a.SetObjMemoTextBrushStyle(memos[i], bsClear);
    }
  }
  // A kind no mark carries.
  const int ell = a.AddNewObject();
  a.SetObjKind(ell, vokEllipse);

  const std::string file = Dir.File("marks.tif");
  {
    TImagoIO io;
    io.SetAttachedBitmap(a.GetImageBitmap());
    ASSERT_TRUE(CopyObjectsFromVect(io.Params().GetImagingAnnot(), &a));
    // Nine objects were made but only eight marks are expected: the copy leaves the ellipse out
    // and still reports success.
    EXPECT_EQ(io.Params().ImagingAnnot()->ObjectCount(), 8);
    io.Params().TiffCompression = ioTIFF_LZW;
    io.SaveToFile(file);
    ASSERT_EQ(io.LastError(), "");
  }
  std::string dump;
  // -m 24 caps the values printed per tag at 24, which is enough for the 19 leading payload bytes
  // compared below.
  ASSERT_EQ(Sh("tiffdump -m 24 " + Q(file), &dump), 0);
  EXPECT_NE(dump.find("32932"), std::string::npos) << dump;
  EXPECT_NE(dump.find("<00 00 00 00 0x1 00 00 00 0x2 00 00 00 0xc 00 00 00 0x4f 0x69 0x47"), std::string::npos) << dump;

  // The second layer gets its own TImagoIO, so the file is the only path by which the marks can
  // reach it.
  TImagoVect b;
  {
    TImagoIO io;
    io.SetAttachedBitmap(b.GetImageBitmap());
    io.LoadFromFile(file);
    ASSERT_EQ(io.LastError(), "");
    ASSERT_NE(io.Params().ImagingAnnot(), nullptr);
    ASSERT_TRUE(CopyObjectsToVect(*io.Params().ImagingAnnot(), &b));
  }
  ASSERT_EQ(b.ObjectsCount(), 8);
  for (int n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    // Objects are paired by position in the layer, so this also checks that the order, and with it
    // what is drawn on top, is kept.
    const int ha = a.GetObjectHandle(n), hb = b.GetObjectHandle(n);
    EXPECT_EQ(b.GetObjKind(hb), a.GetObjKind(ha));
    EXPECT_EQ(b.GetObjRect(hb), a.GetObjRect(ha));
    EXPECT_EQ(b.GetObjText(hb), a.GetObjText(ha));
    const uint8_t kind = a.GetObjKind(ha);
    // Pen colour and width are compared only where the outline is what the object shows. The
    // filled box is judged by its pixels further down.
    if (kind == vokLine || kind == vokPolyline || (kind == vokBox && a.GetObjBrushStyle(ha) == bsClear)) {
      EXPECT_EQ(b.GetObjPenColor(hb), a.GetObjPenColor(ha));
      EXPECT_EQ(b.GetObjPenWidth(hb), a.GetObjPenWidth(ha));
    }
    if (kind == vokBox || kind == vokMemo) {
      EXPECT_EQ(b.GetObjBrushStyle(hb), a.GetObjBrushStyle(ha));
    }
    if (kind == vokMemo) {
      EXPECT_EQ(b.GetObjPenColor(hb), a.GetObjPenColor(ha));
      EXPECT_EQ(b.GetObjFontHeight(hb), -16);
      EXPECT_EQ(b.GetObjFontName(hb), a.GetObjFontName(ha));
      EXPECT_EQ(b.GetObjFontStyles(hb), a.GetObjFontStyles(ha));
    }
  }
  EXPECT_EQ(b.GetObjText(b.GetObjectHandle(5)), "a\nb");
  EXPECT_EQ(b.GetObjText(b.GetObjectHandle(7)), "\xD0\x96\xD1\x83\xD0\xBA");
  ASSERT_NE(b.GetObjBitmap(b.GetObjectHandle(4)), nullptr);
  EXPECT_TRUE(BitmapsEqual(b.GetObjBitmap(b.GetObjectHandle(4)), &pic));
  // Burnt alike, pixel for pixel (the ellipse carries no mark: removed first).
  a.RemoveObject(ell);
  TPxBitmap pa, pb;
  pa.Allocate(320, 240, px24RGB);
  // Grey instead of white, so that a white background or white-out painted by mistake, or left
  // out, can be seen. The second page is copied from the first to start out identical.
  pa.Fill(0x404040);
  pb.Assign(&pa);
  a.DrawObjectsToBitmap(&pa, false);
  b.DrawObjectsToBitmap(&pb, false);
  int differ = 0;
  // The counter goes up only for pixels that differ, and only the first five are reported one by
  // one, so a large mismatch does not flood the log while the total stays right.
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      if (At(&pa, x, y) != At(&pb, x, y) && differ++ < 5) ADD_FAILURE() << "differs at " << x << "," << y;
  EXPECT_EQ(differ, 0);
  // The typed-text memos read back let the page show through their lines.
  for (int i = 0; i < 2; ++i) {
    // Only the first two memos are checked; the third has a solid brush on purpose. The page is
    // grey and the text is not white, so any white pixel in the box would be a painted background.
    int white = 0;
    for (int y = 60; y <= 95; ++y)
      for (int x = 20 + 100 * i; x <= 110 + 100 * i; ++x) white += At(&pb, x, y) == 0xFFFFFF;
    EXPECT_EQ(white, 0) << "memo " << i << " painted a background";
  }
  // The white-out whose pen became clear still covers its corners.
  EXPECT_EQ(At(&pb, 5, 5), 0xFFFFFF);
  // The right and bottom edges belong to the box: 60,40 is covered, while x = 61 already shows the
  // grey page.
  EXPECT_EQ(At(&pb, 60, 40), 0xFFFFFF);
  EXPECT_EQ(At(&pb, 61, 5), 0x404040);
}

TEST_F(VectOracle, FontHeightFollowsTheScreenResolution) {
  struct Case {
    int saveDpi, loadDpi, height, expect;
  };
  // Layer -16 at 96 dpi is 12 points; read at 120 dpi: round(96 x 12 / 120)
  // = 10 points, -round(10 / 72 x 120) = -17.
  for (const Case& k : {Case{96, 96, -16, -16}, Case{96, 120, -16, -17}, Case{120, 120, -20, -20}}) {
    SCOPED_TRACE(k.loadDpi);
    // Heights depend on the vertical resolution alone, so just the Y globals change. Both of them
    // are set together, so that the layer and the marks agree on the screen.
    ScreenDpiY = PxAnnotScreenDpiY = k.saveDpi;
    TPxVectCore a;
    const int h = a.AddNewObject();
    a.SetObjKind(h, vokMemo);
    a.SetObjText(h, "x");
    a.SetObjFontHeight(h, k.height);
    TPxImagingAnnot marks;
    ASSERT_TRUE(CopyObjectsFromVect(marks, &a));
    const std::vector<uint8_t> payload = marks.SaveToBuffer();
    // The switch has to come after the payload is saved and before it is read, as if the file had
    // moved to another screen. When both resolutions are equal the height must return unchanged,
    // as -20 does at 120 dpi.
    ScreenDpiY = PxAnnotScreenDpiY = k.loadDpi;
    TPxImagingAnnot back;
    ASSERT_TRUE(back.LoadFromBuffer(payload.data(), int64_t(payload.size())));
    TPxVectCore b;
    ASSERT_TRUE(CopyObjectsToVect(back, &b));
    EXPECT_EQ(b.GetObjFontHeight(0), k.expect);
  }
}

TEST_F(VectOracle, OpenMarkCasesAndNoLayer) {
  TPxImagingAnnot marks;
  // AddObject takes ownership but returns the stored mark, so a case can still adjust it after the
  // move.
  auto add = [&](uint32_t type) {
    auto m = std::make_unique<TPxImagingObject>();
    m->ResetAttributes();
    m->SetMarkType(type);
    m->SetBounds(10, 20, 30, 40);
    return marks.AddObject(std::move(m));
  };
  add(amtLine)->MarkPoints = {{1, 1}};  // fewer than two points
  add(amtImage);                         // no image
  add(amtTypedText);                     // no text
  add(amtFreehand);                      // no points: nothing
  add(77);                               // unknown: nothing
  TPxVectCore v;
  // An object already in the layer shows that copying appends instead of replacing: this one plus
  // the line, image and text marks makes the four expected below, with this one still first.
  const int before = v.AddNewObject();
  EXPECT_FALSE(CopyObjectsToVect(marks, nullptr));
  EXPECT_FALSE(CopyObjectsFromVect(marks, nullptr));
  ASSERT_TRUE(CopyObjectsToVect(marks, &v));
  ASSERT_EQ(v.ObjectsCount(), 4);
  EXPECT_EQ(v.GetObjectHandle(0), before);
  // With a single point there is no line to follow, so the mark's bounds become the rectangle.
  EXPECT_EQ(v.GetObjRect(1), (TRect{10, 20, 30, 40}));
  EXPECT_EQ(v.GetObjKind(2), vokBitmap);
  EXPECT_EQ(v.GetObjBitmap(2), nullptr);
  EXPECT_EQ(v.GetObjKind(3), vokMemo);
  EXPECT_EQ(v.GetObjText(3), "");
  // Tells an empty text from an absent one, a difference the returned string alone would not show.
  EXPECT_TRUE(v.ObjectRecord(3)->Text.has_value());
}

TEST_F(VectOracle, EightBitTextsByCharacterSet) {
  struct Case {
    const char* utf8;
    uint8_t charset;
    const char* bytes;
  };
  // The character set is the Windows number: 0 is Western, 204 Russian and 161 Greek, and the
  // bytes follow code pages 1252, 1251 and 1253. In the last case the euro sign has a place in
  // 1252, byte 80, but the snowman has none and becomes a question mark.
  for (const Case& k : {Case{"M\xC3\xBCller", 0, "M\xFCller"}, Case{"\xD0\x96\xD1\x83\xD0\xBA", 204, "\xC6\xF3\xEA"},
                        Case{"\xCE\xA9\xCE\xB1", 161, "\xD9\xE1"}, Case{"a\xE2\x82\xAC\xE2\x98\x83", 0, "a\x80?"}}) {
    SCOPED_TRACE(k.utf8);
    SetAnnotTextLanguage(0x09);
    TPxVectCore a;
    const int h = a.AddNewObject();
    a.SetObjKind(h, vokText);
    a.SetObjText(h, k.utf8);
    TPxImagingAnnot marks;
    ASSERT_TRUE(CopyObjectsFromVect(marks, &a));
    EXPECT_EQ(marks.Object(0)->MarkText, k.bytes);
    EXPECT_EQ(marks.Object(0)->MarkAttributes[71], k.charset);
    TPxVectCore b;
    ASSERT_TRUE(CopyObjectsToVect(marks, &b));
    // A character replaced on saving cannot come back, so the snowman case expects the question
    // mark; the other texts must return exactly.
    EXPECT_EQ(b.GetObjText(0), std::string(k.utf8).find("\xE2\x98\x83") != std::string::npos ? "a\xE2\x82\xAC?" : k.utf8);
  }
  // Without a character set the user's language decides.
  TPxImagingAnnot marks;
  auto m = std::make_unique<TPxImagingObject>();
  m->ResetAttributes();
  m->SetMarkType(amtTypedText);
  m->HasText = true;
  m->MarkText = "\xC6";
  marks.AddObject(std::move(m));
  // One byte, C6, read under three Windows primary language numbers: Russian gives a Cyrillic
  // letter, Greek a capital zeta and German the AE ligature.
  for (auto [lang, expect] : {std::pair{0x19, "\xD0\x96"}, std::pair{0x08, "\xCE\x96"}, std::pair{0x07, "\xC3\x86"}}) {
    SetAnnotTextLanguage(lang);
    TPxVectCore b;
    ASSERT_TRUE(CopyObjectsToVect(marks, &b));
    EXPECT_EQ(b.GetObjText(0), expect);
  }
}

TEST_F(VectOracle, StreamPartsReadByOutsideTools) {
  REQUIRE_TOOL("pngcheck");
  REQUIRE_TOOL("zlib-flate");
  TPxVectCore v;
  TPxBitmap bmp(6, 3, px24RGB);
  bmp.Fill(0x00FF00);
  // Two objects share the same picture, so that the stream can be seen to store it once.
  for (int i = 0; i < 2; ++i) {
    const int h = v.AddNewObject();
    v.SetObjKind(h, vokBitmap);
    v.SetObjBitmap(h, &bmp);
  }
  TMemoryStream s;
  v.SaveObjectsToStream(s);
  const uint8_t* p = static_cast<const uint8_t*>(s.Memory());
  std::vector<unsigned char> all(p, p + s.Size());
  // Template entry (count 0), then count 2 and the one PNG.
  ASSERT_EQ(all[16], 2);
  ASSERT_EQ(all[24], 2);
  size_t iend = 0;
  // In a PNG the IEND name is followed by a four-byte checksum, so the file ends eight bytes after
  // the start of the name. The loop bound keeps both the comparison and that end within the
  // buffer.
  for (size_t i = 28; i + 8 <= all.size(); ++i)
    if (std::memcmp(all.data() + i, "IEND", 4) == 0) {
      iend = i + 8;
      break;
    }
  // Zero means no end was found; stopping here keeps the ranges below from being cut at a wrong
  // place.
  ASSERT_GT(iend, 28u);
  const std::string png = Dir.File("pooled.png"), z = Dir.File("objects.z");
  WriteFileBytes(png, std::vector<unsigned char>(all.begin() + 28, all.begin() + long(iend)));
  WriteFileBytes(z, std::vector<unsigned char>(all.begin() + long(iend), all.end()));
  std::string out;
  EXPECT_EQ(Sh("pngcheck " + Q(png), &out), 0) << out;
  EXPECT_NE(out.find("6x3"), std::string::npos) << out;
  // What follows the PNG must be one zlib stream, and its first four bytes, printed by od as an
  // unsigned number, are the object count. This calls RunCommand directly, without the redirection
  // Sh adds.
  ASSERT_EQ(RunCommand("zlib-flate -uncompress < " + Q(z) + " | od -An -tu4 -N4", &out), 0);
  EXPECT_EQ(std::strtol(out.c_str(), nullptr, 10), 2);
  // The presets are PNG files pngcheck accepts, of the listed kinds.
  const char* kinds[] = {"RGB+alpha", "RGB,", "palette", "palette"};
  // The kinds are matched to the presets by index, so a preset added to the list needs its entry
  // at the same place. The comma in the second one keeps it from being satisfied by an RGB+alpha
  // picture.
  for (size_t i = 0; i < PxPresetImages().size(); ++i) {
    const TPxPresetImage& pr = PxPresetImages()[i];
    const std::string f = Dir.File("preset" + std::to_string(i) + ".png");
    WriteFileBytes(f, std::vector<unsigned char>(pr.Data, pr.Data + pr.DataSize));
    // -v makes pngcheck list the chunks, which the tRNS check on the third preset, a palette
    // picture with transparency, relies on.
    ASSERT_EQ(Sh("pngcheck -v " + Q(f), &out), 0) << out;
    EXPECT_NE(out.find(kinds[i]), std::string::npos) << out;
    if (i == 2) {
      EXPECT_NE(out.find("tRNS"), std::string::npos) << out;
    }
  }
}
