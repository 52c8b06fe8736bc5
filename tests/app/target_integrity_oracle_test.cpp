// What Save Target, Save Image and Print Target put out must be the user's
// pages, judged by libtiff-tools, poppler-utils and qpdf: pages without a
// whole image (a PDF that cannot be rendered, a file that went away while
// the grid kept its thumbnail) are left out and named; an edited page kept
// in memory keeps its own resolution and colour space; printed annotations
// sit where saved ones do after a rotation; deskewed annotations stay on
// their content; Save Image over a file a Target page reads from leaves the
// page alone; a PDF saved onto a symbolic link keeps the link; a link
// planted under the next page-file name is never written through.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/ImageQual.h"
#include "app/MainForm.h"
#include "app/MainPrinting.h"
#include "app/PrnForm2.h"
#include "app/QuilletUtils.h"
#include "app/RegForm.h"
#include "app/ViewSeams.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxImagingAnnot.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoMView.h"
#include "imaging/views/ImagoVect.h"
#include "imaging/views/ImagoVectAnnot.h"
#include "platform/gui/Printers.h"
#include "tests/app/AppTestEnv.h"
#include "tests/common/TestUtil.h"
#include "tests/gui/PrintJudge.h"

namespace {

std::string Tool(const std::string& cmd, int* status = nullptr) {
  std::string out;
  const int rc = RunCommand(cmd + " 2>&1", &out);
  if (status) *status = rc;
  return out;
}

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void Fill(TPxBitmap& b, int w, int h, uint32_t rgb) {
  b.Allocate(w, h, px24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetRGB(x, y, rgb);
}

// Appends a page kept in memory (as a scan leaves it) with its record.
int AppendMemoryPage(TImagoMView* grid, int w, int h, int dpi, uint32_t rgb) {
  TPxBitmap b;
  Fill(b, w, h, rgb);
  const int i = grid->AppendImage();
  grid->StoreImage(i, &b);
  TPxIOParams* p = grid->GetMIO()->GetParams(i);
  p->Width = w;
  p->Height = h;
  p->BitsPerSample = 8;
  p->SamplesPerPixel = 3;
  p->SetDpiX(dpi);
  p->SetDpiY(dpi);
  grid->SetImageFileName(i, "");
  grid->SetImageFlag(i, 0);
  return i;
}

int AppendFilePage(TImagoMView* grid, const std::string& file, int w, int h, int dpi) {
  return AppendGridItem(grid, {file, file + "_1", file.substr(file.rfind('/') + 1), w, h, 3, 8, dpi, dpi});
}

// A box object (pen only) on a view.
void AddBox(TImagoVect* view, TRect r, uint32_t pen, int width) {
  const int box = view->AddNewObject();
  view->SetObjKind(box, vokBox);
  view->SetObjRect(box, r);
  view->SetObjPenColor(box, static_cast<TColor>(pen));
  view->SetObjPenWidth(box, width);
}

void SaveTarget(TForm1& form, const std::string& name, int filter) {
  form.OutputSaveDialog->ExecuteHook = [name, filter](TOutputSaveDialog& d) {
    d.FileName = name;
    d.FilterIndex = filter;  // 1 PDF, 2 TIFF
    return true;
  };
  form.SavetofileClick();
}

// Print Target into the printer's PDF file mode, without dialogs.
struct TPrintToFile {
  std::vector<std::string> Messages;
  TPrintToFile(TForm1& form, const std::string& pdf) {
    TPaperSize letter;
    PaperSizeByName("letter", letter);
    Printer()->SetOrientation(poPortrait);
    Printer()->SetPdfFile(pdf, letter, 100, 0);
    TPrintRoad& road = *form.PrintRoad;
    road.SelectPrinter = false;
    road.ShowModal = [](TPrnForm2&) { return true; };
    road.ShowMessage = [this](const std::string& m) { Messages.push_back(m); };
    road.ShowError = [this](const std::string& m) { Messages.push_back("error: " + m); };
  }
  ~TPrintToFile() { Printer()->SetPdfFile("", TPaperSize{}, 0, 0); }
};

// An RGB raster read from a binary PPM an outside tool wrote.
struct TRaster {
  int W = 0, H = 0;
  std::vector<unsigned char> Px;
  bool Read(const std::string& file) {
    std::ifstream f(file, std::ios::binary);
    std::string magic;
    int maxv = 0;
    f >> magic >> W >> H >> maxv;
    f.get();
    if (magic != "P6" || W <= 0 || H <= 0 || maxv != 255) return false;
    Px.resize(static_cast<size_t>(W) * H * 3);
    f.read(reinterpret_cast<char*>(Px.data()), static_cast<std::streamsize>(Px.size()));
    return static_cast<bool>(f);
  }
  // Centre of the pixels that are strongly of one primary (0 red, 2 blue);
  // false when there are none.
  bool Centre(int primary, double& cx, double& cy) const {
    int l = W, t = H, r = -1, b = -1;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const unsigned char* p = &Px[(static_cast<size_t>(y) * W + x) * 3];
        bool hit = p[primary] > 150;
        for (int c = 0; c < 3; ++c)
          if (c != primary && p[c] > 100) hit = false;
        if (!hit) continue;
        l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
      }
    if (r < 0) return false;
    cx = (l + r) / 2.0;
    cy = (t + b) / 2.0;
    return true;
  }
};

}  // namespace

