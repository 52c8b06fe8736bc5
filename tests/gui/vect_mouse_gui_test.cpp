// Mouse and key work on the annotation layer through real Qt events:
// choosing modes, creating objects, selecting, moving and resizing by
// grips, polyline point editing, angles, hit tests, and the in-place
// editors (typing, formats, clipboard, limits, commit on burn-in).
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include <cmath>

#include "imaging/views/PxViewModule.h"
#include "platform/core/Streams.h"
#include "tests/gui/VectTestUtil.h"
#include "tests/common/TestUtil.h"

using namespace vecttest;

namespace {

struct Fixture {
  explicit Fixture(double zoom = 100) {
    Init();
    InitViewModule();
    View = std::make_unique<TImagoVect>();
    View->SetBorderStyle(bsNone);
    View->resize(400, 300);
    View->show();
    View->GetImageBitmap()->Allocate(160, 120, px24RGB);
    View->GetImageBitmap()->Fill(0xFFFFFF);
    View->Update();
    View->SetZoom(zoom);
    Pump();
  }
  // The client point of a bitmap point.
  QPoint P(int bx, int by) const { return {View->BitmapToClientX(bx), View->BitmapToClientY(by)}; }
  void Drag(QPoint a, QPoint b, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::mousePress(View.get(), Qt::LeftButton, mods, a);
    QTest::mouseMove(View.get(), a + (b - a) / 2);
    QTest::mouseMove(View.get(), b);
    QTest::mouseRelease(View.get(), Qt::LeftButton, mods, b);
  }
  void Click(QPoint a, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::mouseClick(View.get(), Qt::LeftButton, mods, a);
  }
  int AddBoxAt(TRect r) {
    const int h = View->AddNewObject();
    View->SetObjKind(h, vokBox);
    View->SetObjRect(h, r);
    return h;
  }
  std::unique_ptr<TImagoVect> View;
};

TRect RectOf(TImagoVect& v, int h) { return v.GetObjRect(h); }

}  // namespace

TEST(VectMouse, ChoosingTheInteractionMode) {
  Fixture f;
  TImagoVect& v = *f.View;
  using V = TImagoVect;
  struct Case {
    uint16_t from, set, want;
  } cases[] = {
      {V::oiSelect, V::oiBox | V::oiSelect, V::oiBox},
      {0, V::oiBox | V::oiSelect, V::oiBox},
      {V::oiBox, V::oiBox | V::oiSelect, V::oiSelect},
      {0, V::oiMemo | V::oiDragRequired, V::oiMemo | V::oiDragRequired},
      {V::oiMemo, V::oiMemo | V::oiText, V::oiText},
      {V::oiBox, V::oiBox, V::oiBox},
      {V::oiBox | V::oiSelect, V::oiBox, V::oiBox},  // nothing new: stored as given
      {V::oiSelect, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " + " << c.set);
    v.SetObjectInteraction(0);
    v.SetObjectInteraction(c.from);
    v.SetObjectInteraction(c.set);
    EXPECT_EQ(v.GetObjectInteraction(), c.want);
  }
  // A creation mode empties the view's own mouse modes; a view mode keeps
  // only the measuring bits and drag-required.
  v.SetMouseInteract(miScroll);
  v.SetObjectInteraction(V::oiBox);
  EXPECT_EQ(v.MouseInteract(), 0);
  v.SetObjectInteraction(V::oiBox | V::oiDragRequired);
  v.SetMouseInteract(miZoom);
  EXPECT_EQ(v.GetObjectInteraction(), V::oiDragRequired);
}

