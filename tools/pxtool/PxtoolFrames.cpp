#include <cstdio>

#include "imaging/io/ImagoIO.h"
#include "platform/core/Files.h"
#include "tools/pxtool/PxtoolCommands.h"

// Every frame of the video IN, in order, as OUTDIR/frame_NNNNN.png (the
// first frame is frame_00001.png: frames count from 1, as pages do).
int PxtoolFrames(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    std::fprintf(stderr, "usage: pxtool frames IN OUTDIR\n");
    return 2;
  }
  TImagoIO io;
  const int frames = io.OpenVideoFile(args[0]);
  if (frames <= 0) {
    std::fprintf(stderr, "pxtool frames: %s\n", io.LastError().c_str());
    return 1;
  }
  std::string dir = args[1];
  if (!dir.empty() && dir.back() != '/') dir += '/';
  for (int k = 0; k < frames; ++k) {
    io.LoadVideoFrame(k);
    if (io.Aborting() != 0) {
      std::fprintf(stderr, "pxtool frames: %s\n", io.LastError().c_str());
      return 1;
    }
    char name[32];
    std::snprintf(name, sizeof name, "frame_%05d.png", k + 1);
    io.SaveToFile(dir + name);
    if (io.Aborting() != 0) {
      std::fprintf(stderr, "pxtool frames: %s\n", io.LastError().c_str());
      return 1;
    }
  }
  std::printf("%d\n", frames);
  return 0;
}
