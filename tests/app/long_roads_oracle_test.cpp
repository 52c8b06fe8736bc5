// The Target's long roads while the user changes the Target: Save Target as
// TIFF and as PDF, Email Target, Print Target and a scan, each with a page
// inserted, deleted, moved, rotated or marked, pages scanned, or a page's
// file replaced by another program while it runs. What the road wrote is the
// Target as it was when it began (a page whose file changed meanwhile is
// left out and named), and File > Exit asks "Do you want to save the Target
// images?" whenever the Target holds what no file has. Also: a damaged page
// kept from a damaged file is left out of saves, e-mail and print and named
// by its file and page; a file Save Image replaces while a save runs gives
// the save the page it began with; a scan that ends while the pages of a
// file come in leaves those pages whole. Driven through the main window's
// handlers with the event loop turning; the files are judged by tiffinfo,
// pdfinfo and pdfimages.
#include <gtest/gtest.h>

#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/MainForm.h"
#include "app/MainPrinting.h"
#include "app/MainScanning.h"
#include "app/PrnForm2.h"
#include "app/QuilletUtils.h"
#include "app/RegForm.h"
#include "app/SmallForms.h"
#include "app/ViewSeams.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/io/PxTwain.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoMView.h"
#include "imaging/views/ImagoVect.h"
#include "platform/gui/Printers.h"
#include "platform/scan/ScanDevice.h"
#include "tests/app/AppTestEnv.h"
#include "tests/app/ScanTestUtil.h"
#include "tests/app/TestPdf.h"
#include "tests/common/TestUtil.h"
#include "tests/gui/PrintJudge.h"

namespace {

bool Exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

// A page of w x 40 pixels at 72 dpi held in memory, as a scan or a drop
// leaves it: one gray level.
void AddMemoryPage(TForm1& form, TImagoMView* g, int w, int level, const std::string& caption) {
  const int at = g->AppendImage();
  TPxBitmap b;
  b.Allocate(w, 40, px24RGB);
  for (int y = 0; y < 40; ++y) std::fill(b.ScanLine(y), b.ScanLine(y) + 3 * w, static_cast<uint8_t>(level));
  const TPxStoreType st = g->StoreType;
  g->StoreType = pxtNormal;
  g->StoreImage(at, &b);
  g->StoreType = st;
  g->GetMIO()->GetParams(at)->Assign(TPxIOParams());
  g->GetMIO()->GetParams(at)->SetDpiX(72);
  g->GetMIO()->GetParams(at)->SetDpiY(72);
  form.SetItemTexts(g, at, caption, "");
}

// A gray PNG of w x 40 pixels at 72 dpi (ImageMagick).
bool GrayPng(const std::string& path, int w, int level) {
  return RunCommand("convert -size " + std::to_string(w) + "x40 'xc:gray(" + std::to_string(level) +
                    ")' -density 72 -units PixelsPerInch -type Grayscale " + ShellQuote(path) + " >/dev/null 2>&1") ==
         0;
}

std::vector<int> TiffWidths(const std::string& tif) {
  std::string out;
  RunCommand("tiffinfo " + ShellQuote(tif) + " 2>&1", &out);
  std::vector<int> w;
  for (size_t at = out.find("Image Width: "); at != std::string::npos; at = out.find("Image Width: ", at + 1))
    w.push_back(std::atoi(out.c_str() + at + 13));
  return w;
}

std::vector<int> PdfWidths(const std::string& pdf) {
  std::vector<int> w;
  for (const TPdfImage& i : PdfImages(pdf)) w.push_back(i.Width);
  return w;
}

int PdfPageCount(const std::string& pdf) {
  std::string out;
  RunCommand("pdfinfo " + ShellQuote(pdf) + " 2>&1", &out);
  const size_t at = out.find("Pages:");
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 6);
}

// The user opens item i of a grid.
void Open(TForm1& form, TImagoMView* g, int i) {
  g->DeselectAll();
  g->SetSelectedIndex(i);
  form.ImageSelect(g, i);
}

