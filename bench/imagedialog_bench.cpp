// Open dialog benchmark: selecting a 300-dpi A4 page (a G4 TIFF and a colour
// JPEG) until the preview pane shows its picture and the labels, against
// QImageReader with a scaled size (in process) and ImageMagick
// `convert FILE -thumbnail 233x217 png:-` (a whole process).
//
//   opendialog_preview_g4_vs_qimagereader     the G4 TIFF
//   opendialog_preview_jpeg_vs_qimagereader   the JPEG
//   opendialog_preview_g4_vs_convert          the G4 TIFF against ImageMagick
//   opendialog_preview_jpeg_vs_convert        the JPEG against ImageMagick
#include <QApplication>
#include <QImage>
#include <QImageReader>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "bench/BenchUtil.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxModule.h"
#include "imaging/views/PxImageDialogs.h"
#include "imaging/views/PxViewModule.h"
#include "platform/core/UiQueue.h"
#include "platform/gui/Application.h"

namespace {

// Saves a bilevel and a colour page as files, opens one dialog, and times how long it takes to
// preview each file against two peers. The dialog is opened once and its pending events are
// drained before the first measurement, so the runs cover selecting a file and not showing the
// window. Both peers scale to the pane size given here. Our side is timed anew for each peer,
// which keeps every ratio made of runs taken side by side.
constexpr int kPaneW = 233, kPaneH = 217;

bool SavePage(TPxBitmap& page, const std::string& name, bool g4) {
  TImagoIO io;
  io.SetAttachedBitmap(&page);
  if (g4) io.Params().TiffCompression = ioTIFF_G4FAX;
  io.Params().JpegQuality = 80;
  io.Params().AssignDpiDirect(300, 300);
  io.SaveToFile(name);
  // Success needs both an unaborted save and a file on disk, so a missing fixture stops the
  // benchmark before anything is timed.
  return !io.Aborting() && std::filesystem::exists(name);
}

bool QtThumbnail(const std::string& name) {
  QImageReader reader(QString::fromStdString(name));
  const QSize full = reader.size();
  if (!full.isValid()) return false;
  // The scaled size is set before read, which lets a format handler shrink while decoding. A 2480
  // x 3508 page is limited by the height: 217 * 2480 / 3508 gives 153 x 217.
  reader.setScaledSize(full.scaled(kPaneW, kPaneH, Qt::KeepAspectRatio));
  const QImage img = reader.read();
  return !img.isNull();
}

}  // namespace

int main() {
  Application();
  InitViewModule();
  PxImagingInitialize();
  PxIOInitialize();
  PxFormatsInitialize();
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/quillet-dlgbench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  TPxBitmap bilevel, colour;
  MakeScannedPage(bilevel, px1g);
  MakeScannedPage(colour, px24RGB);
  const std::string g4 = dir + "/page.tif", jpeg = dir + "/page.jpg";
  if (!SavePage(bilevel, g4, true) || !SavePage(colour, jpeg, false)) {
    std::fprintf(stderr, "cannot write the fixtures\n");
    return 1;
  }

  TOpenImagoDialog dialog;
  dialog.Open();
  Application()->ProcessMessages();
  ProcessPostedTasks();
  using TSide = std::function<bool()>;
  auto ours = [&](const std::string& name) -> TSide {
    // The name is copied into the closure, while the dialog is shared by reference and must
    // outlive it. A run counts as good only if the preview succeeds and the first label has text.
    return [&dialog, name] { return dialog.PreviewFile(name) && !dialog.ShownInfo().PicLabel1.empty(); };
  };
  const bool haveConvert = ToolAvailable("convert");
  struct Case {
    const char* name;
    const std::string* file;
  } cases[] = {{"g4", &g4}, {"jpeg", &jpeg}};
  for (const Case& c : cases) {
    const std::string file = *c.file;
    const TBenchPairs qt = TimePairs(ours(file), TSide([file] { return QtThumbnail(file); }));
    std::printf("opendialog %s: ours %.2f ms, QImageReader %.2f ms\n", c.name, qt.OursMedian * 1e3,
                qt.PeerMedian * 1e3);
    PrintRatio(std::string("opendialog_preview_") + c.name + "_vs_qimagereader", qt);
    // Without convert this stays at its default value and is still passed to PrintRatio, so each
    // case keeps its line.
    TBenchPairs im;
    if (haveConvert) {
      const std::string cmd = "convert '" + file + "' -thumbnail " + std::to_string(kPaneW) + "x" +
                              std::to_string(kPaneH) + " png:- >/dev/null 2>&1";
      im = TimePairs(ours(file), TSide([cmd] { return std::system(cmd.c_str()) == 0; }));
      std::printf("opendialog %s: ours %.2f ms, convert %.2f ms\n", c.name, im.OursMedian * 1e3,
                  im.PeerMedian * 1e3);
    }
    PrintRatio(std::string("opendialog_preview_") + c.name + "_vs_convert", im);
  }
  dialog.Finish(false);
  // The error_code overload reports a failed removal here instead of throwing out of main.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
