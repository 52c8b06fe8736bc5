// Document workflow benchmark, on the main window offscreen:
//
//   workflow_list_300_tiffs_vs_libtiff   list a folder of 300 three-page TIFFs
//                                        until every caption shows its count;
//                                        peer: libtiff counting the pages of the
//                                        same files in one process
//   workflow_rotate_50_vs_mogrify        Rotate Right on 50 selected 300-dpi
//                                        bilevel A4 pages (load, turn, write the
//                                        ZIP TIFF); peer: `mogrify -rotate 90
//                                        -compress zip` on copies of the files
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/MainForm.h"
#include "app/QuilletUtils.h"
#include "bench/BenchUtil.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxModule.h"
#include "platform/core/Sync.h"
#include "platform/gui/Application.h"

namespace {

bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Pages of every TIFF of the folder, the way a libtiff program counts them.
int LibtiffCount(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return -1;
  int total = 0;
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  while (dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n.size() < 4 || n.compare(n.size() - 4, 4, ".tif") != 0) continue;
    TIFF* t = TIFFOpen((dir + n).c_str(), "r");
    if (!t) continue;
    total += TIFFNumberOfDirectories(t);
    TIFFClose(t);
  }
  ::closedir(d);
  return total;
}

}  // namespace

int main() {
  char root[] = "/tmp/quillet-workflow-bench-XXXXXX";
  if (!::mkdtemp(root)) return 1;
  const std::string r = std::string(root) + "/";
  for (const char* sub : {"config", "cache", "state", "home", "list", "rot", "peer"}) ::mkdir((r + sub).c_str(), 0700);
  setenv("HOME", (r + "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (r + "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (r + "cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (r + "state").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  MarkMainThread();
  PxImagingInitialize();
  Application();
  PxFormatsInitialize();

  // 300 three-page TIFFs (small gray pages: the listing reads headers only).
  const std::string list = r + "list/";
  bool listOk = Sh("convert -size 300x200 xc:gray60 -depth 8 " + r + "a.tif") &&
                Sh("tiffcp " + r + "a.tif " + r + "a.tif " + r + "a.tif " + r + "three.tif");
  for (int i = 0; listOk && i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "doc%03d.tif", i);
    listOk = Sh("cp " + r + "three.tif " + list + name);
  }

  // 50 bilevel A4 pages at 300 dpi, G4.
  const std::string rot = r + "rot/", peer = r + "peer/";
  bool rotOk = ToolAvailable("mogrify");
  if (rotOk) {
    TPxBitmap page;
    MakeScannedPage(page, px1g);
    TImagoIO io;
    io.SetAttachedBitmap(&page);
    io.Params().TiffCompression = ioTIFF_G4FAX;
    io.Params().SetDpiX(300);
    io.Params().SetDpiY(300);
    io.SaveToFile(r + "page.tif");
    rotOk = io.Aborting() == 0;
    for (int i = 0; rotOk && i < 50; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "p%02d.tif", i);
      rotOk = Sh("cp " + r + "page.tif " + rot + name) && Sh("cp " + r + "page.tif " + peer + name);
    }
  }

  // The start-up's Ghostscript message (none is configured here) is not shown.
  SetErrorBoxSink([](const std::string&) {});
  TForm1 form;
  form.resize(1280, 1024);
  form.FirstActivationDone = true;

  if (listOk) {
    const TBenchPairs p = TimePairs(
        std::function<bool()>([&] {
          form.ForceRelist = true;
          form.ShellTreeView1Change(list, false);
          if (form.ImagoMView1->ImageCount() != 300) return false;
          for (int i = 0; i < 300; ++i)
            if (form.ImagoMView1->GetBottomText(i)->Caption().find(" (3)") == std::string::npos) return false;
          return true;
        }),
        std::function<bool()>([&] { return LibtiffCount(list) == 900; }), BenchPairCount(9));
    PrintRatio("workflow_list_300_tiffs_vs_libtiff", p);
  } else {
    PrintRatio("workflow_list_300_tiffs_vs_libtiff", TBenchPairs{});
  }

  if (rotOk) {
    form.ForceRelist = true;
    form.ShellTreeView1Change(rot, false);
    TImagoMView* S = form.ImagoMView1;
    const bool listed = S->ImageCount() == 50 && form.CurrentGrid == S;
    const TBenchPairs p = TimePairs(
        std::function<bool()>([&] {
          if (!listed) return false;
          S->SelectAll();
          form.RotatePages(270);
          return S->GetImageFileName(49).find("QuilletTmp") != std::string::npos;
        }),
        std::function<bool()>([&] { return Sh("mogrify -rotate 90 -compress zip " + peer + "*.tif"); }),
        BenchPairCount(7));
    PrintRatio("workflow_rotate_50_vs_mogrify", p);
  } else {
    PrintRatio("workflow_rotate_50_vs_mogrify", TBenchPairs{});
  }
  Sh("rm -rf " + std::string(root));
  return 0;
}
