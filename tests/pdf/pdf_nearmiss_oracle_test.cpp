// Files other readers open although they bend the rules a little: the last
// object before a table within the few bytes the reader looks at around an
// offset that is a little off, comments inside dictionaries and arrays
// followed by indented lines, table entries of 19 or 21 bytes, a Prev
// offset a little further off, a header after leading junk, a catalog
// without Type, MediaBox numbers by reference; and damaged files whose
// objects other readers find by reading the file (offsets all wrong, a Prev
// naming its own table, no table at all). Each file is built here byte by
// byte; the page count must equal `qpdf --show-npages` and each page's size
// the MediaBox `pdfinfo -box` reports. Damaged variants of the same files
// must fail or answer, never crash.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/PdfFacade.h"
#include "tests/common/TestUtil.h"
#include "tests/pdf/PdfFileBuilder.h"

namespace {

// A file of classic tables. Offsets are counted from the header (as readers
// count them when junk comes before it) unless fromHeader is off.
TPdfFileBuilder TableFile(const std::string& junk = "", bool fromHeader = true, const std::string& entryEnd = " \n") {
  TPdfFileBuilder f(junk + "%PDF-1.4\n", fromHeader ? static_cast<int64_t>(junk.size()) : 0);
  f.SetEntryEnd(entryEnd);
  return f;
}

const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string kPages = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
const std::string kPage1 = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
const std::string kPage2 = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>";

// Catalog, page tree and two pages (and what else is given), one table;
// startxref off by delta.
std::string TwoPages(const std::vector<std::string>& objects, int64_t delta = 0, const std::string& junk = "",
                     bool fromHeader = true, const std::string& entryEnd = " \n") {
  TPdfFileBuilder f = TableFile(junk, fromHeader, entryEnd);
  for (size_t i = 0; i < objects.size(); ++i) f.Object(static_cast<int>(i + 1), objects[i]);
  const int64_t xref = f.Table("/Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R");
  return f.Finish(xref + delta);
}

// A first section of one page, with its startxref; returns its table's offset.
int64_t OnePageSection(TPdfFileBuilder& f) {
  f.Object(1, kCatalog);
  f.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  f.Object(3, kPage1);
  const int64_t first = f.Table("/Size 4 /Root 1 0 R");
  f.Bytes() += "startxref\n" + std::to_string(first) + "\n%%EOF\n";
  return first;
}

// One page, then an update that adds a second one; the update's Prev is off
// by delta, or names the update's own table.
std::string UpdateWithPrevOff(int64_t delta, bool itself = false) {
  TPdfFileBuilder f = TableFile();
  const int64_t first = OnePageSection(f);
  f.Object(2, kPages);
  f.Object(4, kPage2);
  const int64_t second = f.Table("/Size 5 /Root 1 0 R /Prev " + std::to_string(itself ? f.Here() : first + delta));
  return f.Finish(second);
}

// Every in-use offset of the file's last table moved by delta.
std::string ShiftOffsets(std::string bytes, int64_t delta) {
  for (size_t at = bytes.find(" 00000 n", bytes.rfind("\nxref\n")); at != std::string::npos;
       at = bytes.find(" 00000 n", at + 1)) {
    const std::string digits = std::to_string(std::stoll(bytes.substr(at - 10, 10)) + delta);
    bytes.replace(at - 10, 10, std::string(10 - digits.size(), '0') + digits);
  }
  return bytes;
}

// The file without its table and startxref: objects and a trailer.
std::string WithoutTable(const std::string& bytes) {
  return bytes.substr(0, bytes.rfind("\nxref\n") + 1) + "trailer\n<< /Size 5 /Root 1 0 R >>\n%%EOF\n";
}

// The same with cross-reference streams.
std::string StreamUpdateWithPrevOff(int64_t delta) {
  TPdfFileBuilder b;
  b.Object(1, kCatalog);
  b.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.Object(3, kPage1);
  const int64_t first = b.XRefStream(5, "/Size 6 /Root 1 0 R");
  b.Finish();
  b.Object(2, kPages);
  b.Object(4, kPage2);
  b.XRefStream(6, "/Size 7 /Root 1 0 R /Prev " + std::to_string(first + delta));
  return b.Finish();
}

struct TJudged {
  int Pages = -1;
  std::vector<std::pair<double, double>> Sizes;  // width, height of each MediaBox
};

// qpdf's page count (a warning about a repaired file is fine) and the
// MediaBox of each page as pdfinfo reports it.
TJudged Judge(const std::string& pdf, bool* clean) {
  TJudged j;
  std::string out;
  const int rc = RunCommand("qpdf --show-npages " + ShellQuote(pdf) + " 2>/dev/null", &out);
  if (rc != 0 && rc != 3) return j;
  *clean = rc == 0;
  j.Pages = std::atoi(out.c_str());
  if (j.Pages <= 0) return j;
  // pdfinfo does not recover a file whose only cross-reference data are
  // streams when an offset is off; it then reads qpdf's repaired copy.
  const std::string pages = " -f 1 -l " + std::to_string(j.Pages) + " ";
  if (RunCommand("pdfinfo -box" + pages + ShellQuote(pdf) + " 2>/dev/null", &out) != 0) {
    const std::string repaired = pdf + ".repaired.pdf";
    const int fixed = RunCommand("qpdf " + ShellQuote(pdf) + " " + ShellQuote(repaired) + " 2>/dev/null");
    if ((fixed != 0 && fixed != 3) || RunCommand("pdfinfo -box" + pages + ShellQuote(repaired) + " 2>/dev/null", &out) != 0)
      return j;
  }
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(" MediaBox: ");
    if (line.rfind("Page ", 0) != 0 || at == std::string::npos) continue;
    double l = 0, b = 0, r = 0, t = 0;
    if (std::sscanf(line.c_str() + at + 11, "%lf %lf %lf %lf", &l, &b, &r, &t) == 4) j.Sizes.emplace_back(r - l, t - b);
  }
  return j;
}

