// The document workflow of the main window: caption and identity texts,
// listing a folder into the Source grid, expanding a multi-page TIFF,
// assembling the Target by drops (refusals by identity, reordering), page
// tools with undo and the write-back of edited pages.
#include <gtest/gtest.h>

#include <QStatusBar>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "app/MainForm.h"
#include "app/QuilletUtils.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/ImagoMIO.h"
#include "tests/app/AppTestEnv.h"

namespace {

bool Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

std::string Caption(TImagoMView* g, int i) { return g->GetBottomText(i)->Caption(); }
std::string Identity(TImagoMView* g, int i) { return g->GetInfoText(i)->Caption(); }

// A folder of documents: a 3-page TIFF (pages 40x30, 50x30, 60x30) put
// together by tiffcp, a JPEG by cjpeg, and entries that are not listed: a
// FIFO named x.tif, a dot file, a folder, a text file.
std::string MakeFolder(const std::string& root) {
  const std::string d = root + "docs/";
  ::mkdir(d.c_str(), 0700);
  for (int i = 0; i < 3; ++i) {
    const std::string p = root + "p" + std::to_string(i) + ".tif";
    if (!Run("convert -size " + std::to_string(40 + 10 * i) + "x30 xc:gray" + std::to_string(20 + 30 * i) +
             " -depth 8 -type TrueColor " + p))
      return "";
  }
  if (!Run("tiffcp " + root + "p0.tif " + root + "p1.tif " + root + "p2.tif " + d + "three.tif")) return "";
  if (!Run("convert -size 20x10 xc:red " + root + "one.ppm") ||
      !Run("cjpeg -outfile " + d + "one.jpg " + root + "one.ppm"))
    return "";
  ::mkfifo((d + "x.tif").c_str(), 0600);
  std::ofstream(d + ".hidden.tif") << "x";
  std::ofstream(d + "notes.txt") << "x";
  ::mkdir((d + "sub.tif").c_str(), 0700);
  return d;
}

int FindCaption(TImagoMView* g, const std::string& c) {
  for (int i = 0; i < g->ImageCount(); ++i)
    if (Caption(g, i) == c) return i;
  return -1;
}

}  // namespace

TEST(Workflow, CaptionAndIdentityTexts) {
  struct {
    const char* text;
    bool multi, zero;
    const char* before;
  } captions[] = {
      {"a.tif (3)", true, false, "a.tif"}, {"a.tif", false, false, ""},    {"a (b).tif", false, false, "a"},
      {"x.pdf (0)", true, true, "x.pdf"},  {"(0) x", false, false, ""},     {"", false, false, ""},
      {")", false, false, ""},                {"a.tif (2, damaged)", true, false, "a.tif"},
  };
  for (const auto& c : captions) {
    EXPECT_EQ(IsMultiPageCaption(c.text), c.multi) << c.text;
    EXPECT_EQ(IsZeroPageCaption(c.text), c.zero) << c.text;
    EXPECT_EQ(CaptionBeforeParen(c.text), c.before) << c.text;
  }
  struct {
    const char* id;
    const char* path;
  } ids[] = {{"/d/a_b.tif_3", "/d/a_b.tif"}, {"/d/a.tif_1", "/d/a.tif"}, {"noident", ""}, {"", ""}};
  for (const auto& i : ids) EXPECT_EQ(PathFromIdentity(i.id), i.path) << i.id;
  struct {
    const char* in;
    const char* out;
  } first[] = {
      {"scan.jpg (3)", "scan.jpg (3)"},  // neither TIFF nor PDF
      {"a.tif (3)", "a.tif pg 1"},       {"a.TIF (12)", "a.TIF pg 1"}, {"a.pdf (1)", "a.pdf"},
      {"a.tif (n)", "a.tif pg 1"},       {"a.tif", "a.tif"},           {"a.tif (x)", "a.tif (x)"},
      {"a.tif pg 2", "a.tif pg 2"},      {"a.tif (2, damaged)", "a.tif pg 1"},
      {"a.tif (1, damaged)", "a.tif"},
  };
  for (const auto& f : first) EXPECT_EQ(FirstPageCaption(f.in), f.out) << f.in;
  // The listing's caption of a TIFF: "(N)" from two pages on, and the mark of
  // a file whose later pages are lost whatever the count.
  EXPECT_EQ(TiffListingCaption("a.tif", 1, false), "a.tif");
  EXPECT_EQ(TiffListingCaption("a.tif", 3, false), "a.tif (3)");
  EXPECT_EQ(TiffListingCaption("a.tif", 2, true), "a.tif (2, damaged)");
  EXPECT_EQ(TiffListingCaption("a.tif", 1, true), "a.tif (1, damaged)");
}

