// Pages scanned through the engine and the platform's source manager equal
// what SANE's own scanimage delivers from the same device and settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxTwain.h"
#include "imaging/model/PxBitmap.h"
#include "platform/scan/ScanDevice.h"
#include "tests/common/TestUtil.h"

namespace {

const char* kPatternConfig = QUILLET_SOURCE_DIR "/tests/sane/pattern";

// Reads a binary PNM (P4, P5, P6 at 8 bits) into rows of bytes.
bool ReadPnmBytes(const std::vector<unsigned char>& f, char& kind, int& w, int& h, std::vector<uint8_t>& data) {
  size_t at = 0;
  auto token = [&]() {
    std::string t;
    while (at < f.size()) {
      if (f[at] == '#') {
        while (at < f.size() && f[at] != '\n') ++at;
      } else if (std::isspace(f[at])) {
        if (!t.empty()) break;
        ++at;
      } else {
        t += char(f[at++]);
      }
    }
    return t;
  };
  const std::string magic = token();
  if (magic.size() != 2 || magic[0] != 'P') return false;
  kind = magic[1];
  w = std::atoi(token().c_str());
  h = std::atoi(token().c_str());
  if (kind != '4') token();  // maximum value
  ++at;                      // one white-space byte after the header
  if (at > f.size()) return false;
  data.assign(f.begin() + long(at), f.end());
  return true;
}

// Scans gray, colour and bilevel pages of the device configured in
// `config` through the engine (memory transfers) and compares each with
// scanimage's page of the same device and settings.
void ExpectPagesEqualScanimage(const std::string& config) {
  // The device reads its configuration when SANE starts.
  ScanShutdown();
  setenv("SANE_CONFIG_DIR", config.c_str(), 1);
  struct Case {
    int pixelType;
    const char* options;
  } cases[] = {{TWPT_GRAY, "--mode Gray --depth 8"}, {TWPT_RGB, "--mode Color --depth 8"},
               {TWPT_BW, "--mode Gray --depth 1"}};
  TTempDir dir;
  for (const auto& c : cases) {
    TPxTWainParams params;
    params.VisibleDialog = false;
    params.PixelType().SetCurrentValue(c.pixelType);
    params.XResolution().SetCurrentValue(50);
    params.YResolution().SetCurrentValue(50);
    TPxBitmap page;
    TPxTWainPageSink sink = [&](TPxBitmap* b, TPxIOParams*&) { page.Assign(b); };
    ASSERT_TRUE(PxTW_Acquire(params, nullptr, params.Shared(), nullptr, sink)) << c.options;

    const std::string pnm = dir.File("scan.pnm");
    ASSERT_EQ(RunCommand("SANE_CONFIG_DIR=" + ShellQuote(config) + " scanimage -d test:0 --resolution 50 " +
                         c.options + " --format=pnm > " + ShellQuote(pnm) + " 2>/dev/null"),
              0);
    char kind = 0;
    int w = 0, h = 0;
    std::vector<uint8_t> data;
    ASSERT_TRUE(ReadPnmBytes(ReadAllBytes(pnm), kind, w, h, data));
    ASSERT_EQ(page.Width(), w) << c.options;
    ASSERT_EQ(page.Height(), h) << c.options;
    // scanimage writes the device's lines as they come, unused bytes after
    // the pixels included: a line of the file is the data over the rows.
    const size_t stride = data.size() / size_t(h);
    ASSERT_GE(stride, kind == '4' ? size_t((w + 7) / 8) : size_t(w) * (kind == '5' ? 1 : 3)) << c.options;
    int differ = 0;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = page.ScanLine(y);
      const uint8_t* line = &data[size_t(y) * stride];
      for (int x = 0; x < w; ++x) {
        bool same;
        if (kind == '4') {
          const bool theirsBlack = line[x / 8] & (0x80 >> (x % 8));
          const bool oursWhite = row[x / 8] & (0x80 >> (x % 8));
          same = theirsBlack != oursWhite;
        } else if (kind == '5') {
          const uint8_t g = line[x];
          same = row[x * 3] == g && row[x * 3 + 1] == g && row[x * 3 + 2] == g;
        } else {
          const uint8_t* rgb = &line[size_t(x) * 3];
          same = row[x * 3] == rgb[2] && row[x * 3 + 1] == rgb[1] && row[x * 3 + 2] == rgb[0];
        }
        differ += !same;
      }
    }
    EXPECT_EQ(differ, 0) << c.options;
  }
}

}  // namespace

TEST(TwainSaneOracle, PagesEqualScanimage) {
  REQUIRE_TOOL("scanimage");
  ExpectPagesEqualScanimage(kPatternConfig);
}

// The same pages from a device whose reads end inside lines and whose lines
// carry unused bytes after their pixels (tests/sane/cut).
TEST(TwainSaneOracle, PagesFromCutReadsAndPaddedLinesEqualScanimage) {
  REQUIRE_TOOL("scanimage");
  ExpectPagesEqualScanimage(QUILLET_SOURCE_DIR "/tests/sane/cut");
}
