// The annotation layer's object model: handles, selection, accessors, the
// bitmap pool, copies, turning, and the drawing of objects (highlighter, pen
// widths, visibility, memos, handlers that remove objects).
#include <gtest/gtest.h>

#include <cmath>

#include "imaging/proc/ImagoProc.h"
#include "imaging/views/PxVectText.h"
#include "tests/gui/VectTestUtil.h"

using namespace vecttest;

namespace {

// gtest makes a new instance for each test, so no layer or bitmap carries over from one to the
// next. Init runs before the test body, so the layers, pages and canvases there are made after it.
class VectModel : public ::testing::Test {
protected:
  void SetUp() override { Init(); }
};

// The byte v goes into all three channels, so 0x40 fills with 0x404040. A grey reads the same
// whichever channel order a check uses. The caller owns the result.
std::unique_ptr<TPxBitmap> Solid(int w, int h, uint8_t v) {
  auto b = std::make_unique<TPxBitmap>(w, h, px24RGB);
  b->Fill(double(v | v << 8 | v << 16));
  return b;
}

}  // namespace

TEST_F(VectModel, HandlesStayStableAndOnlyTheLastIsReused) {
  TPxVectCore v;
  for (int i = 0; i < 512; ++i) ASSERT_EQ(v.AddNewObject(), i);
  EXPECT_EQ(v.AddNewObject(), 512);
  // The tag marks record 5, so that the removals below can be seen not to shift the other records.
  v.SetObjTag(5, 55);
  EXPECT_EQ(v.GetObjTag(5), 55);
  v.RemoveObject(512);
  EXPECT_EQ(v.AddNewObject(), 512);  // the last index is given again
  v.RemoveObject(7);
  EXPECT_EQ(v.AddNewObject(), 513);  // a hole is not
  // Handles now run from 0 to 513, which is 514 records less the hole at 7.
  EXPECT_EQ(v.ObjectsCount(), 513);
  EXPECT_EQ(v.GetObjTag(5), 55);
  // A removed handle: setters do nothing, getters give nothing.
  v.SetObjTag(7, 9);
  v.SetObjText(7, "x");
  v.SetObjBitmap(7, Solid(2, 2, 9).get());
  EXPECT_EQ(v.GetObjTag(7), 0);
  EXPECT_EQ(v.GetObjText(7), "");
  EXPECT_EQ(v.GetObjBitmap(7), nullptr);
  EXPECT_EQ(v.GetObjKind(100000), 0);
  EXPECT_EQ(v.GetObjRect(-3), TRect{});
  // GetObjectHandle takes a position among the live objects, not a handle. With 513 objects the
  // last position is 512, so 513 gives -1 although a handle 513 exists.
  EXPECT_EQ(v.GetObjectHandle(-1), -1);
  EXPECT_EQ(v.GetObjectHandle(513), -1);
  // Nothing is selected here, yet the answer is 0, which is also a valid handle. A caller has to
  // ask SelObjectsCount before trusting the value.
  EXPECT_EQ(v.GetSelectedObject(0), 0);
  v.RemoveObject(7);  // twice: nothing
  EXPECT_EQ(v.ObjectsCount(), 513);
  // -2 is the last record.
  v.SetObjTag(-2, 77);
  EXPECT_EQ(v.GetObjTag(513), 77);
}

