// The main window as a user meets it, the built Quillet on a private Xvfb
// without a window manager, driven by xdotool and judged by what the screen
// shows, the files written and the settings kept:
// - the start: the splash and the "Please Wait" window open in the middle of
//   the screen; the window title is "Quillet - <folder>" and nothing more;
//   every tool button shows an icon of its own; the no-scanner message box
//   is titled "Quillet"; dragging the splitters moves the columns right of
//   the handle and narrows the page view, and no column goes below a usable
//   width;
// - the memo: Memo Font opens a font window whose size is kept in the
//   settings and drawn by the next memo; a memo typed over a line of text
//   leaves the text visible on screen, after the page was put away and
//   shown again, and in the PDF saved (judged by pdftoppm).
//
// Where the widgets are is learnt from a window made in this process with the
// same settings and size, never put on the screen.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/MainForm.h"
#include "imaging/formats/PxFormatsModule.h"
#include "platform/gui/Registry.h"
#include "tests/app/AppTestEnv.h"
#include "tests/app/XWindowTestUtil.h"
#include "tests/common/TestXServer.h"

namespace {

using namespace xwindow;

const char* const kIconButtons[] = {"UndoButton",     "RotateNegativeNinty", "RotateNintyButton", "CustomRotateButton",
                                    "DeSpeckleButton", "DeSkewButton",       "AutoCropButton",    "PrintButton",
                                    "SaveButton",      "NormalButton",       "MoveButton",        "ZoomButton",
                                    "HightlightButton", "WhiteOutbutton",    "MemoButton"};

// Where the window's parts are (client coordinates of the main window), as
// a window of the same settings and size made here lays them out.
struct TLayout {
  std::map<std::string, QRect> Buttons;  // the tool buttons
  QSize IconSize;
  std::map<std::string, QPoint> Menus;  // the menu bar's menus
  int HeaderY = 0;                      // a row through the column headers
  int HandleWidth = 0;
  QPoint SourceItem[2], TargetDrop, TargetItem;
  QRect View;
  // Page pixel to window point, for the page fitted in the view.
  std::function<QPoint(QPoint)> ToView;
};

// The right edge of the Target column on a row through its header: the
// header's gradient runs from silver to white and ends where the handle's
// plain colour begins.
int TargetRight(const std::string& display, int y, int left, int width) {
  TPpm row;
  if (!row.Grab(display, QRect(0, y, width, 1))) return -1;
  int last = row.At(left + 2, 0).g;
  for (int x = left + 3; x < width; ++x) {
    const int v = row.At(x, 0).g;
    if (v + 8 < last) return x;
    last = v;
  }
  return width;
}

// `page`, when given, is put in the Target and shown, for the view's
// mapping. The columns are set to the widths the running window shows.
void Learn(TLayout& at, const TXdo& xdo, const std::vector<int>& g, const TGridItem* page) {
  TForm1 form;
  form.setAttribute(Qt::WA_DontShowOnScreen);
  form.setGeometry(0, 0, g[2], g[3]);
  form.show();
  form.FormActivate();
  ASSERT_TRUE(PumpUntil([&] { return form.ImagoMView1->ImageCount() >= 1 && !form.FolderListing; }, kHangMs));
  Application()->ProcessMessages();
  // A row near the headers' top, above their captions.
  at.HeaderY = form.SourcePanel->mapTo(&form, QPoint(0, 2)).y();
  at.HandleWidth = form.Splitter->handleWidth();
  std::vector<int> lefts;
  ASSERT_TRUE(WaitFor([&] { return (lefts = HeaderLefts(xdo.Display, g[1] + at.HeaderY, g[2])).size() == 3; }, kHangMs))
      << "the column headers were not found on the screen";
  QList<int> sizes = form.Splitter->sizes();
  sizes[0] = lefts[1] - lefts[0] - at.HandleWidth;
  sizes[1] = lefts[2] - lefts[1] - at.HandleWidth;
  sizes[2] = TargetRight(xdo.Display, g[1] + at.HeaderY, lefts[2], g[2]) - lefts[2];
  sizes[3] = form.Splitter->width() - sizes[0] - sizes[1] - sizes[2] - 3 * at.HandleWidth;
  form.Splitter->setSizes(sizes);
  Application()->ProcessMessages();
  at.IconSize = form.MainToolbar->iconSize();
  for (const char* n : kIconButtons) {
    QAction* a = form.Button(n);
    QWidget* b = form.MainToolbar->widgetForAction(a) ? form.MainToolbar->widgetForAction(a)
                                                        : form.Toolbar971->widgetForAction(a);
    ASSERT_NE(b, nullptr) << n;
    at.Buttons[n] = QRect(b->mapTo(&form, QPoint(0, 0)), b->size());
  }
  for (QAction* top : form.menuBar()->actions())
    at.Menus[top->text().toStdString()] = form.menuBar()->mapTo(&form, form.menuBar()->actionGeometry(top).center());
  // The middle of the thumbnail of cell i of a one-column grid, past the
  // border.
  auto cell = [&](TImagoMView* grid, int i) {
    return grid->mapTo(&form, QPoint(8 + grid->ThumbWidth() / 2,
                                     8 + grid->ThumbHeight() / 2 + i * (grid->ThumbHeight() + grid->VertBorder())));
  };
  for (int i = 0; i < 2; ++i) at.SourceItem[i] = cell(form.ImagoMView1, i);
  at.TargetDrop = form.ImagoMView2->mapTo(&form, QPoint(form.ImagoMView2->width() / 2, 200));
  if (page) {
    AppendGridItem(form.ImagoMView2, *page);
    at.TargetItem = cell(form.ImagoMView2, 0);
    form.ImageSelect(form.ImagoMView2, 0);
    ASSERT_EQ(form.PageImageWidth(), page->Width);
    at.View = QRect(form.ImagoVect1->mapTo(&form, QPoint(0, 0)), form.ImagoVect1->size());
    const double zoom = form.ImagoVect1->ZoomX() / 100.0;
    const QPoint origin = at.View.topLeft() + QPoint(form.ImagoVect1->BitmapToClientX(0), form.ImagoVect1->BitmapToClientY(0));
    at.ToView = [zoom, origin](QPoint p) { return origin + QPoint(int(p.x() * zoom), int(p.y() * zoom)); };
  }
  form.hide();
}

// A menu of the menu bar opened with a click, then its n-th item (from 1)
// chosen with the keys; the window named `expect` is waited for.
std::string ChooseMenuItem(const TXdo& xdo, QPoint menu, int n, const std::string& expect) {
  std::string keys;
  for (int k = 0; k < n; ++k) keys += "Down ";
  return ChooseMenuCommand(xdo, "", menu, keys + "Return", expect);
}

// The window of `size` on the screen (mapped or not) and where it was put,
// from the server's list of windows; empty when there is none.
std::vector<int> PlaceOfWindowSized(const std::string& display, QSize size) {
  std::string out;
  RunCommand("DISPLAY=" + display + " xwininfo -root -children 2>/dev/null", &out);
  const std::string key = " " + std::to_string(size.width()) + "x" + std::to_string(size.height()) + "+";
  const size_t at = out.find(key);
  if (at == std::string::npos) return {};
  int x = 0, y = 0;
  if (std::sscanf(out.c_str() + at + key.size(), "%d+%d", &x, &y) != 2) return {};
  return {x, y};
}

bool Running(pid_t pid) { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

// A private user with a folder "Inbox" for the test to fill, then Quillet
// started on a private X server with that folder listed.
class QuilletWindowLook : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "xwininfo", "import", "convert", "timeout"}) REQUIRE_TOOL(tool);
    ASSERT_TRUE(Exists(Exe)) << Exe;
    PxFormatsInitialize();
    ASSERT_EQ(::mkdir(Inbox.c_str(), 0700), 0);
  }
  // Starts the X server (a display of first..last-1) and Quillet.
  void Launch(int first, int last) {
    ASSERT_TRUE(WriteWindowSettings(Inbox));
    ASSERT_TRUE(X.Start(first, last, "1280x800x24")) << "no X server could be started";
    setenv("DISPLAY", X.Display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    Xdo = std::make_unique<TXdo>(X.Display);
    ASSERT_TRUE(Q.Start(Exe));
  }
  // Waits for the main window and learns where its parts are.
  void FindMainWindow(const TGridItem* page = nullptr) {
    Main = WaitForMainWindow(*Xdo, "^Quillet - " + Inbox + "$", 60000);
    ASSERT_FALSE(Main.empty()) << "the main window did not appear";
    G = Xdo->Geometry(Main);
    ASSERT_GE(G[3], 400) << "main window geometry unknown";
    Learn(At, *Xdo, G, page);
  }
  QPoint ScreenAt(QPoint p) const { return QPoint(G[0], G[1]) + p; }

  const std::string Exe = std::string(QUILLET_BINARY_DIR) + "/app/Quillet";
  TAppTestEnv Env;
  const std::string Inbox = Env.Root + "home/Inbox";
  TXServer X;
  std::unique_ptr<TXdo> Xdo;
  TRunningQuillet Q;
  std::string Main;
  std::vector<int> G;
  TLayout At;
};

}  // namespace