// The file with the number after the last key moved by delta.
std::string Bend(std::string bytes, const std::string& key, int64_t delta) {
  const size_t k = bytes.rfind(key);
  if (k == std::string::npos) return bytes;
  size_t at = k + key.size();
  while (at < bytes.size() && !std::isdigit(static_cast<unsigned char>(bytes[at]))) ++at;
  size_t end = at;
  while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end]))) ++end;
  if (end == at) return bytes;
  const int64_t v = std::max<int64_t>(0, std::stoll(bytes.substr(at, end - at)) + delta);
  return bytes.replace(at, end - at, std::to_string(v));
}

// Opens the file and asks what a folder listing and the open dialog ask; no expectations.
void Exercise(TrEVEDododOVE& reader, const std::string& pdf) {
  const TDAHandle h = reader.DAOpenFile(pdf);
  if (!h) return;
  const int count = reader.DAGetPageCount(h);
  for (int p = 1; p <= count && p <= 8; ++p) {
    const TDAPageRef ref = reader.DAFindPage(h, p);
    (void)reader.DAGetPageWidth(h, ref);
    (void)reader.DAGetPageHeight(h, ref);
  }
  reader.DACloseFile(h);
}

}  // namespace

TEST(PdfNearMissOracle, FilesOtherReadersOpenReadTheSame) {
  REQUIRE_TOOL("qpdf");
  REQUIRE_TOOL("pdfinfo");
  const std::string junk(100, 'J');
  struct TCase {
    const char* Name;
    std::string Bytes;
    bool Clean;            // qpdf reads it without repairing it
    bool Damaged = false;  // our reader finds its objects by reading the file, and says so
  };
  const std::vector<TCase> cases = {
      // startxref a little early, at the empty dictionary of the last object.
      {"empty dictionary before xref", TwoPages({kCatalog, kPages, kPage1, kPage2, "<< >>"}, -16), false},
      // startxref a little late, past the keyword.
      {"<<\\n>> before xref", TwoPages({kCatalog, kPages, kPage1, kPage2, "<<\n>>"}, 4), false},
      // As cairo writes its pages.
      {"comment on the /Type /Page line",
       TwoPages({kCatalog, kPages, "<< /Type /Page % 1\n   /Parent 2 0 R\n   /MediaBox [ 0 0 595.275591 841.889764 ]\n>>",
                 kPage2}),
       true},
      {"comment in the catalog, then an indented line",
       TwoPages({"<< /Type /Catalog % the catalog\n   /Pages 2 0 R >>", kPages, kPage1, kPage2}), true},
      {"comments in the page list and between a reference's numbers",
       TwoPages({kCatalog, "<< /Type /Pages /Kids [ 3 0 R % first\n  4 % second\n 0 R ] /Count 2 >>", kPage1, kPage2}),
       true},
      {"words of the object's end in a comment and in a string",
       TwoPages({kCatalog, kPages,
                 "<< /Type /Page % no stream here, and no endobj\n   /Parent 2 0 R\n   /MediaBox [0 0 612 792] >>",
                 "<< /Type /Page /Note (a stream \\) (then endobj\\) )) /Parent 2 0 R /MediaBox [0 0 300 400] >>"}),
       true},
      {"19-byte entries ending in LF", TwoPages({kCatalog, kPages, kPage1, kPage2}, 0, "", true, "\n"), true},
      {"19-byte entries ending in CR", TwoPages({kCatalog, kPages, kPage1, kPage2}, 0, "", true, "\r"), true},
      {"/Prev 25 bytes before its table", UpdateWithPrevOff(-25), false},
      {"/Prev 25 bytes after its table", UpdateWithPrevOff(25), false},
      {"/Prev 25 bytes before its cross-reference stream", StreamUpdateWithPrevOff(-25), false},
      // (25 bytes after, its dictionary still lies within the bytes looked at first.)
      {"/Prev 40 bytes after its cross-reference stream", StreamUpdateWithPrevOff(40), false},
      {"junk before the header", TwoPages({kCatalog, kPages, kPage1, kPage2}, 0, junk + "\n"), true},
      {"a little junk before the header", TwoPages({kCatalog, kPages, kPage1, kPage2}, 0, "JUNK JUNK\n"), true},
      // Offsets that count the junk too are read as well (qpdf repairs the file).
      {"junk before the header, offsets from the file's start",
       TwoPages({kCatalog, kPages, kPage1, kPage2}, 0, junk + "\n", false), false},
      {"a little junk before the header, offsets from the file's start",
       TwoPages({kCatalog, kPages, kPage1, kPage2}, 0, "JUNK JUNK\n", false), false},
      {"21-byte entries ending in a space and CR LF", TwoPages({kCatalog, kPages, kPage1, kPage2}, 0, "", true, " \r\n"),
       true},
      {"21-byte entries ending in two spaces and LF", TwoPages({kCatalog, kPages, kPage1, kPage2}, 0, "", true, "  \n"),
       true},
      {"a catalog without Type", TwoPages({"<< /Pages 2 0 R >>", kPages, kPage1, kPage2}), true},
      {"MediaBox numbers given by reference",
       TwoPages({kCatalog, kPages, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 5 0 R 6 0 R] >>", kPage2, "612", "792"}),
       true},
      // Damaged: the objects are found by reading the file, as qpdf finds them.
      {"every table offset 8 bytes early", ShiftOffsets(TwoPages({kCatalog, kPages, kPage1, kPage2}), -8), false, true},
      {"an update whose Prev names its own section", UpdateWithPrevOff(0, true), false, true},
      {"no cross-reference data", WithoutTable(TwoPages({kCatalog, kPages, kPage1, kPage2})), false, true},
  };
  TTempDir dir;
  TrEVEDododOVE reader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string pdf = dir.File("case.pdf");
    std::ofstream(pdf, std::ios::binary) << c.Bytes;
    bool clean = false;
    const TJudged judged = Judge(pdf, &clean);
    ASSERT_EQ(judged.Pages, 2) << c.Bytes;
    ASSERT_EQ(judged.Sizes.size(), 2u);
    EXPECT_EQ(clean, c.Clean);
    const TDAHandle h = reader.DAOpenFile(pdf);
    EXPECT_NE(h, 0) << c.Bytes;
    EXPECT_EQ(reader.DAGetPageCount(h), judged.Pages) << c.Bytes;
    EXPECT_EQ(reader.DAGetFault(h).empty(), !c.Damaged) << reader.DAGetFault(h);
    for (int p = 1; p <= judged.Pages && h; ++p) {
      const TDAPageRef ref = reader.DAFindPage(h, p);
      EXPECT_NE(ref, 0) << "page " << p;
      EXPECT_NEAR(reader.DAGetPageWidth(h, ref), judged.Sizes[static_cast<size_t>(p - 1)].first, 0.01) << "page " << p;
      EXPECT_NEAR(reader.DAGetPageHeight(h, ref), judged.Sizes[static_cast<size_t>(p - 1)].second, 0.01) << "page " << p;
    }
    EXPECT_EQ(reader.DACloseFile(h), h ? 1 : 0);

    // Damaged variants: cut short, bytes changed, offsets bent further.
    const std::string& b = c.Bytes;
    std::vector<std::string> damaged;
    for (size_t cut = 1; cut < 8; ++cut) damaged.push_back(b.substr(0, b.size() * cut / 8) + b.substr(b.size() - 40));
    for (size_t at = 0; at < b.size(); at += 37) {
      std::string d = b;
      d[at] = static_cast<char>(d[at] ^ 0x25);
      damaged.push_back(d);
      d = b;
      d.erase(at, 1);
      damaged.push_back(d);
    }
    for (int64_t delta : {-130, -60, -21, 21, 60, 130}) {
      damaged.push_back(Bend(b, "startxref", delta));
      damaged.push_back(Bend(b, "/Prev", delta));
    }
    for (std::string d = b; d.find("% ") != std::string::npos;) {
      d.replace(d.find("% "), 2, "\r%");
      damaged.push_back(d);
    }
    for (size_t i = 0; i < damaged.size(); ++i) {
      std::ofstream(pdf, std::ios::binary | std::ios::trunc) << damaged[i];
      Exercise(reader, pdf);
    }
  }
}

