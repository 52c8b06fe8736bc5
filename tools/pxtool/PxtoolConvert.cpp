#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>
#include <vector>

#include "imaging/formats/PxTiff.h"
#include "imaging/io/ImagoIO.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/io/PxProgress.h"
#include "platform/core/Files.h"
#include "platform/core/SafeFile.h"
#include "platform/core/Streams.h"
#include "tools/pxtool/PxtoolArgs.h"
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
// page was read whole and coded. A damaged file or page is refused, named.
int ConvertAllPages(const std::string& in, const std::string& out, int compression) {
  TInputBytes bytes(in);
  TReadOnlyMemoryStream src(bytes.Data(), bytes.Size());
  std::string damage;
  const int pages = TiffStreamPageCount(src, damage);
  if (pages == 0) {
    std::fprintf(stderr, "pxtool convert: %s is not a readable TIFF file\n", in.c_str());
    return 1;
  }
  if (!damage.empty()) {
    std::fprintf(stderr, "pxtool convert: %s is damaged (%s); nothing written\n", in.c_str(), damage.c_str());
    return 1;
  }
  TSafeFileStream doc(out);
  for (int k = 0; k < pages; ++k) {
    TImagoIO io;
    io.Params().SetImageIndex(k);
    io.LoadFromBuffer(bytes.Data(), bytes.Size(), ioTIFF);
    if (io.Aborting() != 0) {
      std::fprintf(stderr, "pxtool convert: page %d of %s: %s; nothing written\n", k + 1, in.c_str(),
                   io.LastError().c_str());
      doc.Discard();
      return 1;
    }
    if (io.Params().PageDamaged) {
      std::fprintf(stderr, "pxtool convert: page %d of %s cannot be read whole (%s); nothing written\n", k + 1,
                   in.c_str(), io.Params().ReadMessage.c_str());
      doc.Discard();
      return 1;
    }
    if (!io.Params().ReadMessage.empty())
      std::fprintf(stderr, "pxtool convert: warning: page %d: %s\n", k + 1, io.Params().ReadMessage.c_str());
    if (compression >= 0) io.Params().TiffCompression = static_cast<TPxTIFFCompression>(compression);
    doc.SetPosition(0);
    TPxProgressRec rec;
    if (SaveTiff(doc, k > 0, io.PxBitmap(), io.Params(), rec) == 0 || rec.Aborted()) {
      const std::string cause = doc.FailureText();
      std::string why = io.Params().ReadMessage;
      if (!cause.empty()) why += (why.empty() ? "" : ": ") + cause;
      std::fprintf(stderr, "pxtool convert: page %d cannot be written to %s: %s\n", k + 1, out.c_str(), why.c_str());
      doc.Discard();
      return 1;
    }
    if (!io.Params().WriteMessage.empty())
      std::fprintf(stderr, "pxtool convert: warning: page %d: %s\n", k + 1, io.Params().WriteMessage.c_str());
  }
  if (!doc.Commit()) {
    const std::string cause = doc.FailureText();
    std::fprintf(stderr, "pxtool convert: cannot write %s%s\n", out.c_str(), cause.empty() ? "" : (": " + cause).c_str());
    return 1;
  }
  return 0;
}

// An existing file that a failed append gives back as it was: the bytes a
// write would change are kept first, and Undo puts them back and cuts the
// file to its old length.
class TUndoableFile : public TStream {
public:
  explicit TUndoableFile(TFileStream& file) : FFile(file), FOldSize(file.Size()) {}
  int64_t Read(void* buffer, int64_t count) override { return FFile.Read(buffer, count); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FFile.Seek(offset, origin); }
  void SetSize(int64_t newSize) override {
    if (newSize < FOldSize) Keep(newSize, FOldSize - newSize);
    FFile.SetSize(newSize);
  }
  int WriteErrorCode() const override { return FFile.WriteErrorCode(); }
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t at = FFile.Position();
    if (count > 0 && at < FOldSize) Keep(at, std::min(count, FOldSize - at));
    return FFile.Write(buffer, count);
  }
  // True when the file holds its old bytes again.
  bool Undo() {
    try {
      for (auto k = FKept.rbegin(); k != FKept.rend(); ++k) {
        FFile.Seek(k->first, soBeginning);
        FFile.WriteBuffer(k->second.data(), int64_t(k->second.size()));
      }
      FFile.SetSize(FOldSize);
      return ::fsync(FFile.Handle()) == 0 || errno == EINVAL;
    } catch (const std::exception&) {
      return false;
    }
  }

private:
  void Keep(int64_t at, int64_t count) {
    const int64_t pos = FFile.Position();
    std::vector<uint8_t> old(static_cast<size_t>(count));
    FFile.Seek(at, soBeginning);
    FFile.ReadBuffer(old.data(), count);
    FFile.Seek(pos, soBeginning);
    FKept.emplace_back(at, std::move(old));
  }
  TFileStream& FFile;
  const int64_t FOldSize;
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> FKept;
};

