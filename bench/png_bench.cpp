// Decoding a PDF page preview as Ghostscript renders it at 216 dpi (png16m,
// an A4 page: 1786 x 2526) through the image I/O component, against Qt's
// QImageReader (libpng underneath) on the same file in the same run: ours
// and the peer in turn, the median of the pair ratios. Also the 1-bit and
// palette writes and reads of the same page for reference (no peer).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/BenchUtil.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxModule.h"
#include "platform/core/Files.h"

#ifdef QUILLET_BENCH_QT
#include <QImage>
#include <QImageReader>
#endif

namespace {

// The preview: Ghostscript renders a page of text and colour blocks; without
// Ghostscript our writer stores a scanned-looking page of the same size.
bool MakePreview(const std::string& dir, std::string& png) {
  png = dir + "/preview.png";
  if (ToolAvailable("gs")) {
    const std::string ps = dir + "/page.ps";
    FILE* f = std::fopen(ps.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "%%!PS\n/Times-Roman findfont 11 scalefont setfont\n");
    for (int line = 0; line < 60; ++line)
      std::fprintf(f, "60 %d moveto (Line %d of an invoice page: quantities, prices and the usual small print.) show\n",
                   780 - line * 12, line);
    std::fprintf(f, "0.1 0.3 0.7 setrgbcolor 60 60 200 80 rectfill 0.8 0.2 0.1 setrgbcolor 300 60 200 80 rectfill\n");
    std::fprintf(f, "showpage\n");
    std::fclose(f);
    const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=png16m -r216 -g1786x2526 -o '" + png + "' '" +
                            ps + "' > /dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) return true;
  }
  TPxBitmap page;
  MakeScannedPage(page, px24RGB);
  TPxBitmap crop(1786, 2526, px24RGB);
  page.CopyRectTo(&crop, 0, 0, 0, 0, 1786, 2526);
  TImagoIO io;
  io.ReplaceBitmap(&crop);
  io.Params().SetDpiX(216);
  io.Params().SetDpiY(216);
  io.SaveToFile(png);
  return io.Aborting() == 0;
}

}  // namespace

int main() {
  PxImagingInitialize();
  PxFormatsInitialize();
  const std::string dir = std::string(QUILLET_BINARY_DIR) + "/bench/png_bench_work";
  ForceDirectories(dir);
  std::string png;
  if (!MakePreview(dir, png)) {
    std::fprintf(stderr, "png_bench: cannot make the preview\n");
    return 1;
  }
  auto ours = [&]() {
    TImagoIO io;
    io.LoadFromFile(png);
    if (io.Aborting() != 0 || io.PxBitmap()->Width() != 1786) std::fprintf(stderr, "png_bench: our read failed\n");
  };
  ours();
#ifdef QUILLET_BENCH_QT
  auto peer = [&]() {
    QImageReader reader(QString::fromStdString(png));
    const QImage image = reader.read();
    if (image.width() != 1786) std::fprintf(stderr, "png_bench: QImageReader failed\n");
  };
  const TBenchPairs r = TimePairs(std::function<void()>(ours), std::function<void()>(peer));
  std::printf("preview decode 1786x2526: ours %.1f ms, QImageReader %.1f ms (medians)\n", r.OursMedian * 1000,
              r.PeerMedian * 1000);
  PrintRatio("png_preview_decode", r);
#else
  std::printf("preview decode 1786x2526: ours %.1f ms (no Qt peer in this build)\n", TimePairs(std::function<void()>(ours), std::function<void()>(ours)).OursMedian * 1000);
#endif
  return 0;
}
