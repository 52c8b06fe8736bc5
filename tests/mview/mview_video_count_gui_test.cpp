// A grid listing a video's frames on demand, or taking them in through its
// TImagoMIO, stays responsive: the frames are counted by decoding the whole
// file, which runs off the user-interface thread while its messages go on;
// the items that come are exactly the frames ffprobe counts. The clip is
// made by the ffmpeg command line.
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

#include "MViewTestUtil.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/views/ImagoMIO.h"
#include "tests/common/TestUtil.h"

using namespace mvt;

namespace {

std::string Q(const std::string& name) { return ShellQuote(TempDir() + name); }

// The longest time the user-interface thread did not answer while f ran: a
// timer ticks every 10 ms; the gaps between ticks, from the call to the
// first tick and from the last tick to the return count.
template <class F>
qint64 LongestGap(F f, qint64* took = nullptr) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, longest = 0;
  QTimer tick;
  tick.setInterval(10);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  tick.start();
  Pump(30);
  longest = 0;
  last = clock.elapsed();
  const qint64 began = last;
  f();
  longest = std::max(longest, clock.elapsed() - last);
  if (took) *took = clock.elapsed() - began;
  return longest;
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

  qint64 took = 0;
  const qint64 longest = LongestGap([&] { Grid->LoadFromFileOnDemand(clip); }, &took);
  EXPECT_EQ(Grid->ImageCount(), frames);
  EXPECT_EQ(Grid->GetImageFileName(0), clip + "::0");
  EXPECT_EQ(Grid->GetImageFileName(frames - 1), clip + "::" + std::to_string(frames - 1));
  EXPECT_LT(longest, 200) << "the window did not answer for " << longest << " ms of the " << took
                          << " ms the listing took";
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
  qint64 took = 0;
  const qint64 longest = LongestGap([&] { mio->LoadFromFile(clip); }, &took);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(Grid->ImageCount(), 3);
  EXPECT_GT(Grid->StoredImageWidth(0), 0);
  EXPECT_GT(app.Pumps, 0);
  EXPECT_LT(longest, 200) << "the window did not answer for " << longest << " ms of the " << took
                          << " ms the load took";
}
