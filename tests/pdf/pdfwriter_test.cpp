// The facade, document writer, page tree, painter and image embedding, on
// small TIFF pages built in memory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "pdf/PdfFacade.h"
#include "platform/core/Files.h"
#include "platform/core/Streams.h"
#include "tests/common/TestUtil.h"
#include "tests/pdf/PdfTestUtil.h"

namespace {
// Pattern match where '~' stands for one hexadecimal digit and '#' for one
// decimal digit; every other character matches itself.
bool Like(const std::string& text, const std::string& pattern) {
  // The lengths must agree first: it makes this a match of the whole text and lets one index walk
  // both strings.
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i], p = pattern[i];
    if (p == '~') {
      // The cast matters because the character tests are undefined for negative values, which
      // bytes above 127 can be where char is signed.
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    } else if (p == '#') {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    } else if (c != p) {
      return false;
    }
  }
  return true;
}

// The check does not stop the test, since the fatal kind cannot be used in a function that returns
// a value. After a failed save the caller goes on with whatever the read gives.
std::string SaveFacade(TrEVEDododOVE& pdf, const TTempDir& dir, const std::string& name = "out.pdf") {
  const std::string path = dir.File(name);
  EXPECT_EQ(pdf.SaveToFile(path), 1);
  return ReadTextFile(path);
}

// The stream is a local that ends with this call, so the image data must be taken over before
// AddImageFromStream returns. The bytes need not be a TIFF; other tests pass JPEG data and junk.
TPDFImage* AddTiff(TrEVEDododOVE& pdf, const std::string& tiff, int page = 1) {
  TMemoryStream s;
  s.Write(tiff.data(), static_cast<int64_t>(tiff.size()));
  return pdf.AddImageFromStream(s, page);
}

TTestTiffPage GrayPage(int w, int h) {
  TTestTiffPage p;
  p.Width = w;
  p.Height = h;
  std::string s;
  // Steps of 37 wrap at 256 and run through all 256 byte values before they repeat, so a misplaced
  // or lost byte changes the data.
  for (int i = 0; i < w * h; ++i) s += static_cast<char>(i * 37);
  p.Strips = {s};
  return p;
}

// A white CCITT page (Group 3 pages are 1728 pixels wide); k as the PDF names the coding.
TTestTiffPage CcittPage(int w, int h, int compression, int k = -1) {
  TTestTiffPage p;
  p.Width = w;
  p.Height = h;
  p.Compression = compression;
  p.Photometric = 0;
  p.BitsPerSample = 1;
  // The rows are coded for k alone, so callers must pass a compression and k that belong together.
  p.Strips = {WhiteCcittRows(h, k)};
  return p;
}

// Checks the layout every written file must have; returns the offsets.
void CheckFileLayout(const std::string& pdf, int objects) {
  // A fatal check here leaves only this helper; the calling test carries on.
  ASSERT_EQ(pdf.rfind("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", 0), 0u);
  const size_t sx = pdf.rfind("startxref\n");
  ASSERT_NE(sx, std::string::npos);
  // The number starts ten characters on, after the keyword and its newline, and std::stoul stops
  // at the line end.
  const size_t xrefPos = std::stoul(pdf.substr(sx + 10));
  ASSERT_EQ(pdf.compare(xrefPos, 5, "xref\n"), 0);
  // The table also counts the free entry 0, so five objects give the head "0 6".
  const std::string head = "xref\n0 " + std::to_string(objects + 1) + "\n";
  ASSERT_EQ(pdf.compare(xrefPos, head.size(), head), 0);
  const size_t lines = xrefPos + head.size();
  EXPECT_EQ(pdf.substr(lines, 20), "0000000000 65535 f \n");
  for (int n = 1; n <= objects; ++n) {
    // Every entry is exactly 20 bytes, so entry n starts 20 times n bytes into the table. A line
    // end one byte shorter would shift all entries after it.
    const std::string line = pdf.substr(lines + 20 * static_cast<size_t>(n), 20);
    ASSERT_TRUE(Like(line, "########## 00000 n \n")) << line;
    const size_t off = std::stoul(line.substr(0, 10));
    // The recorded offset must land on the object's own header; the 6 is the length of " 0 obj".
    EXPECT_EQ(pdf.compare(off, std::to_string(n).size() + 6, std::to_string(n) + " 0 obj"), 0) << n;
  }
  // The trailer has to start right behind the last entry, which proves the table holds no more
  // objects than expected.
  EXPECT_EQ(pdf.compare(lines + 20 * static_cast<size_t>(objects + 1), 8, "trailer\n"), 0);
  EXPECT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
}
}  // namespace

TEST(PdfWriter, NewDocumentIsAValidOnePagePdf) {
  TTempDir dir;
  TrEVEDododOVE pdf;
  ASSERT_NE(pdf.NewDocument(), nullptr);
  const std::string f = SaveFacade(pdf, dir);
  CheckFileLayout(f, 5);
  EXPECT_NE(PdfObjectText(f, 1).find("/Type /Pages\n/Count 1\n/Kids [ 2 0 R ]\n"), std::string::npos);
  EXPECT_NE(PdfObjectText(f, 2).find("/Type /Page\n/Parent 1 0 R\n/MediaBox [ 0 0 612 792 ]\n/CropBox [ 0 0 612 792 ]"),
            std::string::npos);
  EXPECT_NE(PdfObjectText(f, 2).find("/Contents [ 5 0 R ]"), std::string::npos);
  EXPECT_NE(PdfObjectText(f, 3).find("/Type /Catalog\n/Pages 1 0 R\n"), std::string::npos);
  const std::string info = PdfObjectText(f, 4);
  EXPECT_NE(info.find("/Producer (Quillet by Corvane Software)\n/Creator (Quillet by Corvane Software)\n"
                      "/CreationDate (D:"),
            std::string::npos);
  EXPECT_NE(info.find("/ModDate (D:"), std::string::npos);
  // A page nobody drew on still has a content stream, of length 0. The two newlines around the
  // empty data are not counted.
  EXPECT_EQ(PdfObjectText(f, 5), "5 0 obj\n<<\n/Length 0\n/LC /zADO\n>>\nstream\n\nendstream\nendobj\n");
  const size_t t = f.find("trailer\n");
  ASSERT_NE(t, std::string::npos);
  const std::string trailer = f.substr(t, f.find("startxref") - t);
  // Size is one more than the highest object number, so five objects give 6. The ID digits change
  // from file to file, so only their form is matched.
  ASSERT_TRUE(Like(trailer, "trailer\n<<\n/Size 6\n/Root 3 0 R\n/Info 4 0 R\n/ID [ <" + std::string(32, '~') + "> <" +
                                std::string(32, '~') + "> ]\n>>\n"))
      << trailer;
  // The first ID starts at character 50 of the trailer and the second at 85, after 32 digits and
  // the three characters between them. Both halves must be equal in a newly written file. A longer
  // entry before ID would move these positions.
  EXPECT_EQ(trailer.substr(50, 32), trailer.substr(85, 32));
}

