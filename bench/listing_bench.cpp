// Folder listing benchmark, on the main window offscreen (shown, so that the
// Source grid paints as it does on screen):
//
//   listing_200_mixed_vs_qlistview   list a folder of 200 files (60 three-page
//                                    G4 TIFFs, 65 JPEGs, 65 PNGs, 10 PDFs)
//                                    until all 200 are listed, every
//                                    visible thumbnail is final and the
//                                    page view shows page 1 of the first;
//                                    peer: `gs`
//                                    rendering the PDFs' first pages at the
//                                    same 216 dpi and anti-aliasing, one
//                                    after another, and a
//                                    QListView thumbnailer (QImageReader with
//                                    a scaled size on a pool of the grid's
//                                    thread count) filling a view of the
//                                    grid's size and cell size with the same
//                                    visible thumbnails
//   expand_pdf_23p_vs_gs             a double click on a 23-page text PDF in
//                                    the Source grid until all its pages
//                                    are items of the expanded-file grid
//                                    (page 1 reuses the listing's preview);
//                                    peer: `gs` drawing the same 22 pages at
//                                    the same 216 dpi and anti-aliasing, in
//                                    as many processes side by side as ours
//                                    uses, each a range of pages
//   expand_tiff_20p_vs_tiffcp        a double click on a 20-page G4 TIFF
//                                    until all its pages are items of the
//                                    expanded-file grid; peer: `tiffcp -c
//                                    none` decoding the same pages in as
//                                    many processes as ours reads pages side
//                                    by side, each a range of pages
//
// A case name (or part of one) as the argument runs only the matching cases.
// It also prints the longest gap between two turns of the event loop while
// our side runs (goal: at most 50 ms).
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QListView>
#include <QPainter>
#include <QStandardItemModel>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/MainForm.h"
#include "app/QuilletUtils.h"
#include "bench/BenchUtil.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxModule.h"
#include "imaging/views/ImagoMView.h"
#include "platform/core/Sync.h"
#include "platform/gui/Application.h"
#include "platform/gui/Registry.h"
#include "pdf/PdfGhostScript.h"

