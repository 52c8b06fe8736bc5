// Outside tools judge the PDF files the engine writes: qpdf checks the
// structure, pdfinfo and pdfimages report what is inside, Ghostscript renders
// the pages back, and ImageMagick compares the rendering with the source
// pixels. The TIFF inputs are made by ImageMagick and libtiff's tiffcp.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "pdf/PdfFacade.h"
#include "pdf/PdfImage.h"
#include "platform/core/Files.h"
#include "platform/core/Streams.h"
#include "tests/common/TestUtil.h"
#include "tests/pdf/PdfTestUtil.h"

namespace {
// Paths go into shell command lines by plain concatenation, so each one is quoted first to reach
// the tool as one argument.
std::string Q(const std::string& s) { return ShellQuote(s); }

// Runs a command that has to succeed. A non-zero exit is recorded as a failure with the command
// and its output, and false comes back, so a caller can wrap the call in ASSERT_TRUE to stop
// there. Commands whose exit status carries an answer go through RunCommand instead.
bool Sh(const std::string& cmd, std::string* out = nullptr) {
  std::string o;
  const int rc = RunCommand(cmd + " 2>&1", &o);
  // Filled in before the status is looked at, so the caller gets the output of a failed command
  // too.
  if (out) *out = o;
  if (rc != 0) ADD_FAILURE() << cmd << "\n" << o;
  return rc == 0;
}

// Writes one PDF from single-page TIFF files the way the save road does.
bool WritePdf(const std::vector<std::string>& tiffs, const std::string& out) {
  // NewDocument already brings page 1, so NewPage is called from the second input on. Pages are
  // numbered from 1 while i counts from 0. Any step that fails ends the run with false and nothing
  // is saved.
  TrEVEDododOVE pdf;
  for (size_t i = 0; i < tiffs.size(); ++i) {
    if (i == 0) {
      if (!pdf.NewDocument()) return false;
      pdf.SetOrigin(1);
      pdf.CompressImages(1);
    } else if (!pdf.NewPage()) {
      return false;
    }
    pdf.SelectPage(static_cast<int>(i) + 1);
    TMemoryStream s;
    s.LoadFromFile(tiffs[i]);
    TPDFImage* img = pdf.AddImageFromStream(s, 1);
    if (!img) return false;
    // Pixels become points, 72 to the inch: 2550 pixels at 300 dpi make 2550 * 72 / 300 = 612
    // points. The 72.0 keeps the division from being cut to whole numbers.
    pdf.SetPageDimensions(img->Width() * 72.0 / img->XResolution(), img->Height() * 72.0 / img->YResolution());
    pdf.SelectImage(img);
    // The page size must be set before this line, which reads it back to stretch the image over
    // the whole page. Rendering at the source's resolution then gives one output pixel for each
    // source pixel, which the comparisons below depend on.
    pdf.DrawImage(0, 0, pdf.PageWidth(), pdf.PageHeight());
  }
  return pdf.SaveToFile(out) == 1;
}

// qpdf exits with 3 for mere warnings and 2 for errors, so asking for 0 rejects both. The sentence
// in its output is checked as well.
void ExpectQpdfClean(const std::string& pdf) {
  std::string out;
  const int rc = RunCommand("qpdf --check " + Q(pdf) + " 2>&1", &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("No syntax or stream encoding errors found"), std::string::npos) << out;
}

// Bits holds the packed raster, eight pixels to a byte with each row filled up to a whole byte: a
// row of 2550 pixels takes 319 bytes. A file that cannot be read as P4 leaves the sizes at 0 and
// Bits empty.
struct TPbm {
  int Width = 0, Height = 0;
  std::string Bits;
};

// A raw PBM file ("P4", comments allowed in the header).
TPbm ReadPbm(const std::string& path) {
  const std::string f = ReadTextFile(path);
  TPbm r;
  // Starts behind the two magic bytes, which are checked only after the loop. A file shorter than
  // that never enters the loop and is turned down there.
  size_t i = 2;
  int values[2] = {0, 0};
  for (int k = 0; k < 2 && i < f.size(); ++k) {
    while (i < f.size() && (std::isspace(static_cast<unsigned char>(f[i])) || f[i] == '#')) {
      // Jumps to the line end, which the next turn skips as white space. A comment without a line
      // end sets i to npos, and the bounds checks then end the parsing.
      if (f[i] == '#') i = f.find('\n', i);
      else ++i;
    }
    while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) values[k] = values[k] * 10 + (f[i++] - '0');
  }
  if (f.compare(0, 2, "P4") != 0 || i >= f.size()) return r;
  r.Width = values[0];
  r.Height = values[1];
  // Exactly one white-space byte stands between the height and the raster. Skipping more would eat
  // raster bytes that happen to have the value of a space or line feed.
  r.Bits = f.substr(i + 1);
  return r;
}