TEST_F(VectModel, AccessorsFollowTheirRules) {
  TPxVectCore v;
  const int h = v.AddNewObject();
  EXPECT_EQ(v.GetObjFontHeight(h), 0);  // kind 0 has no font
  // Setting a font height on an object whose kind has no font does not create one: the name still
  // reads empty until the kind becomes text.
  v.SetObjFontHeight(h, -20);
  EXPECT_EQ(v.GetObjFontName(h), "");
  v.SetObjKind(h, vokText);
  EXPECT_EQ(v.GetObjFontName(h), "Arial");
  // A LOGFONT face name has room for 32 characters with the closing zero, so 31 of the 40 remain.
  v.SetObjFontName(h, std::string(40, 'F'));
  EXPECT_EQ(v.GetObjFontName(h), std::string(31, 'F'));
  v.SetObjText(h, "a\r\nb\r\n");
  EXPECT_EQ(v.GetObjText(h), "a\nb\n");
  v.SetObjFontStyles(h, fsBold | fsUnderline);
  EXPECT_EQ(v.GetObjFontStyles(h), fsBold | fsUnderline);
  EXPECT_EQ(v.ObjectRecord(h)->LogFont->lfWeight, 700);
  // lfEscapement counts tenths of a degree and the rest is cut off, not rounded: 12.37 gives 123.7
  // and is stored as 123.
  v.SetObjTextAngle(h, 12.37);
  EXPECT_EQ(v.ObjectRecord(h)->LogFont->lfEscapement, 123);
  // Polyline points map onto the rectangle.
  v.SetObjKind(h, vokPolyline);
  // The repeated point (10,10) is dropped, which leaves three of the four. The rectangle is then
  // the extent of the points, 10 to 30 both ways.
  v.SetObjPolylinePoints(h, {{10, 10}, {10, 10}, {20, 30}, {30, 10}});
  EXPECT_EQ(v.GetObjPolylinePointCount(h), 3);
  EXPECT_EQ(v.GetObjRect(h), (TRect{10, 10, 30, 30}));
  // A new rectangle rescales the points. Point 1 was (20,30), half way across and at the bottom of
  // the old rectangle, so it lands at (20,40) in the new one.
  v.SetObjRect(h, {0, 0, 40, 40});
  EXPECT_EQ(v.GetObjPolylinePoint(h, 1), (TPoint{20, 40}));
}

TEST_F(VectModel, SelectionAndEventsAfterRemoval) {
  TPxVectCore v;
  const int a = v.AddNewObject(), b = v.AddNewObject(), c = v.AddNewObject();
  v.AddSelObject(a);
  v.AddSelObject(c);
  // The style is replaced as a whole: giving vosVisible alone takes away vosSelectable, so the
  // AddSelObject that follows is ignored and the count stays at 2.
  v.SetObjStyle(b, vosVisible);  // not selectable
  v.AddSelObject(b);
  EXPECT_EQ(v.SelObjectsCount(), 2);
  // As with the accessors, -2 stands for the last record, here c, which is selected.
  EXPECT_TRUE(v.IsSelObject(-2));
  // A handler that removes another object while told of a removal.
  int told = 0;
  // Removing b inside the handler changes the object list while RemoveObject(a) is still at work.
  // The IsObject test keeps a repeated call from removing b again, and the number of calls is left
  // open below.
  v.OnSelectObject = [&](void*) {
    ++told;
    if (v.IsObject(b)) v.RemoveObject(b);
  };
  v.RemoveObject(a);
  EXPECT_GE(told, 1);
  EXPECT_FALSE(v.IsObject(a));
  EXPECT_FALSE(v.IsObject(b));
  EXPECT_EQ(v.ObjectsCount(), 1);
  EXPECT_EQ(v.GetSelectedObject(0), c);
}

TEST_F(VectModel, BitmapPoolSharesCopiesAndReleases) {
  // Two separate bitmaps with equal pixels: sharing has to be found by content, since the pointers
  // differ.
  auto red = Solid(8, 6, 0x40);
  auto red2 = Solid(8, 6, 0x40);
  for (bool share : {true, false}) {
    SCOPED_TRACE(share);
    TPxVectCore v;
    v.SetShareBitmaps(share);
    const int a = v.AddNewObject(), b = v.AddNewObject();
    v.SetObjKind(a, vokBitmap);
    v.SetObjKind(b, vokBitmap);
    v.SetObjBitmap(a, red.get());
    v.SetObjBitmap(b, red2.get());
    // With sharing both objects hold one pool entry counted twice; without it each has an entry of
    // its own, counted once.
    const int ea = v.ObjectRecord(a)->BitmapIndex, eb = v.ObjectRecord(b)->BitmapIndex;
    if (share) {
      EXPECT_EQ(ea, eb);
      EXPECT_EQ(v.PoolRefCount(ea), 2);
    } else {
      EXPECT_NE(ea, eb);
      EXPECT_EQ(v.PoolRefCount(ea), 1);
    }
    EXPECT_NE(v.GetObjBitmap(a), red.get());  // the caller keeps its bitmap
    // The object's own bitmap given back stays (no use after free).
    v.SetObjBitmap(a, v.GetObjBitmap(a));
    ASSERT_NE(v.GetObjBitmap(a), nullptr);
    EXPECT_EQ(v.GetObjBitmap(a)->Width(), 8);
    // With sharing, removing a may give up just its own reference, because b still draws from the
    // same entry. Reading a pixel through b shows that the entry survived.
    v.RemoveObject(a);
    ASSERT_NE(v.GetObjBitmap(b), nullptr);
    EXPECT_EQ(v.GetObjBitmap(b)->GetPixelColor(1, 1).r, 0x40);
    v.RemoveAllObjects();
    // Entry 0 belongs to no object and outlives them all. It is a bitmap 64 pixels wide, and index
    // 0 is what record -1 carries.
    EXPECT_EQ(v.PoolCount(), 1);
    EXPECT_EQ(v.ObjectRecord(-1)->BitmapIndex, 0);
    EXPECT_EQ(v.PoolBitmap(0)->Width(), 64);
  }
}

