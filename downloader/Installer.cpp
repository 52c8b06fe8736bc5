/*
 * Puts downloaded bytes on disk, checks them against an expected SHA-256 digest and runs the
 * result as a child process. TInstallerFile::Save goes through fixed stages: private folder,
 * non-executable file, digest of what was read back, then the execute permission. A failure at any
 * stage passes through Remove or happens before anything exists, so path_ and folder_ are both
 * empty after a failed Save. RunInstallerAndWait is separate and takes just a path, so the
 * TInstallerFile has to outlive the start of the program.
 */
#include "downloader/Installer.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

bool IsWellFormedSha256(const std::string& digest) {
  if (digest.size() != 64) return false;
  for (char c : digest) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

std::string Sha256Hex(const std::vector<unsigned char>& data) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(QByteArrayView(reinterpret_cast<const char*>(data.data()),
                              static_cast<qsizetype>(data.size())));
  return hash.result().toHex().toStdString();
}

namespace {
std::string Lower(std::string s) {
  // Only A to F need changing, because Save has already rejected anything but hexadecimal digits.
  for (char& c : s)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool ReadAll(const std::string& path, std::vector<unsigned char>& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  out.clear();
  unsigned char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) { close(fd); return false; }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  close(fd);
  return true;
}
}  // namespace

TInstallerFile::~TInstallerFile() { Remove(); }

void TInstallerFile::Remove() {
  // The file goes first, since rmdir removes only an empty folder. Clearing both names afterwards
  // makes a second call do nothing.
  if (!path_.empty()) unlink(path_.c_str());
  if (!folder_.empty()) rmdir(folder_.c_str());
  path_.clear();
  folder_.clear();
}

bool TInstallerFile::Save(const std::vector<unsigned char>& data, const std::string& expectedSha256,
                          std::string& error, const std::string& parent) {
  // An object holds one installer at a time: the earlier one is deleted even if this Save then
  // fails.
  Remove();
  if (!IsWellFormedSha256(expectedSha256)) {
    error = "No valid SHA-256 digest is configured for the installer.";
    return false;
  }
  std::string base = parent;
  if (base.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    base = (tmp && *tmp) ? tmp : "/tmp";
  }
  std::string templ = base + "/QuilletDownLoad.XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {  // mkdtemp creates the folder exclusively, mode 0700
    error = std::string("Cannot create a folder for the installer: ") + std::strerror(errno);
    return false;
  }
  folder_ = buf.data();
  path_ = folder_ + "/GScript";
  // O_EXCL refuses a name that already exists, and mode 0600 keeps the file from being executed
  // until its digest has matched.
  const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = std::string("Cannot save the installer: ") + std::strerror(errno);
    // The file was not created, so Remove is left with only the folder to delete. The error text
    // is built first because Remove may change errno.
    path_.clear();
    Remove();
    return false;
  }
  std::size_t done = 0;
  bool ok = true;
  while (done < data.size()) {
    // write may take only part of the data; done then advances and the loop offers the rest. An
    // interrupted call is simply repeated.
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) { ok = false; break; }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on close, so its result counts as well.
  if (close(fd) != 0) ok = false;
  if (!ok) {
    error = "Cannot save the installer.";
    Remove();
    return false;
  }
  // The digest is taken from the file as saved, before it may be executed.
  std::vector<unsigned char> saved;
  // Sha256Hex returns lower case, so the expected digest is lowered before the comparison.
  if (!ReadAll(path_, saved) || Sha256Hex(saved) != Lower(expectedSha256)) {
    error = "The installer's SHA-256 digest does not match.";
    Remove();
    return false;
  }
  if (chmod(path_.c_str(), 0700) != 0) {
    error = "Cannot make the installer executable.";
    Remove();
    return false;
  }
  return true;
}

bool RunInstallerAndWait(const std::string& path, const std::function<bool()>& pump) {
  std::vector<char> arg0(path.begin(), path.end());
  arg0.push_back('\0');
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  for (;;) {
    int status = 0;
    // WNOHANG returns 0 at once while the child is running, which leaves room to call pump about
    // every 20 ms.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) break;
    if (pump && !pump()) break;
    const timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  // True means only that the program was started; its exit status is not looked at.
  return true;
}