// Links the page into the existing TIFF OUT as page at + 1 (at < 0: at the
// end). A failure leaves OUT byte for byte as it was.
int AppendPage(TImagoIO& io, const std::string& out, int at) {
  TFileStream fs(out, fmOpenReadWrite);
  TUndoableFile file(fs);
  TPxProgressRec rec;
  io.Params().SetImageIndex(at >= 0 ? at : 1000000);
  int pages = 0;
  std::string why;
  try {
    pages = SaveTiff(file, true, io.PxBitmap(), io.Params(), rec);
    why = io.Params().ReadMessage;
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (!rec.Aborted() && pages != 0) {
    if (!io.Params().WriteMessage.empty())
      std::fprintf(stderr, "pxtool convert: warning: %s\n", io.Params().WriteMessage.c_str());
    return 0;
  }
  const int code = fs.WriteErrorCode();
  if (code != 0 && why.find(SystemErrorText(code)) == std::string::npos)
    why += (why.empty() ? "" : ": ") + SystemErrorText(code);
  const bool restored = file.Undo();
  std::fprintf(stderr, "pxtool convert: cannot add the page to %s: %s%s\n", out.c_str(), why.c_str(),
               restored ? "; the file is as it was" : "; the file could not be given back its old bytes");
  return 1;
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
  constexpr long kMaxPage = 1000000;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--proxy" && i + 1 < args.size()) {
      proxy = args[++i];
    } else if (args[i] == "--page" && i + 1 < args.size()) {
      // Pages (and frames) count from 1, as the window shows them.
      long v = 0;
      if (!PxtoolWholeNumber(args[++i], 1, kMaxPage, v)) return PxtoolBadWhole("convert", "--page", args[i], 1, kMaxPage);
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
      double v = 0;
      if (!PxtoolRealNumber(args[++i], 0, 100, v) || v <= 0 || v >= 100) {
        std::fprintf(stderr, "pxtool convert: %s %s is not a number above 0 and below 100\n", args[i - 1].c_str(),
                     args[i].c_str());
        return 2;
      }
      (gamma ? raw.gamma : raw.brightness) = v;
    } else if (args[i] == "--all-pages") {
      allPages = true;
    } else if (args[i] == "--append") {
      append = true;
    } else if (args[i] == "--at" && i + 1 < args.size()) {
      long v = 0;
      if (!PxtoolWholeNumber(args[++i], 1, kMaxPage, v)) return PxtoolBadWhole("convert", "--at", args[i], 1, kMaxPage);
      at = static_cast<int>(v) - 1;
      // --at K places the page into the TIFF OUT: it appends.
      append = true;
    } else if (args[i] == "--compression" && i + 1 < args.size()) {
      compression = TiffCompressionByName(UpperCase(args[++i]));
      if (compression < 0) {
        std::fprintf(stderr, "pxtool convert: unknown compression %s\n", args[i].c_str());
        return 2;
      }
    } else if (args[i].size() > 2 && args[i].rfind("--", 0) == 0) {
      std::fprintf(stderr, "pxtool convert: unknown option %s (or its value is missing)\n", args[i].c_str());
      return 2;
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
  if (allPages && (append || page > 0)) {
    std::fprintf(stderr, "pxtool convert: --all-pages takes every page and goes with neither %s\n",
                 append ? "--append" : "--page");
    return 2;
  }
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
  // Where --at may place the page: pages 1 to count + 1 of the TIFF OUT.
  if (append && at >= 0) {
    const int count = FileExists(out) ? TiffFilePageCount(out) : 0;
    if (at > count) {
      std::fprintf(stderr, "pxtool convert: --at %d is past the end of %s, which has %d %s (the page may go at 1 to %d)\n",
                   at + 1, out.c_str(), count, count == 1 ? "page" : "pages", count + 1);
      return 2;
    }
  }
  // http:// addresses and AVI files (frame N with --page) take the
  // component's own roads.
  const std::string scheme = LowerCase(in.substr(0, 8));
  if (scheme == "https://" || (scheme.size() > 3 && scheme.find("://") != std::string::npos &&
                               scheme.rfind("http://", 0) != 0)) {
    std::fprintf(stderr, "pxtool convert: %s: only http:// addresses are read (fetch the file first, e.g. curl -O, "
                 "and convert the file)\n", in.c_str());
    return 2;
  }
  const bool web = scheme.rfind("http://", 0) == 0;
  const bool avi = !web && LowerCase(ExtractFileExt(in)) == ".avi";
  if (!web && !FileExists(in)) {
    std::fprintf(stderr, "pxtool convert: cannot open %s\n", in.c_str());
    return 1;
  }
  // A page past the end is refused with the count, whatever the format.
  if (!web && page > 0 && !PxtoolPageWithin("convert", "--page", in, page)) return 2;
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
    // A download is counted once it is here.
    if (web && page > 0 && page >= std::max(1, p.ImageCount())) {
      PxtoolPastTheEnd("convert", "--page", page + 1, in, std::max(1, p.ImageCount()), false);
      return 2;
    }
    // A page that cannot be read whole is not passed off as the page.
    if (p.PageDamaged) {
      std::fprintf(stderr, "pxtool convert: page %d of %s cannot be read whole (%s); nothing written\n", page + 1,
                   in.c_str(), p.ReadMessage.c_str());
      return 1;
    }
    if (!io.Params().ReadMessage.empty())
      std::fprintf(stderr, "pxtool convert: warning: %s\n", io.Params().ReadMessage.c_str());
    if (compression >= 0) io.Params().TiffCompression = static_cast<TPxTIFFCompression>(compression);
    if (append && FileExists(out)) return AppendPage(io, out, at);
    // PNM's family name goes to the PNM writer, which picks P4, P5 or P6.
    if (outExt == ".pnm")
      io.SaveToFileFormat(out, ioPXM);
    else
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
