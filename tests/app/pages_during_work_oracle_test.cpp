// The user's pages while work runs between messages: the page being edited
// stays bound to its item whatever is inserted, moved or deleted around it
// (Open File, a Copy All drop clicked into while its pages arrive, Save
// Image into the shown folder, a listing); Save Target and Print Target
// write the Target as it was when they began although the user deletes and
// moves pages meanwhile; the clean-up of the temporary folder leaves a
// running PDF expansion's pages alone; a TIFF renamed over while it expands
// gives the pages of the file that was opened, and the window says so; a
// folder that Target pages read from is not renamed under them; a page
// larger than the old fixed limit opens and saves. Driven through the main
// window's handlers with the event loop turning; every saved file is judged
// by tiffinfo, pdfimages, pdftoppm or pdfinfo.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStatusBar>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/ImageQual.h"
#include "app/MainForm.h"
#include "app/MainPrinting.h"
#include "app/PrnForm2.h"
#include "app/QuilletUtils.h"
#include "app/RegForm.h"
#include "app/SmallForms.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/PxIOParams.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/views/ImagoMIO.h"
#include "imaging/views/ImagoMView.h"
#include "imaging/views/ImagoVect.h"
#include "pdf/PdfFacade.h"
#include "platform/gui/Printers.h"
#include "tests/app/AppTestEnv.h"
#include "tests/app/TestPdf.h"
#include "tests/common/TestUtil.h"
#include "tests/gui/PrintJudge.h"