TEST_F(QuilletWindowLook, StartPlacesTitleIconsMessagesAndSplitters) {
  REQUIRE_TOOL("gs");
  ASSERT_EQ(RunCommand("convert -size 300x400 xc:'#808080' " + ShellQuote(Inbox + "/page.png")), 0);
  // A PDF of six pages, kept out of the listed folder: opening it shows the
  // wait window while Ghostscript draws the pages.
  const std::string pdf = Env.Root + "home/six.pdf";
  ASSERT_EQ(RunCommand("gs -q -sDEVICE=pdfwrite -o " + ShellQuote(pdf) +
                       " -c '<< /PageSize [612 792] >> setpagedevice 6 { 0.5 setgray 72 72 468 648 rectfill showpage } "
                       "repeat' >/dev/null 2>&1"),
            0);
  Launch(230, 240);
  if (HasFatalFailure()) return;
  const QSize screen(1280, 800);
  TXdo& xdo = *Xdo;
  // The splash (353 x 165), placed by the program itself. Its X window is
  // made at the screen's corner before it is shown and placed: on a busy
  // machine the list may catch it there, so the last place seen counts.
  std::vector<int> splash;
  WaitFor([&] {
    const std::vector<int> place = PlaceOfWindowSized(X.Display, QSize(353, 165));
    if (!place.empty()) splash = place;
    return !splash.empty() && (splash[0] != 0 || splash[1] != 0);
  }, kHangMs);
  ASSERT_EQ(splash.size(), 2u) << "no splash window";
  EXPECT_NEAR(splash[0], (screen.width() - 353) / 2, 2) << "splash not centred";
  EXPECT_NEAR(splash[1], (screen.height() - 165) / 2, 2) << "splash not centred";
  FindMainWindow();
  if (HasFatalFailure()) return;
  // The title as the window system has it (_NET_WM_NAME): nothing appended.
  EXPECT_EQ(xdo.Run("getwindowname " + Main), "Quillet - " + Inbox + "\n");
  const std::vector<int>& g = G;
  TLayout& at = At;
  auto screenAt = [&](QPoint p) { return ScreenAt(p); };
  TXServer& x = X;
  TRunningQuillet& q = Q;

  // The page is listed and shown: the page tools are enabled. Each tool
  // button's icon is its own.
  ASSERT_TRUE(WaitFor([&] { return Near(xdo.Pixel(screenAt(at.SourceItem[0])), 128, 128, 128, 6); }, kHangMs))
      << "the page was not listed";
  usleep(1500000);
  std::map<std::string, TPpm> icons;
  for (const char* n : kIconButtons) {
    const QRect b = at.Buttons[n];
    // The icon's square in the button's own half (away from a drop-down
    // arrow), as the button centres it.
    const int side = at.IconSize.height();
    const QRect icon(screenAt(b.topLeft()) + QPoint((b.height() - side) / 2, (b.height() - side) / 2),
                     QSize(side, side));
    ASSERT_TRUE(icons[n].Grab(x.Display, icon)) << n;
  }
  for (auto i = icons.begin(); i != icons.end(); ++i)
    for (auto j = std::next(i); j != icons.end(); ++j) {
      const TPpm &a = i->second, &b = j->second;
      int differ = 0;
      for (int y = 0; y < a.H; ++y)
        for (int x0 = 0; x0 < a.W; ++x0) {
          const TRgb p = a.At(x0, y), r = b.At(x0, y);
          differ += std::abs(p.r - r.r) + std::abs(p.g - r.g) + std::abs(p.b - r.b) > 90;
        }
      EXPECT_GT(differ, a.W * a.H / 10) << i->first << " and " << j->first << " show the same icon";
    }

  // Scanner > Aquire Page(s) without a scanner chosen: the message box is
  // titled with the program's name.
  const std::string box = ChooseMenuItem(xdo, screenAt(at.Menus["Scanner"]), 1, "^(Quillet|Title)$");
  ASSERT_FALSE(box.empty()) << "no message without a scanner";
  EXPECT_EQ(xdo.Run("getwindowname " + box), "Quillet\n");
  xdo.Run("windowfocus --sync " + box + " key Return");
  ASSERT_TRUE(WaitFor([&] { return xdo.Find("^(Quillet|Title)$").empty(); }, kHangMs));

  // The splitters. A handle moves the column on its left only: the columns
  // on its right keep their widths and the page view gives up the width.
  struct TColumns {
    int tree = 0, source = 0, target = 0, view = 0;
    std::string Text() const {
      return std::to_string(tree) + " " + std::to_string(source) + " " + std::to_string(target) + " " +
             std::to_string(view);
    }
  };
  const int hw = at.HandleWidth, rowY = g[1] + at.HeaderY;
  std::vector<int> lefts;
  auto columns = [&] {
    TColumns c;
    lefts = HeaderLefts(x.Display, rowY, g[0] + g[2]);
    if (lefts.size() != 3) return c;
    const int right = TargetRight(x.Display, rowY, lefts[2], g[0] + g[2]);
    c.tree = lefts[1] - lefts[0] - hw;
    c.source = lefts[2] - lefts[1] - hw;
    c.target = right - lefts[2];
    c.view = g[0] + g[2] - right - hw;
    return c;
  };
  // The middle of handle i (1: tree | Source, 2: Source | Target).
  auto handle = [&](int i) { return QPoint(lefts[static_cast<size_t>(i)] - (hw + 1) / 2, rowY + 60); };
  const TColumns start = columns();
  ASSERT_EQ(lefts.size(), 3u);
  ASSERT_GT(start.view, 400) << start.Text();
  struct {
    int handle, dx;
  } drags[] = {{1, 120}, {2, 90}, {1, 2000}, {2, -2000}};
  TColumns before = start;
  for (const auto& d : drags) {
    SCOPED_TRACE("handle " + std::to_string(d.handle) + " by " + std::to_string(d.dx));
    const QPoint from = handle(d.handle);
    xdo.Drag(from, QPoint(std::max(1, from.x() + d.dx), from.y()));
    usleep(500000);
    const TColumns now = columns();
    ASSERT_EQ(lefts.size(), 3u) << "a column header went out of sight";
    // No column below a usable width.
    EXPECT_GE(now.tree, 95) << now.Text();
    EXPECT_GE(now.source, 95) << now.Text();
    EXPECT_GE(now.target, 95) << now.Text();
    EXPECT_GE(now.view, 195) << now.Text();
    if (d.handle == 1) {
      EXPECT_NEAR(now.source, before.source, 2) << "the Source was squeezed: " << now.Text();
    }
    EXPECT_NEAR(now.target, before.target, 2) << "the Target was squeezed: " << now.Text();
    if (d.dx > 0 && d.dx < 1000) {
      const int moved = d.handle == 1 ? now.tree - before.tree : now.source - before.source;
      EXPECT_NEAR(moved, d.dx, 3) << now.Text();
      EXPECT_NEAR(before.view - now.view, d.dx, 3) << "the page view did not give up the width: " << now.Text();
    }
    before = now;
  }

  // File > Open File with the PDF: the wait window shows in the middle of
  // the screen while its pages are drawn.
  const std::string open = ChooseMenuItem(xdo, screenAt(at.Menus["File"]), 1, "^Open File$");
  ASSERT_FALSE(open.empty()) << "File > Open File opened no dialog";
  xdo.Run("windowfocus --sync " + open + " key alt+n ctrl+a");
  xdo.Run("type --delay 5 " + ShellQuote(pdf));
  xdo.Run("key Return");
  std::vector<int> wait;
  xdo.SearchSeconds = 2;
  ASSERT_TRUE(WaitFor([&] {
    const std::string id = xdo.Find("^Please Wait$");
    if (!id.empty()) wait = xdo.Geometry(id);
    return !wait.empty() && wait[0] >= 0;
  }, kHangMs)) << "no Please Wait window while the PDF was read";
  EXPECT_NEAR(wait[0], (screen.width() - wait[2]) / 2, 2) << "Please Wait not centred";
  EXPECT_NEAR(wait[1], (screen.height() - wait[3]) / 2, 2) << "Please Wait not centred";
  EXPECT_TRUE(WaitFor([&] { return xdo.Find("^Please Wait$").empty(); }, 60000));
  EXPECT_TRUE(Running(q.Pid));
  q.Stop();
}

