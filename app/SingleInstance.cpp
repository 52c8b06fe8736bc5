#include "app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/QuilletUtils.h"

namespace {
int gLockFd = -1;
}  // namespace

TInstanceLock AcquireInstanceLock(const std::string& name, std::string* lockPath) {
  std::string dir;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (run && *run && ::lstat(run, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) {
    dir = std::string(run) + "/";
  } else {
    try {
      std::string tmp = GetTempDirectory();  // ".../Quillet/tmp/"
      dir = tmp.substr(0, tmp.size() - 4);
    } catch (...) {
      return ilFailed;
    }
  }
  const std::string path = dir + name + ".lock";
  if (lockPath) *lockPath = path;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return ilFailed;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    ::close(fd);
    return e == EWOULDBLOCK ? ilTaken : ilFailed;
  }
  // The descriptor stays open (and the lock held) until released.
  gLockFd = fd;
  return ilAcquired;
}

void ReleaseInstanceLock() {
  if (gLockFd < 0) return;
  // Unlocked first: a copy of the descriptor in another process does not
  // keep the lock then.
  ::flock(gLockFd, LOCK_UN);
  ::close(gLockFd);
  gLockFd = -1;
}