TEST_F(VectModel, CopiesAndAssign) {
  TImagoVect src;
  auto bmp = Solid(5, 5, 0x80);
  const int a = src.AddNewObject();
  src.SetObjKind(a, vokBitmap);
  src.SetObjBitmap(a, bmp.get());
  const int b = src.AddNewObject();
  src.SetObjKind(b, vokBitmap);  // no pooled bitmap
  const int m = src.AddNewObject();
  src.SetObjKind(m, vokMemo);
  src.SetObjText(m, "memo");
  src.SetObjName(m, "n1");
  src.RemoveObject(b);  // the last but one record: leaves a hole... not the last
  src.SetScale(2.5);
  src.AddSelObject(a);

  TImagoVect dst;
  // This object is there to be replaced: Assign clears the target first. The copies are then
  // packed without the source's hole, so the memo, handle 2 in src, becomes handle 1 and handle 2
  // does not exist.
  const int keep = dst.AddNewObject();
  dst.Assign(&src);
  EXPECT_FALSE(dst.IsObject(keep + 2));
  EXPECT_EQ(dst.ObjectsCount(), 2);
  EXPECT_EQ(dst.GetObjectHandle(0), 0);
  EXPECT_EQ(dst.GetObjectHandle(1), 1);
  // The scale comes along with the objects, but the selection does not.
  EXPECT_EQ(dst.SelObjectsCount(), 0);
  EXPECT_EQ(dst.Scale(), 2.5);
  EXPECT_EQ(dst.GetObjText(1), "memo");
  EXPECT_EQ(dst.GetObjName(1), "n1");
  ASSERT_NE(dst.GetObjBitmap(0), nullptr);
  // The target gets a bitmap of its own with the same pixels, so either layer can go away first.
  EXPECT_NE(dst.GetObjBitmap(0), src.GetObjBitmap(a));
  EXPECT_EQ(dst.GetObjBitmap(0)->GetPixelColor(2, 2).g, 0x80);

  // A bitmap object without a pooled bitmap copies as one without.
  const int c = src.AddNewObject();
  src.SetObjKind(c, vokBitmap);
  const int cc = src.CopyObjectTo(c, &dst);
  EXPECT_EQ(dst.GetObjBitmap(cc), nullptr);

  // Copying into itself copies what was there once; assigning itself does nothing.
  const int before = src.ObjectsCount();
  // The number to copy has to be fixed before the first copy is added, or the loop would go on to
  // copy its own copies. Three objects become six.
  src.CopyObjectsTo(&src);
  EXPECT_EQ(src.ObjectsCount(), 2 * before);
  src.Assign(&src);
  EXPECT_EQ(src.ObjectsCount(), 2 * before);
  // Assigning null empties the layer.
  src.Assign(nullptr);
  EXPECT_EQ(src.ObjectsCount(), 0);
}

TEST_F(VectModel, RotatePageByRightAngle) {
  TPxVectCore v;
  const int line = v.AddNewObject();
  v.SetObjKind(line, vokLine);
  v.SetObjRect(line, {10, 20, 30, 40});
  const int box = v.AddNewObject();
  v.SetObjKind(box, vokBox);
  v.SetObjRect(box, {10, 20, 30, 40});
  const int text = v.AddNewObject();
  v.SetObjKind(text, vokText);
  v.SetObjRect(text, {10, 20, 30, 40});
  // The page size passed is the one before the turn. A point (x, y) goes to (y, 200 - x), so
  // (10,20) becomes (20,190) and (30,40) becomes (40,170).
  v.RotateAllObjects(1, 90, 200, 100);
  // A line keeps its two ends as they were turned, so Top may exceed Bottom. Sorting them would
  // flip the line onto the other diagonal.
  EXPECT_EQ(v.GetObjRect(line), (TRect{20, 190, 40, 170}));
  EXPECT_EQ(v.GetObjRect(box), (TRect{20, 170, 40, 190}));
  EXPECT_EQ(v.GetObjRect(text), (TRect{20, 170, 40, 190}));  // put in order
  // The text itself turns too: 90 degrees is 900 in tenths.
  EXPECT_EQ(v.ObjectRecord(text)->LogFont->lfEscapement, 900);
}