// Target: a page in memory, a PDF cut in half (no image: the grid shows the
// "?" picture) and a page read from a TIFF whose file went away after the
// grid stored its thumbnail (what a scan leaves: thumbnails only). The TIFF
// and the PDF save and Print Target hold the first page alone and name the
// others; the Target stays changed.
TEST(TargetIntegrity, PagesWithoutAWholeImageAreLeftOutAndNamed) {
  REQUIRE_TOOL("tiffinfo");
  REQUIRE_TOOL("pdfinfo");
  REQUIRE_TOOL("convert");
  TAppTestEnv env;
  PxFormatsInitialize();
  const std::string cut = env.Root + "cut.pdf";
  const std::string big = env.Root + "big.tif";
  int status = 0;
  // A PDF cut off after its catalogue's first line.
  const std::string head = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pa";
  WriteFileBytes(cut, std::vector<unsigned char>(head.begin(), head.end()));
  Tool("convert -size 800x400 xc:white -fill black -draw 'rectangle 100,100 700,300' -density 200"
           " -units PixelsPerInch -type TrueColor " + big,
       &status);
  ASSERT_EQ(status, 0);
  TBoxes boxes;
  TForm1 form;
  boxes.Texts.clear();  // the start-up may miss Ghostscript (no PDF previews here)
  TImagoMView* T = form.ImagoMView2;
  AppendMemoryPage(T, 120, 90, 200, 0x336699);
  AppendFilePage(T, cut, 60, 60, 72);
  T->StoreType = pxtThumb;
  AppendFilePage(T, big, 800, 400, 200);
  TPxBitmap thumb;
  T->CopyImageTo(2, &thumb);
  ASSERT_LT(thumb.Width(), 800) << "the grid keeps a thumbnail of the TIFF page";
  ASSERT_EQ(::rename(big.c_str(), (big + ".moved").c_str()), 0);

  for (const int filter : {2, 1}) {
    const std::string name = env.Root + (filter == 2 ? "saved" : "saved-pdf");
    SCOPED_TRACE(name);
    boxes.Texts.clear();
    form.TargetChanged = true;
    SaveTarget(form, name, filter);
    EXPECT_TRUE(form.SaveTargetCompleted);
    EXPECT_TRUE(form.TargetChanged) << "pages 2 and 3 are in no file";
    ASSERT_EQ(boxes.Texts.size(), 1u);
    // Each page left out is named by its file and page.
    EXPECT_NE(boxes.Texts[0].find(":\npage 2: page 1 of " + cut + ", which has no image that could be read\npage 3: page 1 of " +
                                  big + ", which has no image that could be read"),
              std::string::npos)
        << boxes.Texts[0];
    EXPECT_NE(boxes.Texts[0].find(name), std::string::npos) << boxes.Texts[0];
  }
  const std::string info = Tool("tiffinfo " + env.Root + "saved.tif");
  EXPECT_EQ(Occurrences(info, "TIFF Directory"), 1) << info;
  EXPECT_NE(info.find("Image Width: 120 Image Length: 90"), std::string::npos) << info;
  const std::string pinfo = Tool("pdfinfo " + env.Root + "saved-pdf.pdf | tr -s ' '");
  EXPECT_NE(pinfo.find("Pages: 1\n"), std::string::npos) << pinfo;
  EXPECT_NE(pinfo.find("Page size: 43.2 x 32.4 pts"), std::string::npos) << pinfo;

  // Print Target: the same page alone, the others named.
  const std::string printed = env.Root + "printed.pdf";
  {
    TPrintToFile printer(form, printed);
    form.PrintTarget();
    ASSERT_EQ(printer.Messages.size(), 1u);
    EXPECT_EQ(printer.Messages[0], "These pages were not printed:\npage 2: page 1 of " + cut +
                                       ", which has no image that could be read\npage 3: page 1 of " + big +
                                       ", which has no image that could be read");
  }
  std::vector<TPdfPageSize> sheets;
  ASSERT_TRUE(PdfPages(printed, sheets));
  EXPECT_EQ(sheets.size(), 1u);
}

