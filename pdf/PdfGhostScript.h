// The binding to the Ghostscript library, which renders PDF pages for
// previews. The library is not linked: it is loaded at run time from a path
// (a setting), its entry points are looked up by name, and it is freed again
// before each call returns, so nothing of it stays in memory between
// previews.
//
// Threads: the binding state is process-wide. Every routine here takes
// PdfServiceLock() for its whole run, so a preview asked for by the
// user-interface thread waits for one that a worker is making (and the
// other way round) instead of freeing the library under it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The one lock of the PDF services that the user-interface thread and the
// PDF-adding worker share: the Ghostscript binding and the facades' lists of
// open direct-access files. Re-entrant.
std::recursive_mutex& PdfServiceLock();

enum TGhostScriptStatus {
  gssNotLoaded = 0,     // nothing loaded
  gssLoadFailed = 1,    // the library could not be loaded
  gssEntryMissing = 2,  // loaded, but an entry point is missing
  gssLoaded = 3,        // loaded with all six entry points
};

// Frees whatever is loaded, then loads the library at the path (empty: the
// default name through the system's library search) and resolves
// gsapi_revision, gsapi_new_instance, gsapi_init_with_args,
// gsapi_delete_instance, gsapi_exit and gsapi_set_stdio. Returns the status.
int LoadGhostScript(const std::string& libraryPath);
// Frees the library when one is loaded; the status becomes gssNotLoaded.
void UnloadGhostScript();
int GhostScriptStatus();

// The library's file on this system when it is installed in one of the usual
// places, else its plain name for the system's library search.
std::string DefaultGhostScriptLibrary();

// Standard-output callback handed to the library: the text is dropped and
// the whole length reported as written.
int GhostScriptStdoutSink(void* caller, const char* text, int length);

// Devices of GhostScriptRenderPage.
enum TGhostScriptDevice { gsdJpeg = 0, gsdPng = 1, gsdTiffLzw = 2 };

// The argument list of one render. The PDF file comes last after "-f" as an
// absolute path, so that no file name can be taken for a switch or a
// response file; "%" in the output name is doubled (Ghostscript would read
// it as a page-number format or a device name), and the output name is made
// absolute so that it can never name a pipe. dpi below 36 is raised to 36,
// above 2400 cut to 2400; devices other than 1 and 2 are JPEG.
std::vector<std::string> GhostScriptPreviewArguments(const std::string& pdfFile, const std::string& outputFile,
                                                     int device, int dpi, int page,
                                                     const std::optional<std::string>& password);

// Previews are drawn at the asked resolution unless the page would then
// exceed these: a larger page is drawn at the resolution that keeps it
// within them (a 200-inch square page at 24 dpi instead of 216). At 216 dpi
// every page up to A2 fits.
constexpr int64_t kPreviewPixelBudget = 24000000;
constexpr int kPreviewMaxSide = 16384;

// The resolution at which a page of width x height points is drawn when
// dpi is asked for: dpi (within 36 to 2400) when the page fits the budget
// or its size is unknown (0), else the largest whole resolution (at least
// 1) at which it fits.
int PreviewResolution(double widthPt, double heightPt, int dpi);
// True when a drawn page of width x height pixels is within the budget
// (one pixel of rounding allowed on each side).
inline bool PreviewSizeAllowed(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0 || width > kPreviewMaxSide + 1 || height > kPreviewMaxSide + 1) return false;
  return (width - 1) * (height - 1) <= kPreviewPixelBudget;
}

// Loads the library at the path, renders one page of the PDF into the
// output file and frees the library. An existing output file is deleted
// first, so an output left from an earlier call never counts. With the page
// size in points (0: unknown) the page is drawn at PreviewResolution. A PNG
// is drawn as raw pixels into a file that has no name (it goes with this
// process, whatever ends it) and compressed here. Returns 1 when the library
// accepted the arguments without error and the output file exists and is
// not empty afterwards, else 0. No shell is involved at any point.
int GhostScriptRenderPage(const std::string& libraryPath, const std::string& pdfFile, const std::string& outputFile,
                          int device, int dpi, int page, const std::optional<std::string>& password,
                          double widthPt = 0, double heightPt = 0);

// Bounds of one Ghostscript program run for a preview, per page: any PDF
// (a page tree claiming a billion pages, a dictionary nested 100,000 deep, a
// gigabyte of compressed page content) can make Ghostscript take gigabytes,
// minutes and disk, so previews are drawn in a process of their own that is
// ended beyond these.
struct TGhostScriptBounds {
  uint64_t MemoryBytes;  // address space
  int CpuSeconds;        // processor time of one page
  int WallSeconds;       // time waited for one page
  uint64_t FileBytes;    // the largest file the run may write (its scratch files)
};
// A page of a real document takes Ghostscript well under a second; a page
// of two million vector shapes about ten seconds of processor time, which
// a machine busy with other work stretches to minutes of waiting.
constexpr TGhostScriptBounds kPreviewBounds = {uint64_t(1) << 30, 30, 180, uint64_t(256) << 20};

