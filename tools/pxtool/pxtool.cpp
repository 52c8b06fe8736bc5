// pxtool: development driver. Each command runs the real components on files
// and exits 0 on success, non-zero with a message on stderr on failure.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/model/PxModule.h"
#include "platform/core/Exceptions.h"
#include "tools/pxtool/PxtoolCommands.h"

namespace {
void Usage() {
  std::fprintf(stderr,
               "usage: pxtool COMMAND ARGS...\n"
               "commands:\n");
  for (const auto& c : PxtoolCommandTable()) std::fprintf(stderr, "  %s %s\n", c.Name, c.Usage);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return 2;
  }
  const std::string name = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  for (const auto& c : PxtoolCommandTable()) {
    if (name != c.Name) continue;
    PxtoolInitialize();
    const int rc = PxtoolRunGuarded(c.Name, c.Run, args);
    PxImagingFinalize();
    return rc;
  }
  std::fprintf(stderr, "pxtool: unknown command '%s'\n", name.c_str());
  Usage();
  return 2;
}
