// Helpers shared by the tests: scratch folders, outside tools, pxtool.
#pragma once

#include <string>
#include <vector>

// A fresh folder removed (with its contents) when the object goes.
class TTempDir {
public:
  TTempDir();
  ~TTempDir();
  const std::string& Path() const { return FPath; }  // ends with '/'
  std::string File(const std::string& name) const { return FPath + name; }

private:
  std::string FPath;
};

// True when an outside program is on the PATH.
bool HaveTool(const std::string& name);
// Runs a shell command; returns its exit status and, when wanted, its stdout.
int RunCommand(const std::string& command, std::string* output = nullptr);
// Quotes one argument for the shell.
std::string ShellQuote(const std::string& s);
// The pxtool binary (from the PXTOOL environment variable set by CTest).
std::string PxtoolPath();

// A bound on work that must end: far above what the work takes on any
// machine, however busy, so that only a hang or a runaway loop exceeds it.
// (How fast the work is, is the benchmarks' business.)
constexpr int kHangMs = 60000;
constexpr double kHangSeconds = kHangMs / 1000.0;
// Processor time used so far by the calling thread, or by the whole
// process, in seconds: a measure of work done that other processes on a
// busy machine do not stretch.
double ThreadCpuSeconds();
double ProcessCpuSeconds();

// `lines` lines of eight office words picked by a generator seeded with
// `seed`, each line ending in a newline: the text of the pages the tests
// render with ImageMagick.
std::string FillerText(unsigned seed, int lines);

void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& data);
std::vector<unsigned char> ReadAllBytes(const std::string& path);

// Skips the current test when a tool is missing.
#define REQUIRE_TOOL(name)                                            \
  do {                                                                \
    if (!HaveTool(name)) GTEST_SKIP() << "outside tool missing: " << name; \
  } while (0)
