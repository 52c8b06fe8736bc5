// The page view's selection: shapes drawn with the mouse compared with masks
// built directly, the magic wand, moving, auto-scroll, the stream and the
// stack, undo, selection-aware operations, and the filled rendering.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>
#include <algorithm>
#include <cstring>

#include "imaging/model/PxMask.h"
#include "imaging/proc/ImagoProc.h"
#include "imaging/views/ImagoView.h"
#include "imaging/views/PxViewModule.h"
#include "platform/core/Streams.h"
#include "platform/gui/Application.h"
#include "tests/common/TestUtil.h"

namespace {

void Pump(int ms = 5) {
  QElapsedTimer t;
  t.start();
  do Application()->ProcessMessages();
  while (t.elapsed() < ms);
}

// "" when equal, else where and how the two masks differ.
std::string Diff(const std::string& got, const std::string& want) {
  if (got == want) return "";
  if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
  size_t n = 0, first = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i] && n++ == 0) first = i;
  return std::to_string(n) + " pixels differ, first at index " + std::to_string(first) + " (got " +
         std::to_string(std::count(got.begin(), got.end(), '#')) + " set, want " +
         std::to_string(std::count(want.begin(), want.end(), '#')) + ")";
}
#define EXPECT_MASK(got, want) EXPECT_EQ(Diff(got, want), "")

// A move with the left button held and the given modifiers.
void MoveWith(QWidget* w, QPoint p, Qt::KeyboardModifiers m) {
  QMouseEvent e(QEvent::MouseMove, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::LeftButton, m);
  QCoreApplication::sendEvent(w, &e);
}

struct Fixture {
  Fixture(int cw = 200, int ch = 150, int w = 100, int h = 80) {
    Application();
    InitViewModule();
    View = std::make_unique<TImagoView>();
    View->SetBorderStyle(bsNone);
    View->resize(cw, ch);
    View->show();
    Pump();
    Load(w, h);
  }
  void Load(int w, int h) {
    TPxBitmap* b = View->GetImageBitmap();
    b->Allocate(w, h, px24RGB);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = b->ScanLine(y) + 3 * x;
        p[0] = static_cast<uint8_t>(x * 2), p[1] = static_cast<uint8_t>(y * 3), p[2] = 200;
      }
    View->Update();
  }
  // Client point of image pixel (x, y).
  QPoint At(int x, int y) const { return {View->BitmapToClientX(x), View->BitmapToClientY(y)}; }
  void Drag(QPoint a, QPoint b, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::mousePress(View.get(), Qt::LeftButton, m, a);
    MoveWith(View.get(), (a + b) / 2, m);
    MoveWith(View.get(), b, m);
    QTest::mouseRelease(View.get(), Qt::LeftButton, m, b);
  }
  std::string Mask() {
    TPxMask* m = View->SelectionMask();
    std::string s;
    for (int y = 0; y < m->Height(); ++y)
      for (int x = 0; x < m->Width(); ++x) s += m->GetPixel(x, y) ? '#' : '.';
    return s;
  }
  std::unique_ptr<TImagoView> View;
};

std::string Shape(int w, int h, std::vector<TPoint> pts) {
  TPxMask m;
  m.AllocateBits(w, h, 1);
  m.AddPolygons(1, pts.data(), static_cast<int>(pts.size()));
  std::string s;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s += m.GetPixel(x, y) ? '#' : '.';
  return s;
}

std::vector<TPoint> Rect(int x1, int y1, int x2, int y2) { return {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}}; }

}  // namespace

