// Scanning into the Target: Scanner > "Aquire Page(s)" scans from the scanner
// chosen in the Preferences window, through the TWAIN or the WIA engine as
// the settings say, and appends the pages to the end of the Target grid as
// items held in memory ("Scanned: " and the time as their caption);
// Scanner > Duplex Selected toggles duplex scanning and is kept in the
// settings.
//
// The pages come through the Target grid's multi-image I/O (TImagoMIO's
// Acquire over its own scanner engines), which appends them at the end
// because the scan sets the append request; each item's record is filled by
// the engine. The scanner's engine runs on the scanner thread: the window
// goes on meanwhile (the user may click, drop and delete in the grids), the
// pages appear as they complete, and the scan's window ("Scanning") shows
// the page in transfer and its progress; its Cancel, or closing the main
// window, ends the scan and keeps the pages complete by then.
//
// Ownership: owned by the main window; borrows the settings store, the
// main window's flags and the Target grid's engines; owns the scan's window.
// Threads: user-interface thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QPushButton;
class TImagoMView;
class TMacProgressBar;
class TRegForm;

// The scan's own small window ("Scanning", a tool window above the main
// window): the page in transfer, its progress and a Cancel. Created on the
// first scan as a child of the Target's window and kept.
class TScanProgressForm : public QWidget {
public:
  explicit TScanProgressForm(QWidget* parent);
  // "Scanning page N..." with the page's progress (below 0: none yet).
  void ShowPage(int page, int percent);
  QLabel* Label1 = nullptr;
  TMacProgressBar* ProgressBar = nullptr;
  QPushButton* CancelButton = nullptr;
};

class TScanRoad {
public:
  explicit TScanRoad(TRegForm& settings);
  ~TScanRoad();

  // Selects the scanner named by "ScanName" in the Target grid's engine of
  // "ScanWIA"; its index, or -1 (also for an empty name or no grid).
  int ScannerFound(TImagoMView* target);
  // "Aquire Page(s)" into the Target grid. A click while a scan runs does
  // nothing.
  void Scan1Click(TImagoMView* target);
  // True while a scan runs.
  bool Scanning() const { return FTarget != nullptr; }
  // Ends the running scan (the scan window's Cancel); nothing otherwise.
  void Cancel();
  // The scan's window (nullptr before the first scan).
  TScanProgressForm* ProgressForm() const { return FForm.data(); }
  // Scanner > Duplex Selected: toggles the check, kept in "ScanDuplex".
  void Duplex1Click();
  bool DuplexChecked() const;

  // The main window's request flag for multi-page inserts: set for the scan
  // (the grid's multi-image I/O reads it through the application interface
  // it sees while the scan runs) and cleared after it, errors included. May
  // be null.
  bool* AppendAtEnd = nullptr;
  // Called after every scanned page and every scan (command states, status
  // bar, TargetChanged).
  std::function<void()> OnScanned;
  // Messages (default: the message box).
  std::function<void(const std::string&)> ShowMessage;
  // Held around the scan (the main window's BeginRoad/EndRoad).
  std::function<void()> OnBegin, OnEnd;
  // A scan the user did not end that added no page: "The scanner <name>
  // added no page to the Target: <why>." (default: the error box, which
  // writes the error log). LastNoPage keeps the last such text ("" after a
  // scan that added pages or was cancelled).
  std::function<void(const std::string&)> OnNoPage;
  std::string LastNoPage;
  // Pages the last scan added.
  int PagesAdded() const { return FAdded; }

private:
  TRegForm& FSettings;
  int FAdded = 0;
  bool FCancelled = false;         // the running (or last) scan was ended by Cancel
  TImagoMView* FTarget = nullptr;  // while a scan runs
  QPointer<TScanProgressForm> FForm;
};

// "Scanned: " and the local time as "hh:mm:ss AM/PM".
std::string ScannedCaption();
