// A grid listing a video's frames on demand stays responsive: the frames
// are counted by decoding the whole file, which runs off the user-interface
// thread while its messages go on; the items that come are exactly the
// frames ffprobe counts. The clip is made by the ffmpeg command line.
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

#include "MViewTestUtil.h"
#include "imaging/formats/PxFormatsModule.h"
#include "tests/common/TestUtil.h"

using namespace mvt;

namespace {

std::string Q(const std::string& name) { return ShellQuote(TempDir() + name); }

struct MViewVideoCount : MViewTest {
  static void SetUpTestSuite() {
    PxFormatsInitialize();
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) return;
    // Long enough that decoding it whole takes well over half a second.
    ASSERT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=25 -t 40 -c:v libx264 "
                         "-preset ultrafast -g 50 " +
                         Q("clip.mp4") + " 2>&1"),
              0);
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

  // A timer ticking every 10 ms: the longest time between two ticks (or
  // between the call and the first tick, the last tick and the return) is
  // how long the window could not answer.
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
  Grid->LoadFromFileOnDemand(clip);
  const qint64 took = clock.elapsed() - began;
  longest = std::max(longest, clock.elapsed() - last);
  tick.stop();

  EXPECT_EQ(Grid->ImageCount(), frames);
  EXPECT_EQ(Grid->GetImageFileName(0), clip + "::0");
  EXPECT_EQ(Grid->GetImageFileName(frames - 1), clip + "::" + std::to_string(frames - 1));
  EXPECT_LT(longest, 200) << "the window did not answer for " << longest << " ms of the " << took
                          << " ms the listing took";
  // Counted once: the first frame comes from the same count, without a
  // second pass over the file.
  QElapsedTimer again;
  again.start();
  EXPECT_TRUE(Grid->FetchImage(0));
  EXPECT_LT(again.elapsed(), std::max<qint64>(200, took / 2));
}
