// The transition engine and its 164 effects: endpoints on textured pictures,
// growth on solid colours, every effect at awkward sizes (the sanitizers
// watch the bounds), the timing curves, and running on a view with an
// injected clock (stops, restarts, handlers that stop or start, deletion).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "imaging/model/PxBitmap.h"
#include "imaging/views/ImagoMView.h"
#include "imaging/views/ImagoView.h"
#include "imaging/views/PxViewModule.h"
#include "imaging/views/PxTransitionEffects.h"
#include "imaging/views/PxTransitionProcs.h"
#include "imaging/views/PxViewControl.h"
#include "platform/core/Graphics.h"
#include "platform/gui/Application.h"
#include "platform/gui/Controls.h"
#include "tests/common/TestUtil.h"

namespace {

constexpr TCanvasColor Bg = 0x406080;  // red 0x80, green 0x60, blue 0x40

// A 24-bit picture; textured pictures have (nearly) distinct neighbours.
std::unique_ptr<TBitmap> Picture(int w, int h, int seed, bool solid = false) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(w, h);
  for (int y = 0; y < h; ++y) {
    uint8_t* r = b->ScanLine(y);
    for (int x = 0; x < w; ++x) {
      if (solid) {
        r[3 * x] = static_cast<uint8_t>(seed);
        r[3 * x + 1] = static_cast<uint8_t>(seed * 3);
        r[3 * x + 2] = static_cast<uint8_t>(seed * 7);
      } else {
        r[3 * x] = static_cast<uint8_t>(x * 7 + y * 3 + seed);
        r[3 * x + 1] = static_cast<uint8_t>(x * 5 + y * 11 + seed * 2);
        r[3 * x + 2] = static_cast<uint8_t>(x + y * 17 + seed * 3 + 1);
      }
    }
  }
  return b;
}

uint32_t Px(const TBitmap& b, int x, int y) {
  const uint8_t* p = const_cast<TBitmap&>(b).ScanLine(y) + 3 * x;
  return p[0] | (p[1] << 8) | (p[2] << 16);
}

uint32_t BgPx() { return ((Bg >> 16) & 255) | (Bg & 0xFF00) | ((Bg & 255) << 16); }
constexpr uint32_t RedPx = 0xFF0000;  // memory order blue, green, red

// Pixels of the frame that differ from the picture.
int Diff(const TBitmap& frame, const TBitmap& pic) {
  int n = 0;
  for (int y = 0; y < frame.Height(); ++y)
    for (int x = 0; x < frame.Width(); ++x) n += Px(frame, x, y) != Px(pic, x, y);
  return n;
}

int CountColour(const TBitmap& frame, uint32_t c) {
  int n = 0;
  for (int y = 0; y < frame.Height(); ++y)
    for (int x = 0; x < frame.Width(); ++x) n += Px(frame, x, y) == c;
  return n;
}

struct Engine {
  Engine() { Application(); }
  TPxTransitionEffects E{nullptr};
};

TEST(TransitionTable, NamesIdentifiersAndProcedures) {
  EXPECT_STREQ(TransitionName(1), "Cross Fade");
  EXPECT_STREQ(TransitionName(30), "Expand In to Center");
  EXPECT_STREQ(TransitionName(31), "Expand from Left");
  EXPECT_STREQ(TransitionName(136), "Diagonal Sweep Counter-Clockwise");
  EXPECT_STREQ(TransitionName(163), "Rectangles from the Bottom");
  EXPECT_STREQ(TransitionName(0), "");
  EXPECT_STREQ(TransitionName(200), "");
  EXPECT_EQ(TransitionIdentifier(0), "pxttNone");
  EXPECT_EQ(TransitionIdentifier(31), "pxttExpandFromLeft");
  EXPECT_EQ(TransitionIdentifier(163), "pxttRectanglesFromTheBottom");
  EXPECT_EQ(TransitionIdentifier(164), "pxttPanZoom");
  EXPECT_EQ(TransitionIdentifier(165), "");
  std::set<std::string> names;
  for (int t = 1; t <= 163; ++t) {
    EXPECT_EQ(TransitionEffect(t).Proc != nullptr, t >= 31) << t;
    names.insert(TransitionName(t));
  }
  EXPECT_EQ(names.size(), 163u);
}

