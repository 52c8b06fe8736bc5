// PNM, WBMP, PCX, DCX, TGA, JPEG 2000, PostScript and PDF judged by outside
// tools: files they write read to their pixels here, and files we write read
// (or render) to our pixels there.
#include <gtest/gtest.h>

#include <clocale>

#include "imaging/formats/PxDcx.h"
#include "imaging/formats/PxFormatIO.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxJpeg2000.h"
#include "imaging/formats/PxPcx.h"
#include "imaging/formats/PxPdfWriter.h"
#include "imaging/formats/PxPnm.h"
#include "imaging/formats/PxPostScript.h"
#include "imaging/formats/PxPsd.h"
#include "imaging/formats/PxTga.h"
#include "imaging/formats/PxWbmp.h"
#include "tests/common/TestUtil.h"
#include "tests/formats/FormatTestUtil.h"

using namespace fmttest;

namespace {

// File names go into command lines through this, because the commands hold redirections and so run
// in a shell.
std::string Q(const std::string& s) { return ShellQuote(s); }

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
  WriteFileBytes(path, std::vector<unsigned char>(data.begin(), data.end()));
}

// ReadAllBytes gives unsigned char and the readers take uint8_t, so the bytes are copied over one
// for one.
std::vector<uint8_t> ReadFile(const std::string& path) {
  const auto b = ReadAllBytes(path);
  return std::vector<uint8_t>(b.begin(), b.end());
}

// Our image as a binary PPM (or PBM for px1g) for the tools.
std::string WriteSource(TTempDir& dir, TPxBitmap& image, const std::string& name) {
  TPxIOParams p;
  // Only px1g gets parameters of its own; every other image is written with the defaults. A gray
  // image that must become a PGM needs SamplesPerPixel = 1, so the PSD test writes that file
  // itself instead of calling this.
  if (image.PixelFormat() == px1g) p.BitsPerSample = 1, p.SamplesPerPixel = 1;
  auto s = Save(WritePnmFile, image, p);
  const std::string path = dir.File(name);
  WriteFile(path, s.File);
  return path;
}

// Runs a command that writes a binary PNM to stdout and parses it.
std::unique_ptr<TPxBitmap> PnmFrom(const std::string& command) {
  std::string out;
  // A failing command gives nullptr, which the tests check before they touch a pixel. The command
  // must leave nothing but the image on stdout: one line of chatter there would be parsed as PNM
  // data.
  if (RunCommand(command, &out) != 0) return nullptr;
  return ParsePnm(std::vector<unsigned char>(out.begin(), out.end()));
}

// Writes with one of our writers to a file.
std::string SaveTo(TTempDir& dir, const std::string& name, TWriter writer, TPxBitmap& image, TPxIOParams& p) {
  auto s = Save(writer, image, p);
  // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and this function
  // returns a path. After an aborted write the test still goes on with whatever bytes were saved.
  EXPECT_FALSE(s.Aborted) << name;
  const std::string path = dir.File(name);
  WriteFile(path, s.File);
  return path;
}

// Loads from memory, not from the file itself, and passes the bitmap's ownership to the caller;
// the rest of the load result is dropped.
std::unique_ptr<TPxBitmap> LoadFrom(TReader reader, const std::string& path, TPxIOParams& p) {
  auto r = Load(reader, ReadFile(path), p);
  EXPECT_FALSE(r.Aborted) << path;
  return std::move(r.Bitmap);
}

// Compares a tool's gray or colour output with a 1-bit image. A green value of 128 or more must
// match a set bit, so set means light: 255 against a set bit is right, 0 against it counts as a
// difference.
void ExpectGrayEqual(TPxBitmap& gray, TPxBitmap& mono) {
  ASSERT_EQ(gray.Width(), mono.Width());
  ASSERT_EQ(gray.Height(), mono.Height());
  // Differences are counted and checked once, so a wrong image gives one failure with a number
  // instead of one for each pixel.
  int diffs = 0;
  for (int y = 0; y < mono.Height(); ++y)
    for (int x = 0; x < mono.Width(); ++x)
      if ((gray.GetRGB(x, y).g >= 128) != Bit(mono, x, y)) ++diffs;
  EXPECT_EQ(diffs, 0);
}

