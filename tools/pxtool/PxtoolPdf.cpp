#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imaging/formats/PxFormatsModule.h"
#include "imaging/formats/PxJpegCheck.h"
#include "imaging/io/PxFormatRegistry.h"
#include "imaging/model/PxModule.h"
#include "pdf/PdfFacade.h"
#include "platform/core/SafeFile.h"
#include "platform/core/Streams.h"
#include "tools/pxtool/PxtoolCommands.h"

namespace {
// An input file's bytes: a large file mapped where the system allows it
// (the engine reads the TIFF where it lies, so no copy of the file is made),
// a small one read (unmapping costs every processor the save's checks run
// on a pause, more than reading a page's few kilobytes does).
class TInputFile {
public:
  explicit TInputFile(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EFOpenError("cannot open " + name);
    struct stat st {};
    constexpr off_t kMapFrom = off_t(1) << 20;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= kMapFrom) {
      void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (p != MAP_FAILED) {
        FMap = p;
        FMapSize = static_cast<size_t>(st.st_size);
      }
    }
    if (!FMap) {
      THandleStream in(fd);
      try {
        FRead.LoadFromStream(in);
      } catch (...) {
        ::close(fd);
        throw;
      }
    }
    ::close(fd);
    if (FMap) FView = std::make_unique<TReadOnlyMemoryStream>(FMap, static_cast<int64_t>(FMapSize));
  }
  ~TInputFile() {
    FView.reset();
    if (FMap) ::munmap(FMap, FMapSize);
  }
  TInputFile(const TInputFile&) = delete;
  TInputFile& operator=(const TInputFile&) = delete;

  TStream& Stream() { return FView ? static_cast<TStream&>(*FView) : FRead; }
  std::string_view Bytes() {
    if (FMap) return std::string_view(static_cast<const char*>(FMap), FMapSize);
    return std::string_view(static_cast<const char*>(FRead.Memory()), static_cast<size_t>(FRead.Size()));
  }

private:
  void* FMap = nullptr;
  size_t FMapSize = 0;
  std::unique_ptr<TReadOnlyMemoryStream> FView;
  TMemoryStream FRead;
};

// JPEG data is checked by the image library's decoder before the engine
// embeds it; the library is started only when a JPEG comes (most runs embed
// TIFF pages, which the engine checks itself).
struct TJpegCheck {
  bool Started = false;
  TJpegCheck() {
    static TJpegCheck* self = nullptr;
    self = this;
    PdfJpegCheckProc = [](std::string_view data) {
      if (!self->Started) {
        self->Started = true;
        PxImagingInitialize();
        PxIOInitialize();
        PxFormatsInitialize();
      }
      return JpegDataProblem(data);
    };
  }
  ~TJpegCheck() {
    PdfJpegCheckProc = nullptr;
    if (Started) PxImagingFinalize();
  }
};

// What an input is when it is not a kind the engine embeds ("a PNG file"),
// else null.
const char* RefusedKind(TInputFile& input) {
  switch (SniffImageKind(input.Stream())) {
    case ikTiff:
    case ikJpeg:
    case ikBmp: return nullptr;
    case ikPng: return "a PNG file";
    case ikGif: return "a GIF file";
    case ikWmf: return "a Windows metafile";
    case ikEmf: return "an enhanced metafile";
    default: break;
  }
  const std::string_view bytes = input.Bytes();
  if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6') return "a PNM file";
  return "not a TIFF, JPEG or BMP file";
}

// Pages of the input: every page of a TIFF, one for any other image.
int InputPageCount(TInputFile& input) {
  if (SniffImageKind(input.Stream()) != ikTiff) return 1;
  TPDFTIFF tiff;
  tiff.ParseTiff(input.Bytes(), -1);
  return tiff.PageCount();
}
}  // namespace

