// The built Quillet on a private Xvfb, driven by input events as a user
// would: a folder holds a scanned A4 page of text (150 dpi, gray) turned by 3
// degrees inside a black scanner border, with specks, and a straight page.
// The scan is shown first; a click on Deskew Image straightens it, and Save
// Image writes it through its dialog: ImageMagick finds no skew left where
// it found 3 degrees before. The straight page (Down in the Source grid) is
// then deskewed: a message says that no skew was found (in a box wide
// enough to read), and nothing is written.
//
// Where the buttons are is learnt from a window made in this process with
// the same settings and size: their height from its layout (no window
// manager: the window's client area starts at its position), their place
// along the toolbar by finding their pictures on the screen (the columns
// left of the page view may differ in width).
#include <gtest/gtest.h>

#include <QImage>
#include <QToolBar>
#include <cmath>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/MainForm.h"
#include "imaging/formats/PxFormatsModule.h"
#include "tests/app/AppTestEnv.h"
#include "tests/app/XWindowTestUtil.h"
#include "tests/common/TestXServer.h"

namespace {

using namespace xwindow;

// ImageMagick's skew angle of a page (NAN when it cannot say).
double MeasuredSkew(const std::string& file) {
  std::string out;
  if (RunCommand("convert " + ShellQuote(file) + " -deskew 40% -format '%[deskew:angle]' info: 2>/dev/null", &out) != 0)
    return NAN;
  char* end = nullptr;
  const double a = std::strtod(out.c_str(), &end);
  return end == out.c_str() ? NAN : a;
}

// The files of a folder.
std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

// Whether a folder holds a file that `before` does not name.
bool NewFileIn(const std::string& folder, const std::set<std::string>& before) {
  for (const std::string& n : FilesIn(folder))
    if (!before.count(n)) return true;
  return false;
}

// The left edge of the place where `picture` shows on the screen with its
// top at row y: the closest match along the row, -1 when none is close.
int FindOnScreen(const std::string& display, const QImage& picture, int y, int screenWidth) {
  const QImage p = picture.convertToFormat(QImage::Format_RGB888);
  std::string band;
  RunCommand("import -silent -display " + display + " -window root -crop " + std::to_string(screenWidth) + "x" +
                 std::to_string(p.height()) + "+0+" + std::to_string(y) + " -depth 8 rgb:- 2>/dev/null",
             &band);
  if (band.size() != static_cast<size_t>(screenWidth) * p.height() * 3) return -1;
  int best = -1;
  long bestDiff = 0;
  for (int x = 0; x + p.width() <= screenWidth; ++x) {
    long diff = 0;
    for (int r = 0; r < p.height(); ++r) {
      const unsigned char* a = p.constScanLine(r);
      const unsigned char* b = reinterpret_cast<const unsigned char*>(band.data()) + (size_t(r) * screenWidth + x) * 3;
      for (int i = 0; i < 3 * p.width(); ++i) diff += std::abs(int(a[i]) - int(b[i]));
    }
    if (best < 0 || diff < bestDiff) {
      best = x;
      bestDiff = diff;
    }
  }
  // The toolbar's background is shaded on the screen, plain in a grab:
  // within a dozen levels per channel on average.
  return bestDiff <= 36L * p.width() * p.height() ? best : -1;
}

}  // namespace