// A smooth colour page, fair to a JPEG coder.
std::unique_ptr<TPxBitmap> MakeSmooth(int w, int h) {
  // Neighbouring pixels differ by a few steps at most. On a 90 x 60 page red ends at 89 * 255 / 90
  // = 252, and blue runs from 128 - 29 = 99 to 128 + 44 = 172. Blue fits a byte only while x - y
  // stays within about 255 either way, so much larger pages would wrap.
  auto b = std::make_unique<TPxBitmap>(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      *b->RGBPixelPtr(x, y) = TRGBColor{uint8_t(x * 255 / w), uint8_t(y * 255 / h), uint8_t(128 + (x - y) / 2)};
  return b;
}

// Mean absolute difference per colour sample. It walks raw scan lines, three bytes to a pixel, so
// both images must be 24-bit with the same channel order, and b must be at least as large as a. On
// 90 x 60 there are 16200 samples, so a mean of 3.0 is a total difference of 48600.
double MeanError(TPxBitmap& a, TPxBitmap& b) {
  double err = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int i = 0; i < a.Width() * 3; ++i) err += std::abs(int(a.ScanLine(y)[i]) - int(b.ScanLine(y)[i]));
  return err / (a.Width() * a.Height() * 3);
}

// Renders page 1 of a PostScript or PDF file at 72 dpi on a w x h page.
std::unique_ptr<TPxBitmap> Render(const std::string& file, int w, int h) {
  // At 72 dpi one point is one pixel, so a page as many points wide as the image has pixels
  // renders one to one and can be compared exactly. FIXEDMEDIA keeps the file's own page size from
  // replacing w x h, and -q keeps messages out of the image bytes on stdout.
  return PnmFrom("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r72 -g" + std::to_string(w) + "x" +
                 std::to_string(h) + " -dFIXEDMEDIA -sOutputFile=- " + Q(file) + " 2>/dev/null");
}

}  // namespace

// Each file is written by our writer, turned into PNM by the outside tool and compared with the
// source image. The 77 pixel mono rows fill 9 bytes and 5 bits of a tenth, so wrong padding at a
// row's end would show.
TEST(FormatsOracle, OurFilesReadByNetpbm) {
  REQUIRE_TOOL("pcxtoppm");
  REQUIRE_TOOL("tgatoppm");
  REQUIRE_TOOL("wbmptopbm");
  REQUIRE_TOOL("pamtopnm");
  TTempDir dir;
  auto rgb = MakeRgb(61, 23);
  auto mono = MakeMono(77, 19);
  auto few = MakeFewColours(40, 12, 14);
  struct Case {
    const char* Name;
    TWriter Writer;
    // Borrowed from the unique_ptrs above, which outlive the loop.
    TPxBitmap* Image;
    // These choose the variant to write: the same few-colour image goes out with one sample of 8
    // bits and with one of 4.
    int Bits, Samples;
    // The start of a command line; the quoted file name is appended. It may carry arguments:
    // "pamdepth 255" brings the 16-bit samples back to 8 bits so they can be compared with the
    // 8-bit source.
    const char* Tool;
  };
  const Case cases[] = {
      {"a.ppm", WritePnmFile, rgb.get(), 8, 3, "pamtopnm"},
      {"a16.ppm", WritePnmFile, rgb.get(), 16, 3, "pamdepth 255"},
      {"m.pbm", WritePnmFile, mono.get(), 1, 1, "pamtopnm"},
      {"a.pcx", WritePcxFile, rgb.get(), 8, 3, "pcxtoppm"},
      {"f8.pcx", WritePcxFile, few.get(), 8, 1, "pcxtoppm"},
      {"f4.pcx", WritePcxFile, few.get(), 4, 1, "pcxtoppm"},
      {"m.pcx", WritePcxFile, mono.get(), 1, 1, "pcxtoppm"},
      {"a.tga", WriteTgaFile, rgb.get(), 8, 3, "tgatoppm"},
      {"f8.tga", WriteTgaFile, few.get(), 8, 1, "tgatoppm"},
      {"m.wbmp", WriteWbmpFile, mono.get(), 1, 1, "wbmptopbm"},
  };
  for (const Case& c : cases) {
    TPxIOParams p;
    p.BitsPerSample = c.Bits;
    p.SamplesPerPixel = c.Samples;
    const std::string file = SaveTo(dir, c.Name, c.Writer, *c.Image, p);
    auto back = PnmFrom(std::string(c.Tool) + " " + Q(file) + " 2>/dev/null");
    ASSERT_TRUE(back) << c.Name;
    // A tool may return a bilevel image as gray or colour. Then the pixel formats differ and the
    // samples are thresholded; if it comes back as px1g the pixels are compared directly.
    if (c.Image->PixelFormat() == px1g && back->PixelFormat() != px1g)
      ExpectGrayEqual(*back, *c.Image);
    else
      EXPECT_TRUE(SamePixels(*c.Image, *back)) << c.Name;
  }
}

