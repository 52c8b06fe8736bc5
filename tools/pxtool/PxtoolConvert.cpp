#include <cstdio>
#include <cstdlib>
#include <exception>

#include "imaging/formats/PxTiff.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/io/PxProgress.h"
#include "platform/core/Files.h"
#include "platform/core/SafeFile.h"
#include "platform/core/Streams.h"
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

// Every page of the TIFF IN into one multi-page TIFF OUT, assembled in memory
// and written only when every page was read and coded.
int ConvertAllPages(const std::string& in, const std::string& out, int compression) {
  TMemoryStream src;
  src.LoadFromFile(in);
  const int pages = TiffPageCount(src);
  if (pages == 0) {
    std::fprintf(stderr, "pxtool convert: %s is not a readable TIFF file\n", in.c_str());
    return 1;
  }
  // The pages go into a sibling file that replaces OUT only when every page
  // was read and written.
  const std::string part = out + ".part";
  bool ok = true;
  {
    TFileStream doc(part, fmCreate);
    for (int k = 0; k < pages && ok; ++k) {
      TImagoIO io;
      io.Params().SetImageIndex(k);
      io.LoadFromBuffer(src.Memory(), src.Size(), ioTIFF);
      if (io.Aborting() != 0) {
        std::fprintf(stderr, "pxtool convert: page %d: %s\n", k + 1, io.LastError().c_str());
        ok = false;
        break;
      }
      if (!io.Params().ReadMessage.empty())
        std::fprintf(stderr, "pxtool convert: warning: %s\n", io.Params().ReadMessage.c_str());
      if (compression >= 0) io.Params().TiffCompression = static_cast<TPxTIFFCompression>(compression);
      doc.SetPosition(0);
      TPxProgressRec rec;
      if (SaveTiff(doc, k > 0, io.PxBitmap(), io.Params(), rec) == 0 || rec.Aborted()) {
        std::fprintf(stderr, "pxtool convert: page %d cannot be written: %s\n", k + 1,
                     io.Params().ReadMessage.c_str());
        ok = false;
      }
    }
  }
  if (!ok || std::rename(part.c_str(), out.c_str()) != 0) {
    std::remove(part.c_str());
    if (ok) std::fprintf(stderr, "pxtool convert: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
}  // namespace

// Loads IN (format by content, else by extension) and saves it as OUT, in the
// format of OUT's extension.
int PxtoolConvert(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  int page = 0;
  int compression = -1;
  bool append = false;
  bool allPages = false;
  int at = -1;
  // Camera RAW developing options.
  struct {
    bool half = false, bits16 = false, thumbnail = false, autoWb = false, cameraWb = false;
    double gamma = 0.6, brightness = 1.0;
  } raw;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--page" && i + 1 < args.size()) {
      char* end = nullptr;
      const long v = std::strtol(args[++i].c_str(), &end, 10);
      if (!end || *end || v < 0 || v > 1000000) {
        std::fprintf(stderr, "pxtool convert: bad page number %s\n", args[i].c_str());
        return 2;
      }
      page = static_cast<int>(v);
    } else if (args[i] == "--half") {
      raw.half = true;
    } else if (args[i] == "--16bit") {
      raw.bits16 = true;
    } else if (args[i] == "--thumbnail") {
      raw.thumbnail = true;
    } else if (args[i] == "--auto-wb") {
      raw.autoWb = true;
    } else if (args[i] == "--camera-wb") {
      raw.cameraWb = true;
    } else if ((args[i] == "--gamma" || args[i] == "--brightness") && i + 1 < args.size()) {
      const bool gamma = args[i] == "--gamma";
      char* end = nullptr;
      const double v = std::strtod(args[++i].c_str(), &end);
      if (!end || *end || !(v > 0 && v < 100)) {
        std::fprintf(stderr, "pxtool convert: bad value %s\n", args[i].c_str());
        return 2;
      }
      (gamma ? raw.gamma : raw.brightness) = v;
    } else if (args[i] == "--all-pages") {
      allPages = true;
    } else if (args[i] == "--append") {
      append = true;
    } else if (args[i] == "--at" && i + 1 < args.size()) {
      char* end = nullptr;
      const long v = std::strtol(args[++i].c_str(), &end, 10);
      if (!end || *end || v < 0 || v > 1000000) {
        std::fprintf(stderr, "pxtool convert: bad page position %s\n", args[i].c_str());
        return 2;
      }
      at = static_cast<int>(v);
      append = true;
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
    std::fprintf(stderr, "usage: pxtool convert IN OUT [--page N] [--compression NAME] [--append [--at K]] [--all-pages]\n"
                 "       camera RAW: [--half] [--16bit] [--thumbnail] [--auto-wb] [--camera-wb] [--gamma G] [--brightness B]\n");
    return 2;
  }
  const std::string& in = files[0];
  const std::string& out = files[1];
  if (!FileExists(in)) {
    std::fprintf(stderr, "pxtool convert: cannot open %s\n", in.c_str());
    return 1;
  }
  try {
    if (allPages) return ConvertAllPages(in, out, compression);
    TImagoIO io;
    io.Params().SetImageIndex(page);
    TPxIOParams& p = io.Params();
    p.RawHalfSize = raw.half;
    p.NativePixelFormat = raw.bits16;
    p.SetRawLoadThumbnail(raw.thumbnail);
    p.RawAutoWhiteBalance = raw.autoWb;
    p.RawCameraWhiteBalance = raw.cameraWb;
    p.RawGamma = raw.gamma;
    p.RawBrightness = raw.brightness;
    io.LoadFromFileAuto(in);
    if (io.Aborting() != 0) {
      std::fprintf(stderr, "pxtool convert: %s\n", io.LastError().c_str());
      return 1;
    }
    if (!io.Params().ReadMessage.empty())
      std::fprintf(stderr, "pxtool convert: warning: %s\n", io.Params().ReadMessage.c_str());
    if (compression >= 0) io.Params().TiffCompression = static_cast<TPxTIFFCompression>(compression);
    if (append && FileExists(out)) {
      // Links the page into the existing TIFF (at page K, else at the end).
      TFileStream fs(out, fmOpenReadWrite);
      TPxProgressRec rec;
      io.Params().SetImageIndex(at >= 0 ? at : 1000000);
      const int pages = SaveTiff(fs, true, io.PxBitmap(), io.Params(), rec);
      if (rec.Aborted() || pages == 0) {
        std::fprintf(stderr, "pxtool convert: cannot add the page to %s: %s\n", out.c_str(),
                     io.Params().ReadMessage.c_str());
        return 1;
      }
      return 0;
    }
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
