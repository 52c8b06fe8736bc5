// The Target's save roads judged by libtiff-tools, qpdf and poppler.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "app/QuilletUtils.h"
#include "app/RegForm.h"
#include "app/TargetSaving.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoMView.h"
#include "imaging/views/ImagoVect.h"
#include "imaging/views/ImagoVectAnnot.h"
#include "imaging/model/PxImagingAnnot.h"
#include "pdf/PdfFacade.h"
#include "tests/app/AppTestEnv.h"

namespace {

// Runs the command through the shell with stderr folded into the returned text, so a tool's
// complaint shows up in the failure message. The second redirection applies to the last command of
// a pipe.
std::string Shell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // This is the raw wait status, not the exit code: on Linux an exit code of 1 arrives as 256.
  // Callers therefore compare it with 0 and nothing else.
  const int rc = ::pclose(p);
  if (status) *status = rc;
  return out;
}

// The text with every run of white space made one blank.
std::string Squeezed(const std::string& text) {
  // Lets the tests search tool output without knowing its column widths. "Pages:     3" and a
  // newline becomes "Pages: 3 ", and the closing blank keeps a search for 3 pages from matching
  // 30.
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (space && !out.empty() && out.back() == ' ') continue;
    out.push_back(space ? ' ' : c);
  }
  return out;
}

enum TKind { kBlackText, kAllWhite, kGrayRamp, kPhoto };

// Builds a synthetic page whose colours decide which class the save puts it in. The caller owns
// the bitmap. The gray ramp divides by w - 1, so it needs a width of at least 2.
std::unique_ptr<TPxBitmap> MakePage(TKind kind, int w = 64, int h = 48) {
  auto b = std::make_unique<TPxBitmap>();
  b->Allocate(w, h, px24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int x = 0; x < w; ++x) {
      uint8_t r = 255, g = 255, bl = 255;
      switch (kind) {
        // Cells of 4 x 4 pixels, black where the cell sum divides by 3: x 0 to 3 in row 0 is
        // black, x 4 to 11 white, x 12 black again. The page has exactly two colours.
        case kBlackText: r = g = bl = (x / 4 + y / 4) % 3 == 0 ? 0 : 255; break;
        case kAllWhite: break;
        // Runs from 0 at the left edge to 255 at the right. At the default width of 64 that is 64
        // different grays, more than a 4-bit page can hold.
        case kGrayRamp: r = g = bl = static_cast<uint8_t>((x * 255) / (w - 1)); break;
        case kPhoto:
          // The casts wrap on larger pages: red starts again at 0 from x = 64 and green drops to 4
          // at y = 52. The default 64 x 48 page stays below both.
          r = static_cast<uint8_t>(x * 4);
          g = static_cast<uint8_t>(y * 5);
          bl = static_cast<uint8_t>(128 + x - y);
          break;
      }
      // px24RGB rows are written blue first, then green, then red.
      row[x * 3] = bl;
      row[x * 3 + 1] = g;
      row[x * 3 + 2] = r;
    }
  }
  return b;
}

// Member order matters. Reg holds pointers to Owner and CloseQuery, so it is declared after them
// and destroyed before them. Env comes first, so it outlives the rest. Grid and Work are created
// with Owner as parent and are not deleted here.
struct TSaveFixture : ::testing::Test {
  TAppTestEnv Env;
  QMainWindow Owner;
  std::function<void(bool&)> CloseQuery;
  std::unique_ptr<TRegForm> Reg;
  TrEVEDododOVE Pdf;
  TImagoMView* Grid = nullptr;
  TImagoVect* Work = nullptr;
  void SetUp() override {
    // The tests write their fixture files before any saving road has run.
    PxFormatsInitialize();
    Reg = std::make_unique<TRegForm>(&Owner, &CloseQuery);
    Grid = new TImagoMView(&Owner);
    Work = new TImagoVect(&Owner);
  }
  // A dpi of 0 makes a page without a resolution, which leaves the page size to the save's
  // default.
  void AddPage(TKind kind, int w = 64, int h = 48, int dpi = 300) {
    const int i = Grid->AppendImage();
    auto b = MakePage(kind, w, h);
    Grid->StoreImage(i, b.get());
    Grid->GetMIO()->GetParams(i)->SetDpiX(dpi);
    Grid->GetMIO()->GetParams(i)->SetDpiY(dpi);
  }
  std::string Path(const std::string& name) const { return Env.Root + name; }
};

