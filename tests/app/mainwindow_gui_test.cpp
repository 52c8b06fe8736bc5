// The main window's life: creation from seeded settings, the first run's
// Pictures folder, the one-copy lock, the error log and its fallback, the
// temporary-file clean-up (held during listings and workers), the close
// question in its cases, the command states and status texts, and the
// Ghostscript probe at start.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QEventLoop>
#include <QLabel>
#include <QSplitter>
#include <QTimer>
#include <csignal>
#include <fstream>
#include <algorithm>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/MainForm.h"
#include "app/QuilletUtils.h"
#include "app/RegForm.h"
#include "app/SingleInstance.h"
#include "imaging/formats/PxFormatsModule.h"
#include "pdf/PdfFacade.h"
#include "platform/gui/Registry.h"
#include "tests/app/AppTestEnv.h"
#include "tests/common/TestUtil.h"

namespace {

const char* const kKey = "\\Software\\Corvane\\Quillet";
const char* const kGsMessage = "Problem Loading GhostScript. Please re-install Quillet.";

// The error boxes shown while it lives.
std::string InstalledLibgs() {
  for (const char* p : {"/usr/lib/x86_64-linux-gnu/libgs.so.10", "/usr/lib/aarch64-linux-gnu/libgs.so.10"})
    if (::access(p, R_OK) == 0) return p;
  return std::string();
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream f(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

TEST(MainWindow, CreatedFromSeededSettings) {
  TAppTestEnv env;
  {
    TRegistry r;
    ASSERT_TRUE(r.OpenKey(kKey, true));
    // A complete key written by an earlier close, then the values to check.
    QMainWindow w;
    std::function<void(bool&)> hook;
    TRegForm f(&w, &hook);
    f.SaveSettings();
    r.CloseKey();
    ASSERT_TRUE(r.OpenKey(kKey, true));
    r.WriteInteger("SourceThumbsWidth", 120);
    r.WriteInteger("TargetThumbsWidth", 90);
    r.WriteBool("ShowText", false);
    r.WriteBool("ScanDuplex", true);
  }
  TBoxes boxes;
  TForm1 form;
  EXPECT_TRUE(form.GroupBox1->isHidden());  // until the first activation
  EXPECT_EQ(form.ImagoMView1->ThumbWidth(), 120);
  EXPECT_EQ(form.ImagoMView3->ThumbHeight(), 120);
  EXPECT_EQ(form.ImagoMView2->ThumbWidth(), 90);
  EXPECT_FALSE(form.ImagoMView1->TextsVisible());
  form.show();
  Application()->ProcessMessages();
  EXPECT_EQ(form.Splitter->sizes()[1], 146);
  EXPECT_EQ(form.Splitter->sizes()[2], 116);
  EXPECT_EQ(form.PageUndoLimit, 30);
  EXPECT_FALSE(form.ImagoVect1->GetImageProc()->AutoUndo());
  EXPECT_EQ(form.PageImageWidth(), 1);
  EXPECT_EQ(form.ImagoVect1->MouseInteract(), miZoom);
  EXPECT_EQ(form.ImagoVect1->ZoomFilter(), rfLanczos3);
  EXPECT_TRUE(form.MenuItem("Duplex Selected")->isChecked());
  EXPECT_EQ(form.CurrentGrid, form.ImagoMView1);
  EXPECT_TRUE(form.ImagoMView3->isHidden());
  EXPECT_GT(form.ScrollBarWidth, 0);
  EXPECT_EQ(form.StatusPanels.size(), 7u);
  // No Ghostscript recorded: the message once, and the window is there.
  EXPECT_EQ(boxes.Texts, std::vector<std::string>{kGsMessage});
}

TEST(MainWindow, FirstRunOpensThePicturesFolder) {
  TAppTestEnv env;
  const std::string pics = env.Root + "home/Bilder";
  ::mkdir(pics.c_str(), 0700);
  std::ofstream(env.Root + "config/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
  TBoxes boxes;
  TForm1 form;
  std::vector<std::string> listed;
  form.ListFolder = [&](const std::string& f) { listed.push_back(f); };
  form.SelectFolder(env.Root);  // refused before the first activation
  EXPECT_TRUE(listed.empty());
  form.FormActivate();
  EXPECT_TRUE(form.FirstActivationDone);
  EXPECT_FALSE(form.GroupBox1->isHidden());
  EXPECT_EQ(form.RegForm->LastDirectory, pics);
  EXPECT_EQ(form.ShownFolder, pics + "/");
  EXPECT_EQ(listed, std::vector<std::string>{pics + "/"});
  EXPECT_EQ(form.windowTitle().toStdString(), "Quillet - " + pics);
  EXPECT_EQ(form.ShellTreeView1->Path(), pics);
  form.FormActivate();  // only the first call acts
  EXPECT_EQ(listed.size(), 1u);
}

TEST(MainWindow, OneCopyLockSurvivesAKilledRun) {
  TAppTestEnv env;
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const char ok = AcquireInstanceLock("Quillet") == ilAcquired ? '1' : '0';
    (void)!::write(pipefd[1], &ok, 1);
    for (;;) ::pause();
  }
  char got = 0;
  ASSERT_EQ(::read(pipefd[0], &got, 1), 1);
  EXPECT_EQ(got, '1');
  std::string path;
  EXPECT_EQ(AcquireInstanceLock("Quillet", &path), ilTaken);
  EXPECT_EQ(path, env.Root + "run/Quillet.lock");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(pipefd[0]);
  ::close(pipefd[1]);
  EXPECT_EQ(AcquireInstanceLock("Quillet"), ilAcquired);
  EXPECT_EQ(AcquireInstanceLock("Quillet"), ilTaken);  // and now we hold it
}

TEST(MainWindow, ErrorLogOneLinePerExceptionWithFallback) {
  TAppTestEnv env;
  TBoxes boxes;
  TForm1 form;
  boxes.Texts.clear();
  form.ErrorLogFile = env.Root + "beside/Quillet.error.log";
  ::mkdir((env.Root + "beside").c_str(), 0700);
  Application()->HandleException(std::make_exception_ptr(std::runtime_error("first failure")));
  form.ApplicationEvents1Exception("second\nfailure");
  const std::vector<std::string> lines = Lines(form.ErrorLogFile);
  ASSERT_EQ(lines.size(), 2u);
  // "<short date> <long time> : <message>": the stamp holds the time's colons.
  const std::string tail = " : first failure";
  ASSERT_GT(lines[0].size(), tail.size());
  EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
  const std::string stamp = lines[0].substr(0, lines[0].size() - tail.size());
  EXPECT_GE(std::count(stamp.begin(), stamp.end(), ':'), 2) << lines[0];
  EXPECT_NE(stamp.find(' '), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].substr(lines[1].size() - 17), " : second failure");
  EXPECT_EQ(boxes.Texts.size(), 2u);
  EXPECT_EQ(boxes.Texts[0], "first failure");

  // A log that cannot be written (its folder would be a file) keeps no
  // message from the user.
  std::ofstream(env.Root + "plainfile") << "x";
  form.ErrorLogFile = env.Root + "plainfile/Quillet.error.log";
  form.ApplicationEvents1Exception("third");
  EXPECT_EQ(form.LastErrorLog, "");
  ASSERT_EQ(boxes.Texts.size(), 3u);
  EXPECT_EQ(boxes.Texts[2], "third");
}

// By default the log is the user's: $XDG_STATE_HOME/Quillet (made for the
// user alone on the first line), whatever folder the program runs from;
// ~/.local/state without $XDG_STATE_HOME.
TEST(MainWindow, ErrorLogIsInTheUsersStateFolder) {
  TAppTestEnv env;
  TBoxes boxes;
  {
    TForm1 form;
    EXPECT_EQ(form.ErrorLogFile, env.Root + "state/Quillet/Quillet.error.log");
    form.ApplicationEvents1Exception("fourth");
    EXPECT_EQ(form.LastErrorLog, env.Root + "state/Quillet/Quillet.error.log");
    // (After the start's own word on Ghostscript, which the test's user
    // lacks.)
    const std::vector<std::string> lines = Lines(form.LastErrorLog);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().substr(lines.back().size() - 9), " : fourth");
    struct stat st {};
    ASSERT_EQ(::stat((env.Root + "state/Quillet").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  unsetenv("XDG_STATE_HOME");
  TForm1 form;
  EXPECT_EQ(form.ErrorLogFile, env.Root + "home/.local/state/Quillet/Quillet.error.log");
  setenv("XDG_STATE_HOME", (env.Root + "state").c_str(), 1);
}

TEST(MainWindow, CleanupRemovesOnlyUnnamedFilesAndWaitsForListingsAndWorkers) {
  TAppTestEnv env;
  TBoxes boxes;
  TForm1 form;
  const std::string dir = GetTempDirectory();
  for (const char* n : {"QuilletTmp1.tif", "QuilletTmp2.png", "QuilletTmp3.tif", "QuilletTmp4.png", "Quillet.pdf"})
    std::ofstream(dir + n) << "x";
  AppendGridItem(form.ImagoMView1, {dir + "QuilletTmp1.tif", "", "", 1, 1, 1, 1, 0, 0});
  AppendGridItem(form.ImagoMView2, {dir + "QuilletTmp2.png", "", "", 1, 1, 1, 1, 0, 0});
  auto exists = [&](const char* n) { return ::access((dir + n).c_str(), F_OK) == 0; };

  bool done = false;
  form.GarbageCollectionTimerTimer();
  form.FolderListing = true;
  form.ApplicationEvents1Idle(done);
  EXPECT_TRUE(exists("QuilletTmp3.tif"));
  form.FolderListing = false;
  form.BeginTempWorker();  // a PDF-adding worker writes a preview just now
  form.ApplicationEvents1Idle(done);
  EXPECT_TRUE(exists("QuilletTmp3.tif"));
  form.EndTempWorker();
  EXPECT_TRUE(form.CleanupDue);

  // Through the timer and the idle hook (the loop waiting), with a short
  // interval.
  form.SetCleanupInterval(30);
  QElapsedTimer t;
  t.start();
  while ((exists("QuilletTmp3.tif") || exists("QuilletTmp4.png")) && t.elapsed() < kHangMs) {
    QEventLoop loop;
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
  }
  EXPECT_FALSE(exists("QuilletTmp3.tif"));
  EXPECT_FALSE(exists("QuilletTmp4.png"));
  EXPECT_TRUE(exists("QuilletTmp1.tif"));
  EXPECT_TRUE(exists("QuilletTmp2.png"));
  EXPECT_TRUE(exists("Quillet.pdf"));
  EXPECT_FALSE(form.CleanupRunning);
}

TEST(MainWindow, CloseQuestionCases) {
  TAppTestEnv env;
  TBoxes boxes;
  TForm1 form;
  int saves = 0;
  bool saveSucceeds = false;
  form.SaveTargetToFile = [&] {
    ++saves;
    form.SaveTargetCompleted = saveSucceeds;
  };
  AppendGridItem(form.ImagoMView2, {"/nowhere/QuilletTmp9.tif", "", "", 10, 10, 1, 1, 0, 0});
  form.TargetChanged = true;
  int asked = 0;
  int answer = mrYes;
  form.MessageDialog1.OnShown = [&](QDialog* d) {
    ++asked;
    d->done(answer);
  };
  // Yes, then the file dialog cancelled (or the save failed): the window stays.
  EXPECT_FALSE(form.close());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(saves, 1);
  // Cancel keeps it too and does not save.
  answer = mrCancel;
  EXPECT_FALSE(form.close());
  EXPECT_EQ(saves, 1);
  EXPECT_FALSE(TRegistry().KeyExists(kKey));  // nothing written by refused closes

  // A page of the Target with edits not yet written back asks as well.
  form.TargetChanged = false;
  form.CurrentGrid = form.ImagoMView2;
  form.EditCount = 1;
  EXPECT_FALSE(form.close());
  EXPECT_EQ(asked, 3);

  // A close asked while a road runs waits for it.
  answer = mrNo;
  form.BeginRoad();
  EXPECT_FALSE(form.close());
  EXPECT_EQ(asked, 3);
  EXPECT_TRUE(form.CloseHeld());
  form.EndRoad();
  EXPECT_TRUE(PumpUntil([&] { return asked == 4; }, kHangMs));
  EXPECT_TRUE(TRegistry().KeyExists(kKey));  // the close went on and wrote the settings
}

TEST(MainWindow, SavedSettingsFollowAnAcceptedClose) {
  TAppTestEnv env;
  TBoxes boxes;
  TForm1 form;
  form.FormActivate();
  form.SelectFolder(env.Root + "cache");
  EXPECT_TRUE(form.close());
  TRegistry r;
  ASSERT_TRUE(r.OpenKeyReadOnly(kKey));
  EXPECT_EQ(r.ReadString("LastDirectory"), env.Root + "cache/");
  EXPECT_EQ(r.ReadInteger("Composer"), form.ImagoMView2->width());
  EXPECT_TRUE(TRegistry().KeyExists(std::string(kKey) + "\\Toolbars"));
}

TEST(MainWindow, CommandStatesAndStatusTexts) {
  TAppTestEnv env;
  TBoxes boxes;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  TForm1 form;
  form.SaveTargetToFile = [] {};
  form.EmailTarget = [] {};
  form.PrintTarget = [] {};
  form.UpdateControls();
  for (const char* m : {"Save Target to File", "Email Target ", "Print Target"})
    EXPECT_FALSE(form.MenuItem(m)->isEnabled()) << m;
  EXPECT_TRUE(form.MenuItem("Preferences")->isEnabled());  // the Preferences window is there
  EXPECT_FALSE(form.Button("ZoomButton")->isEnabled());
  EXPECT_FALSE(form.Button("SaveButton")->isEnabled());

  TGridItem page{"/scans/QuilletTmp5.tif", "", "", 2480, 3508, 3, 8, 300, 300};
  AppendGridItem(form.ImagoMView2, page);
  form.ImagoVect1->GetImageBitmap()->Allocate(24, 32, px24RGB);
  form.UpdateControls();
  for (const char* m : {"Save Target to File", "Email Target ", "Print Target"})
    EXPECT_TRUE(form.MenuItem(m)->isEnabled()) << m;
  for (const char* b : {"SaveButton", "PrintButton", "NormalButton", "ZoomButton", "DeSkewButton", "AutoCropButton"})
    EXPECT_TRUE(form.Button(b)->isEnabled()) << b;
  EXPECT_EQ(form.TargetPanel->Caption(), " Target: 1 image");
  EXPECT_EQ(form.SourcePanel->Caption(), " Source: 0 images");
  form.ImagoVect1->Blank();
  form.UpdateControls();
  EXPECT_FALSE(form.Button("RotateNintyButton")->isEnabled());
  EXPECT_FALSE(form.Button("SaveButton")->isEnabled());

  // A scanned Target page: no document behind it.
  form.DescribeItem(form.ImagoMView2, 0);
  EXPECT_EQ(form.StatusText(0), "Image #: 1");
  EXPECT_EQ(form.StatusText(1), "");
  EXPECT_EQ(form.StatusText(2), "Dim: 2480 x 3508");
  EXPECT_EQ(form.StatusText(3), "8.27 x 11.69 in");
  EXPECT_EQ(form.StatusText(4), "16,777,216 Colors (24 bit)");
  EXPECT_EQ(form.StatusText(5), "Image: 25487 Kb");

  // A bilevel page of a document that exists: file size and date.
  const std::string doc = env.Root + "Doc.tif";
  std::ofstream(doc) << std::string(5000, 'x');
  AppendGridItem(form.ImagoMView1, {"/gone/QuilletTmp6.tif", doc + "_1", "Doc.tif", 2480, 3508, 1, 1, 200, 0});
  form.DescribeItem(form.ImagoMView1, 0);
  EXPECT_EQ(form.StatusText(3), "");
  EXPECT_EQ(form.StatusText(4), "Black & White (1 bit)");
  EXPECT_EQ(form.StatusText(5), "File: 5 Kb   Image: 1068 Kb");
  EXPECT_EQ(form.StatusText(1).rfind("Date: ", 0), 0u);
  // Nothing under the mouse clears the panels.
  form.DescribeItem(form.ImagoMView1, -1);
  EXPECT_EQ(form.StatusText(0), "");
  EXPECT_EQ(form.StatusText(5), "");
  QLocale::setDefault(QLocale::system());
}

// A JPEG whose density unit is 0 gives only an aspect ratio: the status bar
// sizes it at the default resolution, not at one dot per inch.
TEST(MainWindow, JpegWithAnAspectRatioOnlyIsSizedAtTheDefaultResolution) {
  REQUIRE_TOOL("convert");
  TAppTestEnv env;
  TBoxes boxes;
  PxFormatsInitialize();
  const std::string dir = env.Root + "home/photos/";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(RunCommand("convert -size 800x600 xc:gray -units Undefined -density 1 " + ShellQuote(dir + "aspect.jpg")), 0);
  TForm1 form;
  form.show();
  form.FormActivate();
  form.SelectFolder(dir);
  ASSERT_TRUE(PumpUntil([&] { return form.ImagoMView1->ImageCount() == 1 && !form.FolderListing; }, kHangMs));
  form.DescribeItem(form.ImagoMView1, 0);
  EXPECT_EQ(form.StatusText(2), "Dim: 800 x 600");
  EXPECT_EQ(form.StatusText(3), "2.67 x 2.00 in");
}

TEST(MainWindow, GhostscriptProbe) {
  const std::string installed = InstalledLibgs();
  struct Case {
    std::string path;
    bool message;
  };
  const std::vector<Case> cases = {
      {"", true}, {"libgs.so.10", true}, {"/etc/hostname", true}, {"/usr/lib", true},
      {installed, installed.empty()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TAppTestEnv env;
    {
      TRegistry r;
      ASSERT_TRUE(r.OpenKey(kKey, true));
      r.WriteString("GhostScriptDLL", c.path);
    }
    TBoxes boxes;
    TForm1 form;
    EXPECT_EQ(!boxes.Texts.empty(), c.message);
    EXPECT_EQ(form.Pdf->GhostScriptLibraryPath(), c.message ? std::string() : c.path);
  }
}

}  // namespace

namespace {

TEST(FolderTree, RenameOnlyAfterTheContextMenusRename) {
  TAppTestEnv env;
  ::mkdir((env.Root + "home/Old").c_str(), 0700);
  TShellTreeView tree;
  tree.resize(300, 400);
  tree.show();
  ASSERT_TRUE(tree.SetPath(env.Root + "home/Old"));
  const QModelIndex node = tree.currentIndex();
  ASSERT_TRUE(node.isValid());
  // F2 alone (after any key) starts no edit.
  QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QApplication::sendEvent(&tree, &key);
  QKeyEvent f2(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier);
  QApplication::sendEvent(&tree, &f2);
  EXPECT_FALSE(tree.Editing());
  // Rename from the context menu opens the editor once.
  tree.RenameAt(node);
  EXPECT_TRUE(tree.Editing());
  EXPECT_FALSE(tree.RenameAllowed);
}

}  // namespace
