// Stream codecs, digests, PDF text strings, number and date text.
#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <cstdlib>
#include <ctime>
#include <string>

#include "pdf/PdfCodecs.h"

namespace {
std::string Hex(const std::string& s) {
  static const char* h = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : s) {
    r += h[c >> 4];
    r += h[c & 15];
  }
  return r;
}

// Runs the body under a locale whose decimal separator is a comma, when the
// system has one; returns false when none is installed.
bool WithCommaLocale(const std::function<void()>& body) {
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8"};
  const std::string old = std::setlocale(LC_ALL, nullptr);
  for (const char* n : names) {
    if (std::setlocale(LC_ALL, n)) {
      body();
      std::setlocale(LC_ALL, old.c_str());
      return true;
    }
  }
  return false;
}

void CheckNumbers() {
  struct {
    int w, d;
    double x;
    const char* text;
  } cases[] = {
      {10, 0, 1234, "0000001234"}, {0, 4, 0.5, "0.5000"}, {0, 4, 1e-20, "0.0000"}, {0, 2, -1.239, "-1.23"},
      {0, 4, 1.0 / 3, "0.3333"},   {0, 4, 2.0 / 3, "0.6666"}, {0, 4, 595.27559, "595.2755"},
      {0, 4, 1234.56789, "1234.5678"}, {0, 0, 612, "612"}, {0, 4, 1e20, "0.0000"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatPdfNumber(c.w, c.d, c.x), c.text) << c.x;
  struct {
    const char* text;
    double v;
  } parses[] = {{"-0.5", -0.5}, {"1-2", 0}, {"3.", 3}, {".25", 0.25}, {"42", 42}, {" 7 ", 7}, {"1.2.3", 0},
                {"abc", 0},     {"", 0},    {"-12.125", -12.125}};
  for (const auto& p : parses) EXPECT_DOUBLE_EQ(ParsePdfNumber(p.text), p.v) << p.text;
}
}  // namespace

TEST(PdfNumbers, FormatAndParseTables) {
  CheckNumbers();
  EXPECT_EQ(PdfGeneralFloat(0.00001), "0.00001");
  EXPECT_NE(PdfGeneralFloat(0.000001).find('E'), std::string::npos);
}

TEST(PdfNumbers, SameTextUnderACommaLocale) {
  if (!WithCommaLocale(CheckNumbers)) GTEST_SKIP() << "no locale with a decimal comma installed";
}

