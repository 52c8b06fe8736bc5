// Reading existing PDF files, judged by outside tools. Ghostscript writes
// multi-page files with mixed page sizes, qpdf turns them into every shape
// the reader must handle (object streams, RC4 encryption of revisions 2 and
// 3 with and without a user password, linearized), and our own writer adds
// its files; the direct-access reader's page count must equal
// `qpdf --show-npages` and its page sizes what `pdfinfo` reports. Page
// previews go through the loaded Ghostscript library and are judged by
// pngcheck and ImageMagick.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/model/PxFileBuffer.h"
#include "pdf/PdfFacade.h"
#include "pdf/PdfGhostScript.h"
#include "platform/core/Files.h"
#include "tests/common/TestUtil.h"
#include "tests/pdf/PdfTestUtil.h"

namespace {
std::string Q(const std::string& s) { return ShellQuote(s); }

bool Sh(const std::string& cmd, std::string* out = nullptr) {
  std::string o;
  const int rc = RunCommand(cmd + " 2>&1", &o);
  if (out) *out = o;
  if (rc != 0) ADD_FAILURE() << cmd << "\n" << o;
  return rc == 0;
}

// A PostScript program of pages with the given sizes, each with a line of text.
std::string PagesProgram(const std::vector<std::pair<double, double>>& sizes) {
  std::ostringstream ps;
  ps << "/Helvetica findfont 12 scalefont setfont ";
  int i = 0;
  for (const auto& [w, h] : sizes)
    ps << "<< /PageSize [" << w << " " << h << "] >> setpagedevice 20 20 moveto (page " << ++i << ") show showpage ";
  return ps.str();
}

bool GhostscriptPdf(const std::string& out, const std::vector<std::pair<double, double>>& sizes) {
  const std::string ps = out + ".ps";
  std::ofstream(ps) << PagesProgram(sizes);
  return Sh("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o " + Q(out) + " " + Q(ps));
}

int QpdfPages(const std::string& pdf, const std::string& password = "") {
  std::string out;
  const std::string pw = password.empty() ? "" : " --password=" + Q(password);
  if (!Sh("qpdf --show-npages" + pw + " " + Q(pdf), &out)) return -1;
  return std::atoi(out.c_str());
}

// Page sizes as pdfinfo reports them ("Page    N size: W x H pts").
std::vector<std::pair<double, double>> PdfinfoSizes(const std::string& pdf, int pages, const std::string& password = "") {
  std::string out;
  const std::string pw = password.empty() ? "" : " -upw " + Q(password);
  std::vector<std::pair<double, double>> sizes;
  if (!Sh("pdfinfo" + pw + " -f 1 -l " + std::to_string(pages) + " " + Q(pdf), &out)) return sizes;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find(" size: ");
    if (line.rfind("Page ", 0) != 0 || at == std::string::npos) continue;
    double w = 0, h = 0;
    if (std::sscanf(line.c_str() + at + 7, "%lf x %lf", &w, &h) == 2) sizes.emplace_back(w, h);
  }
  return sizes;
}

// judgePassword: the user password for the judges, when the reader is given another one.
void ExpectReaderAgrees(const std::string& pdf, const std::optional<std::string>& password = std::nullopt,
                        const std::string& judgePassword = "") {
  SCOPED_TRACE(pdf);
  const std::string judge = judgePassword.empty() ? password.value_or("") : judgePassword;
  const int pages = QpdfPages(pdf, judge);
  ASSERT_GT(pages, 0);
  const auto sizes = PdfinfoSizes(pdf, pages, judge);
  ASSERT_EQ(static_cast<int>(sizes.size()), pages);
  TrEVEDododOVE reader;
  const TDAHandle h = reader.DAOpenFile(pdf, password);
  ASSERT_NE(h, 0);
  EXPECT_EQ(reader.DAGetPageCount(h), pages);
  for (int p = 1; p <= pages; ++p) {
    const TDAPageRef ref = reader.DAFindPage(h, p);
    ASSERT_NE(ref, 0) << "page " << p;
    // pdfinfo prints a few decimals only.
    EXPECT_NEAR(reader.DAGetPageWidth(h, ref), sizes[static_cast<size_t>(p - 1)].first, 0.01) << "page " << p;
    EXPECT_NEAR(reader.DAGetPageHeight(h, ref), sizes[static_cast<size_t>(p - 1)].second, 0.01) << "page " << p;
  }
  // Asked again, out of order.
  const TDAPageRef last = reader.DAFindPage(h, pages);
  EXPECT_NEAR(reader.DAGetPageWidth(h, last), sizes.back().first, 0.01);
  EXPECT_EQ(reader.DAFindPage(h, pages + 1), 0);
  EXPECT_EQ(reader.DACloseFile(h), 1);
}

const std::vector<std::pair<double, double>> kMixedSizes = {
    {612, 792}, {595.28, 841.89}, {792, 612}, {300, 400}, {1224, 792}, {419.53, 595.28}, {612, 1008}};

std::string GsLibrary() { return DefaultGhostScriptLibrary(); }

