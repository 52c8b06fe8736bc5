#include <cstdio>
#include <cstdlib>
#include <exception>

#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxFormatRegistry.h"
#include "platform/core/Files.h"
#include "tools/pxtool/PxtoolCommands.h"

namespace {
// TIFF compression names as the output settings write them.
int TiffCompressionByName(const std::string& name) {
  static const struct {
    const char* Name;
    int Value;
  } names[] = {{"NONE", ioTIFF_UNCOMPRESSED}, {"CCITT1D", ioTIFF_CCITT1D}, {"G3FAX1D", ioTIFF_G3FAX1D},
               {"G3FAX2D", ioTIFF_G3FAX2D},   {"G4FAX", ioTIFF_G4FAX},     {"LZW", ioTIFF_LZW},
               {"JPEG", ioTIFF_JPEG},         {"PACKEDBITS", ioTIFF_PACKBITS}, {"ZIP", ioTIFF_ZIP}};
  for (const auto& n : names)
    if (name == n.Name) return n.Value;
  return -1;
}
}  // namespace

// Loads IN (format by content, else by extension) and saves it as OUT, in the
// format of OUT's extension.
int PxtoolConvert(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  int page = 0;
  int compression = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--page" && i + 1 < args.size()) {
      char* end = nullptr;
      const long v = std::strtol(args[++i].c_str(), &end, 10);
      if (!end || *end || v < 0 || v > 1000000) {
        std::fprintf(stderr, "pxtool convert: bad page number %s\n", args[i].c_str());
        return 2;
      }
      page = static_cast<int>(v);
    } else if (args[i] == "--compression" && i + 1 < args.size()) {
      compression = TiffCompressionByName(UpperCase(args[++i]));
      if (compression < 0) {
        std::fprintf(stderr, "pxtool convert: unknown compression %s\n", args[i].c_str());
        return 2;
      }
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2) {
    std::fprintf(stderr, "usage: pxtool convert IN OUT [--page N] [--compression NAME]\n");
    return 2;
  }
  const std::string& in = files[0];
  const std::string& out = files[1];
  if (!FileExists(in)) {
    std::fprintf(stderr, "pxtool convert: cannot open %s\n", in.c_str());
    return 1;
  }
  try {
    TImagoIO io;
    io.Params().SetImageIndex(page);
    io.LoadFromFileAuto(in);
    if (io.Aborting() != 0) {
      std::fprintf(stderr, "pxtool convert: %s\n", io.LastError().c_str());
      return 1;
    }
    if (compression >= 0) io.Params().TiffCompression = static_cast<TPxTIFFCompression>(compression);
    io.SaveToFile(out);
    if (io.Aborting() != 0) {
      std::fprintf(stderr, "pxtool convert: %s\n", io.LastError().c_str());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pxtool convert: %s\n", e.what());
    return 1;
  }
}