// Follows the call order of an application: select a page, size it, add an image, select it, draw
// it. Objects are numbered as they are created, so the second page comes after the first image and
// gets number 7.
TEST(PdfWriter, ApplicationRoadNumbersObjectsAndPlacesImages) {
  TTempDir dir;
  TrEVEDododOVE pdf;
  ASSERT_NE(pdf.NewDocument(), nullptr);
  EXPECT_EQ(pdf.SetOrigin(1), 1);
  EXPECT_EQ(pdf.CompressImages(1), 1);
  const std::string tiffs[2] = {BuildTestTiff({CcittPage(2550, 3300, 4)}), BuildTestTiff({GrayPage(10, 6)})};
  const double dpi[2] = {300, 300};
  const int dims[2][2] = {{2550, 3300}, {10, 6}};
  for (int i = 0; i < 2; ++i) {
    // NewDocument already brings a first page, so a page is added only from the second image on.
    if (i > 0) {
      EXPECT_EQ(pdf.NewPage(), i + 1);
    }
    EXPECT_EQ(pdf.SelectPage(i + 1), 1);
    // Pixels become points at 72 to the inch: 2550 * 72 / 300 is 612 and 3300 * 72 / 300 is 792,
    // while the small image gives 2.4 by 1.44.
    EXPECT_EQ(pdf.SetPageDimensions(dims[i][0] * 72 / dpi[i], dims[i][1] * 72 / dpi[i]), 1);
    TPDFImage* img = AddTiff(pdf, tiffs[i]);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(pdf.SelectImage(img), 1);
    EXPECT_EQ(pdf.DrawImage(0, 0, pdf.PageWidth(), pdf.PageHeight()), 1);
  }
  const std::string f = SaveFacade(pdf, dir);
  CheckFileLayout(f, 9);
  // 1 Pages, 2 page 1, 3 Catalog, 4 Info, 5 content 1, 6 image 1, 7 page 2, 8 content 2, 9 image 2.
  EXPECT_NE(PdfObjectText(f, 1).find("/Kids [ 2 0 R 7 0 R ]"), std::string::npos);
  // Setting the size puts both boxes at the end of the dictionary; on an untouched page they
  // follow Parent.
  EXPECT_NE(PdfObjectText(f, 2).find("/MediaBox [ 0 0 612 792 ]\n/CropBox [ 0 0 612 792 ]\n>>"), std::string::npos);
  const std::string c1 = PdfObjectText(f, 5);
  // The image fills the page, so the matrix carries the page size. The eight hexadecimal digits of
  // the name vary, hence the pattern.
  EXPECT_TRUE(Like(c1.substr(c1.find("stream\n")), "stream\nq\n612 0 0 792 0 0 cm\n/zADOIm~~~~~~~~ Do\nQ\n\nendstream\nendobj\n"))
      << c1;
  const std::string im1 = PdfObjectText(f, 6);
  // A white row takes one bit in this coding, so 3300 rows need 412.5 bytes, rounded up to 413.
  // The CCITT data goes in as it is, although compression is switched on.
  EXPECT_NE(im1.find("<<\n/Length 413\n/Subtype /Image\n/Width 2550\n/Height 3300\n/ColorSpace /DeviceGray\n"
                     "/BitsPerComponent 1\n/DecodeParms <<\n/K -1\n/Columns 2550\n/Rows 3300\n>>\n"
                     "/Filter /CCITTFaxDecode\n>>\nstream\n" + WhiteCcittRows(3300, -1) + "\nendstream"),
            std::string::npos)
      << im1;
  // Only the CCITT image lacks a Type entry; the gray image below is written with /Type /XObject.
  EXPECT_EQ(im1.find("/Type"), std::string::npos);
  EXPECT_NE(PdfObjectText(f, 7).find("/Type /Page\n/Parent 1 0 R\n/Rotate 0\n"), std::string::npos);
  EXPECT_NE(PdfObjectText(f, 7).find("/MediaBox [ 0 0 2.4 1.44 ]"), std::string::npos);
  EXPECT_NE(PdfObjectText(f, 8).find("2.4 0 0 1.44 0 0 cm\n"), std::string::npos);
  EXPECT_NE(PdfObjectText(f, 9).find("/Type /XObject\n/Subtype /Image\n/Width 10\n/Height 6\n/ColorSpace /DeviceGray\n"
                                     "/BitsPerComponent 8\n/Filter /FlateDecode\n>>"),
            std::string::npos);
}

