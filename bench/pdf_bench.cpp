// Writing PDF files from TIFF pages, as the save road does, timed as whole
// processes: `pxtool pdf` against libtiff's tiff2pdf and img2pdf on the same
// pages, in interleaved pairs.
//   pdf_50_g4_letter_vs_tiff2pdf        50 bilevel 300-dpi Letter pages (G4)
//   pdf_50_g4_letter_vs_img2pdf         the same 50 pages
//   pdf_50_g4_letter_files_vs_tiff2pdf  the same pages as 50 single-page
//                                       files for pxtool (tiff2pdf takes one
//                                       file only)
//   pdf_10_rgb_lzw_vs_tiff2pdf_z        10 24-bit LZW pages, Flate in the PDF
// Every side reads the pages from one multi-page TIFF, except in the
// "files" case. Our save flushes the file to the disk before it replaces the
// target (the peers do not); a second line for the tiff2pdf cases takes
// that wait, as pxtool reports it, out of our side.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchUtil.h"

namespace {
std::string Q(const std::string& s) { return "'" + s + "'"; }

// Runs pxtool pdf with --report-sync: the wall-clock time and the fsync time
// it reports, or false when it fails.
bool RunOursReportingSync(const std::string& cmd, double& seconds, double& sync) {
  const auto t0 = std::chrono::steady_clock::now();
  FILE* p = popen((cmd + " --report-sync 2>/dev/null").c_str(), "r");
  if (!p) return false;
  char line[128];
  sync = 0;
  while (std::fgets(line, sizeof line, p)) std::sscanf(line, "fsync %lf", &sync);
  const int status = pclose(p);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return status == 0;
}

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
  // The G4 cases take a few tens of milliseconds a run: more pairs there, so
  // that the median holds on a busy machine.
  const int runs = 9, g4Runs = 15;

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

  // Ours against a peer command, keeping the fsync time of every run of ours:
  // the pairs as measured, and the same pairs with that time taken out of
  // each run of ours (the pair times are wall-clock times around each run;
  // the first run of each side was the warm-up).
  struct TSyncPairs {
    TBenchPairs All, NoSync;
    double SyncMedian = 0;
  };
  auto timeWithSync = [&](const std::string& oursCmd, const std::string& peerCmd, int pairs) {
    TSyncPairs r;
    std::vector<double> sync;
    r.All = TimePairs(
        std::function<bool()>([&] {
          double t = 0, s = 0;
          if (!RunOursReportingSync(oursCmd, t, s)) return false;
          sync.push_back(s);
          return true;
        }),
        std::function<bool()>([&] { return TimeCommand(peerCmd) >= 0; }), BenchPairCount(pairs));
    r.NoSync = r.All;
    if (r.All.Ok && sync.size() == r.All.OursTimes.size() + 1) {
      for (size_t i = 0; i < r.NoSync.OursTimes.size(); ++i) r.NoSync.OursTimes[i] -= sync[i + 1];
      SetPairRatios(r.NoSync);
    } else {
      r.NoSync.Ok = false;
    }
    r.SyncMedian = Median(sync);
    return r;
  };
  const std::string g4All = " " + Q(dir + "g4_all.tif");
  const std::string oursG4Cmd = Q(px) + " pdf " + Q(dir + "ours_g4.pdf") + g4All;
  const std::string tiff2pdfG4Cmd = "tiff2pdf -o " + Q(dir + "peer_g4.pdf") + g4All;
  const TSyncPairs g4 = timeWithSync(oursG4Cmd, tiff2pdfG4Cmd, g4Runs);
  const TBenchPairs img2pdf =
      ToolAvailable("img2pdf") ? TimeCommandPairs(oursG4Cmd, "img2pdf -o " + Q(dir + "img2pdf_g4.pdf") + g4All,
                                                  BenchPairCount(g4Runs))
                               : TBenchPairs{};
  const TSyncPairs g4Files =
      timeWithSync(Q(px) + " pdf " + Q(dir + "ours_g4_files.pdf") + g4list, tiff2pdfG4Cmd, g4Runs);
  const TSyncPairs rgb = timeWithSync(Q(px) + " pdf " + Q(dir + "ours_rgb.pdf") + " " + Q(dir + "rgb_all.tif"),
                                      "tiff2pdf -z -o " + Q(dir + "peer_rgb.pdf") + " " + Q(dir + "rgb_all.tif"), runs);

  std::printf("50 G4 Letter pages: pxtool pdf %.1f ms (fsync %.1f ms), tiff2pdf %.1f ms, img2pdf %.1f ms (medians)\n",
              g4.All.OursMedian * 1e3, g4.SyncMedian * 1e3, g4.All.PeerMedian * 1e3, img2pdf.PeerMedian * 1e3);
  std::printf("10 RGB LZW pages:   pxtool pdf %.1f ms (fsync %.1f ms), tiff2pdf -z %.1f ms (medians)\n",
              rgb.All.OursMedian * 1e3, rgb.SyncMedian * 1e3, rgb.All.PeerMedian * 1e3);
  PrintRatio("pdf_50_g4_letter_vs_tiff2pdf", g4.All);
  PrintRatio("pdf_50_g4_letter_vs_tiff2pdf_without_fsync", g4.NoSync);
  PrintRatio("pdf_50_g4_letter_vs_img2pdf", img2pdf);
  PrintRatio("pdf_50_g4_letter_files_vs_tiff2pdf", g4Files.All);
  PrintRatio("pdf_50_g4_letter_files_vs_tiff2pdf_without_fsync", g4Files.NoSync);
  PrintRatio("pdf_10_rgb_lzw_vs_tiff2pdf_z", rgb.All);
  PrintRatio("pdf_10_rgb_lzw_vs_tiff2pdf_z_without_fsync", rgb.NoSync);
  std::system(("rm -rf " + Q(dir)).c_str());
  return 0;
}