namespace {

bool Exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

std::string InstalledLibgs() {
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/libgs.so.10", "/usr/lib/aarch64-linux-gnu/libgs.so.10"})
    if (::access(p, R_OK) == 0) return p;
  return std::string();
}

// A w x 40 page of one gray level at 72 dpi (so a PDF point is a pixel).
// The tests mark white pages in black: such pages are saved bilevel, so the
// marks come out exactly where they were drawn.
void GrayPage(TPxBitmap& b, int w, int level) {
  b.Allocate(w, 40, px24RGB);
  for (int y = 0; y < 40; ++y) std::fill(b.ScanLine(y), b.ScanLine(y) + 3 * w, static_cast<uint8_t>(level));
}

// Appends a page held in memory, as a scan makes it.
void AddPage(TForm1& form, TImagoMView* g, int w, int level, const std::string& caption) {
  const int at = g->AppendImage();
  TPxBitmap b;
  GrayPage(b, w, level);
  const TPxStoreType st = g->StoreType;
  g->StoreType = pxtNormal;
  g->StoreImage(at, &b);
  g->StoreType = st;
  g->GetMIO()->GetParams(at)->Assign(TPxIOParams());
  g->GetMIO()->GetParams(at)->SetDpiX(72);
  g->GetMIO()->GetParams(at)->SetDpiY(72);
  form.SetItemTexts(g, at, caption, "");
}

// A black box drawn on the page being edited, as the annotation tools do.
void Mark(TForm1& form, const TRect& r) {
  TImagoVect* v = form.ImagoVect1;
  const int h = v->AddNewObject();
  v->SetObjKind(h, vokBox);
  v->SetObjRect(h, r);
  v->SetObjPenColor(h, 0);
  v->SetObjBrushColor(h, 0);
  v->SetObjBrushStyle(h, bsSolid);
  ++form.EditCount;
}

const TRect M1{5, 5, 15, 15}, M2{40, 25, 50, 35};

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

std::vector<int> PdfWidths(const std::string& pdf) {
  std::vector<int> w;
  for (const TPdfImage& i : PdfImages(pdf)) w.push_back(i.Width);
  return w;
}

std::vector<int> TiffWidths(const std::string& tif) {
  std::string out;
  RunCommand("tiffinfo " + ShellQuote(tif) + " 2>&1", &out);
  std::vector<int> w;
  for (size_t at = out.find("Image Width: "); at != std::string::npos; at = out.find("Image Width: ", at + 1))
    w.push_back(std::atoi(out.c_str() + at + 13));
  return w;
}

// Whether the ink of PDF page k is the marks' (within the pen's few pixels),
// or none for no marks; what it found otherwise.
// `dpi`: the page's resolution (a pixel of the raster is a page pixel).
testing::AssertionResult InkIs(const std::string& pdf, int page, const std::vector<TRect>& marks, int dpi = 72) {
  TInkBox b;
  const bool ink = PdfInkBox(pdf, page, dpi, b);
  const std::string found = ink ? std::to_string(b.Left) + "," + std::to_string(b.Top) + "-" +
                                      std::to_string(b.Right) + "," + std::to_string(b.Bottom)
                                : "none";
  if (marks.empty()) return ink ? testing::AssertionFailure() << "ink at " << found : testing::AssertionSuccess();
  TRect u = marks[0];
  for (const TRect& r : marks) {
    u.Left = std::min(u.Left, r.Left), u.Top = std::min(u.Top, r.Top);
    u.Right = std::max(u.Right, r.Right), u.Bottom = std::max(u.Bottom, r.Bottom);
  }
  const auto near = [](int a, int b) { return std::abs(a - b) <= 3; };
  if (ink && near(b.Left, u.Left) && near(b.Top, u.Top) && near(b.Right, u.Right) && near(b.Bottom, u.Bottom))
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "ink at " << found << ", marks at " << u.Left << "," << u.Top << "-"
                                     << u.Right << "," << u.Bottom;
}

// The user opens item i of a grid: it is selected and shown.
void Open(TForm1& form, TImagoMView* g, int i) {
  g->DeselectAll();
  g->SetSelectedIndex(i);
  form.ImageSelect(g, i);
}

// A gray TIFF of one page per width (ImageMagick), each page its level.
bool GrayTiff(const std::string& path, const std::vector<int>& widths, int level) {
  std::string cmd = "convert";
  for (int w : widths) cmd += " -size " + std::to_string(w) + "x40 'xc:gray(" + std::to_string(level) + ")'";
  return RunCommand(cmd + " -depth 8 -density 72 -units PixelsPerInch -type Grayscale " + ShellQuote(path) +
                    " >/dev/null 2>&1") == 0;
}

void ListFolder(TForm1& form, const std::string& dir) {
  form.SelectFolder(dir);
  ASSERT_TRUE(PumpUntil([&] { return form.ShownFolder == dir && !form.FolderListing && !form.FirstPagePending(); },
                        60000))
      << form.ShownFolder;
}

int Find(TImagoMView* g, const std::string& caption) {
  for (int i = 0; i < g->ImageCount(); ++i)
    if (g->GetBottomText(i)->Caption() == caption) return i;
  return -1;
}

// A left click at a point of a widget, as the window system delivers it.
void Click(QWidget* w, QPoint at) {
  const QPointF local(at), global(w->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
}

// Keys typed into a widget: the text, then Return.
void Type(QWidget* w, const std::string& text) {
  for (char c : text) {
    QKeyEvent k(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c)));
    QApplication::sendEvent(w, &k);
  }
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(w, &enter);
}

struct TWindow {
  TAppTestEnv Env;
  TBoxes Boxes;
  std::unique_ptr<TForm1> Form;
  TWindow() {
    PxFormatsInitialize();
    Form = std::make_unique<TForm1>();
    Form->resize(1100, 700);
    Form->show();
    Form->FormActivate();
    Form->AskCopyPages = [](const std::string&) { return 0; };
  }
  // The error boxes beyond the start-up's word on Ghostscript.
  std::vector<std::string> Errors() const {
    std::vector<std::string> r;
    for (const std::string& t : Boxes.Texts)
      if (t != "Problem Loading GhostScript. Please re-install Quillet.") r.push_back(t);
    return r;
  }
};

}  // namespace