TEST(TransitionTable, ExtentsAndBandCountsAreNeverZero) {
  struct Case {
    int w, h, p, x, y, n;
  } cases[] = {{1024, 768, 50, 512, 384, 11}, {768, 1024, 50, 384, 512, 11}, {44, 44, 100, 44, 44, 1},
               {1600, 10, 10, 160, 1, 18},   {0, 0, 50, 0, 0, 1},           {0, 9, 50, 0, 5, 1}};
  for (const Case& c : cases) {
    const TPxEffectExtents e = TransitionExtentsOf({0, 0, c.w, c.h}, 1, c.p);
    EXPECT_EQ(e.X, c.x) << c.w << "x" << c.h;
    EXPECT_EQ(e.Y, c.y) << c.w << "x" << c.h;
    EXPECT_EQ(e.N, c.n) << c.w << "x" << c.h;
  }
  EXPECT_EQ(TransitionMulDiv(7, 3, 2), 11);  // 10.5 rounds away from zero
  EXPECT_EQ(TransitionMulDiv(-7, 3, 2), -11);
  EXPECT_EQ(TransitionMulDiv(7, 3, 0), -1);
}

TEST(TransitionCurves, EndsAndClamps) {
  struct Case {
    uint8_t curve;
    double t;
    int progress;
  } cases[] = {{pxtcLinear, 0, 0},         {pxtcLinear, 0.5, 512},     {pxtcLinear, 1, 1024},
               {pxtcLinear, 7, 1024},      {pxtcLinear, -1, 0},        {pxtcExponential, 0, 7},
               {pxtcExponential, 1, 1003}, {pxtcExponential, 1e9, 1003}, {pxtcLogarithmic, 0, 0},
               {pxtcLogarithmic, 1, 1024}, {pxtcLogarithmic, 1e-12, 0}, {pxtcLogarithmic, 0.1, 557},
               {9, 0.25, 256}};
  for (const Case& c : cases)
    EXPECT_EQ(TransitionCurveProgress(c.curve, c.t), c.progress) << int(c.curve) << " at " << c.t;
}

// Progress 0 shows the start picture, one call at 1024 onto the start
// picture leaves the end picture; the exceptions are the fades' background,
// the red lines on the edge a wipe starts from (a line at the far edge lies
// past the picture) and the few start pixels the random effects keep.
TEST(TransitionEffects, EndpointsOfEveryEffect) {
  Engine g;
  const int sizes[][2] = {{60, 48}, {61, 47}, {200, 50}};
  for (const auto& sz : sizes) {
    const int w = sz[0], h = sz[1];
    auto a = Picture(w, h, 1), b = Picture(w, h, 90);
    for (int t = 1; t <= 163; ++t) {
      SCOPED_TRACE(testing::Message() << "effect " << t << " at " << w << "x" << h);
      auto& e = g.E;
      e.SetSeed(7);
      ASSERT_TRUE(e.Load(a.get(), b.get(), TPxTransitionType(t), w, h, Bg));
      e.DrawFrame(0);
      if (t == pxttFadeIn)
        EXPECT_EQ(CountColour(*e.Frame(), BgPx()), w * h);
      else if (t == pxttLeftRight2)
        EXPECT_EQ(Diff(*e.Frame(), *a), h);  // the red line on column 0
      else if (t == pxttUpDown2)
        EXPECT_EQ(Diff(*e.Frame(), *a), w);
      else
        EXPECT_EQ(Diff(*e.Frame(), *a), 0);
      ASSERT_TRUE(e.Load(a.get(), b.get(), TPxTransitionType(t), w, h, Bg));
      e.DrawFrame(1024);
      switch (t) {
        case pxttFadeOut: EXPECT_EQ(CountColour(*e.Frame(), BgPx()), w * h); break;
        case pxttRightLeft2: {
          for (int y = 0; y < h; ++y) EXPECT_EQ(Px(*e.Frame(), 0, y), RedPx);
          EXPECT_EQ(Diff(*e.Frame(), *b), h);
          break;
        }
        case pxttDownUp2: {
          for (int x = 0; x < w; ++x) EXPECT_EQ(Px(*e.Frame(), x, 0), RedPx);
          EXPECT_EQ(Diff(*e.Frame(), *b), w);
          break;
        }
        case pxttRandomPoints:
        case pxttRandomBoxes: {
          // A few start pixels may stay (boxes cover small frames whole).
          const int d = Diff(*e.Frame(), *b);
          if (t == pxttRandomPoints) {
            EXPECT_GT(d, 0);
          }
          EXPECT_LT(d, w * h / 20);
          break;
        }
        default: EXPECT_EQ(Diff(*e.Frame(), *b), 0);
      }
    }
    // Fade Out then In passes the background half-way.
    g.E.Load(a.get(), b.get(), pxttFadeOutIn, w, h, Bg);
    g.E.DrawFrame(512);
    EXPECT_EQ(CountColour(*g.E.Frame(), BgPx()), w * h);
  }
}

