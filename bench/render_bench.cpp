// Drawing a Letter/A4 page at 300 dpi (2480 x 3508) into a 1600 x 1200 back
// buffer at 12.5 %, 25 %, 50 %, 100 % and 200 %, 1-bit and 24-bit, as the
// page view paints: TPxBitmap::StretchRectTo without a filter (nearest) and
// with the fast linear filter (smooth), against QPainter::drawImage of the same source
// rectangle with fast and with smooth transformation. Ours and the peer run
// in turn; the printed ratio is the median of the pair ratios. An argument
// runs only the cases whose names contain it (render_bench 24bit_200); a
// second one, a count, runs only our side that many times and prints its
// average (for profiling: render_bench 24bit_12.5%_smooth 200).
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchUtil.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxModule.h"
#include "imaging/model/PxRender.h"
#include "imaging/proc/PxResample.h"

namespace {

constexpr int PageW = 2480, PageH = 3508, BufW = 1600, BufH = 1200;

// Ours and the peer in turn (BenchUtil's interleaved pairs): the median of
// the pair ratios, with their extremes.
void Compare(const std::string& name, const std::function<void()>& ours, const std::function<void()>& peer) {
  const TBenchPairs r = TimePairs(ours, peer);
  std::printf("%-28s ours %8.2f ms  peer %8.2f ms (medians)\n", name.c_str(), r.OursMedian * 1e3,
              r.PeerMedian * 1e3);
  PrintRatio(name, r);
}

QImage PeerImage(TPxBitmap& page) {
  if (page.PixelFormat() == px1g) {
    QImage img(PageW, PageH, QImage::Format_Mono);
    img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int y = 0; y < PageH; ++y) std::memcpy(img.scanLine(y), page.ScanLine(y), static_cast<size_t>((PageW + 7) / 8));
    return img;
  }
  QImage img(PageW, PageH, QImage::Format_BGR888);
  for (int y = 0; y < PageH; ++y) std::memcpy(img.scanLine(y), page.ScanLine(y), static_cast<size_t>(PageW) * 3);
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  // An argument picks the cases whose names contain it.
  const std::string only = argc > 1 ? argv[1] : "";
  const int oursOnly = argc > 2 ? std::atoi(argv[2]) : 0;
  PxImagingInitialize();
  std::vector<std::string> lines;
  for (TPxBitmapPixelFormat fmt : {px1g, px24RGB}) {
    TPxBitmap page;
    MakeScannedPage(page, fmt);
    page.SetLocation(pxMemory);
    const QImage peerSource = PeerImage(page);
    TPxBitmap buffer(BufW, BufH, px24RGB);
    buffer.SetLocation(pxMemory);
    QImage peerBuffer(BufW, BufH, QImage::Format_RGB888);
    const char* f = fmt == px1g ? "1bit" : "24bit";
    for (double zoom : {12.5, 25.0, 50.0, 100.0, 200.0}) {
      const int dw = static_cast<int>(PageW * zoom / 100), dh = static_cast<int>(PageH * zoom / 100);
      for (bool smooth : {false, true}) {
        char name[64];
        std::snprintf(name, sizeof name, "%s_%g%%_%s", f, zoom, smooth ? "smooth" : "fast");
        if (!only.empty() && std::string(name).find(only) == std::string::npos) continue;
        auto ours = [&] {
              TPxStretchTables tables;
              page.StretchRectTo(&buffer, nullptr, 0, 0, dw, dh, 0, 0, PageW, PageH, false, true, 255,
                                 smooth ? rfFastLinear : rfNone, 0, &tables);
        };
        if (oursOnly > 0) {
          ours();
          std::vector<double> times;
          for (int i = 0; i < oursOnly; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            ours();
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
          }
          std::sort(times.begin(), times.end());
          std::printf("%-28s ours median %8.3f ms  fastest %8.3f ms (%d runs)\n", name, times[times.size() / 2] * 1e3,
                      times[0] * 1e3, oursOnly);
          continue;
        }
        Compare(
            name, ours,
            [&] {
              QPainter p(&peerBuffer);
              p.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
              p.drawImage(QRectF(0, 0, dw, dh), peerSource, QRectF(0, 0, PageW, PageH));
            });
      }
    }
  }
  PxImagingFinalize();
  return 0;
}