// A scanned page at 25 dpi kept in memory, shown after a CMYK TIFF page at
// 300 dpi and annotated: its page file and the saved PDF keep 25 dpi and RGB.
TEST(TargetIntegrity, EditedPagesKeepTheirOwnResolutionAndColourSpace) {
  REQUIRE_TOOL("tiffinfo");
  REQUIRE_TOOL("pdfinfo");
  REQUIRE_TOOL("convert");
  TAppTestEnv env;
  PxFormatsInitialize();
  const std::string cmyk = env.Root + "cmyk.tif";
  int status = 0;
  Tool("convert -size 100x100 xc:red -colorspace CMYK -density 300 -units PixelsPerInch " + cmyk, &status);
  ASSERT_EQ(status, 0);
  ASSERT_NE(Tool("tiffinfo " + cmyk).find("separated"), std::string::npos);
  TBoxes boxes;
  TForm1 form;
  boxes.Texts.clear();  // the start-up may miss Ghostscript (no PDF previews here)
  TImagoMView* T = form.ImagoMView2;
  AppendMemoryPage(T, 60, 80, 25, 0xFFFFFF);
  AppendFilePage(T, cmyk, 100, 100, 300);
  form.ImageSelect(T, 1);
  ASSERT_EQ(form.PageImageWidth(), 100);
  form.ImageSelect(T, 0);
  ASSERT_EQ(form.PageImageWidth(), 60);
  AddBox(form.ImagoVect1, {10, 10, 40, 40}, 0x0000FF, 2);
  form.ImagoVect1VectorialChanged();
  form.ImageSelect(T, 1);  // the edited page is written to its page file
  const std::string page = T->GetImageFileName(0);
  ASSERT_FALSE(page.empty());
  const std::string info = Tool("tiffinfo " + page, &status);
  EXPECT_EQ(status, 0) << info;
  EXPECT_NE(info.find("Resolution: 25, 25 pixels/inch"), std::string::npos) << info;
  EXPECT_NE(info.find("Photometric Interpretation: RGB color"), std::string::npos) << info;
  EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << info;

  SaveTarget(form, env.Root + "target", 1);
  EXPECT_TRUE(boxes.Texts.empty()) << boxes.Texts[0];
  const std::string pinfo = Tool("pdfinfo -f 1 -l 2 " + env.Root + "target.pdf | tr -s ' '");
  EXPECT_NE(pinfo.find("Page 1 size: 172.8 x 230.4 pts"), std::string::npos) << pinfo;
  EXPECT_NE(pinfo.find("Page 2 size: 24 x 24 pts"), std::string::npos) << pinfo;
}

// Two pages whose annotation is in their record, turned right together:
// Save Target and Print Target put the box at the same place of each page
// (as fractions of the page; the print is stretched over the sheet).
TEST(TargetIntegrity, PrintedAnnotationsEqualSavedOnesAfterARotation) {
  REQUIRE_TOOL("pdftoppm");
  TAppTestEnv env;
  PxFormatsInitialize();
  TBoxes boxes;
  TForm1 form;
  boxes.Texts.clear();  // the start-up may miss Ghostscript (no PDF previews here)
  TImagoMView* T = form.ImagoMView2;
  for (int k = 0; k < 2; ++k) {
    const int i = AppendMemoryPage(T, 200, 100, 100, 0xFFFFFF);
    TImagoVect objects;
    AddBox(&objects, {20 + 40 * k, 10, 80 + 40 * k, 40}, 0, 4);
    CopyObjectsFromVect(T->GetMIO()->GetParams(i)->GetImagingAnnot(), &objects);
  }
  form.ImageSelect(T, 0);
  form.SelectAllKey();
  form.RotatePages(270);
  ASSERT_EQ(form.PageImageWidth(), 100);
  SaveTarget(form, env.Root + "turned", 1);
  ASSERT_TRUE(boxes.Texts.empty()) << boxes.Texts[0];
  const std::string printed = env.Root + "printed.pdf";
  {
    TPrintToFile printer(form, printed);
    form.RegForm->PrintAnnotations = true;
    form.RegForm->PrintPageSize = 2;  // stretched over the sheet
    form.RegForm->PrintLeft = form.RegForm->PrintTop = form.RegForm->PrintRight = form.RegForm->PrintBottom = 0;
    form.PrintTarget();
    EXPECT_TRUE(printer.Messages.empty()) << printer.Messages[0];
  }
  for (int page = 1; page <= 2; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    TInkBox saved, paper;
    ASSERT_TRUE(PdfInkBox(env.Root + "turned.pdf", page, 72, saved));
    ASSERT_TRUE(PdfInkBox(printed, page, 40, paper));
    const double s[4] = {double(saved.Left) / saved.RasterW, double(saved.Top) / saved.RasterH,
                         double(saved.Right) / saved.RasterW, double(saved.Bottom) / saved.RasterH};
    const double p[4] = {double(paper.Left) / paper.RasterW, double(paper.Top) / paper.RasterH,
                         double(paper.Right) / paper.RasterW, double(paper.Bottom) / paper.RasterH};
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(p[k], s[k], 0.03) << "edge " << k;
  }
}

