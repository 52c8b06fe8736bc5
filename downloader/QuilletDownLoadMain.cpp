// QuilletDownLoad: records where Ghostscript's library lies for Quillet, and
// helps the user get it when it is missing. Exit status 0 when a path was
// recorded, 1 otherwise.
#include "downloader/DownloadForm.h"
#include "downloader/GhostscriptSearch.h"
#include "platform/core/SysInfo.h"
#include "platform/gui/DisplayGuard.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <memory>
#include <curl/curl.h>

int main(int argc, char** argv) {
  QCoreApplication::setOrganizationName(QStringLiteral("Corvane"));
  std::string unrecorded;  // a library found, whose path the settings did not take
  {
    // The search needs no window; the settings are read without one too.
    QCoreApplication core(argc, argv);
    const TDownloadSettings settings = TDownloadSettings::Load();
    const std::string found = FindGhostscriptDll(settings.libraryFolders);
    if (!found.empty()) {
      if (SaveGhostscriptPath(found)) return 0;
      unrecorded = found;
    }
  }
  if (!unrecorded.empty()) {
    // Said on the terminal, and in a window where there is a display.
    const std::string text = SettingsFailureText(unrecorded);
    std::fprintf(stderr, "QuilletDownLoad: %s\n", text.c_str());
    if (GraphicalDisplayAvailable()) {
      std::unique_ptr<QApplication> app;
      {
        TDisplayGuard guard("QuilletDownLoad");
        app = std::make_unique<QApplication>(argc, argv);
      }
      QMessageBox box(QMessageBox::Warning, QStringLiteral("Quillet File Download"), QString::fromStdString(text),
                      QMessageBox::Ok);
      box.exec();
    }
    return 1;
  }
  // The window needs a window system; without one Qt would abort.
  if (!GraphicalDisplayAvailable()) {
    std::fputs(NoDisplayMessage("QuilletDownLoad").c_str(), stderr);
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  int rc = 1;
  {
    std::unique_ptr<QApplication> app;
    {
      TDisplayGuard guard("QuilletDownLoad");
      app = std::make_unique<QApplication>(argc, argv);
    }
    TForm1 form(TDownloadSettings::Load());
    form.show();
    app->exec();
    rc = form.RecordedPath().empty() ? 1 : 0;
  }
  curl_global_cleanup();
  return rc;
}
