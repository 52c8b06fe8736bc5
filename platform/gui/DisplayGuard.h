// While a windowed program opens its window system: Qt ends the process with
// an abort when no platform plugin can start (an X server that went away, a
// Wayland socket that does not answer). Within the guard's life that ending
// becomes the program's own message, naming Qt's reason, and exit status 1.
// Create it before the QApplication, end it once the QApplication stands.
// Only the main thread uses it.
#pragma once

#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/core/SysInfo.h"

class TDisplayGuard {
public:
  explicit TDisplayGuard(const char* program) {
    Program() = program;
    FPrevious = qInstallMessageHandler(&Handler);
  }
  ~TDisplayGuard() { qInstallMessageHandler(FPrevious); }
  TDisplayGuard(const TDisplayGuard&) = delete;
  TDisplayGuard& operator=(const TDisplayGuard&) = delete;

private:
  static std::string& Program() {
    static std::string program;
    return program;
  }
  static void Handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtFatalMsg) {
      std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
      return;
    }
    std::string message = NoDisplayMessage(Program());
    std::fprintf(stderr, "%s(Qt: %s)\n", message.c_str(), text.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
  }
  QtMessageHandler FPrevious = nullptr;
};
