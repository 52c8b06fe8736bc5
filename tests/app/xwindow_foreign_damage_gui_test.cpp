// The built Quillet executable on a private Xvfb, driven as a user would,
// meets pages of other programs whose data is damaged partway: a G4 fax page
// broken in its 27th row and a BMP whose pixel offset points into its colour
// table. Selecting each shows what could be read and names the file as
// damaged (status bar and error log), and the program keeps running.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "tests/app/AppTestEnv.h"
#include "tests/app/XWindowTestUtil.h"
#include "tests/common/TestXServer.h"

namespace {

using namespace xwindow;

std::string LogText(const std::string& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(QuilletWindowForeignDamage, DamagedForeignPagesAreShownAndNamed) {
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  const std::string exe = std::string(QUILLET_BINARY_DIR) + "/app/Quillet";
  ASSERT_TRUE(Exists(exe)) << exe;
  TAppTestEnv env;
  const std::string inbox = env.Root + "home/Inbox";
  ASSERT_EQ(::mkdir(inbox.c_str(), 0700), 0);
  // Names of this run only, listed in this order.
  const std::string tag = std::to_string(::getpid());
  const std::string fax = "broken" + tag + ".tif", bmp = "offset" + tag + ".bmp";
  const std::string fixtures = std::string(QUILLET_SOURCE_DIR) + "/tests/formats/fixtures/";
  WriteFileBytes(inbox + "/" + fax, ReadAllBytes(fixtures + "tiff-g4-broken.tif"));
  WriteFileBytes(inbox + "/" + bmp, ReadAllBytes(fixtures + "bmp-offset-in-table.bmp"));
  ASSERT_TRUE(WriteWindowSettings(inbox));
  const std::string log = env.Root + "state/Quillet/Quillet.error.log";  // the user's, not beside the program
  const size_t logStart = LogText(log).size();
  auto logged = [&](const std::string& what) { return LogText(log).find(what, logStart) != std::string::npos; };

  TQuilletOnX on;
  ASSERT_TRUE(on.Start(190, 200, inbox));
  TXdo& xdo = *on.Xdo;
  TRunningQuillet& quillet = on.Q;
  auto running = [&] { return ::waitpid(quillet.Pid, nullptr, WNOHANG) == 0; };
  const std::string& main = on.Main;
  const std::vector<int>& g = on.Geometry;

  // The listing selects its first item, the fax page.
  EXPECT_TRUE(WaitFor([&] { return logged(fax + " is damaged: damaged page 1: strip 1 ends after 27 of its 64 rows"); },
                      kHangMs))
      << LogText(log).substr(logStart);
  ASSERT_TRUE(running()) << "Quillet ended showing " << fax;
  // A click on the first item, then Down: the BMP.
  xdo.Run("mousemove --sync " + std::to_string(g[0] + 172 + 70) + " " + std::to_string(g[1] + 110) + " click 1");
  usleep(300000);
  bool named = false;
  for (int tries = 0; tries < 10 && !named; ++tries) {
    xdo.Run("windowfocus --sync " + main + " key Down");
    named = WaitFor([&] { return logged(bmp + " is damaged: "); }, 4000 * (tries + 1));
  }
  EXPECT_TRUE(named) << LogText(log).substr(logStart);
  EXPECT_TRUE(logged(bmp + " is damaged: damaged page: its pixel offset points into the colour table"))
      << LogText(log).substr(logStart);
  EXPECT_TRUE(running()) << "Quillet ended showing " << bmp;
}
