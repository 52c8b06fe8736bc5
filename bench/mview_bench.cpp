// Thumbnail grid benchmark: 300 files (150 three-page G4 TIFFs of the A4
// 300-dpi page and 150 colour JPEGs of it) in a grid set up as the
// application sets it (150-pixel cells, thumbnails stored, 5 loads at once,
// 1280 x 1024), against a QListView thumbnailer (QImageReader with a scaled
// size on a 5-thread pool) and, for all thumbnails, ImageMagick five at a time.
//
//   mview_first_screen_vs_qlistview   300 named items until every visible cell shows
//   mview_all_vs_qlistview            every item's thumbnail, page by page to the end
//   mview_all_vs_convert              the same against `convert 'f[0]' -thumbnail 150x150`
//   mview_scroll_p95_vs_qlistview     a row per frame over rendered cells (p95 paint time)
//   mview_memory_10000_vs_qicons      memory growth of 10,000 distinct 150 x 100 items
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchUtil.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxTiff.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/model/PxModule.h"
#include "imaging/views/ImagoMView.h"
#include "imaging/views/PxViewModule.h"
#include "platform/core/Streams.h"
#include "platform/core/UiQueue.h"
#include "platform/gui/Application.h"

namespace {

// Both sides share this window and cell size; kH is also the scroll step of one full page in the
// paging loops below.
constexpr int kW = 1280, kH = 1024, kCell = 150;

// The benchmark runs no event loop of its own, so work queued for this thread runs only when this
// is called between paints.
void Pump() {
  Application()->ProcessMessages();
  ProcessPostedTasks();
}

// Common setup for every grid case. A case that needs something else overrides it afterwards, as
// OursMemory does with StoreType and the scroll case with KeepRange.
void SetUpGrid(TImagoMView& g) {
  g.SetBorderStyle(bsNone);
  g.SetScrollBars(ssNone);
  g.resize(kW, kH);
  g.StoreType = pxtThumb;
  g.SetThumbWidth(kCell);
  g.SetThumbHeight(kCell);
  g.SetVertBorder(8);
  g.SetGridWidth(-1);  // the cells fill the window's width
  g.SetStyle(pxmsFlat);
  g.SetEnableMultiSelect(true);
  g.CellFilter = 9;
  g.ThreadPoolSize = 5;
  g.SetImageCacheSize(40);
}

// Expects an empty grid: item i is inserted at index i, so item and file indexes agree. All
// insertions sit inside one LockUpdate/UnlockUpdate pair.
void AddNamed(TImagoMView& g, const std::vector<std::string>& files) {
  g.LockUpdate();
  for (size_t i = 0; i < files.size(); ++i) {
    g.InsertImageNoSelect(static_cast<int>(i));
    g.SetImageFileName(static_cast<int>(i), files[i]);
  }
  g.UnlockUpdate();
}

// Paints until every visible cell shows its image.
bool PaintUntilDisplayed(TImagoMView& g, TBitmap& buf) {
  bool all = false;
  // The handler writes to a local by reference, so it has to be cleared before this function
  // returns.
  g.OnAllDisplayed = [&](TImagoMView*) { all = true; };
  QElapsedTimer t;
  t.start();
  // Gives up after 60 seconds and returns false, so a cell that never loads fails the run instead
  // of hanging it.
  while (!all && t.elapsed() < 60000) {
    g.PaintBackBuffer(&buf);
    Pump();
    // The short sleep leaves the processor to the loading threads between paints, and is skipped
    // once everything has shown so that it adds nothing to the time.
    if (!all) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  g.OnAllDisplayed = nullptr;
  return all;
}

int VisibleCount(TImagoMView& g) {
  int n = 0;
  for (int i = 0; i < g.ImageCount(); ++i) n += g.IsImageVisible(i) > 0;
  return n;
}

// The peer thumbnailer: QImageReader with a scaled size on a 5-thread pool,
// icons set on the UI thread as they arrive.
struct TPeer {
  // Member order matters: destruction runs backwards, so Pool waits for its running tasks while
  // View, the target of their queued calls, still exists. Calls still queued then die with View.
  QStandardItemModel Model;
  QListView View;
  QThreadPool Pool;
  // Raised in Load before a task starts and lowered on the UI thread after its icon is set, so
  // zero means that all icons are in place, not merely decoded.
  std::atomic<int> Pending{0};
  explicit TPeer(const std::vector<std::string>& files) {
    Pool.setMaxThreadCount(5);
    View.setViewMode(QListView::IconMode);
    View.setIconSize(QSize(kCell, kCell));
    View.setGridSize(QSize(kCell + 4, kCell + 8));
    View.setUniformItemSizes(true);
    View.resize(kW, kH);
    for (const std::string& f : files) Model.appendRow(new QStandardItem(QString::fromStdString(f)));
    View.setModel(&Model);
  }
  void Load(int first, int count) {
    // A range reaching past the last row is cut off at the row count.
    for (int i = first; i < first + count && i < Model.rowCount(); ++i) {
      ++Pending;
      // Read here on the UI thread and captured by value, so that the worker never touches the
      // model.
      const QString name = Model.item(i)->text();
      Pool.start([this, i, name] {
        QImageReader r(name);
        QSize s = r.size();
        // Fits the image inside the cell with its proportions kept: 3000 x 2000 becomes 150 x 100.
        // When the size can't be read from the header, the image is decoded unscaled.
        if (s.isValid()) r.setScaledSize(s.scaled(kCell, kCell, Qt::KeepAspectRatio));
        const QImage img = r.read();
        // QPixmap and the model belong to the UI thread, so the worker hands over a QImage and the
        // queued call does the rest.
        QMetaObject::invokeMethod(
            &View,
            [this, i, img] {
              Model.item(i)->setIcon(QIcon(QPixmap::fromImage(img)));
              --Pending;
            },
            Qt::QueuedConnection);
      });
    }
  }
  // Icons arrive only through the events processed here. Returns false if some are still
  // outstanding after 60 seconds.
  bool Wait() {
    QElapsedTimer t;
    t.start();
    while (Pending > 0 && t.elapsed() < 60000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return Pending == 0;
  }
  void Render(QImage& out) {
    QPainter p(&out);
    View.render(&p);
  }
};

// Resident memory of this process. The offset 6 skips "VmRSS:", and atoll passes over the blanks
// and stops before the unit. Returns 0 if no such line is found.
int64_t RssKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  return 0;
}

// Runs fn in a child process (its own application) and returns what it wrote.
int64_t InChild(int argc, char** argv, int (*fn)(int, char**)) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const int64_t v = fn(argc, argv);
    // _exit ends the child without running the exit handlers and static destructors inherited from
    // the parent.
    if (write(fds[1], &v, sizeof v) != sizeof v) _exit(1);
    _exit(0);
  }
  // The parent must drop its own write end, otherwise the read below would wait forever if the
  // child died without writing.
  close(fds[1]);
  int64_t v = -1;
  // Anything but a complete value, such as end of file from a crashed child, becomes -1, which
  // callers treat as not measured.
  if (read(fds[0], &v, sizeof v) != sizeof v) v = -1;
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return v;
}

