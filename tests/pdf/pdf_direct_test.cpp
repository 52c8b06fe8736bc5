// The direct-access reader on files built byte by byte: where the
// cross-reference data is and what shape it has, page trees of several
// levels, inherited page sizes, handles, and damaged or hostile files, which
// must fail (or answer) quickly and never crash.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pdf/PdfFacade.h"
#include "tests/common/TestUtil.h"
#include "tests/pdf/PdfFileBuilder.h"

namespace {

using TSize = std::pair<double, double>;

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// path is handed back and a reader opens it. Writing a name again replaces the earlier content.
// Binary mode keeps the bytes, and so the offsets inside the PDF, exactly as built.
std::string WriteTemp(const TTempDir& dir, const std::string& name, const std::string& bytes) {
  const std::string path = dir.File(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// What the reader says about a file: opened, page count, then each page's
// size (pages 1..count), read in order.
struct TReport {
  bool Opened = false;
  // What the reader answers for the whole file. It can be larger than the number of Sizes, which
  // stops at maxPages.
  int Count = 0;
  std::vector<TSize> Sizes;
  std::string Fault;    // what the reader found wrong ("" when nothing)
  std::string Failure;  // why it did not open
  // Covers opening, reading, the checks in Report and closing, but not building or writing the
  // file, which the callers do before Report starts.
  double Seconds = 0;   // processor time
};

// Processor time of this thread: a bound on it holds however busy the machine is.
double ThreadSeconds() {
  // Zeroed first, so a failing clock call yields 0 and not stray memory.
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Runs one file through the whole life of a handle: open, count, fault, page sizes, close. When
// the file does not open, Failure holds the reason and the other results keep their defaults, so
// callers check Opened first.
TReport Report(const std::string& path, const std::optional<std::string>& password = std::nullopt,
               int maxPages = 50) {
  TReport r;
  const double t0 = ThreadSeconds();
  // A new facade for each report, so no handle or state of an earlier file can influence the
  // answer.
  TrEVEDododOVE pdf;
  const TDAHandle h = pdf.DAOpenFile(path, password, &r.Failure);
  if (h) {
    r.Opened = true;
    r.Count = pdf.DAGetPageCount(h);
    r.Fault = pdf.DAGetFault(h);
    // Pages count from 1. The second limit matters for files whose tree yields thousands of pages:
    // the hostile cases allow a count of 4096 but read just 40 sizes.
    for (int p = 1; p <= r.Count && p <= maxPages; ++p) {
      const TDAPageRef ref = pdf.DAFindPage(h, p);
      r.Sizes.emplace_back(pdf.DAGetPageWidth(h, ref), pdf.DAGetPageHeight(h, ref));
    }
    // Checked for every file that opens, whatever its shape: the page after the last and page 0
    // give the null reference. For a tree without pages this means asking for page 1.
    EXPECT_EQ(pdf.DAFindPage(h, r.Count + 1), 0);
    EXPECT_EQ(pdf.DAFindPage(h, 0), 0);
    // Closing is part of the check: 1 says the handle was known and is now released, even after a
    // damaged file.
    EXPECT_EQ(pdf.DACloseFile(h), 1);
  }
  r.Seconds = ThreadSeconds() - t0;
  return r;
}

// Catalog 1, Pages 2 with two pages: page 3 inherits [0 0 612 792], page 4 has its own box.
void TwoPages(TPdfFileBuilder& b) {
  // Adds the objects but does not end the section, so the caller chooses the kind of
  // cross-reference data. The numbers 1 to 4 and the free-list head 0 form one run, which a
  // classic table writes as the single subsection "0 5"; hence /Size 5 in the callers.
  b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
  b.Object(3, "<< /Type /Page /Parent 2 0 R >>");
  b.Object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>");
}

// The shift changes just the number written after startxref; the table stays where it is. With the
// default header the table starts at offset 269, so a shift of -10 writes 259, inside the end of
// object 4, and +10 writes 279, one byte into the first table entry.
std::string ClassicTwoPages(int startxrefShift = 0) {
  TPdfFileBuilder b;
  TwoPages(b);
  const int64_t x = b.Table("/Size 5 /Root 1 0 R");
  return b.Finish(x + startxrefShift);
}

// The sizes of the pages made by TwoPages, in page order: the inherited box first, then the page's
// own.
const std::vector<TSize> kTwoSizes = {{612, 792}, {595, 842}};

// The file's table entries written as some writers write them: numbers not
// padded, one or three characters after the type, words after an entry.
std::string VaryEntries(std::string bytes) {
  // Finds the start of the first entry: past "xref", then past the subsection line. In
  // ClassicTwoPages the match is at 268, the subsection line starts at 274 and the entries at 278.
  // "startxref" cannot match, because the pattern wants a line break right before "xref".
  const size_t from = bytes.find('\n', bytes.rfind("\nxref\n") + 6) + 1;
  const size_t to = bytes.find("trailer", from);
  std::string table;
  int k = 0;
  // Relies on 20-byte entries in a single subsection, as ClassicTwoPages writes them. A second
  // subsection line would break the fixed step.
  for (size_t at = from; at + 20 <= to; at += 20, ++k) {
    // The columns of an entry: ten digits of offset, a space, five digits of generation, a space,
    // then the type at position 17. Going through numbers drops the padding, so "0000000015 00000
    // n" becomes "15 0 n".
    const long long offset = std::stoll(bytes.substr(at, 10));
    const int generation = std::stoi(bytes.substr(at + 11, 5));
    const std::string entry = std::to_string(offset) + " " + std::to_string(generation) + " " + bytes[at + 17];
    static const char* const kEnds[] = {"\n", "   \r\n", " free words\n", "\t\r"};
    // The four endings take turns, so the five entries become "0 65535 f" with a line feed, "15 0
    // n" with three spaces and CR LF, "64 0 n free words", "151 0 n" with a tab and a lone CR, and
    // "198 0 n" with a line feed again.
    table += entry + kEnds[k % 4];
  }
  // The table changes length, but the objects and the word "xref" lie before it and do not move,
  // so the object offsets and startxref still hold.
  return bytes.replace(from, to - from, table);
}

// One file shape and the answer wanted for it. Make runs when the case is reached, inside its
// trace, and Sizes needs one entry for each of the Count pages.
struct TStructureCase {
  const char* Name;
  std::function<std::string()> Make;
  int Count;
  std::vector<TSize> Sizes;
};

}  // namespace

// Each shape must open and give the right count and sizes in page order. Fault is not compared
// here; the damaged-file tests below do that. A new shape needs just another row.
TEST(PdfDirect, PageCountAndSizesAcrossFileShapes) {
  const std::vector<TStructureCase> cases = {
      {"classic table", [] { return ClassicTwoPages(); }, 2, kTwoSizes},
      {"startxref 10 bytes before the keyword", [] { return ClassicTwoPages(-10); }, 2, kTwoSizes},
      {"startxref 10 bytes after the keyword", [] { return ClassicTwoPages(10); }, 2, kTwoSizes},
      {"cross-reference stream, catalog in an object stream",
       [] {
         TPdfFileBuilder b("%PDF-1.5\n");
         // Objects inside an object stream have no offset of their own, so a classic table cannot
         // list them; that is why this file ends with XRefStream. Objects 1 and 2 become rows
         // naming stream 10 and their index in it, 0 and 1.
         b.ObjectStream(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                             {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>"}});
         b.Object(3, "<< /Type /Page /Parent 2 0 R >>");
         b.Object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>");
         // Size is one more than the highest number, 11, which is the cross-reference stream
         // itself. Its rows fall into two runs, so Index reads "0 5 10 2": objects 0 to 4, then 10
         // and 11.
         b.XRefStream(11, "/Size 12 /Root 1 0 R");
         return b.Finish();
       },
       2, kTwoSizes},
      {"cross-reference stream with 4-byte offsets and a referenced Length",
       [] {
         TPdfFileBuilder b("%PDF-1.5\n");
         b.ObjectStream(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"}});
         b.Object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
         b.Object(3, "<< /Type /Page /Parent 2 0 R >>");
         b.Object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>");
         // With W [1 4 1] each row takes 6 bytes where the default takes 4. Stream 10 starts right
         // after the 9-byte header, so its offset is stored as 00 00 00 09, high byte first. A
         // reader that assumed a fixed width would misread every row after the first.
         b.XRefStream(11, "/Size 12 /Root 1 0 R", 4);
         return b.Finish();
       },
       2, kTwoSizes},
      {"incremental update changes a page and the count",
       [] {
         TPdfFileBuilder b;
         TwoPages(b);
         const int64_t first = b.Table("/Size 5 /Root 1 0 R");
         // Ends the first revision inside the same buffer. The objects added next follow its end
         // mark, as an incremental update does.
         b.Finish(first);
         b.Object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 612 792] >>");
         b.Object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] >>");
         // A box whose corner is not the origin: the size is the difference of the corners, 310 -
         // 10 = 300 by 420 - 20 = 400.
         b.Object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [10 20 310 420] >>");
         // Lists just what changed, as the subsections "2 1" and "4 2", without a new free-list
         // head. Objects 1 and 3 are reachable only through Prev, while 2 and 4 must be taken from
         // this newer section.
         b.Table("/Size 6 /Root 1 0 R /Prev " + std::to_string(first));
         return b.Finish();
       },
       3, {{612, 792}, {100, 200}, {300, 400}}},
      {"two Pages nodes of 3 and 2 pages",
       [] {
         TPdfFileBuilder b;
         b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
         b.Object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 5 >>");
         b.Object(3, "<< /Type /Pages /Parent 2 0 R /Kids [10 0 R 11 0 R 12 0 R] /Count 3 >>");
         b.Object(4, "<< /Type /Pages /Parent 2 0 R /Kids [13 0 R 14 0 R] /Count 2 /MediaBox [0 0 50 60] >>");
         // Page objects 10 to 14 get boxes of 101 by 201 up to 104 by 204. The last has none and
         // must inherit 50 by 60 from node 4. Object 13 has the same parent but its own box, which
         // wins. Page 4 is thus the first kid of the second node, reached after skipping the three
         // pages of the first.
         for (int i = 0; i < 5; ++i)
           b.Object(10 + i, "<< /Type /Page /Parent " + std::string(i < 3 ? "3" : "4") + " 0 R" +
                                (i == 4 ? std::string() : " /MediaBox [0 0 " + std::to_string(101 + i) + " " +
                                                              std::to_string(201 + i) + "]") +
                                " >>");
         b.Table("/Size 15 /Root 1 0 R");
         return b.Finish();
       },
       5, {{101, 201}, {102, 202}, {103, 203}, {104, 204}, {50, 60}}},
      {"a page between two subtrees",
       [] {
         TPdfFileBuilder b;
         b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
         // Reading order is 10, then 12 and 13 through node 3, then 11, so page n is 10n wide. The
         // odd root box of 1 by 2 would show up at once if a page's own box were overlooked.
         b.Object(2, "<< /Type /Pages /Kids [10 0 R 3 0 R 11 0 R] /Count 4 /MediaBox [0 0 1 2] >>");
         b.Object(3, "<< /Type /Pages /Parent 2 0 R /Kids [12 0 R 13 0 R] /Count 2 >>");
         b.Object(10, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
         b.Object(11, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 40 40] >>");
         b.Object(12, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 20 20] >>");
         b.Object(13, "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 30 30] >>");
         b.Table("/Size 14 /Root 1 0 R");
         return b.Finish();
       },
       4, {{10, 10}, {20, 20}, {30, 30}, {40, 40}}},
      {"Count and MediaBox given by reference",
       [] {
         TPdfFileBuilder b;
         b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
         // Count is 5 0 R, a reference to an object that holds a bare 1. A reader that took the
         // first number it met would count 5 pages.
         b.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 5 0 R >>");
         b.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox 4 0 R >>");
         b.Object(4, "[0 0 419.53 595.28]");
         b.Object(5, "1");
         b.Table("/Size 6 /Root 1 0 R");
         return b.Finish();
       },
       1, {{419.53, 595.28}}},
      {"MediaBox that is not four numbers",
       [] {
         TPdfFileBuilder b;
         b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
         b.Object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
         // A box with three numbers here and one with a string in place of a number below. Both
         // pages still count, and since no node above offers a box, each answers 0 by 0.
         b.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612] >>");
         b.Object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 (a) 5] >>");
         b.Table("/Size 5 /Root 1 0 R");
         return b.Finish();
       },
       2, {{0, 0}, {0, 0}}},
      {"catalog without Type (other readers take it as one)",
       [] {
         TPdfFileBuilder b;
         // Root in the trailer names this object, and its Pages entry leads to the tree, so the
         // missing Type must not stop the reader.
         b.Object(1, "<< /Pages 2 0 R >>");
         b.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
         b.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
         b.Table("/Size 4 /Root 1 0 R");
         return b.Finish();
       },
       1, {{612, 792}}},
      {"21-byte entries ending in a space and CR LF",
       [] {
         TPdfFileBuilder b;
         // An entry is 18 characters plus this ending, so 21 bytes. Stepping by 20 would start the
         // second entry one byte early and the fifth, object 4, four bytes early.
         b.SetEntryEnd(" \r\n");
         TwoPages(b);
         b.Table("/Size 5 /Root 1 0 R");
         return b.Finish();
       },
       2, kTwoSizes},
      {"21-byte entries ending in two spaces and LF",
       [] {
         TPdfFileBuilder b;
         b.SetEntryEnd("  \n");
         TwoPages(b);
         b.Table("/Size 5 /Root 1 0 R");
         return b.Finish();
       },
       2, kTwoSizes},
      {"entries of varying length, with words after them", [] { return VaryEntries(ClassicTwoPages()); }, 2,
       kTwoSizes},
      {"pages whose entries hold other Types, strings, comments and references",
       [] {
         TPdfFileBuilder b;
         b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
         b.Object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>");
         // Decoys before the real Type: a nested dictionary of Type Pages, a string holding ">>"
         // and an escaped bracket that does not end it, and a comment running to the line end.
         // Just the Type at the top level of the page counts.
         b.Object(3, "<< /Resources << /X << /Type /Pages /Kids [2 0 R] >> >> /Note (a >> b \\) /Type /Pages) "
                     "% /Type /Pages\n /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Data <414243> >>");
         // No spaces between names, brackets and values, so tokens must end at delimiters.
         // Contents names object 5, which the file does not hold; the size must not depend on it.
         b.Object(4, "<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 5 0 R>>");
         b.Table("/Size 6 /Root 1 0 R");
         return b.Finish();
       },
       2, kTwoSizes},
      {"an inner node without Type, its Kids given by reference",
       [] {
         TPdfFileBuilder b;
         b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
         b.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 2 >>");
         // Without a Type the Kids entry marks this as a node, and object 5 below, with neither
         // Type nor Kids, counts as a page. Page 4 inherits its box from this node.
         b.Object(3, "<< /Parent 2 0 R /Kids 6 0 R /Count 2 /MediaBox [0 0 612 792] >>");
         b.Object(4, "<< /Type /Page /Parent 3 0 R >>");
         b.Object(5, "<< /Parent 3 0 R /MediaBox [0 0 595 842] >>");
         b.Object(6, "[4 0 R 5 0 R]");
         b.Table("/Size 7 /Root 1 0 R");
         return b.Finish();
       },
       2, kTwoSizes},
      {"MediaBox numbers given by reference",
       [] {
         TPdfFileBuilder b;
         b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
         // The references stand inside the array, so "5 0 R" is one value and not three numbers.
         // Page 3 inherits 612 by 792; page 4 swaps the two references and gets 792 by 612.
         b.Object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 5 0 R 6 0 R] >>");
         b.Object(3, "<< /Type /Page /Parent 2 0 R >>");
         b.Object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 6 0 R 5 0 R] >>");
         b.Object(5, "612");
         b.Object(6, "792");
         b.Table("/Size 7 /Root 1 0 R");
         return b.Finish();
       },
       2, {{612, 792}, {792, 612}}},
      {"table with a hidden cross-reference stream for the compressed objects",
       [] {
         TPdfFileBuilder b("%PDF-1.5\n");
         const int64_t os = b.ObjectStream(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"}});
         const int64_t p2 = b.Object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>");
         const int64_t p3 = b.Object(3, "<< /Type /Page /Parent 2 0 R >>");
         const int64_t p4 = b.Object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>");
         // Written first because the trailer below needs its offset. It ends the builder's
         // section, so the classic table is put together by hand from the offsets kept above.
         const int64_t hidden = b.XRefStream(11, "/Size 12");
         // The table lists the catalog as free; older readers never see it.
         const int64_t table = b.Size();
         // One 20-byte table entry with generation 0, in the same layout the builder writes.
         auto row = [](int64_t off, const char* type) {
           char line[32];
           std::snprintf(line, sizeof line, "%010lld 00000 %s \n", static_cast<long long>(off), type);
           return std::string(line);
         };
         // Row 1, the catalog, is marked free here and is found through XRefStm, whose rows place
         // it in stream 10. Stream 10 itself has a row of its own in the second subsection, as it
         // is an ordinary object.
         b.Bytes() += "xref\n0 5\n0000000000 65535 f \n" + row(0, "f") + row(p2, "n") + row(p3, "n") + row(p4, "n") +
                      "10 1\n" + row(os, "n") + "trailer\n<< /Size 12 /Root 1 0 R /XRefStm " +
                      std::to_string(hidden) + " >>\n";
         // The offset must be given: the builder did not write this table, so its last section is
         // still the hidden stream, which has no Root.
         return b.Finish(table);
       },
       2, kTwoSizes},
      {"header after junk, inside a PostScript wrapper",
       [] {
         // The file does not begin with "%PDF-"; the version stands later in the first line. The
         // offset base stays 0, so the offsets count from the first byte of the file.
         TPdfFileBuilder b("%!PS-Adobe-3.0 PDF-1.3\n");
         TwoPages(b);
         b.Table("/Size 5 /Root 1 0 R");
         return b.Finish();
       },
       2, kTwoSizes},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TReport r = Report(WriteTemp(dir, "case.pdf", c.Make()));
    // An assertion that fails here ends the whole test, so the cases after it do not run. The
    // trace names the case that stopped it.
    ASSERT_TRUE(r.Opened);
    EXPECT_EQ(r.Count, c.Count);
    // Must come before the loop, which indexes both lists by the expected length.
    ASSERT_EQ(r.Sizes.size(), c.Sizes.size());
    for (size_t i = 0; i < c.Sizes.size(); ++i) {
      EXPECT_NEAR(r.Sizes[i].first, c.Sizes[i].first, 1e-6) << "page " << i + 1;
      EXPECT_NEAR(r.Sizes[i].second, c.Sizes[i].second, 1e-6) << "page " << i + 1;
    }
  }
}

// Page lookup must not depend on the order of the calls, for instance through a remembered
// position in the tree.
TEST(PdfDirect, PagesAskedOutOfOrderAndAgain) {
  TTempDir dir;
  TPdfFileBuilder b;
  b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.Object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 5 >>");
  b.Object(3, "<< /Type /Pages /Parent 2 0 R /Kids [10 0 R 11 0 R 12 0 R] /Count 3 >>");
  b.Object(4, "<< /Type /Pages /Parent 2 0 R /Kids [13 0 R 14 0 R] /Count 2 >>");
  for (int i = 0; i < 5; ++i)
    b.Object(10 + i, "<< /Type /Page /Parent " + std::string(i < 3 ? "3" : "4") + " 0 R /MediaBox [0 0 " +
                         std::to_string(101 + i) + " 1] >>");
  b.Table("/Size 15 /Root 1 0 R");
  const std::string path = WriteTemp(dir, "tree.pdf", b.Finish());
  TrEVEDododOVE pdf;
  const TDAHandle h = pdf.DAOpenFile(path);
  ASSERT_NE(h, 0);
  // Starts in the second subtree, goes back to the first, runs forward across the border between
  // them, then repeats a page at once and after others. Page n is object 9 + n with width 100 + n,
  // so page 4 is object 13 and 104 wide; any mix-up shows in the width.
  for (int page : {4, 1, 2, 3, 5, 3, 4, 4, 2}) {
    const TDAPageRef ref = pdf.DAFindPage(h, page);
    ASSERT_NE(ref, 0) << page;
    EXPECT_EQ(pdf.DAGetPageWidth(h, ref), 100 + page) << page;
  }
  EXPECT_EQ(pdf.DACloseFile(h), 1);
}

// The facade must answer 0 for handles and page references it does not know, and keep the two
// links to one file apart.
TEST(PdfDirect, HandlesAndPageReferencesAreChecked) {
  TTempDir dir;
  const std::string path = WriteTemp(dir, "a.pdf", ClassicTwoPages());
  TrEVEDododOVE pdf;
  const TDAHandle a = pdf.DAOpenFile(path);
  const TDAHandle b = pdf.DAOpenFile(path);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  // Opening the same path twice gives two independent links, so closing one leaves the other
  // usable; the count asked through b further down depends on that.
  EXPECT_NE(a, b);
  const TDAPageRef pageOfA = pdf.DAFindPage(a, 2);
  ASSERT_NE(pageOfA, 0);
  EXPECT_EQ(pdf.DAGetPageWidth(a, pageOfA), 595);
  // A page reference of another link, and values that were never handed out.
  EXPECT_EQ(pdf.DAGetPageWidth(b, pageOfA), 0);
  EXPECT_EQ(pdf.DAGetPageHeight(a, pageOfA + 1), 0);
  EXPECT_EQ(pdf.DAGetPageHeight(a, 0), 0);
  // The sum lies well above both handles, so it stands for a number that is in use by neither
  // link.
  EXPECT_EQ(pdf.DAGetPageCount(a + b + 1000), 0);
  EXPECT_EQ(pdf.DAFindPage(a + b + 1000, 1), 0);
  EXPECT_EQ(pdf.DAFindPage(a, -3), 0);

  EXPECT_EQ(pdf.DACloseFile(a), 1);
  // The second close finds nothing to release and says so with 0. Closing also ends the page
  // references of that link, as the width asked below shows.
  EXPECT_EQ(pdf.DACloseFile(a), 0);
  EXPECT_EQ(pdf.DAGetPageCount(a), 0);
  EXPECT_EQ(pdf.DAGetPageWidth(a, pageOfA), 0);
  // A handle is never given out again, so a stale one cannot reach a new file.
  const TDAHandle c = pdf.DAOpenFile(path);
  EXPECT_NE(c, a);
  EXPECT_EQ(pdf.DAGetPageCount(b), 2);
  // Another facade does not know these handles; links still open go with the facade.
  TrEVEDododOVE other;
  EXPECT_EQ(other.DAGetPageCount(b), 0);
  EXPECT_EQ(other.DACloseFile(b), 0);
}

// Files that are not PDFs, or that this reader cannot decrypt, do not open;
// the reason names what is true of the file.
TEST(PdfDirect, FilesThatDoNotOpenSayWhy) {
  TTempDir dir;
  const std::string good = ClassicTwoPages();
  // Two good pages plus an encryption dictionary as object 9, so the refusal can come from nothing
  // but that dictionary. The id text is appended as it is and therefore has to begin with a space.
  const auto encrypted = [](const std::string& dictionary, const std::string& id = "") {
    TPdfFileBuilder b;
    TwoPages(b);
    b.Object(9, dictionary);
    b.Table("/Size 10 /Root 1 0 R /Encrypt 9 0 R" + id);
    return b.Finish();
  };
  const std::string id = " /ID [<00112233445566778899aabbccddeeff> <00>]";
  // Each row holds a name, the bytes and a part of the reason. The cut at 9 in two of the rows
  // removes exactly "%PDF-1.4" and its line feed, leaving the rest of a good file.
  const std::vector<std::tuple<const char*, std::string, std::string>> cases = {
      {"empty", "", "is not a PDF file"},
      {"one byte", "%", "is not a PDF file"},
      {"no header", good.substr(9), "is not a PDF file"},
      {"version that is no number", "%PDF-.\n" + good.substr(9), "is not a PDF file"},
      {"nothing that makes a catalog", "%PDF-1.4\n1 0 obj\n<< /Type /Page >>\nendobj\n%%EOF\n",
       "is damaged: its cross-reference data cannot be read and no catalog was found"},
      {"encryption without V", encrypted("<< /Filter /Standard /R 2 /O (x) /U (y) /P -4 >>"), "names no method"},
      {"AES-128", encrypted("<< /Filter /Standard /V 4 /R 4 /Length 128 /O (x) /U (y) /P -4 "
                            "/CF << /StdCF << /CFM /AESV2 /Length 16 >> >> /StmF /StdCF /StrF /StdCF >>", id),
       "is encrypted with AES-128 (revision 4), which this program does not read"},
      {"AES-256", encrypted("<< /Filter /Standard /V 5 /R 6 /Length 256 /O (x) /U (y) /P -4 "
                            "/CF << /StdCF << /CFM /AESV3 /Length 32 >> >> /StmF /StdCF /StrF /StdCF >>", id),
       "is encrypted with AES-256 (revision 6), which this program does not read"},
      {"RC4 with crypt filters", encrypted("<< /Filter /Standard /V 4 /R 4 /Length 128 /O (x) /U (y) /P -4 "
                                           "/CF << /StdCF << /CFM /V2 /Length 16 >> >> /StmF /StdCF >>", id),
       "is encrypted with RC4 with crypt filters (revision 4), which this program does not read"},
      {"another security handler", encrypted("<< /Filter /Adobe.PubSec /V 4 /R 4 >>", id),
       "is encrypted with the /Adobe.PubSec security handler, which this program does not read"},
  };
  for (const auto& [name, bytes, why] : cases) {
    SCOPED_TRACE(name);
    const TReport r = Report(WriteTemp(dir, "bad.pdf", bytes));
    EXPECT_FALSE(r.Opened);
    EXPECT_NE(r.Failure.find(why), std::string::npos) << r.Failure;
  }
  TrEVEDododOVE pdf;
  std::string why;
  // From here on the reason is compared whole, not in part. These cases fail because of the path
  // itself, before any content is looked at.
  EXPECT_EQ(pdf.DAOpenFile(dir.File("missing.pdf"), std::nullopt, &why), 0);
  EXPECT_EQ(why, "does not exist");
  EXPECT_EQ(pdf.DAOpenFile(dir.Path(), std::nullopt, &why), 0);
  EXPECT_EQ(why, "is a folder, not a file");
  // Called without a place for the reason, which must be allowed.
  EXPECT_EQ(pdf.DAOpenFile(""), 0);
  // A pipe with no writer must not stall the reader.
  const std::string fifo = dir.File("fifo.pdf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a pipe for reading normally waits until somebody opens it for writing. Nobody does
  // here, so a reader that opened it in the plain way would hang the test instead of failing it.
  EXPECT_EQ(pdf.DAOpenFile(fifo, std::nullopt, &why), 0);
  EXPECT_EQ(why, "is not a regular file");
}

// Damaged files are read as other readers read them: cross-reference data
// that cannot be read, or that places objects wrongly, is made again from
// the objects in the file; the count is what the page tree really holds,
// whatever Count says. Each says what is wrong; nothing is 0 x 0.
TEST(PdfDirect, DamagedFilesCountWhatTheyHoldAndSayWhatIsWrong) {
  // The root node becomes object 2 and the further objects are numbered from 3 in the order given,
  // so the Kids texts must be written to match. With a page and a stream, as in one case below,
  // they are 3 and 4 and Size is 5. The cross-reference data is sound; just the tree is bent.
  const auto tree = [](const std::string& root, const std::vector<std::string>& more = {}) {
    TPdfFileBuilder b;
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.Object(2, root);
    int n = 3;
    for (const std::string& o : more) b.Object(n++, o);
    b.Table("/Size " + std::to_string(n) + " /Root 1 0 R");
    return b.Finish();
  };
  const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
  struct TDamaged {
    const char* Name;
    std::function<std::string()> Make;
    int Count;
    std::vector<TSize> Sizes;
    const char* Fault;  // a part of what the reader says is wrong
  };
  // Several counts sit at the borders of integer types. 4294967297 is 2^32 + 1, so cut to 32 bits
  // it would be 1, the true count, and the error would go unseen; 2147483648 is one more than a
  // signed 32-bit number can hold.
  const std::vector<TDamaged> cases = {
      {"every table offset 8 bytes early",
       [] {
         std::string b = ClassicTwoPages();
         const size_t from = b.rfind("\nxref\n");
         // The pattern matches entries in use and passes over the free head, whose generation is
         // 65535. The ten digits before each match are rewritten at the same length, so no later
         // position moves: 15 becomes 0000000007 and 198 becomes 0000000190.
         for (size_t at = b.find(" 00000 n", from); at != std::string::npos; at = b.find(" 00000 n", at + 1)) {
           const std::string digits = std::to_string(std::stoll(b.substr(at - 10, 10)) - 8);
           b.replace(at - 10, 10, std::string(10 - digits.size(), '0') + digits);
         }
         return b;
       },
       2, kTwoSizes, "4 objects were missing from it or not where it says"},
      {"an update whose Prev names its own section",
       [] {
         TPdfFileBuilder b;
         TwoPages(b);
         b.Finish(b.Table("/Size 5 /Root 1 0 R"));
         b.Object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 200] >>");
         // Taken after the new object and right before the table, so it is the offset the table is
         // about to get, and Prev leads to itself. The first section is then out of reach: this
         // one lists object 4 alone, and 1, 2 and 3 have to be found in the file. The newer object
         // 4 must win over the older.
         const int64_t at = b.Size();
         b.Table("/Size 5 /Root 1 0 R /Prev " + std::to_string(at));
         return b.Finish();
       },
       2, {{612, 792}, {100, 200}}, "missing from it or not where it says"},
      {"no cross-reference data at all",
       [] {
         const std::string b = ClassicTwoPages();
         // Keeps the objects up to the line break before the table and adds a trailer, so Root is
         // still there to read. The next case drops the trailer as well.
         return b.substr(0, b.rfind("\nxref\n") + 1) + "trailer\n<< /Size 5 /Root 1 0 R >>\n%%EOF\n";
       },
       2, kTwoSizes, "its cross-reference data cannot be read"},
      {"no trailer either: the catalog is found by its Type",
       [] {
         const std::string b = ClassicTwoPages();
         return b.substr(0, b.rfind("\nxref\n") + 1);
       },
       2, kTwoSizes, "its cross-reference data cannot be read"},
      {"startxref at a page object",
       [] {
         const std::string b = ClassicTwoPages();
         // The number is 151, the start of object 3, where an object stands but no cross-reference
         // data. The real table and trailer are still in the file, just not where startxref
         // points.
         return b.substr(0, b.rfind("startxref")) + "startxref\n" + std::to_string(b.find("3 0 obj")) + "\n%%EOF\n";
       },
       2, kTwoSizes, "its cross-reference data cannot be read"},
      {"cross-reference stream lost, the catalog and pages in an object stream",
       [] {
         TPdfFileBuilder b("%PDF-1.5\n");
         b.ObjectStream(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                             {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>"},
                             {4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"}});
         b.Object(3, "<< /Type /Page /Parent 2 0 R >>");
         b.XRefStream(11, "/Size 12 /Root 1 0 R");
         std::string bytes = b.Finish();
         const size_t x = bytes.rfind("11 0 obj");
         // Four bytes replace four, so nothing moves. The object stream keeps its data, and since
         // 1, 2 and 4 exist only inside it, finding them again means unpacking it and not just
         // looking for object headers.
         bytes.replace(bytes.find("stream\n", x) + 7, 4, "XXXX");  // its data no longer inflates
         return bytes;
       },
       2, kTwoSizes, "missing from it or not where it says"},
      {"Count of a billion over one page", [&] { return tree("<< /Type /Pages /Kids [3 0 R] /Count 1000000000 >>", {page}); },
       1, {{612, 792}}, "Count is 1000000000, but the tree leads to 1 page"},
      {"Count beyond 32 bits", [&] { return tree("<< /Type /Pages /Kids [3 0 R] /Count 4294967297 >>", {page}); }, 1,
       {{612, 792}}, "Count is 4294967297, but the tree leads to 1 page"},
      {"Count of 2^31", [&] { return tree("<< /Type /Pages /Kids [3 0 R] /Count 2147483648 >>", {page}); }, 1,
       {{612, 792}}, "Count is 2147483648, but the tree leads to 1 page"},
      {"Count of -1", [&] { return tree("<< /Type /Pages /Kids [3 0 R] /Count -1 >>", {page}); }, 1, {{612, 792}},
       "Count is -1, but the tree leads to 1 page"},
      {"Count of 0", [&] { return tree("<< /Type /Pages /Kids [3 0 R] /Count 0 >>", {page}); }, 1, {{612, 792}},
       "Count is 0, but the tree leads to 1 page"},
      {"Count that is a stream",
       [&] { return tree("<< /Type /Pages /Kids [3 0 R] /Count 4 0 R >>", {page, "<< /Length 1 >>\nstream\n1\nendstream"}); },
       1, {{612, 792}}, "Count is a stream, not a page count; the tree leads to 1 page"},
      {"an inner node that counts wrong",
       [&] {
         // The root's own count of 2 is right, so the fault must come from checking the inner node
         // too. Objects are numbered 3, 4, 5; page 1 is object 5 under node 3, and page 2 is
         // object 4.
         return tree("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                     {"<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 7 >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>",
                      "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] >>"});
       },
       2, {{612, 792}, {300, 400}}, "1 node of its page tree count their pages wrong (object 3 says 7 where it leads to 1 page)"},
      {"a billion in an inner node",
       [&] {
         // The root's count equals the sum of what its kids claim, a billion and one, so adding up
         // the counts would find nothing wrong. Only walking down to the pages gives 2.
         return tree("<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 1000000001 >>",
                     {"<< /Type /Pages /Parent 2 0 R /Kids [5 0 R] /Count 1000000000 >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>",
                      "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 612 792] >>"});
       },
       2, {{612, 792}, {300, 400}}, "Count is 1000000001, but the tree leads to 2 pages"},
      // A page listed again is drawn again (qpdf, pdfinfo and Ghostscript
      // count it each time); a node among its own kids is a loop.
      {"one page named three times", [&] { return tree("<< /Type /Pages /Kids [3 0 R 3 0 R 3 0 R] /Count 3 >>", {page}); },
       3, {{612, 792}, {612, 792}, {612, 792}}, "names 2 objects again (a page listed twice is counted and drawn twice)"},
      {"a node named twice",
       [&] {
         // Node 3 holds pages 5 and 6, so the walk gives 5, 6, 4, 5, 6: five pages. Met again are
         // node 3 and its two pages, which makes the 3 objects in the message. Object 5 names 2 as
         // its Parent though node 3 lists it; the Kids decide the order.
         return tree("<< /Type /Pages /Kids [3 0 R 4 0 R 3 0 R] /Count 5 >>",
                     {"<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>", page,
                      "<< /Type /Page /Parent 3 0 R /MediaBox [0 0 100 200] >>"});
       },
       5, {{612, 792}, {100, 200}, {300, 400}, {612, 792}, {100, 200}}, "names 3 objects again"},
      {"the root among its own Kids", [&] { return tree("<< /Type /Pages /Kids [2 0 R 3 0 R] /Count 5 >>", {page}); }, 1,
       {{612, 792}}, "leads back into itself 1 time (passed over)"},
      {"kids that are not pages",
       [&] { return tree("<< /Type /Pages /Kids [3 0 R 4 0 R 7] /Count 3 >>", {page, "<< /Type /Font >>"}); }, 1,
       {{612, 792}}, "holds 2 kids that are neither pages nor page-tree nodes"},
      {"a page that names no size", [&] { return tree("<< /Type /Pages /Kids [3 0 R] /Count 1 >>", {"<< /Type /Page >>"}); },
       1, {{0, 0}}, ""},
      {"a catalog that is something else",
       [] {
         TPdfFileBuilder b;
         // The file opens all the same, with no pages and a fault that quotes the wrong Type.
         b.Object(1, "<< /Type /Page /Pages 2 0 R >>");
         b.Object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
         b.Table("/Size 3 /Root 1 0 R");
         return b.Finish();
       },
       0, {}, "its catalog is not one (its Type is /Page)"},
      {"a page tree without pages", [&] { return tree("<< /Type /Pages /Kids [] /Count 0 >>"); }, 0, {},
       "its page tree holds no page"},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TReport r = Report(WriteTemp(dir, "damaged.pdf", c.Make()));
    ASSERT_TRUE(r.Opened) << r.Failure;
    EXPECT_EQ(r.Count, c.Count);
    EXPECT_NE(r.Fault.find(c.Fault), std::string::npos) << r.Fault;
    // An empty text is found in any string, so the check above passes whatever the reader says.
    // This one makes an empty expectation mean that no fault may be reported.
    if (*c.Fault == 0) EXPECT_EQ(r.Fault, "");
    ASSERT_EQ(r.Sizes.size(), c.Sizes.size());
    for (size_t i = 0; i < c.Sizes.size(); ++i) {
      EXPECT_NEAR(r.Sizes[i].first, c.Sizes[i].first, 1e-6) << "page " << i + 1;
      EXPECT_NEAR(r.Sizes[i].second, c.Sizes[i].second, 1e-6) << "page " << i + 1;
    }
  }
}

// The hand-made files of the fuzz corpus that were counted wrong with
// success: each gives the pages its tree holds, with their sizes.
TEST(PdfDirect, PageTreeSeedsCountWhatTheyHold) {
  // Each row ends with whether the reader has to report a fault. The first four are unusual but
  // sound files, so for them a report would itself be an error.
  const std::vector<std::tuple<const char*, int, std::vector<TSize>, bool>> cases = {
      {"pagetree-three-pages-21byte-crlf.pdf", 3, {{612, 792}, {595, 842}, {300, 400}}, false},
      {"pagetree-three-pages-21byte-2spaces.pdf", 3, {{612, 792}, {595, 842}, {300, 400}}, false},
      {"pagetree-three-pages-catalog-no-type.pdf", 3, {{612, 792}, {595, 842}, {300, 400}}, false},
      {"pagetree-three-pages-mediabox-indirect.pdf", 3, {{612, 792}, {595, 842}, {300, 400}}, false},
      {"pagetree-count-1e9-root.pdf", 1, {{612, 792}}, true},
      {"pagetree-count-1e9-inner-node.pdf", 2, {{612, 792}, {300, 400}}, true},
      {"pagetree-count-1e9-kids-same-page.pdf", 3, {{612, 792}, {612, 792}, {612, 792}}, true},
      {"pagetree-kids-cycle.pdf", 1, {{612, 792}}, true},
      {"pagetree-F-count-2147483648.pdf", 1, {{612, 792}}, true},
      {"pagetree-F-count-4294967297.pdf", 1, {{612, 792}}, true},
  };
  for (const auto& [name, count, sizes, damaged] : cases) {
    SCOPED_TRACE(name);
    // Read in place from the source tree, so renaming or removing one of these corpus files breaks
    // this test.
    const TReport r = Report(std::string(QUILLET_SOURCE_DIR) + "/fuzz/corpus/fuzz_pdfdirect/" + name);
    ASSERT_TRUE(r.Opened) << r.Failure;
    EXPECT_EQ(r.Count, count);
    EXPECT_EQ(r.Fault.empty(), !damaged) << r.Fault;
    // Compared exactly, lengths included; the sizes are whole numbers, which a double holds
    // without rounding.
    EXPECT_EQ(r.Sizes, sizes);
  }
}

// Hostile structures: each must end within a short bound, with an answer
// that stays within what the page tree really holds.
TEST(PdfDirect, HostileStructuresEndQuickly) {
  // A hostile file may be refused or opened. If it opens, MaxCount is an upper limit and not the
  // expected answer, so reading fewer pages also passes.
  struct THostile {
    const char* Name;
    std::function<std::string()> Make;
    int MaxCount;  // the page count may not exceed this (-1: must not open)
  };
  const std::vector<THostile> cases = {
      {"huge Count",
       [] {
         TPdfFileBuilder b;
         b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
         // Two billion still fits a signed 32-bit number, so no range check stops it. The count
         // must come from the single kid.
         b.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 2000000000 >>");
         b.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] >>");
         b.Table("/Size 4 /Root 1 0 R");
         return b.Finish();
       },
       1},
      {"Kids that hold their own node",
       [] {
         TPdfFileBuilder b;
         b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
         // The root names itself twice and then node 3, which leads back to the root. No page
         // exists anywhere, so the answer has to be 0 although both nodes claim 3.
         b.Object(2, "<< /Type /Pages /Kids [2 0 R 2 0 R 3 0 R] /Count 3 >>");
         b.Object(3, "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 3 >>");
         b.Table("/Size 4 /Root 1 0 R");
         return b.Finish();
       },
       0},
      {"Parent chain that leads back to the page",
       [] {
         TPdfFileBuilder b;
         b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
         // Neither object has a box, so looking for an inherited size goes from page 3 to node 2
         // and back to 3. Report asks for the size, and that search has to end.
         b.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Parent 3 0 R >>");
         b.Object(3, "<< /Type /Page /Parent 2 0 R >>");
         b.Table("/Size 4 /Root 1 0 R");
         return b.Finish();
       },
       1},
      {"Prev that points at its own section",
       [] {
         TPdfFileBuilder b;
         TwoPages(b);
         const int64_t at = b.Size();
         b.Table("/Size 5 /Root 1 0 R /Prev " + std::to_string(at));
         return b.Finish();
       },
       2},
      {"two sections whose Prev point at each other",
       [] {
         TPdfFileBuilder b;
         TwoPages(b);
         std::string& bytes = b.Bytes();
         const int64_t first = b.Size();
         // The offset of the second section is not known yet, so ten zeros hold its place. Their
         // width matches the number written later, which keeps every offset in the file right.
         b.Table("/Size 5 /Root 1 0 R /Prev 0000000000");
         b.Finish(first);
         b.Object(4, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] >>");
         const int64_t second = b.Table("/Size 5 /Root 1 0 R /Prev " + std::to_string(first));
         const size_t patch = bytes.find("/Prev 0000000000");
         char digits[16];
         std::snprintf(digits, sizeof digits, "%010lld", static_cast<long long>(second));
         // Skips the six characters of "/Prev " and overwrites the ten digits, closing the ring:
         // the second section points to the first and the first back to the second.
         bytes.replace(patch + 6, 10, digits);
         return b.Finish();
       },
       2},
      {"subsection count far beyond the file",
       [] {
         TPdfFileBuilder b;
         TwoPages(b);
         const int64_t x = b.Size();
         // Announces two billion entries, some 40 billion bytes at 20 each, and supplies one.
         // Space must not be reserved, nor a loop run, on the word of this number.
         b.Bytes() += "xref\n0 2000000000\n0000000000 65535 f \ntrailer\n<< /Size 5 /Root 1 0 R >>\n";
         // The offset is passed because the table was added as raw bytes, which the builder does
         // not record as a section.
         return b.Finish(x);
       },
       2},
      {"offsets beyond the file and negative numbers",
       [] {
         TPdfFileBuilder b;
         b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
         const int64_t x = b.Size();
         // Object 1 really starts at 15, but its entry says 9, inside the header's second line.
         // Object 2 is placed far beyond the end, and the second subsection starts at number -5.
         // The file holds a catalog and no page tree.
         b.Bytes() += "xref\n0 3\n0000000000 65535 f \n0000000009 00000 n \n9999999999 00000 n \n"
                      "-5 2\n0000000009 00000 n \n0000000009 00000 n \n"
                      "trailer\n<< /Size 3 /Root 1 0 R >>\n";
         return b.Finish(x);
       },
       1},
      {"object stream whose N is huge and First beyond its data",
       [] {
         TPdfFileBuilder b("%PDF-1.5\n");
         b.ObjectStream(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Count 7 >>"}});
         std::string& bytes = b.Bytes();
         const size_t n = bytes.find("/N 2 /First");
         // Changes N from 2 to 9999999999, which does not fit 32 bits and far exceeds the members
         // present. It is done before the cross-reference stream is added, so that stream's own
         // offset takes in the nine extra bytes.
         bytes.replace(n, 11, "/N 9999999999 /First");
         b.XRefStream(11, "/Size 12 /Root 1 0 R");
         return b.Finish();
       },
      0},
      {"stream Length that refers to the stream itself",
       [] {
         TPdfFileBuilder b("%PDF-1.5\n");
         b.ObjectStream(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"}});
         b.Object(2, "<< /Type /Pages /Count 3 /Kids [10 0 R] >>");
         std::string& bytes = b.Bytes();
         const size_t len = bytes.find("/Length ", bytes.find("10 0 obj"));
         // Replaces the number with a reference to object 10, the very stream being read. Knowing
         // its length would need the object, and loading the object needs its length, so following
         // the reference blindly would recurse without end.
         bytes.replace(len, bytes.find(' ', len + 8) - len, "/Length 10 0 R");
         b.XRefStream(11, "/Size 12 /Root 1 0 R");
         return b.Finish();
       },
      0},
      {"object stream that names itself as a member",
       [] {
         TPdfFileBuilder b("%PDF-1.5\n");
         // Member 10 replaces the stream's own row in the cross-reference data, because compressed
         // rows are filled in after plain ones. Object 10 is then said to lie at index 0 of stream
         // 10, and loading either needs the other first.
         b.ObjectStream(10, {{10, "<< /Type /Catalog /Pages 10 0 R >>"}, {1, "<< /Type /Catalog /Pages 10 0 R >>"}});
         b.XRefStream(11, "/Size 12 /Root 1 0 R");
         return b.Finish();
       },
       1},
      {"deep nesting in the catalog",
       [] {
         TPdfFileBuilder b;
         // A hundred thousand open brackets that are never closed. A parser that calls itself for
         // each level without a limit would run out of stack here.
         b.Object(1, "<< /Type /Catalog /Pages 2 0 R /X " + std::string(100000, '[') + " >>");
         b.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
         b.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] >>");
         b.Table("/Size 4 /Root 1 0 R");
         return b.Finish();
       },
       1},
      // 2^40 pages as drawn: the objects taken again are bounded.
      {"forty levels of nodes that each name the next twice",
       [] {
         TPdfFileBuilder b;
         b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
         // Nodes 2 to 41 each name their successor twice, and object 42 is the one page. Every
         // level doubles the number of ways down, so 43 small objects describe 2^40 pages without
         // any loop for a cycle check to find.
         for (int n = 2; n < 42; ++n)
           b.Object(n, "<< /Type /Pages /Kids [" + std::to_string(n + 1) + " 0 R " + std::to_string(n + 1) +
                           " 0 R] /Count 2 >>");
         b.Object(42, "<< /Type /Page /Parent 41 0 R /MediaBox [0 0 1 1] >>");
         b.Table("/Size 43 /Root 1 0 R");
         return b.Finish();
       },
       4096},
      {"fifty thousand Kids naming one node",
       [] {
         TPdfFileBuilder b;
         b.Object(1, "<< /Type /Catalog /Pages 2 0 R >>");
         std::string kids;
         for (int i = 0; i < 50000; ++i) kids += "3 0 R ";
         b.Object(2, "<< /Type /Pages /Kids [" + kids + "] /Count 2000000 >>");
         // Leads straight back to the root, so no page is ever reached. The 60000 spaces make the
         // object costly to parse: reading it anew for each of the 50000 kids would mean about
         // three billion bytes.
         b.Object(3, "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 0 " + std::string(60000, ' ') + ">>");
         b.Table("/Size 4 /Root 1 0 R");
         return b.Finish();
       },
       0},
  };
  TTempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The file is built and written before Report starts its clock, so large inputs do not use up
    // the time allowed to the reader.
    const TReport r = Report(WriteTemp(dir, "hostile.pdf", c.Make()), std::nullopt, 40);
    if (c.MaxCount == -1) {
      EXPECT_FALSE(r.Opened);
    } else if (r.Opened) {
      EXPECT_GE(r.Count, 0);
      EXPECT_LE(r.Count, std::max(c.MaxCount, 0));
    }
    // Processor time of the reading thread, so a busy machine does not fail the test. The limit is
    // generous for files this small; going over it points to work that grows with a number claimed
    // in the file.
    EXPECT_LT(r.Seconds, 5.0);
  }
}
