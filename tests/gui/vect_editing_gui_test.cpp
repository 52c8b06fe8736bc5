// The annotation layer's editing aids on the page view: page undo bringing
// the objects back, the grip picture and polyline point handles, system icon
// bitmaps, measuring the view's selection, Ctrl snapping of polylines and
// angles, point-editing cursors, the font and colour dialogs of the memo
// editor, the editor's character set and focus, and the checked memo
// clipboard block.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColorDialog>
#include <QElapsedTimer>
#include <QFontDialog>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "imaging/model/PxMask.h"
#include "imaging/proc/ImagoProc.h"
#include "imaging/views/ImagoVectAnnot.h"
#include "imaging/views/PxViewModule.h"
#include "imaging/views/PxVectText.h"
#include "platform/gui/CommonDialogs.h"
#include "platform/gui/GuiCanvas.h"
#include "tests/gui/VectTestUtil.h"

using namespace vecttest;

namespace {

// A layer inside a window (temporary cursors need a parent) next to a line
// edit that can take the focus.
struct Fixture {
  Fixture() {
    Init();
    InitViewModule();
    Window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(Window.get());
    View = new TImagoVect(Window.get());
    View->SetBorderStyle(bsNone);
    View->setMinimumSize(400, 300);
    Other = new QLineEdit(Window.get());
    layout->addWidget(View);
    layout->addWidget(Other);
    Window->show();
    View->GetImageBitmap()->Allocate(160, 120, px24RGB);
    View->GetImageBitmap()->Fill(0xFFFFFF);
    View->Update();
    View->SetZoom(100);
    Pump();
  }
  ~Fixture() {
    SetFontDialogHook(nullptr);
    SetColorDialogHook(nullptr);
    SetAnnotTextLanguage(-1);
  }
  QPoint P(int bx, int by) const { return {View->BitmapToClientX(bx), View->BitmapToClientY(by)}; }
  void Click(QPoint a, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::mouseClick(View, Qt::LeftButton, mods, a);
  }
  // Back-buffer pixel, red in the low byte.
  TCanvasColor BufferAt(QPoint p) {
    View->repaint();
    Application()->ProcessMessages();
    const uint8_t* r = View->BackBuffer()->ScanLine(p.y()) + p.x() * 3;
    return TCanvasColor(r[2] | r[1] << 8 | r[0] << 16);
  }
  // A memo with the given text, its editor open and everything selected.
  int OpenMemo(const std::string& text, bool uniform) {
    const int h = View->AddNewObject();
    View->SetObjKind(h, vokMemo);
    View->SetObjRect(h, {10, 10, 120, 60});
    View->SetObjText(h, text);
    View->SetObjMemoUniformFormat(h, uniform);
    View->OpenTextEditor(h);
    View->TextEditor()->Select(0, static_cast<int>(text.size()));
    return h;
  }
  std::unique_ptr<QWidget> Window;
  TImagoVect* View = nullptr;
  QLineEdit* Other = nullptr;
};

std::vector<TRect> Rects(TImagoVect& v) {
  std::vector<TRect> r;
  for (int i = 0; i < v.ObjectsCount(); ++i) r.push_back(v.GetObjRect(v.GetObjectHandle(i)));
  return r;
}

}  // namespace

// ---------------------------------------------------------------- page undo

