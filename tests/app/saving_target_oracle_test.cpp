// Save Target to File from the main window to the end: a mixed Target saved
// as one multi-page TIFF and as one PDF through the menu road, judged by
// libtiff-tools, qpdf and poppler; the heap after many PDF saves; and the
// single-page rule that dithers a many-coloured page asked to be 1-bit.
#include <gtest/gtest.h>

#include <malloc.h>

#include <QMainWindow>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/ImageQual.h"
#include "app/MainForm.h"
#include "app/QuilletUtils.h"
#include "app/RegForm.h"
#include "app/TargetSaving.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoMView.h"
#include "imaging/views/ImagoVect.h"
#include "pdf/PdfFacade.h"
#include "tests/app/AppTestEnv.h"
#include "tests/common/TestUtil.h"

#ifdef __SANITIZE_ADDRESS__
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Runs a tool; its stdout and stderr together.
std::string Shell(const std::string& cmd, int* status = nullptr) {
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

// Bytes the heap holds for live blocks (freed blocks waiting in the address
// sanitizer's quarantine do not count).
int64_t LiveHeapBytes() {
#ifdef __SANITIZE_ADDRESS__
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 m = ::mallinfo2();
  return static_cast<int64_t>(m.uordblks + m.hblkhd);
#endif
}

// Pages: 0 black text on white, 1 gray ramp, 2 colour noise (incompressible,
// so a PDF document kept after its save would show in the heap).
std::unique_ptr<TPxBitmap> Page(int kind, int w, int h, uint32_t seed = 1) {
  auto b = std::make_unique<TPxBitmap>();
  b->Allocate(w, h, px24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->ScanLine(y);
    for (int x = 0; x < w; ++x) {
      uint8_t v[3];
      if (kind == 0) {
        v[0] = v[1] = v[2] = (x / 3 + y / 5) % 4 == 0 ? 0 : 255;
      } else if (kind == 1) {
        v[0] = v[1] = v[2] = static_cast<uint8_t>(x * 255 / (w - 1));
      } else {
        for (uint8_t& c : v) {
          seed = seed * 1664525u + 1013904223u;
          c = static_cast<uint8_t>(seed >> 24);
        }
      }
      std::copy(v, v + 3, row + 3 * x);
    }
  }
  return b;
}

TImagoMView* Target(QWidget* parent, const std::vector<int>& kinds, int w, int h) {
  auto* grid = new TImagoMView(parent);
  grid->ThreadPoolSize = 0;
  for (size_t k = 0; k < kinds.size(); ++k) {
    const int i = grid->AppendImage();
    auto b = Page(kinds[k], w + static_cast<int>(k), h, static_cast<uint32_t>(k + 1));
    grid->StoreImage(i, b.get());
    grid->GetMIO()->GetParams(i)->SetDpiX(200);
    grid->GetMIO()->GetParams(i)->SetDpiY(200);
  }
  return grid;
}

}  // namespace

