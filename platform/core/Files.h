// Files and folders, after the class library's SysUtils routines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The user's temporary folder (TMPDIR or /tmp), ending with '/'.
std::string GetTempPath();

bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& dir);
bool DeleteFile(const std::string& fileName);
bool RenameFile(const std::string& oldName, const std::string& newName);
// Copies a file; with failIfExists an existing target is left alone and false returned.
bool CopyFile(const std::string& source, const std::string& target, bool failIfExists);
// Size in bytes, -1 when the file does not exist.
int64_t FileSize(const std::string& fileName);
bool ForceDirectories(const std::string& dir);

struct TSearchRec {
  std::string Name;  // file name without folder
  int64_t Size = 0;
  bool IsDirectory = false;
  int64_t ModifiedSeconds = 0;  // seconds since the epoch
};
// The entries of a folder (without "." and ".."), sorted by name.
std::vector<TSearchRec> ListDirectory(const std::string& dir);

std::string ExtractFilePath(const std::string& fileName);  // with trailing '/'
std::string ExtractFileName(const std::string& fileName);
std::string ExtractFileExt(const std::string& fileName);   // with the dot, "" when none
std::string ChangeFileExt(const std::string& fileName, const std::string& ext);
std::string IncludeTrailingPathDelimiter(const std::string& dir);
std::string ExcludeTrailingPathDelimiter(const std::string& dir);
// ASCII lower/upper case.
std::string LowerCase(std::string s);
std::string UpperCase(std::string s);
bool SameText(const std::string& a, const std::string& b);

// Four bytes from the system's unpredictable random source.
uint32_t SecureRandom32();