// A black box drawn on the page being edited.
void Mark(TForm1& form) {
  TImagoVect* v = form.ImagoVect1;
  const int h = v->AddNewObject();
  v->SetObjKind(h, vokBox);
  v->SetObjRect(h, TRect{5, 5, 15, 15});
  v->SetObjPenColor(h, 0);
  v->SetObjBrushColor(h, 0);
  v->SetObjBrushStyle(h, bsSolid);
  ++form.EditCount;
}

// The window with a mail program that takes any attachment, a printer that
// writes a PDF file, SANE's frontend-tester as the scanner and the Copy All
// answer for multi-page files.
struct TWindow {
  TAppTestEnv Env;
  TBoxes Boxes;
  std::unique_ptr<TForm1> Form;
  std::vector<std::string> PrintMessages;
  std::string Printed;
  std::string OldPath;
  TWindow() {
    PxFormatsInitialize();
    const std::string bin = Env.Root + "bin";
    ::mkdir(bin.c_str(), 0700);
    std::ofstream(bin + "/quillet-test-mailer") << "#!/bin/sh\nexit 0\n";
    ::chmod((bin + "/quillet-test-mailer").c_str(), 0700);
    OldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (bin + ":" + OldPath).c_str(), 1);
    SetMailProgram("quillet-test-mailer");
    ScanShutdown();
    setenv("SANE_CONFIG_DIR", QUILLET_SOURCE_DIR "/tests/sane/pattern", 1);
    Form = std::make_unique<TForm1>();
    Form->resize(1100, 700);
    Form->show();
    Form->FormActivate();
    Form->AskCopyPages = [](const std::string&) { return 0; };
    SetFeederScan(*Form->RegForm, "test:0", 25, ColourEntry(TWPT_RGB));
    Form->PrintRoad->ShowModal = [](TPrnForm2&) { return true; };
    Form->PrintRoad->ShowMessage = [this](const std::string& m) { PrintMessages.push_back(m); };
    Form->PrintRoad->SelectPrinter = false;
    Printed = Env.Root + "printed.pdf";
    TPaperSize letter;
    PaperSizeByName("letter", letter);
    Printer()->SetPdfFile(Printed, letter, 100, 0);
  }
  ~TWindow() {
    Printer()->SetPdfFile("", TPaperSize{}, 0, 0);
    SetMailProgram("xdg-email");
    setenv("PATH", OldPath.c_str(), 1);
  }
  // The error boxes beyond the start-up's word on Ghostscript.
  std::vector<std::string> Errors() const {
    std::vector<std::string> r;
    for (const std::string& t : Boxes.Texts)
      if (t != "Problem Loading GhostScript. Please re-install Quillet.") r.push_back(t);
    return r;
  }
  // Whether File > Exit asks to save the Target (answered Cancel: the
  // window stays).
  bool ExitAsks() {
    int asked = 0;
    Form->MessageDialog1.OnShown = [&](QDialog* d) {
      if (Form->MessageDialog1.Text == "Do you want to save the Target images?") ++asked;
      d->done(mrCancel);
    };
    bool canClose = true;
    Form->FormCloseQuery(canClose);
    Form->MessageDialog1.OnShown = nullptr;
    return asked > 0;
  }
};

// Save Target to File through its dialog, answered here.
bool SaveTarget(TForm1& form, const std::string& path) {
  const bool pdf = path.size() > 4 && path.compare(path.size() - 4, 4, ".pdf") == 0;
  form.OutputSaveDialog->ExecuteHook = [&](TOutputSaveDialog& d) {
    d.FileName = path;
    d.FilterIndex = pdf ? 1 : 2;
    return true;
  };
  form.SavetofileClick();
  return form.SaveTargetCompleted && Exists(path);
}

enum TRoadKind { rdSaveTiff, rdSavePdf, rdEmail, rdPrint, rdScan };
enum TChange { chNone, chInsert, chDelete, chMove, chRotate, chMark, chScan, chReplace };

const char* RoadName(TRoadKind r) {
  static const char* names[] = {"Save Target as TIFF", "Save Target as PDF", "Email Target", "Print Target", "scan"};
  return names[r];
}