void DistinctThumb(TPxBitmap& b, int i) {
  b.Allocate(150, 100, px24RGB);
  for (int y = 0; y < 100; ++y) {
    uint8_t* row = b.ScanLine(y);
    // A row is 450 bytes, 150 pixels of three bytes; the sum wraps modulo 256 in the cast.
    for (int x = 0; x < 450; ++x) row[x] = static_cast<uint8_t>(x * 3 + y * 5 + i * 7 + (i >> 8) * 11);
  }
}

int OursMemory(int argc, char** argv) {
  (void)argc, (void)argv;
  PxImagingInitialize();
  Application();
  InitViewModule();
  // Taken after the start-up calls, so their fixed cost stays out of the growth. PeerMemory does
  // the same after creating its QApplication.
  const int64_t before = RssKiB();
  {
    auto* g = new TImagoMView();
    SetUpGrid(*g);
    // Replaces the thumbnail storage chosen by SetUpGrid, since this case supplies 150 x 100
    // bitmaps itself instead of file names.
    g->StoreType = pxtNormal;
    g->LockUpdate();
    TPxBitmap b;
    for (int i = 0; i < 10000; ++i) {
      g->InsertImageNoSelect(i);
      DistinctThumb(b, i);
      g->StoreImage(i, &b);
    }
    g->UnlockUpdate();
    TBitmap buf;
    // Every page is painted once before the second reading, so memory that painting takes up is
    // counted too; the peer is scrolled through in the same way.
    for (int y = 0; y <= g->MaxViewY(); y += kH) {
      g->SetViewY(y);
      g->PaintBackBuffer(&buf);
    }
    const int64_t after = RssKiB();
    return static_cast<int>(after - before);
  }
}

