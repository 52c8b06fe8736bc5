// The printer stand-in: TPrinter over a QPrinter (Qt print support, CUPS
// queues on this platform), and the process's printer Printer().
//
// - Printers() lists the print queues as QPrinterInfo sees them; PrinterIndex
//   picks one (-1: the system's default queue). A queue, once chosen, gives
//   the job its own defaults (its paper, colour where it prints colour),
//   never those of the queue chosen before or of the default queue; SetPaper
//   picks another paper. Choices made later on the QPrinter (the system's
//   printer dialog) hold until another queue is chosen.
// - Colour: each image is stored in the job as its pixels are: an image
//   holding colour in colour where the job prints colour, a gray or
//   black-and-white one in gray. A job prints colour unless the queue's
//   printer description says it prints black and white only (a queue without
//   one, whose printer is unknown, prints what it is sent) or gray was chosen
//   on the QPrinter.
// - A file mode writes the job as a PDF file with a given paper, resolution
//   and unprintable border (tests and pxtool use it); the border is set
//   explicitly, so Qt's default PDF border does not apply.
// - Canvas() is a TCanvas on a QPainter over the QPrinter. Its origin is the
//   printable area's top-left corner; its device capabilities (resolution,
//   printable area, sheet size and offsets) are readable without a job, and
//   drawing on it outside a job raises EPrinter. Bitmaps go to the painter as
//   one image each, scaled by the device, with lossless image rendering (so
//   colour pages are not stored as JPEG); a 1-bit bitmap stays 1-bit.
// - BeginDoc that cannot start raises EPrinter with the cause; EndDoc raises
//   when the job could not be finished, so a job never ends as a success
//   with nothing printed. A queue that does not accept jobs, or refuses the
//   job when it is sent, fails the job too (BeginDoc or EndDoc raises). In
//   file mode the job is written through the safe-save stream (a new private
//   file beside the target, created exclusively, no links followed) renamed
//   over the file when EndDoc succeeds, so a failed or aborted job leaves an
//   earlier file as it was; a file reached through links keeps its links and
//   the file they lead to gets the job. Abort throws the job away.
// - A queue's job ends when the print server says so: FollowLastJob waits
//   (bounded) until the server reports the job completed, aborted or
//   canceled; an aborted or canceled job is a failure naming the queue.
//
// Ownership: TPrinter owns its QPrinter, painter and canvas; Printer() is
// created on first use and lives until the process ends.
// Threads: the user-interface thread only (a QGuiApplication must exist).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Printing.h"

class QPainter;
class QPrinter;
class TPrinterCanvas;
class TSafeFileStream;

enum TPrinterOrientation : uint8_t { poPortrait, poLandscape };

// A sheet size in inches (portrait: width <= height).
struct TPaperSize {
  double Width = 8.5;
  double Height = 11;
};
// "letter", "legal", "a4", "a3", "a5" (any case); false for other names.
bool PaperSizeByName(const std::string& name, TPaperSize& size);

// How a job sent to a queue ended, as far as the print server tells.
enum TPrintJobEnd : uint8_t {
  pjPrinted,  // completed (or written, in file mode)
  pjFailed,   // aborted or canceled
  pjSent      // not known: still waiting or printing, or not found
};
struct TPrintJobOutcome {
  TPrintJobEnd End = pjSent;
  // For pjFailed and pjSent, a sentence for the user naming the queue.
  std::string Message;
};

class TPrinter : public TCustomPrinter {
public:
  TPrinter();
  ~TPrinter() override;
  TPrinter(const TPrinter&) = delete;
  TPrinter& operator=(const TPrinter&) = delete;

  // The print queues, read afresh on every call.
  std::vector<std::string> Printers() const;
  // Index into Printers(); -1 is the system's default queue. An index
  // outside raises EPrinter "Printer index out of range". Choosing a queue
  // leaves the file mode.
  int PrinterIndex() const;
  void SetPrinterIndex(int index);
  // The chosen queue's name ("" in file mode or when there is no queue).
  std::string PrinterName() const;
  // The paper of queue jobs (inches, portrait; Orientation turns it);
  // nullopt: the chosen queue's own default paper.
  void SetPaper(std::optional<TPaperSize> paper);

  TPrinterOrientation Orientation() const { return FOrientation; }
  void SetOrientation(TPrinterOrientation value);
  // The job's name in the queue and the PDF's title.
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& value) { FTitle = value; }
  // Dots per inch; 0 keeps the queue's own.
  int Resolution() const { return FResolution; }
  void SetResolution(int dpi);

  // File mode: the job is written to fileName as PDF on the paper (inches,
  // portrait; Orientation turns it), at dpi, with an unprintable border of
  // `border` inches on every side. An empty file name returns to the queue.
  void SetPdfFile(const std::string& fileName, TPaperSize paper, int dpi, double border);
  const std::string& PdfFileName() const { return FPdfFile; }

  // Jobs. Changing the queue, mode, orientation or resolution during a job
  // raises EPrinter.
  void BeginDoc();
  void NewPage();
  void EndDoc();
  void Abort();
  bool Printing() const override { return FPainter != nullptr; }
  bool Aborted() const { return FAborted; }
  // 1 for the first page of a job.
  int PageNumber() const { return FPageNumber; }
  // Follows the last job EndDoc sent to a queue until the print server
  // says it completed, was aborted or was canceled, or until `ms` pass;
  // pjSent at once for a job waiting in a stopped queue. The server is
  // asked on a thread of its own; `idle` runs on the calling thread every
  // few milliseconds meanwhile (the window turns its messages there). File
  // mode, or no job: pjPrinted.
  TPrintJobOutcome FollowLastJob(int ms, const std::function<void()>& idle = nullptr);

  int PageWidth() override;
  int PageHeight() override;
  TCanvas* Canvas() override;

  // The Qt objects behind (borrowed; the painter only during a job).
  QPrinter* QtPrinter() const { return FPrinter.get(); }
  QPainter* Painter() const { return FPainter.get(); }

private:
  void Apply();
  void CheckIdle(const char* what) const;
  // Takes the defaults of the queue `name` when it is not the one taken last.
  void TakeQueueDefaults(const std::string& name);

  std::unique_ptr<QPrinter> FPrinter;
  std::unique_ptr<QPainter> FPainter;
  std::unique_ptr<TPrinterCanvas> FCanvas;
  // The file a file-mode job is written into until EndDoc (during a job).
  std::unique_ptr<TSafeFileStream> FPart;
  int FIndex = -1;
  TPrinterOrientation FOrientation = poPortrait;
  std::string FTitle;
  int FResolution = 0;
  std::string FPdfFile;
  TPaperSize FPaper;
  std::optional<TPaperSize> FQueuePaper;
  // The queue whose defaults the QPrinter holds ("": none yet, or file mode).
  std::string FDefaultsOf;
  // The last job sent to a queue (id 0: none, or not found).
  std::string FJobQueue;
  int FJobId = 0;
  double FBorder = 0;
  bool FAborted = false;
  int FPageNumber = 0;
};

// The process's printer (created on first use; a QGuiApplication must exist).
TPrinter* Printer();
// Makes Printer() the printer of the layers below (SystemPrinter in
// platform/core); InstallGuiCanvas calls it.
void InstallPrinter();
