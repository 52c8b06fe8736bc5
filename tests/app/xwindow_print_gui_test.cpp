// The built Quillet on a private Xvfb prints through a private CUPS server
// whose default queue is black and white, driven by input events as a user
// would: the Source page's popup "Print Image" opens the print window, the
// colour queue is chosen in its printer list, and Print sends the colour
// page there; the printed
// document keeps the colour and the queue's own paper (pdfimages, pdftoppm,
// pdfinfo). Then the broken queue is chosen in the window's printer list:
// while the server holds that job the window answers (another page is
// opened), and when the printer fails the job the window says so, naming
// the queue (the error box, and its line in the error log).
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLayout>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/PrnForm2.h"
#include "tests/app/AppTestEnv.h"
#include "tests/app/XWindowTestUtil.h"
#include "tests/common/PrivateCups.h"
#include "tests/common/TestXServer.h"
#include "tests/gui/PrintJudge.h"

namespace {

using namespace xwindow;

// The text of a file from byte `from` on ("" when it cannot be read).
std::string TextFrom(const std::string& path, std::streamoff from) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "";
  f.seekg(from);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::streamoff SizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::streamoff>(st.st_size) : 0;
}

}  // namespace

TEST(QuilletWindowPrint, ColourKeptAndAFailedJobNamedWhileTheWindowAnswers) {
  REQUIRE_TOOL("Xvfb");
  REQUIRE_TOOL("xdotool");
  REQUIRE_TOOL("import");
  REQUIRE_TOOL("convert");
  REQUIRE_TOOL("pdfinfo");
  REQUIRE_TOOL("pdfimages");
  REQUIRE_TOOL("pdftoppm");
  REQUIRE_TOOL("timeout");
  const std::string exe = std::string(QUILLET_BINARY_DIR) + "/app/Quillet";
  ASSERT_TRUE(Exists(exe)) << exe;
  TAppTestEnv env;
  TPrivateCups cups;
  if (const std::string why = cups.Start(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(cups.AddColourBesideMonoDefault("Letter"));
  ASSERT_TRUE(cups.AddQueue("Broken", TPrivateCups::qkBroken));

  const std::string inbox = env.Root + "home/Inbox";
  ASSERT_EQ(::mkdir(inbox.c_str(), 0700), 0);
  ASSERT_EQ(RunCommand("convert -size 300x400 xc:'#c03020' -units PixelsPerInch -density 100 PNG24:" +
                       ShellQuote(inbox + "/a.png")),
            0);
  ASSERT_EQ(RunCommand("convert -size 300x400 xc:'#2040c0' PNG24:" + ShellQuote(inbox + "/b.png")), 0);
  ASSERT_TRUE(WriteWindowSettings(inbox));
  // The error log: in the user's state folder.
  const std::vector<std::string> logs = {env.Root + "state/Quillet/Quillet.error.log"};
  std::vector<std::streamoff> logStart;
  for (const std::string& l : logs) logStart.push_back(SizeOf(l));

  TQuilletOnX on;
  ASSERT_TRUE(on.Start(240, 250, inbox));
  TXdo& xdo = *on.Xdo;
  TRunningQuillet& q = on.Q;
  const std::string& main = on.Main;
  const std::vector<int>& g = on.Geometry;
  const int sx = g[0] + 172 + 70, sy = g[1] + 110;  // the first Source item
  const int vx = g[0] + g[2] - 250, vy = g[1] + g[3] / 2;  // inside the page view
  ASSERT_TRUE(WaitFor([&] { return IsRed(xdo.Pixel(vx, vy)); }, kHangMs)) << "page 1 was not shown";

  // Print Image from the Source item's popup (Copy File, Delete File, Print
  // Image), the queue chosen in the print window's printer list by its
  // first letter (where the list lies is learnt from a print window of the
  // same size made here), then Print.
  auto printTo = [&](const std::string& letter) -> ::testing::AssertionResult {
    std::string print;
    // A busy machine may open the popup late: each try waits longer.
    for (int attempt = 0, pause = 600000; attempt < 4 && print.empty(); ++attempt, pause *= 3) {
      xdo.Click(QPoint(sx, sy), 3);
      usleep(pause);
      xdo.Run("key Down Down Down Return");
      print = xdo.WaitWindow("^Print$", attempt == 3 ? kHangMs : 15000);
      if (print.empty()) xdo.Run("key Escape");
    }
    if (print.empty()) return ::testing::AssertionFailure() << "Print Image opened no print window";
    usleep(800000);
    const std::vector<int> pg = xdo.Geometry(print);
    QPoint list;
    {
      TPrnForm2 form;
      form.resize(pg[2], pg[3]);
      form.show();
      form.layout()->activate();
      list = form.PrinterNames->mapTo(&form, form.PrinterNames->rect().center());
      form.hide();
    }
    xdo.Click(QPoint(pg[0], pg[1]) + list);
    usleep(600000);
    xdo.Run("type " + letter);
    usleep(300000);
    xdo.Run("key Return");
    usleep(600000);
    xdo.Run("windowfocus --sync " + print + " key Return");
    if (!WaitFor([&] { return xdo.Find("^Print$").empty(); }, kHangMs))
      return ::testing::AssertionFailure() << "the print window stayed";
    return ::testing::AssertionSuccess();
  };

  // The colour queue.
  ASSERT_TRUE(printTo("C"));
  ASSERT_TRUE(cups.WaitForJobs(1, 60000)) << "no job arrived in " << cups.JobFolder();
  const std::string job = cups.Jobs()[0];
  const std::vector<TPdfImage> images = PdfImages(job);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].Color, "rgb");
  EXPECT_GT(PdfColourShare(job, 1, 20), 0.03) << "the colour page came out gray";
  std::vector<TPdfPageSize> pages;
  ASSERT_TRUE(PdfPages(job, pages));
  EXPECT_NEAR(pages[0].Width, 612, 1) << "the queue's own paper (Letter)";
  EXPECT_NEAR(pages[0].Height, 792, 1);
  usleep(1000000);
  EXPECT_TRUE(xdo.Find("^Quillet$").empty()) << "a message after a job that printed";

  // The broken queue.
  ASSERT_TRUE(printTo("B"));
  ASSERT_TRUE(WaitFor([&] {
    std::string out;
    RunCommand(cups.Env() + "lpstat -o Broken 2>/dev/null", &out);
    return out.find("Broken-") != std::string::npos;
  }, 60000)) << "no job reached the broken queue";

  // While the server holds the job, the window answers: the second page is
  // opened and shows.
  xdo.Click(QPoint(sx, sy));
  usleep(300000);
  xdo.Run("windowfocus --sync " + main + " key Down");
  EXPECT_TRUE(WaitFor([&] { return IsBlue(xdo.Pixel(vx, vy)); }, kHangMs)) << "the window did not answer meanwhile";
  EXPECT_TRUE(xdo.Find("^Quillet$").empty()) << "a message before the job ended";

  // The printer fails the job: the window says so, naming the queue.
  cups.Release("Broken");
  const std::string box = xdo.WaitWindow("^Quillet$", 60000);
  ASSERT_FALSE(box.empty()) << "the failed job was not reported";
  std::string said;
  for (size_t i = 0; i < logs.size(); ++i) said += TextFrom(logs[i], logStart[i]);
  EXPECT_NE(said.find("The printer \"Broken\" could not print the job: The paper is jammed"), std::string::npos)
      << said;
  xdo.Run("windowfocus --sync " + box + " key Return");
  EXPECT_TRUE(WaitFor([&] { return xdo.Find("^Quillet$").empty(); }, kHangMs));
  EXPECT_EQ(cups.Jobs().size(), 1u);
  q.Stop();
}