// Width and height of an image as ImageMagick reads it.
std::pair<int, int> ImageSize(const std::string& file) {
  std::string out;
  if (!Sh("identify -format '%w %h' " + Q(file), &out)) return {0, 0};
  int w = 0, h = 0;
  std::sscanf(out.c_str(), "%d %d", &w, &h);
  return {w, h};
}

std::string Head(const std::string& file, size_t n) {
  std::ifstream f(file, std::ios::binary);
  std::string s(n, '\0');
  f.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<size_t>(f.gcount()));
  return s;
}
}  // namespace

TEST(PdfReadingOracle, GhostscriptFilesInEveryShape) {
  REQUIRE_TOOL("gs");
  REQUIRE_TOOL("qpdf");
  REQUIRE_TOOL("pdfinfo");
  TTempDir dir;
  const std::string base = dir.File("mixed.pdf");
  ASSERT_TRUE(GhostscriptPdf(base, kMixedSizes));
  const std::string weak = "qpdf --allow-weak-crypto ";
  struct TShape {
    const char* Name;
    std::string Command;  // qpdf arguments before "-- IN OUT" ("" = the file as it is)
    std::optional<std::string> Password;
  };
  const std::vector<TShape> shapes = {
      {"as written", "", std::nullopt},
      {"object streams", "qpdf --object-streams=generate", std::nullopt},
      {"linearized", "qpdf --linearize", std::nullopt},
      {"linearized with object streams", "qpdf --linearize --object-streams=generate", std::nullopt},
      {"RC4 40 bits, revision 2, no user password", weak + "--encrypt '' owner 40", std::nullopt},
      {"RC4 128 bits, revision 3, no user password", weak + "--encrypt '' owner 128 --use-aes=n", std::nullopt},
      {"RC4 revision 3 with object streams", weak + "--object-streams=generate --encrypt '' owner 128 --use-aes=n",
       std::nullopt},
      {"RC4 revision 2, user password", weak + "--encrypt user owner 40", std::string("user")},
      {"RC4 revision 3, user password, opened with it", weak + "--encrypt user owner 128 --use-aes=n",
       std::string("user")},
      {"RC4 revision 3, user password, opened with the owner's", weak + "--encrypt user owner 128 --use-aes=n",
       std::string("owner")},
      {"RC4 revision 3, user password, restricted", weak + "--encrypt user owner 128 --use-aes=n --print=none --modify=none --extract=n",
       std::string("user")},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.Name);
    std::string file = base;
    if (!s.Command.empty()) {
      file = dir.File("shape.pdf");
      const bool encrypts = s.Command.find("--encrypt") != std::string::npos;
      ASSERT_TRUE(Sh(s.Command + (encrypts ? " -- " : " ") + Q(base) + " " + Q(file)));
    }
    ExpectReaderAgrees(file, s.Password, s.Password == std::string("owner") ? "user" : "");
  }
}

TEST(PdfReadingOracle, EncryptedFilesNeedTheirPassword) {
  REQUIRE_TOOL("qpdf");
  REQUIRE_TOOL("gs");
  TTempDir dir;
  const std::string base = dir.File("base.pdf");
  ASSERT_TRUE(GhostscriptPdf(base, {{612, 792}, {300, 300}}));
  for (const char* bits : {"40", "128"}) {
    SCOPED_TRACE(bits);
    const std::string enc = dir.File(std::string("enc") + bits + ".pdf");
    ASSERT_TRUE(Sh(std::string("qpdf --allow-weak-crypto --encrypt user owner ") + bits +
                   (std::string(bits) == "128" ? " --use-aes=n" : "") + " -- " + Q(base) + " " + Q(enc)));
    TrEVEDododOVE reader;
    EXPECT_EQ(reader.DAOpenFile(enc), 0);
    EXPECT_EQ(reader.DAOpenFile(enc, std::string("")), 0);
    EXPECT_EQ(reader.DAOpenFile(enc, std::string("wrong")), 0);
    EXPECT_EQ(reader.DAOpenFile(enc, std::string("use")), 0);
    const TDAHandle h = reader.DAOpenFile(enc, std::string("owner"));
    ASSERT_NE(h, 0);
    EXPECT_EQ(reader.DAGetPageCount(h), 2);
  }
}

