#include <cmath>
#include <cstdio>
#include <exception>

#include "imaging/formats/PxCameraRaw.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/model/PxBitmap.h"
#include "platform/core/Files.h"
#include "platform/core/Streams.h"
#include "tools/pxtool/PxtoolCommands.h"

// Prints "FORMAT WIDTH HEIGHT BITS PAGES": the format found by content, else
// by extension (its first registered extension), then what its reader reports.
int PxtoolDialogInfo(const std::string& name);

int PxtoolInfo(const std::vector<std::string>& args) {
  if (args.size() == 2 && args[0] == "--dialog") return PxtoolDialogInfo(args[1]);
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: pxtool info FILE\n");
    return 2;
  }
  const std::string& name = args[0];
  if (!FileExists(name)) {
    std::fprintf(stderr, "pxtool info: cannot open %s\n", name.c_str());
    return 1;
  }
  int type = FindFileFormat(name, false);
  // Formats without a signature (WBMP) are known by their extension.
  if (type == 0) type = FileTypeByExtension(ExtractFileExt(name));
  const TPxFileFormatInfo* info = FileFormatByType(type);
  if (type == 0 || !info || type == ioAVI) {
    // A video: its frame size, frame count and frame delay (ms).
    TImagoIO video;
    const int frames = video.OpenVideoFile(name);
    if (frames > 0) {
      std::printf("video %d %d 24 %d delay %d\n", video.Params().Width, video.Params().Height, frames,
                  DelayMilliseconds(std::floor(video.MediaFileRate() + 0.5)));
      return 0;
    }
  }
  if (type == 0 || !info) {
    std::fprintf(stderr, "pxtool info: unknown image format: %s\n", name.c_str());
    return 1;
  }
  if (!info->Reader) {
    std::fprintf(stderr, "pxtool info: no reader for %s files: %s\n", info->DisplayName.c_str(), name.c_str());
    return 1;
  }
  try {
    TImagoIO io;
    TPxIOParams& p = io.Params();
    int width = 0, height = 0, bits = 0;
    if (io.ParamsFromFileFormat(name, type) && p.Width > 0 && p.Height > 0) {
      width = p.Width;
      height = p.Height;
      bits = p.BitsPerSample * p.SamplesPerPixel;
    } else {
      // Some readers learn the size only by reading the image.
      io.LoadFromFileFormat(name, type);
      if (io.Aborting() != 0) {
        std::fprintf(stderr, "pxtool info: %s\n", io.LastError().c_str());
        return 1;
      }
      width = io.PxBitmap()->Width();
      height = io.PxBitmap()->Height();
      bits = p.BitsPerSample * p.SamplesPerPixel;
    }
    const int pages = p.ImageCount() > 0 ? p.ImageCount() : 1;
    std::printf("%s %d %d %d %d\n", FileFormatExtension(type, 0).c_str(), width, height, bits, pages);
    // A cut or damaged file: the count is of the pages that can be read.
    if (!p.ReadMessage.empty()) std::fprintf(stderr, "pxtool info: warning: %s\n", p.ReadMessage.c_str());
    if (type == ioRAW) {
      TFileStream fs(name, fmOpenRead);
      const std::string summary = CameraRawSummary(fs);
      if (!summary.empty()) std::printf("%s\n", summary.c_str());
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pxtool info: %s: %s\n", name.c_str(), e.what());
    return 1;
  }
}
