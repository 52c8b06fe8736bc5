/*
 * Finds a loadable Ghostscript library in a list of folders. The search takes the folders in the
 * order given, lists the candidates of each with the highest version first, and returns the first
 * one that passes both the ownership and permission check and the entry point probe. An empty
 * result means that no candidate passed.
 */
#include "platform/core/GhostscriptLocate.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef QUILLET_MULTIARCH_LIBDIR
#define QUILLET_MULTIARCH_LIBDIR "/usr/lib"
#endif

bool ProbeGhostscriptLibrary(const std::string& path) {
  if (path.empty()) return false;
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  static const char* const kEntries[] = {"gsapi_revision", "gsapi_new_instance",
                                         "gsapi_init_with_args", "gsapi_delete_instance",
                                         "gsapi_exit", "gsapi_set_stdio"};
  bool ok = true;
  // One missing name is enough to reject the library.
  for (const char* name : kEntries) {
    if (!dlsym(lib, name)) { ok = false; break; }
  }
  dlclose(lib);
  return ok;
}

// Returns the number after the prefix, or -1: "libgs.so.10" gives 10, but "libgs.so" is too short
// and "libgs.so.9.55" fails on its second dot.
long LibgsVersionOf(const std::string& name) {
  static const std::string kPrefix = "libgs.so.";
  if (name.size() <= kPrefix.size() || name.compare(0, kPrefix.size(), kPrefix) != 0) return -1;
  const std::string digits = name.substr(kPrefix.size());
  // Nine digits stay below 2147483647, so the value fits even a 32-bit long.
  if (digits.size() > 9) return -1;
  for (char c : digits)
    if (c < '0' || c > '9') return -1;
  return std::strtol(digits.c_str(), nullptr, 10);
}

namespace {

// Checks one existing path and all folders above it, without following links.
bool ChainTrusted(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  const uid_t me = getuid();
  // Walk from the root down, remembering whether the parent was sticky.
  std::string prefix = "/";
  struct stat st {};
  if (lstat("/", &st) != 0) return false;
  auto ownerOk = [me](const struct stat& s) { return s.st_uid == 0 || s.st_uid == me; };
  auto writableByOthers = [](const struct stat& s) { return (s.st_mode & (S_IWGRP | S_IWOTH)) != 0; };
  if (!ownerOk(st) || writableByOthers(st)) return false;
  bool parentSticky = false;
  std::size_t pos = 1;
  while (pos < path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    // Repeated slashes give empty parts, which are skipped.
    if (next > pos) {
      if (prefix.size() > 1) prefix += '/';
      prefix += path.substr(pos, next - pos);
      if (lstat(prefix.c_str(), &st) != 0) return false;
      // Other users can create entries in a sticky, world-writable folder, so an entry there must
      // belong to the current user; root's ownership is not enough.
      if (parentSticky) {
        if (st.st_uid != me) return false;
      } else if (!ownerOk(st)) {
        return false;
      }
      // A folder of mode 1777 passes and puts its entries under the stricter owner test; one of
      // mode 0777 is refused.
      const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH);
      if (S_ISLNK(st.st_mode)) {
        // A link is checked by where it points; its own mode bits mean nothing.
      } else if (writableByOthers(st) && !sticky) {
        return false;
      }
      parentSticky = sticky;
    }
    pos = next + 1;
  }
  return true;
}

}  // namespace

bool IsTrustedLibraryPath(const std::string& path) {
  if (!ChainTrusted(path)) return false;
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return false;
  struct stat st {};
  if (stat(resolved, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The first walk covers the path as given, the second the folders of the file that links lead
  // to; without links both are the same.
  return std::string(resolved) == path || ChainTrusted(resolved);
}

namespace {

// The regular files of a folder whose names pass `accept`, highest library
// version first, then by name: the listing order itself is arbitrary.
template <class Accept>
std::vector<std::string> RegularFilesByVersion(const std::string& folder, Accept accept) {
  std::vector<std::pair<long, std::string>> found;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (!accept(name)) continue;
      std::string full = folder;
      if (full.empty() || full.back() != '/') full += '/';
      full += name;
      struct stat st {};
      // stat follows links, so a versioned name that links to a regular file is kept.
      if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      found.emplace_back(LibgsVersionOf(name), full);
    }
    closedir(d);
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    // Versions compare as numbers, so 10 comes before 9, which text order would reverse; names
    // without a version carry -1 and come last.
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

}  // namespace

std::vector<std::string> LibgsCandidates(const std::string& folder) {
  return RegularFilesByVersion(folder, [](const std::string& name) { return LibgsVersionOf(name) >= 0; });
}

std::vector<std::string> MatchingCandidates(const std::string& folder, const std::string& filter) {
  return RegularFilesByVersion(folder, [&filter](const std::string& name) {
    // The pattern must match the whole name: "libgs*" accepts "libgs.so.10" but not "xlibgs.so".
    return !name.empty() && name[0] != '.' && fnmatch(filter.c_str(), name.c_str(), FNM_PERIOD) == 0;
  });
}

std::vector<std::string> StandardGhostscriptFolders() {
  return {QUILLET_MULTIARCH_LIBDIR, "/usr/local/lib"};
}

std::string FindGhostscriptDll(const std::vector<std::string>& folders) {
  for (const std::string& folder : folders) {
    for (const std::string& candidate : LibgsCandidates(folder)) {
      // The path check has to come first, because the probe's dlopen already runs the library's
      // initialisers.
      if (IsTrustedLibraryPath(candidate) && ProbeGhostscriptLibrary(candidate)) return candidate;
    }
  }
  return {};
}
