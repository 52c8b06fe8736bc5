// The views' foundations: the background painter's thirteen styles and
// wallpapers, the base view control (defaults, border, resolution pair,
// change listeners that change the list while being told, messages posted
// from workers), the module's metrics and numbered cursors.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <thread>

#include "imaging/model/PxPlatform.h"
#include "imaging/views/PxViewBackground.h"
#include "imaging/views/PxViewControl.h"
#include "imaging/views/PxViewModule.h"
#include "platform/core/Graphics.h"
#include "platform/gui/Application.h"

namespace {

// Checks painting by reading pixels back, and the view control by its visible state and callbacks.
// The background tests fill a small Page with a marker colour, let PaintViewBackground work on it,
// then probe single points or count colours. The control tests create real views, change them, and
// look at sizes, window handles, listener calls and cursor numbers. Messages posted to a view take
// effect only once Pump has run the event loop, whereas key events are sent directly.
// Application() has to come first in each test, and InitViewModule before painting or cursors.
constexpr TCanvasColor Bg = 0x336699;

// A page is prefilled with 0x010203, a colour the painter is not asked for, so that pixels it
// never touched can be counted. The constructor sets up the application and the module before it
// draws on the bitmap.
struct Page {
  Page(int w, int h, TCanvasColor fill = 0x010203) {
    Application();
    InitViewModule();
    Bmp.SetPixelFormat(pf24bit);
    Bmp.SetSize(w, h);
    Bmp.Canvas()->Brush().Color = fill;
    Bmp.Canvas()->FillRect({0, 0, w, h});
  }
  TCanvasColor At(int x, int y) { return Bmp.Canvas()->GetPixel(x, y); }
  int Count(TCanvasColor c) {
    int n = 0;
    for (int y = 0; y < Bmp.Height(); ++y)
      for (int x = 0; x < Bmp.Width(); ++x) n += At(x, y) == c;
    return n;
  }
  // The result points into this Page, which must outlive it. Without a bitmap the painter has only
  // the canvas to work on, and some styles then paint differently or not at all. The image
  // rectangle, 10,8 to 30,20, leaves room for edges and shadows even on the smallest page that
  // uses them.
  TPxBackgroundParams Params(TPxBackgroundStyle style, bool withBitmap) {
    TPxBackgroundParams p;
    p.Canvas = Bmp.Canvas();
    p.Bitmap = withBitmap ? &Bmp : nullptr;
    p.Width = Bmp.Width();
    p.Height = Bmp.Height();
    p.ImageLeft = 10, p.ImageTop = 8, p.ImageRight = 30, p.ImageBottom = 20;
    p.Background = Bg;
    p.Style = style;
    return p;
  }
  TBitmap Bmp;
};

// A plain sum of the three channels, 0 to 765, is enough to tell darker from lighter and does not
// depend on channel order. Bg gives 51 + 102 + 153 = 306.
int Luma(TCanvasColor c) { return (c & 255) + ((c >> 8) & 255) + ((c >> 16) & 255); }

// Keeps handling messages until the time is up, so that posted and delayed work gets its turn.
void Pump(int ms = 30) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) Application()->ProcessMessages();
}

}  // namespace