// The other direction: the tools convert our PNM sources, and our readers must give back the
// source pixels. The PNM writer is therefore part of every case.
TEST(FormatsOracle, NetpbmAndImageMagickFilesReadHere) {
  REQUIRE_TOOL("ppmtopcx");
  REQUIRE_TOOL("ppmtotga");
  REQUIRE_TOOL("pbmtowbmp");
  REQUIRE_TOOL("convert");
  TTempDir dir;
  auto rgb = MakeRgb(53, 29);
  auto few = MakeFewColours(31, 10, 11);
  auto mono = MakeMono(45, 13);
  const std::string src = WriteSource(dir, *rgb, "src.ppm");
  const std::string fewSrc = WriteSource(dir, *few, "few.ppm");
  const std::string monoSrc = WriteSource(dir, *mono, "mono.pbm");
  struct Case {
    const char* Name;
    // Must write to stdout, as the loop adds the redirection into the file.
    std::string Command;  // writes the file named Name from a source
    TReader Reader;
    TPxBitmap* Expected;
  };
  const Case cases[] = {
      {"n24.pcx", "ppmtopcx -24bit " + Q(src), ReadPcxFile, rgb.get()},
      {"n8.pcx", "ppmtopcx -8bit " + Q(fewSrc), ReadPcxFile, few.get()},
      {"n4.pcx", "ppmtopcx -planes 4 " + Q(fewSrc), ReadPcxFile, few.get()},
      {"n1.pcx", "ppmtopcx " + Q(monoSrc), ReadPcxFile, mono.get()},
      {"nrle.tga", "ppmtotga -rgb " + Q(src), ReadTgaFile, rgb.get()},
      {"nmap.tga", "ppmtotga -cmap " + Q(fewSrc), ReadTgaFile, few.get()},
      {"n.wbmp", "pbmtowbmp " + Q(monoSrc), ReadWbmpFile, mono.get()},
      {"plain.ppm", "pnmtoplainpnm " + Q(src), ReadPnmFile, rgb.get()},
      {"plain.pbm", "pnmtoplainpnm " + Q(monoSrc), ReadPnmFile, mono.get()},
      {"im.pcx", "convert " + Q(src) + " pcx:-", ReadPcxFile, rgb.get()},
  };
  for (const Case& c : cases) {
    const std::string file = dir.File(c.Name);
    // The exit code has to be checked, because the shell creates the output file even when the
    // tool fails, and the reader would then be blamed for an empty file.
    ASSERT_EQ(RunCommand(c.Command + " > " + Q(file) + " 2>/dev/null"), 0) << c.Name;
    TPxIOParams p;
    auto got = LoadFrom(c.Reader, file, p);
    // A reader may deliver a bilevel file in a deeper format, which is then compared by threshold.
    if (c.Expected->PixelFormat() == px1g && got->PixelFormat() != px1g)
      ExpectGrayEqual(*got, *c.Expected);
    else
      EXPECT_TRUE(SamePixels(*c.Expected, *got)) << c.Name;
  }
}