TEST(VectEditing, UndoingAPageRotationBringsTheObjectsBack) {
  // The main window's order (snapshot first, then objects and page turned)
  // and the component's own snapshot (taken inside Rotate, objects turned
  // after the page).
  for (const bool snapshotFirst : {true, false}) {
    SCOPED_TRACE(snapshotFirst);
    Fixture f;
    TImagoVect& v = *f.View;
    v.GetImageBitmap()->Allocate(80, 50, px24RGB);
    v.GetImageBitmap()->Fill(0xFFFFFF);
    AddBox(v, {5, 5, 20, 15}, 0x00FFFF, true);
    const int memo = v.AddNewObject();
    v.SetObjKind(memo, vokMemo);
    v.SetObjRect(memo, {30, 10, 70, 40});
    v.SetObjText(memo, "note");
    const std::vector<TRect> before = Rects(v);
    TImagoProc* proc = v.GetImageProc();
    proc->SetAutoUndo(!snapshotFirst);
    const int w = v.GetImageBitmap()->Width(), h = v.GetImageBitmap()->Height();
    if (snapshotFirst) {
      proc->SaveUndoState(1);
      v.RotateAllObjects(1, 90, w, h);
      proc->Rotate(90, true, 2, -1);
    } else {
      proc->Rotate(90, true, 2, -1);
      v.RotateAllObjects(1, 90, w, h);
    }
    ASSERT_EQ(v.GetImageBitmap()->Width(), 50);
    ASSERT_NE(Rects(v), before);
    // An object drawn after the rotation goes with the undo too.
    AddBox(v, {1, 1, 2, 2}, 0);
    proc->Undo();
    EXPECT_EQ(v.GetImageBitmap()->Width(), 80);
    EXPECT_EQ(Rects(v), before);
    EXPECT_EQ(v.GetObjText(memo), "note");
    EXPECT_TRUE(v.GetObjHighlight(0));
  }
}

// ---------------------------------------------------------------- grips, handles, icons

TEST(VectEditing, GripPictureAndPolylinePointHandles) {
  Fixture f;
  TImagoVect& v = *f.View;
  const int box = AddBox(v, {40, 40, 80, 70}, 0xFFFFFF);
  v.AddSelObject(box);
  EXPECT_EQ(f.BufferAt(f.P(40, 40)), 0x000000);  // the black square
  TBitmap grip;
  grip.SetPixelFormat(pf24bit);
  grip.SetSize(11, 7);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 11; ++x) grip.Canvas()->SetPixel(x, y, 0x00FF00);
  v.SetGripImage(&grip);
  EXPECT_EQ(v.GripHalfSize(), 5);
  EXPECT_EQ(f.BufferAt(f.P(40, 40)), 0x00FF00);
  EXPECT_EQ(f.BufferAt(f.P(40, 40) + QPoint(5, 3)), 0x00FF00);
  // The picture's larger side sets the grip area of the mouse too.
  EXPECT_EQ(v.GripAt(f.P(40, 40).x() + 5, f.P(40, 40).y()), 1);
  v.SetGripImage(nullptr);
  EXPECT_EQ(v.GripHalfSize(), 4);
  EXPECT_EQ(v.GripImage(), nullptr);

  // A selected polyline shows red point handles only in point editing.
  v.RemoveAllObjects();
  const int poly = v.AddNewObject();
  v.SetObjKind(poly, vokPolyline);
  v.SetObjPolylinePoints(poly, {{20, 20}, {60, 20}, {60, 60}});
  v.AddSelObject(poly);
  v.SetObjectInteraction(TImagoVect::oiSelect);
  EXPECT_NE(f.BufferAt(f.P(60, 20)), 0x0000FF);
  v.SetObjectInteraction(TImagoVect::oiPointEdit);
  for (TPoint p : {TPoint{20, 20}, TPoint{60, 20}, TPoint{60, 60}}) {
    EXPECT_EQ(f.BufferAt(f.P(p.X, p.Y)), 0x0000FF);
    EXPECT_EQ(f.BufferAt(f.P(p.X, p.Y) + QPoint(3, 0)), 0x000000);  // outline
  }
}