TEST(PdfWriter, FacadeRefusalsKeepState) {
  TrEVEDododOVE pdf;
  TPDFDocument* doc = pdf.NewDocument();
  ASSERT_NE(doc, nullptr);
  // An unknown origin is not reported: the call returns 1 and Origin reads 0. CompressImages
  // differs, as it returns 0 for a bad value and keeps the old one.
  EXPECT_EQ(pdf.SetOrigin(7), 1);
  EXPECT_EQ(doc->Origin, 0);
  EXPECT_EQ(pdf.CompressImages(1), 1);
  EXPECT_EQ(pdf.CompressImages(2), 0);
  EXPECT_EQ(doc->CompressImages, 1);
  EXPECT_EQ(pdf.DrawImage(0, 0, 10, 10), 0);  // no image selected yet
  EXPECT_EQ(pdf.SelectImage(nullptr), 0);
  // The new page's number comes back and the page is selected at once, as the refused selections
  // below show by leaving page 2 current.
  EXPECT_EQ(pdf.NewPage(), 2);
  EXPECT_EQ(pdf.SelectPage(0), 0);
  EXPECT_EQ(pdf.SelectedPage(), 2);
  EXPECT_EQ(pdf.SelectPage(3), 0);
  EXPECT_EQ(pdf.SelectedPage(), 2);
  EXPECT_EQ(pdf.SelectPage(1), 1);
  TPDFImage* img = AddTiff(pdf, BuildTestTiff({GrayPage(4, 4)}));
  ASSERT_NE(img, nullptr);
  // Bad streams give no image and keep the selection.
  EXPECT_EQ(AddTiff(pdf, "not an image at all"), nullptr);
  // The literal turns into a string only up to its zero byte, so three bytes arrive, less than a
  // TIFF header needs.
  EXPECT_EQ(AddTiff(pdf, "II*\0", 1), nullptr);
  EXPECT_EQ(pdf.SelectedImage(), img);
  // An image of another document is refused.
  ASSERT_NE(pdf.NewDocument(), nullptr);
  EXPECT_EQ(pdf.SelectImage(img), 0);
  // The facade owns one document from the start, so two calls of NewDocument make three.
  EXPECT_EQ(pdf.DocumentCount(), 3);
  EXPECT_EQ(pdf.SelectDocument(doc), 1);
  // The selected image belongs to its document and comes back when that document is selected
  // again.
  EXPECT_EQ(pdf.SelectedImage(), img);
  EXPECT_EQ(pdf.SelectDocument(nullptr), 0);
}

TEST(PdfWriter, SavingTwiceWritesTwoCompleteFiles) {
  TTempDir dir;
  TrEVEDododOVE pdf;
  pdf.NewDocument();
  const std::string a = SaveFacade(pdf, dir, "a.pdf");
  const std::string b = SaveFacade(pdf, dir, "b.pdf");
  CheckFileLayout(a, 5);
  // The second save must write every object again with offsets for its own file; leftover
  // positions or written marks from the first would break its table.
  CheckFileLayout(b, 5);
  EXPECT_EQ(pdf.LastError(), 0);
}

TEST(PdfWriter, FailedSavesLeaveNoFileAndKeepTheOldOne) {
  TTempDir dir;
  TrEVEDododOVE pdf;
  pdf.NewDocument();
  EXPECT_EQ(pdf.SaveToFile(dir.File("missing/out.pdf")), 0);
  EXPECT_FALSE(FileExists(dir.File("missing/out.pdf")));

  // A full disk: a file-size limit makes every write past 4 KiB fail.
  pdf.CompressImages(0);
  // Uncompressed, the page is 200 * 200 = 40000 bytes, far beyond the 4096 allowed below.
  // Compression could bring the repeating pattern under the limit and the save would then succeed.
  TTestTiffPage big = GrayPage(200, 200);
  ASSERT_NE(AddTiff(pdf, BuildTestTiff({big})), nullptr);
  const std::string target = dir.File("keep.pdf");
  WriteFileBytes(target, {'o', 'l', 'd'});
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it leaves the
  // write to fail with an error the writer can report.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered; the hard limit stays, so the process may raise it again
  // without special rights.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked later, because the limit covers every file of the process,
  // including any the test framework writes.
  const int rc = pdf.SaveToFile(target);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(rc, 0);
  // The old content can only survive if a save builds its output elsewhere and replaces the target
  // after success.
  EXPECT_EQ(ReadTextFile(target), "old");
  EXPECT_EQ(ListDirectory(dir.Path()).size(), 1u);  // no temporary file left behind
  EXPECT_EQ(pdf.SaveToFile(target), 1);           // the document can still be saved
  // Five objects of the blank document and the image make six.
  CheckFileLayout(ReadTextFile(target), 6);

  // A stream that refuses bytes makes the writer report failure.
  class TFullStream : public TMemoryStream {
  public:
    // Room for 1000 bytes; a write that does not fit stores what fits.
    int64_t Write(const void* b, int64_t n) override {
      // Once 1000 bytes are stored the remaining room is 0, so the write returns fewer bytes than
      // asked. The writer has to compare that count, as nothing is thrown.
      return TMemoryStream::Write(b, std::min<int64_t>(n, 1000 - Size()));
    }
  } full;
  EXPECT_FALSE(pdf.SelectedDocument()->SaveToStream(full));
}

