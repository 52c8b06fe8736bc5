// The annotation layer as a page view: objects drawn over the page at the
// view's zoom, grips of the selected objects, burn-in into the view's image,
// assigning one layer to another, and the image undo hooks.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "imaging/views/PxViewModule.h"
#include "tests/gui/VectTestUtil.h"

using namespace vecttest;

namespace {

struct Fixture {
  Fixture() {
    Init();
    InitViewModule();
    View = std::make_unique<TImagoVect>();
    View->SetBorderStyle(bsNone);
    View->resize(200, 150);
    View->show();
    View->GetImageBitmap()->Allocate(80, 60, px24RGB);
    View->GetImageBitmap()->Fill(0xFFFFFF);
    View->Update();
    Pump(10);
  }
  // Back-buffer pixel, red in the low byte.
  TCanvasColor At(int x, int y) {
    const uint8_t* r = View->BackBuffer()->ScanLine(y) + x * 3;
    return TCanvasColor(r[2] | r[1] << 8 | r[0] << 16);
  }
  void Paint() {
    View->repaint();
    Application()->ProcessMessages();
  }
  std::unique_ptr<TImagoVect> View;
};

}  // namespace

TEST(VectView, ObjectsFollowTheZoomAndSelectedOnesShowGrips) {
  Fixture f;
  TImagoVect& v = *f.View;
  const int h = AddBox(v, {10, 10, 19, 19}, 0x0000FF);
  v.SetZoom(200);
  f.Paint();
  const int x1 = v.BitmapToClientX(10), y1 = v.BitmapToClientY(10);
  const int x2 = v.BitmapToClientX(20) - 1, y2 = v.BitmapToClientY(20) - 1;
  EXPECT_EQ(f.At(x1 + 3, y1 + 3), 0x0000FF);
  EXPECT_EQ(f.At((x1 + x2) / 2, (y1 + y2) / 2), 0x0000FF);
  EXPECT_EQ(f.At(x1 - 3, y1 - 3), 0xFFFFFF);
  // A selected object gets black grips on its corners.
  v.AddSelObject(h);
  v.Update();
  f.Paint();
  EXPECT_EQ(f.At(x1 - 2, y1 - 2), 0x000000);
  // An object outside the visible image is not drawn beyond it.
  const int far = AddBox(v, {70, 50, 200, 200}, 0x00FF00);
  (void)far;
  v.UnSelAllObjects();
  f.Paint();
  const int ex = v.BitmapToClientX(80), ey = v.BitmapToClientY(60);
  if (ex + 2 < 200 && ey + 2 < 150) {
    EXPECT_NE(f.At(ex + 2, ey + 2), 0x00FF00);
  }
}

TEST(VectView, BurnDrawsIntoTheViewImageAndTells) {
  Fixture f;
  TImagoVect& v = *f.View;
  AddBox(v, {5, 5, 9, 9}, 0x000000);
  int told = 0;
  v.OnImageChange = [&](TImagoView*) { ++told; };
  v.BurnObjectsIntoImage(false);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(At(v.GetImageBitmap(), 7, 7), 0x000000);
  EXPECT_EQ(At(v.GetImageBitmap(), 4, 4), 0xFFFFFF);
  EXPECT_EQ(v.ObjectsCount(), 1);  // the objects stay
}

TEST(VectView, AssignCopiesImageAndObjects) {
  Fixture a, b;
  AddBox(*a.View, {1, 2, 3, 4}, 0x0000FF);
  a.View->GetImageBitmap()->Fill(0x00FF00);
  a.View->SetScale(3);
  AddBox(*b.View, {9, 9, 9, 9}, 0);
  b.View->Assign(a.View.get());
  EXPECT_EQ(b.View->ObjectsCount(), 1);
  EXPECT_EQ(b.View->GetObjRect(0), (TRect{1, 2, 3, 4}));
  EXPECT_EQ(b.View->Scale(), 3);
  EXPECT_EQ(At(b.View->GetImageBitmap(), 0, 0), 0x00FF00);
  b.View->Assign(nullptr);
  EXPECT_EQ(b.View->ObjectsCount(), 0);
}

TEST(VectView, ImageUndoHooksTakeAndGiveBackTheObjects) {
  Fixture f;
  TImagoVect& v = *f.View;
  const int a = AddBox(v, {1, 1, 5, 5}, 0x0000FF);
  v.SetObjKind(a, vokMemo);
  v.SetObjText(a, "before");
  std::unique_ptr<TPxUndoObjects> entry = v.TakeUndoObjects();
  ASSERT_NE(entry, nullptr);
  v.RemoveAllObjects();
  AddBox(v, {7, 7, 8, 8}, 0);
  AddBox(v, {7, 7, 8, 8}, 0);
  v.GiveBackUndoObjects(entry.get());
  EXPECT_EQ(v.ObjectsCount(), 1);
  EXPECT_EQ(v.GetObjText(a), "before");
  EXPECT_EQ(v.GetObjRect(a), (TRect{1, 1, 5, 5}));
  // An entry of a plain view (none) changes nothing.
  v.GiveBackUndoObjects(nullptr);
  EXPECT_EQ(v.ObjectsCount(), 1);
}

