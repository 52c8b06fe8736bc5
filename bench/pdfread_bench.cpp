// Reading existing PDF files: page counts through the direct-access reader
// and page-1 previews through the Ghostscript binding, each against outside
// tools on the same files, ours and the peer in turn, the median of the
// pair ratios.
//   pdfcount_200_files_vs_qpdf          200 PDFs of 1 to 500 pages (plain,
//                                       object streams, linearized), page
//                                       count in process against
//                                       `qpdf --show-npages` on each file
//   pdfcount_200_files_pxtool_vs_qpdf   the same, `pxtool pdfinfo --count`
//                                       as a process per file
//   preview_page1_50p_vs_gs             page 1 of a 50-page PDF to PNG at
//                                       216 dpi in process against the gs
//                                       command line with the same switches
//   preview_page1_50p_pxtool_vs_gs      the same through `pxtool preview`
//   preview_page1_50p_vs_pdftoppm       in process against
//                                       `pdftoppm -r 216 -png -f 1 -l 1`
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchUtil.h"
#include "pdf/PdfFacade.h"
#include "pdf/PdfGhostScript.h"
#include "platform/core/Files.h"

namespace {
std::string Q(const std::string& s) { return "'" + s + "'"; }

bool Sh(const std::string& cmd) {
  if (std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0) return true;
  std::fprintf(stderr, "failed: %s\n", cmd.c_str());
  return false;
}

double Seconds(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Ours and the peer in turn, `pairs` times; prints both medians and the
// median of the pair ratios.
void Compare(const std::string& name, int pairs, const std::function<void()>& ours,
             const std::function<void()>& peer) {
  std::vector<double> ratios, a, b;
  for (int i = 0; i < pairs; ++i) {
    const double x = Seconds(ours);
    const double y = Seconds(peer);
    a.push_back(x);
    b.push_back(y);
    ratios.push_back(x / y);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("%-36s ours %.4f s  peer %.4f s\n", name.c_str(), median(a), median(b));
  std::printf("RATIO %s %.4f\n", name.c_str(), median(ratios));
}
}  // namespace

int main() {
  // The preview worker of this build (QuilletPreview beside Quillet), which
  // the facade and pxtool (run from other folders of the build) look for.
  setenv("QUILLET_PREVIEW", QUILLET_BINARY_DIR "/app/QuilletPreview", 0);
  for (const char* t : {"gs", "qpdf", "pdftoppm"}) {
    if (!ToolAvailable(t)) {
      std::printf("missing tool %s; nothing measured\n", t);
      return 0;
    }
  }
  const std::string library = DefaultGhostScriptLibrary();
  if (!FileExists(library)) {
    std::printf("no Ghostscript library at %s; nothing measured\n", library.c_str());
    return 0;
  }
  char tmpl[] = "/tmp/pdfread-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = std::string(tmpl) + "/";
  const std::string px = PxtoolBinary();

  // A 500-page source with a line of text per page, cut into 200 files.
  {
    std::ofstream ps(dir + "src.ps");
    ps << "/Helvetica findfont 14 scalefont setfont\n";
    for (int p = 1; p <= 500; ++p)
      ps << "72 720 moveto (Page " << p << " of a filed letter, scanned and sorted.) show showpage\n";
  }
  if (!Sh("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o " + Q(dir + "src.pdf") + " " + Q(dir + "src.ps")))
    return 1;
  std::vector<std::string> files;
  for (int i = 0; i < 200; ++i) {
    const int pages = 1 + i * 499 / 199;
    const std::string f = dir + "f" + std::to_string(i) + ".pdf";
    std::string shape;
    if (i % 4 == 1) shape = " --object-streams=generate";
    if (i % 4 == 2) shape = " --linearize";
    if (!Sh("qpdf --empty --pages " + Q(dir + "src.pdf") + " 1-" + std::to_string(pages) + " --" + shape + " " + Q(f)))
      return 1;
    files.push_back(f);
  }

  int64_t total = 0;
  const int pairs = 5;
  Compare(
      "pdfcount_200_files_vs_qpdf", pairs,
      [&] {
        TrEVEDododOVE pdf;
        for (const auto& f : files) {
          const TDAHandle h = pdf.DAOpenFile(f);
          total += pdf.DAGetPageCount(h);
          pdf.DACloseFile(h);
        }
      },
      [&] {
        for (const auto& f : files) Sh("qpdf --show-npages " + Q(f));
      });
  std::printf("pages counted per run: %lld\n", static_cast<long long>(total / pairs));
  Compare(
      "pdfcount_200_files_pxtool_vs_qpdf", 3,
      [&] {
        for (const auto& f : files) Sh(Q(px) + " pdfinfo --count " + Q(f));
      },
      [&] {
        for (const auto& f : files) Sh("qpdf --show-npages " + Q(f));
      });

  // Page 1 of a 50-page file at 216 dpi.
  const std::string fifty = dir + "fifty.pdf";
  if (!Sh("qpdf --empty --pages " + Q(dir + "src.pdf") + " 1-50 -- " + Q(fifty))) return 1;
  TrEVEDododOVE facade;
  if (!facade.GhostScriptInit(library)) {
    std::printf("Ghostscript library did not load; nothing measured\n");
    return 0;
  }
  const std::string ours = dir + "ours.png";
  const std::string gsCommand = "gs -q -dNOPAUSE -dBATCH -dSAFER -dTextAlphaBits=4 -dGraphicsAlphaBits=4 "
                                "-sDEVICE=png16m -r216 -dFirstPage=1 -dLastPage=1 -sOutputFile=" +
                                Q(dir + "gs.png") + " " + Q(fifty);
  Compare(
      "preview_page1_50p_vs_gs", pairs, [&] { facade.GhostScriptGetPagePreview(fifty, ours, gsdPng, 216, 1); },
      [&] { Sh(gsCommand); });
  Compare(
      "preview_page1_50p_pxtool_vs_gs", pairs,
      [&] { Sh(Q(px) + " preview " + Q(fifty) + " " + Q(dir + "px.png") + " --gs " + Q(library)); },
      [&] { Sh(gsCommand); });
  Compare(
      "preview_page1_50p_vs_pdftoppm", pairs, [&] { facade.GhostScriptGetPagePreview(fifty, ours, gsdPng, 216, 1); },
      [&] { Sh("pdftoppm -r 216 -png -f 1 -l 1 " + Q(fifty) + " " + Q(dir + "pp")); });

  Sh("rm -rf " + Q(dir));
  return 0;
}