TEST(TransitionEffects, PanAndZoomShowsItsRectangles) {
  Engine g;
  TPxBitmap src;
  auto pic = Picture(40, 30, 3);
  src.Assign(pic.get());
  auto& e = g.E;
  // Inside the source: the start and end rectangles fill the frame.
  ASSERT_TRUE(e.LoadPanZoom(&src, {0, 0, 20, 15}, {20, 15, 40, 30}, 20, 15, Bg));
  e.DrawFrame(0);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(Px(*e.Frame(), x, y), Px(*pic, x, y));
  e.DrawFrame(1024);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 20; ++x) ASSERT_EQ(Px(*e.Frame(), x, y), Px(*pic, x + 20, y + 15));
  // Exchanged edges are put in order.
  ASSERT_TRUE(e.LoadPanZoom(&src, {20, 15, 0, 0}, {20, 15, 0, 0}, 20, 15, Bg));
  e.DrawFrame(300);
  EXPECT_EQ(Px(*e.Frame(), 3, 4), Px(*pic, 3, 4));
  // Half outside: the inside part letter-boxed on the cleared frame.
  ASSERT_TRUE(e.LoadPanZoom(&src, {20, 0, 60, 30}, {20, 0, 60, 30}, 40, 30, Bg));
  e.DrawFrame(512);
  EXPECT_EQ(Px(*e.Frame(), 0, 15), BgPx());
  EXPECT_EQ(Px(*e.Frame(), 39, 15), BgPx());
  EXPECT_EQ(Px(*e.Frame(), 10, 0), Px(*pic, 20, 0));
  // Entirely outside or without area: the cleared frame alone.
  for (TRect r : {TRect{100, 100, 140, 130}, TRect{5, 5, 5, 20}}) {
    ASSERT_TRUE(e.LoadPanZoom(&src, r, r, 40, 30, Bg));
    e.DrawFrame(512);
    EXPECT_EQ(CountColour(*e.Frame(), BgPx()), 40 * 30);
  }
  e.PaintBackground = [](TCanvas* c, int w, int h) {
    c->Brush().Color = 0x00FF00;
    c->FillRect({0, 0, w, h});
  };
  ASSERT_TRUE(e.LoadPanZoom(&src, {100, 100, 140, 130}, {100, 100, 140, 130}, 40, 30, Bg));
  e.DrawFrame(512);
  EXPECT_EQ(CountColour(*e.Frame(), 0x00FF00), 40 * 30);
}

// The fades weigh every channel with 10-bit weights, exactly.
TEST(TransitionEffects, FadesFollowTheirWeights) {
  Engine g;
  const int w = 61, h = 7;
  auto a = Picture(w, h, 4), b = Picture(w, h, 150);
  const uint8_t bg[3] = {0x40, 0x60, 0x80};
  for (TPxTransitionType t : {pxttCrossDissolve, pxttFadeOut, pxttFadeIn}) {
    for (int p : {1, 100, 511, 512, 777, 1023}) {
      g.E.Load(a.get(), b.get(), t, w, h, Bg);
      g.E.DrawFrame(p);
      for (int y = 0; y < h; ++y) {
        const uint8_t* f = g.E.Frame()->ScanLine(y);
        const uint8_t* s = a->ScanLine(y);
        const uint8_t* e = b->ScanLine(y);
        for (int i = 0; i < 3 * w; ++i) {
          const int from = t == pxttFadeIn ? bg[i % 3] : s[i];
          const int to = t == pxttFadeOut ? bg[i % 3] : e[i];
          ASSERT_EQ(f[i], (from * (1024 - p) + to * p) >> 10) << int(t) << " p " << p << " byte " << i;
        }
      }
    }
  }
}

