// G4 and LZW coding of a 300-dpi A4 page (2480 x 3508), ours against
// libtiff linked in as the peer, both working on the same rows in memory.
// The bilevel page is a text page rendered by Ghostscript (a synthetic
// text-like page when gs is missing); the 24-bit page is a synthetic photo.
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchUtil.h"
#include "imaging/formats/PxCcitt.h"
#include "imaging/formats/PxTiffLzw.h"
#include "imaging/model/PxModule.h"
#include "platform/core/Streams.h"

namespace {

// Builds a bilevel page and a 24-bit page once, then runs G4 on the first and LZW on the second
// through both coders. The encode cases have to run before the decode cases, because what the last
// encode run leaves in the output streams, the strip offsets and the in-memory TIFF files is the
// input of the decode. The libtiff side goes through client callbacks on a byte vector, so neither
// side touches the disk while it is timed. Round-trip comparisons happen outside the timed runs.
constexpr int W = 2480, H = 3508;

// ---- pages

std::vector<uint8_t> RenderTextPage() {
  const std::string dir = std::string(QUILLET_BINARY_DIR) + "/bench";
  const std::string ps = dir + "/codec_bench_page.ps", pbm = dir + "/codec_bench_page.pbm";
  {
    // The inner scope closes the stream, which flushes the file before gs opens it.
    std::ofstream f(ps);
    // The loop shows 67 text lines, cycling through the four strings: counter 5 picks string 1 and
    // puts it at y = 780 - 55 = 725; the last, 66, lands at y = 54.
    f << "%!PS\n/Times-Roman findfont 10 scalefont setfont\n"
         "/lines [(The quick brown fox jumps over the lazy dog while the scanner hums along, 1234567890.)\n"
         "(Invoices, letters and forms pass through the feeder; every page is filed as one document.)\n"
         "(Pack my box with five dozen liquor jugs; how vexingly quick daft zebras jump!)\n"
         "(Sphinx of black quartz, judge my vow. Amazingly few discotheques provide jukeboxes.)] def\n"
         "/Helvetica-Bold findfont 16 scalefont setfont 60 800 moveto (Quarterly report: scanning and filing) show\n"
         "/Times-Roman findfont 10 scalefont setfont\n"
         "0 1 66 { dup 4 mod lines exch get exch 11 mul 780 exch sub 60 exch moveto show } for\n"
         "showpage\n";
  }
  const std::string cmd = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r300 -g" + std::to_string(W) + "x" +
                          std::to_string(H) + " -sOutputFile=" + pbm + " " + ps + " >/dev/null 2>&1";
  std::vector<uint8_t> page;
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream f(pbm, std::ios::binary);
    // Header tokens, skipping comment lines.
    auto token = [&f] {
      // A token that starts with # makes the rest of its line be dropped, then the next token is
      // tried. The test of t[0] runs only after a successful read, so t is not empty there.
      std::string t;
      while (f >> t && t[0] == '#') f.ignore(1 << 20, '\n');
      return t;
    };
    const std::string magic = token();
    const int w = std::atoi(token().c_str());
    const int h = std::atoi(token().c_str());
    // One whitespace byte stands between the height and the raster. Reading the number leaves it
    // in the stream, and keeping it would shift every row by a byte.
    f.get();
    if (magic == "P4" && w == W && h == H) {
      // Rows are padded to whole bytes: (2480 + 7) / 8 = 310 bytes, the same layout the synthetic
      // page and bwRow use.
      page.resize(size_t((W + 7) / 8) * H);
      f.read(reinterpret_cast<char*>(page.data()), std::streamsize(page.size()));
      // A short read empties the page again, so a truncated file falls through to the synthetic
      // page just as a failed gs run does.
      if (!f) page.clear();
    }
  }
  if (!page.empty()) return page;
  std::printf("gs unavailable: synthetic text page\n");
  // Zero bits are white and set bits black, as in a P4 file, so both kinds of page have the same
  // polarity.
  page.assign(size_t((W + 7) / 8) * H, 0);
  std::mt19937 rng(1);
  for (int line = 0; line < 70; ++line) {
    // The last line starts at 200 + 69 * 46 = 3374 and is 30 rows high, so it ends at 3404, inside
    // the 3508 rows.
    const int top = 200 + line * 46;
    // Glyph places are drawn once per text line and reused for its 30 rows. Strokes therefore line
    // up from row to row, which is what two-dimensional G4 coding profits from.
    std::vector<std::pair<int, int>> glyphs;
    for (int x = 250; x < W - 250;) {
      const int gw = 8 + int(rng() % 20);
      glyphs.push_back({x, gw});
      x += gw + 3 + (rng() % 6 == 0 ? 20 : 0);
    }
    // Each glyph box gets upright strokes 3 pixels wide every 7 columns and bars 3 rows high every
    // 11 rows. The leftmost pixel is the top bit: x = 250 sets mask 0x20 in byte 31.
    for (int y = top; y < top + 30; ++y)
      for (auto [x0, gw] : glyphs)
        for (int x = x0; x < x0 + gw; ++x)
          if (((x - x0) % 7 < 3) || ((y - top) % 11 < 3)) page[size_t(y) * ((W + 7) / 8) + x / 8] |= uint8_t(0x80 >> (x & 7));
  }
  return page;
}