TEST(ViewBackground, EveryStyleLeavesItsMark) {
  // The mask drops the top byte, which the complement sets: 0x336699 becomes 0xCC9966.
  const TCanvasColor inverse = ~static_cast<uint32_t>(Bg) & 0xFFFFFF;
  for (int style = 0; style <= 13; ++style) {
    SCOPED_TRACE(style);
    Page pg(40, 30);
    PaintViewBackground(pg.Params(static_cast<TPxBackgroundStyle>(style), true));
    const int bg = pg.Count(Bg), untouched = pg.Count(0x010203), all = 40 * 30;
    switch (style) {
      case pxbsSolid: EXPECT_EQ(bg, all); break;
      case pxbsHorizontal:
      case pxbsVertical:
      case pxbsFDiagonal:
      case pxbsBDiagonal:
      case pxbsCross:
      case pxbsDiagCross:
        // Hatch lines in the colour over white.
        EXPECT_GT(bg, 20);
        // The two counts add up to the whole page only if no third colour and no untouched pixel
        // is left.
        EXPECT_EQ(bg + pg.Count(0xFFFFFF), all);
        break;
      case pxbsChessboard:
        // Direct path: the first square is one pixel wider and higher.
        EXPECT_EQ(pg.At(16, 16), Bg);
        // The first square covers 0 to 16, the second 17 to 32, so the colour turns at 17 and
        // again at 33.
        EXPECT_EQ(pg.At(17, 0), inverse);
        EXPECT_EQ(pg.At(0, 17), inverse);
        EXPECT_EQ(pg.At(17, 17), Bg);
        EXPECT_EQ(pg.At(32, 0), inverse);
        EXPECT_EQ(pg.At(33, 0), Bg);
        break;
      case pxbsDiagonals:
        EXPECT_EQ(pg.At(0, 0), inverse);
        EXPECT_EQ(pg.At(39, 1), inverse);
        EXPECT_EQ(pg.At(20, 0), Bg);
        break;
      case pxbsCropped:
        EXPECT_EQ(pg.Count(ResolveCanvasColor(static_cast<TCanvasColor>(0xFF00000F))) + pg.Count(0xFFFFFF) > 0, true);
        EXPECT_EQ(bg, 0);
        EXPECT_NE(pg.At(10 - EdgeWidth, 12), pg.At(5, 12));  // the sunken edge
        break;
      case pxbsCropShadow:
        // The image ends at 30 and 20, so both points lie two pixels beyond it: one beside its
        // right side, one under its bottom.
        EXPECT_LT(Luma(pg.At(32, 15)), Luma(Bg));  // band right of the image
        EXPECT_LT(Luma(pg.At(20, 22)), Luma(Bg));  // band below
        EXPECT_EQ(pg.At(2, 2), Bg);
        break;
      case pxbsGradient:
        // The gradient runs from top to bottom: row 0 has the background, row 29, the last, the
        // end colour.
        EXPECT_EQ(pg.At(5, 0), Bg);
        EXPECT_EQ(pg.At(5, 29), DefaultGradientEndColor);
        EXPECT_NE(pg.At(5, 15), Bg);
        break;
      case pxbsSoftShadow:
        EXPECT_EQ(pg.At(0, 0), Bg);
        EXPECT_LT(Luma(pg.At(31, 21)), Luma(Bg));
        break;
      // A style value without a case of its own must leave the page as it was.
      default: EXPECT_EQ(untouched, all); break;
    }
  }
}

TEST(ViewBackground, TinyImagesAndMissingBitmapsPaintOnlyThePlainFill) {
  struct Case {
    TPxBackgroundStyle style;
    bool bitmap;
    bool designing;
    bool tiny;
    const char* want;  // "fill", "face", "nothing"
  } cases[] = {
      {pxbsCropped, true, false, true, "face"},     {pxbsCropShadow, true, false, true, "fill"},
      {pxbsSoftShadow, true, false, true, "fill"},  {pxbsSoftShadow, false, false, false, "nothing"},
      {pxbsSoftShadow, false, true, false, "fill"}, {pxbsCropped, false, true, false, "fill"},
      {pxbsCropShadow, false, true, false, "fill"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.style) << " bitmap " << c.bitmap << " designing " << c.designing);
    Page pg(40, 30);
    TPxBackgroundParams p = pg.Params(c.style, c.bitmap);
    p.Designing = c.designing;
    // One pixel of width is too little for an edge or a shadow, so only the plain ground is
    // expected.
    if (c.tiny) p.ImageRight = p.ImageLeft + 1;
    PaintViewBackground(p);
    // As a std::string the value is compared by its text; comparing the char pointers would
    // compare addresses.
    const std::string want = c.want;
    if (want == "nothing")
      EXPECT_EQ(pg.Count(0x010203), 1200);
    else if (want == "fill")
      EXPECT_EQ(pg.Count(Bg), 1200);
    else
      EXPECT_EQ(pg.Count(ResolveCanvasColor(static_cast<TCanvasColor>(0xFF00000F))), 1200);
  }
}

