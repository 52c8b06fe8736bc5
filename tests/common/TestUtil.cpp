/*
 * Starts shell commands and keeps scratch files for tests. Tool lookup and folder removal both go
 * through RunCommand, with ShellQuote around the text they insert, so odd characters in a path
 * stay one argument. The remaining helpers hold no state: the same seed gives the same filler
 * text, and environment variables are read afresh on each call.
 */
#include "tests/common/TestUtil.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

TTempDir::TTempDir() {
  const char* t = std::getenv("TMPDIR");
  std::string templ = std::string(t && *t ? t : "/tmp") + "/quillet-test-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy of the
  // template.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  FPath = std::string(buf.data()) + "/";
}

TTempDir::~TTempDir() { RunCommand("rm -rf " + ShellQuote(FPath)); }

bool HaveTool(const std::string& name) {
  return RunCommand("command -v " + ShellQuote(name) + " >/dev/null 2>&1") == 0;
}

int RunCommand(const std::string& command, std::string* output) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  if (output) *output = out;
  if (status == -1) return -1;
  // A shell ended by a signal has no exit code and gives a plain 128; -1 means the pipe could not
  // be opened or closed.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string ShellQuote(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    // A single quote cannot be escaped inside single quotes, so the quoting is closed and
    // reopened: it's becomes 'it'\''s'.
    if (c == '\'') r += "'\\''";
    else r += c;
  }
  return r + "'";
}

namespace {
double ClockSeconds(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
}  // namespace

double ThreadCpuSeconds() { return ClockSeconds(CLOCK_THREAD_CPUTIME_ID); }
double ProcessCpuSeconds() { return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID); }

std::string PxtoolPath() {
  const char* p = std::getenv("PXTOOL");
  if (p && *p) return p;
  return std::string(QUILLET_BINARY_DIR) + "/tools/pxtool/pxtool";
}

std::string FillerText(unsigned seed, int lines) {
  const char* words[] = {"scanned", "invoice", "receipt", "filing", "the", "paper", "document", "of", "pages",
                         "quarterly", "statement", "account", "number", "and", "total", "due"};
  std::string text;
  for (int line = 0; line < lines; ++line) {
    for (int w = 0; w < 8; ++w) {
      // Unsigned arithmetic wraps, so the sequence is the same everywhere. The word comes from the
      // upper bits, as the low ones repeat quickly: seed 1 becomes 1103527590, shifted 16838,
      // modulo 16 is 6, "document".
      seed = seed * 1103515245u + 12345u;
      text += words[(seed >> 16) % 16];
      text += ' ';
    }
    text += '\n';
  }
  return text;
}

void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& data) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<unsigned char> ReadAllBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