std::vector<uint8_t> PhotoPage() {
  std::vector<uint8_t> p(size_t(W) * 3 * H);
  std::mt19937 rng(2);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // The shading value below stays between 0.05 and 0.95, so with the added steps and noise
      // every channel fits a byte.
      uint8_t* px = &p[(size_t(y) * W + x) * 3];
      // Smooth shading with texture in places and mild sensor noise.
      const double v = 0.5 + 0.25 * std::sin(x * 0.01) * std::cos(y * 0.013) + 0.2 * std::sin((x + y) * 0.002);
      // Noise of 0 to 3 goes only into 300-pixel cells on every third diagonal: x = 700, y = 400
      // gives 2 + 1 = 3 and is noisy. The other cells keep repeating values that LZW can code in
      // long strings.
      const int noise = (x / 300 + y / 300) % 3 == 0 ? int(rng() % 4) : 0;
      px[0] = uint8_t(std::clamp(v * 200 + noise, 0.0, 255.0));
      px[1] = uint8_t(std::clamp(v * 160 + (x >> 5) % 40 + noise, 0.0, 255.0));
      px[2] = uint8_t(std::clamp(v * 120 + (y >> 5) % 50 + noise, 0.0, 255.0));
    }
  return p;
}

// ---- libtiff in memory

struct TMemFile {
  std::vector<uint8_t> Data;
  toff_t Pos = 0;
};
tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t n) {
  auto* m = static_cast<TMemFile*>(h);
  // Reads near the end come back short: with 100 bytes of data and Pos at 90, a request for 20
  // gives 10. A position past the end gives 0, not a negative count.
  const tsize_t k = std::max<tsize_t>(0, std::min<tsize_t>(n, tsize_t(m->Data.size()) - tsize_t(m->Pos)));
  std::memcpy(buf, m->Data.data() + m->Pos, size_t(k));
  m->Pos += toff_t(k);
  return k;
}
tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t n) {
  auto* m = static_cast<TMemFile*>(h);
  // The vector grows only when a write passes its end. libtiff goes back to patch offsets in bytes
  // already written, and those writes must leave the size alone.
  if (m->Pos + toff_t(n) > m->Data.size()) m->Data.resize(size_t(m->Pos + toff_t(n)));
  std::memcpy(m->Data.data() + m->Pos, buf, size_t(n));
  m->Pos += toff_t(n);
  return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TMemFile*>(h);
  // toff_t is unsigned, but a backward offset still gives the right position because the addition
  // wraps around.
  m->Pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->Pos + off : m->Data.size() + off;
  return m->Pos;
}
// The caller owns the buffer, so closing releases nothing and the written bytes stay there for a
// later read.
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<TMemFile*>(h)->Data.size(); }
// Returning 0 tells libtiff that the file can't be mapped, which makes it fetch its data through
// MemRead.
int MemMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void MemUnmap(thandle_t, tdata_t, toff_t) {}

