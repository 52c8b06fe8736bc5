/*
 * Writes a save into a hidden temporary sibling and renames it over the target in Commit. The
 * constructor resolves links and opens the temporary file, writes note any failure, and Commit or
 * Discard ends the stream by closing the handle and setting FDone, after which further calls do
 * nothing. A failure noted by Write or SyncNow is never cleared, so Commit then refuses. Time
 * spent in flushes adds up in one process-wide atomic counter.
 */
#include "platform/core/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/core/Files.h"

std::string FileBehindLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    // A path that does not exist also ends the walk here, which is how a dangling link yields the
    // name it points to.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    // The spare byte reveals truncation: readlink filling the whole buffer means the link is
    // longer than lstat reported. Some file systems report size 0 for links, hence the 255.
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<size_t>(n) >= link.size()) return current;
    link.resize(static_cast<size_t>(n));
    // A relative link counts from the folder that holds it: /a/b pointing to c gives /a/c.
    current = link[0] == '/' ? link : ExtractFilePath(current) + link;
  }
  throw EFCreateError("Cannot create file \"" + path + "\". Too many levels of symbolic links");
}

namespace {
std::atomic<int64_t> SyncNanoseconds{0};
}  // namespace

double SafeFileSyncSeconds() { return double(SyncNanoseconds.load()) * 1e-9; }

TSafeFileStream::TSafeFileStream(const std::string& targetName) : THandleStream(-1), FTarget(targetName) {
  FFile = FileBehindLinks(targetName);
  const std::string dir = ExtractFilePath(FFile);
  const std::string base = ExtractFileName(FFile);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08X", SecureRandom32());
    // The temporary file shares the target's folder because rename cannot cross file systems.
    FTemp = dir + "." + base + "." + suffix + ".part";
    // O_EXCL refuses a name already in use, so no existing file is opened; only that clash is
    // worth another random suffix.
    FHandle = ::open(FTemp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (FHandle >= 0) return;
    if (errno != EEXIST) break;
  }
  throw EFCreateError("Cannot create file \"" + targetName + "\". " + std::strerror(errno));
}

TSafeFileStream::~TSafeFileStream() {
  if (!FDone) Discard();
}

int64_t TSafeFileStream::Write(const void* buffer, int64_t count) {
  const int64_t n = THandleStream::Write(buffer, count);
  if (n != count) FFailed = true;
  return n;
}

bool TSafeFileStream::Commit() {
  if (FDone) return false;
  bool ok = !FFailed && FHandle >= 0;
  // The first failure's cause is kept for the caller's message.
  auto failed = [this, &ok] {
    if (FWriteError == 0) FWriteError = errno;
    ok = false;
  };
  if (ok) {
    const auto t0 = std::chrono::steady_clock::now();
    if (::fsync(FHandle) != 0) failed();
    SyncNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  }
  // Keep the permissions of the file being replaced.
  struct stat st {};
  // Needs the open handle, so it comes before close. For a new target stat fails and the mode from
  // open stays.
  if (ok && ::stat(FFile.c_str(), &st) == 0) ::fchmod(FHandle, st.st_mode & 07777);
  if (FHandle >= 0 && ::close(FHandle) != 0) failed();
  FHandle = -1;
  // Rename swaps the name in one step, and only after the data was flushed; otherwise a crash
  // could leave the target's name on incomplete contents.
  if (ok && std::rename(FTemp.c_str(), FFile.c_str()) != 0) failed();
  if (!ok) ::unlink(FTemp.c_str());
  // The new name lives in the folder: flush the folder too, so that the
  // replaced target survives a power cut (file systems that cannot flush a
  // folder say so with EINVAL; only an I/O error fails the save).
  if (ok) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string dir = ExtractFilePath(FFile);
    const int dirHandle = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirHandle >= 0) {
      if (::fsync(dirHandle) != 0 && errno == EIO) failed();
      ::close(dirHandle);
    }
    SyncNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  }
  FDone = true;
  return ok;
}

bool TSafeFileStream::SyncNow() {
  if (FDone || FHandle < 0) return false;
  const auto t0 = std::chrono::steady_clock::now();
  if (::fsync(FHandle) != 0) {
    if (FWriteError == 0) FWriteError = errno;
    // Remembered because a later fsync may succeed although the earlier error already lost data.
    FFailed = true;
  }
  SyncNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
  return !FFailed;
}

void TSafeFileStream::StartWriteback() {
#ifdef __linux__
  // Errors show in the flush that follows.
  if (!FDone && FHandle >= 0) ::sync_file_range(FHandle, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void TSafeFileStream::Discard() {
  if (FHandle >= 0) ::close(FHandle);
  FHandle = -1;
  // After a Commit the temporary name is already renamed or removed, so it is left alone.
  if (!FDone) ::unlink(FTemp.c_str());
  FDone = true;
}