// A three-page TIFF cut before its third directory is listed with the two
// pages that can be read and the mark that the file is damaged, not as a
// whole two-page document.
TEST(Workflow, CutTiffIsListedAsDamaged) {
  TAppTestEnv env;
  TBoxes boxes;
  PxFormatsInitialize();
  const std::string dir = MakeFolder(env.Root);
  if (dir.empty()) GTEST_SKIP() << "convert, tiffcp or cjpeg missing";
  const std::string three = dir + "three.tif";
  std::string bytes;
  {
    std::ifstream f(three, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  // The third directory is where the second one's link points.
  std::string damage;
  ASSERT_EQ(PageCountOfTiff(three, damage), 3);
  ASSERT_EQ(damage, "");
  ::unlink(three.c_str());
  const auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
  };
  ASSERT_EQ(bytes.substr(0, 2), "II");
  size_t ifd = u32(4);
  for (int k = 0; k < 2; ++k) {
    const size_t n = uint8_t(bytes[ifd]) | uint8_t(bytes[ifd + 1]) << 8;
    ifd = u32(ifd + 2 + 12 * n);
  }
  ASSERT_LT(ifd, bytes.size());
  std::ofstream(dir + "cut.tif", std::ios::binary) << bytes.substr(0, ifd);
  EXPECT_EQ(PageCountOfTiff(dir + "cut.tif", damage), 2);
  EXPECT_NE(damage.find("ends early"), std::string::npos) << damage;

  TForm1 form;
  form.show();
  form.FormActivate();
  form.SelectFolder(dir);
  ASSERT_TRUE(PumpUntil([&] { return form.ShownFolder == dir && !form.FolderListing && !form.FirstPagePending(); })) << form.ShownFolder;
  EXPECT_GE(FindCaption(form.ImagoMView1, "cut.tif (2, damaged)"), 0);
  // Opened with File > Open File: both pages come in and the message says
  // once what is lost (each page read says it).
  boxes.Texts.clear();
  form.OpenFileNameHook = [&] { return dir + "cut.tif"; };
  form.OpenFile1Click();
  EXPECT_EQ(form.ImagoMView2->ImageCount(), 2);
  ASSERT_EQ(boxes.Texts.size(), 1u);
  const std::string& text = boxes.Texts[0];
  EXPECT_EQ(text.find(damage), text.rfind(damage)) << text;
  EXPECT_NE(text.find("2 pages were kept."), std::string::npos) << text;
}

TEST(Workflow, FitToWidthCases) {
  TAppTestEnv env;
  TBoxes boxes;
  TForm1 form;
  form.ImagoVect1->resize(400, 300);
  const int s = form.ScrollBarWidth;
  struct {
    int w, h;
    double zoom;
  } cases[] = {
      {200, 1000, (400.0 - s) / 200},  // tall: full width beside the scroll bar
      {800, 200, 400.0 / 800},         // wide: full width
      {400, 310, 300.0 / 310},         // fits at (W-s)/w, not at W/w: the height
  };
  for (const auto& c : cases) {
    form.ImagoVect1->GetImageBitmap()->Allocate(c.w, c.h, px24RGB);
    form.MyFitToWidth();
    EXPECT_NEAR(form.ImagoVect1->ZoomX(), c.zoom * 100, 0.01) << c.w << "x" << c.h;
  }
  form.ImagoVect1ZoomInOut(99.6);
  EXPECT_EQ(form.StatusText(6), "Zoom: 100%");
  EXPECT_EQ(form.ImagoVect1->ZoomFilter(), rfLanczos3);
  form.ImagoVect1ZoomInOut(100);
  EXPECT_EQ(form.ImagoVect1->ZoomFilter(), rfNone);
}

// While a folder is listed no page of it is opened in the page view: the
// item each entry appends comes selected, and is deselected before the grid
// can paint again (the progress bar repaints the window at once). The
// focused grid opens the page of every selected cell it paints.
TEST(Workflow, ListingOpensNoPageUntilItEnds) {
  TAppTestEnv env;
  TBoxes boxes;
  PxFormatsInitialize();
  const std::string d = env.Root + "pngs/";
  ::mkdir(d.c_str(), 0700);
  if (!::Run("convert -size 30x20 xc:blue " + d + "a0.png")) GTEST_SKIP() << "convert missing";
  for (int i = 1; i < 6; ++i) ASSERT_TRUE(::Run("cp " + d + "a0.png " + d + "a" + std::to_string(i) + ".png"));
  TForm1 form;
  form.show();
  form.FormActivate();
  form.ImagoMView1->ForceFocus = 1;
  const auto appHook = TImagoMView::PageSelectHook;
  std::vector<int> opened;
  TImagoMView::PageSelectHook = [&](TImagoMView* g, int i) {
    if (g == form.ImagoMView1 && form.FolderListing) opened.push_back(i);
    if (appHook) appHook(g, i);
  };
  form.SelectFolder(d);
  const bool listed = PumpUntil([&] { return form.ShownFolder == d && !form.FolderListing && !form.FirstPagePending(); });
  TImagoMView::PageSelectHook = appHook;
  ASSERT_TRUE(listed);
  EXPECT_EQ(form.ImagoMView1->ImageCount(), 6);
  EXPECT_TRUE(opened.empty()) << opened.size() << " pages opened while listing, the first " << opened[0];
  EXPECT_EQ(form.CurrentPageIndex, 0);
}

// Page 1 of a listed folder is read (and resampled to the zoom it opens at)
// on a worker while the folder lists: the window's thread only shows it, and
// shows the pixels it shows when it reads the page itself. A page the user
// opens before the read ends stays shown.
TEST(Workflow, FirstPageIsReadOffTheWindowsThreadAndDrawnTheSame) {
  TAppTestEnv env;
  TBoxes boxes;
  PxFormatsInitialize();
  const std::string d = env.Root + "big/";
  ::mkdir(d.c_str(), 0700);
  // A scanned colour page, progressive (slow to read).
  if (!::Run("convert -size 2000x2600 gradient:red-blue -attenuate 0.3 +noise Uniform -interlace Plane " + d +
             "a.jpg") ||
      !::Run("convert -size 30x20 xc:blue " + d + "b.png"))
    GTEST_SKIP() << "convert missing";

  TForm1 form;
  form.resize(1000, 800);
  form.show();
  form.FormActivate();
  TImagoMView* S = form.ImagoMView1;
  // Turns of the event loop after the listing, while page 1 is still read
  // (before, the listing read it on its last turn and showed it at once).
  QTimer tick;
  int turnsWhileRead = 0;
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (!form.FolderListing && form.FirstPagePending() && form.CurrentPageIndex < 0) ++turnsWhileRead;
  });
  tick.start();
  auto listed = [&] { return form.ShownFolder == d && !form.FolderListing && !form.FirstPagePending(); };
  form.SelectFolder(d);
  ASSERT_TRUE(PumpUntil(listed, 60000));
  tick.stop();
  ASSERT_EQ(S->ImageCount(), 2);
  ASSERT_EQ(form.CurrentGrid, S);
  ASSERT_EQ(form.CurrentPageIndex, 0);
  EXPECT_EQ(form.PageImageWidth(), 2000);
  EXPECT_EQ(form.PageImageHeight(), 2600);
  EXPECT_GT(turnsWhileRead, 0) << "the window waited for page 1";
  const QImage shown = form.ImagoVect1->grab().toImage();
  const double zoom = form.ImagoVect1->ZoomX();
  EXPECT_LT(zoom, 100.0);
  // The same page read on the window's thread: another page, then back.
  form.ImageSelect(S, 1);
  ASSERT_EQ(form.PageImageWidth(), 30);
  form.ImageSelect(S, 0);
  EXPECT_EQ(form.ImagoVect1->ZoomX(), zoom);
  EXPECT_TRUE(form.ImagoVect1->grab().toImage() == shown) << "the page read ahead is drawn otherwise";

  // Listed again; the second item is opened before page 1 is read.
  form.ForceRelist = true;
  form.ShellTreeView1Change(d, false);
  ASSERT_TRUE(form.FirstPagePending()) << "page 1 was read before the listing ended";
  S->SetSelectedIndex(1);
  form.ImageSelect(S, 1);
  EXPECT_FALSE(form.FirstPagePending());
  EXPECT_FALSE(form.ReadAhead->Holds(d + "a.jpg")) << "the read no one waits for goes on";
  PumpUntil([] { return false; }, 500);
  EXPECT_EQ(form.CurrentPageIndex, 1);
  EXPECT_EQ(form.PageImageWidth(), 30);
}

