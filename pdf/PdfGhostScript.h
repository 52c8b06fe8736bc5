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

// Loads the library at the path, renders one page of the PDF into the
// output file and frees the library. An existing output file is deleted
// first, so an output left from an earlier call never counts. Returns 1 when
// the library accepted the arguments without error and the output file
// exists and is not empty afterwards, else 0. No shell is involved at any point.
int GhostScriptRenderPage(const std::string& libraryPath, const std::string& pdfFile, const std::string& outputFile,
                          int device, int dpi, int page, const std::optional<std::string>& password);

// Bounds of a Ghostscript program run for a file the direct-access reader
// found damaged or could not read: such a file (a page tree claiming a
// billion pages, say) can make Ghostscript take gigabytes and minutes, so it
// is drawn in a process of its own that the system ends beyond these.
struct TGhostScriptBounds {
  uint64_t MemoryBytes;  // address space
  int CpuSeconds;        // processor time
  int WallSeconds;       // time waited for a one-page render
};
constexpr TGhostScriptBounds kDamagedPdfBounds = {uint64_t(1) << 30, 15, 60};

// Renders one page as GhostScriptRenderPage does, but by the Ghostscript
// program beside the library (GhostScriptProgramFor) in a process of its own
// under kDamagedPdfBounds; 0 without that program. For files that are
// damaged or cannot be read.
int GhostScriptRenderPageBounded(const std::string& libraryPath, const std::string& pdfFile,
                                 const std::string& outputFile, int device, int dpi, int page,
                                 const std::optional<std::string>& password);

// Writes the raw RGB page (ppmraw) in ppmFile as a PNG file at the
// resolution, compressed for speed; true when the whole page was written.
// The pixels are Ghostscript's own: its ppmraw device draws what png16m does.
bool RawPageToPng(const std::string& ppmFile, const std::string& pngFile, int dpi);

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
// quickly compressed PNG files. A range
// whose run fails is drawn again one page at a time through the library, so
// exactly the pages that a one-page render cannot draw fail. Without the
// program every page is drawn one at a time through the library.
// A bounded batch (for a damaged file) runs the program under
// kDamagedPdfBounds and never draws through the library in this process: a
// page whose run fails is tried once more alone, bounded, and without the
// program no page is drawn.
class TGhostScriptPageBatch {
public:
  // Page `first` + i goes to outputs[i]; existing output files are replaced.
  TGhostScriptPageBatch(const std::string& libraryPath, const std::string& pdfFile,
                        std::vector<std::string> outputs, int first, int dpi, int processes, bool bounded = false);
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
  void RunRange(int from, int to);  // indexes into FOutputs, to exclusive
  void DrawThroughLibrary(int from, int to);

  std::string FLibrary, FProgram, FPdf;
  std::vector<std::string> FOutputs;
  int FFirst, FDpi;
  bool FBounded;
  int FProcessCount = 0;
  std::unique_ptr<std::atomic<int>[]> FStates;
  std::atomic<bool> FStop{false};
  std::mutex FPidLock;
  std::vector<int> FPids;  // program runs still going
  std::vector<std::thread> FThreads;
};