// The rows of pdfimages -list, split into their columns.
std::vector<std::vector<std::string>> ImageRows(const std::string& pdf) {
  // The columns used by the tests are 0 page, 3 width, 4 height, 5 colour, 7 bits per component
  // and 8 encoding, all kept as text.
  std::string out;
  RunCommand("pdfimages -list " + Q(pdf) + " 2>&1", &out);
  std::vector<std::vector<std::string>> rows;
  // The table starts below the line of dashes under the headings. Without that line the result is
  // empty, and the callers' checks for rows fail.
  size_t at = out.find("\n---");
  if (at == std::string::npos) return rows;
  at = out.find('\n', at + 1);
  // Here at is the line end before the next row; the second condition stops at the line end that
  // closes the output.
  while (at != std::string::npos && at + 1 < out.size()) {
    const size_t end = out.find('\n', at + 1);
    const std::string line = out.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    std::vector<std::string> cols;
    size_t i = 0;
    // A run of spaces counts as one separator, because pdfimages pads its columns to line them up.
    while (i < line.size()) {
      while (i < line.size() && line[i] == ' ') ++i;
      if (i >= line.size()) break;
      const size_t j = line.find(' ', i);
      cols.push_back(line.substr(i, j == std::string::npos ? std::string::npos : j - i));
      i = j == std::string::npos ? line.size() : j;
    }
    if (!cols.empty()) rows.push_back(cols);
    at = end;
  }
  return rows;
}
}  // namespace

namespace {
// Names the function defined above once more: the unnamed namespace blocks of one source file are
// the same namespace.
std::vector<std::vector<std::string>> ImageRows(const std::string& pdf);
}  // namespace

class PdfOracle : public ::testing::Test {
protected:
  // A skip in SetUp keeps the test body from running, so a machine lacking one of these tools
  // reports skipped tests and not failed ones. The first missing tool is the one named.
  void SetUp() override {
    for (const char* t : {"convert", "tiffcp", "qpdf", "gs", "pdfimages", "pdfinfo", "compare"})
      if (!HaveTool(t)) GTEST_SKIP() << "outside tool missing: " << t;
  }
  // googletest builds a new fixture object for each test, so tests can reuse names such as bw.tif
  // without meeting each other's files.
  TTempDir Dir;
};

namespace {

// One page to make, and the texts expected in its first pdfimages row. Name also becomes the stem
// of the TIFF's file name, so it must be unique within one list.
struct TRenderCase {
  const char* Name;
  std::string Make;  // command making the page; % stands for the file
  const char* Encoding;  // as pdfimages -list reports them
  const char* Colour;
  const char* Bits;
  // The height of the page's first image, not of the page. g4_strips cuts 64 rows into strips of 8
  // and expects "8", while gray_lzw_strips is also cut up but expects one image of 64.
  const char* Height;
};

// All cases become the pages of one PDF, which qpdf checks, pdfimages lists
// and Ghostscript renders page by page; each rendering must equal its source.
void CheckRenderCases(const TTempDir& dir, const std::vector<TRenderCase>& cases) {
  // A failed ASSERT leaves only this function, not the test that called it; the tests call it as
  // their last step.
  std::vector<std::string> tiffs;
  for (const auto& c : cases) {
    const std::string tif = dir.File(std::string(c.Name) + ".tif");
    std::string make = c.Make;
    // Only the first % is replaced, so Make needs one, placed where the output file belongs.
    // Without any, replace throws std::out_of_range.
    make.replace(make.find('%'), 1, Q(tif));
    ASSERT_TRUE(Sh(make)) << c.Name;
    tiffs.push_back(tif);
  }
  const std::string pdf = dir.File("pages.pdf");
  ASSERT_TRUE(WritePdf(tiffs, pdf));
  ExpectQpdfClean(pdf);
  const auto rows = ImageRows(pdf);
  // At least, not exactly: a page stored as several strips can list several images.
  ASSERT_GE(rows.size(), cases.size());
  // The sources are made at 72 dpi and rendered at 72, so the renderings have the sources' pixel
  // size. Ghostscript numbers the files from 1, hence page i + 1 for case i.
  ASSERT_TRUE(Sh("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o " + Q(dir.File("page-%d.ppm")) + " " +
                 Q(pdf)));
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.Name);
    // The first image row of page i + 1.
    const std::vector<std::string>* row = nullptr;
    for (const auto& r : rows)
      if (r.size() >= 9 && r[0] == std::to_string(i + 1)) {
        row = &r;
        break;
      }
    ASSERT_NE(row, nullptr);
    // Both source pictures are 96 pixels wide, so the width is no field of the case.
    EXPECT_EQ((*row)[3], "96");
    EXPECT_EQ((*row)[4], c.Height);
    EXPECT_EQ((*row)[5], c.Colour);
    EXPECT_EQ((*row)[7], c.Bits);
    EXPECT_EQ((*row)[8], c.Encoding);
    std::string ae;
    // compare writes the count of differing pixels to stderr and exits non-zero when there are
    // any, so its text is judged and not its status. An error message is not "0" either and fails
    // the same check.
    RunCommand("compare -metric AE " + Q(tiffs[i]) + " " + Q(dir.File("page-" + std::to_string(i + 1) + ".ppm")) +
                   " null: 2>&1",
               &ae);
    EXPECT_EQ(ae, "0") << "pixels differing from the source";
  }
}

