// The built Quillet on a private Xvfb, ended as a user ends it (File >
// Exit): what a run writes besides the user's documents goes where a Linux
// user looks for it and goes away with the run.
//  - The page stores and previews of the run live in a folder of its own
//    inside Quillet's temporary folder ($XDG_CACHE_HOME/Quillet/tmp), none
//    in the system's ($TMPDIR); the run's folder and its "QuilletTmp" files
//    are gone after Exit.
//  - A folder a crashed run left there goes at the next start; the folder
//    of a run still going (its lock held) stays.
//  - The error log is $XDG_STATE_HOME/Quillet/Quillet.error.log, nothing is
//    written beside the program.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/app/AppTestEnv.h"
#include "tests/app/TestPdf.h"
#include "tests/app/XWindowTestUtil.h"
#include "tests/common/TestXServer.h"

namespace {

using namespace xwindow;

std::vector<std::string> Names(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> r;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name).rfind(prefix, 0) == 0) r.push_back(e->d_name);
    ::closedir(d);
  }
  return r;
}

// A folder as a run leaves it: a page store in it, its time an hour ago.
void PlantRunFolder(const std::string& path) {
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  std::ofstream(path + "/ILIST-0000ABCD.tmp") << "pages";
  ASSERT_EQ(RunCommand("touch -d '1 hour ago' " + ShellQuote(path)), 0);
}

}  // namespace

TEST(QuilletWindowLeftovers, ARunsTemporaryFilesGoAtExitAndTheErrorLogIsTheUsers) {
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("timeout");
  const std::string exe = std::string(QUILLET_BINARY_DIR) + "/app/Quillet";
  ASSERT_TRUE(Exists(exe)) << exe;
  TAppTestEnv env;
  const std::string tmp = env.Root + "tmp", temp = env.Root + "cache/Quillet/tmp";
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
  // The program's $TMPDIR, this process's put back at the end.
  struct TTmpDir {
    std::string Saved;
    bool Had;
    explicit TTmpDir(const std::string& dir) : Had(std::getenv("TMPDIR") != nullptr) {
      if (Had) Saved = std::getenv("TMPDIR");
      setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TTmpDir() {
      if (Had)
        setenv("TMPDIR", Saved.c_str(), 1);
      else
        unsetenv("TMPDIR");
    }
  } tmpdir(tmp);
  ASSERT_EQ(::mkdir((env.Root + "cache/Quillet").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
  // A crashed run's folder, and the folder of a run still going (this
  // process holds its lock).
  PlantRunFolder(temp + "/quillet-Crash1");
  PlantRunFolder(temp + "/quillet-Alive1");
  const int alive = ::open((temp + "/quillet-Alive1").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(alive, 0);
  ASSERT_EQ(::flock(alive, LOCK_EX | LOCK_NB), 0);

  // The folder: a cut JPEG (listed first: its note goes to the error log),
  // a page, and a PDF (its preview is a "QuilletTmp" file).
  const std::string inbox = env.Root + "home/Inbox";
  ASSERT_EQ(::mkdir(inbox.c_str(), 0700), 0);
  const std::string cut = inbox + "/0cut.jpg";
  ASSERT_EQ(RunCommand("convert -size 300x400 plasma:fractal -seed 4 -quality 90 " + ShellQuote(cut)), 0);
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
  ASSERT_EQ(RunCommand("convert -size 300x400 xc:'#2040c0' PNG24:" + ShellQuote(inbox + "/page.png")), 0);
  std::ofstream(inbox + "/doc.pdf", std::ios::binary) << ColourPdf({{200, 80, 140, 0}});
  ASSERT_TRUE(WriteWindowSettings(inbox));
  const std::string beside = exe + ".error.log";
  const std::string besideBefore = FileText(beside);
  const std::string log = env.Root + "state/Quillet/Quillet.error.log";

  TQuilletOnX on;
  ASSERT_TRUE(on.Start(270, 280, inbox));
  const std::vector<int>& g = on.Geometry;
  // The cut JPEG, selected by the listing, is named in the user's log.
  EXPECT_TRUE(WaitFor([&] { return FileText(log).find("0cut.jpg") != std::string::npos; }, kHangMs))
      << "the error log " << log << " holds: " << FileText(log);
  WaitUntilIdle(on.Q.Pid, 1000, 3 * kHangMs);
  // While it runs: its own folder beside the live one, the crashed run's
  // gone, the PDF's preview made, nothing in the system's folder.
  std::vector<std::string> runs = Names(temp, "quillet-");
  EXPECT_EQ(runs.size(), 2u) << "run folders while running";
  EXPECT_TRUE(Exists(temp + "/quillet-Alive1/ILIST-0000ABCD.tmp")) << "a running program's folder was touched";
  EXPECT_FALSE(Exists(temp + "/quillet-Crash1")) << "the crashed run's folder stayed";
  EXPECT_FALSE(Names(temp, "QuilletTmp").empty()) << "no preview of the PDF was made";
  EXPECT_TRUE(Names(tmp, "quillet-").empty()) << "a folder of the run in $TMPDIR";

  // File > Exit (the File menu's last item).
  on.Xdo->Run("windowfocus " + on.Main);
  on.Xdo->Click(QPoint(g[0] + 18, g[1] + 10));
  usleep(500000);
  on.Xdo->Run("key Up");
  usleep(300000);
  on.Xdo->Run("key Return");
  int status = 0;
  ASSERT_TRUE(WaitFor([&] { return waitpid(on.Q.Pid, &status, WNOHANG) == on.Q.Pid; }, kHangMs))
      << "File > Exit did not end Quillet";
  on.Q.Pid = 0;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  runs = Names(temp, "quillet-");
  EXPECT_EQ(runs, std::vector<std::string>{"quillet-Alive1"}) << "run folders after Exit";
  EXPECT_TRUE(Names(temp, "QuilletTmp").empty()) << "the run's QuilletTmp files stayed";
  EXPECT_TRUE(Names(tmp, "quillet-").empty()) << "a folder was left in $TMPDIR";
  EXPECT_EQ(FileText(beside), besideBefore) << "a line was written to the log beside the program";
  ::close(alive);
}
