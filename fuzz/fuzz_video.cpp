// Feeds arbitrary files to the video roads: each input is written to a
// temporary file, opened as a video and as an AVI, and its first and last
// frames are grabbed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "imaging/io/ImagoIO.h"
#include "imaging/model/PxBitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string name = [] {
    char path[] = "/tmp/fuzz_video_XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) close(fd);
    static std::string kept = path;
    std::atexit([] { std::remove(kept.c_str()); });
    return kept;
  }();
  FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  TImagoIO io;
  const int frames = io.OpenVideoFile(name);
  if (frames > 0) {
    io.LoadVideoFrame(0);
    io.LoadVideoFrame(frames - 1);
  }
  io.CloseMediaFile();
  const int aviFrames = io.OpenAviFile(name);
  if (aviFrames > 0) {
    io.LoadAviFrame(0);
    io.LoadAviFrame(static_cast<uint32_t>(aviFrames - 1));
  }
  io.CloseAviFile();
  return 0;
}
