// Quillet's program entry: the subsystems, the one-copy lock, the splash,
// the main window and the wait window, then the message loop.
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>

#include "app/MainForm.h"
#include "app/QuilletUtils.h"
#include "app/SingleInstance.h"
#include "app/SmallForms.h"
#include "imaging/formats/PxFormatsModule.h"
#include "imaging/model/PxFileBuffer.h"
#include "imaging/model/PxModule.h"
#include "imaging/model/PxTempFolders.h"
#include "imaging/views/PxImageDialogs.h"
#include "imaging/views/PxViewModule.h"
#include "platform/core/Sync.h"
#include "platform/core/SysInfo.h"
#include "platform/gui/Application.h"
#include "platform/gui/DisplayGuard.h"
#include "platform/scan/ScanDevice.h"

namespace {

// The end of the program after its window closed: the one-copy lock is
// given up first, the scanner library is ended on its thread (a device that
// has not let go within a few seconds is left behind), and the rest of the
// clean-up gets a bounded time, after which the process ends as it is (a
// scanner backend's reader stopped while holding a lock of the C library
// would keep the ordinary end waiting for ever).
void LeaveWithin(int ms, int rc) {
  std::thread([ms, rc] {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    _exit(rc);
  }).detach();
}

}  // namespace

int QuilletMain() {
  MarkMainThread();
  PxImagingInitialize();
  PxFormatsInitialize();
  TApplication* app = nullptr;
  {
    // A display that went away since main()'s check: our message, not Qt's abort.
    TDisplayGuard guard("Quillet");
    app = Application();
  }
  InitViewModule();
  // The image I/O's parameters dialog and save dialog ("Advanced" of the
  // page save dialog runs the former).
  InstallImageDialogHooks();

  switch (AcquireInstanceLock("Quillet")) {
    case ilFailed:
      return 1;
    case ilTaken:
      std::fprintf(stderr, "Another instance of Quillet is already running\n");
      ShowErrorBox("Another instance of Quillet is already running");
      return 1;
    case ilAcquired:
      break;
  }
  // The page stores and previews of this run go into a folder of its own
  // inside Quillet's temporary folder (removed at the end); folders that
  // runs which ended without their clean-up (a crash) left there go now.
  try {
    const std::string temp = GetTempDirectory();
    PxSetTempFolderBase(temp);
    PxRemoveStaleTempFolders(temp);
  } catch (...) {
    // No folder of ours can be made: the stores use the system's.
  }

  auto* splash = new TfrmSplash;  // kept until exit
  splash->show();
  splash->repaint();
  QCoreApplication::processEvents();
  splash->SetProgress(40);
  app->SetTitle("Quillet");
  // No display name: Qt would append it to every window title.
  QApplication::setApplicationName(QStringLiteral("Quillet"));

  int rc = 0;
  {
    TForm1 form(splash);
    auto* wait = new TWaitForm(&form);  // kept with the main window
    (void)wait;
    splash->SetProgress(100);
    splash->repaint();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 300) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(10);
    }
    splash->hide();
    form.show();
    // The first activation also when no window manager activates windows.
    QTimer::singleShot(200, &form, [&form] {
      try {
        form.FormActivate();
      } catch (...) {
        Application()->HandleException(std::current_exception());
      }
    });
    rc = QApplication::exec();
  }
  // Nothing names the run's temporary files any more: they go, with the
  // run's own folder, before the one-copy lock is given up.
  RemoveTempFilesOfThisRun();
  PxRemovePrivateTempFolder();
  ReleaseInstanceLock();
  if (!ScanShutdownWithin(3000)) {
    std::fflush(nullptr);
    _exit(rc);
  }
  LeaveWithin(10000, rc);
  delete splash;
  FinalizeViewModule();
  return rc;
}

int main() {
  // Without a window system Qt would abort the process with a plugin message.
  // Whatever QT_QPA_PLATFORM names, a missing display is said in our words.
  if (!GraphicalDisplayAvailable()) {
    std::fputs(NoDisplayMessage("Quillet").c_str(), stderr);
    return 1;
  }
  return QuilletMain();
}