// RC4 files whose encryption dictionary (V 2) gives no key Length open
// with the empty user password: the key length is what the password check
// finds (40 bits, as poppler takes it; 128, as qpdf takes it), judged by
// the reader that reads each.
TEST(PdfReadingOracle, RC4WithoutKeyLengthOpens) {
  REQUIRE_TOOL("qpdf");
  REQUIRE_TOOL("pdfinfo");
  REQUIRE_TOOL("gs");
  TTempDir dir;
  const std::string base = dir.File("base.pdf");
  ASSERT_TRUE(GhostscriptPdf(base, {{612, 792}, {300, 300}}));
  struct TCase {
    const char* Bits;
    const char* Judge;  // the outside reader that opens it
  };
  for (const TCase& c : {TCase{"40", "pdfinfo"}, TCase{"128", "qpdf"}}) {
    SCOPED_TRACE(c.Bits);
    const std::string enc = dir.File(std::string("enc") + c.Bits + ".pdf");
    ASSERT_TRUE(Sh(std::string("qpdf --allow-weak-crypto --encrypt '' owner ") + c.Bits +
                   (std::string(c.Bits) == "128" ? " --use-aes=n" : "") + " -- " + Q(base) + " " + Q(enc)));
    // V 2 and no Length, the offsets kept (the entries blanked in place).
    std::string bytes = Head(enc, 1 << 22);
    const size_t dict = bytes.find("/Filter /Standard");
    ASSERT_NE(dict, std::string::npos);
    const size_t end = bytes.find(">>", dict);
    const std::string length = std::string("/Length ") + c.Bits;
    const size_t at = bytes.find(length, dict);
    ASSERT_LT(at, end);
    bytes.replace(at, length.size(), std::string(length.size(), ' '));
    const size_t v1 = bytes.find("/V 1", dict);
    if (v1 < end) bytes.replace(v1, 4, "/V 2");
    ASSERT_NE(bytes.find("/V 2", dict), std::string::npos);
    std::ofstream(enc, std::ios::binary | std::ios::trunc) << bytes;
    std::string out;
    if (std::string(c.Judge) == "qpdf") {
      ASSERT_TRUE(Sh("qpdf --show-npages " + Q(enc), &out)) << out;
      EXPECT_EQ(std::atoi(out.c_str()), 2);
    } else {
      ASSERT_TRUE(Sh("pdfinfo " + Q(enc), &out)) << out;
      EXPECT_NE(out.find("Pages:           2"), std::string::npos) << out;
    }
    TrEVEDododOVE reader;
    std::string why;
    const TDAHandle h = reader.DAOpenFile(enc, std::nullopt, &why);
    ASSERT_NE(h, 0) << why;
    EXPECT_EQ(reader.DAGetPageCount(h), 2);
    EXPECT_EQ(reader.DAOpenFile(enc, std::string("wrong"), &why), 0);
    EXPECT_NE(why.find("the password given does not open it"), std::string::npos) << why;
  }
}

// `pxtool pdfinfo` as a user runs it: a file it cannot read is refused
// with what is true of it (missing, encrypted by a method it does not read,
// naming the method: qpdf encrypts them), never the same words for all; a
// damaged file it can read gives what its page tree holds and says what is
// wrong; a page without a size is "unknown", never "0 0".
TEST(PdfReadingOracle, PxtoolPdfinfoSaysWhatIsTrue) {
  REQUIRE_TOOL("qpdf");
  REQUIRE_TOOL("gs");
  TTempDir dir;
  const std::string base = dir.File("base.pdf");
  ASSERT_TRUE(GhostscriptPdf(base, {{612, 792}, {300, 300}}));
  const auto pdfinfo = [](const std::string& file, std::string* out, std::string* err) {
    const int rc = RunCommand(Q(PxtoolPath()) + " pdfinfo " + Q(file) + " 2>" + Q(file + ".err"), out);
    std::ifstream in(file + ".err");
    err->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return rc;
  };
  std::string out, err;
  EXPECT_EQ(pdfinfo(dir.File("missing.pdf"), &out, &err), 1);
  EXPECT_NE(err.find("missing.pdf does not exist"), std::string::npos) << err;
  const std::vector<std::pair<std::string, std::string>> encryptions = {
      {"128 --use-aes=y", "AES-128 (revision 4)"},
      {"256", "AES-256 (revision 6)"},
      {"128 --use-aes=n --force-V4", "RC4 with crypt filters (revision 4)"},
  };
  for (const auto& [how, method] : encryptions) {
    SCOPED_TRACE(how);
    const std::string enc = dir.File("enc.pdf");
    ASSERT_TRUE(Sh("qpdf --allow-weak-crypto --encrypt '' owner " + how + " -- " + Q(base) + " " + Q(enc)));
    EXPECT_EQ(pdfinfo(enc, &out, &err), 1);
    EXPECT_NE(err.find("enc.pdf is encrypted with " + method + ", which this program does not read"), std::string::npos)
        << err;
  }
  // A Count of a billion over two pages.
  std::string bytes = Head(base, 1 << 20);
  const size_t count = bytes.find("/Count 2");
  ASSERT_NE(count, std::string::npos);
  bytes.replace(count, 8, "/Count 9");
  const std::string damaged = dir.File("damaged.pdf");
  std::ofstream(damaged, std::ios::binary) << bytes;
  EXPECT_EQ(pdfinfo(damaged, &out, &err), 0) << err;
  EXPECT_EQ(out, "2\n612 792\n300 300\n");
  EXPECT_NE(err.find("damaged.pdf is damaged: its page tree's Count is 9, but the tree leads to 2 pages"),
            std::string::npos)
      << err;
  // A page without a MediaBox anywhere up its tree.
  bytes.replace(bytes.find("/MediaBox"), 9, "/NoBoxHer");
  std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_EQ(pdfinfo(damaged, &out, &err), 1);
  EXPECT_NE(out.find("unknown"), std::string::npos) << out;
  EXPECT_EQ(out.find("0 0"), std::string::npos) << out;
  EXPECT_NE(err.find("cannot be read"), std::string::npos) << err;
}