// Makes one pixel one point. The spaces at both ends let it stand between other options; it is a
// plain pointer, so a std::string is needed to join it to literals.
const char* kDensity = " -density 72 -units PixelsPerInch ";
}  // namespace

TEST_F(PdfOracle, BilevelPagesRenderBackToTheirSourcePixels) {
  const std::string bw = Dir.File("bw.tif");
  ASSERT_TRUE(Sh("convert -size 96x64 xc:white -fill black -draw 'rectangle 5,5 30,30' -draw 'circle 60,30 70,50' "
                 "-monochrome" + std::string(kDensity) + "-compress Group4 " + Q(bw)));
  // CCITT pages are expected to stay CCITT in the PDF, the others to come out as "image",
  // pdfimages' word for data without an image codec of its own.
  CheckRenderCases(Dir, {
                            {"g4", "cp " + Q(bw) + " %", "ccitt", "gray", "1", "64"},
                            {"g4_strips", "tiffcp -c g4 -r 8 " + Q(bw) + " %", "ccitt", "gray", "1", "8"},
                            {"g3_2d", "tiffcp -c g3:2d " + Q(bw) + " %", "ccitt", "gray", "1", "64"},
                            {"bilevel_raw", "tiffcp -c none " + Q(bw) + " %", "image", "gray", "1", "64"},
                            {"bilevel_lzw", "tiffcp -c lzw " + Q(bw) + " %", "image", "gray", "1", "64"},
                            {"bilevel_packbits", "tiffcp -c packbits " + Q(bw) + " %", "image", "gray", "1", "64"},
                            {"g4_big_endian", "tiffcp -B -c g4 " + Q(bw) + " %", "ccitt", "gray", "1", "64"},
                        });
}

