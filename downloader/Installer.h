// Checking and running a downloaded installer.
//
// The installer is written into a fresh private folder (mode 0700, created
// by this process alone), its SHA-256 digest is compared with the expected
// one before it is made executable, it is started with an argument vector of
// its own path only (no shell), and the folder is removed in every outcome.
// User-interface thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

// True when `digest` is 64 hexadecimal digits (either case).
bool IsWellFormedSha256(const std::string& digest);

// The lower-case hexadecimal SHA-256 digest of `data`.
std::string Sha256Hex(const std::vector<unsigned char>& data);

// A downloaded installer in its private folder. The destructor deletes the
// file and the folder.
class TInstallerFile {
public:
  TInstallerFile() = default;
  ~TInstallerFile();
  TInstallerFile(const TInstallerFile&) = delete;
  TInstallerFile& operator=(const TInstallerFile&) = delete;

  // Creates the private folder below `parent` (the system's temporary folder
  // when empty), writes `data` as "GScript" into it and compares the file's
  // digest with `expectedSha256`. On a match the file is made executable by
  // its owner and true is returned; otherwise everything is removed again
  // and `error` says why.
  bool Save(const std::vector<unsigned char>& data, const std::string& expectedSha256,
            std::string& error, const std::string& parent = {});
  const std::string& Path() const { return path_; }
  const std::string& Folder() const { return folder_; }
  // Deletes the file and its folder (also done by the destructor).
  void Remove();

private:
  std::string folder_, path_;
};

// Starts `path` (no arguments, no shell) and waits for it, calling `pump`
// every few milliseconds so the window stays responsive; `pump` returns
// false when the program is closing, which ends the wait (the installer is
// left to finish on its own). Returns false when it could not be started.
bool RunInstallerAndWait(const std::string& path, const std::function<bool()>& pump);