TEST_F(QuilletWindowLook, MemoFontIsChosenKeptAndTheMemoLetsTheTextShowThrough) {
  REQUIRE_TOOL("pdftoppm");
  // A gray letter page at 100 dpi with lines of blue text, and a plain
  // light page to show in between.
  const std::string text = Inbox + "/a-text.png", plain = Inbox + "/b-plain.png";
  ASSERT_EQ(RunCommand("convert -size 850x1100 xc:'#a0a0a0' -fill '#0000c0' -font DejaVu-Sans -pointsize 34 "
                       "-annotate +40+200 'The quick brown fox jumps over' -annotate +40+260 "
                       "'the lazy dog and back again.' -units PixelsPerInch -density 100 -type TrueColor PNG24:" +
                       ShellQuote(text)),
            0);
  ASSERT_EQ(RunCommand("convert -size 850x1100 xc:'#d0e0d0' -units PixelsPerInch -density 100 -type TrueColor PNG24:" +
                       ShellQuote(plain)),
            0);
  Launch(240, 250);
  if (HasFatalFailure()) return;
  const TGridItem page{text, text, "a-text.png", 850, 1100, 3, 8, 100, 100};
  FindMainWindow(&page);
  if (HasFatalFailure()) return;
  TXdo& xdo = *Xdo;
  TLayout& at = At;
  auto screenAt = [&](QPoint p) { return ScreenAt(p); };
  TXServer& x = X;
  TRunningQuillet& q = Q;
  const std::string& main = Main;
  TAppTestEnv& env = Env;
  auto isGray = [](const TRgb& c) { return Near(c, 160, 160, 160, 8); };

  // The text page to the Target, shown from there.
  ASSERT_TRUE(WaitFor([&] { return xdo.Pixel(screenAt(at.SourceItem[1])).r > 190; }, kHangMs)) << "not listed";
  xdo.Click(screenAt(at.SourceItem[0]));
  usleep(800000);
  xdo.Drag(screenAt(at.SourceItem[0]), screenAt(at.TargetDrop));
  const QPoint viewGray = screenAt(at.ToView(QPoint(400, 800)));
  ASSERT_TRUE(WaitFor([&] { return xdo.Pixel(screenAt(at.TargetItem)).r >= 0 && isGray(xdo.Pixel(viewGray)); }, kHangMs))
      << "the page is not shown";
  ASSERT_TRUE(WaitFor([&] { return Near(xdo.Pixel(screenAt(at.TargetItem)), 160, 160, 160, 30); }, kHangMs))
      << "the drop added no Target page";
  xdo.Click(screenAt(at.TargetItem));
  usleep(800000);

  // Memo Font: the arrow beside Add Memo Annotation, then its one item.
  const QRect memo = at.Buttons["MemoButton"];
  std::string font;
  // A busy machine may open the menu late: each try waits longer.
  for (int attempt = 0, pause = 400000; attempt < 4 && font.empty(); ++attempt, pause *= 3) {
    xdo.Click(screenAt(QPoint(memo.right() - 4, memo.center().y())));
    usleep(pause);
    xdo.Run("key Down Return");
    font = xdo.WaitWindow("^Font$", attempt == 3 ? kHangMs : 10000);
    if (font.empty()) xdo.Run("key Escape");
  }
  ASSERT_FALSE(font.empty()) << "Memo Font opened no window";
  const std::vector<int> fg = xdo.Geometry(font);
  EXPECT_GE(fg[2], 350) << "the font window holds no font choice";
  EXPECT_GE(fg[3], 250) << "the font window holds no font choice";
  // Its size box (Alt+S), 60 points, OK.
  xdo.Run("windowfocus --sync " + font + " key alt+s ctrl+a");
  xdo.Run("type 60");
  xdo.Run("key Return");
  ASSERT_TRUE(WaitFor([&] { return xdo.Find("^Font$").empty(); }, kHangMs)) << "the font window stayed";

  // A memo over the first line of text, typed and left.
  const QRect memoPage(30, 150, 760, 130);  // page pixels
  const QPoint a = screenAt(at.ToView(memoPage.topLeft())), b = screenAt(at.ToView(memoPage.bottomRight()));
  // The editor opens once the drag is over. A busy machine may take the
  // tool's click late or lose letters typed before the editor opened: the
  // tool is chosen (its button drawn pressed), the memo drawn and typed,
  // and the whole again until the letters show.
  const QRect typed(a + QPoint(10, 10), b - QPoint(10, 10));
  auto lettersShow = [&] {
    TPpm shot;
    return shot.Grab(x.Display, typed) &&
           shot.Share(QRect(0, 0, shot.W, shot.H), [](TRgb c) { return c.r < 70 && c.g < 70 && c.b < 70; }) > 0.02;
  };
  const QRect memoFace(screenAt(memo.topLeft()), QSize(memo.height(), memo.height()));
  auto buttonLooks = [&] {
    TPpm shot;
    return shot.Grab(x.Display, memoFace) ? shot.Share(QRect(0, 0, shot.W, shot.H), [](TRgb c) { return c.r < 200; })
                                          : -1.0;
  };
  for (int attempt = 0; attempt < 4 && !lettersShow(); ++attempt) {
    if (attempt > 0) xdo.Run("key Escape");
    const double up = buttonLooks();
    xdo.Click(screenAt(memo.topLeft() + QPoint(memo.height() / 2, memo.height() / 2)));
    WaitFor([&] { return buttonLooks() != up; }, 5000 * (attempt + 1));
    xdo.Drag(a, b);
    usleep(300000);
    xdo.Run("type --delay 40 MEMO");
    WaitFor(lettersShow, 10000 * (attempt + 1));
  }
  if (!lettersShow()) RunCommand("import -display " + x.Display + " -window root /tmp/xwindow_memo_letters.png");
  const QRect normal = at.Buttons["NormalButton"];
  xdo.Click(screenAt(normal.center()));
  usleep(800000);
  // On the screen, inside the memo: the page's gray and blue text where the
  // letters are not, never a white band.
  const QRect inside(a + QPoint(10, 10), b - QPoint(10, 10));
  auto judgeScreen = [&](const char* when) {
    SCOPED_TRACE(when);
    TPpm shot;
    ASSERT_TRUE(shot.Grab(x.Display, inside));
    const QRect all(0, 0, shot.W, shot.H);
    EXPECT_LT(shot.Share(all, [](TRgb c) { return c.r > 235 && c.g > 235 && c.b > 235; }), 0.005)
        << "white behind the memo's letters";
    EXPECT_GT(shot.Share(all, [](TRgb c) { return c.r < 70 && c.g < 70 && c.b < 70; }), 0.02) << "no memo text";
    EXPECT_GT(shot.Share(all, [](TRgb c) { return c.b > c.r + 60; }), 0.005) << "the text under the memo is gone";
  };
  judgeScreen("drawn");
  // Put away (another page shown) and shown again: read back from the page's
  // marks.
  xdo.Click(screenAt(at.SourceItem[1]));
  ASSERT_TRUE(WaitFor([&] { return Near(xdo.Pixel(viewGray), 0xd0, 0xe0, 0xd0, 8); }, kHangMs)) << "other page not shown";
  xdo.Click(screenAt(at.TargetItem));
  ASSERT_TRUE(WaitFor([&] { return isGray(xdo.Pixel(viewGray)); }, kHangMs)) << "the Target page did not come back";
  usleep(800000);
  judgeScreen("shown again");

  // Tools > Save Target to File as PDF: the memo burnt in over the text.
  const std::string saved = env.Root + "home/memo.pdf";
  const std::string dialog = ChooseMenuItem(xdo, screenAt(at.Menus["Tools"]), 1, "^Save Target$");
  ASSERT_FALSE(dialog.empty()) << "Tools > Save Target to File opened no dialog";
  xdo.Run("windowfocus --sync " + dialog + " key ctrl+a");
  xdo.Run("type --delay 5 " + ShellQuote(saved));
  xdo.Run("key Return");
  ASSERT_TRUE(WaitFor([&] { return Exists(saved) && xdo.Find("^Save Target$").empty(); }, kHangMs)) << "not saved";
  const std::string base = env.Root + "render";
  ASSERT_TRUE(WaitFor([&] {
    return RunCommand("pdftoppm -r 100 -singlefile " + ShellQuote(saved) + " " + ShellQuote(base)) == 0;
  }, kHangMs));
  TPpm img;
  ASSERT_TRUE(img.Read(base + ".ppm"));
  ASSERT_EQ(img.W, 850);
  const QRect box = memoPage.adjusted(4, 4, -4, -4);
  EXPECT_LT(img.Share(box, [](TRgb c) { return c.r > 235 && c.g > 235 && c.b > 235; }), 0.002)
      << "white behind the memo's letters in the PDF";
  EXPECT_GT(img.Share(box, [](TRgb c) { return c.b > c.r + 60; }), 0.01) << "the text under the memo is gone";
  // The memo's letters (black) in the size chosen: 60 points on a 96-dpi
  // layer are 80 pixels high, their capitals more than 50.
  int top = img.H, bottom = -1;
  for (int y = box.top(); y <= box.bottom(); ++y)
    for (int x0 = box.left(); x0 <= box.right(); ++x0) {
      const TRgb c = img.At(x0, y);
      if (c.r < 60 && c.g < 60 && c.b < 60) top = std::min(top, y), bottom = std::max(bottom, y);
    }
  EXPECT_GT(bottom - top, 45) << "the memo is not in the font size chosen";

  // File > Exit (the Target is saved: nothing asked): the memo font's size
  // is kept in the settings.
  xdo.Run("windowfocus " + main);
  xdo.Click(screenAt(at.Menus["File"]));
  usleep(400000);
  xdo.Run("key Up Return");
  EXPECT_TRUE(WaitFor([&] { return !Running(q.Pid); }, kHangMs)) << "Quillet did not end";
  q.Pid = 0;
  TRegistry r;
  ASSERT_TRUE(r.OpenKeyReadOnly("\\Software\\Corvane\\Quillet"));
  EXPECT_EQ(r.ReadInteger("AnnotateMemoFontSize"), 60);
}