TEST(VectMouse, BoxesByClickAndDragAtTwoZooms) {
  for (double zoom : {100.0, 200.0}) {
    SCOPED_TRACE(zoom);
    Fixture f(zoom);
    TImagoVect& v = *f.View;
    int news = 0;
    v.OnNewObject = [&](void*, int) { ++news; };
    v.SetObjectInteraction(TImagoVect::oiBox);
    f.Click(f.P(10, 12));
    ASSERT_EQ(v.ObjectsCount(), 1);
    EXPECT_EQ(RectOf(v, 0), (TRect{10, 12, 73, 75}));
    EXPECT_EQ(v.GetObjKind(0), vokBox);
    EXPECT_TRUE(v.IsSelObject(0));
    EXPECT_EQ(news, 1);
    // A drag gives the dragged box, Ctrl a square.
    f.Drag(f.P(20, 20), f.P(50, 30));
    ASSERT_EQ(v.ObjectsCount(), 2);
    EXPECT_EQ(RectOf(v, 1), (TRect{20, 20, 50, 30}));
    f.Drag(f.P(20, 20), f.P(50, 30), Qt::ControlModifier);
    ASSERT_EQ(v.ObjectsCount(), 3);
    const TRect sq = RectOf(v, 2);
    EXPECT_EQ(sq.Right - sq.Left, sq.Bottom - sq.Top);
    EXPECT_EQ(sq.Right - sq.Left, 30);
    // With drag required a plain click makes nothing.
    v.SetObjectInteraction(TImagoVect::oiBox | TImagoVect::oiDragRequired);
    f.Click(f.P(70, 70));
    EXPECT_EQ(v.ObjectsCount(), 3);
  }
}

TEST(VectMouse, SelectShiftClickBandAndDeferredClick) {
  Fixture f;
  TImagoVect& v = *f.View;
  const int a = f.AddBoxAt({10, 10, 30, 30});
  const int b = f.AddBoxAt({50, 10, 70, 30});
  const int c = f.AddBoxAt({90, 10, 110, 30});
  v.SetObjectInteraction(TImagoVect::oiSelect);
  f.Click(f.P(10, 20));
  EXPECT_EQ(v.SelObjectsCount(), 1);
  EXPECT_TRUE(v.IsSelObject(a));
  f.Click(f.P(50, 25), Qt::ShiftModifier);
  EXPECT_EQ(v.SelObjectsCount(), 2);
  f.Click(f.P(50, 25), Qt::ShiftModifier);
  EXPECT_FALSE(v.IsSelObject(b));
  // A click picks the nearest object, however far.
  f.Click(f.P(112, 80));
  EXPECT_EQ(v.SelObjectsCount(), 1);
  EXPECT_TRUE(v.IsSelObject(c));
  // A band around the first two selects them only.
  f.Drag(f.P(5, 5), f.P(75, 40));
  EXPECT_EQ(v.SelObjectsCount(), 2);
  EXPECT_TRUE(v.IsSelObject(a) && v.IsSelObject(b) && !v.IsSelObject(c));
  // Clicking one of several selected leaves it alone at release...
  f.Click(f.P(50, 25));
  EXPECT_EQ(v.SelObjectsCount(), 1);
  EXPECT_TRUE(v.IsSelObject(b));
  // ...while dragging one moves all of them.
  f.Drag(f.P(5, 5), f.P(75, 40));
  f.Drag(f.P(50, 25), f.P(55, 32));
  EXPECT_EQ(RectOf(v, a), (TRect{15, 17, 35, 37}));
  EXPECT_EQ(RectOf(v, b), (TRect{55, 17, 75, 37}));
  EXPECT_EQ(RectOf(v, c), (TRect{90, 10, 110, 30}));
}

TEST(VectMouse, GripsResizeAndKeepAspect) {
  struct Case {
    int grip;  // for the trace
    int gx, gy;  // grip position (bitmap)
    bool keep;
    TRect want;
  } cases[] = {
      {1, 40, 40, false, {30, 35, 80, 60}},  {2, 80, 60, false, {40, 40, 70, 55}},
      {4, 80, 40, false, {40, 35, 70, 60}},  {5, 40, 60, false, {30, 40, 80, 55}},
      {6, 40, 50, false, {30, 40, 80, 60}},  {7, 80, 50, false, {40, 40, 70, 60}},
      {8, 60, 40, false, {40, 35, 80, 60}},  {9, 60, 60, false, {40, 40, 80, 55}},
      {3, 60, 50, false, {30, 35, 70, 55}},
      // Keep-aspect: the height follows the width in the start ratio 2:1.
      {2, 80, 60, true, {40, 40, 70, 55}},   {1, 40, 40, true, {30, 35, 80, 60}},
      {4, 80, 40, true, {40, 45, 70, 60}},   {5, 40, 60, true, {30, 40, 80, 65}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "grip " << c.grip << " keep " << c.keep);
    Fixture f;
    TImagoVect& v = *f.View;
    const int h = f.AddBoxAt({40, 40, 80, 60});
    v.MutableObjectRecord(h)->KeepAspect = c.keep;
    v.AddSelObject(h);
    v.SetObjectInteraction(TImagoVect::oiSelect);
    f.Drag(f.P(c.gx, c.gy), f.P(c.gx - 10, c.gy - 5));
    EXPECT_EQ(RectOf(v, h), c.want);
  }
  // A right-middle grip dragged past the left edge gives an ordered box.
  Fixture f;
  TImagoVect& v = *f.View;
  const int h = f.AddBoxAt({40, 40, 80, 60});
  v.AddSelObject(h);
  v.SetObjectInteraction(TImagoVect::oiSelect);
  f.Drag(f.P(80, 50), f.P(20, 50));
  EXPECT_EQ(RectOf(v, h), (TRect{20, 40, 40, 60}));
}

