// The main window's PDF services: the one PDF facade and the start-up probe
// of the Ghostscript library named in the settings (looked for in the
// system's library folders, as QuilletDownLoad does, when none is named).
#include <sys/stat.h>

#include "app/MainForm.h"
#include "app/QuilletUtils.h"
#include "app/RegForm.h"
#include "imaging/views/PxImageDialogs.h"
#include "pdf/PdfFacade.h"
#include "platform/core/GhostscriptLocate.h"
#include "platform/gui/Registry.h"

TForm1::TPreviewServicesHolder::~TPreviewServicesHolder() {
  if (Services && PdfPreviewServices() == Services) SetPdfPreviewServices(nullptr);
  delete Services;
}

void TForm1::StartPdfServices() {
  Pdf = std::make_unique<TrEVEDododOVE>();
  // The open dialog previews PDFs through this facade.
  TPxPdfPreviewServices* services = MakeFacadePdfPreviewServices(*Pdf).release();
  SetPdfPreviewServices(services);
  delete FPdfPreviewServices.Services;
  FPdfPreviewServices.Services = services;
  // Only an absolute path to a regular file is handed on: a bare name would
  // be searched for, and loaded from, wherever the library search finds it.
  if (RegForm->GhostScriptDLL.empty()) {
    // No library recorded (QuilletDownLoad never ran for this user): the
    // installed one is found with the helper's rules and recorded.
    const std::string found = GhostscriptLocator ? GhostscriptLocator() : FindGhostscriptDll(StandardGhostscriptFolders());
    if (!found.empty()) {
      RegForm->GhostScriptDLL = found;
      TRegistry reg;
      try {
        if (reg.OpenKey(RegForm->RegKey(), true)) reg.WriteString("GhostScriptDLL", found);
      } catch (...) {
        // Not recorded: the next start looks again.
      }
      reg.CloseKey();
    }
  }
  const std::string& path = RegForm->GhostScriptDLL;
  struct stat st {};
  const bool usable = !path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (!usable || Pdf->GhostScriptInit(path) == 0)
    ShowErrorBox("Problem Loading GhostScript. Please re-install Quillet.");
}