// Target A, B with A edited; pages are inserted before A by three roads
// while A stays the page being edited; a second edit, then B opened. The
// edits are A's alone, and every page keeps its own content.
TEST(PagesDuringWork, EditsStayWithTheirPageWhenPagesGoInBeforeIt) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("pdfimages");
  REQUIRE_TOOL("pdftoppm");
  TWindow w;
  TForm1& form = *w.Form;
  TImagoMView* T = form.ImagoMView2;
  TImagoMView* S = form.ImagoMView1;
  const std::string three = w.Env.Root + "home/three.tif";
  ASSERT_TRUE(GrayTiff(three, {70, 72, 74}, 255));

  struct TRoad {
    const char* Name;
    std::function<void()> Insert;  // puts three pages in before A
  };
  const TRoad roads[] = {
      {"File > Open File at the selection",
       [&] {
         T->SetSelectedIndex(0);
         form.OpenFileNameHook = [&] { return three; };
         form.OpenFile1Click();
       }},
      {"a Copy All drop, with a click on B while the pages arrive",
       [&] {
         S->Clear();
         AppendGridItem(S, {three, three + "_1", "three.tif (3)", 70, 40, 1, 8, 72, 72});
         S->SetSelectedIndex(0);
         // One page in: B is opened and marked; the next page in: A is
         // opened again (B's mark goes to B's item).
         int step = 0;
         TEveryTurn user([&] {
           if (step == 0 && T->ImageCount() == 3) {
             Open(form, T, 2);
             Mark(form, M2);
             step = 1;
           } else if (step == 1 && T->ImageCount() == 4) {
             Open(form, T, 2);
             step = 2;
           }
           return step == 2;
         });
         form.ImagoMView2DragDrop(S, 0);
         EXPECT_TRUE(user.Done()) << "the pages arrived without a turn of the loop";
       }},
  };
  for (const TRoad& road : roads) {
    SCOPED_TRACE(road.Name);
    T->Clear();
    AddPage(form, T, 60, 255, "A");
    AddPage(form, T, 62, 255, "B");
    Open(form, T, 0);
    ASSERT_EQ(form.PageImageWidth(), 60);
    Mark(form, M1);
    road.Insert();
    ASSERT_EQ(T->ImageCount(), 5);
    // The page view still edits A, now the fourth page.
    EXPECT_EQ(form.PageImageWidth(), 60);
    Mark(form, M2);
    Open(form, T, Find(T, "B"));
    const std::string pdf = w.Env.Root + "out.pdf";
    ASSERT_TRUE(SaveTarget(form, pdf));
    EXPECT_EQ(PdfWidths(pdf), (std::vector<int>{70, 72, 74, 60, 62}));
    for (int p = 1; p <= 3; ++p) EXPECT_TRUE(InkIs(pdf, p, {})) << "page " << p;
    EXPECT_TRUE(InkIs(pdf, 4, {M1, M2})) << "A";
    const bool bMarked = std::string(road.Name).find("click on B") != std::string::npos;
    EXPECT_TRUE(InkIs(pdf, 5, bMarked ? std::vector<TRect>{M2} : std::vector<TRect>{})) << "B";
  }

  // Save Image into the shown folder puts the new file into the Source
  // before the page being edited (c.png): the next edit is still c's.
  const std::string dir = w.Env.Root + "home/folder/";
  ::mkdir(dir.c_str(), 0700);
  ASSERT_EQ(RunCommand("convert -size 60x40 xc:white -density 72 -units PixelsPerInch " + dir +
                       "a.png && convert -size 62x40 xc:white -density 72 -units PixelsPerInch " + dir + "c.png"),
            0);
  ListFolder(form, dir);
  ASSERT_EQ(S->ImageCount(), 2);
  Open(form, S, Find(S, "c.png"));
  ASSERT_EQ(form.PageImageWidth(), 62);
  Mark(form, M1);
  form.SaveImageNameHook = [&] { return dir + "b.png"; };
  form.SaveSingleImage1Click();
  ASSERT_EQ(S->ImageCount(), 3);
  ASSERT_LT(Find(S, "b.png"), Find(S, "c.png"));
  Mark(form, M2);
  Open(form, S, Find(S, "a.png"));
  // The three Source pages dropped into an empty Target one by one and
  // saved: b.png as Save Image wrote it (a PNG keeps no marks), c.png with
  // both edits.
  T->Clear();
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    S->DeselectAll();
    S->SetSelectedIndex(Find(S, name));
    form.ImagoMView2DragDrop(S, T->ImageCount());
  }
  ASSERT_EQ(T->ImageCount(), 3);
  const std::string pdf = w.Env.Root + "folder.pdf";
  ASSERT_TRUE(SaveTarget(form, pdf));
  EXPECT_EQ(PdfWidths(pdf), (std::vector<int>{60, 62, 62}));
  EXPECT_TRUE(InkIs(pdf, 1, {})) << "a.png";
  EXPECT_TRUE(InkIs(pdf, 2, {})) << "b.png";
  EXPECT_TRUE(InkIs(pdf, 3, {M1, M2})) << "c.png";
  EXPECT_TRUE(w.Errors().empty()) << w.Errors()[0];
}