TEST(Selection, RectangleDragsAltSquaresShiftAdds) {
  Fixture f;
  TImagoView& v = *f.View;
  v.SetMouseInteract(miSelect);
  int changes = 0;
  v.OnSelectionChange = [&](TImagoView*) { ++changes; };
  f.Drag(f.At(10, 10), f.At(30, 20));
  EXPECT_TRUE(v.Selected());
  EXPECT_MASK(f.Mask(), Shape(100, 80, Rect(10, 10, 30, 20)));
  EXPECT_EQ(v.SelX1(), 10);
  EXPECT_EQ(v.SelY1(), 10);
  EXPECT_EQ(v.SelX2(), 29);
  EXPECT_EQ(v.SelY2(), 19);
  EXPECT_EQ(changes, 1);

  // Shift adds a second rectangle.
  f.Drag(f.At(50, 40), f.At(60, 70), Qt::ShiftModifier);
  std::vector<TPoint> both = Rect(10, 10, 30, 20);
  both.push_back({PxPolygonSeparator, PxPolygonSeparator});
  for (TPoint p : Rect(50, 40, 60, 70)) both.push_back(p);
  EXPECT_MASK(f.Mask(), Shape(100, 80, both));

  // Alt makes a square; a plain drag replaces everything.
  f.Drag(f.At(5, 5), f.At(25, 12), Qt::AltModifier);
  EXPECT_MASK(f.Mask(), Shape(100, 80, Rect(5, 5, 25, 25)));

  // A drag past the image is clamped to it.
  f.Drag(f.At(90, 70), f.At(99, 79) + QPoint(30, 30));
  EXPECT_MASK(f.Mask(), Shape(100, 80, Rect(90, 70, 100, 80)));

  // A click without movement deselects.
  QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, f.At(50, 50));
  EXPECT_FALSE(v.Selected());
  EXPECT_EQ(v.SelectionPointCount(), 0);
}

TEST(Selection, GripResizesAndInsideMoves) {
  Fixture f;
  TImagoView& v = *f.View;
  v.SetMouseInteract(miSelect);
  f.Drag(f.At(10, 10), f.At(30, 20));
  // Bottom-right corner grip to (40, 30).
  EXPECT_EQ(v.SelectionGripAt(f.At(30, 20).x(), f.At(30, 20).y()), 3);
  f.Drag(f.At(30, 20), f.At(40, 30));
  EXPECT_MASK(f.Mask(), Shape(100, 80, Rect(10, 10, 41, 31)));
  // A drag inside moves by the mouse offset.
  f.Drag(f.At(20, 20), f.At(25, 22));
  EXPECT_MASK(f.Mask(), Shape(100, 80, Rect(15, 12, 46, 33)));
}

TEST(Selection, MovesAtTheEdgesWithAndWithoutCut) {
  Fixture f;
  TImagoView& v = *f.View;
  v.SetSelectionBase(pxsbBitmap);
  v.SelectRect(80, 60, 95, 75);
  v.MoveSelection(20, 20);  // limited: stays inside
  EXPECT_MASK(f.Mask(), Shape(100, 80, Rect(85, 65, 100, 80)));
  v.SetSelectionOptions(v.SelectionOptions() | pxsoCutBorders);
  v.MoveSelection(10, 0);  // may leave partly
  EXPECT_MASK(f.Mask(), Shape(100, 80, Rect(95, 65, 100, 80)));
  v.MoveSelection(500, 0);  // never entirely
  EXPECT_TRUE(v.Selected());
  EXPECT_EQ(v.SelX2(), 99);
}

TEST(Selection, PolygonClosedByDoubleClickAndByModeChangeAndLasso) {
  Fixture f;
  TImagoView& v = *f.View;
  v.SetMouseInteract(miSelectPolygon);
  QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, f.At(10, 10));
  QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, f.At(40, 10));
  // The double click's own events: a press and release, then the double
  // click (the platform's second press).
  QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, f.At(40, 40));
  {
    const QPoint p = f.At(40, 40);
    QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(p), v.mapToGlobal(QPointF(p)), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(&v, &e);
    QTest::mouseRelease(&v, Qt::LeftButton, Qt::NoModifier, p);
  }
  EXPECT_FALSE(v.DrawingPolygon());
  EXPECT_MASK(f.Mask(), Shape(100, 80, {{10, 10}, {40, 10}, {40, 40}}));

  QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, f.At(60, 10));
  QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, f.At(90, 10));
  QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, f.At(90, 50));
  QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, f.At(60, 50));
  EXPECT_TRUE(v.DrawingPolygon());
  v.SetMouseInteract(miSelect);
  EXPECT_FALSE(v.DrawingPolygon());
  // The mode change closes it like a double click (the last point goes).
  EXPECT_MASK(f.Mask(), Shape(100, 80, {{60, 10}, {90, 10}, {90, 50}}));

  v.SetMouseInteract(miSelectLasso);
  QTest::mousePress(&v, Qt::LeftButton, Qt::NoModifier, f.At(10, 50));
  QTest::mouseMove(&v, f.At(40, 50));
  QTest::mouseMove(&v, f.At(40, 70));
  QTest::mouseRelease(&v, Qt::LeftButton, Qt::NoModifier, f.At(40, 70));
  EXPECT_MASK(f.Mask(), Shape(100, 80, {{10, 50}, {40, 50}, {40, 70}}));
}