// One page's entry of tiffinfo: bits, samples, compression.
struct TTiffPage {
  int Bits = 0, Samples = 0;
  std::string Compression;
};
// Turns tiffinfo's text into one entry per directory. A key that a directory lacks leaves its 0 or
// empty default, which then fails the comparison in the test.
std::vector<TTiffPage> TiffPages(const std::string& file) {
  std::vector<TTiffPage> pages;
  const std::string out = Shell("tiffinfo " + file);
  std::istringstream in(out);
  std::string line;
  auto after = [&line](const char* key) -> std::string {
    // Gives the rest of the current line after the key, or an empty string when the key is not on
    // it.
    const size_t at = line.find(key);
    return at == std::string::npos ? std::string() : line.substr(at + std::strlen(key));
  };
  while (std::getline(in, line)) {
    if (line.find("TIFF Directory") != std::string::npos) pages.emplace_back();
    // Lines ahead of the first directory, such as warnings, have no entry to go to, and back() on
    // an empty vector is undefined.
    if (pages.empty()) continue;
    if (const std::string v = after("Bits/Sample: "); !v.empty()) pages.back().Bits = std::atoi(v.c_str());
    if (const std::string v = after("Samples/Pixel: "); !v.empty()) pages.back().Samples = std::atoi(v.c_str());
    if (const std::string v = after("Compression Scheme: "); !v.empty()) pages.back().Compression = v;
  }
  return pages;
}

TEST_F(TSaveFixture, TiffRoadClassesDepthsAndCompressions) {
  struct TCase {
    const char* Name;
    TOutputSettings Settings;
    std::vector<TTiffPage> Expected;  // black text, all white, gray ramp, photo
  };
  TOutputSettings defaults;
  // Just the colour settings differ from the defaults, so the photo's row alone changes in the
  // table. It is expected to stay at three samples of 8 bits with JPEG, not to become a 256-colour
  // palette page.
  TOutputSettings jpeg256 = defaults;
  jpeg256.TIFF_color_color = 4;
  jpeg256.TIFF_color_comp = 3;
  // The meaning of a compression index depends on the colour choice beside it: 3 gives JPEG in the
  // case above but a CCITT scheme here, where the colour choice is 0.
  TOutputSettings bw = defaults;
  bw.TIFF_bw_comp = 2;
  bw.TIFF_gray_color = 0;
  bw.TIFF_gray_comp = 0;
  bw.TIFF_color_color = 0;
  bw.TIFF_color_comp = 3;
  TOutputSettings sixteen = defaults;
  sixteen.TIFF_gray_color = 1;
  sixteen.TIFF_gray_comp = 2;
  sixteen.TIFF_color_color = 3;
  sixteen.TIFF_color_comp = 0;
  // The all-white page follows the gray settings, not the black-and-white ones. The third case
  // shows it: black text gets Group 3 from TIFF_bw_comp, while the white page gets Group 4 like
  // the gray ramp.
  const std::vector<TCase> cases = {
      {"defaults", defaults, {{1, 1, "CCITT Group 4"}, {8, 1, "LZW"}, {8, 1, "LZW"}, {8, 3, "LZW"}}},
      {"jpeg 256 colours", jpeg256, {{1, 1, "CCITT Group 4"}, {8, 1, "LZW"}, {8, 1, "LZW"}, {8, 3, "JPEG"}}},
      {"all black and white",
       bw,
       {{1, 1, "CCITT Group 3"}, {1, 1, "CCITT Group 4"}, {1, 1, "CCITT Group 4"}, {1, 1, "CCITT"}}},
      {"sixteen", sixteen, {{1, 1, "CCITT Group 4"}, {4, 1, "PackBits"}, {4, 1, "PackBits"}, {4, 1, "Deflate"}}},
  };
  // The order must match the columns of Expected. The grid is filled once and saved again by each
  // case, so a save must not alter the stored pages.
  for (TKind k : {kBlackText, kAllWhite, kGrayRamp, kPhoto}) AddPage(k);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    PutOutputSettings(*Reg, c.Settings);
    TTargetSaving saver(*Reg, Pdf, Grid, Work);
    // The address difference is the case's index, which works because c is a reference into the
    // vector. Each case gets its own file, from road-0.tif to road-3.tif.
    const std::string file = Path(std::string("road-") + std::to_string(&c - cases.data()) + ".tif");
    ASSERT_TRUE(saver.SaveTiff(file)) << saver.LastError;
    int status = 0;
    // With -D tiffinfo also reads and decompresses the image data, so the status covers more than
    // the tags.
    Shell("tiffinfo -D " + file, &status);
    EXPECT_EQ(status, 0);
    const auto pages = TiffPages(file);
    ASSERT_EQ(pages.size(), c.Expected.size());
    for (size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(pages[i].Bits, c.Expected[i].Bits);
      EXPECT_EQ(pages[i].Samples, c.Expected[i].Samples);
      EXPECT_NE(pages[i].Compression.find(c.Expected[i].Compression), std::string::npos) << pages[i].Compression;
    }
    // libtiff decodes every page.
    Shell("tiffcp -c none " + file + " " + file + ".plain.tif", &status);
    EXPECT_EQ(status, 0);
  }
}