// Solid pictures: the end-coloured area of one call at p percent contains
// the area at p - 10 percent; effects named after a side or corner leave the
// opposite half or quarter untouched at 20 percent.
TEST(TransitionEffects, GrowthAndTheUntouchedSide) {
  Engine g;
  const int w = 120, h = 90;
  auto a = Picture(w, h, 20, true), b = Picture(w, h, 33, true);
  const uint32_t endPx = Px(*b, 0, 0), startPx = Px(*a, 0, 0);
  auto excluded = [](int t) {
    return t == 25 || t == 26 || (t >= 91 && t <= 108) || (t >= 140 && t <= 145) || t >= 156;
  };
  // Which part stays: 0 right half, 1 left half, 2 bottom half, 3 top half,
  // 4..7 the quarter opposite the top-left, top-right, bottom-left, bottom-right corner.
  std::map<int, int> untouched;
  auto sides = [&](std::initializer_list<int> ts, std::initializer_list<int> kinds) {
    auto k = kinds.begin();
    for (int t : ts) untouched[t] = *k++;
  };
  for (int base : {31, 60, 64, 77, 81, 91, 142}) sides({base, base + 1, base + 2, base + 3}, {0, 1, 2, 3});
  for (int base : {35, 49, 111, 117, 131}) sides({base, base + 1, base + 2, base + 3}, {4, 5, 6, 7});
  for (int t = 1; t <= 163; ++t) {
    SCOPED_TRACE(testing::Message() << "effect " << t);
    std::vector<bool> prev(static_cast<size_t>(w * h), false);
    for (int pc = 10; pc <= 100; pc += 10) {
      auto& e = g.E;
      e.SetSeed(11);
      ASSERT_TRUE(e.Load(a.get(), b.get(), TPxTransitionType(t), w, h, Bg));
      e.DrawFrame(pc * 1024 / 100);
      std::vector<bool> now(prev.size());
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) now[static_cast<size_t>(y * w + x)] = Px(*e.Frame(), x, y) == endPx;
      if (!excluded(t)) {
        int lost = 0;
        for (size_t i = 0; i < now.size(); ++i) lost += prev[i] && !now[i];
        EXPECT_EQ(lost, 0) << "at " << pc << "%";
      }
      prev = now;
      if (pc == 20 && untouched.count(t)) {
        const int k = untouched[t];
        const int x1 = (k == 0 || k == 4 || k == 6) ? w / 2 : 0, x2 = (k == 1 || k == 5 || k == 7) ? w / 2 : w;
        const int y1 = (k == 2 || k == 4 || k == 5) ? h / 2 : 0, y2 = (k == 3 || k == 6 || k == 7) ? h / 2 : h;
        int changed = 0;
        for (int y = y1; y < y2; ++y)
          for (int x = x1; x < x2; ++x) changed += Px(*e.Frame(), x, y) != startPx;
        EXPECT_EQ(changed, 0) << "part " << k;
      }
    }
  }
  // Cross Fade: every channel moves monotonically from start to end.
  int last[3] = {int(startPx & 255), int((startPx >> 8) & 255), int(startPx >> 16)};
  const int to[3] = {int(endPx & 255), int((endPx >> 8) & 255), int(endPx >> 16)};
  for (int p = 0; p <= 1024; p += 32) {
    g.E.Load(a.get(), b.get(), pxttCrossDissolve, w, h, Bg);
    g.E.DrawFrame(p);
    const uint32_t v = Px(*g.E.Frame(), 5, 5);
    const int ch[3] = {int(v & 255), int((v >> 8) & 255), int(v >> 16)};
    for (int i = 0; i < 3; ++i) {
      EXPECT_LE(std::abs(ch[i] - to[i]), std::abs(last[i] - to[i])) << p;
      last[i] = ch[i];
    }
  }
}