namespace {

double ThreadCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

std::string Libgs() {
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/libgs.so.10", "/usr/lib/aarch64-linux-gnu/libgs.so.10"})
    if (::access(p, R_OK) == 0) return p;
  return std::string();
}

// The peer: what the listing shows, done with Qt's own pieces.
struct TPeer {
  QStandardItemModel Model;
  QListView View;
  QThreadPool Pool;
  std::atomic<int> Pending{0};
  int Cell;
  TPeer(const std::vector<std::string>& shown, int cell, int threads, int w, int h) : Cell(cell) {
    Pool.setMaxThreadCount(threads);
    View.setViewMode(QListView::IconMode);
    View.setIconSize(QSize(cell, cell));
    View.setGridSize(QSize(cell + 4, cell + 8));
    View.setUniformItemSizes(true);
    View.resize(w, h);
    for (const std::string& f : shown) Model.appendRow(new QStandardItem(QString::fromStdString(f)));
    View.setModel(&Model);
    View.show();
  }
  bool Run() {
    for (int i = 0; i < Model.rowCount(); ++i) {
      ++Pending;
      const QString name = Model.item(i)->text();
      Pool.start([this, i, name] {
        QImageReader r(name);
        QSize s = r.size();
        if (s.isValid()) r.setScaledSize(s.scaled(Cell, Cell, Qt::KeepAspectRatio));
        const QImage img = r.read();
        QMetaObject::invokeMethod(
            &View,
            [this, i, img] {
              Model.item(i)->setIcon(QIcon(QPixmap::fromImage(img)));
              --Pending;
            },
            Qt::QueuedConnection);
      });
    }
    QElapsedTimer t;
    t.start();
    while (Pending > 0 && t.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();  // the view repaints with every icon
    return Pending == 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  auto wanted = [&](const std::string& name) { return only.empty() || name.find(only) != std::string::npos; };
  char root[] = "/tmp/quillet-listing-bench-XXXXXX";
  if (!::mkdtemp(root)) return 1;
  const std::string r = std::string(root) + "/";
  for (const char* sub : {"config", "cache", "state", "home", "list", "tmp", "peer", "expand"}) ::mkdir((r + sub).c_str(), 0700);
  setenv("HOME", (r + "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (r + "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (r + "cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (r + "state").c_str(), 1);
  setenv("TMPDIR", (r + "tmp").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  MarkMainThread();
  PxImagingInitialize();
  Application();
  PxFormatsInitialize();
  const std::string gs = Libgs();
  if (gs.empty() || !ToolAvailable("gs")) {
    std::printf("no Ghostscript: nothing measured\n");
    PrintRatio("listing_200_mixed_vs_qlistview", TBenchPairs{});
    return 0;
  }
  {
    TRegistry reg;
    if (reg.OpenKey("\\Software\\Corvane\\Quillet", true)) reg.WriteString("GhostScriptDLL", gs);
  }

  // The files: a scanned A4 page at 300 dpi as a three-page G4 TIFF, and in
  // colour at 150 dpi as JPEG and PNG; a two-page text PDF.
  const std::string list = r + "list/";
  bool ok = true;
  {
    TPxBitmap page;
    MakeScannedPage(page, px1g);
    TImagoIO io;
    io.SetAttachedBitmap(&page);
    io.Params().TiffCompression = ioTIFF_G4FAX;
    io.Params().SetDpiX(300);
    io.Params().SetDpiY(300);
    io.SaveToFile(r + "one.tif");
    ok = io.Aborting() == 0 && Sh("tiffcp " + r + "one.tif " + r + "one.tif " + r + "one.tif " + r + "page.tif");
    TPxBitmap colour;
    MakeScannedPage(colour, px24RGB);
    TPxBitmap half;
    half.Allocate(1240, 1754, px24RGB);
    ResampleBitmap(&colour, &half, rfFastLinear);
    TImagoIO cio;
    cio.SetAttachedBitmap(&half);
    cio.SaveToFile(r + "page.jpg");
    cio.SaveToFile(r + "page.png");
    ok = ok && cio.Aborting() == 0;
    std::ofstream ps(r + "doc.ps");
    ps << "%!PS\n/Times-Roman findfont 11 scalefont setfont\n"
          "1 1 2 { /p exch def 0 1 60 { dup 12 mul 780 exch sub 60 exch moveto pop\n"
          "(Invoices, letters and forms pass through the feeder; every page is filed.) show } for showpage } for\n";
  }
  ok = ok && Sh("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile=" + r + "page.pdf " + r + "doc.ps");
  std::vector<std::string> pdfs;
  for (int i = 0; ok && i < 200; ++i) {
    // Mixed as a scanner's folder is: every twentieth file a PDF.
    const char* ext = i % 20 == 7 ? ".pdf" : i % 3 == 0 ? ".tif" : i % 3 == 1 ? ".jpg" : ".png";
    char name[40];
    std::snprintf(name, sizeof name, "scan%03d%s", i, ext);
    ok = Sh("cp " + r + "page" + ext + " " + list + name);
    if (std::string(ext) == ".pdf") pdfs.push_back(list + name);
  }

  SetErrorBoxSink([](const std::string&) {});
  TForm1 form;
  form.resize(1280, 1024);
  form.FirstActivationDone = true;
  form.show();
  QApplication::processEvents();
  TImagoMView* S = form.ImagoMView1;

  // The longest turn of the event loop while our side runs.
  QTimer tick;
  QElapsedTimer sinceTick, runClock;
  qint64 longestGap = 0;
  double tickCpu = 0;
  bool watching = false;
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (watching && sinceTick.isValid() && sinceTick.elapsed() > longestGap) {
      longestGap = sinceTick.elapsed();
      if (std::getenv("LISTING_BENCH_ONCE"))
        std::printf("gap %lld ms (%.0f ms on this thread's processor time) ending at %lld ms\n", longestGap,
                    (ThreadCpuSeconds() - tickCpu) * 1e3, runClock.elapsed());
    }
    sinceTick.restart();
    tickCpu = ThreadCpuSeconds();
  });
  tick.start();

  std::vector<std::string> shown;  // the visible items' files, for the peer
  auto ours = [&] {
    sinceTick.invalidate();
    runClock.start();
    watching = true;
    form.ForceRelist = true;
    QElapsedTimer listed;
    listed.start();
    form.ShellTreeView1Change(list, false);
    if (std::getenv("LISTING_BENCH_ONCE")) std::printf("listed in %lld ms\n", static_cast<long long>(listed.elapsed()));
    if (S->ImageCount() != 200) return watching = false;
    // Until every visible thumbnail is stored, no load is left and the page
    // view shows page 1.
    QElapsedTimer t;
    t.start();
    for (;;) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
      bool done = S->RunningLoadCount() == 0 && S->QueuedLoadCount() == 0 && !form.FirstPagePending() &&
                  form.CurrentGrid == S && form.CurrentPageIndex == 0;
      for (int i = 0; done && i < S->ImageCount(); ++i)
        if (S->IsImageVisible(i) > 0 && !S->HasStoredImage(i) && !S->HasCachedImage(i)) done = false;
      if (done) break;
      if (t.elapsed() > 60000) return watching = false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The last images stored are painted.
    S->repaint();
    watching = false;
    shown.clear();
    for (int i = 0; i < S->ImageCount(); ++i)
      if (S->IsImageVisible(i) > 0) shown.push_back(S->GetImageFileName(i));
    return true;
  };
  auto peer = [&] {
    // The PDFs' first pages, one Ghostscript run after another.
    for (size_t k = 0; k < pdfs.size(); ++k)
      if (!Sh("gs -q -dNOPAUSE -dBATCH -dSAFER -dTextAlphaBits=4 -dGraphicsAlphaBits=4 -sDEVICE=png16m -r216 -dFirstPage=1 -dLastPage=1 -sOutputFile=" + r +
              "peer/p" + std::to_string(k) + ".png " + pdfs[k]))
        return false;
    TPeer p(shown, S->ThumbWidth(), S->ThreadPoolSize, S->width(), S->height());
    return p.Run();
  };
  // Our side of an expansion: a double click on the Source grid's only item
  // until its pages are in the expanded-file grid, then Back.
  auto expandRun = [&](int pages) {
    watching = true;
    sinceTick.invalidate();
    runClock.start();
    S->SetSelectedIndex(0);
    form.ImagoMView1DblClick();
    // The turn that ends the expansion counts too.
    QApplication::processEvents();
    watching = false;
    const bool done = form.ImagoMView3->ImageCount() == pages;
    form.BackButtonClick(false);
    return done;
  };
  // A 23-page PDF expanded from the Source grid.
  if (wanted("expand_pdf_23p_vs_gs")) {
    const std::string expand = r + "expand/";
    {
      std::ofstream ps(r + "doc23.ps");
      ps << "%!PS\n/Times-Roman findfont 11 scalefont setfont\n"
            "1 1 23 { /p exch def 0.85 setgray 50 600 500 150 rectfill 0 setgray\n"
            "0 1 60 { dup 12 mul 780 exch sub 60 exch moveto pop\n"
            "(Invoices, letters and forms pass through the feeder; every page is filed.) show } for showpage } for\n";
    }
    bool eok = ok && Sh("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile=" + expand + "doc23.pdf " + r +
                        "doc23.ps");
    form.ForceRelist = true;
    form.ShellTreeView1Change(expand, false);
    eok = eok && S->ImageCount() == 1;
    const int processes = std::min(22, UsableProcessorCount());
    auto expandOurs = [&] { return expandRun(23); };
    auto expandPeer = [&] {
      std::string cmd;
      for (int k = 0; k < processes; ++k) {
        const int from = 2 + 22 * k / processes, to = 2 + 22 * (k + 1) / processes - 1;
        cmd += "gs -dNOPAUSE -dBATCH -dSAFER -dTextAlphaBits=4 -dGraphicsAlphaBits=4 -sDEVICE=png16m -r216 "
               "-sOutputFile=" + r + "peer/e" + std::to_string(k) + "_%d.png -dFirstPage=" + std::to_string(from) +
               " -dLastPage=" + std::to_string(to) + " -f " + expand + "doc23.pdf >/dev/null 2>&1 & p" +
               std::to_string(k) + "=$!; ";
      }
      for (int k = 0; k < processes; ++k) cmd += (k ? " && wait $p" : "wait $p") + std::to_string(k);
      return Sh("sh -c '" + cmd + "'");
    };
    if (!eok || !expandOurs()) {
      std::printf("expansion set-up failed\n");
      PrintRatio("expand_pdf_23p_vs_gs", TBenchPairs{});
    } else {
      longestGap = 0;
      const TBenchPairs res =
          TimePairs(std::function<bool()>(expandOurs), std::function<bool()>(expandPeer), BenchPairCount(7));
      std::printf("expansion: %d processes; ours %.1f ms, peer %.1f ms (medians); longest event-loop gap %lld ms\n",
                  processes, res.OursMedian * 1e3, res.PeerMedian * 1e3, static_cast<long long>(longestGap));
      PrintRatio("expand_pdf_23p_vs_gs", res);
    }
  }
  // A 20-page scanned TIFF expanded from the Source grid.
  if (wanted("expand_tiff_20p_vs_tiffcp")) {
    const std::string expand = r + "expandtif/";
    bool eok = ok && Sh("mkdir -p " + expand);
    std::string pages;
    for (int k = 0; k < 20; ++k) pages += r + "one.tif ";
    eok = eok && Sh("tiffcp " + pages + expand + "doc20.tif");
    form.ForceRelist = true;
    form.ShellTreeView1Change(expand, false);
    eok = eok && S->ImageCount() == 1;
    const int processes = std::min(20, UsableProcessorCount());
    auto expandOurs = [&] { return expandRun(20); };
    // libtiff decoding the same pages, in as many processes as ours reads
    // pages side by side, each a range of pages.
    auto expandPeer = [&] {
      std::string cmd;
      for (int k = 0; k < processes; ++k) {
        std::string list;
        for (int i = 20 * k / processes; i < 20 * (k + 1) / processes; ++i) list += "," + std::to_string(i);
        cmd += "tiffcp -c none " + expand + "doc20.tif" + list + " " + r + "peer/t" + std::to_string(k) +
               ".tif & p" + std::to_string(k) + "=$!; ";
      }
      for (int k = 0; k < processes; ++k) cmd += (k ? " && wait $p" : "wait $p") + std::to_string(k);
      return Sh("sh -c '" + cmd + "'");
    };
    if (!eok || !expandOurs()) {
      std::printf("TIFF expansion set-up failed\n");
      PrintRatio("expand_tiff_20p_vs_tiffcp", TBenchPairs{});
    } else {
      longestGap = 0;
      if (std::getenv("LISTING_BENCH_ONCE")) {
        expandOurs();
        std::printf("TIFF expansion once: longest gap %lld ms\n", static_cast<long long>(longestGap));
      } else {
        const TBenchPairs res =
            TimePairs(std::function<bool()>(expandOurs), std::function<bool()>(expandPeer), BenchPairCount(7));
        std::printf("TIFF expansion: %d processes; ours %.1f ms, peer %.1f ms (medians); longest event-loop gap %lld ms\n",
                    processes, res.OursMedian * 1e3, res.PeerMedian * 1e3, static_cast<long long>(longestGap));
        PrintRatio("expand_tiff_20p_vs_tiffcp", res);
      }
    }
  }
  if (!wanted("listing_200_mixed_vs_qlistview")) {
    tick.stop();
    Sh("rm -rf " + std::string(root));
    return 0;
  }
  if (!ok || !ours()) {
    std::printf("set-up failed\n");
    PrintRatio("listing_200_mixed_vs_qlistview", TBenchPairs{});
    return 1;
  }
  std::printf("grid %d x %d, cells %d, %zu visible, %d load threads, soft shadow %s\n", S->width(), S->height(),
              S->ThumbWidth(), shown.size(), S->ThreadPoolSize, S->SoftShadow.Enabled ? "on" : "off");
  if (std::getenv("LISTING_BENCH_ONCE")) {
    // One run of our side, for a profiler.
    QElapsedTimer t;
    t.start();
    longestGap = 0;
    const bool again = ours();
    std::printf("ours once: %lld ms%s, longest gap %lld ms\n", static_cast<long long>(t.elapsed()), again ? "" : " (failed)",
                static_cast<long long>(longestGap));
    return 0;
  }
  longestGap = 0;
  const TBenchPairs res = TimePairs(std::function<bool()>(ours), std::function<bool()>(peer), BenchPairCount(7));
  std::printf("listing: ours %.1f ms, peer %.1f ms (medians); longest event-loop gap %lld ms\n", res.OursMedian * 1e3,
              res.PeerMedian * 1e3, static_cast<long long>(longestGap));
  PrintRatio("listing_200_mixed_vs_qlistview", res);
  tick.stop();
  Sh("rm -rf " + std::string(root));
  return 0;
}