TEST(VectEditing, SystemIconBitmaps) {
  Init();
  struct Case {
    const char* Name;
    int W, H;
    TCanvasColor Centre;  // red in the low byte
  } cases[] = {
      {"IDI_HAND", 32, 32, 0x2020D0},      {"idi_error", 32, 32, 0x2020D0},
      {"IDI_QUESTION", 48, 48, 0xFFFFFF},  // the stem of the mark
      {"IDI_ASTERISK", 32, 32, 0xFFFFFF},  {"32516", 32, 32, 0xFFFFFF},
      {"IDI_EXCLAMATION", 40, 20, 0x000000}, {"IDI_WARNING", 64, 64, 0x000000},
      {"IDI_APPLICATION", 32, 32, 0xFFFFFF}, {"IDI_WINLOGO", 0, 0, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TPxBitmap> b = PxMakeSystemIconBitmap(c.Name, c.W, c.H);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Width(), c.W > 0 ? c.W : 32);
    EXPECT_EQ(b->Height(), c.H > 0 ? c.H : 32);
    EXPECT_EQ(b->PixelFormat(), px24RGB);
    EXPECT_EQ(At(b.get(), b->Width() / 2, b->Height() * 6 / 10), c.Centre);
  }
  EXPECT_EQ(PxMakeSystemIconBitmap("IDI_NOTHING", 32, 32), nullptr);
  EXPECT_EQ(PxMakeSystemIconBitmap("", 32, 32), nullptr);

  TPxVectCore layer;
  const int a = layer.AddNewObject(), b = layer.AddNewObject();
  layer.SetObjKind(a, vokBitmap);
  layer.SetObjKind(b, vokBitmap);
  const int poolBefore = layer.PoolCount();
  ASSERT_TRUE(layer.SetObjBitmapFromIcon(a, "IDI_QUESTION", 24, 24));
  ASSERT_TRUE(layer.SetObjBitmapFromIcon(b, "IDI_QUESTION", 24, 24));
  // The same icon is one shared entry.
  EXPECT_EQ(layer.GetObjBitmap(a), layer.GetObjBitmap(b));
  EXPECT_LE(layer.PoolCount(), poolBefore + 1);
  EXPECT_EQ(layer.GetObjBitmap(a)->Width(), 24);
  TPxBitmap* kept = layer.GetObjBitmap(a);
  EXPECT_FALSE(layer.SetObjBitmapFromIcon(a, "IDI_NOTHING", 24, 24));
  EXPECT_EQ(layer.GetObjBitmap(a), kept);
  layer.RemoveObject(b);
  EXPECT_FALSE(layer.SetObjBitmapFromIcon(b, "IDI_HAND", 24, 24));
}

// ---------------------------------------------------------------- measuring the selection

TEST(VectEditing, MeasuringTheSelection) {
  Fixture f;
  TImagoVect& v = *f.View;
  v.SetSelectionBase(pxsbBitmap);
  v.SetMUnit(pxuMILLIMETERS);
  v.SetDpi(254, 254);  // a pixel is a tenth of a millimetre
  v.SetObjectInteraction(TImagoVect::oiMeasureArea);
  // No selection: the hint shows the last value, 0 at first.
  QTest::mouseMove(f.View, f.P(100, 100));
  EXPECT_TRUE(v.MeasureHintShown());
  EXPECT_EQ(v.MeasuredValue(), 0);
  EXPECT_EQ(v.MeasureHintText(), "0.00 mm\xC2\xB2");

  v.SelectRect(10, 10, 50, 30);  // 40 x 20 pixels
  EXPECT_NEAR(v.SelectionArea(), 8.0, 1e-9);
  QTest::mouseMove(f.View, f.P(101, 100));
  EXPECT_NEAR(v.MeasuredValue(), 8.0, 1e-9);
  EXPECT_EQ(v.MeasureHintText(), "8.00 mm\xC2\xB2");
  // A second rectangle after a break marker adds its own area.
  v.SelectRect(100, 60, 110, 70, true);
  EXPECT_NEAR(v.SelectionArea(), 9.0, 1e-9);

  // The length: both closed outlines.
  v.SetObjectInteraction(TImagoVect::oiMeasureLength);
  EXPECT_NEAR(v.SelectionLength({0, 0}), 12.0 + 4.0, 1e-9);
  QTest::mouseMove(f.View, f.P(102, 100));
  EXPECT_NEAR(v.MeasuredValue(), 16.0, 1e-9);
  EXPECT_EQ(v.MeasureHintText(), "16.00 mm");

}

