// Finding Ghostscript's runtime library (libgs.so.<N>) in the system's
// library folders and checking that it can be trusted and loaded. Quillet
// looks here at start when no library is recorded; QuilletDownLoad searches
// with the same rules. No Qt.
//
// Threads: any thread (nothing is shared; dlopen is thread-safe).
#pragma once

#include <string>
#include <vector>

// True when `path` loads, exports the six entry points Quillet's start-up
// resolves (gsapi_revision, gsapi_new_instance, gsapi_init_with_args,
// gsapi_delete_instance, gsapi_exit, gsapi_set_stdio) and unloads again.
// Nothing of the library is called.
bool ProbeGhostscriptLibrary(const std::string& path);

// The version number N of a file name "libgs.so.<N>" (N decimal digits only),
// or -1 for any other name ("libgs.so", "libgs.so.10.00", "libgs.so.x").
long LibgsVersionOf(const std::string& name);

// True when the file at `path` and every folder above it may be trusted:
// each belongs to root or to the running user and is writable neither by its
// group nor by others, except a folder with the sticky bit (such as /tmp),
// below which only the user's own entries pass. Symbolic links on the way are
// resolved first and the target is checked the same way. False for a path
// that does not exist.
bool IsTrustedLibraryPath(const std::string& path);

// The libgs candidates of one folder, highest version first (the order of the
// folder's listing does not matter). Only regular files or links to them.
std::vector<std::string> LibgsCandidates(const std::string& folder);
// The ordinary files of one folder whose names match the shell pattern
// `filter` (hidden names left out): "libgs.so.<N>" names highest N first,
// then the others in name order. Only regular files or links to them.
std::vector<std::string> MatchingCandidates(const std::string& folder, const std::string& filter);

// The folders searched at start: the system's multiarch library folder and
// /usr/local/lib.
std::vector<std::string> StandardGhostscriptFolders();

// Looks in `folders`, in order, for the highest-versioned candidate that is
// trusted and passes the probe. Returns its full path, or "" when none.
std::string FindGhostscriptDll(const std::vector<std::string>& folders);