TEST_F(VectModel, RotatePageByOtherAnglesFollowsTheImage) {
  // A dark dot inside a small box stays inside the box after the page and
  // the objects turn by the same angle.
  for (double angle : {30.0, -17.5, 20.0}) {
    SCOPED_TRACE(angle);
    const int W = 300, H = 200;
    TPxBitmap page(W, H, px24RGB);
    page.Fill(0xFFFFFF);
    page.FillRect(200, 40, 203, 43, 0x000000);
    TPxVectCore v;
    const int box = v.AddNewObject();
    v.SetObjKind(box, vokBox);
    // The box leaves five pixels around the dot on each side, room for rounding in both turns.
    v.SetObjRect(box, {195, 35, 208, 48});
    // The objects are turned before the page, which works because the old page size is passed in
    // and not read from the bitmap.
    v.RotateAllObjects(1, angle, W, H);
    TImagoProc proc;
    proc.SetAutoUndo(false);
    proc.SetAttachedBitmap(&page);
    proc.Rotate(angle, false, 0, 0xFFFFFF);
    const TRect r = v.GetObjRect(box);
    int inside = 0, outside = 0;
    // The loop covers the page at its size after the turn. The uncovered corners have to come out
    // light, or they would count as dark pixels outside the box.
    for (int y = 0; y < page.Height(); ++y)
      for (int x = 0; x < page.Width(); ++x)
        if (page.GetPixelColor(x, y).r < 100) (x >= r.Left && x <= r.Right && y >= r.Top && y <= r.Bottom ? inside : outside)++;
    // Without this check a dot lost in the turn would pass as well.
    EXPECT_GT(inside, 0);
    EXPECT_EQ(outside, 0);
  }
}

TEST_F(VectModel, HighlightKeepsTextBlackAndTintsWhite) {
  TPxVectCore v;
  AddBox(v, {2, 2, 9, 9}, 0x00FFFF, true);  // yellow
  auto page = Page24(12, 12, 0xFFFFFF);
  // Three black pixels, x 4 to 6 in row 5, stand for text under the highlighter.
  for (int x = 4; x < 7; ++x) page->ScanLine(5)[3 * x] = page->ScanLine(5)[3 * x + 1] = page->ScanLine(5)[3 * x + 2] = 0;
  v.DrawObjectsTo(page.get(), TPxVectDrawArea());
  EXPECT_EQ(At(page.get(), 2, 2), 0x00FFFF);  // corners inclusive
  EXPECT_EQ(At(page.get(), 9, 9), 0x00FFFF);
  EXPECT_EQ(At(page.get(), 5, 5), 0x000000);  // text stays black
  EXPECT_EQ(At(page.get(), 10, 10), 0xFFFFFF);
  EXPECT_EQ(At(page.get(), 1, 5), 0xFFFFFF);  // no outline
  // The pen width still reads 1 although a highlight draws no outline.
  EXPECT_EQ(v.GetObjPenWidth(0), 1);
  // Far outside the page: nothing, and quickly.
  TPxVectCore far;
  // The height is 4000000000, more than a 32-bit int can hold, so a size worked out before
  // clipping would overflow.
  AddBox(far, {-2000000000, -2000000000, -1900000000, 2000000000}, 0x00FFFF, true);
  AddBox(far, {1900000000, 5, 2000000000, 6}, 0, true);
  far.DrawObjectsTo(page.get(), TPxVectDrawArea());
  EXPECT_EQ(At(page.get(), 0, 0), 0xFFFFFF);
}