const char* ChangeName(TChange c) {
  static const char* names[] = {"nothing",     "a page inserted", "a page deleted", "a page moved",
                                "a page rotated", "a page marked",  "pages scanned",  "a page's file replaced"};
  return names[c];
}

}  // namespace

// The table: each long road with each change made once the road is under
// way. The Target: three pages held in memory (50, 51 and 53 pixels wide)
// and, third, a page read from a PNG (52 wide); the Source holds a 60-wide
// PNG to insert, and a 90-wide PNG replaces the Target's PNG for
// "a page's file replaced".
TEST(LongRoads, WhatTheRoadWritesAndWhetherExitAsksWhateverChangesMeanwhile) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("tiffinfo");
  REQUIRE_TOOL("pdfinfo");
  REQUIRE_TOOL("pdfimages");
  REQUIRE_TOOL("scanimage");
  const std::vector<int> start = {50, 51, 52, 53};
  for (TRoadKind road : {rdSaveTiff, rdSavePdf, rdEmail, rdPrint, rdScan})
    for (TChange change : {chNone, chInsert, chDelete, chMove, chRotate, chMark, chScan, chReplace}) {
      if (road == rdScan && change == chScan) continue;  // one scan at a time
      SCOPED_TRACE(std::string(RoadName(road)) + " with " + ChangeName(change));
      TWindow w;
      TForm1& form = *w.Form;
      TImagoMView* T = form.ImagoMView2;
      TImagoMView* S = form.ImagoMView1;
      const std::string page3 = w.Env.Root + "home/page3.png", other = w.Env.Root + "other.png";
      const std::string inserted = w.Env.Root + "home/inserted.png";
      ASSERT_TRUE(GrayPng(page3, 52, 140));
      ASSERT_TRUE(GrayPng(other, 90, 200));
      ASSERT_TRUE(GrayPng(inserted, 60, 180));
      AddMemoryPage(form, T, 50, 100, "p1");
      AddMemoryPage(form, T, 51, 120, "p2");
      AppendGridItem(T, {page3, page3 + "_1", "page3.png", 52, 40, 1, 8, 72, 72});
      AddMemoryPage(form, T, 53, 160, "p4");
      AppendGridItem(S, {inserted, inserted + "_1", "inserted.png", 60, 40, 1, 8, 72, 72});
      form.TargetChanged = true;  // the pages came in by drops and scans
      form.SaveTargetCompleted = true;
      const int scannedBefore = T->ImageCount();

      // The user's change, made once the road is under way: a save or an
      // e-mail shows its wait window, a print runs, a scan has brought its
      // first page.
      bool changed = false;
      TEveryTurn user([&] {
        const bool running =
            form.RoadsRunning() > 0 &&
            (road == rdPrint ? true
             : road == rdScan ? T->ImageCount() > scannedBefore
                              : form.SaveWaitForm && form.SaveWaitForm->isVisible());
        if (!running) return false;
        switch (change) {
          case chNone: break;
          case chInsert:
            S->DeselectAll();
            S->SetSelectedIndex(0);
            form.ImagoMView2DragDrop(S, T->ImageCount());
            break;
          case chDelete:
            T->DeselectAll();
            T->SetSelectedIndex(0);
            form.DeleteKey2();
            break;
          case chMove:
            T->DeselectAll();
            T->SetSelectedIndex(3);
            form.ImagoMView2DragDrop(T, 0);
            break;
          case chRotate:
            Open(form, T, 1);
            form.RotatePages(90);
            break;
          case chMark:
            // Marked, then another page opened: the mark goes into the item.
            Open(form, T, 0);
            Mark(form);
            Open(form, T, 1);
            break;
          case chScan: form.AcquirePages(); break;
          case chReplace: EXPECT_EQ(std::rename(other.c_str(), page3.c_str()), 0); break;
        }
        changed = true;
        return true;
      });

      // The road; what it wrote.
      std::vector<int> written;
      std::string file;
      bool asksAfterScan = false;
      switch (road) {
        case rdSaveTiff:
          file = w.Env.Root + "t.tif";
          ASSERT_TRUE(SaveTarget(form, file));
          written = TiffWidths(file);
          break;
        case rdSavePdf:
          file = w.Env.Root + "t.pdf";
          ASSERT_TRUE(SaveTarget(form, file));
          written = PdfWidths(file);
          break;
        case rdEmail:
          form.EmailClick();
          file = form.LastEmailAttachment;
          ASSERT_TRUE(Exists(file));
          written = PdfWidths(file);
          break;
        case rdPrint:
          form.PrintTarget();
          file = w.Printed;
          written = PdfWidths(file);
          break;
        case rdScan:
          form.AcquirePages();
          asksAfterScan = w.ExitAsks();
          // The Target as the scan left it, saved.
          file = w.Env.Root + "scanned.tif";
          ASSERT_TRUE(SaveTarget(form, file));
          written = TiffWidths(file);
          break;
      }
      ASSERT_TRUE(changed) << "the road let no message run";

      if (road == rdScan) {
        // The ten scanned pages and the Target's own with the change, in
        // some order; the scan added pages, so Exit asks.
        ASSERT_EQ(written.size(), 14u + (change == chInsert) - (change == chDelete));
        std::vector<int> own = start;
        if (change == chInsert) own.push_back(60);
        if (change == chDelete) own.erase(own.begin());
        if (change == chRotate) own[1] = 40;
        if (change == chReplace) own[2] = 90;
        std::vector<int> rest = written;
        for (int v : own) {
          const auto at = std::find(rest.begin(), rest.end(), v);
          ASSERT_NE(at, rest.end()) << "no page " << v << " wide";
          rest.erase(at);
        }
        ASSERT_EQ(rest.size(), 10u);
        EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [&](int v) { return v == rest[0] && v > 60; }));
        EXPECT_TRUE(asksAfterScan);
        EXPECT_TRUE(w.Errors().empty()) << w.Errors()[0];
        continue;
      }

      // The Target as it was when the road began; a page whose file was
      // replaced meanwhile is left out and named by its file and page.
      std::vector<int> expected = start;
      if (change == chReplace) expected.erase(expected.begin() + 2);
      EXPECT_EQ(written, expected) << file;
      if (road != rdSaveTiff) {
        EXPECT_EQ(PdfPageCount(file), int(expected.size())) << file;
      }
      const std::string named = "page 3: page 1 of " + page3 + ", whose file " + page3 +
                                " was changed by another program meanwhile";
      std::vector<std::string> said = road == rdPrint ? w.PrintMessages : w.Errors();
      if (change == chReplace) {
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find(named), std::string::npos) << said[0];
        if (road != rdPrint) {
          EXPECT_NE(said[0].find("were left out of " + file + ":\n"), std::string::npos) << said[0];
        }
      } else {
        EXPECT_TRUE(said.empty()) << said[0];
      }
      // Exit asks unless the road wrote the Target that is there now.
      const bool clears = road != rdPrint && change == chNone;
      EXPECT_EQ(w.ExitAsks(), !clears);
    }
}