// Six Target pages; while Save Target (TIFF, PDF) or Print Target runs, the
// user selects page 1 and deletes it, then moves the last page to the front
// and opens the page now first. What is written is the Target as it was
// when the command began, with no page named as missing.
TEST(PagesDuringWork, SaveAndPrintTargetWriteTheTargetAsItWasWhenTheyBegan) {
  REQUIRE_TOOL("tiffinfo");
  REQUIRE_TOOL("pdfimages");
  TWindow w;
  TForm1& form = *w.Form;
  TImagoMView* T = form.ImagoMView2;
  const std::vector<int> widths = {40, 41, 42, 43, 44, 45};
  std::vector<std::string> messages;
  form.PrintRoad->ShowModal = [](TPrnForm2&) { return true; };
  form.PrintRoad->ShowMessage = [&](const std::string& m) { messages.push_back(m); };
  form.PrintRoad->SelectPrinter = false;
  const std::string printed = w.Env.Root + "printed.pdf";
  TPaperSize letter;
  PaperSizeByName("letter", letter);
  Printer()->SetPdfFile(printed, letter, 100, 0);
  struct TCommand {
    const char* Name;
    std::function<std::vector<int>()> Run;  // the widths written
  } commands[] = {
      {"Save Target as TIFF",
       [&] {
         const std::string f = w.Env.Root + "t.tif";
         EXPECT_TRUE(SaveTarget(form, f));
         return TiffWidths(f);
       }},
      {"Save Target as PDF",
       [&] {
         const std::string f = w.Env.Root + "t.pdf";
         EXPECT_TRUE(SaveTarget(form, f));
         return PdfWidths(f);
       }},
      {"Print Target",
       [&] {
         form.PrintTarget();
         return PdfWidths(printed);
       }},
  };
  for (const TCommand& c : commands) {
    SCOPED_TRACE(c.Name);
    T->Clear();
    for (int k = 0; k < 6; ++k) AddPage(form, T, widths[size_t(k)], 100 + 20 * k, "p" + std::to_string(k + 1));
    Open(form, T, 2);
    // The user acts once the pages are being written (the wait window
    // shows; a print has no wait window).
    int step = 0;
    TEveryTurn user([&] {
      const bool writing = form.RoadsRunning() > 0 &&
                           (std::string(c.Name) == "Print Target" ||
                            (form.SaveWaitForm && form.SaveWaitForm->isVisible()));
      if (!writing) return false;
      if (step == 0) {
        // Page 1 selected and deleted.
        T->DeselectAll();
        T->SetSelectedIndex(0);
        form.DeleteKey2();
      } else if (step == 1) {
        // The last page dragged to the front, then opened.
        T->DeselectAll();
        T->SetSelectedIndex(T->ImageCount() - 1);
        form.ImagoMView2DragDrop(T, 0);
        Open(form, T, 0);
      }
      return ++step == 2;
    });
    EXPECT_EQ(c.Run(), widths);
    EXPECT_TRUE(user.Done()) << "the command let no message run";
    EXPECT_EQ(T->ImageCount(), 5);
    EXPECT_TRUE(messages.empty()) << messages[0];
    EXPECT_TRUE(w.Errors().empty()) << w.Errors()[0];
  }
  Printer()->SetPdfFile("", TPaperSize{}, 0, 0);
}