// A multi-page TIFF's pages are read side by side off the window's thread
// and arrive in order while the window answers; a page that cannot be read
// ends the file with the pages before it kept and named in the message, an
// unreadable first page adds nothing.
TEST(Workflow, ExpandingATiffKeepsTheWindowAnsweringAndThePagesInOrder) {
  TAppTestEnv env;
  TBoxes boxes;
  PxFormatsInitialize();
  const std::string d = env.Root + "tiffs/";
  ::mkdir(d.c_str(), 0700);
  // Twelve scanned text pages (G4), page i 1700 + i wide: lines of words.
  std::string pages;
  uint32_t seed = 7;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int i = 0; i < 12; ++i) {
    const std::string p = env.Root + "p" + std::to_string(i) + ".tif";
    TPxBitmap page;
    page.Allocate(1700 + i, 2200, px1g);
    for (int y = 100; y + 30 < 2100; y += 40)
      for (int x = 100; x < 1500;) {
        const int w = 20 + int(next() % 120);
        page.FillRect(x, y, x + w, y + 24, 0.0);
        for (int k = 0; k < 40; ++k) page.SetByte(x + int(next() % uint32_t(w)), y + int(next() % 24), 1);
        x += w + 12;
      }
    TImagoIO io;
    io.SetAttachedBitmap(&page);
    io.Params().TiffCompression = ioTIFF_G4FAX;
    io.SaveToFile(p);
    ASSERT_EQ(io.Aborting(), 0) << io.LastError();
    pages += p + " ";
  }
  ASSERT_TRUE(::Run("tiffcp " + pages + d + "scan.tif"));

  TForm1 form;
  form.show();
  form.FormActivate();
  form.SelectFolder(d);
  ASSERT_TRUE(PumpUntil([&] { return form.ShownFolder == d && !form.FolderListing && !form.FirstPagePending(); }));
  TImagoMView* S = form.ImagoMView1;
  TImagoMView* E = form.ImagoMView3;
  ASSERT_EQ(S->ImageCount(), 1);
  boxes.Texts.clear();  // no Ghostscript here: said at the first activation
  // How many pages had arrived at each turn of the event loop meanwhile.
  QTimer tick;
  std::vector<int> seen;
  tick.setInterval(1);
  // Once three pages are in: Back, and a double-click on the file again
  // while its pages still arrive (refused with a bleep).
  std::vector<int> beeps;
  SetBeepSink([&](int hz, int) { beeps.push_back(hz); });
  bool again = false;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (form.Expanding && (seen.empty() || seen.back() != E->ImageCount())) seen.push_back(E->ImageCount());
    if (form.Expanding && !again && E->ImageCount() >= 3) {
      again = true;
      form.BackButtonClick(false);
      S->SetSelectedIndex(0);
      form.ImagoMView1DblClick();
    }
  });
  tick.start();
  S->SetSelectedIndex(0);
  form.ImagoMView1DblClick();
  Application()->ProcessMessages();
  tick.stop();
  SetBeepSink(nullptr);
  EXPECT_TRUE(again);
  EXPECT_EQ(beeps.size(), 1u);
  ASSERT_EQ(E->ImageCount(), 12);
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(Caption(E, i), "scan.tif pg " + std::to_string(i + 1));
    EXPECT_EQ(E->GetMIO()->GetParams(i)->Width, 1700 + i) << "page " << i + 1;
  }
  EXPECT_TRUE(boxes.Texts.empty()) << boxes.Texts[0];
  // The window's turns went on while the pages arrived (before, the file
  // was read whole in one turn).
  EXPECT_GT(seen.size(), 2u) << "the pages did not arrive while the window answered";

  // Page 7 in a compression no reader knows: six pages and a message.
  std::string bytes;
  {
    std::ifstream f(d + "scan.tif", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), {});
  }
  auto u16 = [&](size_t at) { return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8; };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  ASSERT_EQ(bytes.substr(0, 2), "II");
  size_t ifd = u32(4);
  for (int k = 0; k < 6; ++k) ifd = u32(ifd + 2 + 12 * u16(ifd));
  // Sets the compression of the page whose directory is at `at` to 12345.
  auto unknownCompression = [&](std::string& b, size_t at) {
    for (uint32_t e = 0; e < u16(at); ++e) {
      const size_t entry = at + 2 + 12 * e;
      if (u16(entry) == 259) {
        b[entry + 8] = char(12345 & 0xff);
        b[entry + 9] = char(12345 >> 8);
        return true;
      }
    }
    return false;
  };
  const std::string whole = bytes;
  ASSERT_TRUE(unknownCompression(bytes, ifd));
  std::ofstream(d + "cut.tif", std::ios::binary) << bytes;
  // Page 1 unreadable: nothing is added.
  std::string first = whole;
  ASSERT_TRUE(unknownCompression(first, u32(4)));
  std::ofstream(d + "bad.tif", std::ios::binary) << first;
  form.ForceRelist = true;
  form.ShellTreeView1Change(d, false);
  ASSERT_TRUE(PumpUntil([&] { return !form.FolderListing && !form.FirstPagePending(); }));
  struct {
    const char* file;
    int pages;
    const char* says;
  } cases[] = {
      {"cut.tif", 6, "page 7 and those after it cannot be read"},
      {"bad.tif", 0, "Cannot read page 1 of "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const int item = FindCaption(S, std::string(c.file) + " (12)");
    ASSERT_GE(item, 0);
    boxes.Texts.clear();
    S->SetSelectedIndex(item);
    try {
      form.ImagoMView1DblClick();
    } catch (const std::exception& e) {
      boxes.Texts.push_back(e.what());
    }
    EXPECT_EQ(E->ImageCount(), c.pages);
    ASSERT_EQ(boxes.Texts.size(), 1u);
    EXPECT_NE(boxes.Texts[0].find(c.says), std::string::npos) << boxes.Texts[0];
    form.BackButtonClick(false);
  }
}