TEST(Selection, MagicWandModes) {
  Fixture f;
  TImagoView& v = *f.View;
  // Two white blocks on black.
  TPxBitmap* b = v.GetImageBitmap();
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 100; ++x) {
      const bool white = (x >= 10 && x < 20 && y >= 10 && y < 30) || (x >= 50 && x < 60 && y >= 50 && y < 60);
      std::memset(b->ScanLine(y) + 3 * x, white ? 255 : 0, 3);
    }
  v.Update();
  v.SetMouseInteract(miSelectMagicWand);
  const std::string a = Shape(100, 80, Rect(10, 10, 20, 30)), c = Shape(100, 80, Rect(50, 50, 60, 60));
  std::string both = a;
  for (size_t i = 0; i < both.size(); ++i)
    if (c[i] == '#') both[i] = '#';
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    v.SetMagicWandMode(mode);
    QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, f.At(15, 15));
    EXPECT_MASK(f.Mask(), mode == 2 ? both : a);
    QTest::mouseClick(&v, Qt::LeftButton, Qt::ShiftModifier, f.At(55, 55));
    EXPECT_MASK(f.Mask(), both);
    // A press inside the selection moves it instead.
    QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, f.At(55, 55));
    EXPECT_MASK(f.Mask(), both);
    v.Deselect();
    QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, f.At(55, 55));
    EXPECT_MASK(f.Mask(), mode == 2 ? both : c);
    v.Deselect();
  }
  // A press just left of the image is outside, not column 0.
  v.SetMagicWandMode(1);
  QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, f.At(0, 5) - QPoint(1, 0));
  EXPECT_FALSE(v.Selected());
}

TEST(Selection, DragPastTheEdgeAutoScrollsAndStops) {
  Fixture f(100, 80, 400, 300);
  TImagoView& v = *f.View;
  v.SetMouseInteract(miSelect);
  QPoint mouse(50, 40);
  v.MousePositionHook = [&](TImagoView*) { return TPoint{mouse.x(), mouse.y()}; };
  int mx = 0, my = 0;
  v.GetMaxViewXY(mx, my);
  QTest::mousePress(&v, Qt::LeftButton, Qt::NoModifier, QPoint(50, 40));
  mouse = QPoint(130, 60);
  QTest::mouseMove(&v, mouse);
  // The hook keeps the mouse outside: the view scrolls to its end.
  EXPECT_EQ(v.ViewX(), mx);
  QTest::mouseRelease(&v, Qt::LeftButton, Qt::NoModifier, mouse);
  EXPECT_TRUE(v.Selected());
  EXPECT_EQ(v.SelX1(), 50);
  EXPECT_EQ(v.SelX2(), 399);
}

