// A private user for the application's tests: HOME, the XDG folders and the
// settings file all inside a scratch folder, so no test sees the real user's
// settings or leaves anything behind.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QSettings>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "app/MainForm.h"
#include "app/QuilletUtils.h"
#include "platform/gui/Application.h"
#include "tests/common/TestUtil.h"

class TAppTestEnv {
public:
  TAppTestEnv() {
    Root = Dir.Path();
    for (const char* d : {"config", "cache", "state", "run", "data", "home"}) ::mkdir((Root + d).c_str(), 0700);
    setenv("HOME", (Root + "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Root + "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (Root + "cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (Root + "state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (Root + "run").c_str(), 1);
    setenv("XDG_DATA_HOME", (Root + "data").c_str(), 1);
    Application();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(Root + "config"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(Root + "config"));
    // The user's folders as a desktop session records them; the Pictures
    // folder is not made, so a first activation lists nothing unless the
    // test makes it.
    std::ofstream(Root + "config/user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n";
    // A main window finds no installed Ghostscript unless the test records
    // one (or puts the real search back: GhostscriptLocator = nullptr).
    TForm1::GhostscriptLocator = [] { return std::string(); };
  }
  std::string SettingsFile() const { return Root + "config/Corvane/Quillet.conf"; }
  TTempDir Dir;
  std::string Root;
};

template <class F>
bool PumpUntil(F&& done, int ms = kHangMs) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    Application()->ProcessMessages();
    if (done()) return true;
    usleep(2000);
  }
  return done();
}

// Collects the texts of the error boxes the program would show.
struct TBoxes {
  TBoxes() {
    SetErrorBoxSink([this](const std::string& t) { Texts.push_back(t); });
    SetNoteBoxSink([this](const std::string& t) { Notes.push_back(t); });
  }
  ~TBoxes() {
    SetErrorBoxSink(nullptr);
    SetNoteBoxSink(nullptr);
  }
  std::vector<std::string> Texts;
  // The note boxes: what a road changed of the pages (not errors).
  std::vector<std::string> Notes;
};

// Runs f at every turn of the event loop until it returns true (or the
// object goes): a user's action in the middle of a road that runs messages.
class TEveryTurn {
public:
  explicit TEveryTurn(std::function<bool()> f) : F(std::move(f)) {
    Timer.setInterval(0);
    QObject::connect(&Timer, &QTimer::timeout, [this] {
      if (F()) Timer.stop();
    });
    Timer.start();
  }
  bool Done() const { return !Timer.isActive(); }

private:
  std::function<bool()> F;
  QTimer Timer;
};