namespace {

// A binary PGM of w x 40 pixels at one level.
void WritePgm(const std::string& path, int w, int level) {
  std::ofstream f(path, std::ios::binary);
  f << "P5\n" << w << " 40\n255\n";
  f << std::string(static_cast<size_t>(w) * 40, static_cast<char>(level));
}

// The width of the page a Source item shows, from its file's name
// ("w<width>-<n>.pgm").
int NamedWidth(TImagoMView* g, int i) {
  const std::string name = std::filesystem::path(g->GetImageFileName(i)).filename().string();
  return name.size() > 1 && name[0] == 'w' ? std::atoi(name.c_str() + 1) : -1;
}

}  // namespace

// Page 3 of folder one is edited; folder two is picked, and while it lists
// the user opens its third page and then another one. Folder one's edit
// lands in no item of folder two.
TEST(PagesDuringWork, AnEditOfAFolderPageStaysOutOfTheNextFolder) {
  REQUIRE_TOOL("pdfimages");
  REQUIRE_TOOL("pdftoppm");
  TWindow w;
  TForm1& form = *w.Form;
  TImagoMView* S = form.ImagoMView1;
  TImagoMView* T = form.ImagoMView2;
  const std::string one = w.Env.Root + "home/one/", two = w.Env.Root + "home/two/";
  ::mkdir(one.c_str(), 0700);
  ::mkdir(two.c_str(), 0700);
  for (int k = 0; k < 3; ++k) WritePgm(one + "w60-" + std::to_string(k) + ".pgm", 60, 255);
  for (int k = 0; k < 40; ++k) WritePgm(two + "w" + std::to_string(70 + k) + "-" + std::to_string(k) + ".pgm", 70 + k, 255);
  ListFolder(form, one);
  Open(form, S, 2);
  ASSERT_EQ(form.PageImageWidth(), 60);
  Mark(form, M1);
  int step = 0;
  TEveryTurn user([&] {
    if (!form.FolderListing || form.ShownFolder != two || S->ImageCount() < 5) return false;
    Open(form, S, step == 0 ? 2 : 0);
    return ++step == 2;
  });
  ListFolder(form, two);
  ASSERT_TRUE(user.Done()) << "the listing ended before the user's turn";
  ASSERT_EQ(S->ImageCount(), 40);
  for (int i = 0; i < S->ImageCount(); ++i)
    EXPECT_EQ(S->GetImageFileName(i).rfind(two, 0), 0u) << "item " << i << ": " << S->GetImageFileName(i);
  // The third item saved from the Target: its own page, without a mark.
  S->DeselectAll();
  S->SetSelectedIndex(2);
  form.ImagoMView2DragDrop(S, 0);
  ASSERT_EQ(T->ImageCount(), 1);
  const std::string pdf = w.Env.Root + "two.pdf";
  ASSERT_TRUE(SaveTarget(form, pdf));
  EXPECT_EQ(PdfWidths(pdf), std::vector<int>{NamedWidth(S, 2)});
  EXPECT_TRUE(InkIs(pdf, 1, {}, 300));  // a PGM has no resolution: 300 dpi
  EXPECT_TRUE(w.Errors().empty()) << w.Errors()[0];
}

