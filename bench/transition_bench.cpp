// Transition frames: 100 progress values of Cross Fade and of Speckled Wipe
// from Left (the effect with the most region pieces) on 1600 x 1200 textured
// pictures, against a QPainter peer drawing the start picture and then the
// end picture with opacity p / 1024 on an RGB32 image. Prints frames per
// second of each side and RATIO lines (time per frame, ours / peer).
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include "bench/BenchUtil.h"
#include "imaging/views/PxTransitionEffects.h"
#include "platform/core/Graphics.h"
#include "platform/gui/GuiCanvas.h"

namespace {

constexpr int W = 1600, H = 1200, Frames = 100;

std::unique_ptr<TBitmap> Textured(int seed) {
  auto b = std::make_unique<TBitmap>();
  b->SetPixelFormat(pf24bit);
  b->SetSize(W, H);
  for (int y = 0; y < H; ++y) {
    uint8_t* r = b->ScanLine(y);
    for (int x = 0; x < W; ++x) {
      r[3 * x] = static_cast<uint8_t>(x * 3 + y + seed);
      r[3 * x + 1] = static_cast<uint8_t>((x ^ y) + seed * 5);
      r[3 * x + 2] = static_cast<uint8_t>(y * 2 - x + seed * 9);
    }
  }
  return b;
}

QImage ToImage(TBitmap& b) {
  return QImage(b.ScanLine(0), W, H, static_cast<qsizetype>(b.RowBytes()), QImage::Format_BGR888)
      .convertToFormat(QImage::Format_RGB32);
}

}  // namespace

int main() {
  InstallGuiCanvas();
  auto a = Textured(1), b = Textured(77);
  const QImage qa = ToImage(*a), qb = ToImage(*b);
  QImage target(W, H, QImage::Format_RGB32);
  TPxTransitionEffects engine(nullptr);
  auto peer = [&] {
    for (int k = 0; k < Frames; ++k) {
      const int p = k * 1024 / (Frames - 1);
      QPainter painter(&target);
      painter.drawImage(0, 0, qa);
      painter.setOpacity(p / 1024.0);
      painter.drawImage(0, 0, qb);
    }
    return true;
  };
  for (TPxTransitionType type : {pxttCrossDissolve, pxttSpeckledWipeFromLeft}) {
    auto ours = [&] {
      if (!engine.Load(a.get(), b.get(), type, W, H, 0xFFFFFF)) return false;
      for (int k = 0; k < Frames; ++k) engine.DrawFrame(k * 1024 / (Frames - 1));
      return true;
    };
    const TBenchPairs r = TimePairs(std::function<bool()>(ours), std::function<bool()>(peer), BenchPairCount(7));
    const char* name = type == pxttCrossDissolve ? "transition_crossfade" : "transition_speckled_wipe";
    if (r.Ok)
      std::printf("%s: ours %.1f frames/s, peer %.1f frames/s\n", name, Frames / r.OursMedian,
                  Frames / r.PeerMedian);
    PrintRatio(name, r);
  }
  return 0;
}
