// Writing PDF files from TIFF pages, as the save road does, timed as whole
// processes: `pxtool pdf` against libtiff's tiff2pdf and img2pdf on the same
// pages, best of several runs each.
//   pdf_50_g4_letter_vs_tiff2pdf   50 bilevel 300-dpi Letter pages (G4)
//   pdf_50_g4_letter_vs_img2pdf    the same 50 pages
//   pdf_10_rgb_lzw_vs_tiff2pdf_z   10 24-bit LZW pages, Flate in the PDF
// tiff2pdf reads the pages as one multi-page TIFF; pxtool and img2pdf get
// the single-page files.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchUtil.h"

namespace {
std::string Q(const std::string& s) { return "'" + s + "'"; }

bool Sh(const std::string& cmd) {
  if (std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0) return true;
  std::fprintf(stderr, "failed: %s\n", cmd.c_str());
  return false;
}
}  // namespace

int main() {
  for (const char* t : {"pbmtext", "pamscale", "pnmpad", "pnmtotiff", "tiffcp", "tiff2pdf", "convert"}) {
    if (!ToolAvailable(t)) {
      std::printf("missing tool %s; nothing measured\n", t);
      return 0;
    }
  }
  char tmpl[] = "/tmp/pdf-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = std::string(tmpl) + "/";
  const std::string px = PxtoolBinary();
  const int runs = 5;

  // 50 text-like Letter pages at 300 dpi, each G4 in one strip.
  std::string g4list;
  for (int i = 1; i <= 50; ++i) {
    const std::string page = dir + "g4_" + std::to_string(i) + ".tif";
    std::string text;
    for (int line = 0; line < 40; ++line) {
      text += "Page ";
      text += std::to_string(i);
      text += " line ";
      text += std::to_string(line);
      text += " The quick brown fox jumps over the lazy dog 0123456789\\n";
    }
    // pbmtext draws at about 8 pixels per character; scale up to 300 dpi text size.
    const std::string cmd = "printf '" + text + "' | pbmtext | pamscale -nomix -xsize 2200 -ysize 2900 | "
                            "pnmpad -white -left 175 -right 175 -top 200 -bottom 200 | "
                            "pnmtotiff -g4 -rowsperstrip 3300 -xresolution 300 -yresolution 300 > " + Q(page);
    if (!Sh(cmd)) return 1;
    g4list += ' ';
    g4list += Q(page);
  }
  if (!Sh("tiffcp" + g4list + " " + Q(dir + "g4_all.tif"))) return 1;

  // 10 colour pages (150 dpi Letter, 24-bit, LZW).
  const std::string rgb0 = dir + "rgb_0.tif";
  if (!Sh("convert -size 1275x1650 plasma:fractal -seed 3 -blur 0x2 -depth 8 -type TrueColor -density 150 "
          "-units PixelsPerInch -compress LZW " + Q(rgb0)))
    return 1;
  std::string rgblist;
  for (int i = 1; i <= 10; ++i) {
    const std::string page = dir + "rgb_" + std::to_string(i) + ".tif";
    if (!Sh("cp " + Q(rgb0) + " " + Q(page))) return 1;
    rgblist += ' ';
    rgblist += Q(page);
  }
  if (!Sh("tiffcp" + rgblist + " " + Q(dir + "rgb_all.tif"))) return 1;

  const double oursG4 = BestOfCommand(runs, Q(px) + " pdf " + Q(dir + "ours_g4.pdf") + g4list);
  const double tiff2pdfG4 = BestOfCommand(runs, "tiff2pdf -o " + Q(dir + "peer_g4.pdf") + " " + Q(dir + "g4_all.tif"));
  const double img2pdfG4 = ToolAvailable("img2pdf")
                               ? BestOfCommand(runs, "img2pdf -o " + Q(dir + "img2pdf_g4.pdf") + g4list)
                               : -1;
  const double oursRgb = BestOfCommand(runs, Q(px) + " pdf " + Q(dir + "ours_rgb.pdf") + rgblist);
  const double tiff2pdfRgb =
      BestOfCommand(runs, "tiff2pdf -z -o " + Q(dir + "peer_rgb.pdf") + " " + Q(dir + "rgb_all.tif"));

  std::printf("50 G4 Letter pages: pxtool pdf %.1f ms, tiff2pdf %.1f ms, img2pdf %.1f ms\n", oursG4 * 1e3,
              tiff2pdfG4 * 1e3, img2pdfG4 * 1e3);
  std::printf("10 RGB LZW pages:   pxtool pdf %.1f ms, tiff2pdf -z %.1f ms\n", oursRgb * 1e3, tiff2pdfRgb * 1e3);
  PrintRatio("pdf_50_g4_letter_vs_tiff2pdf", oursG4, tiff2pdfG4);
  PrintRatio("pdf_50_g4_letter_vs_img2pdf", oursG4, img2pdfG4);
  PrintRatio("pdf_10_rgb_lzw_vs_tiff2pdf_z", oursRgb, tiff2pdfRgb);
  std::system(("rm -rf " + Q(dir)).c_str());
  return 0;
}
