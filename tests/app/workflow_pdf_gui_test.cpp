// PDF documents in the document workflow: the folder listing's PDF entries
// (first-page preview and page count from a worker, plain names without
// Ghostscript or for damaged files), expanding and copying a PDF page by
// page, a save during a listing, File > Open File, the grids' popup menus
// and the clipboard copies.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/MainForm.h"
#include "app/QuilletUtils.h"
#include "app/RegForm.h"
#include "app/SmallForms.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/ImagoMIO.h"
#include "pdf/PdfFacade.h"
#include "platform/core/GlobalMemory.h"
#include "platform/gui/Application.h"
#include "tests/app/AppTestEnv.h"
#include "tests/app/TestPdf.h"

namespace {

const char* const kGsMessage = "Problem Loading GhostScript. Please re-install Quillet.";

std::string InstalledLibgs() {
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/libgs.so.10", "/usr/lib/aarch64-linux-gnu/libgs.so.10"})
    if (::access(p, R_OK) == 0) return p;
  return std::string();
}

bool Shell(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

std::string Caption(TImagoMView* g, int i) { return g->GetBottomText(i)->Caption(); }
std::string Identity(TImagoMView* g, int i) { return g->GetInfoText(i)->Caption(); }

int FindCaption(TImagoMView* g, const std::string& c) {
  for (int i = 0; i < g->ImageCount(); ++i)
    if (Caption(g, i) == c) return i;
  return -1;
}

// A folder: two.pdf (2 pages of 200 x 100 points), one.pdf (1 page), bad.pdf
// (not a PDF), cut.pdf (two.pdf cut in half) and a 3-page TIFF.
std::string MakePdfFolder(const std::string& root) {
  const std::string d = root + "pdfs/";
  ::mkdir(d.c_str(), 0700);
  WritePdf(d + "two.pdf", 2, 200, 100);
  WritePdf(d + "one.pdf", 1, 100, 100);
  std::ofstream(d + "bad.pdf") << "%PDF-1.4\nthis is not a PDF at all\n";
  {
    std::ifstream in(d + "two.pdf", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(d + "cut.pdf", std::ios::binary) << all.substr(0, all.size() / 2);
  }
  for (int i = 0; i < 3; ++i)
    if (!Shell("convert -size " + std::to_string(40 + 10 * i) + "x30 xc:gray50 -depth 8 -type TrueColor " + root + "p" +
             std::to_string(i) + ".tif"))
      return "";
  if (!Shell("tiffcp " + root + "p0.tif " + root + "p1.tif " + root + "p2.tif " + d + "three.tif")) return "";
  return d;
}

bool IsPng(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  char sig[8] = {};
  f.read(sig, 8);
  return f.gcount() == 8 && std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8) == 0;
}

void ListFolder(TForm1& form, const std::string& dir) {
  form.show();
  form.FormActivate();
  form.SelectFolder(dir);
  ASSERT_TRUE(PumpUntil([&] { return form.ShownFolder == dir && !form.FolderListing && !form.FirstPagePending(); }, 60000)) << form.ShownFolder;
}

}  // namespace

// With Ghostscript: previews, counts, expanding, copying all pages or the
// first; without it or for damaged files: plain names that show an empty page.
TEST(WorkflowPdf, ListingExpandingAndCopying) {
  const std::string libgs = InstalledLibgs();
  for (const bool withGs : {true, false}) {
    if (withGs && libgs.empty()) continue;
    SCOPED_TRACE(withGs ? "with Ghostscript" : "without Ghostscript");
    TAppTestEnv env;
    TBoxes boxes;
    PxFormatsInitialize();
    const std::string dir = MakePdfFolder(env.Root);
    if (dir.empty()) GTEST_SKIP() << "convert or tiffcp missing";
    TForm1 form;
    if (withGs) {
      ASSERT_EQ(form.Pdf->GhostScriptInit(libgs), 1);
    }
    ListFolder(form, dir);
    TImagoMView* S = form.ImagoMView1;
    TImagoMView* E = form.ImagoMView3;
    TImagoMView* T = form.ImagoMView2;
    ASSERT_EQ(S->ImageCount(), 5);
    EXPECT_EQ(form.PdfWorkersRun, 4);
    EXPECT_GE(FindCaption(S, "three.tif (3)"), 0);
    struct {
      const char* name;
      const char* caption;  // with Ghostscript
      bool preview;
      const char* plain;    // without Ghostscript
    } entries[] = {
        {"two.pdf", "two.pdf (2)", true, "two.pdf"},
        {"one.pdf", "one.pdf", true, "one.pdf"},
        {"bad.pdf", "bad.pdf", false, "bad.pdf"},
        // What Ghostscript makes of half a file is its affair; our reader
        // finds what is left of it damaged.
        {"cut.pdf", nullptr, false, "cut.pdf (damaged)"},
    };
    for (const auto& e : entries) {
      const std::string path = dir + e.name;
      int i = -1;
      for (int k = 0; k < S->ImageCount(); ++k)
        if (Identity(S, k) == path + "_1") i = k;
      ASSERT_GE(i, 0) << e.name;
      const std::string file = S->GetImageFileName(i);
      EXPECT_EQ(S->GetImageFlag(i), 1);
      if (withGs && e.preview) {
        EXPECT_EQ(Caption(S, i), e.caption);
        EXPECT_EQ(file.rfind(GetTempDirectory() + "QuilletTmp", 0), 0u) << file;
        EXPECT_TRUE(IsPng(file)) << file;
      } else if (!withGs || e.caption == nullptr) {
        if (!withGs) {
          EXPECT_EQ(Caption(S, i), e.plain);
          EXPECT_EQ(file, path);
        } else {
          EXPECT_NE(Caption(S, i).find("damaged)"), std::string::npos) << Caption(S, i);
        }
      } else {
        EXPECT_EQ(Caption(S, i), e.caption);
        EXPECT_EQ(file, path);  // no preview: the PDF itself
      }
    }
    const int two = withGs ? FindCaption(S, "two.pdf (2)") : FindCaption(S, "two.pdf");
    ASSERT_GE(two, 0);

    // Selecting an entry without a preview shows an empty page, no error.
    const int bad = FindCaption(S, "bad.pdf");
    form.ImageSelect(S, bad);
    EXPECT_LE(form.PageImageWidth(), 1);

    if (withGs) {
      // The preview is page 1 at 216 dpi.
      form.ImageSelect(S, two);
      EXPECT_EQ(form.PageImageWidth(), 600);
      EXPECT_EQ(form.PageImageHeight(), 300);

      // Expanding: page 1 reuses the entry's preview, page 2 is rendered.
      S->SetSelectedIndex(two);
      form.ImagoMView1DblClick();
      ASSERT_TRUE(form.ExpandedShown());
      ASSERT_EQ(E->ImageCount(), 2);
      EXPECT_EQ(form.SourcePanel->Caption(), " Source: 2 images");
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(Caption(E, k), "two.pdf pg " + std::to_string(k + 1));
        EXPECT_EQ(Identity(E, k), dir + "two.pdf_" + std::to_string(k + 1));
        EXPECT_TRUE(IsPng(E->GetImageFileName(k)));
      }
      EXPECT_EQ(E->GetImageFileName(0), S->GetImageFileName(two));
      form.ImageSelect(E, 1);
      EXPECT_EQ(form.PageImageWidth(), 600);
      form.BackButtonClick(false);
      ASSERT_FALSE(form.ExpandedShown());

      // Back clicked while the pages arrive: the folder's grid stays shown
      // and current; the expansion, once over, selects none of its hidden
      // pages (the view would show a page the window does not).
      S->SetSelectedIndex(two);
      form.ImageSelect(S, two);
      bool clicked = false;
      QTimer::singleShot(0, &form, [&] {
        clicked = form.ExpandedShown();
        form.BackButton->click();
      });
      form.ImagoMView1DblClick();
      EXPECT_TRUE(clicked);
      ASSERT_EQ(E->ImageCount(), 2);
      EXPECT_FALSE(form.ExpandedShown());
      EXPECT_EQ(E->SelectedIndex(), -1);
      EXPECT_EQ(form.CurrentGrid, S);
      EXPECT_EQ(S->SelectedIndex(), two);

      // Copy All, then First Page of the same entry (after the Target was
      // cleared again): the pages by identity, in order.
      S->SetSelectedIndex(two);
      form.AskCopyPages = [](const std::string& text) {
        EXPECT_EQ(text, "Copy All Pages or Just the First Page of File:\ntwo.pdf");
        return 0;
      };
      ASSERT_TRUE(form.ImagoMView2DragOver(S));
      form.ImagoMView2DragDrop(S, 0);
      ASSERT_EQ(T->ImageCount(), 2);
      EXPECT_EQ(Identity(T, 0), dir + "two.pdf_1");
      EXPECT_EQ(Identity(T, 1), dir + "two.pdf_2");
      EXPECT_EQ(Caption(T, 1), "two.pdf pg 2");
      EXPECT_TRUE(form.AppendAtEnd == false && form.FirstPageFileName.empty());
      T->SelectAll();
      form.DeleteKey2();
      ASSERT_EQ(T->ImageCount(), 0);
      form.AskCopyPages = [](const std::string&) { return 1; };
      form.ImagoMView2DragDrop(S, 0);
      ASSERT_EQ(T->ImageCount(), 1);
      EXPECT_EQ(Caption(T, 0), "two.pdf pg 1");
    } else {
      // Without a count the entry is no multi-page entry: nothing expands.
      S->SetSelectedIndex(two);
      form.ImagoMView1DblClick();
      EXPECT_FALSE(form.ExpandedShown());
    }
    for (const std::string& t : boxes.Texts) EXPECT_EQ(t, kGsMessage);
  }
}

