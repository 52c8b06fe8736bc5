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
// the engine.
//
// Ownership: owned by the main window; borrows the settings store, the
// main window's flags and the Target grid's engines.
// Threads: user-interface thread only (the engines run their modal loops
// there).
#pragma once

#include <functional>
#include <string>

class TImagoMView;
class TRegForm;

class TScanRoad {
public:
  explicit TScanRoad(TRegForm& settings);
  ~TScanRoad();

  // Selects the scanner named by "ScanName" in the Target grid's engine of
  // "ScanWIA"; its index, or -1 (also for an empty name or no grid).
  int ScannerFound(TImagoMView* target);
  // "Aquire Page(s)" into the Target grid.
  void Scan1Click(TImagoMView* target);
  // Scanner > Duplex Selected: toggles the check, kept in "ScanDuplex".
  void Duplex1Click();
  bool DuplexChecked() const;

  // The main window's request flag for multi-page inserts: set for the scan
  // (the grid's multi-image I/O reads it through the application interface
  // it sees while the scan runs) and cleared after it, errors included. May
  // be null.
  bool* AppendAtEnd = nullptr;
  // Called after every scan (command states, status bar, TargetChanged).
  std::function<void()> OnScanned;
  // Messages (default: the message box).
  std::function<void(const std::string&)> ShowMessage;
  // Held around the scan (the main window's BeginRoad/EndRoad).
  std::function<void()> OnBegin, OnEnd;
  // Pages the last scan added.
  int PagesAdded() const { return FAdded; }

private:
  TRegForm& FSettings;
  int FAdded = 0;
};

// "Scanned: " and the local time as "hh:mm:ss AM/PM".
std::string ScannedCaption();
