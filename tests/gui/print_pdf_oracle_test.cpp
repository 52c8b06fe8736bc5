// The printer object in file mode, judged by poppler-utils: page size and
// count, where the image lands (within one raster pixel of the border plus
// the layout at 100 dpi), how images are stored (1-bit pages stay 1-bit,
// nothing as JPEG), and the job's errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "PrintJudge.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxBitmap.h"
#include "platform/gui/Application.h"
#include "platform/gui/Printers.h"

namespace {

void FillBlack(TPxBitmap* image) {
  for (int r = 0; r < image->Height(); ++r) std::memset(image->ScanLine(r), 0, static_cast<size_t>(image->RowLength()));
}

struct PdfCase {
  const char* Name;
  const char* Paper;
  bool Landscape;
  int Dpi;
  double Border;
  int SizeMode, HPlace, VPlace;
  double Margin, SpecW, SpecH;
};

// The image's rectangle in inches on the printable area, computed from the
// page the printer reports (the PDF's size less the border).
void ExpectedRect(const PdfCase& c, double printableW, double printableH, double imgW, double imgH, double imgDpi,
                  double& x, double& y, double& w, double& h) {
  const double aw = printableW - 2 * c.Margin, ah = printableH - 2 * c.Margin;
  switch (c.SizeMode) {
    case 0: w = imgW / imgDpi, h = imgH / imgDpi; break;
    case 1: {
      const double s = std::min(aw / imgW, ah / imgH);
      w = imgW * s, h = imgH * s;
      break;
    }
    case 2: w = aw, h = ah; break;
    default: w = c.SpecW, h = c.SpecH; break;
  }
  x = c.HPlace == 0 ? c.Margin : c.HPlace == 1 ? c.Margin + (aw - w) / 2 : c.HPlace == 2 ? c.Margin + aw - w : 0;
  y = c.VPlace == 0 ? c.Margin : c.VPlace == 1 ? c.Margin + (ah - h) / 2 : c.VPlace == 2 ? c.Margin + ah - h : 0;
}

TEST(PrintPdfOracle, LayoutOnPaper) {
  REQUIRE_TOOL("pdfinfo");
  REQUIRE_TOOL("pdftoppm");
  Application();
  const PdfCase cases[] = {
      {"letter portrait 300, natural size at the margins", "letter", false, 300, 0, 0, 0, 0, 1, 0, 0},
      {"letter landscape 600, far margins, border", "letter", true, 600, 0.25, 0, 2, 2, 1, 0, 0},
      {"a4 portrait 600, fitted and centred, border", "a4", false, 600, 0.25, 1, 1, 1, 1, 0, 0},
      {"a4 landscape 300, stretched", "a4", true, 300, 0, 2, 0, 0, 0.5, 0, 0},
      {"letter portrait 300, specified size centred across, border", "letter", false, 300, 0.25, 3, 1, 0, 1, 2, 1},
      {"a4 portrait 300, page edge", "a4", false, 300, 0.25, 0, 3, 3, 1, 0, 0},
  };
  TTempDir dir;
  TPrinter printer;
  for (const PdfCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string pdf = dir.File("case.pdf");
    TPaperSize paper;
    ASSERT_TRUE(PaperSizeByName(c.Paper, paper));
    printer.SetOrientation(c.Landscape ? poLandscape : poPortrait);
    printer.SetPdfFile(pdf, paper, c.Dpi, c.Border);
    TCanvas* canvas = printer.Canvas();
    EXPECT_EQ(canvas->GetDeviceCaps(LOGPIXELSX), c.Dpi);
    EXPECT_EQ(canvas->GetDeviceCaps(LOGPIXELSY), c.Dpi);

    TImagoIO io;
    io.PxBitmap()->Allocate(600, 300, px24RGB);
    FillBlack(io.PxBitmap());
    io.Params().SetDpiX(200);
    io.Params().SetDpiY(200);
    printer.SetTitle("layout test");
    printer.BeginDoc();
    io.PrintImage(canvas, uint8_t(c.VPlace), c.Margin, c.Margin, c.Margin, c.Margin,
                  uint8_t(c.HPlace), uint8_t(c.SizeMode), c.SpecW, c.SpecH, 1);
    const double printableW = double(printer.PageWidth()) / c.Dpi, printableH = double(printer.PageHeight()) / c.Dpi;
    printer.EndDoc();

    std::vector<TPdfPageSize> pages;
    ASSERT_TRUE(PdfPages(pdf, pages));
    ASSERT_EQ(pages.size(), 1u);
    const double sheetW = c.Landscape ? std::max(paper.Width, paper.Height) : paper.Width;
    const double sheetH = c.Landscape ? std::min(paper.Width, paper.Height) : paper.Height;
    EXPECT_NEAR(pages[0].Width, sheetW * 72, 1.0);
    EXPECT_NEAR(pages[0].Height, sheetH * 72, 1.0);
    // The printable area is the sheet less the border on every side.
    EXPECT_NEAR(printableW, pages[0].Width / 72 - 2 * c.Border, 2.0 / c.Dpi);
    EXPECT_NEAR(printableH, pages[0].Height / 72 - 2 * c.Border, 2.0 / c.Dpi);

    double x, y, w, h;
    ExpectedRect(c, printableW, printableH, 600, 300, 200, x, y, w, h);
    TInkBox box;
    ASSERT_TRUE(PdfInkBox(pdf, 1, 100, box));
    EXPECT_NEAR(box.Left, (c.Border + x) * 100, 1.0);
    EXPECT_NEAR(box.Top, (c.Border + y) * 100, 1.0);
    EXPECT_NEAR(box.Right, (c.Border + x + w) * 100, 1.0);
    EXPECT_NEAR(box.Bottom, (c.Border + y + h) * 100, 1.0);
    if (HaveTool("pdfimages")) {
      for (const TPdfImage& im : PdfImages(pdf)) EXPECT_NE(im.Encoding, "jpeg");
    }
  }
}

TEST(PrintPdfOracle, TwoPagesAndOneBitImages) {
  REQUIRE_TOOL("pdfinfo");
  REQUIRE_TOOL("pdfimages");
  REQUIRE_TOOL("pdftoppm");
  Application();
  TTempDir dir;
  const std::string pdf = dir.File("two.pdf");
  TPrinter printer;
  TPaperSize letter;
  PaperSizeByName("letter", letter);
  printer.SetPdfFile(pdf, letter, 300, 0);

  TImagoIO bilevel;  // 1-bit, printed one to one
  bilevel.PxBitmap()->Allocate(300, 300, px1g);
  for (int r = 0; r < 300; ++r) {
    uint8_t* row = bilevel.PxBitmap()->ScanLine(r);
    for (int b = 0; b < bilevel.PxBitmap()->RowLength(); ++b) row[b] = (r & 8) ? 0xFF : 0x0F;  // stripes
  }
  bilevel.Params().SetDpiX(300);
  bilevel.Params().SetDpiY(300);
  TImagoIO colour;
  colour.PxBitmap()->Allocate(200, 100, px24RGB);
  for (int r = 0; r < 100; ++r) {
    uint8_t* row = colour.PxBitmap()->ScanLine(r);
    for (int i = 0; i < 600; ++i) row[i] = uint8_t((i * 7 + r * 3) & 0x7F);  // dark, varied
  }
  colour.Params().SetDpiX(100);
  colour.Params().SetDpiY(100);

  printer.BeginDoc();
  bilevel.PrintImage(printer.Canvas(), 0, 1, 1, 1, 1, 0, 0, 0, 0, 1);
  printer.NewPage();
  EXPECT_EQ(printer.PageNumber(), 2);
  colour.PrintImage(printer.Canvas(), 2, 1, 1, 1, 1, 2, 0, 0, 0, 1);
  printer.EndDoc();
  EXPECT_FALSE(printer.Printing());

  std::vector<TPdfPageSize> pages;
  ASSERT_TRUE(PdfPages(pdf, pages));
  ASSERT_EQ(pages.size(), 2u);
  const std::vector<TPdfImage> images = PdfImages(pdf);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].Page, 1);
  EXPECT_EQ(images[0].Bpc, 1);
  EXPECT_EQ(images[0].Width, 300);
  EXPECT_EQ(images[1].Page, 2);
  EXPECT_EQ(images[1].Bpc, 8);
  for (const TPdfImage& im : images) EXPECT_NE(im.Encoding, "jpeg");
  // Page 1: one inch square at (1, 1); page 2: two by one inches at the
  // bottom-right margins of 8.5 x 11.
  TInkBox box;
  ASSERT_TRUE(PdfInkBox(pdf, 1, 100, box));
  EXPECT_NEAR(box.Left, 100, 1);
  EXPECT_NEAR(box.Top, 100, 1);
  EXPECT_NEAR(box.Right, 200, 1);
  ASSERT_TRUE(PdfInkBox(pdf, 2, 100, box));
  EXPECT_NEAR(box.Left, 550, 1);
  EXPECT_NEAR(box.Top, 900, 1);
  EXPECT_NEAR(box.Right, 750, 1);
  EXPECT_NEAR(box.Bottom, 1000, 1);
}