// A file saved into the folder while it is being listed: the listing lists
// the folder again at its end, and every PDF result lands on its own item.
TEST(WorkflowPdf, SaveDuringListingRelists) {
  const std::string libgs = InstalledLibgs();
  if (libgs.empty()) GTEST_SKIP() << "no libgs";
  TAppTestEnv env;
  TBoxes boxes;
  PxFormatsInitialize();
  const std::string dir = MakePdfFolder(env.Root);
  if (dir.empty()) GTEST_SKIP() << "convert or tiffcp missing";
  TForm1 form;
  ASSERT_EQ(form.Pdf->GhostScriptInit(libgs), 1);
  bool fired = false;
  // Runs from the listing's message processing, once an item is in.
  QTimer poll;
  poll.setInterval(0);
  QObject::connect(&poll, &QTimer::timeout, &form, [&] {
    if (fired || !form.FolderListing || form.ImagoMView1->ImageCount() < 1) return;
    fired = true;
    const int before = form.ImagoMView1->ImageCount();
    WritePdf(dir + "saved.pdf", 3, 100, 100);
    form.RefreshDirectory(false, dir + "saved.pdf");
    EXPECT_TRUE(form.RefreshAfterListing);
    EXPECT_EQ(form.ImagoMView1->ImageCount(), before);  // nothing inserted under the listing
  });
  poll.start();
  ListFolder(form, dir);
  poll.stop();
  if (!fired) GTEST_SKIP() << "the listing ended before the timer ran";
  TImagoMView* S = form.ImagoMView1;
  ASSERT_EQ(S->ImageCount(), 6);
  EXPECT_FALSE(form.RefreshAfterListing);
  EXPECT_GE(FindCaption(S, "saved.pdf (3)"), 0);
  EXPECT_GE(FindCaption(S, "two.pdf (2)"), 0);
  for (int i = 0; i < S->ImageCount(); ++i) {
    const std::string path = Identity(S, i).substr(0, Identity(S, i).size() - 2);
    const std::string name = path.substr(path.rfind('/') + 1);
    EXPECT_EQ(Caption(S, i).rfind(name, 0), 0u) << Caption(S, i) << " on " << path;
  }
  EXPECT_EQ(form.FolderHistory.size(), 1u);
}

