// The built Quillet executable on a private Xvfb, driven by input events as a
// user would, in one run: a gray page is dragged from the Source to the
// Target and shown; White-out, Highlight and Memo are chosen by clicking
// their tool buttons (found by their place on the screen) and a rectangle is
// dragged on the page for each (the memo gets a text typed); Print Image
// opens the print window at the size its controls need (first open, on an
// annotated page); the zoom shown in the status bar follows a click in zoom
// mode; Save Image writes the page
// alone through its dialog, and Tools > Save Target to File writes the
// Target as PDF. pdftoppm renders both PDFs: white where the white-out was,
// tinted where the highlight was, ink where the memo was, gray elsewhere.
//
// Where the widgets are is learnt from a window made in this process with the
// same settings and size (no window manager: the window's client area starts
// at its position).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/MainForm.h"
#include "app/PrnForm2.h"
#include "imaging/formats/PxFormatsModule.h"
#include "platform/gui/Registry.h"
#include "tests/app/AppTestEnv.h"
#include "tests/common/TestXServer.h"
#include "tests/app/XWindowTestUtil.h"

namespace {

using namespace xwindow;


// Where the window's parts are, as a window built here with the same
// settings lays them out (client coordinates of the main window).
struct TLayout {
  QPoint SourceItem, TargetDrop, TargetItem, FileMenu;
  std::map<std::string, QPoint> Buttons;
  QRect View;           // the page view
  QPoint StatusZoom;    // the text's start in panel 6
  QSize PrintLeast;     // what the print window's controls need
  // Page view client point to page pixel, for the fitted page.
  std::function<QPoint(QPoint)> ToBitmap;
};

}  // namespace