TEST(Selection, StreamRoundTripModesAndDamage) {
  Fixture f;
  TImagoView& v = *f.View;
  v.SetSelectionBase(pxsbBitmap);
  v.SelectRect(60, 10, 90, 30);
  const std::string before = f.Mask();
  TMemoryStream ms;
  v.SaveSelectionToStream(ms);
  v.Deselect();
  ms.SetPosition(0);
  ASSERT_TRUE(v.LoadSelectionFromStream(ms, 0));
  EXPECT_MASK(f.Mask(), before);
  EXPECT_EQ(v.SelectionPointCount(), 4);

  // Damaged copies: false, selection kept.
  const auto* p = static_cast<const uint8_t*>(ms.Memory());
  std::vector<uint8_t> good(p, p + ms.Size());
  struct Damage {
    const char* name;
    size_t offset;
    uint32_t value;
    size_t cut;
  } cases[] = {{"huge count", 8, 0x7FFFFFF0u, 0}, {"negative width", 0, 0xFFFFFFFFu, 0}, {"depth 4", 69, 4, 0},
               {"box outside", 73, 500, 0},        {"short rows", 0, 0, 40}};
  for (const Damage& d : cases) {
    std::vector<uint8_t> bad = good;
    if (d.cut) bad.resize(bad.size() - d.cut);
    else std::memcpy(bad.data() + d.offset, &d.value, 4);
    TReadOnlyMemoryStream rs(bad.data(), static_cast<int64_t>(bad.size()));
    EXPECT_FALSE(v.LoadSelectionFromStream(rs, 0)) << d.name;
    EXPECT_EQ(f.Mask(), before) << d.name;
  }

  // Mode 1 into a narrower image moves the selection left first.
  v.PushSelection();
  f.Load(70, 80);
  v.PopSelection(true, 1);
  EXPECT_MASK(f.Mask(), Shape(70, 80, Rect(40, 10, 70, 30)));
  EXPECT_EQ(v.SelX2(), 69);
  // Mode 0 cuts and clamps the points into the image.
  TReadOnlyMemoryStream rs(good.data(), static_cast<int64_t>(good.size()));
  ASSERT_TRUE(v.LoadSelectionFromStream(rs, 0));
  EXPECT_MASK(f.Mask(), Shape(70, 80, Rect(60, 10, 70, 30)));
  for (int i = 0; i < v.SelectionPointCount(); ++i) EXPECT_LE(v.SelectionPolygon()[i].X, 70);
}

TEST(Selection, LayerSwitchKeepsTheSelectionPlaced) {
  Fixture f;
  TImagoView& v = *f.View;
  v.SetSelectionBase(pxsbBitmap);
  v.SelectRect(20, 20, 40, 30);
  const int layer = v.AddLayer();
  v.GetLayer(layer)->PosX = 10;
  v.SetCurrentLayer(0);
  v.SelectRect(20, 20, 40, 30);
  v.SetCurrentLayer(layer);
  EXPECT_EQ(v.SelectionStackSize(), 0);
  EXPECT_TRUE(v.Selected());
  EXPECT_EQ(v.SelX1(), 10);
  EXPECT_EQ(v.SelX2(), 29);
}

TEST(Selection, UndoGivesTheSelectionBackAndGrayStaysInside) {
  Fixture f;
  TImagoView& v = *f.View;
  v.SetMouseInteract(miSelectCircle);
  f.Drag(f.At(50, 40), f.At(70, 55));
  ASSERT_TRUE(v.Selected());
  const std::string drawn = f.Mask();
  TImagoProc* proc = v.GetImageProc();
  proc->SaveUndoState(2);
  v.Deselect();
  proc->Undo();
  EXPECT_MASK(f.Mask(), drawn);

  // Gray conversion changes exactly the masked pixels.
  TPxBitmap before;
  before.Assign(v.GetImageBitmap());
  proc->ConvertToGray();
  TPxBitmap* after = v.GetImageBitmap();
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 100; ++x) {
      const bool same = std::memcmp(before.ScanLine(y) + 3 * x, after->ScanLine(y) + 3 * x, 3) == 0;
      ASSERT_EQ(!same, drawn[size_t(y * 100 + x)] == '#') << x << "," << y;
    }
}

TEST(Selection, GrowthKeepsShrinkDrops) {
  Fixture f;
  TImagoView& v = *f.View;
  v.SetSelectionBase(pxsbBitmap);
  v.SelectRect(10, 10, 20, 20);
  f.Load(120, 90);
  EXPECT_TRUE(v.Selected());
  EXPECT_MASK(f.Mask(), Shape(120, 90, Rect(10, 10, 20, 20)));
  f.Load(50, 50);
  EXPECT_FALSE(v.Selected());
}

TEST(Selection, ZoomSelectionCancelledPopsTheStack) {
  Fixture f;
  TImagoView& v = *f.View;
  v.SetMouseInteract(miSelectZoom);
  QTest::mousePress(&v, Qt::LeftButton, Qt::NoModifier, f.At(10, 10));
  QTest::mouseMove(&v, f.At(30, 30));
  EXPECT_EQ(v.SelectionStackSize(), 1);
  v.SetMouseInteract(miSelect);
  EXPECT_EQ(v.SelectionStackSize(), 0);
  QTest::mouseRelease(&v, Qt::LeftButton, Qt::NoModifier, f.At(30, 30));

  v.SetMouseInteract(miSelectZoom);
  f.Drag(f.At(10, 10), f.At(30, 30));
  EXPECT_EQ(v.SelectionStackSize(), 0);
  EXPECT_GT(v.ZoomX(), 100);
  EXPECT_FALSE(v.Selected());
}

