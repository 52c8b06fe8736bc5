#include <cstdio>

#include "pdf/PdfFacade.h"
#include "platform/core/SafeFile.h"
#include "platform/core/Streams.h"
#include "tools/pxtool/PxtoolCommands.h"

// Builds a PDF through the facade the way the save road does: one page per
// input, each input a single-page TIFF handed over as it is, the page size
// following from the image's pixels and resolution (300 dpi when it has none).
// With --report-sync it prints "fsync SECONDS" afterwards: the time the save
// waited for the file to reach the disk.
int PxtoolPdf(const std::vector<std::string>& allArgs) {
  std::vector<std::string> args;
  bool reportSync = false;
  for (const std::string& a : allArgs) {
    if (a == "--report-sync") reportSync = true;
    else args.push_back(a);
  }
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: pxtool pdf OUT IN... [--report-sync]\n");
    return 2;
  }
  TrEVEDododOVE pdf;
  for (size_t i = 1; i < args.size(); ++i) {
    TMemoryStream page;
    try {
      page.LoadFromFile(args[i]);
    } catch (const Exception& e) {
      std::fprintf(stderr, "pxtool pdf: cannot read %s: %s\n", args[i].c_str(), e.what());
      return 1;
    }
    if (i == 1) {
      if (!pdf.NewDocument()) {
        std::fprintf(stderr, "pxtool pdf: cannot make a document\n");
        return 1;
      }
      pdf.SetOrigin(1);
      pdf.CompressImages(1);
    } else if (!pdf.NewPage()) {
      std::fprintf(stderr, "pxtool pdf: cannot add a page\n");
      return 1;
    }
    const int number = static_cast<int>(i);
    pdf.SelectPage(number);
    TPDFImage* image = pdf.AddImageFromStream(page, 1);
    if (!image) {
      std::fprintf(stderr, "pxtool pdf: %s holds no image the PDF engine can embed: %s\n", args[i].c_str(),
                   pdf.LastMessage().c_str());
      return 1;
    }
    // Resolution unit 1 is an aspect ratio, not a resolution (a JPEG's
    // density unit 0): the page is sized as one of unknown resolution.
    // Unit 3 counts dots per centimetre.
    const int unit = image->ResolutionUnit();
    const double scale = unit == 3 ? 2.54 : 1;
    const bool known = unit != 1;
    const double xdpi = known && image->XResolution() > 0 ? image->XResolution() * scale : 300;
    const double ydpi = known && image->YResolution() > 0 ? image->YResolution() * scale : 300;
    pdf.SetPageDimensions(image->Width() * 72.0 / xdpi, image->Height() * 72.0 / ydpi);
    pdf.SelectImage(image);
    pdf.DrawImage(0, 0, pdf.PageWidth(), pdf.PageHeight());
  }
  if (!pdf.SaveToFile(args[0])) {
    std::fprintf(stderr, "pxtool pdf: cannot write %s\n", args[0].c_str());
    return 1;
  }
  if (reportSync) std::printf("fsync %.6f\n", SafeFileSyncSeconds());
  return 0;
}