// A streamed save writes each image's data into the temporary file as the
// image is added; the target changes only at the save, which commits once.
TEST(PdfWriter, StreamedSaveWritesImagesAsTheyComeAndCommitsOnce) {
  TTempDir dir;
  const std::string target = dir.File("keep.pdf");
  WriteFileBytes(target, {'o', 'l', 'd'});
  const TTestTiffPage big = GrayPage(200, 200);
  // These 64 bytes are raw samples, so they can be found in a file only while the image is stored
  // uncompressed.
  const std::string sample = big.Strips[0].substr(1000, 64);
  {
    TrEVEDododOVE pdf;
    pdf.NewDocument();
    pdf.CompressImages(0);
    ASSERT_EQ(pdf.BeginSaveToFile(target), 1);
    EXPECT_EQ(pdf.BeginSaveToFile(target), 0);  // one at a time
    ASSERT_NE(AddTiff(pdf, BuildTestTiff({big})), nullptr);
    pdf.SelectImage(pdf.SelectedImage());
    ASSERT_EQ(pdf.DrawImage(0, 0, 100, 100), 1);
    // The samples sit in the temporary file already; the target is untouched.
    const auto files = ListDirectory(dir.Path());
    // One file is the target, the other the temporary one. Its name is not fixed, so the loop
    // below takes whichever is not the target.
    ASSERT_EQ(files.size(), 2u);
    std::string temp;
    for (const auto& f : files)
      if (dir.File(f.Name) != target) temp = ReadTextFile(dir.File(f.Name));
    EXPECT_NE(temp.find(sample), std::string::npos);
    EXPECT_EQ(ReadTextFile(target), "old");
    // Saving elsewhere is refused and leaves the streamed save running.
    EXPECT_EQ(pdf.SaveToFile(dir.File("other.pdf")), 0);
    EXPECT_FALSE(FileExists(dir.File("other.pdf")));
    // Only a save to the path given to BeginSaveToFile finishes the streamed save.
    ASSERT_EQ(pdf.SaveToFile(target), 1);
    const std::string saved = ReadTextFile(target);
    CheckFileLayout(saved, 6);
    EXPECT_NE(saved.find(sample), std::string::npos);
    // Without a filter the stream length is the sample count, 200 * 200.
    EXPECT_NE(saved.find("/Length 40000"), std::string::npos);
    EXPECT_EQ(ListDirectory(dir.Path()).size(), 1u);
    // The image data is gone from memory: no second save anywhere.
    EXPECT_EQ(pdf.SaveToFile(target), 0);
    TMemoryStream again;
    EXPECT_FALSE(pdf.SelectedDocument()->SaveToStream(again));
    EXPECT_EQ(ReadTextFile(target), saved);
    // A new document on the same facade saves as usual.
    pdf.NewDocument();
    // The written document is dropped here, and the new one must save with its five objects, so
    // the streamed state belongs to the document, not the facade.
    pdf.FreeOtherDocuments();
    TTempDir elsewhere;
    CheckFileLayout(SaveFacade(pdf, elsewhere, "fresh.pdf"), 5);
  }
  const std::string saved = ReadTextFile(target);

  // Abandoned: the document goes away without the save.
  {
    TrEVEDododOVE pdf;
    pdf.NewDocument();
    ASSERT_EQ(pdf.BeginSaveToFile(target), 1);
    ASSERT_NE(AddTiff(pdf, BuildTestTiff({big})), nullptr);
  }
  EXPECT_EQ(ReadTextFile(target), saved);
  // Leaving the block destroyed the facade, which must remove the temporary file and not commit
  // it. Only the target is left in the folder.
  EXPECT_EQ(ListDirectory(dir.Path()).size(), 1u);

  // A full disk while the images go out: the image is refused, the save
  // fails, the target stays and no temporary file is left.
  {
    TrEVEDododOVE pdf;
    pdf.NewDocument();
    pdf.CompressImages(0);
    ASSERT_EQ(pdf.BeginSaveToFile(target), 1);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The samples go out during this call, so the limit has to be in force here and can be lifted
    // before the save.
    TPDFImage* image = AddTiff(pdf, BuildTestTiff({big}));
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(image, nullptr);
    // The limit is lifted by now, yet the save still fails: an earlier write error is remembered,
    // since the temporary file lacks data.
    EXPECT_EQ(pdf.SaveToFile(target), 0);
    EXPECT_EQ(ReadTextFile(target), saved);
    EXPECT_EQ(ListDirectory(dir.Path()).size(), 1u);
  }
  // A folder that does not exist: the save cannot begin.
  TrEVEDododOVE pdf;
  pdf.NewDocument();
  EXPECT_EQ(pdf.BeginSaveToFile(dir.File("missing/out.pdf")), 0);
  EXPECT_EQ(pdf.SaveToFile(dir.File("out.pdf")), 1);  // a plain save still works
}

TEST(PdfWriter, InfoEntriesAndResourceNames) {
  TPDFDocument a, b;
  a.NewBlankDocument();
  b.NewBlankDocument();
  a.SetInfoEntry("Title", "one");
  // Text that is not valid UTF-8 is still taken: byte 80 becomes A0, the euro sign in
  // PDFDocEncoding. The same key replaces its value, so the count stays 1.
  a.SetInfoEntry("Title", "two\x80");
  EXPECT_EQ(a.InfoDictionary()->EntryCount(), 1);
  EXPECT_EQ(a.InfoDictionary()->GetEntry("Title")->Serialise(), "(two\xA0)");
  a.SetInfoEntry("Title", "", false);
  // An empty value with false as the last argument removes the entry. Nothing else is there yet,
  // because producer and dates are only seen in saved files.
  EXPECT_EQ(a.InfoDictionary()->EntryCount(), 0);
  // Names differ between documents made in the same moment.
  const std::string tiff = BuildTestTiff({GrayPage(2, 2)});
  TMemoryStream s1, s2;
  s1.Write(tiff.data(), static_cast<int64_t>(tiff.size()));
  s2.Write(tiff.data(), static_cast<int64_t>(tiff.size()));
  TPDFImage* i1 = a.CreateImageFromStream(s1, 1, 0);
  TPDFImage* i2 = b.CreateImageFromStream(s2, 1, 0);
  ASSERT_TRUE(i1 && i2);
  // Both documents are made within moments and add the same image, so a name drawn from the time
  // or the content alone would collide.
  EXPECT_NE(i1->Name(), i2->Name());
  EXPECT_TRUE(Like(i1->Name(), "zADOIm~~~~~~~~"));
  TPDFFont* f = a.AddStandardFont(4);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(Like(f->Name(), "iSQPF~~~~~~~~"));
  // PDF defines 14 standard fonts, counted from 0 here, so 14 is one past the last.
  EXPECT_EQ(a.AddStandardFont(14), nullptr);
}

// ---------------------------------------------------------------- embedding

namespace {
// The facade is kept beside the image because the image belongs to a document inside it; a pointer
// that outlived the facade would dangle. Dict gives empty text for a missing image, so it can be
// called without a check.
struct TEmbedded {
  TrEVEDododOVE Pdf;
  TPDFImage* Image = nullptr;
  std::string Dict() const { return Image ? Image->Dictionary()->Serialise() : std::string(); }
};

// The result is filled in place, not returned, so the facade never has to be copied or moved while
// Image points into it.
void Embed(TEmbedded& e, const std::vector<TTestTiffPage>& pages, int compress = 0, int index = 1) {
  e.Pdf.NewDocument();
  e.Pdf.CompressImages(compress);
  e.Image = AddTiff(e.Pdf, BuildTestTiff(pages), index);
}

TPDFStream* ImageStream(const TEmbedded& e) {
  // The image's reference leads to the stream itself. That is an image for a single strip, but a
  // form when several CCITT strips were embedded.
  return AsStream(e.Image->Reference()->Resolve());
}
}  // namespace