// A page turned by 3 degrees with a blue mark, annotated with a red frame
// around the mark, deskewed: in the saved PDF (1 pixel = 1 point) the frame
// is still centred on the mark of the written page, within 2 pixels.
TEST(TargetIntegrity, DeskewedAnnotationsStayOnTheirContent) {
  REQUIRE_TOOL("pdftoppm");
  REQUIRE_TOOL("convert");
  TAppTestEnv env;
  PxFormatsInitialize();
  std::string drawing;
  for (int r = 0; r < 14; ++r)
    for (int x = 40; x < 420;) {
      const int w = (x * 7 + r * 13) % 40 + 20, y = 40 + r * 30;
      drawing += " rectangle " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(x + w) + "," +
                 std::to_string(y + 12);
      x += w + 10;
    }
  const std::string turned = env.Root + "turned.tif";
  int status = 0;
  Tool("convert -size 460x520 xc:white -fill black -draw '" + drawing +
           "' -fill blue -draw 'rectangle 330,470 350,490' -background white -rotate 3 +repage -density 72 -units "
           "PixelsPerInch -type TrueColor -depth 8 " + turned + " && convert " + turned + " " + turned + ".ppm",
       &status);
  ASSERT_EQ(status, 0);
  TRaster before;
  double mx = 0, my = 0;
  ASSERT_TRUE(before.Read(turned + ".ppm"));
  ASSERT_TRUE(before.Centre(2, mx, my));

  TBoxes boxes;
  TForm1 form;
  boxes.Texts.clear();  // the start-up may miss Ghostscript (no PDF previews here)
  TImagoMView* T = form.ImagoMView2;
  AppendFilePage(T, turned, before.W, before.H, 72);
  form.ImageSelect(T, 0);
  ASSERT_EQ(form.PageImageWidth(), before.W);
  const int cx = int(std::lround(mx)), cy = int(std::lround(my));
  AddBox(form.ImagoVect1, {cx - 20, cy - 20, cx + 20, cy + 20}, 0x0000FF, 3);  // red (BGR)
  form.ImagoVect1VectorialChanged();
  T->SetSelectedIndex(0);
  form.PreEffect(1, 0);  // Deskew
  const std::string page = T->GetImageFileName(0);
  ASSERT_NE(page, turned);
  SaveTarget(form, env.Root + "straight", 1);
  ASSERT_TRUE(boxes.Texts.empty()) << boxes.Texts[0];

  Tool("convert " + page + " " + env.Root + "page.ppm && pdftoppm -r 72 -singlefile " + env.Root + "straight.pdf " +
           env.Root + "saved",
       &status);
  ASSERT_EQ(status, 0);
  TRaster written, saved;
  ASSERT_TRUE(written.Read(env.Root + "page.ppm"));
  ASSERT_TRUE(saved.Read(env.Root + "saved.ppm"));
  EXPECT_LT(written.W, before.W) << "the page was turned and cut";
  EXPECT_EQ(saved.W, written.W);
  double markX = 0, markY = 0, frameX = 0, frameY = 0;
  ASSERT_TRUE(written.Centre(2, markX, markY));
  ASSERT_TRUE(saved.Centre(0, frameX, frameY));
  EXPECT_NEAR(frameX, markX, 2.0);
  EXPECT_NEAR(frameY, markY, 2.0);
}

