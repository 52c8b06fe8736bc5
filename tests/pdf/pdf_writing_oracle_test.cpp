// TIFF pages written into PDF by pxtool pdf, the save road's twin: every
// page either comes out as the TIFF holds it or is refused with a message
// naming it. Pages that go through are rendered by Ghostscript and compared
// with ImageMagick's reading of the same TIFF (old-style LZW, associated
// alpha), and so are the TIFF reader's pixels of them (pxtool convert); pages sized beyond what a PDF page may measure keep their
// proportions (pdfinfo reads the sizes); pages whose data cannot be decoded
// whole make pxtool fail naming the page. The TIFFs are written here,
// their LZW strips by the coder below (ImageMagick reading them back is the
// proof that they are sound).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/TestUtil.h"
#include "tests/pdf/PdfTestUtil.h"

namespace {

std::string Q(const std::string& s) { return ShellQuote(s); }

// LZW of TIFF strips. Today's codes run from the high bit down and widen one
// code early (at 511, 1023, 2047); the earliest writers' ran from the low bit
// up and widened only when the next free code needed the extra bit.
std::string LzwStrip(const std::string& data, bool oldStyle) {
  std::string out;
  uint64_t acc = 0;
  int bits = 0, width = 9;
  auto put = [&](int code) {
    if (oldStyle) {
      acc |= uint64_t(code) << bits;
      bits += width;
      for (; bits >= 8; bits -= 8, acc >>= 8) out += static_cast<char>(acc & 0xFF);
    } else {
      acc = acc << width | uint64_t(code);
      bits += width;
      for (; bits >= 8; bits -= 8) out += static_cast<char>((acc >> (bits - 8)) & 0xFF);
    }
  };
  // The decoder's next free code after it has read each code decides the
  // width of the code after it.
  int decoderFree = 258;
  bool firstAfterClear = true;
  auto emit = [&](int code) {
    put(code);
    if (code == 256) {
      width = 9;
      decoderFree = 258;
      firstAfterClear = true;
      return;
    }
    if (code == 257) return;
    if (!firstAfterClear) ++decoderFree;
    firstAfterClear = false;
    if (decoderFree + (oldStyle ? 0 : 1) >= (1 << width) && width < 12) ++width;
  };
  std::map<std::pair<int, uint8_t>, int> table;
  int next = 258, w = -1;
  emit(256);
  for (const char ch : data) {
    const auto c = static_cast<uint8_t>(ch);
    if (w < 0) {
      w = c;
      continue;
    }
    const auto it = table.find({w, c});
    if (it != table.end()) {
      w = it->second;
      continue;
    }
    emit(w);
    table[{w, c}] = next++;
    w = c;
    if (next >= 4093) {
      emit(256);
      table.clear();
      next = 258;
    }
  }
  if (w >= 0) emit(w);
  emit(257);
  if (bits > 0) {
    if (oldStyle) out += static_cast<char>(acc & 0xFF);
    else out += static_cast<char>((acc << (8 - bits)) & 0xFF);
  }
  return out;
}

// RGB samples with gradients, edges and some noise, so that LZW strips reach
// every code width.
std::string RgbSamples(int w, int h, uint32_t seed) {
  std::string s;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = int(seed >> 28);
      s += static_cast<char>((x * 255 / std::max(w - 1, 1) + noise) & 0xFF);
      s += static_cast<char>(((x / 7 + y / 5) % 2 ? 200 : 40) + noise);
      s += static_cast<char>((y * 255 / std::max(h - 1, 1)) ^ (x & 16 ? noise : 0));
    }
  return s;
}

// A page of 8-bit RGB whose rows are cut into strips of rowsPerStrip rows,
// each coded as asked (1 none, 5 LZW; oldStyle picks the LZW).
TTestTiffPage RgbPage(int w, int h, int dpi, int rowsPerStrip, int compression, bool oldStyle = false,
                      uint32_t seed = 1) {
  TTestTiffPage p;
  p.Width = w;
  p.Height = h;
  p.Photometric = 2;
  p.SamplesPerPixel = 3;
  p.Compression = compression;
  p.Dpi = dpi;
  p.RowsPerStrip = rowsPerStrip;
  const std::string all = RgbSamples(w, h, seed);
  const size_t stripBytes = size_t(w) * 3 * size_t(rowsPerStrip);
  for (size_t at = 0; at < all.size(); at += stripBytes) {
    const std::string raw = all.substr(at, stripBytes);
    p.Strips.push_back(compression == 5 ? LzwStrip(raw, oldStyle) : raw);
  }
  return p;
}

