// Pages the engine must not embed because their data cannot be read whole:
// CCITT strips (passed through byte for byte, so decoded once to check
// them), PackBits strips that decode short or long, LZW strips without their
// Clear code; pages sized by a resolution without a unit; and the messages
// of what the engine does not embed. Outside judges of the same cases are in
// pdf_embed_checks_oracle_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/PdfCcitt.h"
#include "pdf/PdfDataChecks.h"
#include "pdf/PdfFacade.h"
#include "platform/core/Files.h"
#include "tests/common/TestUtil.h"
#include "tests/pdf/PdfTestUtil.h"

namespace {

// Bits written as text ("0110...") packed into bytes, first bit first.
std::string Bits(const std::string& text) {
  std::string out((text.size() + 7) / 8, '\0');
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '1') out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
  return out;
}

TTestTiffPage Page(int w, int h, int compression, std::vector<std::string> strips, int rowsPerStrip = 0) {
  TTestTiffPage p;
  p.Width = w;
  p.Height = h;
  p.Compression = compression;
  p.BitsPerSample = compression == 3 || compression == 4 ? 1 : 8;
  p.Photometric = p.BitsPerSample == 1 ? 0 : 1;
  p.RowsPerStrip = rowsPerStrip;
  p.Strips = std::move(strips);
  return p;
}

// What AddImageFromStream says of the file: "" when it took the page.
std::string Refusal(const std::string& tiff) {
  TrEVEDododOVE pdf;
  TMemoryStream s;
  s.Write(tiff.data(), static_cast<int64_t>(tiff.size()));
  s.SetPosition(0);
  return pdf.AddImageFromStream(s, 1) ? std::string() : pdf.LastMessage();
}

// PackBits runs of literal rows: row r holds the byte r.
std::string LiteralRows(int width, int from, int to) {
  std::string s;
  for (int r = from; r < to; ++r) s += static_cast<char>(width - 1) + std::string(static_cast<size_t>(width), static_cast<char>(r));
  return s;
}

}  // namespace