TEST(VectMouse, PolylineByClicksAndPointEditing) {
  Fixture f;
  TImagoVect& v = *f.View;
  int news = 0;
  v.OnNewObject = [&](void*, int) { ++news; };
  v.SetObjectInteraction(TImagoVect::oiPolyline);
  f.Click(f.P(10, 10));
  f.Click(f.P(50, 10));
  EXPECT_EQ(news, 0);
  QTest::mouseDClick(f.View.get(), Qt::LeftButton, Qt::NoModifier, f.P(50, 50));
  ASSERT_EQ(v.ObjectsCount(), 1);
  EXPECT_EQ(news, 1);
  EXPECT_EQ(v.GetObjPolylinePointCount(0), 3);
  EXPECT_EQ(v.GetObjPolylinePoint(0, 2), (TPoint{50, 50}));
  EXPECT_TRUE(v.IsSelObject(0));
  // Ctrl+click on a point of three leaves two; on two nothing is removed.
  v.SetObjectInteraction(TImagoVect::oiPointEdit);
  f.Click(f.P(50, 10), Qt::ControlModifier);
  EXPECT_EQ(v.GetObjPolylinePointCount(0), 2);
  f.Click(f.P(50, 50), Qt::ControlModifier);
  EXPECT_EQ(v.GetObjPolylinePointCount(0), 2);
  // A click on a segment inserts a point there, also on a vertical line.
  v.SetObjPolylinePoints(0, {{30, 10}, {30, 90}});
  f.Click(f.P(30, 50));
  ASSERT_EQ(v.GetObjPolylinePointCount(0), 3);
  EXPECT_EQ(v.GetObjPolylinePoint(0, 1), (TPoint{30, 50}));
  // Dragging a point moves it.
  f.Drag(f.P(30, 50), f.P(40, 55));
  EXPECT_EQ(v.GetObjPolylinePoint(0, 1), (TPoint{40, 55}));
}

TEST(VectMouse, AngleByThreeClicksAndDragLength) {
  Fixture f;
  TImagoVect& v = *f.View;
  v.SetObjectInteraction(TImagoVect::oiAngle);
  f.Click(f.P(20, 20));
  f.Click(f.P(40, 40));
  f.Click(f.P(60, 20));
  ASSERT_EQ(v.ObjectsCount(), 1);
  const TPxVObject* o = v.ObjectRecord(0);
  EXPECT_EQ(o->Kind, vokAngle);
  EXPECT_EQ(o->AnglePoints[1], (TPoint{40, 40}));
  EXPECT_EQ(o->AnglePoints[2], (TPoint{60, 20}));
  EXPECT_TRUE(v.IsSelObject(0));
  double len = -1;
  v.OnDragLenEnd = [&](void*, double d) { len = d; };
  v.SetObjectInteraction(TImagoVect::oiDragLength);
  f.Drag(f.P(10, 10), f.P(40, 50));
  EXPECT_NEAR(len, std::hypot(31.0, 41.0), 1e-9);  // both end pixels count
  EXPECT_EQ(v.ObjectsCount(), 1);
  // 300 pixels at 300 dpi in millimetres: 301 pixels counted.
  v.SetMUnit(pxuMILLIMETERS);
  v.SetDpi(300, 300);
  f.Drag(QPoint(50, 100), QPoint(350, 99));
  EXPECT_EQ(v.FormatMeasure(len), "25.48");
  EXPECT_FALSE(v.MeasureHintShown());
}

