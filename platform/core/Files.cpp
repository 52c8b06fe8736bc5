/*
 * Puts POSIX file calls and text handling of paths behind functions that report failure through
 * their result, such as false, -1 or an empty list, without throwing errors of their own. The path
 * functions look only at the characters, with '/' as the sole separator, and never touch the disk.
 * Folder creation and listing build on them to split and join names.
 */
#include "platform/core/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

std::string GetTempPath() {
  const char* t = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string dir = (t && *t) ? t : "/tmp";
  return IncludeTrailingPathDelimiter(dir);
}

bool FileExists(const std::string& fileName) {
  struct stat st {};
  // stat follows links, so a dangling link counts as missing; whatever exists and is no folder, a
  // device for instance, counts as a file.
  return ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& fileName) { return ::unlink(fileName.c_str()) == 0; }

bool RenameFile(const std::string& oldName, const std::string& newName) {
  return std::rename(oldName.c_str(), newName.c_str()) == 0;
}

bool CopyFile(const std::string& source, const std::string& target, bool failIfExists) {
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // O_EXCL makes the existence check and the creation one step, so a target that appears in
  // between is not overwritten.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
  const int out = ::open(target.c_str(), flags, 0644);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  std::vector<char> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    ssize_t done = 0;
    // write may take fewer bytes than asked for; the loop goes on from the first unwritten byte.
    while (done < n) {
      const ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // Some file systems report a delayed write error only at close, so its result counts too.
  if (::close(out) != 0) ok = false;
  ::close(in);
  return ok;
}

int64_t FileSize(const std::string& fileName) {
  struct stat st {};
  if (::stat(fileName.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool ForceDirectories(const std::string& dir) {
  if (dir.empty()) return false;
  std::string d = ExcludeTrailingPathDelimiter(dir);
  if (d.empty() || DirectoryExists(d)) return true;
  // Parents are made first by recursion: for "a/b" the call for "a" comes before mkdir of "a/b".
  // It stops at a folder that exists or a name without a parent part.
  const std::string parent = ExcludeTrailingPathDelimiter(ExtractFilePath(d));
  if (!parent.empty() && parent != d && !ForceDirectories(parent)) return false;
  // mkdir also fails when another process has just made the folder; the second look turns that
  // case into success.
  return ::mkdir(d.c_str(), 0755) == 0 || DirectoryExists(d);
}

std::vector<TSearchRec> ListDirectory(const std::string& dir) {
  std::vector<TSearchRec> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  const std::string base = IncludeTrailingPathDelimiter(dir);
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    TSearchRec r;
    r.Name = name;
    struct stat st {};
    // An entry that cannot be examined, such as a dangling link, stays in the list with its
    // default size, kind and time.
    if (::stat((base + name).c_str(), &st) == 0) {
      r.Size = st.st_size;
      r.IsDirectory = S_ISDIR(st.st_mode);
      r.ModifiedSeconds = st.st_mtime;
    }
    out.push_back(std::move(r));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const TSearchRec& a, const TSearchRec& b) { return a.Name < b.Name; });
  return out;
}

std::string ExtractFilePath(const std::string& fileName) {
  const auto p = fileName.find_last_of('/');
  return p == std::string::npos ? std::string() : fileName.substr(0, p + 1);
}

std::string ExtractFileName(const std::string& fileName) {
  const auto p = fileName.find_last_of('/');
  return p == std::string::npos ? fileName : fileName.substr(p + 1);
}

std::string ExtractFileExt(const std::string& fileName) {
  // Searching for either character keeps a dot in a folder name from counting: "/a.b/c" stops at
  // the last '/' and has no extension, while "c.tar.gz" gives ".gz".
  const auto p = fileName.find_last_of("./");
  if (p == std::string::npos || fileName[p] != '.') return std::string();
  return fileName.substr(p);
}

std::string ChangeFileExt(const std::string& fileName, const std::string& ext) {
  const auto p = fileName.find_last_of("./");
  if (p == std::string::npos || fileName[p] != '.') return fileName + ext;
  return fileName.substr(0, p) + ext;
}

std::string IncludeTrailingPathDelimiter(const std::string& dir) {
  if (!dir.empty() && dir.back() == '/') return dir;
  return dir + '/';
}

std::string ExcludeTrailingPathDelimiter(const std::string& dir) {
  // The size test in the loop keeps the root "/" from becoming an empty string.
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

std::string LowerCase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string UpperCase(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool SameText(const std::string& a, const std::string& b) { return LowerCase(a) == LowerCase(b); }

uint32_t SecureRandom32() {
  uint32_t v = 0;
  if (::getrandom(&v, sizeof v, 0) == static_cast<ssize_t>(sizeof v)) return v;
  static thread_local std::mt19937 gen{std::random_device{}()};
  return gen();
}