TEST(VectEditing, AreaOfAMaskWithoutPolygon) {
  Fixture f;
  TImagoVect& v = *f.View;
  v.SetSelectionBase(pxsbBitmap);
  // A black block 19 x 7 (its spans cross byte borders) picked by a flood
  // fill: a mask and no polygon.
  TPxBitmap* page = v.GetImageBitmap();
  for (int y = 2; y <= 8; ++y)
    std::memset(page->ScanLine(y) + 3 * 3, 0, 19 * 3);
  v.SetMagicWandMode(1);
  v.SetMagicWandTolerance(0);
  v.MagicWandAt(5, 5, false);
  ASSERT_TRUE(v.HasSelection());
  ASSERT_LE(v.SelectionPointCount(), 2);
  EXPECT_EQ(v.SelectionArea(), 19.0 * 7);
  v.Deselect();
  EXPECT_EQ(v.SelectionArea(), 0);
}

// ---------------------------------------------------------------- snapping and cursors

TEST(VectEditing, CtrlSnapsPolylineAndAnglePoints) {
  Fixture f;
  TImagoVect& v = *f.View;
  v.SetObjectInteraction(TImagoVect::oiPolyline);
  f.Click(f.P(10, 10));
  f.Click(f.P(50, 14), Qt::ControlModifier);       // horizontal
  f.Click(f.P(53, 60), Qt::ControlModifier);       // vertical
  QTest::mouseDClick(f.View, Qt::LeftButton, Qt::NoModifier, f.P(90, 95));
  ASSERT_EQ(v.ObjectsCount(), 1);
  ASSERT_EQ(v.GetObjPolylinePointCount(0), 4);
  EXPECT_EQ(v.GetObjPolylinePoint(0, 1), (TPoint{50, 10}));
  EXPECT_EQ(v.GetObjPolylinePoint(0, 2), (TPoint{50, 60}));
  EXPECT_EQ(v.GetObjPolylinePoint(0, 3), (TPoint{90, 95}));  // no Ctrl: as clicked

  v.SetObjectInteraction(TImagoVect::oiAngle);
  f.Click(f.P(20, 20));
  f.Click(f.P(60, 23), Qt::ControlModifier);
  f.Click(f.P(98, 59), Qt::ControlModifier);  // 45 degrees from the vertex
  ASSERT_EQ(v.ObjectsCount(), 2);
  const TPxVObject* o = v.ObjectRecord(1);
  EXPECT_EQ(o->AnglePoints[1], (TPoint{60, 20}));
  const TPoint end = o->AnglePoints[2];
  EXPECT_EQ(std::abs(end.X - 60), std::abs(end.Y - 20));
}

TEST(VectEditing, PointEditingCursors) {
  Fixture f;
  TImagoVect& v = *f.View;
  const int poly = v.AddNewObject();
  v.SetObjKind(poly, vokPolyline);
  v.SetObjPolylinePoints(poly, {{20, 20}, {80, 20}});
  v.AddSelObject(poly);
  v.SetObjectInteraction(TImagoVect::oiPointEdit);
  const int user = v.ViewCursor();
  struct Case {
    QPoint At;
    Qt::KeyboardModifiers Mods;
    int Cursor;
  } cases[] = {
      {f.P(20, 20), Qt::NoModifier, crViewMove},
      {f.P(80, 20), Qt::ControlModifier, 1792},
      {f.P(50, 20), Qt::NoModifier, 1791},
      {f.P(50, 60), Qt::NoModifier, user},
  };
  for (const Case& c : cases) {
    QTest::mouseMove(f.View, c.At);
    // QTest's move carries no modifiers: send the Ctrl move as an event.
    QMouseEvent e(QEvent::MouseMove, QPointF(c.At), QPointF(f.View->mapToGlobal(c.At)), Qt::NoButton,
                  Qt::NoButton, c.Mods);
    QApplication::sendEvent(f.View, &e);
    EXPECT_EQ(v.CursorNumber(), c.Cursor) << c.At.x() << "," << c.At.y();
  }
}

// ---------------------------------------------------------------- dialogs, charset, focus

