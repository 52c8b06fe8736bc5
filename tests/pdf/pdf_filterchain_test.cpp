// A stream's filter chain is bounded as a whole: the number of filters, the
// output of each filter against its input, and the output of all filters
// together. Chains within the bounds decode as before.
#include <gtest/gtest.h>

#include <time.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "pdf/PdfObjects.h"

namespace {
// Processor time of this thread for f: a bound on it holds however busy the machine is.
double SecondsOf(const std::function<void()>& f) {
  auto now = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  };
  const double t0 = now();
  f();
  return now() - t0;
}

std::string A85(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 4) {
    uint32_t v = 0;
    const size_t n = std::min<size_t>(4, bytes.size() - i);
    for (size_t k = 0; k < 4; ++k) v = (v << 8) | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
    char g[5];
    for (int k = 4; k >= 0; --k) g[k] = static_cast<char>('!' + v % 85), v /= 85;
    out.append(g, n + 1);
  }
  return out + "~>";
}

TPdfBytes Decode(TPDFStructure& pool, const std::string& dict, const std::string& data) {
  TPDFStream* s = pool.NewStream(data);
  s->ReplaceDictionary(AsDict(pool.ParseObject(dict)));
  return s->DecodedData();
}
}  // namespace

// The input that made the object parser's fuzz target spend 23 s: a
// dictionary whose Filter array repeats LZWDecode, decoded with itself as data.
TEST(PdfFilterChain, RepeatedLzwChainEndsQuickly) {
  std::ifstream f(std::string(QUILLET_SOURCE_DIR) + "/fuzz/corpus/fuzz_pdfparser/filter-chain-slow", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string text = ss.str();
  ASSERT_FALSE(text.empty());
  TPDFStructure pool;
  pool.OnLookup = [&](const TPDFIndRef*, int number, int) -> TPDFObject* {
    return number == 1 ? pool.ParseObject("<< /Predictor 12 /Columns 4 >> ") : nullptr;
  };
  auto* d = AsDict(pool.ParseObject(text));
  ASSERT_NE(d, nullptr);
  TPDFStream* s = pool.NewStream(text);
  s->ReplaceDictionary(d);
  TPdfBytes out;
  EXPECT_LT(SecondsOf([&] { out = s->DecodedData(); }), 1.0);
  EXPECT_LE(static_cast<int64_t>(out.size()), static_cast<int64_t>(text.size()) * PdfMaxFilterExpansion + PdfFilterExpansionSlack);
}

TEST(PdfFilterChain, BoundsOfTheChain) {
  TPDFStructure pool;
  const std::string text = "The quick brown fox jumps over the lazy dog. ";
  const std::string z = FlateCompress(text, pclDefault);
  // Within the bounds: the usual two-filter chain.
  EXPECT_EQ(Decode(pool, "<< /Filter [/ASCII85Decode /FlateDecode] >>", A85(z)), text);
  // A page of zeros compresses about a thousandfold: still a real stream.
  const std::string blank(4 << 20, '\0');
  EXPECT_EQ(Decode(pool, "<< /Filter /FlateDecode >>", FlateCompress(blank, pclMax)), blank);
  // More filters than any writer uses: refused before anything runs.
  std::string many = "<< /Filter [";
  for (int i = 0; i <= PdfMaxFilterChain; ++i) many += "/ASCII85Decode ";
  EXPECT_EQ(Decode(pool, many + "] >>", A85(text)), "");
  // A bomb behind a bomb: each stage alone is a plausible ratio, together
  // they would make far more than the raw data can stand for.
  const std::string zeros(32 << 20, '\0');
  const std::string twice = FlateCompress(FlateCompress(zeros, pclMax), pclMax);
  ASSERT_LT(twice.size(), 8000u);
  TPdfBytes out = "x";
  EXPECT_LT(SecondsOf([&] { out = Decode(pool, "<< /Filter [/FlateDecode /FlateDecode] >>", twice); }), 2.0);
  EXPECT_EQ(out, "");
  // The caller's own bound holds too.
  TPDFStream* s = pool.NewStream(FlateCompress(blank, pclMax));
  s->ReplaceDictionary(AsDict(pool.ParseObject("<< /Filter /FlateDecode >>")));
  EXPECT_EQ(s->DecodedData(1000), "");
  EXPECT_EQ(s->DecodedData(int64_t(blank.size())), blank);
}