// RGBA whose colour is scaled by its alpha (associated alpha): alpha runs
// from 0 to 255 across the page.
TTestTiffPage AssociatedAlphaPage(int w, int h) {
  TTestTiffPage p;
  p.Width = w;
  p.Height = h;
  p.Photometric = 2;
  p.SamplesPerPixel = 4;
  p.ExtraSamples = 1;
  p.Dpi = 72;
  const std::string rgb = RgbSamples(w, h, 9);
  std::string s;
  for (int i = 0; i < w * h; ++i) {
    const int a = (i % w) * 255 / (w - 1);
    for (int k = 0; k < 3; ++k) s += static_cast<char>((static_cast<uint8_t>(rgb[size_t(i) * 3 + k]) * a + 127) / 255);
    s += static_cast<char>(a);
  }
  p.Compression = 5;
  p.RowsPerStrip = h;
  p.Strips.push_back(LzwStrip(s, false));
  return p;
}

enum TExpect { kRenders, kRefused, kSized };

struct TWriteCase {
  const char* Name;
  std::vector<TTestTiffPage> Pages;
  TExpect Expect;
  int Slack = 0;                                   // kRenders: allowed difference of a sample
  std::string Says;                                // kRefused: the reason given
  int Page = 1;                                    // kRefused: the page named
  std::vector<std::pair<double, double>> Sizes;    // kSized: each page's size in points
};

// "Page    N size: W x H pts" of pdfinfo, for every page.
std::vector<std::pair<double, double>> PageSizes(const std::string& pdf, int pages) {
  std::string info;
  RunCommand("pdfinfo -f 1 -l " + std::to_string(pages) + " " + Q(pdf) + " 2>&1", &info);
  std::vector<std::pair<double, double>> sizes;
  for (size_t at = info.find(" size:"); at != std::string::npos; at = info.find(" size:", at + 1)) {
    char* end = nullptr;
    const double w = std::strtod(info.c_str() + at + 6, &end);
    const size_t x = info.find(" x ", at);
    if (x == std::string::npos) break;
    sizes.push_back({w, std::strtod(info.c_str() + x + 3, nullptr)});
  }
  return sizes;
}

}  // namespace

