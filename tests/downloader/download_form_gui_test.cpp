// QuilletDownLoad's window (offscreen) and the program's start-up.
#include <gtest/gtest.h>

#include "downloader/DownloadForm.h"
#include "downloader/TMacProgressBar.h"
#include "tests/common/TestUtil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <atomic>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/common/TestXServer.h"

namespace {

// Creates the application on the first call and returns the same one afterwards; widgets cannot be
// made before it exists. QApplication keeps references to argc and argv, so these are static, and
// the object is never deleted.
QApplication& App() {
  static int argc = 1;
  static char name[] = "download_form_gui_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

void CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
}

std::string MakeDir(const std::string& path, mode_t mode = 0755) {
  mkdir(path.c_str(), mode);
  // mkdir's mode is cut by the umask (0777 under 022 gives 0755); chmod then sets exactly the mode
  // asked for.
  chmod(path.c_str(), mode);
  return path;
}

// Gives each test its own settings folder and its own tree to search. Tests adjust settings_
// before they construct the form, and the folders outlive the form because it is local to the test
// body.
class DownloadFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    App();
    // The path is process-wide and applies only to QSettings objects made later, so it is set
    // before a form exists. It keeps the tests out of the user's real settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(settingsDir_.Path()));
    // This folder is never created, so no library can come from it and the tests depend on what
    // they put in the tree.
    settings_.libraryFolders = {tree_.File("nolib")};
    settings_.searchRoot = tree_.Path();
    settings_.installerParent = tree_.Path();
  }
  // Reads the library path back through the redirected settings. A missing value reads as an empty
  // string, which is how tests check that nothing was recorded.
  std::string Recorded() const {
    QSettings s(QStringLiteral("Corvane"), QStringLiteral("Quillet"));
    return s.value(QStringLiteral("GhostScriptDLL")).toString().toStdString();
  }
  TTempDir settingsDir_, tree_;
  TDownloadSettings settings_;
};

}  // namespace

TEST_F(DownloadFormTest, YesSearchesAndRecordsOnlyATrustedLibrary) {
  // Both folders hold the same library file, so only the folder's mode and name set them apart.
  // This one is writable by everyone and comes first by name; the expected result is still the one
  // in usr.
  const std::string open = MakeDir(tree_.File("aaa"), 0777);
  CopyFile(GS_FIXTURE, open + "/libgs.so.10");
  const std::string good = MakeDir(tree_.File("usr"));
  CopyFile(GS_FIXTURE, good + "/libgs.so.10");

  TForm1 form(settings_);
  form.show();
  EXPECT_TRUE(form.Label1()->text().contains("libgs10"));  // no address: names the package
  EXPECT_FALSE(form.Button3()->isVisibleTo(&form));
  form.Button1()->click();
  EXPECT_TRUE(form.Finished());
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(Recorded(), good + "/libgs.so.10");
}

TEST_F(DownloadFormTest, FailedSearchReturnsToTheQuestion) {
  TForm1 form(settings_);
  form.show();
  const QString question = form.Label1()->text();
  // The search runs inside click(), so its outcome can be checked on the next line without turning
  // the event loop.
  form.Button1()->click();
  EXPECT_FALSE(form.Working());
  EXPECT_EQ(form.Label1()->text(), question);
  EXPECT_EQ(form.StatusText(), "Installation of GhostScript Failed, Please Try Again.");
  EXPECT_TRUE(form.Button1()->isVisible());
  EXPECT_FALSE(form.Button3()->isVisible());
  EXPECT_EQ(Recorded(), "");
}

// Whether a label shows its whole text: the text, wrapped as the label
// wraps it, fits the label's room.
bool ShownWhole(const QLabel* l) {
  // Measures against the room inside the label's margins. Height shows too many wrapped lines;
  // width matters as well, since a single word longer than the line cannot be wrapped.
  const QRect room = l->contentsRect();
  const QRect need = l->fontMetrics().boundingRect(room, int(l->alignment()) | Qt::TextWordWrap, l->text());
  return need.width() <= room.width() && need.height() <= room.height();
}

