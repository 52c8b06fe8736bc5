// The open dialog's PDF preview while a worker thread renders PDF pages
// through the same PDF services, as the listing's worker does: every render
// on both threads succeeds (Ghostscript's one instance is never entered
// twice), the two never render at once, and no temporary name is handed out
// twice. (Under ThreadSanitizer the file dialog's own pooled Qt threads and
// Ghostscript's internal locks report, so the test runs with the sanitized
// build only.)
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/model/PxFileBuffer.h"
#include "imaging/views/PxImageDialogs.h"
#include "imaging/views/PxViewModule.h"
#include "pdf/PdfFacade.h"
#include "pdf/PdfGhostScript.h"
#include "platform/core/UiQueue.h"
#include "platform/gui/Application.h"
#include "tests/common/TestUtil.h"

namespace {

// Counts the renders running at once; both threads mark their renders.
struct TRenderGate {
  std::atomic<int> Running{0}, MaxRunning{0};
  std::mutex NamesLock;
  std::vector<std::string> Names;
  void Enter() {
    const int now = ++Running;
    int seen = MaxRunning.load();
    while (now > seen && !MaxRunning.compare_exchange_weak(seen, now)) {
    }
  }
  void Leave(const std::string& name) {
    --Running;
    std::lock_guard<std::mutex> g(NamesLock);
    Names.push_back(name);
  }
};

// The dialog's services, marking each render inside the process-wide PDF
// lock the services take themselves (the lock is re-entrant).
class TMarkedServices : public TPxPdfPreviewServices {
public:
  TMarkedServices(TPxPdfPreviewServices& inner, TRenderGate& gate) : FInner(inner), FGate(gate) {}
  bool PageInfo(const std::string& fileName, double& width, double& height, int& pages) override {
    return FInner.PageInfo(fileName, width, height, pages);
  }
  std::string RenderFirstPage(const std::string& fileName, int dpi) override {
    std::lock_guard<std::recursive_mutex> lock(PdfServiceLock());
    FGate.Enter();
    const std::string png = FInner.RenderFirstPage(fileName, dpi);
    FGate.Leave(png);
    ++Renders;
    if (!png.empty()) ++Rendered;
    return png;
  }
  int Renders = 0, Rendered = 0;

private:
  TPxPdfPreviewServices& FInner;
  TRenderGate& FGate;
};

}  // namespace

TEST(PdfPreviewThreads, WorkerRendersWhileTheDialogPreviews) {
  REQUIRE_TOOL("gs");
  TTempDir dir;
  const std::string a = dir.File("a.pdf"), b = dir.File("b.pdf");
  const std::string gs = "gs -q -dNOPAUSE -dBATCH -dSAFER -sPAPERSIZE=a6 -sDEVICE=pdfwrite -o ";
  ASSERT_EQ(RunCommand(gs + a + " -c 'newpath 20 20 moveto 200 200 lineto stroke showpage' >/dev/null 2>&1"), 0);
  ASSERT_EQ(RunCommand(gs + b + " -c '1 1 3 { pop 10 10 100 100 rectfill showpage } for' >/dev/null 2>&1"), 0);
  Application();
  InitViewModule();
  PxFormatsInitialize();
  TrEVEDododOVE facade;
  if (facade.GhostScriptInit(DefaultGhostScriptLibrary()) != 1) GTEST_SKIP() << "no Ghostscript library";
  TempFolderOverride = dir.Path();
  TRenderGate gate;
  auto services = MakeFacadePdfPreviewServices(facade);
  TMarkedServices marked(*services, gate);
  SetPdfPreviewServices(&marked);

  std::atomic<bool> stop{false};
  std::atomic<int> workerRenders{0}, workerFailures{0};
  std::thread worker([&] {
    while (!stop) {
      {
        std::lock_guard<std::recursive_mutex> lock(PdfServiceLock());
        gate.Enter();
        const std::string png = MakeCountedTempFile("QuilletTmp", ".png");
        const bool ok =
            !png.empty() && facade.GhostScriptGetPagePreview(workerRenders % 2 ? b : a, png, 1, 36, 1) == 1;
        gate.Leave(png);
        ++workerRenders;
        if (!ok) ++workerFailures;
      }
      // Between pages the worker lets others take the lock, as the listing does.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  {
    TOpenImagoDialog d;
    d.Open();
    for (int i = 0; i < 8; ++i) {
      EXPECT_TRUE(d.PreviewFile(i % 2 ? b : a)) << i;
      Application()->ProcessMessages();
      ProcessPostedTasks();
    }
    d.Finish(false);
  }
  // Let the worker take a few more turns, then stop it.
  QElapsedTimer t;
  t.start();
  while (workerRenders < 4 && t.elapsed() < kHangMs) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  worker.join();
  SetPdfPreviewServices(nullptr);
  TempFolderOverride.clear();

  EXPECT_EQ(marked.Renders, 8);
  EXPECT_EQ(marked.Rendered, 8);
  EXPECT_GE(workerRenders.load(), 4);
  EXPECT_EQ(workerFailures.load(), 0);
  EXPECT_EQ(gate.MaxRunning.load(), 1);
  std::set<std::string> unique;
  for (const std::string& n : gate.Names) {
    ASSERT_FALSE(n.empty());
    EXPECT_TRUE(unique.insert(n).second) << "name handed out twice: " << n;
  }
}
