// The printer as code below the windowing layer sees it: an interface the
// windowing layer's TPrinter (platform/gui/Printers.h) implements, and the
// process's printer reached through a hook that layer installs. The image
// I/O component prints through this, so it never links the windowing
// library.
//
// Ownership: the process's printer belongs to the windowing layer; callers
// borrow it. Threads: the user-interface thread only.
#pragma once

#include "platform/core/Canvas.h"
#include "platform/core/Exceptions.h"

// Raised for printer failures: no printer, a job that cannot start or end,
// drawing outside a job.
QUILLET_DECLARE_EXCEPTION(EPrinter, Exception);

class TCustomPrinter {
public:
  virtual ~TCustomPrinter() = default;
  // The canvas of the page being printed; its origin is the top-left corner
  // of the printable area. Device capabilities (GetDeviceCaps) are readable
  // at any time; drawing outside a job raises EPrinter.
  virtual TCanvas* Canvas() = 0;
  // The printable area in device pixels.
  virtual int PageWidth() = 0;
  virtual int PageHeight() = 0;
  // Whether a job is open (between BeginDoc and EndDoc or Abort).
  virtual bool Printing() const = 0;
};

// Installs the process's printer lookup (the windowing layer does at
// start-up; nullptr removes it).
using TPrinterProc = TCustomPrinter* (*)();
void SetPrinterProc(TPrinterProc proc);
// The process's printer; raises EPrinter "There is no default printer
// currently selected" when no lookup is installed or it gives none.
TCustomPrinter* SystemPrinter();