TEST_F(VectModel, PenWidthFollowsZoom) {
  struct Case {
    double zoom;
    int penWidth;
    int drawn;
  };
  // The drawn width is pen width times zoom, but at least 1: 0.5 * 1 gives 1, 3.0 * 1 gives 3 and
  // 0.5 * 4 gives 2.
  for (const Case& k : {Case{0.5, 1, 1}, Case{3.0, 1, 3}, Case{1.0, 4, 4}, Case{0.5, 4, 2}}) {
    SCOPED_TRACE(k.zoom);
    TPxVectCore v;
    const int h = v.AddNewObject();
    v.SetObjKind(h, vokLine);
    v.SetObjRect(h, {2, 20, 30, 20});
    v.SetObjPenWidth(h, k.penWidth);
    auto page = Page24(120, 120, 0xFFFFFF);
    TPxVectDrawArea area;
    area.ZoomX = area.ZoomY = k.zoom;
    v.DrawObjectsTo(page.get(), area);
    EXPECT_EQ(v.ObjectRecord(h)->DrawnPenWidth, k.drawn);
    const int x = area.ToX(15), y = area.ToY(20);
    // The line is level and column 15 is well away from its ends, so the painted pixels in that
    // column are its thickness. A one-pixel line must match exactly; wider ones may be off by one.
    int n = 0;
    for (int yy = std::max(0, y - 6); yy <= y + 6; ++yy) n += At(page.get(), x, yy) != 0xFFFFFF;
    EXPECT_NEAR(n, k.drawn, k.drawn > 1 ? 1 : 0);
  }
}

TEST_F(VectModel, InvisibleObjectsAreSkippedByDrawingAndEvents) {
  TPxVectCore v;
  const int h = AddBox(v, {1, 1, 5, 5}, 0x0000FF);
  // Selectable without vosVisible makes the object invisible. Neither the before nor the after
  // event may then be sent.
  v.SetObjStyle(h, vosSelectable);
  int events = 0;
  v.OnBeforeDrawObject = [&](void*, int, TBitmap*, const TRect&, bool, bool&) { ++events; };
  v.OnAfterDrawObject = [&](void*, int, TBitmap*, const TRect&, bool, bool&) { ++events; };
  auto page = Page24(8, 8, 0xFFFFFF);
  v.DrawObjectsTo(page.get(), TPxVectDrawArea());
  EXPECT_EQ(events, 0);
  EXPECT_EQ(CountNot(page.get(), 0xFFFFFF), 0);
}

TEST_F(VectModel, DrawHandlerMayRemoveObjects) {
  TPxVectCore v;
  // The boxes start at x 0, 4, 8 and 12 with a free column between them, so one pixel at each left
  // corner tells which were drawn.
  for (int i = 0; i < 4; ++i) AddBox(v, {i * 4, 0, i * 4 + 2, 2}, 0x0000FF);
  int calls = 0;
  // The handler removes the object being drawn and a later one, so the drawing loop has to check a
  // handle again after the event and before it moves on to the next object.
  v.OnBeforeDrawObject = [&](void*, int h, TBitmap*, const TRect&, bool, bool&) {
    ++calls;
    if (h == 0) {
      v.RemoveObject(0);  // itself
      v.RemoveObject(2);  // one still to come
    }
  };
  auto page = Page24(20, 4, 0xFFFFFF);
  v.DrawObjectsTo(page.get(), TPxVectDrawArea());
  EXPECT_EQ(calls, 3);  // 0, 1 and 3: the removed 2 is skipped
  EXPECT_EQ(At(page.get(), 0, 0), 0xFFFFFF);
  EXPECT_EQ(At(page.get(), 4, 0), 0x0000FF);
  EXPECT_EQ(At(page.get(), 8, 0), 0xFFFFFF);
}

TEST_F(VectModel, BitmapWithoutPoolEntryShowsCrossedRectangle) {
  TPxVectCore v;
  const int h = v.AddNewObject();
  v.SetObjKind(h, vokBitmap);
  v.SetObjRect(h, {2, 2, 12, 12});
  auto page = Page24(16, 16, 0xFFFFFF);
  v.DrawObjectsTo(page.get(), TPxVectDrawArea());
  EXPECT_NE(At(page.get(), 7, 7), 0xFFFFFF);  // the diagonals cross
  EXPECT_NE(At(page.get(), 2, 7), 0xFFFFFF);  // the outline
  // At row 4 the diagonals pass through x 4 and 10, so (7,4) lies in the open part between them
  // and shows that the rectangle is not filled.
  EXPECT_EQ(At(page.get(), 7, 4), 0xFFFFFF);
}