// Awkward sizes: every effect returns and stays inside the bitmaps.
TEST(TransitionEffects, EveryEffectAtAwkwardSizes) {
  Engine g;
  const int sizes[][2] = {{0, 0}, {0, 9}, {1, 1}, {1, 7}, {13, 9}, {44, 44}, {1600, 10}, {10, 1600}};
  TPxBitmap src;
  auto pic = Picture(16, 12, 5);
  src.Assign(pic.get());
  for (const auto& sz : sizes) {
    const int w = sz[0], h = sz[1];
    auto a = Picture(w, h, 2), b = Picture(w, h, 60);
    for (int t = 1; t <= 164; ++t) {
      auto& e = g.E;
      e.SetSeed(static_cast<uint32_t>(t));
      if (t == pxttPanZoom)
        ASSERT_TRUE(e.LoadPanZoom(&src, {-5, -5, 30, 3}, {2, 2, 2, 9}, w, h, Bg));
      else
        ASSERT_TRUE(e.Load(a.get(), b.get(), TPxTransitionType(t), w, h, Bg));
      for (int p : {0, 10, 512, 1014, 1024}) e.DrawFrame(p);
      if (w > 0 && h > 0 && t != pxttPanZoom && t != pxttFadeOut && t != pxttRightLeft2 && t != pxttDownUp2 &&
          t != pxttRandomPoints && t != pxttRandomBoxes) {
        EXPECT_EQ(Diff(*e.Frame(), *b), 0) << t << " at " << w << "x" << h;
      }
    }
  }
  // Wrong types and sizes are refused.
  auto a = Picture(4, 4, 1);
  EXPECT_FALSE(g.E.Load(a.get(), a.get(), pxttNone, 4, 4, Bg));
  EXPECT_FALSE(g.E.Load(a.get(), a.get(), pxttPanZoom, 4, 4, Bg));
  EXPECT_FALSE(g.E.Load(a.get(), a.get(), TPxTransitionType(200), 4, 4, Bg));
  EXPECT_FALSE(g.E.Load(a.get(), a.get(), pxttCrossDissolve, -1, 4, Bg));
}

// A view counting its update locks.
class CountingView : public TPxViewControl {
public:
  void LockUpdate() override { ++Locks; }
  void UnlockUpdateNoRefresh() override { --Locks; }
  void Update() override {
    ++Updates;
    TPxViewControl::Update();
  }
  int Locks = 0;
  int Updates = 0;
};

struct AppFirst {
  AppFirst() { Application(); }
};

struct Running : AppFirst {
  Running() {
    View.resize(40, 30);
    View.show();
    QCoreApplication::processEvents();
    E = std::make_unique<TPxTransitionEffects>(&View);
    E->SetClock([this] { return Now; });
    E->OnTransitionStop = [this](TPxView* v) {
      EXPECT_EQ(v, &View);
      ++Stops;
    };
  }
  CountingView View;
  std::unique_ptr<TPxTransitionEffects> E;
  int64_t Now = 1000;
  int Stops = 0;
  std::unique_ptr<TBitmap> A = Picture(40, 30, 1), B = Picture(40, 30, 77);
};