// The fuzzers' PDF and TIFF seeds listed as a folder: every entry listed,
// nothing crashes or hangs.
TEST(WorkflowPdf, FuzzSeedsListWithoutHarm) {
  TAppTestEnv env;
  TBoxes boxes;
  PxFormatsInitialize();
  const std::string d = env.Root + "seeds/";
  ::mkdir(d.c_str(), 0700);
  int n = 0;
  for (const char* corpus : {"fuzz_pdfdirect", "fuzz_pdfparser", "fuzz_tiff"}) {
    const std::string src = std::string(QUILLET_SOURCE_DIR) + "/fuzz/corpus/" + corpus + "/";
    const QStringList names = QDir(QString::fromStdString(src)).entryList(QDir::Files);
    const bool tiff = std::string(corpus) == "fuzz_tiff";
    for (const QString& name : names) {
      std::ifstream in(src + name.toStdString(), std::ios::binary);
      std::ofstream(d + "s" + std::to_string(n++) + (tiff ? ".tif" : ".pdf"), std::ios::binary) << in.rdbuf();
    }
  }
  ASSERT_GT(n, 0);
  TForm1 form;
  const std::string libgs = InstalledLibgs();
  if (!libgs.empty()) form.Pdf->GhostScriptInit(libgs);
  ListFolder(form, d);
  EXPECT_EQ(form.ImagoMView1->ImageCount(), n);
  // Expanding every entry that claims pages.
  TImagoMView* S = form.ImagoMView1;
  for (int i = 0; i < S->ImageCount(); ++i) {
    if (!IsMultiPageCaption(Caption(S, i))) continue;
    S->SetSelectedIndex(i);
    try {
      form.ImagoMView1DblClick();
    } catch (...) {
      // A damaged file may refuse a page: an error, not a crash.
    }
    form.BackButtonClick(false);
  }
}