// Every text the status panel is given is shown whole: sentences wrap onto
// the lines they need, a folder's path is shortened in its middle.
TEST_F(DownloadFormTest, StatusTextsAreShownWhole) {
  // Long names make paths that are likely to need shortening in the panel.
  for (int i = 0; i < 3; ++i) MakeDir(tree_.File("a-folder-with-a-rather-long-name-" + std::to_string(i)));
  TForm1 form(settings_);
  form.show();
  int paths = 0;
  // Checks each path while the search is still running, as the panel's text is replaced by the
  // next one. Texts that do not begin with a slash are left to the list below.
  form.OnStatusText = [&](const QString& t) {
    if (!t.startsWith('/')) return;
    ++paths;
    // Lets pending layout and paint events run, so the label is measured at its current size.
    QApplication::processEvents();
    const QString shown = form.StatusText();
    EXPECT_TRUE(ShownWhole(form.StatusPanel())) << shown.toStdString();
    // Accepts the whole path or one shortened in the middle: a path ending in "name-0" must still
    // start with its first four characters and end in "me-0".
    EXPECT_TRUE(shown == t || (shown.startsWith(t.left(4)) && shown.endsWith(t.right(4)))) << shown.toStdString();
  };
  form.Button1()->click();  // the search finds nothing
  // Without this count the checks in the callback could pass by never running. Three folders were
  // made, so at least one further path must have been reported.
  EXPECT_GT(paths, 3);
  // The callback refers to locals that are destroyed before the form, so it is taken off once the
  // search is over.
  form.OnStatusText = nullptr;
  const QString texts[] = {
      form.StatusText(),
      "Download failed: Couldn't connect to server",
      "Refused: no valid SHA-256 digest is configured.",
  };
  EXPECT_EQ(texts[0], "Installation of GhostScript Failed, Please Try Again.");
  for (const QString& t : texts) {
    form.StatusPanel()->setText(t);
    QApplication::processEvents();
    EXPECT_TRUE(ShownWhole(form.StatusPanel())) << t.toStdString();
  }
}