TEST(SaveTargetEndToEnd, MultiPageTiffAndPdfOpenInOtherTools) {
  TAppTestEnv env;
  PxFormatsInitialize();
  // The window's start-up may miss Ghostscript (no PDF previews here); from
  // the first save on no error may show.
  bool saving = false;
  SetErrorBoxSink([&saving](const std::string& t) {
    if (saving) ADD_FAILURE() << "error box: " << t;
  });
  TForm1 form;
  saving = true;
  form.InstallSaving(Target(&form, {0, 1, 2}, 120, 90));
  for (const int filter : {2, 1}) {
    const std::string name = env.Root + (filter == 2 ? "target" : "target-pdf");
    form.TargetChanged = true;
    form.OutputSaveDialog->ExecuteHook = [&](TOutputSaveDialog& d) {
      d.FileName = name;
      d.FilterIndex = filter;
      return true;
    };
    form.SavetofileClick();
    EXPECT_FALSE(form.TargetChanged);
    EXPECT_TRUE(form.SaveTargetCompleted);
  }
  SetErrorBoxSink(nullptr);

  // The TIFF: three directories in Target order, each with its class's depth
  // and compression and the page's resolution; libtiff reads every strip.
  const std::string tif = env.Root + "target.tif";
  int status = 0;
  const std::string info = Shell("tiffinfo -D " + tif, &status);
  EXPECT_EQ(status, 0) << info;
  EXPECT_EQ(Occurrences(info, "TIFF Directory"), 3) << info;
  EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
  EXPECT_EQ(info.find("Error"), std::string::npos) << info;
  EXPECT_EQ(Occurrences(info, "Resolution: 200, 200 pixels/inch"), 3) << info;
  const size_t g4 = info.find("CCITT Group 4");
  const size_t width121 = info.find("Image Width: 121 ");
  const size_t width122 = info.find("Image Width: 122 ");
  ASSERT_NE(g4, std::string::npos) << info;
  ASSERT_NE(width121, std::string::npos) << info;
  ASSERT_NE(width122, std::string::npos) << info;
  EXPECT_LT(g4, width121) << "the black-and-white page comes first";
  EXPECT_LT(width121, width122);
  EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << "the colour page stays colour";
  const std::string dump = Shell("tiffdump " + tif, &status);
  EXPECT_EQ(status, 0) << dump;
  EXPECT_EQ(Occurrences(dump, "Directory "), 3) << dump;
  Shell("tiffcp -c none " + tif + " " + tif + ".plain.tif", &status);
  EXPECT_EQ(status, 0);

  // The PDF: qpdf finds nothing wrong; three pages of 120 x 90 px at 200 dpi.
  const std::string pdf = env.Root + "target-pdf.pdf";
  const std::string check = Shell("qpdf --check " + pdf, &status);
  EXPECT_EQ(status, 0) << check;
  // Runs of blanks made one.
  const std::string pinfo = Shell("pdfinfo -f 1 -l 3 " + pdf + " | tr -s ' '");
  EXPECT_NE(pinfo.find("Pages: 3\n"), std::string::npos) << pinfo;
  EXPECT_NE(pinfo.find("Page 1 size: 43.2 x 32.4 pts"), std::string::npos) << pinfo;
  const std::string list = Shell("pdfimages -list " + pdf);
  EXPECT_NE(list.find("ccitt"), std::string::npos) << list;
  // No temporary file is left beside the saves.
  const std::string files = Shell("ls -A " + env.Root);
  EXPECT_EQ(files.find(".part"), std::string::npos) << files;
  EXPECT_EQ(files.find("QuilletTmp"), std::string::npos) << files;
}

// Pages of one or two colours (solid green, yellow, red and blue) are saved
// black and white, dithered to 1 bit: the rule the save dialog states. The
// save names those pages (and not the black-and-white one, nor the gray
// one); tiffinfo and pdfimages find them written as 1-bit G4 pages.
TEST(SaveTargetEndToEnd, FewColourPagesAreNamedWhenMadeBlackAndWhite) {
  TAppTestEnv env;
  PxFormatsInitialize();
  std::vector<std::string> said;
  SetErrorBoxSink([&said](const std::string& t) { said.push_back(t); });
  TForm1 form;
  said.clear();
  const uint32_t green = 0x00A040, yellow = 0xFFFF00, red = 0xFF0000, blue = 0x0000FF;
  auto* grid = new TImagoMView(&form);
  grid->ThreadPoolSize = 0;
  // Pages: solid green, black text on white, yellow, a gray ramp, red and
  // blue halves.
  const std::vector<std::vector<uint32_t>> pages = {{green}, {}, {yellow}, {}, {red, blue}};
  for (size_t k = 0; k < pages.size(); ++k) {
    std::unique_ptr<TPxBitmap> b = k == 1 ? Page(0, 40, 30) : k == 3 ? Page(1, 40, 30) : std::make_unique<TPxBitmap>();
    if (!pages[k].empty()) {
      b->Allocate(40, 30, px24RGB);
      for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
          const uint32_t c = pages[k][size_t(x * int(pages[k].size()) / 40)];
          uint8_t* p = b->ScanLine(y) + 3 * x;
          p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16);
        }
    }
    const int i = grid->AppendImage();
    grid->StoreImage(i, b.get());
  }
  form.InstallSaving(grid);
  for (const int filter : {2, 1}) {
    const std::string name = env.Root + (filter == 2 ? "few" : "few-pdf");
    form.OutputSaveDialog->ExecuteHook = [&](TOutputSaveDialog& d) {
      d.FileName = name;
      d.FilterIndex = filter;
      return true;
    };
    said.clear();
    form.SavetofileClick();
    EXPECT_TRUE(form.SaveTargetCompleted);
    const std::string file = name + (filter == 2 ? ".tif" : ".pdf");
    ASSERT_EQ(said.size(), 1u) << (said.empty() ? "nothing said" : said[0]);
    EXPECT_EQ(said[0], file + ", pages 1, 3 and 5: pages of one or two colours are saved black and white: "
                              "the picture was made black and white.");
  }
  SetErrorBoxSink(nullptr);
  int status = 0;
  const std::string info = Shell("tiffinfo " + env.Root + "few.tif", &status);
  EXPECT_EQ(status, 0) << info;
  EXPECT_EQ(Occurrences(info, "TIFF Directory"), 5) << info;
  EXPECT_EQ(Occurrences(info, "CCITT Group 4"), 4) << "four pages black and white (one was already)\n" << info;
  // pdfimages: four 1-bit CCITT pages and the gray one.
  const std::string list = Shell("pdfimages -list " + env.Root + "few-pdf.pdf");
  EXPECT_EQ(Occurrences(list, "ccitt"), 4) << list;
}