TEST_F(VectModel, WhiteOutWithClearPenCoversItsCorners) {
  TPxVectCore v;
  const int h = AddBox(v, {3, 3, 8, 6}, 0xFFFFFF);
  v.SetObjPenStyle(h, psClear);
  auto page = Page24(12, 10, 0);
  v.DrawObjectsTo(page.get(), TPxVectDrawArea());
  // Both edges belong to the box: 3 to 8 is six columns and 3 to 6 is four rows. A fill that left
  // out the right column and bottom row would give 5 * 3. The second count, over the whole page,
  // shows nothing outside was touched.
  EXPECT_EQ(CountNot(page.get(), 0, 3, 3, 8, 6), 6 * 4);
  EXPECT_EQ(CountNot(page.get(), 0), 6 * 4);
}

// ---------------------------------------------------------------- memos

TEST_F(VectModel, MemoLayoutWrapsAndAligns) {
  TPxTextControl t;
  t.Font.Name = "Arial";
  t.Font.Height = -12;
  // With box and frame clear, any pixel that is not white comes from the text.
  t.BoxBrushStyle = bsClear;
  t.FramePenStyle = psClear;
  auto page = Page24(200, 200, 0xFFFFFF);
  t.Reset(std::string("aaa bbb ccc ddd"), std::nullopt, {});
  t.LayoutAndPaint(page->Canvas(), 0, 0, 40, 100);
  EXPECT_GE(t.LineCount(), 2);
  // Lines break after a space: every line but the last ends with one.
  int line0End = -1;
  for (const auto& p : t.Placed())
    if (p.Line == 0) line0End = p.Index;
  // Index 3 is the space after "aaa", so the space stays on the first line and "bbb" starts the
  // next one.
  EXPECT_EQ(t.Placed()[static_cast<size_t>(line0End)].Index, 3);
  EXPECT_GT(CountNot(page.get(), 0xFFFFFF), 0);

  // Right alignment moves the line's end to the area's right edge.
  for (uint8_t align : {0, 1, 2}) {
    SCOPED_TRACE(int(align));
    TPxTextControl r = t;
    r.Alignment = align;
    r.Reset(std::string("ab"), std::nullopt, {});
    r.LayoutAndPaint(page->Canvas(), 0, 0, 100, 40);
    ASSERT_EQ(r.Placed().size(), 2u);
    const auto& last = r.Placed()[1];
    const int end = last.X + last.Width;
    // The area loses one pixel on each side, so 98 of the 100 remain. Text 12 wide would start at
    // 98 - 12 - 1 = 85 when aligned right and near (98 - 12) / 2 = 43 when centred.
    const int avail = 100 - 2;
    const int left = r.Placed()[0].X - 1;  // offset from the area's start
    const int width = end - r.Placed()[0].X;
    if (align == 0) {
      EXPECT_EQ(left, 0);
    } else if (align == 1) {
      EXPECT_EQ(left, avail - width - 1);
    } else {
      EXPECT_NEAR(left, (avail - width) / 2, 1);
    }
  }
}

TEST_F(VectModel, NarrowMemoEndsAndEveryLineTakesACharacter) {
  TPxTextControl t;
  t.Font.Height = -30;
  auto page = Page24(50, 400, 0xFFFFFF);
  t.Reset(std::string("WWW MMM"), std::nullopt, {});
  // No character of this font fits into a width of 3. Each line must still take one, or the layout
  // would make no progress and not end.
  t.LayoutAndPaint(page->Canvas(), 0, 0, 3, 390);
  EXPECT_GE(t.LineCount(), 1);
  for (size_t i = 1; i < t.Placed().size(); ++i) EXPECT_GE(t.Placed()[i].Line, t.Placed()[i - 1].Line);
}