TEST(PrintPdfOracle, JobErrors) {
  Application();
  TTempDir dir;
  TPrinter printer;
  TPaperSize letter;
  PaperSizeByName("letter", letter);
  // Device capabilities without a job.
  printer.SetPdfFile(dir.File("caps.pdf"), letter, 600, 0.25);
  EXPECT_EQ(printer.Canvas()->GetDeviceCaps(HORZRES), 8 * 600);
  EXPECT_EQ(printer.Canvas()->GetDeviceCaps(VERTRES), 10.5 * 600);
  EXPECT_EQ(printer.Canvas()->GetDeviceCaps(PHYSICALWIDTH), 8.5 * 600);
  EXPECT_EQ(printer.Canvas()->GetDeviceCaps(PHYSICALOFFSETX), 150);
  EXPECT_FALSE(printer.Printing());
  // Drawing outside a job raises.
  EXPECT_THROW(printer.Canvas()->FillRect({0, 0, 10, 10}), EPrinter);
  EXPECT_THROW(printer.NewPage(), EPrinter);
  EXPECT_THROW(printer.EndDoc(), EPrinter);
  EXPECT_THROW(printer.SetPrinterIndex(100000), EPrinter);
  // A file that cannot be written: the cause is in the message.
  const std::string bad = dir.File("no such folder/out.pdf");
  printer.SetPdfFile(bad, letter, 300, 0);
  try {
    printer.BeginDoc();
    ADD_FAILURE() << "BeginDoc started on an unwritable file";
  } catch (const EPrinter& e) {
    EXPECT_NE(std::string(e.what()).find("out.pdf"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(printer.Printing());
  // Settings cannot change during a job; Abort leaves an earlier file as it
  // was and no partial file.
  const std::string aborted = dir.File("aborted.pdf");
  WriteFileBytes(aborted, {'o', 'l', 'd'});
  printer.SetPdfFile(aborted, letter, 300, 0);
  printer.BeginDoc();
  EXPECT_THROW(printer.SetOrientation(poLandscape), EPrinter);
  EXPECT_THROW(printer.BeginDoc(), EPrinter);
  printer.Canvas()->FillRect({0, 0, 100, 100});
  printer.Abort();
  EXPECT_TRUE(printer.Aborted());
  EXPECT_EQ(ReadAllBytes(aborted), (std::vector<unsigned char>{'o', 'l', 'd'}));
  EXPECT_FALSE(std::filesystem::exists(aborted + ".part"));
  // The next job replaces it.
  printer.BeginDoc();
  printer.Canvas()->FillRect({0, 0, 100, 100});
  printer.EndDoc();
  EXPECT_GT(ReadAllBytes(aborted).size(), 100u);
  EXPECT_FALSE(std::filesystem::exists(aborted + ".part"));
  // A border that leaves no paper is refused.
  EXPECT_THROW(printer.SetPdfFile(aborted, letter, 300, 5), EPrinter);
}

// A file job goes through a new private file beside the target: a planted
// "<file>.part" link does not carry the job to the file it points at, an
// unrelated "<file>.part" stays as it was, a target that is a link keeps its
// link (the file it leads to gets the job), and nothing is left behind.
// pdfinfo judges every job's output.
TEST(PrintPdfOracle, FileJobsGoThroughAPrivateFile) {
  REQUIRE_TOOL("pdfinfo");
  Application();
  TTempDir dir;
  namespace fs = std::filesystem;
  const std::vector<unsigned char> victimBytes = {'v', 'i', 'c', 't', 'i', 'm'};
  const std::vector<unsigned char> keepBytes = {'k', 'e', 'e', 'p'};
  WriteFileBytes(dir.File("victim"), victimBytes);
  fs::create_symlink(dir.File("victim"), dir.File("planted.pdf.part"));
  WriteFileBytes(dir.File("keep.pdf.part"), keepBytes);
  fs::create_directory(dir.File("real"));
  WriteFileBytes(dir.File("real/target.pdf"), {'o', 'l', 'd'});
  fs::create_symlink("real/target.pdf", dir.File("link.pdf"));

  TPrinter printer;
  TPaperSize letter;
  PaperSizeByName("letter", letter);
  for (const char* name : {"planted.pdf", "keep.pdf", "link.pdf"}) {
    SCOPED_TRACE(name);
    printer.SetPdfFile(dir.File(name), letter, 100, 0);
    printer.BeginDoc();
    printer.Canvas()->FillRect({0, 0, 100, 100});
    printer.EndDoc();
    std::vector<TPdfPageSize> pages;
    EXPECT_TRUE(PdfPages(dir.File(name), pages));
    EXPECT_EQ(pages.size(), 1u);
  }
  EXPECT_EQ(ReadAllBytes(dir.File("victim")), victimBytes) << "the job went through the planted link";
  EXPECT_TRUE(fs::is_symlink(dir.File("planted.pdf.part")));
  EXPECT_EQ(ReadAllBytes(dir.File("keep.pdf.part")), keepBytes);
  EXPECT_TRUE(fs::is_symlink(dir.File("link.pdf"))) << "the link was replaced by a file";
  std::vector<TPdfPageSize> pages;
  EXPECT_TRUE(PdfPages(dir.File("real/target.pdf"), pages)) << "the linked file did not get the job";
  // An aborted job leaves nothing either.
  printer.SetPdfFile(dir.File("aborted.pdf"), letter, 100, 0);
  printer.BeginDoc();
  printer.Abort();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
  for (const auto& e : fs::directory_iterator(dir.File("real"))) names.push_back("real/" + e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"keep.pdf", "keep.pdf.part", "link.pdf", "planted.pdf", "planted.pdf.part",
                                             "real", "real/target.pdf", "victim"}));
}

}  // namespace

