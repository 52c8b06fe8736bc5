// Saving without destroying what was there: the data goes to a new file in
// the target's folder and replaces the target only when every byte is written
// and flushed. A failed or abandoned save leaves the old file untouched. A
// target reached through symbolic links is replaced where it really lies.
#pragma once

#include <string>

#include "platform/core/Streams.h"

class TSafeFileStream : public THandleStream {
public:
  // Creates the temporary sibling file; raises EFCreateError when it cannot.
  explicit TSafeFileStream(const std::string& targetName);
  // Without Commit the temporary file is removed.
  ~TSafeFileStream() override;

  // A short or failed write is remembered, so that Commit can refuse.
  int64_t Write(const void* buffer, int64_t count) override;

  // Flushes, closes and renames over the target, then flushes the target's
  // folder. Returns false (and removes the temporary file) when any write
  // failed or the rename did not happen; false too when flushing the folder
  // met an I/O error (the target may then hold the new data already).
  bool Commit();
  // Drops the temporary file; the target stays as it was.
  void Discard();
  // Sends what was written so far to the disk now (the wait counts in
  // SafeFileSyncSeconds), so that work done meanwhile on other threads
  // overlaps it and a Commit soon after has little left to wait for. False
  // on an I/O error (Commit then refuses too).
  bool SyncNow();
  // Starts sending what was written so far to the disk without waiting for
  // it (where the system can), so that a long save's SyncNow or Commit has
  // only its last part left to wait for.
  void StartWriteback();

  const std::string& TargetName() const { return FTarget; }
  // The file actually replaced: the target, or the file its links lead to.
  const std::string& FileName() const { return FFile; }
  const std::string& TempName() const { return FTemp; }
  bool Failed() const { return FFailed; }
  // Why a write, the flush or the rename failed, as a message part ("no
  // space left on device"); empty when nothing failed or the cause is unknown.
  std::string FailureText() const { return FWriteError ? SystemErrorText(FWriteError) : std::string(); }

private:
  std::string FTarget;
  std::string FFile;
  std::string FTemp;
  bool FFailed = false;
  bool FDone = false;
};

// The file a save must replace: a path that is a symbolic link (or a chain
// of them) names the file the link points to, so that the link stays and the
// linked file gets the new contents. A dangling link names the file it would
// point to. Raises EFCreateError for a chain of more than 40 links.
std::string FileBehindLinks(const std::string& path);

// Seconds this process has spent so far waiting in Commit for saved data to
// reach the disk (for timing reports: the wait is part of every safe save).
double SafeFileSyncSeconds();