TEST(PdfEmbedding, CcittParameters) {
  struct {
    int compression, t4, photometric, k;
    bool blackIs1;
  } cases[] = {{4, -1, 0, -1, false}, {3, -1, 0, 0, false}, {3, 1, 0, 1, false}, {3, 4, 0, 0, false},
               {4, -1, 1, -1, true}};
  // K follows the compression first: 4 gives -1. For compression 3 the lowest bit of the T4
  // options decides, so option 1 gives K 1 while option 4 gives K 0.
  for (const auto& c : cases) {
    TEmbedded e;
    TTestTiffPage p = CcittPage(c.k < 0 ? 2480 : 1728, 3508, c.compression, c.k);
    p.T4Options = c.t4;
    p.Photometric = c.photometric;
    Embed(e, {p});
    ASSERT_NE(e.Image, nullptr);
    const std::string d = e.Dict();
    EXPECT_NE(d.find("/K " + std::to_string(c.k) + "\n"), std::string::npos) << d;
    // Presence is compared with the expected flag, so the check also fails if BlackIs1 appears
    // where it should not.
    EXPECT_EQ(d.find("/BlackIs1 true") != std::string::npos, c.blackIs1) << d;
    // The last 27 characters are the filter line and the closing brackets, so Filter must be the
    // final entry.
    EXPECT_EQ(d.substr(d.size() - 27), "/Filter /CCITTFaxDecode\n>>\n");
    EXPECT_EQ(e.Image->Width(), c.k < 0 ? 2480 : 1728);
    EXPECT_EQ(e.Image->XResolution(), 300);
  }
}

TEST(PdfEmbedding, CcittFillOrderAndStrips) {
  TEmbedded e;
  TTestTiffPage p = CcittPage(16, 8, 4);
  p.FillOrder = 2;
  // Eight white rows in the first byte, then bytes no row reaches.
  p.Strips = {std::string("\xFF\x02\xF0", 3)};
  Embed(e, {p});
  ASSERT_NE(e.Image, nullptr);
  // Fill order 2 stores the lowest bit first, so each byte is mirrored: 02 becomes 40 and F0
  // becomes 0F, while FF stays. The last two bytes are there to show this, as a mirrored FF looks
  // the same.
  EXPECT_EQ(ImageStream(e)->Data(), std::string("\xFF\x40\x0F", 3));

  TEmbedded two;
  TTestTiffPage q = CcittPage(16, 8, 4);
  q.RowsPerStrip = 4;
  // Each strip holds four one-bit white rows in the upper half of its first byte. CCITT strips are
  // coded on their own, so they cannot simply be joined; each becomes an image and a form draws
  // them.
  q.Strips = {"\xF0" "A", "\xF0" "B"};
  Embed(two, {q});
  ASSERT_NE(two.Image, nullptr);
  TPDFStream* form = ImageStream(two);
  const std::string d = form->Dictionary()->Serialise();
  EXPECT_NE(d.find("/Subtype /Form\n/BBox [ 0 0 1 1 ]\n/Resources <<\n/XObject <<\n"), std::string::npos) << d;
  const std::string content = form->DecodedData();
  // The form's box is the unit square with y pointing up. Four of eight rows make each strip 0.5
  // high, so the first strip sits at 0.5 and the second at 0.
  EXPECT_TRUE(Like(content, "q 1 0 0 0.5 0 0.5 cm /zADOIm~~~~~~~~ Do Q\nq 1 0 0 0.5 0 0 cm /zADOIm~~~~~~~~ Do Q\n"))
      << content;
}

TEST(PdfEmbedding, PageIndexIsClamped) {
  std::vector<TTestTiffPage> pages = {GrayPage(3, 2), GrayPage(5, 2)};
  struct {
    int index, width;
  } cases[] = {{0, 3}, {1, 3}, {2, 5}, {9, 5}};
  // The widths tell the pages apart: index 0 falls back to the first page, 3 wide, and 9 to the
  // last, 5 wide.
  for (const auto& c : cases) {
    TEmbedded e;
    Embed(e, pages, 0, c.index);
    ASSERT_NE(e.Image, nullptr);
    EXPECT_EQ(e.Image->Width(), c.width) << c.index;
  }
}

TEST(PdfEmbedding, RawSampleLayouts) {
  // RGB, compressed: inflated data is the samples in R G B order.
  {
    TEmbedded e;
    TTestTiffPage p;
    p.Width = 3;
    p.Height = 2;
    p.Photometric = 2;
    p.SamplesPerPixel = 3;
    p.Strips = {"abcdefghijklmnopqr"};
    Embed(e, {p}, 1);
    ASSERT_NE(e.Image, nullptr);
    EXPECT_NE(e.Dict().find("/ColorSpace /DeviceRGB\n/BitsPerComponent 8\n/Filter /FlateDecode\n"), std::string::npos);
    // The stored bytes are compressed, so the samples have to be read through DecodedData; Data
    // would give the zlib stream.
    EXPECT_EQ(ImageStream(e)->DecodedData(), "abcdefghijklmnopqr");
  }
  struct {
    const char* what;
    int bits, photometric, width;
    std::string strip;
    const char* dictPart;
  } cases[] = {
      {"1-bit white is zero", 1, 0, 9, std::string("\xFF\x80\x00\x00", 4), "/BitsPerComponent 1\n/Decode [ 1 0 ]\n"},
      {"1-bit black is zero", 1, 1, 9, std::string("\xFF\x80\x00\x00", 4), "/BitsPerComponent 1\n/Decode [ 0 1 ]\n"},
      {"4-bit gray", 4, 1, 3, std::string("\x01\x23\x45\x67", 4), "/ColorSpace /DeviceGray\n/BitsPerComponent 4\n>>"},
      {"8-bit white is zero", 8, 0, 2, "abcd", "/BitsPerComponent 8\n/Decode [ 1 0 ]\n"},
  };
  for (const auto& c : cases) {
    TEmbedded e;
    TTestTiffPage p;
    p.Width = c.width;
    p.Height = 2;
    p.BitsPerSample = c.bits;
    p.Photometric = c.photometric;
    // Rows are padded to whole bytes: nine 1-bit or three 4-bit pixels take two bytes, so two rows
    // make four. The padding is kept as it is.
    p.Strips = {c.strip};
    Embed(e, {p});
    ASSERT_NE(e.Image, nullptr) << c.what;
    // For 4-bit gray the expected part ends with the closing brackets, which also proves that no
    // Decode entry follows.
    EXPECT_NE(e.Dict().find(c.dictPart), std::string::npos) << c.what << "\n" << e.Dict();
    EXPECT_EQ(ImageStream(e)->Data(), c.strip) << c.what;
  }
}