TEST_F(VectModel, MemoFormatCountsComeFromTheIndexes) {
  TPxTextControl t;
  TPxCharFormat f0, f1;
  f0.SetName("Arial");
  f0.Height = -10;
  f1 = f0;
  f1.Height = -20;
  f0.RefCount = 0;  // too low
  f1.RefCount = 99;
  t.UniformFormat = false;
  // The counts passed in are wrong on purpose and are worked out again from the indexes. Four
  // characters use four of the five indexes: 0, 1, 7 and 0. The spare fifth is not counted, which
  // leaves three uses of format 0 and one of format 1.
  t.Reset(std::string("abcd"), std::vector<int32_t>{0, 1, 7, 0, 0}, {f0, f1});
  EXPECT_EQ(t.Formats()[0].RefCount, 3);  // index 7 reads 0
  EXPECT_EQ(t.Formats()[1].RefCount, 1);
  auto page = Page24(100, 60, 0xFFFFFF);
  t.LayoutAndPaint(page->Canvas(), 0, 0, 100, 60);
  EXPECT_EQ(t.Placed().size(), 4u);
}

TEST_F(VectModel, MemoObjectDrawsItsTextInPenColour) {
  TPxVectCore v;
  const int h = v.AddNewObject();
  v.SetObjKind(h, vokMemo);
  v.SetObjRect(h, {5, 5, 120, 60});
  v.SetObjText(h, "Hello\nWorld");
  v.SetObjFontHeight(h, -16);
  v.SetObjPenColor(h, 0x0000FF);
  v.SetObjMemoBorderStyle(h, psClear);
  auto page = Page24(130, 70, 0xFFFFFF);
  v.DrawObjectsTo(page.get(), TPxVectDrawArea());
  int reddish = 0;
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 130; ++x) {
      const TCanvasColor c = At(page.get(), x, y);
      if (c != 0xFFFFFF) {
        EXPECT_TRUE(x >= 5 && x <= 120 && y >= 5 && y <= 60) << x << "," << y;
        // Red is in the low byte and blue in the third. Smoothed glyph edges mix red with white,
        // so they still have more red than blue and count too.
        reddish += (c & 0xFF) > ((c >> 16) & 0xFF);
      }
    }
  EXPECT_GT(reddish, 20);
}

// ---------------------------------------------------------------- alpha drawing

TEST_F(VectModel, AlphaDrawingAppliesTransparencyShadowAndSmoothing) {
  TPxVectCore v;
  v.SetAntialiasedDrawing(true);
  const int half = AddBox(v, {2, 2, 9, 9}, 0x0000FF);  // red
  // 127 of 255 lets about half of the white page through: green rises from 0 to about 127, while
  // red is 255 in both colours and stays.
  v.SetObjTransparency(half, 127);
  AddBox(v, {12, 2, 19, 9}, 0x00FFFF, true);
  const int shadowed = AddBox(v, {30, 10, 40, 20}, 0x00FF00);
  TPxVObject* s = v.MutableObjectRecord(shadowed);
  s->SoftShadow = {true, 3.0, 4, 4};
  auto page = Page24(60, 40, 0xFFFFFF);
  for (int x = 14; x < 17; ++x) page->ScanLine(5)[3 * x] = page->ScanLine(5)[3 * x + 1] = page->ScanLine(5)[3 * x + 2] = 0;
  v.DrawObjectsTo(page.get(), TPxVectDrawArea());
  const TCanvasColor c = At(page.get(), 5, 5);
  EXPECT_EQ(c & 0xFF, 0xFF);
  EXPECT_NEAR((c >> 8) & 0xFF, 128, 2);  // half way to white
  EXPECT_EQ(At(page.get(), 13, 3), 0x00FFFF);
  EXPECT_EQ(At(page.get(), 15, 5), 0x000000);
  EXPECT_EQ(At(page.get(), 35, 15), 0x00FF00);
  // This point lies three pixels beyond the box's corner (40,20), so what is painted there can
  // only be the shadow. The next check is the mirrored point, three pixels before (30,10).
  EXPECT_NE(At(page.get(), 43, 23), 0xFFFFFF);  // the shadow below right
  EXPECT_EQ(At(page.get(), 27, 7), 0xFFFFFF);   // none above left
}