// File > Open File: a JPEG, a TIFF at the selection, a PDF; a file that
// cannot be read adds nothing and is reported.
TEST(WorkflowPdf, OpenFileIntoTheTarget) {
  TAppTestEnv env;
  TBoxes boxes;
  PxFormatsInitialize();
  const std::string dir = MakePdfFolder(env.Root);
  if (dir.empty() || !Shell("convert -size 20x10 xc:red " + env.Root + "one.ppm") ||
      !Shell("cjpeg -outfile " + dir + "one.jpg " + env.Root + "one.ppm"))
    GTEST_SKIP() << "convert, tiffcp or cjpeg missing";
  TForm1 form;
  const std::string libgs = InstalledLibgs();
  if (!libgs.empty()) {
    ASSERT_EQ(form.Pdf->GhostScriptInit(libgs), 1);
  }
  TImagoMView* T = form.ImagoMView2;
  ASSERT_TRUE(form.MenuItem("Open File")->isEnabled() || (form.UpdateControls(), form.MenuItem("Open File")->isEnabled()));
  std::string chosen;
  form.OpenFileNameHook = [&] { return chosen; };

  chosen = dir + "one.jpg";
  form.OpenFile1Click();
  ASSERT_EQ(T->ImageCount(), 1);
  EXPECT_EQ(Caption(T, 0), "one.jpg pg 1");
  EXPECT_EQ(Identity(T, 0), dir + "one.jpg_1");
  EXPECT_EQ(T->GetImageFlag(0), 0);
  EXPECT_TRUE(form.TargetChanged);
  EXPECT_EQ(form.TargetPanel->Caption(), " Target: 1 image");
  form.ImageSelect(T, 0);
  EXPECT_EQ(form.PageImageWidth(), 20);

  // The TIFF goes in at the selected page.
  T->SetSelectedIndex(0);
  chosen = dir + "three.tif";
  form.OpenFile1Click();
  ASSERT_EQ(T->ImageCount(), 4);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(Caption(T, k), "three.tif pg " + std::to_string(k + 1));
    EXPECT_EQ(T->GetMIO()->GetParams(k)->Width, 40 + 10 * k);
  }
  EXPECT_EQ(Caption(T, 3), "one.jpg pg 1");

  // A PDF at the end (no selection): every page, rendered when it can be.
  // Only the last page is selected, once all are in: a selected page is
  // read whole on this thread when the grid paints it, so no page before
  // it may be selected on the way.
  T->DeselectAll();
  T->SetSelectedIndex(-1);
  std::vector<int> selectedOnTheWay;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (T->ImageCount() == 5) selectedOnTheWay.push_back(T->SelectedIndex());
  });
  watch.start(0);
  chosen = dir + "two.pdf";
  form.OpenFile1Click();
  watch.stop();
  EXPECT_FALSE(selectedOnTheWay.empty());
  EXPECT_EQ(std::count(selectedOnTheWay.begin(), selectedOnTheWay.end(), 4), 0);
  EXPECT_EQ(T->SelectedIndex(), 5);
  ASSERT_EQ(T->ImageCount(), 6);
  EXPECT_EQ(Caption(T, 4), "two.pdf pg 1");
  EXPECT_EQ(Identity(T, 5), dir + "two.pdf_2");
  if (!libgs.empty()) {
    EXPECT_TRUE(IsPng(T->GetImageFileName(4)));
    form.ImageSelect(T, 5);
    EXPECT_EQ(form.PageImageWidth(), 600);
  } else {
    EXPECT_EQ(T->GetImageFileName(4), dir + "two.pdf");
  }

  // Cancel and unreadable files.
  chosen.clear();
  form.OpenFile1Click();
  EXPECT_EQ(T->ImageCount(), 6);
  std::ofstream(dir + "broken.jpg") << "not a jpeg";
  chosen = dir + "broken.jpg";
  const TPxStoreType store = T->StoreType;
  EXPECT_ANY_THROW(form.OpenFile1Click());
  EXPECT_EQ(T->ImageCount(), 6);
  EXPECT_TRUE(form.SaveWaitForm == nullptr || form.SaveWaitForm->isHidden());
  EXPECT_EQ(T->StoreType, store);
  EXPECT_TRUE(form.AppendAtEnd == false && form.FirstPageFileName.empty());
}