TEST_F(TSaveFixture, PdfRoadPageSizeCcittAndQpdf) {
  // Page sizes are pixels x 72 / dpi: 2550 x 3300 at 300 gives 612 x 792 points, 150 x 100 at the
  // default 300 gives 36 x 24, and 72 x 72 at 72 stays 72 x 72.
  AddPage(kBlackText, 2550, 3300, 300);
  AddPage(kPhoto, 150, 100, 0);  // no resolution: the default 300 dpi
  AddPage(kGrayRamp, 72, 72, 72);
  TTargetSaving saver(*Reg, Pdf, Grid, Work);
  const std::string file = Path("target.pdf");
  ASSERT_TRUE(saver.MakePDF(file)) << saver.LastError;
  int status = 0;
  const std::string check = Shell("qpdf --check " + file, &status);
  EXPECT_EQ(status, 0) << check;
  const std::string info = Squeezed(Shell("pdfinfo -f 1 -l 3 " + file));
  EXPECT_NE(info.find("Pages: 3 "), std::string::npos) << info;
  EXPECT_NE(info.find("Page 1 size: 612 x 792 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Page 2 size: 36 x 24 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Page 3 size: 72 x 72 pts"), std::string::npos) << info;
  // The columns searched below are page, image number, type, width, height, colour, components,
  // bits and encoding. The search for page 1 stops after the width because strips would change the
  // height.
  const std::string list = Shell("pdfimages -list " + file);
  // The black-and-white page is CCITT (the facade may cut it into strips).
  EXPECT_NE(Squeezed(list).find(" 1 0 image 2550 "), std::string::npos) << list;
  EXPECT_NE(Squeezed(list).find(" gray 1 1 ccitt "), std::string::npos) << list;
  EXPECT_NE(Squeezed(list).find(" image 150 100 rgb 3 8 "), std::string::npos) << list;
  // A second save frees the first document.
  ASSERT_TRUE(saver.MakePDF(Path("again.pdf")));
  EXPECT_EQ(Pdf.DocumentCount(), 1);
}

TEST_F(TSaveFixture, FailedSavesWriteNothingAndKeepTheOldFile) {
  AddPage(kPhoto);
  TTargetSaving saver(*Reg, Pdf, Grid, Work);
  // A folder that cannot exist: a path under a regular file.
  const std::string plain = Path("plain");
  std::ofstream(plain) << "x";
  for (const std::string& name : {plain + "/t.tif", plain + "/t.pdf"}) {
    // The name's type picks the road, so both are tried against the same impossible folder.
    const bool ok = IsPdfFile(name) ? saver.MakePDF(name) : saver.SaveTiff(name);
    EXPECT_FALSE(ok);
    EXPECT_NE(saver.LastError.find(name), std::string::npos) << saver.LastError;
  }
  // A stop while the program ends leaves an existing file as it was.
  const std::string old = Path("old.tif");
  ASSERT_TRUE(saver.SaveTiff(old));
  const std::string before = Shell("cat " + old + " | md5sum");
  saver.Terminating = [] { return true; };
  EXPECT_FALSE(saver.SaveTiff(old));
  EXPECT_FALSE(saver.MakePDF(Path("old.pdf")));
  EXPECT_EQ(Shell("cat " + old + " | md5sum"), before);
  // Finding old.tif also proves that the listing worked. Without it the two searches for leftovers
  // would pass on an empty or failed listing.
  EXPECT_NE(Shell("ls -A " + Env.Root).find("old.tif"), std::string::npos);
  EXPECT_EQ(Shell("ls -A " + Env.Root).find("QuilletTmp"), std::string::npos) << "no temporary left behind";
  EXPECT_EQ(Shell("ls -A " + Env.Root).find(".part"), std::string::npos) << "no partial save left behind";
  EXPECT_NE(::access(Path("old.pdf").c_str(), F_OK), 0);
}

