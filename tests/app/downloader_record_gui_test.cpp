// QuilletDownLoad and Quillet meet only in the settings value
// "GhostScriptDLL": what the helper records (run as its own program with the
// test's private XDG_CONFIG_HOME) is what Quillet's settings store reads at
// its first start, and a close of a Quillet that was running meanwhile does
// not write it away.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QSettings>
#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "app/RegForm.h"
#include "tests/app/AppTestEnv.h"

#if defined(QUILLETDOWNLOAD_EXE) && defined(GS_FIXTURE)

namespace {

// A library folder holding the fixture library as libgs.so.10, named in
// QuilletDownLoad's own settings; returns the path it should record.
std::string PrepareLibrary(const TAppTestEnv& env, const TTempDir& libs) {
  const std::string lib = libs.File("libgs.so.10");
  EXPECT_EQ(RunCommand("cp " + ShellQuote(GS_FIXTURE) + " " + ShellQuote(lib)), 0);
  ::chmod(libs.Path().c_str(), 0755);
  ::mkdir((env.Root + "config/Corvane").c_str(), 0700);
  std::ofstream conf(env.Root + "config/Corvane/QuilletDownLoad.conf");
  conf << "[General]\nLibraryFolders=" << libs.Path() << "\n";
  return lib;
}

int RunDownloader(const TAppTestEnv& env) {
  return RunCommand("env XDG_CONFIG_HOME=" + ShellQuote(env.Root + "config") + " QT_QPA_PLATFORM=offscreen " +
                    ShellQuote(QUILLETDOWNLOAD_EXE) + " > /dev/null 2>&1");
}

}  // namespace

TEST(DownloaderRecord, QuilletsFirstStartReadsTheRecordedLibrary) {
  TAppTestEnv env;
  TTempDir libs;
  const std::string lib = PrepareLibrary(env, libs);
  ASSERT_EQ(RunDownloader(env), 0);
  // A first start: the settings hold nothing but the helper's value.
  TRegForm settings(nullptr, nullptr);
  EXPECT_EQ(settings.GhostScriptDLL, lib);
  EXPECT_EQ(settings.SourceThumbsWidth, settings.TargetThumbsWidth) << "the rest took the defaults";
}

TEST(DownloaderRecord, ValueRecordedWhileQuilletRunsOutlivesItsClose) {
  TAppTestEnv env;
  TTempDir libs;
  const std::string lib = PrepareLibrary(env, libs);
  QMainWindow owner;
  std::function<void(bool&)> closeQuery;
  TRegForm running(&owner, &closeQuery);
  EXPECT_TRUE(running.GhostScriptDLL.empty());
  ASSERT_EQ(RunDownloader(env), 0);
  running.ScanDuplex = true;
  bool canClose = true;
  closeQuery(canClose);  // Quillet's close writes its settings
  ASSERT_TRUE(canClose);
  QSettings file(QString::fromStdString(env.SettingsFile()), QSettings::IniFormat);
  EXPECT_EQ(file.value("GhostScriptDLL").toString().toStdString(), lib);
  TRegForm next(nullptr, nullptr);
  EXPECT_EQ(next.GhostScriptDLL, lib);
  EXPECT_TRUE(next.ScanDuplex) << "Quillet's own values were written too";
}

#endif
