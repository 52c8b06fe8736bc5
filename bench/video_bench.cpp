// Every frame of a 10-s 640 x 480 25-fps MPEG-4 file (a key frame every 25)
// in order through the video frame road, against the ffmpeg command line
// decoding the same file to bgr24 rows (output thrown away).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/BenchUtil.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxModule.h"

int main() {
  PxImagingInitialize();
  PxFormatsInitialize();
  if (!ToolAvailable("ffmpeg")) {
    std::printf("RATIO video_frames n/a\n");
    return 0;
  }
  char dir[] = "/tmp/video_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string file = std::string(dir) + "/clip.mp4";
  if (std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=25 -t 10 -c:v mpeg4 -q:v 3 -g 25 " + file)
                      .c_str()) != 0) {
    std::printf("RATIO video_frames n/a\n");
    return 0;
  }
  auto ours = [&] {
    TImagoIO io;
    const int n = io.OpenVideoFile(file);
    if (n != 250) return false;
    for (int k = 0; k < n; ++k) {
      io.LoadVideoFrame(k);
      if (io.Aborting() != 0) return false;
    }
    return true;
  };
  const std::string peerCommand = "ffmpeg -v error -y -i " + file + " -pix_fmt bgr24 -f rawvideo /dev/null";
  auto peer = [&] { return std::system(peerCommand.c_str()) == 0; };
  const TBenchPairs r = TimePairs(std::function<bool()>(ours), std::function<bool()>(peer), BenchPairCount(7));
  std::printf("ours %.3f s, ffmpeg %.3f s (medians)\n", r.OursMedian, r.PeerMedian);
  PrintRatio("video_frames", r);
  std::system((std::string("rm -rf ") + dir).c_str());
  PxImagingFinalize();
  return 0;
}