namespace {

// An LZW TIFF of 100 x 100 gray pages (one, or two: dark, then light), one
// strip a page, whose last page's strip is overwritten with 0xFF bytes: its
// rows cannot be decoded. False when the file could not be made.
bool DamagedTiff(const std::string& path, int pages = 2) {
  if (RunCommand("convert" + std::string(pages == 2 ? " -size 100x100 'xc:gray(60)'" : "") +
                 " -size 100x100 'xc:gray(200)' -depth 8 -type Grayscale -compress lzw -define tiff:rows-per-strip=100 " +
                 ShellQuote(path) + " >/dev/null 2>&1") != 0)
    return false;
  // The last directory's strip: its offset and byte count from tiffinfo.
  std::string info;
  RunCommand("tiffinfo -s " + ShellQuote(path) + " 2>&1", &info);
  const size_t last = info.rfind("TIFF Directory at offset");
  const size_t strip = last == std::string::npos ? last : info.find("0: [", last);
  if (strip == std::string::npos) return false;
  long offset = 0, bytes = 0;
  if (std::sscanf(info.c_str() + strip, "0: [%ld, %ld]", &offset, &bytes) != 2 || bytes < 4) return false;
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(offset);
  f << std::string(static_cast<size_t>(bytes), '\xff');
  return static_cast<bool>(f);
}

}  // namespace