// Builds a PDF through the facade the way the save road does: one PDF page
// per image page of the inputs, in order (every page of a multi-page TIFF;
// CCITT pages passed through as they are), each TIFF page handed over as it
// lies in the file, the page size following from the image's pixels and
// resolution (300 dpi when it has none; a page larger than a PDF page may be
// keeps its proportions at the largest size, and says so). A page that
// cannot be embedded whole fails the run, named. The save is streamed: each
// image goes out to the (temporary) output file as it is added, and the file
// replaces OUT only when the whole document is written and flushed.
// With --report-sync it prints "fsync SECONDS" afterwards: the time the save
// waited for the file to reach the disk.
int PxtoolPdf(const std::vector<std::string>& allArgs) {
  std::vector<std::string> args;
  bool reportSync = false;
  for (const std::string& a : allArgs) {
    if (a == "--report-sync") reportSync = true;
    else args.push_back(a);
  }
  if (args.size() < 2) {
    std::fprintf(stderr, "usage: pxtool pdf OUT IN... [--report-sync]\n");
    return 2;
  }
  TJpegCheck jpegCheck;
  TrEVEDododOVE pdf;
  if (!pdf.NewDocument()) {
    std::fprintf(stderr, "pxtool pdf: cannot make a document\n");
    return 1;
  }
  pdf.SetOrigin(1);
  pdf.CompressImages(1);
  if (!pdf.BeginSaveToFile(args[0])) {
    std::fprintf(stderr, "pxtool pdf: cannot write %s\n", args[0].c_str());
    return 1;
  }
  int number = 0;
  // The input file and page of each page of the document.
  std::vector<std::pair<std::string, int>> sources;
  for (size_t i = 1; i < args.size(); ++i) {
    std::unique_ptr<TInputFile> input;
    int pages = 0;
    bool tiff = false;
    try {
      input = std::make_unique<TInputFile>(args[i]);
      tiff = SniffImageKind(input->Stream()) == ikTiff;
      pages = InputPageCount(*input);
    } catch (const Exception& e) {
      std::fprintf(stderr, "pxtool pdf: cannot read %s: %s\n", args[i].c_str(), e.what());
      return 1;
    }
    // The engine embeds TIFF, JPEG and BMP data as it lies in the file and
    // decodes nothing else: any other kind of input is refused up front,
    // with the road that brings it in.
    if (const char* refused = RefusedKind(*input)) {
      std::fprintf(stderr,
                   "pxtool pdf: %s is %s; the PDF engine embeds TIFF, JPEG and BMP data as it lies in the file and "
                   "decodes no other kind: convert it first (pxtool convert %s PAGE.tif) and give the TIFF\n",
                   args[i].c_str(), refused, args[i].c_str());
      return 1;
    }
    // A TIFF without readable pages goes to the engine as one page, which
    // says why it cannot be embedded.
    if (pages < 1) pages = 1;
    for (int p = 1; p <= pages; ++p) {
      if (++number > 1 && !pdf.NewPage()) {
        std::fprintf(stderr, "pxtool pdf: cannot add a page\n");
        return 1;
      }
      pdf.SelectPage(number);
      sources.emplace_back(args[i], pages > 1 || tiff ? p : 0);
      TPDFImage* image = pdf.AddImageFromStream(input->Stream(), p);
      // The page's data goes out to the file as it is added: a write that
      // fails is the disk's doing, not the page's.
      if (!image && !pdf.WriteFailure().empty()) {
        std::fprintf(stderr, "pxtool pdf: cannot write %s: %s\n", args[0].c_str(), pdf.WriteFailure().c_str());
        return 1;
      }
      if (!image) {
        // A TIFF page names its page, whose data may be what is damaged.
        if (pages > 1 || tiff)
          std::fprintf(stderr, "pxtool pdf: page %d of %s holds no image the PDF engine can embed: %s\n", p,
                       args[i].c_str(), pdf.LastMessage().c_str());
        else
          std::fprintf(stderr, "pxtool pdf: %s holds no image the PDF engine can embed: %s\n", args[i].c_str(),
                       pdf.LastMessage().c_str());
        return 1;
      }
      // A resolution without a unit (TIFF unit 1, a JPEG's density unit 0)
      // gives the pixels' shape only: sized as of unknown resolution, in that shape.
      double xdpi = 300, ydpi = 300;
      PdfImageResolution(*image, xdpi, ydpi);
      // A page larger than a PDF page may be keeps its proportions at the
      // largest size; one that still has no size a page can take is refused.
      double width = image->Width() * 72.0 / xdpi, height = image->Height() * 72.0 / ydpi;
      const double asked[2] = {width, height};
      const bool reduced = FitPdfPageSize(width, height);
      if (!pdf.SetPageDimensions(width, height)) {
        std::fprintf(stderr, "pxtool pdf: page %d of %s cannot be given a PDF page size (%g x %g points)\n", p,
                     args[i].c_str(), asked[0], asked[1]);
        return 1;
      }
      if (reduced)
        std::fprintf(stderr,
                     "pxtool pdf: page %d of %s would measure %g x %g points, more than a PDF page may: "
                     "written at %g x %g points\n",
                     p, args[i].c_str(), asked[0], asked[1], width, height);
      pdf.SelectImage(image);
      pdf.DrawImage(0, 0, pdf.PageWidth(), pdf.PageHeight());
    }
  }
  if (!pdf.SaveToFile(args[0])) {
    // A page whose data failed its check (decoded beside the save).
    const int bad = pdf.LastFaultPage();
    if (bad >= 1 && bad <= static_cast<int>(sources.size())) {
      const auto& [file, page] = sources[static_cast<size_t>(bad - 1)];
      if (page > 0)
        std::fprintf(stderr, "pxtool pdf: page %d of %s holds no image the PDF engine can embed: %s\n", page,
                     file.c_str(), pdf.LastMessage().c_str());
      else
        std::fprintf(stderr, "pxtool pdf: %s holds no image the PDF engine can embed: %s\n", file.c_str(),
                     pdf.LastMessage().c_str());
      return 1;
    }
    const std::string why = pdf.WriteFailure();
    std::fprintf(stderr, "pxtool pdf: cannot write %s%s\n", args[0].c_str(), why.empty() ? "" : (": " + why).c_str());
    return 1;
  }
  if (reportSync) std::printf("fsync %.6f\n", SafeFileSyncSeconds());
  return 0;
}
