// Printing a 2480 x 3508 page (1-bit and 24-bit):
// - the print window's preview, redrawn on every keystroke: PreviewPrintImage
//   into 305 x 305 against QPainter::drawImage of the page into a white
//   QImage of the preview's size with fast transformation; filtered anew
//   (preview-305-*), and as the window redraws it, with the filtered page
//   kept between redraws of the same size (preview-305-redraw-*);
// - the page printed at 600 dpi into a PDF file through the printer object
//   against QPainter::drawImage into the same rectangle of a PDF QPrinter.
// Ours and the peer run in turn; the ratio is the median of the pair ratios.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/BenchUtil.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxModule.h"
#include "imaging/model/PxRender.h"
#include "platform/core/Graphics.h"
#include "platform/gui/GuiCanvas.h"
#include "platform/gui/Printers.h"

namespace {

constexpr int PageW = 2480, PageH = 3508;

QImage PeerImage(TPxBitmap& page) {
  if (page.PixelFormat() == px1g) {
    QImage img(PageW, PageH, QImage::Format_Mono);
    img.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int y = 0; y < PageH; ++y)
      std::memcpy(img.scanLine(y), page.ScanLine(y), static_cast<size_t>((PageW + 7) / 8));
    return img;
  }
  QImage img(PageW, PageH, QImage::Format_BGR888);
  for (int y = 0; y < PageH; ++y) std::memcpy(img.scanLine(y), page.ScanLine(y), static_cast<size_t>(PageW) * 3);
  return img;
}

void Report(const std::string& name, const TBenchPairs& r) {
  std::printf("%-24s ours %9.2f ms  peer %9.2f ms\n", name.c_str(), r.OursMedian * 1e3, r.PeerMedian * 1e3);
  PrintRatio(name, r);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  InstallGuiCanvas();
  PxImagingInitialize();
  const std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  const std::string oursPdf = dir + "/quillet_print_bench_ours.pdf", peerPdf = dir + "/quillet_print_bench_peer.pdf";
  TPaperSize a4;
  PaperSizeByName("a4", a4);
  for (TPxBitmapPixelFormat fmt : {px1g, px24RGB}) {
    const std::string tag = fmt == px1g ? "1bit" : "24bit";
    TImagoIO io;
    MakeScannedPage(*io.PxBitmap(), fmt);
    io.Params().SetDpiX(300);
    io.Params().SetDpiY(300);
    const QImage peerImage = PeerImage(*io.PxBitmap());

    // The preview of the page on a Letter sheet at 600 dpi, fitted between
    // half-inch margins.
    TPrinter previewPrinter;
    TPaperSize letter;
    PaperSizeByName("letter", letter);
    previewPrinter.SetPdfFile(dir + "/quillet_print_bench_unused.pdf", letter, 600, 0);
    TBitmap preview;
    io.PreviewPrintImage(&preview, 305, 305, &previewPrinter, 0.5, 0.5, 0.5, 0.5, 1, 1, 1, 0, 0, 1);
    const int pw = preview.Width(), ph = preview.Height();
    const double f = double(pw) / previewPrinter.PageWidth();
    const QRect target(int(0.5 * 600 * f), int(0.5 * 600 * f), int((8.5 - 1) * 600 * f), int((11 - 1) * 600 * f));
    const TBenchPairs previewPairs = TimePairs(
        [&] {
          io.PreviewPrintImage(&preview, 305, 305, &previewPrinter, 0.5, 0.5, 0.5, 0.5, 1, 1, 1, 0, 0, 1);
        },
        [&] {
          QImage img(pw, ph, QImage::Format_RGB888);
          img.fill(Qt::white);
          QPainter p(&img);
          p.setRenderHint(QPainter::SmoothPixmapTransform, false);
          p.drawImage(target, peerImage);
        });
    Report("preview-305-" + tag, previewPairs);
    // The print window's redraw: the filtered page kept between redraws of
    // the same size (the window keeps it while it is open).
    TPxKeptRendering kept;
    io.KeptPreview = &kept;
    const TBenchPairs redrawPairs = TimePairs(
        [&] {
          io.PreviewPrintImage(&preview, 305, 305, &previewPrinter, 0.5, 0.5, 0.5, 0.5, 1, 1, 1, 0, 0, 1);
        },
        [&] {
          QImage img(pw, ph, QImage::Format_RGB888);
          img.fill(Qt::white);
          QPainter p(&img);
          p.setRenderHint(QPainter::SmoothPixmapTransform, false);
          p.drawImage(target, peerImage);
        });
    io.KeptPreview = nullptr;
    Report("preview-305-redraw-" + tag, redrawPairs);
    // Without the printing filter (nearest pixels, as the peer samples).
    io.PrintingFilter = 0;
    const TBenchPairs nearestPairs = TimePairs(
        [&] {
          io.PreviewPrintImage(&preview, 305, 305, &previewPrinter, 0.5, 0.5, 0.5, 0.5, 1, 1, 1, 0, 0, 1);
        },
        [&] {
          QImage img(pw, ph, QImage::Format_RGB888);
          img.fill(Qt::white);
          QPainter p(&img);
          p.setRenderHint(QPainter::SmoothPixmapTransform, false);
          p.drawImage(target, peerImage);
        });
    Report("preview-305-nofilter-" + tag, nearestPairs);
    io.PrintingFilter = 9;
    if (argc > 1 && std::strcmp(argv[1], "preview") == 0) continue;  // previews only

    // The page at its own size (8.27 x 11.69 inches) at 600 dpi on A4.
    TPrinter printer;
    printer.SetPdfFile(oursPdf, a4, 600, 0);
    QPrinter peer(QPrinter::HighResolution);
    peer.setOutputFormat(QPrinter::PdfFormat);
    peer.setOutputFileName(QString::fromStdString(peerPdf));
    peer.setResolution(600);
    peer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    const QRect pageRect(0, 0, PageW * 2, PageH * 2);
    const TBenchPairs pdfPairs = TimePairs(
        [&] {
          printer.BeginDoc();
          io.PrintImage(printer.Canvas(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
          printer.EndDoc();
        },
        [&] {
          QPainter p;
          if (!p.begin(&peer)) return;
          p.setRenderHint(QPainter::LosslessImageRendering, true);
          p.drawImage(pageRect, peerImage);
          p.end();
        },
        BenchPairCount(7));
    Report("print-pdf-600-" + tag, pdfPairs);
  }
  std::remove(oursPdf.c_str());
  std::remove(peerPdf.c_str());
  PxImagingFinalize();
  return 0;
}