namespace {

// pxtool's print commands on a small bilevel page (a PBM): the PDF's paper
// and orientation, the 1-bit image kept, and the preview's size.
TEST(PrintPdfOracle, PxtoolPrintAndPreview) {
  REQUIRE_TOOL("pdfinfo");
  REQUIRE_TOOL("pdfimages");
  TTempDir dir;
  const std::string pbm = dir.File("page.pbm");
  std::vector<unsigned char> bytes;
  const std::string header = "P4\n64 32\n";
  bytes.assign(header.begin(), header.end());
  for (int i = 0; i < 8 * 32; ++i) bytes.push_back(0xFF);  // black
  WriteFileBytes(pbm, bytes);
  const std::string pdf = dir.File("out.pdf");
  std::string out;
  ASSERT_EQ(RunCommand(ShellQuote(PxtoolPath()) + " print " + ShellQuote(pbm) + " --pdf " + ShellQuote(pdf) +
                           " --paper a4 --landscape --dpi 300 --border 0.25 --margins 1 --size-mode 1 2>&1",
                       &out),
            0)
      << out;
  std::vector<TPdfPageSize> pages;
  ASSERT_TRUE(PdfPages(pdf, pages));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NEAR(pages[0].Width, 842, 1);
  EXPECT_NEAR(pages[0].Height, 595, 1);
  const std::vector<TPdfImage> images = PdfImages(pdf);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].Bpc, 1);

  const std::string png = dir.File("preview.png");
  ASSERT_EQ(RunCommand(ShellQuote(PxtoolPath()) + " print-preview " + ShellQuote(pbm) + " " + ShellQuote(png) +
                           " --paper letter --dpi 600 --margins 1 --max 305,305 2>/dev/null",
                       &out),
            0);
  EXPECT_NE(out.find("231 x 300"), std::string::npos) << out;
  EXPECT_FALSE(ReadAllBytes(png).empty());
  // A bad option and an unreadable input fail with a message.
  EXPECT_NE(RunCommand(ShellQuote(PxtoolPath()) + " print " + ShellQuote(pbm) + " --pdf x.pdf --paper b7 2>&1", &out), 0);
  EXPECT_NE(RunCommand(ShellQuote(PxtoolPath()) + " print " + ShellQuote(dir.File("none.png")) + " --pdf " +
                           ShellQuote(dir.File("n.pdf")) + " 2>&1",
                       &out),
            0);
}

}  // namespace
