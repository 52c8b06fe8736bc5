/*
 * Walks a folder tree breadth first for a Ghostscript library and stores a path in Quillet's
 * settings. Execute clears the last run's results, then scans one folder or the whole tree; a
 * folder is announced first, then its candidates are checked until one passes. The shared stop_
 * flag ends the walk, whether a hit or the caller sets it.
 */
#include "downloader/GhostscriptSearch.h"

#include <QSettings>
#include <QString>

#include <algorithm>
#include <deque>
#include <dirent.h>
#include <sys/stat.h>

bool SaveGhostscriptPath(const std::string& path) {
  QSettings settings(QStringLiteral("Corvane"), QStringLiteral("Quillet"));
  settings.setValue(QStringLiteral("GhostScriptDLL"), QString::fromStdString(path));
  // setValue alone need not reach the disk; sync writes the store, so status can then report a
  // failed write.
  settings.sync();
  return settings.status() == QSettings::NoError;
}

std::string SettingsFailureText(const std::string& path) {
  const QSettings settings(QStringLiteral("Corvane"), QStringLiteral("Quillet"));
  return "Cannot write Quillet's settings (" + settings.fileName().toStdString() + "): the Ghostscript library " +
         path + " is not recorded, and Quillet will not find it. Make the settings file writable, then run "
         "QuilletDownLoad again.";
}

// An empty directory searches nothing, yet both hooks still run.
void TFindFile::Execute() {
  files_.clear();
  dirCount_ = fileCount_ = totalSize_ = 0;
  stop_ = false;
  if (BeforeExecute) BeforeExecute();
  if (!directory_.empty()) {
    if (recurse_) ScanTree(directory_);
    else ScanDirectory(directory_);
  }
  if (AfterExecute) AfterExecute();
}

namespace {
std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}
// Whole paths are compared, slash included: "/proc/" is skipped, "/home/proc/" is not.
bool Skipped(const std::string& dir) {
  static const char* const kSkip[] = {"/proc/", "/sys/", "/dev/", "/run/"};
  for (const char* s : kSkip)
    if (dir == s) return true;
  return false;
}
}  // namespace

void TFindFile::ScanDirectory(const std::string& dirIn) {
  const std::string dir = WithSlash(dirIn);
  // The handler gets stop_ itself, so setting it ends the scan before this folder's files are
  // looked at.
  if (OnNewPath) OnNewPath(dir, stop_);
  if (stop_) return;
  for (const std::string& candidate : MatchingCandidates(dir, filter_)) {
    struct stat st {};
    if (stat(candidate.c_str(), &st) != 0) continue;
    ++fileCount_;
    totalSize_ += static_cast<std::uint64_t>(st.st_size);
    if (IsTrustedLibraryPath(candidate) && ProbeGhostscriptLibrary(candidate)) {
      files_.push_back(candidate);
      stop_ = true;
      return;
    }
  }
}

void TFindFile::QueueSubdirectories(std::vector<std::string>& queue, const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> subs;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string full = dir + name + "/";
    struct stat st {};
    // lstat: a link to a folder is never entered, so the walk cannot loop.
    if (lstat((dir + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (Skipped(full)) continue;
    subs.push_back(full);
  }
  closedir(d);
  // readdir promises no order; sorting makes the visiting order repeatable.
  std::sort(subs.begin(), subs.end());
  for (auto& s : subs) {
    ++dirCount_;
    queue.push_back(std::move(s));
  }
}

// Taking from the front and adding at the back finishes each level first: with /a/, /b/ and /a/x/,
// the folder /b/ comes before /a/x/.
void TFindFile::ScanTree(const std::string& root) {
  std::deque<std::string> pending{WithSlash(root)};
  while (!pending.empty() && !stop_) {
    const std::string dir = pending.front();
    pending.pop_front();
    std::vector<std::string> subs;
    QueueSubdirectories(subs, dir);
    for (auto& s : subs) pending.push_back(std::move(s));
    ScanDirectory(dir);
  }
}