TEST(Selection, FilledAndMarkedOuterChangeOnlyTheirPixels) {
  Fixture f;
  TImagoView& v = *f.View;
  v.SetSelectionBase(pxsbBitmap);
  v.SelectRect(10, 10, 30, 20);
  auto render = [&](TPxBitmap& t) {
    t.SetLocation(pxTBitmap);
    t.Allocate(v.ClientWidth(), v.ClientHeight(), px24RGB);
    v.PaintTo(&t, true, true, nullptr);
  };
  TPxBitmap plain, filled, marked;
  render(plain);
  v.SetSelectionOptions(v.SelectionOptions() | pxsoFilled);
  render(filled);
  v.SetSelectionOptions((v.SelectionOptions() & ~pxsoFilled) | pxsoMarkOuter);
  render(marked);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 100; ++x) {
      const int cx = v.BitmapToClientX(x), cy = v.BitmapToClientY(y);
      const bool in = x >= 10 && x < 30 && y >= 10 && y < 20;
      const bool fch = std::memcmp(plain.ScanLine(cy) + 3 * cx, filled.ScanLine(cy) + 3 * cx, 3) != 0;
      const bool mch = std::memcmp(plain.ScanLine(cy) + 3 * cx, marked.ScanLine(cy) + 3 * cx, 3) != 0;
      ASSERT_EQ(fch, in) << x << "," << y;
      if (in) {
        ASSERT_FALSE(mch) << x << "," << y;
      }
    }
}

namespace {

// A move without a button, with the given modifiers.
void Hover(QWidget* w, QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier) {
  QMouseEvent e(QEvent::MouseMove, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::NoButton, Qt::NoButton, m);
  QCoreApplication::sendEvent(w, &e);
}

uint32_t SurfacePixel(const QImage& s, QPoint p) { return s.pixel(p) & 0xFFFFFFu; }

}  // namespace

TEST(Selection, RubberBandFollowsTheMouseWhilePolygonIsDrawn) {
  Fixture f;
  TImagoView& v = *f.View;
  v.SetMouseInteract(miSelectPolygon);
  QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, f.At(10, 10));
  QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, f.At(40, 10));
  v.Repaint();
  Pump(20);
  const QPoint last = f.At(40, 10), p1 = f.At(70, 60), p2 = f.At(20, 70);
  Hover(&v, p1);
  ASSERT_TRUE(v.RubberBandShown());
  EXPECT_EQ(v.RubberBand().Left, last.x());
  EXPECT_EQ(v.RubberBand().Top, last.y());
  EXPECT_EQ(v.RubberBand().Right, p1.x());
  EXPECT_EQ(v.RubberBand().Bottom, p1.y());
  const QImage s1 = v.Surface().copy();
  Hover(&v, p2);
  const QImage s2 = v.Surface().copy();
  // The old line is put back and the new one inverted, nothing else.
  auto onLine = [](QPoint a, QPoint b, QPoint p) {
    const int n = std::max(std::abs(b.x() - a.x()), std::abs(b.y() - a.y()));
    for (int i = 1; i <= n; ++i)
      if (p == QPoint(a.x() + (b.x() - a.x()) * i / n, a.y() + (b.y() - a.y()) * i / n)) return true;
    return false;
  };
  int changed = 0;
  for (int y = 0; y < s1.height(); ++y)
    for (int x = 0; x < s1.width(); ++x) {
      const QPoint p(x, y);
      const bool in1 = onLine(last, p1, p), in2 = onLine(last, p2, p);
      const uint32_t a = SurfacePixel(s1, p), b = SurfacePixel(s2, p);
      if (in1 != in2) {
        ASSERT_EQ(a, ~b & 0xFFFFFFu) << x << "," << y;
        ++changed;
      } else {
        ASSERT_EQ(a, b) << x << "," << y;
      }
    }
  EXPECT_GT(changed, 60);
  // A paint copies the page over the surface; the line comes back.
  v.Repaint();
  Pump(20);
  EXPECT_TRUE(v.RubberBandShown());
  EXPECT_EQ(SurfacePixel(v.Surface(), (last + p2) / 2), SurfacePixel(s2, (last + p2) / 2));
  // Alt snaps the end to the horizontal through the last point.
  Hover(&v, f.At(80, 13), Qt::AltModifier);
  EXPECT_EQ(v.RubberBand().Bottom, last.y());
  EXPECT_EQ(v.RubberBand().Right, f.At(80, 13).x());
  // Ending the polygon takes the line away with the next paint.
  const QPoint mid = (last + p2) / 2;
  Hover(&v, p2);
  const uint32_t inverted = SurfacePixel(v.Surface(), mid);
  v.SetMouseInteract(miSelect);
  v.Repaint();
  Pump(20);
  EXPECT_FALSE(v.RubberBandShown());
  EXPECT_EQ(SurfacePixel(v.Surface(), mid), ~inverted & 0xFFFFFFu);
  // A lasso has no rubber band.
  v.SetMouseInteract(miSelectLasso);
  QTest::mousePress(&v, Qt::LeftButton, Qt::NoModifier, f.At(10, 50));
  MoveWith(&v, f.At(30, 50), Qt::NoModifier);
  Hover(&v, f.At(30, 70));
  EXPECT_FALSE(v.RubberBandShown());
  QTest::mouseRelease(&v, Qt::LeftButton, Qt::NoModifier, f.At(30, 70));
}

