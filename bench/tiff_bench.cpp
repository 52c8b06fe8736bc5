// Multi-page TIFF documents, timed as whole processes on the same files:
//   tiff_write_50_g4_a4_vs_tiffcp   50 bilevel 300-dpi A4 pages (uncompressed
//                                   input) into one G4 TIFF: `pxtool convert
//                                   --all-pages --compression G4FAX` against
//                                   `tiffcp -c g4`
//   tiff_read_50_g4_a4_vs_tiffcp    that G4 document decoded page by page into
//                                   an uncompressed one: pxtool against
//                                   `tiffcp -c none`
//   tiff_count_500_pages_vs_tiffinfo  the page count of a 500-page TIFF:
//                                   `pxtool info` against `tiffinfo`
// Ours and the peer run in turn; each ratio is the median of the pair ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchUtil.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxTiff.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxProgress.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxModule.h"
#include "platform/core/Streams.h"

namespace {
std::string Q(const std::string& s) { return "'" + s + "'"; }

// Ours and the peer in turn through the shared pair helper.
void Pair(const std::string& name, const std::string& ours, const std::string& peer, int rounds) {
  const TBenchPairs r = TimeCommandPairs(ours, peer, rounds);
  std::printf("%s: ours %.1f ms, peer %.1f ms\n", name.c_str(), r.OursMedian * 1e3, r.PeerMedian * 1e3);
  PrintRatio(name, r);
}

bool SaveDocument(const std::string& name, int pages, TPxBitmap& page, TPxTIFFCompression comp, bool vary) {
  TMemoryStream doc;
  for (int k = 0; k < pages; ++k) {
    if (vary) {
      // A band of inverted rows that moves from page to page.
      const int y0 = (k * 61) % (page.Height() - 40);
      for (int y = y0; y < y0 + 40; ++y)
        for (int i = 0; i < page.RowLength(); ++i) page.ScanLine(y)[i] = uint8_t(~page.ScanLine(y)[i]);
    }
    TPxIOParams p;
    p.BitsPerSample = 1;
    p.SamplesPerPixel = 1;
    p.TiffCompression = comp;
    p.SetDpiX(300);
    p.SetDpiY(300);
    p.SetImageIndex(k);
    doc.SetPosition(0);
    TPxProgressRec rec;
    if (SaveTiff(doc, k > 0, &page, p, rec) == 0 || rec.Aborted()) return false;
  }
  doc.SaveToFile(name);
  return true;
}
}  // namespace

int main() {
  for (const char* t : {"tiffcp", "tiffinfo"}) {
    if (!ToolAvailable(t)) {
      std::printf("missing tool %s; nothing measured\n", t);
      return 0;
    }
  }
  PxImagingInitialize();
  PxFormatsInitialize();
  char tmpl[] = "/tmp/tiff-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = std::string(tmpl) + "/";
  const std::string px = PxtoolBinary();

  TPxBitmap page;
  MakeScannedPage(page, px1g);
  const std::string plain = dir + "plain50.tif";
  if (!SaveDocument(plain, 50, page, ioTIFF_UNCOMPRESSED, true)) return 1;
  TPxBitmap small(200, 100, px1g);
  const std::string many = dir + "pages500.tif";
  if (!SaveDocument(many, 500, small, ioTIFF_G4FAX, false)) return 1;
  const std::string g4 = dir + "g4.tif";
  if (TimeCommand("tiffcp -c g4 " + Q(plain) + " " + Q(g4)) < 0) return 1;

  const int rounds = 5;
  Pair("tiff_write_50_g4_a4_vs_tiffcp",
       Q(px) + " convert " + Q(plain) + " " + Q(dir + "ours_g4.tif") + " --all-pages --compression G4FAX",
       "tiffcp -c g4 " + Q(plain) + " " + Q(dir + "peer_g4.tif"), rounds);
  Pair("tiff_read_50_g4_a4_vs_tiffcp",
       Q(px) + " convert " + Q(g4) + " " + Q(dir + "ours_plain.tif") + " --all-pages --compression NONE",
       "tiffcp -c none " + Q(g4) + " " + Q(dir + "peer_plain.tif"), rounds);
  Pair("tiff_count_500_pages_vs_tiffinfo", Q(px) + " info " + Q(many), "tiffinfo " + Q(many), rounds);
  std::system(("rm -rf " + Q(dir)).c_str());
  PxImagingFinalize();
  return 0;
}
