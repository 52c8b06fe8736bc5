// The Target's save roads on 50 bilevel A4 300-dpi pages (an offscreen
// Target grid, as the main window saves it):
//
//   targetsave_50_g4_tiff_vs_tiffcp   Save Target as one G4 TIFF, against
//                                     `tiffcp -c g4` joining the 50 pages
//   targetsave_50_pdf_vs_tiff2pdf     Save Target as one PDF, against
//                                     `tiffcp -c g4` then `tiff2pdf`
#include <unistd.h>

#include <QMainWindow>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/RegForm.h"
#include "app/TargetSaving.h"
#include "bench/BenchUtil.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxTiff.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxModule.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoMView.h"
#include "imaging/views/ImagoVect.h"
#include "pdf/PdfFacade.h"
#include "platform/core/Streams.h"
#include "platform/gui/Application.h"

int main() {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  Application();
  PxImagingInitialize();
  PxFormatsInitialize();
  if (!ToolAvailable("tiffcp") || !ToolAvailable("tiff2pdf")) {
    std::printf("RATIO targetsave_50_g4_tiff_vs_tiffcp n/a\nRATIO targetsave_50_pdf_vs_tiff2pdf n/a\n");
    return 0;
  }
  char tmpl[] = "/tmp/targetsavebenchXXXXXX";
  const std::string dir = std::string(mkdtemp(tmpl)) + "/";
  TPxBitmap page;
  MakeScannedPage(page, px1g);
  // The pages as single-page files (the peer's input) and as Target items
  // read from them (as pages dragged in from the folder are).
  QMainWindow owner;
  std::function<void(bool&)> closeQuery;
  TRegForm reg(&owner, &closeQuery);
  TrEVEDododOVE pdf;
  auto* work = new TImagoVect(&owner);
  auto* target = new TImagoMView(&owner);
  target->ThreadPoolSize = 0;
  std::string inputs;
  for (int i = 0; i < 50; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%02d.tif", i);
    const std::string file = dir + name;
    {
      TFileStream f(file, fmCreate);
      TPxIOParams p;
      p.BitsPerSample = 1;
      p.SamplesPerPixel = 1;
      p.TiffCompression = ioTIFF_G4FAX;
      p.SetDpiX(300);
      p.SetDpiY(300);
      TPxProgressRec rec;
      SaveTiff(f, false, &page, p, rec);
    }
    inputs += " " + file;
    const int item = target->AppendImage();
    target->SetImageFileName(item, file);
    target->GetMIO()->GetParams(item)->SetDpiX(300);
    target->GetMIO()->GetParams(item)->SetDpiY(300);
  }
  TTargetSaving saver(reg, pdf, target, work);
  PrintRatio("targetsave_50_g4_tiff_vs_tiffcp",
             TimePairs(std::function<bool()>([&] { return saver.SaveTiff(dir + "ours.tif"); }),
                       std::function<bool()>(
                           [&] { return std::system(("tiffcp -c g4" + inputs + " " + dir + "peer.tif").c_str()) == 0; }),
                       5));
  PrintRatio("targetsave_50_pdf_vs_tiff2pdf",
             TimePairs(std::function<bool()>([&] { return saver.MakePDF(dir + "ours.pdf"); }),
                       std::function<bool()>([&] {
                         return std::system(("tiffcp -c g4" + inputs + " " + dir + "peer2.tif && tiff2pdf -o " + dir +
                                             "peer.pdf " + dir + "peer2.tif")
                                                .c_str()) == 0;
                       }),
                       5));
  return std::system(("rm -rf " + dir).c_str()) == 0 ? 0 : 1;
}