TEST(Workflow, FolderToEditedTargetWithUndo) {
  TAppTestEnv env;
  TBoxes boxes;
  PxFormatsInitialize();
  const std::string dir = MakeFolder(env.Root);
  if (dir.empty()) GTEST_SKIP() << "convert, tiffcp or cjpeg missing";
  TForm1 form;
  form.show();
  form.FormActivate();
  form.SelectFolder(dir);
  ASSERT_TRUE(PumpUntil([&] { return form.ShownFolder == dir && !form.FolderListing && !form.FirstPagePending(); })) << form.ShownFolder;
  TImagoMView* S = form.ImagoMView1;
  TImagoMView* E = form.ImagoMView3;
  TImagoMView* T = form.ImagoMView2;
  ASSERT_EQ(S->ImageCount(), 2);  // no FIFO, dot file, folder or text file
  EXPECT_EQ(form.SourcePanel->Caption(), " Source: 2 images");
  const int tiff = FindCaption(S, "three.tif (3)");
  const int jpeg = FindCaption(S, "one.jpg");
  ASSERT_GE(tiff, 0);
  ASSERT_GE(jpeg, 0);
  EXPECT_EQ(Identity(S, tiff), dir + "three.tif_1");
  EXPECT_EQ(S->GetImageFlag(jpeg), 1);
  EXPECT_EQ(form.FolderHistory, std::vector<std::string>{dir.substr(0, dir.size() - 1)});
  EXPECT_EQ(form.HistoryIndex, 0);

  // Expanding the TIFF: one item per page. The status bar, which described
  // the JPEG's entry under the mouse, describes the page now shown.
  form.StatusGrid = S;
  form.StatusItem = jpeg;
  form.DescribeItem(S, jpeg);
  ASSERT_EQ(form.StatusText(2).rfind("Dim: 40 x ", 0), std::string::npos);
  S->SetSelectedIndex(tiff);
  form.ImagoMView1DblClick();
  ASSERT_TRUE(form.ExpandedShown());
  ASSERT_EQ(E->ImageCount(), 3);
  EXPECT_EQ(form.StatusText(0), "Image #: 1");
  EXPECT_EQ(form.StatusText(2).rfind("Dim: 40 x ", 0), 0u) << form.StatusText(2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Caption(E, i), "three.tif pg " + std::to_string(i + 1));
    EXPECT_EQ(Identity(E, i), dir + "three.tif_" + std::to_string(i + 1));
    EXPECT_EQ(E->GetMIO()->GetParams(i)->Width, 40 + 10 * i);
  }
  EXPECT_TRUE(form.AppendAtEnd == false && form.FirstPageFileName.empty());

  // Page 2 into the Target; the same page again is refused, page 1 is not.
  E->SetSelectedIndex(1);
  ASSERT_TRUE(form.ImagoMView2DragOver(E));
  form.ImagoMView2DragDrop(E, 0);
  ASSERT_EQ(T->ImageCount(), 1);
  EXPECT_EQ(Caption(T, 0), "three.tif pg 2");
  EXPECT_TRUE(form.TargetChanged);
  // Refused, and the status bar says why.
  EXPECT_FALSE(form.ImagoMView2DragOver(E));
  EXPECT_EQ(form.StatusBar->currentMessage().toStdString(),
            "three.tif pg 2 is already in the Target (page 1): it is not added again.");
  E->SetSelectedIndex(0);
  EXPECT_TRUE(form.ImagoMView2DragOver(E));

  // Back to the Source; the JPEG dropped before the page.
  form.BackButtonClick(false);
  EXPECT_FALSE(form.ExpandedShown());
  S->SetSelectedIndex(jpeg);
  ASSERT_TRUE(form.ImagoMView2DragOver(S));
  form.ImagoMView2DragDrop(S, 0);
  ASSERT_EQ(T->ImageCount(), 2);
  EXPECT_EQ(Caption(T, 0), "one.jpg");
  EXPECT_EQ(T->GetImageFileName(0), dir + "one.jpg");
  // The TIFF entry itself: its first page is not yet in the Target.
  S->SetSelectedIndex(tiff);
  EXPECT_TRUE(form.ImagoMView2DragOver(S));

  // The page from the TIFF becomes current; Rotate Right writes a new page
  // file, Undo brings the pixels back in another one.
  form.ImageSelect(T, 1);
  ASSERT_EQ(form.CurrentGrid, T);
  ASSERT_EQ(form.PageImageWidth(), 50);
  ASSERT_EQ(form.PageImageHeight(), 30);
  TPxBitmap before;
  before.Assign(form.ImagoVect1->GetImageBitmap());
  T->SetSelectedIndex(1);
  form.RotatePages(270);
  EXPECT_EQ(form.PageImageWidth(), 30);
  EXPECT_EQ(form.PageImageHeight(), 50);
  const std::string rotated = T->GetImageFileName(1);
  EXPECT_EQ(rotated.rfind(GetTempDirectory() + "QuilletTmp", 0), 0u) << rotated;
  EXPECT_EQ(T->GetImageFlag(1), 1);
  EXPECT_TRUE(form.Button("UndoButton")->isEnabled());
  form.UndoButtonClick();
  EXPECT_FALSE(form.Button("UndoButton")->isEnabled());
  ASSERT_EQ(form.PageImageWidth(), 50);
  TPxBitmap* now = form.ImagoVect1->GetImageBitmap();
  for (int y = 0; y < 30; ++y)
    ASSERT_EQ(0, std::memcmp(before.ScanLine(y), now->ScanLine(y), 50 * 3)) << "row " << y;
  EXPECT_NE(T->GetImageFileName(1), rotated);

  // Reordering: the current page follows its item.
  T->SetSelectedIndex(1);
  form.ImagoMView2DragDrop(T, 0);
  EXPECT_EQ(Caption(T, 0), "three.tif pg 2");
  EXPECT_EQ(form.CurrentPageIndex, 0);

  // One annotation, then another page: exactly one new page file, a TIFF
  // carrying the annotation tag; the object comes back with the page.
  auto tmpFiles = [] {
    std::vector<std::string> r;
    const QStringList l = QDir(QString::fromStdString(GetTempDirectory())).entryList({"QuilletTmp*.tif"}, QDir::Files);
    for (const QString& n : l) r.push_back(GetTempDirectory() + n.toStdString());
    return r;
  };
  const size_t filesBefore = tmpFiles().size();
  ASSERT_EQ(form.CurrentPageIndex, 0);
  const int h = form.ImagoVect1->AddNewObject();
  form.ImagoVect1->SetObjKind(h, vokBox);
  form.ImagoVect1->SetObjRect(h, TRect{2, 2, 20, 12});
  form.EditCount = std::max(form.EditCount, 1);
  form.ImageSelect(T, 1);
  EXPECT_EQ(form.EditCount, 0);
  const std::vector<std::string> files = tmpFiles();
  ASSERT_EQ(files.size(), filesBefore + 1);
  const std::string page = T->GetImageFileName(0);
  EXPECT_NE(std::find(files.begin(), files.end(), page), files.end());
  FILE* dump = ::popen(("tiffdump " + page + " 2>&1").c_str(), "r");
  ASSERT_NE(dump, nullptr);
  std::string out;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, dump)) out.append(buf, n);
  ::pclose(dump);
  EXPECT_NE(out.find("32932"), std::string::npos) << out;
  form.ImageSelect(T, 0);
  EXPECT_EQ(form.ImagoVect1->ObjectsCount(), 1);

  // Ctrl+A selects every page of the current grid; Delete removes them.
  form.SelectAllKey();
  EXPECT_EQ(T->MultiSelectedCount(), 2);
  form.DeleteKey2();
  EXPECT_EQ(T->ImageCount(), 0);
  EXPECT_EQ(form.CurrentPageIndex, -1);

  for (const std::string& t : boxes.Texts)
    EXPECT_EQ(t, "Problem Loading GhostScript. Please re-install Quillet.");  // no other error
}