int PeerMemory(int argc, char** argv) {
  // Works because main forks before it creates an application, so this child starts without one.
  QApplication app(argc, argv);
  const int64_t before = RssKiB();
  auto* model = new QStandardItemModel();
  auto* view = new QListView();
  view->setViewMode(QListView::IconMode);
  view->setIconSize(QSize(kCell, kCell));
  view->setGridSize(QSize(kCell + 4, kCell + 8));
  view->resize(kW, kH);
  TPxBitmap b;
  for (int i = 0; i < 10000; ++i) {
    DistinctThumb(b, i);
    QImage img(150, 100, QImage::Format_RGB888);
    // Copied row by row because QImage pads its rows to four bytes: 450 bytes of pixels take 452.
    for (int y = 0; y < 100; ++y) std::memcpy(img.scanLine(y), b.ScanLine(y), 450);
    auto* item = new QStandardItem(QString::number(i));
    item->setIcon(QIcon(QPixmap::fromImage(img)));
    model->appendRow(item);
  }
  view->setModel(model);
  QImage out(kW, kH, QImage::Format_RGB32);
  for (int y = 0; y <= view->verticalScrollBar()->maximum(); y += kH) {
    view->verticalScrollBar()->setValue(y);
    QPainter p(&out);
    view->render(&p);
  }
  const int64_t after = RssKiB();
  return static_cast<int>(after - before);
}