TEST(PdfReadingOracle, ManyPagesAndAnIncrementalUpdate) {
  REQUIRE_TOOL("gs");
  REQUIRE_TOOL("qpdf");
  REQUIRE_TOOL("pdfinfo");
  TTempDir dir;
  std::vector<std::pair<double, double>> sizes;
  for (int i = 0; i < 150; ++i) sizes.emplace_back(200 + i, 300 + (i % 7));
  const std::string many = dir.File("many.pdf");
  ASSERT_TRUE(GhostscriptPdf(many, sizes));
  ExpectReaderAgrees(many);

  // An update appended by hand: page 2 gets a new box; the newer section wins.
  const std::string small = dir.File("small.pdf");
  ASSERT_TRUE(Sh("qpdf --object-streams=disable " + Q(many) + " " + Q(dir.File("plain.pdf"))));
  ASSERT_TRUE(Sh("qpdf --empty --pages " + Q(dir.File("plain.pdf")) + " 1-3 -- --object-streams=disable " + Q(small)));
  std::string bytes;
  {
    std::ifstream f(small, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    bytes = ss.str();
  }
  std::string out;
  ASSERT_TRUE(Sh("qpdf --show-pages " + Q(small), &out));
  // "page 2: N 0 R"
  const size_t at = out.find("page 2: ");
  ASSERT_NE(at, std::string::npos) << out;
  const int pageObject = std::atoi(out.c_str() + at + 8);
  ASSERT_TRUE(Sh("qpdf --show-object=" + std::to_string(pageObject) + " " + Q(small), &out));
  std::string page = out.substr(0, out.rfind(">>") + 2);
  const size_t mb = page.find("/MediaBox");
  ASSERT_NE(mb, std::string::npos) << page;
  page.replace(mb, page.find(']', mb) + 1 - mb, "/MediaBox [ 0 0 123.5 456.25 ]");
  const size_t prevXref = std::stoul(bytes.substr(bytes.rfind("startxref") + 10));
  const size_t sizeAt = bytes.find("/Size ", bytes.rfind("trailer"));
  const int size = std::atoi(bytes.c_str() + sizeAt + 6);
  const size_t rootAt = bytes.find("/Root ", bytes.rfind("trailer"));
  const std::string root = bytes.substr(rootAt, bytes.find('R', rootAt + 5) + 1 - rootAt);
  const size_t objAt = bytes.size();
  bytes += std::to_string(pageObject) + " 0 obj\n" + page + "\nendobj\n";
  const size_t xrefAt = bytes.size();
  char entry[32];
  std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", objAt);
  bytes += "xref\n" + std::to_string(pageObject) + " 1\n" + entry + "trailer\n<< /Size " + std::to_string(size) +
           " " + root + " /Prev " + std::to_string(prevXref) + " >>\nstartxref\n" + std::to_string(xrefAt) +
           "\n%%EOF\n";
  const std::string updated = dir.File("updated.pdf");
  std::ofstream(updated, std::ios::binary) << bytes;
  ASSERT_TRUE(Sh("qpdf --check " + Q(updated)));
  ExpectReaderAgrees(updated);
  const auto judged = PdfinfoSizes(updated, 3);
  ASSERT_EQ(judged.size(), 3u);
  EXPECT_NEAR(judged[1].first, 123.5, 0.01);
}

TEST(PdfReadingOracle, OurOwnFilesReadBack) {
  REQUIRE_TOOL("qpdf");
  REQUIRE_TOOL("pdfinfo");
  TTempDir dir;
  TrEVEDododOVE writer;
  // Pages of 2550 x 3300, 1700 x 2200 and 3300 x 2550 pixels at 300 dpi.
  const int dims[3][2] = {{2550, 3300}, {1700, 2200}, {3300, 2550}};
  for (int i = 0; i < 3; ++i) {
    if (i == 0) {
      ASSERT_NE(writer.NewDocument(), nullptr);
      writer.SetOrigin(1);
      writer.CompressImages(1);
    } else {
      ASSERT_NE(writer.NewPage(), 0);
    }
    writer.SelectPage(i + 1);
    TTestTiffPage p;
    p.Width = 16;
    p.Height = 16;
    p.Strips = {std::string(256, '\x80')};
    const std::string tiff = BuildTestTiff({p});
    TMemoryStream s;
    s.Write(tiff.data(), static_cast<int64_t>(tiff.size()));
    s.SetPosition(0);
    TPDFImage* img = writer.AddImageFromStream(s, 1);
    ASSERT_NE(img, nullptr);
    writer.SetPageDimensions(dims[i][0] * 72.0 / 300, dims[i][1] * 72.0 / 300);
    writer.SelectImage(img);
    writer.DrawImage(0, 0, writer.PageWidth(), writer.PageHeight());
  }
  const std::string file = dir.File("ours.pdf");
  ASSERT_EQ(writer.SaveToFile(file), 1);
  ExpectReaderAgrees(file);
}

// ---------------------------------------------------------------- previews

TEST(PdfPreviewOracle, Page1At216DpiIsAPngOfTheRightSize) {
  REQUIRE_TOOL("gs");
  REQUIRE_TOOL("pngcheck");
  REQUIRE_TOOL("identify");
  if (!FileExists(GsLibrary())) GTEST_SKIP() << "no Ghostscript library";
  TTempDir dir;
  const std::string pdf = dir.File("letter.pdf");
  ASSERT_TRUE(GhostscriptPdf(pdf, {{612, 792}, {300, 300}}));
  TrEVEDododOVE facade;
  ASSERT_EQ(facade.GhostScriptInit(GsLibrary()), 1);
  EXPECT_EQ(facade.GhostScriptLibraryPath(), GsLibrary());
  // The preview goes to a numbered file of the private temporary folder; the
  // empty file that reserved the name is replaced by the page.
  const std::string out = MakeCountedTempFile("QuilletTmp", ".png");
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.rfind(PxTempFolder(), 0), 0u);
  ASSERT_EQ(facade.GhostScriptGetPagePreview(pdf, out, gsdPng, 216, 1), 1);
  EXPECT_TRUE(Sh("pngcheck " + Q(out)));
  EXPECT_EQ(ImageSize(out), std::make_pair(1836, 2376));
  // Page 2 of 300 x 300 points.
  ASSERT_EQ(facade.GhostScriptGetPagePreview(pdf, out, gsdPng, 216, 2), 1);
  EXPECT_EQ(ImageSize(out), std::make_pair(900, 900));
  // A stale output is replaced, and gone when the render fails.
  std::ofstream(out) << "stale";
  ASSERT_EQ(facade.GhostScriptGetPagePreview(pdf, out, gsdPng, 72, 1), 1);
  EXPECT_EQ(ImageSize(out), std::make_pair(612, 792));
  std::ofstream(out) << "stale";
  EXPECT_EQ(facade.GhostScriptGetPagePreview(dir.File("missing.pdf"), out, gsdPng, 216, 1), 0);
  EXPECT_FALSE(FileExists(out));
  std::ofstream(dir.File("damaged.pdf")) << "%PDF-1.4\nnothing here\n";
  EXPECT_EQ(facade.GhostScriptGetPagePreview(dir.File("damaged.pdf"), out, gsdPng, 216, 1), 0);
  EXPECT_FALSE(FileExists(out));
  // The library is not kept loaded between previews.
  EXPECT_EQ(GhostScriptStatus(), gssNotLoaded);
}

