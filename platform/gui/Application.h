// The application object, the screen, the clipboard and the beep.
//
// TApplication wraps the process's QApplication (it creates one when none
// exists and then owns it). Creating it installs the Qt canvas factory, the
// palette's system colours and the dispatcher that turns PostToMainThread
// tasks into queued events of the event loop. Exceptions escaping an event
// handler reach HandleException, which calls OnException when set and
// otherwise writes the message to stderr; the program keeps running.
//
// TScreen: screen metrics and the numbered cursor list (custom cursors are
// installed by number; the hourglass and the standard shapes are built in).
//
// TClipboard: text, images as DIBs, file-drop lists, and private formats
// registered by name (carried as MIME type "application/x-quillet-" + name).
//
// Ownership: Application(), Screen() and Clipboard() are process-wide
// singletons made on first use and kept until the process ends (never
// destroyed, so that no Qt object outlives Qt's own global state).
// Threads: user-interface thread only.
#pragma once

#include <QCursor>
#include <QRect>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/GlobalMemory.h"
#include "platform/core/Types.h"

class QApplication;

class TApplication {
public:
  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Runs pending events (and posted tasks) once, without waiting.
  void ProcessMessages();
  // Runs the event loop until Terminate.
  void Run();
  void Terminate();
  bool Terminated() const { return FTerminated; }
  // Called whenever the event loop runs out of events (done = true: wait).
  std::function<void(bool& done)> OnIdle;
  // The one application-wide handler of exceptions that reach the loop.
  std::function<void(const std::string& message)> OnException;
  void HandleException(std::exception_ptr e);
  std::string Title() const { return FTitle; }
  void SetTitle(const std::string& t);
  QApplication* Qt() const { return FApp; }

private:
  QApplication* FApp = nullptr;
  std::unique_ptr<QApplication> FOwnedApp;
  bool FTerminated = false;
  std::string FTitle;
  class TIdleWatch* FIdle = nullptr;
};

TApplication* Application();

// Cursor numbers of the class library's standard cursors.
enum : int {
  crDefault = 0, crNone = -1, crArrow = -2, crCross = -3, crIBeam = -4, crSizeNESW = -6, crSizeNS = -7,
  crSizeNWSE = -8, crSizeWE = -9, crUpArrow = -10, crHourGlass = -11, crDrag = -12, crNoDrop = -13,
  crHSplit = -14, crVSplit = -15, crMultiDrag = -16, crSQLWait = -17, crNo = -18, crAppStart = -19,
  crHelp = -20, crHandPoint = -21, crSizeAll = -22
};

class TScreen {
public:
  int PixelsPerInch() const;
  int Width() const;
  int Height() const;
  int ColorDepth() const;
  // The work area (the screen without task bars), left/top/right/bottom.
  TRect WorkAreaRect() const;
  // The cursor of a number: an installed custom cursor, a standard one, or
  // the arrow for an unknown number.
  QCursor Cursor(int number) const;
  void SetCursorShape(int number, const QCursor& cursor);
  bool HasCursor(int number) const;
  // The application-wide cursor (crDefault: each control's own). crHourGlass
  // shows the wait cursor over every window.
  int CurrentCursor() const { return FCurrent; }
  void SetCursor(int number);

private:
  std::map<int, QCursor> FCursors;
  int FCurrent = crDefault;
};

TScreen* Screen();

// A short beep of the system.
void Beep();
// A tone of `frequency` Hz for `durationMs` ms. There is no tone generator
// here: the system's beep sounds, and the call does not wait. With a sink
// installed (tests), the sink receives the pair and nothing sounds.
void BeepTone(int frequency, int durationMs);
void SetBeepSink(std::function<void(int frequency, int durationMs)> sink);

enum : unsigned { CF_TEXT = 1, CF_BITMAP = 2, CF_DIB = 8, CF_UNICODETEXT = 13, CF_HDROP = 15 };

class TClipboard {
public:
  // A private format by name: the same name gives the same number (from
  // 0xC000 on).
  unsigned RegisterFormat(const std::string& name);
  std::string FormatName(unsigned format) const;
  bool HasFormat(unsigned format) const;

  std::string AsText() const;
  void SetAsText(const std::string& text);
  // A packed DIB (header, colour table, rows) as the clipboard's image; false
  // when the DIB cannot be read.
  bool SetDIB(const void* dib, size_t size);
  // The clipboard's image as a packed 24-bit DIB in a new global block, or
  // null when it holds no image. The caller frees it.
  HGLOBAL GetDIB() const;
  void SetFiles(const std::vector<std::string>& paths);
  std::vector<std::string> Files() const;
  // Bytes of a private format (replacing the whole clipboard, or added to
  // what SetAsText/SetDIB put there when `add`).
  void SetFormatData(unsigned format, const std::vector<uint8_t>& data, bool add = false);
  std::vector<uint8_t> FormatData(unsigned format) const;
  void Clear();

private:
  std::map<std::string, unsigned> FByName;
  std::map<unsigned, std::string> FByNumber;
};

TClipboard* Clipboard();