TEST(Workflow, LoadErrorLeavesAUsableView) {
  TAppTestEnv env;
  TBoxes boxes;
  PxFormatsInitialize();
  TForm1 form;
  TImagoMView* T = form.ImagoMView2;
  AppendGridItem(T, {env.Root + "gone.tif", env.Root + "gone.tif_1", "gone.tif", 0, 0, 3, 8, 0, 0});
  // Said in the status bar (and the log), not raised: the view is empty.
  EXPECT_NO_THROW(form.ImageSelect(T, 0));
  EXPECT_EQ(form.PageNote.rfind("gone.tif cannot be read: ", 0), 0u) << form.PageNote;
  EXPECT_EQ(form.StatusText(6), form.PageNote);
  EXPECT_EQ(form.CurrentGrid, T);
  EXPECT_LE(form.PageImageWidth(), 1);  // blank, tools disabled
  EXPECT_EQ(form.ImagoVect1->ZoomX(), 100.0);
  EXPECT_FALSE(form.Button("RotateNintyButton")->isEnabled());
  // The object-change event is bound again: edits are counted.
  ASSERT_TRUE(form.ImagoVect1->OnVectorialChanged != nullptr);
  form.ImagoVect1->OnVectorialChanged(nullptr);
  EXPECT_EQ(form.EditCount, 1);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // A page tool on an item without an image writes nothing into it.
  form.EditCount = 0;
  form.RotatePages(270);
  EXPECT_EQ(T->GetImageFileName(0), env.Root + "gone.tif");
  // Custom angles: a text that is not a number does nothing.
  EXPECT_FALSE(form.CustomRotateText("text"));
  EXPECT_FALSE(form.CustomRotateText("12abc"));
  EXPECT_TRUE(form.CustomRotateText("-90"));
}