TEST_F(PdfOracle, GrayAndColourPagesRenderBackToTheirSourcePixels) {
  const std::string gray = Dir.File("gray.tif"), rgb = Dir.File("rgb.tif");
  ASSERT_TRUE(Sh("convert -size 96x64 gradient:black-white -fill black -draw 'rectangle 5,5 30,30' -colorspace Gray "
                 "-type Grayscale -depth 8" + std::string(kDensity) + "-compress LZW " + Q(gray)));
  ASSERT_TRUE(Sh("convert -size 96x64 gradient:red-blue -fill green -draw 'circle 50,30 60,40' -depth 8 "
                 "-type TrueColor" + std::string(kDensity) + "-compress LZW " + Q(rgb)));
  const std::string d = kDensity;
  // Each rendering is compared with the TIFF its own command made, so the colours lost in going
  // down to 200 or 16 do not count as differences. Those numbers fit the 8-bit and 4-bit palettes
  // expected.
  CheckRenderCases(Dir, {
                            {"gray_lzw_predictor", "cp " + Q(gray) + " %", "image", "gray", "8", "64"},
                            {"gray_lzw_strips", "tiffcp -c lzw -r 16 " + Q(gray) + " %", "image", "gray", "8", "64"},
                            {"gray_zip", "tiffcp -c zip " + Q(gray) + " %", "image", "gray", "8", "64"},
                            {"gray4_lzw", "convert " + Q(gray) + " -depth 4" + d + "-compress LZW %", "image", "gray",
                             "4", "64"},
                            {"rgb_lzw", "cp " + Q(rgb) + " %", "image", "rgb", "8", "64"},
                            {"rgb_raw", "tiffcp -c none " + Q(rgb) + " %", "image", "rgb", "8", "64"},
                            {"rgb_big_endian", "tiffcp -B -c lzw:2 " + Q(rgb) + " %", "image", "rgb", "8", "64"},
                            {"palette8_lzw", "convert " + Q(rgb) + " -colors 200 -type Palette -depth 8" + d +
                                                 "-compress LZW %",
                             "image", "index", "8", "64"},
                            {"palette4_lzw", "convert " + Q(rgb) + " -colors 16 -type Palette -depth 4" + d +
                                                 "-compress LZW %",
                             "image", "index", "4", "64"},
                        });
}

