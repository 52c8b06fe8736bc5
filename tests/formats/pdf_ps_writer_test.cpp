/*
 * Writes PDF and PostScript into memory and searches the result for exact pieces of text, since
 * neither format is read back here. The PDF building blocks come first, with names, strings,
 * numbers, streams and the cross-reference table, then whole files from both writers. Expected
 * numbers follow from fitting the image to a page of 595 x 842 points. Where a writer cannot use a
 * setting it corrects the caller's parameters, and some tests check that too. A stream with
 * limited room shows that lost bytes end in an abort.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxPdfWriter.h"
#include "imaging/formats/PxPostScript.h"
#include "imaging/model/PxPdfObjects.h"
#include "tests/formats/FormatTestUtil.h"

using namespace fmttest;

namespace {
std::string Written(TPxPDFObject& o) {
  TMemoryStream ms;
  o.Write(ms);
  const auto b = Bytes(ms);
  return std::string(b.begin(), b.end());
}

// Binary image data, zero bytes included, survives in the string, so find can search beyond it for
// the trailer.
std::string AsText(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// A stream that takes only the first `room` bytes (a full disk).
class TFullStream : public TMemoryStream {
public:
  // The room is an end position, not a budget of bytes: going back to overwrite earlier data still
  // works when the stream is full.
  explicit TFullStream(int64_t room) : FRoom(room) {}
  int64_t Write(const void* b, int64_t n) override {
    // With room 50 and position 45, a write of 10 bytes stores 5 and returns 5, and the next
    // returns 0. No exception is thrown, so a writer learns of the loss only from the returned
    // count.
    const int64_t take = std::max<int64_t>(0, std::min(n, FRoom - Position()));
    return take > 0 ? TMemoryStream::Write(b, take) : 0;
  }

private:
  int64_t FRoom;
};
}  // namespace

TEST(PdfObjects, TextFormsOfNamesStringsAndNumbers) {
  const struct {
    std::string In, Out;
  } names[] = {{"lm1", "/lm1"}, {"A B", "/A#20B"}, {"a#b", "/a#23b"}, {"x/y(z)", "/x#2Fy#28z#29"},
               {"\xE9", "/#E9"}, {"[<>]{}%", "/#5B#3C#3E#5D#7B#7D#25"}};
  // Delimiters, spaces and # become # with two hex digits. 0xE9 is negative where char is signed
  // and must still give two digits.
  for (const auto& n : names) EXPECT_EQ(PDFNameText(n.In), n.Out) << n.In;
  EXPECT_EQ(PDFStringText("a(b)\n\\c\r\t"), "(a\\(b\\)\\n\\\\c\\r\\t)");
  // Numbers never use exponents and always a point, whatever the locale.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string behind the returned pointer.
  const std::string saved = old ? old : "C";
  // German writes a decimal comma, which would break a PDF number. If the system lacks this
  // locale, the call changes nothing.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  const struct {
    double In;
    const char* Out;
  } numbers[] = {{842, "842"}, {0.25, "0.25"}, {-1.5, "-1.5"}, {1e20, "100000000000000000000"},
                 {1e-7, "0.0000001"}, {0, "0"}, {1.0 / 3, "0.333333333333333"}, {595.2756, "595.2756"}};
  for (const auto& n : numbers) EXPECT_EQ(PDFNumberText(n.In), n.Out) << n.In;
  // The locale belongs to the whole process, so later tests would inherit it.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(PdfObjects, StreamsTellTheirTrueLengthAndXrefEntriesAreTwentyBytes) {
  TPxPDFStreamObject s("hello", 5);
  // The length counts the data only, not the line break before endstream.
  EXPECT_EQ(Written(s), "<< /Length 5\n>>\nstream\nhello\nendstream");
  std::vector<TPxPDFObject*> objects;
  TPxPDFDictionaryObject a, b;
  PDFAddObject(objects, &a);
  PDFAddObject(objects, &b);
  // The offsets are set by hand, as the objects themselves are not written here; the table prints
  // whatever they hold.
  a.Offset = 15;
  b.Offset = 1234567;
  TMemoryStream ms;
  // Ten bytes in front make the table start at 10, the number expected after startxref.
  ms.WriteBuffer("0123456789", 10);
  PDFWriteXRefAndTrailer(ms, objects, &b);
  const std::string t = AsText(Bytes(ms));
  // An entry is 10 digits, a space, 5 digits, a space, a letter, a space and a line feed: 20
  // bytes. Readers compute an entry's place from that, so the space before the line feed must
  // stay.
  EXPECT_NE(t.find("xref\n0 3\n0000000000 65535 f \n0000000015 00000 n \n0001234567 00000 n \ntrailer\n"),
            std::string::npos)
      << t;
  // The size of 3 includes the free entry 0. The first object added becomes the root.
  EXPECT_NE(t.find("/Size 3\n/Root 1 0 R\n/Info 2 0 R\n>>\nstartxref\n10\n%%EOF"), std::string::npos) << t;
}

TEST(PdfWriter, OnePageFileLayout) {
  auto rgb = MakeRgb(1190, 500);
  TPxIOParams p;
  p.PdfCompression = 2;  // G4 on a colour page: written uncompressed
  auto s = Save(WritePdfFile, *rgb, p);
  ASSERT_FALSE(s.Aborted);
  const std::string t = AsText(s.File);
  EXPECT_EQ(t.rfind("%PDF-1.4\n", 0), 0u);
  // The scale is the smaller of 595 / 1190 and 842 / 500, so 0.5. The image becomes 595 x 250 and
  // sits at the top, at 842 - 250 = 592.
  EXPECT_NE(t.find("q\n595 0 0 250 0 592 cm\n/lm1 Do\nQ"), std::string::npos);
  EXPECT_NE(t.find("/ColorSpace /DeviceRGB"), std::string::npos);
  EXPECT_EQ(t.find("/Filter"), std::string::npos);
  EXPECT_NE(t.find("7 0 obj\n<< /CreationDate (D:"), std::string::npos);
  EXPECT_NE(t.find("xref\n0 8\n"), std::string::npos);
  // 1190 * 500 * 3 = 1785000, the plain RGB size.
  EXPECT_NE(t.find("/Length 1785000"), std::string::npos);
}

TEST(PdfWriter, BilevelCompressionsAndJpegBecomingG3) {
  PxFormatsInitialize();  // the LZW coder
  auto mono = MakeMono(64, 40);
  const struct {
    int Compression;
    const char* Filter;
  } cases[] = {{0, nullptr},
               {1, "/Filter [/RunLengthDecode ]"},
               {2, "/Filter /CCITTFaxDecode\n/DecodeParms << /K -1\n/BlackIs1 true\n/Columns 64\n/Rows 40\n"},
               {3, "/DecodeParms << /K 1\n"},
               {4, "/DecodeParms << /K 1\n"},
               {5, "/Filter /LZWDecode"}};
  for (const auto& c : cases) {
    TPxIOParams p;
    p.PdfCompression = uint8_t(c.Compression);
    auto s = Save(WritePdfFile, *mono, p);
    ASSERT_FALSE(s.Aborted) << c.Compression;
    const std::string t = AsText(s.File);
    if (c.Filter) {
      EXPECT_NE(t.find(c.Filter), std::string::npos) << c.Compression;
    } else {
      EXPECT_EQ(t.find("/Filter"), std::string::npos);
    }
    EXPECT_NE(t.find("/ColorSpace /DeviceGray\n/BitsPerComponent 1"), std::string::npos) << c.Compression;
    if (c.Compression == 4) {
      // Compression 4 cannot be used for this page, and the parameter reports the 3 that was used
      // instead.
      EXPECT_EQ(p.PdfCompression, 3);
    }
  }
  // A one-pixel-wide, very tall image keeps a placed width of 1.
  auto thin = MakeMono(1, 5000);
  TPxIOParams p;
  auto s = Save(WritePdfFile, *thin, p);
  // 842 / 5000 scales one pixel to about 0.17 points, which would round to a width of 0 and make
  // the image vanish.
  EXPECT_NE(AsText(s.File).find("q\n1 0 0 842 0 0 cm"), std::string::npos);
}

TEST(PdfWriter, InformationEntriesAndAFullDisk) {
  auto mono = MakeMono(16, 16);
  TPxIOParams p;
  p.PdfTitle = "Scan (1)";
  p.PdfAuthor = "Me";
  auto s = Save(WritePdfFile, *mono, p);
  EXPECT_NE(AsText(s.File).find("<< /Title (Scan \\(1\\))\n/Author (Me)\n/CreationDate (D:"), std::string::npos);
  // The disk fills at the first byte, in the early objects and within the last 10 bytes. The last
  // case catches a writer that does not check its trailer.
  for (int64_t room : {int64_t(0), int64_t(50), int64_t(s.File.size()) - 10}) {
    TFullStream full(room);
    TPxProgressRec rec;
    TPxIOParams q;
    // Title and author are repeated so that this file is as long as the first; a shorter one could
    // fit into the last room.
    q.PdfTitle = p.PdfTitle;
    q.PdfAuthor = p.PdfAuthor;
    WritePdfFile(full, *mono, q, rec);
    EXPECT_TRUE(rec.Aborted()) << room;
  }
}

TEST(PostScript, HeaderLinesScaleAndFilters) {
  auto rgb = MakeRgb(1190, 500);
  TPxIOParams p;
  p.PsTitle = "";
  auto s = Save(WritePostScriptFile, *rgb, p);
  ASSERT_FALSE(s.Aborted);
  const std::string t = AsText(s.File);
  EXPECT_EQ(t.rfind("%!PS-Adobe-3.0\r\n", 0), 0u);
  EXPECT_NE(t.find("\r\n%%Title: \r\n"), std::string::npos);
  EXPECT_NE(t.find("\r\n%%Pages: 1     \r\n"), std::string::npos);
  EXPECT_NE(t.find("\r\n%%BoundingBox: 0 0 594 841\r\n"), std::string::npos);
  // PostScript counts upwards from the bottom, so the origin moves to the top at 842 and the
  // negative height draws the rows downwards.
  EXPECT_NE(t.find("\r\n0 842 translate\r\n595 -250 scale\r\n1190 500 8\r\n[ 1190 0 0 500 0 0 ]\r\n"),
            std::string::npos);
  // One string holds one row of a single colour, hence 1190 bytes and not three times that.
  EXPECT_NE(t.find("/rstr 1190 string def"), std::string::npos);
  EXPECT_NE(t.find("true 3\r\n%%BeginData:      "), std::string::npos);
  EXPECT_NE(t.find("%%EndData\r\nshowpage\r\n%%Trailer\r\nend\r\n%%EOF\r\n"), std::string::npos);
  // The count names the ASCII85 characters between the data lines.
  const size_t bd = t.find("%%BeginData:      ") + 18;
  // Skips the 12 characters of the comment name and the 6 spaces after it.
  const long count = std::stol(t.substr(bd));
  const size_t start = t.find("colorimage\r\n") + 12;
  const size_t end = t.find("%%EndData");
  long chars = 0;
  for (size_t i = start; i < end; ++i)
    if (t[i] != '\r' && t[i] != '\n') ++chars;
  // The count leaves out two characters for each row of each colour, 2 * 500 * 3 = 3000, the size
  // of the ASCII85 end mark ~> on each.
  EXPECT_EQ(chars - 2 * 500 * 3, count);

  auto mono = MakeMono(64, 32);
  TPxIOParams q;
  q.BitsPerSample = 8;  // a bilevel page still writes 1 bit per sample
  q.PsCompression = 2;
  const std::string m = AsText(Save(WritePostScriptFile, *mono, q).File);
  EXPECT_NE(m.find("64 32 1\r\n"), std::string::npos);
  EXPECT_NE(m.find("<< /K 1 /BlackIs1 true /Columns 64 /Rows 32 /EndOfLine false"), std::string::npos);
  // The writer puts the depth it used back into the parameters.
  EXPECT_EQ(q.BitsPerSample, 1);
}

TEST(PostScript, AFullDiskIsAFailure) {
  auto mono = MakeMono(64, 32);
  // Room for nothing, for part of the first header lines, and for somewhat more.
  for (int64_t room : {int64_t(0), int64_t(40), int64_t(500)}) {
    TFullStream full(room);
    TPxProgressRec rec;
    TPxIOParams q;
    WritePostScriptFile(full, *mono, q, rec);
    EXPECT_TRUE(rec.Aborted()) << room;
  }
}