// Files: Save Image over the file a Target page reads from; Save Target and
// Save Image as PDF onto symbolic links; links planted under the next
// page-file names while a page is written back and turned.
TEST(TargetIntegrity, SavesKeepTargetSourcesLinksAndPageFiles) {
  REQUIRE_TOOL("tiffinfo");
  REQUIRE_TOOL("qpdf");
  REQUIRE_TOOL("pdfinfo");
  TAppTestEnv env;
  PxFormatsInitialize();
  TBoxes boxes;
  TForm1 form;
  boxes.Texts.clear();  // the start-up may miss Ghostscript (no PDF previews here)
  TImagoMView* T = form.ImagoMView2;
  // Page 1 reads from source.tif (90 x 60); page 2 is kept in memory (70 x 50).
  const std::string source = env.Root + "source.tif";
  {
    TImagoVect v;
    Fill(*v.GetImageBitmap(), 90, 60, 0x204060);
    v.GetImageIO()->Params().SetDpiX(100);
    v.GetImageIO()->Params().SetDpiY(100);
    v.GetImageIO()->SaveToFile(source);
  }
  ASSERT_NE(Tool("tiffinfo " + source).find("Image Width: 90 "), std::string::npos);
  AppendFilePage(T, source, 90, 60, 100);
  AppendMemoryPage(T, 70, 50, 100, 0x804020);

  // Save Image of page 2 over source.tif: the file changes, page 1 does not.
  form.ImageSelect(T, 1);
  form.SaveImageNameHook = [&source] { return source; };
  form.SaveSingleImage1Click();
  EXPECT_TRUE(boxes.Texts.empty()) << boxes.Texts[0];
  EXPECT_NE(Tool("tiffinfo " + source).find("Image Width: 70 "), std::string::npos) << "Save Image wrote the file";
  SaveTarget(form, env.Root + "both", 2);
  const std::string info = Tool("tiffinfo " + env.Root + "both.tif");
  EXPECT_EQ(Occurrences(info, "TIFF Directory"), 2) << info;
  const size_t first = info.find("Image Width: ");
  ASSERT_NE(first, std::string::npos) << info;
  EXPECT_EQ(info.compare(first, 16, "Image Width: 90 "), 0) << info;

  // PDF saves onto links: the links stay, the files they lead to are written.
  const std::string real = env.Root + "real.pdf", real1 = env.Root + "real1.pdf";
  WriteFileBytes(real, {'o', 'l', 'd'});
  ASSERT_EQ(::symlink(real.c_str(), (env.Root + "link.pdf").c_str()), 0);
  ASSERT_EQ(::symlink(real1.c_str(), (env.Root + "link1.pdf").c_str()), 0);
  SaveTarget(form, env.Root + "link", 1);
  form.SaveImageNameHook = [&env] { return env.Root + "link1.pdf"; };
  form.SaveSingleImage1Click();
  EXPECT_TRUE(boxes.Texts.empty()) << boxes.Texts[0];
  int status = 0;
  for (const std::string& name : {std::string("link"), std::string("link1")}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsLink(env.Root + name + ".pdf"));
    const std::string target = env.Root + (name == "link" ? "real.pdf" : "real1.pdf");
    const std::string check = Tool("qpdf --check " + target, &status);
    EXPECT_EQ(status, 0) << check;
    const std::string pages = Tool("pdfinfo " + target + " | tr -s ' '");
    EXPECT_NE(pages.find(name == "link" ? "Pages: 2\n" : "Pages: 1\n"), std::string::npos) << pages;
  }

  // Links planted under the next page-file names: a page written back after
  // an edit and a turned page go to files of their own; the victim stays.
  const std::string victim = env.Root + "victim.txt";
  WriteFileBytes(victim, {'k', 'e', 'e', 'p'});
  const int next = std::stoi(TempFileCounter());
  for (int k = 1; k <= 20; ++k) {
    const std::string name = GetTempDirectory() + "QuilletTmp" + std::to_string(next + k) + ".tif";
    ASSERT_EQ(::symlink(victim.c_str(), name.c_str()), 0) << name;
  }
  form.ImageSelect(T, 0);
  AddBox(form.ImagoVect1, {5, 5, 30, 30}, 0, 2);
  form.ImagoVect1VectorialChanged();
  form.ImageSelect(T, 1);  // page 1 written back
  T->SetSelectedIndex(1);
  form.RotatePages(270);  // page 2 turned
  EXPECT_TRUE(boxes.Texts.empty()) << boxes.Texts[0];
  EXPECT_EQ(ReadAllBytes(victim), (std::vector<unsigned char>{'k', 'e', 'e', 'p'}));
  for (int i = 0; i < 2; ++i) {
    const std::string file = T->GetImageFileName(i);
    SCOPED_TRACE(file);
    EXPECT_EQ(file.rfind(GetTempDirectory() + "QuilletTmp", 0), 0u);
    EXPECT_FALSE(IsLink(file));
    Tool("tiffinfo " + file, &status);
    EXPECT_EQ(status, 0);
  }
  for (int k = 1; k <= 20; ++k) ::unlink((GetTempDirectory() + "QuilletTmp" + std::to_string(next + k) + ".tif").c_str());
}