TEST_F(TSaveFixture, PagesWithoutImageAreLeftOutAndNamed) {
  AddPage(kPhoto);
  Grid->AppendImage();  // no image
  AddPage(kGrayRamp);
  TTargetSaving saver(*Reg, Pdf, Grid, Work);
  ASSERT_TRUE(saver.SaveTiff(Path("gap.tif")));
  // Pages are named counting from 1, so grid index 1 is reported as 2. The same single entry after
  // MakePDF shows that each save starts its list afresh.
  EXPECT_EQ(saver.SkippedPages, std::vector<int>{2});
  EXPECT_EQ(TiffPages(Path("gap.tif")).size(), 2u);
  ASSERT_TRUE(saver.MakePDF(Path("gap.pdf")));
  EXPECT_EQ(saver.SkippedPages, std::vector<int>{2});
  EXPECT_NE(Squeezed(Shell("pdfinfo " + Path("gap.pdf"))).find("Pages: 2 "), std::string::npos);
}

// A page whose file holds a strip cut short is not written as a half page:
// both saves leave it out and name it (tiffcp refuses that strip too). A
// page at 1 dpi, larger than a PDF page may be, keeps its proportions at the
// largest size instead of the page size before it; pdfinfo reads the sizes.
TEST_F(TSaveFixture, DamagedPagesAreLeftOutAndHugePagesKeepTheirProportions) {
  {
    TImagoIO io;
    auto b = MakePage(kPhoto);
    io.SetAttachedBitmap(b.get());
    io.SaveToFile(Path("sound.tif"));
  }
  int status = 0;
  // Putting all 48 rows in one strip gives tag 279 a single value, which is stored in the
  // directory entry itself and can be patched in place.
  Shell("tiffcp -c lzw -r 48 " + Path("sound.tif") + " " + Path("cut.tif"), &status);
  ASSERT_EQ(status, 0);
  {
    // The one strip's byte count (tag 279 of the first directory) halved.
    std::fstream f(Path("cut.tif"), std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.substr(0, 2), "II");
    // Reads two bytes, low byte first, which is why the "II" mark is checked before. Four-byte
    // values are joined from two such reads.
    auto u16 = [&](size_t at) { return uint32_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8); };
    const size_t ifd = u16(4) | u16(6) << 16;
    bool cut = false;
    // A directory is a 2-byte entry count followed by 12-byte entries: tag at 0, type at 2, value
    // count at 4 and value at 8. Type 3 is a 2-byte value; the other type expected here takes 4
    // bytes.
    for (uint32_t i = 0; i < u16(ifd) && !cut; ++i) {
      const size_t e = ifd + 2 + 12 * i;
      if (u16(e) != 279 || u16(e + 4) != 1) continue;
      const bool isShort = u16(e + 2) == 3;
      const uint32_t count = isShort ? u16(e + 8) : (u16(e + 8) | u16(e + 10) << 16);
      const uint32_t half = count / 2;
      // A file stream needs a seek between reading and writing. The half goes out low byte first:
      // 5000 becomes 2500, written as C4 09.
      f.seekp(std::streamoff(e + 8));
      for (int k = 0; k < (isShort ? 2 : 4); ++k) f.put(static_cast<char>(half >> (8 * k)));
      cut = true;
    }
    ASSERT_TRUE(cut);
  }
  Shell("tiffcp " + Path("cut.tif") + " " + Path("copy.tif"), &status);
  EXPECT_NE(status, 0) << "libtiff refuses the cut strip";
  int i = Grid->AppendImage();
  // These pages have a file name and no stored bitmap, so the save has to read them from disk.
  // "::0" picks the first page of the file.
  Grid->SetImageFileName(i, Path("sound.tif") + "::0");
  i = Grid->AppendImage();
  Grid->SetImageFileName(i, Path("cut.tif") + "::0");
  // At 1 dpi this page would be 43,272 x 28,872 points, beyond the 14,400 limit on both sides.
  AddPage(kGrayRamp, 601, 401, 1);
  TTargetSaving saver(*Reg, Pdf, Grid, Work);
  ASSERT_TRUE(saver.MakePDF(Path("mixed.pdf"))) << saver.LastError;
  EXPECT_EQ(saver.SkippedPages, std::vector<int>{2});
  const std::string info = Squeezed(Shell("pdfinfo -f 1 -l 2 " + Path("mixed.pdf")));
  EXPECT_NE(info.find("Pages: 2 "), std::string::npos) << info;
  // 64 x 48 pixels at 300 dpi.
  EXPECT_NE(info.find("Page 1 size: 15.36 x 11.52 pts"), std::string::npos) << info;
  // 601 x 401 points x 72: 14,400 wide, 14,400 x 401 / 601 high.
  EXPECT_NE(info.find("Page 2 size: 14400 x 9607.99 pts"), std::string::npos) << info;
  ASSERT_TRUE(saver.SaveTiff(Path("mixed.tif"))) << saver.LastError;
  EXPECT_EQ(saver.SkippedPages, std::vector<int>{2});
  EXPECT_EQ(TiffPages(Path("mixed.tif")).size(), 2u);
}