// Sorts its own copy, so the caller's frame order is kept. The index is rounded down: with 11
// values 0.95 * 10 = 9.5 picks index 9, the second largest. An empty list gives 0.
double P95(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(0.95 * (v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  // The final 0 keeps a platform already set in the environment. It has to come before any
  // application is created, the children's included.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Memory first, each side in a process of its own.
  const int64_t oursKiB = InChild(argc, argv, OursMemory);
  const int64_t peerKiB = InChild(argc, argv, PeerMemory);
  std::printf("memory growth, 10000 items: ours %lld KiB, peer %lld KiB\n", static_cast<long long>(oursKiB),
              static_cast<long long>(peerKiB));
  // "memory" as the only argument measures the memory case alone.
  if (argc > 1 && std::string(argv[1]) == "memory") {
    // A failed child reports -1, and the peer's growth is the divisor, so it must be above zero.
    if (oursKiB >= 0 && peerKiB > 0)
      std::printf("RATIO mview_memory_10000_vs_qicons %.4f\n", static_cast<double>(oursKiB) / peerKiB);
    return 0;
  }

  // Initialized only after both memory children have run, so that they don't inherit an
  // application from this process.
  Application();
  InitViewModule();
  PxImagingInitialize();
  PxIOInitialize();
  PxFormatsInitialize();
  char tmpl[] = "/tmp/mview-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = std::string(tmpl) + "/";

  // The files: one 3-page G4 TIFF and one JPEG of the page, copied 150 times each.
  TPxBitmap page;
  MakeScannedPage(page, px1g);
  TMemoryStream doc;
  for (int k = 0; k < 3; ++k) {
    TPxIOParams p;
    p.BitsPerSample = 1;
    p.SamplesPerPixel = 1;
    p.TiffCompression = ioTIFF_G4FAX;
    p.SetDpiX(300);
    p.SetDpiY(300);
    p.SetImageIndex(k);
    // The same stream is rewound for each page; the flag below is false for page 0, which starts
    // the document, and true for pages 1 and 2.
    doc.SetPosition(0);
    TPxProgressRec rec;
    if (SaveTiff(doc, k > 0, &page, p, rec) == 0) return 1;
  }
  doc.SaveToFile(dir + "page.tif");
  TPxBitmap colour;
  MakeScannedPage(colour, px24RGB);
  {
    TImagoIO io;
    io.SetAttachedBitmap(&colour);
    io.SaveToFile(dir + "page.jpg");
  }
  std::vector<std::string> files;
  for (int i = 0; i < 150; ++i) {
    // The two kinds alternate (f0.tif, f0.jpg, f1.tif, ...), so each screen holds a mix of both.
    for (const char* ext : {".tif", ".jpg"}) {
      const std::string name = dir + "f" + std::to_string(i) + ext;
      std::system(("cp " + dir + "page" + ext + " " + name).c_str());
      files.push_back(name);
    }
  }

  TBitmap buf;
  int visible = 0;
  // First screen.
  {
    // The grid is built anew in every run, so creating it and adding the 300 names are part of the
    // measured time.
    auto ours = [&] {
      TImagoMView g;
      SetUpGrid(g);
      AddNamed(g, files);
      const bool ok = PaintUntilDisplayed(g, buf);
      visible = VisibleCount(g);
      return ok;
    };
    auto peer = [&] {
      TPeer p(files);
      // Loads as many items as our grid last showed, so both sides do the same number; 56 stands
      // in until a count exists.
      p.Load(0, visible > 0 ? visible : 56);
      const bool ok = p.Wait();
      QImage out(kW, kH, QImage::Format_RGB32);
      p.Render(out);
      return ok;
    };
    const TBenchPairs r = TimePairs(std::function<bool()>(ours), std::function<bool()>(peer), BenchPairCount(7));
    std::printf("first screen (%d cells): ours %.1f ms, peer %.1f ms\n", visible, r.OursMedian * 1e3,
                r.PeerMedian * 1e3);
    PrintRatio("mview_first_screen_vs_qlistview", r);
  }
  // All thumbnails, page by page to the end.
  auto oursAll = [&] {
    TImagoMView g;
    SetUpGrid(g);
    AddNamed(g, files);
    // The end is tested on the view's actual position after the page has been shown, so a last
    // partial page is still painted.
    for (int y = 0;; y += kH) {
      g.SetViewY(y);
      if (!PaintUntilDisplayed(g, buf)) return false;
      if (g.ViewY() >= g.MaxViewY()) break;
    }
    return true;
  };
  {
    auto peer = [&] {
      TPeer p(files);
      // Loads all 300 files at once without scrolling or painting.
      p.Load(0, static_cast<int>(files.size()));
      return p.Wait();
    };
    // Each side takes seconds (the peer decodes every page at full size): three pairs.
    const TBenchPairs r = TimePairs(std::function<bool()>(oursAll), std::function<bool()>(peer), 3);
    std::printf("all thumbnails: ours %.1f ms, peer %.1f ms\n", r.OursMedian * 1e3, r.PeerMedian * 1e3);
    PrintRatio("mview_all_vs_qlistview", r);
  }
  if (ToolAvailable("convert")) {
    const std::string out = dir + "out/";
    std::system(("mkdir -p " + out).c_str());
    // The cd makes ls print bare names, so f0.tif becomes out/f0.tif.png; keeping the old
    // extension stops f0.tif and f0.jpg from sharing one output. [0] takes only the first page of
    // a TIFF.
    const std::string cmd = "cd " + dir + " && ls f*.tif f*.jpg | xargs -P5 -I{} convert '{}[0]' -thumbnail " +
                            "150x150 " + out + "{}.png";
    auto peer = [&] { return std::system(cmd.c_str()) == 0; };
    const TBenchPairs r = TimePairs(std::function<bool()>(oursAll), std::function<bool()>(peer), 3);
    std::printf("all thumbnails: ours %.1f ms, convert %.1f ms\n", r.OursMedian * 1e3, r.PeerMedian * 1e3);
    PrintRatio("mview_all_vs_convert", r);
  }
  // Scrolling a row per frame over rendered cells.
  {
    TImagoMView g;
    SetUpGrid(g);
    AddNamed(g, files);
    g.KeepRange = 1000;  // every cell stays rendered for this case
    // An untimed pass through all pages, so that the loop after it times painting rather than
    // loading.
    for (int y = 0;; y += kH) {
      g.SetViewY(y);
      PaintUntilDisplayed(g, buf);
      if (g.ViewY() >= g.MaxViewY()) break;
    }
    std::vector<double> ours;
    QElapsedTimer t;
    // One step is 158 pixels, the cell plus the 8-pixel border, which equals the peer's grid
    // height. A MaxViewY of 3000 would give 19 frames, at 0 to 2844.
    for (int y = 0; y <= g.MaxViewY(); y += kCell + 8) {
      g.SetViewY(y);
      // Started after the scroll position is set, so a frame's time covers only the paint; the
      // peer loop does the same.
      t.start();
      g.PaintBackBuffer(&buf);
      ours.push_back(t.nsecsElapsed() / 1e6);
    }
    TPeer p(files);
    p.Load(0, static_cast<int>(files.size()));
    p.Wait();
    std::vector<double> peer;
    QImage out(kW, kH, QImage::Format_RGB32);
    for (int y = 0; y <= p.View.verticalScrollBar()->maximum(); y += kCell + 8) {
      p.View.verticalScrollBar()->setValue(y);
      t.start();
      p.Render(out);
      peer.push_back(t.nsecsElapsed() / 1e6);
    }
    const double a = P95(ours), b = P95(peer);
    std::printf("scroll p95: ours %.2f ms (goal <= 16), peer %.2f ms, %zu frames\n", a, b, ours.size());
    if (b > 0)
      std::printf("RATIO mview_scroll_p95_vs_qlistview %.4f\n", a / b);
    else
      std::printf("RATIO mview_scroll_p95_vs_qlistview n/a\n");
  }
  // Uses the figures the two child processes returned at the start.
  if (oursKiB >= 0 && peerKiB > 0)
    std::printf("RATIO mview_memory_10000_vs_qicons %.4f\n", static_cast<double>(oursKiB) / peerKiB);
  else
    std::printf("RATIO mview_memory_10000_vs_qicons n/a\n");
  std::system(("rm -rf " + dir).c_str());
  return 0;
}