// Set (from a signal handler, say) to end the preview runs going on and
// coming: each ends as if it had failed and leaves nothing behind.
std::atomic<bool>& GhostScriptStopRequest();

// Renders one page as GhostScriptRenderPage does, but by the Ghostscript
// program beside the library (GhostScriptProgramFor) in a process of its own
// under kPreviewBounds; 0 without that program. The run's own scratch files
// go into a folder of its own beside the output, which is removed however
// the run ends; a PNG page comes over a pipe and is compressed here. A page
// drawn larger than the budget (its size was not known) is drawn once more
// at the resolution that fits. When it fails and failure is given, it
// receives why, as a phrase ("Ghostscript took more than 30 seconds of
// processor time").
int GhostScriptRenderPageBounded(const std::string& libraryPath, const std::string& pdfFile,
                                 const std::string& outputFile, int device, int dpi, int page,
                                 const std::optional<std::string>& password, double widthPt = 0,
                                 double heightPt = 0, std::string* failure = nullptr);

// True when previews with the library can be drawn bounded: by the preview
// worker (QuilletPreview, beside the executable) or, without it, by the
// Ghostscript program beside the library.
bool GhostScriptPreviewsBounded(const std::string& libraryPath);

// The Ghostscript program built on the library at the path, when the
// library is the system's and the program is installed next to it (in the
// matching bin folder); else "". The program draws with that same library.
std::string GhostScriptProgramFor(const std::string& libraryPath);

// The number of processors this process may run on (at least 1).
int UsableProcessorCount();

// Reads the head of one raw PPM page from a stream: "P6", width, height and
// 255, separated by white space and "#" comments, then one white-space byte
// before the pixels. 1 with the size (each at most 1000000), 0 at the end of
// the stream before any byte, -1 for anything else.
int ReadRawPpmHead(int fd, int& width, int& height);

// Draws consecutive pages of a PDF, each into its own PNG file at a
// resolution, on threads of its own, so that the caller can go on meanwhile.
// With a Ghostscript program next to the library the pages are split into
// up to `processes` consecutive ranges, each drawn by one program run with
// the arguments of GhostScriptPreviewArguments (the same resolution and
// anti-aliasing, so the same pixels as one page at a time), except that the
// run hands its pages over a pipe as raw RGB, which this class writes as
// quickly compressed PNG files. Every run is bounded by kPreviewBounds for
// each of its pages, and its scratch files are removed however it ends. A
// page the pixel budget draws at a smaller resolution (PreviewResolution)
// is drawn alone at that resolution, and a page whose run fails is drawn
// again alone (GhostScriptRenderPageBounded), so exactly the pages that a
// one-page render cannot draw fail. Without the program every page is drawn
// one at a time by the preview worker (GhostScriptRenderPageBounded), and
// without the worker through the library in this process, except for a
// damaged file: then no page is drawn.
class TGhostScriptPageBatch {
public:
  // Page `first` + i goes to outputs[i]; existing output files are replaced.
  TGhostScriptPageBatch(const std::string& libraryPath, const std::string& pdfFile,
                        std::vector<std::string> outputs, int first, int dpi, int processes, bool damaged = false);
  // Stops the program runs still going and waits for the threads.
  ~TGhostScriptPageBatch();
  TGhostScriptPageBatch(const TGhostScriptPageBatch&) = delete;
  TGhostScriptPageBatch& operator=(const TGhostScriptPageBatch&) = delete;

  // 0 while page `first` + i is being drawn, 1 when its file is written,
  // -1 when it cannot be drawn (its file is then absent).
  int PageState(int i) const;
  int Count() const { return static_cast<int>(FOutputs.size()); }
  // The number of program runs started (0 when drawing through the library).
  int ProcessCount() const { return FProcessCount; }

private:
  void RunRange(int from, int to);    // indexes into FOutputs, to exclusive
  void RunSegment(int from, int to);  // pages drawn at the asked resolution, by one run
  void DrawAlone(int i);
  void Fail(int i);  // the page cannot be drawn: its file goes
  void DrawThroughLibrary(int from, int to);
  int DrawDpi(int i) const;

  std::string FLibrary, FProgram, FPdf;
  std::vector<std::string> FOutputs;
  int FFirst, FDpi;
  bool FDamaged;
  bool FWorker = false;  // a preview worker draws the pages without the program
  int FProcessCount = 0;
  std::vector<std::pair<double, double>> FSizes;  // of each page in points, 0 when unknown
  std::unique_ptr<std::atomic<int>[]> FStates;
  std::atomic<bool> FStop{false};
  std::vector<std::thread> FThreads;
};