TEST(VectMouse, AutoUndoOnlyForChangesAndHandlersMayRemoveObjects) {
  Fixture f;
  TImagoVect& v = *f.View;
  v.SetObjAutoUndo(true);
  v.SetObjUndoLimit(10);
  const int a = f.AddBoxAt({10, 10, 30, 30});
  const int b = f.AddBoxAt({50, 10, 70, 30});
  v.SetObjectInteraction(TImagoVect::oiSelect);
  const int before = v.ObjectsUndoCount();
  f.Click(f.P(60, 80));
  EXPECT_EQ(v.ObjectsUndoCount(), before);
  v.AddSelObject(a);
  v.AddSelObject(b);
  f.Drag(f.P(10, 20), f.P(15, 20));
  EXPECT_EQ(v.ObjectsUndoCount(), before + 1);
  // A move handler that removes the other selected object mid-drag.
  v.OnObjectMoveResize = [&](void*, int h, int, int&, int&) {
    if (h == a && v.IsObject(b)) v.RemoveObject(b);
  };
  v.AddSelObject(b);
  f.Drag(f.P(15, 20), f.P(25, 20));
  EXPECT_FALSE(v.IsObject(b));
  EXPECT_EQ(RectOf(v, a).Left, 25);
  // Deselect handlers that remove objects during a click.
  v.OnObjectMoveResize = nullptr;
  const int c = f.AddBoxAt({100, 10, 120, 30});
  v.AddSelObject(c);
  v.OnUserDeselectObject = [&](void*, int h) { v.RemoveObject(h); };
  f.Click(f.P(60, 80));  // a is nearest: c is deselected (and removed)
  EXPECT_FALSE(v.IsObject(c));
  EXPECT_EQ(v.SelObjectsCount(), 1);
  EXPECT_TRUE(v.IsSelObject(a));
}

TEST(VectMouse, HitTestsByKind) {
  Fixture f;
  TImagoVect& v = *f.View;
  auto add = [&](uint8_t kind, TRect r) {
    const int h = v.AddNewObject();
    v.SetObjKind(h, kind);
    v.SetObjRect(h, r);
    return h;
  };
  const int line = add(vokLine, {10, 10, 60, 10});
  v.SetObjPenWidth(line, 8);
  EXPECT_DOUBLE_EQ(v.ObjectDistance(line, 30, 13), 0);
  EXPECT_DOUBLE_EQ(v.ObjectDistance(line, 30, 20), 6);
  const int clear = add(vokBox, {10, 30, 50, 70});
  EXPECT_DOUBLE_EQ(v.ObjectDistance(clear, 30, 50), 20);
  EXPECT_DOUBLE_EQ(v.ObjectDistance(clear, 11, 50), 1);
  v.SetObjBrushStyle(clear, bsSolid);
  EXPECT_DOUBLE_EQ(v.ObjectDistance(clear, 30, 50), 0);
  const int ell = add(vokEllipse, {60, 30, 100, 70});
  v.SetObjBrushStyle(ell, bsSolid);
  EXPECT_LT(v.ObjectDistance(ell, 80, 50), 1);
  EXPECT_GT(v.ObjectDistance(ell, 61, 31), 4);
  // A huge ellipse answers at once.
  const int huge = add(vokEllipse, {-2000000000, -2000000000, 2000000000, 2000000000});
  const double t0 = ThreadCpuSeconds();
  v.ObjectDistance(huge, 5, 5);
  EXPECT_LT(ThreadCpuSeconds() - t0, 0.5);
  v.RemoveObject(huge);
  EXPECT_EQ(v.NearestObject(30, 12, false), line);
  const int none = add(vokNone, {120, 100, 130, 110});
  EXPECT_EQ(v.NearestObject(30, 12, false), none);
  EXPECT_EQ(v.FindObjectAt(f.P(30, 12).x(), f.P(30, 12).y()), none);
}

