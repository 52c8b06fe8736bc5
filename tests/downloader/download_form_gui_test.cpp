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

#include <fstream>
#include <sys/stat.h>

namespace {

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
  chmod(path.c_str(), mode);
  return path;
}

class DownloadFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    App();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(settingsDir_.Path()));
    settings_.libraryFolders = {tree_.File("nolib")};
    settings_.searchRoot = tree_.Path();
    settings_.installerParent = tree_.Path();
  }
  std::string Recorded() const {
    QSettings s(QStringLiteral("Corvane"), QStringLiteral("Quillet"));
    return s.value(QStringLiteral("GhostScriptDLL")).toString().toStdString();
  }
  TTempDir settingsDir_, tree_;
  TDownloadSettings settings_;
};

}  // namespace

TEST_F(DownloadFormTest, YesSearchesAndRecordsOnlyATrustedLibrary) {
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
  form.Button1()->click();
  EXPECT_FALSE(form.Working());
  EXPECT_EQ(form.Label1()->text(), question);
  EXPECT_EQ(form.StatusText(), "Installation of GhostScript Failed, Please Try Again.");
  EXPECT_TRUE(form.Button1()->isVisible());
  EXPECT_FALSE(form.Button3()->isVisible());
  EXPECT_EQ(Recorded(), "");
}

TEST_F(DownloadFormTest, NoAsksBeforeClosing) {
  TForm1 form(settings_);
  form.show();
  bool answer = false;
  int asked = 0;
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
  const std::string good = MakeDir(tree_.File("zz"));
  CopyFile(GS_FIXTURE, good + "/libgs.so.10");
  TForm1 form(settings_);
  form.show();
  form.ConfirmExit = [] { return true; };
  QTimer::singleShot(0, &form, [&] { form.Button3()->click(); });
  form.Button1()->click();
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(form.Finished());
  EXPECT_EQ(Recorded(), "");
}

TEST_F(DownloadFormTest, UnsafeDownloadSettingsAreRefusedWithoutTraffic) {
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
    EXPECT_FALSE(form.Working()) << c.address;
    EXPECT_TRUE(form.StatusText().startsWith("Refused")) << c.address;
    EXPECT_TRUE(form.Button1()->isVisible());
  }
}

TEST_F(DownloadFormTest, ClosedPortReturnsToTheQuestionWithItsStatus) {
  settings_.downloadAddress = "https://127.0.0.1:1/GScript";
  settings_.installerSha256 = std::string(64, 'a');
  TForm1 form(settings_);
  form.show();
  const QString question = form.Label1()->text();
  form.Button1()->click();
  EXPECT_TRUE(form.Working());
  EXPECT_TRUE(form.Button3()->isVisible());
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
  EXPECT_EQ(bar.height(), 12);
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

  bar.SetBounds(0, 0, 100, 12);
  const QColor face = bar.palette().color(QPalette::Button);
  bar.SetProgress(50);  // fill 50: body over 0..48, caps at 0 and 47
  QImage b = bar.Buffer();
  ASSERT_EQ(b.size(), QSize(100, 12));
  EXPECT_EQ(b.pixelColor(20, 6), bar.ProgressBodyBMP().pixelColor(0, 6));
  EXPECT_EQ(b.pixelColor(1, 6), bar.ProgressSBMP().pixelColor(1, 6));
  EXPECT_EQ(b.pixelColor(0, 0), bar.ProgressSBMP().pixelColor(0, 0)) << "the rounded cap";
  EXPECT_EQ(b.pixelColor(49, 6), bar.ProgressEBMP().pixelColor(2, 6));
  EXPECT_EQ(b.pixelColor(60, 6), face);
  EXPECT_EQ(b.pixelColor(99, 6), QColor(Qt::white)) << "the sunken frame outside a status bar";
  EXPECT_EQ(b.pixelColor(60, 0), QColor(Qt::black));

  bar.SetProgress(5);  // fill 5: body only, no caps; nothing of 50 is left
  b = bar.Buffer();
  EXPECT_EQ(b.pixelColor(1, 6), bar.ProgressBodyBMP().pixelColor(0, 6));
  EXPECT_EQ(b.pixelColor(20, 6), face);
  bar.SetProgress(0);
  b = bar.Buffer();
  EXPECT_EQ(b.pixelColor(0, 0), face) << "no frame at 0";
  EXPECT_EQ(b.pixelColor(99, 11), face);
}

TEST(QuilletDownLoadStart, RecordsTheInstalledLibraryWithoutAWindow) {
  TTempDir config, libs;
  CopyFile(GS_FIXTURE, libs.File("libgs.so.9"));
  CopyFile(GS_FIXTURE, libs.File("libgs.so.10"));
  CopyFile(GS_PARTIAL, libs.File("libgs.so.11"));
  MakeDir(config.File("Corvane"));
  {
    std::ofstream conf(config.File("Corvane/QuilletDownLoad.conf"));
    conf << "[General]\nLibraryFolders=" << libs.Path() << "\n";
  }
  {
    // A value of Quillet's own stays as it is.
    std::ofstream conf(config.File("Corvane/Quillet.conf"));
    conf << "[General]\nKeep=1\n";
  }
  const std::string env = "env XDG_CONFIG_HOME=" + ShellQuote(config.Path()) +
                          " QT_QPA_PLATFORM=offscreen ";
  ASSERT_EQ(RunCommand(env + ShellQuote(QUILLETDOWNLOAD_EXE)), 0);
  QSettings quillet(QString::fromStdString(config.File("Corvane/Quillet.conf")), QSettings::IniFormat);
  EXPECT_EQ(quillet.value("GhostScriptDLL").toString().toStdString(), libs.File("libgs.so.10"));
  EXPECT_EQ(quillet.value("Keep").toInt(), 1);
}