// A thumbnail clicked while its folder lists: it is selected and its page
// opened, and the end of the listing leaves both (no page 1). A command
// that must wait for the listing says so.
TEST(PagesDuringWork, APageClickedWhileAFolderListsIsOpenedAndStays) {
  TWindow w;
  TForm1& form = *w.Form;
  TImagoMView* S = form.ImagoMView1;
  const std::string dir = w.Env.Root + "home/many/";
  ::mkdir(dir.c_str(), 0700);
  for (int k = 0; k < 40; ++k) WritePgm(dir + "w" + std::to_string(70 + k) + "-" + std::to_string(k) + ".pgm", 70 + k, 150);
  S->ForceFocus = 1;
  bool clicked = false;
  std::string refusal;
  TEveryTurn user([&] {
    if (!form.FolderListing || S->ImageCount() < 5) return false;
    const QPoint at(S->ImageX(2) - S->ViewX() + 5, S->ImageY(2) - S->ViewY() + 5);
    Click(S, at);
    clicked = true;
    // A double-click (opening a file's pages) cannot be honoured yet: the
    // window says so.
    form.ImagoMView1DblClick();
    refusal = form.StatusBar->currentMessage().toStdString();
    return true;
  });
  ListFolder(form, dir);
  ASSERT_TRUE(clicked) << "the listing ended before the user's turn";
  ASSERT_EQ(S->ImageCount(), 40);
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(S->SelectedIndex(), 2);
  EXPECT_EQ(form.CurrentGrid, S);
  EXPECT_EQ(form.CurrentPageIndex, 2);
  EXPECT_EQ(form.PageImageWidth(), NamedWidth(S, 2));
  EXPECT_EQ(refusal, "The folder is still being listed: open a file's pages once it is listed.");
  EXPECT_TRUE(w.Errors().empty()) << w.Errors()[0];
}

// A 120-page TIFF renamed over by another while its pages arrive in the
// expanded grid: every page is the opened file's, and a message says the
// file was replaced.
TEST(PagesDuringWork, ATiffReplacedWhileItExpandsGivesTheOpenedFilesPagesAndSaysSo) {
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("tiffinfo");
  TWindow w;
  TForm1& form = *w.Form;
  TImagoMView* S = form.ImagoMView1;
  TImagoMView* E = form.ImagoMView3;
  TImagoMView* T = form.ImagoMView2;
  const std::string dir = w.Env.Root + "home/docs/";
  ::mkdir(dir.c_str(), 0700);
  std::vector<int> widths, others;
  for (int k = 0; k < 120; ++k) widths.push_back(20 + k), others.push_back(300);
  ASSERT_TRUE(GrayTiff(dir + "doc.tif", widths, 100));
  const std::string other = w.Env.Root + "other.tif";
  ASSERT_TRUE(GrayTiff(other, others, 200));
  ListFolder(form, dir);
  ASSERT_EQ(S->ImageCount(), 1);
  S->SetSelectedIndex(0);
  TEveryTurn user([&] {
    if (E->ImageCount() < 2) return false;
    EXPECT_EQ(std::rename(other.c_str(), (dir + "doc.tif").c_str()), 0);
    return true;
  });
  form.ImagoMView1DblClick();
  ASSERT_TRUE(user.Done());
  ASSERT_EQ(E->ImageCount(), 120);
  E->SelectAll();
  form.ImagoMView2DragDrop(E, 0);
  ASSERT_EQ(T->ImageCount(), 120);
  const std::string tif = w.Env.Root + "saved.tif";
  ASSERT_TRUE(SaveTarget(form, tif));
  EXPECT_EQ(TiffWidths(tif), widths);
  const std::vector<std::string> errors = w.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("doc.tif was replaced while its pages were read"), std::string::npos) << errors[0];
}

