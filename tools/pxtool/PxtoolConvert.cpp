#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The bytes of a file: mapped read-only where the system allows it (no copy
// and no zero fill of a buffer first), else read into memory.
class TInputBytes {
public:
  explicit TInputBytes(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* m = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (m != MAP_FAILED) {
        FMap = m;
        FSize = int64_t(st.st_size);
      }
    }
    if (fd >= 0) ::close(fd);
    if (!FMap) FCopy.LoadFromFile(name);
  }
  ~TInputBytes() {
    if (FMap) ::munmap(FMap, size_t(FSize));
  }
  TInputBytes(const TInputBytes&) = delete;
  TInputBytes& operator=(const TInputBytes&) = delete;
  const uint8_t* Data() { return FMap ? static_cast<const uint8_t*>(FMap) : static_cast<const uint8_t*>(FCopy.Memory()); }
  int64_t Size() { return FMap ? FSize : FCopy.Size(); }

private:
  void* FMap = nullptr;
  int64_t FSize = 0;
  TMemoryStream FCopy;
};

// Every page of the TIFF IN into one multi-page TIFF OUT, written to a
// sibling file that replaces OUT (flushed to the disk first) only when every
// page was read and coded.
int ConvertAllPages(const std::string& in, const std::string& out, int compression) {
  TInputBytes bytes(in);
  TReadOnlyMemoryStream src(bytes.Data(), bytes.Size());
  const int pages = TiffPageCount(src);
  if (pages == 0) {
    std::fprintf(stderr, "pxtool convert: %s is not a readable TIFF file\n", in.c_str());
    return 1;
  }
  bool ok = true;
  TSafeFileStream doc(out);
  for (int k = 0; k < pages && ok; ++k) {
    TImagoIO io;
    io.Params().SetImageIndex(k);
    io.LoadFromBuffer(bytes.Data(), bytes.Size(), ioTIFF);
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
    } else if (!io.Params().WriteMessage.empty()) {
      std::fprintf(stderr, "pxtool convert: warning: page %d: %s\n", k + 1, io.Params().WriteMessage.c_str());
    }
  }
  if (!ok) {
    doc.Discard();
    return 1;
  }
  if (!doc.Commit()) {
    std::fprintf(stderr, "pxtool convert: cannot write %s\n", out.c_str());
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
  std::string proxy;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--proxy" && i + 1 < args.size()) {
      proxy = args[++i];
    } else if (args[i] == "--page" && i + 1 < args.size()) {
      // Pages (and frames) count from 1, as the window shows them.
      char* end = nullptr;
      const long v = std::strtol(args[++i].c_str(), &end, 10);
      if (!end || *end || v < 1 || v > 1000000) {
        std::fprintf(stderr, "pxtool convert: bad page number %s (pages count from 1)\n", args[i].c_str());
        return 2;
      }
      page = static_cast<int>(v) - 1;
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
      if (!end || *end || v < 1 || v > 1000000) {
        std::fprintf(stderr, "pxtool convert: bad page position %s (pages count from 1)\n", args[i].c_str());
        return 2;
      }
      at = static_cast<int>(v) - 1;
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
    std::fprintf(stderr, "usage: pxtool convert IN OUT [--page N] [--compression NAME] [--append [--at K]] [--all-pages] [--proxy HOST:PORT]\n"
                 "       N, K: pages and frames count from 1; --compression, --append and --all-pages write TIFF (OUT.tif)\n"
                 "       camera RAW: [--half] [--16bit] [--thumbnail] [--auto-wb] [--camera-wb] [--gamma G] [--brightness B]\n");
    return 2;
  }
  const std::string& in = files[0];
  const std::string& out = files[1];
  // The options that write TIFF structures refuse any other kind of OUT: a
  // file must hold what its name says.
  const std::string outExt = LowerCase(ExtractFileExt(out));
  const bool tiffOut = outExt == ".tif" || outExt == ".tiff";
  const char* tiffOnly = allPages ? "--all-pages" : append ? (at >= 0 ? "--at" : "--append")
                         : compression >= 0 ? "--compression" : nullptr;
  if (tiffOnly && !tiffOut) {
    std::fprintf(stderr,
                 "pxtool convert: %s writes TIFF, and %s is not named .tif or .tiff%s\n", tiffOnly, out.c_str(),
                 allPages && outExt == ".pdf" ? " (every page into a PDF: pxtool pdf OUT.pdf IN)" : "");
    return 2;
  }
  // http:// addresses and AVI files (frame N with --page) take the
  // component's own roads.
  const bool web = LowerCase(in.substr(0, 7)) == "http://";
  const bool avi = !web && LowerCase(ExtractFileExt(in)) == ".avi";
  if (!web && !FileExists(in)) {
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
    if (web) {
      // Proxy credentials come from the environment only, never from the
      // command line (where other users could read them).
      io.ProxyAddress = proxy;
      if (const char* u = std::getenv("PXTOOL_PROXY_USER")) io.ProxyUser = u;
      if (const char* pw = std::getenv("PXTOOL_PROXY_PASSWORD")) io.ProxyPassword = pw;
      io.LoadFromFile(in);
    } else if (avi) {
      io.LoadFromFile(in);
    } else {
      io.LoadFromFileAuto(in);
    }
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
      if (!io.Params().WriteMessage.empty())
        std::fprintf(stderr, "pxtool convert: warning: %s\n", io.Params().WriteMessage.c_str());
      return 0;
    }
    io.SaveToFile(out);
    if (io.Aborting() != 0) {
      std::fprintf(stderr, "pxtool convert: %s\n", io.LastError().c_str());
      return 1;
    }
    if (!io.Params().WriteMessage.empty())
      std::fprintf(stderr, "pxtool convert: warning: %s\n", io.Params().WriteMessage.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pxtool convert: %s\n", e.what());
    return 1;
  }
}
