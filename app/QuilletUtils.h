// Small free routines of Quillet: file-name tests, number text, the private
// temporary folder and its numbered files, the user's folders, the file-drop
// clipboard block, e-mail through the desktop's mail program, fitting a window
// to the work area or centring it, opening a file in the desktop's HTML viewer, and the
// application's error box.
//
// Threads: TempFileCounter, NextTempFileNumber, CreateTempFile and
// GetTempDirectory may be called from any thread; everything else is for the
// user-interface thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QSize>

class QWidget;

// What tells a file apart from the same name written again: device, inode,
// size and modification time; Ok is false when the file cannot be reached.
struct TFileStamp {
  bool Ok = false;
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  int64_t ModifiedNs = 0;
  bool operator==(const TFileStamp&) const = default;
};
// The stamp of the file a name leads to, and of an open file.
TFileStamp FileStampOf(const std::string& path);
TFileStamp FileStampOf(int fd);

// True when the upper-cased name contains ".PDF" and its first occurrence
// ends the name ("a.pdf" yes; "a.pdf.bak", "a.pdf.pdf" no).
bool IsPdfFile(const std::string& fileName);
// The same test for ".TIF" or ".TIFF".
bool IsTiffFile(const std::string& fileName);
// The number with the user's thousands separator (QLocale()): 1234567 gives
// "1,234,567" in English, "1.234.567" in German; 0 gives "0".
std::string FormatWithThousands(int64_t value);

// Index of the first installed printer named exactly `printerName`, else 0.
int PrinterIndexByName(const std::string& printerName);

// The user's folder of an index: 1 "Desktop", 2 "Personal" (documents),
// 3 "My Pictures", found as xdg-user-dir finds it: the entry of
// ($XDG_CONFIG_HOME or ~/.config)/user-dirs.dirs ("$HOME/..." expanded, a
// relative value taken below $HOME), else $HOME/Desktop, $HOME/Documents or
// $HOME/Pictures when that folder exists, else $HOME. The other indexes
// (none, start menu, send-to, recent, favourites) have no folder here and
// give "".
std::string ShellFolderPath(int index);

// Quillet's temporary folder with a trailing '/': $XDG_CACHE_HOME/Quillet/tmp
// (~/.cache when unset), created with mode 0700. Raises EInOutError when it
// cannot be made, or when it (or its parent "Quillet") is a symbolic link, not
// a folder, or not the user's own; a folder of ours with wider rights is
// narrowed to 0700.
std::string GetTempDirectory();

// The decimal counter of the "QuilletTmp" files: the last number given out
// ("1" before any). NextTempFileNumber increments it atomically and returns
// the new value.
std::string TempFileCounter();
std::string NextTempFileNumber();
// Creates a new empty file GetTempDirectory() + "QuilletTmp" + number + ext
// exclusively (never through a link, mode 0600); a taken name advances the
// counter. Returns its path; raises EInOutError when no file can be made.
std::string CreateTempFile(const std::string& ext);
// Deletes the files CreateTempFile made in this process (those still there),
// at the end of the program when no page names them any more; the number
// deleted.
int RemoveTempFilesOfThisRun();

// The file-drop block: a 20-byte header (offset of the list 20, the rest 0),
// then each path without a trailing '/' and a NUL, then one more NUL.
std::vector<uint8_t> FileDropBlock(const std::vector<std::string>& paths);
// Puts the paths on the clipboard as a URI list (file:// addresses, spaces,
// '#' and '%' escaped) and the file-drop block (format "CF_HDROP"); false for
// an empty list or when the clipboard refuses.
bool CopyFilesToClipboard(const std::vector<std::string>& paths);

// Opens the desktop mail program's compose window through `xdg-email` (run
// with an argument vector, never a shell). The sender is given to the mail
// program by the user's own account; it cannot be passed here. Results:
// 0 sent to the mail program; -1 xdg-email is missing; 2 the mail program
// failed or could not be found; 11 the attachment is missing; 21 the
// recipient address starts with '-'. Any result but
// 0 and 1 shows "Error sending mail (N)." in the error box, followed by what
// went wrong in words (no mail program found, the attachment missing, ...).
int SendMail(const std::string& subject, const std::string& text, const std::string& attachment,
             const std::string& recipientAddress, const std::string& recipientName,
             const std::string& senderAddress, const std::string& senderName);
// The program name SendMail runs ("xdg-email", found on PATH); tests point it
// at a missing name.
void SetMailProgram(const std::string& name);

// Brings the form to its normal state filling the work area of its screen.
void FitFormToWorkArea(QWidget* form);
// Places a window of the given size (its own when empty) in the middle of
// its screen's work area: no window manager does it for us.
void CentreOnScreen(QWidget* window, QSize size = QSize());
// Opens the file with the desktop's handler of HTML files; false when none
// takes it.
bool OpenWithHtmlHandler(const std::string& path);

// The help page of the program in `programDir`: Quillet.htm beside it (a
// build), else share/quillet/Quillet.htm of the prefix the program is
// installed in; the page beside it when neither is there.
std::string HelpPagePath(const std::string& programDir);

// The application's error box (OK button, error icon). Every text shown goes
// first to the error log writer when one is installed (the main window's
// error log). Tests install a sink that receives the text instead of a window
// being shown; the log is written either way.
void ShowErrorBox(const std::string& text);
void SetErrorLogWriter(std::function<void(const std::string&)> writer);
void SetErrorBoxSink(std::function<void(const std::string&)> sink);
// The application's note box (OK button, information icon): what a road
// changed of the user's pages, not an error, so no error log line. Tests
// install a sink for notes; without one a test's error-box sink receives
// them.
void ShowNoteBox(const std::string& text);
void SetNoteBoxSink(std::function<void(const std::string&)> sink);