// A folder whose files Target pages read: its rename through the tree is
// refused with a message, and the Target saves whole. Without such pages
// the rename goes through and the Source lists the folder's new path.
TEST(PagesDuringWork, AFolderTargetPagesReadFromIsNotRenamedUnderThem) {
  REQUIRE_TOOL("tiffinfo");
  TWindow w;
  TForm1& form = *w.Form;
  TImagoMView* S = form.ImagoMView1;
  TImagoMView* T = form.ImagoMView2;
  const std::string scans = w.Env.Root + "home/scans/";
  ::mkdir(scans.c_str(), 0700);
  WritePgm(scans + "w60-1.pgm", 60, 200);
  WritePgm(scans + "w61-2.pgm", 61, 200);
  ListFolder(form, scans);
  ASSERT_EQ(S->ImageCount(), 2);
  S->SelectAll();
  form.ImagoMView2DragDrop(S, 0);
  ASSERT_EQ(T->ImageCount(), 2);
  auto rename = [&](const std::string& name) {
    TShellTreeView* tree = form.ShellTreeView1;
    ASSERT_TRUE(PumpUntil([&] { return tree->Path() + "/" == scans || tree->Path() == scans; }, kHangMs));
    tree->RenameAt(tree->currentIndex());
    auto* editor = tree->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr) << "no name editor";
    editor->selectAll();
    Type(editor, name);
    Application()->ProcessMessages();
  };
  rename("renamed");
  const std::string renamed = w.Env.Root + "home/renamed/";
  EXPECT_TRUE(Exists(scans)) << "the folder was renamed under the Target's pages";
  EXPECT_FALSE(Exists(renamed));
  std::vector<std::string> errors = w.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("in use in the Target"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find(scans + "w60-1.pgm"), std::string::npos) << errors[0];
  const std::string tif = w.Env.Root + "saved.tif";
  ASSERT_TRUE(SaveTarget(form, tif));
  EXPECT_EQ(TiffWidths(tif), (std::vector<int>{60, 61}));

  // Without Target pages the folder is renamed and listed again.
  T->SelectAll();
  form.DeleteKey2();
  ASSERT_EQ(T->ImageCount(), 0);
  rename("renamed");
  ASSERT_TRUE(PumpUntil([&] { return form.ShownFolder == renamed && !form.FolderListing; }, kHangMs))
      << form.ShownFolder;
  EXPECT_TRUE(Exists(renamed + "w60-1.pgm"));
  ASSERT_EQ(S->ImageCount(), 2);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(S->GetImageFileName(i).rfind(renamed, 0), 0u) << S->GetImageFileName(i);
  EXPECT_EQ(w.Errors().size(), 1u);
}