TEST(PdfDates, TimeZoneSuffixFollowsTheZone) {
  const char* oldTz = std::getenv("TZ");
  const std::string keep = oldTz ? oldTz : "";
  struct {
    const char* tz;
    const char* suffix;
  } zones[] = {{"UTC0", "Z"}, {"PST8", "-08'00'"}, {"CET-1", "+01'00'"}, {"IST-5:30", "+05'30'"},
               {"NST3:30", "-03'30'"}};
  const std::time_t winter = 1700000000;  // 14 November 2023, no daylight saving in these rules
  for (const auto& z : zones) {
    setenv("TZ", z.tz, 1);
    tzset();
    const std::string d = PdfDateAt(winter);
    ASSERT_EQ(d.rfind("D:2023111", 0), 0u) << d;
    EXPECT_EQ(d.substr(16), z.suffix) << z.tz << " " << d;
  }
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(PdfDateAt(0), "D:19700101000000Z");
  if (oldTz) setenv("TZ", keep.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(PdfCodecs, FlateRoundTripCutStreamAndBounds) {
  std::string data;
  for (int i = 0; i < 20000; ++i) data += static_cast<char>((i * 7) % 251);
  const std::string z = CompressText(data);
  ASSERT_FALSE(z.empty());
  EXPECT_EQ(DecompressText(z), data);
  EXPECT_EQ(CompressText(""), "");
  EXPECT_EQ(DecompressText(""), "");
  // A stream cut in the middle gives what was decoded up to the cut.
  const std::string part = FlateDecompress(std::string_view(z).substr(0, z.size() / 2));
  EXPECT_GT(part.size(), 0u);
  EXPECT_LT(part.size(), data.size());
  EXPECT_EQ(part, data.substr(0, part.size()));
  // Output is bounded: a megabyte of zeros stops at the limit.
  const std::string zeros = CompressText(std::string(1 << 20, '\0'));
  EXPECT_EQ(FlateDecompress(zeros, 0, 4096).size(), 4096u);
  EXPECT_EQ(DecompressText("not a zlib stream"), "");
  // Large inputs are compressed in slices; the result is one zlib stream.
  std::string big;
  uint32_t x = 1;
  for (int i = 0; i < (3 << 20) + 12345; ++i) {
    x = x * 1103515245u + 12345u;
    big += static_cast<char>(i % 7 == 0 ? (x >> 24) : 'a' + (i % 13));
  }
  const std::string bz = CompressText(big);
  ASSERT_FALSE(bz.empty());
  EXPECT_LT(bz.size(), big.size());
  EXPECT_TRUE(FlateDecompress(bz, 0) == big);
}

TEST(PdfCodecs, Predictors) {
  // PNG: two rows of four gray bytes, filters Sub and Up.
  const std::string png = std::string("\x01\x01\x01\x01\x01", 5) + std::string("\x02\x01\x01\x01\x01", 5);
  TPdfPredictorParams p;
  p.Predictor = 12;
  p.Columns = 4;
  EXPECT_EQ(Hex(UndoPredictor(png, p)), "0102030402030405");
  EXPECT_EQ(Hex(DecodePredicted(CompressText(png), p)), "0102030402030405");
  // Average and Paeth on a second row over (10 20 30 40).
  const std::string avg = std::string("\x00\x0a\x14\x1e\x28", 5) + std::string("\x03\x01\x01\x01\x01", 5);
  EXPECT_EQ(Hex(UndoPredictor(avg, p)), "0A141E28" "060E1720");
  const std::string paeth = std::string("\x00\x0a\x14\x1e\x28", 5) + std::string("\x04\x01\x01\x01\x01", 5);
  EXPECT_EQ(Hex(UndoPredictor(paeth, p)), "0A141E28" "0B15" "1F29");
  // A trailing partial row is dropped.
  EXPECT_EQ(UndoPredictor(png + "\x00\x01", p).size(), 8u);
  // TIFF horizontal differencing with three colours.
  TPdfPredictorParams t;
  t.Predictor = 2;
  t.Colors = 3;
  t.Columns = 2;
  EXPECT_EQ(Hex(UndoPredictor(std::string("\x10\x20\x30\x01\x02\x03", 6), t)), "102030112233");
  // Columns x Colors that overflow give empty output, never a crash.
  TPdfPredictorParams big;
  big.Predictor = 15;
  big.Columns = 2147483647;
  big.Colors = 2147483647;
  EXPECT_EQ(DecodePredicted(CompressText(png), big), "");
  big.Predictor = 2;
  big.Colors = 4;
  EXPECT_EQ(DecodePredicted(CompressText(png), big), "");
  // Other bit depths leave the bytes alone.
  TPdfPredictorParams four = p;
  four.BitsPerComponent = 4;
  EXPECT_EQ(UndoPredictor(png, four), png);
}

TEST(PdfCodecs, Ascii85) {
  EXPECT_EQ(ASCII85DecodeText("87cURD]i,\"Ebo7~>"), "Hello World");
  EXPECT_EQ(ASCII85DecodeText("z~>"), std::string(4, '\0'));
  EXPECT_EQ(ASCII85DecodeText("z@:E^~>"), std::string("\0\0\0\0abc", 7));
  EXPECT_EQ(ASCII85DecodeText("87cU RD]i,\n\"Ebo7~>"), "Hello World");  // white space dropped
  EXPECT_EQ(ASCII85DecodeText("87cURD]i,\"Ebo7"), "");                 // no end marker: not decoded
  EXPECT_EQ(ASCII85DecodeText("s8W-\"~>").size(), 4u);
}

TEST(PdfCodecs, LzwKnownStreams) {
  // "-----A---B" from the PDF LZW example: codes 256 45 258 258 65 259 66 257.
  const unsigned char enc[] = {0x80, 0x0B, 0x60, 0x50, 0x22, 0x0C, 0x0C, 0x85, 0x01};
  TPDFLZWDecompressor d;
  d.EarlyChange = true;
  EXPECT_EQ(d.Decode(std::string(reinterpret_cast<const char*>(enc), sizeof enc)), "-----A---B");
  // Garbage never overruns and stays bounded.
  TPDFLZWDecompressor g;
  g.MaxOutput = 1000;
  std::string junk;
  for (int i = 0; i < 5000; ++i) junk += static_cast<char>(i * 131 + 7);
  EXPECT_LE(g.Decode(junk).size(), 1000u);
}

TEST(PdfCodecs, Md5Rfc1321Vectors) {
  struct {
    const char* in;
    const char* md5;
  } v[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
           {"a", "0cc175b9c0f1b6a831c399e269772661"},
           {"abc", "900150983cd24fb0d6963f7d28e17f72"},
           {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
           {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
           {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
           {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
            "57edf4a22be3c955ac49da2e2107b67a"}};
  for (const auto& t : v) EXPECT_EQ(DigestToHex(MD5OfText(t.in)), t.md5) << t.in;
  EXPECT_EQ(DigestToBytes(MD5OfText("")).size(), 16u);
}

TEST(PdfCodecs, Rc4PublishedVectors) {
  EXPECT_EQ(Hex(RC4Crypt("Key", "Plaintext")), "BBF316E8D940AF0AD3");
  EXPECT_EQ(Hex(RC4Crypt("Wiki", "pedia")), "1021BF0420");
  EXPECT_EQ(Hex(RC4Crypt("Secret", "Attack at dawn")), "45A01F645FC35B383552544B9BF5");
  EXPECT_EQ(RC4Crypt("Secret", RC4Crypt("Secret", "round trip")), "round trip");
}

TEST(PdfCodecs, PdfTextStrings) {
  EXPECT_EQ(Hex(ToPdfText("\x80")), "A0");  // euro sign
  EXPECT_EQ(Hex(ToPdfText("\x93x\x94")), "8D788E");
  const std::string utf16("\xFE\xFF\x00\x41", 4);
  EXPECT_EQ(ToPdfText(utf16), utf16);
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(FromPdfText(ToPdfText(all.substr(2))), all.substr(2));
  EXPECT_EQ(ToPdfText("Quillet"), "Quillet");
}

// Text is UTF-8: characters PDFDocEncoding has become its bytes, any other
// character turns the whole string into UTF-16BE with its byte-order mark.
TEST(PdfCodecs, Utf8TextBecomesDocEncodingOrUtf16) {
  struct {
    std::string In, Hex;
  } cases[] = {
      {"Caf\xC3\xA9", "436166E9"},
      {"\xE2\x82\xAC 5 \xE2\x80\x93 \xE2\x80\x9Cok\xE2\x80\x9D", "A020352085208D6F6B8E"},
      {"\xC5\x92uvre \xEF\xAC\x81n", "967576726520936E"},
      {"\xCE\xA9", "FEFF03A9"},
      {"a\xE2\x82\xAC\xCE\xA9", "FEFF006120AC03A9"},
      {"\xF0\x9F\x93\x84", "FEFFD83DDCC4"},
      {"soft\xC2\xAD", "FEFF0073006F0066007400AD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(ToPdfText(c.In)), c.Hex) << c.In;
}