TEST(VectEditing, FontAndColourDialogsOfTheMemoEditor) {
  Fixture f;
  TImagoVect& v = *f.View;
  const int h = f.OpenMemo("abc", false);
  v.TextEditor()->Select(1, 3);
  TFont offered;
  SetFontDialogHook([&](TFont& font) {
    offered = font;
    font.Name = "Courier";
    font.Height = -21;
    font.SetStyles(fsBold | fsItalic);
    return true;
  });
  QTest::keyClick(f.View, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(offered.Name, v.TextEditor()->Formats()[0].Name());
  const auto& ed = *v.TextEditor();
  auto formatOf = [&](int i) { return ed.Formats()[static_cast<size_t>(ed.Indexes()[static_cast<size_t>(i)])]; };
  EXPECT_NE(formatOf(0).Name(), "Courier");
  for (int i : {1, 2}) {
    EXPECT_EQ(formatOf(i).Name(), "Courier");
    EXPECT_EQ(formatOf(i).Height, -21);
    EXPECT_EQ(formatOf(i).Style, fsBold | fsItalic);
  }
  // A cancelled dialog changes nothing.
  SetColorDialogHook([](TCanvasColor& c) {
    c = 0x123456;
    return false;
  });
  QTest::keyClick(f.View, Qt::Key_G, Qt::ControlModifier);
  EXPECT_NE(formatOf(1).BackColor, 0x123456);
  SetColorDialogHook([](TCanvasColor& c) {
    c = 0x00FF00;
    return true;
  });
  QTest::keyClick(f.View, Qt::Key_G, Qt::ControlModifier);
  EXPECT_EQ(formatOf(2).BackColor, 0x00FF00);
  EXPECT_NE(formatOf(0).BackColor, 0x00FF00);
  EXPECT_EQ(ed.Text(), U"abc");  // no 'f' or 'g' typed
  // What the dialogs chose is in the object at once.
  v.CloseTextEditor();
  const TPxVObject* o = v.ObjectRecord(h);
  ASSERT_TRUE(o->MemoFormatIndexes);
  EXPECT_EQ(o->MemoFormats[static_cast<size_t>((*o->MemoFormatIndexes)[2])].BackColor, 0x00FF00);

  // A memo in uniform-format mode opens no dialog.
  bool asked = false;
  SetFontDialogHook([&](TFont&) { return asked = true; });
  f.OpenMemo("xyz", true);
  QTest::keyClick(f.View, Qt::Key_F, Qt::ControlModifier);
  EXPECT_FALSE(asked);
}

TEST(VectEditing, RealDialogsAnsweredByATimer) {
  Fixture f;
  TImagoVect& v = *f.View;
  f.OpenMemo("ab", false);
  // The modal dialog is found and answered from inside its own loop.
  auto answer = [](auto act) {
    auto* t = new QTimer;
    QObject::connect(t, &QTimer::timeout, [t, act] {
      if (QWidget* w = QApplication::activeModalWidget()) {
        act(w);
        t->stop();
        t->deleteLater();
      }
    });
    t->start(10);
  };
  answer([](QWidget* w) {
    auto* d = qobject_cast<QColorDialog*>(w);
    ASSERT_NE(d, nullptr);
    d->setCurrentColor(QColor(0x10, 0x20, 0x30));
    d->accept();
  });
  QTest::keyClick(f.View, Qt::Key_G, Qt::ControlModifier);
  const auto& ed = *v.TextEditor();
  EXPECT_EQ(ed.Formats()[static_cast<size_t>(ed.Indexes()[0])].BackColor, 0x302010);
  TFont chosen;
  answer([&chosen](QWidget* w) {
    auto* d = qobject_cast<QFontDialog*>(w);
    ASSERT_NE(d, nullptr);
    QFont q = d->currentFont();
    q.setPointSize(40);
    d->setCurrentFont(q);
    d->accept();
    chosen = FromQFont(d->selectedFont());
  });
  QTest::keyClick(f.View, Qt::Key_F, Qt::ControlModifier);
  const TPxCharFormat& g = ed.Formats()[static_cast<size_t>(ed.Indexes()[1])];
  ASSERT_LT(chosen.Height, -40);
  EXPECT_EQ(g.Height, chosen.Height);
  EXPECT_EQ(g.Name(), chosen.Name);
  EXPECT_EQ(ed.Text(), U"ab");
}

TEST(VectEditing, EditorCharsetByLanguage) {
  Fixture f;
  TImagoVect& v = *f.View;
  struct Case {
    int Language;
    uint8_t Charset;
  } cases[] = {{0x08, 161}, {0x19, 204}, {0x09, 1}, {0x07, 1}};  // 1: the default set, unchanged
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Language);
    SetAnnotTextLanguage(c.Language);
    const int h = v.AddNewObject();
    v.SetObjKind(h, vokText);
    v.SetObjText(h, "x");
    v.OpenTextEditor(h);
    ASSERT_EQ(v.EditedObject(), h);
    const TPxVObject* o = v.ObjectRecord(h);
    ASSERT_TRUE(o->LogFont);
    EXPECT_EQ(o->LogFont->lfCharSet, c.Charset);
    v.CloseTextEditor();
  }
}