TEST(ViewBackground, ChessboardOnACanvasAndDiagonalsOnButtonFace) {
  Page pg(40, 40);
  // Without a bitmap the painter takes the canvas path, whose squares start with the inverse
  // colour and have no wider first one, unlike the direct path.
  TPxBackgroundParams p = pg.Params(pxbsChessboard, false);
  p.ChessboardSize = 10;
  PaintViewBackground(p);
  const TCanvasColor inverse = ~static_cast<uint32_t>(Bg) & 0xFFFFFF;
  EXPECT_EQ(pg.At(0, 0), inverse);  // squares of exactly the size, B first
  EXPECT_EQ(pg.At(9, 9), inverse);
  EXPECT_EQ(pg.At(10, 0), Bg);
  EXPECT_EQ(pg.At(0, 10), Bg);
  EXPECT_EQ(pg.At(10, 10), inverse);

  Page face(20, 20);
  TPxBackgroundParams d = face.Params(pxbsDiagonals, false);
  d.Background = static_cast<TCanvasColor>(0xFF00000F);
  PaintViewBackground(d);
  // The inverse of the value 0xFF00000F is the plain colour 0x00FFFFF0.
  EXPECT_EQ(face.At(5, 5), 0xFFFFF0);
}

TEST(ViewBackground, WallpaperTilesNormalAndStretched) {
  TBitmap wall;
  wall.SetPixelFormat(pf24bit);
  wall.SetSize(40, 10);
  wall.Canvas()->Brush().Color = 0x00FF00;
  wall.Canvas()->FillRect({0, 0, 40, 10});
  // One marker pixel in the corner shows where each copy of the wallpaper starts.
  wall.Canvas()->SetPixel(0, 0, 0x0000FF);
  for (TPxWallPaperStyle ws : {pxwoNormal, pxwoTile, pxwoStretch}) {
    Page pg(100, 25);
    TPxBackgroundParams p = pg.Params(pxbsSolid, true);
    p.WallPaper = &wall;
    p.WallPaperStyle = ws;
    PaintViewBackground(p);
    if (ws == pxwoTile) {
      // Copies start at x 0, 40 and 80 and at y 0, 10 and 20, which makes 3 x 3 = 9 markers; the
      // last column and row are cut off by the page.
      EXPECT_EQ(pg.Count(0x0000FF), 9);
      for (int y : {0, 10, 20})
        for (int x : {0, 40, 80}) EXPECT_EQ(pg.At(x, y), 0x0000FF) << x << "," << y;
      EXPECT_EQ(pg.At(99, 24), 0x00FF00);
    } else if (ws == pxwoNormal) {
      EXPECT_EQ(pg.Count(0x0000FF), 1);
      // The single copy is 40 wide, so at x 50 the solid background shows.
      EXPECT_EQ(pg.At(50, 5), Bg);
    } else {
      EXPECT_EQ(pg.At(99, 24), 0x00FF00);
      // The stretch is 100 / 40 = 25 / 10 = 2.5 in both directions, so the marker reaches past
      // pixel 1,1.
      EXPECT_EQ(pg.At(1, 1), 0x0000FF);  // the marker grows with the stretch
    }
  }
}

namespace {
// Counts the calls of Update and still passes them on, so the view behaves as usual.
class TCountingView : public TPxViewControl {
public:
  using TPxViewControl::TPxViewControl;
  int Updates = 0;
  void Update() override {
    ++Updates;
    TPxViewControl::Update();
  }
};
}  // namespace

