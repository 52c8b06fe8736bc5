// The printer stand-in: TPrinter over a QPrinter (Qt print support, CUPS
// queues on this platform), and the process's printer Printer().
//
// - Printers() lists the print queues as QPrinterInfo sees them; PrinterIndex
//   picks one (-1: the system's default queue).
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
//
// Ownership: TPrinter owns its QPrinter, painter and canvas; Printer() is
// created on first use and lives until the process ends.
// Threads: the user-interface thread only (a QGuiApplication must exist).
#pragma once

#include <memory>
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

  int PageWidth() override;
  int PageHeight() override;
  TCanvas* Canvas() override;

  // The Qt objects behind (borrowed; the painter only during a job).
  QPrinter* QtPrinter() const { return FPrinter.get(); }
  QPainter* Painter() const { return FPainter.get(); }

private:
  void Apply();
  void CheckIdle(const char* what) const;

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
  double FBorder = 0;
  bool FAborted = false;
  int FPageNumber = 0;
};

// The process's printer (created on first use; a QGuiApplication must exist).
TPrinter* Printer();
// Makes Printer() the printer of the layers below (SystemPrinter in
// platform/core); InstallGuiCanvas calls it.
void InstallPrinter();