TEST(VectEditing, FocusGoesToTheEditorAndLeavingCommits) {
  Fixture f;
  TImagoVect& v = *f.View;
  f.Window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(f.Window.get()));
  f.Other->setFocus();
  Pump();
  ASSERT_TRUE(f.Other->hasFocus());
  v.SetObjectInteraction(TImagoVect::oiMemo);
  QTest::mousePress(f.View, Qt::LeftButton, Qt::NoModifier, f.P(10, 10));
  QTest::mouseMove(f.View, f.P(60, 40));
  QTest::mouseRelease(f.View, Qt::LeftButton, Qt::NoModifier, f.P(60, 40));
  ASSERT_EQ(v.EditedObject(), 0);
  EXPECT_TRUE(f.View->hasFocus());
  // Typed keys reach the editor through the focus.
  QTest::keyClicks(QApplication::focusWidget(), "hello");
  EXPECT_EQ(v.GetObjText(0), "hello");
  // Another control taking the focus ends the editing; the text stays.
  f.Other->setFocus(Qt::TabFocusReason);
  Pump();
  EXPECT_EQ(v.EditedObject(), -1);
  EXPECT_EQ(v.GetObjText(0), "hello");
}

// ---------------------------------------------------------------- the memo clipboard block

TEST(VectEditing, MemoClipboardBlockIsChecked) {
  TPxCharFormat a, b;
  a.SetName("Arial");
  a.Height = -13;
  b = a;
  b.Style = fsBold;
  b.RefCount = 77;
  const std::vector<uint8_t> good = PxMakeTextMemoBlock(U"a\u00FC", {a, b});
  ASSERT_EQ(good.size(), 3 + 1 + 2 * sizeof(TPxCharFormat));
  std::u32string text;
  std::vector<TPxCharFormat> formats;
  ASSERT_TRUE(PxParseTextMemoBlock(good.data(), good.size(), text, formats));
  EXPECT_EQ(text, U"a\u00FC");
  ASSERT_EQ(formats.size(), 2u);
  EXPECT_TRUE(formats[1].SameAs(b));
  EXPECT_EQ(formats[1].RefCount, 0);

  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)); };
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  std::vector<uint8_t> noZero(good.begin(), good.begin() + 3);
  const std::vector<uint8_t> emptyText(1 + sizeof(TPxCharFormat), 0);
  const std::vector<std::vector<uint8_t>> bad = {
      {}, noZero, cut(good.size() - 1), cut(4 + sizeof(TPxCharFormat)), longer, emptyText, {0},
  };
  for (size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    text = U"keep";
    EXPECT_FALSE(PxParseTextMemoBlock(bad[i].data(), bad[i].size(), text, formats));
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(formats.empty());
  }
  // An over-long zero is no end of the text.
  std::vector<uint8_t> overlong = {'x', 0xC0, 0x80, 0};
  overlong.resize(overlong.size() + 2 * sizeof(TPxCharFormat));
  ASSERT_TRUE(PxParseTextMemoBlock(overlong.data(), overlong.size(), text, formats));
  EXPECT_EQ(text, U"x\uFFFD");
}