TEST(QuilletWindowAnnotate, WhiteOutHighlightAndMemoDrawnWithTheToolButtonsAndSaved) {
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  REQUIRE_TOOL("import");
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("pdftoppm");
  REQUIRE_TOOL("timeout");
  const std::string exe = std::string(QUILLET_BINARY_DIR) + "/app/Quillet";
  ASSERT_TRUE(Exists(exe)) << exe;
  TAppTestEnv env;
  PxFormatsInitialize();
  const std::string inbox = env.Root + "home/Inbox";
  ASSERT_EQ(::mkdir(inbox.c_str(), 0700), 0);
  // A letter page at 50 dpi, mid gray: 425 x 550 pixels, 612 x 792 points.
  const std::string page = inbox + "/page.png";
  ASSERT_EQ(RunCommand("convert -size 425x550 xc:'#808080' -units PixelsPerInch -density 50 -type TrueColor PNG24:" +
                       ShellQuote(page)),
            0);
  ASSERT_TRUE(WriteWindowSettings(inbox));

  TQuilletOnX on;
  ASSERT_TRUE(on.Start(200, 210, inbox, "1280x800x24", 20));
  TXServer& x = on.X;
  TXdo& xdo = *on.Xdo;
  TRunningQuillet& q = on.Q;
  const std::string& main = on.Main;
  const std::vector<int>& g = on.Geometry;
  const QPoint win(g[0], g[1]);
  // The layout, learnt from a window of the same settings and size made
  // here.
  TLayout at;
  {
    TBoxes boxes;
    TForm1 form;
    form.setGeometry(0, 0, g[2], g[3]);
    form.show();
    form.FormActivate();
    ASSERT_TRUE(PumpUntil([&] { return form.ImagoMView1->ImageCount() == 1; }, kHangMs));
    Application()->ProcessMessages();
    // The columns as the running window has them (its headers on screen).
    const int headerY = form.SourcePanel->mapTo(&form, form.SourcePanel->rect().center()).y();
    std::vector<int> lefts;
    ASSERT_TRUE(WaitFor([&] { return (lefts = HeaderLefts(x.Display, g[1] + headerY, g[2])).size() == 3; }, kHangMs))
        << "the column headers were not found on the screen";
    const int hw = form.Splitter->handleWidth();
    QList<int> sizes = form.Splitter->sizes();
    sizes[0] = lefts[1] - lefts[0] - hw;
    sizes[1] = lefts[2] - lefts[1] - hw;
    sizes[2] = sizes[1];  // both columns have the same default width
    sizes[3] = form.Splitter->width() - sizes[0] - sizes[1] - sizes[2] - 3 * hw;
    form.Splitter->setSizes(sizes);
    Application()->ProcessMessages();
    // The first cell of a grid: its thumbnail's middle, past the border.
    auto firstCell = [&](TImagoMView* grid) {
      return grid->mapTo(&form, QPoint(8 + grid->ThumbWidth() / 2, 8 + grid->ThumbHeight() / 2));
    };
    at.SourceItem = firstCell(form.ImagoMView1);
    at.TargetDrop = form.ImagoMView2->mapTo(&form, QPoint(form.ImagoMView2->width() / 2, 200));
    AppendGridItem(form.ImagoMView2, {page, page, "page.png", 425, 550, 3, 8, 50, 50});
    at.TargetItem = firstCell(form.ImagoMView2);
    for (QAction* top : form.menuBar()->actions())
      if (top->text() == "File") at.FileMenu = form.menuBar()->mapTo(&form, form.menuBar()->actionGeometry(top).center());
    for (const char* n : {"WhiteOutbutton", "HightlightButton", "MemoButton", "ZoomButton", "SaveButton", "PrintButton"}) {
      QAction* a = form.Button(n);
      QWidget* b = form.MainToolbar->widgetForAction(a) ? form.MainToolbar->widgetForAction(a)
                                                          : form.Toolbar971->widgetForAction(a);
      ASSERT_NE(b, nullptr) << n;
      // The button's own half, away from a drop-down arrow.
      at.Buttons[n] = b->mapTo(&form, QPoint(b->height() / 2, b->height() / 2));
    }
    form.ImageSelect(form.ImagoMView2, 0);
    ASSERT_EQ(form.PageImageWidth(), 425);
    at.View = QRect(form.ImagoVect1->mapTo(&form, QPoint(0, 0)), form.ImagoVect1->size());
    at.StatusZoom = form.StatusPanels[6]->mapTo(&form, QPoint(4, form.StatusPanels[6]->height() / 2));
    const double zoom = form.ImagoVect1->ZoomX() / 100.0;
    const QPoint origin(form.ImagoVect1->BitmapToClientX(0), form.ImagoVect1->BitmapToClientY(0));
    at.ToBitmap = [zoom, origin](QPoint c) {
      return QPoint(int((c.x() - origin.x()) / zoom), int((c.y() - origin.y()) / zoom));
    };
    at.PrintLeast = TPrnForm2().minimumSizeHint();
    form.hide();
  }

  auto screen = [&](QPoint p) { return win + p; };
  const QPoint viewMid = screen(at.View.center());

  // The Source item is listed (its gray thumbnail is drawn); it is dragged
  // to the Target, whose item is then clicked: the page fills the view.
  ASSERT_TRUE(WaitFor([&] { return Near(xdo.Pixel(screen(at.SourceItem)), 128, 128, 128, 6); }, kHangMs))
      << "the page was not listed";
  xdo.Click(screen(at.SourceItem));
  // A press soon after the click would be a double-click (which opens the
  // item): the drag starts after the double-click time.
  usleep(800000);
  xdo.Drag(screen(at.SourceItem), screen(at.TargetDrop));
  ASSERT_TRUE(WaitFor([&] { return Near(xdo.Pixel(screen(at.TargetItem)), 128, 128, 128, 6); }, kHangMs))
      << "the drop added no Target page";
  xdo.Click(screen(at.TargetItem));
  // The view shows the page when its middle turns gray; the status panel
  // then says the fitted zoom.
  ASSERT_TRUE(WaitFor([&] { return Near(xdo.Pixel(viewMid), 128, 128, 128, 6); }, kHangMs)) << "no page in the view";

  // Three rectangles, one per tool, in view coordinates.
  const QPoint v = at.View.topLeft();
  const struct {
    const char* button;
    QRect drag;
    const char* text;
  } tools[] = {
      {"WhiteOutbutton", QRect(v + QPoint(at.View.width() / 2 - 150, 80), QSize(120, 90)), nullptr},
      {"HightlightButton", QRect(v + QPoint(at.View.width() / 2 + 20, 80), QSize(120, 90)), nullptr},
      {"MemoButton", QRect(v + QPoint(at.View.width() / 2 - 150, 300), QSize(260, 120)), "MEMO"},
  };
  for (const auto& t : tools) {
    SCOPED_TRACE(t.button);
    const TRgb before = xdo.Pixel(screen(t.drag.center()));
    xdo.Click(screen(at.Buttons[t.button]));
    xdo.Drag(screen(t.drag.topLeft()), screen(t.drag.bottomRight()));
    if (t.text) {
      xdo.Run("type --delay 30 " + std::string(t.text));
      // The typed text shows in the editor.
      ASSERT_TRUE(WaitFor([&] {
        for (int dx = 0; dx < t.drag.width(); dx += 3) {
          const TRgb c = xdo.Pixel(screen(QPoint(t.drag.left() + dx, t.drag.top() + 30)));
          if (c.r >= 0 && c.r < 60) return true;
        }
        return false;
      }, kHangMs)) << "no memo text on the page";
    } else {
      ASSERT_TRUE(WaitFor([&] {
        const TRgb c = xdo.Pixel(screen(t.drag.center()));
        return c.r >= 0 && (c.r != before.r || c.g != before.g || c.b != before.b);
      }, kHangMs)) << "the drag drew nothing: the tool was not chosen";
    }
  }

  // Print Image on the annotated page: the print window opens at least as
  // large as its controls need (margins box filled, orientation buttons
  // apart), the first time too. Cancelled.
  xdo.Click(screen(at.Buttons["PrintButton"]));
  const std::string print = xdo.WaitWindow("^Print$", kHangMs);
  ASSERT_FALSE(print.empty()) << "Print Image opened no print window";
  // Its size once it has settled (the preview drawn).
  std::vector<int> pg;
  WaitFor([&] {
    const std::vector<int> now = xdo.Geometry(print);
    const bool same = now == pg;
    pg = now;
    return same;
  }, kHangMs);
  EXPECT_GE(pg[2], at.PrintLeast.width() - 10) << "print window squashed";
  EXPECT_GE(pg[3], at.PrintLeast.height() - 10) << "print window squashed: " << pg[2] << "x" << pg[3];
  xdo.Run("windowfocus --sync " + print + " key Escape");
  ASSERT_TRUE(WaitFor([&] { return xdo.Find("^Print$").empty(); }, kHangMs)) << "the print window stayed";

  // Zoom: the button, then a click on the page zooms in and the status bar
  // says so (the panel's pixels change).
  xdo.Click(screen(at.Buttons["ZoomButton"]));
  const QRect zoomPanel(screen(at.StatusZoom) - QPoint(0, 5), QSize(120, 11));
  auto panelPixels = [&] {
    std::string out;
    RunCommand("DISPLAY=" + x.Display + " import -silent -window root -crop " + std::to_string(zoomPanel.width()) + "x" +
                   std::to_string(zoomPanel.height()) + "+" + std::to_string(zoomPanel.x()) + "+" +
                   std::to_string(zoomPanel.y()) + " -depth 8 rgb:- 2>/dev/null",
               &out);
    return out;
  };
  const std::string fittedZoom = panelPixels();
  // (Not yet: the zoom click goes after saving, so the page stays fitted.)

  // Save Image: the page alone, as PDF, through the image save dialog.
  const std::string single = env.Root + "home/single.pdf";
  xdo.Click(screen(at.Buttons["SaveButton"]));
  const std::string saveDialog = xdo.WaitWindow("^Save As$", kHangMs);
  ASSERT_FALSE(saveDialog.empty()) << "Save Image opened no save dialog";
  xdo.Run("windowfocus --sync " + saveDialog + " key ctrl+a");
  xdo.Run("type --delay 5 " + ShellQuote(single));
  xdo.Run("key Return");
  ASSERT_TRUE(WaitFor([&] { return Exists(single) && xdo.Find("^Save As$").empty(); }, kHangMs))
      << "Save Image wrote nothing";

  // Tools > Save Target to File, as PDF.
  const std::string target = env.Root + "home/Target.pdf";
  // File opened with a click, Right moves to Tools with its first item
  // current.
  const std::string dialog = ChooseMenuCommand(xdo, main, screen(at.FileMenu), "Right Return", "^Save Target$");
  ASSERT_FALSE(dialog.empty()) << "Tools > Save Target to File opened no save dialog";
  xdo.Run("windowfocus --sync " + dialog + " key ctrl+a");
  xdo.Run("type --delay 5 " + ShellQuote(target));
  xdo.Run("key Return");
  ASSERT_TRUE(WaitFor([&] { return Exists(target) && xdo.Find("^Save Target$").empty(); }, kHangMs))
      << "nothing written at " << target;

  // The zoom shown changes with a click on the page.
  xdo.Click(viewMid);
  EXPECT_TRUE(WaitFor([&] { return panelPixels() != fittedZoom; }, kHangMs))
      << "the status bar kept the fitted zoom after a zoom click";

  // Judged by pdftoppm, page pixel for page pixel (50 dpi).
  for (const std::string& pdf : {single, target}) {
    SCOPED_TRACE(pdf);
    const std::string base = env.Root + "render";
    ASSERT_TRUE(WaitFor([&] { return RunCommand("pdftoppm -r 50 -singlefile " + ShellQuote(pdf) + " " + ShellQuote(base)) == 0; },
                        kHangMs));
    TPpm img;
    ASSERT_TRUE(img.Read(base + ".ppm"));
    ASSERT_EQ(img.W, 425);
    ASSERT_EQ(img.H, 550);
    auto pageRect = [&](const QRect& r) {
      const QPoint a = at.ToBitmap(r.topLeft() - at.View.topLeft()), b = at.ToBitmap(r.bottomRight() - at.View.topLeft());
      return QRect(a, b).adjusted(4, 4, -4, -4);  // the inside, away from rounding at the edges
    };
    const QRect white = pageRect(tools[0].drag), high = pageRect(tools[1].drag), memo = pageRect(tools[2].drag);
    EXPECT_GT(img.Share(white, [](TRgb c) { return Near(c, 255, 255, 255, 8); }), 0.98) << "white-out";
    // Yellow over gray: red and green kept, blue taken out.
    EXPECT_GT(img.Share(high, [](TRgb c) { return c.b + 40 < c.r && c.b + 40 < c.g; }), 0.95) << "highlight";
    EXPECT_GT(img.Share(memo, [](TRgb c) { return c.r < 60 && c.g < 60 && c.b < 60; }), 0.02) << "memo text";
    // Outside the three: the page's gray.
    EXPECT_GT(img.Share(QRect(10, 500, 400, 40), [](TRgb c) { return Near(c, 128, 128, 128, 10); }), 0.98);
  }
  q.Stop();
}
