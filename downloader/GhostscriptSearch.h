// Finding Ghostscript's runtime library (libgs.so.<N>) (the checks and the
// folder search are in platform/core/GhostscriptLocate.h), the search of a
// whole folder tree, and recording the path for Quillet. No Qt widgets here; the recording uses
// QSettings, the store Quillet reads its settings from.
//
// Every function runs on the user-interface thread of QuilletDownLoad; the
// drive search calls back into it (OnNewPath) so the window stays alive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/GhostscriptLocate.h"

// Writes the value "GhostScriptDLL" = `path` into Quillet's settings
// (QSettings "Corvane", "Quillet") and nothing else. Returns false when the
// store could not be written.
bool SaveGhostscriptPath(const std::string& path);
// What the user is told when SaveGhostscriptPath failed for `path`: the
// settings file that cannot be written, the library left unrecorded, and
// what to do.
std::string SettingsFailureText(const std::string& path);

// File attributes kept by TFindFile (the search itself does not use them).
enum TFileAttr : unsigned {
  ffReadOnly = 1,
  ffHidden = 2,
  ffSystem = 4,
  ffVolumeID = 8,
  ffDirectory = 16,
  ffArchive = 32,
};

// A breadth-first search of a folder tree for Ghostscript's library. It
// never follows links to folders, skips /proc, /sys, /dev and /run, visits
// each folder's subfolders in name order and stops at the first folder that
// holds a candidate passing IsTrustedLibraryPath and the probe; hits that do
// not pass are skipped and the search goes on.
//
// A folder's candidates are its ordinary files (regular files or links to
// them, hidden names starting with "." left out) whose names match Filter
// (a shell pattern); "libgs.so.<N>" names are tried highest N first, other
// names in name order.
class TFindFile {
public:
  bool Recurse() const { return recurse_; }
  void SetRecurse(bool v) { recurse_ = v; }
  const std::string& Directory() const { return directory_; }
  void SetDirectory(const std::string& v) { directory_ = v; }
  // The file-name pattern (default "*.so*", any shared library).
  const std::string& Filter() const { return filter_; }
  void SetFilter(const std::string& v) { filter_ = v; }
  // TFileAttr flags (default read-only, hidden, system, archive); kept for
  // the caller, not used by the search.
  unsigned Attributes() const { return attributes_; }
  void SetAttributes(unsigned v) { attributes_ = v; }
  // Full paths of the accepted libraries (at most one: the search stops there).
  const std::vector<std::string>& Files() const { return files_; }
  void SetFiles(const std::vector<std::string>& v) { files_ = v; }

  std::function<void()> BeforeExecute;
  std::function<void()> AfterExecute;
  // Called for every folder listed; the handler may set `stop`.
  std::function<void(const std::string& directory, bool& stop)> OnNewPath;

  void Execute();
  // Ends a running search at its next check (safe from OnNewPath or from an
  // event processed inside it).
  void Stop() { stop_ = true; }
  bool Stopped() const { return stop_; }
  std::uint64_t DirectoryCount() const { return dirCount_; }
  std::uint64_t FileCount() const { return fileCount_; }
  std::uint64_t TotalSize() const { return totalSize_; }

private:
  void ScanTree(const std::string& root);
  void ScanDirectory(const std::string& dir);
  void QueueSubdirectories(std::vector<std::string>& queue, const std::string& dir);

  bool recurse_ = false;
  std::string directory_;
  std::string filter_ = "*.so*";
  unsigned attributes_ = ffReadOnly | ffHidden | ffSystem | ffArchive;
  std::vector<std::string> files_;
  bool stop_ = false;
  std::uint64_t dirCount_ = 0, fileCount_ = 0, totalSize_ = 0;
};