TEST(TransitionRun, DurationEndsAtTheFirstTickAtOrAfterIt) {
  Running r;
  ASSERT_TRUE(r.E->Start(r.A.get(), r.B.get(), pxttLeftRight1, 100));
  EXPECT_TRUE(r.E->Running());
  EXPECT_EQ(r.View.Locks, 1);
  EXPECT_TRUE(r.E->Timer()->Enabled());
  EXPECT_TRUE(r.E->Timer()->Precise());
  EXPECT_EQ(r.E->Timer()->Interval(), 1);
  EXPECT_EQ(r.E->AreaWidth(), r.View.ClientWidth());
  for (int64_t t : {0, 40, 99}) {
    r.Now = 1000 + t;
    r.E->Step();
    EXPECT_TRUE(r.E->Running()) << t;
  }
  EXPECT_EQ(r.E->Progress(), TransitionCurveProgress(pxtcLinear, 0.99));
  // The frame reached the surface: the left part shows the end picture.
  EXPECT_EQ(r.View.Canvas()->GetPixel(2, 2) & 0xFFFFFF, r.B->Canvas()->GetPixel(2, 2) & 0xFFFFFF);
  r.Now = 1100;
  r.E->Step();
  EXPECT_FALSE(r.E->Running());
  EXPECT_EQ(r.Stops, 1);
  EXPECT_EQ(r.View.Locks, 0);
  EXPECT_EQ(r.E->TickCount(), 4u);
  EXPECT_FALSE(r.E->Timer()->Enabled());
  EXPECT_EQ(r.E->Frame()->Width(), 1);
  r.E->Step();  // idle ticks and stops do nothing
  r.E->Stop();
  EXPECT_EQ(r.Stops, 1);
}

TEST(TransitionRun, ZeroDurationLateTicksAndDrawEnd) {
  for (int duration : {0, -5, 100}) {
    Running r;
    ASSERT_TRUE(r.E->Start(r.A.get(), r.B.get(), pxttCrossDissolve, duration, pxtcExponential, true));
    r.Now += 600000;  // ten minutes late
    r.E->Step();
    EXPECT_FALSE(r.E->Running());
    EXPECT_EQ(r.Stops, 1);
    EXPECT_EQ(r.View.Locks, 0);
    EXPECT_EQ(r.View.Updates, 1);  // draw-end updates the view
    for (int y = 0; y < r.View.ClientHeight(); y += 5)
      for (int x = 0; x < r.View.ClientWidth(); x += 5)
        ASSERT_EQ(r.View.Canvas()->GetPixel(x, y) & 0xFFFFFF, r.B->Canvas()->GetPixel(x, y) & 0xFFFFFF);
  }
}

TEST(TransitionRun, StartRefusesAndRestarts) {
  Running r;
  EXPECT_FALSE(r.E->Start(r.A.get(), r.B.get(), pxttNone, 100));
  EXPECT_FALSE(r.E->Start(r.A.get(), r.B.get(), TPxTransitionType(165), 100));
  EXPECT_FALSE(r.E->Start(r.A.get(), r.B.get(), pxttPanZoom, 100));
  EXPECT_FALSE(r.E->Running());
  EXPECT_EQ(r.View.Locks, 0);
  // Start while running: the first run stops (one event), the second runs.
  ASSERT_TRUE(r.E->Start(r.A.get(), r.B.get(), pxttFadeOut, 100));
  r.Now += 50;
  r.E->Step();
  r.E->Step();
  ASSERT_TRUE(r.E->Start(r.A.get(), r.B.get(), pxttMoveUpDown1, 100));
  EXPECT_EQ(r.Stops, 1);
  EXPECT_EQ(r.View.Locks, 1);
  EXPECT_EQ(r.E->Progress(), 0);
  EXPECT_EQ(r.E->TickCount(), 0u);
  r.E->Stop();
  EXPECT_EQ(r.View.Locks, 0);
  // A view without area.
  CountingView empty;
  empty.SetBorderStyle(bsNone);
  empty.resize(0, 0);
  empty.show();
  QCoreApplication::processEvents();
  ASSERT_EQ(empty.ViewCanvas()->Width(), 0);
  TPxTransitionEffects e(&empty);
  EXPECT_FALSE(e.Start(r.A.get(), r.B.get(), pxttCrossDissolve, 100));
  EXPECT_EQ(empty.Locks, 0);
  TPxTransitionEffects none(nullptr);
  EXPECT_FALSE(none.Start(r.A.get(), r.B.get(), pxttCrossDissolve, 100));
}