// Builds a two-page file by inserting one page after the other into the same stream, then cuts the
// pages out by their offsets. A reader that knows only PCX must accept each piece by itself.
TEST(FormatsOracle, DcxPagesAreWholePcxImages) {
  REQUIRE_TOOL("pcxtoppm");
  TTempDir dir;
  auto a = MakeRgb(20, 10);
  auto b = MakeFewColours(12, 7, 5);
  TMemoryStream dcx;
  for (int i = 0; i < 2; ++i) {
    TPxIOParams p;
    p.SetImageIndex(i);
    TPxProgressRec rec;
    // Each insert starts with the stream at its beginning; on the second round it already holds
    // the first page.
    dcx.Seek(0, soBeginning);
    InsertDcxPage(dcx, i == 0 ? *a : *b, p, rec);
    ASSERT_FALSE(rec.Aborted());
  }
  const auto file = Bytes(dcx);
  // Cut every page out by the table and let the outside reader judge it.
  TPxBitmap* expected[] = {a.get(), b.get()};
  for (int i = 0; i < 2; ++i) {
    // The page table starts at byte 4 with one little-endian 32-bit offset per page, so page 0's
    // entry is at 4 and page 1's at 8. Page 0 is taken to end where page 1 starts, and page 1 at
    // the end of the file, which relies on the pages lying in table order.
    const uint32_t from = pxfmt::GetLe32(file.data() + 4 + 4 * i);
    const uint32_t to = i == 0 ? pxfmt::GetLe32(file.data() + 8) : uint32_t(file.size());
    const std::string page = dir.File("p" + std::to_string(i) + ".pcx");
    WriteFile(page, std::vector<uint8_t>(file.begin() + from, file.begin() + to));
    auto back = PnmFrom("pcxtoppm " + Q(page) + " 2>/dev/null");
    ASSERT_TRUE(back) << i;
    EXPECT_TRUE(SamePixels(*expected[i], *back)) << i;
  }
}

