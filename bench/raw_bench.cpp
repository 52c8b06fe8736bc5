// Camera RAW decoding speed: LjpegLoadRaw on a synthesized 6000 x 4000
// 12-bit lossless-JPEG stream against ffmpeg decoding the same samples with
// the same table (one component) to raw gray16, taken in turn; the median of
// the pair ratios is printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/BenchUtil.h"
#include "imaging/formats/PxRawContext.h"
#include "imaging/model/PxEncodings.h"
#include "platform/core/Streams.h"
#include "tests/formats/RawTestUtil.h"

// Encodes one set of samples twice, times the in-process decoder against an ffmpeg process on
// them, and prints the ratio only if the timed runs succeeded.
int main() {
  const int rows = 4000, cols = 6000;
  std::mt19937 rng(1);
  std::vector<int> s(size_t(rows) * cols);
  for (int r = 0; r < rows; ++r) {
    int v = 1500 + int(rng() % 500);
    for (int k = 0; k < cols; ++k) {
      // A random walk with steps of -20 to 20, clamped to the 12-bit range 0 to 4095, so
      // neighbouring samples stay close as in a photo.
      v = std::clamp(v + int(rng() % 41) - 20, 0, 4095);
      s[size_t(r) * cols + size_t(k)] = v;
    }
  }
  // Two interleaved components of 3000 columns make the same 6000 samples per row as the peer's
  // single component.
  rawtest::Bytes ours = rawtest::LosslessJpeg(s, rows, cols / 2, 2, 12);
  rawtest::Bytes peer = rawtest::LosslessJpeg(s, rows, cols, 1, 12);
  const std::string dir = "/tmp/quillet_raw_bench_" + std::to_string(::getpid());
  std::string mk = "mkdir -p " + dir;
  if (std::system(mk.c_str()) != 0) return 1;
  const std::string jpg = dir + "/l.jpg", out = dir + "/l.raw";
  if (FILE* f = std::fopen(jpg.c_str(), "wb")) {
    std::fwrite(peer.data(), 1, peer.size(), f);
    std::fclose(f);
  }
  TMemoryStream mem;
  mem.WriteBuffer(ours.data(), int64_t(ours.size()));
  // Each run starts with a fresh context. The sizes are filled in by hand because the bare stream
  // has no camera file header around it.
  auto decode = [&] {
    TPxBufferedReadStream buffered(mem, 8192);
    CameraRawContext c;
    RawAttach(c, buffered);
    c.height = rows;
    c.width = cols;
    c.rawHeight = rows;
    c.rawWidth = cols;
    RawAllocImage(c);
    LjpegLoadRaw(c);
  };
  if (!ToolAvailable("ffmpeg")) {
    const TBenchPairs alone = TimePairs(std::function<void()>(decode), std::function<void()>([] {}), 1);
    std::printf("ljpeg 24 MP: %.3f s (ffmpeg missing, no ratio)\n", alone.OursMedian);
    return 0;
  }
  // Every run writes the same output file, so -y is needed from the second run on.
  const std::string cmd = "ffmpeg -v error -y -i " + jpg + " -f rawvideo -pix_fmt gray16le " + out;
  const TBenchPairs r = TimePairs(
      std::function<bool()>([&] {
        decode();
        return true;
      }),
      std::function<bool()>([&] { return TimeCommand(cmd) >= 0; }), 7);
  std::printf("ljpeg 24 MP: ours %.3f s, ffmpeg %.3f s (medians)\n", r.OursMedian, r.PeerMedian);
  // Removed before r.Ok is checked, so a failed run cleans up too.
  std::string rm = "rm -rf " + dir;
  (void)std::system(rm.c_str());
  if (!r.Ok) return 1;
  PrintRatio("raw_ljpeg_24mp", r);
  return 0;
}
