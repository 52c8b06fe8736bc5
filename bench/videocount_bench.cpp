// The window's turns while a grid counts a video's frames: a Source-style
// grid lists the frames of a 30-second clip on demand (the count decodes the
// whole file off the window's thread while its messages go on), against
// `ffprobe -count_frames` counting the same frames.
//
//   video_count_vs_ffprobe   the listing until every frame is an item; peer:
//                            ffprobe counting the decoded frames
//
// It also prints the longest gap between two turns of the event loop while
// the listing runs (goal: at most 200 ms).
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench/BenchUtil.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/model/PxModule.h"
#include "imaging/views/ImagoMView.h"
#include "imaging/views/PxViewModule.h"
#include "platform/gui/Application.h"

int main() {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  if (!ToolAvailable("ffmpeg") || !ToolAvailable("ffprobe")) {
    std::printf("RATIO video_count_vs_ffprobe n/a\n");
    return 0;
  }
  Application();
  InitViewModule();
  PxImagingInitialize();
  PxIOInitialize();
  PxFormatsInitialize();
  char tmpl[] = "/tmp/videocount-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = std::string(tmpl) + "/";
  // Two lossless seconds played 15 times over into one file.
  if (TimeCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=25 -t 2 -c:v libx264 -preset ultrafast "
                  "-crf 0 -g 50 " + dir + "part.mp4") < 0 ||
      TimeCommand("ffmpeg -v error -y -stream_loop 14 -i " + dir + "part.mp4 -c copy " + dir + "clip.mp4") < 0) {
    std::printf("RATIO video_count_vs_ffprobe n/a\n");
    return 1;
  }

  // A timer ticks every 10 ms; the gaps between ticks while the listing
  // runs, from the call to the first tick and from the last to the return.
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0, longest = 0;
  bool watching = false;
  QTimer tick;
  tick.setInterval(10);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    if (watching) longest = std::max(longest, now - last);
    last = now;
  });
  tick.start();

  const std::string peer = "ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames "
                           "-of csv=p=0 " + dir + "clip.mp4";
  int expected = 0, copy = 0;
  if (FILE* p = popen(peer.c_str(), "r")) {
    if (std::fscanf(p, "%d", &expected) != 1) expected = 0;
    pclose(p);
  }
  if (expected <= 0) {
    std::printf("RATIO video_count_vs_ffprobe n/a\n");
    return 1;
  }
  auto ours = [&]() -> bool {
    // A file of its own each run: counted afresh, not found among the
    // files counted before.
    const std::string clip = dir + "run" + std::to_string(copy++) + ".mp4";
    if (std::system(("cp " + dir + "clip.mp4 " + clip).c_str()) != 0) return false;
    TImagoMView grid;
    grid.resize(800, 600);
    last = clock.elapsed();
    watching = true;
    grid.LoadFromFileOnDemand(clip);
    longest = std::max(longest, clock.elapsed() - last);
    watching = false;
    std::remove(clip.c_str());
    return grid.ImageCount() == expected;
  };
  const std::function<bool()> oursSide = ours, peerSide = [&] { return TimeCommand(peer) >= 0; };
  const TBenchPairs r = TimePairs(oursSide, peerSide, BenchPairCount(7));
  std::printf("video count: ours %.1f ms, peer %.1f ms (medians); longest event-loop gap %lld ms (goal <= 200)\n",
              r.OursMedian * 1e3, r.PeerMedian * 1e3, static_cast<long long>(longest));
  PrintRatio("video_count_vs_ffprobe", r);
  std::system(("rm -rf " + dir).c_str());
  return r.Ok ? 0 : 1;
}