// Pages drawn side by side are the pixels of one page at a time, in page
// order; a page that cannot be drawn fails alone, the pages after it in the
// same run are still drawn.
TEST(PdfPreviewOracle, PageBatchDrawsThePixelsOfSinglePagesInOrder) {
  REQUIRE_TOOL("gs");
  REQUIRE_TOOL("qpdf");
  REQUIRE_TOOL("compare");
  if (!FileExists(GsLibrary())) GTEST_SKIP() << "no Ghostscript library";
  if (GhostScriptProgramFor(GsLibrary()).empty()) GTEST_SKIP() << "no Ghostscript program next to the library";
  EXPECT_EQ(GhostScriptProgramFor(TTempDir().File("libgs.so.10")), "");
  TTempDir dir;
  // Five pages, each with its number and a bar of its own length and colour.
  std::ofstream(dir.File("p.ps")) << "/Helvetica findfont 40 scalefont setfont 1 1 5 { /p exch def "
                                     "100 400 moveto p 20 string cvs show 0.2 p mul 0.5 0 setrgbcolor "
                                     "100 100 p 30 mul 50 rectfill showpage } for\n";
  const std::string pdf = dir.File("five.pdf"), qdf = dir.File("five-qdf.pdf"), damaged = dir.File("damaged.pdf");
  ASSERT_TRUE(Sh("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o " + Q(pdf) + " " + Q(dir.File("p.ps"))));
  ASSERT_TRUE(Sh("qpdf --qdf --object-streams=disable " + Q(pdf) + " " + Q(qdf)));
  {
    // Page 3's object becomes a number.
    std::ifstream in(qdf, std::ios::binary);
    std::string t((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t page = t.find("%% Page 3");
    ASSERT_NE(page, std::string::npos);
    const size_t body = t.find("obj", page) + 3, end = t.find("endobj", page);
    t = t.substr(0, body) + "\n42\n" + t.substr(end);
    std::ofstream(damaged, std::ios::binary) << t;
  }
  // One page at a time through the library: the reference pixels and
  // results (in the damaged file page 3 fails, and so may pages after it).
  struct TCase {
    std::string Pdf, Ref;
    int Processes;
  };
  const std::vector<TCase> cases = {{pdf, "ref", 3}, {pdf, "ref", 1}, {damaged, "dref", 2}, {damaged, "dref", 5}};
  std::map<std::string, std::vector<int>> states;
  for (const auto& [file, ref] : {std::make_pair(pdf, std::string("ref")), std::make_pair(damaged, std::string("dref"))})
    for (int p = 1; p <= 5; ++p)
      states[ref].push_back(GhostScriptRenderPage(GsLibrary(), file, dir.File(ref + std::to_string(p) + ".png"), gsdPng,
                                                  72, p, std::nullopt) == 1 ? 1 : -1);
  EXPECT_EQ(states["ref"], std::vector<int>({1, 1, 1, 1, 1}));
  EXPECT_EQ(states["dref"][0], 1);
  EXPECT_EQ(states["dref"][1], 1);
  EXPECT_EQ(states["dref"][2], -1);
  std::string pairs, drawn;
  int drawnCount = 0;
  for (size_t c = 0; c < cases.size(); ++c) {
    std::vector<std::string> outputs;
    for (int p = 1; p <= 5; ++p) {
      outputs.push_back(dir.File("c" + std::to_string(c) + "-" + std::to_string(p) + ".png"));
      std::ofstream(outputs.back()) << "reserved";
    }
    {
      TGhostScriptPageBatch batch(GsLibrary(), cases[c].Pdf, outputs, 1, 72, cases[c].Processes);
      EXPECT_EQ(batch.ProcessCount(), cases[c].Processes);
      for (int i = 0; i < 5; ++i) {
        // Waits on the page itself; the batch ends the runs when it goes.
        for (int n = 0; batch.PageState(i) == 0 && n < 60000; ++n)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(batch.PageState(i), states[cases[c].Ref][i]) << "case " << c << " page " << i + 1;
      }
    }
    for (int i = 0; i < 5; ++i) {
      if (states[cases[c].Ref][i] == 1) {
        pairs += " " + Q(outputs[i]) + " " + Q(dir.File(cases[c].Ref + std::to_string(i + 1) + ".png"));
        drawn += " " + Q(outputs[i]);
        ++drawnCount;
      } else EXPECT_FALSE(FileExists(outputs[i])) << "case " << c << " page " << i + 1;
    }
  }
  // One page at a time through the library draws what the gs command line
  // draws into a PNG of its own.
  ASSERT_TRUE(Sh("gs -q -dNOPAUSE -dBATCH -dSAFER -dTextAlphaBits=4 -dGraphicsAlphaBits=4 -sDEVICE=png16m -r72 "
                 "-sOutputFile=" + Q(dir.File("cli%d.png")) + " " + Q(pdf)));
  for (int p : {1, 5}) {
    pairs += " " + Q(dir.File("ref" + std::to_string(p) + ".png")) + " " + Q(dir.File("cli" + std::to_string(p) + ".png"));
    drawn += " " + Q(dir.File("ref" + std::to_string(p) + ".png"));
    ++drawnCount;
  }
  // The pages differ from each other, so a page out of place shows.
  pairs += " " + Q(dir.File("ref1.png")) + " " + Q(dir.File("ref2.png"));
  std::string out;
  Sh("set -- " + pairs + "; while [ $# -gt 0 ]; do compare -metric AE \"$1\" \"$2\" null: 2>&1; echo; shift 2; done",
     &out);
  std::istringstream lines(out);
  std::vector<std::string> counts;
  for (std::string l; std::getline(lines, l);)
    if (!l.empty()) counts.push_back(l);
  ASSERT_FALSE(counts.empty());
  for (size_t k = 0; k + 1 < counts.size(); ++k) EXPECT_EQ(counts[k], "0") << "pair " << k;
  EXPECT_NE(counts.back(), "0");
  // The drawn files are sound PNGs that keep the resolution they were drawn at.
  if (HaveTool("pngcheck")) {
    std::string report;
    EXPECT_TRUE(Sh("pngcheck -v" + drawn, &report)) << report;
    size_t at = 0;
    int dpi = 0;
    while ((at = report.find("(72 dpi)", at)) != std::string::npos) ++dpi, ++at;
    EXPECT_EQ(dpi, drawnCount) << report;
  }
  // No working folder of a run is left behind.
  std::string left;
  Sh("ls " + Q(dir.Path()), &left);
  EXPECT_EQ(left.find("QuilletPages-"), std::string::npos) << left;
}

// A file our reader finds damaged reaches Ghostscript only in a process of
// its own under bounds: a page tree claiming a billion pages took
// Ghostscript 4 GB and half a minute inside this process. The bounded run
// gives up on it and this process's memory stays where it was; a damaged
// file Ghostscript can draw is drawn; sound files are drawn here as before.
TEST(PdfPreviewOracle, DamagedFilesAreDrawnOnlyInABoundedProcess) {
  REQUIRE_TOOL("gs");
  REQUIRE_TOOL("identify");
  const std::string lib = GsLibrary();
  if (!FileExists(lib) || GhostScriptProgramFor(lib).empty()) GTEST_SKIP() << "no Ghostscript library and program";
  const std::string seeds = std::string(QUILLET_SOURCE_DIR) + "/fuzz/corpus/fuzz_pdfdirect/";
  const std::string billion = seeds + "pagetree-count-1e9-inner-node.pdf", root = seeds + "pagetree-count-1e9-root.pdf";
  TTempDir dir;
  const std::string sound = dir.File("sound.pdf");
  ASSERT_TRUE(GhostscriptPdf(sound, {{612, 792}, {300, 300}}));
  EXPECT_TRUE(PdfSoundForPreview(sound, std::nullopt, 2));
  EXPECT_FALSE(PdfSoundForPreview(sound, std::nullopt, 3));
  EXPECT_FALSE(PdfSoundForPreview(billion, std::nullopt, 1));
  EXPECT_FALSE(PdfSoundForPreview(dir.File("missing.pdf"), std::nullopt, 1));

  const auto peakKiB = [] {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<long>(u.ru_maxrss);
  };
  const long before = peakKiB();
  TrEVEDododOVE facade;
  ASSERT_EQ(facade.GhostScriptInit(lib), 1);
  const std::string png = dir.File("p.png");
  EXPECT_EQ(facade.GhostScriptGetPagePreview(billion, png, gsdPng, 72, 1), 0);
  EXPECT_FALSE(FileExists(png));
  {
    TGhostScriptPageBatch batch(lib, billion, {dir.File("b1.png"), dir.File("b2.png")}, 1, 72, 2, true);
    for (int i = 0; i < 2; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      while (batch.PageState(i) == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(300))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(batch.PageState(i), -1) << "page " << i + 1;
    }
  }
  EXPECT_LT(peakKiB() - before, 1024 * 1024) << "KiB more at the peak";

  // Damaged, but Ghostscript draws it: the bounded run does.
  EXPECT_EQ(facade.GhostScriptGetPagePreview(root, png, gsdPng, 72, 1), 1);
  EXPECT_EQ(ImageSize(png), std::make_pair(612, 792));
  TGhostScriptPageBatch batch(lib, sound, {dir.File("s1.png"), dir.File("s2.png")}, 1, 72, 2, true);
  for (int i = 0; i < 2; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    while (batch.PageState(i) == 0 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(300))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(batch.PageState(i), 1) << "page " << i + 1;
  }
  EXPECT_EQ(ImageSize(dir.File("s2.png")), std::make_pair(300, 300));
}

TEST(PdfPreviewOracle, DevicesAndResolutions) {
  REQUIRE_TOOL("gs");
  REQUIRE_TOOL("identify");
  if (!FileExists(GsLibrary())) GTEST_SKIP() << "no Ghostscript library";
  TTempDir dir;
  const std::string pdf = dir.File("p.pdf");
  ASSERT_TRUE(GhostscriptPdf(pdf, {{144, 72}}));
  TrEVEDododOVE facade;
  ASSERT_EQ(facade.GhostScriptInit(GsLibrary()), 1);
  struct TCase {
    int Device, Dpi;
    const char* Magic;
    int Width;
  };
  const TCase cases[] = {
      {gsdPng, 10, "\x89PNG", 72},      // raised to 36 dpi
      {gsdJpeg, 72, "\xFF\xD8\xFF", 144},
      {5, 72, "\xFF\xD8\xFF", 144},      // unknown devices write JPEG
      {gsdTiffLzw, 100, "II*", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Device);
    const std::string out = dir.File("out." + std::to_string(c.Device));
    ASSERT_EQ(facade.GhostScriptGetPagePreview(pdf, out, c.Device, c.Dpi, 1), 1);
    EXPECT_EQ(Head(out, std::string(c.Magic).size()), c.Magic);
    EXPECT_EQ(ImageSize(out).first, c.Width);
  }
}

TEST(PdfPreviewOracle, FileNamesAreOnlyEverFileNames) {
  REQUIRE_TOOL("gs");
  REQUIRE_TOOL("identify");
  if (!FileExists(GsLibrary())) GTEST_SKIP() << "no Ghostscript library";
  TTempDir dir;
  ASSERT_TRUE(GhostscriptPdf(dir.File("source.pdf"), {{612, 792}}));
  TrEVEDododOVE facade;
  ASSERT_EQ(facade.GhostScriptInit(GsLibrary()), 1);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
  // Names a browsed folder may hold, given relative to the working folder as
  // a listing would: a switch, a response file, an output format.
  const std::vector<std::string> names = {"-sOutputFile=evil.png", "@list.pdf", "-dFirstPage=2", "100%.pdf"};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(CopyFile("source.pdf", name, false));
    EXPECT_EQ(facade.GhostScriptGetPagePreview(name, "out.png", gsdPng, 72, 1), 1);
    EXPECT_EQ(ImageSize("out.png"), std::make_pair(612, 792));
    EXPECT_FALSE(FileExists("evil.png"));
    DeleteFile("out.png");
  }
  // An output name with "%d" is that name, not a pattern.
  EXPECT_EQ(facade.GhostScriptGetPagePreview("source.pdf", "page%d.png", gsdPng, 72, 1), 1);
  EXPECT_TRUE(FileExists("page%d.png"));
  EXPECT_FALSE(FileExists("page1.png"));
  ASSERT_EQ(::chdir(cwd), 0);
}

TEST(PdfPreviewOracle, EncryptedFileWithItsPassword) {
  REQUIRE_TOOL("gs");
  REQUIRE_TOOL("qpdf");
  if (!FileExists(GsLibrary())) GTEST_SKIP() << "no Ghostscript library";
  TTempDir dir;
  const std::string base = dir.File("base.pdf");
  const std::string enc = dir.File("enc.pdf");
  ASSERT_TRUE(GhostscriptPdf(base, {{200, 100}}));
  ASSERT_TRUE(Sh("qpdf --allow-weak-crypto --encrypt 'a b;c' owner 128 --use-aes=n -- " + Q(base) + " " + Q(enc)));
  TrEVEDododOVE facade;
  ASSERT_EQ(facade.GhostScriptInit(GsLibrary()), 1);
  const std::string out = dir.File("enc.png");
  EXPECT_EQ(facade.GhostScriptGetPagePreview(enc, out, gsdPng, 72, 1, std::string("a b;c")), 1);
  EXPECT_EQ(ImageSize(out), std::make_pair(200, 100));
  EXPECT_EQ(facade.GhostScriptGetPagePreview(enc, out, gsdPng, 72, 1, std::string("wrong")), 0);
}

TEST(PdfPreviewOracle, LibrariesThatAreNotGhostscript) {
  TTempDir dir;
  const std::string pdf = dir.File("x.pdf");
  std::ofstream(pdf) << "%PDF-1.4\n";
  TrEVEDododOVE facade;
  // A real library without the entry points, a missing one, an empty path.
  std::string zlib;
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/libz.so.1", "/lib/x86_64-linux-gnu/libz.so.1", "/usr/lib/libz.so.1"})
    if (FileExists(p)) zlib = p;
  if (!zlib.empty()) {
    EXPECT_EQ(LoadGhostScript(zlib), gssEntryMissing);
    UnloadGhostScript();
    EXPECT_EQ(facade.GhostScriptInit(zlib), 0);
  }
  EXPECT_EQ(LoadGhostScript(dir.File("libgs-missing.so")), gssLoadFailed);
  UnloadGhostScript();
  EXPECT_EQ(facade.GhostScriptInit(dir.File("libgs-missing.so")), 0);
  EXPECT_EQ(facade.GhostScriptInit(""), 0);
  EXPECT_EQ(facade.GhostScriptLibraryPath(), "");
  EXPECT_EQ(GhostScriptStatus(), gssNotLoaded);
  // Without a library that passed, a preview does nothing but remove a stale output.
  const std::string out = dir.File("out.png");
  std::ofstream(out) << "stale";
  EXPECT_EQ(facade.GhostScriptGetPagePreview(pdf, out, gsdPng, 216, 1), 0);
  EXPECT_FALSE(FileExists(out));
  // A good library stays remembered when a later probe fails.
  if (FileExists(GsLibrary())) {
    ASSERT_EQ(facade.GhostScriptInit(GsLibrary()), 1);
    EXPECT_EQ(facade.GhostScriptInit(dir.File("libgs-missing.so")), 0);
    EXPECT_EQ(facade.GhostScriptLibraryPath(), GsLibrary());
  }
}

TEST(PdfPreviewOracle, TwoThreadsShareTheBindingAndTheReader) {
  REQUIRE_TOOL("gs");
  REQUIRE_TOOL("identify");
  if (!FileExists(GsLibrary())) GTEST_SKIP() << "no Ghostscript library";
  TTempDir dir;
  const std::string pdf = dir.File("p.pdf");
  ASSERT_TRUE(GhostscriptPdf(pdf, {{144, 72}, {72, 72}}));
  TrEVEDododOVE facade;
  ASSERT_EQ(facade.GhostScriptInit(GsLibrary()), 1);
  // The user-interface thread and the PDF-adding worker both preview and
  // count pages through the one facade.
  int ok[2] = {0, 0};
  auto work = [&](int id) {
    for (int i = 0; i < 3; ++i) {
      const std::string out = dir.File("t" + std::to_string(id) + "_" + std::to_string(i) + ".png");
      if (facade.GhostScriptGetPagePreview(pdf, out, gsdPng, 72, 1) != 1) continue;
      const TDAHandle h = facade.DAOpenFile(pdf);
      if (h && facade.DAGetPageCount(h) == 2 && facade.DACloseFile(h) == 1) ++ok[id];
    }
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_EQ(ok[0], 3);
  EXPECT_EQ(ok[1], 3);
  EXPECT_EQ(ImageSize(dir.File("t1_2.png")), std::make_pair(144, 72));
}

// A table whose last object is short (an empty dictionary, "<< >>", ends
// within the few bytes before "xref" that the reader looks at to forgive
// offsets a little off): the table is still read as a table, not taken for
// a cross-reference stream, and both pages are counted as qpdf and pdfinfo
// count them. The same file with a comment before "xref" reads the same.
TEST(PdfReadingOracle, ShortLastObjectJustBeforeTheTable) {
  REQUIRE_TOOL("qpdf");
  REQUIRE_TOOL("pdfinfo");
  TTempDir dir;
  for (const std::string& last : {std::string("<< >>"), std::string("<<>>"), std::string("<< >>\n% padding")}) {
    SCOPED_TRACE(last);
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] /Resources 5 0 R >>", last};
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
      offsets.push_back(pdf.size());
      // The comment of the padded variant goes after "endobj".
      const size_t comment = objects[i].find("\n%");
      pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i].substr(0, comment) + "\nendobj\n";
      if (comment != std::string::npos) pdf += objects[i].substr(comment + 1) + "\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 6\n0000000000 65535 f \n";
    for (size_t o : offsets) {
      char line[32];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
      pdf += line;
    }
    pdf += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    const std::string name = dir.File("short.pdf");
    std::ofstream(name, std::ios::binary) << pdf;
    ExpectReaderAgrees(name);
  }
}