TEST_F(VectModel, AntialiasedBurnSmoothsEdges) {
  for (bool aa : {false, true}) {
    SCOPED_TRACE(aa);
    TPxVectCore v;
    const int h = v.AddNewObject();
    v.SetObjKind(h, vokLine);
    // The line slopes, 55 across and 28 down, so its edges cut through pixels and smoothing has
    // in-between tones to produce.
    v.SetObjRect(h, {2, 3, 57, 31});
    v.SetObjPenWidth(h, 2);
    TPxBitmap page(60, 36, px24RGB);
    page.Fill(0xFFFFFF);
    v.DrawObjectsToBitmap(&page, aa);
    int mid = 0, dark = 0;
    for (int y = 0; y < 36; ++y)
      for (int x = 0; x < 60; ++x) {
        const int g = page.GetPixelColor(x, y).g;
        mid += g > 20 && g < 235;
        dark += g <= 20;
      }
    EXPECT_GT(dark, 20);
    if (aa) {
      EXPECT_GT(mid, 20);
    }
    EXPECT_FALSE(v.AntialiasedDrawing());  // switched on only for the call
  }
}

TEST_F(VectModel, BurnKeepsUnpaintedPixelsInEveryFormat) {
  for (TPxBitmapPixelFormat pf : {px1g, px8g, px8p, px16g, px24RGB, pxRGB48, pxCMYK}) {
    SCOPED_TRACE(int(pf));
    TPxBitmap page(40, 30, px24RGB);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) page.SetRGB(x, y, ((x * 7 + y * 13) % 5) ? 0xFFFFFF : 0x000000);
    page.ConvertPixelFormat(pf);
    // The reference is taken after the conversion, so colours lost by converting do not count as
    // changes made by the burn.
    TPxBitmap before;
    before.Assign(&page);
    TPxVectCore v;
    const int w = AddBox(v, {5, 5, 14, 14}, 0xFFFFFF);
    v.SetObjPenStyle(w, psClear);
    // The mask leaves 0x00EBEB: red and green at 0xEB and no blue.
    AddBox(v, {20, 5, 34, 20}, 0x00EBEBEB & 0x00FFFF, true);  // a light yellow highlight
    v.DrawObjectsToBitmap(&page, false);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        const bool inWhite = x >= 5 && x <= 14 && y >= 5 && y <= 14;
        if (inWhite) {
          EXPECT_EQ(At(&page, x, y), 0xFFFFFF) << x << "," << y;
        } else if (!(x >= 20 && x <= 34 && y >= 5 && y <= 20) || pf == px1g) {
          // Unpainted pixels keep their values; on a 1-bit page the
          // highlight changes nothing (black stays black, white white).
          ASSERT_EQ(At(&page, x, y), At(&before, x, y)) << x << "," << y;
        }
      }
  }
}

TEST_F(VectModel, DirectBoxBurnEqualsTheCanvasDrawing) {
  // White-outs and highlights are written straight into the rows; a draw
  // handler sends the same objects through the canvas. Both agree.
  for (TPxBitmapPixelFormat pf : {px24RGB, px1g}) {
    SCOPED_TRACE(int(pf));
    TPxBitmap a(50, 40, px24RGB);
    // The blocks are three pixels wide, so on the 1-bit page they do not line up with the bytes of
    // eight pixels, and a wrong shift or mask at a box edge would show.
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 50; ++x) a.SetRGB(x, y, ((x / 3 + y / 2) & 1) ? 0x000000 : 0xFFFFFF);
    a.ConvertPixelFormat(pf);
    TPxBitmap b;
    b.Assign(&a);
    TPxVectCore v;
    const int w = AddBox(v, {45, 35, 2, 3}, 0xFFFFFF);  // given reversed
    v.SetObjPenStyle(w, psClear);
    // These two boxes reach over the page, one above row 0 and the next past column 49, so both
    // ways of drawing have to clip alike.
    AddBox(v, {10, -5, 30, 20}, 0x00FFFF, true);  // light highlight over the edge
    AddBox(v, {0, 25, 60, 30}, 0x400020, true);   // a dark one
    // The hidden box covers the whole page; if just one of the two ways drew it, the comparison
    // would fail.
    const int hidden = AddBox(v, {0, 0, 49, 39}, 0x0000FF);
    v.SetObjStyle(hidden, 0);
    v.DrawObjectsToBitmap(&a, false);
    // The handler is set after the first page is finished and does nothing, so its presence alone
    // switches the path and the result should not change.
    v.OnBeforeDrawObject = [](void*, int, TBitmap*, const TRect&, bool, bool&) {};
    v.DrawObjectsToBitmap(&b, false);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 50; ++x) ASSERT_EQ(At(&a, x, y), At(&b, x, y)) << x << "," << y;
  }
}
