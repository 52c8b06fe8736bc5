/*
 * Holds the printer lookup in one atomic pointer and calls it on every request, so no printer is
 * cached here.
 */
#include "platform/core/Printing.h"

#include <atomic>

namespace {
std::atomic<TPrinterProc> gPrinterProc{nullptr};
}

void SetPrinterProc(TPrinterProc proc) { gPrinterProc.store(proc); }

TCustomPrinter* SystemPrinter() {
  const TPrinterProc proc = gPrinterProc.load();
  TCustomPrinter* printer = proc ? proc() : nullptr;
  if (!printer) throw EPrinter("There is no default printer currently selected");
  return printer;
}