// A Prev offset off by more than the first few bytes forgive, with two
// sections near where it points, cannot be followed: the cross-reference
// data are made again from the objects in the file, as qpdf does, and the
// file says it is damaged. The same file whose Prev is off as much but near
// one section only is read as it stands.
TEST(PdfNearMissOracle, AmbiguousPrevIsRebuiltFromTheObjects) {
  REQUIRE_TOOL("qpdf");
  auto file = [](bool ambiguous) {
    TPdfFileBuilder f = TableFile();
    const int64_t first = OnePageSection(f);
    // An update that only frees an object number.
    f.Free(5);
    const int64_t second = f.Table("/Size 6 /Root 1 0 R /Prev " + std::to_string(first));
    f.Bytes() += ("startxref\n" + std::to_string(second) + "\n%%EOF\n");
    f.Object(2, kPages);
    f.Object(4, kPage2);
    const int64_t between = (first + second) / 2;
    EXPECT_LT(second - between, 100);
    EXPECT_GT(between - first, 30);
    const int64_t third = f.Table("/Size 6 /Root 1 0 R /Prev " + std::to_string(ambiguous ? between : second + 30));
    return f.Finish(third);
  };
  TTempDir dir;
  TrEVEDododOVE reader;
  const std::string pdf = dir.File("prev.pdf");
  for (bool ambiguous : {true, false}) {
    SCOPED_TRACE(ambiguous ? "ambiguous" : "one section near");
    std::ofstream(pdf, std::ios::binary | std::ios::trunc) << file(ambiguous);
    bool clean = false;
    const TJudged judged = Judge(pdf, &clean);
    const TDAHandle h = reader.DAOpenFile(pdf);
    ASSERT_NE(h, 0);
    EXPECT_EQ(reader.DAGetPageCount(h), judged.Pages);
    EXPECT_EQ(reader.DAGetPageCount(h), 2);
    EXPECT_EQ(reader.DAGetFault(h).empty(), !ambiguous) << reader.DAGetFault(h);
    reader.DACloseFile(h);
  }
}