// A damaged page kept from a damaged TIFF (Copy All says what of it is
// missing) is left out of Save Target as TIFF and PDF, Email Target and
// Print Target, and each names it by file and page; the Target stays
// changed.
TEST(LongRoads, ADamagedPageKeptFromADamagedFileIsLeftOutAndNamedByFileAndPage) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("tiffinfo");
  REQUIRE_TOOL("pdfinfo");
  REQUIRE_TOOL("pdfimages");
  TWindow w;
  TForm1& form = *w.Form;
  TImagoMView* T = form.ImagoMView2;
  TImagoMView* S = form.ImagoMView1;
  const std::string dir = w.Env.Root + "home/docs/";
  ::mkdir(dir.c_str(), 0700);
  const std::string bad = dir + "bad2.tif", one = dir + "bad1.tif";
  ASSERT_TRUE(DamagedTiff(bad));
  ASSERT_TRUE(DamagedTiff(one, 1));
  form.SelectFolder(dir);
  ASSERT_TRUE(PumpUntil([&] { return form.ShownFolder == dir && !form.FolderListing && !form.FirstPagePending(); }));
  ASSERT_EQ(S->ImageCount(), 2);
  const int badItem = S->GetImageFileName(0) == bad ? 0 : 1;
  S->DeselectAll();
  S->SetSelectedIndex(badItem);
  form.ImagoMView2DragDrop(S, 0);
  ASSERT_EQ(T->ImageCount(), 2);
  ASSERT_EQ(w.Errors().size(), 1u);
  EXPECT_NE(w.Errors()[0].find("The file " + bad + " is damaged"), std::string::npos) << w.Errors()[0];
  EXPECT_NE(w.Errors()[0].find("2 pages were kept"), std::string::npos) << w.Errors()[0];
  w.Boxes.Texts.clear();

  const std::string named = "page 2: page 2 of " + bad + ", which is damaged (damaged page 2";
  for (const char* name : {"saved.tif", "saved.pdf"}) {
    SCOPED_TRACE(name);
    const std::string path = w.Env.Root + name;
    form.TargetChanged = true;
    ASSERT_TRUE(SaveTarget(form, path));
    if (path.back() == 'f' && path[path.size() - 2] == 'i') {
      EXPECT_EQ(TiffWidths(path).size(), 1u);
    } else {
      EXPECT_EQ(PdfPageCount(path), 1);
    }
    ASSERT_EQ(w.Errors().size(), 1u);
    EXPECT_NE(w.Errors()[0].find("were left out of " + path + ":\n" + named), std::string::npos) << w.Errors()[0];
    EXPECT_TRUE(form.TargetChanged) << "page 2 is in no file";
    EXPECT_TRUE(w.ExitAsks());
    w.Boxes.Texts.clear();
  }
  form.TargetChanged = true;
  form.EmailClick();
  EXPECT_EQ(PdfPageCount(form.LastEmailAttachment), 1);
  ASSERT_EQ(w.Errors().size(), 1u);
  EXPECT_NE(w.Errors()[0].find(named), std::string::npos) << w.Errors()[0];
  EXPECT_TRUE(form.TargetChanged);
  form.PrintTarget();
  EXPECT_EQ(PdfPageCount(w.Printed), 1);
  ASSERT_EQ(w.PrintMessages.size(), 1u);
  EXPECT_NE(w.PrintMessages[0].find("These pages were not printed:\n" + named), std::string::npos)
      << w.PrintMessages[0];

  // Marked and kept in a page file, the damaged page is still the damaged
  // page.
  Open(form, T, 1);
  Mark(form);
  Open(form, T, 0);
  ASSERT_FALSE(T->GetImageFileName(1).empty()) << "the mark went into a page file";
  w.Boxes.Texts.clear();
  const std::string marked = w.Env.Root + "marked.tif";
  ASSERT_TRUE(SaveTarget(form, marked));
  EXPECT_EQ(TiffWidths(marked).size(), 1u);
  ASSERT_EQ(w.Errors().size(), 1u);
  EXPECT_NE(w.Errors()[0].find(named), std::string::npos) << w.Errors()[0];

  // A damaged page read from its file in the Source, marked there, dropped
  // into the Target and kept in a page file: still the damaged page.
  T->DeselectAll();
  T->SetSelectedIndex(1);
  form.DeleteKey2();
  ASSERT_EQ(T->ImageCount(), 1);
  Open(form, S, 1 - badItem);
  Mark(form);
  S->DeselectAll();
  S->SetSelectedIndex(1 - badItem);
  form.ImagoMView2DragDrop(S, 1);
  ASSERT_EQ(T->ImageCount(), 2);
  Open(form, T, 0);
  ASSERT_NE(T->GetImageFileName(1), one) << "the mark went into a page file";
  w.Boxes.Texts.clear();
  const std::string sourceMarked = w.Env.Root + "source-marked.pdf";
  ASSERT_TRUE(SaveTarget(form, sourceMarked));
  EXPECT_EQ(PdfPageCount(sourceMarked), 1);
  ASSERT_EQ(w.Errors().size(), 1u);
  EXPECT_NE(w.Errors()[0].find("page 2: page 1 of " + one + ", which is damaged ("), std::string::npos)
      << w.Errors()[0];
}