TEST(TransitionRun, HandlersThatStopStartOrTick) {
  Running r;
  // A step handler that stops: the tick ends, nothing is drawn into the
  // shrunken bitmaps.
  int steps = 0;
  r.E->OnTransitionStep = [&](TPxView*, int) {
    ++steps;
    r.E->Stop();
  };
  ASSERT_TRUE(r.E->Start(r.A.get(), r.B.get(), pxttRandomBoxes, 100));
  r.E->Step();
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(r.Stops, 1);
  EXPECT_EQ(r.E->TickCount(), 0u);
  EXPECT_EQ(r.View.Locks, 0);
  // A step handler that ticks again (messages processed inside it): the
  // nested tick returns at once.
  r.E->OnTransitionStep = [&](TPxView*, int) {
    ++steps;
    r.E->Step();
  };
  ASSERT_TRUE(r.E->Start(r.A.get(), r.B.get(), pxttCrossDissolve, 100));
  steps = 0;
  r.E->Step();
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(r.E->TickCount(), 1u);
  // A stop handler that starts the next transition: it begins at 0.
  r.E->OnTransitionStep = nullptr;
  int chained = 0;
  r.E->OnTransitionStop = [&](TPxView*) {
    if (chained++ == 0) r.E->Start(r.B.get(), r.A.get(), pxttCenter1, 100);
  };
  r.Now += 200;
  r.E->Step();
  EXPECT_EQ(chained, 1);
  EXPECT_TRUE(r.E->Running());
  EXPECT_EQ(r.E->Progress(), 0);
  EXPECT_EQ(r.E->TransitionType(), pxttCenter1);
  EXPECT_EQ(r.View.Locks, 1);
  r.E->Stop();
  EXPECT_EQ(chained, 2);
  EXPECT_EQ(r.View.Locks, 0);
}