TEST(Selection, OutlineTimerFollowsTheDrawingTime) {
  Fixture f(900, 700, 600, 500);
  TImagoView& v = *f.View;
  EXPECT_EQ(v.TimerTuning(), -20);
  // A small rectangle's outline draws in no time: the floor of 210 ms holds.
  // (The view times its own drawing, within the time taken here: when this
  // call took at most 40 ms, a twentieth of the outline's time is below the
  // floor, however busy the machine was.)
  v.SelectRect(10, 10, 30, 20);
  QElapsedTimer small;
  small.start();
  v.DrawSelectionOutline(false);
  if (small.elapsed() <= 40) EXPECT_EQ(v.TimerInterval(), 210);
  EXPECT_GE(v.TimerInterval(), 210);
  // A speckled colour selection over the whole picture takes long to
  // outline; with a tuning of -1 the interval is a hundred times the time
  // the outline took, never below 210.
  TPxBitmap* b = v.GetImageBitmap();
  for (int y = 0; y < 500; ++y)
    for (int x = 0; x < 600; ++x) std::memset(b->ScanLine(y) + 3 * x, (x * 7 + y * 13) % 5 == 0 ? 0 : 255, 3);
  v.Update();
  v.Deselect();
  v.SetMouseInteract(miSelectMagicWand);
  v.SetMagicWandMode(2);
  QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier, f.At(0, 0));
  ASSERT_TRUE(v.Selected());
  Pump(500);  // the outline waits two ticks after a scroll
  v.SetTimerTuning(-1);
  QElapsedTimer t;
  t.start();
  const double cpu0 = ThreadCpuSeconds();
  v.DrawSelectionOutline(false);
  const double cpuMs = (ThreadCpuSeconds() - cpu0) * 1000;
  const qint64 took = t.elapsed();
  const int interval = v.TimerInterval();
  EXPECT_GE(interval, 210);
  EXPECT_LE(interval, std::max<qint64>(210, took * 100));
  // The outline's own time is at least the processor time it used: from
  // 5 ms of that on, a hundred times it is above the floor.
  if (cpuMs >= 5) {
    EXPECT_GT(interval, 210) << "outline took " << cpuMs << " ms of processor time";
  }
  // The default tuning divides by 20.
  v.SetTimerTuning(-20);
  t.restart();
  v.DrawSelectionOutline(false);
  EXPECT_LE(v.TimerInterval(), std::max<qint64>(210, t.elapsed() * 5));
  EXPECT_GE(v.TimerInterval(), 210);
}
