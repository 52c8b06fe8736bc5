/*
 * Annotation marks are pushed through their binary form and back: tests build marks on an
 * annotation set, save it to a byte buffer, load the buffer into a second set and compare the two.
 * A hand-written payload builder gives the expected bytes for the writer and also feeds the loader
 * input such as the 16-bit form and damaged counts. The fixture pins the global screen resolution
 * around each test, because loading scales text heights by it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxImagingAnnot.h"

namespace {

// Little-endian payload builder, written independently of the writer.
struct TPayload {
  std::vector<uint8_t> b;
  void Word(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
  }
  // Writes one named block: type, header length, name, data length, data. The header length of 12
  // covers the 8 name bytes and the 4 length bytes; it stays 12 in the 16-bit form, although a
  // further zero word then follows.
  void Named(uint32_t blockType, const std::string& name, const std::vector<uint8_t>& data, bool wide = true) {
    Word(blockType);
    Word(12);
    std::string n = name;
    n.resize(8, '\0');
    b.insert(b.end(), n.begin(), n.end());
    Word(static_cast<uint32_t>(data.size()));
    if (!wide) Word(0);
    b.insert(b.end(), data.begin(), data.end());
  }
  void Text(uint32_t blockType, const std::string& name, const std::string& t, bool wide = true) {
    std::vector<uint8_t> d(t.begin(), t.end());
    d.push_back(0);
    Named(blockType, name, d, wide);
  }
  // Attributes go out raw after type 5 and their size, 172 bytes in all. Named blocks of type 6
  // that follow belong to this mark until the next one.
  void Mark(const std::array<uint8_t, 164>& attrs) {
    Word(5);
    Word(164);
    b.insert(b.end(), attrs.begin(), attrs.end());
  }
};

// Common starting mark for the tests. The setters run after ResetAttributes so that their values
// are the ones that stay in the record; the caller owns the mark until it moves it into AddObject.
std::unique_ptr<TPxImagingObject> NewMark(uint32_t type) {
  auto m = std::make_unique<TPxImagingObject>();
  m->ResetAttributes();
  m->SetMarkType(type);
  m->SetBounds(40, 30, 10, 20);  // given reversed on purpose
  m->SetColor1(0x0000FF);        // red
  m->SetLineSize(3);
  return m;
}

class AnnotTest : public ::testing::Test {
protected:
  void SetUp() override { PxAnnotScreenDpiX = PxAnnotScreenDpiY = 96; }
  void TearDown() override { PxAnnotScreenDpiX = PxAnnotScreenDpiY = 96; }
};

TEST_F(AnnotTest, NoMarksGivesEmptyPayload) {
  TPxImagingAnnot annot;
  EXPECT_TRUE(annot.SaveToBuffer().empty());
  EXPECT_TRUE(annot.LoadFromBuffer(nullptr, 0));
  EXPECT_EQ(annot.ObjectCount(), 0);
}

TEST_F(AnnotTest, HollowRectangleIsExactly268Bytes) {
  TPxImagingAnnot annot;
  // AddObject takes ownership and hands back a plain pointer, which is used below while annot
  // still holds the mark.
  TPxImagingObject* m = annot.AddObject(NewMark(amtHollowRect));
  EXPECT_EQ(m->Left(), 10);
  EXPECT_EQ(m->Top(), 20);
  EXPECT_EQ(m->Right(), 40);
  EXPECT_EQ(m->Bottom(), 30);
  // Colour record: blue, green, red, 0.
  EXPECT_EQ(m->MarkAttributes[20], 0);
  EXPECT_EQ(m->MarkAttributes[22], 0xFF);
  EXPECT_EQ(m->Color1(), 0x0000FF);

  // The size adds up as 8 bytes of opening words, two text blocks of 22 (8 + 12 + 2), 172 for the
  // mark and two more text blocks: 8 + 44 + 172 + 44 = 268.
  TPayload expect;
  expect.Word(0);
  // A 1 here selects the form whose named blocks have no additional word after the data length; 0
  // selects the 16-bit form.
  expect.Word(1);
  expect.Text(2, "OiGroup", "0");
  expect.Text(2, "OiIndex", "1");
  expect.Mark(m->MarkAttributes);
  expect.Text(6, "OiGroup", "0");
  expect.Text(6, "OiIndex", "0");

  const std::vector<uint8_t> saved = annot.SaveToBuffer();
  ASSERT_EQ(saved.size(), 268u);
  EXPECT_EQ(saved, expect.b);
  // Fixed values of a fresh record.
  EXPECT_EQ(m->ReadWord(116), 0xFFFFFFFFu);
  EXPECT_EQ(m->ReadWord(120), 0x000FF83Fu);
}

// Fills whole rows, padding included, with bytes that wrap at 256; row 1, byte 2 gets 37 + 22 + 5
// = 64. Neighbouring bytes differ, so shifted or swapped pixels show up.
void FillPattern(TPxBitmap& bmp) {
  for (int y = 0; y < bmp.Height(); ++y) {
    uint8_t* row = bmp.ScanLine(y);
    for (int i = 0; i < bmp.RowLength(); ++i) row[i] = uint8_t(y * 37 + i * 11 + 5);
  }
}

TEST_F(AnnotTest, EveryMarkTypeRoundTrips) {
  TPxImagingAnnot annot;
  {
    auto m = NewMark(amtLine);  // drawn bottom-right to top-left: points keep the direction
    // Points are offsets from the mark's top-left corner: the bounds are 30 wide and 10 high, so
    // {30, 10} is the bottom-right corner.
    m->MarkPoints = {{30, 10}, {0, 0}};
    annot.AddObject(std::move(m));
  }
  {
    auto m = NewMark(amtFreehand);
    m->MarkPoints = {{0, 0}, {5, -2}, {7, 9}, {30, 10}};
    m->SetHighlighting(true);
    annot.AddObject(std::move(m));
  }
  annot.AddObject(NewMark(amtHollowRect));
  annot.AddObject(NewMark(amtFilledRect));
  for (uint32_t t : {amtTypedText, amtTextFromFile, amtTextStamp, amtNote}) {
    auto m = NewMark(t);
    m->HasText = true;
    m->MarkText = "a\r\nb " + std::to_string(t);
    m->SetFontHeight(12);
    m->SetFontWeight(700);
    m->SetFontName("Arial");
    m->SetFontStyle(true, false, true);
    m->SetColor2(0x00FF00);
    annot.AddObject(std::move(m));
  }
  // Images: 1-bit, 8-bit gray, 8-bit palette and 24-bit, odd widths for row padding.
  for (TPxBitmapPixelFormat f : {px1g, px8g, px8p, px24RGB}) {
    auto m = NewMark(amtImage);
    m->MarkImage = std::make_unique<TPxBitmap>(13, 5, f);
    FillPattern(*m->MarkImage);
    // Entry 1 is 0x010203, with three unequal parts, so exchanged channels are caught. The mask
    // drops the carry of high entries: 255 * 0x010203 = 0x010100FD becomes 0x0100FD.
    if (f == px8p)
      for (int i = 0; i < 256; ++i) m->MarkImage->SetPaletteColor(i, uint32_t(i * 0x010203) & 0xFFFFFF);
    annot.AddObject(std::move(m));
  }
  annot.AddObject(NewMark(42));  // unknown type: kept, no blocks of its own

  const std::vector<uint8_t> saved = annot.SaveToBuffer();
  TPxImagingAnnot back;
  ASSERT_TRUE(back.LoadFromBuffer(saved.data(), static_cast<int64_t>(saved.size())));
  ASSERT_EQ(back.ObjectCount(), annot.ObjectCount());
  for (int i = 0; i < annot.ObjectCount(); ++i) {
    SCOPED_TRACE("mark " + std::to_string(i));
    const TPxImagingObject* a = annot.Object(i);
    const TPxImagingObject* b = back.Object(i);
    EXPECT_EQ(a->MarkAttributes, b->MarkAttributes);
    EXPECT_EQ(a->MarkPoints, b->MarkPoints);
    EXPECT_EQ(a->MarkText, b->MarkText);
    ASSERT_EQ(bool(a->MarkImage), bool(b->MarkImage));
    if (!a->MarkImage) continue;
    TPxBitmap& ia = *a->MarkImage;
    TPxBitmap& ib = *b->MarkImage;
    ASSERT_EQ(ib.Width(), ia.Width());
    ASSERT_EQ(ib.Height(), ia.Height());
    // 1-bit stays 1-bit; every other DIB comes back as 24-bit colour.
    ASSERT_EQ(ib.PixelFormat(), ia.PixelFormat() == px1g ? px1g : px24RGB);
    for (int y = 0; y < ia.Height(); ++y) {
      std::vector<uint8_t> ra(ia.ScanLine(y), ia.ScanLine(y) + ia.RowLength());
      const uint8_t* rb = ib.ScanLine(y);
      for (int x = 0; x < ia.Width(); ++x) {
        if (ia.PixelFormat() == px1g) {
          // The leftmost pixel is the highest bit: pixel 9 is in byte 1, shifted by 7 - 1 = 6.
          ASSERT_EQ((ra[x / 8] >> (7 - x % 8)) & 1, (rb[x / 8] >> (7 - x % 8)) & 1) << x << "," << y;
          continue;
        }
        TRGBColor want;
        if (ia.PixelFormat() == px24RGB)
          std::memcpy(&want, &ra[3 * x], 3);
        else if (ia.PixelFormat() == px8g)
          want = MakeRGBColor(ra[x], ra[x], ra[x]);
        else
          want = ia.GetPaletteColor(ra[x]);
        TRGBColor got;
        std::memcpy(&got, rb + 3 * x, 3);
        ASSERT_EQ(got, want) << x << "," << y;
      }
    }
  }
  // The DIB block holds exactly the DIB: 40 + 2 * 4 + 5 rows of 4 bytes for the 1-bit image.
  const uint8_t* dib = nullptr;
  for (size_t i = 0; i + 8 <= saved.size(); ++i)
    if (std::memcmp(&saved[i], "OiDIB\0\0\0", 8) == 0) {
      dib = &saved[i];
      break;
    }
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib[8] | dib[9] << 8, 40 + 8 + 20);
}

TEST_F(AnnotTest, TextFontHeightFollowsScreenResolution) {
  TPxImagingAnnot annot;
  auto m = NewMark(amtTypedText);
  m->HasText = true;
  m->MarkText = "x";
  m->SetFontHeight(-16);
  annot.AddObject(std::move(m));
  const auto saved = annot.SaveToBuffer();

  TPxImagingAnnot same;
  ASSERT_TRUE(same.LoadFromBuffer(saved.data(), int64_t(saved.size())));
  EXPECT_EQ(same.Object(0)->FontHeight(), -16);

  // Only the vertical resolution changes, and it must do so before the load, which is where the
  // height is converted.
  PxAnnotScreenDpiY = 120;  // scaled by 96/120
  TPxImagingAnnot other;
  ASSERT_TRUE(other.LoadFromBuffer(saved.data(), int64_t(saved.size())));
  EXPECT_EQ(other.Object(0)->FontHeight(), -13);  // round(750 * -16 / 120) = round(-12.8)
}

TEST_F(AnnotTest, SixteenBitFormUnknownBlocksAndDroppedMarks) {
  std::array<uint8_t, 164> rect{};
  rect[0] = amtHollowRect;
  std::array<uint8_t, 164> zero{};  // type 0: dropped
  std::array<uint8_t, 164> line{};
  line[0] = amtLine;
  TPayload p;
  p.Word(0);
  p.Word(0);  // 16-bit form: named blocks carry 4 more header bytes
  p.Text(6, "OiIndex", "7", false);  // before any mark: dropped
  p.Mark(rect);
  p.Named(6, "OiFilNam", {'a', 'b', 'c', 0, 1, 2, 3, 4, 5}, false);
  p.Word(77);  // unknown block type: only its header is passed
  p.Word(0);
  p.Mark(zero);
  p.Mark(line);
  // Point data is two count words followed by 8 bytes per point. Both counts are 2; byte 8 starts
  // the first x and byte 20 = 8 + 8 + 4 starts the second y, giving {9, 0} and {0, 4}.
  std::vector<uint8_t> pts(8 + 16, 0);
  pts[0] = pts[4] = 2;
  pts[8] = 9;
  pts[20] = 4;
  p.Named(6, "OiAnoDat", pts, false);
  TPxImagingAnnot annot;
  ASSERT_TRUE(annot.LoadFromBuffer(p.b.data(), int64_t(p.b.size())));
  ASSERT_EQ(annot.ObjectCount(), 2);
  EXPECT_EQ(annot.Object(0)->MarkType(), amtHollowRect);
  EXPECT_EQ(annot.Object(1)->MarkType(), amtLine);
  EXPECT_EQ(annot.Object(1)->MarkPoints, (std::vector<TPxMarkPoint>{{9, 0}, {0, 4}}));
}

TEST_F(AnnotTest, DamagedCountsAndLengthsAreRefused) {
  std::array<uint8_t, 164> line{};
  line[0] = amtLine;
  std::array<uint8_t, 164> image{};
  image[0] = amtImage;
  {
    // A point count beyond its block.
    TPayload p;
    p.Word(0);
    p.Word(1);
    p.Mark(line);
    std::vector<uint8_t> pts(8 + 8, 0);
    // The count becomes 0x1FFFFFFF. Times 8, plus the 8 count bytes, that is exactly 2^32, which
    // would wrap to 0 in 32-bit arithmetic and slip under the block's real size of 16.
    pts[4] = 0xFF;
    pts[5] = 0xFF;
    pts[6] = 0xFF;
    pts[7] = 0x1F;
    p.Named(6, "OiAnoDat", pts);
    TPxImagingAnnot annot;
    // The load reports failure but keeps the mark it had already read, only without points.
    EXPECT_FALSE(annot.LoadFromBuffer(p.b.data(), int64_t(p.b.size())));
    ASSERT_EQ(annot.ObjectCount(), 1);
    EXPECT_EQ(annot.Object(0)->MarkPointCount(), 0);
  }
  {
    // A DIB whose rows run past its block, and a data length past the payload.
    std::vector<uint8_t> dib(40 + 8, 0);
    dib[0] = 40;
    dib[4] = 100;  // 100 x 100, 24-bit, no rows present
    dib[8] = 100;
    dib[12] = 1;
    dib[14] = 24;
    TPayload p;
    p.Word(0);
    p.Word(1);
    p.Mark(image);
    p.Named(6, "OiDIB", dib);
    TPxImagingAnnot annot;
    EXPECT_FALSE(annot.LoadFromBuffer(p.b.data(), int64_t(p.b.size())));
    ASSERT_EQ(annot.ObjectCount(), 1);
    EXPECT_EQ(annot.Object(0)->MarkImage, nullptr);

    p.Word(6);
    p.Word(12);
    p.b.insert(p.b.end(), {'O', 'i', 'X', 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    TPxImagingAnnot cut;
    EXPECT_FALSE(cut.LoadFromBuffer(p.b.data(), int64_t(p.b.size())));
  }
}

TEST_F(AnnotTest, TruncationAtEveryOffsetIsSafeAndReported) {
  TPxImagingAnnot annot;
  auto line = NewMark(amtLine);
  line->MarkPoints = {{1, 2}, {3, 4}};
  annot.AddObject(std::move(line));
  auto text = NewMark(amtNote);
  text->HasText = true;
  text->MarkText = "note";
  annot.AddObject(std::move(text));
  auto img = NewMark(amtImage);
  img->MarkImage = std::make_unique<TPxBitmap>(3, 2, px24RGB);
  annot.AddObject(std::move(img));
  const auto full = annot.SaveToBuffer();

  // Offsets where a block ends: a cut there leaves a shorter, valid payload.
  std::vector<bool> boundary(full.size() + 1, false);
  {
    // The walk starts after the two opening words; a payload of just those 8 bytes is valid and
    // holds no marks.
    size_t pos = 8;
    boundary[8] = true;
    while (pos < full.size()) {
      auto word = [&](size_t at) { return uint32_t(full[at] | full[at + 1] << 8 | full[at + 2] << 16 | full[at + 3] << 24); };
      const uint32_t type = word(pos);
      pos += 8;
      // pos already stands behind the type and size words here. A mark adds its 164 bytes; a named
      // block adds 12 for name and length plus the data, whose length lies 8 bytes in, behind the
      // name. The largest pos equals full.size(), hence the extra element in boundary.
      pos += type == 5 ? 164 : 12 + word(pos + 8);
      boundary[pos] = true;
    }
  }
  // Zero is left out, as an empty buffer loads successfully without being a block boundary in the
  // table.
  for (size_t n = 1; n < full.size(); ++n) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + long(n));  // exact size, so ASan sees overreads
    TPxImagingAnnot back;
    const bool ok = back.LoadFromBuffer(cut.data(), int64_t(cut.size()));
    EXPECT_EQ(ok, bool(boundary[n])) << "cut at " << n;
    EXPECT_LE(back.ObjectCount(), 3);
  }
}

TEST_F(AnnotTest, AssignCopiesDeeply) {
  TPxImagingAnnot a;
  auto m = NewMark(amtImage);
  m->MarkImage = std::make_unique<TPxBitmap>(2, 2, px8g);
  a.AddObject(std::move(m));
  TPxImagingAnnot b;
  b.AddObject(NewMark(amtLine));
  b.Assign(&a);
  ASSERT_EQ(b.ObjectCount(), 1);
  ASSERT_NE(b.Object(0)->MarkImage, nullptr);
  EXPECT_NE(b.Object(0)->MarkImage.get(), a.Object(0)->MarkImage.get());
  // Destroys the source's marks, so the read after it works only if b has a bitmap of its own.
  a.Clear();
  EXPECT_EQ(b.Object(0)->MarkImage->Width(), 2);
}

}  // namespace