// The popup menus' states and captions, Copy File(s) and Copy Image.
TEST(WorkflowPdf, PopupMenusAndClipboard) {
  TAppTestEnv env;
  TBoxes boxes;
  PxFormatsInitialize();
  const std::string dir = MakePdfFolder(env.Root);
  if (dir.empty()) GTEST_SKIP() << "convert or tiffcp missing";
  TForm1 form;
  ListFolder(form, dir);
  TImagoMView* S = form.ImagoMView1;
  const int tiff = FindCaption(S, "three.tif (3)");
  const int one = FindCaption(S, "one.pdf");
  ASSERT_GE(tiff, 0);
  ASSERT_GE(one, 0);
  struct {
    int selected;  // -1: all
    bool listing;
    const char* copy;
    bool enabled, openShown;
  } cases[] = {
      {tiff, false, "Copy File", true, true},
      {one, false, "Copy File", true, false},
      {tiff, true, nullptr, false, false},
      {-1, false, "Copy Files", true, false},
  };
  for (const auto& c : cases) {
    S->DeselectAll();
    if (c.selected >= 0)
      S->SetSelectedIndex(c.selected);
    else
      S->SelectAll();
    form.FolderListing = c.listing;
    form.PopupMenu1Popup();
    form.FolderListing = false;
    EXPECT_EQ(form.Copy1->isEnabled(), c.enabled);
    EXPECT_EQ(form.Delete1->isEnabled(), c.enabled);
    EXPECT_EQ(form.PrintImage1->isEnabled(), c.enabled);
    EXPECT_EQ(form.Open1->isVisible(), c.openShown);
    if (c.copy) {
      EXPECT_EQ(form.Copy1->text().toStdString(), c.copy);
    }
  }
  EXPECT_EQ(form.Delete1->text().toStdString(), "Delete Files");
  EXPECT_EQ(form.PrintImage1->text().toStdString(), "Print Images");

  // Copy Files: both documents as a file list.
  form.Copy1Click();
  std::vector<std::string> files = Clipboard()->Files();
  std::sort(files.begin(), files.end());
  std::vector<std::string> want = {dir + "bad.pdf", dir + "cut.pdf", dir + "one.pdf", dir + "three.tif",
                                   dir + "two.pdf"};
  EXPECT_EQ(files, want);

  // The Target's menu follows its pages.
  form.PopupMenu2Popup();
  EXPECT_FALSE(form.Copy2->isEnabled());
  EXPECT_FALSE(form.Delete2->isEnabled());
  S->DeselectAll();
  S->SetSelectedIndex(tiff);
  form.AskCopyPages = [](const std::string&) { return 0; };
  form.ImagoMView2DragDrop(S, 0);
  ASSERT_EQ(form.ImagoMView2->ImageCount(), 3);
  form.ImagoMView2->SetSelectedIndex(1);
  form.PopupMenu2Popup();
  EXPECT_TRUE(form.Copy2->isEnabled());
  EXPECT_EQ(form.Delete2->text().toStdString(), "Delete Image");
  form.ImagoMView2->SelectAll();
  form.PopupMenu2Popup();
  EXPECT_EQ(form.Delete2->text().toStdString(), "Delete Images");
  EXPECT_EQ(form.PrintImage2->text().toStdString(), "Print Images");
  form.PopupMenu3Popup();
  EXPECT_FALSE(form.Copy3->isEnabled());

  // Copy Image: the page view's page as a DIB of its size.
  form.ImagoMView2->DeselectAll();
  form.ImagoMView2->SetSelectedIndex(1);
  form.ImageSelect(form.ImagoMView2, 1);
  ASSERT_EQ(form.PageImageWidth(), 50);
  form.Copy2Click();
  HGLOBAL dib = Clipboard()->GetDIB();
  ASSERT_NE(dib, nullptr);
  const auto* h = static_cast<const uint8_t*>(GlobalLock(dib));
  int32_t w = 0, hh = 0;
  std::memcpy(&w, h + 4, 4);
  std::memcpy(&hh, h + 8, 4);
  GlobalUnlock(dib);
  GlobalFree(dib);
  EXPECT_EQ(w, 50);
  EXPECT_EQ(std::abs(hh), 30);
}