namespace {

// A one-page bilevel TIFF of w x h pixels (WhiteIsZero), Deflate in one
// strip: white with a black 100 x 100 square at the top left. The header
// alone when `headerOnly` (for a page no reader should allocate).
void WriteBilevelTiff(const std::string& path, uint32_t w, uint32_t h, bool headerOnly = false) {
  std::string data;
  if (!headerOnly) {
    z_stream z{};
    deflateInit(&z, 6);
    std::vector<unsigned char> row((w + 7) / 8), out(1 << 16);
    for (uint32_t y = 0; y < h; ++y) {
      std::fill(row.begin(), row.end(), 0);
      if (y < 100) std::fill(row.begin(), row.begin() + 12, 0xFF), row[12] = 0xF0;
      z.next_in = row.data();
      z.avail_in = static_cast<uInt>(row.size());
      const int flush = y + 1 == h ? Z_FINISH : Z_NO_FLUSH;
      int rc;
      do {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = deflate(&z, flush);
        data.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
      } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
    deflateEnd(&z);
  }
  std::string f = "II*";
  f.push_back(0);
  auto u16 = [&](uint32_t v) { f.push_back(char(v & 0xff)), f.push_back(char(v >> 8 & 0xff)); };
  auto u32 = [&](uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
  u32(8);
  const uint16_t entries = 9;
  u16(entries);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
    u16(tag), u16(type), u32(1);
    if (type == 3) u16(value), u16(0);
    else u32(value);
  };
  const uint32_t start = 8 + 2 + 12 * entries + 4;
  entry(256, 4, w);
  entry(257, 4, h);
  entry(258, 3, 1);
  entry(259, 3, 8);
  entry(262, 3, 0);
  entry(273, 4, start);
  entry(277, 3, 1);
  entry(278, 4, h);
  entry(279, 4, static_cast<uint32_t>(std::max<size_t>(data.size(), 1)));
  u32(0);
  std::ofstream(path, std::ios::binary) << f << data << (data.empty() ? std::string(1, '\0') : std::string());
}

}  // namespace

// A 17000 x 17000 bilevel page (more pixels than the fixed limit allowed,
// 36 MB in memory) opens into the Target and saves whole; a page no memory
// holds is refused with its size and the limit, not as damage.
TEST(PagesDuringWork, APageBeyondTheOldFixedLimitOpensAndSaves) {
  REQUIRE_TOOL("tiffinfo");
  TWindow w;
  TForm1& form = *w.Form;
  TImagoMView* T = form.ImagoMView2;
  const std::string big = w.Env.Root + "big.tif";
  WriteBilevelTiff(big, 17000, 17000);
  form.OpenFileNameHook = [&] { return big; };
  form.OpenFile1Click();
  ASSERT_EQ(T->ImageCount(), 1);
  EXPECT_TRUE(w.Errors().empty()) << w.Errors()[0];
  Open(form, T, 0);
  EXPECT_EQ(form.PageImageWidth(), 17000);
  const std::string tif = w.Env.Root + "saved.tif";
  ASSERT_TRUE(SaveTarget(form, tif));
  std::string info;
  RunCommand("tiffinfo " + ShellQuote(tif) + " 2>&1", &info);
  EXPECT_NE(info.find("Image Width: 17000 Image Length: 17000"), std::string::npos) << info;
  EXPECT_NE(info.find("Bits/Sample: 1"), std::string::npos) << info;

  const std::string huge = w.Env.Root + "huge.tif";
  WriteBilevelTiff(huge, 1u << 22, 1u << 22, true);
  form.OpenFileNameHook = [&] { return huge; };
  // The menu's handler: what it raises goes to the error box.
  try {
    form.OpenFile1Click();
  } catch (const std::exception& e) {
    ShowErrorBox(e.what());
  }
  EXPECT_EQ(T->ImageCount(), 1);
  const std::vector<std::string> errors = w.Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("4194304 x 4194304 pixels"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("this computer allows for one page"), std::string::npos) << errors[0];
  EXPECT_EQ(errors[0].find("damaged"), std::string::npos) << errors[0];
}

// A 12-page PDF expanded while the clean-up of the temporary folder is due
// and nested loops run (a popup opened after each page arrives): every page
// keeps its drawn file, and the Target saved from them has all 12 pages.
TEST(PagesDuringWork, TheCleanupLeavesTheDrawnPagesOfARunningPdfExpansion) {
  REQUIRE_TOOL("pdfimages");
  const std::string libgs = InstalledLibgs();
  if (libgs.empty()) GTEST_SKIP() << "no Ghostscript library";
  TWindow w;
  TForm1& form = *w.Form;
  ASSERT_EQ(form.Pdf->GhostScriptInit(libgs), 1);
  TImagoMView* S = form.ImagoMView1;
  TImagoMView* E = form.ImagoMView3;
  const std::string dir = w.Env.Root + "home/pdf/";
  ::mkdir(dir.c_str(), 0700);
  std::vector<std::pair<int, int>> sizes;
  std::vector<int> widths;
  for (int k = 0; k < 12; ++k) {
    sizes.push_back({60 + k, 50});
    widths.push_back(3 * (60 + k));  // drawn at 216 dpi
  }
  WritePdf(dir + "doc.pdf", sizes);
  ListFolder(form, dir);
  ASSERT_EQ(S->ImageCount(), 1);
  ASSERT_TRUE(PumpUntil([&] { return S->RunningLoadCount() == 0 && S->QueuedLoadCount() == 0; }, kHangMs));
  S->SetSelectedIndex(0);
  int seen = 0, popups = 0;
  TEveryTurn user([&] {
    if (form.Expanding && E->ImageCount() > seen) {
      seen = E->ImageCount();
      form.GarbageCollectionTimerTimer();
      QEventLoop popup;
      QTimer::singleShot(20, &popup, &QEventLoop::quit);
      popup.exec();
      ++popups;
    }
    return !form.Expanding && seen > 0;
  });
  form.ImagoMView1DblClick();
  EXPECT_GT(popups, 1);
  ASSERT_EQ(E->ImageCount(), 12);
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(Exists(E->GetImageFileName(i))) << "page " << i + 1;
  E->SelectAll();
  form.ImagoMView2DragDrop(E, 0);
  const std::string pdf = w.Env.Root + "saved.pdf";
  ASSERT_TRUE(SaveTarget(form, pdf));
  EXPECT_EQ(PdfWidths(pdf), widths);
  EXPECT_TRUE(w.Errors().empty()) << w.Errors()[0];
}