TEST(PdfEmbedding, PalettePagesGetAnIndexedColourSpace) {
  for (int bits : {4, 8}) {
    TEmbedded e;
    TTestTiffPage p;
    p.Width = 2;
    p.Height = 1;
    p.BitsPerSample = bits;
    p.Photometric = 3;
    const int n = 1 << bits;
    // A TIFF colour map lists all reds, then all greens, then all blues, so entry i of a colour
    // lies at 0, n or 2n plus i.
    p.ColorMap.resize(static_cast<size_t>(3 * n));
    for (int i = 0; i < n; ++i) {
      // Multiplying by 257 repeats the byte in both halves, so 1 becomes 0101 and 255 becomes
      // FFFF.
      p.ColorMap[static_cast<size_t>(i)] = static_cast<uint16_t>(i * 257);            // red
      p.ColorMap[static_cast<size_t>(n + i)] = static_cast<uint16_t>(0xFFFF - i * 257);  // green
      p.ColorMap[static_cast<size_t>(2 * n + i)] = 0x8000;                            // blue
    }
    // Two 4-bit pixels share one byte, the first in its upper half.
    p.Strips = {bits == 8 ? std::string("\x01\x02", 2) : std::string("\x12", 1)};
    Embed(e, {p});
    ASSERT_NE(e.Image, nullptr) << bits;
    const std::string d = e.Dict();
    // The table keeps the high byte of each value: entry 0 is 00 FF 80 and entry 1 is 01 FE 80.
    // The number before it is the highest index, 15 or 255, not the count.
    const std::string head = "/ColorSpace [ /Indexed /DeviceRGB " + std::to_string(n - 1) + " <00FF8001FE80";
    EXPECT_NE(d.find(head), std::string::npos) << d.substr(0, 200);
    EXPECT_NE(d.find("/BitsPerComponent " + std::to_string(bits)), std::string::npos);
  }
  // A palette page without its colour map is refused.
  TEmbedded bad;
  TTestTiffPage p;
  p.Width = 2;
  p.Height = 1;
  p.Photometric = 3;
  p.Strips = {"ab"};
  Embed(bad, {p});
  EXPECT_EQ(bad.Image, nullptr);
}

TEST(PdfEmbedding, StripsOfOneRowEach) {
  TEmbedded e;
  TTestTiffPage p;
  p.Width = 2;
  p.Height = 3;
  p.RowsPerStrip = 1;
  p.Strips = {"ab", "cd", "ef"};
  Embed(e, {p});
  ASSERT_NE(e.Image, nullptr);
  // Raw samples need no decoding state, so strips are joined into one stream, unlike CCITT strips.
  EXPECT_EQ(ImageStream(e)->Data(), "abcdef");
}

TEST(PdfEmbedding, DamagedAndUnsupportedInputFailCleanly) {
  const std::string good = BuildTestTiff({GrayPage(8, 8)});
  std::vector<std::string> bad;
  {
    TTestTiffPage p = GrayPage(8, 8);
    p.BitsPerSample = 16;
    bad.push_back(BuildTestTiff({p}));
  }
  {
    TTestTiffPage p = GrayPage(8, 8);
    p.Compression = 7;  // JPEG-in-TIFF is not embedded
    bad.push_back(BuildTestTiff({p}));
  }
  bad.push_back(good.substr(0, good.size() / 2));  // cut short
  {
    std::string loop = good;  // the IFD chain points back to the first IFD
    // The header holds the offset of the first IFD from byte 4, lowest byte first. Two of its four
    // bytes are enough for a file this small.
    const uint32_t ifd = static_cast<uint8_t>(loop[4]) | static_cast<uint8_t>(loop[5]) << 8;
    const uint16_t n = static_cast<uint8_t>(loop[ifd]) | static_cast<uint8_t>(loop[ifd + 1]) << 8;
    // An IFD is a two-byte count, then 12 bytes per entry, then the offset of the next IFD, which
    // is overwritten here.
    const size_t next = ifd + 2 + size_t(n) * 12;
    loop[next] = loop[4];
    loop[next + 1] = loop[5];
    bad.push_back(loop);  // this one still has a page: it must embed once
  }
  bad.push_back(std::string("\xFF\xD8\xFF\xE0\x00\x04" "ab\xFF\xD9", 10));  // JPEG without a frame header
  bad.push_back(std::string("BM\0\0\0\0\0\0\0\0", 10));
  for (size_t i = 0; i < bad.size(); ++i) {
    // Each input gets its own facade, so a failure cannot affect the next one.
    TEmbedded e;
    e.Pdf.NewDocument();
    TPDFImage* img = AddTiff(e.Pdf, bad[i]);
    // Index 3 is the looped file, so the order of the push_back calls above matters.
    if (i == 3) EXPECT_NE(img, nullptr);
    else EXPECT_EQ(img, nullptr) << i;
  }
}

TEST(PdfEmbedding, JpegPassesThrough) {
  // A minimal JFIF header with a frame header; the data is not decoded.
  std::string jpeg("\xFF\xD8", 2);
  // The segment gives its density in dots per inch, hexadecimal 48 in both directions, which is
  // the 72 expected below. The length is passed because of the zero bytes.
  jpeg += std::string("\xFF\xE0\x00\x10JFIF\0\x01\x01\x01\x00\x48\x00\x48\x00\x00", 18);
  // After the sample depth of 8 come the height, hexadecimal 20 or 32, and then the width, 30 or
  // 48. One component makes the image gray.
  jpeg += std::string("\xFF\xC0\x00\x0B\x08\x00\x20\x00\x30\x01\x01\x11\x00", 13);
  jpeg += std::string("\xFF\xD9", 2);
  TrEVEDododOVE pdf;
  pdf.NewDocument();
  TPDFImage* img = AddTiff(pdf, jpeg);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->Width(), 48);
  EXPECT_EQ(img->Height(), 32);
  EXPECT_EQ(img->XResolution(), 72);
  const std::string d = img->Dictionary()->Serialise();
  EXPECT_NE(d.find("/ColorSpace /DeviceGray\n/BitsPerComponent 8\n/Filter /DCTDecode\n"), std::string::npos) << d;
  // The whole file, headers included, becomes the stream data, as DCTDecode expects a complete
  // JPEG.
  EXPECT_EQ(AsStream(img->Reference()->Resolve())->Data(), jpeg);
}

// ---------------------------------------------------------------- pages

