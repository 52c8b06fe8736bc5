#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "pdf/PdfFacade.h"
#include "pdf/PdfGhostScript.h"
#include "pdf/PdfObjects.h"
#include "tools/pxtool/PxtoolArgs.h"
#include "tools/pxtool/PxtoolCommands.h"

// Page count and page sizes of an existing PDF through the direct-access
// reader: the count on the first line, then "WIDTH HEIGHT" in points per page.
int PxtoolPdfInfo(const std::vector<std::string>& args) {
  std::string file;
  std::optional<std::string> password;
  bool countOnly = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--password" && i + 1 < args.size()) password = args[++i];
    else if (args[i] == "--count") countOnly = true;
    else if (file.empty()) file = args[i];
    else file.clear(), i = args.size();
  }
  if (file.empty()) {
    std::fprintf(stderr, "usage: pxtool pdfinfo PDF [--password PW] [--count]\n");
    return 2;
  }
  TrEVEDododOVE pdf;
  std::string failure;
  const TDAHandle h = pdf.DAOpenFile(file, password, &failure);
  if (!h) {
    std::fprintf(stderr, "pxtool pdfinfo: %s %s\n", file.c_str(), failure.c_str());
    return 1;
  }
  const int count = pdf.DAGetPageCount(h);
  const std::string fault = pdf.DAGetFault(h);
  if (count <= 0) {
    std::fprintf(stderr, "pxtool pdfinfo: %s has no page that can be read: %s\n", file.c_str(), fault.c_str());
    pdf.DACloseFile(h);
    return 1;
  }
  // A damaged file that could be read says what is wrong with it; the
  // count is what its page tree really holds.
  if (!fault.empty()) std::fprintf(stderr, "pxtool pdfinfo: %s is damaged: %s\n", file.c_str(), fault.c_str());
  std::printf("%d\n", count);
  std::string unknown;
  for (int p = 1; p <= count && !countOnly; ++p) {
    const TDAPageRef ref = pdf.DAFindPage(h, p);
    const double w = pdf.DAGetPageWidth(h, ref), ht = pdf.DAGetPageHeight(h, ref);
    // A page without a box that can be read has no size: never "0 0".
    if (w > 0 && ht > 0) {
      std::printf("%s %s\n", PdfNumberText(w, 4).c_str(), PdfNumberText(ht, 4).c_str());
    } else {
      std::printf("unknown\n");
      unknown += (unknown.empty() ? "" : ", ") + std::to_string(p);
    }
  }
  pdf.DACloseFile(h);
  if (!unknown.empty()) {
    std::fprintf(stderr, "pxtool pdfinfo: the size of page %s of %s cannot be read (it has no MediaBox of four numbers)\n",
                 unknown.c_str(), file.c_str());
    return 1;
  }
  return 0;
}

namespace {

std::atomic<int> gStopSignal{0};

// A stop (Ctrl-C, kill) ends the Ghostscript run, whose files are removed,
// before this process ends by the signal.
void StopPreview(int sig) {
  gStopSignal = sig;
  GhostScriptStopRequest() = true;
}

}  // namespace

// Page 1 (or --page N) of a PDF rendered to a PNG at 216 dpi (or --dpi D)
// through the Ghostscript binding; the library from --gs PATH or the
// system's default place.
int PxtoolPreview(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  std::string library = DefaultGhostScriptLibrary();
  int page = 1, dpi = 216;
  // Ghostscript's own limits: a page is drawn at 1 to 9600 dpi.
  constexpr long kMaxDpi = 9600, kMaxPage = 1000000;
  for (size_t i = 0; i < args.size(); ++i) {
    long v = 0;
    if (args[i] == "--gs" && i + 1 < args.size()) {
      library = args[++i];
    } else if (args[i] == "--page" && i + 1 < args.size()) {
      if (!PxtoolWholeNumber(args[++i], 1, kMaxPage, v)) return PxtoolBadWhole("preview", "--page", args[i], 1, kMaxPage);
      page = static_cast<int>(v);
    } else if (args[i] == "--dpi" && i + 1 < args.size()) {
      if (!PxtoolWholeNumber(args[++i], 1, kMaxDpi, v)) return PxtoolBadWhole("preview", "--dpi", args[i], 1, kMaxDpi);
      dpi = static_cast<int>(v);
    } else if (args[i].size() > 2 && args[i].rfind("--", 0) == 0) {
      std::fprintf(stderr, "pxtool preview: unknown option %s (or its value is missing)\n", args[i].c_str());
      return 2;
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2) {
    std::fprintf(stderr, "usage: pxtool preview PDF OUT.png [--gs LIBRARY] [--page N (from 1)] [--dpi D]\n");
    return 2;
  }
  TrEVEDododOVE pdf;
  // A page past the end is refused with the count, as in every command.
  if (page > 1) {
    std::string failure;
    if (const TDAHandle h = pdf.DAOpenFile(files[0], std::nullopt, &failure)) {
      const int count = pdf.DAGetPageCount(h);
      pdf.DACloseFile(h);
      if (count > 0 && page > count) {
        PxtoolPastTheEnd("preview", "--page", page, files[0], count, false);
        return 2;
      }
    }
  }
  if (!pdf.GhostScriptInit(library)) {
    std::fprintf(stderr, "pxtool preview: %s is not a usable Ghostscript library\n", library.c_str());
    return 1;
  }
  struct sigaction stop {};
  stop.sa_handler = &StopPreview;
  sigemptyset(&stop.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &stop, nullptr);
  const int drawn = pdf.GhostScriptGetPagePreview(files[0], files[1], gsdPng, dpi, page);
  if (const int sig = gStopSignal.load()) {
    if (drawn) std::remove(files[1].c_str());
    std::fprintf(stderr, "pxtool preview: stopped; nothing was written\n");
    ::signal(sig, SIG_DFL);
    ::raise(sig);
    return 1;
  }
  if (!drawn) {
    const std::string why = pdf.PreviewFailure();
    if (why.empty())
      std::fprintf(stderr, "pxtool preview: Ghostscript could not render page %d of %s\n", page, files[0].c_str());
    else
      std::fprintf(stderr, "pxtool preview: page %d of %s was not drawn: %s\n", page, files[0].c_str(), why.c_str());
    return 1;
  }
  return 0;
}