// Every cross-reference offset of a three-page file moved by a few bytes
// either way, or by many: an object not found where its entry says, or
// whose "N G obj" is another's, is found by reading the file, as qpdf,
// pdfinfo and Ghostscript find it; the pages are the file's three, with
// their sizes.
TEST(PdfNearMissOracle, EveryOffsetShiftedReadsThreePages) {
  REQUIRE_TOOL("qpdf");
  REQUIRE_TOOL("pdfinfo");
  const std::string kThreePages = "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>";
  const std::string kPage3 = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 6 0 R >>";
  const std::string content = "BT /F1 24 Tf 72 700 Td (Three) Tj ET";
  const std::string good = TwoPages({kCatalog, kThreePages, kPage1, kPage2, kPage3,
                                     "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                                         "\nendstream"});
  TTempDir dir;
  TrEVEDododOVE reader;
  const std::string pdf = dir.File("shifted.pdf");
  for (const int64_t shift : {-20, -3, -1, 1, 2, 7, 8, 20, 100}) {
    SCOPED_TRACE("shift " + std::to_string(shift));
    std::ofstream(pdf, std::ios::binary | std::ios::trunc) << ShiftOffsets(good, shift);
    bool clean = false;
    const TJudged judged = Judge(pdf, &clean);
    ASSERT_EQ(judged.Pages, 3);
    ASSERT_EQ(judged.Sizes.size(), 3u);
    const TDAHandle h = reader.DAOpenFile(pdf);
    ASSERT_NE(h, 0);
    EXPECT_EQ(reader.DAGetPageCount(h), 3) << reader.DAGetFault(h);
    for (int p = 1; p <= 3; ++p) {
      const TDAPageRef ref = reader.DAFindPage(h, p);
      EXPECT_NEAR(reader.DAGetPageWidth(h, ref), judged.Sizes[static_cast<size_t>(p - 1)].first, 0.01) << "page " << p;
      EXPECT_NEAR(reader.DAGetPageHeight(h, ref), judged.Sizes[static_cast<size_t>(p - 1)].second, 0.01) << "page " << p;
    }
    // Objects found elsewhere than their entries say are named as damage
    // (one byte early, each entry names the line end before its object).
    if (shift != -1) EXPECT_NE(reader.DAGetFault(h), "");
    reader.DACloseFile(h);
  }
}

// A page listed twice in its node's Kids, or a node listed twice, is drawn
// each time it is listed: the count is the pages Ghostscript draws and
// pdfinfo counts, so that the count and the previews agree; the file says
// that its tree names objects again.
TEST(PdfNearMissOracle, PagesListedTwiceCountAsTheyAreDrawn) {
  REQUIRE_TOOL("gs");
  REQUIRE_TOOL("pdfinfo");
  const auto file = [](const std::string& pages, const std::vector<std::string>& more) {
    std::vector<std::string> objects = {kCatalog, pages};
    objects.insert(objects.end(), more.begin(), more.end());
    return TwoPages(objects);
  };
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  const std::vector<TCase> cases = {
      {"a page listed twice", file("<< /Type /Pages /Kids [3 0 R 3 0 R] /Count 2 >>", {kPage1})},
      {"a node listed twice",
       file("<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R] /Count 5 >>",
            {"<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>", kPage2,
             "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] >>",
             "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 100 200] >>"})},
  };
  TTempDir dir;
  TrEVEDododOVE reader;
  const std::string pdf = dir.File("twice.pdf");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::ofstream(pdf, std::ios::binary | std::ios::trunc) << c.Bytes;
    std::string gs, info;
    ASSERT_EQ(RunCommand("gs -q -dNODISPLAY -dNOSAFER -dBATCH -c '(" + pdf +
                             ") (r) file runpdfbegin pdfpagecount = quit' 2>/dev/null",
                         &gs),
              0);
    ASSERT_EQ(RunCommand("pdfinfo " + ShellQuote(pdf) + " 2>/dev/null", &info), 0);
    const size_t at = info.find("Pages:");
    ASSERT_NE(at, std::string::npos);
    const int drawn = std::atoi(gs.c_str());
    EXPECT_EQ(std::atoi(info.c_str() + at + 6), drawn);
    const TDAHandle h = reader.DAOpenFile(pdf);
    ASSERT_NE(h, 0);
    EXPECT_EQ(reader.DAGetPageCount(h), drawn);
    EXPECT_NE(reader.DAGetFault(h).find("again"), std::string::npos) << reader.DAGetFault(h);
    reader.DACloseFile(h);
  }
}