TEST(PdfPages, ContentStreamsMarkersAndLimits) {
  TPDFDocument doc;
  doc.NewBlankDocument();
  TPDFPageTree* tree = doc.PageTree();
  ASSERT_EQ(tree->ContentStreams().size(), 1u);
  tree->ActivatePage(1);
  // Activating a page again must reuse its content stream; a new one per call would pile up empty
  // objects.
  EXPECT_EQ(tree->ContentStreams().size(), 1u);
  EXPECT_EQ(doc.IndirectObjects().size(), 5u);

  // A foreign stream without the marker gets a marked one after it.
  TPDFStructure& pool = doc.Pool();
  TPDFStream* foreign = pool.NewStream("0 0 m\n");
  // Contents is a single reference here, not the array the writer makes, so both forms have to be
  // accepted.
  tree->CurrentPage()->AddEntry("Contents", pool.MakeIndirect(foreign));
  tree->ActivatePage(1);
  ASSERT_EQ(tree->ContentStreams().size(), 2u);
  tree->Painter().DrawLine(0, 0, 1, 1);
  // Drawing goes to the last stream only, so content from elsewhere is never changed.
  EXPECT_EQ(foreign->Data(), "0 0 m\n");
  EXPECT_NE(tree->ContentStreams()[1]->Data().find("l S"), std::string::npos);

  // Exactly 500000 characters still has room; one more does not.
  tree->ContentStreams()[1]->SetData(std::string(500000, ' '), false);
  // The stream was filled without compression, so its data is as long as the text. The limit is
  // tested when the page is activated, not while drawing.
  tree->ActivatePage(1);
  EXPECT_EQ(tree->ContentStreams().size(), 2u);
  tree->ContentStreams()[1]->SetData(std::string(500001, ' '), false);
  tree->ActivatePage(1);
  EXPECT_EQ(tree->ContentStreams().size(), 3u);
}

TEST(PdfPages, BoxesAndResources) {
  TPDFDocument doc;
  doc.NewBlankDocument();
  TPDFPageTree* tree = doc.PageTree();
  tree->SetPageBoxWidth(100);
  tree->SetPageBoxHeight(200);
  const std::string page = tree->CurrentPage()->Serialise();
  // Equal first and last positions mean the key occurs just once, so setting a size replaces the
  // box and does not add another.
  EXPECT_EQ(page.find("/MediaBox"), page.rfind("/MediaBox"));
  EXPECT_EQ(page.find("/CropBox"), page.rfind("/CropBox"));
  EXPECT_NE(page.find("/MediaBox [ 0 0 100 200 ]\n/CropBox [ 0 0 100 200 ]\n>>"), std::string::npos) << page;

  // Without its own box a page reports its parent's, and without any the default.
  tree->CurrentPage()->RemoveEntry("MediaBox");
  doc.PagesNode()->AddEntry("MediaBox", doc.Pool().NewIntegerArray({0, 0, 300, 400}));
  // The entries were changed directly in the dictionaries, so the page is activated again to make
  // the tree read its box anew.
  tree->ActivatePage(1);
  EXPECT_EQ(tree->PageBoxWidth(), 300);
  EXPECT_EQ(tree->PageBoxHeight(), 400);
  doc.PagesNode()->RemoveEntry("MediaBox");
  tree->ActivatePage(1);
  EXPECT_EQ(tree->PageBoxWidth(), 612);
  // The default is not just reported; it is written into the page as its own MediaBox.
  EXPECT_NE(tree->CurrentPage()->Serialise().find("/MediaBox [ 0 0 612 792 ]"), std::string::npos);

  // The same image twice is one resource entry.
  const std::string tiff = BuildTestTiff({GrayPage(2, 2)});
  TMemoryStream s;
  s.Write(tiff.data(), static_cast<int64_t>(tiff.size()));
  TPDFImage* img = doc.CreateImageFromStream(s, 1, 0);
  ASSERT_NE(img, nullptr);
  tree->AddImageResource(*img);
  tree->AddImageResource(*img);
  const std::string res = tree->PageResources()->Serialise();
  EXPECT_EQ(res.find(img->Name()), res.rfind(img->Name()));
  // Appending pages grows the root's Count and Kids.
  tree->InsertPages(2, 1, 10, 20);
  EXPECT_EQ(tree->PageCount(), 2);
  EXPECT_EQ(tree->CurrentPageNumber(), 2);
  // The blank document uses numbers 1 to 5 and the image 6, so the new page is 7.
  EXPECT_NE(doc.PagesNode()->Serialise().find("/Kids [ 2 0 R 7 0 R ]"), std::string::npos);
  tree->InsertPages(2, 1, 30, 40);  // in the middle
  EXPECT_EQ(tree->PageCount(), 3);
  // The new page takes position 2 and becomes the current one; the former page 2 moves to 3, as
  // its width of 10 shows below.
  EXPECT_EQ(tree->PageBoxWidth(), 30);
  tree->ActivatePage(3);
  EXPECT_EQ(tree->PageBoxWidth(), 10);
}

// ---------------------------------------------------------------- painter

TEST(PdfPainter, PendingStateAndNumbers) {
  TPDFPainter p;
  p.DrawBox(true, false, 10, 100, 20, 30);
  // Colours, width and dash are held back until something is drawn, then written before the path.
  // The y given is the top edge, so 100 minus the height 30 gives 70. The first flag fills, the
  // second strokes.
  EXPECT_EQ(p.Buffer(), "0 0 0 RG\n1 1 1 rg\n1 w\n[] 0 d\n10 70 20 30 re\nf\n");
  p.DrawBox(true, true, 0, 10, 5, 5);
  EXPECT_EQ(p.Buffer().substr(p.Buffer().size() - 13), "0 5 5 5 re\nB\n");
  p.SetFillColor(1.5, -1, 0.25);
  p.SetLineDash(0.05, 3);
  p.DrawBox(true, false, 0, 1, 1, 1);
  // Colour parts are limited to 0 to 1, so 1.5 becomes 1 and -1 becomes 0. A dash of 0.05 is too
  // short and leaves the line solid.
  EXPECT_NE(p.Buffer().find("1 0 0.25 rg\n[] 0 d\n0 0 1 1 re\n"), std::string::npos) << p.Buffer();
  p.SetLineDash(3, 2);
  p.SetLineWidth(2);
  p.DrawLine(0, 0, 1.0 / 3, 2.0 / 3);
  EXPECT_NE(p.Buffer().find("2  w 0 J 0 j\n[ 3 2 ] 0 d\n0 0 m 0.3333 0.6666 l S\n"), std::string::npos) << p.Buffer();

  TPDFPainter c;
  c.SetContent("q\nQ\n");
  // A blank is added after content that is set, but empty content stays empty; GetContent still
  // returns a newline for it.
  EXPECT_EQ(c.Buffer(), "q\nQ\n ");
  c.SetContent("");
  EXPECT_EQ(c.Buffer(), "");
  EXPECT_EQ(c.GetContent(), "\n");
}