TEST(FormatsOracle, Jpeg2000LosslessBothWays) {
  REQUIRE_TOOL("opj_decompress");
  REQUIRE_TOOL("opj_compress");
  REQUIRE_TOOL("opj_dump");
  TTempDir dir;
  auto rgb = MakeRgb(47, 33);
  auto gray = MakeGray(30, 20);
  auto mono = MakeMono(40, 16);
  struct Case {
    const char* Name;
    TPxBitmap* Image;
    uint8_t Space;
    TWriter Writer;
    // The extension tells opj_decompress which format to write: ppm for the colour image, pgm for
    // gray and mono.
    const char* Out;
  };
  const Case cases[] = {{"rgb.jp2", rgb.get(), 1, WriteJp2File, "o1.ppm"},
                        {"rgb.j2k", rgb.get(), 1, WriteJ2kFile, "o2.ppm"},
                        {"gray.jp2", gray.get(), 0, WriteJp2File, "o3.pgm"},
                        {"mono.j2k", mono.get(), 0, WriteJ2kFile, "o4.pgm"}};
  for (const Case& c : cases) {
    TPxIOParams p;
    p.J2kColorSpace = c.Space;
    const std::string file = SaveTo(dir, c.Name, c.Writer, *c.Image, p);
    const std::string out = dir.File(c.Out);
    // The tool writes to a named file and prints messages on stdout, so its result is read from
    // the file and not through PnmFrom.
    ASSERT_EQ(RunCommand("opj_decompress -i " + Q(file) + " -o " + Q(out) + " > /dev/null 2>&1"), 0) << c.Name;
    auto back = ParsePnm(ReadAllBytes(out));
    ASSERT_TRUE(back) << c.Name;
    // ExpectGrayEqual would not do here: with its threshold of 128, samples of 0 and 1 would both
    // count as dark. Any value but 0 is taken as a set bit.
    if (c.Image->PixelFormat() == px1g) {
      // A 1-bit component comes out as samples 0 and 1.
      for (int y = 0; y < mono->Height(); ++y)
        for (int x = 0; x < mono->Width(); ++x)
          ASSERT_EQ(back->GetRGB(x, y).g != 0, Bit(*mono, x, y)) << x << "," << y;
    } else {
      EXPECT_TRUE(SamePixels(*c.Image, *back)) << c.Name;
    }
  }
  // The progression order the parameters ask for is in the code stream.
  for (int order : {0, 1}) {
    TPxIOParams p;
    p.J2kProgression = uint8_t(order);
    const std::string file = SaveTo(dir, "prg" + std::to_string(order) + ".j2k", WriteJ2kFile, *rgb, p);
    std::string dump;
    ASSERT_EQ(RunCommand("opj_dump -i " + Q(file) + " 2>/dev/null", &dump), 0);
    // opj_dump prints the order as "prg=0" (LRCP) or "prg=0x1" (RLCP).
    if (order == 0) {
      // The line break in the search text matters: "prg=0" alone is also the start of "prg=0x1",
      // so the wrong order would pass.
      EXPECT_NE(dump.find("prg=0\n"), std::string::npos) << dump;
    } else {
      EXPECT_NE(dump.find("prg=0x1\n"), std::string::npos) << dump;
    }
  }
  // Their files read here (opj_compress wants the header on three lines).
  const std::string src = dir.File("src.ppm");
  {
    // A 13 byte header, followed by 47 * 33 * 3 = 4653 sample bytes.
    std::vector<uint8_t> f = Text("P6\n47 33\n255\n");
    for (int y = 0; y < 33; ++y)
      for (int x = 0; x < 47; ++x) {
        // Samples are added by channel name, so the file gets the red, green, blue order PPM needs
        // whatever order the bitmap keeps in memory.
        const TRGBColor c = rgb->GetRGB(x, y);
        f.insert(f.end(), {c.r, c.g, c.b});
      }
    WriteFile(src, f);
  }
  for (const char* name : {"theirs.jp2", "theirs.j2k"}) {
    const std::string file = dir.File(name);
    // Without a rate or quality option opj_compress codes losslessly, so the pixels must match
    // exactly.
    ASSERT_EQ(RunCommand("opj_compress -i " + Q(src) + " -o " + Q(file) + " > /dev/null 2>&1"), 0);
    TPxIOParams p;
    auto got = LoadFrom(ReadJpeg2000File, file, p);
    EXPECT_TRUE(SamePixels(*rgb, *got)) << name;
  }
}

TEST(FormatsOracle, GhostscriptRendersOurPostScript) {
  REQUIRE_TOOL("gs");
  TTempDir dir;
  auto rgb = MakeRgb(90, 60);
  auto mono = MakeMono(120, 80);
  struct Case {
    const char* Name;
    TPxBitmap* Image;
    // By the file names, 0 is run length, 1 is G4 and 2 is G3. The colour image is also written
    // with 1 and must still render exactly, so asking for a bilevel coding must not cost it its
    // colours.
    int Compression;
  };
  const Case cases[] = {{"rgb-rle.ps", rgb.get(), 0}, {"rgb-g4.ps", rgb.get(), 1}, {"mono-rle.ps", mono.get(), 0},
                        {"mono-g4.ps", mono.get(), 1}, {"mono-g3.ps", mono.get(), 2}};
  for (const Case& c : cases) {
    TPxIOParams p;
    // The paper is as many points wide and high as the image has pixels, which with the 72 dpi
    // rendering leaves no scaling to blur the comparison.
    p.PsPaperWidth = c.Image->Width();
    p.PsPaperHeight = c.Image->Height();
    p.PsCompression = uint8_t(c.Compression);
    const std::string file = SaveTo(dir, c.Name, WritePostScriptFile, *c.Image, p);
    auto back = Render(file, c.Image->Width(), c.Image->Height());
    ASSERT_TRUE(back) << c.Name;
    if (c.Image->PixelFormat() == px1g)
      ExpectGrayEqual(*back, *c.Image);
    else
      EXPECT_TRUE(SamePixels(*c.Image, *back)) << c.Name;
  }
  // The JPEG road renders close to the page.
  auto smooth = MakeSmooth(90, 60);
  TPxIOParams p;
  p.PsPaperWidth = 90;
  p.PsPaperHeight = 60;
  // JPEG loses detail, so this case uses the smooth page and a limit on the mean error instead of
  // equal pixels.
  p.PsCompression = 3;
  p.JpegQuality = 95;
  const std::string file = SaveTo(dir, "rgb-jpeg.ps", WritePostScriptFile, *smooth, p);
  auto back = Render(file, 90, 60);
  ASSERT_TRUE(back);
  EXPECT_LT(MeanError(*smooth, *back), 3.0);
}