TEST(QuilletWindowDeskew, ABorderedScanIsStraightenedAndAPageWithoutSkewIsLeftWithAMessage) {
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("import");
  REQUIRE_TOOL("timeout");
  const std::string exe = std::string(QUILLET_BINARY_DIR) + "/app/Quillet";
  ASSERT_TRUE(Exists(exe)) << exe;
  TAppTestEnv env;
  PxFormatsInitialize();
  const std::string inbox = env.Root + "home/Inbox";
  ASSERT_EQ(::mkdir(inbox.c_str(), 0700), 0);
  const std::string text = FillerText(3, 45);
  // Listed by name: the scan first.
  const std::string scan = inbox + "/a_scan.png", straight = inbox + "/b_straight.png";
  const std::string page = "convert -size 1240x1754 xc:white -font DejaVu-Sans -pointsize 21 -fill black -annotate +110+100 " +
                           ShellQuote(text);
  ASSERT_EQ(RunCommand(page +
                       " -background white -rotate 3 +repage -bordercolor black -border 40 -fill black "
                       "-draw 'circle 300,500 302,502' -draw 'point 800,1200' -colorspace gray -depth 8 " +
                       ShellQuote(scan)),
            0);
  ASSERT_EQ(RunCommand(page + " -colorspace gray -depth 8 " + ShellQuote(straight)), 0);
  const double before = MeasuredSkew(scan);
  ASSERT_NEAR(std::fabs(before), 3, 0.2) << "the scan is not turned by 3 degrees";
  ASSERT_TRUE(WriteWindowSettings(inbox));

  TQuilletOnX on;
  ASSERT_TRUE(on.Start(260, 270, inbox));
  TXServer& x = on.X;
  TXdo& xdo = *on.Xdo;
  TRunningQuillet& q = on.Q;
  const std::string& main = on.Main;
  const std::vector<int>& g = on.Geometry;
  const QPoint win(g[0], g[1]);

  // The buttons and the page view, from a window of the same settings and
  // size made here: each button's picture and place in the window, and the
  // view's place beside the Deskew button.
  struct TButton {
    QImage Picture;
    QRect Place;
  };
  std::map<std::string, TButton> made;
  QRect view;
  {
    TBoxes boxes;
    TForm1 form;
    form.setGeometry(0, 0, g[2], g[3]);
    form.show();
    form.FormActivate();
    ASSERT_TRUE(PumpUntil([&] { return form.ImagoMView1->ImageCount() == 2 && form.PageImageWidth() > 1; }, kHangMs));
    ASSERT_TRUE(PumpUntil([&] { return form.Button("DeSkewButton")->isEnabled(); }, kHangMs));
    Application()->ProcessMessages();
    for (const char* n : {"DeSkewButton", "SaveButton"}) {
      QWidget* b = form.MainToolbar->widgetForAction(form.Button(n));
      ASSERT_NE(b, nullptr) << n;
      made[n] = {b->grab().toImage(), QRect(b->mapTo(&form, QPoint(0, 0)), b->size())};
    }
    view = QRect(form.ImagoVect1->mapTo(&form, QPoint(0, 0)), form.ImagoVect1->size());
    form.hide();
    Application()->ProcessMessages();
  }
  // The same buttons on the screen; the view moves with them.
  std::map<std::string, QPoint> buttons;
  for (const auto& entry : made) {
    const std::string& n = entry.first;
    const TButton& b = entry.second;
    int left = -1;
    ASSERT_TRUE(WaitFor([&] { return (left = FindOnScreen(x.Display, b.Picture, win.y() + b.Place.top(), 1280)) >= 0; },
                        kHangMs))
        << n << " not found on the screen";
    buttons[n] = QPoint(left + b.Place.width() / 2, win.y() + b.Place.center().y());
    if (n == "DeSkewButton") view.translate(win.x() + left - b.Place.left(), win.y());
  }
  // The page fills the view's width: the scan's border shows along the
  // view's left side, and not the straight page's.
  auto borderShown = [&] {
    const std::vector<int> c = xdo.Pixel(view.left() + 3, view.center().y());
    return c.size() == 3 && c[0] < 60;
  };
  ASSERT_TRUE(WaitFor(borderShown, 60000)) << "the scan was not shown";

  // Deskew Image: the page is written anew, no message.
  const std::string temp = env.Root + "cache/Quillet/tmp";
  const std::set<std::string> files = FilesIn(temp);
  xdo.Click(buttons["DeSkewButton"]);
  ASSERT_TRUE(WaitFor([&] { return NewFileIn(temp, files); }, 120000)) << "Deskew Image wrote no page";
  EXPECT_TRUE(xdo.Find("^Deskew Image$").empty()) << "a message for a page that has a skew";

  // Save Image, through its dialog.
  const std::string saved = env.Root + "home/deskewed.png";
  xdo.Click(buttons["SaveButton"]);
  const std::string dialog = xdo.WaitWindow("^Save As$", kHangMs);
  ASSERT_FALSE(dialog.empty()) << "Save Image opened no save dialog";
  xdo.Run("windowfocus --sync " + dialog + " key ctrl+a");
  xdo.Run("type --delay 5 " + ShellQuote(saved));
  xdo.Run("key Return");
  ASSERT_TRUE(WaitFor([&] { return Exists(saved) && xdo.Find("^Save As$").empty(); }, kHangMs))
      << "Save Image wrote nothing";
  const double after = MeasuredSkew(saved);
  ASSERT_FALSE(std::isnan(after)) << "ImageMagick cannot read " << saved;
  EXPECT_NEAR(after, 0, 0.2) << "skew left on the saved page (before: " << before << ")";

  // The straight page: no skew to undo. A message says so; nothing is
  // written.
  xdo.Run("windowfocus --sync " + main + " key Down");
  ASSERT_TRUE(WaitFor([&] { return !borderShown(); }, kHangMs)) << "the straight page was not shown";
  const std::set<std::string> filesBefore = FilesIn(temp);
  xdo.Click(buttons["DeSkewButton"]);
  const std::string box = xdo.WaitWindow("^Deskew Image$", 60000);
  ASSERT_FALSE(box.empty()) << "no message for a page without skew";
  // A readable box: its sentence on a line or two, not a word or two a line
  // in a box 136 pixels wide.
  const std::vector<int> boxGeometry = xdo.Geometry(box);
  EXPECT_GE(boxGeometry[2], 300) << "the message box is too narrow to read";
  xdo.Run("windowfocus --sync " + box + " key Return");
  EXPECT_TRUE(WaitFor([&] { return xdo.Find("^Deskew Image$").empty(); }, kHangMs)) << "the message stayed";
  EXPECT_FALSE(NewFileIn(temp, filesBefore)) << "a page without skew was written again";
  q.Stop();
}
