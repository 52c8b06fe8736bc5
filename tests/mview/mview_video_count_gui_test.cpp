// A grid listing a video's frames on demand, or taking them in through its
// TImagoMIO, keeps the window's event loop turning: the frames are counted
// by decoding the whole file, which runs off the user-interface thread while
// its messages go on;
// the items that come are exactly the frames ffprobe counts. The clip is
// made by the ffmpeg command line.
#include <QTimer>
#include <algorithm>

#include "MViewTestUtil.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/views/ImagoMIO.h"
#include "tests/common/TestUtil.h"

using namespace mvt;

namespace {

std::string Q(const std::string& name) { return ShellQuote(TempDir() + name); }

// How many times a 10 ms timer ticked while f ran: the turns the
// user-interface thread's event loop made meanwhile. A count that ran on
// that thread, start to end, gives none. (How long the longest turn takes
// is measured by bench/videocount_bench; a busy machine stretches it.)
template <class F>
int TurnsDuring(F f) {
  int ticks = 0;
  QTimer tick;
  tick.setInterval(10);
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start();
  Pump(30);
  ticks = 0;
  f();
  return ticks;
}

// Runs the window's messages when a load asks for it.
struct TPumpingApp : TPxMIOApplication {
  uint8_t AppendAtEnd() override { return 0; }
  void SetAppendAtEnd(uint8_t) override {}
  std::string FirstPageFileName() override { return std::string(); }
  void SetFirstPageFileName(const std::string&) override {}
  void ShowProgressBar() override {}
  void SetProgress(int) override {}
  void ProcessMessages() override {
    ++Pumps;
    Application()->ProcessMessages();
  }
  bool Terminated() override { return false; }
  int Pumps = 0;
};

struct MViewVideoCount : MViewTest {
  static void SetUpTestSuite() {
    PxFormatsInitialize();
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) return;
    // Long enough that decoding it whole takes well over half a second:
    // two lossless seconds, played 15 times over into one file.
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=25 -t 2 -c:v libx264 "
                         "-preset ultrafast -crf 0 -g 50 " +
                         Q("part.mp4") + " 2>&1"),
              0);
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -stream_loop 14 -i " + Q("part.mp4") + " -c copy " + Q("clip.mp4") +
                         " 2>&1"),
              0);
    // A second file of the same frames: counted afresh, not found among
    // the files counted before.
    ASSERT_EQ(RunCommand("cp " + Q("clip.mp4") + " " + Q("copy.mp4")), 0);
  }
};

}  // namespace

TEST_F(MViewVideoCount, ListingAVideosFramesKeepsTheWindowResponsive) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("ffprobe");
  const std::string clip = TempDir() + "clip.mp4";
  std::string out;
  ASSERT_EQ(RunCommand("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                       "stream=nb_read_frames -of csv=p=0 " +
                           ShellQuote(clip),
                       &out),
            0);
  const int frames = std::atoi(out.c_str());
  ASSERT_GT(frames, 0);

  const int turns = TurnsDuring([&] { Grid->LoadFromFileOnDemand(clip); });
  EXPECT_EQ(Grid->ImageCount(), frames);
  EXPECT_EQ(Grid->GetImageFileName(0), clip + "::0");
  EXPECT_EQ(Grid->GetImageFileName(frames - 1), clip + "::" + std::to_string(frames - 1));
  EXPECT_GE(turns, 3) << "the window's event loop stood still while the frames were counted";
  EXPECT_TRUE(Grid->FetchImage(0));
  EXPECT_TRUE(Grid->FetchImage(frames - 1));
}

TEST_F(MViewVideoCount, TakingInAVideosFramesKeepsTheWindowResponsive) {
  REQUIRE_TOOL("ffmpeg");
  const std::string clip = TempDir() + "copy.mp4";
  TPumpingApp app;
  TPxMIOApplication::Instance = &app;
  struct TEnd {
    ~TEnd() { TPxMIOApplication::Instance = nullptr; }
  } end;
  TImagoMIO* mio = Grid->GetMIO();
  Grid->StoreType = pxtThumb;
  int finished = 0;
  mio->OnFinishWork = [&](TPxView*) { ++finished; };
  // The first frames are enough: the load is stopped once they came.
  mio->OnProgress = [&](TPxView*, int) {
    if (Grid->ImageCount() >= 3) mio->Aborting = 1;
  };
  const int turns = TurnsDuring([&] { mio->LoadFromFile(clip); });
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(Grid->ImageCount(), 3);
  EXPECT_GT(Grid->StoredImageWidth(0), 0);
  EXPECT_GT(app.Pumps, 0);
  EXPECT_GE(turns, 3) << "the window's event loop stood still while the frames were counted";
}