TEST(FormatsOracle, SingleImagePdfCheckedListedAndRendered) {
  REQUIRE_TOOL("qpdf");
  REQUIRE_TOOL("pdfimages");
  REQUIRE_TOOL("gs");
  // Installs the codec procedures that new parameter records carry, so it comes before the loop
  // creates its records.
  PxFormatsInitialize();
  // Numbers must keep their point under a comma locale.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied, because a later setlocale call may overwrite the string the pointer refers to.
  const std::string saved = old ? old : "C";
  // Under this locale C formatting prints 1.5 as "1,5", which a PDF reader does not take as one
  // number. If the locale is not installed the call changes nothing and the test runs under the
  // old one.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  TTempDir dir;
  auto rgb = MakeRgb(100, 70);
  auto smooth = MakeSmooth(100, 70);
  auto mono = MakeMono(130, 90);
  struct Case {
    const char* Name;
    TPxBitmap* Image;
    int Compression;
    // Fax data is listed as ccitt and JPEG data as jpeg. Other codings are listed as image, so
    // compression 0, 1 and 5 share that word.
    const char* Enc;  // pdfimages' encoding column
  };
  const Case cases[] = {{"m0.pdf", mono.get(), 0, "image"}, {"m1.pdf", mono.get(), 1, "image"},
                        {"m2.pdf", mono.get(), 2, "ccitt"}, {"m3.pdf", mono.get(), 3, "ccitt"},
                        {"m5.pdf", mono.get(), 5, "image"}, {"c0.pdf", rgb.get(), 0, "image"},
                        {"c5.pdf", rgb.get(), 5, "image"},  {"c4.pdf", smooth.get(), 4, "jpeg"}};
  for (const Case& c : cases) {
    TPxIOParams p;
    p.PdfPaperWidth = c.Image->Width();
    p.PdfPaperHeight = c.Image->Height();
    p.PdfCompression = uint8_t(c.Compression);
    p.PdfTitle = "Seite 1,5";
    p.JpegQuality = 95;
    const std::string file = SaveTo(dir, c.Name, WritePdfFile, *c.Image, p);
    std::string check;
    // stderr is joined to stdout so that qpdf's complaints end up in the failure message.
    EXPECT_EQ(RunCommand("qpdf --check " + Q(file) + " 2>&1", &check), 0) << c.Name << check;
    EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << c.Name << check;
    std::string list;
    ASSERT_EQ(RunCommand("pdfimages -list " + Q(file), &list), 0);
    // The spaces around the word make it match a whole entry and not part of a longer one.
    EXPECT_NE(list.find(" " + std::string(c.Enc) + " "), std::string::npos) << c.Name << list;
    auto back = Render(file, c.Image->Width(), c.Image->Height());
    ASSERT_TRUE(back) << c.Name;
    // Three measures: by threshold for the bilevel page, by mean error for JPEG, and exact for
    // every other colour case.
    if (c.Image->PixelFormat() == px1g) {
      ExpectGrayEqual(*back, *c.Image);
    } else if (c.Compression == 4) {
      EXPECT_LT(MeanError(*smooth, *back), 3.0);
    } else {
      EXPECT_TRUE(SamePixels(*c.Image, *back)) << c.Name;
    }
  }
  // The locale belongs to the whole process, so tests that run later would otherwise print and
  // parse numbers with a comma.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(FormatsOracle, PsdBothWaysWithImageMagick) {
  REQUIRE_TOOL("convert");
  TTempDir dir;
  auto rgb = MakeRgb(37, 21);
  auto gray = MakeGray(37, 21);
  const std::string src = WriteSource(dir, *rgb, "src.ppm");
  const std::string graySrc = dir.File("gray.pgm");
  {
    TPxIOParams p;
    p.SamplesPerPixel = 1;
    WriteFile(graySrc, Save(WritePnmFile, *gray, p).File);
  }
  // Theirs read here: RGB at 8 and 16 bits, gray, CMYK (native samples
  // against ImageMagick's own CMYK bytes).
  struct Case {
    const char* Name;
    // Everything between "convert" and the output name: the quoted source first, then the options
    // applied to it.
    std::string Args;
    TPxBitmap* Expected;
  };
  const Case cases[] = {{"rgb8.psd", Q(src) + " -depth 8", rgb.get()},
                        {"rgb16.psd", Q(src) + " -depth 16", rgb.get()},
                        {"gray.psd", Q(graySrc) + " -depth 8", gray.get()}};
  for (const Case& c : cases) {
    const std::string file = dir.File(c.Name);
    ASSERT_EQ(RunCommand("convert " + c.Args + " psd:" + Q(file) + " 2>/dev/null"), 0) << c.Name;
    TPxIOParams p;
    auto got = LoadFrom(ReadPsdFile, file, p);
    EXPECT_TRUE(SamePixels(*c.Expected, *got)) << c.Name;
  }
  const std::string cmykFile = dir.File("cmyk.psd");
  ASSERT_EQ(RunCommand("convert " + Q(src) + " -colorspace CMYK -depth 8 psd:" + Q(cmykFile) + " 2>/dev/null"), 0);
  std::string raw;
  // ImageMagick decodes its own file to bare CMYK bytes, four to a pixel, giving 37 * 21 * 4 =
  // 3108 bytes to compare with. "[0]" takes the first image of the file, the composite.
  ASSERT_EQ(RunCommand("convert " + Q(cmykFile) + "[0] -depth 8 cmyk:- 2>/dev/null", &raw), 0);
  TPxIOParams cp;
  // Asks for the samples as stored; the comparison needs the four CMYK channels, not a conversion
  // to RGB.
  cp.NativePixelFormat = true;
  auto cmyk = LoadFrom(ReadPsdFile, cmykFile, cp);
  ASSERT_EQ(cmyk->PixelFormat(), pxCMYK);
  ASSERT_EQ(raw.size(), size_t(37 * 21 * 4));
  int diffs = 0;
  // The raw bytes have no padding, so row y starts at y * 148, while ScanLine finds our own rows.
  // The cast to uint8_t is needed where char is signed: a byte of 200 would otherwise read as -56
  // and never match.
  for (int y = 0; y < 21; ++y)
    for (int i = 0; i < 37 * 4; ++i)
      if (cmyk->ScanLine(y)[i] != uint8_t(raw[size_t(y) * 37 * 4 + i])) ++diffs;
  EXPECT_EQ(diffs, 0);
  // A layered file (ImageMagick writes the first image as the composite and
  // the others as layers): the composite and the layer read.
  const std::string layered = dir.File("layers.psd");
  // The backslashes keep the shell from taking the parentheses, which limit -flip to the second
  // image. As the layer is upside down, mixing it up with the composite cannot go unnoticed.
  ASSERT_EQ(RunCommand("convert " + Q(src) + " \\( " + Q(src) + " -flip \\) psd:" + Q(layered) + " 2>/dev/null"), 0);
  auto bytes = ReadFile(layered);
  TReadOnlyMemoryStream in(bytes.data(), int64_t(bytes.size()));
  TPxBitmap composite;
  TPxIOParams lp;
  TPxLayerList layers;
  TPxProgressRec rec;
  // Only the layer is compared from this call; the composite is checked further down through
  // ReadPsdFile.
  LoadPsd(in, &composite, lp, rec, false, true, &layers);
  ASSERT_FALSE(rec.Aborted());
  ASSERT_EQ(layers.size(), 1u);
  TPxBitmap flipped(37, 21, px24RGB);
  // Row 0 is taken from row 20, row 20 from row 0. Only the 37 * 3 = 111 pixel bytes of a row are
  // copied.
  for (int y = 0; y < 21; ++y) std::memcpy(flipped.ScanLine(y), rgb->ScanLine(20 - y), 37 * 3);
  EXPECT_TRUE(SamePixels(flipped, *layers[0]->Bitmap()));
  TPxIOParams cp2;
  EXPECT_TRUE(SamePixels(*rgb, *LoadFrom(ReadPsdFile, layered, cp2)));
  // Ours read by ImageMagick: RGB, 16-bit RGB, gray, bilevel.
  TPxBitmap rgb48;
  // Converted in a copy, since rgb itself is still needed as the 8-bit picture to compare with.
  rgb48.Assign(rgb.get());
  rgb48.ConvertPixelFormat(pxRGB48);
  TPxBitmap gray8;
  gray8.Assign(gray.get());
  gray8.ConvertPixelFormat(px8g);
  auto mono = MakeMono(33, 9);
  struct Ours {
    const char* Name;
    TPxBitmap* Image;
    // What ImageMagick should show at 8 bits. For the 16-bit file that is the 8-bit image it was
    // widened from, so each value must survive the way up and back.
    TPxBitmap* Expected;
  };
  const Ours ours[] = {{"o-rgb.psd", rgb.get(), rgb.get()},
                       {"o-rgb48.psd", &rgb48, rgb.get()},
                       {"o-gray.psd", &gray8, gray.get()},
                       {"o-mono.psd", mono.get(), mono.get()}};
  for (const Ours& o : ours) {
    TPxIOParams p;
    const std::string file = SaveTo(dir, o.Name, WritePsdFile, *o.Image, p);
    auto back = PnmFrom("convert " + Q(file) + "[0] -depth 8 ppm:- 2>/dev/null");
    ASSERT_TRUE(back) << o.Name;
    if (o.Expected->PixelFormat() == px1g)
      ExpectGrayEqual(*back, *o.Expected);
    else
      EXPECT_TRUE(SamePixels(*o.Expected, *back)) << o.Name;
  }
}