TEST(PdfPainter, TextObjectsJoinAndEscape) {
  TPDFDocument doc;
  doc.NewBlankDocument();
  TPDFFont* f = doc.AddStandardFont(0);
  TPDFPainter p;
  p.SetFont(f, 10);
  p.DrawText("a(b)\\c", 10, 20);
  p.DrawText("next", 10, 8);
  const std::string& b = p.Buffer();
  // Equal first and last positions prove there is one text object: the second DrawText joins the
  // first one's instead of opening its own.
  EXPECT_EQ(b.find("BT"), b.rfind("BT"));
  EXPECT_EQ(b.find("ET"), b.rfind("ET"));
  EXPECT_NE(b.find("1 0 0 1 10 20 Tm\n(a\\(b\\)\\\\c) Tj\n1 0 0 1 10 8 Tm\n(next) Tj\nET\n"), std::string::npos) << b;
  EXPECT_NE(b.find("/" + f->Name() + " 10 Tf\n"), std::string::npos);
  // Four characters of 600 thousandths at size 10 make 24.
  EXPECT_DOUBLE_EQ(p.TextWidth("abcd"), 24);  // fixed pitch: 600 units each
}

TEST(PdfPainter, WrappingAndTextBlocks) {
  TPDFDocument doc;
  doc.NewBlankDocument();
  TPDFPainter p;
  p.SetFont(doc.AddStandardFont(0), 10);  // fixed pitch: 6 points per character
  // Seven characters take 42 of the 45 points; with the next word it would be eleven characters
  // and 66 points.
  const auto lines = p.WrapText("aaa bbb ccc", 45, "|");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Text, "aaa bbb");
  EXPECT_EQ(lines[1].Text, "ccc");
  // A word wider than the width is cut into lines of their own.
  const auto cut = p.WrapText("abcdefghijkl", 30, "|");
  // Thirty points hold five characters, so twelve letters split into 5, 5 and 2.
  ASSERT_EQ(cut.size(), 3u);
  EXPECT_EQ(cut[0].Text, "abcde");
  EXPECT_TRUE(cut[0].WordCut);
  EXPECT_EQ(cut[1].Text, "fghij");
  EXPECT_EQ(cut[2].Text, "kl");
  // The break text ends a line.
  EXPECT_EQ(p.GetWrappedText("one|two three", 1000, "|", "/"), "one/two three/");
  EXPECT_EQ(p.GetWrappedTextLineCount("one|two three", 1000, "|"), 2);
  p.SetTextSpacing(2);
  // Spacing counts only between lines: two heights of 10.55 and one gap of 2.
  EXPECT_DOUBLE_EQ(p.GetWrappedTextHeight("one|two", 1000, "|"), 2 * 10.55 + 2);
  p.DrawMultiLineText("a|b", "|", 10, 100);
  // The quote operator moves down a line before it shows text, so the start lies one step of 10.55
  // + 2 above the wanted baseline: 100 + 12.55.
  EXPECT_NE(p.Buffer().find("BT\n1 0 0 1 10 112.55 Tm\n12.55 TL\n(a) '\n(b) '\nET\n"), std::string::npos) << p.Buffer();
  p.SetAlignment(2);
  p.DrawWrappedText("ab cd", 20, "|", 100, 50);
  // Alignment 2 ends lines at x: two characters are 12 wide, so they start at 100 - 12 = 88. The
  // second baseline is 50 - 12.55 = 37.45.
  EXPECT_NE(p.Buffer().find("1 0 0 1 88 50 Tm\n(ab) Tj\n1 0 0 1 88 37.45 Tm\n(cd) Tj\nET\n"), std::string::npos)
      << p.Buffer();
}

TEST(PdfPainter, UnderlineAndHighlight) {
  TPDFDocument doc;
  doc.NewBlankDocument();
  TPDFPainter p;
  p.SetFont(doc.AddStandardFont(0), 10);
  p.SetTextHighlight(1);
  p.SetTextHighlightColor(1, 1, 0);
  p.SetTextUnderline(2);
  p.SetTextUnderlineColor(0, 0, 1);
  p.DrawText("ab", 10, 100);
  const std::string& b = p.Buffer();
  // The box lies behind the text, the two lines after it, both inside q/Q.
  const size_t box = b.find("q\n1 1 0 rg\n9.5 97.5 13 10.55 re\nf\nQ\n");
  const size_t text = b.find("(ab) Tj");
  const size_t lines = b.find("q\n0 0 1 RG\n0.625 w\n10 98.75 m 22 98.75 l S\n10 97.5 m 22 97.5 l S\nQ\n");
  ASSERT_NE(box, std::string::npos) << b;
  ASSERT_NE(lines, std::string::npos) << b;
  // Later content covers earlier content in PDF, so a box written after the text would hide it.
  EXPECT_LT(box, text);
  EXPECT_LT(text, lines);
}

TEST(PdfPainter, TextBoxKeepsWhatFits) {
  TPDFDocument doc;
  doc.NewBlankDocument();
  TPDFPainter p;
  p.SetFont(doc.AddStandardFont(0), 10);  // text height 10.55
  // Three lines of 42 points; a box 25 points high holds two of them.
  EXPECT_EQ(p.DrawTextBox("aaa bbb ccc ddd eee fff", 0, 100, 45, 25, 1, "|"), 2);
  EXPECT_NE(p.Buffer().find("(aaa bbb) '\n(ccc ddd) '\nET\n"), std::string::npos) << p.Buffer();
  // The start is again one line above the first baseline: 91.95 + 10.55 = 102.5.
  EXPECT_NE(p.Buffer().find("1 0 0 1 0 102.5 Tm\n"), std::string::npos) << p.Buffer();  // first baseline 91.95
  EXPECT_EQ(p.DrawTextBox("aaa bbb ccc ddd", 0, 100, 45, 100, 4, "|"), 1);  // first line only
  EXPECT_EQ(p.DrawTextBox("", 0, 100, 45, 100, 1, "|"), 0);
}