TEST(VectMouse, MemoCycleDrawTypeMoveResizeBurn) {
  Fixture f;
  TImagoVect& v = *f.View;
  v.SetObjectInteraction(TImagoVect::oiMemo);
  f.Drag(f.P(10, 10), f.P(110, 60));
  ASSERT_EQ(v.ObjectsCount(), 1);
  EXPECT_EQ(v.GetObjKind(0), vokMemo);
  EXPECT_EQ(v.EditedObject(), 0);
  QTest::keyClicks(f.View.get(), "Hi there");
  QTest::keyClick(f.View.get(), Qt::Key_Return);
  QTest::keyClicks(f.View.get(), "line 2");
  EXPECT_EQ(v.GetObjText(0), "Hi there\nline 2");
  // The open memo is drawn with what was typed and burnt in with it.
  f.View->repaint();
  Pump();
  // Select mode: move and resize the memo.
  v.SetObjectInteraction(TImagoVect::oiSelect);
  EXPECT_EQ(v.EditedObject(), -1);
  EXPECT_TRUE(v.IsSelObject(0));
  f.Drag(f.P(60, 35), f.P(70, 45));
  EXPECT_EQ(RectOf(v, 0), (TRect{20, 20, 120, 70}));
  f.Drag(f.P(120, 70), f.P(130, 80));
  EXPECT_EQ(RectOf(v, 0), (TRect{20, 20, 130, 80}));
  // Double click opens the editor again; typing appends.
  QTest::mouseDClick(f.View.get(), Qt::LeftButton, Qt::NoModifier, f.P(60, 60));
  ASSERT_EQ(v.EditedObject(), 0);
  QTest::keyClick(f.View.get(), Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(f.View.get(), "!");
  EXPECT_EQ(v.GetObjText(0), "Hi there\nline 2!");
  // Drawing into an image while the editor is open includes the typed text.
  {
    TPxBitmap copy(200, 120, px24RGB);
    copy.Fill(0xFFFFFF);
    v.DrawObjectsToBitmap(&copy, false);
    int inked = 0;
    for (int y = 21; y < 79; ++y)
      for (int x = 21; x < 129; ++x) {
        const uint8_t* p = copy.ScanLine(y) + 3 * x;
        inked += p[0] < 100 && p[1] < 100 && p[2] < 100;
      }
    EXPECT_GT(inked, 20);
    EXPECT_EQ(v.EditedObject(), 0);
  }
  // Burn-in with the editor open includes the typed text.
  v.BurnObjectsIntoImage(false);
  EXPECT_EQ(v.EditedObject(), -1);
  TPxBitmap* img = v.GetImageBitmap();
  int dark = 0;
  for (int y = 21; y < 79; ++y)
    for (int x = 21; x < 129; ++x) {
      const uint8_t* p = img->ScanLine(y) + 3 * x;
      if (p[0] < 100 && p[1] < 100 && p[2] < 100) ++dark;
    }
  EXPECT_GT(dark, 20);
  // The stream carries it too.
  TMemoryStream s;
  v.SaveObjectsToStream(s);
  TImagoVect other;
  s.SetPosition(0);
  ASSERT_TRUE(other.LoadObjectsFromStream(s));
  EXPECT_EQ(other.GetObjText(0), "Hi there\nline 2!");
}

TEST(VectMouse, TextObjectEditorEnterAndEscape) {
  Fixture f;
  TImagoVect& v = *f.View;
  v.SetObjectInteraction(TImagoVect::oiText);
  f.Drag(f.P(10, 10), f.P(110, 30));
  ASSERT_EQ(v.EditedObject(), 0);
  QTest::keyClicks(f.View.get(), "Paid");
  QTest::keyClick(f.View.get(), Qt::Key_Return);
  EXPECT_EQ(v.EditedObject(), -1);
  EXPECT_EQ(v.GetObjText(0), "Paid");
  v.SetObjectInteraction(TImagoVect::oiSelect);
  QTest::keyClick(f.View.get(), Qt::Key_F2);
  ASSERT_EQ(v.EditedObject(), 0);
  QTest::keyClicks(f.View.get(), " twice");
  EXPECT_EQ(v.GetObjText(0), "Paid twice");
  QTest::keyClick(f.View.get(), Qt::Key_Escape);
  EXPECT_EQ(v.EditedObject(), -1);
  EXPECT_EQ(v.GetObjText(0), "Paid");
}

// ---------------------------------------------------------------- editor state

namespace {
TPxCharFormat Fmt(uint8_t style = 0) {
  TPxCharFormat c;
  c.SetName("Arial");
  c.Height = -14;
  c.Style = style;
  return c;
}
TPxVObject Memo(const std::string& text) {
  TPxVObject o;
  o.Kind = vokMemo;
  o.Text = text;
  return o;
}
}  // namespace

TEST(VectEditor, FormatsWhileTypingAndBoldOnAMixedSelection) {
  Init();
  TPxTextEditor e;
  TPxVObject o = Memo("");
  e.Open(o, Fmt());
  for (char32_t c : std::u32string(U"two words")) e.Type(c);
  e.Store(o, true);
  ASSERT_EQ(o.MemoFormats.size(), 1u);
  EXPECT_EQ(o.MemoFormats[0].RefCount, 9);
  // Make the first word bold, then Ctrl+B over both words removes bold.
  e.Select(0, 3);
  e.Key('B', ssCtrl);
  e.Store(o, true);
  EXPECT_EQ(o.MemoFormats.size(), 2u);
  e.Select(0, 9);
  e.Key('B', ssCtrl);
  e.Store(o, true);
  ASSERT_EQ(o.MemoFormats.size(), 1u);
  EXPECT_EQ(o.MemoFormats[0].Style & fsBold, 0);
  // Movement at the text ends stays inside.
  e.SetCaret(0, false);
  e.Key(VK_UP, 0);
  e.Key(VK_LEFT, ssCtrl);
  EXPECT_EQ(e.Caret(), 0);
  e.Key(VK_END, ssCtrl);
  e.Key(VK_DOWN, 0);
  e.Key(VK_RIGHT, ssCtrl);
  EXPECT_EQ(e.Caret(), 9);
  e.Key(VK_LEFT, ssCtrl);
  EXPECT_EQ(e.Caret(), 4);
  // Overwrite at the end only inserts.
  e.Key(VK_INSERT, 0);
  e.Key(VK_END, ssCtrl);
  e.Type(U'!');
  EXPECT_EQ(e.TextUtf8(), "two words!");
  e.SetCaret(0, false);
  e.Type(U'T');
  EXPECT_EQ(e.TextUtf8(), "Two words!");
}

TEST(VectEditor, ClipboardRoundTripsAndFallbacks) {
  Init();
  TImagoVect registers;  // registers the private formats
  TPxTextEditor e;
  TPxVObject o = Memo("ab\ncd");
  e.Open(o, Fmt());
  e.Select(1, 4);
  e.Key('B', ssCtrl);
  e.Key('C', ssCtrl);
  EXPECT_EQ(Clipboard()->AsText(), "b\r\nc");
  // Pasting into another memo keeps the formats.
  TPxTextEditor e2;
  TPxVObject o2 = Memo("");
  e2.Open(o2, Fmt());
  ASSERT_TRUE(e2.Key('V', ssCtrl));
  EXPECT_EQ(e2.TextUtf8(), "b\nc");
  e2.Store(o2, true);
  ASSERT_EQ(o2.MemoFormats.size(), 1u);
  EXPECT_TRUE(o2.MemoFormats[0].Style & fsBold);
  // A damaged private block falls back to the plain text.
  Clipboard()->Clear();
  Clipboard()->SetAsText("x\r\ny");
  Clipboard()->SetFormatData(ImagoTextMemoClipboardFormat(), {'x', 'y', 'z', 0, 1, 2, 3}, true);
  TPxTextEditor e3;
  TPxVObject o3 = Memo("");
  e3.Open(o3, Fmt());
  ASSERT_TRUE(e3.Key('V', ssCtrl));
  EXPECT_EQ(e3.TextUtf8(), "x\ny");
  // With an empty clipboard, Ctrl+V keeps the selection.
  Clipboard()->Clear();
  e3.Select(0, 3);
  EXPECT_FALSE(e3.Key('V', ssCtrl));
  EXPECT_EQ(e3.TextUtf8(), "x\ny");
  // Ctrl+X without a selection deletes nothing.
  e3.SetCaret(1, false);
  EXPECT_FALSE(e3.Key('X', ssCtrl));
  EXPECT_EQ(e3.TextUtf8(), "x\ny");
}

TEST(VectEditor, LengthLimitForTypingAndPaste) {
  Init();
  TImagoVect registers;
  TPxTextEditor e;
  TPxVObject o = Memo(std::string(TPxTextEditor::MaxLength - 2, 'a'));
  e.Open(o, Fmt());
  Clipboard()->Clear();
  Clipboard()->SetAsText(std::string(100000, 'b'));
  const double t0 = ThreadCpuSeconds();
  EXPECT_TRUE(e.Key('V', ssCtrl));
  EXPECT_LT(ThreadCpuSeconds() - t0, 2.0);
  EXPECT_TRUE(e.Beeped());
  EXPECT_EQ(static_cast<int>(e.Text().size()), TPxTextEditor::MaxLength);
  EXPECT_FALSE(e.Type(U'c'));
  EXPECT_EQ(static_cast<int>(e.Text().size()), TPxTextEditor::MaxLength);
}

// ---------------------------------------------------------------- measuring

TEST(VectMeasure, UnitsAnglesAndRulers) {
  Fixture f;
  TImagoVect& v = *f.View;
  struct Unit {
    TPxUnits unit;
    int dpi;
    double perPixel;
  } units[] = {
      {pxuPIXELS, 300, 1},           {pxuINCHES, 300, 1.0 / 300},      {pxuMILLIMETERS, 254, 0.1},
      {pxuCENTIMETERS, 254, 0.01},   {pxuMETERS, 254, 0.0001},         {pxuKM, 254, 1e-7},
      {pxuMICRONS, 254, 100},        {pxuNANOMETERS, 254, 100000},     {pxuINCHES, -5, 1.0 / 300},
      {pxuMILLIMETERS, -1, 25.4 / 300},
  };
  for (const Unit& u : units) {
    SCOPED_TRACE(testing::Message() << int(u.unit) << " at " << u.dpi);
    v.SetDpi(u.dpi, u.dpi);
    EXPECT_NEAR(v.UnitSizeX(u.unit), u.perPixel, u.perPixel * 1e-12);
    EXPECT_TRUE(std::isfinite(v.UnitSizeY(u.unit)));
  }
  // A view whose page carries no resolution measures at 300 dpi.
  TImagoVect fresh;
  if (fresh.DpiX() == 0) {
    EXPECT_NEAR(fresh.UnitSizeX(pxuMILLIMETERS), 25.4 / 300, 1e-12);
  }
  struct Angle {
    TPoint a, b;
    const char* want;
  } angles[] = {
      {{100, 0}, {0, -100}, "90.00"},
      {{100, 0}, {0, 100}, "270.00"},
      {{100, 0}, {-100, 0}, "180.00"},
      {{100, 0}, {300, 0}, "0.00"},
      {{3, 7}, {6, 14}, "0.00"},
  };
  for (const Angle& a : angles) {
    SCOPED_TRACE(a.want);
    const double d = TImagoVect::AngleDegrees(a.a, {0, 0}, a.b);
    EXPECT_FALSE(std::isnan(d));
    EXPECT_EQ(v.FormatMeasure(d), a.want);
  }
  // Rulers: coinciding points draw nothing; a nanometre ruler ends fast
  // with no more ticks than it has pixels; the label reads its length.
  v.SetDpi(300, 300);
  auto ruler = [&](TRect r, TPxUnits unit, uint8_t type) {
    const int h = v.AddNewObject();
    v.SetObjKind(h, vokRuler);
    v.SetObjRect(h, r);
    v.MutableObjectRecord(h)->RulerUnit = unit;
    v.MutableObjectRecord(h)->RulerType = type;
    return h;
  };
  auto page = Page24(200, 200, 0xFFFFFF);
  TPxVectDrawArea area;
  const int same = ruler({20, 20, 20, 20}, pxuPIXELS, 0);
  v.DrawObjectsTo(page.get(), area, same);
  int inked = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) inked += At(page.get(), x, y) != 0xFFFFFF;
  EXPECT_EQ(inked, 0);
  const int nano = ruler({10, 50, 190, 50}, pxuNANOMETERS, 0);
  const double t0 = ThreadCpuSeconds();
  v.DrawObjectsTo(page.get(), area, nano);
  EXPECT_LT(ThreadCpuSeconds() - t0, 1.0);
  EXPECT_LE(v.LastRulerTicks(), 181);
  const int inch = ruler({10, 100, 160, 100}, pxuINCHES, 0);
  v.DrawObjectsTo(page.get(), area, inch);
  EXPECT_EQ(v.LastRulerTicks(), 6);  // 0, 0.1 .. 0.5 inch over 150 pixels
  const int mm = ruler({0, 150, 300, 150}, pxuMILLIMETERS, 2);
  EXPECT_EQ(v.RulerText(*v.ObjectRecord(mm)), "25.48 mm");
  int dark = 0;
  v.DrawObjectsTo(page.get(), area, mm);
  for (int x = 0; x < 200; ++x)
    if (At(page.get(), x, 150) == 0) ++dark;
  EXPECT_GT(dark, 150);
}