TEST(BaseView, DefaultsBorderAndResolution) {
  Application();
  TPxViewControl v;
  v.resize(100, 80);
  EXPECT_EQ(v.Background(), static_cast<TColor>(0xFF00000F));
  EXPECT_EQ(v.BorderStyle(), bsSingle);
  EXPECT_TRUE(v.Ctl3D());
  // The 3D edge takes 2 pixels on each side, 100 - 4 = 96; the flat border below takes 1, leaving
  // 98, and no border leaves all 100.
  EXPECT_EQ(v.ClientWidth(), 96);  // the sunken client edge
  EXPECT_EQ(v.DpiX(), 0);
  v.SetDpi(200, 100);
  // A zero leaves that axis alone, so X stays 200 while Y becomes 150.
  v.SetDpi(0, 150);
  EXPECT_EQ(v.DpiX(), 200);
  EXPECT_EQ(v.DpiY(), 150);
  const int h = v.WindowHandle();
  v.SetCtl3D(false);
  // A changed border re-creates the window, which shows as a new handle number.
  EXPECT_NE(v.WindowHandle(), h);
  EXPECT_EQ(v.ClientWidth(), 98);
  const int h2 = v.WindowHandle();
  v.SetBorderStyle(bsNone);
  EXPECT_NE(v.WindowHandle(), h2);
  EXPECT_EQ(v.ClientWidth(), 100);
  v.SetBorderStyle(bsNone);  // unchanged: no re-creation
  // The one real re-creation took the number after h2; a second would have moved it further.
  EXPECT_EQ(v.WindowHandle(), h2 + 1);
  EXPECT_EQ(v.ViewCanvas(), v.Canvas());
  // The model's scroll-bar calls reach the view's bars.
  EXPECT_TRUE(ScrollBarSetRange(&v, 1, 0, 500, true, false));
  EXPECT_EQ(ScrollBarSetPage(&v, 1, 100, true, true), 0);
  ScrollBarSetPos(&v, 1, 250, true, false);
  EXPECT_EQ(v.GetScrollInfo(SB_VERT).Pos, 250);
  ScrollBarShow(&v, 1, true, false);
  EXPECT_TRUE(v.ScrollBarVisible(SB_VERT));
  EXPECT_LT(v.ClientWidth(), 100);
}

TEST(BaseView, ListenersMayChangeTheListWhileBeingTold) {
  Application();
  std::vector<std::string> heard;
  auto view = std::make_unique<TPxViewControl>();
  // The listeners capture these by reference, because a number is known only after
  // AddChangeListener has returned.
  int a = -1, b = -1, c = -1;
  a = view->AddChangeListener(
      [&](void*, TPxView* v, int code) {
        heard.push_back("a" + std::to_string(code));
        if (code == 0) v->RemoveChangeListener(b);  // b is not told afterwards
        if (code == 1) v->RemoveChangeListener(a);  // itself, while being destroyed
      },
      nullptr);
  b = view->AddChangeListener([&](void*, TPxView*, int code) { heard.push_back("b" + std::to_string(code)); },
                              nullptr);
  c = view->AddChangeListener(
      [&](void*, TPxView* v, int code) {
        heard.push_back("c" + std::to_string(code));
        if (code == 0) {
          v->RemoveChangeListener(c);  // itself during a change
          v->AddChangeListener([&](void*, TPxView*, int k) { heard.push_back("d" + std::to_string(k)); }, nullptr);
        }
      },
      nullptr);
  view->CallChangeListeners();
  // b is removed before its turn and stays silent. d is added during the round and is not told
  // until the next one. That leaves a and d in the list.
  EXPECT_EQ(heard, (std::vector<std::string>{"a0", "c0"}));
  EXPECT_EQ(view->ChangeListenerCount(), 2);
  heard.clear();
  view.reset();
  // Destruction tells the listeners code 1. a removes itself at that moment, and d must still be
  // reached.
  EXPECT_EQ(heard, (std::vector<std::string>{"a1", "d1"}));
}