TEST(VectView, ClipboardFormatsAreRegistered) {
  Fixture f;
  EXPECT_EQ(Clipboard()->FormatName(ImagoVectClipboardFormat()), "IMAGO VECT");
  EXPECT_EQ(Clipboard()->FormatName(ImagoTextMemoClipboardFormat()), "IMAGO TEXTMEMO");
  EXPECT_GE(ImagoVectClipboardFormat(), 0xC000u);
}

// A scroll moves the back buffer and renders only the uncovered strips when
// nothing the layer draws stays fixed in the window: the objects (a box, a
// highlight, a memo, the grips of a selected one) must then show exactly
// what a full render shows, at several zooms, with plain and with blended
// (supersampled, transparent) drawing. With the measure hint or an open
// editor every scroll renders everything.
TEST(VectView, AScrollByAStripPaintsWhatAFullRenderPaints) {
  struct Case {
    double zoom;
    bool alpha;
    int fixed;  // 0 nothing window-fixed, 1 the measure hint, 2 an open editor
  };
  const Case cases[] = {{100, false, 0}, {250, false, 0}, {60, false, 0}, {100, true, 0}, {175, true, 0},
                        {75, true, 0},   {60, true, 0},   {150, true, 0}, {250, true, 0}, {400, true, 0},
                        {100, false, 1}, {150, true, 2}};
  const int moves[][2] = {{37, 23}, {-19, 0}, {0, -41}, {5, -3}, {-13, 17}, {300, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " alpha " << c.alpha << " fixed " << c.fixed);
    Fixture f;
    TImagoVect& v = *f.View;
    TPxBitmap* page = v.GetImageBitmap();
    page->Allocate(420, 333, px24RGB);
    for (int y = 0; y < 333; ++y)
      for (int x = 0; x < 420; ++x) {
        uint8_t* p = page->ScanLine(y) + x * 3;
        p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x ^ y);
      }
    v.SetAntialiasedDrawing(c.alpha);
    v.SetObjAntialias(c.alpha);
    const int box = AddBox(v, {40, 30, 160, 110}, 0x3060C0);
    v.SetObjPenWidth(box, 3);
    AddBox(v, {120, 90, 260, 200}, 0x00FFFF, true);
    const int memo = v.AddNewObject();
    v.SetObjKind(memo, vokMemo);
    v.SetObjRect(memo, {200, 150, 330, 230});
    v.SetObjText(memo, "Filed 17 Dec\nInvoice 4711");
    v.SetObjTransparency(memo, c.alpha ? 160 : 255);
    v.AddSelObject(box);
    if (c.fixed == 1) v.SetObjectInteraction(TImagoVect::oiMeasureLength);
    if (c.fixed == 2) v.OpenTextEditor(memo);
    v.SetZoom(c.zoom);
    v.SetViewXY(60, 60);
    v.Update();
    f.Paint();
    const int partial = v.PartialRenderCount();
    auto grab = [&] {
      std::vector<TCanvasColor> px;
      for (int y = 0; y < v.ClientHeight(); ++y)
        for (int x = 0; x < v.ClientWidth(); ++x) px.push_back(f.At(x, y));
      return px;
    };
    for (auto& m : moves) {
      SCOPED_TRACE(testing::Message() << "move " << m[0] << "," << m[1]);
      v.SetViewXY(v.ViewX() + m[0], v.ViewY() + m[1]);
      f.Paint();
      const auto strip = grab();
      v.Update();  // everything renders again
      f.Paint();
      const auto full = grab();
      ASSERT_EQ(strip.size(), full.size());
      size_t bad = 0;
      for (size_t i = 0; i < full.size(); ++i)
        if (strip[i] != full[i] && ++bad <= 3)
          ADD_FAILURE() << "pixel " << i % size_t(v.ClientWidth()) << "," << i / size_t(v.ClientWidth()) << " "
                        << std::hex << strip[i] << " != " << full[i];
      EXPECT_EQ(bad, 0u);
    }
    if (c.fixed == 0)
      EXPECT_GT(v.PartialRenderCount(), partial);
    else
      EXPECT_EQ(v.PartialRenderCount(), partial);  // every scroll rendered everything
  }
}