TEST_F(DownloadFormTest, NoAsksBeforeClosing) {
  TForm1 form(settings_);
  form.show();
  bool answer = false;
  int asked = 0;
  // Both variables are captured by reference, so changing answer below changes the next reply
  // without setting a new callback.
  form.ConfirmExit = [&] { ++asked; return answer; };
  form.Button2()->click();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(form.isVisible());
  answer = true;
  form.Button2()->click();
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(DownloadFormTest, CancelDuringTheSearchStopsIt) {
  // Enough folders that the search is still running when Cancel is pressed.
  for (int i = 0; i < 30; ++i) MakeDir(tree_.File("d" + std::to_string(i)));
  // The only library sits in the folder that is last by name, after d0 to d29, so an empty record
  // at the end shows that the search did not carry on to it.
  const std::string good = MakeDir(tree_.File("zz"));
  CopyFile(GS_FIXTURE, good + "/libgs.so.10");
  TForm1 form(settings_);
  form.show();
  form.ConfirmExit = [] { return true; };
  // The timer can fire only when events are processed. The test processes none after the click on
  // Button1, so Cancel has to be handled from within the running search.
  QTimer::singleShot(0, &form, [&] { form.Button3()->click(); });
  form.Button1()->click();
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(form.Finished());
  EXPECT_EQ(Recorded(), "");
}

TEST_F(DownloadFormTest, UnsafeDownloadSettingsAreRefusedWithoutTraffic) {
  // Each case breaks one rule: the first two have a digest of the right length, 64 hex digits for
  // 256 bits, but not an https address; the last two have https but an empty or short digest.
  const struct { const char* address; std::string digest; } cases[] = {
      {"http://127.0.0.1:9/GScript", std::string(64, 'a')},
      {"ftp://127.0.0.1:9/GScript", std::string(64, 'a')},
      {"https://127.0.0.1:9/GScript", ""},
      {"https://127.0.0.1:9/GScript", "abc"},
  };
  for (const auto& c : cases) {
    settings_.downloadAddress = c.address;
    settings_.installerSha256 = c.digest;
    TForm1 form(settings_);
    form.show();
    form.Button1()->click();
    // Checked straight after the click with no events processed, so the refusal must come before
    // any work is left running.
    EXPECT_FALSE(form.Working()) << c.address;
    EXPECT_TRUE(form.StatusText().startsWith("Refused")) << c.address;
    EXPECT_TRUE(form.Button1()->isVisible());
  }
}

TEST_F(DownloadFormTest, ClosedPortReturnsToTheQuestionWithItsStatus) {
  // Port 1 on the loopback address is expected to have no listener, so the connection fails
  // without leaving the machine. Address and digest are well formed, which gets the form past its
  // refusals.
  settings_.downloadAddress = "https://127.0.0.1:1/GScript";
  settings_.installerSha256 = std::string(64, 'a');
  TForm1 form(settings_);
  form.show();
  const QString question = form.Label1()->text();
  form.Button1()->click();
  // Unlike the search, a download is still under way when click() returns, with Button3 offered
  // meanwhile.
  EXPECT_TRUE(form.Working());
  EXPECT_TRUE(form.Button3()->isVisible());
  // The test has to turn the event loop itself until the form stops working; the time limit ends
  // the loop if it never does.
  QElapsedTimer clock;
  clock.start();
  while (form.Working() && clock.elapsed() < kHangMs) QApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_FALSE(form.Working());
  EXPECT_EQ(form.Label1()->text(), question);
  EXPECT_TRUE(form.StatusText().startsWith("Download failed")) << form.StatusText().toStdString();
}

TEST(TMacProgressBarGui, ProgressRangeAndFill) {
  App();
  TMacProgressBar bar;
  bar.SetBounds(0, 0, 227, 40);
  // The bar keeps its own height of 12, whatever height it is given.
  EXPECT_EQ(bar.height(), 12);
  // Fill is the share of the 227 pixel width, rounded up: 1 percent is 2.27 and gives 3, 50
  // percent is 113.5 and gives 114. Values outside the range become 0 and are not clamped: 150
  // follows 100 here and must drop the bar to empty.
  const struct { int set, progress, fill; } cases[] = {
      {1, 1, 3}, {50, 50, 114}, {100, 100, 227}, {150, 0, 0}, {-5, 0, 0},
  };
  for (const auto& c : cases) {
    bar.SetProgress(c.set);
    EXPECT_EQ(bar.Progress(), c.progress) << c.set;
    EXPECT_EQ(bar.FillWidth(), c.fill) << c.set;
  }
}

TEST(TMacProgressBarGui, SkinBitmapsDrawTheBar) {
  App();
  TMacProgressBar bar;
  const struct {
    const QImage& image;
    int width;
  } skins[] = {{bar.ProgressSBMP(), 3},  {bar.ProgressBodyBMP(), 2}, {bar.ProgressEBMP(), 3},
               {bar.TrailStartBMP(), 3}, {bar.TrailBodyBMP(), 2},    {bar.TrailEndBMP(), 3}};
  for (const auto& s : skins) {
    EXPECT_EQ(s.image.width(), s.width);
    EXPECT_EQ(s.image.height(), 12);
  }
  // The band is darker in the middle than at its edges.
  EXPECT_LT(bar.ProgressBodyBMP().pixelColor(0, 6).lightness(), bar.ProgressBodyBMP().pixelColor(0, 0).lightness());

  // At a width of 100 the fill in pixels equals the progress value, which keeps the columns below
  // easy to follow.
  bar.SetBounds(0, 0, 100, 12);
  // The palette's button colour is what shows wherever neither fill nor frame is drawn.
  const QColor face = bar.palette().color(QPalette::Button);
  bar.SetProgress(50);  // fill 50: body over 0..48, caps at 0 and 47
  QImage b = bar.Buffer();
  ASSERT_EQ(b.size(), QSize(100, 12));
  EXPECT_EQ(b.pixelColor(20, 6), bar.ProgressBodyBMP().pixelColor(0, 6));
  EXPECT_EQ(b.pixelColor(1, 6), bar.ProgressSBMP().pixelColor(1, 6));
  EXPECT_EQ(b.pixelColor(0, 0), bar.ProgressSBMP().pixelColor(0, 0)) << "the rounded cap";
  // The end cap is 3 wide and starts at 47, so column 49 of the bar is the cap's column 2, the
  // last filled one.
  EXPECT_EQ(b.pixelColor(49, 6), bar.ProgressEBMP().pixelColor(2, 6));
  EXPECT_EQ(b.pixelColor(60, 6), face);
  EXPECT_EQ(b.pixelColor(99, 6), QColor(Qt::white)) << "the sunken frame outside a status bar";
  EXPECT_EQ(b.pixelColor(60, 0), QColor(Qt::black));

  bar.SetProgress(5);  // fill 5: body only, no caps; nothing of 50 is left
  // b still holds the picture taken at 50, so it has to be fetched again after each change.
  b = bar.Buffer();
  EXPECT_EQ(b.pixelColor(1, 6), bar.ProgressBodyBMP().pixelColor(0, 6));
  EXPECT_EQ(b.pixelColor(20, 6), face);
  bar.SetProgress(0);
  b = bar.Buffer();
  EXPECT_EQ(b.pixelColor(0, 0), face) << "no frame at 0";
  EXPECT_EQ(b.pixelColor(99, 11), face);
}

// Runs the built program against three candidates. Version 10 must win over 9, which a plain text
// comparison would put last, and over 11, whose file is the partial fixture.
TEST(QuilletDownLoadStart, RecordsTheInstalledLibraryWithoutAWindow) {
  TTempDir config, libs;
  CopyFile(GS_FIXTURE, libs.File("libgs.so.9"));
  CopyFile(GS_FIXTURE, libs.File("libgs.so.10"));
  CopyFile(GS_PARTIAL, libs.File("libgs.so.11"));
  MakeDir(config.File("Corvane"));
  {
    // The inner block closes the stream, so the text is on disk before the program starts and
    // reads it.
    std::ofstream conf(config.File("Corvane/QuilletDownLoad.conf"));
    conf << "[General]\nLibraryFolders=" << libs.Path() << "\n";
  }
  {
    // A value of Quillet's own stays as it is.
    std::ofstream conf(config.File("Corvane/Quillet.conf"));
    conf << "[General]\nKeep=1\n";
  }
  // QSettings looks for user files under XDG_CONFIG_HOME, so the child process reads and writes in
  // the scratch folder.
  const std::string env = "env XDG_CONFIG_HOME=" + ShellQuote(config.Path()) +
                          " QT_QPA_PLATFORM=offscreen ";
  ASSERT_EQ(RunCommand(env + ShellQuote(QUILLETDOWNLOAD_EXE)), 0);
  // Opens the file by its full path, because the variable was set for the child only and not for
  // this process.
  QSettings quillet(QString::fromStdString(config.File("Corvane/Quillet.conf")), QSettings::IniFormat);
  EXPECT_EQ(quillet.value("GhostScriptDLL").toString().toStdString(), libs.File("libgs.so.10"));
  EXPECT_EQ(quillet.value("Keep").toInt(), 1);
}

// A library found at start whose path the settings refuse (Quillet's
// settings file is a folder): the failure is said on stderr and, where there
// is a display, in a window of the built program that the user closes; the
// exit status is 1.
TEST(QuilletDownLoadStart, SettingsThatCannotBeWrittenAreSaidOnStderrAndInAWindow) {
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  TTempDir config, libs;
  CopyFile(GS_FIXTURE, libs.File("libgs.so.10"));
  MakeDir(config.File("Corvane"));
  // A folder in the file's place makes writing fail even for root, whom permission bits would not
  // stop.
  MakeDir(config.File("Corvane/Quillet.conf"));
  {
    std::ofstream conf(config.File("Corvane/QuilletDownLoad.conf"));
    conf << "[General]\nLibraryFolders=" << libs.Path() << "\n";
  }
  // Removes the inherited display variables so the first run cannot reach a real desktop.
  // QT_QPA_PLATFORM goes too, since the shared test main puts offscreen there and children inherit
  // it.
  const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_CONFIG_HOME=" +
                          ShellQuote(config.Path()) + " ";
  // RunCommand hands back only stdout, so stderr is sent to a file and read from there.
  const std::string err = config.File("stderr.txt");
  auto said = [&] {
    std::ifstream in(err);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  // The message has to name both the settings file that could not be written and the library that
  // was found.
  auto expectSaid = [&](const std::string& text) {
    EXPECT_NE(text.find("Cannot write Quillet's settings (" + config.File("Corvane/Quillet.conf") + ")"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(libs.File("libgs.so.10")), std::string::npos) << text;
  };
  // No display: stderr only.
  EXPECT_EQ(RunCommand(env + ShellQuote(QUILLETDOWNLOAD_EXE) + " 2>" + ShellQuote(err)), 1);
  expectSaid(said());

  // A display: a window says it too, and stays until the user closes it.
  TXServer x;
  // Tries displays 240 to 249, apart from the default range of 91 to 159.
  ASSERT_TRUE(x.Start(240, 250, "800x600x24")) << "no X server could be started";
  const std::string display = "DISPLAY=" + x.Display + " ";
  // Stays -1 until the program ends. It is atomic because the thread writes it while the test
  // reads it.
  std::atomic<int> rc{-1};
  // RunCommand blocks until the program exits, and the program waits for its window to be closed,
  // so it runs in a thread while the test plays the user.
  std::thread run([&] {
    // DISPLAY comes after env's -u options and so is set again for this run. If timeout has to
    // stop the program the status is 124, which fails the check for 1.
    rc = RunCommand(env + display + "QT_QPA_PLATFORM=xcb timeout 120 " + ShellQuote(QUILLETDOWNLOAD_EXE) + " 2>" +
                    ShellQuote(err));
  });
  std::string id;
  // Polls for up to 600 pauses of 100 ms, a minute plus the time of the calls, as the window takes
  // a while to appear.
  for (int i = 0; i < 600 && id.empty(); ++i) {
    RunCommand(display + "xdotool search --onlyvisible --name '^Quillet File Download$' 2>/dev/null", &id);
    if (id.empty()) usleep(100000);
  }
  // xdotool prints one id per line; only the first is kept, so "12\n34\n" gives "12".
  id = id.substr(0, id.find('\n'));
  // Not an ASSERT: leaving the test here would destroy a thread that has not been joined, which
  // ends the whole process.
  EXPECT_FALSE(id.empty()) << "no window";
  // Half a second of waiting tells a window that stays from one that closes by itself. The state
  // is read before the key is sent, since Return closes the window.
  usleep(500000);
  const bool running = rc == -1;
  EXPECT_TRUE(running) << "the program ended before the window was closed";
  if (!id.empty()) RunCommand(display + "xdotool windowfocus --sync " + id + " key Return 2>/dev/null");
  run.join();
  EXPECT_EQ(rc.load(), 1);
  // The second run's redirection emptied the file first, so this text is from the run with a
  // window.
  expectSaid(said());
}