// Save Target runs; meanwhile the user shows another Source page (70 wide)
// and saves it with Save Image over the file a Target page reads (52 wide).
// The saved Target holds the page as it was when the save began, and the
// Target item still shows it.
TEST(LongRoads, AFileSaveImageReplacesDuringASaveGivesTheSaveThePageItBeganWith) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("tiffinfo");
  REQUIRE_TOOL("pdfimages");
  for (const char* name : {"saved.tif", "saved.pdf"}) {
    SCOPED_TRACE(name);
    TWindow w;
    TForm1& form = *w.Form;
    TImagoMView* T = form.ImagoMView2;
    TImagoMView* S = form.ImagoMView1;
    const std::string dir = w.Env.Root + "home/docs/";
    ::mkdir(dir.c_str(), 0700);
    const std::string s1 = dir + "s1.png", s3 = dir + "s3.png";
    ASSERT_TRUE(GrayPng(s1, 52, 140));
    ASSERT_TRUE(GrayPng(s3, 70, 90));
    form.SelectFolder(dir);
    ASSERT_TRUE(PumpUntil([&] { return form.ShownFolder == dir && !form.FolderListing && !form.FirstPagePending(); }));
    ASSERT_EQ(S->ImageCount(), 2);
    for (int k = 0; k < 6; ++k) AddMemoryPage(form, T, 40 + k, 100, "p" + std::to_string(k));
    S->DeselectAll();
    S->SetSelectedIndex(0);  // s1.png
    form.ImagoMView2DragDrop(S, 5);
    ASSERT_EQ(T->ImageCount(), 7);
    const int s3Index = S->GetImageFileName(0) == s1 ? 1 : 0;
    bool replaced = false;
    TEveryTurn user([&] {
      if (!(form.SaveWaitForm && form.SaveWaitForm->isVisible())) return false;
      Open(form, S, s3Index);
      form.SaveImageNameHook = [&] { return s1; };
      form.SaveSingleImage1Click();
      replaced = true;
      return true;
    });
    const std::string path = w.Env.Root + name;
    ASSERT_TRUE(SaveTarget(form, path));
    ASSERT_TRUE(replaced);
    const std::vector<int> expected = {40, 41, 42, 43, 44, 52, 45};
    EXPECT_EQ(std::string(name) == "saved.tif" ? TiffWidths(path) : PdfWidths(path), expected);
    // The Target item keeps its page: a second save writes it too.
    const std::string again = w.Env.Root + "again.tif";
    ASSERT_TRUE(SaveTarget(form, again));
    EXPECT_EQ(TiffWidths(again), expected);
    EXPECT_TRUE(w.Errors().empty()) << w.Errors()[0];
  }
}