TEST(SaveTargetEndToEnd, RepeatedPdfSavesDoNotGrowTheHeap) {
  TAppTestEnv env;
  PxFormatsInitialize();
  QMainWindow owner;
  std::function<void(bool&)> closeQuery;
  TRegForm reg(&owner, &closeQuery);
  TrEVEDododOVE pdf;
  auto* work = new TImagoVect(&owner);
  // Ten colour pages of about 43 KB each: a document kept per save would
  // add some 0.4 MB of page data every time, 7 MB over the saves below.
  TImagoMView* grid = Target(&owner, std::vector<int>(10, 2), 120, 120);
  TTargetSaving saver(reg, pdf, grid, work);
  const std::string file = env.Root + "again.pdf";
  ASSERT_TRUE(saver.MakePDF(file)) << saver.LastError;
  ASSERT_TRUE(saver.MakePDF(file)) << saver.LastError;
  const int64_t after2 = LiveHeapBytes();
  for (int n = 3; n <= 20; ++n) ASSERT_TRUE(saver.MakePDF(file)) << "save " << n << ": " << saver.LastError;
  const int64_t after20 = LiveHeapBytes();
  EXPECT_LT(after20 - after2, int64_t(2) << 20) << "the heap grew by " << (after20 - after2) << " bytes over 18 saves";
  int status = 0;
  Shell("qpdf --check " + file, &status);
  EXPECT_EQ(status, 0);
}

TEST(SaveSingleImage, ManyColouredPagesAskedToBeOneBitAreDitheredFirst) {
  PxFormatsInitialize();
  struct TCase {
    const char* Ext;
    int Bits, Samples;
    int Kind;  // 1 gray ramp, 0 two colours
    bool Dithered;
  };
  const TCase cases[] = {
      {".tif", 1, 1, 1, true},  {".tiff", 1, 1, 1, true}, {".gif", 1, 3, 1, true},  {".tif", 1, 3, 1, false},
      {".tif", 8, 1, 1, false}, {".png", 1, 1, 1, false}, {".tif", 1, 1, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Ext) + " bits " + std::to_string(c.Bits) + " kind " + std::to_string(c.Kind));
    auto page = Page(c.Kind, 64, 16);
    TPxIOParams p;
    p.BitsPerSample = c.Bits;
    p.SamplesPerPixel = c.Samples;
    EXPECT_EQ(DitherForOneBit(*page, p, c.Ext), c.Dithered);
    EXPECT_EQ(page->PixelFormat(), c.Dithered ? px1g : px24RGB);
    if (!c.Dithered) continue;
    // The ramp's middle columns mix black and white in every row band: a
    // threshold would make each column one colour.
    int mixedColumns = 0;
    for (int x = 16; x < 48; ++x) {
      int set = 0;
      for (int y = 0; y < 16; ++y) set += page->ScanLine(y)[x >> 3] >> (7 - (x & 7)) & 1;
      mixedColumns += set > 0 && set < 16;
    }
    EXPECT_GT(mixedColumns, 24);
  }
}