TEST_F(PdfOracle, LetterPagesThroughPxtool) {
  const std::string page = Dir.File("letter.tif"), small = Dir.File("small.tif"), out = Dir.File("out.pdf");
  if (!HaveTool("pnmtotiff") || !HaveTool("tifftopnm")) GTEST_SKIP() << "netpbm missing";
  // netpbm makes the full-size page quickly: a black bar on white, one G4 strip.
  ASSERT_TRUE(Sh("pbmmake -black 1900 100 | pnmpad -white -left 300 -top 300 -right 350 -bottom 2900 | "
                 "pnmtotiff -g4 -rowsperstrip 3300 -xresolution 300 -yresolution 300 > " + Q(page)));
  // At 150 dpi, 150x100 pixels come to 72x48 points, so page 2 shows that each image's own
  // resolution sets its page size.
  ASSERT_TRUE(Sh("convert -size 150x100 xc:gray50 -depth 8 -type Grayscale -density 150 -units PixelsPerInch "
                  "-compress LZW " + Q(small)));
  ASSERT_TRUE(Sh(Q(PxtoolPath()) + " pdf " + Q(out) + " " + Q(page) + " " + Q(small) + " " + Q(page)));
  ExpectQpdfClean(out);
  std::string info;
  ASSERT_TRUE(Sh("pdfinfo -f 1 -l 3 " + Q(out), &info));
  EXPECT_NE(info.find("PDF version:     1.4"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
  EXPECT_NE(info.find("Producer:        Quillet by Corvane Software"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    1 size:  612 x 792 pts (letter)"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    2 size:  72 x 48 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    3 size:  612 x 792 pts (letter)"), std::string::npos) << info;
  // Page 3 renders back at 300 dpi to the source bits.
  const std::string render = Dir.File("render.pbm"), source = Dir.File("source.pbm");
  ASSERT_TRUE(Sh("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pbmraw -r300 -dFirstPage=3 -dLastPage=3 -o " + Q(render) +
                 " " + Q(out)));
  // The image itself goes to standard output here, so tifftopnm's messages are dropped and not
  // merged into it.
  ASSERT_EQ(RunCommand("tifftopnm " + Q(page) + " > " + Q(source) + " 2>/dev/null"), 0);
  const TPbm a = ReadPbm(source), b = ReadPbm(render);
  // Fixed sizes first: two files that both failed to parse would otherwise agree with each other
  // as empty.
  EXPECT_EQ(a.Width, 2550);
  EXPECT_EQ(a.Height, 3300);
  EXPECT_EQ(b.Width, a.Width);
  EXPECT_EQ(b.Height, a.Height);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two rasters of about a megabyte
  // each.
  EXPECT_TRUE(a.Bits == b.Bits) << "rendered page differs from the source";
  // The G4 data went in unchanged: the PDF holds the TIFF's strip bytes.
  const std::string tiff = ReadTextFile(page), pdf = ReadTextFile(out);
  TPDFTIFF reader;
  reader.ParseTiff(tiff);
  ASSERT_EQ(reader.PageCount(), 1);
  ASSERT_EQ(reader.Page(1).Strips.size(), 1u);
  // The strip is searched for as one run of bytes, so decoding and packing it again into other
  // bytes would make this fail.
  EXPECT_NE(pdf.find(reader.Page(1).Strips[0]), std::string::npos);
  // pxtool refuses what it cannot embed, and writes nothing.
  const std::string junk = Dir.File("junk.tif"), none = Dir.File("none.pdf");
  // A little-endian TIFF header whose first directory offset is 0, so the file has no page at all.
  WriteFileBytes(junk, {'I', 'I', 42, 0, 0, 0, 0, 0});
  EXPECT_NE(RunCommand(Q(PxtoolPath()) + " pdf " + Q(none) + " " + Q(junk) + " 2>/dev/null"), 0);
  EXPECT_TRUE(ReadAllBytes(none).empty());
}

// Every page of every input becomes a PDF page, in order: a multi-page TIFF
// of G4 (one strip and several), LZW gray and PackBits pages, then a
// single-page RGB file. CCITT pages keep their strip bytes; every page
// renders back to its TIFF page. A page that cannot be embedded fails the
// whole command and the old output stays as it was.
TEST_F(PdfOracle, MultiPageTiffsThroughPxtool) {
  const std::string bw = Dir.File("bw.tif"), gray = Dir.File("gray.tif"), rgb = Dir.File("rgb.tif");
  const std::string d = kDensity;
  ASSERT_TRUE(Sh("convert -size 96x64 xc:white -fill black -draw 'rectangle 5,5 30,30' -draw 'circle 60,30 70,50' "
                 "-monochrome" + d + "-compress Group4 " + Q(bw)));
  // This page and the RGB one differ in size from the bilevel pages, so pages put in the wrong
  // order show up in the pdfinfo sizes.
  ASSERT_TRUE(Sh("convert -size 80x40 gradient:black-white -colorspace Gray -type Grayscale -depth 8" + d +
                 "-compress LZW " + Q(gray)));
  ASSERT_TRUE(Sh("convert -size 50x30 gradient:red-blue -depth 8 -type TrueColor" + d + "-compress LZW " + Q(rgb)));
  const std::string strips = Dir.File("strips.tif"), packbits = Dir.File("packbits.tif");
  ASSERT_TRUE(Sh("tiffcp -c g4 -r 8 " + Q(bw) + " " + Q(strips)));
  ASSERT_TRUE(Sh("tiffcp -c packbits " + Q(bw) + " " + Q(packbits)));
  const std::string multi = Dir.File("multi.tif");
  ASSERT_TRUE(Sh("tiffcp " + Q(bw) + " " + Q(gray) + " " + Q(strips) + " " + Q(packbits) + " " + Q(multi)));
  // In the order of the PDF's pages: the four joined into multi.tif, then the separate RGB file.
  // The comparison loop below pairs entry i with page i + 1.
  const std::vector<std::string> sources = {bw, gray, strips, packbits, rgb};

  const std::string out = Dir.File("out.pdf");
  ASSERT_TRUE(Sh(Q(PxtoolPath()) + " pdf " + Q(out) + " " + Q(multi) + " " + Q(rgb)));
  ExpectQpdfClean(out);
  std::string info;
  ASSERT_TRUE(Sh("pdfinfo -f 1 -l 5 " + Q(out), &info));
  EXPECT_NE(info.find("Pages:           5"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    1 size:  96 x 64 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    2 size:  80 x 40 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    5 size:  50 x 30 pts"), std::string::npos) << info;
  const auto rows = ImageRows(out);
  // Page 4 has the same picture as page 1 but is PackBits in the TIFF, so it is expected as
  // "image" and not as CCITT.
  const struct {
    const char* Page;
    const char* Encoding;
    const char* Colour;
  } expected[] = {{"1", "ccitt", "gray"}, {"2", "image", "gray"}, {"3", "ccitt", "gray"}, {"4", "image", "gray"},
                  {"5", "image", "rgb"}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.Page);
    const std::vector<std::string>* row = nullptr;
    for (const auto& r : rows)
      if (r.size() >= 9 && r[0] == e.Page) {
        row = &r;
        break;
      }
    ASSERT_NE(row, nullptr);
    EXPECT_EQ((*row)[5], e.Colour);
    EXPECT_EQ((*row)[8], e.Encoding);
  }
  ASSERT_TRUE(Sh("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r72 -o " + Q(Dir.File("page-%d.ppm")) + " " +
                 Q(out)));
  for (size_t i = 0; i < sources.size(); ++i) {
    SCOPED_TRACE(sources[i]);
    std::string ae;
    RunCommand("compare -metric AE " + Q(sources[i]) + " " + Q(Dir.File("page-" + std::to_string(i + 1) + ".ppm")) +
                   " null: 2>&1",
               &ae);
    EXPECT_EQ(ae, "0") << "pixels differing from the source";
  }
  // The CCITT strips of the multi-page file went in unchanged.
  const std::string pdf = ReadTextFile(out);
  TPDFTIFF reader;
  reader.ParseTiff(ReadTextFile(multi));
  ASSERT_EQ(reader.PageCount(), 4);
  // Pages 1 and 3 are the G4 ones, with one strip and with several. The check for an empty list
  // keeps the loop over the strips from passing without having looked at anything.
  for (int page : {1, 3}) {
    ASSERT_FALSE(reader.Page(page).Strips.empty());
    for (const auto& strip : reader.Page(page).Strips) EXPECT_NE(pdf.find(strip), std::string::npos) << page;
  }

  // A JPEG page in the middle: refused, naming the page; the old output and
  // nothing else stays in the folder.
  const std::string jpeg = Dir.File("jpeg.tif"), bad = Dir.File("bad.tif");
  ASSERT_TRUE(Sh("tiffcp -c jpeg " + Q(rgb) + " " + Q(jpeg)));
  ASSERT_TRUE(Sh("tiffcp " + Q(bw) + " " + Q(jpeg) + " " + Q(gray) + " " + Q(bad)));
  // Counted after both new inputs exist and just before the command, so a temporary file left
  // behind by the refusal would change the number.
  const size_t filesBefore = ListDirectory(Dir.Path()).size();
  std::string said;
  EXPECT_NE(RunCommand(Q(PxtoolPath()) + " pdf " + Q(out) + " " + Q(bad) + " 2>&1", &said), 0);
  // The JPEG is the second of the three pages in bad.tif, so a good page comes before the refusal.
  EXPECT_NE(said.find("page 2 of"), std::string::npos) << said;
  EXPECT_EQ(ReadTextFile(out), pdf);
  EXPECT_EQ(ListDirectory(Dir.Path()).size(), filesBefore);
}

TEST_F(PdfOracle, LzwStripsMatchTiffcpOutput) {
  const std::string raw = Dir.File("raw.tif"), lzw = Dir.File("lzw.tif"), lzw2 = Dir.File("lzw2.tif");
  ASSERT_TRUE(Sh("convert -size 257x131 plasma:fractal -seed 7 -depth 8 -type TrueColor -compress None " + Q(raw)));
  // Strips of 9 rows cut 131 rows into 15, the last holding only 5, so the decoder also meets a
  // short final strip.
  ASSERT_TRUE(Sh("tiffcp -c lzw -r 9 " + Q(raw) + " " + Q(lzw)));
  // The :2 turns on the horizontal predictor: samples are stored as differences from their left
  // neighbour, and decoding has to add them up again.
  ASSERT_TRUE(Sh("tiffcp -c lzw:2 " + Q(raw) + " " + Q(lzw2)));
  TPDFTIFF a, b, c;
  a.ParseTiff(ReadTextFile(raw));
  b.ParseTiff(ReadTextFile(lzw));
  c.ParseTiff(ReadTextFile(lzw2));
  ASSERT_EQ(a.PageCount(), 1);
  ASSERT_EQ(b.PageCount(), 1);
  ASSERT_EQ(c.PageCount(), 1);
  EXPECT_GT(b.Page(1).Strips.size(), 10u);
  a.DecodeRawStrips(1);
  b.DecodeLzwStrips(1);
  c.DecodeLzwStrips(1);
  // The uncompressed file is the reference, 257 * 131 * 3 = 101001 bytes with no padding between
  // rows. Fixing its size first keeps empty bitmaps from comparing as equal.
  ASSERT_EQ(a.WorkBitmap().Data.size(), size_t(257) * 131 * 3);
  EXPECT_TRUE(a.WorkBitmap().Data == b.WorkBitmap().Data);
  EXPECT_TRUE(a.WorkBitmap().Data == c.WorkBitmap().Data);
}