TEST(FormatsOracle, PxtoolInfoAndConvertKnowTheNewFormats) {
  REQUIRE_TOOL("wbmptopbm");
  TTempDir dir;
  auto mono = MakeMono(40, 12);
  const std::string src = WriteSource(dir, *mono, "src.pbm");
  const std::string px = Q(PxtoolPath());
  const struct {
    const char* Out;
    // The tool's complete output, line break included. After the size come two numbers, 1 1 for
    // this mono source in every format but TGA, where 8 1 is expected.
    const char* Info;
  } cases[] = {{"a.wbmp", "WBMP 40 12 1 1\n"}, {"a.pcx", "PCX 40 12 1 1\n"}, {"a.dcx", "DCX 40 12 1 1\n"},
               {"a.tga", "TGA 40 12 8 1\n"},   {"a.j2k", "J2K 40 12 1 1\n"}, {"a.psd", "PSD 40 12 1 1\n"}};
  for (const auto& c : cases) {
    const std::string out = dir.File(c.Out);
    // Nothing but the output name's extension tells the tool which format to write.
    ASSERT_EQ(RunCommand(px + " convert " + Q(src) + " " + Q(out)), 0) << c.Out;
    std::string info;
    ASSERT_EQ(RunCommand(px + " info " + Q(out), &info), 0) << c.Out;
    EXPECT_EQ(info, c.Info);
  }
  // Writing and describing the files was all done by one tool, which could be wrong the same way
  // twice, so an outside reader checks the pixels of the WBMP file.
  auto back = PnmFrom("wbmptopbm " + Q(dir.File("a.wbmp")) + " 2>/dev/null");
  ASSERT_TRUE(back);
  EXPECT_TRUE(SamePixels(*mono, *back));
}