TIFF* OpenMem(TMemFile& m, const char* mode) {
  // The same object is written and later read many times, so each open has to start at byte 0. The
  // object must outlive the returned handle.
  m.Pos = 0;
  return TIFFClientOpen("mem", mode, &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

// Writes the page as strips of rowsPerStrip rows with the compression.
void TiffWrite(TMemFile& m, const std::vector<uint8_t>& page, int samples, int bits, int compression,
               int rowsPerStrip) {
  m.Data.clear();
  TIFF* t = OpenMem(m, "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, W);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, H);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  // MINISWHITE matches the page's bits, where 0 is white, so the rows go in without being
  // inverted.
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  const size_t rowBytes = size_t(W * samples * bits + 7) / 8;
  // With 16 rows per strip the page makes 219 full strips and a last one of 4 rows, which std::min
  // cuts to size; with H rows it is a single strip.
  for (int y = 0, s = 0; y < H; y += rowsPerStrip, ++s) {
    const int rows = std::min(rowsPerStrip, H - y);
    TIFFWriteEncodedStrip(t, s, const_cast<uint8_t*>(&page[rowBytes * y]), tmsize_t(rowBytes * rows));
  }
  // Closing writes the directory; until then the buffer is not a complete TIFF.
  TIFFClose(t);
}

size_t TiffReadAll(TMemFile& m, std::vector<uint8_t>& out) {
  TIFF* t = OpenMem(m, "r");
  const tstrip_t n = TIFFNumberOfStrips(t);
  size_t at = 0;
  for (tstrip_t s = 0; s < n; ++s) {
    // The caller sizes the output for the whole page, and each read is limited to the room left. A
    // strip that fails returns -1 and doesn't advance the offset, so the total comes out short.
    const tmsize_t got = TIFFReadEncodedStrip(t, s, out.data() + at, tmsize_t(out.size() - at));
    if (got > 0) at += size_t(got);
  }
  TIFFClose(t);
  return at;
}

}  // namespace

int main() {
  PxImagingInitialize();
  PxCcittInitialize();
  TIFFSetWarningHandler(nullptr);
  const size_t bwRow = (W + 7) / 8;
  const auto text = RenderTextPage();
  const auto photo = PhotoPage();

  // Each case runs ours and the peer in interleaved pairs, so that both see
  // the same machine load.
  auto pair = [](int runs, const std::function<void()>& ours, const std::function<void()>& peer) {
    return TimePairs(ours, peer, BenchPairCount(runs));
  };

  // ---- G4, one strip. A page takes a few milliseconds, so each timed run
  // codes it G4Rounds times on both sides: short runs are the noisiest.
  constexpr int G4Rounds = 4;
  auto rounds = [](const std::function<void()>& body) {
    // The body is captured by copy because the function object passed in is a temporary; what it
    // captured by reference are locals of main, which live on.
    return [body] {
      for (int i = 0; i < G4Rounds; ++i) body();
    };
  };
  TMemoryStream g4Out;
  TMemFile g4File;
  const TBenchPairs g4Enc = pair(
      15,
      rounds([&] {
        // Starting from an empty stream each round leaves exactly one coded page in it after the
        // last run.
        g4Out.SetSize(0);
        uint8_t error = 0;
        int bits = 0;
        uint8_t byte = 0;
        std::vector<uint8_t> ref;
        // The bound is y <= H on purpose: after the 3508 rows one more call passes a null row to
        // end the page. The reference row, pending bits and error carry over between calls, so
        // they are declared per page.
        for (int y = 0; y <= H; ++y)
          CcittEncodeG4Row(y < H ? &text[bwRow * y] : nullptr, W, g4Out, 1, error, ref, bits, byte);
      }),
      rounds([&] { TiffWrite(g4File, text, 1, 1, COMPRESSION_CCITTFAX4, H); }));
  const std::vector<uint8_t> g4(static_cast<uint8_t*>(g4Out.Memory()),
                                static_cast<uint8_t*>(g4Out.Memory()) + g4Out.Size());
  std::vector<uint8_t> decoded(bwRow * H), peerDecoded(bwRow * H);
  const TBenchPairs g4Dec = pair(
      15,
      rounds([&] {
        // G4 codes the first row against an imaginary white row. Our decoder's output has 1 for
        // white, hence 0xFF here.
        std::vector<uint8_t> ref(bwRow, 0xFF);
        int64_t pos = 0;
        for (int y = 0; y < H; ++y)
          pos = CcittDecode2DRow(&decoded[bwRow * y], g4.data(), int64_t(g4.size()), false, 1, pos, ref.data(), W);
      }),
      rounds([&] { TiffReadAll(g4File, peerDecoded); }));
  size_t mismatches = 0;
  // Our decoded bits are the inverse of libtiff's. The cast is needed because ~ works on int:
  // ~0x00 is -1, which would not equal 0xFF. The count is of bytes, not pixels.
  for (size_t i = 0; i < decoded.size(); ++i) mismatches += uint8_t(~decoded[i]) != peerDecoded[i];
  std::printf("G4 text page: ours %zu bytes, libtiff file %zu bytes; decode mismatches %zu\n", g4.size(),
              g4File.Data.size(), mismatches);
  // Medians are in seconds for G4Rounds pages: 0.020 s prints as 0.020 * 1e3 / 4 = 5 ms.
  std::printf("G4 encode ours %.2f ms, libtiff %.2f ms; decode ours %.2f ms, libtiff %.2f ms (medians, per page)\n",
              g4Enc.OursMedian * 1e3 / G4Rounds, g4Enc.PeerMedian * 1e3 / G4Rounds, g4Dec.OursMedian * 1e3 / G4Rounds,
              g4Dec.PeerMedian * 1e3 / G4Rounds);

  // ---- LZW, 24-bit, strips of 16 rows, into one reused output stream
  constexpr int RowsPerStrip = 16;
  const size_t rgbRow = size_t(W) * 3;
  TMemoryStream lzwOut;
  // Holds the start of every strip plus the end of the last, 221 entries for 220 strips, so strip
  // s spans entries s to s + 1.
  std::vector<int64_t> stripStart;
  TMemFile lzwFile;
  const TBenchPairs lzwEnc = pair(
      9,
      [&] {
        lzwOut.SetSize(0);
        stripStart.clear();
        for (int y = 0; y < H; y += RowsPerStrip) {
          stripStart.push_back(lzwOut.Position());
          // A null state begins a strip, and the same variable goes through all its rows, so no
          // strip depends on an earlier one.
          TPxTiffLzwEncodeState* state = nullptr;
          for (int r = y; r < std::min(y + RowsPerStrip, H); ++r)
            TiffLzwEncode(&photo[rgbRow * r], int(rgbRow), &lzwOut, state);
          // The closing call without data must come before the next Position is taken, or the
          // strip's end would be recorded too early.
          TiffLzwEncode(nullptr, 0, &lzwOut, state);
        }
        stripStart.push_back(lzwOut.Position());
      },
      [&] { TiffWrite(lzwFile, photo, 3, 8, COMPRESSION_LZW, RowsPerStrip); });
  std::vector<uint8_t> rgb(rgbRow * H), rgbPeer(rgbRow * H);
  // This points into the stream's own memory, so lzwOut must not be written to from here on.
  const auto* lzwData = static_cast<const uint8_t*>(lzwOut.Memory());
  const TBenchPairs lzwDec = pair(
      9,
      [&] {
        size_t at = 0;
        for (size_t s = 0; s + 1 < stripStart.size(); ++s) {
          TPxTiffLzwDecodeState* state = nullptr;
          // The second condition stops the last strip after its 4 rows, when the output is full.
          for (int r = 0; r < RowsPerStrip && at < rgb.size(); ++r) {
            const uint8_t* row = TiffLzwDecode(lzwData + stripStart[s], stripStart[s + 1] - stripStart[s],
                                               int(rgbRow), state);
            // A null row gives up the rest of the strip. Later strips then land too early, and the
            // comparison below prints DIFFERS.
            if (!row) break;
            std::memcpy(&rgb[at], row, rgbRow);
            at += rgbRow;
          }
          TiffLzwDecode(nullptr, 0, 0, state);
        }
      },
      [&] { TiffReadAll(lzwFile, rgbPeer); });
  std::printf("LZW photo page: ours %lld bytes, libtiff file %zu bytes; round trip %s, libtiff %s\n",
              static_cast<long long>(lzwOut.Size()), lzwFile.Data.size(), rgb == photo ? "exact" : "DIFFERS",
              rgbPeer == photo ? "exact" : "DIFFERS");
  std::printf("LZW encode ours %.2f ms, libtiff %.2f ms; decode ours %.2f ms, libtiff %.2f ms (medians)\n", lzwEnc.OursMedian * 1e3,
              lzwEnc.PeerMedian * 1e3, lzwDec.OursMedian * 1e3, lzwDec.PeerMedian * 1e3);

  PrintRatio("g4_encode_text_page", g4Enc);
  PrintRatio("g4_decode_text_page", g4Dec);
  PrintRatio("lzw_encode_rgb_page", lzwEnc);
  PrintRatio("lzw_decode_rgb_page", lzwDec);
  PxImagingFinalize();
  return 0;
}