// The check of CCITT data finds its rows in good data of every coding and
// names what is wrong in damaged data.
TEST(PdfEmbedChecks, CcittDataIsDecodedToItsRows) {
  const std::string g4 = WhiteCcittRows(100, -1), g3 = WhiteCcittRows(20, 0), g32d = WhiteCcittRows(20, 1);
  // A G4 row of one black run in the middle: horizontal mode, white 10,
  // black 5 (then V0 reaches the row's end); the next row repeats it with V0s.
  const std::string blackRun = Bits("001" "00111" "0011" "1" "111" "1");
  const struct {
    const char* Name;
    std::string Data;
    int Columns, Rows, K;
    const char* Fault;  // "" for good data, else a part of the answer
  } cases[] = {
      {"white G4 rows", g4, 2480, 100, -1, ""},
      {"white G3 rows", g3, 1728, 20, 0, ""},
      {"white G3 two-dimensional rows", g32d, 1728, 20, 1, ""},
      {"a black run by horizontal and vertical codes", blackRun, 20, 2, -1, ""},
      {"G4 cut before its last rows", g4.substr(0, 8), 2480, 100, -1, "row 65 is missing"},
      {"G4 of zeros", std::string(400, '\0'), 2480, 100, -1, "row 1 holds a code no table has"},
      {"G4 runs beyond the row", Bits("001" "00111" "0011"), 12, 1, -1, "row 1 holds runs longer than the row"},
      {"G4 ended by its end-of-block code early", Bits("1" "000000000001" "000000000001"), 20, 3, -1, "row 2 is missing"},
      {"G3 cut", g3.substr(0, g3.size() / 2), 1728, 20, 0, "row 10 "},
      {"G3 two-dimensional without end-of-line codes", WhiteCcittRows(20, -1), 1728, 20, 1, "row 1 lacks its end-of-line code"},
      {"G3 of zeros", std::string(400, '\0'), 1728, 20, 0, "row 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string fault = CcittDataProblem(c.Data, c.Columns, c.Rows, c.K);
    if (*c.Fault == 0) EXPECT_EQ(fault, "");
    else EXPECT_NE(fault.find(c.Fault), std::string::npos) << fault;
  }
}

// Damaged strips are refused by name, whether the engine checks at once or
// (in a streamed save) beside the save; PackBits and LZW strips that cannot
// give their rows whole are refused as the other decoders' are.
TEST(PdfEmbedChecks, PagesThatCannotBeReadWholeAreRefused) {
  const std::string g4 = WhiteCcittRows(64, -1);
  const struct {
    const char* Name;
    TTestTiffPage Page;
    const char* Refusal;
  } cases[] = {
      {"G4 strip 2 of zeros", Page(64, 64, 4, {WhiteCcittRows(32, -1), std::string(8, '\0')}, 32),
       "strip 2 of the TIFF page holds damaged G4 data: row 1 holds a code no table has"},
      {"G4 strip cut", Page(2480, 64, 4, {g4.substr(0, 4)}), "strip 1 of the TIFF page holds damaged G4 data: row 33"},
      {"G4 page without its second strip", Page(64, 64, 4, {WhiteCcittRows(32, -1)}, 32),
       "the TIFF page lists 1 of its 2 strips"},
      {"PackBits strip that decodes short", Page(64, 64, 32773, {LiteralRows(64, 0, 32)}),
       "strip 1 of the TIFF page is damaged or cut short (2048 of 4096 bytes)"},
      {"PackBits literal run cut by the strip's end",
       Page(64, 64, 32773, {LiteralRows(64, 0, 64).substr(0, 64 * 65 - 10)}), "strip 1 of the TIFF page is damaged"},
      {"LZW strip of zeros (no Clear code first)", Page(64, 64, 5, {std::string(8000, '\0')}),
       "strip 1 of the TIFF page holds damaged LZW data (it does not begin with a Clear code)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string tiff = BuildTestTiff({c.Page});
    const std::string said = Refusal(tiff);
    EXPECT_NE(said.find(c.Refusal), std::string::npos) << said;

    // The same page as page 2 of a streamed save: the save fails, names the
    // page, and leaves no file.
    TTempDir dir;
    const std::string out = dir.File("out.pdf");
    TrEVEDododOVE pdf;
    ASSERT_NE(pdf.NewDocument(), nullptr);
    ASSERT_EQ(pdf.BeginSaveToFile(out), 1);
    bool refused = false;
    for (int page = 1; page <= 3 && !refused; ++page) {
      if (page > 1) ASSERT_EQ(pdf.NewPage(), page);
      pdf.SelectPage(page);
      const std::string bytes = page == 2 ? tiff : BuildTestTiff({Page(64, 64, 4, {WhiteCcittRows(64, -1)})});
      TMemoryStream s;
      s.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
      s.SetPosition(0);
      TPDFImage* image = pdf.AddImageFromStream(s, 1);
      if (!image) {
        EXPECT_EQ(page, 2);
        EXPECT_NE(pdf.LastMessage().find(c.Refusal), std::string::npos) << pdf.LastMessage();
        refused = true;
        break;
      }
      pdf.SelectImage(image);
      pdf.DrawImage(0, 0, 100, 100);
    }
    if (!refused) {
      EXPECT_EQ(pdf.SaveToFile(out), 0);
      EXPECT_EQ(pdf.LastFaultPage(), 2);
      EXPECT_NE(pdf.LastMessage().find(c.Refusal), std::string::npos) << pdf.LastMessage();
    }
    EXPECT_FALSE(FileExists(out));
  }
}

// A check of data a save writes as it is takes that data over once every
// stream it reads has been written (no copy is made for it), sees it in the
// streams' order, and runs then; the earliest page with a fault is the one
// reported. Data no check awaits is left to its writer.
TEST(PdfEmbedChecks, ChecksTakeTheWrittenDataTheyAwait) {
  TPDFStructure pool;
  TPDFStream* a = pool.NewStream("");
  TPDFStream* b = pool.NewStream("");
  TPDFStream* c = pool.NewStream("");
  TPDFDataChecks checks;
  std::vector<std::string> seen;  // written by the check, read after Wait
  checks.AddOnWrite(3, {a, b}, [&seen](const std::vector<std::string>& parts) {
    seen = parts;
    return parts[1] == "bad" ? std::string("strip 2 is bad") : std::string();
  });
  checks.AddOnWrite(2, {c}, [](const std::vector<std::string>&) { return std::string("strip 1 is bad"); });
  std::string data = "first";
  EXPECT_TRUE(checks.HandOver(a, data));
  EXPECT_TRUE(data.empty());
  std::string other = "not awaited";
  EXPECT_FALSE(checks.HandOver(a, other));  // once only
  EXPECT_EQ(other, "not awaited");
  data = "bad";
  EXPECT_TRUE(checks.HandOver(b, data));
  data = "third";
  EXPECT_TRUE(checks.HandOver(c, data));
  const TPDFDataChecks::TFault fault = checks.Wait();
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "bad"}));
  EXPECT_EQ(fault.Page, 2);
  EXPECT_EQ(fault.Text, "strip 1 is bad");
  // A check whose data never came (a save that failed before writing it)
  // does not hold the wait up.
  checks.Forget();
  checks.AddOnWrite(1, {a}, [](const std::vector<std::string>&) { return std::string("never run"); });
  EXPECT_EQ(checks.Wait().Page, 0);
}