TEST(TransitionRun, RunsOnTheRealTimerAndDiesQuietly) {
  Running r;
  r.E->SetClock(nullptr);  // the steady clock
  ASSERT_TRUE(r.E->Start(r.A.get(), r.B.get(), pxttWipeFromTopLeft, 30));
  QElapsedTimer guard;
  guard.start();
  while (r.E->Running() && guard.elapsed() < kHangMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_FALSE(r.E->Running());
  EXPECT_EQ(r.Stops, 1);
  EXPECT_GE(r.E->TickCount(), 1u);
  // Deleted mid-transition: no event, no later tick.
  ASSERT_TRUE(r.E->Start(r.A.get(), r.B.get(), pxttSweepClockwise, 10000));
  r.E.reset();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(r.Stops, 1);
}

// The page view owns an engine: frames reach its surface and survive its
// paints while locked; resize, Blank and Update stop a run; its events carry
// the view; deleting the view mid-transition raises nothing.
struct PageView : AppFirst {
  PageView() {
    InitViewModule();
    View = std::make_unique<TImagoView>();
    View->SetBorderStyle(bsNone);
    View->resize(48, 36);
    View->show();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    E = View->Transition();
    E->SetClock([this] { return Now; });
    View->OnTransitionStop = [this](TImagoView* v) {
      EXPECT_EQ(v, View.get());
      ++Stops;
    };
  }
  TCanvasColor Surface(int x, int y) { return View->Canvas()->GetPixel(x, y) & 0xFFFFFF; }
  std::unique_ptr<TImagoView> View;
  TPxTransitionEffects* E = nullptr;
  int64_t Now = 0;
  int Stops = 0;
  std::unique_ptr<TBitmap> A = Picture(48, 36, 1), B = Picture(48, 36, 77);
};

TEST(TransitionPageView, FramesSurvivePaintsAndStopRestoresTheLock) {
  PageView pv;
  ASSERT_NE(pv.E, nullptr);
  ASSERT_EQ(pv.E->View(), pv.View.get());
  int steps = 0;
  pv.View->OnTransitionStep = [&](TImagoView* v, int) {
    EXPECT_EQ(v, pv.View.get());
    ++steps;
  };
  const int locks = pv.View->UpdateLockCount();
  ASSERT_TRUE(pv.E->Start(pv.A.get(), pv.B.get(), pxttLeftRight1, 100, pxtcLinear, true));
  EXPECT_EQ(pv.View->UpdateLockCount(), locks + 1);
  pv.Now = 50;
  pv.E->Step();
  pv.E->Step();
  EXPECT_EQ(steps, 2);
  // Left of the wipe: the end picture; right: the start picture.
  const TCanvasColor left = pv.Surface(2, 5), right = pv.Surface(45, 5);
  EXPECT_EQ(left, pv.B->Canvas()->GetPixel(2, 5) & 0xFFFFFF);
  EXPECT_EQ(right, pv.A->Canvas()->GetPixel(45, 5) & 0xFFFFFF);
  pv.View->repaint();
  QCoreApplication::processEvents();
  EXPECT_EQ(pv.Surface(2, 5), left);
  EXPECT_EQ(pv.Surface(45, 5), right);
  pv.Now = 100;
  pv.E->Step();
  EXPECT_FALSE(pv.E->Running());
  EXPECT_EQ(pv.Stops, 1);
  EXPECT_EQ(pv.View->UpdateLockCount(), locks);
}

TEST(TransitionPageView, ResizeBlankAndUpdateStopARun) {
  PageView pv;
  ASSERT_TRUE(pv.E->Start(pv.A.get(), pv.B.get(), pxttCrossDissolve, 1000));
  pv.View->resize(60, 40);
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(pv.E->Running());
  EXPECT_EQ(pv.Stops, 1);
  ASSERT_TRUE(pv.E->Start(pv.A.get(), pv.B.get(), pxttCrossDissolve, 1000));
  pv.View->Blank();
  EXPECT_FALSE(pv.E->Running());
  EXPECT_EQ(pv.Stops, 2);
  ASSERT_TRUE(pv.E->Start(pv.A.get(), pv.B.get(), pxttCrossDissolve, 1000));
  pv.View->Update();
  EXPECT_FALSE(pv.E->Running());
  EXPECT_EQ(pv.Stops, 3);
  EXPECT_EQ(pv.View->UpdateLockCount(), 0);
}

TEST(TransitionPageView, DeletedMidTransitionRaisesNothing) {
  PageView pv;
  ASSERT_TRUE(pv.E->Start(pv.A.get(), pv.B.get(), pxttSweepClockwise, 10000));
  pv.E->SetClock(nullptr);
  QCoreApplication::processEvents();
  pv.View.reset();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(pv.Stops, 0);
}

TEST(TransitionPageView, RunsOnItsTimerHeadless) {
  PageView pv;
  pv.E->SetClock(nullptr);
  TPxBitmap src;
  src.Assign(pv.B.get());
  ASSERT_TRUE(pv.E->StartPanZoom(&src, {0, 0, 48, 36}, {-24, 0, 24, 36}, 30, pxtcLogarithmic, true));
  QElapsedTimer guard;
  guard.start();
  while (pv.E->Running() && guard.elapsed() < kHangMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_FALSE(pv.E->Running());
  EXPECT_EQ(pv.Stops, 1);
  EXPECT_GE(pv.E->TickCount(), 1u);
}

// The thumbnail grid owns an engine too: it stores its effect and duration
// without starting anything; a transition started on it runs and dies
// quietly with the grid.
TEST(TransitionGrid, OwnsAnIdleEngineThatRunsOnItsCanvas) {
  AppFirst app;
  InitViewModule();
  auto grid = std::make_unique<TImagoMView>();
  grid->resize(60, 40);
  grid->show();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  TPxTransitionEffects* e = grid->Transition();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->View(), grid.get());
  EXPECT_FALSE(e->Running());
  EXPECT_EQ(grid->TransitionEffect, pxttNone);
  EXPECT_EQ(grid->TransitionDuration, 1000);
  int stops = 0;
  e->OnTransitionStop = [&](TPxView*) { ++stops; };
  int64_t now = 0;
  e->SetClock([&] { return now; });
  auto a = Picture(60, 40, 3), b = Picture(60, 40, 99);
  ASSERT_TRUE(e->Start(a.get(), b.get(), pxttBarsInFromLeft, 100));
  now = 40;
  e->Step();
  now = 100;
  e->Step();
  EXPECT_EQ(stops, 1);
  ASSERT_TRUE(e->Start(a.get(), b.get(), pxttCrossDissolve, 10000));
  grid.reset();
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(stops, 1);
}

}  // namespace