// A scan started while the pages of a 6-page TIFF come into the Target (Copy
// All) ends before them: the pages that come in after it are whole pages,
// and the Target saves all of them at their size.
TEST(LongRoads, AScanThatEndsWhileAFilesPagesComeInLeavesThemWhole) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("tiffinfo");
  REQUIRE_TOOL("scanimage");
  TWindow w;
  TForm1& form = *w.Form;
  TImagoMView* T = form.ImagoMView2;
  TImagoMView* S = form.ImagoMView1;
  const std::string dir = w.Env.Root + "home/docs/";
  ::mkdir(dir.c_str(), 0700);
  const std::string six = dir + "six.tif";
  std::string cmd = "convert";
  for (int k = 0; k < 6; ++k) cmd += " -size " + std::to_string(600 + k) + "x800 'xc:gray(" + std::to_string(40 * k) + ")'";
  ASSERT_EQ(RunCommand(cmd + " -depth 8 -type Grayscale " + ShellQuote(six) + " >/dev/null 2>&1"), 0);
  form.SelectFolder(dir);
  ASSERT_TRUE(PumpUntil([&] { return form.ShownFolder == dir && !form.FolderListing && !form.FirstPagePending(); }));
  ASSERT_EQ(S->ImageCount(), 1);
  S->SetSelectedIndex(0);
  bool scanned = false;
  TEveryTurn user([&] {
    if (T->ImageCount() < 1 || T->ImageCount() >= 6) return false;
    form.AcquirePages();
    scanned = true;
    return true;
  });
  form.ImagoMView2DragDrop(S, 0);
  ASSERT_TRUE(scanned) << "the pages came in without a turn of the loop";
  ASSERT_EQ(T->ImageCount(), 16);
  const std::string tif = w.Env.Root + "all.tif";
  ASSERT_TRUE(SaveTarget(form, tif));
  std::vector<int> widths = TiffWidths(tif);
  ASSERT_EQ(widths.size(), 16u) << (w.Errors().empty() ? "" : w.Errors()[0]);
  std::vector<int> file;
  for (int v : widths)
    if (v >= 600) file.push_back(v);
  EXPECT_EQ(file, (std::vector<int>{600, 601, 602, 603, 604, 605}));
  EXPECT_TRUE(w.Errors().empty()) << w.Errors()[0];
}

// While Save Target as PDF runs, the user saves the page shown as a PDF with
// Save Image and e-mails the Target: each file holds its own pages, and the
// Target's PDF all of the Target's.
TEST(LongRoads, PdfsMadeWhileSaveTargetAsPdfRunsLeaveItsPagesAlone) {
  REQUIRE_TOOL("pdfinfo");
  REQUIRE_TOOL("pdfimages");
  TWindow w;
  TForm1& form = *w.Form;
  TImagoMView* T = form.ImagoMView2;
  const std::vector<int> widths = {40, 41, 42, 43, 44, 45};
  for (int k = 0; k < 6; ++k) AddMemoryPage(form, T, widths[size_t(k)], 100 + 20 * k, "p" + std::to_string(k + 1));
  Open(form, T, 5);
  const std::string single = w.Env.Root + "single.pdf";
  int step = 0;
  TEveryTurn user([&] {
    if (!(form.SaveWaitForm && form.SaveWaitForm->isVisible())) return false;
    if (step == 0) {
      form.SaveImageNameHook = [&] { return single; };
      form.SaveSingleImage1Click();
    } else {
      form.EmailClick();
    }
    return ++step == 2;
  });
  const std::string pdf = w.Env.Root + "target.pdf";
  ASSERT_TRUE(SaveTarget(form, pdf));
  ASSERT_TRUE(user.Done()) << "the save let no message run";
  EXPECT_EQ(PdfWidths(pdf), widths);
  EXPECT_EQ(PdfWidths(single), std::vector<int>{45});
  EXPECT_EQ(PdfWidths(form.LastEmailAttachment), widths);
  EXPECT_TRUE(w.Errors().empty()) << w.Errors()[0];
}