// PackBits strips pass through only when each gives exactly its rows: a
// strip that gives more (which would push every row after it down in the
// PDF) is decoded and cut to its rows.
TEST(PdfEmbedChecks, PackBitsStripsThatGiveMoreThanTheirRowsAreCut) {
  TrEVEDododOVE pdf;
  const std::string tiff =
      BuildTestTiff({Page(64, 64, 32773, {LiteralRows(64, 0, 40), LiteralRows(64, 32, 64)}, 32)});
  TMemoryStream s;
  s.Write(tiff.data(), static_cast<int64_t>(tiff.size()));
  s.SetPosition(0);
  pdf.CompressImages(0);
  TPDFImage* image = pdf.AddImageFromStream(s, 1);
  ASSERT_NE(image, nullptr) << pdf.LastMessage();
  auto* stream = AsStream(image->Reference()->Resolve());
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->Dictionary()->GetEntry("Filter"), nullptr);  // decoded samples, not runs
  std::string rows;
  for (int r = 0; r < 64; ++r) rows += std::string(64, static_cast<char>(r));
  EXPECT_EQ(stream->Data(), rows);
}

// A resolution without a unit (TIFF unit 1, a JPEG's density unit 0) gives
// the pixels' shape only: the page is sized at 300 dpi across, in that shape.
TEST(PdfEmbedChecks, ResolutionWithoutAUnitKeepsOnlyTheShape) {
  const struct {
    int Unit, X, Y;
    double XDpi, YDpi;
  } cases[] = {{1, 1, 1, 300, 300}, {1, 72, 144, 300, 600}, {2, 200, 100, 200, 100}, {3, 100, 100, 254, 254}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Unit);
    TTestTiffPage p = Page(64, 64, 1, {std::string(64 * 64, '\x80')});
    p.ResolutionUnit = c.Unit;
    p.Dpi = c.X;
    p.YDpi = c.Y;
    const std::string tiff = BuildTestTiff({p});
    TrEVEDododOVE pdf;
    TMemoryStream s;
    s.Write(tiff.data(), static_cast<int64_t>(tiff.size()));
    s.SetPosition(0);
    TPDFImage* image = pdf.AddImageFromStream(s, 1);
    ASSERT_NE(image, nullptr);
    double x = 0, y = 0;
    PdfImageResolution(*image, x, y);
    EXPECT_NEAR(x, c.XDpi, 0.01);
    EXPECT_NEAR(y, c.YDpi, 0.01);
  }
}

// What the engine does not embed is named as what it is.
TEST(PdfEmbedChecks, SamplesAndFilesTheEngineDoesNotEmbedAreNamed) {
  TTestTiffPage f64 = Page(4, 4, 1, {std::string(4 * 4 * 8, '\0')});
  f64.BitsPerSample = 64;
  f64.SampleFormat = 3;
  EXPECT_EQ(Refusal(BuildTestTiff({f64})), "64-bit floating-point samples are not supported");
  TTestTiffPage rgb64 = f64;
  rgb64.SamplesPerPixel = 3;
  rgb64.Photometric = 2;
  rgb64.Strips = {std::string(4 * 4 * 24, '\0')};
  EXPECT_EQ(Refusal(BuildTestTiff({rgb64})), "64-bit floating-point samples are not supported");
  TTestTiffPage int64 = f64;
  int64.SampleFormat = 0;
  EXPECT_EQ(Refusal(BuildTestTiff({int64})), "64-bit gray or palette TIFF pages are not supported");
  // A BigTIFF header: version 43, offsets of eight bytes.
  std::string big("II\x2B\x00\x08\x00\x00\x00\x10\x00\x00\x00\x00\x00\x00\x00", 16);
  big += std::string(64, '\0');
  EXPECT_EQ(Refusal(big), "BigTIFF files are not supported");
}