TEST_F(TSaveFixture, OverwritingAFileTheTargetReadsFromKeepsItsPages) {
  // a.tif and b.tif, one page each, then the Target [page of b, page of a].
  for (auto [name, kind] : {std::pair{"a.tif", kPhoto}, std::pair{"b.tif", kGrayRamp}}) {
    TImagoIO io;
    auto b = MakePage(kind);
    io.SetAttachedBitmap(b.get());
    io.SaveToFile(Path(name));
  }
  int i = Grid->AppendImage();
  Grid->SetImageFileName(i, Path("b.tif") + "::0");
  i = Grid->AppendImage();
  Grid->SetImageFileName(i, Path("a.tif") + "::0");
  TOutputSettings s;
  s.TIFF_color_comp = 0;
  s.TIFF_gray_comp = 0;
  PutOutputSettings(*Reg, s);
  TTargetSaving saver(*Reg, Pdf, Grid, Work);
  // The new a.tif starts with b's page. Were the second grid page still read from "a.tif::0", the
  // later save to c.tif would hold the gray ramp twice and tiffcmp would report it.
  ASSERT_TRUE(saver.SaveTiff(Path("a.tif"))) << saver.LastError;
  Shell("cp " + Path("a.tif") + " " + Path("first.tif"));
  EXPECT_EQ(Grid->GetImageFileName(1).find(Path("a.tif")), std::string::npos) << "repointed to a private copy";
  ASSERT_TRUE(saver.SaveTiff(Path("c.tif"))) << saver.LastError;
  int status = 0;
  const std::string diff = Shell("tiffcmp " + Path("first.tif") + " " + Path("c.tif"), &status);
  EXPECT_EQ(status, 0) << diff;
  EXPECT_EQ(TiffPages(Path("c.tif")).size(), 2u);
}

TEST_F(TSaveFixture, AnnotationsBurntKeptOrLeftOut) {
  // A colour page whose annotations hold a white-out box.
  AddPage(kPhoto);
  {
    TImagoVect layer;
    const int h = layer.AddNewObject();
    layer.SetObjKind(h, vokBox);
    layer.SetObjRect(h, TRect{10, 10, 30, 30});
    layer.SetObjBrushStyle(h, bsSolid);
    layer.SetObjBrushColor(h, 0xFFFFFF);
    layer.SetObjPenColor(h, 0xFFFFFF);
    ASSERT_TRUE(CopyObjectsFromVect(Grid->GetMIO()->GetParams(0)->GetImagingAnnot(), &layer));
  }
  // Mode 0 burns the box into the pixels, 1 keeps it as annotation data in tag 32932, and 2 drops
  // it. The tag must be present in mode 1 and absent in the other two.
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    Reg->TIFF_Annotations = mode;
    TTargetSaving saver(*Reg, Pdf, Grid, Work);
    const std::string file = Path("annot" + std::to_string(mode) + ".tif");
    ASSERT_TRUE(saver.SaveTiff(file)) << saver.LastError;
    const std::string dump = Shell("tiffdump " + file);
    EXPECT_EQ(dump.find("32932 (0x80a4)") != std::string::npos, mode == 1) << dump;
    // The pixel under the box, as libtiff decodes it.
    int status = 0;
    Shell("tiffcp -c none " + file + " " + file + ".plain.tif", &status);
    ASSERT_EQ(status, 0);
    TPxBitmap back;
    TImagoIO io;
    io.SetAttachedBitmap(&back);
    io.LoadFromFile(file + ".plain.tif");
    ASSERT_EQ(back.Width(), 64);
    auto original = MakePage(kPhoto);
    // Pixel (20, 20) is the middle of the box from 10 to 30, clear of its edges. The photo has
    // blue 128, green 100 and red 80 there, so a burnt white box cannot be mistaken for it.
    const uint8_t* px = back.ScanLine(20) + 20 * 3;
    const uint8_t* orig = original->ScanLine(20) + 20 * 3;
    if (mode == 0) {
      EXPECT_EQ(px[0] + px[1] + px[2], 3 * 255);
    } else {
      // The bytes must match exactly, so this check depends on a lossless compression in the
      // settings used here.
      EXPECT_EQ(px[0], orig[0]);
      EXPECT_EQ(px[1], orig[1]);
      EXPECT_EQ(px[2], orig[2]);
    }
  }
}

}  // namespace