TEST(PdfWritingOracle, PagesComeOutAsTheTiffHoldsThemOrAreRefusedByName) {
  for (const char* t : {"convert", "gs", "pdfinfo"}) REQUIRE_TOOL(t);
  std::vector<TWriteCase> cases;
  // Old-style LZW in two strips of 30 rows (each reaches 12-bit codes and a
  // Clear).
  cases.push_back({"old_lzw", {RgbPage(64, 60, 72, 30, 5, true)}, kRenders, 1});
  // Today's LZW from the same coder, for comparison.
  cases.push_back({"new_lzw", {RgbPage(64, 40, 72, 20, 5, false, 3)}, kRenders, 1});
  // Associated alpha: the colour is the stored colour divided by the alpha
  // (ImageMagick rounds the division its own way: one step of slack).
  cases.push_back({"assoc_alpha", {AssociatedAlphaPage(48, 20)}, kRenders, 1});
  {
    TTestTiffPage p = RgbPage(40, 30, 72, 30, 5);
    std::string& s = p.Strips[0];
    uint32_t seed = 11;
    for (size_t i = 1; i < s.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      s[i] = static_cast<char>(seed >> 16);
    }
    cases.push_back({"lzw_random", {p}, kRefused, 0, "strip 1 of the TIFF page"});
  }
  {
    TTestTiffPage p = RgbPage(40, 30, 72, 30, 5);
    p.Strips[0].resize(p.Strips[0].size() / 2);
    cases.push_back({"lzw_truncated", {p}, kRefused, 0, "strip 1 of the TIFF page is damaged or cut short"});
  }
  {
    TTestTiffPage p = RgbPage(40, 30, 72, 10, 1);
    p.Strips.pop_back();  // the strip table lists two of the three strips
    cases.push_back({"raw_strip_missing", {p}, kRefused, 0, "the TIFF page lists 2 of its 3 strips"});
  }
  {
    // The second page's middle strip has no bytes.
    TTestTiffPage p = RgbPage(40, 30, 72, 10, 1);
    p.Strips[1].clear();
    cases.push_back({"raw_strip_empty", {RgbPage(40, 30, 72, 30, 1), p}, kRefused, 0,
                     "strip 2 of the TIFF page holds no data", 2});
  }
  // 601 x 401 pixels at 1 dpi would be 43,272 x 28,872 points: the page
  // keeps its proportions at the largest size, 14,400 points wide.
  const double tall = 14400.0 * 401 / 601;
  cases.push_back({"one_dpi", {RgbPage(601, 401, 1, 401, 1)}, kSized, 0, "", 1, {{14400, tall}}});
  // The same page between two others keeps its own size, and they theirs.
  cases.push_back({"one_dpi_among_others",
                   {RgbPage(40, 30, 72, 30, 1), RgbPage(601, 401, 1, 401, 1), RgbPage(50, 20, 72, 20, 1)},
                   kSized,
                   0,
                   "",
                   1,
                   {{40, 30}, {14400, tall}, {50, 20}}});

  TTempDir dir;
  const std::string px = Q(PxtoolPath());
  std::vector<std::string> rendered;  // the TIFFs of the cases that must render
  for (const TWriteCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string tif = dir.File(std::string(c.Name) + ".tif"), pdf = dir.File(std::string(c.Name) + ".pdf");
    const std::string bytes = BuildTestTiff(c.Pages);
    WriteFileBytes(tif, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    if (c.Expect == kRenders) {
      rendered.push_back(tif);
      continue;
    }
    std::string said;
    const int rc = RunCommand(px + " pdf " + Q(pdf) + " " + Q(tif) + " 2>&1", &said);
    if (c.Expect == kRefused) {
      EXPECT_NE(rc, 0) << said;
      EXPECT_NE(said.find("page " + std::to_string(c.Page) + " of " + tif), std::string::npos) << said;
      EXPECT_NE(said.find(c.Says), std::string::npos) << said;
      EXPECT_TRUE(ReadAllBytes(pdf).empty()) << "nothing written";
      continue;
    }
    EXPECT_EQ(rc, 0) << said;
    const auto sizes = PageSizes(pdf, int(c.Sizes.size()));
    ASSERT_EQ(sizes.size(), c.Sizes.size()) << said;
    for (size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_NEAR(sizes[i].first, c.Sizes[i].first, 0.01) << "page " << i + 1;
      EXPECT_NEAR(sizes[i].second, c.Sizes[i].second, 0.01) << "page " << i + 1;
    }
  }

  // The pages that go through: one PDF, one Ghostscript run at 72 dpi (a
  // pixel a sample), one ImageMagick run reading colour and alpha.
  const std::string pdf = dir.File("rendered.pdf");
  std::string cmd = px + " pdf " + Q(pdf);
  for (const std::string& f : rendered) cmd += " " + Q(f);
  std::string log;
  ASSERT_EQ(RunCommand(cmd + " 2>&1", &log), 0) << log;
  std::string script = "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o " + Q(dir.File("page-%d.ppm")) + " " +
                       Q(pdf);
  for (size_t i = 0; i < rendered.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    // The TIFF reader's road: the same page converted to PNG by pxtool.
    script += " && " + px + " convert " + Q(rendered[i]) + " " + Q(dir.File("read-" + n + ".png")) + " && convert " +
              Q(dir.File("read-" + n + ".png")) + " -alpha off -depth 8 rgb:" + Q(dir.File("read-" + n));
    script += " && convert " + Q(dir.File("page-" + n + ".ppm")) + " -depth 8 rgb:" + Q(dir.File("got-" + n)) +
              " && convert " + Q(rendered[i]) + " -alpha off -depth 8 rgb:" + Q(dir.File("want-" + n)) +
              " && convert " + Q(rendered[i]) + " -alpha set -alpha extract -depth 8 gray:" +
              Q(dir.File("alpha-" + n));
  }
  ASSERT_EQ(RunCommand("(" + script + ") 2>&1", &log), 0) << log;
  size_t page = 0;
  for (const TWriteCase& c : cases) {
    if (c.Expect != kRenders) continue;
    SCOPED_TRACE(c.Name);
    const std::string n = std::to_string(++page);
    const auto want = ReadAllBytes(dir.File("want-" + n)), alpha = ReadAllBytes(dir.File("alpha-" + n));
    ASSERT_EQ(alpha.size() * 3, want.size());
    for (const char* road : {"got-", "read-"}) {
      SCOPED_TRACE(road[0] == 'g' ? "the PDF Ghostscript renders" : "the TIFF reader's pixels");
      const auto got = ReadAllBytes(dir.File(road + n));
      ASSERT_EQ(got.size(), want.size());
      int worst = 0;
      size_t worstAt = 0;
      for (size_t i = 0; i < want.size(); ++i) {
        if (alpha[i / 3] == 0) continue;  // a hidden pixel's colour is of no account
        const int d = std::abs(int(got[i]) - int(want[i]));
        if (d > worst) {
          worst = d;
          worstAt = i / 3;
        }
      }
      EXPECT_LE(worst, c.Slack) << "worst at pixel " << worstAt % size_t(c.Pages[0].Width) << ","
                                << worstAt / size_t(c.Pages[0].Width);
    }
  }
}