TEST(BaseView, RefreshPostedFromAWorkerReachesTheView) {
  Application();
  auto v = std::make_unique<TCountingView>();
  int finished = 0, percent = -1;
  v->OnFinishWork = [&](TPxView*) { ++finished; };
  v->OnProgress = [&](TPxView*, int p) { percent = p; };
  std::thread worker([&] {
    v->PostMessage(8024, 0, 0);
    v->PostMessage(8027, 42, 0);
    v->PostMessage(8028, 0, 0);
  });
  // After the join all three messages are queued, and they are handled on this thread by Pump.
  // Together they must bring one Update, the percentage 42 and one finish.
  worker.join();
  Pump();
  EXPECT_EQ(v->Updates, 1);
  EXPECT_EQ(percent, 42);
  EXPECT_EQ(finished, 1);
  v->PostMessage(8024, 0, 0);
  v.reset();
  Pump();  // dropped: the view is gone
}

TEST(ViewModule, MetricsAndCursors) {
  Application();
  InitViewModule();
  EXPECT_EQ(DefaultDpiX, 300);
  EXPECT_EQ(DefaultDpiY, 300);
  EXPECT_GT(ScreenDpiX, 0);
  EXPECT_GT(ScreenBitsPerPixel, 0);
  EXPECT_GT(VScrollBarWidth, 0);
  EXPECT_EQ(InvertPen.Mode, pmNot);
  EXPECT_EQ(GridMinZoom, 400);
  EXPECT_EQ(ViewCursorResource(1778), "ZOOMMENO");
  EXPECT_EQ(ViewCursorResource(1795), ViewCursorResource(1796));
  EXPECT_EQ(ViewCursorResource(1805), "1803");
  EXPECT_EQ(ViewCursorResource(1811), "");
  // The second round makes sure that loading again leaves every number with a usable cursor.
  for (int round = 0; round < 2; ++round) {
    LoadViewCursors();  // every page view loads them again
    for (int n = 1778; n <= 1810; ++n) {
      ASSERT_TRUE(Screen()->HasCursor(n)) << n;
      // A bitmap shape with a pixmap shows that the cursor has its own image and is not one of the
      // standard shapes.
      ASSERT_EQ(Screen()->Cursor(n).shape(), Qt::BitmapCursor) << n;
      ASSERT_FALSE(Screen()->Cursor(n).pixmap().isNull()) << n;
    }
  }
}

TEST(ViewModule, TemporaryCursorsNeedAnOwner) {
  Application();
  InitViewModule();
  LoadViewCursors();
  TPxViewControl lone;
  lone.SetViewCursor(crViewDefault);
  lone.ShowTemporaryCursor(crViewHand);
  EXPECT_EQ(lone.CursorNumber(), crViewDefault);

  QWidget owner;
  // The owner deletes this view as its Qt parent, so the test must not.
  auto* v = new TPxViewControl(&owner);
  owner.show();
  Pump();
  v->SetViewCursor(crViewDefault);
  v->ShowTemporaryCursor(crViewHand);
  EXPECT_EQ(v->CursorNumber(), crViewHand);
  // The temporary cursor changes only the number shown; the view's own one is kept for
  // RestoreCursor.
  EXPECT_EQ(v->ViewCursor(), crViewDefault);
  v->RestoreCursor();
  EXPECT_EQ(v->CursorNumber(), crViewDefault);
  // Shift with add-to-selection shows the "+" form until Shift is released.
  v->SetShiftAddsSelection(true);
  // As the platform sends them: the modifier state before the key changes
  // (Qt reports the Shift press itself with Shift held).
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
  QCoreApplication::sendEvent(v, &down);
  EXPECT_EQ(v->CursorNumber(), crViewDefaultAdd);
  // The release still carries the Shift modifier and the press carried none, so the view cannot go
  // by the modifiers alone.
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
  QCoreApplication::sendEvent(v, &up);
  EXPECT_EQ(v->CursorNumber(), crViewDefault);
}
